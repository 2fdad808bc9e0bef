#!/usr/bin/env python3
"""Takes a picture with the imager and saves it as a PNG file (8-bit grey),
written with nothing but the standard library (zlib).

    python3 image_to_png.py COM7 picture.png [--subsample 2]
"""
import argparse
import sys

import qmx


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", help="COM7, or a device path")
    parser.add_argument("output", nargs="?", default="image.png", help="the PNG file (default image.png)")
    parser.add_argument("--subsample", type=int, default=0, help="ship every Nth pixel and row (0: the imager's)")
    options = parser.parse_args()
    transfer = None
    if options.subsample:
        transfer = qmx.ImageTransferConfig(mask=0x2, subsample=options.subsample)
    with qmx.connect(options.port) as imager:
        image = imager.acquire_image(qmx.ImageFormat.RAW_8BIT, transfer=transfer)
    image.save(options.output)  # the suffix chooses the format: .png, .pgm, .bmp
    print("%s: %d x %d pixels" % (options.output, image.width, image.height))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
    except (qmx.QmxError, OSError, ValueError) as e:
        print("image_to_png: %s" % e, file=sys.stderr)
        sys.exit(1)
