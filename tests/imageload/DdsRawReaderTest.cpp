// The DDS, "BGRA" and "DBIM" readers on hand-made files, damaged ones included.
#include <climits>
#include <cstdint>

#include "ImageLoadTestSupport.h"

namespace {

// The defaults describe an uncompressed 4 x 4 file with 32-bit pixels and no data bytes, so a test
// changes just the fields it is about and adds data to match. Nothing here checks that the fields
// agree, which lets a test build damaged files.
struct DdsFile {
  uint32_t headerSize = 124, flags = 0x1007, height = 4, width = 4, pitch = 0, mips = 0;
  uint32_t pixelFlags = 0x40, fourCc = 0, bits = 32, masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  uint32_t caps = 0x1000, caps2 = 0;
  Bytes extension, data;
  // Offsets in h count from the end of the four magic bytes. The block is 124 bytes long whatever
  // headerSize claims, and header bytes with no field here stay zero. The extension has to go
  // between header and data.
  Bytes Build() const {
    Bytes b = {'D', 'D', 'S', ' '};
    Bytes h(124, 0);
    PutLE32(h, 0, headerSize);
    PutLE32(h, 4, flags);
    PutLE32(h, 8, height);
    PutLE32(h, 12, width);
    PutLE32(h, 16, pitch);
    PutLE32(h, 24, mips);
    PutLE32(h, 72, 32);
    PutLE32(h, 76, pixelFlags);
    PutLE32(h, 80, fourCc);
    PutLE32(h, 84, bits);
    for (int i = 0; i < 4; i++) PutLE32(h, 88 + 4 * i, masks[i]);
    PutLE32(h, 104, caps);
    PutLE32(h, 108, caps2);
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), extension.begin(), extension.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// The first character lands in the lowest byte, so PutLE32 writes the code in reading order:
// "DXT1" becomes 0x31545844. The string needs at least four characters, and the cast keeps the
// shift by 24 out of signed arithmetic.
uint32_t FourCc(const char* s) { return s[0] | s[1] << 8 | s[2] << 16 | (uint32_t)s[3] << 24; }

// Replaces the pixel flags, so the file is described by its code, while the default bits and masks
// are still written. The caller must work out the data length for w x h, or cut it short on
// purpose.
DdsFile BlockFile(const char* code, uint32_t w, uint32_t h, Bytes data) {
  DdsFile d;
  d.pixelFlags = 0x4;
  d.fourCc = FourCc(code);
  d.width = w;
  d.height = h;
  d.data = std::move(data);
  return d;
}

// Marks the file as having mips in all three places: header flags, caps and count. It works on a
// copy and adds no data, so the caller supplies the bytes for the smaller levels.
DdsFile WithMips(DdsFile d, uint32_t mips) {
  d.flags |= 0x20000;
  d.caps |= 0x400008;
  d.mips = mips;
  return d;
}

TEST(DdsReader, Dxt1WithoutMipsKeepsItsBlocks) {
  OwnedImage image;
  // 5 x 3 pixels round up to 2 x 1 blocks of 8 bytes, hence 16 bytes.
  ASSERT_EQ(DecodeWith(ReadDdsImage, BlockFile("DXT1", 5, 3, Bytes(16, 0x5A)).Build(), image.get()), 0);
  EXPECT_EQ(image->colorFormat.formatKind, 1);
  EXPECT_EQ(image->colorFormat.colorDepth, 4);
  EXPECT_EQ(image->pitch, 0);
  EXPECT_EQ(image->mipCount, 0);
  EXPECT_EQ(image->imageCount, 0);
  EXPECT_EQ(BaseImagePixelBytes(image.get()), 16);
}

TEST(DdsReader, Dxt5CubeMapWithMipsIsReadWhole) {
  // One face takes 64 bytes for 8 x 8 (four 16-byte blocks), 16 for 4 x 4, and 16 again for 2 x 2,
  // since a level smaller than a block still fills one. Six faces make 576 bytes.
  DdsFile d = WithMips(BlockFile("DXT5", 8, 8, Bytes(6 * (64 + 16 + 16), 0x33)), 3);
  // 0x200 marks a cube map and 0xFC00 holds six bits, one for each face present.
  d.caps2 = 0x200 | 0xFC00;
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadDdsImage, d.Build(), image.get()), 0);
  EXPECT_EQ(image->imageCount, 6);
  EXPECT_EQ(image->mipCount, 3);
  EXPECT_EQ(BaseImagePixelBytes(image.get()), 6 * (64 + 16 + 16));
}

