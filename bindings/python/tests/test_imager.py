"""The binding against the simulated imager: connect as a context manager,
menu commands, configuration records, capture with a time-out, the iterator
fed by the reader thread's callback, cancel, and the firmware upgrade with its
progress."""
import os
import subprocess
import threading
import time

import pytest

import qmx
from qmx import Result

from conftest import needs

pytestmark = needs("qmxNamedConnect", "qmxDisconnect")


def test_connect_is_a_context_manager_that_disconnects(simulator):
    sim = simulator("--profile", "rv50", "--device-serial", "21098765AB", "--engine-serial", "E1234567AB")
    with qmx.connect(sim.port) as imager:
        assert imager.connected
        reply = imager.send("USBSRN?")
        assert b"21098765AB" in reply
    assert not imager.connected
    with pytest.raises(qmx.QmxError) as caught:
        imager.send("USBSRN?")
    assert caught.value.code is Result.NOT_CONNECTED
    imager.close()  # a second close does nothing


def test_the_with_block_disconnects_when_it_raises(simulator):
    sim = simulator()
    with pytest.raises(RuntimeError):
        with qmx.connect(sim.port) as imager:
            raise RuntimeError("application fault")
    assert not imager.connected
    with qmx.connect(6) as again:  # the port was released; 6 is COM7 by number
        assert again.connected and again.send("USBSRN?")


def test_a_port_that_is_not_in_the_port_list_raises_with_the_sdks_text(no_port):
    with pytest.raises(qmx.QmxError) as caught:
        qmx.connect("COM9")
    assert caught.value.code is Result.CONNECTION_NOT_SUPPORTED
    assert caught.value.message == "Connection Not Supported."
    assert caught.value.call == "qmxNamedConnect"


@needs("qmxCaptureBarcode")
def test_capture_returns_the_code_or_none_after_the_time_out(simulator):
    sim = simulator("--barcode", "FIRST-CODE")
    with qmx.connect(sim.port) as imager:
        code = imager.capture(timeout=3)
        assert code is not None
        assert (code.data, code.identifier, code.text) == (b"FIRST-CODE", b"j]C", "FIRST-CODE")
        started = time.monotonic()
        assert imager.capture(timeout=1) is None
        assert time.monotonic() - started < 10  # bounded: the SDK waits the time-out and 500 ms


@needs("qmxCaptureBarcode", "qmxSetAsyncMethods", "qmxGetAsyncResult")
def test_barcodes_iterates_over_what_the_reader_thread_delivers(simulator):
    sim = simulator("--barcode", "ONE", "--barcode", "TWO")
    seen = []
    with qmx.connect(sim.port) as imager:
        remove = imager.on_result(seen.append)
        codes = imager.barcodes(timeout=10)
        imager.trigger(timeout=3)
        assert next(codes).text == "ONE"
        imager.trigger(timeout=3)
        assert next(codes).text == "TWO"
        codes.close()
        remove()
    assert [c.text for c in seen if isinstance(c, qmx.Barcode)] == ["ONE", "TWO"]


