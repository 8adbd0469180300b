"""The admin panel inside the real `serve`: its start with the initial account, the store it
keeps, the dashboard's hosts with kick, the two live settings, and the start's failures."""

import os
import re
import stat
import unittest

import tervol_harness as th
from admin_support import ADMIN_LINE, ADMIN_PORT, CREATED_LINE, INITIAL_PASSWORD, AdminCase, form, serve_argv
from ws_client import OP_CLOSE


class PanelStart(AdminCase):
    def test_initial_account_and_store(self):
        proc = self.start_panel()
        self.assertIn(CREATED_LINE, proc.lines())
        text = self.store_path().read_text()
        lines = text.split('\n')
        self.assertEqual(len(lines), 7, text)
        self.assertEqual(lines[:3], ['[', '  {', '    "name": "admin",'])
        self.assertRegex(lines[3], r'^    "hash": "\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}",$')
        self.assertEqual(lines[4:], ['    "must_change": true', '  }', ']'])
        self.assertEqual(stat.S_IMODE(os.stat(self.store_path()).st_mode), 0o600)

        # The initial password works once, sends the admin to the password page, and is never shown.
        answer, token = self.login('admin', INITIAL_PASSWORD)
        self.assertEqual(answer.status, 303)
        self.assertEqual(answer.header('Location'), '/password')
        self.assertEqual(self.admin('GET', '/dashboard', cookie=token).header('Location'), '/password')
        page = self.admin('GET', '/password', cookie=token)
        self.assertIn('<b>Debes cambiar tu contraseña</b>', page.text)
        self.admin_ready()
        self.assertNotIn(INITIAL_PASSWORD, proc.text('stdout') + proc.text('stderr'))
        stored = self.store_path().read_text()
        self.assertIn('"must_change": false', stored)

        # A second start reads that store: no new account, nothing printed about one.
        proc.terminate()
        self.ns.close()
        proc = self.start_panel(password='Otra-Inicial-99')
        self.assertNotIn(CREATED_LINE, proc.lines())
        self.assertEqual(self.store_path().read_text(), stored)
        self.assertEqual(self.login('admin', 'Otra-Inicial-99')[0].header('Location'),
                         '/login?err=Usuario%20o%20contrase%C3%B1a%20incorrectos%2E')
        self.assertEqual(self.login('admin', 'Nueva-clave-2024')[0].header('Location'), '/dashboard')

    def test_without_initial_password_nobody_logs_in(self):
        proc = self.start_panel(password=None)
        self.assertIn(ADMIN_LINE, proc.lines())
        self.assertTrue(any('RD_ADMIN_PASSWORD' in l for l in proc.lines('stderr')), proc.describe())
        self.assertFalse(self.store_path().exists())
        self.assertEqual(self.login('admin', 'admin')[0].header('Location'),
                         '/login?err=Usuario%20o%20contrase%C3%B1a%20incorrectos%2E')

    def test_unreadable_store_stops_serve_and_is_kept(self):
        bad = b'[{"name":"admin","hash":"x"}]'
        cases = [bad, b'[{"name":"a","name":"b","hash":"h","must_change":true}]', b'\xff[]']
        for content in cases:
            with self.subTest(content=content):
                self.store_path().write_bytes(content)
                proc = self.start_panel()
                self.assertEqual(proc.wait(timeout=20), 1)
                last = proc.lines('stderr')[-1]
                self.assertTrue(last.startswith(f'Error: no se puede leer el almacén de usuarios del panel '
                                                f'«{self.store_path()}» ('), last)
                self.assertNotIn(ADMIN_LINE, proc.lines())
                self.assertEqual(self.store_path().read_bytes(), content)
                self.assertEqual(os.listdir(self.tmp), ['admin_users.json'])
                self.ns.close()

    def test_admin_address_in_use_ends_serve(self):
        self.ns = self.netns()
        taken = self.ns.socket()
        taken.bind(('127.0.0.1', ADMIN_PORT))
        taken.listen(1)
        self.addCleanup(taken.close)
        proc = self.ns.start(serve_argv('127.0.0.1:8080'),
                             env=th.clean_env(RD_ADMIN='127.0.0.1:8081', RD_ADMIN_DATA=str(self.store_path())))
        self.assertEqual(proc.wait(timeout=20), 1)
        # Which listener failed, and why in the system's words.
        self.assertEqual(proc.lines('stderr')[-1],
                         'Error: el panel web no puede escuchar en 127.0.0.1:8081: Address already in use')
        self.assertNotIn(ADMIN_LINE, proc.lines())
        # The signalling port is free again.
        again = self.ns.socket()
        again.bind(('127.0.0.1', 8080))
        again.close()

    def test_admin_address_that_does_not_resolve_ends_serve(self):
        # Inside the namespace no name resolves.
        self.ns = self.netns()
        proc = self.ns.start(serve_argv('127.0.0.1:8080'),
                             env=th.clean_env(RD_ADMIN='panel.invalid:8081', RD_ADMIN_DATA=str(self.store_path())))
        self.assertEqual(proc.wait(timeout=20), 1)
        last = proc.lines('stderr')[-1]
        prefix = 'Error: el panel web no puede escuchar en panel.invalid:8081: '
        self.assertTrue(last.startswith(prefix) and len(last) > len(prefix), last)
        self.assertFalse([l for l in proc.lines('stdout') if l.startswith('[admin] panel web')], proc.describe())

    def test_host_name_address_is_resolved_and_shown_as_given(self):
        self.start_server(env={'RD_ADMIN': 'localhost:8081', 'RD_ADMIN_DATA': str(self.store_path())})
        th.wait_until(lambda: '[admin] panel web en http://localhost:8081' in self.proc.lines(), timeout=20,
                      message=self.proc.describe)
        self.assertEqual(self.admin('GET', '/').header('Location'), '/login')
        self.assertEqual(self.admin('GET', '/logout').status, 405)
        self.assertEqual(self.admin('GET', '/nada').status, 404)

    def raw_exchange(self, request: bytes) -> bytes:
        s = self.sock()
        s.settimeout(10)
        s.connect(('127.0.0.1', ADMIN_PORT))
        s.sendall(request)
        data = b''
        for _ in range(1000):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        return data

    def test_bodies_that_cannot_be_read(self):
        self.start_panel(password=None)
        head = b'POST /users/delete HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n'
        bad_chunk = self.raw_exchange(head + b'Transfer-Encoding: chunked\r\n\r\nzz\r\n')
        self.assertTrue(bad_chunk.startswith(b'HTTP/1.1 400 Bad Request\r\n'), bad_chunk)
        self.assertTrue(bad_chunk.endswith(b'\r\n\r\nFailed to buffer the request body: bad chunk'), bad_chunk)
        # Too large by its announced length: answered before any of it is sent.
        too_large = self.raw_exchange(head + b'Content-Length: 1000000\r\n\r\n')
        self.assertTrue(too_large.startswith(b'HTTP/1.1 413 Payload Too Large\r\n'), too_large)
        self.assertTrue(too_large.endswith(b'Failed to buffer the request body: length limit exceeded'), too_large)
        # A wrong content type is refused whatever the body's size.
        wrong = self.raw_exchange(b'POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n'
                                  b'Content-Length: 1000000\r\n\r\n')
        self.assertTrue(wrong.startswith(b'HTTP/1.1 415 Unsupported Media Type\r\n'), wrong)


