// The package's built-in version.
#pragma once

#include <string>

namespace tarnwick {

inline constexpr const char* kPackageVersionMajor = "25";
inline constexpr const char* kPackageVersionMinor = "08";
inline constexpr const char* kPackageVersionPatch = "01";
inline constexpr const char* kPackageVersionBuild = "1104";

// "Update Package version : " followed by the four parts joined by ".".
std::string get_package_version_text();

}  // namespace tarnwick
