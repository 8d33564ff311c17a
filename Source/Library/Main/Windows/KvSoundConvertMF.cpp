// Korvan: the sound converter's Media Foundation decoder (decoder 5): a
// source reader over our own byte stream, whose read thread performs the
// asynchronous reads Media Foundation asks for.
#include "Windows/KvSoundConvertMF.h"

#include <mfreadwrite.h>

#include <cstring>

#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "Windows/KvSoundConvertWin.h"
#include "Windows/KvWinAPI.h"

// ---------------------------------------------------------------------------
// The byte stream
// ---------------------------------------------------------------------------

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(StreamInterface* stream, int64_t length)
    : RefCount(1),
      ReadOutstanding(0),
      OutstandingResult(nullptr),
      ReadDestination(nullptr),
      ReadSize(0),
      BytesRead(0),
      Stream(stream),
      Length(length),
      Attributes(nullptr),
      ReadThread(nullptr),
      ReadEvent(nullptr),
      Quit(0),
      Exit(0) {
  // The function table entry can be null. Attributes then stays null and QueryInterface answers a
  // request for IMFAttributes with E_NOINTERFACE.
  if (WinApi.MFCreateAttributes) WinApi.MFCreateAttributes(&Attributes, 0);
  InitLock(&Lock);
  Position = stream->ops.Tell(stream->data);
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream() {
  // Close has to come first: it waits for the read thread to end, and until then that thread may
  // still use the result and the lock released below.
  Close();
  if (Attributes) Attributes->Release();
  // Still set when a read was begun and EndRead never collected it.
  if (OutstandingResult) OutstandingResult->Release();
  DeleteLock(&Lock);
}

HRESULT D_SoundConvertMFByteStream::StartReadThread() {
  // An auto-reset event, created unsignalled: one SetEvent lets the read thread through its wait
  // once.
  ReadEvent = WinApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (ReadEvent == nullptr) return E_FAIL;
  DWORD id = 0;
  ReadThread = WinApi.CreateThread(nullptr, 0, ReadThreadMain, this, 0, &id);
  // Close does nothing while ReadThread is null, so the event has to be closed here.
  if (ReadThread == nullptr) {
    WinApi.CloseHandle(ReadEvent);
    ReadEvent = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// Body of the read thread. It copies the request made by BeginRead under the lock, reads without
// it, stores the outcome and hands the result to Media Foundation. It serves one request at a
// time, since BeginRead refuses another until EndRead has cleared ReadOutstanding.
DWORD WINAPI D_SoundConvertMFByteStream::ReadThreadMain(LPVOID parameter) {
  auto* self = static_cast<D_SoundConvertMFByteStream*>(parameter);
  for (;;) {
    DWORD waited;
    do {
      // The 16 ms limit makes the loop look at Quit even when no signal arrives.
      waited = WinApi.WaitForSingleObject(self->ReadEvent, 16);
    } while (waited == WAIT_TIMEOUT && !self->Quit);
    EnterLock(&self->Lock, __FILE__, __LINE__);
    // A wake with no read outstanding ends the thread for good, so whoever sets the event for a
    // read must have filled in the request first.
    if (waited != WAIT_OBJECT_0 || self->Quit || !self->ReadOutstanding) {
      LeaveLock(&self->Lock);
      // This is the thread's last touch of the object, made after the lock is left. Close returns
      // once it sees Exit, and the destructor then deletes the lock.
      self->Exit = 1;
      return 0;
    }
    BYTE* destination = self->ReadDestination;
    ULONG size = self->ReadSize;
    IMFAsyncResult* result = self->OutstandingResult;
    // The read runs without the lock, so GetCurrentPosition and IsEndOfStream need not wait for
    // it. ReadOutstanding stays set meanwhile, which keeps Read and Seek off the stream.
    LeaveLock(&self->Lock);

    uint64_t read = self->Stream->ops.Read(destination, 1, size, self->Stream->data);
    int64_t position = self->Stream->ops.Tell(self->Stream->data);
    EnterLock(&self->Lock, __FILE__, __LINE__);
    // The count has to be in place before the callback is invoked, because EndRead takes it from
    // here.
    self->BytesRead = (ULONG)read;
    self->Position = position;
    LeaveLock(&self->Lock);
    WinApi.MFInvokeCallback(result);
  }
}

HRESULT D_SoundConvertMFByteStream::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IMFByteStream) || IsEqualIID(iid, IID_IUnknown)) {
    *object = static_cast<IMFByteStream*>(this);
    AddRef();
    return S_OK;
  }
  // The attributes are an object with a reference count of their own, so the reference is taken on
  // them and not on the byte stream.
  if (IsEqualIID(iid, IID_IMFAttributes) && Attributes != nullptr) {
    *object = Attributes;
    Attributes->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG D_SoundConvertMFByteStream::AddRef() { return (ULONG)__atomic_add_fetch(&RefCount, 1, __ATOMIC_ACQ_REL); }

ULONG D_SoundConvertMFByteStream::Release() {
  // The decision rests on the value the atomic operation returned; reading RefCount again could
  // see another thread's change and delete twice or not at all.
  LONG left = __atomic_sub_fetch(&RefCount, 1, __ATOMIC_ACQ_REL);
  if (left == 0) {
    delete this;
    return 0;
  }
  return (ULONG)left;
}

HRESULT D_SoundConvertMFByteStream::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::GetLength(QWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = (QWORD)Length;
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetLength(QWORD) { return E_NOTIMPL; }

HRESULT D_SoundConvertMFByteStream::GetCurrentPosition(QWORD* position) {
  if (position == nullptr) return E_POINTER;
  EnterLock(&Lock, __FILE__, __LINE__);
  *position = (QWORD)Position;
  LeaveLock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetCurrentPosition(QWORD position) {
  return Seek(msoBegin, (LONGLONG)position, 0, nullptr);
}

HRESULT D_SoundConvertMFByteStream::IsEndOfStream(BOOL* end) {
  if (end == nullptr) return E_POINTER;
  EnterLock(&Lock, __FILE__, __LINE__);
  *end = Position >= Length;
  LeaveLock(&Lock);
  return S_OK;
}

// Synchronous read on the caller's thread, holding the lock throughout. It is refused while an
// asynchronous read is outstanding, because both would move the same stream. A short count is
// reported through read, still with S_OK.
HRESULT D_SoundConvertMFByteStream::Read(BYTE* buffer, ULONG size, ULONG* read) {
  EnterLock(&Lock, __FILE__, __LINE__);
  if (ReadOutstanding) {
    LeaveLock(&Lock);
    return E_FAIL;
  }
  uint64_t count = Stream->ops.Read(buffer, 1, size, Stream->data);
  Position = Stream->ops.Tell(Stream->data);
  LeaveLock(&Lock);
  if (read) *read = (ULONG)count;
  return S_OK;
}

// Queues one read for the read thread and returns at once. The buffer must stay valid until the
// read is done, as the thread writes straight into it.
HRESULT D_SoundConvertMFByteStream::BeginRead(BYTE* buffer, ULONG size, IMFAsyncCallback* callback,
                                              IUnknown* state) {
  EnterLock(&Lock, __FILE__, __LINE__);
  if (ReadOutstanding) {
    LeaveLock(&Lock);
    return E_FAIL;
  }
  IMFAsyncResult* result = nullptr;
  HRESULT created = WinApi.MFCreateAsyncResult(nullptr, callback, state, &result);
  if (FAILED(created)) {
    LeaveLock(&Lock);
    return created;
  }
  // The reference from MFCreateAsyncResult is kept here; EndRead releases it, or the destructor if
  // EndRead is not reached.
  OutstandingResult = result;
  ReadOutstanding = 1;
  ReadDestination = buffer;
  ReadSize = size;
  BytesRead = 0;
  // The thread takes the lock after waking, so it cannot see a half-written request even though
  // the signal is given before the lock is left.
  WinApi.SetEvent(ReadEvent);
  LeaveLock(&Lock);
  return S_OK;
}

// Completes the read begun by BeginRead. The result must be the very object made there; any other
// is refused and leaves the read outstanding. Clearing ReadOutstanding is what lets the next read
// or seek use the stream.
HRESULT D_SoundConvertMFByteStream::EndRead(IMFAsyncResult* result, ULONG* read) {
  EnterLock(&Lock, __FILE__, __LINE__);
  if (!ReadOutstanding || result != OutstandingResult) {
    LeaveLock(&Lock);
    return E_FAIL;
  }
  if (read) *read = BytesRead;
  OutstandingResult->Release();
  OutstandingResult = nullptr;
  ReadOutstanding = 0;
  LeaveLock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Write(const BYTE*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT D_SoundConvertMFByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
  return E_NOTIMPL;
}
HRESULT D_SoundConvertMFByteStream::EndWrite(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

HRESULT D_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* position) {
  if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
  EnterLock(&Lock, __FILE__, __LINE__);
  // During an outstanding read the stream belongs to the read thread, which uses it without the
  // lock, so it is not moved here.
  if (!ReadOutstanding) {
    Stream->ops.Seek(Stream->data, offset, origin == msoBegin ? 0 : 1);
    Position = Stream->ops.Tell(Stream->data);
    if (position) *position = (QWORD)Position;
  }
  LeaveLock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Flush() { return E_NOTIMPL; }

// Stops the read thread and waits until it has left the object; a read in progress is finished
// first. The handles are nulled, so a later call, such as the destructor's, finds nothing to do.
HRESULT D_SoundConvertMFByteStream::Close() {
  if (ReadThread != nullptr) {
    EnterLock(&Lock, __FILE__, __LINE__);
    Quit = 1;
    LeaveLock(&Lock);
    WinApi.SetEvent(ReadEvent);  // wakes the read thread now rather than at the end of its wait
    while (!Exit) SleepMs(2);
    WinApi.CloseHandle(ReadEvent);
    WinApi.CloseHandle(ReadThread);
    ReadEvent = nullptr;
    ReadThread = nullptr;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Decoder 5
// ---------------------------------------------------------------------------

namespace {

// Media Foundation counts time in units of 100 nanoseconds.
constexpr uint64_t kUnitsPerSecond = 10000000;
// First size of the sample buffer, and the spare room added whenever it grows.
constexpr uint32_t kSampleBufferStep = 4096;
// Shared by every open, so that MFStartup is tried once and a failure is remembered.
int g_mfStarted = 0;  // 0 not tried, 1 started, -1 the start failed

bool MediaFoundationFound() {
  EnsureWinApiTable();
  return WinApi.MfplatModule && WinApi.MfreadwriteModule && WinApi.MFStartup && WinApi.MFCreateMediaType &&
         WinApi.MFCreateWaveFormatExFromMFMediaType && WinApi.MFCreateAttributes && WinApi.MFCreateAsyncResult &&
         WinApi.MFInvokeCallback && WinApi.MFCreateSourceReaderFromByteStream && WinApi.PropVariantToInt64 &&
         WinApi.CoTaskMemFree;
}

IMFSourceReader* Reader(SoundConvertState* s) { return static_cast<IMFSourceReader*>(s->Decoder.MediaFoundation.Reader); }

// Drops whatever a complete or partly failed open has created. The reader goes before the byte
// stream it reads, and the nulled pointers make a second call harmless.
void ReleaseReaderObjects(MediaFoundationDecoder* mf) {
  if (mf->Reader) static_cast<IMFSourceReader*>(mf->Reader)->Release();
  if (mf->CurrentType) static_cast<IMFMediaType*>(mf->CurrentType)->Release();
  if (mf->RequestedType) static_cast<IMFMediaType*>(mf->RequestedType)->Release();
  if (mf->ByteStream) static_cast<IMFByteStream*>(mf->ByteStream)->Release();
  mf->Reader = mf->CurrentType = mf->RequestedType = mf->ByteStream = nullptr;
}

// The current type's channels, rate and bits.
bool ReadFormat(MediaFoundationDecoder* mf, WaveFormat* out) {
  WAVEFORMATEX* format = nullptr;
  UINT32 size = 0;
  if (FAILED(WinApi.MFCreateWaveFormatExFromMFMediaType(static_cast<IMFMediaType*>(mf->CurrentType), &format, &size,
                                                        0)))
    return false;
  memset(out, 0, sizeof *out);
  out->FormatTag = 1;
  out->Channels = format->nChannels;
  out->SamplesPerSec = format->nSamplesPerSec;
  out->BitsPerSample = format->wBitsPerSample;
  WinApi.CoTaskMemFree(format);
  // Derived here instead of copied: 2 channels of 16 bits give 4 bytes a frame, and at 44100 Hz
  // 176400 bytes a second.
  out->BlockAlign = (uint16_t)(out->Channels * out->BitsPerSample / 8);
  out->AvgBytesPerSec = out->SamplesPerSec * out->BlockAlign;
  // Callers divide by both values, so a format with either at zero is refused.
  return out->BlockAlign != 0 && out->SamplesPerSec != 0;
}

bool ReadCurrentType(MediaFoundationDecoder* mf) {
  if (mf->CurrentType) static_cast<IMFMediaType*>(mf->CurrentType)->Release();
  // Nulled before the query, so that a failure leaves no released pointer for ReleaseReaderObjects
  // to release again.
  mf->CurrentType = nullptr;
  IMFMediaType* type = nullptr;
  if (FAILED(static_cast<IMFSourceReader*>(mf->Reader)->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &type)))
    return false;
  mf->CurrentType = type;
  return true;
}

// A byte stream over the state's stream (from offset 0) and a reader of it
// set to PCM, with its first audio stream selected and its format read.
bool OpenReader(SoundConvertState* state, WaveFormat* format) {
  MediaFoundationDecoder* mf = &state->Decoder.MediaFoundation;
  StreamInterface* stream = &state->Stream;
  // The length is found by seeking to the end. The position is then put back, because the byte
  // stream's constructor takes its own from the stream.
  int64_t position = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, 0, 2);
  int64_t length = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, position, 0);
  auto* bytes = new D_SoundConvertMFByteStream(stream, length);
  // Stored before anything can fail, so that the caller's ReleaseReaderObjects finds it. The cast
  // to IMFByteStream matches the type that function casts back to.
  mf->ByteStream = static_cast<IMFByteStream*>(bytes);
  if (FAILED(bytes->StartReadThread())) return false;
  IMFSourceReader* reader = nullptr;
  if (FAILED(WinApi.MFCreateSourceReaderFromByteStream(bytes, nullptr, &reader))) return false;
  mf->Reader = reader;
  IMFMediaType* requested = nullptr;
  if (FAILED(WinApi.MFCreateMediaType(&requested))) return false;
  mf->RequestedType = requested;
  // Names just audio and PCM. Channels, rate and sample size are left to the reader, which is why
  // the resulting type is read back below.
  requested->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  requested->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
  if (FAILED(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, requested))) return false;
  if (!ReadCurrentType(mf)) return false;
  if (FAILED(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, TRUE))) return false;
  return ReadFormat(mf, format);
}

HRESULT SetReaderPosition(IMFSourceReader* reader, int64_t time) {
  PROPVARIANT position;
  memset(&position, 0, sizeof position);
  // With GUID_NULL as the time format, the position is a signed 64-bit count of 100-nanosecond
  // units.
  position.vt = VT_I8;
  position.hVal = time;
  return reader->SetCurrentPosition(GUID_NULL, position);
}

// Whole frames of rate x duration, rounded to the nearest.
uint64_t FramesOfDuration(uint64_t rate, int64_t duration) {
  if (duration <= 0) return 0;
  // The product is formed in 128 bits so it cannot overflow, and half a second's units are added
  // to round. At 44100 Hz, 464399 units are 2047.9996 frames and give 2048, where truncation would
  // give 2047.
  return (uint64_t)(((unsigned __int128)rate * (uint64_t)duration + kUnitsPerSecond / 2) / kUnitsPerSecond);
}

}  // namespace

int SoundConvert_OpenMediaFoundation(SoundConvertState* state) {
  if (!MediaFoundationFound()) return -1;
  MediaFoundationDecoder* mf = &state->Decoder.MediaFoundation;
  // Zeroed before the first failure that needs cleaning up, which then sees null for whatever was
  // not created.
  memset(&state->Decoder, 0, sizeof state->Decoder);
  if (g_mfStarted == 0) g_mfStarted = SUCCEEDED(WinApi.MFStartup(MF_VERSION, MFSTARTUP_FULL)) ? 1 : -1;
  if (g_mfStarted != 1) return -1;

  WaveFormat format;
  bool opened = OpenReader(state, &format);
  if (opened) {
    // One sample: a decoder may only know its true format once it has decoded.
    DWORD flags = 0;
    LONGLONG time = 0;
    IMFSample* sample = nullptr;
    opened = SUCCEEDED(Reader(state)->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &time, &sample));
    if (sample) sample->Release();
    if (opened && (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED))
      opened = ReadCurrentType(mf) && ReadFormat(mf, &format);
  }
  PROPVARIANT duration;
  memset(&duration, 0, sizeof duration);
  LONGLONG units = 0;
  // Goes back to the start, since the sample read above has already moved the reader on.
  opened = opened && SUCCEEDED(SetReaderPosition(Reader(state), 0)) &&
           SUCCEEDED(Reader(state)->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration)) &&
           SUCCEEDED(WinApi.PropVariantToInt64(&duration, &units));
  if (opened) {
    mf->SampleBuffer = (uint8_t*)KV_ALLOC(kSampleBufferStep);
    opened = mf->SampleBuffer != nullptr;
  }
  if (!opened) {
    ReleaseReaderObjects(mf);
    TrackedFree(mf->SampleBuffer);
    memset(mf, 0, sizeof *mf);
    return -1;
  }
  mf->Duration = units;
  mf->SampleCapacity = kSampleBufferStep;
  state->OutputFormat = format;
  // Rounds 4096 up to whole frames: 4-byte frames give 4096, 6-byte frames give 683 * 6 = 4098.
  state->StagingSize = (4095 / format.BlockAlign + 1) * format.BlockAlign;
  // The size in PCM bytes, estimated from the duration: 3 seconds at 44100 Hz with 4-byte frames
  // are 132300 * 4 = 529200.
  state->DataSize = (int64_t)(FramesOfDuration(format.SamplesPerSec, units) * format.BlockAlign);
  state->DecoderKind = KV_SOUNDDECODER_MEDIAFOUNDATION;
  return 0;
}

// Reads the next sample into the sample buffer after any partial frame kept
// there; false at the end or on failure.
static bool TakeNextSample(SoundConvertState* state) {
  MediaFoundationDecoder* mf = &state->Decoder.MediaFoundation;
  uint32_t blockAlign = state->OutputFormat.BlockAlign;
  bool reopened = false;
  for (;;) {
    DWORD flags = 0;
    LONGLONG time = 0;
    IMFSample* sample = nullptr;
    HRESULT read = Reader(state)->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &time, &sample);
    if (FAILED(read)) {
      // Once per fill: a new reader at the position reached.
      if (reopened) return false;
      reopened = true;
      ReleaseReaderObjects(mf);
      state->Stream.ops.Seek(state->Stream.data, 0, 0);
      WaveFormat format;
      if (!OpenReader(state, &format)) return false;
      // Counts the bytes delivered and staged, not the partial frame kept in the sample buffer.
      // The time is rounded down, so the reader may start slightly early; the skip below removes
      // what is repeated.
      uint64_t frame = (state->OutputPosition + state->StagedBytes) / blockAlign;
      if (FAILED(SetReaderPosition(Reader(state), (int64_t)(frame * kUnitsPerSecond / state->OutputFormat.SamplesPerSec))))
        return false;
      continue;
    }
    if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
      if (sample) sample->Release();
      continue;
    }
    if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
      if (sample) sample->Release();
      return false;
    }
    // The bytes before the position already delivered are left out (a whole
    // sample before it is dropped); times are rounded to the nearest frame.
    uint32_t kept = mf->SampleBytes - mf->SampleReadPosition;
    // The output byte that has to come next. With 40000 bytes delivered, none staged and 2 kept it
    // is 40002; a sample starting at byte 39996 then loses its first 6 bytes.
    uint64_t expected = state->OutputPosition + state->StagedBytes + kept;
    uint64_t at = FramesOfDuration(state->OutputFormat.SamplesPerSec, time) * blockAlign;
    IMFMediaBuffer* buffer = nullptr;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) {
      sample->Release();
      return false;
    }
    // The contiguous buffer holds its own reference, so the sample is no longer needed.
    sample->Release();
    if (FAILED(buffer->Lock(&data, nullptr, &length)) || length == 0) {
      buffer->Release();
      return false;
    }
    uint64_t skip = expected > at ? expected - at : 0;
    if (skip >= length) {
      buffer->Unlock();
      buffer->Release();
      continue;
    }
    // The partial frame kept goes to the front, the new bytes after it.
    uint64_t needed = (uint64_t)kept + (length - skip);
    if (needed > mf->SampleCapacity) {
      // The counts in the decoder are 32 bits wide, so a larger buffer could not be described.
      if (needed + kSampleBufferStep > 0xFFFFFFFFull) {
        buffer->Unlock();
        buffer->Release();
        return false;
      }
      uint8_t* grown = (uint8_t*)KV_ALLOC(needed + kSampleBufferStep);
      if (grown == nullptr) {
        buffer->Unlock();
        buffer->Release();
        return false;
      }
      // The kept bytes have to be copied out before the old buffer is freed.
      memcpy(grown, mf->SampleBuffer + mf->SampleReadPosition, kept);
      TrackedFree(mf->SampleBuffer);
      mf->SampleBuffer = grown;
      mf->SampleCapacity = (uint32_t)(needed + kSampleBufferStep);
    } else if (kept) {
      // The two ranges may overlap, hence memmove.
      memmove(mf->SampleBuffer, mf->SampleBuffer + mf->SampleReadPosition, kept);
    }
    memcpy(mf->SampleBuffer + kept, data + skip, length - skip);
    mf->SampleBytes = (uint32_t)needed;
    mf->SampleReadPosition = 0;
    HRESULT unlocked = buffer->Unlock();
    buffer->Release();
    return SUCCEEDED(unlocked);
  }
}

