// Memory streams and the path stream table: reads of whole elements, seek
// clamps, the end flag, the dispatchers, the narrow adapters and the choice
// of the default table.
#include <cstring>
#include <vector>

#include "FileTestSupport.h"
#include "KvFileInternal.h"

using filetest::FileTree;

namespace {

struct MemoryStream {
  explicit MemoryStream(const void* block, int64_t size) : data(MemoryStream_Open(block, size)) {}
  ~MemoryStream() { MemoryStream_Close(Value()); }
  uint64_t Value() const { return (uint64_t)(uintptr_t)data; }
  MemoryStreamData* data;
};

const char kTen[] = "0123456789";

}  // namespace

// A memory stream reads whole elements only, exactly as a file stream does:
// the trailing 2 bytes of a 10-byte block stay unread by 4-byte elements.
TEST(MemoryStream, ReadsWholeElementsLikeAFile) {
  MemoryStream s(kTen, 10);
  const StreamOperations* ops = GetMemoryStreamOps();
  char out[16] = {};
  EXPECT_EQ(ops->Read(out, 4, 3, s.Value()), 2u);
  EXPECT_EQ(std::string(out, 8), "01234567");
  EXPECT_EQ(ops->Eof(s.Value()), 0);
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ops->Read(out, 4, 3, s.Value()), 0u);
  EXPECT_EQ(out[0], 'x') << "a partial element must not be copied";
  EXPECT_EQ(ops->Eof(s.Value()), 1);
  EXPECT_EQ(ops->Tell(s.Value()), 8);
  // The bytes are still there for a reader with smaller elements.
  EXPECT_EQ(ops->Read(out, 1, 16, s.Value()), 2u);
  EXPECT_EQ(std::string(out, 2), "89");
  EXPECT_EQ(ops->Read(out, 1, 1, s.Value()), 0u);
  EXPECT_EQ(ops->Eof(s.Value()), 1);
  EXPECT_EQ(ops->IdleCheck(s.Value()), 1);
}

TEST(MemoryStream, SeekClampsAndClearsTheEndFlag) {
  struct Case {
    int64_t start, offset;
    int origin;
    int64_t expected;
  } cases[] = {
      {0, 100, 0, 10}, {0, -5, 0, 0}, {5, 3, 1, 8}, {5, -9, 1, 0}, {0, -3, 2, 7},
      {0, 4, 2, 10},   {7, 6, 3, 0},  {3, INT64_MAX, 1, 10}, {3, INT64_MIN, 1, 0},
  };
  for (const Case& c : cases) {
    MemoryStream s(kTen, 10);
    char byte;
    MemoryStream_Seek(s.Value(), c.start, 0);
    MemoryStream_Seek(s.Value(), 0, 2);
    MemoryStream_Read(&byte, 1, 1, s.Value());
    ASSERT_EQ(MemoryStream_Eof(s.Value()), 1);
    MemoryStream_Seek(s.Value(), c.start, 0);
    EXPECT_EQ(MemoryStream_Seek(s.Value(), c.offset, c.origin), 0);
    EXPECT_EQ(MemoryStream_Tell(s.Value()), c.expected) << c.start << " " << c.offset << " " << c.origin;
    EXPECT_EQ(MemoryStream_Eof(s.Value()), 0);
  }
}

TEST(MemoryStream, EmptyBlockEndsAtOnce) {
  MemoryStream s(kTen, 0);
  char byte;
  EXPECT_EQ(MemoryStream_Read(&byte, 1, 1, s.Value()), 0u);
  EXPECT_EQ(MemoryStream_Eof(s.Value()), 1);
  EXPECT_EQ(MemoryStream_Read(&byte, 0, 1, s.Value()), 0u);
}

// ---------------------------------------------------------------- a fake table

namespace {

struct Calls {
  int getDir = 0, getDirS = 0, isArchive = 0, narrowOpen = 0;
  std::string lastNarrowPath;
  int findNextLeft = 0;
} calls;

int FakeGetDir(WCHAR* destination) {
  ++calls.getDir;
  std::memcpy(destination, u"Z:\\fake", 16);
  return 7;
}
int FakeGetDirS(WCHAR* destination, uint64_t) {
  ++calls.getDirS;
  std::memcpy(destination, u"Z:\\sized", 18);
  return 8;
}
int FakeIsArchive(uint64_t) {
  ++calls.isArchive;
  return 1;
}
int FakeIdle(uint64_t) { return 1; }

uint64_t NarrowOpen(const char* path, int, int, int) {
  ++calls.narrowOpen;
  calls.lastNarrowPath = path;
  return 42;
}
int NarrowGetDir(char* destination) {
  std::strcpy(destination, "Z:\\narrow");
  return 5;
}
int64_t NarrowFindFirst(const char* pattern, FileFindInfo* info) {
  calls.lastNarrowPath = pattern;
  std::strcpy(info->Name, "first.txt");
  info->Size = 11;
  calls.findNextLeft = 1;
  return 77;
}
int NarrowFindNext(int64_t, FileFindInfo* info) {
  if (calls.findNextLeft-- <= 0) return -1;
  std::strcpy(info->Name, "second.txt");
  info->Size = 22;
  return 0;
}
int NarrowFindClose(int64_t find) { return find == 77 ? 0 : -1; }

}  // namespace

class PathStreamTableTest : public FileTree {
 protected:
  void SetUp() override {
    FileTree::SetUp();
    calls = Calls();
  }
};

