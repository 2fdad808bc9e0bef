// qmxReadConfigItem and qmxWriteConfigItem: one configuration item between the
// application's record and the imager, through the cache the parser fills.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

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

constexpr const char* kSdkRevisionText = "SDK Revision: $ProjectRevision: Last Checkpoint: 1.3 $";

// Reads the size that starts a record whose type is not known yet. memcpy avoids any assumption
// about its alignment.
uint32_t SizeOf(const void* record) {
  uint32_t size = 0;
  std::memcpy(&size, record, sizeof size);
  return size;
}

// Appends a query of tag when bit is in mask.
void Ask(uint32_t mask, uint32_t bit, const char* tag, char q, uint32_t& n) {
  // n is the running length of the body in g_szCommand, and the append functions return the new
  // one. After a row of calls n is still 0 exactly when no bit matched, which callers use to see
  // that there is nothing to send.
  if (mask & bit) n = AppendQuery(g_szCommand, tag, q, n);
}
// The write counterpart of Ask. The value argument is evaluated even when its bit is clear, but it
// is not sent then.
void Put(uint32_t mask, uint32_t bit, const char* tag, int32_t value, uint32_t& n) {
  if (mask & bit) n = AppendNumber(g_szCommand, tag, value, n);
}

// Query, complete, parse: true when the reply could be parsed.
bool AskAndParse(uint32_t n, Exchanged* out = nullptr, int32_t writeOption = 0) {
  const Exchanged e = Exchange(g_szCommand, n, writeOption);
  if (out) *out = e;
  if (!ReadOk(e)) return false;
  return ParseReply(e.reply, e.length) != 0;
}

// A legacy engine has no selectable illumination, whatever the secondary illumination flag says.
bool HasIlluminationSelect() { return !g_bLegacyEngine && g_bHasSecondaryIllumination; }

// ---------------------------------------------------------------------------
// Item 0, beeper.

Result_t ReadBeeper(char q, BeeperConfig_t* r) {
  const uint32_t mask = r->dwMask;
  ClearCommand();
  uint32_t n = 0;
  // With all seven bits set, two queries replace seven: "BEP" asks for the whole family and
  // "MNUBEP" is added because it does not start with that prefix. Mask 0x3F lacks one bit and goes
  // tag by tag.
  if ((mask & 0x7F) == 0x7F) {
    n = AppendQuery(g_szCommand, "BEP", q, n);
    n = AppendQuery(g_szCommand, "MNUBEP", q, n);
  } else {
    Ask(mask, 0x02, "BEPBIP", q, n);
    Ask(mask, 0x04, "MNUBEP", q, n);
    Ask(mask, 0x08, "BEPLVL", q, n);
    Ask(mask, 0x01, "BEPRPT", q, n);
    Ask(mask, 0x10, "BEPFQ1", q, n);
    Ask(mask, 0x20, "BEPERR", q, n);
    Ask(mask, 0x40, "BEPFQ2", q, n);
  }
  // A mask without a known bit fails here and nothing is sent.
  if (n == 0 || !AskAndParse(n)) return RESULT_COMMUNICATION_FAILED;
  BeeperConfig_t& c = g_configCache.beeper;
  // The whole cache record is copied to the caller below, so the caller's size and mask go into it
  // first and survive the copy. Fields that were not asked for are overwritten too, with what the
  // cache holds after qmxReadConfigItem reset it.
  c.dwStructSize = r->dwStructSize;
  c.dwMask = mask;
  *r = c;
  return RESULT_SUCCESS;
}

Result_t WriteBeeper(BeeperConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  ClearCommand();
  uint32_t n = 0;
  Put(mask, 0x02, "BEPBIP", r->shortBeep, n);
  Put(mask, 0x04, "MNUBEP", r->beepOnMenuCommand, n);
  Put(mask, 0x08, "BEPLVL", r->beeperVolume, n);
  Put(mask, 0x01, "BEPRPT", r->beepOnDecode, n);
  Put(mask, 0x10, "BEPFQ1", r->goodReadFrequency, n);
  Put(mask, 0x20, "BEPERR", r->beepsOnError, n);
  Put(mask, 0x40, "BEPFQ2", r->errorFrequency, n);
  if (n == 0) return RESULT_COMMUNICATION_FAILED;
  // Tests ok and not refused, so a single refused tag fails the write and leaves the cache as it
  // was.
  if (!Exchange(g_szCommand, n, option).ok) return RESULT_COMMUNICATION_FAILED;
  // The cache takes the complete record; dwMask in it tells which fields were sent.
  g_configCache.beeper = *r;
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 1, trigger.

Result_t ReadTrigger(char q, TriggerConfig_t* r) {
  const uint32_t mask = r->dwMask;
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x1, "TRGMOD", q, n);
  Ask(mask, 0x2, "TRGSTO", q, n);
  if (n == 0 || !AskAndParse(n)) return RESULT_COMMUNICATION_FAILED;
  TriggerConfig_t& c = g_configCache.trigger;
  // As in ReadBeeper, the caller's size and mask are put into the cache first because the whole
  // record is copied back.
  c.dwStructSize = r->dwStructSize;
  c.dwMask = mask;
  *r = c;
  return RESULT_SUCCESS;
}

