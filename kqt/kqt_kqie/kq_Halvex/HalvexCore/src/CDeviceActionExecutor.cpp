/*
 * Runs one module of a context and brings its outcome into the record vector. The type of the
 * module word picks the road: a library works on the vector itself through the derived class's
 * ExecuteLIB, while a program runs as a separate process and leaves a document that is parsed into
 * records. walkContexts repeats this by priority until the derived class's result test passes. The
 * vector's raw pointers own their records, so whoever drops one from it also has to delete it.
 */
#include "CDeviceActionExecutor.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "CPlatformLayer.h"
#include "CStringUtils.h"
#include "HalvexLog.h"
#include "HostProcess.h"
#include "ModuleFileType.h"
#include "StopRequest.h"
#include "XPathResult.h"

namespace {

// How long a program module may run; never past the run's deadline.
constexpr std::chrono::milliseconds kProgramTimeout{300000};

// The shorter of the two wins: with 120 s left in the run a program gets 120 s, with 1000 s left
// it gets 300 s.
std::chrono::milliseconds programTimeout() {
  return std::min(kProgramTimeout, kq_stop::Remaining());
}

// Only the space character separates words: "  inv.bin -i" gives "inv.bin", and a text of blanks
// gives "".
std::string firstWord(const std::string& text) {
  const std::string::size_type start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    return std::string();
  }
  const std::string::size_type end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Type of a module word without a dot, from the file's own header: a
// program runs as one, a script is not run, anything else is loaded as a
// library.
int typeFromFileHeader(const std::string& word) {
  // The library case also takes a file that cannot be read; the failure then shows when the
  // library is loaded.
  switch (moduleFileKind(word)) {
    case ModuleFileKind::Program:
      return MODULE_PROGRAM;
    case ModuleFileKind::Script:
      return MODULE_SHELL_SCRIPT;
    default:
      return MODULE_LIBRARY;
  }
}

// Attribute text, or "" with `present` false when the node has none.
std::string attribute(CSoftwareComponentInfo& reader, xmlNodePtr node, const char* name,
                      bool& present) {
  const xmlChar* value = reader.GetAttributeValue(node, name);
  // Lets a caller tell a missing attribute from an empty one: an empty value is still stored, a
  // missing one leaves the record's field untouched.
  present = value != nullptr;
  return present ? reinterpret_cast<const char*>(value) : std::string();
}

// Leading blanks skipped, then a decimal number; 0 when none.
int32_t readDecimal(const std::string& text) {
  // strtol sets errno only on a range error, so an old value has to be cleared first.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Values outside 32 bits are clamped, not wrapped: "3000000000" becomes 2147483647.
  if (errno == ERANGE || value > INT32_MAX) {
    return value < 0 ? INT32_MIN : INT32_MAX;
  }
  return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// A new complete record from a Device element of a result document.
std::unique_ptr<CDeviceInfo> recordFromDevice(CSoftwareComponentInfo& reader, xmlNodePtr device) {
  auto record = std::make_unique<CDeviceInfo>();
  // Status 0 marks the record as complete for the inventory's result test; readDeviceStatus can
  // still turn it into a failure.
  record->setStatus(0);
  bool present = false;
  std::string text = attribute(reader, device, "componentID", present);
  if (present) {
    record->setComponentID(text);
  }
  text = attribute(reader, device, "display", present);
  if (present) {
    record->setDisplay(text);
  }
  // True means that an identifier is missing, hence the non-PCI type in this branch.
  if (CDeviceActionExecutor::IsPCIDevice(device, reader)) {
    record->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  } else {
    SPCIInfo pci;
    pci.deviceID = attribute(reader, device, "deviceID", present);
    pci.subDeviceID = attribute(reader, device, "subDeviceID", present);
    pci.vendorID = attribute(reader, device, "vendorID", present);
    pci.subVendorID = attribute(reader, device, "subVendorID", present);
    record->setPCIInfo(pci);
    record->setDeviceType(CDeviceInfo::PCI_DEVICE);
  }
  // The first child node is taken without a look at its type, so the element that carries these
  // attributes has to come before any text node.
  xmlNodePtr application = device->children;
  if (application != nullptr) {
    text = attribute(reader, application, "componentType", present);
    if (present) {
      record->setComponentType(text);
    }
    text = attribute(reader, application, "version", present);
    if (present) {
      record->setVersion(text);
    }
    // The same attribute name has two targets: on the Device it fills the display text, on this
    // child the device name.
    text = attribute(reader, application, "display", present);
    if (present) {
      record->setDeviceName(text);
    }
  }
  return record;
}

// Text and comment nodes are passed over, and the first match in document order wins, whatever the
// case of its letters.
xmlNodePtr findStatusElement(xmlNodePtr application) {
  for (xmlNodePtr child = application->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE &&
        strcasecmp(reinterpret_cast<const char*>(child->name), "SPStatus") == 0) {
      return child;
    }
  }
  return nullptr;
}

// The outcome a program module reported for one device. A result other than
// "true" marks the device as failed, so the update walk and the exit code see it.
void readDeviceStatus(CSoftwareComponentInfo& reader, xmlNodePtr device, CDeviceInfo& record) {
  // Each early return leaves the fields not reached yet as recordFromDevice set them, so a Device
  // without a status element is not marked as failed here.
  xmlNodePtr application = device->children;
  if (application == nullptr) {
    return;
  }
  xmlNodePtr status = findStatusElement(application);
  if (status == nullptr) {
    return;
  }
  bool present = false;
  const std::string result = attribute(reader, status, "result", present);
  if (!present) {
    return;
  }
  // The comparison is exact, so "True" counts as a failure too. The message below is read for
  // either outcome.
  if (result != "true") {
    record.setStatus(1);
    record.setUpdateStatus(1);
  }
  xmlNodePtr message = status->children;
  if (message == nullptr) {
    return;
  }
  const std::string id = attribute(reader, message, "id", present);
  if (!present) {
    return;
  }
  record.setMessageID(readDecimal(id));
  // Only the last child of the message supplies the text; a message without children sets an empty
  // one.
  xmlNodePtr last = message->last;
  if (last == nullptr) {
    record.setErrorMsg(std::string());
    return;
  }
  // Element nodes carry no content of their own. The throw ends in ReadUpdateXML's catch, which
  // leaves this Device out and goes on with the next.
  if (last->content == nullptr) {
    throw std::runtime_error("message without text");
  }
  record.setErrorMsg(reinterpret_cast<const char*>(last->content));
}

// Selects the Device elements of a result document in the working folder.
xmlXPathObjectPtr selectDevices(CSoftwareComponentInfo& reader, const char* xpath) {
  return reader.ParseXmlUsingXpath(xpath);
}

}  // namespace

