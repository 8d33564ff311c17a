// The fast PNG decoder on hand-made files (filters, keys, palettes, chunk
// layouts, damaged data) and the zipped-entry inflate.
#include <zlib.h>

#include "ImageLoadTestSupport.h"

namespace {

// One PNG chunk before it is framed. The type has to be four characters long, since Png counts it
// as 4 in the checksum range.
struct Chunk {
  std::string type;
  Bytes data;
};

// Positive windowBits wrap the data in a zlib header and checksum, as IDAT needs; negative ones
// give the bare deflate stream of a ZIP entry.
Bytes Deflate(const Bytes& raw, int windowBits = 15) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // The output has room for the worst case, so the single deflate call with Z_FINISH can complete.
  // The buffer is cut to the real length afterwards.
  Bytes out(deflateBound(&z, raw.size()) + 16);
  z.next_in = (Bytef*)raw.data();
  z.avail_in = (uInt)raw.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void AppendBE32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

Bytes Png(const std::vector<Chunk>& chunks) {
  Bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    AppendBE32(b, (uint32_t)c.data.size());
    // The checksum covers type and data but not the length in front of them, so the place where
    // the type starts is kept.
    const size_t typeAt = b.size();
    b.insert(b.end(), c.type.begin(), c.type.end());
    b.insert(b.end(), c.data.begin(), c.data.end());
    AppendBE32(b, (uint32_t)crc32(0, b.data() + typeAt, (uInt)(4 + c.data.size())));
  }
  return b;
}

// Depth, type and sizes are written unchecked, which lets the damage tests announce impossible
// images.
Chunk Ihdr(uint32_t w, uint32_t h, int depth, int type, int interlace = 0) {
  Bytes d;
  AppendBE32(d, w);
  AppendBE32(d, h);
  d.insert(d.end(), {(uint8_t)depth, (uint8_t)type, 0, 0, (uint8_t)interlace});
  return {"IHDR", d};
}

// A whole PNG from filtered rows (each row starts with its filter byte).
Bytes SimplePng(uint32_t w, uint32_t h, int depth, int type, const Bytes& rows, std::vector<Chunk> before = {}) {
  std::vector<Chunk> chunks = {Ihdr(w, h, depth, type)};
  // PLTE and tRNS have to stand between IHDR and IDAT to count for the image, so the extra chunks
  // go in here.
  chunks.insert(chunks.end(), before.begin(), before.end());
  chunks.push_back({"IDAT", Deflate(rows)});
  chunks.push_back({"IEND", {}});
  return Png(chunks);
}

Bytes Pixels(const BASEIMAGE* image) {
  const uint8_t* p = (const uint8_t*)image->pixels;
  // Takes whole rows by pitch, padding included, so two images compare equal only if their pitches
  // agree as well.
  return Bytes(p, p + (int64_t)image->pitch * image->height);
}

TEST(PngFast, EveryFilterAgreesWithLibpng) {
  // Two RGB rows per filter type 0-4, the first row of each file using the same filter.
  for (int filter = 0; filter <= 4; filter++) {
    Bytes rows;
    // A row is the filter byte and 4 x 3 sample bytes. The samples are arbitrary values that wrap
    // at 256, and libpng's result decides what they should decode to.
    for (int y = 0; y < 3; y++) {
      rows.push_back((uint8_t)filter);
      for (int x = 0; x < 4 * 3; x++) rows.push_back((uint8_t)(x * 37 + y * 91 + filter * 13));
    }
    const Bytes png = SimplePng(4, 3, 8, 2, rows);
    OwnedImage fast, lib;
    ASSERT_EQ(DecodeWith(ReadPngImageFast, png, fast.get()), 0) << filter;
    ASSERT_EQ(DecodeWith(ReadPngImageLib, png, lib.get()), 0) << filter;
    EXPECT_EQ(Pixels(fast.get()), Pixels(lib.get())) << "filter " << filter;
  }
}

TEST(PngFast, AverageOnTheFirstRowAddsHalfTheLeftByte) {
  OwnedImage image;
  // Filter 3 adds half the sum of the left and upper bytes, and above the first row everything
  // counts as 0: 100, then 10 + 100/2 = 60, then 10 + 60/2 = 40.
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(3, 1, 8, 0, {3, 100, 10, 10}), image.get()), 0);
  EXPECT_EQ(Pixels(image.get()), (Bytes{100, 60, 40}));
}

