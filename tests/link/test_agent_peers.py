"""The Agent server (tests/link/host) against broken and hostile Consoles: closes left open,
stalled and flooding senders, rotations against busy connections, malformed heads."""

import asyncio
import fcntl
import json
import random
import socket
import struct
import termios
import threading
import time

import pytest

from link_host import CHECKED_HOST, HOST, LinkHost, config
from raw_console import (OP_CLOSE, OP_PING, OP_TEXT, RawConsole, close_frame, frame, request_text,
                         upgrade_head)
from standin_agent import free_port

TOKEN = "a1b2c3d4e5f6"
MIB = 1024 * 1024


def agent(limits=None, host=HOST, token=TOKEN):
    port = free_port()
    h = LinkHost(config(role="agent", agent_listen_addr="127.0.0.1", agent_listen_port=port,
                        agent_pair_token=token), limits=limits, host=host)
    h.port = port
    h.poll("agent_status", lambda s: s["listening"], what="agent listening")
    return h


def wait_count(host, n, timeout=20):
    host.poll("agent_status", lambda s: s["connected_consoles"] == n, timeout=timeout,
              what=f"{n} connected")


def ping(console, id="p"):
    console.send(frame(OP_TEXT, request_text(id)))
    op, payload = console.read_message()
    assert (op, json.loads(payload)) == (OP_TEXT, {"id": id, "result": "pong"})


def exact_request(id, size):
    """A ping request of exactly `size` bytes."""
    text = request_text(id)
    return request_text(id, pad=size - len(text))


@pytest.fixture
def server():
    h = agent()
    yield h
    h.close()


@pytest.fixture
def quick_closes():
    """An Agent whose closing handshakes (and opening ones) are limited to 1.5 s."""
    h = agent(limits={"handshake-ms": 1500})
    yield h
    h.close()


@pytest.mark.parametrize("last_word", [close_frame(1000), frame(OP_TEXT, b"\xff\xfe")],
                         ids=["close", "invalid-utf8"])
def test_a_close_the_console_leaves_open_ends_within_the_limit(quick_closes, last_word):
    host = quick_closes
    idle = RawConsole(host.port, TOKEN)
    ghost = RawConsole(host.port, TOKEN)
    wait_count(host, 2)
    # The Console sends its last word and then neither reads nor closes.
    ghost.send(last_word)
    wait_count(host, 1)
    ghost.wait_closed()
    # A link that carries nothing is never closed: the idle one, opened before, still answers.
    ping(idle)
    idle.close()
    ghost.close()


def test_a_console_that_closes_at_once_after_its_close_ends_cleanly(quick_closes):
    host = quick_closes
    for _ in range(20):
        c = RawConsole(host.port, TOKEN)
        c.send(close_frame(1000))
        c.close()
    wait_count(host, 0)
    assert "closed:" not in host.stderr()


def test_rotation_closes_a_connection_whose_writes_are_blocked(quick_closes):
    host = quick_closes
    # A Console that asks for large answers and never reads them: the Agent's write blocks.
    c = RawConsole(host.port, TOKEN, rcvbuf=4096)
    wait_count(host, 1)
    request = frame(OP_TEXT, request_text("r", "tests_list_builtin"))
    sender = threading.Thread(target=lambda: _send_quietly(c.sock, request * 400), daemon=True)
    sender.start()
    _wait_until_blocked(c.sock)
    host.call("pair_token_rotate")
    wait_count(host, 0)
    c.close()


def _send_quietly(sock, data):
    try:
        sock.sendall(data)
    except OSError:
        pass


def _wait_until_blocked(sock, timeout=20):
    """Waits until the bytes waiting in `sock` stop growing: the Agent's writer is stuck."""
    end = time.monotonic() + timeout
    last, steady = -1, 0
    while time.monotonic() < end and steady < 5:
        buf = bytearray(4)
        fcntl.ioctl(sock.fileno(), termios.FIONREAD, buf)
        queued = struct.unpack("i", buf)[0]
        steady = steady + 1 if queued == last and queued > 0 else 0
        last = queued
        time.sleep(0.1)
    assert steady >= 5, "the Agent's writes never blocked"


