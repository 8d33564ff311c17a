// Windows bitmaps and DIB graphs over the platform's GDI: BASEIMAGEs from
// DIBs (the direct path for top-down 16/24/32-bit ones, GDI for the rest,
// checked against ImageMagick's reading of the same BMP files), BASEIMAGEs
// as DIBs, DIB sections made from bitmaps and image files, and the desktop
// capture's refusals. Fixtures: tests/fixtures/softimage (MAKE.sh there).
#include <gtest/gtest.h>

#include "KvBaseImageLoad.h"
#include "KvMemory.h"
#include "KvWinAPI.h"
#include "SoftImageTestSupport.h"

using namespace kvtest;

namespace {

// Each test hands a DIB header and its bits to a conversion and checks the return code, the
// format, the row size and the pixels. The DIBs come from BMP fixtures through BmpFile or are
// built in memory through Dib, while Section holds the GDI bitmaps that come back. For
// BaseImageFromDib and BaseImageToDib, 0 means the result shares the source's pixels, 1 that it
// has memory of its own, and -1 failure. The Bitmaps fixture counts live blocks around each test,
// so a block the test receives has to be freed before its body ends.
const std::string kFixtures = std::string(KV_TEST_FIXTURES) + "/softimage/";

// A BMP file's info header (copied to an aligned block, as a BITMAPINFO
// must be) and bits, as a DIB.
struct BmpFile {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> header;
  explicit BmpFile(const std::string& path) : bytes(ReadFileBytes(path)) {
    // 54 is the 14-byte file header plus the 40-byte info header. Shorter input leaves header
    // empty, so check bytes before using info() or bits().
    if (bytes.size() < 54) return;
    // Byte 10 of the file holds the offset of the pixels, so that offset less 14 covers the info
    // header and any masks or colour table. It is rounded up to whole 32-bit words with one spare:
    // an offset of 54 gives 40 bytes, hence 10 + 1 = 11 words.
    header.assign((Le32(bytes, 10) - 14 + 3) / 4 + 1, 0);
    std::memcpy(header.data(), bytes.data() + 14, Le32(bytes, 10) - 14);
  }
  const BITMAPINFO* info() const { return (const BITMAPINFO*)header.data(); }
  // Points into bytes, so it is valid only while this object lives.
  const void* bits() const { return bytes.data() + Le32(bytes, 10); }
};

// A DIB built in memory: header, up to three masks or colour entries, bits.
struct Dib {
  // 40 bytes of header and 1024 for 256 colour entries of 4 bytes, all zero until set.
  std::vector<uint8_t> header = std::vector<uint8_t>(40 + 1024, 0);
  std::vector<uint8_t> bits;
  Dib(int width, int height, int bitCount, uint32_t compression) {
    BITMAPINFOHEADER* h = (BITMAPINFOHEADER*)header.data();
    h->biSize = 40;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = (WORD)bitCount;
    h->biCompression = compression;
    // DIB rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes.
    const int stride = (width * bitCount + 31) / 32 * 4;
    // A negative height marks a top-down DIB, so the size takes its magnitude. A width of 0 leaves
    // bits empty.
    bits.assign((size_t)stride * (height < 0 ? -height : height), 0);
  }
  // With BI_BITFIELDS the red, green and blue masks follow the 40-byte header in that order.
  void SetMasks(uint32_t r, uint32_t g, uint32_t b) {
    const uint32_t m[3] = {r, g, b};
    std::memcpy(header.data() + 40, m, 12);
  }
  const BITMAPINFO* info() const { return (const BITMAPINFO*)header.data(); }
};

// Lists the pixels from the top row down, four numbers each, in the layout compared with
// MagickRgba.
std::vector<int> ImageRgba(BASEIMAGE* image) {
  std::vector<int> out;
  for (int y = 0; y < image->height; y++)
    for (int x = 0; x < image->width; x++) {
      // -1 lies outside 0 to 255, so a component the read leaves unset cannot pass for a colour.
      int r = -1, g = -1, b = -1, a = -1;
      ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
      out.insert(out.end(), {r, g, b, 255});  // a DIB has no alpha: compare colours only
    }
  return out;
}

// Owns the bitmap handle and deletes it at the end of the scope, so a handle belongs in one
// Section only. A null handle leaves the description zeroed; assert the handle before calling Row.
struct Section {
  HBITMAP handle = nullptr;
  DIBSECTION description{};
  explicit Section(HBITMAP h) : handle(h) {
    if (h) {
      // GetObject returns the full DIBSECTION size only for a DIB section; for a plain bitmap it
      // fills in just the smaller BITMAP part.
      EXPECT_EQ(WinApi.GetObjectA(h, sizeof description, &description), (int)sizeof description);
    }
  }
  ~Section() {
    if (handle) {
      EXPECT_TRUE(WinApi.DeleteObject(handle));
    }
  }
  const uint8_t* Row(int y) const { return (const uint8_t*)description.dsBm.bmBits + y * description.dsBm.bmWidthBytes; }
};

class Bitmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    // Counted after the API table is set up, so that blocks taken by that step do not look like
    // leaks of the test.
    baseline_ = GetLiveBlockCount();
  }
  void TearDown() override {
    // DibGraphsFromBitmaps turns this setting off, and it would otherwise carry over into the next
    // test.
    SetUseBitFieldDib(1);
    // The locals of the test body are destroyed before this runs, so blocks they release are
    // already out of the count.
    EXPECT_EQ(GetLiveBlockCount(), baseline_);
  }
  int baseline_ = 0;
};

