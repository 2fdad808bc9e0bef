// The few process-wide names of the SDK frame that the configuration readers
// use, defined here so that the fuzz target carries the readers alone and not
// the connection code around them. Load-time values as in the SDK.
#include "frame/sdk_state.h"

char g_szEngineId[16] = "70x0";
char g_szDeviceToken[16] = {};
bool g_bSerialImager = true;
