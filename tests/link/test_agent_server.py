"""The real Agent server (tests/link/host) against python3-websockets as a Console."""

import asyncio
import http.client
import json
import os
import socket
import time

import pytest
import websockets

from link_host import LinkHost, config
from standin_agent import free_port

TOKEN = "a1b2c3d4e5f6"


def agent(token=TOKEN, limits=None, **keys):
    port = free_port()
    host = LinkHost(config(role="agent", agent_listen_addr="127.0.0.1", agent_listen_port=port,
                           agent_pair_token=token, **keys), limits=limits)
    host.port = port
    host.poll("agent_status", lambda s: s["listening"], what="agent listening")
    return host


@pytest.fixture
def server():
    host = agent()
    yield host
    host.close()


def url(host, target="/?token=" + TOKEN):
    return f"ws://127.0.0.1:{host.port}{target}"


def upgrade_status(port, target):
    """Status and body of a well-formed upgrade request for `target`."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("GET", target, headers={
        "Upgrade": "websocket", "Connection": "Upgrade",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"})
    res = conn.getresponse()
    out = (res.status, res.read())
    conn.close()
    return out


def read_to_end(sock):
    """Everything `sock` receives until the peer closes."""
    out = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return out
        out += chunk


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 60))


async def _send_raw(ws, text):
    await ws.send(text)
    return await ws.recv()


async def request(ws, method, params=None, id="r1"):
    await ws.send(json.dumps({"id": id, "method": method, "params": params}))
    return await ws.recv()


@pytest.mark.parametrize("target,accepted", [
    ("/?token=" + TOKEN, True),
    ("/?other=1&token=" + TOKEN, True),
    ("/?token=" + TOKEN + "&junk", True),
    ("/elsewhere?token=" + TOKEN, True),
    ("/?token=" + TOKEN + "?more", True),
    ("/?junk&token=" + TOKEN, False),
    ("/?token=wrong&token=" + TOKEN, False),
    ("/?token=%61" + TOKEN[1:], False),
    ("/?TOKEN=" + TOKEN, False),
    ("/?token=" + TOKEN + "x", False),
    ("/?token=" + TOKEN[:-1], False),
    ("/?token=", False),
    ("/", False),
    ("/token=" + TOKEN, False),
])
def test_token_table(server, target, accepted):
    status, body = upgrade_status(server.port, target)
    if accepted:
        assert status == 101
        return
    assert (status, body) == (401, b"bad or missing token")
    server.wait_stderr("rejected \u2014 bad or missing token")
    assert server.call("agent_status")["connected_consoles"] == 0
    assert TOKEN not in server.stderr()


def test_ping_binary_parse_error_and_sorted_keys(server):
    async def talk():
        async with websockets.connect(url(server), ping_interval=None) as ws:
            pong = await ws.ping(b"payload-123")
            await asyncio.wait_for(pong, 10)
            await ws.send(b"\x00binary")
            bad = json.loads(await _send_raw(ws, "not json"))
            assert bad["id"] == "" and bad["error"].startswith("parse: ")
            unmatched = json.loads(await _send_raw(ws, '{"id":1,"method":"ping"}'))
            assert unmatched == {"id": "", "error": "parse: data did not match any variant of untagged enum WireFrame"}
            # A response frame gets no answer; the next request is answered.
            await ws.send('{"id":"x","result":1}')
            assert json.loads(await request(ws, "ping", None, "p1")) == {"id": "p1", "result": "pong"}
            text = await request(ws, "traffic_status", {}, "t1")
            keys = list(json.loads(text)["result"].keys())
            assert keys == sorted(keys) and "running" in keys
            assert json.loads(await request(ws, "config_get", {}, "c1")) == {"id": "c1", "error": "unknown method: config_get"}
            assert json.loads(await request(ws, "PING", {}, "c2"))["error"] == "unknown method: PING"
            # Two requests back to back: answered in the order sent.
            await ws.send(json.dumps({"id": "a", "method": "tests_list_builtin", "params": {}}))
            await ws.send(json.dumps({"id": "b", "method": "ping", "params": {}}))
            assert [json.loads(await ws.recv())["id"] for _ in range(2)] == ["a", "b"]

    run(talk())


def test_record_params_give_the_readers_text(server):
    async def talk():
        async with websockets.connect(url(server), ping_interval=None) as ws:
            dup = json.loads(await _send_raw(ws, '{"id":"d","method":"traffic_start","params":{"proto":"udp","proto":"tcp"}}'))
            assert dup == {"id": "d", "error": 'duplicate key "proto"'}
            null = json.loads(await request(ws, "stations_create_batch", None, "n"))
            assert null["id"] == "n" and "command" not in null["error"] and null["error"]
            missing = json.loads(await request(ws, "traffic_start", {"target_host": "h"}, "m"))
            assert missing["error"] == 'missing key "proto"'
            # A repeat deeper than the record's own level keeps the last value.
            deep = json.loads(await _send_raw(ws, '{"id":"k","method":"traffic_start","params":{"proto":"bogus","x":{"a":1,"a":2}}}'))
            assert "duplicate" not in deep["error"] and "bogus" in deep["error"]
            # A test id that is not a string runs as the empty id; the run is the Agent's own.
            remote = json.loads(await request(ws, "tests_run", {"test_id": 5}, "t"))
            assert remote["result"]["test_id"] == ""
            assert (await asyncio.to_thread(server.call, "tests_active"))["run_id"] == remote["result"]["run_id"]

    run(talk())


def test_counting_up_and_down(server):
    async def talk():
        a = await websockets.connect(url(server), ping_interval=None)
        b = await websockets.connect(url(server), ping_interval=None)
        c = await websockets.connect(url(server), ping_interval=None)
        await asyncio.to_thread(server.poll, "agent_status", lambda s: s["connected_consoles"] == 3)
        await a.close()
        await asyncio.to_thread(server.poll, "agent_status", lambda s: s["connected_consoles"] == 2)
        # A connection that just goes away counts down too.
        b.transport.abort()
        await asyncio.to_thread(server.poll, "agent_status", lambda s: s["connected_consoles"] == 1)
        await c.close()
        await asyncio.to_thread(server.poll, "agent_status", lambda s: s["connected_consoles"] == 0)

    run(talk())
    events = server.wait_events("agent-status", 4)
    assert events[0]["listening"] is True and events[0]["bound"] == f"127.0.0.1:{server.port}"
    assert events[0]["udp_echo_port"] == server.port + 1
    assert [list(e.keys()) for e in events[1:4]] == [["console_connected", "peer"]] * 3


@pytest.mark.parametrize("change", ["rotate", "config_set", "emptied"])
def test_token_change_takes_effect_at_once(server, change):
    async def talk():
        old = await websockets.connect(url(server), ping_interval=None)
        await asyncio.to_thread(server.poll, "agent_status", lambda s: s["connected_consoles"] == 1)
        if change == "rotate":
            new = await asyncio.to_thread(server.call, "pair_token_rotate")
        else:
            cfg = await asyncio.to_thread(server.call, "config_get")
            cfg["agent_pair_token"] = "" if change == "emptied" else "fresh-token-1"
            await asyncio.to_thread(server.call, "config_set", {"cfg": cfg})
            new = cfg["agent_pair_token"]
        await asyncio.wait_for(old.wait_closed(), 20)
        await asyncio.to_thread(server.poll, "agent_status", lambda s: s["connected_consoles"] == 0)
        return new

    new = run(talk())
    assert upgrade_status(server.port, "/?token=" + TOKEN) == (401, b"bad or missing token")
    if change == "emptied":
        assert upgrade_status(server.port, "/?token=") == (401, b"bad or missing token")
        assert upgrade_status(server.port, "/?token") == (401, b"bad or missing token")
    else:
        assert upgrade_status(server.port, "/?token=" + new)[0] == 101


def test_hostile_input_closes_only_its_own_connection():
    host = agent(limits={"handshake-ms": 5000})
    try:
        port = host.port
        # Garbage instead of an upgrade.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"\x16\x03\x01 garbage garbage\r\n\r\n")
            assert s.recv(100) == b""  # closed without an answer
        # Request headers beyond 8 KiB: refused with 431, then closed.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"GET /?token=" + TOKEN.encode() + b" HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"p" * 9000 + b"\r\n\r\n")
            assert read_to_end(s).startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n")
        # A slow sender holding the handshake is cut off at the handshake limit.
        slow = socket.create_connection(("127.0.0.1", port), timeout=30)
        slow.sendall(b"GET /?token=" + TOKEN.encode() + b" HTTP/1.1\r\nHost: x\r\n")
        started = time.monotonic()

        async def talk():
            async with websockets.connect(url(host), ping_interval=None, max_size=None) as ws:
                try:
                    await ws.send("x" * (17 * 1024 * 1024))
                except websockets.ConnectionClosed:
                    pass
                await asyncio.wait_for(ws.wait_closed(), 30)
                assert ws.close_code == 1009
            async with websockets.connect(url(host), ping_interval=None) as ws:
                deep = "[" * 200 + "]" * 200
                reply = json.loads(await _send_raw(ws, '{"id":"d","method":"ping","params":' + deep + "}"))
                assert reply["id"] == "" and "nesting" in reply["error"]
            async with websockets.connect(url(host), ping_interval=None) as ws:
                # Invalid UTF-8 in a text frame: the library will not send one, so write the frame.
                ws.transport.write(bytes([0x81, 0x82, 0, 0, 0, 0, 0xff, 0xfe]))
                await asyncio.wait_for(ws.wait_closed(), 20)
            async with websockets.connect(url(host), ping_interval=None) as ws:
                assert json.loads(await request(ws, "ping", {}, "ok")) == {"id": "ok", "result": "pong"}

        async def _raw(ws, text):
            await ws.send(text)
            return await ws.recv()

        run(talk())
        assert slow.recv(100) == b""
        assert time.monotonic() - started >= 4
        slow.close()
        host.wait_stderr("rejected \u2014 bad or missing token")
        assert host.call("agent_status")["connected_consoles"] == 0
    finally:
        host.close()


def test_echo_port(server):
    echo = ("127.0.0.1", server.port + 1)
    assert server.call("agent_status")["udp_echo_port"] == server.port + 1
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for s in (a, b):
        s.settimeout(10)
        s.bind(("127.0.0.1", 0))
    probe = bytes(range(16))
    a.sendto(probe, echo)
    b.sendto(b"", echo)
    assert a.recvfrom(1024) == (probe, echo)
    assert b.recvfrom(1024) == (b"", echo)
    a.sendto(bytes(300), echo)
    assert a.recvfrom(1024)[0] == bytes(256)
    # Another echo service on the same port, and privileged ports, get no answer.
    twin = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    twin.bind(("127.0.0.2", server.port + 1))
    twin.sendto(b"bounce", echo)
    low = None
    if os.geteuid() == 0:
        low = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        low.bind(("127.0.0.1", 1000))
        low.sendto(b"low", echo)
    a.sendto(b"after", echo)
    assert a.recvfrom(1024)[0] == b"after"
    for s in [twin] + ([low] if low else []):
        s.setblocking(False)
        with pytest.raises(BlockingIOError):
            s.recvfrom(1024)
        s.close()
    a.close()
    b.close()


def test_lan_ips_and_start_failures():
    host = agent()
    try:
        ips = host.call("agent_lan_ips")
        assert ips == sorted(set(ips)) and not any(ip.startswith("127.") or ip == "::1" for ip in ips)
        if os.listdir("/sys/class/net") == ["lo"]:
            assert ips == []
        # A second Agent on the same port.
        second = LinkHost(config(role="agent", agent_listen_addr="127.0.0.1", agent_listen_port=host.port,
                                 agent_pair_token=TOKEN))
        try:
            status = second.poll("agent_status", lambda s: s["last_error"] is not None)
            assert status["listening"] is False and status["bound_addr"] is None and status["udp_echo_port"] is None
            assert status["last_error"].startswith(f"bind 127.0.0.1:{host.port}: ")
            second.wait_stderr("[agent] failed to start: ")
        finally:
            second.close()
    finally:
        host.close()
    v6_port = free_port()
    v6 = LinkHost(config(role="agent", agent_listen_addr="[::]", agent_listen_port=v6_port, agent_pair_token=TOKEN))
    try:
        status = v6.poll("agent_status", lambda s: s["listening"])
        assert status["bound_addr"] == f"[::]:{v6_port}" and status["udp_echo_port"] == v6_port + 1
    finally:
        v6.close()
    for addr in ["::", "localhost"]:
        bad = LinkHost(config(role="agent", agent_listen_addr=addr, agent_listen_port=free_port(), agent_pair_token=TOKEN))
        try:
            bad.wait_stderr("[agent] failed to start: invalid socket address syntax")
            assert bad.call("agent_status")["listening"] is False
        finally:
            bad.close()
