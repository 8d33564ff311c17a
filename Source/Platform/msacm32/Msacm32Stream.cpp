// Korvan platform layer: msacm32's conversion streams. A stream handle is a
// pointer to one of our stream records, checked against the set of open ones.
// The two ADPCM formats are decoded here by their published algorithms (the
// integer steps of Microsoft's and the IMA's descriptions, which libavcodec
// rounds differently); A-law and mu-law go through libavcodec.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}
#include "lazylib/LazyFfmpeg.h"
#include <mpg123.h>

#include "msacm32/Msacm32.h"

namespace msacm32 {
namespace {

// Converts compressed audio to 16-bit PCM in streams that callers open, feed through prepared
// headers and close. acmStreamOpen checks both formats and builds a Stream; later calls turn the
// handle back into that Stream through g_streams, under g_lock. acmStreamConvert picks ConvertMpeg
// or ConvertAv by Kind, and these report in the header how much input was used and how much output
// was written. The work is finished when the call returns. The decoders rely on the checks made at
// opening for their array bounds and nonzero divisors.
enum class Codec { Mpeg, Adpcm, Law };

// MPEG streams own Mpeg, the Law kind owns Context, Packet and Frame, and ADPCM needs no library
// object. FreeStream copes with whichever of these are still null.
struct Stream {
  Codec Kind;
  // Tells MS ADPCM from IMA ADPCM, which share one Kind.
  WORD Tag;
  WORD Channels;
  DWORD Rate;
  WORD BlockAlign;       // source bytes of one block (ADPCM, G.711)
  DWORD SamplesPerBlock; // output frames of one block (ADPCM, G.711)
  WORD MpegBlockSize;    // the format's typical frame length (MPEG)
  // 256 rows because a block selects its pair with one byte; only the first CoefficientCount rows
  // are filled.
  int16_t Coefficients[256][2];  // MS ADPCM predictor pairs
  int CoefficientCount = 0;
  mpg123_handle* Mpeg = nullptr;
  AVCodecContext* Context = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
};

// Guards membership of g_streams, not the decoder state inside a stream.
std::mutex g_lock;
std::set<Stream*> g_streams;

// The handle is only compared as a pointer, never dereferenced, until it is found in the set. Null
// and closed handles therefore give nullptr.
Stream* Find(HACMSTREAM handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Stream* stream = reinterpret_cast<Stream*>(handle);
  return g_streams.count(stream) ? stream : nullptr;
}

// ---- MPEG audio frame headers (ISO/IEC 11172-3, 13818-3)

struct FrameHeader {
  int Channels;
  int Rate;
  int Bytes;    // frame length
  int Samples;  // samples per channel
};

// In kbit/s, indexed by MPEG-1 or the lower versions, then layer, then the header's bitrate index.
// Index 15 has no column, so ParseFrame must reject it before the lookup.
const int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Rows are MPEG-1, 2 and 2.5 in the order of ParseFrame's version; columns follow the header's
// rate index.
const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// False for anything but a frame of known length (free format included).
bool ParseFrame(const uint8_t* h, FrameHeader* out) {
  // Reads four header bytes, so the caller must have that many left. Example: FF FB 90 64 is
  // MPEG-1 Layer III, bitrate index 9 (128 kbit/s), 44100 Hz, unpadded, stereo: 144 * 128000 /
  // 44100 gives 417 bytes and 1152 samples.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
  if (versionBits == 1 || layerBits == 0) return false;
  int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;  // MPEG-1, 2, 2.5
  int layer = 3 - layerBits;                                      // 0 Layer I .. 2 Layer III
  int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  // Without a bitrate the frame length can't be computed, and rate index 3 would read past the end
  // of a kRates row.
  if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  int bitrate = kBitrates[version == 0 ? 0 : 1][layer] [bitrateIndex] * 1000;
  int rate = kRates[version][rateIndex];
  out->Channels = (h[3] >> 6) == 3 ? 1 : 2;
  out->Rate = rate;
  if (layer == 0) {
    out->Bytes = (12 * bitrate / rate + padding) * 4;
    out->Samples = 384;
  } else if (layer == 1 || version == 0) {
    out->Bytes = 144 * bitrate / rate + padding;
    out->Samples = 1152;
  } else {
    out->Bytes = 72 * bitrate / rate + padding;
    out->Samples = 576;
  }
  return out->Bytes >= 4;
}

bool ValidMpegRate(DWORD rate) {
  for (auto& row : kRates)
    for (int r : row)
      if ((DWORD)r == rate) return true;
  return false;
}

// ---- formats

// Output frames of one source block; 0 when the format is not one we decode.
DWORD BlockSamples(const WAVEFORMATEX* f) {
  // The zero checks come first because both values are used as divisors, here and later in
  // ConvertAv.
  if (f->nChannels == 0 || f->nBlockAlign == 0) return 0;
  switch (f->wFormatTag) {
    case WAVE_FORMAT_ADPCM:
      if (f->nBlockAlign < 7u * f->nChannels) return 0;
      // Seven bytes per channel are block header, which already holds two samples; each remaining
      // byte holds two more. A stereo block of 1024 bytes gives (1024 - 14) * 2 / 2 + 2 = 1012
      // frames.
      return (f->nBlockAlign - 7u * f->nChannels) * 2u / f->nChannels + 2u;
    case WAVE_FORMAT_IMA_ADPCM:
      // The data after the headers must be whole groups of four bytes per channel, since
      // DecodeImaAdpcmBlock works in groups of eight samples. A mono block of 1024 bytes gives
      // 1020 * 2 + 1 = 2041 frames.
      if (f->nBlockAlign < 4u * f->nChannels || (f->nBlockAlign - 4u * f->nChannels) % (4u * f->nChannels)) return 0;
      return (f->nBlockAlign - 4u * f->nChannels) * 2u / f->nChannels + 1u;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      // G.711 has one byte per sample, so a block is exactly one frame.
      return f->nBlockAlign == f->nChannels ? 1u : 0u;
    default: return 0;
  }
}

bool SourceSupported(const WAVEFORMATEX* f) {
  // Eight channels is the size of the per-channel arrays in both ADPCM decoders; raising this
  // limit means enlarging those too.
  if (f == nullptr || f->nChannels == 0 || f->nChannels > 8 || f->nSamplesPerSec == 0) return false;
  if (f->wFormatTag == WAVE_FORMAT_MPEGLAYER3) return f->nChannels <= 2 && ValidMpegRate(f->nSamplesPerSec);
  return BlockSamples(f) != 0;
}

// Leaves cbSize untouched, so the caller clears the record first. For 44100 Hz stereo the block is
// 4 bytes and the byte rate 176400.
void FillPcm(const WAVEFORMATEX* source, WAVEFORMATEX* out) {
  out->wFormatTag = WAVE_FORMAT_PCM;
  out->nChannels = source->nChannels;
  out->nSamplesPerSec = source->nSamplesPerSec;
  out->wBitsPerSample = 16;
  out->nBlockAlign = (WORD)(source->nChannels * 2);
  out->nAvgBytesPerSec = source->nSamplesPerSec * out->nBlockAlign;
}

// ---- decoders

void FreeStream(Stream* s) {
  // Also used for a stream whose opening failed halfway, hence the separate test for each object.
  if (s->Mpeg) mpg123_delete(s->Mpeg);
  if (s->Context) avcodec_free_context(&s->Context);
  if (s->Packet) av_packet_free(&s->Packet);
  if (s->Frame) av_frame_free(&s->Frame);
  delete s;
}

bool OpenMpeg(Stream* s) {
  // mpg123_init must run before a handle is made; call_once keeps threads that open their first
  // streams together from racing on it.
  static std::once_flag init;
  std::call_once(init, [] { mpg123_init(); });
  int error = 0;
  s->Mpeg = mpg123_new(nullptr, &error);
  if (s->Mpeg == nullptr) return false;
  // Every frame yields its full samples: no gapless trimming, the info frame
  // decoded as the silent frame it is, no look-ahead past the fed frame.
  mpg123_param(s->Mpeg, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(s->Mpeg, MPG123_ADD_FLAGS,
               MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD | MPG123_IGNORE_STREAMLENGTH, 0);
  // Clears the decoder's list of accepted output formats, so that the one added next is the only
  // choice. ConvertMpeg counts on it when it computes the bytes a frame yields.
  mpg123_format_none(s->Mpeg);
  if (mpg123_format(s->Mpeg, (long)s->Rate, s->Channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
      MPG123_OK)
    return false;
  return mpg123_open_feed(s->Mpeg) == MPG123_OK;
}

bool OpenAv(Stream* s, const WAVEFORMATEX* f) {
  AVCodecID id = f->wFormatTag == WAVE_FORMAT_ALAW ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return false;
  s->Context = avcodec_alloc_context3(codec);
  s->Packet = av_packet_alloc();
  s->Frame = av_frame_alloc();
  // Whatever was allocated stays in the stream, and acmStreamOpen frees it through FreeStream.
  if (!s->Context || !s->Packet || !s->Frame) return false;
  av_channel_layout_default(&s->Context->ch_layout, f->nChannels);
  s->Context->sample_rate = (int)f->nSamplesPerSec;
  s->Context->block_align = f->nBlockAlign;
  s->Context->bits_per_coded_sample = 8;
  return avcodec_open2(s->Context, codec, nullptr) == 0;
}

// Writes what one decoded frame holds as interleaved 16-bit samples, at most
// room frames; returns the frames written.
size_t PutAvFrame(const Stream* s, const AVFrame* frame, int16_t* out, size_t room) {
  // Capping at room keeps a decoder that returns more than expected from writing past the caller's
  // buffer.
  size_t frames = (size_t)frame->nb_samples < room ? (size_t)frame->nb_samples : room;
  int channels = s->Channels;
  AVSampleFormat format = (AVSampleFormat)frame->format;
  bool planar = av_sample_fmt_is_planar(format);
  AVSampleFormat packed = av_get_packed_sample_fmt(format);
  for (size_t i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) {
      const uint8_t* base = planar ? frame->extended_data[c] : frame->extended_data[0];
      size_t index = planar ? i : i * channels + c;
      // Stays zero, which is silence, for a sample format not handled below.
      int16_t v = 0;
      if (packed == AV_SAMPLE_FMT_S16) {
        memcpy(&v, base + index * 2, 2);
      } else if (packed == AV_SAMPLE_FMT_FLT) {
        float f;
        memcpy(&f, base + index * 4, 4);
        float scaled = f * 32768.0f;
        // Full scale 1.0 becomes 32768, one more than int16_t holds, so the range is limited
        // before the cast.
        v = (int16_t)(scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : (int)scaled);
      } else if (packed == AV_SAMPLE_FMT_S32) {
        int32_t w;
        memcpy(&w, base + index * 4, 4);
        v = (int16_t)(w >> 16);
      }
      out[i * channels + c] = v;
    }
  }
  return frames;
}

// Decodes one packet of whole blocks into out; the output of the packet is
// expected to be `expected` frames, and is cut or padded with silence to it.
void DecodeAvPacket(Stream* s, const uint8_t* data, size_t bytes, int16_t* out, size_t expected) {
  size_t written = 0;
  // The packet only borrows the caller's memory. It has no buffer reference, so the
  // av_packet_unref below resets the fields and doesn't free the source.
  s->Packet->data = const_cast<uint8_t*>(data);
  s->Packet->size = (int)bytes;
  if (avcodec_send_packet(s->Context, s->Packet) == 0) {
    while (avcodec_receive_frame(s->Context, s->Frame) == 0) {
      written += PutAvFrame(s, s->Frame, out + written * s->Channels, expected - written);
      av_frame_unref(s->Frame);
    }
  }
  av_packet_unref(s->Packet);
  // Covers a rejected packet as well: written is then 0 and the whole range becomes silence, so
  // ConvertAv can report a fixed output size.
  if (written < expected) memset(out + written * s->Channels, 0, (expected - written) * s->Channels * 2);
}

// ---- ADPCM

int16_t Clamp16(int v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
// Builds a little-endian value byte by byte, so p needs no alignment. FF FF gives -1.
int16_t GetI16(const uint8_t* p) { return (int16_t)(p[0] | p[1] << 8); }

// Weights of the previous and the older sample, in units of 1/256: {256, 0} repeats the last
// sample, {512, -256} continues the line through the last two.
const int16_t kMsAdpcmCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
// Step multipliers in units of 1/256, indexed by the raw nibble. Small corrections shrink the step
// (230), while nibble 8, which means -8, triples it (768).
const int kMsAdpcmAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

// The predictor pairs of the format's extension, or the standard seven.
void SetupMsAdpcm(Stream* s, const WAVEFORMATEX* f) {
  const uint8_t* extra = reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
  // The extension starts with a 16-bit field that is skipped here, then the pair count. The cast
  // to uint16_t keeps a large count from turning negative.
  int count = f->cbSize >= 4 ? (uint16_t)GetI16(extra + 2) : 0;
  // The count must fit both the table and the declared extension size: seven pairs need cbSize of
  // at least 32. Otherwise the standard pairs are used.
  if (count > 0 && count <= 256 && f->cbSize >= 4 + 4 * count) {
    for (int i = 0; i < count; i++) {
      s->Coefficients[i][0] = GetI16(extra + 4 + 4 * i);
      s->Coefficients[i][1] = GetI16(extra + 6 + 4 * i);
    }
    s->CoefficientCount = count;
  } else {
    memcpy(s->Coefficients, kMsAdpcmCoefficients, sizeof kMsAdpcmCoefficients);
    s->CoefficientCount = 7;
  }
}

// One block: per channel a predictor index, a delta and two samples (the
// older first in the output), then nibbles high first, channels interleaved.
void DecodeMsAdpcmBlock(const Stream* s, const uint8_t* block, int16_t* out) {
  int channels = s->Channels;
  int coef1[8], coef2[8], delta[8], sample1[8], sample2[8];
  const uint8_t* p = block;
  for (int c = 0; c < channels; c++) {
    // An index beyond the filled pairs falls back to pair 0.
    int index = p[c] < s->CoefficientCount ? p[c] : 0;
    coef1[c] = s->Coefficients[index][0];
    coef2[c] = s->Coefficients[index][1];
  }
  p += channels;
  for (int c = 0; c < channels; c++) delta[c] = GetI16(p + 2 * c);
  p += 2 * channels;
  for (int c = 0; c < channels; c++) sample1[c] = GetI16(p + 2 * c);
  p += 2 * channels;
  for (int c = 0; c < channels; c++) sample2[c] = GetI16(p + 2 * c);
  p += 2 * channels;
  for (int c = 0; c < channels; c++) {
    out[c] = (int16_t)sample2[c];
    out[channels + c] = (int16_t)sample1[c];
  }
  // The two header samples are already written, so only the rest come from nibbles.
  size_t values = (size_t)(s->SamplesPerBlock - 2) * channels;
  int16_t* o = out + 2 * channels;
  for (size_t i = 0; i < values; i++) {
    int c = (int)(i % channels);
    int nibble = (i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4;
    int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
    // Two products of 16-bit values can add up to 2^31, which overflows int, hence the 64-bit sum.
    int predicted = (int)(((int64_t)sample1[c] * coef1[c] + (int64_t)sample2[c] * coef2[c]) >> 8);
    // Example with pair {256, 0}, last sample 100 and delta 16: nibble 8 means -8, so the sample
    // is 100 - 128 = -28 and the next delta is 768 * 16 / 256 = 48.
    int16_t sample = Clamp16(predicted + signedNibble * delta[c]);
    o[i] = sample;
    sample2[c] = sample1[c];
    sample1[c] = sample;
    // A hostile block can grow the step without bound: real streams stay far
    // below this cap, so valid data decodes unchanged.
    delta[c] = (int)std::min<int64_t>((int64_t)kMsAdpcmAdaptation[nibble] * delta[c] / 256, 1 << 24);
    // Without a floor, repeated shrinking would bring the step to zero, and no later nibble could
    // change the prediction.
    if (delta[c] < 16) delta[c] = 16;
  }
}

const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kImaIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One block: per channel a sample (also the first output) and a step index,
// then for each channel in turn four bytes of eight nibbles, low first.
void DecodeImaAdpcmBlock(const Stream* s, const uint8_t* block, int16_t* out) {
  int channels = s->Channels;
  int predicted[8], index[8];
  for (int c = 0; c < channels; c++) {
    predicted[c] = GetI16(block + 4 * c);
    // The index comes straight from the block, so it is limited to the last row of kImaSteps.
    index[c] = block[4 * c + 2] > 88 ? 88 : block[4 * c + 2];
    out[c] = (int16_t)predicted[c];
  }
  const uint8_t* p = block + 4 * channels;
  size_t groups = (s->SamplesPerBlock - 1) / 8;
  for (size_t g = 0; g < groups; g++) {
    for (int c = 0; c < channels; c++, p += 4) {
      for (int k = 0; k < 8; k++) {
        int nibble = (k & 1) ? p[k / 2] >> 4 : p[k / 2] & 0x0F;
        int step = kImaSteps[index[c]];
        // Each part is shifted separately, and the rounding of each matters to the result. At
        // index 0 the step is 7, so nibble 7 gives 0 + 7 + 3 + 1 = 11, and the index moves up to
        // 8, where the step is 16.
        int difference = step >> 3;
        if (nibble & 4) difference += step;
        if (nibble & 2) difference += step >> 1;
        if (nibble & 1) difference += step >> 2;
        predicted[c] = Clamp16((nibble & 8) ? predicted[c] - difference : predicted[c] + difference);
        index[c] += kImaIndexSteps[nibble & 7];
        index[c] = index[c] < 0 ? 0 : index[c] > 88 ? 88 : index[c];
        // The 1 skips the header's frame. Groups hold one channel each, so the samples are
        // interleaved here.
        out[(1 + g * 8 + k) * channels + c] = (int16_t)predicted[c];
      }
    }
  }
}

void ConvertAv(Stream* s, ACMSTREAMHEADER* h) {
  size_t frameBytes = (size_t)s->Channels * 2;
  size_t blockOut = s->SamplesPerBlock * frameBytes;
  // A trailing partial block is left unused for the caller to pass again. With 1024-byte mono IMA
  // blocks (4082 bytes out), 5000 source bytes hold four blocks, but a 10000-byte destination
  // takes two: 2048 used, 8164 written.
  size_t blocks = h->cbSrcLength / s->BlockAlign;
  size_t fit = h->cbDstLength / blockOut;
  if (fit < blocks) blocks = fit;
  if (s->Kind == Codec::Law) {
    // One packet of every whole block that fits.
    if (blocks) DecodeAvPacket(s, h->pbSrc, blocks * s->BlockAlign, (int16_t*)h->pbDst, blocks);
  } else {
    for (size_t b = 0; b < blocks; b++) {
      const uint8_t* block = h->pbSrc + b * s->BlockAlign;
      int16_t* out = (int16_t*)(h->pbDst + b * blockOut);
      if (s->Tag == WAVE_FORMAT_ADPCM)
        DecodeMsAdpcmBlock(s, block, out);
      else
        DecodeImaAdpcmBlock(s, block, out);
    }
  }
  h->cbSrcLengthUsed = (DWORD)(blocks * s->BlockAlign);
  h->cbDstLengthUsed = (DWORD)(blocks * blockOut);
}

// Frame by frame: each whole frame whose samples fit is fed and decoded; a
// frame the decoder cannot use gives its length in silence. Bytes before a
// frame header are skipped.
void ConvertMpeg(Stream* s, ACMSTREAMHEADER* h) {
  const uint8_t* src = h->pbSrc;
  size_t srcBytes = h->cbSrcLength, used = 0, out = 0;
  size_t frameBytes = (size_t)s->Channels * 2;
  // ParseFrame needs four bytes, so a shorter tail stays unused.
  while (used + 4 <= srcBytes) {
    FrameHeader frame;
    if (!ParseFrame(src + used, &frame)) {
      // Skipped bytes count as used, so a tag before the audio is not offered again.
      used++;
      continue;
    }
    // Neither an incomplete frame nor one whose output doesn't fit is consumed; the caller can
    // pass it again. An MPEG-1 stereo frame needs 1152 * 4 = 4608 bytes, so 10000 bytes of room
    // take two.
    if (used + (size_t)frame.Bytes > srcBytes) break;
    size_t need = (size_t)frame.Samples * frameBytes;
    if (out + need > h->cbDstLength) break;
    size_t got = 0;
    // A frame at another rate is not fed to the decoder; it becomes silence of its own sample
    // count.
    if (frame.Rate == (int)s->Rate && mpg123_feed(s->Mpeg, src + used, (size_t)frame.Bytes) == MPG123_OK) {
      for (;;) {
        off_t number;
        unsigned char* audio;
        size_t bytes = 0;
        int r = mpg123_decode_frame(s->Mpeg, &number, &audio, &bytes);
        // Announces the output format and carries no audio; the frame itself comes with a later
        // call.
        if (r == MPG123_NEW_FORMAT) continue;
        if (r != MPG123_OK) break;
        size_t take = bytes < need - got ? bytes : need - got;
        // audio points into the decoder's own buffer, which the next decode call may overwrite, so
        // it is copied at once.
        memcpy(h->pbDst + out + got, audio, take);
        got += take;
      }
    }
    // Output always advances by the full frame, so a failed or short decode doesn't shift the
    // audio after it.
    if (got < need) memset(h->pbDst + out + got, 0, need - got);
    out += need;
    used += (size_t)frame.Bytes;
  }
  h->cbSrcLengthUsed = (DWORD)used;
  h->cbDstLengthUsed = (DWORD)out;
}

}  // namespace

MMRESULT WINAPI acmMetrics(HACMOBJ, UINT metric, LPVOID value) {
  if (value == nullptr) return MMSYSERR_INVALPARAM;
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  *(DWORD*)value = ACM_METRIC_MAX_SIZE_FORMAT;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                                 DWORD destinationBytes, DWORD flags) {
  // 16 bytes is a PCM format record without cbSize; the final copy is cut to the size given.
  if (source == nullptr || destination == nullptr || destinationBytes < 16) return MMSYSERR_INVALPARAM;
  if (flags & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
  if (!SourceSupported(source)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX pcm;
  memset(&pcm, 0, sizeof pcm);
  FillPcm(source, &pcm);
  // The caller's wishes are read from the same record that receives the answer, so these checks
  // must precede the copy.
  if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM) return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && destination->nChannels != pcm.nChannels) return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && destination->nSamplesPerSec != pcm.nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && destination->wBitsPerSample != 16) return ACMERR_NOTPOSSIBLE;
  memcpy(destination, &pcm, destinationBytes < sizeof pcm ? destinationBytes : sizeof pcm);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM handle, HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                              WAVEFILTER* filter, DWORD_PTR, DWORD_PTR, DWORD flags) {
  if (source == nullptr || destination == nullptr || filter != nullptr) return MMSYSERR_INVALPARAM;
  // Callback flags are refused too, and the callback arguments go unused.
  if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
  if (handle) *handle = nullptr;
  if (!SourceSupported(source)) return ACMERR_NOTPOSSIBLE;
  if (destination->wFormatTag != WAVE_FORMAT_PCM || destination->wBitsPerSample != 16 ||
      destination->nChannels != source->nChannels || destination->nSamplesPerSec != source->nSamplesPerSec ||
      destination->nBlockAlign != source->nChannels * 2)
    return ACMERR_NOTPOSSIBLE;
  // A query needs no handle, so the null check comes after this return.
  if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
  if (handle == nullptr) return MMSYSERR_INVALPARAM;

  // The parentheses matter: they zero the fields without initialisers, so an MPEG stream has
  // SamplesPerBlock 0.
  Stream* s = new Stream();
  s->Tag = source->wFormatTag;
  s->Channels = source->nChannels;
  s->Rate = source->nSamplesPerSec;
  s->BlockAlign = source->nBlockAlign;
  bool opened;
  if (source->wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
    s->Kind = Codec::Mpeg;
    // cbSize must prove that the longer record is present before nBlockSize is read.
    s->MpegBlockSize = source->cbSize >= MPEGLAYER3_WFX_EXTRA_BYTES
                           ? reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(source)->nBlockSize
                           : 0;
    opened = OpenMpeg(s);
  } else {
    s->Kind = source->wFormatTag == WAVE_FORMAT_ALAW || source->wFormatTag == WAVE_FORMAT_MULAW ? Codec::Law
                                                                                               : Codec::Adpcm;
    s->SamplesPerBlock = BlockSamples(source);
    if (s->Kind == Codec::Law) {
      opened = OpenAv(s, source);
    } else {
      if (source->wFormatTag == WAVE_FORMAT_ADPCM) SetupMsAdpcm(s, source);
      opened = true;
    }
  }
  if (!opened) {
    FreeStream(s);
    return MMSYSERR_NOMEM;
  }
  // The stream enters the set only once it is complete, so Find can't return a half-built one.
  std::lock_guard<std::mutex> guard(g_lock);
  g_streams.insert(s);
  *handle = reinterpret_cast<HACMSTREAM>(s);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamClose(HACMSTREAM handle, DWORD) {
  Stream* s;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    s = reinterpret_cast<Stream*>(handle);
    // Erasing under the lock decides who frees: of two closes of one handle, only the first gets
    // past here.
    if (!g_streams.erase(s)) return MMSYSERR_INVALHANDLE;
  }
  FreeStream(s);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamSize(HACMSTREAM handle, DWORD input, LPDWORD output, DWORD flags) {
  Stream* s = Find(handle);
  if (s == nullptr) return MMSYSERR_INVALHANDLE;
  if (output == nullptr) return MMSYSERR_INVALPARAM;
  uint64_t frameBytes = (uint64_t)s->Channels * 2, result;
  // ACM_STREAMSIZEF_SOURCE is 0 and can't be tested as a bit, so the absence of the other flag
  // stands for it.
  bool toOutput = (flags & ACM_STREAMSIZEF_DESTINATION) == 0;
  if (s->Kind == Codec::Mpeg) {
    uint64_t samples = s->Rate >= 32000 ? 1152 : 576;
    uint64_t block = s->MpegBlockSize ? s->MpegBlockSize : 48;  // the shortest frame
    uint64_t frameOut = samples * frameBytes;
    // The extra frame covers a remainder: 4170 bytes of 417-byte stereo frames at 44100 Hz give 11
    // * 4608 = 50688. 1441 is a padded 320 kbit/s Layer III frame at 32000 Hz.
    result = toOutput ? (input / block + 1) * frameOut : (input / frameOut + 1) * 1441;
  } else {
    uint64_t blockOut = s->SamplesPerBlock * frameBytes;
    // Both directions round up to whole blocks: with 1024-byte mono IMA blocks, 1500 source bytes
    // count as two and give 8164.
    result = toOutput ? (input + s->BlockAlign - 1) / s->BlockAlign * blockOut
                      : (input + blockOut - 1) / blockOut * s->BlockAlign;
  }
  // The sums are done in 64 bits so that a size beyond a DWORD is refused, not wrapped.
  if (result > 0xFFFFFFFFull) return ACMERR_NOTPOSSIBLE;
  *output = (DWORD)result;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM handle, LPACMSTREAMHEADER header, DWORD) {
  if (Find(handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER) || header->pbSrc == nullptr ||
      header->pbDst == nullptr)
    return MMSYSERR_INVALPARAM;
  // Preparing allocates nothing; it only sets the mark that acmStreamConvert and
  // acmStreamUnprepareHeader require.
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM handle, LPACMSTREAMHEADER header, DWORD) {
  if (Find(handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  header->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamConvert(HACMSTREAM handle, LPACMSTREAMHEADER header, DWORD flags) {
  Stream* s = Find(handle);
  if (s == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // These three flags are accepted but change nothing, as each call converts whole frames or
  // blocks.
  if (flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  // Cleared first because a header can be reused and may still carry the mark of its last
  // conversion.
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  if (s->Kind == Codec::Mpeg)
    ConvertMpeg(s, header);
  else
    ConvertAv(s, header);
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

}  // namespace msacm32
