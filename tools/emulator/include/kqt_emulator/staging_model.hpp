// The controller's staging side: the drop box's creation and its content
// snapshot at detach, the digest hand-overs with the check of the command
// document and of each file it names, the stage-and-update request family
// with its status polls, the command document carried out on the component
// folders of the firmware-images partition (T2), the KVL answer, and the
// update service's state. What was staged is recorded (see README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kqt_emulator/installed_record.hpp"

namespace kqt_emu {

struct IdentityState;
struct StorageState;

struct StagingState {
  // Settings.
  std::uint8_t update_service = 0;  // state byte of the update service (30 A9 1E)
  int single_ipmi = -1;             // 1 offered, 0 not, -1 by generation (T3 and later)
  std::uint8_t digest_methods = 1;  // response byte 6 of operation 0x20
  std::uint8_t stage_status = 4;    // final status of a stage request
  int stage_polls = 1;              // "in progress" answers before it
  // The status polls after a completed stage answer "done" (0) in place of its status.
  bool idle_after_stage = false;
  // A cold reset right after the controller takes a stage-and-update (its answer sent): the
  // session ends, and the next `reset_busy_requests` requests of any kind are answered "busy"
  // while the controller restarts (-1: it never answers again). -2: no reset.
  int reset_busy_requests = kNoResetAfterTake;
  static constexpr int kNoResetAfterTake = -2;
  static constexpr int kAwayForGood = -1;
  std::vector<InstalledComponent> installed;
  std::string corrupt_at_detach;  // drop-box file whose first byte the controller reads flipped
  // File of a static partition (below its label) whose first byte the controller stores flipped
  // when a T2 document has been carried out.
  std::string corrupt_in_storage;
  // Exchange in progress.
  std::string handover;     // digest characters received (T3)
  std::string t2_handover;  // digest characters received (T2)
  bool t2_open = false;
  std::uint8_t poll_status = 0;  // answer of the next settled status poll
  int polls_left = 0;
  bool copied = false;  // a handed-over round awaits its stage request
  // Requests still answered "busy" after the reset (-1: every one); 0 when the controller answers.
  int busy_left = 0;
};

// The states the staging requests read and change: the drop box and the
// partitions of the storage model, the staging exchange, and the generation
// that decides the single-request offer.
struct StagingStates {
  StorageState& storage;
  StagingState& staging;
  const IdentityState& identity;
};

// Applies one staging setting; false when the key is not one. Throws
// std::invalid_argument on a bad value.
bool apply_staging_setting(StagingState& staging, const std::string& key, std::string_view value);

// The answer (completion code first) to a staging request, or none when the
// request is not one of the staging model's. A detach of the drop box is
// noted (its files are kept as they stand) and left to the storage model.
// While the controller is away after a reset tied to the take, every request
// of any kind is answered "busy" (C0).
std::optional<std::vector<std::uint8_t>> staging_answer(StagingStates state,
                                                        const std::vector<std::uint8_t>& request,
                                                        std::vector<std::string>& events);

// The drop box's files as they stand become the snapshot the controller
// reads; false when there is no drop box (or no disks folder).
bool snapshot_drop_box(StagingStates state, std::vector<std::string>& events);

// Carries out the snapshot's update.xml, whose MD5 (lower-case hexadecimal)
// must be `md5`, on the files of the static partition its destinations name.
bool run_snapshot_document(StagingStates state, const std::string& md5,
                           std::vector<std::string>& events);

}  // namespace kqt_emu
