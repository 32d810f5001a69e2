/*
 * Drives the IPMI library through GTWIPMIInterfaceImpl, from tuning file and module check down to
 * the device calls, with a scripted driver, shell and sleeper in place of the host. A test sets up
 * the fakes and perhaps a file in its work folder, sends requests, then checks what the fakes
 * recorded: opens, sends, closes, commands and pauses. Sessions belong to threads but sit in one
 * process-wide handler, so interface objects share them and deleting one object ends them for the
 * others. The last two tests check the request record wrapper directly, without the fakes.
 */
#include <sys/stat.h>

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IpmiTestPlatform.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The order is poll interval, poll count, retry count, retry interval, polling byte, polling
// status. Tests that expect 5 sends or a pause of 50 ms rely on the third and fourth values here.
const _GTWIPMIConfiguration kCallerTuning = {60, 5, 5, 50, 0, 0};

class GTWIPMIInterfaceTest : public IpmiPlatformTest {
 protected:
  // The reader descends through two levels, taking at each the first element whose name attribute
  // is exactly "Default", and looks for keys only below the second. Passing another level1 gives a
  // file that parses well but whose values are not found.
  std::string ConfigFile(const std::string& values, const char* level1 = "Default") {
    return std::string("<GTWConfig><Device name=\"") + level1 + "\"><Settings name=\"Default\">" +
           values + "</Settings></Device></GTWConfig>";
  }
  // Sends one request that the scripted controller answers with 0xC3 every
  // time, and returns the number of sends.
  size_t SendsOfAlwaysBusyRequest(GTWIPMIInterfaceImpl& ipmi, _GTWIPMIConfiguration* tuning) {
    // 0xC3 is not among the final completion codes, so the processor repeats the request until its
    // retry count is spent. 200 answers are more than the largest retry count accepted from the
    // file, 100, so the script cannot run dry first.
    driver.codes.assign(200, 0xC3);
    // The driver's record grows over the whole test, so only the difference belongs to this
    // request.
    const size_t before = driver.SendCount();
    auto record = Request({0x30, 0xA2});
    record.pConfiguration = tuning;
    // Running out of tries is no transport failure: Repeat returns 0 and leaves the last
    // completion code in the record for the caller.
    EXPECT_EQ(ipmi.IPMIRequest(&record), 0);
    // The copy keeps the pConfiguration pointer as the request left it, which shows whether the
    // caller's tuning or the session's was used.
    lastRecord = record;
    return driver.SendCount() - before;
  }
  _GTWIPMICommandData lastRecord{};
  // Filled in by the shell hook of the module removal test with the number of devices closed when
  // rmmod runs.
  size_t closedAtRemoval = 0;
};

TEST_F(GTWIPMIInterfaceTest, MissingOrMalformedRecordIsRefusedAndNothingIsSent) {
  GTWIPMIInterfaceImpl ipmi;
  EXPECT_EQ(ipmi.IPMIRequest(nullptr), 257);
  // One byte holds a net function but no command, so the shortest valid request has two bytes.
  auto tooShort = Request({0x06});
  EXPECT_EQ(ipmi.IPMIRequest(&tooShort), 257);
  auto tooLong = Request({0x06, 0x01});
  // Only the stated length is raised; the record's buffers hold 255 bytes, so 256 is the first
  // length to be refused.
  tooLong.nRequestLength = 256;
  EXPECT_EQ(ipmi.IPMIRequest(&tooLong), 257);
  // The refusal comes before any session set-up, so the device is not even tried.
  EXPECT_TRUE(driver.openAttempts.empty());
  EXPECT_TRUE(driver.sends.empty());
}

