// The controller's partition table: row 0 the drop box "SECUPD", rows 1 to 256
// the static partitions "GRL001" to "GRL256".
#pragma once

#include <cstdint>
#include <string>

struct partInfoEntry {
  uint16_t index;
  std::string name;
  uint32_t isStatic;
  uint16_t sizeMB;
  std::string label;
  uint32_t kind;
  uint8_t isDefault;
  std::string generation;
  std::string mountFolder;  // where an attach mounted the partition; empty otherwise
  uint16_t mask;            // the partition's bit in wire byte order; 0 until reported
  uint8_t present;          // 1 once the controller reported the partition
  uint64_t sizeBytes;
};

constexpr unsigned GRAEL_PART_ROWS = 257;
constexpr uint16_t GRAEL_LAST_ROW = 256;

extern partInfoEntry graelPartInfo[GRAEL_PART_ROWS];
extern partInfoEntry graelDynPartInfo[GRAEL_PART_ROWS];
