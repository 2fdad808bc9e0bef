// Qt's font lookup keeps a fontconfig allocation for the life of the process;
// it is not ours to free, so the leak checker of the sanitizer builds skips it.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Qt is not built for the thread sanitizer: its own threads (the painter's
// image scaling pool) hand memory over by means the sanitizer cannot see.
// What Qt's libraries allocate and free is left out; our code's accesses,
// also those made from Qt's event loop, are still checked.
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n";
}
