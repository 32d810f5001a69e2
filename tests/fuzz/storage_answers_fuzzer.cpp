// The storage client's readers of the controller's answers, through the
// platform's IPMI seam (IZarnIpmi): the start-up (storage type, access state,
// generation, begin, partition index and labels, detach of everything, the
// leftover drop box), the partition and drop-box queries, the request layer's
// resends and status polls, and the client's end (drop box, session end).
//
// The input is the controller's answers, in order: a length byte (its low five
// bits: how many bytes follow, completion code first; bit 7: the answer is lost
// in the transport), then those bytes. Once the input is used up every request
// is lost and every pause is cut short, as a stop request would, so each run
// ends soon. No host command runs and no folder is made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GTWIPMITypes.h"
#include "GraelPartTable.h"
#include "GraelRequest.h"
#include "HostProcess.h"
#include "ZarnPlatform.h"
#include "ZarnProcessState.h"
#include "secureGrael.h"

namespace {

class Answers : public IZarnIpmi {
 public:
  void Reset(const std::uint8_t* data, std::size_t size) {
    m_data = data;
    m_left = size;
  }
  bool UsedUp() const { return m_left == 0; }

  int Request(_GTWIPMICommandData* record) override {
    if (m_left == 0) return GTWIPMI_TRANSPORT_FAILURE;
    const std::uint8_t head = *m_data++;
    --m_left;
    if ((head & 0x80) != 0) return GTWIPMI_TRANSPORT_FAILURE;
    std::size_t length = head & 0x1F;
    if (length > m_left) length = m_left;
    const std::size_t room = GTWIPMI_MAX_BUFFER_LENGTH - 2;
    std::memset(record->ResponseBuffer, 0, GTWIPMI_MAX_BUFFER_LENGTH);
    record->ResponseBuffer[0] = static_cast<unsigned char>(record->RequestBuffer[0] | 1);
    record->ResponseBuffer[1] = record->RequestBuffer[1];
    std::memcpy(record->ResponseBuffer + 2, m_data, length < room ? length : room);
    record->nResponseLength = static_cast<std::uint32_t>(2 + length);
    m_data += length;
    m_left -= length;
    return GTWIPMI_SUCCESS;
  }

 private:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_left = 0;
};

Answers g_answers;

// Pauses take no time; once the answers are used up, a stop request cuts them short.
class NoPauses : public IHostSleeper {
 public:
  bool Sleep(std::chrono::milliseconds) override { return !g_answers.UsedUp(); }
};

class NoCommands : public IHostCommands {
 public:
  HostCommandResult Run(const std::string&, std::chrono::milliseconds) override {
    HostCommandResult result;
    result.status = 0;
    return result;
  }
  HostCommandResult Read(const std::string& command, std::size_t,
                         std::chrono::milliseconds timeout) override {
    return Run(command, timeout);
  }
};

// No folders, links or mounts: the client has no private folder to mount in.
class NoFiles : public IZarnFiles {
 public:
  bool MakeFolders(const std::string&) override { return false; }
  bool IsRootOnlyFolder(const std::string&) override { return false; }
  bool ReplaceLink(const std::string&, const std::string&) override { return false; }
  void RemoveLinksStartingWith(const std::string&) override {}
  void RemoveFile(const std::string&) override {}
  bool RemoveFolder(const std::string&) override { return false; }
  bool IsMountPoint(const std::string&) override { return false; }
  int Unmount(const std::string&) override { return 22; }
  std::string MakePrivateFolder(const std::string&) override { return ""; }
  std::vector<std::string> MountPointsUnder(const std::string&) override { return {}; }
  std::vector<std::string> ListFolder(const std::string&) override { return {}; }
  bool LockFolder(const std::string&) override { return false; }
  void UnlockFolder(const std::string&) override {}
};

NoPauses g_pauses;
NoCommands g_commands;
NoFiles g_files;

// The queries a flow makes within its session.
void askWithinSession(secureGrael& client) {
  client.session = sessionHandle{0x0101, true, 0, 0};
  client.getPartInfo(client.getPartIndexInfo());
  client.getDynPartInfo(client.getDynPartIndexInfo());
  std::uint16_t dynamic = 0x00FF;
  client.deleteDynPartWithName(dynamic, dynDriveName);
  client.DetachAll();
  client.IsGraelEnabled();
  client.iST3Mirelo();
  client.DetachGraelPartition(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    ZarnPlatform::SetIpmi(&g_answers);
    ZarnPlatform::SetFiles(&g_files);
    HostProcess::SetSleeper(&g_pauses);
    HostProcess::SetCommands(&g_commands);
    return true;
  }();
  (void)installed;
  ResetZarnProcessState();
  g_answers.Reset(data, size);
  {
    secureGrael client;
    client.secureGraelInit();
    askWithinSession(client);
  }
  return 0;
}
