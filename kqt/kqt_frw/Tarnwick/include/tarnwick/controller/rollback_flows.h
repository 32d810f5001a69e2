// The payload rearrangement before an update and the two rollback flows: the one the front end
// runs itself after an update, and the stand-alone rollback of --urb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/model/package_state.h"

namespace tarnwick {

// Lists the files below "payload" of the current directory (the working folder
// `extraction_path`) into `payload_files` and, with `rearrange`, strips their "payload/" prefix
// and brings them up into the working folder: copied on T7 systems, moved elsewhere. Returns 0,
// or 1 when the copy or a move failed (or there is no working folder).
std::uint8_t move_payload_dir(const std::string& extraction_path,
                              std::vector<std::string>& payload_files, bool rearrange);

// After a successful update: runs the package's rollback command itself when the engine did
// not handle the rollback copy and the package asks for it. Never changes the run's result.
void rollback_through_framework(const std::string& extraction_path,
                                const std::vector<std::string>& payload_files);

// The same over the run's package state: its working folder and `payload_files`.
std::uint8_t move_payload_dir(PackageState& state, bool rearrange);
void rollback_through_framework(const PackageState& state);

// The list in bracket form for the log: ["a", "b \"x\""].
std::string bracket_list(const std::vector<std::string>& entries);

}  // namespace tarnwick
