// Host side of the controller's disks: shell output reader and the drop box's
// process-wide folder buffer and request list of the staging operations.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "cfgEntry.h"

// Output of a shell command: its first 512 bytes, cut at the first NUL; empty when it cannot run.
std::string executeCmd(const std::string& command);
// Whether the path is a mount point in this process's mount namespace.
bool isMountPoint(const std::string& path);
// The mount points of this process's namespace inside the folder, deepest first.
std::vector<std::string> mountPointsUnder(const std::string& folder);

// The drop box's folder, filled by the staging operations through getDynPartDrive.
extern char DynMountPoint[1024];
// Entries of the staging operations' KVL requests.
extern std::list<cfgEntry> KvlRequest;
