// Korvan: movie handles ("Movie", kind 6), the movie-open settings, and the
// playback control with its frame clock. Movies are decoded by the Theora
// decoder (KvMovieTheora.h) or, for files, by the platform decoders.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdint>

#include "KvBaseImage.h"
#include "KvHandle.h"

struct TheoraDecoder;
struct IMFSourceReader;
struct IMFMediaType;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;
class D_CMovieRender;

struct MovieOpenParams {
  int32_t rightHalfAlpha;
  int32_t argbAlpha;
  int32_t yuvDrawOff;
};

struct MovieHandleData;
typedef void (*MovieFrameCallback)(MovieHandleData* movie, uint64_t userData);

constexpr int KV_MOVIE_MAX_HANDLES = 100;

struct MovieHandleData {
  HandleHeader header;
  int32_t graphHandle;
  int32_t playType;
  int32_t isTheora;
  TheoraDecoder* theora;
  int64_t lastClockUs;
  int64_t positionUs;
  int32_t totalTimeMs;
  int32_t frameCount;
  uint64_t stream;
  int32_t streamIsMemory;
  double frameRate;
  int32_t soundOutlastsVideo;
  int32_t imageDelivered;
  int32_t soundHandle;
  int32_t soundFrequency;
  int32_t soundLengthMs;
  double speedRate;
  int32_t volume;
  int64_t lastFrameClockUs;
  int64_t platformDuration;
  int32_t width, height;
  MovieOpenParams openParams;
  int32_t isPlaying;
  int32_t isPaused;
  BASEIMAGE frameImage;
  int32_t frameImageBorrowed;
  int32_t newFrame;
  BASEIMAGE* currentImage;
  int32_t yGraph, uvGraph;
  MovieFrameCallback frameCallback;
  uint64_t frameCallbackData;

  // Platform decoders: the Media Foundation path.
  IMFSourceReader* mfReader;
  IMFMediaType* mfStreamType;
  IMFMediaType* mfOutputType;
  uint32_t mfWidth, mfHeight;
  uint32_t mfRateNum, mfRateDen;
  uint32_t mfAspectNum, mfAspectDen;
  int64_t mfLastSampleTime;
  int32_t mfLastSampleFrame;
  PROPVARIANT mfDuration;
  int32_t mfFrameCount;
  void* mfRgbPixels;
  int32_t mfCurrentFrame;
  int64_t mfLastClockUs;
  int64_t mfPositionUs;
  int32_t mfSoundHandle;
  int32_t mfSoundFrequency;
  double mfSpeed;
  uint8_t* mfYPlane;
  uint8_t* mfUvPlane;
  uint32_t mfYWidth, mfYHeight, mfYPitch;
  uint32_t mfUvWidth, mfUvHeight, mfUvPitch;
  int32_t mfRgbReady;
  int32_t mfPlanesReady;
  // The DirectShow path.
  IGraphBuilder* dsGraph;
  IMediaControl* dsControl;
  IMediaSeeking* dsSeeking;
  IBasicAudio* dsAudio;
  D_CMovieRender* dsRenderer;
  // Both.
  int64_t frameTime;       // one frame in 100 ns units
  int64_t dsFrameCount;    // the stop position in frames
  int32_t tempFileInUse;   // platformPath names a temporary copy to delete at close
  WCHAR platformPath[1536];
};

// ---------------------------------------------------------------- system and handles
int InitializeMovieSystem();
int TerminateMovieSystem();
int SetupMovieOpenParams(MovieOpenParams* params);
int SetMovieRightHalfAlpha(int flag);
int SetMovieArgbAlpha(int flag);
int SetMovieYuvDraw(int flag);
int MovieHandle_OpenWithParams(int graph, const MovieOpenParams* params, const WCHAR* fileName, const void* image,
                               uint64_t imageSize, int* width, int* height, int sizeOnly, int async);
int OpenMovieFile(const WCHAR* fileName, int* width, int* height, int sizeOnly);
int MovieHandle_Close(int handle);
MovieHandleData* MovieHandle_Lookup(int handle);
int MovieHandle_IsPlaying(int handle);
int MovieHandle_CountFrames(int handle);
int64_t MovieHandle_FrameDurationUs(int handle);
int MovieHandle_QueryVolume(int handle);
int MovieHandle_SetFrameCallback(int handle, MovieFrameCallback callback, uint64_t userData);
int MovieHandle_ReleaseDecodeSurface(int handle);
int RestoreMoviesAfterGraphicsReset();
int PrepareResumeAllMovies();

// ---------------------------------------------------------------- playback
// flag: reserved (the drawing calls pass 0).
int MovieHandle_UpdateFrame(int handle, int flag = 0);
int MovieHandle_Start(int handle, int playType, int resumeOnly);
int MovieHandle_Suspend(int handle, int keep);
int SuspendAllMovies();
int ResumeAllMovies();
int MovieHandle_JumpToTime(int handle, int milliseconds);
int MovieHandle_JumpToFrame(int handle, int frame);
int MovieHandle_CurrentTime(int handle);
int MovieHandle_CurrentFrame(int handle);
int MovieHandle_ApplyVolume(int volume, int handle);
int MovieHandle_SetSpeed(int handle, double rate);
int MovieHandle_SkipFrames(int handle, int count);
BASEIMAGE* MovieHandle_TakeFrameImage(int handle, int* newFrame, int flagOnly);

