"""File transfer end to end: `serve`, `host` and `connect` in a network namespace; files uploaded
to the controller's local viewer (with curl, and through Chromium's file input) travel to the host
over the "file" channel and are compared there by SHA-256."""

import hashlib
import os
import re
import urllib.parse
from pathlib import Path

import tervol_harness as th
from flow_support import VIEWER_LINE, FlowCase
from viewer_support import BROWSER_DIR, browser_node

MIB = 1024 * 1024
RECEIVED = re.compile(r'^\[archivos\] recibido «(.*)» → (.*)$')


def sha_of(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def random_file(path: Path, size: int) -> Path:
    with open(path, 'wb') as f:
        left = size
        while left > 0:
            n = min(left, 4 * MIB)
            f.write(os.urandom(n))
            left -= n
    return path


class FileSessions(FlowCase):
    def setUp(self) -> None:
        super().setUp()
        self.display = self.xvfb(ns=self.ns, size='640x480')
        self.ctrl_tmp = self.tmp / 'ctrl-tmp'
        self.ctrl_tmp.mkdir()
        self.originals = self.tmp / 'originales'
        self.originals.mkdir()
        self.start_serve()

    def start_session(self, host_env: dict = None, ctrl_env: dict = None) -> tuple:
        return super().start_session(self.display, host_env or {}, {'TMPDIR': self.ctrl_tmp, **(ctrl_env or {})})

    def viewer_url(self, ctrl: th.Proc) -> tuple:
        m = VIEWER_LINE.match(ctrl.lines()[0])
        self.assertIsNotNone(m, ctrl.describe())
        return m.group(1), m.group(2)

    def curl_upload(self, ctrl: th.Proc, path: Path, name: str) -> int:
        address, token = self.viewer_url(ctrl)
        url = f'http://{address}/upload?t={token}&name={urllib.parse.quote(name, safe="")}'
        out = self.ns.run(['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST',
                           '-H', 'Content-Type: application/octet-stream', '-H', 'Expect:',
                           '-T', str(path), url], timeout=300)
        return int(out.stdout.strip())

    def browser_upload(self, ctrl: th.Proc, *paths: Path) -> list:
        """The page's upload text for each file chosen in Chromium's file input."""
        address, token = self.viewer_url(ctrl)
        browser = self.ns.start([browser_node(self), 'file_upload_test.js', f'http://{address}/?t={token}',
                                 *map(str, paths)],
                                env=th.clean_env(TMPDIR=self.tmp), cwd=BROWSER_DIR)
        code = browser.wait(timeout=600)
        self.assertEqual(code, 0, browser.describe())
        return [l.split(': ', 1)[1] for l in browser.lines() if l.startswith('uploaded ')]

    def received(self, host: th.Proc, name: str, count: int = 1) -> list:
        """Where the host stored the first `count` files received under `name`."""
        def found():
            return [Path(m.group(2)) for m in map(RECEIVED.match, host.lines()) if m and m.group(1) == name]
        th.wait_until(lambda: len(found()) >= count, timeout=300, message=lambda: f'{name} received\n{host.describe()}')
        return found()

    def upload_folders(self) -> list:
        return [p.name for p in self.ctrl_tmp.iterdir() if p.name.startswith('tervol-link-subida-')]

    def test_uploads_arrive_intact(self):
        home = self.tmp / 'home-host'
        (home / 'Downloads').mkdir(parents=True)
        host, ctrl = self.start_session(host_env={'HOME': home})
        folder = home / 'Downloads' / 'Tervol Link'

        sizes = {'vacío.bin': 0, 'uno.bin': 1, 'pieza.bin': 16384, 'pieza y uno.bin': 16385,
                 'grande.bin': 200 * MIB}
        originals = {name: random_file(self.originals / f'{i}.bin', size)
                     for i, (name, size) in enumerate(sizes.items())}
        for name, path in originals.items():
            self.assertEqual(self.curl_upload(ctrl, path, name), 202, name)
        for name, path in originals.items():
            stored = self.received(host, name)[0]
            self.assertEqual(stored, folder / name)
            self.assertEqual(sha_of(stored), sha_of(path), name)

        # An existing name gets the next number; the first file stays as it was.
        again = random_file(self.originals / 'otra.bin', 3000)
        self.assertEqual(self.curl_upload(ctrl, again, 'uno.bin'), 202)
        self.assertEqual(self.received(host, 'uno.bin', 2)[1], folder / 'uno (1).bin')
        self.assertEqual(sha_of(folder / 'uno (1).bin'), sha_of(again))
        self.assertEqual(sha_of(folder / 'uno.bin'), sha_of(originals['uno.bin']))

        # Picked in the page.
        picked = [random_file(self.originals / 'informe final.pdf', 300_000),
                  random_file(self.originals / 'foto.png', 16385)]
        self.assertEqual(self.browser_upload(ctrl, *picked),
                         ['«informe final.pdf» en camino al equipo remoto', '«foto.png» en camino al equipo remoto'])
        for path in picked:
            self.assertEqual(sha_of(self.received(host, path.name)[0]), sha_of(path))

        # The sender has reported every file, and has deleted the uploads with their folders.
        th.wait_until(lambda: len([l for l in ctrl.lines() if l.startswith('[archivos] enviado «')]) == 8,
                      timeout=60, message=ctrl.describe())
        th.wait_until(lambda: not self.upload_folders(), timeout=30, message=str(self.upload_folders()))
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(list(sizes) + ['uno (1).bin', 'informe final.pdf', 'foto.png']))
        self.end_session(host, ctrl)

    def test_refusals(self):
        # Receiving switched off on the host: the refusal reaches the controller.
        host, ctrl = self.start_session(host_env={'TERVOL_NOFILES': '1'})
        small = random_file(self.originals / 'a.txt', 10)
        self.assertEqual(self.curl_upload(ctrl, small, 'a.txt'), 202)
        ctrl.expect_line('[archivos] envío de «a.txt» fallido: el otro equipo no admite recibir archivos',
                         timeout=60)
        host.expect_line('[archivos] recepción de «a.txt» fallido: rechazado: el otro equipo no admite '
                         'recibir archivos', timeout=10)
        self.end_session(host, ctrl)

        # Size limits: the controller's own limit gives 413 in the viewer, the host's a refusal.
        downloads = self.tmp / 'recibidos'
        host, ctrl = self.start_session(host_env={'TERVOL_MAX_FILE_MB': '1', 'TERVOL_DOWNLOADS': downloads},
                                        ctrl_env={'TERVOL_MAX_FILE_MB': '2'})
        medium = random_file(self.originals / 'mediano.bin', MIB + MIB // 2)
        self.assertEqual(self.curl_upload(ctrl, medium, 'mediano.bin'), 202)
        ctrl.expect_line('[archivos] envío de «mediano.bin» fallido: el archivo supera el máximo admitido '
                         '(1 MB)', timeout=60)
        big = random_file(self.originals / 'enorme.bin', 2 * MIB + 1)
        self.assertEqual(self.curl_upload(ctrl, big, 'enorme.bin'), 413)
        self.assertEqual(self.browser_upload(ctrl, big), ['«enorme.bin» es demasiado grande'])
        exact = random_file(self.originals / 'justo.bin', MIB)
        self.assertEqual(self.curl_upload(ctrl, exact, 'justo.bin'), 202)
        self.assertEqual(sha_of(self.received(host, 'justo.bin')[0]), sha_of(exact))
        self.assertEqual(sorted(p.name for p in downloads.iterdir()), ['justo.bin'])
        self.end_session(host, ctrl)

    def test_sender_killed_mid_transfer(self):
        downloads = self.tmp / 'recibidos'
        host, ctrl = self.start_session(host_env={'TERVOL_DOWNLOADS': downloads})
        big = random_file(self.originals / 'grande.bin', 200 * MIB)
        self.assertEqual(self.curl_upload(ctrl, big, 'grande.bin'), 202)

        def partial():
            parts = list(downloads.glob('.grande.bin.*.part')) if downloads.is_dir() else []
            return parts and parts[0].stat().st_size > 0
        th.wait_until(partial, timeout=60, interval=0.01, message=host.describe())
        ctrl.kill()
        host.expect_line('[archivos] recepción de «grande.bin» fallido: se perdió la conexión', timeout=120)
        # The event comes first, then the partial file goes; nothing ever had the final name.
        th.wait_until(lambda: not list(downloads.iterdir()), timeout=10,
                      message=lambda: str(list(downloads.iterdir())))
        self.assertIn('[host] cliente desconectado', host.lines())
        self.interrupt(host)
