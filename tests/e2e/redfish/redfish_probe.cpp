// redfish_probe PATH: one GET through the Redfish operation facade, as the
// front end's permission query makes it; prints the connected controller
// type, the HTTP status and the body. Runs in /tmp/probe so that the
// library's debug_status.log lands there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "KQTRedfishCRUDWrapper.h"
#include "StopRequest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: redfish_probe PATH\n";
    return 2;
  }
  // A folder of the run's own, as the package's working folder is: the library writes its
  // log only into such a folder, never into /tmp itself.
  if ((mkdir("/tmp/probe", 0700) != 0 && errno != EEXIST) || chdir("/tmp/probe") != 0) return 2;
  // As the programs that use the library do: SIGTERM and SIGHUP become a stop
  // request that ends the waits, and the run leaves through its failure path.
  kq_stop::InstallHandlers();
  KQTRedfishCRUDOperation operation;
  std::cout << "type=" << operation.GetConnectedBMCType() << "\n";
  std::string body;
  const int status = operation.ExecuteRedfishCall(KQT_REDFISH_GET, argv[1], body, "", "");
  std::cout << "status=" << status << "\nbody=" << body << "\n";
  return 0;
}
