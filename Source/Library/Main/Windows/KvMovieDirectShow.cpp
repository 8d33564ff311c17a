// Korvan: the DirectShow movie path. A filter graph renders the file into
// the movie renderer filter (KvMovieRender.h) and plays the sound itself;
// the movie takes each frame the renderer has received, and hands seeking,
// rate, volume and play state to the graph.
#include <dshow.h>

#include <cstring>

#include "KvFile.h"
#include "KvLog.h"
#include "Windows/KvMoviePlatform.h"
#include "Windows/KvMovieRender.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWinAPIShader.h"
#include "Windows/KvWinAPIWrap.h"

namespace {

constexpr int kMessageChars = 256;
constexpr int kPathChars = 1536;

// Clearing the pointer makes a second release harmless, so the failure path and
// MovieDirectShow_Close can both run on the same movie.
template <class T>
void ReleaseInto(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Joins up to three strings, skipping null ones. Text that does not fit is cut so that the
// terminator always has room: capacity 256 holds 255 characters.
void CopyWide(WCHAR* target, int capacity, const WCHAR* a, const WCHAR* b = nullptr, const WCHAR* c = nullptr) {
  int n = 0;
  for (const WCHAR* part : {a, b, c})
    for (int i = 0; part != nullptr && part[i] != 0 && n < capacity - 1; ++i) target[n++] = part[i];
  target[n] = 0;
}

// The colour format of the frame image from the renderer's format.
void SetFrameFormat(MovieHandleData* m, const D_CMovieRender* r) {
  ColorFormat& f = m->frameImage.colorFormat;
  switch (r->format) {
    case kMovieRenderRGB24: InitColorFormatRGB8(&f); break;
    case kMovieRenderRGB565: InitColorFormatR5G6B5(&f); break;
    case kMovieRenderRGB555: InitColorFormatX1R5G5B5(&f); break;
    case kMovieRenderRGB8:
      InitColorFormatPAL8(&f, 0);
      // The renderer's palette has four bytes per entry, of which the fourth is ignored: entry 3
      // comes from bytes 12 to 14. All entries are made opaque.
      for (int i = 0; i < 256; ++i)
        f.palette[i] = PaletteEntry{r->palette[4 * i], r->palette[4 * i + 1], r->palette[4 * i + 2], 255};
      break;
    default:
      // Alpha is kept only for 32-bit frames opened with argbAlpha; any format not listed above is
      // read as 32-bit without alpha.
      if (r->format == kMovieRenderRGB32 && m->openParams.argbAlpha)
        InitColorFormatARGB8(&f);
      else
        InitColorFormatXRGB8(&f);
      break;
  }
}

// No pixels are copied: the image points into the renderer's buffer, so callers hold the hand-off
// lock. The borrowed flag tells MovieDirectShow_Close that the movie does not own them.
void PointFrameImage(MovieHandleData* m, const D_CMovieRender* r) {
  m->frameImage.width = r->width;
  m->frameImage.height = r->height;
  m->frameImage.pitch = r->pitch;
  m->frameImage.pixels = r->imageBuffer;
  m->frameImageBorrowed = 1;
  SetFrameFormat(m, r);
  m->currentImage = &m->frameImage;
}

bool AtEnd(MovieHandleData* m) {
  LONGLONG position = 0;
  // Both values are in 100-nanosecond units, which is why opening the movie restores the media
  // time format. A failed query counts as not at the end.
  return SUCCEEDED(m->dsSeeking->GetCurrentPosition(&position)) && position >= m->platformDuration;
}

}  // namespace

int MoviePlatform_OpenDirectShow(MovieHandleData* m, const WCHAR* fileName, int* width, int* height, int async) {
  WCHAR message[kMessageChars] = {};
  m->frameImage.pixels = nullptr;
  // Logs whatever message was stored last, so each step stores its text before it can fail. The
  // renderer is not released here; MovieDirectShow_Close drops that reference.
  auto fail = [&]() {
    ReleaseInto(m->dsGraph);
    ReleaseInto(m->dsControl);
    ReleaseInto(m->dsSeeking);
    ReleaseInto(m->dsAudio);
    LogWriteWide(message);
    return -1;
  };
  if (CoCreateInstance_AnyThread(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder,
                                 reinterpret_cast<void**>(&m->dsGraph), async) < 0) {
    m->dsGraph = nullptr;
    CopyWide(message, kMessageChars, u"CoCreateInstance Error : CLSID_FilterGraph\n");
    return fail();
  }
  m->dsRenderer = CreateMovieRenderer(nullptr, nullptr);
  // The renderer has to be in the graph before RenderFile, which can then connect the video to it
  // and need not open a window of its own.
  if (m->dsGraph->AddFilter(m->dsRenderer, u"MovieRenderer") < 0) {
    CopyWide(message, kMessageChars, u"Could not add renderer filter to graph!\n");
    return fail();
  }
  struct Query {
    const IID* iid;
    void** target;
    const WCHAR* text;
  } queries[] = {
      {&IID_IBasicAudio, reinterpret_cast<void**>(&m->dsAudio), u"QueryInterface Error : IID_IBasicAudio\n"},
      {&IID_IMediaControl, reinterpret_cast<void**>(&m->dsControl), u"QueryInterface Error : IID_IMediaControl\n"},
      {&IID_IMediaSeeking, reinterpret_cast<void**>(&m->dsSeeking), u"QueryInterface Error : IID_IMediaSeeking\n"}};
  for (const Query& q : queries) {
    if (m->dsGraph->QueryInterface(*q.iid, q.target) < 0) {
      *q.target = nullptr;
      CopyWide(message, kMessageChars, q.text);
      return fail();
    }
  }
  int i = 0;
  // Forward slashes become backslashes, and the path is cut at 1535 characters.
  for (; i < kPathChars - 1 && fileName[i] != 0; ++i) m->platformPath[i] = fileName[i] == u'/' ? u'\\' : fileName[i];
  m->platformPath[i] = 0;
  CopyWide(message, kMessageChars, u"Movie File Open Error : ", fileName, u"\n");
  // The stream is opened to find out whether the file lies in an archive. DirectShow opens files
  // by path, so an archived movie is first copied to a temporary file.
  const uint64_t stream = PathStream_Open(fileName, 0, 1, 0);
  if (stream == 0) return fail();
  if (PathStream_IsArchive(stream) == 1) {
    WCHAR folder[1024] = {}, name[512] = {}, base[512] = {}, extension[128] = {};
    SplitDirAndFileNameW(fileName, name, sizeof name, folder, sizeof folder);
    SplitBaseAndExtensionW(name, base, sizeof base, extension, sizeof extension);
    if (MoviePlatform_CopyToTempFile(m, stream, fileName, extension[0] != 0 ? extension : nullptr) != 0) return fail();
    if (m->dsGraph->RenderFile(m->platformPath, nullptr) < 0) {
      // Deleted here only on failure; on success the graph goes on reading the temporary file
      // while it plays.
      WinAPI_DeleteFileW(m->platformPath);
      return fail();
    }
  } else {
    // Closed before the graph opens the same file by its path.
    PathStream_Close(stream);
    if (m->dsGraph->RenderFile(m->platformPath, nullptr) < 0) return fail();
  }
  LONGLONG value = 0;
  // The stop position is read twice: first in media time for the duration, then in frames for the
  // frame count. The time format must be set back afterwards, because all seeking and end tests
  // use media time.
  m->dsSeeking->GetStopPosition(&value);
  m->platformDuration = value;
  m->dsSeeking->SetTimeFormat(&TIME_FORMAT_FRAME);
  m->dsSeeking->GetStopPosition(&value);
  m->dsFrameCount = value;
  m->dsSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
  LONGLONG duration = 0;
  m->dsSeeking->GetDuration(&duration);
  m->frameTime = duration;
  const int32_t frames = static_cast<int32_t>(m->dsFrameCount);
  // Average length of a frame in 100-nanosecond units: 10 seconds with 300 frames give 100000000 /
  // 300 = 333333. If duration or frame count is unknown, about a sixtieth of a second is assumed.
  m->frameTime = duration == 0 || frames == 0 ? 166666 : m->platformDuration / frames;
  D_CMovieRender* r = m->dsRenderer;
  {
    std::lock_guard<std::recursive_mutex> guard(r->HandOffLock());
    PointFrameImage(m, r);
  }
  if (width != nullptr) *width = r->width;
  if (height != nullptr) *height = r->height;
  return 0;
}

int MovieDirectShow_Update(MovieHandleData* m) {
  if (m->dsGraph == nullptr || m->dsRenderer == nullptr) return 0;
  D_CMovieRender* r = m->dsRenderer;
  {
    // The frame is taken and drawn whole: the streaming thread waits.
    std::lock_guard<std::recursive_mutex> guard(r->HandOffLock());
    if (r->frameReady) {
      // Stays set until MovieDirectShow_TakeFrameImage reports and clears it.
      m->newFrame = 1;
      r->frameReady = 0;
      if (m->frameCallback != nullptr) {
        // When the renderer delivers YUV planes, the RGB image is passed on only if someone asked
        // for it. The callback then runs twice for one frame, first for the image and then for the
        // uploaded planes.
        if (r->imageBuffer != nullptr && (r->planeBuffer == nullptr || r->imageWanted)) {
          PointFrameImage(m, r);
          m->frameCallback(m, m->frameCallbackData);
        }
        if (r->planeBuffer != nullptr) {
          MovieYuvGraphs_Upload(&m->yGraph, &m->uvGraph, r->planeBuffer, r->yWidth, r->yHeight, r->yPitch, r->uvPlane, r->uvWidth,
                                     r->uvHeight, r->uvPitch, 0);
          m->frameCallback(m, m->frameCallbackData);
        }
      }
    }
  }
  // Done after the hand-off lock is released, so the graph is not told to seek while its streaming
  // thread waits for that lock.
  if (m->dsSeeking != nullptr && m->dsControl != nullptr && AtEnd(m)) {
    // Bit 2 of the play type means looping: the start position is set back to 0, the stop position
    // is left alone and the graph runs on. Otherwise the movie pauses on its last frame.
    if (m->playType & 2) {
      LONGLONG start = 0;
      m->dsSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      m->dsControl->Run();
    } else {
      m->dsControl->Pause();
      m->isPlaying = 0;
      m->isPaused = 1;
    }
  }
  return 0;
}

BASEIMAGE* MovieDirectShow_TakeFrameImage(MovieHandleData* m, int* newFrame, int noImage) {
  if (m->dsRenderer == nullptr) return nullptr;
  const int handle = m->header.Handle;
  // A stopped movie delivers no frames, so it is started briefly, updated and suspended. The time
  // saved beforehand is then restored, so that fetching an image does not move the movie.
  if (MovieHandle_IsPlaying(handle) == 0) {
    const int time = MovieHandle_CurrentTime(handle);
    MovieHandle_Start(handle, 1, 0);
    MovieHandle_UpdateFrame(handle);
    MovieHandle_Suspend(handle, 0);
    MovieHandle_JumpToTime(handle, time);
  } else {
    if (!noImage) {
      std::lock_guard<std::recursive_mutex> guard(m->dsRenderer->HandOffLock());
      m->dsRenderer->imageWanted = 1;
    }
    MovieHandle_UpdateFrame(handle);
  }
  // The flag is handed out once and cleared, so a second call without a new frame reports 0.
  if (newFrame != nullptr) *newFrame = m->newFrame;
  m->newFrame = 0;
  return &m->frameImage;
}

BASEIMAGE* MovieDirectShow_WantImage(MovieHandleData* m) {
  if (m->dsRenderer == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m->dsRenderer->HandOffLock());
  // The request affects the frames that follow; the image returned now is the one set last.
  m->dsRenderer->imageWanted = 1;
  return m->currentImage;
}

int MovieDirectShow_IsPlaying(MovieHandleData* m) {
  if (m->dsSeeking == nullptr || m->dsControl == nullptr) return m->isPlaying;
  OAFilterState state = State_Stopped;
  // Waits up to a second for a state change to finish. Anything but S_OK, including a change still
  // under way, leaves the last known flag as the answer.
  if (m->dsControl->GetState(1000, &state) != S_OK) return m->isPlaying;
  if (!(m->playType & 2) && state == State_Stopped && AtEnd(m)) {
    m->isPlaying = 0;
    m->isPaused = 1;
  }
  return m->isPlaying;
}

int MovieDirectShow_CountFrames(MovieHandleData* m) {
  return m->dsSeeking != nullptr ? static_cast<int32_t>(m->dsFrameCount) : -1;
}

int MovieDirectShow_Play(MovieHandleData* m) {
  // Leaves isPlaying to the caller and reports 0 even without a graph, unlike
  // MovieDirectShow_Pause, which reports -1.
  if (m->dsControl != nullptr) m->dsControl->Run();
  return 0;
}

int MovieDirectShow_Pause(MovieHandleData* m) {
  if (m->dsControl == nullptr) return -1;
  m->dsControl->Pause();
  return 0;
}

namespace {

int SeekTo(MovieHandleData* m, LONGLONG position) {
  if (m->dsSeeking == nullptr) return -1;
  m->dsSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return 0;
}

}  // namespace

int MovieDirectShow_SeekFrame(MovieHandleData* m, int frame) {
  // Frame 30 at a frame time of 333333 becomes position 9999990, just under one second.
  return SeekTo(m, static_cast<LONGLONG>(static_cast<double>(m->frameTime) * frame));
}

int MovieDirectShow_SeekTime(MovieHandleData* m, int milliseconds) {
  // One millisecond is 10000 units. The value is widened first, since a 32-bit product would
  // overflow beyond 214748 milliseconds, about three and a half minutes.
  return SeekTo(m, static_cast<LONGLONG>(milliseconds) * 10000);
}

int MovieDirectShow_TellFrame(MovieHandleData* m) {
  LONGLONG position = 0;
  // A frame time of 0 is refused because the position is divided by it.
  if (m->dsSeeking == nullptr || FAILED(m->dsSeeking->GetCurrentPosition(&position)) || m->frameTime == 0) return -1;
  return static_cast<int>(static_cast<double>(position) / static_cast<double>(m->frameTime));
}

int MovieDirectShow_TellTime(MovieHandleData* m) {
  LONGLONG position = 0;
  if (m->dsSeeking == nullptr || FAILED(m->dsSeeking->GetCurrentPosition(&position))) return -1;
  return static_cast<int>(static_cast<double>(position) / 10000.0);
}

int MovieDirectShow_SetVolume(MovieHandleData* m, int volume) {
  if (m->dsAudio == nullptr) return -1;
  if (volume < 0) volume = 0;
  if (volume > 10000) volume = 10000;
  // DirectShow counts volume in hundredths of a decibel from -10000 (silence) to 0 (full), so 7000
  // becomes -3000, or 30 decibels down.
  m->dsAudio->put_Volume(volume - 10000);
  return 0;
}

int MovieDirectShow_SetSpeed(MovieHandleData* m, double rate) {
  if (m->dsSeeking == nullptr) return -1;
  m->dsSeeking->SetRate(rate);
  return 0;
}

int MovieDirectShow_Close(MovieHandleData* m) {
  ReleaseInto(m->dsAudio);
  ReleaseInto(m->dsSeeking);
  ReleaseInto(m->dsControl);
  ReleaseInto(m->dsGraph);
  // The movie's own reference, taken at creation, goes last: the renderer
  // is destroyed once, after the graph has let go of it.
  if (m->dsRenderer != nullptr) {
    m->dsRenderer->Release();
    m->dsRenderer = nullptr;
  }
  // The pixels belonged to the renderer just released, so the pointer is dropped and not freed.
  if (m->frameImage.pixels != nullptr && m->frameImageBorrowed) m->frameImage.pixels = nullptr;
  return 0;
}
