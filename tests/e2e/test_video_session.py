"""The host's screens through a real session: `serve`, `host` and `connect` in a network
namespace under Xvfb with two virtual monitors; the controller's viewer snapshot is compared with
the same rectangle of the X screen."""

import re
import unittest

import tervol_harness as th
from flow_support import VIDEO_STARTED, FlowCase, server_url

SCREENS_LINE = re.compile(r'^\[estado\] el equipo remoto tiene 2 pantallas; se ve (la \d|todas)$')
PSNR_LINE = re.compile(r'^psnr (inf|\d+\.\d+) (\d+x\d+)$')
LEFT = (0, 0, 1920, 1080)
RIGHT = (1920, 0, 1920, 1080)
DESKTOP = (0, 0, 3840, 1080)


class Painter:
    """build/tests/x11_paint on the test's display: paints the root window, compares JPEGs."""

    def __init__(self, case: FlowCase, display: th.Xvfb):
        self.proc = case.ns.start([str(th.build_dir() / 'tests' / 'x11_paint')],
                                  env=th.clean_env(**display.env()), stdin=True)

    def command(self, line: str, answer, timeout: float = 30) -> str:
        self.proc.write(line + '\n')
        return self.proc.expect_line(answer, timeout=timeout)

    def psnr(self, path, rect) -> tuple:
        """(dB, 'WxH' of the picture) of the JPEG at path against rect of the screen."""
        line = self.command(f'psnr {" ".join(map(str, rect))} {path}', re.compile('^psnr '))
        m = PSNR_LINE.match(line)
        if line.startswith('psnr error size '):     # a picture of another size: no match
            return 0.0, line.rsplit(' ', 1)[1]
        if m is None:
            raise AssertionError(line)
        return float(m.group(1)), m.group(2)


class ScreensThroughASession(FlowCase):
    def snapshot(self, connect: th.Proc, name: str):
        answer = self.viewer_fetch(connect, 'GET', '/snapshot.jpg')
        self.assertEqual(answer.status, 200, connect.describe())
        self.assertTrue(answer.body.startswith(b'\xff\xd8'), answer.body[:16])
        path = self.tmp / name
        path.write_bytes(answer.body)
        return path

    def test_primary_second_and_all_screens_reach_the_viewer(self):
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        painter = Painter(self, display)
        # The synthetic desktop spans both monitors, so each shows a picture of its own.
        painter.command('pattern 7', 'painted')
        self.start_serve()
        host = self.start_host(server_url(), display=display, TERVOL_QUALITY='90')
        host_id, password = self.host_credentials(host)

        # (TERVOL_SCREEN, the screen-list line's end, the rectangle shown, the picture's size:
        # the composed desktop is halved to the default width limit of 1920).
        cases = [(None, 'la 1', LEFT, '1920x1080'),
                 ('2', 'la 2', RIGHT, '1920x1080'),
                 ('todas', 'todas', DESKTOP, '1920x540')]
        for screen, shown, rect, size in cases:
            env = {} if screen is None else {'TERVOL_SCREEN': screen}
            connect = self.start_connect(host_id, password, **env)
            connect.expect_line(f'[estado] el equipo remoto tiene 2 pantallas; se ve {shown}', timeout=60)
            next_password = self.next_password(host)   # printed as soon as this one is used
            host.expect_line(VIDEO_STARTED, timeout=30, stream='any')
            # The first frame may predate the choice; the picture settles within a moment.
            results = []

            def matches() -> bool:
                path = self.snapshot(connect, f'snapshot-{shown}.jpg')
                results.append(painter.psnr(path, rect))
                return results[-1][1] == size and results[-1][0] >= 30

            th.wait_until(matches, timeout=20, interval=0.3,
                          message=lambda: f'a {size} picture of {rect} at ≥ 30 dB, got {results[-3:]}')
            # The comparison tells the monitors apart: the same picture against the other one
            # is far off.
            if rect != DESKTOP:
                other = RIGHT if rect == LEFT else LEFT
                self.assertLess(painter.psnr(self.tmp / f'snapshot-{shown}.jpg', other)[0], 20)
            self.interrupt(connect)
            host.expect_line('[host] cliente desconectado', timeout=20)
            password = next_password
        self.interrupt(host)

    def test_a_wrong_token_is_refused(self):
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        self.start_serve()
        host = self.start_host(server_url(), display=display)
        host_id, password = self.host_credentials(host)
        connect = self.start_connect(host_id, password)
        connect.expect_line(SCREENS_LINE, timeout=60)
        self.assertEqual(self.viewer_fetch(connect, 'GET', '/snapshot.jpg').status, 200)
        for token in ['0' * 32, 'x']:
            self.assertEqual(self.viewer_fetch(connect, 'GET', '/snapshot.jpg', token=token).status, 403)
        self.interrupt(connect)
        self.interrupt(host)


if __name__ == '__main__':
    unittest.main()