TEST_F(GTWIPMIInterfaceTest, FirstRequestOfAThreadSetsUpItsSession) {
  GTWIPMIInterfaceImpl ipmi;
  // 0xC1 is a final code, so it goes back after a single send, and the result 0 says only that an
  // answer arrived.
  driver.codes = {0xC1};
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(ipmi.IPMIRequest(&record), 0);
  EXPECT_EQ(record.ResponseBuffer[2], 0xC1) << "the caller decides what the completion code means";
  EXPECT_EQ(driver.opened.size(), 1u);
  EXPECT_EQ(GTWIPMISessionHandler::GetInstance()->GetSessionCount(), 1u);
}

TEST_F(GTWIPMIInterfaceTest, InitializeReportsReadyMissingModulesAndMissingDevice) {
  {
    GTWIPMIInterfaceImpl ipmi;
    EXPECT_EQ(ipmi.Initialize(&kCallerTuning), 0);
    EXPECT_EQ(driver.opened.size(), 1u);
  }
  {
    // Every module missing and every load failing: no session is set up.
    shell.statuses = {{"lsmod", 1}, {"modprobe", 1}};
    GTWIPMIInterfaceImpl ipmi;
    EXPECT_EQ(ipmi.Initialize(&kCallerTuning), 1);
    // Still the one open from the first block: a failed module check ends Initialize before the
    // device is tried.
    EXPECT_EQ(driver.opened.size(), 1u);
    EXPECT_EQ(GTWIPMISessionHandler::GetInstance()->GetSessionCount(), 0u);
  }
  {
    shell.statuses.clear();
    // With no node to open, the processor goes through its three paths in five rounds, 15
    // attempts, and only then prints its single line on stderr.
    driver.nodes.clear();
    GTWIPMIInterfaceImpl ipmi;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ipmi.Initialize(&kCallerTuning), 257);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
    // The session stays uninitialised and the next request tries again.
    driver.nodes = {"/dev/ipmidev/0"};
    auto record = Request({0x06, 0x01});
    EXPECT_EQ(ipmi.IPMIRequest(&record), 0);
    // Counts successful opens only: one from the first block and one from this request, which
    // found the last of the three paths.
    EXPECT_EQ(driver.opened.size(), 2u);
  }
}

