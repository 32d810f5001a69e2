// The outcome of an update as the run reports it: the devices of the engine's execution document,
// or the controller's word when that document cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct UpdateStatusEntry {
  std::string device_name;
  std::string application_name;
  std::string version;  // the new version as the document gives it
  std::vector<std::string> messages;
  bool operator==(const UpdateStatusEntry&) const = default;
};

struct UpdateStatusReport {
  std::vector<UpdateStatusEntry> entries;
  std::uint8_t status = 1;  // 0 success, 1 failure, 2 success with a reboot required
  bool succeeded = false;   // the document reports at least one success
  bool read = false;        // the document could be read; false: the report says nothing yet
  // The update may have reached the controller and what it did was not read: a failure of the
  // run (status 1), never "not applied".
  bool outcome_not_read = false;
};

}  // namespace tarnwick
