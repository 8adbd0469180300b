"""The serve mode as a whole: its addresses, its start-up lines, its TURN settings and failures."""

import re
import socket
import time
import unittest

import tervol_harness as th
from serve_support import LISTEN_LINE, ServerCase, serve_argv

SECRET = 'tervol-test-secret-0123456789'


class ListenAddress(ServerCase):
    def run_serve(self, env, operand=None):
        self.ns = self.netns()
        self.proc = self.ns.start(serve_argv(operand), env=th.clean_env(**env))
        return self.proc

    def test_address_sources(self):
        cases = [
            # operand, RD_LISTEN, the address in the listen line
            ('127.0.0.1:8080', '127.0.0.1:9090', '127.0.0.1:8080'),
            (None, '127.0.0.1:9090', '127.0.0.1:9090'),
            (None, '   ', '0.0.0.0:8080'),
            (None, None, '0.0.0.0:8080'),
            ('localhost:8080', None, 'localhost:8080'),
            ('[::1]:8080', None, '[::1]:8080'),
        ]
        for operand, env_listen, shown in cases:
            with self.subTest(operand=operand, env=env_listen):
                env = {} if env_listen is None else {'RD_LISTEN': env_listen}
                proc = self.run_serve(env, operand)
                line = proc.expect_line(LISTEN_LINE, timeout=20)
                self.assertEqual(line, f'[servidor] señalización escuchando en ws://{shown} '
                                       f'(web de descargas en http://{shown}/)')
                # The panel starts beside the listener: its line may come before or after.
                th.wait_until(lambda: '[admin] panel web en http://127.0.0.1:8081' in proc.lines(), timeout=20)
                self.assertTrue(proc.running())
                proc.terminate()
                self.ns.close()

    def test_failures_end_the_mode(self):
        cases = [
            # RD_LISTEN with blanks around is used as it is, and so fails
            ({'RD_LISTEN': ' 127.0.0.1:8080 '}, None,
             'Error: el servidor de señalización no puede escuchar en  127.0.0.1:8080 : '
             'puerto de escucha inválido «8080 »'),
            ({}, '127.0.0.1', 'Error: el servidor de señalización no puede escuchar en 127.0.0.1: '
                              'dirección de escucha inválida «127.0.0.1»'),
            ({}, '127.0.0.1:99999', 'Error: el servidor de señalización no puede escuchar en 127.0.0.1:99999: '
                                    'puerto de escucha inválido «99999»'),
            ({}, '192.0.2.1:8080', 'Error: el servidor de señalización no puede escuchar en 192.0.2.1:8080: '
                                   'Cannot assign requested address'),
            # Inside the namespace no name resolves; the resolver's own text follows.
            ({}, 'servidor.invalid:8080', re.compile(r'^Error: el servidor de señalización no puede escuchar en '
                                                     r'servidor\.invalid:8080: \S')),
        ]
        for env, operand, error in cases:
            with self.subTest(env=env, operand=operand):
                proc = self.run_serve(env, operand)
                self.assertEqual(proc.wait(timeout=20), 1)
                if isinstance(error, str):
                    self.assertEqual(proc.lines('stderr')[-1], error)
                else:
                    self.assertRegex(proc.lines('stderr')[-1], error)
                # The admin panel starts beside the listener and may announce itself first.
                self.assertFalse([l for l in proc.lines('stdout') if not l.startswith('[admin]')], proc.describe())
                self.ns.close()

    def test_port_in_use(self):
        self.ns = self.netns()
        taken = self.ns.socket()
        taken.bind(('127.0.0.1', 8080))
        taken.listen(1)
        self.addCleanup(taken.close)
        proc = self.ns.start(serve_argv('127.0.0.1:8080'), env=th.clean_env())
        self.assertEqual(proc.wait(timeout=20), 1)
        self.assertEqual(proc.lines('stderr')[-1],
                         'Error: el servidor de señalización no puede escuchar en 127.0.0.1:8080: '
                         'Address already in use')
        self.assertFalse([l for l in proc.lines('stdout') if not l.startswith('[admin]')], proc.describe())


