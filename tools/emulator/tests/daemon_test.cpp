// The emulator daemon and the device shim together, through real processes.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace emu_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::vector<std::string> out_lines(const ProcessResult& r) { return lines_of(r.out); }

}  // namespace

TEST(EmuDaemon, ScenarioErrorStopsStartWithFileAndLine) {
  ScratchDir dir;
  dir.write("bad.txt", "generation = T3\n\nlockdown = sideways\n");
  auto r = run({KQT_EMULATORD, "--socket", "emu.sock", "--scenario", "bad.txt"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("bad.txt:3: bad lockdown byte 'sideways'"));
  EXPECT_NE(::access(dir.file("emu.sock").c_str(), F_OK), 0);
}

TEST(EmuDaemon, IdentityRequestThroughTheShim) {
  ScratchDir dir;
  Emulator emu(dir);
  auto r =
      probe(dir, {"open", "/dev/ipmi0", "send", "41", "30,bd", "recv", "253", "2000", "close"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(
      out_lines(r),
      ElementsAre("opened /dev/ipmi0", "sent msgid=41",
                  "answer msgid=41 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 22",
                  "close rc=0"));
}

TEST(EmuDaemon, UnknownRequestAnswersInvalidCommand) {
  ScratchDir dir;
  Emulator emu(dir);
  auto r = probe(dir, {"open", "/dev/ipmi0", "send", "1", "2e,f0,01,02", "recv", "253", "2000"});
  EXPECT_THAT(out_lines(r),
              ::testing::Contains("answer msgid=1 type=1 addr=0c/0f len=1 bytes=2f f0 c1"));
}

TEST(EmuDaemon, RequestLogHasEveryRequestAndAnswerInOrder) {
  ScratchDir dir;
  Emulator emu(dir, "fault 06 01 = drop\n");
  auto r = probe(dir, {"open", "/dev/ipmi0", "send", "5", "30,a9,12,00,00,00", "recv", "253",
                       "2000", "send", "6", "06,01", "send", "7", "06,02", "recv", "253", "2000"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = lines_of(emu.requests());
  ASSERT_EQ(log.size(), 5u) << emu.requests();
  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z .*)");
  for (const auto& line : log) {
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  }
  EXPECT_THAT(log[0], HasSubstr(" request dev=1 msgid=5 bytes=30 a9 12 00 00 00"));
  EXPECT_THAT(log[1], HasSubstr(" answer dev=1 msgid=5 bytes=31 a9 00 12 00 01"));
  EXPECT_THAT(log[2], HasSubstr(" request dev=1 msgid=6 bytes=06 01 fault=drop (scenario.txt:1)"));
  EXPECT_THAT(log[3], HasSubstr(" request dev=1 msgid=7 bytes=06 02"));
  EXPECT_THAT(log[4], HasSubstr(" answer dev=1 msgid=7 bytes=07 02 00"));
  const auto events = lines_of(emu.events());
  EXPECT_THAT(events, ::testing::Contains(HasSubstr(" open dev=1 /dev/ipmi0")));
  EXPECT_THAT(events, ::testing::Contains(HasSubstr(" reset cold")));
  EXPECT_THAT(events, ::testing::Contains(HasSubstr(" close dev=1 /dev/ipmi0")));
}

TEST(EmuDaemon, DeviceNodesFollowTheScenario) {
  ScratchDir dir;
  Emulator emu(dir, "device_nodes = /dev/ipmi/0\n");
  auto r = probe(dir, {"open", "/dev/ipmi0", "open", "/dev/ipmidev/0", "open", "/dev/ipmi/0"});
  EXPECT_THAT(out_lines(r),
              ElementsAre("open-error errno=2", "open-error errno=2", "opened /dev/ipmi/0"));
  EXPECT_THAT(emu.events(), HasSubstr("open-failed /dev/ipmi0"));
}

TEST(EmuDaemon, WithoutEmulatorTheNodesAreMissing) {
  ScratchDir dir;  // no emulator listening on emu.sock
  auto r = probe(dir, {"open", "/dev/ipmi0"});
  EXPECT_THAT(out_lines(r), ElementsAre("open-error errno=2"));
}

TEST(EmuDaemon, TwoClientProcessesShareOneController) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = cc c3 times 1\n");
  auto first = probe(dir, {"open", "/dev/ipmi0", "send", "1", "30,bd", "recv", "253", "2000"});
  auto second = probe(dir, {"open", "/dev/ipmi0", "send", "1", "30,bd", "recv", "253", "2000"});
  EXPECT_THAT(first.out, HasSubstr("bytes=31 bd c3\n"));
  EXPECT_THAT(second.out, HasSubstr("bytes=31 bd 00 00 00 00 00 00 22\n"));

  ASSERT_EQ(emu.control({"generation = T7", "lockdown = on"}), 0);
  auto third = probe(dir, {"open", "/dev/ipmi0", "send", "1", "30,bd", "recv", "253", "2000",
                           "send", "2", "30,d0,01,29,08,00,00,00", "recv", "253", "2000"});
  EXPECT_THAT(third.out, HasSubstr("bytes=31 bd 00 00 00 00 00 00 60\n"));
  EXPECT_THAT(third.out, HasSubstr("bytes=31 d0 00 00 00 00 00 00 00 00 01\n"));
  // Each process had its own descriptor.
  EXPECT_THAT(emu.requests(), HasSubstr("request dev=3 msgid=1"));
}

TEST(EmuDaemon, BadControlLineChangesNothing) {
  ScratchDir dir;
  Emulator emu(dir);
  EXPECT_EQ(emu.control({"generation = T5", "nonsense"}), 1);
  auto r = probe(dir, {"open", "/dev/ipmi0", "send", "1", "30,bd", "recv", "253", "2000"});
  EXPECT_THAT(r.out, HasSubstr("bytes=31 bd 00 00 00 00 00 00 22\n"));
}

TEST(EmuDaemonFaults, InjectedThroughTheShim) {
  struct Case {
    const char* name;
    const char* fault;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"completion code",
       "fault 30 bd = cc c0",
       {"send", "9", "30,bd", "recv", "253", "2000"},
       {"sent msgid=9", "answer msgid=9 type=1 addr=0c/0f len=1 bytes=31 bd c0"}},
      {"no answer",
       "fault 30 bd = drop",
       {"send", "9", "30,bd", "recv", "253", "100"},
       {"sent msgid=9", "timeout"}},
      {"stale answer first",
       "fault 30 bd = stale",
       {"send", "9", "30,bd", "recv", "253", "2000", "recv", "253", "2000"},
       {"sent msgid=9",
        "answer msgid=65545 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 22",
        "answer msgid=9 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 22"}},
      {"late answer arrives with the next one",
       "fault 30 bd = late times 1",
       {"send", "9", "30,bd", "recv", "253", "100", "send", "10", "30,bd", "recv", "253", "2000",
        "recv", "253", "2000"},
       {"sent msgid=9", "timeout", "sent msgid=10",
        "answer msgid=9 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 22",
        "answer msgid=10 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 22"}},
      {"send refused",
       "fault 30 bd = refuse 16",
       {"send", "9", "30,bd", "recv", "253", "100"},
       {"send-error errno=16", "timeout"}},
      {"delayed answer",
       "fault 30 bd = delay 300",
       {"send", "9", "30,bd", "recv", "253", "50", "recv", "253", "3000"},
       {"sent msgid=9", "timeout",
        "answer msgid=9 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 22"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Emulator emu(dir, std::string(c.fault) + "\n");
    std::vector<std::string> steps{"open", "/dev/ipmi0"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    auto r = probe(dir, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = out_lines(r);
    ASSERT_GE(lines.size(), c.expected.size() + 1) << r.out;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(lines[i + 1], c.expected[i]);
    }
  }
}

TEST(EmuDaemonFaults, OversizedAnswerIsTruncatedWithMessageTooLong) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = oversize 254 times 1\nfault 30 be = oversize 253\n");
  auto r = probe(dir, {"open", "/dev/ipmi0", "send",  "3",     "30,bd", "recv", "253",
                       "2000", "send",       "4",     "30,be", "recv",  "253",  "2000",
                       "send", "5",          "30,bd", "recv",  "253",   "2000"});
  const auto lines = out_lines(r);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_THAT(lines[2],
              StartsWith("truncated msgid=3 type=1 addr=0c/0f len=253 bytes=31 bd 00 a5"));
  EXPECT_THAT(lines[4], StartsWith("answer msgid=4 type=1 addr=0c/0f len=253 bytes=31 be 00 a5"));
  // The cut message was consumed: the next receive gets the next answer.
  EXPECT_THAT(lines[6], StartsWith("answer msgid=5 type=1 addr=0c/0f len=7 bytes=31 bd 00"));
}

TEST(EmuDaemonFaults, UntruncatedReceiveLeavesALongAnswerQueued) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = oversize 254\n");
  auto r = probe(dir, {"open", "/dev/ipmi0", "send", "3", "30,bd", "recvfull", "253", "2000",
                       "recvfull", "254", "2000"});
  const auto lines = out_lines(r);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[2], "recv-error errno=90");
  EXPECT_THAT(lines[3], StartsWith("answer msgid=3 type=1 addr=0c/0f len=254 bytes=31 bd 00 a5"));
}

TEST(EmuShimTime, WaitsAreScaled) {
  ScratchDir dir;
  const char* ops[] = {"nanosleep", "clock_nanosleep", "usleep", "sleep",
                       "poll",      "ppoll",           "select", "pselect"};
  std::vector<std::string> steps;
  for (const char* op : ops) {
    steps.insert(steps.end(), {"elapsed", op, "20000"});
  }
  auto r = probe(dir, steps, "0.001");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = out_lines(r);
  ASSERT_EQ(lines.size(), std::size(ops));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string prefix = std::string("elapsed ") + ops[i] + " ";
    ASSERT_THAT(lines[i], StartsWith(prefix));
    const long ms = std::stol(lines[i].substr(prefix.size()));
    EXPECT_GE(ms, 15) << lines[i];     // 20 seconds became 20 ms, not nothing
    EXPECT_LT(ms, 10000) << lines[i];  // far below the 20 s unscaled, however busy the machine
  }
  auto skipped = probe(dir, {"elapsed", "nanosleep", "20000", "elapsed", "poll", "20000"}, "0");
  for (const auto& line : out_lines(skipped)) {
    EXPECT_LT(std::stol(line.substr(line.rfind(' ') + 1)), 10000) << line;
  }
  auto unscaled = probe(dir, {"elapsed", "usleep", "60"}, "");
  EXPECT_GE(std::stol(unscaled.out.substr(unscaled.out.rfind(' ') + 1)), 55);
}

// Waits on descriptors can keep their real time-outs (KQT_EMU_TIMEOUT_SCALE, or
// KQT_EMU_TIMEOUT_REAL_UP_TO for the short ones) while pauses stay scaled: a test that is not
// about a time-out keeps a child's real room, and one about a long time-out the grace after it.
TEST(EmuShimTime, TimeOutsOfWaitsOnDescriptorsHaveAScaleOfTheirOwn) {
  ScratchDir dir;
  const std::vector<std::string> steps{"elapsed", "pollfd", "2000", "elapsed", "selectfd",  "2000",
                                       "elapsed", "poll",   "2000", "elapsed", "nanosleep", "2000"};
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool waitsScaled;
  };
  const Case cases[] = {
      {"one scale for both", {"KQT_EMU_TIMESCALE=0.01"}, true},
      {"time-outs kept real", {"KQT_EMU_TIMESCALE=0.01", "KQT_EMU_TIMEOUT_SCALE=1"}, false},
      {"short time-outs kept real",
       {"KQT_EMU_TIMESCALE=0.01", "KQT_EMU_TIMEOUT_REAL_UP_TO=2"},
       false},
      {"only time-outs up to the length kept real",
       {"KQT_EMU_TIMESCALE=0.01", "KQT_EMU_TIMEOUT_REAL_UP_TO=1.5"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = shim_env("emu.sock", "");
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{KQT_EMU_PROBE};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const auto r = run(argv, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = out_lines(r);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const long ms = std::stol(lines[i].substr(lines[i].rfind(' ') + 1));
      const bool onDescriptor = i < 2;
      if (onDescriptor && !c.waitsScaled)
        EXPECT_GE(ms, 1990) << lines[i];
      else
        EXPECT_LT(ms, 1990) << lines[i];  // 20 ms asked: a busy machine only delays the wake-up
    }
  }
}

// An answer the emulator sent at once is waited for without the time scale, however busy the
// machine; one it holds back (dropped, late) still meets the time-out at the time scale, also
// where the time-outs of other waits keep their real length, and the answers a late one brings
// along are counted off, so the next lost answer is again given up on at once.
TEST(EmuShimTime, OnlyAnAnswerThatIsOwedIsWaitedForUnscaled) {
  for (const char* timeouts : {"", "KQT_EMU_TIMEOUT_SCALE=1", "KQT_EMU_TIMEOUT_REAL_UP_TO=30"}) {
    SCOPED_TRACE(timeouts);
    ScratchDir dir;
    Emulator emu(dir, "fault 30 bd = late times 1\nfault 06 01 = drop\n");
    std::vector<std::string> env = shim_env("emu.sock", "0.001");
    if (*timeouts != '\0') env.emplace_back(timeouts);
    const auto start = std::chrono::steady_clock::now();
    const auto r =
        run({KQT_EMU_PROBE, "open",  "/dev/ipmi0", "send",  "9",     "30,bd", "recv",  "253",
             "20000",       "send",  "10",         "30,bd", "recv",  "253",   "20000", "recv",
             "253",         "20000", "send",       "11",    "06,01", "recv",  "253",   "20000"},
            dir.path(), env);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = out_lines(r);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[2], "timeout");
    EXPECT_THAT(lines[4], StartsWith("answer msgid=9 "));
    EXPECT_THAT(lines[5], StartsWith("answer msgid=10 "));
    EXPECT_EQ(lines[7], "timeout");
    // Two lost answers at 20 ms each; an answer waited for unscaled would cost 20 s.
    EXPECT_LT(took, std::chrono::seconds(15));
  }
}

// The run's deadline starts at the request a test names, in real seconds, and only there; an
// earlier deadline stays.
TEST(EmuShimTime, TheDeadlineStartsAtTheNamedRequest) {
  ScratchDir dir;
  Emulator emu(dir, "");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"the named request", {"KQT_EMU_DEADLINE_AT=30 30 a2 26"}, "deadline none", "deadline in=30"},
      {"another request", {"KQT_EMU_DEADLINE_AT=30 30 a2 27"}, "deadline none", "deadline none"},
      {"an earlier deadline stays",
       {"KQT_EMU_DEADLINE_AT=30 30 a2", "KQ_RUN_DEADLINE_MS=1"},
       "deadline in=0",
       "deadline in=0"},
      {"not bytes", {"KQT_EMU_DEADLINE_AT=30 30 a2 2"}, "deadline none", "deadline none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = shim_env("emu.sock", "0.001");
    env.insert(env.end(), c.env.begin(), c.env.end());
    const auto r = run({KQT_EMU_PROBE, "open", "/dev/ipmi0", "deadline", "send", "1", "30,bd",
                        "deadline", "send", "2", "30,a2,26,01", "deadline"},
                       dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = out_lines(r);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[1], c.before);
    EXPECT_EQ(lines[3], c.before) << "not at another request";
    EXPECT_EQ(lines[5], c.after);
  }
}

