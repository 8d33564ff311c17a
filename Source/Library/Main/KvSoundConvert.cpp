// Korvan: the sound converter's framework (detection, delivery, seeking,
// whole decoding) and the RIFF WAVE reader. Leans on the stream layer, the
// tracked allocator, the Ogg decoders and the platform decoders.
#include "KvSoundConvert.h"

#include <cmath>
#include <cstring>

#include "KvMemory.h"

// Up only while the platform part is started, so starting twice or ending without a start is
// refused before the platform is called.
static int SoundConvertLayerStarted = 0;

// Reads with an element size of 1, so the result counts bytes and a short read shows up as false.
// Zero bytes succeed without touching the stream.
static bool ReadExact(StreamInterface* stream, void* buffer, uint64_t bytes) {
  return bytes == 0 || stream->ops.Read(buffer, 1, bytes, stream->data) == bytes;
}
static int64_t StreamTell(StreamInterface* stream) { return stream->ops.Tell(stream->data); }
// The origin follows the C convention: 0 from the start, 1 from the current position, 2 from the
// end.
static int StreamSeek(StreamInterface* stream, int64_t offset, int origin) {
  return stream->ops.Seek(stream->data, offset, origin);
}

// The stream's length, its position left where it was.
static int64_t StreamLength(StreamInterface* stream) {
  int64_t position = StreamTell(stream);
  StreamSeek(stream, 0, 2);
  int64_t length = StreamTell(stream);
  StreamSeek(stream, position, 0);
  return length;
}

// The top byte is widened to unsigned before the shift, because 128 or more shifted by 24 does not
// fit a signed int. Bytes 2C 01 00 00 give 300.
static uint32_t GetLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | (uint64_t)GetLE32(p + 4) << 32; }

// ---------------------------------------------------------------------------
// The layer
// ---------------------------------------------------------------------------

int SoundConvert_InitializeLayer() {
  if (SoundConvertLayerStarted) return -1;
  if (SoundConvert_StartPlatform() != 0) return -1;
  SoundConvertLayerStarted = 1;
  return 0;
}

int SoundConvert_TerminateLayer() {
  if (!SoundConvertLayerStarted) return -1;
  // If the platform part fails to end, the flag stays up and the call can be repeated.
  if (SoundConvert_EndPlatform() != 0) return -1;
  SoundConvertLayerStarted = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Decoder dispatch
// ---------------------------------------------------------------------------

static int FillStaging(SoundConvertState* state) {
  // Every fill follows one contract: it puts decoded bytes at the front of Staging and sets
  // StagedBytes, or answers -1 when nothing more comes. SoundConvert_Run depends on both.
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_RIFFWAVE: return SoundConvert_FillRiffWave(state);
    case KV_SOUNDDECODER_OGGVORBIS: return SoundConvert_FillOggVorbis(state);
    case KV_SOUNDDECODER_OPUS: return SoundConvert_FillOpus(state);
    default: return SoundConvert_FillPlatform(state);
  }
}

// Frees what the opened decoder holds, chosen by DecoderKind. The staging buffer is not included,
// since SoundConvert_Setup allocates it separately and needs this call when that allocation fails.
static void ReleaseDecoder(SoundConvertState* state) {
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_RIFFWAVE:
      TrackedFree(state->Decoder.Riff.FloatBuffer);
      state->Decoder.Riff.FloatBuffer = nullptr;
      break;
    case KV_SOUNDDECODER_OGGVORBIS: SoundConvert_ReleaseOggVorbis(state); break;
    case KV_SOUNDDECODER_OPUS: SoundConvert_ReleaseOpus(state); break;
    default: SoundConvert_ReleasePlatform(state); break;
  }
}

// The seek itself, without the 15-byte tolerance.
static int SeekDecoder(SoundConvertState* state, int64_t sample) {
  if (sample < 0) sample = 0;
  uint64_t target = (uint64_t)sample * state->OutputFormat.BlockAlign;
  int result = 0;
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_RIFFWAVE:
      // The stream moves in source frames while OutputPosition counts output bytes. For stereo
      // float data, sample 100 lies 800 bytes into the data but at output byte 400.
      StreamSeek(&state->Stream, state->DataStart + sample * state->Decoder.Riff.SourceFormat.BlockAlign, 0);
      state->OutputPosition = target;
      // Bytes still staged belong to the old position and must go, or the next run would deliver
      // them first.
      state->StagedBytes = 0;
      state->StagingReadPosition = 0;
      break;
    case KV_SOUNDDECODER_OGGVORBIS: result = SoundConvert_SeekOggVorbis(state, sample); break;
    case KV_SOUNDDECODER_OPUS: result = SoundConvert_SeekOpus(state, sample); break;
    default: result = SoundConvert_SeekPlatform(state, sample); break;
  }
  // Cleared so that SoundConvert_Run delivers again after it had reached the end.
  state->EndFlag = 0;
  return result;
}

