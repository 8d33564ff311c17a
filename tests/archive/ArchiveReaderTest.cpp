// The archive reader and archive file streams: every coding case read back
// through every way of opening an archive, caller images restored, listings,
// lookups, asynchronous completion, and hostile archives refused cleanly.
// Reference key bytes: Python's zlib, key = crc32(even bytes)[0:4] +
// crc32(odd bytes)[0:3], little-endian:
//   python3 -c "import zlib;k=b'KEY1A.TXT';print(zlib.crc32(k[0::2]).to_bytes(4,'little').hex(),
//               zlib.crc32(k[1::2]).to_bytes(4,'little')[:3].hex())"
#include "ArchiveTestSupport.h"

#include <cstring>
#include <set>

namespace archivereadertest {

using namespace archivetest;

namespace {

// ---------------------------------------------------------------- the test writer

std::string Hex(const Bytes& b, size_t from, size_t n) {
  // Stops at the end of b, so an image that is too short gives a shorter string and fails the
  // comparison instead of reading out of bounds.
  std::string s;
  char part[4];
  for (size_t i = from; i < from + n && i < b.size(); i++) {
    snprintf(part, sizeof part, "%02x", b[i]);
    s += part;
  }
  return s;
}

// One small archive checked byte by byte against the layout: no scrambling,
// block stored as is, one file "A.TXT" holding "hi".
TEST(KvaTestWriter, SmallArchiveMatchesTheLayoutByteByByte) {
  // Without scrambling or packing, each field of the block can be compared as plain bytes.
  kvatest::Options o;
  o.scrambled = false;
  o.blockUnpacked = true;
  Bytes image = kvatest::BuildKva({{"A.TXT", Of("hi"), false, false}}, o);
  // The 208 bytes of the block are 32 of names, two file entries of 72 and one folder entry of 32.
  // The tables therefore start at image offsets 66, 98 and 242, which the checks below use.
  ASSERT_EQ(image.size(), 64u + 2u + 208u);
  // Header: "KV", version 8, block size 208, data at 64, block at 66, file
  // table at 32 and folder table at 176 in the block, code page 932, flags 3,
  // span 255, 15 reserved bytes.
  EXPECT_EQ(Hex(image, 0, 64),
            "4b560800d0000000" "4000000000000000" "4200000000000000" "2000000000000000"
            "b000000000000000" "a4030000" "03000000" "ff" "000000000000000000000000000000");
  EXPECT_EQ(Hex(image, 64, 2), "6869");  // the data area: "hi"
  // Name table: the root's empty name (1 unit, sum 0), then "A.TXT" (2 units,
  // sum 0x16f) as upper-case and stored copies.
  EXPECT_EQ(Hex(image, 66, 32),
            "01000000" "00000000" "00000000" "02006f01" "412e545854000000" "412e545854000000");
  // The three stamps differ only in their lowest byte (0, 1, 2), so writing them in the wrong
  // order would show.
  const std::string times = "00005af64cf5d401" "01005af64cf5d401" "02005af64cf5d401";
  // File table: the root's own entry (folder), then A.TXT at data offset 0, size 2, no LZ, no Huffman.
  EXPECT_EQ(Hex(image, 98, 72), "0000000000000000" "1000000000000000" + times +
                                    "0000000000000000" "0000000000000000" "ffffffffffffffff" "ffffffffffffffff");
  // The name offset 0x0c is 12 because the root's empty name takes a 4-byte head and two 4-byte
  // copies. The data offset counts from the start of the data area, so the first file has 0
  // although its bytes sit at image offset 64.
  EXPECT_EQ(Hex(image, 170, 72), "0c00000000000000" "2000000000000000" + times +
                                     "0000000000000000" "0200000000000000" "ffffffffffffffff" "ffffffffffffffff");
  // Folder table: the root: own entry 0, no parent, 1 entry starting at 72.
  EXPECT_EQ(Hex(image, 242, 32), "0000000000000000" "ffffffffffffffff" "0100000000000000" "4800000000000000");

  // Keyed with "KEY1": the file key string is "KEY1A.TXT" (key 27 34 8d 9c 5e 28 90),
  // and the two data bytes sit at positions S = 2 and 3.
  o.scrambled = true;
  o.key = "KEY1";
  image = kvatest::BuildKva({{"A.TXT", Of("hi"), false, false}}, o);
  // The position starts at the file size, 2, so key bytes 2 and 3 apply: 'h' 0x68 ^ 0x8d = 0xe5
  // and 'i' 0x69 ^ 0x9c = 0xf5.
  EXPECT_EQ(Hex(image, 64, 2), "e5f5");
  kvatest::Key k = kvatest::KeyOf("KEY1A.TXT");
  EXPECT_EQ(Hex(Bytes(k.begin(), k.end()), 0, 7), "27348d9c5e2890");
}

// ---------------------------------------------------------------- every coding case, every open

enum class OpenMode { File, WholeFile, WholeFileAsync, CallerImage, ReadOnlyImage, CopiedImage };

// Labels a mode for SCOPED_TRACE, so a failure inside the nested loops says which open it came
// from. The empty string after the switch is reached only by a value outside the enumeration.
const char* Name(OpenMode m) {
  switch (m) {
    case OpenMode::File: return "file";
    case OpenMode::WholeFile: return "whole file";
    case OpenMode::WholeFileAsync: return "whole file, asynchronous";
    case OpenMode::CallerImage: return "caller image";
    case OpenMode::ReadOnlyImage: return "read-only image";
    case OpenMode::CopiedImage: return "copied image";
  }
  return "";
}

// Fixture that hides the differences between the six ways of opening behind one call, so a test
// can run the same checks over each of them. Tests that need a refused open or special arguments
// call the Archive functions directly.
class ReaderTree : public TempTree {
 protected:
  // Opens the archive in the given way; images use `image` (which must outlive the reader).
  int Open(ArchiveReader* r, OpenMode mode, Bytes* image, const std::string& file, const char* key = nullptr) {
    // Preparing on each call lets one reader go through Open again after a close. It also means
    // this helper is not the way to test a second open of a reader that is still open.
    Archive_Prepare(r);
    std::u16string path = Z(file);
    switch (mode) {
      case OpenMode::File: return Archive_OpenFile(r, path.c_str(), key);
      // The last argument selects the asynchronous read: 0 here, 1 in the next case.
      case OpenMode::WholeFile: return Archive_OpenFileToMemory(r, path.c_str(), key, 0);
      case OpenMode::WholeFileAsync: return Archive_OpenFileToMemory(r, path.c_str(), key, 1);
      // The two flags after the size choose how the caller's bytes are used: 0, 0 works on them in
      // place, 0, 1 reads them without changing them, and 1, 0 opens a copy.
      case OpenMode::CallerImage: return Archive_OpenImage(r, image->data(), (int32_t)image->size(), 0, 0, key, nullptr);
      case OpenMode::ReadOnlyImage: return Archive_OpenImage(r, image->data(), (int32_t)image->size(), 0, 1, key, nullptr);
      case OpenMode::CopiedImage: return Archive_OpenImage(r, image->data(), (int32_t)image->size(), 1, 0, key, nullptr);
    }
    return -1;
  }
};

// Crosses five archive layouts with six open modes and reads each coding case in each combination.
// The archive is built once per layout, and that constant copy is the reference the images are
// compared with after closing.
TEST_F(ReaderTree, EveryCodingCaseReadsBackThroughEveryOpen) {
  const std::vector<kvatest::File> files = CodingFiles();
  const OpenMode modes[] = {OpenMode::File,          OpenMode::WholeFile,     OpenMode::WholeFileAsync,
                            OpenMode::CallerImage,   OpenMode::ReadOnlyImage, OpenMode::CopiedImage};
  struct Layout {
    const char* name;
    kvatest::Options options;
    const char* key;  // given to the reader
  };
  // Differs from the default only in its span, which makes Huffman coding cover the whole payload
  // instead of a leading part.
  kvatest::Options whole = CodingOptions(true);
  whole.span = KV_ARCHIVE_HUFFMAN_WHOLE;
  // The key given to the writer here has to match the one in this layout's row below, since the
  // reader gets its key from there.
  kvatest::Options unpackedBlock = CodingOptions(true, "A LONGER KEY STRING");
  unpackedBlock.blockUnpacked = true;
  // A null key and an empty key string are separate cases: null asks for the default key, while ""
  // is itself the key the archive was built with.
  const Layout layouts[] = {
      {"keyed, default key", CodingOptions(true), nullptr},
      {"unkeyed", CodingOptions(false), "ignored when nothing is scrambled"},
      {"keyed, own key, table block unpacked", unpackedBlock, "A LONGER KEY STRING"},
      {"keyed, empty key string", CodingOptions(true, ""), ""},
      {"keyed, whole-payload Huffman", whole, nullptr},
  };
  for (const Layout& layout : layouts) {
    const Bytes archive = kvatest::BuildKva(files, layout.options);
    Write("CODING.KVA", archive);
    for (OpenMode mode : modes) {
      SCOPED_TRACE(std::string(layout.name) + ", " + Name(mode));
      // A fresh copy for each mode, since an in-place open changes it. It is declared before the
      // reader and so outlives it, as Open requires.
      Bytes image = archive;
      ArchiveReader r;
      ASSERT_EQ(Open(&r, mode, &image, "CODING.KVA", layout.key), 0);
      if (mode == OpenMode::WholeFileAsync) {
        EXPECT_NE(Archive_GetMemoryImage(&r), nullptr);
      }
      for (const kvatest::File& f : files) {
        SCOPED_TRACE(f.path);
        bool ok = false;
        // The ok flag is checked apart from the bytes, because an empty result alone would not
        // tell a failed read from an empty file.
        EXPECT_EQ(ReadFile(&r, f.path, 0, &ok), f.data);
        EXPECT_TRUE(ok);
        // Asynchronous streams are tried only where the archive stays on disk; the other modes
        // read from an image in memory.
        if (mode == OpenMode::File) {
          EXPECT_EQ(ReadFile(&r, f.path, 1), f.data) << "asynchronous stream";
        }
      }
      // Without scrambling there is nothing to undo, so an unkeyed image stays equal to the
      // archive and this check would fail for it.
      if (mode == OpenMode::CallerImage && layout.options.scrambled) {
        EXPECT_NE(image, archive) << "a keyed caller image is unscrambled in place while open";
      }
      if (mode == OpenMode::ReadOnlyImage) {
        EXPECT_EQ(image, archive) << "a read-only image never changes";
      }
      // The close has to come before the image comparison, because closing is what scrambles an
      // in-place image again.
      EXPECT_EQ(Archive_Close(&r), 0);
      EXPECT_EQ(image, archive) << "the caller's image is restored exactly on close";
      EXPECT_EQ(r.Block, nullptr);
    }
  }
}

// Runs the same seeks and reads on two streams over the same archive, one from disk and one from a
// constant image, and requires equal counts and equal bytes.
TEST_F(ReaderTree, AReadOnlyImageReadsLikeTheArchiveFile) {
  const std::vector<kvatest::File> files = CodingFiles();
  Bytes image = kvatest::BuildKva(files, CodingOptions(true));
  Write("A.KVA", image);
  ArchiveReader fromFile, fromImage;
  ASSERT_EQ(Open(&fromFile, OpenMode::File, nullptr, "A.KVA"), 0);
  ASSERT_EQ(Open(&fromImage, OpenMode::ReadOnlyImage, &image, ""), 0);
  // Piecewise reads with seeks between them, plain and coded.
  for (const char* path : {"plain.bin", "lz_huffman_partial.bin", "sub/deep/plain_inner.bin"}) {
    ArchiveStream a, b;
    ASSERT_EQ(ArchiveStream_Open(&a, &fromFile, path, 0), 0);
    ASSERT_EQ(ArchiveStream_Open(&b, &fromImage, path, 0), 0);
    // Goes forward and then back. A read of 333 bytes ends inside the seven-byte key (333 = 47 * 7
    // + 4), so the next read is right only if the key position follows the file position and not
    // the number of bytes read so far.
    for (int64_t at : {int64_t(7), int64_t(500), int64_t(3)}) {
      ArchiveStream_Seek(&a, at, 0);
      ArchiveStream_Seek(&b, at, 0);
      uint8_t x[333], y[333];
      int n = ArchiveStream_Read(&a, x, sizeof x);
      ASSERT_EQ(ArchiveStream_Read(&b, y, sizeof y), n);
      EXPECT_EQ(memcmp(x, y, (size_t)n), 0) << path << " at " << at;
    }
    ArchiveStream_Close(&a);
    ArchiveStream_Close(&b);
  }
  Archive_Close(&fromFile);
  Archive_Close(&fromImage);
}

// Walks one stream of 1000 bytes through the three seek origins (0 start, 1 current position, 2
// end). Each step starts from the position the previous one left, so the order of the calls
// matters.
TEST_F(ReaderTree, StreamsSeekClampAndReportTheEnd) {
  Bytes data = Random(1000, 9);
  Bytes image = kvatest::BuildKva({{"d.bin", data, false, false}, {"e.bin", {}, false, false}}, CodingOptions(true));
  ArchiveReader r;
  ASSERT_EQ(Open(&r, OpenMode::CallerImage, &image, ""), 0);
  ArchiveStream s;
  ASSERT_EQ(ArchiveStream_Open(&s, &r, "e.bin", 0), 0);
  uint8_t b[16];
  // A new stream on an empty file already stands at its end, yet the flag is still clear: it takes
  // a read to set it.
  EXPECT_EQ(ArchiveStream_Eof(&s), 0);
  EXPECT_EQ(ArchiveStream_Read(&s, b, sizeof b), 0);
  EXPECT_EQ(ArchiveStream_Eof(&s), -1) << "a file of size 0 reads nothing, then reports the end";
  ArchiveStream_Close(&s);

  ASSERT_EQ(ArchiveStream_Open(&s, &r, "d.bin", 0), 0);
  EXPECT_EQ(ArchiveStream_Size(&s), 1000);
  // Clamped to the size: 5000 becomes 1000. The read that follows then finds nothing and sets the
  // end flag.
  ArchiveStream_Seek(&s, 5000, 0);
  EXPECT_EQ(ArchiveStream_Tell(&s), 1000);
  EXPECT_EQ(ArchiveStream_Read(&s, b, 1), 0);
  EXPECT_EQ(ArchiveStream_Eof(&s), -1);
  // Relative to the clamped position: 1000 - 10 = 990, which leaves 10 bytes for the read of 16
  // below.
  ArchiveStream_Seek(&s, -10, 1);
  EXPECT_EQ(ArchiveStream_Eof(&s), 0) << "seeking clears the end flag";
  EXPECT_EQ(ArchiveStream_Tell(&s), 990);
  EXPECT_EQ(ArchiveStream_Read(&s, b, sizeof b), 10);
  EXPECT_EQ(memcmp(b, data.data() + 990, 10), 0);
  ArchiveStream_Seek(&s, -4, 2);
  EXPECT_EQ(ArchiveStream_Tell(&s), 996);
  // 996 - 5000 would be negative, so the position is clamped to 0.
  ArchiveStream_Seek(&s, -5000, 1);
  EXPECT_EQ(ArchiveStream_Tell(&s), 0);
  // The first call goes from 0 and is merely clamped to 1000. The second adds INT64_MAX to 1000,
  // which does not fit in 64 bits, and must still land at the end instead of wrapping to a
  // negative position.
  ArchiveStream_Seek(&s, INT64_MAX, 1);
  ArchiveStream_Seek(&s, INT64_MAX, 1);
  EXPECT_EQ(ArchiveStream_Tell(&s), 1000) << "an overflowing seek lands at the end";
  ArchiveStream_Close(&s);
  Archive_Close(&r);
}

// Follows queued reads through their states. QueuedState is 2 while a direct read waits to be
// unscrambled, 1 while the bytes of a coded entry are being loaded, and 0 once that entry is
// decoded.
TEST_F(ReaderTree, AsynchronousStreamsCompleteWhenIdle) {
  // The test takes files[0] as plain.bin and files[5] as lz_huffman_partial.bin, so it depends on
  // the order in which CodingFiles lists them.
  const std::vector<kvatest::File> files = CodingFiles();
  Write("A.KVA", kvatest::BuildKva(files, CodingOptions(true)));
  ArchiveReader r;
  ASSERT_EQ(Open(&r, OpenMode::File, nullptr, "A.KVA"), 0);

  // A direct read of a plain entry: the bytes stay scrambled until completed.
  const Bytes& plain = files[0].data;
  ArchiveStream s;
  ASSERT_EQ(ArchiveStream_Open(&s, &r, "plain.bin", 1), 0);
  Bytes got(100);
  // The full count comes back at once although the bytes are not usable yet. Completion works on
  // this same buffer later, so got must not be resized or freed in between.
  ASSERT_EQ(ArchiveStream_Read(&s, got.data(), got.size()), 100);
  EXPECT_NE(got, Bytes(plain.begin(), plain.begin() + 100)) << "still scrambled before completion";
  EXPECT_EQ(s.QueuedState, 2);
  // Asking whether the stream is idle also finishes the read: after this call the same buffer
  // holds plain bytes.
  EXPECT_EQ(ArchiveStream_IsIdle(&s), 1);
  EXPECT_EQ(got, Bytes(plain.begin(), plain.begin() + 100));
  // Any other operation completes it too.
  ASSERT_EQ(ArchiveStream_Read(&s, got.data(), got.size()), 100);
  // Here Tell is the operation that completes the second read, so it has to run before the buffer
  // is compared.
  EXPECT_EQ(ArchiveStream_Tell(&s), 200);
  EXPECT_EQ(got, Bytes(plain.begin() + 100, plain.begin() + 200));
  ArchiveStream_Close(&s);

  // A coded entry is decoded by the first operation after its bytes arrived.
  ASSERT_EQ(ArchiveStream_Open(&s, &r, "lz_huffman_partial.bin", 1), 0);
  // For a coded entry the open itself queues the load, so a read is pending before the first
  // ArchiveStream_Read. Both buffers exist in this state; Work is gone once the decode is done.
  EXPECT_EQ(s.QueuedState, 1);
  EXPECT_EQ(s.Decoded != nullptr && s.Work != nullptr, true);
  EXPECT_EQ(ArchiveStream_IsIdle(&s), 1);
  EXPECT_EQ(s.QueuedState, 0);
  EXPECT_EQ(s.Work, nullptr);
  EXPECT_EQ(ReadAll(&s), files[5].data);
  ArchiveStream_Close(&s);
  Archive_Close(&r);

  // A whole-file read left pending: unscrambled by its completion.
  ASSERT_EQ(Open(&r, OpenMode::WholeFileAsync, nullptr, "A.KVA"), 0);
  // The same pattern at reader level: one idle check completes the read and clears ReadQueued.
  // There is no polling loop, so the test counts on the first check reporting 1.
  EXPECT_EQ(r.ReadQueued, 1);
  EXPECT_EQ(Archive_CheckIdle(&r), 1);
  EXPECT_EQ(r.ReadQueued, 0);
  EXPECT_EQ(ReadFile(&r, "plain.bin"), plain);
  Archive_Close(&r);
}

// Puts one reader through a series of failing opens without preparing it again. The successful
// open near the end shows that none of them left it in a state that blocks further use.
TEST_F(ReaderTree, FailedOpensKeepNothing) {
  Bytes image = kvatest::BuildKva(CodingFiles(), CodingOptions(true));
  ArchiveReader r;
  Archive_Prepare(&r);
  EXPECT_EQ(Archive_OpenFile(&r, Z("missing.kva").c_str(), nullptr), -1);
  EXPECT_EQ(Archive_OpenFileToMemory(&r, Z("missing.kva").c_str(), nullptr, 0), -1);
  // Two bytes hold the signature but not the 64-byte header.
  Write("SHORT.KVA", Of("KV"));
  EXPECT_EQ(Archive_OpenFile(&r, Z("SHORT.KVA").c_str(), nullptr), -1);
  EXPECT_EQ(Archive_OpenFileToMemory(&r, Z("SHORT.KVA").c_str(), nullptr, 0), -1);
  Bytes wrongVersion = image;
  // Byte 2 is the low byte of the version, so this turns 8 into 7 and leaves the rest of the
  // header valid.
  wrongVersion[2] = 7;
  Write("V7.KVA", wrongVersion);
  EXPECT_EQ(Archive_OpenFile(&r, Z("V7.KVA").c_str(), nullptr), -1);
  EXPECT_EQ(Archive_OpenImage(&r, wrongVersion.data(), (int32_t)wrongVersion.size(), 0, 0, nullptr, nullptr), -1);
  // One byte less than the 64-byte header.
  EXPECT_EQ(Archive_OpenImage(&r, image.data(), 63, 0, 0, nullptr, nullptr), -1);
  // The wrong key gives undecodable tables.
  EXPECT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 0, 0, "WRONG KEY", nullptr), -1);
  // The attempts above opened the image in place, so a refused open must also leave the bytes as
  // they were. The comparison relies on BuildKva giving identical output for identical input.
  Bytes unchanged = kvatest::BuildKva(CodingFiles(), CodingOptions(true));
  EXPECT_EQ(image, unchanged);
  // An open reader refuses a second open.
  ASSERT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 1, 0, nullptr, nullptr), -1);
  // Uses the open that succeeded first, so the refused second open must not have disturbed it.
  ArchiveStream s;
  EXPECT_EQ(ArchiveStream_Open(&s, &r, "nothing.bin", 0), -1);
  EXPECT_EQ(ArchiveStream_Open(&s, &r, "sub", 0), -1) << "a folder is not a file";
  Archive_Close(&r);
}

