// The folders that host commands (lsmod, mount, cp, uname, the pager, the restart command) are
// looked up in. The package runs as root: a folder on PATH that another user can change would let
// that user put a program of any of those names in root's way, so only folders that root alone
// (or this process's own user) can change are searched.
#pragma once

#include <string>
#include <vector>

// Searched when PATH names no folder that can be used (it is unset, empty, or every folder of it
// was refused); its folders pass the same test.
inline constexpr const char* kFixedHostSearchPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct RefusedSearchFolder {
  std::string folder;  // as PATH names it ("" for an empty entry, which means the current folder)
  std::string reason;  // "can be changed by another user", "is not an absolute path", ...
};

struct HostSearchPath {
  std::string value;                         // the PATH to search: never empty
  std::vector<RefusedSearchFolder> refused;  // the folders of PATH left out, in PATH's order
  bool fixed = false;                        // value is kFixedHostSearchPath's usable folders
};

// The folders of `path` (a PATH value; nullptr: unset) that can be searched, in order, each once.
// A folder is searched when it is an absolute path and every folder met on the way to it, the
// folders that symbolic links on the way lead through included, belongs to root or to this
// process's user and can be changed by no other user; a folder on the way that others may write
// to (such as /tmp) still passes when it has the sticky bit and the next name on the way belongs
// to root or this process's user, because nobody else can then replace that name.
HostSearchPath safeHostSearchPath(const char* path);

// Why `folder` is not searched; empty when it is.
std::string searchFolderRefusal(const std::string& folder);

// Replaces this process's PATH by safeHostSearchPath(PATH), so that every program it starts and
// every program those start look host commands up there alone. For the start of a process, while
// it has one thread: setenv is not safe beside other threads.
HostSearchPath useSafeHostSearchPath();
