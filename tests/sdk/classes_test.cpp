// The imager class tree: slot order, defaults, CComImager's replacements seen
// through each base, copies, and the inline members.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/system.h"
#include "qmxImager.h"

namespace {

// A window handle of that value: an HWND on Windows, a number elsewhere.
HWND window(intptr_t v) {
#ifdef _WIN32
  // HWND is a pointer type on Windows, so an integer can only become one through reinterpret_cast.
  // In the other branch it is a plain number, which static_cast converts.
  return reinterpret_cast<HWND>(v);
#else
  return static_cast<HWND>(v);
#endif
}

// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte
// offset of its slot in the table.
template <typename F>
long slotOf(F member) {
  // The ABI makes a member pointer two words, the function word and an adjustment to this. Where
  // it has another size the build stops here, since the copy below would otherwise read or leave
  // out the wrong bytes.
  static_assert(sizeof(F) == 2 * sizeof(void*));
  uintptr_t raw[2];
  // No cast turns a member pointer into an integer, so its bytes are copied out. Only raw[0] is
  // used; the adjustment in raw[1] plays no part in the slot number.
  std::memcpy(raw, &member, sizeof raw);
  // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
  // that returns long. After a failure here the number returned means nothing.
  EXPECT_EQ(raw[0] & 1u, 1u) << "not virtual";
  // With 8-byte pointers, slot 3 lies at byte offset 24 and is held as 25, so (25 - 1) / 8 gives 3
  // again.
  return static_cast<long>((raw[0] - 1) / sizeof(void*));
}

// Slots follow the order in which the class declares its virtual members. Adding, removing or
// moving one shifts those after it, and a caller built against the former order would then call
// the wrong function. The numbers run from 0 to 48 without a gap, so such a shift shows at the
// first member that moved.
TEST(ImagerClasses, CImagerSlotOrder) {
  using C = CImager;
  EXPECT_EQ(slotOf(&C::SetInputDebugOutputFlag), 0);
  EXPECT_EQ(slotOf(&C::SetDebugSleepFlag), 1);
  EXPECT_EQ(slotOf(&C::ImagerIsConnected), 2);
  // Here and below, an overloaded name needs the cast: without it the template cannot tell which
  // signature F stands for.
  EXPECT_EQ(slotOf(static_cast<int (C::*)()>(&C::OpenDriver)), 3);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(char*)>(&C::OpenDriver)), 4);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(uint32_t)>(&C::OpenDriver)), 5);
  EXPECT_EQ(slotOf(&C::StopThread), 6);
  EXPECT_EQ(slotOf(&C::CancelCurrentIo), 7);
  EXPECT_EQ(slotOf(&C::DownloadFirmware), 8);
  EXPECT_EQ(slotOf(&C::DownloadBootCode), 9);
  EXPECT_EQ(slotOf(&C::SetDeviceNum), 10);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t)>(&C::WriteBulkData)), 11);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t, int)>(&C::WriteBulkData)), 12);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t, int, int)>(&C::WriteBulkData)), 13);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t, uint32_t*)>(&C::ReadBulkData)), 14);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t, uint32_t*, int)>(&C::ReadBulkData)), 15);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t, void*, uint32_t, uint32_t*)>(&C::WriteReadBulkData)), 16);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(void*, uint32_t, void*, uint32_t, uint32_t*, int)>(&C::WriteReadBulkData)),
            17);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(unsigned char*, uint32_t, uint32_t*, DataType_t*)>(&C::DataPending)), 18);
  EXPECT_EQ(slotOf(static_cast<int (C::*)(uint32_t*, uint32_t*, int*)>(&C::DataPending)), 19);
  EXPECT_EQ(slotOf(&C::SetCommPortConfig), 20);
  EXPECT_EQ(slotOf(&C::GetCommPortConfig), 21);
  EXPECT_EQ(slotOf(&C::SetDefaultPortConfig), 22);
  EXPECT_EQ(slotOf(&C::StripReadBuffer), 23);
  EXPECT_EQ(slotOf(&C::SetCompressionMode), 24);
  EXPECT_EQ(slotOf(&C::GetCompressionMode), 25);
  EXPECT_EQ(slotOf(&C::ReadImageData), 26);
  EXPECT_EQ(slotOf(&C::WriteImageData), 27);
  EXPECT_EQ(slotOf(&C::SuspendReadThread), 28);
  EXPECT_EQ(slotOf(&C::ReadTaggedConfigObject), 29);
  EXPECT_EQ(slotOf(&C::WriteDataXmodem), 30);
  EXPECT_EQ(slotOf(&C::FlushInputBuffer), 31);
  EXPECT_EQ(slotOf(&C::FlushReadBuffer), 32);
  EXPECT_EQ(slotOf(&C::FlushWriteBuffer), 33);
  EXPECT_EQ(slotOf(&C::SetSendWakeupChar), 34);
  EXPECT_EQ(slotOf(&C::SetSendWakeupCharTimeout), 35);
  EXPECT_EQ(slotOf(&C::VerifyConnection), 36);
  EXPECT_EQ(slotOf(&C::EnableLowPower), 37);
  EXPECT_EQ(slotOf(&C::SetHardwareTrigger), 38);
  EXPECT_EQ(slotOf(&C::RecycleConnection), 39);
  EXPECT_EQ(slotOf(&C::SetPowerHwnd), 40);
  EXPECT_EQ(slotOf(&C::GetPowerHwnd), 41);
  EXPECT_EQ(slotOf(&C::SetPowerEvent), 42);
  EXPECT_EQ(slotOf(&C::GetPowerEvent), 43);
  EXPECT_EQ(slotOf(&C::GetImagerClassVersion), 44);
  EXPECT_EQ(slotOf(&C::SetCtrlLineActiveLow), 45);
  EXPECT_EQ(slotOf(&C::UseHardwareFlowControl), 46);
  EXPECT_EQ(slotOf(&C::LoadHardwareLineFile), 47);
  EXPECT_EQ(slotOf(&C::SetCommPortTimeouts), 48);
}