// The frame callback of movie graphs (graph layer): a new frame of the movie
// into the graph.
void Graph_UpdateFromMovie(MovieHandleData* movie, int graph);

// ---------------------------------------------------------------- movie graphs (KvGraphicsMovie.cpp)
// A frame's Y plane and interleaved U,V plane into two graphs (1 and 2
// channels of 8 bits), each made on first use (-1 in *yGraph or *uvGraph)
// and registered so that the field becomes -1 when the graph is deleted;
// both are marked as holding studio-range samples. 0, or -1 when a graph
// cannot be made or filled.
int MovieYuvGraphs_Upload(int32_t* yGraph, int32_t* uvGraph, const uint8_t* yPlane, int yWidth, int yHeight,
                          int yPitch, const uint8_t* uvPlane, int uvWidth, int uvHeight, int uvPitch, int async);
// Each validates the graph (-1 when invalid) and forwards to the graph's
// movie; a graph that shows none answers 0 (AdvanceGraphMovie and
// GetGraphMovieLastUpdateTime -1, GetGraphMovieFrameImage null).
int StartGraphMovie(int graph, int playType, int resumeOnly);
int PauseGraphMovie(int graph, int keep);
int AdvanceGraphMovie(int graph);
int SeekGraphMovie(int graph, int milliseconds);
int SeekGraphMovieToFrame(int graph, int frame);
int GetGraphMovieTime(int graph);
int GetGraphMovieFrame(int graph);
int IsGraphMoviePlaying(int graph);
int CountGraphMovieFrames(int graph);
int64_t GetGraphMovieFrameDuration(int graph);
int64_t GetGraphMovieLastUpdateTime(int graph);
BASEIMAGE* GetGraphMovieFrameImage(int graph, int* newFrame, int flagOnly);
int SetGraphMovieSpeed(int graph, double rate);
int SetGraphMovieVolumeRaw(int volume, int graph);
int GetGraphMovieVolumeRaw(int graph);
int SetGraphMovieVolume(int volume, int graph);  // 0-255 on the sound system's volume curve
int GetGraphMovieVolume(int graph);
int MeasureMovieFile(const char* name, int* width, int* height);
int MeasureMovieFileN(const char* name, int64_t length, int* width, int* height);
int MeasureMovieFileW(const WCHAR* name, int* width, int* height);
int MeasureMovieMemory(const void* image, int size, int* width, int* height);
// Plays a movie file centred and magnified on the back screen until it ends
// or (unless noCancel) input stops it; 0, or -1 when the file cannot be
// loaded. A still image only clears the back screen.
int PlayMovieFullScreen(const char* name, int magnification, int noCancel);
int PlayMovieFullScreenN(const char* name, int64_t length, int magnification, int noCancel);
int PlayMovieFullScreenW(const WCHAR* name, int magnification, int noCancel);
// The graph's frame as width x height A8R8G8B8 pixels (a buffer the graph
// keeps); a paused movie stays paused at its time.
void* GetGraphFullColorFrame(int graph);

// ---------------------------------------------------------------- platform decoders
// Files the Theora decoder refuses: Media Foundation first, then DirectShow
// (Windows/KvMoviePlatform.cpp). Each takes a valid movie's record.
int MoviePlatform_Initialize();
int MoviePlatform_Terminate();
int MoviePlatform_Open(MovieHandleData* movie, const MovieOpenParams* params, const WCHAR* fileName, int* width,
                       int* height, int sizeOnly, int async);
int MoviePlatform_CloseHandle(MovieHandleData* movie);
int MoviePlatform_Update(MovieHandleData* movie);
BASEIMAGE* MoviePlatform_TakeFrameImage(MovieHandleData* movie, int* newFrame, int noImage);
int MoviePlatform_IsPlaying(MovieHandleData* movie);
int MoviePlatform_CountFrames(MovieHandleData* movie);
int64_t MoviePlatform_FrameDurationUs(MovieHandleData* movie);
int MoviePlatform_Play(MovieHandleData* movie, int playType);
int MoviePlatform_Pause(MovieHandleData* movie);
int MoviePlatform_SeekFrame(MovieHandleData* movie, int frame);
int MoviePlatform_SeekTime(MovieHandleData* movie, int milliseconds);
int MoviePlatform_TellFrame(MovieHandleData* movie);
int MoviePlatform_TellTime(MovieHandleData* movie);
int MoviePlatform_SetVolume(MovieHandleData* movie, int volume);
int MoviePlatform_SetSpeed(MovieHandleData* movie, double rate);
int MovieHandle_PrepareGraphImage(MovieHandleData* movie, BASEIMAGE* frameImage);
// The XRGB frame image of the frame a platform movie shows, made from its
// planes when only they were made (for graphs that cannot draw the planes);
// from then on the DirectShow renderer keeps the image of every frame.
BASEIMAGE* MoviePlatform_CurrentImage(MovieHandleData* movie);