int CDeviceActionExecutor::IdentifyModuleTypeAndExecute(std::vector<CDeviceInfo*>& devices,
                                                        const std::string& module,
                                                        const std::string& interfaceText,
                                                        int actionType) {
  HVX_LOG("CDeviceActionExecutor::IdentifyModuleTypeAndExecute - Begin");
  int result = 1;
  switch (GetFileType(module)) {
    case MODULE_LIBRARY:
      result = ExecuteLIB(devices, module, interfaceText);
      break;
    case MODULE_PROGRAM:
      // Only a program needs the action type, because it decides which kind of document is read
      // back.
      result = ExecuteBIN(devices, module, interfaceText, actionType);
      break;
    default:
      result = 1;
      break;
  }
  HVX_LOG("CDeviceActionExecutor::IdentifyModuleTypeAndExecute - End");
  return result;
}

int CDeviceActionExecutor::GetFileType(const std::string& module) {
  HVX_LOG("CDeviceActionExecutor::GetFileType - Begin");
  const std::string word = firstWord(module);
  int type = MODULE_LIBRARY;
  // The extension starts after the first dot: "tool.bin" is a program, "libinv.so.1" gives "so.1"
  // and is a library, and "tool.v2.bin" gives "v2.bin" and is loaded as a library as well.
  const std::string::size_type dot = word.find('.');
  if (dot == std::string::npos) {
    type = typeFromFileHeader(word);
  } else {
    const std::string extension = word.substr(dot + 1);
    type = extension == "exe" || extension == "bin" ? MODULE_PROGRAM : MODULE_LIBRARY;
  }
  HVX_LOG("CDeviceActionExecutor::GetFileType - File Type Is:" + std::to_string(type));
  HVX_LOG("CDeviceActionExecutor::GetFileType - End");
  return type;
}

