// The default-encoding forms: they forward with the narrow (932) or wide
// (UTF-16) encoding, and the current-directory functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "KvCharDefault.h"
#include "KvTempDir.h"

namespace {

class CharDefaultTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, because the narrow literals in these tests are raw
  // Shift-JIS bytes and only read as intended under that encoding.
  void SetUp() override { ASSERT_EQ(GetNarrowEncoding(), KV_ENCODING_SHIFTJIS); }
};

TEST_F(CharDefaultTest, NarrowCountsBytesAndGenericCanCountCharacters) {
  const char* text = "\x82\xA0\x82\xA2";  // あい
  EXPECT_EQ(Narrow_Length(text), 4);
  EXPECT_EQ(Generic_Length(text), 4);
  EXPECT_EQ(Generic_LengthInChars(text), 2);
  // A two-byte character is passed as one code with its lead byte high, so 0x82A2 matches the
  // bytes 82 A2 at byte 2, which is character 1.
  EXPECT_EQ(Narrow_FindChar(text, 0x82A2), text + 2);
  EXPECT_EQ(Generic_FindCharInChars(text, 0x82A2), 1);
  EXPECT_EQ(Narrow_FindChar(text, 0xA2), nullptr);  // a trail byte is no character
}

TEST_F(CharDefaultTest, WideTakesOneUnit) {
  const char16_t* text = u"a\U0001F600b";
  // The emoji is a surrogate pair filling units 1 and 2, which puts b at unit 3.
  EXPECT_EQ(Wide_FindChar(text, u'b'), text + 3);
  EXPECT_EQ(Wide_FindLastChar(text, u'a'), text);
  EXPECT_EQ(Wide_FindChar(text, 0xD83D), nullptr);  // half a character is not found
}

TEST_F(CharDefaultTest, ForwardsToTheStringFamily) {
  char narrow[16];
  Narrow_Copy(narrow, "abc");
  Narrow_Append(narrow, "\x82\xA0");
  EXPECT_STREQ(narrow, "abc\x82\xA0");
  EXPECT_EQ(Narrow_CompareNoCase("ABC", "abc"), 0);
  EXPECT_STREQ(Narrow_ToUpper(narrow), "ABC\x82\xA0");
  char16_t wide[16];
  // Sized forms take their room in bytes, so sizeof is right here and an element count would halve
  // the room.
  Wide_CopySized(wide, sizeof wide, u"xyz");
  Wide_AppendSized(wide, 10, u"1234");  // five units of room: "xyz" and "1"
  EXPECT_EQ(std::u16string(wide), u"xyz1");
  EXPECT_EQ(Wide_Find(u"hello", u"ll") - u"hello", 0 + 2);
  char tail[8];
  Generic_CopyTailInChars(tail, "a\x82\xA0\x82\xA2", 2);
  EXPECT_STREQ(tail, "\x82\xA0\x82\xA2");
  EXPECT_EQ(Generic_PositionInChars("\x82\xA0z", 1)[0], 'z');
}

TEST_F(CharDefaultTest, FormatsTakeTheirOwnKindOfTextForPlainS) {
  char narrow[32];
  // %S takes text of the other width and converts it. The result counts units of the output: 2 + 1
  // + 2 + 1 + 1 = 7 bytes.
  EXPECT_EQ(Narrow_Format(narrow, 32, "%s|%S|%d", "\x82\xA0", u"い", 5), 7);
  EXPECT_STREQ(narrow, "\x82\xA0|\x82\xA2|5");
  char16_t wide[32];
  EXPECT_EQ(Wide_Format(wide, 32, u"%s|%S|%x", u"い", "\x82\xA0", 255), 6);
  EXPECT_EQ(std::u16string(wide), u"い|あ|ff");
  char generic[8];
  Generic_Format(generic, 8, "%s", "123456789");
  EXPECT_STREQ(generic, "1234567");
  int value = 0;
  char word[8];
  EXPECT_EQ(Generic_Scan("12 \x82\xA0", "%d %s", &value, word), 2);
  EXPECT_EQ(value, 12);
  EXPECT_STREQ(word, "\x82\xA0");
  EXPECT_EQ(Wide_ToInt(u"-37"), -37);
  EXPECT_DOUBLE_EQ(Narrow_ToFloat("2.5"), 2.5);
  char16_t number[40];
  EXPECT_EQ(std::u16string(Wide_FromInt(-255, number, 16)), u"-ff");
  // Three bytes hold two digits and the terminator, so the leading digits survive and the buffer
  // is still returned.
  EXPECT_EQ(Generic_FromIntSized(12345, generic, 3, 10), generic);
  EXPECT_STREQ(generic, "12");
}

class CurrentDirTest : public ::testing::Test {
 protected:
  kvtest::ScopedTempDir dir{"kvcwdtest"};
  // dir must stay declared above this reference, since members are initialised in declaration
  // order.
  const std::string& dir_ = dir.Path();
};

TEST_F(CurrentDirTest, SetAndGet) {
  // The folder is made through std::filesystem and then entered by its Shift-JIS bytes, so the
  // narrow call has to convert the name.
  std::filesystem::create_directory(dir_ + "/日本");
  ASSERT_EQ(Narrow_SetCurrentDir((dir_ + "/\x93\xFA\x96\x7B").c_str()), 0);  // 日本 in Shift-JIS
  char16_t wide[1024];
  ASSERT_EQ(Wide_GetCurrentDir(wide, sizeof wide), wide);
  std::u16string text(wide);
  EXPECT_EQ(text.substr(0, 3), u"Z:\\");
  EXPECT_EQ(text.substr(text.size() - 3), u"\\日本");
  char narrow[2048];
  ASSERT_EQ(Narrow_GetCurrentDir(narrow, sizeof narrow), narrow);
  // Five bytes are the backslash and two characters of two bytes each.
  EXPECT_EQ(std::string(narrow).substr(std::string(narrow).size() - 5), "\\\x93\xFA\x96\x7B");
  EXPECT_EQ(Wide_SetCurrentDir(u"no such folder"), -1);
}

TEST_F(CurrentDirTest, NeitherPathIsEverCut) {
  std::u16string longPath(1100, u'a');
  EXPECT_EQ(Wide_SetCurrentDir(longPath.c_str()), -1);  // not cut to 1023 units
  char16_t full[1024];
  ASSERT_NE(Wide_GetCurrentDir(full, sizeof full), nullptr);
  // There is room for seven units and a terminator. The leading q makes the later check for 0
  // prove that the failed call wrote to the buffer.
  char16_t small[8] = {u'q', 0};
  EXPECT_EQ(Wide_GetCurrentDir(small, sizeof small), nullptr);
  EXPECT_EQ(small[0], 0);  // an empty text, not the first units of the path
}

}  // namespace
