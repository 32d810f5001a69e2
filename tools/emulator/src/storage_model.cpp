/*
 * Keeps a set of storage partitions in memory, answers byte-level storage requests about them, and
 * mirrors attached partitions as disk files under /dev and /sys. A request enters through
 * storage_answer, which hands it to storage_request; there the session is expired if stale, the
 * handle is checked, and the sub-command is dispatched to a helper that changes StorageState and
 * records events. Apart from the access state and the session begin, a request must carry the
 * handle that a begin handed out. Settings are expected to fill the state first, then
 * storage_start places the stray disks so that later attaches take the indexes left free.
 */
#include "kqt_emulator/storage_model.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kqt_emulator/scenario_values.hpp"

// POSIX leaves this declaration to the program; run_program passes it on so that the child
// inherits the environment.
extern char** environ;

namespace kqt_emu {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kSuccess = 0x00;
constexpr std::uint8_t kPending = 0x02;
constexpr std::uint8_t kSessionInProgress = 0x07;  // a failure status of the storage request
constexpr std::uint8_t kInvalidIndex = 0x0C;
constexpr std::uint8_t kCommandError = 0x0D;
constexpr std::uint8_t kStorageNetfn = 0x30;
constexpr std::uint8_t kStorageRequest = 0xA2;
constexpr std::uint8_t kAccessState = 0xAE;
constexpr unsigned kDiskKibibytes = 1024;

std::vector<std::string> split_words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

bool yes_no(std::string_view value, const char* what) {
  if (value == "yes" || value == "on") return true;
  if (value == "no" || value == "off") return false;
  throw std::invalid_argument(std::string(what) + " takes yes or no");
}

// Four digits and the terminating null need five bytes, so the buffer has room for any 16-bit
// value; 0x0101 gives "0101".
std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// The bit numbers of static and dynamic partitions are separate spaces, so both values are needed
// to name one. The pointer leads into s.partitions and stops being valid once an element is added
// or erased.
StoragePartition* find_partition(StorageState& s, bool dynamic, int bit) {
  for (auto& p : s.partitions) {
    if (p.dynamic == dynamic && p.bit == bit) return &p;
  }
  return nullptr;
}

// Sets one bit per partition of the given kind, attached or not. Partitions on bits 0 and 2 give
// 0x0005.
std::uint16_t bitmap(const StorageState& s, bool dynamic) {
  std::uint16_t bits = 0;
  for (const auto& p : s.partitions) {
    if (p.dynamic == dynamic) bits = static_cast<std::uint16_t>(bits | (1u << p.bit));
  }
  return bits;
}

// Follows the kernel's disk naming: 0 is "a", 25 is "z", and 26 gives 'a' + 1 - 1 followed by 'a',
// so "aa". Two letters reach as far as index 701, "zz".
std::string disk_letters(int index) {
  std::string letters;
  if (index >= 26) letters += static_cast<char>('a' + index / 26 - 1);
  letters += static_cast<char>('a' + index % 26);
  return letters;
}

std::string disk_name(int index) { return "sd" + disk_letters(index); }

// Finds the lowest index held by neither an attached partition nor a stray disk. Counting starts
// at 1, so sda is never handed out and the first disk is sdb. An index becomes free again as soon
// as its partition is detached.
int free_disk_index(const StorageState& s) {
  for (int index = 1;; ++index) {
    const bool used =
        std::any_of(s.partitions.begin(), s.partitions.end(),
                    [&](const StoragePartition& p) { return p.attached && p.disk == index; }) ||
        std::any_of(s.strays.begin(), s.strays.end(),
                    [&](const StrayDisk& d) { return d.disk == index; });
    if (!used) return index;
  }
}

// Runs a program without a shell, so spaces or special characters in a word need no quoting. True
// means that it started and exited with status 0; a signal death or a failed spawn both give
// false.
bool run_program(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  // The pointers refer to the strings in words, which must stay unchanged until the spawn call has
  // returned. The cast is there because the spawn interface wants char*.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sbin folders are often absent from an ordinary user's PATH, so they are tried by full path
// first. The bare name at the end leaves the search to posix_spawnp.
std::string mkfs_program() {
  for (const char* path :
       {"/sbin/mkfs.fat", "/usr/sbin/mkfs.fat", "/sbin/mkfs.vfat", "/usr/sbin/mkfs.vfat"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "mkfs.fat";
}

// With -C the tool creates the image file itself, sized in KiB, so the 1024 passed here makes an
// image of 1 MiB.
bool run_mkfs(const std::string& image, const std::string& label) {
  return run_program({mkfs_program(), "-C", image, std::to_string(kDiskKibibytes), "-n", label});
}

// A fresh FAT image with the label at `device`. Each label is formatted once
// (disks/.formatted/LABEL) and copied for every later attach: running
// mkfs.fat on every attach slowed staging, which attaches the drop box once
// per round.
bool format_disk(const StorageState& s, const std::string& label, const std::string& device) {
  // The label becomes a file name in the cache folder, so one that is empty or contains a slash is
  // formatted directly at the device path instead.
  if (label.find('/') != std::string::npos || label.empty()) return run_mkfs(device, label);
  const fs::path formatted = fs::path(s.disks_dir) / ".formatted";
  const fs::path image = formatted / (label + ".img");
  std::error_code ec;
  if (!fs::exists(image, ec)) {
    fs::create_directories(formatted, ec);
    // The image is built under a temporary name and renamed only after mkfs succeeds. An
    // interrupted or failed run therefore never leaves a partial file that the exists check above
    // would accept as finished; a leftover from such a run is removed first.
    const fs::path partial = formatted / (label + ".img.new");
    fs::remove(partial, ec);
    if (!run_mkfs(partial.string(), label)) return false;
    fs::rename(partial, image, ec);
    if (ec) return false;
  }
  return fs::copy_file(image, device, fs::copy_options::overwrite_existing, ec) && !ec;
}

// The partition's files: a copy of its content folder kept in the disks folder.
fs::path content_folder(const StorageState& s, const StoragePartition& p) {
  // The source is copied only when the folder does not exist yet. Files changed while the
  // partition was attached therefore survive a detach and show up again at the next attach.
  const fs::path folder = fs::path(s.disks_dir) / p.label;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (!p.content.empty()) {
      fs::path source = p.content;
      // A relative source is taken from files_dir when that is set, otherwise from the working
      // directory. missing_content_folder resolves paths by the same rule, so the two must change
      // together.
      if (source.is_relative() && !s.files_dir.empty()) source = fs::path(s.files_dir) / source;
      fs::copy(source, folder, fs::copy_options::recursive, ec);
    }
  }
  return folder;
}

// The disk of an attached partition: a FAT image with the partition's label
// as /dev/sdX, its SCSI generic node /dev/sgN (N the same index), its SCSI
// model and generic entry in sysfs, and the link the runner's mount stand-in
// follows to the partition's files.
// The files of disk sdX: the FAT image, the SCSI generic node, the sysfs
// entries with the model, and the link to the folder of its files.
bool write_disk(const StorageState& s, int index, const std::string& label,
                const std::string& model, const fs::path& files) {
  const std::string name = disk_name(index);
  const std::string device = "/dev/" + name;
  std::error_code ec;
  // Whatever stands at the device path goes first, so that the image becomes a new regular file.
  fs::remove(device, ec);
  const bool made = format_disk(s, label, device);
  fs::create_directories("/sys/block/" + name + "/device", ec);
  std::ofstream("/sys/block/" + name + "/device/model") << model << "\n";
  fs::create_directories("/sys/class/scsi_generic/sg" + std::to_string(index), ec);
  std::ofstream("/dev/sg" + std::to_string(index));
  fs::create_directories(fs::path(s.disks_dir) / "by-device", ec);
  // Creating a symlink fails if the name exists, so an old link for this index must be removed
  // before the new one is made.
  fs::remove(fs::path(s.disks_dir) / "by-device" / name, ec);
  fs::create_directory_symlink(files, fs::path(s.disks_dir) / "by-device" / name, ec);
  // The result covers only the FAT image; errors from the sysfs entries and the link are not
  // reported.
  return made;
}

// The disk of an attached partition: a FAT image with the partition's label
// as /dev/sdX, its SCSI generic node /dev/sgN (N the same index), its SCSI
// model (the label, as on the controller's disks) and generic entry in sysfs,
// and the link the runner's mount stand-in follows to the partition's files.
void make_disk(StorageState& s, StoragePartition& p, std::vector<std::string>& events) {
  // The index is assigned even when no disk files are written, so an attached partition holds one
  // in either case.
  p.disk = free_disk_index(s);
  if (s.disks_dir.empty() || !s.show_disks) return;
  const bool made = write_disk(s, p.disk, p.label, p.label, content_folder(s, p));
  events.push_back("disk " + disk_name(p.disk) + " " + p.label + (made ? "" : " (mkfs failed)"));
}

// Undoes what write_disk created for this index but leaves the partition's content folder in
// place, since only the link to it is removed. The index is set to -1 in any case, which also
// stops a second call from removing files that another disk may own by then.
void remove_disk(StorageState& s, StoragePartition& p, std::vector<std::string>& events) {
  if (!s.disks_dir.empty() && s.show_disks && p.disk > 0) {
    const std::string name = disk_name(p.disk);
    std::error_code ec;
    fs::remove("/dev/" + name, ec);
    fs::remove_all("/sys/block/" + name, ec);
    fs::remove_all("/sys/class/scsi_generic/sg" + std::to_string(p.disk), ec);
    fs::remove("/dev/sg" + std::to_string(p.disk), ec);
    fs::remove(fs::path(s.disks_dir) / "by-device" / name, ec);
    events.push_back("disk-gone " + name + " " + p.label);
  }
  p.disk = -1;
}

// Attaching an already attached partition does nothing and records no event, so a repeated request
// keeps the same disk index.
void attach(StorageState& s, StoragePartition& p, std::vector<std::string>& events) {
  if (p.attached) return;
  p.attached = true;
  events.push_back("attach " + p.label);
  make_disk(s, p, events);
}

// The disk goes before the flag is cleared, so the events read "disk-gone" and then "detach", the
// reverse of attaching.
void detach(StorageState& s, StoragePartition& p, std::vector<std::string>& events) {
  if (!p.attached) return;
  remove_disk(s, p, events);
  p.attached = false;
  events.push_back("detach " + p.label);
}

// The deleted partition's files stay for inspection under "LABEL.deleted.N".
void keep_deleted_content(const StorageState& s, const StoragePartition& p) {
  // Moving the folder away also means that a new partition with the same label starts from a fresh
  // copy of its content. The first unused number is taken: LABEL.deleted.1, then LABEL.deleted.2,
  // and so on.
  if (s.disks_dir.empty()) return;
  const fs::path folder = fs::path(s.disks_dir) / p.label;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  for (int n = 1;; ++n) {
    const fs::path kept = fs::path(s.disks_dir) / (p.label + ".deleted." + std::to_string(n));
    if (!fs::exists(kept, ec)) {
      fs::rename(folder, kept, ec);
      return;
    }
  }
}

// No timer runs here: a stale session is noticed when the next storage request arrives. A watchdog
// of 0 means that the session does not expire. The timescale shortens or stretches the limit, so
// 60 seconds at a scale of 0.1 run out after 6.
void expire_session(StorageState& s, std::vector<std::string>& events) {
  if (s.handle == 0 || s.watchdog_seconds == 0) return;
  const auto limit = std::chrono::duration<double>(s.watchdog_seconds * s.timescale);
  if (std::chrono::steady_clock::now() - s.last_use > limit) {
    events.push_back("session expired " + hex4(s.handle));
    s.handle = 0;
  }
}

// Builds a zero-filled answer of one status byte plus data_bytes, with the handle low byte first
// in bytes 1 and 2. Callers overwrite further positions, so the size they ask for must cover the
// highest index they write: 4 data bytes allow indexes up to 4.
std::vector<std::uint8_t> with_handle(const StorageState& s, std::size_t data_bytes) {
  std::vector<std::uint8_t> answer(1 + data_bytes, 0);
  answer[0] = kSuccess;
  if (data_bytes >= 2) {
    answer[1] = static_cast<std::uint8_t>(s.handle & 0xFF);
    answer[2] = static_cast<std::uint8_t>(s.handle >> 8);
  }
  return answer;
}

std::vector<std::uint8_t> begin_session(StorageState& s, const std::vector<std::uint8_t>& r,
                                        std::vector<std::string>& events) {
  // A second begin is refused while a session is open. storage_request expires a stale session
  // beforehand, so an abandoned one blocks a newcomer only until its watchdog runs out.
  if (s.handle != 0) return {kSessionInProgress};
  s.handle = s.next_handle++;
  // Handle 0 stands for "no session", so the counter must skip it when it wraps.
  if (s.next_handle == 0) s.next_handle = 0x0101;
  // The watchdog arrives low byte first, and missing bytes count as zero. Bytes 0x2C 0x01 give
  // 0x012C, which is 300 seconds.
  s.watchdog_seconds =
      static_cast<std::uint16_t>((r.size() > 5 ? r[5] << 8 : 0) | (r.size() > 4 ? r[4] : 0));
  s.last_use = std::chrono::steady_clock::now();
  events.push_back("session begin " + hex4(s.handle) + " watchdog " +
                   std::to_string(s.watchdog_seconds));
  return with_handle(s, 6);
}

// Partition bits named by a wire mask field (the second byte holds bits 0..7).
std::vector<int> mask_bits(const std::vector<std::uint8_t>& r, std::size_t at) {
  std::vector<int> bits;
  // A request too short to hold the field names no partitions. A byte of 0x05 yields bits 0 and 2.
  const std::uint8_t byte = at < r.size() ? r[at] : 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (byte & (1u << bit)) bits.push_back(bit);
  }
  return bits;
}

std::vector<std::uint8_t> attach_or_detach(StorageState& s, const std::vector<std::uint8_t>& r,
                                           bool attaching, std::vector<std::string>& events) {
  // All named partitions are gathered before any is touched, so an attach that names one unknown
  // bit is refused without attaching the others. A detach skips unknown bits instead. The
  // collected pointers stay valid because attach and detach neither add nor erase partitions.
  std::vector<StoragePartition*> named;
  for (const bool dynamic : {false, true}) {
    // The static mask occupies request bytes 5 and 6 and the dynamic mask bytes 9 and 10; the
    // second byte of each holds bits 0 to 7.
    for (int bit : mask_bits(r, dynamic ? 10 : 6)) {
      StoragePartition* p = find_partition(s, dynamic, bit);
      if (p != nullptr) {
        named.push_back(p);
      } else if (attaching) {
        return {kInvalidIndex};
      }
    }
  }
  for (StoragePartition* p : named) {
    if (attaching) {
      attach(s, *p, events);
    } else {
      detach(s, *p, events);
    }
  }
  return with_handle(s, 4);
}

std::vector<std::uint8_t> delete_dynamic(StorageState& s, const std::vector<std::uint8_t>& r,
                                         std::vector<std::string>& events) {
  bool deleted = false;
  for (int bit : mask_bits(r, 6)) {
    // Looked up anew for each bit, because the erase below shifts the later elements and would
    // leave earlier pointers wrong.
    StoragePartition* p = find_partition(s, true, bit);
    if (p == nullptr) continue;
    // The order matters: detaching removes the link before the folder it points to is renamed, and
    // the label is read for the last time before the erase destroys the partition.
    detach(s, *p, events);
    keep_deleted_content(s, *p);
    events.push_back("delete " + p->label);
    s.partitions.erase(s.partitions.begin() + (p - s.partitions.data()));
    deleted = true;
  }
  // One deleted partition is enough for success, even if other bits in the mask were unknown; the
  // error is returned only when nothing was deleted.
  if (!deleted) return {kInvalidIndex};
  return with_handle(s, 8);
}

std::vector<std::uint8_t> partition_info(StorageState& s, const std::vector<std::uint8_t>& r) {
  const bool dynamic = r.size() > 5 && r[5] == 0x80;
  const int bit = r.size() > 6 ? r[6] : 0;
  const StoragePartition* p = find_partition(s, dynamic, bit);
  if (p == nullptr) return {kInvalidIndex};
  auto answer = with_handle(s, 11);
  // The label fills answer bytes 5 to 10, and a shorter one is followed by zeros. The limit of six
  // matters because add_dynamic_partition does not check the label's length.
  for (std::size_t i = 0; i < p->label.size() && i < 6; ++i) {
    answer[5 + i] = static_cast<std::uint8_t>(p->label[i]);
  }
  return answer;
}

// Counts down the polls left for the sub-command named in request byte 5. With a count of 2, the
// first two polls answer pending, and the third finds 0, drops the entry and reports a zero
// status. A sub-command without an entry gets that zero at once.
std::vector<std::uint8_t> status_poll(StorageState& s, const std::vector<std::uint8_t>& r) {
  const std::uint8_t sub = r.size() > 5 ? r[5] : 0;
  auto answer = with_handle(s, 4);
  auto it = s.pending.find(sub);
  if (it != s.pending.end()) {
    if (it->second > 0) {
      --it->second;
      answer[3] = kPending;
    } else {
      s.pending.erase(it);
    }
  }
  return answer;
}

std::vector<std::uint8_t> storage_request(StorageState& s, const std::vector<std::uint8_t>& r,
                                          std::vector<std::string>& events) {
  const std::uint8_t sub = r[2];
  expire_session(s, events);
  // Begin is handled before the session check, since its caller has no valid handle yet.
  if (sub == 0x00 || sub == 0x12) return begin_session(s, r, events);
  static const std::uint8_t known[] = {0x01, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A};
  // An empty answer marks an unknown sub-command; storage_answer turns it into nullopt. A new case
  // in the switch also needs its number in this list, or it is never reached.
  if (std::find(std::begin(known), std::end(known), sub) == std::end(known)) return {};
  if (!in_session(s, r)) return {kCommandError};
  // Any accepted request restarts the watchdog, status polls included.
  s.last_use = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> answer;
  switch (sub) {
    case 0x01:
      events.push_back("session end " + hex4(s.handle));
      s.handle = 0;
      // The handle bytes are zero because the session is already closed at this point.
      return {kSuccess, 0x00, 0x00};
    case 0x03: {
      answer = with_handle(s, 10);
      const std::uint16_t stat = bitmap(s, false);
      const std::uint16_t dyn = bitmap(s, true);
      // Both bitmaps go out high byte first, unlike the handle. Static partitions on bits 0 and 2
      // give 0x00 in byte 3 and 0x05 in byte 4.
      answer[3] = static_cast<std::uint8_t>(stat >> 8);
      answer[4] = static_cast<std::uint8_t>(stat & 0xFF);
      answer[7] = static_cast<std::uint8_t>(dyn >> 8);
      answer[8] = static_cast<std::uint8_t>(dyn & 0xFF);
      return answer;
    }
    case 0x04:
      return partition_info(s, r);
    case 0x05:
      answer = attach_or_detach(s, r, true, events);
      break;
    case 0x06:
      answer = attach_or_detach(s, r, false, events);
      break;
    case 0x08:
      answer = delete_dynamic(s, r, events);
      break;
    default:
      return status_poll(s, r);  // 0x0A
  }
  // A sub-command the scenario makes pending is carried out, then answered "pending".
  for (const auto& rule : s.pending_rules) {
    // Only attach, detach and delete reach this loop, as the other cases return directly. A failed
    // request keeps its error code, and the first rule that matches decides the poll count.
    if (rule.sub_command == sub && answer[0] == kSuccess) {
      s.pending[sub] = rule.polls;
      return {kPending};
    }
  }
  return answer;
}

}  // namespace

// Returns false for a key it does not know, which lets the caller tell that apart from a bad
// value, reported by throwing std::invalid_argument.
bool apply_storage_setting(StorageState& storage, const std::string& key, std::string_view value,
                           const std::string& where) {
  const auto words = split_words(value);
  if (key == "access_state") {
    storage.access_state =
        static_cast<std::uint8_t>(parse_number(std::string(value), 0, 255, "access state"));
  } else if (key == "show_disks") {
    storage.show_disks = yes_no(value, "show_disks");
  } else if (key == "static_partition" || key == "dynamic_partition") {
    if (words.size() < 2 || words.size() > 3) {
      throw std::invalid_argument(key + " takes BIT LABEL [FOLDER]");
    }
    StoragePartition p;
    p.dynamic = key == "dynamic_partition";
    p.bit = static_cast<int>(parse_number(words[0], 0, 7, "partition bit"));
    p.label = words[1];
    // Six characters is also what partition_info can return, so a longer label would be cut there.
    if (p.label.size() > 6)
      throw std::invalid_argument("label '" + p.label + "' longer than six characters");
    if (words.size() == 3) p.content = words[2];
    p.origin = where;
    // Bits must be unique within each kind, because find_partition stops at the first match and a
    // duplicate could not be addressed.
    if (find_partition(storage, p.dynamic, p.bit) != nullptr) {
      throw std::invalid_argument("partition bit " + words[0] + " is taken");
    }
    storage.partitions.push_back(std::move(p));
  } else if (key == "remove_partition") {
    if (words.size() != 2 || (words[0] != "static" && words[0] != "dynamic")) {
      throw std::invalid_argument("remove_partition takes static|dynamic BIT");
    }
    const bool dynamic = words[0] == "dynamic";
    const int bit = static_cast<int>(parse_number(words[1], 0, 7, "partition bit"));
    const auto it = std::find_if(
        storage.partitions.begin(), storage.partitions.end(),
        [&](const StoragePartition& p) { return p.dynamic == dynamic && p.bit == bit; });
    if (it == storage.partitions.end()) throw std::invalid_argument("no such partition");
    // Erasing an attached partition would leave its device and sysfs files behind with nothing
    // left to remove them.
    if (it->attached) throw std::invalid_argument("the partition is attached");
    storage.partitions.erase(it);
  } else if (key == "pending") {
    if (words.size() != 2) throw std::invalid_argument("pending takes SUB-COMMAND POLLS");
    PendingRule rule;
    rule.sub_command = static_cast<std::uint8_t>(parse_number(words[0], 0, 255, "sub-command", 16));
    rule.polls = static_cast<int>(parse_number(words[1], 0, 100000, "poll count"));
    storage.pending_rules.push_back(rule);
  } else if (key == "stray_disk") {
    if (words.size() != 2) throw std::invalid_argument("stray_disk takes LABEL MODEL");
    // Eleven characters is the length of a FAT volume label.
    if (words[0].size() > 11)
      throw std::invalid_argument("label '" + words[0] + "' longer than eleven characters");
    // The -1 means that no index is assigned yet; storage_start picks one.
    storage.strays.push_back(StrayDisk{words[0], words[1], -1});
  } else if (key == "clear_pending") {
    storage.pending_rules.clear();
  } else {
    return false;
  }
  return true;
}

// A nullopt means that the request is not one for this model. The length check guarantees bytes 0
// to 2, which storage_request reads without checking again. The access state is answered before
// any session logic, so it needs no handle.
std::optional<std::vector<std::uint8_t>> storage_answer(StorageState& storage,
                                                        const std::vector<std::uint8_t>& request,
                                                        std::vector<std::string>& events) {
  if (request.size() < 3 || request[0] != kStorageNetfn) return std::nullopt;
  if (request[1] == kAccessState && request[2] == 0x00) {
    return std::vector<std::uint8_t>{kSuccess, storage.access_state, 0x00, 0x00};
  }
  if (request[1] != kStorageRequest) return std::nullopt;
  auto answer = storage_request(storage, request, events);
  if (answer.empty()) return std::nullopt;
  return answer;
}

void storage_start(StorageState& storage, std::vector<std::string>& events) {
  if (storage.disks_dir.empty()) return;
  for (auto& stray : storage.strays) {
    // Each index is stored before the next search, so strays never share one. With nothing
    // attached yet, the first stray becomes sdb and the second sdc.
    stray.disk = free_disk_index(storage);
    const fs::path files = fs::path(storage.disks_dir) / ("stray-" + disk_name(stray.disk));
    std::error_code ec;
    fs::create_directories(files, ec);
    const bool made = write_disk(storage, stray.disk, stray.label, stray.model, files);
    events.push_back("stray disk " + disk_name(stray.disk) + " " + stray.label +
                     (made ? "" : " (mkfs failed)"));
  }
}

void storage_attach(StorageState& storage, StoragePartition& partition,
                    std::vector<std::string>& events) {
  attach(storage, partition, events);
}

void storage_detach(StorageState& storage, StoragePartition& partition,
                    std::vector<std::string>& events) {
  detach(storage, partition, events);
}

// Returns a message for the first partition whose source folder is missing, or an empty string if
// there is none. content_folder ignores copy errors, so without this check a wrong path would just
// show up as an empty disk.
std::string missing_content_folder(const StorageState& storage) {
  for (const auto& p : storage.partitions) {
    if (p.content.empty()) continue;
    fs::path folder = p.content;
    if (folder.is_relative() && !storage.files_dir.empty())
      folder = fs::path(storage.files_dir) / folder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return p.origin + ": no content folder '" + p.content + "'";
  }
  return "";
}

// The handle is read low byte first from request bytes 3 and 4, so 0x34 0x12 means 0x1234. Absent
// bytes read as zero, and the test for a nonzero stored handle keeps such a request from matching
// when no session is open.
bool in_session(const StorageState& storage, const std::vector<std::uint8_t>& r) {
  const std::uint16_t handle =
      static_cast<std::uint16_t>((r.size() > 3 ? r[3] : 0) | (r.size() > 4 ? r[4] << 8 : 0));
  return storage.handle != 0 && handle == storage.handle;
}

std::vector<std::uint8_t> session_answer(const StorageState& storage, std::size_t data_bytes) {
  return with_handle(storage, data_bytes);
}

// Takes the lowest free dynamic bit and returns nullptr when all eight are in use. The new
// partition is not attached here. The returned pointer, like any other into the partitions, may
// become invalid when one is later added or erased.
StoragePartition* add_dynamic_partition(StorageState& storage, const std::string& label,
                                        const std::string& origin) {
  int bit = 0;
  while (bit < 8 && find_partition(storage, true, bit) != nullptr) ++bit;
  if (bit == 8) return nullptr;
  StoragePartition box;
  box.dynamic = true;
  box.bit = bit;
  box.label = label;
  box.origin = origin;
  storage.partitions.push_back(std::move(box));
  return &storage.partitions.back();
}

// Detaches everything, closes the session and drops running poll counts. The partitions
// themselves, the pending rules, the stray disks and the next handle value are kept, so a session
// begun afterwards gets a new handle.
void storage_reset(StorageState& storage, std::vector<std::string>& events) {
  for (auto& p : storage.partitions) detach(storage, p, events);
  storage.handle = 0;
  storage.pending.clear();
}

}  // namespace kqt_emu
