"""The page shell in the real window: role chooser, navigation, Settings, token rotation,
themes, notices and safe rendering."""
import re

import pytest

from page_helpers import (HOSTILE, RECORDER, TOAST_RECORDER, TOASTS, agent_config, harness, js, listener_fields,
                          open_listener_tab, open_view, shown_navs, stored_config, wait_js, wait_toast)


@pytest.mark.parametrize("role, first_view, badge", [
    ("agent", "agent-status", "Agent"),
    ("console", "console-connection", "Console"),
])
def test_first_start_offers_the_chooser_and_applies_the_pick_at_once(pages, role, first_view, badge):
    s = pages.start(None)
    assert js(s, "[document.getElementById('pick-agent').classList.contains('suggest'),"
                 " document.getElementById('pick-console').classList.contains('suggest')]") == [True, False]
    assert shown_navs(s) == []
    assert js(s, "document.querySelectorAll('.view.active').length") == 0
    # Everything the page loaded came from its own origin.
    assert js(s, "performance.getEntriesByType('resource').filter((e) => new URL(e.name).protocol !== location.protocol)"
                 ".map((e) => e.name)") == []

    s.click(f"#pick-{role}")
    t = wait_toast(s, f"Role set — {role}")
    assert "ok" in t["kind"].split()
    assert t["body"] == f"Restart the app to fully activate the {role} bootstrap"
    assert shown_navs(s) == [f"nav-{role}"]
    assert js(s, "[state.currentView, document.querySelector('.view.active').id, document.getElementById('role-badge')"
                 ".textContent, document.getElementById('role-picker').classList.contains('on')]") == \
        [first_view, f"v-{first_view}", badge, False]
    assert js(s, f"document.querySelector('nav:not([hidden]) .nav-item[data-view=\"{first_view}\"]')"
                 ".classList.contains('active')")
    assert stored_config(s)["role"] == role


def test_a_role_saved_in_settings_waits_for_the_next_start(pages):
    s = pages.start(agent_config())
    open_view(s, "settings")
    wait_js(s, "document.getElementById('set-role').value === 'agent'")
    s.execute("document.getElementById('set-role').value = 'console'")
    s.click("#v-settings [data-action='save-role']")
    t = wait_toast(s, "Role saved")
    assert t["body"] == "Restart the app for the change to take effect"
    assert stored_config(s)["role"] == "console"
    assert shown_navs(s) == ["nav-agent"]
    assert js(s, "[state.role, state.currentView, document.getElementById('role-badge').textContent]") == \
        ["agent", "settings", "Agent"]

    s = pages.restart(s)
    assert shown_navs(s) == ["nav-console"]
    assert js(s, "state.currentView") == "console-connection"


@pytest.mark.parametrize("stored, fields, role", [
    ({"role": "console", "agent_listen_addr": "10.9.8.7", "agent_listen_port": 8123,
      "agent_pair_token": "feedfacecafe"}, ["10.9.8.7", "8123", "feedfacecafe"], "console"),
    # Empty values (only config_set can store them; the start-up defaults fill them).
    ({"role": "agent", "agent_listen_addr": "", "agent_listen_port": 0, "agent_pair_token": ""},
     ["0.0.0.0", "7745", "(none)"], "agent"),
])
def test_settings_shows_the_stored_listener_or_its_fallbacks(pages, stored, fields, role):
    s = pages.start(agent_config())
    s.invoke("config_set", {"cfg": stored})
    open_listener_tab(s)
    harness.wait_until(lambda: listener_fields(s) == fields, f"the fields {fields}")
    assert js(s, "document.getElementById('set-role').value") == role
    assert js(s, "document.querySelector('#v-settings [data-panel=\"role\"]').hidden") is True


def type_into(s, css, text):
    element = s.find(css)
    s.call("POST", f"/element/{element}/clear", {})
    if text:
        s.call("POST", f"/element/{element}/value", {"text": text})


# "abc" leaves a number field empty but flagged, which must not save the default port.
@pytest.mark.parametrize("port_text, stored_port", [("", 7745), ("8090", 8090), ("12.5", None), ("-3", None),
                                                    ("abc", None)])
def test_save_listener_sends_the_whole_record_with_the_typed_port(pages, port_text, stored_port):
    s = pages.start(agent_config(target_ssid="LabAP", console_agent_addr="127.0.0.1"))
    open_listener_tab(s)
    wait_js(s, "document.getElementById('set-token').textContent === '0123456789ab'")
    file_before, record_before = stored_config(s), s.invoke("config_get")
    type_into(s, "#set-listen-addr", "192.168.7.7")
    type_into(s, "#set-listen-port", port_text)
    s.click("#v-settings [data-action='save-listener']")
    if stored_port is None:
        t = wait_toast(s, "Save failed")
        assert "err" in t["kind"].split() and t["body"] == "port: not a whole number"
        assert stored_config(s) == file_before
        return
    assert wait_toast(s, "Saved")["body"] == "Restart the Agent for the listener change to bind"
    # Every other key goes back as it was read.
    assert stored_config(s) == {**record_before, "agent_listen_addr": "192.168.7.7", "agent_listen_port": stored_port}