// ---------------------------------------------------------------------------
// One conversion
// ---------------------------------------------------------------------------

int SoundConvert_Setup(SoundConvertState* state, const StreamInterface* stream, int skipFlags, int oggSampleBytes,
                       int oggFileLayer) {
  state->OggFileLayer = oggFileLayer;
  state->OggSampleBytes = oggSampleBytes;
  // The interface is copied, but its data pointer still leads to the caller's stream, which has to
  // stay open as long as the state is in use.
  state->Stream = *stream;
  state->StartPosition = 0;
  StreamSeek(&state->Stream, 0, 0);

  bool opened = false;
  if (!(skipFlags & KV_SOUNDSKIP_RIFFWAVE)) {
    // The readers are tried in a fixed order, and the first that accepts the stream wins. Each
    // starts reading at the front, so a failed attempt is followed by a rewind.
    opened = SoundConvert_OpenRiffWave(state) == 0;
    if (!opened) StreamSeek(&state->Stream, 0, 0);
  }
  if (!opened && !(skipFlags & KV_SOUNDSKIP_OGGVORBIS)) {
    opened = SoundConvert_OpenOggVorbis(state) == 0;
    if (!opened) StreamSeek(&state->Stream, 0, 0);
  }
  if (!opened && !(skipFlags & KV_SOUNDSKIP_OPUS)) {
    opened = SoundConvert_OpenOpus(state) == 0;
    if (!opened) StreamSeek(&state->Stream, 0, 0);
  }
  // The platform decoders come last and receive the flags themselves, as they choose among several
  // formats.
  if (!opened && SoundConvert_OpenPlatform(state, skipFlags) != 0) return -1;

  state->SetUp = 0;
  state->EndFlag = 0;
  // The size was set by the reader that accepted the stream, so this cannot come earlier.
  state->Staging = (uint8_t*)KV_ALLOC(state->StagingSize);
  if (state->Staging == nullptr) {
    // The decoder is already open here. SoundConvert_Release would refuse this state because SetUp
    // is 0, so it has to be released now.
    ReleaseDecoder(state);
    return -1;
  }
  state->StagedBytes = 0;
  state->StagingReadPosition = 0;
  state->OutputPosition = 0;
  state->SetUp = 1;
  return 0;
}

uint64_t SoundConvert_Run(SoundConvertState* state, void* destination, uint64_t bytes) {
  if (!state->SetUp || state->EndFlag || bytes == 0) return 0;
  uint8_t* out = (uint8_t*)destination;
  uint64_t written = 0;
  for (;;) {
    if (state->StagedBytes == 0) {
      state->StagingReadPosition = 0;
      // The end of the data and a decoding failure look the same here: both end the conversion,
      // and the caller gets the bytes delivered so far.
      if (FillStaging(state) == -1) break;
    }
    // Requests need not match the staging size. With 4000 bytes staged and 6000 asked for, 4000
    // are copied, the staging is refilled and 2000 more follow; the rest waits for the next call.
    uint64_t n = bytes < state->StagedBytes ? bytes : state->StagedBytes;
    memcpy(out + written, state->Staging + state->StagingReadPosition, n);
    state->StagedBytes -= n;
    state->StagingReadPosition += n;
    state->OutputPosition += n;
    written += n;
    bytes -= n;
    // Returns without testing for the end. If the request took exactly the last bytes, EndFlag is
    // still 0 and the next call finds the end and returns 0.
    if (bytes == 0) return written;
  }
  state->EndFlag = 1;
  return written;
}

int SoundConvert_SeekSample(SoundConvertState* state, int64_t sample) {
  int64_t target = sample * state->OutputFormat.BlockAlign;
  int64_t distance = target - (int64_t)state->OutputPosition;
  // Being within 15 bytes counts as already there, and nothing is changed. With a BlockAlign of 4,
  // a target up to 3 frames away causes no seek.
  if (distance >= -15 && distance <= 15) return 0;
  return SeekDecoder(state, sample);
}

