// The IPMI library's command processor against the emulator, through the
// device shim, with waits scaled a thousandfold.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace emu_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// One line of client output. ms stays -1 for a line that carries no time, such as "init=0".
struct Line {
  std::string text;
  long ms = -1;
};

// Runs the client; returns its lines with the time stripped into `ms`.
std::vector<Line> client(const ScratchDir& dir, const std::string& retries,
                         const std::string& interval, const std::vector<std::string>& requests,
                         ProcessResult* raw = nullptr) {
  std::vector<std::string> argv{KQT_EMU_IPMI_CLIENT, retries, interval};
  argv.insert(argv.end(), requests.begin(), requests.end());
  // The scale of 0.001 turns a 20-second wait into 20 ms.
  auto r = run(argv, dir.path(), shim_env("emu.sock", "0.001"));
  if (raw != nullptr) *raw = r;
  std::vector<Line> out;
  for (const auto& l : lines_of(r.out)) {
    Line line{l};
    // Cuts at the last " ms=" and skips its four characters: "result=0 length=3 bytes=07 01 c1
    // ms=12" gives the text up to "c1" and ms 12. The time differs from run to run, so the tests
    // can compare only the rest exactly.
    const auto at = l.rfind(" ms=");
    if (at != std::string::npos) {
      line.text = l.substr(0, at);
      line.ms = std::stol(l.substr(at + 4));
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

std::vector<std::string> requests_logged(const Emulator& emu) {
  std::vector<std::string> out;
  // Log lines begin with a time stamp. Cutting it off lets tests compare from "request" on, but a
  // " fault=..." note at the end of a line stays.
  for (const auto& l : lines_containing(emu.requests(), " request ")) {
    out.push_back(l.substr(l.find("request ")));
  }
  return out;
}

}  // namespace

// The length counts the two leading bytes as well as the data: 2 + 7 = 9. The client prints at
// most eight bytes, so the ninth is not shown. Message ids start at 0 and go up by one with each
// send.
TEST(EmuIpmiProcessorOverShim, AnswerMatchedByMessageId) {
  ScratchDir dir;
  Emulator emu(dir);
  auto lines = client(dir, "5", "50", {"30,bd", "06,01,ab"});
  EXPECT_THAT(texts(lines), ElementsAre("init=0", "result=0 length=9 bytes=31 bd 00 00 00 00 00 00",
                                        "result=0 length=3 bytes=07 01 c1"));
  EXPECT_THAT(requests_logged(emu), ElementsAre("request dev=1 msgid=0 bytes=30 bd",
                                                "request dev=1 msgid=1 bytes=06 01 ab"));
}

// The stale fault puts an answer with a different message id ahead of the right one, so the
// processor must read past the first to succeed.
TEST(EmuIpmiProcessorOverShim, StaleAnswerIsDroppedWithoutAPause) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = stale times 1\n");
  auto lines = client(dir, "5", "50", {"30,bd"});
  EXPECT_THAT(texts(lines),
              ElementsAre("init=0", "result=0 length=9 bytes=31 bd 00 00 00 00 00 00"));
  EXPECT_EQ(requests_logged(emu).size(), 1u);  // dropped in a receive round, not sent again
}

// The first request gives up with 320 while the emulator holds its answer back. The second request
// brings that answer along under id 0, and the processor must not take it for the answer to id 1.
TEST(EmuIpmiProcessorOverShim, LateAnswerOfAnAbandonedRequestIsDropped) {
  ScratchDir dir;
  Emulator emu(dir, "fault 06 01 = late times 1\n");
  auto lines = client(dir, "5", "50", {"06,01", "30,bd"});
  ASSERT_EQ(lines.size(), 3u);
  // On failure the client prints three bytes whatever the length says. The 32 is the buffer size
  // it set before the call, and the zeros are its cleared buffer.
  EXPECT_EQ(lines[1].text, "result=320 length=32 bytes=00 00 00");
  EXPECT_EQ(lines[2].text, "result=0 length=9 bytes=31 bd 00 00 00 00 00 00");
  // Shows that the late answer really was sent, so the second result was not right merely because
  // nothing old arrived.
  EXPECT_THAT(emu.requests(), HasSubstr("answer dev=1 msgid=0 bytes=07 01 c1"));
}

// Codes c3, 07 and c0 lead to another send, while c1 and cc are handed back after the first. The
// retry count of 5 includes the first send: a lasting c3 gives five sends, and "times 2" gives two
// refusals and a good third. When the sends run out, the last code reaches the caller with
// result=0, so that result alone does not mean the command worked.
TEST(EmuIpmiProcessorOverShim, CompletionCodesAreResentOrFinal) {
  struct Case {
    const char* fault;
    const char* expected;
    std::size_t sends;
  };
  const Case cases[] = {
      {"fault 30 bd = cc c3 times 2", "result=0 length=9 bytes=31 bd 00 00 00 00 00 00", 3},
      {"fault 30 bd = cc c3", "result=0 length=3 bytes=31 bd c3", 5},
      {"fault 30 bd = cc 07", "result=0 length=3 bytes=31 bd 07", 5},
      {"fault 30 bd = cc c0 times 1", "result=0 length=9 bytes=31 bd 00 00 00 00 00 00", 2},
      {"fault 30 bd = cc c1", "result=0 length=3 bytes=31 bd c1", 1},
      {"fault 30 bd = cc cc", "result=0 length=3 bytes=31 bd cc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    Emulator emu(dir, std::string(c.fault) + "\n");
    auto lines = client(dir, "5", "50", {"30,bd"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, c.expected);
    const auto sent = requests_logged(emu);
    ASSERT_EQ(sent.size(), c.sends);
    // Every resend carries a new message id, 0, 1, 2 and so on. Only the start is compared because
    // faulted requests have a note at the end.
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_THAT(sent[i], StartsWith("request dev=1 msgid=" + std::to_string(i) + " bytes=30 bd"));
    }
  }
}

// 253 data bytes are the most that get through, reported as 253 + 2 = 255. One more fails with
// 320. The third request shows that the refused answer does not linger and spoil the next one.
TEST(EmuIpmiProcessorOverShim, OversizedAnswerIsRefused) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = oversize 254 times 1\nfault 30 be = oversize 253\n");
  auto lines = client(dir, "5", "50", {"30,bd", "30,be", "30,bd"});
  EXPECT_THAT(texts(lines), ElementsAre("init=0", "result=320 length=32 bytes=31 bd 10",
                                        "result=0 length=255 bytes=31 be 00 a5 a5 a5 a5 a5",
                                        "result=0 length=9 bytes=31 bd 00 00 00 00 00 00"));
}

// Five waits of 20 ms make about 100 ms, so the lower bound of 50 shows that the processor did
// wait.
TEST(EmuIpmiProcessorOverShim, NoAnswerTimesOutAfterScaledWaits) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = drop\n");
  auto lines = client(dir, "5", "50", {"30,bd"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "result=320 length=32 bytes=00 00 00");
  // Five rounds of a 20-second wait, scaled a thousandfold: far below the unscaled 100 s even on
  // a busy machine.
  EXPECT_GE(lines[1].ms, 50);
  EXPECT_LT(lines[1].ms, 20000);
  // The rounds only receive again. Unlike a busy completion code, a lost answer does not cause a
  // resend.
  EXPECT_EQ(requests_logged(emu).size(), 1u);
}

TEST(EmuIpmiProcessorOverShim, RefusedSendFailsAtOnce) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = refuse\n");
  auto lines = client(dir, "5", "50", {"30,bd"});
  // A send the driver refused never left the host: told apart from a lost answer (320).
  EXPECT_THAT(texts(lines), ElementsAre("init=0", "result=321 length=32 bytes=00 00 01"));
}

