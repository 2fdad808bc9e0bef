"""Fixtures of the binding's tests: the SDK named by $QMX_SDK_LIBRARY, and the
simulated imager ($QMX_IMAGER_SIM) as a process on a pseudo-terminal, entered
in a settings file of the test's own as a COM port."""
import os
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from qmx import _library  # noqa: E402


def has(name):
    return _library.function(name, None) is not None


def needs(*names):
    """Skips a test on an SDK that lacks one of the functions."""
    missing = [n for n in names if not has(n)]
    return pytest.mark.skipif(bool(missing), reason="the SDK has no %s yet" % ", ".join(missing))


class Simulator:
    """imager-sim serving on a pty, registered as COM<com> in its own settings file."""

    def __init__(self, directory, com, options):
        self.settings = os.path.join(str(directory), "settings.toml")
        self.log = os.path.join(str(directory), "frames-COM%d.log" % com)
        with open(self.settings, "w", encoding="utf-8"):
            pass
        self.port = "COM%d" % com
        program = os.environ.get("QMX_IMAGER_SIM")
        if not program:
            pytest.skip("QMX_IMAGER_SIM names no imager-sim")
        self.process = subprocess.Popen(
            [program, "--settings", self.settings, "--com", str(com), "--log-file", self.log] + list(options),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.slave = self.process.stdout.readline().strip()
        registered = self.process.stdout.readline().strip()
        if registered != self.port:
            self.stop()
            raise RuntimeError("imager-sim did not register %s: %r %s" % (self.port, registered,
                                                                          self.process.stderr.read()))

    def frames(self, direction="RX"):
        """The frames the simulator received (RX) or sent (TX) so far, as its
        log writes them ("<SYN>M<CR>TRGSTO4321!")."""
        out = []
        with open(self.log, encoding="latin-1") as f:
            for line in f:
                _, _, rest = line.rstrip("\n").partition(" ")
                if rest[:3].rstrip() == direction:
                    out.append(rest[4:])
        return out

    def mark(self):
        """A place in the log: frames(after=mark) gives what came since."""
        return len(self.frames("RX"))

    def frames_since(self, mark, at_least=0, timeout=10.0):
        """The frames received since mark; waits (up to timeout) until there
        are at_least of them, for frames that no reply follows."""
        deadline = time.monotonic() + timeout
        while True:
            frames = self.frames("RX")[mark:]
            if len(frames) >= at_least or time.monotonic() > deadline:
                return frames
            time.sleep(0.02)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def simulator(tmp_path, monkeypatch):
    """A factory: simulator(*options, com=7) starts imager-sim with those
    options; QMX_SETTINGS points at its settings file for the test."""
    started = []

    def start(*options, com=7):
        sim = Simulator(tmp_path, com, options)
        started.append(sim)
        monkeypatch.setenv("QMX_SETTINGS", sim.settings)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def no_port(tmp_path, monkeypatch):
    """An empty settings file: no COM port from it."""
    settings = tmp_path / "settings.toml"
    settings.write_text("")
    monkeypatch.setenv("QMX_SETTINGS", str(settings))
