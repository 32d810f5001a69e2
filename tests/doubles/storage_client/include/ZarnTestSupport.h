// Scripted stand-ins for the storage client's host services: a controller
// that answers record by record, the shared host-command and pause seams
// recorded and scripted (RecordedHost.h), file operations that only record
// their changes (written as the commands they stand for) over a scripted set of
// mounts, and a USB storage probe with a programmable answer.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CLinuxImpl.h"
#include "CPlatformLayer.h"
#include "HostProcess.h"
#include "IpmiTestPlatform.h"
#include "RecordedHost.h"
#include "ZarnPlatform.h"
#include "ZarnProcessState.h"
#include "secureGrael.h"

using Bytes = std::vector<unsigned char>;

// One answer of the scripted controller: the library's result and, for 0, the
// completion code and data (response bytes 2 on). A successful answer is as long
// as the request expects (zeros after the data) unless a length is given.
struct Reply {
  int rc = 0;
  Bytes bytes{0x00};
  int length = -1;  // the whole answer's length (response bytes 0 on); -1: as expected
};

inline Reply Status(unsigned char code, Bytes data = {}) {
  Reply reply;
  reply.bytes.assign(1, code);
  for (unsigned char byte : data) reply.bytes.push_back(byte);
  return reply;
}

inline Reply TransportFailure() { return Reply{GTWIPMI_TRANSPORT_FAILURE, {}}; }
// The driver refused the send; the library leaves completion code 1 in the record.
inline Reply SendRefused() { return Reply{GTWIPMI_SEND_REFUSED, {0x01}}; }

// A successful answer of the given whole length, whatever the request expects.
inline Reply SizedAnswer(int length, Bytes data = {}) {
  Reply reply = Status(0, std::move(data));
  reply.length = length;
  return reply;
}

class ScriptedController : public IZarnIpmi {
 public:
  int Request(_GTWIPMICommandData* record) override {
    Bytes request(record->RequestBuffer, record->RequestBuffer + record->nRequestLength);
    requests.push_back(request);
    Reply reply = queued.empty() ? (fallback ? fallback(request) : Status(0x00)) : queued.front();
    if (!queued.empty()) {
      queued.pop_front();
    }
    if (reply.rc == GTWIPMI_SEND_REFUSED) {
      record->ResponseBuffer[2] = 0x01;
    }
    if (reply.rc != 0) {
      return reply.rc;
    }
    record->ResponseBuffer[0] = static_cast<unsigned char>(request.empty() ? 0 : request[0] | 1);
    record->ResponseBuffer[1] = request.size() > 1 ? request[1] : 0;
    std::memcpy(record->ResponseBuffer + 2, reply.bytes.data(), reply.bytes.size());
    uint32_t length = static_cast<uint32_t>(2 + reply.bytes.size());
    if (reply.length >= 0) {
      length = static_cast<uint32_t>(reply.length);
    } else if (!reply.bytes.empty() && reply.bytes[0] == 0 && length < record->nResponseLength) {
      length = record->nResponseLength;
    }
    std::memset(record->ResponseBuffer + 2 + reply.bytes.size(), 0,
                GTWIPMI_MAX_BUFFER_LENGTH - 2 - reply.bytes.size());
    record->nResponseLength = length;
    return 0;
  }

  // Requests whose first bytes are the given prefix.
  std::vector<Bytes> Matching(const Bytes& prefix) const {
    std::vector<Bytes> found;
    for (const auto& request : requests) {
      if (request.size() >= prefix.size() &&
          std::equal(prefix.begin(), prefix.end(), request.begin())) {
        found.push_back(request);
      }
    }
    return found;
  }

  std::vector<Bytes> requests;
  std::deque<Reply> queued;                     // answered first, in order
  std::function<Reply(const Bytes&)> fallback;  // then this; none: completion code 0
};

