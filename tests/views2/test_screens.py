"""Screenshots of the automation views in both themes at the smallest window size, for
looking at; each is also checked for content that overflows the main area sideways."""
import os

import pytest

from records import showcase
from views2_helpers import js, show

OUT = os.path.join(os.environ.get("RIRAZODUZ_BUILD_DIR", "/tmp"), "screens", "views2")
# (view, what shows it has drawn, a part further down that gets a screenshot of its own)
VIEWS = [("baseline", "#baseline-table .card", None), ("criteria", "#criteria-table .card", ".hl-line3"),
         ("wifi8", "#wifi8-table .card", ".spark"), ("tests", "#tests-table .card", "[data-action='tests-cancel']"),
         ("reports", "#reports-table table", None)]


def painted(s):
    """Waits until the page has painted what it last changed."""
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")


@pytest.mark.parametrize("theme", ["slate", "nebula"])
def test_every_view_in_both_themes(rigs, theme):
    s, agent = rigs.console_on({})
    for method, value in showcase(s.invoke("tests_list_builtin")).items():
        agent.set(method, value)
    s.call("POST", "/window/rect", {"width": 960, "height": 600})
    s.execute("localStorage.setItem('rirazoduz-theme', arguments[0]);"
              "if (arguments[0] === 'slate') document.documentElement.setAttribute('data-theme', 'slate');"
              "else document.documentElement.removeAttribute('data-theme');", theme)
    os.makedirs(OUT, exist_ok=True)
    for view, ready, further in VIEWS:
        show(s, view, ready)
        main = js(s, "(() => { const m = document.getElementById('main'); return [m.scrollWidth, m.clientWidth]; })()")
        assert main[0] <= main[1], view
        painted(s)
        s.screenshot(os.path.join(OUT, f"{view}-{theme}.png"))
        if further:
            s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", f"#v-{view} {further}")
            painted(s)
            s.screenshot(os.path.join(OUT, f"{view}-further-{theme}.png"))