int SoundConvert_FillMediaFoundation(SoundConvertState* state) {
  MediaFoundationDecoder* mf = &state->Decoder.MediaFoundation;
  uint32_t blockAlign = state->OutputFormat.BlockAlign;
  // Loops because one sample may add less than a frame. Bytes already buffered are used up before
  // another sample is read.
  while (mf->SampleBytes - mf->SampleReadPosition < blockAlign)
    if (!TakeNextSample(state)) return -1;
  // Whole frames only: a partial frame stays for the next sample.
  uint64_t unread = mf->SampleBytes - mf->SampleReadPosition;
  uint64_t count = unread < state->StagingSize ? unread : state->StagingSize;
  // With 4-byte frames and 4096 bytes of staging, 10002 unread bytes go out as 4096, 4096 and
  // 1808; the last 2 wait for the next sample.
  count -= count % blockAlign;
  memcpy(state->Staging, mf->SampleBuffer + mf->SampleReadPosition, count);
  state->StagedBytes = count;
  mf->SampleReadPosition += (uint32_t)count;
  return 0;
}

int SoundConvert_SeekMediaFoundation(SoundConvertState* state, int64_t sample) {
  MediaFoundationDecoder* mf = &state->Decoder.MediaFoundation;
  // Rounded down to a time at or before the wanted frame. The exact place is set by OutputPosition
  // below: TakeNextSample drops the bytes that come before it.
  uint64_t time = (uint64_t)sample * kUnitsPerSecond / state->OutputFormat.SamplesPerSec;
  SetReaderPosition(Reader(state), (int64_t)time);
  // Whatever was buffered or staged belongs to the old position.
  mf->SampleBytes = 0;
  mf->SampleReadPosition = 0;
  state->StagedBytes = 0;
  state->StagingReadPosition = 0;
  state->OutputPosition = (uint64_t)sample * state->OutputFormat.BlockAlign;
  return 0;
}

int64_t SoundConvert_MediaFoundationSize(SoundConvertState* state) {
  // The same calculation as DataSize at the open, so the two agree.
  return (int64_t)(FramesOfDuration(state->OutputFormat.SamplesPerSec, state->Decoder.MediaFoundation.Duration) *
                   state->OutputFormat.BlockAlign);
}

int SoundConvert_ReleaseMediaFoundation(SoundConvertState* state) {
  MediaFoundationDecoder* mf = &state->Decoder.MediaFoundation;
  ReleaseReaderObjects(mf);
  TrackedFree(mf->SampleBuffer);
  memset(mf, 0, sizeof *mf);
  return 0;
}
