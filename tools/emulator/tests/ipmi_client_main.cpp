// kqt_emu_ipmi_client: runs requests through the IPMI library's own command
// processor (the real device code path) in one process, one line per request:
//
//   kqt_emu_ipmi_client [--threads N] RETRIES INTERVAL_MS REQUEST...     REQUEST = "30,bd,..."
//
// prints "result=N length=L bytes=.. ms=T" (T = wall time of the request).
// With --threads, N threads each open their own processor (as the library's
// per-thread sessions do) and run the requests; lines start with "tK ".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IPMIProcessor.h"

namespace {

std::mutex g_out;

void say(const std::string& prefix, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_out);
  std::printf("%s%s\n", prefix.c_str(), text.c_str());
}

int run_requests(const std::string& prefix, _GTWIPMIConfiguration tuning, int count,
                 char** requests) {
  IPMIProcessor processor;
  const unsigned init = processor.Initialize();
  say(prefix, "init=" + std::to_string(init));
  if (init != 0) return 1;
  for (int i = 0; i < count; ++i) {
    _GTWIPMICommandData record{};
    record.pConfiguration = &tuning;
    const char* p = requests[i];
    while (*p != '\0' && record.nRequestLength < GTWIPMI_MAX_BUFFER_LENGTH) {
      char* end = nullptr;
      record.RequestBuffer[record.nRequestLength++] =
          static_cast<unsigned char>(std::strtoul(p, &end, 16));
      p = (*end == ',') ? end + 1 : end;
    }
    record.nResponseLength = 32;
    CGTWIPMICommandData command(&record);
    const auto start = std::chrono::steady_clock::now();
    const unsigned result = processor.ExecuteCommand(command);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::string line = "result=" + std::to_string(result) +
                       " length=" + std::to_string(record.nResponseLength) + " bytes=";
    const unsigned shown = record.nResponseLength > 8 ? 8 : record.nResponseLength;
    char hex[4];
    for (unsigned b = 0; b < (result == 0 ? shown : 3u); ++b) {
      std::snprintf(hex, sizeof hex, b ? " %02x" : "%02x", record.ResponseBuffer[b]);
      line += hex;
    }
    line += " ms=" + std::to_string(static_cast<long long>(ms));
    say(prefix, line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: kqt_emu_ipmi_client [--threads N] RETRIES INTERVAL_MS REQUEST...\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  _GTWIPMIConfiguration tuning = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
  tuning.nRetryCount = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
  tuning.nRetryInterval = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  if (threads <= 0) return run_requests("", tuning, argc - 3, argv + 3);

  std::vector<std::thread> workers;
  std::vector<int> results(static_cast<std::size_t>(threads), 0);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      results[static_cast<std::size_t>(t)] =
          run_requests("t" + std::to_string(t) + " ", tuning, argc - 3, argv + 3);
    });
  }
  for (auto& w : workers) w.join();
  for (int r : results) {
    if (r != 0) return 1;
  }
  return 0;
}
