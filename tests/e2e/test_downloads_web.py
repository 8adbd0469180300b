"""The website on the signalling port: downloads page, downloads and the other answers."""

import calendar
import os
import re
import unittest

import tervol_harness as th
from serve_support import ServerCase

HTML = 'text/html; charset=utf-8'
PLAIN = 'text/plain; charset=utf-8'
NOT_AVAILABLE = '<p>Ese fichero no está disponible. <a href="/">Volver a las descargas</a>.</p>'
NOT_FOUND = '<p>Esta página no existe. <a href="/">Ir a las descargas</a>.</p>'
NOTICE = ('<p class="aviso">Tervol Link aún no tiene aplicación para móvil o tableta: descárgalo desde un '
          'ordenador.</p>')

WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36'
MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15'
ANDROID_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36'
X11_UA = 'Mozilla/5.0 (X11; FreeBSD amd64; rv:120.0)'


def card_titles(page: str) -> list:
    return [(mark, title.strip()) for mark, title in re.findall(r'<section class="tarjeta( tuya)?"><h2>([^<]+)', page)]


class DownloadsWeb(ServerCase):
    def setUp(self):
        super().setUp()
        self.folder = self.tmp / 'descargas'
        self.folder.mkdir()
        self.start_server(env={'RD_DESCARGAS': str(self.folder)})

    def page(self, headers=(), host='127.0.0.1:8080'):
        answer = self.http('GET', '/', headers, host=host)
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.header('Content-Type'), HTML)
        return answer.text

    def test_platform_cases(self):
        cases = [
            # user agent, card order and marks, notice shown
            (MAC_UA, [(' tuya', 'macOS'), ('', 'Windows'), ('', 'Linux')], False),
            (WINDOWS_UA, [(' tuya', 'Windows'), ('', 'macOS'), ('', 'Linux')], False),
            (X11_UA, [(' tuya', 'Linux'), ('', 'Windows'), ('', 'macOS')], False),
            (ANDROID_UA, [('', 'Windows'), ('', 'macOS'), ('', 'Linux')], True),
            ('curl/8.0', [('', 'Windows'), ('', 'macOS'), ('', 'Linux')], False),
        ]
        for agent, cards, notice in cases:
            with self.subTest(agent=agent):
                page = self.page([('User-Agent', agent)])
                self.assertEqual(card_titles(page), cards)
                self.assertEqual(NOTICE in page, notice)
                self.assertEqual(page.count('<span class="chip">tu sistema</span>'), 1 if cards[0][0] else 0)
                self.assertEqual(page.count('Todavía no disponible'), 3)
                self.assertIn('<footer>Servidor Tervol Link 0.3.1</footer>', page)
                self.assertTrue(page.startswith('<!doctype html><html lang="es"><head><meta charset="utf-8">'))
                self.assertIn('<title>Descargar Tervol Link</title>', page)
                self.assertIn('function copiar()', page)

    def test_address_cases(self):
        cases = [
            ([], '192.0.2.7:8080', 'ws://192.0.2.7:8080/ws'),
            ([], '[2001:db8::1]:8080', 'ws://[2001:db8::1]:8080/ws'),
            ([('X-Forwarded-Host', 'uno.example, dos.example'), ('X-Forwarded-Proto', 'HTTPS')],
             'interno:8080', 'wss://uno.example/ws'),
            ([('X-Forwarded-Host', ', dos.example')], 'interno:8080', 'ws://interno:8080/ws'),
            ([], 'mal_nombre', 'wss://tu-servidor/ws'),
            ([], 'x' * 256, 'wss://tu-servidor/ws'),
        ]
        for headers, host, address in cases:
            with self.subTest(host=host, headers=headers):
                page = self.page(headers, host=host)
                self.assertIn(f'<code id="srv">{address}</code>', page)

    def test_cards_with_files(self):
        exe = self.folder / 'tervol-link.exe'
        exe.write_bytes(b'MZ' + b'\0' * 1023)           # 1025 bytes: 2 KB
        march5 = calendar.timegm((2025, 3, 5, 12, 0, 0))
        os.utime(exe, (march5, march5))
        linux = self.folder / 'tervol-link-linux-x64.tar.gz'
        with open(linux, 'wb') as f:
            f.truncate(1572864)                         # 1,5 MB
        os.utime(linux, (-86400, -86400))               # before 1970: no date
        (self.folder / 'tervol-link-macos-universal.dmg').mkdir()   # not a regular file
        (self.folder / '.info-windows').write_bytes(b'  v0.3.1 <beta> & co \r\nsegunda\n')
        (self.folder / '.info-linux').write_bytes(b'   \nsegunda linea\n')
        (self.folder / '.info-macos').write_bytes(b'\xff\xfe no utf8\n')

        page = self.page([('User-Agent', WINDOWS_UA)])
        self.assertIn(
            '<section class="tarjeta tuya"><h2>Windows <span class="chip">tu sistema</span></h2>'
            '<a class="boton" href="/descargas/tervol-link.exe" download>Descargar para Windows</a>'
            '<div class="meta">tervol-link.exe · 2 KB · 05/03/2025</div>'
            '<div class="meta">v0.3.1 &lt;beta&gt; &amp; co</div><p class="nota">Windows 10 y 11', page)
        self.assertIn(
            '<section class="tarjeta"><h2>macOS</h2><div class="pendiente">Todavía no disponible</div>'
            '<p class="nota">Apple Silicon', page)
        self.assertIn(
            '<section class="tarjeta"><h2>Linux</h2><a class="boton secundario" '
            'href="/descargas/tervol-link-linux-x64.tar.gz" download>Descargar para Linux</a>'
            '<div class="meta">tervol-link-linux-x64.tar.gz · 1,5 MB</div><p class="nota">PC de 64 bits', page)

    def test_download_and_head(self):
        data = os.urandom(200000)
        (self.folder / 'tervol-link.exe').write_bytes(data)
        # The absolute form (as sent to a proxy) is routed by its path.
        for path in ['/descargas/tervol-link.exe', '/descargas/tervol-link.exe?v=2',
                     'http://127.0.0.1/descargas/tervol-link.exe', 'HTTP://x.example:8080/descargas/tervol-link.exe']:
            answer = self.http('GET', path)
            self.assertEqual(answer.status, 200)
            self.assertEqual(answer.body, data)
            self.assertEqual(answer.headers[:5], [
                ('Content-Type', 'application/vnd.microsoft.portable-executable'),
                ('Content-Length', '200000'),
                ('Content-Disposition', 'attachment; filename="tervol-link.exe"'),
                ('Cache-Control', 'no-cache'),
                ('X-Content-Type-Options', 'nosniff'),
            ])
        head = self.http('HEAD', '/descargas/tervol-link.exe')
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header('Content-Length'), '200000')
        self.assertEqual(head.body, b'')

        name = 'a' * 195 + '.zip'
        (self.folder / name).write_bytes(b'')
        empty = self.http('GET', '/descargas/' + name)
        self.assertEqual((empty.status, empty.header('Content-Type'), empty.body), (200, 'application/zip', b''))

        page_head = self.http('HEAD', '/')
        self.assertEqual(page_head.status, 200)
        self.assertEqual(page_head.body, b'')
        self.assertGreater(int(page_head.header('Content-Length')), 1000)

    def test_downloads_that_are_not_available(self):
        (self.folder / ('b' * 200)).write_bytes(b'x')
        (self.folder / '.info-windows').write_bytes(b'x')
        (self.folder / 'a b').write_bytes(b'x')
        (self.folder / 'carpeta').mkdir()
        os.mkfifo(self.folder / 'tuberia')
        (self.folder / 'enlace').symlink_to(self.folder / 'carpeta')
        for path in ['/descargas/' + 'b' * 200, '/descargas/.info-windows', '/descargas/a%20b',
                     '/descargas/a b', '/descargas/carpeta', '/descargas/tuberia', '/descargas/enlace',
                     '/descargas/no-existe.exe', '/descargas/..%2Fetc%2Fpasswd', '/descargas/carpeta/x']:
            with self.subTest(path=path):
                answer = self.http('GET', path.replace(' ', '%20') if path.endswith('a b') else path)
                self.assertEqual(answer.status, 404)
                self.assertEqual(answer.header('Content-Type'), HTML)
                self.assertIn('<title>No disponible</title>', answer.text)
                self.assertIn(NOT_AVAILABLE, answer.text)

    def test_other_answers(self):
        for path in ['/descargas', '/descargas/']:
            answer = self.http('GET', path)
            self.assertEqual((answer.status, answer.header('Location'), answer.body), (303, '/', b''))

        answer = self.http('GET', '/ws')
        self.assertEqual(answer.status, 426)
        self.assertEqual(answer.headers[:3], [('Upgrade', 'websocket'), ('Connection', 'Upgrade'),
                                              ('Content-Type', PLAIN)])
        self.assertEqual(answer.text, 'Esta es la dirección de señalización de Tervol Link: ponla en el cliente '
                                      '(wss://.../ws). La web de descargas está en /.\n')

        for path in ['/INDEX.HTML', '/index.htm', '/otra', '/ws/']:
            answer = self.http('GET', path)
            self.assertEqual(answer.status, 404, path)
            self.assertIn('<title>No encontrado</title>', answer.text)
            self.assertIn(NOT_FOUND, answer.text)
        for path in ['/index.html', '/?x=1', 'http://127.0.0.1', 'http://127.0.0.1/?x=1', 'https://h/index.html']:
            self.assertIn('<title>Descargar Tervol Link</title>', self.http('GET', path).text)

        answer = self.http('POST', '/', body=b'a=1')
        self.assertEqual((answer.status, answer.header('Allow'), answer.header('Content-Type'), answer.text),
                         (405, 'GET, HEAD', PLAIN, 'Método no permitido'))
        answer = self.http('DELETE', '/descargas/x')
        self.assertEqual(answer.status, 405)

        upgrade = [('Upgrade', 'websocket'), ('Connection', 'keep-alive, Upgrade')]
        answer = self.http('POST', '/ws', upgrade + [('Sec-WebSocket-Key', 'x')])
        self.assertEqual((answer.status, answer.header('Allow'), answer.body), (405, None, b''))
        answer = self.http('GET', '/', upgrade)
        self.assertEqual((answer.status, answer.header('Content-Type'), answer.text),
                         (400, PLAIN, 'Falta Sec-WebSocket-Key'))


class DownloadsFolderSetting(ServerCase):
    def test_blank_setting_is_ignored_and_trailing_blank_kept(self):
        folder = self.tmp / 'con blanco '
        folder.mkdir()
        (folder / 'tervol-link.exe').write_bytes(b'x')
        self.start_server(env={'RD_DESCARGAS': str(folder)})
        self.assertEqual(self.http('GET', '/descargas/tervol-link.exe').body, b'x')
        self.proc.terminate()

        self.start_server(env={'RD_DESCARGAS': '   '})
        # The default folder /opt/tervol-link/descargas does not exist here.
        self.assertEqual(self.http('GET', '/descargas/tervol-link.exe').status, 404)
        self.assertEqual(self.http('GET', '/').text.count('Todavía no disponible'), 3)


if __name__ == '__main__':
    unittest.main()
