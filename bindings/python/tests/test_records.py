"""The configuration records: their layout against the C header, compiled by
the C compiler, and the dataclasses' round trip."""
import ctypes
import dataclasses
import os
import re
import shutil
import subprocess

import pytest

import qmx
from qmx import imager, records

RECORDS = [records.BeeperConfig, records.TriggerConfig, records.DecoderConfig, records.PowerConfig,
           records.VersionInfo, records.SymbologyFlagsConfig, records.SymbologyRangeConfig, records.OcrConfig,
           records.AllSymbologyConfig, records.ConnectConfig, records.ImageAcquisitionConfig,
           records.ImageTransferConfig, records.SequenceEntry, records.SequenceConfig, records.AllConfig,
           records.ImagerCapabilities, records.EngineInfo]


# The result records of the flat interface, checked where the header has them.
RESULT_RECORDS = [imager.BarcodeData_t, imager.RawData_t, imager.ImageData_t, imager.IntelligentImage_t]


def structures(header_text):
    return [r._ctype for r in RECORDS] + [c for c in RESULT_RECORDS if re.search(r"\b%s\b" % c.__name__, header_text)]


def c_layout_program(types):
    lines = ["#include <stdio.h>", "#include <stddef.h>", '#include "qmxImgrSdk.h"', "int main(void) {"]
    for c in types:
        lines.append('  printf("%s %%zu\\n", sizeof(%s));' % (c.__name__, c.__name__))
        for name, _ in c._fields_:
            lines.append('  printf("%s.%s %%zu %%zu\\n", offsetof(%s, %s), sizeof(((%s*)0)->%s));'
                         % (c.__name__, name, c.__name__, name, c.__name__, name))
    lines += ["  return 0;", "}"]
    return "\n".join(lines) + "\n"


def python_layout(types):
    out = []
    for c in types:
        out.append("%s %d" % (c.__name__, ctypes.sizeof(c)))
        for name, ctype in c._fields_:
            out.append("%s.%s %d %d" % (c.__name__, name, getattr(c, name).offset, ctypes.sizeof(ctype)))
    return out


def test_layout_matches_the_c_header(tmp_path):
    include = os.environ.get("QMX_SDK_INCLUDE")
    compiler = shutil.which("cc")
    if not include or not compiler:
        pytest.skip("needs $QMX_SDK_INCLUDE and a C compiler")
    with open(os.path.join(include, "qmxImgrSdk.h"), encoding="utf-8") as f:
        types = structures(f.read())
    source = tmp_path / "layout.c"
    source.write_text(c_layout_program(types))
    program = tmp_path / "layout"
    subprocess.run([compiler, "-I", include, str(source), "-o", str(program)], check=True)
    c_side = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout.splitlines()
    assert c_side == python_layout(types)


def test_records_and_their_sizes_go_to_c_and_back():
    config = qmx.AllConfig()
    config.beeper.beeperVolume = 2
    config.version.firmwareRevision = "RV50 1.2\xe9"
    config.sequence.entries[3] = qmx.SequenceEntry(symbology=qmx.Symbology.QR, length=12, matchString="AB*")
    config.symbology.ocr.ocrTemplate = "ddddd"
    c = config.to_c()
    assert c.dwStructSize == 3328
    assert c.beeper.dwStructSize == 36 and c.beeper.dwMask == 0x7F
    assert c.symbology.dwStructSize == 1600 and c.symbology.ocr.dwStructSize == 848
    assert c.sequence.entries[3].symbology == qmx.Symbology.QR
    back = qmx.AllConfig.from_c(c)
    assert back == config
    assert dataclasses.asdict(back)["sequence"]["entries"][3]["match_string"] == "AB*"


def test_a_new_record_selects_every_field():
    assert qmx.BeeperConfig().dwMask == 0x7F
    assert qmx.ImageTransferConfig().dwMask == 0xFF3F
    assert qmx.ConnectConfig().to_c().dwSize == 24


@pytest.mark.parametrize("change", [
    lambda c: setattr(c, "firmwareRevision", "x" * 129),
    lambda c: setattr(c, "serialNumber", "y" * 17),
])
def test_a_text_too_long_for_its_field_is_refused_not_cut(change):
    version = qmx.VersionInfo()
    change(version)
    with pytest.raises(ValueError, match="do not fit"):
        version.to_c()


def test_a_text_that_fills_its_field_exactly_is_kept():
    version = qmx.VersionInfo(serialNumber="S" * 16)
    assert qmx.VersionInfo.from_c(version.to_c()).serialNumber == "S" * 16
