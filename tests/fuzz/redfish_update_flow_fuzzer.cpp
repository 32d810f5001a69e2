// The Redfish update flow over a sequence of controller replies: the install of the main
// controller before T7 (the upload with the inventory's entity tag, the install request and its
// job), the push of T7 and of the open-firmware flavour with their task or task monitor, and the
// rollback's upload with its task, with every retry, lost answer and settling on the way
// (uploadFileToServer, installFirmware, retryUpload, requestInstall, pushUntilAnswered,
// followPush, readTaskList, settleUnanswered, PopulateRollback, the follows and the decision).
// The first byte picks the flow: bits 0-1 T7 push, open-firmware push, install before T7,
// rollback (on the open-firmware flavour with bit 2); bit 3 the multipart push; bit 4 the
// readiness waits. The rest is the controller's replies as fuzz_http.h reads them; the controller
// kind and generation come over a stand-in IPMI transport, every other IPMI request fails.
//
// Beyond "no crash":
// - a request that can start an install goes out again only after one of it that left nothing
//   on the host or that the controller answered busy (503, 429): never after a 500, 502, 504, a
//   lost answer or any other answer;
// - the result code and the outcome the update reports agree (0, 2, 88 with the applied ones,
//   an outcome handed over and not read with KQT_REDFISH_OUTCOME_NOT_READ);
// - an update is applied only when the controller told so or some reply showed the package's
//   version (the evidence rule's only ground).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishOutcome.h"
#include "KQTRedfishUpdateJobs.h"
#include "KQTUsbnicIPMIHelper.h"
#include "fuzz_answers.h"
#include "fuzz_http.h"
#include "fuzz_scratch.h"

namespace {

constexpr const char* kPackageVersion = "25.08.01";
constexpr const char* kInventory = "/redfish/v1/UpdateService/FirmwareInventory";
constexpr const char* kOrigin = "https://169.254.0.1:443";
// The paths of requests that can start an install: the push, the install request, a rollback's
// upload (the upload before T7 starts nothing).
const char* const kStarting[] = {"/push", "/install", "/rollback",
                                 "/redfish/v1/UpdateService/update-multipart"};

// The controller's kind and generation, as the flow's first byte picked them; every other request
// fails in the transport.
class KindTransport : public IKQTIPMITransport {
 public:
  KindTransport(std::uint8_t flavour, std::uint8_t generation)
      : m_flavour(flavour), m_generation(generation) {}
  int IPMIRequest(_GTWIPMICommandData* r) override {
    const bool kind = r->nRequestLength >= 3 && r->RequestBuffer[0] == 0x30 &&
                      r->RequestBuffer[1] == 0xA2 && r->RequestBuffer[2] == 0x10;
    const bool generation =
        r->nRequestLength >= 2 && r->RequestBuffer[0] == 0x30 && r->RequestBuffer[1] == 0xBD;
    if (!kind && !generation) return GTWIPMI_TRANSPORT_FAILURE;
    std::fill(std::begin(r->ResponseBuffer), std::end(r->ResponseBuffer), 0);
    r->ResponseBuffer[0] = static_cast<unsigned char>(r->RequestBuffer[0] | 1);
    r->ResponseBuffer[1] = r->RequestBuffer[1];
    r->ResponseBuffer[2] = kind ? m_flavour : 0;
    r->ResponseBuffer[3 + 5] = m_generation;
    r->nResponseLength = 32;
    return GTWIPMI_SUCCESS;
  }

