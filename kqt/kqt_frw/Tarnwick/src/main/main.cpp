// Entry of the update package program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kq_common_utility/run_interruption.h"
#include "tarnwick/main/startup.h"

int main(int argc, char** argv) {
  // Nothing the run creates may be writable by another user, whatever mask the caller left; the
  // files and folders are created with explicit modes as well.
  ::umask(022);
  // A closed standard descriptor would otherwise be taken by the first file the run opens, and
  // console text would land in that file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Before the first log line: a log file past a file-size limit must not end the run unseen.
  tarnwick::catch_file_size_signal();

  std::vector<std::string> args(argv, argv + argc);
  return tarnwick::run_main(args, tarnwick::system_startup_platform());
}
