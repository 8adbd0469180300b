#!/usr/bin/env python3
"""Screen change → picture shown inside the viewer page in headless Chromium: a benchmark to run
by hand (not a test).

In a network namespace of its own it starts Xvfb (two 1920x1080 monitors, the left one primary)
with the synthetic desktop painted on it, the real `serve`, `host` (TERVOL_FPS=30 unless --fps
says otherwise) and `connect`, then bench/viewer_page.js opens the viewer page in Debian's
Chromium (playwright-core from tests/browser/node_modules) at 1920x1080 and measures:
  - change → picture shown in the page (a flat rectangle repainted in a new colour), p50 / p90 /
    max, split into: change → the part out of the viewer (host, data channel, controller; seen by
    a second, raw reader of the stream), viewer → its last byte read by the page, and last byte
    at the page → shown (with the page's decode on its own);
  - with the whole screen changing (four prepared desktops flipped 60 times a second unless
    --flips says otherwise), the frames the page read (= the frames the viewer sent it) and the
    frames it showed per second, the TCP queues of the stream half-way, and the CPU of the
    browser, host and controller.
Also printed: the controller's "[video] … fps" lines and the load average before and after.

    sudo python3 bench/viewer_page.py [--fps 30] [--samples 60] [--fps-seconds 10] [--flips 60] [--exe PATH]

Build first (cmake --build build --target tervol-link x11_paint); --exe runs another build of
the program (for a before → after comparison) with this tree's page hooks and painter. Needs
root (network namespace), Xvfb, node and /usr/bin/chromium.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import shutil
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tests' / 'harness'), str(REPO / 'tests' / 'e2e')]

import tervol_harness as th  # noqa: E402
from e2e_viewer import STATS_LINE, load, start_session  # noqa: E402


def ticks(pids) -> int:
    """CPU clock ticks (user + system) of the processes so far; those gone count nothing."""
    total = 0
    for pid in pids:
        try:
            raw = Path(f'/proc/{pid}/stat').read_text()
        except OSError:
            continue
        fields = raw[raw.rindex(')') + 2:].split()
        total += int(fields[11]) + int(fields[12])
    return total


def browser_pids(marker: str) -> list:
    """The Chromium processes started with a profile under `marker` (the benchmark's own)."""
    out = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            cmdline = Path(f'/proc/{entry}/cmdline').read_bytes()
        except OSError:
            continue
        if b'chromium' in cmdline and marker.encode() in cmdline:
            out.append(int(entry))
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--fps', type=int, default=30, help='TERVOL_FPS of the host')
    parser.add_argument('--samples', type=int, default=60, help='screen changes timed')
    parser.add_argument('--fps-seconds', type=float, default=10.0, help='length of the frame-rate count')
    parser.add_argument('--flips', type=int, default=60,
                        help='whole-screen changes a second while the frame rate is counted')
    parser.add_argument('--build', type=Path, default=th.build_dir())
    parser.add_argument('--exe', type=Path, default=None, help='the program to run (default: BUILD/tervol-link)')
    args = parser.parse_args()
    exe = str(args.exe or args.build / 'tervol-link')
    paint = args.build / 'tests' / 'x11_paint'
    node = shutil.which('node', path='/usr/local/bin:/usr/bin:/bin')
    for path in (exe, paint, node, REPO / 'tests' / 'browser' / 'node_modules' / 'playwright-core'):
        if not path or not Path(path).exists():
            print(f'missing {path}: build first (and scripts/install-node-deps.sh)', file=sys.stderr)
            return 1
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, load average before: {load()}')

    ns = th.NetNs()
    xvfb = None
    tmp = Path(tempfile.mkdtemp(prefix='viewer-page-'))
    try:
        xvfb = th.Xvfb(ns=ns, monitors=th.two_monitors())
        try:
            host, connect, _, url = start_session(ns, exe, xvfb.env(), args.fps)
        except RuntimeError as e:
            print(e, file=sys.stderr)
            return 1
        bench = ns.start([node, str(REPO / 'bench' / 'viewer_page.js'), url, str(paint), str(args.samples),
                          str(args.fps_seconds), str(args.flips)],
                         env=th.clean_env(TMPDIR=tmp, **xvfb.env()), cwd=REPO / 'bench')
        bench.expect_line('fps window start', timeout=120 + args.samples * 6)
        hz = os.sysconf('SC_CLK_TCK')
        browsers = browser_pids(str(tmp))
        procs = {'browser': browsers, 'host': [host.pid], 'controller': [connect.pid]}
        before = {k: ticks(v) for k, v in procs.items()}
        started = time.monotonic()
        bench.expect_line('fps window end', timeout=args.fps_seconds + 60)
        seconds = time.monotonic() - started
        cpu = {k: (ticks(v) - before[k]) / hz / seconds for k, v in procs.items()}
        code = bench.wait(timeout=120)
        for line in bench.lines():
            if not line.startswith(('fps window', 'result ')):
                print(line)
        print(f'# CPU during the whole-screen changes, in cores: ' +
              ', '.join(f'{k} {v:.2f}' for k, v in cpu.items()) + f' ({len(browsers)} browser processes)')
        stats = [line for line in connect.lines() if STATS_LINE.match(line)]
        print('# controller: ' + ' | '.join(stats[-4:]))
        print(f'# host: TERVOL_FPS={args.fps}; load average after: {load()}')
        results = [line[len('result '):] for line in bench.lines() if line.startswith('result ')]
        if results:
            data = json.loads(results[-1])
            data['cpu'] = cpu
            print('result ' + json.dumps(data))
        problems = [line for line in host.lines('stderr') + connect.lines('stderr') + bench.lines('stderr')
                    if line.strip()]
        for line in problems[-10:]:
            print('# stderr: ' + line)
        return code
    finally:
        ns.close()  # ends every process started in it, by PID, then the namespace holder
        if xvfb is not None:
            xvfb.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
