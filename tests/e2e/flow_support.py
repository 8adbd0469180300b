"""Shared pieces of the session-flow tests: the real `serve`, `host` and `connect` inside the
test's own network namespace, and a scripted signalling server for the controller's phases."""

from __future__ import annotations

import hashlib
import re
import socket
import threading
import time
from typing import Callable, Optional

import tervol_harness as th
from viewer_support import Answer, read_to_end
from ws_client import OP_CLOSE, OP_TEXT, WsClient, accept_value

SERVE_PORT = 8080
ADMIN_PORT = 8081
LISTEN_LINE = re.compile(r'^\[servidor\] señalización escuchando en ws://')
ID_BLOCK = re.compile(r'^\n  ID:          (\d{9})\n  Contraseña:  ([A-HJ-NP-Z2-9]{6})\n\nEsperando conexión\.\.\.\n')
PASSWORD_LINES = re.compile(r'^  Contraseña:  ([A-HJ-NP-Z2-9]{6})$')
VIEWER_LINE = re.compile(r'^\[visor\] abre http://(\S*)/\?t=([0-9a-f]{32}) en el navegador '
                         r'\(ver y controlar la pantalla remota\)$')
# The host's "video" channel is open: it shares the screen, or says that it cannot capture.
VIDEO_STARTED = re.compile(r'^\[video\] compartiendo pantalla|^\[!\] No se puede capturar la pantalla')
DIRECT_FAILED = ('no se pudo establecer la conexión directa (¿firewall o NAT simétrico? el servidor '
                 'necesita TURN: ver RD_TURN_* en el README)')


def server_url(port: int = SERVE_PORT) -> str:
    return f'ws://127.0.0.1:{port}'


def proof(password: str, host_id: str, offer: str) -> str:
    return hashlib.sha256(f'{password}:{host_id}:{offer}'.encode()).hexdigest()


class FlowCase(th.TestCase):
    """A namespace per test with helpers to start the three modes in it."""

    view_port = 8190

    def setUp(self) -> None:
        super().setUp()
        self.ns = self.netns()

    def env(self, **extra) -> dict:
        return th.clean_env(**extra)

    def start_serve(self, port: int = SERVE_PORT, address: str = '127.0.0.1', **env) -> th.Proc:
        proc = self.ns.start([th.exe(), 'serve', f'{address}:{port}'],
                             env=self.env(RD_ADMIN=f'127.0.0.1:{ADMIN_PORT}', **env))
        proc.expect_line(LISTEN_LINE, timeout=20)
        return proc

    def start_host(self, url: Optional[str] = None, argv0: Optional[str] = None,
                   display: Optional[th.Xvfb] = None, **env) -> th.Proc:
        if url is not None:
            env['RD_SERVER'] = url
        if display is not None:
            env.update(display.env())
        return self.ns.start([argv0 or th.exe(), 'host'], env=self.env(**env))

    def host_credentials(self, host: th.Proc, timeout: float = 20, notice: str = '') -> tuple:
        """The ID and password of the block a host prints first (after `notice`), checked byte
        for byte."""
        host.expect_line('Esperando conexión...', timeout=timeout)
        out = host.text('stdout')
        self.assertTrue(out.startswith(notice), host.describe())
        m = ID_BLOCK.match(out[len(notice):])
        self.assertIsNotNone(m, host.describe())
        return m.group(1), m.group(2)

    def next_password(self, host: th.Proc, timeout: float = 20) -> str:
        line = host.expect_line(PASSWORD_LINES, timeout=timeout)
        password = PASSWORD_LINES.match(line).group(1)
        host.expect_line('Esperando conexión...', timeout=5)
        return password

    def start_connect(self, host_id: str, password: str, url: str = server_url(),
                      ns: Optional[th.NetNs] = None, **env) -> th.Proc:
        """`connect`, its local viewer on a port of its own unless TERVOL_VIEW is given; in the
        test's namespace unless `ns` is given."""
        if 'TERVOL_VIEW' not in env:
            FlowCase.view_port += 1
            env['TERVOL_VIEW'] = f'127.0.0.1:{FlowCase.view_port}'
        return (ns or self.ns).start([th.exe(), 'connect', host_id, password],
                                     env=self.env(RD_SERVER=url, **env))

    def start_session(self, host_display: th.Xvfb, host_env: dict, ctrl_env: dict) -> tuple:
        """`serve` must run: a host on `host_display` and a controller connected to it, once both
        say the session stands."""
        host = self.start_host(server_url(), display=host_display, **host_env)
        host_id, password = self.host_credentials(host)
        ctrl = self.start_connect(host_id, password, **ctrl_env)
        ctrl.expect_line('[estado] conectado', timeout=60)
        host.expect_line(VIDEO_STARTED, timeout=30, stream='any')
        return host, ctrl

    def end_session(self, host: th.Proc, ctrl: th.Proc) -> None:
        """Ctrl+C to the controller, then to the host once it has seen the controller go."""
        self.interrupt(ctrl)
        host.expect_line('[host] cliente desconectado', timeout=30)
        self.interrupt(host)

    def viewer_request(self, connect: th.Proc, method: str, path: str, body: bytes = b'',
                       headers: Optional[dict] = None) -> int:
        """One request to a controller's local viewer; the answer's status code."""
        return self.viewer_fetch(connect, method, path, body, headers).status

    def viewer_fetch(self, connect: th.Proc, method: str, path: str, body: bytes = b'',
                     headers: Optional[dict] = None, token: Optional[str] = None,
                     ns: Optional[th.NetNs] = None) -> Answer:
        """One request to a controller's local viewer (address and token from its first line,
        or the token given), read to the close; from the test's namespace unless `ns` is given."""
        m = VIEWER_LINE.match(connect.lines()[0])
        self.assertIsNotNone(m, connect.describe())
        address, token = m.group(1), token or m.group(2)
        host, port = address.rsplit(':', 1)
        sep = '&' if '?' in path else '?'
        lines = [f'{method} {path}{sep}t={token} HTTP/1.1', f'Host: {address}',
                 f'Content-Length: {len(body)}', 'Connection: close']
        lines += [f'{k}: {v}' for k, v in (headers or {}).items()]
        with (ns or self.ns).socket() as s:
            s.settimeout(20)
            s.connect((host, int(port)))
            s.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode() + body)
            return Answer(read_to_end(s))

    def assert_error_exit(self, proc: th.Proc, text: str, timeout: float = 60) -> None:
        self.assertEqual(proc.wait(timeout=timeout), 1, proc.describe())
        self.assertEqual(proc.lines('stderr')[-1], 'Error: ' + text, proc.describe())

    def interrupt(self, proc: th.Proc, timeout: float = 10) -> int:
        """Ctrl+C, and the time until the process has ended."""
        start = time.monotonic()
        proc.send_signal(2)
        rc = proc.wait(timeout=timeout)
        self.assertEqual(rc, 0, proc.describe())
        return time.monotonic() - start


