#!/usr/bin/env python3
"""Screen change → picture shown in the desktop window: a benchmark to run by hand (not a test).

In a network namespace of its own it starts an Xvfb for the host (two 1920x1080 monitors, the
left one primary) with the synthetic desktop painted on it, the real `serve` and `host`
(TERVOL_FPS=30 unless --fps says otherwise), and the program's window on an Xvfb of its own
(1920x1080) with TERVOL_FRAME_TRACE set, which connects to the host the way a person does (ID and
password typed with xdotool). The window then prints a line for each remote picture it shows: the
JPEG's size and tail hash, and when it arrived (the last byte handed to the window by the
connection), was decoded, was uploaded into the texture and was presented (the frame that draws
it swapped). Measured:
  - change → picture shown in the window (a flat rectangle repainted in a new colour), p50 / p90 /
    max, split into: change → last byte at the controller (host, data channel, reassembly),
    decode (including its wait for the decoder), texture upload (including the wait for the UI
    thread) and the frame's drawing and swap; and last byte → shown, the stage the viewer page
    measures as "last byte at the page → shown";
  - with the whole screen changing (four prepared desktops flipped as fast as the X server takes
    them), the frames that reached the window and the frames it showed per second, the longest
    gap between shown frames, and the CPU of the window, the host and the two X servers.
Also printed: the load average before and after.

    sudo python3 bench/window_latency.py [--fps 30] [--samples 60] [--fps-seconds 10] [--exe PATH]

Build first (cmake --build build --target tervol-link x11_paint); --exe runs another build of the
program (for a before → after comparison; it needs the frame trace). Needs root (network
namespace), Xvfb, xdotool and xwininfo.
"""

from __future__ import annotations

import argparse
import os
import platform
import random
import re
import sys
import tempfile
import time
import shutil
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tests' / 'harness'), str(REPO / 'tests' / 'e2e')]

import tervol_harness as th  # noqa: E402
from e2e_viewer import SERVE_PORT, load  # noqa: E402
from flow_support import ID_BLOCK, LISTEN_LINE  # noqa: E402
from test_desktop_window import CONNECT, HOME, ID_FIELD, PASSWORD_FIELD, REMOTE  # noqa: E402
from viewer_page import ticks  # noqa: E402

RECT = (760, 440, 400, 200)
PALETTE = [(230, 30, 30), (30, 200, 40), (40, 60, 230), (240, 220, 30), (200, 40, 200), (30, 210, 210),
           (250, 250, 250), (15, 15, 15)]
TRACE = re.compile(r'^\[traza\] imagen bytes=(\d+) cola=([0-9a-f]+) llegada=(\d+) decodificada=(\d+) '
                   r'subida=(\d+) mostrada=(\d+) llegadas=(\d+) decodificadas=(\d+)$')


def traces(window: th.Proc) -> list:
    """The window's frame-trace lines so far, as dicts (times in ms of the monotonic clock)."""
    out = []
    for line in window.lines():
        m = TRACE.match(line)
        if m:
            b, h, arrived, decoded, uploaded, shown, count, decodes = m.groups()
            out.append({'bytes': int(b), 'hash': h, 'arrived': int(arrived) / 1000, 'decoded': int(decoded) / 1000,
                        'uploaded': int(uploaded) / 1000, 'shown': int(shown) / 1000, 'count': int(count),
                        'decodes': int(decodes)})
    return out


def now_ms() -> float:
    return time.monotonic_ns() / 1e6  # the same clock as the program's steady_clock


def percentile(values, p):
    if not values:
        return float('nan')
    v = sorted(values)
    return v[min(len(v) - 1, round(p / 100 * (len(v) - 1)))]


def summary(name, values):
    return (f'{name} p50 {percentile(values, 50):.1f} / p90 {percentile(values, 90):.1f} '
            f'/ max {percentile(values, 100):.1f} ms')


