// Linked into every test program: tells tests where the build and the sources are,
// unless the environment already says so. (ctest cannot pass more than one
// environment variable through discovered GoogleTest cases.)
#include <cstdlib>

#ifdef _WIN32
namespace {
// setenv without overwriting, over the C runtime's own environment.
void setenv(const char* name, const char* value, int) {
  if (std::getenv(name) == nullptr) _putenv_s(name, value);
}
}  // namespace
#endif

namespace {
const int kTestEnvironment = [] {
  setenv("QMX_BUILD_DIR", QMX_TEST_BUILD_DIR, 0);
  setenv("QMX_SOURCE_DIR", QMX_TEST_SOURCE_DIR, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return 0;
}();
}  // namespace
