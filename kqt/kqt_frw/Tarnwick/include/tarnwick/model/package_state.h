// One run's package: its description and notes read from the payload, and the preparation of the
// working folder before the first phase (creation, extraction, change of directory, layout,
// identity lines in the logs).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kq_common_utility/result_codes.h"
#include "kq_context_evaluator/package_xml.h"

namespace tarnwick {

struct PackageState {
  // The working folder (in debug mode the current directory); empty until pre_install_check.
  std::string extraction_path;
  // package.xml; the default record when it cannot be read.
  PackageUpdateElements package;
  // HVXInfo.txt; empty when it cannot be read.
  std::string hvx_info_text;
  // Set once the working folder is prepared; a later pre_install_check does nothing.
  bool pre_install_done = false;
  // The payload folder's files, filled by the payload rearrangement.
  std::vector<std::string> payload_files;
};

// What the package state asks of the operating system; tests replace it.
class PackageStatePlatform {
 public:
  virtual ~PackageStatePlatform() = default;
  // Release mode: the payload is read from the package file and extracted into a working folder;
  // in debug mode the current directory holds the package's files.
  virtual bool release_mode() = 0;
  // The process's current directory; empty when unknown.
  virtual std::string current_dir() = 0;
  // Makes the folder the process's current directory; false when that fails.
  virtual bool change_directory(const std::string& path) = 0;
  // The login name of the effective user; empty when there is none.
  virtual std::string effective_user_name() = 0;
};

std::shared_ptr<PackageStatePlatform> default_package_state_platform();

// Replaces the platform used by the functions below (the running program's by default); an empty
// pointer restores the default.
void install_package_state_platform(std::shared_ptr<PackageStatePlatform> platform);

// Reads package.xml into `package` and HVXInfo.txt into `hvx_info_text` (PackageState::new).
// Never fails: what cannot be read keeps its default.
PackageState make_package_state();

// The package description from the payload (release) or the current directory (debug),
// rebranded. The text is also handed to the logger's package-text store.
PackageUpdateElements parse_package_xml();

// The text of HVXInfo.txt from the payload (release) or the current directory (debug); empty when
// it cannot be read as UTF-8.
std::string populate_hvxinfo_struct();

// Prepares the working folder once per run: 0 when the run can continue, 114 when the working
// folder cannot be created, 1 when the extraction fails. The run's identity lines (release,
// package version, command line, user, package source) are written on every path.
ResultCode pre_install_check(PackageState& state);

}  // namespace tarnwick
