"""Loads libqmxImgrSdk.so and declares the prototypes of its flat functions.

The library is, in this order: the file named by $QMX_SDK_LIBRARY; the one
installed beside this package (lib/ of the prefix, for lib/python3/dist-packages
/qmx); libqmxImgrSdk.so.1 by the loader's search.
"""
import ctypes
import os
import threading

SONAME = "libqmxImgrSdk.so.1"

_lock = threading.Lock()
_lib = None


def _candidates():
    explicit = os.environ.get("QMX_SDK_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "..", SONAME))
    return [beside, SONAME] if os.path.exists(beside) else [SONAME]


def library():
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


def function(name, restype, *argtypes):
    """The flat function `name` with its prototype, or None when the loaded
    library does not have it (an older SDK)."""
    try:
        fn = getattr(library(), name)
    except AttributeError:
        return None
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


def require(name, restype, *argtypes):
    fn = function(name, restype, *argtypes)
    if fn is None:
        raise NotImplementedError("qmx: the imager SDK at hand has no %s" % name)
    return fn
