#include "tarnwick/view/release_notes.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "kq_common_utility/file_utils.h"

extern char** environ;

namespace tarnwick {

namespace {

const std::string* first_text(const std::vector<DisplayText>& displays) {
  return displays.empty() ? nullptr : &displays.front().text;
}

std::string supported_systems_list(const std::vector<SystemBrand>& brands) {
  std::vector<std::string> lines;
  for (const SystemBrand& brand : brands) {
    const std::string* brand_text = first_text(brand.displays);
    if (brand_text == nullptr) continue;
    for (const SystemModel& model : brand.models) {
      const std::string* model_text = first_text(model.displays);
      if (model_text == nullptr) continue;
      lines.push_back(*brand_text + " " + *model_text + "\n");
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string list;
  for (const std::string& line : lines) list += line;
  return list;
}

// Feeds the text to the pager's standard input. SIGPIPE is blocked on this thread so that a
// pager that quits before reading everything ends the writing with EPIPE instead of the process.
void feed_pager(int fd, std::string text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  (void)write_fully(fd, text);
  ::close(fd);
}

}  // namespace

std::string compose_release_notes(const PackageUpdateElements& package,
                                  const std::string& hvx_info_text) {
  std::string notes = kCopyrightLine;
  notes += "\n\nRelease Title\n" + package.name;
  notes += "\n\nRelease Date\n" + package.release_date;
  notes += "\n\nReboot Required\n";
  notes += package.reboot_required ? "YES" : "NO";
  notes += "\n\nDescription\n" + package.description;

  notes += "\n\nSupported Device(s)\n";
  for (const SupportedDevice& device : package.supported_devices) {
    if (const std::string* text = first_text(device.displays)) notes += *text + "\n";
  }
  const InfoLink& extra = package.external_additional_info;
  if (!extra.url.empty()) {
    notes += "\n";
    if (const std::string* text = first_text(extra.displays)) notes += *text + "\n";
    notes += extra.url;
  }

  const std::string systems = supported_systems_list(package.supported_systems);
  if (!systems.empty()) notes += "\n\nSupported Systems\n" + systems;

  std::string operating_systems;
  for (const OperatingSystemInfo& os : package.supported_operating_systems) {
    if (const std::string* text = first_text(os.displays)) operating_systems += *text + "\n";
  }
  if (!operating_systems.empty()) {
    notes += "\n\nSupported Operating System(s)\n" + operating_systems;
  }
  if (const std::string* text = first_text(package.revision_history_displays)) {
    notes += "\n\nFixes / Enhancements\n" + *text;
  }
  if (const std::string* text = first_text(package.install_instruction_displays)) {
    notes += "\n\nImportant Device Information\n" + *text;
  }
  if (!hvx_info_text.empty()) notes += "\n\nHVX Information\n" + hvx_info_text;
  return notes;
}

std::string compose_release_notes(const PackageState& state) {
  return compose_release_notes(state.package, state.hvx_info_text);
}

void show_in_pager(const std::string& text) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  ::setenv("LESSSECURE", "1", 1);

  // The pager's environment: ours, with LESS set for it alone.
  const std::string less_setting = std::string("LESS=") + kPagerPrompt;
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "LESS=", 5) != 0) envp.push_back(*e);
  }
  envp.push_back(const_cast<char*>(less_setting.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  ::posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  char less_name[] = "less";
  char* argv[] = {less_name, nullptr};
  std::cout.flush();
  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, "less", &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  read_end.reset();
  if (spawn_error != 0) return;

  // A long text would fill the pipe before the pager reads it, so it is fed alongside the wait.
  // One line feed follows the text, as an "echo" of it prints, so the pager shows the same lines.
  std::thread writer(feed_pager, write_end.release(), text + "\n");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  writer.join();
}

}  // namespace tarnwick