TEST_F(Bitmaps, TopDownDibsAreTakenDirectly) {
  Dib dib(3, -2, 24, BI_RGB);
  // The 24 bytes run from 0 to 161 without a repeat, so a shifted row or byte shows in the
  // comparison.
  for (size_t i = 0; i < dib.bits.size(); i++) dib.bits[i] = (uint8_t)(i * 7);
  OwnedImage shared;
  // The last argument chooses between sharing the bits (0) and copying them (1, further down).
  EXPECT_EQ(BaseImageFromDib(dib.info(), dib.bits.data(), shared.get(), 0), 0);
  EXPECT_EQ(shared->pixels, dib.bits.data()) << "no copy: the image points into the caller's bits";
  EXPECT_EQ(shared->pitch, 12);
  EXPECT_TRUE(shared->colorFormat.bytesPerPixel == 3 && shared->colorFormat.redMask == 0xFF0000);
  shared->pixels = nullptr;  // not the image's to free

  OwnedImage copied;
  EXPECT_EQ(BaseImageFromDib(dib.info(), dib.bits.data(), copied.get(), 1), 1);
  ASSERT_NE(copied->pixels, dib.bits.data());
  EXPECT_EQ(std::memcmp(copied->pixels, dib.bits.data(), dib.bits.size()), 0);

  // Widths and shifts follow from the masks: 0x7E0 is six bits starting at bit 5. The filler is
  // what the masks leave over: 0x7C00, 0x3E0 and 0x1F together make 0x7FFF, leaving 0x8000 of 16
  // bits, while 5-6-5 leaves nothing.
  struct {
    int bitCount;
    uint32_t masks[3];
    int widths[3], shifts[3];
    uint32_t filler;
  } fields[] = {
      {32, {0xFF0000, 0xFF00, 0xFF}, {8, 8, 8}, {16, 8, 0}, 0xFF000000},
      {16, {0xF800, 0x7E0, 0x1F}, {5, 6, 5}, {11, 5, 0}, 0},
      {16, {0x7C00, 0x3E0, 0x1F}, {5, 5, 5}, {10, 5, 0}, 0x8000},
  };
  for (const auto& c : fields) {
    Dib d(2, -2, c.bitCount, BI_BITFIELDS);
    d.SetMasks(c.masks[0], c.masks[1], c.masks[2]);
    OwnedImage image;
    ASSERT_EQ(BaseImageFromDib(d.info(), d.bits.data(), image.get(), 1), 1) << c.bitCount;
    const ColorFormat& f = image->colorFormat;
    EXPECT_EQ(f.colorDepth, c.bitCount);
    EXPECT_EQ((int)f.redWidth, c.widths[0]);
    EXPECT_EQ((int)f.greenWidth, c.widths[1]);
    EXPECT_EQ((int)f.blueWidth, c.widths[2]);
    EXPECT_EQ((int)f.redShift, c.shifts[0]);
    EXPECT_EQ((int)f.greenShift, c.shifts[1]);
    EXPECT_EQ((int)f.blueShift, c.shifts[2]);
    // Bits outside the three masks count as filler, not as alpha.
    EXPECT_EQ(f.alphaMask, 0u);
    EXPECT_EQ(f.fillerMask, c.filler) << c.bitCount;
  }
  // A 16-bit BI_RGB DIB carries no masks and means 5-5-5 with the top bit unused.
  Dib rgb16(2, -1, 16, BI_RGB);
  OwnedImage x1r5g5b5;
  ASSERT_EQ(BaseImageFromDib(rgb16.info(), rgb16.bits.data(), x1r5g5b5.get(), 1), 1);
  EXPECT_EQ(x1r5g5b5->colorFormat.redMask, 0x7C00u);
  EXPECT_EQ(x1r5g5b5->colorFormat.fillerMask, 0x8000u);

  // The top-down 32-bit DIB accepted above was BI_BITFIELDS; as BI_RGB it is refused. A bottom-up
  // BI_RGB one converts in the next test.
  Dib rgb32(2, -1, 32, BI_RGB);
  OwnedImage refused;
  EXPECT_EQ(BaseImageFromDib(rgb32.info(), rgb32.bits.data(), refused.get(), 1), -1);
  Dib wrong(0, -1, 24, BI_RGB);
  // The zero-width DIB has no bits of its own, so those of the first DIB are passed: the width is
  // then what gets refused, not a missing pointer.
  EXPECT_EQ(BaseImageFromDib(wrong.info(), dib.bits.data(), refused.get(), 1), -1);
  EXPECT_EQ(BaseImageFromDib(nullptr, dib.bits.data(), refused.get(), 1), -1);
}

