// Korvan platform layer: DXGI as far as the library reaches it: the
// interfaces of factories, adapters, outputs, swap chains and the device, in
// their published method order, with the structures and values they take.
#pragma once

#include <windows.h>

#include "unknwn.h"

// {7B7166EC-21C7-44AE-B21A-C9AE321AE369}
inline constexpr IID IID_IDXGIFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
// {770AAE78-F26F-4DBA-A829-253C83D1B387}
inline constexpr IID IID_IDXGIFactory1 = {0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
// {50C83A1C-E072-4C48-87B0-3630FA36A6D0}
inline constexpr IID IID_IDXGIFactory2 = {0x50C83A1C, 0xE072, 0x4C48, {0x87, 0xB0, 0x36, 0x30, 0xFA, 0x36, 0xA6, 0xD0}};
// {C1B6694F-FF09-44A9-B03C-77900A0A1D17}
inline constexpr IID IID_IDXGIFactory6 = {0xC1B6694F, 0xFF09, 0x44A9, {0xB0, 0x3C, 0x77, 0x90, 0x0A, 0x0A, 0x1D, 0x17}};
// {2411E7E1-12AC-4CCF-BD14-9798E8534DC0}
inline constexpr IID IID_IDXGIAdapter = {0x2411E7E1, 0x12AC, 0x4CCF, {0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0}};
// {29038F61-3839-4626-91FD-086879011A05}
inline constexpr IID IID_IDXGIAdapter1 = {0x29038F61, 0x3839, 0x4626, {0x91, 0xFD, 0x08, 0x68, 0x79, 0x01, 0x1A, 0x05}};
// {0AA1AE0A-FA0E-4B84-8644-E05FF8E5ACB5}
inline constexpr IID IID_IDXGIAdapter2 = {0x0AA1AE0A, 0xFA0E, 0x4B84, {0x86, 0x44, 0xE0, 0x5F, 0xF8, 0xE5, 0xAC, 0xB5}};
// {645967A4-1392-4310-A798-8053CE3E93FD}
inline constexpr IID IID_IDXGIAdapter3 = {0x645967A4, 0x1392, 0x4310, {0xA7, 0x98, 0x80, 0x53, 0xCE, 0x3E, 0x93, 0xFD}};
// {3C8D99D1-4FBF-4181-A82C-AF66BF7BD24E}
inline constexpr IID IID_IDXGIAdapter4 = {0x3C8D99D1, 0x4FBF, 0x4181, {0xA8, 0x2C, 0xAF, 0x66, 0xBF, 0x7B, 0xD2, 0x4E}};
// {AEC22FB8-76F3-4639-9BE0-28EB43A67A2E}
inline constexpr IID IID_IDXGIObject = {0xAEC22FB8, 0x76F3, 0x4639, {0x9B, 0xE0, 0x28, 0xEB, 0x43, 0xA6, 0x7A, 0x2E}};
// {25483823-CD46-4C7D-86CA-47AA95B837BD}
inline constexpr IID IID_IDXGIFactory3 = {0x25483823, 0xCD46, 0x4C7D, {0x86, 0xCA, 0x47, 0xAA, 0x95, 0xB8, 0x37, 0xBD}};
// {1BC6EA02-EF36-464F-BF0C-21CA39E5168A}
inline constexpr IID IID_IDXGIFactory4 = {0x1BC6EA02, 0xEF36, 0x464F, {0xBF, 0x0C, 0x21, 0xCA, 0x39, 0xE5, 0x16, 0x8A}};
// {7632E1F5-EE65-4DCA-87FD-84CD75F8838D}
inline constexpr IID IID_IDXGIFactory5 = {0x7632E1F5, 0xEE65, 0x4DCA, {0x87, 0xFD, 0x84, 0xCD, 0x75, 0xF8, 0x83, 0x8D}};
// {AE02EEDB-C735-4690-8D52-5A8DC20213AA}
inline constexpr IID IID_IDXGIOutput = {0xAE02EEDB, 0xC735, 0x4690, {0x8D, 0x52, 0x5A, 0x8D, 0xC2, 0x02, 0x13, 0xAA}};
// {00CDDEA8-939B-4B83-A340-A685226666CC}
inline constexpr IID IID_IDXGIOutput1 = {0x00CDDEA8, 0x939B, 0x4B83, {0xA3, 0x40, 0xA6, 0x85, 0x22, 0x66, 0x66, 0xCC}};
// {191CFAC3-A341-470D-B26E-A864F428319C}
inline constexpr IID IID_IDXGIOutputDuplication = {0x191CFAC3, 0xA341, 0x470D, {0xB2, 0x6E, 0xA8, 0x64, 0xF4, 0x28, 0x31, 0x9C}};
// {035F3AB4-482E-4E50-B41F-8A7F8BD8960B}
inline constexpr IID IID_IDXGIResource = {0x035F3AB4, 0x482E, 0x4E50, {0xB4, 0x1F, 0x8A, 0x7F, 0x8B, 0xD8, 0x96, 0x0B}};
// {3D3E0379-F9DE-4D58-BB6C-18D62992F1A6}
inline constexpr IID IID_IDXGIDeviceSubObject = {0x3D3E0379, 0xF9DE, 0x4D58, {0xBB, 0x6C, 0x18, 0xD6, 0x29, 0x92, 0xF1, 0xA6}};
// {310D36A0-D2E7-4C0A-AA04-6A9D23B8886A}
inline constexpr IID IID_IDXGISwapChain = {0x310D36A0, 0xD2E7, 0x4C0A, {0xAA, 0x04, 0x6A, 0x9D, 0x23, 0xB8, 0x88, 0x6A}};
// {790A45F7-0D42-4876-983A-0A55CFE6F4AA}
inline constexpr IID IID_IDXGISwapChain1 = {0x790A45F7, 0x0D42, 0x4876, {0x98, 0x3A, 0x0A, 0x55, 0xCF, 0xE6, 0xF4, 0xAA}};
// {54EC77FA-1377-44E6-8C32-88FD5F44C84C}
inline constexpr IID IID_IDXGIDevice = {0x54EC77FA, 0x1377, 0x44E6, {0x8C, 0x32, 0x88, 0xFD, 0x5F, 0x44, 0xC8, 0x4C}};
// {77DB970F-6276-48BA-BA28-070143B4392C}
inline constexpr IID IID_IDXGIDevice1 = {0x77DB970F, 0x6276, 0x48BA, {0xBA, 0x28, 0x07, 0x01, 0x43, 0xB4, 0x39, 0x2C}};

// Pixel formats, as far as the library names them.
enum DXGI_FORMAT : uint32_t {
  // The numbers cross the interface to the system as they are, so an added format takes its
  // published value, and the gaps between the entries must stay. The fixed 32-bit type keeps the
  // field four bytes wide in the structures below.
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32A32_UINT = 3,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8G8B8A8_UINT = 30,
  DXGI_FORMAT_R16G16_FLOAT = 34,
  DXGI_FORMAT_R16G16_UNORM = 35,
  // The formats 39 to 42 are views of the same 32-bit texel: a texture created typeless can be
  // bound as depth through D32_FLOAT and sampled through R32_FLOAT. The 24-bit group (44 to 46)
  // and the 16-bit group (53 to 57) work alike.
  DXGI_FORMAT_R32_TYPELESS = 39,
  DXGI_FORMAT_D32_FLOAT = 40,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R32_UINT = 42,
  DXGI_FORMAT_R24G8_TYPELESS = 44,
  DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
  DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R16_TYPELESS = 53,
  DXGI_FORMAT_R16_FLOAT = 54,
  DXGI_FORMAT_D16_UNORM = 55,
  DXGI_FORMAT_R16_UNORM = 56,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_R8_UNORM = 61,
  // The BC formats store blocks of 4x4 texels, 8 bytes a block for BC1 and 16 for BC2, BC3 and
  // BC7, so pitches count blocks, not pixels: a BC1 row 256 texels wide is 64 blocks, or 512
  // bytes.
  DXGI_FORMAT_BC1_UNORM = 71,
  DXGI_FORMAT_BC2_UNORM = 74,
  DXGI_FORMAT_BC3_UNORM = 77,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B5G5R5A1_UNORM = 86,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
  DXGI_FORMAT_BC7_UNORM = 98,
  DXGI_FORMAT_BC7_UNORM_SRGB = 99,
  DXGI_FORMAT_B4G4R4A4_UNORM = 115,
};

// With a fixed underlying type the enum can hold any 32-bit value, so an order the system reports
// without a name here is still well defined; code that switches on it needs a default branch.
enum DXGI_MODE_SCANLINE_ORDER : int32_t { DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0, DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1 };
enum DXGI_MODE_SCALING : int32_t { DXGI_MODE_SCALING_UNSPECIFIED = 0, DXGI_MODE_SCALING_CENTERED = 1, DXGI_MODE_SCALING_STRETCHED = 2 };
enum DXGI_MODE_ROTATION : int32_t { DXGI_MODE_ROTATION_UNSPECIFIED = 0, DXGI_MODE_ROTATION_IDENTITY = 1 };
// The flip effects (3 and 4) need at least two buffers and a sample count of 1; multisampled
// rendering then has to be resolved into the back buffer.
enum DXGI_SWAP_EFFECT : int32_t {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};
enum DXGI_GPU_PREFERENCE : int32_t {
  DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
  DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
  DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};
// On an adapter with its own memory, LOCAL is that memory and NON_LOCAL is system memory the GPU
// can reach. Each group has its own budget and is queried separately.
enum DXGI_MEMORY_SEGMENT_GROUP : int32_t { DXGI_MEMORY_SEGMENT_GROUP_LOCAL = 0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL = 1 };
enum DXGI_SCALING : int32_t { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1 };
enum DXGI_ALPHA_MODE : int32_t { DXGI_ALPHA_MODE_UNSPECIFIED = 0 };
typedef UINT DXGI_USAGE;

// Usage values are bits to be combined: a back buffer that is rendered to and also sampled takes
// 0x10 | 0x20 = 0x30.
#define DXGI_USAGE_SHADER_INPUT 0x00000010u
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x00000020u
#define DXGI_MWA_NO_WINDOW_CHANGES 0x1u
#define DXGI_MWA_NO_ALT_ENTER 0x2u
// This bit belongs in the Flags of a swap chain description and in ResizeBuffers. It has the same
// number as DXGI_MWA_NO_ALT_ENTER, which goes to MakeWindowAssociation, and the compiler can't
// tell the two apart.
#define DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH 0x2u
// The literals with the top bit set are unsigned; the cast makes them negative HRESULTs, which is
// what SUCCEEDED and FAILED test.
#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001)
// Also the normal end of an enumeration: EnumAdapters and EnumOutputs return it for the first
// index past the last object, so a loop stops here without treating it as a failure.
#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002)
#define DXGI_ERROR_MORE_DATA ((HRESULT)0x887A0003)
#define DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004)
#define DXGI_ERROR_DEVICE_REMOVED ((HRESULT)0x887A0005)
// AcquireNextFrame returns this when nothing changed within the timeout. No frame is held then, so
// there is none to release, and the duplication can still be used.
#define DXGI_ERROR_WAIT_TIMEOUT ((HRESULT)0x887A0027)
#define DXGI_ERROR_NOT_CURRENTLY_AVAILABLE ((HRESULT)0x887A0022)
// The duplication object is finished, for example after a mode change or a desktop switch; it has
// to be released and a new one obtained from DuplicateOutput.
#define DXGI_ERROR_ACCESS_LOST ((HRESULT)0x887A0026)
// A success code: it differs from DXGI_ERROR_INVALID_CALL only in the top bit, which is clear
// here, so a FAILED test lets it pass. Code that wants to stop drawing while the window is hidden
// must compare for it.
#define DXGI_STATUS_OCCLUDED ((HRESULT)0x087A0001)
#define DXGI_PRESENT_TEST 0x1u
#define DXGI_ADAPTER_FLAG_NONE 0u
#define DXGI_ADAPTER_FLAG_SOFTWARE 2u

// A fraction keeps rates exact that a whole number can't: 60000 / 1001 is about 59.94 Hz.
struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};
// No multisampling is Count 1 with Quality 0; a zeroed structure has Count 0, which is not a valid
// request.
struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};
struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
};
// Worked layout on 64-bit: BufferDesc takes 28 bytes, SampleDesc ends at 36, BufferUsage and
// BufferCount end at 44, four bytes of padding align OutputWindow at 48, and Flags ends at 68,
// padded to 72. The asserts below hold these numbers.
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  HWND OutputWindow;
  BOOL Windowed;
  DXGI_SWAP_EFFECT SwapEffect;
  UINT Flags;
};
// Twelve four-byte values, 48 bytes without padding. The window is a separate argument of
// CreateSwapChainForHwnd, and the refresh rate and windowed state are in
// DXGI_SWAP_CHAIN_FULLSCREEN_DESC.
struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
  DXGI_RATIONAL RefreshRate;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
  BOOL Windowed;
};
// Description fills 256 bytes, which requires a two-byte WCHAR; the four UINTs end at 272, the
// three 8-byte sizes at 296 and the LUID at 304. A four-byte wchar_t or a 32-bit SIZE_T would
// break the asserts.
struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};
// The same members as DXGI_ADAPTER_DESC, then Flags: a structure of its own
// (not derived), so that its layout is standard and checked like the others.
struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  // Holds the DXGI_ADAPTER_FLAG_ bits; testing DXGI_ADAPTER_FLAG_SOFTWARE tells a software
  // renderer from a hardware adapter. It sits at 304, and the 8-byte alignment of the sizes rounds
  // the structure up to 312.
  UINT Flags;
};
struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
};
// Amounts in bytes for one segment group of one node. Budget is set by the system and changes as
// other programs need memory, so a value read once goes stale; usage above it risks paging and
// stutter.
struct DXGI_QUERY_VIDEO_MEMORY_INFO {
  UINT64 Budget;
  UINT64 CurrentUsage;
  UINT64 AvailableForReservation;
  UINT64 CurrentReservation;
};
static_assert(sizeof(DXGI_MODE_DESC) == 28);
static_assert(sizeof(DXGI_SWAP_CHAIN_DESC) == 72 && offsetof(DXGI_SWAP_CHAIN_DESC, OutputWindow) == 48);
static_assert(sizeof(DXGI_SWAP_CHAIN_DESC1) == 48);
static_assert(sizeof(DXGI_ADAPTER_DESC) == 304 && offsetof(DXGI_ADAPTER_DESC, DedicatedVideoMemory) == 272 &&
              offsetof(DXGI_ADAPTER_DESC, AdapterLuid) == 296);
