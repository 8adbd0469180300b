"""The desktop window under Xvfb against the real `serve`, in the test's own network namespace:
the window's class, size and icon, sharing this computer, connecting to a `host` on a second
display with two monitors by typing its ID and password, the remote picture, input reaching a
window on the host, the screen picker, "Desconectar", files dropped on the window and received by
it, the leftovers of killed runs removed at start, and settings that survive a restart.

The window's widgets sit where the layout puts them at its fixed start size (760×620, no window
manager, DejaVu fonts); the positions below are points in the window. Screenshots of each state
are written to build/test-output/window/ (the ones in docs/ come from there)."""

import re
import shutil
import urllib.parse
from pathlib import Path

import tervol_harness as th
from flow_support import VIEWER_LINE, FlowCase, server_url
from test_file_session import RECEIVED, leftover_lookalikes, random_file, sha_of, stale_parts_line

HOME = (760, 620)
REMOTE = (1280, 760)
# Home view.
COPY_ID = (227, 170)
COPY_PASSWORD = (132, 223)
ID_FIELD = (560, 135)
PASSWORD_FIELD = (560, 179)
CONNECT = (470, 219)
SETTINGS = (727, 596)
SEND_FILE = (80, 321)  # "Enviar archivo…", while a viewer is connected
# Remote view's toolbar (its first row is the same at every width).
DISCONNECT = (52, 18)
SCREEN_1 = (144, 18)
SCREEN_2 = (225, 18)
FULL_SCREEN = (600, 18)  # at 1280 points wide
# The notice line below the home view's two columns (left, top, right, bottom), and the colours
# of an error there and of a button.
NOTICE_LINE = (4, 368, 756, 392)
NOTICE_RED = (239, 83, 80)
BUTTON = (34, 68, 108)
# Host screen: the left monitor red with a green top-left quarter, the right one blue.
RED, GREEN, BLUE = (200, 40, 40), (40, 200, 40), (40, 40, 200)
# Texts of a sharing error (and its status dot) and of a connect error.
ORANGE_TEXT, RED_TEXT = (255, 167, 38), (239, 83, 80)
# A long server URL on a port where nothing answers.
DOWN_SERVER = ('wss://127.0.0.1:9/tervol-link/senalizacion/servidor-principal-de-la-oficina-central'
               '/sala-de-reuniones-numero-dos')


def output_dir():
    path = th.build_dir() / 'test-output' / 'window'
    path.mkdir(parents=True, exist_ok=True)
    return path