// ---------------------------------------------------------------- lookups and listings

class ListingTree : public ReaderTree {
 protected:
  // Opens one archive in place for the lookup and listing tests. Its names cover several dots,
  // mixed case, an empty folder, and a file and a folder both called DUP.
  void SetUp() override {
    ReaderTree::SetUp();
    image_ = kvatest::BuildKva(
        {
            {"A.TXT", Of("a"), false, false},
            {"A.B.TXT", Of("ab"), false, false},
            {"readme", Of("r"), false, false},
            {"img/x.png", Of("xx"), true, false},
            {"img/Y.B.PNG", Of("yyy"), false, true},
            {"img/empty/", {}, false, false},
            {"DUP/inner.txt", Of("i"), false, false},
            {"DUP", Of("file named like a folder"), false, false},
        },
        CodingOptions(true));
    Archive_Prepare(&r_);
    ASSERT_EQ(Archive_OpenImage(&r_, image_.data(), (int32_t)image_.size(), 0, 0, nullptr, nullptr), 0);
  }
  // Closes the reader while image_ still exists, since closing writes the scrambled bytes back
  // into it.
  void TearDown() override {
    Archive_Close(&r_);
    ReaderTree::TearDown();
  }

  // Every name a listing yields (own case), folders marked with a trailing "/".
  std::vector<std::string> List(const char* pattern) {
    // A find handle is a pointer carried in an int64_t, with -1 for no match. The first result is
    // already in info when the handle arrives, hence the do loop. The caller frees the handle;
    // after -1 there is nothing to free.
    std::vector<std::string> names;
    FileFindInfoW info;
    int64_t find = Archive_FindFirst(&r_, pattern, &info);
    if (find == -1) return names;
    do {
      names.push_back(Ascii(info.Name) + (info.IsDirectory ? "/" : ""));
    } while (Archive_FindNext((ArchiveFind*)(uintptr_t)find, &info) == 0);
    TrackedFree((void*)(uintptr_t)find);
    return names;
  }

