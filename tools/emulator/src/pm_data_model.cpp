/*
 * Serves a folder of update data to the host as a disk. The pm_data setting chooses the folder;
 * the start request then opens a storage session and attaches a dynamic partition with that
 * content, and the end request detaches it. The session handle and the partitions live in the
 * shared StorageState, so a session opened elsewhere in the storage model also blocks a start
 * here.
 */
#include "kqt_emulator/pm_data_model.hpp"

#include <algorithm>
#include <chrono>

namespace kqt_emu {
namespace {

constexpr std::uint8_t kSuccess = 0x00;
constexpr std::uint8_t kSessionInProgress = 0x07;
constexpr std::uint8_t kCommandError = 0x0D;
constexpr std::uint8_t kInvalidCommand = 0xC1;
constexpr std::uint8_t kGetPmData = 0x21;
constexpr std::uint8_t kEndSecureUpdate = 0x23;
const char kDiskLabel[] = "SECUPD";

// Reuses the partition of an earlier start, so repeated sessions do not pile up entries; a reused
// one keeps the folder and bit it was created with. The returned reference points into the vector
// and is valid only until the vector grows.
StoragePartition& data_partition(PmDataState& pm, StorageState& storage) {
  for (auto& p : storage.partitions) {
    if (p.dynamic && p.label == kDiskLabel) return p;
  }
  StoragePartition p;
  p.dynamic = true;
  p.bit = pm.dynamic_bit;
  p.label = kDiskLabel;
  p.content = pm.folder;
  p.origin = "pm_data";
  storage.partitions.push_back(p);
  return storage.partitions.back();
}

}  // namespace

bool apply_pm_setting(PmDataState& pm, const std::string& key, const std::string& value) {
  if (key != "pm_data") return false;
  // An empty folder means that the feature is off, and pm_data_answer() then answers the start
  // request with the invalid command code.
  pm.folder = value == "none" ? std::string() : value;
  return true;
}

std::optional<std::vector<std::uint8_t>> pm_data_answer(PmDataState& pm, StorageState& storage,
                                                        const std::vector<std::uint8_t>& r,
                                                        std::vector<std::string>& events) {
  // The size check covers the reads of r[2] and r[3] below; r[5] is optional and has its own
  // check.
  if (r.size() < 5 || r[0] != 0x30 || r[1] != 0xA2) return std::nullopt;
  if (r[2] == kGetPmData && r[3] == 0xFA) {
    if (pm.folder.empty()) return std::vector<std::uint8_t>{kInvalidCommand};
    // Handle 0 means no open session, and only one can be open at a time.
    if (storage.handle != 0) return std::vector<std::uint8_t>{kSessionInProgress};
    storage.handle = storage.next_handle++;
    storage.watchdog_seconds = 0;
    storage.last_use = std::chrono::steady_clock::now();
    events.push_back("pm data kind " + std::to_string(r.size() > 5 ? r[5] : 0));
    storage_attach(storage, data_partition(pm, storage), events);
    // Response bytes 5 and 6: the session handle, low byte first.
    return std::vector<std::uint8_t>{kSuccess, 0x00, 0x00,
                                     static_cast<std::uint8_t>(storage.handle & 0xFF),
                                     static_cast<std::uint8_t>(storage.handle >> 8)};
  }
  if (r[2] == kEndSecureUpdate) {
    if (!in_session(storage, r)) return std::vector<std::uint8_t>{kCommandError};
    // Matching both the dynamic flag and the label leaves the other partitions attached.
    for (auto& p : storage.partitions) {
      if (p.dynamic && p.label == kDiskLabel) storage_detach(storage, p, events);
    }
    events.push_back("pm end");
    return std::vector<std::uint8_t>{kSuccess, 0x00, 0x00};
  }
  return std::nullopt;
}

}  // namespace kqt_emu