TEST(PngFast, OneBitGrayWithAndWithoutKey) {
  const Bytes rows = {0, 0xA0};  // 1, 0, 1, 0
  OwnedImage plain, keyed;
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(4, 1, 1, 0, rows), plain.get()), 0);
  // One-bit samples are stretched to the full range, so 1 becomes 255.
  EXPECT_EQ(Pixels(plain.get()), (Bytes{255, 0, 255, 0}));
  // The key is given in the file's own depth, as the 16-bit value 1, and so matches the white
  // pixels. They get alpha 0 but keep their colour.
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(4, 1, 1, 0, rows, {{"tRNS", {0, 1}}}), keyed.get()), 0);
  EXPECT_TRUE(BaseImage_IsARGB8Layout(&keyed->colorFormat));
  EXPECT_EQ(Pixels(keyed.get()), (Bytes{255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255}));
}

TEST(PngFast, SixteenBitKeyComparesHighBytes) {
  // The first pixel is 0x1201, 0x3402, 0x5603 and the key 0x1200, 0x3400, 0x5600. They differ in
  // the low bytes only, so the pixel is keyed. The second pixel's 0x57 differs in the high byte
  // and stays opaque.
  Bytes rows = {0, 0x12, 0x01, 0x34, 0x02, 0x56, 0x03, 0x12, 0x00, 0x34, 0x00, 0x57, 0x00};
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(2, 1, 16, 2, rows, {{"tRNS", {0x12, 0, 0x34, 0, 0x56, 0}}}),
                       image.get()),
            0);
  EXPECT_EQ(Pixels(image.get()), (Bytes{0x56, 0x34, 0x12, 0, 0x57, 0x34, 0x12, 255}));
}

TEST(PngFast, PaletteAlphaFromTrnsAndDefaults) {
  Bytes plte;
  // Entry i is (i, 2i, 3i), so entry 15 has blue 45.
  for (int i = 0; i < 16; i++) plte.insert(plte.end(), {(uint8_t)i, (uint8_t)(i * 2), (uint8_t)(i * 3)});
  OwnedImage keyed, plain;
  // The byte 0x3F holds two 4-bit indices, 3 and 15, which come out as one byte each.
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(2, 1, 4, 3, {0, 0x3F}, {{"PLTE", plte}, {"tRNS", {1, 2, 3, 4}}}),
                       keyed.get()),
            0);
  const ColorFormat& f = keyed->colorFormat;
  EXPECT_EQ(f.maxPaletteIndex, 15);
  // The tRNS chunk lists alpha for entries 0 to 3. The entries after that are opaque, even those
  // past the end of the 16-entry PLTE.
  EXPECT_EQ(f.palette[3].alpha, 4);
  EXPECT_EQ(f.palette[4].alpha, 255);
  EXPECT_EQ(f.palette[255].alpha, 255);
  EXPECT_EQ(f.palette[15].blue, 45);
  EXPECT_EQ(Pixels(keyed.get()), (Bytes{3, 15}));
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(2, 1, 4, 3, {0, 0x3F}, {{"PLTE", plte}}), plain.get()), 0);
  // Without tRNS the palette has no alpha at all: the width is 0 and the entries' alpha stays 0
  // instead of 255.
  EXPECT_EQ(plain->colorFormat.alphaWidth, 0);
  EXPECT_EQ(plain->colorFormat.palette[0].alpha, 0);
}

TEST(PngFast, ChunkLayoutsDecodeAlike) {
  Bytes rows;
  for (int y = 0; y < 8; y++) {
    rows.push_back(1);
    for (int x = 0; x < 16; x++) rows.push_back((uint8_t)(x ^ y));
  }
  const Bytes z = Deflate(rows);
  std::vector<Chunk> split = {Ihdr(16, 8, 8, 0), {"tRNS", {0, 200}}, {"tRNS", {0, 3}}};
  // Cuts the zlib stream into pieces of 7 bytes with a text chunk between them, so the decoder has
  // to join image data across other chunks. The min keeps the last piece inside the stream.
  for (size_t at = 0; at < z.size(); at += 7) {
    split.push_back({"IDAT", Bytes(z.begin() + at, z.begin() + std::min(at + 7, z.size()))});
    split.push_back({"tEXt", {'a', 0, 'b'}});
    split.push_back({"IDAT", {}});  // an empty IDAT adds nothing
  }
  split.push_back({"IEND", {}});
  OwnedImage one, many;
  // Its only tRNS has the key 3. The other file lists 200 first and 3 second, so the pixels agree
  // only if the later chunk wins.
  ASSERT_EQ(DecodeWith(ReadPngImageFast, SimplePng(16, 8, 8, 0, rows, {{"tRNS", {0, 3}}}), one.get()), 0);
  ASSERT_EQ(DecodeWith(ReadPngImageFast, Png(split), many.get()), 0);  // the second tRNS replaced the first
  EXPECT_EQ(Pixels(one.get()), Pixels(many.get()));
}