Result_t WriteTrigger(TriggerConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  ClearCommand();
  uint32_t n = 0;
  Put(mask, 0x1, "TRGMOD", r->triggerMode, n);
  Put(mask, 0x2, "TRGSTO", r->triggerTimeout, n);
  if (n == 0) return RESULT_COMMUNICATION_FAILED;
  if (!Exchange(g_szCommand, n, option).ok) return RESULT_COMMUNICATION_FAILED;
  g_configCache.trigger = *r;
  // The session keeps what the imager now holds: only the fields sent.
  if (mask & 0x1) g_triggerSession.triggerMode = r->triggerMode;
  // The session is updated after the exchange succeeded, so a refused mode or timeout does not
  // reach it.
  if (mask & 0x2) g_triggerSession.triggerTimeout = r->triggerTimeout;
  g_triggerSession.dwStructSize = sizeof(TriggerConfig_t);
  // The bits add up over calls: writing mask 0x1 and later 0x2 leaves 0x3, and both fields are
  // then known.
  g_triggerSession.dwMask |= mask & 0x3;
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 2, decoder.

void CopyDecoderFields(uint32_t mask, const DecoderConfig_t& from, DecoderConfig_t& to) {
  if (mask & 0x001) to.maxMessageSize = from.maxMessageSize;
  if (mask & 0x002) to.decodeMultiple = from.decodeMultiple;
  if (mask & 0x004) to.aimersDuringDecode = from.aimersDuringDecode;
  if (mask & 0x008) to.printWeight = from.printWeight;
  if (mask & 0x010) to.decodeMethod = from.decodeMethod;
  if (mask & 0x020) to.centerDecode = from.centerDecode;
  if (mask & 0x040) {
    to.centerWindowLeft = from.centerWindowLeft;
    to.centerWindowTop = from.centerWindowTop;
    to.centerWindowRight = from.centerWindowRight;
    to.centerWindowBottom = from.centerWindowBottom;
  }
  if (mask & 0x080) to.illumination = from.illumination;
  if (mask & 0x100) to.upcAddendaDelay = from.upcAddendaDelay;
  if (mask & 0x200) to.compositeDelay = from.compositeDelay;
  if (mask & 0x400) to.concatenateDelay = from.concatenateDelay;
}

Result_t ReadDecoder(char q, DecoderConfig_t* r) {
  const uint32_t mask = r->dwMask;
  const bool illumination = HasIlluminationSelect();
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x001, "MSG_MX", q, n);
  Ask(mask, 0x002, "SHOTGN", q, n);
  Ask(mask, 0x004, "SCNAIM", q, n);
  Ask(mask, 0x008, "PRTWGT", q, n);
  Ask(mask, 0x010, "DECMOD", q, n);
  // The family query already brings the centering flag, so DECWIN is not asked again when bit
  // 0x020 is set as well. What reaches the caller still goes by the mask.
  if (mask & 0x040)
    n = AppendQuery(g_szCommand, "DEC", q, n);  // the family: the flag and the window
  else
    Ask(mask, 0x020, "DECWIN", q, n);
  if ((mask & 0x080) && illumination) n = AppendQuery(g_szCommand, "ENGILL", q, n);
  Ask(mask, 0x100, "DLYADD", q, n);
  Ask(mask, 0x400, "DLYCCT", q, n);
  Ask(mask, 0x200, "DLYCOM", q, n);
  // Without an illumination select the primary LEDs are the only ones.
  const bool fixedIllumination = (mask & 0x080) && !illumination;
  if (n == 0) {
    // Mask 0x080 alone on an imager without a select is answered here with no exchange. An empty
    // body for any other reason, such as mask 0x800, is a failure.
    if (!fixedIllumination) return RESULT_COMMUNICATION_FAILED;
    r->illumination = 1;
    return RESULT_SUCCESS;
  }
  if (!AskAndParse(n)) return RESULT_COMMUNICATION_FAILED;
  if (fixedIllumination) r->illumination = 1;
  DecoderConfig_t& c = g_configCache.decoder;
  c.dwStructSize = r->dwStructSize;
  c.dwMask = mask;
  // Without a select, bit 0x080 is taken out so that the cached illumination does not overwrite
  // the 1 just set. Unlike ReadBeeper, this leaves fields that were not asked for untouched in the
  // caller's record.
  CopyDecoderFields(illumination ? mask : mask & ~0x080u, c, *r);
  return RESULT_SUCCESS;
}

Result_t WriteDecoder(DecoderConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  const bool illumination = HasIlluminationSelect();
  ClearCommand();
  uint32_t n = 0;
  // Bit 0x001, the maximum message size, is read but has no tag here. A mask of 0x001 alone
  // therefore ends with n at 0 and fails.
  Put(mask, 0x002, "SHOTGN", r->decodeMultiple, n);
  Put(mask, 0x004, "SCNAIM", r->aimersDuringDecode, n);
  Put(mask, 0x008, "PRTWGT", r->printWeight, n);
  Put(mask, 0x010, "DECMOD", r->decodeMethod, n);
  Put(mask, 0x040, "DECLFT", r->centerWindowLeft, n);
  Put(mask, 0x040, "DECTOP", r->centerWindowTop, n);
  Put(mask, 0x040, "DECRGT", r->centerWindowRight, n);
  Put(mask, 0x040, "DECBOT", r->centerWindowBottom, n);
  Put(mask, 0x020, "DECWIN", r->centerDecode, n);
  if (mask & 0x080) {
    if (illumination) {
      n = AppendNumber(g_szCommand, "ENGILL", r->illumination, n);
    } else {
      // The caller's record is corrected to the only possible value, and nothing is sent for it.
      // If that was the whole request the write is done; otherwise the remaining tags still go
      // out.
      r->illumination = 1;
      if (mask == 0x080) return RESULT_SUCCESS;
    }
  }
  Put(mask, 0x100, "DLYADD", r->upcAddendaDelay, n);
  Put(mask, 0x400, "DLYCCT", r->concatenateDelay, n);
  Put(mask, 0x200, "DLYCOM", r->compositeDelay, n);
  if (n == 0) return RESULT_COMMUNICATION_FAILED;
  if (!Exchange(g_szCommand, n, option).ok) return RESULT_COMMUNICATION_FAILED;
  DecoderConfig_t& c = g_configCache.decoder;
  c.dwStructSize = r->dwStructSize;
  c.dwMask = mask;
  // Limits the cache update to what was really sent: 0x7FE leaves out bit 0x001, and the next line
  // drops the illumination when there is no select. Mask 0x082 without a select thus updates
  // decodeMultiple alone.
  uint32_t sent = mask & 0x7FE;
  if (!illumination) sent &= ~0x080u;
  CopyDecoderFields(sent, *r, c);
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 3, power.

void CopyPowerFields(uint32_t mask, const PowerConfig_t& from, PowerConfig_t& to) {
  if (mask & 0x0001) to.triggerMode = from.triggerMode;
  if (mask & 0x0002) to.triggerTimeout = from.triggerTimeout;
  if (mask & 0x0004) to.triggerLowPowerTimeout = from.triggerLowPowerTimeout;
  if (mask & 0x0008) to.ledIntensity = from.ledIntensity;
  if (mask & 0x0010) to.systemSpeed = from.systemSpeed;
  if (mask & 0x0020) to.aimerMode = from.aimerMode;
  if (mask & 0x0040) to.aimerDuration = from.aimerDuration;
  if (mask & 0x0080) to.aimerDelay = from.aimerDelay;
  if (mask & 0x1000) to.autoAimerTimeout = from.autoAimerTimeout;
  if (mask & 0x0100) to.scanDriverTimeout = from.scanDriverTimeout;
  if (mask & 0x0200) to.rs232LowPowerTimeout = from.rs232LowPowerTimeout;
  if (mask & 0x0400) to.powerEvent = from.powerEvent;
  if (mask & 0x0800) to.powerWindow = from.powerWindow;
}

// The power event is an event handle (a descriptor) that the component keeps as a pointer.
int32_t EventNumber(void* event) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(event)); }
// A window handle in the record's 32-bit field: on Windows an HWND's value fits
// 32 bits on either build (the system keeps them so for 32-bit programs).
#ifdef _WIN32
int32_t WindowNumber(HWND window) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(window)); }
HWND WindowOf(int32_t number) { return reinterpret_cast<HWND>(static_cast<intptr_t>(number)); }
#else
int32_t WindowNumber(HWND window) { return window; }
HWND WindowOf(int32_t number) { return number; }
#endif
void* EventPointer(int32_t event) { return reinterpret_cast<void*>(static_cast<intptr_t>(event)); }

