"""`sellar`: sealing a copy of the real executable and reading the URL back."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from tervol_harness import exe, clean_env

MARKER = b"TERVOL#S" + b"ERVIDOR1"
NOT_SEALABLE_0 = "el ejecutable no tiene el bloque de servidor (o lo tiene 0 veces): ¿es de una versión antigua?"
USAGE = ("uso: tervol-link sellar <entrada> <salida> <wss://servidor/ws>  |  "
         "tervol-link sellar --ver <ejecutable>")
BAD_URL = "dirección no válida o de más de 239 caracteres"


def sellar(*args, program=None):
    r = subprocess.run([program or exe(), "sellar", *args], env=clean_env(), capture_output=True,
                       timeout=30)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


class Seal(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_built_executable_holds_the_marker_once(self):
        with open(exe(), "rb") as f:
            self.assertEqual(f.read().count(MARKER), 1)
        self.assertEqual(sellar("--ver", exe()), (0, "(sin servidor sellado)\n", ""))

    def test_seal_read_back_reseal_and_run(self):
        out = self.path("sealed")
        long_url = "wss://servidor-muy-largo.example.org:8443/ws/path/larga"
        self.assertEqual(sellar(exe(), out, "  " + long_url + "\t"),
                         (0, f"{out}: servidor {long_url}\n", ""))
        self.assertEqual(sellar("--ver", out), (0, long_url + "\n", ""))
        # The copy keeps the input's permission bits and still runs.
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), stat.S_IMODE(os.stat(exe()).st_mode))
        self.assertEqual(sellar("--ver", out, program=out), (0, long_url + "\n", ""))
        self.assertFalse(os.path.exists(out + ".sellando"))

        # Resealing in place with a shorter URL leaves nothing of the old one.
        self.assertEqual(sellar(out, out, "ws://a:1"), (0, f"{out}: servidor ws://a:1\n", ""))
        self.assertEqual(sellar("--ver", out), (0, "ws://a:1\n", ""))
        with open(out, "rb") as f:
            sealed = f.read()
        with open(exe(), "rb") as f:
            original = f.read()
        self.assertEqual(len(sealed), len(original))
        self.assertNotIn(b"servidor-muy-largo", sealed)
        diff = [i for i in range(len(sealed)) if sealed[i] != original[i]]
        start = original.index(MARKER) + 16
        self.assertEqual(diff, list(range(start, start + len("ws://a:1"))))

    def test_url_rules(self):
        cases = [
            ("ws://", 0, None),
            ("wss://" + "a" * 233, 0, None),          # 239 bytes
            ("wss://" + "a" * 234, 1, BAD_URL),       # 240 bytes
            ("wss://a b", 1, BAD_URL),
            ("wss://añ", 1, BAD_URL),
            ("WSS://a", 1, "la dirección debe empezar por ws:// o wss://"),
            ("http://a", 1, "la dirección debe empezar por ws:// o wss://"),
            ("ws:/", 1, "la dirección debe empezar por ws:// o wss://"),
        ]
        for n, (url, rc, err) in enumerate(cases):
            with self.subTest(url=url):
                out = self.path(f"u{n}")
                code, stdout, stderr = sellar(exe(), out, url)
                self.assertEqual(code, rc, stderr)
                if err:
                    self.assertEqual(stderr, f"Error: {err}\n")
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual(sellar("--ver", out)[1], url + "\n")

    def test_files_that_cannot_be_sealed(self):
        missing = self.path("missing")
        none = self.write("none", b"\0" * 1000)
        twice = self.write("twice", MARKER + b"\0" * 300 + MARKER + b"\0" * 300)
        short = self.write("short", b"x" * 10 + MARKER + b"\0" * 100)
        blank = self.write("blank", MARKER + " \u3000 ".encode() + b"\0" * 300)
        not_utf8 = self.write("notutf8", MARKER + b"ws://\xff" + b"\0" * 300)
        cases = [
            ((missing, self.path("o"), "ws://a"), 1, "", f"Error: no puedo leer {missing}\n"),
            # The input is read before the URL is looked at.
            ((missing, self.path("o"), "bad"), 1, "", f"Error: no puedo leer {missing}\n"),
            # A folder opens but cannot be read: the same error, no exception.
            ((self.dir, self.path("o"), "ws://a"), 1, "", f"Error: no puedo leer {self.dir}\n"),
            (("--ver", self.dir), 1, "", f"Error: no puedo leer {self.dir}\n"),
            ((none, self.path("o"), "ws://a"), 1, "", f"Error: {NOT_SEALABLE_0}\n"),
            ((twice, self.path("o"), "ws://a"), 1, "", f"Error: {NOT_SEALABLE_0.replace('0 veces', '2 veces')}\n"),
            ((short, self.path("o"), "ws://a"), 1, "", "Error: bloque de servidor incompleto\n"),
            ((none, os.path.join(missing, "o"), "ws://a"), 1, "",
             f"Error: {NOT_SEALABLE_0}\n"),
            (("--ver", missing), 1, "", f"Error: no puedo leer {missing}\n"),
            (("--ver", none), 1, "",
             f"Error: {none} no tiene el bloque de servidor: es de una versión que no se puede sellar\n"),
            (("--ver", twice), 1, "",
             f"Error: {twice} no tiene el bloque de servidor: es de una versión que no se puede sellar\n"),
            (("--ver", short), 0, "(sin servidor sellado)\n", ""),
            (("--ver", blank), 0, "(sin servidor sellado)\n", ""),
            (("--ver", not_utf8), 0, "(sin servidor sellado)\n", ""),
            ((), 1, "", f"Error: {USAGE}\n"),
            (("--VER", exe()), 1, "", f"Error: {USAGE}\n"),
            (("a", "b"), 1, "", f"Error: {USAGE}\n"),
            (("a", "b", "c", "d"), 1, "", f"Error: {USAGE}\n"),
            ((exe(),), 1, "", f"Error: {USAGE}\n"),
        ]
        for args, rc, out, err in cases:
            with self.subTest(args=args):
                self.assertEqual(sellar(*args), (rc, out, err))
        self.assertFalse(os.path.exists(self.path("o")))

    def test_unwritable_output(self):
        folder = os.path.join(self.dir, "missing-folder", "out")
        self.assertEqual(sellar(exe(), folder, "ws://a"),
                         (1, "", f"Error: no puedo escribir {folder}.sellando\n"))

    def test_rename_failure_keeps_the_temporary_file(self):
        target = self.path("a-folder")
        os.mkdir(target)
        with open(os.path.join(target, "keep"), "w") as f:
            f.write("x")
        code, out, err = sellar(exe(), target, "ws://a")
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("Error: ") and "sellando" not in err, err)
        self.assertTrue(os.path.exists(target + ".sellando"))


if __name__ == "__main__":
    unittest.main()
