"""Finds the sources g++ 12 miscompiles: a full-expression holding a `co_await` that also builds
an aggregate temporary with braces (`f(Agg{...})`, `f({...})`), a lambda that copies what it
captures (`[x]`, `[=]`, `[x = ...]`) or, inside the awaited operand, a `?:` (which may yield a
class temporary). g++ 12 destroys such a temporary twice (the rule is stated in core/asio.hpp).
Name the value in a local before the statement that awaits instead. An aggregate built with
parentheses (`Agg(x)`) cannot be told from a call here: the rule asks for braces.

A site proven safe (every copied member trivially destructible, or a class with constructors)
says so on the flagged line or the `co_await` line: `// await-ok: <why>`.

Usage: await_temporaries.py ROOT...   (prints each site; exit status 1 when there is one)
"""

import re
import sys
from pathlib import Path

ALLOW = re.compile(r'//\s*await-ok:\s*\S')
SUFFIXES = ('.cpp', '.hpp', '.h', '.cc')
# A `(` after these opens a condition, so a `{` after its `)` opens a block, not a lambda body.
CONDITION_KEYWORDS = {'if', 'while', 'for', 'switch', 'catch'}
# A `{` after these opens a block or a lambda body, never a temporary.
BLOCK_KEYWORDS = {'else', 'try', 'do', 'mutable', 'noexcept', 'const', 'constexpr', 'consteval'}
# After these a `[` opens a lambda, not a subscript.
EXPRESSION_KEYWORDS = {'return', 'co_return', 'co_await', 'co_yield', 'throw', 'case', 'and', 'or', 'not'}

TOKEN = re.compile(r'[A-Za-z_]\w*|\d[\w.\']*|::|->|.', re.S)


