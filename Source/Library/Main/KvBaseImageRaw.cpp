// Korvan: the library's own raw image formats: "BGRA" (a bare header and 8 or
// 16-bit B, G, R, A pixels) and "DBIM" (a dump of a whole BASEIMAGE).
#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"

int64_t BaseImage_FaceBytes(const BASEIMAGE* image);

int ReadBgraImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  uint8_t header[16];
  if (!ImageStream_ReadExact(stream, header, sizeof(header))) return -1;
  if (header[0] != 'B' || header[1] != 'G' || header[2] != 'R' || header[3] != 'A') return -1;
  const uint32_t channelBits = ImageLoad_LE32(header + 4);
  if (channelBits != 0x08080808 && channelBits != 0x10101010) return -1;
  const bool wide = channelBits == 0x10101010;
  const int32_t width = (int32_t)ImageLoad_LE32(header + 8), height = (int32_t)ImageLoad_LE32(header + 12);
  int64_t pitch = 0;
  if (!ImageLoad_SizeFits(width, height, wide ? 8 : 4, nullptr) || !ImageLoad_SizeFits(width, height, 4, &pitch))
    return -1;
  const int64_t remaining = ImageStream_Remaining(stream);
  if (remaining < pitch * height * (wide ? 2 : 1)) return -1;  // the file must hold every pixel

  if (!sizeOnly) {
    uint8_t* pixels = (uint8_t*)KV_ALLOC(pitch * height);
    if (!pixels) return -1;
    if (!wide) {
      if (!ImageStream_ReadExact(stream, pixels, pitch * height)) {
        KV_FREE(pixels);
        return -1;
      }
    } else {
      uint8_t* row = (uint8_t*)KV_ALLOC(pitch * 2);
      bool ok = row != nullptr;
      for (int y = 0; ok && y < height; y++) {
        ok = ImageStream_ReadExact(stream, row, pitch * 2);
        for (int64_t i = 0; ok && i < pitch; i++) pixels[y * pitch + i] = row[i * 2 + 1];  // the high bytes
      }
      KV_FREE(row);
      if (!ok) {
        KV_FREE(pixels);
        return -1;
      }
    }
    image->pixels = pixels;
  }
  InitColorFormatARGB8(&image->colorFormat);
  image->width = width;
  image->height = height;
  image->pitch = (int)pitch;
  return 0;
}

// The header fields of a dump describe a layout the library can work on: sizes,
// shifts and counts in range, and a pitch that holds a row.
static bool Dbim_Sane(const BASEIMAGE* image) {
  const ColorFormat& f = image->colorFormat;
  if (image->width <= 0 || image->height <= 0 || f.formatKind > 7) return false;
  if (image->imageCount < 0 || image->imageCount > 6 || image->mipCount < 0 || image->mipCount > 32) return false;
  if (f.formatKind != 0) return true;
  if (f.bytesPerPixel == 0 || f.bytesPerPixel > 16 || f.colorDepth > 32 || f.colorDepth > f.bytesPerPixel * 8)
    return false;
  if (f.channelCount != 0 && (f.channelCount > 4 || f.bitsPerChannel * f.channelCount != f.bytesPerPixel * 8))
    return false;
  const uint8_t shifts[5] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift, f.fillerShift};
  const uint8_t widths[5] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth, f.fillerWidth};
  for (int i = 0; i < 5; i++)
    if (shifts[i] > 31 || widths[i] > 32) return false;
  if (f.maxPaletteIndex < 0 || f.maxPaletteIndex > 255) return false;
  return image->pitch >= (int64_t)image->width * f.bytesPerPixel &&
         ImageLoad_SizeFits(image->pitch, image->height, 1, nullptr);
}

int ReadDbimImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  uint8_t head[4 + 24 + 8 + 5];
  if (!ImageStream_ReadExact(stream, head, 4) || head[0] != 'D' || head[1] != 'B' || head[2] != 'I' ||
      head[3] != 'M')
    return -1;
  FillBytes(image, 0, sizeof(*image));
  if (!ImageStream_ReadExact(stream, head + 4, sizeof(head) - 4)) return -1;
  image->width = (int32_t)ImageLoad_LE32(head + 4);
  image->height = (int32_t)ImageLoad_LE32(head + 8);
  image->pitch = (int32_t)ImageLoad_LE32(head + 12);
  image->mipCount = (int32_t)ImageLoad_LE32(head + 16);
  image->imageCount = (int32_t)ImageLoad_LE32(head + 20);
  const uint32_t offset = ImageLoad_LE32(head + 24);
  const uint64_t count = ImageLoad_LE32(head + 28) | (uint64_t)ImageLoad_LE32(head + 32) << 32;
  ColorFormat* f = &image->colorFormat;
  CopyBytes(f, head + 36, 5);  // kind, channel count, bits per channel, float flag, bytes per pixel
  if (f->formatKind == 0 && (f->bitsPerChannel == 0 || f->channelCount == 0)) {
    uint8_t rest[31];
    if (!ImageStream_ReadExact(stream, rest, sizeof(rest))) return -1;
    CopyBytes(&f->colorDepth, rest, 11);  // depth, filler shift and width, four widths, four shifts
    uint32_t* masks[5] = {&f->redMask, &f->greenMask, &f->blueMask, &f->alphaMask, &f->fillerMask};
    for (int i = 0; i < 5; i++) *masks[i] = ImageLoad_LE32(rest + 11 + i * 4);
    if (f->colorDepth <= 8) {
      uint8_t index[4];
      if (!ImageStream_ReadExact(stream, index, 4)) return -1;
      f->maxPaletteIndex = (int32_t)ImageLoad_LE32(index);
      if (!ImageStream_ReadExact(stream, f->palette, (uint64_t)4 << f->colorDepth)) return -1;
    }
  }
  if (!Dbim_Sane(image)) return -1;
  // The block must hold the image, and no block beyond KV_IMAGE_MAX_BYTES is
  // read: faces whose bytes pass it are refused before they are multiplied.
  const int faces = image->imageCount > 1 ? image->imageCount : 1;
  const int64_t faceBytes = BaseImage_FaceBytes(image);
  if (faceBytes < 0 || faceBytes > KV_IMAGE_MAX_BYTES / faces) return -1;
  if (count < (uint64_t)(faceBytes * faces) || count > (uint64_t)KV_IMAGE_MAX_BYTES) return -1;
  if (sizeOnly) return 0;

  const int64_t end = ImageStream_End(stream);
  if (end < 0 || offset >= (uint64_t)end || count > (uint64_t)(end - offset)) return -1;
  if (ImageStream_Seek(stream, offset, 0) != 0) return -1;
  void* pixels = KV_ALLOC(count);
  if (!pixels) return -1;
  if (!ImageStream_ReadExact(stream, pixels, count)) {
    KV_FREE(pixels);
    return -1;
  }
  image->pixels = pixels;
  return 0;
}
