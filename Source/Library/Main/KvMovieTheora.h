// Korvan: the Theora movie decoder. An Ogg Theora stream is indexed once at
// open (pages, key frames, the data frame shown by each time frame); a decode
// thread per movie keeps a stock of decoded frames from the wanted one on;
// the main thread turns the wanted frame into the outputs that drawing needs.
#pragma once

#include <cstdint>

#include "KvBaseImage.h"
#include "KvFile.h"
#include "KvThreadLayer.h"

struct TheoraPageEntry {
  int32_t offset;          // file offset of the page
  int32_t firstDataFrame;  // data packets before it
  int32_t count;           // data packets counted for this entry
};

// One decoded frame of the stock: the Y plane, and the U,V samples
// interleaved (U first) in the UV plane.
struct TheoraFrameSlot {
  int32_t used;
  int32_t dataFrame;
  uint8_t* yPlane;
  uint8_t* uvPlane;
  int32_t yWidth, yHeight, yPitch;
  int32_t uvWidth, uvHeight, uvPitch;  // uvWidth in U,V pairs, uvPitch in bytes
};

// 0 idle, 1 decoding, 2 seeking, 3 ended, 4 held.
enum TheoraThreadState { kTheoraIdle = 0, kTheoraDecoding = 1, kTheoraSeeking = 2, kTheoraEnded = 3, kTheoraHeld = 4 };

struct TheoraMovieInfo {
  double framesPerSecond;
  int32_t frameCount;
  int32_t width, height;  // the picture's size
};

struct TheoraDecoder;

// The decoder, or null when the stream is no Ogg Theora stream or a
// resource failed. The caller keeps the stream and closes it.
TheoraDecoder* TheoraDecoder_Open(const StreamOperations* ops, uint64_t streamData, int stockSize, int yuvGraphsOff,
                                  int async);
void TheoraDecoder_Close(TheoraDecoder* decoder);
int TheoraDecoder_StreamInfo(TheoraDecoder* decoder, TheoraMovieInfo* info);
int TheoraDecoder_FrameNumber(TheoraDecoder* decoder);
int TheoraDecoder_StepFrames(TheoraDecoder* decoder, int count);
int TheoraDecoder_SeekFrame(TheoraDecoder* decoder, int frame);
int TheoraDecoder_SeekTime(TheoraDecoder* decoder, int64_t microseconds);
int TheoraDecoder_UpdateOutputs(TheoraDecoder* decoder, int wantImage, int wantGraphs, int wantSurface, int async);
BASEIMAGE* TheoraDecoder_FrameImage(TheoraDecoder* decoder);
int TheoraDecoder_YGraph(TheoraDecoder* decoder);
int TheoraDecoder_UvGraph(TheoraDecoder* decoder);
void* TheoraDecoder_YuvImage(TheoraDecoder* decoder);
int TheoraDecoder_IsIdle(TheoraDecoder* decoder);
int TheoraDecoder_MarkSurfaceLost(TheoraDecoder* decoder);
int TheoraDecoder_InitializeLayer();

// Index figures for tests: data frames, the data frame of a time frame
// (-1 outside), whether a data frame is a key frame, the encoded size.
int64_t TheoraDecoder_DataFrameCount(TheoraDecoder* decoder);
int TheoraDecoder_DataFrameOf(TheoraDecoder* decoder, int timeFrame);
int TheoraDecoder_IsKeyFrame(TheoraDecoder* decoder, int dataFrame);
void TheoraDecoder_EncodedSize(TheoraDecoder* decoder, int* width, int* height);
// Key-frame skipping on (the normal way) or off (every packet decoded), for
// tests that compare both.
void TheoraDecoder_SetKeyFrameSkipping(TheoraDecoder* decoder, int on);

// The YUV-surface layer: no operation of this system creates a surface.
int MovieYuvSurface_Reset(TheoraDecoder* decoder);
void* MovieYuvSurface_GetImage(TheoraDecoder* decoder);
int MovieYuvSurface_Release(TheoraDecoder* decoder);
int TheoraDecoder_RenewSurface(TheoraDecoder* decoder, int async);
