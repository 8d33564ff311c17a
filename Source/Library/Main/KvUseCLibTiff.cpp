// Korvan: the glue to libtiff. The TIFF reader lets libtiff convert every
// layout it supports to 8-bit RGBA strip by strip and stores a top-down ARGB8
// image; libtiff reaches the data only through the client procedures below.
#include <tiffio.h>

#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"

namespace {

// The stream and its end position, measured before libtiff opens the file.
struct TiffStreamClient {
  StreamInterface* stream;
  int64_t end;
  int64_t start;  // where the file begins in the stream (a second open starts there again)
};

TiffStreamClient* Client(thandle_t handle) { return (TiffStreamClient*)handle; }

// libtiff's largest single allocation while the directory is read: a few MiB,
// or the file's size (its own arrays lie in the file).
constexpr uint64_t kTiffDirectoryCap = 16u << 20;
// Room for libtiff's tables beside the strip buffer (sample maps, colour maps).
constexpr uint64_t kTiffTableRoom = 4u << 20;
// Widest pixel the RGBA conversion reads: 8 samples of 16 bits.
constexpr uint64_t kTiffMaxPixelBytes = 16;

uint64_t TiffOpenCap(int64_t fileSize) {
  return fileSize > (int64_t)kTiffDirectoryCap ? (uint64_t)fileSize : kTiffDirectoryCap;
}

}  // namespace

static tmsize_t TiffClient_Read(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStreamClient* c = Client(handle);
  const int64_t at = ImageStream_Tell(c->stream);
  int64_t n = at < 0 ? 0 : c->end - at;
  if (n > size) n = size;
  if (n <= 0) return 0;
  return (tmsize_t)c->stream->ops.Read(buffer, 1, (uint64_t)n, c->stream->data);
}

static tmsize_t TiffClient_Write(thandle_t, void*, tmsize_t size) { return size; }

static toff_t TiffClient_Seek(thandle_t handle, toff_t offset, int whence) {
  TiffStreamClient* c = Client(handle);
  ImageStream_Seek(c->stream, (int64_t)offset, whence == 1 ? 1 : whence == 2 ? 2 : 0);
  return (toff_t)ImageStream_Tell(c->stream);
}

static int TiffClient_Close(thandle_t) { return 0; }
static toff_t TiffClient_Size(thandle_t handle) { return (toff_t)Client(handle)->end; }
static int TiffClient_Map(thandle_t, void**, toff_t*) { return 0; }
static void TiffClient_Unmap(thandle_t, void*, toff_t) {}

namespace {

// Opens the stream from its current position with libtiff's single
// allocations capped at `cap` bytes (where the installed libtiff can cap them).
TIFF* TiffOpen(TiffStreamClient* client, uint64_t cap) {
  ImageStream_Seek(client->stream, client->start, 0);
#if TIFFLIB_VERSION >= 20221213
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(cap > (uint64_t)INT64_MAX ? INT64_MAX : cap));
  TIFF* tiff = TIFFClientOpenExt("Read", "r", (thandle_t)client, TiffClient_Read, TiffClient_Write, TiffClient_Seek,
                                 TiffClient_Close, TiffClient_Size, TiffClient_Map, TiffClient_Unmap, options);
  TIFFOpenOptionsFree(options);
  return tiff;
#else
  (void)cap;
  return TIFFClientOpen("Read", "r", (thandle_t)client, TiffClient_Read, TiffClient_Write, TiffClient_Seek,
                        TiffClient_Close, TiffClient_Size, TiffClient_Map, TiffClient_Unmap);
#endif
}

