// Identification of the host operating system for the inventory's OperatingSystem fragment.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

struct OsIdentity {
  std::string name;     // e.g. "Red Hat Enterprise Linux", "Ubuntu"; "Linux" when not known
  std::string bitness;  // "32-bit", "64-bit" or "unknown bitness"
  std::string version;  // "Unknown", "major.minor.patch", "Rolling Release[ (codename)]" or text
};

// What the host says about itself; tests replace it.
class OsIdentification {
 public:
  virtual ~OsIdentification() = default;
  virtual OsIdentity identify() = 0;
};

// The identity from the text of an os-release file and the machine name that uname reports.
OsIdentity identify_from_os_release(std::string_view os_release_text, std::string_view machine);

// Reads /etc/os-release (or /usr/lib/os-release) and uname.
OsIdentification& system_os_identification();
// The identification that the inventory uses; an empty pointer restores the system one.
OsIdentification& os_identification();
void install_os_identification(std::shared_ptr<OsIdentification> identification);

}  // namespace tarnwick