def latency(window, painter, samples):
    rng = random.Random(12345)
    found = []
    for i in range(samples):
        before = traces(window)
        last = before[-1] if before else None
        r, g, b = PALETTE[i % len(PALETTE)]
        changed = now_ms()
        painter.write(f'fill {r} {g} {b} {RECT[0]} {RECT[1]} {RECT[2]} {RECT[3]}\n')
        painter.expect_line('filled', timeout=10)
        # The first picture shown after the change that differs from the last one shown before
        # it shows the change (the host sends a picture only when the screen changed, or repeats
        # the last one).
        sample = None
        deadline = time.monotonic() + 5
        while sample is None and time.monotonic() < deadline:
            time.sleep(0.005)
            for t in traces(window)[len(before):]:
                if t['arrived'] > changed and (last is None or (t['bytes'], t['hash']) != (last['bytes'], last['hash'])):
                    sample = t
                    break
        if sample is None:
            print(f'# change {i}: not shown within 5 s')
            continue
        found.append({'total': sample['shown'] - changed, 'arrived': sample['arrived'] - changed,
                      'decode': sample['decoded'] - sample['arrived'],
                      'upload': sample['uploaded'] - sample['decoded'],
                      'present': sample['shown'] - sample['uploaded'],
                      'page': sample['shown'] - sample['arrived'], 'bytes': sample['bytes']})
        time.sleep((60 + rng.randrange(101)) / 1000)  # not a multiple of the capture period
    pick = lambda k: [s[k] for s in found]  # noqa: E731
    print(summary('change → picture shown in the window', pick('total')))
    print(summary('  change → last byte at the controller (host, data channel, reassembly)', pick('arrived')))
    print(summary('  last byte → shown (the page\'s "last byte at the page → shown")', pick('page')))
    print(summary('    of which last byte → decoded (TurboJPEG on the blocking pool)', pick('decode')))
    print(summary('    decoded → uploaded into the texture (UI thread wake-up + upload)', pick('upload')))
    print(summary('    uploaded → frame drawn and swapped', pick('present')))
    print(f'# JPEG of the changes: median {percentile(pick("bytes"), 50) / 1000:.1f} kB; {len(found)} samples')