Result_t ReadPower(char q, PowerConfig_t* r) {
  const uint32_t mask = r->dwMask;
  PowerConfig_t& c = g_configCache.power;
  if (mask & 0x0400) r->powerEvent = c.powerEvent = EventNumber(g_pImager->GetPowerEvent());
  if (mask & 0x0800) r->powerWindow = c.powerWindow = WindowNumber(g_pImager->GetPowerHwnd());
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x0001, "TRGMOD", q, n);
  Ask(mask, 0x0002, "TRGSTO", q, n);
  Ask(mask, 0x0004, "TRGLPT", q, n);
  Ask(mask, 0x0008, "PWRLDC", q, n);
  Ask(mask, 0x0010, "PWRSPD", q, n);
  Ask(mask, 0x0020, "SCNAIM", q, n);
  Ask(mask, 0x0040, "SCNADR", q, n);
  Ask(mask, 0x0080, "SCNDLY", q, n);
  Ask(mask, 0x1000, "SCNAAM", q, n);
  Ask(mask, 0x0100, "SDRTIM", q, n);
  Ask(mask, 0x0200, "232LPT", q, n);
  if (n == 0) return (mask & 0x0C00) ? RESULT_SUCCESS : RESULT_COMMUNICATION_FAILED;
  if (!AskAndParse(n)) return RESULT_COMMUNICATION_FAILED;
  CopyPowerFields(mask & ~0x0C00u, c, *r);
  return RESULT_SUCCESS;
}

