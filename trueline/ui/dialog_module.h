// The dialog as a module of its own (libtrueline_dialog.so, on Qt Widgets),
// which `trueline` loads only when it opens the dialog.
#pragma once

inline constexpr const char* kDialogModuleName = "trueline_dialog";
inline constexpr const char* kDialogEntryName = "TruelineDialogMain";

// Runs the application with the main dialog modally; preferredPort is "COMn",
// a device path, or "" for the default port. Returns the exit code.
using TruelineDialogMainFn = int (*)(int argc, char** argv, const char* preferredPort);

extern "C" __attribute__((visibility("default"))) int TruelineDialogMain(int argc, char** argv,
                                                                         const char* preferredPort);
