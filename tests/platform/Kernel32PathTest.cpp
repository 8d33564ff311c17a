// kernel32 paths: the Z: drive namespace, the case-insensitive retry, the
// current and temporary folders, and names that are not UTF-8.
#include "Kernel32FileFixture.h"

#include <climits>
#include <set>

namespace {

using namespace kernel32;

// Checks how Windows path text turns into Linux paths and back. The first tests call
// Kernel32_MapPath on tables of accepted and refused paths. The next go through the file,
// current-directory and temporary-file functions, so the same mapping is seen through real files
// below root_. The last two tests use only the text helpers and need no folder. A failing call
// reports through GetLastError, which is read straight after it. The working directory and TMPDIR
// belong to the whole process, so tests that depend on them set them first. Wide copies byte by
// byte and therefore suits ASCII text only.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class Kernel32Path : public Kernel32Folder {};

TEST_F(Kernel32Path, DriveZRootAndRelativeFormsMapToLinux) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  MakeFolder("sub");
  // The relative rows below are expected under this folder, so it must be the working directory
  // before any of them is mapped.
  ASSERT_EQ(chdir(Linux("sub").c_str()), 0);
  struct Case {
    std::u16string Path;
    std::string Linux;
  };
  const Case cases[] = {
      {u"Z:\\", "/"},
      {u"z:/", "/"},
      {u"\\", "/"},
      {u"/", "/"},
      {u"Z:\\usr\\lib", "/usr/lib"},
      {u"\\usr/lib\\", "/usr/lib"},
      {u"\\usr\\\\lib", "/usr/lib"},
      {u"Z:\\usr\\.\\bin\\..\\lib", "/usr/lib"},
      {u"Z:\\..\\..\\usr", "/usr"},
      {u"a.txt", root_ + "/sub/a.txt"},
      {u".\\a\\b", root_ + "/sub/a/b"},
      {u"..\\x", root_ + "/x"},
      {u"Z:x", root_ + "/sub/x"},
      {u"Z:", root_ + "/sub"},
  };
  for (const Case& c : cases) {
    std::string mapped;
    ASSERT_TRUE(Kernel32_MapPath(c.Path, &mapped)) << std::string(c.Path.begin(), c.Path.end());
    EXPECT_EQ(mapped, c.Linux);
  }
}

