// Entry of the engine program Halvex.bin.
#include "HalvexEntry.h"

int main(int argc, char** argv) { return runEngine(argc, argv); }
