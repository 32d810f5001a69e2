/* Device shim, preloaded into programs under test (LD_PRELOAD).
 *
 * With KQT_EMU_SOCKET set, opening /dev/ipmi0, /dev/ipmi/0 or /dev/ipmidev/0
 * connects to the controller emulator instead, and the IPMI driver requests on
 * that descriptor behave as the kernel's device interface does.  With
 * KQT_EMU_TIMESCALE set (a factor: 0 skips waits, 0.001 shortens them a
 * thousandfold) sleeps and the time-outs of select/poll/ppoll/pselect are
 * scaled; KQT_EMU_TIMEOUT_SCALE gives the time-outs of waits on descriptors a
 * factor of their own, and a wait for an answer the emulator owes is never
 * scaled (a wait on an emulated device keeps the time scale, and
 * KQT_EMU_TIMEOUT_REAL_UP_TO keeps short time-outs real).  KQT_EMU_DEADLINE_AT starts the run's
 * deadline at a chosen request. Everything else passes through to the next definition, which is the
 * C library or, in sanitizer builds, the sanitizer's interceptor.
 *
 * Built without sanitizers on purpose: it is preloaded into every child of the
 * program, shells and host tools included. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "kqt_emulator/protocol.h"

#define SHIM_EXPORT __attribute__((visibility("default")))
#define MAX_TRACKED_FDS 4096
#define IPMI_MAX_MSG_LENGTH_EMU 272 /* the kernel's limit for request data */

/* ------------------------------------------------------------------------ */
/* next definitions                                                          */

/* Looked up once per call site; a race only repeats the same lookup. */
#define NEXT(name)                                                    \
  (__extension__({                                                    \
    static __typeof__(&name) next_;                                   \
    __typeof__(&name) p_ = __atomic_load_n(&next_, __ATOMIC_ACQUIRE); \
    if (p_ == NULL) {                                                 \
      p_ = (__typeof__(&name))next_symbol(#name);                     \
      __atomic_store_n(&next_, p_, __ATOMIC_RELEASE);                 \
    }                                                                 \
    p_;                                                               \
  }))

static void* next_symbol(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (p == NULL) {
    abort(); /* a C library without it cannot run this program anyway */
  }
  return p;
}

/* ------------------------------------------------------------------------ */
/* emulated descriptors: data fd -> control fd                               */

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_ctrl_of[MAX_TRACKED_FDS]; /* control fd + 1; 0 = not emulated */
/* Answers the emulator said it sent at once and the program has not taken yet. */
static unsigned g_owed[MAX_TRACKED_FDS];

static int ctrl_for(int fd) {
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return -1;
  pthread_mutex_lock(&g_lock);
  const int c = g_ctrl_of[fd] - 1;
  pthread_mutex_unlock(&g_lock);
  return c;
}

static void track(int fd, int ctrl) {
  pthread_mutex_lock(&g_lock);
  g_ctrl_of[fd] = ctrl + 1;
  g_owed[fd] = 0;
  pthread_mutex_unlock(&g_lock);
}

static int untrack(int fd) {
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return -1;
  pthread_mutex_lock(&g_lock);
  const int c = g_ctrl_of[fd] - 1;
  g_ctrl_of[fd] = 0;
  g_owed[fd] = 0;
  pthread_mutex_unlock(&g_lock);
  return c;
}

static void owe(int fd, unsigned answers) {
  pthread_mutex_lock(&g_lock);
  g_owed[fd] += answers;
  pthread_mutex_unlock(&g_lock);
}

static void answer_taken(int fd) {
  pthread_mutex_lock(&g_lock);
  if (g_owed[fd] > 0) --g_owed[fd];
  pthread_mutex_unlock(&g_lock);
}

/* An emulated descriptor with an answer on its way. */
static int answer_owed(int fd) {
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return 0;
  pthread_mutex_lock(&g_lock);
  const int owed = g_ctrl_of[fd] != 0 && g_owed[fd] > 0;
  pthread_mutex_unlock(&g_lock);
  return owed;
}

static int is_device_path(const char* path) {
  return path != NULL && (strcmp(path, "/dev/ipmi0") == 0 || strcmp(path, "/dev/ipmi/0") == 0 ||
                          strcmp(path, "/dev/ipmidev/0") == 0);
}

static const char* emulator_socket(void) {
  const char* s = getenv(KQT_EMU_SOCKET_ENV);
  return (s != NULL && *s != '\0') ? s : NULL;
}

static int connect_emulator(const char* sock_path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(sock_path) >= sizeof addr.sun_path) return -1;
  strcpy(addr.sun_path, sock_path);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    NEXT(close)(fd);
    return -1;
  }
  return fd;
}

