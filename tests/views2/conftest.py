import pytest

from views2_helpers import Rigs


@pytest.fixture
def rigs():
    r = Rigs()
    yield r
    r.close()
