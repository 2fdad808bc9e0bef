/* A C program on the installed flat interfaces: result texts, a call that needs
 * a connection, and an alignment page made and saved by the composer.
 * Usage: consumer_c PAGE.bmp */
#include <stdio.h>
#include <string.h>

#include <TruelineBitmapDll.h>
#include <qmxImgrSdk.h>

static int failures;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer_c: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  char text[64];
  char reply[16];
  uint32_t replyLength = 0;
  char version[64];
  TruelinePoint aimer = {640, 480};

  if (argc != 2) {
    fprintf(stderr, "usage: consumer_c PAGE.bmp\n");
    return 1;
  }
  check(qmxGetErrorMessage(RESULT_TRIGGER_RELEASED, text, sizeof text) == RESULT_SUCCESS &&
            strcmp(text, "Trigger Released.") == 0,
        "qmxGetErrorMessage");
  check(DotNetCharSize() == 1, "DotNetCharSize");
  check(qmxSendMessage("REVINF", 6, 0, reply, sizeof reply, &replyLength) == RESULT_NOT_CONNECTED,
        "qmxSendMessage without a connection");

  check(GetDllVersion(version, sizeof version) > 0, "GetDllVersion");
  check(SetBaseFormID(1, 0) == 1 && LoadBaseForm() == 1, "base form");
  check(AddBarcodeAndCrossHairsToBitmap("21098765AB E1234567AB", "21098765AB E1234567AB", &aimer) == 1,
        "symbol and cross-hairs");
  check(SaveBitmap(argv[1]) == 1, "SaveBitmap");
  if (failures == 0) printf("consumer_c: ok\n");
  return failures == 0 ? 0 : 2;
}
