// Korvan platform layer: mfreadwrite's source reader over libavformat,
// libavcodec and libswresample. A reader made from a byte stream reads it
// with BeginRead/EndRead as Media Foundation does (the stream's callback
// may come on any thread); one made from a URL opens the file by its path.
// The audio side: the first audio stream is decoded and handed out as
// interleaved 16-bit PCM or 32-bit float samples with 100 ns times. The video
// side: the first video stream (cover pictures aside) is decoded and handed
// out as planar 4:2:0 frames (IYUV) with 100 ns times. Packets of the stream
// that is not being read are put aside for it while it has an output type.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include "lazylib/LazyFfmpeg.h"

#include <mfreadwrite.h>

#include "kernel32/Kernel32.h"
#include "mfplat/Mfplat.h"
#include "mfreadwrite/Mfreadwrite.h"

namespace mfreadwrite {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kSeekPreroll = kUnitsPerSecond / 5;
// Packets put aside for one stream at most; beyond it they are dropped.
constexpr size_t kMaxQueuedPackets = 4096;

int64_t RoundUp(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// The IYUV layout handed out: Y rows A(w, 16) bytes apart, A(h, 16) of them;
// U then V, each with rows A(ceil(w / 2), 8) apart, A(ceil(h / 2), 8) of them.
struct IyuvLayout {
  int64_t YPitch, YRows, CPitch, CRows;
  int64_t Bytes() const { return YPitch * YRows + 2 * CPitch * CRows; }
};
IyuvLayout LayoutOf(int width, int height) {
  IyuvLayout l;
  l.YPitch = RoundUp(width, 16);
  l.YRows = RoundUp(height, 16);
  l.CPitch = RoundUp((width + 1) / 2, 8);
  l.CRows = RoundUp((height + 1) / 2, 8);
  return l;
}

void FreeQueue(std::deque<AVPacket*>& queue) {
  for (AVPacket* p : queue) av_packet_free(&p);
  queue.clear();
}

// Waits for one asynchronous read of a byte stream.
class ReadWaiter : public IMFAsyncCallback {
 public:
  explicit ReadWaiter(IMFByteStream* stream) : stream_(stream) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAsyncCallback)) {
      *object = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the reader's stack for one read: counting is not needed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ULONG read = 0;
    HRESULT status = stream_->EndRead(result, &read);
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    read_ = read;
    done_ = true;
    changed_.notify_all();
    return S_OK;
  }
  // The bytes read; -1 when the read failed or no answer came within 30 s.
  int64_t Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::seconds(30), [this] { return done_; })) return -1;
    return FAILED(status_) ? -1 : (int64_t)read_;
  }

 private:
  IMFByteStream* stream_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  HRESULT status_ = S_OK;
  ULONG read_ = 0;
};

int ReadFromByteStream(void* opaque, uint8_t* buffer, int size) {
  auto* stream = static_cast<IMFByteStream*>(opaque);
  ReadWaiter waiter(stream);
  if (FAILED(stream->BeginRead(buffer, (ULONG)size, &waiter, nullptr))) return AVERROR(EIO);
  int64_t read = waiter.Wait();
  if (read < 0) return AVERROR(EIO);
  return read == 0 ? AVERROR_EOF : (int)read;
}

int64_t SeekByteStream(void* opaque, int64_t offset, int whence) {
  auto* stream = static_cast<IMFByteStream*>(opaque);
  QWORD length = 0, position = 0;
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return SUCCEEDED(stream->GetLength(&length)) ? (int64_t)length : -1;
  if (whence == SEEK_END) {
    if (FAILED(stream->GetLength(&length))) return -1;
    offset += (int64_t)length;
    whence = SEEK_SET;
  }
  MFBYTESTREAM_SEEK_ORIGIN origin = whence == SEEK_CUR ? msoCurrent : msoBegin;
  if (FAILED(stream->Seek(origin, offset, 0, &position))) return -1;
  return (int64_t)position;
}

