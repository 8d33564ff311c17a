// Korvan: saving BASEIMAGEs: the library's own BMP and DDS writers and the save
// entry points of all four formats (JPEG and PNG encode in KvUseCLib*).
// Leans on the write-only files of KvFile, the text conversions and the log.
#include <climits>

#include "KvBaseFunction.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoad.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvLog.h"
#include "KvMemory.h"

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

BaseImage_WidePath::BaseImage_WidePath(const char* path, int64_t length) {
  // A null path returns before any conversion, so text_ and ok_ keep their initial values.
  if (!path) return;
  // This has to come before NarrowEncoding is read below, since it may still be 0 until the
  // defaults are set up.
  if (TextDefaults.NarrowEncoding == 0 || TextDefaults.WideEncoding == 0) InitDefaultEncodings();
  const TextEncodingId from = TextDefaults.NarrowEncoding;
  // The first call has no target and just measures. The result is a byte count, which is why it is
  // compared with sizeof local_ and not with a number of characters.
  const int64_t needed = Text_Convert(path, length, from, nullptr, 0, KV_ENCODING_UTF16LE);
  if (needed <= 0) {
    ok_ = false;
    return;
  }
  WCHAR* target = local_;
  if (needed > (int64_t)sizeof local_) {
    // The two extra bytes leave room for one more 16-bit unit after the converted text.
    heap_ = (WCHAR*)KV_ALLOC(needed + 2);
    if (!heap_) {
      ok_ = false;
      return;
    }
    target = heap_;
  }
  if (Text_Convert(path, length, from, target, heap_ ? needed + 2 : sizeof local_, KV_ENCODING_UTF16LE) <= 0) {
    ok_ = false;
    return;
  }
  // Set last, so a failed conversion does not expose a half-filled buffer through text_.
  text_ = target;
}

// The text lives in local_ or heap_, so a pointer to it must not be used once this object is gone.
BaseImage_WidePath::~BaseImage_WidePath() { KV_FREE(heap_); }

BaseImage_CharPathCopy::BaseImage_CharPathCopy(const char* path, int64_t length) {
  if (!path) return;
  // A negative length gives an empty string here, whereas BaseImage_WidePath hands its length to
  // Text_Convert unchanged.
  if (length < 0) length = 0;
  char* buffer = local_;
  // One byte more than the text is needed for the closing zero.
  if (length + 1 > (int64_t)sizeof local_) {
    heap_ = (char*)KV_ALLOC(length + 16);
    if (!heap_) {
      ok_ = false;
      return;
    }
    buffer = heap_;
  }
  // The source needs no terminator within length, because the copy gets its own.
  CopyBytes(buffer, path, length);
  buffer[length] = 0;
  text_ = buffer;
}

BaseImage_CharPathCopy::~BaseImage_CharPathCopy() { KV_FREE(heap_); }

// Gives the writers an image whose pixels can be read row by row. The result says who owns them: 0
// means the view shares the caller's pixels, 1 means the view holds decoded pixels of its own, and
// -1 means there is nothing to read. Pass the result on to Save_ReleaseView.
int BaseImage_PlainView(const BASEIMAGE* image, BASEIMAGE* view) {
  *view = *image;
  if (!image->pixels) return -1;
  if (image->colorFormat.formatKind == 0) return 0;
  if (DecompressBaseImageBlocks(view, 0) != 0) return -1;  // view keeps the image's blocks; nothing to free
  return 1;
}

// Releases a view made by BaseImage_PlainView.
static void Save_ReleaseView(BASEIMAGE* view, int kind) {
  // A view of kind 0 points at the caller's pixels, so discarding it would take them away from the
  // caller's image.
  if (kind == 1) DiscardBaseImage(view);
}

// A short write counts as a failure even when OutFile_Write itself reports 0.
static bool Save_Write(HANDLE file, const void* data, uint64_t size) {
  uint64_t written = 0;
  return OutFile_Write(file, data, size, &written) == 0 && written == size;
}

