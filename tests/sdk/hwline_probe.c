/* A tiny hardware-line library for tests: records the calls it receives. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t probe_post_close_calls = 0;
__attribute__((visibility("default"))) int32_t probe_last_port = -1;

__attribute__((visibility("default"))) int32_t PostCloseConfigPort(int32_t port) {
  ++probe_post_close_calls;
  probe_last_port = port;
  return 1;
}
