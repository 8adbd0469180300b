#!/usr/bin/env python3
"""One big file through a real session, against the data channel's raw speed in the same run: a
benchmark to run by hand (not a test).

First bench_datachannel measures the raw data-channel throughput (200 MB in 16,000-byte messages
between two processes on loopback). Then, in a network namespace of its own with an Xvfb for the
host, the real `serve`, `host` and `connect` start a session; a file of random bytes (1 GiB by
default) is uploaded to the controller's local viewer with curl, and timed from the viewer's
"202 Accepted" (the file is queued for the sender then) until the host prints that it has stored
the file. The stored file's SHA-256 is checked. The resident memory of `host` and `connect` is
sampled every 100 ms, before and during the transfer: it must stay flat (no whole-file buffers).

    sudo python3 bench/file_transfer.py [--mib 1024] [--runs 1]

Build first (cmake --build build). Needs root (network namespaces), Xvfb and curl.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import platform
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tests' / 'harness'), str(REPO / 'tests' / 'e2e')]

import tervol_harness as th  # noqa: E402
from flow_support import ID_BLOCK, LISTEN_LINE, VIDEO_STARTED, VIEWER_LINE  # noqa: E402

SERVE_PORT = 8080
VIEW_PORT = 8190
MIB = 1024 * 1024


def load() -> str:
    return ' '.join(f'{v:.2f}' for v in os.getloadavg())


def rss_mib(pid: int) -> float:
    try:
        for line in Path(f'/proc/{pid}/status').read_text().splitlines():
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def raw_mb_per_s(build: Path) -> float:
    out = subprocess.run([str(build / 'bench' / 'bench_datachannel'), '--benchmark_filter=BM_Throughput',
                          '--benchmark_format=json'], capture_output=True, text=True, timeout=600, check=True)
    bench = json.loads(out.stdout)['benchmarks'][0]
    return bench['bytes_per_second'] / 1e6


def random_file(path: Path, size: int) -> str:
    h = hashlib.sha256()
    with open(path, 'wb') as f:
        left = size
        while left > 0:
            block = os.urandom(min(left, 4 * MIB))
            h.update(block)
            f.write(block)
            left -= len(block)
    return h.hexdigest()


def sha_of(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(4 * MIB), b''):
            h.update(block)
    return h.hexdigest()


class Sampler:
    """The largest resident size of each process while it runs."""

    def __init__(self, procs: dict):
        self.procs = procs
        self.peak = {name: 0.0 for name in procs}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self) -> None:
        for _ in range(36000):  # at most an hour
            if self.stop.wait(0.1):
                return
            for name, proc in self.procs.items():
                self.peak[name] = max(self.peak[name], rss_mib(proc.pid))

    def close(self) -> dict:
        self.stop.set()
        self.thread.join(timeout=5)
        return self.peak


def file_run(exe: Path, size: int, work: Path) -> dict:
    ns = th.NetNs()
    display = None
    try:
        display = th.Xvfb(ns=ns, size='640x480')
        serve = ns.start([str(exe), 'serve', f'127.0.0.1:{SERVE_PORT}'], env=th.clean_env())
        serve.expect_line(LISTEN_LINE, timeout=20)
        url = f'ws://127.0.0.1:{SERVE_PORT}'
        downloads = work / 'recibidos'
        host = ns.start([str(exe), 'host'], env=th.clean_env(RD_SERVER=url, TERVOL_DOWNLOADS=downloads,
                                                            **display.env()))
        host.expect_line('Esperando conexión...', timeout=20)
        block = ID_BLOCK.match(host.text('stdout'))
        ctrl_tmp = work / 'ctrl-tmp'
        ctrl_tmp.mkdir(exist_ok=True)
        connect = ns.start([str(exe), 'connect', block.group(1), block.group(2)],
                           env=th.clean_env(RD_SERVER=url, TERVOL_VIEW=f'127.0.0.1:{VIEW_PORT}', TMPDIR=ctrl_tmp))
        connect.expect_line('[estado] conectado', timeout=60)
        host.expect_line(VIDEO_STARTED, timeout=30, stream='any')
        token = VIEWER_LINE.match(connect.lines()[0]).group(2)

        source = work / 'origen.bin'
        digest = random_file(source, size)
        before = {'host': rss_mib(host.pid), 'connect': rss_mib(connect.pid)}
        sampler = Sampler({'host': host, 'connect': connect})
        code = ns.run(['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', '-H',
                       'Content-Type: application/octet-stream', '-H', 'Expect:', '-T', str(source),
                       f'http://127.0.0.1:{VIEW_PORT}/upload?t={token}&name=grande.bin'], timeout=600).stdout
        started = time.monotonic()
        if code.strip() != '202':
            raise AssertionError(f'upload answered {code}')
        line = host.expect_line('[archivos] recibido «grande.bin» → ' + str(downloads / 'grande.bin'),
                                timeout=1800)
        seconds = time.monotonic() - started
        peak = sampler.close()
        if sha_of(downloads / 'grande.bin') != digest:
            raise AssertionError('the stored file differs: ' + line)
        source.unlink()
        (downloads / 'grande.bin').unlink()
        return {'seconds': seconds, 'mb_s': size / seconds / 1e6, 'before': before, 'peak': peak}
    finally:
        ns.close()  # ends every process started in it, by PID, then the namespace holder
        if display is not None:
            display.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--mib', type=int, default=1024)
    parser.add_argument('--runs', type=int, default=1)
    parser.add_argument('--build', type=Path, default=th.build_dir())
    args = parser.parse_args()
    exe = args.build / 'tervol-link'
    for path in (exe, args.build / 'bench' / 'bench_datachannel'):
        if not path.exists():
            print(f'missing {path}: build first', file=sys.stderr)
            return 1
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, load average before: {load()}')
    work = th.temp_dir('filebench')
    for run in range(args.runs):
        raw = raw_mb_per_s(args.build)
        print(f'run {run + 1}: raw data channel {raw:6.1f} MB/s   (load {load()})')
        r = file_run(exe, args.mib * MIB, work)
        print(f'run {run + 1}: {args.mib} MiB file        {r["mb_s"]:6.1f} MB/s = {100 * r["mb_s"] / raw:.0f} % of raw, '
              f'{r["seconds"]:.1f} s   (load {load()})')
        for name in ('host', 'connect'):
            print(f'        {name:<8} resident {r["before"][name]:6.1f} MiB before, {r["peak"][name]:6.1f} MiB at most '
                  'during the transfer')
    print(f'# load average after: {load()}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
