"""What the automation-view tests share: a Console's window paired to a stand-in Agent
or to a real Agent instance of the program, and readers of what the views show."""
import json
import os
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.environ.get("RIRAZODUZ_TESTS_DIR", os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TESTS, "window"))
sys.path.insert(0, os.path.join(TESTS, "page"))
sys.path.insert(0, os.path.join(TESTS, "support"))
import harness  # noqa: E402
from page_helpers import TOASTS, js, open_view, wait_js, wait_toast  # noqa: E402,F401
from standin_agent import Answer, StandinAgent  # noqa: E402

TOKEN = "0123456789ab"

# Fake outside programs of an Agent: a recent kernel and a set regulatory domain pass,
# every other tool fails as missing, and no test has root rights.
AGENT_FAKES = {
    "uname.sh": "#!/bin/sh\necho 6.8.0-test\n",
    "iw.sh": '#!/bin/sh\n[ "$1 $2" = "reg get" ] && { echo "global"; echo "country DE: DFS-ETSI"; exit 0; }\nexit 1\n',
}


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def Refuse(text):
    """The stand-in's answer that fails the call with `text`."""
    return Answer(error=text)


class Standin:
    """A stand-in Agent answering from records: a value, or an `Answer` as it stands."""

    def __init__(self, records):
        answers = {m: self._answer(v) for m, v in records.items()}
        # The Agent's UDP echo port sits one above its WebSocket port; the system picks the
        # WebSocket port, and another test may hold the one above it: then take another pair.
        for attempt in range(50):
            self.agent = StandinAgent(token=TOKEN, answers=dict(answers))
            self.port = self.agent.start()
            self.echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                self.echo.bind(("127.0.0.1", self.port + 1))
                break
            except OSError:
                self.echo.close()
                self.agent.stop()
                if attempt == 49:
                    raise
        threading.Thread(target=self._echo, daemon=True).start()

    def _echo(self):
        while True:
            try:
                data, sender = self.echo.recvfrom(2048)
                self.echo.sendto(data[:256], sender)
            except OSError:
                return

    @staticmethod
    def _answer(value):
        return value if isinstance(value, Answer) else Answer(result=value)

    def set(self, method, value):
        self.agent.answers[method] = self._answer(value)

    def result_of(self, method):
        return self.agent.answers[method].result

    def hold(self, method, value):
        """`method` answers `value` once `release(method)` is called."""
        self.agent.answers[method] = Answer(result=value, hold=True)

    def release(self, method):
        self.agent.release(method)

    def called(self, method):
        return [r.get("params") for r in list(self.agent.requests) if r.get("method") == method]

    def close(self):
        self.echo.close()
        self.agent.stop()


def yellow():
    return "rgb(251, 191, 36)"


class Rigs:
    """Program instances on fresh directories and stand-in Agents; all closed at the end."""

    def __init__(self):
        self.sessions = []
        self.standins = []
        self.agents = []
        self.agent_dirs = []

    def _session(self, config, env=None):
        dirs = harness.SessionDirs()
        with open(dirs.config_path(), "w") as f:
            json.dump(config, f)
        s = harness.Session(dirs, env=env)
        self.sessions.append(s)
        wait_js(s, "state.currentView !== null", "the bootstrap")
        return s

    def standin(self, answers):
        agent = Standin(answers)
        self.standins.append(agent)
        return agent

    def agent(self):
        """A real Agent instance with the fake tools, without a driver session (one driver
        serves one session); returns its port. The Console reads its state remotely."""
        dirs = harness.SessionDirs()
        self.agent_dirs.append(dirs)
        port = harness.free_port()
        with open(dirs.config_path(), "w") as f:
            json.dump({"role": "agent", "agent_listen_addr": "127.0.0.1", "agent_listen_port": port,
                       "agent_pair_token": TOKEN, "console_agent_addr": "127.0.0.1"}, f)
        fake_dir = os.path.join(dirs.root, "fakes")
        os.makedirs(fake_dir)
        for name, text in AGENT_FAKES.items():
            path = os.path.join(fake_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        env = dict(os.environ, **dirs.env(), **harness.display().env(), PATH=harness.fakes_first_path(),
                   RIRAZODUZ_FAKE_DIR=fake_dir)
        proc = subprocess.Popen([harness.PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.agents.append(proc)
        harness.wait_until(lambda: listening(port), "the Agent to listen")
        return port

    def console(self, port, **extra):
        """A Console paired to the Agent on `port`, with the link up."""
        s = self._session({"role": "console", "console_agent_addr": "127.0.0.1", "console_agent_port": port,
                           "console_pair_token": TOKEN, **extra})
        harness.wait_until(lambda: s.invoke("console_status").get("connected"), "the Console's link")
        return s

    def console_on(self, answers):
        """A Console paired to a stand-in Agent that answers from `answers`."""
        agent = self.standin(answers)
        return self.console(agent.port), agent

    def close(self):
        for s in self.sessions:
            s.close()
            s.dirs.remove()
        for agent in self.standins:
            agent.close()
        for proc in self.agents:
            harness._stop(proc)
        for dirs in self.agent_dirs:
            dirs.remove()


def click(s, css):
    """Clicks an element brought into view, with no notice left over it (the notices of
    earlier steps sit over the last rows' buttons)."""
    s.execute(f"document.getElementById('toasts').replaceChildren();"
              f" document.querySelector({json.dumps(css)}).scrollIntoView({{block: 'center'}})")
    s.click(css)


def show(s, view_id, ready_css):
    """Opens a view from the navigation and waits until its refresh has drawn `ready_css`."""
    s.execute(f"document.querySelector(\"nav:not([hidden]) .nav-item[data-view='{view_id}']\").scrollIntoView()")
    open_view(s, view_id)
    wait_js(s, f"!!document.querySelector({json.dumps(ready_css)})", f"{view_id} to draw")


def refresh(s, fn, area_id):
    """Runs a view's refresh again and waits until its area has been rewritten."""
    s.execute(f"document.getElementById('{area_id}').replaceChildren(); {fn}();")
    wait_js(s, f"document.getElementById('{area_id}').children.length > 0", f"{fn} to draw")


def tiles(s, area_id):
    """[[label, value, note, value colour], ...] of a view's summary tiles."""
    return js(s, f"[...document.querySelectorAll('#{area_id} .stat')].map((t) => [t.querySelector('.k').textContent,"
                 " t.querySelector('.v').textContent, t.querySelector('.sub').textContent,"
                 " getComputedStyle(t.querySelector('.v')).color])")


def banner_of(s, area_id):
    """[classes, text] of the banner in an area, or None."""
    return js(s, f"(() => {{ const b = document.querySelector('#{area_id} .banner');"
                 " return b ? [b.className, b.textContent] : null; })()")


def row(s, test_id):
    """The cells' texts of the row whose button carries `test_id`."""
    return js(s, "(() => { const b = document.querySelector(`tr [data-id=\"${arguments[0]}\"]`);"
                 " return b ? [...b.closest('tr').cells].map((c) => c.innerText.trim()) : null; })()", test_id)


def toast_titles(s):
    return [t["title"] for t in s.execute(TOASTS)]


def nothing_ran(s):
    """No hostile markup became an element or ran."""
    return js(s, "document.querySelectorAll('img:not([src$=\".svg\"]), body script:not([src])').length === 0"
                 " && window.__pwned === undefined")
