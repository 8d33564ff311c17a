// DXT1-DXT5 decoding (block vectors, sizes, cube faces, files made by ImageMagick)
// and the premultiplied-alpha conversions.
#include <cstdlib>

#include "ImageTestSupport.h"

namespace {

uint32_t Texel(BASEIMAGE* image, int x, int y) { return GetRaw(image, x, y); }

std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
  return {(uint8_t)c0, (uint8_t)(c0 >> 8), (uint8_t)c1, (uint8_t)(c1 >> 8),
          (uint8_t)indices, (uint8_t)(indices >> 8), (uint8_t)(indices >> 16), (uint8_t)(indices >> 24)};
}

TEST(Dxt, Dxt1Vectors) {
  OwnedImage image;
  MakeBlockImage(image.get(), 1, 4, 4, ColorBlock(0xFFFF, 0x0000, 0xAAAAAAAA));
  ASSERT_EQ(DecompressBaseImageBlocks(image.get(), 1), 0);
  EXPECT_TRUE(BaseImage_IsARGB8Layout(&image->colorFormat));
  for (int i = 0; i < 16; i++) EXPECT_EQ(Texel(image.get(), i % 4, i / 4), 0xFFAAAAAAu);

  // colour 0 not above colour 1: three colours and transparent (keeping the average).
  OwnedImage three;
  MakeBlockImage(three.get(), 1, 4, 4, ColorBlock(0x0000, 0xF800, 0xE4E4E4E4));  // indices 0,1,2,3 per row
  ASSERT_EQ(DecompressBaseImageBlocks(three.get(), 1), 0);
  EXPECT_EQ(Texel(three.get(), 0, 0), 0xFF000000u);
  EXPECT_EQ(Texel(three.get(), 1, 0), 0xFFFF0000u);
  EXPECT_EQ(Texel(three.get(), 2, 0), 0xFF7F0000u);
  EXPECT_EQ(Texel(three.get(), 3, 0), 0x007F0000u);

  // Expansion: 16 of 31 gives 131; four-colour interpolation by thirds.
  OwnedImage four;
  MakeBlockImage(four.get(), 1, 4, 4, ColorBlock(16 << 11, 0, 0xE4E4E4E4));
  ASSERT_EQ(DecompressBaseImageBlocks(four.get(), 1), 0);
  EXPECT_EQ(Texel(four.get(), 0, 0), 0xFF830000u);
  EXPECT_EQ(Texel(four.get(), 2, 0), 0xFF000000u | (2 * 131 / 3) << 16);
  EXPECT_EQ(Texel(four.get(), 3, 0), 0xFF000000u | (131 / 3) << 16);
}

TEST(Dxt, Dxt3AndDxt5Alpha) {
  std::vector<uint8_t> dxt3 = {0xF8, 0, 0, 0, 0, 0, 0, 0};  // texel 0: 8, texel 1: 15
  auto color = ColorBlock(0xFFFF, 0xFFFF, 0);
  dxt3.insert(dxt3.end(), color.begin(), color.end());
  OwnedImage a;
  MakeBlockImage(a.get(), 3, 4, 4, dxt3);
  ASSERT_EQ(DecompressBaseImageBlocks(a.get(), 1), 0);
  EXPECT_EQ(Texel(a.get(), 0, 0) >> 24, 136u);
  EXPECT_EQ(Texel(a.get(), 1, 0) >> 24, 255u);
  EXPECT_EQ(Texel(a.get(), 2, 0) >> 24, 0u);

  // a0 = 0, a1 = 255: six-value rule. Indices 2..7 on texels 0..5.
  uint64_t bits = 0;
  const int idx[6] = {2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 6; i++) bits |= (uint64_t)idx[i] << (3 * i);
  std::vector<uint8_t> dxt5 = {0, 255};
  for (int k = 0; k < 6; k++) dxt5.push_back((uint8_t)(bits >> (8 * k)));
  dxt5.insert(dxt5.end(), color.begin(), color.end());
  OwnedImage b;
  MakeBlockImage(b.get(), 5, 4, 4, dxt5);
  ASSERT_EQ(DecompressBaseImageBlocks(b.get(), 1), 0);
  const uint32_t expected[6] = {51, 102, 153, 204, 0, 255};
  for (int i = 0; i < 6; i++) EXPECT_EQ(Texel(b.get(), i % 4, i / 4) >> 24, expected[i]) << i;

  // a0 > a1: eight-value rule.
  dxt5[0] = 200;
  dxt5[1] = 4;
  OwnedImage c;
  MakeBlockImage(c.get(), 5, 4, 4, dxt5);
  ASSERT_EQ(DecompressBaseImageBlocks(c.get(), 1), 0);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(Texel(c.get(), i % 4, i / 4) >> 24, (uint32_t)((8 - idx[i]) * 200 + (idx[i] - 1) * 4) / 7) << i;
}