def read_ppm(path):
    data = path.read_bytes()
    parts = data.split(b'\n', 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def pixel(image, x, y):
    width, _, px = image
    i = (y * width + x) * 3
    return tuple(px[i:i + 3])


def near(colour, wanted, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


class DesktopWindow(FlowCase):
    def setUp(self):
        super().setUp()
        self.config_home = self.tmp / 'config'
        self.gui_display = self.xvfb(ns=self.ns, size='1920x1080')
        self.painter = self.ns.start([str(th.build_dir() / 'tests' / 'x11_paint')],
                                     env=th.clean_env(**self.gui_display.env()), stdin=True)

    # ---- the window ---------------------------------------------------------------------

    def with_tool(self, name, script):
        """PATH with a folder holding the shell script `name` ahead of the usual one."""
        tools = self.tmp / 'tools'
        tools.mkdir(exist_ok=True)
        tool = tools / name
        tool.write_text('#!/bin/sh\n' + script)
        tool.chmod(0o755)
        return f'{tools}:{th.clean_env()["PATH"]}'

    def start_window(self, url=server_url(), **env):
        window = self.ns.start([th.exe()], env=th.clean_env(
            RD_SERVER=url, XDG_CONFIG_HOME=self.config_home, **self.gui_display.env(), **env))
        found = th.wait_until(lambda: self.xdo(['search', '--classname', 'tervol-link'], check=False).strip(),
                              timeout=20, message=lambda: 'the window\n' + window.describe())
        self.window_id = found.split()[0]
        return window

    def xdo(self, args, check=True):
        return self.gui_display.xrun(['xdotool'] + args, check=check).stdout

    def click(self, point):
        self.xdo(['mousemove', str(point[0]), str(point[1]), 'click', '1'])

    def resize(self, size, window):
        self.xdo(['windowsize', self.window_id, str(size[0]), str(size[1])])
        self.wait_size(size, window)

    def window_size(self):
        info = self.gui_display.xrun(['xwininfo', '-id', self.window_id]).stdout
        return (int(re.search(r'Width: (\d+)', info).group(1)), int(re.search(r'Height: (\d+)', info).group(1)))

    def wait_size(self, size, window):
        th.wait_until(lambda: self.window_size() == size, timeout=60,
                      message=lambda: f'window size {size}, now {self.window_size()}\n{window.describe()}')

    def shot(self, name, size, painter=None):
        """The window's area of the screen: a PPM for the checks, a PNG for people."""
        painter = painter or self.painter
        for suffix in ('ppm', 'png'):
            path = output_dir() / f'{name}.{suffix}'
            painter.write(f'shot 0 0 {size[0]} {size[1]} {path}\n')
            painter.expect_line(f'shot {size[0]}x{size[1]}', timeout=20)
        return read_ppm(output_dir() / f'{name}.ppm')

    def clipboard(self):
        return self.gui_display.xrun(['xclip', '-o', '-selection', 'clipboard'], check=False).stdout

    def close_window(self, window):
        self.painter.write(f'close {self.window_id}\n')
        self.painter.expect_line('closing', timeout=10)
        self.assertEqual(window.wait(timeout=20), 0, window.describe())

    def copied(self, button, pattern):
        """Presses a "Copiar" button until the clipboard holds what it copies."""
        def attempt():
            self.click(button)
            text = self.clipboard()
            return text if re.fullmatch(pattern, text) else None
        return th.wait_until(attempt, timeout=30, interval=0.3, message=f'clipboard matching {pattern}')

    def connect_by_typing(self, host, window):
        """Types the host's ID and password into the connect form and waits for the remote view."""
        remote_id, remote_password = self.host_credentials(host)
        self.click(ID_FIELD)
        self.xdo(['type', remote_id])
        self.click(PASSWORD_FIELD)
        self.xdo(['type', remote_password])
        self.click(CONNECT)
        self.wait_size(REMOTE, window)

    def notice_points(self, name, colour):
        """Where the home view's notice line shows `colour`, in a screenshot called `name`."""
        image = self.shot(name, HOME)
        left, top, right, bottom = NOTICE_LINE
        return [(x, y) for y in range(top, bottom) for x in range(left, right, 2)
                if near(pixel(image, x, y), colour, 12)]

    def points_of(self, image, colour, box):
        """The points in `box` (left, top, right, bottom) whose colour is `colour`."""
        left, top, right, bottom = box
        return [(x, y) for y in range(top, bottom) for x in range(left, right)
                if near(pixel(image, x, y), colour, 12)]

    def drop(self, point, *paths):
        """Drags the files from another client and drops them at `point`, as a file manager does."""
        done = self.gui_display.xrun([str(th.build_dir() / 'tests' / 'x11_drop'), self.window_id,
                                      str(point[0]), str(point[1]), *map(str, paths)], timeout=30)
        self.assertIn('finished accept', done.stdout)

    # ---- tests --------------------------------------------------------------------------

    def test_window_shares_connects_controls_and_disconnects(self):
        self.start_serve()
        window = self.start_window()
        self.assertEqual(self.window_size(), HOME)
        wm_class = self.gui_display.xrun(['xprop', '-id', self.window_id, 'WM_CLASS']).stdout
        self.assertIn('"tervol-link", "tervol-link"', wm_class)
        # The icon is set just after the window is made: wait for it.
        def icon():
            text = self.gui_display.xrun(['xprop', '-id', self.window_id, '-notype', '32c', '_NET_WM_ICON']).stdout
            return text.split('=', 1)[1].strip() if '=' in text else None
        self.assertTrue(th.wait_until(icon, timeout=10, message='the window icon').startswith('256, 256,'))

        # Sharing starts with the window: the ID (grouped 3-3-3 on screen) and password copy out.
        host_id = self.copied(COPY_ID, r'\d{9}')
        password = self.copied(COPY_PASSWORD, r'[A-HJ-NP-Z2-9]{6}')
        self.shot('home', HOME)
        # The server knows the window's ID: a `connect` reaches this computer with it.
        viewer = self.start_connect(host_id, password)
        viewer.expect_line('[estado] conectado', timeout=60)
        self.shot('sharing', HOME)
        self.interrupt(viewer)

        # A `host` on a second display with two monitors.
        host_display = self.xvfb(ns=self.ns, monitors=th.two_monitors())
        host_painter = self.ns.start([str(th.build_dir() / 'tests' / 'x11_paint')],
                                     env=th.clean_env(**host_display.env()), stdin=True)
        for command in ('fill 200 40 40 0 0 1920 1080', 'fill 40 200 40 0 0 960 540',
                        'fill 40 40 200 1920 0 1920 1080'):
            host_painter.write(command + '\n')
            host_painter.expect_line('filled', timeout=10)
        host = self.start_host(server_url(), display=host_display)
        self.connect_by_typing(host, window)

        # The remote picture: the left monitor, green quarter top left, scaled to keep 16:9.
        def picture_is(colours):
            image = self.shot('remote-view', REMOTE)
            # The area under the toolbar is 1280 wide, so the picture is 1280×720, at the bottom.
            top = REMOTE[1] - 720
            points = [((320, top + 180), colours[0]), ((960, top + 540), colours[1]), ((960, top + 180), colours[1])]
            return all(near(pixel(image, x, y), c) for (x, y), c in points)

        th.wait_until(lambda: picture_is((GREEN, RED)), timeout=30, interval=0.3,
                      message='the host\'s left monitor in the remote view')
        # The frame trace is for benchmarks: without TERVOL_FRAME_TRACE the pictures print nothing.
        self.assertEqual([line for line in window.lines() if line.startswith('[traza]')], [])
        # The screen picker: the second monitor is blue all over.
        self.click(SCREEN_2)
        th.wait_until(lambda: picture_is((BLUE, BLUE)), timeout=30, interval=0.3,
                      message='the second monitor after "Pantalla 2"')
        self.click(SCREEN_1)
        th.wait_until(lambda: picture_is((GREEN, RED)), timeout=30, interval=0.3,
                      message='the first monitor after "Pantalla 1"')

        # Input reaches a window on the host: a click at the picture's centre, then typing.
        probe = self.ns.start([str(th.build_dir() / 'tests' / 'x11_input_probe')],
                              env=th.clean_env(**host_display.env()), stdin=True)
        probe.expect_line('ready', timeout=20)
        centre = (640, REMOTE[1] - 360)
        self.click(centre)
        line = probe.expect_line(re.compile(r'^button 1 x=\d+ y=\d+'), timeout=30)
        x, y = map(int, re.search(r'x=(\d+) y=(\d+)', line).groups())
        self.assertLessEqual(abs(x - 960), 4, line)
        self.assertLessEqual(abs(y - 540), 4, line)
        self.xdo(['type', 'hola'])
        for letter in 'hola':
            probe.expect_line(re.compile(rf'^key .* text={ord(letter):02x}$'), timeout=30)

        # A session that ends in full screen comes back to the home view at its start size.
        self.click(FULL_SCREEN)
        self.wait_size((1920, 1080), window)
        # "Desconectar" ends the session on both sides and brings the home view back.
        self.click(DISCONNECT)
        self.wait_size(HOME, window)
        host.expect_line('[host] cliente desconectado', timeout=30)
        self.close_window(window)
        self.interrupt(host)

    def test_files_dropped_on_the_window_and_received_by_it(self):
        self.start_serve()
        # "Abrir carpeta de recibidos" starts xdg-open: this one writes down what it was given.
        opened = self.tmp / 'opened.txt'
        path = self.with_tool('xdg-open', f'printf "%s\\n" "$@" > {opened}\n')
        received_here = self.tmp / 'recibidos-ventana'
        window = self.start_window(PATH=path, TERVOL_DOWNLOADS=received_here)
        host_id = self.copied(COPY_ID, r'\d{9}')
        password = self.copied(COPY_PASSWORD, r'[A-HJ-NP-Z2-9]{6}')
        originals = self.tmp / 'originales'
        originals.mkdir()
        original = random_file(originals / 'informe ñ #1.bin', 3 * 1024 * 1024 + 17)

        # Nobody connected: the drop is refused with the red notice.
        def red_notice():
            return bool(self.notice_points('drop-without-peer', NOTICE_RED))
        self.assertFalse(red_notice())
        self.drop((380, 400), original)
        th.wait_until(red_notice, timeout=20, interval=0.3, message='the red notice of a refused drop')

        # Received by the window: a `connect` viewer of this computer uploads a file.
        viewer = self.start_connect(host_id, password)
        viewer.expect_line('[estado] conectado', timeout=60)
        address, token = VIEWER_LINE.match(viewer.lines()[0]).groups()
        url = f'http://{address}/upload?t={token}&name={urllib.parse.quote(original.name, safe="")}'
        status = self.ns.run(['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', '-H',
                              'Content-Type: application/octet-stream', '-H', 'Expect:', '-T', str(original), url],
                             timeout=120).stdout.strip()
        self.assertEqual(status, '202')
        stored = received_here / original.name
        th.wait_until(lambda: stored.exists() and sha_of(stored) == sha_of(original), timeout=120,
                      message=lambda: f'{stored} complete\n{window.describe()}')
        self.interrupt(viewer)
        # The button appears after the notice "Recibido «…»" and opens the received file's folder.
        button = []
        def folder_opened():
            # Once clicked, the button under the pointer takes the hover colour: keep where it was.
            button[:] = self.notice_points('received', BUTTON) or button
            if button:
                self.click((sum(x for x, _ in button) // len(button), sum(y for _, y in button) // len(button)))
            return opened.exists() and opened.read_text() == f'{received_here}\n'
        th.wait_until(folder_opened, timeout=30, interval=0.5,
                      message=lambda: f'xdg-open of {received_here}, got {opened.read_text() if opened.exists() else None!r}')

        # Dropped on the remote view: the file arrives on the host with the same content.
        host_display = self.xvfb(ns=self.ns, size='1280x720')
        received_there = self.tmp / 'recibidos-host'
        host = self.start_host(server_url(), display=host_display, TERVOL_DOWNLOADS=received_there)
        self.connect_by_typing(host, window)
        self.drop((640, REMOTE[1] - 360), original)
        line = host.expect_line(RECEIVED, timeout=120)
        name, path = RECEIVED.match(line).groups()
        self.assertEqual(name, original.name)
        self.assertEqual(Path(path).parent, received_there)
        self.assertEqual(sha_of(Path(path)), sha_of(original))
        # At the minimum size the toolbar takes more rows and keeps every control: the last one,
        # "Abrir carpeta de recibidos", still opens the folder.
        opened.unlink()
        self.resize((640, 480), window)
        def folder_opened_from_toolbar():
            # Below the first row, which a picture still drawn at the old width may show alone.
            image = self.shot('remote-toolbar-640', (640, 480))
            buttons = self.points_of(image, BUTTON, (0, 34, 640, 160))
            if buttons:
                last_row = max(y for _, y in buttons)
                row = [x for x, y in buttons if y >= last_row - 8]
                self.click((max(row) - 8, last_row - 4))
            return opened.exists() and opened.read_text() == f'{received_here}\n'
        th.wait_until(folder_opened_from_toolbar, timeout=30, interval=0.5,
                      message=lambda: f'xdg-open from the toolbar at 640 points\n{window.describe()}')
        self.click(DISCONNECT)
        self.wait_size(HOME, window)
        # The notice now says "Enviado «…»", shorter than "Recibido «…»", so the button moved left;
        # nothing in red.
        received_at = min(x for x, _ in button)
        def sent_notice():
            button = self.notice_points('sent', BUTTON)
            return button and min(x for x, _ in button) < received_at and not self.notice_points('sent', NOTICE_RED)
        th.wait_until(sent_notice, timeout=30, interval=0.3, message='the notice of the sent file')
        self.close_window(window)
        self.interrupt(host)

    def test_a_server_down_with_a_long_url_keeps_both_columns_whole(self):
        # No `serve`: every sharing attempt fails with the URL in its text, and so does "Conectar".
        window = self.start_window(url=DOWN_SERVER)
        # The first failure shown: the window draws and answers.
        th.wait_until(lambda: len({y for _, y in self.points_of(self.shot('server-down-start', HOME), ORANGE_TEXT,
                                                                  (0, 0, HOME[0], HOME[1]))}) > 12,
                      timeout=30, interval=0.5, message=lambda: f'the sharing error\n{window.describe()}')
        self.click(ID_FIELD)
        self.xdo(['type', '123456789'])
        self.click(PASSWORD_FIELD)
        self.xdo(['type', 'clave'])
        self.click(CONNECT)
        for size in ((760, 620), (640, 480), (1280, 760)):
            self.resize(size, window)
            width, height = size
            middle = width // 2
            # Each column's texts inside its own frame: the sharing error's orange on the left,
            # the connect error's red on the right, neither reaching the other column or the edge.
            def columns_whole():
                image = self.shot(f'server-down-{width}', size)
                orange = self.points_of(image, ORANGE_TEXT, (0, 0, width, height - 40))
                red = self.points_of(image, RED_TEXT, (0, 0, width, height - 40))
                # The connect error's URL makes it two lines or more, even at 1280 points.
                return (len({y for _, y in orange}) > 12 and len({y for _, y in red}) > 14
                        and max(x for x, _ in orange) < middle - 16
                        and min(x for x, _ in red) > middle + 16 and max(x for x, _ in red) < width - 16)
            th.wait_until(columns_whole, timeout=30, interval=0.5,
                          message=lambda: f'both columns whole at {size}\n{window.describe()}')
        self.resize(HOME, window)
        self.shot('server-down', HOME)

    def test_the_window_removes_leftovers_at_start(self):
        received_here = self.tmp / 'recibidos-ventana'
        keep, held = leftover_lookalikes(self, received_here, self.tmp / 'temporal')
        # What a killed window leaves: a ".part" file of the receiver's shape, for us alone.
        stale = received_here / '.informe.pdf.0123abcd.part'
        stale.write_bytes(b'a medias')
        stale.chmod(0o600)
        window = self.start_window(TERVOL_DOWNLOADS=received_here)
        window.expect_line(stale_parts_line(1, received_here), timeout=20)
        self.assertFalse(stale.exists())
        for path in keep + held:
            self.assertTrue(path.exists(), path)
        self.close_window(window)

    def test_closing_the_window_closes_an_open_file_dialog(self):
        self.start_serve()
        # A dialog that never answers: it notes its PID, then becomes a long sleep (same PID).
        dialog_pids = self.tmp / 'zenity.pids'
        window = self.start_window(PATH=self.with_tool('zenity', f'echo $$ >> {dialog_pids}\nexec sleep 600\n'))
        host_id = self.copied(COPY_ID, r'\d{9}')
        password = self.copied(COPY_PASSWORD, r'[A-HJ-NP-Z2-9]{6}')
        # "Enviar archivo…" shows while a viewer is connected.
        viewer = self.start_connect(host_id, password)
        viewer.expect_line('[estado] conectado', timeout=60)
        def dialog_started():
            self.click(SEND_FILE)
            return dialog_pids.exists() and dialog_pids.read_text().endswith('\n')
        th.wait_until(dialog_started, timeout=30, interval=0.5, message='the file dialog started')
        # The window ends (status 0) without waiting for the dialog, and takes it along.
        self.close_window(window)
        for pid in dialog_pids.read_text().split():
            self.assertFalse(Path(f'/proc/{pid}').exists(), f'dialog {pid} still there')
        self.interrupt(viewer)

    def test_settings_survive_a_restart(self):
        self.start_serve()
        window = self.start_window()
        self.copied(COPY_ID, r'\d{9}')   # the window draws and answers
        self.click(SETTINGS)
        # The settings window opens at ImGui's default place, top left.
        self.click((240, 118))         # the server field
        # Each press and release apart, so that every one is seen in a frame of its own.
        self.xdo(['keydown', 'BackSpace', 'sleep', '0.03', 'keyup', 'BackSpace', 'sleep', '0.03'] * 25)
        self.xdo(['type', '  ws://127.0.0.1:9/otro  '])
        self.click((78, 159))          # "Compartir mi equipo al abrir el programa"
        self.shot('settings', HOME)
        self.click((98, 184))          # "Guardar"
        path = self.config_home / 'tervol-link' / 'config.json'
        expected = ('{\n  "server": "ws://127.0.0.1:9/otro",\n  "share_on_start": false,\n'
                    '  "allow_control": true,\n  "allow_clipboard": true,\n  "allow_files": true,\n'
                    '  "last_id": ""\n}').encode()
        th.wait_until(lambda: path.exists() and path.read_bytes() == expected, timeout=20,
                      message=lambda: f'settings file, now {path.read_bytes() if path.exists() else None!r}')
        self.close_window(window)
        # Started again, the window reads the same settings and changes nothing of the file.
        window = self.start_window()
        self.assertEqual(self.window_size(), HOME)
        self.close_window(window)
        self.assertEqual(path.read_bytes(), expected)


if __name__ == '__main__':
    import unittest
    unittest.main()
