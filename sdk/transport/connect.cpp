// Connection management: qmxConnect, qmxNamedConnect, qmxDisconnect,
// qmxEngineConnected and qmxSetHardwareLineDllFileName.
#include "transport/connect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_model.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "platform/port_list.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "transport/capture.h"
#include "transport/exchange_codes.h"
#include "transport/menu_command.h"
#include "transport/reader_thread.h"
#include "transport/debug_log_switch.h"

namespace qmx {

int ParseReply(const char* reply, size_t length);

namespace {

const plat::KeyPath kSdkKey{"SOFTWARE", "Quillon", "VistaDemos"};
const plat::KeyPath kTimeoutsKey{"SOFTWARE", "Quillon", "VistaDemos", "CommPortTimeouts"};
const plat::KeyPath kPortListKey{"HARDWARE", "DEVICEMAP", "SERIALCOMM"};
constexpr const char* kTimeoutNames[5] = {"ReadIntervalTimeout", "ReadTimeoutMultiplier", "ReadTimeoutConstant",
                                          "WriteTimeoutMultiplier", "WriteTimeoutConstant"};
// Prefixes of value names under kPortListKey, compared without regard to case. A match sets
// g_bHighBaud, which permits rates above 115200 and selects kHighBauds for the rate search.
constexpr const char* kHighRateFamilies[] = {"\\Device\\SIO950", "\\Device\\SIOSCAN", "\\Device\\SIO_SCAN",
                                             "\\Device\\VCP", "\\Device\\RORADU"};
// The rate search tries both tables from left to right, so the fastest rate that answers wins.
constexpr uint32_t kHighBauds[] = {921600, 460800, 230400, 115200, 38400};
constexpr uint32_t kPlainBauds[] = {115200, 57600, 38400, 19200, 9600, 4800};
constexpr size_t kMaxPortListValues = 64;
constexpr uint32_t kMaxComNumber = 256;
constexpr uint32_t kVerifyMs = 2500;
constexpr uint32_t kSettleMs = 500;
constexpr uint32_t kDrainReadMs = 100;
constexpr uint32_t kProbeReadMs = 50;
constexpr int kMaxDrainBytes = 1023;
constexpr int32_t kDefaultTriggerTimeout = 6000;
constexpr int32_t kPresetDimension = 1280;
constexpr int32_t kMaxDimension = 8192;
constexpr const char* kIdentityBody = "HDWTOK;TERMID?;IMGMXX?;ENGFSL";
// Used when the caller passes no configuration. The first field must equal the structure size,
// because qmxNamedConnect checks it for the default as well.
const ConnectConfig_t kDefaultConfig{sizeof(ConnectConfig_t), 115200, 8, 'N', 1, 1};

// A connect to an imager in its boot code stops before the engine is set up;
// the set-up follows once a firmware download has brought the application
// back, with the line settings that connect was given.
bool g_bSetUpPending = false;
// Meaningful only while g_bSetUpPending is true.
ConnectConfig_t g_pendingConfig = kDefaultConfig;

// The casts to unsigned char matter: toupper is undefined for negative char values.
bool startsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Takes the pointer by reference and nulls it, so a second call on the same global does nothing.
template <typename T>
void destroy(T*& p) {
  delete p;
  p = nullptr;
}

// Closes the port under the line lock, then deletes the object after the inner scope has released
// that lock.
void destroyDevice() {
  if (!g_pImager) return;
  {
    LineLock line;
    g_pImager->CloseDriver();
  }
  destroy(g_pImager);
}

// The null pointers left here are what makes the next connect allocate again: qmxNamedConnect
// tests the reply buffer and SetUpEngine the image buffer.
void freeBuffers() {
  delete[] g_pImageBuffer;
  g_pImageBuffer = nullptr;
  g_dwImageBufferSize = 0;
  delete[] g_pReplyBuffer;
  g_pReplyBuffer = nullptr;
}

// Drops the library and every entry; the caller holds the hardware-line lock.
void dropLibraryLocked() {
  // The entries point into the library's code, so they are cleared before the library goes.
  g_pfnSetHardwareTrigger = g_pfnPreOpenConfigPort = g_pfnPostCloseConfigPort = nullptr;
  destroy(g_hHardwareLineDll);
}

// Passes g_nPortIndex to the post-close entry, so the index must still be that of the port just
// closed and the port must be closed first.
void releaseHardwareLines(bool postClose) {
  LockHardwareLine();
  if (g_hHardwareLineDll && postClose && g_pfnPostCloseConfigPort) g_pfnPostCloseConfigPort(g_nPortIndex);
  dropLibraryLocked();
  UnlockHardwareLine();
}

// Matches capital letters only: 'E' gives Even, while 'e' falls to the default and gives None.
plat::Parity parityCode(uint32_t letter) {
  switch (letter) {
    case 'O':
      return plat::Parity::Odd;
    case 'E':
      return plat::Parity::Even;
    case 'M':
      return plat::Parity::Mark;
    case 'S':
      return plat::Parity::Space;
    default:
      return plat::Parity::None;  // any other counts as none
  }
}

// Reads the device's present settings first, so that fields the record does not carry keep their
// values. Returns whether the device accepted the result.
bool applyLine(const PortOpenRecord& r) {
  _tagRS232_PORT_CONFIG c{};
  g_pImager->GetCommPortConfig(&c);
  c.dwBaudRate = r.dwBaudRate;
  c.dwStopBits = r.dwStopBits;
  c.dwDataBits = r.bDataBits;
  c.dwParity = r.dwParity;
  c.dwHandshake = r.dwHandshake;
  return g_pImager->SetCommPortConfig(&c) != 0;
}

// A bare body exchanged into the reply buffer and completed; 0 on failure.
uint32_t exchange(const char* body, uint32_t firstRead, uint32_t needAtLeast = 1) {
  // The caller holds the line lock. The reply stays in g_pReplyBuffer until the next exchange
  // overwrites it, so it must be parsed or tested before then.
  uint32_t got = 0;
  const uint32_t n = static_cast<uint32_t>(std::strlen(body));
  if (!g_pImager->WriteReadBulkData(const_cast<char*>(body), n, g_pReplyBuffer,
                                    std::min<uint32_t>(firstRead, kReplyBufferSize), &got) ||
      got < needAtLeast)
    return 0;
  return CompleteReply(got);
}

// The engine answers the tag with a value: neither ENQ nor NAK after it.
bool tagAnswered(const char* body) {
  // The tags passed here have six letters, so index 6 is the first byte after the tag; the length
  // test comes first so that a stale byte is never judged.
  const uint32_t total = exchange(body, kReplyBufferSize);
  return total > 6 && g_pReplyBuffer[6] != kEnq && g_pReplyBuffer[6] != kNak;
}

// Undoes a partly finished connect. The reader stops first because it uses the objects deleted
// below, and the port closes before the hardware-line library gets its post-close call.
void rollBack() {
  StopReaderThread();
  destroyDevice();
  destroy(g_hPollTriggerData);
  destroy(g_hCancelEvent);
  destroy(g_hDecodeBufferMutex);
  freeBuffers();
  releaseHardwareLines(true);
  g_bConnected = false;
}

Result_t loadHardwareLines(const char* name);

}  // namespace

// Turns a port name into a zero-based index, or -1. Only the digits at the end count: "COM12:"
// loses its colon, yields 12 and returns 11. A name starting with '/' is first resolved to its COM
// name.
int32_t PortIndexOfName(const char* name) {
  if (!name) return -1;
  std::string s(name, strnlen(name, kPathSize));
  if (!s.empty() && s[0] == '/') {
    const auto entry = plat::resolvePort(s);
    if (!entry || entry->comName.empty()) return -1;
    s = entry->comName;
  }
  if (!s.empty() && s.back() == ':') s.pop_back();
  size_t start = s.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(s[start - 1]))) --start;
  // Without digits stoul would throw, and more than three would exceed the range anyway, so both
  // are turned away before the conversion.
  if (start == s.size() || s.size() - start > 3) return -1;
  const uint32_t number = static_cast<uint32_t>(std::stoul(s.substr(start)));
  if (number < 1 || number > kMaxComNumber) return -1;
  return static_cast<int32_t>(number) - 1;
}