TEST_F(GTWIPMIInterfaceTest, TwoThreadsGetTwoSessionsAndTwoDeviceOpens) {
  GTWIPMIInterfaceImpl ipmi;
  // Starting at -1 keeps a slot that was not written from passing as success.
  std::vector<int> results(2, -1);
  auto work = [&](int index) {
    auto record = Request({0x06, 0x01});
    results[index] = ipmi.IPMIRequest(&record);
    // Adding the second result lets one slot report both requests of the thread.
    results[index] += ipmi.IPMIRequest(&record);
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_THAT(results, ElementsAre(0, 0));
  ASSERT_EQ(driver.opened.size(), 2u);
  EXPECT_NE(driver.opened[0], driver.opened[1]);
  // Both threads have already ended, so a session outlives its thread until an interface object is
  // deleted.
  EXPECT_EQ(GTWIPMISessionHandler::GetInstance()->GetSessionCount(), 2u);
  std::map<int, int> sendsPerDescriptor;
  for (const auto& sent : driver.sends) ++sendsPerDescriptor[sent.fd];
  // Two sends on one descriptor show that a thread's second request reuses the device its first
  // one opened.
  EXPECT_EQ(sendsPerDescriptor[driver.opened[0]], 2);
  EXPECT_EQ(sendsPerDescriptor[driver.opened[1]], 2);
}

TEST_F(GTWIPMIInterfaceTest, ReleaseEndsOnlyTheCallingThreadsSession) {
  GTWIPMIInterfaceImpl ipmi;
  EXPECT_TRUE(GTWIPMIInterfaceImpl::Release()) << "a thread without a session";
  std::thread other([&] {
    auto record = Request({0x06, 0x01});
    ipmi.IPMIRequest(&record);
  });
  other.join();
  auto record = Request({0x06, 0x01});
  ASSERT_EQ(ipmi.IPMIRequest(&record), 0);
  EXPECT_TRUE(GTWIPMIInterfaceImpl::Release());
  // The session left is that of the finished thread; only the calling thread's device was closed.
  EXPECT_EQ(GTWIPMISessionHandler::GetInstance()->GetSessionCount(), 1u);
  EXPECT_EQ(driver.closed.size(), 1u);
}

TEST_F(GTWIPMIInterfaceTest, DeletingOneInterfaceObjectEndsTheSessionsOfAll) {
  auto* first = new GTWIPMIInterfaceImpl();
  GTWIPMIInterfaceImpl second;
  // A null tuning is accepted and still sets up the session.
  ASSERT_EQ(second.Initialize(nullptr), 0);
  delete first;
  // The deleted object sent nothing itself; the device closed here was opened through the second
  // one.
  EXPECT_EQ(driver.closed.size(), 1u);
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(second.IPMIRequest(&record), 0);
  EXPECT_EQ(driver.opened.size(), 2u) << "a later request opens the device again";
}

TEST_F(GTWIPMIInterfaceTest, ASecondInitializeKeepsTheThreadsSessionAndItsTuning) {
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  GTWIPMISession* session = GTWIPMISessionHandler::GetInstance()->GetSession();
  // Retry count 2 and interval 9, different from the first tuning, so the checks below can tell
  // which of the two is in force.
  const _GTWIPMIConfiguration other = {1, 1, 2, 9, 0, 0};
  shell.commands.clear();
  ASSERT_EQ(ipmi.Initialize(&other), 0);
  EXPECT_EQ(shell.commands.size(), 3u) << "the module check runs again";
  EXPECT_EQ(GTWIPMISessionHandler::GetInstance()->GetSession(), session);
  // The session keeps the 5 it was set up with; the new value 2 reaches only sessions made
  // afterwards.
  EXPECT_EQ(session->GetConfiguration()->nRetryCount, 5u);
  EXPECT_EQ(driver.opened.size(), 1u);
  // A thread that sets up its session later takes the new application default.
  size_t sends = 0;
  // The thread has no session yet and passes no tuning, so its 2 sends can only come from the
  // second Initialize. The join makes the result readable here.
  std::thread later([&] { sends = SendsOfAlwaysBusyRequest(ipmi, nullptr); });
  later.join();
  EXPECT_EQ(sends, 2u);
}

TEST_F(GTWIPMIInterfaceTest, InitializeWithAFileNameReadsThatFile) {
  WriteFile("tuning.xml", ConfigFile("<RetryCount>4</RetryCount>"));
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(GTWString("tuning.xml", GTWString::GTWEncodingUTF8)), 0);
  EXPECT_EQ(GTWIPMISessionHandler::GetInstance()->GetSession()->GetConfiguration()->nRetryCount,
            4u);
}

// --- tuning -----------------------------------------------------------------

TEST_F(GTWIPMIInterfaceTest, WithoutTheFileTheCallersTuningIsHonoured) {
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  _GTWIPMIConfiguration tuning = {1, 2, 2, 7, 0x1234, 9};
  EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, &tuning), 2u);
  EXPECT_EQ(lastRecord.pConfiguration, &tuning);
  // The wrapper clears the two polling fields in the caller's own structure, so 0x1234 and 9 are
  // gone after the call while the other fields stay.
  EXPECT_EQ(tuning.nPollingByte, 0u);
  EXPECT_EQ(tuning.nPollingStatus, 0u);
  EXPECT_EQ(tuning.nPollInterval, 1u);
  // The processor pauses after each code that is not final, the last one included, so two sends
  // give two pauses.
  EXPECT_THAT(sleeper.pauses, ElementsAre(7, 7));
  // A record without tuning runs with the session's: the application default.
  EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, nullptr), 5u);
}

