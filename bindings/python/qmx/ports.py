"""The port list, as the SDK resolves port names through it: the entries of
the settings store ($QMX_SETTINGS, else /etc/qmx/settings.toml: an array
"ports" of tables with driver, name and path) first, then the serial devices
found in /dev (ttyS* that have a UART, ttyUSB*, ttyACM*), each with a COM name
of its own."""
from __future__ import annotations

import dataclasses
import os
import re
from typing import List, Optional, Set

DEFAULT_SETTINGS = "/etc/qmx/settings.toml"
_MAX_SETTINGS_BYTES = 1 << 20

# Discovered devices: the prefix in /dev, the driver entry's stem, the COM number of device 0.
_KINDS = [("ttyS", "\\Device\\Serial", 1), ("ttyUSB", "\\Device\\VCP", 33), ("ttyACM", "\\Device\\RORADU", 65)]


@dataclasses.dataclass(frozen=True)
class PortInfo:
    """One port: its COM name ("COM7"), device path and driver entry
    ("\\Device\\RORADU6": the imager's USB driver); from_settings tells an
    entry of the settings store from a discovered device."""

    name: str
    device: str
    driver: str
    from_settings: bool = False

    @property
    def imager_usb(self) -> bool:
        """True when the driver entry names the imager's USB driver."""
        return self.driver.lower().startswith("\\device\\roradu")

    def __str__(self) -> str:
        return "%s\t%s\t%s" % (self.name, self.device, self.driver)


class SettingsError(ValueError):
    """The settings store cannot be read (the message says where and why)."""


def settings_path() -> str:
    """The settings store that the SDK reads: $QMX_SETTINGS, else the default."""
    return os.environ.get("QMX_SETTINGS") or DEFAULT_SETTINGS


def _com_number(name: str) -> int:
    match = re.fullmatch(r"(?:\\\\\.\\)?com(\d{1,8}):?", name, re.IGNORECASE)
    return int(match.group(1)) if match else 0


def _stored_ports(path: str) -> List[PortInfo]:
    try:
        with open(path, "rb") as f:
            data = f.read(_MAX_SETTINGS_BYTES + 1)
    except FileNotFoundError:
        return []
    except OSError as e:
        raise SettingsError("%s: %s" % (path, e.strerror)) from None
    if len(data) > _MAX_SETTINGS_BYTES:
        raise SettingsError("%s: larger than %d bytes" % (path, _MAX_SETTINGS_BYTES))
    try:
        import tomllib
    except ImportError:  # Python before 3.11: the store's ports are left out
        return []
    try:
        root = tomllib.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as e:
        raise SettingsError("%s: %s" % (path, e)) from None
    ports = root.get("ports")
    out = []
    for entry in ports if isinstance(ports, list) else []:
        if isinstance(entry, dict):
            text = {k: entry.get(k) if isinstance(entry.get(k), str) else "" for k in ("driver", "name", "path")}
            out.append(PortInfo(text["name"], text["path"], text["driver"], True))
    return out


def _discovered_ports() -> List[PortInfo]:
    found = []
    try:
        names = os.listdir("/dev")
    except OSError:
        names = []
    for name in names:
        for k, (prefix, _, _) in enumerate(_KINDS):
            match = re.fullmatch(re.escape(prefix) + r"(\d{1,6})", name)
            if match and int(match.group(1)) <= 100000:
                found.append((k, int(match.group(1)), name))
    out = []
    for k, n, name in sorted(found):
        if k == 0:
            # Every ttyS slot has a node; the UART type in sysfs tells which have hardware (0: none).
            try:
                with open("/sys/class/tty/%s/type" % name) as f:
                    if int(f.read().strip() or 0) == 0:
                        continue
            except (OSError, ValueError):
                continue
        prefix, driver, base = _KINDS[k]
        out.append(PortInfo("COM%d" % (base + n), "/dev/" + name, "%s%d" % (driver, n)))
    return out


def list_ports(discover: bool = True, settings: Optional[str] = None) -> List[PortInfo]:
    """The port list: the settings store's entries, then (with discover) the
    serial devices in /dev that no entry names, a COM number already taken
    moving up to the next free one. Raises SettingsError when the store
    cannot be read."""
    ports = _stored_ports(settings or settings_path())
    if not discover:
        return ports
    taken: Set[int] = {_com_number(p.name) for p in ports} - {0}
    paths = {p.device for p in ports}
    for p in _discovered_ports():
        if p.device in paths:
            continue
        n = _com_number(p.name)
        while n in taken:
            n += 1
        taken.add(n)
        ports.append(dataclasses.replace(p, name="COM%d" % n))
    return ports
