// Korvan: the sound converter's platform decoders. Compressed RIFF WAVE data
// and MP3 files go through the Audio Compression Manager (decoder 3; the MP3
// frames are scanned here), MP3 through DirectShow (decoder 4) and anything
// else the platform reads through Media Foundation (decoder 5).
#include <msacm.h>

#include <cstring>

#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "Windows/KvSoundConvertWin.h"

namespace {

// The Audio Compression Manager's functions, looked up by name at layer start.
struct AcmApi {
  // Non-null means the whole table is filled; the opens test this alone before calling through it.
  HMODULE Module;
  ACMFORMATSUGGESTPROC FormatSuggest;
  ACMSTREAMOPENPROC StreamOpen;
  ACMSTREAMCLOSEPROC StreamClose;
  ACMMETRICSPROC Metrics;
  ACMSTREAMHEADERPROC PrepareHeader;
  ACMSTREAMHEADERPROC Convert;
  ACMSTREAMHEADERPROC UnprepareHeader;
  ACMSTREAMSIZEPROC Size;
};
AcmApi g_acm;

// Compressed data is held whole in memory and addressed with 32-bit counts:
// sources of 2 GiB or more are refused.
constexpr int64_t kMaxSourceBytes = 0x7FFFFFFF;
// The most compressed data handed over in one conversion step.
constexpr DWORD kAcmStepSourceBytes = 2048;
// In output bytes: the pre-roll stream stops advancing once it is this close to the start
// position.
constexpr uint64_t kPrerollLead = 10240;

bool ReadExact(StreamInterface* stream, void* buffer, uint64_t bytes) {
  return bytes == 0 || stream->ops.Read(buffer, 1, bytes, stream->data) == bytes;
}
int64_t StreamTell(StreamInterface* stream) { return stream->ops.Tell(stream->data); }
int StreamSeek(StreamInterface* stream, int64_t offset, int origin) {
  return stream->ops.Seek(stream->data, offset, origin);
}
// The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
// sign bit.
uint32_t GetLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A name the module does not export gives null, which SoundConvert_StartPlatform checks for.
template <typename Function>
Function LookUp(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HACMSTREAM Handle(void* stream) { return static_cast<HACMSTREAM>(stream); }

// ---------------------------------------------------------------------------
// Decoder 3: the Audio Compression Manager
// ---------------------------------------------------------------------------

HACMSTREAM OpenAcmStream(SoundConvertState* state) {
  HACMSTREAM stream = nullptr;
  WAVEFORMATEX output;
  memcpy(&output, &state->OutputFormat, sizeof output);
  if (g_acm.StreamOpen(&stream, nullptr, reinterpret_cast<LPWAVEFORMATEX>(state->Decoder.Acm.SourceFormat), &output,
                       nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
    return nullptr;
  return stream;
}

// Closes the streams before freeing the buffers, and works on a partly built decoder. Zeroing the
// record afterwards leaves no stale pointer, but it also turns TotalFrames from -1 into 0.
void ReleaseAcm(SoundConvertState* state) {
  AcmDecoder* acm = &state->Decoder.Acm;
  if (acm->MainStream) g_acm.StreamClose(Handle(acm->MainStream), 0);
  if (acm->PrerollStream) g_acm.StreamClose(Handle(acm->PrerollStream), 0);
  TrackedFree(acm->SourceFormat);
  TrackedFree(acm->SourceData);
  TrackedFree(acm->PrerollBuffer);
  memset(acm, 0, sizeof *acm);
}

// Output format, streams and pre-roll buffer of an open whose source format
// and data are in place; false (everything released) on failure.
bool FinishAcmOpen(SoundConvertState* state, uint64_t stagingSize) {
  AcmDecoder* acm = &state->Decoder.Acm;
  WAVEFORMATEX output;
  memset(&output, 0, sizeof output);
  // Just the format tag is fixed; the Audio Compression Manager chooses rate, channels and sample
  // size to suit the source.
  output.wFormatTag = WAVE_FORMAT_PCM;
  if (g_acm.FormatSuggest(nullptr, reinterpret_cast<LPWAVEFORMATEX>(acm->SourceFormat), &output, sizeof output,
                          ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR ||
      output.nBlockAlign == 0) {
    ReleaseAcm(state);
    return false;
  }
  memcpy(&state->OutputFormat, &output, sizeof output);
  acm->MainStream = OpenAcmStream(state);
  // Failures are not handled one by one: a missing stream leaves the pre-roll buffer null, and the
  // single test below releases everything.
  acm->PrerollStream = acm->MainStream ? OpenAcmStream(state) : nullptr;
  if (stagingSize == 0) {
    // One second of output per fill; the rate is only a header value, so a
    // short stream gets no more than its whole output.
    stagingSize = output.nAvgBytesPerSec;
    DWORD whole = 0;
    // At 176400 bytes a second, a stream whose whole output is 50000 bytes gets 50000. If the size
    // query fails, the full second stands.
    if (acm->MainStream &&
        g_acm.Size(Handle(acm->MainStream), (DWORD)acm->SourceSize, &whole, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR &&
        whole < stagingSize)
      stagingSize = whole;
    // Room for less than one frame could never deliver anything.
    if (stagingSize < output.nBlockAlign) stagingSize = output.nBlockAlign;
  }
  acm->PrerollBuffer = acm->PrerollStream ? (uint8_t*)KV_ALLOC(stagingSize) : nullptr;
  if (acm->PrerollBuffer == nullptr) {
    ReleaseAcm(state);
    return false;
  }
  state->StagingSize = stagingSize;
  state->DecoderKind = KV_SOUNDDECODER_ACM;
  return true;
}

// One conversion step of a stream from source position into the buffer; the
// output bytes, or -1 when the Audio Compression Manager refuses the header.
int64_t ConvertStep(HACMSTREAM stream, AcmDecoder* acm, int64_t* sourcePosition, uint8_t* destination,
                    uint64_t room) {
  // The header lives for this one step. It is prepared, used and unprepared here, so no buffer
  // stays tied to the stream between steps.
  ACMSTREAMHEADER header;
  memset(&header, 0, sizeof header);
  header.cbStruct = sizeof header;
  int64_t left = acm->SourceSize - *sourcePosition;
  header.pbSrc = acm->SourceData + *sourcePosition;
  header.cbSrcLength = left < (int64_t)kAcmStepSourceBytes ? (DWORD)left : kAcmStepSourceBytes;
  header.pbDst = destination;
  // The header's lengths are 32 bits wide, so larger room is cut down to the maximum instead of
  // wrapping.
  header.cbDstLength = room < 0xFFFFFFFFull ? (DWORD)room : 0xFFFFFFFFu;
  if (g_acm.PrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) return -1;
  // With this flag just whole blocks are converted, so part of the source may be left over. If
  // 1668 of 2048 bytes are used, the position moves by 1668 and the other 380 are offered again
  // next time.
  MMRESULT converted = g_acm.Convert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
  // Done even when the conversion failed, since a prepared header must be unprepared before it
  // goes away.
  g_acm.UnprepareHeader(stream, &header, 0);
  if (converted != MMSYSERR_NOERROR) return -1;
  *sourcePosition += header.cbSrcLengthUsed;
  return header.cbDstLengthUsed;
}

// Puts the pre-roll back at the start of the source with a newly opened stream, so no decoder
// state is carried over. The open can fail and leave PrerollStream null, which FillAcm and SeekAcm
// check before using it.
void RestartPreroll(SoundConvertState* state) {
  AcmDecoder* acm = &state->Decoder.Acm;
  if (acm->PrerollStream) g_acm.StreamClose(Handle(acm->PrerollStream), 0);
  acm->PrerollStream = OpenAcmStream(state);
  acm->PrerollSourcePosition = 0;
  acm->PrerollOutputPosition = 0;
}

// Fills Staging with one step of the main stream. On the way it moves the second stream toward
// StartPosition, so that a later jump back there can take it over instead of decoding from the
// beginning. Returns -1 at the end or on failure.
int FillAcm(SoundConvertState* state) {
  AcmDecoder* acm = &state->Decoder.Acm;
  uint64_t start = state->StartPosition;

  // The pre-roll: one step per fill toward the start position.
  if (start != (uint64_t)acm->PrerollOutputPosition) {
    // Beyond the start position the stream is of no use for jumping there, and it cannot run
    // backwards.
    if ((uint64_t)acm->PrerollOutputPosition > start) RestartPreroll(state);
    // With a start of 100000, a pre-roll at 89000 takes another step (99240 is below it) and one
    // at 90000 stays put (100240 is not). SeekAcm decodes the remaining stretch after the jump.
    if (acm->PrerollStream && (uint64_t)acm->PrerollOutputPosition + kPrerollLead < start &&
        acm->PrerollSourcePosition < acm->SourceSize) {
      // Limits the output so that a step cannot carry the pre-roll past the start position.
      uint64_t room = start - (uint64_t)acm->PrerollOutputPosition;
      if (room > state->StagingSize) room = state->StagingSize;
      int64_t produced =
          ConvertStep(Handle(acm->PrerollStream), acm, &acm->PrerollSourcePosition, acm->PrerollBuffer, room);
      if (produced > 0) acm->PrerollOutputPosition += produced;
    }
  }

  if (acm->MainSourcePosition >= acm->SourceSize) return -1;
  int64_t produced =
      ConvertStep(Handle(acm->MainStream), acm, &acm->MainSourcePosition, state->Staging, state->StagingSize);
  if (produced < 0) return -1;
  // A step without output counts as the end. Moving the source position to the end makes later
  // fills fail at once.
  if (produced == 0) {
    state->StagedBytes = 0;
    acm->MainSourcePosition = acm->SourceSize;
    return -1;
  }
  state->StagedBytes = (uint64_t)produced;
  return 0;
}

// Advances within the staged bytes. The target must lie between OutputPosition and OutputPosition
// + StagedBytes, or the unsigned subtraction wraps. At position 8000 with 4608 bytes staged, a
// target of 9000 skips 1000 and leaves 3608.
void ConsumeStaged(SoundConvertState* state, uint64_t target) {
  uint64_t skip = target - state->OutputPosition;
  state->StagingReadPosition += skip;
  state->StagedBytes -= skip;
  state->OutputPosition = target;
}

// Seeks to a PCM frame by the cheapest route: inside the staged bytes, by decoding forward, by
// taking over the pre-roll stream, or by starting again. Converters run forward only, so any
// earlier target needs another stream.
int SeekAcm(SoundConvertState* state, int64_t sample) {
  AcmDecoder* acm = &state->Decoder.Acm;
  uint64_t target = (uint64_t)sample * state->OutputFormat.BlockAlign;
  if (target >= state->OutputPosition && target <= state->OutputPosition + state->StagedBytes) {
    ConsumeStaged(state, target);
    return 0;
  }
  if (target < state->OutputPosition) {
    if (target >= (uint64_t)acm->PrerollOutputPosition && acm->PrerollStream) {
      // The pre-roll stream is at or before the target: it goes on as the main one.
      void* main = acm->MainStream;
      acm->MainStream = acm->PrerollStream;
      acm->PrerollStream = main;
      // The source and output positions have to change over together with the handle, as they
      // describe where that stream stands.
      acm->MainSourcePosition = acm->PrerollSourcePosition;
      state->OutputPosition = (uint64_t)acm->PrerollOutputPosition;
      // After the swap the pre-roll slot holds the old main stream, so this call closes it and
      // opens a new one in its place.
      RestartPreroll(state);
    } else {
      if (acm->MainStream) g_acm.StreamClose(Handle(acm->MainStream), 0);
      acm->MainStream = OpenAcmStream(state);
      if (acm->MainStream == nullptr) return -1;
      StreamSeek(&state->Stream, state->DataStart, 0);
      acm->MainSourcePosition = 0;
      state->OutputPosition = 0;
    }
    // The staged bytes came from the old position. With none left, the loop below decodes from the
    // new one.
    state->StagedBytes = 0;
    state->StagingReadPosition = 0;
  }
  // Decodes and discards until the target is staged. From 0 to a target of 10000 with 4608 bytes a
  // fill, the third fill covers 9216 to 13824, and ConsumeStaged then drops 784 of it.
  while (state->OutputPosition + state->StagedBytes < target) {
    state->OutputPosition += state->StagedBytes;
    state->StagedBytes = 0;
    state->StagingReadPosition = 0;
    // A target past the end is not an error: the end is flagged and the seek succeeds with nothing
    // staged.
    if (FillAcm(state) != 0) {
      state->EndFlag = 1;
      state->StagedBytes = 0;
      return 0;
    }
  }
  ConsumeStaged(state, target);
  return 0;
}

int64_t AcmSize(SoundConvertState* state) {
  AcmDecoder* acm = &state->Decoder.Acm;
  // Set by the MP3 scan and counted in PCM frames: 100 MPEG frames of 1152 samples at 4 bytes give
  // 460800 bytes. It is -1 for RIFF sources, where the Audio Compression Manager is asked for the
  // size instead.
  if (acm->TotalFrames >= 0) return acm->TotalFrames * state->OutputFormat.BlockAlign;
  DWORD bytes = 0;
  if (g_acm.Size(Handle(acm->MainStream), (DWORD)acm->SourceSize, &bytes, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
    return -1;
  return bytes;
}

// ---------------------------------------------------------------------------
// MP3 frame scan
// ---------------------------------------------------------------------------

struct Mp3Scan {
  bool HaveFirst;
  int64_t FirstPosition;
  Mp3FrameHeader First;
  // Found by pass 1 and needed by pass 2, so the same record must go through both in that order.
  int32_t HighestRate;
  int64_t Samples;  // of the recorded frame and those after it
  int64_t End;      // end of the last frame
};

// One pass over data[start, dataEnd); pass 2 records the first frame of the
// highest rate and insists that every later frame matches it. False when
// the open must fail.
bool ScanMp3Pass(const uint8_t* data, int64_t start, int64_t dataEnd, int pass, Mp3Scan* scan) {
  // Hops from frame to frame by the length in each header. Bytes between frames are passed over by
  // the sync search, but a sync followed by an invalid header fails the whole scan.
  int64_t p = start;
  bool recorded = false;
  // Starts afresh in each pass, so pass 2 does not add to the count of pass 1.
  scan->Samples = 0;
  for (;;) {
    // Search the sync: 0xFF, then a byte with its top three bits set.
    int64_t frameStart = -1;
    while (p + 1 < dataEnd) {
      if (data[p] == 0xFF && (data[p + 1] & 0xE0) == 0xE0) {
        frameStart = p;
        break;
      }
      p++;
    }
    if (frameStart < 0 || frameStart + 4 > dataEnd) return scan->HaveFirst;  // a failed read ends the pass
    Mp3FrameHeader header;
    // The minimum length also keeps the loop moving. Bitrate index 0 gives a bitrate of 0, which
    // without padding makes a frame of 0 bytes.
    if (ParseMp3FrameHeader(data + frameStart, &header) != 0 || header.FrameBytes < 4) return false;
    if (pass == 1) {
      if (!scan->HaveFirst) {
        scan->HaveFirst = true;
        scan->FirstPosition = frameStart;
        scan->First = header;
      }
      if (header.SampleRate > scan->HighestRate) scan->HighestRate = header.SampleRate;
    } else if (!recorded) {
      // Frames before the first one of the highest rate are left out. For rates 22050, 44100 and
      // 44100 the recorded frame is the second, and Samples ends at 2 * 1152 = 2304.
      if (header.SampleRate == scan->HighestRate) {
        recorded = true;
        scan->FirstPosition = frameStart;
        scan->First = header;
      }
    } else if (header.SampleRate != scan->First.SampleRate || header.Channels != scan->First.Channels) {
      return false;
    }
    if (pass == 1 || recorded) scan->Samples += header.SamplesPerFrame;
    int64_t frameEnd = frameStart + header.FrameBytes;
    // A last frame that is cut short ends where the data ends.
    scan->End = frameEnd < dataEnd ? frameEnd : dataEnd;
    if (frameEnd >= dataEnd) return true;
    p = frameEnd;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// MPEG audio frame headers
// ---------------------------------------------------------------------------

int ParseMp3FrameHeader(const uint8_t* h, Mp3FrameHeader* out) {
  // In kbit/s, indexed by version (0, or 1 for both lower versions), layer and bitrate index. The
  // -1 entries are not reached, because index 15 is refused first.
  static const int16_t kBitrates[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}}};
  static const int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  // No sync gives -2, and a reserved or unusable field gives -1. Four bytes must be readable, and
  // out is written on success alone.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return -2;
  int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
  if (versionBits == 1 || layerBits == 0) return -1;
  Mp3FrameHeader f;
  // Turns the header's bits into table indexes: 3 is MPEG-1 (0), 2 is MPEG-2 (1) and 0 is MPEG-2.5
  // (2). The layer is reversed likewise, so bits 3 become Layer I (0) and bits 1 Layer III (2).
  f.Version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
  f.Layer = 3 - layerBits;
  f.BitrateIndex = h[2] >> 4;
  f.RateIndex = (h[2] >> 2) & 3;
  if (f.BitrateIndex == 15 || f.RateIndex == 3) return -1;
  f.Padding = (h[2] >> 1) & 1;
  f.Channels = (h[3] >> 6) == 3 ? 1 : 2;
  f.Bitrate = kBitrates[f.Version == 0 ? 0 : 1][f.Layer][f.BitrateIndex];
  f.SampleRate = kRates[f.Version][f.RateIndex];
  int64_t bits = (int64_t)f.Bitrate * 1000;
  if (f.Layer == 0) {
    f.FrameBytes = (int32_t)((12 * bits / f.SampleRate + f.Padding) * 4);
    f.SamplesPerFrame = 384;
  } else if (f.Layer == 1 || f.Version == 0) {
    // At 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 is 417 rounded down, or 418 with the
    // padding byte.
    f.FrameBytes = (int32_t)(144 * bits / f.SampleRate + f.Padding);
    f.SamplesPerFrame = 1152;
  } else {
    f.FrameBytes = (int32_t)(72 * bits / f.SampleRate + f.Padding);
    f.SamplesPerFrame = 576;
  }
  *out = f;
  return 0;
}

// ---------------------------------------------------------------------------
// The layer and the dispatch
// ---------------------------------------------------------------------------

int SoundConvert_StartPlatform() {
  // A second start keeps the table already loaded.
  if (g_acm.Module != nullptr) return 0;
  HMODULE module = LoadLibraryW(u"msacm32.dll");
  if (module == nullptr) return -1;
  AcmApi api;
  api.Module = module;
  api.FormatSuggest = LookUp<ACMFORMATSUGGESTPROC>(module, "acmFormatSuggest");
  api.StreamOpen = LookUp<ACMSTREAMOPENPROC>(module, "acmStreamOpen");
  api.StreamClose = LookUp<ACMSTREAMCLOSEPROC>(module, "acmStreamClose");
  api.Metrics = LookUp<ACMMETRICSPROC>(module, "acmMetrics");
  api.PrepareHeader = LookUp<ACMSTREAMHEADERPROC>(module, "acmStreamPrepareHeader");
  api.Convert = LookUp<ACMSTREAMHEADERPROC>(module, "acmStreamConvert");
  api.UnprepareHeader = LookUp<ACMSTREAMHEADERPROC>(module, "acmStreamUnprepareHeader");
  api.Size = LookUp<ACMSTREAMSIZEPROC>(module, "acmStreamSize");
  // All or nothing: with one function missing the module is let go and g_acm stays empty, so a
  // non-null Module vouches for every entry.
  if (!api.FormatSuggest || !api.StreamOpen || !api.StreamClose || !api.Metrics || !api.PrepareHeader ||
      !api.Convert || !api.UnprepareHeader || !api.Size) {
    FreeLibrary(module);
    return -1;
  }
  g_acm = api;
  return 0;
}

// Converter streams have to be released before this, since closing them goes through the table
// cleared here. Afterwards SoundConvert_StartPlatform can load it again.
int SoundConvert_EndPlatform() {
  if (g_acm.Module != nullptr) FreeLibrary(g_acm.Module);
  memset(&g_acm, 0, sizeof g_acm);
  return 0;
}

// Tries the decoders in a fixed order and keeps the first that opens; skipFlags leaves out single
// ones. RIFF data is tried before the MP3 scan, which would search any bytes for a frame sync.
int SoundConvert_OpenPlatform(SoundConvertState* state, int skipFlags) {
  if (!(skipFlags & KV_SOUNDSKIP_ACM)) {
    if (SoundConvert_OpenAcm(state) == 0) return 0;
    // The failed attempt may have stopped anywhere in the stream, and the next one should find it
    // at the start.
    StreamSeek(&state->Stream, 0, 0);
  }
  if (!(skipFlags & KV_SOUNDSKIP_ACM_MP3) && SoundConvert_OpenMp3Acm(state) == 0) return 0;
  if (!(skipFlags & KV_SOUNDSKIP_DIRECTSHOW_MP3) && SetupSoundConvertDirectShowMp3(state) == 0) return 0;
  if (!(skipFlags & KV_SOUNDSKIP_MEDIAFOUNDATION)) {
    if (SoundConvert_OpenMediaFoundation(state) == 0) return 0;
    StreamSeek(&state->Stream, 0, 0);
  }
  return -1;
}

int SoundConvert_FillPlatform(SoundConvertState* state) {
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_ACM: return FillAcm(state);
    case KV_SOUNDDECODER_DIRECTSHOW: return SoundConvert_FillDirectShowMp3(state);
    case KV_SOUNDDECODER_MEDIAFOUNDATION: return SoundConvert_FillMediaFoundation(state);
    default: return -1;
  }
}

// Takes a PCM frame index, not a byte offset; the decoders shown here multiply it by BlockAlign.
int SoundConvert_SeekPlatform(SoundConvertState* state, int64_t sample) {
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_ACM: return SeekAcm(state, sample);
    case KV_SOUNDDECODER_DIRECTSHOW: return SoundConvert_SeekDirectShowMp3(state, sample);
    case KV_SOUNDDECODER_MEDIAFOUNDATION: return SoundConvert_SeekMediaFoundation(state, sample);
    default: return -1;
  }
}

int64_t SoundConvert_PlatformSize(SoundConvertState* state) {
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_ACM: return AcmSize(state);
    case KV_SOUNDDECODER_DIRECTSHOW: return state->Decoder.DirectShow.Size;
    case KV_SOUNDDECODER_MEDIAFOUNDATION: return SoundConvert_MediaFoundationSize(state);
    default: return 0;
  }
}

int SoundConvert_ReleasePlatform(SoundConvertState* state) {
  switch (state->DecoderKind) {
    case KV_SOUNDDECODER_ACM: ReleaseAcm(state); break;
    case KV_SOUNDDECODER_DIRECTSHOW:
      TrackedFree(state->Decoder.DirectShow.Pcm);
      memset(&state->Decoder.DirectShow, 0, sizeof state->Decoder.DirectShow);
      break;
    case KV_SOUNDDECODER_MEDIAFOUNDATION: SoundConvert_ReleaseMediaFoundation(state); break;
    default: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Compressed RIFF WAVE
// ---------------------------------------------------------------------------

int SoundConvert_OpenAcm(SoundConvertState* state) {
  StreamInterface* stream = &state->Stream;
  AcmDecoder* acm = &state->Decoder.Acm;
  memset(&state->Decoder, 0, sizeof state->Decoder);
  // Marks the length as not counted, so AcmSize asks the Audio Compression Manager for it.
  acm->TotalFrames = -1;
  if (g_acm.Module == nullptr) return -1;

  StreamSeek(stream, 0, 2);
  int64_t streamEnd = StreamTell(stream);
  StreamSeek(stream, 0, 0);
  uint8_t header[8];
  if (!ReadExact(stream, header, 8) || memcmp(header, "RIFF", 4) != 0) return -1;
  if (!ReadExact(stream, header, 4) || memcmp(header, "WAVE", 4) != 0) return -1;
  if (!ReadExact(stream, header, 8)) return -1;
  if (memcmp(header, "bext", 4) == 0) {
    uint32_t size = GetLE32(header + 4);
    // RIFF chunks are padded to an even length: a size of 603 skips 604 bytes.
    StreamSeek(stream, (int64_t)size + (size & 1), 1);
    if (!ReadExact(stream, header, 8)) return -1;
  }
  if (memcmp(header, "fmt ", 4) != 0) return -1;
  uint32_t formatSize = GetLE32(header + 4);
  // Checking against the bytes left in the stream also keeps a false size from causing a huge
  // allocation.
  if (formatSize < 16 || (int64_t)formatSize > streamEnd - StreamTell(stream)) return -1;
  // At least the largest format record, zero-filled, so that the extra
  // bytes a format announces are there to read.
  uint64_t block = formatSize < ACM_METRIC_MAX_SIZE_FORMAT ? ACM_METRIC_MAX_SIZE_FORMAT : formatSize;
  acm->SourceFormat = (uint8_t*)KV_CALLOC(block);
  if (acm->SourceFormat == nullptr) return -1;
  if (!ReadExact(stream, acm->SourceFormat, formatSize)) return ReleaseAcm(state), -1;
  if (formatSize & 1) StreamSeek(stream, 1, 1);
  auto* format = reinterpret_cast<WAVEFORMATEX*>(acm->SourceFormat);
  // A 16-byte chunk ends before cbSize, so there are no extra bytes to announce.
  if (formatSize < 18) format->cbSize = 0;
  // The fixed part of the record takes 18 bytes; the extra bytes may not reach beyond the
  // allocated block.
  if (format->cbSize > block - 18) format->cbSize = (WORD)(block - 18);
  if (format->wFormatTag == WAVE_FORMAT_PCM && formatSize == 16) {
    // Sample size worked out from the frame size: 4 bytes over 2 channels give 16 bits. Zero
    // channels would divide by zero, hence the test.
    format->wBitsPerSample = format->nChannels ? (WORD)(format->nBlockAlign / format->nChannels * 8) : 0;
    format->cbSize = 0;
  }

  // The "data" chunk.
  for (;;) {
    // Other chunks are skipped until "data" turns up; running out of stream ends the search here.
    if (!ReadExact(stream, header, 8)) return ReleaseAcm(state), -1;
    uint32_t size = GetLE32(header + 4);
    if (memcmp(header, "data", 4) == 0) break;
    StreamSeek(stream, (int64_t)size + (size & 1), 1);
  }
  int64_t dataStart = StreamTell(stream);
  int64_t dataSize = GetLE32(header + 4);
  // A size larger than the stream is cut to what is there: 1000000 announced with 600000 left
  // gives 600000.
  if (dataSize > streamEnd - dataStart) dataSize = streamEnd - dataStart;
  if (dataSize <= 0 || dataSize >= kMaxSourceBytes) return ReleaseAcm(state), -1;

  acm->SourceData = (uint8_t*)KV_ALLOC((uint64_t)dataSize);
  if (acm->SourceData == nullptr || !ReadExact(stream, acm->SourceData, (uint64_t)dataSize))
    return ReleaseAcm(state), -1;
  acm->SourceSize = dataSize;
  StreamSeek(stream, dataStart, 0);
  state->DataStart = dataStart;
  state->DataSize = dataSize;
  // Zero lets FinishAcmOpen choose the staging size. It releases the decoder itself on failure.
  return FinishAcmOpen(state, 0) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// MP3 through the Audio Compression Manager
// ---------------------------------------------------------------------------

int SoundConvert_OpenMp3Acm(SoundConvertState* state) {
  StreamInterface* stream = &state->Stream;
  AcmDecoder* acm = &state->Decoder.Acm;
  memset(&state->Decoder, 0, sizeof state->Decoder);
  acm->TotalFrames = -1;
  if (g_acm.Module == nullptr) return -1;

  StreamSeek(stream, 0, 2);
  int64_t fileSize = StreamTell(stream);
  StreamSeek(stream, 0, 0);
  if (fileSize < 4 || fileSize >= kMaxSourceBytes) return -1;
  // Owned by this function until it becomes SourceData; before that, each failure has to free it.
  uint8_t* file = (uint8_t*)KV_ALLOC((uint64_t)fileSize);
  if (file == nullptr) return -1;
  if (!ReadExact(stream, file, (uint64_t)fileSize)) {
    TrackedFree(file);
    return -1;
  }

  int64_t start = 0;
  if (fileSize >= 10 && memcmp(file, "ID3", 3) == 0) {
    // An ID3v2 size has 7 bits in each byte. The bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, and the
    // 10-byte tag header makes the start 267.
    start = (int64_t)file[9] + file[8] * 128 + file[7] * 16384 + (int64_t)file[6] * 2097152 + 10;
    // In version 4 a flag announces a footer of another 10 bytes.
    if (file[3] == 4 && (file[5] & 0x10)) start += 10;
  }
  int64_t dataEnd = fileSize;
  // An ID3v1 tag takes up the last 128 bytes and must not be searched for frames.
  if (fileSize > 128 && memcmp(file + fileSize - 128, "TAG", 3) == 0) dataEnd -= 128;

  Mp3Scan scan;
  memset(&scan, 0, sizeof scan);
  // A tag size beyond the data fails here before any byte is read. Pass 2 runs only if pass 1
  // succeeded, because it needs the highest rate.
  bool scanned = start < dataEnd && ScanMp3Pass(file, start, dataEnd, 1, &scan) &&
                 ScanMp3Pass(file, start, dataEnd, 2, &scan) && scan.End > scan.FirstPosition;
  if (!scanned) {
    TrackedFree(file);
    return -1;
  }
  int64_t dataStart = scan.FirstPosition, dataSize = scan.End - scan.FirstPosition;

  // The MPEG Layer-3 source format, in a block of the largest format size.
  DWORD formatBytes = 0;
  if (g_acm.Metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes) != MMSYSERR_NOERROR ||
      formatBytes < sizeof(MPEGLAYER3WAVEFORMAT))
    formatBytes = sizeof(MPEGLAYER3WAVEFORMAT);
  acm->SourceFormat = (uint8_t*)KV_CALLOC(formatBytes);
  if (acm->SourceFormat == nullptr) {
    TrackedFree(file);
    return -1;
  }
  Mp3FrameHeader first;
  ParseMp3FrameHeader(file + dataStart, &first);
  auto* mp3 = reinterpret_cast<MPEGLAYER3WAVEFORMAT*>(acm->SourceFormat);
  mp3->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  mp3->wfx.nChannels = (WORD)first.Channels;
  mp3->wfx.nSamplesPerSec = (DWORD)first.SampleRate;
  // kbit/s to bytes a second: 128 gives 16000.
  mp3->wfx.nAvgBytesPerSec = (DWORD)first.Bitrate * 1000 / 8;
  mp3->wfx.nBlockAlign = 1;
  mp3->wfx.wBitsPerSample = 0;
  mp3->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  mp3->wID = MPEGLAYER3_ID_MPEG;
  mp3->fdwFlags = (DWORD)first.Padding;
  mp3->nBlockSize = (WORD)first.FrameBytes;
  mp3->nFramesPerBlock = 1;
  mp3->nCodecDelay = 700;

  // Keep only the frames.
  memmove(file, file + dataStart, (size_t)dataSize);
  // Ownership passes to the decoder, so from now on ReleaseAcm frees the file's bytes.
  acm->SourceData = file;
  acm->SourceSize = dataSize;
  acm->TotalFrames = scan.Samples;
  state->DataStart = dataStart;
  state->DataSize = dataSize;
  StreamSeek(stream, dataStart, 0);
  WAVEFORMATEX output;
  memset(&output, 0, sizeof output);
  output.wFormatTag = WAVE_FORMAT_PCM;
  // Asked here just for the output rate, from which the staging size below is taken; FinishAcmOpen
  // makes the same query for the format it stores.
  if (g_acm.FormatSuggest(nullptr, &mp3->wfx, &output, sizeof output, ACM_FORMATSUGGESTF_WFORMATTAG) !=
      MMSYSERR_NOERROR) {
    ReleaseAcm(state);
    return -1;
  }
  // Room for 4/3 of a second of output: 176400 bytes a second give 235200. On failure everything
  // has already been released.
  if (!FinishAcmOpen(state, (uint64_t)output.nAvgBytesPerSec * 4 / 3)) return -1;
  // A frame header can turn up by chance in bytes that are no MPEG audio; its
  // frame then runs past the end or does not decode. Frames that give no
  // sound at all are not taken for an MP3: the decoders after this one get
  // their turn. The trial runs on the pre-roll stream, which then restarts.
  int64_t trialPosition = 0;
  const int64_t trial =
      ConvertStep(Handle(acm->PrerollStream), acm, &trialPosition, acm->PrerollBuffer, state->StagingSize);
  // The trial has used up source and changed the stream's decoder state, while the pre-roll
  // positions still say 0. A new stream brings them back into step.
  RestartPreroll(state);
  if (trial <= 0) {
    ReleaseAcm(state);
    StreamSeek(stream, 0, 0);
    return -1;
  }
  return 0;
}