static int exchange(int fd, struct kqt_emu_packet* p, char expected) {
  if (send(fd, p, KQT_EMU_HEADER_SIZE + p->length, MSG_NOSIGNAL) < 0) return -1;
  for (;;) {
    const ssize_t n = recv(fd, p, sizeof *p, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < (ssize_t)KQT_EMU_HEADER_SIZE || p->type != (uint8_t)expected) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
}

/* The emulated open: a control connection for sends, a data connection that
 * the program waits on for answers. */
static int emu_open(const char* path, int flags) {
  const char* sock_path = emulator_socket();
  const int saved = errno;
  int ctrl = connect_emulator(sock_path);
  if (ctrl < 0) {
    errno = ENOENT; /* no emulator: as if the node were missing */
    return -1;
  }
  struct kqt_emu_packet p;
  memset(&p, 0, KQT_EMU_HEADER_SIZE);
  p.type = KQT_EMU_OPEN;
  p.length = (uint32_t)strlen(path);
  memcpy(p.data, path, p.length);
  if (exchange(ctrl, &p, KQT_EMU_OPEN_ACK) != 0 || p.status != 0) {
    const int err = (p.type == KQT_EMU_OPEN_ACK && p.status != 0) ? p.status : ENOENT;
    NEXT(close)(ctrl);
    errno = err;
    return -1;
  }
  const int64_t token = p.msgid;
  int data = connect_emulator(sock_path);
  if (data < 0) {
    NEXT(close)(ctrl);
    errno = ENOENT;
    return -1;
  }
  memset(&p, 0, KQT_EMU_HEADER_SIZE);
  p.type = KQT_EMU_ATTACH;
  p.msgid = token;
  if (exchange(data, &p, KQT_EMU_ATTACH_ACK) != 0 || p.status != 0 || data >= MAX_TRACKED_FDS) {
    NEXT(close)(data);
    NEXT(close)(ctrl);
    errno = data >= MAX_TRACKED_FDS ? EMFILE : ENOENT;
    return -1;
  }
  if ((flags & O_CLOEXEC) == 0) {
    fcntl(data, F_SETFD, 0);
  }
  if (flags & O_NONBLOCK) {
    fcntl(data, F_SETFL, fcntl(data, F_GETFL) | O_NONBLOCK);
  }
  track(data, ctrl);
  errno = saved;
  return data;
}

static void deadline_on_request(const struct ipmi_req* req);

static int emu_send(int fd, int ctrl, const struct ipmi_req* req) {
  if (req == NULL || req->addr == NULL) {
    errno = EFAULT;
    return -1;
  }
  if (req->addr_len > sizeof(struct ipmi_addr) ||
      req->addr_len < sizeof(struct ipmi_system_interface_addr)) {
    errno = EINVAL;
    return -1;
  }
  struct ipmi_system_interface_addr addr;
  memcpy(&addr, req->addr, sizeof addr);
  if (addr.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE || addr.channel != IPMI_BMC_CHANNEL) {
    errno = EINVAL; /* only the controller's own system interface is emulated */
    return -1;
  }
  if (req->msg.data_len > IPMI_MAX_MSG_LENGTH_EMU) {
    errno = EMSGSIZE;
    return -1;
  }
  if (req->msg.data_len > 0 && req->msg.data == NULL) {
    errno = EFAULT;
    return -1;
  }
  struct kqt_emu_packet p;
  memset(&p, 0, KQT_EMU_HEADER_SIZE);
  p.type = KQT_EMU_SEND;
  p.netfn = req->msg.netfn;
  p.cmd = req->msg.cmd;
  p.msgid = (int64_t)req->msgid;
  p.length = req->msg.data_len;
  if (p.length > 0) memcpy(p.data, req->msg.data, p.length);
  if (exchange(ctrl, &p, KQT_EMU_SEND_ACK) != 0) {
    errno = EIO;
    return -1;
  }
  if (p.status != 0) {
    errno = p.status;
    return -1;
  }
  owe(fd, p.owed);
  deadline_on_request(req);
  return 0;
}

static int emu_receive(int fd, struct ipmi_recv* rsp, int trunc) {
  if (rsp == NULL) {
    errno = EFAULT;
    return -1;
  }
  struct kqt_emu_packet p;
  ssize_t n;
  do {
    n = recv(fd, &p, sizeof p, MSG_DONTWAIT | MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EWOULDBLOCK) errno = EAGAIN; /* empty queue: the driver never blocks here */
    return -1;
  }
  if (n < (ssize_t)KQT_EMU_HEADER_SIZE || p.type != KQT_EMU_ANSWER) {
    errno = EIO; /* emulator gone */
    return -1;
  }
  /* Errors that leave the message queued, as the driver does. */
  if (rsp->addr == NULL || rsp->addr_len < sizeof(struct ipmi_system_interface_addr)) {
    errno = EINVAL;
    return -1;
  }
  if (!trunc && p.length > rsp->msg.data_len) {
    errno = EMSGSIZE;
    return -1;
  }
  (void)recv(fd, &p, sizeof p, MSG_DONTWAIT); /* take it off the queue */
  answer_taken(fd);

  struct ipmi_system_interface_addr addr;
  memset(&addr, 0, sizeof addr);
  addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  addr.channel = IPMI_BMC_CHANNEL;
  addr.lun = 0;
  memcpy(rsp->addr, &addr, sizeof addr);
  rsp->addr_len = sizeof addr;
  rsp->recv_type = IPMI_RESPONSE_RECV_TYPE;
  rsp->msgid = (long)p.msgid;
  rsp->msg.netfn = p.netfn;
  rsp->msg.cmd = p.cmd;
  int result = 0;
  unsigned int len = p.length;
  if (len > rsp->msg.data_len) {
    /* Truncating receive: the message is consumed, the data cut. */
    len = rsp->msg.data_len;
    result = -1;
  }
  if (len > 0) {
    if (rsp->msg.data == NULL) {
      errno = EFAULT;
      return -1;
    }
    memcpy(rsp->msg.data, p.data, len);
  }
  rsp->msg.data_len = (unsigned short)len;
  if (result != 0) errno = EMSGSIZE;
  return result;
}

static int emu_ioctl(int fd, int ctrl, unsigned long request, void* arg) {
  switch (request) {
    case IPMICTL_SEND_COMMAND:
      return emu_send(fd, ctrl, (const struct ipmi_req*)arg);
    case IPMICTL_SEND_COMMAND_SETTIME:
      return emu_send(fd, ctrl, arg == NULL ? NULL : &((const struct ipmi_req_settime*)arg)->req);
    case IPMICTL_RECEIVE_MSG_TRUNC:
      return emu_receive(fd, (struct ipmi_recv*)arg, 1);
    case IPMICTL_RECEIVE_MSG:
      return emu_receive(fd, (struct ipmi_recv*)arg, 0);
    case IPMICTL_SET_GETS_EVENTS_CMD:
    case IPMICTL_SET_MY_ADDRESS_CMD:
    case IPMICTL_SET_MY_LUN_CMD:
    case IPMICTL_SET_MY_CHANNEL_ADDRESS_CMD:
    case IPMICTL_SET_MY_CHANNEL_LUN_CMD:
    case IPMICTL_SET_TIMING_PARMS_CMD:
    case IPMICTL_REGISTER_FOR_CMD:
    case IPMICTL_UNREGISTER_FOR_CMD:
    case IPMICTL_REGISTER_FOR_CMD_CHANS:
    case IPMICTL_UNREGISTER_FOR_CMD_CHANS:
    case IPMICTL_SET_MAINTENANCE_MODE_CMD:
      return 0; /* accepted; the emulated controller sends no events or commands */
    case IPMICTL_GET_MY_ADDRESS_CMD:
    case IPMICTL_GET_MY_CHANNEL_ADDRESS_CMD:
      if (arg == NULL) {
        errno = EFAULT;
        return -1;
      }
      if (request == IPMICTL_GET_MY_ADDRESS_CMD)
        *(unsigned int*)arg = 0x20;
      else
        ((struct ipmi_channel_lun_address_set*)arg)->value = 0x20;
      return 0;
    case IPMICTL_GET_MY_LUN_CMD:
    case IPMICTL_GET_MY_CHANNEL_LUN_CMD:
      if (arg == NULL) {
        errno = EFAULT;
        return -1;
      }
      if (request == IPMICTL_GET_MY_LUN_CMD)
        *(unsigned int*)arg = 2;
      else
        ((struct ipmi_channel_lun_address_set*)arg)->value = 2;
      return 0;
    case IPMICTL_GET_TIMING_PARMS_CMD:
      if (arg == NULL) {
        errno = EFAULT;
        return -1;
      }
      ((struct ipmi_timing_parms*)arg)->retries = 0;
      ((struct ipmi_timing_parms*)arg)->retry_time_ms = 1000;
      return 0;
    case IPMICTL_GET_MAINTENANCE_MODE_CMD:
      if (arg == NULL) {
        errno = EFAULT;
        return -1;
      }
      *(int*)arg = 0;
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}

/* ------------------------------------------------------------------------ */
/* open / close / ioctl                                                      */

static int wants_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

SHIM_EXPORT int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (emulator_socket() != NULL && is_device_path(path)) return emu_open(path, flags);
  return NEXT(open)(path, flags, mode);
}

SHIM_EXPORT int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (emulator_socket() != NULL && is_device_path(path)) return emu_open(path, flags);
  return NEXT(open64)(path, flags, mode);
}

SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (emulator_socket() != NULL && is_device_path(path)) return emu_open(path, flags);
  return NEXT(openat)(dirfd, path, flags, mode);
}

SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (emulator_socket() != NULL && is_device_path(path)) return emu_open(path, flags);
  return NEXT(openat64)(dirfd, path, flags, mode);
}

/* Fortified variants that programs built with _FORTIFY_SOURCE call. */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
SHIM_EXPORT int __open_2(const char* path, int flags) {
  if (emulator_socket() != NULL && is_device_path(path)) return emu_open(path, flags);
  return NEXT(__open_2)(path, flags);
}
SHIM_EXPORT int __open64_2(const char* path, int flags) {
  if (emulator_socket() != NULL && is_device_path(path)) return emu_open(path, flags);
  return NEXT(__open64_2)(path, flags);
}

SHIM_EXPORT int close(int fd) {
  const int ctrl = untrack(fd);
  if (ctrl >= 0) NEXT(close)(ctrl);
  return NEXT(close)(fd);
}

/* ------------------------------------------------------------------------ */
/* the controller's disks                                                    */

/* The emulator makes an attached partition the image file /dev/sdX of the
 * run's own /dev, paired with the SCSI generic name /dev/sgN of the same index
 * N (sdb and sg1, ...). The four SCSI requests of the disk enumeration are
 * answered for such files: every disk sits on emulated SCSI host N, channel,
 * id and LUN 0. Returns -2 when the descriptor is not such a disk. */
