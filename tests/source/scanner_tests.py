"""The two test classes every source check has: its table of cases, then the tree itself, which
must be clean."""

import os
import unittest
from pathlib import Path


def scanner_tests(scan_source, scan_tree, flagged, clean, finding):
    """`flagged`: (name, source, expected findings); `clean`: (name, source); `finding` turns one
    of scan_source's results into what the table expects."""

    class Table(unittest.TestCase):
        def test_flagged(self):
            for name, source, expected in flagged:
                with self.subTest(name):
                    self.assertEqual([finding(f) for f in scan_source(source)], expected, source)

        def test_clean(self):
            for name, source in clean:
                with self.subTest(name):
                    self.assertEqual(scan_source(source), [], source)

    class Tree(unittest.TestCase):
        def test_sources_are_clean(self):
            root = Path(os.environ.get('TERVOL_SOURCE_DIR', Path(__file__).resolve().parents[2]))
            self.assertEqual(scan_tree([root / 'src']), [])

    return Table, Tree
