"""What crosses the bridge as text: command names and argument texts read whole (a NUL or
an unpaired surrogate cuts nothing), every reply text valid UTF-8, and the shell's events
reaching the page as data."""
import json

import harness
import pytest

# Posts one message straight to the shell's channel, as any script of the page could,
# and reports the outcome the way the bridge hands it on (a rejection as its text).
RAW = """
const [message, done] = arguments;
window.webkit.messageHandlers.rirazoduz.postMessage(message).then(
  (v) => done({ok: true, value: v, type: typeof v}),
  (e) => { const text = e instanceof Error ? e.message : e; done({ok: false, error: text, type: typeof text}); });
"""


def raw(session, message):
    return session.execute_async(RAW, message)


def stored_role(session):
    return session.invoke("role_get")


@pytest.mark.parametrize("name, args", [
    ("role_set\u0000junk", {"role": "console"}),
    ("role_set\u0000", {"role": "console"}),
    ("role_set\ud800", {"role": "console"}),
    ("\ud800role_set", {"role": "console"}),
])
def test_a_name_is_matched_whole(session, name, args):
    out = session.invoke_raw(name, args)
    assert out["ok"] is False and out["type"] == "string"
    assert "not found" in out["error"]
    # Quoted whole, an unpaired surrogate and a NUL shown as U+FFFD.
    assert name.replace("\ud800", "\ufffd").replace("\u0000", "\ufffd") in out["error"]
    assert stored_role(session) == "unset"


@pytest.mark.parametrize("args", [
    '{"role":"console"}\u0000 trailing junk',
    '{"role":"console"}\u0000',
    '\u0000{"role":"console"}',
    '{"role":"console"} \u0000',
])
def test_argument_text_is_read_whole(session, args):
    out = raw(session, {"kind": "command", "name": "role_set", "args": args})
    assert out["ok"] is False and out["type"] == "string"
    assert out["error"].startswith("command role_set: invalid arguments: ")
    assert stored_role(session) == "unset"


def test_an_unpaired_surrogate_in_the_arguments_is_a_replacement_character(session):
    out = raw(session, {"kind": "command", "name": "role_set", "args": '{"role":"agent\ud800"}'})
    assert out["ok"] is False and out["type"] == "string"
    assert '"agent\ufffd"' in out["error"]
    assert stored_role(session) == "unset"
    # The same path takes a well-formed text.
    assert raw(session, {"kind": "command", "name": "role_set", "args": '{"role":"console"}'})["ok"] is True
    assert stored_role(session) == "console"


def test_an_error_text_with_a_cut_character_still_rejects_with_a_string(session):
    # The reader's message quotes what it last read, which ends inside the euro sign's
    # three bytes.
    out = raw(session, {"kind": "command", "name": "config_set", "args": '{"cfg": tru\u20ac}'})
    assert out["ok"] is False and out["type"] == "string"
    assert out["error"].startswith("command config_set: invalid arguments: ")
    assert out["error"].endswith("tru\ufffd'")


# ---- events to the page ----

LISTEN = """
window.__events = [];
window.addEventListener('rirazoduz-event', (e) => window.__events.push(
  {type: e.constructor.name, name: e.detail.name, payload: JSON.stringify(e.detail.payload)}));
"""

HOSTILE = "x\"); window.__pwned = 1; (\"'`${1}`</script><script>window.__pwned = 2</script>\u2028\u2029\\\u0000<b>"


def emit(session, name, payload_text):
    assert raw(session, {"kind": "emit", "name": name, "args": payload_text})["ok"] is True


def events(session):
    return session.execute("return window.__events")


def test_events_reach_the_page_as_data(session):
    session.execute(LISTEN)
    payload = {"zeta": "</script>\u2028\u2029", "alpha": [1.5, None, True], "quote": "\"'\\"}
    sent = [
        ("agent-status", {"listening": True, "connected_consoles": 2}),
        ("console-status", {"connected": False, "last_error": "connect 127.0.0.1:7745: timed out"}),
        ("agent-event:" + HOSTILE, payload),
        (HOSTILE, "just a string"),
    ]
    # Each emit answers once its event is handed over, and the event reaches the page first.
    for name, body in sent:
        emit(session, name, json.dumps(body, ensure_ascii=False))
    assert events(session) == [
        {"type": "CustomEvent", "name": name, "payload": json.dumps(body, ensure_ascii=False, separators=(",", ":"))}
        for name, body in sent]
    assert session.execute("return window.__pwned === undefined")


def test_a_payload_that_is_not_json_is_not_delivered(session):
    session.execute(LISTEN)
    emit(session, "agent-event:broken", "{\"a\": 1} trailing")
    emit(session, "agent-event:cut", "{\"a\": 1}\u0000{\"b\": 2}")
    emit(session, "agent-event:good", "{\"a\": 1}")
    assert [(e["name"], e["payload"]) for e in events(session)] == [("agent-event:good", "{\"a\":1}")]
