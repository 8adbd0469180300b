"""`host` and `connect` end to end: the real executable as server, host and controller in a
network namespace of the test's own that has only loopback (two joined by a link where the link
must drop)."""

import json
import os
import re
import signal
import stat
import subprocess
import time
import unittest

import tervol_harness as th
from flow_support import (DIRECT_FAILED, VIDEO_STARTED, FlowCase, ScriptedServer, server_url, proof, SERVE_PORT)
from ws_client import OP_CLOSE, WsClient

# The two ends of the link between the host's namespace and the controller's.
LINK_HOST = '10.77.0.1'
LINK_CTRL = '10.77.0.2'

CONNECT_PROGRESS = [
    '[estado] Conectando con el servidor...',
    '[estado] Verificando contraseña...',
    '[estado] Estableciendo conexión directa...',
    '[estado] conectado',
]


def pointer(display) -> tuple:
    out = display.xrun(['xdotool', 'getmouselocation']).stdout
    m = re.match(r'x:(-?\d+) y:(-?\d+)', out)
    return (int(m.group(1)), int(m.group(2))) if m else None


class Sessions(FlowCase):
    def connect_until_connected(self, host_id, password, route='directa (P2P)', **env):
        c = self.start_connect(host_id, password, **env)
        c.expect_line('[estado] ruta: ' + route, timeout=60)
        state_lines = [l for l in c.lines()
                       if l.startswith('[estado]') and 'el equipo remoto tiene' not in l]
        self.assertEqual(state_lines, CONNECT_PROGRESS + ['[estado] ruta: ' + route], c.describe())
        return c

    def wait_channels_open(self, host):
        """Until the host's "video" channel is open (the host then starts its video sender, or
        says that it cannot capture). A controller that ends is seen by the host through its
        channels closing, which needs them open."""
        host.expect_line(VIDEO_STARTED, timeout=30, stream='any')

    def test_loopback_beside_an_interface_without_carrier(self):
        # An interface that is up with an address but no carrier (a cable out, a peer down) has
        # nothing to gather on: host and controller on one machine still meet over loopback.
        self.ns.run(['ip', 'link', 'add', 'tl-out', 'type', 'veth', 'peer', 'name', 'tl-peer'])
        self.ns.run(['ip', 'address', 'add', f'{LINK_HOST}/24', 'dev', 'tl-out'])
        self.ns.run(['ip', 'link', 'set', 'tl-out', 'up'])
        self.start_serve()
        host = self.start_host(server_url())
        host_id, password = self.host_credentials(host)
        c = self.connect_until_connected(host_id, password)
        self.interrupt(c)

    def test_session_then_ctrl_c_then_next_controller(self):
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        self.start_serve()
        host = self.start_host(server_url(), display=display)
        host_id, password = self.host_credentials(host)

        first = self.connect_until_connected(host_id, password)
        host.expect_line('[host] Contraseña correcta, negociando la conexión...', timeout=10)
        second_password = self.next_password(host)
        self.assertNotEqual(second_password, password)
        host.expect_line('[host] cliente conectado', timeout=30)
        host.expect_line('[host] ruta de la conexión: directa (P2P)', timeout=30)
        self.assertEqual(first.lines('stderr'), [])
        self.wait_channels_open(host)

        # The browser's input goes through the local viewer to the host's pointer, on the screen
        # that the host shows (its primary one) once the screen list has gone out.
        first.expect_line('[estado] el equipo remoto tiene 2 pantallas; se ve la 1', timeout=30)
        self.assertEqual(self.viewer_request(first, 'GET', '/'), 200)
        self.assertEqual(self.viewer_request(first, 'POST', '/input', b'[{"t":"m","x":0.5,"y":0.5}]',
                                             {'Content-Type': 'application/json'}), 204)
        th.wait_until(lambda: pointer(display) == (960, 540), timeout=20,
                      message=lambda: f'the pointer at (960, 540), not {pointer(display)}')

        self.interrupt(first)
        host.expect_line('[host] cliente desconectado', timeout=20)

        # Still registered: the next controller comes in with the password that replaced the first.
        second = self.connect_until_connected(host_id, second_password)
        host.expect_line('[host] cliente conectado', timeout=30)
        self.wait_channels_open(host)
        self.interrupt(second)
        host.expect_line('[host] cliente desconectado', timeout=20)
        self.interrupt(host)

    def test_screens_video_and_switches(self):
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        self.start_serve()
        host = self.start_host(server_url(), display=display, TERVOL_READONLY='si')
        host_id, password = self.host_credentials(
            host, notice='[control] modo solo lectura (TERVOL_READONLY): se ignora el control remoto\n')

        # The choice from TERVOL_SCREEN waits for the "screens" channel, then the host shows it.
        c = self.start_connect(host_id, password, TERVOL_SCREEN=' +2 ')
        next_password = self.next_password(host)
        c.expect_line('[estado] el equipo remoto tiene 2 pantallas; se ve la 2', timeout=60)
        host.expect_line('[pantallas] el visor eligió la pantalla 2', timeout=20)
        c.expect_line(re.compile(r'^\[video\] \d+\.\d fps · \d+ KB/s$'), timeout=20)
        self.assertIn('[video] compartiendo pantalla (15 fps máx., ancho máx. 1920px)', host.lines())
        # Read-only: the browser's input reaches the host, which does not act on it.
        before = pointer(display)
        self.assertEqual(self.viewer_request(c, 'POST', '/input', b'[{"t":"m","x":0.9,"y":0.9}]',
                                             {'Content-Type': 'application/json'}), 204)
        th.absence_window(1)  # an ignored input leaves no trace: the pointer must stay put
        self.assertEqual(pointer(display), before)
        self.interrupt(c)
        host.expect_line('[host] cliente desconectado', timeout=20)
        host.expect_line('[video] transmisión detenida', timeout=20)

        # A screen number that is no screen number: a warning, and the host's own choice.
        bad = self.start_connect(host_id, next_password, TERVOL_SCREEN='0')
        bad.expect_line('[estado] el equipo remoto tiene 2 pantallas; se ve la 1', timeout=60)
        self.assertIn('[!] TERVOL_SCREEN debe ser un número de pantalla (1, 2…) o «todas»',
                      bad.lines('stderr'))
        self.interrupt(bad)
        self.interrupt(host)

    def test_wrong_passwords_regenerate_and_busy_host_refuses(self):
        self.start_serve()
        host = self.start_host(server_url())
        host_id, password = self.host_credentials(host)

        for n in (1, 2, 3):
            c = self.start_connect(host_id, 'ZZZZZZ')
            self.assert_error_exit(c, 'el equipo remoto rechazó la conexión: contraseña incorrecta')
            host.expect_line(f'[host] Intento de conexión con contraseña incorrecta ({n}/3)', timeout=10)
        host.expect_line('[host] Demasiados intentos fallidos: contraseña regenerada', timeout=10)
        regenerated = self.next_password(host)
        self.assertNotEqual(regenerated, password)

        # The old password is now wrong too, and counting starts again.
        c = self.start_connect(host_id, password)
        self.assert_error_exit(c, 'el equipo remoto rechazó la conexión: contraseña incorrecta')
        host.expect_line('[host] Intento de conexión con contraseña incorrecta (1/3)', timeout=10)

        live = self.connect_until_connected(host_id, regenerated)
        current = self.next_password(host)
        busy = self.start_connect(host_id, current)
        self.assert_error_exit(busy, 'el equipo remoto rechazó la conexión: el equipo ya está en una sesión')
        self.assertTrue(live.running())
        self.interrupt(live)
        self.interrupt(host)

    def test_guessing_is_bounded_per_controller_connection(self):
        self.start_serve()
        host = self.start_host(server_url())
        host_id, password = self.host_credentials(host)

        def guesser():
            ws = WsClient.connect('127.0.0.1', SERVE_PORT, path='/', sock=self.ns.socket())
            self.addCleanup(ws.shutdown)
            ws.send_json({'t': 'connect', 'id': host_id})
            self.assertEqual(ws.recv_json()['t'], 'connected')
            return ws

        wrong = {'t': 'signal', 'data': {'offer': 'v=0', 'proof': '0' * 64}}
        refusal = {'data': {'error': 'contraseña incorrecta'}, 't': 'signal'}
        ws = guesser()
        for n in (1, 2, 3):
            ws.send_json(wrong)
            self.assertEqual(ws.recv_json(), refusal)
            host.expect_line(f'[host] Intento de conexión con contraseña incorrecta ({n}/3)', timeout=10)
        host.expect_line('[host] Demasiados intentos fallidos: contraseña regenerada', timeout=10)
        # Three failed proofs: the host answers this connection no more and does not count it.
        for _ in range(7):
            ws.send_json(wrong)
        ws.expect_silence(1.0)
        # Another connection's guess is handled after those: it counts from 1 again.
        other = guesser()
        other.send_json(wrong)
        self.assertEqual(other.recv_json(), refusal)
        host.expect_line('[host] Intento de conexión con contraseña incorrecta (1/3)', timeout=10)
        attempts = [l for l in host.lines() if l.startswith('[host] Intento de conexión')]
        self.assertEqual(len(attempts), 4, host.describe())
        # The hub takes ten signals per controller connection; the eleventh ends it.
        ws.send_json(wrong)
        self.assertEqual(ws.recv_raw_text(), '{"msg":"demasiados intentos","t":"error"}')
        self.assertIn(ws.recv()[0], ('close', 'eof'))
        self.interrupt(host)

    def test_failed_negotiation_keeps_sharing(self):
        self.start_serve()
        host = self.start_host(server_url())
        host_id, password = self.host_credentials(host)

        # A controller with the right proof over an offer that is no session description; an
        # empty one is refused before the stack sees it (which would print its own complaint).
        for n, offer in enumerate(['esto no es SDP', '']):
            ws = WsClient.connect('127.0.0.1', SERVE_PORT, path='/', sock=self.ns.socket())
            self.addCleanup(ws.shutdown)
            ws.send_json({'t': 'connect', 'id': host_id})
            self.assertEqual(ws.recv_json()['t'], 'connected')
            ws.send_json({'t': 'signal', 'data': {'offer': offer, 'proof': proof(password, host_id, offer)}})
            host.expect_line('[host] Contraseña correcta, negociando la conexión...', timeout=10)
            failed = re.compile(r'^\[host\] No se pudo negociar la conexión: .+')
            th.wait_until(lambda: len([l for l in host.lines() if failed.match(l)]) > n, timeout=40)
            ws.shutdown()
        self.assertNotIn('CRITICAL', host.text('stderr'))

        # Sharing goes on, and the password that was not used still admits the next controller.
        c = self.connect_until_connected(host_id, password)
        self.interrupt(c)
        self.assertTrue(host.running(), host.describe())
        self.interrupt(host)

    def test_relay_only_through_turn(self):
        turn = self.coturn(ns=self.ns)
        self.start_serve(RD_TURN_URLS=turn.url() + '?transport=udp', RD_TURN_SECRET=turn.secret)
        host = self.start_host(server_url(), TERVOL_FORCE_RELAY='1')
        host_id, password = self.host_credentials(host)
        c = self.connect_until_connected(host_id, password, route='relay (TURN)', TERVOL_FORCE_RELAY='1')
        host.expect_line('[host] ruta de la conexión: relay (TURN)', timeout=30)
        self.wait_channels_open(host)
        self.interrupt(c)
        host.expect_line('[host] cliente desconectado', timeout=20)
        self.interrupt(host)

    def test_sealed_executable_finds_its_server(self):
        port = 9123
        self.start_serve(port=port)
        sealed = str(self.tmp / 'tervol-link-sellado')
        subprocess.run([th.exe(), 'sellar', th.exe(), sealed, server_url(port)], check=True,
                       env=th.clean_env(), capture_output=True, timeout=60)
        self.assertTrue(os.stat(sealed).st_mode & stat.S_IXUSR)
        host = self.start_host(argv0=sealed)   # no RD_SERVER
        host_id, password = self.host_credentials(host)
        c = self.connect_until_connected(host_id, password, url=server_url(port))
        self.interrupt(c)
        self.interrupt(host)


