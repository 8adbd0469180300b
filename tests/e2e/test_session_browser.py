"""A whole session watched and driven from headless Chromium: the real server, host and
controller in the test's own network namespace, the host on an Xvfb with two monitors. The
browser's checks live in tests/browser/session_viewer_test.js; its screenshots of the page go to
<build>/test-output/viewer/ and their paths are printed."""

import signal
import unittest

import tervol_harness as th
from flow_support import VIDEO_STARTED, VIEWER_LINE, FlowCase, server_url
from viewer_support import BROWSER_DIR, browser_node

CONTROL_CHECKS = [
    'page answered', 'picture is the primary monitor', 'desktop shown at 20,20',
    'desktop shown at 300,68', 'desktop shown at 1800,1060', 'fill place differs before',
    'change 220,30,30 shown within 1 s', 'change 30,200,60 shown within 1 s',
    'change 40,60,230 shown within 1 s', 'wrong token gets 403',
    'wrong token gets 403 for the stream and input', 'toolbar on one line at 480 px',
    'toolbar on one line at 800 px', 'toolbar on one line at 1920 px', 'probe window shown', 'left click at 400,300',
    'right click at 1500,800', 'wheel notch down', 'wheel notch up', 'picture has the focus',
    'keys in order', 'Hola typed', 'ñ typed', '€ typed', 'Enter', 'Ctrl+c', 'every key released',
    'rolled keys leave nothing held: Shift, H, Shift up, H up',
    'rolled keys leave nothing held: a, Shift, a up, Shift up',
    'Caps Lock on the host: Hola arrives as typed', 'symbols from the main keyboard',
    '30 touchpad deltas of 3 scroll nothing', 'a mouse notch scrolls one notch',
    'the 34th small delta makes a notch', 'Control and a held on the host',
    'focus loss releases every key', 'Control held from the first tab', 'closing the tab releases Control',
    'Control held from the second tab',
    'a page gone without its releases: the controller releases Control',
    'the page says the session has ended', 'the last picture stays, greyed out',
    'after the end: control off', 'after the end: nothing sent',
]

NEVER_STARTED_CHECKS = [
    'page answered', 'the page says it waits for the picture', 'the page says the session never started',
    'no broken picture', 'never started: control off', 'never started: nothing sent',
]


class SessionInBrowser(FlowCase):
    def browser(self, mode: str, display: th.Xvfb, *args) -> th.Proc:
        screenshots = th.build_dir() / 'test-output' / 'viewer'
        return self.ns.start([browser_node(self), 'session_viewer_test.js', mode, *args],
                             env=th.clean_env(TMPDIR=self.tmp, TERVOL_SCREENSHOTS=screenshots,
                                              **display.env()),
                             cwd=BROWSER_DIR, stdin=True)

    def checks_passed(self, browser: th.Proc, expected: list, *others: th.Proc) -> None:
        code = browser.wait(timeout=300)
        output = browser.text()
        print('\n'.join(l for l in browser.lines() if l.startswith(('screenshot ', 'picture change '))))
        self.assertEqual(code, 0, browser.describe(tail=60) + '\n' + '\n'.join(p.describe() for p in others))
        self.assertNotIn('FAIL', output)
        self.assertEqual([l[3:] for l in browser.lines() if l.startswith('ok ')], expected, output)

    def test_picture_follows_the_screen_and_the_page_controls_it(self):
        programs = th.build_dir() / 'tests'
        display = self.xvfb(ns=self.ns, monitors=th.two_monitors())

        # The browser side paints the desktop first, then waits for the viewer's address.
        browser = self.browser('control', display, programs / 'x11_paint', programs / 'x11_input_probe')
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

        # At the end the host stops while the page is open.
        browser.expect_line('stop the host', timeout=240)
        self.interrupt(host)
        self.assertEqual(controller.wait(timeout=30), 0, controller.describe())
        self.checks_passed(browser, CONTROL_CHECKS, host, controller)
        # Every event of the page was one the host could inject.
        self.assertEqual([l for l in host.lines('stderr') if l.startswith('[control] no se pudo')], [],
                         host.describe())

    def test_page_says_when_the_session_never_started(self):
        display = self.xvfb(ns=self.ns)
        browser = self.browser('never-started', display)
        browser.expect_line('waiting for the viewer address', timeout=60)

        self.start_serve()
        host = self.start_host(server_url(), display=display)
        host_id, _ = self.host_credentials(host)
        # The host is stopped, so the controller waits for its answer while the page opens.
        host.send_signal(signal.SIGSTOP)
        try:
            controller = self.start_connect(host_id, 'ZZZZZZ')
            controller.expect_line('[estado] Verificando contraseña...', timeout=60)
            m = VIEWER_LINE.match(controller.lines()[0])
            self.assertIsNotNone(m, controller.describe())
            browser.write(f'http://{m.group(1)}/?t={m.group(2)}\n')
            browser.expect_line('page waiting', timeout=120)
        finally:
            host.send_signal(signal.SIGCONT)
        self.assert_error_exit(controller, 'el equipo remoto rechazó la conexión: contraseña incorrecta')
        self.checks_passed(browser, NEVER_STARTED_CHECKS, host, controller)
        self.interrupt(host)


if __name__ == '__main__':
    unittest.main()
