// Fuzz target: memory images opened by the Theora decoder, then the first
// frames stepped through and converted, one seek back and one past the end.
#include "KvFile.h"
#include "KvMovieTheora.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  MemoryStreamData* stream = MemoryStream_Open(data, static_cast<int64_t>(size));
  if (stream == nullptr) return 0;
  TheoraDecoder* decoder = TheoraDecoder_Open(GetMemoryStreamOps(), reinterpret_cast<uint64_t>(stream), 4, 1, 0);
  if (decoder != nullptr) {
    TheoraMovieInfo info{};
    TheoraDecoder_StreamInfo(decoder, &info);
    for (int i = 0; i < 4; ++i) {
      TheoraDecoder_StepFrames(decoder, 1);
      TheoraDecoder_FrameImage(decoder);
    }
    TheoraDecoder_SeekFrame(decoder, 1);
    TheoraDecoder_FrameImage(decoder);
    TheoraDecoder_SeekFrame(decoder, info.frameCount + 5);
    TheoraDecoder_FrameImage(decoder);
    TheoraDecoder_Close(decoder);
  }
  MemoryStream_Close(reinterpret_cast<uint64_t>(stream));
  return 0;
}
