// Korvan: the TGA reader. 16, 24 and 32-bit true-colour and colour-mapped
// files, raw or run-length encoded, in any pixel order, into a top-down image
// whose format matches the stored pixels.
#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"

namespace {

constexpr int kHeaderBytes = 18;
// Eight bytes followed by the 18 of kFooterMark, whose closing zero is compared too.
constexpr int kFooterBytes = 26;
constexpr char kFooterMark[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                  'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

struct TgaHeader {
  int idLength, mapType, type, mapFirst, mapLength, mapEntryBits;
  int xOrigin, yOrigin, width, height, pixelDepth, descriptor;
};

// Decodes run-length packets of unit-byte values into count units; each unit
// goes through emit. Fails when the packets run past the last unit or the data
// ends first.
template <typename Emit>
bool Tga_DecodePackets(const uint8_t* src, int64_t size, int64_t count, int unit, Emit emit) {
  int64_t at = 0, done = 0;
  while (done < count) {
    if (at >= size) return false;
    const int h = src[at++];
    // The low seven bits hold the count less one. 0x83 repeats the next unit 4 times, and 0x03 is
    // followed by 4 separate units.
    const int64_t n = (h & 0x7F) + 1;
    // Tested before anything is emitted, so emit does not see an index of count or more and cannot
    // write past the caller's block.
    if (done + n > count) return false;
    if (h & 0x80) {
      if (at + unit > size) return false;
      // The same unit is emitted n times, and the source moves on once afterwards.
      for (int64_t i = 0; i < n; i++) emit(done++, src + at);
      at += unit;
    } else {
      if (at + n * unit > size) return false;
      for (int64_t i = 0; i < n; i++, at += unit) emit(done++, src + at);
    }
  }
  return true;
}

}  // namespace

static bool Tga_ReadHeader(StreamInterface* stream, TgaHeader* h) {
  uint8_t b[kHeaderBytes];
  // Read as bytes and picked apart by offset, so the padding of TgaHeader and the machine's byte
  // order do not matter.
  if (!ImageStream_ReadExact(stream, b, sizeof(b))) return false;
  h->idLength = b[0];
  h->mapType = b[1];
  h->type = b[2];
  h->mapFirst = (int)ImageLoad_LE16(b + 3);
  h->mapLength = (int)ImageLoad_LE16(b + 5);
  h->mapEntryBits = b[7];
  h->xOrigin = (int)ImageLoad_LE16(b + 8);
  h->yOrigin = (int)ImageLoad_LE16(b + 10);
  h->width = (int)ImageLoad_LE16(b + 12);
  h->height = (int)ImageLoad_LE16(b + 14);
  h->pixelDepth = b[16];
  h->descriptor = b[17];
  return true;
}

// Fields that should be 0, such as blueShift or the alpha fields below 32 bits, are not written,
// so the format has to come in cleared.
static void Tga_SetFormat(ColorFormat* f, int bits) {
  f->bytesPerPixel = (uint8_t)(bits / 8);
  f->colorDepth = (uint8_t)bits;
  if (bits == 16) {
    f->redWidth = f->greenWidth = f->blueWidth = 5;
    f->redShift = 10;
    f->greenShift = 5;
    f->redMask = 0x7C00;
    f->greenMask = 0x3E0;
    f->blueMask = 0x1F;
    // The top bit of a 16-bit pixel is treated as filler and not as alpha.
    f->fillerMask = 0x8000;
    return;
  }
  f->redWidth = f->greenWidth = f->blueWidth = 8;
  f->redShift = 16;
  f->greenShift = 8;
  f->redMask = 0xFF0000;
  f->greenMask = 0xFF00;
  f->blueMask = 0xFF;
  if (bits == 32) {
    f->alphaWidth = 8;
    f->alphaShift = 24;
    f->alphaMask = 0xFF000000;
  }
}

// Reads the rest of the stream (less the footer) as packet data.
static uint8_t* Tga_ReadPacketData(StreamInterface* stream, int64_t end, int64_t* size) {
  // The stream must already stand at the first packet. The caller frees the returned buffer; null
  // means a bad position, a failed allocation or a short read.
  const int64_t at = ImageStream_Tell(stream);
  if (at < 0 || end < at) return nullptr;
  *size = end - at;
  uint8_t* data = (uint8_t*)KV_ALLOC(*size);
  if (data && !ImageStream_ReadExact(stream, data, *size)) {
    KV_FREE(data);
    data = nullptr;
  }
  return data;
}

int ReadTgaImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  const int64_t streamEnd = ImageStream_End(stream);
  if (streamEnd < kHeaderBytes) return -1;
  // The footer is optional: if it cannot be read, lacks the mark or does not start with four zero
  // bytes, the file is read as one without it.
  bool footer = false;
  if (streamEnd >= kFooterBytes) {
    uint8_t f[kFooterBytes];
    if (ImageStream_Seek(stream, -kFooterBytes, 2) == 0 && ImageStream_ReadExact(stream, f, sizeof(f)))
      footer = std::memcmp(f + 8, kFooterMark, sizeof(kFooterMark)) == 0 && ImageLoad_LE32(f) == 0;
  }
  TgaHeader h;
  // The footer test has moved the stream, so reading starts over at the beginning.
  if (ImageStream_Seek(stream, 0, 0) != 0 || !Tga_ReadHeader(stream, &h)) return -1;
  if (ImageStream_Seek(stream, h.idLength, 1) != 0) return -1;

