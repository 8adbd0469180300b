"""The signalling hub over real WebSocket connections to `serve`."""

import json
import re
import socket
import unittest

from serve_support import ServerCase
from ws_client import WsClient, HandshakeError

ID = re.compile(r'^[1-9][0-9]{8}$')
NOT_FOUND = '{"msg":"ID no encontrado","t":"error"}'
TOO_MANY = '{"msg":"demasiados intentos","t":"error"}'


class SignallingHub(ServerCase):
    def setUp(self):
        super().setUp()
        self.start_server()

    def register(self):
        host = self.ws()
        host.send_json({'t': 'register'})
        answer = host.recv_raw_text()
        m = re.fullmatch(r'\{"id":"(\d+)","t":"registered"\}', answer)
        self.assertIsNotNone(m, answer)
        self.assertRegex(m.group(1), ID)
        return host, m.group(1)

    def test_session_exchange(self):
        host, host_id = self.register()
        # A second "register" on the same connection gets no answer.
        host.send_json({'t': 'register'})
        host.expect_silence(0.3)

        controller = self.ws()
        controller.send_json({'id': host_id, 't': 'connect'})
        self.assertEqual(controller.recv_raw_text(), '{"ice":[],"t":"connected"}')

        # Controller → host: "data" unchanged, "from" is the controller's connection number
        # (the host is connection 1, the controller 2), fresh "ice", keys in byte order.
        offer = {'sdp': 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n', 'type': 'offer', 'n': [1, 2.5, None]}
        controller.send_json({'t': 'signal', 'data': offer, 'extra': True})
        text = host.recv_raw_text()
        self.assertTrue(text.startswith('{"data":'), text)
        self.assertTrue(text.endswith(',"from":2,"ice":[],"t":"signal"}'), text)
        self.assertEqual(json.loads(text)['data'], offer)

        controller.send_json({'t': 'signal'})
        self.assertEqual(host.recv_raw_text(), '{"data":null,"from":2,"ice":[],"t":"signal"}')

        # Host → controller: only through a valid "to".
        for bad in ['"2"', '-2', '2.0', '3', '99']:
            host.send_text('{"t":"signal","data":"x","to":%s}' % bad)
        host.send_text('{"t":"signal","data":{"type":"answer"},"to":2}')
        self.assertEqual(controller.recv_raw_text(), '{"data":{"type":"answer"},"t":"signal"}')
        controller.expect_silence(0.3)

        # Messages that are not understood are ignored and leave the connection open.
        for text in ['no json', '[1]', '{"t":5}', '{"t":"Register"}', '{"t":"nada"}']:
            controller.send_text(text)
        controller.send_binary(b'\x00\x01')
        controller.expect_silence(0.3)
        controller.send_json({'id': host_id, 't': 'connect'})
        self.assertEqual(controller.recv_raw_text(), '{"ice":[],"t":"connected"}')

    def test_unknown_ids(self):
        controller = self.ws()
        for message in [{'t': 'connect', 'id': '123456789'}, {'t': 'connect', 'id': 123456789},
                        {'t': 'connect'}, {'t': 'connect', 'id': ''}]:
            controller.send_json(message)
            self.assertEqual(controller.recv_raw_text(), NOT_FOUND, message)

    def test_attempt_limit(self):
        host, host_id = self.register()
        controller = self.ws()
        for i in range(10):
            controller.send_json({'t': 'connect', 'id': host_id if i % 2 else 'x'})
            expected = '{"ice":[],"t":"connected"}' if i % 2 else NOT_FOUND
            self.assertEqual(controller.recv_raw_text(), expected, i)
        controller.send_json({'t': 'connect', 'id': host_id})
        self.assertEqual(controller.recv_raw_text(), TOO_MANY)
        # The connection then ends without a close message.
        self.assertEqual(controller.recv(5), ('eof', None))
        self.assertFalse(controller.closed_by_peer)
        # A registered connection's "connect" messages are neither answered nor counted.
        for _ in range(12):
            host.send_json({'t': 'connect', 'id': host_id})
        host.expect_silence(0.3)
        host.send_json({'t': 'register'})
        host.expect_silence(0.2)

    def test_host_that_leaves_frees_its_id(self):
        host, host_id = self.register()
        controller = self.ws()
        controller.send_json({'t': 'connect', 'id': host_id})
        self.assertEqual(controller.recv_raw_text(), '{"ice":[],"t":"connected"}')
        host.close()
        self.assertEqual(host.recv(5)[0], 'close')
        host.shutdown()
        # A controller's signal after its host left is dropped without an answer.
        controller.send_json({'t': 'signal', 'data': 'late'})
        controller.expect_silence(0.3)
        for _ in range(50):
            other = self.ws()
            other.send_json({'t': 'connect', 'id': host_id})
            answer = other.recv_raw_text()
            other.close()
            other.shutdown()
            if answer == NOT_FOUND:
                break
        self.assertEqual(answer, NOT_FOUND)
        # Normal endings print nothing.
        self.assertFalse([l for l in self.stderr_lines() if l.startswith('[servidor]')], self.stderr_lines())

    def test_message_size_limit(self):
        limit = 262144
        host, host_id = self.register()
        controller = self.ws()
        controller.send_json({'t': 'connect', 'id': host_id})
        controller.recv_raw_text()
        head = '{"t":"signal","data":"'
        tail = '"}'
        fits = head + 'a' * (limit - len(head) - len(tail)) + tail
        self.assertEqual(len(fits), limit)
        controller.send_text(fits)
        forwarded = json.loads(host.recv_raw_text(timeout=10))
        self.assertEqual(len(forwarded['data']), limit - len(head) - len(tail))

        too_big = head + 'a' * (limit + 1 - len(head) - len(tail)) + tail
        controller.send_text(too_big)
        for _ in range(5):
            kind, _value = controller.recv(10)
            if kind in ('close', 'eof'):
                break
        self.assertIn(kind, ('close', 'eof'))
        controller.shutdown()
        line = self.proc.expect_line(re.compile(r'^\[servidor\] conexión 2: .+'), stream='stderr', timeout=10)
        self.assertTrue(line.startswith('[servidor] conexión 2: '), line)
        host.expect_silence(0.3)

    def test_connection_numbers_count_only_accepted_upgrades(self):
        # Rejected upgrades (400, 405) and plain requests take no number.
        answer = self.http('GET', '/ws', [('Upgrade', 'websocket'), ('Connection', 'Upgrade')])
        self.assertEqual(answer.status, 400)
        answer = self.http('POST', '/ws', [('Upgrade', 'websocket'), ('Connection', 'Upgrade'),
                                           ('Sec-WebSocket-Key', 'x')])
        self.assertEqual(answer.status, 405)
        host, host_id = self.register()   # number 1
        # Any path upgrades, and neither the key's form nor the version header matters.
        controller = self.ws(path='/descargas/x', key='short', extra_headers={'Sec-WebSocket-Version': '8'})
        controller.send_json({'t': 'connect', 'id': host_id})
        controller.recv_raw_text()
        controller.send_json({'t': 'signal', 'data': 1})
        self.assertEqual(host.recv_raw_text(), '{"data":1,"from":2,"ice":[],"t":"signal"}')
        self.assertIn(b'Connection: Upgrade', controller.response_head)

    def test_deeply_nested_signal_is_dropped(self):
        # About 200 kB, under the message limit: data nested 100,000 deep is malformed JSON to
        # the hub, which drops it and goes on serving everyone.
        host, host_id = self.register()
        controller = self.ws()
        controller.send_json({'t': 'connect', 'id': host_id})
        self.assertEqual(controller.recv_raw_text(), '{"ice":[],"t":"connected"}')
        depth = 100000
        controller.send_text('{"t":"signal","data":' + '[' * depth + ']' * depth + '}')
        fresh = self.ws()
        fresh.send_json({'t': 'connect', 'id': host_id})
        self.assertEqual(fresh.recv_raw_text(), '{"ice":[],"t":"connected"}')
        host.expect_silence(0.3)
        controller.send_json({'t': 'signal', 'data': 1})
        self.assertEqual(host.recv_raw_text(), '{"data":1,"from":2,"ice":[],"t":"signal"}')
        self.assertTrue(self.proc.running())

    def test_unmasked_frame_ends_the_connection(self):
        client = self.ws()
        client.send_frame(0x1, b'{"t":"register"}', mask=False)
        kind, _ = client.recv(5)
        self.assertIn(kind, ('close', 'eof'))
        client.shutdown()
        self.proc.expect_line(re.compile(r'^\[servidor\] conexión 1: '), stream='stderr', timeout=10)


if __name__ == '__main__':
    unittest.main()
