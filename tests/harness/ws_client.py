"""A minimal RFC 6455 WebSocket client for the tests (standard library only).

Client frames are masked; text, binary, ping, pong and close frames are read, fragmented
messages are joined. Every read is bounded in time.

    ws = WsClient.connect('127.0.0.1', 8080, sock=ns.socket())
    ws.send_json({'t': 'register'})
    kind, value = ws.recv()          # ('text', str) | ('binary', bytes) | ('close', bytes) | ('eof', None)
"""

from __future__ import annotations

import base64
import hashlib
import json
import os
import socket
import struct
import time
from typing import Optional, Tuple

GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA


def accept_value(key: str) -> str:
    return base64.b64encode(hashlib.sha1((key + GUID).encode('ascii')).digest()).decode('ascii')


class HandshakeError(AssertionError):
    def __init__(self, status: int, head: bytes, body: bytes):
        super().__init__(f'WebSocket handshake answered {status}: {head!r}')
        self.status = status
        self.head = head
        self.body = body


class WsClient:
    def __init__(self, sock: socket.socket, leftover: bytes = b'', response_head: bytes = b''):
        self.sock = sock
        self._buf = bytearray(leftover)
        self.response_head = response_head
        self.closed_by_peer = False

    # -- opening ---------------------------------------------------------------------------

    @classmethod
    def connect(cls, host: str, port: int, path: str = '/ws', sock: Optional[socket.socket] = None,
                timeout: float = 10.0, extra_headers: Optional[dict] = None,
                key: Optional[str] = None) -> 'WsClient':
        """Opens the TCP connection (on `sock` when given) and does the opening handshake."""
        s = sock or socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect((host, port))
        key = key or base64.b64encode(os.urandom(16)).decode('ascii')
        headers = {
            'Host': f'{host}:{port}',
            'Upgrade': 'websocket',
            'Connection': 'Upgrade',
            'Sec-WebSocket-Key': key,
            'Sec-WebSocket-Version': '13',
        }
        headers.update(extra_headers or {})
        request = f'GET {path} HTTP/1.1\r\n' + ''.join(f'{k}: {v}\r\n' for k, v in headers.items()) + '\r\n'
        s.sendall(request.encode('latin-1'))
        data = bytearray()
        deadline = time.monotonic() + timeout
        while b'\r\n\r\n' not in data:
            if time.monotonic() > deadline:
                raise TimeoutError('no handshake answer')
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, rest = bytes(data).partition(b'\r\n\r\n')
        status_line = head.split(b'\r\n', 1)[0]
        parts = status_line.split(b' ')
        status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        if status != 101:
            s.close()
            raise HandshakeError(status, head, rest)
        fields = {}
        for line in head.split(b'\r\n')[1:]:
            name, _, value = line.partition(b':')
            fields[name.strip().lower().decode('latin-1')] = value.strip().decode('latin-1')
        if fields.get('sec-websocket-accept') != accept_value(key):
            s.close()
            raise AssertionError(f'bad Sec-WebSocket-Accept in {head!r}')
        return cls(s, rest, head)

    # -- sending ---------------------------------------------------------------------------

    def send_frame(self, opcode: int, payload: bytes, fin: bool = True, mask: bool = True) -> None:
        first = (0x80 if fin else 0) | opcode
        n = len(payload)
        mask_bit = 0x80 if mask else 0
        if n < 126:
            header = struct.pack('!BB', first, mask_bit | n)
        elif n < 65536:
            header = struct.pack('!BBH', first, mask_bit | 126, n)
        else:
            header = struct.pack('!BBQ', first, mask_bit | 127, n)
        if mask:
            key = os.urandom(4)
            masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload)) if n < 4096 else _mask_fast(payload, key)
            self.sock.sendall(header + key + masked)
        else:
            self.sock.sendall(header + payload)

    def send_text(self, text: str) -> None:
        self.send_frame(OP_TEXT, text.encode('utf-8'))

    def send_json(self, value) -> None:
        self.send_text(json.dumps(value, separators=(',', ':')))

    def send_binary(self, data: bytes) -> None:
        self.send_frame(OP_BINARY, data)

    def close(self, code: Optional[int] = 1000) -> None:
        """Sends a close frame (with `code`, or empty when None)."""
        payload = b'' if code is None else struct.pack('!H', code)
        try:
            self.send_frame(OP_CLOSE, payload)
        except OSError:
            pass

    def shutdown(self) -> None:
        try:
            self.sock.close()
        except OSError:
            pass

    # -- receiving -------------------------------------------------------------------------

    def _fill(self, n: int, deadline: float) -> bool:
        while len(self._buf) < n:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError('no WebSocket frame in time')
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError('no WebSocket frame in time') from None
            except ConnectionResetError:
                return False
            if not chunk:
                return False
            self._buf += chunk
        return True

    def _take(self, n: int) -> bytes:
        out = bytes(self._buf[:n])
        del self._buf[:n]
        return out

    def recv_frame(self, timeout: float = 10.0) -> Tuple[str, object]:
        """One frame: (opcode, payload, fin), or ('eof', None) when the TCP stream ends."""
        deadline = time.monotonic() + timeout
        if not self._fill(2, deadline):
            return ('eof', None, True)
        b0, b1 = self._buf[0], self._buf[1]
        n = b1 & 0x7F
        need = 2 + (2 if n == 126 else 8 if n == 127 else 0) + (4 if b1 & 0x80 else 0)
        if not self._fill(need, deadline):
            return ('eof', None, True)
        header = self._take(2)
        if n == 126:
            n = struct.unpack('!H', self._take(2))[0]
        elif n == 127:
            n = struct.unpack('!Q', self._take(8))[0]
        key = self._take(4) if b1 & 0x80 else None
        if not self._fill(n, deadline):
            return ('eof', None, True)
        payload = self._take(n)
        if key:
            payload = _mask_fast(payload, key)
        del header
        return (b0 & 0x0F, payload, bool(b0 & 0x80))

    def recv(self, timeout: float = 10.0) -> Tuple[str, object]:
        """The next message: ('text', str), ('binary', bytes), ('close', payload bytes) or
        ('eof', None). Pings are answered; pongs skipped."""
        deadline = time.monotonic() + timeout
        parts = []
        kind = None
        for _ in range(100000):
            opcode, payload, fin = self.recv_frame(max(0.0, deadline - time.monotonic()))
            if opcode == 'eof':
                return ('eof', None)
            if opcode == OP_PING:
                self.send_frame(OP_PONG, payload)
                continue
            if opcode == OP_PONG:
                continue
            if opcode == OP_CLOSE:
                self.closed_by_peer = True
                return ('close', payload)
            if opcode in (OP_TEXT, OP_BINARY):
                kind = opcode
                parts = [payload]
            elif opcode == OP_CONT:
                parts.append(payload)
            if fin:
                data = b''.join(parts)
                return ('text', data.decode('utf-8')) if kind == OP_TEXT else ('binary', data)
        raise AssertionError('too many frames')

    def recv_json(self, timeout: float = 10.0):
        kind, value = self.recv(timeout)
        if kind != 'text':
            raise AssertionError(f'expected a text message, got {kind}: {value!r}')
        return json.loads(value)

    def recv_raw_text(self, timeout: float = 10.0) -> str:
        kind, value = self.recv(timeout)
        if kind != 'text':
            raise AssertionError(f'expected a text message, got {kind}: {value!r}')
        return value

    def expect_silence(self, seconds: float = 0.3) -> None:
        """Asserts that nothing arrives within `seconds`."""
        try:
            kind, value = self.recv(seconds)
        except TimeoutError:
            return
        raise AssertionError(f'expected nothing, got {kind}: {value!r}')


def _mask_fast(payload: bytes, key: bytes) -> bytes:
    n = len(payload)
    full = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, 'big') ^ int.from_bytes(full, 'big')).to_bytes(n, 'big') if n else b''