Result_t WritePower(PowerConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  if (mask & 0x0800) g_pImager->SetPowerHwnd(WindowOf(r->powerWindow));
  if (mask & 0x0400) g_pImager->SetPowerEvent(EventPointer(r->powerEvent));
  ClearCommand();
  uint32_t n = 0;
  Put(mask, 0x0001, "TRGMOD", r->triggerMode, n);
  Put(mask, 0x0002, "TRGSTO", r->triggerTimeout, n);
  Put(mask, 0x0004, "TRGLPT", r->triggerLowPowerTimeout, n);
  Put(mask, 0x0008, "PWRLDC", r->ledIntensity, n);
  Put(mask, 0x0010, "PWRSPD", r->systemSpeed, n);
  Put(mask, 0x0020, "SCNAIM", r->aimerMode, n);
  Put(mask, 0x0040, "SCNADR", r->aimerDuration, n);
  Put(mask, 0x0080, "SCNDLY", r->aimerDelay, n);
  Put(mask, 0x0100, "SDRTIM", r->scanDriverTimeout, n);
  Put(mask, 0x0200, "232LPT", r->rs232LowPowerTimeout, n);
  Put(mask, 0x1000, "SCNAAM", r->autoAimerTimeout, n);
  if (n == 0) return (mask & 0x0C00) ? RESULT_SUCCESS : RESULT_COMMUNICATION_FAILED;
  if (!Exchange(g_szCommand, n, option).ok) return RESULT_COMMUNICATION_FAILED;
  g_configCache.power = *r;
  if (mask & (0x0001 | 0x0200))
    g_pImager->EnableLowPower(r->triggerMode == 2 || r->rs232LowPowerTimeout != 0 ? 1 : 0);
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 4, version.

Result_t ReadVersion(VersionInfo_t* r) {
  const uint32_t mask = r->dwMask;
  VersionInfo_t& c = g_configCache.version;
  if (mask & 0x01) {
    char sdk[64];
    ReadRevisionText(kSdkRevisionText, std::strlen(kSdkRevisionText), sdk, sizeof sdk);
    char com[64] = {};
    char comRevision[64] = {};
    const int32_t got = g_pImager->GetImagerClassVersion(com, sizeof com);
    if (got > 0) {
      // Makes sure the text ends inside the buffer before strlen runs over it.
      com[sizeof com - 1] = '\0';
      // A version text without a revision mark stands as it is.
      if (ReadRevisionText(com, std::strlen(com), comRevision, sizeof comRevision) == 0)
        std::snprintf(comRevision, sizeof comRevision, "%s", com);
    }
    // Gives two lines, "SDK Rev: ..." and "Com Rev: ...". When the component reports no version,
    // the second label stands with nothing after it.
    const std::string text = std::string("SDK Rev: ") + sdk + "\r\nCom Rev: " + comRevision;
    // Cuts the text to the field and leaves room for the terminator.
    const size_t n = std::min(text.size(), sizeof c.sdkRevision - 1);
    std::memcpy(c.sdkRevision, text.data(), n);
    c.sdkRevision[n] = '\0';
  }
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x02, "REV_SW", '?', n);
  Ask(mask, 0x04, "REV_WA", '?', n);
  if (mask & 0x08) n = AppendTag(g_szCommand, "REV_BT", n);
  // The device name comes from g_szEngineId and adds nothing to the body, so a mask of 0x10 needs
  // no exchange.
  if (mask & 0x10) std::snprintf(c.deviceName, sizeof c.deviceName, "%s", g_szEngineId);
  if (mask & 0x40) n = AppendTag(g_szCommand, "REV_DR", n);
  if (mask & 0x80) n = AppendTag(g_szCommand, "REV_SD", n);
  // Cleared before either source fills it, so a serial number from an earlier read does not pass
  // for a new one when the imager leaves the tag unanswered.
  std::memset(c.serialNumber, 0, sizeof c.serialNumber);
  if (mask & 0x20) {
    if (g_bLegacyEngine)
      std::snprintf(c.serialNumber, sizeof c.serialNumber, "%s", "Unavailable");
    else
      n = AppendTag(g_szCommand, "ENGFSL", n);
  }
  // These texts must be cleared before AskAndParse, as the parser writes the answers into them and
  // clearing later would erase those. The length of 128 is written out below and must not exceed
  // any of the five fields.
  for (char* text : {c.firmwareRevision, c.firmwareRevisionWa, c.bootRevision, c.decoderRevision,
                     c.scanDriverRevision})
    std::memset(text, 0, 128);
  // An empty body is no failure here, unlike in ReadBeeper: the parts asked for may all have come
  // from the host.
  if (n != 0 && !AskAndParse(n)) return RESULT_COMMUNICATION_FAILED;
  c.dwStructSize = r->dwStructSize;
  c.dwMask = mask;
  *r = c;
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 6, line settings.

Result_t ReadSerialPort(char q, ConnectConfig_t* r) {
  // Input left from earlier traffic is dropped before the exchange, and again after it whether it
  // succeeded or not.
  g_pImager->FlushInputBuffer();
  ClearCommand();
  const uint32_t n = AppendQuery(g_szCommand, "232", q, 0);
  Result_t result = RESULT_COMMUNICATION_FAILED;
  // With the write option of connect: the line settings' exchange.
  if (AskAndParse(n, nullptr, 1)) {
    // The parser leaves line settings in g_serialPort and not in g_configCache. On failure the
    // caller's record is not changed.
    r->dwBaudRate = g_serialPort.dwBaudRate;
    r->dwDataBits = g_serialPort.dwDataBits;
    r->dwParity = g_serialPort.dwParity;
    r->dwStopBits = g_serialPort.dwStopBits;
    result = RESULT_SUCCESS;
  }
  g_pImager->FlushInputBuffer();
  return result;
}

// Turns the parity letter of a connect record into the number the host port takes. Anything else,
// including 'N' and lower-case letters, becomes 0, no parity.
uint32_t ParityCode(uint32_t letter) {
  switch (letter) {
    case 'O': return 1;
    case 'E': return 2;
    case 'M': return 3;
    case 'S': return 4;
    default: return 0;
  }
}

// Translates a connect record into the component's form. For 7 data bits, 'E' and 2 stop bits the
// result is 7, 2 and 2; for 8 data bits, 'N' and 1 stop bit it is 8, 0 and 0. The reserved word is
// handed through from the present configuration so that it does not change.
_tagRS232_PORT_CONFIG HostSettings(const ConnectConfig_t& r, uint32_t reserved) {
  _tagRS232_PORT_CONFIG p{};
  p.dwBaudRate = r.dwBaudRate;
  p.dwReserved = reserved;
  p.dwStopBits = r.dwStopBits == 2 ? 2 : 0;
  p.dwDataBits = r.dwDataBits == 7 ? 7 : 8;
  p.dwParity = ParityCode(r.dwParity);
  p.dwHandshake = 1;
  return p;
}

Result_t WriteSerialPort(ConnectConfig_t* r, int32_t option) {
  uint32_t n = 0;
  // The body is composed first, so settings without a code are turned down before the host port is
  // touched. It then waits in g_szCommand until the exchange, and nothing in between may build
  // another command there.
  if (const Result_t composed = ComposeSerialPortCommand(*r, &n); composed != RESULT_SUCCESS) return composed;

  // The host port must be able to follow before the imager is asked to move:
  // try the new settings and go back, so that a rate or format this port
  // refuses never leaves the two ends apart.
  _tagRS232_PORT_CONFIG current{};
  // Kept for two uses: its reserved word goes into the new settings, and the port returns to it
  // after the trial.
  if (!g_pImager->GetCommPortConfig(&current)) return RESULT_COMMUNICATION_FAILED;
  _tagRS232_PORT_CONFIG wanted = HostSettings(*r, current.dwReserved);
  if (!g_pImager->SetCommPortConfig(&wanted)) {
    g_pImager->SetCommPortConfig(&current);
    // Finds out what the port objected to. If data bits, parity and stop bits equal the present
    // ones, just the rate can be the cause. If any of them differs the format is reported, even
    // when the rate changed as well.
    const bool sameWord = wanted.dwDataBits == current.dwDataBits && wanted.dwParity == current.dwParity &&
                          wanted.dwStopBits == current.dwStopBits;
    return sameWord ? RESULT_BAUD_TOO_FAST : RESULT_PORT_SETTINGS_UNSUPPORTED;
  }
  // The imager still listens at the old settings, so the command has to go out with them.
  if (!g_pImager->SetCommPortConfig(&current)) return RESULT_COMMUNICATION_FAILED;

  g_pImager->FlushInputBuffer();
  const Exchanged e = Exchange(g_szCommand, n, option);
  Result_t result = RESULT_COMMUNICATION_FAILED;
  // Only when the imager took both does it move; then the host follows.
  if (e.ok && StatusOf(e.reply, e.length, "232BAD") == kAck && StatusOf(e.reply, e.length, "232WRD") == kAck) {
    if (g_pImager->SetCommPortConfig(&wanted)) {
      // Recorded after the host port has moved, so g_serialPort describes settings that are in use
      // at both ends. bAutoBaud is noted here but was not part of the command.
      g_serialPort.dwBaudRate = r->dwBaudRate;
      g_serialPort.dwDataBits = r->dwDataBits;
      g_serialPort.dwParity = r->dwParity;
      g_serialPort.dwStopBits = r->dwStopBits;
      g_serialPort.bAutoBaud = r->bAutoBaud;
      result = RESULT_SUCCESS;
    }
  }
  g_pImager->FlushInputBuffer();
  return result;
}

// ---------------------------------------------------------------------------
// Item 7, image acquisition.

void CopyAcquisitionFields(uint32_t mask, const ImageAcquisitionConfig_t& from, ImageAcquisitionConfig_t& to) {
  if (mask & 0x0001) to.dwWhiteValue = from.dwWhiteValue;
  if (mask & 0x0002) to.dwWhiteWindow = from.dwWhiteWindow;
  if (mask & 0x0004) to.dwMaxNumExposures = from.dwMaxNumExposures;
  if (mask & 0x0008) to.illuminatCycle = from.illuminatCycle;
  if (mask & 0x0010) to.aimerCycle = from.aimerCycle;
  if (mask & 0x0020) to.dwFixedGain = from.dwFixedGain;
  if (mask & 0x0040) to.dwFixedExposure = from.dwFixedExposure;
  if (mask & 0x0080) to.frameRate = from.frameRate;
  if (mask & 0x0100) to.captureMode = from.captureMode;
  if (mask & 0x0800) to.forceVga = from.forceVga;
  if (mask & 0x1000) to.dwTargetPercentile = from.dwTargetPercentile;
  if (mask & 0x2000) to.bBeepOnCapture = from.bBeepOnCapture;
}

Result_t ReadAcquisition(int32_t current, ImageAcquisitionConfig_t* r) {
  const uint32_t mask = r->dwMask;
  // The function takes current and not just the query character, because the default of
  // sdkSetting2 further down depends on it as well.
  const char q = QueryChar(current);
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x0001, "SNPWHT", q, n);
  Ask(mask, 0x0002, "SNPDEL", q, n);
  Ask(mask, 0x0004, "SNPTRY", q, n);
  Ask(mask, 0x0010, "SNPAIM", q, n);
  Ask(mask, 0x0008, "SNPLED", q, n);
  Ask(mask, 0x0020, "SNPGAN", q, n);
  Ask(mask, 0x0040, "SNPEXP", q, n);
  Ask(mask, 0x0080, "SNPFRM", q, n);
  Ask(mask, 0x0100, "SNPSTY", q, n);
  Ask(mask, 0x2000, "SNPBEP", q, n);
  Ask(mask, 0x0800, "IMGVGA", q, n);
  Ask(mask, 0x1000, "SNPPCT", q, n);
  // An empty body is allowed: a mask of 0, or one with SDK settings alone, succeeds without an
  // exchange.
  if (n != 0) {
    const Exchanged e = Exchange(g_szCommand, n, 0);
    if (!ReadOk(e)) return RESULT_NO_RESPONSE;
    if (ParseReply(e.reply, e.length)) CopyAcquisitionFields(mask, g_imgAcqu, *r);
  }
  if (mask & 0x0200) r->sdkSetting1 = g_imgAcqu.sdkSetting1;
  // The imager does not know this setting. Its current value is what the last write stored in
  // g_imgAcqu, and its default is 0.
  if (mask & 0x0400) r->sdkSetting2 = current ? g_imgAcqu.sdkSetting2 : 0;
  return RESULT_SUCCESS;
}

