// What the Redfish client's result codes say of an update's outcome: the words of a code's cause,
// and the outcome the controller itself told with a follow's result. The outcome of an update the
// controller took is decided in one place, KQTRedfishUpdateJobs::decide; these are its words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "RunOutcome.h"

namespace KQTRedfishOutcome {

// The cause a result code names: "the controller answered HTTP status 500", "TLS verification
// of the controller's certificate failed (HTTP library error 60)", "the transfer failed (HTTP
// library error 7)", "the controller answered busy (completion code 0xC0)" (a completion code of
// one of the USB network's IPMI requests), ...
std::string CauseOf(uint32_t code);

// The outcome the controller told with a follow's result: its task or job completed (0), with a
// server reboot (2) or a power cycle (88) pending, or failed (KQT_REDFISH_JOB_FAILED); nullopt for
// every other result, which tells no outcome.
std::optional<kqt::RunOutcome> Told(uint32_t followed);

// The result the update's interface returns for an outcome the evidence rule decided: 0 applied,
// KQT_REDFISH_JOB_FAILED not applied, KQT_REDFISH_OUTCOME_NOT_READ when it was not read.
uint32_t CodeOf(const kqt::RunOutcome& outcome);

}  // namespace KQTRedfishOutcome