TEST_F(PathStreamTableTest, GetCurrentDirFallsBackToGetDir) {
  PathStreamTable table = *GetPathStreamTable();
  table.GetDir = FakeGetDir;
  table.GetDirS = FakeGetDirS;
  ChangePathStreamTable(&table);
  WCHAR dir[64] = {};
  EXPECT_EQ(PathStream_GetCurrentDir(dir, sizeof dir), 8);
  table.GetDirS = nullptr;
  ChangePathStreamTable(&table);
  EXPECT_EQ(PathStream_GetCurrentDir(dir, sizeof dir), 7);
  EXPECT_EQ(std::u16string(dir), u"Z:\\fake");
  EXPECT_EQ(calls.getDir, 1);
  EXPECT_EQ(calls.getDirS, 1);
}

TEST_F(PathStreamTableTest, NarrowTableKeepsIsArchiveAndConvertsTexts) {
  PathStreamTable table = *GetPathStreamTable();
  table.IsArchive = FakeIsArchive;
  ChangePathStreamTable(&table);
  NarrowPathStreamTable narrow = {};
  narrow.Open = NarrowOpen;
  narrow.GetDir = NarrowGetDir;
  narrow.FindFirst = NarrowFindFirst;
  narrow.FindNext = NarrowFindNext;
  narrow.FindClose = NarrowFindClose;
  ChangePathStreamTableNarrow(&narrow);

  EXPECT_EQ(PathStream_IsArchive(1), 1);
  EXPECT_EQ(calls.isArchive, 1);
  // "表" is 0x95 0x5C in Shift-JIS: the adapter hands on the char encoding.
  EXPECT_EQ(PathStream_Open(u"Z:\\data\\表.png", 0, 1, 0), 42u);
  EXPECT_EQ(calls.lastNarrowPath, "Z:\\data\\\x95\x5C.png");

  WCHAR dir[32];
  EXPECT_EQ(PathStream_GetCurrentDir(dir, sizeof dir), 5);
  EXPECT_EQ(std::u16string(dir), u"Z:\\narrow");
  // The directory does not fit a smaller destination: refused, not cut.
  WCHAR small[4];
  EXPECT_EQ(PathStream_GetCurrentDir(small, sizeof small), -1);
  EXPECT_EQ(small[0], 0);

  FileFindInfoW info = {};
  int64_t find = PathStream_FindFirst(u"Z:\\*.txt", &info);
  EXPECT_EQ(find, 77);
  EXPECT_EQ(std::u16string(info.Name), u"first.txt");
  EXPECT_EQ(PathStream_FindNext(find, &info), 0);
  EXPECT_EQ(info.Size, 22);
  // After the last entry the caller's record stays as it was.
  FileFindInfo narrowInfo = {};
  std::strcpy(narrowInfo.Name, "untouched");
  EXPECT_EQ(PathStream_FindNextNarrow(find, &narrowInfo), -1);
  EXPECT_STREQ(narrowInfo.Name, "untouched");
  EXPECT_EQ(PathStream_FindClose(find), 0);

  // Entries the application left out fail instead of calling through null.
  EXPECT_EQ(PathStream_Close(42), -1);
  EXPECT_EQ(PathStream_SetCurrentDir(u"Z:\\"), -1);
  EXPECT_EQ(IsDefaultPathStreamTable(), 0);
}

TEST_F(PathStreamTableTest, OverlongPathsAreRefusedNotCut) {
  NarrowPathStreamTable narrow = {};
  narrow.Open = NarrowOpen;
  ChangePathStreamTableNarrow(&narrow);
  std::u16string longPath = u"Z:\\" + std::u16string(1600, u'a');
  EXPECT_EQ(PathStream_Open(longPath.c_str(), 0, 1, 0), 0u);
  EXPECT_EQ(calls.narrowOpen, 0);
  ChangePathStreamTable(nullptr);
  std::string longNarrow = "Z:\\" + std::string(1600, 'a');
  EXPECT_EQ(PathStream_OpenNarrow(longNarrow.c_str(), 0, 1, 0), 0u);
  EXPECT_EQ(PathStream_FindFirstNarrow(longNarrow.c_str(), nullptr), -1);
}

TEST_F(PathStreamTableTest, DefaultTableFollowsTheArchiveSetting) {
  EXPECT_EQ(IsDefaultPathStreamTable(), 1);
  // The default ignores IdleCheck and IsArchive.
  PathStreamTable table = *GetPathStreamTable();
  table.IdleCheck = FakeIdle;
  table.IsArchive = FakeIsArchive;
  ChangePathStreamTable(&table);
  EXPECT_EQ(IsDefaultPathStreamTable(), 1);
  // Switching archive use off while a default is installed installs the
  // file layer's default at once (IdleCheck back to the layer's own).
  EXPECT_EQ(SetUseArchive(0), 0);
  EXPECT_EQ(GetPathStreamTable()->IdleCheck, ReadOnlyFile_IsIdle);
  EXPECT_EQ(GetPathStreamTable()->Open, ReadOnlyFile_Open);
  // An application's table stays installed across the switch.
  table.Open = ReadOnlyFile_Open;
  table.GetDir = FakeGetDir;
  ChangePathStreamTable(&table);
  EXPECT_EQ(IsDefaultPathStreamTable(), 0);
  SetUseArchive(1);
  EXPECT_EQ(GetPathStreamTable()->GetDir, FakeGetDir);
  ChangePathStreamTable(nullptr);
  EXPECT_EQ(GetPathStreamTable()->GetDir, ReadOnlyFile_GetCurrentDir);
  // The file stream operation set dispatches through the current table.
  EXPECT_EQ(GetFileStreamOps()->Read, PathStream_Read);
}
