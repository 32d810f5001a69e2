// Scripted stand-ins for the operating-system services of the IPMI library:
// a driver that answers like the Linux IPMI driver, a sleeper that only
// records and a shell (both in the shared seam of HostProcess.h), and a host
// probe with programmable answers.
#pragma once

#include <linux/ipmi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMIPlatform.h"
#include "GTWIPMIXMLConfig.h"
#include "HostProcess.h"

class ScriptedDriver : public IGTWIPMIDeviceIo {
 public:
  struct Sent {
    int fd;
    long msgid;
    unsigned char netfn;
    unsigned char cmd;
    std::vector<unsigned char> data;
  };
  struct Answer {
    long msgid;
    unsigned char netfn;
    unsigned char cmd;
    std::vector<unsigned char> data;  // completion code first
    int error = 0;                    // a receive that fails with this error number
  };
  // Called for every accepted send; may queue answers with Queue().
  using Responder = std::function<void(const Sent&, ScriptedDriver&)>;

  ScriptedDriver() {
    responder = [](const Sent& sent, ScriptedDriver& driver) {
      driver.Queue(
          sent.fd,
          {sent.msgid, static_cast<unsigned char>(sent.netfn + 1), sent.cmd, {driver.NextCode()}});
    };
  }

  int Open(const char* path, int* fileDescriptor) override {
    std::lock_guard<std::mutex> guard(mutex);
    openAttempts.push_back(path);
    if (nodes.count(path) == 0) {
      *fileDescriptor = -1;
      return ENOENT;
    }
    *fileDescriptor = nextFd++;
    opened.push_back(*fileDescriptor);
    return 0;
  }
  int SendCommand(int fd, ipmi_req* request) override {
    Sent sent;
    {
      std::lock_guard<std::mutex> guard(mutex);
      auto* address = reinterpret_cast<ipmi_system_interface_addr*>(request->addr);
      EXPECT_EQ(address->addr_type, IPMI_SYSTEM_INTERFACE_ADDR_TYPE);
      EXPECT_EQ(address->channel, IPMI_BMC_CHANNEL);
      EXPECT_EQ(address->lun, 0);
      sent = {
          fd, request->msgid, request->msg.netfn, request->msg.cmd,
          std::vector<unsigned char>(request->msg.data, request->msg.data + request->msg.data_len)};
      if (sendError != 0) return sendError;
      sends.push_back(sent);
    }
    responder(sent, *this);
    return 0;
  }
  int ReceiveMessageTruncated(int fd, ipmi_recv* answer) override {
    std::lock_guard<std::mutex> guard(mutex);
    auto& queue = queues[fd];
    if (queue.empty()) return EAGAIN;
    Answer next = queue.front();
    queue.pop_front();
    if (next.error != 0) return next.error;
    answer->recv_type = IPMI_RESPONSE_RECV_TYPE;
    answer->msgid = next.msgid;
    answer->msg.netfn = next.netfn;
    answer->msg.cmd = next.cmd;
    const size_t room = answer->msg.data_len;
    std::memcpy(answer->msg.data, next.data.data(), std::min(room, next.data.size()));
    if (next.data.size() > room) return EMSGSIZE;  // the truncating receive keeps the head
    answer->msg.data_len = static_cast<unsigned short>(next.data.size());
    return 0;
  }
  int WaitReadable(int fd, const timespec& timeout) override {
    std::lock_guard<std::mutex> guard(mutex);
    ++waits;
    lastTimeout = timeout;
    return queues[fd].empty() ? 0 : 1;
  }
  int Close(int fd) override {
    std::lock_guard<std::mutex> guard(mutex);
    closed.push_back(fd);
    return 0;
  }

  void Queue(int fd, Answer answer) {
    std::lock_guard<std::mutex> guard(mutex);
    queues[fd].push_back(std::move(answer));
  }
  // The completion codes of the default responder, one per send; 0x00 once they run out.
  unsigned char NextCode() {
    std::lock_guard<std::mutex> guard(mutex);
    if (codes.empty()) return 0x00;
    const unsigned char code = codes.front();
    codes.pop_front();
    return code;
  }
  size_t SendCount() {
    std::lock_guard<std::mutex> guard(mutex);
    return sends.size();
  }

