/*
 * Plays the controller's side of an update handover: staging_answer takes request bytes and either
 * answers or returns nothing. The host puts files into a drop box partition, and a detach request
 * that names it takes a snapshot, from which the later steps work. A T3 handover checks the listed
 * files and assembles them in a work folder, which a stage request turns into the staged folder. A
 * T2 handover instead answers a query or applies its document to a static partition. The staging
 * state carries collected digests, the copied flag and the poll and busy counters from one request
 * to the next.
 */
#include "kqt_emulator/staging_model.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "kqt_emulator/identity_model.hpp"
#include "kqt_emulator/installed_record.hpp"
#include "kqt_emulator/kvl_model.hpp"
#include "kqt_emulator/scenario_values.hpp"
#include "kqt_emulator/storage_model.hpp"
#include "sha256.h"

namespace kqt_emu {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kSuccess = 0x00;
constexpr std::uint8_t kNodeBusy = 0xC0;
constexpr std::uint8_t kCommandError = 0x0D;
constexpr std::uint8_t kInvalidIndex = 0x0C;
constexpr std::uint8_t kStatusDone = 0x00;
constexpr std::uint8_t kStatusRefused = 0x01;
constexpr std::uint8_t kStatusInProgress = 0x02;
constexpr std::uint8_t kStatusChecksumMismatch = 0x26;
const char kDropBox[] = "SECUPD";

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  kqt::Sha256 sha;
  std::vector<char> buffer(1 << 20);
  // The last block is usually short, which makes read fail although bytes arrived; the gcount test
  // keeps that block in the digest.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  return sha.hex_digest();
}

// Lower-case hex MD5 of a file (OpenSSL's), empty when it cannot be read.
std::string md5_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!in || !md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) return "";
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    if (EVP_DigestUpdate(md5.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1)
      return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Both a read error and the end of the file stop the loop, so bad() is asked to keep a half-read
  // file from yielding a digest.
  if (in.bad() || EVP_DigestFinal_ex(md5.get(), digest, &size) != 1) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xF]);
  }
  return hex;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Text between <tag> and </tag> inside one File element; empty when absent.
std::string element(const std::string& file, const std::string& tag) {
  // The closing bracket is part of the search, so "Source" does not find "<SourceGRAEL>". A tag
  // written with attributes is not found either.
  const std::string open = "<" + tag + ">";
  const auto start = file.find(open);
  if (start == std::string::npos) return "";
  const auto end = file.find("</" + tag + ">", start);
  return end == std::string::npos ? ""
                                  : file.substr(start + open.size(), end - start - open.size());
}

struct DocumentEntry {
  std::string hash, source, source_grael, destination, mode, algorithm;
};

std::vector<DocumentEntry> parse_document(const std::string& text) {
  std::vector<DocumentEntry> entries;
  // Each search resumes at the last closing tag, which "<File" cannot match because of its slash.
  // An element that is never closed ends the list, and the entries before it are kept.
  for (std::size_t at = 0; (at = text.find("<File", at)) != std::string::npos;) {
    const auto end = text.find("</File>", at);
    if (end == std::string::npos) break;
    const std::string file = text.substr(at, end - at);
    entries.push_back({element(file, "Hash"), element(file, "Source"), element(file, "SourceGRAEL"),
                       element(file, "Destination"), element(file, "Mode"),
                       element(file, "Algorithm")});
    at = end;
  }
  return entries;
}

// A path of the command document below `base`; none when it would leave it.
std::optional<fs::path> below(const fs::path& base, std::string relative) {
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  // Leading slashes had to go first, since joining an absolute path would replace the base. Only
  // the joined path is normalized, so the base must already be in normal form.
  const fs::path joined = (base / relative).lexically_normal();
  // Whole components are compared, so "/s/snap2" is not below "/s/snap". With that base, "../x"
  // becomes "/s/x" and gives none, while an empty path gives the base itself.
  const auto [b, j] = std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
  if (b != base.end()) return std::nullopt;
  return joined;
}

