// The shell's pieces that need no window: tick conversions, the profile
// reader, random numbers, the last error, the WM_SIZING rule, the API call
// lock's order and the window settings' own rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvChar.h"
#include "KvTempDir.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// ---------------------------------------------------------------- tick conversions

struct TickCase {
  uint64_t value;
  uint64_t unit;
  uint64_t frequency;
};

// The product is taken in 128 bits, because 0x5555555555555555 times a frequency of 2^40 - 1
// overflows 64. The cast then keeps the low 64 bits of the quotient, so where even the quotient is
// too large the function under test has to wrap the same way.
uint64_t Exact(uint64_t a, uint64_t b, uint64_t divisor) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / divisor);
}

TEST(TickConversion, MatchesExactArithmeticOnBothPaths) {
  const uint64_t frequencies[] = {1000, 3579545, 10000000, 1000000000, 0xFFFFFFFFFFull};
  const uint64_t units[] = {1000, 1000000, 1000000000};
  // The values sit on both sides of 2^32 and 2^52 and go on to a third of the 64-bit range, so
  // products that fit 64 bits and products that do not are both tried with each unit and
  // frequency.
  const uint64_t values[] = {0,          1,           999,          1000,          0xFFFFFFFFull,
                             0x100000000ull, 0x10000000000ull, 0x10000000000000ull, 0x0FFFFFFFFFFFFFull,
                             1ull << 60, 0xFFFFFFFFFFFFFFFFull / 3};
  for (uint64_t frequency : frequencies) {
    for (uint64_t unit : units) {
      for (uint64_t value : values) {
        SCOPED_TRACE(testing::Message() << "value " << value << " unit " << unit << " frequency " << frequency);
        // The two directions differ only in which factor multiplies and which divides: count to
        // ticks is value * frequency / unit, ticks to count is value * unit / frequency. Both
        // round down.
        EXPECT_EQ(Clock_CountToTicks(value, unit, frequency), Exact(value, frequency, unit));
        EXPECT_EQ(Clock_TicksToCount(value, unit, frequency), Exact(value, unit, frequency));
      }
    }
  }
}

TEST(TickConversion, EdgesOfThePublicForms) {
  // Before the window measured the clocks the tick clock counts milliseconds.
  EXPECT_EQ(GetTickFrequency(), 1000u);
  EXPECT_EQ(MsToTicks(1000), GetTickFrequency());
  EXPECT_EQ(TicksToMs(1500), 1500u);
  EXPECT_EQ(SecondsToTicks(3), 3000u);
  // 2999 ticks at 1000 a second are 2.999 seconds: the fraction is dropped, not rounded.
  EXPECT_EQ(TicksToSeconds(2999), 2u);
  // 2^40 ticks to microseconds takes the 128-bit path.
  EXPECT_EQ(Clock_TicksToCount(1ull << 40, 1000000, 10000000), (1ull << 40) / 10);
  EXPECT_EQ(Clock_CountToTicks(1000, 1000, 3579545), 3579545u);
  // The reading depends on when the test runs, so only its sign can be checked.
  int ms = ClockMs();
  EXPECT_GE(ms, 0);
}

// ---------------------------------------------------------------- profile reader

const char kProfile[] =
    "; a comment line\r\n"
    "[Main]\r\n"
    "name = Korvan\r\n"
    "path=C:\\games ; not a comment\r\n"
    "empty=\r\n"
    "nokey\r\n"
    "remark ; name=hidden\r\n"
    "quoted = \"a b\"  \r\n"
    "[  Spaced]\n"
    "x=1\n"
    "number = -42 apples\n"
    "[Main]\n"
    "late=2\n"
    "[Other]\n"
    "name=other";

struct ProfileCase {
  const char* section;
  const char* key;
  const char* defaultValue;
  // The output size handed to the reader, terminator included: with size 4 "Korvan" is cut to
  // "Kor", and with size 1 only the terminator fits.
  int size;
  const char* expected;
  int expectedLength;  // bytes, embedded terminators included when listing
  // The returned count. A value counts without its terminator. A complete list counts each name
  // with its terminator but not the extra one that closes the list: 5 + 7 + 5 + 6 = 23 for the
  // sections, of 24 bytes compared.
  int result;
};

