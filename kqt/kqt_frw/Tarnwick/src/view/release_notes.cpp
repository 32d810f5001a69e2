#include "tarnwick/view/release_notes.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "kq_common_utility/child_process.h"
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
  ChildRequest request;
  request.argv = {"less"};
  request.environment.emplace();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "LESS=", 5) != 0) request.environment->emplace_back(*e);
  }
  request.environment->push_back(std::string("LESS=") + kPagerPrompt);
  request.stdin_fd = read_end.get();
  // A long text would fill the pipe before the pager reads it, so it is fed alongside the wait.
  // One line feed follows the text, as an "echo" of it prints, so the pager shows the same lines.
  std::thread writer;
  request.while_running = [&] {
    read_end.reset();
    writer = std::thread(feed_pager, write_end.release(), text + "\n");
  };
  std::cout.flush();
  run_child(request);
  if (writer.joinable()) writer.join();
}

}  // namespace tarnwick
