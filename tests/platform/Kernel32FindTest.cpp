// kernel32 directory listings: Windows wildcard rules, the order and contents
// of the entries, "." and "..", and the errors of FindFirstFile/FindNextFile.
#include "Kernel32FileFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace {

using namespace kernel32;

// Tests directory listing at two levels: the wildcard matcher is called directly with pairs of
// pattern and name, and then the find functions run on real files in a temporary folder. List
// walks a whole listing, checks how it ends and closes it, and MakeSample supplies files with
// mixed case, a name without an extension and a folder. Tests that examine a single entry, an
// error or the ANSI forms call the find functions themselves.
TEST(Kernel32Wildcard, WindowsRules) {
  struct Case {
    std::u16string Pattern, Name;
    bool Matches;
  };
  // "?" takes at most one character: in "data?.kva" it takes the "1" of "data12.kva", and the "2"
  // then fails against the dot. It never takes a dot, so "?" does not match ".". Letters compare
  // without case, also outside ASCII, as the row with U+00E4 and U+00C4 shows.
  const Case cases[] = {
      {u"*.png", u"a.png", true},
      {u"*.png", u"TITLE.PNG", true},
      {u"*.png", u"a.b.png", true},
      {u"*.png", u".png", true},
      {u"*.png", u"a.png.bak", false},
      {u"*.png", u"png", false},
      {u"*.*", u"README", true},  // every name, with or without a dot
      {u"*.*", u"a.b.c", true},
      {u"*.*", u".", true},
      {u"*.*", u"..", true},
      {u"*", u"..", true},
      {u"*.", u"README", true},  // names without an extension
      {u"*.", u"a.txt", false},
      {u"?", u"a", true},
      {u"?", u"ab", false},
      {u"?", u".", false},
      {u"a?", u"a", true},  // "?" also matches nothing at the end ...
      {u"a?", u"ab", true},
      {u"a?", u"abc", false},
      {u"???", u"ab", true},
      {u"data?.kva", u"data.kva", true},  // ... and before a dot
      {u"data?.kva", u"data1.kva", true},
      {u"data?.kva", u"data12.kva", false},
      {u"?.txt", u"ab.txt", false},
      {u"t*e.png", u"Title.png", true},
      {u"a*b", u"ab", true},
      {u"a*b", u"axxb", true},
      {u"a*b", u"axxc", false},
      {u"*e*", u"title", true},
      {u"\x00E4*.txt", u"\x00C4rger.TXT", true},
      {u"title.png", u"TITLE.PNG", true},
      {u"title.png", u"title.pn", false},
  };
  for (const Case& c : cases) {
    // The conversions in the message only cut each UTF-16 unit down to a char for display; the
    // comparison uses the full strings.
    EXPECT_EQ(Kernel32_WildcardMatch(c.Pattern, c.Name), c.Matches)
        << std::string(c.Pattern.begin(), c.Pattern.end()) << " ~ " << std::string(c.Name.begin(), c.Name.end());
  }
}

