#include <cstdio>

#include "secureGrael.h"

bool secureGrael::getPartDrive(std::string label, std::string* folder) {
  *folder = (osKind == ESXi ? std::string("/vmfs/volumes/") : std::string("/tmp/")) + label + "/";
  return true;
}

bool secureGrael::getDynPartDrive(const char* name, char* folder) {
  // Callers pass a buffer of 1024 bytes (DynMountPoint or their own).
  std::snprintf(folder, 1024, osKind == ESXi ? "/vmfs/volumes/%s/" : "/tmp/%s/", name);
  return true;
}
