#include "kq_common_utility/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tarnwick {

ChildRun run_child(const ChildRequest& request) {
  ChildRun run;
  if (request.argv.empty()) {
    run.start_status = error_status(EINVAL);
    return run;
  }
  std::vector<char*> argv;
  for (const std::string& word : request.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (request.environment) {
    for (const std::string& word : *request.environment) envp.push_back(const_cast<char*>(word.c_str()));
    envp.push_back(nullptr);
  }

  SpawnFileActions actions;
  if (request.stdin_fd >= 0) actions.add_dup2(request.stdin_fd, STDIN_FILENO);
  if (request.discard_output) {
    actions.add_open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.add_open(STDERR_FILENO, "/dev/null", O_WRONLY);
  }
  if (actions.error() != 0) {
    run.start_status = error_status(actions.error());
    return run;
  }
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(),
                                   request.environment ? envp.data() : environ);
  if (error != 0) {
    run.start_status = error_status(error);
    return run;
  }
  run.started = true;
  if (request.while_running) request.while_running();
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  run.wait_status = waited < 0 ? -1 : status;
  return run;
}

}  // namespace tarnwick