def test_rotating_the_token_asks_first_and_shows_the_new_token(pages):
    s = pages.start(agent_config())
    open_listener_tab(s)
    wait_js(s, "document.getElementById('set-token').textContent === '0123456789ab'")
    s.execute(RECORDER)
    s.execute(TOAST_RECORDER)

    s.click("#v-settings [data-action='rotate-token']")
    question = s.wait_for_alert()
    assert "disconnect" in question and "pair again" in question
    s.dismiss_alert()
    s.click("#v-settings [data-action='rotate-token']")
    s.wait_for_alert()
    s.accept_alert()

    token = wait_toast(s, "New pair token")["body"]
    assert re.fullmatch(r"[0-9a-f]{12}", token) and token != "0123456789ab"
    wait_js(s, f"document.getElementById('set-token').textContent === '{token}'")
    # The declined question called nothing: one rotation in all.
    assert js(s, "window.__calls.filter((n) => n === 'pair_token_rotate').length") == 1
    assert stored_config(s)["agent_pair_token"] == token
    assert js(s, "window.__toastTitles") == ["New pair token"]


def theme(s):
    return js(s, "[document.documentElement.getAttribute('data-theme'), localStorage.getItem('rirazoduz-theme')]")


def test_the_theme_survives_a_restart(pages):
    s = pages.start(agent_config())
    assert theme(s) == ["slate", None]
    s.click("[data-action='toggle-theme']")
    assert wait_toast(s, "Nebula")["body"] == "violet aurora"
    assert theme(s) == [None, "nebula"]

    s = pages.restart(s)
    assert theme(s) == [None, "nebula"]
    s.click("[data-action='toggle-theme']")
    assert wait_toast(s, "Slate")["body"] == "navy · mint accents"
    assert theme(s) == ["slate", "slate"]

    # The retired theme opens as Slate.
    s.execute("localStorage.setItem('rirazoduz-theme', 'cobalt')")
    s = pages.restart(s)
    assert theme(s)[0] == "slate"


def test_a_failing_command_shows_its_error_text(pages):
    # config.json is a directory: the start reads the default record, every save fails.
    s = pages.start("dir")
    s.click("#pick-console")
    t = wait_toast(s, "Failed to set role")
    assert "err" in t["kind"].split()
    assert t["body"] and t["body"] == s.invoke_raw("role_set", {"role": "console"})["error"]
    assert js(s, "document.getElementById('role-picker').classList.contains('on')")
    assert shown_navs(s) == []


def test_hostile_text_renders_as_text(pages):
    s = pages.start(agent_config())
    s.invoke("config_set", {"cfg": {"role": "agent", "agent_listen_addr": HOSTILE, "agent_pair_token": HOSTILE}})
    open_listener_tab(s)
    harness.wait_until(lambda: listener_fields(s) == [HOSTILE, "7745", HOSTILE], "the hostile fields")
    s.execute("toast('err', arguments[0], arguments[0]);"
              "const probe = document.createElement('div'); probe.id = 'probe'; document.body.appendChild(probe);"
              "setHtml(probe, html`<b>${arguments[0]}</b>${chip(arguments[0], arguments[0])}`);", HOSTILE)
    t = wait_toast(s, HOSTILE)
    assert t["body"] == HOSTILE
    assert js(s, "document.querySelectorAll('img:not([src$=\".svg\"])').length") == 0
    assert js(s, "[...document.getElementById('probe').children].map((e) => [e.tagName, e.className, e.textContent])") \
        == [["B", "", HOSTILE], ["SPAN", "chip neutral", HOSTILE]]
    assert js(s, "window.__pwned === undefined")


