"""Constants are named like every other name: snake_case. The few names the product's own
protocol texts fix (the password's length, alphabet and the failures allowed) keep theirs.

    python3 constant_names.py DIR...   prints each offending declaration as path:line: name
"""

import re
import sys
from pathlib import Path

FIXED_NAMES = {'MAX_PASSWORD_FAILURES', 'PASSWORD_ALPHABET', 'PASSWORD_LENGTH'}

# A constexpr (or const) declaration of a variable, up to its name and the = or { after it.
DECLARATION = re.compile(r'\bconstexpr\b[^;=(){}]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*[={]')
SHOUTED = re.compile(r'^(?:[A-Z][A-Z0-9]*_[A-Z0-9_]*|[A-Z]{2,}[0-9]*|k[A-Z][A-Za-z0-9]*)$')


def scan_source(text: str) -> list:
    """(line, name) of each constant whose name is not snake_case."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split('//', 1)[0]
        for match in DECLARATION.finditer(code):
            name = match.group(1)
            if SHOUTED.match(name) and name not in FIXED_NAMES:
                found.append((number, name))
    return found


def scan_tree(roots) -> list:
    out = []
    for root in roots:
        for path in sorted(Path(root).rglob('*')):
            if path.suffix not in ('.hpp', '.cpp') or not path.is_file():
                continue
            for number, name in scan_source(path.read_text(encoding='utf-8', errors='replace')):
                out.append(f'{path}:{number}: {name}')
    return out


if __name__ == '__main__':
    for line in scan_tree(sys.argv[1:] or ['src']):
        print(line)
