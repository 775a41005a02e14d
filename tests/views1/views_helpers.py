"""What the view tests share: program instances with fake outside tools, and reading a
view's elements through the window harness."""
import json
import os
import socket
import sys

TESTS_DIR = os.environ.get("RIRAZODUZ_TESTS_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
for folder in ("window", "page", "support"):
    sys.path.insert(0, os.path.join(TESTS_DIR, folder))
import harness  # noqa: E402
from page_helpers import RECORDER, TOASTS, js, open_view, stored_config, wait_js, wait_toast  # noqa: E402,F401

# Markup, quotes and a script end in one text: it must read back exactly as sent.
HOSTILE = '<img src=x onerror="window.__pwned=1">\'"</script><b>&amp;'

TOKEN = "0123456789ab"

# `iw dev` with two radios; the fake `id` says the user is not root, so station
# batches are mock records and nothing touches a real interface.
IW_TWO_RADIOS = "printf 'phy#0\\n\\tInterface wlan0\\nphy#1\\n\\tInterface wlan1\\n'\n"
IW_NONE = "exit 0\n"
NOT_ROOT = 'if [ "$1" = -u ]; then echo 1000; else echo "uid=1000(lab) gid=1000(lab)"; fi\n'


def iw_listing(*ifaces):
    lines = "".join(f"\\tInterface {name}\\n" for name in ifaces)
    return f"printf 'phy#0\\n{lines}'\n"


def agent_config(port=None, **extra):
    return {"role": "agent", "agent_listen_addr": "127.0.0.1", "agent_listen_port": port or harness.free_port(),
            "agent_pair_token": TOKEN, **extra}


class Rig:
    """Program instances on fresh directories with the fake tools first on PATH."""

    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.sessions = []

    def start(self, config, iw=IW_TWO_RADIOS, name="rig", driver=None):
        root = self.tmp_path / name
        dirs = harness.SessionDirs(str(root))
        with open(dirs.config_path(), "w") as f:
            json.dump(config, f)
        fakes = root / "fakes"
        fakes.mkdir(exist_ok=True)
        (fakes / "iw.sh").write_text(iw)
        (fakes / "id.sh").write_text(NOT_ROOT)
        env = {"PATH": harness.fakes_first_path(), "RIRAZODUZ_FAKE_DIR": str(fakes)}
        s = with_driver(driver, lambda: harness.Session(dirs, env=env, wait_for_bridge=False))
        s.fakes = fakes
        # Kept before the page is waited for, so a page that never comes still has its
        # session closed and the next test gets the driver.
        self.sessions.append(s)
        s.wait_for_page()
        wait_js(s, "state.currentView !== null", "the bootstrap")
        return s

    def close(self):
        for s in self.sessions:
            s.close()


def with_driver(driver, make):
    """Makes a session on another WebKitWebDriver (one runs one session at a time)."""
    if driver is None:
        return make()
    saved = harness.driver
    harness.driver = lambda: driver
    try:
        return make()
    finally:
        harness.driver = saved


def texts(s, *ids):
    """The text of each element, by id."""
    return js(s, "arguments[0].map((id) => { const e = document.getElementById(id); return e ? e.textContent : null; })",
              list(ids))


def wait_texts(s, expected):
    """Waits until the elements (id -> text) read as expected; returns what they read."""
    ids = list(expected)
    last = {}

    def check():
        last.update(zip(ids, texts(s, *ids)))
        return last == expected
    try:
        harness.wait_until(check, f"the texts {expected}")
    except TimeoutError:
        raise AssertionError(f"expected {expected}, page shows {last}") from None
    return last


def foot(s):
    return js(s, "[document.getElementById('rig-dot').className, document.getElementById('rig-label').textContent]")


def table_rows(s, css):
    """Cell texts of every body row of the table in `css`."""
    return js(s, "[...document.querySelectorAll(arguments[0] + ' tbody tr')].map((tr) =>"
                 " [...tr.cells].map((c) => c.textContent.trim()))", css)


def empty_state(s, css):
    """[title, body] of the empty state in `css`, or None while there is none."""
    return js(s, "(() => { const e = document.querySelector(arguments[0] + ' .empty'); return e &&"
                 " [e.querySelector('.em-title').textContent, e.querySelector('.em-body').textContent]; })()", css)


def chips(s, css):
    """[class, text] of every chip in `css`."""
    return js(s, "[...document.querySelectorAll(arguments[0] + ' .chip')].map((c) => [c.className, c.textContent])", css)


def toasts(s):
    return s.execute(TOASTS)


def no_injected_markup(s):
    """Nothing from outside ran or became an element of its own."""
    return js(s, "window.__pwned === undefined && document.querySelectorAll('main img, main script, main b b').length === 0")


def type_into(s, css, text):
    element = s.find(css)
    s.call("POST", f"/element/{element}/clear", {})
    if text:
        s.call("POST", f"/element/{element}/value", {"text": text})


def upgrade(port, token=TOKEN):
    """A WebSocket client that passed the Agent's handshake; close it to leave."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=harness.WAIT_SECONDS)
    sock.sendall((f"GET /?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            break
        answer += chunk
    assert answer.startswith(b"HTTP/1.1 101"), answer
    return sock
