// A stand-in plug-in for the engine's tests. One library file is copied into
// a working folder under each name that config.xml gives; every copy reads
// its part of the scenario file by its own file name:
//
//   <name>.inventory=<record>;<record>...   records the inventory entry hands back;
//       a record is componentID,status,version[,deviceID,subDeviceID,vendorID,subVendorID]
//   <name>.inventory_replace=1             the entry replaces what the vector held
//   <name>.update=<status>,<status>...     update statuses set on the records in order
//                                          (a failed one also as the record's status)
//   <name>.update_keep=<n>                 the update entry keeps the first n records
//   <name>.update_message_id=<n>           the message id set on the records given a status
//   <name>.keep_state=1                    the update entry keeps an object of its own
//                                          for the rest of the process, as a plug-in
//                                          holding a storage session open does
//   <name>.wait=1                          the entry logs "waiting", then waits until a
//                                          stop request (a signal, the run's deadline)
//                                          cuts its wait short, as the storage client's
//                                          polls do; it then logs "cleanup", and the
//                                          update entry fails its records (status 1)
//   <name>.report_deadline=1               the entry logs the seconds left until the
//                                          run's deadline, as its own copy of the
//                                          base utilities sees it
//
// Each call appends one line to plugin_calls.log: the file name, the entry
// and the component identifiers (with update statuses) it received.
// HALVEX_TEST_PLUGIN_SCENARIO and HALVEX_TEST_PLUGIN_CALLS name other files
// (a test of the whole package cannot reach the working folder beforehand).
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "HostProcess.h"
#include "StopRequest.h"

namespace {

std::string ownName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownName), &info) == 0 || info.dli_fname == nullptr) {
    return "unknown";
  }
  const std::string path = info.dli_fname;
  return path.substr(path.rfind('/') + 1);
}

std::string fileFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::map<std::string, std::string> scenario() {
  std::map<std::string, std::string> values;
  std::ifstream in(fileFromEnvironment("HALVEX_TEST_PLUGIN_SCENARIO", "plugin_scenario.txt"));
  const std::string prefix = ownName() + ".";
  std::string line;
  while (std::getline(in, line)) {
    const std::string::size_type eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, prefix.size(), prefix) == 0) {
      values[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 1);
    }
  }
  return values;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) {
    return parts;
  }
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    parts.push_back(part);
  }
  return parts;
}

void logCall(const char* entry, const std::vector<CDeviceInfo*>& devices) {
  std::ofstream out(fileFromEnvironment("HALVEX_TEST_PLUGIN_CALLS", "plugin_calls.log"),
                    std::ios::app);
  out << ownName() << ' ' << entry;
  for (const CDeviceInfo* device : devices) {
    out << ' ' << device->getComponentID() << '=' << device->getUpdateStatus();
  }
  out << '\n';
}

void logLine(const std::string& line) {
  std::ofstream(fileFromEnvironment("HALVEX_TEST_PLUGIN_CALLS", "plugin_calls.log"), std::ios::app)
      << ownName() << ' ' << line << '\n';
}

// What every entry does before its own work: the handlers of this library's
// copy of the stop request, and the scenario's wait and deadline report.
// True when a stop request ended a wait.
bool enterEntry(std::map<std::string, std::string>& values) {
  kq_stop::InstallHandlers();
  if (values["report_deadline"] == "1") {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(kq_stop::Remaining());
    logLine("deadline " + std::to_string(left.count()));
  }
  if (values["wait"] != "1") {
    return false;
  }
  logLine("waiting");
  // Bounded, so that a stop that never comes fails the test instead of hanging it.
  for (int i = 0; i < 6000 && HostProcess::Sleeper().Sleep(std::chrono::milliseconds(100)); ++i) {
  }
  logLine(kq_stop::Requested() ? "cleanup" : "no stop came");
  return true;
}

CDeviceInfo* makeRecord(const std::string& text) {
  const std::vector<std::string> fields = split(text, ',');
  auto* record = new CDeviceInfo();
  record->setComponentID(fields.size() > 0 ? fields[0] : "");
  record->setStatus(fields.size() > 1 ? std::atoi(fields[1].c_str()) : 0);
  record->setVersion(fields.size() > 2 ? fields[2] : "");
  record->setDisplay("Device " + record->getComponentID());
  record->setDeviceName("Application " + record->getComponentID());
  if (fields.size() >= 7) {
    record->setPCIInfo(SPCIInfo{"", fields[3], fields[4], fields[5], fields[6], ""});
    record->setDeviceType(CDeviceInfo::PCI_DEVICE);
  } else {
    record->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  }
  return record;
}

// Reachable only through the library's own data while it stays loaded.
CDeviceInfo* g_keptState = nullptr;

}  // namespace

extern "C" void GetInventory(std::vector<CDeviceInfo*>& devices) {
  for (const std::string& record : split(scenario()["inventory"], ';')) {
    devices.push_back(makeRecord(record));
  }
}

extern "C" void GetSelectiveInventory(std::vector<CDeviceInfo*>& devices, std::vector<std::string>&,
                                      std::vector<SPCIInfo>&) {
  logCall("GetSelectiveInventory", devices);
  std::map<std::string, std::string> values = scenario();
  if (enterEntry(values)) {
    return;
  }
  std::vector<CDeviceInfo*> found;
  GetInventory(found);
  if (scenario()["inventory_replace"] == "1") {
    devices = found;  // what the vector held stays the caller's
  } else {
    devices.insert(devices.end(), found.begin(), found.end());
  }
}

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices) {
  logCall("UpdateDevice", devices);
  std::map<std::string, std::string> values = scenario();
  if (enterEntry(values)) {
    for (CDeviceInfo* device : devices) {
      device->setUpdateStatus(1);
      device->setStatus(1);
    }
    return;
  }
  const std::vector<std::string> statuses = split(values["update"], ',');
  // As the plug-ins report it: 2 is a staged image that needs a reboot, 88
  // one that needs a virtual power cycle, anything else but 0 a failure.
  for (size_t i = 0; i < devices.size() && i < statuses.size(); ++i) {
    const int status = std::atoi(statuses[i].c_str());
    const bool staged = status == 0 || status == 2 || status == 88;
    devices[i]->setUpdateStatus(status);
    devices[i]->setStatus(staged ? 0 : status);
    devices[i]->setRebootRequired(status == 2);
    devices[i]->setErrorMsg("status " + statuses[i]);
    if (!values["update_message_id"].empty()) {
      devices[i]->setMessageID(std::atoi(values["update_message_id"].c_str()));
    }
  }
  if (values["keep_state"] == "1" && g_keptState == nullptr) {
    g_keptState = new CDeviceInfo();
  }
  if (!values["update_keep"].empty()) {
    const size_t keep = std::strtoul(values["update_keep"].c_str(), nullptr, 10);
    if (keep < devices.size()) {
      devices.resize(keep);  // the dropped records stay the caller's
    }
  }
}
