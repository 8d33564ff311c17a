// The archive path layer as the default path stream table, and the
// application's archive functions: resolution from the root down, the
// last-archive cache, archive-first or plain-first, reference counts,
// listings through the layer, settings, loading into memory and images.
#include "ArchiveTestSupport.h"

#include <cstring>
#include <set>

using namespace archivetest;

namespace {

// Fixture that gives each test a fresh GAME/DATA.KVA built from files_. Tests pick expected
// contents by position, for example files_[1] for lz.txt, files_[3] for huffman_partial.bin and
// files_[7] for sub/deep/plain_inner.bin, so reordering CodingFiles() changes what they compare.
class LayerTree : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    files_ = CodingFiles();
    Write("GAME/DATA.KVA", kvatest::BuildKva(files_, CodingOptions(true)));
  }

  // The slot of the open archive of a path relative to the tree, as resolution names it.
  int SlotOf(const std::string& relative) {
    // The lookup wants the upper-case form that resolution stores, so only a to z are folded here.
    // It yields -1 when no archive is open under the path, which lets tests check that one was
    // closed.
    std::u16string path = Z(relative);
    for (auto& c : path)
      if (c >= u'a' && c <= u'z') c = (char16_t)(c - 32);
    return ArchiveLayer_FindSlotByPath(path.c_str());
  }

  std::vector<kvatest::File> files_;
};

TEST_F(LayerTree, EveryCodingCaseReadsThroughTheDefaultTable) {
  for (const kvatest::File& f : files_) {
    SCOPED_TRACE(f.path);
    std::string path = "GAME/DATA/" + f.path;
    // Starts at a value that is neither 0 nor 1, so a load that never sets the flag fails the
    // check below.
    int isArchive = -1;
    EXPECT_EQ(Load(Z(path), 0, &isArchive), f.data);
    EXPECT_EQ(isArchive, 1);
    EXPECT_EQ(Load(Z(path), 1), f.data) << "asynchronous";
  }
  // Relative paths resolve against the current directory; letter case does not matter.
  EXPECT_EQ(Load(u"game/data/sub/deep/PLAIN_INNER.BIN"), files_[7].data);
  // Backslashes and the ".." step must be resolved before the archive is looked for: data\..\data
  // comes down to data, so the same GAME/DATA.KVA serves the path.
  EXPECT_EQ(Load(u"game\\data\\..\\data\\lz.txt"), files_[1].data);
}

// Archives whose LZ streams (of files and of the table block) come from
// another producer: the most common byte as the escape byte, literals only,
// or wide match tokens. Such streams are longer than our packer's, often
// longer than anything it can write, and read back all the same.
TEST_F(LayerTree, ArchivesFromOtherLzProducersReadBack) {
  using kvatest::LzStyle;
  // One odd byte in the middle breaks the zeros into two long runs with a literal between them.
  Bytes run(5000, 0);
  run[2500] = 7;
  for (LzStyle style : {LzStyle::CommonEscape, LzStyle::LiteralOnly, LzStyle::Wide}) {
    SCOPED_TRACE((int)style);
    // The last value is the same 0x22 that OtherLz gets below, so the stream measured there
    // matches the one stored in the archive. The data contains that byte too.
    std::vector<kvatest::File> files = {
        {"tiny.bin", {0x22, 0x1C}, true, false, style, 0x22},
        {"text.lua", Text(20000), true, false, style},
        {"noise.bin", Random(3000, 7), true, false, style},
        {"zeros.bin", run, true, true, style},
        {"sub/partial.bin", Random(12000, 8, 16), true, true, style},
        {"sub/whole.txt", Text(3000), true, true, style},
    };
    kvatest::Options o = CodingOptions(true);
    // The table block gets the style as well, so merely opening the archive already has to decode
    // a foreign stream.
    o.blockLz = style;
    Write("OTHER.KVA", kvatest::BuildKva(files, o));
    // The tiny file's stream is longer than anything our packer can produce.
    Bytes tiny = kvatest::OtherLz(files[0].data, style, 0x22);
    // A reader that sized its input buffer by Archive_LzPackBound of the unpacked size would be
    // too small for this entry.
    EXPECT_GT(tiny.size(), Archive_LzPackBound(2));
    for (const kvatest::File& f : files) {
      SCOPED_TRACE(f.path);
      int isArchive = -1;
      EXPECT_EQ(Load(Z("OTHER/" + f.path), 0, &isArchive), f.data);
      EXPECT_EQ(isArchive, 1);
      EXPECT_EQ(Load(Z("OTHER/" + f.path), 1), f.data) << "asynchronous";
    }
    // Archives stay open after their last stream closes. Without this, the next style would
    // overwrite OTHER.KVA while the layer still served the previous one.
    ArchiveLayer_Term();
  }
}