TEST(DdsReader, Bc7ThroughTheDx10Extension) {
  DdsFile d = BlockFile("DX10", 4, 4, Bytes(16, 0));
  d.extension = Bytes(20, 0);
  // Low byte of the extension's first little-endian field, the format number; 98 is BC7.
  d.extension[0] = 98;
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadDdsImage, d.Build(), image.get()), 0);
  EXPECT_EQ(image->colorFormat.formatKind, 6);
}

TEST(DdsReader, PlainLayoutsFromMasksAndFormatNumbers) {
  DdsFile argb;
  argb.data = Bytes(64, 1);
  OwnedImage a;
  ASSERT_EQ(DecodeWith(ReadDdsImage, argb.Build(), a.get()), 0);
  EXPECT_TRUE(BaseImage_IsARGB8Layout(&a->colorFormat));
  EXPECT_EQ(a->pitch, 16);

  DdsFile padded = argb;
  // This flag declares the pitch field to be in use. Rows hold 16 pixel bytes and 4 of padding, so
  // four rows take 80 bytes, and the image must keep the pitch of 20.
  padded.flags |= 0x8;
  padded.pitch = 20;
  padded.data = Bytes(80, 1);
  OwnedImage p;
  ASSERT_EQ(DecodeWith(ReadDdsImage, padded.Build(), p.get()), 0);
  EXPECT_EQ(p->pitch, 20);

  DdsFile half;
  half.pixelFlags = 0x4;
  // A plain number in place of four characters. It selects four float channels of 2 bytes each, so
  // 4 x 4 pixels need 16 x 8 = 128 bytes.
  half.fourCc = 113;
  half.data = Bytes(128, 0);
  OwnedImage h;
  ASSERT_EQ(DecodeWith(ReadDdsImage, half.Build(), h.get()), 0);
  EXPECT_EQ(h->colorFormat.channelCount, 4);
  EXPECT_EQ(h->colorFormat.floatFlag, 1);
  EXPECT_EQ(h->colorFormat.bytesPerPixel, 8);
  half.pixelFlags = 0x5;  // the table applies only to flags of exactly 0x4
  OwnedImage refused;
  EXPECT_EQ(DecodeWith(ReadDdsImage, half.Build(), refused.get()), -1);

  // Size, masks and data are those of the file accepted above, so the refusal can come from
  // nothing but the pixel flags.
  DdsFile luminance = argb;
  luminance.pixelFlags = 0x20000;
  OwnedImage l;
  EXPECT_EQ(DecodeWith(ReadDdsImage, luminance.Build(), l.get()), -1);
}

TEST(DdsReader, MipLevelsThatEndEarlyAreCut) {
  DdsFile d = WithMips(DdsFile{}, 4);
  d.width = d.height = 8;
  d.data = Bytes(256 + 64, 7);  // levels 0 and 1 only
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadDdsImage, d.Build(), image.get()), 0);
  // The header promises four levels, but the 16 bytes of level 2 are absent. The read still
  // succeeds, with the count lowered to the levels that are complete.
  EXPECT_EQ(image->mipCount, 2);
}

TEST(DdsReader, OneSizeFormulaForAllocationAndReading) {
  // 4 x 1 with 3 levels: 16 + 8 + 4 bytes, all inside the block (ASan watches).
  DdsFile d = WithMips(DdsFile{}, 3);
  d.height = 1;
  d.data = Bytes(28, 9);
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadDdsImage, d.Build(), image.get()), 0);
  EXPECT_EQ(image->mipCount, 3);
  // Byte 27 is the last one of the 1 x 1 level, which fills bytes 24 to 27, so it shows that the
  // whole chain was read.
  EXPECT_EQ(((uint8_t*)image->pixels)[27], 9);
}

