/* Connects and ends the program without disconnecting: the library's unload
 * takes the connection down. */
#include <stdio.h>

#include "qmxImgrSdk.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  const Result_t r = qmxNamedConnect(argv[1], NULL);
  printf("connect %d\n", (int)r);
  fflush(stdout);
  return r == RESULT_SUCCESS ? 0 : 2;
}
