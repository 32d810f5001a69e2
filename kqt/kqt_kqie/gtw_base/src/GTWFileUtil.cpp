/*
 * Does file and folder work through system calls, and uses shell commands for downloads and parts
 * of folder copying. A unique file is made in steps: mkstemp creates it in the temporary folder,
 * RenameFile adds prefix and extension, and MoveFile, a copy followed by a delete, takes it to any
 * other folder. Shell commands go through RunShellCommand, and callers must quote each path with
 * QuoteForShell first. Results do not share one meaning: true is success for copying, moving and
 * renaming a file, but failure for GetFile and GetFileNamesInDirectory.
 */
#include "GTWFileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "HostProcess.h"

namespace {

const char kTempFolder[] = "/tmp";

std::string Utf8(const GTWString& text) { return text.GetUTF8String(); }

GTWString FromUtf8(const std::string& text) {
  return GTWString(text.c_str(), GTWString::GTWEncodingUTF8);
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A touch or a folder creation ends at once; a copy or a download may take long, but not for
// ever.
constexpr std::chrono::minutes kQuickCommandTimeout{1};
constexpr std::chrono::minutes kTransferTimeout{30};

// Writes the whole buffer, resuming after interrupted or partial writes.
bool WriteAll(int fd, const char* data, size_t size) {
  // If 4 of 10 bytes are taken, the next turn starts 4 bytes further on with 6 left. An
  // interrupted call has written nothing and is simply repeated.
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool GTWFileUtil::RunShellCommand(const std::string& command, std::chrono::milliseconds timeout) {
  const HostCommandResult result = HostProcess::Commands().Read(command, 0, timeout);
  return !result.timedOut && result.status != -1;
}

// The shell expands nothing inside single quotes, so only the quote itself needs care: the word is
// closed, an escaped quote is added and the word is opened again. The text it's becomes 'it'\''s',
// and an empty text becomes '', still one word.
std::string GTWFileUtil::QuoteForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

GTWString GTWFileUtil::GetSeparator() { return FromUtf8("/"); }

std::vector<GTWString> GTWFileUtil::GetReservedNames() { return {}; }

// The separator is in this list, so test single names against it, not whole paths.
std::vector<GTWString> GTWFileUtil::GetIllegalCharacters() {
  return {FromUtf8("\\"), FromUtf8("/"),  FromUtf8("?"), FromUtf8("*"),
          FromUtf8("<"),  FromUtf8("\""), FromUtf8(">"), FromUtf8("|")};
}

GTWFile GTWFileUtil::GetSystemTempDirectory() { return GTWFile(FromUtf8(kTempFolder)); }

GTWString GTWFileUtil::GetCurrentExecutablePath(bool withName) {
  char buffer[257];
  // readlink adds no terminating zero, so the text is built from the returned length. It takes at
  // most 256 bytes; a longer path is cut there.
  const ssize_t length = readlink("/proc/self/exe", buffer, 256);
  if (length <= 0) return GTWString();
  std::string path(buffer, static_cast<size_t>(length));
  if (!withName) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(slash);
  }
  return FromUtf8(path);
}

// One trailing backslash is dropped before the test; a trailing slash needs no such step, as stat
// accepts it.
bool GTWFileUtil::IsDirectory(const GTWString& path) {
  std::string text = Utf8(path);
  if (!text.empty() && text.back() == '\\') text.pop_back();
  return !text.empty() && IsDirectoryPath(text);
}

bool GTWFileUtil::DeleteDirectory(GTWFile& folder, bool removeFolderItself) {
  const std::string path = Utf8(folder.GetPath());
  if (path.empty() || !IsDirectoryPath(path)) return true;
  // rmdir removes only an empty folder, so one with contents has to be emptied first by a call
  // with false. Here true means that the removal failed.
  if (removeFolderItself) return rmdir(path.c_str()) != 0;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // remove deletes files and empty subfolders; a subfolder that still has contents stays.
    std::remove((path + "/" + name).c_str());
  }
  closedir(dir);
  return false;
}

GTWFile GTWFileUtil::CreateUniqueDirectory(const GTWString& parent, const GTWString& prefix) {
  const std::string parentText = Utf8(parent);
  if (parentText.empty() || !IsDirectoryPath(parentText)) return GTWFile();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  unsigned r[7];
  // Slot 0 is left unused; the numbers sit at 1 to 6.
  for (int i = 1; i <= 6; ++i) r[i] = static_cast<unsigned>(std::rand());
  char name[128];
  // The masks keep the middle groups at four hex digits: 0x4000 to 0x4FFF for the masked ones and
  // 0x8000 to 0xBFFE for the remainder. The longest name has 36 characters and fits the buffer.
  std::snprintf(name, sizeof name, "%x-%x-%x-%x-%x%x", r[6], (r[5] & 0xFFF) | 0x4000,
                (r[4] & 0xFFF) | 0x4000, (r[3] % 0x3FFF) + 0x8000, r[2], (r[1] & 0xFFF) | 0x4000);
  const std::string path = parentText + "/" + Utf8(prefix) + name;
  // mkdir is the test for uniqueness, since it fails when the name is taken. The caller then gets
  // a GTWFile without a path.
  if (mkdir(path.c_str(), 0775) != 0) return GTWFile();
  return GTWFile(FromUtf8(path));
}

GTWFile GTWFileUtil::CreateUniqueTemporaryDirectory() {
  return CreateUniqueDirectory(FromUtf8(kTempFolder), GTWString());
}

// Renames within the file's own folder and replaces a file already there under the new name. The
// passed object keeps its old path, so callers must build the new one themselves.
bool GTWFileUtil::RenameFile(GTWFile& file, const GTWString& newName) {
  const GTWString path = file.GetPath();
  if (path.empty() || newName.empty() || IsDirectory(path) || !file.Exists() ||
      !GTWFile(newName).IsValidName()) {
    return false;
  }
  // A bare name has no parent text; it is renamed within the current folder.
  const GTWString parent = file.GetParentPath(true);
  const std::string target = Utf8(parent) + Utf8(newName);
  return std::rename(Utf8(path).c_str(), target.c_str()) == 0;
}

bool GTWFileUtil::MakeCopyOfFile(const GTWFile& source, const GTWFile& destination,
                                 bool failIfExists) {
  const std::string from = Utf8(source.GetPath());
  const std::string to = Utf8(destination.GetPath());
  if (from.empty() || to.empty() || IsDirectoryPath(from) || IsDirectoryPath(to) ||
      !source.Exists() || (failIfExists && destination.Exists())) {
    return false;
  }
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat inStat {};
  struct stat outStat {};
  // Copying a file onto itself would truncate it before it is read.
  if (fstat(in, &inStat) != 0 ||
      (stat(to.c_str(), &outStat) == 0 && outStat.st_dev == inStat.st_dev &&
       outStat.st_ino == inStat.st_ino)) {
    close(in);
    return false;
  }
  // Truncation happens at this open, so the checks on the source have to come before it. The mode
  // applies only to a newly created file; the source's permissions are not carried over.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  while (true) {
    // A file of 100000 bytes arrives as 65536 and then 34464 bytes; the following read returns 0
    // and ends the loop.
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  close(in);
  // Some write errors are reported only on closing, so a failed close counts as a failed copy.
  // What was written up to a failure stays in the destination.
  if (close(out) != 0) ok = false;
  return ok;
}

// Copying and then deleting also works between file systems, where a plain rename fails. If the
// delete fails, both files exist and the result is false.
bool GTWFileUtil::MoveFile(const GTWFile& source, const GTWFile& destination, bool failIfExists) {
  if (!MakeCopyOfFile(source, destination, failIfExists)) return false;
  GTWFile original(source);
  return original.Delete();
}

GTWFile GTWFileUtil::CreateUniqueFile(const GTWString& folder, const GTWString& prefix,
                                      const GTWString& extension) {
  const std::string folderText = Utf8(folder);
  if (folderText.empty() || !IsDirectoryPath(folderText)) return GTWFile();
  // mkstemp writes the generated characters into this array, so it must be a modifiable buffer.
  char templ[] = "/tmp/XXXXXX";
  const int fd = mkstemp(templ);
  if (fd < 0) return GTWFile();
  close(fd);
  // Skips the 5 characters of the folder part: "/tmp/ab12Cd" leaves "ab12Cd". With prefix "log"
  // and extension "txt" the name becomes "logab12Cd.txt"; the dot is added even for an empty
  // extension.
  const std::string generated = std::string(templ).substr(sizeof("/tmp/") - 1);
  const std::string newName = Utf8(prefix) + generated + "." + Utf8(extension);
  GTWFile temporary(FromUtf8(templ));
  // After a failed rename the file still has its generated name, so that is the one to remove.
  if (!RenameFile(temporary, FromUtf8(newName))) {
    unlink(templ);
    return GTWFile();
  }
  const std::string inTemp = std::string(kTempFolder) + "/" + newName;
  const std::string result = folderText + "/" + newName;
  // In the temporary folder itself the renamed file is already in place.
  if (folder != FromUtf8(kTempFolder)) {
    if (!MoveFile(GTWFile(FromUtf8(inTemp)), GTWFile(FromUtf8(result)), false)) {
      // Leave nothing behind when the file could not reach its folder.
      unlink(inTemp.c_str());
      return GTWFile();
    }
  }
  return GTWFile(FromUtf8(result));
}

GTWFile GTWFileUtil::CreateUniqueTemporaryFile(const GTWString& prefix,
                                               const GTWString& extension) {
  return CreateUniqueFile(FromUtf8(kTempFolder), prefix, extension);
}

// Appends matching names to the list without clearing it first. True means that the folder was not
// given or could not be opened.
bool GTWFileUtil::GetFileNamesInDirectory(const GTWString& folder, const GTWString& prefix,
                                          const GTWString& suffix, const GTWString& extension,
                                          std::vector<GTWString>& names, bool withPath) {
  const std::string folderText = Utf8(folder);
  if (folderText.empty()) return true;
  DIR* dir = opendir(folderText.c_str());
  if (dir == nullptr) return true;
  const std::string pre = Utf8(prefix), suf = Utf8(suffix), ext = Utf8(extension);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || entry->d_type == DT_DIR) continue;
    bool pass = true;
    // With an extension the whole name is matched: "a", "z" and "log" give "a*z.log", which also
    // accepts "A1Z.LOG" because case is ignored. Without one, only the name before its last dot is
    // matched, and with all three empty every name passes.
    if (!ext.empty()) {
      const std::string pattern = pre + "*" + suf + "." + ext;
      pass = fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    } else if (!pre.empty() || !suf.empty()) {
      const std::string pattern = pre + "*" + suf;
      const std::string base = Utf8(GTWFile(FromUtf8(name)).GetBaseName());
      pass = fnmatch(pattern.c_str(), base.c_str(), FNM_CASEFOLD) == 0;
    }
    if (pass) names.push_back(FromUtf8(withPath ? folderText + "/" + name : name));
  }
  closedir(dir);
  return false;
}

