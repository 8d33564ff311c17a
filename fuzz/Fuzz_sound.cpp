// Fuzz target: sound files through the converter on a memory stream (RIFF
// WAVE, Ogg Vorbis, Opus). Any bytes must set up or fail cleanly, and decode
// to no more than the size announced, reading nothing outside the input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvMemory.h"
#include "KvSoundConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryStreamData* memory = MemoryStream_Open(data, (int64_t)size);
  if (memory == nullptr) return 0;
  StreamInterface stream;
  stream.ops = *GetMemoryStreamOps();
  stream.data = (uint64_t)memory;
  SoundConvertState state;
  memset(&state, 0, sizeof state);
  if (SoundConvert_Setup(&state, &stream, 0, 2, 0) == 0) {
    int64_t start, end;
    SoundConvert_GetLoopArea(&state, &start, &end);
    int64_t announced = SoundConvert_DecodedSize(&state);
    if (announced >= 0 && announced <= (64 << 20)) {
      WaveFormat format;
      void* block = nullptr;
      uint64_t bytes = 0;
      if (SoundConvert_DecodeAll(&state, &format, &block, &bytes) == 0) {
        if (bytes > (uint64_t)announced) abort();
        TrackedFree(block);
      }
    }
    // Piecewise delivery from the middle, bounded so that a stream claiming
    // hours of sound cannot stall the run.
    SoundConvert_SeekSample(&state, 100);
    std::vector<uint8_t> piece(8192);
    uint64_t total = 0;
    while (total < (16u << 20)) {
      uint64_t got = SoundConvert_Run(&state, piece.data(), piece.size());
      total += got;
      if (got < piece.size()) break;
    }
    if (!SoundConvert_IsAtEnd(&state) && total < (16u << 20)) abort();
    SoundConvert_Release(&state);
  }
  MemoryStream_Seek((uint64_t)memory, 0, 0);
  GetOggCommentNum(&stream);
  MemoryStream_Close((uint64_t)memory);
  return 0;
}