TEST(PngFast, LeavesInterlacedFilesAndOtherStreamsToLibpng) {
  // A 1 x 1 image has its one pixel in the first interlace pass, so the ordinary single row is
  // valid data here too.
  const Bytes interlaced = Png({Ihdr(1, 1, 8, 0, 1), {"IDAT", Deflate({0, 9})}, {"IEND", {}}});
  OwnedImage image;
  EXPECT_EQ(DecodeWith(ReadPngImageFast, interlaced, image.get()), -1);
  EXPECT_EQ(DecodeWith(ReadPngImageLib, interlaced, image.get()), 0);
  DiscardBaseImage(image.get());

  // The same bytes behind a stream whose Read is not the memory stream's.
  const Bytes plain = SimplePng(1, 1, 8, 0, {0, 9});
  MemoryStreamData* memory = MemoryStream_Open(plain.data(), (int64_t)plain.size());
  StreamInterface stream = {*GetMemoryStreamOps(), (uint64_t)(uintptr_t)memory};
  // The lambda only forwards to the memory stream's own Read. The bytes are the same and just the
  // function pointer differs, yet the fast decoder steps aside.
  stream.ops.Read = [](void* d, uint64_t s, uint64_t c, uint64_t data) { return MemoryStream_Read(d, s, c, data); };
  BASEIMAGE other{};
  EXPECT_EQ(ReadPngImageFast(&stream, &other, 0), -1);
  // Goes back to the start, because the refused call may have moved the position and the libpng
  // reader needs the signature first.
  stream.ops.Seek(stream.data, 0, 0);
  EXPECT_EQ(ReadPngImageLib(&stream, &other, 0), 0);
  EXPECT_EQ(((uint8_t*)other.pixels)[0], 9);
  DiscardBaseImage(&other);
  MemoryStream_Close(stream.data);
}

TEST(PngFast, SizeOnlyIgnoresDamagedImageData) {
  // The three IDAT bytes are not a zlib stream. The size-only call succeeds because the header is
  // enough: 5 pixels of 4 bytes give the pitch of 20.
  const Bytes png = Png({Ihdr(5, 4, 8, 6), {"IDAT", {1, 2, 3}}, {"IEND", {}}});
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadPngImageFast, png, image.get(), 1), 0);
  EXPECT_EQ(image->pitch, 20);
  EXPECT_EQ(image->pixels, nullptr);
  EXPECT_EQ(DecodeWith(ReadPngImageFast, png, image.get(), 0), -1);
}