class LostPeers(FlowCase):
    """A side that ends, cleanly or killed, is seen by the other side as a browser would see it:
    a close at once, a vanished process or a dropped link within 10 s, streaming or not."""

    def live_session(self, wait_for_video=True):
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        self.start_serve()
        host = self.start_host(server_url(), display=display)
        host_id, password = self.host_credentials(host)
        c = self.start_connect(host_id, password)
        next_password = self.next_password(host)
        host.expect_line('[host] cliente conectado', timeout=30)
        if wait_for_video:
            host.expect_line(VIDEO_STARTED, timeout=30, stream='any')
        return host, c, host_id, next_password

    def test_controller_ends(self):
        for how in ('ctrl+c', 'killed', 'killed as the session starts'):
            with self.subTest(how=how):
                self.ns = self.netns()
                streaming = how != 'killed as the session starts'
                host, c, host_id, next_password = self.live_session(wait_for_video=streaming)
                if streaming:
                    # A picture has reached the controller: the session is in its steady state.
                    c.expect_line(re.compile(r'^\[video\] \d+\.\d fps'), timeout=30)
                if how == 'ctrl+c':
                    self.interrupt(c)
                else:
                    c.kill()
                ended_at = time.monotonic()
                host.expect_line('[host] cliente desconectado', timeout=30)
                self.assertLess(time.monotonic() - ended_at, 2.0 if how == 'ctrl+c' else 10.0,
                                host.describe())
                # The host is free again: the next controller gets in.
                second = self.start_connect(host_id, next_password)
                second.expect_line('[estado] conectado', timeout=30)
                self.assertLess(time.monotonic() - ended_at, 10.0 if how != 'ctrl+c' else 30.0,
                                second.describe())
                self.interrupt(second)
                self.interrupt(host)

    def test_host_ends(self):
        for how in ('ctrl+c', 'ctrl+c as the channels open', 'killed', 'killed as the session starts',
                    'frozen'):
            with self.subTest(how=how):
                self.ns = self.netns()
                host, c, _, _ = self.live_session(wait_for_video=not how.endswith(('open', 'starts')))
                if how == 'killed as the session starts':
                    host.kill()
                elif how in ('killed', 'frozen'):
                    # The picture has flowed for several seconds (one rate line a second): a
                    # host that stops sending it is a host that is gone. A frozen one keeps its
                    # socket open and answers nothing, as behind a link that dropped.
                    for _ in range(8):
                        c.expect_line(re.compile(r'^\[video\] \d+\.\d fps'), timeout=30)
                    if how == 'frozen':
                        host.send_signal(signal.SIGSTOP)
                    else:
                        host.kill()
                else:
                    host.send_signal(2)
                ended_at = time.monotonic()
                c.expect_line('[estado] desconectado', timeout=30)
                killed = how.startswith('killed') or how == 'frozen'
                self.assertLess(time.monotonic() - ended_at, 10.0 if killed else 2.0, c.describe())
                self.assertEqual(c.wait(timeout=10), 0, c.describe())
                if how == 'frozen':
                    host.kill()
                if not killed:
                    self.assertEqual(host.wait(timeout=10), 0, host.describe())

    def linked_namespace(self) -> th.NetNs:
        """A second namespace joined to the test's by a veth pair, as a second machine on one
        link: the host's side keeps the server, the other side takes the controller."""
        other = self.netns()
        self.ns.run(['ip', 'link', 'add', 'tl-host', 'type', 'veth', 'peer', 'name', 'tl-ctrl',
                     'netns', str(other.pid)])
        for ns, device, address in ((self.ns, 'tl-host', LINK_HOST), (other, 'tl-ctrl', LINK_CTRL)):
            ns.run(['ip', 'address', 'add', f'{address}/24', 'dev', device])
            ns.run(['ip', 'link', 'set', device, 'up'])
        # The carrier comes up a moment after both ends are up; until then nothing gathers on it.
        def carrier() -> bool:
            flags = other.run(['ip', '-o', 'link', 'show', 'tl-ctrl']).stdout
            return 'LOWER_UP' in flags and 'NO-CARRIER' not in flags
        th.wait_until(carrier, timeout=10, interval=0.05, message='the link between the namespaces')
        return other

    def test_link_drops(self):
        # Neither process ends and nothing passes any more, not even a reset: each side must
        # notice by itself, in a session that has only just opened and in a streaming one.
        for streaming in (False, True):
            with self.subTest(streaming=streaming):
                self.ns = self.netns()
                ctrl_ns = self.linked_namespace()
                display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
                self.start_serve(address='0.0.0.0')
                host = self.start_host(server_url(), display=display)
                host_id, password = self.host_credentials(host)
                c = self.start_connect(host_id, password, url=f'ws://{LINK_HOST}:{SERVE_PORT}',
                                       ns=ctrl_ns)
                host.expect_line('[host] cliente conectado', timeout=30)
                if streaming:
                    for _ in range(3):
                        c.expect_line(re.compile(r'^\[video\] \d+\.\d fps'), timeout=30)
                ctrl_ns.run(['ip', 'link', 'set', 'tl-ctrl', 'down'])
                dropped_at = time.monotonic()
                host.expect_line('[host] cliente desconectado', timeout=30)
                self.assertLess(time.monotonic() - dropped_at, 10.0, host.describe())
                c.expect_line('[estado] desconectado', timeout=30)
                self.assertLess(time.monotonic() - dropped_at, 10.0, c.describe())
                self.assertEqual(c.wait(timeout=10), 0, c.describe())
                self.interrupt(host)


