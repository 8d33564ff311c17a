// File handles: bytes and text from files and memory, line ends, encoding
// detection on files made by iconv, whole-file images, size and find
// queries, info lists and the queued (asynchronous-load) forms.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "KvASyncLoad.h"
#include "KvFileInternal.h"
#include "KvFileTestHooks.h"
#include "KvHandle.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"

using filetest::FileTree;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Every line of the handle, with a generous buffer.
std::vector<std::string> ReadLines(int handle) {
  std::vector<std::string> lines;
  char buffer[512];
  for (int n; (n = FileHandle_GetLine(buffer, sizeof buffer, handle)) >= 0;) {
    EXPECT_EQ((int)std::strlen(buffer), n);
    lines.push_back(std::string(buffer, n));
  }
  return lines;
}

}  // namespace

TEST_F(FileTree, HandleReadsSeeksAndEnds) {
  Write("data.bin", "abcdefghij");
  int handle = FileHandle_Open("data.bin", 0);
  ASSERT_GT(handle, 0);
  char out[16] = {};
  EXPECT_EQ(FileHandle_Read(out, 4, handle), 4);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(FileHandle_GetSize(handle), 10);
  EXPECT_EQ(FileHandle_Tell(handle), 4);
  EXPECT_EQ(FileHandle_Seek(handle, -1, 2), 0);
  EXPECT_EQ(FileHandle_Eof(handle), 0);
  EXPECT_EQ(FileHandle_GetChar(handle), 'j');
  EXPECT_EQ(FileHandle_Eof(handle), 1) << "right after the last byte, before a read failed";
  EXPECT_EQ(FileHandle_GetChar(handle), (char)-1);
  EXPECT_EQ(FileHandle_IsIdle(handle), 1);
  EXPECT_EQ(FileHandle_GetImage(handle), nullptr);
  EXPECT_EQ(FileHandle_GetImageSize(handle), -1);
  EXPECT_EQ(FileHandle_Close(handle), 0);
  // A closed handle, or no handle at all, gives each function's failure value.
  for (int bad : {handle, 0, -1, 12345}) {
    EXPECT_EQ(FileHandle_Read(out, 1, bad), -1);
    EXPECT_EQ(FileHandle_Seek(bad, 0, 0), -1);
    EXPECT_EQ(FileHandle_Tell(bad), -1);
    EXPECT_EQ(FileHandle_GetChar(bad), 0);
    EXPECT_EQ(FileHandle_GetLine(out, sizeof out, bad), -1);
    EXPECT_EQ(FileHandle_Close(bad), -1);
    EXPECT_EQ(FileHandle_Scanf(bad, "%s", out), -1);
  }
  EXPECT_EQ(FileHandle_Open("missing.bin", 0), 0);
  EXPECT_EQ(FileHandle_OpenN("data.binXYZ", 8, 1) > 0, true);  // left open: TermFileSystem-free leak check below
  DeleteAllHandles(KV_HANDLEKIND_FILE, nullptr);
}

TEST_F(FileTree, GetLineLineEnds) {
  // A file that ends with a line end gives one more, empty line: the end
  // shows only once a read has found nothing left.
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\ntwo\n", {"one", "two", ""}},
      {"one\r\ntwo\r\n", {"one", "two", ""}},
      {"one\rtwo\r", {"one", "two\r"}},  // a carriage return as the last byte stays with its line
      {"a\r\rb", {"a", "", "b"}},
      {"last line without end", {"last line without end"}},
      {"\n\n", {"", "", ""}},
  };
  for (const Case& c : cases) {
    Write("lines.txt", c.bytes);
    int handle = FileHandle_Open("lines.txt", 0);
    ASSERT_GT(handle, 0);
    FileHandle_SetTextEncoding(handle, 932);
    EXPECT_EQ(ReadLines(handle), c.lines) << c.bytes;
    FileHandle_Close(handle);
  }
}

