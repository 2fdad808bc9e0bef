// The window's system menu through Win32 (kept apart from the dialog's own
// headers, whose control ids <windows.h> names too).
#include "ui/native_system_menu.h"

#ifdef _WIN32
#include <windows.h>

#include <QWidget>

namespace {
// FALSE asks for the window's own copy of the system menu, which can be changed; TRUE would reset
// it and drop items already appended.
HMENU SystemMenuOf(QWidget* window) { return GetSystemMenu(reinterpret_cast<HWND>(window->winId()), FALSE); }
}  // namespace

void AppendNativeSystemMenuSeparator(QWidget* window) {
  if (HMENU menu = SystemMenuOf(window)) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void AppendNativeSystemMenuItem(QWidget* window, unsigned commandId, const std::string& text) {
  HMENU menu = SystemMenuOf(window);
  if (menu == nullptr) return;
  // The length -1 makes the count include the terminating zero, so "Exit" gives 5 and the second
  // call fills exactly that many. A result of 0 means the conversion failed, and no item is added.
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return;
  std::wstring wide(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  AppendMenuW(menu, MF_STRING, commandId, wide.c_str());
}

unsigned NativeSystemCommand(const void* message) {
  const auto* msg = static_cast<const MSG*>(message);
  if (msg == nullptr || msg->message != WM_SYSCOMMAND) return 0;
  // Windows uses the low four bits itself, so 0xF063 comes out as 0xF060. An item's commandId must
  // therefore be a multiple of 16: 0x0011 would come back as 0x0010.
  return static_cast<unsigned>(msg->wParam & 0xFFF0u);
}
#else
void AppendNativeSystemMenuSeparator(QWidget*) {}
void AppendNativeSystemMenuItem(QWidget*, unsigned, const std::string&) {}
unsigned NativeSystemCommand(const void*) { return 0; }
#endif
