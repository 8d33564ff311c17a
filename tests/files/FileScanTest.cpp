// Formatted reading from file handles: the directives on text read one
// character at a time, what each leaves unread, and a UTF-16LE file made by
// iconv read into the char encoding.
#include <cmath>
#include <cstring>

#include "FileTestSupport.h"

using filetest::FileTree;

// Each test opens a text, scans it, and then checks through Rest what the scan left unread. Open
// rewrites the same scan.txt each time and records the handle, so a test can reuse one handle
// variable for many texts without closing anything itself.
class FileScan : public FileTree {
 protected:
  // A handle on a file of the bytes, read as Shift-JIS text.
  int Open(const std::string& bytes) {
    Write("scan.txt", bytes);
    int handle = FileHandle_Open("scan.txt", 0);
    EXPECT_GT(handle, 0);
    // The encoding is set before the first read, so the whole text is taken as Shift-JIS.
    FileHandle_SetTextEncoding(handle, 932);
    handles_.push_back(handle);
    return handle;
  }
  // The rest of the file from the handle's position.
  std::string Rest(int handle) {
    std::string rest;
    // The comma expression reads a character and yields true, so a zero byte does not end the
    // loop; only the end flag, tested before each read, does.
    for (char c; FileHandle_Eof(handle) == 0 && (c = FileHandle_GetChar(handle), true);) rest.push_back(c);
    return rest;
  }
  void TearDown() override {
    // The handles must be closed first: the base TearDown compares the live block count with the
    // one taken in SetUp, then removes the tree.
    for (int handle : handles_) FileHandle_Close(handle);
    FileTree::TearDown();
  }
  std::vector<int> handles_;
};

TEST_F(FileScan, NumberAndWordThenEnd) {
  int handle = Open("12 abc");
  int number = 0;
  char word[16] = {};
  EXPECT_EQ(FileHandle_Scanf(handle, "%d %s", &number, word), 2);
  EXPECT_EQ(number, 12);
  EXPECT_STREQ(word, "abc");
  // With nothing left to read the result is -1, which differs from the 0 for input that is there
  // but does not match.
  EXPECT_EQ(FileHandle_Scanf(handle, "%d %s", &number, word), -1);
}

TEST_F(FileScan, IntegersAndWidths) {
  int value = -7;
  int handle = Open("x");
  EXPECT_EQ(FileHandle_Scanf(handle, "%d", &value), 0);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(Rest(handle), "") << "the x stays consumed";

  handle = Open("12345");
  EXPECT_EQ(FileHandle_Scanf(handle, "%3d", &value), 1);
  EXPECT_EQ(value, 123);
  EXPECT_EQ(Rest(handle), "45");

  // A value of -7 means the variable must stay untouched. With %i the prefix picks the base: 0x1F
  // is 31 and 010 is 8. With %x there is no prefix, so "0x10" stores 0 and stops at the x. Octal
  // 777 is 7*64 + 7*8 + 7 = 511. A sign counts towards the width, so %1d on "-5" takes only the
  // minus and stores nothing. A plus is consumed without starting a number.
  struct Case {
    const char* text;
    const char* format;
    int stored, value;
    const char* rest;
  } cases[] = {
      {"0x1F;", "%i", 1, 31, ";"},  {"010;", "%i", 1, 8, ";"},   {"0 z", "%i", 0, -7, "z"},
      {"-42;", "%d", 1, -42, ";"},  {"ff;", "%x", 1, 255, ";"},  {"0x10", "%x", 1, 0, "x10"},
      {"777;", "%o", 1, 511, ";"},  {"+5", "%d", 0, -7, "5"},    {"  -9", "%u", 1, -9, ""},
      {"-5", "%1d", 0, -7, "5"},    {"123", "%*d", 0, -7, ""},   {"42", "%0d", 0, -7, "42"},
  };
  for (const Case& c : cases) {
    value = -7;
    handle = Open(c.text);
    const int stored = FileHandle_Scanf(handle, c.format, &value);
    // The table lists only the fields stored, so the end-of-input result -1 counts as 0 here.
    EXPECT_EQ(stored == -1 ? 0 : stored, c.stored) << c.text << " " << c.format;
    EXPECT_EQ(value, c.value) << c.text << " " << c.format;
    EXPECT_EQ(Rest(handle), c.rest) << c.text << " " << c.format;
  }

  int16_t shortValue = 0;
  int64_t longValue = 0;
  handle = Open("70000 123456789012");
  EXPECT_EQ(FileHandle_Scanf(handle, "%hd %I64d", &shortValue, &longValue), 2);
  // 70000 does not fit 16 bits; the low half is kept, 70000 - 65536 = 4464.
  EXPECT_EQ(shortValue, (int16_t)70000);
  EXPECT_EQ(longValue, 123456789012LL);
}