class Hardening(AdminCase):
    SAFETY = {'Cache-Control': 'no-store', 'X-Frame-Options': 'DENY',
              'Content-Security-Policy': "frame-ancestors 'none'", 'X-Content-Type-Options': 'nosniff'}

    def test_every_answer_carries_the_safety_headers(self):
        self.start_panel()
        token = self.admin_ready()
        answers = [
            ('GET', '/', None), ('GET', '/login', None), ('GET', '/dashboard', token), ('GET', '/users', token),
            ('GET', '/password', token), ('GET', '/dashboard', None), ('GET', '/nada', None),
            ('GET', '/logout', None), ('POST', '/settings', token),
        ]
        for method, path, cookie in answers:
            body = form(max_attempts='10', registration='on') if path == '/settings' else b''
            answer = self.admin(method, path, body, cookie=cookie)
            for name, value in self.SAFETY.items():
                self.assertEqual(answer.header(name), value, f'{method} {path} {name}')

    def test_posts_from_another_origin_are_refused(self):
        self.start_panel()
        token = self.admin_ready()
        here = f'127.0.0.1:{ADMIN_PORT}'
        sources = [('Origin', 'http://127.0.0.1:9000'), ('Referer', 'http://127.0.0.1:9000/trampa.html'),
                   ('Origin', f'https://{here}')]
        for header in sources:
            added = self.admin('POST', '/users/add', form(name='eva', new='Clave-segura-2024', confirm='Clave-segura-2024'),
                               cookie=token, headers=[header], host=here)
            self.assertEqual(added.status, 403, header)
            self.assertEqual(added.text, 'Petición rechazada: no viene de una página de este panel.')
            out = self.admin('POST', '/logout', cookie=token, headers=[header], host=here)
            self.assertEqual(out.status, 403, header)
        users = self.admin('GET', '/users', cookie=token)
        self.assertEqual(users.status, 200)
        self.assertNotIn('<b>eva</b>', users.text)
        # The panel's own pages post as before.
        own = self.admin('POST', '/users/add', form(name='eva', new='Clave-segura-2024', confirm='Clave-segura-2024'),
                         cookie=token, headers=[('Origin', f'http://{here}')], host=here)
        self.assertEqual(own.header('Location'), '/users?ok=Usuario%20creado%2E')


