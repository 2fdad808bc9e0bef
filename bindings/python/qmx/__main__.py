"""python3 -m qmx [PORT]: the port list and, for each port (or the one
named), the identity of an imager that answers there."""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import qmx


def _identity(port: str) -> str:
    with qmx.connect(port, auto_baud=False) as imager:
        version = imager.read_config(qmx.ConfigItem.VERSION)
        parts = [version.device_name or "imager"]
        try:
            reply = imager.send("USBSRN?") or b""
        except qmx.QmxError:
            reply = b""
        if reply.startswith(b"USBSRN") and b"\x06" in reply:
            parts.append("device serial " + reply[6:reply.index(b"\x06")].decode("latin-1"))
        parts += ["engine serial " + (version.serial_number or "?"), "firmware " + (version.firmware_revision or "?")]
        if imager.boot_code:
            parts.append("running its boot code")
        return ", ".join(parts)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m qmx", description=__doc__)
    parser.add_argument("port", nargs="?", help="only this port (COM7, /dev/ttyACM0)")
    parser.add_argument("--no-probe", action="store_true", help="list the ports without connecting")
    parser.add_argument("--version", action="version", version="qmx " + qmx.__version__)
    options = parser.parse_args(argv)
    try:
        ports = qmx.list_ports()
    except qmx.SettingsError as e:
        print("qmx: %s; the discovered ports only" % e, file=sys.stderr)
        ports = qmx.list_ports(settings="/nonexistent")
    if options.port:
        wanted = options.port.upper() if not options.port.startswith("/") else options.port
        ports = [p for p in ports if p.name.upper() == wanted or p.device == wanted] or \
            [qmx.PortInfo(options.port, options.port, "")]
    if not ports:
        print("No ports. Plug in the imager, or register one in %s." % qmx.ports.settings_path())
        return 1
    found = 0
    for p in ports:
        line = "%-6s %-16s %s" % (p.name, p.device, p.driver)
        if not options.no_probe:
            try:
                line += "\n       " + _identity(p.name if p.name.upper().startswith("COM") else p.device)
                found += 1
            except qmx.QmxError as e:
                line += "\n       no imager: %s" % e.message
        print(line, flush=True)
    return 0 if found or options.no_probe else 2


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
