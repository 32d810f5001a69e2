// A stand-in program for the packaging tests: it reads Version.txt from the
// payload appended to its own file and prints it.
#include <cstdio>

#include "kq_file_manager/file_manager.h"
#include "kq_pkg_extractor/pkg_extractor.h"

int main() {
  tarnwick::open_package_file();
  tarnwick::FileManagerGuard handle = tarnwick::lock_file_manager();
  std::string error, text;
  auto archive = tarnwick::open_payload_archive(handle, error);
  if (!archive) {
    std::printf("no payload: %s\n", error.c_str());
    return 1;
  }
  auto index = archive->find("Version.txt");
  if (!index || !tarnwick::read_zip_member(*archive, *index, text, error)) {
    std::printf("no Version.txt: %s\n", error.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
