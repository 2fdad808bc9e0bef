// The reader thread, the result ring, notification, and the exported
// qmxSetAsyncMethods and qmxGetAsyncResult.
#include "transport/reader_thread.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "config/config_model.h"
#include "platform/serial.h"
#include "frame/frame.h"
#include "qmxImager.h"
#include "transport/exchange_codes.h"
#include "transport/menu_command.h"
#include "transport/message_splitter.h"

namespace qmx {

uint32_t g_dwIntelligentTargetWidth = 0;
uint32_t g_dwIntelligentTargetHeight = 0;

namespace {

constexpr uint32_t kReaderLineWaitMs = 50;  // a cycle gives way to an API exchange after this
constexpr uint32_t kStreamReadMs = 100;     // each further read of a stream of messages
constexpr int kStreamReadFailures = 3;
constexpr uint32_t kNotifyLockMs = 5000;
constexpr uint32_t kUserEventPollMs = 10;
constexpr int kUserEventPolls = 500;
constexpr uint32_t kMessageOverhead = 14;  // header and message end
constexpr uint32_t kLengthDigits = 4;      // the header's length field
constexpr uint32_t kCarryHoldMs = 500;  // how long the start of a message waits for its rest
constexpr uint32_t kIdleWaitMs = 50;     // the longest wait after an idle cycle

// The running reader's wake event (WakeReader), kNoAppEvent without one. Signalled and
// closed under its lock, so that a signal never reaches a descriptor that has
// since been closed and reused.
std::mutex& wakeLock() {
  static auto* m = new std::mutex;  // never destroyed: a late reader may still close its event
  return *m;
}
plat::EventHandle g_wakeEvent = plat::kNoAppEvent;

// What the reader thread works with. A disconnect whose stop timed out hands
// it the objects the thread still uses, and they go when the thread does.
struct ReaderContext {
  CComImager* imager = nullptr;
  plat::Event* poll = nullptr;
  plat::Event* stop = nullptr;
  plat::Event* cancel = nullptr;
  plat::Event* local = nullptr;
  plat::TimedMutex* ring = nullptr;
  plat::TimedMutex* user = nullptr;
  unsigned char* imageBuffer = nullptr;
  uint32_t imageBufferSize = 0;
  MessageSplitter splitter;
  std::vector<unsigned char> window = std::vector<unsigned char>(kStreamWindow);
  uint32_t carry = 0;         // bytes at the front of window kept for the next cycle
  uint32_t carrySince = 0;    // tick count when the carry last grew
  uint32_t transferFlag = 0;  // of the next image read

  plat::EventHandle wake = plat::createAppEvent();  // ends the idle wait early