// Looks for the port in the system's list and, as a side effect, decides g_bHighBaud for it. The
// COM name is the text of a value and must match exactly; the driver family is read from the
// value's name. The flag is cleared even when the port is not found.
bool FindSerialPort(int32_t index) {
  g_bHighBaud = false;
  if (index < 0 || index > 255) return false;
  const std::string com = "COM" + std::to_string(index + 1);
  plat::RegistryView view;
  const auto values = view.values(kPortListKey);
  const size_t n = std::min(values.size(), kMaxPortListValues);
  for (size_t i = 0; i < n; ++i) {
    if (values[i].type != plat::SettingsValue::Type::String || values[i].text != com) continue;
    for (const char* family : kHighRateFamilies)
      if (startsWithNoCase(values[i].name, family)) g_bHighBaud = true;
    return true;
  }
  return false;
}

// With powerUserOnly it returns whether the PowerUser value is 1 and leaves the globals alone.
// Otherwise it refreshes the flow control wish and the time-outs and returns true whatever it
// found.
bool ReadRegistrySettings(bool powerUserOnly) {
  plat::RegistryView view;
  if (powerUserOnly) return view.dword(kSdkKey, "PowerUser").value_or(0) == 1;
  g_bWantHwFlowControl = view.dword(kSdkKey, "UseHardwareFlowControl").value_or(0) != 0;
  for (int i = 0; i < 5; ++i) {
    const auto v = view.dword(kTimeoutsKey, kTimeoutNames[i]);
    // The separate flag keeps an absent value apart from a stored zero, which OpenPort treats
    // differently.
    g_bCommPortTimeoutSet[i] = v.has_value();
    g_dwCommPortTimeouts[i] = v.value_or(0);
  }
  return true;
}

