// Digests one file with the storage client's MD5 or SHA-256 and prints the
// digest and the seconds it took, for scripts/bench-staging.sh.
//
//   digest_bench md5|sha256 FILE
#include <chrono>
#include <iostream>
#include <string>

#include "CSHA.h"
#include "md5wrapper.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: digest_bench md5|sha256 FILE\n";
    return 2;
  }
  const std::string kind = argv[1];
  const auto start = std::chrono::steady_clock::now();
  std::string digest;
  if (kind == "md5") {
    digest = md5wrapper().getHashFromFile(argv[2]);
  } else {
    char hex[65];
    CSHA().CalculateSHA256(argv[2], true, hex);
    digest = hex;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << digest << " " << took.count() << std::endl;
  return 0;
}
