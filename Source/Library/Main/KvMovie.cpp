// Korvan: movie handles and playback. A movie opens through the Theora
// decoder first, then (files only) through the platform decoders; on the
// Theora path the movie runs its own clock in microseconds, scaled by the
// play speed in 16.16 fixed point, and moves the decoder to the frame the
// clock has reached whenever somebody looks at it.
#include "KvMovie.h"

#include <cmath>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvFile.h"
#include "KvLog.h"
#include "KvMovieTheora.h"
#include "KvSoundConvert.h"
#include "KvSoundHandle.h"
#include "KvSoundLevel.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"

namespace {

constexpr int kStockSize = 20;

struct MovieSettings {
  // Defaults for the next open, changed by the SetMovie... setters. An open works on a copy, so a
  // setter called later leaves movies that are already open as they were.
  MovieOpenParams open;
  int32_t initialised;
};
MovieSettings g_movies{};

// The movie slots in the shared handle table. Validate and ForEachMovie both go through here.
HandleManager& Movies() { return HandleManagers[KV_HANDLEKIND_MOVIE]; }

// The record of a valid movie handle, its pending open finished first.
MovieHandleData* Validate(int handle) {
  // A negative handle is refused before its bits are read, because the kind test below works on a
  // masked value and does not look at the sign.
  if (handle < 0 || !Movies().SetUp) return nullptr;
  if (((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_MOVIE) return nullptr;
  auto* m = reinterpret_cast<MovieHandleData*>(LookupHandle(handle));
  if (m == nullptr) return nullptr;
  // A non-zero load count means an asynchronous open is still pending. With a single load and a
  // known request slot it is completed here on the spot; otherwise, or if that fails, the call
  // blocks in WaitUntilLoaded. Public functions can therefore stall on a movie that is still
  // opening.
  const int32_t loads = __atomic_load_n(&m->header.LoadCount, __ATOMIC_ACQUIRE);
  if (loads != 0) {
    const int32_t slot = m->header.LoadRequestSlot;
    const int done = (loads <= 1 && slot >= 0) ? CompleteLoadNow(slot) : -1;
    if (done < 0 && WaitUntilLoaded(handle) != 0) return nullptr;
    // The record is looked up again because finishing the load may have changed what the handle
    // refers to, for instance when the open failed and deleted it.
    m = reinterpret_cast<MovieHandleData*>(LookupHandle(handle));
  }
  return m;
}

// Closes the stream with the close function that matches how it was opened, chosen by
// streamIsMemory. Zeroing the field makes a second call harmless, which matters because both a
// failed Theora attempt and the handle's teardown come through here.
void CloseStream(MovieHandleData* m) {
  if (m->stream == 0) return;
  if (m->streamIsMemory) {
    MemoryStream_Close(m->stream);
  } else {
    PathStream_Close(m->stream);
  }
  m->stream = 0;
}

void InitMovieHandleRecord(HandleHeader* record) {
  // -1 stands for "no handle" in these fields. Teardown tests the graphs with >= 0 and playback
  // tests the sound with != -1, so a zeroed field would pass for a real handle.
  auto* m = reinterpret_cast<MovieHandleData*>(record);
  m->yGraph = m->uvGraph = -1;
  m->soundHandle = -1;
  m->mfSoundHandle = -1;
}

// Runs when a movie handle is destroyed, including one whose open failed halfway, so each resource
// is tested or reset before it is let go.
int TermMovieHandleRecord(HandleHeader* record) {
  auto* m = reinterpret_cast<MovieHandleData*>(record);
  if (m->yGraph >= 0) DeleteHandle(m->yGraph, 0, 0);
  m->yGraph = -1;
  if (m->uvGraph >= 0) DeleteHandle(m->uvGraph, 0, 0);
  m->uvGraph = -1;
  MoviePlatform_CloseHandle(m);
  // The decoder reads through the stream, so it is closed first and the stream after it. isTheora
  // is set near the end of a successful Theora open; a platform movie has already closed its
  // stream by then.
  if (m->isTheora) {
    TheoraDecoder_Close(m->theora);
    CloseStream(m);
    DeleteHandle(m->soundHandle, 0, 0);
    m->theora = nullptr;
    m->isTheora = 0;
  }
  // A borrowed frame image belongs to someone else: its pointer is dropped without freeing the
  // pixels.
  if (m->frameImage.pixels != nullptr) {
    if (!m->frameImageBorrowed) DiscardBaseImage(&m->frameImage);
    m->frameImage.pixels = nullptr;
  }
  return 0;
}

// The audio track of a Theora movie: a streamed Sound handle over the same
// file or memory image, read by the Ogg Vorbis decoder alone (which takes
// the Vorbis stream of the multiplexed file and refuses anything else).
int MovieAudio_Load(const WCHAR* fileName, const void* image, uint64_t imageSize, int async) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  settings.DataKind = fileName != nullptr ? 3 : 2;
  settings.SkipFlags = ~KV_SOUNDSKIP_OGGVORBIS;
  settings.OggFileLayer = 1;
  const int sound = fileName != nullptr
                        ? LoadSoundFileUsingSettings(&settings, fileName, 1, -1, 0, async)
                        : LoadSoundImageUsingSettings(&settings, 1, -1, image, imageSize, 1, -1, 0, async);
  return sound < 0 ? -1 : sound;
}

// The elapsed time scaled by the speed, in 16.16 fixed point.
int64_t ScaledElapsed(int64_t elapsed, double rate) {
  if (rate >= 0.999999999 && rate <= 1.0000000001) return elapsed;
  const int32_t factor = static_cast<int32_t>(rate * 65536.0);
  uint32_t product[4];
  MultiplyU64ToU128(static_cast<uint64_t>(elapsed), static_cast<uint64_t>(static_cast<uint32_t>(factor)), product);
  uint64_t quotient = 0;
  DivideU128ByU64(product, 65536, &quotient);
  return static_cast<int64_t>(quotient);
}

// Turns a clock position into a frame number, rounding down. The divisor is 65536 times one
// million, which removes the fixed-point scale and the microseconds together: 1000000 us at 30
// frames per second is 1000000 * 1966080 / 65536000000 = 30. The result is not limited to the
// movie's length; MovieHandle_UpdateFrame does that.
int FrameReached(int64_t positionUs, double frameRate) {
  const int32_t factor = static_cast<int32_t>(frameRate * 65536.0);
  uint32_t product[4];
  MultiplyU64ToU128(static_cast<uint64_t>(positionUs), static_cast<uint64_t>(static_cast<uint32_t>(factor)), product);
  uint64_t quotient = 0;
  DivideU128ByU64(product, 65536000000ull, &quotient);
  return static_cast<int>(static_cast<uint32_t>(quotient));
}

// Start time of a frame, used to set the clock from the decoder's frame: frame 50 at 25 frames per
// second is 2000000 us.
int TimeOfFrameUs(double frameRate, int frame) { return static_cast<int>(1000000.0 / frameRate * frame); }

// NaN needs its own test because every ordered comparison with it is false, so "value < 0" alone
// would let it through.
bool BadNumber(double value) { return std::isnan(value) || value < 0; }

}  // namespace

// ---------------------------------------------------------------- system

int InitializeMovieSystem() {
  if (g_movies.initialised) return -1;
  if (InitHandleKind(KV_HANDLEKIND_MOVIE, sizeof(MovieHandleData), KV_MOVIE_MAX_HANDLES, InitMovieHandleRecord,
                     TermMovieHandleRecord, nullptr, u"Movie") != 0)
    return -1;
  // If the platform part fails, the handle kind is taken down again, so a later call can start
  // over from nothing.
  if (MoviePlatform_Initialize() < 0) {
    TermHandleKind(KV_HANDLEKIND_MOVIE);
    return -1;
  }
  g_movies.initialised = 1;
  return 0;
}

int TerminateMovieSystem() {
  if (!g_movies.initialised) return -1;
  // A platform failure stops here with the movie system still marked as initialised, and the
  // handles stay in place.
  if (MoviePlatform_Terminate() < 0) return -1;
  TermHandleKind(KV_HANDLEKIND_MOVIE);
  g_movies.initialised = 0;
  return 0;
}

int SetupMovieOpenParams(MovieOpenParams* params) {
  *params = g_movies.open;
  return 0;
}

int SetMovieRightHalfAlpha(int flag) {
  g_movies.open.rightHalfAlpha = flag;
  return 1;
}

int SetMovieArgbAlpha(int flag) {
  g_movies.open.argbAlpha = flag;
  return 1;
}

int SetMovieYuvDraw(int flag) {
  // Stored inverted, so the zero-initialised settings mean that YUV drawing is on.
  g_movies.open.yuvDrawOff = flag == 0 ? 1 : 0;
  return 1;
}

// Opens one movie from a file name or, when fileName is null, from a memory image. On the platform
// path the size is reported by MoviePlatform_Open; on the Theora path it is written here. On
// success the movie is left paused on its current frame, and MovieHandle_Start sets it going.
int MovieHandle_OpenWithParams(int graph, const MovieOpenParams* params, const WCHAR* fileName, const void* image,
                               uint64_t imageSize, int* width, int* height, int sizeOnly, int async) {
  const int handle = NewHandle(KV_HANDLEKIND_MOVIE, async, -1);
  if (handle < 0) return -1;
  auto* m = reinterpret_cast<MovieHandleData*>(LookupHandle(handle));
  if (m == nullptr) return -1;
  m->graphHandle = graph;
  m->openParams = *params;
  const StreamOperations* ops;
  if (fileName != nullptr) {
    m->stream = PathStream_Open(fileName, 0, 1, 0);
    ops = GetFileStreamOps();
    m->streamIsMemory = 0;
  } else {
    m->stream = reinterpret_cast<uint64_t>(MemoryStream_Open(image, static_cast<int64_t>(imageSize)));
    ops = GetMemoryStreamOps();
    m->streamIsMemory = 1;
  }
  // A path that does not open leaves no stream: the Theora attempt fails
  // as for any stream that is not Ogg, and the platform is tried next.
  m->theora = m->stream != 0 ? TheoraDecoder_Open(ops, m->stream, kStockSize, m->openParams.yuvDrawOff, async)
                             : nullptr;
  bool ok = true;
  if (m->theora == nullptr) {
    m->imageDelivered = 0;
    // The stream served the Theora attempt alone. The platform decoder is given the file name and
    // not this stream, so it is closed before the second try; a memory image has no second try.
    CloseStream(m);
    if (fileName == nullptr) {
      LogWriteUtf16(u"ムービーファイルオープン処理時に失敗しました");
      ok = false;
    } else if (MoviePlatform_Open(m, params, fileName, width, height, sizeOnly, async) == -1) {
      LogWriteUtf16(u"ムービーファイルオープン処理時にエラーが発生しました");
      ok = false;
    } else {
      m->width = m->frameImage.width;
      m->height = m->frameImage.height;
      m->currentImage = &m->frameImage;
    }
  } else {
    TheoraMovieInfo info{};
    TheoraDecoder_StreamInfo(m->theora, &info);
    m->width = info.width;
    m->height = info.height;
    if (width != nullptr) *width = info.width;
    if (height != nullptr) *height = info.height;
    m->frameCount = info.frameCount;
    m->frameRate = info.framesPerSecond;
    // Length from the frame count: 250 frames at 25 per second give 40 ms * 250 = 10000 ms. Seeks
    // by time are checked against this value.
    m->totalTimeMs = static_cast<int>(1000.0 / m->frameRate * m->frameCount);
    // A size-only open skips the audio track, which then looks the same as a movie that has none.
    m->soundHandle = sizeOnly ? -1 : MovieAudio_Load(fileName, image, imageSize, async);
    if (m->soundHandle != -1) {
      m->soundLengthMs = static_cast<int32_t>(QuerySoundLengthMs(m->soundHandle));
      m->soundFrequency = QuerySoundFrequency(m->soundHandle);
      // Decides who loops the sound. Audio longer than the picture is started with the movie's own
      // play type and is left to run; audio that is no longer than the picture is started once and
      // restarted by MovieHandle_UpdateFrame when the picture wraps.
      m->soundOutlastsVideo = m->soundLengthMs > m->totalTimeMs ? 1 : 0;
    }
    m->speedRate = 1.0;
    m->isTheora = 1;
    m->currentImage = TheoraDecoder_FrameImage(m->theora);
  }
  // Both failure branches meet here. An asynchronous open first ends the handle's pending load,
  // then the handle is deleted, and its teardown releases whatever had been opened.
  if (!ok) {
    if (async) EndHandleLoad(handle);
    DeleteHandle(handle, IsAsyncLoadMode(), 0);
    return -1;
  }
  m->newFrame = 0;
  // isPaused must begin at 1, since MovieHandle_Start returns at once for a movie that is not
  // paused.
  m->isPaused = 1;
  m->isPlaying = 0;
  m->playType = 1;
  m->volume = 10000;
  if (async) EndHandleLoad(handle);
  return handle;
}

int OpenMovieFile(const WCHAR* fileName, int* width, int* height, int sizeOnly) {
  MovieOpenParams params;
  SetupMovieOpenParams(&params);
  return MovieHandle_OpenWithParams(-1, &params, fileName, nullptr, 0, width, height, sizeOnly, 0);
}

int MovieHandle_Close(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }

MovieHandleData* MovieHandle_Lookup(int handle) { return Validate(handle); }

int MovieHandle_IsPlaying(int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  return m->isTheora ? m->isPlaying : MoviePlatform_IsPlaying(m);
}

int MovieHandle_CountFrames(int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  return m->isTheora ? m->frameCount : MoviePlatform_CountFrames(m);
}

int64_t MovieHandle_FrameDurationUs(int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (!m->isTheora) return MoviePlatform_FrameDurationUs(m);
  // Cut to whole microseconds: 30 frames per second gives 33333.
  return static_cast<int64_t>(static_cast<int>(1000000.0 / m->frameRate));
}

int MovieHandle_QueryVolume(int handle) {
  MovieHandleData* m = Validate(handle);
  return m == nullptr ? -1 : m->volume;
}

int MovieHandle_SetFrameCallback(int handle, MovieFrameCallback callback, uint64_t userData) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  m->frameCallback = callback;
  m->frameCallbackData = userData;
  return 0;
}

