// The PATH of the front end and of everything it starts, made safe at the start of a run.
#pragma once

namespace tarnwick {

// Leaves out of PATH every folder another user can change (use_safe_search_path), and says so:
// each folder left out in the package log (with the support and debug logs), the PATH searched
// from now on in the debug log.
void use_safe_host_search_path();

}  // namespace tarnwick