// The emulator signals the process that sent the request before it answers, so a test can stop
// a program at a chosen request; what the controller holds is asked through the socket.
TEST(EmuDaemon, SignalsTheSenderAndTellsWhatIsHeld) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = signal TERM sender\n");
  auto r = probe(dir, {"open", "/dev/ipmi0", "send", "1", "30,bd", "recv", "253", "2000"});
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
  // The emulator logs the signal once it has sent it: the sender may have ended before.
  EXPECT_THAT(emu.await_event("signal SIGTERM sent to sender "),
              HasSubstr("signal SIGTERM sent to sender "));

  auto held = run({KQT_EMULATORD, "--socket", "emu.sock", "--held"}, dir.path());
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "");
  // A session begun by a client that went away stays held.
  probe(dir, {"open", "/dev/ipmi0", "send", "2", "30,a2,12,02,b0,04,00,00", "recv", "253", "2000"});
  held = run({KQT_EMULATORD, "--socket", "emu.sock", "--held"}, dir.path());
  EXPECT_EQ(held.out, "session 0101\n");
}

// The session watchdog is a time-out the controller keeps: KQT_EMU_TIMEOUT_SCALE, where a test
// gives one, scales it instead of the time scale, so a run that is not about it keeps its room.
TEST(EmuDaemon, TheSessionWatchdogFollowsTheTimeOutsScale) {
  struct Case {
    const char* name;
    const char* timeouts;  // KQT_EMU_TIMEOUT_SCALE, or none
    bool expires;          // the 1200 s watchdog passes at 0.0001 (120 ms)
  };
  const Case cases[] = {
      {"at the time scale", nullptr, true},
      {"kept real", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ::setenv("KQT_EMU_TIMESCALE", "0.0001", 1);
    if (c.timeouts != nullptr) ::setenv("KQT_EMU_TIMEOUT_SCALE", c.timeouts, 1);
    Emulator emu(dir, "");
    ::unsetenv("KQT_EMU_TIMESCALE");
    ::unsetenv("KQT_EMU_TIMEOUT_SCALE");
    probe(dir,
          {"open", "/dev/ipmi0", "send", "2", "30,a2,12,02,b0,04,00,00", "recv", "253", "2000"});
    ASSERT_THAT(emu.events(), HasSubstr("session begin 0101 watchdog 1200"));
    const auto held = [&dir] {
      return run({KQT_EMULATORD, "--socket", "emu.sock", "--held"}, dir.path()).out;
    };
    if (c.expires) {
      // The scaled watchdog passes whenever the machine gets there.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (held() != "" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(held(), "");
    } else {
      // Four times the scaled watchdog: the real one is far away, however busy the machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(held(), "session 0101\n");
    }
  }
}
