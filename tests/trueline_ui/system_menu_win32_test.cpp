// Windows: the dialog's items in the window's own system menu, and its
// WM_SYSCOMMAND reaching the dialog's handler as on the context menu.
#include <windows.h>
// The dialog's control ids and notifications, which <windows.h> names too.
#undef IDOK
#undef IDCANCEL
#undef BN_CLICKED
#undef CBN_SELCHANGE
#undef CBN_EDITCHANGE
#undef EN_CHANGE

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_test_support.h"

namespace {

using namespace tl_test;

std::vector<std::string> MenuTexts(HMENU menu) {
  std::vector<std::string> texts;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    const UINT id = GetMenuItemID(menu, i);
    texts.push_back(QString::fromWCharArray(text).toStdString() + "=" + std::to_string(static_cast<int>(id)));
  }
  return texts;
}

TEST(SystemMenu, TheDialogsItemsFollowTheWindowsOwn) {
  App();
  FakeServices services;
  TruelineDlgEnvironment env;
  env.discoverPorts = [](trueline::PortTable& t) {
    t.nCount = 0;
    return false;
  };
  CTruelineDlgWindow dlg(&services, env);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const HWND hwnd = reinterpret_cast<HWND>(dlg.winId());
  const std::vector<std::string> texts = MenuTexts(GetSystemMenu(hwnd, FALSE));
  ASSERT_GE(texts.size(), 4u);
  // A separator (id 0), then the three items in the order the dialog adds them.
  EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
            (std::vector<std::string>{"=0", "Save for Printing (PDF)...=32", "Verify Alignment...=48",
                                      "&About Trueline...=16"}));

  // Command 16 opens the About box; its low four bits are Windows' own.
  SendMessageW(hwnd, WM_SYSCOMMAND, 0x10 | 0x3, 0);
  EXPECT_EQ(services.aboutShown, 1);
  // Another system command keeps its default handling: the window stays.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_EQ(services.aboutShown, 1);
  EXPECT_TRUE(dlg.isVisible());
}

}  // namespace
