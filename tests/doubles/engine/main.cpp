/*
 * Hands the whole command line to run(), whose result becomes the exit status.
 */
#include "scripted_engine.h"

int main(int argc, char** argv) { return kqt_test_engine::run(argc, argv); }
