// Korvan: the Windows layer of images: the platform image reader over the
// Windows Imaging Component. Where no imaging factory can be created the reader
// refuses every image and the chain goes on without it.
#include <wincodec.h>

#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"
#include "KvWinAPI.h"

// The process-wide factory; null before start, after end, or when it was not created.
static IWICImagingFactory* BaseImageWicFactory = nullptr;

int StartWicImageReader() {
  EnsureWinApiTable();
  if (WinApi.CoCreateInstance)
    WinApi.CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            (void**)&BaseImageWicFactory);  // a failure leaves the pointer null
  ImageLoadGlobals.platformReaderLast = 1;
  return 0;
}

int EndWicImageReader() {
  if (BaseImageWicFactory) BaseImageWicFactory->Release();
  BaseImageWicFactory = nullptr;
  return 0;
}

static bool GuidEquals(const GUID& a, const GUID& b) { return CompareBytes(&a, &b, sizeof(GUID)) == 0; }

// The format a frame's pixels are copied in unchanged; false when they must be
// converted to 32-bit BGRA.
static bool Wic_DirectFormat(const WICPixelFormatGUID& pf, ColorFormat* f) {
  if (GuidEquals(pf, GUID_WICPixelFormat32bppBGRA)) return InitColorFormatARGB8(f) == 0;
  if (GuidEquals(pf, GUID_WICPixelFormat32bppRGBA)) return InitColorFormatABGR8(f) == 0;
  if (GuidEquals(pf, GUID_WICPixelFormat32bppBGR)) return InitColorFormatXRGB8(f) == 0;
  if (GuidEquals(pf, GUID_WICPixelFormat32bppRGB))
    return InitColorFormatFromMasks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0) == 0;
  if (GuidEquals(pf, GUID_WICPixelFormat24bppBGR)) return InitColorFormatRGB8(f) == 0;
  if (GuidEquals(pf, GUID_WICPixelFormat24bppRGB)) return InitColorFormatBGR8(f) == 0;
  return false;
}

namespace {
// The WIC objects of one read, released in reverse order of creation.
struct WicObjects {
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  ~WicObjects() {
    if (converter) converter->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    if (stream) stream->Release();
  }
};
}  // namespace

int ReadWicImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  IWICImagingFactory* factory = BaseImageWicFactory;
  if (!factory || !ImageStream_IsMemory(stream)) return -1;
  const MemoryStreamData* memory = ImageStream_Memory(stream);
  if (memory->size < 0 || memory->size > 0xFFFFFFFF) return -1;

  WicObjects o;
  UINT width = 0, height = 0;
  WICPixelFormatGUID format;
  if (factory->CreateStream(&o.stream) < 0) return -1;
  if (o.stream->InitializeFromMemory((BYTE*)memory->block, (DWORD)memory->size) < 0) return -1;
  if (factory->CreateDecoderFromStream(o.stream, nullptr, WICDecodeMetadataCacheOnDemand, &o.decoder) < 0) return -1;
  if (o.decoder->GetFrame(0, &o.frame) < 0 || o.frame->GetSize(&width, &height) < 0) return -1;
  if (o.frame->GetPixelFormat(&format) < 0) return -1;

  ColorFormat* f = &image->colorFormat;
  const bool direct = Wic_DirectFormat(format, f);
  if (!direct) InitColorFormatARGB8(f);
  int64_t pitch = 0;
  if (!ImageLoad_SizeFits(width, height, f->bytesPerPixel, &pitch)) return -1;
  image->width = (int)width;
  image->height = (int)height;
  image->pitch = (int)pitch;
  if (sizeOnly) return 0;

  BYTE* pixels = (BYTE*)KV_ALLOC(pitch * height);
  if (!pixels) return -1;
  image->mipCount = 0;
  image->imageCount = 0;
  HRESULT copied;
  if (direct) {
    copied = o.frame->CopyPixels(nullptr, (UINT)pitch, (UINT)(pitch * height), pixels);
  } else {
    BOOL can = FALSE;
    copied = factory->CreateFormatConverter(&o.converter);
    if (copied >= 0) copied = o.converter->CanConvert(format, GUID_WICPixelFormat32bppBGRA, &can);
    if (copied >= 0 && !can) copied = -1;
    if (copied >= 0)
      copied = o.converter->Initialize(o.frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeErrorDiffusion,
                                       nullptr, 0.0, WICBitmapPaletteTypeMedianCut);
    if (copied >= 0) copied = o.converter->CopyPixels(nullptr, (UINT)pitch, (UINT)(pitch * height), pixels);
  }
  if (copied < 0) {
    KV_FREE(pixels);
    image->pixels = nullptr;
    return -1;
  }
  image->pixels = pixels;
  return 0;
}
