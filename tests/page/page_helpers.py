"""What the page tests share: starting the program on fresh directories and reading the
page's state through the window harness."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("RIRAZODUZ_TESTS_DIR", os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "window"))
import harness  # noqa: E402

HOSTILE = '<img src=x onerror="window.__pwned=1">&amp;\'"'

TOASTS = """return [...document.querySelectorAll('#toasts .toast')].map((t) => ({
  kind: t.className,
  title: t.querySelector('.toast-title').textContent,
  body: t.querySelector('.toast-body') ? t.querySelector('.toast-body').textContent : null,
}));"""

# Records the title of every notice shown from now on, so a test can check them all
# after the notices themselves have timed out.
TOAST_RECORDER = """
window.__toastTitles = [];
new MutationObserver((changes) => {
  for (const change of changes)
    for (const node of change.addedNodes)
      if (node.classList && node.classList.contains('toast'))
        window.__toastTitles.push(node.querySelector('.toast-title').textContent);
}).observe(document.getElementById('toasts'), { childList: true });
"""

# Records the page's back-end calls and its polling ticks. Calls are counted where they
# leave the page, on the shell's message channel (the bridge hands every command to it
# when it is made), so a call that bypasses `invoke` is counted too. The polling timer
# looks `pollTick` up by name at every tick, so wrapping the global counts the ticks.
RECORDER = """
window.__calls = []; window.__ticks = 0;
const channel = window.webkit.messageHandlers.rirazoduz, post0 = channel.postMessage, tick0 = window.pollTick;
channel.postMessage = function (message) {
  if (message && message.kind === 'command') window.__calls.push(message.name);
  return post0.call(this, message);
};
window.pollTick = function () { window.__ticks++; return tick0(); };
"""


def agent_config(**extra):
    # A private loopback port, so parallel tests never share the Agent's listener.
    return {"role": "agent", "agent_listen_addr": "127.0.0.1", "agent_listen_port": harness.free_port(),
            "agent_pair_token": "0123456789ab", **extra}


class Pages:
    """Program instances on fresh directories; every one is closed at the end."""

    def __init__(self):
        self.sessions = []

    def start(self, config=None):
        """`config` is written as config.json (a dict), made a directory ("dir"), or left absent (None)."""
        dirs = harness.SessionDirs()
        if config == "dir":
            os.makedirs(dirs.config_path())
        elif config is not None:
            with open(dirs.config_path(), "w") as f:
                json.dump(config, f)
        return self._track(harness.Session(dirs))

    def restart(self, s):
        return self._track(s.restart())

    def _track(self, s):
        self.sessions.append(s)
        wait_booted(s)
        return s

    def close(self):
        for s in self.sessions:
            s.close()
        for dirs in {id(s.dirs): s.dirs for s in self.sessions}.values():
            dirs.remove()


def js(s, expr, *args):
    return s.execute("return " + expr, *args)


def wait_js(s, expr, what=None):
    return harness.wait_until(lambda: js(s, expr), what or expr)


def wait_booted(s):
    wait_js(s, "state.currentView !== null || document.getElementById('role-picker').classList.contains('on')",
            "the bootstrap")


def wait_toast(s, title):
    def found():
        return next((t for t in s.execute(TOASTS) if t["title"] == title), None)
    return harness.wait_until(found, f"the notice {title!r}")


def stored_config(s):
    with open(s.dirs.config_path()) as f:
        return json.load(f)


def open_view(s, view_id):
    s.click(f"nav:not([hidden]) .nav-item[data-view='{view_id}']")
    wait_js(s, f"state.currentView === '{view_id}'")


def open_listener_tab(s):
    open_view(s, "settings")
    s.click("#v-settings .tab[data-tab='listener']")


def listener_fields(s):
    return js(s, "[document.getElementById('set-listen-addr').value, document.getElementById('set-listen-port').value,"
                 " document.getElementById('set-token').textContent]")


def shown_navs(s):
    return js(s, "['nav-agent', 'nav-console'].filter((id) => !document.getElementById(id).hidden)")


