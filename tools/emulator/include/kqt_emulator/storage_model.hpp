// The controller's embedded storage: storage access state, sessions with
// handles and watchdog, static and dynamic partitions with labels, attach,
// detach and delete, pending answers and their status polls. Attached
// partitions can appear to the run as disks (see README.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kqt_emu {

struct StoragePartition {
  bool dynamic = false;
  int bit = 0;          // partition bit 0..7 of its kind
  std::string label;    // up to six characters
  std::string content;  // folder whose files the disk shows; empty: an empty disk
  std::string origin;   // "FILE:LINE" of the setting
  bool attached = false;
  int disk = -1;  // sd index of the disk while attached (1 = sdb)
};

// A disk of the host that is not the controller's (a USB stick) but carries
// a label the client looks for.
struct StrayDisk {
  std::string label;
  std::string model;
  int disk = -1;  // sd index once made
};

struct PendingRule {
  std::uint8_t sub_command = 0;
  int polls = 0;  // status polls that still say "pending" before "done"
};

struct StorageState {
  std::uint8_t access_state = 0;  // 0 enabled, 2 recovery, other disabled
  bool show_disks = true;         // attached partitions appear as disks
  std::vector<StoragePartition> partitions;
  std::vector<PendingRule> pending_rules;
  std::vector<StrayDisk> strays;
  // Session.
  std::uint16_t handle = 0;  // 0: none
  std::uint16_t watchdog_seconds = 0;
  std::chrono::steady_clock::time_point last_use{};
  std::uint16_t next_handle = 0x0101;
  std::map<std::uint8_t, int> pending;  // sub-command -> polls left
  // Where disks are made (set by the command line; empty: partitions never become disks).
  std::string disks_dir;
  std::string files_dir;   // base of relative content folders
  double timescale = 1.0;  // for the watchdog: KQT_EMU_TIMEOUT_SCALE, else KQT_EMU_TIMESCALE
};

// Applies one storage setting; false when the key is not a storage setting.
// Throws std::invalid_argument on a bad value.
bool apply_storage_setting(StorageState& storage, const std::string& key, std::string_view value,
                           const std::string& where);

// The answer (completion code first) to a storage request, or none when the
// request is not one of the storage model's.
std::optional<std::vector<std::uint8_t>> storage_answer(StorageState& storage,
                                                        const std::vector<std::uint8_t>& request,
                                                        std::vector<std::string>& events);

// Attaches or detaches one partition (its disk appears or goes), for the other request models.
void storage_attach(StorageState& storage, StoragePartition& partition,
                    std::vector<std::string>& events);
void storage_detach(StorageState& storage, StoragePartition& partition,
                    std::vector<std::string>& events);

// "FILE:LINE: ..." for the first partition whose content folder is missing
// (relative folders lie in files_dir); empty when every folder exists.
std::string missing_content_folder(const StorageState& storage);

// Makes the stray disks (when disks are made at all); called once the command line is read.
void storage_start(StorageState& storage, std::vector<std::string>& events);

// Whether the request (net function first) carries the open session's handle at bytes 3..4.
bool in_session(const StorageState& storage, const std::vector<std::uint8_t>& request);

// Completion code 0, the session's handle and zeros: `data_bytes` bytes after the code.
std::vector<std::uint8_t> session_answer(const StorageState& storage, std::size_t data_bytes);

// A new dynamic partition at the lowest free bit; none when all eight are taken.
StoragePartition* add_dynamic_partition(StorageState& storage, const std::string& label,
                                        const std::string& origin);

// A controller reset: the session ends and every partition is detached.
void storage_reset(StorageState& storage, std::vector<std::string>& events);

}  // namespace kqt_emu
