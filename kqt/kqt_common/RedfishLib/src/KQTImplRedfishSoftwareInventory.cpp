/*
 * Reads which firmware is installed on a controller and turns it into a list of device objects.
 * Inventory settles the controller's kind and generation, may wait until it is ready, collects the
 * member paths and reads them with the parser for that kind. Failures on the way are recorded by
 * noteFailure, and one recorded failure makes Inventory drop the whole list. The parsers create
 * the device objects, plain lists carry them, and the result object finally owns and deletes them.
 */
#include "KQTImplRedfishSoftwareInventory.h"

#include <new>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "KQTCurlCommon.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishOutcome.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"

using API_KQT_REDFISH::extractJSONStrValue;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

// Shared by all instances: the constructor adds the known identifier, and componentTypeOf looks
// types up here.
std::map<std::string, std::string> KQTImplRedfishSoftwareInventory::m_listCompIDCompType;

namespace {

// On T7 this one resource replaces the member paths of the collection.
const char* const kT7InventoryPath = "/redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory";
// The loop counts from 10 down to 0, so up to 11 requests are sent.
constexpr int kCollectionRetries = 10;
constexpr int kRetrySleepSeconds = 10;
constexpr std::size_t kLogPiece = 2000;

// A PCI device ID wins over a component ID. An entry with neither gets DEVICE_NONE, and the
// callers leave it out because nothing identifies it.
int32_t kindOf(const std::string& deviceId, const std::string& componentId) {
  if (!deviceId.empty()) return IKQTDeviceInfo::DEVICE_PCI;
  return componentId.empty() ? IKQTDeviceInfo::DEVICE_NONE : IKQTDeviceInfo::DEVICE_COMPONENT;
}

IKQTDeviceInfo::PCIDeviceInfo pciOf(const cJSON* object) {
  // The values are assigned by position, so their order must match the fields of PCIDeviceInfo.
  return {extractJSONStrValue(object, "DeviceID"), extractJSONStrValue(object, "SubDeviceID"),
          extractJSONStrValue(object, "VendorID"), extractJSONStrValue(object, "SubVendorID")};
}

// "FRMW" unless the identifier has a type of its own.
std::string componentTypeOf(const std::string& componentId) {
  // With the constructor's entry, "159" gives "BIOS" and an identifier not in the map gives
  // "FRMW".
  const auto& types = KQTImplRedfishSoftwareInventory::m_listCompIDCompType;
  const auto found = types.find(componentId);
  return found == types.end() ? "FRMW" : found->second;
}

// A component known by its software identifier alone (T7 single member, open firmware).
IKQTDeviceInfo* softwareIdDevice(const cJSON* json, const std::string& name) {
  // Returns null when SoftwareId is absent, which callers treat as no device rather than as an
  // error. The one name serves as both display and device name, and the PCI data stays empty.
  const std::string softwareId = extractJSONStrValue(json, "SoftwareId");
  const int32_t kind =
      softwareId.empty() ? IKQTDeviceInfo::DEVICE_NONE : IKQTDeviceInfo::DEVICE_COMPONENT;
  if (kind == IKQTDeviceInfo::DEVICE_NONE) return nullptr;
  return new (std::nothrow) KQTImplDeviceInfo(name, name, extractJSONStrValue(json, "Version"),
                                              softwareId, componentTypeOf(softwareId), kind, {});
}

// The "@odata.id" of every member, or only of those that name an installed firmware.
std::list<std::string>* memberPaths(const std::string& body, bool installedOnly) {
  // The caller owns the list. Null means only that the allocation failed; a list without matching
  // members is empty, not null.
  auto* paths = new (std::nothrow) std::list<std::string>();
  if (paths == nullptr) return nullptr;
  Json json = parse(body);
  const cJSON* members = member(json.get(), "Members");
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, members) {
    const std::string path = extractJSONStrValue(item, "@odata.id");
    // The installed state is read from the path text: a path containing "Installed-159" is kept,
    // one containing "Available-159" is skipped when installedOnly is set. The match is
    // case-sensitive.
    if (path.empty() || (installedOnly && path.find("Installed") == std::string::npos)) continue;
    paths->push_back(path);
  }
  return paths;
}

}  // namespace

KQTImplRedfishInventoryResult::~KQTImplRedfishInventoryResult() {
  for (IKQTDeviceInfo* device : m_devices) delete device;
}

