"""Self-tests of the end-to-end harness (they do not need tervol-link)."""

import os
import re
import signal
import socket
import sys
import unittest

import tervol_harness as th

PY = sys.executable or '/usr/bin/python3'

ECHO_SERVER = r'''
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print("listening", s.getsockname()[1], flush=True)
s.settimeout(20)
c, _ = s.accept(); c.settimeout(20)
data = c.recv(100)
c.sendall(data)
c.close()
print("echoed", data.decode(), flush=True)
'''

ECHO_CLIENT = r'''
import socket, sys
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
c.sendall(b"ping-42")
print("got", c.recv(100).decode(), flush=True)
'''

CONNECT = r'''
import socket, sys
try:
    socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5).close()
    print("connected")
except OSError as e:
    print("refused" if isinstance(e, ConnectionRefusedError) else "failed", e)
'''


class ProcTest(th.TestCase):

    def test_output_is_kept_as_lines_and_bytes(self):
        script = r"printf 'one\ntwo\n'; printf 'warn\n' >&2; printf 'bad\377x\n'; printf tail"
        p = self.start(['sh', '-c', script])
        self.assertEqual(p.wait(10), 0)
        self.assertEqual(p.lines('stdout'), ['one', 'two', 'bad\ufffdx', 'tail'])
        self.assertEqual(p.lines('stderr'), ['warn'])
        self.assertEqual(p.raw('stdout'), b'one\ntwo\nbad\377x\ntail')
        self.assertEqual(p.stderr_bytes(), b'warn\n')

    def test_expect_line_matches_and_consumes(self):
        p = self.start(['sh', '-c', 'echo a1; echo a2; echo b3 >&2; echo a4'])
        cases = [  # (pattern, stream, expected line)
            ('a', 'stdout', 'a1'),
            ('a', 'stdout', 'a2'),
            (re.compile(r'^b\d$'), 'stderr', 'b3'),
            (re.compile(r'\d'), 'stdout', 'a4'),
        ]
        for pattern, stream, expected in cases:
            with self.subTest(pattern=pattern, stream=stream):
                self.assertEqual(p.expect_line(pattern, timeout=10, stream=stream), expected)
        p.wait(10)
        # 'any' takes the earliest line of either stream, with separate cursors per stream.
        q = self.start(['sh', '-c', 'echo x1 >&2; sleep 0.2; echo x2; sleep 0.2; echo x3 >&2'])
        self.assertEqual([q.expect_line('x', stream='any') for _ in range(3)], ['x1', 'x2', 'x3'])

    def test_expect_line_failures_show_output(self):
        cases = [  # (argv, timeout, reason in the message)
            ([PY, '-c', 'import time; print("hello", flush=True); time.sleep(30)'], 0.5,
             'timed out'),
            (['sh', '-c', 'echo hello; echo oops >&2'], 10, 'stream ended'),
        ]
        for argv, timeout, reason in cases:
            with self.subTest(reason=reason):
                p = self.start(argv)
                p.expect_line('hello')
                with self.assertRaises(AssertionError) as ctx:
                    p.expect_line('never printed', timeout=timeout, stream='any')
                text = str(ctx.exception)
                self.assertIn(reason, text)
                self.assertIn('hello', text)
                p.terminate(timeout=2)

    def test_life_cycle(self):
        p = self.start([PY, '-c', 'import time; print("up", flush=True); time.sleep(30)'])
        p.expect_line('up')
        self.assertTrue(p.running())
        with self.assertRaises(AssertionError):
            p.wait(timeout=0.2)
        self.assertEqual(p.terminate(timeout=5), -signal.SIGTERM)
        self.assertFalse(p.running())

        stubborn = self.start([PY, '-c', 'import signal, time\n'
                               'signal.signal(signal.SIGTERM, signal.SIG_IGN)\n'
                               'print("ready", flush=True); time.sleep(30)'])
        stubborn.expect_line('ready')
        self.assertEqual(stubborn.terminate(timeout=0.3), -signal.SIGKILL)

        p = self.start([PY, '-c', 'import time; print("up", flush=True); time.sleep(30)'])
        p.expect_line('up')
        p.send_signal(signal.SIGINT)
        self.assertNotEqual(p.wait(10), 0)

    def test_stdin_pipe(self):
        p = self.start(['cat'], stdin=True)
        p.write('first line\n')
        self.assertEqual(p.expect_line('first'), 'first line')
        p.write(b'second\n')
        p.close_stdin()
        self.assertEqual(p.wait(10), 0)
        self.assertEqual(p.lines(), ['first line', 'second'])

    def test_clean_env_drops_the_callers_variables(self):
        os.environ['TERVOL_HARNESS_PROBE'] = '1'
        os.environ['RD_HARNESS_PROBE'] = '1'
        self.addCleanup(os.environ.pop, 'TERVOL_HARNESS_PROBE', None)
        self.addCleanup(os.environ.pop, 'RD_HARNESS_PROBE', None)
        env = th.clean_env(EXTRA='yes', LANG=None)
        p = self.start(['env'], env=env)
        p.wait(10)
        seen = dict(line.split('=', 1) for line in p.lines())
        self.assertEqual(set(seen), {'PATH', 'HOME', 'EXTRA'})
        self.assertEqual(os.listdir(seen['HOME']), [])
        self.assertEqual(th.clean_env()['LANG'], 'C.UTF-8')
        # extra_env adds to an inherited environment and removes keys set to None.
        p = self.start(['env'], extra_env={'ADDED': 'x', 'TERVOL_HARNESS_PROBE': None})
        p.wait(10)
        self.assertIn('ADDED=x', p.lines())
        self.assertIn('RD_HARNESS_PROBE=1', p.lines())
        self.assertNotIn('TERVOL_HARNESS_PROBE=1', p.lines())

    def test_processes_end_when_a_test_fails(self):
        started = []

        class Inner(th.TestCase):
            def test_fails(self):
                started.append(th.start(['sleep', '30']))
                started.append(self.start(['sleep', '30']))
                self.fail('deliberate')

        result = unittest.TestResult()
        unittest.defaultTestLoader.loadTestsFromTestCase(Inner).run(result)
        self.assertEqual(len(result.failures), 1)
        self.assertEqual(len(started), 2)
        for p in started:
            self.assertFalse(p.running(), p)

    def test_wait_until_is_bounded(self):
        calls = []
        with self.assertRaises(AssertionError):
            th.wait_until(lambda: calls.append(1), timeout=0.3, interval=0.05)
        self.assertLessEqual(len(calls), 0.3 / 0.05 + 3)
        self.assertEqual(th.wait_until(lambda: 7, timeout=1), 7)

    def test_free_port(self):
        for kind, type_ in (('tcp', socket.SOCK_STREAM), ('udp', socket.SOCK_DGRAM)):
            with self.subTest(kind=kind):
                with socket.socket(socket.AF_INET, type_) as s:
                    s.bind(('127.0.0.1', th.free_port(kind)))


