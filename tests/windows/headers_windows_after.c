/* The SDK's public headers before <windows.h>, in C. */
#include "TruelineBitmapDll.h"
#include "qmxImgrSdk.h"

#include <windows.h>

int qmx_headers_windows_after(HWND window, HANDLE event) {
  return qmxSetAsyncMethods(event, window, NULL) == RESULT_SUCCESS;
}
