/* The flat interface from C: only the public header, only the shared library. */
#include <stdio.h>
#include <string.h>

#include "qmxImgrSdk.h"

/* Calls the SDK's flat interface from plain C without ever opening a connection, so it needs no
   imager. It covers the message texts, the record sizes and the result of each call when nothing
   is connected. A failed check is printed and counted here, the run goes on, and the count decides
   the exit code. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement, so it stays correct under an if without
   braces. */
#define CHECK(cond)                                           \
  do {                                                        \
    if (!(cond)) {                                            \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                             \
    }                                                         \
  } while (0)

int main(void) {
  char text[64];
  uint32_t length = 0;
  char reply[16];

  CHECK(sizeof(Result_t) == 4);
  CHECK(qmxGetErrorMessage(RESULT_SUCCESS, text, sizeof text) == RESULT_SUCCESS);
  CHECK(strcmp(text, "Success") == 0);
  CHECK(qmxGetErrorMessage(RESULT_FILE_ERROR, text, sizeof text) == RESULT_SUCCESS);
  CHECK(strcmp(text, "Error Cccurred During A File Operation.") == 0);
  /* An unknown code is not an error for the caller: the call succeeds and delivers a fallback
     text. */
  CHECK(qmxGetErrorMessage((Result_t)5, text, sizeof text) == RESULT_SUCCESS);
  CHECK(strcmp(text, "Undefined Error") == 0);
  /* "Success" has 7 characters and needs 8 bytes with its terminator, so 7 is the largest size
     that must be refused. */
  CHECK(qmxGetErrorMessage(RESULT_SUCCESS, text, 7) == RESULT_BUFFER_TOO_SMALL);
  CHECK(qmxGetErrorMessage(RESULT_SUCCESS, NULL, 7) == RESULT_INVALID_PARAMETER);
  CHECK(DotNetCharSize() == 1);

  /* Not connected: every command says so before looking at its arguments. */
  CHECK(qmxSendMessage("BEPEXE1", 7, 0, reply, (int32_t)sizeof reply, &length) == RESULT_NOT_CONNECTED);
  /* Null pointers and zero lengths still give the connection error, which shows the order of the
     checks. */
  CHECK(qmxSendMessage(NULL, 0, 0, NULL, 0, NULL) == RESULT_NOT_CONNECTED);
  CHECK(qmxSendActionCommand(2, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxSendPlugAndPlayCommand(0) == RESULT_NOT_CONNECTED);

  /* Connection and capture from C. */
  {
    BarcodeData_t code;
    int32_t type = -1;
    memset(&code, 0, sizeof code);
    code.dwSize = sizeof code;
    /* C callers compile these layouts into their own code, so a changed size would break programs
       already built. */
    CHECK(sizeof(BarcodeData_t) == 4108 && sizeof(RawData_t) == 8200 && sizeof(QmxWindowMessage) == 24);
    CHECK(qmxCaptureBarcode(&code, 1000, 1) == RESULT_NOT_CONNECTED);
    CHECK(qmxCaptureRawBarcode(NULL, 1000, 0) == RESULT_NOT_CONNECTED);
    CHECK(qmxGetAsyncResult(&type, &code) == RESULT_NOT_CONNECTED);
    CHECK(qmxCancelIo() == RESULT_NOT_CONNECTED);
    /* Notification can be set up or cleared before a connection exists. */
    CHECK(qmxSetAsyncMethods(0, 0, NULL) == RESULT_SUCCESS);
    /* The port number is rejected as an argument, so no connection results and the next check
       still sees none. */
    CHECK(qmxConnect(255, NULL) == RESULT_INVALID_PARAMETER);
    CHECK(qmxEngineConnected() == 0);
    /* Disconnecting with nothing connected counts as success, so cleanup code may call it
       unconditionally. */
    CHECK(qmxDisconnect() == RESULT_SUCCESS);
  }

  if (failures == 0) printf("c_api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
