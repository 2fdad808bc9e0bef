"""The Python examples (examples/*.py) run against the simulated imager."""
import os
import struct
import subprocess
import sys
import zlib

import pytest

from conftest import needs
from test_imager import make_firmware

pytestmark = needs("qmxNamedConnect")

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "..", "examples"))


def example(name, *args, cwd):
    script = os.path.join(EXAMPLES, name)
    if not os.path.exists(script):
        pytest.skip("no %s" % script)
    env = dict(os.environ, PYTHONPATH=os.path.join(HERE, ".."))
    return subprocess.run([sys.executable, script] + [str(a) for a in args], capture_output=True, text=True,
                          env=env, cwd=str(cwd), timeout=120)


@needs("qmxCaptureBarcode")
def test_capture_loop_prints_each_code_with_its_identifier(simulator, tmp_path):
    sim = simulator("--barcode", "FIRST", "--barcode", "SECOND")
    run = example("capture_loop.py", sim.port, "--count", "2", "--timeout", "2", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["j]C FIRST", "j]C SECOND"]


@needs("qmxAcquireImage")
def test_image_to_png_writes_a_png_of_the_picture(simulator, tmp_path):
    sim = simulator()
    run = example("image_to_png.py", sim.port, "shot.png", "--subsample", "4", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    data = (tmp_path / "shot.png").read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert run.stdout.strip() == "shot.png: %d x %d pixels" % (width, height)
    assert (width, height, depth, colour) == (320, 256, 8, 0)  # 1280 x 1024 shipped every fourth pixel
    length = struct.unpack(">I", data[33:37])[0]
    assert data[37:41] == b"IDAT"
    assert len(zlib.decompress(data[41:41 + length])) == height * (width + 1)


@needs("qmxUpgradeFirmware")
def test_upgrade_firmware_draws_its_progress_to_done(simulator, tmp_path):
    firmware = make_firmware(tmp_path, bytes(range(256)) * 64)
    sim = simulator()
    run = example("upgrade_firmware.py", sim.port, firmware, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    frames = run.stdout.splitlines()  # the bar's redraws (\r) read as lines here
    assert frames[-2:] == ["[" + "#" * 40 + "] 100% done", "firmware 3.02"]
    percents = [int(f.split("]")[1].split("%")[0]) for f in frames if f.startswith("[")]
    assert percents == sorted(percents) and len(set(percents)) > 2


@needs("qmxUpgradeFirmware")
def test_upgrade_firmware_reports_a_damaged_file(simulator, tmp_path):
    firmware = make_firmware(tmp_path, b"\x55" * 4096)
    firmware.write_bytes(firmware.read_bytes()[:-1] + b"\0")
    sim = simulator()
    run = example("upgrade_firmware.py", sim.port, firmware, cwd=tmp_path)
    assert run.returncode == 1 and "FILE_INVALID" in run.stderr