TEST(Dxt, PremultipliedKinds) {
  // DXT2: colour / alpha limited to 255; alpha 0 gives colour 0.
  std::vector<uint8_t> block = {0x08, 0, 0, 0, 0, 0, 0, 0};  // texel 0 alpha 136, others 0
  auto color = ColorBlock(0xFFFF, 0xFFFF, 0);
  block.insert(block.end(), color.begin(), color.end());
  OwnedImage dxt2;
  MakeBlockImage(dxt2.get(), 2, 4, 4, block);
  ASSERT_EQ(DecompressBaseImageBlocks(dxt2.get(), 1), 0);
  EXPECT_EQ(Texel(dxt2.get(), 0, 0), 0x88FFFFFFu);
  EXPECT_EQ(Texel(dxt2.get(), 1, 0), 0x00000000u);

  std::vector<uint8_t> block4 = {0, 0, 0, 0, 0, 0, 0, 0};  // alpha index 0: a0 = 0
  block4[0] = 0;
  block4.insert(block4.end(), color.begin(), color.end());
  OwnedImage dxt4;
  MakeBlockImage(dxt4.get(), 4, 4, 4, block4);
  ASSERT_EQ(DecompressBaseImageBlocks(dxt4.get(), 1), 0);
  EXPECT_EQ(Texel(dxt4.get(), 0, 0), 0x00FFFFFFu);  // DXT4 keeps the colour at alpha 0
}