TEST_F(GTWIPMIInterfaceTest, TheFileOverridesTheCallersTuning) {
  WriteFile("GTWIPMIConfig.xml",
            ConfigFile("<RetryCount>3</RetryCount><RetryInterval>100</RetryInterval>"));
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  _GTWIPMIConfiguration tuning = {60, 5, 5, 50, 0, 0};
  sleeper.pauses.clear();
  // The caller asks for 5 tries, the file for 3, and the file wins.
  EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, &tuning), 3u);
  EXPECT_THAT(sleeper.pauses, ElementsAre(100, 100, 100));
  const _GTWIPMIConfiguration* session =
      GTWIPMISessionHandler::GetInstance()->GetSession()->GetConfiguration();
  // The record now points at the session's tuning, so the caller's own structure is neither used
  // nor put back.
  EXPECT_EQ(lastRecord.pConfiguration, session);
  EXPECT_EQ(session->nPollInterval, 60u)
      << "keys missing from the file keep the application default";

  // Another thread's session reads the same values.
  size_t otherSends = 0;
  std::thread other([&] { otherSends = SendsOfAlwaysBusyRequest(ipmi, &tuning); });
  other.join();
  EXPECT_EQ(otherSends, 3u);
}

TEST_F(GTWIPMIInterfaceTest, AFileThatParsesButLacksTheElementStillGovernsEveryRequest) {
  WriteFile("GTWIPMIConfig.xml",
            ConfigFile("<RetryCount>3</RetryCount>", "default"));  // level-1 name in the wrong case
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  // The retry count 2 differs from both the file's 3 and the default 5, so the number of sends
  // tells which source was used.
  _GTWIPMIConfiguration tuning = {60, 5, 2, 50, 0, 0};
  EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, &tuning), 5u)
      << "the application default, not the caller's 2";
}

TEST_F(GTWIPMIInterfaceTest, OnlyTheFirstDefaultElementOfEachLevelIsLookedAt) {
  // The first element with the right name is the empty one, and the reader does not go back to try
  // its sibling. The 2 is therefore not found and the default 5 holds. Tag names play no part on
  // the upper levels, only the name attribute.
  WriteFile("GTWIPMIConfig.xml",
            "<r><a name=\"Default\"/><b name=\"Default\"><c "
            "name=\"Default\"><RetryCount>2</RetryCount></c></b>"
            "</r>");
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, nullptr), 5u);
}

struct TuningValueCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* values;
  unsigned expectedRetryCount;
  unsigned expectedRetryInterval;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct; a failing case then shows its XML.
void PrintTo(const TuningValueCase& tuningCase, std::ostream* out) { *out << tuningCase.values; }

class TuningValueTest : public GTWIPMIInterfaceTest,
                        public ::testing::WithParamInterface<TuningValueCase> {};

// The reader turns text into an int as strtol does, and a value outside 0 to 100 tries or 0 to
// 60000 ms then leaves the default of 5 or 50 in place. Zero lies inside the range, so "abc" gives
// a retry count of 0.
TEST_P(TuningValueTest, ValuesAreReadLikeStrtolAndAbsurdOnesAreRefused) {
  WriteFile("GTWIPMIConfig.xml", ConfigFile(GetParam().values));
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  const _GTWIPMIConfiguration* session =
      GTWIPMISessionHandler::GetInstance()->GetSession()->GetConfiguration();
  EXPECT_EQ(session->nRetryCount, GetParam().expectedRetryCount);
  EXPECT_EQ(session->nRetryInterval, GetParam().expectedRetryInterval);
}

