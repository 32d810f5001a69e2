// What the engine's documents say after the Inventory and Execution phases, and the update
// outcome in the package and support logs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/controller/phase_execution.h"
#include "tarnwick/model/installed_versions.h"
#include "tarnwick/model/package_state.h"
#include "tarnwick/model/update_report.h"

namespace tarnwick {

// The record the engine leaves in the working folder once the controller has taken the update
// (a stage request sent, an upload accepted); it goes with the working folder.
inline constexpr const char* kHandOverRecord = "handed-over";

// Whether the engine left its hand-over record in `folder` (a regular file, not a link).
bool update_handed_over(const std::string& folder);

// The update's outcome from the controller, for an execution document that cannot be read (an
// engine that was killed, or could not write it): the installed versions after the update
// (`version_status`, `versions` as get_invxml_status gives them from a new inventory) against the
// package's. Every version the package's: applied (0, or 2 when the package asks for a reboot).
// Another version installed: not applied (1). No inventory: the outcome could not be read (1),
// never "not applied", and when the engine had handed the update over (`handed_over`) the entry
// says so. The entry names which it was.
UpdateStatusReport settled_from_controller(ResultCode version_status,
                                           const std::vector<VersionEntry>& versions,
                                           bool package_reboot_required,
                                           const std::string& inventory_message, bool handed_over);

// get_versions of the folder, unchanged.
std::pair<ResultCode, std::vector<VersionEntry>> get_invxml_status(const std::string& folder);

// Reads the execution document named by the phase configuration ("update.xml" when it cannot be
// read) and reduces it to a report. Never fails.
UpdateStatusReport get_updatexml_status(const PackageState& state, bool forced);

// The document's status with the engine's own word on a reboot: its exit code 2 says a reboot is
// needed also when its document does not (a controller job that ends "reboot pending"), so a
// successful update then needs the reboot. A failure stays a failure.
std::uint8_t status_with_engine_reboot(std::uint8_t document_status, ResultCode execution_code);

// Writes the outcome to the package and support logs and ends with the update-result section.
void log_update_status(bool package_reboot_required, std::uint8_t status,
                       std::vector<UpdateStatusEntry> entries);

// The one outcome step of both update flows, once the Execution phase has ended: reads the
// execution document (get_updatexml_status); when it cannot be read, logs "Asking the controller
// for the installed version", runs `run_inventory` (a new Inventory phase through the flow's own
// runner) and settles the outcome from the installed versions it leaves in the working folder
// (settled_from_controller, told of the engine's hand-over record); applies the engine's reboot
// word (status_with_engine_reboot) and logs the outcome (log_update_status). The flow only prints
// or acts on the report.
UpdateStatusReport settle_update_outcome(const PackageState& state, bool forced,
                                         ResultCode execution_code,
                                         const std::function<PhaseOutcome()>& run_inventory);

}  // namespace tarnwick