Result_t WriteAcquisition(ImageAcquisitionConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  g_imgAcqu.dwMask = mask;
  ClearCommand();
  uint32_t n = 0;
  Put(mask, 0x0001, "SNPWHT", r->dwWhiteValue, n);
  Put(mask, 0x0002, "SNPDEL", r->dwWhiteWindow, n);
  Put(mask, 0x0004, "SNPTRY", r->dwMaxNumExposures, n);
  Put(mask, 0x0008, "SNPLED", r->illuminatCycle, n);
  Put(mask, 0x0080, "SNPFRM", r->frameRate, n);
  Put(mask, 0x0040, "SNPEXP", r->dwFixedExposure, n);
  Put(mask, 0x0020, "SNPGAN", r->dwFixedGain, n);
  Put(mask, 0x0100, "SNPSTY", r->captureMode, n);
  Put(mask, 0x0800, "IMGVGA", r->forceVga, n);
  Put(mask, 0x1000, "SNPPCT", r->dwTargetPercentile, n);
  Put(mask, 0x2000, "SNPBEP", r->bBeepOnCapture, n);
  // Stored on the host before the exchange, so it is kept even if the imager then refuses another
  // field. Bit 0x0200 has no counterpart here: sdkSetting1 can be read but not written.
  if (mask & 0x0400) g_imgAcqu.sdkSetting2 = r->sdkSetting2;
  if (n == 0) return RESULT_SUCCESS;
  const Exchanged e = Exchange(g_szCommand, n, option);
  // A refused value is an answer, not silence.
  if (e.refused) return RESULT_COMMUNICATION_FAILED;
  // Silence is reported apart from a refusal, so a caller can tell a lost imager from a bad value.
  if (!e.ok) return RESULT_NO_RESPONSE;
  if (!ParseReply(e.reply, e.length)) return RESULT_SUCCESS;
  // The white value and window go from the record into the cache, the opposite direction to the
  // copy below.
  if (mask & 0x0001) g_imgAcqu.dwWhiteValue = r->dwWhiteValue;
  if (mask & 0x0002) g_imgAcqu.dwWhiteWindow = r->dwWhiteWindow;
  // The other fields go from the cache back to the caller, who thus gets the values held after the
  // reply was parsed. 0x39FC is the set of sent bits without 0x0001 and 0x0002, and it also leaves
  // out the SDK settings 0x0200 and 0x0400.
  CopyAcquisitionFields(mask & 0x39FC, g_imgAcqu, *r);
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 8, image transfer. A record of 80 to 83 bytes has no adaptiveTextFilter.

bool HoldsAdaptiveFilter(const ImageTransferConfig_t* r) {
  // With the field at offset 80, the size must be at least 84. Writing it to a smaller record
  // would run past the caller's memory, so both transfer functions ask here first.
  return r->dwStructSize >= offsetof(ImageTransferConfig_t, adaptiveTextFilter) + sizeof(int32_t);
}

Result_t ReadTransfer(char q, ImageTransferConfig_t* r) {
  const uint32_t mask = r->dwMask;
  const bool wide = HoldsAdaptiveFilter(r);
  g_imageTransfer.dwMask = mask;
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x0001, "IMGBPP", q, n);
  Ask(mask, 0x0002, "IMGSUB", q, n);
  // One mask bit asks for four tags, as the window is useful just as a whole.
  if (mask & 0x0004)
    for (const char* tag : {"IMGWNL", "IMGWNT", "IMGWNR", "IMGWNB"}) n = AppendQuery(g_szCommand, tag, q, n);
  Ask(mask, 0x0010, "IMGHIS", q, n);
  Ask(mask, 0x0008, "IMGFMT", q, n);
  Ask(mask, 0x0020, "IMGJQF", q, n);
  Ask(mask, 0x0100, "IMGEDG", q, n);
  Ask(mask, 0x0200, "IMGGAM", q, n);
  Ask(mask, 0x0400, "IMGUSH", q, n);
  Ask(mask, 0x0800, "IMGINF", q, n);
  Ask(mask, 0x1000, "IMGROT", q, n);
  // An imager without the speckle filter is not asked, and the record's field stays as the caller
  // left it. The two filters below report -1 instead.
  if (g_bHasSpeckleFilter) Ask(mask, 0x2000, "IMGFSP", q, n);
  if (mask & 0x8000) {
    if (g_bHasAdaptiveTextFilter) {
      n = AppendQuery(g_szCommand, "IMGAUT", q, n);
    } else {
      // The cache notes the missing filter as 0 while the caller gets -1, which cannot be mistaken
      // for a filter that is switched off. A short record has no room for that answer and is left
      // alone.
      g_imageTransfer.adaptiveTextFilter = 0;
      if (wide) r->adaptiveTextFilter = -1;
    }
  }
  if (mask & 0x4000) {
    if (g_bHasUnsharpenFilter) {
      n = AppendQuery(g_szCommand, "IMGSNZ", q, n);
    } else {
      g_imageTransfer.unsharpenFilter = 0;
      r->unsharpenFilter = -1;
    }
  }
  // Nothing to ask is a success: the mask was 0, or it named just filters that this imager lacks.
  if (n == 0) return RESULT_SUCCESS;
  const Exchanged e = Exchange(g_szCommand, n, 0);
  // A reply has to be longer than the query it answers to hold a value.
  if (!ReadOk(e) || e.length < n + 2) return RESULT_COMMUNICATION_FAILED;
  // The component's last error tells the causes apart: an imager running its boot code lacks the
  // function, anything else is a communication failure.
  if (!ParseReply(e.reply, e.length))
    return g_pImager->GetLastError() == portcore::kErrorBootCode ? RESULT_UNSUPPORTED_FUNCTION
                                                                 : RESULT_COMMUNICATION_FAILED;
  const ImageTransferConfig_t& t = g_imageTransfer;
  if (mask & 0x0001) r->bitsPerPixel = t.bitsPerPixel;
  if (mask & 0x0002) r->subsample = t.subsample;
  if (mask & 0x0004) {
    r->windowLeft = t.windowLeft;
    r->windowTop = t.windowTop;
    r->windowRight = t.windowRight;
    r->windowBottom = t.windowBottom;
  }
  if (mask & 0x0010) r->histogramStretch = t.histogramStretch;
  if (mask & 0x0008) r->compressionMode = t.compressionMode;
  if (mask & 0x0020) r->jpegQuality = t.jpegQuality;
  if (mask & 0x0100) r->edgeEnhancement = t.edgeEnhancement;
  if (mask & 0x0200) r->gammaCorrection = t.gammaCorrection;
  if (mask & 0x0400) r->ultraTextFilter = t.ultraTextFilter;
  if (mask & 0x0800) r->infinityFilter = t.infinityFilter;
  if (mask & 0x1000) r->flipImage = t.flipImage;
  // The feature flags are tested again, since without them nothing was asked and a copy would
  // replace the -1 given above.
  if ((mask & 0x2000) && g_bHasSpeckleFilter) r->speckleFilter = t.speckleFilter;
  if ((mask & 0x8000) && g_bHasAdaptiveTextFilter && wide) r->adaptiveTextFilter = t.adaptiveTextFilter;
  if ((mask & 0x4000) && g_bHasUnsharpenFilter) r->unsharpenFilter = t.unsharpenFilter;
  return RESULT_SUCCESS;
}

