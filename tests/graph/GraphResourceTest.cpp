// Graphs from module resources: the bitmap reader's blocks, graphs from
// bitmap resources and from image files stored as named resources, divided
// loads, the resource module choice and missing resources.
//
// Fixtures: tests/fixtures/graphload/grid.png and grid.bmp (ImageMagick, see
// MAKE.sh there). A bitmap resource is a BMP file without its 14-byte file
// header, which is how the resource compiler stores it; grid.bmp is 64 x 32,
// 24 bits, bottom-up.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GraphTestSupport.h"
#include "KvGraphicsResourceGraph.h"
#include "KvMemory.h"
#include "KvWindowResource.h"
#include "kernel32/Kernel32.h"

namespace {

const std::string kFixtures = std::string(KV_TEST_FIXTURES) + "/graphload/";

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

enum : int { kGridBitmap = 101, kPaletteBitmap = 102, kMonoBitmap = 103, kTruncatedBitmap = 104, kOtherModuleId = 200 };

// Layouts the reader must take without reading past the resource: a short
// colour table (biClrUsed), masks after the header, 16 bits without masks,
// and headers it must refuse.
struct LayoutCase {
  const char* what;
  int id;
  int bits, compression, colorsUsed, width, height;
  int stored;     // bytes after the 40-byte header and before the rows
  int infoSize;   // expected information block, -1 when refused
  int rowBytes;
};
const LayoutCase kLayouts[] = {
    {"4-bit with two colours", 301, 4, BI_RGB, 2, 5, 1, 8, 40 + 64, 4},
    {"32-bit with masks", 302, 32, BI_BITFIELDS, 0, 2, -1, 12, 52, 8},
    {"16-bit without masks", 303, 16, BI_RGB, 0, 3, 2, 0, 44, 8},
    {"run-length coded", 304, 8, 1, 0, 4, 1, 1024, -1, 4},
    {"7 bits per pixel", 305, 7, BI_RGB, 0, 4, 1, 0, -1, 4},
    {"rows beyond any size", 306, 32, BI_BITFIELDS, 0, 0x7FFFFFFF, 0x7FFFFFFF, 12, -1, 0},
};

std::vector<unsigned char> LayoutBitmap(const LayoutCase& c) {
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = c.width;
  header.biHeight = c.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(c.bits);
  header.biCompression = static_cast<DWORD>(c.compression);
  header.biClrUsed = static_cast<DWORD>(c.colorsUsed);
  int rows = c.height < 0 ? -c.height : c.height;
  std::vector<unsigned char> bytes(40 + c.stored + (c.infoSize < 0 ? 16 : c.rowBytes * rows));
  std::memcpy(bytes.data(), &header, 40);
  for (size_t i = 40; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return bytes;
}

// An 8-bit bottom-up bitmap 3 x 2: colour table of 256 entries, entry i =
// (blue i, green 2i, red 3i); rows of 4 bytes, the bottom row stored first.
std::vector<unsigned char> PaletteBitmap() {
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = 3;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 8;
  std::vector<unsigned char> bytes(40 + 1024 + 8);
  std::memcpy(bytes.data(), &header, 40);
  for (int i = 0; i < 256; i++) {
    bytes[40 + i * 4] = static_cast<unsigned char>(i);
    bytes[40 + i * 4 + 1] = static_cast<unsigned char>(i * 2);
    bytes[40 + i * 4 + 2] = static_cast<unsigned char>(i * 3);
  }
  const unsigned char rows[8] = {10, 11, 12, 0, 20, 21, 22, 0};  // bottom row, then top row
  std::memcpy(bytes.data() + 1064, rows, 8);
  return bytes;
}

// A 1-bit top-down bitmap 33 x 2 (rows of 8 bytes), two table entries.
std::vector<unsigned char> MonoBitmap() {
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = 33;
  header.biHeight = -2;
  header.biPlanes = 1;
  header.biBitCount = 1;
  std::vector<unsigned char> bytes(40 + 8 + 16, 0xA5);
  std::memcpy(bytes.data(), &header, 40);
  return bytes;
}

class GraphResourceTest : public GraphTest {
 protected:
  static void SetUpTestSuite() {
    std::vector<unsigned char> bmp = ReadFile(kFixtures + "grid.bmp");
    ASSERT_GT(bmp.size(), 14u + 40u);
    Register(nullptr, RT_BITMAP, MAKEINTRESOURCEW(kGridBitmap), bmp.data() + 14, bmp.size() - 14);
    std::vector<unsigned char> palette = PaletteBitmap();
    Register(nullptr, RT_BITMAP, MAKEINTRESOURCEW(kPaletteBitmap), palette.data(), palette.size());
    std::vector<unsigned char> mono = MonoBitmap();
    Register(nullptr, RT_BITMAP, MAKEINTRESOURCEW(kMonoBitmap), mono.data(), mono.size());
    // The grid cut short in its last row.
    Register(nullptr, RT_BITMAP, MAKEINTRESOURCEW(kTruncatedBitmap), bmp.data() + 14, bmp.size() - 14 - 1);
    std::vector<unsigned char> png = ReadFile(kFixtures + "grid.png");
    ASSERT_FALSE(png.empty());
    Register(nullptr, u"IMAGE", u"Grid", png.data(), png.size());
    Register(nullptr, RT_RCDATA, u"GridData", png.data(), png.size());
    for (const LayoutCase& c : kLayouts) {
      std::vector<unsigned char> bytes = LayoutBitmap(c);
      Register(nullptr, RT_BITMAP, MAKEINTRESOURCEW(c.id), bytes.data(), bytes.size());
    }
    Register(OtherModule(), RT_BITMAP, MAKEINTRESOURCEW(kOtherModuleId), palette.data(), palette.size());
  }

  static void Register(HMODULE module, LPCWSTR type, LPCWSTR name, const void* bytes, size_t size) {
    ASSERT_TRUE(kernel32::Resource_Register(module, type, name, bytes, static_cast<DWORD>(size)));
  }

  static HMODULE OtherModule() {
    static int anchor;
    return reinterpret_cast<HMODULE>(&anchor);
  }

  void TearDown() override {
    SetResourceModule(nullptr);
    GraphTest::TearDown();
  }

  // Cell i of the grid: left half (10 + 30i, 200, 50), right half (10 + 30i, 50, 200).
  static uint32_t GridLeft(int i) { return (uint32_t(10 + 30 * i) << 16) | (200u << 8) | 50u; }
  static uint32_t GridRight(int i) { return (uint32_t(10 + 30 * i) << 16) | (50u << 8) | 200u; }

  static void ExpectGrid(int handle) {
    ASSERT_GT(handle, 0);
    ASSERT_NE(Graph(handle), nullptr);
    EXPECT_EQ(Graph(handle)->width, 64);
    EXPECT_EQ(Graph(handle)->height, 32);
    for (int i = 0; i < 8; i++) {
      int x = (i % 4) * 16, y = (i / 4) * 16;
      EXPECT_EQ(GraphPixel(handle, x + 3, y + 5), GridLeft(i)) << "cell " << i;
      EXPECT_EQ(GraphPixel(handle, x + 12, y + 10), GridRight(i)) << "cell " << i;
    }
  }
};

TEST_F(GraphResourceTest, BitmapReaderGivesHeaderTableAndRowsInStoredOrder) {
  BITMAPINFO* info = nullptr;
  void* pixels = nullptr;
  ASSERT_EQ(ReadBitmapResource(kPaletteBitmap, &info, &pixels), 0);
  std::vector<unsigned char> source = PaletteBitmap();
  // Header and the whole 256-entry table, then the two 4-byte rows as stored.
  EXPECT_EQ(std::memcmp(info, source.data(), 40 + 1024), 0);
  EXPECT_EQ(std::memcmp(pixels, source.data() + 1064, 8), 0);
  EXPECT_EQ(TrackedFree(info), 0);
  EXPECT_EQ(TrackedFree(pixels), 0);

  // 24 bits: the header then four zero bytes; 32 rows of 64 x 3 bytes.
  std::vector<unsigned char> bmp = ReadFile(kFixtures + "grid.bmp");
  ASSERT_EQ(ReadBitmapResource(kGridBitmap, &info, &pixels), 0);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biHeight, 32);
  EXPECT_EQ(std::memcmp(info, bmp.data() + 14, 40), 0);
  const unsigned char zero[4] = {};
  EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(info) + 40, zero, 4), 0);
  uint32_t offset;
  std::memcpy(&offset, bmp.data() + 10, 4);
  EXPECT_EQ(std::memcmp(pixels, bmp.data() + offset, 32 * 192), 0);
  TrackedFree(info);
  TrackedFree(pixels);

  // 1 bit, 33 pixels wide: rows of 8 bytes; a top-down height of -2 gives two rows.
  ASSERT_EQ(ReadBitmapResource(kMonoBitmap, &info, &pixels), 0);
  EXPECT_EQ(info->bmiHeader.biHeight, -2);
  const unsigned char expected[16] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                                      0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  EXPECT_EQ(std::memcmp(pixels, expected, 16), 0);
  TrackedFree(info);
  TrackedFree(pixels);
}

