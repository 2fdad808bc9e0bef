"""What the binding puts on the line, read from the simulator's frame log:
the write option of every configuration write, the capture's time-out in
milliseconds, menu commands as given."""
import pytest

import qmx

from conftest import needs

pytestmark = needs("qmxNamedConnect", "qmxWriteConfigItem")

PERMANENT, TEMPORARY = ".", "!"  # the terminators: "." keeps the change over a power cycle



# Each write and the frame that carries its change (the last frame it sends
# that is no query), without the terminator.
WRITES = [
    ("write_config", lambda i, p: i.write_config(qmx.BeeperConfig(mask=0x08, beeper_volume=2), permanent=p),
     "BEPLVL2"),
    ("write_config_stream", lambda i, p: i.write_config_stream("BEPLVL1;TRGSTO7000", permanent=p),
     "BEPLVL1;TRGSTO7000"),
    ("enable_symbology", lambda i, p: i.enable_symbology(qmx.Symbology.QR, False, permanent=p), "QRCENA0"),
    ("write_symbology", lambda i, p: i.write_symbology(
        qmx.Symbology.QR, qmx.SymbologyRangeConfig(mask=0x4, max_length=500), permanent=p), "QRCMAX500"),
    ("set_symbology_defaults", lambda i, p: i.set_symbology_defaults(qmx.Symbology.QR, permanent=p), "QRCDFT"),
    ("set_defaults", lambda i, p: i.set_defaults(qmx.ConfigItem.TRIGGER, permanent=p), None),
]


@pytest.mark.parametrize("name, write, body", WRITES, ids=[w[0] for w in WRITES])
def test_each_write_sends_the_terminator_of_its_option(simulator, name, write, body):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        for permanent, terminator in ((True, PERMANENT), (False, TEMPORARY)):
            mark = sim.mark()
            write(imager, permanent)
            sent = [f for f in sim.frames_since(mark) if "?" not in f and "^" not in f
                    and not f.startswith("<SYN>M<CR>BUFMOD")]  # queries, and the data mode the SDK sets itself
            assert sent, name
            change = sent[-1]
            if body is not None:
                assert change == "<SYN>M<CR>" + body + terminator, (name, permanent)
            else:
                assert change.startswith("<SYN>M<CR>TRGMOD") and change.endswith(terminator), (name, change)


@needs("qmxCaptureBarcode")
@pytest.mark.parametrize("timeout, sent", [(2.5, "TRGSTO2500"), (3, "TRGSTO3000"), (1.25, "TRGSTO1250")])
def test_the_capture_time_out_goes_out_in_milliseconds(simulator, timeout, sent):
    sim = simulator("--barcode", "CODE")
    with qmx.connect(sim.port) as imager:
        mark = sim.mark()
        imager.capture(timeout=timeout)
        frames = sim.frames_since(mark)
    assert frames[-1] == "<SYN>T<CR>."
    assert [f for f in frames if "TRGSTO" in f] == ["<SYN>M<CR>%s%s" % (sent, TEMPORARY)]


@needs("qmxCaptureBarcode")
def test_trigger_sends_its_time_out_and_pulls_the_trigger(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        mark = sim.mark()
        imager.trigger(timeout=4)
        assert sim.frames_since(mark, at_least=2) == ["<SYN>M<CR>TRGSTO4000" + TEMPORARY, "<SYN>T<CR>."]


@needs("qmxSendMessage")
def test_send_frames_a_body_and_passes_raw_bytes_as_they_are(simulator):
    sim = simulator()
    with qmx.connect(sim.port) as imager:
        mark = sim.mark()
        assert imager.send("BEPLVL?") == b"BEPLVL3\x06."
        imager.send(b"\x16M\rBEPLVL?.", raw=True)
        imager.send(bytearray(b"TRGSTO?"))
        assert sim.frames_since(mark) == ["<SYN>M<CR>BEPLVL?.", "<SYN>M<CR>BEPLVL?.", "<SYN>M<CR>TRGSTO?."]
