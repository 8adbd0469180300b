"""A small STUN/TURN client (RFC 5389/8656 over UDP, long-term credentials) written from the RFCs
with the standard library, so the relay's answers are checked by a second implementation, and
helpers to run `serve` with its integrated relay inside the test's namespace."""

from __future__ import annotations

import base64
import hashlib
import hmac
import ipaddress
import os
import socket
import struct
import time
import zlib
from typing import Optional

import tervol_harness as th

MAGIC = 0x2112A442
REALM = 'tervol-link'
SECRET = 'tervol-test-secret-0123456789'

BINDING, ALLOCATE, REFRESH, SEND, DATA, CREATE_PERMISSION, CHANNEL_BIND = 1, 3, 4, 6, 7, 8, 9
REQUEST, INDICATION, SUCCESS, ERROR = 0, 1, 2, 3

USERNAME, MESSAGE_INTEGRITY, ERROR_CODE, CHANNEL_NUMBER, LIFETIME = 0x0006, 0x0008, 0x0009, 0x000C, 0x000D
XOR_PEER_ADDRESS, DATA_ATTR, REALM_ATTR, NONCE, XOR_RELAYED_ADDRESS = 0x0012, 0x0013, 0x0014, 0x0015, 0x0016
REQUESTED_ADDRESS_FAMILY, REQUESTED_TRANSPORT, XOR_MAPPED_ADDRESS, FINGERPRINT = 0x0017, 0x0019, 0x0020, 0x8028


def rest_credentials(ttl: int, secret: str = SECRET, name: Optional[str] = None) -> tuple:
    """A user name that expires `ttl` seconds from now ("<expiry>:<name>" with a name) and its
    password."""
    user = str(int(time.time()) + ttl) + ('' if name is None else ':' + name)
    return user, base64.b64encode(hmac.new(secret.encode(), user.encode(), hashlib.sha1).digest()).decode()


def attribute(kind: int, value: bytes) -> bytes:
    return struct.pack('!HH', kind, len(value)) + value + b'\0' * (-len(value) % 4)


def xor_address(ip: str, port: int, txn: bytes) -> bytes:
    addr = ipaddress.ip_address(ip)
    cookie = struct.pack('!I', MAGIC)
    raw = addr.packed
    mask = cookie if addr.version == 4 else cookie + txn
    return struct.pack('!BBH', 0, 1 if addr.version == 4 else 2, port ^ (MAGIC >> 16)) + bytes(
        a ^ b for a, b in zip(raw, mask))


def read_xor_address(value: bytes, txn: bytes) -> tuple:
    family, xport = struct.unpack('!xBH', value[:4])
    cookie = struct.pack('!I', MAGIC)
    mask = cookie if family == 1 else cookie + txn
    raw = bytes(a ^ b for a, b in zip(value[4:], mask))
    return str(ipaddress.ip_address(raw)), xport ^ (MAGIC >> 16)


def message_type(method: int, cls: int) -> int:
    return (method & 0xF) | ((method & 0x70) << 1) | ((method & 0xF80) << 2) | ((cls & 1) << 4) | ((cls & 2) << 7)


def build(method: int, cls: int, txn: bytes, attrs: list, key: Optional[bytes] = None,
          fingerprint: bool = False) -> bytes:
    kind = message_type(method, cls)
    body = b''.join(attribute(t, v) for t, v in attrs)
    if key is not None:
        head = struct.pack('!HHI', kind, len(body) + 24, MAGIC) + txn
        body += attribute(MESSAGE_INTEGRITY, hmac.new(key, head + body, hashlib.sha1).digest())
    if fingerprint:
        head = struct.pack('!HHI', kind, len(body) + 8, MAGIC) + txn
        body += attribute(FINGERPRINT, struct.pack('!I', (zlib.crc32(head + body) ^ 0x5354554E) & 0xFFFFFFFF))
    return struct.pack('!HHI', kind, len(body), MAGIC) + txn + body


