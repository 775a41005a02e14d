"""Drives the real RirazOduz window through WebKitWebDriver.

One Xvfb and one WebKitWebDriver per test process (started on first use, stopped at
exit); each session runs the program through a small wrapper that gives it its own
HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and RIRAZODUZ_DATA_DIR, plus any
extra environment. See README.md beside this file.
"""
import atexit
import base64
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

PROGRAM = os.environ.get("RIRAZODUZ_BIN", "")
TESTS_DIR = os.environ.get("RIRAZODUZ_TESTS_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKES_DIR = os.path.join(TESTS_DIR, "fakes")

# How long a page, a command or a driver call may take before the test fails.
WAIT_SECONDS = 30


class WebDriverError(Exception):
    """A WebDriver command failed: `error` is the W3C error code."""

    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


class CommandRejected(Exception):
    """A bridge call was rejected; `text` is exactly what the page received."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    """Every process under `pid`, found through the kernel's lists of children."""
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in map(int, f.read().split()):
                    out += [child] + descendants(child)
        except FileNotFoundError:
            pass
    return out


def wait_until(check, what, timeout=WAIT_SECONDS, interval=0.05):
    """Polls `check` until it returns a true value (returned) or the time is up."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def _stop(proc):
    if proc and proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


class Display:
    """One Xvfb screen; `window_manager()` adds openbox for tests that need real maximize."""

    def __init__(self, width=1920, height=1080):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.wm = None

    def env(self):
        return {"DISPLAY": self.name}

    def window_manager(self):
        if self.wm is None:
            env = dict(os.environ, DISPLAY=self.name)
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
            wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop_root(), "openbox")
        return self.wm

    def xprop_root(self):
        return subprocess.run(["xprop", "-display", self.name, "-root"], capture_output=True, text=True).stdout

    def stop(self):
        _stop(self.wm)
        _stop(self.proc)


class Driver:
    """A WebKitWebDriver on a free loopback port, on the given display."""

    def __init__(self, display):
        self.display = display
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        env = dict(os.environ, **display.env())
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.url = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, "WebKitWebDriver")

    def _ready(self):
        try:
            return self.request("GET", "/status").get("ready") is not None
        except (OSError, WebDriverError):
            if self.proc.poll() is not None:
                raise RuntimeError("WebKitWebDriver exited")
            return False

    def request(self, method, path, body=None, timeout=WAIT_SECONDS * 2):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                answer = json.loads(resp.read().decode() or "{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read().decode()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(value.get("error", str(e.code)), value.get("message", "")) from None
        return answer.get("value")

    def stop(self):
        _stop(self.proc)


_shared = {}


def display():
    """The test process's one Xvfb."""
    if "display" not in _shared:
        _shared["display"] = Display()
        atexit.register(_shared["display"].stop)
    return _shared["display"]


def driver():
    """The test process's one WebKitWebDriver."""
    if "driver" not in _shared:
        _shared["driver"] = Driver(display())
        atexit.register(_shared["driver"].stop)
    return _shared["driver"]


class SessionDirs:
    """The private directories of one program instance; reused by `Session.restart`."""

    def __init__(self, root=None):
        self.root = root or tempfile.mkdtemp(prefix="rirazoduz-window-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.root, "data")
        self.cache_home = os.path.join(self.root, "cache")
        self.config_home = os.path.join(self.root, "config")
        self.data_dir = os.path.join(self.root, "rirazoduz")
        for d in (self.home, self.data_home, self.cache_home, self.config_home, self.data_dir):
            os.makedirs(d, exist_ok=True)
        self.pid_file = os.path.join(self.root, "program.pid")

    def env(self):
        return {"HOME": self.home, "XDG_DATA_HOME": self.data_home, "XDG_CACHE_HOME": self.cache_home,
                "XDG_CONFIG_HOME": self.config_home, "RIRAZODUZ_DATA_DIR": self.data_dir}

    def config_path(self):
        return os.path.join(self.data_dir, "config.json")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def fakes_first_path():
    """A PATH with the fake outside programs first (pair with RIRAZODUZ_FAKE_DIR)."""
    return FAKES_DIR + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")


def _write_wrapper(dirs, env, program, stderr_path=None):
    lines = ["#!/bin/sh", "# One program instance with its own directories.", f"echo $$ > {shlex.quote(dirs.pid_file)}"]
    for key, value in env.items():
        lines.append(f"export {key}={shlex.quote(value)}")
    redirect = f" 2>>{shlex.quote(stderr_path)}" if stderr_path else ""
    lines.append(f'exec {shlex.quote(program)} "$@"{redirect}')
    path = os.path.join(dirs.root, "launch")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o755)
    return path


class Session:
    """One WebDriver session on one running program, with the page already loaded."""

    def __init__(self, dirs=None, env=None, program=None, wait_for_bridge=True, driver=None, stderr_path=None):
        # `driver`: another WebKitWebDriver than the process's one, for windows open at once.
        # `stderr_path`: the file that takes the program's standard error.
        self.driver = driver or globals()["driver"]()
        self.dirs = dirs or SessionDirs()
        self.extra_env = dict(env or {})
        self.program = program or PROGRAM
        if not self.program:
            raise RuntimeError("RIRAZODUZ_BIN is not set")
        if os.path.exists(self.dirs.pid_file):
            os.unlink(self.dirs.pid_file)
        self.stderr_path = stderr_path
        wrapper = _write_wrapper(self.dirs, {**self.dirs.env(), **self.extra_env}, self.program, stderr_path)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": wrapper, "args": ["--automation"]},
            "timeouts": {"script": WAIT_SECONDS * 1000, "pageLoad": WAIT_SECONDS * 1000},
            "unhandledPromptBehavior": "ignore",
        }}}
        answer = self.driver.request("POST", "/session", caps)
        self.id = answer["sessionId"]
        self.closed = False
        if wait_for_bridge:
            self.wait_for_page()

    # -- plumbing --
    def call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def pid(self):
        with open(self.dirs.pid_file) as f:
            return int(f.read().strip())

    def wait_for_page(self, condition="true"):
        """Waits for the document to be complete, the bridge to be present and the
        script expression `condition` to hold (a load in progress counts as not yet)."""
        def ready():
            try:
                return self.execute("return document.readyState === 'complete' && "
                                    f"typeof window.__BRIDGE__ === 'object' && !!({condition})")
            except WebDriverError as e:
                if e.error in ("no such frame", "javascript error", "no such window", "unknown error"):
                    return False
                raise
        wait_until(ready, "the page")

    # -- scripts --
    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` gets `args` then the callback as its last argument."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke_raw(self, name, args=None):
        """The bridge call's outcome as the page saw it: {"ok", "value" | "error", "type"}."""
        out = self.execute_async(
            "const [name, args, done] = arguments;"
            "window.__BRIDGE__.invokeCommand(name, args).then("
            "  (v) => done({ok: true, value: JSON.stringify(v)}),"
            "  (e) => done({ok: false, error: typeof e === 'string' ? e : String(e), type: typeof e}));",
            name, {} if args is None else args)
        if out.get("ok"):
            out["value"] = json.loads(out["value"]) if out["value"] is not None else None
        return out

    def invoke(self, name, args=None):
        """The command's JSON value (key order kept); raises CommandRejected with the page's text."""
        out = self.invoke_raw(name, args)
        if not out["ok"]:
            raise CommandRejected(out["error"])
        return out["value"]

    def window_op(self, op):
        """Calls __BRIDGE__.currentWindow()[op]() and gives its result."""
        return self.execute_async(
            "const [op, done] = arguments;"
            "window.__BRIDGE__.currentWindow()[op]().then((v) => done({ok: true, value: v}),"
            "  (e) => done({ok: false, error: String(e)}));", op)

    # -- dialogs --
    def alert_text(self):
        return self.call("GET", "/alert/text")

    def accept_alert(self):
        return self.call("POST", "/alert/accept", {})

    def dismiss_alert(self):
        return self.call("POST", "/alert/dismiss", {})

    def wait_for_alert(self):
        def shown():
            try:
                return self.alert_text() is not None or True
            except WebDriverError as e:
                if e.error == "no such alert":
                    return False
                raise
        wait_until(shown, "a dialog")
        return self.alert_text()

    # -- elements --
    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def screenshot(self, path=None):
        png = base64.b64decode(self.call("GET", "/screenshot"))
        if path:
            with open(path, "wb") as f:
                f.write(png)
        return png

    # -- the X11 window --
    def x11_window(self):
        """The id of the program's mapped top-level X11 window (found by its _NET_WM_PID)."""
        pid = self.pid()
        disp = self.driver.display.name

        def viewable(window):
            info = subprocess.run(["xwininfo", "-display", disp, "-id", window], capture_output=True,
                                  text=True).stdout
            return "Map State: IsViewable" in info

        def find():
            tree = subprocess.run(["xwininfo", "-display", disp, "-root", "-tree"], capture_output=True,
                                  text=True).stdout
            for line in tree.splitlines():
                words = line.split()
                if not words or not words[0].startswith("0x"):
                    continue
                props = subprocess.run(["xprop", "-display", disp, "-id", words[0], "_NET_WM_PID"],
                                       capture_output=True, text=True).stdout
                if f"_NET_WM_PID(CARDINAL) = {pid}" in props and viewable(words[0]):
                    return words[0]
            return None
        return wait_until(find, "the program's X11 window")

    def xprop(self, *props):
        return subprocess.run(["xprop", "-display", self.driver.display.name, "-id", self.x11_window(), *props],
                              capture_output=True, text=True).stdout

    def x11_title(self):
        out = self.xprop("_NET_WM_NAME")
        if "=" not in out:
            return None
        return json.loads(out.split("=", 1)[1].strip())

    def x11_geometry(self):
        """(x, y, width, height) of the program's window as X11 sees it."""
        out = subprocess.run(["xwininfo", "-display", self.driver.display.name, "-id", self.x11_window()],
                             capture_output=True, text=True).stdout
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                fields[k.strip()] = v.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    # -- lifecycle --
    def program_running(self):
        try:
            os.kill(self.pid(), 0)
            return True
        except (OSError, ValueError):
            return False

    def close(self):
        """Ends the WebDriver session (the program goes with it)."""
        if self.closed:
            return
        self.closed = True
        try:
            self.call("DELETE", "")
        except (WebDriverError, OSError):
            pass
        if os.path.exists(self.dirs.pid_file):
            try:
                wait_until(lambda: not self.program_running(), "the program to end", timeout=10)
            except TimeoutError:
                os.kill(self.pid(), signal.SIGKILL)

    def restart(self, env=None):
        """Closes this session and opens a new one on the same directories."""
        self.close()
        return Session(self.dirs, self.extra_env if env is None else env, self.program, driver=self.driver,
                       stderr_path=self.stderr_path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
