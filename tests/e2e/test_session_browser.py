"""A whole session watched and driven from headless Chromium: the real server, host and
controller in the test's own network namespace, the host on an Xvfb with two monitors. The
browser's checks live in tests/browser/session_viewer_test.js."""

import re
import unittest

import tervol_harness as th
from flow_support import VIDEO_STARTED, VIEWER_LINE, FlowCase, server_url
from viewer_support import BROWSER_DIR, browser_node

CHECKS = [
    'page answered', 'picture is the primary monitor', 'desktop shown at 20,20',
    'desktop shown at 300,68', 'desktop shown at 1800,1060', 'fill place differs before',
    'change 220,30,30 shown within 1 s', 'change 30,200,60 shown within 1 s',
    'change 40,60,230 shown within 1 s', 'wrong token gets 403',
    'wrong token gets 403 for the stream and input', 'probe window shown', 'left click at 400,300',
    'right click at 1500,800', 'wheel notch down', 'wheel notch up', 'picture has the focus',
    'keys in order', 'Hola typed', 'ñ typed', '€ typed', 'Enter', 'Ctrl+c', 'every key released',
]


class SessionInBrowser(FlowCase):
    def test_picture_follows_the_screen_and_the_page_controls_it(self):
        node = browser_node(self)
        programs = th.build_dir() / 'tests'
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())

        # The browser side paints the desktop first, then waits for the viewer's address.
        browser = self.ns.start([node, 'session_viewer_test.js', programs / 'x11_paint',
                                 programs / 'x11_input_probe'],
                                env=th.clean_env(TMPDIR=self.tmp, **display.env()), cwd=BROWSER_DIR,
                                stdin=True)
        browser.expect_line('waiting for the viewer address', timeout=60)

        self.start_serve()
        host = self.start_host(server_url(), display=display)
        host_id, password = self.host_credentials(host)
        controller = self.start_connect(host_id, password)
        host.expect_line('[host] cliente conectado', timeout=60)
        host.expect_line(VIDEO_STARTED, timeout=30, stream='any')
        controller.expect_line('[estado] el equipo remoto tiene 2 pantallas; se ve la 1', timeout=60)
        m = VIEWER_LINE.match(controller.lines()[0])
        self.assertIsNotNone(m, controller.describe())
        browser.write(f'http://{m.group(1)}/?t={m.group(2)}\n')

        code = browser.wait(timeout=300)
        output = browser.text()
        self.assertEqual(code, 0, browser.describe(tail=60) + '\n' + host.describe())
        self.assertNotIn('FAIL', output)
        self.assertEqual([l[3:] for l in browser.lines() if l.startswith('ok ')], CHECKS, output)
        # Every event of the page was one the host could inject.
        self.assertEqual([l for l in host.lines('stderr') if l.startswith('[control] no se pudo')], [],
                         host.describe())

        self.interrupt(controller)
        host.expect_line('[host] cliente desconectado', timeout=20)
        self.interrupt(host)


if __name__ == '__main__':
    unittest.main()
