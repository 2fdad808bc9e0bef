// Configuration streams, defaults, capabilities and engine information.
#include <algorithm>
#include <cstring>

#include "config/config_exchange.h"
#include "config/config_model.h"
#include "config/config_ops.h"
#include "config/reply_parser.h"
#include "config/reply_walk.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"
#include "transport/menu_command.h"

namespace qmx {
namespace {

// Sends "SEQDFT" or "DEFALT".
Result_t SendDefaultsTag(const char* tag, int32_t writeOption) {
  // Both tags are six characters long, which is the length passed here. The caller holds the line
  // lock and has already checked the connection.
  const Exchanged e = Exchange(tag, 6, writeOption, 32);
  if (e.ok) return RESULT_SUCCESS;
  // A failure that was not a refusal first passes through CompleteReply with the length received
  // so far. Both kinds then flush the read buffer, so that leftover bytes are not taken for the
  // next reply.
  if (!e.refused) CompleteReply(e.length);
  g_pImager->FlushReadBuffer();
  return FailureFromError(e.error);
}

// bAutoBaud is left out: a difference in that flag alone does not count as another line setting
// and causes no write. Callers carry the current flag over themselves.
bool SameLine(const ConnectConfig_t& a, const ConnectConfig_t& b) {
  return a.dwBaudRate == b.dwBaudRate && a.dwDataBits == b.dwDataBits && a.dwParity == b.dwParity &&
         a.dwStopBits == b.dwStopBits;
}

// current selects the source: 0 reads the default settings, 1 those in use. The record is cleared
// and given its size first, so no uninitialised member reaches the read.
Result_t ReadLine(int32_t current, ConnectConfig_t& line) {
  line = ConnectConfig_t{};
  line.dwSize = sizeof line;
  return qmxReadConfigItem(current, CONFIG_ITEM_SERIAL_PORT, &line);
}

// Items 0, 1, 2, 3, 7 and 8: read the defaults, write them.
Result_t ItemToDefaults(ConfigItem_t item, int32_t writeOption) {
  // The item must be one that ConfigItemInfoFor knows, because the row is used without a null
  // check. The switch in qmxSetConfigItemToDefaults passes only such items.
  const ConfigItemInfo* info = ConfigItemInfoFor(item);
  alignas(8) unsigned char record[sizeof(DecoderConfig_t) + sizeof(ImageTransferConfig_t)] = {};
  // One byte buffer serves six record types, so the header is written by offset: the size in the
  // first four bytes, the mask in the next four. The full mask makes both the read and the write
  // cover every field.
  std::memcpy(record, &info->size, sizeof info->size);
  std::memcpy(record + sizeof(uint32_t), &info->fullMask, sizeof info->fullMask);
  const Result_t read = qmxReadConfigItem(0, item, record);
  if (read != RESULT_SUCCESS) return read;
  return qmxWriteConfigItem(item, record, writeOption);
}

// Engine code for an engine that gave no engine information. Apart from the legacy value 50 it
// follows the image width, plus 1 when the imager is not serial: 752 columns on a serial imager
// give 110, 1280 columns on another one give 261.
int32_t EngineCodeWithoutInfo() {
  if (g_bLegacyEngine) return 50;
  const int32_t columns = g_capabilities.imageColumns;
  const int32_t code = columns <= 752 ? 110 : columns == 1280 ? 260 : 130;
  return code + (g_bSerialImager ? 0 : 1);
}

}  // namespace
}  // namespace qmx

using namespace qmx;

QMX_EXTERN_C QMX_API Result_t qmxReadConfigStream(char* buffer, uint32_t size, int32_t* length) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(buffer) || !IsReadable(length)) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const Exchanged e = Exchange("$", 1, 0);
  if (!ReadOk(e)) return RESULT_COMMUNICATION_FAILED;
  // A stream ends with its terminator; without it, it is cut.
  if (e.length == 0 || g_pReplyBuffer[e.length - 1] != '.') return RESULT_COMMUNICATION_FAILED;
  // The terminator is dropped from the count. The length is reported before the size check, so a
  // caller that gets RESULT_BUFFER_TOO_SMALL knows what to allocate: for 100 characters, size must
  // be at least 101. The check uses the unfiltered length; on success the filtered length replaces
  // it.
  const uint32_t total = e.length - 1;
  g_pReplyBuffer[total] = '\0';
  *length = static_cast<int32_t>(total);
  if (total >= size) return RESULT_BUFFER_TOO_SMALL;
  const size_t n = FilterStream(g_pReplyBuffer, total, buffer, size);
  buffer[n] = '\0';
  *length = static_cast<int32_t>(n);
  return RESULT_SUCCESS;
}