int SoundConvert_SetStartSample(SoundConvertState* state, int64_t sample) {
  // Only stores the position, in output bytes; the stream does not move.
  state->StartPosition = (uint64_t)sample * state->OutputFormat.BlockAlign;
  return 0;
}

int64_t SoundConvert_DecodedSize(SoundConvertState* state) {
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_RIFFWAVE:
      // Tag 1 is PCM, delivered as stored. Tag 3 is 32-bit float turned into 16-bit, so its size
      // is divided by 32 / 16 = 2.
      if (state->Decoder.Riff.SourceFormat.FormatTag == 1) return state->DataSize;
      if (state->Decoder.Riff.SourceFormat.FormatTag == 3)
        return state->DataSize / (state->Decoder.Riff.SourceFormat.BitsPerSample / state->OutputFormat.BitsPerSample);
      return -1;
    case KV_SOUNDDECODER_OGGVORBIS: return SoundConvert_OggVorbisSize(state);
    case KV_SOUNDDECODER_OPUS: return SoundConvert_OpusSize(state);
    default: return SoundConvert_PlatformSize(state);
  }
}

int SoundConvert_DecodeAll(SoundConvertState* state, WaveFormat* format, void** block, uint64_t* size) {
  int64_t total = SoundConvert_DecodedSize(state);
  if (total < 0) return -1;

  if (state->DecoderKind == KV_SOUNDDECODER_RIFFWAVE && state->Decoder.Riff.SourceFormat.FormatTag == 1) {
    // One read straight into the final block. The data size never passes
    // what the stream holds, so the read is whole.
    uint8_t* data = (uint8_t*)KV_ALLOC((uint64_t)total);
    if (data == nullptr) return -1;
    // Calls SeekDecoder directly, because the tolerance of SoundConvert_SeekSample could leave the
    // stream a few bytes past the start.
    SeekDecoder(state, 0);
    // Reads one element of the full size, so the answer is 1 only when everything arrived. Empty
    // data skips the read and still succeeds.
    if (total > 0 && state->Stream.ops.Read(data, (uint64_t)total, 1, state->Stream.data) != 1) {
      TrackedFree(data);
      return -1;
    }
    *format = state->OutputFormat;
    *block = data;
    *size = (uint64_t)total;
    return 0;
  }

  // Decoded data. A compressed file's claimed length is only a header value,
  // so the block grows from a size the file can plausibly hold up to the claim.
  uint64_t capacity = (uint64_t)total;
  if (state->DecoderKind != KV_SOUNDDECODER_RIFFWAVE) {
    int64_t fileBytes = StreamLength(&state->Stream);
    // Allows 32 times the file's length plus 1 MiB. A 1 MiB file that claims 4 GiB starts with 33
    // MiB and grows only if that much really decodes.
    uint64_t plausible = (uint64_t)(fileBytes > 0 ? fileBytes : 0) * 32 + (1u << 20);
    if (capacity > plausible) capacity = plausible;
  }
  uint8_t* data = (uint8_t*)KV_ALLOC(capacity);
  if (data == nullptr) return -1;
  SeekDecoder(state, 0);
  uint64_t filled = 0;
  for (;;) {
    if (filled == capacity) {
      // Decoding stops at the claimed size even if the decoder had more to give.
      if (capacity == (uint64_t)total) break;
      // Doubles the block but never beyond the claim, so the last step lands exactly on total and
      // the test above can end the loop.
      uint64_t larger = capacity * 2 < (uint64_t)total ? capacity * 2 : (uint64_t)total;
      uint8_t* grown = (uint8_t*)KV_REALLOC(data, larger);
      if (grown == nullptr) {
        // A failed reallocation leaves the old block allocated, so it is freed here.
        TrackedFree(data);
        return -1;
      }
      data = grown;
      capacity = larger;
    }
    uint64_t want = capacity - filled;
    uint64_t got = SoundConvert_Run(state, data + filled, want);
    filled += got;
    // Less than was asked for means the converter reached its end. The reported size is then what
    // was filled, which can be less than the block's capacity. The caller owns the block.
    if (got < want) break;
  }
  *format = state->OutputFormat;
  *block = data;
  *size = filled;
  return 0;
}

