// Fuzz target: MP3 files and compressed RIFF WAVE through the Audio
// Compression Manager decoder (the frame scan, the msacm32 stand-in's
// decoders). Any bytes must open or fail cleanly and decode to no more than
// the size announced; seeks back go through the pre-roll or a restart.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "KvWinAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    EnsureWinApiTable();
    return SoundConvert_StartPlatform() == 0;
  }();
  if (!started) abort();
  MemoryStreamData* memory = MemoryStream_Open(data, (int64_t)size);
  if (memory == nullptr) return 0;
  StreamInterface stream;
  stream.ops = *GetMemoryStreamOps();
  stream.data = (uint64_t)memory;
  SoundConvertState state;
  memset(&state, 0, sizeof state);
  const int onlyAcm = KV_SOUNDSKIP_RIFFWAVE | KV_SOUNDSKIP_OGGVORBIS | KV_SOUNDSKIP_OPUS |
                      KV_SOUNDSKIP_DIRECTSHOW_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION;
  if (SoundConvert_Setup(&state, &stream, onlyAcm, 2, 0) == 0) {
    int64_t announced = SoundConvert_DecodedSize(&state);
    std::vector<uint8_t> piece(16384);
    uint64_t total = 0;
    SoundConvert_SetStartSample(&state, 3000);
    while (total < (8u << 20)) {
      uint64_t got = SoundConvert_Run(&state, piece.data(), piece.size());
      total += got;
      if (got < piece.size()) break;
    }
    if (announced >= 0 && total < (8u << 20) && total > (uint64_t)announced) abort();
    SoundConvert_SeekSample(&state, 3000);
    SoundConvert_Run(&state, piece.data(), piece.size());
    SoundConvert_SeekSample(&state, 0);
    SoundConvert_Run(&state, piece.data(), piece.size());
    SoundConvert_Release(&state);
  }
  MemoryStream_Close((uint64_t)memory);
  return 0;
}