def frame_rate(window, painter, seconds, procs):
    painter.write('prepare 4\n')
    painter.expect_line('prepared 4', timeout=60)
    k = 0

    def flip():
        nonlocal k
        painter.write(f'flip {k % 4 + 1}\n')
        k += 1
        painter.expect_line('flipped', timeout=10)

    warm = time.monotonic() + 0.5
    while time.monotonic() < warm:
        flip()
    hz = os.sysconf('SC_CLK_TCK')
    cpu_before = {name: ticks(pids) for name, pids in procs.items()}
    start = now_ms()
    end = start + seconds * 1000
    flips = k
    while now_ms() < end:
        next_at = now_ms() + 10
        flip()
        wait = next_at - now_ms()
        if wait > 0:
            time.sleep(wait / 1000)
    spent = (now_ms() - start) / 1000
    cpu = {name: (ticks(pids) - cpu_before[name]) / hz / spent for name, pids in procs.items()}
    time.sleep(0.3)  # the last lines of the window
    all_traces = traces(window)
    shown = [t for t in all_traces if start <= t['shown'] < end]
    before = [t for t in all_traces if t['shown'] < start]
    gaps = [b['shown'] - a['shown'] for a, b in zip(shown, shown[1:])]
    first = before[-1] if before else {'count': 0, 'decodes': 0, 'shown': start}
    arrived = shown[-1]['count'] - first['count'] if shown else 0
    decoded = shown[-1]['decodes'] - first['decodes'] if shown else 0
    span = (shown[-1]['shown'] - first['shown']) / 1000 if shown else spent
    arrival_gaps = [b['arrived'] - a['arrived'] for a, b in zip(shown, shown[1:])]
    print(f'whole screen changing ({(k - flips) / spent:.0f} changes/s): {arrived / span:.1f} frames a second '
          f'reached the window, {decoded / span:.1f} were decoded, it showed {len(shown)} '
          f'({len(shown) / spent:.1f}/s) in {spent:.1f} s; longest gap between shown frames '
          f'{max(gaps, default=0):.1f} ms (between their arrivals {max(arrival_gaps, default=0):.1f} ms)')
    pick = lambda a, b: [t[b] - t[a] for t in shown]  # noqa: E731
    print(f'# the shown frames, p50: last byte → decoded {percentile(pick("arrived", "decoded"), 50):.1f}, '
          f'→ uploaded {percentile(pick("decoded", "uploaded"), 50):.1f}, '
          f'→ presented {percentile(pick("uploaded", "shown"), 50):.1f}, '
          f'last byte → shown {percentile(pick("arrived", "shown"), 50):.1f} ms')
    print('# CPU during the whole-screen changes, in cores: ' + ', '.join(f'{n} {v:.2f}' for n, v in cpu.items()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--fps', type=int, default=30, help='TERVOL_FPS of the host')
    parser.add_argument('--samples', type=int, default=60, help='screen changes timed')
    parser.add_argument('--fps-seconds', type=float, default=10.0, help='length of the frame-rate count')
    parser.add_argument('--build', type=Path, default=th.build_dir())
    parser.add_argument('--exe', type=Path, default=None, help='the program to run (default: BUILD/tervol-link)')
    args = parser.parse_args()
    exe = str(args.exe or args.build / 'tervol-link')
    paint = args.build / 'tests' / 'x11_paint'
    for path in (exe, paint, shutil.which('xdotool')):
        if not path or not Path(path).exists():
            print(f'missing {path}: build first', file=sys.stderr)
            return 1
    print(f'# {platform.node()}: {os.cpu_count()} CPUs (this run may use {len(os.sched_getaffinity(0))}), '
          f'load average before: {load()}')

    ns = th.NetNs()
    displays = []
    tmp = Path(tempfile.mkdtemp(prefix='window-latency-'))
    try:
        host_display = th.Xvfb(ns=ns, monitors=th.two_monitors())
        displays.append(host_display)
        window_display = th.Xvfb(ns=ns, size='1920x1080')
        displays.append(window_display)
        painter = ns.start([str(paint)], env=th.clean_env(**host_display.env()), stdin=True)
        painter.write('pattern\n')
        painter.expect_line('painted', timeout=30)

        server = f'ws://127.0.0.1:{SERVE_PORT}'
        serve = ns.start([exe, 'serve', f'127.0.0.1:{SERVE_PORT}'], env=th.clean_env())
        serve.expect_line(LISTEN_LINE, timeout=20)
        host = ns.start([exe, 'host'], env=th.clean_env(RD_SERVER=server, TERVOL_FPS=args.fps, **host_display.env()))
        host.expect_line('Esperando conexión...', timeout=20)
        block = ID_BLOCK.match(host.text('stdout'))
        if block is None:
            print('unexpected host output\n' + host.describe(), file=sys.stderr)
            return 1
        window = ns.start([exe], env=th.clean_env(RD_SERVER=server, XDG_CONFIG_HOME=tmp / 'config',
                                                  TERVOL_FRAME_TRACE='1', **window_display.env()))

        def xdo(*argv):
            return window_display.xrun(['xdotool', *argv], check=False).stdout

        window_id = th.wait_until(lambda: xdo('search', '--classname', 'tervol-link').strip(), timeout=20,
                                  message=lambda: 'the window\n' + window.describe()).split()[0]

        def size():
            info = window_display.xrun(['xwininfo', '-id', window_id], check=False).stdout
            m = re.search(r'Width: (\d+).*?Height: (\d+)', info, re.S)
            return (int(m.group(1)), int(m.group(2))) if m else None

        th.wait_until(lambda: size() == HOME, timeout=20, message='the window at its start size')
        for _ in range(3):  # the first clicks can come before the window takes input
            for field, text in ((ID_FIELD, block.group(1)), (PASSWORD_FIELD, block.group(2))):
                xdo('mousemove', str(field[0]), str(field[1]), 'click', '1')
                xdo('key', 'ctrl+a', 'BackSpace')
                xdo('type', text)
            xdo('mousemove', str(CONNECT[0]), str(CONNECT[1]), 'click', '1')
            try:
                th.wait_until(lambda: size() == REMOTE, timeout=20, message='the remote view')
                break
            except AssertionError:
                continue
        th.wait_until(lambda: traces(window), timeout=60, message=lambda: 'a picture in the window\n' + window.describe())
        # The pointer off the picture: nothing but the pictures makes the window draw.
        xdo('mousemove', str(REMOTE[0] + 200), str(REMOTE[1] + 100))
        time.sleep(1)

        latency(window, painter, args.samples)
        procs = {'window': [window.pid], 'host': [host.pid],
                 'X servers': [d.proc.pid for d in displays]}
        frame_rate(window, painter, args.fps_seconds, procs)
        print(f'# host: TERVOL_FPS={args.fps}; window {REMOTE[0]}x{REMOTE[1]} (the picture drawn at 1280x720); '
              f'load average after: {load()}')
        problems = [line for line in host.lines('stderr') + window.lines('stderr') if line.strip()]
        for line in problems[-10:]:
            print('# stderr: ' + line)
        return 0
    finally:
        ns.close()  # ends every process started in it, by PID, then the namespace holder
        for display in displays:
            display.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
