// Benchmark helper of scripts/bench-staging.sh (not a test): what one host command ("true") costs
// through HostProcess's Run and Read against system(), measured side by side in interleaved
// rounds, so that a busy machine weighs on each alike. Prints one line per way,
// "<way> <milliseconds per command>", each from its best round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "HostProcess.h"

namespace {

constexpr int kRounds = 5;
constexpr int kCommandsPerRound = 40;
constexpr std::chrono::seconds kTimeout{60};

// Milliseconds per command of one round.
double oneRound(const std::function<void()>& command) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCommandsPerRound; ++i) command();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count() / kCommandsPerRound;
}

}  // namespace

int main() {
  const struct {
    const char* name;
    std::function<void()> command;
  } ways[] = {
      {"run", [] { HostProcess::Commands().Run("true", kTimeout); }},
      {"read", [] { HostProcess::Commands().Read("true", 64, kTimeout); }},
      {"system", [] { (void)!std::system("true"); }},
  };
  double best[3] = {1e9, 1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    for (int way = 0; way < 3; ++way) best[way] = std::min(best[way], oneRound(ways[way].command));
  }
  for (int way = 0; way < 3; ++way) std::printf("%s %.2f\n", ways[way].name, best[way]);
  return 0;
}
