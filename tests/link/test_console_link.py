"""The real Console link (tests/link/host) against the stand-in Agent."""

import threading
import time

import pytest

from link_host import CommandFailed, LinkHost, config
from standin_agent import Answer, HoldingAgent, StandinAgent, free_port

TOKEN = "c0ns0le-t0k"
NOT_CONNECTED = "console not connected \u2014 pair to an agent first"


def console(port, token=TOKEN, addr="127.0.0.1", limits=None, role="unset"):
    return LinkHost(config(role=role, console_agent_addr=addr, console_agent_port=port, console_pair_token=token),
                    limits=limits)


@pytest.fixture
def standin():
    agent = StandinAgent(token=TOKEN, answers={"ping": Answer(result="pong")})
    agent.start()
    yield agent
    agent.stop()


@pytest.fixture
def paired(standin):
    host = console(standin.port)
    status = host.call("console_connect")
    assert status["connected"] is True
    yield host, standin
    host.close()


def test_connect_status_and_event(paired):
    host, standin = paired
    status = host.call("console_status")
    target = f"127.0.0.1:{standin.port}"
    assert list(status.keys()) == ["target", "connected", "last_error", "connected_at", "pending_requests"]
    assert (status["target"], status["connected"], status["last_error"], status["pending_requests"]) == (target, True, None, 0)
    assert host.wait_events("console-status") == [{"connected": True, "target": target}]
    assert standin.targets == ["/?token=" + TOKEN]
    assert host.call("remote_ping") == "pong"
    req = standin.requests[0]
    assert req["method"] == "ping" and req["params"] == {}
    assert len(req["id"]) == 36 and req["id"][14] == "4" and req["id"] == req["id"].lower()


def test_connect_failures():
    with StandinAgent(token="other") as refusing:
        host = console(refusing.port)
        try:
            target = f"127.0.0.1:{refusing.port}"
            text = host.error("console_connect")
            assert text == f"connect {target}: HTTP error: 401 Unauthorized"
            status = host.call("console_status")
            assert (status["connected"], status["last_error"], status["target"]) == (False, text, target)
            assert host.events_named("console-status") == []
            assert TOKEN not in text
        finally:
            host.close()
    closed_port = free_port()
    host = console(closed_port)
    try:
        assert host.error("console_connect") == f"connect 127.0.0.1:{closed_port}: IO error: Connection refused"
    finally:
        host.close()
    for addr, port in [("", 7745), ("127.0.0.1", 0)]:
        host = console(port, addr=addr)
        try:
            assert host.error("console_connect") == "agent address and port required"
            assert host.call("console_status")["target"] == ""
        finally:
            host.close()


def test_an_agent_that_never_answers_the_upgrade():
    with StandinAgent(never_upgrade=True) as silent:
        host = console(silent.port, limits={"connect-ms": 1500})
        try:
            started = time.monotonic()
            assert host.error("console_connect") == f"connect 127.0.0.1:{silent.port}: timed out"
            assert time.monotonic() - started >= 1.4
        finally:
            host.close()


def test_token_is_percent_encoded():
    with StandinAgent(token="unused") as agent:
        host = console(agent.port, token="a b~\u00e9-._/%")
        try:
            host.error("console_connect")
            assert agent.targets == ["/?token=a%20b~%C3%A9-._%2F%25"]
        finally:
            host.close()


def test_out_of_order_replies_and_pending_count(paired):
    host, standin = paired
    standin.answers["tests_active"] = Answer(result={"held": True}, hold=True)
    standin.answers["stations_list"] = Answer(result=[1, 2])
    slow = host.start("remote_tests_active")
    standin.wait_for_requests(1)
    host.poll("console_status", lambda s: s["pending_requests"] == 1)
    assert host.call("remote_stations_list") == [1, 2]
    assert host.call("console_status")["pending_requests"] == 1
    standin.release("tests_active")
    assert host.result(slow) == {"held": True}
    assert host.call("console_status")["pending_requests"] == 0


@pytest.mark.parametrize("answer,outcome", [
    (Answer(result=5, error="e"), ("error", "e")),
    (Answer(error="unknown method: x"), ("error", "unknown method: x")),
    (Answer(raw='{"id":"%s"}'), ("value", None)),
    (Answer(result=7), ("value", 7)),
])
def test_reply_kinds(paired, answer, outcome):
    host, standin = paired
    if answer.raw:
        standin.answers["traffic_status"] = Answer(hold=True)
        call = host.start("remote_traffic_status")
        req = standin.wait_for_requests(1)[-1]
        standin.send_text(answer.raw % req["id"])
    else:
        standin.answers["traffic_status"] = answer
        call = host.start("remote_traffic_status")
    kind, expected = outcome
    if kind == "error":
        with pytest.raises(Exception) as failure:
            host.result(call)
        assert failure.value.text == expected
    else:
        assert host.result(call) == expected


def test_remote_ping_text_and_params(paired):
    host, standin = paired
    standin.answers["ping"] = Answer(result=3)
    assert host.call("remote_ping") == ""
    standin.answers["criteria_run_one"] = Answer(result={"ok": 1})
    standin.answers["traffic_start"] = Answer(result=None)
    assert host.call("remote_criteria_run_one", {"testId": "basic_ping_rtt"}) == {"ok": 1}
    assert host.call("remote_traffic_start", {"cfg": None}) is None
    assert "testId" in host.error("remote_tests_run", {})
    sent = {r["method"]: r["params"] for r in standin.requests}
    assert sent["criteria_run_one"] == {"test_id": "basic_ping_rtt"}
    assert sent["traffic_start"] is None


