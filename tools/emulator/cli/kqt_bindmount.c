/* Bind and unbind helper of the hermetic runner's mount and umount stand-ins.
 * Inside a run the stand-ins cover the installed mount programs, so they reach
 * the system calls through this program:
 *
 *   kqt-bindmount bind SRC DST      bind SRC on DST
 *   kqt-bindmount bind-ro SRC DST   the same, read-only
 *   kqt-bindmount unmount DST       unmount DST
 *
 * Exit status 0, or 32 (mount's "mount failure") with the reason on stderr. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

static int fail(const char* what, const char* path) {
  fprintf(stderr, "kqt-bindmount: %s %s: %s\n", what, path, strerror(errno));
  return 32;
}

int main(int argc, char** argv) {
  if (argc == 4 && (strcmp(argv[1], "bind") == 0 || strcmp(argv[1], "bind-ro") == 0)) {
    if (mount(argv[2], argv[3], NULL, MS_BIND, NULL) != 0) return fail("bind", argv[3]);
    if (strcmp(argv[1], "bind-ro") == 0 &&
        mount(NULL, argv[3], NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0) {
      const int saved = errno;
      umount(argv[3]);
      errno = saved;
      return fail("read-only remount of", argv[3]);
    }
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "unmount") == 0) {
    if (umount(argv[2]) != 0) return fail("unmount", argv[2]);
    return 0;
  }
  fprintf(stderr, "usage: kqt-bindmount bind|bind-ro SRC DST | unmount DST\n");
  return 2;
}
