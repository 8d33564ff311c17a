// Korvan: the control of movie graphs (play, pause, seek, tell, speed and
// volume, forwarded to the graph's movie), the size of a movie without a
// graph, and a movie graph's frame as 32-bit pixels.
#include <cmath>
#include <cstring>

#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvMovie.h"
#include "KvSound.h"

namespace {

// The movie of a valid graph: -2 for an invalid graph, -1 when it shows none.
int MovieOf(int graph) {
  GraphHandleData* g = Graph_Lookup(graph, 0);
  // Told apart from -1 because callers answer the two cases differently: Forward turns -2 into an
  // error and -1 into a plain 0.
  if (g == nullptr) return -2;
  return g->shared->movie;
}

// Scales the logarithm in both volume conversions below, so a level set under one flag value reads
// back differently under the other.
double CurveFactor() { return SoundSystem.VolumeCurveFlag ? 10.0 : 50.0; }

// Forwards to the graph's movie: -1 for an invalid graph, 0 when it shows none.
template <typename Call>
int Forward(int graph, Call call) {
  // The call runs only for a handle that is neither -1 nor -2, so the lambdas below need no check
  // of their own.
  const int movie = MovieOf(graph);
  if (movie == -2) return -1;
  return movie == -1 ? 0 : call(movie);
}

}  // namespace

int StartGraphMovie(int graph, int playType, int resumeOnly) {
  return Forward(graph, [&](int movie) { return MovieHandle_Start(movie, playType, resumeOnly); });
}
int PauseGraphMovie(int graph, int keep) {
  return Forward(graph, [&](int movie) { return MovieHandle_Suspend(movie, keep); });
}
int AdvanceGraphMovie(int graph) {
  const int movie = MovieOf(graph);
  // Unlike the functions built on Forward, a valid graph without a movie also answers -1 here.
  return movie < 0 ? -1 : MovieHandle_UpdateFrame(movie, 0);
}
int SeekGraphMovie(int graph, int milliseconds) {
  return Forward(graph, [&](int movie) { return MovieHandle_JumpToTime(movie, milliseconds); });
}
int SeekGraphMovieToFrame(int graph, int frame) {
  return Forward(graph, [&](int movie) { return MovieHandle_JumpToFrame(movie, frame); });
}
int GetGraphMovieTime(int graph) { return Forward(graph, MovieHandle_CurrentTime); }
int GetGraphMovieFrame(int graph) { return Forward(graph, MovieHandle_CurrentFrame); }
int IsGraphMoviePlaying(int graph) { return Forward(graph, MovieHandle_IsPlaying); }
int CountGraphMovieFrames(int graph) { return Forward(graph, MovieHandle_CountFrames); }

// Written out rather than passed through Forward, whose int result would cut the 64-bit duration
// short.
int64_t GetGraphMovieFrameDuration(int graph) {
  const int movie = MovieOf(graph);
  if (movie == -2) return -1;
  return movie == -1 ? 0 : MovieHandle_FrameDurationUs(movie);
}

int64_t GetGraphMovieLastUpdateTime(int graph) {
  const int movie = MovieOf(graph);
  MovieHandleData* m = movie < 0 ? nullptr : MovieHandle_Lookup(movie);
  // Microseconds become whole milliseconds, rounded down: 1234567 gives 1234. An invalid graph, a
  // graph without a movie and a movie handle that is not found all give -1.
  return m == nullptr ? -1 : m->lastFrameClockUs / 1000;
}

BASEIMAGE* GetGraphMovieFrameImage(int graph, int* newFrame, int flagOnly) {
  const int movie = MovieOf(graph);
  return movie < 0 ? nullptr : MovieHandle_TakeFrameImage(movie, newFrame, flagOnly);
}

int SetGraphMovieSpeed(int graph, double rate) {
  return Forward(graph, [&](int movie) { return MovieHandle_SetSpeed(movie, rate); });
}
int SetGraphMovieVolumeRaw(int volume, int graph) {
  return Forward(graph, [&](int movie) { return MovieHandle_ApplyVolume(volume, movie); });
}
int GetGraphMovieVolumeRaw(int graph) { return Forward(graph, MovieHandle_QueryVolume); }