// Drops the partition name from a destination: "grl002/fw/a.bin" gives "fw/a.bin". A path without
// a slash comes back whole.
std::string after_first_component(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The snapshot, work and staged folders lie beside the disks folder, which keeps links and renames
// between them within one tree. The setting must not end in a slash, or the parent would be the
// disks folder itself.
std::string state_dir(const StorageState& storage) {
  return fs::path(storage.disks_dir).parent_path().string();
}
fs::path snapshot_dir(const StorageState& storage) {
  return fs::path(state_dir(storage)) / "staging" / "snapshot";
}
fs::path work_dir(const StorageState& storage) {
  return fs::path(state_dir(storage)) / "staging" / "work";
}

StoragePartition* drop_box(StorageState& storage) {
  for (auto& p : storage.partitions)
    if (p.dynamic && p.label == kDropBox) return &p;
  return nullptr;
}

StoragePartition* static_partition(StorageState& storage, const std::string& label) {
  for (auto& p : storage.partitions)
    if (!p.dynamic && p.label == label) return &p;
  return nullptr;
}

// Answer with the session handle, then the given data bytes (response byte 5 on).
std::vector<std::uint8_t> answer(const StorageState& storage, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> out = {kSuccess, static_cast<std::uint8_t>(storage.handle & 0xFF),
                                   static_cast<std::uint8_t>(storage.handle >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Removes a folder off the request path: it is renamed at once and deleted by
// a thread of its own. Freeing an earlier round's piece (the last link to tens
// of MiB) took longer than the rest of a detach.
void discard_folder(const fs::path& folder) {
  // Together with the process id this counter gives each folder set aside its own name, so a
  // removal still running cannot collide with the next one.
  static std::atomic<unsigned> discarded{0};
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  const fs::path aside = folder.parent_path() / (".discarded." + std::to_string(::getpid()) + "." +
                                                 std::to_string(discarded.fetch_add(1)));
  fs::rename(folder, aside, ec);
  // When the rename fails the folder is deleted in place, which is slower but still clears the
  // name before the caller fills it again.
  if (ec) {
    fs::remove_all(folder, ec);
    return;
  }
  // The thread outlives this call, so it holds its own copy of the path.
  std::thread([aside] {
    std::error_code ignored;
    fs::remove_all(aside, ignored);
  }).detach();
}

// The drop box's files as they stood when it was detached: what the host wrote.
void take_snapshot(StorageState& storage, StoragePartition& box, const std::string& corrupt,
                   std::vector<std::string>& events) {
  if (storage.disks_dir.empty()) return;
  const fs::path content = fs::path(storage.disks_dir) / box.label;
  const fs::path snapshot = snapshot_dir(storage);
  std::error_code ec;
  // The earlier snapshot has to go first, or files the host has since deleted would still be found
  // by later checks.
  discard_folder(snapshot);
  fs::create_directories(snapshot, ec);
  // Hard links duplicate names, not bytes, so large images are quick to take in. Both names share
  // one content, and a change written through either shows in both.
  if (fs::exists(content, ec))
    fs::copy(content, snapshot, fs::copy_options::recursive | fs::copy_options::create_hard_links,
             ec);
  // The setting is tested for being empty because an empty path resolves to the snapshot folder
  // itself.
  if (const auto bad = below(snapshot, corrupt);
      !corrupt.empty() && bad && fs::is_regular_file(*bad, ec)) {
    // A copy of its own, so the host's file stays as it was written.
    std::string bytes = read_text(*bad);
    fs::remove(*bad, ec);
    // Inverting all bits always changes the byte, 0x3C to 0xC3 for instance, so the file's digest
    // no longer fits while its size stays the same.
    if (!bytes.empty()) bytes[0] = static_cast<char>(bytes[0] ^ 0xFF);
    std::ofstream(*bad, std::ios::binary) << bytes;
    events.push_back("corrupted " + corrupt);
  }
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(snapshot, ec);
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++files;
  events.push_back("snapshot " + box.label + " files=" + std::to_string(files));
}

// Checks one listed file of the snapshot against its recorded digest.
bool file_matches(const fs::path& snapshot, const DocumentEntry& entry,
                  std::vector<std::string>& events) {
  // A source that would leave the snapshot is reported in the same way as a file that is not
  // there.
  const auto path = below(snapshot, entry.source);
  if (!path || !fs::is_regular_file(*path)) {
    events.push_back("staging missing file " + entry.source);
    return false;
  }
  if (entry.hash.empty()) return true;  // the signature is checked by the image's own tool
  // Whatever is not named SHA256 is checked as MD5. The comparison is by text and md5_file gives
  // lower-case digits, so an MD5 listed in capitals counts as a mismatch.
  const std::string digest = entry.algorithm == "SHA256" ? sha256_file(*path) : md5_file(*path);
  if (digest != entry.hash) {
    events.push_back("staging digest mismatch " + entry.source);
    return false;
  }
  return true;
}

// Creates the missing parent folders, then either replaces the target or adds to its end. Pieces
// of a split file must therefore be passed in their final order.
bool copy_or_append(const fs::path& from, const fs::path& to, bool append) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Appending by position: the kernel's copy takes no O_APPEND target.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC), 0644);
  bool ok = out >= 0 && (!append || ::lseek(out, 0, SEEK_END) >= 0);
  // In the kernel, without a trip through user space.
  while (ok) {
    // The null offsets make the call use and advance both files' own positions, which is why
    // seeking to the end above is enough for appending. One call copies at most 1 GiB, so it is
    // repeated until it returns 0 at the end of the source.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    ok = n > 0;
  }
  // close stands first in the condition so that it runs after a failed copy too. Its result counts
  // because a write error may only show up there.
  if (out >= 0) ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

// T3: the hand-over digest and each listed file are checked; the files are
// assembled in the work folder for the stage request.
void finish_t3_handover(StagingStates state, std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  StagingState& staging = state.staging;
  const fs::path snapshot = snapshot_dir(storage);
  const fs::path document = snapshot / "input_secupd.xml";
  // The failure is recorded in advance, so each early return below leaves a mismatch for the next
  // status poll. Only the end of the function sets the status to done.
  staging.poll_status = kStatusChecksumMismatch;
  staging.polls_left = 0;
  if (storage.disks_dir.empty() || !fs::exists(document) ||
      sha256_file(document) != staging.handover) {
    events.push_back("staging handover digest mismatch");
    return;
  }
  const auto entries = parse_document(read_text(document));
  // All listed files are checked before the first is placed, so a bad digest leaves the work
  // folder as it was.
  for (const auto& e : entries) {
    if ((e.mode == "filecopy" || e.mode == "fileappend") && !file_matches(snapshot, e, events))
      return;
  }
  // The work folder is not emptied here: a large image may arrive over several handovers, with
  // later pieces appended to earlier ones. It is cleared when a new drop box is created.
  const fs::path work = work_dir(storage);
  std::size_t files = 0;
  for (const auto& e : entries) {
    if (e.mode != "filecopy" && e.mode != "fileappend") continue;
    // An entry without a destination keeps its source path.
    const auto target = below(work, e.destination.empty() ? e.source : e.destination);
    const auto source = below(snapshot, e.source);
    if (!target || !source || !copy_or_append(*source, *target, e.mode == "fileappend")) {
      events.push_back("staging cannot place " + e.source);
      return;
    }
    ++files;
  }
  events.push_back("staging handover ok entries=" + std::to_string(files));
  staging.poll_status = kStatusDone;
  // The stage request insists on this flag and clears it, so one handover serves one stage.
  staging.copied = true;
}

// Signature checking: no command document is handed over, so the controller
// takes the files of the drop box as its last detach left them, each with its
// signature file beside it ("NAME.sig" or "NAME.sign"). A piece of a split
// file cannot be put together without a document and is refused.
bool take_signed_files(StagingStates state, std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  const fs::path snapshot = snapshot_dir(storage);
  std::error_code ec;
  if (storage.disks_dir.empty() || drop_box(storage) == nullptr ||
      !fs::is_directory(snapshot, ec)) {
    events.push_back("stage refused: nothing handed over");
    return false;
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(snapshot, ec);
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), snapshot));
  std::size_t signed_files = 0;
  for (const auto& file : files) {
    const std::string name = file.generic_string();
    // Signature files need no signature of their own and are not counted, but they stay in the
    // list and are copied with the rest.
    if (file.extension() == ".sig" || file.extension() == ".sign") continue;
    ++signed_files;
    // rfind from position 0 tests only the start of the name.
    if (file.filename().string().rfind("FileChunk", 0) == 0) {
      events.push_back("stage refused: piece " + name + " without a document");
      return false;
    }
    // The suffix is added to the full name: "a.bin" needs "a.bin.sig" or "a.bin.sign" in the same
    // folder.
    if (!fs::is_regular_file(snapshot / (name + ".sig"), ec) &&
        !fs::is_regular_file(snapshot / (name + ".sign"), ec)) {
      events.push_back("stage refused: " + name + " has no signature");
      return false;
    }
  }
  if (signed_files == 0) {
    events.push_back("stage refused: no signed file");
    return false;
  }
  const fs::path work = work_dir(storage);
  // Unlike the T3 handover this set is complete in itself, so leftovers in the work folder must
  // not end up in the staged image.
  fs::remove_all(work, ec);
  for (const auto& file : files) {
    if (!copy_or_append(snapshot / file, work / file, false)) {
      events.push_back("staging cannot place " + file.generic_string());
      return false;
    }
  }
  // The count includes the signature files, so two images with one signature each report files=4.
  events.push_back("staging signatures ok files=" + std::to_string(files.size()));
  return true;
}

// The staged image: the work folder becomes the state folder's "staged" folder.
void record_stage(StagingStates state, bool update, std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  if (storage.disks_dir.empty()) return;  // without a disks folder nothing was assembled
  const fs::path staged = fs::path(state_dir(storage)) / "staged";
  const fs::path work = work_dir(storage);
  std::error_code ec;
  // The earlier image must be gone before the rename, which cannot replace a folder that still has
  // files in it.
  fs::remove_all(staged, ec);
  fs::create_directories(staged.parent_path(), ec);
  fs::rename(work, staged, ec);
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(staged, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    lines.push_back("/" + fs::relative(it->path(), staged).generic_string() +
                    " size=" + std::to_string(it->file_size()));
  }
  // A directory iterator promises no order; sorting gives the same events for the same image.
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines)
    events.push_back(std::string(update ? "staged-and-updated " : "staged ") + line);
}

// The cold reset a scenario ties to the take of a stage-and-update: every session ends and every
// partition is detached (the drop box stays until a client deletes it), and the controller is away
// for the set number of requests.
void reset_after_take(StagingStates state, std::vector<std::string>& events) {
  StagingState& staging = state.staging;
  if (staging.reset_busy_requests == StagingState::kNoResetAfterTake) return;
  events.push_back("reset cold after the take");
  storage_reset(state.storage, events);
  // A stage still in progress does not survive the reset, so polls after the restart get the
  // recorded status at once.
  staging.polls_left = 0;
  staging.busy_left = staging.reset_busy_requests;
}

// While the controller restarts after its reset, every request is answered "busy".
std::optional<std::vector<std::uint8_t>> away_answer(StagingState& staging,
                                                     std::vector<std::string>& events) {
  if (staging.busy_left == 0) return std::nullopt;
  // With a count of 2, two requests are answered busy and the second also records the return. A
  // negative count is never lowered, so the controller stays away.
  if (staging.busy_left > 0 && --staging.busy_left == 0) events.push_back("back after the reset");
  return std::vector<std::uint8_t>{kNodeBusy};
}

std::vector<std::uint8_t> stage_operation(StagingStates state, const std::vector<std::uint8_t>& r,
                                          std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  StagingState& staging = state.staging;
  // A request without an operation byte counts as operation 0 and ends in the invalid index
  // answer.
  const std::uint8_t operation = r.size() > 5 ? r[5] : 0;
  switch (operation) {
    case 0x01: {
      // A negative setting means automatic, where the generation code decides. The answer byte is
      // inverted: 0 when offered, 1 when not.
      const bool offered = staging.single_ipmi < 0 ? state.identity.generation_code >= 0x20
                                                   : staging.single_ipmi == 1;
      return answer(storage, {static_cast<std::uint8_t>(offered ? 0 : 1)});
    }
    case 0x20:
      return answer(storage, {0x00, staging.digest_methods});
    case 0x10:
      // A zero in byte 6 starts a new digest text; another value adds up to ten characters from
      // byte 7 on, stopping at a NUL.
      if (r.size() > 6 && r[6] == 0x00) {
        staging.handover.clear();
        return answer(storage, {kStatusDone});
      } else {
        std::string part;
        for (std::size_t i = 7; i < r.size() && i < 17 && r[i] != 0; ++i)
          part += static_cast<char>(r[i]);
        staging.handover += part;
        // A part shorter than ten characters closes the text. The 64 digits of a SHA-256 arrive as
        // six parts of ten and one of four, and the seventh starts the check. A text whose length
        // is a multiple of ten would need an empty part after it.
        if (part.size() < 10) finish_t3_handover(state, events);
        // The answer is the same whether or not the check passed; the host learns the outcome from
        // the status poll, operation 0x08.
        return answer(storage, {kStatusDone});
      }
    case 0x08:
      // With stage_polls at 2, the stage request and the next two polls report in progress, and
      // the third poll gives the final status.
      if (staging.polls_left > 0) {
        --staging.polls_left;
        return answer(storage, {kStatusInProgress});
      }
      return answer(storage, {staging.poll_status});
    case 0x02:
    case 0x04:
      // A 1 in byte 7 asks for signature checking. It matters only when no document handover has
      // filled the work folder already.
      if (!staging.copied && r.size() > 7 && r[7] == 0x01) {
        if (!take_signed_files(state, events)) return answer(storage, {kStatusRefused});
        staging.copied = true;
      }
      if (!staging.copied) {
        events.push_back("stage refused: nothing handed over");
        return answer(storage, {kStatusRefused});
      }
      staging.copied = false;
      // Has to run before the installed versions are recorded, because they are taken from the
      // staged folder that this call fills.
      record_stage(state, operation == 0x04, events);
      // A taken stage-and-update that succeeds is applied whether or not
      // anyone polls its status: the KVL answer reports the staged package's
      // version from now on.
      if (operation == 0x04 && (staging.stage_status == 3 || staging.stage_status == 4))
        record_installed_from_staged(staging.installed, fs::path(state_dir(storage)) / "staged",
                                     events);
      // The idle setting makes later polls read as done whatever the stage's status was. With no
      // polls configured, the direct answer below still carries the real status.
      staging.poll_status = staging.idle_after_stage ? kStatusDone : staging.stage_status;
      staging.polls_left = staging.stage_polls;
      {
        // The answer carries the session the request came in; a reset the scenario ties to the
        // take follows it.
        auto taken =
            answer(storage, {staging.stage_polls > 0 ? kStatusInProgress : staging.stage_status});
        if (operation == 0x04) reset_after_take(state, events);
        return taken;
      }
    case 0x40:
      return answer(storage, {0x09});
    default:
      return {kInvalidIndex};
  }
}

// The static partition that the document's destinations name ("grl002/..."),
// the firmware-images partition GRL022 when they name none.
std::string target_label(const std::vector<DocumentEntry>& entries) {
  // The first destination that yields a label decides for the whole document: "grl002/fw/a.bin"
  // gives "GRL002", in capitals to fit the partition's label.
  for (const auto& e : entries) {
    std::string first = e.destination.substr(0, e.destination.find('/'));
    // The parameter is unsigned because toupper is undefined for negative characters.
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!first.empty() && first != e.destination) return first;
  }
  return "GRL022";
}