class SourceReader final : public IMFSourceReader {
 public:
  ~SourceReader() {
    FreeQueue(AudioQueue);
    FreeQueue(VideoQueue);
    if (Sws) sws_freeContext(Sws);
    if (VideoFrame) av_frame_free(&VideoFrame);
    if (VideoDecoder) avcodec_free_context(&VideoDecoder);
    if (Swr) swr_free(&Swr);
    if (Frame) av_frame_free(&Frame);
    if (Packet) av_packet_free(&Packet);
    if (Decoder) avcodec_free_context(&Decoder);
    if (Format) avformat_close_input(&Format);
    if (Io) {
      av_freep(&Io->buffer);
      avio_context_free(&Io);
    }
    if (Stream) Stream->Release();
    if (CurrentType) CurrentType->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFSourceReader)) {
      *object = static_cast<IMFSourceReader*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) override {
    if (selected == nullptr) return E_POINTER;
    if (!IsAudio(stream)) return MF_E_INVALIDSTREAMNUMBER;
    *selected = Selected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) override {
    if (stream == MF_SOURCE_READER_ALL_STREAMS) {
      if (AudioIndex >= 0) Selected = selected;
      return S_OK;
    }
    if (!IsAudio(stream)) return MF_E_INVALIDSTREAMNUMBER;
    Selected = selected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (type == nullptr) return E_POINTER;
    if (IsVideo(stream)) {
      if (index != 0) return (HRESULT)0xC00D36B9;  // MF_E_NO_MORE_TYPES
      return MakeVideoType(false, type);
    }
    if (!IsAudio(stream)) return MF_E_INVALIDSTREAMNUMBER;
    if (index != 0) return (HRESULT)0xC00D36B9;  // MF_E_NO_MORE_TYPES
    return MakeType(false, type);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
    if (type == nullptr) return E_POINTER;
    if (IsVideo(stream)) return MakeVideoType(VideoOutput, type);
    if (!IsAudio(stream)) return MF_E_INVALIDSTREAMNUMBER;
    if (CurrentType == nullptr) return MakeType(false, type);
    mfplat::MFCreateMediaType(type);
    return CurrentType->CopyAllItems(*type);
  }
  // Uncompressed audio only: PCM becomes 16-bit, float 32-bit, both
  // interleaved at the stream's own rate and channel count.
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
    if (type == nullptr) return E_POINTER;
    if (IsVideo(stream)) return SetVideoOutput(type);
    if (!IsAudio(stream)) return MF_E_INVALIDSTREAMNUMBER;
    GUID major, subtype;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Audio) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
      return MF_E_INVALIDMEDIATYPE;
    if (IsEqualGUID(subtype, MFAudioFormat_PCM))
      OutputFloat = false;
    else if (IsEqualGUID(subtype, MFAudioFormat_Float))
      OutputFloat = true;
    else
      return MF_E_INVALIDMEDIATYPE;
    OutputRate = Decoder->sample_rate;
    OutputChannels = Decoder->ch_layout.nb_channels;
    return SetUpOutput();
  }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format, const PROPVARIANT& position) override {
    if (!IsEqualGUID(format, GUID_NULL) || (position.vt != VT_I8 && position.vt != VT_UI8)) return E_INVALIDARG;
    int64_t time = position.hVal < 0 ? 0 : position.hVal;
    if (VideoOutput) return SeekVideo(time);
    if (AudioIndex < 0) return MF_E_INVALIDREQUEST;
    AVStream* st = Format->streams[AudioIndex];
    // From a little earlier (decoders that overlap frames need the one
    // before), the samples up to the position dropped as they come.
    int64_t target = av_rescale_q(time - kSeekPreroll, AVRational{1, (int)kUnitsPerSecond}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    if (time < kSeekPreroll) target = INT64_MIN / 2;
    if (avformat_seek_file(Format, AudioIndex, INT64_MIN, target, target, 0) < 0 &&
        avformat_seek_file(Format, AudioIndex, INT64_MIN, target, INT64_MAX, 0) < 0)
      return E_FAIL;
    // A fresh decoder: some keep state across a flush.
    if (FAILED(OpenDecoder())) return E_FAIL;
    SkipUntil = av_rescale(time, OutputRate ? OutputRate : Decoder->sample_rate, kUnitsPerSecond);
    NextSample = -1;
    Draining = false;
    Ended = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD, DWORD* actualStream, DWORD* streamFlags,
                                       LONGLONG* timestamp, IMFSample** sample) override;
  HRESULT STDMETHODCALLTYPE Flush(DWORD) override {
    if (Decoder) avcodec_flush_buffers(Decoder);
    if (VideoDecoder) avcodec_flush_buffers(VideoDecoder);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID attribute, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    if (stream != MF_SOURCE_READER_MEDIASOURCE || !IsEqualGUID(attribute, MF_PD_DURATION))
      return MF_E_ATTRIBUTENOTFOUND;
    int64_t duration = -1;
    // With a picture, the whole presentation's; sound alone, the sound's.
    if (VideoIndex >= 0 && Format->duration != AV_NOPTS_VALUE)
      duration = av_rescale(Format->duration, kUnitsPerSecond, AV_TIME_BASE);
    else if (AudioIndex >= 0 && Format->streams[AudioIndex]->duration != AV_NOPTS_VALUE)
      duration = av_rescale_q(Format->streams[AudioIndex]->duration, Format->streams[AudioIndex]->time_base,
                              AVRational{1, (int)kUnitsPerSecond});
    else if (Format->duration != AV_NOPTS_VALUE)
      duration = av_rescale(Format->duration, kUnitsPerSecond, AV_TIME_BASE);
    if (duration < 0) return MF_E_ATTRIBUTENOTFOUND;
    memset(value, 0, sizeof *value);
    value->vt = VT_UI8;
    value->uhVal = (ULONGLONG)duration;
    return S_OK;
  }

  // Opens the container and the first audio stream's decoder.
  HRESULT Open(const char* url) {
    Format = avformat_alloc_context();
    if (Format == nullptr) return E_OUTOFMEMORY;
    if (Stream) {
      // The source is read from its start, wherever the stream was left.
      QWORD start = 0;
      if (FAILED(Stream->Seek(msoBegin, 0, 0, &start))) return E_FAIL;
      uint8_t* buffer = (uint8_t*)av_malloc(kIoBufferBytes);
      Io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, Stream, ReadFromByteStream, nullptr, SeekByteStream)
                  : nullptr;
      if (Io == nullptr) {
        av_free(buffer);
        return E_OUTOFMEMORY;
      }
      Format->pb = Io;
    }
    if (avformat_open_input(&Format, url, nullptr, nullptr) < 0) {
      Format = nullptr;  // freed by the failed open
      return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    if (avformat_find_stream_info(Format, nullptr) < 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    Packet = av_packet_alloc();
    if (!Packet) return E_OUTOFMEMORY;
    OpenVideo();
    const AVCodec* codec = nullptr;
    AudioIndex = av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (AudioIndex < 0) {
      AudioIndex = -1;
      return S_OK;  // no audio: the reader exists, its audio requests fail
    }
    Codec = codec;
    Frame = av_frame_alloc();
    if (!Frame) return E_OUTOFMEMORY;
    HRESULT opened = OpenDecoder();
    if (FAILED(opened)) return opened;
    Selected = TRUE;
    OutputRate = Decoder->sample_rate;
    OutputChannels = Decoder->ch_layout.nb_channels;
    return S_OK;
  }

  IMFByteStream* Stream = nullptr;

 private:
  HRESULT OpenDecoder() {
    AVSampleFormat previous = Decoder ? Decoder->sample_fmt : AV_SAMPLE_FMT_NONE;
    if (Decoder) avcodec_free_context(&Decoder);
    Decoder = avcodec_alloc_context3(Codec);
    if (Decoder == nullptr) return E_OUTOFMEMORY;
    // With the packets' time base the decoder moves the times of frames it
    // trims (encoder delay) along with their samples.
    Decoder->pkt_timebase = Format->streams[AudioIndex]->time_base;
    if (avcodec_parameters_to_context(Decoder, Format->streams[AudioIndex]->codecpar) < 0 ||
        avcodec_open2(Decoder, Codec, nullptr) < 0 || Decoder->sample_rate <= 0 ||
        Decoder->ch_layout.nb_channels <= 0)
      return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    if (previous != AV_SAMPLE_FMT_NONE) Decoder->sample_fmt = previous;
    return S_OK;
  }

  bool IsAudio(DWORD stream) const {
    return AudioIndex >= 0 && (stream == MF_SOURCE_READER_FIRST_AUDIO_STREAM || stream == 0);
  }
  bool IsVideo(DWORD stream) const {
    return VideoIndex >= 0 && (stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM || stream == 1);
  }

  // The first video stream that is a moving picture, with a decoder that
  // opens; none leaves the reader without video.
  void OpenVideo() {
    for (unsigned i = 0; i < Format->nb_streams; ++i) {
      AVStream* st = Format->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
      if (codec == nullptr) continue;
      AVCodecContext* decoder = avcodec_alloc_context3(codec);
      if (decoder == nullptr) return;
      decoder->pkt_timebase = st->time_base;
      decoder->thread_count = 0;
      if (avcodec_parameters_to_context(decoder, st->codecpar) < 0 || avcodec_open2(decoder, codec, nullptr) < 0 ||
          decoder->width <= 0 || decoder->height <= 0) {
        avcodec_free_context(&decoder);
        continue;
      }
      VideoFrame = av_frame_alloc();
      if (VideoFrame == nullptr) {
        avcodec_free_context(&decoder);
        return;
      }
      VideoDecoder = decoder;
      VideoIndex = (int)i;
      VideoWidth = decoder->width;
      VideoHeight = decoder->height;
      return;
    }
  }

  // The video type: the native one names the codec by its tag; the current
  // one is IYUV. Both carry the frame size, the stream's average frame rate
  // (left out when the file gives none) and the pixel aspect ratio (1:1 when
  // the file gives none).
  HRESULT MakeVideoType(bool current, IMFMediaType** type) {
    HRESULT r = mfplat::MFCreateMediaType(type);
    if (FAILED(r)) return r;
    IMFMediaType* t = *type;
    AVStream* st = Format->streams[VideoIndex];
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    GUID subtype = MFVideoFormat_IYUV;
    if (!current) subtype.Data1 = st->codecpar->codec_tag;
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64)(uint32_t)VideoWidth << 32 | (uint32_t)VideoHeight);
    AVRational rate = st->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) t->SetUINT64(MF_MT_FRAME_RATE, (UINT64)(uint32_t)rate.num << 32 | (uint32_t)rate.den);
    AVRational aspect = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : VideoDecoder->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
    t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (UINT64)(uint32_t)aspect.num << 32 | (uint32_t)aspect.den);
    if (current) {
      t->SetUINT32(MF_MT_DEFAULT_STRIDE, (UINT32)LayoutOf(VideoWidth, VideoHeight).YPitch);
      t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    }
    return S_OK;
  }

  // Video output: IYUV only, at the stream's own size.
  HRESULT SetVideoOutput(IMFMediaType* type) {
    GUID major, subtype;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !IsEqualGUID(subtype, MFVideoFormat_IYUV))
      return MF_E_INVALIDMEDIATYPE;
    VideoOutput = true;
    return S_OK;
  }

  // Moves to the key frame at or before the time; the decoder goes on from
  // there. A sound being read follows, its samples before the time dropped.
  HRESULT SeekVideo(int64_t time) {
    AVStream* st = Format->streams[VideoIndex];
    // In the stream's time base rounded down: a time inside a frame belongs
    // to that frame, not to the next one nearer in time.
    int64_t target = av_rescale_q_rnd(time, AVRational{1, (int)kUnitsPerSecond}, st->time_base,
                                      (AVRounding)(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    if (avformat_seek_file(Format, VideoIndex, INT64_MIN, target, target, 0) < 0 &&
        avformat_seek_file(Format, VideoIndex, INT64_MIN, target, INT64_MAX, 0) < 0)
      return E_FAIL;
    FreeQueue(AudioQueue);
    FreeQueue(VideoQueue);
    avcodec_flush_buffers(VideoDecoder);
    VideoDraining = false;
    if (AudioIndex >= 0 && Decoder != nullptr) {
      if (FAILED(OpenDecoder())) return E_FAIL;
      SkipUntil = av_rescale(time, OutputRate ? OutputRate : Decoder->sample_rate, kUnitsPerSecond);
      NextSample = -1;
      Draining = false;
      Ended = false;
    }
    return S_OK;
  }

  // The next packet of one stream: one put aside while the other stream was
  // read, else the next of the file; false at the end of the file.
  bool NextPacket(int index, AVPacket* packet) {
    std::deque<AVPacket*>& mine = index == AudioIndex ? AudioQueue : VideoQueue;
    if (!mine.empty()) {
      AVPacket* front = mine.front();
      mine.pop_front();
      av_packet_move_ref(packet, front);
      av_packet_free(&front);
      return true;
    }
    for (;;) {
      if (av_read_frame(Format, packet) < 0) return false;
      if (packet->stream_index == index) return true;
      std::deque<AVPacket*>* other = nullptr;
      if (packet->stream_index == AudioIndex && CurrentType != nullptr && Selected) other = &AudioQueue;
      if (packet->stream_index == VideoIndex && VideoOutput) other = &VideoQueue;
      if (other != nullptr && other->size() < kMaxQueuedPackets) {
        AVPacket* kept = av_packet_alloc();
        if (kept != nullptr) {
          av_packet_move_ref(kept, packet);
          other->push_back(kept);
        }
      }
      av_packet_unref(packet);
    }
  }

  // The next decoded picture; false at the end of the stream.
  bool NextVideoFrame() { return NextDecoded(VideoDecoder, VideoFrame, VideoIndex, &VideoDraining); }

  // The next frame a decoder gives for one stream, fed with that stream's
  // packets (one the decoder refuses is skipped); false at the end.
  bool NextDecoded(AVCodecContext* decoder, AVFrame* frame, int index, bool* draining) {
    for (;;) {
      int r = avcodec_receive_frame(decoder, frame);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN) || *draining) return false;
      for (;;) {
        if (!NextPacket(index, Packet)) {
          *draining = true;
          avcodec_send_packet(decoder, nullptr);
          break;
        }
        int sent = avcodec_send_packet(decoder, Packet);
        av_packet_unref(Packet);
        if (sent == 0 || sent == AVERROR(EAGAIN)) break;
      }
    }
  }

 public:
  HRESULT ReadVideoSample(DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample);

 private:

  // The native type (the decoder's output described as PCM or float of its
  // own width) or the current output type.
  HRESULT MakeType(bool current, IMFMediaType** type) {
    HRESULT r = mfplat::MFCreateMediaType(type);
    if (FAILED(r)) return r;
    IMFMediaType* t = *type;
    int bits;
    bool isFloat;
    if (current) {
      bits = OutputFloat ? 32 : 16;
      isFloat = OutputFloat;
    } else {
      AVSampleFormat f = av_get_packed_sample_fmt(Decoder->sample_fmt);
      isFloat = f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL;
      bits = av_get_bytes_per_sample(f) * 8;
      if (Decoder->bits_per_raw_sample > 0 && !isFloat) bits = Decoder->bits_per_raw_sample;
    }
    int channels = current ? OutputChannels : Decoder->ch_layout.nb_channels;
    int rate = current ? OutputRate : Decoder->sample_rate;
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetGUID(MF_MT_SUBTYPE, isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, (UINT32)channels);
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, (UINT32)rate);
    t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, (UINT32)bits);
    // A stream's header may announce any rate and channel count: the products
    // are taken in 64 bits and held to what the 32-bit attributes can carry.
    const int64_t align = static_cast<int64_t>(channels) * bits / 8;
    const int64_t perSecond = static_cast<int64_t>(rate) * align;
    t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(std::clamp<int64_t>(align, 0, UINT32_MAX)));
    t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(std::clamp<int64_t>(perSecond, 0, UINT32_MAX)));
    return S_OK;
  }

  // The converter and the current type for the output rate and channels.
  HRESULT SetUpOutput() {
    if (Swr) swr_free(&Swr);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, OutputChannels);
    int r = swr_alloc_set_opts2(&Swr, &layout, OutputFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, OutputRate,
                                &layout, Decoder->sample_fmt, OutputRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (r < 0 || swr_init(Swr) < 0) return MF_E_INVALIDMEDIATYPE;
    InputFormat = Decoder->sample_fmt;
    if (CurrentType) CurrentType->Release();
    CurrentType = nullptr;
    return MakeType(true, &CurrentType);
  }

  // The next decoded frame; false at the end of the stream.
  bool NextFrame() { return NextDecoded(Decoder, Frame, AudioIndex, &Draining); }

  int AudioIndex = -1;
  AVFormatContext* Format = nullptr;
  AVIOContext* Io = nullptr;
  const AVCodec* Codec = nullptr;
  AVCodecContext* Decoder = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  SwrContext* Swr = nullptr;
  AVSampleFormat InputFormat = AV_SAMPLE_FMT_NONE;
  IMFMediaType* CurrentType = nullptr;
  BOOL Selected = FALSE;
  bool OutputFloat = false;
  int OutputRate = 0, OutputChannels = 0;
  int64_t SkipUntil = 0;    // output frames before this are dropped (after a seek)
  int64_t NextSample = -1;  // position of the next frame when frames carry no time
  bool Draining = false, Ended = false;
  std::deque<AVPacket*> AudioQueue, VideoQueue;
  int VideoIndex = -1;
  AVCodecContext* VideoDecoder = nullptr;
  AVFrame* VideoFrame = nullptr;
  SwsContext* Sws = nullptr;
  int VideoWidth = 0, VideoHeight = 0;
  bool VideoOutput = false, VideoDraining = false;
  std::atomic<ULONG> references_{1};
};

