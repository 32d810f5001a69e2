/*
 * Translates the library's numeric codes into sentences for a person and into run outcomes, and
 * outcomes back into codes. CauseOf sorts a code by its range first, then looks it up in a table,
 * and falls back to the bare number. Told and CodeOf are two directions of one mapping, so a code
 * changed in one must be changed in the other.
 */
#include "KQTRedfishOutcome.h"

#include <cstdio>

#include <curl/curl.h>

#include "KQTRedfishTypes.h"

namespace KQTRedfishOutcome {
namespace {

std::string hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
  return text;
}

// Expects the bare libcurl code, with the base bits already removed.
std::string transferCause(uint32_t libraryCode) {
  const std::string error = " (HTTP library error " + std::to_string(libraryCode) + ")";
  switch (libraryCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "TLS verification of the controller's certificate failed" + error;
    case CURLE_OPERATION_TIMEDOUT:
      return "the controller did not answer in time" + error;
    case CURLE_ABORTED_BY_CALLBACK:
      return "the run had to stop before the controller answered" + error;
    default:
      return "the transfer failed" + error;
  }
}

struct NamedCode {
  uint32_t code;
  const char* cause;
};

// Searched from the top, and only after the range tests in CauseOf: an entry whose code falls into
// one of those ranges would not be reached.
constexpr NamedCode kNamedCodes[] = {
    {KQT_REDFISH_NO_SERVICE_PATH, "the update service named no path for the request"},
    {KQT_REDFISH_BAD_JSON, "the controller's answer was malformed"},
    {KQT_REDFISH_JOB_STATUS_FAILED, "the update's task could not be read"},
    {KQT_REDFISH_JOB_INCOMPLETE, "the update's task had not ended when the wait for it ended"},
    {KQT_REDFISH_JOB_FAILED, "the controller's task of the update failed"},
    {KQT_REDFISH_JOB_SCHEDULED, "the update's job was still scheduled"},
    {KQT_REDFISH_JOB_WARNING, "the update's task completed with a warning"},
    {KQT_REDFISH_NO_ANSWER, "the controller did not come back after its reset"},
    {KQT_REDFISH_USBNIC_SWITCH_FAILED, "the controller's USB network could not be switched"},
    {KQT_REDFISH_HOST_NETWORK_FAILED, "the host's side of the USB network could not be set up"},
    {KQT_REDFISH_IPMI_HELPER_FAILED, "the controller could not be reached over IPMI"},
    {KQT_REDFISH_TOKEN_UNSUPPORTED, "the controller does not hand out a token"},
    {KQT_REDFISH_USBNET_MISSING, "the host's usbnet module is missing"},
    {KQT_REDFISH_USBNET_MISSING_PRE_T7, "the host's usbnet module is missing"},
    {KQT_REDFISH_OUTCOME_NOT_READ, "the controller told no outcome"},
};

}  // namespace

std::string CauseOf(uint32_t code) {
  // The top four of the low sixteen bits name the kind of error and the low twelve carry its
  // number. A transfer error with detail 28, CURLE_OPERATION_TIMEDOUT, reads "the controller did
  // not answer in time (HTTP library error 28)".
  const uint32_t detail = code & 0x0FFF;
  // The 100 to 599 limit lets other codes with the same top bits fall through to the later tests.
  if ((code & 0xF000) == KQT_REDFISH_HTTP_STATUS_BASE && detail >= 100 && detail <= 599)
    return "the controller answered HTTP status " + std::to_string(detail);
  if ((code & 0xF000) == KQT_REDFISH_CURL_ERROR_BASE) return transferCause(detail);
  // An IPMI request of the USB network or the token answered by the controller.
  if (code == 0xC0) return "the controller answered busy (completion code 0xC0)";
  if (code > 0 && code < 0x100) return "the controller answered completion code " + hex(code);
  for (const NamedCode& named : kNamedCodes) {
    if (named.code == code) return named.cause;
  }
  return "error " + hex(code);
}

// Only these four codes settle an outcome. For the rest nullopt comes back, and the caller has to
// treat the outcome as unknown.
std::optional<kqt::RunOutcome> Told(uint32_t followed) {
  switch (followed) {
    case 0:
      return kqt::RunOutcome{kqt::Outcome::Applied,
                             "the controller's task of the update completed"};
    case 2:
      return kqt::RunOutcome{kqt::Outcome::AppliedRebootPending,
                             "the controller's task of the update completed, a reboot pending"};
    case 88:
      return kqt::RunOutcome{
          kqt::Outcome::AppliedPowerCyclePending,
          "the controller's task of the update completed, a power cycle pending"};
    case KQT_REDFISH_JOB_FAILED:
      return kqt::RunOutcome{kqt::Outcome::NotApplied, CauseOf(followed)};
    default:
      return std::nullopt;
  }
}

// Told(88) gives AppliedPowerCyclePending, which gives 88 again here. The cause is lost:
// NotApplied becomes KQT_REDFISH_JOB_FAILED whatever its reason was.
uint32_t CodeOf(const kqt::RunOutcome& outcome) {
  switch (outcome.kind) {
    case kqt::Outcome::Applied:
      return 0;
    case kqt::Outcome::AppliedRebootPending:
      return 2;
    case kqt::Outcome::AppliedPowerCyclePending:
      return 88;
    case kqt::Outcome::NotApplied:
      return KQT_REDFISH_JOB_FAILED;
    default:
      return KQT_REDFISH_OUTCOME_NOT_READ;
  }
}

}  // namespace KQTRedfishOutcome
