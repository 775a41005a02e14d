import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pytest  # noqa: E402


@pytest.fixture
def session(tmp_path):
    s = harness.Session(harness.SessionDirs(str(tmp_path / "rig")))
    yield s
    s.close()
