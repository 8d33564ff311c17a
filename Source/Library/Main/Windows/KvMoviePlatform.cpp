// Korvan: the platform movie decoders' entry points and the Media Foundation
// path. A source reader decodes the first video stream to planar 4:2:0
// (IYUV); the movie keeps its own clock in microseconds and reads forward
// to the frame the clock has reached, turning it into the Y and U,V graphs
// (shaders) or an XRGB frame image. The audio track is a Sound handle that
// the sound system decodes through Media Foundation. Movies Media Foundation
// cannot open go to DirectShow (KvMovieDirectShow.cpp).
#include "Windows/KvMoviePlatform.h"

#include <mfreadwrite.h>

#include <cstring>

#include "KvBaseFunction.h"
#include "KvFile.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "KvSoundHandle.h"
#include "KvSoundLevel.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWinAPIWrap.h"

namespace {

// Read when a movie is opened. A movie that is already open keeps its path, because the entry
// points choose by whether mfReader is null.
int32_t g_mediaFoundationOff = 0;
int32_t g_mediaFoundationStarted = 0;

constexpr uint64_t kCopyChunk = 1048576;
constexpr int kPathChars = 1536;

inline int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// Works for a multiple that is not a power of two as well: 1080 rounded to 32 gives 1088, and 1088
// stays 1088. The sum must fit in 32 bits, which the 16384 limit on movie sizes ensures.
uint32_t RoundUp(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// a * b / c with a 128-bit product; the quotient's low 64 bits.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // The product of a time and a rate can pass 64 bits, so it is kept in four 32-bit parts until
  // the division. The divisor must not be 0.
  uint32_t product[4];
  MultiplyU64ToU128(a, b, product);
  uint64_t quotient = 0;
  DivideU128ByU64(product, c, &quotient);
  return quotient;
}

template <class T>
void ReleaseInto(T*& object) {
  // The pointer is taken by reference and cleared, so releasing the same field a second time does
  // nothing.
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Copies a path into platformPath with every "/" turned into "\".
void SetPlatformPath(MovieHandleData* m, const WCHAR* path) {
  // At most 1535 characters are copied and a longer path is cut there; the last place is kept for
  // the terminating 0.
  int i = 0;
  for (; i < kPathChars - 1 && path[i] != 0; ++i) m->platformPath[i] = path[i] == u'/' ? u'\\' : path[i];
  m->platformPath[i] = 0;
}

// The movie's frame from the movie time (ms or us) through the rate in 16.16.
uint64_t RateFactor(const MovieHandleData* m, uint64_t scale) {
  // The scale sets how many fraction bits survive the integer division, and the caller divides by
  // the same scale later. A rate of 30000/1001 with 65536 gives 1964115, about 29.97 times 65536.
  // The product is widened first, as the numerator alone can fill 32 bits.
  return static_cast<uint64_t>(m->mfRateNum) * scale / m->mfRateDen;
}

// Start of a frame on the microsecond clock, rounded down. Frame 30 at 30000/1001 starts at 30 *
// 1001 * 1000000 / 30000 = 1001000. It needs a numerator other than 0, which a full open has
// checked.
int64_t FrameStartUs(const MovieHandleData* m, int frame) {
  return static_cast<int64_t>(frame) * m->mfRateDen * 1000000 / m->mfRateNum;
}

void UpdateFrame(MovieHandleData* m) { MovieHandle_UpdateFrame(m->header.Handle); }

void ReleaseMediaFoundation(MovieHandleData* m) {
  // A null mfReader is what sends the entry points to DirectShow, so a failed Media Foundation
  // open has to end here with the pointer cleared. The sound handle is not touched;
  // MoviePlatform_CloseHandle deletes it before calling this.
  ReleaseInto(m->mfReader);
  ReleaseInto(m->mfStreamType);
  ReleaseInto(m->mfOutputType);
  KV_FREE(m->mfRgbPixels);
  KV_FREE(m->mfYPlane);
  KV_FREE(m->mfUvPlane);
  m->mfRgbPixels = nullptr;
  m->mfYPlane = nullptr;
  m->mfUvPlane = nullptr;
}

// The output the movie draws with: the planes with shaders, else the image.
int DecodeForDrawing(MovieHandleData* m, int async) {
  // Only the output that drawing needs is made here. The other one is made from the same planes
  // when someone asks for it.
  return MoviePlatform_ShadersUsable() ? MoviePlatform_DecodeFrame(m, 0, 1, async)
                                       : MoviePlatform_DecodeFrame(m, 1, 0, async);
}

// Studio-range BT.601 from the planes into the XRGB frame image.
void PlanesToXrgb(MovieHandleData* m) {
  uint8_t* out = static_cast<uint8_t*>(m->frameImage.pixels);
  const int width = static_cast<int>(m->mfYWidth), height = static_cast<int>(m->mfYHeight);
  // The fast path works on blocks of 2 by 2 pixels that share one U,V pair, and writes row y + 1
  // and column x + 1 without a test. An odd width or height would run past the image, so such
  // sizes take the loop below.
  if (m->mfYWidth == 2 * m->mfUvWidth && m->mfYHeight == 2 * m->mfUvHeight) {
    for (int y = 0; y < height; y += 2) {
      const uint8_t* y0 = m->mfYPlane + static_cast<size_t>(y) * m->mfYPitch;
      const uint8_t* y1 = y0 + m->mfYPitch;
      const uint8_t* uv = m->mfUvPlane + static_cast<size_t>(y / 2) * m->mfUvPitch;
      uint8_t* o0 = out + static_cast<size_t>(y) * m->frameImage.pitch;
      uint8_t* o1 = o0 + m->frameImage.pitch;
      for (int x = 0; x < width; x += 2) {
        const int u = uv[x] - 128, v = uv[x + 1] - 128;
        // The factors are the ones of the float path below times 16384: 26148 is 1.596, 6406 is
        // 0.391, 13320 is 0.813 and 33062 is 2.018. The shift by 14 takes the scale out again.
        const int red = 26148 * v, green = -6406 * u - 13320 * v, blue = 33062 * u;
        const uint8_t* rows[2] = {y0, y1};
        uint8_t* outs[2] = {o0, o1};
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < 2; ++c) {
            // 19070 is 1.164 times 16384. With neutral chroma (128), luma 16 gives 0 and luma 235
            // gives 19070 * 219 >> 14 = 254.
            const int luma = 19070 * (rows[r][x + c] - 16);
            uint8_t* p = outs[r] + 4 * (x + c);
            // The bytes lie in memory as blue, green, red and a filler of 255. Strong colours
            // leave the range 0 to 255 on both sides, so the clamp comes before the narrowing.
            p[0] = static_cast<uint8_t>(Clamp255((luma + blue) >> 14));
            p[1] = static_cast<uint8_t>(Clamp255((luma + green) >> 14));
            p[2] = static_cast<uint8_t>(Clamp255((luma + red) >> 14));
            p[3] = 255;
          }
      }
    }
    return;
  }
  // Sizes with an odd side go pixel by pixel. In a picture 5 wide, column 4 takes the third U,V
  // pair (bytes 4 and 5), which exists because the chroma size is rounded up.
  for (int y = 0; y < height; ++y) {
    const uint8_t* yRow = m->mfYPlane + static_cast<size_t>(y) * m->mfYPitch;
    const uint8_t* uvRow = m->mfUvPlane + static_cast<size_t>(y / 2) * m->mfUvPitch;
    uint8_t* o = out + static_cast<size_t>(y) * m->frameImage.pitch;
    for (int x = 0; x < width; ++x) {
      const float luma = (yRow[x] - 16) * 1.164f;
      const float u = uvRow[2 * (x / 2)] - 128.0f, v = uvRow[2 * (x / 2) + 1] - 128.0f;
      o[4 * x + 0] = static_cast<uint8_t>(Clamp255(static_cast<int>(luma + 2.018f * u)));
      o[4 * x + 1] = static_cast<uint8_t>(Clamp255(static_cast<int>(luma - 0.391f * u - 0.813f * v)));
      o[4 * x + 2] = static_cast<uint8_t>(Clamp255(static_cast<int>(luma + 1.596f * v)));
      o[4 * x + 3] = 255;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

bool MoviePlatform_ShadersUsable() { return GetUsableShaderModel() >= 200; }

int MoviePlatform_CopyToTempFile(MovieHandleData* m, uint64_t stream, const WCHAR* fileName, const WCHAR* extension) {
  // Pass 0 to have the file opened by name. A stream that is passed in is closed here as well, on
  // success and on failure, so the caller must not use it afterwards.
  const bool ownStream = stream == 0;
  if (ownStream) stream = PathStream_Open(fileName, 0, 1, 0);
  if (stream == 0) return -1;
  PathStream_Seek(stream, 0, SEEK_END);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, SEEK_SET);
  // A negative size means the length could not be told, and is handled like a failed allocation. A
  // size of 0 is accepted and makes an empty copy.
  void* buffer = size >= 0 ? KV_ALLOC(kCopyChunk) : nullptr;
  if (buffer == nullptr) {
    PathStream_Close(stream);
    return -1;
  }
  HANDLE file = OpenTempFile(m->platformPath, sizeof m->platformPath, extension);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) {
    PathStream_Close(stream);
    KV_FREE(buffer);
    return -1;
  }
  m->tempFileInUse = 1;
  bool complete = true;
  // Copies in pieces of up to 1 MiB: 2500000 bytes go as 1048576, 1048576 and 402848. A short read
  // or a short write counts as a failure.
  for (uint64_t copied = 0; copied < static_cast<uint64_t>(size);) {
    const uint64_t left = static_cast<uint64_t>(size) - copied;
    const uint64_t chunk = left < kCopyChunk ? left : kCopyChunk;
    DWORD written = 0;
    if (PathStream_Read(buffer, 1, chunk, stream) != chunk ||
        !WinApi.WriteFile(file, buffer, static_cast<DWORD>(chunk), &written, nullptr) || written != chunk) {
      complete = false;
      break;
    }
    copied += chunk;
  }
  PathStream_Close(stream);
  // The handle is closed before the deletion below, and before the caller opens the copy by its
  // path.
  WinApi.CloseHandle(file);
  KV_FREE(buffer);
  if (!complete) {
    // A part of the file would play as if it were all of it.
    WinAPI_DeleteFileW(m->platformPath);
    m->tempFileInUse = 0;
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- entry points

int MoviePlatform_Initialize() { return 0; }

int MoviePlatform_Terminate() {
  // Clearing the flag lets a later open start Media Foundation again.
  if (g_mediaFoundationStarted == 1) {
    g_mediaFoundationStarted = 0;
    if (WinApi.MFShutdown != nullptr) WinApi.MFShutdown();
  }
  return 0;
}

int EnableMovieMediaFoundation(int flag) {
  // The flag is stored inverted: 0 turns Media Foundation off, any other value turns it on.
  g_mediaFoundationOff = flag == 0 ? 1 : 0;
  return 0;
}

int MoviePlatform_Open(MovieHandleData* m, const MovieOpenParams*, const WCHAR* fileName, int* width, int* height,
                       int sizeOnly, int async) {
  if (fileName == nullptr) return -1;
  // Media Foundation goes first, and its -1 means "try DirectShow". tempFileInUse is cleared
  // before each try, so that closing the movie does not delete a file this movie did not create.
  if (g_mediaFoundationOff != 1) {
    m->tempFileInUse = 0;
    if (MoviePlatform_OpenMediaFoundation(m, fileName, width, height, sizeOnly, async) != -1) return 0;
  }
  m->tempFileInUse = 0;
  return MoviePlatform_OpenDirectShow(m, fileName, width, height, async) == -1 ? -1 : 0;
}

int MoviePlatform_OpenMediaFoundation(MovieHandleData* m, const WCHAR* fileName, int* width, int* height, int sizeOnly,
                                      int async) {
  m->frameImage.pixels = nullptr;
  m->mfRgbPixels = nullptr;
  m->mfYPlane = nullptr;
  m->mfUvPlane = nullptr;
  // -1 is below any frame number, so the first decode has to read a sample.
  m->mfLastSampleTime = -1;
  m->mfLastSampleFrame = -1;
  // The functions are reached through a table filled at run time. Where the modules or functions
  // are absent the open returns -1 and DirectShow gets the movie.
  EnsureWinApiTable();
  if (WinApi.MfplatModule == nullptr || WinApi.MfreadwriteModule == nullptr || WinApi.MFStartup == nullptr ||
      WinApi.MFCreateSourceReaderFromURL == nullptr || WinApi.MFCreateMediaType == nullptr)
    return -1;
  if (g_mediaFoundationStarted == 0) {
    g_mediaFoundationStarted = 1;
    if (WinApi.MFStartup(0x20070, 0) != 0) {
      LogWriteUtf16(u"MFStartup Error\n");
      return -1;
    }
  }
  bool madeCopy = false;
  // The reader is released before the copy is deleted, since it may still hold the file open. Only
  // a copy made by this call is removed.
  auto fail = [&]() {
    ReleaseMediaFoundation(m);
    if (madeCopy && m->tempFileInUse) {
      WinAPI_DeleteFileW(m->platformPath);
      m->tempFileInUse = 0;
    }
    return -1;
  };
  SetPlatformPath(m, fileName);
  // The path is tried as it is first. If Media Foundation cannot open it, for instance because the
  // file lies in an archive, the contents are copied to a temporary file and that is opened
  // instead.
  if (FAILED(WinApi.MFCreateSourceReaderFromURL(m->platformPath, nullptr, &m->mfReader))) {
    m->mfReader = nullptr;
    if (MoviePlatform_CopyToTempFile(m, 0, fileName, nullptr) != 0) return fail();
    madeCopy = true;
    if (FAILED(WinApi.MFCreateSourceReaderFromURL(m->platformPath, nullptr, &m->mfReader))) {
      m->mfReader = nullptr;
      return fail();
    }
  }
  UINT64 pair = 0;
  if (m->mfReader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &m->mfStreamType) != 0) {
    m->mfStreamType = nullptr;
    return fail();
  }
  if (m->mfStreamType->GetUINT64(MF_MT_FRAME_SIZE, &pair) != 0) return fail();
  // Media Foundation packs the frame size into one 64-bit value, width in the upper half and
  // height in the lower. The rate and the pixel aspect ratio below are packed the same way,
  // numerator first.
  m->mfWidth = static_cast<uint32_t>(pair >> 32);
  m->mfHeight = static_cast<uint32_t>(pair);
  // Returns with the reader open but no planes. The null mfYPlane marks such a movie, and update,
  // play, seek and decode test it. It still has to be closed to release the reader.
  if (sizeOnly) {
    if (width != nullptr) *width = static_cast<int>(m->mfWidth);
    if (height != nullptr) *height = static_cast<int>(m->mfHeight);
    return 0;
  }
  if (m->mfStreamType->GetUINT64(MF_MT_FRAME_RATE, &pair) != 0) return fail();
  m->mfRateNum = static_cast<uint32_t>(pair >> 32);
  m->mfRateDen = static_cast<uint32_t>(pair);
  if (m->mfStreamType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &pair) != 0) return fail();
  m->mfAspectNum = static_cast<uint32_t>(pair >> 32);
  m->mfAspectDen = static_cast<uint32_t>(pair);
  if (m->mfReader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &m->mfDuration) != 0)
    return fail();
  // In units of 100 nanoseconds, as are frameTime and the sample times. The movie clock is in
  // microseconds.
  m->platformDuration = m->mfDuration.hVal;
  // A rate term of 0 would divide by zero below and in every clock step.
  if (m->mfRateNum == 0 || m->mfRateDen == 0 || m->mfWidth == 0 || m->mfHeight == 0 || m->mfWidth > 16384 ||
      m->mfHeight > 16384)
    return fail();
  // Whole frames only: 10 seconds (100000000 units) at 30000/1001 give 299.7, so 299.
  m->mfFrameCount = static_cast<int32_t>(MulDiv(static_cast<uint64_t>(m->platformDuration), m->mfRateNum,
                                                static_cast<uint64_t>(m->mfRateDen) * 10000000));
  if (WinApi.MFCreateMediaType(&m->mfOutputType) != 0) {
    m->mfOutputType = nullptr;
    return fail();
  }
  // Asking for IYUV makes the reader put the decoder in place. Size, rate and aspect ratio repeat
  // those of the stream, and a stream with no way to this format fails at SetCurrentMediaType.
  IMFMediaType* out = m->mfOutputType;
  out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  out->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV);
  out->SetUINT32(MF_MT_DEFAULT_STRIDE, m->mfWidth);
  out->SetUINT64(MF_MT_FRAME_RATE, static_cast<UINT64>(m->mfRateNum) << 32 | m->mfRateDen);
  out->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(m->mfWidth) << 32 | m->mfHeight);
  out->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  out->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, static_cast<UINT64>(m->mfAspectNum) << 32 | m->mfAspectDen);
  if (m->mfReader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, out) != 0) return fail();
  // Length of one frame, rounded down: 333666 at 30000/1001.
  m->frameTime = static_cast<int64_t>(static_cast<uint64_t>(m->mfRateDen) * 10000000 / m->mfRateNum);
  // No frames, or frames so short that the clock's two-frame test divides
  // by zero, make no movie.
  if (m->mfFrameCount <= 0 || m->frameTime < 10) return fail();

  const uint32_t w = m->mfWidth, h = m->mfHeight;
  // Rows start at multiples of 16 bytes: a width of 1918 needs 7672 bytes and gets 7680.
  const uint32_t pitch = RoundUp(w * 4, 16);
  m->mfSpeed = 1.0;
  m->mfRgbPixels = KV_ALLOC(static_cast<uint64_t>(pitch) * h);
  if (m->mfRgbPixels == nullptr) return fail();
  std::memset(m->mfRgbPixels, 0, static_cast<size_t>(pitch) * h);
  std::memset(&m->frameImage, 0, sizeof m->frameImage);
  m->frameImage.width = static_cast<int>(w);
  m->frameImage.height = static_cast<int>(h);
  m->frameImage.pitch = static_cast<int>(pitch);
  // The image and mfRgbPixels share one block of memory, which ReleaseMediaFoundation frees
  // through mfRgbPixels. It must not be freed through the image as well.
  m->frameImage.pixels = m->mfRgbPixels;
  m->frameImageBorrowed = 1;
  InitColorFormatXRGB8(&m->frameImage.colorFormat);
  m->mfYWidth = w;
  m->mfYHeight = h;
  m->currentImage = &m->frameImage;
  m->mfYPitch = RoundUp(w, 16);
  m->mfYPlane = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(m->mfYHeight) * m->mfYPitch));
  if (m->mfYPlane == nullptr) return fail();
  // Chroma of an odd size covers the last column and row as well.
  m->mfUvWidth = (w + 1) / 2;
  m->mfUvHeight = (h + 1) / 2;
  // U and V lie side by side, two bytes for each chroma sample. A width of 1919 gives 960 samples
  // and a pitch of 1920.
  m->mfUvPitch = RoundUp(m->mfUvWidth * 2, 16);
  m->mfUvPlane = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(m->mfUvHeight) * m->mfUvPitch));
  if (m->mfUvPlane == nullptr) return fail();
  if (width != nullptr) *width = static_cast<int>(w);
  if (height != nullptr) *height = static_cast<int>(h);

  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  settings.DataKind = 3;
  // Every decoder but Media Foundation is skipped. The sound is loaded from platformPath, so it
  // reads the temporary copy when one was made.
  settings.SkipFlags = ~KV_SOUNDSKIP_MEDIAFOUNDATION;
  settings.OggFileLayer = 1;
  m->mfSoundHandle = LoadSoundFileUsingSettings(&settings, m->platformPath, 1, -1, 0, async);
  // Any failure becomes -1, the value that MoviePlatform_Update and MoviePlatform_SetSpeed test
  // for. A movie without usable sound still opens.
  if (m->mfSoundHandle < 0) m->mfSoundHandle = -1;
  m->mfSoundFrequency = QuerySoundFrequency(m->mfSoundHandle);
  m->mfRgbReady = 0;
  m->mfPlanesReady = 0;
  // Prepares the first picture. The result is not looked at, so a failure here does not fail the
  // open.
  DecodeForDrawing(m, async);
  return 0;
}