// Stores the low byte first whatever the machine's byte order: 0x1234 becomes 34 12. Bits above 16
// are dropped, which Save_Put32 relies on when it passes the whole value for the lower half.
static inline void Save_Put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void Save_Put32(uint8_t* p, uint32_t v) {
  Save_Put16(p, v);
  Save_Put16(p + 2, v >> 16);
}

// ---------------------------------------------------------------------------
// BMP
// ---------------------------------------------------------------------------

// Converts one image row into blue, green, red triples.
static void Bmp_ConvertRow(BASEIMAGE* view, int y, uint8_t* out) {
  const ColorFormat* f = &view->colorFormat;
  const uint8_t* row = (const uint8_t*)view->pixels + (int64_t)y * view->pitch;
  const int bpp = f->bytesPerPixel;
  const bool mask = f->channelCount == 0;
  // The masks are matched exactly, so the two byte-copy paths below run just for whole-byte
  // channels in these two orders. Here red sits in the lowest byte and the triple has to be turned
  // round.
  const bool bgrLow = mask && f->blueMask == 0xFF0000 && f->greenMask == 0xFF00 && f->redMask == 0xFF;
  const bool rgbLow = mask && f->blueMask == 0xFF && f->greenMask == 0xFF00 && f->redMask == 0xFF0000;
  for (int x = 0; x < view->width; x++, out += 3) {
    const uint8_t* p = row + (int64_t)x * bpp;
    if (bgrLow && bpp == 4) {
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
    } else if (rgbLow && (bpp == 4 || bpp == 3)) {
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
    } else if (mask && bpp == 2) {
      const uint32_t v = BaseImage_Load16(p);
      auto channel = [v](uint32_t m, int shift, int width) -> uint8_t {
        // Brings a channel of any width to 8 bits. A 5-bit value of 31 becomes 31 << 3 = 248, with
        // the low bits left at 0; wider channels lose their low bits instead.
        const uint32_t c = (v & m) >> shift;
        return (uint8_t)(width <= 8 ? c << (8 - width) : c >> (width - 8));
      };
      out[0] = channel(f->blueMask, f->blueShift, f->blueWidth);
      out[1] = channel(f->greenMask, f->greenShift, f->greenWidth);
      out[2] = channel(f->redMask, f->redShift, f->redWidth);
    } else {
      int r = 0, g = 0, b = 0, a = 0;
      // Layouts without a shortcut, channel formats among them, go through the general reader.
      // Alpha is read but has no place in the triple.
      ReadBaseImagePixel(view, x, y, &r, &g, &b, &a);
      out[0] = (uint8_t)b, out[1] = (uint8_t)g, out[2] = (uint8_t)r;
    }
  }
}

