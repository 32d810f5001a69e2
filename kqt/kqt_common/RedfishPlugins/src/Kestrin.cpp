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
#include "KQTRedfishOutcome.h"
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
      m_failure =
          m_session.failure().empty() ? KQTRedfishOutcome::CauseOf(opened) : m_session.failure();
      return;
    }
    const uint32_t created =
        API_KQT_REDFISH::CreateRedfishUpdateIF(m_session.connection(), &m_update);
    if (created != 0) {
      KLOG("CreateRedfishUpdateIF failed: " + std::to_string(created));
      m_failure = KQTRedfishOutcome::CauseOf(created);
      m_update = nullptr;
    }
  }
  ~SessionLink() override { delete m_update; }
  IKQTRedfishSoftwareUpdate* update() override { return m_update; }
  std::string failure() const override { return m_failure; }

 private:
  RedfishSession m_session;
  IKQTRedfishSoftwareUpdate* m_update = nullptr;
  std::string m_failure;
};

std::unique_ptr<KestrinUpdateLink> openSessionLink() { return std::make_unique<SessionLink>(); }

KestrinLinkOpener gLinkOpener = openSessionLink;

// The package as the evidence rule needs it: its version, and its supported devices as the
// controller's inventory lists them.
KQTRedfishPackage packageOf(const std::vector<SPCIInfo>& supported, const std::string& version) {
  return {version, [supported](const IKQTDeviceInfo& device) {
            const std::unique_ptr<CDeviceInfo> record(recordFromRedfishDevice(device));
            return findSupportedDevice(*record, supported) >= 0;
          }};
}

// Pushes every image and returns the most demanding outcome of them (an image not applied ends
// the pushes: no further image is handed over).
kqt::RunOutcome pushImages(const std::vector<std::string>& images,
                           const KQTRedfishPackage& package) {
  const std::unique_ptr<KestrinUpdateLink> link = gLinkOpener();
  IKQTRedfishSoftwareUpdate* update = link != nullptr ? link->update() : nullptr;
  if (update == nullptr) {
    const std::string failure = link != nullptr ? link->failure() : std::string();
    return {kqt::Outcome::NotApplied, "the controller's update service could not be reached" +
                                          (failure.empty() ? std::string() : ": " + failure)};
  }
  update->SetPackage(package);
  kqt::RunOutcome outcome{kqt::Outcome::Applied, ""};
  for (const std::string& image : images) {
    IKQTRedfishUpdateJobMessage* message = nullptr;
    const uint32_t rc = update->InstallPackage(image.c_str(), &message);
    const kqt::RunOutcome pushed = update->GetUpdateOutcome();
    KLOG("InstallPackage " + image + ": " + std::to_string(rc) + " " + pushed.text() +
         (message != nullptr ? " " + message->GetJobMessageID() + " " + message->GetJobMessage()
                             : ""));
    delete message;
    outcome = image == images.front() ? pushed : mostDemanding(outcome, pushed);
    if (!kqt::outcomeApplied(outcome.kind)) break;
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
                         const kqt::RunOutcome& outcome) {
  const bool applied = kqt::outcomeApplied(outcome.kind);
  const int updateStatus = outcome.kind == kqt::Outcome::AppliedRebootPending       ? 2
                           : outcome.kind == kqt::Outcome::AppliedPowerCyclePending ? 88
                           : applied                                                ? 0
                                                                                    : 1;
  std::vector<CDeviceInfo*> selection;
  for (CDeviceInfo* device : devices) {
    if (device == nullptr || findSupportedDevice(*device, supported) < 0) continue;
    device->setStatus(applied ? 0 : 1);
    device->setUpdateStatus(updateStatus);
    device->setMessageID(kqt::outcomeMessageId(outcome.kind));
    device->setErrorMsg(outcome.text());
    // The new image is active only after the server's reboot: the run says so.
    if (updateStatus == 2) device->setRebootRequired(true);
    selection.push_back(device);
  }
  // Nothing the controller may have installed: every record failed, so the engine tries its next
  // context.
  if (outcome.kind == kqt::Outcome::NotApplied || outcome.kind == kqt::Outcome::NotRead) {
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
    std::vector<SPCIInfo> supported;
    std::string version;
    {
      CSoftwareComponentInfo package;
      supported = package.GetAllSupportedDevices();
      version = package.GetComponentVersion();
    }
    const kqt::RunOutcome outcome =
        images.empty() ? kqt::RunOutcome{kqt::Outcome::NotApplied, "the package holds no image"}
                       : pushImages(images, packageOf(supported, version));
    KLOG("Update outcome of " + std::to_string(images.size()) + " image(s): " + outcome.text());
    recordUpdateOutcome(devices, supported, outcome);
  } catch (...) {
    KLOG("UpdateDevice Unexpected exception caught");
    for (CDeviceInfo* device : devices) {
      device->setStatus(1);
      device->setUpdateStatus(1);
    }
  }
  KLOG("UpdateDevice end, records: " + std::to_string(devices.size()));
}
