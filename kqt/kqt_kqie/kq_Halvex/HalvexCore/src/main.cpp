// Entry of the engine program Halvex.bin.
#include <sys/stat.h>

#include "HalvexEntry.h"

int main(int argc, char** argv) {
  // The documents the front end decides on must not be writable by another user, whatever mask
  // the engine inherited.
  ::umask(022);
  return runEngine(argc, argv);
}
