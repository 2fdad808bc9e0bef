/* The child of the child-process tests, the same program on either system:
 *   child_probe lines   "first\n" on stdout, "to-stderr\n" on stderr, then
 *                       "no newline" on stdout; exits with 3
 *   child_probe wait    "ready\n", then sleeps 30 s and exits with 0 */
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  /* The bytes as written, without text mode's carriage returns. */
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc == 2 && strcmp(argv[1], "lines") == 0) {
    fputs("first\n", stdout);
    fflush(stdout);
    fputs("to-stderr\n", stderr);
    fflush(stderr);
    fputs("no newline", stdout);
    fflush(stdout);
    return 3;
  }
  if (argc == 2 && strcmp(argv[1], "wait") == 0) {
    fputs("ready\n", stdout);
    fflush(stdout);
#ifdef _WIN32
    Sleep(30000);
#else
    sleep(30);
#endif
    return 0;
  }
  fputs("usage: child_probe lines|wait\n", stderr);
  return 2;
}