// Each of these classes has a table of its own, so the count starts again at 0 for each of them.
TEST(ImagerClasses, InterfaceSlotOrder) {
  EXPECT_EQ(slotOf(&HCOMM::ZeroElapsedTime), 0);
  EXPECT_EQ(slotOf(&HCOMM::ElapsedTime), 1);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)()>(&HCOMM::FlushReadBuffer)), 2);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(int)>(&HCOMM::FlushReadBuffer)), 3);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(char*, unsigned*, unsigned, unsigned)>(&HCOMM::Read)), 4);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(HSTRING*, unsigned, unsigned)>(&HCOMM::Read)), 5);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(int)>(&HCOMM::Write)), 6);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(char*, int)>(&HCOMM::Write)), 7);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(HSTRING*)>(&HCOMM::Write)), 8);
  EXPECT_EQ(slotOf(static_cast<bool (HCOMM::*)(HSTRING*, int, int, bool)>(&HCOMM::Write)), 9);
  EXPECT_EQ(slotOf(&HCOMM::IsPortAssigned), 10);
  EXPECT_EQ(slotOf(&HCOMM::FlushWriteBuffer), 11);
  EXPECT_EQ(slotOf(&HCOMM::BaudRate), 12);
  EXPECT_EQ(slotOf(&HCOMM::HCommSleep), 13);
  EXPECT_EQ(slotOf(&HCOMM::SwitchTo8BitTransferMode), 14);
  EXPECT_EQ(slotOf(&HCOMM::RevertFrom8BitTransferMode), 15);
  EXPECT_EQ(slotOf(&HCOMM::ChangeBaudRate), 16);
  EXPECT_EQ(slotOf(&HCOMM::BytesInWriteBuffer), 17);

  using T = HTRANSFER_STATUS;
  EXPECT_EQ(slotOf(static_cast<void (T::*)()>(&T::PrepareDownloadStatus)), 0);
  EXPECT_EQ(slotOf(static_cast<void (T::*)(HWSTRING*)>(&T::PrepareDownloadStatus)), 1);
  EXPECT_EQ(slotOf(&T::UpdateDownloadStatus), 2);
  EXPECT_EQ(slotOf(static_cast<bool (T::*)(unsigned, unsigned)>(&T::MayContinue)), 4);
  EXPECT_EQ(slotOf(static_cast<bool (T::*)(unsigned, unsigned, bool)>(&T::MayContinue)), 5);
  EXPECT_EQ(slotOf(&T::DownloadStep), 8);
  EXPECT_EQ(slotOf(&T::ReceivedProtocolCharacters), 9);
  EXPECT_EQ(slotOf(&T::RetryWarning), 10);
  EXPECT_EQ(slotOf(static_cast<void (T::*)(int)>(&T::SetProgressLevel)), 13);
  EXPECT_EQ(slotOf(static_cast<void (T::*)(int, int)>(&T::SetProgressLevel)), 14);
  // These seven are held only to the slots that the exact checks above leave over in 0 to 16: 3,
  // 6, 7, 11, 12, 15 and 16. The check is one of membership and does not tie a name to one slot,
  // so a failure prints the slot number and not the member.
  for (long s : {slotOf(&T::CloseDownloadStatus), slotOf(&T::DeviceDetected), slotOf(&T::DownloadStartingHandler),
                 slotOf(&T::DownloadFinishHandler), slotOf(&T::WaitingForResponse),
                 slotOf(&T::FinishedWaitingForResponse), slotOf(&T::ReceivedDataLockSemaphoreWasChanged)}) {
    EXPECT_TRUE(s == 3 || s == 6 || s == 7 || s == 11 || s == 12 || s == 15 || s == 16) << s;
  }
  EXPECT_EQ(slotOf(&HCOMMAND_HANDLER::WakeupDevice), 0);
}