TEST(DdsReader, MipCountIsCappedAtTheChainLength) {
  // The full chain takes 32 + 8 + 8 + 8 = 56 bytes. The 8 left over would hold a fifth block, so
  // the count of 4 comes from the cap and not from data running out.
  DdsFile d = WithMips(BlockFile("DXT1", 8, 8, Bytes(64, 0)), 30);
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadDdsImage, d.Build(), image.get()), 0);
  EXPECT_EQ(image->mipCount, 4);  // 8, 4, 2, 1
}

TEST(DdsReader, SizeOnlyReadsNoData) {
  OwnedImage image;
  // The last argument asks for the size alone. A full read of this file would need 4 x 2 blocks of
  // 16 bytes, and it has none.
  ASSERT_EQ(DecodeWith(ReadDdsImage, BlockFile("DXT3", 16, 8, {}).Build(), image.get(), 1), 0);
  EXPECT_EQ(image->colorFormat.formatKind, 3);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->pixels, nullptr);
}

TEST(DdsReader, DamagedFilesAreRefused) {
  DdsFile big = DdsFile{};
  big.headerSize = 200;
  // Enough bytes for the 64 of pixels even if the header really were 200 long, so a lack of data
  // cannot explain the refusal.
  big.data = Bytes(200, 0);
  DdsFile narrowPitch;
  narrowPitch.flags |= 0x8;
  // Half of the 16 bytes a row needs; the data itself is long enough for tightly packed rows.
  narrowPitch.pitch = 8;
  narrowPitch.data = Bytes(64, 0);
  Bytes badMagic = DdsFile{}.Build();
  // The magic is not a field of DdsFile, so it is damaged after Build.
  badMagic[0] = 'X';
  DdsFile zero;
  zero.width = 0;
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"header size above 124", big.Build()},
      {"pitch below the row bytes", narrowPitch.Build()},
      {"blocks cut short", BlockFile("DXT5", 8, 8, Bytes(63, 0)).Build()},
      {"plain data cut short", DdsFile{}.Build()},
      {"wrong magic", badMagic},
      {"zero width", zero.Build()},
      {"DX10 extension missing", BlockFile("DX10", 4, 4, {}).Build()},
  };
  for (const Case& c : cases) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(ReadDdsImage, c.file, image.get()), -1) << c.what;
  }
}

// ---------------------------------------------------------------------------
// "BGRA" and "DBIM"
// ---------------------------------------------------------------------------

Bytes Bgra(uint32_t channelBits, int width, int height, const Bytes& pixels) {
  // A 16-byte header, then the pixels with no pitch stored. Sizes are taken as int so that a test
  // can pass -1, which is written as 0xFFFFFFFF.
  Bytes b = {'B', 'G', 'R', 'A'};
  AppendLE32(b, channelBits);
  AppendLE32(b, (uint32_t)width);
  AppendLE32(b, (uint32_t)height);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

TEST(BgraReader, SixteenBitChannelsKeepTheirHighBytes) {
  OwnedImage image;
  // One pixel of four little-endian 16-bit channels. The high byte is the second of each pair, so
  // 1 to 8 narrows to 2, 4, 6, 8 and the row shrinks to 4 bytes.
  ASSERT_EQ(DecodeWith(ReadBgraImage, Bgra(0x10101010, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}), image.get()), 0);
  EXPECT_EQ(image->pitch, 4);
  EXPECT_EQ(Bytes((uint8_t*)image->pixels, (uint8_t*)image->pixels + 4), (Bytes{2, 4, 6, 8}));
  OwnedImage eight;
  ASSERT_EQ(DecodeWith(ReadBgraImage, Bgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), eight.get()), 0);
  EXPECT_TRUE(BaseImage_IsARGB8Layout(&eight->colorFormat));
}

