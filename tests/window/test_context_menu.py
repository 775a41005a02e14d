"""Selection and the context menu under real X11 pointer input: the chrome is not
selectable, copyable texts are, and the context menu offers only Copy over selected text
and the edit entries in a field."""
import json
import os
import re
import subprocess
import time

import harness
import pytest

# An Agent page on Settings, with the kinds of text a view shows added to it.
FIXTURE = """
document.getElementById('fixture')?.remove();
const box = document.createElement('div');
box.id = 'fixture';
box.innerHTML = `
  <p class="lead" id="f-lead">Plain lead text of a view</p>
  <span class="copyable" id="f-copyable">127.0.0.1 copyable</span>
  <table><tr><th id="f-th">Header cell</th></tr><tr><td id="f-td">tablecell value</td></tr></table>
  <div class="banner err" id="f-banner"><div><b>failed</b> connect refused</div></div>
  <a id="f-link" class="copyable" href="https://example.invalid/">linked words</a>
  <input id="f-input" value="field words">`;
document.querySelector('#v-settings').prepend(box);
"""


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    dirs = harness.SessionDirs(str(tmp_path_factory.mktemp("rig")))
    with open(dirs.config_path(), "w") as f:
        json.dump({"role": "agent", "agent_listen_addr": "127.0.0.1", "agent_listen_port": harness.free_port()}, f)
    s = harness.Session(dirs)
    s.wait_for_page("state.currentView === 'agent-status'")
    s.execute("showView('settings')")
    s.wait_for_page("document.getElementById('set-token').textContent.length === 12")
    s.execute(FIXTURE)
    yield s
    s.close()


def xdotool(*args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=harness.display().name), check=True)


def screen_point(session, css):
    """The screen position of a point on the first word of an element."""
    x, y, _, _ = session.x11_geometry()
    cx, cy = session.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.left + Math.min(12, r.width / 2)), Math.round(r.top + r.height / 2)];", css)
    return x + cx, y + cy


def double_click(session, css):
    session.execute("getSelection().removeAllRanges()")
    px, py = screen_point(session, css)
    xdotool("mousemove", str(px), str(py))
    xdotool("click", "--repeat", "2", "--delay", "80", "1")


def selection(session):
    # A round trip first, so the page has handled the clicks.
    session.execute("return 0")
    time.sleep(0.2)
    return session.execute("const s = getSelection().toString();"
                           "const a = document.activeElement;"
                           "return s || (a && a.selectionEnd > a.selectionStart ? a.value.slice(a.selectionStart, a.selectionEnd) : '')")


@pytest.mark.parametrize("css", [
    ".nav-item[data-view='settings']",
    "#nav-agent .nav-label",
    "#v-settings .view-head h2",
    "#f-lead",
    "#v-settings .settings-panel:not([hidden]) .card h3",
    "#v-settings .settings-panel:not([hidden]) .field > label",
    "#f-th",
    ".side-brand .wordmark",
    "#app-ver",
    "#v-settings .tab[data-tab='role']",
    ".btn[data-action='save-role']",
])
def test_the_chrome_is_not_selectable(page, css):
    double_click(page, css)
    assert selection(page) == ""


@pytest.mark.parametrize("css, word", [
    ("#set-token", None),
    ("#f-copyable", "127.0.0.1"),
    ("#f-td", "tablecell"),
    ("#f-banner", "failed"),
    ("#f-input", "field"),
])
def test_what_the_operator_copies_is_selectable(page, css, word):
    page.execute("switchSettingsTab(arguments[0])", "listener" if css == "#set-token" else "role")
    double_click(page, css)
    expected = word or page.execute("return document.getElementById('set-token').textContent")
    harness.wait_until(lambda: selection(page).strip() == expected, f"{expected!r} selected")
    page.execute("switchSettingsTab('role')")


def popup_menus():
    """Heights of the popup menus on the screen."""
    disp = harness.display().name
    tree = subprocess.run(["xwininfo", "-display", disp, "-root", "-children"], capture_output=True, text=True).stdout
    heights = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        kind = subprocess.run(["xprop", "-display", disp, "-id", window, "_NET_WM_WINDOW_TYPE"],
                              capture_output=True, text=True).stdout
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" not in kind:
            continue
        info = subprocess.run(["xwininfo", "-display", disp, "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            heights.append(int(re.search(r"Height: (\d+)", info).group(1)))
    return heights


def right_click(session, css, menu_expected):
    """The heights of the menus a right click opens (closed again after)."""
    px, py = screen_point(session, css)
    xdotool("mousemove", str(px), str(py))
    xdotool("click", "3")
    if menu_expected:
        menus = harness.wait_until(popup_menus, "a menu")
    else:
        # Nothing can announce that no menu will come: the page has seen the press once a
        # script runs after it, and a menu would follow within moments.
        session.execute("return 0")
        time.sleep(0.5)
        menus = popup_menus()
    if menus:
        xdotool("key", "Escape")
        harness.wait_until(lambda: not popup_menus(), "the menu to close")
    return menus


@pytest.mark.parametrize("css", [
    ".nav-item[data-view='settings']",
    "#v-settings .view-head h2",
    "#f-lead",
    "#f-link",
    "#titlebar .tb-grow",
])
def test_no_menu_where_nothing_is_selected_or_edited(page, css):
    page.execute("getSelection().removeAllRanges(); document.activeElement.blur()")
    assert right_click(page, css, menu_expected=False) == []


def test_copy_over_selected_text_and_edit_entries_in_a_field(page):
    double_click(page, "#f-copyable")
    harness.wait_until(lambda: selection(page) == "127.0.0.1", "the address selected")
    over_selection = right_click(page, "#f-copyable", menu_expected=True)
    double_click(page, "#f-input")
    in_field = right_click(page, "#f-input", menu_expected=True)
    assert len(over_selection) == 1 and len(in_field) == 1
    # One entry (Copy) against the field's Cut, Copy, Paste, Delete and Select All.
    assert in_field[0] > 3 * over_selection[0] // 2 + 40
    assert over_selection[0] < 60