// 4294967298 is 2 to the power 32 plus 2: cut to 32 bits it would pass as a plausible 2, but the
// reader saturates it to INT_MAX, which is refused, so 5 remains. With two equal keys the reader
// returns at the first match, hence 4 and not 9.
INSTANTIATE_TEST_SUITE_P(
    IPMITuningValues, TuningValueTest,
    ::testing::Values(
        TuningValueCase{"LeadingBlankAndTrailingWord", "<RetryCount> 7 tries</RetryCount>", 7, 50},
        TuningValueCase{"LettersOnlyReadAsZero", "<RetryCount>abc</RetryCount>", 0, 50},
        TuningValueCase{"UpperBoundsAccepted",
                        "<RetryCount>100</RetryCount><RetryInterval>60000</RetryInterval>", 100,
                        60000},
        TuningValueCase{"AboveBoundsRefused",
                        "<RetryCount>101</RetryCount><RetryInterval>60001</RetryInterval>", 5, 50},
        TuningValueCase{"NegativeRefused",
                        "<RetryCount>-1</RetryCount><RetryInterval>-5</RetryInterval>", 5, 50},
        TuningValueCase{
            "BeyondIntRefusedNotWrapped",
            "<RetryCount>4294967298</RetryCount><RetryInterval>4294967346</RetryInterval>", 5, 50},
        TuningValueCase{"FirstOfTwoCounts", "<RetryCount>4</RetryCount><RetryCount>9</RetryCount>",
                        4, 50},
        TuningValueCase{"KeyCaseMatters", "<retrycount>4</retrycount>", 5, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GTWIPMIInterfaceTest, RetryCountZeroFromTheFileFailsEveryRequestAfterItsSend) {
  WriteFile("GTWIPMIConfig.xml", ConfigFile("<RetryCount>0</RetryCount>"));
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  auto record = Request({0x06, 0x01});
  // The request is sent, but the wait loop runs from round 1 up to 0, so no answer is ever
  // collected. Process reports a failure and Repeat returns at once, which is why there is just
  // one send.
  EXPECT_EQ(ipmi.IPMIRequest(&record), 320);
  EXPECT_EQ(driver.sends.size(), 1u);
}

// --- kernel modules ---------------------------------------------------------

TEST_F(GTWIPMIInterfaceTest, ModulesLoadedByTheLibraryAreRemovedOnlyAtTeardown) {
  // Only the listing of ipmi_si fails, so that module alone is loaded, and it alone may be removed
  // later.
  shell.statuses = {{"lsmod  | grep ipmi_si", 1}};
  auto* ipmi = new GTWIPMIInterfaceImpl();
  ASSERT_EQ(ipmi->Initialize(&kCallerTuning), 0);
  EXPECT_EQ(shell.commands.back(), "modprobe ipmi_si > /dev/null 2>&1 ");
  auto record = Request({0x06, 0x01});
  EXPECT_EQ(ipmi->IPMIRequest(&record), 0);
  for (const auto& command : shell.commands) EXPECT_THAT(command, Not(HasSubstr("rmmod")));

  // Another object of the process: deleting it ends the sessions, but the
  // library is still in use and keeps its modules.
  auto* other = new GTWIPMIInterfaceImpl();
  const size_t closedBefore = driver.closed.size();
  delete other;
  // The one close is the session set up through the first object, which the deletion ended along
  // with the rest.
  EXPECT_EQ(driver.closed.size(), closedBefore + 1);
  for (const auto& command : shell.commands) EXPECT_THAT(command, Not(HasSubstr("rmmod")));
  auto later = Request({0x06, 0x01});  // callers build each request afresh
  // Opens the device again, so that a second close is due when the last object goes.
  EXPECT_EQ(ipmi->IPMIRequest(&later), 0);

  sleeper.pauses.clear();
  // The hook notes the close count at the moment of removal; a check after the delete could not
  // show the order. The order matters because an open device keeps its driver module from being
  // removed.
  shell.onRun = [&](const std::string& command) {
    if (command.rfind("rmmod", 0) == 0) closedAtRemoval = driver.closed.size();
  };
  delete ipmi;
  EXPECT_EQ(shell.commands.back(), "rmmod ipmi_si > /dev/null 2>&1 ");
  EXPECT_EQ(closedAtRemoval, closedBefore + 2) << "the device was closed before its module went";
  // One pause of three seconds for the one module this library loaded.
  EXPECT_THAT(sleeper.pauses, ElementsAre(3000));
}

// --- logging ----------------------------------------------------------------

TEST_F(GTWIPMIInterfaceTest, WithTheMarkerTheLibraryLogsIntoTheInternalLogOnly) {
  // The file's presence alone switches logging on; it is empty and is written before the first
  // interface object exists.
  WriteFile("rukdebuglog", "");
  {
    GTWIPMIInterfaceImpl ipmi;
    ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
    auto record = Request({0x06, 0x01});
    EXPECT_EQ(ipmi.IPMIRequest(&record), 0);
    // The token block read: its answer carries the secret.
    driver.responder = [](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
      // The last four data bytes stand for the secret and have values that occur nowhere else in
      // the exchange, so finding one in the log proves a leak.
      d.Queue(sent.fd, {sent.msgid, 0x31, 0xD6, {0x00, 0x0A, 0x00, 0x7A, 0x7B, 0x7C, 0x7D}});
    };
    // Bytes 0, 1 and 3 are 0x30, 0xD6 and 0x06, the pattern by which the processor recognises a
    // token exchange and logs a summary instead of the bytes.
    auto token = Request({0x30, 0xD6, 0x01, 0x06, 0x04, 0x00, 0x02, 0x00}, 12);
    EXPECT_EQ(ipmi.IPMIRequest(&token), 0);
  }
  // Read after the block so that the destructor's lines are included. The function name in the
  // pattern below has 33 characters, hence its seven blanks up to 40.
  const std::string internal = ReadFile("gtwipmi_internal.log");
  // Application, level, date, time, function padded to 40, source unit, line, message.
  EXPECT_TRUE(std::regex_search(
      internal, std::regex("(^|\\n)GTWIPMILibrary INFO  : \\d{1,2}/\\d{1,2}/\\d{4} "
                           "\\d\\d:\\d\\d[AP]M GTWIPMIInterfaceImpl::IPMIRequest {7}\\(\\) "
                           "\\S*GTWIPMIInterfaceImpl\\.cpp: *\\d+ "
                           "GTWIPMIInterfaceImpl::IPMIRequest\\(\\) Entering\\n")))
      << internal.substr(0, 400);
  EXPECT_THAT(internal, HasSubstr("Started Logging for GTWIPMI Library"));
  EXPECT_THAT(internal, HasSubstr("GTWIPMIInterfaceImpl::IPMIRequest() Entering"));
  EXPECT_THAT(internal, HasSubstr("IPMI Request :  0x06 0x01"));
  EXPECT_THAT(internal, HasSubstr("GTWIPMIXMLConfig::Initialize() - File Not Found"));
  EXPECT_THAT(internal, HasSubstr("GTWIPMIInterfaceImpl::~GTWIPMIInterfaceImpl() Leaving"));
  EXPECT_THAT(internal, HasSubstr("NetFn 0x30 Cmd 0xd6 Length 8"));
  // The log writes bytes as 0x and two lower-case digits, so the search must use the same form to
  // find anything.
  for (const char* secret : {"0x7a", "0x7b", "0x7c", "0x7d", "0x0a"})
    EXPECT_THAT(internal, Not(HasSubstr(secret)));
  EXPECT_TRUE(std::filesystem::exists(workDirectory / "gtwipmi.log"));
  EXPECT_EQ(ReadFile("gtwipmi.log"), "");
}

TEST_F(GTWIPMIInterfaceTest, WithoutTheMarkerNothingIsLogged) {
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
  EXPECT_FALSE(std::filesystem::exists(workDirectory / "gtwipmi_internal.log"));
  EXPECT_FALSE(std::filesystem::exists(workDirectory / "gtwipmi.log"));
}

// The front end's first requests run in the administrator's start folder, before its
// working folder exists. A folder that another user can write is not the run's own:
// no log is made there and no tuning file is read from it; the same library in a
// folder of its own (the working folder) logs and reads the file.
TEST_F(GTWIPMIInterfaceTest, NeitherLogsNorTuningComeFromAFolderOfSomeoneElses) {
  WriteFile("rukdebuglog", "");
  WriteFile("GTWIPMIConfig.xml", ConfigFile("<RetryCount>2</RetryCount>"));
  // Anyone may write to a folder with this mode, and the sticky bit does not make it the run's
  // own.
  ASSERT_EQ(chmod(workDirectory.c_str(), 01777), 0);
  {
    GTWIPMIInterfaceImpl ipmi;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing on the console";
    EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, nullptr), 5u) << "the built-in tuning, not the file's";
  }
  EXPECT_FALSE(std::filesystem::exists(workDirectory / "gtwipmi_internal.log"));
  EXPECT_FALSE(std::filesystem::exists(workDirectory / "gtwipmi.log"));

  // Only the mode changes; marker and tuning file stay as they were, so any difference below comes
  // from who can write to the folder.
  ASSERT_EQ(chmod(workDirectory.c_str(), 0700), 0);
  {
    GTWIPMIInterfaceImpl ipmi;
    ASSERT_EQ(ipmi.Initialize(&kCallerTuning), 0);
    // The first object's end dropped its session, and the reader had not marked the file as read,
    // so the new session takes the 2 from it.
    EXPECT_EQ(SendsOfAlwaysBusyRequest(ipmi, nullptr), 2u);
  }
  EXPECT_THAT(ReadFile("gtwipmi_internal.log"), HasSubstr("Started Logging for GTWIPMI Library"));
}

