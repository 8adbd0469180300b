"""What one client may hold of `serve`: connections per client address, and a descriptor kept in
reserve so that a server at its descriptor limit still answers and sheds load. Run under the usual
limit of 1024 descriptors (`ulimit -n` in the server's own shell)."""

import re
import resource
import socket
import time

import tervol_harness as th
from serve_support import LISTEN_LINE, ServerCase
from ws_client import HandshakeError, WsClient

DESCRIPTORS = 1024
PER_ADDRESS = DESCRIPTORS // 4


class ServeLimits(ServerCase):
    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4 * DESCRIPTORS:
            self.skipTest('the test needs more descriptors than the server gets')
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4 * DESCRIPTORS), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.ns = self.netns()
        addr = f'127.0.0.1:{self.port}'
        self.proc = self.ns.start(['/bin/sh', '-c', f'ulimit -n {DESCRIPTORS} && exec "$@"', 'sh',
                                   th.exe(), 'serve', addr],
                                  env=th.clean_env(RD_ADMIN='127.0.0.1:8081'))
        self.proc.expect_line(LISTEN_LINE, timeout=20)
        self.clients = []
        self.addCleanup(self.close_clients)

    def close_clients(self):
        for c in self.clients:
            c.shutdown()
        self.clients = []

    def ws_from(self, source, timeout=10.0):
        s = self.ns.socket()
        s.bind((source, 0))
        client = WsClient.connect('127.0.0.1', self.port, sock=s, timeout=timeout)
        self.clients.append(client)
        return client

    def register_from(self, source):
        host = self.ws_from(source)
        host.send_json({'t': 'register'})
        self.assertRegex(host.recv_raw_text(), r'^\{"id":"\d{9}","t":"registered"\}$')

    def assert_busy(self, source):
        with self.assertRaises((HandshakeError, ConnectionError)) as refused:
            self.ws_from(source)
        if isinstance(refused.exception, HandshakeError):
            self.assertEqual(refused.exception.status, 503)

    def test_connections_per_address(self):
        for _ in range(PER_ADDRESS):
            self.ws_from('127.0.0.2')
        # The address is full: a further connection is answered at once and closed.
        self.assert_busy('127.0.0.2')
        # Others are served, and so is the first address once it lets go of one.
        self.register_from('127.0.0.3')
        self.clients.pop(0).shutdown()
        th.wait_until(lambda: self.try_register('127.0.0.2'), timeout=10)
        self.assertTrue(self.proc.running(), self.proc.describe())

    def try_register(self, source):
        try:
            self.register_from(source)
            return True
        except (HandshakeError, ConnectionError):
            return False

    def test_descriptor_limit_sheds_load_and_recovers(self):
        # More connections than the server has descriptors, from several addresses.
        for n in range(DESCRIPTORS + 50):
            try:
                self.ws_from(f'127.0.0.{10 + n // (PER_ADDRESS - 1)}', timeout=5)
            except (HandshakeError, ConnectionError, socket.timeout):
                pass
        # Out of descriptors, the server still answers a newcomer (and does not leave it hanging).
        self.assert_busy('127.0.0.200')
        self.assertTrue(self.proc.running(), self.proc.describe())
        # Once the load is gone, registrations work again.
        self.close_clients()
        th.wait_until(lambda: self.try_register('127.0.0.201'), timeout=20)
