// Qt's font lookup keeps a fontconfig allocation for the life of the process;
// it is not ours to free, so the leak checker of the sanitizer builds skips it.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
