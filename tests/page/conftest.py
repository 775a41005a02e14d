import pytest

from page_helpers import Pages


@pytest.fixture
def pages():
    p = Pages()
    yield p
    p.close()
