// Korvan: the glue to libpng. The general PNG reader (any PNG libpng decodes,
// from any stream) and the PNG writer (8-bit RGB or RGBA from any BASEIMAGE).
// libpng's default handlers print its messages on standard error; every
// libpng error ends the call with -1.
#include <png.h>

#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The I/O record handed to libpng: the stream and its end position.
struct PngStreamReader {
  StreamInterface* stream;
  int64_t end;
};

}  // namespace

// libpng takes no byte count back from this callback, so it must either fill the whole buffer or
// leave through png_error, which jumps to the reader's setjmp and does not return. Comparing end
// minus position avoids adding length to a position: with end 100 and position 96, a request for 8
// fails because only 4 bytes remain.
static void PngStreamReader_Read(png_structp png, png_bytep buffer, size_t length) {
  PngStreamReader* r = (PngStreamReader*)png_get_io_ptr(png);
  const int64_t at = ImageStream_Tell(r->stream);
  if (at < 0 || r->end - at < (int64_t)length || !ImageStream_ReadExact(r->stream, buffer, length))
    png_error(png, "Read Error");
}

// libpng keeps the pointer to the reader, not a copy, so the record must live until the read
// struct is destroyed. The end is taken once here and serves both the read callback and the size
// check in ReadPngImageLib.
static int PngStreamReader_Attach(png_structp png, PngStreamReader* reader, StreamInterface* stream) {
  reader->stream = stream;
  reader->end = ImageStream_End(stream);
  png_set_read_fn(png, reader, PngStreamReader_Read);
  return 0;
}

// The palette of a palette PNG: PLTE colours with alpha 0, and with tRNS the
// listed alphas, 255 for the rest of the palette's entries.
static void Png_SetPalette(png_structp png, png_infop info, ColorFormat* f) {
  InitColorFormatPalette8(f);
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &plte, &count) == 0) count = 0;
  // The loop below writes palette[i], and the second loop treats 256 as the full table, so the
  // count may not go past it.
  if (count > 256) count = 256;
  for (int i = 0; i < count; i++) {
    f->palette[i].blue = plte[i].blue;
    f->palette[i].green = plte[i].green;
    f->palette[i].red = plte[i].red;
    f->palette[i].alpha = 0;
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    png_get_tRNS(png, info, &alpha, &alphaCount, &key);
    // With 4 colours and 2 listed alphas, entries 0 and 1 take the listed values, 2 and 3 become
    // 255, and entries from 4 on are left as they were.
    for (int i = 0; i < 256; i++) {
      if (i < alphaCount && alpha) f->palette[i].alpha = alpha[i];
      else if (i < count) f->palette[i].alpha = 255;
    }
    // The alpha fields are set only when tRNS exists; without it the zero alphas written above are
    // not declared as an alpha channel.
    f->alphaWidth = 8;
    f->alphaShift = 24;
    f->alphaMask = 0xFF000000;
  }
}

// Rows of (gray, alpha), keyed gray or keyed B, G, R expanded into B, G, R, A.
static uint8_t* Png_ExpandToArgb(const uint8_t* rows, size_t rowBytes, int width, int height, int colorType,
                                 int depth, const png_color_16* key) {
  // The output is tightly packed at width * 4 bytes per row, which is why the caller switches the
  // pitch to argbPitch. The caller owns the block.
  uint8_t* out = (uint8_t*)KV_ALLOC((int64_t)width * 4 * height);
  if (!out) return nullptr;
  const int maxSample = depth < 8 ? (1 << depth) - 1 : 255;
  for (int y = 0; y < height; y++) {
    const uint8_t* in = rows + y * rowBytes;
    uint8_t* o = out + (int64_t)y * width * 4;
    for (int x = 0; x < width; x++, o += 4) {
      if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        o[0] = o[1] = o[2] = in[x * 2];
        o[3] = in[x * 2 + 1];
      } else if (colorType == PNG_COLOR_TYPE_GRAY) {
        // The key is compared with the raw sample, before scaling. At depth 2 maxSample is 3, so
        // sample 2 is stored as 2 * 255 / 3 = 170 but still matches a key of 2.
        const int v = in[x];
        o[0] = o[1] = o[2] = (uint8_t)(v * 255 / maxSample);
        o[3] = v == key->gray ? 0 : 255;
      } else {
        o[0] = in[x * 3];
        o[1] = in[x * 3 + 1];
        o[2] = in[x * 3 + 2];
        o[3] = (o[0] == key->blue && o[1] == key->green && o[2] == key->red) ? 0 : 255;
      }
    }
  }
  return out;
}

