"""The constant-name check: a table of declarations it must flag and ones it must leave alone,
then the tree itself."""

import unittest

from scanner_tests import scanner_tests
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


Table, Tree = scanner_tests(scan_source, scan_tree, FLAGGED, CLEAN, lambda f: f[1])


if __name__ == '__main__':
    unittest.main()
