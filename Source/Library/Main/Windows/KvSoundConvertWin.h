// Korvan: the operations of the DirectShow and Media Foundation decoders that
// the platform dispatch of the sound converter calls.
#pragma once

#include <dshow.h>

#include <cstdint>

struct SoundConvertState;

// Decoder 4: the PCM that the DirectShow graph decoded at open, handed out a
// staging size at a time. The grabber's callback appends each sample to it
// (the buffer grows in 1 MiB steps; a failed growth drops the buffer).
HRESULT SoundConvertDirectShowMp3_OnSample(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                           BOOL typeChanged, void* converter);
// The filter's first pin of the direction (0 input, 1 output), counted, or null.
IPin* FindFilterPin(IBaseFilter* filter, int direction);
int SoundConvert_FillDirectShowMp3(SoundConvertState* state);
int SoundConvert_SeekDirectShowMp3(SoundConvertState* state, int64_t sample);

// Decoder 5: the Media Foundation source reader.
int SoundConvert_FillMediaFoundation(SoundConvertState* state);
int SoundConvert_SeekMediaFoundation(SoundConvertState* state, int64_t sample);
int64_t SoundConvert_MediaFoundationSize(SoundConvertState* state);
int SoundConvert_ReleaseMediaFoundation(SoundConvertState* state);