  std::mutex ownedLock;
  std::vector<std::function<void()>> owned;
  ~ReaderContext() {
    for (auto& release : owned) release();
    std::lock_guard<std::mutex> lk(wakeLock());
    if (g_wakeEvent == wake) g_wakeEvent = plat::kNoAppEvent;
    plat::closeAppEvent(wake);
  }
};

struct Filed {
  int32_t type;
  int32_t value;
  int32_t result;
};

struct CycleOutcome {
  bool idle = false;
  std::vector<Filed> results;  // bar codes and raw data, in order
  bool trigger = false;        // a trigger event was filed
  bool image = false;          // the image path ran
  int32_t imageType = 0;
  int32_t imageValue = 0;
};

// Made on first use and never destroyed: unloading the library disconnects,
// which may come after the program's static objects have gone.
std::shared_ptr<ReaderContext>& runningReader() {  // the thread that runs now
  static auto* slot = new std::shared_ptr<ReaderContext>;
  return *slot;
}
std::weak_ptr<ReaderContext>& abandonedReader() {  // one that did not stop in time
  static auto* slot = new std::weak_ptr<ReaderContext>;
  return *slot;
}
std::atomic<uint32_t> g_stopTimeoutMs{kReaderStopMs};
// The image entry holds a result the application was told of and has not
// taken yet; a waiting image call takes its result itself.
std::atomic<bool> g_imageResultWaiting{false};
thread_local bool t_onReaderThread = false;  // a callback that calls back into the SDK


bool triggerWith(CComImager* imager, bool on) {
  LineLock line;
  LockHardwareLine();
  bool ok;
  if (g_pfnSetHardwareTrigger) {
    g_pfnSetHardwareTrigger(on ? 1 : 0);
    ok = true;
  } else {
    char frame[4] = {0x16, static_cast<char>(on ? 'T' : 'U'), 0x0D, '.'};
    ok = line.held() && imager && imager->WriteBulkData(frame, sizeof frame) != 0;
  }
  UnlockHardwareLine();
  return ok;
}

void notifyWith(plat::TimedMutex* m, int32_t type, int32_t value, bool wait) {
  const bool held = m && m->lock(kNotifyLockMs);
  QmxEventHandle event = g_hUserEvent.load();
  const QmxWindowHandle window = g_hUserWnd.load();
  const QmxAsyncCallback callback = g_pfnUserCallback.load();
  if (plat::isHandleGiven(event) || plat::isHandleGiven(window) || callback) {
    if (wait && plat::isHandleGiven(event)) {
      // The application has not taken the last result yet: give it time.
      if (held) m->unlock();
      for (int i = 0; i < kUserEventPolls && plat::isAppEventSet(event); ++i) plat::sleepMs(kUserEventPollMs);
      if (held) m->lock(kNotifyLockMs);
      event = g_hUserEvent.load();
    }
    if (plat::isHandleGiven(event)) plat::setAppEvent(event);
    if (plat::isHandleGiven(window)) plat::postWindowMessage(window, QMX_ASYNC_MESSAGE, static_cast<uint64_t>(type), value);
    if (callback) callback(type, value);
  }
  if (held) m->unlock();
}

// A command of the reader's own, its reply read here so that it is not taken
// for data. '!' changes the running value only, '.' the stored one as well.
void commandWith(CComImager* imager, const char* body, char terminator = '!') {
  char frame[64];
  const size_t n = std::strlen(body);
  frame[0] = 0x16;
  frame[1] = 'M';
  frame[2] = 0x0D;
  std::memcpy(frame + 3, body, n);
  frame[n + 3] = terminator;
  if (imager == g_pImager) {
    ExchangeDiscardingReply(frame, static_cast<uint32_t>(n + 4));
    return;
  }
  // A reader left running after its connection ended must not touch the
  // reply buffer of the next one: its own device, its own small buffer.
  char reply[64];
  uint32_t got = 0;
  imager->WriteReadBulkData(frame, static_cast<uint32_t>(n + 4), reply, sizeof reply, &got);
}

bool decodeMultiple() { return g_configCache.decoder.decodeMultiple != 0; }

// A cancelled image is not filed; whoever cancelled it clears the line.
void dropCancelledImage(bool intelligent) {
  g_aResultInfo[kImageEntry] = {RESULT_CANCELLED, intelligent ? QMX_RESULT_INTELLIGENT_IMAGE : QMX_RESULT_IMAGE};
  g_bImagePending = false;
  g_bIntelligentImagePending = false;
}

void imagePath(ReaderContext& c, CycleOutcome& out) {
  const bool intelligent = g_bIntelligentImagePending.load();
  if (g_bImageCancelled) return dropCancelledImage(intelligent);
  g_aResultInfo[kImageEntry].result = RESULT_SUCCESS;
  _tagReadImageData_t request{};
  request.dwTransferMode = c.transferFlag;
  request.pBuffer = c.imageBuffer;
  request.dwBufferSize = c.imageBufferSize;
  request.dwLength = g_bImageLengthKnown ? g_dwAnnouncedImageLength.load() : 0;
  const bool ok = c.imageBuffer && c.imager->ReadImageData(&request) != 0;
  c.transferFlag = 1;
  if (g_bImageCancelled) return dropCancelledImage(intelligent);
  if (ok) {
    g_imageResult = {std::min(request.dwLength, c.imageBufferSize), request.dwWidth, request.dwHeight,
                     request.dwReserved, request.dwValue1, request.dwValue2};
  } else {
    g_imageResult = {};
    g_aResultInfo[kImageEntry].result = intelligent ? RESULT_INTELLIGENT_IMAGE_TRANSFER_FAILED : RESULT_NO_IMAGE;
    // The imager may still be sending what the transfer gave up on.
    uint32_t error = 0;
    c.imager->GetLastError(&error);
    if (AbortImageTransfer && error != portcore::kErrorDeviceGone && error != portcore::kErrorNotOpen)
      AbortImageTransfer(c.imager);
    if (decodeMultiple()) {
      commandWith(c.imager, "SHOTGN1");
      c.imager->FlushInputBuffer();
    }
  }
  g_aResultInfo[kImageEntry].type = intelligent ? QMX_RESULT_INTELLIGENT_IMAGE : QMX_RESULT_IMAGE;
  if (ok && intelligent) {
    uint32_t w = g_imageResult.width, h = g_imageResult.height;
    // Data shipped one bit a pixel is handed over as it came.
    if (request.dwValue1 != 1 && uint64_t(w) * h <= c.imageBufferSize) {
      g_imageResult.length =
          ReduceIntelligentImage(c.imageBuffer, w, h, g_dwIntelligentTargetWidth, g_dwIntelligentTargetHeight);
      g_imageResult.width = w;
      g_imageResult.height = h;
    }
    if (decodeMultiple()) {
      commandWith(c.imager, "SHOTGN1");
      c.imager->FlushInputBuffer();
    }
  }
  g_bImagePending = false;
  out.image = true;
  out.imageType = g_aResultInfo[kImageEntry].type;
  out.imageValue = static_cast<int32_t>(g_imageResult.length);
}

void fileRecord(int32_t result, int32_t type, const BarcodeData_t& r, CycleOutcome& out) {
  g_aResultInfo[g_nWritePos] = {result, type};
  AdvanceWritePos();
  out.results.push_back({type, static_cast<int32_t>(r.dwLength), result});
}

// A message header whose message has not come in whole yet, or digits that
// may still become one: a device may cut its output inside the length field.
bool partialMessage(const unsigned char* w, uint32_t held) {
  if (held < kLengthDigits) return std::all_of(w, w + held, [](unsigned char b) { return b >= '0' && b <= '9'; });
  const int32_t announced = MessageLengthField(w, held);
  return announced >= 0 && held < kStreamWindow && held < uint32_t(announced) + kMessageOverhead;
}

// Files what the window holds. final: nothing more is coming for a carried
// partial message, so it is filed as it is.
void fileWindow(ReaderContext& c, uint32_t held, bool stream, bool final, CycleOutcome& out) {
  unsigned char* w = c.window.data();
  const uint32_t carried = c.carry;
  c.carry = 0;
  if (!c.ring->lock(kRingLockMs)) return;  // the ring stayed locked: the data is lost
  MessageSplitter& s = c.splitter;
  s.setMode(stream ? MessageSplitter::Mode::Stream : MessageSplitter::Mode::SingleReply);
  s.split(w, held);
  if (s.found()) {
    const int32_t type = g_bIntelligentCapture ? QMX_RESULT_INTELLIGENT_BARCODE : QMX_RESULT_BARCODE;
    for (;;) {
      BarcodeData_t& r = g_aResults[g_nWritePos];
      r.dwSize = kBarcodeRecordSize;
      if (!s.next(r)) break;
      fileRecord(IsNoRead(r) ? RESULT_NO_BAR_CODE : RESULT_SUCCESS, s.lastWellFormed() ? type : QMX_RESULT_RAW_DATA,
                 r, out);
    }
    // What follows the last message begins the next one.
    if (s.tailLength() > 0) {
      std::memmove(w, w + s.tailOffset(), s.tailLength());
      c.carry = s.tailLength();
      c.carrySince = plat::tickCount();
    }
  } else if (!final && partialMessage(w, held)) {
    c.carry = held;
    if (held != carried) c.carrySince = plat::tickCount();
  } else if (held < kPendingCapacity) {
    BarcodeData_t& r = g_aResults[g_nWritePos];
    r.dwSize = kBarcodeRecordSize;
    s.next(r);
    fileRecord(IsNoRead(r) ? RESULT_NO_BAR_CODE : RESULT_SUCCESS, QMX_RESULT_RAW_DATA, r, out);
  } else {
    // Long raw data, all of it, in g_RawData.
    g_RawData.dwSize = kRawRecordSize;
    std::memcpy(g_RawData.abData, w, held);
    if (held < sizeof g_RawData.abData) g_RawData.abData[held] = 0;
    g_RawData.dwLength = held;
    BarcodeData_t& r = g_aResults[g_nWritePos];
    std::memset(&r, 0, sizeof r);
    r.dwSize = kBarcodeRecordSize;
    r.dwLength = held;
    fileRecord(RESULT_SUCCESS, QMX_RESULT_RAW_DATA, r, out);
  }
  c.ring->unlock();
}

// The exposure of an intelligent image not waited for goes back once its bar
// code has been filed: sent while the rest of the code is still coming, its
// reply would swallow it. A waiting call puts it back itself.
void restoreExposureAfterCode(ReaderContext& c, const CycleOutcome& out) {
  if (!g_bIntelligentCapture || g_bSyncCapture || out.results.empty()) return;
  commandWith(c.imager, "EXPTAR90;EXPCNF0", '.');
  g_bExposureOwed = false;
}

void dataPath(ReaderContext& c, CycleOutcome& out) {
  unsigned char* w = c.window.data();
  const uint32_t room = std::min(kPendingCapacity, kStreamWindow - c.carry);
  uint32_t n = 0;
  DataType_t kind = DATA_TYPE_DATA;
  const bool got = c.imager->DataPending(w + c.carry, room, &n, &kind) != 0 && n > 0;
  if (!got) {
    if (c.carry > 0) {
      // The rest of a message has not come: what arrived is filed as it is.
      if (plat::tickCount() - c.carrySince >= kCarryHoldMs) {
        fileWindow(c, c.carry, true, true, out);
        restoreExposureAfterCode(c, out);
      }
      out.idle = true;
      return;
    }
    if (g_bCapturePending && c.cancel && c.cancel->isSet()) {
      triggerWith(c.imager, false);
      c.cancel->reset();
      g_bCapturePending = false;
    }
    out.idle = true;
    return;
  }
  const unsigned char* p = w + c.carry;
  if (kind == DATA_TYPE_IMAGE_NOTICE && n == 8 && (p[1] == 'P' || p[1] == 'p')) {
    const uint32_t announced = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
    // More than the largest image the engine takes is no image: the notice is dropped.
    if (p[0] != '3' && announced > c.imageBufferSize) return;
    if (p[0] == '3') {
      g_bImageLengthKnown = false;
      c.transferFlag = 1;
    } else {
      g_dwAnnouncedImageLength = announced;
      g_bImageLengthKnown = true;
      c.transferFlag = 0;
    }
    g_bImagePending = true;
    return;
  }
  if (kind == DATA_TYPE_TRIGGER_NOTICE) {
    if (!c.ring->lock(kRingLockMs)) return;
    BarcodeData_t& r = g_aResults[g_nWritePos];
    std::memset(&r, 0, sizeof r);
    r.dwSize = kBarcodeRecordSize;
    r.dwLength = n > 8 && p[8] == '1' ? 1 : 0;
    g_aResultInfo[g_nWritePos] = {RESULT_SUCCESS, QMX_RESULT_TRIGGER};
    AdvanceWritePos();
    c.ring->unlock();
    out.trigger = true;
    return;
  }
  // Data: the read that the trigger started has delivered.
  if (g_pfnSetHardwareTrigger) triggerWith(c.imager, false);
  uint32_t held = c.carry + n;
  const bool stream = kind == DATA_TYPE_MORE_FOLLOWS || c.carry > 0;
  if (kind == DATA_TYPE_MORE_FOLLOWS) {
    const uint32_t saved = c.imager->GetIoTimeOut();
    c.imager->SetIoTimeOut(kStreamReadMs);
    for (int failures = 0; held < kStreamWindow && failures < kStreamReadFailures && !EndsWithMessageEnd(w, held);) {
      uint32_t more = 0;
      if (!c.imager->ReadBulkData(w + held, kStreamWindow - held, &more) || more == 0) {
        ++failures;
        continue;
      }
      held += std::min(more, kStreamWindow - held);
    }
    c.imager->SetIoTimeOut(saved);
  }
  fileWindow(c, held, stream, false, out);
  restoreExposureAfterCode(c, out);
}

void deliver(ReaderContext& c, const CycleOutcome& out) {
  if (out.image) {
    g_imageResultWaiting = !g_bSyncCapture;
    if (g_bSyncCapture)
      c.local->set();
    else
      notifyWith(c.user, out.imageType, out.imageValue, false);
    g_bIntelligentImagePending = false;
    return;
  }
  if (out.trigger) notifyWith(c.user, QMX_RESULT_TRIGGER, 0, true);
  if (out.results.empty()) return;
  for (const Filed& f : out.results) {
    g_bIntelligentCapture = false;
    if (!g_bSyncCapture) notifyWith(c.user, f.type, f.value, true);
    if (f.type == QMX_RESULT_INTELLIGENT_BARCODE && f.result == RESULT_SUCCESS && StartIntelligentImageRead) {
      const Result_t r = StartIntelligentImageRead();
      if (r != RESULT_SUCCESS) {
        g_aResultInfo[kImageEntry] = {r, QMX_RESULT_INTELLIGENT_IMAGE};
        g_imageResultWaiting = true;
        notifyWith(c.user, QMX_RESULT_INTELLIGENT_IMAGE, 0, false);
        LineLock line;
        if (line.held()) c.imager->FlushInputBuffer();
      }
    }
  }
  c.local->set();
  g_bCapturePending = false;
}

// After a cycle that found nothing: until input arrives on the port or the
// reader is asked for work (WakeReader), at most kIdleWaitMs. A line that
// has gone drops out of the wait, whose rest is kept all the same.
void idleWait(ReaderContext& c) {
  const intptr_t fd = c.imager->GetDriverHandle();
  switch (plat::waitForInputOrEvent(fd, c.wake, static_cast<int>(kIdleWaitMs))) {
    case plat::InputWait::Event:
      plat::resetAppEvent(c.wake);
      break;
    case plat::InputWait::Nothing:
      c.stop->wait(kIdleWaitMs);
      break;
    default:
      break;
  }
}

void run(std::shared_ptr<ReaderContext> c) {
  t_onReaderThread = true;
  while (!c->stop->isSet()) {
    // A pause waits for this, not for the wait below to run out.
    if (!c->poll->isSet()) g_bPolling = false;
    if (plat::Event::waitAny(*c->poll, *c->stop, 5) != 0) {
      g_bPolling = false;
      continue;
    }
    g_bPolling = true;
    CycleOutcome out;
    {
      LineLock line(kReaderLineWaitMs);
      // Polling may have been stopped while the line was taken.
      if (!line.held() || !c->poll->isSet() || c->stop->isSet()) continue;
      // Codes that API exchanges found in front of their replies.
      for (const ExchangeFiled& f : TakeExchangeFiled()) out.results.push_back({f.type, f.value, f.result});
      if (g_bImagePending || g_bIntelligentImagePending)
        imagePath(*c, out);
      else if (c->imageBuffer)
        dataPath(*c, out);
      else
        out.idle = true;
    }
    // The application is told without the line and without the ring lock.
    deliver(*c, out);
    if (out.idle && !g_bImagePending) idleWait(*c);
  }
  g_bPolling = false;
}

template <typename T>
void destroy(T*& p) {
  delete p;
  p = nullptr;
}

}  // namespace

void KeepForGood(plat::TimedMutex* m) {
  static std::mutex lock;
  static auto* kept = new std::vector<plat::TimedMutex*>;
  std::lock_guard<std::mutex> lk(lock);
  if (m) kept->push_back(m);
}

void SetReaderStopTimeoutForTest(uint32_t ms) { g_stopTimeoutMs = ms ? ms : kReaderStopMs; }

bool ReaderThreadRunning() { return g_hReadThread && g_hReadThread->running(); }

bool StartReaderThread() {
  if (g_hReadThread) StopReaderThread();
  if (!g_hPollTriggerData) return false;
  g_hReadThreadEvent = new plat::Event(true, false);
  g_hSetUserEventMutex = new plat::TimedMutex;
  g_hLocalThreadEvent = new plat::Event(true, false);
  auto c = std::make_shared<ReaderContext>();
  c->imager = g_pImager;
  c->poll = g_hPollTriggerData;
  c->stop = g_hReadThreadEvent;
  c->cancel = g_hCancelEvent;
  c->local = g_hLocalThreadEvent;
  c->ring = g_hDecodeBufferMutex;
  c->user = g_hSetUserEventMutex;
  c->imageBuffer = g_pImageBuffer;
  c->imageBufferSize = g_dwImageBufferSize;
  g_hReadThread = new plat::Thread;
  if (!c->imager || !c->ring || !g_hReadThread->start([c] { run(c); })) {
    destroy(g_hReadThread);
    destroy(g_hReadThreadEvent);
    destroy(g_hSetUserEventMutex);
    destroy(g_hLocalThreadEvent);
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(wakeLock());
    g_wakeEvent = c->wake;
  }
  runningReader() = std::move(c);
  return true;
}

bool StopReaderThread() {
  bool stopped = true;
  if (g_hReadThread && g_hReadThreadEvent && g_hPollTriggerData) {
    g_hPollTriggerData->reset();
    g_hReadThreadEvent->set();
    WakeReader();
    // The reader cannot wait for itself (a disconnect from its callback): it
    // is left to end when the callback returns.
    stopped = !t_onReaderThread && g_hReadThread->join(g_stopTimeoutMs.load());
  }
  if (!stopped && runningReader()) {
    // The thread is stuck (in a callback that does not return, say). It stops
    // at its next look; what it uses is released when it has gone.
    if (g_pImager) g_pImager->CancelCurrentIo();
    std::lock_guard<std::mutex> lk(runningReader()->ownedLock);
    auto& owned = runningReader()->owned;
    // The notification mutex is not freed at all: another thread may have
    // just signalled it, and nothing orders that before the reader's end.
    KeepForGood(g_hSetUserEventMutex);
    owned.push_back([e = g_hReadThreadEvent, l = g_hLocalThreadEvent] {
      delete e;
      delete l;
    });
    // The thread object goes now; the thread itself runs on detached.
    g_hReadThread->detach();
    delete g_hReadThread;
    abandonedReader() = runningReader();
    g_hReadThread = nullptr;
    g_hReadThreadEvent = nullptr;
    g_hSetUserEventMutex = nullptr;
    g_hLocalThreadEvent = nullptr;
  } else {
    destroy(g_hReadThread);
    destroy(g_hReadThreadEvent);
    destroy(g_hLocalThreadEvent);
    destroy(g_hSetUserEventMutex);
  }
  runningReader().reset();
  return stopped;
}

// Hands an object to a reader thread that did not stop in time, or releases it now.
void ReleaseAfterReader(std::function<void()> release) {
  if (auto c = abandonedReader().lock()) {
    std::lock_guard<std::mutex> lk(c->ownedLock);
    c->owned.push_back(std::move(release));
    return;
  }
  release();
}

bool PauseReader(uint32_t ms) {
  if (g_hPollTriggerData) g_hPollTriggerData->reset();
  WakeReader();
  const uint32_t start = plat::tickCount();
  // A cycle that had begun ends before the line is free; a later one sees polling stopped.
  { LineLock line(ms); }
  while (g_bPolling && ReaderThreadRunning()) {
    if (plat::tickCount() - start >= ms) return false;
    plat::sleepMs(1);
  }
  return true;
}

void WakeReader() {
  std::lock_guard<std::mutex> lk(wakeLock());
  if (g_wakeEvent != plat::kNoAppEvent) plat::setAppEvent(g_wakeEvent);
}

void ResumeReader() {
  if (g_hPollTriggerData && g_nDataMode != 1) g_hPollTriggerData->set();
}

bool SetTrigger(bool on) { return triggerWith(g_pImager, on); }

void Notify(int32_t type, int32_t value, bool wait) { notifyWith(g_hSetUserEventMutex, type, value, wait); }

void AdvanceWritePos() {
  g_nWritePos = (g_nWritePos + 1) % kRingSize;
  // A full ring drops its oldest result, so the newest stay in order.
  if (g_nWritePos == g_nReadPos) g_nReadPos = (g_nReadPos + 1) % kRingSize;
}

void AdvanceReadPos() {
  if (g_nReadPos != g_nWritePos) g_nReadPos = (g_nReadPos + 1) % kRingSize;
}

void ResetRingPositions() {
  g_nWritePos = g_nReadPos = 0;
  g_imageResultWaiting = false;
}

bool RingEmpty() { return g_nWritePos == g_nReadPos; }

bool IsNoRead(const BarcodeData_t& r) {
  if (r.dwLength == 2) return std::memcmp(r.szData, "NR", 2) == 0;
  if (r.dwLength == 4)
    return std::memcmp(r.szData, "NR\r\n", 4) == 0 ||
           (std::memcmp(r.szData, "NR\0", 3) == 0 && static_cast<unsigned char>(r.chId0) == 0x9C);
  return false;
}

}  // namespace qmx

