/* The configuration interface from C: only the public header, only the shared
 * library. configure() is the example of README.md, kept the same. */
#include <stdio.h>
#include <string.h>
#include "qmxImgrSdk.h"

/* With a connection standing: */
static int configure(void) {
  char text[128];
  /* The mask limits both the read and the write to the volume; the other beeper settings stay as
     the imager has them. */
  BeeperConfig_t beeper = {sizeof beeper, 0x08, 0, 0, 0, 0, 0, 0, 0};  /* mask: beeperVolume */
  /* The first argument 1 asks for the current values; 0 would ask for the defaults. */
  Result_t r = qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &beeper);
  if (r == RESULT_SUCCESS) {
    beeper.beeperVolume = 1;
    r = qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &beeper, 0);  /* kept over a power cycle */
  }
  SymbologyRangeConfig_t code128 = {sizeof code128, 0x1, 0, 0, 0};  /* mask: flags */
  if (r == RESULT_SUCCESS) r = qmxReadSymbologyConfig(1, SYM_CODE128, &code128);
  if (r == RESULT_SUCCESS) {
    /* Clears one bit in the flags just read, so the symbology's other options are written back
       unchanged. The lengths are outside the mask and are not sent. */
    code128.flags &= ~SYMBOLOGY_ENABLE;
    r = qmxWriteSymbologyConfig(SYM_CODE128, &code128, 0);
  }
  static char saved[16384];
  int32_t length = 0;
  if (r == RESULT_SUCCESS) r = qmxReadConfigStream(saved, sizeof saved, &length);
  /* The length comes from the read, so exactly the text received goes back. */
  if (r == RESULT_SUCCESS) r = qmxWriteConfigStream(saved, length, 0);  /* restores it */
  if (r == RESULT_SUCCESS) return 0;
  /* A step runs only while r is still a success, so r holds the first failure here. */
  qmxGetErrorMessage(r, text, sizeof text);
  fprintf(stderr, "configuration: %s\n", text);
  return 1;
}

static int failures = 0;

/* Reports and carries on, so one run shows all failed checks. The do-while makes the macro a
   single statement, usable in an if without braces. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  BeeperConfig_t beeper = {sizeof beeper, 0x7F, 0, 0, 0, 0, 0, 0, 0};
  ImagerCapabilities_t caps = {sizeof caps, 0, 0, 0, 0, 0};
  EngineInfo_t info;
  int32_t lowest[SYMBOLOGY_COUNT], highest[SYMBOLOGY_COUNT];
  char stream[64];
  int32_t length = 0;
  memset(&info, 0, sizeof info);
  info.dwStructSize = sizeof info;

  /* Without a connection every function says so before it looks at anything else. */
  CHECK(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &beeper) == RESULT_NOT_CONNECTED);
  /* Item 11 and the null record would both be refused on a standing connection, so this result
     shows that the connection is checked first. */
  CHECK(qmxReadConfigItem(1, (ConfigItem_t)11, NULL) == RESULT_NOT_CONNECTED);
  CHECK(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &beeper, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxReadSymbologyConfig(1, SYM_ALL, NULL) == RESULT_NOT_CONNECTED);
  CHECK(qmxWriteSymbologyConfig(SYM_CODE39, NULL, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxSetSymbologyDefaults(SYM_ALL, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxEnableDisableSymbology(SYM_ALL, 1, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxReadSymbologyRangeMaxMin(SYM_ALL, lowest, highest) == RESULT_NOT_CONNECTED);
  CHECK(qmxReadConfigStream(stream, sizeof stream, &length) == RESULT_NOT_CONNECTED);
  CHECK(qmxWriteConfigStream("BEPLVL1", 7, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxSetConfigItemToDefaults(CONFIG_ITEM_ALL, 0) == RESULT_NOT_CONNECTED);
  CHECK(qmxReadImagerCapabilities(&caps) == RESULT_NOT_CONNECTED);
  CHECK(qmxReadEngineInfo(&info) == RESULT_NOT_CONNECTED);
  /* Fails at its first read and prints its message to stderr, which is expected here. */
  CHECK(configure() == 1);

  if (failures == 0) printf("config_c_api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
