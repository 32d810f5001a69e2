// The stand-alone tool's partition file list: every payload file with its
// MD5, merged with what the attached partition already holds.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "cDebugger.h"
#include "cXMLParserWriter.h"
#include "md5wrapper.h"

// Builds the list of partition changes in two passes over file_entry records. CreateFileList walks
// the payload and records each file as a copy with its size and MD5, and each subfolder as a
// folder to make. MergeGraelList then walks the attached partition against that same list,
// clearing the copy for identical files and appending deletions for files the payload lacks. The
// order matters: merging into a list not yet filled would mark the partition's files for deletion.
// Targets are kept in slash and backslash form, the first for matching partition files, the second
// for matching dontModList.
std::vector<file_entry> pkgList;
// Lines naming targets to leave untouched, compared in backslash form; line ends may still be
// attached.
std::vector<std::string> dontModList;

namespace {

// One digest object shared by both passes, constructed on first use.
md5wrapper& md5() {
  static md5wrapper digest;
  return digest;
}

// Entry names of a folder besides "." and "..", in the order the folder yields them.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened looks the same to callers as an empty one.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Describes a payload file, marked for copying until a merge finds the same content on the
// partition. A file whose stat fails is listed with size 0.
file_entry fileToCopy(const std::string& source, const std::string& slashTarget,
                      const std::string& backslashTarget, uint32_t partition) {
  file_entry entry;
  entry.source = source;
  entry.copy = 1;
  struct stat info {};
  const uint64_t size = stat(source.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  // The 64-bit size is split into two halves: 5368709120 bytes (5 GiB) gives sizeHigh 1 and
  // sizeLow 1073741824.
  entry.sizeHigh = static_cast<uint32_t>(size >> 32);
  entry.sizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
  entry.sourceDigest = md5().getHashFromFile(source);
  entry.target = slashTarget;
  entry.winTarget = backslashTarget;
  entry.partition = partition;
  return entry;
}

// Describes a target with no payload file behind it, a folder to make or a file to delete; source,
// sizes and digests keep their defaults.
file_entry targetOnly(const std::string& slashTarget, const std::string& backslashTarget,
                      uint32_t mode, uint32_t partition) {
  file_entry entry;
  entry.target = slashTarget;
  entry.winTarget = backslashTarget;
  entry.mode = mode;
  entry.partition = partition;
  return entry;
}

// A DONTMOD.CFG line without its line end.
std::string lineText(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

constexpr uint32_t kModeDelete = 5;
constexpr uint32_t kModeMakeFolder = 8;

}  // namespace

// Appends to `list` without clearing it. In single-file mode `source` is the file itself;
// otherwise it is a folder, walked recursively with both prefixes growing in step. Returns false
// only when the given folder is empty or unreadable.
bool cXMLParserWriter::CreateFileList(const std::string& source, const std::string& slashPrefix,
                                      const std::string& backslashPrefix, uint32_t partition,
                                      std::vector<file_entry>& list, bool singleFile) {
  if (singleFile) {
    // "payload/GRL102.ZIP" gives "GRL102.ZIP"; with no slash, npos + 1 wraps to 0 and the whole
    // name is kept.
    const std::string name = source.substr(source.find_last_of('/') + 1);
    list.push_back(fileToCopy(source, slashPrefix + name, backslashPrefix + name, partition));
    return true;
  }
  std::vector<std::string> names = folderEntries(source);
  if (names.empty()) return false;
  std::reverse(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = source + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      // Listed before the recursion, so a folder always precedes its contents in the list.
      list.push_back(
          targetOnly(slashPrefix + name, backslashPrefix + name, kModeMakeFolder, partition));
      // The result is ignored on purpose of the walk: an empty subfolder is already listed and
      // does not fail the whole list.
      CreateFileList(path, slashPrefix + name + "/", backslashPrefix + name + "\\", partition, list,
                     false);
    } else {
      list.push_back(fileToCopy(path, slashPrefix + name, backslashPrefix + name, partition));
    }
  }
  return true;
}

// Walks the partition folder and compares it with `list`, which must already hold the payload
// entries. Prefixes grow with each level so that targets are spelled as CreateFileList spelled
// them. The result is 0 in every case, so it tells a caller nothing.
int cXMLParserWriter::MergeGraelList(const std::string& folder, const std::string& root,
                                     const std::string& slashPrefix,
                                     const std::string& backslashPrefix, uint32_t partition,
                                     std::vector<file_entry>& list) {
  const std::vector<std::string> names = folderEntries(folder);
  if (names.empty()) return 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      m_pDebug->DebugTime();
      m_pDebug->Debug("If Part of Linux FILE_ATTRIBUTE_DIRECTORY\n");
      m_pDebug->DebugTime();
      m_pDebug->Debug("CSTR_EQUAL\n");
      m_pDebug->DebugTime();
      m_pDebug->Debug("Next Directory = " + path + "\n");
      m_pDebug->DebugTime();
      m_pDebug->Debug("Next Target Directory = " + path + "\n");
      m_pDebug->Debug("Calling MergeGraelList\n");
      // Subfolders only lead to their files: a folder found on the partition gets no entry of its
      // own, not even for deletion.
      MergeGraelList(path, root, slashPrefix + name + "/", backslashPrefix + name + "\\", partition,
                     list);
      m_pDebug->Debug("Called MergeGraelList\n");
      continue;
    }
    m_pDebug->Debug("Else Part of FILE_ATTRIBUTE_DIRECTORY\n");
    m_pDebug->Debug("Source Path = " + path + "\nDestination Path = " + path + "\n");
    const std::string target = slashPrefix + name;
    bool found = false;
    for (file_entry& entry : list) {
      m_pDebug->Debug("Entering into the for-loop \n");
      if (entry.target != target) continue;
      found = true;
      m_pDebug->Debug("Compare RC is 0 \n");
      // Only files of equal size are hashed. A different size already proves a change, so the
      // entry keeps copy 1 and its partitionDigest stays unset.
      if (entry.size() == static_cast<uint64_t>(info.st_size)) {
        entry.partitionDigest = md5().getHashFromFile(path);
        m_pDebug->Debug("graelHash value is  " + entry.partitionDigest + "\n");
        if (entry.partitionDigest == entry.sourceDigest) {
          m_pDebug->Debug("graelHash both source and destination are same \n");
          entry.copy = 0;
          entry.mode = 0;
        }
      }
      // The first entry with this target decides; later duplicates are not examined.
      break;
    }
    if (!found) {
      m_pDebug->Debug(
          "Add a new destiantion entry for deletion, if the file exists on the grael, but not in "
          "the "
          "update.\n");
      // Appended after the search loop has ended, since growing the vector inside it would
      // invalidate the iteration.
      list.push_back(targetOnly(target, backslashPrefix + name, kModeDelete, partition));
    }
  }
  // Runs after the matching above so that it also covers deletions just added: a listed file
  // missing from the payload is then kept. Nested calls repeat the pass over the whole list, which
  // is harmless because it only sets the same zeros again.
  if (!dontModList.empty()) {
    m_pDebug->Debug("dontModList is not empty \n");
    for (const std::string& line : dontModList) {
      for (file_entry& entry : list) {
        m_pDebug->Debug("Entered into the for-loop of modlist \n");
        // The comparison is exact and case-sensitive once the line end is gone: "dir\a.cfg" plus
        // CR LF matches winTarget "dir\a.cfg" but not "DIR\a.cfg".
        if (lineText(line) == entry.winTarget) {
          m_pDebug->Debug(
              "Compare RC is zero for the Modlist and source and destination are same \n");
          entry.copy = 0;
          entry.mode = 0;
        }
      }
    }
  }
  m_pDebug->Debug("MergeGraelList is SUCCESS \n");
  return 0;
}
