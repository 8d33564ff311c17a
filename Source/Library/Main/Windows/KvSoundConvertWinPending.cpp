// Korvan: the DirectShow and Media Foundation decoders of the sound converter
// are not built yet: their opens fail, so MP3 goes through the Audio
// Compression Manager and other files are refused.
#include <cstring>

#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "Windows/KvSoundConvertWin.h"

int SoundConvert_OpenDirectShowMp3(SoundConvertState*) { return -1; }
int SoundConvert_OpenMediaFoundation(SoundConvertState*) { return -1; }
int SoundConvert_FillMediaFoundation(SoundConvertState*) { return -1; }
int SoundConvert_SeekMediaFoundation(SoundConvertState*, int64_t) { return -1; }
int64_t SoundConvert_MediaFoundationSize(SoundConvertState*) { return -1; }
int SoundConvert_ReleaseMediaFoundation(SoundConvertState*) { return 0; }

int SoundConvert_FillDirectShowMp3(SoundConvertState* state) {
  DirectShowDecoder* d = &state->Decoder.DirectShow;
  if (d->ReadPosition >= d->Size) return -1;
  uint64_t n = d->Size - d->ReadPosition;
  if (n > state->StagingSize) n = state->StagingSize;
  memcpy(state->Staging, d->Pcm + d->ReadPosition, n);
  state->StagedBytes = n;
  d->ReadPosition += (uint32_t)n;
  return 0;
}

int SoundConvert_SeekDirectShowMp3(SoundConvertState* state, int64_t sample) {
  DirectShowDecoder* d = &state->Decoder.DirectShow;
  uint64_t position = (uint64_t)sample * state->OutputFormat.BlockAlign;
  if (position > d->Size) position = d->Size;
  state->OutputPosition = position;
  d->ReadPosition = (uint32_t)position;
  state->StagedBytes = 0;
  state->StagingReadPosition = 0;
  return 0;
}