int MovieHandle_ReleaseDecodeSurface(int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (m->isTheora) TheoraDecoder_MarkSurfaceLost(m->theora);
  return 0;
}

int RestoreMoviesAfterGraphicsReset() { return 0; }
int PrepareResumeAllMovies() { return 0; }

// ---------------------------------------------------------------- playback

int MovieHandle_UpdateFrame(int handle, int) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (!m->isTheora) return MoviePlatform_Update(m);  // the platform path keeps its own clock
  TheoraMovieInfo info{};
  TheoraDecoder_StreamInfo(m->theora, &info);
  // A paused movie leaves its clock alone, yet its frame callback below still runs.
  if (m->isPaused == 0) {
    const int64_t now = ClockUs();
    m->positionUs += ScaledElapsed(now - m->lastClockUs, m->speedRate);
    m->lastClockUs = now;
    int reached = FrameReached(m->positionUs, m->frameRate);
    const bool loops = (m->playType & 2) != 0;
    // Position keeps growing across loops and is not wrapped, so the frame is folded here: with
    // 100 frames, a reached value of 250 becomes 50 when looping and 99 when not. A negative value
    // comes from a frame number too large for an int; its remainder can stay negative, and the
    // next line sends that to the last frame.
    if (reached >= info.frameCount || reached < 0) reached = loops ? reached % info.frameCount : info.frameCount - 1;
    if (reached < 0) reached = info.frameCount - 1;
    const int current = TheoraDecoder_FrameNumber(m->theora);
    if (reached != current) {
      m->newFrame = 1;
      int step;
      if (reached < current) {
        // A lower frame than the current one means the movie has wrapped, and the decoder is moved
        // by a forward count through the end. With 100 frames, going from 98 to 3 is 100 - 98 + 3
        // = 5 steps.
        step = info.frameCount - current + reached;
        if (m->soundOutlastsVideo == 0 && m->soundHandle != -1) StartSound(m->soundHandle, 1, 1);
      } else {
        step = reached - current;
      }
      TheoraDecoder_StepFrames(m->theora, step);
      m->lastFrameClockUs = now;
    } else if (reached == info.frameCount - 1 && !loops) {
      if (m->soundHandle == -1 || IsSoundPlaying(m->soundHandle) != 1) {
        m->isPlaying = 0;
        m->isPaused = 1;
      }
    }
  }
  if (m->frameCallback != nullptr) m->frameCallback(m, m->frameCallbackData);
  return 0;
}

