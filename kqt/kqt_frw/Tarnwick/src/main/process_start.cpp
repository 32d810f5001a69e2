#include "tarnwick/main/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kq_common_utility/child_process.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_file_manager/file_manager.h"

namespace tarnwick {

namespace {

// A closed standard descriptor would otherwise be taken by the first file the run opens, and
// console text would land in that file.
void reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

}  // namespace

void start_process() {
  // Nothing the run creates may be writable by another user, whatever mask the caller left; the
  // files and folders are created with explicit modes as well.
  ::umask(022);
  reopen_standard_descriptors();
  take_inherited_signals();
  ::signal(SIGPIPE, SIG_IGN);
  // Before the first log line: a log file past a file-size limit must not end the run unseen.
  catch_file_size_signal();
  close_inherited_descriptors_on_exec();
  // By descriptor, once: the path may be too long to be read back, and every payload reader uses
  // this one file from now on.
  open_package_file();
}

}  // namespace tarnwick
