// Korvan: the Windows layer of images and bitmaps: BASEIMAGEs from and to
// Windows bitmaps (a BITMAPINFO and its bits), DIB graphs (GDI DIB sections
// made from image files), desktop capture, the 16-bit DIB setting and the
// layered main window fed from a BASEIMAGE. Every GDI call goes through the
// WinApiTable.
#include <climits>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoad.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftImage.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

// Read by DibGraph_Describe each time a section is made, so a change affects later sections and
// leaves existing ones alone. While it is 0, a 16-bit format may get a 16-bit section with bit
// fields; otherwise that format falls through to the 24-bit or 8-bit cases.
int UseBitFieldDibOff = 0;

// The flag is stored inverted: 1 stores 0 and allows bit fields, while every other value, 0 and 2
// alike, stores 1 and turns them off.
int SetUseBitFieldDib(int flag) {
  UseBitFieldDibOff = flag != 1 ? 1 : 0;
  return 0;
}

// Rows of a DIB: bytes per row rounded up to 4, and the block size; false
// when the block would not fit an int.
static bool Bitmap_RowBytes(int64_t width, int64_t height, int64_t bitsPerPixel, int64_t* rowBytes) {
  // Width and depth are both at least 1 past this test, so a row is at least 4 bytes and the
  // division below cannot be by zero. Example: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes for 15 bytes of pixels.
  if (width <= 0 || height <= 0 || width > INT_MAX / 4) return false;
  *rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
  // Dividing instead of multiplying keeps the test itself from overflowing. A row longer than
  // INT_MAX gives a quotient of 0, which no height of 1 or more passes.
  return height <= INT_MAX / *rowBytes;
}

// A top-down BITMAPINFOHEADER with everything after the compression 0.
static void Bitmap_SetHeader(BITMAPINFOHEADER* h, int width, int height, int bitCount, DWORD compression) {
  // Only the header is cleared. Masks or a colour table behind it stay as they were, so a caller
  // that needs them must write them itself.
  FillBytes(h, 0, sizeof(*h));
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = width;
  // A negative biHeight is how a DIB says that its first row is the top one, so the height passed
  // in must be positive.
  h->biHeight = -height;
  h->biPlanes = 1;
  h->biBitCount = (WORD)bitCount;
  h->biCompression = compression;
}

// Valid only for a bitmap with BI_BITFIELDS, where three 32-bit masks follow the 40-byte header:
// index 0 is red at byte 40, 1 is green at 44 and 2 is blue at 48.
static uint32_t Bitmap_Mask(const BITMAPINFO* info, int index) {
  uint32_t mask;
  CopyBytes(&mask, (const uint8_t*)info + sizeof(BITMAPINFOHEADER) + index * 4, 4);
  return mask;
}

// ---------------------------------------------------------------------------
// BASEIMAGE from and to a Windows bitmap
// ---------------------------------------------------------------------------

