#!/usr/bin/env python3
"""The integrated TURN relay against coturn: a benchmark to run by hand (not a test).

In a network namespace of its own it starts `serve` with its relay on 127.0.0.1:3478 and coturn's
`turnserver` on 127.0.0.1:3479 (same realm, same shared secret, each with its own relay ports),
and `turnutils_peer` as the echoing peer. Then, for each server in turn and with the same flags,
coturn's `turnutils_uclient` processes (each from its own loopback address with its own user
name) relay messages through channels to the peer and back:

- paced: every client sends at a fixed interval (-z), so the rate offered is known;
- flat out: -z 0, several client processes at once.

Reported per server: echoed messages per second, lost messages (and how many datagrams the
kernel dropped for full socket buffers meanwhile, at any socket of the namespace), the server's
CPU time per echoed message (each is relayed twice: to the peer and back), and allocations per
second (a client of this script's own: Allocate with its 401 round, then Refresh to zero, over
many sockets).

    sudo python3 bench/turn_relay.py [--clients 8] [--processes 4] [--messages 4000] [--repeat 3]

Build first (cmake --build build). Needs root (network namespace) and coturn.
"""

from __future__ import annotations

import argparse
import os
import platform
import re
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tests' / 'harness'), str(REPO / 'tests' / 'e2e')]

import tervol_harness as th  # noqa: E402
from turn_support import (REFRESH, LIFETIME, SECRET, TurnClient, relay_env, rest_credentials,  # noqa: E402
                          udp_listening)

OURS_PORT = 3478
COTURN_PORT = 3479
PEER_PORT = 3480
TOTALS = re.compile(r'tot_send_msgs=(\d+), tot_recv_msgs=(\d+)')
LOST = re.compile(r'Total lost packets (\d+)')


def cpu_seconds(pid: int) -> float:
    fields = Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def udp_drops(ns: th.NetNs) -> int:
    """Datagrams the namespace's kernel dropped for want of socket buffer (any socket: the
    server's, the clients' or the peer's)."""
    lines = [l.split() for l in ns.run(['cat', '/proc/net/snmp']).stdout.splitlines() if l.startswith('Udp:')]
    fields = dict(zip(lines[0][1:], map(int, lines[1][1:])))
    return fields['RcvbufErrors'] + fields['SndbufErrors']


def uclient_argv(port: int, user: str, password: str, local: str, clients: int, messages: int,
                 interval: int, length: int) -> list:
    return ['turnutils_uclient', '-u', user, '-w', password, '-L', local, '-e', '127.0.0.1',
            '-r', str(PEER_PORT), '-c', '-m', str(clients), '-n', str(messages), '-l', str(length),
            '-z', str(interval), '-p', str(port), '127.0.0.1']


def relay_run(ns: th.NetNs, server_pid: int, port: int, processes: int, clients: int, messages: int,
              interval: int, length: int) -> dict:
    """`processes` uclient processes at once; echoed messages per second, losses, CPU per message."""
    cpu_before = cpu_seconds(server_pid)
    drops_before = udp_drops(ns)
    started = time.monotonic()
    procs = []
    for i in range(processes):
        user, password = rest_credentials(3600 + i)   # one user name per process
        procs.append(ns.start(uclient_argv(port, user, password, f'127.0.0.{10 + i}', clients, messages,
                                           interval, length), env=th.clean_env()))
    received = lost = 0
    for p in procs:
        if p.wait(timeout=600) != 0:
            raise AssertionError(p.describe())
        out = p.text('stdout') + p.text('stderr')
        totals = TOTALS.findall(out)
        received += int(totals[-1][1])
        lost += int(LOST.findall(out)[-1])
    elapsed = time.monotonic() - started
    cpu = cpu_seconds(server_pid) - cpu_before
    return {'rate': received / elapsed, 'lost': lost, 'sent': processes * clients * messages,
            'cpu_us': cpu / max(received, 1) * 1e6, 'drops': udp_drops(ns) - drops_before}


def allocation_client(port: int, count: int, local: str, ttl: int, first_port: int) -> None:
    """Runs inside the namespace: `count` allocations, each freed again, one socket each (on a
    port of its own: coturn keeps a deleted allocation's 5-tuple for a while)."""
    user, password = rest_credentials(ttl)
    for n in range(count):
        c = TurnClient(None, ('127.0.0.1', port), local=(local, first_port + n))
        try:
            c.login(user, password)
            if c.allocate().code != 0:
                raise SystemExit('allocation refused')
            if c.request(REFRESH, [(LIFETIME, b'\0\0\0\0')]).code != 0:
                raise SystemExit('refresh refused')
        finally:
            c.close()


