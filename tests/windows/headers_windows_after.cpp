// The SDK's public headers, the C++ classes included, before <windows.h>.
#include "TruelineBitmapDll.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"

#include <windows.h>

HWND qmx_headers_windows_after_cpp(CComImager& imager) { return imager.GetPowerHwnd(); }