// Converts the application's compression mode to the imager's number: 0 becomes 5, 1 becomes 9,
// and any other value, 2 included, becomes 6.
int32_t CompressionToDevice(int32_t mode) { return mode == 0 ? 5 : mode == 1 ? 9 : 6; }

Result_t WriteTransfer(ImageTransferConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  const bool wide = HoldsAdaptiveFilter(r);
  g_imageTransfer.dwMask = mask;
  ClearCommand();
  uint32_t n = 0;
  // Bit 0x0001, bits per pixel, can be read but has no tag here. A mask of 0x0001 alone sends
  // nothing and returns success.
  Put(mask, 0x0002, "IMGSUB", r->subsample, n);
  Put(mask, 0x0004, "IMGWNL", r->windowLeft, n);
  Put(mask, 0x0004, "IMGWNT", r->windowTop, n);
  Put(mask, 0x0004, "IMGWNR", r->windowRight, n);
  Put(mask, 0x0004, "IMGWNB", r->windowBottom, n);
  Put(mask, 0x0010, "IMGHIS", r->histogramStretch, n);
  Put(mask, 0x0008, "IMGFMT", CompressionToDevice(r->compressionMode), n);
  Put(mask, 0x0020, "IMGJQF", r->jpegQuality, n);
  Put(mask, 0x0100, "IMGEDG", r->edgeEnhancement, n);
  Put(mask, 0x0200, "IMGGAM", r->gammaCorrection, n);
  Put(mask, 0x0400, "IMGUSH", r->ultraTextFilter, n);
  Put(mask, 0x0800, "IMGINF", r->infinityFilter, n);
  // The imager gets 2 for any flipImage other than 0, so a caller's 1 goes out as 2.
  Put(mask, 0x1000, "IMGROT", r->flipImage ? 2 : 0, n);
  if (g_bHasSpeckleFilter) Put(mask, 0x2000, "IMGFSP", r->speckleFilter, n);
  if (g_bHasAdaptiveTextFilter && wide) Put(mask, 0x8000, "IMGAUT", r->adaptiveTextFilter, n);
  if (g_bHasUnsharpenFilter) Put(mask, 0x4000, "IMGSNZ", r->unsharpenFilter, n);
  if (n == 0) return RESULT_SUCCESS;
  const Exchanged e = Exchange(g_szCommand, n, option);
  if (!e.ok) {
    // Exchange completes the reply after a success or a refusal. After another failure it is done
    // here; the error was already saved in e, so the result below does not depend on this call.
    if (!e.refused) CompleteReply(e.length);
    return FailureFromError(e.error);
  }
  if (!ParseReply(e.reply, e.length)) return RESULT_SUCCESS;
  // Filled in after ParseReply so that the record's own values are what stays in the cache. The
  // compression mode is thus kept in the application's numbering and not as 5, 9 or 6, and
  // flipImage as the caller gave it.
  ImageTransferConfig_t& t = g_imageTransfer;
  if (mask & 0x0002) t.subsample = r->subsample;
  if (mask & 0x0004) {
    t.windowLeft = r->windowLeft;
    t.windowTop = r->windowTop;
    t.windowRight = r->windowRight;
    t.windowBottom = r->windowBottom;
  }
  if (mask & 0x0010) t.histogramStretch = r->histogramStretch;
  if (mask & 0x0008) t.compressionMode = r->compressionMode;
  if (mask & 0x0020) t.jpegQuality = r->jpegQuality;
  if (mask & 0x0100) t.edgeEnhancement = r->edgeEnhancement;
  if (mask & 0x0200) t.gammaCorrection = r->gammaCorrection;
  if (mask & 0x0400) t.ultraTextFilter = r->ultraTextFilter;
  if (mask & 0x0800) t.infinityFilter = r->infinityFilter;
  if (mask & 0x1000) t.flipImage = r->flipImage;
  if ((mask & 0x2000) && g_bHasSpeckleFilter) t.speckleFilter = r->speckleFilter;
  if ((mask & 0x4000) && g_bHasUnsharpenFilter) t.unsharpenFilter = r->unsharpenFilter;
  // A filter the imager lacks, or a record too short to name it, is kept as 0. The short record's
  // field is not read.
  if (mask & 0x8000) t.adaptiveTextFilter = g_bHasAdaptiveTextFilter && wide ? r->adaptiveTextFilter : 0;
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 9, sequence.

Result_t ReadSequence(char q, SequenceConfig_t* r) {
  const uint32_t mask = r->dwMask;
  ClearCommand();
  uint32_t n = 0;
  Ask(mask, 0x1, "SEQ_EN", q, n);
  Ask(mask, 0x2, "SEQBLK", q, n);
  // A mask without a known bit is a bad parameter here, while WriteSequence takes it as nothing to
  // do.
  if (n == 0) return RESULT_INVALID_PARAMETER;
  // Keeps the exchange, because the block in its reply is examined a second time below.
  Exchanged e;
  if (!AskAndParse(n, &e)) return RESULT_COMMUNICATION_FAILED;
  const SequenceConfig_t& c = g_configCache.sequence;
  if (mask & 0x2) {
    // A block the parser could not read leaves no entries: the read failed.
    char value[kMaxTokenLength + 1];
    // The block is parsed into a scratch record, since just the outcome matters; the entries
    // handed to the caller come from the cache.
    SequenceConfig_t check{};
    if (!SequenceValue(e.reply, e.length, value, sizeof value) ||
        ParseSequenceBlock(value, &check) != RESULT_SUCCESS)
      return RESULT_COMMUNICATION_FAILED;
  }
  if (mask & 0x1) r->sequenceEnable = c.sequenceEnable;
  if (mask & 0x2) {
    r->entryCount = c.entryCount;
    // Copies the whole array, so entries beyond entryCount are overwritten in the caller's record
    // too.
    std::memcpy(r->entries, c.entries, sizeof r->entries);
  }
  return RESULT_SUCCESS;
}

Result_t WriteSequence(SequenceConfig_t* r, int32_t option) {
  const uint32_t mask = r->dwMask;
  ClearCommand();
  uint32_t n = 0;
  Put(mask, 0x1, "SEQ_EN", r->sequenceEnable, n);
  if (mask & 0x2) {
    char block[kMaxTextItem + 1];
    // Built before anything is sent: with one invalid entry nothing reaches the imager, not even
    // the SEQ_EN already composed. The buffer has one byte more than the limit for the terminator.
    if (BuildSequenceBlock(r, block, sizeof block, kMaxTextItem) != RESULT_SUCCESS) return RESULT_INVALID_PARAMETER;
    n = AppendText(g_szCommand, "SEQBLK", block, n);
  }
  if (n == 0) return RESULT_SUCCESS;
  if (!Exchange(g_szCommand, n, option).ok) return RESULT_COMMUNICATION_FAILED;
  SequenceConfig_t& c = g_configCache.sequence;
  if (mask & 0x1) c.sequenceEnable = r->sequenceEnable;
  if (mask & 0x2) {
    c.entryCount = r->entryCount;
    std::memcpy(c.entries, r->entries, sizeof c.entries);
  }
  // The cache mask gathers the parts written so far and is not replaced, so writing the enable
  // flag does not hide an earlier block.
  c.dwMask |= mask & 0x3;
  return RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Item 10, everything.

Result_t ReadAll(char q, AllConfig_t* r) {
  ResetCacheItem(CONFIG_ITEM_ALL);
  ClearCommand();
  // The body is the query character alone, without a tag, hence the length of 1 passed below.
  g_szCommand[0] = q;
  g_szCommand[1] = '\0';
  if (!AskAndParse(1)) return RESULT_COMMUNICATION_FAILED;
  // Version texts are read on their own after the settings were parsed, because ReadVersion builds
  // a new command and its exchange reuses the reply buffer. It must run before the cache is copied
  // out. Its result is not looked at, so the settings are returned even when the version query
  // fails.
  VersionInfo_t version{};
  version.dwStructSize = sizeof version;
  version.dwMask = 0xFF;
  ResetCacheItem(CONFIG_ITEM_VERSION);
  ReadVersion(&version);
  // Saved because the assignment below replaces the whole record, its size included.
  const uint32_t size = r->dwStructSize;
  *r = g_configCache;
  r->dwStructSize = size;
  return RESULT_SUCCESS;
}

Result_t WriteAll(AllConfig_t* r, int32_t option) {
  // The parts go through qmxWriteConfigItem in this order, so each one's own size and mask are
  // checked as in a separate call. The version is not listed, as that function refuses it.
  const struct {
    ConfigItem_t item;
    void* record;
  } parts[] = {
      {CONFIG_ITEM_BEEPER, &r->beeper},
      {CONFIG_ITEM_TRIGGER, &r->trigger},
      {CONFIG_ITEM_DECODER, &r->decoder},
      {CONFIG_ITEM_POWER, &r->power},
      {CONFIG_ITEM_SYMBOLOGY, &r->symbology},
      {CONFIG_ITEM_IMAGE_ACQUISITION, &r->imageAcquisition},
      {CONFIG_ITEM_IMAGE_TRANSFER, &r->imageTransfer},
      {CONFIG_ITEM_SEQUENCE, &r->sequence},
  };
  for (const auto& p : parts) {
    const Result_t result = qmxWriteConfigItem(p.item, p.record, option);
    // Stops at the first failure. The parts before it have been written and are not taken back,
    // while those after it were not sent.
    if (result != RESULT_SUCCESS) return result;
  }
  return RESULT_SUCCESS;
}

// Size and mask of a record: 260 for a size other than the item's (item 8
// takes 80 to 84), 15 for a mask of 0 where the item has one that must be set.
Result_t CheckRecord(int item, const void* record, bool maskZeroAllowed) {
  // info is not tested here: both callers have already turned down items that ConfigItemInfoFor
  // does not know.
  const ConfigItemInfo* info = ConfigItemInfoFor(item);
  const uint32_t size = SizeOf(record);
  if (item == CONFIG_ITEM_IMAGE_TRANSFER) {
    if (size < 80 || size > sizeof(ImageTransferConfig_t)) return RESULT_STRUCT_SIZE_MISMATCH;
  } else if (size != info->size) {
    return RESULT_STRUCT_SIZE_MISMATCH;
  }
  if (info->fullMask != 0 && !maskZeroAllowed) {
    uint32_t mask = 0;
    // The mask is the second 32-bit word of a record, right after the size. Items with a fullMask
    // of 0 skip this test.
    std::memcpy(&mask, static_cast<const char*>(record) + sizeof(uint32_t), sizeof mask);
    if (mask == 0) return RESULT_INVALID_PARAMETER;
  }
  return RESULT_SUCCESS;
}

}  // namespace

// Sends table indexes and not the rate or format themselves. Flow control goes between the two
// when it is switched on. On failure neither g_szCommand nor *length is changed.
Result_t ComposeSerialPortCommand(const ConnectConfig_t& r, uint32_t* length) {
  const int baud = BaudTableIndex(r.dwBaudRate);
  const int word = WordFormatIndex(r.dwDataBits, r.dwParity, r.dwStopBits);
  // The format is tested before the rate, so when both are unknown the result names the port
  // settings.
  if (word < 0) return RESULT_PORT_SETTINGS_UNSUPPORTED;
  if (baud < 0) return RESULT_INVALID_PARAMETER;  // the imager would refuse it anyway
  ClearCommand();
  uint32_t n = AppendNumber(g_szCommand, "232BAD", baud, 0);
  if (g_bHwFlowControl) n = AppendNumber(g_szCommand, "232CTS", 1, n);
  n = AppendNumber(g_szCommand, "232WRD", word, n);
  *length = n;
  return RESULT_SUCCESS;
}

// Writes an entry as two hex digits of the code id, four decimal digits of length, the match text
// in hex and "FF"; one more "FF" closes the list. Code id 'b' with length 12 and text "AB" gives
// "62", "0012", "4142", "FF", "FF", so "6200124142FFFF". text is written to only on success.
Result_t BuildSequenceBlock(const SequenceConfig_t* sequence, char* text, size_t size, size_t maxLength) {
  if (!IsReadable(sequence) || !IsReadable(text) || size == 0) return RESULT_INVALID_PARAMETER;
  const int32_t count = sequence->entryCount;
  if (count < 0 || count > SEQUENCE_ENTRY_COUNT) return RESULT_INVALID_PARAMETER;
  // One byte of the buffer is set aside for the terminator; size is at least 1 by now, so the
  // subtraction cannot wrap.
  const size_t limit = std::min(maxLength, size - 1);
  std::string out;
  // No entries, or a first entry marked empty, is sent as "FFFF", an empty list.
  if (count == 0 || sequence->entries[0].symbology == kEmptySequenceSymbology) {
    out = "FFFF";
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const SequenceEntry_t& e = sequence->entries[i];
      const char code = CodeIdOf(e.symbology);
      // The range keeps the length at four digits, so an item is six characters and fits its
      // buffer with the terminator.
      if (code == 0 || e.length < 0 || e.length > 9999) return RESULT_INVALID_PARAMETER;
      char item[8];
      std::snprintf(item, sizeof item, "%02x%04d", static_cast<unsigned char>(code), static_cast<int>(e.length));
      out += item;
      // Within the field, at most the 31 characters the imager uses.
      const size_t len = strnlen(e.matchString, 31);
      for (size_t k = 0; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(e.matchString[k]);
        if (c == 0xFF) return RESULT_INVALID_PARAMETER;  // would read as the end of the string
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
      }
      out += "FF";
    }
    out += "FF";
  }
  if (out.size() > limit) return RESULT_INVALID_PARAMETER;  // never sent cut
  std::memcpy(text, out.data(), out.size());
  text[out.size()] = '\0';
  return RESULT_SUCCESS;
}

}  // namespace qmx