// Replaces any earlier device object. On failure the new object stays in g_pImager, so that
// EstablishLink can still read its last error.
bool OpenPort(PortOpenRecord& r) {
  destroyDevice();
  g_pImager = new CComImager;
  g_pImager->SetSendWakeupChar(1);
  bool readTimeouts = false;
  // Looks at the three read values only: the write values take effect just when at least one read
  // value is set and above zero.
  for (int i = 0; i < 3; ++i) readTimeouts |= g_bCommPortTimeoutSet[i] && g_dwCommPortTimeouts[i] > 0;
  if (readTimeouts) {
    uint32_t fields[5];
    // A value missing from the registry goes out as 0xFFFFFFFF, a stored zero as zero.
    for (int i = 0; i < 5; ++i) fields[i] = g_bCommPortTimeoutSet[i] ? g_dwCommPortTimeouts[i] : 0xFFFFFFFFu;
    _COMMTIMEOUTS t{fields[0], fields[1], fields[2], fields[3], fields[4]};
    g_pImager->SetCommPortTimeouts(&t);
  }
  if (!g_pImager->OpenDriver(reinterpret_cast<char*>(&r))) return false;
  // Above 115200 the probe decides whether the port runs the rate.
  return applyLine(r) || r.dwBaudRate > 115200;
}

namespace {

// Ends a download (CAN CAN) and an image transfer (the abort) that an earlier
// host left running, then drains the line for the settle time and on until
// it has been quiet for a moment, within kClearLineMs. False when the device
// was still sending at the end.
bool clearLine(CComImager& d) {
  const char cancel[2] = {0x18, 0x18};
  const char abort[3] = {0x1B, 0x1B, 0x1B};
  d.WriteBulkData(const_cast<char*>(cancel), sizeof cancel, 0, 1);
  d.WriteBulkData(const_cast<char*>(abort), sizeof abort, 0, 1);
  const uint32_t saved = d.GetIoTimeOut();
  const uint32_t start = plat::tickCount();
  uint32_t lastData = start;
  bool quiet = false;
  char sink[4096];
  for (;;) {
    const uint32_t now = plat::tickCount();
    // Both conditions must hold: the settle time has passed since the start, and the quiet time
    // since the last byte. Unsigned subtraction keeps them right when the tick count wraps.
    if (now - start >= kSettleMs && now - lastData >= kClearQuietMs) {
      quiet = true;
      break;
    }
    if (now - start >= kClearLineMs) break;
    // Each read waits for the quiet time at most, and for less near the end, so the loop does not
    // overrun kClearLineMs by a full read.
    d.SetIoTimeOut(std::min(kClearQuietMs, kClearLineMs - (now - start)));
    uint32_t got = 0;
    d.ReadBulkData(sink, sizeof sink, &got);
    if (got > 0) lastData = plat::tickCount();
    // A read that merely timed out reports kErrorNoReply and the loop goes on; any other error
    // means the line itself failed.
    if (got == 0 && d.GetLastError() != portcore::kErrorNoReply) {
      // A line that has gone has nothing more to drain; the probe finds out.
      const uint32_t spent = plat::tickCount() - start;
      if (spent < kSettleMs) plat::sleepMs(kSettleMs - spent);
      quiet = true;
      break;
    }
  }
  d.SetIoTimeOut(saved);
  d.FlushInputBuffer();
  return quiet;
}

}  // namespace

// Set by the probe that clears the line and reported by qmxConnectFoundLineBusy.
bool g_bLineBusyAtConnect = false;

