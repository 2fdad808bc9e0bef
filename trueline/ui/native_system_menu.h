// The window's own system menu on Windows (the title bar's), which the
// dialog's items join there besides its context menu. Elsewhere Qt has no
// such menu and these do nothing.
#pragma once
#include <string>

class QWidget;

void AppendNativeSystemMenuSeparator(QWidget* window);
void AppendNativeSystemMenuItem(QWidget* window, unsigned commandId, const std::string& text);

// For a native message of the window (QWidget::nativeEvent): the command of a
// WM_SYSCOMMAND, its low four bits masked as Windows asks; 0 for any other.
unsigned NativeSystemCommand(const void* message);
