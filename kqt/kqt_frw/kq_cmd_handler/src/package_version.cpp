/*
 * Joins the built-in version parts with dots behind a fixed label.
 */
#include "kq_cmd_handler/package_version.h"

namespace tarnwick {

std::string get_package_version_text() {
  // Starting from a std::string makes every "+" a string concatenation; two plain character
  // pointers cannot be added.
  return std::string("Update Package version : ") + kPackageVersionMajor + "." +
         kPackageVersionMinor + "." + kPackageVersionPatch + "." + kPackageVersionBuild;
}

}  // namespace tarnwick