TEST_F(FileScan, ScansetsCharactersAndFloats) {
  char text[16];
  // Filling with x shows whether the scan writes its own terminator: without one, "abc" would be
  // followed by x.
  std::memset(text, 'x', sizeof text);
  int handle = Open("  abcd");
  // The two leading spaces are skipped before the set is matched, unlike in standard C, where %[
  // skips no space.
  EXPECT_EQ(FileHandle_Scanf(handle, "%[a-c]", text), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(Rest(handle), "d");

  handle = Open("abc");
  EXPECT_EQ(FileHandle_Scanf(handle, "%[x]", text), 1) << "an empty match still counts";
  EXPECT_STREQ(text, "");
  handle = Open("abc;def");
  EXPECT_EQ(FileHandle_Scanf(handle, "%[^;]", text), 1);
  EXPECT_STREQ(text, "abc");

  handle = Open(" z");
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(FileHandle_Scanf(handle, "%c", text), 1);
  EXPECT_EQ(text[0], ' ') << "no space skip";
  EXPECT_EQ(text[1], 'x');
  handle = Open("pqr");
  EXPECT_EQ(FileHandle_Scanf(handle, "%2c", text), 1);
  EXPECT_EQ(std::string(text, 3), "pqx") << "two characters, no terminator";

  float single = 0;
  double twice = 0;
  handle = Open("-1.5e2 .25E+1 3.5.1");
  // -1.5 * 100 gives -150 and .25 * 10 gives 2.5; a number may start with its point.
  EXPECT_EQ(FileHandle_Scanf(handle, "%f %lf", &single, &twice), 2);
  EXPECT_EQ(single, -150.0f);
  EXPECT_EQ(twice, 2.5);
  EXPECT_EQ(FileHandle_Scanf(handle, "%lf", &twice), 1);
  EXPECT_EQ(twice, 3.5);
  EXPECT_EQ(Rest(handle), ".1");
  handle = Open("12345");
  EXPECT_EQ(FileHandle_Scanf(handle, "%3f", &single), 1);
  EXPECT_EQ(single, 123.0f);
  EXPECT_EQ(Rest(handle), "45");
  handle = Open("-.e5;");
  // A sign, a point and an exponent without any mantissa digit are no number, so nothing is
  // stored.
  EXPECT_EQ(FileHandle_Scanf(handle, "%f", &single), 0);

  // One point in any order, even after the exponent letter, whose digits
  // still count to the exponent; exponents past 64 bits saturate.
  double tenToThe25 = 1.0;
  // The comparison below is exact, and the literal 1e25 could differ from the product in the last
  // bit.
  for (int k = 0; k < 25; ++k) tenToThe25 *= 10.0;  // the scale is built by repeated products
  // In "1e2.5" the digits 2 and 5 form the exponent 25. A second point ends the number, so
  // "1e2.5.1" leaves ".1". In "1e.-2" the sign after the point still counts, which gives 0.01 by
  // two divisions. The huge exponents end in infinity or zero instead of wrapping round to a small
  // power.
  struct FloatCase {
    const char* text;
    double value;
    const char* rest;
  } floatCases[] = {
      {"1e2.5", tenToThe25, ""},
      {"1e2.5.1", tenToThe25, ".1"},
      {"1e.-2;", 1.0 / 10.0 / 10.0, ";"},
      {"1e18446744073709551616", HUGE_VAL, ""},
      {"1e9223372036854775808 ", HUGE_VAL, " "},
      {"1e-9223372036854775809", 0.0, ""},
      {"-1e-18446744073709551615", -0.0, ""},
  };
  for (const FloatCase& c : floatCases) {
    // The 7 makes sure that an expected zero was really stored.
    twice = 7;
    handle = Open(c.text);
    EXPECT_EQ(FileHandle_Scanf(handle, "%lf", &twice), 1) << c.text;
    EXPECT_EQ(twice, c.value) << c.text;
    EXPECT_EQ(Rest(handle), c.rest) << c.text;
  }

  // A width counts the field's units: a double-byte character that does not fit stays unread.
  handle = Open("a\x82\xA0" "b");
  std::memset(text, 0, sizeof text);
  // The a takes one unit of the two, and the next character needs two more.
  EXPECT_EQ(FileHandle_Scanf(handle, "%2s", text), 1);
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(Rest(handle), "\x82\xA0" "b");
}

TEST_F(FileScan, LiteralsAndPercent) {
  int value = 0;
  int handle = Open("b7");
  EXPECT_EQ(FileHandle_Scanf(handle, "a%d", &value), 1) << "the b is consumed, the scan goes on";
  EXPECT_EQ(value, 7);
  handle = Open("%5");
  EXPECT_EQ(FileHandle_Scanf(handle, "%%%d", &value), 1);
  EXPECT_EQ(value, 5);
  handle = Open("key = 99\nnext");
  char key[8];
  EXPECT_EQ(FileHandle_Scanf(handle, "%s = %d", key, &value), 2);
  EXPECT_STREQ(key, "key");
  EXPECT_EQ(value, 99);
  // An unknown letter counts a field and starts literal text.
  handle = Open("q3");
  // %q takes no argument, so &value belongs to %d. The q then matches the q in the text, and %d
  // reads the 3: one field for each directive.
  EXPECT_EQ(FileHandle_Scanf(handle, "%q%d", &value), 2);
  EXPECT_EQ(value, 3);
}

TEST_F(FileScan, WideFieldsAndDetectedEncoding) {
  Write("wide.txt", Fixture("text/scan-utf16le-bom.txt"));
  // This handle does not come from Open, so no encoding is forced on it and the one found in the
  // file applies.
  int handle = FileHandle_Open("wide.txt", 0);
  ASSERT_GT(handle, 0);
  char word[16];
  int value = 0;
  EXPECT_EQ(FileHandle_Scanf(handle, "%s %d", word, &value), 2);
  EXPECT_STREQ(word, "word");
  EXPECT_EQ(value, 42);
  // The handle is not in handles_, so TearDown would not close it.
  FileHandle_Close(handle);

  handle = Open("\x82\xA0\x82\xA2 x");
  char16_t wide[8] = {};
  EXPECT_EQ(FileHandle_Scanf(handle, "%S", wide), 1);
  EXPECT_EQ(std::u16string(wide), u"あい");
  handle = Open("\x82\xA0z");
  std::memset(wide, 0, sizeof wide);
  // The double-byte character uses up the width of two, so the z is not stored and wide[1] keeps
  // its zero.
  EXPECT_EQ(FileHandle_Scanf(handle, "%2C", wide), 1);
  EXPECT_EQ(wide[0], u'あ');
  EXPECT_EQ(wide[1], 0);
}
