// Korvan platform: the DirectShow interfaces, structures and identifiers the
// library uses. DirectShow itself is absent on this platform (the filter
// graph class is not registered); the library's own filters are built on the
// base classes of strmbase.h and its graph code is tested against fakes.
#pragma once

#include <windows.h>

#include "unknwn.h"
#include "wingdi.h"

typedef DWORD LCID;
// Counts in units of 100 ns, so one second is 10,000,000. The type is signed, so a difference of
// two times may be negative.
typedef LONGLONG REFERENCE_TIME;
// Holds seconds as a floating value, unlike REFERENCE_TIME. 1.5 here is 15,000,000 there, so
// mixing the two compiles silently but is wrong by a factor of ten million.
typedef double REFTIME;
typedef LONG OAFilterState;
// Pointer-sized because an event handle travels through it as an integer. A LONG would cut the
// handle on a 64-bit build.
typedef LONG_PTR OAEVENT;

#ifndef E_UNEXPECTED
// The cast turns the unsigned literal into a negative HRESULT, which is what makes FAILED() true
// for it. The guard lets an earlier definition win.
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#endif
// The VFW codes share facility 4 and differ in the low 16 bits. 0x80040209 splits into the failure
// bit, facility 4 and code 0x209.
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022A)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216)
// The one success code in this group: the top bit is clear, so SUCCEEDED() accepts it. A caller
// that needs the state change to be finished has to compare with S_OK.
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022E)
#define VFW_E_WRONG_STATE_FLUSHING ((HRESULT)0x80040249)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020A)
#define VFW_E_BADALIGN ((HRESULT)0x8004020E)
#define VFW_E_SIZENOTSET ((HRESULT)0x8004020F)
#define VFW_E_NO_TYPES ((HRESULT)0x80040233)

// Event codes of IMediaEvent.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// Unlike a user abort, this event carries the HRESULT of the failure in its first parameter.
#define EC_ERRORABORT 0x03

// The values follow the order of a normal start: a stopped filter passes through paused, where
// data is cued, before it runs. Stopping walks the same way back.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// The low two bits form one number, not two independent flags. Incremental (3) has the bits of
// both absolute (1) and relative (2), so mask with 3 and compare for equality; testing "flags & 1"
// would take incremental for absolute.
enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  // Meant for the stop position, which is then counted from the current position instead of from
  // the start of the media.
  AM_SEEKING_IncrementalPositioning = 0x3,
};

// With 8-byte pointers the fields up to formattype take 60 bytes, 4 bytes of padding bring pUnk to
// offset 64, and cbFormat at 72 is padded so that pbFormat lands at 80. That gives the 88 bytes
// asserted below.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Means something only when bFixedSizeSamples is set; otherwise take the length from each
  // sample.
  ULONG lSampleSize;
  // Decides which structure pbFormat points to. Check this GUID, a non-null pbFormat and a large
  // enough cbFormat before casting the block.
  GUID formattype;
  // Usually null. When set, whoever frees the media type also releases this reference.
  IUnknown* pUnk;
  ULONG cbFormat;
  // A separate block from the COM task allocator, owned by the media type. Plain assignment of the
  // structure copies only the pointer, so two owners would free the same block; a real copy
  // duplicates cbFormat bytes.
  BYTE* pbFormat;
};
static_assert(sizeof(AM_MEDIA_TYPE) == 88, "AM_MEDIA_TYPE keeps the Windows layout");

// The two rectangles take 32 bytes, the two rates 8 and the frame time 8, which puts bmiHeader at
// 48, and its 40 bytes end the structure at 88.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // The duration of one frame in 100 ns units: 25 frames per second gives 10,000,000 / 25 =
  // 400,000.
  REFERENCE_TIME AvgTimePerFrame;
  // Has to stay last, because colour masks or a palette follow it directly in the format block.
  // cbFormat can therefore exceed 88: three DWORD masks make it 100.
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER keeps the Windows layout");
// Guards the offset as well as the size, since code that reaches the bitmap header through a raw
// format block depends on it. A 64-bit LONG, for example, would double both rectangles and move
// the header.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER keeps the Windows layout");