int CDeviceActionExecutor::ExecuteBIN(std::vector<CDeviceInfo*>& devices, const std::string& module,
                                      const std::string& interfaceText, int actionType) {
  HVX_LOG("CDeviceActionExecutor::ExecuteBIN - Begin");
  // Used twice: as the tail of the shell command and as the text searched for the document's name.
  // No separator is put between folder and module, so the folder text has to end with a slash.
  const std::string arguments = module + " " + interfaceText;
  // The engine's folder is one shell word; the module text after it is
  // taken as written, arguments included.
  const std::string command =
      CStringUtils::shellQuote(CPlatformLayer::getCurrentProcessDirectory()) + arguments;
  HVX_LOG("CDeviceActionExecutor::ExecuteBIN - commandString is: " + command);
  const std::string document = GetXMLFileName(arguments);
  // Stays 1 for a module that was not started, timed out or ended with another status; the records
  // are then left untouched.
  int result = 1;
  if (kq_stop::Requested()) {
    HVX_LOG("CDeviceActionExecutor::ExecuteBIN - Stop requested: the module is not started");
  } else {
    // In a process group of its own, killed as a group at its time-out.
    const HostCommandResult run = HostProcess::Commands().Run(command, programTimeout());
    if (run.timedOut) {
      HVX_LOG("CDeviceActionExecutor::ExecuteBIN - The module did not end within its time-out");
    } else if (hostCommandSucceeded(run)) {
      result = actionType != INVENTORY_ACTION ? ReadUpdateXML(devices, document)
                                              : ReadInventoryXML(devices, document);
    }
  }
  HVX_LOG("CDeviceActionExecutor::ExecuteBIN - End");
  return result;
}

std::string CDeviceActionExecutor::GetXMLFileName(const std::string& argumentText) {
  HVX_LOG("CDeviceActionExecutor::GetXMLFileName - Begin");
  std::string name = "inv.xml";
  // A plain substring search over module and interface text: "-o" is preferred to "-O" wherever it
  // stands, and it also matches inside a longer word.
  std::string::size_type option = argumentText.find("-o");
  if (option == std::string::npos) {
    option = argumentText.find("-O");
  }
  // The 3 covers the option's two letters and one separator. In "tool -i -o out.xml" the option is
  // at 8, so the name starts at 11. The bound keeps substr from throwing when the text ends right
  // after the option.
  if (option != std::string::npos && option + 3 <= argumentText.size()) {
    const std::string::size_type start = option + 3;
    // With two blanks after the option, end equals start, the name comes out empty and "inv.xml"
    // stays.
    const std::string::size_type end = argumentText.find(' ', start);
    std::string found =
        argumentText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    found.erase(found.find_last_not_of(' ') + 1);
    // An option with nothing after it names no document.
    if (!found.empty()) {
      name = found;
    }
  }
  HVX_LOG("CDeviceActionExecutor::GetXMLFileName - XML file name =" + name);
  HVX_LOG("CDeviceActionExecutor::GetXMLFileName - End");
  return name;
}

// Records already in the vector stay in front of the new ones. The result is 0 even when no Device
// was selected, so success has to be judged from the records, not from this value.
int CDeviceActionExecutor::ReadInventoryXML(std::vector<CDeviceInfo*>& devices,
                                            const std::string& fileName) {
  HVX_LOG("CDeviceActionExecutor::ReadInventoryXML - Begin");
  CSoftwareComponentInfo reader(fileName.c_str());
  const XPathResult selected(selectDevices(reader, "//RXVInventory/Device"));
  if (selected) {
    xmlNodeSetPtr nodes = selected->nodesetval;
    // The node set itself can be null when nothing matched, hence the test in the loop condition.
    for (int i = 0; nodes != nullptr && i < nodes->nodeNr; ++i) {
      // Caught per Device, so one that fails does not cost the others their records.
      try {
        devices.push_back(recordFromDevice(reader, nodes->nodeTab[i]).release());
      } catch (...) {
        HVX_LOG("DeviceActionExecutor::ReadInventoryXML() Unexpected Exception caught ");
      }
    }
  }
  HVX_LOG("CDeviceActionExecutor::ReadInventoryXML - End");
  return 0;
}

int CDeviceActionExecutor::ReadUpdateXML(std::vector<CDeviceInfo*>& devices,
                                         const std::string& fileName) {
  HVX_LOG("CDeviceActionExecutor::ReadUpdateXML - Begin");
  // The old records go before the document is opened: pointers to them held elsewhere become
  // invalid, and a document without a Device leaves the vector empty.
  for (CDeviceInfo* device : devices) {
    delete device;
  }
  // Emptied at once, so that an exception from the reader cannot leave pointers to deleted records
  // behind.
  devices.clear();
  CSoftwareComponentInfo reader(fileName.c_str());
  const XPathResult selected(selectDevices(reader, "//RXVExecution/Device"));
  if (selected) {
    xmlNodeSetPtr nodes = selected->nodesetval;
    for (int i = 0; nodes != nullptr && i < nodes->nodeNr; ++i) {
      try {
        std::unique_ptr<CDeviceInfo> record = recordFromDevice(reader, nodes->nodeTab[i]);
        readDeviceStatus(reader, nodes->nodeTab[i], *record);
        // Ownership passes to the vector only after the status was read; until then an exception
        // deletes the record.
        devices.push_back(record.release());
      } catch (...) {
        HVX_LOG("DeviceActionExecutor::ReadUpdateXML - Unexpected Exception caught ");
      }
    }
  }
  HVX_LOG("CDeviceActionExecutor::ReadUpdateXML - End");
  return 0;
}

