"""Ctrl-C during a blocking call: a child process waits in a call, is sent
SIGINT, and must see KeyboardInterrupt long before the call's own time-out,
with the connection still usable afterwards."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import needs

pytestmark = needs("qmxNamedConnect", "qmxCaptureBarcode", "qmxCancelIo")

CHILD = """
    import sys, time
    sys.path.insert(0, sys.argv[1])
    import qmx
    with qmx.connect(sys.argv[2]) as imager:
        started = None
        try:
            print("waiting", flush=True)
            started = time.monotonic()
            {call}
            print("returned", flush=True)
        except KeyboardInterrupt:
            print("interrupted %.1f" % (time.monotonic() - started), flush=True)
        {after}
"""

# After the interrupt the connection still works: a command, and a capture.
COMMAND_AND_CAPTURE = """
        print("reply", imager.send("USBSRN?").decode("latin-1"), flush=True)
        imager.send("BEPLVL?")
        code = imager.capture(timeout=3)
        print("code", code.text if code else None, flush=True)"""

def _rest(child):
    """What the child writes until it ends (read through the same buffered
    pipe as the lines before: communicate() would lose what readline read ahead)."""
    out, err = child.stdout.read(), child.stderr.read()
    child.wait(timeout=60)
    return out, err


CALLS = [
    ("capture", "imager.capture(timeout=20)"),
    ("capture without limit", "imager.capture(timeout=None)"),
    ("iterator", "next(imager.barcodes(timeout=20))"),
]


@pytest.mark.parametrize("name, call", CALLS, ids=[c[0] for c in CALLS])
def test_ctrl_c_ends_a_blocking_call_and_the_connection_stays(simulator, tmp_path, name, call):
    sim = simulator("--device-serial", "SIGINT42")
    script = tmp_path / "child.py"
    script.write_text(textwrap.dedent(CHILD.format(call=call, after=COMMAND_AND_CAPTURE.strip())))
    package = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    child = subprocess.Popen([sys.executable, str(script), package, sim.port], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "waiting"
        # Inside the call: for a capture, once the trigger is pulled.
        deadline = time.monotonic() + 20
        while name != "iterator" and "<SYN>T<CR>." not in sim.frames() and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = child.stdout.readline().split()
        ended = time.monotonic() - sent
        out, err = _rest(child)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert line and line[0] == "interrupted", (line, err)
    assert ended < 10, "the call ran on after Ctrl-C: %.1f s" % ended  # its own limit is 20 s or none
    lines = out.splitlines()
    assert lines[0] == "reply USBSRNSIGINT42\x06.", (out, err)
    assert lines[1] == "code None", (out, err)
    assert child.returncode == 0, err
    # The interrupted capture was cancelled on the line, not left to run: the
    # second trigger is the capture after it.
    # The interrupted capture was cancelled on the line (the trigger released)
    # before the next command went out.
    frames = sim.frames()
    after = frames[frames.index("<SYN>M<CR>USBSRN?.") - 2:]
    if name == "iterator":
        assert "<SYN>U<CR>." not in frames and frames.count("<SYN>T<CR>.") == 1
    else:
        assert after[:3] == ["<SYN>T<CR>.", "<SYN>U<CR>.", "<SYN>M<CR>USBSRN?."], frames


@needs("qmxUpgradeFirmware")
def test_ctrl_c_cancels_a_download_and_a_new_one_goes_through(simulator, tmp_path):
    from test_imager import make_firmware
    firmware = make_firmware(tmp_path, bytes(range(256)) * 640)  # 160 KiB: some 15 s at the line's pace
    second = tmp_path / "second"
    second.mkdir()
    small = make_firmware(second, bytes(range(256)) * 8)
    sim = simulator("--pace")
    script = tmp_path / "child.py"
    # The child tells when the download runs (percent above 0), so that the
    # interrupt comes inside it.
    progress = ("lambda p, phase: (reports.append(phase), p > 0 and len(reports) == 2 and "
                "print('running', flush=True))")
    script.write_text(textwrap.dedent(CHILD.format(
        call="reports = []\n            imager.upgrade_firmware(sys.argv[3], progress=%s)" % progress,
        after=("print('phases', *reports[:1], reports[-1], flush=True)\n        "
               "time.sleep(2)  # the SDK's reader drains what the cancelled download left\n        "
               "try:\n            print('again', imager.upgrade_firmware(sys.argv[4]), flush=True)\n        "
               "except qmx.QmxError as e:\n            print('again', int(e.code), flush=True)"))))
    package = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    child = subprocess.Popen([sys.executable, str(script), package, sim.port, str(firmware), str(small)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "waiting"
        running = child.stdout.readline().strip()
        assert running == "running", (line, child.stderr.read() if child.poll() is not None else "")
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = child.stdout.readline().split()
        ended = time.monotonic() - sent
        out, err = _rest(child)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert line and line[0] == "interrupted", (line, err)
    assert ended < 10, "the download ran on after Ctrl-C: %.1f s" % ended
    lines = out.splitlines()
    assert lines[0] in ("phases 0 1", "phases 0 3"), (out, err)  # started, and not carried to its end
    assert lines[1] == "again None", (out, err)
    assert child.returncode == 0, err
