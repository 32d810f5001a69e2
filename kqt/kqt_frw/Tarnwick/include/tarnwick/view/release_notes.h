// The release notes of an interactive update and the pager that shows them (and the version
// information).
#pragma once

#include <string>

#include "kq_context_evaluator/package_xml.h"
#include "tarnwick/model/package_state.h"

namespace tarnwick {

// The maker's copyright line, shared with the version banner.
inline constexpr const char* kCopyrightLine = "Copyright (C) Vorn Inc. All rights reserved.";

// The prompt definitions handed to the pager through LESS (for the pager alone).
inline constexpr const char* kPagerPrompt =
    "-PPage notes with 'less', press 'q' to continue RUK exec; .?ltlines %lt-%lb?L/%L. "
    "?e\\(END\\) :?pB%pB\\%..%t$-PwCtrl-c to interrupt$-P=Release Notes; .?ltlines %lt-%lb?L/%L. "
    "?e\\(END\\) :?pB%pB\\%..%t";

// The release notes of the package description and the HVXInfo.txt text.
std::string compose_release_notes(const PackageUpdateElements& package,
                                  const std::string& hvx_info_text);
// The release notes of the run's package state.
std::string compose_release_notes(const PackageState& state);

// Shows the text in "less" (found through the search path) and returns when the pager has
// ended, or at once when it cannot be started; nothing is reported. The text, followed by one
// line feed, reaches the pager through its standard input. Sets LESSSECURE=1 in this process's
// environment for good.
void show_in_pager(const std::string& text);

}  // namespace tarnwick
