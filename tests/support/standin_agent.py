"""A stand-in Agent for tests of the Console: a token-guarded WebSocket endpoint on loopback
whose answers are set per method.

    from standin_agent import StandinAgent, Answer
    with StandinAgent(token="t0k", answers={"ping": Answer(result="pong")}) as agent:
        ... connect the Console to 127.0.0.1:agent.port with token "t0k" ...
        agent.wait_for_requests(1)
        agent.requests[0]  # {"id": ..., "method": "ping", "params": {}}

Every request runs as its own task, so a slow answer does not hold a later one (answers may
leave out of order). Methods without an entry answer the error "unknown method: {name}".
Uses Debian's python3-websockets; the server never pings (ping_interval=None).
"""

import asyncio
import json
import socket
import threading
import time
from dataclasses import dataclass, field
from http import HTTPStatus
from typing import Any, Callable, List, Optional

import websockets

_UNSET = object()


@dataclass
class Answer:
    """How the stand-in answers one method."""

    result: Any = _UNSET  # the `result` value (None is sent as null)
    error: Optional[str] = None  # the `error` text; with a result both keys are sent
    delay: float = 0.0  # seconds before answering
    no_answer: bool = False  # never answer
    hold: bool = False  # answer only after release(method)
    reply_id: Optional[str] = None  # answer under this id instead of the request's
    events: List[tuple] = field(default_factory=list)  # (name, data) sent before the answer
    close_after: bool = False  # close the connection instead of answering
    raw: Optional[str] = None  # this text instead of a response frame

    def frame(self, request_id: str) -> str:
        out = {"id": self.reply_id if self.reply_id is not None else request_id}
        if self.result is not _UNSET:
            out["result"] = self.result
        if self.error is not None:
            out["error"] = self.error
        if self.result is _UNSET and self.error is None:
            out["result"] = None
        return json.dumps(out)