  // The reader works directly on these bytes, so the vector must not be resized or reassigned
  // between SetUp and TearDown.
  Bytes image_;
  ArchiveReader r_;
};

// Names come in the order they were added, a folder at its first mention, and the dot entries
// follow. They have to match the pattern too, which is why "*.txt" gives no "./".
TEST_F(ListingTree, ListingsYieldEntriesThenDotEntries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(List("*"), (V{"A.TXT", "A.B.TXT", "readme", "img/", "DUP/", "DUP", "./"})) << "the root has no \"..\"";
  EXPECT_EQ(List("img/*"), (V{"x.png", "Y.B.PNG", "empty/", "./", "../"}));
  EXPECT_EQ(List("/img/*"), List("img/*"));
  EXPECT_EQ(List("\\*"), List("*")) << "a leading separator lists the root";
  // Patterns are upper-cased; "*" backtracks, so "*.TXT" finds "A.B.TXT".
  EXPECT_EQ(List("*.txt"), (V{"A.TXT", "A.B.TXT"}));
  EXPECT_EQ(List("IMG\\*.PNG"), (V{"x.png", "Y.B.PNG"}));
  EXPECT_EQ(List("*.*"), List("*")) << "as on disk, \"*.*\" lists names without a dot too";
  EXPECT_EQ(List("?.TXT"), (V{"A.TXT"}));
  EXPECT_EQ(List("A.?.TXT"), (V{"A.B.TXT"}));
  EXPECT_EQ(List("*B*"), (V{"A.B.TXT"}));
  // A folder without files still gives its two dot entries, so it can be told from a missing
  // folder, which gives nothing.
  EXPECT_EQ(List("img/empty/*"), (V{"./", "../"}));
  EXPECT_EQ(List("*.none"), V{}) << "nothing matches: -1 and nothing kept";
  EXPECT_EQ(List("nowhere/*"), V{});
  EXPECT_EQ(r_.CurrentDir, Archive_DirEntryAt(&r_.Tables, 0)) << "listings restore the current folder";

  FileFindInfoW info;
  // A pattern without wildcards finds a single entry. The size reported is that of the file's own
  // contents, "xx", however it is stored.
  int64_t find = Archive_FindFirst(&r_, "img/x.png", &info);
  ASSERT_NE(find, -1);
  EXPECT_EQ(info.Size, 2);
  EXPECT_EQ(info.IsDirectory, 0);
  EXPECT_EQ(info.Creation.Year, 2019);  // file time 132000000000000000
  EXPECT_EQ(info.LastWrite.Year, 2019);
  TrackedFree((void*)(uintptr_t)find);
}