// playType -1 reuses the stored type and 0 becomes 1; bit 2 asks for looping. With resumeOnly set
// to 1, a movie that was fully stopped is left alone and just a suspended one continues.
int MovieHandle_Start(int handle, int playType, int resumeOnly) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (playType == -1) playType = m->playType;
  if (playType == 0) playType = 1;
  if (m->isPaused == 0) return 0;
  if (resumeOnly == 1 && m->isPlaying == 0) return 0;
  m->isPlaying = 1;
  m->isPaused = 0;
  m->newFrame = 0;
  m->playType = playType;
  if (m->isTheora) {
    // Restarting the reference clock keeps the time spent paused out of the next update. The
    // position is then taken from the decoder's frame, which may have been moved by
    // MovieHandle_SkipFrames meanwhile.
    m->lastClockUs = ClockUs();
    TheoraMovieInfo info{};
    TheoraDecoder_StreamInfo(m->theora, &info);
    m->positionUs = static_cast<int64_t>(TimeOfFrameUs(m->frameRate, TheoraDecoder_FrameNumber(m->theora)));
    if (m->soundHandle != -1) StartSound(m->soundHandle, m->soundOutlastsVideo == 1 ? playType : 1, 0);
  } else {
    MoviePlatform_Play(m, playType);
  }
  return 0;
}

