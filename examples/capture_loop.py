#!/usr/bin/env python3
"""Reads bar codes in a loop: pulls the trigger, prints what the imager read,
and goes on until COUNT codes came (0: until Ctrl-C).

    python3 capture_loop.py COM7 --count 3 --timeout 2
"""
import argparse
import sys

import qmx


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", help="COM7, or a device path")
    parser.add_argument("--count", type=int, default=0, help="stop after this many codes (0: never)")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds each read may take")
    options = parser.parse_args()
    read = 0
    with qmx.connect(options.port) as imager:
        while options.count == 0 or read < options.count:
            code = imager.capture(timeout=options.timeout)
            if code is None:
                print("(nothing read)", flush=True)
                continue
            read += 1
            print("%s %s" % (code.identifier.decode("latin-1"), code.text), flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:  # Ctrl-C cancels the read at once; the imager is released
        sys.exit(130)
    except qmx.QmxError as e:
        print("capture_loop: %s" % e, file=sys.stderr)
        sys.exit(1)
