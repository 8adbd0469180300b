"""The constant-name check: a table of declarations it must flag and ones it must leave alone,
then the tree itself."""

import os
import unittest
from pathlib import Path

from constant_names import scan_source, scan_tree

FLAGGED = [
    ('upper case', 'inline constexpr std::size_t MAX_CHUNK = 256;', ['MAX_CHUNK']),
    ('k prefix', 'constexpr int kReadsPerTurn = 64;', ['kReadsPerTurn']),
    ('braced', 'inline constexpr std::chrono::seconds IDLE_LIMIT{60};', ['IDLE_LIMIT']),
    ('one word', 'constexpr std::string_view REFUSED = "rechazado";', ['REFUSED']),
    ('static member', 'static constexpr int MAX_ITEMS = 4;', ['MAX_ITEMS']),
]

CLEAN = [
    ('snake case', 'inline constexpr std::size_t max_chunk = 256;'),
    ('fixed names', 'inline constexpr int MAX_PASSWORD_FAILURES = 3;\n'
                    'inline constexpr std::size_t PASSWORD_LENGTH = 6;'),
    ('in a comment', '// constexpr int MAX_CHUNK = 1;'),
    ('a function', 'constexpr int Area(int w) { return w; }'),
    ('template parameter', 'template <int N> constexpr int twice = 2 * N;'),
]


class Table(unittest.TestCase):
    def test_flagged(self):
        for name, source, names in FLAGGED:
            with self.subTest(name):
                self.assertEqual([n for _, n in scan_source(source)], names)

    def test_clean(self):
        for name, source in CLEAN:
            with self.subTest(name):
                self.assertEqual(scan_source(source), [])


class Tree(unittest.TestCase):
    def test_sources_are_clean(self):
        root = Path(os.environ.get('TERVOL_SOURCE_DIR', Path(__file__).resolve().parents[2]))
        self.assertEqual(scan_tree([root / 'src']), [])


if __name__ == '__main__':
    unittest.main()