// Two flags hold the state: isPaused stops the clock, and isPlaying remembers that the movie was
// under way. With keep non-zero isPlaying is left as it is, which is what lets ResumeAllMovies
// pick the movie up again.
int MovieHandle_Suspend(int handle, int keep) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (m->isPaused == 1) return 0;
  if (m->isTheora) {
    if (m->soundHandle != -1) HaltSound(m->soundHandle, 0);
    // Must come before isPaused is set, because an update on a paused movie skips the clock and
    // the time since the last look would be lost.
    MovieHandle_UpdateFrame(handle);
  } else if (MoviePlatform_Pause(m) < 0) {
    return 0;
  }
  m->isPaused = 1;
  if (!keep) m->isPlaying = 0;
  return 0;
}

namespace {

// Visits every valid movie; -1 when the movie system is off.
template <typename Visit>
int ForEachMovie(Visit visit) {
  if (!g_movies.initialised) return -1;
  HandleManager& manager = Movies();
  for (int slot = 0; slot < manager.MaxCount; ++slot) {
    HandleHeader* record = manager.Slots != nullptr ? manager.Slots[slot] : nullptr;
    if (record == nullptr) continue;
    const int handle = record->Handle;
    if (Validate(handle) != nullptr) visit(handle);
  }
  return 0;
}

}  // namespace