TEST_F(GraphResourceTest, BitmapReaderTakesEveryLayoutWithinTheResource) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> source = LayoutBitmap(c);
    BITMAPINFO* info = nullptr;
    void* pixels = nullptr;
    int result = ReadBitmapResource(c.id, &info, &pixels);
    if (c.infoSize < 0) {
      EXPECT_EQ(result, -1);
      continue;
    }
    ASSERT_EQ(result, 0);
    std::vector<unsigned char> expected(c.infoSize, 0);
    std::memcpy(expected.data(), source.data(), 40 + c.stored);
    EXPECT_EQ(std::memcmp(info, expected.data(), expected.size()), 0);
    int rows = c.height < 0 ? -c.height : c.height;
    EXPECT_EQ(std::memcmp(pixels, source.data() + 40 + c.stored, c.rowBytes * rows), 0);
    TrackedFree(info);
    TrackedFree(pixels);
  }
}

TEST_F(GraphResourceTest, MissingOrTruncatedBitmapsGiveMinusOne) {
  BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(1);
  void* pixels = nullptr;
  EXPECT_EQ(ReadBitmapResource(999, &info, &pixels), -1);
  EXPECT_EQ(ReadBitmapResource(kTruncatedBitmap, &info, &pixels), -1);
  EXPECT_EQ(info, reinterpret_cast<BITMAPINFO*>(1));  // not set
  EXPECT_EQ(LoadGraphFromResource(999), -1);
  EXPECT_EQ(LoadGraphFromResource(kTruncatedBitmap), -1);
  int handles[8];
  EXPECT_EQ(LoadDividedGraphFromResource(999, 8, 4, 2, 16, 16, handles), -1);
  EXPECT_EQ(LoadGraphFromNamedResource("Nothing", "IMAGE"), -1);
  EXPECT_EQ(LoadGraphFromNamedResourceW(u"Grid", u"NoType"), -1);
  EXPECT_EQ(LoadDividedGraphFromNamedResource("Nothing", "IMAGE", 8, 4, 2, 16, 16, handles), -1);
}

