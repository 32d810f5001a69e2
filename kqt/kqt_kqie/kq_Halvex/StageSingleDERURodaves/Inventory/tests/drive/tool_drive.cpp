// Drives the stand-alone partition tool's core for the end-to-end tests, in
// its application folder (the current folder: Lookup.xml, package.xml,
// ErrorCodes.xml, DONTMOD.CFG, payload/), as the tool's program "./tool"
// would. Each step prints one line "STEP key=value ...":
//
//   components CONFIG CONFIG_LITE DIAGS DRIVER_PACK T2   the maker's identifiers ("-": none)
//   inventory          KVL query, Lookup.xml inventory and the update's device list;
//                      the inventory document goes to inventory.xml
//   update [force]     the update flow; the execution document goes to execution.xml
//   session            opens the storage session
//   state-flag         reads the controller's state flag
//   kvl-write ID       writes the KVL record of component ID (records update)
//   kvl                the current KVL records
//
// The tool and its storage client end after the last step ("end"); a
// requested controller restart happens there.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QueryKVL.h"
#include "cXMLParserWriter.h"
#include "secureGrael.h"

namespace {

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = '|';
  return text;
}

std::string identifier(const std::string& text) { return text == "-" ? std::string() : text; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  char folder[1024];
  if (getcwd(folder, sizeof folder) == nullptr) return 2;
  std::string program = std::string(folder) + "/tool";
  char* paths[2] = {program.data(), nullptr};
  auto tool = std::make_unique<cXMLParserWriter>();
  std::stringstream devices;
  int kind = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& step = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (step == "components") {
      ToolComponents components;
      components.configurator = identifier(next());
      components.configuratorLite = identifier(next());
      components.diagnostics32 = identifier(next());
      components.driverPack = identifier(next());
      components.t2PreBootController = identifier(next());
      tool->SetToolComponents(components);
      std::cout << "components" << std::endl;
    } else if (step == "inventory") {
      std::stringstream kvl;
      std::string error;
      const bool queried = tool->GetKVLInvXML(kvl, kind, paths, error, true);
      const int listed = queried ? tool->InvParserWriter(kvl, devices, paths, error, kind) : 0;
      const bool built = listed != 0 && tool->BuildDeviceVec(devices, error, kind);
      // The tool's inventory document: status code 1 for a failed inventory.
      std::stringstream document(devices.str());
      const bool saved =
          tool->GetInventoryXmlToFile(document, "inventory.xml", listed != 0 ? 0 : 1, error, kind);
      std::cout << "inventory queried=" << queried << " listed=" << listed << " built=" << built
                << " kind=" << kind << " devices=" << tool->inventoryDevices().size()
                << " saved=" << saved << " error=" << oneLine(error) << std::endl;
    } else if (step == "update") {
      const bool force = i + 1 < args.size() && args[i + 1] == "force";
      if (force) ++i;
      std::stringstream out;
      std::string error;
      const bool result = tool->UpdParserWriter(force, paths, out, error, kind);
      // The tool's execution document: status code 2 for a failed update.
      std::string documentError = error;
      const bool saved =
          tool->GetUpdateXmlToFile(out, "execution.xml", result ? 0 : 2, documentError, kind);
      std::cout << "update result=" << result
                << " verified=" << static_cast<int>(tool->storage()->copyVerified)
                << " zarn=" << tool->storage()->getZARNError() << " saved=" << saved
                << " error=" << oneLine(error) << " devices=" << oneLine(out.str()) << std::endl;
    } else if (step == "session") {
      const bool opened = tool->storage()->secureGraelInit();
      std::cout << "session result=" << opened << std::endl;
    } else if (step == "state-flag") {
      uint8_t flag = 0xEE;  // stays when the read fails
      const int result = tool->storage()->getStateFlag(flag);
      std::cout << "state-flag result=" << result << " flag=" << static_cast<int>(flag)
                << " error=" << tool->storage()->getZARNError() << std::endl;
    } else if (step == "kvl-write") {
      const bool written = tool->storage()->UpdateKVL(next(), kvl_update_records, "");
      std::cout << "kvl-write result=" << written << " error=" << tool->storage()->getZARNError()
                << std::endl;
    } else if (step == "kvl") {
      std::stringstream answer;
      const bool ok = tool->storage()->QueryKVL(answer, kvl_query_current_records);
      std::cout << "kvl result=" << ok << " answer=" << oneLine(answer.str()) << std::endl;
    } else {
      std::cerr << "tool_drive: unknown step " << step << std::endl;
      return 2;
    }
  }
  tool.reset();
  std::cout << "end" << std::endl;
  return 0;
}