// The order of loads matters, because each one may move the cache. DATA.KVA is found first and
// covers GAME/DATA; GAME.KVA then appears, but is noticed only once a path outside that folder
// forces a new walk from the root.
TEST_F(LayerTree, ShallowestArchiveWinsAndTheCacheKeepsTheLastFound) {
  Write("GAME/DATA/IMG/A.PNG", Of("plain"));
  Write("GAME/DATA.KVA", kvatest::BuildKva({{"IMG/A.PNG", Of("in data")}}, CodingOptions(true)));
  int isArchive;
  EXPECT_EQ(Load(Z("GAME/DATA/IMG/A.PNG"), 0, &isArchive), Of("in data")) << "archive first";
  EXPECT_EQ(isArchive, 1);
  // A shallower archive appearing now is not seen while the cached one serves the path...
  Write("GAME.KVA", kvatest::BuildKva({{"DATA/IMG/A.PNG", Of("in game")}}, CodingOptions(true)));
  EXPECT_EQ(Load(Z("GAME/DATA/IMG/A.PNG")), Of("in data"));
  // ...until a path outside its folder makes the walk run again.
  EXPECT_EQ(Load(Z("GAME/OTHER.TXT")), Bytes{});
  EXPECT_EQ(Load(Z("GAME/DATA/IMG/A.PNG")), Of("in game")) << "the shallowest archive wins";

  SetArchivePlainFileFirst(1);
  EXPECT_EQ(Load(Z("GAME/DATA/IMG/A.PNG"), 0, &isArchive), Of("plain")) << "a plain file hides the archived one";
  EXPECT_EQ(isArchive, 0);
  EXPECT_EQ(Load(Z("GAME/DATA/lz.txt")), Bytes{}) << "DATA.KVA is no longer the archive of this path";
  EXPECT_EQ(Load(Z("GAME/DATA/IMG/MISSING.PNG")), Bytes{});
}

// An archived folder matches the path but cannot be opened as a stream, so the layer goes on to
// the disk instead of failing at once. The flag of 0 proves where the bytes came from.
TEST_F(LayerTree, AFolderInsideAnArchiveFallsBackToThePlainFile) {
  Write("GAME/DATA/sub", Of("a plain file named like an archived folder"));
  int isArchive;
  EXPECT_EQ(Load(Z("GAME/DATA/sub"), 0, &isArchive), Of("a plain file named like an archived folder"));
  EXPECT_EQ(isArchive, 0);
  // On disk "sub" is now a file, so nothing can exist below it, and in the archive "sub/deep" is a
  // folder. Both routes fail and the open gives 0.
  EXPECT_EQ(PathStream_Open(Z("GAME/DATA/sub/deep").c_str(), 0, 1, 0), 0u) << "neither an archived nor a plain file";
  EXPECT_EQ(PathStream_Open(Z("GAME/DATA").c_str(), 0, 1, 0), 0u);
}

