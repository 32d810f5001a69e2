/*
 * Turns what could be observed of an update into a verdict: one rule set compares component
 * versions before and after, the other decides what became of an HTTP request and whether it may
 * be sent again. Missing evidence yields a "not read" outcome rather than a guess at success or
 * failure.
 */
#include "OutcomeRules.h"

#include <algorithm>

namespace kqt {
namespace {

// A device without a known earlier version does not count as changed.
bool changed(const ComponentVersions& device) {
  return device.before && device.after && *device.before != *device.after;
}

// Dereferences after unchecked; outcomeFromVersions returns earlier if one is missing.
std::string installedWords(const std::vector<ComponentVersions>& devices) {
  std::string installed;
  for (const ComponentVersions& device : devices) {
    installed += (installed.empty() ? "" : ", ") + *device.after;
  }
  return "the controller reports version " + installed + " installed";
}

RunOutcome unread(bool handedOver, std::string cause) {
  return {handedOver ? Outcome::HandedOverNotRead : Outcome::NotRead, std::move(cause)};
}

}  // namespace

RunOutcome outcomeFromVersions(const Read<std::vector<ComponentVersions>>& read,
                               const std::string& packageVersion, bool handedOver) {
  if (!read.ok()) {
    return unread(handedOver, "the installed version could not be read: " + read.cause());
  }
  const std::vector<ComponentVersions>& devices = read.value();
  if (devices.empty()) return unread(handedOver, "the controller lists no device of the package");
  for (const ComponentVersions& device : devices) {
    if (!device.after) return unread(handedOver, "the controller no longer lists " + device.name);
  }
  const auto isPackages = [&](const ComponentVersions& d) { return *d.after == packageVersion; };
  const bool allPackages = std::all_of(devices.begin(), devices.end(), isPackages);
  const bool anyChanged = std::any_of(devices.begin(), devices.end(), changed);
  const std::string installed = installedWords(devices);
  // The package's version everywhere is not enough: with 2.0 before and after, nothing shows that
  // this run installed it.
  if (allPackages && anyChanged) return {Outcome::Applied, installed};
  const bool otherChanged = std::any_of(
      devices.begin(), devices.end(), [&](const auto& d) { return changed(d) && !isPackages(d); });
  // A change to some other version outweighs handedOver: 1.0 to 1.5 with package 2.0 is
  // NotApplied.
  if (otherChanged) return {Outcome::NotApplied, installed};
  if (handedOver) return {Outcome::HandedOverNotRead, installed + ", as before the update"};
  if (!allPackages) return {Outcome::NotApplied, installed};
  return {Outcome::NotRead, installed + ", as before the update"};
}

bool mayResend(RequestFate fate) {
  return fate == RequestFate::NotSent || fate == RequestFate::DidNotAct;
}

RequestFate httpRequestFate(bool requestSent, long httpStatus) {
  if (httpStatus == 503 || httpStatus == 429) return RequestFate::DidNotAct;
  // 500, 502, 504 and values below 100 fall through to requestSent: a sent request answered 504 is
  // Unknown, which mayResend refuses.
  if (httpStatus >= 100 && httpStatus != 500 && httpStatus != 502 && httpStatus != 504)
    return RequestFate::Answered;
  return requestSent ? RequestFate::Unknown : RequestFate::NotSent;
}

}  // namespace kqt