using namespace qmx;

QMX_EXTERN_C QMX_API Result_t qmxReadConfigItem(int32_t current, ConfigItem_t item, void* record) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  // The connection is tested before the arguments, so a bad record on a closed connection gives
  // "not connected". DeviceReady further down adds the device object and the reply buffer, which
  // the item functions use without testing.
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(record) || ConfigItemInfoFor(item) == nullptr) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const char q = QueryChar(current);
  switch (item) {
    case CONFIG_ITEM_BEEPER:
    case CONFIG_ITEM_TRIGGER:
    case CONFIG_ITEM_DECODER:
    case CONFIG_ITEM_POWER:
    case CONFIG_ITEM_VERSION:
    case CONFIG_ITEM_IMAGE_ACQUISITION:
    case CONFIG_ITEM_IMAGE_TRANSFER: {
      // The old cache values go before the query, since some read functions copy the whole cache
      // record to the caller.
      ResetCacheItem(item);
      // For the two image items an empty mask is a valid request that reads nothing.
      const bool maskZeroAllowed = item == CONFIG_ITEM_IMAGE_ACQUISITION || item == CONFIG_ITEM_IMAGE_TRANSFER;
      if (const Result_t r = CheckRecord(item, record, maskZeroAllowed); r != RESULT_SUCCESS) return r;
      break;
    }
    case CONFIG_ITEM_SYMBOLOGY:
      // Symbologies have their own function, which gets the record without a size or mask check
      // from here.
      return qmxReadSymbologyConfig(current, SYM_ALL, record);
    default:
      // Line settings, sequence and the full record come this way and keep their cache for now;
      // ReadAll resets it itself.
      if (const Result_t r = CheckRecord(item, record, false); r != RESULT_SUCCESS) return r;
      break;
  }
  switch (item) {
    case CONFIG_ITEM_BEEPER: return ReadBeeper(q, static_cast<BeeperConfig_t*>(record));
    case CONFIG_ITEM_TRIGGER: return ReadTrigger(q, static_cast<TriggerConfig_t*>(record));
    case CONFIG_ITEM_DECODER: return ReadDecoder(q, static_cast<DecoderConfig_t*>(record));
    case CONFIG_ITEM_POWER: return ReadPower(q, static_cast<PowerConfig_t*>(record));
    case CONFIG_ITEM_VERSION: return ReadVersion(static_cast<VersionInfo_t*>(record));
    case CONFIG_ITEM_SERIAL_PORT: return ReadSerialPort(q, static_cast<ConnectConfig_t*>(record));
    case CONFIG_ITEM_IMAGE_ACQUISITION: return ReadAcquisition(current, static_cast<ImageAcquisitionConfig_t*>(record));
    case CONFIG_ITEM_IMAGE_TRANSFER: return ReadTransfer(q, static_cast<ImageTransferConfig_t*>(record));
    case CONFIG_ITEM_SEQUENCE: return ReadSequence(q, static_cast<SequenceConfig_t*>(record));
    case CONFIG_ITEM_ALL: return ReadAll(q, static_cast<AllConfig_t*>(record));
    // Reached by an item that ConfigItemInfoFor knows but that has no reader above.
    default: return RESULT_INVALID_PARAMETER;
  }
}

