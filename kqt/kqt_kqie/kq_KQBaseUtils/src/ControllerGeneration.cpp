/*
 * Turns a raw generation byte, an integer code or a service text into a ControllerGeneration, and
 * a generation back into a code or a printable name. Two constant tables drive the byte and text
 * lookups; there is no other state, so calls may come in whatever order. Bytes and texts that
 * match no table entry still get a real generation; only an out-of-range code gives Unknown.
 */
#include "ControllerGeneration.h"

namespace kq_generation {

namespace {

struct ByteRange {
  uint8_t first;
  uint8_t last;
  ControllerGeneration generation;
};

// The ranges in the order they are tested; what none of them holds is T3 from 22 up, T2 below.
constexpr ByteRange kNamedRanges[] = {
    {0x00, 0x0E, ControllerGeneration::PreT2}, {0x60, 0x62, ControllerGeneration::T7},
    {0x50, 0x52, ControllerGeneration::T6},    {0x40, 0x42, ControllerGeneration::T5},
    {0x30, 0x32, ControllerGeneration::T4},
};
constexpr uint8_t kFirstT3Byte = 0x16;  // 22

constexpr struct {
  std::string_view label;
  ControllerGeneration generation;
} kServiceLabels[] = {
    {"T3", ControllerGeneration::T3}, {"T4", ControllerGeneration::T4},
    {"T5", ControllerGeneration::T5}, {"T6", ControllerGeneration::T6},
    {"T7", ControllerGeneration::T7},
};

}  // namespace

// Both ends of a range count. 0x31 lies in 0x30 to 0x32 and gives T4, while 0x33 misses every
// range and, being at least 0x16, gives T3; 0x0F gives T2.
ControllerGeneration FromGenerationByte(uint8_t generationByte) {
  for (const ByteRange& range : kNamedRanges) {
    if (generationByte >= range.first && generationByte <= range.last) return range.generation;
  }
  return generationByte >= kFirstT3Byte ? ControllerGeneration::T3 : ControllerGeneration::T2;
}

int ToCode(ControllerGeneration generation) { return static_cast<int>(generation); }

ControllerGeneration FromCode(int code) {
  // The bounds guard the cast below, which checks nothing itself: the enum's values must run
  // without gaps from PreT2 to T7.
  if (code < ToCode(ControllerGeneration::PreT2) || code > ToCode(ControllerGeneration::T7))
    return ControllerGeneration::Unknown;
  return static_cast<ControllerGeneration>(code);
}

// The label may stand anywhere in the text, in upper case only. Table order decides, not position:
// "T5 or T3" gives T3. Empty text gives PreT2.
ControllerGeneration FromServiceText(std::string_view text) {
  for (const auto& label : kServiceLabels) {
    if (text.find(label.label) != std::string_view::npos) return label.generation;
  }
  return ControllerGeneration::PreT2;
}

const char* Name(ControllerGeneration generation) {
  switch (generation) {
    case ControllerGeneration::PreT2:
      return "pre-T2";
    case ControllerGeneration::T2:
      return "T2";
    case ControllerGeneration::T3:
      return "T3";
    case ControllerGeneration::T4:
      return "T4";
    case ControllerGeneration::T5:
      return "T5";
    case ControllerGeneration::T6:
      return "T6";
    case ControllerGeneration::T7:
      return "T7";
    case ControllerGeneration::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace kq_generation
