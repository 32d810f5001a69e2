// The controller queries decoded from scripted answers: the request bytes they send and what each
// completion code and data byte turns into.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IPMIBrandDetails.h"
#include "RecordedHost.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Answers every request with the next scripted result: a library result and the response bytes
// from the completion code on (net function and command are filled in).
class ScriptedChannel : public IBrandIpmiChannel {
 public:
  // The bytes start at the completion code, so index n here is response byte n + 2 for the code
  // under test.
  struct Answer {
    int result = GTWIPMI_SUCCESS;
    Bytes fromCompletionCode;
    int forcedLength = -1;  // a response length the library reported regardless of the bytes
  };
  std::vector<Answer> answers;
  std::vector<Bytes> requests;
  std::vector<uint32_t> responseLengths;
  std::vector<unsigned> sleeps;

  int Request(_GTWIPMICommandData& record) override {
    // Request and expected length are recorded before the answer is written, because the length
    // field is overwritten below.
    requests.emplace_back(record.RequestBuffer, record.RequestBuffer + record.nRequestLength);
    responseLengths.push_back(record.nResponseLength);
    // Once the script runs out, each further request fails with 320, so an unplanned extra request
    // cannot pass for a good answer.
    const Answer answer = next < answers.size() ? answers[next++] : Answer{320, {}};
    // An IPMI response carries the request's net function plus one, for example 0x31 for 0x30.
    record.ResponseBuffer[0] = record.RequestBuffer[0] + 1;
    record.ResponseBuffer[1] = record.RequestBuffer[1];
    // Only the scripted bytes are written; the bytes after them keep what the record held, which
    // is zero on a first send.
    std::copy(answer.fromCompletionCode.begin(), answer.fromCompletionCode.end(),
              record.ResponseBuffer + 2);
    // The two added bytes are the net function and command. A forced length lets a case report a
    // length that does not match its bytes.
    record.nResponseLength = answer.forcedLength >= 0
                                 ? static_cast<uint32_t>(answer.forcedLength)
                                 : static_cast<uint32_t>(answer.fromCompletionCode.size() + 2);
    return answer.result;
  }
  // Records the pause instead of waiting, so the session test does not take three seconds.
  void Sleep(unsigned seconds) override { sleeps.push_back(seconds); }

 private:
  size_t next = 0;
};

// Takes ownership of a malloc'ed text and frees it on return. Null becomes "<null>", which keeps
// it distinct from an empty string in the comparisons.
std::string TakeText(char* text) {
  std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
  return text == nullptr ? std::string("<null>") : std::string(text);
}

