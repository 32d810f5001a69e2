// The storage client keeps process-wide state (generation, request buffers, partition table); a
// test or a fuzz input starts from a clean one.
#pragma once

#include <cstring>

#include "GraelPartTable.h"
#include "GraelRequest.h"
#include "secureGrael.h"

inline void ResetZarnProcessState() {
  GenerationType = -1;
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  std::memset(&PollReqBuf, 0, sizeof PollReqBuf);
  for (auto& row : graelPartInfo) {
    row.mask = 0;
    row.present = 0;
    row.mountFolder.clear();
  }
}
