// Runs the staging operations for the end-to-end tests, one step per
// argument group, each printing one line:
//
//   update PACKAGE_XML FILE... --     stage and update (the update plug-in's call); PACKAGE_XML
//   "-":
//                                     package.xml of the program's own folder, as the callers pass
//                                     it
//   stage PACKAGE_XML FILE... --      stage only (the engine's rollback staging)
//   kvl                               the current KVL records (the inventory plug-in's call)
//   depcheck                          the dependency check of ./package.xml
//   copy t2|t3 ENTRY... --            the copy flow on a copy list of MODE,SOURCE,DESTINATION
//                                     [,SIZE] entries (SIZE replaces the recorded size)
//   nfile FILE... --                  the component-folder entries of each file, then the T2 flow
//   fill PACKAGE_XML FILE... --       fills a drop box with the payload (SHA-256), then the
//                                     same client deletes it (a new client's start would)
//   delete                            deletes the drop box of a new client
//   unzip ZIP DESTINATION             stages the signed zip (its .sig and ./package.xml beside)
//   rss                               the process's peak resident memory so far (KiB)
//   deadline SECONDS                  publishes the run's deadline, as the engine does
//
// Like the engine, the program takes SIGTERM and SIGHUP as the run's stop request.
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GraelStaging.h"
#include "StopRequest.h"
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
              << " reboot=" << wrapper.StagedRebootRequired() << " text=" << errorText
              << " seconds=" << took.count() << std::endl;
    return result;
  } catch (const StorageError& error) {
    std::cout << (update ? "update" : "stage") << " thrown=" << static_cast<int>(error.byte())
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

void depcheck() {
  secureGrael client;
  client.secureGraelInit();
  std::stringstream answer;
  const bool ok = client.doDepCheck(answer, kvl_query_dependency);
  std::cout << "depcheck result=" << ok << " error=" << client.getZARNError()
            << " answer=" << answer.str() << std::endl;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

exmlMode modeNamed(const std::string& name) {
  if (name == "filecopy") return filecopy;
  if (name == "dirmake") return dirmake;
  if (name == "fileappend") return fileappend;
  return static_cast<exmlMode>(0);
}

void copy(const std::string& flow, const std::vector<std::string>& entries) {
  secureGrael client;
  client.secureGraelInit();
  bool listed = client.StartCopyFile();
  for (const auto& text : entries) {
    const auto fields = splitAt(text, ',');
    if (fields.size() < 3) {
      listed = false;
      break;
    }
    listed = listed && client.AddFile(fields[1], fields[2], modeNamed(fields[0]),
                                      flow == "t2" ? DIGEST_MD5 : DIGEST_SHA256);
    if (listed && fields.size() > 3)
      client.copyList.back().size = std::stoull(fields[3], nullptr, 0);
  }
  const bool ok = listed && (flow == "t2" ? client.CompleteCopyFile()
                                          : client.CompleteCopyFileT3Plus(DIGEST_SHA256));
  std::cout << "copy result=" << ok << " listed=" << listed << " error=" << client.getZARNError()
            << std::endl;
}

void nfile(const std::vector<std::string>& files) {
  secureGrael client;
  client.secureGraelInit();
  bool listed = client.StartCopyFile();
  for (const auto& file : files) listed = listed && client.AddNFile(file);
  const bool ok = listed && client.CompleteCopyFile();
  std::cout << "nfile result=" << ok << " listed=" << listed << " error=" << client.getZARNError()
            << " entries=" << client.copyList.size() << std::endl;
}

void fill(const std::vector<std::string>& files, const std::string& packageXml) {
  UpdRollbackWrapper wrapper;
  std::string errorText;
  const int result = wrapper.populateDynamicPartition(files, true, errorText, false, true,
                                                      packageXml, DIGEST_SHA256);
  std::cout << "fill result=" << result << " error=" << wrapper.getZARNError()
            << " text=" << errorText << std::endl;
  const bool deleted = wrapper.deleteDynPartition();
  std::cout << "delete result=" << deleted << " error=" << wrapper.getZARNError() << std::endl;
}

void remove() {
  UpdRollbackWrapper wrapper;
  const bool ok = wrapper.deleteDynPartition();
  std::cout << "delete result=" << ok << " error=" << wrapper.getZARNError() << std::endl;
}

void unzip(const std::string& zip, const std::string& destination) {
  secureGrael client;
  client.secureGraelInit();
  const bool listed =
      client.StartCopyFile() && client.AddFile(zip, destination, signedunzip, DIGEST_MD5);
  const bool ok = listed && client.CompleteSignedUnzip();
  std::cout << "unzip result=" << ok << " listed=" << listed << " error=" << client.getZARNError()
            << std::endl;
}

// The arguments after position i up to "--" (which is skipped).
std::vector<std::string> listUpToEnd(const std::vector<std::string>& args, size_t& i) {
  std::vector<std::string> items;
  while (i + 1 < args.size() && args[i + 1] != "--") items.push_back(args[++i]);
  ++i;
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  kq_stop::InstallHandlers();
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
    } else if (args[i] == "depcheck") {
      depcheck();
    } else if (args[i] == "copy") {
      const std::string flow = i + 1 < args.size() ? args[++i] : "";
      copy(flow, listUpToEnd(args, i));
    } else if (args[i] == "nfile") {
      nfile(listUpToEnd(args, i));
    } else if (args[i] == "fill") {
      const std::string packageXml = i + 1 < args.size() ? args[++i] : "";
      fill(listUpToEnd(args, i), packageXml);
    } else if (args[i] == "delete") {
      remove();
    } else if (args[i] == "unzip" && i + 2 < args.size()) {
      unzip(args[i + 1], args[i + 2]);
      i += 2;
    } else if (args[i] == "deadline" && i + 1 < args.size()) {
      kq_stop::PublishDeadline(std::chrono::seconds(std::stoi(args[++i])));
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