#define SHIM_SG_EMULATED_HOST 0x2203
#define SHIM_SG_GET_SCSI_ID 0x2276
#define SHIM_SCSI_IOCTL_GET_IDLUN 0x5382
#define SHIM_SCSI_IOCTL_GET_BUS_NUMBER 0x5386

static int disk_index_of(int fd, int* is_sg) {
  char link[64];
  char path[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = '\0';
  if (strncmp(path, "/dev/sg", 7) == 0 && path[7] != '\0') {
    char* end = NULL;
    const long index = strtol(path + 7, &end, 10);
    *is_sg = 1;
    return (*end == '\0' && index >= 0) ? (int)index : -1;
  }
  if (strncmp(path, "/dev/sd", 7) == 0) {
    const char* letters = path + 7;
    const size_t count = strlen(letters);
    *is_sg = 0;
    for (size_t i = 0; i < count; ++i)
      if (letters[i] < 'a' || letters[i] > 'z') return -1;
    if (count == 1) return letters[0] - 'a';
    if (count == 2) return (letters[0] - 'a' + 1) * 26 + (letters[1] - 'a');
  }
  return -1;
}

static int emu_disk_ioctl(int fd, unsigned long request, void* arg) {
  if (request != SHIM_SG_EMULATED_HOST && request != SHIM_SG_GET_SCSI_ID &&
      request != SHIM_SCSI_IOCTL_GET_IDLUN && request != SHIM_SCSI_IOCTL_GET_BUS_NUMBER)
    return -2;
  if (emulator_socket() == NULL || arg == NULL) return -2;
  int is_sg = 0;
  const int index = disk_index_of(fd, &is_sg);
  if (index < 0) return -2;
  if (is_sg && request == SHIM_SG_EMULATED_HOST) {
    *(int*)arg = 1;
    return 0;
  }
  if (is_sg && request == SHIM_SG_GET_SCSI_ID) {
    int* id = (int*)arg; /* host, channel, id, lun, type, two shorts, two reserved ints */
    memset(arg, 0, 32);
    id[0] = index;
    return 0;
  }
  if (!is_sg && request == SHIM_SCSI_IOCTL_GET_IDLUN) {
    int* idlun = (int*)arg;
    idlun[0] = index << 24; /* id, lun and channel 0; the host in the top byte */
    idlun[1] = 0;
    return 0;
  }
  if (!is_sg && request == SHIM_SCSI_IOCTL_GET_BUS_NUMBER) {
    *(int*)arg = index;
    return 0;
  }
  errno = EINVAL;
  return -1;
}

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int ctrl = ctrl_for(fd);
  if (ctrl >= 0) return emu_ioctl(fd, ctrl, request, arg);
  const int disk = emu_disk_ioctl(fd, request, arg);
  if (disk != -2) return disk;
  return NEXT(ioctl)(fd, request, arg);
}

