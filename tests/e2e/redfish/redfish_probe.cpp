// redfish_probe PATH: one GET through the Redfish operation facade, as the
// front end's permission query makes it; prints the connected controller
// type, the HTTP status and the body. Runs in /tmp so that the library's
// debug_status.log lands there.
#include <unistd.h>

#include <iostream>
#include <string>

#include "KQTRedfishCRUDWrapper.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: redfish_probe PATH\n";
    return 2;
  }
  if (chdir("/tmp") != 0) return 2;
  KQTRedfishCRUDOperation operation;
  std::cout << "type=" << operation.GetConnectedBMCType() << "\n";
  std::string body;
  const int status = operation.ExecuteRedfishCall(KQT_REDFISH_GET, argv[1], body, "", "");
  std::cout << "status=" << status << "\nbody=" << body << "\n";
  return 0;
}
