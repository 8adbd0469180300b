#!/usr/bin/env python3
"""Signalling round trips while an admin keeps the dashboard loading: a benchmark to run by hand
(not a test).

Each round starts `serve` on loopback ports with its admin panel, and runs the hub load client
(build/bench/bench_hub_load) against it: 10,000 hosts register, 1,000 controllers connect to
distinct hosts one at a time (connect -> connected round trip), then controllers relay signals to
their hosts at 1,000 per second. Each round runs three modes one after the other: a quiet panel;
dashboards refreshing once a second in all (ten admins with the page open, each at its own
10-second refresh); and a stress mode where a logged-in admin fetches /dashboard back to back for
the whole run. Reported per mode: the median over the rounds of connect and signal p50/p99, and
for the loaded modes the dashboard fetches made and their median time.

    python3 bench/admin_dashboard_signalling.py [--rounds 3] [--hosts 10000] [--modes quiet refresh_1s ...]

Build first (cmake --build build). Raises its descriptor limit to the hard limit.
"""

from __future__ import annotations

import argparse
import http.client
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

from hub_capacity import free_port, raise_fd_limit

REPO = Path(__file__).resolve().parents[1]
INITIAL = 'Inicial-de-banco-1'
CHANGED = 'Cambiada-de-banco-2'


def request(port, method, path, body=None, cookie=None):
    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    headers = {}
    if body is not None:
        headers['Content-Type'] = 'application/x-www-form-urlencoded'
    if cookie:
        headers['Cookie'] = f'rd_session={cookie}'
    conn.request(method, path, body=None if body is None else urllib.parse.urlencode(body), headers=headers)
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    return answer, data


class DashboardLoad(threading.Thread):
    """Logs in, makes the forced change, then loads the dashboard until stopped."""

    def __init__(self, port: int, interval: float):
        super().__init__(daemon=True)
        self.port = port
        self.interval = interval
        self.stop = threading.Event()
        self.times = []
        self.largest = 0

    def run(self) -> None:
        answer, _ = request(self.port, 'POST', '/login', {'user': 'admin', 'pass': INITIAL})
        cookie = re.match(r'rd_session=([0-9a-f]+)', answer.getheader('Set-Cookie')).group(1)
        request(self.port, 'POST', '/password', {'current': INITIAL, 'new': CHANGED, 'confirm': CHANGED}, cookie)
        for _ in range(1_000_000):
            if self.stop.is_set():
                return
            t = time.perf_counter()
            answer, data = request(self.port, 'GET', '/dashboard', cookie=cookie)
            self.times.append((time.perf_counter() - t) * 1000)
            self.largest = max(self.largest, len(data))
            if answer.status != 200:
                raise RuntimeError(f'dashboard answered {answer.status}')
            if self.interval:
                self.stop.wait(self.interval)


def one_round(args, client: Path, interval) -> dict:
    """`interval`: None for a quiet panel, else the seconds between dashboard fetches (0: none)."""
    loaded = interval is not None
    port, admin_port = free_port(), free_port()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, RD_ADMIN=f'127.0.0.1:{admin_port}', RD_ADMIN_DATA=str(Path(tmp) / 'users.json'),
                   RD_ADMIN_PASSWORD=INITIAL)
        server = subprocess.Popen([str(args.build / 'tervol-link'), 'serve', f'127.0.0.1:{port}'], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=raise_fd_limit)
        load = None
        try:
            seen = []
            for _ in range(10):
                seen.append(server.stdout.readline().decode())
                if sum(('escuchando' in l) or ('panel web' in l) for l in seen) == 2:
                    break
            else:
                raise RuntimeError('serve did not start: ' + ''.join(seen))
            if loaded:
                load = DashboardLoad(admin_port, interval)
                load.start()
            run = subprocess.run([str(client), '--port', str(port), '--pid', str(server.pid), '--hosts', str(args.hosts),
                                  '--controllers', str(args.controllers), '--signals', str(args.signals),
                                  '--rate', str(args.rate)], capture_output=True, text=True, timeout=600,
                                 preexec_fn=raise_fd_limit)
            if run.returncode != 0:
                raise RuntimeError(run.stderr)
            result = json.loads(run.stdout)
            if load:
                load.stop.set()
                load.join(60)
                result['dashboard_fetches'] = len(load.times)
                result['dashboard_p50_ms'] = statistics.median(load.times) if load.times else None
                result['dashboard_bytes'] = load.largest
            return result
        finally:
            if load:
                load.stop.set()
            server.terminate()
            server.wait(10)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--modes', nargs='+', default=['quiet', 'refresh_1s', 'back_to_back'],
                        choices=['quiet', 'refresh_1s', 'back_to_back'])
    parser.add_argument('--hosts', type=int, default=10000)
    parser.add_argument('--controllers', type=int, default=1000)
    parser.add_argument('--signals', type=int, default=5000)
    parser.add_argument('--rate', type=float, default=1000.0)
    parser.add_argument('--build', type=Path, default=Path(os.environ.get('TERVOL_BUILD_DIR', REPO / 'build')))
    args = parser.parse_args()
    raise_fd_limit()
    client = args.build / 'bench' / 'bench_hub_load'
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}', file=sys.stderr)
    modes = {name: interval for name, interval in (('quiet', None), ('refresh_1s', 1.0), ('back_to_back', 0.0))
             if name in args.modes}
    results = {name: [] for name in modes}
    keys = ['connect_p50_ms', 'connect_p99_ms', 'signal_p50_ms', 'signal_p99_ms', 'dashboard_fetches',
            'dashboard_p50_ms']
    for r in range(args.rounds):
        for name, interval in modes.items():
            result = one_round(args, client, interval)
            results[name].append(result)
            print(f'round {r + 1} {name:12}: ' +
                  ', '.join(f'{k}={result[k]:.2f}' if isinstance(result.get(k), float) else f'{k}={result.get(k)}'
                            for k in keys if k in result), file=sys.stderr)
    summary = {}
    for name, interval in modes.items():
        runs = results[name]
        summary[name] = {k: statistics.median(r[k] for r in runs)
                         for k in ('connect_p50_ms', 'connect_p99_ms', 'signal_p50_ms', 'signal_p99_ms')}
        if interval is not None:
            summary[name]['fetches_per_round'] = statistics.median(r['dashboard_fetches'] for r in runs)
            summary[name]['fetch_p50_ms'] = statistics.median(r['dashboard_p50_ms'] for r in runs)
            summary[name]['page_bytes'] = max(r['dashboard_bytes'] for r in runs)
    print(json.dumps(summary, indent=1))
    return 0


if __name__ == '__main__':
    sys.exit(main())
