// Fakes shared by the Redfish client's unit tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CLinuxImpl.h"
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "HostProcess.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishSettings.h"
#include "KQTUsbnicIPMIHelper.h"

// IPMI transport answering from rules (request prefix -> completion code and
// data) and recording each request's bytes.
class FakeIPMI : public IKQTIPMITransport {
 public:
  struct Rule {
    std::vector<uint8_t> prefix;
    std::vector<uint8_t> answer;  // completion code first
    int transportFailures = 0;    // this many matching requests fail in the library first
  };

  int IPMIRequest(_GTWIPMICommandData* r) override {
    std::vector<uint8_t> bytes(r->RequestBuffer, r->RequestBuffer + r->nRequestLength);
    requests.push_back(bytes);
    for (Rule& rule : rules) {
      if (rule.prefix.size() > bytes.size() ||
          !std::equal(rule.prefix.begin(), rule.prefix.end(), bytes.begin()))
        continue;
      if (rule.transportFailures > 0) {
        --rule.transportFailures;
        return 320;
      }
      if (onAnswer) onAnswer(bytes, rule);
      std::memset(r->ResponseBuffer, 0, sizeof r->ResponseBuffer);
      r->ResponseBuffer[0] = static_cast<uint8_t>(bytes[0] | 1);
      r->ResponseBuffer[1] = bytes[1];
      std::copy(rule.answer.begin(), rule.answer.end(), r->ResponseBuffer + 2);
      r->nResponseLength = static_cast<uint32_t>(rule.answer.size() + 2);
      return 0;
    }
    return 320;
  }

  // Answer with completion code `cc` and data bytes set at the given positions.
  void answer(std::vector<uint8_t> prefix, uint8_t cc,
              std::vector<std::pair<std::size_t, uint8_t>> data = {}, std::size_t dataLength = 40) {
    std::vector<uint8_t> a(dataLength + 1, 0);
    a[0] = cc;
    for (auto [k, v] : data) a[1 + k] = v;
    rules.insert(rules.begin(), Rule{std::move(prefix), std::move(a), 0});
  }

  int count(const std::vector<uint8_t>& prefix) const {
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [&](const std::vector<uint8_t>& r) {
          return prefix.size() <= r.size() && std::equal(prefix.begin(), prefix.end(), r.begin());
        }));
  }

  std::vector<Rule> rules;
  std::vector<std::vector<uint8_t>> requests;
  std::function<void(const std::vector<uint8_t>&, Rule&)> onAnswer;
};

// Platform whose sleeps are only counted (and may act, as a daemon would).
class CountingPlatform : public CLinuxImpl {
 public:
  void Sleep(int seconds) override {
    sleeps.push_back(seconds);
    if (onSleep) onSleep();
  }
  std::vector<int> sleeps;
  std::function<void()> onSleep;
};

// Starts the process-wide debug log afresh on `path` (the logger keeps the
// first file it opened for the rest of the process).
inline void restartDebugLog(const std::string& path) {
  delete CLogger::m_ptrInstance;
  CLogger::m_ptrInstance = nullptr;
  CLogger::GetInstance()->Initialize(path);
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pauses through the host-process seam, counted with the platform's in whole
// seconds; `stop` makes them end early, as a stop request does.
class CountingSleeper : public IHostSleeper {
 public:
  explicit CountingSleeper(CountingPlatform& platform) : m_platform(platform) {}
  bool Sleep(std::chrono::milliseconds duration) override {
    if (stop) return false;
    m_platform.Sleep(static_cast<int>(duration.count() / 1000));
    return !stop;
  }
  bool stop = false;

 private:
  CountingPlatform& m_platform;
};

// Installs a counting platform and a private settings file for one test.
class RedfishUnitFixture {
 public:
  RedfishUnitFixture()
      : dir(std::filesystem::temp_directory_path() /
            ("kqt_redfish_" + std::to_string(getpid()) + "_" + std::to_string(++serial()))) {
    std::filesystem::create_directories(dir);
    previousPlatform = CPlatformLayer::m_pPlatformImpl;
    CPlatformLayer::m_pPlatformImpl = &platform;
    previousSleeper = HostProcess::SetSleeper(&sleeper);
    writeSettings("oauth_app_tag = 0102030405060708\n");
    KQTUsbnicMark::UseFile((dir / "usbnic-on").string());
  }
  ~RedfishUnitFixture() {
    CPlatformLayer::m_pPlatformImpl = previousPlatform;
    HostProcess::SetSleeper(previousSleeper);
    KQTRedfishSettings::UseFile(KQTRedfishSettings::SETTINGS_FILE);
    KQTUsbnicMark::UseFile(KQTUsbnicMark::MARK_FILE);
    std::filesystem::remove_all(dir);
  }
  void writeSettings(const std::string& text) {
    const auto path = dir / "redfish.conf";
    std::ofstream(path) << text;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    KQTRedfishSettings::UseFile(path.string());
  }

  std::filesystem::path dir;
  CountingPlatform platform;
  CountingSleeper sleeper{platform};

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  IPlatformImpl* previousPlatform;
  IHostSleeper* previousSleeper;
};
