// Runs the staging operations for the end-to-end tests, one step per
// argument group, each printing one line:
//
//   update PACKAGE_XML FILE... --     stage and update (the update plug-in's call); PACKAGE_XML
//   "-":
//                                     package.xml of the program's own folder, as the callers pass
//                                     it
//   stage PACKAGE_XML FILE... --      stage only (the engine's rollback staging)
//   kvl                               the current KVL records (the inventory plug-in's call)
//   rss                               the process's peak resident memory so far (KiB)
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UpdRollbackWrapper.h"

namespace {

int stage(const std::vector<std::string>& files, const std::string& packageXml, bool update) {
  const auto start = std::chrono::steady_clock::now();
  try {
    UpdRollbackWrapper wrapper;
    std::string errorText;
    const int result = wrapper.doRollbackAndUpdate(files, nullptr, nullptr, true, errorText, update,
                                                   packageXml != "-",
                                                   packageXml == "-" ? std::string() : packageXml);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << (update ? "update" : "stage") << " result=" << result
              << " error=" << wrapper.getZARNError() << " method=" << wrapper.updateMethod
              << " text=" << errorText << " seconds=" << took.count() << std::endl;
    return result;
  } catch (unsigned char error) {
    std::cout << (update ? "update" : "stage") << " thrown=" << static_cast<int>(error)
              << std::endl;
    return -1;
  }
}

void kvl() {
  secureGrael client;
  client.secureGraelInit();
  std::stringstream answer;
  const bool ok = client.QueryKVL(answer, kvl_query_current_records);
  std::cout << "kvl result=" << ok << " error=" << client.getZARNError()
            << " answer=" << answer.str() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "update" || args[i] == "stage") {
      const bool update = args[i] == "update";
      const std::string packageXml = i + 1 < args.size() ? args[++i] : "";
      std::vector<std::string> files;
      while (i + 1 < args.size() && args[i + 1] != "--") files.push_back(args[++i]);
      ++i;
      stage(files, packageXml, update);
    } else if (args[i] == "kvl") {
      kvl();
    } else if (args[i] == "rss") {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::cout << "rss kib=" << usage.ru_maxrss << std::endl;
    } else {
      std::cout << "unknown step " << args[i] << std::endl;
      return 2;
    }
  }
  return 0;
}
