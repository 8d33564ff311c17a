// Fuzz target: every image reader of the chain, and the chain itself, on
// arbitrary bytes. A reader that accepts must leave an image whose pixel block
// holds every row it claims (each row's last byte is read back), and every
// block it allocated must come back (checked through the tracked allocator).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KvBaseImageLoad.h"
#include "KvMemory.h"

static const ImageReader kReaders[] = {ReadBmpImage, ReadJpegImage, ReadPngImageFast, ReadPngImageLib, ReadTgaImage,
                                       ReadDdsImage, ReadTiffImage, ReadBgraImage,    ReadDbimImage,   ReadWicImage};

// Images above this many pixels are only measured: decoding them is slow, not wrong.
static constexpr int64_t kMaxPixels = 1 << 22;

static void TouchRows(const BASEIMAGE* image) {
  if (!image->pixels) return;
  volatile uint8_t sink = 0;
  const int64_t bytes = BaseImagePixelBytes(image);
  if (image->colorFormat.formatKind != 0) {
    if (bytes > 0) sink = sink + ((const uint8_t*)image->pixels)[bytes - 1];
    return;
  }
  const int64_t rowBytes = (int64_t)image->width * image->colorFormat.bytesPerPixel;
  for (int y = 0; y < image->height; y++)
    sink = sink + ((const uint8_t*)image->pixels)[(int64_t)y * image->pitch + rowBytes - 1];
}

static void RunReader(ImageReader reader, const uint8_t* data, size_t size) {
  MemoryStreamData* memory = MemoryStream_Open(data, (int64_t)size);
  if (!memory) return;
  StreamInterface stream = {*GetMemoryStreamOps(), (uint64_t)(uintptr_t)memory};
  BASEIMAGE image;
  std::memset(&image, 0, sizeof(image));
  const bool measured = reader(&stream, &image, 1) == 0;
  const bool small = (int64_t)image.width * image.height <= kMaxPixels;
  DiscardBaseImage(&image);
  if (measured && small) {
    stream.ops.Seek(stream.data, 0, 0);
    if (reader(&stream, &image, 0) == 0) {
      TouchRows(&image);
      if (image.colorFormat.formatKind >= 1 && image.colorFormat.formatKind <= 5)
        DecompressBaseImageBlocks(&image, 1);
      TouchRows(&image);
    }
    DiscardBaseImage(&image);
  }
  MemoryStream_Close(stream.data);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int liveBefore = GetLiveBlockCount();
  for (ImageReader reader : kReaders) RunReader(reader, data, size);
  int width = 0, height = 0;
  GetImageSizeFromMem(data, (int64_t)size, &width, &height);
  if (FetchJpegExifBlockW(nullptr, data, (int64_t)size, nullptr, 0) > 65535) std::abort();
  if (GetLiveBlockCount() != liveBefore) std::abort();  // a reader leaked a block
  return 0;
}
