#!/usr/bin/env python3
"""Screen change → picture in the local viewer: a benchmark to run by hand (not a test).

In a network namespace of its own it starts Xvfb (two 1920x1080 monitors, the left one primary)
with the synthetic desktop painted on it, the real `serve`, `host` (TERVOL_FPS=30 unless --fps
says otherwise) and `connect`, then runs build/bench/bench_viewer_latency against the
controller's local viewer: the latency from a change on the host's screen until the viewer's
stream delivers a decoded frame that shows it (p50 / p90 / max), and the frames per second that
reach the viewer while the screen keeps changing. Then, with the screen left still, the host's
CPU use over --still-seconds. Also printed: the controller's own "[video] … fps" lines and the
load average before and after. --no-damage starts Xvfb without the DAMAGE extension, so the host
captures on its frame clock (the fallback, and how the host worked before it captured on change).

    sudo python3 bench/e2e_viewer.py [--fps 30] [--samples 100] [--fps-seconds 5] [--still-seconds 20]
                                     [--no-damage] [-- BENCHMARK FLAGS]

Build first (cmake --build build). Needs root (network namespace), Xvfb and xrandr.
"""

from __future__ import annotations

import argparse
import os
import platform
import re
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tests' / 'harness'), str(REPO / 'tests' / 'e2e')]

import tervol_harness as th  # noqa: E402
from flow_support import ID_BLOCK, LISTEN_LINE, VIEWER_LINE  # noqa: E402

SERVE_PORT = 8080
VIEW_PORT = 8190
SCREENS_LINE = '[estado] el equipo remoto tiene 2 pantallas; se ve la 1'
VIDEO_STARTED = re.compile(r'^\[video\] compartiendo pantalla')
STATS_LINE = re.compile(r'^\[video\] \d+\.\d fps')


def load() -> str:
    return ' '.join(f'{v:.2f}' for v in os.getloadavg())


def thread_ticks(pid: int) -> dict:
    """CPU clock ticks (user + system) per thread name of a process (threads of one name summed)."""
    out: dict = {}
    try:
        tasks = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return out
    for tid in tasks:
        try:
            raw = Path(f'/proc/{pid}/task/{tid}/stat').read_text()
        except OSError:
            continue
        name = raw[raw.index('(') + 1:raw.rindex(')')]
        fields = raw[raw.rindex(')') + 2:].split()
        out[name] = out.get(name, 0) + int(fields[11]) + int(fields[12])
    return out


def udp_counters(ns: th.NetNs) -> dict:
    """The namespace's UDP counters, IPv4 and IPv6 together (the data channels run over UDP on
    whichever loopback address ICE picks)."""
    out: dict = {}
    lines = [l.split() for l in ns.run(['cat', '/proc/net/snmp']).stdout.splitlines() if l.startswith('Udp:')]
    if len(lines) >= 2:
        for key, value in zip(lines[0][1:], lines[1][1:]):
            out[key] = int(value)
    for line in ns.run(['cat', '/proc/net/snmp6']).stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].startswith('Udp6'):
            key = parts[0][len('Udp6'):]
            out[key] = out.get(key, 0) + int(parts[1])
    return out


def process_ticks(pid: int) -> int:
    """CPU clock ticks (user + system) of a whole process so far."""
    raw = Path(f'/proc/{pid}/stat').read_text()
    fields = raw[raw.rindex(')') + 2:].split()
    return int(fields[11]) + int(fields[12])


def cpu_report(label: str, before: dict, after: dict, seconds: float) -> str:
    """Share of one core used over the run, in total and for the busiest threads."""
    hz = os.sysconf('SC_CLK_TCK')
    used = {name: (after.get(name, 0) - before.get(name, 0)) / hz / seconds * 100 for name in after}
    busiest = sorted(((v, k) for k, v in used.items() if v >= 2), reverse=True)[:6]
    threads = ', '.join(f'{k} {v:.0f}%' for v, k in busiest)
    return f'# {label} CPU {sum(used.values()):.0f}% of a core ({threads})'