// The memory form, the file form and the file form with counted texts read
// the same table of cases.
TEST(ProfileReader, Table) {
  InitDefaultEncodings();
  kvtest::ScopedTempDir temp("kvprofiletable");
  {
    // The inner block closes the stream, so the data is on disk before a reader opens the file.
    // Binary mode keeps the mixed line ends as they are written.
    std::ofstream out("table.ini", std::ios::binary);
    out.write(kProfile, sizeof kProfile - 1);
  }
  // Rules the rows pin down: names are case-sensitive, a repeated section is listed twice but only
  // its first occurrence is searched ("late" gives the default), blanks around the equals sign are
  // dropped while those at the end of a value stay, and a semicolon inside a value is part of it.
  const ProfileCase cases[] = {
      {"Main", "name", "def", 64, "Korvan", 6, 6},
      {"Main", "path", nullptr, 64, "C:\\games ; not a comment", 24, 24},
      {"Main", "empty", "def", 64, "", 0, 0},
      {"Main", "nokey", "def", 64, "def", 3, 3},
      {"Main", "remark", "def", 64, "def", 3, 3},
      {"Main", "quoted", nullptr, 64, "\"a b\"  ", 7, 7},
      {"Spaced", "x", nullptr, 64, "1", 1, 1},
      {"Main", "late", "def", 64, "def", 3, 3},
      {"Missing", "name", "def", 64, "def", 3, 3},
      {"Main", "missing", nullptr, 64, "", 0, 0},
      {"main", "name", "case", 64, "case", 4, 4},
      {"Other", "name", nullptr, 64, "other", 5, 5},
      {"Main", "name", nullptr, 4, "Kor", 3, 3},
      {"Main", "name", nullptr, 1, "", 0, 0},
      {nullptr, nullptr, nullptr, 64, "Main\0Spaced\0Main\0Other\0", 24, 23},
      {nullptr, nullptr, nullptr, 6, "Main\0", 5, 4},
      {"Main", nullptr, nullptr, 64, "name\0path\0empty\0quoted\0", 24, 23},
      {"Main", nullptr, nullptr, 2, "", 0, 0},
  };
  // Counted texts: the names followed by bytes that must not be read.
  auto counted = [](const char* text, std::string* storage) -> int {
    if (text == nullptr) return 0;
    *storage = std::string(text) + "#garbage";
    // "Main" is stored as "Main#garbage" and 4 is returned, so a reader that ran on to the
    // terminator would look for the wrong name and fail the row.
    return static_cast<int>(std::strlen(text));
  };
  // Reader 0 takes the data from memory, 1 from the file with terminated names, 2 from the file
  // with counted names. All three must give the same answer for a row.
  for (int reader = 0; reader < 3; ++reader) {
    for (const ProfileCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "reader " << reader << ": " << (c.section ? c.section : "(null)") << " / "
                                      << (c.key ? c.key : "(null)") << " size " << c.size);
      char output[64];
      // The fill is a byte that no expected output holds, so the checks below can tell what the
      // reader wrote from what it left alone.
      std::memset(output, 0x7F, sizeof output);
      // No row expects -2, so a result that was never assigned cannot pass.
      int result = -2;
      if (reader == 0) {
        result = GetPrivateProfileStringForMem(c.section, c.key, c.defaultValue, output, c.size, kProfile,
                                               sizeof kProfile - 1, -1);
      } else if (reader == 1) {
        result = GetPrivateProfileStringFromFile(c.section, c.key, c.defaultValue, output, c.size, "table.ini", -1);
      } else {
        std::string s, k, d, f;
        int sl = counted(c.section, &s), kl = counted(c.key, &k), dl = counted(c.defaultValue, &d);
        int fl = counted("table.ini", &f);
        // The null test is made on the row's pointer, not on the string: an empty std::string
        // still gives a non-null c_str(), and a null section or key is what asks for a list.
        result = GetPrivateProfileStringFromFileN(c.section ? s.c_str() : nullptr, sl, c.key ? k.c_str() : nullptr, kl,
                                                  c.defaultValue ? d.c_str() : nullptr, dl, output, c.size, f.c_str(),
                                                  fl, -1);
      }
      EXPECT_EQ(result, c.result);
      // Both strings are built with an explicit length, because a list holds terminators in its
      // middle and a plain comparison would stop after the first name.
      EXPECT_EQ(std::string(output, c.expectedLength), std::string(c.expected, c.expectedLength));
      if (c.size > 0) {
        EXPECT_EQ(output[c.result], 0) << "terminated";
      }
      // With size 64 the array has no byte beyond the output to look at.
      if (c.size < 64) {
        EXPECT_EQ(output[c.size], 0x7F) << "nothing written past the output";
      }
    }
  }
  // The int forms on the same data.
  const struct {
    const char* section;
    const char* key;
    int expected;
  } ints[] = {{"Spaced", "x", 1}, {"Spaced", "number", -42}, {"Main", "nokey", 5}, {"Main", "empty", 5},
              {nullptr, "x", 5},  {"Missing", "x", 5}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileIntForMem(c.section, c.key, 5, kProfile, sizeof kProfile - 1, -1), c.expected);
    EXPECT_EQ(GetPrivateProfileIntFromFile(c.section, c.key, 5, "table.ini", -1), c.expected);
    std::string s, k, f;
    int sl = counted(c.section, &s), kl = counted(c.key, &k), fl = counted("table.ini", &f);
    // Each row names a key, so only the section needs the null test here.
    EXPECT_EQ(GetPrivateProfileIntFromFileN(c.section ? s.c_str() : nullptr, sl, k.c_str(), kl, 5, f.c_str(), fl, -1),
              c.expected);
  }
  // A missing file gives -1 even when there is no output to fill.
  EXPECT_EQ(GetPrivateProfileStringFromFileN("Main", 4, "name", 4, nullptr, 0, nullptr, 0, "missing.ini", 11, -1), -1);
}

