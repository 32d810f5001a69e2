// validation.xml (root RXVValidation): what the validation found, for the activation rules, and
// the texts it reports to the user and to the support log.
#pragma once

#include <string>

#include "kq_action_invoker/action_invoker.h"

namespace tarnwick {

inline constexpr const char* kValidationFile = "validation.xml";

// Base address of the maker's download site; a dependency's path is appended to it.
inline constexpr const char* download_site_base = "https://downloads.vorn.com/";

struct ValidationTexts {
  std::string message;
  std::string dependency_text;
};

// Writes validation.xml into the current directory and returns the two texts. When both the
// system and the operating-system checks passed, the matched devices replace the logger's
// update-device list.
ValidationTexts write_validation_xml(const ActionInvoker& state);

// A PCI identifier as the document writes it: leading "0" and "x" characters removed, "0" when
// nothing is left.
std::string validation_pci_id(const std::string& id);

}  // namespace tarnwick
