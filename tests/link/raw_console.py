"""A Console written on a bare socket, for peers that python3-websockets will not play: frames
written byte by byte as the test wants them, requests sent without reading, closes left open.

    c = RawConsole(port, token)               # upgrade, wait for the 101
    c.send(frame(OP_TEXT, b'{"id":"1","method":"ping"}'))
    c.read_message()                          # (OP_TEXT, b'{"id":"1","result":"pong"}')
"""

import socket
import struct
import time

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10
KEY = "dGhlIHNhbXBsZSBub25jZQ=="


def upgrade_head(token, pad=0):
    """The bytes of an upgrade request for `token`, with an X-Pad field of `pad` bytes if asked."""
    lines = [f"GET /?token={token} HTTP/1.1", "Host: 127.0.0.1", "Upgrade: websocket", "Connection: Upgrade",
             f"Sec-WebSocket-Key: {KEY}", "Sec-WebSocket-Version: 13"]
    if pad:
        lines.append("X-Pad: " + "p" * pad)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def frame(opcode, payload=b"", fin=True, length=None):
    """One masked client frame; `length` overrides the length written in its header."""
    n = len(payload) if length is None else length
    first = (0x80 if fin else 0) | opcode
    if n < 126:
        header = bytes([first, 0x80 | n])
    elif n < 65536:
        header = bytes([first, 0x80 | 126]) + struct.pack("!H", n)
    else:
        header = bytes([first, 0x80 | 127]) + struct.pack("!Q", n)
    return header + b"\0\0\0\0" + payload  # a zero mask leaves the payload as it is


def close_frame(code=1000):
    return frame(OP_CLOSE, struct.pack("!H", code))


def request_text(id, method="ping", pad=0):
    """A request whose text is padded with a string parameter of `pad` bytes."""
    return ('{"id":"%s","method":"%s","params":"%s"}' % (id, method, "x" * pad)).encode()


class RawConsole:
    def __init__(self, port, token, rcvbuf=None, timeout=20):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.pending = b""
        self.sock.sendall(upgrade_head(token))
        head = self._read_until(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101 "):
            raise AssertionError(f"upgrade refused: {head!r}")

    def _read_until(self, mark):
        while mark not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"closed before {mark!r}: {self.pending!r}")
            self.pending += chunk
        at = self.pending.index(mark) + len(mark)
        out, self.pending = self.pending[:at], self.pending[at:]
        return out

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def send(self, data):
        self.sock.sendall(data)

    def read_frame(self):
        """(opcode, payload, fin) of the next frame from the Agent (unmasked, as a server sends)."""
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read(8))[0]
        return b0 & 0x0F, self._read(n), bool(b0 & 0x80)

    def read_message(self):
        """(opcode, payload) of the next message or Close from the Agent; pongs are skipped."""
        op, payload, fin = self.read_frame()
        while op == OP_PONG:
            op, payload, fin = self.read_frame()
        while not fin:
            _, more, fin = self.read_frame()
            payload += more
        return op, payload

    def read_close_code(self):
        """The code of the Close frame the Agent sends, skipping what comes before it."""
        while True:
            op, payload = self.read_message()
            if op == OP_CLOSE:
                return struct.unpack("!H", payload[:2])[0]

    def wait_closed(self, timeout=20):
        """Waits until the Agent closes the connection; what came before is dropped."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                break
            except ConnectionResetError:
                return
        raise AssertionError("the Agent kept the connection open")

    def close(self):
        self.sock.close()
