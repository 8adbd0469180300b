"""The local viewer's request rules, routes, stream, snapshot, input and upload, over raw sockets
against the viewer_demo program (the real viewer fed with synthetic frames)."""

import hashlib
import json
import re
import socket
import time
import unittest

import tervol_harness as th
from viewer_support import (BOUNDARY, FIRST_BOUNDARY, PART_HEAD, ViewerCase, demo_path, read_to_end,
                            read_until, wait_closed)

NO_ANSWER = None


TOKEN = '0123456789abcdef0123456789abcdef'


class RequestRules(ViewerCase):
    def setUp(self):
        super().setUp()
        self.start_viewer(['--token', TOKEN])

    def test_token(self):
        changed = self.token[:5] + 'x' + self.token[6:]
        cases = [
            # target, status
            ('/', 403),
            ('/?t=', 403),
            (f'/?t={changed}', 403),
            (f'/?t={self.token.upper()}', 403),
            (f'/?t={self.token}0', 403),
            (f'/?t%3D{self.token}', 403),
            (f'/nowhere?t={changed}', 403),
            ('/nowhere', 403),
            (f'/?a=1&t={self.token}&b=2', 200),
            (f'/?t={self.token}', 200),
            (f'/nowhere?t={self.token}', 404),
        ]
        for target, status in cases:
            with self.subTest(target=target):
                self.assertEqual(self.request('GET', target).status, status)

    def test_host(self):
        cases = [
            (f'127.0.0.1:{self.port}', 200),
            ('LOCALHOST', 200),
            ('[::1]:8090', 200),
            ('localhost:1', 200),
            ('127.0.0.1.example', 403),
            ('localhost.evil', 403),
            ('localhost:', 403),
            ('10.0.0.1:8090', 403),
            (None, 403),
        ]
        for host, status in cases:
            with self.subTest(host=host):
                self.assertEqual(self.request('GET', self.t(), host=host).status, status)

    def test_methods_and_paths(self):
        cases = [
            ('HEAD', '/', 404),
            ('GET', '/index.html', 404),
            ('get', '/', 404),
            ('POST', '/', 404),
            ('GET', '/input', 404),
            ('PUT', '/upload', 404),
            ('GET', '/', 200),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                answer = self.request(method, self.t(path))
                self.assertEqual(answer.status, status)
                if status != 200:
                    self.assertEqual(answer.raw, f'HTTP/1.1 {answer.status_line[9:]}\r\nContent-Length: 0\r\n'
                                                 'Connection: close\r\n\r\n'.encode())

    def test_page(self):
        answer = self.request('GET', self.t())
        self.assertEqual(answer.status_line, 'HTTP/1.1 200 OK')
        self.assertEqual(answer.headers, [('Content-Type', 'text/html; charset=utf-8'),
                                          ('Content-Length', str(len(answer.body))),
                                          ('Cache-Control', 'no-store'), ('Connection', 'close')])
        page = answer.body.decode()
        self.assertEqual(page.count(self.token), 1)
        self.assertNotIn('__TOKEN__', page)
        self.assertIn(f'const token = "{self.token}";', page)

    def test_head_limit(self):
        # A head that never ends: closed without an answer once more than 16384 bytes are buffered.
        s = self.connect()
        s.sendall(self.head('GET', self.t())[:-2] + b'X-Filler: ')
        closed = False
        for _ in range(40):
            try:
                s.sendall(b'a' * 1000)
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
            s.settimeout(0.05)
            try:
                self.assertEqual(s.recv(1), b'', 'an endless head was answered')
                closed = True
                break
            except socket.timeout:
                pass
            except ConnectionResetError:
                closed = True
                break
        self.assertTrue(closed or wait_closed(s), 'the viewer kept reading an endless head')
        s.settimeout(5)
        self.assertEqual(read_to_end(s), b'')

        # A long head that does end (under the limit) is answered.
        filler = [('X-Filler', 'a' * 15000)]
        self.assertEqual(self.request('GET', self.t(), filler).status, 200)

    def test_client_closes_before_the_head_ends(self):
        answer = self.exchange(self.head('GET', self.t())[:-2], half_close=True)
        self.assertEqual(answer.raw, b'')


class Input(ViewerCase):
    MARKER = '["marca"]'

    def setUp(self):
        super().setUp()
        self.start_viewer()

    def inputs_before_a_marker(self) -> list:
        """Posts a marker batch and waits for its line. Every earlier request has been answered
        or closed by then, and an input is queued before its answer, and the queue is printed in
        order: so the input lines before the marker's are all those requests will ever give."""
        self.assertEqual(self.post_input(self.MARKER.encode()).status, 204)
        self.viewer.expect_line('input ' + self.MARKER, timeout=10)
        lines = [x for x in self.viewer.lines() if x.startswith('input ')]
        self.assertEqual(lines[-1], 'input ' + self.MARKER)
        return lines[:-1]

    def test_bodies(self):
        cases = [
            # body, content type line, status, text forwarded
            (b'[]', 'Content-Type: application/json', 204, '[]'),
            (b' [{"t":"m","x":0.5,"y":0.25}] ', 'Content-Type: application/json', 204,
             ' [{"t":"m","x":0.5,"y":0.25}] '),
            (b'["\xff"]', 'content-type: application/json; charset=utf-8', 204, '["\ufffd"]'),
            (json.dumps([0] * 500).encode(), 'Content-Type: application/json', 204, None),
            (b'{}', 'Content-Type: application/json', 400, None),
            (json.dumps([0] * 501).encode(), 'Content-Type: application/json', 400, None),
            (b'[] []', 'Content-Type: application/json', 400, None),
            (b'[]', 'Content-Type:application/json', 400, None),
            (b'[]', 'Content-Type: text/plain', 400, None),
            (b'[]', 'X-Nothing: 1', 400, None),
        ]
        for body, ctype, status, forwarded in cases:
            with self.subTest(body=body[:40], ctype=ctype):
                answer = self.post_input(body, ctype)
                self.assertEqual(answer.status, status)
                if status == 204:
                    self.assertEqual(answer.raw, b'HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n'
                                                 b'Connection: close\r\n\r\n')
                    line = self.viewer.expect_line(re.compile(r'^input '), timeout=10)
                    if forwarded is not None:
                        self.assertEqual(line, 'input ' + forwarded)
        # Nothing else reached the session.
        self.assertEqual(len(self.inputs_before_a_marker()), 4)

    def test_body_in_several_reads(self):
        body = json.dumps([{'t': 'k', 'k': 'a' * 20, 'd': True}] * 400).encode()
        self.assertGreater(len(body), 16384)
        s = self.connect()
        s.sendall(f'POST {self.t("/input")} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n'
                  f'Content-Length: {len(body)}\r\n\r\n'.encode())
        for i in range(0, len(body), 5000):
            s.sendall(body[i:i + 5000])
            time.sleep(0.01)
        self.assertEqual(read_to_end(s)[:25], b'HTTP/1.1 204 No Content\r\n')
        line = self.viewer.expect_line(re.compile(r'^input '), timeout=10)
        self.assertEqual(line, 'input ' + body.decode())

    def test_too_long_or_incomplete_bodies_get_no_answer(self):
        cases = [
            # announced length, bytes sent, then the client ends its side
            (65537, b'[' + b'0,' * 10 + b'0]', True),
            (65537, b'', False),
            (10, b'[1]', True),
        ]
        for length, body, half_close in cases:
            with self.subTest(length=length, sent=len(body)):
                head = (f'POST {self.t("/input")} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
                        f'Content-Length: {length}\r\n\r\n').encode()
                s = self.connect()
                s.sendall(head + body)
                if half_close:
                    s.shutdown(socket.SHUT_WR)
                self.assertTrue(wait_closed(s), 'no close')
        self.assertEqual(self.inputs_before_a_marker(), [])

    def test_length_at_the_limit(self):
        body = b'[' + b' ' * (65536 - 2) + b']'
        self.assertEqual(self.post_input(body).status, 204)


class Frames(ViewerCase):
    def setUp(self):
        super().setUp()
        self.start_viewer()

    def open_stream(self, extra: str = ''):
        s = self.connect()
        s.sendall(self.head('GET', self.t('/stream', extra)))
        buf = bytearray()
        end = read_until(s, buf, b'\r\n\r\n')
        self.assertEqual(bytes(buf[:end + 4]),
                         b'HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n'
                         b'Cache-Control: no-store\r\nConnection: close\r\n\r\n')
        del buf[:end + 4]
        # The first boundary comes with the head, before any frame.
        read_until(s, buf, FIRST_BOUNDARY)
        self.assertTrue(buf.startswith(FIRST_BOUNDARY), bytes(buf))
        del buf[:len(FIRST_BOUNDARY)]
        return s, buf

    def next_part(self, s, buf) -> bytes:
        """The JPEG of the next part, by its Content-Length; the boundary after it must follow at
        once, without a further frame."""
        end = read_until(s, buf, b'\r\n\r\n')
        head = PART_HEAD.fullmatch(bytes(buf[:end + 4]))
        self.assertIsNotNone(head, bytes(buf[:end + 4]))
        start = end + 4
        length = int(head.group(1))
        read_until(s, buf, BOUNDARY, start + length)
        self.assertEqual(bytes(buf[start + length:start + length + len(BOUNDARY)]), BOUNDARY)
        jpeg = bytes(buf[start:start + length])
        del buf[:start + length + len(BOUNDARY)]
        return jpeg

    def snapshot(self) -> bytes:
        answer = self.request('GET', self.t('/snapshot.jpg'))
        self.assertEqual(answer.status_line, 'HTTP/1.1 200 OK')
        self.assertEqual(answer.headers, [('Content-Type', 'image/jpeg'), ('Content-Length', str(len(answer.body))),
                                          ('Cache-Control', 'no-store'), ('Connection', 'close')])
        return answer.body

    def test_snapshot_waits_for_the_first_frame(self):
        s = self.connect()
        s.sendall(self.head('GET', self.t('/snapshot.jpg')))
        self.command('waiters 1')  # the snapshot request waits for a frame
        self.viewer.expect_line('waiters 1', timeout=10)
        self.publish(255, 0, 0)
        answer = read_to_end(s)
        self.assertTrue(answer.startswith(b'HTTP/1.1 200 OK\r\n'))
        jpeg = answer.partition(b'\r\n\r\n')[2]
        self.assertEqual(jpeg[:2], b'\xff\xd8')
        self.assertEqual(jpeg[-2:], b'\xff\xd9')
        self.assertEqual(self.snapshot(), jpeg)  # a frame exists: answered at once

    def test_snapshot_without_frames(self):
        started = time.monotonic()
        answer = self.request('GET', self.t('/snapshot.jpg'))
        self.assertEqual(answer.status, 503)
        self.assertGreaterEqual(time.monotonic() - started, 7.5)

    def test_stream_sends_every_frame_as_it_comes(self):
        self.publish(255, 0, 0)
        s, buf = self.open_stream()
        first = self.next_part(s, buf)
        self.assertEqual(first, self.snapshot())
        for colour in [(0, 255, 0), (0, 0, 255), (10, 20, 30)]:
            self.publish(*colour)
            jpeg = self.next_part(s, buf)
            self.assertEqual(jpeg, self.snapshot())
            self.assertNotEqual(jpeg, first)
        # Several readers follow the same frames; the stream ends with the frame source.
        other, other_buf = self.open_stream()
        self.assertEqual(self.next_part(other, other_buf), jpeg)
        self.command('end')
        self.assertEqual(read_to_end(s), b'')
        self.assertEqual(read_to_end(other), b'')
        self.assertEqual(self.request('GET', self.t('/snapshot.jpg')).status, 200)  # the last frame stays

    def test_a_paced_stream_waits_for_its_page_to_take_each_frame(self):
        self.publish(255, 0, 0)
        s, buf = self.open_stream('s=page-1')
        unpaced, unpaced_buf = self.open_stream()
        self.next_part(s, buf)
        self.next_part(unpaced, unpaced_buf)
        # Frames that come before the page has taken the first: the unpaced stream gets each, the
        # paced one only the newest, once the page says it took the one before.
        sent = []
        for colour in [(0, 255, 0), (0, 0, 255), (10, 20, 30)]:
            self.publish(*colour)
            sent.append(self.next_part(unpaced, unpaced_buf))
        self.assertEqual(self.request('POST', self.t('/next', 's=page-1')).status, 204)
        self.assertEqual(self.next_part(s, buf), sent[-1])
        # Taken at once: the next frame goes as soon as it comes.
        self.assertEqual(self.request('POST', self.t('/next', 's=page-1')).status, 204)
        self.publish(40, 50, 60)
        self.assertEqual(self.next_part(s, buf), self.snapshot())

    def test_paced_stream_ids(self):
        s, _ = self.open_stream('s=tab_A')
        cases = [
            # request, status
            (('GET', '/stream', 's=tab_A'), 409),   # the id of a stream still open
            (('GET', '/stream', 's='), 400),
            (('GET', '/stream', 's=a%20b'), 400),
            (('GET', '/stream', 's=' + 'x' * 33), 400),
            (('POST', '/next', 's=tab_B'), 404),    # no such stream
            (('POST', '/next', ''), 404),
            (('POST', '/next', 's=tab_A'), 204),
        ]
        for (method, path, extra), status in cases:
            with self.subTest(path=path, extra=extra):
                self.assertEqual(self.request(method, self.t(path, extra)).status, status)
        # The id is free again once its stream has ended (the viewer notices the close).
        s.close()
        for _ in range(100):
            if self.request('POST', self.t('/next', 's=tab_A')).status == 404:
                break
            time.sleep(0.05)
        again, _ = self.open_stream('s=tab_A')
        again.close()

    def test_stream_before_any_frame(self):
        s, buf = self.open_stream()
        self.publish(1, 2, 3, '64 48')
        self.assertEqual(self.next_part(s, buf), self.snapshot())

    def test_stream_end_without_frames(self):
        s, buf = self.open_stream()
        self.command('end')
        self.assertEqual(bytes(buf) + read_to_end(s), b'')
        self.assertEqual(self.request('GET', self.t('/snapshot.jpg')).status, 503)


class PageGone(ViewerCase):
    """Keys that a page left down are released when its last stream closes."""

    def setUp(self):
        super().setUp()
        self.start_viewer()

    def open_stream(self) -> socket.socket:
        s = self.connect()
        s.sendall(self.head('GET', self.t('/stream')))
        read_until(s, bytearray(), FIRST_BOUNDARY)
        return s

    def inputs(self) -> list:
        return [x[len('input '):] for x in self.viewer.lines() if x.startswith('input ')]

    def keys(self, *events) -> bytes:
        return json.dumps([{'t': 'k', 'k': k, 'd': d} for k, d in events], separators=(',', ':')).encode()

    def test_last_stream_closing_releases_what_is_still_down(self):
        first, second = self.open_stream(), self.open_stream()
        batches = [self.keys(('Control', True), ('a', True), ('b', True), ('b', False), ('Shift', True)),
                   b'[{"t":"m","x":0.5,"y":0.5},{"t":"k","k":"Shift","d":false}]']
        for body in batches:
            self.assertEqual(self.post_input(body).status, 204)
        first.close()
        # Another stream is still open (a second tab): nothing is released, and more may go down.
        batches.append(self.keys(('Enter', True)))
        self.assertEqual(self.post_input(batches[-1]).status, 204)
        second.close()
        release = self.keys(('Control', False), ('a', False), ('Enter', False))
        self.viewer.expect_line('input ' + release.decode(), timeout=10)
        self.assertEqual(self.inputs(), [b.decode() for b in batches + [release]])

    def test_nothing_left_down_nothing_sent(self):
        s = self.open_stream()
        batches = [self.keys(('Control', True), ('Control', False))]
        self.assertEqual(self.post_input(batches[0]).status, 204)
        s.close()
        # A later stream that closes after a key went down releases it; nothing else is sent.
        s = self.open_stream()
        batches.append(self.keys(('Enter', True)))
        self.assertEqual(self.post_input(batches[1]).status, 204)
        s.close()
        release = self.keys(('Enter', False))
        self.viewer.expect_line('input ' + release.decode(), timeout=10)
        self.assertEqual(self.inputs(), [b.decode() for b in batches + [release]])


class Upload(ViewerCase):
    MAX = 100000

    def upload(self, query: str, body: bytes, ctype: str = 'application/octet-stream',
               length: int = None) -> int:
        return self.request('POST', self.t('/upload', query), [('Content-Type', ctype)], body, length=length).status

    def files(self, state: str) -> None:
        """Sets the demo's "file" channel state and waits until the demo says it did."""
        self.command(f'files {state}')
        self.viewer.expect_line(f'files {state}', timeout=10)

    def expect_upload(self, name: str, body: bytes):
        line = self.viewer.expect_line(re.compile(r'^upload '), timeout=10)
        self.assertEqual(line, f'upload {name} {len(body)} {hashlib.sha256(body).hexdigest()}')

    def test_without_a_file_channel(self):
        self.start_viewer()
        self.assertEqual(self.upload('name=informe%20final.pdf', b'hola'), 409)
        self.assertEqual(self.upload('name=x', b'hola', 'text/plain'), 400)
        self.assertEqual(self.leftovers(), [])

    def test_names(self):
        self.start_viewer(files=self.MAX)
        cases = [
            ('name=informe%20final.pdf', 'informe final.pdf'),
            ('', 'archivo'),
            ('name=a%2Bb', 'a+b'),
            ('name=a+b', 'a+b'),
            ('name=%zz', '%zz'),
            ('a=1&name=%C3%A9t%C3%A9.txt&b=2', 'été.txt'),
        ]
        for i, (query, name) in enumerate(cases):
            with self.subTest(query=query):
                body = f'contenido {i}'.encode()
                self.assertEqual(self.upload(query, body), 202)
                self.expect_upload(name, body)
        self.assertEqual(self.leftovers(), [])

    def test_sizes(self):
        self.start_viewer(files=self.MAX)
        big = bytes(range(256)) * (self.MAX // 256) + b'x' * (self.MAX % 256)
        self.assertEqual(len(big), self.MAX)
        self.assertEqual(self.upload('name=big.bin', big), 202)
        self.expect_upload('big.bin', big)
        self.assertEqual(self.upload('name=empty', b''), 202)
        self.expect_upload('empty', b'')
        # Over the limit: refused before anything is written, also while the body keeps coming.
        self.assertEqual(self.upload('name=over', big + b'!'), 413)
        self.assertEqual(self.upload('name=over', b'', length=self.MAX + 1), 413)
        self.assertEqual(self.leftovers(), [])

    def test_body_in_pieces(self):
        self.start_viewer(files=1 << 20)
        body = bytes(i % 251 for i in range(300000))
        s = self.connect()
        s.sendall(self.head('POST', self.t('/upload', 'name=pieces'), [('Content-Type', 'application/octet-stream'),
                                                                       ('Content-Length', len(body))]))
        for i in range(0, len(body), 70000):
            s.sendall(body[i:i + 70000])
            time.sleep(0.01)
        self.assertEqual(read_to_end(s)[:22], b'HTTP/1.1 202 Accepted\r')
        self.expect_upload('pieces', body)

    def test_failures_leave_nothing_behind(self):
        self.start_viewer(files=self.MAX)
        # The body ends early.
        s = self.connect()
        s.sendall(self.head('POST', self.t('/upload', 'name=corto'), [('Content-Type', 'application/octet-stream'),
                                                                      ('Content-Length', '1000')]) + b'x' * 300)
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(read_to_end(s)[:34], b'HTTP/1.1 500 Internal Server Error')
        self.assertEqual(self.leftovers(), [])
        # The channel closes between the first look and the hand-over.
        self.files('racing')
        self.assertEqual(self.upload('name=tarde', b'datos'), 409)
        self.assertEqual(self.leftovers(), [])
        # The channel is closed.
        self.files('closed')
        self.assertEqual(self.upload('name=cerrado', b'datos'), 409)
        self.files('open')
        self.assertEqual(self.upload('name=abierto', b'datos'), 202)
        self.expect_upload('abierto', b'datos')
        self.assertFalse([x for x in self.viewer.lines() if x.startswith('upload ') and 'abierto' not in x])


class Listening(th.TestCase):
    def test_port_in_use(self):
        ns = self.netns()
        first = ns.start([demo_path(), '--addr', '127.0.0.1:0'], env=th.clean_env(), stdin=True)
        port = first.expect_line(re.compile(r'^listening '), timeout=20).split()[1]
        second = ns.start([demo_path(), '--addr', f'127.0.0.1:{port}'], env=th.clean_env(), stdin=True)
        self.assertEqual(second.wait(timeout=20), 1)
        self.assertEqual(second.lines('stderr'), ['[!] visor: Address already in use'])

    def test_names_are_looked_up(self):
        ns = self.netns()
        p = ns.start([demo_path(), '--addr', 'localhost:0'], env=th.clean_env(), stdin=True)
        p.expect_line(re.compile(r'^listening \d+ '), timeout=20)


if __name__ == '__main__':
    unittest.main()


class Limits(ViewerCase):
    """What clients may hold of the viewer: time to send a request head or an input body, open
    streams and open connections."""

    def setUp(self):
        super().setUp()
        self.start_viewer(['--token', TOKEN])

    def test_dawdling_requests_are_cut_off(self):
        stalled = [
            b'GET / HTTP/1.1\r\nHost: 127.0.0.1',
            (f'POST {self.t("/input")} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n'
             'Content-Length: 100\r\n\r\n[{"t":"m"').encode(),
        ]
        sockets = []
        for data in stalled:
            s = self.connect()
            s.sendall(data)
            sockets.append(s)
        for s, data in zip(sockets, stalled):
            with self.subTest(data=data[:20]):
                self.assertTrue(wait_closed(s, timeout=40))

    def open_stream(self):
        s = self.connect()
        s.sendall(self.head('GET', self.t('/stream')))
        buf = bytearray()
        read_until(s, buf, b'\r\n\r\n')
        return s, bytes(buf)

    def test_streams_and_connections_are_bounded(self):
        streams = []
        for _ in range(8):
            s, head = self.open_stream()
            self.assertTrue(head.startswith(b'HTTP/1.1 200'), head)
            streams.append(s)
        _, head = self.open_stream()
        self.assertTrue(head.startswith(b'HTTP/1.1 503'), head)
        streams.pop().close()
        th.wait_until(lambda: self.open_stream()[1].startswith(b'HTTP/1.1 200'), timeout=10)

        # Connections that send nothing: past the bound a newcomer is answered at once.
        idle = [self.connect() for _ in range(64)]
        th.wait_until(lambda: self.request('GET', self.t()).status == 503, timeout=10)
        for s in idle:
            s.close()
        th.wait_until(lambda: self.request('GET', self.t()).status == 200, timeout=10)