TEST(BgraReader, DamagedFilesAreRefused) {
  // In order: unequal channel widths, one byte short at 8 bits, one byte short at 16 bits, a
  // negative width, and a size of 2^62 bytes, whose low 32 bits are zero and would look like an
  // empty image in 32-bit arithmetic.
  for (const Bytes& file : {Bgra(0x08081010, 1, 1, Bytes(8, 0)), Bgra(0x08080808, 2, 2, Bytes(15, 0)),
                            Bgra(0x10101010, 2, 1, Bytes(15, 0)), Bgra(0x08080808, -1, 1, {}),
                            Bgra(0x08080808, 0x40000000, 0x40000000, Bytes(16, 0))}) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(ReadBgraImage, file, image.get()), -1);
  }
}

// A dump of an image; the pixel data follows the header directly unless an offset is given.
Bytes Dbim(const BASEIMAGE& image, const Bytes& pixels, int64_t offset = -1, uint64_t count = UINT64_MAX) {
  Bytes b = {'D', 'B', 'I', 'M'};
  for (int v : {image.width, image.height, image.pitch, image.mipCount, image.imageCount}) AppendLE32(b, v);
  // The format part below varies in length, so the data offset is unknown here; a zero holds its
  // place until it is patched at the end.
  const size_t offsetAt = b.size();
  AppendLE32(b, 0);
  // The default count means the true pixel size; any other value is written as given, so a test
  // can make the field disagree with the data.
  const uint64_t n = count == UINT64_MAX ? pixels.size() : count;
  AppendLE32(b, (uint32_t)n);
  AppendLE32(b, (uint32_t)(n >> 32));
  const ColorFormat& f = image.colorFormat;
  b.insert(b.end(), (const uint8_t*)&f, (const uint8_t*)&f + 5);
  // Block formats, and plain ones with both bitsPerChannel and channelCount set, end after the
  // five head bytes. The rest is copied raw from colorDepth onwards, so this writer depends on the
  // member order of ColorFormat.
  if (f.formatKind == 0 && (f.bitsPerChannel == 0 || f.channelCount == 0)) {
    b.insert(b.end(), &f.colorDepth, &f.colorDepth + 11);
    for (uint32_t m : {f.redMask, f.greenMask, f.blueMask, f.alphaMask, f.fillerMask}) AppendLE32(b, m);
    if (f.colorDepth <= 8) {
      AppendLE32(b, (uint32_t)f.maxPaletteIndex);
      // Four bytes per entry and 2^colorDepth entries: 1024 bytes at depth 8, 64 at depth 4.
      b.insert(b.end(), (const uint8_t*)f.palette, (const uint8_t*)f.palette + (4 << f.colorDepth));
    }
  }
  PutLE32(b, offsetAt, (uint32_t)(offset < 0 ? b.size() : offset));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

TEST(DbimReader, RestoresTheRecordExactly) {
  BASEIMAGE pal{};
  InitColorFormatPAL8(&pal.colorFormat, 1);
  pal.width = 3;
  pal.height = 2;
  pal.pitch = 4;
  // Each row is three pixels and one padding byte to fill the pitch of 4; the padding must come
  // back too.
  Bytes pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadDbimImage, Dbim(pal, pixels), image.get()), 0);
  EXPECT_EQ(std::memcmp(&image->colorFormat, &pal.colorFormat, sizeof(ColorFormat)), 0);
  EXPECT_EQ(Bytes((uint8_t*)image->pixels, (uint8_t*)image->pixels + 8), pixels);

  BASEIMAGE dxt{};
  dxt.colorFormat.formatKind = 5;
  dxt.width = dxt.height = 4;
  OwnedImage blocks;
  ASSERT_EQ(DecodeWith(ReadDbimImage, Dbim(dxt, Bytes(16, 3)), blocks.get()), 0);
  EXPECT_EQ(blocks->colorFormat.formatKind, 5);
  EXPECT_EQ(blocks->colorFormat.redMask, 0u);  // only the five head bytes are stored

  BASEIMAGE gray4{};
  InitColorFormatGray8(&gray4.colorFormat);
  // Relabels a 256-entry gray palette as 4-bit, so Dbim stores its first 16 entries. Entry 16 then
  // reads as 0 because DecodeWith clears the image first.
  gray4.colorFormat.colorDepth = 4;
  gray4.width = gray4.height = 1;
  gray4.pitch = 4;
  OwnedImage small;
  ASSERT_EQ(DecodeWith(ReadDbimImage, Dbim(gray4, Bytes(4, 1)), small.get()), 0);
  EXPECT_EQ(small->colorFormat.palette[15].red, 15);
  EXPECT_EQ(small->colorFormat.palette[16].red, 0);  // 16 entries only
}