class Message:
    """A parsed STUN message: method, cls, txn, attrs [(type, value)] and the raw bytes."""

    def __init__(self, data: bytes):
        kind, length, cookie = struct.unpack('!HHI', data[:8])
        if cookie != MAGIC or length + 20 != len(data):
            raise ValueError('not a STUN message')
        self.raw = data
        self.method = (kind & 0xF) | ((kind & 0xE0) >> 1) | ((kind & 0x3E00) >> 2)
        self.cls = ((kind >> 4) & 1) | ((kind >> 7) & 2)
        self.txn = data[8:20]
        self.attrs = []
        pos = 20
        while pos < len(data):
            t, n = struct.unpack('!HH', data[pos:pos + 4])
            self.attrs.append((t, data[pos + 4:pos + 4 + n], pos))
            pos += 4 + n + (-n % 4)

    def get(self, kind: int) -> Optional[bytes]:
        return next((v for t, v, _ in self.attrs if t == kind), None)

    @property
    def code(self) -> int:
        """0 for a success, else the error code."""
        if self.cls == SUCCESS:
            return 0
        v = self.get(ERROR_CODE)
        return (v[2] & 7) * 100 + v[3]

    def address(self, kind: int) -> tuple:
        return read_xor_address(self.get(kind), self.txn)

    def integrity_ok(self, key: bytes) -> bool:
        at = next(p for t, _, p in self.attrs if t == MESSAGE_INTEGRITY)
        head = self.raw[:2] + struct.pack('!H', at + 24 - 20) + self.raw[4:20]
        return hmac.compare_digest(hmac.new(key, head + self.raw[20:at], hashlib.sha1).digest(),
                                   self.get(MESSAGE_INTEGRITY))


class TurnClient:
    """One client socket (inside a namespace, or in this process's own) talking to a TURN server."""

    def __init__(self, ns: Optional[th.NetNs], server: tuple, family: int = socket.AF_INET,
                 local: Optional[tuple] = None):
        self.sock = ns.socket(family, socket.SOCK_DGRAM) if ns else socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind(local or ('::1' if family == socket.AF_INET6 else '127.0.0.1', 0))
        self.server = server
        self.user = self.password = None
        self.nonce = None

    def close(self) -> None:
        self.sock.close()

    def key(self) -> bytes:
        return hashlib.md5(f'{self.user}:{REALM}:{self.password}'.encode()).digest()

    def exchange(self, data: bytes, timeout: float = 5.0) -> Message:
        """Sends one datagram and returns the answer with the same transaction (retransmitting
        at most four times, as a client over UDP does)."""
        txn = data[8:20]
        for _ in range(5):
            self.sock.sendto(data, self.server)
            deadline = time.monotonic() + timeout / 5
            for _ in range(50):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                self.sock.settimeout(remaining)
                try:
                    answer, _ = self.sock.recvfrom(65536)
                except socket.timeout:
                    break
                if answer[8:20] == txn:
                    return Message(answer)
        raise AssertionError('no answer from the TURN server')

    def request(self, method: int, attrs: list = (), sign: bool = True, nonce: Optional[str] = None,
                txn: Optional[bytes] = None) -> Message:
        txn = txn or os.urandom(12)
        attrs = list(attrs)
        if sign:
            attrs += [(USERNAME, self.user.encode()), (REALM_ATTR, REALM.encode()),
                      (NONCE, (nonce or self.nonce).encode())]
        return self.exchange(build(method, REQUEST, txn, attrs, self.key() if sign else None))

    def login(self, user: str, password: str) -> Message:
        """The unauthenticated first Allocate: the 401 that brings the realm and a nonce."""
        self.user, self.password = user, password
        challenge = self.request(ALLOCATE, [(REQUESTED_TRANSPORT, b'\x11\0\0\0')], sign=False)
        if challenge.get(NONCE) is None:
            raise AssertionError(f"no nonce in the answer: code {challenge.code} {challenge.get(ERROR_CODE)!r}")
        self.nonce = challenge.get(NONCE).decode()
        return challenge

    def allocate(self, extra: list = ()) -> Message:
        return self.request(ALLOCATE, [(REQUESTED_TRANSPORT, b'\x11\0\0\0')] + list(extra))


def relay_env(listen: str = '127.0.0.1:3478', public: str = '127.0.0.1', ports: str = '40000-40199',
              **extra) -> dict:
    env = dict(RD_TURN_SECRET=SECRET, RD_TURN_LISTEN=listen, RD_TURN_PUBLIC_IP=public, RD_TURN_PORTS=ports)
    env.update(extra)
    return env


def udp_listening(ns: th.NetNs, port: int) -> bool:
    return bool(ns.run(['ss', '-Hunl', f'sport = :{port}']).stdout.strip())