TEST(PngFast, DamagedFilesAreRefused) {
  const Bytes good = SimplePng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4});
  Bytes past = good;
  // The chunk length follows the 8-byte signature with its high byte first, so this changes the
  // low byte from 13 to 200, more than the file has left.
  past[8 + 3] = 200;  // IHDR length past the block
  // An IEND chunk is 12 bytes: length, type and checksum, with no data.
  Bytes noEnd(good.begin(), good.end() - 12);
  Bytes plte257(257 * 3, 1);
  // A 2 x 2 gray image needs exactly 2 x (1 + 2) = 6 bytes. These 9 hold one row too many, and the
  // case of too little data has 5.
  Bytes longer = {0, 1, 2, 0, 3, 4, 0, 5, 6};
  Bytes cutZlib = Deflate({0, 1, 2, 0, 3, 4});
  // Four bytes would take away just the zlib checksum; the fifth reaches into the compressed data.
  cutZlib.resize(cutZlib.size() - 5);
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"chunk past the block", past},
      {"no IEND", noEnd},
      {"short IHDR", Png({{"IHDR", {0, 0, 0, 2, 0, 0, 0, 2}}, {"IDAT", Deflate({0, 1})}, {"IEND", {}}})},
      {"second IHDR", SimplePng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4}, {Ihdr(2, 2, 8, 0)})},
      {"second PLTE", SimplePng(1, 1, 8, 3, {0, 0}, {{"PLTE", {1, 2, 3}}, {"PLTE", {1, 2, 3}}})},
      {"PLTE of 257 entries", SimplePng(1, 1, 8, 3, {0, 0}, {{"PLTE", plte257}})},
      {"palette without PLTE", SimplePng(1, 1, 8, 3, {0, 0})},
      {"filter type 5", SimplePng(2, 2, 8, 0, {5, 1, 2, 0, 3, 4})},
      {"filter type 5 at 4 bits", SimplePng(2, 1, 4, 0, {5, 0x12})},
      {"too little image data", SimplePng(2, 2, 8, 0, {0, 1, 2, 0, 3})},
      {"too much image data", SimplePng(2, 2, 8, 0, longer)},
      {"zlib stream cut short", Png({Ihdr(2, 2, 8, 0), {"IDAT", cutZlib}, {"IEND", {}}})},
      {"no IDAT", Png({Ihdr(1, 1, 8, 0), {"IEND", {}}})},
      {"bit depth 3", SimplePng(1, 1, 3, 0, {0, 0})},
      {"16-bit palette", SimplePng(1, 1, 16, 3, {0, 0, 0}, {{"PLTE", {1, 2, 3}}})},
      {"zero width", SimplePng(0, 1, 8, 0, {0})},
      {"rows a tiny IDAT cannot hold", Png({Ihdr(100000, 100000, 8, 6), {"IDAT", Deflate({0})}, {"IEND", {}}})},
  };
  // A refusal also has to leave the image without pixels. The last case announces 100000 x 100000
  // x 4 bytes, 40 GB, from an IDAT of a few bytes, so it must fail without a buffer of that size.
  for (const Case& c : cases) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(ReadPngImageFast, c.file, image.get()), -1) << c.what;
    EXPECT_EQ(image->pixels, nullptr) << c.what;
  }
  // libpng reports a file that ends inside its image data ("Read Error").
  Bytes cut = SimplePng(16, 16, 8, 2, Bytes(16 * 49, 7));
  cut.resize(cut.size() - 30);
  OwnedImage image;
  EXPECT_EQ(DecodeWith(ReadPngImageLib, cut, image.get()), -1);
}

// ---------------------------------------------------------------------------
// Zipped entries
// ---------------------------------------------------------------------------

TEST(InflateZipEntry, ExpandsRawDeflateExactly) {
  Bytes text;
  // The phrase is 11 characters long, and the modulo keeps its terminator out of the text.
  for (int i = 0; i < 5000; i++) text.push_back((uint8_t)("korvan mqo "[i % 11]));
  const Bytes raw = Deflate(text, -15);
  Bytes out(text.size());
  // The result is the number of bytes written, and 0 stands for failure.
  EXPECT_EQ(InflateZipEntry(out.data(), (uint32_t)out.size(), raw.data(), (uint32_t)raw.size()), text.size());
  EXPECT_EQ(out, text);
  // With one byte too little room the result is 0 and not a partial count.
  EXPECT_EQ(InflateZipEntry(out.data(), (uint32_t)out.size() - 1, raw.data(), (uint32_t)raw.size()), 0u);
  // A raw deflate stream carries no checksum, so the cut shows only because the stream never
  // reaches its end mark.
  EXPECT_EQ(InflateZipEntry(out.data(), (uint32_t)out.size(), raw.data(), (uint32_t)raw.size() - 4), 0u);
  const Bytes wrapped = Deflate(text, 15);  // zlib header: not a ZIP entry's data
  EXPECT_EQ(InflateZipEntry(out.data(), (uint32_t)out.size(), wrapped.data(), (uint32_t)wrapped.size()), 0u);
  // A larger destination is fine: the stream still reaches its end.
  Bytes roomy(text.size() + 100);
  // Returns the 5000 bytes produced, not the 5100 the buffer could take.
  EXPECT_EQ(InflateZipEntry(roomy.data(), (uint32_t)roomy.size(), raw.data(), (uint32_t)raw.size()), text.size());
}

}  // namespace
