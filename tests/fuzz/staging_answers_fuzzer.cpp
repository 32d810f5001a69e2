// The staging side of the storage client, reading the controller's answers through its IPMI seam:
// the capability and digest queries, drop-box creation (with the index reads before and after it)
// and deletion, the digest hand-over (both generations' forms), the stage and stage-and-update
// requests with their resends and status polls, the update service's state, the state flag (read
// and set), the signed-zip requests and the virtual AC cycle, within a session the client then
// ends.
//
// The first input byte is the controller generation's code the client has already learned (its
// low three bits: -1 unknown to 6), which picks the generation's forms; the rest is the answers
// in order, as storage_fuzz_host.h describes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage_fuzz_host.h"

namespace {

const std::string kDigest(64, 'a');  // a SHA-256 digest in hexadecimal

void stage(secureGrael& client) {
  client.session = sessionHandle{0x0101, true, 0, 0};
  client.checkIfT3PlusIPMISupported();
  const digestType digest = client.QuerySupportedSecurtyMethod();
  std::uint32_t created = 0;
  client.CreateDropBox(dynDriveName, 0x20000, created);
  client.SecureGraelCopy(client.session, kDigest.substr(0, 32), 1);
  client.SecureGraelCopyT3Plus(client.session, kDigest, digest);
  client.pollForStatus();
  client.sendIPMICommandToStageAndUpdate(false, digest);
  client.sendIPMICommandToStageAndUpdate(true, digest);
  client.pollForTWStatus();
  std::uint8_t flag = 0;
  client.getStateFlag(flag);
  client.setStateFlag(static_cast<std::uint8_t>(flag ^ 1));
  if (client.beginSecureUpdate(client.session, created)) {
    client.processSecureUpdate(client.session, kDigest);
    client.endSecureUpdate(client.session);
  }
  client.StagevACResetRequestSIPMI();
  client.deleteDynamicPartition();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kqt_fuzz::StartStorageInput(data + 1, size - 1);
  GenerationType = static_cast<int>(data[0] & 0x07) - 1;
  {
    secureGrael client;
    stage(client);
  }
  kqt_fuzz::EndStorageInput();
  return 0;
}