// The first block offers only the last of the three nodes, so the log shows the whole search
// order. The second offers none, and the client stops after its init line.
TEST(EmuIpmiProcessorOverShim, DeviceNodesAreTriedInOrder) {
  {
    ScratchDir dir;
    Emulator emu(dir, "device_nodes = /dev/ipmidev/0\n");
    auto lines = client(dir, "5", "50", {"30,bd"});
    EXPECT_THAT(texts(lines),
                ElementsAre("init=0", "result=0 length=9 bytes=31 bd 00 00 00 00 00 00"));
    // The word "open" matches failed and successful opens alike, which lets one list check their
    // order.
    EXPECT_THAT(
        lines_containing(emu.events(), "open"),
        ElementsAre(HasSubstr("open-failed /dev/ipmi0"), HasSubstr("open-failed /dev/ipmi/0"),
                    HasSubstr("open dev=1 /dev/ipmidev/0")));
  }
  {
    ScratchDir dir;
    Emulator emu(dir, "device_nodes =\n");
    ProcessResult raw;
    auto lines = client(dir, "5", "50", {"30,bd"}, &raw);
    EXPECT_THAT(texts(lines), ElementsAre("init=320"));
    EXPECT_EQ(raw.err, "Can't open IPMI device\n");
    // Three nodes tried in each of five passes make 15. The passes do not come from the client's
    // retry argument, which reaches the processor only with a command, after Initialize.
    EXPECT_EQ(lines_containing(emu.events(), "open-failed").size(), 15u);
  }
}

