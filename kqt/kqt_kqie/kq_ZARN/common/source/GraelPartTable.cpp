/*
 * Fills the partition table once at program start, giving each row its label, name and size. The
 * mask and present fields are set later, from the controller's answers.
 */
#include "GraelPartTable.h"

#include <cstdio>

namespace {

struct NamedRow {
  uint16_t row;
  const char* name;
  uint16_t sizeMB;
  uint32_t kind;
};

// The partitions with a defined purpose; every other row is "Reserved".
constexpr NamedRow kNamedRows[] = {
    {1, "UEFI", 25, 1},
    {2, "Service_Diags", 15, 2},
    {3, "UKA", 100, 3},
    {4, "Online_Diags", 35, 1},
    {5, "WinPE", 200, 1},
    {21, "DriverStore", 150, 1},
    {22, "FirmwareImages", 160, 1},
    {23, "TidewellLog", 2, 1},
};

// Row 5 becomes GRL005, WinPE, 200 MB and 209715200 bytes, with isDefault 1. Row 7 is in no named
// entry and stays "Reserved" with size 0.
partInfoEntry makeRow(uint16_t row) {
  partInfoEntry entry{};
  entry.index = row;
  entry.name = "Reserved";
  entry.isStatic = 1;
  entry.kind = 0;
  entry.isDefault = row <= 20 ? 1 : 0;
  entry.generation = "N/A";
  if (row == 0) {
    entry.label = "SECUPD";
  } else {
    // Three letters, at most five digits of a 16-bit row and the closing zero need 9 bytes.
    char label[12];
    std::snprintf(label, sizeof label, "GRL%03u", static_cast<unsigned>(row));
    entry.label = label;
  }
  for (const auto& named : kNamedRows) {
    if (named.row == row) {
      entry.name = named.name;
      entry.sizeMB = named.sizeMB;
      entry.kind = named.kind;
      entry.generation = "T1";
    }
  }
  // Widened before multiplying, so the product is worked out in 64 bits.
  entry.sizeBytes = static_cast<uint64_t>(entry.sizeMB) * 1048576u;
  return entry;
}

struct TableBuilder {
  TableBuilder() {
    for (uint16_t row = 0; row < GRAEL_PART_ROWS; ++row) {
      graelPartInfo[row] = makeRow(row);
    }
  }
};

}  // namespace

partInfoEntry graelPartInfo[GRAEL_PART_ROWS];
partInfoEntry graelDynPartInfo[GRAEL_PART_ROWS];

namespace {
// Defined after the tables in the same unit, so it runs after their construction.
const TableBuilder tableBuilder;
}  // namespace