// Applies the record's line settings, sends SYN C CR and accepts a four-byte answer that starts
// with ACK NAK and whose third byte suits the word format. A false result leaves the port open, so
// the caller can try another rate. The device's I/O time-out is restored on either result.
bool ProbeImager(const PortOpenRecord& r, bool clearFirst) {
  CComImager& d = *g_pImager;
  const uint32_t saved = d.GetIoTimeOut();
  char zero = 0;
  d.WriteBulkData(&zero, 1);
  plat::sleepMs(1);
  const uint32_t start = plat::tickCount();
  // Running out of time here is not a failure; the exchange below decides.
  while (!d.VerifyConnection()) {
    if (plat::tickCount() - start >= kVerifyMs) break;
    plat::sleepMs(10);
  }
  if (clearFirst)
    g_bLineBusyAtConnect = !clearLine(d);
  else
    plat::sleepMs(kSettleMs);
  // The result is ignored on purpose of the probe: a rate the port cannot run shows up as a
  // missing answer.
  applyLine(r);
  unsigned char answer[4] = {};
  bool ok = false;
  for (int round = 0; round < kMaxProbeRounds; ++round) {
    // During the rate search g_bSkipProbeDrain is set, which leaves out this drain and limits the
    // probe to one round, so a wrong rate costs less time.
    if (!g_bSkipProbeDrain) {
      d.SetIoTimeOut(kDrainReadMs);
      char b;
      uint32_t got = 0;
      // Reads single bytes until a read brings none. The limit of 1023 bytes keeps a device that
      // never stops sending from holding the loop.
      for (int i = 0; i < kMaxDrainBytes && d.ReadBulkData(&b, 1, &got) && got == 1; ++i) {
      }
      d.FlushInputBuffer();
      d.FlushWriteBuffer();
    }
    d.SetIoTimeOut(kProbeReadMs);
    char probe[3] = {kSyn, 'C', kCr};
    uint32_t got = 0;
    // A failed or short exchange ends the probe at once. Only a full answer with the wrong first
    // bytes earns another round, since it may be left-over data.
    if (!d.WriteReadBulkData(probe, sizeof probe, answer, sizeof answer, &got) || got != sizeof answer) break;
    if (answer[0] == static_cast<unsigned char>(kAck) && answer[1] == static_cast<unsigned char>(kNak)) {
      ok = true;
      break;
    }
    if (g_bSkipProbeDrain) break;
  }
  d.SetIoTimeOut(saved);
  if (!ok) return false;
  // The mask clears bits 4 and 5, so 0xCE, 0xDE, 0xEE and 0xFE all compare as 0xCE.
  const unsigned char c = answer[2] & 0xCF;
  // Seven data bits or no parity take this test; eight data bits with parity take the next one;
  // any other width passes on the ACK NAK alone.
  if (r.bDataBits == 7 || r.dwParity == 0) return c == 0xCE || c == 0x4E;
  if (r.bDataBits == 8) return c == 0x8F || c == 0xCE;
  return true;
}

// Opens the port and finds a rate at which the imager answers: the requested one, then 115200 and
// 38400, then the table when the record asks for auto baud. On success the device stays open in
// g_pImager and g_dwLinkBaud holds the rate found, which may differ from the requested one. On
// failure the device is gone.
bool EstablishLink(PortOpenRecord& r) {
  g_dwLastOpenError = 0;
  g_bLineBusyAtConnect = false;
  destroyDevice();
  g_bBootCode = false;
  bool link = false;
  uint32_t rate = 0;
  const bool open = OpenPort(r);
  if (!open) {
    // Saved now because destroyDevice below takes the error with it; qmxNamedConnect uses it to
    // tell a port in use from a missing imager.
    g_dwLastOpenError = g_pImager ? g_pImager->GetLastError() : 0;
  } else {
    bool first = true;
    for (uint32_t baud : {r.dwBaudRate, 115200u, 38400u}) {
      PortOpenRecord at = r;
      at.dwBaudRate = baud;
      // Only the first probe clears the line; the later ones just wait for the settle time.
      const bool clear = first;
      first = false;
      if (ProbeImager(at, clear)) {
        link = true;
        rate = baud;
        break;
      }
    }
  }
  // A search needs an open port; a port that would not open has no rate to find.
  if (!link && open && g_dwLastOpenError != portcore::kErrorAccessDenied && r.bAutoBaud) {
    g_bSkipProbeDrain = true;
    const uint32_t* table = g_bHighBaud ? kHighBauds : kPlainBauds;
    const size_t count = g_bHighBaud ? std::size(kHighBauds) : std::size(kPlainBauds);
    for (size_t i = 0; i < count && !link; ++i) {
      PortOpenRecord at = r;
      at.dwBaudRate = table[i];
      // The search fixes the format at eight data bits, no parity and one stop bit, whatever the
      // caller asked for.
      at.bDataBits = 8;
      at.dwParity = 0;
      at.dwStopBits = 0;
      applyLine(at);
      if (ProbeImager(at)) {
        link = true;
        rate = table[i];
      }
    }
    // Must be cleared again, or the probes of the next connect would skip their drain and stop
    // after one round.
    g_bSkipProbeDrain = false;
  }
  if (!link) {
    destroyDevice();
    return false;
  }
  g_dwLinkBaud = rate;
  char body[16] = {};
  uint32_t n = AppendNumber(body, "BUFMOD", 0, 0, sizeof body - 5);
  n = WrapTemporaryCommand(body, n);
  // A failed write matters here only when the error says boot code; after any other error the link
  // still counts as established.
  if (!g_pImager->WriteBulkData(body, n) && g_pImager->GetLastError() == portcore::kErrorBootCode) g_bBootCode = true;
  return true;
}