int SuspendAllMovies() {
  return ForEachMovie([](int handle) { MovieHandle_Suspend(handle, 1); });
}

int ResumeAllMovies() {
  return ForEachMovie([](int handle) {
    MovieHandleData* m = Validate(handle);
    // Takes just those movies that were suspended with keep set; stopped and already running ones
    // are skipped.
    if (m != nullptr && m->isPlaying == 1 && m->isPaused == 1) MovieHandle_Start(handle, m->playType, 1);
  });
}

namespace {

// The audio track follows a seek; a playing one starts again from there.
void MoveAudio(MovieHandleData* m, int64_t ms) {
  if (m->soundHandle == -1) return;
  if (m->isPlaying == 1) HaltSound(m->soundHandle, 0);
  SeekSoundToMs(ms, m->soundHandle);
  if (m->isPlaying == 1) StartSound(m->soundHandle, 1, 0);
}

}  // namespace

int MovieHandle_JumpToTime(int handle, int milliseconds) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr || milliseconds < 0) return -1;
  if (!m->isTheora) return MoviePlatform_SeekTime(m, milliseconds) < 0 ? -1 : 0;
  // The new-frame flag is cleared before the range check, so even a refused seek drops a frame
  // that had not been taken yet.
  m->newFrame = 0;
  if (milliseconds >= m->totalTimeMs) return -1;
  TheoraDecoder_SeekTime(m->theora, static_cast<int64_t>(milliseconds) * 1000);
  // The clock is set from the frame the decoder landed on, not from the requested time. If a
  // request for 1010 ms at 25 frames per second lands on frame 25, the position becomes 1000000
  // us, while the audio is sent to 1010 ms.
  m->positionUs = TimeOfFrameUs(m->frameRate, TheoraDecoder_FrameNumber(m->theora));
  MoveAudio(m, milliseconds);
  return 0;
}