// CImager can be created on its own, and its bodies answer with fixed values without a port. The
// values are not uniform: many calls return 0, while VerifyConnection, EnableLowPower,
// SetHardwareTrigger and RecycleConnection return 1. A derived class that leaves one of them out
// inherits that answer.
TEST(ImagerClasses, PlainCImagerDefaults) {
  CImager c;
  char name[] = "x";
  uint32_t n = 0;
  unsigned char buf[4];
  _tagRS232_PORT_CONFIG cfg{};
  _COMMTIMEOUTS t{};
  DataType_t kind{};
  EXPECT_EQ(c.ImagerIsConnected(), 0);
  EXPECT_EQ(c.OpenDriver(), 0);
  EXPECT_EQ(c.OpenDriver(name), 0);
  EXPECT_EQ(c.OpenDriver(1u), 0);
  EXPECT_EQ(c.StopThread(), 0);
  EXPECT_EQ(c.DownloadFirmware(name, IMAGE_COMPRESS_NONE), 0);
  EXPECT_EQ(c.WriteBulkData(buf, 1), 0);
  EXPECT_EQ(c.ReadBulkData(buf, 4, &n), 0);
  EXPECT_EQ(c.WriteReadBulkData(buf, 1, buf, 4, &n, 0), 0);
  EXPECT_EQ(c.DataPending(buf, 4, &n, &kind), 0);
  EXPECT_EQ(c.SetCommPortConfig(&cfg), 0);
  EXPECT_EQ(c.StripReadBuffer(buf, 4), 0u);
  EXPECT_EQ(c.GetCompressionMode(), 8);
  EXPECT_FALSE(c.FlushInputBuffer());
  EXPECT_TRUE(c.FlushReadBuffer());
  EXPECT_TRUE(c.FlushWriteBuffer());
  EXPECT_EQ(c.VerifyConnection(), 1);
  EXPECT_EQ(c.EnableLowPower(1), 1);
  EXPECT_EQ(c.SetHardwareTrigger(1), 1);
  EXPECT_EQ(c.RecycleConnection(), 1);
  // HWND{} is a null pointer or a zero, depending on the platform, so the same comparison builds
  // on both.
  EXPECT_EQ(c.GetPowerHwnd(), HWND{});
  EXPECT_EQ(c.GetPowerEvent(), nullptr);
  EXPECT_EQ(c.GetImagerClassVersion(name, 2), 0);
  EXPECT_EQ(c.UseHardwareFlowControl(1), 0);
  EXPECT_EQ(c.LoadHardwareLineFile(name), 0);
  EXPECT_EQ(c.SetCommPortTimeouts(&t), 0);
  EXPECT_FALSE(c.IsPortOpen());
  EXPECT_EQ(c.GetDriverHandle(), -1);
  EXPECT_EQ(c.GetLastError(), 0u);
}

TEST(ImagerClasses, InterfaceDefaults) {
  HCOMM h;
  // The largest positive 32-bit value. A loop that waits on a bare HCOMM for a smaller limit to
  // pass therefore ends at once.
  EXPECT_EQ(h.ElapsedTime(), 0x7FFFFFFFu);
  EXPECT_FALSE(h.FlushReadBuffer());
  EXPECT_FALSE(h.Write('a'));
  EXPECT_FALSE(h.IsPortAssigned());
  EXPECT_TRUE(h.SwitchTo8BitTransferMode());
  EXPECT_FALSE(h.ChangeBaudRate(9600));
  HTRANSFER_STATUS s;
  EXPECT_TRUE(s.MayContinue(1, 2));
  HCOMMAND_HANDLER k;
  EXPECT_TRUE(k.WakeupDevice());
}

