"""Start-up of the real executable: mode dispatch, usage text, errors and the per-run log."""

import os
import subprocess
import tempfile
import unittest

from tervol_harness import exe, clean_env

USAGE = (
    "Uso:\n"
    "  tervol-link [gui]" + " " * 26 + "Interfaz gráfica (por defecto al abrir el programa)\n"
    "  tervol-link serve [dirección]" + " " * 12
    + "Servidor de señalización (def. RD_LISTEN o 0.0.0.0:8080) y web de descargas\n"
    + " " * 43 + "de los clientes en «/» (ficheros en RD_DESCARGAS, def. /opt/tervol-link/descargas)\n"
    "  tervol-link host" + " " * 25 + "Genera ID de 9 dígitos + contraseña, espera y comparte la pantalla\n"
    "  tervol-link connect <ID> <contraseña>" + " " * 4
    + "Conecta con un host y muestra/controla su pantalla en http://127.0.0.1:8090 "
    "(TERVOL_VIEW; la URL con token sale por consola)\n"
    "Panel web: http://127.0.0.1:8081 (cambia con RD_ADMIN; usuarios en RD_ADMIN_DATA).\n"
    "TURN (relé para NAT estricto) en `serve`: RD_TURN_SECRET + RD_TURN_LISTEN/RD_TURN_PUBLIC_IP "
    "(IP o nombre DNS; integrado) o RD_TURN_URLS (coturn).\n"
    "El servidor se indica con RD_SERVER (def. el sellado en el ejecutable o ws://127.0.0.1:8080; "
    "usa wss://... tras un proxy TLS).\n"
    "  tervol-link sellar <entrada> <salida> <wss://servidor/ws>" + " " * 3
    + "Copia el ejecutable con ese servidor por defecto (--ver <ejecutable> lo muestra)\n"
).encode()


def run(args, env=None, **kw):
    return subprocess.run([exe(), *args], env=env or clean_env(), capture_output=True, timeout=20, **kw)


class Dispatch(unittest.TestCase):
    def test_usage_text_is_byte_exact(self):
        self.assertEqual(len(USAGE), 1134)
        for args in (["GUI"], ["Host"], ["serve "], [""], ["connect"], ["connect", "123456789"],
                     ["sellar-x"]):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, USAGE)
                self.assertEqual(r.stdout, b"")

    def test_mode_error_prints_only_the_headline(self):
        # The read failure carries the OS error as its cause; only the headline is printed.
        r = run(["sellar", "--ver", "/nonexistent/tervol"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "Error: no puedo leer /nonexistent/tervol\n".encode())

    def test_the_window_without_a_display_says_so(self):
        for args in ([], ["gui"], ["gui", "ignored"]):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.startswith("Error: no se pudo abrir la ventana: ".encode()), r.stderr)
                self.assertTrue(r.stderr.endswith(b"\n"), r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)


class LogFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.log = os.path.join(self.tmp.name, "state", "Tervol Link", "tervol-link.log")

    def env(self):
        return clean_env(XDG_STATE_HOME=os.path.join(self.tmp.name, "state"))

    def test_no_arguments_without_stderr_writes_the_log(self):
        r = subprocess.run([exe()], env=self.env(), stdout=subprocess.DEVNULL,
                           preexec_fn=lambda: os.close(2), timeout=20)
        self.assertEqual(r.returncode, 1)
        with open(self.log, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[0], "Tervol Link 0.3.1 — registro de esta ejecución".encode())
        self.assertTrue(lines[1].startswith(b"Error: "), lines)

    def test_no_arguments_with_stderr_leaves_an_empty_log(self):
        os.makedirs(os.path.dirname(self.log))
        with open(self.log, "wb") as f:
            f.write(b"old run\n")
        r = subprocess.run([exe()], env=self.env(), capture_output=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(b"Error: "))
        self.assertEqual(os.path.getsize(self.log), 0)

    def test_arguments_never_touch_the_log(self):
        r = subprocess.run([exe(), "gui"], env=self.env(), capture_output=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(self.log))


if __name__ == "__main__":
    unittest.main()
