// The storage client keeps process-wide state (generation, request buffers, both partition tables
// with the names and labels the controller reported, the drop box's mount folder, the KVL request
// list); a test or a fuzz input starts from a clean one.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "GraelPartTable.h"
#include "GraelRequest.h"
#include "QueryKVL.h"
#include "secureGrael.h"

// The partition tables as the process started with them; taken by the first reset, which runs
// before any client is made.
struct ZarnPristineTables {
  std::array<partInfoEntry, GRAEL_PART_ROWS> fixed;
  std::array<partInfoEntry, GRAEL_PART_ROWS> dynamic;
};

inline const ZarnPristineTables& ZarnStartTables() {
  static const ZarnPristineTables tables = [] {
    ZarnPristineTables taken;
    std::copy(std::begin(graelPartInfo), std::end(graelPartInfo), taken.fixed.begin());
    std::copy(std::begin(graelDynPartInfo), std::end(graelDynPartInfo), taken.dynamic.begin());
    return taken;
  }();
  return tables;
}

inline void ResetZarnProcessState() {
  const ZarnPristineTables& start = ZarnStartTables();
  GenerationType = -1;
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  std::memset(&PollReqBuf, 0, sizeof PollReqBuf);
  std::memset(DynMountPoint, 0, sizeof DynMountPoint);
  KvlRequest.clear();
  std::copy(start.fixed.begin(), start.fixed.end(), std::begin(graelPartInfo));
  std::copy(start.dynamic.begin(), start.dynamic.end(), std::begin(graelDynPartInfo));
}