def start_session(ns: th.NetNs, exe: str, display_env: dict, fps: int, quality=None):
    """The real `serve`, `host` (on the display, at TERVOL_FPS=fps) and `connect` with its local
    viewer, up to the first frames flowing. Returns (host, connect, serve, the viewer's URL);
    RuntimeError when the host's output is not what it should be."""
    serve = ns.start([exe, 'serve', f'127.0.0.1:{SERVE_PORT}'], env=th.clean_env())
    serve.expect_line(LISTEN_LINE, timeout=20)
    host_env = dict(RD_SERVER=f'ws://127.0.0.1:{SERVE_PORT}', TERVOL_FPS=fps, **display_env)
    if quality is not None:
        host_env['TERVOL_QUALITY'] = quality
    host = ns.start([exe, 'host'], env=th.clean_env(**host_env))
    host.expect_line('Esperando conexión...', timeout=20)
    block = ID_BLOCK.match(host.text('stdout'))
    if block is None:
        raise RuntimeError('unexpected host output\n' + host.describe())
    connect = ns.start([exe, 'connect', block.group(1), block.group(2)],
                       env=th.clean_env(RD_SERVER=f'ws://127.0.0.1:{SERVE_PORT}',
                                        TERVOL_VIEW=f'127.0.0.1:{VIEW_PORT}'))
    viewer = VIEWER_LINE.match(connect.expect_line(VIEWER_LINE, timeout=20))
    connect.expect_line(SCREENS_LINE, timeout=60)
    host.expect_line(VIDEO_STARTED, timeout=30)
    connect.expect_line(STATS_LINE, timeout=20)  # frames are flowing
    return host, connect, serve, f'http://{viewer.group(1)}/?t={viewer.group(2)}'


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--fps', type=int, default=30, help='TERVOL_FPS of the host')
    parser.add_argument('--quality', type=int, default=None,
                        help='TERVOL_QUALITY of the host: where the quality starts (default: its own)')
    parser.add_argument('--samples', type=int, default=100, help='screen changes timed')
    parser.add_argument('--fps-seconds', type=float, default=5.0, help='length of each frame-rate count')
    parser.add_argument('--still-seconds', type=float, default=20.0,
                        help='length of the still-screen CPU measurement (0: none)')
    parser.add_argument('--no-damage', action='store_true',
                        help='Xvfb without DAMAGE: the host captures on its frame clock')
    parser.add_argument('--latencies', type=Path, default=None, help='write every latency sample (ms) here')
    parser.add_argument('--build', type=Path, default=th.build_dir())
    parser.add_argument('benchmark_flags', nargs='*', help='passed on (after --), e.g. --benchmark_format=json')
    args = parser.parse_args()
    exe = str(args.build / 'tervol-link')
    measure = args.build / 'bench' / 'bench_viewer_latency'
    paint = args.build / 'tests' / 'x11_paint'
    for path in (exe, measure, paint):
        if not Path(path).exists():
            print(f'missing {path}: build first', file=sys.stderr)
            return 1
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, load average before: {load()}', file=sys.stderr)

    ns = th.NetNs()
    xvfb = None
    try:
        xvfb = th.Xvfb(ns=ns, monitors=th.two_monitors(),
                       extra_args=['-extension', 'DAMAGE'] if args.no_damage else [])
        painter = ns.start([str(paint)], env=th.clean_env(**xvfb.env()), stdin=True)
        painter.write('pattern\n')
        painter.expect_line('painted', timeout=30)

        try:
            host, connect, serve, viewer_url = start_session(ns, exe, xvfb.env(), args.fps, args.quality)
        except RuntimeError as e:
            print(e, file=sys.stderr)
            return 1

        argv = [str(measure), f'--viewer={viewer_url}',
                f'--samples={args.samples}', f'--fps_seconds={args.fps_seconds}'] + args.benchmark_flags
        if args.latencies:
            argv.append(f'--latencies={args.latencies}')
        budget = 120 + args.samples * 6 + 3 * (args.fps_seconds + 6)
        procs = {'host': host, 'controller': connect, 'serve': serve}
        before = {k: thread_ticks(p.pid) for k, p in procs.items()}
        udp_before = udp_counters(ns)
        started = time.monotonic()
        run = ns.run(argv, timeout=budget, env=th.clean_env(**xvfb.env()), check=False)
        seconds = time.monotonic() - started
        after = {k: thread_ticks(p.pid) for k, p in procs.items()}
        udp_after = udp_counters(ns)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        for k in procs:
            print(cpu_report(k, before[k], after[k], seconds), file=sys.stderr)
        udp = {k: udp_after.get(k, 0) - v for k, v in udp_before.items()}
        print(f'# UDP on loopback during the run: {udp.get("InDatagrams", 0)} datagrams in, '
              f'{udp.get("RcvbufErrors", 0)} dropped for a full receive buffer, '
              f'{udp.get("SndbufErrors", 0)} for a full send buffer', file=sys.stderr)
        stats = [line for line in connect.lines() if STATS_LINE.match(line)]
        print('# controller: ' + ' | '.join(stats[-6:]), file=sys.stderr)
        print(f'# host: TERVOL_FPS={args.fps}{" without DAMAGE" if args.no_damage else ""}; '
              f'load average after: {load()}', file=sys.stderr)
        if args.still_seconds > 0:
            # The measuring window is gone; its disappearance is the last change. Settle, then
            # count what the host spends on a screen nothing draws on (repeats included).
            time.sleep(3)
            hz = os.sysconf('SC_CLK_TCK')
            ticks = process_ticks(host.pid)
            threads = thread_ticks(host.pid)
            started = time.monotonic()
            time.sleep(args.still_seconds)
            seconds = time.monotonic() - started
            share = (process_ticks(host.pid) - ticks) / hz / seconds
            busiest = sorted(((v - threads.get(k, 0), k) for k, v in thread_ticks(host.pid).items()), reverse=True)
            detail = ', '.join(f'{k} {v / hz / seconds:.4f}' for v, k in busiest[:5] if v > 0)
            print(f'# still screen: host CPU {share:.4f} of a core over {args.still_seconds:.0f} s ({detail}) '
                  f'(load average {load()})', file=sys.stderr)
        problems = [line for line in host.lines('stderr') + connect.lines('stderr') if line.strip()]
        for line in problems[-10:]:
            print('# stderr: ' + line, file=sys.stderr)
        return run.returncode
    finally:
        ns.close()  # ends every process started in it, by PID, then the namespace holder
        if xvfb is not None:
            xvfb.close()


if __name__ == '__main__':
    sys.exit(main())
