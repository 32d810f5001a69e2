// Build-time tool: writes a package file, the program followed by its zip
// payload (member offsets counted from the start of the package file).
//
//   kqt_package_assembler --output FILE --program FILE [--method NAME]
//                         [--dir PAYLOAD_DIR]... [--file MEMBER=SOURCE]...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zip_writer.h"

int main(int argc, char** argv) {
  std::string output, program;
  std::vector<std::string> dirs, files;
  kqt_packaging::Method method = kqt_packaging::Method::deflate;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "missing value after %s\n", arg.c_str());
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--output") {
      output = value;
    } else if (arg == "--program") {
      program = value;
    } else if (arg == "--dir") {
      dirs.push_back(value);
    } else if (arg == "--file") {
      files.push_back(value);
    } else if (arg == "--method") {
      auto m = kqt_packaging::method_from_name(value);
      if (!m) {
        std::fprintf(stderr, "unknown method %s\n", value.c_str());
        return 2;
      }
      method = *m;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (output.empty() || program.empty()) {
    std::fprintf(stderr,
                 "usage: %s --output FILE --program FILE [--method NAME] [--dir DIR]... "
                 "[--file MEMBER=SOURCE]...\n",
                 argv[0]);
    return 2;
  }
  std::string error;
  if (!kqt_packaging::assemble_package(output, program, dirs, files, method, error)) {
    std::fprintf(stderr, "%s: %s\n", output.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
