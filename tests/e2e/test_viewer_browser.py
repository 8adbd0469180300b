"""The viewer page in headless Chromium (playwright-core driving Debian's /usr/bin/chromium),
inside the test's own network namespace. The checks live in tests/browser/viewer_page_test.js."""

import unittest

import tervol_harness as th
from viewer_support import BROWSER_DIR, browser_node, demo_path


class ViewerPageInBrowser(th.TestCase):
    def test_viewer_page(self):
        node = browser_node(self)
        ns = self.netns()
        proc = ns.start([node, 'viewer_page_test.js', demo_path()], env=th.clean_env(TMPDIR=self.tmp),
                        cwd=BROWSER_DIR)
        code = proc.wait(timeout=240)
        output = proc.text()
        self.assertEqual(code, 0, proc.describe())
        self.assertNotIn('FAIL', output)
        for name in ['first frame shown', 'frame 0,0,255 shown within 1 s', 'tall frame shown', 'tall frame size',
                     'tall frame at 0.999', 'tall frame in strips', 'strips: host', 'strips: markers out of order',
                     'strips: a marker too many', 'strips: interval not whole rows', 'strips: no 4:2:0',
                     'strips: progressive', 'strips: without its end', 'strips: height of one strip',
                     'small frame again', 'small frame whole, in one video', 'burst ends on its last frame',
                     'frame after the burst shown', 'left click', 'keys',
                     'rolled capital released as pressed', 'key released when the picture loses the focus',
                     'back button keeps the page', 'blur releases held keys', 'upload reaches the sender',
                     'end of the stream shown', 'nothing sent after the end', 'wrong token gets 403']:
            self.assertIn(f'ok {name}\n', output)


if __name__ == '__main__':
    unittest.main()