namespace {

// 0-255 to the movie's 0-10000 on the sound system's volume curve.
int MovieVolumeFromLevel(int volume) {
  // Zero has no finite logarithm, so silence is answered before the formula.
  if (volume <= 0) return 0;
  if (volume > 255) volume = 255;
  const float ratio = static_cast<float>(volume) / 255.0f;
  // The logarithm is zero at full level and negative below it, so the term taken off 10000 grows
  // as the level falls. Level 128 with factor 50 takes off 1496 and gives 8504; with factor 10 it
  // gives 9701.
  const int v = 10000 - static_cast<int>(std::log10(static_cast<double>(ratio)) * -CurveFactor() * 100.0);
  // With factor 50, levels 1 and 2 fall below zero and become silent; level 3 gives 353.
  return v < 0 ? 0 : v;
}

int LevelFromMovieVolume(int movieVolume) {
  // The formula would turn 0 into level 2 with factor 50, since 10 to the power -2 times 255 is
  // 2.55.
  if (movieVolume == 0) return 0;
  const float exponent = static_cast<float>((movieVolume - 10000) / CurveFactor() / 100.0);
  const float power = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  // The cast drops the fraction, and the divisor just under one lifts the value slightly first.
  // With factor 50, 8504 gives about 128.04 and so returns to level 128.
  return static_cast<int>(static_cast<double>(power) / 0.9999999999 * 255.0);
}

}  // namespace

int SetGraphMovieVolume(int volume, int graph) {
  return Forward(graph, [&](int movie) { return MovieHandle_ApplyVolume(MovieVolumeFromLevel(volume), movie); });
}
int GetGraphMovieVolume(int graph) {
  return Forward(graph, [](int movie) {
    const int raw = MovieHandle_QueryVolume(movie);
    // A failed query is passed on as -1 before the curve could turn it into a level.
    return raw < 0 ? -1 : LevelFromMovieVolume(raw);
  });
}

int MeasureMovieFileW(const WCHAR* name, int* width, int* height) {
  MovieOpenParams params;
  SetupMovieOpenParams(&params);
  const int movie = MovieHandle_OpenWithParams(-1, &params, name, nullptr, 0, width, height, 1, 0);
  if (movie < 0) return -1;
  // The movie is opened only to fill in width and height, so its handle is closed at once.
  MovieHandle_Close(movie);
  return 0;
}

int MeasureMovieFileN(const char* name, int64_t length, int* width, int* height) {
  // The converted name belongs to this local, which has to live until the measuring call returns.
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? MeasureMovieFileW(wide.Get(), width, height) : -1;
}

int MeasureMovieFile(const char* name, int* width, int* height) { return MeasureMovieFileN(name, -1, width, height); }

int MeasureMovieMemory(const void* image, int size, int* width, int* height) {
  // A negative size must stop here, because the cast to uint64_t below would make it enormous.
  if (image == nullptr || size <= 0) return -1;
  MovieOpenParams params;
  SetupMovieOpenParams(&params);
  const int movie = MovieHandle_OpenWithParams(-1, &params, nullptr, image, static_cast<uint64_t>(size), width,
                                               height, 1, 0);
  if (movie < 0) return -1;
  MovieHandle_Close(movie);
  return 0;
}

void* GetGraphFullColorFrame(int graph) {
  GraphHandleData* g = Graph_Lookup(graph, 0);
  if (g == nullptr) return nullptr;
  // The buffer is made on the first call and kept in the graph's record. Later calls write into
  // the same pixels, so a caller that needs an earlier frame has to copy it.
  if (g->fullColorImage == nullptr) {
    auto* image = static_cast<BASEIMAGE*>(KV_ALLOC(sizeof(BASEIMAGE)));
    // Widening the width first keeps the whole product in 64 bits.
    void* pixels = KV_ALLOC(static_cast<uint64_t>(g->width) * g->height * 4);
    if (image == nullptr || pixels == nullptr) {
      KV_FREE(image);
      KV_FREE(pixels);
      LogWriteUtf16(u"フルカラーの画像イメージデータを格納するメモリ領域を確保出来ませんでした。\n");
      return nullptr;
    }
    std::memset(image, 0, sizeof *image);
    InitColorFormatARGB8(&image->colorFormat);
    image->width = g->width;
    image->height = g->height;
    image->pitch = g->width * 4;
    image->pixels = pixels;
    // Stored only once complete, so a failed allocation leaves the field null and the next call
    // tries again.
    g->fullColorImage = image;
  }
  const int movie = g->shared->movie;
  if (movie != -1) {
    MovieHandleData* m = MovieHandle_Lookup(movie);
    if (m == nullptr || m->currentImage == nullptr) return nullptr;
    if (MovieHandle_IsPlaying(movie) != 1) {
      // A paused movie shows its frame without moving on.
      const int time = GetGraphMovieTime(graph);
      // The time is read before this start, because starting and updating may move the position;
      // the seek after the pause puts it back.
      StartGraphMovie(graph, 1, 0);
      MovieHandle_UpdateFrame(movie, 1);
      PauseGraphMovie(graph, 0);
      SeekGraphMovie(graph, time);
    }
    BASEIMAGE* frame = m->isTheora ? GetGraphMovieFrameImage(graph, nullptr, 0) : m->currentImage;
    if (frame != nullptr)
      CopyBaseImageRect(0, 0, g->width, g->height, 0, 0, frame, g->fullColorImage);
  }
  return g->fullColorImage->pixels;
}