TEST(ProfileReader, IntegersAndCountedNames) {
  InitDefaultEncodings();
  int size = sizeof kProfile - 1;
  EXPECT_EQ(GetPrivateProfileIntForMem("Spaced", "x", 5, kProfile, size, -1), 1);
  EXPECT_EQ(GetPrivateProfileIntForMem("Spaced", "number", 5, kProfile, size, -1), -42);
  EXPECT_EQ(GetPrivateProfileIntForMem("Main", "nokey", 5, kProfile, size, -1), 5);
  EXPECT_EQ(GetPrivateProfileIntForMem("Main", "empty", 5, kProfile, size, -1), 5);
  EXPECT_EQ(GetPrivateProfileIntForMem(nullptr, "x", 5, kProfile, size, -1), 5);
  char output[16];
  // The counts 6 and 1 cut the names to "Spaced" and "x"; read to their terminators, neither name
  // is in the profile.
  EXPECT_EQ(GetPrivateProfileStringForMemN("Spaced??", 6, "xyz", 1, nullptr, 0, output, sizeof output, kProfile, size, -1),
            1);
  EXPECT_STREQ(output, "1");
}

TEST(ProfileReader, ByteOrderMarksDecideTheEncoding) {
  InitDefaultEncodings();
  // The names and expected values below are Shift-JIS bytes, so the rest of the test means nothing
  // under another narrow encoding.
  ASSERT_EQ(GetNarrowEncoding(), KV_ENCODING_SHIFTJIS);
  // UTF-8 with a byte-order mark, whatever encoding the caller names.
  const char utf8[] = "\xEF\xBB\xBF[\xE6\x97\xA5\xE6\x9C\xAC]\n\xE3\x82\xAD\xE3\x83\xBC=\xE5\x80\xA4\n";
  const char* section = "\x93\xFA\x96\x7B";  // 日本 in Shift-JIS
  const char* key = "\x83\x4C\x81\x5B";      // キー
  char output[16] = {};
  // The caller names 1200, yet the data is read by its mark. The three UTF-8 bytes of the value
  // come back as two Shift-JIS bytes, hence the result 2.
  EXPECT_EQ(GetPrivateProfileStringForMem(section, key, nullptr, output, sizeof output, utf8, sizeof utf8 - 1, 1200), 2);
  EXPECT_STREQ(output, "\x92\x6C") << "値 in Shift-JIS";
  // UTF-16LE with its mark.
  const char16_t utf16[] = u"\uFEFF[A]\r\nkey=\u5024\r\n";
  // The next value has the same two bytes as the last one, so a stale buffer would pass if it were
  // not cleared.
  std::memset(output, 0, sizeof output);
  // The size is in bytes: the 2 taken off is the char16_t terminator of the literal.
  EXPECT_EQ(GetPrivateProfileStringForMem("A", "key", nullptr, output, sizeof output, utf16, sizeof utf16 - 2, -1), 2);
  EXPECT_STREQ(output, "\x92\x6C");
  // A value cut in the middle of a character by the end of the data is not read past it.
  const char cut[] = "[A]\nkey=\x92";
  std::memset(output, 0, sizeof output);
  // 0x92 is the first byte of a two-byte character whose second byte is not in the data. Only a
  // non-negative result is required; the text it yields is left open.
  EXPECT_GE(GetPrivateProfileStringForMem("A", "key", nullptr, output, sizeof output, cut, sizeof cut - 1, -1), 0);
}

