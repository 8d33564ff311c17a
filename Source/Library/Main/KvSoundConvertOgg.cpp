// Korvan: decoders 1 (Ogg Vorbis, through vorbisfile) and 2 (Opus, through
// opusfile) of the sound converter, and the Ogg Vorbis comment queries. The
// libraries read through the conversion's copy of the caller's stream.
#include <cstring>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvLog.h"
#include "KvSoundConvert.h"

// ---------------------------------------------------------------------------
// Stream callbacks
// ---------------------------------------------------------------------------

static size_t OggStreamRead(void* buffer, size_t elementSize, size_t count, void* stream) {
  StreamInterface* s = (StreamInterface*)stream;
  if (s == nullptr) return (size_t)-1;
  return (size_t)s->ops.Read(buffer, elementSize, count, s->data);
}
static int OggStreamSeek(void* stream, ogg_int64_t offset, int origin) {
  StreamInterface* s = (StreamInterface*)stream;
  if (s == nullptr) return -1;
  return s->ops.Seek(s->data, offset, origin);
}
static long OggStreamTell(void* stream) {
  StreamInterface* s = (StreamInterface*)stream;
  if (s == nullptr) return -1;
  return (long)s->ops.Tell(s->data);
}
// ov_clear calls this when it drops a file. It reports success without closing anything, because
// the stream belongs to the caller, who may go on using it.
static int OggStreamClose(void* stream) { return stream == nullptr ? -1 : 0; }

static int OpusStreamRead(void* stream, unsigned char* buffer, int bytes) {
  StreamInterface* s = (StreamInterface*)stream;
  if (s == nullptr) return -1;
  return (int)s->ops.Read(buffer, 1, (uint64_t)bytes, s->data);
}
static int OpusStreamSeek(void* stream, opus_int64 offset, int origin) {
  StreamInterface* s = (StreamInterface*)stream;
  if (s == nullptr) return -1;
  return s->ops.Seek(s->data, offset, origin);
}
static opus_int64 OpusStreamTell(void* stream) {
  StreamInterface* s = (StreamInterface*)stream;
  if (s == nullptr) return -1;
  return s->ops.Tell(s->data);
}
static int OpusStreamClose(void* stream) { return stream == nullptr ? -1 : 0; }

// The two tables are filled by position and ordered differently: vorbisfile has close before tell,
// opusfile has tell before close. An entry order copied from one to the other would land in the
// wrong slots.
static const ov_callbacks OggCallbacks = {OggStreamRead, OggStreamSeek, OggStreamClose, OggStreamTell};
static const OpusFileCallbacks OpusCallbacks = {OpusStreamRead, OpusStreamSeek, OpusStreamTell, OpusStreamClose};

// ---------------------------------------------------------------------------
// Ogg Vorbis
// ---------------------------------------------------------------------------

// The loop area of the comments LOOPSTART= and LOOPLENGTH= (the later of
// two equal names counts).
static void ReadCommentLoop(OggVorbisDecoder* vorbis, vorbis_comment* comments) {
  int64_t start = -1, length = -1;
  for (int i = 0; comments != nullptr && i < comments->comments; i++) {
    const char* text = comments->user_comments[i];
    int bytes = comments->comment_lengths[i];
    if (text == nullptr) continue;
    if (bytes >= 10 && memcmp(text, "LOOPSTART=", 10) == 0) start = Text_ToInt64(KV_ENCODING_UTF8, text + 10);
    if (bytes >= 11 && memcmp(text, "LOOPLENGTH=", 11) == 0) length = Text_ToInt64(KV_ENCODING_UTF8, text + 11);
  }
  vorbis->LoopStart = -1;
  vorbis->LoopEnd = -1;
  if (start >= 0) {
    vorbis->LoopStart = start;
    // With LOOPSTART=1000 and LOOPLENGTH=500 the loop runs from 1000 to 1500; without a positive
    // length it runs to the end of the sound. If the library can't tell the total, its negative
    // result lands in LoopEnd and the loop area query then reports no loop.
    vorbis->LoopEnd = length > 0 ? start + length : ov_pcm_total(&vorbis->File, -1);
  } else if (length > 0) {
    vorbis->LoopStart = 0;
    vorbis->LoopEnd = length;
  }
}