int StoreBaseImageAsBmpW(const WCHAR* path, BASEIMAGE* image) {
  const int depth = image->colorFormat.colorDepth;
  const bool eightBit = depth == 8;
  if (!eightBit && depth != 16 && depth != 24 && depth != 32) return 0;  // nothing written, nothing touched
  if (image->width <= 0 || image->height <= 0) return -1;

  BASEIMAGE view;
  // Once the view exists, later exits have to pass through done, or decoded pixels would leak.
  const int viewKind = BaseImage_PlainView(image, &view);
  if (viewKind < 0) return -1;

  // BMP rows are padded to a multiple of 4 bytes. Five pixels take 15 bytes at 24 bits and are
  // stored as 16; at 8 bits they take 5 and are stored as 8.
  const int64_t rowBytes = eightBit ? ((int64_t)view.width + 3) / 4 * 4 : ((int64_t)view.width * 3 + 3) / 4 * 4;
  const int64_t pixelBytes = rowBytes * view.height;
  // The palette of 256 four-byte entries follows the 40-byte info header directly, so both are
  // built and written as one piece.
  const int infoBytes = eightBit ? 40 + 1024 : 40;
  uint8_t fileHeader[14];
  FillBytes(fileHeader, 0, sizeof fileHeader);
  fileHeader[0] = 'B';
  fileHeader[1] = 'M';

  int result = -1;
  HANDLE file = nullptr;
  uint8_t* info = (uint8_t*)KV_CALLOC(infoBytes);
  uint8_t* rows = nullptr;
  if (!info) {
    LogWriteUtf16(u"BITMAPINFO構造体用メモリの確保に失敗しました\n");
    goto done;
  }
  // The file size field has 32 bits, so the total is tested with the largest possible header, 54 +
  // 1024 bytes. An image too big for it gets no buffer and fails like a failed allocation.
  rows = pixelBytes + 54 + 1024 <= UINT32_MAX ? (uint8_t*)KV_CALLOC(pixelBytes) : nullptr;
  if (!rows) {
    LogWriteUtf16(u"グラフィック保存用メモリの確保に失敗しました\n");
    goto done;
  }
  // For a 5 x 2 image at 24 bits this is 54 + 2 * 16 = 86.
  Save_Put32(fileHeader + 2, (uint32_t)(54 + (eightBit ? 1024 : 0) + pixelBytes));
  // The offset of the pixel data: 14 + 40 bytes of headers, plus 1024 when there is a palette.
  Save_Put32(fileHeader + 10, eightBit ? 1078 : 54);
  Save_Put32(info, 40);
  Save_Put32(info + 4, (uint32_t)view.width);
  // A positive height marks the rows as stored bottom-up, which is why both loops below put image
  // row y at height - 1 - y.
  Save_Put32(info + 8, (uint32_t)view.height);
  Save_Put16(info + 12, 1);
  // Depths 16, 24 and 32 are all written as 24-bit triples.
  Save_Put16(info + 14, eightBit ? 8 : 24);
  if (eightBit) {
    for (int i = 0; i < 256; i++) {
      const PaletteEntry& e = view.colorFormat.palette[i];
      info[40 + i * 4] = e.blue, info[41 + i * 4] = e.green, info[42 + i * 4] = e.red;  // fourth byte stays 0
    }
    for (int y = 0; y < view.height; y++)
      CopyBytes(rows + (int64_t)(view.height - 1 - y) * rowBytes,
                (const uint8_t*)view.pixels + (int64_t)y * view.pitch, view.width);
  } else {
    for (int y = 0; y < view.height; y++) Bmp_ConvertRow(&view, y, rows + (int64_t)(view.height - 1 - y) * rowBytes);
  }

  // The whole file content is ready in memory by now, so a failure up to this point leaves an
  // existing file at this path untouched.
  EraseFile(path);
  file = OutFile_Open(path);
  if (!file) {
    LogWriteUtf16(u"ＢＭＰセーブ用ファイルのオープンに失敗しました\n");
    goto done;
  }
  {
    // The enclosing braces matter: C++ does not let the jumps to done enter the scope of an
    // initialised variable, so written has to end before the label.
    const bool written = Save_Write(file, fileHeader, sizeof fileHeader) && Save_Write(file, info, infoBytes) &&
                         Save_Write(file, rows, pixelBytes);
    OutFile_Close(file);
    // After a failed write the incomplete file stays on disk, and -1 is the caller's sign of it.
    result = written ? 0 : -1;
  }

done:
  KV_FREE(info);
  KV_FREE(rows);
  Save_ReleaseView(&view, viewKind);
  return result;
}

int StoreBaseImageAsBmp(const char* path, BASEIMAGE* image) { return StoreBaseImageAsBmpN(path, -1, image); }

int StoreBaseImageAsBmpN(const char* path, int64_t length, BASEIMAGE* image) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return StoreBaseImageAsBmpW(wide.get(), image);
}

// ---------------------------------------------------------------------------
// DDS
// ---------------------------------------------------------------------------