// Any bitmap GDI can draw, as a new 24-bit top-down copy. 1, or -1.
static int Bitmap_ThroughGdi(const BITMAPINFO* info, const void* bits, int width, int height, BASEIMAGE* image) {
  EnsureWinApiTable();
  // Tested before anything is created, so a function absent from the table ends in -1 with nothing
  // to undo.
  if (!WinApi.CreateCompatibleDC || !WinApi.CreateDIBSection || !WinApi.SetDIBitsToDevice) return -1;
  HDC dc = WinApi.CreateCompatibleDC(nullptr);
  if (!dc) return -1;
  BITMAPINFO header;
  Bitmap_SetHeader(&header.bmiHeader, width, height, 24, BI_RGB);
  void* sectionBits = nullptr;
  HBITMAP section = WinApi.CreateDIBSection(dc, &header, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
  if (!section || !sectionBits) {
    LogWriteUtf16(u"ＤＩＢの作成に失敗しました3\n");
    if (section) WinApi.DeleteObject(section);
    WinApi.DeleteDC(dc);
    return -1;
  }
  // The row size is taken from the section GDI really made, not from our own arithmetic, because
  // the copy below runs over GDI's memory with it.
  BITMAP described;
  FillBytes(&described, 0, sizeof described);
  WinApi.GetObjectA(section, sizeof described, &described);
  const int64_t rowBytes = ((int64_t)described.bmWidthBytes + 3) / 4 * 4;
  const int64_t rows = described.bmHeight < 0 ? -(int64_t)described.bmHeight : described.bmHeight;
  HGDIOBJ previous = WinApi.SelectObject(dc, section);
  // A bitmap GDI cannot draw (a compression it does not know) leaves the
  // section black: that is a failure, not a converted image.
  const int drawn = WinApi.SetDIBitsToDevice(dc, 0, 0, (DWORD)width, (DWORD)height, 0, 0, 0, (UINT)height, bits,
                                             info, DIB_RGB_COLORS);
  // The section has to leave the device context before it can be deleted, as GDI does not delete a
  // bitmap that is still selected.
  WinApi.SelectObject(dc, previous);
  WinApi.DeleteDC(dc);
  // The row and height checks guarantee that the block copied below has room for width * 3 bytes
  // in each row and exactly the rows the image claims.
  if (drawn <= 0 || rowBytes < (int64_t)width * 3 || rows != height) {
    WinApi.DeleteObject(section);
    return -1;
  }
  // The pixels move to a KV_ALLOC block because the section's memory disappears with the section.
  // The image owns that block afterwards.
  void* pixels = KV_ALLOC(rows * rowBytes);
  if (!pixels) {
    LogWriteUtf16(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    WinApi.DeleteObject(section);
    return -1;
  }
  CopyBytes(pixels, sectionBits, rows * rowBytes);
  WinApi.DeleteObject(section);
  // Only format, pitch and pixels are set here; BaseImageFromDib has already stored the width and
  // height.
  InitColorFormatRGB8(&image->colorFormat);
  image->pitch = (int)rowBytes;
  image->pixels = pixels;
  return 1;
}

// Returns 1 when the image owns freshly allocated pixels, the value of copy when it merely points
// at the caller's bits, and -1 on failure. A caller must look at the result to know whether there
// is a block to free: a bitmap that goes through GDI comes back as 1 even if no copy was asked
// for.
int BaseImageFromDib(const BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy) {
  if (!info || !bits || !image) return -1;
  // Cleared before any other check, so that on each later failure image->pixels is null.
  FillBytes(image, 0, sizeof(*image));
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // INT_MIN has no positive counterpart in an int, so it must be refused before the negation
  // below.
  if (h.biHeight == INT_MIN) return -1;
  const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const int bitCount = h.biBitCount;
  int64_t rowBytes = 0;
  // A header may carry a bit count of 0; it is counted as 1 here so that the size limits can still
  // be tested. The resulting row size is used only on the direct path, where the count is 16, 24
  // or 32.
  if (!Bitmap_RowBytes(width, height, bitCount > 0 ? bitCount : 1, &rowBytes)) return -1;
  image->width = width;
  image->height = height;

  // Only top-down rows can be used as they lie. A bottom-up bitmap, a palette or a compressed one
  // is drawn by GDI into a top-down 24-bit section instead.
  const bool direct = h.biHeight < 0 && (bitCount == 16 || bitCount == 24 || bitCount == 32) &&
                      (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS);
  if (!direct) return Bitmap_ThroughGdi(info, bits, width, height, image);

  ColorFormat* f = &image->colorFormat;
  if (h.biCompression == BI_BITFIELDS) {
    InitColorFormatFromMasks(f, bitCount, Bitmap_Mask(info, 0), Bitmap_Mask(info, 1), Bitmap_Mask(info, 2), 0, 0, 0,
                             0);
  } else if (bitCount == 16) {
    InitColorFormatX1R5G5B5(f);
    RecomputeUnusedBitsMask(f);
  } else if (bitCount == 24) {
    InitColorFormatRGB8(f);
    RecomputeUnusedBitsMask(f);
  } else {
    return -1;  // a top-down 32-bit bitmap without bit fields is not taken
  }
  // DIB rows are padded to 4 bytes, so the pitch is the rounded size and not width times bytes per
  // pixel.
  image->pitch = (int)rowBytes;
  if (copy == 1) {
    void* pixels = KV_ALLOC(rowBytes * height);
    if (!pixels) return -1;
    CopyBytes(pixels, bits, rowBytes * height);
    image->pixels = pixels;
    return 1;
  }
  // The image borrows the caller's memory here, so bits must outlive it and must not be freed
  // through it. The cast drops const: writing to the image writes to the caller's bitmap.
  image->pixels = (void*)bits;
  return copy;
}

// Returns 1 when *bits is a new block for the caller to free, the value of copy when *bits is the
// image's own pixel memory, and -1 on failure. For an 8-bit result info needs room for the header
// and 256 colour entries, 1064 bytes, which is far more than sizeof(BITMAPINFO).
int BaseImageToDib(BASEIMAGE* image, BITMAPINFO* info, void** bits, int copy, int force24) {
  // Nulled before the other arguments are checked, so a failed call does not leave an old pointer
  // behind.
  if (bits) *bits = nullptr;
  if (!image || !info || !bits || !image->pixels) return -1;
  if (image->colorFormat.formatKind != 0) return -1;  // blocks have no DIB form; decode them first
  const ColorFormat* f = &image->colorFormat;
  const int width = image->width, height = image->height;
  // A palette image keeps its 8 bits unless force24 is set; then it takes the transcoding path at
  // the end like any other format that is not RGB8.
  const bool eightBit = f->colorDepth == 8 && f->channelCount == 0 && force24 == 0;
  int64_t rowBytes = 0;
  if (!Bitmap_RowBytes(width, height, eightBit ? 8 : 24, &rowBytes)) return -1;
  FillBytes(info, 0, sizeof(BITMAPINFO));  // the header and the first colour entry
  Bitmap_SetHeader(&info->bmiHeader, width, height, eightBit ? 8 : 24, BI_RGB);
  const uint8_t* src = (const uint8_t*)image->pixels;

  if (eightBit) {
    // All 256 entries are written whatever the image uses, since biClrUsed stays 0 and that means
    // a full table for an 8-bit DIB.
    for (int i = 0; i < 256; i++) {
      const PaletteEntry& e = f->palette[i];
      info->bmiColors[i] = RGBQUAD{e.blue, e.green, e.red, 0};
    }
    // Sharing works only if the image's rows already have the DIB's padding. At 8 bits a width of
    // 10 needs 12 bytes per row, so an image with a pitch of 10 is copied even when no copy was
    // asked for.
    if (copy != 1 && rowBytes == image->pitch) {
      *bits = image->pixels;
      return copy;
    }
    // Zeroed memory matters because the loop copies just the pixels of each row, leaving the
    // padding bytes at 0.
    uint8_t* out = (uint8_t*)KV_CALLOC(rowBytes * height);
    *bits = out;
    if (!out) return -1;
    for (int y = 0; y < height; y++) CopyBytes(out + y * rowBytes, src + (int64_t)y * image->pitch, width);
    return 1;
  }

  // These masks put blue in the lowest byte, then green, then red, which is the byte order of a
  // 24-bit BI_RGB bitmap. Such pixels can be shared or copied without conversion.
  const bool rgb8 = f->channelCount == 0 && f->colorDepth == 24 && f->redMask == 0xFF0000 && f->greenMask == 0xFF00 &&
                    f->blueMask == 0xFF;
  if (rgb8 && copy != 1 && rowBytes == image->pitch) {
    *bits = image->pixels;
    return copy;
  }
  uint8_t* out = (uint8_t*)KV_CALLOC(rowBytes * height);
  *bits = out;
  if (!out) return -1;
  if (rgb8) {
    for (int y = 0; y < height; y++) CopyBytes(out + y * rowBytes, src + (int64_t)y * image->pitch, (int64_t)width * 3);
    return 1;
  }
  ColorFormat target;
  InitColorFormatRGB8(&target);
  // Every remaining format is converted over the whole image, from the image's pitch to the padded
  // DIB pitch.
  TranscodePixelRect(out, (int)rowBytes, &target, image->pixels, image->pitch, f, nullptr, 0, nullptr, PixelPoint{0, 0},
                     RECT{0, 0, width, height}, 0, 0, 0, 0, 0, 0, 0, 0);
  return 1;
}

// Always makes a copy, which the caller frees, and returns 0 on success, unlike BaseImageToDib.
// The pixels must already be in the byte order of a 24-bit DIB, since nothing is converted.
int MakeBitmapInfoFromRGB(BITMAPINFO* info, int width, int height, int pitch, const void* pixels, void** bits) {
  if (!info || !pixels || !bits) return -1;
  int64_t rowBytes = 0;
  if (!Bitmap_RowBytes(width, height, 24, &rowBytes)) return -1;
  // A pitch of 0 means packed rows. At width 5 that is 15 bytes against 16 in the DIB, so the rows
  // are copied one at a time; at width 4 both are 12 and one copy does.
  const int64_t sourcePitch = pitch != 0 ? pitch : (int64_t)width * 3;
  uint8_t* out = (uint8_t*)KV_CALLOC(rowBytes * height);
  if (!out) return -1;
  const uint8_t* src = (const uint8_t*)pixels;
  if (sourcePitch == rowBytes) {
    CopyBytes(out, src, rowBytes * height);
  } else {
    for (int y = 0; y < height; y++) CopyBytes(out + y * rowBytes, src + y * sourcePitch, (int64_t)width * 3);
  }
  // Written only after the allocation succeeded, so info and *bits are untouched on failure.
  Bitmap_SetHeader(&info->bmiHeader, width, height, 24, BI_RGB);
  *bits = out;
  return 0;
}

// ---------------------------------------------------------------------------
// DIB graphs
// ---------------------------------------------------------------------------

// Fills the header of the section to make and says how many colour entries
// follow it. The format, when given, describes the pixels the caller wants;
// a format the section cannot carry is rewritten to RGB8.
static void DibGraph_Describe(const BITMAPINFO* info, ColorFormat* format, BITMAPINFO* header) {
  // The header always gets the positive height, which Bitmap_SetHeader turns into a top-down one,
  // whichever way the source rows run.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const int depth = format ? format->colorDepth : 0;
  // A 16-bit format gets a 16-bit section only when bit fields are allowed and dithering is off.
  const bool bitFields16 = depth == 16 && UseBitFieldDibOff == 0 && ImageLoadGlobals.ditherMode == 0;
  // A 24-bit source has nothing to fill a wider pixel with, so it gets a 24-bit section. A 32-bit
  // format with a 32-bit bitmap keeps its own masks.
  const bool bitFieldsWide = depth > 24 && h.biBitCount != 24;
  if (format && (bitFields16 || bitFieldsWide)) {
    Bitmap_SetHeader(&header->bmiHeader, width, height, depth, BI_BITFIELDS);
    const uint32_t masks[3] = {format->redMask, format->greenMask, format->blueMask};
    // The 12 bytes run past the single colour entry of a BITMAPINFO, so the header must come from
    // a larger block, as CreateDIBGraph allocates it.
    CopyBytes((uint8_t*)header + sizeof(BITMAPINFOHEADER), masks, sizeof masks);
    return;
  }
  if (format && (depth == 24 || depth == 32)) {
    if (depth == 32) InitColorFormatRGB8(format);  // met only with a 24-bit bitmap
    Bitmap_SetHeader(&header->bmiHeader, width, height, 24, BI_RGB);
    return;
  }
  // No format, a 16-bit one the settings make 24-bit, or one of another depth.
  if (h.biBitCount == 8) {
    Bitmap_SetHeader(&header->bmiHeader, width, height, 8, h.biCompression);
    // A biClrUsed of 0 stands for the full table, and 256 or more is held to 256 entries. With 16
    // used colours 64 bytes are copied and the other entries keep the zeros of the allocation.
    const DWORD entries = h.biClrUsed != 0 && h.biClrUsed < 256 ? h.biClrUsed : 256;
    CopyBytes(header->bmiColors, info->bmiColors, entries * sizeof(RGBQUAD));
    return;
  }
  Bitmap_SetHeader(&header->bmiHeader, width, height, 24, BI_RGB);
  if (format) InitColorFormatRGB8(format);
}

// Returns a section that the caller deletes, or null. The caller keeps info and bits, which are no
// longer needed afterwards. The format is both input and output: it may come back as RGB8 when the
// section could not carry what was asked for.
HBITMAP CreateDIBGraph(const BITMAPINFO* info, const void* bits, int mirror, ColorFormat* format) {
  if (!info || !bits) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return nullptr;
  EnsureWinApiTable();
  if (!WinApi.CreateCompatibleDC || !WinApi.CreateDIBSection || !WinApi.StretchDIBits || !WinApi.SetDIBitsToDevice)
    return nullptr;
  HDC dc = WinApi.CreateCompatibleDC(nullptr);
  if (!dc) return nullptr;

  // Taken before DibGraph_Describe runs, since that may rewrite the format.
  const int depth = format ? format->colorDepth : 0;
  // Room for the masks or the colour table, whichever the header may get: a
  // 16-bit format that the settings make 24-bit takes an 8-bit bitmap's table.
  int room = format && (depth == 16 || (depth > 24 && h.biBitCount != 24)) ? 12 : 0;
  // A table has 4 bytes for each of 2^biBitCount colours: 1024 bytes for 8 bits and 64 for 4 bits.
  // For 1 bit it is 8, so with a 16-bit format the 12 bytes of masks decide.
  if (h.biBitCount <= 8 && (4 << h.biBitCount) > room) room = 4 << h.biBitCount;
  // At least 4 bytes follow the header, so the block is never smaller than a BITMAPINFO.
  BITMAPINFO* header = (BITMAPINFO*)KV_CALLOC(sizeof(BITMAPINFOHEADER) + (room > 4 ? room : 4));
  if (!header) {
    LogWriteUtf16(u"メモリの確保に失敗しました in CreateDIBGraph \n");
    WinApi.DeleteDC(dc);
    return nullptr;
  }
  DibGraph_Describe(info, format, header);

  void* sectionBits = nullptr;
  HBITMAP section = WinApi.CreateDIBSection(dc, header, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
  // The section has its own description once created, so the header goes before the result is even
  // tested, and no later exit has to free it.
  KV_FREE(header);
  if (!section) {
    LogWriteUtf16(u"ＤＩＢの作成に失敗しました3\n");
    WinApi.DeleteDC(dc);
    return nullptr;
  }
  if (!sectionBits) {
    LogWriteUtf16(u"ＤＩＢの作成に失敗しました2\n");
    WinApi.DeleteObject(section);
    WinApi.DeleteDC(dc);
    return nullptr;
  }

  const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  HGDIOBJ previous = WinApi.SelectObject(dc, section);
  // The mirror flag mirrors left to right only: the destination keeps the
  // section's own row order.
  const int drawn =
      mirror ? WinApi.StretchDIBits(dc, 0, 0, width, height, width - 1, 0, -width, height, bits, info,
                                    DIB_RGB_COLORS, SRCCOPY)
             : WinApi.SetDIBitsToDevice(dc, 0, 0, (DWORD)width, (DWORD)height, 0, 0, 0, (UINT)height, bits, info,
                                        DIB_RGB_COLORS);
  // A bitmap can be selected into only one device context at a time, so the section is released
  // from this one before the caller gets it.
  WinApi.SelectObject(dc, previous);
  WinApi.DeleteDC(dc);
  if (drawn <= 0) {  // the caller's bitmap could not be drawn: no blank section passes for it
    WinApi.DeleteObject(section);
    return nullptr;
  }
  return section;
}

HBITMAP LoadDIBGraphW(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind, int mirror,
                      ColorFormat* format) {
  // The load works from a snapshot of the settings taken here, not from the shared ones.
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings, 0);
  BASEIMAGE image;
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  if (ReadImageUsingSettings(&settings, path, memImage, memSize, sourceKind, 1, 0, 0, &image, &info, &bits) != 0)
    return nullptr;
  HBITMAP dib = CreateDIBGraph(info, bits, mirror, format);
  // CreateDIBGraph has drawn the pixels into the section's own memory, so both blocks can go
  // whether or not it succeeded.
  KV_FREE(bits);
  KV_FREE(info);
  return dib;
}

HBITMAP LoadDIBGraphN(const char* path, int64_t length, const void* memImage, int64_t memSize, int sourceKind,
                      int mirror, ColorFormat* format) {
  // The converted path lives in this object and must last until the call below returns. The
  // conversion comes first even for an image in memory, so a path that fails to convert fails that
  // load too.
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return nullptr;
  return LoadDIBGraphW(wide.get(), memImage, memSize, sourceKind, mirror, format);
}

HBITMAP LoadDIBGraph(const char* path, const void* memImage, int64_t memSize, int sourceKind, int mirror,
                     ColorFormat* format) {
  return LoadDIBGraphN(path, -1, memImage, memSize, sourceKind, mirror, format);
}

HBITMAP LoadDIBGraphFromFileW(const WCHAR* path, int mirror, ColorFormat* format) {
  // No memory image and source kind 0 select the file at path.
  return LoadDIBGraphW(path, nullptr, 0, 0, mirror, format);
}

HBITMAP LoadDIBGraphFromFileN(const char* path, int64_t length, int mirror, ColorFormat* format) {
  return LoadDIBGraphN(path, length, nullptr, 0, 0, mirror, format);
}

HBITMAP LoadDIBGraphFromFile(const char* path, int mirror, ColorFormat* format) {
  return LoadDIBGraphFromFileN(path, -1, mirror, format);
}

// The colour section decides the result. A missing alpha image still returns 0 with *alphaDib
// null, so callers must test it. If the colour load fails, *alphaDib is not written.
int LoadDIBGraphPairFromFileW(const WCHAR* path, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                              ColorFormat* format) {
  if (!colorDib) return -1;
  *colorDib = LoadDIBGraphFromFileW(path, mirror, format);
  if (!*colorDib) return -1;
  if (alphaDib) {
    // The buffer is 512 bytes, 256 wide characters, and its size is passed on in bytes, not
    // characters.
    WCHAR alphaPath[512 / sizeof(WCHAR)];
    MakeAlphaImagePath(path, alphaPath, (int)sizeof alphaPath);
    *alphaDib = LoadDIBGraphFromFileW(alphaPath, mirror, format);
  }
  return 0;
}

int LoadDIBGraphPairFromFileN(const char* path, int64_t length, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                              ColorFormat* format) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return LoadDIBGraphPairFromFileW(wide.get(), colorDib, alphaDib, mirror, format);
}

int LoadDIBGraphPairFromFile(const char* path, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                             ColorFormat* format) {
  return LoadDIBGraphPairFromFileN(path, -1, colorDib, alphaDib, mirror, format);
}

int LoadDIBGraphPairW(const WCHAR* path, const void* colorMem, int64_t colorSize, const void* alphaMem,
                      int64_t alphaSize, int sourceKind, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                      ColorFormat* format) {
  // Kind 0 reads both images from files and kind 1 reads both from memory; any other kind is
  // refused.
  if (sourceKind == 0) return LoadDIBGraphPairFromFileW(path, colorDib, alphaDib, mirror, format);
  if (sourceKind != 1 || !colorDib) return -1;
  *colorDib = LoadDIBGraphW(nullptr, colorMem, colorSize, 1, mirror, format);
  if (!*colorDib) return -1;
  // Without alpha memory *alphaDib is left as it was, whereas the file version always writes it.
  // Callers should set it to null beforehand.
  if (alphaDib && alphaMem && alphaSize != 0) *alphaDib = LoadDIBGraphW(nullptr, alphaMem, alphaSize, 1, mirror, format);
  return 0;
}

int LoadDIBGraphPairN(const char* path, int64_t length, const void* colorMem, int64_t colorSize, const void* alphaMem,
                      int64_t alphaSize, int sourceKind, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                      ColorFormat* format) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return LoadDIBGraphPairW(wide.get(), colorMem, colorSize, alphaMem, alphaSize, sourceKind, colorDib, alphaDib,
                           mirror, format);
}

