/* Bind and unbind helper of the hermetic runner's mount and umount stand-ins.
 * Inside a run the stand-ins cover the installed mount programs, so they reach
 * the system calls through this program:
 *
 *   kqt-bindmount bind SRC DST      bind SRC on DST
 *   kqt-bindmount bind-ro SRC DST   the same, read-only
 *   kqt-bindmount unmount DST       unmount DST
 *   kqt-bindmount remount-bind DST FLAGS   remount the bind mount on DST with
 *                                   FLAGS (a comma list of ro, noexec, nosuid,
 *                                   nodev), as a test's host set-up does with
 *                                   "mount -o remount,bind,FLAGS DST"
 *   kqt-bindmount disk DEV FILES DST      DEV leads to a controller disk /dev/sdX:
 *   kqt-bindmount disk-ro DEV FILES DST   bind FILES/sdX on DST; any other device
 *                                         is left alone (exit 0)
 *   kqt-bindmount unmount-disk PATH       unmount PATH when a controller disk's
 *                                         files are bound there, else nothing
 *
 * Resolving DEV here spares the mount stand-in a program of its own, which on
 * a busy machine cost as much as the rest of a mount.
 *
 * Exit status 0, or 32 (mount's "mount failure") with the reason on stderr. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what, const char* path) {
  fprintf(stderr, "kqt-bindmount: %s %s: %s\n", what, path, strerror(errno));
  return 32;
}

static int bind(const char* source, const char* target, int read_only) {
  if (mount(source, target, NULL, MS_BIND, NULL) != 0) return fail("bind", target);
  if (read_only && mount(NULL, target, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0) {
    const int saved = errno;
    umount(target);
    errno = saved;
    return fail("read-only remount of", target);
  }
  return 0;
}

/* A path with its links followed as "readlink -f" does: the last component
 * need not exist. Empty when it cannot be told. */
static void resolve(const char* path, char* out) {
  if (realpath(path, out) != NULL) return;
  const ssize_t n = readlink(path, out, PATH_MAX - 1);
  if (n > 0 && out[0] == '/') {
    out[n] = '\0';
    return;
  }
  snprintf(out, PATH_MAX, "%s", path[0] == '/' ? path : "");
}

static int bind_disk(const char* device, const char* files, const char* target, int read_only) {
  char resolved[PATH_MAX];
  resolve(device, resolved);
  if (strncmp(resolved, "/dev/sd", 7) != 0) return 0;
  char folder[PATH_MAX];
  struct stat st;
  if (snprintf(folder, sizeof folder, "%s/%s", files, resolved + 5) >= (int)sizeof folder ||
      stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "mount: %s: special device does not exist\n", device);
    return 32;
  }
  return bind(folder, target, read_only);
}

/* Whether a controller disk's files (a folder ".../disks/NAME") are bound on
 * the mount point `target`. */
/* The mount flags of a comma list; -1 for a flag this helper does not know. */
static long remount_flags(const char* list) {
  static const struct {
    const char* name;
    long flag;
  } known[] = {
      {"ro", MS_RDONLY}, {"noexec", MS_NOEXEC}, {"nosuid", MS_NOSUID}, {"nodev", MS_NODEV}};
  long flags = 0;
  for (const char* at = list; *at != '\0';) {
    const size_t length = strcspn(at, ",");
    size_t k = 0;
    while (k < sizeof known / sizeof known[0] &&
           (strlen(known[k].name) != length || strncmp(known[k].name, at, length) != 0))
      ++k;
    if (k == sizeof known / sizeof known[0]) return -1;
    flags |= known[k].flag;
    at += length + (at[length] == ',');
  }
  return flags;
}

static int remount_bind(const char* target, const char* list) {
  const long flags = remount_flags(list);
  if (flags < 0) {
    fprintf(stderr, "kqt-bindmount: unknown flag in %s\n", list);
    return 2;
  }
  if (mount(NULL, target, NULL, MS_REMOUNT | MS_BIND | (unsigned long)flags, NULL) != 0)
    return fail("remount of", target);
  return 0;
}

static int disk_bound_on(const char* target) {
  FILE* table = fopen("/proc/self/mountinfo", "re");
  if (table == NULL) return 0;
  char line[4 * PATH_MAX];
  int found = 0;
  while (!found && fgets(line, sizeof line, table) != NULL) {
    char root[PATH_MAX], point[PATH_MAX];
    if (sscanf(line, "%*s %*s %*s %4095s %4095s", root, point) != 2) continue;
    const char* slash = strrchr(root, '/');
    found = strcmp(point, target) == 0 && slash != NULL && slash[1] != '\0' && slash - root >= 6 &&
            strncmp(slash - 6, "/disks", 6) == 0;
  }
  fclose(table);
  return found;
}

static int unmount_disk(const char* path) {
  char target[PATH_MAX];
  resolve(path, target);
  if (target[0] == '\0') snprintf(target, sizeof target, "%s", path);
  if (!disk_bound_on(target)) return 0;
  if (umount(target) != 0) return fail("unmount", target);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && (strcmp(argv[1], "bind") == 0 || strcmp(argv[1], "bind-ro") == 0))
    return bind(argv[2], argv[3], strcmp(argv[1], "bind-ro") == 0);
  if (argc == 5 && (strcmp(argv[1], "disk") == 0 || strcmp(argv[1], "disk-ro") == 0))
    return bind_disk(argv[2], argv[3], argv[4], strcmp(argv[1], "disk-ro") == 0);
  if (argc == 3 && strcmp(argv[1], "unmount-disk") == 0) return unmount_disk(argv[2]);
  if (argc == 4 && strcmp(argv[1], "remount-bind") == 0) return remount_bind(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "unmount") == 0) {
    if (umount(argv[2]) != 0) return fail("unmount", argv[2]);
    return 0;
  }
  fprintf(stderr,
          "usage: kqt-bindmount bind|bind-ro SRC DST | disk|disk-ro DEV FILES DST | unmount DST"
          " | unmount-disk PATH | remount-bind DST FLAGS\n");
  return 2;
}