/* ------------------------------------------------------------------------ */
/* scaled waits                                                              */

/* The factor in the variable; `fallback` when it is unset or not a factor. */
static double factor_of(const char* variable, double fallback) {
  const char* s = getenv(variable);
  if (s == NULL || *s == '\0') return fallback;
  char* end = NULL;
  const double v = strtod(s, &end);
  if (end == s || *end != '\0' || !isfinite(v) || v < 0.0) return fallback;
  return v;
}

/* The factor of pauses: sleeps, and waits that watch no descriptor. */
static double time_scale(void) { return factor_of(KQT_EMU_TIMESCALE_ENV, 1.0); }

/* The factor of the time-out of a wait on descriptors that `seconds` long:
 * - none while an emulated device among them is owed an answer (it is on its
 *   way; a busy machine only delays it);
 * - the time scale while an emulated device among them is owed nothing (the
 *   emulator dropped or holds back its answer: the wait is the emulated
 *   controller's, and a scaled one never makes a row with lost answers slow);
 * - else KQT_EMU_TIMEOUT_SCALE, which defaults to the time scale, except that
 *   a time-out of at most KQT_EMU_TIMEOUT_REAL_UP_TO seconds keeps its length.
 * A test that is not about a time-out sets KQT_EMU_TIMEOUT_SCALE=1: a child's
 * end or a deadline then keeps its real room while the pauses stay short; one
 * about a long time-out keeps the shorter grace after it real the other way. */
static double timeout_scale(int device, int owed, double seconds) {
  if (owed) return 1.0;
  if (device) return time_scale();
  const double real_up_to = factor_of(KQT_EMU_TIMEOUT_REAL_UP_TO_ENV, -1.0);
  if (real_up_to >= 0.0 && seconds <= real_up_to) return 1.0;
  return factor_of(KQT_EMU_TIMEOUT_SCALE_ENV, time_scale());
}

/* Whether an emulated device is watched for answers, and whether one is owed. */
static void watch_devices(int fd, int for_answers, int* device, int* owed) {
  if (!for_answers || ctrl_for(fd) < 0) return;
  *device = 1;
  if (answer_owed(fd)) *owed = 1;
}