int MoviePlatform_DecodeFrame(MovieHandleData* m, int makeXrgb, int makePlanes, int async) {
  if (m->mfReader == nullptr || m->mfYPlane == nullptr) return -1;
  // The ready flags say which outputs match the current frame. This function only sets them;
  // whoever moves mfCurrentFrame must clear them first, or the call ends here with the old
  // picture.
  if (!((makePlanes && !m->mfPlanesReady) || (makeXrgb && !m->mfRgbReady))) return 0;
  // Samples are read only when the planes are behind the wanted frame. If they already hold it,
  // just the missing output is made from them.
  if (m->mfLastSampleFrame < m->mfCurrentFrame) {
    IMFSample* sample = nullptr;
    IMFSample* earlier = nullptr;  // the last sample dropped on the way
    IMFMediaBuffer* buffer = nullptr;
    // Whatever is still held is released, whichever step failed. A locked buffer must be unlocked
    // before this is called.
    auto fail = [&]() {
      ReleaseInto(buffer);
      ReleaseInto(sample);
      ReleaseInto(earlier);
      return -1;
    };
    const uint64_t factor = RateFactor(m, 4096);
    LONGLONG earlierTime = 0;
    bool ended = false;
    for (;;) {
      ReleaseInto(sample);
      DWORD flags = 0;
      LONGLONG time = 0;
      if (m->mfReader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, &sample) != 0)
        return fail();
      // A sample that comes with a change of type is dropped at the top of the loop and the next
      // one is read.
      if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) continue;
      if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
        ended = true;
        break;
      }
      // A quarter of a frame is added because times are rounded down. At 30000/1001 frame 1 may be
      // stamped 333666, and 333666 * 122757 / 40960000000 is just under 1, which would make it
      // frame 0. With 83416 added it is 1.25, so 1.
      int64_t shifted = time + m->frameTime / 4;
      // A negative time would become a huge number when cast to unsigned.
      if (shifted < 0) shifted = 0;
      const int32_t n = static_cast<int32_t>(MulDiv(static_cast<uint64_t>(shifted), factor, 40960000000ull));
      // The reader may start at a key frame before the wanted position, so earlier samples are
      // decoded and dropped until the frame is reached. A sample beyond it is taken too when the
      // exact one does not exist.
      if (n >= m->mfCurrentFrame) {
        m->mfLastSampleTime = time;
        m->mfLastSampleFrame = n;
        break;
      }
      ReleaseInto(earlier);
      // The reference moves to earlier. Clearing sample keeps the release at the top of the loop
      // from freeing it.
      earlier = sample;
      earlierTime = time;
      sample = nullptr;
    }
    if (ended) {
      // The picture ends before the wanted frame while the movie goes on (its
      // sound runs longer, or its length says more than the file holds): the
      // last picture of the stream stands for this frame and every later one,
      // until a seek places the reader again. It is the last sample dropped
      // here, or else the one already in the planes.
      ReleaseInto(sample);
      if (earlier != nullptr) {
        sample = earlier;
        earlier = nullptr;
        m->mfLastSampleTime = earlierTime;
      } else if (m->mfLastSampleFrame < 0) {
        return fail();  // nothing read since the reader was placed
      }
      // mfCurrentFrame does not go past this number, so the test at the top stays false until
      // MovedTo sets the field back to -1.
      m->mfLastSampleFrame = m->mfFrameCount - 1;
    }
    ReleaseInto(earlier);
    if (sample != nullptr) {
      BYTE* data = nullptr;
      DWORD maxLength = 0, length = 0;
      if (sample->GetBufferByIndex(0, &buffer) != 0) {
        buffer = nullptr;
        return fail();
      }
      if (buffer->Lock(&data, &maxLength, &length) != 0) return fail();
      const uint32_t w = m->mfWidth, h = m->mfHeight, w2 = (w + 1) / 2, h2 = (h + 1) / 2;
      // The buffer does not say how its rows are padded, so the layout is inferred from its
      // length, trying the largest padding first. At 1920 by 1080 the first two layouts need
      // 3133440 bytes. A buffer of 3110400 is too short for them and matches the third, without
      // padding.
      struct Layout {
        uint32_t yPitch, yRows, cPitch, cRows;
      } layouts[5] = {{RoundUp(w, 16), RoundUp(h, 32), RoundUp(w2, 8), RoundUp(h2, 16)},
                      {RoundUp(w, 16), RoundUp(h, 16), RoundUp(w2, 8), RoundUp(h2, 8)},
                      {RoundUp(w, 8), RoundUp(h, 8), RoundUp(w2, 4), RoundUp(h2, 4)},
                      {RoundUp(w, 4), RoundUp(h, 4), RoundUp(w2, 2), RoundUp(h2, 2)},
                      {RoundUp(w, 2), RoundUp(h, 2), w2, h2}};
      const Layout* found = nullptr;
      for (const Layout& l : layouts) {
        const uint64_t bytes = static_cast<uint64_t>(l.yPitch) * l.yRows + 2ull * l.cPitch * l.cRows;
        if (bytes <= length) {
          found = &l;
          break;
        }
      }
      if (found == nullptr) {
        buffer->Unlock();
        return fail();
      }
      const uint8_t* yIn = data;
      const uint8_t* uIn = yIn + static_cast<size_t>(found->yPitch) * found->yRows;
      const uint8_t* vIn = uIn + static_cast<size_t>(found->cPitch) * found->cRows;
      // With equal pitches the rows lie the same way in both buffers and one copy does. Otherwise
      // each row is copied by itself, without the padding.
      if (found->yPitch == m->mfYPitch) {
        std::memcpy(m->mfYPlane, yIn, static_cast<size_t>(m->mfYPitch) * m->mfHeight);
      } else {
        for (uint32_t y = 0; y < m->mfYHeight; ++y)
          std::memcpy(m->mfYPlane + static_cast<size_t>(y) * m->mfYPitch, yIn + static_cast<size_t>(y) * found->yPitch,
                      m->mfYWidth);
      }
      // IYUV keeps U and V in separate planes. They are woven into pairs here, as the U,V graph
      // and PlanesToXrgb expect them.
      for (uint32_t y = 0; y < m->mfUvHeight; ++y) {
        uint8_t* out = m->mfUvPlane + static_cast<size_t>(y) * m->mfUvPitch;
        const uint8_t* u = uIn + static_cast<size_t>(y) * found->cPitch;
        const uint8_t* v = vIn + static_cast<size_t>(y) * found->cPitch;
        for (uint32_t i = 0; i < m->mfUvWidth; ++i) {
          out[2 * i] = u[i];
          out[2 * i + 1] = v[i];
        }
      }
      // The result is kept and tested only after both releases, so a failed unlock does not leak
      // the buffer or the sample.
      const HRESULT unlocked = buffer->Unlock();
      ReleaseInto(buffer);
      ReleaseInto(sample);
      if (unlocked != 0) return -1;
    }
  }
  // If the upload fails the flag stays 0, and the next call uploads the same planes again without
  // reading a sample.
  if (makePlanes && GetUsableShaderModel() >= 200 && !m->mfPlanesReady) {
    if (MovieYuvGraphs_Upload(&m->yGraph, &m->uvGraph, m->mfYPlane, static_cast<int>(m->mfYWidth), static_cast<int>(m->mfYHeight),
                                   static_cast<int>(m->mfYPitch), m->mfUvPlane, static_cast<int>(m->mfUvWidth),
                                   static_cast<int>(m->mfUvHeight), static_cast<int>(m->mfUvPitch), async) == 0)
      m->mfPlanesReady = 1;
  }
  if (makeXrgb && !m->mfRgbReady) {
    PlanesToXrgb(m);
    m->mfRgbReady = 1;
  }
  return 0;
}

