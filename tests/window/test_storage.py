"""Page storage lives in the user's data directory and survives the window closing at
once (the process ends with _exit) right after a write."""
import os
import select
import signal

import harness


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            out += [int(p) for p in f.read().split()]
    return out


def test_storage_written_just_before_closing_survives_a_restart(tmp_path):
    dirs = harness.SessionDirs(str(tmp_path / "rig"))
    first = harness.Session(dirs)
    pid = first.pid()
    helpers = children(pid)
    ended = os.pidfd_open(pid)
    # The write and the close in one turn of the page's event loop: nothing waits between.
    try:
        first.execute("localStorage.setItem('theme', 'dark'); localStorage.setItem('count', String(41 + 1));"
                      "window.__BRIDGE__.currentWindow().close();")
    except harness.WebDriverError:
        pass  # the program may end before the script's answer is sent
    assert select.select([ended], [], [], harness.WAIT_SECONDS)[0], "the program did not end"
    # Whatever the program left running goes the moment it ends, as when its session
    # or namespace goes: what was not on disk by then is lost.
    for helper in helpers:
        try:
            os.kill(helper, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os.close(ended)
    first.close()

    second = harness.Session(dirs)
    try:
        assert second.pid() != pid
        assert second.execute("return [localStorage.getItem('theme'), localStorage.getItem('count')]") == \
            ["dark", "42"]
        assert second.execute("return isSecureContext")
        # Kept under the session's own XDG_DATA_HOME, nowhere else.
        stored = [os.path.join(d, f) for d, _, files in os.walk(dirs.data_home) for f in files]
        assert any("localstorage" in p.lower() for p in stored), stored
        assert not os.path.exists(os.path.join(dirs.home, ".local", "share", "rirazoduz"))
    finally:
        second.close()
