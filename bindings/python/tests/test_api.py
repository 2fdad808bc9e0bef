"""The Python side of the binding: failures by kind, the range of a refused
write, the port list, images saved by suffix and delivered without waiting,
the header's names beside the Python ones, and `python3 -m qmx`."""
import os
import struct
import subprocess
import sys
import zlib

import pytest

import qmx
from qmx import Result

from conftest import needs

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


@pytest.mark.parametrize("code, kind", [
    (Result.NO_RESPONSE, qmx.QmxTimeout), (Result.NOT_CONNECTED, qmx.QmxNotConnected),
    (Result.PORT_IN_USE, qmx.QmxPortBusy), (Result.CONNECTION_NOT_SUPPORTED, qmx.QmxPortError),
    (Result.COMMUNICATION_FAILED, qmx.QmxCommunicationError), (Result.CANCELLED, qmx.QmxCancelled),
    (Result.INVALID_PARAMETER, qmx.QmxInvalidArgument), (Result.UNSUPPORTED_FUNCTION, qmx.QmxUnsupported),
    (Result.FILE_INVALID, qmx.QmxFileError), (Result.FIRMWARE_CORRUPTED, qmx.QmxFirmwareError),
    (Result.RETRIEVE_IMAGE_FAILED, qmx.QmxImageError), (4242, qmx.QmxError),
])
def test_each_code_raises_its_kind_of_qmx_error(code, kind):
    error = qmx.QmxError(code, "qmxSomething")
    assert type(error) is kind and isinstance(error, qmx.QmxError)
    assert error.code == code and error.message == qmx.error_message(code) and error.call == "qmxSomething"


def test_a_port_missing_from_the_list_is_a_port_error(no_port):
    with pytest.raises(qmx.QmxPortError) as caught:
        qmx.connect("COM9")
    assert caught.value.code is Result.CONNECTION_NOT_SUPPORTED


