// The drop box: its size from the copy list and its creation on the controller.
#include <algorithm>
#include <cstring>

#include "GraelStaging.h"
#include "secureGrael.h"

const uint32_t eps = 0x100000;

namespace {

constexpr uint32_t kUnit = 0x8000;            // the create request counts 32 KiB units
constexpr uint64_t kLargest = 0x80000000ull;  // 2 GiB
constexpr uint32_t kSmallest = 0x10000;

void putU16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

uint16_t lowestBit(uint16_t bits) {
  for (unsigned bit = 0; bit < 8; ++bit)
    if (bits & (1u << bit)) return static_cast<uint16_t>(1u << bit);
  return 0;
}

}  // namespace

void secureGrael::CalculateAndAdjustPayloadSize(uint32_t& size) {
  // Summed wide and held at the largest 32-bit value: a wrapped sum would
  // size the drop box for a payload of a few bytes. The callers cap the result
  // at the copy limit (or refuse it), so the held value never reaches the wire.
  constexpr uint64_t kMost = 0xFFFFFFFFu;
  uint64_t sum = size;
  for (const auto& entry : copyList)
    if (entry.mode == filecopy || entry.mode == signedunzip)
      sum = std::min(kMost, sum + std::min(kMost, entry.size));
  if (sum <= 0xFFFF)
    sum = kSmallest;
  else if (sum % kUnit != 0)
    sum = (sum / kUnit + 1) * kUnit;
  const bool signedZipFirst = !copyList.empty() && copyList.front().mode == signedunzip;
  sum += signedZipFirst ? 5 * eps : eps;
  size = static_cast<uint32_t>(std::min(kMost, sum));
}

bool secureGrael::CreateDropBox(std::string /*name*/, uint32_t wantedSize, uint32_t& createdSize) {
  createdSize = 0;
  uint16_t before = 0;
  uint16_t after = 0;
  try {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    if (!IsSessionActive()) {
      ZARN_LOG("CreateDropBox called with NO active session");
      raiseStorageError(ZARN_NO_SESSION);
    }
    before = getDynPartIndexInfo();
    after = before;
    if (wantedSize > kLargest) {
      ZARN_LOG("ZARN size greater than 2GB");
      raiseStorageError(ZARN_DROPBOX_TOO_LARGE);
    }
    const uint64_t units = (uint64_t{wantedSize} + kUnit - 1) / kUnit;
    if (units > 0xFFFF) {  // the request's 16-bit count cannot carry it
      ZARN_LOG("ZARN size greater than 2GB");
      raiseStorageError(ZARN_DROPBOX_TOO_LARGE);
    }
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
    putU16(IPMIReqBuf.RequestBuffer + 5, static_cast<uint16_t>(units));
    std::memcpy(IPMIReqBuf.RequestBuffer + 7, dynDriveName, 6);
    IPMIReqBuf.RequestBuffer[13] = 0x40;
    if (IPMIRequest(GRAEL_CREATE_DYNAMIC_PARTITION, &IPMIReqBuf, 14, 9) != 0) {
      ZARN_LOG("CreateDropBox failed");
      raiseStorageError(ZARN_CREATE_DROPBOX_FAILED);
    }
    ZARN_LOG("CreateDynamicPartition succeeded");
    after = getDynPartIndexInfo();
    if (after == before) {
      ZARN_LOG("getDynPartIndexInfo BitMap = 0. Partition Invalid");
      graelPartInfo[0].mask = 0;
      raiseStorageError(ZARN_DROPBOX_EXISTS);
    }
    ZARN_LOG("getDynPartIndexInfo BitMap != 0. Partition is Valid");
    getDynPartInfo(static_cast<uint16_t>(after ^ before));
    if (graelPartInfo[0].mask == 0) {
      ZARN_LOG("DynPartInfo bitmap = 0");
      raiseStorageError(ZARN_DROPBOX_EXISTS);
    }
    createdSize = static_cast<uint32_t>(units * kUnit);
    ZARN_LOG("CreateDropBox succeeded");
    return true;
  } catch (const StorageError& error) {
    storeErrorInfo(error.byte());
    createdSize = 0;
    ZARN_LOG("CreateDropBox failed");
    if (error.byte() == ZARN_DROPBOX_EXISTS) {
      ZARN_LOG("Deleting created partition");
      if (!DeleteDropBox(lowestBit(static_cast<uint16_t>(after ^ before)))) {
        ZARN_LOG("DeleteDynamicPartition failed");
      }
      storeErrorInfo(ZARN_DROPBOX_EXISTS);
    }
    return false;
  } catch (...) {
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    createdSize = 0;
    ZARN_LOG("CreateDropBox failed");
    ZARN_LOG("ZARN internal error");
    return false;
  }
}