HRESULT SourceReader::ReadVideoSample(DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) {
  if (!VideoOutput) return MF_E_INVALIDREQUEST;
  DWORD flags = 0;
  if (!NextVideoFrame()) {
    if (streamFlags) *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
    if (timestamp) *timestamp = 0;
    return S_OK;
  }
  // A picture of another size changes the current type.
  if (VideoFrame->width != VideoWidth || VideoFrame->height != VideoHeight) {
    VideoWidth = VideoFrame->width;
    VideoHeight = VideoFrame->height;
    flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  }
  Sws = sws_getCachedContext(Sws, VideoFrame->width, VideoFrame->height, (AVPixelFormat)VideoFrame->format,
                             VideoWidth, VideoHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                             nullptr, nullptr);
  IyuvLayout l = LayoutOf(VideoWidth, VideoHeight);
  IMFMediaBuffer* buffer = nullptr;
  IMFSample* out = nullptr;
  if (Sws == nullptr || l.Bytes() > 0x7fffffff || FAILED(mfplat::MFCreateMemoryBuffer((DWORD)l.Bytes(), &buffer)) ||
      FAILED(mfplat::MFCreateSample(&out))) {
    if (buffer) buffer->Release();
    av_frame_unref(VideoFrame);
    return Sws == nullptr ? E_FAIL : E_OUTOFMEMORY;
  }
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  memset(data, 0, (size_t)l.Bytes());
  uint8_t* planes[4] = {data, data + l.YPitch * l.YRows, data + l.YPitch * l.YRows + l.CPitch * l.CRows, nullptr};
  int pitches[4] = {(int)l.YPitch, (int)l.CPitch, (int)l.CPitch, 0};
  sws_scale(Sws, VideoFrame->data, VideoFrame->linesize, 0, VideoFrame->height, planes, pitches);
  buffer->Unlock();
  buffer->SetCurrentLength((DWORD)l.Bytes());
  out->AddBuffer(buffer);
  buffer->Release();
  AVStream* st = Format->streams[VideoIndex];
  int64_t pts = VideoFrame->best_effort_timestamp != AV_NOPTS_VALUE ? VideoFrame->best_effort_timestamp : VideoFrame->pts;
  LONGLONG time = 0;
  if (pts != AV_NOPTS_VALUE) {
    if (st->start_time != AV_NOPTS_VALUE) pts -= st->start_time;
    time = av_rescale_q(pts, st->time_base, AVRational{1, (int)kUnitsPerSecond});
  }
  out->SetSampleTime(time);
  if (st->avg_frame_rate.num > 0)
    out->SetSampleDuration(av_rescale(kUnitsPerSecond, st->avg_frame_rate.den, st->avg_frame_rate.num));
  av_frame_unref(VideoFrame);
  if (timestamp) *timestamp = time;
  if (streamFlags) *streamFlags = flags;
  if (sample)
    *sample = out;
  else
    out->Release();
  return S_OK;
}