static_assert(sizeof(DXGI_ADAPTER_DESC1) == 312 && offsetof(DXGI_ADAPTER_DESC1, Flags) == 304);
static_assert(sizeof(DXGI_OUTPUT_DESC) == 96 && offsetof(DXGI_OUTPUT_DESC, DesktopCoordinates) == 64 &&
              offsetof(DXGI_OUTPUT_DESC, Monitor) == 88);
// Desktop duplication.
struct DXGI_OUTDUPL_DESC {
  DXGI_MODE_DESC ModeDesc;
  // The duplicated image comes in the unrotated orientation of the display surface, so on a
  // rotated monitor the consumer has to turn it by this value.
  DXGI_MODE_ROTATION Rotation;
  // Decides how pixels are read: when true, MapDesktopSurface can give the CPU direct access;
  // otherwise the frame has to be copied to a staging texture.
  BOOL DesktopImageInSystemMemory;
};
struct DXGI_OUTDUPL_POINTER_POSITION {
  POINT Position;
  BOOL Visible;
};
struct DXGI_OUTDUPL_FRAME_INFO {
  // Performance counter time of the last desktop update; zero means that only the pointer changed
  // and the image is the same as before.
  LARGE_INTEGER LastPresentTime;
  // Zero means that the pointer has not changed since the last frame, so PointerPosition carries
  // no news and the previous one stays in force.
  LARGE_INTEGER LastMouseUpdateTime;
  UINT AccumulatedFrames;
  BOOL RectsCoalesced;
  BOOL ProtectedContentMaskedOut;
  DXGI_OUTDUPL_POINTER_POSITION PointerPosition;
  UINT TotalMetadataBufferSize;
  // Zero when the pointer's shape is unchanged: the consumer has to keep the last shape it
  // fetched, since it is not delivered with each frame.
  UINT PointerShapeBufferSize;
};
// The size comes from DestinationRect alone. Source (100, 50) with destination (100, 30)-(300,
// 130) moves a block of 200x100 pixels up by 20. Moves are applied to the previous image before
// the dirty rectangles are copied.
struct DXGI_OUTDUPL_MOVE_RECT {
  POINT SourcePoint;
  RECT DestinationRect;
};
// For a monochrome pointer the buffer holds the AND mask followed by the XOR mask, so Height is
// twice the visible height: a 32x32 pointer reports 64.
struct DXGI_OUTDUPL_POINTER_SHAPE_INFO {
  UINT Type;
  UINT Width;
  UINT Height;
  UINT Pitch;
  POINT HotSpot;
};
static_assert(sizeof(DXGI_OUTDUPL_DESC) == 36 && sizeof(DXGI_OUTDUPL_FRAME_INFO) == 48);
// Only declared, because the methods below take them by pointer. Code that needs to create one or
// read its members needs the full definition first.
struct DXGI_ADAPTER_DESC2;
struct DXGI_ADAPTER_DESC3;
struct DXGI_FRAME_STATISTICS;
struct DXGI_GAMMA_CONTROL;
struct DXGI_GAMMA_CONTROL_CAPABILITIES;
struct DXGI_SURFACE_DESC;
struct DXGI_MAPPED_RECT;
struct DXGI_SHARED_RESOURCE;
enum DXGI_RESIDENCY : int32_t;

