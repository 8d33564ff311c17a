// Korvan: the DirectShow decoder of the sound converter: its open (the
// filter graph) is not built yet and fails, so MP3 goes through the Audio
// Compression Manager or Media Foundation. Fill and seek hand out the PCM
// that an open would have decoded.
#include <cstring>

#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "Windows/KvSoundConvertWin.h"

int SoundConvert_OpenDirectShowMp3(SoundConvertState*) { return -1; }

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
