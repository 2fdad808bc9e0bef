"""Loads libqmxImgrSdk.so and declares the prototypes of its flat functions.

The library is, in this order: the file named by $QMX_SDK_LIBRARY; the one
installed in the prefix this package is installed in (its lib/ or
lib/<multiarch>/, for <prefix>/lib/python3/dist-packages/qmx or
<prefix>/lib/python3.X/{dist,site}-packages/qmx); libqmxImgrSdk.so.1 by the
loader's search (an SDK installed system-wide).
"""
from __future__ import annotations

import ctypes
import os
import sysconfig
import threading
from typing import Any, List, Optional

SONAME = "libqmxImgrSdk.so.1"

_lock = threading.Lock()
_lib = None


def _candidates() -> List[str]:
    explicit = os.environ.get("QMX_SDK_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    lib = os.path.normpath(os.path.join(here, "..", "..", ".."))
    folders = [lib]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        folders.append(os.path.join(lib, multiarch))
    beside = [os.path.join(f, SONAME) for f in folders if os.path.exists(os.path.join(f, SONAME))]
    return beside + [SONAME]


def library() -> Any:
    """The loaded SDK (loaded on first use)."""
    global _lib
    with _lock:
        if _lib is None:
            errors = []
            for name in _candidates():
                try:
                    _lib = ctypes.CDLL(name)
                    break
                except OSError as e:
                    errors.append(str(e))
            else:
                raise OSError("qmx: cannot load the imager SDK: " + "; ".join(errors))
        return _lib


def function(name: str, restype: Any, *argtypes: Any) -> Optional[Any]:
    """The flat function `name` with its prototype, or None when the loaded
    library does not have it (an older SDK)."""
    try:
        fn = getattr(library(), name)
    except AttributeError:
        return None
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


def require(name: str, restype: Any, *argtypes: Any) -> Any:
    """As function(), but NotImplementedError when the SDK lacks it."""
    fn = function(name, restype, *argtypes)
    if fn is None:
        raise NotImplementedError("qmx: the imager SDK at hand has no %s" % name)
    return fn
