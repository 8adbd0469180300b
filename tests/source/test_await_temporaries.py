"""The co_await temporaries scanner: a table of sources it must flag and sources it must leave
alone, then the tree itself, which must be clean."""

import unittest

from scanner_tests import scanner_tests
from await_temporaries import scan_source, scan_tree

# (name, source, lines expected to be flagged)
FLAGGED = [
    ('aggregate argument', 'co_await f(Agg{std::string("x")});', [1]),
    ('qualified aggregate', 'if (co_await f(ns::Agg{x})) {\n}', [1]),
    ('template aggregate', 'co_return co_await f(Box<int>{1});', [1]),
    ('braced list argument', 'co_await send({a, b});', [1]),
    ('aggregate before the await', 'g(Agg{x}, co_await h());', [1]),
    ('aggregate on a later line', 'auto r = co_await f(a,\n    Agg{x});', [2]),
    ('aggregate after a nested await', 'co_await f(co_await g(), Agg{x});', [1]),
    ('init-capture', 'co_await core::run_blocking([s = std::string("x")] { return s.size(); });', [1]),
    ('capture by copy', 'auto n = co_await run_blocking([s] { return s.size(); });', [1]),
    ('default copy', 'co_await f([=] { return x; });', [1]),
    ('copy of *this', 'co_await f([*this] { return x; });', [1]),
    ('copy beside this', 'co_await f([this, v] { return v; });', [1]),
    ('moved in', 'co_await f([x = std::move(y)]() mutable { return x; });', [1]),
    ('await in a loop body', 'for (;;) {\n  co_await run_blocking([p] { stop(p); });\n}', [2]),
    ('await after else', 'if (a) {\n} else {\n  co_await f(Agg{x});\n}', [3]),
    ('await in a lambda body', 'auto l = [&]() -> awaitable<void> {\n  co_await f(Agg{x});\n};', [2]),
    ('conditional in the operand', 'co_await f(ok ? Box(a) : Box(b));', [1]),
    ('allow without a reason', 'co_await f(Agg{x});  // await-ok:', [1]),
]

CLEAN = [
    ('named aggregate', 'auto a = Agg{x};\nco_await f(std::move(a));'),
    ('named lambda', 'auto l = [s] { return s.size(); };\nco_await run_blocking(l);'),
    ('captures by reference', 'co_await f([&] { return x; });\nco_await f([&x, this] { return x; });'),
    ('constructor call', 'co_await f(std::string("x"));'),
    ('plain awaits', 'co_await timer.async_wait(use_awaitable);\nauto r = co_await (a() || b());'),
    ('subscript', 'co_await f(items[i]);'),
    ('in a comment', '// co_await f(Agg{x});\n/* co_await g([s] {}); */'),
    ('in a string', 'auto s = "co_await f(Agg{x})";\nauto r = R"(co_await f([s] {}))";'),
    ('temporaries of other statements',
     'auto a = Agg{1};\nif (ok) {\n  co_await f(a);\n}\nauto l = [s] { g(); return Agg{s}; };\nco_await run(l);'),
    ('a block after a condition', 'if (co_await ready()) {\n  use(Agg{1});\n}'),
    ('do while', 'do {\n  x = Agg{1};\n} while (co_await more());'),
    ('temporary inside the lambda body', 'co_await run_blocking([&] { auto v = Agg{1}; return v.n; });'),
    ('trailing return type', 'auto r = co_await run_blocking([&]() -> Opened { return {1, 2}; });'),
    ('digit separator', "co_await wait(1'000);\nauto c = '{';"),
    ('await in each branch', 'bool r = ok ? co_await f(Box(a)) : co_await g(a);'),
    ('allowed', 'co_await f(Agg{x});  // await-ok: Agg holds only integers'),
    ('allowed on the await line', 'co_await f(  // await-ok: pointer capture\n    [p] { return *p; });'),
]


Table, Tree = scanner_tests(scan_source, scan_tree, FLAGGED, CLEAN, lambda f: f[0])


if __name__ == '__main__':
    unittest.main()
