"""Arguments that C would take wrongly are refused before anything is sent:
a NUL inside a path, a number for bytes, a number outside its C type, a
missing record; and the length ranges of every symbology at once."""
import pytest

import qmx

from conftest import needs

pytestmark = needs("qmxNamedConnect")


@needs("qmxReadSymbologyRangeMaxMin")
def test_length_ranges_of_all_symbologies_come_as_a_dict_by_symbology(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        every = imager.symbology_length_range(qmx.Symbology.ALL)
        assert imager.symbology_length_range(qmx.Symbology.COUNT) == every
        assert list(every) == [qmx.Symbology(i) for i in range(47)]
        assert every[qmx.Symbology.QR] == imager.symbology_length_range(qmx.Symbology.QR) == (1, 7089)
        assert every[qmx.Symbology.POSICODE] == (2, 80)  # the last symbology with lengths
        assert every[qmx.Symbology.EAN13] == (-1, -1)  # no lengths


BAD_CALLS = [
    ("firmware path with a NUL", lambda i, tmp: i.upgrade_firmware(str(tmp / "good.qfw") + "\0.txt"),
     ValueError, "path"),
    ("firmware path of bytes with a NUL", lambda i, tmp: i.upgrade_firmware(b"good.qfw\0.txt"), ValueError, "path"),
    ("firmware path None", lambda i, tmp: i.upgrade_firmware(None), TypeError, "path"),
    ("a number as the command", lambda i, tmp: i.send(5), TypeError, "command"),
    ("None as the command", lambda i, tmp: i.send(None), TypeError, "command"),
    ("a command outside Latin-1", lambda i, tmp: i.send("BEP\u20ac"), ValueError, "command"),
    ("a field above 32 bits", lambda i, tmp: i.write_config(qmx.TriggerConfig(mask=2, trigger_timeout=2**32 + 10)),
     ValueError, "TriggerConfig.trigger_timeout"),
    ("a field below its range", lambda i, tmp: i.write_config(qmx.BeeperConfig(beeper_volume=-2**31 - 1)),
     ValueError, "BeeperConfig.beeper_volume"),
    ("an unsigned mask below 0", lambda i, tmp: i.write_config(qmx.TriggerConfig(mask=-1)), ValueError,
     "TriggerConfig.mask"),
    ("a field of text", lambda i, tmp: i.write_config(qmx.TriggerConfig(trigger_timeout="5000")), TypeError,
     "TriggerConfig.trigger_timeout"),
    ("a text with a zero byte", lambda i, tmp: i.write_symbology(
        qmx.Symbology.OCR, qmx.OcrConfig(ocr_template="dd\0dd")), ValueError, "OcrConfig.ocr_template"),
    ("no record", lambda i, tmp: i.write_config(None), TypeError, "record"),
    ("a record of another item", lambda i, tmp: i.write_config(qmx.BeeperConfig(), item=qmx.ConfigItem.TRIGGER),
     TypeError, "record"),
    ("a symbology record of another kind", lambda i, tmp: i.write_symbology(qmx.Symbology.QR, qmx.OcrConfig()),
     TypeError, "record"),
    ("a time-out above the SDK's", lambda i, tmp: i.capture(timeout=2**32), ValueError, "timeout"),
    ("a negative time-out", lambda i, tmp: i.capture(timeout=-1), ValueError, "timeout"),
    ("a time-out of text", lambda i, tmp: i.trigger(timeout="5"), TypeError, "timeout"),
    ("an action above 32 bits", lambda i, tmp: i.action(2, 2**32 + 1), ValueError, "parameter"),
    ("an image quality above 100", lambda i, tmp: i.acquire_image(qmx.ImageFormat.JPEG, quality=101), ValueError,
     "quality"),
    ("a box field above 32 bits", lambda i, tmp: i.intelligent_image(box=(0, 0, 2**31, 50)), ValueError, "box[2]"),
    ("a transfer record of the wrong kind", lambda i, tmp: i.last_image(transfer=qmx.BeeperConfig()), TypeError,
     "transfer"),
]


def test_bad_arguments_are_refused_by_name_and_nothing_goes_out(simulator, tmp_path):
    sim = simulator()
    (tmp_path / "good.qfw").write_bytes(b"\0" * 64)
    with qmx.connect(sim.port) as imager:
        first = sim.mark()
        for name, call, kind, argument in BAD_CALLS:
            mark = sim.mark()
            with pytest.raises(kind) as caught:
                call(imager, tmp_path)
            assert str(caught.value).startswith(argument + ":"), (name, str(caught.value))
            assert sim.frames_since(mark) == [], name
        assert imager.send("REVINF")  # the connection is as it was
        # The reply came after everything sent before it: nothing but the command went out.
        assert sim.frames_since(first) == ["<SYN>M<CR>REVINF."]


def test_names_with_a_nul_are_refused_before_the_sdk_sees_them(no_port):
    with pytest.raises(ValueError, match="^port:"):
        qmx.connect("COM7\0COM9")
    with pytest.raises(ValueError, match="^name:"):
        qmx.set_hardware_line_library("libTrigLines.so\0.txt")
    with pytest.raises(ValueError, match="^baud_rate:"):
        qmx.connect("COM7", baud_rate=2**32 + 9600)
    with pytest.raises(ValueError, match="^port:"):
        qmx.connect(2**31)
