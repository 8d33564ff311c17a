// Write-only files, deletion and temporary files.
#include <stdlib.h>

#include <cstring>

#include "FileTestSupport.h"

using filetest::FileTree;

TEST_F(FileTree, OutFileReplacesAndWrites) {
  Write("out.bin", "old content that must go");
  HANDLE file = OutFile_Open(Z("out.bin").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Read("out.bin"), "");
  uint64_t written = 0;
  EXPECT_EQ(OutFile_Write(file, "hello", 5, &written), 0);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(OutFile_Seek(file, 1, 0), 0);
  EXPECT_EQ(OutFile_Write(file, "E", 1, nullptr), 0);
  EXPECT_EQ(OutFile_Seek(file, -1, 2), 0);
  EXPECT_EQ(OutFile_Write(file, "O!", 2, nullptr), 0);
  EXPECT_EQ(OutFile_Close(file), 0);
  EXPECT_EQ(Read("out.bin"), "hEllO!");
  // A write that fails reports -1 and the bytes it managed.
  written = 99;
  EXPECT_EQ(OutFile_Write(file, "x", 1, &written), -1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(OutFile_Open(Z("no/such/folder/x.bin").c_str()), nullptr);
  EraseFile(Z("out.bin").c_str());
  EXPECT_FALSE(std::filesystem::exists(Linux("out.bin")));
  EXPECT_EQ(EraseFile(Z("out.bin").c_str()), 0);
}

TEST_F(FileTree, PrintfTurnsLineFeedsIntoCarriageReturnLineFeed) {
  HANDLE file = OutFile_Open(Z("text.txt").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(OutFile_Printf(file, "a\nb"), 0);
  // Shift-JIS text (the default char encoding here) keeps its bytes.
  EXPECT_EQ(OutFile_Printf(file, "%s=%d\n", "\x95\x5C\x8A\x0A", 42), 0);
  EXPECT_EQ(OutFile_Close(file), 0);
  EXPECT_EQ(Read("text.txt"), std::string("a\r\nb\x95\x5C\x8A\r\n=42\r\n"));

  // A text of line feeds only: every one gets its carriage return.
  file = OutFile_Open(Z("feeds.txt").c_str());
  ASSERT_NE(file, nullptr);
  std::string feeds(4095, '\n');
  EXPECT_EQ(OutFile_Printf(file, "%s", feeds.c_str()), 0);
  OutFile_Close(file);
  std::string expected;
  for (int i = 0; i < 4095; ++i) expected += "\r\n";
  EXPECT_EQ(Read("feeds.txt"), expected);
}

TEST_F(FileTree, TempFileWithExtension) {
  const char* saved = getenv("TMPDIR");
  std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", root_.c_str(), 1);
  WCHAR path[1024];
  HANDLE file = OpenTempFile(path, sizeof path, u"wav");
  ASSERT_NE(file, nullptr);
  std::u16string name(path);
  EXPECT_EQ(name.rfind(Z("tmp"), 0), 0u) << filetest::Ascii(path);
  EXPECT_EQ(name.substr(name.size() - 4), u".wav");
  EXPECT_EQ(OutFile_Write(file, "RIFF", 4, nullptr), 0);
  EXPECT_EQ(OutFile_Close(file), 0);
  // Only the file with the extension is left in the folder.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    ++count;
    EXPECT_EQ(entry.path().extension(), ".wav");
    EXPECT_EQ(Read(entry.path().filename().string()), "RIFF");
  }
  EXPECT_EQ(count, 1);

  // Without an extension the unique file itself is the temporary file.
  file = OpenTempFile(nullptr, 0, nullptr);
  ASSERT_NE(file, nullptr);
  OutFile_Close(file);
  count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) count += entry.path().extension() == ".TMP";
  EXPECT_EQ(count, 1);

  // A destination too small for the path: no file is left behind.
  WCHAR tiny[4];
  EXPECT_EQ(OpenTempFile(tiny, sizeof tiny, u"ogg"), nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator()), 2);
  if (saved) setenv("TMPDIR", savedValue.c_str(), 1); else unsetenv("TMPDIR");
}
