// Korvan: the movie renderer filter (see KvMovieRender.h).
#include "Windows/KvMovieRender.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "KvGraphics.h"
#include "KvMemory.h"

namespace {

// Takes video samples from a DirectShow graph and keeps the latest one as a frame for the main
// thread. CheckMediaType picks the format number, SetMediaType derives sizes and pitches from it,
// and DoRenderSample fills the buffers that AllocateFrameBuffers makes on demand. RGB rows are
// copied as they are, with bottom-up frames flipped; YUV goes through a converter into an XRGB
// image, a pair of planes, or both. Buffers and layout fields change under the hand-off lock, so a
// reader must hold it too and look at frameReady first.
std::atomic<int> g_liveRenderers{0};

// Frames beyond this size are refused (sizes come from the format block).
constexpr int32_t kMaxSide = 16384;

// Relies on the enum keeping the YUV formats together, from 2 (YV12) to 7 (NV11); a new format
// placed in between would count as YUV.
bool IsYuv(int32_t format) { return format >= kMovieRenderYV12 && format <= kMovieRenderNV11; }

// Bitmap rows are padded to a multiple of 4 bytes: an RGB24 row of 5 pixels has 15 bytes, and (15
// + 3) & ~3 gives 16.
int RoundUp4(int value) { return (value + 3) & ~3; }

typedef int (*ToXrgb)(const void*, int, int, BASEIMAGE*);
typedef int (*ToPlanes)(const void*, int, int, void*, void*);

// Null for the RGB formats, so callers test the result before calling it.
ToXrgb XrgbConverter(int32_t format) {
  switch (format) {
    case kMovieRenderYV12: return Yuv_YV12ToXRGB;
    case kMovieRenderNV12: return Yuv_NV12ToXRGB;
    case kMovieRenderYUY2: return Yuv_YUY2ToXRGB;
    case kMovieRenderUYVY: return Yuv_UYVYToXRGB;
    case kMovieRenderYVYU: return Yuv_YVYUToXRGB;
    case kMovieRenderNV11: return Yuv_NV11ToXRGB;
    default: return nullptr;
  }
}

ToPlanes PlaneConverter(int32_t format) {
  switch (format) {
    case kMovieRenderYV12: return Yuv_YV12ToPlanes;
    case kMovieRenderNV12: return Yuv_NV12ToPlanes;
    case kMovieRenderYUY2: return Yuv_YUY2ToPlanes;
    case kMovieRenderUYVY: return Yuv_UYVYToPlanes;
    case kMovieRenderYVYU: return Yuv_YVYUToPlanes;
    case kMovieRenderNV11: return Yuv_NV11ToPlanes;
    default: return nullptr;
  }
}

}  // namespace

D_CMovieRender::D_CMovieRender(IUnknown* owner, HRESULT* result)
    : D_CBaseVideoRenderer(CLSID_MovieRenderer, nullptr, owner, result) {
  if (result) *result = S_OK;
  ++g_liveRenderers;
}

D_CMovieRender::~D_CMovieRender() {
  FreeFrameBuffers();
  --g_liveRenderers;
}

int MovieRender_LiveCount() { return g_liveRenderers.load(); }

D_CMovieRender* CreateMovieRenderer(IUnknown* owner, HRESULT* result) {
  return new (std::nothrow) D_CMovieRender(owner, result);
}

// uvPlane points into planeBuffer and is only cleared, not freed. The XRGB image takes two steps:
// its contents are discarded first, then the struct allocated by AllocateFrameBuffers is freed.
void D_CMovieRender::FreeFrameBuffers() {
  KV_FREE(imageBuffer);
  KV_FREE(planeBuffer);
  imageBuffer = nullptr;
  planeBuffer = nullptr;
  uvPlane = nullptr;
  if (xrgbImage != nullptr) {
    DiscardBaseImage(xrgbImage);
    KV_FREE(xrgbImage);
    xrgbImage = nullptr;
  }
}

