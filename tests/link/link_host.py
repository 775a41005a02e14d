"""Runs tests/link/host (the back end without a window) as an Agent or a Console."""

import json
import os
import queue
import subprocess
import tempfile
import threading
import time

BUILD_DIR = os.environ.get("RIRAZODUZ_BUILD_DIR", "")
TESTS_DIR = os.environ.get("RIRAZODUZ_TESTS_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST = os.path.join(BUILD_DIR, "tests", "link_host")
# The same host built with assertions on (Boost's own checks included).
CHECKED_HOST = os.path.join(BUILD_DIR, "tests", "link_host_checked")
FAKES_DIR = os.path.join(TESTS_DIR, "fakes")


def config(**keys):
    """A whole config.json record: defaults, then `keys`."""
    base = {
        "role": "unset", "agent_listen_addr": "127.0.0.1", "agent_listen_port": 0,
        "agent_pair_token": "", "console_agent_addr": "", "console_agent_port": 0,
        "console_pair_token": "", "target_ssid": "", "target_psk": "", "target_band": "",
        "target_channel": None, "target_bandwidth_mhz": None, "setup_mode": "over_the_air",
        "primary_radio": None, "monitor_radio": None, "client_count": 0,
        "traffic_profile": "", "theme": None,
    }
    base.update(keys)
    return base


class CommandFailed(Exception):
    def __init__(self, text):
        super().__init__(text)
        self.text = text


class LinkHost:
    def __init__(self, cfg, limits=None, fakes=False, env=None, host=HOST):
        self.dir = tempfile.mkdtemp(prefix="link-host-")
        with open(os.path.join(self.dir, "config.json"), "w") as f:
            json.dump(cfg, f)
        args = [host]
        for k, v in (limits or {}).items():
            args += [f"--{k}", str(v)]
        run_env = dict(os.environ, RIRAZODUZ_DATA_DIR=self.dir, HOME=self.dir)
        if fakes:
            run_env["PATH"] = FAKES_DIR + ":" + run_env["PATH"]
            run_env["RIRAZODUZ_FAKE_DIR"] = self.dir
        run_env.update(env or {})
        self.stderr_path = os.path.join(self.dir, "stderr.log")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, env=run_env, text=True, bufsize=1)
        self.events = []
        self._replies = {}
        self._cond = threading.Condition()
        self._next = 0
        self._ready = False
        threading.Thread(target=self._read, daemon=True).start()
        self._wait(lambda: self._ready, 20, "host ready")

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._cond:
                if "ready" in msg:
                    self._ready = True
                elif "event" in msg:
                    self.events.append((msg["event"], msg["payload"]))
                else:
                    self._replies[msg["id"]] = msg
                self._cond.notify_all()

    def _wait(self, pred, timeout, what):
        with self._cond:
            if not self._cond.wait_for(pred, timeout):
                raise AssertionError(f"link host: timed out waiting for {what}")

    def start(self, cmd, args=None):
        """Sends a call; the id to wait for."""
        with self._cond:
            self._next += 1
            call_id = self._next
        self.proc.stdin.write(json.dumps({"id": call_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        return call_id

    def result(self, call_id, timeout=30):
        self._wait(lambda: call_id in self._replies, timeout, f"reply {call_id}")
        with self._cond:
            msg = self._replies.pop(call_id)
        if not msg["ok"]:
            raise CommandFailed(msg["error"])
        return msg["value"]

    def call(self, cmd, args=None, timeout=30):
        return self.result(self.start(cmd, args), timeout)

    def error(self, cmd, args=None, timeout=30):
        try:
            value = self.call(cmd, args, timeout)
        except CommandFailed as e:
            return e.text
        raise AssertionError(f"{cmd} succeeded with {value!r}")

    def wait_events(self, name, count=1, timeout=20):
        self._wait(lambda: len([e for e in self.events if e[0] == name]) >= count, timeout, f"{count} {name} events")
        with self._cond:
            return [p for n, p in self.events if n == name]

    def events_named(self, name):
        with self._cond:
            return [p for n, p in self.events if n == name]

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_stderr(self, text, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.stderr():
                return
            time.sleep(0.05)
        raise AssertionError(f"link host: {text!r} not on stderr: {self.stderr()!r}")

    def poll(self, cmd, pred, timeout=20, what=None):
        end = time.monotonic() + timeout
        while True:
            value = self.call(cmd)
            if pred(value):
                return value
            if time.monotonic() > end:
                raise AssertionError(f"{what or cmd}: last value {value!r}")
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._stderr.close()