TEST(IPMIBrandDetails, LockdownKeepsItsLastUsableAnswer) {
  ScriptedChannel channel;
  channel.answers = {
      {0, {0xC1}},                             // refused: flag 0, code C1
      {320, {}},                               // transport failure: unchanged
      {0, {0xCC}},                             // other code: unchanged
      {0, {0x00, 0, 0, 0, 0, 0, 0, 0, 0x02}},  // byte 10 non-zero: locked
      {0, {0x00, 0, 0, 0, 0, 0, 0, 0, 0x00}},  // byte 10 zero: open
  };
  IPMIBrandDetails details(channel);
  // One state runs through all five queries, since the test is about what each answer keeps or
  // replaces.
  BrandLockdownState state;
  struct Step {
    uint8_t flag;
    uint64_t code;
  };
  // The refusal sets code C1, the next two answers leave it there, and the first good answer
  // clears it while setting the flag. The last step shows the flag going back to 0.
  const Step expected[] = {{0, 0xC1}, {0, 0xC1}, {0, 0xC1}, {1, 0}, {0, 0}};
  for (const Step& step : expected) {
    details.QueryLockdown(state);
    EXPECT_EQ(state.flag, step.flag);
    EXPECT_EQ(state.refusalCode, step.code);
  }
  EXPECT_EQ(channel.requests[0], (Bytes{0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(channel.responseLengths[0], 32u);
}

TEST(IPMIBrandDetails, BrandStatusByCompletionCodeAndLength) {
  struct Case {
    const char* name;
    ScriptedChannel::Answer answer;
    int32_t status;
  };
  // The two length cases carry the same bytes as "status byte", with 4 in response byte 5, so only
  // the reported length turns their result into 0. The 0xF0 case shows that the byte is passed on
  // as 240, not sign-extended or limited to 4.
  const Case cases[] = {
      {"transport failure", {320, {}}, 0},
      {"no brand data 01", {0, {0x01}}, 0},
      {"no brand data 03", {0, {0x03}}, 0},
      {"no brand data C1", {0, {0xC1}}, 0},
      {"default brand 05", {0, {0x05}}, 1},
      {"other refusal", {0, {0xC0}}, -1},
      {"length 1", {0, {0x00, 0x12, 0x00, 0x04}, 1}, 0},
      {"length low byte 0", {0, {0x00, 0x12, 0x00, 0x04}, 0x100}, 0},
      {"status byte", {0, {0x00, 0x12, 0x00, 0x04}}, 4},
      {"status byte high", {0, {0x00, 0x12, 0x00, 0xF0}}, 0xF0},
  };
  for (const Case& c : cases) {
    // A fresh channel for each case makes requests[0] the request of that case.
    ScriptedChannel channel;
    channel.answers = {c.answer};
    IPMIBrandDetails details(channel);
    EXPECT_EQ(details.GetPMStatus(), c.status) << c.name;
    EXPECT_EQ(channel.requests[0], (Bytes{0x30, 0xA9, 0x12, 0x00, 0x00, 0x00})) << c.name;
  }
}

TEST(IPMIBrandDetails, ProductNamesAreCopiedFromByteFive) {
  ScriptedChannel channel;
  // Each text starts at the fourth scripted byte, which is response byte 5. The last one has no
  // terminator of its own and ends at the zeroed byte behind it.
  channel.answers = {
      {0, {0x00, 0x14, 0x00, 'K', 'Q', ' ', 'X', 0x00}},
      {0, {0x00, 0x14, 0x00, 0x00}},  // empty text: an allocated empty string
      {0, {0xD4}},                    // refused: null
      {320, {}},                      // no answer: null
      {0, {0x00, 0x13, 0x00, 'D', 'e', 'f'}},
  };
  IPMIBrandDetails details(channel);
  EXPECT_EQ(TakeText(details.GetProductName()), "KQ X");
  EXPECT_EQ(TakeText(details.GetProductName()), "");
  EXPECT_EQ(TakeText(details.GetProductName()), "<null>");
  EXPECT_EQ(TakeText(details.GetProductName()), "<null>");
  EXPECT_EQ(TakeText(details.GetDefaultProductName()), "Def");
  EXPECT_EQ(channel.requests[0], (Bytes{0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}));
  EXPECT_EQ(channel.responseLengths[0], 22u);
  EXPECT_EQ(channel.requests[4], (Bytes{0x30, 0xA9, 0x13, 0x00, 0x00, 0x00}));
  EXPECT_EQ(channel.responseLengths[4], 23u);
}

TEST(IPMIBrandDetails, ProductNameFillingTheWholeBufferStaysInside) {
  ScriptedChannel channel;
  Bytes answer = {0x00, 0x14, 0x00};
  // With the two bytes filled in by the channel, this answer takes up the whole response buffer
  // and leaves no zero to end the text. Three of its bytes precede the text, so
  // GTWIPMI_MAX_BUFFER_LENGTH - 5 letters remain.
  answer.resize(GTWIPMI_MAX_BUFFER_LENGTH - 2, 'A');
  channel.answers = {{0, answer}};
  IPMIBrandDetails details(channel);
  EXPECT_EQ(TakeText(details.GetProductName()), std::string(GTWIPMI_MAX_BUFFER_LENGTH - 5, 'A'));
}

TEST(IPMIBrandDetails, DefaultSystemIdAsFourUpperCaseDigits) {
  struct Case {
    ScriptedChannel::Answer answer;
    const char* text;
  };
  // The values check the byte order and the padding: 0x05, 0x00 reads as 0005, while 0x00, 0x0A
  // reads as 0A00.
  const Case cases[] = {
      {{0, {0x00, 0x11, 0xCD, 0xAB}}, "ABCD"},
      {{0, {0x00, 0x11, 0x05, 0x00}}, "0005"},
      {{0, {0x00, 0x11, 0x00, 0x0A}}, "0A00"},
      {{0, {0x80}}, "<null>"},
      {{320, {}}, "<null>"},
  };
  for (const Case& c : cases) {
    ScriptedChannel channel;
    channel.answers = {c.answer};
    IPMIBrandDetails details(channel);
    EXPECT_EQ(TakeText(details.GetDefaultSystemID()), c.text);
    EXPECT_EQ(channel.requests[0], (Bytes{0x06, 0x59, 0x00, 0xC9, 0x00, 0x00}));
    EXPECT_EQ(channel.responseLengths[0], 5u);
  }
}

TEST(IPMIBrandDetails, GenerationCodesOfT7) {
  struct Case {
    ScriptedChannel::Answer answer;
    bool t7;
  };
  // The seventh scripted byte is response byte 8. The codes step across both edges of the accepted
  // range, 0x60 to 0x62, and a refusal with 0x60 in place shows that the completion code is
  // checked first.
  const Case cases[] = {
      {{0, {0x00, 0, 0, 0, 0, 0, 0x5F}}, false},
      {{0, {0x00, 0, 0, 0, 0, 0, 0x60}}, true},
      {{0, {0x00, 0, 0, 0, 0, 0, 0x61}}, true},
      {{0, {0x00, 0, 0, 0, 0, 0, 0x62}}, true},
      {{0, {0x00, 0, 0, 0, 0, 0, 0x63}}, false},
      {{0, {0xC1, 0, 0, 0, 0, 0, 0x60}}, false},
      {{320, {}}, false},
  };
  for (const Case& c : cases) {
    ScriptedChannel channel;
    channel.answers = {c.answer};
    IPMIBrandDetails details(channel);
    EXPECT_EQ(details.IsSystemT7(), c.t7);
    EXPECT_EQ(channel.requests[0], (Bytes{0x30, 0xBD}));
  }
}

TEST(IPMIBrandDetails, ColdResetCountsDeliveryNotTheCompletionCode) {
  ScriptedChannel channel;
  // The first answer is a refusal that was delivered, the second a failed request; only the second
  // makes the call return false.
  channel.answers = {{0, {0xD5}}, {320, {}}};
  IPMIBrandDetails details(channel);
  EXPECT_TRUE(details.SendColdReset());
  EXPECT_FALSE(details.SendColdReset());
  EXPECT_EQ(channel.requests[0], (Bytes{0x06, 0x02}));
  EXPECT_EQ(channel.responseLengths[0], 10u);
}

TEST(IPMIBrandDetails, BrandInformationPathEndsTheSessionItOpened) {
  ScriptedChannel channel;
  // The handle bytes 0x34, 0x12 stand in response bytes 5 and 6, so both later requests must carry
  // 0x34, 0x12 in the same order.
  channel.answers = {{0, {0x00, 0x21, 0x00, 0x34, 0x12}}, {0, {0x00}}, {0, {0x00}}};
  IPMIBrandDetails details(channel);
  EXPECT_EQ(details.GetBrandInformationPath(), 0);
  ASSERT_EQ(channel.requests.size(), 3u);
  EXPECT_EQ(channel.requests[0], (Bytes{0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0, 0, 0, 0, 0, 0}));
  // The end request has to come before the close request, and the two differ in their number of
  // trailing zeros, four against two.
  EXPECT_EQ(channel.requests[1], (Bytes{0x30, 0xA2, 0x23, 0x34, 0x12, 0, 0, 0, 0}));
  EXPECT_EQ(channel.requests[2], (Bytes{0x30, 0xA2, 0x01, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(channel.responseLengths[1], 32u);
  EXPECT_EQ(channel.responseLengths[2], 5u);
  EXPECT_EQ(channel.sleeps, std::vector<unsigned>{3});

  // A handle with a zero byte opens nothing to end.
  ScriptedChannel zero;
  // The high byte is zero, so the call returns after the first request and sends neither the end
  // nor the close.
  zero.answers = {{0, {0x00, 0x21, 0x00, 0x34, 0x00}}};
  IPMIBrandDetails other(zero);
  other.GetBrandInformationPath();
  EXPECT_EQ(zero.requests.size(), 1u);
}

// The IPMI library hands "processing" (0xFF) back instead of sending again. A read is asked again
// (reading twice changes nothing), up to five times 50 ms apart as the library's built-in tuning
// sent it; a request that changes the controller (reset, ending or closing a session, beginning
// one) goes out once.
TEST(IPMIBrandDetails, OnlyReadsAreAskedAgainWhileTheControllerIsProcessing) {
  const ScriptedChannel::Answer processing{0, {0xFF}};
  // The read flag states which calls go through Read. The name and ID calls free their result,
  // since a good answer in the second part allocates a text.
  struct Case {
    const char* name;
    std::function<void(IPMIBrandDetails&)> call;
    bool read;
  } cases[] = {
      {"lockdown",
       [](IPMIBrandDetails& d) {
         BrandLockdownState s;
         d.QueryLockdown(s);
       },
       true},
      {"brand status", [](IPMIBrandDetails& d) { d.GetPMStatus(); }, true},
      {"product name", [](IPMIBrandDetails& d) { std::free(d.GetProductName()); }, true},
      {"default product name", [](IPMIBrandDetails& d) { std::free(d.GetDefaultProductName()); },
       true},
      {"system id", [](IPMIBrandDetails& d) { std::free(d.GetDefaultSystemID()); }, true},
      {"generation", [](IPMIBrandDetails& d) { d.IsSystemT7(); }, true},
      {"cold reset", [](IPMIBrandDetails& d) { d.SendColdReset(); }, false},
      {"end secure update", [](IPMIBrandDetails& d) { d.EndSecureUpdate(0x1234); }, false},
      {"close session", [](IPMIBrandDetails& d) { d.CloseGraelSession(0x1234); }, false},
      {"begin for the brand path", [](IPMIBrandDetails& d) { d.GetBrandInformationPath(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Processing all the time: five asks of a read, one send of anything else.
      RecordedHost sleeper;
      ScriptedChannel channel;
      // Eight answers are more than the five attempts, so a sixth request would still see
      // "processing" and show up in the count.
      channel.answers.assign(8, processing);
      IPMIBrandDetails details(channel);
      c.call(details);
      EXPECT_EQ(channel.requests.size(), c.read ? 5u : 1u);
      // Five asks have four gaps between them, and no pause follows the last one.
      EXPECT_EQ(sleeper.pauses,
                c.read ? std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(50))
                       : std::vector<std::chrono::milliseconds>());
    }
    // A request that goes out once has no second answer to look at.
    if (!c.read) continue;
    // Processing, then an answer: the answer counts.
    RecordedHost sleeper;
    ScriptedChannel channel;
    // The 0x60 bytes land in response bytes 8 to 10, which covers the generation byte and the
    // lockdown byte, so one answer suits all the reads.
    channel.answers = {processing, processing, {0, {0x00, 0, 0, 0, 0, 0, 0x60, 0x60, 0x60}}};
    IPMIBrandDetails details(channel);
    c.call(details);
    ASSERT_EQ(channel.requests.size(), 3u);
    // The third send must carry the same bytes as the first, since Read reuses the record.
    EXPECT_EQ(channel.requests[0], channel.requests[2]);
  }
}

}  // namespace
