#!/usr/bin/env python3
"""Hub capacity on loopback: a benchmark to run by hand (not a test).

For each N it starts `serve` on 127.0.0.1 and runs the load client build/bench/bench_hub_load
against it: N host connections register, then controllers (1,000 by default) connect to
distinct hosts one at a time, then the controllers relay signals to their hosts at a fixed
rate (1,000 per second by default). Reported: registrations per second, the server's memory
per idle registered connection (RSS growth over N) and its peak RSS, and p50/p99 latency of
connect→connected and of a relayed controller→host signal.

    python3 bench/hub_capacity.py [--hosts 1000 10000] [--rate 1000] [--signals 5000]

Build first (cmake --build build). Needs a descriptor limit above N plus the controllers; the
script raises its soft limit to the hard one for itself, the server and the client.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import resource
import socket
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def serve_argv(build: Path, port: int) -> list:
    return [str(build / 'tervol-link'), 'serve', f'127.0.0.1:{port}']


def free_port() -> int:
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def raise_fd_limit() -> None:
    _soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--hosts', type=int, nargs='+', default=[1000, 10000])
    parser.add_argument('--controllers', type=int, default=1000)
    parser.add_argument('--signals', type=int, default=5000)
    parser.add_argument('--rate', type=float, default=1000.0, help='relayed signals per second')
    parser.add_argument('--build', type=Path, default=Path(os.environ.get('TERVOL_BUILD_DIR', REPO / 'build')))
    args = parser.parse_args()
    raise_fd_limit()
    client = args.build / 'bench' / 'bench_hub_load'
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, {platform.platform()}', file=sys.stderr)

    status = 0
    for hosts in args.hosts:
        port = free_port()
        # The admin panel on a port of its own choosing, with a store nobody reads.
        env = dict(os.environ, RD_ADMIN='127.0.0.1:0', RD_ADMIN_DATA=os.devnull)
        env.pop('RD_ADMIN_PASSWORD', None)
        server = subprocess.Popen(serve_argv(args.build, port), stdout=subprocess.PIPE, env=env,
                                  stderr=subprocess.DEVNULL, preexec_fn=raise_fd_limit)
        try:
            lines = [server.stdout.readline().decode() for _ in range(2)]
            if not any('escuchando' in line for line in lines):
                print('serve did not start:', lines, file=sys.stderr)
                return 1
            time.sleep(0.3)
            run = subprocess.run([str(client), '--port', str(port), '--pid', str(server.pid), '--hosts', str(hosts),
                                  '--controllers', str(args.controllers), '--signals', str(args.signals),
                                  '--rate', str(args.rate)], capture_output=True, text=True, timeout=600,
                                 preexec_fn=raise_fd_limit)
            sys.stdout.write(run.stdout)
            sys.stderr.write(run.stderr)
            status = status or run.returncode
        finally:
            server.terminate()
            server.wait(10)
    return status


if __name__ == '__main__':
    sys.exit(main())
