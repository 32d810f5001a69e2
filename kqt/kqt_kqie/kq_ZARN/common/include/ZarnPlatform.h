// The host services that the storage client uses, each behind one small
// interface object. The client uses the host's own implementations unless a
// replacement is installed (the unit tests script the controller this way).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct _GTWIPMICommandData;

// One request through the process's IPMI library object (0, 257 or 320).
class IZarnIpmi {
 public:
  virtual ~IZarnIpmi() = default;
  virtual int Request(_GTWIPMICommandData* record) = 0;
};

// Folders, files, links and mounts of the host's file system that the client
// creates, inspects or removes.
class IZarnFiles {
 public:
  virtual ~IZarnFiles() = default;
  // "mkdir -p": every folder of the absolute path; one that exists counts as made.
  virtual bool MakeFolders(const std::string& path) = 0;
  // A real folder (not a link) owned by root that group and others cannot write.
  virtual bool IsRootOnlyFolder(const std::string& path) = 0;
  // "ln -sf": the link replaces whatever file or link held its name (a folder there is refused).
  virtual bool ReplaceLink(const std::string& target, const std::string& link) = 0;
  // "rm -f PREFIX*": every entry of the prefix's folder whose name starts with the rest.
  virtual void RemoveLinksStartingWith(const std::string& pathPrefix) = 0;
  // "rm -f": one file or link; a missing one is no error.
  virtual void RemoveFile(const std::string& path) = 0;
  // "rmdir": the folder, only when it is empty.
  virtual bool RemoveFolder(const std::string& path) = 0;
  // Whether the path is the mount point of a mount of this process's namespace.
  virtual bool IsMountPoint(const std::string& path) = 0;
  // umount2(2) of the topmost mount on the folder, never through a link at its
  // name: 0 when done, else the error number.
  virtual int Unmount(const std::string& folder) = 0;
  // mkdtemp(3): a new folder of root's, closed to others, named by the template
  // (ending in "XXXXXX"); its path, or empty when none could be made.
  virtual std::string MakePrivateFolder(const std::string& pathTemplate) = 0;
  // The mount points of this process's namespace inside the folder, deepest first.
  virtual std::vector<std::string> MountPointsUnder(const std::string& folder) = 0;
  // The names of a folder's entries (none when it cannot be read).
  virtual std::vector<std::string> ListFolder(const std::string& folder) = 0;
  // Takes an exclusive lock on the folder (never through a link) that lasts
  // until UnlockFolder or the end of the process, however it ends; false when
  // another process holds it, or the folder cannot be opened.
  virtual bool LockFolder(const std::string& folder) = 0;
  virtual void UnlockFolder(const std::string& folder) = 0;
};

// Process-wide choice of the implementations. A setter returns the previous
// replacement (none for the host's own); passing none restores the host's own.
class ZarnPlatform {
 public:
  static IZarnIpmi& Ipmi();
  static IZarnFiles& Files();

  static IZarnIpmi* SetIpmi(IZarnIpmi* replacement);
  static IZarnFiles* SetFiles(IZarnFiles* replacement);
};

// The storage client's host commands and pauses go through the shared seam of
// the native modules (HostProcess.h). A command that has not ended within the
// time-out has its process group killed and counts as failed, so a hung
// mount, blockdev, udevadm or HAL script cannot hold the run (and the
// controller's storage session) past its time-out.
constexpr std::chrono::seconds ZARN_COMMAND_TIMEOUT{60};

// "/bin/sh -c command": the raw wait status as system() gives it; -1 when the
// shell could not be started or the command was killed at its time-out.
int zarnRun(const std::string& command);
// The command's standard output, at most maxBytes and cut at its first NUL
// byte; false (and no output) when the shell could not be started or the
// command was killed at its time-out.
bool zarnRead(const std::string& command, size_t maxBytes, std::string& output);
// Pauses the calling thread; false when a stop request (a signal, or the run's
// deadline passing) cut the pause short or was already there: the waiting
// step then ends through its failure path.
bool zarnSleep(unsigned seconds);
