"""The rig commands through the real window: a slow outside program holds up only the
command that waits for it."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ["RIRAZODUZ_TESTS_DIR"], "window"))
import harness  # noqa: E402
import pytest  # noqa: E402

# iw keeps the listing back until the test lets it go, so "still waiting" needs no clock.
IW_HELD = """
dir=$RIRAZODUZ_FAKE_DIR
if [ "$*" = dev ]; then
  touch "$dir/iw_started"
  while [ ! -e "$dir/release" ]; do sleep 0.05; done
  printf 'phy#0\\n\\tInterface wlan0\\n'
  exit 0
fi
exit 1
"""


@pytest.fixture
def session(tmp_path):
    fake_dir = tmp_path / "fakes"
    fake_dir.mkdir()
    (fake_dir / "iw.sh").write_text(IW_HELD)
    s = harness.Session(harness.SessionDirs(str(tmp_path / "rig")),
                        env={"PATH": harness.fakes_first_path(), "RIRAZODUZ_FAKE_DIR": str(fake_dir)})
    s.fake_dir = fake_dir
    yield s
    (fake_dir / "release").touch()
    s.close()


def test_app_version_answers_while_radios_refresh_waits(session):
    # Start radios_refresh in the page and keep its outcome there.
    session.execute(
        "window.__refresh = {done: false};"
        "window.__BRIDGE__.invokeCommand('radios_refresh', {}).then("
        "  (v) => { window.__refresh = {done: true, value: JSON.stringify(v)}; },"
        "  (e) => { window.__refresh = {done: true, error: String(e)}; });")
    harness.wait_until(lambda: (session.fake_dir / "iw_started").exists(), "the fake iw to start")

    assert session.invoke("app_version") == "0.1.0"
    assert session.execute("return window.__refresh.done;") is False, "radios_refresh did not wait for iw"

    (session.fake_dir / "release").touch()
    outcome = harness.wait_until(lambda: session.execute("return window.__refresh.done ? window.__refresh : null;"),
                                 "radios_refresh to answer")
    assert "error" not in outcome, outcome
    radios = json.loads(outcome["value"])
    assert [(r["iface"], r["phy"], r["present"]) for r in radios] == [("wlan0", "phy0", True)]