struct IDXGISurface;
struct IDXGIOutputDuplication;

// Every DXGI object.
struct IDXGIObject : IUnknown {
  // Slots 0 to 2 belong to IUnknown, so this is slot 3 and GetParent is slot 6. Calls go by slot
  // number: reordering, inserting or dropping a method in any interface here sends later calls to
  // the wrong function.
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID name, UINT size, const void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID name, const IUnknown* object) = 0;
  // size is both input and output: the caller passes the capacity of data and gets back the size
  // of the stored value.
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID name, UINT* size, void* data) = 0;
  // The returned pointer carries a reference that the caller must release, as do the other
  // interface pointers handed out through the ** parameters here. Going up from an adapter leads
  // to its factory.
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) = 0;
};

struct IDXGIDeviceSubObject : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID iid, void** device) = 0;
};

// A resource of a device (the frame of a desktop duplication); it answers
// the resource's own interface (ID3D11Texture2D) too.
struct IDXGIResource : IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUsage(UINT* usage) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* priority) = 0;
};

// One cycle is AcquireNextFrame, then the rectangles and pointer shape of that frame, then
// ReleaseFrame. The metadata belongs to the held frame, so it has to be read before the release,
// and a second acquire without a release fails.
struct IDXGIOutputDuplication : IDXGIObject {
  virtual void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info,
                                                     IDXGIResource** resource) = 0;
  // Sizes are in bytes, not rectangles: a returned size of 48 means three RECTs of 16 bytes, while
  // for GetFrameMoveRects the same 48 means two entries of 24.
  virtual HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT bufferSize, RECT* rects, UINT* required) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT bufferSize, DXGI_OUTDUPL_MOVE_RECT* rects,
                                                      UINT* required) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT bufferSize, void* buffer, UINT* required,
                                                         DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT* rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseFrame() = 0;
};

