"""Headless Chromium's RTCPeerConnection against the own ICE/DTLS/SCTP stack, in the test's own
network namespace with only lo: Chromium as offerer and as answerer, non-trickle. The checks live
in tests/browser/stack_interop_test.js, which drives both Chromium and tests/programs/
stack_line_peer and relays the descriptions between them."""

import unittest

import tervol_harness as th
from viewer_support import BROWSER_DIR, browser_node

OFFERS = ['its offer lists its candidates', 'its offer candidates are plain addresses', 'our stack answers',
          'our stack receives the channels by label, unordered as unordered']
ANSWERS = ['our stack offers', 'its answer lists its candidates', 'its answer candidates are plain addresses',
           'Chromium receives the channels by label, unordered as unordered']
COMMON = [
    'both sides see every channel open', 'Chromium takes our message size limit',
    "our stack receives Chromium's text and binary messages intact",
    'Chromium receives our text and binary messages intact', 'Chromium refuses a message over our limit',
    'our stack sends nothing over 64 KiB',
]
# Who offers, who closes, and the checks of that session's end.
SESSIONS = [
    ('chromium offers, ours closes', OFFERS, ['Chromium sees our close at once']),
    ('chromium answers, channel closes', ANSWERS, ['a channel Chromium opens later carries messages both ways',
                                                   "our stack sees Chromium's channel close at once",
                                                   'the other channel closes on Chromium too']),
    ('chromium offers, connection closes', OFFERS, ["our stack sees Chromium's close at once"]),
]


class StackInteropInBrowser(th.TestCase):
    def test_chromium_as_offerer_and_as_answerer(self):
        node = browser_node(self)
        ns = self.netns()
        peer = str(th.build_dir() / 'tests' / 'stack_line_peer')
        browser = ns.start([node, 'stack_interop_test.js', peer], env=th.clean_env(TMPDIR=self.tmp),
                           cwd=BROWSER_DIR)
        code = browser.wait(timeout=240)
        output = browser.text()
        self.assertEqual(code, 0, browser.describe(tail=80))
        self.assertNotIn('FAIL', output)
        wanted = [f'{who}: {c}' for who, start, end in SESSIONS for c in start + COMMON + end]
        got = [l[3:] for l in browser.lines() if l.startswith('ok ')]
        self.assertEqual(sorted(got), sorted(wanted), output)


if __name__ == '__main__':
    unittest.main()
