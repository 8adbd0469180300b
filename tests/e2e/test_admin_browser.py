"""The admin panel in headless Chromium (playwright-core driving Debian's /usr/bin/chromium)
against the real `serve`, inside the test's own network namespace. The checks live in
tests/browser/admin_panel_test.js; its screenshots of the login page, the password page, the
dashboard and the users page are kept in <build>/test-output/admin/."""

import unittest

import tervol_harness as th
from admin_support import ADMIN_PORT, INITIAL_PASSWORD, AdminCase
from viewer_support import BROWSER_DIR, browser_node

CHECKS = [
    'login page', 'no navigation bar before login', 'login page looks tidy',
    'initial login goes to the password page', 'forced change notice', 'password page looks tidy',
    'secure password generated',
    'password changed', 'dashboard lists the registered host', 'dashboard looks tidy', 'user added',
    'users page looks tidy', 'light mode buttons unchanged', 'dark mode buttons are readable',
    'posts from another port are refused', 'and change nothing', 'the new admin logs in from a second context', 'password reset',
    'the reset logs that admin out', 'its next login goes to the password page', 'delete asks first',
    'user deleted', 'five wrong logins lock the address',
]
SHOTS = ['admin_login.png', 'admin_password.png', 'admin_dashboard.png', 'admin_users.png']


class AdminPanelInBrowser(AdminCase):
    def test_accounts_login_and_lockout(self):
        node = browser_node(self)
        shots = th.build_dir() / 'test-output' / 'admin'
        shots.mkdir(parents=True, exist_ok=True)
        for name in SHOTS:
            (shots / name).unlink(missing_ok=True)
        self.start_panel()
        host = self.ws()
        host.send_json({'t': 'register'})
        host_id = host.recv_json()['id']

        browser = self.ns.start([node, 'admin_panel_test.js', f'http://127.0.0.1:{ADMIN_PORT}', INITIAL_PASSWORD,
                                 host_id, str(shots)],
                                env=th.clean_env(TMPDIR=self.tmp), cwd=BROWSER_DIR)
        code = browser.wait(timeout=240)
        output = browser.text()
        self.assertEqual(code, 0, browser.describe(tail=60) + '\n' + self.proc.describe())
        self.assertNotIn('FAIL', output)
        self.assertEqual([l[3:] for l in browser.lines() if l.startswith('ok ')], CHECKS, output)
        for name in SHOTS:
            self.assertGreater((shots / name).stat().st_size, 10000, name)
        self.assertNotIn(INITIAL_PASSWORD, self.proc.text('stdout') + self.proc.text('stderr'))


if __name__ == '__main__':
    unittest.main()
