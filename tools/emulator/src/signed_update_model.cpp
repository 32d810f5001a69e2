#include "kqt_emulator/signed_update_model.hpp"

#include <algorithm>
#include <cstdio>

#include "kqt_emulator/scenario.hpp"

namespace kqt_emu {
namespace {

constexpr std::uint8_t kCommandError = 0x0D;
constexpr std::uint8_t kBegin = 0x20;
constexpr std::uint8_t kProcess = 0x22;
constexpr std::uint8_t kEnd = 0x23;
const char kDropBox[] = "SECUPD";

StoragePartition* open_box(StorageState& storage) {
  for (auto& p : storage.partitions)
    if (p.dynamic && p.label == kDropBox) return &p;
  return nullptr;
}

std::vector<std::uint8_t> answer(const StorageState& storage, std::size_t zeros) {
  std::vector<std::uint8_t> out = {0x00, static_cast<std::uint8_t>(storage.handle & 0xFF),
                                   static_cast<std::uint8_t>(storage.handle >> 8)};
  out.resize(out.size() + zeros, 0x00);
  return out;
}

// A dynamic partition at the lowest free bit, attached at once: the host
// finds its disk without an attach request of its own.
std::vector<std::uint8_t> begin(ControllerState& state, const std::vector<std::uint8_t>& r,
                                std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  if (state.signed_update_open || open_box(storage) != nullptr) return {kCommandError};
  int bit = 0;
  while (bit < 8 &&
         std::any_of(storage.partitions.begin(), storage.partitions.end(),
                     [&](const StoragePartition& p) { return p.dynamic && p.bit == bit; }))
    ++bit;
  if (bit == 8) return {kCommandError};
  StoragePartition box;
  box.dynamic = true;
  box.bit = bit;
  box.label = kDropBox;
  box.origin = "signed update";
  storage.partitions.push_back(box);
  const unsigned units = r.size() > 9 ? static_cast<unsigned>(r[8] | (r[9] << 8)) : 0;
  events.push_back("signed update begin units=" + std::to_string(units));
  storage_attach(storage, storage.partitions.back(), events);
  state.signed_update_open = true;
  return answer(storage, 3);
}

// The digest's 16 bytes as lower-case hexadecimal.
std::string digest_text(const std::vector<std::uint8_t>& r) {
  std::string text;
  char hex[3];
  for (std::size_t i = 7; i < 23; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", i < r.size() ? r[i] : 0);
    text += hex;
  }
  return text;
}

std::vector<std::uint8_t> process(ControllerState& state, const std::vector<std::uint8_t>& r,
                                  std::vector<std::string>& events) {
  if (!state.signed_update_open || !snapshot_drop_box(state, events) ||
      !run_snapshot_document(state, digest_text(r), events))
    return {kCommandError};
  return answer(state.storage, 1);
}

// The drop box goes as a delete request takes it (its files kept aside).
std::vector<std::uint8_t> end(ControllerState& state, std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  StoragePartition* box = open_box(storage);
  if (!state.signed_update_open || box == nullptr) return {kCommandError};
  state.signed_update_open = false;
  const std::vector<std::uint8_t> remove = {0x30,
                                            0xA2,
                                            0x08,
                                            static_cast<std::uint8_t>(storage.handle & 0xFF),
                                            static_cast<std::uint8_t>(storage.handle >> 8),
                                            0x00,
                                            static_cast<std::uint8_t>(1u << box->bit)};
  storage_answer(storage, remove, events);
  events.push_back("signed update end");
  return answer(storage, 1);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> signed_update_answer(ControllerState& state,
                                                              const std::vector<std::uint8_t>& r,
                                                              std::vector<std::string>& events) {
  if (r.size() < 3 || r[0] != 0x30 || r[1] != 0xA2 ||
      (r[2] != kBegin && r[2] != kProcess && r[2] != kEnd))
    return std::nullopt;
  const StorageState& storage = state.storage;
  const std::uint16_t handle =
      static_cast<std::uint16_t>((r.size() > 3 ? r[3] : 0) | (r.size() > 4 ? r[4] << 8 : 0));
  if (storage.handle == 0 || handle != storage.handle)
    return std::vector<std::uint8_t>{kCommandError};
  if (r[2] == kBegin) return begin(state, r, events);
  if (r[2] == kProcess) return process(state, r, events);
  return end(state, events);
}

}  // namespace kqt_emu
