// kernel32 file times and local time, the lstr* functions, MulDiv, the
// debugger output switch, the platform's line for the user and ExitProcess.
#include "kernel32/Kernel32.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>

namespace {

using namespace kernel32;

// Checks time conversion, string helpers, scaled division, diagnostic output and process exit
// against fixed expectations. The time tests move 64-bit tick counts in and out of FILETIME
// through two small helpers, and the larger tests run a table of inputs through the call under
// test. Environment variables are shared by the whole process, so the local time fixture saves and
// restores TZ, and the debug output test does the same for its switch. Output is checked by
// capturing standard error, while the exit test needs a child process because the call ends the
// one it runs in.
FILETIME MakeFileTime(uint64_t value) { return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; }

// The high half is widened before the shift; shifting a 32-bit DWORD by 32 would be undefined.
uint64_t Value(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

TEST(Kernel32Time, FileTimeToSystemTimeTable) {
  struct Case {
    uint64_t Ticks;
    SYSTEMTIME Expected;  // year, month, day of week, day, hour, minute, second, ms
  };
  // Ticks are 100 ns steps since 1601-01-01 UTC, so 10000 make a millisecond, and adding 9999 to a
  // whole one must not change the result.
  const Case cases[] = {
      {0x0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {0x19db1ded53e8000, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {0x14f6598c43f8000, {1900, 3, 4, 1, 0, 0, 0, 0}},
      {0x1bf82b162c9fc50, {2000, 2, 2, 29, 12, 34, 56, 789}},
      {0x1db5be019ba18f0, {2024, 12, 2, 31, 23, 59, 59, 999}},
      {0x1db5be019ba18f0 + 9999, {2024, 12, 2, 31, 23, 59, 59, 999}},  // below a millisecond is dropped
      {0x24c85a5ed1c018f0, {9999, 12, 5, 31, 23, 59, 59, 999}},
      {0x7FFFFFFFFFFFFFFF, {30828, 9, 4, 14, 2, 48, 5, 477}},
  };
  for (const Case& c : cases) {
    FILETIME time = MakeFileTime(c.Ticks);
    SYSTEMTIME out{};
    ASSERT_TRUE(FileTimeToSystemTime(&time, &out)) << c.Ticks;
    // SYSTEMTIME is eight 16-bit fields without padding, so comparing the bytes covers every
    // field, the day of week included.
    EXPECT_EQ(std::memcmp(&out, &c.Expected, sizeof out), 0)
        << c.Ticks << ": " << out.wYear << "-" << out.wMonth << "-" << out.wDay << " (" << out.wDayOfWeek << ") "
        << out.wHour << ":" << out.wMinute << ":" << out.wSecond << "." << out.wMilliseconds;
  }
  // One tick more than the table's last row: the top bit is set, and the value is refused rather
  // than converted.
  FILETIME invalid = MakeFileTime(0x8000000000000000ull);
  SYSTEMTIME out{};
  EXPECT_FALSE(FileTimeToSystemTime(&invalid, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(FileTimeToSystemTime(nullptr, &out));
}

// Sets TZ for one test and restores it.
class Kernel32LocalTime : public ::testing::Test {
 protected:
  // Copies the value, because the pointer from getenv may not survive a later setenv. The flag
  // keeps an unset TZ apart from an empty one.
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    // The C library must reread TZ here, as localtime_r need not do so itself; otherwise later
    // tests could run in this test's zone.
    tzset();
  }
  void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(Kernel32LocalTime, LocalFileTimeUsesTheOffsetOfThatMoment) {
  const uint64_t hour = 36000000000ull;
  const uint64_t winter = 0x1bf82b162c9fc50;  // 2000-02-29 12:34:56.789 UTC
  const uint64_t summer = winter + 24 * 122 * hour;  // 2000-06-30
  struct Case {
    const char* Zone;
    uint64_t Utc;
    int64_t Shift;
  };
  // POSIX zone strings count west of Greenwich as positive, so JST-9 is nine hours ahead of UTC.
  // The CET rule runs from the last Sunday of March to the last Sunday of October, so the same
  // zone gives 1 in February and 2 in June.
  const Case cases[] = {
      {"UTC0", winter, 0},
      {"JST-9", winter, 9},
      {"EST5", winter, -5},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 2},
  };
  for (const Case& c : cases) {
    Zone(c.Zone);
    FILETIME utc = MakeFileTime(c.Utc), local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local)) << c.Zone;
    // The unsigned difference wraps for zones behind UTC, and the signed cast brings it back: EST5
    // gives -5 * 36000000000.
    EXPECT_EQ(static_cast<int64_t>(Value(local) - c.Utc), c.Shift * static_cast<int64_t>(hour)) << c.Zone;
  }
  Zone("JST-9");
  FILETIME early = MakeFileTime(0), local{};
  EXPECT_TRUE(FileTimeToLocalFileTime(&early, &local));
  Zone("EST5");
  EXPECT_FALSE(FileTimeToLocalFileTime(&early, &local)) << "before 1601 in local time";
  FILETIME invalid = MakeFileTime(0x8000000000000000ull);
  // The zone is still EST5, and five hours less would bring this value back into range, so the
  // input itself has to be checked before the shift.
  EXPECT_FALSE(FileTimeToLocalFileTime(&invalid, &local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Kernel32LocalTime, GetLocalTimeIsTheLocalClock) {
  Zone("JST-9");
  for (int attempt = 0; attempt < 3; ++attempt) {  // retried only if a second boundary falls between
    // time() reads the coarse clock, which may lag a few milliseconds behind
    // the one GetLocalTime reads: bracket the call with the fine clock.
    auto fineSeconds = [] {
      timespec t{};
      clock_gettime(CLOCK_REALTIME, &t);
      return t.tv_sec;
    };
    time_t now = fineSeconds();
    SYSTEMTIME local{};
    GetLocalTime(&local);
    // If the second changed during the call, the result may belong to either one, so nothing is
    // compared in this round.
    if (fineSeconds() != now) continue;
    tm expected{};
    localtime_r(&now, &expected);
    EXPECT_EQ(local.wYear, expected.tm_year + 1900);
    EXPECT_EQ(local.wMonth, expected.tm_mon + 1);
    EXPECT_EQ(local.wDay, expected.tm_mday);
    EXPECT_EQ(local.wDayOfWeek, expected.tm_wday);
    EXPECT_EQ(local.wHour, expected.tm_hour);
    EXPECT_EQ(local.wMinute, expected.tm_min);
    EXPECT_EQ(local.wSecond, expected.tm_sec);
    EXPECT_LT(local.wMilliseconds, 1000);
    return;
  }
}

TEST(Kernel32String, LstrFunctions) {
  EXPECT_EQ(lstrlenA("korvan"), 6);
  EXPECT_EQ(lstrlenW(u"\x30B3\x30EB"), 2);
  EXPECT_EQ(lstrlenA(nullptr), 0);

  struct Case {
    const char16_t* First;
    const char16_t* Second;
    int Sign;
  };
  // The order is alphabetical, not by code unit: "a" comes before "B" although 'B' has the smaller
  // code. Case only breaks ties, lower case first, so "Ab" sorts before "aC" on its second letter.
  const Case cases[] = {
      {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"ab", u"abc", -1},  {u"a", u"B", -1},
      {u"a", u"A", -1},    {u"A", u"a", 1},      {u"Ab", u"aC", -1},   {u"", u"", 0},
  };
  for (const Case& c : cases) {
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    EXPECT_EQ(sign(lstrcmpW(c.First, c.Second)), c.Sign);
    // Narrowing unit by unit is enough because the table holds only ASCII.
    std::string a(c.First, c.First + std::char_traits<char16_t>::length(c.First));
    std::string b(c.Second, c.Second + std::char_traits<char16_t>::length(c.Second));
    EXPECT_EQ(sign(lstrcmpA(a.c_str(), b.c_str())), c.Sign) << a << " " << b;
  }

  char narrow[8];
  EXPECT_EQ(lstrcpyA(narrow, "hello"), narrow);
  EXPECT_STREQ(narrow, "hello");
  // The count includes the terminator: 4 leaves room for "tru" and the zero.
  EXPECT_EQ(lstrcpynA(narrow, "truncate", 4), narrow);
  EXPECT_STREQ(narrow, "tru");
  EXPECT_EQ(lstrcpyA(narrow, nullptr), nullptr);
  WCHAR wide[8];
  EXPECT_EQ(lstrcpyW(wide, u"wide"), wide);
  EXPECT_EQ(std::u16string(wide), u"wide");
  EXPECT_EQ(lstrcpynW(wide, u"longer text", 5), wide);
  EXPECT_EQ(std::u16string(wide), u"long");
  wide[0] = u'x';
  lstrcpynW(wide, u"abc", 1);
  EXPECT_EQ(wide[0], 0) << "a length of 1 leaves only the terminator";
}

TEST(Kernel32String, MulDivRoundsAndRefuses) {
  struct Case {
    int Number, Numerator, Denominator, Result;
  };
  // -1 is both the failure value and a valid result: -1 * 1 / 2 is -0.5 and rounds to -1, while a
  // zero denominator also gives -1.
  const Case cases[] = {
      {10, 96, 72, 13},            // 13.33
      {1, 1, 2, 1},                // a half rounds away from zero
      {-1, 1, 2, -1},
      {3, 1, -2, -2},
      {-3, -1, 2, 2},
      {12, 72, 96, 9},
      {0x40000000, 4, 2, -1},  // 2^31 does not fit
      {-0x40000000, 4, 2, INT32_MIN},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},  // the 64-bit product does not overflow
      {5, 5, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.Number, c.Numerator, c.Denominator), c.Result)
        << c.Number << " * " << c.Numerator << " / " << c.Denominator;
  }
}

TEST(Kernel32Debug, OutputDebugStringOnlyWithTheSwitch) {
  const char* saved = getenv("KV_DEBUG_OUTPUT");
  std::string savedValue = saved != nullptr ? saved : "";
  unsetenv("KV_DEBUG_OUTPUT");
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"silent\n");
  setenv("KV_DEBUG_OUTPUT", "0", 1);
  OutputDebugStringA("silent too\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // The switch is changed between calls in one process, so its value must not be remembered from
  // the first call.
  setenv("KV_DEBUG_OUTPUT", "1", 1);
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"\x30ED\x30B0 line\n");
  OutputDebugStringA("ansi\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\xE3\x83\xAD\xE3\x82\xB0 line\nansi\n");
  if (saved != nullptr) setenv("KV_DEBUG_OUTPUT", savedValue.c_str(), 1);
  else unsetenv("KV_DEBUG_OUTPUT");
}

// The platform's own line for the person who ran the program: always said
// (no switch), after the program's name, in UTF-8, one line a call.
TEST(Kernel32Debug, SayOnStandardErrorWritesOneNamedLine) {
  const std::string name = std::string(program_invocation_short_name) + ": ";
  // Empty text still produces a line with the name, while a null pointer writes nothing at all.
  const struct {
    const char16_t* text;
    std::string expected;
  } cases[] = {
      {u"plain words", name + "plain words\n"},
      {u"\x30ED\x30B0 \"K123987V\" (1)", name + "\xE3\x83\xAD\xE3\x82\xB0 \"K123987V\" (1)\n"},
      {u"", name + "\n"},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    Korvan_SayOnStandardError(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

}  // namespace

namespace {

TEST(Kernel32Process, ExitProcessFlushesAndEndsWithTheCode) {
  // This style runs the test program afresh for the child instead of continuing from a fork of the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Full buffering keeps the text inside the child's stdio buffer, so it reaches the parent's
  // match only if ExitProcess flushes the streams before ending.
  EXPECT_EXIT(
      {
        setvbuf(stderr, nullptr, _IOFBF, 256);  // held back until something flushes
        fputs("flushed", stderr);
        kernel32::ExitProcess(3);
      },
      ::testing::ExitedWithCode(3), "flushed");
}

}  // namespace
