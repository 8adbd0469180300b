"""The integrated TURN relay of `serve`: coturn's client tools and a second, independent client
against it inside the test's own network namespaces, its start-up lines and failures, and whole
sessions of `host` and `connect` relayed through it."""

import os
import socket
import types
import unittest

import tervol_harness as th
from flow_support import FlowCase, server_url
from serve_support import LISTEN_LINE, ServerCase, serve_argv
from test_video_session import LEFT, Painter
from turn_support import (CHANNEL_BIND, CHANNEL_NUMBER, CREATE_PERMISSION, MESSAGE_INTEGRITY, NONCE, REALM_ATTR,
                          REQUESTED_ADDRESS_FAMILY, SECRET, XOR_MAPPED_ADDRESS, XOR_PEER_ADDRESS,
                          XOR_RELAYED_ADDRESS, TurnClient, relay_env, rest_credentials, udp_listening, xor_address)

DESCRIPTION = ('[turn] TURN integrado en UDP {listen} (IP pública {public}, puertos de relé 40000-40199); '
               'credenciales válidas 12 h')
PEER_PORT = 3480


def peer_request(client: TurnClient, method: int, peer: str, extra: list = ()):
    """A signed request naming one peer (its address is xored with the request's transaction)."""
    txn = os.urandom(12)
    return client.request(method, list(extra) + [(XOR_PEER_ADDRESS, xor_address(peer, 9, txn))], txn=txn)


def turn_lines(proc: th.Proc) -> list:
    return [line for line in proc.lines() + proc.lines('stderr') if line.startswith('[turn]')]


class RelayCase(ServerCase):
    def start_relay(self, listen='127.0.0.1:3478', public='127.0.0.1', **extra) -> th.Proc:
        proc = self.start_server(env={'RD_ADMIN': '127.0.0.1:8081', **relay_env(listen, public, **extra)})
        expected = DESCRIPTION.format(listen=listen, public=public)
        th.wait_until(lambda: expected in proc.lines() or not proc.running(), timeout=20,
                      message=lambda: 'the relay\'s description\n' + proc.describe())
        self.assertTrue(proc.running(), proc.describe())
        return proc

    def ice_server(self) -> dict:
        """The ICE entry a controller gets from the signalling server."""
        host = self.ws()
        host.send_json({'t': 'register'})
        host_id = host.recv_json()['id']
        controller = self.ws()
        controller.send_json({'t': 'connect', 'id': host_id})
        return controller.recv_json()['ice'][0]

    def client(self, address=('127.0.0.1', 3478), family=socket.AF_INET) -> TurnClient:
        c = TurnClient(self.ns, address, family)
        self.addCleanup(c.close)
        return c


class CoturnClients(RelayCase):
    def test_uclient_echoes_through_channels_and_send_indications(self):
        self.start_relay()
        ice = self.ice_server()
        self.assertEqual(ice['urls'], ['turn:127.0.0.1:3478?transport=udp'])
        self.ns.start(['turnutils_peer', '-L', '127.0.0.1', '-p', str(PEER_PORT)], env=th.clean_env())
        th.wait_until(lambda: udp_listening(self.ns, PEER_PORT), timeout=10, message='turnutils_peer to listen')
        for name, flags in (('channels', []), ('send indications', ['-s'])):
            with self.subTest(name):
                res = self.ns.run(['turnutils_uclient', *flags, '-u', ice['username'], '-w', ice['credential'],
                                   '-e', '127.0.0.1', '-r', str(PEER_PORT), '-c', '-m', '3', '-n', '40',
                                   '-p', '3478', '127.0.0.1'], timeout=90, check=False, env=th.clean_env())
                out = res.stdout + res.stderr
                self.assertEqual(res.returncode, 0, out)
                self.assertIn('tot_send_msgs=120, tot_recv_msgs=120', out)
                self.assertIn('Total lost packets 0 ', out)

    def test_stunclient_gets_a_binding_answer(self):
        self.start_relay()
        res = self.ns.run(['turnutils_stunclient', '-p', '3478', '127.0.0.1'], timeout=30, check=False,
                          env=th.clean_env())
        self.assertRegex(res.stdout + res.stderr, r'UDP reflexive addr: 127\.0\.0\.1:\d+')
        self.assertTrue(th.stun_probe(3478, ns=self.ns))