// Fills the pixel-format part (offset 80 on) and the caps of the header; -1
// after logging for a channel layout DDS cannot label.
static int Dds_SetPixelFormat(const ColorFormat* f, uint8_t* header) {
  // Two ways of describing pixels share these variables: flags 0x40 goes with a bit count and
  // masks, while flags 4 goes with a fourCC number and leaves the masks at 0.
  uint32_t flags = 0x40, fourCC = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
  const int channels = f->channelCount;
  if (channels != 0 && f->floatFlag) {
    // Both tables are indexed by channel count. Entries 0 and 3 are fillers, since the tests below
    // turn those counts away.
    static const uint32_t f16[5] = {0, 111, 112, 0, 113}, f32[5] = {0, 114, 115, 0, 116};
    if (f->bitsPerChannel != 16 && f->bitsPerChannel != 32) {
      LogWriteUtf16(u"ＤＤＳセーブエラー：非対応のfloat型ビット数です\n");
      return -1;
    }
    if (channels != 1 && channels != 2 && channels != 4) {
      LogWriteUtf16(u"ＤＤＳセーブエラー：非対応のfloat型チャンネル数です\n");
      return -1;
    }
    flags = 4;
    fourCC = f->bitsPerChannel == 16 ? f16[channels] : f32[channels];
  } else if (channels != 0 && f->bitsPerChannel == 16) {
    if (channels != 1 && channels != 2 && channels != 4) {
      LogWriteUtf16(u"ＤＤＳセーブエラー：非対応の整数型1チャンネル16ビットの型チャンネル数です\n");
      return -1;
    }
    flags = 4;
    // Three channels were refused above, so the last value stands for four.
    fourCC = channels == 1 ? 81 : channels == 2 ? 34 : 36;
  } else if (channels != 0 && f->bitsPerChannel == 8) {
    // Channel formats keep red in the first byte: the masks say so, so a reader
    // of the file gets the colours back in their places.
    static const uint32_t one[4] = {0xFF, 0, 0, 0}, two[4] = {0xFF00, 0xFF, 0, 0},
                          three[4] = {0xFF, 0xFF00, 0xFF0000, 0}, four[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    const uint32_t* m = channels == 1 ? one : channels == 2 ? two : channels == 3 ? three : four;
    bits = channels * 8;
    r = m[0], g = m[1], b = m[2], a = m[3];
  } else {
    // Mask formats end up here, as do channel formats of other integer widths; the depth and masks
    // are copied as they are.
    if (f->alphaWidth != 0) {
      flags = 0x41;
      // Adds to the word the caller has already stored at 108. StoreBaseImageAsDdsW must therefore
      // fill that word before calling, or its own store would wipe this bit.
      Save_Put32(header + 108, BaseImage_Load32(header + 108) | 0x2);
    }
    bits = f->colorDepth;
    r = f->redMask, g = f->greenMask, b = f->blueMask, a = f->alphaMask;
  }
  Save_Put32(header + 80, flags);
  Save_Put32(header + 84, fourCC);
  Save_Put32(header + 88, bits);
  Save_Put32(header + 92, r);
  Save_Put32(header + 96, g);
  Save_Put32(header + 100, b);
  Save_Put32(header + 104, a);
  return 0;
}

// Writes one record's rows, then the padding up to 8 bytes when asked. False
// when the record cannot be read or a write falls short.
static bool Dds_WriteImage(HANDLE file, const BASEIMAGE* image, bool pad) {
  BASEIMAGE view;
  const int kind = BaseImage_PlainView(image, &view);
  if (kind < 0) return false;
  const int64_t rowBytes = (int64_t)view.width * view.colorFormat.bytesPerPixel;
  bool ok = true;
  // Rows are written without the padding of the pitch, so they lie back to back in the file.
  for (int y = 0; y < view.height && ok; y++)
    ok = Save_Write(file, (const uint8_t*)view.pixels + (int64_t)y * view.pitch, rowBytes);
  const int64_t total = rowBytes * (view.height > 0 ? view.height : 0);
  if (ok && pad && total < 8) {
    static const uint8_t zeros[8] = {};
    ok = Save_Write(file, zeros, 8 - total);
  }
  Save_ReleaseView(&view, kind);
  return ok;
}

// The images array must hold faces * perFace records: a cube map with 3 levels needs 18. They are
// written in array order, so the caller decides how faces and levels follow each other. The header
// describes the first record alone.
int StoreBaseImageAsDdsW(const WCHAR* path, BASEIMAGE* images, int cubeMap, int levels) {
  const BASEIMAGE* first = images;
  const bool mip = levels >= 2;
  const int faces = cubeMap ? 6 : 1;
  const int perFace = mip ? levels : 1;
  // Every record is checked before the file is erased, so one bad level does not cost the caller
  // an existing file.
  for (int i = 0; i < faces * perFace; i++)
    if (!images[i].pixels || images[i].width < 0 || images[i].height < 0) return -1;

  uint8_t header[128];
  FillBytes(header, 0, sizeof header);
  header[0] = 'D', header[1] = 'D', header[2] = 'S', header[3] = ' ';
  Save_Put32(header + 4, 124);
  // The mip form sets one more bit, 0x20000, which goes with the level count stored at 28.
  Save_Put32(header + 8, mip ? 0x2100F : 0x100F);
  Save_Put32(header + 12, (uint32_t)first->height);
  Save_Put32(header + 16, (uint32_t)first->width);
  Save_Put32(header + 20, (uint32_t)(first->width * first->colorFormat.bytesPerPixel));
  Save_Put32(header + 28, mip ? (uint32_t)levels : 0);
  Save_Put32(header + 76, 32);
  Save_Put32(header + 108, mip ? 0x401008 : 0x1000);
  if (cubeMap) Save_Put32(header + 112, 0xFE00);
  if (Dds_SetPixelFormat(&first->colorFormat, header) != 0) return -1;  // before any file is touched

  EraseFile(path);
  HANDLE file = OutFile_Open(path);
  if (!file) {
    LogWriteUtf16(u"ＤＤＳセーブ用ファイルのオープンに失敗しました\n");
    return -1;
  }
  bool ok = Save_Write(file, header, sizeof header);
  // Stops at the first record that fails; the file is still closed below and keeps what was
  // written so far.
  for (int i = 0; i < faces * perFace && ok; i++) ok = Dds_WriteImage(file, &images[i], mip);
  OutFile_Close(file);
  return ok ? 0 : -1;
}

int StoreBaseImageAsDds(const char* path, BASEIMAGE* image) { return StoreBaseImageAsDdsN(path, -1, image); }

int StoreBaseImageAsDdsN(const char* path, int64_t length, BASEIMAGE* image) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  // One face and one level, so the record is written without padding.
  return StoreBaseImageAsDdsW(wide.get(), image, 0, 1);
}