TEST(ProfileReader, FileFormReadsThroughThePathStreams) {
  InitDefaultEncodings();
  kvtest::ScopedTempDir temp("kvprofiletest");
  {
    std::ofstream out("game.ini", std::ios::binary);
    out.write(kProfile, sizeof kProfile - 1);
  }
  char output[32] = {};
  EXPECT_EQ(GetPrivateProfileStringFromFile("Main", "name", nullptr, output, sizeof output, "game.ini", -1), 6);
  EXPECT_STREQ(output, "Korvan");
  EXPECT_EQ(GetPrivateProfileIntFromFile("Spaced", "number", 0, "game.ini", -1), -42);
  // The string form reports a missing file with -1 although a default is given. The int form below
  // returns its default, so its caller cannot tell a missing file from a missing key.
  EXPECT_EQ(GetPrivateProfileStringFromFile("Main", "name", "d", output, sizeof output, "missing.ini", -1), -1);
  EXPECT_EQ(GetPrivateProfileIntFromFile("Main", "x", 9, "missing.ini", -1), 9);
}

// ---------------------------------------------------------------- random numbers and last error

TEST(Utilities, RandomNumbers) {
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(RandomUpTo(0), 0);
    EXPECT_EQ(RandomUpTo(-1), 0);
    int r = RandomUpTo(1);
    // The upper bound is included: RandomUpTo(1) may give 0 or 1.
    EXPECT_TRUE(r == 0 || r == 1);
  }
  void* first = CreateRandomHandle(1234);
  void* second = CreateRandomHandle(1234);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The draws from the two handles alternate, so equal numbers show both that the seed fixes the
  // sequence and that each handle keeps its own state.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomRawWithHandle(first), RandomRawWithHandle(second));
  // -1 lies outside the range 0 to 5, so it cannot be taken for a random number.
  EXPECT_EQ(RandomUpToWithHandle(nullptr, 5), -1);
  EXPECT_EQ(SeedRandomHandle(nullptr, 5), -1);
  EXPECT_EQ(DeleteRandomHandle(first), 0);
  EXPECT_EQ(DeleteRandomHandle(second), 0);
  EXPECT_EQ(DeleteRandomHandle(nullptr), 0);
  // The conversion drops the fraction toward zero; rounding down would give -3.
  EXPECT_EQ(DoubleToInt(-2.9), -2);
  EXPECT_EQ(FloatToInt(7.99f), 7);
}