// An HCOMM whose two leaf operations record what the wrappers pass on.
struct RecordingComm : HCOMM {
  bool Read(HSTRING* s, unsigned count, unsigned timeout) override {
    readCapacity = s->Capacity();
    readCount = count;
    readTimeout = timeout;
    callerOwned = s->IsCallerOwned();
    autoResize = s->AutoResize();
    // The state of the string is noted before the reply goes in, because SetFilledLength changes
    // the length.
    startLength = s->Length();
    const char* data = "reply";
    // The bytes go straight into the buffer, which does not move the length, so SetFilledLength
    // has to follow. The copy needs room for five bytes; the test gives 16.
    std::memcpy(s->Data(), data, 5);
    return s->SetFilledLength(5);
  }
  bool Write(HSTRING* s, int from, int count, bool flag) override {
    written.assign(s->Text() + from, static_cast<size_t>(count));
    readOnly = s->IsReadOnly();
    lastFlag = flag;
    return true;
  }
  using HCOMM::Read;
  using HCOMM::Write;
  // startLength, autoResize and lastFlag start at the opposite of what the test expects (99, true,
  // true against 0, false, false), so a wrapper that never reached the override would fail the
  // checks.
  uint32_t readCapacity = 0, readCount = 0, readTimeout = 0, startLength = 99;
  bool callerOwned = false, autoResize = true, readOnly = false, lastFlag = true;
  std::string written;
};

TEST(ImagerClasses, HcommWrappers) {
  RecordingComm c;
  char buf[16] = {};
  unsigned got = 0;
  // Calls through the base reference pick HCOMM's buffer and character overloads, which reach the
  // recorder's overrides by virtual dispatch.
  HCOMM& base = c;
  EXPECT_TRUE(base.Read(buf, &got, 16, 77));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf, 5), "reply");
  EXPECT_EQ(c.readCapacity, 16u);
  EXPECT_EQ(c.readCount, 16u);
  EXPECT_EQ(c.readTimeout, 77u);
  EXPECT_EQ(c.startLength, 0u);
  // The string handed down lies over buf itself, which is how the reply ends up there. It must not
  // resize, since a string that moved to a larger block would leave the caller's buffer behind.
  EXPECT_TRUE(c.callerOwned);
  EXPECT_FALSE(c.autoResize);

  char out[] = "SEND";
  EXPECT_TRUE(base.Write(out, 4));
  EXPECT_EQ(c.written, "SEND");
  EXPECT_TRUE(c.readOnly);
  EXPECT_FALSE(c.lastFlag);
  // A single character takes the same way down, as a string of count 1. The recorder assigns
  // rather than appends, so only this last write is left in written.
  EXPECT_TRUE(base.Write('Z'));
  EXPECT_EQ(c.written, "Z");
}

// Overrides one overload of each pair and notes what the shorter overload in the base passes to
// it.
struct StatusRecorder : HTRANSFER_STATUS {
  void PrepareDownloadStatus(HWSTRING* s) override {
    capacity = s->Capacity();
    grows = s->AutoResize();
    // The 11 is the number of UTF-16 units in the word, without the terminator. The string arrives
    // with a capacity of 2, so the append can succeed only because the string grows.
    appended = s->Append(reinterpret_cast<const uint16_t*>(u"downloading"), 11);
  }
  using HTRANSFER_STATUS::PrepareDownloadStatus;
  void SetProgressLevel(int a, int b) override {
    level = a;
    second = b;
  }
  using HTRANSFER_STATUS::SetProgressLevel;
  uint32_t capacity = 0;
  bool grows = false, appended = false;
  int level = 0, second = 0;
};

TEST(ImagerClasses, TransferStatusForwarding) {
  StatusRecorder r;
  HTRANSFER_STATUS& base = r;
  base.PrepareDownloadStatus();
  EXPECT_EQ(r.capacity, 2u);
  EXPECT_TRUE(r.grows);
  EXPECT_TRUE(r.appended);
  base.SetProgressLevel(7);
  EXPECT_EQ(r.level, 7);
  // The form with one argument supplies -1 for the second. The recorder starts it at 0, so the -1
  // shows that the call was forwarded.
  EXPECT_EQ(r.second, -1);
}