// Puts default names in place and then lets the imager's replies replace them. An early false
// leaves the defaults standing, which is why SetUpEngine can go on without looking at the result.
bool IdentifyEngine() {
  std::snprintf(g_szEngineId, sizeof g_szEngineId, "%s", "70x0");
  std::snprintf(g_szDeviceToken, sizeof g_szDeviceToken, "%s", "0x22");
  // What an earlier imager reported counts for nothing here: the engine
  // information is not read yet, and neither are its size and type.
  g_engineInfo = EngineInfo_t{};
  g_engineInfo.dwStructSize = sizeof g_engineInfo;
  g_capabilities.imageColumns = 0;
  g_capabilities.engineCode = 0;
  LineLock line;
  if (!line.held() || !g_pImager || !g_pReplyBuffer) return false;

  uint32_t total = exchange("\x16Y\rP_NAME?.", 16, 8);
  if (total == 0) return false;
  ParseReply(g_pReplyBuffer, total);

  // The body has 29 characters, so the first read asks for up to 285 bytes, and fewer than 29
  // count as failure.
  const uint32_t bodyLength = static_cast<uint32_t>(std::strlen(kIdentityBody));
  total = exchange(kIdentityBody, bodyLength + 256, bodyLength);
  if (total == 0) return false;
  // True when neither of the last two bytes is an ACK, that is, when the reply did not end as a
  // completed one. The engine name is then replaced at the end for widths from 1 to 640.
  bool fallback = !(total >= 1 && g_pReplyBuffer[total - 1] == kAck) && !(total >= 2 && g_pReplyBuffer[total - 2] == kAck);
  ParseReply(g_pReplyBuffer, total);

  // Three cases follow: above 640 columns the illumination is asked for too, no columns and no
  // engine code means an engine without imaging, and the rest goes straight to the filter queries.
  const int32_t width = g_capabilities.imageColumns;
  if (width > 640) {
    fallback = false;
    total = exchange("ENGILL*", kReplyBufferSize);
    if (total > 6 && g_pReplyBuffer[6] != kEnq && g_pReplyBuffer[6] != kNak)
      g_bHasSecondaryIllumination = total > 9;
  } else if (width <= 0 && g_capabilities.engineCode == 0) {
    fallback = false;
    g_bNoImagingCaps = true;
    g_bHasSpeckleFilter = g_bHasUnsharpenFilter = g_bHasAdaptiveTextFilter = false;
    // The default "70x0" becomes "EV70x0"; a name that already starts with 'E' or 'e' stays as it
    // is.
    if (std::toupper(static_cast<unsigned char>(g_szEngineId[0])) != 'E') {
      // Cut to fit: the name never runs past its buffer.
      char prefixed[sizeof g_szEngineId] = {'E', 'V'};
      // The three bytes held back are the two prefix letters and the terminator.
      const size_t keep = strnlen(g_szEngineId, sizeof g_szEngineId - 3);
      std::memcpy(prefixed + 2, g_szEngineId, keep);
      prefixed[2 + keep] = 0;
      std::memcpy(g_szEngineId, prefixed, sizeof prefixed);
    }
    return true;
  }
  // Each query overwrites the reply buffer, so the identity reply has to be parsed before this
  // point.
  g_bHasSpeckleFilter = tagAnswered("IMGFSP?");
  g_bHasUnsharpenFilter = tagAnswered("IMGSNZ?");
  g_bHasAdaptiveTextFilter = tagAnswered("IMGAUT?");
  if (fallback)
    std::snprintf(g_szEngineId, sizeof g_szEngineId, "%s", g_bSerialImager ? "EV7020" : "EV7020 USB");
  return true;
}

