#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "StopRequest.h"
#include "TempDirFixture.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

// The request is process-wide and lasts, so every case runs in a child process; each in a
// folder of its own, where a hand-over's record goes.

class StopRequestDeathTest : public TempDirTest {};

namespace {
volatile sig_atomic_t g_earlierHandlerRan = 0;
void earlierHandler(int) { g_earlierHandlerRan = 1; }
}  // namespace

TEST_F(StopRequestDeathTest, ASignalIsRecordedAndTheEarlierHandlerStillRuns) {
  EXPECT_EXIT(
      {
        // Another copy of the base utilities (the engine's) installed first.
        signal(SIGTERM, earlierHandler);
        kq_stop::InstallHandlers();
        kq_stop::InstallHandlers();  // a second call must not chain to itself
        const bool before = kq_stop::Requested();
        raise(SIGTERM);
        _exit(!before && kq_stop::Requested() && kq_stop::SignalReceived() &&
                      g_earlierHandlerRan == 1
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopRequestDeathTest, AHangUpIsAStopRequestToo) {
  EXPECT_EXIT(
      {
        kq_stop::InstallHandlers();
        raise(SIGHUP);
        _exit(kq_stop::SignalReceived() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopRequestDeathTest, TheDeadlineOnlyMovesEarlier) {
  EXPECT_EXIT(
      {
        unsetenv(kq_stop::kDeadlineVariable);
        const bool none = kq_stop::Remaining() == milliseconds::max() && !kq_stop::Requested();
        kq_stop::PublishDeadline(seconds(100));
        const auto first = kq_stop::Remaining();
        kq_stop::PublishDeadline(seconds(1000));  // later: the earlier one stays
        const auto kept = kq_stop::Remaining();
        kq_stop::PublishDeadline(seconds(10));  // earlier: replaces it
        const auto sooner = kq_stop::Remaining();
        const bool ok = none && first > seconds(50) && first <= seconds(100) && kept <= first &&
                        sooner <= seconds(10) && !kq_stop::Requested();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopRequestDeathTest, APassedOrMalformedDeadline) {
  struct Case {
    const char* value;
    bool requested;
  } cases[] = {{"0", true},
               {"1", true},
               {"", false},
               {"soon", false},
               {"-5", false},
               {"12x", false},
               {"99999999999999999999999", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EXIT(
        {
          setenv(kq_stop::kDeadlineVariable, c.value, 1);
          _exit(kq_stop::Requested() == c.requested && !kq_stop::SignalReceived() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(StopRequestDeathTest, TheDeadlineReachesAnotherModuleThroughTheEnvironment) {
  EXPECT_EXIT(
      {
        kq_stop::PublishDeadline(seconds(30));
        const char* text = getenv(kq_stop::kDeadlineVariable);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        const long long published = text != nullptr ? std::atoll(text) : 0;
        _exit(published > nowMs && published <= nowMs + 30000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// While a hand-over is held, a stop lets the waits that read its outcome go on for the grace
// after the stop, then ends them; without a hold, and after the hold, the stop holds at once.
TEST_F(StopRequestDeathTest, AHeldHandOverIsFollowedWithinItsGraceAfterAStop) {
  EXPECT_EXIT(
      {
        unsetenv(kq_stop::kDeadlineVariable);
        kq_stop::InstallHandlers();
        bool ok = true;
        {
          const kq_stop::HandOverHold hold;
          ok = ok && !kq_stop::Requested() && !kq_stop::FollowingHandOver();
          raise(SIGTERM);
          ok = ok && !kq_stop::Requested() && kq_stop::FollowingHandOver() &&
               kq_stop::SignalReceived();
        }
        ok = ok && kq_stop::Requested() && !kq_stop::FollowingHandOver();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopRequestDeathTest, AHandOverGraceRunsFromTheFirstStop) {
  struct Case {
    const char* name;
    const char* deadline;  // CLOCK_MONOTONIC ms; "1": long before the grace (the host is up)
    bool signal;
    bool requested;  // while held
  } cases[] = {
      {"a deadline passed before the grace", "1", false, true},
      {"a signal now after a deadline passed long ago", "1", true, true},
      {"a signal now, the deadline ahead", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (*c.deadline != '\0') {
            setenv(kq_stop::kDeadlineVariable, c.deadline, 1);
          } else {
            unsetenv(kq_stop::kDeadlineVariable);
            kq_stop::PublishDeadline(seconds(1000));
          }
          const kq_stop::HandOverHold hold;
          if (c.signal) kq_stop::Request();
          _exit(kq_stop::Requested() == c.requested && kq_stop::FollowingHandOver() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Taking a hold leaves the hand-over's record in the current folder, for the front end to read
// when the engine cannot tell the outcome: an empty regular file of mode 0644, written only in a
// folder of the process's own and never through a link planted under its name. A record that
// cannot be written leaves the hold working.
TEST_F(StopRequestDeathTest, TakingAHoldLeavesTheHandOverRecord) {
  enum class Folder { kOwn, kOthersCanWrite, kLinkPlanted };
  struct Case {
    const char* name;
    Folder folder;
    bool recorded;
  } cases[] = {
      {"the working folder", Folder::kOwn, true},
      {"a folder others can write", Folder::kOthersCanWrite, false},
      {"a link under the record's name", Folder::kLinkPlanted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          umask(0);
          const std::filesystem::path folder = m_dir / c.name;
          if (mkdir(folder.c_str(), 0755) != 0 || chdir(folder.c_str()) != 0) _exit(2);
          const std::string target = (folder / "elsewhere").string();
          if (c.folder == Folder::kOthersCanWrite) chmod(folder.c_str(), 0777);
          if (c.folder == Folder::kLinkPlanted) {
            if (symlink(target.c_str(), kq_stop::kHandOverRecord) != 0) _exit(2);
          }
          struct stat before {};
          const bool none =
              lstat(kq_stop::kHandOverRecord, &before) != 0 || S_ISLNK(before.st_mode);
          bool ok = none;
          {
            const kq_stop::HandOverHold hold;
            kq_stop::Request();
            ok = ok && !kq_stop::Requested() && kq_stop::FollowingHandOver();
          }
          struct stat record {};
          const bool found = lstat(kq_stop::kHandOverRecord, &record) == 0;
          const bool regular = found && S_ISREG(record.st_mode) && record.st_size == 0 &&
                               (record.st_mode & 07777) == 0644;
          ok = ok && (c.recorded ? regular : !found || S_ISLNK(record.st_mode));
          ok = ok && access(target.c_str(), F_OK) != 0;  // nothing written through the link
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