HRESULT SourceReader::ReadSample(DWORD stream, DWORD, DWORD* actualStream, DWORD* streamFlags, LONGLONG* timestamp,
                                 IMFSample** sample) {
  if (sample) *sample = nullptr;
  if (streamFlags) *streamFlags = 0;
  if (IsVideo(stream)) {
    if (actualStream) *actualStream = 1;
    return ReadVideoSample(streamFlags, timestamp, sample);
  }
  if (stream != MF_SOURCE_READER_ANY_STREAM && !IsAudio(stream)) return MF_E_INVALIDSTREAMNUMBER;
  if (AudioIndex < 0 || !Selected || CurrentType == nullptr) return MF_E_INVALIDREQUEST;
  if (actualStream) *actualStream = 0;
  DWORD flags = 0;
  for (;;) {
    if (Ended || !NextFrame()) {
      Ended = true;
      if (streamFlags) *streamFlags = flags | MF_SOURCE_READERF_ENDOFSTREAM;
      if (timestamp) *timestamp = 0;
      return S_OK;
    }
    // A change of rate, channel count or sample layout changes the current type.
    if (Frame->sample_rate != OutputRate || Frame->ch_layout.nb_channels != OutputChannels ||
        Frame->format != InputFormat) {
      OutputRate = Frame->sample_rate;
      OutputChannels = Frame->ch_layout.nb_channels;
      Decoder->sample_fmt = (AVSampleFormat)Frame->format;
      if (FAILED(SetUpOutput())) return E_FAIL;
      flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    }
    AVStream* st = Format->streams[AudioIndex];
    int64_t start;
    int64_t frameTime = Frame->pts != AV_NOPTS_VALUE ? Frame->pts : Frame->best_effort_timestamp;
    if (frameTime != AV_NOPTS_VALUE) {
      int64_t pts = frameTime - (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
      start = av_rescale_q(pts, st->time_base, AVRational{1, OutputRate});
    } else {
      start = NextSample >= 0 ? NextSample : SkipUntil;
    }
    int64_t count = Frame->nb_samples;
    NextSample = start + count;
    int64_t drop = SkipUntil > start ? SkipUntil - start : 0;
    if (drop >= count) {
      av_frame_unref(Frame);
      continue;
    }
    int bytesPerFrame = OutputChannels * (OutputFloat ? 4 : 2);
    IMFMediaBuffer* buffer = nullptr;
    IMFSample* out = nullptr;
    if (FAILED(mfplat::MFCreateMemoryBuffer((DWORD)(count * bytesPerFrame), &buffer)) ||
        FAILED(mfplat::MFCreateSample(&out))) {
      if (buffer) buffer->Release();
      av_frame_unref(Frame);
      return E_OUTOFMEMORY;
    }
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    int converted = swr_convert(Swr, &data, (int)count, (const uint8_t**)Frame->extended_data, (int)count);
    if (converted < 0) converted = 0;
    if (drop > converted) drop = converted;
    if (drop > 0) memmove(data, data + drop * bytesPerFrame, (size_t)(converted - drop) * bytesPerFrame);
    buffer->Unlock();
    buffer->SetCurrentLength((DWORD)((converted - drop) * bytesPerFrame));
    out->AddBuffer(buffer);
    buffer->Release();
    LONGLONG time = av_rescale(start + drop, kUnitsPerSecond, OutputRate);
    out->SetSampleTime(time);
    out->SetSampleDuration(av_rescale(converted - drop, kUnitsPerSecond, OutputRate));
    av_frame_unref(Frame);
    if (timestamp) *timestamp = time;
    if (streamFlags) *streamFlags = flags;
    if (sample)
      *sample = out;
    else
      out->Release();
    return S_OK;
  }
}

HRESULT MakeReader(IMFByteStream* stream, const char* url, IMFSourceReader** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = nullptr;
  if (!mfplat::Mfplat_Started()) return MF_E_SHUTDOWN;
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto* r = new SourceReader();
  if (stream) {
    stream->AddRef();
    r->Stream = stream;
  }
  HRESULT result = r->Open(url);
  if (FAILED(result)) {
    r->Release();
    return result;
  }
  *reader = r;
  return S_OK;
}

}  // namespace

HRESULT WINAPI MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes*, IMFSourceReader** reader) {
  if (stream == nullptr) return E_POINTER;
  return MakeReader(stream, nullptr, reader);
}

HRESULT WINAPI MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes*, IMFSourceReader** reader) {
  if (url == nullptr) return E_POINTER;
  std::string path;
  if (!kernel32::Kernel32_LocatePath(std::u16string_view(url), &path)) return E_INVALIDARG;
  return MakeReader(nullptr, path.c_str(), reader);
}

}  // namespace mfreadwrite
