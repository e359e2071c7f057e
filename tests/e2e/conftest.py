import pytest

from brimla_e2e import Desktop, Session


@pytest.fixture
def desktop():
    d = Desktop()
    yield d
    d.close()


@pytest.fixture
def session(desktop):
    s = Session(desktop)
    yield s
    s.close()
