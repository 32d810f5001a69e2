/*
 * Checks the small base types: calendar time, GUID ordering, the lock and the detection of the
 * operating system. The time tests fix the zone through the TZ variable and restore it afterwards,
 * because conversions depend on that process-wide setting. The system tests replace the sources of
 * host facts with fakes through a static setter, so each has to reset them before another test
 * relies on the real host.
 */
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GTWEnvironmentInfo.h"
#include "GTWGUID.h"
#include "GTWLock.h"
#include "GTWTime.h"

namespace {

// Pins the local time zone so that calendar results do not depend on the host.
class TimeZoneFixture : public ::testing::Test {
 protected:
  // Changing the variable is not enough by itself; tzset makes the C library take up the new zone.
  void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = std::getenv("TZ");
    mHadZone = old != nullptr;
    // The old value is copied because the pointer from getenv may become invalid once setenv
    // changes the variable.
    if (mHadZone) mOldZone = old;
    UseZone("UTC");
  }
  void TearDown() override {
    if (mHadZone) {
      setenv("TZ", mOldZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Separates a variable that was unset from one that was set but empty, so that TearDown restores
  // the right state.
  bool mHadZone = false;
  std::string mOldZone;
};

using GTWTimeTest = TimeZoneFixture;

// A refused date marks the test as failed but does not stop it; the caller then gets a default
// GTWTime.
GTWTime At(int y, int mo, int d, int h, int mi, int s) {
  GTWTime t;
  EXPECT_TRUE(t.SetTime(y, mo, d, h, mi, s));
  return t;
}

TEST_F(GTWTimeTest, SetTimeConvertsLocalCalendarAndRefusesOutOfRange) {
  EXPECT_EQ(At(2024, 1, 5, 12, 0, 0).GetTime(), 1704456000ull);

  // A day past the month's end rolls over.
  int y = 0, mo = 0, d = 0;
  // The day is checked only against 1 to 31, not against the month. February 2023 has 28 days, so
  // the 30th becomes March 2.
  ASSERT_TRUE(At(2023, 2, 30, 0, 0, 0).GetTime(&y, &mo, &d, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(y, 2023);
  EXPECT_EQ(mo, 3);
  EXPECT_EQ(d, 2);

  struct Bad {
    int y, mo, d, h, mi, s;
  };
  for (const Bad& b :
       {Bad{1600, 1, 1, 0, 0, 0}, Bad{2023, 0, 1, 0, 0, 0}, Bad{2023, 13, 1, 0, 0, 0},
        Bad{2023, 1, 0, 0, 0, 0}, Bad{2023, 1, 32, 0, 0, 0}, Bad{2023, 1, 1, 24, 0, 0},
        Bad{2023, 1, 1, -1, 0, 0}, Bad{2023, 1, 1, 0, 60, 0}, Bad{2023, 1, 1, 0, -1, 0},
        Bad{2023, 1, 1, 0, 0, 60}, Bad{2023, 1, 1, 0, 0, -1}}) {
    // The starting value 77 shows that a refused SetTime leaves the object unchanged. Each row
    // breaks a single limit, including second 60, so leap seconds are not accepted.
    GTWTime t(77);
    EXPECT_FALSE(t.SetTime(b.y, b.mo, b.d, b.h, b.mi, b.s)) << b.y << "-" << b.mo << "-" << b.d;
    EXPECT_EQ(t.GetTime(), 77u);
  }
}

// The count of seconds is unsigned, so a date before 1970 would wrap to a huge value if it were
// stored.
TEST_F(GTWTimeTest, DatesBeforeTheEpochAreRefusedNotWrapped) {
  GTWTime t(5);
  EXPECT_FALSE(t.SetTime(1700, 6, 1, 0, 0, 0));
  EXPECT_EQ(t.GetTime(), 5u);
}

TEST_F(GTWTimeTest, SetTimeFollowsDaylightSaving) {
  // The rule sets UTC+1 with summer time from the last Sunday in March to the last Sunday in
  // October. Noon is therefore 10:00 UTC in July and 11:00 UTC in January.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Summer: UTC+2; winter: UTC+1.
  EXPECT_EQ(At(2023, 7, 1, 12, 0, 0).GetTime(), 1688205600ull);
  EXPECT_EQ(At(2023, 1, 1, 12, 0, 0).GetTime(), 1672570800ull);
}

// Null pointers are skipped, so callers ask only for the fields they need. Weekdays run from 1 for
// Sunday to 7 for Saturday, one more than tm_wday.
TEST_F(GTWTimeTest, GetTimeWritesOnlyGivenFields) {
  const GTWTime sunday = At(2023, 12, 17, 8, 30, 15);
  int weekday = 0;
  EXPECT_TRUE(sunday.GetTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weekday));
  EXPECT_EQ(weekday, 1);
  int y, mo, d, h, mi, s, wd;
  ASSERT_TRUE(At(2024, 2, 3, 23, 4, 5).GetTime(&y, &mo, &d, &h, &mi, &s, &wd));
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, wd}),
            std::vector<int>({2024, 2, 3, 23, 4, 5, 7}));

  int untouched = -9;
  // A default GTWTime is not valid, so the call fails before writing to any output.
  EXPECT_FALSE(GTWTime().GetTime(&untouched, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(untouched, -9);
}

TEST_F(GTWTimeTest, DateAndTimeTexts) {
  GTWString out;
  // The flag selects the short form, without leading zeros; the long form pads the day to two
  // digits.
  EXPECT_TRUE(At(2024, 1, 5, 0, 0, 0).DateToString(out, true));
  EXPECT_EQ(out.GetUTF8String(), "1/5/2024");
  EXPECT_TRUE(At(2023, 12, 14, 0, 0, 0).DateToString(out, true));
  EXPECT_EQ(out.GetUTF8String(), "12/14/2023");

  EXPECT_TRUE(At(2024, 1, 5, 0, 0, 0).DateToString(out, false));
  EXPECT_EQ(out.GetUTF8String(), "Friday, January 05, 2024");
  // Days around New Year whose week-based year differs from the calendar year.
  EXPECT_TRUE(At(2021, 1, 1, 10, 0, 0).DateToString(out, false));
  EXPECT_EQ(out.GetUTF8String(), "Friday, January 01, 2021");
  // This Monday belongs to ISO week 1 of 2025, so formatting with the week-based year would print
  // 2025.
  EXPECT_TRUE(At(2024, 12, 30, 10, 0, 0).DateToString(out, false));
  EXPECT_EQ(out.GetUTF8String(), "Monday, December 30, 2024");

  // Hour 0 is written as 12AM, and 21 as 09PM with a leading zero.
  EXPECT_TRUE(At(2024, 1, 5, 0, 5, 0).TimeToString(out));
  EXPECT_EQ(out.GetUTF8String(), "12:05AM");
  EXPECT_TRUE(At(2024, 1, 5, 21, 41, 0).TimeToString(out));
  EXPECT_EQ(out.GetUTF8String(), "09:41PM");

  // On failure the text is cleared, so a caller that ignores the result does not show an old date.
  out = GTWString("stale", GTWString::GTWEncodingUTF8);
  EXPECT_FALSE(GTWTime().DateToString(out, true));
  EXPECT_TRUE(out.empty());
  out = GTWString("stale", GTWString::GTWEncodingUTF8);
  EXPECT_FALSE(GTWTime().TimeToString(out));
  EXPECT_TRUE(out.empty());
}

TEST(GTWTimeValue, ComparesAsUnsignedAndReadsTheClock) {
  // Read as signed, the second value would be -1 and sort before 1.
  const GTWTime a(1), b(0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a == GTWTime(1));
  EXPECT_TRUE(a.Equals(GTWTime(a)));
  EXPECT_FALSE(GTWTime().IsValid());
  const unsigned long long before = static_cast<unsigned long long>(std::time(nullptr));
  const GTWTime now = GTWTime::CurrentTime();
  EXPECT_TRUE(now.IsValid());
  EXPECT_GE(now.GetTime(), before);
  // The few seconds of slack allow for a slow machine between the two clock readings.
  EXPECT_LE(now.GetTime(), before + 5);
}

// Bytes not given keep the value set by the GTWGUID constructor, and any beyond the eighth are
// ignored.
GTWGUID Guid(uint32_t d1, uint16_t d2, uint16_t d3, std::vector<uint8_t> d4) {
  GTWGUID g;
  g.Data1 = d1;
  g.Data2 = d2;
  g.Data3 = d3;
  for (size_t i = 0; i < d4.size() && i < 8; ++i) g.Data4[i] = d4[i];
  return g;
}

TEST(GTWGUIDOrder, IsAStrictLexicographicOrder) {
  // Each pair: left strictly before right, differing first in a different field.
  const std::vector<std::pair<GTWGUID, GTWGUID>> ordered = {
      {Guid(1, 9, 9, {9}), Guid(2, 0, 0, {0})},
      {Guid(1, 1, 9, {9}), Guid(1, 2, 0, {0})},
      {Guid(1, 1, 1, {9}), Guid(1, 1, 2, {0})},
      {Guid(1, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0xFF}), Guid(1, 1, 1, {0, 0, 0, 0, 0, 0, 1, 0})},
      {Guid(0x7FFFFFFF, 0, 0, {}), Guid(0x80000000u, 0, 0, {})},
      {Guid(1, 1, 1, {0x7F}), Guid(1, 1, 1, {0x80})},
  };
  for (const auto& [lo, hi] : ordered) {
    EXPECT_TRUE(lo < hi);
    EXPECT_FALSE(hi < lo);
    EXPECT_TRUE(hi > lo);
    EXPECT_FALSE(lo > hi);
    EXPECT_TRUE(lo != hi);
  }
  const GTWGUID same = Guid(5, 6, 7, {1, 2, 3});
  GTWGUID copy;
  copy = same;
  EXPECT_TRUE(copy == same);
  // Equal values are neither less nor greater, which std::set needs in order to recognise
  // duplicates.
  EXPECT_FALSE(copy < same);
  EXPECT_FALSE(copy > same);

  const std::vector<GTWGUID> all = {Guid(2, 0, 0, {}), Guid(1, 5, 0, {}), Guid(1, 2, 9, {}),
                                    Guid(1, 2, 3, {1}), Guid(1, 5, 0, {})};
  std::set<GTWGUID> sorted(all.begin(), all.end());
  // Five entries go in, but the two equal ones count once.
  EXPECT_EQ(sorted.size(), 4u);
  EXPECT_TRUE(*sorted.begin() == Guid(1, 2, 3, {1}));
  EXPECT_TRUE(*sorted.rbegin() == Guid(2, 0, 0, {}));
  EXPECT_TRUE(GTWGUID() == Guid(0, 0, 0, {}));
}

TEST(GTWLockTest, SerialisesThreads) {
  GTWLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EXPECT_TRUE(lock.Lock());
        // The increment is not atomic, so without mutual exclusion updates could be lost and the
        // total fall short of 4 times 20000.
        ++counter;
        EXPECT_TRUE(lock.Unlock());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

// On failure the name is left untouched, so only the return value tells the caller that there is
// none.
class FakeSystemName : public GTWSystemNameSource {
 public:
  FakeSystemName(bool ok, std::string name) : mOk(ok), mName(std::move(name)) {}
  bool GetSystemName(std::string& name) const override {
    if (mOk) name = mName;
    return mOk;
  }

 private:
  bool mOk;
  std::string mName;
};

class FakeReleaseFile : public GTWReleaseFileReader {
 public:
  FakeReleaseFile(bool present, std::string line) : mPresent(present), mLine(std::move(line)) {}
  bool ReadFirstLine(const std::string& path, std::string& line) const override {
    lastPath = path;
    if (mPresent) line = mLine;
    return mPresent;
  }
  // Records which file was asked for, even when the fake reports it as absent. It is mutable
  // because the overridden method is const.
  mutable std::string lastPath;

 private:
  bool mPresent;
  std::string mLine;
};

struct OSCase {
  bool releasePresent;
  const char* releaseLine;
  bool unameOk;
  const char* systemName;
  int expected;
};

class GTWEnvironmentTest : public ::testing::TestWithParam<OSCase> {
 protected:
  // The setter is static and the fakes are locals of the test body, so later tests must not reach
  // them.
  void TearDown() override { GTWLXOperatingSystemVersion::SetPlatformSources(nullptr, nullptr); }
};

TEST_P(GTWEnvironmentTest, RecognisesESXAndESXi) {
  const OSCase& c = GetParam();
  FakeSystemName uname(c.unameOk, c.systemName);
  FakeReleaseFile release(c.releasePresent, c.releaseLine);
  GTWLXOperatingSystemVersion::SetPlatformSources(&uname, &release);

  GTWEnvironmentInfo info;
  // Nothing is detected until Initialize runs: the version pointer is null and the name is 0.
  EXPECT_EQ(info.GetOSVersion(), nullptr);
  EXPECT_EQ(info.GetOSName(), 0);
  EXPECT_TRUE(info.Initialize());
  EXPECT_EQ(info.GetOSName(), c.expected);
  // This holds for all the cases, so the release file is consulted even when the system name is
  // already VMkernel.
  EXPECT_EQ(release.lastPath, "/etc/vmware-release");
  EXPECT_EQ(info.GetOSArch(), 0);
  EXPECT_EQ(info.GetOSType(), 0);
  EXPECT_EQ(info.GetOSVendorName(), 0);
}

// A system name of VMkernel, in either letter case, wins over the release line. Without it, a
// VMware ESX line means ESX, and anything else is Linux. In the sixth case the name lookup fails,
// so its VMkernel text is ignored and the result is Linux.
INSTANTIATE_TEST_SUITE_P(
    Hosts, GTWEnvironmentTest,
    ::testing::Values(OSCase{false, "", true, "Linux", GTWOSLinux},
                      OSCase{true, "Red Hat", true, "Linux", GTWOSLinux},
                      OSCase{true, "VMware ESX 4.1 (Kandinsky)", true, "Linux", GTWOSESX},
                      OSCase{true, "VMware ESX 4.1", true, "VMkernel", GTWOSESXi},
                      OSCase{false, "", true, "vmkernel", GTWOSESXi},
                      OSCase{false, "", false, "VMkernel", GTWOSLinux},
                      OSCase{true, "VMware ESX", false, "", GTWOSESX}));

// The sources change between the two Initialize calls, yet the version object and the detected
// name stay the same, so callers may hold on to the pointer while info lives.
TEST(GTWEnvironmentInfoTest, ReadsFactsOnceAndGivesFixedVersionTexts) {
  FakeSystemName esxi(true, "VMkernel");
  GTWLXOperatingSystemVersion::SetPlatformSources(&esxi, nullptr);
  GTWEnvironmentInfo info;
  EXPECT_TRUE(info.Initialize());
  GTWOperatingSystemVersion* version = info.GetOSVersion();
  ASSERT_NE(version, nullptr);
  FakeSystemName plainLinux(true, "Linux");
  GTWLXOperatingSystemVersion::SetPlatformSources(&plainLinux, nullptr);
  EXPECT_TRUE(info.Initialize());
  EXPECT_EQ(info.GetOSVersion(), version);
  EXPECT_EQ(info.GetOSName(), GTWOSESXi);
  // Reset by hand, because this test has no fixture to do it and both fakes are about to go out of
  // scope.
  GTWLXOperatingSystemVersion::SetPlatformSources(nullptr, nullptr);

  EXPECT_EQ(version->GetVersion().GetUTF8String(), "0.0.0.0-");
  GTWLXOperatingSystemVersion lx;
  EXPECT_EQ(lx.GetVendorVersion().GetUTF8String(), "6.5");
}

TEST(GTWEnvironmentInfoTest, HostSourcesReadThisLinuxHost) {
  // The build host is a Linux system without the ESX release file.
  GTWEnvironmentInfo info;
  info.Initialize();
  // This result depends on earlier tests having removed their fakes.
  EXPECT_EQ(info.GetOSName(), GTWOSLinux);
}

}  // namespace
