// The read-only file layer through the default path stream table: whole
// elements, seek clamps and the end flag on real files of a temporary tree,
// in direct, cached and asynchronous access; finds and the current directory.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "FileTestSupport.h"
#include "KvFileInternal.h"
#include "KvFileTestHooks.h"

using filetest::FileTree;

namespace {

// Modes of the read-only layer: {cache, async}.
struct Mode {
  int cache, async;
  const char* name;
};
const Mode kModes[] = {{0, 0, "direct"}, {1, 0, "cached"}, {0, 1, "async"}, {1, 1, "cached async"}};

// Waits until the stream's reads are done.
void WaitIdle(uint64_t stream) {
  while (PathStream_IsIdle(stream) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <typename Predicate>
bool WaitFor(Predicate done, int milliseconds = 5000) {
  for (int waited = 0; waited < milliseconds; ++waited) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

std::string Pattern(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = (char)(i * 7 + (i >> 8));
  return bytes;
}

}  // namespace

TEST_F(FileTree, WholeElementsSeekClampsAndEndInEveryMode) {
  Write("ten.bin", "0123456789");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    uint64_t s = PathStream_Open(Z("ten.bin").c_str(), mode.cache, 1, mode.async);
    ASSERT_NE(s, 0u);
    char out[16] = {};
    EXPECT_EQ(PathStream_Read(out, 4, 3, s), 2u);
    WaitIdle(s);
    EXPECT_EQ(std::string(out, 8), "01234567");
    EXPECT_EQ(PathStream_Eof(s), 0);
    EXPECT_EQ(PathStream_Read(out, 4, 3, s), 0u);
    EXPECT_NE(PathStream_Eof(s), 0);
    EXPECT_EQ(PathStream_Tell(s), 8);

    EXPECT_EQ(PathStream_Seek(s, -1, 0), 0);
    EXPECT_EQ(PathStream_Tell(s), 0);
    EXPECT_EQ(PathStream_Eof(s), 0);
    EXPECT_EQ(PathStream_Seek(s, 100, 0), 0);
    EXPECT_EQ(PathStream_Tell(s), 10);
    EXPECT_EQ(PathStream_Seek(s, -3, 2), 0);
    EXPECT_EQ(PathStream_Seek(s, 1, 1), 0);
    EXPECT_EQ(PathStream_Tell(s), 8);
    EXPECT_EQ(PathStream_Seek(s, 0, 3), -1);
    EXPECT_EQ(PathStream_Tell(s), 8);
    EXPECT_EQ(PathStream_Read(out, 1, 5, s), 2u);
    WaitIdle(s);
    EXPECT_EQ(std::string(out, 2), "89");
    EXPECT_EQ(PathStream_IsArchive(s), 0);
    EXPECT_EQ(PathStream_Close(s), 0);
  }
}

TEST_F(FileTree, MissingFileGivesZeroAndStartsNoThread) {
  for (const Mode& mode : kModes) {
    const int threads = FileAccess_GetThreadsStarted();
    EXPECT_EQ(PathStream_Open(Z("missing.bin").c_str(), mode.cache, 1, mode.async), 0u) << mode.name;
    EXPECT_EQ(FileAccess_GetThreadsStarted(), threads) << mode.name;
  }
  EXPECT_EQ(PathStream_OpenNarrow("missing.bin", 0, 1, 0), 0u);
}

// The read-ahead fills the cache after 100 ms idle; reads at the cache start
// are served from it (here: the old bytes, though the file changed on disk),
// and a seek restarts the cache so the next read comes from the file again.
TEST_F(FileTree, CachedReadsComeFromTheReadAhead) {
  const std::string bytes = Pattern(300000);
  Write("big.bin", bytes);
  uint64_t s = PathStream_Open(Z("big.bin").c_str(), 1, 1, 0);
  ASSERT_NE(s, 0u);
  char out[16];
  ASSERT_EQ(PathStream_Read(out, 16, 1, s), 1u);
  EXPECT_EQ(std::string(out, 16), bytes.substr(0, 16));
  ASSERT_TRUE(WaitFor([&] { return FileAccess_GetCacheFill(s) == KV_FILE_CACHE_BYTES; }));

  std::string changed(64, 'Z');
  {
    FILE* f = fopen(Linux("big.bin").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fwrite(changed.data(), 1, changed.size(), f);
    fclose(f);
  }
  ASSERT_EQ(PathStream_Read(out, 16, 1, s), 1u);
  EXPECT_EQ(std::string(out, 16), bytes.substr(16, 16)) << "served from the cache";

  ASSERT_EQ(PathStream_Seek(s, 0, 0), 0);
  ASSERT_EQ(PathStream_Read(out, 16, 1, s), 1u);
  EXPECT_EQ(std::string(out, 16), changed.substr(0, 16)) << "a read after a seek bypasses the old cache";

  // A read larger than the cache takes the cached part and the rest from the file.
  ASSERT_TRUE(WaitFor([&] { return FileAccess_GetCacheFill(s) == KV_FILE_CACHE_BYTES; }));
  std::string large(200000, 0);
  ASSERT_EQ(PathStream_Read(large.data(), 1, large.size(), s), large.size());
  EXPECT_EQ(large.substr(48), bytes.substr(64, 200000 - 48));
  EXPECT_EQ(PathStream_Tell(s), 200016);
  EXPECT_EQ(PathStream_Close(s), 0);
}

TEST_F(FileTree, AsyncReadReturnsAtOnceAndIdleTellsWhenDone) {
  const std::string bytes = Pattern(4096);
  Write("async.bin", bytes);
  uint64_t s = PathStream_Open(Z("async.bin").c_str(), 0, 1, 1);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(PathStream_IsIdle(s), 1);
  std::string out(1000, 0);
  FileAccess_SetTestHold(1);
  EXPECT_EQ(PathStream_Read(out.data(), 100, 10, s), 10u);
  EXPECT_EQ(PathStream_Tell(s), 1000);
  EXPECT_EQ(PathStream_IsIdle(s), 0);
  FileAccess_SetTestHold(0);
  ASSERT_TRUE(WaitFor([&] { return PathStream_IsIdle(s) == 1; }));
  EXPECT_EQ(out, bytes.substr(0, 1000));
  EXPECT_EQ(PathStream_Close(s), 0);
}

// A file that shrinks after the open: a synchronous read reports the bytes
// that really arrived and ends the stream, in direct and threaded access.
TEST_F(FileTree, ShortReadReportsTheBytesRead) {
  for (const Mode& mode : {kModes[0], kModes[1]}) {
    SCOPED_TRACE(mode.name);
    Write("shrink.bin", Pattern(1000));
    uint64_t s = PathStream_Open(Z("shrink.bin").c_str(), mode.cache, 1, 0);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(truncate(Linux("shrink.bin").c_str(), 300), 0);
    ASSERT_EQ(PathStream_Seek(s, 0, 0), 0);  // restarts any read-ahead made before the cut
    std::string out(1000, 0);
    EXPECT_EQ(PathStream_Read(out.data(), 100, 10, s), 3u);
    EXPECT_EQ(PathStream_Tell(s), 300);
    EXPECT_NE(PathStream_Eof(s), 0);
    EXPECT_EQ(PathStream_Close(s), 0);
  }
}

TEST_F(FileTree, FindAndCurrentDirectory) {
  Write("a.txt", "a");
  Write("b.txt", "bb");
  Write("c.png", "c");
  Write("sub/d.txt", "d");
  FileFindInfoW info;
  int64_t find = PathStream_FindFirst(Z("*.txt").c_str(), &info);
  ASSERT_NE(find, -1);
  std::set<std::string> names;
  int64_t total = 0;
  do {
    names.insert(filetest::Ascii(info.Name));
    total += info.Size;
    EXPECT_EQ(info.IsDirectory, 0);
    EXPECT_GE(info.LastWrite.Year, 2000);
  } while (PathStream_FindNext(find, &info) == 0);
  EXPECT_EQ(PathStream_FindClose(find), 0);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(total, 3);

  FileFindInfo narrow;
  find = PathStream_FindFirstNarrow("su*", &narrow);
  ASSERT_NE(find, -1);
  EXPECT_STREQ(narrow.Name, "sub");
  EXPECT_EQ(narrow.IsDirectory, 1);
  EXPECT_EQ(PathStream_FindNextNarrow(find, nullptr), -1);
  EXPECT_EQ(PathStream_FindClose(find), 0);
  EXPECT_EQ(PathStream_FindFirst(Z("*.none").c_str(), nullptr), -1);

  EXPECT_NE(PathStream_SetCurrentDir(Z("sub").c_str()), 0);
  WCHAR dir[1024];
  PathStream_GetCurrentDir(dir, sizeof dir);
  EXPECT_EQ(std::u16string(dir), Z("sub"));
  uint64_t s = PathStream_OpenNarrow("d.txt", 0, 1, 0);
  ASSERT_NE(s, 0u);
  PathStream_Close(s);
  char narrowDir[1024];
  PathStream_GetCurrentDirNarrow(narrowDir, sizeof narrowDir);
  EXPECT_EQ(filetest::Utf16(narrowDir), Z("sub"));
  EXPECT_EQ(PathStream_GetCurrentDirNarrow(narrowDir, 4), -1);
  EXPECT_STREQ(narrowDir, "");
}