// Takes over the pointers without copying. The caller must not delete them afterwards, as the
// destructor does.
void KQTImplRedfishInventoryResult::AddDevices(const std::list<IKQTDeviceInfo*>& devices) {
  m_devices.insert(m_devices.end(), devices.begin(), devices.end());
}

// Stores a copy, so the caller keeps ownership of its own object, unlike with AddDevices.
void KQTImplRedfishInventoryResult::AddDeviceToList(const IKQTDeviceInfo& device) {
  if (auto* copy = new (std::nothrow) KQTImplDeviceInfo(
          device.GetDisplayName(), device.GetDeviceName(), device.GetSoftwareVersion(),
          device.GetComponentId(), device.GetComponentType(), device.GetDeviceType(),
          device.GetPCIDeviceInfo()))
    m_devices.push_back(copy);
}

KQTImplRedfishSoftwareInventory::KQTImplRedfishSoftwareInventory(
    const KQTRedfishConnection& connection, const std::string& collectionPath)
    : m_collectionPath(collectionPath), m_connection(connection) {
  // emplace leaves an existing entry alone, so creating further instances does not change the map.
  m_listCompIDCompType.emplace("159", "BIOS");
}

// Settles the two values that choose the collection handling and the parser. With token login a
// failed query ends the run, because the reply's layout would be a guess. With basic login an
// unrecognised generation is only logged and the run goes on.
uint32_t KQTImplRedfishSoftwareInventory::readController() {
  // Set anew on each run, so nothing remains from an earlier one. Only token login asks for the
  // kind; otherwise it stays KQT_BMC_MIRELO.
  m_connectedType = KQT_BMC_MIRELO;
  m_generation = 0;
  if (m_connection.auth.kind == KQT_REDFISH_AUTH_TOKEN) {
    KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
    if (helper == nullptr || helper->GetConnectedBMC(m_connectedType) != 0) {
      LOG("Failed to retreive BMC type.");
      return KQT_REDFISH_FAILURE;
    }
    if (helper->GetSystemGeneration() == -1) {
      LOG("Failed to retreive system generation type.");
      return KQT_REDFISH_FAILURE;
    }
    m_generation = helper->generation();
  } else if (m_connection.auth.kind == KQT_REDFISH_AUTH_BASIC) {
    KQTImplRedfishSystemInfo systemInfo(m_connection);
    m_generation = static_cast<int32_t>(systemInfo.GetRemoteSystemGeneration());
    if (kq_generation::IsRecognised(kq_generation::FromCode(m_generation)))
      LOG(" RemoteSystemGeneration: %d ", m_generation);
    else
      LOG("Failed to retreive Remote system generation type.");
  }
  return 0;
}

// Records only the first failure, so a later one cannot hide the original cause. The code is
// handed back unchanged, which lets callers log and return in one statement.
uint32_t KQTImplRedfishSoftwareInventory::noteFailure(uint32_t code, const std::string& cause) {
  LOG("The firmware inventory could not be read: %s (%d)", cause.c_str(), static_cast<int>(code));
  if (m_failure == 0) {
    m_failure = code;
    m_failureCause = cause;
  }
  return code;
}

// Runs the steps in a fixed order: controller kind, optional wait for readiness, member paths,
// then the devices. On success the caller receives a result object that it owns.
uint32_t KQTImplRedfishSoftwareInventory::Inventory(IKQTRedfishInventoryResult** result) {
  if (result == nullptr) return KQT_REDFISH_INVALID_PARAMETER;
  // Cleared for each run, since a failure kept from an earlier call would make this one drop its
  // devices.
  m_failure = 0;
  m_failureCause.clear();
  if (readController() != 0)
    return noteFailure(KQT_REDFISH_FAILURE, "the controller's kind could not be read over IPMI");
  KQTRedfishWaitSettings* wait = m_connection.waitSettings;
  // The wait applies only to a Mirelo controller whose connection carries wait settings with the
  // check turned on.
  if (m_connectedType == KQT_BMC_MIRELO && wait != nullptr && wait->mireloCheckEnabled) {
    LOG("Setting the jobwaitstatusinfo to = %d", wait->maxWait);
    KQTImplRedfishSystemInfo systemInfo(m_connection);
    if (systemInfo.waitTillMireloReadyToPerformJob() == KQT_REDFISH_FAILURE) {
      LOG("Mirelo is not Ready status : %d", static_cast<int>(KQT_REDFISH_FAILURE));
      return noteFailure(KQT_REDFISH_FAILURE, "the controller did not become ready");
    }
  }
  *result = nullptr;
  std::list<std::string>* paths = nullptr;
  const uint32_t code = getDeviceInventoryURLList(&paths);
  if (code != 0) {
    delete paths;
    return noteFailure(
        code, KQTRedfishOutcome::CauseOf(code) + " for the firmware inventory " + m_collectionPath);
  }
  auto* created = paths != nullptr ? new (std::nothrow) KQTImplRedfishInventoryResult() : nullptr;
  if (created != nullptr) {
    // T7 needs its own reader because its single resource holds all devices, whereas elsewhere
    // each path leads to one device.
    const bool t7 = m_connectedType == KQT_BMC_MIRELO &&
                    kq_generation::IsT7OrLater(kq_generation::FromCode(m_generation));
    created->AddDevices(t7 ? getDeviceListT7(*paths) : getDeviceList(*paths));
    if (m_failure != 0) {
      // The installed firmware is unknown, not absent: no result.
      delete created;
      created = nullptr;
    }
  }
  delete paths;
  *result = created;
  // code is 0 at this point, so a failure noted while reading members must take precedence or the
  // caller would see success.
  return m_failure != 0 ? m_failure : code;
}

