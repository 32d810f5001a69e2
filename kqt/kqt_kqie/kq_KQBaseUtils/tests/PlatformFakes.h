#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CLinuxImpl.h"
#include "CLogger.h"
#include "RecordedHost.h"
#include "TempDirFixture.h"

class FakeSystemName : public ISystemName {
 public:
  bool GetSystemName(std::string& strName) override {
    if (!available) return false;
    strName = name;
    return true;
  }
  std::string name = "Linux";
  bool available = true;
};

// Loader that opens only the names it was told about and records every call.
class FakeLoader : public IDynamicLoader {
 public:
  void* Open(const std::string& strLibrary) override {
    opened.push_back(strLibrary);
    return loadable.count(strLibrary) ? &m_handle : nullptr;
  }
  void* Symbol(void* /*pHandle*/, const std::string& strSymbol) override {
    symbols.push_back(strSymbol);
    return nullptr;
  }
  void Close(void* /*pHandle*/) override { ++closes; }

  std::set<std::string> loadable;
  std::vector<std::string> opened;
  std::vector<std::string> symbols;
  int closes = 0;

 private:
  int m_handle = 0;
};

// CLinuxImpl whose command runner and sleep are recorded. Each command answers
// from its queue of statuses (the last one repeats), else with defaultStatus.
class RecordingLinuxImpl : public CLinuxImpl {
 public:
  using CLinuxImpl::CLinuxImpl;

  int ExecuteCmd(const std::string& strCommand, bool bFlag, const long& nTimeout) override {
    commands.push_back(strCommand);
    if (runForReal) return CLinuxImpl::ExecuteCmd(strCommand, bFlag, nTimeout);
    auto it = statuses.find(strCommand);
    if (it == statuses.end() || it->second.empty()) return defaultStatus;
    const int nStatus = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return nStatus;
  }

  void Sleep(int nSeconds) override { sleeps.push_back(nSeconds); }

  bool IsFileExistsAbs(const std::string& strPath) override {
    if (!existing) return CLinuxImpl::IsFileExistsAbs(strPath);
    existenceChecks.push_back(strPath);
    return existing->count(strPath) != 0;
  }

  std::string getCurrentProcessDirectory() override {
    return processDirectory ? *processDirectory : CLinuxImpl::getCurrentProcessDirectory();
  }

  std::vector<std::string> commands;
  std::map<std::string, std::deque<int>> statuses;
  int defaultStatus = 256;
  bool runForReal = false;
  std::vector<int> sleeps;
  std::optional<std::set<std::string>> existing;
  std::vector<std::string> existenceChecks;
  std::optional<std::string> processDirectory;
};

// Temporary working directory plus a private debug log in it that stands in
// for the process-wide one, so tests can read what the code logged.
class LoggedTempDirTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_pSavedLogger = CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = &m_logger;
    m_logPath = m_dir / "test_debug.log";
    m_logger.Initialize(m_logPath.string());
  }

  void TearDown() override {
    CLogger::m_ptrInstance = m_pSavedLogger;
    m_logger.CloseHandle();
    TempDirTest::TearDown();
  }

  // The message part of every line logged so far.
  std::vector<std::string> logMessages() const {
    static const std::regex lineRe(R"(^\[[^\]]*\] : *[^:]*: *[0-9]+: (.*)$)");
    std::vector<std::string> messages;
    std::ifstream in(m_logPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
      std::smatch match;
      if (std::regex_match(strLine, match, lineRe))
        messages.push_back(match[1]);
      else
        messages.push_back("<unparsed> " + strLine);
    }
    return messages;
  }

  CLogger m_logger;
  CLogger* m_pSavedLogger = nullptr;
  std::filesystem::path m_logPath;
};