struct IDXGIOutput : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
  // Usually called twice: with modes null it only writes the number of modes to count, then with
  // an array of that length it fills it. The list can grow in between, which gives
  // DXGI_ERROR_MORE_DATA and calls for another round.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT format, UINT flags, UINT* count, DXGI_MODE_DESC* modes) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindClosestMatchingMode(const DXGI_MODE_DESC* mode, DXGI_MODE_DESC* closest, IUnknown* device) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForVBlank() = 0;
  virtual HRESULT STDMETHODCALLTYPE TakeOwnership(IUnknown* device, BOOL exclusive) = 0;
  virtual void STDMETHODCALLTYPE ReleaseOwnership() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGammaControl(const DXGI_GAMMA_CONTROL* gamma) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGammaControl(DXGI_GAMMA_CONTROL* gamma) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplaySurface(IDXGISurface* surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData(IDXGISurface* destination) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) = 0;
};

struct IDXGIOutput1 : IDXGIOutput {
  // The array is untyped here, so the compiler doesn't check it. The method works with
  // DXGI_MODE_DESC1, which has a stereo member more than DXGI_MODE_DESC; an array of the latter
  // has the wrong element size.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayModeList1(DXGI_FORMAT format, UINT flags, UINT* count, void* modes) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindClosestMatchingMode1(const void* mode, void* closest, IUnknown* device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData1(IUnknown* destination) = 0;
  // device has to be created on the adapter that owns this output; on a machine with two GPUs a
  // device of the other one is refused.
  virtual HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) = 0;
};

