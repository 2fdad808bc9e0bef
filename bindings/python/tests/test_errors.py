"""Result codes: the exception, the SDK's texts, calls that need no imager."""
import pytest

import qmx
from qmx import Result


@pytest.mark.parametrize("code, text", [
    (Result.SUCCESS, None),
    (Result.TRIGGER_RELEASED, "Trigger Released."),
    (Result.INVALID_PARAMETER, "An Invalid Function Parameter Was Specified."),
    (Result.CONNECTION_NOT_SUPPORTED, "Connection Not Supported."),
    (12345, "Undefined Error"),
])
def test_error_message_is_the_sdks_text(code, text):
    message = qmx.error_message(code)
    assert isinstance(message, str) and message
    if text is not None:
        assert message == text


def test_every_known_code_has_a_text_of_its_own():
    undefined = qmx.error_message(12345)
    for code in Result:
        assert qmx.error_message(code) != undefined, code


def test_qmx_error_carries_code_text_and_call():
    with pytest.raises(qmx.QmxError) as caught:
        qmx.action_command(7)
    error = caught.value
    assert error.code is Result.INVALID_PARAMETER
    assert error.message == qmx.error_message(Result.INVALID_PARAMETER)
    assert error.call == "qmxSendActionCommand"
    assert "15" in str(error) and error.message in str(error)


def test_an_unknown_code_stays_a_number():
    error = qmx.QmxError(4242)
    assert error.code == 4242 and not isinstance(error.code, Result)
    assert error.message == "Undefined Error"


def test_calls_that_need_no_imager():
    assert qmx.char_size() == 1
    qmx.action_command(1)  # does nothing, connected or not


def test_a_library_that_cannot_be_loaded_is_a_clear_error(monkeypatch):
    from qmx import _library
    monkeypatch.setattr(_library, "_lib", None)
    monkeypatch.setenv("QMX_SDK_LIBRARY", "/nonexistent/libqmxImgrSdk.so.1")
    with pytest.raises(OSError, match="cannot load the imager SDK"):
        qmx.error_message(0)