int SoundConvert_GetLoopArea(SoundConvertState* state, int64_t* start, int64_t* end) {
  // Both answers are -1 unless a loop is found, so callers may read them even after a failure.
  // Either pointer may be null.
  if (start) *start = -1;
  if (end) *end = -1;
  if (state->DecoderKind == KV_SOUNDDECODER_OGGVORBIS) return SoundConvert_OggVorbisLoopArea(state, start, end);
  if (state->DecoderKind != KV_SOUNDDECODER_RIFFWAVE) return -1;
  if (state->Decoder.Riff.LoopStart < 0 || state->Decoder.Riff.LoopEnd < 0) return -1;
  if (start) *start = state->Decoder.Riff.LoopStart;
  if (end) *end = state->Decoder.Riff.LoopEnd;
  return 0;
}

int SoundConvert_GetOutputFormat(SoundConvertState* state, WaveFormat* format) {
  *format = state->OutputFormat;
  return 0;
}

int SoundConvert_IsAtEnd(SoundConvertState* state) { return state->EndFlag; }

// A second call is refused, because SetUp drops to 0 at the end. The caller's stream is not
// closed.
int SoundConvert_Release(SoundConvertState* state) {
  if (!state->SetUp) return -1;
  TrackedFree(state->Staging);
  state->Staging = nullptr;
  ReleaseDecoder(state);
  state->SetUp = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// The RIFF WAVE reader
// ---------------------------------------------------------------------------

// Chunk headers: a 4-byte identifier and a 32-bit size; odd sizes are
// followed by a pad byte.
struct RiffChunk {
  // Has no terminating zero, so identifiers are compared as 4 bytes and need their padding blank,
  // as in "fmt ".
  char Id[4];
  // Wider than the 32 bits in the file, so adding the pad byte to the largest size cannot
  // overflow.
  uint64_t Size;
};

// On success the stream stands at the first byte of the chunk's contents. A header cut short
// counts as the end of the chunks.
static bool ReadChunkHeader(StreamInterface* stream, RiffChunk* chunk) {
  uint8_t header[8];
  if (stream->ops.Eof(stream->data)) return false;
  if (!ReadExact(stream, header, 8)) return false;
  memcpy(chunk->Id, header, 4);
  chunk->Size = GetLE32(header + 4);
  return true;
}

static bool ChunkIs(const RiffChunk& chunk, const char* id) { return memcmp(chunk.Id, id, 4) == 0; }

// Skips a chunk's contents; a "data" chunk of an RF64 file by its 64-bit size.
static void SkipChunk(StreamInterface* stream, const RiffChunk& chunk, bool rf64, uint64_t dataSize64) {
  // The size field of an RF64 file's data chunk is too narrow for large data, so the size comes
  // from the ds64 chunk.
  uint64_t size = rf64 && ChunkIs(chunk, "data") ? dataSize64 : chunk.Size;
  // An odd size is rounded up: 5 bytes of contents are skipped as 6.
  StreamSeek(stream, (int64_t)(size + (size & 1)), 1);
}

// Skips chunks up to the one named id; its header is read. False at the end.
static bool FindChunk(StreamInterface* stream, const char* id, RiffChunk* chunk, bool rf64, uint64_t dataSize64) {
  // Searches forward only from the current position, so the order of the calls fixes the order in
  // which chunks must appear.
  for (;;) {
    if (!ReadChunkHeader(stream, chunk)) return false;
    if (ChunkIs(*chunk, id)) return true;
    SkipChunk(stream, *chunk, rf64, dataSize64);
  }
}

// Reads the first sample loop of a "smpl" chunk whose header was just read.
static void ReadSampleLoop(StreamInterface* stream, const RiffChunk& chunk, RiffWaveDecoder* riff) {
  // 36 bytes of fixed fields and one loop record of 24 bytes make 60.
  if (chunk.Size < 60) return;  // no loop record
  uint8_t contents[52];
  if (!ReadExact(stream, contents, sizeof contents)) return;
  // The first record begins at byte 36, with its start at offset 8 and its end at offset 12, hence
  // 44 and 48. If the read fails, both fields keep their -1.
  riff->LoopStart = GetLE32(contents + 44);
  riff->LoopEnd = GetLE32(contents + 48);
}

int SoundConvert_OpenRiffWave(SoundConvertState* state) {
  StreamInterface* stream = &state->Stream;
  memset(&state->Decoder, 0, sizeof state->Decoder);
  memset(&state->OutputFormat, 0, sizeof state->OutputFormat);
  RiffWaveDecoder* riff = &state->Decoder.Riff;
  // Sample 0 is a valid loop start, so -1 has to mark a missing loop after the memset.
  riff->LoopStart = -1;
  riff->LoopEnd = -1;
  riff->FloatBuffer = nullptr;

  // Measured once at the front and used below to check the sizes that the chunks claim.
  int64_t streamEnd = StreamLength(stream);
  uint8_t head[12];
  if (!ReadExact(stream, head, 12)) return -1;
  bool rf64 = memcmp(head, "RF64", 4) == 0;
  if (!rf64 && memcmp(head, "RIFF", 4) != 0) return -1;
  if (memcmp(head + 8, "WAVE", 4) != 0) return -1;
  // Kept so that the search for the loop chunk can return to the first chunk.
  int64_t afterWave = StreamTell(stream);

  RiffChunk chunk;
  uint64_t dataSize64 = 0;
  if (rf64) {
    // The 64-bit size is not known yet, so this search uses the plain chunk sizes.
    if (!FindChunk(stream, "ds64", &chunk, false, 0) || chunk.Size < 28) return -1;
    uint8_t ds64[28];
    if (!ReadExact(stream, ds64, sizeof ds64)) return -1;
    dataSize64 = GetLE64(ds64 + 8);
    // Skips the rest of the chunk beyond the 28 bytes read, with its pad byte.
    StreamSeek(stream, (int64_t)(chunk.Size - 28 + (chunk.Size & 1)), 1);
  }

  // "fmt ": the first 16 bytes are needed, 18 are kept.
  if (!FindChunk(stream, "fmt ", &chunk, rf64, dataSize64)) return -1;
  if (chunk.Size < 16 || (int64_t)chunk.Size > streamEnd - StreamTell(stream)) return -1;
  WaveFormat source;
  memset(&source, 0, sizeof source);
  // The bytes go straight into the structure, whose first 18 bytes must match the file's layout. A
  // 16-byte chunk leaves ExtraSize at the 0 set by the memset.
  uint64_t kept = chunk.Size < 18 ? chunk.Size : 18;
  if (!ReadExact(stream, &source, kept)) return -1;
  StreamSeek(stream, (int64_t)(chunk.Size - kept + (chunk.Size & 1)), 1);
  // Later steps divide by the channel count and the frame size, so zeros are turned away here.
  if (source.Channels == 0 || source.SamplesPerSec == 0 || source.BlockAlign == 0) return -1;

  WaveFormat output = source;
  if (source.FormatTag == 1) {
    // In the short form the sample width is derived from the frame: a BlockAlign of 4 with 2
    // channels gives 16 bits.
    if (chunk.Size == 16) output.BitsPerSample = (uint16_t)(source.BlockAlign / source.Channels * 8);
    if (output.BitsPerSample == 0) return -1;
  } else if (source.FormatTag == 3) {
    // 32-bit floats, one per channel in each frame; 64-bit data is left to
    // the platform decoders.
    if (source.BitsPerSample != 32 || source.BlockAlign != source.Channels * 4) return -1;
    output.FormatTag = 1;
    output.BitsPerSample = 16;
    output.BlockAlign = (uint16_t)(source.Channels * 2);
    output.ExtraSize = 0;
  } else {
    return -1;  // compressed or extensible: the following decoders
  }
  uint64_t sourceBytesPerSecond = (uint64_t)source.BlockAlign * source.SamplesPerSec;
  uint64_t outputBytesPerSecond = (uint64_t)output.BlockAlign * output.SamplesPerSec;
  // The byte rate has to fit the 32-bit field. One test is enough, since the output frame is as
  // large as the source frame or half of it.
  if (sourceBytesPerSecond > UINT32_MAX) return -1;
  source.AvgBytesPerSec = (uint32_t)sourceBytesPerSecond;
  output.AvgBytesPerSec = (uint32_t)outputBytesPerSecond;
  if (chunk.Size == 16) source.ExtraSize = 0, output.ExtraSize = 0;

  // "data": its size is what the chunk claims, but never more than the
  // stream holds, in whole frames.
  if (!FindChunk(stream, "data", &chunk, rf64, dataSize64)) return -1;
  int64_t dataStart = StreamTell(stream);
  uint64_t claimed = rf64 ? dataSize64 : chunk.Size;
  uint64_t held = streamEnd > dataStart ? (uint64_t)(streamEnd - dataStart) : 0;
  uint64_t dataSize = claimed < held ? claimed : held;
  // Cuts a partial frame at the end: 1003 bytes with a BlockAlign of 4 become 1000.
  dataSize -= dataSize % source.BlockAlign;

  // The first "smpl" chunk, after the data or else before it.
  StreamSeek(stream, (int64_t)(claimed + (claimed & 1)), 1);
  bool found = FindChunk(stream, "smpl", &chunk, rf64, dataSize64);
  if (!found) {
    StreamSeek(stream, afterWave, 0);
    // Stops at the data chunk, since everything behind it was searched already.
    while (StreamTell(stream) < dataStart) {
      if (!ReadChunkHeader(stream, &chunk)) break;
      if (ChunkIs(chunk, "smpl")) {
        found = true;
        break;
      }
      SkipChunk(stream, chunk, rf64, dataSize64);
    }
  }
  if (found) ReadSampleLoop(stream, chunk, riff);

  // One second of data per fill; a short file needs no more than its length.
  uint64_t decoded = source.FormatTag == 1 ? dataSize : dataSize / 2;
  // For 44100 Hz stereo in 16 bits, one second is 176400 bytes.
  uint64_t staging = outputBytesPerSecond < decoded ? outputBytesPerSecond : decoded;
  // Empty data still gets room for one frame, so the allocation is never of size 0.
  if (staging < output.BlockAlign) staging = output.BlockAlign;
  if (source.FormatTag == 3) {
    // Holds the same number of frames as the staging buffer, in source bytes: 352800 against
    // 176400 for 44100 Hz stereo. The two must stay matched, because the fill converts everything
    // it read without checking the room in Staging.
    riff->FloatBufferSize = sourceBytesPerSecond < dataSize ? sourceBytesPerSecond : dataSize;
    if (riff->FloatBufferSize < source.BlockAlign) riff->FloatBufferSize = source.BlockAlign;
    riff->FloatBuffer = (uint8_t*)KV_ALLOC(riff->FloatBufferSize);
    if (riff->FloatBuffer == nullptr) return -1;
  }

  riff->SourceFormat = source;
  state->OutputFormat = output;
  state->DataStart = dataStart;
  state->DataSize = (int64_t)dataSize;
  state->StagingSize = staging;
  // The search for the loop chunk moved the stream, and the first fill expects it at the data.
  StreamSeek(stream, dataStart, 0);
  state->DecoderKind = KV_SOUNDDECODER_RIFFWAVE;
  return 0;
}

// Scales by 32768 and drops the fraction, so 0.5 becomes 16384. A value of 1.0 would give 32768,
// one too many for 16 bits, and is held at 32767. A NaN fails both range tests and becomes
// silence.
static int16_t FloatToSample16(float value) {
  double scaled = std::trunc((double)value * 32768.0);
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  if (scaled != scaled) return 0;  // NaN
  return (int16_t)scaled;
}

int SoundConvert_FillRiffWave(SoundConvertState* state) {
  RiffWaveDecoder* riff = &state->Decoder.Riff;
  StreamInterface* stream = &state->Stream;
  // What is left is worked out from the stream's own position, so a seek needs no counter
  // adjusted, but nothing else may move the stream between fills. The limit also keeps chunks
  // behind the data from being played.
  int64_t remaining = state->DataSize - (StreamTell(stream) - state->DataStart);
  if (remaining <= 0) return -1;

  if (riff->SourceFormat.FormatTag == 1) {
    uint64_t want = (uint64_t)remaining < state->StagingSize ? (uint64_t)remaining : state->StagingSize;
    uint64_t got = stream->ops.Read(state->Staging, 1, want, stream->data);
    if (got == 0) return -1;
    // A short read is accepted, and StagedBytes tells how much arrived.
    state->StagedBytes = got;
    return 0;
  }

  uint64_t want = (uint64_t)remaining < riff->FloatBufferSize ? (uint64_t)remaining : riff->FloatBufferSize;
  uint64_t got = stream->ops.Read(riff->FloatBuffer, 1, want, stream->data);
  // Only whole frames are converted: 20 bytes with a BlockAlign of 8 give 2 frames.
  uint64_t frames = got / riff->SourceFormat.BlockAlign;
  if (frames == 0) return -1;
  uint64_t values = frames * riff->SourceFormat.Channels;
  int16_t* out = (int16_t*)state->Staging;
  for (uint64_t i = 0; i < values; i++) {
    float f;
    memcpy(&f, riff->FloatBuffer + i * 4, 4);
    out[i] = FloatToSample16(f);
  }
  // Counted in output bytes: 2 stereo frames fill 8 bytes of staging, from 16 bytes of float data.
  state->StagedBytes = frames * state->OutputFormat.BlockAlign;
  return 0;
}