async def _busy_console(port, token, stop, seed):
    """Sends requests whole, in fragments, dribbled, with pings between fragments, and reads
    whatever comes back, until `stop`; answers the Agent's Close as a Console does."""
    rng = random.Random(seed)
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(upgrade_head(token))
    if b" 101 " not in await reader.readuntil(b"\r\n\r\n"):
        writer.close()
        return
    closing = asyncio.Event()

    async def read_frames():
        pending = b""
        while chunk := await reader.read(65536):
            pending += chunk
            while len(pending) >= 2:
                n, at = pending[1] & 0x7F, 2
                if n == 126:
                    n, at = struct.unpack("!H", pending[2:4])[0], 4
                elif n == 127:
                    n, at = struct.unpack("!Q", pending[2:10])[0], 10
                if len(pending) < at + n:
                    break
                if pending[0] & 0x0F == OP_CLOSE:
                    closing.set()
                pending = pending[at + n:]
            if rng.random() < 0.02:
                await asyncio.sleep(rng.random() * 0.05)

    reading = asyncio.create_task(read_frames())
    try:
        i = 0
        while not stop.is_set() and not closing.is_set() and not reading.done():
            i += 1
            text = request_text(str(i), pad=rng.choice([0, 100, 5000, 200000]))
            if rng.random() < 0.2:
                data = frame(OP_TEXT, text)
            else:
                cuts = sorted(rng.sample(range(1, len(text)), rng.randint(1, 16)))
                parts = [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]
                data = b""
                for j, part in enumerate(parts):
                    data += frame(OP_TEXT if j == 0 else 0, part, fin=j == len(parts) - 1)
                    if rng.random() < 0.5:
                        data += frame(OP_PING, b"pp")
            pos = 0
            while pos < len(data):
                step = len(data) if rng.random() < 0.7 else rng.randint(1, max(1, len(data) // 3))
                writer.write(data[pos:pos + step])
                pos += step
                await asyncio.wait_for(writer.drain(), 20)
        if closing.is_set():
            writer.write(close_frame(1000))
            await asyncio.wait_for(writer.drain(), 20)
            await asyncio.wait_for(reading, 20)
    except (OSError, asyncio.TimeoutError):
        pass
    finally:
        writer.close()
        reading.cancel()


def test_rotations_against_busy_connections_keep_beasts_checks():
    """Rotations while connections are in every state of reading, answering and writing, in
    the host built with assertions on."""
    host = agent(host=CHECKED_HOST, token="tok-0")

    async def rounds():
        token = "tok-0"
        for r in range(40):
            stop = asyncio.Event()
            consoles = [asyncio.create_task(_busy_console(host.port, token, stop, r * 100 + k)) for k in range(12)]
            await asyncio.to_thread(wait_count, host, 12)
            await asyncio.sleep(random.random() * 0.3)
            token = await asyncio.to_thread(host.call, "pair_token_rotate")
            await asyncio.to_thread(wait_count, host, 0)
            stop.set()
            await asyncio.wait_for(asyncio.gather(*consoles), 30)
            assert host.proc.poll() is None, host.stderr()[-2000:]

    try:
        try:
            asyncio.run(asyncio.wait_for(rounds(), 240))
        except Exception as e:
            raise AssertionError(f"{e!r}; the host's standard error ends: {host.stderr()[-1500:]}") from e
        assert host.proc.poll() is None, host.stderr()[-2000:]
    finally:
        host.close()


def _queue_bytes(path, port_a, port_b):
    """tx and rx queue of the loopback socket with local port `port_a` and remote `port_b`."""
    with open(path) as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) == port_a and int(remote.split(":")[1], 16) == port_b:
                tx, rx = fields[4].split(":")
                return int(tx, 16), int(rx, 16)
    raise AssertionError(f"no socket {port_a} -> {port_b}")


def _wait_read_by_agent(host, console, timeout=20):
    """Waits until the Agent has read everything `console` sent."""
    own = console.sock.getsockname()[1]
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if _queue_bytes("/proc/net/tcp", own, host.port)[0] == 0 and \
                _queue_bytes("/proc/net/tcp", host.port, own)[1] == 0:
            return
        time.sleep(0.02)
    raise AssertionError("the Agent did not read what was sent")


def test_a_connection_waits_for_room_in_the_budget():
    """Two Consoles send nearly the largest message into a budget that holds one: the second
    is read on only when the first has been answered."""
    host = agent(limits={"message-budget-bytes": 17 * MIB})
    try:
        size = 16 * MIB - 64
        first = RawConsole(host.port, TOKEN)
        second = RawConsole(host.port, TOKEN)
        data = frame(OP_TEXT, exact_request("first", size))
        first.send(data[:-1000])
        _wait_read_by_agent(host, first)
        done = threading.Event()

        def send_second():
            second.send(frame(OP_TEXT, exact_request("second", size)))
            done.set()

        threading.Thread(target=send_second, daemon=True).start()
        # While the first message stalls, the second is not read whole: TCP holds it back.
        assert not done.wait(2)
        first.send(data[-1000:])
        assert json.loads(first.read_message()[1]) == {"id": "first", "result": "pong"}
        assert done.wait(20)
        assert json.loads(second.read_message()[1]) == {"id": "second", "result": "pong"}
        first.close()
        second.close()
    finally:
        host.close()


@pytest.mark.parametrize("connections,arrival_ms", [(24, 30000), (96, 1000)])
def test_many_large_messages_at_once_are_all_answered(connections, arrival_ms):
    """More connections than the budget holds messages, each sending the largest at once:
    they take turns, and none is left waiting. The time a message waits for its turn is not
    counted against its arrival (96 turns take longer than 1 s)."""
    host = agent(limits={"message-bytes": MIB, "message-budget-bytes": 3 * MIB, "message-arrival-ms": arrival_ms})
    try:
        consoles = [RawConsole(host.port, TOKEN) for _ in range(connections)]
        answers = {}

        def talk(i, c):
            c.send(frame(OP_TEXT, exact_request(str(i), MIB - 64)))
            answers[i] = json.loads(c.read_message()[1])

        talkers = [threading.Thread(target=talk, args=(i, c)) for i, c in enumerate(consoles)]
        for t in talkers:
            t.start()
        for t in talkers:
            t.join(60)
        assert answers == {i: {"id": str(i), "result": "pong"} for i in range(connections)}
        for c in consoles:
            c.close()
    finally:
        host.close()


def test_a_message_must_arrive_whole_within_the_limit():
    host = agent(limits={"message-arrival-ms": 1000, "handshake-ms": 1500})
    try:
        idle = RawConsole(host.port, TOKEN)
        stalled = RawConsole(host.port, TOKEN)
        wait_count(host, 2)
        text = exact_request("s", 100000)
        stalled.send(frame(OP_TEXT, text)[:50000])
        assert stalled.read_close_code() == 1008
        stalled.wait_closed()
        wait_count(host, 1)
        # The time between messages has no limit.
        ping(idle)
        idle.close()
        stalled.close()
    finally:
        host.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_large_read_buffers_are_given_back_after_their_message():
    host = agent()
    try:
        consoles = [RawConsole(host.port, TOKEN) for _ in range(6)]
        wait_count(host, 6)
        ping(consoles[0])
        before = rss_kib(host.proc.pid)
        for i, c in enumerate(consoles):
            c.send(frame(OP_TEXT, exact_request(str(i), 12 * MIB)))
            assert json.loads(c.read_message()[1]) == {"id": str(i), "result": "pong"}
        # The connections stay open and idle; what their messages took is back.
        grown = rss_kib(host.proc.pid) - before
        assert grown < 24 * 1024, f"RSS grew by {grown} KiB"
        for c in consoles:
            c.close()
    finally:
        host.close()


def _answer(sock):
    """The status line and body of the Agent's answer; the Agent closes after it."""
    out = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        out += chunk
    head, _, body = out.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], body