// ---------------------------------------------------------------------------
// The Y and U,V graphs of movie frames

int MovieYuvGraphs_Upload(int32_t* yGraph, int32_t* uvGraph, const uint8_t* yPlane, int yWidth, int yHeight,
                          int yPitch, const uint8_t* uvPlane, int uvWidth, int uvHeight, int uvPitch, int async) {
  // The YUV filter reads luma from blue and U, V from blue and green: the
  // planes go into four-channel graphs at those places (bytes 0 and 1 of
  // each pixel), which every back end samples alike.
  struct Plane {
    // Points at the caller's handle, so a graph created here is handed back and used again for the
    // next frame.
    int32_t* graph;
    const uint8_t* pixels;
    int width, height, pitch, channels;
  } planes[2] = {{yGraph, yPlane, yWidth, yHeight, yPitch, 1}, {uvGraph, uvPlane, uvWidth, uvHeight, uvPitch, 2}};
  for (Plane& p : planes) {
    if (p.width <= 0 || p.height <= 0) return -1;
    // Only -1 asks for a new graph; any other value is taken as an existing one.
    if (*p.graph == -1) {
      GraphCreateSettings settings;
      CaptureGraphCreateSettings(&settings);
      InitTextureGraphSettings(&settings, 32, 1, 0);
      *p.graph = Graph_CreateBlank(&settings, p.width, p.height, 0, 0, async, 0);
      // Released before the result is tested, so the failing path gives the captured settings back
      // too.
      Graph_ReleaseCapturedSettings(&settings);
      if (*p.graph < 0) {
        *p.graph = -1;
        return -1;
      }
      SetHandleLostFlag(*p.graph, p.graph);
    }
    // Decoders deliver studio-range samples: the YUV-to-RGB filter expands
    // them as the frame image's conversion does.
    GraphHandleData* record = Graph_Lookup(*p.graph, async);
    if (record == nullptr || record->shared == nullptr) return -1;
    // Set on each upload, for reused graphs as well as new ones.
    record->shared->studioRangeYuv = 1;
    const size_t pitch = size_t(p.width) * 4;
    auto* spread = static_cast<uint8_t*>(KV_ALLOC(pitch * size_t(p.height)));
    if (spread == nullptr) return -1;
    for (int row = 0; row < p.height; row++) {
      // Source rows are stepped by the decoder's pitch, which may exceed the visible width, while
      // the spread rows are packed at four bytes a pixel.
      const uint8_t* in = p.pixels + size_t(row) * size_t(p.pitch);
      uint8_t* out = spread + size_t(row) * pitch;
      for (int x = 0; x < p.width; x++, out += 4, in += p.channels) {
        // A luma sample of 100 becomes the bytes 100, 0, 0, 255; a U, V pair of 90 and 160 becomes
        // 90, 160, 0, 255.
        out[0] = in[0];
        out[1] = p.channels > 1 ? in[1] : 0;
        out[2] = 0;
        out[3] = 255;
      }
    }
    BASEIMAGE image;
    std::memset(&image, 0, sizeof image);
    // Blue has the lowest mask and so is byte 0 in little-endian memory, matching the order in
    // which the loop wrote the bytes.
    InitColorFormatFromMasks(&image.colorFormat, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0, 0, 0);
    image.width = p.width;
    image.height = p.height;
    image.pitch = int(pitch);
    // The image only borrows the spread buffer, which is freed once, after the transfer and before
    // its result is tested.
    image.pixels = spread;
    const RECT whole{0, 0, p.width, p.height};
    const int result = Graph_TransferImage(&whole, 0, 0, *p.graph, &image, nullptr, 0, 0, 1, 0);
    KV_FREE(spread);
    // The planes go up one after the other, so a failure on the second leaves the Y graph already
    // holding the new frame.
    if (result < 0) return -1;
  }
  return 0;
}
