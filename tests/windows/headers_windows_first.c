/* The SDK's public headers after <windows.h>, in C. */
#include <windows.h>

#include "TruelineBitmapDll.h"
#include "qmxImgrSdk.h"

_Static_assert(sizeof(QmxWindowHandle) == sizeof(HWND), "an HWND");
_Static_assert(sizeof(QmxEventHandle) == sizeof(HANDLE), "a HANDLE");

int qmx_headers_windows_first(HWND window, HANDLE event) {
  return qmxSetAsyncMethods(event, window, NULL) == RESULT_SUCCESS;
}