def test_a_frame_sent_with_the_upgrade_request_is_refused(server):
    host = server
    with socket.create_connection(("127.0.0.1", host.port), timeout=20) as s:
        s.sendall(upgrade_head(TOKEN) + frame(OP_TEXT, request_text("early")))
        status, _ = _answer(s)
    assert status == b"HTTP/1.1 400 Bad Request"
    assert host.call("agent_status")["connected_consoles"] == 0


# Where a head is cut into writes: after the request line, inside a field, before the
# blank line, and its last bytes one at a time.
SPLITS = {
    "whole": lambda head: [head],
    "request line": lambda head: [head[:head.index(b"\r\n") + 2], head[head.index(b"\r\n") + 2:]],
    "inside a field": lambda head: [head[:len(head) // 2], head[len(head) // 2:]],
    "before the blank line": lambda head: [head[:-2], head[-2:]],
    "bytes at the end": lambda head: [head[:-6]] + [head[i:i + 1] for i in range(len(head) - 6, len(head))],
}


@pytest.mark.parametrize("split", list(SPLITS))
@pytest.mark.parametrize("size,status", [(8192, b"HTTP/1.1 101 Switching Protocols"),
                                         (8193, b"HTTP/1.1 431 Request Header Fields Too Large")])
def test_the_whole_request_head_is_limited_to_8_kib(server, split, size, status):
    host = server
    bare = upgrade_head(TOKEN, pad=1)
    head = upgrade_head(TOKEN, pad=1 + size - len(bare))
    assert len(head) == size
    with socket.create_connection(("127.0.0.1", host.port), timeout=20) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for piece in SPLITS[split](head):
            s.sendall(piece)
            time.sleep(0.02)  # lets the Agent read each piece on its own
        if size <= 8192:
            assert s.recv(len(status)) == status
            return
        assert _answer(s)[0] == status
    host.wait_stderr("rejected \u2014 bad or missing token")


def test_a_request_line_longer_than_the_limit_gets_431(server):
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as s:
        s.sendall(b"GET /?token=" + TOKEN.encode() + b"&x=" + b"y" * 9000)
        assert _answer(s)[0] == b"HTTP/1.1 431 Request Header Fields Too Large"