class Dashboard(AdminCase):
    def test_host_listed_and_kicked(self):
        self.start_panel()
        token = self.admin_ready()
        host = self.ws()
        host.send_json({'t': 'register'})
        host_id = host.recv_json()['id']

        page = self.admin('GET', '/dashboard', cookie=token).text
        self.assertIn(f'<tr><td><b>{host_id}</b></td><td>127.0.0.1</td><td>00:00:0', page)
        self.assertIn('<div class="stat"><b>1</b>Hosts online</div>', page)
        self.assertRegex(page, rf'\d\d:\d\d:\d\d UTC  Host registrado {host_id} desde 127\.0\.0\.1\n')

        kicked = self.admin('POST', '/kick', form(id=host_id), cookie=token)
        self.assertEqual(kicked.header('Location'), '/dashboard?ok=Host%20expulsado%2E')
        kind, payload = host.recv(timeout=10)
        self.assertEqual((kind, payload), ('close', b''))
        page = self.admin('GET', '/dashboard?ok=Host%20expulsado%2E', cookie=token).text
        self.assertIn('<div class="msg ok">Host expulsado.</div>', page)
        self.assertNotIn(f'<b>{host_id}</b>', page)
        self.assertRegex(page, rf'<pre>\d\d:\d\d:\d\d UTC  Admin expulsó al host {host_id}\n')
        again = self.admin('POST', '/kick', form(id=host_id), cookie=token)
        self.assertEqual(again.header('Location'), '/dashboard?err=El%20host%20ya%20no%20est%C3%A1%20conectado%2E')

    def test_settings_apply_at_once(self):
        self.start_panel()
        token = self.admin_ready()
        controller = self.ws()
        controller.send_json({'t': 'connect', 'id': '000000000'})
        self.assertEqual(controller.recv_json(), {'msg': 'ID no encontrado', 't': 'error'})

        # Registration off (no "registration" key) and at most two "connect" per connection.
        saved = self.admin('POST', '/settings', form(max_attempts='2'), cookie=token)
        self.assertEqual(saved.header('Location'), '/dashboard?ok=Ajustes%20guardados%2E')
        host = self.ws()
        host.send_json({'t': 'register'})
        self.assertEqual(host.recv_raw_text(), '{"msg":"registro de hosts deshabilitado","t":"error"}')
        # The connection already open gets the new limit at its next attempt.
        controller.send_json({'t': 'connect', 'id': '000000000'})
        self.assertEqual(controller.recv_json(), {'msg': 'ID no encontrado', 't': 'error'})
        controller.send_json({'t': 'connect', 'id': '000000000'})
        self.assertEqual(controller.recv_json(), {'msg': 'demasiados intentos', 't': 'error'})
        self.assertEqual(controller.recv(timeout=10)[0], 'eof')

        page = self.admin('GET', '/dashboard', cookie=token).text
        self.assertIn('<input type="checkbox" name="registration" > Permitir registrar nuevos hosts', page)
        self.assertIn('name="max_attempts" min="1" max="1000" value="2"', page)
        self.assertIn('admin cambió ajustes: registro=false, max_intentos=2', page)

        # Back on: the same host connection registers now.
        self.admin('POST', '/settings', form(registration='on', max_attempts='10'), cookie=token)
        host.send_json({'t': 'register'})
        reply = host.recv_json()
        self.assertEqual(reply['t'], 'registered')
        self.assertRegex(reply['id'], r'^\d{9}$')


if __name__ == '__main__':
    unittest.main()