int ReadPngImageLib(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  uint8_t signature[8];
  const bool read = ImageStream_ReadExact(stream, signature, 8);
  // Rewinds so that libpng reads the signature itself, in step with png_set_sig_bytes(png, 0)
  // below.
  ImageStream_Seek(stream, 0, 0);
  if (!read || std::memcmp(signature, kSignature, 8) != 0) return -1;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  // Everything a libpng error must release lives in volatile locals.
  png_bytepp volatile table = nullptr;
  png_bytep volatile rowBlock = nullptr;
  uint8_t* volatile pixels = nullptr;
  PngStreamReader reader;
  // Every png_error after this point lands here. rowBlock came from png_malloc, so it has to be
  // released while png still exists, before the struct is destroyed.
  if (setjmp(png_jmpbuf(png))) {
    if (rowBlock) png_free(png, rowBlock);
    KV_FREE(table);
    KV_FREE(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    image->pixels = nullptr;
    return -1;
  }

  PngStreamReader_Attach(png, &reader, stream);
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  png_set_strip_16(png);
  // Samples below 8 bits are unpacked to one byte each but keep their small values, so gray needs
  // the scaling done further down, while palette indices are right as they are.
  png_set_packing(png);
  png_set_packswap(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);  // interlaced images are read whole as well
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  int64_t argbPitch = 0;
  // Both checks run before any allocation, and for sizeOnly calls too; the second covers the
  // four-byte form a keyed or gray-alpha image grows into. The limit after them is computed in
  // double: a 1000-byte stream may claim at most 1000 * 1032 + 65536 = 1097536 bytes of rows.
  if (!ImageLoad_SizeFits(rowBytes, height, 1, nullptr) || !ImageLoad_SizeFits(width, height, 4, &argbPitch))
    png_error(png, "Image too large");
  // Deflate expands at most about 1032 to 1: rows the file cannot hold are refused.
  if ((double)rowBytes * height > (double)reader.end * 1032 + 65536) png_error(png, "Image larger than its data");

  if (!sizeOnly) {
    table = (png_bytepp)KV_CALLOC(sizeof(png_bytep) * height);
    if (!table) png_error(png, "Out of memory");
    rowBlock = (png_bytep)png_malloc(png, rowBytes * height);
    for (png_uint_32 y = 0; y < height; y++) table[y] = rowBlock + y * rowBytes;
    png_read_image(png, table);
    // The rows move to a KV_ALLOC block because the pixels outlive the png struct and are released
    // with KV_FREE.
    pixels = (uint8_t*)KV_ALLOC(rowBytes * height);
    if (!pixels) png_error(png, "Out of memory");
    CopyBytes(pixels, rowBlock, rowBytes * height);
    png_free(png, rowBlock);
    // Cleared at once, as is table, because png_read_end can still raise an error and the handler
    // would free them a second time.
    rowBlock = nullptr;
    KV_FREE(table);
    table = nullptr;
    // Reads on to the end of the PNG, so a stream cut off after its last row still fails.
    png_read_end(png, nullptr);
  }
  image->width = (int)width;
  image->height = (int)height;
  image->pitch = (int)rowBytes;

  ColorFormat* f = &image->colorFormat;
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_color_16p key = nullptr;
  if (trns) png_get_tRNS(png, info, nullptr, nullptr, &key);
  const bool expand = colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                      (trns && key && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB));
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    Png_SetPalette(png, info, f);
  } else if (expand) {
    InitColorFormatARGB8(f);
    image->pitch = (int)argbPitch;
    // With sizeOnly there are no rows to expand, but format and pitch are reported as a full read
    // would give them.
    if (!sizeOnly) {
      uint8_t* argb = Png_ExpandToArgb(pixels, rowBytes, (int)width, (int)height, colorType, depth, key);
      if (!argb) png_error(png, "Out of memory");
      // The old rows are freed only once the expansion has succeeded; until then the error handler
      // still owns them through pixels.
      KV_FREE(pixels);
      pixels = argb;
    }
  } else if (colorType == PNG_COLOR_TYPE_GRAY) {
    InitColorFormatGray8(f);
    if (depth < 8 && pixels) {
      const int maxSample = (1 << depth) - 1;
      for (size_t i = 0; i < rowBytes * height; i++) pixels[i] = (uint8_t)(pixels[i] * 255 / maxSample);
    }
  } else if (png_get_channels(png, info) == 4) {
    InitColorFormatARGB8(f);
  } else {
    InitColorFormatRGB8(f);
  }
  image->pixels = pixels;
  // key and the palette data point into info, so this comes after their last use.
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

