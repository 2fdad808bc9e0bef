#!/usr/bin/env python3
"""Loads a firmware file into the imager, with a progress bar.

    python3 upgrade_firmware.py COM7 app.qfw
"""
import argparse
import sys

import qmx

WIDTH = 40


def bar(percent: int, phase: int) -> None:
    filled = WIDTH * percent // 100
    state = {qmx.DOWNLOAD_DONE: " done", qmx.DOWNLOAD_FAILED: " failed"}.get(phase, "")
    end = "\n" if phase in (qmx.DOWNLOAD_DONE, qmx.DOWNLOAD_FAILED) else ""
    sys.stdout.write("\r[%s%s] %3d%%%s%s" % ("#" * filled, "." * (WIDTH - filled), percent, state, end))
    sys.stdout.flush()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", help="COM7, or a device path")
    parser.add_argument("file", help="the firmware file (from mkfirmware, or as delivered)")
    options = parser.parse_args()
    with qmx.connect(options.port) as imager:
        imager.upgrade_firmware(options.file, progress=bar)  # Ctrl-C cancels the download
        version = imager.read_config(qmx.ConfigItem.VERSION)
    print("firmware %s" % version.firmware_revision)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("\nupgrade_firmware: cancelled; the imager takes a new download", file=sys.stderr)
        sys.exit(130)
    except qmx.QmxError as e:
        print("\nupgrade_firmware: %s" % e, file=sys.stderr)
        sys.exit(1)