  const bool mapped = h.type == 1 || h.type == 9;
  const bool rle = h.type == 9 || h.type == 10;
  if (h.type != 1 && h.type != 2 && h.type != 9 && h.type != 10) return -1;
  if (h.xOrigin != 0 || h.yOrigin != 0) return -1;
  // These limits keep the pitch at 131072 bytes or less, well within int.
  if (h.width <= 0 || h.height <= 0 || h.width > 0x8000 || h.height > 0x8000) return -1;
  // For colour-mapped files the output pixels are table entries, so the entry size decides the
  // format and the stored pixels are mere indices.
  const int bits = mapped ? h.mapEntryBits : h.pixelDepth;
  if (bits != 16 && bits != 24 && bits != 32) return -1;
  if (mapped && h.mapFirst + h.mapLength > 256) return -1;  // the table has 256 entries
  const int bpp = bits / 8;
  const int64_t pixelCount = (int64_t)h.width * h.height;
  const int64_t blockBytes = pixelCount * bpp;

  Tga_SetFormat(&image->colorFormat, bits);
  image->width = h.width;
  image->height = h.height;
  image->pitch = h.width * bpp;
  // Format, size and pitch are set by now and pixels has not been touched, which is all a size
  // query needs.
  if (sizeOnly) return 0;

  // A colour map stored in a true-colour file is stepped over.
  if (!mapped && h.mapType != 0 && h.mapLength > 0) {
    // Rounded up to whole bytes: a 15-bit entry takes 2.
    const int entryBytes = (h.mapEntryBits + 7) / 8;
    if (ImageStream_Seek(stream, (int64_t)h.mapLength * entryBytes, 1) != 0) return -1;
  }
  // Covers every value of a one-byte index. Entries the file does not supply stay 0, so an index
  // outside its range gives a zero pixel and not stray memory.
  uint8_t map[256 * 4] = {};
  if (mapped && !ImageStream_ReadExact(stream, map + h.mapFirst * bpp, (int64_t)h.mapLength * bpp)) return -1;

  const int64_t dataEnd = footer ? streamEnd - kFooterBytes : streamEnd;
  // Sizes are checked before anything is allocated: a packet of at least two
  // bytes yields at most 128 pixels, and raw data must hold every pixel.
  const int64_t position = ImageStream_Tell(stream);
  const int64_t packetBytes = dataEnd - position, rawBytes = streamEnd - position;
  if (position < 0 || packetBytes < 0) return -1;
  // 128 pixels from 2 bytes is 64 per byte, so a 1024 x 1024 image needs at least 16384 bytes of
  // packets. This stops a tiny file from causing a huge allocation.
  if (rle && pixelCount > packetBytes * 64) return -1;
  if (!rle && (mapped ? pixelCount : blockBytes) > rawBytes) return -1;

  uint8_t* block = (uint8_t*)KV_ALLOC(blockBytes);
  if (!block) return -1;
  bool ok;
  if (mapped) {
    auto emit = [&](int64_t i, const uint8_t* index) { CopyBytes(block + i * bpp, map + *index * bpp, bpp); };
    int64_t size = 0;
    // Both kinds end up with one-byte indices in memory, packed or plain, and share emit for the
    // table lookup.
    uint8_t* data = rle ? Tga_ReadPacketData(stream, dataEnd, &size) : (uint8_t*)KV_ALLOC(pixelCount);
    if (data && !rle && !ImageStream_ReadExact(stream, data, pixelCount)) {
      KV_FREE(data);
      data = nullptr;
    }
    ok = data != nullptr;
    if (ok && rle) ok = Tga_DecodePackets(data, size, pixelCount, 1, emit);
    if (ok && !rle)
      for (int64_t i = 0; i < pixelCount; i++) emit(i, data + i);
    KV_FREE(data);
  } else if (rle) {
    int64_t size = 0;
    uint8_t* data = Tga_ReadPacketData(stream, dataEnd, &size);
    // The && keeps a null buffer away from the decoder.
    ok = data && Tga_DecodePackets(data, size, pixelCount, bpp,
                                   [&](int64_t i, const uint8_t* p) { CopyBytes(block + i * bpp, p, bpp); });
    KV_FREE(data);
  } else {
    ok = ImageStream_ReadExact(stream, block, blockBytes);
  }
  if (!ok) {
    KV_FREE(block);
    return -1;
  }

  const bool rightToLeft = (h.descriptor & 0x10) != 0, topDown = (h.descriptor & 0x20) != 0;
  // Pixels already stored left to right and top down need no second buffer; the image takes over
  // the block itself.
  if (!rightToLeft && topDown) {
    image->pixels = block;
    return 0;
  }
  uint8_t* out = (uint8_t*)KV_ALLOC(blockBytes);
  if (!out) {
    KV_FREE(block);
    return -1;
  }
  const int64_t pitch = image->pitch;
  for (int y = 0; y < h.height; y++) {
    // In a bottom-up file of 4 rows, output row 0 comes from stored row 3.
    const uint8_t* in = block + (topDown ? y : h.height - 1 - y) * pitch;
    uint8_t* o = out + y * pitch;
    if (!rightToLeft) {
      CopyBytes(o, in, pitch);
    } else {
      for (int x = 0; x < h.width; x++) CopyBytes(o + x * bpp, in + (int64_t)(h.width - 1 - x) * bpp, bpp);
    }
  }
  KV_FREE(block);
  // Handed over as the last step, so the failure paths above leave pixels unchanged.
  image->pixels = out;
  return 0;
}