// Calls the matcher directly with names and patterns already in capitals; 0 is a match and -1 is
// none. For "ABCBC" against "A*BC", the star first takes nothing and "BC" matches too early, with
// two characters left over. The matcher has to return to the star and let it take "BC" before the
// end fits.
TEST_F(ListingTree, WildcardsBacktrack) {
  struct Case {
    const char* name;
    const char* pattern;
    int result;
  } cases[] = {
      {"A.B.PNG", "*.PNG", 0}, {"A.PNG", "*.PNG", 0},   {"A.PNGX", "*.PNG", -1}, {"ABC", "A*C", 0},
      {"ABCBC", "A*BC", 0},    {"ABCBD", "A*BC", -1},   {"A", "A**", 0},         {"", "*", 0},
      {"AB", "?", -1},         {"AB", "??", 0},         {"ABC", "*?C", 0},       {"README", "*.*", 0},
      {"README", "*.", 0},     {"READ.ME", "*.", -1},   {"A", "", -1},           {"", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Archive_MatchWildcard(&r_, c.name, c.pattern), c.result) << c.name << " ~ " << c.pattern;
}

TEST_F(ListingTree, FindFileAndFolders) {
  // Kept to show that lookups through subfolders put the current folder back.
  const ArchiveDirEntry* root = r_.CurrentDir;
  const ArchiveDirEntry* folder = nullptr;
  const ArchiveFileEntry* e = Archive_FindFile(&r_, "img/y.b.png", &folder);
  ASSERT_NE(e, nullptr) << "a-z match their capitals";
  EXPECT_EQ((uint64_t)e->Size, 3u);
  EXPECT_NE(folder, root);
  EXPECT_NE(Archive_FindFile(&r_, "\\IMG\\X.PNG", nullptr), nullptr);
  EXPECT_EQ(Archive_FindFile(&r_, "img", nullptr), nullptr) << "a folder is not a file";
  EXPECT_EQ(Archive_FindFile(&r_, "img/", nullptr), nullptr);
  EXPECT_EQ(Archive_FindFile(&r_, "img/empty/", nullptr), nullptr);
  EXPECT_EQ(Archive_FindFile(&r_, "A.TXT/X", nullptr), nullptr) << "a missing folder named like a file";
  EXPECT_EQ(Archive_FindFile(&r_, "NOPE/A.TXT", nullptr), nullptr);
  EXPECT_EQ(Archive_FindFile(&r_, "A.TXT/", nullptr), nullptr);
  // A folder and a file may share a name.
  e = Archive_FindFile(&r_, "DUP", nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ((uint64_t)e->Size, 24u);
  EXPECT_NE(Archive_FindFile(&r_, "DUP/INNER.TXT", nullptr), nullptr);
  EXPECT_EQ(r_.CurrentDir, root) << "lookups restore the current folder";

  // The offset counts from the start of the image, so it can be added directly to image_.data().
  // Either output pointer may be null, as the calls below show.
  uint32_t offset = 0, size = 0;
  EXPECT_EQ(Archive_GetEntryLocation(&r_, KV_ENCODING_UTF8, "dup", &offset, &size), 0);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(memcmp(image_.data() + offset, "file named like a folder", 24), 0) << "the image is unscrambled while open";
  EXPECT_EQ(Archive_GetEntryLocation(&r_, KV_ENCODING_UTF16LE, u"img/x.png", nullptr, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(Archive_GetEntryLocation(&r_, KV_ENCODING_SHIFTJIS, "img", nullptr, nullptr), -1);

  // The current folder: relative lookups, "..", restore on failure.
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, "img"), 0);
  // From here on the steps build on each other: the current folder goes from img to empty, back to
  // img, and finally to the root. Relative names are found only while the right folder is current.
  EXPECT_NE(Archive_FindFile(&r_, "x.png", nullptr), nullptr);
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, "empty/"), 0);
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, "../.."), -1) << "\"..\" inside a longer path is a name";
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, ".."), 0);
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, "."), 0);
  EXPECT_NE(Archive_FindFile(&r_, "Y.B.PNG", nullptr), nullptr);
  const ArchiveDirEntry* img = r_.CurrentDir;
  // The first part, "empty", exists and only "missing" fails, so the change is refused after part
  // of the path has been resolved.
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, "empty/missing"), -1);
  EXPECT_EQ(r_.CurrentDir, img) << "a failed change restores the folder";
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, "/"), 0);
  EXPECT_EQ(r_.CurrentDir, root);
  EXPECT_EQ(Archive_ChangeDir(&r_, KV_ENCODING_SHIFTJIS, ".."), -1) << "the root has no parent";
}