class TurnSettings(ServerCase):
    def test_configuration_errors_end_serve_before_anything(self):
        listen = {'RD_TURN_SECRET': SECRET, 'RD_TURN_LISTEN': '127.0.0.1:3478'}
        cases = [
            ({'RD_TURN_URLS': 'turn:127.0.0.1:3478'}, 'RD_TURN_LISTEN/RD_TURN_URLS necesitan RD_TURN_SECRET'),
            ({'RD_TURN_LISTEN': '0.0.0.0:3478', 'RD_TURN_SECRET': '   '},
             'RD_TURN_LISTEN/RD_TURN_URLS necesitan RD_TURN_SECRET'),
            ({'RD_TURN_SECRET': '0123456789abcde', 'RD_TURN_URLS': 'turn:x'},
             'RD_TURN_SECRET es demasiado corto (mínimo 16 caracteres; usa p. ej. `openssl rand -hex 24`)'),
            ({'RD_TURN_SECRET': SECRET},
             'define RD_TURN_URLS (coturn externo) o RD_TURN_LISTEN (TURN integrado)'),
            ({'RD_TURN_SECRET': SECRET, 'RD_TURN_URLS': 'turn:a, udp:b'},
             'URL TURN inválida «udp:b» (debe empezar por turn: o turns:)'),
            (dict(listen), 'RD_TURN_LISTEN necesita RD_TURN_PUBLIC_IP (la IP pública del servidor o un nombre DNS '
                           'que apunte a ella)'),
            (dict(listen, RD_TURN_PUBLIC_IP='bad_name.example'),
             'RD_TURN_PUBLIC_IP «bad_name.example» no es ni una IP ni un nombre de host válido'),
            (dict(listen, RD_TURN_PUBLIC_IP='127.0.0.1', RD_TURN_PORTS='1000'), 'RD_TURN_PORTS debe ser MIN-MAX'),
            (dict(listen, RD_TURN_PUBLIC_IP='127.0.0.1', RD_TURN_PORTS='2000-1000'), 'RD_TURN_PORTS inválido'),
            (dict(listen, RD_TURN_PUBLIC_IP='127.0.0.1', RD_TURN_PORTS='1000-70000'),
             'RD_TURN_PORTS inválido: número demasiado grande para un puerto'),
        ]
        for env, error in cases:
            with self.subTest(env=env):
                ns = self.netns()
                proc = ns.start(serve_argv('127.0.0.1:8080'), env=th.clean_env(**env))
                self.assertEqual(proc.wait(timeout=20), 1)
                self.assertEqual(proc.lines('stderr'), ['Error: ' + error])
                self.assertEqual(proc.lines('stdout'), [])
                ns.close()

    def test_unresolvable_public_name_fails_after_retries(self):
        # Inside the namespace no name resolves; six attempts with five 3 s pauses.
        ns = self.netns()
        env = {'RD_TURN_SECRET': SECRET, 'RD_TURN_LISTEN': '127.0.0.1:3478',
               'RD_TURN_PUBLIC_IP': 'turn.invalid'}
        started = time.monotonic()
        proc = ns.start(serve_argv('127.0.0.1:8080'), env=th.clean_env(**env))
        self.assertEqual(proc.wait(timeout=60), 1)
        self.assertGreaterEqual(time.monotonic() - started, 14)
        line = proc.lines('stderr')[-1]
        self.assertTrue(line.startswith('Error: RD_TURN_PUBLIC_IP: «turn.invalid» no se resuelve al arrancar '
                                        '(no se pudo resolver «turn.invalid»: '), line)
        self.assertEqual(proc.lines('stdout'), [])

    def test_integrated_relay_hands_out_its_own_url(self):
        self.start_server(env={'RD_TURN_SECRET': SECRET, 'RD_TURN_LISTEN': '127.0.0.1:3478',
                               'RD_TURN_PUBLIC_IP': '127.0.0.1'})
        self.proc.expect_line('[turn] TURN integrado en UDP 127.0.0.1:3478 (IP pública 127.0.0.1, puertos de relé '
                              '49152-49999); credenciales válidas 12 h', timeout=10)
        host = self.ws()
        host.send_json({'t': 'register'})
        host_id = host.recv_json()['id']
        controller = self.ws()
        controller.send_json({'t': 'connect', 'id': host_id})
        ice = controller.recv_json()['ice']
        self.assertEqual(ice[0]['urls'], ['turn:127.0.0.1:3478?transport=udp'])
        self.assertTrue(th.stun_probe(3478, ns=self.ns))
        self.assertTrue(self.proc.running())

    def test_coturn_accepts_the_credentials(self):
        self.ns = self.netns()
        turn = self.coturn(ns=self.ns, secret=SECRET)
        env = th.clean_env(RD_TURN_SECRET=SECRET, RD_TURN_URLS=f' {turn.url()} , turns:127.0.0.1:5349 ',
                           RD_TURN_TTL='600')
        self.proc = self.ns.start(serve_argv('127.0.0.1:8080'), env=env)
        self.proc.expect_line(LISTEN_LINE, timeout=20)

        host = self.ws()
        host.send_json({'t': 'register'})
        host_id = host.recv_json()['id']
        controller = self.ws()
        before = int(time.time())
        controller.send_json({'t': 'connect', 'id': host_id})
        connected = controller.recv_raw_text()
        self.assertRegex(connected, r'^\{"ice":\[\{"credential":"[A-Za-z0-9+/]{27}=","urls":\['
                                    r'"turn:127\.0\.0\.1:\d+","turns:127\.0\.0\.1:5349"\],"username":"\d+:[0-9a-f]{16}"\}\],'
                                    r'"t":"connected"\}$')
        server = __import__('json').loads(connected)['ice'][0]
        self.assertTrue(before + 600 <= int(server['username'].split(':')[0]) <= int(time.time()) + 600)
        # The host gets fresh credentials with every relayed controller signal.
        controller.send_json({'t': 'signal', 'data': 'offer'})
        self.assertEqual(host.recv_json()['ice'][0]['urls'][0], turn.url())

        peer_port = 3480  # the test's own namespace: nothing else listens there
        peer = self.ns.start(['turnutils_peer', '-L', '127.0.0.1', '-p', str(peer_port)], env=th.clean_env())
        self.addCleanup(peer.terminate, 3)
        th.wait_until(lambda: th.udp_listening(peer_port, self.ns), timeout=10, message='turnutils_peer to listen')

        def relay(user, password):
            return self.ns.run(['turnutils_uclient', '-u', user, '-w', password, '-e', '127.0.0.1',
                                '-r', str(peer_port), '-c', '-n', '5', '-m', '1', '-p', str(turn.port),
                                '127.0.0.1'], timeout=60, check=False, env=th.clean_env())

        good = relay(server['username'], server['credential'])
        self.assertEqual(good.returncode, 0, good.stdout + good.stderr)
        self.assertIn('tot_send_msgs=5, tot_recv_msgs=5', good.stdout + good.stderr)
        bad = relay(server['username'], 'A' * 27 + '=')
        self.assertNotEqual(bad.returncode, 0)


if __name__ == '__main__':
    unittest.main()