uint32_t KQTImplRedfishSoftwareInventory::Inventory(const IKQTDeviceInfo&,
                                                    IKQTRedfishInventoryResult**) {
  LOG("Not Implemented");
  return KQT_REDFISH_FAILURE;
}

uint32_t KQTImplRedfishSoftwareInventory::getDeviceInventoryURLListForDevice() {
  return KQT_REDFISH_FAILURE;
}

// Fetches the collection, repeating only on a retryable status, and hands the caller a list to
// delete. The list stays null on failure.
uint32_t KQTImplRedfishSoftwareInventory::getDeviceInventoryURLList(
    std::list<std::string>** paths) {
  *paths = nullptr;
  HttpResponse response;
  uint32_t code = KQT_REDFISH_FAILURE;
  for (int count = kCollectionRetries; count >= 0; --count) {
    code = KQTCurlCommon::GetURL(m_connection.socketInfo, m_collectionPath, m_connection.auth,
                                 &response, true);
    if (!isRetryableStatus(response.httpStatus)) break;
    LOG(" getDeviceInventoryURLList HTTP Status: %d, sleepSec = %d, retCount = %d",
        static_cast<int>(response.httpStatus), kRetrySleepSeconds, count);
    LOG("Response : %s", KQTCurlCommon::LogExcerpt(response.Body()).c_str());
    // A refused pause means stopping; the code of the last attempt is then evaluated as usual.
    if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
  }
  const bool t7 = m_connectedType == KQT_BMC_MIRELO &&
                  kq_generation::IsT7OrLater(kq_generation::FromCode(m_generation));
  // Before T7 and on open firmware the collection lists the members: an answer without the list
  // is no empty inventory. On T7 its answer only tells that the service serves.
  if (code == 0 && !t7 && !cJSON_IsArray(member(parse(response.Body()).get(), "Members"))) {
    LOG("The firmware inventory's answer holds no member list");
    code = KQT_REDFISH_BAD_JSON;
  }
  if (code == 0) {
    // Open firmware keeps every member, because its paths are not filtered and the state is
    // checked per member. Older Mirelo controllers are filtered by path. T7 ignores the body and
    // uses the fixed path.
    if (m_connectedType == KQT_BMC_OPENBMC) {
      *paths = parseInventoryJSONZPH(response.Body());
    } else if (!t7 && m_connectedType == KQT_BMC_MIRELO) {
      *paths = parseInventoryJSON(response.Body());
    } else if (m_connectedType == KQT_BMC_MIRELO) {
      *paths = new (std::nothrow) std::list<std::string>{kT7InventoryPath};
    }
  }
  LOG("getDeviceInventoryURLList retCode = %d, HTTP Status: %d", static_cast<int>(code),
      static_cast<int>(response.httpStatus));
  response.Release();
  return code;
}

std::list<std::string>* KQTImplRedfishSoftwareInventory::parseInventoryJSON(
    const std::string& body) {
  return memberPaths(body, true);
}

std::list<std::string>* KQTImplRedfishSoftwareInventory::parseInventoryJSONZPH(
    const std::string& body) {
  return memberPaths(body, false);
}

