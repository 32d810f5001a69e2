// The storage client's readers of the controller's answers, through the
// platform's IPMI seam (IZarnIpmi): the start-up (storage type, access state,
// generation, begin, partition index and labels, detach of everything, the
// leftover drop box), the partition and drop-box queries, the request layer's
// resends and status polls, and the client's end (drop box, session end).
// The input's format and the isolated host: storage_fuzz_host.h.
#include <cstddef>
#include <cstdint>

#include "storage_fuzz_host.h"

namespace {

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
  kqt_fuzz::StartStorageInput(data, size);
  {
    secureGrael client;
    client.secureGraelInit();
    askWithinSession(client);
  }
  kqt_fuzz::EndStorageInput();
  return 0;
}
