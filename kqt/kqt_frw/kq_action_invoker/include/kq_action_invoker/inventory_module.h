// The Inventory phase's work: running the engine's inventory command and leaving sp_inv.xml, the
// engine's inventory document completed with what the host knows, in the working folder.
#pragma once

#include <cstdint>
#include <string>

#include "kq_action_invoker/action_invoker.h"

namespace tarnwick {

inline constexpr const char* kSpInventoryFile = "sp_inv.xml";

struct InventoryRunResult {
  std::string message;
  std::uint8_t code = 1;  // 0 success, 1 failure
};

// Runs the inventory command of the working folder's phase configuration with the phase's
// time-out and reads its document. Writes inventory_status and impacts_tpm_measurements of the
// run state. The current directory must be the working folder. Never fails otherwise.
InventoryRunResult get_inventory(ActionInvoker& state, const std::string& working_folder);

// Reads the source document as UTF-8, inserts the text before every "</RXVInventory>" and writes
// the result to sp_inv.xml of the current directory. 0, or the errno of the failed step; nothing
// is written when the source cannot be read.
int write_sp_inventory_xml(const std::string& text, const std::string& source_path);

}  // namespace tarnwick