// Opens the same archive, written with code page 65001, from disk and from memory, because the two
// routes set NameCodePage differently.
TEST_F(ReaderTree, NameCodePageOfFilesAndImages) {
  kvatest::Options o = CodingOptions(true);
  o.codePage = 65001;
  Bytes image = kvatest::BuildKva({{"a.txt", Of("a")}}, o);
  Write("U.KVA", image);
  ArchiveReader r;
  ASSERT_EQ(Open(&r, OpenMode::File, nullptr, "U.KVA"), 0);
  EXPECT_EQ(r.NameCodePage, KV_ENCODING_UTF8) << "an archive file honours its code page";
  Archive_Close(&r);
  ASSERT_EQ(Open(&r, OpenMode::CallerImage, &image, ""), 0);
  EXPECT_EQ(r.NameCodePage, KV_ENCODING_SHIFTJIS) << "a memory image always reads its names as 932";
  EXPECT_EQ(ReadFile(&r, "A.TXT"), Of("a"));
  Archive_Close(&r);
}

// ---------------------------------------------------------------- hostile archives

// Field access on an unscrambled archive whose block is stored as is.
struct Tables {
  // A reference, so a damage function writes straight into the caller's archive. The pointers from
  // Block, File and Dir become invalid if that vector is reallocated.
  Bytes& image;
  // Returns a copy, so a changed header takes effect only after SetHeader writes it back.
  ArchiveHeader Header() const {
    ArchiveHeader h;
    memcpy(&h, image.data(), sizeof h);
    return h;
  }
  uint8_t* Block() const { return image.data() + Header().BlockOffset; }
  // The index counts through the whole table, across folders: entry 3 starts 3 * 72 = 216 bytes
  // into it.
  ArchiveFileEntry* File(int i) const {
    return (ArchiveFileEntry*)(Block() + Header().FileTableOffset + (size_t)i * sizeof(ArchiveFileEntry));
  }
  ArchiveDirEntry* Dir(int i) const {
    return (ArchiveDirEntry*)(Block() + Header().DirTableOffset + (size_t)i * sizeof(ArchiveDirEntry));
  }
  void SetHeader(const ArchiveHeader& h) const { memcpy(image.data(), &h, sizeof h); }
};