// --- the request record wrapper ---------------------------------------------

TEST(CGTWIPMICommandDataTest, WrapperClearsTheAnswerAndThePollingFieldsOnly) {
  // Six different values, so that a field cleared or swapped by mistake shows up.
  _GTWIPMIConfiguration tuning = {1, 2, 3, 4, 5, 6};
  _GTWIPMICommandData record;
  // A filler other than zero makes cleared bytes visible. It also overwrites the pointer, so
  // pConfiguration must be set before the wrapper is built, as that writes through it.
  std::memset(&record, 0xEE, sizeof record);
  record.pConfiguration = &tuning;
  record.nResponseLength = 17;
  CGTWIPMICommandData command(&record);
  EXPECT_EQ(std::count(record.ResponseBuffer, record.ResponseBuffer + 255, 0), 255);
  EXPECT_EQ(record.nResponseLength, 17u);
  EXPECT_EQ(record.RequestBuffer[254], 0xEE);
  EXPECT_EQ(tuning.nPollInterval, 1u);
  EXPECT_EQ(tuning.nPollCount, 2u);
  EXPECT_EQ(tuning.nRetryCount, 3u);
  EXPECT_EQ(tuning.nRetryInterval, 4u);
  EXPECT_EQ(tuning.nPollingByte, 0u);
  EXPECT_EQ(tuning.nPollingStatus, 0u);
  // The accessor returns an address inside the caller's record, not a copy, so writes through it
  // reach the caller.
  EXPECT_EQ(command.GetResponseBufferData(3), record.ResponseBuffer + 3);
}

TEST(CGTWIPMICommandDataTest, BufferSettersRefuseLengthsBeyondTheRecord) {
  _GTWIPMICommandData record{};
  CGTWIPMICommandData command(&record);
  unsigned char bytes[256];
  for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i);
  command.SetRequestBufferData(bytes, 256);
  EXPECT_EQ(record.nRequestLength, 0u);
  // Byte 10 would be 10 after even a partial copy; a length that is too large is refused whole,
  // not cut down to fit.
  EXPECT_EQ(record.RequestBuffer[10], 0);
  command.SetRequestBufferData(bytes, 255);
  EXPECT_EQ(record.nRequestLength, 255u);
  // 255 fills the buffer exactly, down to its last byte at index 254.
  EXPECT_EQ(record.RequestBuffer[254], 254);
  command.SetResponseBufferData(bytes, 256);
  EXPECT_EQ(record.nResponseLength, 0u);
}

}  // namespace