// A signed archive is taken in with its signature; its contents are the
// archive's own tool's matter, so the archive itself is what is kept.
bool place_signed_archive(const fs::path& snapshot, const fs::path& tree, const DocumentEntry& e,
                          std::vector<std::string>& events) {
  const auto archive = below(snapshot, e.source);
  const auto signature = below(snapshot, e.source + ".sig");
  std::error_code ec;
  if (!archive || !signature || !fs::is_regular_file(*archive, ec) ||
      !fs::is_regular_file(*signature, ec)) {
    events.push_back("staging missing file " + e.source);
    return false;
  }
  // Only the file name is kept, so "pkg/a.zip" lands at the top of the partition's folder, and the
  // entry's destination plays no part.
  const fs::path name = fs::path(e.source).filename();
  if (!copy_or_append(*archive, tree / name, false) ||
      !copy_or_append(*signature, tree / (name.string() + ".sig"), false))
    return false;
  events.push_back("signed archive " + name.string() + " placed in " + tree.filename().string() +
                   " size=" + std::to_string(fs::file_size(*archive, ec)));
  return true;
}

// A T2 command document carried out on the files of the static partition it names.
bool run_t2_document(StagingStates state, const std::vector<DocumentEntry>& entries,
                     std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  const fs::path snapshot = snapshot_dir(storage);
  const std::string label = target_label(entries);
  StoragePartition* images = static_partition(storage, label);
  if (images == nullptr || storage.disks_dir.empty()) {
    events.push_back("staging: no " + label + " partition");
    return false;
  }
  const fs::path tree = fs::path(storage.disks_dir) / images->label;
  std::error_code ec;
  // The folder is filled from the partition's configured content only when it does not exist yet,
  // so later updates build on the result of earlier ones.
  if (!fs::exists(tree, ec)) {
    fs::create_directories(tree, ec);
    if (!images->content.empty()) {
      fs::path source = images->content;
      if (source.is_relative() && !storage.files_dir.empty())
        source = fs::path(storage.files_dir) / source;
      fs::copy(source, tree, fs::copy_options::recursive, ec);
    }
  }
  // The listed digests are all checked before anything is changed, so a bad file cannot leave the
  // partition half updated. A signed archive has no digest check here; its files are looked for
  // when its turn comes.
  for (const auto& e : entries)
    if ((e.mode == "filecopy" || e.mode == "fileappend" || e.mode == "kwef") &&
        !file_matches(snapshot, e, events))
      return false;
  for (const auto& e : entries) {
    // The first component named the partition and has already served to choose the tree, so it is
    // dropped here.
    const auto target = below(tree, after_first_component(e.destination));
    // Such an entry is only recorded as a task. It is dealt with before the target test because
    // its destination is not used.
    if (e.mode == "kwef") {
      events.push_back("task " + e.source);
      continue;
    }
    if (e.mode == "signedunzip") {
      if (!place_signed_archive(snapshot, tree, e, events)) return false;
      continue;
    }
    if (!target) {
      events.push_back("staging refused path " + e.destination);
      return false;
    }
    if (e.mode == "dirmake") {
      fs::create_directories(*target, ec);
    } else if (e.mode == "dirdelete" || e.mode == "filedelete") {
      // remove_all takes a file or a whole folder, and a missing target is no error.
      fs::remove_all(*target, ec);
    } else if (e.mode == "dirmove" || e.mode == "filemove") {
      // A move works within the partition: its origin comes from the SourceGRAEL element and is
      // looked up in the tree, not in the snapshot.
      const auto from = below(tree, after_first_component(e.source_grael));
      if (!from) return false;
      // Clearing the target first lets the rename succeed where a filled folder stood.
      fs::remove_all(*target, ec);
      fs::rename(*from, *target, ec);
    } else if (e.mode == "filecopy" || e.mode == "fileappend") {
      const auto source = below(snapshot, e.source);
      if (!source || !copy_or_append(*source, *target, e.mode == "fileappend")) return false;
    }
  }
  // The damage is done after all entries are carried out, so the update still reports success and
  // only the stored copy differs.
  if (const auto bad = below(tree, state.staging.corrupt_in_storage);
      !state.staging.corrupt_in_storage.empty() && bad && fs::is_regular_file(*bad, ec)) {
    std::string bytes = read_text(*bad);
    fs::remove(*bad, ec);  // a file of its own, whatever it shares with the snapshot
    if (!bytes.empty()) bytes[0] = static_cast<char>(bytes[0] ^ 0xFF);
    std::ofstream(*bad, std::ios::binary) << bytes;
    events.push_back("stored corrupted " + state.staging.corrupt_in_storage);
  }
  events.push_back("t2 update applied entries=" + std::to_string(entries.size()));
  return true;
}