bool GTWFileUtil::GetFile(const GTWString& url, const GTWFile& target) {
  const std::string urlText = Utf8(url);
  // A leading hyphen would be read by the download tool as an option.
  if (urlText.empty() || urlText[0] == '-') return true;
  std::string folder, fileName;
  // When the target is a folder, the file takes its name from the part of the URL after the last
  // slash; otherwise the target names the file and its folder must exist.
  if (IsDirectory(target.GetPath())) {
    folder = Utf8(target.GetPath());
    const size_t slash = urlText.rfind('/');
    fileName = (slash == std::string::npos) ? urlText : urlText.substr(slash + 1);
  } else {
    if (!target.ParentExists()) return true;
    folder = Utf8(target.GetParentPath(false));
    fileName = Utf8(target.GetName());
  }
  const std::string local = folder + "/" + fileName;
  GTWFile localFile(FromUtf8(local));
  // An older file is removed first, so a file found there afterwards comes from this download.
  if (localFile.Exists() && unlink(local.c_str()) != 0) return true;
  // The output file is given with its folder: the tool ignores -P once -O is set.
  const std::string command = "wget " + QuoteForShell(urlText) + " -P " + QuoteForShell(folder) +
                              " -O " + QuoteForShell(local);
  // False means that the tool ran and ended in time. Its exit status is not part of the answer, so
  // check the local file to learn whether the download arrived.
  return !RunShellCommand(command, kTransferTimeout);
}