// Follows one archive through its life: each open stream holds one reference, closing gives it
// back, and at zero the archive stays open until CloseUnused.
TEST_F(LayerTree, ReferencesAreCountedAndArchivesStayOpen) {
  uint64_t a = PathStream_Open(Z("GAME/DATA/lz.txt").c_str(), 0, 1, 0);
  uint64_t b = PathStream_Open(Z("GAME/DATA/plain.bin").c_str(), 0, 1, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  int slot = SlotOf("GAME/DATA.KVA");
  ASSERT_NE(slot, -1);
  EXPECT_EQ(ArchiveLayer_GetReferenceCount(slot), 2);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 1);
  EXPECT_EQ(PathStream_Close(a), 0);
  EXPECT_EQ(PathStream_Close(b), 0);
  EXPECT_EQ(ArchiveLayer_GetReferenceCount(slot), 0);
  EXPECT_EQ(ArchiveLayer_Release(slot), -1) << "no reference left to give back";
  EXPECT_EQ(ArchiveLayer_CountArchives(), 1) << "the archive stays open without references";
  ArchiveReader* reader = ArchiveLayer_GetReader(slot);
  EXPECT_EQ(Load(Z("GAME/DATA/lz.txt")), files_[1].data);
  // The same reader pointer shows that the load used the archive already open.
  EXPECT_EQ(ArchiveLayer_GetReader(slot), reader) << "found again without reopening";
  EXPECT_EQ(ArchiveLayer_CountArchives(), 1);
  EXPECT_EQ(ArchiveLayer_CloseUnused(), 0);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 0);

  // Invalid stream values.
  uint8_t byte;
  // The value in a was a real stream until it was closed, so a stale value has to be refused just
  // like one that was never valid.
  for (uint64_t bad : {uint64_t(0), uint64_t(1), KV_ARCHIVE_LAYER_STREAM_BASE + 5, a, KV_ARCHIVE_LAYER_STREAM_BASE + 0x0FFFFFFF}) {
    EXPECT_EQ(ArchiveLayer_Close(bad), -1);
    EXPECT_EQ(ArchiveLayer_Tell(bad), -1);
    EXPECT_EQ(ArchiveLayer_Seek(bad, 0, 0), -1);
    // Read returns a count of elements, so its failure value is 0 where the other calls give -1.
    EXPECT_EQ(ArchiveLayer_Read(&byte, 1, 1, bad), 0u) << "an invalid stream reads nothing";
    EXPECT_EQ(ArchiveLayer_Eof(bad), -1);
    EXPECT_EQ(ArchiveLayer_IsIdle(bad), -1);
    EXPECT_EQ(ArchiveLayer_IsArchive(bad), -1);
  }
}

TEST_F(LayerTree, StreamsThroughTheLayerSeekAndReadElements) {
  uint64_t s = PathStream_Open(Z("GAME/DATA/huffman_partial.bin").c_str(), 0, 1, 0);
  ASSERT_NE(s, 0u);
  const Bytes& data = files_[3].data;
  EXPECT_EQ(PathStream_Seek(s, 0, 2), 0);
  EXPECT_EQ(PathStream_Tell(s), (int64_t)data.size());
  EXPECT_EQ(PathStream_Seek(s, 11990, 0), 0);
  uint8_t buffer[64];
  // The file has 12000 bytes, so 10 remain from 11990. At 4 bytes per element, 10 / 4 counts 2
  // whole elements, yet the comparison below covers all 10 bytes: the 2 left over are delivered
  // but not counted.
  EXPECT_EQ(PathStream_Read(buffer, 4, 16, s), 2u) << "10 bytes left: two whole elements";
  EXPECT_EQ(memcmp(buffer, data.data() + 11990, 10), 0);
  EXPECT_EQ(PathStream_Read(buffer, 4, 1, s), 0u);
  EXPECT_EQ(PathStream_Eof(s), -1);
  EXPECT_EQ(PathStream_Close(s), 0);
}

