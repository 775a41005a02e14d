"""The real window: its X11 settings, the page's scheme, the bridge, refused
navigation and the drag-region walk."""
import base64
import hashlib
import http.server
import os
import re
import select
import socket
import threading

import harness
import pytest

UI_DIR = os.path.join(os.path.dirname(harness.TESTS_DIR), "ui")


def ui_file(name):
    with open(os.path.join(UI_DIR, name), "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def window(tmp_path_factory):
    s = harness.Session(harness.SessionDirs(str(tmp_path_factory.mktemp("rig"))))
    yield s
    s.close()


def test_x11_window_settings(window):
    assert window.x11_title() == "RirazOduz"
    x, y, width, height = window.x11_geometry()
    assert (width, height) == (1280, 800)
    # Centred on the 1920x1080 screen.
    assert (x, y) == ((1920 - 1280) // 2, (1080 - 800) // 2)
    hints = window.xprop("WM_NORMAL_HINTS")
    assert "program specified minimum size: 960 by 600" in hints
    # Motif hints with the decorations field 0: no system title bar or border.
    motif = window.xprop("_MOTIF_WM_HINTS")
    fields = [int(v, 0) for v in motif.split("=", 1)[1].split(",")]
    assert fields[0] & 2 and fields[2] == 0


FETCH = """
const [path, done] = arguments;
fetch(path).then(async (r) => {
  const bytes = new Uint8Array(await r.arrayBuffer());
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  done({status: r.status, type: r.headers.get('content-type'), origin: r.headers.get('access-control-allow-origin'),
        csp: r.headers.get('content-security-policy'), body: btoa(bin)});
}, (e) => done({error: String(e)}));
"""


@pytest.mark.parametrize("path, asset, content_type", [
    ("/", "index.html", "text/html"),
    ("/index.html", "index.html", "text/html"),
    ("/index", "index.html", "text/html"),
    ("/no-such-page", "index.html", "text/html"),
    ("/no-such-page.html", "index.html", "text/html"),
    ("/no/such/index.html", "index.html", "text/html"),
    ("/assets", "index.html", "text/html"),
    ("/app.js", "app.js", "text/javascript"),
    ("/app.js?v=2#top", "app.js", "text/javascript"),
    ("/%61pp.js", "app.js", "text/javascript"),
    ("/assets/rirazoduz-icon.svg", "assets/rirazoduz-icon.svg", "image/svg+xml"),
    ("/assets/rirazoduz-wifi-icon.svg", "assets/rirazoduz-wifi-icon.svg", "image/svg+xml"),
])
def test_scheme_answers(window, path, asset, content_type):
    answer = window.execute_async(FETCH, path)
    assert answer.get("status") == 200, answer
    assert answer["type"] == content_type
    assert answer["origin"] == "rirazoduz://app"
    assert base64.b64decode(answer["body"]) == ui_file(asset)


def test_page_policy_allows_only_own_scheme_and_the_inline_script(window):
    answer = window.execute_async(FETCH, "/")
    csp = answer["csp"]
    directives = {d.split()[0]: d.split()[1:] for d in csp.split(";") if d.strip()}
    assert directives["default-src"] == ["'self'"]
    assert directives["frame-src"] == ["'none'"] and directives["object-src"] == ["'none'"]
    assert "'unsafe-inline'" in directives["style-src"] and "'unsafe-inline'" not in directives["script-src"]
    html = ui_file("index.html").decode()
    inline = [m.group(2) for m in re.finditer(r"<script(\s[^>]*)?>(.*?)</script>", html, re.S)
              if not re.search(r"\bsrc\s*=", m.group(1) or "")]
    expected = {"'sha256-" + base64.b64encode(hashlib.sha256(s.encode()).digest()).decode() + "'" for s in inline}
    assert {v for v in directives["script-src"] if v.startswith("'sha256-")} == expected
    # Inline event handlers stay dead.
    assert window.execute(
        "const d = document.createElement('div'); d.setAttribute('onclick', 'window.__inline = 1');"
        "document.body.appendChild(d); d.click(); d.remove(); return window.__inline === undefined")


def test_bridge_resolves_with_json_and_rejects_with_plain_text(window):
    assert window.invoke("app_version") == "0.1.0"
    config = window.invoke("config_get")
    assert list(config)[:4] == ["role", "agent_listen_addr", "agent_listen_port", "agent_pair_token"]
    assert len(config) == 18
    unknown = window.invoke_raw("no_such_command", {})
    assert unknown["ok"] is False and unknown["type"] == "string"
    assert "no_such_command" in unknown["error"]
    bad_args = window.invoke_raw("role_set", {"role": 7})
    assert bad_args["ok"] is False and bad_args["type"] == "string" and bad_args["error"]


def test_bridge_calls_run_concurrently_and_keep_their_answers(window):
    answers = window.execute_async(
        "const done = arguments[0]; const b = window.__BRIDGE__;"
        "Promise.allSettled([b.invokeCommand('app_version', {}), b.invokeCommand('nope', {}),"
        "  b.invokeCommand('role_get', {}), b.invokeCommand('app_version', {})])"
        ".then((all) => done(all.map((r) => r.status === 'fulfilled' ? r.value : 'rejected:' + typeof r.reason)));")
    assert answers == ["0.1.0", "rejected:string", "unset", "0.1.0"]


def test_window_handle_and_bridge_only_in_top_frame(window):
    assert window.window_op("isMaximized") == {"ok": True, "value": False}
    assert window.execute("return Object.keys(window.__BRIDGE__.currentWindow()).sort()") == \
        ["close", "isMaximized", "maximize", "minimize", "unmaximize"]


class _Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        _Recorder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<p>outside</p>")

    def log_message(self, *args):
        pass


@pytest.fixture
def outside_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Recorder)
    _Recorder.hits = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()


@pytest.mark.parametrize("how", [
    "location.href = url + '/by-location';",
    "window.open(url + '/by-open');",
    "const a = document.createElement('a'); a.href = url + '/by-link'; document.body.appendChild(a); a.click();",
    "const a = document.createElement('a'); a.href = url + '/by-blank-link'; a.target = '_blank';"
    "document.body.appendChild(a); a.click();",
    "location.href = 'file:///etc/hostname';",
])
def test_navigation_off_the_scheme_is_refused(window, outside_server, how):
    window.execute("window.__marker = 'still here'; const url = arguments[0];" + how, outside_server)
    # A bridge round trip and an own-scheme load after the attempt: by then an allowed
    # navigation would have reached the server.
    assert window.invoke("app_version") == "0.1.0"
    window.execute("location.href = 'index.html?after'")
    window.wait_for_page("location.search === '?after'")
    assert window.execute("return location.protocol") == "rirazoduz:"
    assert _Recorder.hits == []


DRAG_FIXTURE = """
document.getElementById('drag-fixture')?.remove();
const root = document.createElement('div');
root.id = 'drag-fixture';
root.innerHTML = `
  <div id="bar" data-drag-region>
    <div id="brand" data-drag-region><span id="brand-name">RirazOduz</span></div>
    <span id="version">v0.1.0</span>
    <button id="min"><span id="min-glyph">_</span></button>
    <div id="role-btn" role="button">x</div>
    <span id="focusable" tabindex="0">f</span>
    <span id="edit" contenteditable>e</span>
    <div id="deep" data-drag-region="deep"><span id="deep-child">d</span>
      <span id="deep-plain" contenteditable="false">p</span>
      <div id="deep-off" data-drag-region="false"><span id="deep-off-child">o</span></div>
      <a id="deep-link" href="#">l</a>
    </div>
    <div id="yes" data-drag-region="true"><span id="yes-child">y</span></div>
  </div>`;
document.body.appendChild(root);
window.__bubbled = 0;
root.addEventListener('mousedown', () => { window.__bubbled += 1; });
"""

PRESS = """
const [id, detail, button] = arguments;
const ev = new MouseEvent('mousedown', {bubbles: true, cancelable: true, composed: true, detail, button});
const before = window.__bubbled;
document.getElementById(id).dispatchEvent(ev);
return [ev.defaultPrevented, window.__bubbled - before];
"""


@pytest.mark.parametrize("element, detail, button, drag", [
    ("bar", 1, 0, True),
    ("bar", 2, 0, True),
    ("bar", 3, 0, False),
    ("bar", 1, 2, False),
    ("brand", 1, 0, True),
    ("brand-name", 1, 0, False),
    ("version", 1, 0, False),
    ("min", 1, 0, False),
    ("min-glyph", 1, 0, False),
    ("role-btn", 1, 0, False),
    ("focusable", 1, 0, False),
    ("edit", 1, 0, False),
    ("deep-child", 1, 0, True),
    ("deep-plain", 1, 0, True),
    ("deep-off-child", 1, 0, False),
    ("deep-link", 1, 0, False),
    ("yes", 1, 0, True),
    ("yes-child", 1, 0, False),
])
def test_drag_region_walk(window, element, detail, button, drag):
    window.execute(DRAG_FIXTURE)
    prevented, bubbled = window.execute(PRESS, element, detail, button)
    assert prevented is drag
    # A drag press stops there; any other press goes on to the page.
    assert bubbled == (0 if drag else 1)
    if detail == 2 and drag:
        # Toggle back so the window stays as it was for the other tests.
        window.execute(PRESS, element, detail, button)


def test_no_display_fails_with_the_programs_own_text(tmp_path):
    import signal
    import subprocess
    dirs = harness.SessionDirs(str(tmp_path / "rig"))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(dirs.env())
    run = subprocess.run([harness.PROGRAM], env=env, capture_output=True, text=True, timeout=harness.WAIT_SECONDS)
    assert run.returncode == -signal.SIGABRT
    assert run.stderr.startswith("failed to run RirazOduz: ")


def test_permission_requests_are_denied(window):
    answer = window.execute_async(
        "const done = arguments[0];"
        "Notification.requestPermission().then((p) => done(p), (e) => done('error ' + e));")
    assert answer == "denied"


def test_no_connection_before_the_new_window_policy_decides(window):
    # A scripted click on a _blank link is refused by the policy; the engine must not
    # have connected to the link's host first, nor for a preconnect hint.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    try:
        window.execute(
            "const url = 'http://127.0.0.1:' + arguments[0];"
            "const a = document.createElement('a'); a.href = url + '/blank'; a.target = '_blank';"
            "document.body.appendChild(a); a.click(); a.remove();"
            "const hint = document.createElement('link'); hint.rel = 'preconnect'; hint.href = url;"
            "document.head.appendChild(hint);", port)
        assert window.invoke("app_version") == "0.1.0"
        # Left on, the engine connects within milliseconds of the click; nothing can
        # announce that a connection will not come, so the listener is watched a while.
        readable, _, _ = select.select([listener], [], [], 2)
        assert readable == []
    finally:
        listener.close()
