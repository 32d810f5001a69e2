// redfish_ops_probe OPERATION [IMAGE [JOB-POLL-SECONDS]]: one operation of the Redfish client's
// update side over the USB network, as the USB-network plug-ins reach it.
// OPERATION: service, inventory, update IMAGE, rollback IMAGE, reboot,
// clearjobs. Prints rc= and what the operation gave. Runs in /tmp/probe so
// that the library's log lands there. REDFISH_PROBE_DEADLINE_SECONDS publishes
// the run's deadline at the probe's start.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTRedfishAPI.h"
#include "RedfishSession.h"
#include "StopRequest.h"

namespace {

void printCode(uint32_t rc) { std::printf("rc=0x%X\n", rc); }

int service(KQTRedfishConnection connection) {
  if (!API_KQT_REDFISH::IsValidConnection(connection)) return 3;
  IKQTRedfishServiceInfo* info = API_KQT_REDFISH::createRedfishServiceInfoIF(connection);
  if (info == nullptr) return 3;
  std::cout << "inventory=" << info->GetInventoryURL() << "\nupload=" << info->GetUploadURL()
            << "\ninstall=" << info->GetInstallURL()
            << "\nrollback=" << info->GetRollbackMireloT7URL()
            << "\nmultipart=" << KQTCurlCommon::g_multipartUpload
            << "\nenabled=" << info->IsServiceEnabled() << "\n";
  delete info;
  return 0;
}

int inventory(const KQTRedfishConnection& connection) {
  IKQTRedfishSoftwareInventory* inventory = nullptr;
  uint32_t rc = API_KQT_REDFISH::CreateRedfishInventoryIF(connection, &inventory);
  IKQTRedfishInventoryResult* result = nullptr;
  if (rc == 0) rc = inventory->Inventory(&result);
  printCode(rc);
  if (result != nullptr) {
    for (const IKQTDeviceInfo* d : result->GetDeviceList())
      std::cout << "device id=" << d->GetComponentId() << " name=" << d->GetDisplayName()
                << " version=" << d->GetSoftwareVersion() << " type=" << d->GetComponentType()
                << " kind=" << d->GetDeviceType() << "\n";
  }
  delete result;
  delete inventory;
  return 0;
}

int update(KQTRedfishConnection connection, const std::string& operation, const std::string& image,
           const char* jobPoll) {
  // The caller's own wait settings with another job poll interval.
  KQTRedfishWaitSettings wait = *connection.waitSettings;
  if (jobPoll != nullptr) {
    wait.jobPollInterval = std::atoi(jobPoll);
    connection.waitSettings = &wait;
  }
  IKQTRedfishSoftwareUpdate* update = nullptr;
  uint32_t rc = API_KQT_REDFISH::CreateRedfishUpdateIF(connection, &update);
  IKQTRedfishUpdateJobMessage* message = nullptr;
  // The test package: component 25227 at the version the emulated update installs.
  if (rc == 0)
    update->SetPackage({"25.08.01", [](const IKQTDeviceInfo& device) {
                          return device.GetComponentId() == "25227";
                        }});
  if (rc == 0)
    rc = operation == "update" ? update->InstallPackage(image.c_str(), &message)
                               : update->PopulateRollback(image.c_str(), &message);
  printCode(rc);
  if (message != nullptr)
    std::cout << "message=" << message->GetJobMessage()
              << "\nmessageid=" << message->GetJobMessageID() << "\n";
  delete message;
  delete update;
  return 0;
}

int action(const KQTRedfishConnection& connection, const std::string& operation) {
  IKQTRedfishSystemAction* action = nullptr;
  uint32_t rc = API_KQT_REDFISH::CreateRedfishSystemActionIF(connection, &action);
  if (rc == 0) rc = operation == "reboot" ? action->Reboot() : action->ClearMireloJobQueue();
  printCode(rc);
  delete action;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: redfish_ops_probe OPERATION [IMAGE]\n";
    return 2;
  }
  const std::string operation = argv[1];
  const std::string image = argc > 2 ? argv[2] : "";
  // A folder of the run's own, as the package's working folder is: the library writes its
  // log only into such a folder, never into /tmp itself.
  if ((mkdir("/tmp/probe", 0700) != 0 && errno != EEXIST) || chdir("/tmp/probe") != 0) return 2;
  // As a plug-in entry does: a stop request ends the work by its failure path.
  kq_stop::InstallHandlers();
  // As the engine does at its start: the run's deadline, SECONDS ahead, when the test gives one.
  if (const char* seconds = std::getenv("REDFISH_PROBE_DEADLINE_SECONDS"))
    kq_stop::PublishDeadline(std::chrono::seconds(std::atoi(seconds)));
  RedfishSession session("debug_status.log");
  const uint32_t opened = session.Open(false);
  if (opened != 0) {
    std::printf("open=0x%X\n", opened);
    return 1;
  }
  if (operation == "service") return service(session.connection());
  if (operation == "inventory") return inventory(session.connection());
  if (operation == "update" || operation == "rollback")
    return update(session.connection(), operation, image, argc > 3 ? argv[3] : nullptr);
  if (operation == "reboot" || operation == "clearjobs")
    return action(session.connection(), operation);
  std::cerr << "unknown operation " << operation << "\n";
  return 2;
}
