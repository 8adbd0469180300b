"""Peer connections between two real processes (tests/programs/peer_probe), each test in a
network namespace of its own with only lo: non-trickle offer and answer, the session's six
channels, direct and TURN routes, and every way a session ends."""

import re
import time

import tervol_harness as th

LABELS = ['video', 'input', 'clip', 'clipimg', 'file', 'screens']


def probe_exe() -> str:
    return str(th.build_dir() / 'tests' / 'peer_probe')


class PeerProbeTest(th.TestCase):

    def start_pair(self, ns, extra=(), env=None, folder=None):
        """The two probes, exchanging their descriptions through `folder` (the test's own
        temporary folder unless given)."""
        env = th.clean_env(**(env or {}))
        folder = str(folder or self.tmp)
        answer = ns.start([probe_exe(), 'answer', folder] + list(extra), env=env, stdin=True)
        offer = ns.start([probe_exe(), 'offer', folder] + list(extra), env=env, stdin=True)
        return offer, answer

    @staticmethod
    def expect_lines(proc, wanted, timeout, peer=None):
        """Waits until every line of `wanted` has been printed, in whatever order (on failure
        the peer's output is shown too)."""
        th.wait_until(lambda: set(wanted) <= set(proc.lines()), timeout=timeout,
                      message=lambda: f'lines {sorted(set(wanted) - set(proc.lines()))}\n'
                      + proc.describe() + ('\n' + peer.describe() if peer else ''))

    def expect_session(self, offer, answer, route):
        for side, peer, other in ((offer, answer, 'answer'), (answer, offer, 'offer')):
            wanted = ['all-open', 'route ' + route, 'oversize refused', 'sent']
            wanted += [f'channel open {label}' for label in LABELS]
            wanted += [f'open-state {label} open' for label in LABELS]
            wanted += [f'recv {label} text abierto {label}' for label in LABELS]
            # What the other side sent arrives on every channel, text and binary intact.
            for label in LABELS:
                wanted += [f'recv {label} binary {size} ok' for size in (3, 16008, 65536)]
                wanted.append(f'recv {label} text hola desde {other} por {label}')
            self.expect_lines(side, wanted, timeout=30, peer=peer)
            self.assertNotIn('corrupt', side.text())
            self.assertNotIn('send-failed', side.text())

    @staticmethod
    def receive_buffers(ns, pid) -> list:
        """The receive buffer sizes of the UDP sockets of process `pid` in `ns`."""
        out = ns.run(['ss', '-uanpm']).stdout
        sizes = []
        for m in re.finditer(r'users:\(\("[^"]*",pid=(\d+),fd=\d+\)\)\s+skmem:\([^)]*\brb(\d+)', out):
            if int(m.group(1)) == pid:
                sizes.append(int(m.group(2)))
        return sizes

    def test_direct_session_and_close(self):
        ns = self.netns()
        offer, answer = self.start_pair(ns)
        self.expect_session(offer, answer, 'directa (P2P)')
        # Candidates were gathered although lo is the only interface.
        for side in (offer, answer):
            self.assertRegex(side.text(), r'candidates [1-9]')
        # The selected pair's socket takes bursts of video without dropping their end.
        default = int(ns.run(['cat', '/proc/sys/net/core/rmem_default']).stdout)
        for side in (offer, answer):
            sizes = self.receive_buffers(ns, side.pid)
            self.assertTrue(sizes, side.describe())
            self.assertGreater(max(sizes), default, sizes)

        offer.write('close\n')
        offer.expect_line('closing', timeout=5)
        closed_at = time.monotonic()
        answer.expect_line(re.compile(r'^ended (disconnected|failed|closed)$'), timeout=2)
        self.assertLess(time.monotonic() - closed_at, 2.0)
        offer.expect_line(re.compile(r'^closed-done \d+ms$'), timeout=5)
        answer.expect_line(re.compile(r'^closed-done \d+ms$'), timeout=5)
        for side in (offer, answer):
            self.assertEqual(side.wait(timeout=5), 0)
            for label in LABELS:
                self.assertIn(f'channel closed {label}', side.lines())

    def test_close_from_inside_a_stack_callback(self):
        ns = self.netns()
        offer, answer = self.start_pair(ns)
        self.expect_session(offer, answer, 'directa (P2P)')
        offer.write('bye\n')
        answer.expect_line('closing-in-callback', timeout=5)
        answer.expect_line('close-returned', timeout=1)
        try:
            offer.expect_line(re.compile(r'^ended (disconnected|failed|closed)$'), timeout=2)
        except AssertionError as e:
            raise AssertionError(str(e) + '\n' + answer.describe(80)) from None
        answer.expect_line('ended closed', timeout=5)
        for side in (offer, answer):
            side.expect_line(re.compile(r'^closed-done'), timeout=5)
            self.assertEqual(side.wait(timeout=5), 0)

    def test_relay_only_through_turn(self):
        ns = self.netns()
        turn = self.coturn(ns=ns)
        user, password = turn.rest_credentials(ttl=600)
        # Base64 credentials carry '+', '/' or '=': they reach the stack percent-escaped.
        args = ['--turn', turn.url() + '?transport=udp', user, password]
        offer, answer = self.start_pair(ns, args, env={'TERVOL_FORCE_RELAY': '1'})
        self.expect_session(offer, answer, 'relay (TURN)')
        answer.write('close\n')
        offer.expect_line(re.compile(r'^ended '), timeout=2)
        for side in (offer, answer):
            self.assertEqual(side.wait(timeout=10), 0)

    def test_turn_offered_but_direct_route_taken(self):
        ns = self.netns()
        turn = self.coturn(ns=ns)
        user, password = turn.rest_credentials(ttl=600)
        offer, answer = self.start_pair(ns, ['--turn', turn.url(), user, password])
        for side in (offer, answer):
            self.expect_lines(side, ['all-open', 'route directa (P2P)'], timeout=30)

    def test_killed_peer_is_noticed(self):
        """The offer keeps up a steady flow of messages: killed, its flow stops; alive, its
        messages go unanswered once the answer is killed. Either way the survivor reports the
        end about as soon as a browser would, not after libnice's 50 s."""
        for killed in ('offer', 'answer'):
            with self.subTest(killed=killed):
                ns = self.netns()
                folder = self.tmp / killed
                folder.mkdir()
                offer, answer = self.start_pair(ns, folder=folder)
                for side in (offer, answer):
                    self.expect_lines(side, ['all-open', 'sent'], timeout=30)
                offer.write('stream\n')
                # The flow counts as steady once it has lasted a few seconds.
                offer.expect_line('streamed 16', timeout=20)
                victim, survivor = (offer, answer) if killed == 'offer' else (answer, offer)
                victim.kill()
                killed_at = time.monotonic()
                survivor.expect_line(re.compile(r'^ended (disconnected|failed|closed)$'), timeout=30)
                self.assertLess(time.monotonic() - killed_at, 12.0, survivor.describe())
                survivor.expect_line(re.compile(r'^closed-done'), timeout=10)
                self.assertEqual(survivor.wait(timeout=5), 0)

    def test_teardown_with_data_queued_for_a_dead_peer(self):
        ns = self.netns()
        offer, answer = self.start_pair(ns)
        for side in (offer, answer):
            self.expect_lines(side, ['all-open', 'sent'], timeout=30)
        answer.kill()
        offer.write('flood 20\n')
        line = offer.expect_line(re.compile(r'^flooded \d+ buffered \d+$'), timeout=30)
        self.assertGreater(int(line.split()[-1]), 1000000, line)
        offer.write('close\n')
        offer.expect_line(re.compile(r'^closed-done \d+ms$'), timeout=10)
        self.assertEqual(offer.wait(timeout=5), 0)

    def test_bad_turn_credentials_end_within_the_callers_limit(self):
        ns = self.netns()
        turn = self.coturn(ns=ns)
        user, _ = turn.rest_credentials(ttl=600)
        started = time.monotonic()
        offer, answer = self.start_pair(
            ns, ['--turn', turn.url(), user, 'bm90IHRoZSBwYXNzd29yZA==', '--limit', '8'],
            env={'TERVOL_FORCE_RELAY': '1'})
        for side in (offer, answer):
            side.expect_line(re.compile(r'^(timeout|ended failed)$'), timeout=20)
            side.expect_line(re.compile(r'^closed-done'), timeout=10)
            self.assertEqual(side.wait(timeout=5), 0)
        self.assertLess(time.monotonic() - started, 20.0)
        self.assertNotIn('route', ' '.join(offer.lines()))


if __name__ == '__main__':
    import unittest
    unittest.main()