class StandinAgent:
    def __init__(self, token="standin-token", answers=None, host="127.0.0.1", port=0,
                 reject_status: Optional[int] = None, never_upgrade=False):
        self.token = token
        self.answers = dict(answers or {})
        self.host = host
        self.port = port
        self.reject_status = reject_status
        self.never_upgrade = never_upgrade
        self.requests: List[dict] = []
        self.targets: List[str] = []  # request targets of every upgrade attempt
        self.texts: List[str] = []  # every text message received, as sent
        self.connections = 0  # open connections now
        self.accepted = 0  # connections that passed the handshake, ever
        self._lock = threading.Lock()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._sockets = set()
        self._released = {}
        self._server = None
        self._raw_clients = []

    # ---- lifecycle ----------------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self) -> int:
        self._thread.start()
        self._call(self._start())
        return self.port

    def stop(self):
        try:
            self._call(self._stop(), timeout=10)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=10)

    # ---- actions from the test ------------------------------------------------------------
    def release(self, method: str):
        """Lets the held answers of `method` go."""
        self._call(self._release(method))

    def send_event(self, name: str, data: Any = None):
        self._call(self._broadcast(json.dumps({"event": name, "data": data})))

    def flood_events(self, name: str, data: Any, count: int, per_second: Optional[float] = None):
        """Sends `count` copies of one event to every open connection, as fast as TCP takes
        them or at about `per_second`; gives a concurrent.futures.Future that is done once
        all are written (cancel it to stop early). The frames are written to the socket
        pre-built, in batches, so the stand-in outruns the peer it floods."""
        text = json.dumps({"event": name, "data": data})
        return asyncio.run_coroutine_threadsafe(self._flood(text, count, per_second), self._loop)

    def send_text(self, text: str):
        self._call(self._broadcast(text))

    def close_all(self, code=1000):
        self._call(self._close_all(code))

    # ---- waiting with deadlines -----------------------------------------------------------
    def wait_for(self, predicate: Callable[[], bool], timeout=10.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if predicate():
                    return
            time.sleep(0.02)
        raise AssertionError(f"stand-in agent: timed out waiting for {what}")

    def wait_for_requests(self, count: int, timeout=10.0):
        self.wait_for(lambda: len(self.requests) >= count, timeout, f"{count} requests")
        with self._lock:
            return list(self.requests)

    def wait_for_connections(self, count: int, timeout=10.0):
        self.wait_for(lambda: self.connections == count, timeout, f"{count} open connections")

    # ---- inside the loop ------------------------------------------------------------------
    def _call(self, coro, timeout=30):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    async def _start(self):
        if self.never_upgrade:
            self._server = await asyncio.start_server(self._hold_raw, self.host, self.port)
        else:
            self._server = await websockets.serve(
                self._serve, self.host, self.port, process_request=self._check,
                ping_interval=None, max_size=None)
        self.port = self._server.sockets[0].getsockname()[1]

    async def _stop(self):
        for w in self._raw_clients:
            w.close()
        self._server.close()
        await self._server.wait_closed()

    async def _hold_raw(self, reader, writer):
        # Accepts the TCP connection and never answers the upgrade.
        self._raw_clients.append(writer)
        with self._lock:
            self.connections += 1
        try:
            await reader.read()
        finally:
            with self._lock:
                self.connections -= 1

    async def _check(self, path, headers):
        with self._lock:
            self.targets.append(path)
        if self.reject_status:
            return HTTPStatus(self.reject_status), [], b"refused\n"
        query = path.split("?", 1)[1] if "?" in path else ""
        pieces = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        if pieces.get("token") != self.token:
            return HTTPStatus.UNAUTHORIZED, [], b"bad or missing token"
        return None

    async def _serve(self, ws, *_):
        with self._lock:
            self.connections += 1
            self.accepted += 1
        self._sockets.add(ws)
        tasks = set()
        try:
            async for message in ws:
                if not isinstance(message, str):
                    continue
                with self._lock:
                    self.texts.append(message)
                try:
                    frame = json.loads(message)
                except ValueError:
                    continue
                if not isinstance(frame, dict) or "method" not in frame:
                    continue
                with self._lock:
                    self.requests.append(frame)
                t = asyncio.ensure_future(self._answer(ws, frame))
                tasks.add(t)
                t.add_done_callback(tasks.discard)
        except websockets.ConnectionClosed:
            pass
        finally:
            self._sockets.discard(ws)
            for t in tasks:
                t.cancel()
            with self._lock:
                self.connections -= 1

    async def _answer(self, ws, frame):
        method = frame.get("method")
        answer = self.answers.get(method, Answer(error=f"unknown method: {method}"))
        for name, data in answer.events:
            await ws.send(json.dumps({"event": name, "data": data}))
        if answer.delay:
            await asyncio.sleep(answer.delay)
        if answer.hold:
            await self._released.setdefault(method, asyncio.Event()).wait()
        if answer.close_after:
            await ws.close()
            return
        if answer.no_answer:
            return
        await ws.send(answer.raw if answer.raw is not None else answer.frame(frame.get("id", "")))

    async def _release(self, method):
        self._released.setdefault(method, asyncio.Event()).set()

    async def _broadcast(self, text):
        for ws in list(self._sockets):
            await ws.send(text)

    async def _flood(self, text, count, per_second):
        payload = text.encode()
        size = len(payload)
        if size < 126:
            header = bytes([0x81, size])
        elif size < 65536:
            header = bytes([0x81, 126]) + size.to_bytes(2, "big")
        else:
            header = bytes([0x81, 127]) + size.to_bytes(8, "big")
        batch = 500
        frames = (header + payload) * batch
        start = time.monotonic()
        sent = 0
        while sent < count:
            n = min(batch, count - sent)
            chunk = frames if n == batch else (header + payload) * n
            for ws in list(self._sockets):
                ws.transport.write(chunk)
                await ws.drain()
            sent += n
            if per_second:
                ahead = sent / per_second - (time.monotonic() - start)
                if ahead > 0:
                    await asyncio.sleep(ahead)
        return sent

    async def _close_all(self, code):
        for ws in list(self._sockets):
            await ws.close(code)


def free_port() -> int:
    """A TCP port on loopback that nothing listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HoldingAgent:
    """An Agent on raw sockets whose close never finishes: it accepts one Console's upgrade
    (any token), waits for the Console's first message, sends `frame` (raw frame bytes: a
    Close, a text frame that is not UTF-8, ...) and from then on neither reads nor closes
    its side of the TCP connection.

        with HoldingAgent(b"\\x88\\x02\\x03\\xe8") as agent:
            ... connect the Console to 127.0.0.1:agent.port, make a call ...
            agent.wait_sent()
            ... the Console gives up the close ...
            agent.wait_peer_closed()
    """

    _GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, frame: bytes, host="127.0.0.1"):
        self.frame = frame
        self._listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self._listener.bind((host, 0))
        self._listener.listen(1)
        self._listener.settimeout(30)
        self.port = self._listener.getsockname()[1]
        self._conn = None
        self.head = b""  # the Console's upgrade request, once read
        self._sent = threading.Event()
        self._failure = None
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        # Shutting the sockets down wakes the thread wherever it waits.
        for s in (self._listener, self._conn):
            try:
                if s:
                    s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join(timeout=10)
        self._listener.close()
        if self._conn:
            self._conn.close()

    def _run(self):
        import base64
        import hashlib
        try:
            conn, _ = self._listener.accept()
            self._conn = conn
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    raise ConnectionError("the Console left during the upgrade")
                head += chunk
            self.head = head
            key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key:"))
            accept = base64.b64encode(hashlib.sha1(key + self._GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            if not conn.recv(65536):
                raise ConnectionError("the Console left before its first message")
            conn.sendall(self.frame)
            self._sent.set()
        except Exception as e:  # reported by wait_sent
            self._failure = e
            self._sent.set()

    def wait_head(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not self.head and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.head

    def wait_sent(self, timeout=20.0):
        if not self._sent.wait(timeout):
            raise AssertionError("holding agent: the Console never sent a message")
        if self._failure:
            raise AssertionError(f"holding agent: {self._failure!r}")

    def wait_peer_closed(self, timeout=20.0):
        """True once the Console's socket is closed, not only shut down for sending: bytes
        sent to it are then refused (a reset) instead of read and dropped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                self._conn.send(b"\x00")
            except OSError:
                return True
            time.sleep(0.05)
        return False