// Has a side effect: an accepted type stores its number in `format`. SetMediaType switches on that
// number and does not look at the subtype itself, so a successful check has to come before it.
HRESULT D_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
  // A format block too short for its header, or a size no frame can have,
  // is refused before anything reads it.
  if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  VIDEOINFOHEADER header;
  std::memcpy(&header, type->pbFormat, sizeof header);
  const LONG w = header.bmiHeader.biWidth, h = header.bmiHeader.biHeight;
  // Height may be negative, which marks a top-down bitmap, but width may not. The bound also keeps
  // the int pitch arithmetic in range: the widest RGB32 row is 16384 * 4 = 65536 bytes.
  if (w <= 0 || w > kMaxSide || h < -kMaxSide || h > kMaxSide || h == 0) return E_INVALIDARG;
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Video)) return E_FAIL;
  // Listed in the reverse order of MovieRenderFormat, since the index is turned into a number by
  // 10 - i: RGB8 at 0 gives 10, YV12 at 8 gives 2, RGB24 at 10 gives 0. Reordering either list
  // breaks the other.
  static const GUID* const kOrder[] = {&MEDIASUBTYPE_RGB8, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565,
                                       &MEDIASUBTYPE_NV11, &MEDIASUBTYPE_YVYU,   &MEDIASUBTYPE_UYVY,
                                       &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12,   &MEDIASUBTYPE_YV12,
                                       &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24};
  for (int i = 0; i < 11; ++i) {
    if (IsEqualGUID(type->subtype, *kOrder[i])) {
      format = 10 - i;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT D_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr || type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_POINTER;
  VIDEOINFOHEADER header;
  std::memcpy(&header, type->pbFormat, sizeof header);
  std::lock_guard<std::recursive_mutex> guard(handOff_);
  width = header.bmiHeader.biWidth;
  // A positive height means the bottom row is stored first; the sign moves into bottomUp and
  // `height` stays positive for all later size arithmetic.
  if (header.bmiHeader.biHeight >= 0) {
    bottomUp = 1;
    height = header.bmiHeader.biHeight;
  } else {
    bottomUp = 0;
    height = -header.bmiHeader.biHeight;
  }
  // The old image was made for the previous dimensions, and AllocateFrameBuffers makes a new one
  // only when the pointer is null.
  if (xrgbImage != nullptr) {
    DiscardBaseImage(xrgbImage);
    KV_FREE(xrgbImage);
    xrgbImage = nullptr;
  }
  convertToXrgb = 0;
  switch (format) {
    case kMovieRenderRGB24: pitch = RoundUp4(width * 3); break;
    case kMovieRenderRGB32: pitch = width * 4; break;
    case kMovieRenderRGB565:
    case kMovieRenderRGB555: pitch = RoundUp4(width * 2); break;
    case kMovieRenderRGB8:
      pitch = RoundUp4(width);
      // The colour table follows the bitmap header when the block holds it.
      std::memset(palette, 0, sizeof palette);
      // A block too short for all 256 entries of 4 bytes leaves the palette zeroed.
      if (type->cbFormat >= sizeof(VIDEOINFOHEADER) + sizeof palette)
        std::memcpy(palette, type->pbFormat + sizeof(VIDEOINFOHEADER), sizeof palette);
      break;
    default:  // the YUV formats
      // This is the pitch of the converted XRGB frame, not of the incoming sample; the sample's
      // own size comes from SampleBytes.
      pitch = width * 4;
      bottomUp = 0;
      convertToXrgb = 1;
      planesDisabled = GetUsableShaderModel() < 200 ? 1 : 0;
      yWidth = width;
      yHeight = height;
      yPitch = width;
      uvWidth = width / 2;
      // YV12 and NV12 halve the chroma height, the others keep it. A 640x480 YV12 frame gets
      // uvWidth 320, uvHeight 240 and uvPitch 640; in NV11 it gets 160, 480 and 320.
      uvHeight = format == kMovieRenderYV12 || format == kMovieRenderNV12 ? height / 2 : height;
      // Rows of U,V pairs lie as far apart as the plane converters put them
      // (uvWidth x 2 for even widths; one more byte for odd ones).
      uvPitch = width;
      if (format == kMovieRenderNV11) {
        uvWidth = width / 4;
        uvPitch = width / 2;
      }
      break;
  }
  KV_FREE(imageBuffer);
  KV_FREE(planeBuffer);
  imageBuffer = nullptr;
  planeBuffer = nullptr;
  uvPlane = nullptr;
  // Does nothing on the first call, because mediaTypeSet is still 0; the first sample then
  // allocates. On a later format change the new buffers are made right here.
  AllocateFrameBuffers();
  frameReady = 0;
  mediaTypeSet = 1;
  return S_OK;
}

// Makes only what is absent, so it can run for every sample, and a buffer that could not be
// allocated is tried again with the next one.
void D_CMovieRender::AllocateFrameBuffers() {
  if (!mediaTypeSet) return;
  if (convertToXrgb && xrgbImage == nullptr) {
    auto* image = static_cast<BASEIMAGE*>(KV_ALLOC(sizeof(BASEIMAGE)));
    if (image != nullptr) {
      std::memset(image, 0, sizeof *image);
      if (NewBaseImageXRGB8(width, height, image) == 0 && image->pixels != nullptr) {
        xrgbImage = image;
      } else {
        KV_FREE(image);
      }
    }
  }
  if (imageBuffer == nullptr) imageBuffer = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(pitch) * height));
  if (planeBuffer == nullptr && !planesDisabled && IsYuv(format)) {
    const uint64_t yBytes = static_cast<uint64_t>(yHeight) * yPitch;
    // One block holds both planes, Y first. For 640x480 YV12 that is 307200 bytes of Y and 640 *
    // 240 = 153600 of U,V, with uvPlane at offset 307200.
    planeBuffer = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(uvPitch) * uvHeight + yBytes));
    uvPlane = planeBuffer != nullptr ? planeBuffer + yBytes : nullptr;
  }
}