// Bottom-up and palette bitmaps go through a 24-bit DIB section; the result is
// what ImageMagick reads from the same file.
TEST_F(Bitmaps, OtherDibsGoThroughGdi) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  for (const char* name : {"rgb4x3.bmp", "pal4.bmp", "pal8.bmp", "mono.bmp"}) {
    const BmpFile bmp(kFixtures + name);
    ASSERT_FALSE(bmp.bytes.empty()) << name;
    OwnedImage image;
    // Sharing is allowed here, yet the result is 1, because the converted pixels need memory of
    // their own.
    ASSERT_EQ(BaseImageFromDib(bmp.info(), bmp.bits(), image.get(), 0), 1) << name;
    EXPECT_EQ(image->colorFormat.bytesPerPixel, 3) << name;
    EXPECT_EQ(image->pitch % 4, 0) << name;
    EXPECT_EQ(ImageRgba(image.get()), MagickRgba(kFixtures + name)) << name;
  }
  // A bottom-up 32-bit bitmap: its first stored row is the image's last.
  Dib dib(2, 2, 32, BI_RGB);
  // Each word is 0x00RRGGBB. The last two words form the top row of the image, so A0 B0 C0 comes
  // first in the expected list.
  const uint32_t stored[4] = {0x00010203, 0x00040506, 0x00A0B0C0, 0x00D0E0F0};
  std::memcpy(dib.bits.data(), stored, 16);
  OwnedImage image;
  ASSERT_EQ(BaseImageFromDib(dib.info(), dib.bits.data(), image.get(), 0), 1);
  EXPECT_EQ(ImageRgba(image.get()), (std::vector<int>{0xA0, 0xB0, 0xC0, 255, 0xD0, 0xE0, 0xF0, 255,  //
                                                      1, 2, 3, 255, 4, 5, 6, 255}));
  // GDI draws no run-length bitmap here: a failure, not a black image.
  Dib rle(2, 2, 8, BI_RLE8);
  OwnedImage none;
  EXPECT_EQ(BaseImageFromDib(rle.info(), rle.bits.data(), none.get(), 0), -1);
  EXPECT_EQ(none->pixels, nullptr);
}