int MoviePlatform_CloseHandle(MovieHandleData* m) {
  // Both 0 and -1 mean there is no sound to delete.
  if (m->mfSoundHandle > 0) {
    DeleteHandle(m->mfSoundHandle, 0, 0);
    m->mfSoundHandle = 0;
  }
  ReleaseMediaFoundation(m);
  MovieDirectShow_Close(m);
  // The temporary copy goes last: the reader, the sound and the graph read
  // it until they are released, and an open file is not deleted.
  if (m->tempFileInUse == 1) {
    WinAPI_DeleteFileW(m->platformPath);
    m->tempFileInUse = 0;
  }
  return 0;
}

int MoviePlatform_Update(MovieHandleData* m) {
  if (m->mfReader == nullptr) return MovieDirectShow_Update(m);
  if (m->mfYPlane == nullptr) return 0;  // opened for its size only
  // While paused the clock stands still. Only a picture that is still missing is made, for
  // instance after MoviePlatform_SeekFrame, which clears the flags without decoding.
  if (m->isPaused == 1) {
    if (MoviePlatform_ShadersUsable() && !m->mfPlanesReady) MoviePlatform_DecodeFrame(m, 0, 1, 0);
    if (!MoviePlatform_ShadersUsable() && !m->mfRgbReady) MoviePlatform_DecodeFrame(m, 1, 0, 0);
  } else {
    const int64_t now = ClockUs();
    int64_t elapsed = now - m->mfLastClockUs;
    // At normal speed the elapsed time is added as it is, with no rounding. Otherwise it is scaled
    // in 16.16: speed 1.5 gives the factor 98304 and turns 10000 microseconds into 15000.
    if (m->mfSpeed < 0.999999999 || m->mfSpeed > 1.0000000001) {
      const uint32_t factor = static_cast<uint32_t>(static_cast<int32_t>(m->mfSpeed * 65536));
      elapsed = elapsed < 0 ? 0 : static_cast<int64_t>(MulDiv(static_cast<uint64_t>(elapsed), factor, 65536));
    }
    m->mfPositionUs += elapsed;
    m->mfLastClockUs = now;
    const uint64_t position = m->mfPositionUs < 0 ? 0 : static_cast<uint64_t>(m->mfPositionUs);
    // Frame number from the clock: 1000000 microseconds at 30000/1001 give 1000000 * 1964115 /
    // 65536000000 = 29.97, so frame 29.
    int32_t frame = static_cast<int32_t>(MulDiv(position, RateFactor(m, 65536), 65536000000ull));
    const bool loops = (m->playType & 2) != 0;
    if (frame >= m->mfFrameCount || frame < 0) {
      // A looping movie wraps round: frame 305 of 300 becomes 5. It is then below the current
      // frame, so the seek below runs and sets the clock back into range too. Without looping the
      // last frame is held.
      frame = loops ? static_cast<int32_t>(static_cast<uint32_t>(frame) % static_cast<uint32_t>(m->mfFrameCount))
                    : m->mfFrameCount - 1;
    }
    if (frame == m->mfCurrentFrame) {
      // The movie ends only when the last frame is reached and the sound has stopped as well, so
      // sound that outlasts the picture plays to its end.
      if (frame >= m->mfFrameCount - 1 && !loops &&
          (m->mfSoundHandle == -1 || IsSoundPlaying(m->mfSoundHandle) != 1)) {
        m->isPlaying = 0;
        m->isPaused = 1;
      }
    } else if (frame < m->mfCurrentFrame) {
      m->newFrame = 1;
      // The reader only reads forward, so an earlier frame needs a seek. That moves the sound and
      // the clock along with it.
      MoviePlatform_SeekFrame(m, frame);
      m->lastFrameClockUs = now;
    } else {
      m->newFrame = 1;
      int step = frame - m->mfCurrentFrame;
      if (step == 2 && (m->frameTime / 100 + m->lastFrameClockUs - now) / (m->frameTime / 10) < 2) step = 1;
      m->mfCurrentFrame += step;
      // If the planes already hold a sample for this frame or a later one, the picture stays and
      // nothing is decoded. The flags are cleared before the decode, which would otherwise return
      // at once.
      if (m->mfLastSampleFrame < m->mfCurrentFrame) {
        m->mfRgbReady = 0;
        m->mfPlanesReady = 0;
        DecodeForDrawing(m, 0);
      }
      m->lastFrameClockUs = now;
    }
  }
  // Called whether or not the frame has changed, and while paused too.
  if (m->frameCallback != nullptr) m->frameCallback(m, m->frameCallbackData);
  return 0;
}

