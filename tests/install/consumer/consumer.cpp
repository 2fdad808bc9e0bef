// A C++ program on the installed class header: a line of its own derived from
// HCOMM and driven through the interface's inline wrappers (which build
// counted strings), a CComImager by value with copies, the counted strings
// and the log class, and the composer's class. Built at -O0 (every inline
// member emitted here, calling what the libraries export) and at -O2.
#include <qmxImager.h>
#include <TruelineBitmapDll.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer_cxx: %s\n", what);
    ++failures;
  }
}

// Hands back what was written, as an imager that echoes would.
class LoopbackLine : public HCOMM {
 public:
  bool Read(HSTRING* s, unsigned count, unsigned) override {
    const uint32_t n = count < pending_.size() ? count : static_cast<uint32_t>(pending_.size());
    const bool ok = s->Assign(pending_.data(), n);
    pending_.erase(0, n);
    return ok;
  }
  bool Write(HSTRING* s, int offset, int count, bool) override {
    pending_.append(s->Text() + offset, static_cast<size_t>(count));
    return true;
  }
  bool IsPortAssigned() override { return true; }
  using HCOMM::Read;
  using HCOMM::Write;

  size_t Pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace

int main() {
  LoopbackLine line;
  char command[] = "REVINF.";
  check(line.Write(command, 7), "HCOMM::Write(char*, int)");
  check(line.Write('!'), "HCOMM::Write(int)");
  char in[16] = {};
  unsigned received = 0;
  check(line.Read(in, &received, sizeof in, 100) && received == 8 && std::memcmp(in, "REVINF.!", 8) == 0,
        "HCOMM::Read(char*, unsigned*, unsigned, unsigned)");
  LoopbackLine copy(line);
  copy = line;
  HCOMM* asInterface = &copy;
  check(asInterface->IsPortAssigned() && asInterface->ElapsedTime() == 0x7FFFFFFF, "HCOMM table");

  HTRANSFER_STATUS status;
  status.PrepareDownloadStatus();  // builds an HWSTRING
  HTRANSFER_STATUS statusCopy(status);
  statusCopy = status;
  check(statusCopy.MayContinue(1, 2), "HTRANSFER_STATUS::MayContinue");
  HCOMMAND_HANDLER handler;
  HCOMMAND_HANDLER handlerCopy(handler);
  handlerCopy = handler;
  check(handlerCopy.WakeupDevice(), "HCOMMAND_HANDLER::WakeupDevice");

  CComImager imager;
  imager.SetDeviceNum(3);
  imager.SetSendWakeupChar(1);
  check(imager.SetIoTimeOut(250) != 0 || imager.GetIoTimeOut() == 250, "CComImager::SetIoTimeOut");
  CComImager imagerCopy(imager);
  check(imagerCopy.DeviceNum() == 3 && imagerCopy.SendWakeupChar() == 1, "CComImager copy");
  CComImager assigned;
  assigned = imager;
  check(assigned.DeviceNum() == 3 && !assigned.IsPortOpen(), "CComImager assignment");
  CImager& base = assigned;
  check(base.ImagerIsConnected() == 1 && base.GetCompressionMode() == IMAGE_COMPRESS_DEFAULT, "CImager table");
  CImager plain;
  CImager plainCopy(plain);
  plainCopy = plain;
  check(!plainCopy.IsPortOpen() && plainCopy.GetLastError() == 0, "CImager copy");

  HSTRING text("abc", true, false);
  check(text.Append("\x01z") && text.Length() == 5, "HSTRING::Append");
  check(text.Escape() && text.Compare("abc\\01z", 7) == 0, "HSTRING::Escape");
  HWSTRING wide;
  HSTRING back;
  check(wide.AssignFromHString(text) && wide.CopyToHString(back) && back.Compare(text.Text(), text.Length()) == 0,
        "HWSTRING round trip");

  CDebugPrint log;
  log.SetDebugBanner("consumer");
  check(log.DebugPrintf("%d", 1) == 1 && log.GetLastError() == 0 && std::strcmp(log.Banner(), "consumer") == 0,
        "CDebugPrint");

  CBitmapFuncs page;
  check(page.SetBaseFormID(0, 0) && page.LoadBaseForm() && page.GetLastError() == 0, "CBitmapFuncs");

  if (failures == 0) std::printf("consumer_cxx: ok\n");
  return failures == 0 ? 0 : 2;
}