struct IDXGIAdapter : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID iid, LARGE_INTEGER* umdVersion) = 0;
};
struct IDXGIAdapter1 : IDXGIAdapter {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};
struct IDXGIAdapter2 : IDXGIAdapter1 {
  virtual HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* desc) = 0;
};
struct IDXGIAdapter3 : IDXGIAdapter2 {
  virtual HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE event, DWORD* cookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD cookie) = 0;
  // node is the GPU within a linked adapter, 0 for a single one. Local and non-local memory take
  // two calls.
  virtual HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, DXGI_QUERY_VIDEO_MEMORY_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 reservation) = 0;
  // The event is signalled when the budget changes, and QueryVideoMemoryInfo then gives the new
  // figures. The cookie is the only handle for unregistering, so it has to be kept as long as the
  // registration.
  virtual HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE event, DWORD* cookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD cookie) = 0;
};
struct IDXGIAdapter4 : IDXGIAdapter3 {
  virtual HRESULT STDMETHODCALLTYPE GetDesc3(DXGI_ADAPTER_DESC3* desc) = 0;
};

struct IDXGIDevice : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(const DXGI_SURFACE_DESC* desc, UINT count, DXGI_USAGE usage, const DXGI_SHARED_RESOURCE* shared, IDXGISurface** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryResourceResidency(IUnknown* const* resources, DXGI_RESIDENCY* status, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT* priority) = 0;
};
struct IDXGIDevice1 : IDXGIDevice {
  // Limits how many frames the CPU may queue ahead of the GPU: a lower number shortens input lag
  // but leaves less slack against stalls.
  virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* latency) = 0;
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
  // syncInterval counts vertical blanks to wait for: on a 60 Hz display 1 gives at most 60 frames
  // a second and 2 at most 30, while 0 doesn't wait. With DXGI_PRESENT_TEST nothing is shown, and
  // only the status is returned.
  virtual HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID iid, void** surface) = 0;
  // A swap chain has to be put back to windowed before its last reference is released, so shutdown
  // code calls this with FALSE first.
  virtual HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
  // All references to the buffers, views included, must be released first, or the call fails. Zero
  // for count, DXGI_FORMAT_UNKNOWN for format keep the present values; zero width and height take
  // the client area of the window.
  virtual HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) = 0;
};
// Gives the swap chains of IDXGIFactory2 their own type while calls stay within the inherited
// slots 0 to 17.
struct IDXGISwapChain1 : IDXGISwapChain {};

