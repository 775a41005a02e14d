import os

import pytest

import coroutine_lint

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")


@pytest.mark.parametrize("code", [
    "Step s = Step{v,\n co_await r()};",
    "auto x = Pair{co_await a(), 1};",
    "return {co_await f()};",
    "g(Args{1, co_await h()});",
    "co_spawn(co_await this_coro::executor, [x] { }, detached);",
    "v = {co_await f()};",
])
def test_flags_the_miscompiled_forms(code):
    assert coroutine_lint.findings(code), code


@pytest.mark.parametrize("code", [
    "if (x) {\n co_await f();\n}",
    "while (true) {\n co_await f();\n}",
    "} else {\n co_await f();\n}",
    "asio::awaitable<void> run() {\n co_await f();\n}",
    "auto l = []() -> asio::awaitable<int> {\n co_return co_await f();\n};",
    "namespace {\nawaitable<void> g() { co_await f(); }\n}",
    "struct Task {\n awaitable<void> go() { co_await f(); }\n};",
    "// Step{v, co_await r()} in a comment\n",
    'auto s = "Step{co_await r()}";',
    "Step s{v, 1};\nco_await f();",
])
def test_passes_blocks_bodies_and_plain_initializers(code):
    assert coroutine_lint.findings(code) == [], code


def test_the_sources_hold_neither_form():
    assert coroutine_lint.scan(SRC) == []