@needs("qmxCaptureBarcode", "qmxSetAsyncMethods")
def test_barcodes_ends_when_nothing_comes_within_the_time_out(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        assert list(imager.barcodes(timeout=0.3)) == []


@needs("qmxCaptureBarcode", "qmxCancelIo")
def test_cancel_from_another_thread_ends_a_capture_without_limit(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        outcome = []

        def capture():
            try:
                outcome.append(imager.capture(timeout=None))
            except qmx.QmxError as e:
                outcome.append(e.code)

        worker = threading.Thread(target=capture)
        worker.start()
        deadline = time.monotonic() + 10
        while worker.is_alive() and time.monotonic() < deadline:
            imager.cancel()
            worker.join(0.2)
        assert not worker.is_alive()
        assert outcome == [Result.CANCELLED]


@needs("qmxReadConfigItem", "qmxWriteConfigItem")
def test_configuration_records_are_read_written_and_read_back(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        trigger = imager.read_config(qmx.ConfigItem.TRIGGER)
        assert isinstance(trigger, qmx.TriggerConfig)
        trigger.triggerTimeout = 4321
        trigger.dwMask = 0x2
        imager.write_config(trigger, permanent=False)
        assert imager.read_config(qmx.ConfigItem.TRIGGER).triggerTimeout == 4321
        assert imager.read_config(qmx.ConfigItem.TRIGGER, current=False).triggerTimeout != 4321
        everything = imager.read_config(qmx.ConfigItem.ALL)
        assert isinstance(everything, qmx.AllConfig) and everything.trigger.triggerTimeout == 4321
        version = imager.read_config(qmx.ConfigItem.VERSION)
        assert version.sdkRevision.startswith("SDK Rev")
        with pytest.raises(qmx.QmxError) as caught:
            imager.write_config(version)  # read only
        assert caught.value.code is Result.UNSUPPORTED_FUNCTION


@needs("qmxReadSymbologyConfig", "qmxEnableDisableSymbology")
def test_symbologies_by_their_kind_of_record(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        assert isinstance(imager.read_symbology(qmx.Symbology.QR), qmx.SymbologyRangeConfig)
        assert isinstance(imager.read_symbology(qmx.Symbology.EAN13), qmx.SymbologyFlagsConfig)
        assert isinstance(imager.read_symbology(qmx.Symbology.OCR), qmx.OcrConfig)
        for enable in (False, True):
            imager.enable_symbology(qmx.Symbology.QR, enable, permanent=False)
            assert bool(imager.read_symbology(qmx.Symbology.QR).flags & 1) == enable
        assert imager.read_config_stream()


@needs("qmxReadImagerCapabilities")
def test_capabilities_of_the_default_engine(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        caps = imager.capabilities()
        assert (caps.imageColumns, caps.imageRows, caps.bitsPerPixel) == (1280, 1024, 8)


@needs("qmxReadEngineInfo")
def test_engine_information(simulator):
    sim = simulator("--profile", "rv50", "--device-serial", "D1", "--engine-serial", "E7654321AB", "--aimer",
                    "640,480")
    with qmx.connect(sim.port) as imager:
        info = imager.engine_info()
        assert (info.aimerX, info.aimerY) == (640, 480)


def make_firmware(tmp_path, payload, kind="application"):
    tool = os.environ.get("QMX_MKFIRMWARE")
    if not tool:
        pytest.skip("QMX_MKFIRMWARE names no mkfirmware")
    source, made = tmp_path / "payload.bin", tmp_path / ("%s.qfw" % kind)
    source.write_bytes(payload)
    subprocess.run([tool, "--kind", kind, "--version", "3.02.0046", str(source), str(made)], check=True)
    return made


@needs("qmxUpgradeFirmware")
def test_firmware_upgrade_reports_its_progress(simulator, tmp_path):
    firmware = make_firmware(tmp_path, bytes(range(256)) * 160)  # 40 KiB
    sim = simulator()
    reports = []
    with qmx.connect(sim.port) as imager:
        imager.upgrade_firmware(firmware, progress=lambda percent, phase: reports.append((percent, phase)))
        assert imager.send("REVINF")  # the imager answers after the download
    assert reports[0][1] == qmx.DOWNLOAD_STARTED
    assert reports[-1] == (100, qmx.DOWNLOAD_DONE)
    percents = [p for p, _ in reports]
    assert percents == sorted(percents) and len(set(percents)) > 2


@needs("qmxUpgradeFirmware")
def test_a_damaged_firmware_file_is_refused_before_anything_is_sent(simulator, tmp_path):
    firmware = make_firmware(tmp_path, b"\x55" * 4096)
    damaged = bytearray(firmware.read_bytes())
    damaged[-1] ^= 0xFF
    firmware.write_bytes(bytes(damaged))
    sim = simulator()
    reports = []
    with qmx.connect(sim.port) as imager:
        with pytest.raises(qmx.QmxError) as caught:
            imager.upgrade_firmware(firmware, progress=lambda percent, phase: reports.append(phase))
        assert caught.value.code is Result.FILE_INVALID
        assert imager.send("REVINF")
    assert qmx.DOWNLOAD_DONE not in reports


@needs("qmxAcquireImage", "qmxGetLastImage")
def test_an_image_comes_as_bytes_with_its_dimensions(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        raw = imager.acquire_image(qmx.ImageFormat.RAW_8BIT)
        assert raw.width > 0 and raw.height > 0
        assert len(raw.data) == raw.width * raw.height
        bmp = imager.last_image(qmx.ImageFormat.BMP_8BIT)
        assert bmp.data[:2] == b"BM" and (bmp.width, bmp.height) == (raw.width, raw.height)
        with pytest.raises(qmx.QmxError) as caught:
            imager.last_image(qmx.ImageFormat.RAW_8BIT, buffer_size=1000)
        assert caught.value.code is Result.BUFFER_TOO_SMALL


@needs("qmxAcquireIntelligentImage")
def test_an_intelligent_image_is_the_box_at_the_code(simulator):
    sim = simulator("--barcode", "REGION", "--barcode", "AGAIN")
    with qmx.connect(sim.port) as imager:
        code, image = imager.intelligent_image(box=(0, 0, 100, 50))
        assert code.text == "REGION"
        assert (image.width, image.height, len(image.data)) == (100, 50, 5000)
        with pytest.raises(qmx.QmxError) as caught:
            imager.intelligent_image(box=(0, 0, 0, 50))  # an empty box
        assert caught.value.code is Result.INTELLIGENT_IMAGE_TOO_LARGE
