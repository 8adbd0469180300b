"""Shared pieces of the admin panel tests: `serve` with its panel on 127.0.0.1:8081 inside the
test's own namespace, and a small client that keeps the panel's session cookie."""

from __future__ import annotations

import re
import urllib.parse
from typing import Optional

import tervol_harness as th
from serve_support import ServerCase, serve_argv

ADMIN_PORT = 8081
INITIAL_PASSWORD = 'Inicial-Temporal-2024'
ADMIN_LINE = '[admin] panel web en http://127.0.0.1:8081'
CREATED_LINE = '[admin] Usuario inicial creado: admin (se te obligará a cambiar la contraseña al entrar)'
FORM = ('Content-Type', 'application/x-www-form-urlencoded')


def form(**fields) -> bytes:
    return urllib.parse.urlencode(fields).encode()


class AdminCase(ServerCase):
    """serve on 127.0.0.1:8080 with the panel on 127.0.0.1:8081 and its store in the test's folder."""

    def store_path(self):
        return self.tmp / 'admin_users.json'

    def start_panel(self, password: Optional[str] = INITIAL_PASSWORD, **env):
        full = {'RD_ADMIN': f'127.0.0.1:{ADMIN_PORT}', 'RD_ADMIN_DATA': str(self.store_path())}
        if password is not None:
            full['RD_ADMIN_PASSWORD'] = password
        full.update(env)
        self.start_server(env=full)
        th.wait_until(lambda: ADMIN_LINE in self.proc.lines() or not self.proc.running(), timeout=20,
                      message=lambda: 'the panel to listen\n' + self.proc.describe())
        return self.proc

    def admin(self, method: str, path: str, body: bytes = b'', cookie: Optional[str] = None, headers=(),
              host: str = '127.0.0.1'):
        hs = list(headers)
        if method == 'POST':
            hs.append(FORM)
        if cookie:
            hs.append(('Cookie', f'rd_session={cookie}'))
        return self.http(method, path, headers=hs, body=body, port=ADMIN_PORT, host=host)

    def login(self, user: str, password: str):
        """The answer and the session token it set (None without one)."""
        answer = self.admin('POST', '/login', form(user=user, **{'pass': password}))
        cookie = answer.header('Set-Cookie') or ''
        m = re.match(r'rd_session=([0-9a-f]{64});', cookie)
        return answer, (m.group(1) if m else None)

    def admin_ready(self, new_password: str = 'Nueva-clave-2024') -> str:
        """Logs in with the initial password, makes the forced change and returns the session."""
        answer, token = self.login('admin', INITIAL_PASSWORD)
        self.assertEqual(answer.header('Location'), '/password')
        changed = self.admin('POST', '/password', form(current=INITIAL_PASSWORD, new=new_password,
                                                       confirm=new_password), cookie=token)
        self.assertEqual(changed.header('Location'), '/dashboard?ok=Contrase%C3%B1a%20cambiada%20correctamente%2E')
        return token


__all__ = ['AdminCase', 'ADMIN_LINE', 'ADMIN_PORT', 'CREATED_LINE', 'INITIAL_PASSWORD', 'form', 'serve_argv']
