/* capture: prints every bar code the imager reads, as it arrives.
 *
 *   capture [-t] PORT [COUNT]
 *
 * Connects to the imager on PORT (COM7, \\.\COM12 or a device path such as
 * /dev/ttyACM0) and prints one line per bar code that the operator scans: the
 * three identifier bytes and the data. With -t the program pulls the trigger
 * itself, one read after the other (for an imager on a stand, or imager-sim
 * with codes queued by --barcode). Ends after COUNT bar codes, or with Ctrl-C
 * when COUNT is 0 or left out. Exit codes: 0 done, 1 usage, 2 the connection
 * failed.
 *
 * It uses nothing but the SDK's public header. The library's reader thread
 * calls on_result for every result; the callback takes the result from the
 * library with qmxGetAsyncResult, which is safe there. */
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qmxImgrSdk.h"

static atomic_int codes_printed;
static atomic_int results_seen; /* bar codes and no-reads: a read has ended */
static volatile sig_atomic_t interrupted;

static void on_signal(int sig) {
  (void)sig;
  interrupted = 1;
}

/* Runs on the library's reader thread, once per result, oldest first. */
static void on_result(int32_t type, int32_t value) {
  int32_t taken = -1;
  (void)value;
  if (type == QMX_RESULT_BARCODE) {
    static BarcodeData_t code; /* only the reader thread calls back */
    memset(&code, 0, sizeof code);
    code.dwSize = sizeof code;
    Result_t r = qmxGetAsyncResult(&taken, &code);
    if (r == RESULT_SUCCESS) {
      printf("%c%c%c %.*s\n", code.chId0 ? code.chId0 : '-', code.chId1 ? code.chId1 : '-',
             code.chId2 ? code.chId2 : '-', (int)code.dwLength, code.szData);
      fflush(stdout);
      atomic_fetch_add(&codes_printed, 1);
    } else if (r == RESULT_NO_BAR_CODE) {
      printf("(no read)\n");
      fflush(stdout);
    }
    atomic_fetch_add(&results_seen, 1);
  } else if (type == QMX_RESULT_RAW_DATA) {
    static RawData_t raw;
    memset(&raw, 0, sizeof raw);
    raw.dwSize = sizeof raw;
    qmxGetAsyncResult(&taken, &raw);
  } else if (type == QMX_RESULT_TRIGGER) {
    int32_t pressed = 0;
    qmxGetAsyncResult(&taken, &pressed);
  }
}

int main(int argc, char** argv) {
  int trigger = 0;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "-t") == 0) {
    trigger = 1;
    first = 2;
  }
  if (argc - first < 1 || argc - first > 2) {
    fprintf(stderr, "usage: %s [-t] PORT [COUNT]\n", argv[0]);
    return 1;
  }
  const char* port = argv[first];
  const int count = argc - first == 2 ? atoi(argv[first + 1]) : 0;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  qmxSetAsyncMethods(0, 0, on_result);
  Result_t r = qmxNamedConnect(port, NULL);
  if (r != RESULT_SUCCESS) {
    char text[128];
    if (qmxGetErrorMessage(r, text, sizeof text) != RESULT_SUCCESS) strcpy(text, "?");
    fprintf(stderr, "%s: %s (%d)\n", port, text, (int)r);
    return 2;
  }
  printf("connected to %s\n", port);
  fflush(stdout);

  const struct timespec tick = {0, 10 * 1000 * 1000};
  int reads = 0;
  while (!interrupted && (count <= 0 || atomic_load(&codes_printed) < count)) {
    /* With -t: the next read once the last one has ended (a code or a no-read,
     * or its 3.5 s are over). The result comes through on_result. */
    if (trigger && atomic_load(&results_seen) >= reads) {
      if (qmxCaptureBarcode(NULL, 3000, 0) != RESULT_SUCCESS) break;
      ++reads;
      for (int waited = 0; waited < 350 && atomic_load(&results_seen) < reads && !interrupted; ++waited)
        nanosleep(&tick, NULL);
      if (atomic_load(&results_seen) < reads) atomic_store(&results_seen, reads);
    }
    nanosleep(&tick, NULL);
  }

  qmxSetAsyncMethods(0, 0, NULL);
  qmxDisconnect();
  return 0;
}