TEST(Utilities, LastErrorTextIsCutToItsRecord) {
  InitDefaultEncodings();
  std::u16string longText(5000, u'a');
  RecordLastError(77, longText.c_str());
  EXPECT_EQ(GetLastErrorCode(), 77);
  // The buffer is larger than the 5000 characters recorded, so the cut to 4095 comes from the
  // library and not from here. The fill of 'x' would lengthen the text if the terminator were
  // missing.
  std::vector<char> narrow(6000, 'x');
  CopyLastErrorText(narrow.data(), static_cast<int>(narrow.size()));
  EXPECT_EQ(std::strlen(narrow.data()), 4095u);
}

// ---------------------------------------------------------------- WM_SIZING

struct SizingCase {
  const char* name;
  int edge;
  // The window's rectangle, frame included. The frame is taken off before the size is compared
  // with the screen.
  RECT proposed;
  int fitted;
  // The width and height count only when the flag before them is set, and they limit the client
  // area, not the window.
  int minSet, minWidth, minHeight;
  int maxSet, maxWidth, maxHeight;
  RECT expected;
  double expectedScale;
};

// The first row, traced: 916 - 100 - 16 gives a client width of 800, which is 1.25 times 640. The
// height becomes 480 * 1.25 = 600, and with the frame's 39 the bottom is 100 + 639 = 739.
TEST(WindowSizing, AspectRuleTable) {
  // Frame 16 x 39, monitor 1920 x 1080, screen 640 x 480, no toolbar.
  const SizingCase cases[] = {
      {"right edge: width leads", WMSZ_RIGHT, {100, 100, 916, 500}, 1, 0, 0, 0, 0, 0, 0, {100, 100, 916, 739}, 1.25},
      {"bottom edge: height leads", WMSZ_BOTTOM, {100, 100, 600, 499}, 1, 0, 0, 0, 0, 0, 0, {100, 100, 596, 499}, 0.75},
      {"corner, wider", WMSZ_BOTTOMRIGHT, {100, 100, 1016, 639}, 1, 0, 0, 0, 0, 0, 0, {100, 100, 1016, 814}, 1.40625},
      {"top-left corner, taller", WMSZ_TOPLEFT, {50, 60, 916, 739}, 1, 0, 0, 0, 0, 0, 0, {47, 60, 916, 739}, 640.0 / 480},
      {"below 16 pixels", WMSZ_RIGHT, {100, 100, 126, 200}, 1, 0, 0, 0, 0, 0, 0, {100, 100, 137, 155}, 21.0 / 640},
      {"maximum size", WMSZ_RIGHT, {100, 100, 1116, 200}, 1, 0, 0, 0, 1, 800, 600, {100, 100, 916, 739}, 1.25},
      {"minimum height makes the height lead", WMSZ_RIGHT, {100, 100, 516, 200}, 1, 1, 400, 400, 0, 0, 0,
       {100, 100, 649, 539}, 400.0 / 480},
      {"wider than the monitor", WMSZ_RIGHT, {0, 0, 3000, 500}, 1, 0, 0, 0, 0, 0, 0, {0, 0, 1920, 1467}, 1904.0 / 640},
      {"unfitted: clamped to the scaled screen", WMSZ_RIGHT, {100, 100, 1116, 639}, 0, 0, 0, 0, 0, 0, 0,
       {100, 120, 756, 639}, 1.0},
      {"unfitted: at least 16 x 16", WMSZ_BOTTOMLEFT, {100, 100, 110, 110}, 0, 0, 0, 0, 0, 0, 0, {78, 100, 110, 155},
       1.0},
  };
  // The edge decides which sides stay. In the top-left row the client height 640 leads (640 / 480
  // is more than 850 / 640), the width becomes 853, and the left side moves to 916 - 869 = 47
  // while right and bottom hold.
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.name);
    SizingInput in{};
    in.edge = c.edge;
    in.proposed = c.proposed;
    in.frameWidth = 16;
    in.frameHeight = 39;
    in.monitorWidth = 1920;
    in.monitorHeight = 1080;
    in.screenWidth = 640;
    in.screenHeight = 480;
    in.fitted = c.fitted;
    in.minSet = c.minSet;
    in.minWidth = c.minWidth;
    in.minHeight = c.minHeight;
    in.maxSet = c.maxSet;
    in.maxWidth = c.maxWidth;
    in.maxHeight = c.maxHeight;
    // An unfitted row must keep this scale, and its largest client is the screen times it, 640 x
    // 480. A fitted row gets the scale worked out from its new size.
    in.scale[0] = in.scale[1] = 1.0;
    Window_ApplySizingRule(&in);
    EXPECT_EQ(in.proposed.left, c.expected.left);
    EXPECT_EQ(in.proposed.top, c.expected.top);
    EXPECT_EQ(in.proposed.right, c.expected.right);
    EXPECT_EQ(in.proposed.bottom, c.expected.bottom);
    EXPECT_DOUBLE_EQ(in.scale[0], c.expectedScale);
    EXPECT_DOUBLE_EQ(in.scale[1], c.expectedScale);
  }
}

