"""Shared pieces of the local viewer tests: the viewer_demo program (the viewer fed with
synthetic frames) inside the test's own network namespace, and a raw HTTP client."""

from __future__ import annotations

import os
import re
import shutil
import socket
import time
from pathlib import Path
from typing import Optional, Sequence

import tervol_harness as th

LISTENING = re.compile(r'^listening (\d+) ([0-9a-f]{32})$')
# The stream: the head and the first boundary at once; then per frame its part's headers, the
# JPEG and at once the next boundary.
FIRST_BOUNDARY = b'--frame\r\n'
BOUNDARY = b'\r\n' + FIRST_BOUNDARY
PART_HEAD = re.compile(rb'Content-Type: image/jpeg\r\nContent-Length: (\d+)\r\n\r\n')


BROWSER_DIR = th.repo_dir() / 'tests' / 'browser'


def browser_node(case) -> str:
    """The node that runs the tests/browser drivers; fails `case` when it or playwright-core
    is missing."""
    node = shutil.which('node', path='/usr/local/bin:/usr/bin:/bin')
    case.assertIsNotNone(node, 'node is missing (Debian package nodejs)')
    case.assertTrue((BROWSER_DIR / 'node_modules' / 'playwright-core').is_dir(),
                    'playwright-core is missing: run scripts/install-node-deps.sh')
    return node


def demo_path() -> str:
    return str(th.build_dir() / 'tests' / 'viewer_demo')


class Answer:
    """What came back on one connection: the raw bytes up to the close."""

    def __init__(self, raw: bytes):
        self.raw = raw
        head, _, self.body = raw.partition(b'\r\n\r\n')
        lines = head.decode('utf-8', 'replace').split('\r\n')
        self.status_line = lines[0] if raw else ''
        self.headers = [tuple(x.split(': ', 1)) for x in lines[1:] if ': ' in x]

    @property
    def status(self) -> Optional[int]:
        m = re.match(r'HTTP/1\.1 (\d{3}) ', self.status_line)
        return int(m.group(1)) if m else None

    def header(self, name: str) -> Optional[str]:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


class ViewerCase(th.TestCase):
    """Starts viewer_demo in a fresh namespace and talks to it over raw sockets."""

    def start_viewer(self, args: Sequence[str] = (), files: Optional[int] = None):
        self.ns = self.netns()
        self.uploads_tmp = self.tmp / 'tmp'
        self.uploads_tmp.mkdir()
        argv = [demo_path()] + list(args) + (['--files', str(files)] if files is not None else [])
        self.viewer = self.ns.start(argv, env=th.clean_env(TMPDIR=self.uploads_tmp), stdin=True)
        line = self.viewer.expect_line(LISTENING, timeout=20)
        m = LISTENING.match(line)
        self.port = int(m.group(1))
        self.token = m.group(2)
        self.frames = 0
        return self.viewer

    def command(self, text: str) -> None:
        self.viewer.write(text + '\n')

    def publish(self, r: int, g: int, b: int, size: str = '') -> None:
        """Publishes one frame and waits until the demo says it did."""
        self.command(f'frame {r} {g} {b} {size}'.strip())
        self.frames += 1
        self.viewer.expect_line(f'frame {self.frames}', timeout=10)

    def connect(self, timeout: float = 15.0) -> socket.socket:
        s = self.ns.socket()
        s.settimeout(timeout)
        s.connect(('127.0.0.1', self.port))
        self.addCleanup(s.close)
        return s

    def head(self, method: str, target: str, headers: Sequence = (), host: Optional[str] = 'default') -> bytes:
        lines = [f'{method} {target} HTTP/1.1']
        if host == 'default':
            host = f'127.0.0.1:{self.port}'
        if host is not None:
            lines.append(f'Host: {host}')
        lines += [f'{k}: {v}' for k, v in headers]
        return ('\r\n'.join(lines) + '\r\n\r\n').encode()

    def t(self, path: str = '/', extra: str = '') -> str:
        """The path with the token query (and `extra` pieces after it)."""
        return f'{path}?t={self.token}' + (f'&{extra}' if extra else '')

    def exchange(self, data: bytes, half_close: bool = False, timeout: float = 15.0) -> Answer:
        """Sends `data`, optionally ends the sending side, and reads until the viewer closes."""
        s = self.connect(timeout)
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return Answer(read_to_end(s))

    def request(self, method: str, target: str, headers: Sequence = (), body: bytes = b'',
                host: Optional[str] = 'default', length: Optional[int] = None) -> Answer:
        hdrs = list(headers)
        if body or length is not None:
            hdrs.append(('Content-Length', str(len(body) if length is None else length)))
        return self.exchange(self.head(method, target, hdrs, host) + body)

    def post_input(self, body: bytes, content_type: str = 'Content-Type: application/json') -> Answer:
        head = (f'POST {self.t("/input")} HTTP/1.1\r\nHost: 127.0.0.1\r\n{content_type}\r\n'
                f'Content-Length: {len(body)}\r\n\r\n').encode()
        return self.exchange(head + body)

    def leftovers(self) -> list:
        return sorted(os.listdir(self.uploads_tmp))


def read_to_end(s: socket.socket, limit: int = 1 << 24) -> bytes:
    data = bytearray()
    for _ in range(1 << 16):
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
        if len(data) > limit:
            raise AssertionError('answer too long')
    return bytes(data)


def read_until(s: socket.socket, buf: bytearray, marker: bytes, start: int = 0) -> int:
    """Reads into `buf` until `marker` occurs at or after `start`; returns its offset."""
    for _ in range(1 << 16):
        at = buf.find(marker, start)
        if at >= 0:
            return at
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError(f'connection closed before {marker!r}')
        buf += chunk
    raise AssertionError('read bound exceeded')


def wait_closed(s: socket.socket, timeout: float = 10.0) -> bool:
    """True when the peer closes (or resets) within `timeout` without sending anything."""
    s.settimeout(timeout)
    try:
        return s.recv(1) == b''
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