def test_unknown_id_and_events(paired):
    host, standin = paired
    standin.answers["reports_list"] = Answer(result=[], reply_id="no-such-request")
    waiting = host.start("remote_reports_list")
    standin.wait_for_requests(1)
    standin.send_event("hello", {"b": 1, "a": [2]})
    events = host.wait_events("agent-event:hello")
    assert events == [{"b": 1, "a": [2]}]
    # The stray reply completed nothing: the call still waits.
    assert host.call("console_status")["pending_requests"] == 1
    standin.close_all()
    with pytest.raises(Exception) as failure:
        host.result(waiting)
    assert failure.value.text == "agent dropped before replying"


def test_agent_closes_with_two_requests_waiting(paired):
    host, standin = paired
    standin.answers["tests_active"] = Answer(no_answer=True)
    first = host.start("remote_tests_active")
    second = host.start("remote_tests_active")
    standin.wait_for_requests(2)
    host.poll("console_status", lambda s: s["pending_requests"] == 2)
    standin.close_all()
    for call in (first, second):
        with pytest.raises(Exception) as failure:
            host.result(call)
        assert failure.value.text == "agent dropped before replying"
    status = host.poll("console_status", lambda s: not s["connected"])
    assert (status["last_error"], status["pending_requests"]) == ("reader closed", 0)
    assert status["connected_at"] is not None
    downs = [e for e in host.wait_events("console-status", 2) if not e["connected"]]
    assert downs == [{"connected": False, "target": f"127.0.0.1:{standin.port}", "why": "reader closed"}]
    assert host.error("remote_ping") == NOT_CONNECTED


def test_disconnect_and_reconnect(paired):
    host, standin = paired
    assert host.call("console_disconnect") is None
    standin.wait_for_connections(0)
    status = host.call("console_status")
    assert (status["connected"], status["last_error"]) == (False, "user disconnect")
    assert host.error("remote_ping") == NOT_CONNECTED
    assert host.call("console_connect")["connected"] is True
    assert host.call("console_connect")["connected"] is True
    standin.wait_for_connections(1)
    assert host.call("remote_ping") == "pong"
    downs = [e["why"] for e in host.events_named("console-status") if not e["connected"]]
    assert downs == ["user disconnect"]


def test_disconnect_without_a_link():
    host = console(0, addr="")
    try:
        assert host.error("remote_stations_list") == NOT_CONNECTED
        assert host.call("console_disconnect") is None
        assert host.wait_events("console-status") == [{"connected": False, "target": "", "why": "user disconnect"}]
        assert host.call("console_status")["pending_requests"] == 0
    finally:
        host.close()


def test_auto_reconnect_at_start(standin):
    host = console(standin.port, role="console")
    try:
        standin.wait_for_connections(1)
        host.poll("console_status", lambda s: s["connected"])
    finally:
        host.close()
    refused = console(free_port(), role="console")
    try:
        refused.wait_stderr("[console] auto-reconnect failed: connect 127.0.0.1:")
    finally:
        refused.close()


@pytest.mark.parametrize("frame", [
    pytest.param(b"\x88\x02\x03\xe8", id="close-frame"),
    pytest.param(b"\x81\x02\xc3\x28", id="text-not-utf8"),
])
def test_a_close_the_agent_never_finishes_ends_within_the_limit(frame):
    # The Agent starts a close, or sends what the Console must refuse with one, and then keeps
    # its side of the connection open: the close ends at the Console's limit, as a teardown.
    with HoldingAgent(frame) as agent:
        host = console(agent.port, limits={"connect-ms": 1500})
        try:
            assert host.call("console_connect")["connected"] is True
            waiting = host.start("remote_tests_active")
            agent.wait_sent()
            with pytest.raises(CommandFailed) as failure:
                host.result(waiting)
            assert failure.value.text == "agent dropped before replying"
            status = host.call("console_status")
            assert (status["connected"], status["last_error"]) == (False, "reader closed")
            assert status["pending_requests"] == 0
            downs = [e for e in host.events_named("console-status") if not e["connected"]]
            assert downs == [{"connected": False, "target": f"127.0.0.1:{agent.port}", "why": "reader closed"}]
            assert agent.wait_peer_closed(), "the Console kept its socket open"
            assert host.error("remote_ping") == NOT_CONNECTED
        finally:
            host.close()


def test_an_idle_link_outlives_the_close_limit(standin):
    host = console(standin.port, limits={"connect-ms": 200})
    try:
        assert host.call("console_connect")["connected"] is True
        # Nothing is sent for several times the limit that bounds closes.
        time.sleep(1.0)
        assert host.call("remote_ping") == "pong"
        assert host.call("console_status")["connected"] is True
        assert [e for e in host.events_named("console-status") if not e["connected"]] == []
    finally:
        host.close()


@pytest.mark.parametrize("addr", ["[::1]", "::1"])
def test_an_agent_on_ipv6_loopback(addr):
    with StandinAgent(token=TOKEN, host="::1", answers={"ping": Answer(result="pong")}) as agent:
        host = console(agent.port, addr=addr)
        try:
            status = host.call("console_connect")
            assert (status["connected"], status["target"]) == (True, f"{addr}:{agent.port}")
            assert host.call("remote_ping") == "pong"
        finally:
            host.close()
    # The Host field carries the address in brackets, once.
    with HoldingAgent(b"", host="::1") as agent:
        host = console(agent.port, addr=addr)
        try:
            assert host.call("console_connect")["connected"] is True
            assert f"\r\nHost: [::1]:{agent.port}\r\n".encode() in agent.wait_head()
        finally:
            host.close()