TEST_F(Bitmaps, BaseImagesAsDibs) {
  // Room for the header and 256 colour entries, since the 8-bit case below writes its palette
  // here. The same block is rewritten by each conversion.
  alignas(4) uint8_t infoBytes[40 + 1024];
  BITMAPINFO* info = (BITMAPINFO*)infoBytes;
  void* bits = nullptr;

  OwnedImage argb;
  ASSERT_EQ(NewBaseImageARGB8(3, 2, argb.get()), 0);
  // Pixel 1 is 0x030201 + 0x102030 = 0x132231, so the three channels differ and a swapped order is
  // noticed.
  for (int i = 0; i < 6; i++) SetPixel32(argb.get(), i % 3, i / 3, 0x80000000u | (uint32_t)(i * 0x030201 + 0x102030));
  ASSERT_EQ(BaseImageToDib(argb.get(), info, &bits, 0, 0), 1);
  EXPECT_EQ(info->bmiHeader.biSize, 40u);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biHeight, -2);
  EXPECT_EQ(info->bmiHeader.biPlanes, 1);
  EXPECT_EQ(info->bmiHeader.biCompression, 0u);
  const uint8_t* b = (const uint8_t*)bits;
  for (int i = 0; i < 6; i++) {
    const uint32_t v = (uint32_t)(i * 0x030201 + 0x102030);
    // Three pixels take 9 bytes, padded to 12. Pixel 4 is column 1 of row 1, at byte 12 + 3 = 15.
    const uint8_t* p = b + (i / 3) * 12 + (i % 3) * 3;  // rows of 12 bytes
    EXPECT_EQ(p[0], (uint8_t)v);
    EXPECT_EQ(p[2], (uint8_t)(v >> 16));
  }
  EXPECT_EQ(b[9] | b[10] | b[11], 0) << "row padding is zero";
  // The DIB comes back as the same colours through the direct path.
  OwnedImage back;
  // Asks for a copy, so that bits can be freed below while the image still exists.
  ASSERT_EQ(BaseImageFromDib(info, bits, back.get(), 1), 1);
  std::vector<int> expected = ImageRgba(argb.get());
  EXPECT_EQ(ImageRgba(back.get()), expected);
  // After a result of 1 the caller frees the bits; after 0 they are the image's and must be left
  // alone.
  TrackedFree(bits);

  OwnedImage pal;
  ASSERT_EQ(NewBaseImagePAL8(6, 2, pal.get(), 1), 0);
  ASSERT_EQ(pal->pitch, 8);
  // The first value comes back as rgbBlue and the third as rgbRed. The fourth, 200, is dropped:
  // rgbReserved has to be 0.
  pal->colorFormat.palette[5] = PaletteEntry{1, 2, 3, 200};
  ASSERT_EQ(BaseImageToDib(pal.get(), info, &bits, 0, 0), 0);
  EXPECT_EQ(bits, pal->pixels) << "equal row size: the image's own pixels";
  EXPECT_EQ(info->bmiHeader.biBitCount, 8);
  EXPECT_EQ(info->bmiColors[5].rgbBlue, 1);
  EXPECT_EQ(info->bmiColors[5].rgbRed, 3);
  EXPECT_EQ(info->bmiColors[5].rgbReserved, 0);
  // The fourth argument asks for separate bits even where the image's own would do; the fifth,
  // used next, asks for 24 bits.
  ASSERT_EQ(BaseImageToDib(pal.get(), info, &bits, 1, 0), 1);
  EXPECT_NE(bits, pal->pixels);
  TrackedFree(bits);
  ASSERT_EQ(BaseImageToDib(pal.get(), info, &bits, 0, 1), 1) << "forced to 24 bits";
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  TrackedFree(bits);

  OwnedImage rgb;
  // Four pixels of 3 bytes make 12, already a multiple of 4, so no repacking is needed and the
  // pixels are shared.
  ASSERT_EQ(NewBaseImageRGB8(4, 2, rgb.get()), 0);
  ASSERT_EQ(BaseImageToDib(rgb.get(), info, &bits, 0, 0), 0);
  EXPECT_EQ(bits, rgb->pixels);

  OwnedImage empty;
  EXPECT_EQ(BaseImageToDib(empty.get(), info, &bits, 0, 0), -1);
  // bits still held the previous image's pixels, so this shows that a failure clears the pointer.
  EXPECT_EQ(bits, nullptr);
}

TEST_F(Bitmaps, MakeBitmapInfoFromRgbPadsRows) {
  const uint8_t packed[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  uint8_t padded[2 * 16] = {};
  std::memcpy(padded, packed, 9);
  std::memcpy(padded + 16, packed + 9, 9);
  // Pitch 0 stands for tightly packed rows, here 9 bytes; 16 skips the 7 spare bytes after each
  // row. Both must give the same 12-byte rows.
  for (int pitch : {0, 16}) {
    BITMAPINFO info;
    void* bits = nullptr;
    // Success is 0 here, yet the bits are a new block for the caller to free, unlike a 0 from
    // BaseImageToDib.
    ASSERT_EQ(MakeBitmapInfoFromRGB(&info, 3, 2, pitch, pitch ? (const void*)padded : packed, &bits), 0);
    EXPECT_EQ(info.bmiHeader.biHeight, -2);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    const uint8_t expected[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bits, expected, 24), 0) << pitch;
    TrackedFree(bits);
  }
  BITMAPINFO info;
  void* bits = nullptr;
  EXPECT_EQ(MakeBitmapInfoFromRGB(&info, 0, 2, 0, packed, &bits), -1);
}