class Credentials(RelayCase):
    def test_expired_user_wrong_credential_and_stale_nonce(self):
        self.start_relay()
        c = self.client()
        user, password = rest_credentials(600)
        challenge = c.login(user, password)
        self.assertEqual(challenge.code, 401)
        self.assertEqual(challenge.get(REALM_ATTR), b'tervol-link')
        self.assertIsNone(challenge.get(MESSAGE_INTEGRITY))  # none without a key

        cases = [  # (name, user, password, code)
            ('wrong credential', user, 'A' * 27 + '=', 401),
            ('expired user name', *rest_credentials(-60), 401),
            ('valid', user, password, 0),
        ]
        for name, u, p, code in cases:
            with self.subTest(name):
                c.user, c.password = u, p
                answer = c.allocate()
                self.assertEqual(answer.code, code)
        ok = c.allocate()   # the 5-tuple has its allocation now: another Allocate is a mismatch
        self.assertEqual(ok.code, 437)
        self.assertTrue(ok.integrity_ok(c.key()))

        # A nonce from an earlier run of the server is stale; the retry with the fresh one works.
        stale = self.client()
        stale.login(user, password)
        self.proc.terminate()
        self.proc = self.ns.start(serve_argv('127.0.0.1:8080'),
                                  env=th.clean_env(RD_ADMIN='127.0.0.1:8081', **relay_env()))
        self.proc.expect_line(LISTEN_LINE, timeout=20)
        th.wait_until(lambda: turn_lines(self.proc), timeout=20, message='the relay')
        answer = stale.allocate()
        self.assertEqual(answer.code, 438)
        self.assertNotEqual(answer.get(NONCE).decode(), stale.nonce)
        stale.nonce = answer.get(NONCE).decode()
        retry = stale.allocate()
        self.assertEqual(retry.code, 0)
        self.assertTrue(retry.integrity_ok(stale.key()))
        self.assertEqual(retry.address(XOR_MAPPED_ADDRESS), stale.sock.getsockname()[:2])


class RelayedAddress(RelayCase):
    def test_public_address_family_and_peer_policy(self):
        rows = [
            # public IP, listen, client family, peers with the expected answer, the wrong family
            ('192.0.2.10', '127.0.0.1:3478', socket.AF_INET,
             [('192.0.2.50', 0), ('127.0.0.1', 403), ('169.254.1.1', 403), ('224.0.0.1', 403),
              ('10.1.2.3', 403), ('172.16.0.9', 403), ('192.168.1.1', 403), ('100.64.0.1', 403),
              ('0.0.0.0', 403), ('255.255.255.255', 403), ('192.0.2.10', 0), ('::1', 443)], b'\x02\0\0\0'),
            ('127.0.0.1', '127.0.0.1:3478', socket.AF_INET,
             [('127.0.0.1', 0), ('192.0.2.50', 0), ('10.1.2.3', 403)], b'\x02\0\0\0'),
            # An IPv6 wildcard listener takes IPv4 clients too, and answers them from their address.
            ('127.0.0.1', '[::]:3478', socket.AF_INET, [('127.0.0.1', 0)], b'\x02\0\0\0'),
            ('::1', '[::1]:3478', socket.AF_INET6,
             [('::1', 0), ('2001:db8::5', 0), ('fd00::5', 403), ('64:ff9b::a01:203', 403), ('127.0.0.1', 443),
              ('::ffff:127.0.0.1', 443)], b'\x01\0\0\0'),
        ]
        for public, listen, family, peers, wrong_family in rows:
            with self.subTest(public=public):
                self.start_relay(listen=listen, public=public)
                address = ('::1' if family == socket.AF_INET6 else '127.0.0.1', 3478)
                c = self.client(address, family)
                c.login(*rest_credentials(600))
                answer = c.allocate()
                self.assertEqual(answer.code, 0)
                ip, port = answer.address(XOR_RELAYED_ADDRESS)
                self.assertEqual(ip, public)
                self.assertTrue(40000 <= port <= 40199, port)
                for peer, code in peers:
                    self.assertEqual(peer_request(c, CREATE_PERMISSION, peer).code, code, peer)
                bind = peer_request(c, CHANNEL_BIND, peers[0][0], [(CHANNEL_NUMBER, b'\x40\x00\0\0')])
                self.assertEqual(bind.code, 0)
                other = self.client(address, family)
                other.login(*rest_credentials(600))
                self.assertEqual(other.allocate([(REQUESTED_ADDRESS_FAMILY, wrong_family)]).code, 440)
                self.proc.terminate()
                self.ns.close()


    def test_private_peers_only_when_allowed_and_never_the_listener(self):
        for allow in ('', '1', 'si', 'true', 'no'):
            with self.subTest(RD_TURN_ALLOW_PRIVATE=allow):
                self.start_relay(**({'RD_TURN_ALLOW_PRIVATE': allow} if allow else {}))
                c = self.client()
                c.login(*rest_credentials(600))
                self.assertEqual(c.allocate().code, 0)
                allowed = allow in ('1', 'si', 'true')
                self.assertEqual(peer_request(c, CREATE_PERMISSION, '10.1.2.3').code, 0 if allowed else 403)
                self.assertEqual(peer_request(c, CREATE_PERMISSION, '0.0.0.0').code, 403)
                # The listener itself, at the address it listens on, is never a peer.
                txn = os.urandom(12)
                listener = c.request(CHANNEL_BIND, [(CHANNEL_NUMBER, b'\x40\x00\0\0'),
                                                    (XOR_PEER_ADDRESS, xor_address('127.0.0.1', 3478, txn))],
                                     txn=txn)
                self.assertEqual(listener.code, 403)
                self.proc.terminate()
                self.ns.close()


