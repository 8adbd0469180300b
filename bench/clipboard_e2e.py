#!/usr/bin/env python3
"""Clipboard on one display → the same content readable on the other: a benchmark to run by hand
(not a test).

In a network namespace of its own it starts two Xvfb displays (the host's and the
controller's), the real `serve`, `host` and `connect`, then times, for each direction, the median
of --samples runs from setting the clipboard with xclip on one display until xclip reads the same
content on the other: 1 MiB of text, and a PNG of about 4 MB (1000×1000 pixels of noise, which
hardly compress). Each sample has content of its own and starts after a random pause, so that the
watchers' poll periods (300 ms for text, 1 s for images) fall anywhere. The other display is read
every 10 ms, each read bounded to 0.5 s (xclip, as an owner, drops requests that come in while it
is in an INCR transfer). The times include xclip's own start-up and reads; the pixels of every
image are checked after its sample is timed.

    sudo python3 bench/clipboard_e2e.py [--samples 10]

Build first (cmake --build build). Needs root (network namespace), Xvfb and xclip.
"""

from __future__ import annotations

import argparse
import os
import platform
import random
import statistics
import struct
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tests' / 'harness'), str(REPO / 'tests' / 'e2e')]

import tervol_harness as th  # noqa: E402
from clip_support import PNG, TEXT, Clipboards, digest, noise_image, pixels_of  # noqa: E402
from flow_support import ID_BLOCK, LISTEN_LINE, VIDEO_STARTED  # noqa: E402

SERVE_PORT = 8080
VIEW_PORT = 8190
MIB = 1024 * 1024


def load() -> str:
    return ' '.join(f'{v:.2f}' for v in os.getloadavg())


def png_size(png: bytes) -> tuple:
    """Width and height from a PNG's header, without decoding it."""
    if len(png) < 24 or png[12:16] != b'IHDR':
        return (0, 0)
    return struct.unpack('>II', png[16:24])


def time_text(source: Clipboards, target: Clipboards, text: bytes) -> float:
    started = time.monotonic()
    source.set(text, TEXT, wait=False)
    th.wait_until(lambda: target.get(TEXT, timeout=0.5) == text, timeout=30, interval=0.01,
                  message=lambda: f'{len(text)} bytes of text on {target.display.display}')
    return time.monotonic() - started


def time_image(source: Clipboards, target: Clipboards, size: tuple, seed: int, work: Path) -> float:
    png, pixels = noise_image(size[0], size[1], seed)
    started = time.monotonic()
    source.set(png, PNG, wait=False)
    found: dict = {}

    def arrived() -> bool:
        got = target.get(PNG, timeout=0.5)
        if got is not None and png_size(got) == size:
            found['png'] = got
            return True
        return False

    th.wait_until(arrived, timeout=30, interval=0.01,
                  message=lambda: f'the {size} image on {target.display.display}')
    seconds = time.monotonic() - started
    if pixels_of(found['png'], work) != digest(size[0], size[1], pixels):
        raise AssertionError(f'the {size} image arrived with other pixels')
    return seconds


def report(label: str, seconds: list) -> None:
    ms = sorted(s * 1000 for s in seconds)
    print(f'{label:<34} median {statistics.median(ms):7.0f} ms   min {ms[0]:6.0f}   max {ms[-1]:6.0f}'
          f'   ({len(ms)} samples)')


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--samples', type=int, default=10)
    parser.add_argument('--build', type=Path, default=th.build_dir())
    args = parser.parse_args()
    exe = args.build / 'tervol-link'
    for path in (exe, args.build / 'tests' / 'png_pixels'):
        if not path.exists():
            print(f'missing {path}: build first', file=sys.stderr)
            return 1
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, load average before: {load()}', file=sys.stderr)
    work = th.temp_dir('clipbench')
    ns = th.NetNs()
    displays = []
    try:
        displays = [th.Xvfb(ns=ns, size='640x480'), th.Xvfb(ns=ns, size='640x480')]
        host_clip, ctrl_clip = (Clipboards(d, work) for d in displays)
        serve = ns.start([str(exe), 'serve', f'127.0.0.1:{SERVE_PORT}'], env=th.clean_env())
        serve.expect_line(LISTEN_LINE, timeout=20)
        url = f'ws://127.0.0.1:{SERVE_PORT}'
        host = ns.start([str(exe), 'host'], env=th.clean_env(RD_SERVER=url, **displays[0].env()))
        host.expect_line('Esperando conexión...', timeout=20)
        block = ID_BLOCK.match(host.text('stdout'))
        if block is None:
            print('unexpected host output\n' + host.describe(), file=sys.stderr)
            return 1
        connect = ns.start([str(exe), 'connect', block.group(1), block.group(2)],
                           env=th.clean_env(RD_SERVER=url, TERVOL_VIEW=f'127.0.0.1:{VIEW_PORT}',
                                            **displays[1].env()))
        connect.expect_line('[estado] conectado', timeout=60)
        host.expect_line(VIDEO_STARTED, timeout=30, stream='any')

        rng = random.Random(7)
        times = {k: [] for k in ('text c→h', 'text h→c', 'image c→h', 'image h→c')}
        for i in range(args.samples):
            for key, source, target in (('c→h', ctrl_clip, host_clip), ('h→c', host_clip, ctrl_clip)):
                time.sleep(rng.random())
                text = (f'{key} {i} ' * MIB).encode()[:MIB]
                times['text ' + key].append(time_text(source, target, text))
                time.sleep(rng.random() * 1.5)
                # A size of its own for each sample: the header tells which image has arrived.
                size = (1000 + i, 1000 - (key == 'h→c'))
                times['image ' + key].append(time_image(source, target, size, seed=i * 2 + len(key), work=work))
        report('1 MiB of text, controller → host', times['text c→h'])
        report('1 MiB of text, host → controller', times['text h→c'])
        report('4 MB PNG, controller → host', times['image c→h'])
        report('4 MB PNG, host → controller', times['image h→c'])
        print(f'# load average after: {load()}', file=sys.stderr)
        return 0
    finally:
        ns.close()  # ends every process started in it, by PID, then the namespace holder
        for d in displays:
            d.close()


if __name__ == '__main__':
    sys.exit(main())
