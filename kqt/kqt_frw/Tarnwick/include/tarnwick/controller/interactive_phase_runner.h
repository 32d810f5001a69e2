// The interactive runner of one install phase: progress dots on the console while the phase
// runs on the calling thread, and Ctrl-C taken over so that it cannot end the update.
#pragma once

#include <functional>
#include <string>

#include "kq_action_invoker/action_invoker.h"
#include "tarnwick/controller/phase_execution.h"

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

// Runs one install phase of the interactive update ("Inventory", "UnInstall", "PreInstall",
// "Execution", "PostInstall") on a copy of the run state, with the progress dots and Ctrl-C
// taken over; the phase's outcome is passed on unchanged.
PhaseOutcome run_phase_interactive(const std::string& context, const std::string& working_folder,
                                   const ActionInvoker& invoker, bool force);

}  // namespace tarnwick
