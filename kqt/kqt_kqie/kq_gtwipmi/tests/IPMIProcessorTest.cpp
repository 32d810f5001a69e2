/*
 * Drives IPMIProcessor against a scripted driver and a recording sleeper, so that sends, waits and
 * pauses can be counted without IPMI hardware. Most tests open the processor, script the answers,
 * run one request record through Execute, then compare the result code, the record's response
 * buffer and what the driver saw. A result of 0 means that an answer was stored, whatever its
 * completion code; 320 and 321 are transport failures. The last tests call the response logger
 * directly and read the log file it leaves.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GTWLogger.h"
#include "IPMIProcessor.h"
#include "IpmiTestPlatform.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Holds one processor and one tuning block per test. A device must be opened through OpenProcessor
// before Execute is used.
class IPMIProcessorTest : public IpmiPlatformTest {
 protected:
  // A processor with an open device and a request record with tuning R and I.
  void OpenProcessor() {
    // A failed ASSERT leaves only this helper, not the test that called it, so later failures in
    // the same test may stem from here.
    ASSERT_EQ(processor.Initialize(), 0u);
    // Pauses made while opening are forgotten, so the tests count only those of the request
    // itself.
    sleeper.pauses.clear();
  }
  unsigned Execute(_GTWIPMICommandData& record, unsigned retryCount, unsigned retryInterval) {
    tuning = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
    tuning.nRetryCount = retryCount;
    tuning.nRetryInterval = retryInterval;
    // The record keeps a pointer to the fixture's tuning, which the next Execute call overwrites.
    record.pConfiguration = &tuning;
    CGTWIPMICommandData command(&record);
    return processor.ExecuteCommand(command);
  }

  IPMIProcessor processor;
  _GTWIPMIConfiguration tuning{};
};

TEST_F(IPMIProcessorTest, OpensTheFirstDeviceNodeThatExists) {
  // The first path tried is missing and the second exists, so the search has to stop there and
  // never reach /dev/ipmidev/0.
  driver.nodes = {"/dev/ipmi/0", "/dev/ipmidev/0"};
  EXPECT_EQ(processor.Initialize(), 0u);
  EXPECT_THAT(driver.openAttempts, ElementsAre("/dev/ipmi0", "/dev/ipmi/0"));
  EXPECT_EQ(processor.GetFileDescriptor(), driver.opened.at(0));
  EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(IPMIProcessorTest, NoDeviceNodeGivesUpAfterFiveRoundsOneSecondApart) {
  driver.nodes.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(processor.Initialize(), 320u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
  // Five rounds over three device paths make 15 attempts. A pause follows each round, the last one
  // included, hence five pauses.
  EXPECT_EQ(driver.openAttempts.size(), 15u);
  EXPECT_THAT(sleeper.pauses, ElementsAre(1000, 1000, 1000, 1000, 1000));
  EXPECT_EQ(processor.GetFileDescriptor(), -1);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(IPMICommandProcessorCreator::Create(), nullptr);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(IPMIProcessorTest, SendsToTheSystemInterfaceAndStoresTheMatchingAnswer) {
  OpenProcessor();
  driver.responder = [](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
    // The answer carries the request's message id and the response NetFn, which is the request's
    // plus one (0x06 becomes 0x07). The first data byte is the completion code.
    d.Queue(sent.fd, {sent.msgid, 0x07, 0x01, {0x00, 0x20, 0x81}});
  };
  auto record = Request({0x06, 0x01, 0xAB});
  EXPECT_EQ(Execute(record, 5, 50), 0u);
  ASSERT_EQ(driver.sends.size(), 1u);
  EXPECT_EQ(driver.sends[0].netfn, 0x06);
  EXPECT_EQ(driver.sends[0].cmd, 0x01);
  EXPECT_THAT(driver.sends[0].data, ElementsAre(0xAB));
  // NetFn and command are stored in front of the data, so 3 data bytes give a length of 5 and the
  // completion code sits at index 2.
  EXPECT_EQ(record.nResponseLength, 5u);
  EXPECT_THAT(std::vector<unsigned char>(record.ResponseBuffer, record.ResponseBuffer + 5),
              ElementsAre(0x07, 0x01, 0x00, 0x20, 0x81));
  EXPECT_EQ(driver.lastTimeout.tv_sec, 20);
  EXPECT_EQ(driver.lastTimeout.tv_nsec, 60000);
}

TEST_F(IPMIProcessorTest, StaleAnswerWithAnotherIdIsDroppedWithoutPause) {
  OpenProcessor();
  driver.responder = [](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
    // An answer to an earlier request that gave up waiting lies in front of ours.
    d.Queue(sent.fd, {sent.msgid - 1, 0x07, 0x01, {0xC3, 0xEE, 0xEE}});
    d.Queue(sent.fd, {sent.msgid, 0x07, 0x01, {0x00, 0x42}});
  };
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(Execute(record, 5, 50), 0u);
  EXPECT_EQ(driver.sends.size(), 1u);
  // Two data bytes plus NetFn and command make 4. Had the stale answer been taken, the length
  // would be 5 and the completion code 0xC3.
  EXPECT_EQ(record.nResponseLength, 4u);
  EXPECT_EQ(record.ResponseBuffer[2], 0x00);
  EXPECT_EQ(record.ResponseBuffer[3], 0x42);
  EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(IPMIProcessorTest, OnlyStaleAnswersEndInTransportFailure) {
  OpenProcessor();
  driver.responder = [](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
    for (int i = 0; i < 3; ++i) d.Queue(sent.fd, {sent.msgid + 100, 0x07, 0x01, {0x00}});
  };
  // The 9 is only a marker in the length field, to show that a failed request does not write to
  // it.
  auto record = Request({0x06, 0x01}, 9);
  EXPECT_EQ(Execute(record, 3, 50), 320u);
  EXPECT_EQ(record.nResponseLength, 9u) << "unchanged when the result is not 0";
}

TEST_F(IPMIProcessorTest, AnswerOf253BytesFitsAnd254IsRefused) {
  OpenProcessor();
  // 253 data bytes plus NetFn and command make 255, so the last byte lands at index 254. One byte
  // more is refused.
  std::vector<unsigned char> fits(253, 0x5A);
  fits[0] = 0x00;
  driver.responder = [&](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
    d.Queue(sent.fd, {sent.msgid, 0x2D, 0x99, fits});
  };
  auto record = Request({0x2C, 0x99});
  EXPECT_EQ(Execute(record, 5, 50), 0u);
  EXPECT_EQ(record.nResponseLength, 255u);
  EXPECT_EQ(record.ResponseBuffer[254], 0x5A);

  std::vector<unsigned char> tooLong(254, 0x5A);
  tooLong[0] = 0x00;
  driver.responder = [&](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
    d.Queue(sent.fd, {sent.msgid, 0x2D, 0x98, tooLong});
  };
  auto refused = Request({0x2C, 0x98}, 7);
  EXPECT_EQ(Execute(refused, 5, 50), 320u);
  EXPECT_EQ(refused.ResponseBuffer[0], 0x2D);
  EXPECT_EQ(refused.ResponseBuffer[1], 0x98);
  // On refusal the header is still filled in, with 0x10 in the place of the completion code, while
  // the length keeps the caller's 7. The result code, not the buffer, tells the caller that this
  // is no device answer.
  EXPECT_EQ(refused.ResponseBuffer[2], 0x10);
  EXPECT_EQ(refused.nResponseLength, 7u);
  EXPECT_EQ(driver.sends.size(), 2u) << "an answer that did not fit is not asked for again";
}

// One row of the table: the codes the driver gives in turn, how many sends they should cause, and
// the code the caller finally sees. There must be at least expectedSends codes, since the test
// walks that many of them.
struct CompletionCodeCase {
  const char* name;
  std::vector<unsigned char> codes;  // one per send
  size_t expectedSends;
  unsigned char finalCode;
};

// Lets GoogleTest print the case name in messages instead of the raw bytes of the struct.
void PrintTo(const CompletionCodeCase& codeCase, std::ostream* out) { *out << codeCase.name; }

class CompletionCodeTest : public IPMIProcessorTest,
                           public ::testing::WithParamInterface<CompletionCodeCase> {};

TEST_P(CompletionCodeTest, NonFinalCodesAreSentAgainFinalOnesAreNot) {
  const auto& param = GetParam();
  OpenProcessor();
  driver.codes.assign(param.codes.begin(), param.codes.end());
  auto record = Request({0x30, 0xA2, 0x01});
  // The result stays 0 even when the tries run out on an error code: the exchange worked, and the
  // device's verdict is read from ResponseBuffer[2].
  EXPECT_EQ(Execute(record, 5, 50), 0u);
  EXPECT_EQ(driver.sends.size(), param.expectedSends);
  EXPECT_EQ(record.ResponseBuffer[2], param.finalCode);
  std::set<long> ids;
  for (const auto& sent : driver.sends) ids.insert(sent.msgid);
  EXPECT_EQ(ids.size(), driver.sends.size()) << "every send takes a new message id";
  // Only the codes actually used are counted. BusyThenSuccess uses 0xC0, 0xC3 and 0x00, so two
  // pauses of 50 are expected. A non-final code on the last try also costs a pause.
  const size_t nonFinal =
      std::count_if(param.codes.begin(), param.codes.begin() + param.expectedSends,
                    [](unsigned char c) { return !IsFinalCompletionCode(c); });
  EXPECT_EQ(sleeper.pauses, std::vector<uint64_t>(nonFinal, 50));
}

// Several rows hold more codes than should be used, such as six timeouts for five tries or 0x00
// behind 0xFF, so one send too many would show in the count. The names become test name suffixes
// and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    IPMICompletionCodes, CompletionCodeTest,
    ::testing::Values(
        CompletionCodeCase{"Success", {0x00}, 1, 0x00},
        CompletionCodeCase{"InvalidCommand", {0xC1}, 1, 0xC1},
        CompletionCodeCase{"InvalidDataField", {0xCC}, 1, 0xCC},
        CompletionCodeCase{"DeviceSpecific10", {0x10}, 1, 0x10},
        CompletionCodeCase{"TimeoutEveryTime", {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3}, 5, 0xC3},
        CompletionCodeCase{"DeviceSpecific07EveryTime", {0x07, 0x07, 0x07, 0x07, 0x07}, 5, 0x07},
        CompletionCodeCase{"BusyThenSuccess", {0xC0, 0xC3, 0x00}, 3, 0x00},
        CompletionCodeCase{"BusyThenFinal", {0xC0, 0xC1}, 2, 0xC1},
        // "Processing" is the caller's to follow: one send, the code handed back.
        CompletionCodeCase{"ProcessingIsHandedBack", {0xFF, 0x00}, 1, 0xFF},
        CompletionCodeCase{"BusyThenProcessing", {0xC0, 0xFF, 0x00}, 2, 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IPMIProcessorTest, RetryCountZeroSendsOnceAndFailsWithoutWaiting) {
  OpenProcessor();
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(Execute(record, 0, 50), 320u);
  EXPECT_EQ(driver.sends.size(), 1u);
  // With no rounds allowed, the request leaves but its answer is never waited for, even though the
  // driver has already queued one.
  EXPECT_EQ(driver.waits, 0);
  // The answer stays queued and the next request drops it by its id.
  driver.codes = {0x00};
  auto next = Request({0x06, 0x01});
  EXPECT_EQ(Execute(next, 5, 50), 0u);
  EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(IPMIProcessorTest, NoAnswerTimesOutAfterRetryCountRounds) {
  OpenProcessor();
  // Queues nothing, so every wait runs out. Silence uses up rounds but never causes a second send,
  // unlike a non-final completion code: one send, three waits, three pauses of 70.
  driver.responder = [](const ScriptedDriver::Sent&, ScriptedDriver&) {};
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(Execute(record, 3, 70), 320u);
  EXPECT_EQ(driver.sends.size(), 1u);
  EXPECT_EQ(driver.waits, 3);
  EXPECT_THAT(sleeper.pauses, ElementsAre(70, 70, 70));
}

TEST_F(IPMIProcessorTest, FailedReceivePausesAndTriesTheNextRound) {
  OpenProcessor();
  driver.responder = [](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
    // The receive itself fails in the first round, which costs one pause of 30. The second round
    // then finds the good answer, without a new send being needed.
    ScriptedDriver::Answer failure{sent.msgid, 0, 0, {}};
    failure.error = EIO;
    d.Queue(sent.fd, failure);
    d.Queue(sent.fd, {sent.msgid, 0x07, 0x01, {0x00}});
  };
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(Execute(record, 5, 30), 0u);
  EXPECT_THAT(sleeper.pauses, ElementsAre(30));
}

TEST_F(IPMIProcessorTest, RefusedSendFailsAtOnceWithCodeOne) {
  OpenProcessor();
  driver.sendError = EINVAL;
  auto record = Request({0x06, 0x01});
  // Told apart from a lost answer: a request that never left may be sent again.
  EXPECT_EQ(Execute(record, 5, 50), 321u);
  // The record also carries 0x01 in the place of the completion code, and no wait is made for an
  // answer that cannot come.
  EXPECT_EQ(record.ResponseBuffer[2], 0x01);
  EXPECT_EQ(driver.waits, 0);
}

TEST_F(IPMIProcessorTest, RecordWithoutTuningRunsWithTheBuiltInDefault) {
  OpenProcessor();
  // Ten codes are more than the default tuning can use, so it is the default retry count of 5 that
  // ends the sending.
  driver.codes.assign(10, 0xC3);
  auto record = Request({0x06, 0x01});
  // Execute is bypassed here because it would attach a tuning block to the record.
  CGTWIPMICommandData command(&record);
  EXPECT_EQ(processor.ExecuteCommand(command), 0u);
  EXPECT_EQ(driver.sends.size(), 5u);
  EXPECT_THAT(sleeper.pauses, ElementsAre(50, 50, 50, 50, 50));
  // The default is used without being written into the caller's record.
  EXPECT_EQ(record.pConfiguration, nullptr);
}

TEST_F(IPMIProcessorTest, ReleaseClosesTheDeviceOnce) {
  OpenProcessor();
  const int fd = processor.GetFileDescriptor();
  processor.Release();
  // The second call must not close the same number again, since by then it could belong to another
  // file.
  processor.Release();
  EXPECT_THAT(driver.closed, ElementsAre(fd));
  EXPECT_EQ(processor.GetFileDescriptor(), 0);
}

TEST(IPMIMessageIdTest, CounterAdvancesByOneAcrossThreads) {
  const uint32_t first = IPMIProcessor::NextMessageId();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) IPMIProcessor::NextMessageId();
    });
  for (auto& thread : threads) thread.join();
  // Four threads draw 1000 ids each and this call draws one more, hence 4001. An update lost
  // between threads would leave the counter short.
  EXPECT_EQ(IPMIProcessor::NextMessageId(), first + 4001);
}

// --- request and response dump ---------------------------------------------

class IPMIDumpTest : public IPMIProcessorTest {
 protected:
  void SetUp() override {
    IPMIProcessorTest::SetUp();
    StartLogger();
  }
  // Has to be called again before each further Dump in one test, because Dump shuts the logger
  // down.
  void StartLogger() {
    GTWLoggingOptions options;
    options.SetApplicationName(GTWString("Test", GTWString::GTWEncodingUTF8));
    options.SetNumberOfSupportedLevels(5);
    options.SetNumberOfLevelsToShowInUserLog(5);
    options.SetUserLogFile(GTWFile(GTWString("user.log", GTWString::GTWEncodingUTF8)));
    options.SetInternalLogFile(GTWFile(GTWString("internal.log", GTWString::GTWEncodingUTF8)));
    ASSERT_TRUE(GTWLogger::Initialize(options));
  }
  std::string Dump(_GTWIPMICommandData& record) {
    CGTWIPMICommandData command(&record);
    // All six answer bytes are copied every time; how many are printed depends on the record's own
    // nResponseLength.
    std::memcpy(record.ResponseBuffer, answer, sizeof answer);
    processor.LogIPMIResponse(command);
    // The logger is ended before the file is read, so the text returned is what remains after
    // shutdown.
    GTWLogger::Terminate();
    return ReadFile("internal.log");
  }
  unsigned char answer[6] = {0x31, 0xD6, 0x00, 0x53, 0x45, 0x43};
};

TEST_F(IPMIDumpTest, DumpListsEveryRequestAndResponseByte) {
  // A response length of 0 leaves the response part of the dump empty, although the buffer holds
  // bytes.
  auto record = Request({0x06, 0x01}, 0);
  EXPECT_THAT(Dump(record), HasSubstr("\nIPMI Request :  0x06 0x01      IPMI Response :  \n\n"));

  // NetFn and command are the same as in the token exchange, but the parameter in the fourth byte
  // is 0x00 instead of 0x06. The command alone therefore does not decide whether bytes are
  // withheld.
  auto other = Request({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}, 6);
  StartLogger();
  EXPECT_THAT(Dump(other), HasSubstr("IPMI Request :  0x30 0xd6 0x01 0x00 0x01 0x00 0x00 0x00      "
                                     "IPMI Response :   0x31 0xd6 0x00 0x53 0x45 0x43\n"))
      << "the network-address parameter of the same command is not a secret";
}

TEST_F(IPMIDumpTest, TokenExchangeDumpShowsNoDataBytes) {
  // The application tag written and the token block read (parameter 6).
  auto write = Request({0x30, 0xD6, 0x00, 0x06, 0x08, 0x00, 0x00, 0x00, 0x7A, 0x7B, 0x7C, 0x7D,
                        0x7E, 0x7F, 0x70, 0x71},
                       6);
  const std::string log = Dump(write);
  // A summary takes the place of the bytes: NetFn, command and the full request length of 16,
  // counting the two header bytes.
  EXPECT_THAT(log, HasSubstr("NetFn 0x30 Cmd 0xd6 Length 16"));
  EXPECT_THAT(log, HasSubstr("Completion Code 0x00 Length 6"));
  // The probes are a token byte from the request, a data byte from the answer and the parameter
  // number. The whole log is searched, so none of them may turn up in another line either.
  EXPECT_THAT(log, Not(HasSubstr("0x7a")));
  EXPECT_THAT(log, Not(HasSubstr("0x53")));
  EXPECT_THAT(log, Not(HasSubstr("0x06")));
}

}  // namespace