int MovieHandle_JumpToFrame(int handle, int frame) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr || frame < 0) return -1;
  if (!m->isTheora) {
    MoviePlatform_SeekFrame(m, frame);
    return 0;
  }
  m->newFrame = 0;
  if (frame >= m->frameCount) return -1;
  TheoraDecoder_SeekFrame(m->theora, frame);
  m->positionUs = TimeOfFrameUs(m->frameRate, TheoraDecoder_FrameNumber(m->theora));
  // The audio goes to the frame's start time: frame 50 at 25 frames per second is 2000 ms.
  MoveAudio(m, static_cast<int64_t>(static_cast<double>(frame) * 1000.0 / m->frameRate));
  return 0;
}

int MovieHandle_CurrentFrame(int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (!m->isTheora) return MoviePlatform_TellFrame(m);
  // Asking for the frame number moves the movie on first, so this query can change the picture,
  // end playback or run the frame callback.
  MovieHandle_UpdateFrame(handle);
  return TheoraDecoder_FrameNumber(m->theora);
}

int MovieHandle_CurrentTime(int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (!m->isTheora) return MoviePlatform_TellTime(m);
  const int frame = MovieHandle_CurrentFrame(handle);
  // The time is that of the current frame's start and so moves in frame-sized jumps: at 25 frames
  // per second it reads 1200 for frame 30, then 1240.
  return static_cast<int>(static_cast<double>(frame) * 1000.0 / m->frameRate);
}

int MovieHandle_ApplyVolume(int volume, int handle) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return -1;
  if (!m->isTheora) {
    // The stored volume changes just when the platform accepts the new one, so
    // MovieHandle_QueryVolume keeps reporting the last accepted value.
    if (MoviePlatform_SetVolume(m, volume) >= 0) m->volume = volume;
    return 0;
  }
  if (m->soundHandle != -1) AssignSoundVolume(volume, m->soundHandle);
  m->volume = volume;
  return 0;
}

int MovieHandle_SetSpeed(int handle, double rate) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr || BadNumber(rate)) return -1;
  if (!m->isTheora) {
    MoviePlatform_SetSpeed(m, rate);
    return 0;
  }
  m->speedRate = rate;
  // Speed is applied to the sound by changing its playback frequency, so the pitch shifts with it.
  // It is computed from the frequency saved at open, so repeated calls do not build up: 44100 at
  // 1.5 gives 66150, and a later 1.0 gives 44100 again.
  if (m->soundHandle != -1) AssignSoundFrequency(static_cast<int>(m->soundFrequency * rate), m->soundHandle);
  return 0;
}

int MovieHandle_SkipFrames(int handle, int count) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr || count < 0) return -1;
  m->newFrame = 0;
  // Manual stepping is for Theora movies that are not playing, where the clock would otherwise
  // compete with it. The clock position is not touched here; MovieHandle_Start derives it from the
  // decoder's frame.
  if (!m->isTheora || MovieHandle_IsPlaying(handle) == 1) return -1;
  TheoraDecoder_StepFrames(m->theora, count);
  return 0;
}

BASEIMAGE* MovieHandle_TakeFrameImage(int handle, int* newFrame, int flagOnly) {
  MovieHandleData* m = Validate(handle);
  if (m == nullptr) return nullptr;
  if (!m->isTheora) return MoviePlatform_TakeFrameImage(m, newFrame, flagOnly);
  MovieHandle_UpdateFrame(handle);
  // The flag is handed out and then cleared, so a frame is reported as new once. A flagOnly call
  // consumes it too, although it returns no image.
  if (newFrame != nullptr) *newFrame = m->newFrame;
  m->newFrame = 0;
  return flagOnly ? nullptr : TheoraDecoder_FrameImage(m->theora);
}