// The result is the file's size whether or not it was read, so a caller must compare it with the
// limit it passed to know if the buffer was filled. A missing file gives 0.
TEST_F(LayerTree, LoadFileGivesTheSizeAndReadsOnlyWhenItFits) {
  std::vector<uint8_t> buffer(40000, 0xEE);
  EXPECT_EQ(ArchiveLayer_LoadFile(Z("GAME/DATA/lz.txt").c_str(), buffer.data(), 100), 20000);
  EXPECT_EQ(buffer[0], 0xEE) << "too small: nothing read";
  EXPECT_EQ(ArchiveLayer_LoadFile(Z("GAME/DATA/lz.txt").c_str(), buffer.data(), (int)buffer.size()), 20000);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20000), files_[1].data);
  EXPECT_EQ(ArchiveLayer_LoadFile(Z("GAME/DATA/none").c_str(), buffer.data(), (int)buffer.size()), 0);
}

TEST_F(LayerTree, ListingsLookInsideArchivesOrOnDisk) {
  Write("GAME/README.TXT", Of("r"));
  // Collects the names into a set, so the order of the listing does not matter. FindFirst already
  // fills in the first entry, hence the do-while.
  auto list = [&](const std::u16string& pattern) {
    std::set<std::string> names;
    FileFindInfoW info;
    int64_t find = PathStream_FindFirst(pattern.c_str(), &info);
    // No match means there is no find handle, so this path must leave before FindClose.
    if (find == -1) return names;
    do {
      names.insert(Ascii(info.Name));
    } while (PathStream_FindNext(find, &info) == 0);
    EXPECT_EQ(PathStream_FindClose(find), 0);
    return names;
  };
  EXPECT_EQ(list(Z("GAME/DATA/sub/*")), (std::set<std::string>{"deep", "Mixed Case.txt", ".", ".."}));
  // Matching ignores letter case and stays within one folder: plain_inner.bin in sub/deep is not
  // listed.
  EXPECT_EQ(list(Z("GAME/DATA/*.BIN")), (std::set<std::string>{"plain.bin", "huffman_whole.bin", "huffman_partial.bin",
                                                               "lz_huffman_partial.bin"}));
  EXPECT_EQ(list(Z("GAME/*.TXT")), (std::set<std::string>{"README.TXT"})) << "on disk";
  EXPECT_EQ(list(Z("GAME/DATA/*.none")), std::set<std::string>{});
  int slot = SlotOf("GAME/DATA.KVA");
  // This includes the *.none listing, which never had a handle to close and so must drop its
  // reference by itself.
  EXPECT_EQ(ArchiveLayer_GetReferenceCount(slot), 0) << "listings give their reference back";
}

// Changes one setting at a time, so each failed load has a single cause. The last load of KEYED
// succeeds after two failures, which shows that a failed attempt is not remembered for the path.
TEST_F(LayerTree, KeyStringAndExtensionSettings) {
  Write("KEYED.DAT", kvatest::BuildKva({{"a.txt", Of("secret")}}, CodingOptions(true, "OWN KEY")));
  EXPECT_EQ(Load(Z("KEYED/a.txt")), Bytes{}) << "the default extension is kva";
  SetArchiveExtension("dat");
  EXPECT_EQ(Load(Z("KEYED/a.txt")), Bytes{}) << "the default key cannot open it";
  SetArchiveKeyString("OWN KEY");
  EXPECT_EQ(Load(Z("KEYED/a.txt")), Of("secret"));
  SetArchiveKeyString(nullptr);
  SetArchiveExtension("");
  EXPECT_EQ(Load(Z("GAME/DATA/lz.txt")), files_[1].data) << "back to kva and the default key";
}

// A path cut to fit could name a different, existing file, so both the stream open and the direct
// archive acquire must fail outright.
TEST_F(LayerTree, LongPathsAreRefusedNotCut) {
  std::u16string deep = Z("GAME/DATA/");
  while (deep.size() < 600) deep += u"long_folder_name\\";
  deep += u"x.txt";
  EXPECT_EQ(PathStream_Open(deep.c_str(), 0, 1, 0), 0u);
  std::u16string archive(600, u'A');
  EXPECT_EQ(ArchiveLayer_Acquire(archive.c_str(), nullptr, 0, 0, 0, -1, 0, 0), -1);
}

