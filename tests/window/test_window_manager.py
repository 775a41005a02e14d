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


def test_minimize_through_the_bridge_iconifies(managed):
    # Last in this file: the window stays iconified.
    window = managed.x11_window()
    managed.window_op("minimize")

    def iconic():
        out = subprocess.run(["xprop", "-display", harness.display().name, "-id", window, "WM_STATE"],
                             capture_output=True, text=True).stdout
        return "window state: Iconic" in out
    harness.wait_until(iconic, "the window to be iconified")
