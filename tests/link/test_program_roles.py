"""The real program starts its role's task: an Agent window serves a Console host, and a
Console window pairs with an Agent host on its own at start."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "window"))

import harness  # noqa: E402
from link_host import LinkHost, config  # noqa: E402
from standin_agent import free_port  # noqa: E402

TOKEN = "0f1e2d3c4b5a"


def program(tmp_path, cfg):
    dirs = harness.SessionDirs(str(tmp_path / "program"))
    with open(dirs.config_path(), "w") as f:
        json.dump(cfg, f)
    return harness.Session(dirs, env={"PATH": harness.fakes_first_path(), "RIRAZODUZ_FAKE_DIR": dirs.root})


def test_agent_program_serves_a_console(tmp_path):
    port = free_port()
    session = program(tmp_path, config(role="agent", agent_listen_addr="127.0.0.1", agent_listen_port=port,
                                       agent_pair_token=TOKEN))
    try:
        harness.wait_until(lambda: session.invoke("agent_status")["listening"], "the Agent to listen")
        console = LinkHost(config(console_agent_addr="127.0.0.1", console_agent_port=port, console_pair_token=TOKEN))
        try:
            console.call("console_connect")
            assert console.call("remote_ping") == "pong"
            harness.wait_until(lambda: session.invoke("agent_status")["connected_consoles"] == 1, "one Console")
        finally:
            console.close()
        harness.wait_until(lambda: session.invoke("agent_status")["connected_consoles"] == 0, "no Console")
    finally:
        session.close()


def test_console_program_pairs_at_start(tmp_path):
    port = free_port()
    agent = LinkHost(config(role="agent", agent_listen_addr="127.0.0.1", agent_listen_port=port,
                            agent_pair_token=TOKEN))
    try:
        agent.poll("agent_status", lambda s: s["listening"])
        session = program(tmp_path, config(role="console", console_agent_addr="127.0.0.1", console_agent_port=port,
                                           console_pair_token=TOKEN))
        try:
            harness.wait_until(lambda: session.invoke("console_status")["connected"], "the start-up pairing")
            assert session.invoke("remote_platform_info")["os"] == "linux"
        finally:
            session.close()
    finally:
        agent.close()
