// Korvan: the movie renderer filter of the DirectShow path. It accepts
// eleven uncompressed video formats and copies each sample, on the graph's
// streaming thread, into a frame buffer of its own, top row first; YUV
// samples become XRGB and, when shaders are usable, a Y plane and an
// interleaved U,V plane as well. The movie takes the frames on the main
// thread under the renderer's hand-off lock.
#pragma once

#include <strmbase.h>

#include <cstdint>
#include <mutex>

#include "KvBaseImage.h"

// The accepted subtypes; the number is what `format` holds.
enum MovieRenderFormat : int32_t {
  kMovieRenderRGB24 = 0,
  kMovieRenderRGB32 = 1,
  kMovieRenderYV12 = 2,
  kMovieRenderNV12 = 3,
  kMovieRenderYUY2 = 4,
  kMovieRenderUYVY = 5,
  kMovieRenderYVYU = 6,
  kMovieRenderNV11 = 7,
  kMovieRenderRGB565 = 8,
  kMovieRenderRGB555 = 9,
  kMovieRenderRGB8 = 10,
};

// {71771540-2017-11cf-ae26-0020afd79767}
inline constexpr CLSID CLSID_MovieRenderer = {0x71771540, 0x2017, 0x11cf, {0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67}};

class D_CMovieRender : public D_CBaseVideoRenderer {
 public:
  D_CMovieRender(IUnknown* owner, HRESULT* result);
  ~D_CMovieRender() override;

  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;

  // The hand-off lock: held by DoRenderSample while it writes the buffers,
  // by SetMediaType while it changes them, and by the movie while it takes
  // a frame (and draws it through the frame callback).
  std::recursive_mutex& HandOffLock() { return handOff_; }

  int32_t mediaTypeSet = 0;
  int32_t planesDisabled = 0;
  int32_t firstImageDone = 0;
  int32_t imageWanted = 0;
  int32_t convertToXrgb = 0;
  BASEIMAGE* xrgbImage = nullptr;
  int32_t format = 0;
  uint8_t palette[256 * 4] = {};
  uint8_t* imageBuffer = nullptr;
  uint8_t* planeBuffer = nullptr;
  uint8_t* uvPlane = nullptr;
  int32_t frameReady = 0;
  int32_t bottomUp = 0;
  int32_t width = 0, height = 0;
  int32_t pitch = 0;
  int32_t yWidth = 0, yHeight = 0, yPitch = 0;
  int32_t uvWidth = 0, uvHeight = 0, uvPitch = 0;

 private:
  void AllocateFrameBuffers();
  void FreeFrameBuffers();
  int64_t SampleBytes() const;

  std::recursive_mutex handOff_;
};

// A new renderer with one reference, or null when it cannot be allocated.
D_CMovieRender* CreateMovieRenderer(IUnknown* owner, HRESULT* result);
// Renderers alive now (made and not yet destroyed).
int MovieRender_LiveCount();
