"""The binding as a package: one version with the project, `pip install
--no-build-isolation` into a fresh venv without a package index, and
`cmake --install` into a prefix, used the way the README says."""
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import qmx

from conftest import needs

BINDING = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=180, **kwargs)
    assert done.returncode == 0, (command, done.stdout, done.stderr)
    return done.stdout


def test_the_package_carries_the_projects_version():
    project = os.environ.get("QMX_PROJECT_VERSION")
    if not project:
        pytest.skip("QMX_PROJECT_VERSION names no project version")
    sys.path.insert(0, os.path.join(BINDING, "build_backend"))
    try:
        import qmx_build_backend
    finally:
        sys.path.pop(0)
    assert qmx.__version__ == project
    assert qmx_build_backend._project()[:2] == ("qmx", project)


def _without_sdk_variables():
    return {k: v for k, v in os.environ.items() if k not in ("QMX_SDK_LIBRARY", "PYTHONPATH", "PIP_INDEX_URL",
                                                             "PIP_FIND_LINKS", "PIP_CONFIG_FILE")}


@needs("qmxNamedConnect")
def test_pip_installs_into_a_fresh_venv_without_an_index(simulator, tmp_path):
    probe = subprocess.run([sys.executable, "-m", "venv", "--help"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("%s has no venv module" % sys.executable)
    source = tmp_path / "source"
    shutil.copytree(BINDING, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info", "build"))
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", str(venv)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("no venv with pip here: %s" % made.stderr.strip())
    python = str(venv / "bin" / "python")
    env = dict(_without_sdk_variables(), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_CONFIG_FILE=os.devnull)
    run([python, "-m", "pip", "install", "--no-build-isolation", str(source)], env=env, cwd=str(tmp_path))
    sim = simulator("--device-serial", "VENV0001", com=8)
    env = dict(env, QMX_SDK_LIBRARY=os.environ["QMX_SDK_LIBRARY"], QMX_SETTINGS=os.environ["QMX_SETTINGS"])
    script = ("import importlib.metadata as m, os, qmx; print(m.version('qmx'), qmx.__version__, "
              "os.path.dirname(qmx.__file__), os.path.exists(os.path.join(os.path.dirname(qmx.__file__), 'py.typed')))")
    version, reported, where, typed = run([python, "-c", script], env=env, cwd=str(tmp_path)).split()
    assert version == reported == qmx.__version__ and typed == "True"
    assert where.startswith(str(venv))
    out = run([python, "-m", "qmx", sim.port], env=env, cwd=str(tmp_path)).splitlines()
    assert out[0].split()[:2] == ["COM8", sim.slave] and "device serial VENV0001" in out[1]
    # Nothing was written into the source folder.
    assert sorted(os.listdir(source)) == sorted(n for n in os.listdir(BINDING) if n not in ("tests", "__pycache__"))


def _install(prefix, component, destdir=None):
    cmake, build = os.environ.get("QMX_CMAKE"), os.environ.get("QMX_BUILD_DIR")
    if not cmake or not build:
        pytest.skip("QMX_CMAKE and QMX_BUILD_DIR name no build to install")
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    return run([cmake, "--install", build, "--prefix", str(prefix), "--component", component], env=env)


def test_cmake_install_into_a_prefix_is_used_through_the_documented_pythonpath(tmp_path):
    prefix = tmp_path / "opt"
    _install(prefix, "sdk")
    out = _install(prefix, "python")
    site = prefix / "lib" / "python3" / "dist-packages"
    assert "put that folder on PYTHONPATH" in out
    env = dict(_without_sdk_variables(), PYTHONPATH=str(site))
    script = "import qmx; print(qmx.__file__); print(qmx._library.library()._name); print(qmx.__version__)"
    where, library, version = run([sys.executable, "-c", script], env=env, cwd=str(tmp_path)).split()
    assert where == str(site / "qmx" / "__init__.py")
    # The prefix's SDK, not the build's, in the prefix's library folder.
    assert library in (str(prefix / "lib" / "libqmxImgrSdk.so.1"),
                       str(prefix / "lib" / sysconfig.get_config_var("MULTIARCH") / "libqmxImgrSdk.so.1"))
    assert version == qmx.__version__


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_cmake_install_puts_the_package_where_that_prefixs_python_looks(tmp_path, prefix):
    # The interpreter the install asks (QMX_INSTALL_PYTHON's default).
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    root = tmp_path / "root"
    _install(prefix, "python", destdir=root)
    found = [os.path.relpath(str(p.parent.parent), str(root)) for p in root.rglob("qmx/__init__.py")]
    assert len(found) == 1
    installed = "/" + found[0]
    search = run([python, "-I", "-c", "import sys; print('\\n'.join(sys.path))"]).splitlines()
    assert installed in search, (installed, search)
    assert installed.startswith(prefix + "/lib/")
    assert (root / installed.lstrip("/") / ("qmx-%s.dist-info" % qmx.__version__) / "METADATA").exists()