class Kernel32Find : public Kernel32Folder {
 protected:
  // Every name FindFirstFileW/FindNextFileW give for a pattern, in order.
  std::vector<std::u16string> List(const std::u16string& pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // A failed start gives an empty list, just like a pattern without matches, so tests that care
    // about the error call FindFirstFileW directly.
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it is stored before asking for the
    // next.
    do {
      names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    // Checked before FindClose, which could change the last error. It separates a normal end from
    // a listing that broke off.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
  }

  void MakeSample() {
    // The files are created with "b.png" before "A.png", so a listing in creation order would not
    // pass the order checks.
    for (const char* name : {"b.png", "A.png", "c.PNG", "d.txt", "e"}) MakeFile(name, "12345");
    MakeFolder("sub");
  }
};

using Names = std::vector<std::u16string>;

TEST_F(Kernel32Find, PatternsListInWindowsOrder) {
  MakeSample();
  std::u16string folder = Windows() + u"\\";
  EXPECT_EQ(List(folder + u"*.png"), (Names{u"A.png", u"b.png", u"c.PNG"}));
  Names all{u".", u"..", u"A.png", u"b.png", u"c.PNG", u"d.txt", u"e", u"sub"};
  EXPECT_EQ(List(folder + u"*.*"), all);
  EXPECT_EQ(List(folder + u"*"), all);
  // "." and ".." are left out because "?" does not take a dot, and "sub" is too long.
  EXPECT_EQ(List(folder + u"?"), (Names{u"e"}));
  EXPECT_EQ(List(folder + u"*."), (Names{u".", u"..", u"e", u"sub"}));
  EXPECT_EQ(List(folder + u"D.TXT"), (Names{u"d.txt"}));
  EXPECT_EQ(List(folder + u"sub"), (Names{u"sub"})) << "a folder's own entry";
  EXPECT_EQ(List(Windows("sub") + u"\\*"), (Names{u".", u".."}));

  // The folder part ignores case; '/' separates too; relative patterns use
  // the current directory.
  std::u16string upper = Windows();
  size_t last = upper.rfind(u'\\');
  // Only the last component, the temporary folder's own name, is changed to upper case; the
  // folders above keep their spelling.
  for (size_t i = last + 1; i < upper.size(); ++i) upper[i] = Kernel32_UpperCase(upper[i]);
  EXPECT_EQ(List(upper + u"/*.PNG"), (Names{u"A.png", u"b.png", u"c.PNG"}));
  // Changes the directory of the whole process; the fixture restores it in TearDown.
  ASSERT_TRUE(SetCurrentDirectoryW(Windows().c_str()));
  EXPECT_EQ(List(u"*.txt"), (Names{u"d.txt"}));
  // Without a separator after the colon, the path is relative to the current directory on that
  // drive.
  EXPECT_EQ(List(u"Z:*.txt"), (Names{u"d.txt"}));
  EXPECT_EQ(List(u"sub\\*"), (Names{u".", u".."}));
}

TEST_F(Kernel32Find, RootHasNoDotEntries) {
  // Three ways to name the root: with the drive, on the current drive, and with a forward slash.
  for (const std::u16string& pattern : {std::u16string(u"Z:\\*"), std::u16string(u"\\*.*"), std::u16string(u"/*")}) {
    Names names = List(pattern);
    EXPECT_FALSE(names.empty());
    for (const std::u16string& name : names) EXPECT_TRUE(name != u"." && name != u"..");
  }
}

TEST_F(Kernel32Find, EntriesDescribeTheFile) {
  MakeFile("data.bin", std::string(1234, 'x'));
  MakeFolder("folder");
  timespec times[2] = {{951827696, 0}, {951827696, 0}};  // 2000-02-29 12:34:56 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, Linux("data.bin").c_str(), times, 0), 0);

  WIN32_FIND_DATAW data;
  // Filling the structure with 0xCC makes any field the call leaves unset stand out, such as the
  // empty alternate name checked below.
  std::memset(&data, 0xCC, sizeof data);
  HANDLE find = FindFirstFileW((Windows() + u"\\DATA.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"data.bin");
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // A FILETIME counts 100 ns steps from 1601. Adding the 11644473600 seconds between 1601 and 1970
  // and multiplying by 10^7 converts the Unix time set above.
  EXPECT_EQ(written, (951827696ull + 11644473600ull) * 10000000ull);
  // The test does not set this time, so it only checks that it was filled in: the high half is
  // nonzero for any moment later than about seven minutes into 1601.
  EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(CloseHandle(find)) << "CloseHandle also ends a listing";
  EXPECT_FALSE(FindClose(find));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  find = FindFirstFileW((Windows() + u"\\folder").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.nFileSizeLow, 0u);
  FindClose(find);
}

TEST_F(Kernel32Find, Failures) {
  MakeSample();
  struct Case {
    std::u16string Pattern;
    DWORD Error;
  };
  // ERROR_FILE_NOT_FOUND means the folder exists but nothing matches, which includes a pattern
  // ending in a separator. ERROR_PATH_NOT_FOUND means the folder part is missing or is a file,
  // like d.txt. Wildcards are accepted only in the last component.
  const Case cases[] = {
      {Windows() + u"\\*.jpg", ERROR_FILE_NOT_FOUND},
      {Windows() + u"\\", ERROR_FILE_NOT_FOUND},
      {Windows() + u"\\missing\\*", ERROR_PATH_NOT_FOUND},
      {Windows() + u"\\d.txt\\*", ERROR_PATH_NOT_FOUND},
      {u"D:\\*", ERROR_PATH_NOT_FOUND},
      {Windows() + u"\\a|b*", ERROR_INVALID_NAME},
      {Windows() + u"\\a*\\*", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(c.Pattern.c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.Error) << std::string(c.Pattern.begin(), c.Pattern.end());
  }
  // The pattern itself would match, so the null result pointer is the only cause of the refusal.
  EXPECT_EQ(FindFirstFileW((Windows() + u"\\*").c_str(), nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Kernel32Find, NamesThatAreNotUtf8OpenByTheirListedName) {
  MakeFile("\xFF\xFE.png", "raw");
  Names names = List(Windows() + u"\\*.png");
  ASSERT_EQ(names.size(), 1u);
  // The bytes FF and FE never occur in UTF-8. Each is listed as the lone surrogate 0xDC00 + byte,
  // giving DCFF and DCFE, which can be turned back into the byte when the name is opened.
  EXPECT_EQ(names[0], u"\xDCFF\xDCFE.png");
  HANDLE file = CreateFileW((Windows() + u"\\" + names[0]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[4];
  DWORD done = 0;
  ReadFile(file, buffer, sizeof buffer, &done, nullptr);
  EXPECT_EQ(std::string(buffer, done), "raw");
  CloseHandle(file);
}

TEST_F(Kernel32Find, AnsiFormsPassOverNamesWithoutAnsiForm) {
  MakeFile("a.txt");
  MakeFile("\xE3\x83\x86.txt");  // "テ", 0x83 0x65 in code page 932
  MakeFile("\xED\x95\x9C.txt");  // "한", which code page 932 lacks
  MakeFile("z.txt");
  std::string pattern = "Z:" + root_ + "/*.txt";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::string> names{data.cFileName};
  while (FindNextFileA(find, &data)) names.emplace_back(data.cFileName);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  // The name without an ANSI form is skipped silently and does not end the listing. The two-byte
  // name sorts after "z.txt".
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "z.txt", "\x83\x65.txt"}));

  MakeFolder("only");
  MakeFile("only/\xED\x95\x9C.txt");
  // When every match has to be skipped, the result is the same as for no match at all.
  EXPECT_EQ(FindFirstFileA(("Z:" + root_ + "/only/*.txt").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