// Opens the stream and derives the output format from the current link. DecoderKind is written
// last, so a failed open leaves it as it was, and each failure after the library has opened the
// file releases it again.
int SoundConvert_OpenOggVorbis(SoundConvertState* state) {
  memset(&state->Decoder, 0, sizeof state->Decoder);
  OggVorbisDecoder* vorbis = &state->Decoder.Vorbis;
  vorbis->Opened = 0;
  int sampleBytes = state->OggSampleBytes;
  if (sampleBytes != 1 && sampleBytes != 2) return -1;
  // The library keeps the address of state->Stream and works inside state->Decoder, so the record
  // has to stay at the same place in memory until it is released; a moved state would be read
  // through the old address.
  if (ov_open_callbacks(&state->Stream, &vorbis->File, nullptr, 0, OggCallbacks) != 0) return -1;
  vorbis->Opened = 1;
  vorbis->SampleBytes = sampleBytes;
  vorbis_info* info = ov_info(&vorbis->File, -1);
  if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
    SoundConvert_ReleaseOggVorbis(state);
    return -1;
  }
  ReadCommentLoop(vorbis, ov_comment(&vorbis->File, -1));

  uint64_t blockAlign = (uint64_t)info->channels * sampleBytes;
  // BlockAlign has 16 bits and AvgBytesPerSec 32, so the products are formed in 64 bits and
  // refused when they would be cut off. Stereo at 44100 Hz with 2-byte samples gives 4 and 176400.
  if (blockAlign > 0xFFFF || (uint64_t)info->rate * blockAlign > UINT32_MAX) {
    SoundConvert_ReleaseOggVorbis(state);
    return -1;
  }
  WaveFormat* format = &state->OutputFormat;
  format->FormatTag = 1;
  format->Channels = (uint16_t)info->channels;
  format->SamplesPerSec = (uint32_t)info->rate;
  format->BitsPerSample = (uint16_t)(8 * sampleBytes);
  format->BlockAlign = (uint16_t)blockAlign;
  format->AvgBytesPerSec = (uint32_t)(info->rate * blockAlign);
  format->ExtraSize = 0;
  state->StagingSize = KV_SOUNDCONVERT_OGG_STAGING;
  // The size is computed from SampleBytes and OutputFormat.Channels, so both have to be set by
  // now. It is -1 when the library can't give a total, which does not fail the open.
  state->DataSize = SoundConvert_OggVorbisSize(state);
  state->DecoderKind = KV_SOUNDDECODER_OGGVORBIS;
  return 0;
}

// Refills Staging with one ov_read, which may hand back far less than StagingSize, so StagedBytes
// takes the real count. On -1 StagedBytes keeps its old value.
int SoundConvert_FillOggVorbis(SoundConvertState* state) {
  OggVorbisDecoder* vorbis = &state->Decoder.Vorbis;
  int link = 0;
  long got = ov_read(&vorbis->File, (char*)state->Staging, (int)state->StagingSize, 0, vorbis->SampleBytes, 1, &link);
  if (got <= 0) return -1;
  // A chained stream whose next link has another layout ends here.
  vorbis_info* info = ov_info(&vorbis->File, link);
  if (info == nullptr || info->channels != state->OutputFormat.Channels ||
      info->rate != (long)state->OutputFormat.SamplesPerSec)
    return -1;
  state->StagedBytes = (uint64_t)got;
  return 0;
}

int SoundConvert_SeekOggVorbis(SoundConvertState* state, int64_t sample) {
  ov_pcm_seek(&state->Decoder.Vorbis.File, sample);
  // Whatever is staged was decoded before the jump, so the staging is emptied and OutputPosition
  // restated in bytes: sample 1000 with a BlockAlign of 4 becomes 4000.
  state->StagedBytes = 0;
  state->StagingReadPosition = 0;
  state->OutputPosition = (uint64_t)sample * state->OutputFormat.BlockAlign;
  return 0;
}

