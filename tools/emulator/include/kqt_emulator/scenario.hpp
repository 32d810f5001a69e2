// Controller state of the emulator and the line-based scenario format that
// configures it (see README.md for the format).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kqt_emulator/identity_model.hpp"
#include "kqt_emulator/pm_data_model.hpp"
#include "kqt_emulator/scenario_values.hpp"
#include "kqt_emulator/signed_update_model.hpp"
#include "kqt_emulator/smbios_tables.hpp"
#include "kqt_emulator/staging_model.hpp"
#include "kqt_emulator/state_flag_model.hpp"
#include "kqt_emulator/storage_model.hpp"
#include "kqt_emulator/usbnic_model.hpp"

namespace kqt_emu {

// Longest answer (completion code and data) the emulator sends.
inline constexpr long KQT_MAX_ANSWER = 1000;

// A scenario problem, with "FILE:LINE: " in front of the message.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FaultKind {
  CompletionCode,  // answer with only this completion code
  Drop,            // never answer
  Late,            // hold the answer and deliver it before the next answer of the device
  Stale,           // deliver an answer with another message id first, then the answer
  Oversize,        // answer with `value` data bytes (completion code 0 first)
  Refuse,          // the driver refuses the send with errno `value`
  Delay,           // answer after `value` milliseconds
  Signal,          // send signal `value` to the package (or the sender), then answer
};

struct FaultRule {
  std::vector<std::uint8_t> match;  // request prefix from the net function on; empty = any
  std::vector<bool> any_byte;       // per byte of `match`: true where ".." matches any byte
  bool to_sender = false;           // Signal: the process that sent the request
  FaultKind kind = FaultKind::Drop;
  int value = 0;       // completion code, byte count, errno or milliseconds
  long skip = 0;       // matching requests that pass untouched first
  long times = -1;     // matching requests that get the fault; -1 = every one
  std::string origin;  // "FILE:LINE"
};

struct CannedAnswer {
  std::vector<std::uint8_t> match;   // request prefix from the net function on
  std::vector<std::uint8_t> answer;  // completion code and data
  std::string origin;
};

// Each model keeps its state in a structure of its own (declared in its header); the controller
// itself holds only its device nodes and the scenario's rules.
struct ControllerState {
  std::vector<std::string> device_nodes = {"/dev/ipmi0"};
  std::vector<FaultRule> faults;
  std::vector<CannedAnswer> answers;
  IdentityState identity;
  SmbiosSettings smbios;
  PmDataState pm_data;
  StorageState storage;
  StagingState staging;
  StateFlagState state_flag;
  SignedUpdateState signed_update;
  UsbnicState usbnic;  // USB NIC, token and Redfish server
};

// Applies one scenario line; `origin` names the file for messages.
void apply_scenario_line(ControllerState& state, std::string_view line, const std::string& origin,
                         int line_number);
// Applies several lines (a control message or a file's text).
void apply_scenario_text(ControllerState& state, std::string_view text, const std::string& origin);
// Reads a scenario file over the defaults.
ControllerState load_scenario_file(const std::string& path);

// Whether a fault rule's prefix (its ".." bytes match anything) begins the request.
bool fault_matches(const FaultRule& rule, const std::vector<std::uint8_t>& request);

}  // namespace kqt_emu