// ---------------------------------------------------------------- public functions

TEST_F(LayerTree, HasFileLeavesTheArchiveOpenWithoutReferences) {
  EXPECT_EQ(ArchiveHasFile("GAME/DATA.KVA", "sub/deep/plain_inner.bin"), 1);
  EXPECT_EQ(ArchiveHasFile("GAME/DATA.KVA", "sub/deep"), 0) << "a folder is not a file";
  EXPECT_EQ(ArchiveHasFile("GAME/DATA.KVA", "nothing"), 0);
  EXPECT_EQ(ArchiveHasFile("GAME/NONE.KVA", "lz.txt"), -1);
  // The N variants take explicit lengths: 13 covers "GAME/DATA.KVA" and 6 covers "lz.txt". The
  // extra characters behind them must not be read as part of the names.
  EXPECT_EQ(ArchiveHasFileN("GAME/DATA.KVAxxx", 13, "lz.txt---", 6), 1);
  int slot = SlotOf("GAME/DATA.KVA");
  ASSERT_NE(slot, -1);
  EXPECT_EQ(ArchiveLayer_GetReferenceCount(slot), 0);
  EXPECT_EQ(Load(Z("GAME/DATA/lz.txt")), files_[1].data);
  EXPECT_EQ(SlotOf("GAME/DATA.KVA"), slot) << "reused by later opens";
  // With no reference left, ReleaseArchive still succeeds and closes the archive, unlike
  // ArchiveLayer_Release, which gives -1 at a count of zero.
  EXPECT_EQ(ReleaseArchive("GAME/DATA.KVA"), 0);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 0) << "closed by a release";
}

TEST_F(LayerTree, LoadIntoMemoryHoldsAReferenceUntilReleased) {
  EXPECT_EQ(LoadArchiveIntoMemory("GAME/DATA.KVA", 0), 0);
  // The archive is already in memory, yet this second load takes its own reference, and so needs
  // its own release. The failed load below takes none.
  EXPECT_EQ(LoadArchiveIntoMemoryN("GAME/DATA.KVA...", 13, 1), 0);
  EXPECT_EQ(LoadArchiveIntoMemory("GAME/NONE.KVA", 0), -1);
  int slot = SlotOf("GAME/DATA.KVA");
  ASSERT_NE(slot, -1);
  EXPECT_EQ(ArchiveLayer_GetReferenceCount(slot), 2);
  EXPECT_EQ(ArchiveLayer_GetReader(slot)->InMemory, 1);
  EXPECT_EQ(IsArchiveLoadDone("GAME/DATA.KVA"), 1);
  EXPECT_EQ(IsArchiveLoadDone("GAME/NONE.KVA"), 0);
  // The file may go: the archive is in memory.
  std::filesystem::remove(Linux("GAME/DATA.KVA"));
  EXPECT_EQ(Load(Z("GAME/DATA/lz_huffman_partial.bin")), files_[5].data);
  EXPECT_EQ(ReleaseArchive("GAME/DATA.KVA"), 0);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 1) << "two loads need two releases";
  EXPECT_EQ(ReleaseArchiveN("GAME/DATA.KVA", 13), 0);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 0);
  EXPECT_EQ(ReleaseArchive("GAME/DATA.KVA"), 0) << "releasing what is not open changes nothing";
}

