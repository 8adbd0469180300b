"""The clipboards of the end-to-end clipboard tests and benchmark: xclip and the test owner on a
display inside a network namespace, PNG files made with the standard library, and their pixels
read back by tests/programs/png_pixels (libpng's own reader)."""

from __future__ import annotations

import hashlib
import os
import random
import struct
import subprocess
import zlib
from pathlib import Path
from typing import Optional

import tervol_harness as th

TEXT = 'UTF8_STRING'
PNG = 'image/png'


def png_file(width: int, height: int, pixels: bytes, grey: bool = False) -> bytes:
    """An 8-bit PNG (RGBA, or grey with grey=True) of the given pixels, rows unfiltered."""
    depth = 1 if grey else 4

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    stride = width * depth
    raw = b''.join(b'\0' + pixels[y * stride:(y + 1) * stride] for y in range(height))
    header = struct.pack('>IIBBBBB', width, height, 8, 0 if grey else 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 1))
            + chunk(b'IEND', b''))


def noise_image(width: int, height: int, seed: int) -> tuple:
    """(PNG bytes, RGBA pixels) of random pixels: they hardly compress."""
    pixels = random.Random(seed).randbytes(width * height * 4)
    return png_file(width, height, pixels), pixels


def pixels_of(png: bytes, work: Path) -> Optional[tuple]:
    """(width, height, sha256 of the RGBA pixels) of a PNG, or None when it is none."""
    path = work / f'readback-{os.getpid()}.png'
    path.write_bytes(png)
    tool = th.build_dir() / 'tests' / 'png_pixels'
    out = th.run([str(tool), str(path)], timeout=60).stdout.split()
    path.unlink()
    if len(out) != 3:
        return None
    return int(out[0]), int(out[1]), out[2]


def digest(width: int, height: int, pixels: bytes) -> tuple:
    return width, height, hashlib.sha256(pixels).hexdigest()


class Clipboards:
    """xclip and the test owner against one display (made inside a network namespace); their
    input files go to `work`."""

    def __init__(self, display: th.Xvfb, work: Path):
        self.display = display
        self.work = work
        self.count = 0

    def _file(self, data: bytes) -> Path:
        self.count += 1
        path = self.work / f'clip-{self.display.number}-{self.count}'
        path.write_bytes(data)
        return path

    def set(self, data: bytes, target: str = TEXT, wait: bool = True) -> th.Proc:
        """xclip takes the CLIPBOARD with `data` as `target` (it runs until another owner
        comes, and is ended by PID after the test); with `wait`, returns once it serves the
        data."""
        proc = self.display.ns.start(['xclip', '-selection', 'clipboard', '-quiet', '-t', target,
                                      '-i', str(self._file(data))],
                                     env=th.clean_env(**self.display.env()))
        if wait:
            th.wait_until(lambda: self.get(target, timeout=2) == data, timeout=20,
                          message=lambda: f'xclip to serve {len(data)} bytes as {target}\n{proc.describe()}')
        return proc

    def owner(self, data: bytes, target: str = TEXT) -> th.Proc:
        """The test owner serving `data` as `target`: it prints "request <target>" for each
        request and "lost" when another client takes the selection."""
        proc = self.display.ns.start([str(th.build_dir() / 'tests' / 'x11_clip_owner'), 'serve', target,
                                      str(self._file(data))],
                                     env=th.clean_env(**self.display.env()), stdin=True)
        proc.expect_line('ready', timeout=20)
        return proc

    def get(self, target: str = TEXT, timeout: float = 5) -> Optional[bytes]:
        """What another client reads as `target` now; None when the owner refuses or does not
        answer within `timeout` (xclip is then ended by PID)."""
        argv = self.display.ns.prefix() + ['xclip', '-selection', 'clipboard', '-o', '-t', target]
        try:
            res = subprocess.run(argv, env=th.clean_env(**self.display.env()), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return res.stdout if res.returncode == 0 else None

    def wait_for(self, data: bytes, target: str = TEXT, timeout: float = 30) -> None:
        th.wait_until(lambda: self.get(target) == data, timeout=timeout, interval=0.05,
                      message=lambda: f'{len(data)} bytes as {target} on {self.display.display}')

    def wait_for_image(self, expected: tuple, timeout: float = 30) -> None:
        def arrived() -> bool:
            png = self.get(PNG)
            return png is not None and pixels_of(png, self.work) == expected
        th.wait_until(arrived, timeout=timeout, interval=0.1,
                      message=lambda: f'the image {expected[:2]} on {self.display.display}')
