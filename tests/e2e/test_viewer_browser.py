"""The viewer page in headless Chromium (playwright-core driving Debian's /usr/bin/chromium),
inside the test's own network namespace. The checks live in tests/browser/viewer_page_test.js."""

import shutil
import unittest

import tervol_harness as th
from viewer_support import demo_path

BROWSER_DIR = th.repo_dir() / 'tests' / 'browser'


class ViewerPageInBrowser(th.TestCase):
    def test_viewer_page(self):
        node = shutil.which('node', path='/usr/local/bin:/usr/bin:/bin')
        self.assertIsNotNone(node, 'node is missing (Debian package nodejs)')
        self.assertTrue((BROWSER_DIR / 'node_modules' / 'playwright-core').is_dir(),
                        'playwright-core is missing: run scripts/install-node-deps.sh')
        ns = self.netns()
        proc = ns.start([node, 'viewer_page_test.js', demo_path()], env=th.clean_env(TMPDIR=self.tmp),
                        cwd=BROWSER_DIR)
        code = proc.wait(timeout=240)
        output = proc.text()
        self.assertEqual(code, 0, proc.describe())
        self.assertNotIn('FAIL', output)
        for name in ['first frame shown', 'frame 0,0,255 shown within 1 s', 'left click', 'keys',
                     'back button keeps the page', 'upload reaches the sender', 'wrong token gets 403']:
            self.assertIn(f'ok {name}\n', output)


if __name__ == '__main__':
    unittest.main()
