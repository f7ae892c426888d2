"""A missing dependency of the `test` extra skips its tests only outside the
test command; under it (the variable set) it fails them, naming the extra."""

import pytest

from conftest import REQUIRE_TEST_DEPENDENCIES_VARIABLE, require_test_dependency

MISSING = "tavimor_no_such_module"


def set_required(monkeypatch, required):
    if required is None:
        monkeypatch.delenv(REQUIRE_TEST_DEPENDENCIES_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(REQUIRE_TEST_DEPENDENCIES_VARIABLE, required)


@pytest.mark.parametrize(
    ("required", "outcome", "message"),
    [
        (None, pytest.skip.Exception, f"{MISSING} is not installed"),
        ("", pytest.skip.Exception, f"{MISSING} is not installed"),
        ("1", pytest.fail.Exception, f"{MISSING} cannot be imported .* `test` extra"),
    ],
    ids=["unset-skips", "empty-skips", "set-fails"],
)
def test_missing_dependency(monkeypatch, required, outcome, message):
    set_required(monkeypatch, required)
    with pytest.raises(outcome, match=message):
        require_test_dependency(MISSING)


@pytest.mark.parametrize("required", [None, "1"])
def test_installed_dependency_is_returned(monkeypatch, required):
    set_required(monkeypatch, required)
    assert require_test_dependency("email.message").__name__ == "email.message"