class ServeLines(RelayCase):
    def test_external_turn_only_opens_no_udp_socket(self):
        proc = self.start_server(env={'RD_TURN_SECRET': SECRET, 'RD_TURN_URLS': 'turn:192.0.2.1:3478'})
        self.assertEqual(self.ice_server()['urls'], ['turn:192.0.2.1:3478'])   # serve is up and answering
        self.assertEqual(self.ns.run(['ss', '-Hunl']).stdout.strip(), '')
        self.assertEqual(turn_lines(proc), [])

    def test_taken_port_ends_serve(self):
        for reuse in (False, True):
            with self.subTest(shared_by_its_owner=reuse):
                ns = self.netns()
                taken = ns.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(taken.close)
                if reuse:   # a program that shares its port still keeps it from the relay
                    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
                taken.bind(('127.0.0.1', 3478))
                proc = ns.start(serve_argv('127.0.0.1:8080'), env=th.clean_env(**relay_env()))
                self.assertEqual(proc.wait(timeout=20), 1, proc.describe())
                self.assertEqual(proc.lines('stderr')[-1],
                                 'Error: no se pudo abrir el puerto UDP 127.0.0.1:3478 para TURN: '
                                 'Address already in use')
                self.assertEqual(turn_lines(proc), [])
                ns.close()

    def test_literal_public_address_prints_one_line(self):
        proc = self.start_relay(listen='0.0.0.0:3478', public='192.0.2.10')
        self.assertEqual(self.ice_server()['urls'], ['turn:192.0.2.10:3478?transport=udp'])
        self.assertEqual(turn_lines(proc), [DESCRIPTION.format(listen='0.0.0.0:3478', public='192.0.2.10')])

    def test_public_name_is_looked_up_again_no_more_often_than_every_ten_seconds(self):
        proc = self.start_server(env={'RD_ADMIN': '127.0.0.1:8081',
                                      **relay_env(public='LocalHost.', RD_TURN_RESOLVE_SECS='5')})
        th.wait_until(lambda: len(turn_lines(proc)) >= 2 or not proc.running(), timeout=20,
                      message=lambda: 'two [turn] lines\n' + proc.describe())
        first, second = turn_lines(proc)[:2]
        self.assertRegex(first, r'^\[turn\] TURN integrado en UDP 127\.0\.0\.1:3478 \(IP pública localhost → '
                                r'127\.0\.0\.1 \(resuelto a las \d\d:\d\d:\d\d UTC\), puertos de relé 40000-40199\); '
                                r'credenciales válidas 12 h$')
        self.assertEqual(second, '[turn] localhost se vuelve a resolver cada 10 s')
        self.assertEqual(self.ice_server()['urls'], ['turn:localhost:3478?transport=udp'])