// The snapshot's update.xml when its MD5 is `md5`.
bool snapshot_document(const StorageState& storage, const std::string& md5, std::string& text,
                       std::vector<std::string>& events) {
  // The text is filled in only when the digest fits, so callers must not use it after a false
  // return.
  const fs::path document = snapshot_dir(storage) / "update.xml";
  if (storage.disks_dir.empty() || !fs::exists(document) || md5_file(document) != md5) {
    events.push_back("staging handover digest mismatch");
    return false;
  }
  text = read_text(document);
  return true;
}

// The KVL answer in the drop box: the scenario's installed versions.
void answer_kvl(StagingStates state, const std::string& document,
                std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // The kind of query is found by searching the whole document for its mode name. A query that is
  // neither of these two gets an empty record list.
  if (document.find("kvl_query_dependency") != std::string::npos) {
    text += "<Dependency><status>0</status></Dependency>";
  } else if (document.find("kvl_query_current_records") != std::string::npos) {
    text += "<RXVInventory lang=\"en\">";
    for (const auto& c : state.staging.installed) {
      text += "<Device  componentID=\"" + c.component_id + "\" display=\"" + c.name +
              "\" ><Application componentType=\"FRMW\" version=\"" + c.version + "\" display=\"" +
              c.name + "\"/></Device>";
    }
    text += "</RXVInventory>";
  } else {
    text += "<Records/>";
  }
  // The answer goes into the live drop box folder, not the snapshot, so the host finds it among
  // the box's own files.
  std::ofstream(fs::path(storage.disks_dir) / kDropBox / "output.xml", std::ios::binary) << text;
  events.push_back("kvl answered");
}