// An asynchronous load leaves its last step pending in ReadQueued. Either IsArchiveLoadDone or the
// first read finishes it; the two halves of the test take one route each.
TEST_F(LayerTree, AsynchronousLoadCompletesOnTheFirstCheckOrUse) {
  EXPECT_EQ(LoadArchiveIntoMemory("GAME/DATA.KVA", 1), 0);
  ArchiveReader* reader = ArchiveLayer_GetReader(SlotOf("GAME/DATA.KVA"));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->ReadQueued, 1) << "the final unscrambling waits";
  // This check is not passive: it performs the pending step, which is why ReadQueued drops to 0
  // right after it.
  EXPECT_EQ(IsArchiveLoadDone("GAME/DATA.KVA"), 1);
  EXPECT_EQ(reader->ReadQueued, 0);
  EXPECT_EQ(Load(Z("GAME/DATA/plain.bin")), files_[0].data);
  ReleaseArchive("GAME/DATA.KVA");

  EXPECT_EQ(LoadArchiveIntoMemory("GAME/DATA.KVA", 1), 0);
  EXPECT_EQ(Load(Z("GAME/DATA/sub/deep/coded_inner.txt")), files_[8].data) << "a use completes it";
  ReleaseArchive("GAME/DATA.KVA");
}

// Without a copy the layer works on the caller's buffer, so image has to stay alive and unmoved
// until it is released. Only the in-place case writes to it, and release scrambles it back to the
// original bytes.
TEST_F(LayerTree, RegisteredImagesServePathsAndComeBackRestored) {
  struct Case {
    const char* what;
    int copy, readOnly;
  } cases[] = {{"in place", 0, 0}, {"read-only", 0, 1}, {"copied", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes original = kvatest::BuildKva(files_, CodingOptions(true));
    Bytes image = original;
    ASSERT_EQ(RegisterArchiveImage(image.data(), (int32_t)image.size(), "VIRTUAL.KVA", c.copy, c.readOnly), 0);
    for (const kvatest::File& f : files_) EXPECT_EQ(Load(Z("VIRTUAL/" + f.path)), f.data) << f.path;
    if (c.copy || c.readOnly) {
      EXPECT_EQ(image, original) << "the caller's bytes are untouched";
    } else {
      EXPECT_NE(image, original) << "unscrambled in place while registered";
    }
    int before = ArchiveLayer_CountArchives();
    // Equal bytes at another address: images are recognised by pointer, not by content, so this
    // release must leave the registered one open.
    Bytes other = original;
    EXPECT_EQ(ReleaseArchiveImage(other.data()), 0) << "an image that is not registered";
    EXPECT_EQ(ArchiveLayer_CountArchives(), before);
    EXPECT_EQ(ReleaseArchiveImage(image.data()), 0);
    EXPECT_EQ(SlotOf("VIRTUAL.KVA"), -1);
    EXPECT_EQ(image, original) << "restored exactly";
  }
  Bytes bad = Of("not an archive at all, but long enough to hold a header of sixty-four bytes....");
  EXPECT_EQ(RegisterArchiveImage(bad.data(), (int32_t)bad.size(), "BAD.KVA", 0, 0), -1);
  EXPECT_EQ(RegisterArchiveImage(nullptr, 100, "BAD.KVA", 0, 0), -1);
}

// An archive already open under the path wins. Registration still reports 0 and adds a reference
// to the open archive, so the count is 2, one from the load and one from the registration, and two
// releases by path are needed to close it.
TEST_F(LayerTree, RegisteringUnderAnOpenArchivePathKeepsTheFile) {
  ASSERT_EQ(LoadArchiveIntoMemory("GAME/DATA.KVA", 0), 0);
  Bytes image = kvatest::BuildKva({{"lz.txt", Of("from the image")}}, CodingOptions(true));
  const Bytes original = image;
  EXPECT_EQ(RegisterArchiveImageN(image.data(), (int32_t)image.size(), "GAME/DATA.KVA", 13, 0, 0), 0);
  EXPECT_EQ(image, original) << "the image is not used";
  EXPECT_EQ(Load(Z("GAME/DATA/lz.txt")), files_[1].data);
  EXPECT_EQ(ArchiveLayer_GetReferenceCount(SlotOf("GAME/DATA.KVA")), 2);
  ReleaseArchive("GAME/DATA.KVA");
  ReleaseArchive("GAME/DATA.KVA");
  EXPECT_EQ(ArchiveLayer_CountArchives(), 0);
}

}  // namespace