static double poll_scale(struct pollfd* fds, nfds_t n, double seconds) {
  int watched = 0;
  int device = 0;
  int owed = 0;
  for (nfds_t i = 0; fds != NULL && i < n; ++i) {
    if (fds[i].fd < 0) continue;
    watched = 1;
    watch_devices(fds[i].fd, (fds[i].events & POLLIN) != 0, &device, &owed);
  }
  return watched ? timeout_scale(device, owed, seconds) : time_scale();
}

static double select_scale(int nfds, const fd_set* r, const fd_set* w, const fd_set* e,
                           double seconds) {
  int watched = 0;
  int device = 0;
  int owed = 0;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    const int in = r != NULL && FD_ISSET(fd, r);
    if (in || (w != NULL && FD_ISSET(fd, w)) || (e != NULL && FD_ISSET(fd, e))) watched = 1;
    watch_devices(fd, in, &device, &owed);
  }
  return watched ? timeout_scale(device, owed, seconds) : time_scale();
}

static double seconds_of(const struct timespec* ts) {
  return (double)ts->tv_sec + (double)ts->tv_nsec / 1e9;
}

/* KQT_EMU_DEADLINE_AT="SECONDS HEX BYTES": the first request sent whose bytes
 * (net function, command, data) begin with HEX BYTES publishes the run's
 * deadline SECONDS real seconds later, in the variable the engine publishes it
 * in, unless an earlier one is there. A test about a deadline thereby starts it
 * on the request its step is about, whatever the machine's speed before. */
#define SHIM_RUN_DEADLINE_VARIABLE "KQ_RUN_DEADLINE_MS"
static int g_deadline_published;

static int deadline_wanted(const struct ipmi_req* req, long* seconds) {
  const char* spec = getenv(KQT_EMU_DEADLINE_AT_ENV);
  if (spec == NULL || *spec == '\0') return 0;
  char* at = NULL;
  *seconds = strtol(spec, &at, 10);
  if (at == spec || *seconds < 0) return 0;
  unsigned char request[2 + IPMI_MAX_MSG_LENGTH_EMU];
  const size_t length = 2u + req->msg.data_len;
  request[0] = req->msg.netfn;
  request[1] = req->msg.cmd;
  if (req->msg.data_len > 0) memcpy(request + 2, req->msg.data, req->msg.data_len);
  size_t matched = 0;
  for (;;) {
    while (*at == ' ') ++at;
    if (*at == '\0') return matched > 0;
    char* end = NULL;
    const unsigned long byte = strtoul(at, &end, 16);
    if (end != at + 2 || byte > 0xff || (*end != ' ' && *end != '\0')) return 0;
    if (matched >= length || request[matched] != byte) return 0;
    ++matched;
    at = end;
  }
}

static void deadline_on_request(const struct ipmi_req* req) {
  long seconds = 0;
  if (__atomic_load_n(&g_deadline_published, __ATOMIC_ACQUIRE) || !deadline_wanted(req, &seconds))
    return;
  if (__atomic_exchange_n(&g_deadline_published, 1, __ATOMIC_ACQ_REL)) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long wanted = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + seconds * 1000LL;
  const char* current = getenv(SHIM_RUN_DEADLINE_VARIABLE);
  if (current != NULL && *current != '\0' && strtoll(current, NULL, 10) <= wanted) return;
  char text[32];
  snprintf(text, sizeof text, "%lld", wanted);
  setenv(SHIM_RUN_DEADLINE_VARIABLE, text, 1);
}

static struct timespec scale_ts(const struct timespec* ts, double f) {
  double ns = ((double)ts->tv_sec * 1e9 + (double)ts->tv_nsec) * f;
  if (ns < 0) ns = 0;
  struct timespec out;
  out.tv_sec = (time_t)(ns / 1e9);
  out.tv_nsec = (long)(ns - (double)out.tv_sec * 1e9);
  if (out.tv_nsec < 0) out.tv_nsec = 0;
  if (out.tv_nsec > 999999999L) out.tv_nsec = 999999999L;
  return out;
}