TEST(DbimReader, DamagedFilesAreRefused) {
  // A consistent 2 x 2 image of 16 bytes; each dump made from it below breaks one thing.
  BASEIMAGE argb{};
  InitColorFormatARGB8(&argb.colorFormat);
  argb.width = 2;
  argb.height = 2;
  argb.pitch = 8;
  BASEIMAGE narrow = argb;
  narrow.pitch = 4;
  BASEIMAGE shifted = argb;
  // Shifting a 32-bit value by 32 or more is undefined in C++, so such a record must be refused
  // before any pixel is unpacked.
  shifted.colorFormat.redShift = 40;
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"offset at the end", Dbim(argb, Bytes(16, 0), 16 * 1000)},
      {"count below pitch x height", Dbim(argb, Bytes(15, 0))},
      {"count past the file", Dbim(argb, Bytes(16, 0), -1, 1000)},
      {"pitch below width x bytes per pixel", Dbim(narrow, Bytes(16, 0))},
      {"shift beyond 31", Dbim(shifted, Bytes(16, 0))},
      {"truncated header", Bytes({'D', 'B', 'I', 'M', 1, 0, 0})},
  };
  for (const Case& c : cases) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(ReadDbimImage, c.file, image.get()), -1) << c.what;
    // DecodeWith starts from a zeroed image, so a refusal must leave no pixel pointer behind.
    EXPECT_EQ(image->pixels, nullptr) << c.what;
  }
}

// Block-compressed dumps whose sizes make a byte count beyond any 64-bit
// integer or beyond an int: refused, in a size-only read too, whatever the
// count field says. The count of bytes is worked out here: blocks of 4 x 4
// pixels, 16 bytes each (kind 2), per face.
TEST(DbimReader, ImagesBeyondAnyByteCountAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height, faces;
    uint64_t count;
  } cases[] = {
      {"six faces of 2^31 - 16 pixels square", 0x7FFFFFF0, 0x7FFFFFF0, 6, 0},
      {"a width that rounds up past 2^31", 0x7FFFFFFE, 16, 1, 0},
      // Six faces of 536,855,586 x 357,924,159 blocks: 2^64 + 2,146,657,088 bytes.
      {"a byte count that wraps to what the count says", 0x7FFF1088, 0x5555F4FC, 6, 2146657088},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The LL constants keep the rounding out of int: 0x7FFFFFFE + 3 would overflow there. Floating
    // point then holds products past 2^64, such as the first case's roughly 2.8 x 10^19 bytes.
    const long double blocks = (long double)((c.width + 3LL) / 4) * (long double)((c.height + 3LL) / 4);
    // Checks the table itself, so that a row edited to a harmless size fails here. The second row
    // gives 536,870,912 x 4 blocks, or 2^35 bytes.
    EXPECT_GT(blocks * 16 * c.faces, (long double)INT_MAX);
    BASEIMAGE header{};
    header.colorFormat.formatKind = 2;
    header.width = c.width;
    header.height = c.height;
    header.mipCount = 1;
    header.imageCount = c.faces;
    const Bytes file = Dbim(header, Bytes(16, 0), -1, c.count);
    for (int sizeOnly : {1, 0}) {
      OwnedImage image;
      EXPECT_EQ(DecodeWith(ReadDbimImage, file, image.get(), sizeOnly), -1) << "size only " << sizeOnly;
      EXPECT_EQ(image->pixels, nullptr);
    }
  }
}

}  // namespace