// A height of 900 needs a width of 1200, over the maximum of 700, and a width of 700 gives a
// height of 525, under the minimum. Correcting one limit after the other would never settle, so
// returning at all is the main point.
TEST(WindowSizing, LimitsThatCannotBothBeMetStillEnd) {
  SizingInput in{};
  in.edge = WMSZ_RIGHT;
  in.proposed = RECT{0, 0, 1000, 1000};
  in.frameWidth = in.frameHeight = 0;
  in.monitorWidth = in.monitorHeight = 4000;
  in.screenWidth = 640;
  in.screenHeight = 480;
  in.fitted = 1;
  in.minSet = 1;
  in.minWidth = 10;
  in.minHeight = 900;  // needs a width of 1200
  in.maxSet = 1;
  in.maxWidth = 700;
  in.maxHeight = 2000;
  Window_ApplySizingRule(&in);
  EXPECT_GT(in.proposed.right, 0);
}

// ---------------------------------------------------------------- API call lock

int WaiterCount() { return __atomic_load_n(&WindowSystemState.apiCallLock.waiterCount, __ATOMIC_SEQ_CST); }

// Polls for at least five seconds at most and returns without a word when the count is not
// reached, so the caller has to check the count itself.
void WaitForWaiters(int count) {
  for (int i = 0; i < 5000 && WaiterCount() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ApiCallLock, ServesWaitersInArrivalOrder) {
  ApiCallLock_Enter();
  ApiCallLock_Enter();  // re-entry does not block
  EXPECT_EQ(WindowSystemState.apiCallLock.depth, 2);
  std::mutex orderLock;
  std::vector<char> order;
  auto worker = [&](char name) {
    ApiCallLock_Enter();
    {
      // The list has a mutex of its own, so that reading it does not rely on the lock under test.
      std::lock_guard<std::mutex> hold(orderLock);
      order.push_back(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ApiCallLock_Leave();
  };
  std::thread a(worker, 'A');
  // The second thread starts only once the first is counted as waiting; otherwise the arrival
  // order would be up to the scheduler.
  WaitForWaiters(1);
  std::thread b(worker, 'B');
  WaitForWaiters(2);
  ASSERT_EQ(WaiterCount(), 2);
  // This undoes only the re-entry: the depth falls from 2 to 1 and the main thread still owns the
  // lock.
  ApiCallLock_Leave();
  // Gives a worker let in too early the time to show itself in the list.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard<std::mutex> hold(orderLock);
    EXPECT_TRUE(order.empty()) << "still held once";
  }
  // A third thread arriving just as the owner leaves queues behind the two.
  std::thread c(worker, 'C');
  ApiCallLock_Leave();
  a.join();
  b.join();
  c.join();
  // All threads are joined, so the list can be read without its mutex.
  EXPECT_EQ(std::string(order.begin(), order.end()), "ABC");
  EXPECT_EQ(WindowSystemState.apiCallLock.inUse, 0);
  EXPECT_EQ(WindowSystemState.apiCallLock.ownerThread, -1);
  // Destroyed only after the last thread has left. The next Enter must then set the lock up again
  // by itself.
  ApiCallLock_Destroy();
  EXPECT_EQ(WindowSystemState.apiCallLock.eventsCreated, 0);
  ApiCallLock_Enter();  // created again
  EXPECT_EQ(WindowSystemState.apiCallLock.eventsCreated, 1);
  ApiCallLock_Leave();
  ApiCallLock_Destroy();
}

// ---------------------------------------------------------------- window settings

TEST(WindowSettings, StoredRules) {
  // A second scale of 0 takes the first one, so both axes become 2.0.
  EXPECT_EQ(SetWindowScale(2.0, 0), 0);
  EXPECT_EQ(WindowSystemState.scale[0], 2.0);
  EXPECT_EQ(WindowSystemState.scale[1], 2.0);
  // Set by hand so that the reset below can be seen to clear it. A scale of -1 goes back to 1.0
  // and drops a client size that was set.
  WindowSystemState.clientSizeSet = 1;
  EXPECT_EQ(SetWindowScale(-1, -1), 0);
  EXPECT_EQ(WindowSystemState.scale[0], 1.0);
  EXPECT_EQ(WindowSystemState.scale[1], 1.0);
  EXPECT_EQ(WindowSystemState.clientSizeSet, 0);
  double x = 0, y = 0;
  EXPECT_EQ(GetWindowScale(&x, &y), 1.0);

  EXPECT_EQ(SetWindowStyleKind(12), -1);
  EXPECT_EQ(SetWindowStyleKind(-1), -1);
  EXPECT_EQ(SetWindowStyleKind(7), 0);
  EXPECT_EQ(WindowSystemState.styleMode, 7);
  EXPECT_EQ(SetWindowStacking(4, 0), -1);

  SetShutdownCallbackW(nullptr, nullptr, u"");
  EXPECT_EQ(std::u16string(WindowSystemState.shutdownReason), u"Wait...");

  InitDefaultEncodings();
  SetTextCharSet(4);
  EXPECT_EQ(GetNarrowEncoding(), KV_ENCODING_GBK);
  // 0 is tried while GBK is still in force, so the return to Shift-JIS is a real change.
  for (int kind : {0, 99}) {
    SetTextCharSet(kind);
    EXPECT_EQ(GetNarrowEncoding(), KV_ENCODING_SHIFTJIS);
    EXPECT_EQ(GetCharSetId(), KV_CHARSET_SHIFTJIS);
  }

  HWND fake = reinterpret_cast<HWND>(0x1234);
  // The same handle fills the whole table: duplicates are accepted and each takes a slot. The
  // table must be empty at the start, or the last additions would fail.
  for (int i = 0; i < KV_EXTRA_WINDOWS; ++i) EXPECT_EQ(AddPumpedWindow(fake), 0);
  EXPECT_EQ(AddPumpedWindow(fake), -1);
  EXPECT_EQ(RemovePumpedWindow(reinterpret_cast<HWND>(0x999)), -1);
  EXPECT_EQ(WindowSystemState.extraWindowCount, KV_EXTRA_WINDOWS);
  // One removal frees one slot, although the other slots hold the same handle.
  EXPECT_EQ(RemovePumpedWindow(fake), 0);
  EXPECT_EQ(WindowSystemState.extraWindowCount, KV_EXTRA_WINDOWS - 1);

  SetWindowResizable(1, 0);
  // Starts at a value the setting cannot have here, so the 0 below must have been written by the
  // call.
  int stretch = -1;
  EXPECT_EQ(GetWindowResizable(&stretch), 1);
  EXPECT_EQ(stretch, 0);
  // A negative interval clears the flag instead of being stored as a time.
  SetCharRepeatInterval(-1);
  EXPECT_EQ(WindowSystemState.charRepeatIntervalSet, 0);
}

}  // namespace