QMX_EXTERN_C QMX_API Result_t qmxWriteConfigItem(ConfigItem_t item, void* record, int32_t writeOption) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(record) || ConfigItemInfoFor(item) == nullptr) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  // The version cannot be set. This is decided before the record's size is checked, so the answer
  // is the same for a record of the wrong size.
  if (item == CONFIG_ITEM_VERSION) return RESULT_UNSUPPORTED_FUNCTION;
  if (item == CONFIG_ITEM_SYMBOLOGY) return qmxWriteSymbologyConfig(SYM_ALL, record, writeOption);
  const bool maskZeroAllowed = item == CONFIG_ITEM_IMAGE_ACQUISITION || item == CONFIG_ITEM_IMAGE_TRANSFER;
  // Checked once for all items below, so the write functions can rely on the record's size and,
  // outside the image items, on a mask other than 0 where the item has one.
  if (const Result_t r = CheckRecord(item, record, maskZeroAllowed); r != RESULT_SUCCESS) return r;
  switch (item) {
    case CONFIG_ITEM_BEEPER: return WriteBeeper(static_cast<BeeperConfig_t*>(record), writeOption);
    case CONFIG_ITEM_TRIGGER: return WriteTrigger(static_cast<TriggerConfig_t*>(record), writeOption);
    case CONFIG_ITEM_DECODER: return WriteDecoder(static_cast<DecoderConfig_t*>(record), writeOption);
    case CONFIG_ITEM_POWER: return WritePower(static_cast<PowerConfig_t*>(record), writeOption);
    case CONFIG_ITEM_SERIAL_PORT: return WriteSerialPort(static_cast<ConnectConfig_t*>(record), writeOption);
    case CONFIG_ITEM_IMAGE_ACQUISITION:
      return WriteAcquisition(static_cast<ImageAcquisitionConfig_t*>(record), writeOption);
    case CONFIG_ITEM_IMAGE_TRANSFER: return WriteTransfer(static_cast<ImageTransferConfig_t*>(record), writeOption);
    case CONFIG_ITEM_SEQUENCE: return WriteSequence(static_cast<SequenceConfig_t*>(record), writeOption);
    // WriteAll calls this function again for its parts, so the line lock is taken a second time on
    // the same thread.
    case CONFIG_ITEM_ALL: return WriteAll(static_cast<AllConfig_t*>(record), writeOption);
    default: return RESULT_INVALID_PARAMETER;
  }
}
