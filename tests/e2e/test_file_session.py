"""File transfer end to end: `serve`, `host` and `connect` in a network namespace; files uploaded
to the controller's local viewer (with curl, and through Chromium's file input) travel to the host
over the "file" channel and are compared there by SHA-256."""

import hashlib
import os
import re
import urllib.parse
from pathlib import Path

import tervol_harness as th
from flow_support import VIEWER_LINE, FlowCase, server_url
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


# Holds an exclusive flock on each path given, as a live transfer holds its ".part" file or
# upload folder, until it is ended.
HOLD_LOCKS = ('import fcntl, os, signal, sys\n'
              'fds = [os.open(p, os.O_RDONLY) for p in sys.argv[1:]]\n'
              'for fd in fds: fcntl.flock(fd, fcntl.LOCK_EX)\n'
              'print("retenidos", flush=True)\n'
              'signal.pause()\n')


def stale_parts_line(count: int, folder: Path) -> str:
    if count == 1:
        return f'[archivos] borrado 1 archivo a medio recibir de una ejecución interrumpida en «{folder}»'
    return f'[archivos] borrados {count} archivos a medio recibir de ejecuciones interrumpidas en «{folder}»'


def leftover_lookalikes(case: th.TestCase, downloads: Path, temp: Path) -> tuple:
    """In the download and temporary folders: entries named like ours that are not ours to
    delete, and entries of our shape held by a live process (started here, ended by the test's
    clean-up). Gives both lists of paths, which must all survive a start."""
    downloads.mkdir(parents=True, exist_ok=True)
    temp.mkdir(parents=True, exist_ok=True)
    foreign = [downloads / '.foto.jpg.part', downloads / '.foto.jpg.0BADCAFE.part',
               downloads / '.compartido.0badcafe.part', temp / 'tervol-link-subida-mio',
               temp / 'tervol-link-subida-0123456789abcdef']
    for path in foreign[:3]:
        path.write_bytes(b'ajeno')
    foreign[2].chmod(0o644)
    foreign[3].mkdir(mode=0o700)
    foreign[4].mkdir(mode=0o755)
    held_part = downloads / '.en curso.bin.0badcafe.part'
    held_part.write_bytes(b'a medias')
    held_part.chmod(0o600)
    held_upload = temp / 'tervol-link-subida-00000000deadbeef'
    held_upload.mkdir(mode=0o700)
    (held_upload / 'en curso.bin').write_bytes(b'a medias')
    holder = case.start(['python3', '-c', HOLD_LOCKS, str(held_part), str(held_upload)], env=th.clean_env())
    holder.expect_line('retenidos', timeout=20)
    return foreign, [held_part, held_upload / 'en curso.bin']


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

    def big_file_under_way(self) -> tuple:
        """A session whose host has begun to receive a 200 MiB upload into its own folder."""
        downloads = self.tmp / 'recibidos'
        host, ctrl = self.start_session(host_env={'TERVOL_DOWNLOADS': downloads})
        big = random_file(self.originals / 'grande.bin', 200 * MIB)
        self.assertEqual(self.curl_upload(ctrl, big, 'grande.bin'), 202)

        def partial():
            parts = list(downloads.glob('.grande.bin.*.part')) if downloads.is_dir() else []
            return parts and parts[0].stat().st_size > 0
        th.wait_until(partial, timeout=60, interval=0.01, message=host.describe())
        return downloads, host, ctrl

    def test_sender_killed_mid_transfer(self):
        downloads, host, ctrl = self.big_file_under_way()
        ctrl.kill()
        host.expect_line('[archivos] recepción de «grande.bin» fallido: se perdió la conexión', timeout=120)
        # The event comes first, then the partial file goes; nothing ever had the final name.
        th.wait_until(lambda: not list(downloads.iterdir()), timeout=10,
                      message=lambda: str(list(downloads.iterdir())))
        # The session's end is reported too, before or after the transfer's.
        th.wait_until(lambda: '[host] cliente desconectado' in host.lines(), timeout=20,
                      message=host.describe())
        self.interrupt(host)

    def test_sender_ended_mid_transfer_leaves_no_upload_copy(self):
        # Ctrl+C on the controller while an upload is being sent: the copy it kept of the
        # upload goes with the program, not at some later start.
        downloads, host, ctrl = self.big_file_under_way()
        self.assertEqual(len(self.upload_folders()), 1)
        self.interrupt(ctrl)
        self.assertEqual(self.upload_folders(), [])
        host.expect_line('[archivos] recepción de «grande.bin» fallido: se perdió la conexión', timeout=120)
        self.interrupt(host)

    def test_leftovers_of_killed_runs_go_at_the_next_start(self):
        downloads, host, ctrl = self.big_file_under_way()
        # Both killed mid-transfer: neither gets to clean up.
        host.kill()
        ctrl.kill()
        stale_parts = list(downloads.glob('.grande.bin.*.part'))
        stale_uploads = [self.ctrl_tmp / name for name in self.upload_folders()]
        self.assertEqual((len(stale_parts), len(stale_uploads)), (1, 1))
        keep, held = leftover_lookalikes(self, downloads, self.ctrl_tmp)

        # The next start of each removes what the killed one left, and says so.
        host = self.start_host(server_url(), display=self.display, TERVOL_DOWNLOADS=downloads)
        host_id, password = self.host_credentials(host, notice=stale_parts_line(1, downloads) + '\n')
        ctrl = self.start_connect(host_id, password, TMPDIR=self.ctrl_tmp)
        ctrl.expect_line('[estado] conectado', timeout=60)
        self.assertIn(f'[archivos] borrada 1 copia de subida de una ejecución interrumpida en «{self.ctrl_tmp}»',
                      ctrl.lines())
        for path in stale_parts + stale_uploads:
            self.assertFalse(path.exists(), path)
        for path in keep + held:
            self.assertTrue(path.exists(), path)

        # Nothing that the new runs need went with them.
        small = random_file(self.originals / 'pequeño.bin', 1000)
        self.assertEqual(self.curl_upload(ctrl, small, 'pequeño.bin'), 202)
        self.assertEqual(sha_of(self.received(host, 'pequeño.bin')[0]), sha_of(small))
        self.end_session(host, ctrl)