 private:
  std::uint8_t m_flavour;
  std::uint8_t m_generation;
};

// Once for the process: the HTTP library's table, no host command, the USB NIC's mark in the
// scratch folder, bounds small enough for the replies to reach.
void prepare() {
  static const bool prepared = [] {
    kqt_fuzz::InstallReplyTransport();
    HostProcess::SetCommands(&kqt_fuzz::Commands());
    KQTUsbnicMark::UseFile(kqt_fuzz::ScratchFolder::instance().path() + "/usbnic-on");
    KQTCurlCommon::TransferBounds bounds;
    bounds.maxBodyBytes = 3072;
    bounds.maxHeaderBytes = 512;
    KQTCurlCommon::SetBounds(bounds);
    return true;
  }();
  (void)prepared;
}

std::string pathOf(const std::string& url) {
  return url.rfind(kOrigin, 0) == 0 ? url.substr(std::string(kOrigin).size()) : url;
}

bool startsAnInstall(const kqt_fuzz::TransferSeen& transfer) {
  if (transfer.method != "POST" && transfer.method != "PUT") return false;
  const std::string path = pathOf(transfer.url);
  for (const char* starting : kStarting)
    if (path == starting) return true;
  return false;
}

// The one resend rule: after a request that can start an install left the host and was not
// answered busy, none goes out again.
void checkResends() {
  bool taken = false;
  for (const kqt_fuzz::TransferSeen& transfer : kqt_fuzz::Replies().transfers) {
    if (!startsAnInstall(transfer)) continue;
    if (taken) std::abort();
    const bool busy = !transfer.failed && (transfer.status == 503 || transfer.status == 429);
    taken = transfer.sent && !busy;
  }
}

void checkOutcome(uint32_t code, const kqt::RunOutcome& outcome) {
  const bool applied = kqt::outcomeApplied(outcome.kind);
  if ((code == 0 || code == 2 || code == 88) != applied) std::abort();
  if (outcome.kind == kqt::Outcome::HandedOverNotRead && code != KQT_REDFISH_OUTCOME_NOT_READ)
    std::abort();
  if (outcome.kind != kqt::Outcome::Applied) return;
  for (const kqt_fuzz::TransferSeen& transfer : kqt_fuzz::Replies().transfers)
    if (transfer.body.find(kPackageVersion) != std::string::npos) return;
  // Without the package's version in any reply only the controller's own word applies it.
  const std::optional<kqt::RunOutcome> told = KQTRedfishOutcome::Told(0);
  if (outcome.cause != told->cause &&
      outcome.cause != "the controller answered that the rollback succeeded")
    std::abort();
}

struct Flow {
  std::uint8_t flavour;     // completion code of the kind question: 0xC1 open firmware
  std::uint8_t generation;  // 0x60 T7, 0x50 T6
  bool rollback;
};

Flow flowOf(std::uint8_t pick) {
  switch (pick & 0x03) {
    case 0:
      return {0x00, 0x60, false};
    case 1:
      return {0xC1, 0x60, false};
    case 2:
      return {0x00, 0x50, false};
    default:
      return {static_cast<std::uint8_t>((pick & 0x04) != 0 ? 0xC1 : 0x00), 0x60, true};
  }
}

void run(std::uint8_t pick) {
  const Flow flow = flowOf(pick);
  KQTUsbnicIPMIHelper* const previous = KQTUsbnicIPMIHelper::Replace(
      new KQTUsbnicIPMIHelper(new KindTransport(flow.flavour, flow.generation)));
  KQTRedfishWaitSettings waits;
  waits.mireloCheckEnabled = waits.bmcCheckEnabled = (pick & 0x10) != 0;
  waits.maxWait = 60;
  waits.jobWait = 30;
  waits.jobPollInterval = 10;
  KQTRedfishConnection connection;
  connection.socketInfo = {2, 443, "169.254.0.1", ""};
  connection.waitSettings = &waits;
  KQTCurlCommon::g_multipartUpload = (pick & 0x08) != 0;
  KQTRedfishUpdateJobs::schedule_wait_count = 0;
  const bool t6 = flow.generation == 0x50;
  const std::string image = kqt_fuzz::ScratchFolder::instance().path() + "/image.bin";
  uint32_t code = 0;
  kqt::RunOutcome outcome;
  {
    const kqt_fuzz::InScratchFolder inScratch;  // the hand-over's record lands there
    KQTImplRedfishSoftwareUpdate update(connection, kInventory, t6 ? "/install" : "/push",
                                        t6 ? "/upload" : "/push", "/rollback");
    update.SetPackage({kPackageVersion, [](const IKQTDeviceInfo& device) {
                         return device.GetComponentId() == "25227";
                       }});
    IKQTRedfishUpdateJobMessage* message = nullptr;
    code = flow.rollback ? update.PopulateRollback(image.c_str(), &message)
                         : update.InstallPackage(image.c_str(), &message);
    delete message;
    outcome = update.GetUpdateOutcome();
  }
  delete KQTUsbnicIPMIHelper::Replace(previous);
  checkResends();
  checkOutcome(code, outcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  prepare();
  static const bool imageWritten = [] {
    const std::uint8_t bytes[] = {'i', 'm', 'a', 'g', 'e'};
    kqt_fuzz::ScratchFolder::instance().write("image.bin", bytes, sizeof bytes);
    return true;
  }();
  (void)imageWritten;
  kqt_fuzz::Replies().Reset(data + 1, size - 1);
  run(data[0]);
  return 0;
}
