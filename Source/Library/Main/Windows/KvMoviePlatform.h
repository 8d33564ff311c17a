// Korvan: the platform movie decoders' own entry points, shared by the Media
// Foundation path (KvMoviePlatform.cpp) and the DirectShow path
// (KvMovieDirectShow.cpp) and by the tests that drive them.
#pragma once

#include <cstdint>

#include "KvMovie.h"

int EnableMovieMediaFoundation(int flag);

int MoviePlatform_OpenMediaFoundation(MovieHandleData* movie, const WCHAR* fileName, int* width, int* height,
                                      int sizeOnly, int async);
int MoviePlatform_DecodeFrame(MovieHandleData* movie, int makeXrgb, int makePlanes, int async);
int MoviePlatform_OpenDirectShow(MovieHandleData* movie, const WCHAR* fileName, int* width, int* height, int async);

// DirectShow parts of the entry points (the caller has checked that the
// movie is not on the Media Foundation path).
int MovieDirectShow_Update(MovieHandleData* movie);
BASEIMAGE* MovieDirectShow_TakeFrameImage(MovieHandleData* movie, int* newFrame, int noImage);
int MovieDirectShow_IsPlaying(MovieHandleData* movie);
int MovieDirectShow_CountFrames(MovieHandleData* movie);
int MovieDirectShow_Play(MovieHandleData* movie);
int MovieDirectShow_Pause(MovieHandleData* movie);
int MovieDirectShow_SeekFrame(MovieHandleData* movie, int frame);
int MovieDirectShow_SeekTime(MovieHandleData* movie, int milliseconds);
int MovieDirectShow_TellFrame(MovieHandleData* movie);
int MovieDirectShow_TellTime(MovieHandleData* movie);
int MovieDirectShow_SetVolume(MovieHandleData* movie, int volume);
int MovieDirectShow_SetSpeed(MovieHandleData* movie, double rate);
int MovieDirectShow_Close(MovieHandleData* movie);
// Asks the renderer for the image of every frame; the frame image as it is.
BASEIMAGE* MovieDirectShow_WantImage(MovieHandleData* movie);

// Copies the file a path names (in an archive or not) to a new temporary
// file whose path goes to the movie's platformPath (with the extension when
// given); tempFileInUse is set once the file exists. 0, or -1 when the
// source cannot be opened or read, the copy cannot be made or written
// completely (a copy that was made is then deleted).
int MoviePlatform_CopyToTempFile(MovieHandleData* movie, uint64_t openedStream, const WCHAR* fileName,
                                 const WCHAR* extension);

// True when frames are drawn through the Y and U,V graphs (shader model 2.0
// and above).
bool MoviePlatform_ShadersUsable();