Bytes OpenTablesArchive() {
  // Both settings are needed for the casts in Tables to see real entries; a scrambled or packed
  // block would hide the fields.
  kvatest::Options o;
  o.scrambled = false;
  o.blockUnpacked = true;
  // Root: [0] own, [1] A.TXT, [2] F (folder); F: [3] B.TXT. Folders: [0] root, [1] F.
  return kvatest::BuildKva({{"A.TXT", Of("aaaa")}, {"F/B.TXT", Of("bbbb")}}, o);
}

TEST_F(ReaderTree, HostileTablesAndOffsetsAreRefused) {
  struct Case {
    const char* what;
    // References between tables are byte offsets: folder entries are 32 bytes, so 0 is the root
    // and 32 is F; file entries are 72 bytes, so 72 is A.TXT and 144 is F's own entry. Attribute
    // 0x10 marks a folder, whose DataOffset then points into the folder table. The cycle case thus
    // turns B.TXT into a folder leading back to the root.
    void (*damage)(const Tables&);
  } cases[] = {
      {"folder cycle", [](const Tables& t) { t.File(3)->Attributes = 0x10, t.File(3)->DataOffset = 0; }},
      {"folder listed twice", [](const Tables& t) { t.File(1)->Attributes = 0x10, t.File(1)->DataOffset = 32; }},
      {"parent mismatch", [](const Tables& t) { t.Dir(1)->ParentOffset = 32; }},
      {"own entry elsewhere", [](const Tables& t) { t.Dir(1)->FileEntryOffset = 72; }},
      {"entry count past the table", [](const Tables& t) { t.Dir(0)->EntryCount = 1ull << 60; }},
      {"data past the data area", [](const Tables& t) { t.File(1)->DataOffset = 1u << 20; }},
      {"size overflowing the data area", [](const Tables& t) { t.File(1)->Size = UINT64_MAX - 2; }},
      {"name offset outside", [](const Tables& t) { t.File(1)->NameOffset = 1u << 30; }},
      {"folder table outside", [](const Tables& t) { t.File(2)->DataOffset = 1u << 30; }},
      {"block offset past the end", [](const Tables& t) {
         ArchiveHeader h = t.Header();
         h.BlockOffset = t.image.size() + 1;
         t.SetHeader(h);
       }},
      {"block size past the end", [](const Tables& t) {
         ArchiveHeader h = t.Header();
         h.BlockSize = 0xFFFFFFF0u;
         t.SetHeader(h);
       }},
      {"data area after the block", [](const Tables& t) {
         ArchiveHeader h = t.Header();
         h.DataOffset = h.BlockOffset + 1;
         t.SetHeader(h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for each case, so one kind of damage cannot hide another.
    Bytes image = OpenTablesArchive();
    ArchiveReader r;
    Archive_Prepare(&r);
    // Shows that the undamaged archive opens, so the refusals below come from the damage alone.
    // The reader is closed again before the bytes are changed.
    ASSERT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 0, 0, nullptr, nullptr), 0);
    Archive_Close(&r);
    c.damage(Tables{image});
    EXPECT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 0, 0, nullptr, nullptr), -1);
    Write("BAD.KVA", image);
    EXPECT_EQ(Archive_OpenFile(&r, Z("BAD.KVA").c_str(), nullptr), -1);
    EXPECT_EQ(Archive_OpenFileToMemory(&r, Z("BAD.KVA").c_str(), nullptr, 0), -1);
    EXPECT_EQ(r.Block, nullptr);
  }
}