BASEIMAGE* MoviePlatform_TakeFrameImage(MovieHandleData* m, int* newFrame, int noImage) {
  if (m->mfReader == nullptr) return MovieDirectShow_TakeFrameImage(m, newFrame, noImage);
  // The movie is brought up to date first, so that newFrame and the image belong to the present
  // moment. Reading newFrame clears it, so each change is reported once.
  UpdateFrame(m);
  if (newFrame != nullptr) *newFrame = m->newFrame;
  m->newFrame = 0;
  // Callers that need only the flag are spared the conversion to XRGB.
  if (noImage) return nullptr;
  if (!m->mfRgbReady) MoviePlatform_DecodeFrame(m, 1, 0, 0);
  return &m->frameImage;
}

int MoviePlatform_IsPlaying(MovieHandleData* m) {
  return m->mfReader != nullptr ? m->isPlaying : MovieDirectShow_IsPlaying(m);
}

int MoviePlatform_CountFrames(MovieHandleData* m) {
  return m->mfReader != nullptr ? m->mfFrameCount : MovieDirectShow_CountFrames(m);
}

// From units of 100 nanoseconds to microseconds: 333666 becomes 33366. The field is read for
// DirectShow movies as well.
int64_t MoviePlatform_FrameDurationUs(MovieHandleData* m) { return m->frameTime / 10; }