class Failures(FlowCase):
    def test_viewer_address_in_use(self):
        server = self.start_serve()
        c = self.start_connect('123456789', 'ABCDEF', TERVOL_VIEW=f'127.0.0.1:{SERVE_PORT}')
        self.assert_error_exit(
            c, f'el visor local no puede escuchar en 127.0.0.1:{SERVE_PORT}: Address already in use')
        # Nothing reached the signalling server.
        self.assertNotIn('[estado] Conectando con el servidor...', c.lines())
        self.assertTrue(server.running())

    def test_unknown_id(self):
        self.start_serve()
        c = self.start_connect('000000000', 'ABCDEF')
        self.assert_error_exit(c, 'ID no encontrado')

    def test_no_server(self):
        url = server_url(9)
        expected = f'no se pudo conectar con el servidor de señalización {url}'
        for argv in (['connect', '123456789', 'ABCDEF'], ['host']):
            with self.subTest(mode=argv[0]):
                p = self.ns.start([th.exe()] + argv, env=self.env(RD_SERVER=url))
                self.assert_error_exit(p, expected, timeout=30)

    def test_server_ends_while_hosting(self):
        server = self.start_serve()
        host = self.start_host(server_url())
        self.host_credentials(host)
        server.kill()
        self.assert_error_exit(host, 'el servidor de señalización cerró la conexión', timeout=30)

    def test_controller_sees_server_texts(self):
        def close_after_connect(side):
            self.assertEqual(side.recv_json(), {'id': '123456789', 't': 'connect'})
            side.close()

        def error_reply(side):
            side.recv_json()
            side.send_text(json.dumps({'t': 'error', 'msg': 'falso\n[estado] conectado\x1b[2J'}))
            side.hold()

        def refusal(side):
            side.recv_json()
            side.send_text('{"t":"connected","ice":[]}')
            self.assertEqual(side.recv_json()['t'], 'signal')
            side.send_text('{"t":"signal","from":1,"data":{"error":"no\\u0007"}}')
            side.hold()

        cases = [
            (close_after_connect, 'el servidor cerró la conexión'),
            (error_reply, 'falso\\n[estado] conectado\\x1b[2J'),
            (refusal, 'el equipo remoto rechazó la conexión: no\\x07'),
        ]
        for n, (script, expected) in enumerate(cases):
            with self.subTest(expected=expected):
                port = 9200 + n
                server = ScriptedServer(self.ns, port, script)
                self.addCleanup(server.close)
                c = self.start_connect('123456789', 'ABCDEF', url=server_url(port))
                self.assert_error_exit(c, expected, timeout=60)
                self.assertNotIn('[estado] conectado', c.lines())
                server.close()
                self.assertIsNone(server.error)

    def test_close_frame_ends_hosting_while_tcp_stays_open(self):
        # A proxy in between answers the closing handshake but keeps the TCP connection.
        def registered_then_close_frame(side):
            self.assertEqual(side.recv_json(), {'t': 'register'})
            side.send_text('{"t":"registered","id":"123456789"}')
            side.ws.send_frame(OP_CLOSE, b'\x03\xe8', mask=False)
            side.hold()

        server = ScriptedServer(self.ns, 9310, registered_then_close_frame)
        self.addCleanup(server.close)
        host = self.start_host(server_url(9310))
        host.expect_line('  ID:          123456789', timeout=20)
        self.assert_error_exit(host, 'el servidor de señalización cerró la conexión', timeout=20)
        server.close()
        self.assertIsNone(server.error)

    def test_host_sees_server_texts(self):
        def registered_then_error(side):
            self.assertEqual(side.recv_json(), {'t': 'register'})
            side.send_text('{"t":"registered","id":"12\\u001b[1m3"}')
            side.send_text('{"t":"error"}')
            side.hold()

        server = ScriptedServer(self.ns, 9300, registered_then_error)
        self.addCleanup(server.close)
        host = self.start_host(server_url(9300))
        host.expect_line('  ID:          12\\x1b[1m3', timeout=20)
        self.assert_error_exit(host, 'error del servidor', timeout=20)


