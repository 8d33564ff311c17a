// The window shape's region builders and the shape set from an image file
// (made by ImageMagick), and dropped files collected from SDL drop events and
// taken by the application, on SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "gdi32/Gdi32.h"
#include "user32/User32.h"

namespace shapedroptest {

namespace {

// Checks how pixels become window regions and how dropped files reach the application. The shape
// tests need only the API table: they build a region from raw pixels, an image or a file and read
// its rectangles back through gdi32. The drop tests start the whole library for each test, push
// SDL events at its window, pump messages until the files are listed, and then take them out. Both
// work on the shared record W, so each test puts back what it switched on.
WindowSystemStateRecord& W = WindowSystemState;

// Only reads the region; the caller still owns the handle.
std::vector<RECT> Rects(HRGN region) {
  std::vector<RECT> rects;
  gdi32::Gdi32_RegionRects(region, &rects);
  return rects;
}

// Comparing memory is enough because a RECT is four integers of equal size with no padding between
// them.
bool Same(const RECT& a, const RECT& b) { return std::memcmp(&a, &b, sizeof(RECT)) == 0; }

// Set pixels are joined into runs along a row. Right and bottom edges are exclusive: a full row 1
// of a 3 by 2 picture gives left 0, top 1, right 3, bottom 2.
TEST(WindowShape, RegionsFromPixels) {
  EnsureWinApiTable();
  struct Case {
    const char* what;
    int width, height, bytes;
    std::vector<uint8_t> pixels;  // rows packed, pitch = width * bytes (or 4 for 0 bytes per pixel)
    std::vector<RECT> expected;
  };
  // A pixel counts as set when its whole value is non-zero, not just its first byte: the 16-bit
  // pixel 0, 1 is part of the region. With 0 bytes per pixel the contents are not consulted.
  const Case cases[] = {
      {"all zero", 3, 2, 1, {0, 0, 0, 0, 0, 0}, {}},
      {"a full row is one rectangle", 3, 2, 1, {0, 0, 0, 5, 6, 7}, {{0, 1, 3, 2}}},
      {"a run reaching the right edge", 4, 1, 1, {0, 1, 0, 9}, {{1, 0, 2, 1}, {3, 0, 4, 1}}},
      {"16-bit values", 2, 1, 2, {0, 1, 0, 0}, {{0, 0, 1, 1}}},
      {"3 bytes: any non-zero byte", 3, 1, 3, {0, 0, 1, 0, 0, 0, 7, 0, 0}, {{0, 0, 1, 1}, {2, 0, 3, 1}}},
      {"4 bytes: the whole value", 2, 1, 4, {0, 0, 0, 1, 0, 0, 0, 0}, {{0, 0, 1, 1}}},
      {"0 bytes per pixel: every pixel", 5, 2, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {{0, 0, 5, 2}}},
  };
  for (const Case& c : cases) {
    // Rows of a picture with 0 bytes per pixel still need a pitch, and 4 matches the 8 bytes given
    // for its 2 rows.
    int pitch = c.bytes == 0 ? 4 : c.width * c.bytes;
    HRGN region = CreateRegionFromPixels(c.width, c.height, c.pixels.data(), pitch, c.bytes);
    ASSERT_NE(region, nullptr) << c.what;
    std::vector<RECT> got = Rects(region);
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Same(got[i], c.expected[i])) << c.what << " " << i;
    WinApi.DeleteObject(region);
  }
}

TEST(WindowShape, AnImageComparesTwentyFourBitsOnly) {
  EnsureWinApiTable();
  BASEIMAGE image{};
  ASSERT_EQ(NewBaseImageXRGB8(4, 2, &image), 0);
  auto* pixels = static_cast<uint32_t*>(image.pixels);
  for (int y = 0; y < 2; ++y) {
    // Rows are found by the image's pitch in bytes, since a row may be longer than its four
    // pixels.
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + image.pitch * y);
    for (int x = 0; x < 4; ++x) row[x] = 0x7F102030u;  // the key colour, another byte above it
  }
  // The three arguments form the key colour 0x102030. The pixels hold 0x7F102030 and still match,
  // so their top byte is ignored.
  HRGN empty = CreateRegionFromImage(&image, 0x10, 0x20, 0x30);
  EXPECT_TRUE(Rects(empty).empty()) << "every pixel has the key colour";
  // Differs from the key by 1 in the lowest byte, so exactly the pixel at x 1, y 0 becomes part of
  // the region.
  pixels[1] = 0x00102031u;
  HRGN one = CreateRegionFromImage(&image, 0x10, 0x20, 0x30);
  std::vector<RECT> rects = Rects(one);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_TRUE(Same(rects[0], RECT{1, 0, 2, 1}));
  WinApi.DeleteObject(empty);
  WinApi.DeleteObject(one);
  DiscardBaseImage(&image);
}

