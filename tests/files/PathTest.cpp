// Path analysis and wildcards: full paths against a folder, relative paths,
// splitting, roots, the narrow twins (Shift-JIS, the default char encoding of
// the test system) and Windows wildcard rules on names.
#include <cstring>

#include "FileTestSupport.h"

using filetest::FileTree;

namespace {

// The size handed over is in bytes, not in units. The buffer is filled with 0xAA so that it holds
// no zero unit beforehand: the terminator has to come from the call. A failure becomes a text that
// no expected path equals, so the table tests need no separate check of the result.
std::u16string Absolute(const char16_t* path, const char16_t* folder) {
  WCHAR out[512];
  std::memset(out, 0xAA, sizeof out);
  if (MakeAbsolutePathW(path, out, sizeof out, folder) != 0) return u"<failed>";
  return out;
}

std::u16string Relative(const char16_t* file, const char16_t* base) {
  WCHAR out[512];
  if (MakePathRelativeW(file, base, out, sizeof out) != 0) return u"<failed>";
  return out;
}

}  // namespace

TEST(MakeAbsolutePath, Examples) {
  // A ".." removes the last component but never the drive: "Z:\..\.." ends at "Z:". On a network
  // path it removes share and server alike, so only the two leading backslashes stay before x.
  // "Z:Y" counts as rooted at its drive and ignores the folder. Only the first colon ends a drive,
  // whatever the length of the name before it, so "a:b:c" becomes "a:\b:c". A null path returns
  // the folder as it is, trailing backslash included, while "." drops that backslash.
  struct Case {
    const char16_t *path, *folder, *expected;
  } cases[] = {
      {u"..\\X", u"Z:\\A\\B", u"Z:\\A\\X"},
      {u"\\X", u"Z:\\A", u"Z:\\X"},
      {u"/X/Y", u"Z:\\A", u"Z:\\X\\Y"},
      {u"Z:Y", u"C:\\Other", u"Z:\\Y"},
      {u"Z:\\..\\..", u"C:\\", u"Z:"},
      {u"Z:\\A\\.\\B\\.", u"C:\\", u"Z:\\A\\B"},
      {u".", u"Z:\\A\\B\\", u"Z:\\A\\B"},
      {u"Z:\\A\\\\B//C", u"C:\\", u"Z:\\A\\B\\C"},
      {u"\\\\server\\share\\file", u"Z:\\", u"\\\\server\\share\\file"},
      {u"..\\..\\x", u"\\\\server\\share", u"\\\\x"},
      {u"sub/../other", u"Z:\\home", u"Z:\\home\\other"},
      {u"ab1:\\x", u"Z:\\", u"ab1:\\x"},
      {u"\U0001F600:\\x", u"Z:\\", u"\U0001F600:\\x"},
      {u"a:b:c", u"Z:\\", u"a:\\b:c"},
      {nullptr, u"Z:\\keep\\", u"Z:\\keep\\"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Absolute(c.path, c.folder), c.expected) << filetest::Ascii(c.path ? c.path : u"(null)");
}

TEST(MakeAbsolutePath, RefusesWhatDoesNotFit) {
  WCHAR out[8];
  // The result needs nine units and a terminator but the buffer holds eight, so it is refused and
  // left empty, not cut short.
  EXPECT_EQ(MakeAbsolutePathW(u"Z:\\abcdef", out, sizeof out, u"Z:\\"), -1);
  EXPECT_EQ(out[0], 0);
  WCHAR big[2048];
  std::u16string longComponent = u"Z:\\" + std::u16string(1536, u'x');
  // The buffer is not the limit here: 3 + 1536 units and a terminator fit into 2048. The single
  // component is too long.
  EXPECT_EQ(MakeAbsolutePathW(longComponent.c_str(), big, sizeof big, u"Z:\\"), -1);
  std::u16string longPath = u"Z:";
  for (int i = 0; i < 200; ++i) longPath += u"\\abcdefgh";
  // Each component is short, but the whole path has 2 + 200 * 9 = 1802 units. That would fit the
  // buffer too, yet it is over the limit for a path.
  EXPECT_EQ(MakeAbsolutePathW(longPath.c_str(), big, sizeof big, u"Z:\\"), -1);
}

TEST_F(FileTree, MakeAbsolutePathReadsTheCurrentDirectory) {
  WCHAR out[1024];
  // A null folder stands for the current directory, which the fixture has set to the temporary
  // tree.
  ASSERT_EQ(MakeAbsolutePathW(u"a\\b.txt", out, sizeof out, nullptr), 0);
  EXPECT_EQ(std::u16string(out), Z("a\\b.txt"));
  char narrow[1024];
  ASSERT_EQ(MakeAbsolutePath("x.txt", narrow, sizeof narrow, nullptr), 0);
  EXPECT_EQ(filetest::Utf16(narrow), Z("x.txt"));
  ASSERT_EQ(MakeAbsolutePathA("y.txt", narrow, sizeof narrow, nullptr), 0);
  EXPECT_EQ(filetest::Utf16(narrow), Z("y.txt"));
  // The length 5 ends the path after "z.txt", although no terminator stands there.
  ASSERT_EQ(MakeAbsolutePathN("z.txtGARBAGE", 5, narrow, nullptr, 0), 0);
  EXPECT_EQ(filetest::Utf16(narrow), Z("z.txt"));
}

// In Shift-JIS "表" is 0x95 0x5C: its second byte is not a separator.
TEST(MakeAbsolutePath, ShiftJisSecondBytesAreNotSeparators) {
  char out[256];
  // The ".." must remove the whole double-byte component and leave the same name at the end of the
  // folder alone. A split at every 0x5C byte would cut the character in half and remove the wrong
  // part.
  ASSERT_EQ(MakeAbsolutePathA("\x95\x5C\\..\\b", out, sizeof out, "Z:\\dir\\\x95\x5C"), 0);
  EXPECT_STREQ(out, "Z:\\dir\\\x95\x5C\\b");
  ASSERT_EQ(MakeAbsolutePathA("..", out, sizeof out, "Z:\\a\\\x95\x5C"), 0);
  EXPECT_STREQ(out, "Z:\\a");
  ASSERT_EQ(MakeAbsolutePath("\x95\x5C\\c", out, sizeof out, "Z:\\d"), 0);
  EXPECT_STREQ(out, "Z:\\d\\\x95\x5C\\c");
}

TEST(MakePathRelative, Examples) {
  // The file is Z:\A\B\X.TXT in every case, and the base is a folder with or without a trailing
  // backslash. Each base component beyond the common part gives one "..", so from Z:\A\C the way
  // is "..\B\X.TXT". Components compare by exact case: Z:\a shares only the drive with the file.
  // If the drives differ, even just in case as z: and Z: do, the full path comes back.
  struct Case {
    const char16_t *base, *expected;
  } cases[] = {
      {u"Z:\\A", u"B\\X.TXT"},          {u"Z:\\A\\C", u"..\\B\\X.TXT"}, {u"Z:\\A\\B", u"X.TXT"},
      {u"Z:\\A\\B\\", u"X.TXT"},        {u"D:\\A", u"Z:\\A\\B\\X.TXT"}, {u"Z:\\a", u"..\\A\\B\\X.TXT"},
      {u"Z:\\A\\B\\C\\D", u"..\\..\\X.TXT"}, {u"z:\\A", u"Z:\\A\\B\\X.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(Relative(u"Z:\\A\\B\\X.TXT", c.base), c.expected) << filetest::Ascii(c.base);
  EXPECT_EQ(Relative(u"\\\\srv\\s\\f.txt", u"\\\\srv\\s\\t"), u"..\\f.txt");
  char narrow[64];
  ASSERT_EQ(MakePathRelative("Z:\\A\\B\\X.TXT", "Z:\\A", narrow, sizeof narrow), 0);
  EXPECT_STREQ(narrow, "B\\X.TXT");
  // Four bytes cannot hold "B\X.TXT", which needs eight with its terminator.
  EXPECT_EQ(MakePathRelative("Z:\\A\\B\\X.TXT", "Z:\\A", narrow, 4), -1);
}

TEST(SplitPath, DirectoryNameBaseAndExtension) {
  // A colon separates like a slash and is dropped too, so "Z:NAME" has the folder "Z". The
  // extension starts after the last dot of the name only: "b.c.d" gives "b.c" and "d", ".hidden"
  // has an empty base, and the dot in "dir.x" does not count for "plain".
  struct Case {
    const char16_t *path, *folder, *name, *base, *extension;
  } cases[] = {
      {u"Z:\\dir\\file.txt", u"Z:\\dir", u"file.txt", u"file", u"txt"},
      {u"Z:NAME", u"Z", u"NAME", u"NAME", u""},
      {u"a/b.c.d", u"a", u"b.c.d", u"b.c", u"d"},
      {u".hidden", u"", u".hidden", u"", u"hidden"},
      {u"noext", u"", u"noext", u"noext", u""},
      {u"dir.x\\plain", u"dir.x", u"plain", u"plain", u""},
  };
  for (const Case& c : cases) {
    WCHAR folder[64], name[64], base[64], extension[64];
    EXPECT_EQ(SplitDirAndFileNameW(c.path, name, sizeof name, folder, sizeof folder), 0);
    EXPECT_EQ(std::u16string(folder), c.folder);
    EXPECT_EQ(std::u16string(name), c.name);
    EXPECT_EQ(SplitBaseAndExtensionW(c.path, base, sizeof base, extension, sizeof extension), 0);
    EXPECT_EQ(std::u16string(base), c.base);
    EXPECT_EQ(std::u16string(extension), c.extension);
  }
  char base[16], extension[16], name[16], folder[16];
  EXPECT_EQ(SplitBaseAndExtension("Z:\\d\\\x95\x5C.txt", base, sizeof base, extension, sizeof extension), 0);
  EXPECT_STREQ(base, "\x95\x5C");
  EXPECT_STREQ(extension, "txt");
  EXPECT_EQ(SplitDirAndFileName("Z:\\\x95\x5C\\n", name, sizeof name, folder, sizeof folder), 0);
  EXPECT_STREQ(folder, "Z:\\\x95\x5C");
  EXPECT_STREQ(name, "n");
  // Outputs that do not fit are refused (empty), the others still written.
  WCHAR tiny[3], roomy[32];
  // The name comes before the folder in the arguments. "Z:\dir" needs seven units with its
  // terminator and tiny has three.
  EXPECT_EQ(SplitDirAndFileNameW(u"Z:\\dir\\file.txt", roomy, sizeof roomy, tiny, sizeof tiny), -1);
  EXPECT_EQ(tiny[0], 0);
  EXPECT_EQ(std::u16string(roomy), u"file.txt");
  std::u16string longBase = std::u16string(128, u'b') + u".x";
  EXPECT_EQ(SplitBaseAndExtensionW(longBase.c_str(), roomy, sizeof roomy, nullptr, 0), -1);
}

TEST(AnalysePath, AllParts) {
  WCHAR full[64], folder[64], name[64], base[64], extension[64];
  ASSERT_EQ(AnalysePathW(u"..\\img\\a.png", full, sizeof full, folder, sizeof folder, name, sizeof name, base,
                         sizeof base, extension, sizeof extension, u"Z:\\game\\data"),
            0);
  EXPECT_EQ(std::u16string(full), u"Z:\\game\\img\\a.png");
  EXPECT_EQ(std::u16string(folder), u"Z:\\game\\img");
  EXPECT_EQ(std::u16string(name), u"a.png");
  EXPECT_EQ(std::u16string(base), u"a");
  EXPECT_EQ(std::u16string(extension), u"png");
  char nfull[64], nbase[16];
  // A part that is not wanted is passed as null with size 0 and does not make the call fail.
  ASSERT_EQ(AnalysePath("b.wav", nfull, sizeof nfull, nullptr, 0, nullptr, 0, nbase, sizeof nbase, nullptr, 0,
                        "Z:\\snd"),
            0);
  EXPECT_STREQ(nfull, "Z:\\snd\\b.wav");
  EXPECT_STREQ(nbase, "b");
}

TEST(PathRoot, FirstComponentAndRoot) {
  WCHAR out[64];
  // The result is the number of units copied, without the terminator.
  EXPECT_EQ(GetFirstPathComponentW(u"Z:\\a\\b", out, sizeof out), 2);
  EXPECT_EQ(std::u16string(out), u"Z:");
  EXPECT_EQ(GetFirstPathComponentW(u"abcdef/x", out, 8), 3);  // three units and the terminator
  EXPECT_EQ(std::u16string(out), u"abc");
  // One byte does not even hold a terminator, so nothing is copied.
  EXPECT_EQ(GetFirstPathComponentW(u"ab", out, 1), 0);
  EXPECT_EQ(GetPathRootW(u"\\\\server\\share", out, sizeof out), 8);
  EXPECT_EQ(std::u16string(out), u"\\\\server");
  // Six bytes are three units, too few for "\\server". A root is refused as a whole and leaves an
  // empty text, while the first component above is cut to fit.
  EXPECT_EQ(GetPathRootW(u"\\\\server\\share", out, 6), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(GetPathRootW(u"Z:\\x", out, sizeof out), 2);
  // A surrogate pair is never split.
  EXPECT_EQ(GetFirstPathComponentW(u"a\U0001F600", out, 6), 1);
}

TEST(Slashify, WideAndNarrow) {
  char16_t wide[] = u"Z:\\a\\b/c";
  SlashifyPathW(wide);
  EXPECT_EQ(std::u16string(wide), u"Z:/a/b/c");
  // The 0x5C inside the double-byte character must survive; only real separators turn into
  // slashes.
  char narrow[] = "Z:\\\x95\x5C\\x";
  SlashifyPath(narrow);
  EXPECT_STREQ(narrow, "Z:/\x95\x5C/x");
}

TEST(Wildcard, CompareW) {
  // The result orders like a string comparison: -1, 0 or 1. Case matters, so "ABC" sorts before
  // "abc". A "?" needs a character, and "a**" needs at least one after the a, although "a*"
  // accepts "a" alone. The last case shows that units compare as unsigned: 0xFF10 is above 0x41,
  // but as a signed 16-bit value it would be below.
  struct Case {
    const char16_t *name, *pattern;
    int expected;
  } cases[] = {
      {u"anything", u"*", 0}, {u"", u"*", 0},        {u"a", u"a*", 0},       {u"abc", u"a?c", 0},
      {u"ac", u"a?c", -1},    {u"abc", u"abd", -1},  {u"abd", u"abc", 1},    {u"x.txt", u"*.txt", 0},
      {u"x.y.txt", u"*.txt", 0}, {u"abc", u"abc*d", -1}, {u"ABC", u"abc", -1}, {u"abc", u"ab", 1},
      {u"ab", u"abc", -1},    {u"x.txt", u"*.png", -1}, {u"abc", u"*b*", 0},  {u"abc", u"a**", 0},
      {u"a", u"a**", -1},     {u"", u"", 0},          {u"", u"?", -1},        {u"aXbXc", u"a*b*c", 0},
      {u"\xFF10", u"\x0041", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Wildcard_CompareW(c.name, c.pattern), c.expected)
        << filetest::Ascii(c.name) << " ~ " << filetest::Ascii(c.pattern);
  // Many stars against a long near-miss finish at once.
  std::u16string name(2000, u'a'), pattern;
  // The name has no b, so the match must fail. A matcher that went back to every earlier star
  // would try a huge number of ways to place thirty a's among 2000.
  for (int i = 0; i < 30; ++i) pattern += u"*a";
  pattern += u"*b";
  EXPECT_EQ(Wildcard_CompareW(name.c_str(), pattern.c_str()), -1);
  EXPECT_EQ(Wildcard_Compare("\x95\x5C.txt", "*.txt"), 0);
}

TEST(AppendBackslash, OnlyWhenMissing) {
  WCHAR wide[16] = u"Z:\\a";
  Wide_AppendBackslash(wide, sizeof wide);
  EXPECT_EQ(std::u16string(wide), u"Z:\\a\\");
  Wide_AppendBackslash(wide, sizeof wide);
  EXPECT_EQ(std::u16string(wide), u"Z:\\a\\");
  WCHAR empty[4] = u"";
  // There is room for a backslash, but an empty path stays empty: adding one would turn it into a
  // root.
  Wide_AppendBackslash(empty, sizeof empty);
  EXPECT_EQ(empty[0], 0);
  // A Shift-JIS character whose second byte is 0x5C still gets its backslash.
  char narrow[16] = "Z:\\\x95\x5C";
  Narrow_AppendBackslash(narrow, sizeof narrow);
  EXPECT_STREQ(narrow, "Z:\\\x95\x5C\\");
  // Now the last character is a real backslash, so the second call adds nothing.
  Narrow_AppendBackslash(narrow, sizeof narrow);
  EXPECT_STREQ(narrow, "Z:\\\x95\x5C\\");
  EXPECT_EQ(Wide_LengthPlain(u"abc"), 3);
}

// Each setter answers -1 whatever it is given, a null key included, so a caller can tell that the
// setting was not taken.
TEST(ArchiveSettings, RefusedUntilTheArchiveLayerExists) {
  EXPECT_EQ(SetArchiveExtension("dat"), -1);
  EXPECT_EQ(SetArchiveExtensionN("datx", 3), -1);
  EXPECT_EQ(SetArchiveKeyString(nullptr), -1);
  EXPECT_EQ(SetArchiveKeyStringN("key", 3), -1);
  EXPECT_EQ(SetArchivePlainFileFirst(1), -1);
}