std::vector<std::uint8_t> t2_handover(StagingStates state, const std::vector<std::uint8_t>& r,
                                      std::vector<std::string>& events) {
  StorageState& storage = state.storage;
  StagingState& staging = state.staging;
  // A zero in byte 5 opens a new handover and forgets the characters of the one before.
  if (r.size() > 5 && r[5] == 0x00) {
    staging.t2_handover.clear();
    staging.t2_open = true;
    return answer(storage, {0, 0});
  }
  // Up to ten characters come from byte 6 on. The 32 digits of an MD5 take four requests, of 10,
  // 10, 10 and 2, and the fourth goes on to the document.
  for (std::size_t i = 6; i < r.size() && i < 16 && r[i] != 0; ++i)
    staging.t2_handover += static_cast<char>(r[i]);
  if (!staging.t2_open || staging.t2_handover.size() < 32) return answer(storage, {0, 0});
  // Closed before the document is run, so further parts are acknowledged without running it again
  // until a new handover is opened.
  staging.t2_open = false;
  std::string text;
  // Unlike T3, a failure is reported in the answer to the last part, not through a status poll.
  if (!snapshot_document(storage, staging.t2_handover, text, events)) return {kCommandError};
  // This mode must be tested before the general "kvl_" search below, which would match it too and
  // send it to the query answer.
  if (text.find("<Mode>kvl_update_records</Mode>") != std::string::npos) {
    const fs::path records = fs::path(state_dir(storage)) / "kvl-records.xml";
    if (!write_kvl_records(staging.installed, snapshot_dir(storage), text, records, events))
      return {kCommandError};
    return answer(storage, {0, 0});
  }
  if (text.find("<Mode>kvl_") != std::string::npos) {
    answer_kvl(state, text, events);
    return answer(storage, {0, 0});
  }
  if (!run_t2_document(state, parse_document(text), events)) return {kCommandError};
  return answer(storage, {0, 0});
}

