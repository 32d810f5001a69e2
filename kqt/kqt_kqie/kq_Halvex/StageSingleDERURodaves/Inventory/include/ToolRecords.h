// Records and fixed texts of the stand-alone partition tool carried in the
// inventory plug-in's sources (its inventory and update of the controller's
// storage partitions); the plug-in's entries do not use them.
#ifndef KQ_TOLVANE_TOOLRECORDS_H
#define KQ_TOLVANE_TOOLRECORDS_H

#include <cstdint>
#include <string>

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

namespace tool_text {
inline const char* const GENERIC_XML_TAG = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
inline const char* const INV_HEAD_TAG = "<RXVInventory lang=\"en\">";
inline const char* const INV_TAIL_TAG = "</RXVInventory>";
inline const char* const UPD_HEAD_TAG = "<RXVExecution lang=\"en\">";
inline const char* const UPD_TAIL_TAG = "</RXVExecution>";
inline const char* const SP_STAT_SUCCESS = "<SPStatus result = \"true\">";
inline const char* const SP_STAT_FAIL = "<SPStatus result = \"false\">";
inline const char* const SP_STAT_TAIL = "</SPStatus>";
inline const char* const INV_SUCCESS_MSG = "<Message id=\"0\"> Inventory Success </Message>";
inline const char* const UPD_SUCCESS_MSG = "<Message id=\"0\"> Update Success </Message>";
inline const char* const INV_FAIL_MSG = "<Message id=\"1\"> Inventory Failure: ";
inline const char* const UPD_FAIL_MSG = "<Message id=\"2\"> Update Failure: ";
inline const char* const INV_FAIL_MSG_1 = "</Message>";
inline const char* const CONFIG_FILE_NAME = "Lookup.xml";
inline const char* const RUK_PACKAGE_NAME = "package.xml";
inline const char* const GRAELIETYPE = "APAC";
inline const char* const MISSING_LOOKUP = "\nInternal Error: Lookup.xml file is missing";
inline const char* const EMPTY_LOOKUP = "\nInternal Error: Lookup.xml file is empty";
inline const char* const ERR_LOOKUP = "\nInternal Error: Lookup.xml file Error";
inline const char* const ERR_GETINVKVL = "\nInternal Error: Get Inventory from KVL Failure\n";
inline const char* const ERR_XML_FILE_OPEN = "\nInternal Error: Cannot open XML Result File ";
inline const char* const ERR_XML_FILE = "\nInternal Error: XML Output File Error.";
}  // namespace tool_text

// The tool's process-wide file list and DONTMOD.CFG lines; never cleared.
#include <vector>
extern std::vector<file_entry> pkgList;
extern std::vector<std::string> dontModList;

// The partition number of a label: its characters 3 to 5 as a decimal
// number ("GRL002" 2, "GRL101" 101); 0 for anything else.
uint32_t getPartId(const std::string& label);

#endif
