#include <cstdio>

#include "secureGrael.h"

bool secureGrael::getPartDrive(std::string label, std::string* folder) {
  if (osKind == ESXi) {
    *folder = "/vmfs/volumes/" + label + "/";
    return true;
  }
  // Inside the client's private folder; none when that could not be made.
  const std::string mountFolder = mountFolderOf(label);
  *folder = mountFolder.empty() ? std::string() : mountFolder + "/";
  return !mountFolder.empty();
}

bool secureGrael::getDynPartDrive(const char* name, char* folder) {
  // Callers pass a buffer of 1024 bytes (DynMountPoint or their own).
  std::string path;
  if (osKind == ESXi) {
    path = std::string("/vmfs/volumes/") + name + "/";
  } else if (!privateFolder.empty()) {
    path = mountFolderOf(name) + "/";
  }
  std::snprintf(folder, 1024, "%s", path.c_str());
  return !path.empty();
}