TEST(WindowShape, AShapeFromAnImageFile) {
  EnsureWinApiTable();
  kvtest::ScopedTempDir dir("kvshape");
  std::string png = dir.Path() + "/shape.png";
  // The drawn corners are inclusive, so white covers x 2 to 5 and y 1 to 2. As a region with
  // exclusive edges that is 2, 1, 6, 3.
  std::string command = "convert -size 8x4 xc:black -fill white -draw 'rectangle 2,1 5,2' " + png;
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(SetWindowShapeFromFile(png.c_str()), 0);
  EXPECT_EQ(HasWindowShape(), 1);
  std::vector<RECT> rects = Rects(W.windowRegion);
  ASSERT_EQ(rects.size(), 1u) << "two equal rows make one band";
  EXPECT_TRUE(Same(rects[0], RECT{2, 1, 6, 3}));
  EXPECT_EQ(SetWindowShapeFromFile((dir.Path() + "/missing.png").c_str()), -1);
  EXPECT_EQ(HasWindowShape(), 1) << "a failure keeps the shape";
  // A null path removes the shape and counts as success.
  EXPECT_EQ(SetWindowShapeFromFile(nullptr), 0);
  EXPECT_EQ(HasWindowShape(), 0);
}

// ---------------------------------------------------------------- dropped files

class DroppedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvdrop");
    std::filesystem::create_directory(temp_->Path() + "/run");
    // The runtime directory is expected to be accessible by its owner alone.
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ASSERT_EQ(chdir(temp_->Path().c_str()), 0);
    ChangeWindowMode(1);
    // Process-wide, so a value left by an earlier test must not carry over into this start.
    W.ending = 0;
    ASSERT_EQ(LibraryStartup(), 0);
  }
  void TearDown() override {
    SetFileDropEnabled(0);
    LibraryShutdown();
    // Removed last, after the library has shut down, because the process runs inside this
    // directory.
    temp_.reset();
  }
  // Imitates one drop as SDL reports it: a begin event, one event for each file and a completing
  // event, all naming the application's window.
  static void Drop(const std::vector<std::string>& files) {
    auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
    ASSERT_NE(sdl, nullptr);
    Uint32 id = SDL_GetWindowID(sdl);
    SDL_Event e{};
    e.drop.type = SDL_DROPBEGIN;
    e.drop.windowID = id;
    SDL_PushEvent(&e);
    for (const std::string& f : files) {
      e.drop.type = SDL_DROPFILE;
      // Every event carries its own allocation, made with SDL's allocator because the receiver is
      // the one to release it.
      e.drop.file = SDL_strdup(f.c_str());
      SDL_PushEvent(&e);
    }
    e.drop.type = SDL_DROPCOMPLETE;
    // The event structure is reused, so the last file's pointer is cleared to keep it from being
    // sent a second time.
    e.drop.file = nullptr;
    SDL_PushEvent(&e);
    for (int i = 0; i < 5; ++i) PumpMessages();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

// Paths arrive in Windows form on drive Z. Both take functions work on the same list from the
// front, so the wide call gets the first file and the narrow call the second.
TEST_F(DroppedFiles, ThreeFilesArriveInOrder) {
  ASSERT_EQ(SetFileDropEnabled(1), 0);
  EXPECT_EQ(SetFileDropEnabled(1), 0) << "the stored value: nothing to do";
  Drop({"/tmp/a.txt", "/tmp/b b.png", "/tmp/c"});
  ASSERT_EQ(GetDroppedFileCount(), 3);
  // The wide query answers in bytes with the terminator: 12 characters and a 0 make 26. The narrow
  // one gives 13.
  EXPECT_EQ(TakeDroppedFileW(nullptr, 0), static_cast<int>((std::u16string(u"Z:\\tmp\\a.txt").size() + 1) * 2));
  EXPECT_EQ(TakeDroppedFile(nullptr, 0), static_cast<int>(std::strlen("Z:\\tmp\\a.txt") + 1));
  EXPECT_EQ(GetDroppedFileCount(), 3) << "a query leaves the list";
  char16_t wide[64];
  ASSERT_EQ(TakeDroppedFileW(wide, sizeof wide), 0);
  EXPECT_EQ(std::u16string(wide), u"Z:\\tmp\\a.txt");
  char narrow[64];
  ASSERT_EQ(TakeDroppedFile(narrow, sizeof narrow), 0);
  EXPECT_STREQ(narrow, "Z:\\tmp\\b b.png");
  char8_t small[4];
  // The cut path still uses up its entry, so the rest of it cannot be fetched afterwards.
  ASSERT_EQ(TakeDroppedFile(reinterpret_cast<char*>(small), 4), 0) << "a short buffer takes a cut path";
  EXPECT_EQ(GetDroppedFileCount(), 0);
  EXPECT_EQ(TakeDroppedFile(narrow, sizeof narrow), -1);
  EXPECT_EQ(TakeDroppedFileW(wide, sizeof wide), -1);
}

// Files dropped while acceptance is off are lost rather than kept for later, and of 1200 files the
// first 1000 stay.
TEST_F(DroppedFiles, AtMostAThousandAndNoneWhileRefused) {
  Drop({"/tmp/refused"});
  EXPECT_EQ(GetDroppedFileCount(), 0) << "acceptance is off";
  ASSERT_EQ(SetFileDropEnabled(1), 0);
  std::vector<std::string> many;
  for (int i = 0; i < 1200; ++i) many.push_back("/tmp/f" + std::to_string(i));
  Drop(many);
  EXPECT_EQ(GetDroppedFileCount(), 1000);
  char16_t wide[64];
  // A size of -1 still delivers the whole path.
  ASSERT_EQ(TakeDroppedFileW(wide, -1), 0);
  EXPECT_EQ(std::u16string(wide), u"Z:\\tmp\\f0");
  ClearDroppedFiles();
  EXPECT_EQ(GetDroppedFileCount(), 0);
}

}  // namespace

}  // namespace shapedroptest
