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

// The message id of an engine record for an update that was handed to the controller and whose
// outcome the engine could not read (the update plug-ins' record filter writes it as
// `<Message id="74">`); the report tells that outcome by it (UpdateStatusReport::outcome_not_read).
inline constexpr std::int16_t kOutcomeNotReadMessageId = 74;
// The run's words for that outcome, wherever it tells it.
inline constexpr const char* kHandedOverNotRead =
    "the update was handed to the controller and its outcome was not read";

// What a new inventory after the update read from the controller.
struct ControllerReading {
  ResultCode version_status = RC_FAILURE;  // get_invxml_status's code, or the inventory's failure
  std::vector<VersionEntry> versions;      // the installed versions after the update
  std::string inventory_message;           // why the inventory failed, when it did
};

// The update's outcome from the controller, for an execution document that cannot be read (an
// engine that was killed, or could not write it): the installed versions after the update against
// the package's and against those installed before the run (`before`, get_invxml_status's
// entries of the first inventory). Only a version that changed is evidence:
// - every version the package's and at least one changed: applied (0, or 2 when the package asks
//   for a reboot);
// - another version, and the update not handed over or that version changed: not applied (1);
// - every version as before the run, each the package's (a forced run of the installed version),
//   or, once the engine had handed the update over (`handed_over`), a version not changed yet:
//   the outcome was not read (1), never "applied" nor "not applied";
// - no versions (the inventory or the query failed): the outcome could not be read (1).
// Outcomes not read are marked (outcome_not_read); the entry names which case it was.
UpdateStatusReport settled_from_controller(const ControllerReading& after,
                                           const std::vector<VersionEntry>& before,
                                           bool package_reboot_required, bool handed_over);

// get_versions of the folder, unchanged.
std::pair<ResultCode, std::vector<VersionEntry>> get_invxml_status(const std::string& folder);

// Reads the execution document named by the phase configuration ("update.xml" when it cannot be
// read) and reduces it to a report. Never fails. A failed record whose message carries
// kOutcomeNotReadMessageId marks the report's outcome as not read.
UpdateStatusReport get_updatexml_status(const PackageState& state, bool forced);

// The document's status with the engine's own word on a reboot: its exit code 2 says a reboot is
// needed also when its document does not (a controller job that ends "reboot pending"), so a
// successful update then needs the reboot. A failure stays a failure.
std::uint8_t status_with_engine_reboot(std::uint8_t document_status, ResultCode execution_code);

// Writes the outcome to the package and support logs and ends with the update-result section,
// whose status says that the outcome was not read when `outcome_not_read` is set.
void log_update_status(bool package_reboot_required, std::uint8_t status,
                       std::vector<UpdateStatusEntry> entries, bool outcome_not_read = false);

// The one outcome step of both update flows, once the Execution phase has ended: reads the
// execution document (get_updatexml_status); when it cannot be read, logs "Asking the controller
// for the installed version", removes the first inventory's engine document (a new engine that
// writes none must not leave it to be read as the controller's answer), runs `run_inventory` (a
// new Inventory phase through the flow's own runner) and settles the outcome from the installed
// versions it leaves in the working folder against `installed_before` (settled_from_controller,
// told of the engine's hand-over record); applies the engine's reboot word
// (status_with_engine_reboot) and logs the outcome (log_update_status). The flow only prints or
// acts on the report.
UpdateStatusReport settle_update_outcome(const PackageState& state, bool forced,
                                         ResultCode execution_code,
                                         const std::vector<VersionEntry>& installed_before,
                                         const std::function<PhaseOutcome()>& run_inventory);

}  // namespace tarnwick
