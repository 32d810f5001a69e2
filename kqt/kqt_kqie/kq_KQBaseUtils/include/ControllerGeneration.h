// The Mirelo controller's generation, named once for every native module. Three encodings of it
// meet here, and this is the one place that maps them:
//  - the generation byte: what the controller answers to its generation request (net function
//    0x30, command 0xBD; response byte 8, which is reply data byte 5);
//  - the generation code that the storage client (GenerationType) and the Redfish client keep:
//    -1 not yet known, 0 older than T2 (or the request failed), 1 T2, 2 T3, 3 T4, 4 T5, 5 T6, 6 T7;
//  - the generation text that a Redfish service gives ("SystemGeneration": "T3" to "T7").
// Callers compare generations by name (the enumeration is ordered: PreT2 < T2 < ... < T7), never
// as bare numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace kq_generation {

enum class ControllerGeneration : int {
  Unknown = -1,  // not asked yet (a code only: no answer decodes to it)
  PreT2 = 0,     // older than T2, or the request failed
  T2 = 1,
  T3 = 2,
  T4 = 3,
  T5 = 4,
  T6 = 5,
  T7 = 6,
};

// The generation a generation byte stands for: 14 and below older than T2, 15 to 21 T2,
// 0x30-0x32 T4, 0x40-0x42 T5, 0x50-0x52 T6, 0x60-0x62 T7, and every other value from 22 up T3
// (0x33, 0x4F, 0x63, 0xFF ...).
ControllerGeneration FromGenerationByte(uint8_t generationByte);

// The generation code (-1 to 6) and back; any other code is Unknown.
int ToCode(ControllerGeneration generation);
ControllerGeneration FromCode(int code);

// The generation a Redfish service's "SystemGeneration" text names: the first of "T3", "T4",
// "T5", "T6", "T7", in that order, found anywhere in the text; PreT2 (code 0) when none is.
// (The service never names T2.)
ControllerGeneration FromServiceText(std::string_view text);

// "unknown", "pre-T2", "T2" ... "T7".
const char* Name(ControllerGeneration generation);

// T7 and later hold no storage of the controller's own for the host, take updates and give their
// update permissions over Redfish.
constexpr bool IsT7OrLater(ControllerGeneration generation) {
  return generation >= ControllerGeneration::T7;
}

// A generation the controller named (T2 to T7): neither unknown nor older than T2.
constexpr bool IsRecognised(ControllerGeneration generation) {
  return generation >= ControllerGeneration::T2 && generation <= ControllerGeneration::T7;
}

}  // namespace kq_generation