int MoviePlatform_Play(MovieHandleData* m, int) {
  if (m->mfReader == nullptr) return MovieDirectShow_Play(m);
  if (m->mfYPlane == nullptr) return 0;
  // The picture is made and the sound started before the clock is read, so the time these take
  // does not count as playing time. The position restarts at the beginning of the current frame.
  DecodeForDrawing(m, 0);
  StartSound(m->mfSoundHandle, 1, 0);
  m->mfLastClockUs = ClockUs();
  m->mfPositionUs = FrameStartUs(m, m->mfCurrentFrame);
  return 0;
}

int MoviePlatform_Pause(MovieHandleData* m) {
  if (m->mfReader == nullptr) return MovieDirectShow_Pause(m);
  HaltSound(m->mfSoundHandle, 0);
  UpdateFrame(m);
  return 0;
}

namespace {

// Moves a Media Foundation movie to a frame the reader has been set to.
void MovedTo(MovieHandleData* m, int frame) {
  // The reader must already stand at the new position. The -1 values make the next decode read
  // from there, and clearing both flags drops the pictures of the old place.
  m->mfCurrentFrame = frame;
  m->mfLastSampleTime = -1;
  m->mfLastSampleFrame = -1;
  m->mfPositionUs = FrameStartUs(m, frame);
  m->mfRgbReady = 0;
  m->mfPlanesReady = 0;
  // A playing sound is halted for the move and started again after it; a movie that is not playing
  // only has its sound position set. Frame 30 at 30000/1001 puts the sound at 1001 ms.
  if (m->isPlaying == 1) HaltSound(m->mfSoundHandle, 0);
  SeekSoundToMs(m->mfPositionUs / 1000, m->mfSoundHandle);
  if (m->isPlaying == 1) StartSound(m->mfSoundHandle, 1, 0);
}

bool SetReaderPosition(MovieHandleData* m, int64_t units) {
  // GUID_NULL selects the time format of 100-nanosecond units, which goes with a signed 64-bit
  // value (VT_I8).
  PROPVARIANT position;
  std::memset(&position, 0, sizeof position);
  position.vt = VT_I8;
  position.hVal = units;
  return m->mfReader->SetCurrentPosition(GUID_NULL, position) == 0;
}

}  // namespace

