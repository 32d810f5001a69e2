// Records and fixed texts of the stand-alone partition tool carried in the
// inventory plug-in's sources (its inventory and update of the controller's
// storage partitions); the plug-in's entries do not use them.
#ifndef KQ_TOLVANE_TOOLRECORDS_H
#define KQ_TOLVANE_TOOLRECORDS_H

#include <cstdint>
#include <string>

#include "ToolConstants.h"

// A package's or an inventory's device.
struct SPkgDevInfo {
  std::string compId;
  std::string displayName;
  std::string compType;
  std::string version;
};

// One Device row of Lookup.xml.
struct SDeviceInfo {
  std::string name;
  std::string componentID;
  std::string ieUpdate;
  std::string installable;
  std::string partitionId;
  std::string winDirectory;
  std::string lxDirectory;
  std::string graelType;
};

// One entry of a partition file list.
struct file_entry {
  std::string source;
  uint32_t copy = 0;
  std::string sourceDigest;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  std::string winTarget;
  std::string target;
  uint32_t mode = 0;
  std::string partitionDigest;
  uint32_t partition = 0;

  uint64_t size() const { return (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow; }
};

// The maker's component identifiers the tool treats apart. They are
// deployment values: empty ones match no device.
struct ToolComponents {
  std::string configurator;      // configurator with the pre-boot controller enabled
  std::string configuratorLite;  // configurator, lite edition
  std::string diagnostics32;     // 32-bit diagnostics (single GRL102.ZIP on lite storage)
  std::string driverPack;        // never updated on lite storage
  std::string t2PreBootController;
};

// The tool's process-wide file list and DONTMOD.CFG lines; never cleared.
#include <vector>
extern std::vector<file_entry> pkgList;
extern std::vector<std::string> dontModList;

// The partition number of a label: its characters 3 to 5 as a decimal
// number ("GRL002" 2, "GRL101" 101); 0 for anything else.
uint32_t getPartId(const std::string& label);

#endif