# Page helpers that every view uses to format numbers and texts.
FORMATTER_CASES = [
    ("formatNumber(null, 1, '0.0')", "0.0"),
    ("formatNumber(undefined, 1)", "—"),
    ("formatNumber('', 1)", "—"),
    ("formatNumber('12x', 1)", "—"),
    ("formatNumber(1e400, 1)", "—"),
    ("formatNumber(true, 1)", "—"),
    ("formatNumber('12.34', 1)", "12.3"),
    ("formatNumber(0, 1)", "0.0"),
    ("relTime(Date.now() / 1000 - 59)", "59s"),
    ("relTime(Date.now() / 1000 - 3600)", "1h"),
    ("relTime(Date.now() / 1000 - 2 * 86400)", "2d"),
    ("relTime(Date.now() / 1000 + 500)", "0s"),
    ("relTime(null)", "—"),
    ("formatDuration(90)", "2 min"),
    ("formatDuration(5400)", "2 hr"),
    ("formatDuration(45)", "45 s"),
    ("formatSetup('both') + '|' + formatSetup('ota_only') + '|' + formatSetup('x')", "OTA + Wired|OTA only|Wired RF only"),
    ("formatGen('wifi6e') + '|' + formatGen('wifi7')", "Wi-Fi 6E|Wi-Fi 7"),
    ("escapeHtml(`<a href=\"x\">'&'</a>`)", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"),
    ("escapeHtml(null) + escapeHtml(undefined)", ""),
    ("(() => { const h = []; for (let i = 0; i < 65; i++) pushSample(h, i); return h.length + ':' + h[0] + '-' + h[59]; })()",
     "60:5-64"),
]


# The number reader: only numbers and decimal number texts are numbers.
NUMBER_CASES = [
    ([], None), (" ", None), ("\n", None), ("", None), ([7], None), ("0x1f", None), ("1e400", None),
    ("Infinity", None), ("NaN", None), ("12x", None), (" 12", None), (True, None), (None, None), ({}, None),
    (7, 7), (0, 0), (-2.5, -2.5), ("12", 12), ("-0.25", -0.25), ("+3", 3), (".5", 0.5), ("2.", 2), ("1e3", 1000),
]


def test_the_number_reader_takes_only_numbers_and_decimal_texts(pages):
    s = pages.start(None)
    values = [value for value, _ in NUMBER_CASES]
    got = s.execute("return arguments[0].map((v) => finiteNumber(v))", values)
    assert list(zip(values, got)) == NUMBER_CASES


def test_shared_formatters(pages):
    s = pages.start(None)
    exprs = [expr for expr, _ in FORMATTER_CASES]
    got = s.execute("return [" + ", ".join(f"String({e})" for e in exprs) + "];")
    assert dict(zip(exprs, got)) == dict(FORMATTER_CASES)


# A synthetic primary press on the page's own title bar: [defaultPrevented, reached the page].
TITLEBAR_PRESS = """
const [css, detail] = arguments;
let reached = 0;
const count = () => { reached += 1; };
document.addEventListener('mousedown', count);
const ev = new MouseEvent('mousedown', {bubbles: true, cancelable: true, composed: true, detail, button: 0});
document.querySelector(css).dispatchEvent(ev);
document.removeEventListener('mousedown', count);
return [ev.defaultPrevented, reached];
"""


TITLEBAR_PRESSES = [
    ("#titlebar", True),
    (".tb-brand", True),
    (".tb-grow", True),
    ("#app-ver", False),
    ("#role-badge", False),
    (".tb-btn[data-window='minimize']", False),
    (".tb-btn[data-window='maximize']", False),
    (".tb-btn[data-window='close']", False),
    (".tb-btn[data-window='close'] svg", False),
    ("nav:not([hidden]) .nav-item[data-view='settings']", False),
]


def test_title_bar_presses_move_only_from_its_empty_areas(pages):
    s = pages.start(agent_config())
    got = {css: s.execute(TITLEBAR_PRESS, css, 1) for css, _ in TITLEBAR_PRESSES}
    assert got == {css: [True, 0] if drag else [False, 1] for css, drag in TITLEBAR_PRESSES}


def test_title_bar_markup(pages):
    s = pages.start(agent_config())
    assert js(s, "[...document.querySelectorAll('#titlebar .tb-btn')].map((b) => [b.title, b.dataset.window])") == \
        [["Minimize", "minimize"], ["Maximize", "maximize"], ["Close", "close"]]
    # The brand's children ignore the pointer: a press on the wordmark or the mark lands
    # on the brand block itself, which moves the window.
    assert js(s, "[...document.querySelectorAll('.tb-brand > *')].map((e) => { const r = e.getBoundingClientRect();"
                 " return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).className; })") == \
        ["tb-brand", "tb-brand"]
    assert js(s, "[document.getElementById('app-ver').textContent, document.querySelector('.brand-word-riraz')"
                 ".textContent, document.querySelector('.tb-brand .wordmark').textContent]") == \
        ["v0.1.0", "Riraz", "RirazOduz"]


# Notices: the class by kind (unknown or missing means info), the lifetime by kind (the
# timer's delay is read, nothing waits for it) and the footer status dot.
NOTICES = """
const delays = [], setTimeout0 = window.setTimeout;
window.setTimeout = (fn, ms) => { delays.push(ms); return 0; };
const out = [];
try {
  for (const kind of ['ok', 'err', 'warn', 'info', undefined, 'bogus']) {
    const el = toast(kind, 'title', kind === 'warn' ? undefined : 'body');
    out.push([el.className, el.querySelectorAll('.toast-body').length, delays.pop()]);
  }
} finally {
  window.setTimeout = setTimeout0;
}
for (const [kind, label] of [['ok', 'Agent · 1 pin'], ['err', 'Agent · not listening'], ['warn', 'w'], [undefined, '']]) {
  updateRigFoot(kind, label);
  out.push([document.getElementById('rig-dot').className, document.getElementById('rig-label').textContent]);
}
return out;
"""


def test_notices_and_footer_status(pages):
    s = pages.start(agent_config())
    assert s.execute(NOTICES) == [
        ["toast ok", 1, 3200], ["toast err", 1, 6000], ["toast warn", 0, 3200], ["toast info", 1, 3200],
        ["toast info", 1, 3200], ["toast info", 1, 3200],
        ["rig-dot ok", "Agent · 1 pin"], ["rig-dot err", "Agent · not listening"], ["rig-dot", "w"], ["rig-dot", ""],
    ]


THEME_STEPS = [
    # (data-theme before, after, stored, notice title and body)
    ("slate", None, "nebula", ["Nebula", "violet aurora"]),
    (None, "slate", "slate", ["Slate", "navy · mint accents"]),
    # An unknown value matches no theme and goes to the first one.
    ("cobalt", None, "nebula", ["Nebula", "violet aurora"]),
]


def test_theme_toggle_steps_through_the_cycle(pages):
    s = pages.start(agent_config())
    for before, after, stored, notice in THEME_STEPS:
        s.execute("const v = arguments[0]; if (v === null) document.documentElement.removeAttribute('data-theme');"
                  " else document.documentElement.setAttribute('data-theme', v);", before)
        s.execute("document.getElementById('toasts').replaceChildren()")
        s.click("[data-action='toggle-theme']")
        notices = harness.wait_until(lambda: s.execute(TOASTS), f"the notice after {before}")
        assert [theme(s), [[n["title"], n["body"]] for n in notices]] == [[after, stored], [notice]], before


TAB, ENTER = "\ue004", "\ue007"


def press_key(s, key):
    s.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})