bool GTWFileUtil::CopyDirectory(const GTWFile& source, const GTWFile& destination, bool recursive,
                                bool failIfExists) {
  const std::string from = Utf8(source.GetPath());
  const std::string to = Utf8(destination.GetPath());
  // Both folders must exist beforehand, which is why failIfExists always leads to a refusal.
  if (from.empty() || to.empty() || !IsDirectoryPath(from) || !IsDirectoryPath(to) ||
      failIfExists || from == to) {
    return false;
  }
  if (recursive) {
    // The star stands outside the quotes so that the shell expands it, while special characters in
    // the folder's own path stay literal. By default it does not match names that begin with a
    // dot.
    RunShellCommand("cp -R -- " + QuoteForShell(from) + "/* " + QuoteForShell(to),
                    kTransferTimeout);
    return true;
  }
  DIR* dir = opendir(from.c_str());
  if (dir == nullptr) return true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      // Without recursive a subfolder is only created, not filled; -p makes an existing one
      // acceptable.
      RunShellCommand("mkdir -p -- " + QuoteForShell(to + "/" + name), kQuickCommandTimeout);
    } else {
      // The result of a single copy is not collected, so the final true does not say that each
      // file arrived.
      MakeCopyOfFile(GTWFile(FromUtf8(from + "/" + name)), GTWFile(FromUtf8(to + "/" + name)),
                     false);
    }
  }
  closedir(dir);
  return true;
}
