// The SDK's public headers, the C++ classes included, after <windows.h>.
#include <windows.h>

#include "TruelineBitmapDll.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"

static_assert(sizeof(_COMMTIMEOUTS) == sizeof(COMMTIMEOUTS));
static_assert(sizeof(QmxWindowHandle) == 8 && sizeof(QmxEventHandle) == 8);

int qmx_headers_windows_first_cpp(CComImager& imager, HWND window) {
  imager.SetMessageHwnd(window);
  COMMTIMEOUTS t{};
  return imager.SetCommPortTimeouts(&t);
}