static void PngFileWriter_Write(png_structp png, png_bytep data, size_t length) {
  uint64_t written = 0;
  OutFile_Write((HANDLE)png_get_io_ptr(png), data, length, &written);
  if (written != length) png_error(png, "Write Error");  // a full disk is a failed write
}

// Must exist though it does nothing: given a null flush function, libpng installs its stdio one,
// which would treat the HANDLE as a FILE pointer.
static void PngFileWriter_Flush(png_structp) {}

static int PngFileWriter_Attach(png_structp png, HANDLE file) {
  png_set_write_fn(png, file, PngFileWriter_Write, PngFileWriter_Flush);
  return 0;
}

int WriteBaseImagePng(const WCHAR* widePath, const char* charPath, BASEIMAGE* image, int compressionLevel) {
  BASEIMAGE view;
  int owned = 0;
  HANDLE file = ImageWrite_Open(widePath, charPath, image, &view, &owned);
  if (!file) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_bytepp volatile rows = nullptr;
  // Shared by failed creation and by later png_error calls. In the first case rows is still null
  // and the loop is skipped; later, rows not yet filled must read as null, hence the KV_CALLOC
  // table.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    for (int y = 0; rows && y < view.height; y++) KV_FREE(rows[y]);
    KV_FREE(rows);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    ImageWrite_Close(file, &view, owned);
    return -1;
  }
  // This count sets the IHDR colour type, the row size and what ImageWrite_FillRow produces, and
  // the three must agree: a 10-pixel row takes 40 bytes with alpha, 30 without.
  const int channels = image->colorFormat.alphaWidth != 0 ? 4 : 3;
  PngFileWriter_Attach(png, file);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_set_compression_level(png, compressionLevel);
  png_set_IHDR(png, info, view.width, view.height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  rows = (png_bytepp)KV_CALLOC(sizeof(png_bytep) * view.height);
  if (!rows) png_error(png, "Out of memory");
  // All rows are built before the first is written, since png_write_image takes the complete
  // table.
  for (int y = 0; y < view.height; y++) {
    rows[y] = (png_bytep)KV_ALLOC((int64_t)view.width * channels);
    if (!rows[y]) png_error(png, "Out of memory");
    if (!ImageWrite_FillRow(&view, y, rows[y], channels)) png_error(png, "Unreadable pixel");
  }
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  for (int y = 0; y < view.height; y++) KV_FREE(rows[y]);
  KV_FREE(rows);
  ImageWrite_Close(file, &view, owned);
  return 0;
}
