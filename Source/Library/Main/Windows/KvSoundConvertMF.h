// Korvan: the Media Foundation byte stream of the sound converter: the
// platform's byte-stream interface over a StreamInterface, serving
// asynchronous reads on a read thread of its own.
#pragma once

#include <mfobjects.h>

#include <cstdint>

#include "KvFile.h"
#include "KvThreadLayer.h"

class D_SoundConvertMFByteStream : public IMFByteStream {
 public:
  // One reference, held by the caller; the position is the stream's own.
  D_SoundConvertMFByteStream(StreamInterface* stream, int64_t length);
  // Creates the read event and the read thread; E_FAIL when either cannot be made.
  HRESULT StartReadThread();
  bool ReadThreadRunning() const { return ReadThread != nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
  HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
  HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
  HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) override;
  HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG size, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer, ULONG size, IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer, ULONG size, IMFAsyncCallback* callback,
                                       IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                 QWORD* position) override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE Close() override;

 private:
  virtual ~D_SoundConvertMFByteStream();
  static DWORD WINAPI ReadThreadMain(LPVOID self);

  volatile LONG RefCount;
  int32_t ReadOutstanding;
  IMFAsyncResult* OutstandingResult;
  BYTE* ReadDestination;
  ULONG ReadSize;
  ULONG BytesRead;
  StreamInterface* Stream;
  int64_t Length;
  IMFAttributes* Attributes;
  DebugCriticalSection Lock;
  HANDLE ReadThread;
  HANDLE ReadEvent;
  volatile int32_t Quit;
  volatile int32_t Exit;
  // The stream's position as of the last move, kept under the lock: position
  // queries during a pending read answer from it instead of the stream that
  // the read thread is reading.
  int64_t Position;
};
