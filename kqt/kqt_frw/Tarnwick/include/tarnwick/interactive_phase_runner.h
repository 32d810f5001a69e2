// The interactive runner of one install phase: progress dots on the console while the phase
// runs on the calling thread, and Ctrl-C taken over so that it cannot end the update.
#pragma once

#include <functional>
#include <string>

namespace tarnwick {

// Takes SIGINT over for the rest of the process: from then on Ctrl-C neither ends the front end
// nor interrupts what it is doing. Child programs started later get the default action again.
// Calling it again changes nothing.
void watch_ctrl_c();

// Logs which phase a context names and returns the context the phase runs with: "Inventory",
// "UnInstall", "PreInstall" and "PostInstall" stay, any other text runs as "Execution".
std::string choose_phase_context(const std::string& context);

// Runs `phase` to its end on the calling thread with the console's progress dots: "." before the
// phase, at least one second after it the console is flushed, then ".\n".
void run_with_progress_dots(const std::function<void()>& phase);

}  // namespace tarnwick