def allocation_run(ns: th.NetNs, server_pid: int, port: int, processes: int, count: int, first_port: int) -> dict:
    cpu_before = cpu_seconds(server_pid)
    started = time.monotonic()
    procs = [ns.start([sys.executable, __file__, '--allocation-client', str(port), str(count), f'127.0.0.{30 + i}',
                       str(3600 + i), str(first_port)], env=th.clean_env(PYTHONPATH=os.pathsep.join(sys.path[:2])))
             for i in range(processes)]
    for p in procs:
        if p.wait(timeout=600) != 0:
            raise AssertionError(p.describe())
    elapsed = time.monotonic() - started
    total = processes * count
    return {'rate': total / elapsed, 'cpu_us': (cpu_seconds(server_pid) - cpu_before) / total * 1e6}


def median_of(runs: list, key: str) -> float:
    return statistics.median(r[key] for r in runs)


def main() -> int:
    if len(sys.argv) == 7 and sys.argv[1] == '--allocation-client':
        allocation_client(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--clients', type=int, default=8, help='clients per uclient process')
    parser.add_argument('--processes', type=int, default=4, help='uclient processes at once')
    parser.add_argument('--messages', type=int, default=4000, help='messages per client')
    parser.add_argument('--length', type=int, default=120, help='bytes per message')
    parser.add_argument('--interval', type=int, default=5, help='ms between messages when paced')
    parser.add_argument('--allocations', type=int, default=500, help='allocations per allocating process')
    parser.add_argument('--repeat', type=int, default=3)
    args = parser.parse_args()
    print(f'# {platform.node()}: {os.cpu_count()} CPUs, {platform.platform()}, load {os.getloadavg()}',
          file=sys.stderr)

    with th.NetNs() as ns:
        serve = ns.start([th.exe(), 'serve', '127.0.0.1:8080'],
                         env=th.clean_env(RD_ADMIN='127.0.0.1:8081',
                                          **relay_env(f'127.0.0.1:{OURS_PORT}', ports='40000-44999')))
        th.wait_until(lambda: any(line.startswith('[turn] ') for line in serve.lines()), timeout=20,
                      message=lambda: serve.describe())
        coturn = th.Coturn(ns=ns, port=COTURN_PORT, secret=SECRET, relay_ports=(45000, 49999))
        ns.start(['turnutils_peer', '-L', '127.0.0.1', '-p', str(PEER_PORT)], env=th.clean_env())
        th.wait_until(lambda: udp_listening(ns, PEER_PORT), timeout=10, message='turnutils_peer')
        servers = [('tervol-link', serve.pid, OURS_PORT), ('coturn', coturn.proc.pid, COTURN_PORT)]

        rows = []
        for label, interval, processes, clients in (
                (f'paced ({args.processes}×{args.clients} clients, one message per {args.interval} ms each)',
                 args.interval, args.processes, args.clients),
                (f'flat out ({args.processes}×{args.clients} clients, -z 0)', 0, args.processes, args.clients)):
            results = {name: [] for name, _, _ in servers}
            for _ in range(args.repeat):
                for name, pid, port in servers:   # interleaved, so both see the same machine load
                    results[name].append(relay_run(ns, pid, port, processes, clients, args.messages, interval,
                                                   args.length))
            rows.append((label, results))
        allocations = {name: [] for name, _, _ in servers}
        for n in range(args.repeat):
            for name, pid, port in servers:   # fresh client ports each round: coturn keeps old 5-tuples
                allocations[name].append(allocation_run(ns, pid, port, 4, args.allocations,
                                                        20000 + n * args.allocations))
        coturn.close()

    print(f'| what | tervol-link | coturn |')
    print('|---|---|---|')
    for label, results in rows:
        cells = [f"{median_of(results[n], 'rate'):,.0f}/s, lost {sum(r['lost'] for r in results[n])} of "
                 f"{sum(r['sent'] for r in results[n]):,} (socket buffers dropped "
                 f"{sum(r['drops'] for r in results[n])}), {median_of(results[n], 'cpu_us'):.1f} µs CPU/msg"
                 for n, _, _ in servers]
        print(f'| echoed messages, {label} | {cells[0]} | {cells[1]} |')
    cells = [f"{median_of(allocations[n], 'rate'):,.0f}/s, {median_of(allocations[n], 'cpu_us'):.0f} µs CPU each"
             for n, _, _ in servers]
    print(f'| allocations (4 clients, Allocate + Refresh 0) | {cells[0]} | {cells[1]} |')
    return 0


if __name__ == '__main__':
    sys.exit(main())
