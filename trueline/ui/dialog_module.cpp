// The entry point of the dialog module.
#include "ui/dialog_module.h"

#include "ui/TruelineDlgWindow.h"

extern "C" int TruelineDialogMain(int argc, char** argv, const char* preferredPort) {
  return RunTruelineApp(argc, argv, preferredPort != nullptr ? preferredPort : "");
}