// Damaged coded data decodes to nothing, without touching memory it does not own.
TEST_F(ReaderTree, DamagedFileDataFailsTheStream) {
  // Built unscrambled, so the location found below points at the coded bytes themselves and the
  // damage reaches the decoder unchanged.
  Bytes image = kvatest::BuildKva(CodingFiles(), CodingOptions(false));
  ArchiveReader r;
  Archive_Prepare(&r);
  ASSERT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 0, 1, nullptr, nullptr), 0);
  uint32_t offset, size;
  ASSERT_EQ(Archive_GetEntryLocation(&r, KV_ENCODING_SHIFTJIS, "lz_huffman_whole.txt", &offset, &size), 0);
  Archive_Close(&r);
  // XOR with a nonzero value changes each of the 16 bytes. The tables stay intact, so both opens
  // below still succeed and the damage appears only when the file is decoded.
  for (int i = 0; i < 16; i++) image[offset + (uint32_t)i] ^= 0x5A;
  Write("D.KVA", image);
  ArchiveReader fromFile;
  ASSERT_EQ(Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 0, 1, nullptr, nullptr), 0);
  Archive_Prepare(&fromFile);
  ASSERT_EQ(Archive_OpenFile(&fromFile, Z("D.KVA").c_str(), nullptr), 0);
  bool ok = true;
  ReadFile(&r, "lz_huffman_whole.txt", 0, &ok);
  EXPECT_FALSE(ok);
  ReadFile(&fromFile, "lz_huffman_whole.txt", 0, &ok);
  EXPECT_FALSE(ok);
  // Deferred: the open succeeds, the decode at completion fails and the stream delivers nothing.
  EXPECT_EQ(ReadFile(&fromFile, "lz_huffman_whole.txt", 1, &ok), Bytes{});
  // With a deferred decode, ok reports only that the open worked; the failure shows as empty data.
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(&r, "plain.bin"), CodingFiles()[0].data) << "other files still read";
  Archive_Close(&r);
  Archive_Close(&fromFile);
}

