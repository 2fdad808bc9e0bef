// Emits the inline members of the imager class interfaces in this library so
// that it exports them: the constructors, copies and assignments, the default
// bodies behind the interface tables, and the small accessors (the log
// class's as well). This file is
// built with inline members visible (sdk/CMakeLists.txt).
#include "qmxImager.h"

namespace qmx {

namespace {

template <typename M>
void keep(M member) {
  static M sink;
  sink = member;
  asm volatile("" : : "r"(&sink) : "memory");
}

// Keeps an object, and so its class's table, from being optimised away.
template <typename T>
void keepObject(T& object) {
  asm volatile("" : : "r"(&object) : "memory");
}

}  // namespace

// Called from nowhere at run time; its references make the compiler emit
// every member named here.
__attribute__((used)) void EmitImagerClassInlines() {
  CImager imager;
  CImager imagerCopy(imager);
  imagerCopy = imager;
  HCOMM comm;
  HCOMM commCopy(comm);
  commCopy = comm;
  HTRANSFER_STATUS status;
  HTRANSFER_STATUS statusCopy(status);
  statusCopy = status;
  HCOMMAND_HANDLER handler;
  HCOMMAND_HANDLER handlerCopy(handler);
  handlerCopy = handler;
  keepObject(imager);
  keepObject(imagerCopy);
  keepObject(comm);
  keepObject(commCopy);
  keepObject(status);
  keepObject(statusCopy);
  keepObject(handler);
  keepObject(handlerCopy);
  // Address taken: a call alone may be inlined or cloned away.
  keep(&CImager::operator=);
  keep(&HCOMM::operator=);
  keep(&HTRANSFER_STATUS::operator=);
  keep(&HCOMMAND_HANDLER::operator=);
  keep(&CDebugPrint::GetLastError);
  keep(&CDebugPrint::FileName);
  keep(&CDebugPrint::LockName);
  keep(&CDebugPrint::Banner);
  keep(&CImager::IsPortOpen);
  keep(static_cast<uint32_t (CImager::*)() const>(&CImager::GetLastError));
  keep(&CImager::SetIoTimeOut);
  keep(&CImager::GetIoTimeOut);
  keep(&CImager::GetOverlappedEventHandle);
  keep(&CImager::GetDriverHandle);
  keep(&CImager::SetMessageHwnd);
  keep(&CImager::SetPercentCompletePointer);
  keep(&CImager::SetTransferStatusPointers);
  keep(&CImager::GetCommandTime);
  keep(&CImager::EnableBootCodeDownload);
  keep(&CImager::SetDebugFileName);
  keep(&CImager::SetDebugFileFlag);
  keep(&CImager::SetCodeDebugFlag);
  keep(&CComImager::SetXmodemWaitForSecondAck);
  keep(&CComImager::SetXmodemCompressImage);
  keep(&CComImager::FlushImageDebugData);
  keep(&CComImager::SetDebugSleepFlag);
  keep(&CComImager::SetDeviceNum);
  keep(&CComImager::SetSendWakeupChar);
  keep(&CComImager::SetSendWakeupCharTimeout);
  keep(&CComImager::SetCtrlLineActiveLow);
  keep(&CComImager::ImagerIsConnected);
  keep(static_cast<int (CComImager::*)()>(&CComImager::OpenDriver));
  keep(&CComImager::FlushInputBuffer);
  keep(static_cast<bool (CComImager::*)()>(&CComImager::FlushReadBuffer));
  keep(&CComImager::GetPowerHwnd);
  keep(&CComImager::GetPowerEvent);
}

// The inline replacements of CComImager, called directly (not through the
// table) so that they are emitted here as well.
__attribute__((used)) void EmitComImagerInlines(CComImager& c) {
  c.CComImager::SetDebugSleepFlag(0);
  c.CComImager::SetDeviceNum(0);
  c.CComImager::SetSendWakeupChar(0);
  c.CComImager::SetSendWakeupCharTimeout(0);
  c.CComImager::SetCtrlLineActiveLow(0);
  // Results kept, so that calls without side effects are not dropped.
  static volatile intptr_t sink;
  asm volatile("" : : "r"(&sink) : "memory");
  sink = c.CComImager::ImagerIsConnected();
  sink = c.CComImager::OpenDriver();
  sink = c.CComImager::FlushInputBuffer();
  sink = c.CComImager::FlushReadBuffer();
  sink = c.CComImager::GetPowerHwnd() ? 1 : 0;
  sink = reinterpret_cast<intptr_t>(c.CComImager::GetPowerEvent());
  sink = static_cast<const CComImager&>(c).GetLastError();
}

}  // namespace qmx