// What libtiff will allocate to read one strip through the RGBA interface, or
// 0 when the file announces more than its image can need. The RGBA strip
// reader reads strips only (a tiled file fails there anyway), one strip
// buffer for interleaved samples and up to four planes for separate ones. A
// strip wider than 16 bytes per pixel cannot be one the conversion reads, and
// an uncompressed image must have its strips in the file.
uint64_t TiffStripBytes(TIFF* tiff, uint32_t width, uint32_t height, uint32_t rowsPerStrip, int64_t fileSize) {
  if (TIFFIsTiled(tiff)) return 0;
  const uint64_t strip = TIFFStripSize64(tiff);
  if (strip == 0 || strip > kTiffMaxPixelBytes * width * rowsPerStrip) return 0;
  uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_NONE && TIFFVStripSize64(tiff, height) > (uint64_t)fileSize) return 0;
  return (planar == PLANARCONFIG_SEPARATE ? 4 : 1) * strip + kTiffTableRoom;
}

}  // namespace

int ReadTiffImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  TiffStreamClient client = {stream, ImageStream_End(stream), ImageStream_Tell(stream)};
  uint8_t mark[2];
  if (client.end < 0 || client.start < 0 || !ImageStream_ReadExact(stream, mark, 2)) return -1;
  if (!((mark[0] == 'I' && mark[1] == 'I') || (mark[0] == 'M' && mark[1] == 'M'))) return -1;
  ImageStream_Seek(stream, -2, 1);

  // libtiff takes its working buffers from malloc, sized by what the tags
  // announce: a file of a few hundred bytes can ask for gigabytes (a huge
  // SamplesPerPixel makes one strip that large), which on a small machine ends
  // the process and here costs seconds. So every read runs with a cap on
  // libtiff's single allocations, and the strip a file announces is checked
  // against the image before any strip is read (TiffStripBytes).
  uint64_t cap = TiffOpenCap(client.end - client.start);
  TIFF* tiff = TiffOpen(&client, cap);
  if (!tiff) return -1;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  // A missing or zero RowsPerStrip takes the default (the whole image) and is
  // kept within 1..height, so the strip raster never exceeds the image.
  if (!TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  // The image must fit a block of the library's allocator (pitch and size in
  // int range) before libtiff is asked for anything of that size.
  int64_t pitch = 0;
  if (!ImageLoad_SizeFits(width, height, 4, &pitch)) {
    TIFFClose(tiff);
    return -1;
  }
  if (!sizeOnly) {
    const uint64_t need = TiffStripBytes(tiff, width, height, rowsPerStrip, client.end - client.start);
    if (need == 0) {
      TIFFClose(tiff);
      return -1;
    }
    if (need > cap) {  // a large plausible strip: read again with room for it
      TIFFClose(tiff);
      cap = need;
      tiff = TiffOpen(&client, cap);
      if (!tiff) return -1;
    }
  }
  InitColorFormatARGB8(&image->colorFormat);
  image->width = (int)width;
  image->height = (int)height;
  image->pitch = (int)pitch;
  if (sizeOnly) {
    TIFFClose(tiff);
    return 0;
  }

  uint32_t* raster = (uint32_t*)KV_ALLOC(pitch * rowsPerStrip);
  uint8_t* pixels = (uint8_t*)KV_ALLOC(pitch * height);
  if (!raster || !pixels) {
    KV_FREE(raster);
    KV_FREE(pixels);
    TIFFClose(tiff);
    return -1;
  }
  for (uint32_t row = 0; row < height; row += rowsPerStrip) {
    if (!TIFFReadRGBAStrip(tiff, row, raster)) {
      KV_FREE(pixels);
      KV_FREE(raster);
      TIFFClose(tiff);
      return -1;
    }
    const uint32_t n = rowsPerStrip < height - row ? rowsPerStrip : height - row;
    for (uint32_t i = 0; i < n; i++) {  // the raster holds the strip bottom row first
      const uint32_t* in = raster + (uint64_t)i * width;
      uint8_t* out = pixels + (int64_t)(row + n - 1 - i) * pitch;
      for (uint32_t x = 0; x < width; x++, out += 4) {
        const uint32_t v = in[x];
        out[0] = (uint8_t)(v >> 16);
        out[1] = (uint8_t)(v >> 8);
        out[2] = (uint8_t)v;
        out[3] = (uint8_t)(v >> 24);
      }
    }
  }
  TIFFClose(tiff);
  KV_FREE(raster);
  image->pixels = pixels;
  return 0;
}