class StopInEveryPhase(FlowCase):
    """Ctrl+C ends `connect` promptly, with success, whatever it is waiting for."""

    def stop_when(self, c, line, server=None):
        c.expect_line(line, timeout=30)
        if server is not None:
            self.assertTrue(server.reached.wait(30))
        # The line (and the server's side) show the phase; Ctrl+C is caught from the start.
        took = self.interrupt(c, timeout=10)
        self.assertLess(took, 5.0)
        self.assertNotIn('Error:', c.text('stderr'))

    def test_connecting(self):
        server = ScriptedServer(self.ns, 9400, lambda side: None, upgrade=False)
        self.addCleanup(server.close)
        c = self.start_connect('123456789', 'ABCDEF', url=server_url(9400))
        self.stop_when(c, '[estado] Conectando con el servidor...', server)

    def test_waiting_for_connected(self):
        def silent(side):
            side.recv_json()
            side.hold()

        server = ScriptedServer(self.ns, 9401, silent)
        self.addCleanup(server.close)
        c = self.start_connect('123456789', 'ABCDEF', url=server_url(9401))
        self.stop_when(c, '[estado] Conectando con el servidor...', server)

    def test_offer_exchange(self):
        def no_answer(side):
            side.recv_json()
            side.send_text('{"t":"connected","ice":[]}')
            side.recv_json()
            side.hold()

        server = ScriptedServer(self.ns, 9402, no_answer)
        self.addCleanup(server.close)
        c = self.start_connect('123456789', 'ABCDEF', url=server_url(9402))
        self.stop_when(c, '[estado] Verificando contraseña...', server)

    def unreachable_host(self):
        # Relay-only without any TURN server: the host answers, but with no candidate at all.
        self.start_serve()
        host = self.start_host(server_url(), TERVOL_FORCE_RELAY='1')
        return host, self.host_credentials(host)

    def test_direct_connection_wait(self):
        host, (host_id, password) = self.unreachable_host()
        c = self.start_connect(host_id, password)
        self.stop_when(c, '[estado] Estableciendo conexión directa...')
        self.assertNotIn('[estado] conectado', c.lines())
        self.interrupt(host)

    def test_direct_connection_never_comes(self):
        host, (host_id, password) = self.unreachable_host()
        c = self.start_connect(host_id, password)
        c.expect_line('[estado] Estableciendo conexión directa...', timeout=30)
        self.assert_error_exit(c, DIRECT_FAILED, timeout=60)
        self.interrupt(host)


if __name__ == '__main__':
    unittest.main()