  std::mutex mutex;
  std::set<std::string> nodes{"/dev/ipmi0"};
  std::vector<std::string> openAttempts;
  std::vector<int> opened;
  std::vector<int> closed;
  std::vector<Sent> sends;
  std::map<int, std::deque<Answer>> queues;
  std::deque<unsigned char> codes;
  int sendError = 0;
  int waits = 0;
  timespec lastTimeout{};
  int nextFd = 10;
  Responder responder;
};

// The shared pause seam (HostProcess.h): records each pause in milliseconds.
class RecordingSleeper : public IHostSleeper {
 public:
  bool Sleep(std::chrono::milliseconds duration) override {
    std::lock_guard<std::mutex> guard(mutex);
    pauses.push_back(static_cast<uint64_t>(duration.count()));
    return true;
  }
  std::mutex mutex;
  std::vector<uint64_t> pauses;
};

// The shared host-command seam (HostProcess.h): records each command and its time-out.
class ScriptedShell : public IHostCommands {
 public:
  HostCommandResult Run(const std::string& command, std::chrono::milliseconds timeout) override {
    if (onRun) onRun(command);
    std::lock_guard<std::mutex> guard(mutex);
    commands.push_back(command);
    timeouts.push_back(timeout);
    HostCommandResult result;
    result.status = 0;
    for (const auto& [text, status] : statuses) {
      if (command.find(text) != std::string::npos) {
        result.status = status;
        break;
      }
    }
    return result;
  }
  HostCommandResult Read(const std::string& command, size_t,
                         std::chrono::milliseconds timeout) override {
    return Run(command, timeout);
  }
  // Status of the first command that contains the given text; 0 for every other command.
  std::vector<std::pair<std::string, int>> statuses;
  std::function<void(const std::string&)> onRun;  // sees each command before it runs
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::chrono::milliseconds> timeouts;
};

class FixedHostInfo : public IGTWIPMIHostInfo {
 public:
  int GetOSName() override { return osName; }
  int osName = 0;
};

// Installs the stand-ins, runs in a fresh working folder and tears the
// library's process-wide state down afterwards.
class IpmiPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTWIPMIPlatform::SetDeviceIo(&driver);
    HostProcess::SetSleeper(&sleeper);
    HostProcess::SetCommands(&shell);
    GTWIPMIPlatform::SetHostInfo(&hostInfo);
    previousDirectory = std::filesystem::current_path();
    char pattern[] = "/tmp/kq_gtwipmi_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDirectory = pattern;
    std::filesystem::current_path(workDirectory);
    ResetConfigurationReader();
  }
  void TearDown() override {
    GTWIPMISessionHandler::DestroyInstance();
    ResetConfigurationReader();
    GTWIPMIPlatform::SetDeviceIo(nullptr);
    HostProcess::SetSleeper(nullptr);
    HostProcess::SetCommands(nullptr);
    GTWIPMIPlatform::SetHostInfo(nullptr);
    std::filesystem::current_path(previousDirectory);
    std::filesystem::remove_all(workDirectory);
  }
  static void ResetConfigurationReader() {
    GTWIPMISession::GetXMLConfig().Release();
    GTWIPMISession::SetConfigurationFileName(
        GTWString("GTWIPMIConfig.xml", GTWString::GTWEncodingUTF8));
  }
  void WriteFile(const std::string& name, const std::string& content) {
    FILE* file = std::fopen((workDirectory / name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(content.c_str(), file);
    std::fclose(file);
  }
  std::string ReadFile(const std::string& name) {
    std::string text;
    if (FILE* file = std::fopen((workDirectory / name).c_str(), "r")) {
      char buffer[4096];
      size_t count;
      while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
      std::fclose(file);
    }
    return text;
  }
  static _GTWIPMICommandData Request(std::initializer_list<unsigned char> bytes,
                                     unsigned expected = 3) {
    _GTWIPMICommandData record;
    std::memset(&record, 0, sizeof record);
    record.nRequestLength = static_cast<uint32_t>(bytes.size());
    record.nResponseLength = expected;
    std::copy(bytes.begin(), bytes.end(), record.RequestBuffer);
    return record;
  }

  ScriptedDriver driver;
  RecordingSleeper sleeper;
  ScriptedShell shell;
  FixedHostInfo hostInfo;  // the host the IPMI library sees (kind of operating system)
  std::filesystem::path previousDirectory;
  std::filesystem::path workDirectory;
};