TEST_F(GraphResourceTest, FinderHandsOutTheBytesInPlace) {
  std::vector<unsigned char> png = ReadFile(kFixtures + "grid.png");
  const void* data = nullptr;
  int size = 0;
  ASSERT_EQ(FindModuleResource(u"grid", u"image", &data, &size), 0);
  EXPECT_EQ(size, static_cast<int>(png.size()));
  EXPECT_EQ(std::memcmp(data, png.data(), png.size()), 0);
  // Null outputs still find it; the narrow and counted forms find the same bytes.
  EXPECT_EQ(FindModuleResource(u"Grid", u"IMAGE", nullptr, nullptr), 0);
  const void* narrow = nullptr;
  ASSERT_EQ(FindModuleResourceA("Grid", "IMAGE", &narrow, nullptr), 0);
  EXPECT_EQ(narrow, data);
  const void* counted = nullptr;
  ASSERT_EQ(FindModuleResourceN("GridXYZ", 4, "IMAGE!", 5, &counted, nullptr), 0);
  EXPECT_EQ(counted, data);
  // An id beyond 16 bits keeps its low 16 bits.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ResourceIdToName(65537)), 1u);
  ASSERT_EQ(FindModuleResourceA(ResourceIdToName(0x10000 + kPaletteBitmap), ResourceIdToName(2), &data, &size), 0);
  EXPECT_EQ(size, 40 + 1024 + 8);
  // A long name (past the stack buffers) is converted and simply not found.
  std::string longName(2000, 'x');
  EXPECT_EQ(FindModuleResourceA(longName.c_str(), "IMAGE", &data, &size), -1);
  EXPECT_EQ(FindModuleResourceN(longName.c_str(), 1500, "IMAGE", 5, &data, &size), -1);
}