int64_t SoundConvert_OggVorbisSize(SoundConvertState* state) {
  ogg_int64_t frames = ov_pcm_total(&state->Decoder.Vorbis.File, -1);
  if (frames < 0) return -1;
  return frames * state->Decoder.Vorbis.SampleBytes * state->OutputFormat.Channels;
}

int SoundConvert_OggVorbisLoopArea(SoundConvertState* state, int64_t* start, int64_t* end) {
  OggVorbisDecoder* vorbis = &state->Decoder.Vorbis;
  if (vorbis->LoopStart < 0 || vorbis->LoopEnd < 0) {
    if (start) *start = -1;
    if (end) *end = -1;
    return -1;
  }
  if (start) *start = vorbis->LoopStart;
  if (end) *end = vorbis->LoopEnd;
  return 0;
}

int SoundConvert_ReleaseOggVorbis(SoundConvertState* state) {
  // Opened is the guard: ov_clear runs once per successful open, and a second release does
  // nothing. The flag sits inside the Decoder union, so it means something only while the union
  // holds the Vorbis member.
  if (state->Decoder.Vorbis.Opened == 1) {
    ov_clear(&state->Decoder.Vorbis.File);
    state->Decoder.Vorbis.Opened = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Opus
// ---------------------------------------------------------------------------

int SoundConvert_OpenOpus(SoundConvertState* state) {
  memset(&state->Decoder, 0, sizeof state->Decoder);
  OpusDecoder* opus = &state->Decoder.Opus;
  opus->Opened = 0;
  int error = 0;
  opus->File = op_open_callbacks(&state->Stream, &OpusCallbacks, nullptr, 0, &error);
  if (opus->File == nullptr) return -1;
  opus->Opened = 1;
  // 16-bit samples are the decoded signal rounded: no shaped dither noise
  // (several LSB of it) added to every sample.
  op_set_dither_enabled(opus->File, 0);
  const OpusHead* head = op_head(opus->File, -1);
  if (head == nullptr || head->channel_count <= 0) {
    SoundConvert_ReleaseOpus(state);
    return -1;
  }
  WaveFormat* format = &state->OutputFormat;
  format->FormatTag = 1;
  format->Channels = (uint16_t)head->channel_count;
  // opusfile decodes to 48000 Hz whatever rate the source had, and op_read delivers 16-bit values,
  // so only the channel count comes from the file and OggSampleBytes has no say here. Stereo gives
  // a BlockAlign of 4 and 192000 bytes per second.
  format->SamplesPerSec = 48000;
  format->BitsPerSample = 16;
  format->BlockAlign = (uint16_t)(head->channel_count * 2);
  format->AvgBytesPerSec = format->BlockAlign * 48000u;
  format->ExtraSize = 0;
  // SoundConvert_OpusSize multiplies by this copy, so it has to be set before DataSize is
  // computed.
  opus->BlockAlign = format->BlockAlign;
  state->StagingSize = KV_SOUNDCONVERT_OGG_STAGING;
  state->DataSize = SoundConvert_OpusSize(state);
  state->DecoderKind = KV_SOUNDDECODER_OPUS;
  return 0;
}

int SoundConvert_FillOpus(SoundConvertState* state) {
  OpusDecoder* opus = &state->Decoder.Opus;
  int link = 0;
  int frames = op_read(opus->File, (opus_int16*)state->Staging, (int)(state->StagingSize / opus->BlockAlign), &link);
  if (frames <= 0) return -1;
  const OpusHead* head = op_head(opus->File, link);
  // A chained link with another channel count ends the sound, since OutputFormat is already fixed.
  // The rate needs no test, being 48000 in each link.
  if (head == nullptr || head->channel_count != state->OutputFormat.Channels) return -1;
  // op_read returns samples per channel, so 480 from a stereo file are 480 * 4 = 1920 bytes.
  state->StagedBytes = (uint64_t)frames * opus->BlockAlign;
  return 0;
}

int SoundConvert_SeekOpus(SoundConvertState* state, int64_t sample) {
  op_pcm_seek(state->Decoder.Opus.File, sample);
  state->StagedBytes = 0;
  state->StagingReadPosition = 0;
  state->OutputPosition = (uint64_t)sample * state->Decoder.Opus.BlockAlign;
  return 0;
}

int64_t SoundConvert_OpusSize(SoundConvertState* state) {
  ogg_int64_t frames = op_pcm_total(state->Decoder.Opus.File, -1);
  if (frames < 0) return -1;
  return frames * (int64_t)state->Decoder.Opus.BlockAlign;
}

int SoundConvert_ReleaseOpus(SoundConvertState* state) {
  if (state->Decoder.Opus.Opened == 1) {
    op_free(state->Decoder.Opus.File);
    state->Decoder.Opus.File = nullptr;
    state->Decoder.Opus.Opened = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Comments
// ---------------------------------------------------------------------------

// Writes the UTF-8 characters of text[*position..length) up to the first of
// stop (or a zero byte) into buffer in the narrow encoding, dropping those
// that no longer fit; the number of bytes written goes to *written. Returns
// the character that ended the run (0 for the end of the text).
static uint32_t CopyCommentPart(const char* text, int length, int* position, uint32_t stop, char* buffer,
                                int bufferBytes, int* written) {
  TextEncodingId narrow = GetNarrowEncoding();
  *written = 0;
  while (*position < length) {
    int bytes = 0;
    uint32_t code = Text_ReadChar(text + *position, KV_ENCODING_UTF8, &bytes);
    // A zero character or a sequence that decodes to no bytes ends the run as the end of the text
    // would, which also keeps the loop from standing still.
    if (code == 0 || bytes <= 0) return 0;
    *position += bytes;
    if (code == stop) return code;
    // A full buffer stops the writing but not the reading: the position still moves on to the stop
    // character, so a name too long for its buffer does not keep the value from being found.
    if (*written < bufferBytes) {
      uint32_t converted = Text_ConvertChar(code, KV_ENCODING_UTF8, narrow);
      *written += Text_WriteCharSized(converted, narrow, buffer + *written, (uint64_t)(bufferBytes - *written));
    }
  }
  return 0;
}

int GetOggComment(StreamInterface* stream, int index, char* name, int nameBytes, char* value, int valueBytes) {
  OggVorbis_File file;
  // The file is opened for this query alone, with its own decoder state. Reading moves the stream
  // and nothing here puts it back, so the caller has to return to the start before asking again.
  if (ov_open_callbacks(stream, &file, nullptr, 0, OggCallbacks) != 0) {
    LogWriteUtf16(u"GetOggComment Ogg File Setup Error\n");
    return -1;
  }
  vorbis_comment* comments = ov_comment(&file, -1);
  if (comments == nullptr || index < 0 || index >= comments->comments) {
    ov_clear(&file);
    return -1;
  }
  const char* text = comments->user_comments[index];
  int length = comments->comment_lengths[index];
  int position = 0, written = 0;
  if (text == nullptr || CopyCommentPart(text, length, &position, '=', name, nameBytes, &written) != '=') {
    LogWriteUtf16(u"GetOggComment Comment Format Error\n");
    ov_clear(&file);
    return -1;
  }
  if (written < nameBytes) name[written] = 0;
  // 0x110000 lies just past the last Unicode code point, so no character matches and the rest of
  // the text is taken, further equals signs included: TITLE=a=b gives the name TITLE and the value
  // a=b.
  CopyCommentPart(text, length, &position, 0x110000, value, valueBytes, &written);
  if (written < valueBytes) value[written] = 0;
  ov_clear(&file);
  return 0;
}

int GetOggCommentNum(StreamInterface* stream) {
  OggVorbis_File file;
  if (ov_open_callbacks(stream, &file, nullptr, 0, OggCallbacks) != 0) {
    LogWriteUtf16(u"GetOggCommentNum Ogg File Setup Error\n");
    return -1;
  }
  vorbis_comment* comments = ov_comment(&file, -1);
  int count = comments == nullptr ? 0 : comments->comments;
  ov_clear(&file);
  return count;
}
