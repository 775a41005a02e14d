"""The page's alert and confirm, answered through WebDriver's dialog commands (under
--automation WebKit keeps them for the driver)."""
import pytest

# Texts with format and markup characters: they must arrive as they were written.
TEXT = "Remove station “sta-1”? 100% <b>sure</b> %s %n"


@pytest.mark.parametrize("answer, confirmed", [("accept", True), ("dismiss", False)])
def test_confirm_waits_for_the_answer(session, answer, confirmed):
    session.execute("window.__answer = 'waiting'; setTimeout(() => { window.__answer = confirm(arguments[0]); }, 0);",
                    TEXT)
    assert session.wait_for_alert() == TEXT
    getattr(session, f"{answer}_alert")()
    assert session.execute("return window.__answer") is confirmed


def test_alert_shows_the_text_and_is_answered(session):
    session.execute("window.__after = false; setTimeout(() => { alert(arguments[0]); window.__after = true; }, 0);",
                    TEXT)
    assert session.wait_for_alert() == TEXT
    session.accept_alert()
    assert session.execute("return window.__after") is True
    assert session.invoke("app_version") == "0.1.0"