std::vector<std::uint8_t> create_drop_box(StorageState& storage, const std::vector<std::uint8_t>& r,
                                          std::vector<std::string>& events) {
  // One drop box at a time: the lookups by label return the first match, so a second box would not
  // be found.
  if (drop_box(storage) != nullptr) return {kCommandError};
  // The caller has made sure of at least 14 bytes. The label takes bytes 7 to 12 and is cut at the
  // first NUL, so it has at most six characters.
  std::string label(r.begin() + 7, r.begin() + 13);
  label = label.substr(0, label.find('\0'));
  if (add_dynamic_partition(storage, label, "created") == nullptr) return {kCommandError};
  // Low byte first, so 00 04 reads as 1024; the number is only reported in the event.
  const unsigned units = static_cast<unsigned>(r[5] | (r[6] << 8));
  std::error_code ec;
  if (!storage.disks_dir.empty())
    fs::remove_all(work_dir(storage), ec);  // a new exchange starts from nothing
  events.push_back("create " + label + " units=" + std::to_string(units));
  return answer(storage, {0, 0, 0, 0});
}

}  // namespace

// Lets a signed update take the snapshot while the box is still attached. It returns false when
// there is no box or no disks folder to copy from.
bool snapshot_drop_box(StagingStates state, std::vector<std::string>& events) {
  StoragePartition* box = drop_box(state.storage);
  if (box == nullptr || state.storage.disks_dir.empty()) return false;
  take_snapshot(state.storage, *box, state.staging.corrupt_at_detach, events);
  return true;
}

