/* Preloaded by the benchmark scripts: when a process ends normally it appends
 * one line to the file named by KQT_PROCSTATS_FILE:
 *   <program name> pid=<pid> ppid=<parent> wall_ms=<ms> cpu_ms=<ms> thread_cpu_ms=<ms>
 *   tools_ms=<ms> tools_count=<n> peak_rss_kib=<KiB>
 * wall time runs from the library's load to the exit, CPU time is user plus system time (of the
 * process, and of the thread that ended it: for a server that answers on its main thread, the
 * time its answers took without its helper threads' work), tools_ms is the time spent in system(),
 * between popen() and pclose(), and from each fork(), posix_spawn() or vfork() (seen at the child's
 * execve(), while it still shares this process's memory) to the reap of that child by
 * waitpid(), wait4() or wait() (host commands the program ran, however it started them). A child
 * whose program name at its end is one of the blank-separated names in KQT_PROCSTATS_OWN is the
 * package's own program, not a host command, and is left out; tools_count is the number of host
 * commands. The peak resident size is VmHWM.
 * Test tooling only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static struct timespec started;
static long tools_ns;
static long tools_count;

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
  tools_count++;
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
      tools_count++;
      pipes[i].pipe = NULL;
      break;
    }
  }
  return status;
}

/* Children started through fork() or posix_spawn() and not reaped yet: their start and their
 * program name as last seen (it changes at the exec). */
#define MAX_CHILDREN 64
static struct {
  pid_t pid;
  long start;
  char name[32];
} children[MAX_CHILDREN];
static pthread_mutex_t children_lock = PTHREAD_MUTEX_INITIALIZER;

static void child_started(pid_t pid, long start) {
  pthread_mutex_lock(&children_lock);
  for (int i = 0; i < MAX_CHILDREN; i++) {
    if (children[i].pid == 0) {
      children[i].pid = pid;
      children[i].start = start;
      children[i].name[0] = '\0';
      break;
    }
  }
  pthread_mutex_unlock(&children_lock);
}

static int is_own_program(const char* name) {
  const char* own = getenv("KQT_PROCSTATS_OWN");
  const size_t length = strlen(name);
  if (own == NULL || length == 0) return 0;
  for (const char* p = strstr(own, name); p != NULL; p = strstr(p + 1, name)) {
    if ((p == own || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return 1;
  }
  return 0;
}

/* Before a wait for `pid` (-1: any): the name of each child it may reap, while it still exists. */
static void note_names(pid_t pid) {
  pthread_mutex_lock(&children_lock);
  for (int i = 0; i < MAX_CHILDREN; i++) {
    if (children[i].pid == 0 || (pid > 0 && children[i].pid != pid)) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", (int)children[i].pid);
    FILE* comm = fopen(path, "r");
    if (comm == NULL) continue;
    if (fgets(children[i].name, sizeof children[i].name, comm) != NULL)
      children[i].name[strcspn(children[i].name, "\n")] = '\0';
    fclose(comm);
  }
  pthread_mutex_unlock(&children_lock);
}

/* After a wait: a reaped child's time counts as a host command's, unless it is an own program. */
static void child_waited(pid_t reaped, int status) {
  if (reaped <= 0 || !(WIFEXITED(status) || WIFSIGNALED(status))) return;
  const long end = now_ns();
  pthread_mutex_lock(&children_lock);
  for (int i = 0; i < MAX_CHILDREN; i++) {
    if (children[i].pid != reaped) continue;
    if (!is_own_program(children[i].name)) {
      tools_ns += end - children[i].start;
      tools_count++;
    }
    children[i].pid = 0;
    break;
  }
  pthread_mutex_unlock(&children_lock);
}

pid_t fork(void) {
  static pid_t (*real_fork)(void);
  if (real_fork == NULL) real_fork = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
  const long t0 = now_ns();
  const pid_t pid = real_fork();
  if (pid == 0) {
    /* The child has no children yet, and the lock may have been held by another thread. */
    pthread_mutex_init(&children_lock, NULL);
    memset(children, 0, sizeof children);
  } else if (pid > 0) {
    child_started(pid, t0);
  }
  return pid;
}

typedef int (*spawn_function)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                              const posix_spawnattr_t*, char* const[], char* const[]);

static int spawn_through(const char* symbol, pid_t* pid, const char* path,
                         const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes, char* const argv[],
                         char* const envp[]) {
  const spawn_function real = (spawn_function)dlsym(RTLD_NEXT, symbol);
  pid_t child = 0;
  const long t0 = now_ns();
  const int error = real(&child, path, actions, attributes, argv, envp);
  if (error == 0) child_started(child, t0);
  if (pid != NULL) *pid = child;
  return error;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  return spawn_through("posix_spawn", pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  return spawn_through("posix_spawnp", pid, file, actions, attributes, argv, envp);
}

/* Resolved at the library's load: a vfork() child must not look symbols up. */
static int (*real_execve)(const char*, char* const[], char* const[]);

/* A child started by vfork() shares this process's memory until it executes, so its start is
 * recorded here, in the parent's table. In a child of fork() (whose table was emptied) or a
 * process that replaces itself the entry goes with the exec. */
int execve(const char* path, char* const argv[], char* const envp[]) {
  child_started(getpid(), now_ns());
  return real_execve(path, argv, envp);
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
  static pid_t (*real_wait4)(pid_t, int*, int, struct rusage*);
  if (real_wait4 == NULL)
    real_wait4 = (pid_t(*)(pid_t, int*, int, struct rusage*))dlsym(RTLD_NEXT, "wait4");
  note_names(pid);
  int own_status = 0;
  const pid_t reaped = real_wait4(pid, &own_status, options, usage);
  child_waited(reaped, own_status);
  if (status != NULL) *status = own_status;
  return reaped;
}

pid_t waitpid(pid_t pid, int* status, int options) { return wait4(pid, status, options, NULL); }

pid_t wait(int* status) { return wait4(-1, status, 0, NULL); }

__attribute__((constructor)) static void procstats_start(void) {
  real_execve = (int (*)(const char*, char* const[], char* const[]))dlsym(RTLD_NEXT, "execve");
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
                         "tools_count=%ld peak_rss_kib=%ld\n",
                         name, (int)getpid(), (int)getppid(), wall_ms, cpu_ms, thread_cpu_ms,
                         tools_ns / 1000000L, tools_count, peak_rss_kib());
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) {
    ssize_t ignored = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)ignored;
  }
  close(fd);
}