QMX_EXTERN_C QMX_API Result_t qmxWriteConfigStream(const char* text, int32_t length, int32_t writeOption) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(text)) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  if (length <= 0 || static_cast<uint32_t>(length) > kReplyBufferSize) return RESULT_INVALID_PARAMETER;
  // Only printable text: a control byte would end this frame or start another.
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) return RESULT_INVALID_PARAMETER;
  }
  // From here to the matching set() there is no return. One added in between would leave the event
  // reset after the call.
  if (g_hPollTriggerData) g_hPollTriggerData->reset();
  g_pImager->FlushReadBuffer();
  g_pImager->FlushWriteBuffer();
  const Exchanged e = Exchange(text, static_cast<uint32_t>(length), writeOption);
  Result_t result = RESULT_COMMUNICATION_FAILED;
  if (e.ok) {
    g_pImager->FlushReadBuffer();
    g_nDataMode = 1;
    SetDataMode(0, false);
    result = RESULT_SUCCESS;
  }
  g_pImager->FlushReadBuffer();
  if (g_hPollTriggerData) g_hPollTriggerData->set();
  return result;
}

QMX_EXTERN_C QMX_API Result_t qmxSetConfigItemToDefaults(ConfigItem_t item, int32_t writeOption) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  Result_t result = RESULT_INVALID_PARAMETER;
  bool writeBack = false;
  ConnectConfig_t back{};
  switch (item) {
    case CONFIG_ITEM_BEEPER:
    case CONFIG_ITEM_TRIGGER:
    case CONFIG_ITEM_DECODER:
    case CONFIG_ITEM_POWER:
    case CONFIG_ITEM_IMAGE_ACQUISITION:
    case CONFIG_ITEM_IMAGE_TRANSFER:
      result = ItemToDefaults(item, writeOption);
      break;
    case CONFIG_ITEM_VERSION:
      result = RESULT_UNSUPPORTED_FUNCTION;
      break;
    case CONFIG_ITEM_SYMBOLOGY:
      result = qmxSetSymbologyDefaults(SYM_ALL, writeOption);
      break;
    case CONFIG_ITEM_SERIAL_PORT: {
      ConnectConfig_t d, c;
      result = ReadLine(0, d);
      if (result != RESULT_SUCCESS) break;
      result = ReadLine(1, c);
      if (result != RESULT_SUCCESS) break;
      // Nothing is written when the line already has its defaults. Otherwise the defaults go into
      // back, and the shared write after the switch installs them, keeping the current bAutoBaud.
      if (!SameLine(c, d)) {
        d.bAutoBaud = c.bAutoBaud;
        back = d;
        writeBack = true;
      }
      break;
    }
    case CONFIG_ITEM_SEQUENCE:
      result = SendDefaultsTag("SEQDFT", writeOption);
      break;
    case CONFIG_ITEM_ALL: {
      // The reset restores the default line settings too: move both ends
      // there first, and come back afterwards, so that the link survives.
      // Whenever that cannot be arranged the imager is not reset.
      ConnectConfig_t c, d;
      result = ReadLine(1, c);
      if (result == RESULT_SUCCESS) {
        result = ReadLine(0, d);
        if (result != RESULT_SUCCESS) break;
        // If the line runs at 115200 and the default is 9600, both ends go to 9600 here, DEFALT is
        // sent at that rate, and the write after the switch restores 115200 from back. With equal
        // settings neither write is needed.
        if (!SameLine(c, d)) {
          d.bAutoBaud = c.bAutoBaud;
          result = qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &d, writeOption);
          if (result != RESULT_SUCCESS) break;
          back = c;
          writeBack = true;
        }
      }
      result = SendDefaultsTag("DEFALT", writeOption);
      break;
    }
    default:
      break;
  }
  // For the serial port item back holds the defaults and this is the only write; for
  // CONFIG_ITEM_ALL it holds the settings in use before the reset.
  if (result == RESULT_SUCCESS && writeBack) result = qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &back, writeOption);
  g_nDataMode = 1;
  SetDataMode(0, false);
  return result;
}

