/*
 * Carries out the host side of the program's work: IPMI requests, file and mount operations, shell
 * commands and waiting. IPMI and file calls go through interfaces whose accessors return a
 * replacement when one is set and the built-in object otherwise, so callers should ask the
 * accessor and not keep an old reference across a swap. Commands go through HostProcess under one
 * shared time limit, and a timeout is logged. Folder locks last as long as their descriptors stay
 * in the file object's map.
 */
#include "ZarnPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMITypes.h"
#include "GraelLog.h"
#include "GraelRequest.h"
#include "GraelStaging.h"
#include "HostProcess.h"
#include "QueryKVL.h"

namespace {

class HostIpmi : public IZarnIpmi {
 public:
  int Request(_GTWIPMICommandData* record) override {
    // Without an open IPMI library there is nothing to call, so the request fails with an error
    // code instead of using a null pointer.
    if (pGTWIPMILibHandle == nullptr) {
      return GTWIPMI_INVALID_ARGUMENT;
    }
    return pGTWIPMILibHandle->IPMIRequest(record);
  }
};

// The folder just locked is still the one at its name (another client's
// clean-up may have removed it between its making and the lock, and a folder
// or link put there since is not it), ours, and closed to others' writes.
bool stillNamesOwnFolder(const std::string& folder, int fd) {
  struct stat locked {};
  struct stat named {};
  return ::fstat(fd, &locked) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
         S_ISDIR(named.st_mode) && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino &&
         locked.st_uid == ::geteuid() && (locked.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void logTimeOut(const HostCommandResult& result, const std::string& command) {
  if (result.timedOut) {
    ZARN_LOG("The command did not end within " + std::to_string(ZARN_COMMAND_TIMEOUT.count()) +
             " s and was stopped: " + command);
  }
}

// An existing part of a path counts only as a real directory: a link standing
// at its name (planted, or left where a folder was removed) is never followed.
bool isRealFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class HostFiles : public IZarnFiles {
 public:
  // Creates the path one part at a time, always from the root: "a//b/./c" makes /a, /a/b and
  // /a/b/c. A ".." is refused when it is reached, so the folders before it have already been made.
  bool MakeFolders(const std::string& path) override {
    std::string made;
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(start, slash - start);
      start = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return false;
      made += "/" + part;
      if (::mkdir(made.c_str(), 0755) != 0 && (errno != EEXIST || !isRealFolder(made))) {
        return false;
      }
    }
    return true;
  }

  bool IsRootOnlyFolder(const std::string& path) override {
    struct stat info {};
    // lstat makes a symbolic link fail here, even one that leads to a folder meeting the other
    // conditions.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  }

  bool ReplaceLink(const std::string& target, const std::string& link) override {
    // A link that is already absent is fine. A directory at that name cannot be unlinked, so it
    // gives false and stays.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
      return false;
    }
    return ::symlink(target.c_str(), link.c_str()) == 0;
  }

  void RemoveLinksStartingWith(const std::string& pathPrefix) override {
    // Splits the prefix into folder and name start: "/x/y/ab" becomes "/x/y/" and "ab". Without a
    // slash there is no folder to search, and nothing is removed.
    const size_t slash = pathPrefix.rfind('/');
    if (slash == std::string::npos) {
      return;
    }
    grael_files::removeFilesStartingWith(pathPrefix.substr(0, slash + 1),
                                         pathPrefix.substr(slash + 1));
  }

  void RemoveFile(const std::string& path) override { ::unlink(path.c_str()); }

  bool RemoveFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }

  bool IsMountPoint(const std::string& path) override { return isMountPoint(path); }

  int Unmount(const std::string& folder) override {
    // Returns 0 or the errno value, so callers can tell the reasons for a failure apart. The flag
    // keeps a symbolic link from being followed.
    return ::umount2(folder.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
  }

  std::string MakePrivateFolder(const std::string& pathTemplate) override {
    // mkdtemp replaces the template's final XXXXXX in place, so it needs a writable buffer ending
    // in a NUL. The new folder is open to its owner only.
    std::vector<char> path(pathTemplate.begin(), pathTemplate.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr) {
      return "";
    }
    return path.data();
  }

  std::vector<std::string> MountPointsUnder(const std::string& folder) override {
    return mountPointsUnder(folder);
  }

  std::vector<std::string> ListFolder(const std::string& folder) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as one with no entries.
    if (dir == nullptr) {
      return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    ::closedir(dir);
    return names;
  }

  bool LockFolder(const std::string& folder) override {
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
    // lock beyond its release here.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    // A folder locked elsewhere fails at once instead of waiting. The identity check has to follow
    // the lock, since the name may change until then.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamesOwnFolder(folder, fd)) {
      ::close(fd);
      return false;
    }
    // Locking a folder still held here fails above, as flock treats the new descriptor as a rival.
    // An older entry under this name thus belongs to a folder since replaced, and its descriptor
    // is closed before the map entry is overwritten.
    UnlockFolder(folder);
    locks[folder] = fd;
    return true;
  }

  void UnlockFolder(const std::string& folder) override {
    const auto held = locks.find(folder);
    if (held != locks.end()) {
      ::close(held->second);
      locks.erase(held);
    }
  }

 private:
  std::map<std::string, int> locks;  // folder -> the descriptor holding its lock
};

HostIpmi hostIpmi;
HostFiles hostFiles;
IZarnIpmi* ipmiReplacement = nullptr;
IZarnFiles* filesReplacement = nullptr;

template <typename T>
T* swapIn(T*& slot, T* replacement) {
  T* previous = slot;
  slot = replacement;
  return previous;
}

}  // namespace

IZarnIpmi& ZarnPlatform::Ipmi() { return ipmiReplacement != nullptr ? *ipmiReplacement : hostIpmi; }
IZarnFiles& ZarnPlatform::Files() {
  return filesReplacement != nullptr ? *filesReplacement : hostFiles;
}

int zarnRun(const std::string& command) {
  const HostCommandResult result = HostProcess::Commands().Run(command, ZARN_COMMAND_TIMEOUT);
  logTimeOut(result, command);
  return result.status;
}

bool zarnRead(const std::string& command, size_t maxBytes, std::string& output) {
  HostCommandResult result = HostProcess::Commands().Read(command, maxBytes, ZARN_COMMAND_TIMEOUT);
  logTimeOut(result, command);
  output.clear();
  // Only a timeout or a status of -1 counts as failure; a command ending with another nonzero
  // status still delivers its output.
  if (result.timedOut || result.status == -1) {
    return false;
  }
  // The text ends at its first NUL byte, as a C string would.
  output = result.output.substr(0, std::min(maxBytes, result.output.find('\0')));
  return true;
}

bool zarnSleep(unsigned seconds) {
  return HostProcess::Sleeper().Sleep(std::chrono::seconds(seconds));
}

// Returns the previous replacement so that the caller can put it back; null selects the built-in
// object again. The pointer is only stored, never deleted, so the replacement must outlive its
// use.
IZarnIpmi* ZarnPlatform::SetIpmi(IZarnIpmi* replacement) {
  return swapIn(ipmiReplacement, replacement);
}
IZarnFiles* ZarnPlatform::SetFiles(IZarnFiles* replacement) {
  return swapIn(filesReplacement, replacement);
}
