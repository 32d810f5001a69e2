/*
 * Answers the begin, process and end requests of a signed update on top of the storage and staging
 * models. The dispatcher at the bottom picks out these requests and checks the session. Begin then
 * adds and attaches a drop box partition, process snapshots that box and runs the update document
 * found in it, and end has the storage model delete the box. The open flag links the steps: begin
 * sets it, process and end depend on it, and end clears it.
 */
#include "kqt_emulator/signed_update_model.hpp"

#include <cstdio>

#include "kqt_emulator/storage_model.hpp"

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

// A dynamic partition at the lowest free bit, attached at once: the host
// finds its disk without an attach request of its own.
std::vector<std::uint8_t> begin(SignedUpdateState& signed_update, StagingStates state,
                                const std::vector<std::uint8_t>& r,
                                std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  // Both tests are needed: a create request handled in staging_model.cpp can add a box with this
  // label while no signed update is open, and a second one would make the lookup by label
  // ambiguous.
  if (signed_update.open || open_box(storage) != nullptr) return {kCommandError};
  StoragePartition* box = add_dynamic_partition(storage, kDropBox, "signed update");
  if (box == nullptr) return {kCommandError};
  // Low byte first, so 00 02 reads as 512. The count only goes into the event, and a request too
  // short to hold it reports 0.
  const unsigned units = r.size() > 9 ? static_cast<unsigned>(r[8] | (r[9] << 8)) : 0;
  events.push_back("signed update begin units=" + std::to_string(units));
  storage_attach(storage, *box, events);
  signed_update.open = true;
  return session_answer(storage, 5);
}

// The digest's 16 bytes as lower-case hexadecimal.
std::string digest_text(const std::vector<std::uint8_t>& r) {
  std::string text;
  char hex[3];
  // Missing bytes count as 00, so a short request still gives 32 digits and is not read past its
  // end.
  for (std::size_t i = 7; i < 23; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", i < r.size() ? r[i] : 0);
    text += hex;
  }
  return text;
}

std::vector<std::uint8_t> process(SignedUpdateState& signed_update, StagingStates state,
                                  const std::vector<std::uint8_t>& r,
                                  std::vector<std::string>& events) {
  // The snapshot comes first because the document is run from it, not from the live folder. A
  // failure leaves the update open, so process can be repeated or the update ended.
  if (!signed_update.open || !snapshot_drop_box(state, events) ||
      !run_snapshot_document(state, digest_text(r), events))
    return {kCommandError};
  return session_answer(state.storage, 3);
}

// The drop box goes as a delete request takes it (its files kept aside).
std::vector<std::uint8_t> end(SignedUpdateState& signed_update, StagingStates state,
                              std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  StoragePartition* box = open_box(storage);
  if (!signed_update.open || box == nullptr) return {kCommandError};
  signed_update.open = false;
  // Builds the request a client would send: handle low byte first, then a mask with the box's bit,
  // so bit 3 gives 0x08.
  const std::vector<std::uint8_t> remove = {0x30,
                                            0xA2,
                                            0x08,
                                            static_cast<std::uint8_t>(storage.handle & 0xFF),
                                            static_cast<std::uint8_t>(storage.handle >> 8),
                                            0x00,
                                            static_cast<std::uint8_t>(1u << box->bit)};
  storage_answer(storage, remove, events);
  events.push_back("signed update end");
  return session_answer(storage, 3);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> signed_update_answer(SignedUpdateState& signed_update,
                                                              StagingStates state,
                                                              const std::vector<std::uint8_t>& r,
                                                              std::vector<std::string>& events) {
  if (r.size() < 3 || r[0] != 0x30 || r[1] != 0xA2 ||
      (r[2] != kBegin && r[2] != kProcess && r[2] != kEnd))
    return std::nullopt;
  // An end without a signed update begun is the identity-module data session's end.
  if (r[2] == kEnd && !signed_update.open) return std::nullopt;
  if (!in_session(state.storage, r)) return std::vector<std::uint8_t>{kCommandError};
  if (r[2] == kBegin) return begin(signed_update, state, r, events);
  if (r[2] == kProcess) return process(signed_update, state, r, events);
  return end(signed_update, state, events);
}

}  // namespace kqt_emu