// Reads every path even after a failure. Code 0 with a null device means the member is not an
// installed, identifiable component, and it is skipped without a failure.
std::list<IKQTDeviceInfo*> KQTImplRedfishSoftwareInventory::getDeviceList(
    const std::list<std::string>& paths) {
  std::list<IKQTDeviceInfo*> devices;
  for (const std::string& path : paths) {
    IKQTDeviceInfo* device = nullptr;
    const uint32_t code = getDeviceFirmwareInfo(path, &device);
    if (code == 0 && device != nullptr) {
      devices.push_back(device);
      continue;
    }
    delete device;
    // HTTP errors arrive as the status combined with KQT_REDFISH_HTTP_STATUS_BASE. A 404 means the
    // member vanished after the collection was read, so it does not spoil the inventory as other
    // errors do.
    if (code == (KQT_REDFISH_HTTP_STATUS_BASE | 404)) {
      LOG("The inventory member %s is gone (404): left out", path.c_str());
    } else if (code != 0) {
      noteFailure(code, KQTRedfishOutcome::CauseOf(code) + " for the inventory member " +
                            KQTCurlCommon::LogExcerpt(path));
    }
  }
  return devices;
}

// Success does not promise a device: the parser may return null for a member that should not be
// listed. A device that is returned belongs to the caller.
uint32_t KQTImplRedfishSoftwareInventory::getDeviceFirmwareInfo(const std::string& path,
                                                                IKQTDeviceInfo** device) {
  *device = nullptr;
  std::string memberPath;
  if (!memberPathOf(path, memberPath)) return KQT_REDFISH_BAD_JSON;
  HttpResponse response;
  uint32_t code = KQTCurlCommon::GetURL(m_connection.socketInfo, memberPath, m_connection.auth,
                                        &response, true);
  // This parse only tells a broken answer from a member without a device, since the parsers return
  // null for both.
  if (code == 0 && !parse(response.Body())) {
    LOG("The inventory member's answer is not JSON");
    code = KQT_REDFISH_BAD_JSON;
  } else if (code == 0) {
    const std::string body = response.Body();
    if (m_connectedType == KQT_BMC_MIRELO &&
        !kq_generation::IsT7OrLater(kq_generation::FromCode(m_generation)))
      *device = parseDeviceInventoryJSON(body);
    else if (m_connectedType == KQT_BMC_MIRELO)
      *device = parseDeviceInventoryJSONT7(body);
    else if (m_connectedType == KQT_BMC_OPENBMC)
      *device = parseDeviceInventoryJSONZPH(body);
    LOG("HTTP Status: %d", static_cast<int>(response.httpStatus));
  }
  response.Release();
  return code;
}

// Name and Version come from the top level, the identifiers from the nested Oem object. The
// installed state is not checked here because parseInventoryJSON has already filtered the paths.
IKQTDeviceInfo* KQTImplRedfishSoftwareInventory::parseDeviceInventoryJSON(const std::string& body) {
  Json json = parse(body);
  if (!json) return nullptr;
  const cJSON* vorn = member(member(member(json.get(), "Oem"), "Vorn"), "VornSoftwareInventory");
  if (vorn == nullptr) return nullptr;
  const std::string componentId = extractJSONStrValue(vorn, "ComponentID");
  const IKQTDeviceInfo::PCIDeviceInfo pci = pciOf(vorn);
  const int32_t kind = kindOf(pci.deviceId, componentId);
  if (kind == IKQTDeviceInfo::DEVICE_NONE) return nullptr;
  return new (std::nothrow) KQTImplDeviceInfo(
      extractJSONStrValue(json.get(), "Name"), extractJSONStrValue(vorn, "ElementName"),
      extractJSONStrValue(json.get(), "Version"), componentId,
      extractJSONStrValue(vorn, "ComponentType"), kind, pci);
}

IKQTDeviceInfo* KQTImplRedfishSoftwareInventory::parseDeviceInventoryJSONT7(
    const std::string& body) {
  Json json = parse(body);
  if (!json) return nullptr;
  const std::string name = extractJSONStrValue(json.get(), "Name");
  const std::string id = extractJSONStrValue(json.get(), "Id");
  LOG("Name : [%s]   Id : [%s]", name.c_str(), id.c_str());
  if (id.empty()) {
    LOG("Error reading Instance Type for component");
    return nullptr;
  }
  // The state is part of the Id text, so a member whose Id lacks "Installed" is passed over
  // silently.
  if (id.find("Installed") == std::string::npos) return nullptr;
  return softwareIdDevice(json.get(), name);
}

