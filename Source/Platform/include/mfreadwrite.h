// Korvan platform: the Media Foundation source reader.
#pragma once

#include "mfapi.h"

// Declares the pull-style reader that turns a media source into samples. A caller selects streams,
// picks an output type for each, then calls ReadSample repeatedly and acts on the returned flags
// until the stream ends. The constants here are pseudo-indexes from the top of the DWORD range,
// accepted in place of a real stream number.
#define MF_SOURCE_READER_INVALID_STREAM_INDEX 0xFFFFFFFFu
#define MF_SOURCE_READER_ALL_STREAMS 0xFFFFFFFEu
#define MF_SOURCE_READER_ANY_STREAM 0xFFFFFFFEu
#define MF_SOURCE_READER_FIRST_AUDIO_STREAM 0xFFFFFFFDu
#define MF_SOURCE_READER_FIRST_VIDEO_STREAM 0xFFFFFFFCu
#define MF_SOURCE_READER_MEDIASOURCE 0xFFFFFFFFu

// Flags are bits and can arrive together, so test each with a mask rather than comparing the whole
// value.
enum MF_SOURCE_READER_FLAG {
  MF_SOURCE_READERF_ERROR = 0x1,
  MF_SOURCE_READERF_ENDOFSTREAM = 0x2,
  MF_SOURCE_READERF_NEWSTREAM = 0x4,
  MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10,
  MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20,
  MF_SOURCE_READERF_STREAMTICK = 0x100,
};

// {70ae66f2-c809-4e4f-8915-bdcb406b7993}
inline constexpr IID IID_IMFSourceReader = {0x70ae66f2, 0xc809, 0x4e4f, {0x89, 0x15, 0xbd, 0xcb, 0x40, 0x6b, 0x79, 0x93}};

struct IMFSourceReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
  // The reserved pointer must be null.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) = 0;
  // With GUID_NULL as format, the position is a VT_I8 value in 100-nanosecond units, so 5 seconds
  // is 50,000,000.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format, const PROPVARIANT& position) = 0;
  // Success does not guarantee a sample: at the end of the stream or on a stream tick the pointer
  // is null, so check it as well as the flags.
  virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream,
                                               DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD stream, REFGUID service, REFIID iid,
                                                        LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID attribute,
                                                             PROPVARIANT* value) = 0;
};