class NetNsTest(th.TestCase):

    def test_only_loopback_and_it_is_up(self):
        ns = self.netns()
        links = ns.run(['ip', '-o', 'link', 'show']).stdout.splitlines()
        self.assertEqual(len(links), 1, links)
        self.assertRegex(links[0], r'^1: lo: <LOOPBACK,UP,LOWER_UP>')
        self.assertNotEqual(os.readlink(f'/proc/{ns.pid}/ns/net'), os.readlink('/proc/self/ns/net'))

    def test_tcp_echo_inside(self):
        ns = self.netns()
        server = ns.start([PY, '-c', ECHO_SERVER])
        port = int(server.expect_line('listening').split()[1])
        self.assertNotEqual(os.readlink(f'/proc/{server.pid}/ns/net'),
                            os.readlink('/proc/self/ns/net'))
        client = ns.start([PY, '-c', ECHO_CLIENT, str(port)])
        self.assertEqual(client.expect_line('got'), 'got ping-42')
        self.assertEqual(server.expect_line('echoed'), 'echoed ping-42')
        self.assertEqual(client.wait(10), 0)
        self.assertEqual(server.wait(10), 0)

    def test_host_loopback_is_out_of_reach(self):
        ns = self.netns()
        with socket.socket() as listener:
            listener.bind(('127.0.0.1', 0))
            listener.listen(4)
            port = listener.getsockname()[1]
            proc = ns.start([PY, '-c', CONNECT, str(port)])
            self.assertRegex(proc.expect_line(re.compile('connected|refused|failed')), '^refused')
            with ns.socket() as s:
                s.settimeout(5)
                with self.assertRaises(ConnectionRefusedError):
                    s.connect(('127.0.0.1', port))
            listener.settimeout(0.2)
            with self.assertRaises(socket.timeout):
                listener.accept()

    def test_socket_inside_reaches_a_server_inside(self):
        ns = self.netns()
        server = ns.start([PY, '-c', ECHO_SERVER])
        port = int(server.expect_line('listening').split()[1])
        with ns.socket() as s:
            s.settimeout(10)
            s.connect(('127.0.0.1', port))
            s.sendall(b'hi')
            self.assertEqual(s.recv(10), b'hi')

    def test_close_ends_its_processes(self):
        ns = th.NetNs()
        p = ns.start(['sleep', '30'])
        ns.close()
        self.assertFalse(p.running())
        self.assertFalse(ns.holder.running())