def test_the_chooser_keeps_the_keyboard(pages):
    s = pages.start(None)
    # Everything under the overlay is inert while it shows; the notices stay above it.
    assert js(s, "[...document.body.children].filter((el) => el instanceof HTMLElement && !el.inert)"
                 ".map((el) => el.id)") == ["role-picker", "toasts"]
    assert js(s, "document.activeElement.id") == "pick-agent"
    # Tab goes round the two cards and never reaches the window buttons under the overlay,
    # so Tab, Tab, Tab, Enter picks a role instead of closing the program.
    focused = []
    for _ in range(3):
        press_key(s, TAB)
        focused.append(js(s, "document.activeElement.id"))
    assert focused == ["pick-console", "pick-agent", "pick-console"]
    press_key(s, ENTER)
    wait_toast(s, "Role set — console")
    assert s.program_running()
    assert stored_config(s)["role"] == "console"
    assert js(s, "[...document.body.children].filter((el) => el.inert).length") == 0


# The title bar's close button and a notice of a 45,000-character error text.
LONG_NOTICE = """
const el = toast('err', 'Run failed', 'agent said: ' + 'x'.repeat(40) + ' '.repeat(1) + 'no route '.repeat(5000));
const r = el.getBoundingClientRect(), close = document.querySelector('.tb-btn.close').getBoundingClientRect();
const hit = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
return {height: r.height, top: r.top, titleBottom: document.getElementById('titlebar').getBoundingClientRect().bottom,
        windowHeight: innerHeight, scrolls: el.scrollHeight > el.clientHeight, overflow: getComputedStyle(el).overflowY,
        closeHit: !!hit && hit.closest('.tb-btn') !== null};
"""


def test_a_long_notice_scrolls_inside_and_leaves_the_title_bar_free(pages):
    s = pages.start(agent_config())
    got = s.execute(LONG_NOTICE)
    assert got["closeHit"] and got["scrolls"] and got["overflow"] == "auto", got
    assert got["top"] >= got["titleBottom"] and got["height"] <= got["windowHeight"] / 2, got


def test_an_agent_chosen_in_this_run_says_its_server_starts_at_the_next_start(pages):
    s = pages.start(None)
    s.click("#pick-agent")
    wait_toast(s, "Role set — agent")
    harness.wait_until(lambda: js(s, "document.getElementById('ag-bound').textContent") ==
                       "Restart the app to start the Agent server.", "the note under Listening")
    assert js(s, "document.getElementById('ag-listen').textContent") == "No"