@needs("qmxNamedConnect", "qmxWriteConfigItem")
def test_a_refused_write_says_what_the_imager_allows(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        with pytest.raises(qmx.QmxRefused) as caught:
            imager.write_config(qmx.BeeperConfig(mask=0x08, beeper_volume=9))
        assert caught.value.code is Result.COMMUNICATION_FAILED
        assert caught.value.allowed == {"beeper_volume": "0-3"}
        assert "it allows beeper_volume 0-3" in str(caught.value)
        assert imager.read_config(qmx.ConfigItem.BEEPER).beeper_volume != 9


def test_the_header_names_still_work_beside_the_python_names():
    trigger = qmx.TriggerConfig(triggerTimeout=4321, dwMask=0x2)
    assert (trigger.trigger_timeout, trigger.mask) == (4321, 0x2)
    trigger.triggerTimeout = 5000
    assert trigger.trigger_timeout == 5000 and trigger.triggerTimeout == 5000
    line = qmx.ConnectConfig(dwBaudRate=9600, bAutoBaud=1)
    assert (line.baud_rate, line.auto_baud) == (9600, 1)
    assert line.to_c().dwBaudRate == 9600
    with pytest.raises(TypeError, match="given twice"):
        qmx.TriggerConfig(trigger_timeout=1, triggerTimeout=2)


def test_the_port_list_has_the_settings_entries_then_the_devices(simulator):
    sim = simulator(com=12)
    ports = qmx.list_ports()
    assert ports[0] == qmx.PortInfo("COM12", sim.slave, "\\Device\\RORADU11", True)
    assert ports[0].imager_usb
    assert all(not p.from_settings for p in ports[1:])
    assert len({p.name for p in ports}) == len(ports)  # every COM name once
    assert qmx.list_ports(discover=False) == ports[:1]


def test_an_unreadable_settings_file_is_reported(tmp_path, monkeypatch):
    broken = tmp_path / "settings.toml"
    broken.write_text("[[ports]\nname = 'COM3'\n")
    monkeypatch.setenv("QMX_SETTINGS", str(broken))
    with pytest.raises(qmx.SettingsError, match="settings.toml"):
        qmx.list_ports()


def _png_pixels(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] == zlib.crc32(kind + body)
        chunks[kind] = chunks.get(kind, b"") + body
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    raw = zlib.decompress(chunks[b"IDAT"])
    rows = [raw[y * (width + 1):(y + 1) * (width + 1)] for y in range(height)]
    assert all(r[0] == 0 for r in rows)  # no filter
    return width, height, depth, colour, b"".join(r[1:] for r in rows)


def test_an_image_is_saved_in_the_format_of_its_suffix(tmp_path):
    pixels = bytes((x * 7 + y * 13) & 0xFF for y in range(3) for x in range(5))
    image = qmx.Image(pixels, 5, 3, qmx.ImageFormat.RAW_8BIT)
    image.save(tmp_path / "a.png")
    assert _png_pixels((tmp_path / "a.png").read_bytes()) == (5, 3, 8, 0, pixels)
    image.save(str(tmp_path / "a.PGM"))
    assert (tmp_path / "a.PGM").read_bytes() == b"P5\n5 3\n255\n" + pixels
    image.save(tmp_path / "a.bmp")
    bmp = (tmp_path / "a.bmp").read_bytes()
    offset = struct.unpack("<I", bmp[10:14])[0]
    assert bmp[:2] == b"BM" and struct.unpack("<ii", bmp[18:26]) == (5, 3)
    assert bmp[offset:offset + 5] == pixels[10:15]  # the bottom row first, each padded to 8 bytes
    assert bmp[offset + 16:offset + 21] == pixels[0:5]
    packed = qmx.Image(bytes([0b10100000, 0b01000000]), 3, 2, qmx.ImageFormat.PACKED_1BIT)
    assert _png_pixels(packed.encode(".png"))[4] == bytes([255, 0, 255, 0, 255, 0])
    for suffix, message in [(".tif", "TIFF_8BIT"), (".jpg", "JPEG"), (".gif", "no image format")]:
        with pytest.raises(ValueError, match=message):
            image.save(tmp_path / ("a" + suffix))
    tiff = qmx.Image(b"II*\0rest", 5, 3, qmx.ImageFormat.TIFF_8BIT)
    tiff.save(tmp_path / "a.tiff")
    assert (tmp_path / "a.tiff").read_bytes() == b"II*\0rest"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.PGM", "a.bmp", "a.png", "a.tiff"]  # no temporary left


def test_save_replaces_a_file_keeping_its_mode_and_writes_a_fifo_in_place(tmp_path):
    image = qmx.Image(bytes(4), 2, 2, qmx.ImageFormat.RAW_8BIT)
    target = tmp_path / "old.pgm"
    target.write_bytes(b"old contents, longer than the image")
    os.chmod(target, 0o640)
    image.save(target)
    assert target.read_bytes() == b"P5\n2 2\n255\n" + bytes(4) and (os.stat(target).st_mode & 0o777) == 0o640
    fifo = tmp_path / "pipe.pgm"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    image.save(fifo)
    assert reader.communicate(timeout=10)[0] == b"P5\n2 2\n255\n" + bytes(4)
    assert os.path.exists(fifo) and not os.path.isfile(fifo)


@needs("qmxNamedConnect", "qmxAcquireImage", "qmxSetAsyncMethods", "qmxGetAsyncResult")
def test_an_image_asked_for_without_waiting_comes_through_the_iterator(simulator):
    sim = simulator("--barcode", "AFTER")
    with qmx.connect(sim.port) as imager:
        waited = imager.acquire_image(qmx.ImageFormat.RAW_8BIT)
        results = imager.barcodes(timeout=30)
        assert imager.acquire_image(qmx.ImageFormat.BMP_8BIT, wait=False) is None
        image = next(results)
        assert isinstance(image, qmx.Image) and image.format is qmx.ImageFormat.BMP_8BIT
        assert (image.width, image.height) == (waited.width, waited.height) and image.data[:2] == b"BM"
        imager.trigger(timeout=3)
        code = next(results)
        assert isinstance(code, qmx.Barcode) and code.text == "AFTER"
        results.close()


@needs("qmxNamedConnect", "qmxReadConfigItem")
def test_python_m_qmx_lists_the_ports_and_the_imager_there(simulator):
    sim = simulator("--profile", "rv50", "--device-serial", "RV50000042", "--engine-serial", "5X80R50042", com=9)
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    run = subprocess.run([sys.executable, "-m", "qmx", "COM9"], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    first, second = run.stdout.splitlines()[:2]
    assert first.split() == ["COM9", sim.slave, "\\Device\\RORADU8"]
    assert second.split(", ")[1:3] == ["device serial RV50000042", "engine serial 5X80R50042"], second
    assert ", firmware " in second
    listed = subprocess.run([sys.executable, "-m", "qmx", "--no-probe"], capture_output=True, text=True, env=env,
                            timeout=60)
    assert listed.returncode == 0 and listed.stdout.splitlines()[0].split()[:2] == ["COM9", sim.slave]
