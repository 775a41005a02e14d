"""What needs a real window manager: maximize through the bridge and the drag region,
and the window icon the manager is offered."""
import os
import re
import subprocess
import time

import harness
import pytest


@pytest.fixture(scope="module")
def managed(tmp_path_factory):
    harness.display().window_manager()
    s = harness.Session(harness.SessionDirs(str(tmp_path_factory.mktemp("rig"))))
    yield s
    s.close()


def maximized(session):
    return session.window_op("isMaximized")["value"]


def test_maximize_and_unmaximize_through_the_bridge(managed):
    assert maximized(managed) is False
    managed.window_op("maximize")
    harness.wait_until(lambda: maximized(managed) is True, "maximized")
    managed.window_op("unmaximize")
    harness.wait_until(lambda: maximized(managed) is False, "restored")
    assert managed.x11_geometry()[2:] == (1280, 800)


def test_double_press_on_the_title_bar_toggles_maximize(managed):
    managed.execute("const bar = document.createElement('div'); bar.id = 'test-bar';"
                    "bar.setAttribute('data-drag-region', ''); document.body.prepend(bar);")
    press = ("document.getElementById('test-bar').dispatchEvent(new MouseEvent('mousedown',"
             "{bubbles: true, cancelable: true, detail: 2, button: 0}));")
    managed.execute(press)
    harness.wait_until(lambda: maximized(managed) is True, "maximized by a double press")
    managed.execute(press)
    harness.wait_until(lambda: maximized(managed) is False, "restored by a second double press")


def test_window_icon_is_offered_to_the_window_manager(managed):
    out = managed.xprop("-notype", "-len", "8", "_NET_WM_ICON")
    sizes = re.findall(r"Icon \((\d+) x (\d+)\)", out)
    assert sizes, out
    width, height = (int(v) for v in sizes[0])
    assert width == height and width >= 128


BAR = """
document.getElementById('test-title')?.remove();
const bar = document.createElement('div');
bar.id = 'test-title';
bar.setAttribute('data-drag-region', '');
bar.style.cssText = 'position:fixed;top:0;left:0;right:0;height:40px;z-index:99999;background:#123';
bar.innerHTML = '<button id="test-close" style="position:absolute;right:0;top:0;width:80px;height:40px">x</button>';
document.body.prepend(bar);
window.__clicks = 0;
document.getElementById('test-close').addEventListener('click', () => { window.__clicks += 1; });
"""


def pointer(*steps):
    """Real X11 pointer input; the pauses let each event reach the page before the next."""
    env = dict(os.environ, DISPLAY=harness.display().name)
    for step in steps:
        subprocess.run(["xdotool", *step], env=env, check=True)
        time.sleep(0.15)


def test_real_press_and_drag_on_the_title_bar_moves_the_window(managed):
    managed.execute(BAR)
    x, y, w, h = managed.x11_geometry()
    # A press and drag that starts on the button moves nothing; the click after it shows
    # the page has seen all of it.
    bx, by = x + w - 40, y + 20
    pointer(["mousemove", str(bx), str(by)], ["mousedown", "1"], ["mousemove", str(bx - 60), str(by + 50)],
            ["mousemove", str(bx - 120), str(by + 90)], ["mouseup", "1"],
            ["mousemove", str(bx), str(by)], ["click", "1"])
    harness.wait_until(lambda: managed.execute("return window.__clicks") == 1, "the button's click")
    assert managed.x11_geometry()[:2] == (x, y)
    # On the bar's empty area: the window follows the pointer.
    px, py = x + 300, y + 20
    pointer(["mousemove", str(px), str(py)], ["mousedown", "1"], ["mousemove", str(px + 60), str(py + 50)],
            ["mousemove", str(px + 110), str(py + 90)], ["mouseup", "1"])
    harness.wait_until(lambda: managed.x11_geometry()[:2] == (x + 110, y + 90), "the window to move")
    assert managed.execute("return window.__clicks") == 1



def test_the_title_bars_maximize_button_toggles(managed):
    # The page's own button: it asks whether the window is maximized, then flips it.
    managed.execute("document.getElementById('test-title')?.remove(); document.getElementById('test-bar')?.remove();"
                    "showRolePicker(false); applyRole('agent');")
    managed.click(".tb-btn[data-window='maximize']")
    harness.wait_until(lambda: maximized(managed) is True, "maximized by the button")
    managed.click(".tb-btn[data-window='maximize']")
    harness.wait_until(lambda: maximized(managed) is False, "restored by the button")