static int valid_ts(const struct timespec* ts) {
  return ts != NULL && ts->tv_sec >= 0 && ts->tv_nsec >= 0 && ts->tv_nsec <= 999999999L;
}

SHIM_EXPORT int nanosleep(const struct timespec* req, struct timespec* rem) {
  const double f = time_scale();
  if (f == 1.0 || !valid_ts(req)) return NEXT(nanosleep)(req, rem);
  const struct timespec s = scale_ts(req, f);
  return NEXT(nanosleep)(&s, rem);
}

SHIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req,
                                struct timespec* rem) {
  const double f = time_scale();
  if (f == 1.0 || !valid_ts(req)) return NEXT(clock_nanosleep)(clock, flags, req, rem);
  struct timespec rel = *req;
  if (flags & TIMER_ABSTIME) {
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) return NEXT(clock_nanosleep)(clock, flags, req, rem);
    rel.tv_sec = req->tv_sec - now.tv_sec;
    rel.tv_nsec = req->tv_nsec - now.tv_nsec;
    if (rel.tv_nsec < 0) {
      rel.tv_nsec += 1000000000L;
      rel.tv_sec -= 1;
    }
    if (rel.tv_sec < 0) return 0; /* already due */
  }
  const struct timespec s = scale_ts(&rel, f);
  return NEXT(clock_nanosleep)(clock, flags & ~TIMER_ABSTIME, &s, rem);
}

SHIM_EXPORT int usleep(useconds_t usec) {
  const double f = time_scale();
  if (f == 1.0) return NEXT(usleep)(usec);
  return NEXT(usleep)((useconds_t)((double)usec * f));
}

SHIM_EXPORT unsigned int sleep(unsigned int seconds) {
  const double f = time_scale();
  if (f == 1.0) return NEXT(sleep)(seconds);
  const struct timespec req = {(time_t)seconds, 0};
  const struct timespec s = scale_ts(&req, f);
  NEXT(nanosleep)(&s, NULL);
  return 0;
}

SHIM_EXPORT int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
  const double f =
      tv == NULL ? 1.0
                 : select_scale(nfds, r, w, e, (double)tv->tv_sec + (double)tv->tv_usec / 1e6);
  if (f == 1.0 || tv == NULL || tv->tv_sec < 0 || tv->tv_usec < 0)
    return NEXT(select)(nfds, r, w, e, tv);
  const struct timespec ts = {tv->tv_sec, (long)tv->tv_usec * 1000L};
  const struct timespec s = scale_ts(&ts, f);
  struct timeval scaled = {s.tv_sec, (suseconds_t)(s.tv_nsec / 1000)};
  const int rc = NEXT(select)(nfds, r, w, e, &scaled);
  if (rc == 0) {
    tv->tv_sec = 0; /* timed out: nothing left, as Linux reports */
    tv->tv_usec = 0;
  }
  return rc;
}

SHIM_EXPORT int pselect(int nfds, fd_set* r, fd_set* w, fd_set* e, const struct timespec* ts,
                        const sigset_t* mask) {
  const double f = ts == NULL ? 1.0 : select_scale(nfds, r, w, e, seconds_of(ts));
  if (f == 1.0 || !valid_ts(ts)) return NEXT(pselect)(nfds, r, w, e, ts, mask);
  const struct timespec s = scale_ts(ts, f);
  return NEXT(pselect)(nfds, r, w, e, &s, mask);
}

SHIM_EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout) {
  const double f = timeout <= 0 ? 1.0 : poll_scale(fds, n, (double)timeout / 1e3);
  if (f == 1.0 || timeout <= 0) return NEXT(poll)(fds, n, timeout);
  return NEXT(poll)(fds, n, (int)((double)timeout * f));
}

SHIM_EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* ts,
                      const sigset_t* mask) {
  const double f = ts == NULL ? 1.0 : poll_scale(fds, n, seconds_of(ts));
  if (f == 1.0 || !valid_ts(ts)) return NEXT(ppoll)(fds, n, ts, mask);
  const struct timespec s = scale_ts(ts, f);
  return NEXT(ppoll)(fds, n, &s, mask);
}
