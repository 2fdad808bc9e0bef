"""The package's build backend: setuptools' own, and, where the `wheel`
package that setuptools needs to write a wheel is missing (a venv's bundled
setuptools on a machine without a package index), a wheel written here from
the same metadata: the package is pure Python, so the wheel is the package's
files, METADATA, WHEEL and RECORD."""
import base64
import hashlib
import importlib.util
import os
import re
import zipfile

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403  (every hook setuptools has)

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_TAG = "py3-none-any"


def _has_wheel():
    return importlib.util.find_spec("wheel") is not None


def _project():
    with open(os.path.join(_HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()

    def value(key):
        match = re.search(r'^%s\s*=\s*"([^"]*)"' % key, text, re.MULTILINE)
        return match.group(1) if match else ""
    with open(os.path.join(_HERE, "qmx", "_version.py"), encoding="utf-8") as f:
        version = re.search(r'^VERSION\s*=\s*"([^"]+)"', f.read(), re.MULTILINE).group(1)
    return value("name"), version, value("description"), value("requires-python")


def _metadata():
    name, version, summary, python = _project()
    with open(os.path.join(_HERE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return name, version, ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nLicense: MIT\n"
                           "Requires-Python: %s\nDescription-Content-Type: text/markdown\n\n%s"
                           % (name, version, summary, python, readme))


def _dist_info(name, version):
    return "%s-%s.dist-info" % (name, version)


def _write_dist_info(folder, name, version, metadata):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as f:
        f.write(metadata)
    with open(os.path.join(folder, "WHEEL"), "w", encoding="utf-8") as f:
        f.write("Wheel-Version: 1.0\nGenerator: qmx_build_backend\nRoot-Is-Purelib: true\nTag: %s\n" % _TAG)
    with open(os.path.join(folder, "top_level.txt"), "w", encoding="utf-8") as f:
        f.write("qmx\n")


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    if _has_wheel():
        return _setuptools.prepare_metadata_for_build_wheel(metadata_directory, config_settings)
    name, version, metadata = _metadata()
    _write_dist_info(os.path.join(metadata_directory, _dist_info(name, version)), name, version, metadata)
    return _dist_info(name, version)


def get_requires_for_build_wheel(config_settings=None):
    if _has_wheel():
        return _setuptools.get_requires_for_build_wheel(config_settings)
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    if _has_wheel():
        return _setuptools.build_wheel(wheel_directory, config_settings, metadata_directory)
    name, version, metadata = _metadata()
    wheel_name = "%s-%s-%s.whl" % (name, version, _TAG)
    dist_info = _dist_info(name, version)
    entries = []
    package = os.path.join(_HERE, "qmx")
    for file_name in sorted(os.listdir(package)):
        if file_name.endswith(".py") or file_name == "py.typed":
            with open(os.path.join(package, file_name), "rb") as f:
                entries.append(("qmx/" + file_name, f.read()))
    entries += [(dist_info + "/METADATA", metadata.encode("utf-8")),
                (dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: qmx_build_backend\nRoot-Is-Purelib: true\n"
                                        "Tag: %s\n" % _TAG).encode()),
                (dist_info + "/top_level.txt", b"qmx\n")]
    record = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            wheel.writestr(path, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append("%s,sha256=%s,%d" % (path, digest, len(data)))
        record.append(dist_info + "/RECORD,,")
        wheel.writestr(dist_info + "/RECORD", "\n".join(record) + "\n")
    return wheel_name