using namespace qmx;

QMX_EXTERN_C QMX_API Result_t qmxSetAsyncMethods(QmxEventHandle event, QmxWindowHandle window,
                                                 QmxAsyncCallback callback) {
  plat::TimedMutex* m = g_hSetUserEventMutex;
  const bool held = m && m->lock(kUserLockMs);
  g_hUserEvent = plat::isHandleGiven(event) ? event : QmxEventHandle{};
  g_hUserWnd = plat::isHandleGiven(window) ? window : QmxWindowHandle{};
  g_pfnUserCallback = callback;
  if (g_pImager) g_pImager->SetMessageHwnd(static_cast<HWND>(g_hUserWnd.load()));
  if (held) m->unlock();
  return RESULT_SUCCESS;
}

namespace {

// Whatever was taken: the application's event and the local event are reset,
// and the device posts to the application's window again.
void endGetAsyncResult() {
  const QmxEventHandle event = g_hUserEvent.load();
  if (plat::isHandleGiven(event)) plat::resetAppEvent(event);
  if (g_hLocalThreadEvent) g_hLocalThreadEvent->reset();
  if (g_pImager) g_pImager->SetMessageHwnd(static_cast<HWND>(g_hUserWnd.load()));
}

}  // namespace

QMX_EXTERN_C QMX_API Result_t qmxGetAsyncResult(int32_t* type, void* record) {
  if (!g_bConnected || !g_hDecodeBufferMutex) return RESULT_NOT_CONNECTED;
  plat::TimedMutex& ring = *g_hDecodeBufferMutex;
  if (!ring.lock(kRingLockMs)) return RESULT_UNSPECIFIED_ERROR;
  const bool empty = RingEmpty();
  const bool typeReadable = type && IsReadable(type);
  if (empty && !g_imageResultWaiting) {
    // Nothing waiting: told apart from a no-read by the type.
    ring.unlock();
    if (typeReadable) *type = QMX_RESULT_NONE;
    endGetAsyncResult();
    return RESULT_NO_BAR_CODE;
  }
  const int entry = empty ? kImageEntry : g_nReadPos.load();
  const ResultInfo info = g_aResultInfo[entry];
  Result_t result = static_cast<Result_t>(info.result);
  if (typeReadable) *type = info.type;
  const bool haveRecord = record && IsReadable(record);
  if (haveRecord) {
    switch (info.type) {
      case QMX_RESULT_BARCODE:
      case QMX_RESULT_INTELLIGENT_BARCODE: {
        auto* out = static_cast<BarcodeData_t*>(record);
        if (out->dwSize != kBarcodeRecordSize) {
          result = RESULT_STRUCT_SIZE_MISMATCH;
          break;
        }
        if (empty) break;
        const BarcodeData_t& in = g_aResults[entry];
        if (!IsNoRead(in)) {
          const uint32_t n = std::min<uint32_t>(in.dwLength, sizeof out->szData);
          std::memcpy(out->szData, in.szData, n);
          if (n < sizeof out->szData) out->szData[n] = 0;
          out->chId0 = in.chId0;
          out->chId1 = in.chId1;
          out->chId2 = in.chId2;
          out->dwLength = n;
        }
        AdvanceReadPos();
        break;
      }
      case QMX_RESULT_RAW_DATA: {
        auto* out = static_cast<RawData_t*>(record);
        if (result != RESULT_SUCCESS) break;
        if (out->dwSize != kRawRecordSize) {
          result = RESULT_STRUCT_SIZE_MISMATCH;
          break;
        }
        if (empty) break;
        const BarcodeData_t& in = g_aResults[entry];
        if (in.dwLength >= kPendingCapacity) {
          *out = g_RawData;
        } else if (in.dwLength == 4 && std::memcmp(in.szData, "NR\r\n", 4) == 0) {
          result = RESULT_NO_BAR_CODE;
        } else {
          std::memcpy(out->abData, in.szData, in.dwLength);
          out->dwLength = in.dwLength;
        }
        AdvanceReadPos();
        break;
      }
      case QMX_RESULT_TRIGGER:
        if (empty) break;
        *static_cast<int32_t*>(record) = g_aResults[entry].dwLength != 0 ? 1 : 0;
        AdvanceReadPos();
        break;
      default:
        break;
    }
  }
  ring.unlock();
  const bool image = info.type == QMX_RESULT_IMAGE || info.type == QMX_RESULT_INTELLIGENT_IMAGE;
  if (haveRecord && result == RESULT_SUCCESS && image)
    result = FillImageResult ? FillImageResult(info.type, record) : RESULT_UNSUPPORTED_FUNCTION;
  // An image is handed out once; a record that did not fit may be offered again.
  if (haveRecord && empty && image && result != RESULT_STRUCT_SIZE_MISMATCH && result != RESULT_BUFFER_TOO_SMALL)
    g_imageResultWaiting = false;
  endGetAsyncResult();
  return result;
}