TEST(EmuIpmiProcessorOverShim, ThreadsWithTheirOwnDescriptorsShareTheController) {
  ScratchDir dir;
  Emulator emu(dir, "fault 30 bd = cc c0 times 3\n");
  // Calls run directly instead of client(), so the lines keep their " ms=" ending and are compared
  // by their start.
  auto r = run({KQT_EMU_IPMI_CLIENT, "--threads", "4", "5", "50", "30,bd", "06,02", "30,bd"},
               dir.path(), shim_env("emu.sock", "0.001"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (int t = 0; t < 4; ++t) {
    // Output of the threads may interleave, so lines are picked by thread prefix. Within one
    // thread they keep the order init, 30 bd, 06 02, 30 bd.
    const auto mine = lines_containing(r.out, "t" + std::to_string(t) + " ");
    ASSERT_EQ(mine.size(), 4u) << r.out;
    EXPECT_EQ(mine[0], "t" + std::to_string(t) + " init=0");
    for (std::size_t i : {1u, 3u}) {
      EXPECT_THAT(mine[i], StartsWith("t" + std::to_string(t) +
                                      " result=0 length=9 bytes=31 bd 00 00 00 00 00 00"));
    }
    EXPECT_THAT(mine[2], StartsWith("t" + std::to_string(t) + " result=0 length=3 bytes=07 02 00"));
  }
  // Four descriptors; three busy answers in all, shared by the threads; every reset seen.
  EXPECT_EQ(lines_containing(emu.events(), " open dev=").size(), 4u);
  EXPECT_EQ(lines_containing(emu.events(), " reset cold").size(), 4u);
  EXPECT_EQ(lines_containing(emu.requests(), "fault=cc c0").size(), 3u);
  // Four threads with three requests each make 12, plus one resend for each of the three busy
  // answers: 15. Which thread meets a busy answer depends on timing, so only totals are checked.
  EXPECT_EQ(lines_containing(emu.requests(), " request ").size(), 15u);
}

TEST(EmuIpmiRawClient, AsksTheEmulatorInsideTheHermeticRunner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the hermetic runner needs root for its mount namespace";
  }
  ScratchDir dir;
  // The scenario holds nothing but a comment, so the T3 expected below is the emulator's default
  // generation.
  dir.write("default.txt", "# defaults\n");
  auto r = run({"/bin/bash", KQT_HERMETIC_RUN, "--state", dir.file("state"), "--scenario",
                dir.file("default.txt"), "--", KQT_IPMI_RAW, "generation"},
               dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("generation: T3 (code 0x22)\n"));
  EXPECT_THAT(lines_of(read_file(dir.file("state/standins.log"))),
              ElementsAre("lsmod", "lsmod", "lsmod"));

  // Each query starts the runner anew with the same scenario, so none depends on what an earlier
  // one left in the controller.
  dir.write("t7.txt", "generation = T7\nlockdown = on\ndefault_system_id = 0x0A00\n");
  for (const auto& [what, expected] :
       std::vector<std::pair<std::string, std::string>>{{"lockdown", "lockdown: on\n"},
                                                        {"system-id", "system id: 0A00\n"},
                                                        {"generation", "T7 (code 0x60)"}}) {
    auto q = run(
        {"/bin/bash", KQT_HERMETIC_RUN, "--scenario", dir.file("t7.txt"), "--", KQT_IPMI_RAW, what},
        dir.path());
    EXPECT_THAT(q.out, HasSubstr(expected)) << q.err;
  }
}