# (edge, press point relative to the window as fractions or pixels from an edge, drag)
# The strips are 5 px wide and the corners 12 px square; presses land 2 px inside.
RESIZES = [
    ("east", lambda w, h: (w - 3, h // 2), (80, 0), lambda g, d: (g[0], g[1], g[2] + d[0], g[3])),
    ("south", lambda w, h: (w // 2, h - 3), (0, 60), lambda g, d: (g[0], g[1], g[2], g[3] + d[1])),
    ("west", lambda w, h: (2, h // 2), (-70, 0), lambda g, d: (g[0] + d[0], g[1], g[2] - d[0], g[3])),
    ("north", lambda w, h: (w // 2, 2), (0, -50), lambda g, d: (g[0], g[1] + d[1], g[2], g[3] - d[1])),
    ("north-west corner", lambda w, h: (8, 8), (-40, -30),
     lambda g, d: (g[0] + d[0], g[1] + d[1], g[2] - d[0], g[3] - d[1])),
    ("south-east corner", lambda w, h: (w - 8, h - 8), (50, 40),
     lambda g, d: (g[0], g[1], g[2] + d[0], g[3] + d[1])),
    # Not below the minimum inner size.
    ("south-east corner, shrinking", lambda w, h: (w - 8, h - 8), (-900, -700),
     lambda g, d: (g[0], g[1], 960, 600)),
]


COUNT_PRESSES = """
showRolePicker(false);
window.__presses = 0;
if (!window.__countingPresses) {
  window.__countingPresses = true;
  document.addEventListener('mousedown', () => { window.__presses += 1; }, true);
}
"""


def place(session, x, y, width, height):
    """Puts the window where a drag has room on every side."""
    env = dict(os.environ, DISPLAY=harness.display().name)
    window = session.x11_window()
    subprocess.run(["xdotool", "windowsize", window, str(width), str(height), "windowmove", window, str(x), str(y)],
                   env=env, check=True)
    harness.wait_until(lambda: session.x11_geometry() == (x, y, width, height), "the window in place")


def drag(start, by):
    sx, sy = start
    dx, dy = by
    pointer(["mousemove", str(sx), str(sy)], ["mousedown", "1"],
            ["mousemove", str(sx + dx // 2), str(sy + dy // 2)], ["mousemove", str(sx + dx), str(sy + dy)],
            ["mouseup", "1"])


@pytest.mark.parametrize("edge, at, by, expect", RESIZES, ids=[r[0] for r in RESIZES])
def test_the_edges_and_corners_resize_the_window(managed, edge, at, by, expect):
    managed.execute(COUNT_PRESSES)
    place(managed, 300, 100, 1280, 800)
    before = managed.x11_geometry()
    px, py = at(before[2], before[3])
    drag((before[0] + px, before[1] + py), by)
    after = expect(before, by)
    harness.wait_until(lambda: managed.x11_geometry() == after, f"the window at {after} (is {managed.x11_geometry()})")
    # The press went to the window manager, not to the page.
    assert managed.execute("return window.__presses") == 0


def test_a_maximized_window_has_no_resize_edges(managed):
    managed.window_op("maximize")
    harness.wait_until(lambda: maximized(managed) is True, "maximized")
    managed.execute(COUNT_PRESSES)
    x, y, w, h = managed.x11_geometry()
    drag((x + w - 2, y + h // 2), (-200, 0))
    # The press reached the page, and the window stayed as it was.
    harness.wait_until(lambda: managed.execute("return window.__presses") == 1, "the press on the page")
    assert maximized(managed) is True and managed.x11_geometry() == (x, y, w, h)
    managed.window_op("unmaximize")
    harness.wait_until(lambda: maximized(managed) is False, "restored")
    # Back from maximized, the edges are there again.
    x, y, w, h = managed.x11_geometry()
    drag((x + w - 3, y + h // 2), (40, 0))
    harness.wait_until(lambda: managed.x11_geometry() == (x, y, w + 40, h), "the restored window to resize")


def test_minimize_through_the_bridge_iconifies(managed):
    # Last in this file: the window stays iconified.
    window = managed.x11_window()
    managed.window_op("minimize")

    def iconic():
        out = subprocess.run(["xprop", "-display", harness.display().name, "-id", window, "WM_STATE"],
                             capture_output=True, text=True).stdout
        return "window state: Iconic" in out
    harness.wait_until(iconic, "the window to be iconified")
