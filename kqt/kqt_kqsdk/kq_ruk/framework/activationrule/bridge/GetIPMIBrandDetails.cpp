// Flat entries for the controller queries: the process-wide IPMI handle and the lockdown answer
// kept between calls. Every failure is folded into the result; no exception leaves an entry.
#include <utility>

#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMILog.h"
#include "IPMIBrandDetails.h"
#include "kq_bridge/native_bridge.h"

namespace {

GTWIPMIInterfaceImpl* gLibrary = nullptr;
BrandLockdownState gLockdown;

// Runs one query over the handle of InitIPMILibrary; without a handle the query gets no answer.
template <typename Query>
auto WithBrandDetails(Query query) noexcept -> decltype(query(std::declval<IPMIBrandDetails&>())) {
  using Result = decltype(query(std::declval<IPMIBrandDetails&>()));
  if (gLibrary == nullptr) return Result{};
  try {
    GTWBrandIpmiChannel channel(*gLibrary);
    IPMIBrandDetails details(channel);
    return query(details);
  } catch (...) {
    return Result{};
  }
}

}  // namespace

extern "C" {

bool InitIPMILibrary(void) {
  try {
    if (gLibrary == nullptr) gLibrary = new GTWIPMIInterfaceImpl();
    if (gLibrary->Initialize(static_cast<const _GTWIPMIConfiguration*>(nullptr)) ==
        GTWIPMI_SUCCESS) {
      return true;
    }
    GTWIPMI_ERROR("GTW IPMI Intialization Failed");
  } catch (...) {
  }
  return false;
}

int32_t ReleaseIPMILibrary(void) {
  if (gLibrary == nullptr) return 1;
  try {
    GTWIPMIInterfaceImpl::Release();
    delete gLibrary;
  } catch (...) {
  }
  gLibrary = nullptr;
  return 1;
}

LockdownStatusResult getlockdownstatus(void) {
  WithBrandDetails([](IPMIBrandDetails& details) {
    details.QueryLockdown(gLockdown);
    return 0;
  });
  return LockdownStatusResult{gLockdown.flag, gLockdown.refusalCode};
}

int32_t GetPMStatus(void) {
  return WithBrandDetails([](IPMIBrandDetails& details) { return details.GetPMStatus(); });
}

char* GetProductName(void) {
  return WithBrandDetails([](IPMIBrandDetails& details) { return details.GetProductName(); });
}

char* GetDefaultProductName(void) {
  return WithBrandDetails(
      [](IPMIBrandDetails& details) { return details.GetDefaultProductName(); });
}

char* GetDefaultSystemID(void) {
  return WithBrandDetails([](IPMIBrandDetails& details) { return details.GetDefaultSystemID(); });
}

bool check_is_system_T7(void) {
  return WithBrandDetails([](IPMIBrandDetails& details) { return details.IsSystemT7(); });
}

bool send_mirelo_reset_cmd(void) {
  return WithBrandDetails([](IPMIBrandDetails& details) { return details.SendColdReset(); });
}

}  // extern "C"
