"""Every view of both navigations at the window's smallest size, in both themes: nothing
sticks out sideways and every navigation entry shows. With RIRAZODUZ_SCREENSHOT_DIR set,
each view is also saved there as a PNG for a look."""
import os

import pytest

from views_helpers import IW_TWO_RADIOS, Rig, agent_config, harness, js, open_view

SHOTS = os.environ.get("RIRAZODUZ_SCREENSHOT_DIR", "")

# The parts of the active view that reach past the main area's right edge (a table may
# scroll inside its own box), and whether the main area itself scrolls sideways.
OVERFLOW = """
const main = document.getElementById('main'), right = main.getBoundingClientRect().right;
const out = [...document.querySelectorAll('.view.active *')]
  .filter((e) => !e.closest('.table-wrap') && e.getBoundingClientRect().right > right + 0.5)
  .map((e) => e.id || e.className || e.tagName);
return {out: out.slice(0, 5), scrolls: main.scrollWidth > main.clientWidth};
"""

NAV_FITS = """
const navs = document.querySelector('.navs');
const last = [...document.querySelectorAll('nav:not([hidden]) .nav-item')].pop();
return navs.scrollHeight <= navs.clientHeight && last.getBoundingClientRect().bottom <= navs.getBoundingClientRect().bottom;
"""


# When a view has shown its first answers; other views are measured as they open.
READY = {
    "agent-status": "document.getElementById('ag-listen').textContent !== '–'",
    "agent-radios": "document.getElementById('ag-radios-table').children.length > 0",
    "agent-live": "document.getElementById('agl-spark').children.length > 0",
    "console-connection": "document.getElementById('cs-when').textContent !== '–'",
    "overview": "document.getElementById('ov-radios').children.length > 0",
    "setup": "document.getElementById('cfg-ssid').value !== ''",
    "stations": "document.getElementById('sta-table').children.length > 0",
    "settings": "document.getElementById('set-token').textContent !== '–'",
}


@pytest.fixture
def rig(tmp_path):
    r = Rig(tmp_path)
    yield r
    r.close()


def set_theme(s, theme):
    s.execute("if (arguments[0]) document.documentElement.setAttribute('data-theme', arguments[0]);"
              " else document.documentElement.removeAttribute('data-theme');", theme)


@pytest.mark.parametrize("role", ["agent", "console"])
@pytest.mark.parametrize("width, height", [(960, 600), (1440, 900)])
def test_every_view_fits_the_window(rig, role, width, height):
    s = rig.start(agent_config(role=role, target_ssid="LabAP-Wifi7-" + "x" * 40), iw=IW_TWO_RADIOS)
    s.call("POST", "/window/rect", {"width": width, "height": height})
    harness.wait_until(lambda: js(s, "innerWidth") == width, "the window size")
    views = js(s, "[...document.querySelectorAll('nav:not([hidden]) .nav-item')].map((e) => e.dataset.view)")
    assert s.execute(NAV_FITS), "the last navigation entries are out of sight"
    for theme in ("slate", None):
        set_theme(s, theme)
        for view in views:
            open_view(s, view)
            harness.wait_until(lambda: js(s, READY.get(view, "true")), f"the {view} view")
            s.execute("document.getElementById('toasts').replaceChildren();")
            got = s.execute(OVERFLOW)
            assert got == {"out": [], "scrolls": False}, (view, theme, got)
            if SHOTS:
                s.screenshot(os.path.join(SHOTS, f"{role}-{theme or 'nebula'}-{width}x{height}-{view}.png"))