struct IDXGIFactory : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
  // Takes effect on the factory that made the swap chain. A separately created factory doesn't
  // govern that window; GetParent on the swap chain leads to the right one.
  virtual HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE module, IDXGIAdapter** adapter) = 0;
};
struct IDXGIFactory1 : IDXGIFactory {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
  // Turns false once the set of adapters has changed; this factory keeps its old list, so a fresh
  // enumeration needs a new factory.
  virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;
};
struct IDXGIFactory2 : IDXGIFactory1 {
  virtual BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() = 0;
  // A null fullscreenDesc asks for a windowed swap chain, and a null restrictToOutput leaves it
  // free to appear on any output.
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc, const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc, IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* device, IUnknown* window, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE resource, LUID* luid) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND window, UINT message, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE event, DWORD* cookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND window, UINT message, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE event, DWORD* cookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD cookie) = 0;
  // No window is involved, so there is no client area to take the size from: Width and Height in
  // desc have to be given.
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
};
struct IDXGIFactory3 : IDXGIFactory2 {
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
};
struct IDXGIFactory4 : IDXGIFactory3 {
  // Finds the adapter whose description has this AdapterLuid, which lets two APIs agree on the
  // same GPU without comparing names or indexes.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID iid, void** adapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID iid, void** adapter) = 0;
};
struct IDXGIFactory5 : IDXGIFactory4 {
  virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(UINT feature, void* data, UINT size) = 0;
};
struct IDXGIFactory6 : IDXGIFactory5 {
  // Index 0 is the best match for the preference, and later indexes follow in falling order up to
  // DXGI_ERROR_NOT_FOUND. The same index can therefore mean another adapter than in EnumAdapters.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid, void** adapter) = 0;
};