// ---------------------------------------------------------------------------
// JPEG and PNG: the encoders take a char path as it is
// ---------------------------------------------------------------------------

int StoreBaseImageAsJpegW(const WCHAR* path, BASEIMAGE* image, int quality, int option) {
  // Exactly one of the two path arguments is passed on: the wide one here, the char one in
  // StoreBaseImageAsJpeg.
  return WriteBaseImageJpeg(path, nullptr, image, quality, option);
}

int StoreBaseImageAsJpeg(const char* path, BASEIMAGE* image, int quality, int option) {
  return WriteBaseImageJpeg(nullptr, path, image, quality, option);
}

int StoreBaseImageAsJpegN(const char* path, int64_t length, BASEIMAGE* image, int quality, int option) {
  // The copy supplies the terminator that a path given by length may lack, and it stays alive
  // until the encoder has returned.
  BaseImage_CharPathCopy copy(path, length);
  if (!copy.ok()) return -1;
  return StoreBaseImageAsJpeg(copy.get(), image, quality, option);
}

int StoreBaseImageAsPngW(const WCHAR* path, BASEIMAGE* image, int level) {
  return WriteBaseImagePng(path, nullptr, image, level);
}

int StoreBaseImageAsPng(const char* path, BASEIMAGE* image, int level) {
  return WriteBaseImagePng(nullptr, path, image, level);
}

int StoreBaseImageAsPngN(const char* path, int64_t length, BASEIMAGE* image, int level) {
  // As with JPEG, the copy must outlive the call that uses its text.
  BaseImage_CharPathCopy copy(path, length);
  if (!copy.ok()) return -1;
  return StoreBaseImageAsPng(copy.get(), image, level);
}
