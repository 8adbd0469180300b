"""Shared pieces of the signalling-server tests: how `serve` is started, a raw HTTP client and
a WebSocket client, all inside the test's own network namespace."""

from __future__ import annotations

import re
import socket
import time
from typing import Optional, Sequence

import tervol_harness as th
from ws_client import WsClient


def serve_argv(operand: Optional[str] = None) -> list:
    """The command line of the serve mode, with the listen operand when one is given."""
    return [th.exe(), 'serve'] + ([operand] if operand is not None else [])


LISTEN_LINE = re.compile(r'^\[servidor\] señalización escuchando en ws://(\S+) \(web de descargas en http://(\S+)/\)$')


class HttpAnswer:
    def __init__(self, status: int, headers: list, body: bytes, raw_head: bytes):
        self.status = status
        self.headers = headers          # [(name, value)] in order
        self.body = body
        self.raw_head = raw_head

    def header(self, name: str) -> Optional[str]:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def names(self) -> list:
        return [k for k, _ in self.headers]

    @property
    def text(self) -> str:
        return self.body.decode('utf-8')


class ServerCase(th.TestCase):
    """Starts `serve` inside a fresh namespace, on 127.0.0.1:PORT, and talks to it."""

    port = 8080

    def start_server(self, env: Optional[dict] = None, operand: Optional[str] = None,
                     wait_listening: bool = True):
        self.ns = self.netns()
        full_env = th.clean_env(**(env or {}))
        self.proc = self.ns.start(serve_argv(f'127.0.0.1:{self.port}' if operand is None else operand),
                                  env=full_env)
        if wait_listening:
            self.proc.expect_line(LISTEN_LINE, timeout=20)
        return self.proc

    def sock(self) -> socket.socket:
        return self.ns.socket()

    def ws(self, path: str = '/ws', **kw) -> WsClient:
        client = WsClient.connect('127.0.0.1', self.port, path=path, sock=self.sock(), **kw)
        self.addCleanup(client.shutdown)
        return client

    def http(self, method: str, path: str, headers: Sequence = (), body: bytes = b'',
             host: Optional[str] = '127.0.0.1', timeout: float = 10.0, port: Optional[int] = None) -> HttpAnswer:
        """One request on a fresh connection (to the signalling port unless `port` is given);
        the answer is read by its Content-Length (none for HEAD), else to the end of the
        connection."""
        s = self.sock()
        s.settimeout(timeout)
        s.connect(('127.0.0.1', self.port if port is None else port))
        lines = [f'{method} {path} HTTP/1.1']
        if host is not None:
            lines.append(f'Host: {host}')
        lines += [f'{k}: {v}' for k, v in headers]
        if not any(k.lower() == 'connection' for k, _ in headers):
            lines.append('Connection: close')
        if body:
            lines.append(f'Content-Length: {len(body)}')
        s.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body)
        data = bytearray()
        deadline = time.monotonic() + timeout

        def more() -> bool:
            if time.monotonic() > deadline:
                raise TimeoutError('no complete HTTP answer')
            chunk = s.recv(1 << 16)
            data.extend(chunk)
            return bool(chunk)

        try:
            while b'\r\n\r\n' not in data and more():
                pass
            head, _, rest = bytes(data).partition(b'\r\n\r\n')
            status = int(head.split(b' ')[1])
            fields = []
            for line in head.split(b'\r\n')[1:]:
                name, _, value = line.partition(b':')
                fields.append((name.decode('latin-1'), value.strip().decode('latin-1')))
            answer = HttpAnswer(status, fields, b'', head)
            length = answer.header('Content-Length')
            if method == 'HEAD':
                # Anything after the head would be a body that must not be there.
                s.settimeout(0.3)
                try:
                    more()
                except (socket.timeout, TimeoutError):
                    pass
                answer.body = bytes(data).partition(b'\r\n\r\n')[2]
            elif length is not None:
                while len(data) - len(head) - 4 < int(length) and more():
                    pass
                answer.body = bytes(data)[len(head) + 4:]
            else:
                while more():
                    pass
                answer.body = bytes(data)[len(head) + 4:]
            return answer
        finally:
            s.close()

    def stderr_lines(self) -> list:
        return self.proc.lines('stderr')