TEST_F(Kernel32Path, RefusedPaths) {
  struct Case {
    std::u16string Path;
    DWORD Error;
  };
  // Another drive letter or a network share is a path not found, while a malformed drive or a
  // forbidden character is an invalid name. The length of one name is counted in UTF-8 bytes, not
  // UTF-16 units: 86 units of three bytes each make 258, over the Linux limit of 255.
  const Case cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"C:\\GAME.KVA", ERROR_PATH_NOT_FOUND},
      {u"c:relative", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\file", ERROR_PATH_NOT_FOUND},
      {u"//server/share", ERROR_PATH_NOT_FOUND},
      {u"1:\\x", ERROR_INVALID_NAME},
      {u"Z:\\a*b", ERROR_INVALID_NAME},
      {u"Z:\\a?b", ERROR_INVALID_NAME},
      {u"Z:\\a|b", ERROR_INVALID_NAME},
      {u"Z:\\a:b", ERROR_INVALID_NAME},
      {u"Z:\\a\x01", ERROR_INVALID_NAME},
      {u"Z:\\\xD800x", ERROR_INVALID_NAME},  // a lone high surrogate names nothing on Linux
      {u"Z:\\" + std::u16string(256, u'n'), ERROR_FILENAME_EXCED_RANGE},
      {u"Z:\\" + std::u16string(86, u'\x3042'), ERROR_FILENAME_EXCED_RANGE},  // 258 bytes of UTF-8
  };
  for (const Case& c : cases) {
    std::string mapped;
    // Clears the code left by the row before, which could otherwise satisfy the check when this
    // call sets none.
    Kernel32_SetLastError(0);
    EXPECT_FALSE(Kernel32_MapPath(c.Path, &mapped)) << mapped;
    EXPECT_EQ(GetLastError(), c.Error) << c.Path.size();
  }
  // Each name has 200 units, within the limit for one name, so only the total can be refused. With
  // a PATH_MAX of 4096 the loop adds 21 names: 2 + 21 * 201 = 4223.
  std::u16string deep = u"Z:";
  while (deep.size() < PATH_MAX) deep += u"\\" + std::u16string(200, u'd');
  std::string mapped;
  EXPECT_FALSE(Kernel32_MapPath(deep, &mapped));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // The error set while mapping has to reach the caller of CreateFileW unchanged.
  EXPECT_EQ(CreateFileW(deep.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(CreateFileW(u"C:\\GAME.KVA", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Kernel32Path, OpenFindAndDeleteIgnoreCase) {
  MakeFolder("Data/Images");
  MakeFile("Data/Images/Title.PNG", "png");
  // Both folders and the file differ in case from what is on disk, so every part of the path has
  // to be matched, not just the last.
  HANDLE file = CreateFileW(Windows("DATA/images/title.png").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8];
  DWORD done = 0;
  ReadFile(file, buffer, sizeof buffer, &done, nullptr);
  // ReadFile adds no terminator, so the string is bounded by the count read.
  EXPECT_EQ(std::string(buffer, done), "png");
  CloseHandle(file);

  // A new file in a folder named in another case lands in that folder.
  file = CreateFileW(Windows("data/IMAGES/New.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(Exists("Data/Images/New.txt"));

  // Names collide without case, as on Windows.
  EXPECT_EQ(CreateFileW(Windows("Data/Images/NEW.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  EXPECT_TRUE(DeleteFileW(Windows("data/images/TITLE.png").c_str()));
  EXPECT_FALSE(Exists("Data/Images/Title.PNG"));

  // Letters beyond ASCII compare without case too.
  MakeFile("Ärger.txt", "x");
  EXPECT_TRUE(DeleteFileW((Windows() + u"\\äRGER.TXT").c_str()));

  // An exact match wins over others that differ only in case.
  MakeFile("same.txt", "lower");
  // The two files can only coexist where the file system tells case apart; their contents show
  // which one was opened.
  MakeFile("SAME.txt", "upper");
  file = CreateFileW(Windows("SAME.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ReadFile(file, buffer, sizeof buffer, &done, nullptr);
  EXPECT_EQ(std::string(buffer, done), "upper");
  CloseHandle(file);
}

TEST_F(Kernel32Path, CurrentDirectoryRoundTrip) {
  MakeFolder("Work/Deep");
  // Entered as "work" but reported as "Work": the folder's spelling on disk is what comes back.
  ASSERT_TRUE(SetCurrentDirectoryW(Windows("work").c_str()));
  WCHAR buffer[4096];
  DWORD length = GetCurrentDirectoryW(4096, buffer);
  EXPECT_EQ(std::u16string(buffer, length), Windows("Work"));

  ASSERT_TRUE(SetCurrentDirectoryW(u"deep"));
  // The call fills the buffer before the string is built from it, as arguments are evaluated
  // before the constructor runs.
  EXPECT_EQ(std::u16string(buffer, GetCurrentDirectoryW(4096, buffer)), Windows("Work/Deep"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"..\\.."));
  EXPECT_EQ(std::u16string(buffer, GetCurrentDirectoryW(4096, buffer)), Windows());

  // Relative names of the other functions follow the current directory.
  HANDLE file = CreateFileW(u"Work\\rel.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(Exists("Work/rel.txt"));

  // Three failures with three codes: a name that does not exist, a name that is a file, and a
  // drive that is not there. The check after them shows that the directory stayed as it was.
  EXPECT_FALSE(SetCurrentDirectoryW(u"missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectoryW(u"Work\\rel.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(u"D:\\"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(std::u16string(buffer, GetCurrentDirectoryW(4096, buffer)), Windows()) << "failures leave it";

  // The root keeps its trailing backslash, unlike the folders above.
  ASSERT_TRUE(SetCurrentDirectoryW(u"\\"));
  EXPECT_EQ(std::u16string(buffer, GetCurrentDirectoryW(4096, buffer)), u"Z:\\");

  ASSERT_TRUE(SetCurrentDirectoryA(("Z:" + root_).c_str()));
  char ansi[4096];
  DWORD ansiLength = GetCurrentDirectoryA(sizeof ansi, ansi);
  EXPECT_EQ(Wide(std::string(ansi, ansiLength)), Windows());
  // On success the length leaves out the terminator, while the size needed counts it, hence the
  // one more.
  EXPECT_EQ(GetCurrentDirectoryA(3, ansi), ansiLength + 1) << "too small: the size needed";
}

TEST_F(Kernel32Path, TempPathFollowsTmpdir) {
  const char* saved = getenv("TMPDIR");
  // Copied because the text getenv points to may change once setenv replaces the variable.
  std::string savedValue = saved != nullptr ? saved : "";
  setenv("TMPDIR", root_.c_str(), 1);
  WCHAR buffer[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(buffer, length), Windows() + u"\\");
  // A marker that would be overwritten if the short call below wrote even one unit.
  buffer[0] = u'?';
  EXPECT_EQ(GetTempPathW(5, buffer), length + 1) << "too small: the size needed, nothing cut";
  EXPECT_EQ(buffer[0], u'?');
  char ansi[MAX_PATH];
  EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), length);
  EXPECT_EQ(Wide(ansi), Windows() + u"\\");
  // A relative TMPDIR is not used; the result falls back to /tmp.
  setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(std::u16string(buffer, GetTempPathW(MAX_PATH, buffer)), u"Z:\\tmp\\");
  // Tests the pointer, not the copy, so that a variable that was unset is removed again instead of
  // being left empty. The checks above are all EXPECT, so a failed one still gets here.
  if (saved != nullptr) setenv("TMPDIR", savedValue.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(Kernel32Path, TempFileNamesAreUniqueAndCreated) {
  std::set<std::u16string> names;
  for (int i = 0; i < 20; ++i) {
    WCHAR name[MAX_PATH];
    // The number 0 asks the function to choose one and create the file; the return value is the
    // number chosen.
    UINT unique = GetTempFileNameW(Windows().c_str(), u"tmpfoo", 0, name);
    ASSERT_NE(unique, 0u);
    std::u16string text(name);
    ASSERT_EQ(text.rfind(Windows() + u"\\tmp", 0), 0u) << "three units of the prefix";
    ASSERT_EQ(text.substr(text.size() - 4), u".TMP");
    // Cuts out the digits between "\tmp" and ".TMP", four units each. With a folder of 10 units
    // and "\tmp1A2B.TMP" behind it, the text has 22 units: start at 14, take 22 - 10 - 8 = 4.
    std::u16string hex = text.substr(Windows().size() + 4, text.size() - Windows().size() - 8);
    std::string ascii(hex.begin(), hex.end());
    EXPECT_EQ(std::stoul(ascii, nullptr, 16), unique);
    // Drops "Z:" and turns the slashes, which gives the Linux name without using the mapper under
    // test.
    std::string linuxName = std::string(text.begin() + 2, text.end());
    for (char& c : linuxName) c = c == '\\' ? '/' : c;
    EXPECT_TRUE(std::filesystem::exists(linuxName)) << "the name is taken by creating the file";
    names.insert(text);
  }
  EXPECT_EQ(names.size(), 20u);

  // A given number only builds the name.
  WCHAR name[MAX_PATH];
  // The folder's trailing backslash is not doubled, and a prefix shorter than three units is used
  // whole.
  EXPECT_EQ(GetTempFileNameW((Windows() + u"\\").c_str(), u"ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), Windows() + u"\\ab1A2B.TMP");
  EXPECT_FALSE(Exists("ab1A2B.TMP"));

  char ansi[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(("Z:" + root_).c_str(), "kv", 0xBEEF, ansi), 0xBEEFu);
  EXPECT_EQ(Wide(ansi), Wide("Z:" + root_ + "\\kvBEEF.TMP")) << "the folder is taken as given";

  // A folder that does not exist, and a name that would not fit MAX_PATH.
  EXPECT_EQ(GetTempFileNameW(Windows("missing").c_str(), u"tmp", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The folder comes to MAX_PATH - 7 units, and "\tmp1.TMP" adds 9, which is 2 too many even
  // before the terminator.
  std::u16string longFolder = Windows() + u"\\" + std::u16string(MAX_PATH - Windows().size() - 8, u'f');
  name[0] = u'?';
  EXPECT_EQ(GetTempFileNameW(longFolder.c_str(), u"tmp", 1, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(name[0], u'?') << "nothing cut into the buffer";
}

TEST(Kernel32PathText, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  // Well-formed sequences stand beside stray bytes, an encoded surrogate and a sequence cut short.
  // Linux allows all of these as file names, so each must come back byte for byte.
  const std::string names[] = {"plain", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\xF0\x9F\x8E\xAE",
                               "\x83\x65\x83\x58", "bad\xFF\xC0\x80", "\xED\xA0\x80", "cut\xE3\x83"};
  for (const std::string& name : names) {
    std::u16string wide = Kernel32_Utf8ToWide(name);
    std::string back;
    EXPECT_TRUE(Kernel32_WideToUtf8(wide, &back));
    EXPECT_EQ(back, name);
  }
  EXPECT_EQ(Kernel32_Utf8ToWide("\xF0\x9F\x8E\xAE"), u"\U0001F3AE");
  // A byte that is not valid UTF-8 becomes the lone low surrogate 0xDC00 plus the byte, here
  // 0xDCFF, which lets it be restored.
  EXPECT_EQ(Kernel32_Utf8ToWide("a\xFF"), u"a\xDCFF");
  std::string out;
  // 0xDC10 would stand for byte 0x10, which is ASCII and is not stored this way. The call fails
  // but still writes the text, with U+FFFD in its place.
  EXPECT_FALSE(Kernel32_WideToUtf8(u"x\xDC10", &out));
  EXPECT_EQ(out, "x\xEF\xBF\xBD");
}

TEST(Kernel32PathText, UpperCaseAsWindowsCompares) {
  EXPECT_TRUE(Kernel32_NamesEqualNoCase(u"Title.png", u"TITLE.PNG"));
  EXPECT_TRUE(Kernel32_NamesEqualNoCase(u"\x00E4rger", u"\x00C4RGER"));     // äÄ
  EXPECT_TRUE(Kernel32_NamesEqualNoCase(u"\x0436", u"\x0416"));             // жЖ
  EXPECT_TRUE(Kernel32_NamesEqualNoCase(u"\xFF41", u"\xFF21"));             // fullwidth a A
  EXPECT_FALSE(Kernel32_NamesEqualNoCase(u"\x3042", u"\x30A2"));            // hiragana is not katakana
  // A name that is only the start of the other is not equal to it.
  EXPECT_FALSE(Kernel32_NamesEqualNoCase(u"a", u"ab"));
}

}  // namespace