int MoviePlatform_SeekFrame(MovieHandleData* m, int frame) {
  if (m->mfReader == nullptr) return MovieDirectShow_SeekFrame(m, frame);
  // A frame out of range is refused before anything changes. After a good seek nothing is decoded
  // here; the cleared flags leave that to the next call that needs the picture.
  if (m->mfYPlane == nullptr || frame < 0 || frame >= m->mfFrameCount) return -1;
  if (!SetReaderPosition(m, static_cast<int64_t>(frame) * m->mfRateDen * 10000000 / m->mfRateNum)) return -1;
  MovedTo(m, frame);
  return 0;
}

int MoviePlatform_SeekTime(MovieHandleData* m, int milliseconds) {
  if (m->mfReader == nullptr) return MovieDirectShow_SeekTime(m, milliseconds);
  if (m->mfYPlane == nullptr || milliseconds < 0) return -1;
  // 500 ms at 30000/1001 give 14.98, so frame 14. The reader is sent to the exact time, but the
  // clock and the sound go to the start of that frame, at 467 ms. A time past the last frame is
  // refused.
  const uint64_t frame = MulDiv(static_cast<uint64_t>(milliseconds) * 1000, RateFactor(m, 65536), 65536000000ull);
  if (frame >= static_cast<uint64_t>(m->mfFrameCount)) return -1;
  if (!SetReaderPosition(m, static_cast<int64_t>(milliseconds) * 10000)) return -1;
  MovedTo(m, static_cast<int>(frame));
  // Unlike MoviePlatform_SeekFrame, the new picture is made at once.
  DecodeForDrawing(m, 0);
  return 0;
}