namespace {

// Queries the trigger time-out into the cache; false when no answer parsed.
bool queryTriggerTimeout() {
  LineLock line;
  if (!line.held()) return false;
  const uint32_t total = exchange("TRGSTO?", kReplyBufferSize);
  return total > 0 && ParseReply(g_pReplyBuffer, total) == 1;
}

void flushBoth() {
  LineLock line;
  g_pImager->FlushInputBuffer();
  g_pImager->FlushWriteBuffer();
}

bool checkedDimension(int32_t v) { return v >= 1 && v <= kMaxDimension; }

// Works in two ways. Without a device object it keeps the library only for PreOpenConfigPort and
// reports success even if nothing loads. With one it hands the file to the device and then looks
// up the trigger and post-close entries. A connect therefore calls it once before the port opens
// and once after. A null or empty name unloads.
Result_t loadHardwareLines(const char* name) {
  // A copy: name may be g_szHardwareLineDll itself.
  char file[kPathSize];
  const bool unload = !name || name[0] == 0;
  if (!unload) std::snprintf(file, sizeof file, "%s", name);
  if (!g_pImager) {
    LockHardwareLine();
    dropLibraryLocked();
    if (!unload) {
      auto* lib = new plat::Library;
      if (lib->open(file) && lib->symbol("PreOpenConfigPort")) {
        g_hHardwareLineDll = lib;
        g_pfnPreOpenConfigPort = reinterpret_cast<HardwareLineFn>(lib->symbol("PreOpenConfigPort"));
      } else {
        delete lib;
      }
    }
    UnlockHardwareLine();
    return RESULT_SUCCESS;
  }
  // The device object is the reader's too: the line lock comes first.
  LineLock line;
  // Either use of the file is enough for success: the device's own load, or an entry found below.
  bool ok = g_pImager->LoadHardwareLineFile(unload ? nullptr : file) != 0;
  LockHardwareLine();
  dropLibraryLocked();
  if (!unload) {
    auto* lib = new plat::Library;
    if (lib->open(file)) {
      g_pfnSetHardwareTrigger = reinterpret_cast<HardwareLineFn>(lib->symbol("SetHardwareTrigger"));
      g_pfnPostCloseConfigPort = reinterpret_cast<HardwareLineFn>(lib->symbol("PostCloseConfigPort"));
    }
    // A library with neither entry is of no use here and is deleted; one entry suffices to keep
    // it.
    if (g_pfnSetHardwareTrigger || g_pfnPostCloseConfigPort) {
      g_hHardwareLineDll = lib;
      ok = true;
    } else {
      delete lib;
    }
  }
  UnlockHardwareLine();
  return ok ? RESULT_SUCCESS : RESULT_DLL_NOT_FOUND;
}

// The connect's set-up of the engine, from the identification to the image
// buffer and the cached settings. The caller rolls back on failure.
Result_t SetUpEngine(const ConnectConfig_t& cfg) {
  IdentifyEngine();
  {
    VersionInfo_t version{};
    version.dwStructSize = sizeof version;
    version.dwMask = 0x04;  // "REV_WA"
    qmxReadConfigItem(1, CONFIG_ITEM_VERSION, &version);
  }

  g_pImager->SetSendWakeupChar(1);
  if (g_bSerialImager) {
    g_bHwFlowControl = g_bWantHwFlowControl;
    g_pImager->UseHardwareFlowControl(g_bHwFlowControl ? 1 : 0);
  } else {
    g_pImager->UseHardwareFlowControl(0);
  }

  // The rules for parity and stop bits hold before the word format is looked up.
  ConnectConfig_t line = cfg;
  // Indexes the letters by the parity code, so their order must follow the enumerators of
  // plat::Parity. An unknown letter such as 'X' becomes 'N'.
  line.dwParity = "NOEMS"[static_cast<int>(parityCode(cfg.dwParity))];
  line.dwStopBits = cfg.dwStopBits == 2 ? 2 : 1;
  if (qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &line, 1) != RESULT_SUCCESS) {
    // The imager already answered at the link rate, so a refused setting above 115200 is put down
    // to the speed.
    return cfg.dwBaudRate > 115200 ? RESULT_BAUD_TOO_FAST : RESULT_NOT_CONNECTED;
  }
  flushBoth();

  // Stale bytes can spoil the first query, so both directions are flushed before the second; after
  // two failures the cache gets 6000.
  if (!queryTriggerTimeout()) {
    flushBoth();
    if (!queryTriggerTimeout()) g_triggerSession.triggerTimeout = kDefaultTriggerTimeout;
  }

  ImagerCapabilities_t caps{sizeof caps, kPresetDimension, kPresetDimension, 0, 0, 0};
  const Result_t capsResult = qmxReadImagerCapabilities(&caps);
  if (capsResult != RESULT_SUCCESS) {
    char text[80];
    std::snprintf(text, sizeof text, "qmxReadImagerCapabilities() Failed: %d", static_cast<int>(capsResult));
    plat::debugOutput(text);
    // Set again because the failed call may have changed the structure.
    caps.imageColumns = caps.imageRows = kPresetDimension;
  } else {
    g_imageTransferDebug.windowRight = caps.imageColumns;
    g_imageTransferDebug.windowBottom = caps.imageRows;
    // Integer division: 1280 columns give 6, 640 give 3.
    g_imageTransferDebug.subsample = caps.imageColumns / 213;
  }

  if (!g_pImageBuffer) {
    // Dimensions the imager reports beyond any engine's are not trusted.
    const bool sane = checkedDimension(caps.imageColumns) && checkedDimension(caps.imageRows);
    const uint64_t columns = sane ? caps.imageColumns : kPresetDimension;
    const uint64_t rows = sane ? caps.imageRows : kPresetDimension;
    // One and a half bytes per pixel plus 16384: 1280 by 1280 gives 2,473,984 bytes. At the limit
    // of 8192 by 8192 the size is 100,679,680, so the cast to 32 bits below loses nothing.
    const uint64_t size = columns * rows * 3 / 2 + 16384;
    g_pImageBuffer = new (std::nothrow) unsigned char[size];
    if (!g_pImageBuffer) return RESULT_OUT_OF_MEMORY;
    g_dwImageBufferSize = static_cast<uint32_t>(size);
    // The window edges are inclusive: 1280 columns end at 1279.
    g_imageTransfer.windowRight = g_imageTransferDebug.windowRight = static_cast<int32_t>(columns) - 1;
    g_imageTransfer.windowBottom = g_imageTransferDebug.windowBottom = static_cast<int32_t>(rows) - 1;
    if (columns > 752) g_imageTransferDebug.subsample = 6;
  }

  qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &g_imageTransfer);
  qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_ACQUISITION, &g_imgAcqu);
  {
    DecoderConfig_t decoder{};
    decoder.dwStructSize = sizeof decoder;
    decoder.dwMask = 0x7FF;
    qmxReadConfigItem(1, CONFIG_ITEM_DECODER, &decoder);
  }

  return RESULT_SUCCESS;
}

}  // namespace

// Capture refuses to start while this is true.
bool EngineSetUpPending() { return g_bSetUpPending; }

// Does nothing and reports success when no set-up is waiting or the imager is still in its boot
// code.
Result_t FinishSetUpAfterDownload() {
  if (!g_bSetUpPending || g_bBootCode) return RESULT_SUCCESS;
  // Data mode was never set for the boot code: it goes out now.
  g_nDataMode = -1;
  SetDataMode(0, false);
  const Result_t r = SetUpEngine(g_pendingConfig);
  // The pending flag stays set on failure, so captures remain refused and a later call can try
  // again.
  if (r != RESULT_SUCCESS) return r;
  // The reader starts anew with the image buffer it ran without.
  if (!StartReaderThread()) return RESULT_ASYNC_START_FAILED;
  g_bSetUpPending = false;
  return RESULT_SUCCESS;
}

}  // namespace qmx

using namespace qmx;

// The port is zero-based: 0 gives "COM1:" and 8 gives "COM9:", while 9 gives "\\.\COM10", the form
// Windows needs for numbers of two digits or more.
QMX_EXTERN_C QMX_API Result_t qmxConnect(int32_t port, const ConnectConfig_t* config) {
  if (port < 0 || port > 254) return RESULT_INVALID_PARAMETER;
  char name[16];
  std::snprintf(name, sizeof name, port <= 8 ? "COM%d:" : "\\\\.\\COM%d", port + 1);
  return qmxNamedConnect(name, config);
}

// Checks the name, port, configuration and rate before it closes the old connection, so a refused
// call leaves that connection open. The registry settings and g_bHighBaud have been refreshed by
// then, though.
QMX_EXTERN_C QMX_API Result_t qmxNamedConnect(const char* name, const ConnectConfig_t* config) {
  if (!IsReadable(name)) return RESULT_INVALID_PARAMETER;
  g_bHwFlowControl = false;
  ReadRegistrySettings(false);
  ApplyDebugLogSwitch();
  // The process-wide name and index change only once the old connection is
  // closed, so that it is released under its own.
  char portName[kPathSize];
  std::snprintf(portName, sizeof portName, "%s", name);
  const int32_t index = PortIndexOfName(portName);
  if (index < 0 || !FindSerialPort(index)) return RESULT_CONNECTION_NOT_SUPPORTED;

  if (config && !IsReadable(config)) return RESULT_INVALID_PARAMETER;
  const ConnectConfig_t cfg = config ? *config : kDefaultConfig;
  if (cfg.dwSize != sizeof(ConnectConfig_t)) return RESULT_STRUCT_SIZE_MISMATCH;
  PortOpenRecord record{};
  if (std::strlen(portName) < sizeof record.szName)
    std::memcpy(record.szName, portName, std::strlen(portName) + 1);
  else  // a device path too long for the record: its COM name finds it as well
    std::snprintf(record.szName, sizeof record.szName, "COM%d", index + 1);
  record.bPortIndex = static_cast<uint8_t>(index);
  record.dwBaudRate = cfg.dwBaudRate;
  record.bDataBits = static_cast<uint8_t>(cfg.dwDataBits & 0xFF);
  // The record codes one stop bit as 0, unlike the configuration, which uses 1.
  record.dwStopBits = cfg.dwStopBits == 2 ? 2 : 0;  // any other means one
  record.dwParity = static_cast<uint32_t>(parityCode(cfg.dwParity));
  record.dwHandshake = 0;
  record.dwOpenParam = 500;
  record.bAutoBaud = cfg.bAutoBaud != 0 ? 1 : 0;
  // Relies on FindSerialPort having just set g_bHighBaud for this port: 460800 is refused unless
  // the driver is in kHighRateFamilies.
  if (cfg.dwBaudRate > 115200 && !g_bHighBaud) return RESULT_BAUD_TOO_FAST;

  if (g_bConnected) qmxDisconnect();
  g_bConnected = false;
  g_bSetUpPending = false;
  std::memcpy(g_szPortName, portName, sizeof g_szPortName);
  g_nPortIndex = index;
  ResetCaptureState();

  if (!g_pReplyBuffer) {
    g_pReplyBuffer = new (std::nothrow) char[kReplyBufferSize];
    if (!g_pReplyBuffer) return RESULT_OUT_OF_MEMORY;
  }
  // Runs before a device object exists, so this load looks for PreOpenConfigPort. The entry is
  // called while the port is still closed, and the library is dropped right after.
  if (!g_pfnPreOpenConfigPort) loadHardwareLines(g_szHardwareLineDll);
  LockHardwareLine();
  if (g_pfnPreOpenConfigPort) g_pfnPreOpenConfigPort(g_nPortIndex);
  dropLibraryLocked();
  UnlockHardwareLine();

  if (!EstablishLink(record)) {
    const Result_t r = g_dwLastOpenError == portcore::kErrorAccessDenied ? RESULT_PORT_IN_USE : RESULT_NOT_CONNECTED;
    freeBuffers();
    return r;
  }
  // With the device in place the same file is loaded again, now for the trigger and post-close
  // entries.
  if (!g_pfnSetHardwareTrigger) loadHardwareLines(g_szHardwareLineDll);

  g_hPollTriggerData = new plat::Event(true, false);
  g_nDataMode = -1;
  SetDataMode(0, false);
  {
    LineLock line;
    g_pImager->FlushInputBuffer();
  }
  if (!g_hCancelEvent) g_hCancelEvent = new plat::Event(true, false);
  if (!g_hDecodeBufferMutex) g_hDecodeBufferMutex = new plat::TimedMutex;
  // Set before the engine is set up, so each failure from here on must go through rollBack to
  // clear it.
  g_bConnected = true;
  if (g_bBootCode) {
    // Only a download makes sense; the reader runs so that it can be paused as usual.
    if (!StartReaderThread()) {
      rollBack();
      return RESULT_ASYNC_START_FAILED;
    }
    // This result is not a failed connect: the link and the reader stay up, and the configuration
    // waits for FinishSetUpAfterDownload.
    g_bSetUpPending = true;
    g_pendingConfig = cfg;
    return RESULT_BOOT_CODE_RUNNING;
  }

  const Result_t setUp = SetUpEngine(cfg);
  if (setUp != RESULT_SUCCESS) {
    rollBack();
    return setUp;
  }
  // Comes last, so that the reader starts with the image buffer that SetUpEngine allocated.
  if (!StartReaderThread()) {
    rollBack();
    return RESULT_ASYNC_START_FAILED;
  }
  return RESULT_SUCCESS;
}

