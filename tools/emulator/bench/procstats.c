/* Preloaded by the benchmark scripts: when a process ends normally it appends
 * one line to the file named by KQT_PROCSTATS_FILE:
 *   <program name> pid=<pid> ppid=<parent> wall_ms=<ms> cpu_ms=<ms> thread_cpu_ms=<ms>
 *   tools_ms=<ms> peak_rss_kib=<KiB>
 * wall time runs from the library's load to the exit, CPU time is user plus system time (of the
 * process, and of the thread that ended it: for a server that answers on its main thread, the
 * time its answers took without its helper threads' work), tools_ms is the time spent in system()
 * and between popen() and pclose() (host commands the program ran), the peak resident size is
 * VmHWM. Test tooling only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static struct timespec started;
static long tools_ns;

static long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

int system(const char* command) {
  static int (*real_system)(const char*);
  if (real_system == NULL) real_system = (int (*)(const char*))dlsym(RTLD_NEXT, "system");
  const long t0 = now_ns();
  const int status = real_system(command);
  tools_ns += now_ns() - t0;
  return status;
}

/* Start times of the open pipes (a few at a time at most). */
static struct {
  FILE* pipe;
  long start;
} pipes[16];

FILE* popen(const char* command, const char* mode) {
  static FILE* (*real_popen)(const char*, const char*);
  if (real_popen == NULL)
    real_popen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "popen");
  const long t0 = now_ns();
  FILE* pipe = real_popen(command, mode);
  for (int i = 0; pipe != NULL && i < 16; i++) {
    if (pipes[i].pipe == NULL) {
      pipes[i].pipe = pipe;
      pipes[i].start = t0;
      break;
    }
  }
  return pipe;
}

int pclose(FILE* pipe) {
  static int (*real_pclose)(FILE*);
  if (real_pclose == NULL) real_pclose = (int (*)(FILE*))dlsym(RTLD_NEXT, "pclose");
  const int status = real_pclose(pipe);
  for (int i = 0; i < 16; i++) {
    if (pipes[i].pipe == pipe) {
      tools_ns += now_ns() - pipes[i].start;
      pipes[i].pipe = NULL;
      break;
    }
  }
  return status;
}

__attribute__((constructor)) static void procstats_start(void) {
  clock_gettime(CLOCK_MONOTONIC, &started);
}

static long peak_rss_kib(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) {
      kib = strtol(line + 6, NULL, 10);
      break;
    }
  }
  fclose(status);
  return kib;
}

__attribute__((destructor)) static void procstats_report(void) {
  const char* path = getenv("KQT_PROCSTATS_FILE");
  if (path == NULL || *path == '\0') return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long wall_ms =
      (now.tv_sec - started.tv_sec) * 1000L + (now.tv_nsec - started.tv_nsec) / 1000000L;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
  getrusage(RUSAGE_THREAD, &usage);
  const long thread_cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
  char name[64] = "?";
  FILE* comm = fopen("/proc/self/comm", "r");
  if (comm != NULL) {
    if (fgets(name, sizeof name, comm) != NULL) name[strcspn(name, "\n")] = '\0';
    fclose(comm);
  }
  char line[320];
  const int n = snprintf(line, sizeof line,
                         "%s pid=%d ppid=%d wall_ms=%ld cpu_ms=%ld thread_cpu_ms=%ld tools_ms=%ld "
                         "peak_rss_kib=%ld\n",
                         name, (int)getpid(), (int)getppid(), wall_ms, cpu_ms, thread_cpu_ms,
                         tools_ns / 1000000L, peak_rss_kib());
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) {
    ssize_t ignored = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)ignored;
  }
  close(fd);
}