int LoadDIBGraphPair(const char* path, const void* colorMem, int64_t colorSize, const void* alphaMem,
                     int64_t alphaSize, int sourceKind, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                     ColorFormat* format) {
  return LoadDIBGraphPairN(path, -1, colorMem, colorSize, alphaMem, alphaSize, sourceKind, colorDib, alphaDib,
                           mirror, format);
}

// ---------------------------------------------------------------------------
// Desktop capture
// ---------------------------------------------------------------------------

int CaptureDesktopIntoBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* image, int dstX, int dstY) {
  if (x1 >= x2 || y1 >= y2 || !image) return -1;
  // The Direct3D 11 back end's own capture first; the GDI capture otherwise.
  if (Backend.kind == KV_BACKEND_D3D11 &&
      Graphics_D3D11_Desktop_CaptureToBaseImage(x1, y1, x2, y2, image, dstX, dstY) == 0)
    return 0;

  // The subtraction is done in 64 bits because two far-apart int coordinates could overflow an
  // int.
  int64_t width = (int64_t)x2 - x1, height = (int64_t)y2 - y1;
  // The capture is cut at the image's right and bottom edges. With x1 = 100, x2 = 300, dstX = 50
  // and an image 200 wide, 250 exceeds 200 and the width becomes 150.
  if ((int64_t)x2 + dstX - x1 > image->width) width = (int64_t)image->width - dstX;
  if ((int64_t)y2 + dstY - y1 > image->height) height = (int64_t)image->height - dstY;
  int64_t rowBytes = 0;
  // A destination at or beyond the right or bottom edge leaves a size of 0 or less and ends here.
  if (width <= 0 || height <= 0 || !Bitmap_RowBytes(width, height, 32, &rowBytes)) return -1;

  EnsureWinApiTable();
  if (!WinApi.GetDC || !WinApi.ReleaseDC || !WinApi.GetDesktopWindow || !WinApi.CreateDIBSection ||
      !WinApi.CreateCompatibleDC || !WinApi.BitBlt)
    return -1;
  HWND window = WindowSystemState.mainWindow;
  HDC windowDc = WinApi.GetDC(window);
  if (!windowDc) return -1;
  BITMAPINFO header;
  Bitmap_SetHeader(&header.bmiHeader, (int)width, (int)height, 32, BI_RGB);
  void* bits = nullptr;
  HBITMAP section = WinApi.CreateDIBSection(windowDc, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memoryDc = WinApi.CreateCompatibleDC(windowDc);
  // The window's context served only as the model for the section and the memory context, so it is
  // returned before their results are checked.
  WinApi.ReleaseDC(window, windowDc);
  if (!section || !bits || !memoryDc) {
    if (memoryDc) WinApi.DeleteDC(memoryDc);
    if (section) WinApi.DeleteObject(section);
    return -1;
  }
  HGDIOBJ previous = WinApi.SelectObject(memoryDc, section);
  HWND desktop = WinApi.GetDesktopWindow();
  HDC desktopDc = WinApi.GetDC(desktop);
  const BOOL copied =
      desktopDc && WinApi.BitBlt(memoryDc, 0, 0, (int)width, (int)height, desktopDc, x1, y1, SRCCOPY);
  if (desktopDc) WinApi.ReleaseDC(desktop, desktopDc);

  int result = -1;
  if (copied) {  // a desktop that could not be read is no capture
    // A temporary image laid over the section's memory. It owns nothing and is not to be freed as
    // an image.
    BASEIMAGE view;
    FillBytes(&view, 0, sizeof view);
    InitColorFormatXRGB8(&view.colorFormat);
    view.width = (int)width;
    view.height = (int)height;
    view.pitch = (int)rowBytes;
    view.pixels = bits;
    // The section holds only the captured part, so the source rectangle starts at 0, 0 and not at
    // x1, y1.
    result = CopyBaseImageRect(0, 0, (int)width, (int)height, dstX, dstY, &view, image);
  }
  // This must stay after the copy, because view.pixels points into the section. The bitmap is
  // deselected first so that it can be deleted.
  WinApi.SelectObject(memoryDc, previous);
  WinApi.DeleteDC(memoryDc);
  WinApi.DeleteObject(section);
  return result;
}

// ---------------------------------------------------------------------------
// The layered main window
// ---------------------------------------------------------------------------

static int Bitmap_UpdateLayered(BASEIMAGE* image, int x1, int y1, int x2, int y2, bool rect, int premultiplied) {
  // Without rect the four coordinates are ignored and a null rectangle is passed on, so the zeros
  // given by the whole-image versions do not mean an empty area.
  RECT r = {x1, y1, x2, y2};
  return UpdateLayeredWindowImage(image, rect ? &r : nullptr, nullptr, 1, premultiplied);
}

int UpdateLayeredWindowFromBaseImage(BASEIMAGE* image) { return Bitmap_UpdateLayered(image, 0, 0, 0, 0, false, 0); }
int UpdateLayeredWindowFromBaseImageRect(BASEIMAGE* image, int x1, int y1, int x2, int y2) {
  return Bitmap_UpdateLayered(image, x1, y1, x2, y2, true, 0);
}
// Differs from the plain version only in the last flag, which tells UpdateLayeredWindowImage that
// the colours are already multiplied by alpha.
int UpdateLayeredWindowFromPremulBaseImage(BASEIMAGE* image) { return Bitmap_UpdateLayered(image, 0, 0, 0, 0, false, 1); }
int UpdateLayeredWindowFromPremulBaseImageRect(BASEIMAGE* image, int x1, int y1, int x2, int y2) {
  return Bitmap_UpdateLayered(image, x1, y1, x2, y2, true, 1);
}