// Runs the same checks on an original, a copy and an assigned object, which must have no open
// port. It leaves its marks on the object: device number 6, the wakeup character on and the
// current operation cancelled. The caller relies on the 6 afterwards.
void expectComImagerThroughBases(CComImager& com) {
  CImager& imager = com;
  HCOMM& comm = com;
  HTRANSFER_STATUS& status = com;
  HCOMMAND_HANDLER& handler = com;
  // The plain CImager answers 0 here, so the 1 shows that the replacement was reached. It does not
  // mean that a port is open.
  EXPECT_EQ(imager.ImagerIsConnected(), 1);
  EXPECT_EQ(imager.GetCompressionMode(), 8);
  imager.SetDeviceNum(6);
  EXPECT_EQ(com.DeviceNum(), 6u);
  imager.SetSendWakeupChar(1);
  EXPECT_EQ(com.SendWakeupChar(), 1);
  // No port is open: the component's operations run and fail.
  EXPECT_FALSE(imager.FlushInputBuffer());
  // The false result alone would prove nothing, as CImager's own FlushInputBuffer returns false
  // too. The error code shows that the replacement ran and found no port.
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNotOpen);
  EXPECT_TRUE(imager.FlushReadBuffer());
  EXPECT_TRUE(comm.FlushReadBuffer());  // forwards to CComImager's, not HCOMM's false
  EXPECT_FALSE(comm.FlushWriteBuffer());
  char v[32];
  EXPECT_GT(imager.GetImagerClassVersion(v, sizeof v), 0);
  comm.ZeroElapsedTime();
  // Read directly after the reset, so that no measurable time has passed. HCOMM's own version
  // would give 0x7FFFFFFF.
  EXPECT_EQ(comm.ElapsedTime(), 0u);
  HSTRING s("x", false, true);
  EXPECT_FALSE(comm.Write(&s));
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNotOpen);
  com.CancelCurrentIo();
  // HTRANSFER_STATUS answers true by default. The cancel made through the CComImager object is
  // seen through this base as well, so a transfer that asks here learns that it has to stop.
  EXPECT_FALSE(status.MayContinue(1, 2));
  EXPECT_TRUE(handler.WakeupDevice());
}

TEST(ImagerClasses, ComImagerThroughEachBaseAndAsACopy) {
  CComImager com;
  expectComImagerThroughBases(com);
  // Copied only after the checks have set the device number to 6, so that the copy has something
  // to show besides the defaults.
  CComImager copy(com);
  EXPECT_EQ(copy.DeviceNum(), 6u);
  EXPECT_FALSE(copy.IsPortOpen());
  expectComImagerThroughBases(copy);
  CComImager assigned;
  // Set to a different number first, so that the 6 found after the assignment can only have come
  // from com.
  assigned.SetDeviceNum(1);
  assigned = com;
  EXPECT_EQ(assigned.DeviceNum(), 6u);
  expectComImagerThroughBases(assigned);
}

TEST(ImagerClasses, InlineMembers) {
  CComImager com;
  uint32_t a = 0, b = 0, p = 0;
  com.SetTransferStatusPointers(&a, &b);
  com.SetPercentCompletePointer(&p);
  com.SetMessageHwnd(window(5));
  com.SetIoTimeOut(1234);
  EXPECT_EQ(com.GetIoTimeOut(), 1234u);
  // Set through the CImager base and read back through the derived object: both work on one field,
  // so the 99 replaces the 1234.
  static_cast<CImager&>(com).SetIoTimeOut(99);
  EXPECT_EQ(com.GetIoTimeOut(), 99u);
  com.SetPowerHwnd(window(7));
  EXPECT_EQ(com.GetPowerHwnd(), window(7));
  // Only the address of token matters. It stands for an event handle, and the test asks that the
  // same pointer comes back.
  int token = 0;
  com.SetPowerEvent(&token);
  EXPECT_EQ(com.GetPowerEvent(), &token);
  com.SetXmodemWaitForSecondAck(1);
  com.FlushImageDebugData(1);
  com.EnableBootCodeDownload(1);
  uint32_t e = 1;
  // The return value 1 tells that the call worked, and the error itself goes to e. Starting e at 1
  // shows that the 0 was really written.
  EXPECT_EQ(com.GetLastError(&e), 1);
  EXPECT_EQ(e, 0u);
  // CImager's own version returns 0; this one returns 1 and keeps the setting, which the next line
  // reads back.
  EXPECT_EQ(com.UseHardwareFlowControl(1), 1);
  EXPECT_EQ(com.HardwareFlowControl(), 1);
}

TEST(ImagerClasses, ElapsedTimeAfterZero) {
  CComImager com;
  HCOMM& comm = com;
  HCOMM bare;
  // Without an override HCOMM has no clock to read, so this is the contrast to the 0 that
  // CComImager gives after its reset.
  EXPECT_EQ(bare.ElapsedTime(), 0x7FFFFFFFu);
  comm.ZeroElapsedTime();
  EXPECT_EQ(comm.ElapsedTime(), 0u);
}

}  // namespace
