// Korvan: the sound converter. One SoundConvertState turns the bytes of a
// sound file, read through a StreamInterface, into integer PCM: RIFF WAVE
// (also RF64) here, Ogg Vorbis and Opus in KvSoundConvertOgg.cpp, the
// platform decoders (ACM, DirectShow, Media Foundation) in their own area.
#pragma once

#include <cstdint>

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include "KvFile.h"

// The 18-byte PCM format record of every sound (the layout of WAVEFORMATEX).
#pragma pack(push, 1)
struct WaveFormat {
  uint16_t FormatTag;       // 1 integer PCM, 3 IEEE float, others compressed
  uint16_t Channels;
  uint32_t SamplesPerSec;
  uint32_t AvgBytesPerSec;
  uint16_t BlockAlign;      // bytes of one sample frame
  uint16_t BitsPerSample;
  uint16_t ExtraSize;           // extra bytes after the record
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

// The decoder a set-up chose.
typedef int32_t SoundDecoderKind;
constexpr SoundDecoderKind KV_SOUNDDECODER_RIFFWAVE = 0;
constexpr SoundDecoderKind KV_SOUNDDECODER_OGGVORBIS = 1;
constexpr SoundDecoderKind KV_SOUNDDECODER_OPUS = 2;
constexpr SoundDecoderKind KV_SOUNDDECODER_ACM = 3;
constexpr SoundDecoderKind KV_SOUNDDECODER_DIRECTSHOW = 4;
constexpr SoundDecoderKind KV_SOUNDDECODER_MEDIAFOUNDATION = 5;

// Bits that leave decoders out of detection.
typedef int32_t SoundDecoderSkipFlags;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_RIFFWAVE = 0x01;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_OGGVORBIS = 0x02;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_OPUS = 0x04;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_ACM = 0x08;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_ACM_MP3 = 0x10;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_DIRECTSHOW_MP3 = 0x20;
constexpr SoundDecoderSkipFlags KV_SOUNDSKIP_MEDIAFOUNDATION = 0x40;

// Staging of the Ogg Vorbis and Opus decoders, in bytes.
constexpr uint64_t KV_SOUNDCONVERT_OGG_STAGING = 4096;

struct RiffWaveDecoder {
  uint8_t* FloatBuffer;   // float data only: one read of source bytes
  uint64_t FloatBufferSize;
  int64_t LoopStart;      // sample frames of the first "smpl" loop, -1 none
  int64_t LoopEnd;
  WaveFormat SourceFormat;  // the first bytes (at most 18) of the "fmt " chunk
};

struct OggVorbisDecoder {
  int32_t Opened;  // 1 while the vorbisfile state must be cleared
  OggVorbis_File File;
  int32_t SampleBytes;
  int64_t LoopStart;  // from the comments, -1 none
  int64_t LoopEnd;
};

struct OpusDecoder {
  int32_t Opened;
  OggOpusFile* File;
  uint64_t BlockAlign;
};

// Decoder 3: two Audio Compression Manager conversions of compressed data held
// in memory. The pre-roll one runs toward the start position so that a return
// there swaps streams instead of decoding from the beginning.
struct AcmDecoder {
  uint8_t* SourceFormat;  // the "fmt " contents, or the MPEG Layer-3 format of an MP3 file
  void* MainStream;       // HACMSTREAM
  void* PrerollStream;
  uint8_t* SourceData;    // the whole compressed data
  int64_t SourceSize;
  int64_t MainSourcePosition;
  int64_t TotalFrames;    // output frames of the whole sound (MP3), -1 unknown
  int64_t PrerollSourcePosition;
  int64_t PrerollOutputPosition;
  uint8_t* PrerollBuffer;  // the pre-roll's output (discarded), of the staging size
};

// Decoder 4: MP3 decoded whole into memory through a DirectShow graph.
struct DirectShowDecoder {
  uint8_t* Pcm;
  uint32_t Capacity;
  uint32_t Size;
  uint32_t ReadPosition;
};

// Decoder 5: the Media Foundation source reader over our byte stream.
struct MediaFoundationDecoder {
  void* Reader;         // IMFSourceReader
  void* CurrentType;    // IMFMediaType
  void* RequestedType;  // IMFMediaType
  void* ByteStream;     // D_SoundConvertMFByteStream
  int64_t Duration;     // 100 ns units
  uint32_t SampleCapacity;
  uint8_t* SampleBuffer;
  uint32_t SampleReadPosition;
  uint32_t SampleBytes;
};

// One conversion of a sound file. A plain record owned by its user; it owns
// its staging buffer and decoder state from set-up to release, never the stream.
struct SoundConvertState {
  int32_t SetUp;
  int32_t EndFlag;  // a run ran out of data; cleared by every seek
  SoundDecoderKind DecoderKind;
  StreamInterface Stream;  // the caller's stream, copied
  int64_t DataStart;       // RIFF WAVE: offset of the "data" contents
  int64_t DataSize;        // RIFF WAVE: source bytes; others: output bytes
  WaveFormat OutputFormat;
  union {
    RiffWaveDecoder Riff;
    OggVorbisDecoder Vorbis;
    OpusDecoder Opus;
    AcmDecoder Acm;
    DirectShowDecoder DirectShow;
    MediaFoundationDecoder MediaFoundation;
  } Decoder;
  uint8_t* Staging;
  uint64_t StagingSize;
  uint64_t StagedBytes;
  uint64_t StagingReadPosition;
  uint64_t OutputPosition;  // output bytes delivered since the data start or the last seek
  uint64_t StartPosition;   // read only by the platform decoders
  int32_t OggSampleBytes;
  int32_t OggFileLayer;
};

// ---- the layer (library start-up and shut-down)
int SoundConvert_InitializeLayer();
int SoundConvert_TerminateLayer();

// ---- one conversion; 0 or -1 unless noted
int SoundConvert_Setup(SoundConvertState* state, const StreamInterface* stream, int skipFlags, int oggSampleBytes,
                       int oggFileLayer);
// Bytes written; fewer than asked only at the end of the data.
uint64_t SoundConvert_Run(SoundConvertState* state, void* destination, uint64_t bytes);
int SoundConvert_SeekSample(SoundConvertState* state, int64_t sample);
int SoundConvert_SetStartSample(SoundConvertState* state, int64_t sample);
// The whole sound in one new TrackedAlloc block for the caller to free.
int SoundConvert_DecodeAll(SoundConvertState* state, WaveFormat* format, void** block, uint64_t* size);
int64_t SoundConvert_DecodedSize(SoundConvertState* state);
int SoundConvert_GetLoopArea(SoundConvertState* state, int64_t* start, int64_t* end);
int SoundConvert_GetOutputFormat(SoundConvertState* state, WaveFormat* format);
int SoundConvert_IsAtEnd(SoundConvertState* state);
int SoundConvert_Release(SoundConvertState* state);

// ---- decoder 0 (KvSoundConvert.cpp)
int SoundConvert_OpenRiffWave(SoundConvertState* state);
int SoundConvert_FillRiffWave(SoundConvertState* state);

// ---- decoders 1 and 2 (KvSoundConvertOgg.cpp)
int SoundConvert_OpenOggVorbis(SoundConvertState* state);
int SoundConvert_FillOggVorbis(SoundConvertState* state);
int SoundConvert_SeekOggVorbis(SoundConvertState* state, int64_t sample);
int64_t SoundConvert_OggVorbisSize(SoundConvertState* state);
int SoundConvert_OggVorbisLoopArea(SoundConvertState* state, int64_t* start, int64_t* end);
int SoundConvert_ReleaseOggVorbis(SoundConvertState* state);
int SoundConvert_OpenOpus(SoundConvertState* state);
int SoundConvert_FillOpus(SoundConvertState* state);
int SoundConvert_SeekOpus(SoundConvertState* state, int64_t sample);
int64_t SoundConvert_OpusSize(SoundConvertState* state);
int SoundConvert_ReleaseOpus(SoundConvertState* state);

// The comments of an Ogg Vorbis stream read from its current position (the
// start of the file): name and value of comment number index in the default
// narrow encoding, and their count. -1 on failure.
int GetOggComment(StreamInterface* stream, int index, char* name, int nameBytes, char* value, int valueBytes);
int GetOggCommentNum(StreamInterface* stream);

// ---- decoders 3 to 5: the platform decoders (Windows/KvSoundConvertWin.cpp)
int SoundConvert_StartPlatform();
int SoundConvert_EndPlatform();
int SoundConvert_OpenPlatform(SoundConvertState* state, int skipFlags);
int SoundConvert_FillPlatform(SoundConvertState* state);
int SoundConvert_SeekPlatform(SoundConvertState* state, int64_t sample);
int64_t SoundConvert_PlatformSize(SoundConvertState* state);
int SoundConvert_ReleasePlatform(SoundConvertState* state);
int SoundConvert_OpenAcm(SoundConvertState* state);
int SoundConvert_OpenMp3Acm(SoundConvertState* state);
int SetupSoundConvertDirectShowMp3(SoundConvertState* state);
int SoundConvert_OpenMediaFoundation(SoundConvertState* state);

// One MPEG audio frame header.
struct Mp3FrameHeader {
  int32_t Layer;       // 0 Layer I, 1 Layer II, 2 Layer III
  int32_t Version;     // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t BitrateIndex;
  int32_t RateIndex;
  int32_t Padding;
  int32_t Channels;
  int32_t SampleRate;  // Hz
  int32_t Bitrate;     // kbit/s
  int32_t FrameBytes;
  int32_t SamplesPerFrame;
};
// 0, -2 without the sync bits, -1 for an invalid field.
int ParseMp3FrameHeader(const uint8_t* header, Mp3FrameHeader* out);
