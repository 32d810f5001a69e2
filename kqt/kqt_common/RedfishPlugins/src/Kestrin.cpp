// libkestrin: the USB-network context's update plug-in. Pushes each image of
// the payload folder to the controller's Redfish update service and follows
// the update to its end; the engine's records of the supported devices carry
// the outcome. On a controller it cannot reach this way every record reads
// failed, so the engine goes on to the next context.
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "CSoftwareComponentInfo.h"
#include "DeviceFilter.h"
#include "KQTRedfishAPI.h"
#include "RedfishSession.h"
#include "StopRequest.h"

#define KLOG(text) redfishPluginLog("Kestrin", __LINE__, (text))

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices);

namespace {

// Images of the payload folder; their signatures stay behind.
std::vector<std::string> payloadImages() {
  std::string folder = CPlatformLayer::getCurrentProcessDirectory() + "payload";
  std::vector<std::string> images;
  for (const std::string& path : CPlatformLayer::GetFileList(folder)) {
    const bool signature = path.size() > 4 && path.compare(path.size() - 4, 4, ".sig") == 0;
    if (!signature) images.push_back(path);
  }
  return images;
}

// Result code of the Redfish client for the engine: staged (0), failed, or
// the job's reboot (2) and power-cycle (88) answers.
int recordUpdateStatus(uint32_t rc) {
  if (rc == 0 || rc == 2 || rc == 88) return static_cast<int>(rc);
  return 1;
}

uint32_t pushImages(const std::vector<std::string>& images) {
  RedfishSession session("RedfishUpdateLog.txt");
  uint32_t rc = session.Open();
  if (rc != 0) {
    KLOG("No Redfish update: " + std::to_string(rc));
    return rc;
  }
  IKQTRedfishSoftwareUpdate* update = nullptr;
  rc = API_KQT_REDFISH::CreateRedfishUpdateIF(session.connection(), &update);
  if (rc != 0) {
    KLOG("CreateRedfishUpdateIF failed: " + std::to_string(rc));
    return rc;
  }
  for (const std::string& image : images) {
    IKQTRedfishUpdateJobMessage* message = nullptr;
    rc = update->InstallPackage(image.c_str(), &message);
    KLOG("InstallPackage " + image + ": " + std::to_string(rc) +
         (message != nullptr ? " " + message->GetJobMessageID() + " " + message->GetJobMessage()
                             : ""));
    delete message;
    if (recordUpdateStatus(rc) == 1) break;
  }
  delete update;
  return rc;
}

}  // namespace

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices) {
  // A stop request (SIGTERM, SIGHUP) reaches this copy of the base utilities too.
  kq_stop::InstallHandlers();
  CLogger::GetInstance()->Initialize("RedfishUpdateLog.txt");
  KLOG("UpdateDevice start");
  try {
    const std::vector<std::string> images = payloadImages();
    const uint32_t rc = images.empty() ? KQT_REDFISH_FAILURE : pushImages(images);
    const int updateStatus = images.empty() ? 1 : recordUpdateStatus(rc);
    std::vector<SPCIInfo> supported;
    {
      CSoftwareComponentInfo package;
      supported = package.GetAllSupportedDevices();
    }
    std::vector<CDeviceInfo*> selection;
    filterSupportedDevices(devices, supported,
                           updateStatus == 1 ? EXEC_STATUS_STAGING_FAILED : EXEC_STATUS_STAGED,
                           selection);
    for (CDeviceInfo* device : selection) device->setUpdateStatus(updateStatus);
    // A failure leaves every record failed, so the engine tries its next context.
    if (updateStatus == 1) {
      for (CDeviceInfo* device : devices) {
        device->setStatus(1);
        device->setUpdateStatus(1);
      }
    } else {
      devices.swap(selection);
    }
  } catch (...) {
    KLOG("UpdateDevice Unexpected exception caught");
    for (CDeviceInfo* device : devices) {
      device->setStatus(1);
      device->setUpdateStatus(1);
    }
  }
  KLOG("UpdateDevice end, records: " + std::to_string(devices.size()));
}
