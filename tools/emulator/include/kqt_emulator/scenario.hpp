// Controller state of the emulator and the line-based scenario format that
// configures it (see README.md for the format).
#pragma once

#include "kqt_emulator/staging_model.hpp"
#include "kqt_emulator/storage_model.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kqt_emulator/pm_data_model.hpp"
#include "kqt_emulator/smbios_tables.hpp"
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

struct ControllerState {
  std::uint8_t generation_code = 0x22;  // T3
  std::uint8_t brand_status = 1;        // default brand
  std::string product_name = "KQ Server X100";
  std::string default_product_name = "KQ Server";
  std::uint8_t lockdown = 0;  // byte 10 of the lockdown answer
  std::uint16_t default_system_id = 0x0A00;
  std::uint8_t storage_type = 0;
  std::vector<std::string> device_nodes = {"/dev/ipmi0"};
  std::vector<FaultRule> faults;
  std::vector<CannedAnswer> answers;
  SmbiosSettings smbios;
  PmDataState pm_data;
  StorageState storage;
  StagingState staging;
  std::uint8_t state_flag = 0;      // src/state_flag_model.cpp
  bool signed_update_open = false;  // its drop box is open (src/signed_update_model.cpp)
  UsbnicState usbnic;               // USB NIC, token and Redfish server
};

// Generation names T2..T7 and the code the controller reports for each.
std::uint8_t generation_code_for(std::string_view name);  // throws std::invalid_argument

// Applies one scenario line; `origin` names the file for messages.
void apply_scenario_line(ControllerState& state, std::string_view line, const std::string& origin,
                         int line_number);
// Applies several lines (a control message or a file's text).
void apply_scenario_text(ControllerState& state, std::string_view text, const std::string& origin);
// Reads a scenario file over the defaults.
ControllerState load_scenario_file(const std::string& path);

// The one number reader of scenario settings: a whole number in `base` (0: decimal, or 0x-prefixed
// hexadecimal) within [min, max]. Throws std::invalid_argument naming `what` ("missing ...",
// "bad ... '...'", "... '...' out of range min..max").
long parse_number(const std::string& text, long min, long max, const char* what, int base = 0);

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count);  // "30 bd 01"

// Whether a fault rule's prefix (its ".." bytes match anything) begins the request.
bool fault_matches(const FaultRule& rule, const std::vector<std::uint8_t>& request);

}  // namespace kqt_emu