class ScriptedServer:
    """A WebSocket server on 127.0.0.1:port inside `ns` that serves one connection with
    `script(ws)` on a thread: ws is a WsClient over the accepted socket (send with mask=False).
    With upgrade=False the TCP connection is accepted but never answered."""

    def __init__(self, ns: th.NetNs, port: int, script: Callable[['ServerSide'], None],
                 upgrade: bool = True):
        self.listener = ns.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', port))
        self.listener.listen(4)
        self.listener.settimeout(60)
        self.script = script
        self.upgrade = upgrade
        self.error: Optional[BaseException] = None
        self.reached = threading.Event()     # set by the script when it reaches its wait
        self.release = threading.Event()     # ends the script's wait
        self.conn: Optional[socket.socket] = None
        self.thread = threading.Thread(target=self._run, name='scripted-server', daemon=True)
        self.thread.start()

    def _run(self) -> None:
        try:
            conn, _ = self.listener.accept()
            self.conn = conn
            conn.settimeout(30)
            head = b''
            for _ in range(1000):
                if b'\r\n\r\n' in head:
                    break
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            if not self.upgrade:
                self.reached.set()
                self.release.wait(60)
                return
            key = re.search(rb'(?i)sec-websocket-key:\s*(\S+)', head).group(1).decode()
            conn.sendall(('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
                          'Connection: Upgrade\r\nSec-WebSocket-Accept: '
                          f'{accept_value(key)}\r\n\r\n').encode())
            rest = head.split(b'\r\n\r\n', 1)[1]
            self.script(ServerSide(WsClient(conn, rest), self))
        except BaseException as e:   # reported by close()
            self.error = e
        finally:
            self.reached.set()

    def close(self) -> None:
        self.release.set()
        self.thread.join(10)
        for s in (self.conn, self.listener):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass


class ServerSide:
    def __init__(self, ws: WsClient, server: ScriptedServer):
        self.ws = ws
        self.server = server

    def send_text(self, text: str) -> None:
        self.ws.send_frame(OP_TEXT, text.encode('utf-8'), mask=False)

    def recv_json(self, timeout: float = 30):
        return self.ws.recv_json(timeout)

    def close(self) -> None:
        """The server's side of a closing handshake: a close frame, the client's reply, then the
        end of the TCP connection."""
        self.ws.send_frame(OP_CLOSE, b'\x03\xe8', mask=False)
        for _ in range(100):
            kind, _ = self.ws.recv(timeout=10)
            if kind in ('close', 'eof'):
                break
        try:
            self.ws.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def hold(self) -> None:
        """Signals that the wait was reached, then keeps the connection open until released."""
        self.server.reached.set()
        self.server.release.wait(60)