TEST(Dxt, SizesAndFaces) {
  // 5 x 3 DXT1: 2 x 1 blocks, decoded pitch 32 and 4 rows.
  std::vector<uint8_t> two = ColorBlock(0xF800, 0xF800, 0);
  auto second = ColorBlock(0x001F, 0x001F, 0);
  two.insert(two.end(), second.begin(), second.end());
  OwnedImage small;
  MakeBlockImage(small.get(), 1, 5, 3, two);
  EXPECT_EQ(BaseImagePixelBytes(small.get()), 16);
  ASSERT_EQ(DecompressBaseImageBlocks(small.get(), 1), 0);
  EXPECT_EQ(small->pitch, 32);
  EXPECT_EQ(small->width, 5);
  EXPECT_EQ(small->height, 3);
  EXPECT_EQ(Texel(small.get(), 4, 2), 0xFF0000FFu);
  EXPECT_EQ(Texel(small.get(), 7, 3), 0xFF0000FFu);  // the padding of the last block is decoded too

  // A cube map with two mip levels per face: each face is read from its own offset.
  std::vector<uint8_t> cube;
  for (int face = 0; face < 6; face++) {
    auto level0 = ColorBlock((uint16_t)((face + 1) << 11), (uint16_t)((face + 1) << 11), 0);
    auto level1 = ColorBlock(0x07E0, 0x07E0, 0);
    cube.insert(cube.end(), level0.begin(), level0.end());
    cube.insert(cube.end(), level1.begin(), level1.end());
  }
  OwnedImage map;
  MakeBlockImage(map.get(), 1, 4, 4, cube, 2, 6);
  EXPECT_EQ(BaseImagePixelBytes(map.get()), 6 * 16);
  ASSERT_EQ(DecompressBaseImageBlocks(map.get(), 1), 0);
  EXPECT_EQ(map->mipCount, 0);
  for (int face = 0; face < 6; face++) {
    uint32_t red = (uint32_t)(face + 1) * 255 / 31;
    EXPECT_EQ(Texel(map.get(), 3, face * 4 + 3), 0xFF000000u | red << 16) << face;
  }

  OwnedImage bc7;
  MakeBlockImage(bc7.get(), 6, 4, 4, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(DecompressBaseImageBlocks(bc7.get(), 1), -1);
  EXPECT_EQ(bc7->colorFormat.formatKind, 6);
}

TEST(Dxt, KeepOldBlockWhenAsked) {
  OwnedImage image;
  MakeBlockImage(image.get(), 1, 4, 4, ColorBlock(0, 0, 0));
  void* old = image->pixels;
  ASSERT_EQ(DecompressBaseImageBlocks(image.get(), 0), 0);
  EXPECT_NE(image->pixels, old);
  TrackedFree(old);
}

TEST(Dxt, PremultiplyAndBack) {
  OwnedImage image;
  ASSERT_EQ(NewBaseImageARGB8(1, 1, image.get()), 0);
  SetRaw(image.get(), 0, 0, 0x803264C8);  // blue 200, green 100, red 50, alpha 128
  ASSERT_EQ(PremultiplyBaseImageAlpha(image.get()), 0);
  EXPECT_EQ(GetRaw(image.get(), 0, 0), 0x80193264u);
  ASSERT_EQ(UnpremultiplyBaseImageAlpha(image.get()), 0);
  EXPECT_EQ(GetRaw(image.get(), 0, 0), 0x803163C7u);

  OwnedImage rgb;
  ASSERT_EQ(NewBaseImageR5G6B5(1, 1, rgb.get()), 0);
  SetRaw(rgb.get(), 0, 0, 0xFFFF);
  ASSERT_EQ(PremultiplyBaseImageAlpha(rgb.get()), 0);
  EXPECT_EQ(rgb->colorFormat.bytesPerPixel, 2);

  OwnedImage a1;
  ASSERT_EQ(NewBaseImageA1R5G5B5(2, 1, a1.get()), 0);
  SetRaw(a1.get(), 0, 0, 0xFFFF);
  SetRaw(a1.get(), 1, 0, 0x7FFF);
  ASSERT_EQ(PremultiplyBaseImageAlpha(a1.get()), 0);
  EXPECT_TRUE(BaseImage_IsARGB8Layout(&a1->colorFormat));
  EXPECT_EQ(GetRaw(a1.get(), 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(GetRaw(a1.get(), 1, 0), 0x00000000u);
}

// ---------------------------------------------------------------------------
// Files encoded by ImageMagick, decoded by us and by ImageMagick.
// ---------------------------------------------------------------------------

struct DdsFile {
  int width = 0, height = 0;
  std::string fourCC;
  std::vector<uint8_t> blocks;
};

bool ParseDds(const std::vector<uint8_t>& file, DdsFile* out) {
  if (file.size() < 128 || std::memcmp(file.data(), "DDS ", 4) != 0) return false;
  auto u32 = [&](size_t at) { return (uint32_t)file[at] | file[at + 1] << 8 | file[at + 2] << 16 | (uint32_t)file[at + 3] << 24; };
  out->height = (int)u32(12);
  out->width = (int)u32(16);
  out->fourCC.assign((const char*)file.data() + 84, 4);
  out->blocks.assign(file.begin() + 128, file.end());
  return true;
}

// Encoded by ImageMagick (DXT1, DXT5) and nvcompress (BC1-BC3), decoded by us and by
// ImageMagick; both tools come from Debian and run at test time.
TEST(Dxt, MatchesIndependentEncoders) {
  const std::string convert = ImageMagickPath();
  ASSERT_FALSE(convert.empty()) << "ImageMagick is needed (scripts/setup installs it)";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/nvcompress")) << "nvcompress is needed (scripts/setup installs it)";
  // A 12 x 8 picture with colour ramps and an alpha ramp, and an opaque copy for DXT1.
  const std::string source = TempPath("dxt_source.png"), opaque = TempPath("dxt_opaque.png");
  ASSERT_EQ(RunCommand(convert + " -size 12x8 gradient:red-blue \\( -size 12x8 gradient:white-black -rotate 90 "
                                 "-resize 12x8! \\) -alpha off -compose CopyOpacity -composite " + source),
            0);
  ASSERT_EQ(RunCommand(convert + " " + source + " -alpha off " + opaque), 0);
  struct Variant {
    const char* name;
    int kind;
    const char* fourCC;
    std::string command;  // %s: the output file
  } variants[] = {
      {"im-dxt1", 1, "DXT1", convert + " " + opaque + " -define dds:compression=dxt1 -define dds:mipmaps=0 "},
      {"im-dxt5", 5, "DXT5", convert + " " + source + " -define dds:compression=dxt5 -define dds:mipmaps=0 "},
      {"nv-bc1", 1, "DXT1", "nvcompress -silent -bc1 -nomips " + opaque + " "},
      {"nv-bc2", 3, "DXT3", "nvcompress -silent -bc2 -alpha -nomips " + source + " "},
      {"nv-bc3", 5, "DXT5", "nvcompress -silent -bc3 -alpha -nomips " + source + " "},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string dds = TempPath(std::string(v.name) + ".dds");
    const std::string raw = TempPath(std::string(v.name) + ".rgba");
    ASSERT_EQ(RunCommand(v.command + dds + " > /dev/null"), 0);
    ASSERT_EQ(RunCommand(convert + " " + dds + " -depth 8 rgba:" + raw), 0);
    DdsFile file;
    ASSERT_TRUE(ParseDds(ReadWholeFile(dds), &file));
    EXPECT_EQ(file.fourCC, v.fourCC);
    ASSERT_EQ(file.width, 12);
    ASSERT_EQ(file.height, 8);
    std::vector<uint8_t> reference = ReadWholeFile(raw);
    ASSERT_EQ(reference.size(), 12u * 8 * 4);

    OwnedImage image;
    MakeBlockImage(image.get(), v.kind, file.width, file.height, file.blocks);
    ASSERT_EQ(BaseImagePixelBytes(image.get()), (int64_t)file.blocks.size());
    ASSERT_EQ(DecompressBaseImageBlocks(image.get(), 1), 0);
    // Both decoders expand 5- and 6-bit ends and interpolate with their own rounding,
    // so a channel may differ by a little; a wrong index, end colour or alpha mode
    // would differ by far more.
    int worst = 0;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 12; x++) {
        uint32_t ours = GetRaw(image.get(), x, y);
        const uint8_t* ref = &reference[(y * 12 + x) * 4];  // r, g, b, a
        const int mine[4] = {(int)(ours >> 16 & 0xFF), (int)(ours >> 8 & 0xFF), (int)(ours & 0xFF), (int)(ours >> 24)};
        for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(mine[c] - ref[c]));
      }
    EXPECT_LE(worst, 3);
    std::remove(dds.c_str());
    std::remove(raw.c_str());
  }
  std::remove(source.c_str());
  std::remove(opaque.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Out of memory: every operation that needs a new pixel block fails cleanly and
// leaves its image as it was.
// ---------------------------------------------------------------------------

#include "KvMemoryTestHooks.h"

namespace {

struct NoNewMemory {
  int saved;
  NoNewMemory() : saved(Memory_SetSysAllocFailure(1)) {}
  ~NoNewMemory() { Memory_SetSysAllocFailure(saved); }
};

TEST(OutOfMemory, FailsCleanly) {
  const int live = GetLiveBlockCount();
  {
    // 6000 x 6000 pixels need blocks larger than any region the heaps hold already.
    OwnedImage image;
    MakeBlockImage(image.get(), 1, 6000, 6000, std::vector<uint8_t>(1500 * 1500 * 8, 0x55), 3, 0);
    void* blocks = image->pixels;
    OwnedImage a1;
    ASSERT_EQ(NewBaseImageA1R5G5B5(6000, 6000, a1.get()), 0);
    void* a1Pixels = a1->pixels;
    OwnedImage rgb, dst;
    ASSERT_EQ(NewBaseImageRGB8(6000, 6000, rgb.get()), 0);
    ASSERT_EQ(NewBaseImageARGB8(1, 1, dst.get()), 0);
    SetRaw(dst.get(), 0, 0, 0x12345678);
    {
      NoNewMemory failing;
      OwnedImage big;
      EXPECT_EQ(NewBaseImageARGB8(6000, 6000, big.get()), -1);
      EXPECT_EQ(big->pixels, nullptr);
      EXPECT_EQ(big->pitch, 24000);

      EXPECT_EQ(DecompressBaseImageBlocks(image.get(), 1), -1);
      EXPECT_EQ(image->colorFormat.formatKind, 1);
      EXPECT_EQ(image->pixels, blocks);
      EXPECT_EQ(image->mipCount, 3);  // kept, so a later decode still finds every face
      EXPECT_EQ(ReadBaseImagePixel(image.get(), 0, 0, nullptr, nullptr, nullptr, nullptr), -1);
      EXPECT_EQ(CopyBaseImageRect(0, 0, 1, 1, 0, 0, image.get(), dst.get()), -1);

      EXPECT_EQ(PremultiplyBaseImageAlpha(a1.get()), -1);
      EXPECT_EQ(a1->pixels, a1Pixels);
      EXPECT_EQ(a1->colorFormat.bytesPerPixel, 2);

      EXPECT_EQ(BlendBaseImageRect(0, 0, 1, 1, 0, 0, rgb.get(), dst.get(), 255), -1);
      EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0x12345678u);
    }
  }
  EXPECT_EQ(GetLiveBlockCount(), live);
}

}  // namespace