TEST_F(Bitmaps, DibGraphsFromBitmaps) {
  const BmpFile bmp(kFixtures + "rgb4x3.bmp");  // bottom-up 24-bit
  {
    // Without a format the section keeps the bitmap's own depth.
    Section dib(CreateDIBGraph(bmp.info(), bmp.bits(), 0, nullptr));
    ASSERT_NE(dib.handle, nullptr);
    EXPECT_EQ(dib.description.dsBm.bmWidth, 4);
    EXPECT_EQ(dib.description.dsBm.bmHeight, 3);
    EXPECT_EQ(dib.description.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(dib.description.dsBmih.biHeight, -3) << "sections are top-down";
    // Pixels are stored blue, green, red, so index 2 is the red of the first pixel.
    EXPECT_EQ(dib.Row(0)[2], 255) << "top-left red";
    EXPECT_EQ(dib.Row(2)[3 * 2 + 0], 50) << "(2, 2) is 200, 100, 50";
  }
  {
    // Mirroring sends column x of the four to 3 - x: the red pixel moves from 0 to 3, and the one
    // at (2, 2) to column 1.
    Section mirrored(CreateDIBGraph(bmp.info(), bmp.bits(), 1, nullptr));
    ASSERT_NE(mirrored.handle, nullptr);
    EXPECT_EQ(mirrored.Row(0)[3 * 3 + 2], 255) << "red is now top-right";
    EXPECT_EQ(mirrored.Row(2)[3 * 1 + 0], 50) << "the rows keep their order";
  }
  {
    ColorFormat format;
    InitColorFormatARGB8(&format);
    Section dib(CreateDIBGraph(bmp.info(), bmp.bits(), 0, &format));
    ASSERT_NE(dib.handle, nullptr);
    EXPECT_EQ(dib.description.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(format.bytesPerPixel, 3) << "the format is rewritten to what the section holds";
  }
  {
    ColorFormat format;
    InitColorFormatR5G6B5(&format);
    Section dib(CreateDIBGraph(bmp.info(), bmp.bits(), 0, &format));
    ASSERT_NE(dib.handle, nullptr);
    EXPECT_EQ(dib.description.dsBm.bmBitsPixel, 16);
    EXPECT_EQ(dib.description.dsBitfields[0], 0xF800u);
    EXPECT_EQ(dib.description.dsBitfields[2], 0x1Fu);
    uint16_t first;
    std::memcpy(&first, dib.Row(0), 2);
    EXPECT_EQ(first, 0xF800) << "red in 5-6-5";
    // With bit-field sections off, the 16-bit request falls back to 24 bits and format is
    // rewritten to match. The setting stays off for the rest of this test.
    SetUseBitFieldDib(0);
    Section wide(CreateDIBGraph(bmp.info(), bmp.bits(), 0, &format));
    ASSERT_NE(wide.handle, nullptr);
    EXPECT_EQ(wide.description.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(format.bytesPerPixel, 3);
  }
  const BmpFile pal(kFixtures + "pal8.bmp");
  {
    Section dib(CreateDIBGraph(pal.info(), pal.bits(), 0, nullptr));
    ASSERT_NE(dib.handle, nullptr);
    EXPECT_EQ(dib.description.dsBm.bmBitsPixel, 8) << "a palette bitmap stays one";
  }
  {
    ColorFormat format;
    InitColorFormatXRGB8(&format);
    // Bit-field sections are still turned off here, but that does not stop a 32-bit request.
    Section dib(CreateDIBGraph(pal.info(), pal.bits(), 0, &format));
    ASSERT_NE(dib.handle, nullptr);
    EXPECT_EQ(dib.description.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(dib.description.dsBitfields[0], 0xFF0000u);
    uint32_t first;
    std::memcpy(&first, dib.Row(0), 4);
    // The top byte of an XRGB pixel carries no colour, so it is masked out.
    EXPECT_EQ(first & 0xFFFFFF, 0x0000FFu) << "pal8.bmp starts blue";
  }
  Dib rle(2, 2, 8, BI_RLE8);
  EXPECT_EQ(CreateDIBGraph(rle.info(), rle.bits.data(), 0, nullptr), nullptr);
  EXPECT_EQ(CreateDIBGraph(nullptr, bmp.bits(), 0, nullptr), nullptr);
}

TEST_F(Bitmaps, DibGraphsFromImageFiles) {
  ScopedTempDir dir("kv-dib");
  WriteFileBytes("face.png", ReadFileBytes(kFixtures + "rgb4x3.png"));
  {
    Section dib(LoadDIBGraphFromFile("face.png", 0, nullptr));
    ASSERT_NE(dib.handle, nullptr);
    EXPECT_EQ(dib.description.dsBm.bmWidth, 4);
    EXPECT_EQ(dib.Row(1)[0], 30) << "(0, 1) is 10, 20, 30";
  }
  EXPECT_EQ(LoadDIBGraphFromFileW(u"missing.png", 0, nullptr), nullptr);

  // alpha starts as a non-null dummy, so finding null afterwards proves that the call wrote it.
  HBITMAP color = nullptr, alpha = (HBITMAP)1;
  ASSERT_EQ(LoadDIBGraphPairFromFileW(u"face.png", &color, &alpha, 0, nullptr), 0);
  Section colorDib(color);
  EXPECT_NE(color, nullptr);
  EXPECT_EQ(alpha, nullptr) << "no face_a.png: no alpha DIB";
  // The length 11 covers "missing.png" and leaves out the XX. colorDib keeps its own copy of the
  // first handle, so reusing color here loses nothing.
  EXPECT_EQ(LoadDIBGraphPairFromFileN("missing.pngXX", 11, &color, &alpha, 0, nullptr), -1);

  // An alpha image is looked up beside the colour file with _a before the extension. This one is 2
  // pixels wide against 4, so the width below tells the two apart.
  WriteFileBytes("face_a.png", ReadFileBytes(kFixtures + "rgba2x2.png"));
  HBITMAP c2 = nullptr, a2 = nullptr;
  ASSERT_EQ(LoadDIBGraphPairFromFile("face.png", &c2, &a2, 0, nullptr), 0);
  Section c2Dib(c2), a2Dib(a2);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2Dib.description.dsBm.bmWidth, 2);

  const std::vector<uint8_t> colourBytes = ReadFileBytes("face.png"), alphaBytes = ReadFileBytes("face_a.png");
  HBITMAP c3 = nullptr, a3 = nullptr;
  ASSERT_EQ(LoadDIBGraphPair(nullptr, colourBytes.data(), (int64_t)colourBytes.size(), alphaBytes.data(),
                             (int64_t)alphaBytes.size(), 1, &c3, &a3, 0, nullptr),
            0);
  Section c3Dib(c3), a3Dib(a3);
  EXPECT_NE(a3, nullptr);
  // A dummy, not a real handle, so it never goes into a Section. Loading from memory leaves it
  // alone, whereas the file version above sets a missing alpha to null.
  HBITMAP untouched = (HBITMAP)1;
  HBITMAP c4 = nullptr;
  ASSERT_EQ(LoadDIBGraphPairW(nullptr, colourBytes.data(), (int64_t)colourBytes.size(), nullptr, 0, 1, &c4,
                              &untouched, 0, nullptr),
            0);
  Section c4Dib(c4);
  EXPECT_EQ(untouched, (HBITMAP)1) << "no alpha image given: the output is left as it was";
  EXPECT_EQ(LoadDIBGraphPairW(nullptr, colourBytes.data(), 0, nullptr, 0, 2, &c4, nullptr, 0, nullptr), -1);
  // Only the first 12 bytes of the PNG are passed, too few to hold even its image header.
  EXPECT_EQ(LoadDIBGraph(nullptr, colourBytes.data(), 12, 1, 0, nullptr), nullptr) << "truncated image";
}

TEST_F(Bitmaps, DesktopCaptureRefusals) {
  OwnedImage image;
  // A valid target image, so that the first three refusals come from the rectangle or the
  // position.
  ASSERT_EQ(NewBaseImageXRGB8(4, 4, image.get()), 0);
  // Left equals right, so the rectangle has no width; in the next call top equals bottom and it
  // has no height.
  EXPECT_EQ(CaptureDesktopIntoBaseImage(10, 10, 10, 20, image.get(), 0, 0), -1);
  EXPECT_EQ(CaptureDesktopIntoBaseImage(10, 20, 20, 20, image.get(), 0, 0), -1);
  // Column 4 is just past the last column, 3, of the 4-pixel-wide image.
  EXPECT_EQ(CaptureDesktopIntoBaseImage(0, 0, 8, 8, image.get(), 4, 0), -1) << "nothing left inside the image";
  EXPECT_EQ(CaptureDesktopIntoBaseImage(0, 0, 8, 8, nullptr, 0, 0), -1);
}

}  // namespace
