// The way to a folder that a root run was given by name (a folder of PATH, the folder of a log
// copy named on the command line): opened one name at a time, so that what was checked is what is
// used, and following a symbolic link only where no other user can replace it.
#pragma once

#include <sys/stat.h>

#include <string>

enum class WayRule {
  // Only a symbolic link on the way must stay in place: a plain folder that another user could
  // swap for a link after the check cannot matter, the way being held open name by name.
  LinksStayInPlace,
  // Every name on the way must stay in place (for a folder that is looked into again later by
  // its name, as PATH's folders are by every exec).
  EverythingStaysInPlace,
};

struct FolderWay {
  int fd = -1;          // the folder (O_PATH, close-on-exec), -1 when refused; the caller closes it
  struct stat info {};  // its status
  std::string at;       // its path with every link on the way resolved
  std::string refusal;  // why the way was refused: "X can be changed by another user", "X is a
                        // symbolic link another user can change", "X is not a folder", "X cannot
                        // be read: <system text>"
};

// Opens `path` from "/" (a relative path: from the current folder) under `rule`.
FolderWay kq_open_folder_way(const std::string& path, WayRule rule);

// Whether no user other than root or this process's own can replace the entry (status `entry`)
// of the folder (status `folder`): nobody else can change the folder, or it is sticky and both
// belong to root or this process's user.
bool kq_keeps_in_place(const struct stat& folder, const struct stat& entry);

// Whether no user other than root or this process's own can change the folder (kq_is_own_folder's
// rule, a folder of root's counting as one of this process's own).
bool kq_unchangeable_by_others(const struct stat& folder);
