// Entry of the update package program.
#include <string>
#include <vector>

#include "tarnwick/main/process_start.h"
#include "tarnwick/main/startup.h"

int main(int argc, char** argv) {
  // Must come first: it secures the standard descriptors and opens the package file that run_main
  // relies on.
  tarnwick::start_process();
  std::vector<std::string> args(argv, argv + argc);
  return tarnwick::run_main(args, tarnwick::system_startup_platform());
}
