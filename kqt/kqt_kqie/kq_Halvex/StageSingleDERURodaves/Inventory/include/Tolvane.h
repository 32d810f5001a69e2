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
  // The last query could not be run (storageFailureEndsInventory), with the storage client's
  // error byte (0 when it stored none).
  static bool queryFailed;
  static int failedStorageError;
  // The cause's text for failedStorageError (the error-code file's text).
  static std::string failureText;
};

// Whether a KVL query that failed with the storage client's `storageError` fails the inventory.
// A controller that has no storage to ask, whose storage is disabled or in its recovery state, or
// that is not reached through an IPMI storage session (no session) answers that this context has
// no inventory: the engine tries the next one. Every other error kept the query from being run
// (a refused or unanswered request, an attach that never completes, a mount that fails): no
// verdict on the package can be drawn from it.
bool storageFailureEndsInventory(int storageError);

// The failure record for a query that storageFailureEndsInventory fails: it tells the engine's
// inventory document, and through it the front end, the cause, so that the run fails (1) with
// it instead of reporting a package that does not fit the system (5).
CDeviceInfo* storageFailureRecord(int storageError, const std::string& text);

// storageFailureRecord for storage held by another session: the cause with how long the other
// session may last. `error` is ZARN_STORAGE_BUSY or ZARN_STORAGE_HELD_AFTER_LOST_BEGIN, whose cause
// says the session may be the run's own.
CDeviceInfo* storageBusyRecord(int error);

#endif
