"""Clipboard exchange end to end: `serve`, `host` and `connect` in a network namespace, the host
and the controller each on an Xvfb display of its own, the clipboards set and read with xclip
(and with the test owner where a test must see what was asked of a clipboard)."""

import re
import time

import tervol_harness as th
from clip_support import PNG, TEXT, Clipboards, digest, noise_image, png_file
from flow_support import FlowCase

MIB = 1024 * 1024
SENT_TEXT = re.compile(r'^\[portapapeles\] enviando texto \((\d+) bytes\)$')
SENT_IMAGE = re.compile(r'^\[portapapeles\] enviando imagen (\d+x\d+)$')


def sent(proc: th.Proc, pattern) -> list:
    """What a side reports having sent (TERVOL_DEBUG), in order."""
    return [m.group(1) for m in map(pattern.match, proc.lines('stderr')) if m]


class ClipboardSessions(FlowCase):
    def setUp(self) -> None:
        super().setUp()
        self.host_display = self.xvfb(ns=self.ns, size='640x480')
        self.ctrl_display = self.xvfb(ns=self.ns, size='640x480')
        self.host_clip = Clipboards(self.host_display, self.tmp)
        self.ctrl_clip = Clipboards(self.ctrl_display, self.tmp)
        self.start_serve()

    def start_session(self, host_env: dict = None, ctrl_env: dict = None) -> tuple:
        return super().start_session(self.host_display, {'TERVOL_DEBUG': '1', **(host_env or {})},
                                     {'TERVOL_DEBUG': '1', **self.ctrl_display.env(), **(ctrl_env or {})})

    def read_by_text_watcher(self, owner: th.Proc) -> None:
        """Until the test owner has been asked for its text three times: the image watcher, which
        looks for text first, asks at most once a second, so the text watcher asked too."""
        for _ in range(3):
            owner.expect_line('request UTF8_STRING', timeout=20)

    def test_text_both_ways(self):
        # Before the session: the controller's clipboard is pushed at the start, the host's is not.
        initial = 'inicial del controlador'.encode()
        self.ctrl_clip.set(initial)
        self.host_clip.set('base del host'.encode())
        host, ctrl = self.start_session()
        self.host_clip.wait_for(initial)

        pairs = [
            ('hola desde el controlador', 'hola desde el host'),
            ('ñ€日本', '日本€ñ'),
            (('abcdefghij' * MIB)[:MIB], ('0123456789' * MIB)[:MIB]),
        ]
        for from_ctrl, from_host in pairs:
            self.ctrl_clip.set(from_ctrl.encode())
            self.host_clip.wait_for(from_ctrl.encode())
            self.host_clip.set(from_host.encode())
            self.ctrl_clip.wait_for(from_host.encode())

        # Copied twice on the controller: sent once. The test owner says when the controller
        # has read the second copy.
        again = 'copiado dos veces'.encode()
        self.ctrl_clip.set(again)
        self.host_clip.wait_for(again)
        self.read_by_text_watcher(self.ctrl_clip.owner(again))

        # One byte over 1 MiB is not sent: once the controller has read it, a later text arrives
        # and the long one never did.
        over = ('x' * (MIB + 1)).encode()
        self.read_by_text_watcher(self.ctrl_clip.owner(over))
        later = 'después del límite'.encode()
        self.ctrl_clip.set(later)
        self.host_clip.wait_for(later)
        self.assertNotEqual(self.host_clip.get(), over)

        # No echo: each side sent exactly what was copied on it, once.
        self.assertEqual(sent(ctrl, SENT_TEXT),
                         [str(len(t)) for t in [initial, *(p[0].encode() for p in pairs), again, later]],
                         ctrl.describe())
        self.assertEqual(sent(host, SENT_TEXT), [str(len(p[1].encode())) for p in pairs], host.describe())
        self.end_session(host, ctrl)

    def test_images_both_ways(self):
        host, ctrl = self.start_session()
        # About 3 MB of PNG: more than xclip puts into one property, so it crosses X by INCR.
        png, pixels = noise_image(880, 880, seed=1)
        self.assertGreater(len(png), 3_000_000)
        self.ctrl_clip.set(png, PNG)
        self.host_clip.wait_for_image(digest(880, 880, pixels))

        png, pixels = noise_image(870, 890, seed=2)
        self.host_clip.set(png, PNG)
        self.ctrl_clip.wait_for_image(digest(870, 890, pixels))

        # 20 megapixels are refused: once the controller has asked for it, a later image arrives
        # and the large one never went out.
        huge = png_file(5000, 4000, bytes(5000 * 4000), grey=True)
        owner = self.ctrl_clip.owner(huge, PNG)
        owner.expect_line('request image/png', timeout=20)
        png, pixels = noise_image(64, 48, seed=3)
        self.ctrl_clip.set(png, PNG)
        self.host_clip.wait_for_image(digest(64, 48, pixels))

        self.assertEqual(sent(ctrl, SENT_IMAGE), ['880x880', '64x48'], ctrl.describe())
        self.assertEqual(sent(host, SENT_IMAGE), ['870x890'], host.describe())
        self.assertEqual(sent(ctrl, SENT_TEXT) + sent(host, SENT_TEXT), [])
        self.end_session(host, ctrl)

    def assert_untouched(self, owner: th.Proc) -> None:
        """The test owner was neither asked for its content nor replaced."""
        self.assertEqual(owner.lines(), ['ready'], owner.describe())
        self.assertTrue(owner.running(), owner.describe())

    def test_noclip_on_the_host(self):
        host_owner = self.host_clip.owner('del host'.encode())
        self.ctrl_clip.set('del controlador'.encode())
        host, ctrl = self.start_session(host_env={'TERVOL_NOCLIP': '1'})
        ctrl.expect_line(SENT_TEXT, timeout=20, stream='stderr')
        time.sleep(1.5)  # nothing to wait for: the host must simply leave its clipboard alone
        self.assert_untouched(host_owner)
        self.assertEqual(sent(host, SENT_TEXT) + sent(host, SENT_IMAGE), [])
        self.end_session(host, ctrl)

    def test_noclip_on_the_controller(self):
        ctrl_owner = self.ctrl_clip.owner('del controlador'.encode())
        host_owner = self.host_clip.owner('base del host'.encode())
        host, ctrl = self.start_session(ctrl_env={'TERVOL_NOCLIP': '1'})
        # The host's first look is its baseline, not sent; what is copied afterwards goes out.
        host_owner.expect_line('request UTF8_STRING', timeout=20)
        self.host_clip.set('nuevo en el host'.encode())
        host.expect_line(SENT_TEXT, timeout=20, stream='stderr')
        time.sleep(1.5)  # nothing to wait for: the controller must simply leave its clipboard alone
        self.assert_untouched(ctrl_owner)
        self.assertEqual(sent(ctrl, SENT_TEXT) + sent(ctrl, SENT_IMAGE), [])
        self.end_session(host, ctrl)


if __name__ == '__main__':
    import unittest
    unittest.main()