IKQTDeviceInfo* KQTImplRedfishSoftwareInventory::parseDeviceInventoryJSONZPH(
    const std::string& body) {
  Json json = parse(body);
  if (!json) return nullptr;
  const std::string description = extractJSONStrValue(json.get(), "Description");
  const cJSON* oem = member(json.get(), "Oem");
  // Two layouts are accepted: the VornOpenBMC object with its nested inventory if present,
  // otherwise the Vorn object directly.
  const cJSON* holder = member(oem, "VornOpenBMC")
                            ? member(member(oem, "VornOpenBMC"), "VornOpenBMCSoftwareInventory")
                            : member(oem, "Vorn");
  const std::string instanceType = extractJSONStrValue(holder, "InstanceType");
  if (holder != nullptr)
    LOG("Instance Type for component (%s) is : %s", description.c_str(), instanceType.c_str());
  if (instanceType.empty()) {
    LOG("Error reading Instance Type for component");
    return nullptr;
  }
  // The collection was not filtered for this kind, so the state is decided here, by an exact
  // match. For example, "Available" gives no device and no error.
  if (instanceType != "Installed") return nullptr;
  return softwareIdDevice(json.get(), description);
}

// Turns a reference from an answer into a path of the connected controller. On false nothing may
// be requested with path; the callers report KQT_REDFISH_BAD_JSON instead.
bool KQTImplRedfishSoftwareInventory::memberPathOf(const std::string& reference,
                                                   std::string& path) const {
  if (KQTCurlCommon::ControllerPath(reference, m_connection.socketInfo, path)) return true;
  LOG("Malformed answer: the inventory member [%s] names no path of the controller",
      KQTCurlCommon::LogExcerpt(reference).c_str());
  return false;
}

// Builds the devices straight from the entries of the answer, with no further request per device.
// The returned pointers pass to the result through AddDevices.
std::list<IKQTDeviceInfo*> KQTImplRedfishSoftwareInventory::getDeviceListT7(
    const std::list<std::string>& paths) {
  std::list<IKQTDeviceInfo*> devices;
  for (const std::string& reference : paths) {
    std::string path;
    // A rejected reference sets the error first, which skips the request and leads to the common
    // failure branch below.
    uint32_t got = memberPathOf(reference, path) ? 0 : KQT_REDFISH_BAD_JSON;
    HttpResponse response;
    if (got == 0)
      got =
          KQTCurlCommon::GetURL(m_connection.socketInfo, path, m_connection.auth, &response, true);
    const std::string body = got == 0 ? response.Body() : std::string();
    Json json = parse(body);
    // On T7 this one resource is the whole inventory: one that cannot be read is no empty one.
    if (got == 0 && !cJSON_IsArray(member(json.get(), "Members"))) got = KQT_REDFISH_BAD_JSON;
    // The noted failure makes Inventory discard its result, so going on to the next path serves
    // only to log further causes.
    if (got != 0) {
      noteFailure(got, KQTRedfishOutcome::CauseOf(got) + " for the maker's software inventory " +
                           KQTCurlCommon::LogExcerpt(reference));
      response.Release();
      continue;
    }
    LOG("VornSoftwareInventory response : ------[");
    // Long bodies are logged in pieces: 4500 bytes give lines of 2000, 2000 and 500.
    for (std::size_t at = 0; at < body.size(); at += kLogPiece)
      LOG("%s", body.substr(at, kLogPiece).c_str());
    LOG("]------");
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, member(json.get(), "Members")) {
      const std::string name = extractJSONStrValue(item, "ElementName");
      const std::string status = extractJSONStrValue(item, "Status");
      LOG("Name : [%s]   Id : [%s]", name.c_str(), status.c_str());
      // The resource also lists entries in other states; only an exact "Installed" counts as
      // firmware on the system.
      if (status != "Installed") continue;
      const std::string componentType = extractJSONStrValue(item, "ComponentType");
      LOG("cmpType : [%s]", componentType.c_str());
      const std::string componentId = extractJSONStrValue(item, "ComponentID");
      const IKQTDeviceInfo::PCIDeviceInfo pci = pciOf(item);
      const int32_t kind = kindOf(pci.deviceId, componentId);
      // An entry with neither a device ID nor a component ID cannot be matched to anything and is
      // left out without a failure.
      if (kind == IKQTDeviceInfo::DEVICE_NONE) continue;
      if (auto* device =
              new (std::nothrow) KQTImplDeviceInfo(name, name, extractJSONStrValue(item, "Version"),
                                                   componentId, componentType, kind, pci)) {
        devices.push_back(device);
        LOG("Device list : [%d]", static_cast<int>(devices.size()));
      }
    }
    response.Release();
  }
  return devices;
}