class XvfbTest(th.TestCase):

    def test_two_monitors(self):
        for inside in (False, True):
            with self.subTest(inside_netns=inside):
                ns = self.netns() if inside else None
                x = self.xvfb(ns=ns, monitors=th.two_monitors())
                self.assertEqual(x.env(), {'DISPLAY': x.display})
                listing = x.xrun(['xrandr', '--listmonitors']).stdout
                self.assertIn('Monitors: 2', listing)
                self.assertEqual(x.monitors(), [
                    {'name': 'LEFT', 'primary': True, 'width': 1920, 'height': 1080,
                     'x': 0, 'y': 0},
                    {'name': 'RIGHT', 'primary': False, 'width': 1920, 'height': 1080,
                     'x': 1920, 'y': 0},
                ])
                # A program started outside the namespace reaches it through the socket file.
                p = self.start(['xdpyinfo'], env=th.clean_env(**x.env()))
                self.assertIn('3840x1080', p.expect_line('dimensions:'))
                x.close()
                self.assertFalse(x.proc.running())

    def test_servers_inside_and_outside_keep_their_own_displays(self):
        # Inside a namespace the abstract sockets are the namespace's own, so a server that
        # picked its own display would share a number with one outside and lose its socket file.
        inside = self.xvfb(ns=self.netns(), size='800x600')
        outside = [self.xvfb(size='640x480') for _ in range(2)]
        for x, size in [(inside, '800x600'), (outside[0], '640x480'), (outside[1], '640x480')]:
            p = self.start(['xdpyinfo'], env=th.clean_env(**x.env()))
            self.assertIn(size, p.expect_line('dimensions:'), x.display)

    def test_monitors_survive_clients_and_can_change(self):
        x = self.xvfb(size='1920x1080')
        self.assertEqual(len(x.monitors()), 1)
        x.add_monitor('*HALF', '960/254x1080/286+0+0', 'screen')
        x.add_monitor('OTHER', '960/254x1080/286+960+0')
        self.assertEqual([m['name'] for m in x.monitors()], ['HALF', 'OTHER'])
        x.remove_monitor('OTHER')
        self.assertEqual([m['name'] for m in x.monitors()], ['HALF'])

    def test_busy_display_is_refused(self):
        x = self.xvfb(size='640x480')
        with self.assertRaises(AssertionError) as ctx:
            self.xvfb(display=x.display, size='640x480')
        # Refused by the lock file, or (a server that picked its display itself holds it by its
        # sockets only) when it tries to listen.
        self.assertRegex(str(ctx.exception), 'already (active|running)')


class CoturnTest(th.TestCase):

    def test_relay_with_rest_credentials(self):
        ns = self.netns()
        turn = self.coturn(ns=ns)
        self.assertEqual(turn.url(), f'turn:127.0.0.1:{turn.port}')
        peer_port = 3480
        ns.start(['turnutils_peer', '-L', '127.0.0.1', '-p', str(peer_port)])
        th.wait_until(lambda: th.udp_listening(peer_port, ns), timeout=10, message='turnutils_peer to listen')
        user, password = turn.rest_credentials(ttl=600)
        expired_user, expired_password = turn.rest_credentials(ttl=-600)
        cases = [  # (name, user, password, relays)
            ('valid', user, password, True),
            ('wrong password', user, 'AAAAAAAAAAAAAAAAAAAAAAAAAAA=', False),
            ('expired', expired_user, expired_password, False),
        ]
        for name, u, w, relays in cases:
            with self.subTest(name):
                res = ns.run(['turnutils_uclient', '-u', u, '-w', w, '-e', '127.0.0.1',
                              '-r', str(peer_port), '-c', '-n', '5', '-p', str(turn.port),
                              '127.0.0.1'], timeout=60, check=False)
                if relays:
                    self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
                    self.assertIn('tot_recv_msgs=5', res.stdout)
                    self.assertIn('Total lost packets 0 ', res.stdout)
                else:
                    self.assertNotEqual(res.returncode, 0, res.stdout)

    def test_outside_a_namespace(self):
        turn = self.coturn()
        self.assertTrue(th.stun_probe(turn.port))
        peer_port = th.free_port('udp')
        self.start(['turnutils_peer', '-L', '127.0.0.1', '-p', str(peer_port)])
        th.wait_until(lambda: th.udp_listening(peer_port), timeout=10, message='turnutils_peer to listen')
        user, password = turn.rest_credentials()
        res = th.run(['turnutils_uclient', '-u', user, '-w', password, '-e', '127.0.0.1',
                      '-r', str(peer_port), '-c', '-n', '5', '-p', str(turn.port), '127.0.0.1'],
                     timeout=60, check=False)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        self.assertIn('tot_recv_msgs=5', res.stdout)

if __name__ == '__main__':
    unittest.main()
