// Seeds of the image-reader fuzz target: a small file of every format the
// reader chain takes, PNG and JPEG from the library's writers, the others
// laid out byte by byte.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvBaseImageLoad.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Appends the low bytes of v, lowest first, whatever the byte order of the host: Put(b, 54, 4)
// adds 36 00 00 00 in hex. The test on i also keeps the shift below 64 bits.
static void Put(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b.push_back(i < 8 ? (uint8_t)(v >> (8 * i)) : 0);  // wide fields are zero padding
}

static void Save(const fs::path& folder, const std::string& name, const Bytes& data) {
  std::ofstream out(folder / name, std::ios::binary);
  out.write((const char*)data.data(), (std::streamsize)data.size());
}

// Lays out a 14-byte file header and a 40-byte info header, hence the 54 in both offsets. The
// extra bytes (palette or colour masks) sit between headers and pixels, so the pixel offset has to
// count them: with a 1024-byte palette it is 1078. The caller supplies pixel rows already padded
// or encoded.
static Bytes Bmp(int width, int height, int bits, int compression, const Bytes& extra, const Bytes& pixels) {
  Bytes b = {'B', 'M'};
  Put(b, 54 + (uint32_t)(extra.size() + pixels.size()), 4);
  Put(b, 0, 4);
  Put(b, 54 + (uint32_t)extra.size(), 4);
  Put(b, 40, 4);
  Put(b, (uint32_t)width, 4);
  Put(b, (uint32_t)height, 4);
  Put(b, 1, 2);
  Put(b, (uint32_t)bits, 2);
  Put(b, (uint32_t)compression, 4);
  Put(b, 0, 20);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Builds the 18-byte header of a 4 x 2 picture. A non-zero mapLength switches on the colour map
// with 24-bit entries, and rest must then begin with mapLength * 3 bytes of map before the pixel
// packets. Descriptor 0x20 puts the first row at the top.
static Bytes Tga(int type, int mapLength, int depth, const Bytes& rest) {
  Bytes b = {0, (uint8_t)(mapLength ? 1 : 0), (uint8_t)type};
  Put(b, 0, 2);
  Put(b, (uint32_t)mapLength, 2);
  b.push_back(mapLength ? 24 : 0);
  Put(b, 0, 4);
  Put(b, 4, 2);
  Put(b, 2, 2);
  b.push_back((uint8_t)depth);
  b.push_back(0x20);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Builds the 128-byte header (signature plus 124 bytes) of an 8 x 8 surface. Exactly four bytes
// are read from fourCc, so it needs no terminator but must have four bytes. A non-zero mips sets
// the mip count flag and the matching caps bits together; data must then hold the levels one after
// another, largest first.
static Bytes Dds(const char* fourCc, uint32_t pixelFlags, uint32_t mips, const Bytes& data) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put(b, 124, 4);
  Put(b, 0x1007 | (mips ? 0x20000 : 0), 4);
  Put(b, 8, 4);
  Put(b, 8, 4);
  Put(b, 0, 8);
  Put(b, mips, 4);
  Put(b, 0, 44);
  Put(b, 32, 4);
  Put(b, pixelFlags, 4);
  b.insert(b.end(), fourCc, fourCc + 4);
  Put(b, 32, 4);
  for (uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put(b, m, 4);
  Put(b, mips ? 0x401008 : 0x1000, 4);
  Put(b, 0, 16);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A baseline little-endian TIFF: 4 x 2 RGB, one uncompressed strip.
static Bytes Tiff() {
  // The directory starts at byte 8, right after the header, and its tags stand in ascending order
  // as TIFF requires.
  Bytes b = {'I', 'I', 42, 0};
  Put(b, 8, 4);
  const uint16_t tags[][4] = {{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
                              {273, 4, 1, 0}, {277, 3, 1, 3}, {278, 3, 1, 2}, {279, 4, 1, 24}};
  // Header 8, entry count 2, nine entries of 12 bytes and the 4-byte link to a next directory put
  // the pixels at byte 122. Adding a tag means changing the 9 here and in the count written below.
  const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
  Put(b, 9, 2);
  for (const auto& t : tags) {
    Put(b, t[0], 2);
    Put(b, t[1], 2);
    Put(b, t[2], 4);
    // Only the strip offset (273) is computed; its 0 in the table is a placeholder. Short values
    // may be written as four bytes because little-endian order leaves them in the first two.
    Put(b, t[0] == 273 ? dataAt : t[3], 4);
  }
  // A zero link ends the chain of directories; 4 * 2 * 3 = 24 pixel bytes follow, as tag 279
  // announces.
  Put(b, 0, 4);
  for (int i = 0; i < 24; i++) b.push_back((uint8_t)(i * 10));
  return b;
}

// A TIFF whose SamplesPerPixel (65533) announces a strip of 2.2 GB for a
// 68 x 510 image; the reader must refuse it without asking for that memory.
static Bytes HostileTiff() {
  // Width 0x44 = 68, height 0x01FE = 510 and samples 0xFFFD = 65533 multiply to 2,272,684,440
  // bytes, which is more than a signed 32-bit size can hold.
  return {
      0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x44, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFE, 0x01,
      0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x01,
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3A, 0x00,
      0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0x16, 0xF6,
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x5D, 0x00, 0x00, 0x00, 0x17, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x03, 0x00, 0x00, 0x00, 0x16, 0xF6, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x5D, 0xC3, 0xC3, 0xC3,
      0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x44, 0x44, 0x53, 0x20, 0x7C, 0x00, 0x00, 0x00,
      0x07, 0x10, 0x02, 0x00, 0xC3,
  };
}

void WriteImageSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  BASEIMAGE argb{}, rgb{};
  NewBaseImageARGB8(8, 6, &argb);
  NewBaseImageRGB8(8, 6, &rgb);
  // This fill takes the 192 bytes as one block, so it relies on ARGB rows lying 32 bytes apart.
  // The RGB loop steps by pitch instead, since a 24-byte row may be followed by padding.
  for (int i = 0; i < 8 * 6 * 4; i++) ((uint8_t*)argb.pixels)[i] = (uint8_t)(i * 7);
  for (int y = 0; y < 6; y++)
    for (int i = 0; i < 24; i++) ((uint8_t*)rgb.pixels)[y * rgb.pitch + i] = (uint8_t)(i * 11 + y);
  const std::string png = (folder / "seed.png").string(), rgbPng = (folder / "seedrgb.png").string();
  const std::string jpg = (folder / "seed.jpg").string();
  // Each path byte becomes one UTF-16 unit, so the folder path has to be plain ASCII for the name
  // to come out right.
  WriteBaseImagePng(std::u16string(png.begin(), png.end()).c_str(), nullptr, &argb, 6);
  WriteBaseImagePng(std::u16string(rgbPng.begin(), rgbPng.end()).c_str(), nullptr, &rgb, 9);
  WriteBaseImageJpeg(std::u16string(jpg.begin(), jpg.end()).c_str(), nullptr, &rgb, 80, 0);
  DiscardBaseImage(&argb);
  DiscardBaseImage(&rgb);

  Bytes palette;
  // Entry i is a grey with a zero fourth byte: i = 9 gives 09 09 09 00.
  for (int i = 0; i < 256; i++) Put(palette, (uint32_t)i * 0x010101u, 4);
  Save(folder, "rle8.bmp", Bmp(4, 2, 8, 1, palette, {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 9, 0, 1}));
  // Sixteen palette entries (64 bytes) suffice for 4 bits. The code 4, 0x12 draws four pixels
  // alternating 1 and 2, 0, 0 ends the row, and 0, 1 ends the picture.
  Save(folder, "rle4.bmp", Bmp(4, 2, 4, 2, Bytes(palette.begin(), palette.begin() + 64), {4, 0x12, 0, 0, 4, 0x34, 0, 1}));
  // 60 bytes announcing 32767 x 32767: a delta and the end code leave every pixel blank.
  Save(folder, "rle8huge.bmp", Bmp(32767, 32767, 8, 1, {}, {0, 2, 255, 255, 0, 1}));
  // Two pixels take 6 bytes, so each row carries two zero bytes to reach a multiple of four. The
  // positive height stores the bottom row first.
  Save(folder, "rgb24.bmp", Bmp(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
  Bytes masks;
  for (uint32_t m : {0xF00u, 0xF0u, 0xFu}) Put(masks, m, 4);
  // Compression 3 makes the reader take the channel masks from behind the header. The first pixel,
  // 0x0F21, splits into red 15, green 2 and blue 1, each on a 4-bit scale.
  Save(folder, "fields.bmp", Bmp(2, 1, 16, 3, masks, {0x21, 0x0F, 0x43, 0x01}));
  // Packet 0x83 repeats one pixel four times and 0x03 brings four literal pixels, together the 8
  // pixels of 4 x 2.
  Save(folder, "rle.tga", Tga(10, 0, 24, {0x83, 1, 2, 3, 0x03, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  Bytes mapped(3 * 4, 0x40);
  mapped.insert(mapped.end(), {0x81, 1, 0x02, 0, 1, 2, 0x83, 3});
  Save(folder, "map.tga", Tga(9, 4, 8, mapped));
  // The levels 8 x 8, 4 x 4, 2 x 2 and 1 x 1 need 4, 1, 1 and 1 blocks of 8 bytes, since a level
  // smaller than a block still fills one.
  Save(folder, "dxt1.dds", Dds("DXT1", 4, 4, Bytes(32 + 8 + 8 + 8, 0x5A)));
  Save(folder, "argb.dds", Dds("\0\0\0\0", 0x41, 0, Bytes(8 * 8 * 4, 0x33)));
  Bytes bgra = {'B', 'G', 'R', 'A'};
  Put(bgra, 0x10101010, 4);
  Put(bgra, 2, 4);
  Put(bgra, 1, 4);
  for (int i = 0; i < 16; i++) bgra.push_back((uint8_t)i);
  Save(folder, "seed.bgra", bgra);
  Bytes dbim = {'D', 'B', 'I', 'M'};
  // The header adds up as 4 signature + 24 + 8 + 16 + 20 = 72 bytes, so a field added or dropped
  // here must change the 72 as well.
  for (uint32_t v : {2u, 2u, 8u, 0u, 0u, 72u}) Put(dbim, v, 4);  // the pixels follow the 72-byte header
  Put(dbim, 16, 8);
  dbim.insert(dbim.end(), {0, 0, 0, 0, 4, 32, 0, 0, 8, 8, 8, 8, 16, 8, 0, 24});
  for (uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0u}) Put(dbim, m, 4);
  for (int i = 0; i < 16; i++) dbim.push_back((uint8_t)(i * 16));
  Save(folder, "seed.dbim", dbim);
  Save(folder, "seed.tif", Tiff());
  Save(folder, "hostile_strip.tif", HostileTiff());
}
