/* Compiles the configuration header as C and reports its layout, so that the
 * C++ test can compare what both languages see. */
#include <stddef.h>

#include "qmxImgrSdkConfig.h"

size_t qmx_c_config_layout(int which) {
  switch (which) {
    case 0: return sizeof(BeeperConfig_t);
    case 1: return sizeof(TriggerConfig_t);
    case 2: return sizeof(DecoderConfig_t);
    case 3: return sizeof(PowerConfig_t);
    case 4: return sizeof(VersionInfo_t);
    case 5: return sizeof(AllSymbologyConfig_t);
    case 6: return sizeof(ConnectConfig_t);
    case 7: return sizeof(ImageAcquisitionConfig_t);
    case 8: return sizeof(ImageTransferConfig_t);
    case 9: return sizeof(SequenceConfig_t);
    case 10: return sizeof(AllConfig_t);
    case 11: return sizeof(ImagerCapabilities_t);
    case 12: return sizeof(EngineInfo_t);
    case 13: return sizeof(Symbology_t);
    case 14: return offsetof(AllSymbologyConfig_t, upcE);
    case 15: return offsetof(AllConfig_t, imageTransfer);
    case 16: return offsetof(SequenceConfig_t, entries);
    case 17: return offsetof(EngineInfo_t, firmwareRevision);
    default: return 0;
  }
}