// The least number of bytes a sample must hold for the converters and row copies. For 640x480,
// YV12 needs 307200 + 76800 + 76800 = 460800 and YUY2 needs 614400.
int64_t D_CMovieRender::SampleBytes() const {
  const int64_t area = static_cast<int64_t>(width) * height;
  switch (format) {
    case kMovieRenderYV12: return area + area / 4 + static_cast<int64_t>(width / 2) * (height / 2);
    case kMovieRenderNV12: return area + static_cast<int64_t>(height / 2) * width;
    case kMovieRenderYUY2:
    case kMovieRenderUYVY:
    case kMovieRenderYVYU: return area * 2;
    case kMovieRenderNV11: return area + static_cast<int64_t>(height) * (width / 2);
    default: return static_cast<int64_t>(pitch) * height;
  }
}

HRESULT D_CMovieRender::DoRenderSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(handOff_);
  AllocateFrameBuffers();
  BYTE* data = nullptr;
  // Samples that can't be used still return S_OK, so the graph keeps streaming and the previous
  // frame stays in place.
  if (!mediaTypeSet || FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  // A sample shorter than a frame is not read past its end: it is skipped.
  if (sample->GetActualDataLength() < SampleBytes()) return S_OK;
  // With planes available the XRGB image is extra work, so it is made only for the first frame or
  // while imageWanted is set. RGB formats have no planes and come through here each time.
  if (imageBuffer != nullptr && (imageWanted || planeBuffer == nullptr || !firstImageDone)) {
    const uint8_t* source = data;
    bool ready = true;
    if (convertToXrgb) {
      ToXrgb convert = XrgbConverter(format);
      if (xrgbImage != nullptr && convert != nullptr) {
        convert(data, width, height, xrgbImage);
        source = static_cast<const uint8_t*>(xrgbImage->pixels);
      } else {
        ready = false;
      }
    }
    if (ready) {
      firstImageDone = 1;
      if (bottomUp) {
        // Flips the frame: with a height of 3, source row 0 lands in row 2 and row 2 in row 0.
        for (int32_t i = 0; i < height; ++i)
          std::memcpy(imageBuffer + static_cast<size_t>(height - 1 - i) * pitch,
                      source + static_cast<size_t>(i) * pitch, static_cast<size_t>(pitch));
      } else {
        // The converted image has a pitch of its own. When it differs from ours the rows are
        // copied one by one, since a single block copy would skew the picture.
        const size_t sourcePitch = convertToXrgb ? static_cast<size_t>(xrgbImage->pitch) : static_cast<size_t>(pitch);
        if (sourcePitch == static_cast<size_t>(pitch)) {
          std::memcpy(imageBuffer, source, static_cast<size_t>(pitch) * height);
        } else {
          for (int32_t i = 0; i < height; ++i)
            std::memcpy(imageBuffer + static_cast<size_t>(i) * pitch, source + i * sourcePitch,
                        static_cast<size_t>(pitch));
        }
      }
      frameReady = 1;
    }
  }
  if (planeBuffer != nullptr) {
    ToPlanes split = PlaneConverter(format);
    if (split != nullptr) {
      split(data, width, height, planeBuffer, uvPlane);
      frameReady = 1;
    }
  }
  return S_OK;
}
