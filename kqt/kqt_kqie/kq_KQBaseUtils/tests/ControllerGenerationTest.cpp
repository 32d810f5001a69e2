#include <string>

#include <gtest/gtest.h>

#include "ControllerGeneration.h"

namespace {

using kq_generation::ControllerGeneration;
using G = ControllerGeneration;

// Every boundary of the generation byte's ranges, and values just outside the named ranges.
TEST(ControllerGeneration, GenerationBytesDecodeByTheirRanges) {
  const struct {
    uint8_t byte;
    G generation;
  } cases[] = {
      {0x00, G::PreT2}, {0x0E, G::PreT2}, {0x0F, G::T2}, {0x10, G::T2}, {0x15, G::T2},
      {0x16, G::T3},    {0x22, G::T3},    {0x2F, G::T3}, {0x30, G::T4}, {0x32, G::T4},
      {0x33, G::T3},    {0x3F, G::T3},    {0x40, G::T5}, {0x42, G::T5}, {0x43, G::T3},
      {0x4F, G::T3},    {0x50, G::T6},    {0x52, G::T6}, {0x53, G::T3}, {0x5F, G::T3},
      {0x60, G::T7},    {0x61, G::T7},    {0x62, G::T7}, {0x63, G::T3}, {0x70, G::T3},
      {0xFF, G::T3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.byte));
    EXPECT_EQ(kq_generation::FromGenerationByte(c.byte), c.generation);
  }
}

// The codes the storage client and the Redfish client keep, their names and the facts callers ask.
TEST(ControllerGeneration, CodesNamesAndFactsOfEachGeneration) {
  const struct {
    G generation;
    int code;
    const char* name;
    bool t7OrLater;
    bool recognised;
  } cases[] = {
      {G::Unknown, -1, "unknown", false, false},
      {G::PreT2, 0, "pre-T2", false, false},
      {G::T2, 1, "T2", false, true},
      {G::T3, 2, "T3", false, true},
      {G::T4, 3, "T4", false, true},
      {G::T5, 4, "T5", false, true},
      {G::T6, 5, "T6", false, true},
      {G::T7, 6, "T7", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kq_generation::ToCode(c.generation), c.code);
    EXPECT_EQ(kq_generation::FromCode(c.code), c.generation);
    EXPECT_STREQ(kq_generation::Name(c.generation), c.name);
    EXPECT_EQ(kq_generation::IsT7OrLater(c.generation), c.t7OrLater);
    EXPECT_EQ(kq_generation::IsRecognised(c.generation), c.recognised);
  }
  for (int code : {-2, 7, 0x60, 1000}) EXPECT_EQ(kq_generation::FromCode(code), G::Unknown) << code;
  EXPECT_LT(G::T6, G::T7);
  EXPECT_LT(G::PreT2, G::T2);
}

// The Redfish service's text: the first label of T3 to T7, in that order, found anywhere in it.
TEST(ControllerGeneration, ServiceTextsNameTheirFirstLabel) {
  const struct {
    const char* text;
    G generation;
  } cases[] = {
      {"T3", G::T3},        {"T7", G::T7},        {"T6 Gen Server", G::T6},
      {"T7 and T3", G::T3}, {"Mirelo T5", G::T5}, {"", G::PreT2},
      {"T2", G::PreT2},     {"T8", G::PreT2},     {"t7", G::PreT2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kq_generation::FromServiceText(c.text), c.generation);
  }
}

}  // namespace
