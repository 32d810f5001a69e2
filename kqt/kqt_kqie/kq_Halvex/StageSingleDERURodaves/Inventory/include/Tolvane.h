// The IPMI inventory plug-in: reads the installed component versions from the
// controller's KVL records and hands them to the engine as device records.
#ifndef KQ_TOLVANE_TOLVANE_H
#define KQ_TOLVANE_TOLVANE_H

#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "CDeviceInfo.h"

// Entries resolved by name by the engine. Records appended to the vector are
// allocated here and owned by the caller from then on.
extern "C" void GetInventory(std::vector<CDeviceInfo*>& devices);
extern "C" void GetSelectiveInventory(std::vector<CDeviceInfo*>& devices,
                                      std::vector<std::string>& componentIDs,
                                      std::vector<SPCIInfo>& pciIds);

// Appends one new record per Device element of an RXVInventory text. Returns
// false when the text is not XML or holds no RXVInventory/Device element.
bool appendInventoryDevices(const std::string& inventoryText, std::vector<CDeviceInfo*>& devices);

// With both filters empty, replaces `devices` by `found`. Otherwise appends to
// `devices` each record of `found` that a filter entry matches (once, at its
// first matching entry) and deletes the others.
void selectInventoryRecords(std::vector<CDeviceInfo*>& found,
                            const std::vector<std::string>& componentIDs,
                            const std::vector<SPCIInfo>& pciIds,
                            std::vector<CDeviceInfo*>& devices);

class IPMIInventory {
 public:
  // Runs the KVL query and keeps its text in strOutputXMLString.
  static void GetInvXMLString();
  static xmlXPathObjectPtr getnodeset(xmlDocPtr doc, const xmlChar* xpath);
  // Text of the attribute; null when absent or without a value. The
  // caller frees it with xmlFree.
  static xmlChar* GetAttribute(xmlNodePtr node, const xmlChar* name);

  static std::string strOutputXMLString;
  // The last query found the controller's storage held by another session.
  static bool storageBusy;
  // Its storage error (which of the two held-storage causes).
  static int storageError;
};

// The failure record that tells the engine's inventory document, and through it the front end,
// that the controller's storage is held by another session: the run fails (1) with this cause,
// not as a package that does not fit the system. `error` is ZARN_STORAGE_BUSY or
// ZARN_STORAGE_HELD_AFTER_LOST_BEGIN, whose cause says the session may be the run's own.
CDeviceInfo* storageBusyRecord(int error);

#endif
