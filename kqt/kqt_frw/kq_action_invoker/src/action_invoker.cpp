/*
 * Takes the caller's language code at construction and lets later calls overwrite the pass-through
 * arguments and the install path in the run state.
 */
#include "kq_action_invoker/action_invoker.h"

namespace tarnwick {

ActionInvoker::ActionInvoker(std::string language_code) : language(std::move(language_code)) {}

void ActionInvoker::set_passthrough(const std::string& text, bool inventory) {
  (inventory ? inventory_passthrough : update_passthrough) = text;
}

void ActionInvoker::set_install_path(const std::string& text) { install_path = text; }

}  // namespace tarnwick