// The interfaces below name one another in their signatures, so the names have to exist before the
// first definition. Pointers to incomplete types are enough for that.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IMemAllocator;
struct ITypeInfo;
struct DISPPARAMS;
struct EXCEPINFO;
struct VARIANT;

struct PIN_INFO {
  // Comes back from QueryPinInfo with a reference added, so the caller releases it when it is not
  // null, even if only the name or direction was wanted.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  // Room for 127 characters and the terminator; a longer name has to be cut when it is stored.
  WCHAR achName[128];
};
struct FILTER_INFO {
  WCHAR achName[128];
  // Null while the filter is in no graph. Otherwise QueryFilterInfo has added a reference that the
  // caller must release.
  IFilterGraph* pGraph;
};
// cbBuffer counts usable bytes without the prefix. Four buffers of 32,768 bytes with a 16-byte
// prefix need at least 4 * 32,784 = 131,136 bytes.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// Class and interface identifiers.
// {e436ebb3-524f-11ce-9f53-0020af0ba770}
inline constexpr CLSID CLSID_FilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a868a9-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IGraphBuilder = {0x56a868a9, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a8689f-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IFilterGraph = {0x56a8689f, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a868b1-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IMediaControl = {0x56a868b1, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {36b73880-c2c8-11cf-8b46-00805f6cef60}
inline constexpr IID IID_IMediaSeeking = {0x36b73880, 0xc2c8, 0x11cf, {0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60}};
// {56a868b3-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IBasicAudio = {0x56a868b3, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a86895-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IBaseFilter = {0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a86899-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IMediaFilter = {0x56a86899, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {0000010c-0000-0000-c000-000000000046}
inline constexpr IID IID_IPersist = {0x0000010c, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {56a86891-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IPin = {0x56a86891, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a8689d-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IMemInputPin = {0x56a8689d, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a8689a-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IMediaSample = {0x56a8689a, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a868aa-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IAsyncReader = {0x56a868aa, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a8689c-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IMemAllocator = {0x56a8689c, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a868b6-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IMediaEvent = {0x56a868b6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {56a86893-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IEnumFilters = {0x56a86893, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {c1f400a4-3f08-11d3-9f0b-006008039e37}
inline constexpr CLSID CLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {56a86892-0ad4-11ce-b03a-0020af0ba770}
inline constexpr IID IID_IEnumPins = {0x56a86892, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

// Media types, format types and subtypes.
// {73646976-0000-0010-8000-00aa00389b71}
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// {73647561-0000-0010-8000-00aa00389b71}
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// {e436eb83-524f-11ce-9f53-0020af0ba770}
inline constexpr GUID MEDIATYPE_Stream = {0xe436eb83, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {e436eb87-524f-11ce-9f53-0020af0ba770}
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = {0xe436eb87, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// {00000001-0000-0010-8000-00aa00389b71}
inline constexpr GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// {05589f81-c356-11ce-bf01-00aa0055595a}
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
// {05589f80-c356-11ce-bf01-00aa0055595a}
inline constexpr GUID FORMAT_VideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
// {f72a76a0-eb0a-11d0-ace4-0000c0cc16ba}
inline constexpr GUID FORMAT_VideoInfo2 = {0xf72a76a0, 0xeb0a, 0x11d0, {0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
// {e436eb7a-524f-11ce-9f53-0020af0ba770} and the next four
inline constexpr GUID MEDIASUBTYPE_RGB8 = {0xe436eb7a, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// The RGB subtypes are not built from a FOURCC. They differ only in the last digits of the first
// field, so MediaSubtypeOfFourcc cannot produce them.
inline constexpr GUID MEDIASUBTYPE_RGB565 = {0xe436eb7b, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB555 = {0xe436eb7c, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// Four bytes per pixel, with the fourth carrying no alpha that a consumer may rely on.
inline constexpr GUID MEDIASUBTYPE_RGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// The subtype of a FOURCC: {FOURCC-0000-0010-8000-00aa00389b71}.
constexpr GUID MediaSubtypeOfFourcc(DWORD fourcc) {
  // Only the first field varies. A small number works as well as four characters: 1 yields exactly
  // MEDIASUBTYPE_PCM, and 0x73646976, the characters "vids", yields MEDIATYPE_Video.
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
// The first character ends up in the lowest byte, so on a little-endian machine the code reads in
// order in memory. 'Y', 'V', '1', '2' (0x59, 0x56, 0x31, 0x32) gives 0x32315659.
constexpr DWORD MakeFourcc(char a, char b, char c, char d) {
  // The uint8_t cast stops a negative char from being sign-extended over the other bytes, and
  // widening to DWORD before the shift keeps the last character out of the sign bit of an int.
  return (DWORD)(uint8_t)a | (DWORD)(uint8_t)b << 8 | (DWORD)(uint8_t)c << 16 | (DWORD)(uint8_t)d << 24;
}
// Planar 4:2:0 with the V plane before the U plane. IYUV has the same sizes but U first, so
// confusing the two swaps the colours without any size error. A tightly packed 640x480 frame takes
// 307,200 + 2 * 76,800 = 460,800 bytes.
inline constexpr GUID MEDIASUBTYPE_YV12 = MediaSubtypeOfFourcc(MakeFourcc('Y', 'V', '1', '2'));
// Same amount of data as YV12, but with one chroma plane of interleaved U and V bytes.
inline constexpr GUID MEDIASUBTYPE_NV12 = MediaSubtypeOfFourcc(MakeFourcc('N', 'V', '1', '2'));
// Packed 4:2:2 in the byte order Y0 U Y1 V, so two pixels share four bytes. UYVY and YVYU hold the
// same samples in the order their letters give.
inline constexpr GUID MEDIASUBTYPE_YUY2 = MediaSubtypeOfFourcc(MakeFourcc('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_UYVY = MediaSubtypeOfFourcc(MakeFourcc('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_YVYU = MediaSubtypeOfFourcc(MakeFourcc('Y', 'V', 'Y', 'U'));
inline constexpr GUID MEDIASUBTYPE_NV11 = MediaSubtypeOfFourcc(MakeFourcc('N', 'V', '1', '1'));
inline constexpr GUID MEDIASUBTYPE_IYUV = MediaSubtypeOfFourcc(MakeFourcc('I', 'Y', 'U', 'V'));
// Time formats.
// {7b785570-8c82-11cf-bc0c-00aa00ac74f6}
inline constexpr GUID TIME_FORMAT_FRAME = {0x7b785570, 0x8c82, 0x11cf, {0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6}};
// {7b785574-8c82-11cf-bc0c-00aa00ac74f6}
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {0x7b785574, 0x8c82, 0x11cf, {0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6}};

// The order of declaration fixes the vtable slots here and in the interfaces below. Inserting or
// reordering a method breaks any code built against the COM layout, so signatures and order change
// together or not at all.
struct IReferenceClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
  // The event is signalled once the clock reaches the sum of both times: base 50,000,000 and
  // stream time 10,000,000 fire at 60,000,000. Keep the cookie, as Unadvise needs it to cancel the
  // request.
  virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE event,
                                               DWORD_PTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                   HANDLE semaphore, DWORD_PTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) = 0;
};

// Puts four slots between IUnknown and the methods of the automation interfaces, so
// IMediaControl::Run sits at slot 7 counted from 0. An implementation or fake has to define all
// four to be instantiable.
struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                                  LONG* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(LONG id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // The start value is the clock time at which stream time is zero. With start 30,000,000 and the
  // clock at 35,000,000, a sample stamped 5,000,000 is due now.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
  // Can succeed with VFW_S_STATE_INTERMEDIATE when the timeout ends before the transition does,
  // for example while a renderer still waits for its first sample.
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  // A null clock is legal and means that samples are not held back for their time, so the graph
  // runs as fast as data flows.
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
};

// One unbroken chain from IUnknown through IPersist and IMediaFilter, so a single pointer can
// answer QueryInterface for all four identifiers.
struct IBaseFilter : IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called with a null graph when the filter leaves. The filter keeps the graph pointer without
  // adding a reference, because the graph already holds the filter and a cycle would keep both
  // alive.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

struct IPin : IUnknown {
  // Made on the output pin, which negotiates the type and then calls ReceiveConnection on the
  // other pin. A null or partly filled type leaves the choice to the pins.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  // Breaks only this end. The peer keeps its own reference until it is disconnected too, so both
  // pins need the call.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
  // Refusal is S_FALSE, which SUCCEEDED() accepts. Compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Belongs to the data stream: it has to come after the last Receive and in order with it.
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  // Arrives outside the streaming thread so it can free a Receive that is blocked. Samples are
  // refused until EndFlush, and the two calls must be paired.
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  // Sample times that follow count from the segment start: with start 20,000,000, a sample stamped
  // 0 lies two seconds into the media.
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : IUnknown {
  // Returns S_FALSE when fewer than count pins were left, so loop on S_OK. Each pin handed out
  // carries a reference to release.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  // The capacity of the buffer, returned directly and not as an HRESULT. The valid bytes are
  // GetActualDataLength, which may be smaller.
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  // S_FALSE with a null type means the format is unchanged since the last sample. Otherwise the
  // caller owns the returned type and frees it with its format block.
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
  // May block, which paces the sender. A receiver that keeps the sample after returning has to add
  // a reference, and any result other than S_OK tells the sender to stop.
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins, whereas IGraphBuilder::Connect may insert other filters between
  // them.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) = 0;
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* output) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
};

struct IMediaControl : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // The state is a FILTER_STATE value in a LONG, and the call can report an unfinished transition
  // in the same way as IMediaFilter::GetState.
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeoutMs, OAFilterState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** collection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** collection) = 0;
  // Passes through paused before stopping, so that a seek made while stopped gets its new frame to
  // the renderer.
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};

struct IMediaSeeking : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) = 0;
  // Changes the unit of the positions and durations this interface exchanges, so values read
  // earlier must be converted before they are used again.
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                      const GUID* sourceFormat) = 0;
  // Each position is read according to its own flags. Current 100,000,000 absolute with stop
  // 50,000,000 incremental plays from 10 s to 15 s.
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                 DWORD stopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) = 0;
};

struct IBasicAudio : IDispatch {
  // Hundredths of a decibel from -10,000 (silence) to 0 (full level): -600 is 6 dB down, about
  // half the amplitude.
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) = 0;
};

struct IMemAllocator : IUnknown {
  // The allocator may settle on other values than requested, so check the second structure before
  // relying on buffer count or size. Not possible while buffers are committed.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  // Makes a waiting GetBuffer fail, so a blocked streaming thread can end. Samples still held
  // elsewhere stay valid until they are released.
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                              DWORD flags) = 0;
  // Reached through the last Release of a sample; users of a sample release it instead of calling
  // this.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;
};

// The pull model: a source pin that the downstream filter reads from.
// Sample times of requests are byte positions times 10,000,000.
struct IAsyncReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                                     IMemAllocator** actual) = 0;
  // A read of 32,768 bytes at offset 65,536 is asked for with start 655,360,000,000 and end
  // 983,040,000,000. Completion is reported by WaitForNext, which returns the same user value.
  virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) = 0;
  // Takes plain byte values and has no alignment demands, unlike the sample-based reads.
  virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) = 0;
};

struct IMediaEvent : IDispatch {
  // The handle stays the property of the graph: wait on it, but do not close it.
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* first, LONG_PTR* second, LONG timeoutMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) = 0;
  // Needed after each successful GetEvent, since the two parameters may hold strings or references
  // that only this call frees.
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR first, LONG_PTR second) = 0;
};