int MoviePlatform_TellFrame(MovieHandleData* m) {
  if (m->mfReader == nullptr) return MovieDirectShow_TellFrame(m);
  UpdateFrame(m);
  return m->mfCurrentFrame;
}

int MoviePlatform_TellTime(MovieHandleData* m) {
  if (m->mfReader == nullptr) return MovieDirectShow_TellTime(m);
  UpdateFrame(m);
  // An open for the size alone does not read the rate, so the division below needs this guard.
  if (m->mfRateNum == 0) return 0;
  // The start of the current frame rather than the running clock, so the value moves in steps of a
  // frame: frame 30 at 30000/1001 gives 1001.
  return static_cast<int>(static_cast<int64_t>(m->mfCurrentFrame) * m->mfRateDen * 1000 / m->mfRateNum);
}

int MoviePlatform_SetVolume(MovieHandleData* m, int volume) {
  if (m->mfReader == nullptr) return MovieDirectShow_SetVolume(m, volume);
  if (volume < 0) volume = 0;
  if (volume > 10000) volume = 10000;
  AssignSoundVolume(volume, m->mfSoundHandle);
  return 0;
}

int MoviePlatform_SetSpeed(MovieHandleData* m, double rate) {
  if (m->mfReader == nullptr) return MovieDirectShow_SetSpeed(m, rate);
  m->mfSpeed = rate;
  // Scaled from the frequency the sound had when it was loaded, so repeated calls do not add up:
  // 44100 at 1.5 becomes 66150, and a later 1.0 brings back 44100.
  if (m->mfSoundHandle != -1) AssignSoundFrequency(static_cast<int>(m->mfSoundFrequency * rate), m->mfSoundHandle);
  return 0;
}

int MovieHandle_PrepareGraphImage(MovieHandleData*, BASEIMAGE*) { return 0; }

BASEIMAGE* MoviePlatform_CurrentImage(MovieHandleData* m) {
  if (m->mfReader != nullptr) {
    // Unlike MoviePlatform_TakeFrameImage, this does not advance the clock or clear newFrame; it
    // only makes sure the image matches the current frame.
    if (!m->mfRgbReady) MoviePlatform_DecodeFrame(m, 1, 0, 0);
    return &m->frameImage;
  }
  return MovieDirectShow_WantImage(m);
}
