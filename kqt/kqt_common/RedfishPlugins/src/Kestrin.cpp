// libkestrin: the USB-network context's update plug-in. Pushes each image of
// the payload folder to the controller's Redfish update service and follows
// the update to its end; the engine's records of the supported devices carry
// the outcome. On a controller it cannot reach this way every record reads
// failed, so the engine goes on to the next context.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "CSoftwareComponentInfo.h"
#include "DeviceFilter.h"
#include "KQTRedfishAPI.h"
#include "KestrinOutcome.h"
#include "KestrinUpdateLink.h"
#include "RedfishRecords.h"
#include "RedfishSession.h"
#include "StopRequest.h"

#define KLOG(text) redfishPluginLog("Kestrin", __LINE__, (text))

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices);

namespace {

// Images of the payload folder: regular files only; their signatures stay behind.
std::vector<std::string> payloadImages() {
  std::string folder = CPlatformLayer::getCurrentProcessDirectory() + "payload";
  const std::vector<std::string> entries = CPlatformLayer::GetFileList(folder);
  std::vector<std::string> images = imageFiles(entries);
  for (const std::string& entry : entries)
    if (std::find(images.begin(), images.end(), entry) == images.end())
      KLOG("Not pushed (a signature, or not a regular file): " + entry);
  return images;
}

// The update service over a Redfish session: the session (and the USB NIC it switched on) lives
// as long as the link.
class SessionLink : public KestrinUpdateLink {
 public:
  SessionLink() : m_session("RedfishUpdateLog.txt") {
    const uint32_t opened = m_session.Open();
    if (opened != 0) {
      KLOG("No Redfish update: " + std::to_string(opened));
      return;
    }
    const uint32_t created =
        API_KQT_REDFISH::CreateRedfishUpdateIF(m_session.connection(), &m_update);
    if (created != 0) {
      KLOG("CreateRedfishUpdateIF failed: " + std::to_string(created));
      m_update = nullptr;
    }
  }
  ~SessionLink() override { delete m_update; }
  IKQTRedfishSoftwareUpdate* update() override { return m_update; }

 private:
  RedfishSession m_session;
  IKQTRedfishSoftwareUpdate* m_update = nullptr;
};

std::unique_ptr<KestrinUpdateLink> openSessionLink() { return std::make_unique<SessionLink>(); }

KestrinLinkOpener gLinkOpener = openSessionLink;

// Pushes every image and returns the most demanding outcome of them (a
// failure ends the pushes: the engine's next context takes over).
int pushImages(const std::vector<std::string>& images) {
  const std::unique_ptr<KestrinUpdateLink> link = gLinkOpener();
  IKQTRedfishSoftwareUpdate* update = link != nullptr ? link->update() : nullptr;
  if (update == nullptr) return 1;
  int outcome = 0;
  for (const std::string& image : images) {
    IKQTRedfishUpdateJobMessage* message = nullptr;
    const uint32_t rc = update->InstallPackage(image.c_str(), &message);
    KLOG("InstallPackage " + image + ": " + std::to_string(rc) +
         (message != nullptr ? " " + message->GetJobMessageID() + " " + message->GetJobMessage()
                             : ""));
    delete message;
    outcome = mostDemanding(outcome, imageOutcome(rc));
    if (outcome == 1 || outcome == kImageOutcomeNotRead) break;
  }
  return outcome;
}

}  // namespace

KestrinLinkOpener UseKestrinLinkOpener(KestrinLinkOpener opener) {
  const KestrinLinkOpener previous = gLinkOpener;
  gLinkOpener = opener;
  return previous;
}

void recordUpdateOutcome(std::vector<CDeviceInfo*>& devices, const std::vector<SPCIInfo>& supported,
                         int updateStatus) {
  std::vector<CDeviceInfo*> selection;
  const bool notRead = updateStatus == kImageOutcomeNotRead;
  filterSupportedDevices(devices, supported,
                         notRead             ? EXEC_STATUS_OUTCOME_NOT_READ
                         : updateStatus == 1 ? EXEC_STATUS_STAGING_FAILED
                                             : EXEC_STATUS_STAGED,
                         selection);
  for (CDeviceInfo* device : selection) {
    // An outcome not read is a failure whose record says so (the filter's message).
    device->setUpdateStatus(notRead ? 1 : updateStatus);
    // The new image is active only after the server's reboot: the run says so.
    if (updateStatus == 2) device->setRebootRequired(true);
  }
  // A failure leaves every record failed, so the engine tries its next context.
  if (updateStatus == 1) {
    for (CDeviceInfo* device : devices) {
      device->setStatus(1);
      device->setUpdateStatus(1);
    }
  } else {
    devices.swap(selection);
  }
}

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices) {
  // A stop request (SIGTERM, SIGHUP) reaches this copy of the base utilities too.
  kq_stop::InstallHandlers();
  CLogger::GetInstance()->Initialize("RedfishUpdateLog.txt");
  KLOG("UpdateDevice start");
  try {
    const std::vector<std::string> images = payloadImages();
    const int updateStatus = images.empty() ? 1 : pushImages(images);
    KLOG("Update outcome of " + std::to_string(images.size()) +
         " image(s): " + std::to_string(updateStatus));
    std::vector<SPCIInfo> supported;
    {
      CSoftwareComponentInfo package;
      supported = package.GetAllSupportedDevices();
    }
    recordUpdateOutcome(devices, supported, updateStatus);
  } catch (...) {
    KLOG("UpdateDevice Unexpected exception caught");
    for (CDeviceInfo* device : devices) {
      device->setStatus(1);
      device->setUpdateStatus(1);
    }
  }
  KLOG("UpdateDevice end, records: " + std::to_string(devices.size()));
}
