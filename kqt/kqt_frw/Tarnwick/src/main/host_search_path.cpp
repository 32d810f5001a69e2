/*
 * Settles the PATH used to find host commands and logs each refused folder, a fallback to the
 * system's folders and the final value, so that a command not found can be traced.
 */
#include "tarnwick/main/host_search_path.h"

#include "kq_common_utility/child_process.h"
#include "kq_logger/logger.h"

namespace tarnwick {

void use_safe_host_search_path() {
  const SearchPathUse use = use_safe_search_path();
  for (const std::string& refusal : use.refusals) {
    log_to_targets("Host commands are not looked up in the PATH folder " + refusal,
                   kToPackageSupportMarkedDebug);
  }
  if (use.fixed) {
    log_to_targets(
        "No folder of PATH can be used for host commands; the system's are used: " + use.value,
        kToPackageSupportMarkedDebug);
  }
  log_debug("Host commands are looked up in PATH=" + use.value);
}

}  // namespace tarnwick