TEST_F(GraphResourceTest, GraphsFromBitmapResources) {
  ExpectGrid(LoadGraphFromResource(kGridBitmap));

  // The 8-bit palette image: bottom row stored first.
  int handle = LoadGraphFromResource(kPaletteBitmap);
  ASSERT_GT(handle, 0);
  auto colour = [](int i) { return (uint32_t(i * 3 & 0xFF) << 16) | (uint32_t(i * 2 & 0xFF) << 8) | uint32_t(i); };
  EXPECT_EQ(GraphPixel(handle, 0, 0), colour(20));
  EXPECT_EQ(GraphPixel(handle, 2, 0), colour(22));
  EXPECT_EQ(GraphPixel(handle, 0, 1), colour(10));
  EXPECT_EQ(GraphPixel(handle, 1, 1), colour(11));
}

TEST_F(GraphResourceTest, GraphsFromNamedResourcesInEveryTextForm) {
  ExpectGrid(LoadGraphFromNamedResource("Grid", "IMAGE"));
  ExpectGrid(LoadGraphFromNamedResourceW(u"Grid", u"IMAGE"));
  ExpectGrid(LoadGraphFromNamedResourceN("Grid--", 4, "IMAGE--", 5));
  // An integer type id (RT_RCDATA, 10) is passed on as the id.
  ExpectGrid(LoadGraphFromNamedResource("GridData", MAKEINTRESOURCEA(10)));
  ExpectGrid(LoadGraphFromNamedResourceN("GridData", 8, MAKEINTRESOURCEA(10), 0));
}

TEST_F(GraphResourceTest, DividedLoadsCutTheGrid) {
  int handles[8];
  ASSERT_EQ(LoadDividedGraphFromResource(kGridBitmap, 8, 4, 2, 16, 16, handles), 0);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(GraphPixel(handles[i], 2, 2), GridLeft(i)) << i;
    EXPECT_EQ(GraphPixel(handles[i], 13, 13), GridRight(i)) << i;
  }
  int named[8];
  ASSERT_EQ(LoadDividedGraphFromNamedResourceW(u"Grid", u"IMAGE", 8, 4, 2, 16, 16, named), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(GraphPixel(named[i], 13, 2), GridRight(i)) << i;
  int floats[8];
  ASSERT_EQ(LoadDividedGraphFromNamedResourceF("Grid", "IMAGE", 8, 4, 2, 16.0f, 16.0f, floats), 0);
  EXPECT_EQ(GraphPixel(floats[5], 2, 2), GridLeft(5));
  ASSERT_EQ(LoadDividedGraphFromResourceF(kGridBitmap, 8, 4, 2, 16.0f, 16.0f, floats), 0);
  EXPECT_EQ(GraphPixel(floats[7], 13, 13), GridRight(7));
}

TEST_F(GraphResourceTest, ResourceModuleChoice) {
  EXPECT_EQ(LoadGraphFromResource(kOtherModuleId), -1);
  EXPECT_EQ(SetResourceModule(OtherModule()), 0);
  int handle = LoadGraphFromResource(kOtherModuleId);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(LoadGraphFromResource(kGridBitmap), -1);  // the program's resources are not the module's
  EXPECT_EQ(SetResourceModule(nullptr), 0);
  EXPECT_EQ(LoadGraphFromResource(kOtherModuleId), -1);
  ExpectGrid(LoadGraphFromResource(kGridBitmap));
}

}  // namespace