// Also works without a connection: it then frees what is left and returns success. If the reader
// does not stop in time, whatever it may still use is handed over for later release instead of
// being deleted here, and the result says so.
QMX_EXTERN_C QMX_API Result_t qmxDisconnect(void) {
  Result_t result = RESULT_SUCCESS;
  g_bSetUpPending = false;
  bool stopped = true;
  if (g_bConnected) {
    g_bConnected = false;
    // An image under way would hold the reader until its transfer ends: the
    // transfer is cancelled first, and the port closes after it.
    if ((g_bImagePending || g_bIntelligentImagePending) && CancelImageTransfer && g_pImager) {
      CancelImageTransfer(false);
    }
    // The reader stops before anything it uses is closed.
    stopped = StopReaderThread();
    if (!stopped) result = RESULT_ASYNC_STOP_FAILED;
    // Nulls the global first, so that the next connect creates its own object; the lambda holds
    // the old address by value because the global no longer does.
    auto release = [stopped](auto*& p) {
      auto* object = p;
      p = nullptr;
      if (stopped)
        delete object;
      else
        ReleaseAfterReader([object] { delete object; });
    };
    release(g_hCancelEvent);
    release(g_hPollTriggerData);
    if (stopped)
      release(g_hDecodeBufferMutex);
    else {
      KeepForGood(g_hDecodeBufferMutex);
      g_hDecodeBufferMutex = nullptr;
    }
    if (g_pImager) {
      {
        LineLock line;
        g_pImager->CloseDriver();
      }
      release(g_pImager);
    }
  }
  // Taken out of the global before freeBuffers runs, which would otherwise delete it while the
  // reader may still write to it.
  if (g_pImageBuffer && !stopped) {
    unsigned char* buffer = g_pImageBuffer;
    g_pImageBuffer = nullptr;
    ReleaseAfterReader([buffer] { delete[] buffer; });
  }
  freeBuffers();
  // Follows CloseDriver, because the post-close entry expects a closed port.
  releaseHardwareLines(true);
  ResetRingPositions();
  TakeExchangeFiled();  // codes of this connection that its reader did not get to
  return result;
}

// Reports the last connect that got as far as opening the port; a call refused earlier leaves the
// value as it was.
QMX_EXTERN_C QMX_API int32_t qmxConnectFoundLineBusy(void) { return g_bLineBusyAtConnect ? 1 : 0; }

QMX_EXTERN_C QMX_API int32_t qmxEngineConnected(void) { return g_pImager ? g_pImager->ImagerIsConnected() : 0; }

QMX_EXTERN_C QMX_API Result_t qmxSetHardwareLineDllFileName(const char* name) {
  if (name && !IsReadable(name)) return RESULT_INVALID_PARAMETER;
  // Skips the copy when the caller passes the stored name itself, since snprintf must not read and
  // write the same buffer. Null or empty unloads the library but keeps the stored name, so the
  // next connect loads it again.
  if (name && name[0] != 0 && name != g_szHardwareLineDll)
    std::snprintf(g_szHardwareLineDll, sizeof g_szHardwareLineDll, "%s", name);
  return loadHardwareLines(name);
}