TEST_F(FileTree, GetLineSizesAndEmptyFiles) {
  Write("text.txt", "abc\x82\xA0xyz\n");  // "あ" is 0x82 0xA0 in Shift-JIS
  int handle = FileHandle_Open("text.txt", 0);
  ASSERT_GT(handle, 0);
  FileHandle_SetTextEncoding(handle, 932);
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(FileHandle_GetLine(out, 0, handle), 0);
  EXPECT_EQ(out[0], 'x') << "a size of 0 writes nothing";
  EXPECT_EQ(FileHandle_GetLine(out, 1, handle), 0);
  EXPECT_EQ(out[0], 0);
  // Four units fit in a size of 5: "abc", then the double-byte character
  // would need a fifth, so it stays unread for the next call.
  EXPECT_EQ(FileHandle_GetLine(out, 5, handle), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(FileHandle_GetLine(out, sizeof out, handle), 5);
  EXPECT_STREQ(out, "\x82\xA0xyz");
  EXPECT_EQ(FileHandle_GetLine(out, sizeof out, handle), 0);
  EXPECT_EQ(FileHandle_GetLine(out, sizeof out, handle), -1);
  FileHandle_Close(handle);

  Write("empty.txt", "");
  handle = FileHandle_Open("empty.txt", 0);
  EXPECT_EQ(FileHandle_GetLine(out, sizeof out, handle), -1) << "nothing to detect an encoding from";
  FileHandle_Close(handle);
  handle = FileHandle_Open("empty.txt", 0);
  FileHandle_SetTextEncoding(handle, 65001);
  EXPECT_EQ(FileHandle_GetLine(out, sizeof out, handle), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(FileHandle_GetLine(out, sizeof out, handle), -1);
  FileHandle_Close(handle);
}

// Files made by iconv in five encodings all read as the same Shift-JIS lines
// (the default char encoding here): marks are skipped, the rest detected.
TEST_F(FileTree, EncodingDetection) {
  std::vector<std::string> expected = Lines(Fixture("text/sjis.txt"));
  ASSERT_EQ(expected.size(), 3u);
  expected.push_back("");  // after the last line end
  struct Case {
    const char* file;
    int encoding;
  } cases[] = {
      {"utf16le-bom.txt", 1200}, {"utf16be-bom.txt", 1201}, {"utf8-bom.txt", 65001},
      {"utf8.txt", 65001},       {"sjis.txt", 932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Write(c.file, Fixture(std::string("text/") + c.file));
    int handle = FileHandle_Open(c.file, 0);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(ReadLines(handle), expected);
    EXPECT_EQ(((FileHandleData*)LookupHandle(handle))->TextEncoding, c.encoding);
    FileHandle_Close(handle);
  }
}

TEST_F(FileTree, FullyLoadAndMemoryImages) {
  Write("whole.bin", "0123456789");
  int handle = FileHandle_FullyLoad("whole.bin");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(FileHandle_GetImageSize(handle), 10);
  EXPECT_EQ(std::string((const char*)FileHandle_GetImage(handle), 10), "0123456789");
  char out[4];
  EXPECT_EQ(FileHandle_Seek(handle, 8, 0), 0);
  EXPECT_EQ(FileHandle_Read(out, 4, handle), 2) << "bytes read from the image";
  EXPECT_EQ(FileHandle_DeleteFullyLoaded(handle), 0);
  EXPECT_EQ(FileHandle_FullyLoad("missing.bin"), -1);

  Write("empty.bin", "");
  handle = FileHandle_FullyLoad("empty.bin");
  ASSERT_GT(handle, 0);
  EXPECT_EQ(FileHandle_GetImageSize(handle), 0);
  FileHandle_Close(handle);

  static const char block[] = "caller's block";
  handle = FileHandle_OpenMemory(block, sizeof block - 1);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(FileHandle_GetImage(handle), block);
  EXPECT_EQ(FileHandle_GetSize(handle), (int64_t)sizeof block - 1);
  char line[32];
  FileHandle_SetTextEncoding(handle, 932);
  EXPECT_EQ(FileHandle_GetLine(line, sizeof line, handle), 14);
  EXPECT_EQ(FileHandle_Close(handle), 0);
  EXPECT_STREQ(block, "caller's block");
}

// A stream that delivers less than the file's size: the whole-file load fails
// instead of handing out an image with a tail it never read.
namespace {
uint64_t ShortRead(void* destination, uint64_t elementSize, uint64_t count, uint64_t stream) {
  return elementSize > 4 ? ReadOnlyFile_Read(destination, 4, 1, stream) * 0 : ReadOnlyFile_Read(destination, elementSize, count, stream);
}
}  // namespace

TEST_F(FileTree, FullyLoadShortReadFails) {
  Write("whole.bin", "0123456789");
  PathStreamTable table = *GetPathStreamTable();
  table.Read = ShortRead;
  ChangePathStreamTable(&table);
  EXPECT_EQ(FileHandle_FullyLoad("whole.bin"), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_FILE), 0);
}

TEST_F(FileTree, SizeFindAndInfoLists) {
  Write("a.dat", "1");
  Write("b.dat", "22");
  Write("c.dat", "333");
  Write("d.txt", "4444");
  EXPECT_EQ(File_GetSize("c.dat"), 3);
  EXPECT_EQ(File_GetSizeN("d.txtjunk", 5), 4);
  EXPECT_EQ(File_GetSize("none"), -1);

  FileFindInfo info;
  int64_t find = FileFind_FirstN("*.txt????", 5, &info);
  ASSERT_NE(find, -1);
  EXPECT_STREQ(info.Name, "d.txt");
  EXPECT_EQ(FileFind_Next(find, &info), -1);
  EXPECT_EQ(FileFind_Close(find), 0);

  int64_t list = FileInfoList_Create("*.dat");
  ASSERT_NE(list, -1);
  EXPECT_EQ(FileInfoList_Count(list), 3);
  int64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(FileInfoList_Get(i, &info, list), 0);
    total += info.Size;
  }
  EXPECT_EQ(total, 6);
  EXPECT_EQ(FileInfoList_Get(3, &info, list), -1);
  EXPECT_EQ(FileInfoList_Get(-1, &info, list), -1);
  EXPECT_EQ(FileInfoList_Free(list), 0);
  EXPECT_EQ(FileInfoList_Create("*.none"), -1);
  list = FileInfoList_CreateN("*.txt and more", 5);
  EXPECT_EQ(FileInfoList_Count(list), 1);
  FileInfoList_Free(list);
}

TEST_F(FileTree, FileSystemStartsOnce) {
  EXPECT_EQ(InitFileSystem(), -1);
  Write("x.bin", "x");
  int handle = FileHandle_Open("x.bin", 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(TermFileSystem(), 0);
  EXPECT_EQ(FileHandle_Tell(handle), -1) << "ending the file system deletes every handle";
  EXPECT_EQ(TermFileSystem(), -1);
  EXPECT_EQ(InitFileSystem(), 0);
}

// ---------------------------------------------------------------- queued work

class QueuedFileTest : public FileTree {
 protected:
  void SetUp() override {
    FileTree::SetUp();
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    ASSERT_EQ(StartLoadThreads(4), 0);
    liveBlocks_ = GetLiveBlockCount();
  }
  void TearDown() override {
    SetAsyncLoadMode(0);
    while (GetPendingLoadCount() > 0) {
      ServeMainThreadCalls();
      SleepMs(1);
    }
    PurgeQueuedHandles(1);
    const int live = GetLiveBlockCount();
    StopLoadThreads();
    TermLoadSystem();
    EXPECT_EQ(live, liveBlocks_);
    liveBlocks_ = GetLiveBlockCount();
    FileTree::TearDown();
  }
};

TEST_F(QueuedFileTest, QueuedOpenReadAndSeek) {
  const std::string bytes = "queued bytes of a file";
  Write("q.bin", bytes);
  SetAsyncLoadMode(1);
  int handle = FileHandle_Open("q.bin", 0);
  ASSERT_GT(handle, 0);
  char out[64] = {};
  EXPECT_EQ(FileHandle_Read(out, 6, handle), 0) << "queued: returns at once";
  EXPECT_EQ(FileHandle_Seek(handle, 7, 0), 0);
  SetAsyncLoadMode(0);
  EXPECT_EQ(FileHandle_Tell(handle), 7) << "the queued seek ran first";
  EXPECT_EQ(std::string(out, 6), "queued");
  EXPECT_EQ(FileHandle_IsIdle(handle), 1);

  SetAsyncLoadMode(1);
  EXPECT_EQ(FileHandle_Read(out, 100, handle), 0);
  while (IsHandleLoading(handle) == 1) {
    ServeMainThreadCalls();
    SleepMs(1);
  }
  EXPECT_EQ(ReadHandleLoadResult(handle), (int)bytes.size() - 7) << "the bytes read are the load result";
  EXPECT_EQ(FileHandle_Close(handle), 0);
  PurgeQueuedHandles(1);

  // A queued open of a missing file deletes its handle on the load thread.
  handle = FileHandle_Open("missing.bin", 1);
  ASSERT_GT(handle, 0);
  SetAsyncLoadMode(0);
  EXPECT_EQ(FileHandle_Tell(handle), -1);
  EXPECT_EQ(LookupHandle(handle), nullptr);

  // The queued whole-file load.
  SetAsyncLoadMode(1);
  handle = FileHandle_FullyLoad("q.bin");
  ASSERT_GT(handle, 0);
  SetAsyncLoadMode(0);
  EXPECT_EQ(FileHandle_GetImageSize(handle), (int64_t)bytes.size());
  FileHandle_Close(handle);
}

// A queued open that ends, request and all, after a check of its handle read
// the pending load and before the check finished it: the check goes on with
// the opened handle instead of failing it.
namespace {
std::atomic<int> OpenGate{0};
std::atomic<int> CheckHookCalls{0};
uint64_t (*UngatedOpen)(const WCHAR*, int, int, int) = nullptr;

// Holds the queued open on its load thread until the gate opens.
uint64_t GatedOpen(const WCHAR* path, int cache, int third, int async) {
  while (OpenGate.load() == 0) SleepMs(1);
  return UngatedOpen(path, cache, third, async);
}

// Inside the check: lets the open run and waits until its request is gone.
void FinishLoadInsideCheck(int handle) {
  ++CheckHookCalls;
  OpenGate = 1;
  while (IsHandleLoading(handle) == 1 || GetPendingLoadCount() > 0) SleepMs(1);
}
}  // namespace

TEST_F(QueuedFileTest, OpenEndingDuringTheCheckOfAQueuedRead) {
  Write("q.bin", "queued bytes of a file");
  PathStreamTable table = *GetPathStreamTable();
  UngatedOpen = table.Open;
  table.Open = GatedOpen;
  ChangePathStreamTable(&table);
  OpenGate = 0;
  CheckHookCalls = 0;
  SetAsyncLoadMode(1);
  const int handle = FileHandle_Open("q.bin", 0);
  const FileHandleCheckHook previous = FileHandle_SetTestCheckHook(FinishLoadInsideCheck);
  char out[8] = {};
  const int64_t queued = FileHandle_Read(out, 6, handle);
  FileHandle_SetTestCheckHook(previous);
  OpenGate = 1;
  ASSERT_GT(handle, 0);
  EXPECT_EQ(CheckHookCalls.load(), 1) << "the open was still pending when the read checked the handle";
  EXPECT_EQ(queued, 0) << "the read is queued on the opened handle";
  SetAsyncLoadMode(0);
  EXPECT_EQ(FileHandle_Tell(handle), 6);
  EXPECT_EQ(ReadHandleLoadResult(handle), 6);
  EXPECT_EQ(std::string(out, 6), "queued");
  EXPECT_EQ(FileHandle_Close(handle), 0);
}
