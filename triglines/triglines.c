/* TrigLines: a hardware-line library for the imager SDK. It exports the three
 * entry points the SDK looks for and records every call, one line each
 * ("PreOpenConfigPort 6"), in the file named by $QMX_TRIGLINES_LOG (appended;
 * nothing is recorded when the variable is unset or empty). It drives no line
 * of its own: a bench that has a trigger or port-power line puts its own
 * library of the same shape in its place. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <io.h>
#define TRIGLINES_API __declspec(dllexport)
#define open _open
#define write _write
#define close _close
/* Not inherited by child processes; in binary mode, so "\n" stays one byte. */
#define LOG_FLAGS (_O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT | _O_BINARY)
#else
#include <unistd.h>
#define TRIGLINES_API __attribute__((visibility("default")))
#define LOG_FLAGS (O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW)
#endif

static void record(const char* entry, int32_t value) {
  const char* path = getenv("QMX_TRIGLINES_LOG");
  if (!path || !*path) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "%s %d\n", entry, (int)value);
  if (n <= 0 || (size_t)n >= sizeof line) return;
  /* One write of a whole line with O_APPEND: lines of several callers never mix. */
  const int fd = open(path, LOG_FLAGS, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, line, (size_t)n);
  (void)w;
  close(fd);
}

TRIGLINES_API int32_t PreOpenConfigPort(int32_t port) {
  record("PreOpenConfigPort", port);
  return 1;
}

TRIGLINES_API int32_t PostCloseConfigPort(int32_t port) {
  record("PostCloseConfigPort", port);
  return 1;
}

TRIGLINES_API int32_t SetHardwareTrigger(int32_t on) {
  record("SetHardwareTrigger", on);
  return 1;
}