class RelayedSessions(FlowCase):
    def picture_arrives(self, painter: Painter, connect: th.Proc, ns=None) -> None:
        results = []

        def matches() -> bool:
            answer = self.viewer_fetch(connect, 'GET', '/snapshot.jpg', ns=ns)
            if answer.status != 200:
                return False
            path = self.tmp / 'snapshot.jpg'
            path.write_bytes(answer.body)
            results.append(painter.psnr(path, LEFT))
            return results[-1][0] >= 30

        th.wait_until(matches, timeout=30, interval=0.3,
                      message=lambda: f'the host\'s screen in the viewer, got {results[-3:]}')

    def forced_relay_session(self) -> None:
        """`host` and `connect`, both forced to relay, through the relay of the running `serve`:
        the picture arrives and the session ends cleanly."""
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        painter = Painter(self, display)
        painter.command('pattern 7', 'painted')
        host = self.start_host(server_url(), display=display, TERVOL_FORCE_RELAY='1', TERVOL_QUALITY='90')
        host_id, password = self.host_credentials(host)
        connect = self.start_connect(host_id, password, TERVOL_FORCE_RELAY='1')
        connect.expect_line('[estado] ruta: relay (TURN)', timeout=60)
        host.expect_line('[host] ruta de la conexión: relay (TURN)', timeout=30)
        self.picture_arrives(painter, connect)
        self.interrupt(connect)
        host.expect_line('[host] cliente desconectado', timeout=20)
        self.interrupt(host)

    def test_host_and_connect_forced_through_the_integrated_relay(self):
        self.start_serve(**relay_env())
        self.forced_relay_session()

    def test_a_flood_from_many_addresses_leaves_room_for_a_relayed_session(self):
        # 800 relay ports: an address may hold 100 of them, and the last 200 only go to addresses
        # that hold fewer than 4. Ten addresses each allocate until they are refused, with a user
        # name of their own for every allocation, as strangers who register and connect can get.
        serve = self.start_serve(**relay_env(ports='40000-40799'))
        th.wait_until(lambda: any(line.startswith('[turn]') for line in serve.lines()) or not serve.running(),
                      timeout=20, message=lambda: 'the relay\n' + serve.describe())
        held = {}
        for a in range(1, 11):
            address = f'127.1.0.{a}'
            held[address] = 0
            for n in range(150):
                c = TurnClient(self.ns, ('127.0.0.1', 3478), local=(address, 0))
                self.addCleanup(c.close)
                c.login(*rest_credentials(600, name=f'flood-{a}-{n}'))
                answer = c.allocate()
                if answer.code != 0:
                    self.assertEqual(answer.code, 486, address)
                    break
                held[address] += 1
        self.assertEqual(list(held.values()), [100] * 6 + [4] * 4)
        self.forced_relay_session()

    def test_two_namespaces_without_a_route_meet_through_the_relay(self):
        # The server's namespace reaches both others over veth pairs; they have no route to each
        # other (and the server does not forward). The relay's public address sits on the
        # server's loopback device, routed from both sides.
        server_ns, host_ns, control_ns = self.ns, self.netns(), self.netns()
        public = '10.99.0.1'
        for ns, name, subnet in ((host_ns, 'tvh', '10.98.1'), (control_ns, 'tvc', '10.98.2')):
            server_ns.run(['ip', 'link', 'add', name + '0', 'type', 'veth', 'peer', 'name', name + '1',
                           'netns', str(ns.pid)])
            server_ns.run(['ip', 'addr', 'add', subnet + '.1/24', 'dev', name + '0'])
            server_ns.run(['ip', 'link', 'set', name + '0', 'up'])
            ns.run(['ip', 'addr', 'add', subnet + '.2/24', 'dev', name + '1'])
            ns.run(['ip', 'link', 'set', name + '1', 'up'])
            ns.run(['ip', 'route', 'add', public + '/32', 'via', subnet + '.1'])
        server_ns.run(['ip', 'addr', 'add', public + '/32', 'dev', 'lo'])
        server_ns.run(['sysctl', '-q', '-w', 'net.ipv4.ip_forward=0'])
        # ICE gathers only on interfaces the kernel reports running, which a veth end becomes a
        # moment after both ends are up (a host that gathered before then found no address).
        for ns, dev in ((server_ns, 'tvh0'), (host_ns, 'tvh1'), (server_ns, 'tvc0'), (control_ns, 'tvc1')):
            th.wait_until(lambda: ' state UP ' in ns.run(['ip', '-o', 'link', 'show', 'dev', dev]).stdout,
                          timeout=10, message=lambda: f'{dev} running')
        self.assertNotEqual(host_ns.run(['ip', 'route', 'get', '10.98.2.2'], check=False).returncode, 0)
        self.assertNotEqual(control_ns.run(['ip', 'route', 'get', '10.98.1.2'], check=False).returncode, 0)

        serve = server_ns.start([th.exe(), 'serve', '0.0.0.0:8080'],
                                env=th.clean_env(RD_ADMIN='127.0.0.1:8081',
                                                 **relay_env(listen='0.0.0.0:3478', public=public)))
        serve.expect_line(LISTEN_LINE, timeout=20)
        url = f'ws://{public}:8080'
        display = self.xvfb(ns=host_ns, monitors=th.two_monitors())
        painter = Painter(types.SimpleNamespace(ns=host_ns), display)
        painter.command('pattern 7', 'painted')
        host = host_ns.start([th.exe(), 'host'], env=th.clean_env(RD_SERVER=url, TERVOL_QUALITY='90',
                                                                   **display.env()))
        host_id, password = self.host_credentials(host)
        connect = control_ns.start([th.exe(), 'connect', host_id, password],
                                   env=th.clean_env(RD_SERVER=url, TERVOL_VIEW='127.0.0.1:8190'))
        connect.expect_line('[estado] ruta: relay (TURN)', timeout=90)
        host.expect_line('[host] ruta de la conexión: relay (TURN)', timeout=30)
        self.picture_arrives(painter, connect, ns=control_ns)
        self.interrupt(connect)
        host.expect_line('[host] cliente desconectado', timeout=20)
        self.interrupt(host)
        self.assertTrue(serve.running(), serve.describe())


if __name__ == '__main__':
    unittest.main()