def strip_comments_and_literals(text):
    """The text with comments and string and character literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)

    def blank(s):
        return re.sub(r'[^\n]', ' ', s)

    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(blank(text[i:j]))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text[i:j]))
            i = j
        elif c == 'R' and text.startswith('"', i + 1) and not (i and (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + blank(text[i + 2:j]))
            i = j
        elif c in '"\'':
            if c == '\'' and i and text[i - 1].isalnum() and re.search(r'\b\d[\w\']*$', text[max(0, i - 40):i]):
                out.append(' ')  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + blank(text[i + 1:j]) + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def tokenize(code):
    """(text, line) for each token of code already stripped of comments and literals."""
    tokens = []
    line = 1
    pos = 0
    for m in TOKEN.finditer(code):
        line += code.count('\n', pos, m.start())
        pos = m.start()
        if not m.group().isspace():
            tokens.append((m.group(), line))
    return tokens


OPEN = {'(': ')', '[': ']', '{': '}'}
CLOSE = {v: k for k, v in OPEN.items()}


def match(toks, i, step=1):
    """Index of the bracket matching the one at i: later when `step` is 1, earlier when -1."""
    inward, outward = (OPEN, CLOSE) if step == 1 else (CLOSE, OPEN)
    depth = 0
    j = i
    while 0 <= j < len(toks):
        t = toks[j][0]
        if t in inward:
            depth += 1
        elif t in outward:
            depth -= 1
            if depth == 0:
                return j
        j += step
    return min(max(j, 0), len(toks) - 1)


def opens_block(toks, brace):
    """Whether the `{` at `brace` opens a statement block (rather than a temporary or a lambda
    body)."""
    if brace == 0:
        return True
    before = toks[brace - 1][0]
    if before in (';', '{', '}', ':') or before in ('else', 'try', 'do'):
        return True
    if before == ')':
        opener = match(toks, brace - 1, -1)
        return opener > 0 and toks[opener - 1][0] in CONDITION_KEYWORDS
    return False


def statement_start(toks, at):
    """Index of the first token of the statement holding the token at `at`."""
    j = at - 1
    while j >= 0:
        t = toks[j][0]
        if t == ';' or t == '{':
            return j + 1
        if t in (')', ']'):
            j = match(toks, j, -1) - 1
            continue
        if t == '}':
            opener = match(toks, j, -1)
            if opens_block(toks, opener):
                return j + 1
            j = opener - 1
            continue
        j -= 1  # an enclosing `(` or `[` belongs to the expression: `f(`, `if (`
    return 0


def full_expression(toks, at):
    """[first, last] token indices of the full-expression holding the `co_await` at `at`."""
    first = statement_start(toks, at)
    head = first + 1 if first < len(toks) and toks[first][0] == 'else' else first
    if head + 1 < len(toks) and toks[head][0] in CONDITION_KEYWORDS and toks[head + 1][0] == '(':
        close = match(toks, head + 1)
        if at < close:
            return head, close  # the await is in the condition (or a for's header)
    depth = 0
    for j in range(first, len(toks)):
        t = toks[j][0]
        if t in OPEN:
            depth += 1
        elif t in CLOSE:
            if depth == 0:
                return first, j
            depth -= 1
        elif t == ';' and depth == 0:
            return first, j
    return first, len(toks) - 1


def lambda_at(toks, i, last):
    """For a `[` at i that introduces a lambda: (capture tokens, body `{` index, body `}` index);
    else None."""
    if i + 1 <= last and toks[i + 1][0] == '[':
        return None  # an attribute
    if i > 0:
        before = toks[i - 1][0]
        if (re.match(r'\w', before) and before not in EXPRESSION_KEYWORDS) or before in (')', ']'):
            return None  # a subscript
    close = match(toks, i)
    j = close + 1
    while j <= last:
        t = toks[j][0]
        if t == '{':
            return toks[i + 1:close], j, match(toks, j)
        if t in ('(', '<'):
            j = match(toks, j) + 1 if t == '(' else j + 1
            continue
        if t in (';', ',', ')', ']', '}'):
            return None
        j += 1
    return None


def copied_captures(captures):
    """The captures that copy a value into the closure: `x`, `=`, `*this`, `x = e`, `x{e}`."""
    items, current, depth = [], [], 0
    for t, line in captures:
        if t in OPEN:
            depth += 1
        elif t in CLOSE:
            depth -= 1
        if t == ',' and depth == 0:
            items.append(current)
            current = []
        else:
            current.append((t, line))
    items.append(current)
    found = []
    for item in items:
        if not item:
            continue
        words = [t for t, _ in item]
        if words[0] == '&' or words == ['this']:
            continue
        found.append((' '.join(words), item[0][1]))
    return found


def scan_expression(toks, first, last, awaited):
    """(line, description) for each hazard in the full-expression toks[first..last] that holds a
    co_await at `awaited`."""
    found = []
    j = first
    while j <= last:
        t, line = toks[j]
        if t == '[':
            lam = lambda_at(toks, j, last)
            if lam:
                captures, body, end = lam
                for capture, capture_line in copied_captures(captures):
                    found.append((capture_line, f'lambda capture by copy "{capture}"'))
                j = end + 1  # the body is a function of its own
                continue
        if t == '?' and j > awaited:
            found.append((line, 'conditional operator'))
        if t == '{' and j > first:
            before = toks[j - 1][0]
            if re.match(r'[A-Za-z_]', before) and before not in BLOCK_KEYWORDS | EXPRESSION_KEYWORDS:
                name = before
                k = j - 2
                while k >= first + 1 and toks[k][0] == '::':
                    name = toks[k - 1][0] + '::' + name
                    k -= 2
                found.append((line, f'brace-initialised temporary "{name}{{...}}"'))
            elif before == '>':
                found.append((line, 'brace-initialised temporary of a template type'))
            elif before in ('(', ','):
                found.append((line, 'braced list as an argument'))
        j += 1
    return found


def scan_source(text):
    """(line, description) for each hazard in one source text, allowed sites left out."""
    lines = text.split('\n')
    toks = tokenize(strip_comments_and_literals(text))

    def allowed(line):
        return 0 < line <= len(lines) and ALLOW.search(lines[line - 1])

    seen = set()
    results = []
    for i, (t, await_line) in enumerate(toks):
        if t != 'co_await':
            continue
        first, last = full_expression(toks, i)
        for line, what in scan_expression(toks, first, last, i):
            if (line, what) in seen or allowed(line) or allowed(await_line):
                continue
            seen.add((line, what))
            results.append((line, what))
    return sorted(results)


def scan_tree(roots):
    results = []
    for root in roots:
        for path in sorted(Path(root).rglob('*')):
            if path.suffix in SUFFIXES and path.is_file():
                text = path.read_text(encoding='utf-8', errors='replace')
                for line, what in scan_source(text):
                    results.append(f'{path}:{line}: {what} in a co_await full-expression')
    return results


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    results = scan_tree(argv[1:])
    for r in results:
        print(r)
    if results:
        print(f'{len(results)} site(s): name the temporary in a local before the co_await '
              '(see core/asio.hpp), or mark a proven-safe line "// await-ok: <why>"', file=sys.stderr)
    return 1 if results else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