// The shared host-command and pause seams (RecordedHost.h), scripted: a command
// answers the status of the first text of `statuses` it contains (0 otherwise),
// a read the output of the first text of `outputs` it contains, and a command
// containing a text of `hangs` runs into its time-out. From pause number
// `stopAtPause` (counting from 1) on, a stop request cuts each pause short, as
// a signal or the run's deadline would.
class ScriptedHost : public RecordedHost {
 public:
  HostCommandResult Run(const std::string& command, std::chrono::milliseconds timeout) override {
    HostCommandResult answer = RecordedHost::Run(command, timeout);
    for (const auto& [text, status] : statuses) {
      if (command.find(text) != std::string::npos) {
        answer.status = status;
        break;
      }
    }
    return EndedOrHung(command, answer);
  }
  HostCommandResult Read(const std::string& command, size_t maxBytes,
                         std::chrono::milliseconds timeout) override {
    HostCommandResult answer = RecordedHost::Run(command, timeout);
    for (const auto& [text, out] : outputs) {
      if (command.find(text) != std::string::npos) {
        answer.output = out.substr(0, maxBytes);
        break;
      }
    }
    return EndedOrHung(command, answer);
  }
  bool Sleep(std::chrono::milliseconds duration) override {
    RecordedHost::Sleep(duration);
    return stopAtPause == 0 || pauses.size() < stopAtPause;
  }
  bool Ran(const std::string& text) const {
    for (const auto& command : commands) {
      if (command.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::chrono::milliseconds Total() const {
    std::chrono::milliseconds total{0};
    for (auto pause : pauses) total += pause;
    return total;
  }
  std::vector<std::pair<std::string, int>> statuses;         // first command containing the text
  std::vector<std::pair<std::string, std::string>> outputs;  // read-pipe output by text
  std::vector<std::string> hangs;                            // commands that never end
  // The pause (counted from 1) that a stop request cuts short, and every later one; 0: none.
  size_t stopAtPause = 0;

 private:
  HostCommandResult EndedOrHung(const std::string& command, HostCommandResult answer) const {
    for (const auto& text : hangs) {
      if (command.find(text) != std::string::npos) {
        answer.timedOut = true;
        answer.status = -1;
      }
    }
    return answer;
  }
};

// The private folder the scripted file operations hand out.
inline const std::string kPrivateFolder = "/tmp/grael-TEST01";

class ScriptedZarnFiles : public IZarnFiles {
 public:
  bool MakeFolders(const std::string& path) override {
    calls.push_back("mkdir -p " + path);
    return foldersMade;
  }
  bool IsRootOnlyFolder(const std::string&) override { return folderRootOnly; }
  bool ReplaceLink(const std::string& target, const std::string& link) override {
    calls.push_back("ln -sf " + target + " " + link);
    return linkMade;
  }
  void RemoveLinksStartingWith(const std::string& pathPrefix) override {
    calls.push_back("rm -f " + pathPrefix + "*");
  }
  void RemoveFile(const std::string& path) override { calls.push_back("rm -f " + path); }
  bool RemoveFolder(const std::string& path) override {
    calls.push_back("rmdir " + path);
    return !IsMountPoint(path);
  }
  bool IsMountPoint(const std::string& path) override {
    return std::find(mounts.begin(), mounts.end(), path) != mounts.end();
  }
  // A queued error comes first; then the folder's topmost mount goes, or EINVAL: nothing mounted.
  int Unmount(const std::string& folder) override {
    calls.push_back("umount " + folder);
    if (!unmountErrors.empty()) {
      const int error = unmountErrors.front();
      unmountErrors.pop_front();
      return error;
    }
    const auto mount = std::find(mounts.rbegin(), mounts.rend(), folder);
    if (mount == mounts.rend()) return EINVAL;
    mounts.erase(std::next(mount).base());
    return 0;
  }
  std::string MakePrivateFolder(const std::string& pathTemplate) override {
    calls.push_back("mkdtemp " + pathTemplate);
    if (!madeFirst.empty()) {
      const std::string made = madeFirst.front();
      madeFirst.pop_front();
      return made;
    }
    return privateFolder;
  }
  std::vector<std::string> MountPointsUnder(const std::string& folder) override {
    std::vector<std::string> inside;
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
      if (it->rfind(folder + "/", 0) == 0) inside.push_back(*it);
    }
    return inside;
  }
  std::vector<std::string> ListFolder(const std::string& folder) override {
    const auto listing = listings.find(folder);
    return listing != listings.end() ? listing->second : entries;
  }
  bool LockFolder(const std::string& folder) override {
    calls.push_back("lock " + folder);
    return lockedElsewhere.count(folder) == 0;
  }
  void UnlockFolder(const std::string&) override {}
  std::vector<std::string> calls;
  std::map<std::string, std::vector<std::string>> listings;  // by folder, before `entries`
  std::set<std::string> lockedElsewhere;                     // folders another process locked
  std::string privateFolder = kPrivateFolder;                // what mkdtemp makes; empty: it fails
  std::deque<std::string> madeFirst;                         // what mkdtemp makes before that
  std::vector<std::string> entries;                          // what a folder listing shows
  bool foldersMade = true;
  bool folderRootOnly = true;
  bool linkMade = true;
  std::vector<std::string> mounts;  // mount points, one entry per stacked mount
  std::deque<int> unmountErrors;    // answers of the next unmounts, in order
};

class FakeUsbPlatform : public CLinuxImpl {
 public:
  bool isUSBblocklisted() override { return blocklisted; }
  void unloadUSB() override {}
  bool blocklisted = false;
};

// Runs each test in a fresh working folder with the IPMI library's scripted
// driver underneath and the storage client's host services replaced; resets
// the client's process-wide state around each test.
class ZarnClientTest : public IpmiPlatformTest {
 protected:
  void SetUp() override {
    IpmiPlatformTest::SetUp();
    ZarnPlatform::SetIpmi(&controller);
    ZarnPlatform::SetFiles(&zarnFiles);
    HostProcess::SetSleeper(&host);
    HostProcess::SetCommands(&host);
    previousPlatform = CPlatformLayer::m_pPlatformImpl;
    CPlatformLayer::m_pPlatformImpl = &usb;
    ResetProcessState();
  }
  void TearDown() override {
    // A client left to the fixture ends against plain answers: a test's scripted
    // answers may capture what its body held on the stack.
    controller.fallback = nullptr;
    controller.queued.clear();
    client.reset();
    CPlatformLayer::m_pPlatformImpl = previousPlatform;
    ZarnPlatform::SetIpmi(nullptr);
    ZarnPlatform::SetFiles(nullptr);
    ResetProcessState();
    IpmiPlatformTest::TearDown();
  }
  static void ResetProcessState() { ResetZarnProcessState(); }
  // A constructed client whose controller answers every request with success.
  secureGrael& Client() {
    if (!client) client = std::make_unique<secureGrael>();
    return *client;
  }
  // A client that holds a session with the given handle; the construction's requests are forgotten.
  secureGrael& ClientWithSession(uint16_t handle = 0x1234) {
    secureGrael& c = Client();
    c.session.handle = handle;
    c.session.isActive = true;
    controller.requests.clear();
    host.pauses.clear();
    host.commands.clear();
    zarnFiles.calls.clear();
    return c;
  }

  ScriptedController controller;
  ScriptedHost host;  // the host's commands and pauses
  ScriptedZarnFiles zarnFiles;
  FakeUsbPlatform usb;
  IPlatformImpl* previousPlatform = nullptr;
  std::unique_ptr<secureGrael> client;
};