QMX_EXTERN_C QMX_API Result_t qmxReadImagerCapabilities(ImagerCapabilities_t* capabilities) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(capabilities)) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  if (capabilities->dwStructSize != sizeof(ImagerCapabilities_t)) return RESULT_STRUCT_SIZE_MISMATCH;

  ClearCommand();
  uint32_t n = AppendQuery(g_szCommand, "IMG", '?', 0);
  n = AppendQuery(g_szCommand, "IDMMAX", '?', n);
  n = AppendQuery(g_szCommand, "PDFMAX", '?', n);
  const Exchanged e = Exchange(g_szCommand, n, 0);
  // A reply no longer than the command plus one character carries no values. It counts as a
  // failure even if the exchange succeeded, and the error then comes from the imager object
  // instead of the exchange.
  if (!ReadOk(e) || e.length <= n + 1)
    return (ReadOk(e) ? g_pImager->GetLastError() : e.error) == portcore::kErrorBootCode
               ? RESULT_UNSUPPORTED_FUNCTION
               : RESULT_COMMUNICATION_FAILED;

  AllSymbologyConfig_t& sym = g_configCache.symbology;
  // -1 marks both limits as unanswered. ReadNumber also gives -1 for a tag without a number, so
  // the value survives only if the engine reports no maximum. A Data Matrix maximum gives
  // dimension 2, a PDF417 maximum alone gives 1, neither gives 0.
  sym.dataMatrix.maxLength = -1;
  sym.pdf417.maxLength = -1;
  if (ParseReply(e.reply, e.length)) {
    g_capabilities.symbolDimension = sym.dataMatrix.maxLength != -1 ? 2 : sym.pdf417.maxLength != -1 ? 1 : 0;
    *capabilities = g_capabilities;
    ClearCommand();
    const uint32_t m = AppendTag(g_szCommand, "ENGFSL", 0);
    uint32_t got = 0;
    // This second query is optional: if it fails, the capabilities already copied stand and the
    // call still succeeds. A reply with kEnq right after the six-character tag has no engine
    // information, so the code is derived from the image width.
    if (g_pImager->WriteReadBulkData(g_szCommand, m, g_pReplyBuffer, 256, &got, 0)) {
      got = CompleteReply(got);
      if (got > 6 && g_pReplyBuffer[6] != kEnq) {
        ParseReply(g_pReplyBuffer, got);
      } else {
        g_capabilities.engineCode = EngineCodeWithoutInfo();
      }
      capabilities->engineCode = g_capabilities.engineCode;
    }
  }
  // Must come last, since it uses symbolDimension, set above, and g_bLegacyEngine, which parsing
  // the engine information can clear.
  RecomputeSupportedSymbologies();
  return RESULT_SUCCESS;
}

QMX_EXTERN_C QMX_API Result_t qmxReadEngineInfo(EngineInfo_t* info) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!DeviceReady() || !g_pImager->ImagerIsConnected()) return RESULT_NOT_CONNECTED;
  if (g_bLegacyEngine) return RESULT_UNSUPPORTED_FUNCTION;
  if (!IsReadable(info)) return RESULT_INVALID_PARAMETER;
  if (info->dwStructSize != sizeof(EngineInfo_t)) return RESULT_STRUCT_SIZE_MISMATCH;
  // ParseReply also succeeds on a reply whose tags it does not know. Without this clearing, the
  // values of an earlier read could then be handed to the caller.
  g_engineInfo = EngineInfo_t{};
  g_engineInfo.dwStructSize = sizeof(EngineInfo_t);
  ClearCommand();
  const uint32_t n = AppendTag(g_szCommand, "ENGFSL", 0);
  const Exchanged e = Exchange(g_szCommand, n, 0);
  if (!ReadOk(e)) return RESULT_COMMUNICATION_FAILED;
  // An engine that does not know the query has no information to give.
  if (e.length > 6 && e.reply[6] == kEnq) return RESULT_UNSUPPORTED_FUNCTION;
  if (!ParseReply(e.reply, e.length)) return RESULT_COMMUNICATION_FAILED;
  *info = g_engineInfo;
  return RESULT_SUCCESS;
}