void CDeviceActionExecutor::logUnwrittenDocument(const std::string& fileName) {
  HVX_LOG("ERROR: The result document " + fileName + " could not be written; the run fails");
}

bool CDeviceActionExecutor::IsPCIDevice(xmlNodePtr device, CSoftwareComponentInfo& reader) {
  HVX_LOG("CDeviceActionExecutor::IsPCIDevice - Begin");
  bool incomplete = true;
  try {
    incomplete = false;
    for (const char* name : {"deviceID", "subDeviceID", "vendorID", "subVendorID"}) {
      // Only a missing attribute counts; an empty one is taken as present.
      if (reader.GetAttributeValue(device, name) == nullptr) {
        incomplete = true;
      }
    }
  } catch (...) {
    HVX_LOG("DeviceActionExecutor::IsPCIDevice - Unexpected Exception caught ");
    // A failed read counts as a missing identifier, so recordFromDevice treats the device as
    // non-PCI.
    incomplete = true;
  }
  HVX_LOG("CDeviceActionExecutor::IsPCIDevice - End");
  return incomplete;
}

// The map is sorted by key, so the lowest number is tried first. With contexts 1, 2 and 3, where
// the library of 1 is missing and 2 passes the result test, the walk returns 0 and 3 does not
// start. Records left by a failed context stay in the vector for the next one.
int CDeviceActionExecutor::walkContexts(const ContextMap& contexts,
                                        std::vector<CDeviceInfo*>& devices,
                                        ContextStep (*step)(const CContextList&)) {
  m_bStoppedEarly = false;
  for (const auto& [priority, context] : contexts) {
    // A stop request lets the module that runs finish its own clean-up, but
    // no further context starts.
    if (kq_stop::Requested()) {
      HVX_LOG("CDeviceActionExecutor - Stop requested: no further context is tried");
      m_bStoppedEarly = true;
      return 1;
    }
    // Holds references, in the executors' use to strings of this context, so the map must not
    // change while the module runs.
    const ContextStep chosen = step(context);
    if (ExecuteModule(devices, chosen.module, chosen.interfaceText) != 0) {
      continue;
    }
    // True means failed here, so the negated test is the success case.
    if (!getExecutionStatus(devices)) {
      return 0;
    }
    // Returns the failure code with m_bStoppedEarly still false, which keeps this end apart from a
    // stop request.
    if (endsTheWalk(devices)) {
      return 1;
    }
  }
  // Also reached for an empty map: no context means failure.
  return 1;
}

void* CDeviceActionExecutor::resolveEntry(void*& handle, const std::string& module,
                                          const std::string& interfaceText,
                                          const char* missingEntryLine) {
  // The handle of an earlier context's library is replaced, not closed: its
  // records may still be in use.
  handle = CPlatformLayer::Load_Library(module);
  // The caller's handle is overwritten in either case: null after a failed load, but the loaded
  // library when only the entry is missing.
  if (handle == nullptr) {
    HVX_LOG("Failed to load library " + module);
    return nullptr;
  }
  // The address comes back untyped; the caller has to cast it to the entry type of its own action,
  // and nothing here checks that the signature fits.
  void* entry = CPlatformLayer::GetProcAddress(handle, interfaceText);
  if (entry == nullptr) {
    HVX_LOG(missingEntryLine);
  }
  return entry;
}

// Compares addresses, not contents: with A, B, C before and B, D after, A and C are deleted and D
// is left alone. A record must stand only once in `before`, or it would be deleted twice, and the
// entry must not have deleted what it dropped.
void CDeviceActionExecutor::releaseDropped(const std::vector<CDeviceInfo*>& before,
                                           const std::vector<CDeviceInfo*>& after) {
  for (CDeviceInfo* record : before) {
    if (record != nullptr && std::find(after.begin(), after.end(), record) == after.end()) {
      delete record;
    }
  }
}