// The digest must be lower-case hexadecimal, since it is compared as text. Nothing is carried out
// when it does not fit update.xml in the snapshot.
bool run_snapshot_document(StagingStates state, const std::string& md5,
                           std::vector<std::string>& events) {
  std::string text;
  return snapshot_document(state.storage, md5, text, events) &&
         run_t2_document(state, parse_document(text), events);
}

// Returns false for a key that does not belong to staging, so that the caller can tell it from a
// bad value, which throws.
bool apply_staging_setting(StagingState& staging, const std::string& key, std::string_view value) {
  if (key == "update_service") {
    staging.update_service =
        static_cast<std::uint8_t>(parse_number(std::string(value), 0, 255, "update service state"));
  } else if (key == "single_ipmi") {
    if (value == "yes")
      staging.single_ipmi = 1;
    else if (value == "no")
      staging.single_ipmi = 0;
    else if (value == "auto")
      staging.single_ipmi = -1;
    else
      throw std::invalid_argument("single_ipmi takes yes, no or auto");
  } else if (key == "digest_methods") {
    staging.digest_methods =
        static_cast<std::uint8_t>(parse_number(std::string(value), 0, 255, "digest methods"));
  } else if (key == "stage_status") {
    staging.stage_status =
        static_cast<std::uint8_t>(parse_number(std::string(value), 0, 255, "stage status"));
  } else if (key == "stage_polls") {
    staging.stage_polls =
        static_cast<int>(parse_number(std::string(value), 0, 100000, "stage polls"));
  } else if (key == "stage_cold_reset") {
    // Takes "no" for no reset, "never" for a controller that stays away, or the number of requests
    // answered busy after the reset.
    if (value == "no")
      staging.reset_busy_requests = StagingState::kNoResetAfterTake;
    else if (value == "never")
      staging.reset_busy_requests = StagingState::kAwayForGood;
    else
      staging.reset_busy_requests =
          static_cast<int>(parse_number(std::string(value), 0, 100000, "busy requests"));
  } else if (key == "stage_idle_after") {
    if (value == "yes")
      staging.idle_after_stage = true;
    else if (value == "no")
      staging.idle_after_stage = false;
    else
      throw std::invalid_argument("stage_idle_after takes yes or no");
  } else if (key == "installed") {
    std::istringstream in{std::string(value)};
    InstalledComponent c;
    if (!(in >> c.component_id >> c.version))
      throw std::invalid_argument("installed takes ID VERSION [NAME]");
    // The rest of the line is the name and may contain spaces: "159 2.1.0 System BIOS" gives the
    // name "System BIOS". It stays empty when only an identifier and a version are given.
    std::getline(in >> std::ws, c.name);
    staging.installed.push_back(c);
  } else if (key == "corrupt_at_detach") {
    staging.corrupt_at_detach = std::string(value);
  } else if (key == "corrupt_in_storage") {
    staging.corrupt_in_storage = std::string(value);
  } else if (key == "clear_installed") {
    // Removes only what earlier settings listed, so it has to come before the components a
    // scenario adds itself.
    staging.installed.clear();
  } else {
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> staging_answer(StagingStates state,
                                                        const std::vector<std::uint8_t>& r,
                                                        std::vector<std::string>& events) {
  // Comes before any look at the request, so requests meant for other models are answered busy
  // too, and each one counts toward the return.
  if (auto busy = away_answer(state.staging, events)) return busy;
  if (r.size() < 3 || r[0] != 0x30) return std::nullopt;
  if (r[1] == 0xA9 && r[2] == 0x1E)
    return std::vector<std::uint8_t>{kSuccess, 0x1E, state.staging.update_service};
  if (r[1] != 0xA2) return std::nullopt;
  StorageState& storage = state.storage;
  const std::uint8_t sub = r[2];
  if (sub != 0x06 && sub != 0x07 && sub != 0x09 && sub != 0x26) return std::nullopt;
  // Outside the session a detach request is still passed on unanswered, while the other three fail
  // here.
  if (!in_session(storage, r))
    return sub == 0x06 ? std::nullopt : std::optional(std::vector<std::uint8_t>{kCommandError});
  switch (sub) {
    case 0x06: {
      StoragePartition* box = drop_box(storage);
      // The mask in byte 10 must name the box, so bit 4 is tested with 0x10. The snapshot has to
      // be taken now, while the box still counts as attached; a box already detached keeps its
      // earlier snapshot.
      if (box != nullptr && box->attached && r.size() > 10 && (r[10] & (1u << box->bit)))
        take_snapshot(storage, *box, state.staging.corrupt_at_detach, events);
      return std::nullopt;  // the storage model detaches
    }
    case 0x07:
      // The length test protects the fixed label bytes that create_drop_box reads without
      // checking.
      return r.size() >= 14 ? create_drop_box(storage, r, events)
                            : std::vector<std::uint8_t>{kCommandError};
    case 0x09:
      return t2_handover(state, r, events);
    default: {
      // Every answer of the family is 8 bytes long (6 after the net function and command).
      auto answer = stage_operation(state, r, events);
      // A single byte is an error code and stays alone. A shorter data answer is filled with
      // zeros, so one of four bytes gains two.
      if (answer.size() > 1 && answer.size() < 6) answer.resize(6, 0);
      return answer;
    }
  }
}

}  // namespace kqt_emu