// Every single-byte change of small archives (keyed and not) opens or fails
// cleanly; whatever opens lists and reads without fault, and an image
// unscrambled in place is restored exactly.
TEST_F(ReaderTree, EveryByteDamagedOpensOrFailsCleanly) {
  // With the tables stored plainly, a changed byte lands directly in one field instead of just
  // breaking the unpacking of the whole block. The keyed variant repeats this with scrambling,
  // which adds the in-place restore to what is tested.
  kvatest::Options plainTables;
  plainTables.scrambled = false;
  plainTables.blockUnpacked = true;
  plainTables.span = 1;
  kvatest::Options keyed = plainTables;
  keyed.scrambled = true;
  const std::vector<kvatest::File> files = {
      {"a.txt", Text(300), true, true}, {"d/b.bin", Random(40, 3), false, false}, {"d/c.bin", Random(2100, 4, 8), false, true}};
  for (const kvatest::Options& o : {plainTables, keyed}) {
    const Bytes original = kvatest::BuildKva(files, o);
    for (size_t at = 0; at < original.size(); at++) {
      Bytes image = original;
      // The mask moves through the bits with the position and keeps bit 0 set, so it is never zero
      // and each byte really changes: at 0 it is 0x81, at 3 it is 0x11, at 7 it is 0x01.
      image[at] ^= (uint8_t)(0x80 >> (at % 8)) | 1;
      // Taken before the open, because the image must return to its damaged state and not to the
      // original, whether the open fails or the reader is closed later.
      const Bytes damaged = image;
      ArchiveReader r;
      Archive_Prepare(&r);
      if (Archive_OpenImage(&r, image.data(), (int32_t)image.size(), 0, 0, nullptr, nullptr) != 0) {
        ASSERT_EQ(image, damaged);
        continue;
      }
      FileFindInfoW info;
      for (const char* pattern : {"*", "d/*"}) {
        int64_t find = Archive_FindFirst(&r, pattern, &info);
        // Damage may have renamed or removed the folder, so finding nothing is an accepted result.
        if (find == -1) continue;
        ArchiveFind* f = (ArchiveFind*)(uintptr_t)find;
        do {
          // Skips the dot entries as well as real folders, neither of which can be read as a file.
          if (info.IsDirectory) continue;
          // Damaged names can be long. The array starts zeroed and the copy stops one byte short,
          // so the name stays terminated even when cut off.
          char name[600] = {};
          std::string folder = pattern[0] == 'd' ? "d/" : "";
          std::string n = folder + Ascii(info.Name);
          strncpy(name, n.c_str(), sizeof name - 1);
          // The result is ignored on purpose: damaged data may read or fail, and the test only
          // asks that neither causes a fault.
          ReadFile(&r, name);
        } while (Archive_FindNext(f, &info) == 0);
        TrackedFree(f);
      }
      Archive_Close(&r);
      ASSERT_EQ(image, damaged) << "restored after a change at " << at;
    }
  }
}

}  // namespace

}  // namespace archivereadertest
