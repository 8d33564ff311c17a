// Korvan platform layer: Direct3D 11 as far as the library reaches it: the
// device, the device context, resources, views, shaders and states, in their
// published method order (each interface up to the last method the library
// calls), with the structures and values they take. Descriptions only passed
// on by pointer stay declared, not defined.
#pragma once

#include <windows.h>

#include "d3dcommon.h"
#include "dxgi.h"
#include "unknwn.h"

// Lays out the binary interface between a Direct3D 11 device and its callers: constants and enums,
// then the descriptions passed by pointer, then the interfaces as pure virtual methods, and last
// the type of the function that creates a device. A device creates resources, views onto them,
// shaders and states; the device context binds these and draws. Nothing here runs, so what matters
// is that numeric values, field offsets and the order of virtual methods stay as they are. The
// static_asserts guard the layout of many descriptions, but nothing checks the method order.
typedef uint8_t UINT8;

// Goes in the sdkVersion argument of PFN_D3D11_CREATE_DEVICE. The three values below are bits for
// its flags argument and can be combined, as in 0x1 | 0x20 = 0x21.
#define D3D11_SDK_VERSION 7
// A promise by the caller that one thread at a time uses the device, which lets the runtime leave
// out its locking. Deferred contexts cannot be created on such a device.
#define D3D11_CREATE_DEVICE_SINGLETHREADED 0x1u
#define D3D11_CREATE_DEVICE_DEBUG 0x2u
// Direct2D needs this on a device whose surfaces it is to draw on.
#define D3D11_CREATE_DEVICE_BGRA_SUPPORT 0x20u

// {DB6F6DDB-AC77-4E88-8253-819DF9BBF140}
inline constexpr IID IID_ID3D11Device = {0xDB6F6DDB, 0xAC77, 0x4E88, {0x82, 0x53, 0x81, 0x9D, 0xF9, 0xBB, 0xF1, 0x40}};
// {C0BFA96C-E089-44FB-8EAF-26F8796190DA}
inline constexpr IID IID_ID3D11DeviceContext = {0xC0BFA96C, 0xE089, 0x44FB, {0x8E, 0xAF, 0x26, 0xF8, 0x79, 0x61, 0x90, 0xDA}};
// {1841E5C8-16B0-489B-BCC8-44CFB0D5DEAE}
inline constexpr IID IID_ID3D11DeviceChild = {0x1841E5C8, 0x16B0, 0x489B, {0xBC, 0xC8, 0x44, 0xCF, 0xB0, 0xD5, 0xDE, 0xAE}};
// {DC8E63F3-D12B-4952-B47B-5E45026A862D}
inline constexpr IID IID_ID3D11Resource = {0xDC8E63F3, 0xD12B, 0x4952, {0xB4, 0x7B, 0x5E, 0x45, 0x02, 0x6A, 0x86, 0x2D}};
// {48570B85-D1EE-4FCD-A250-EB350722B037}
inline constexpr IID IID_ID3D11Buffer = {0x48570B85, 0xD1EE, 0x4FCD, {0xA2, 0x50, 0xEB, 0x35, 0x07, 0x22, 0xB0, 0x37}};
// {037E866E-F56D-4357-A8AF-9DABBE6E250E}
inline constexpr IID IID_ID3D11Texture3D = {0x037E866E, 0xF56D, 0x4357, {0xA8, 0xAF, 0x9D, 0xAB, 0xBE, 0x6E, 0x25, 0x0E}};
// {839D1216-BB2E-412B-B7F4-A9DBEBE08ED1}
inline constexpr IID IID_ID3D11View = {0x839D1216, 0xBB2E, 0x412B, {0xB7, 0xF4, 0xA9, 0xDB, 0xEB, 0xE0, 0x8E, 0xD1}};
// {B0E06FE0-8192-4E1A-B1CA-36D7414710B2}
inline constexpr IID IID_ID3D11ShaderResourceView = {0xB0E06FE0, 0x8192, 0x4E1A, {0xB1, 0xCA, 0x36, 0xD7, 0x41, 0x47, 0x10, 0xB2}};
// {DFDBA067-0B8D-4865-875B-D7B4516CC164}
inline constexpr IID IID_ID3D11RenderTargetView = {0xDFDBA067, 0x0B8D, 0x4865, {0x87, 0x5B, 0xD7, 0xB4, 0x51, 0x6C, 0xC1, 0x64}};
// {9FDAC92A-1876-48C3-AFAD-25B94F84A9B6}
inline constexpr IID IID_ID3D11DepthStencilView = {0x9FDAC92A, 0x1876, 0x48C3, {0xAF, 0xAD, 0x25, 0xB9, 0x4F, 0x84, 0xA9, 0xB6}};
// {3B301D64-D678-4289-8897-22F8928B72F3}
inline constexpr IID IID_ID3D11VertexShader = {0x3B301D64, 0xD678, 0x4289, {0x88, 0x97, 0x22, 0xF8, 0x92, 0x8B, 0x72, 0xF3}};
// {EA82E40D-51DC-4F33-93D4-DB7C9125AE8C}
inline constexpr IID IID_ID3D11PixelShader = {0xEA82E40D, 0x51DC, 0x4F33, {0x93, 0xD4, 0xDB, 0x7C, 0x91, 0x25, 0xAE, 0x8C}};
// {38325B96-EFFB-4022-BA02-2E795B70275C}
inline constexpr IID IID_ID3D11GeometryShader = {0x38325B96, 0xEFFB, 0x4022, {0xBA, 0x02, 0x2E, 0x79, 0x5B, 0x70, 0x27, 0x5C}};
// {E4819DDC-4CF0-4025-BD26-5DE82A3E07B7}
inline constexpr IID IID_ID3D11InputLayout = {0xE4819DDC, 0x4CF0, 0x4025, {0xBD, 0x26, 0x5D, 0xE8, 0x2A, 0x3E, 0x07, 0xB7}};
// {75B68FAA-347D-4159-8F45-A0640F01CD9A}
inline constexpr IID IID_ID3D11BlendState = {0x75B68FAA, 0x347D, 0x4159, {0x8F, 0x45, 0xA0, 0x64, 0x0F, 0x01, 0xCD, 0x9A}};
// {03823EFB-8D8F-4E1C-9AA2-F64BB2CBFDF1}
inline constexpr IID IID_ID3D11DepthStencilState = {0x03823EFB, 0x8D8F, 0x4E1C, {0x9A, 0xA2, 0xF6, 0x4B, 0xB2, 0xCB, 0xFD, 0xF1}};
// {9BB4AB81-AB1A-4D8F-B506-FC04200B6EE7}
inline constexpr IID IID_ID3D11RasterizerState = {0x9BB4AB81, 0xAB1A, 0x4D8F, {0xB5, 0x06, 0xFC, 0x04, 0x20, 0x0B, 0x6E, 0xE7}};
// {DA6FEA51-564C-4487-9810-F0D0F9B4E3A5}
inline constexpr IID IID_ID3D11SamplerState = {0xDA6FEA51, 0x564C, 0x4487, {0x98, 0x10, 0xF0, 0xD0, 0xF9, 0xB4, 0xE3, 0xA5}};
// {6F15AAF2-D208-4E89-9AB4-489535D34F9C}
inline constexpr IID IID_ID3D11Texture2D = {0x6F15AAF2, 0xD208, 0x4E89, {0x9A, 0xB4, 0x48, 0x95, 0x35, 0xD3, 0x4F, 0x9C}};

// Usage decides who may touch the memory. Immutable contents must be supplied at creation, dynamic
// ones are rewritten by the CPU through Map, and staging resources serve for copies to and from
// the CPU and cannot be bound to the pipeline.
enum D3D11_USAGE : int32_t { D3D11_USAGE_DEFAULT = 0, D3D11_USAGE_IMMUTABLE = 1, D3D11_USAGE_DYNAMIC = 2, D3D11_USAGE_STAGING = 3 };
// These are plain values, not a set of bits, although 3 happens to equal 1 | 2. A test such as
// type & D3D11_MAP_WRITE misses the last two modes, because 4 & 2 and 5 & 2 are both 0, so compare
// whole values.
enum D3D11_MAP : int32_t {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  // The old contents become undefined and the caller gets fresh memory, so the CPU need not wait
  // for draws that still read the old data. Whatever is needed must then be written again in full.
  D3D11_MAP_WRITE_DISCARD = 4,
  // The caller promises to leave alone the bytes that queued draws may still read. The usual
  // pattern appends to a buffer with this mode and changes to discard when the buffer is full.
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};
// What ID3D11Resource::GetType reports, and so how to tell which derived interface a plain
// resource pointer has. The numbering differs from that of the view dimensions below: a 2D texture
// is 3 here but 4 in D3D11_SRV_DIMENSION.
enum D3D11_RESOURCE_DIMENSION : int32_t {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};
enum D3D11_DEVICE_CONTEXT_TYPE : int32_t { D3D11_DEVICE_CONTEXT_IMMEDIATE = 0, D3D11_DEVICE_CONTEXT_DEFERRED = 1 };
// Naming the underlying type lets these three enums be declared without their values and still
// have a known size, so they can stand in a signature.
enum D3D11_COUNTER : int32_t;
enum D3D11_COUNTER_TYPE : int32_t;
enum D3D11_FEATURE : int32_t;

// The bind flags are separate bits, so one resource can serve several stages: a texture that is
// drawn to and later sampled has 0x20 | 0x8 = 0x28. Creation must name each use, since binding for
// a use that was not declared is invalid.
#define D3D11_BIND_VERTEX_BUFFER 0x1u
#define D3D11_BIND_INDEX_BUFFER 0x2u
// Unlike the other bind flags, this one cannot be combined with any of them.
#define D3D11_BIND_CONSTANT_BUFFER 0x4u
#define D3D11_BIND_SHADER_RESOURCE 0x8u
#define D3D11_BIND_RENDER_TARGET 0x20u
#define D3D11_BIND_DEPTH_STENCIL 0x40u
#define D3D11_BIND_STREAM_OUTPUT 0x10u
#define D3D11_BIND_UNORDERED_ACCESS 0x80u
// Dynamic resources take the write bit alone; staging resources may take write, read or both. Map
// must then ask for no more access than was declared here.
#define D3D11_CPU_ACCESS_WRITE 0x10000u
#define D3D11_CPU_ACCESS_READ 0x20000u
// Flags of ClearDepthStencilView. Both together, 0x3, clear depth and stencil in one call; with
// one of them the other part keeps its contents.
#define D3D11_CLEAR_DEPTH 0x1u
#define D3D11_CLEAR_STENCIL 0x2u
// Makes Map return DXGI_ERROR_WAS_STILL_DRAWING instead of blocking while the GPU still uses the
// resource. It goes in Map's flags argument, not in its type argument.
#define D3D11_MAP_FLAG_DO_NOT_WAIT 0x100000u
// Required before GenerateMips can work on a texture, which must also have both the render target
// and the shader resource bind flags, because the lower levels are made by drawing from the upper
// ones.
#define D3D11_RESOURCE_MISC_GENERATE_MIPS 0x1u
// Lets another device open the resource from its shared handle through OpenSharedResource.
#define D3D11_RESOURCE_MISC_SHARED 0x2u
// Lets a 2D texture array be viewed as cubes. Six slices make one cube, so ArraySize must be a
// multiple of 6.
#define D3D11_RESOURCE_MISC_TEXTURECUBE 0x4u
#define D3D11_RESOURCE_MISC_GDI_COMPATIBLE 0x200u
// Largest width or height of a 2D texture. A full mip chain from 16384 down to 1 has 15 levels,
// since 16384 is 2 to the power 14.
#define D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384u
#define D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION 2048u
#define D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION 2048u
// Counted in elements of four 32-bit values, 16 bytes each, so a shader sees at most 4096 * 16 =
// 65536 bytes of one constant buffer.
#define D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT 4096u

// Bits of the mask that CheckFormatSupport writes; test them with &, since a format normally has
// many at once. For example 0x20 | 0x200 | 0x4000 = 0x4220 means a 2D texture that can be sampled
// and rendered to. The named bits are not contiguous, so do not derive a bit from its place in the
// list.
enum D3D11_FORMAT_SUPPORT : uint32_t {
  D3D11_FORMAT_SUPPORT_BUFFER = 0x1,
  D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER = 0x2,
  D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER = 0x4,
  D3D11_FORMAT_SUPPORT_SO_BUFFER = 0x8,
  D3D11_FORMAT_SUPPORT_TEXTURE1D = 0x10,
  D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
  D3D11_FORMAT_SUPPORT_TEXTURE3D = 0x40,
  D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80,
  D3D11_FORMAT_SUPPORT_SHADER_LOAD = 0x100,
  D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
  D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON = 0x400,
  D3D11_FORMAT_SUPPORT_MIP = 0x1000,
  D3D11_FORMAT_SUPPORT_MIP_AUTOGEN = 0x2000,
  D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
  D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000,
  D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000,
  D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE = 0x40000,
  D3D11_FORMAT_SUPPORT_DISPLAY = 0x80000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD = 0x400000,
};

// Selects which member of the union in D3D11_SHADER_RESOURCE_VIEW_DESC is read. The three view
// enums number their kinds separately, so a value must not be carried from one to another.
enum D3D11_SRV_DIMENSION : int32_t {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_BUFFER = 1,
  D3D11_SRV_DIMENSION_TEXTURE1D = 2,
  D3D11_SRV_DIMENSION_TEXTURE1DARRAY = 3,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
  D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
  D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
  D3D11_SRV_DIMENSION_TEXTURE3D = 8,
  D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
  D3D11_SRV_DIMENSION_TEXTURECUBEARRAY = 10,
  D3D11_SRV_DIMENSION_BUFFEREX = 11,
};
// The first nine values match those of D3D11_SRV_DIMENSION, but the cube kinds are absent: a
// cube's faces are rendered to as slices of a 2D array.
enum D3D11_RTV_DIMENSION : int32_t {
  D3D11_RTV_DIMENSION_UNKNOWN = 0,
  D3D11_RTV_DIMENSION_BUFFER = 1,
  D3D11_RTV_DIMENSION_TEXTURE1D = 2,
  D3D11_RTV_DIMENSION_TEXTURE1DARRAY = 3,
  D3D11_RTV_DIMENSION_TEXTURE2D = 4,
  D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
  D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
  D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};
// There is no buffer kind here, so the texture kinds sit one lower than in the other two view
// enums: a 2D texture is 3, not 4.
enum D3D11_DSV_DIMENSION : int32_t {
  D3D11_DSV_DIMENSION_UNKNOWN = 0,
  D3D11_DSV_DIMENSION_TEXTURE1D = 1,
  D3D11_DSV_DIMENSION_TEXTURE1DARRAY = 2,
  D3D11_DSV_DIMENSION_TEXTURE2D = 3,
  D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
  D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
  D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY = 6,
};

struct D3D11_BUFFER_DESC {
  // Size in bytes. For a constant buffer it must be a multiple of 16, so 20 bytes of data need a
  // buffer of 32.
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  // Element size of a structured buffer; it has no meaning for vertex, index or constant buffers.
  UINT StructureByteStride;
};
struct D3D11_TEXTURE1D_DESC {
  UINT Width;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};
struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  // 0 asks for the full chain down to 1x1. The larger side decides its length: 256x64 gives 9
  // levels, from 256 down through 1, while the shorter side stays at 1 once it gets there. GetDesc
  // reports the resulting count. A multisampled texture must have exactly 1.
  UINT MipLevels;
  // Number of slices, at least 1 even for a plain texture. A subresource index is mip + slice *
  // MipLevels, so mip 2 of slice 3 with 9 levels is 2 + 27 = 29.
  UINT ArraySize;
  DXGI_FORMAT Format;
  // A count of 1 and a quality of 0 mean no multisampling; a zeroed count is not valid.
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};
// Has no ArraySize, because 3D textures cannot form arrays. Depth halves from one mip level to the
// next just as width and height do, so the whole volume of one level is a single subresource.
struct D3D11_TEXTURE3D_DESC {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  DXGI_FORMAT Format;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};
// Initial contents of one subresource. The create methods take a pointer to an array of these,
// with one entry per subresource in index order: a texture of 3 mips and 2 slices needs 6 entries,
// all mips of slice 0 first.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  // Read during the create call; the caller may free the memory once that returns.
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};
// Filled by Map. Step from row to row by RowPitch and not by the width in bytes, since rows may be
// padded: 100 pixels of 4 bytes take 400 bytes, but the pitch may be larger.
struct D3D11_MAPPED_SUBRESOURCE {
  // Valid until the matching Unmap. Memory mapped for writing should not be read back, as it may
  // be write-combined and very slow.
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};
static_assert(sizeof(D3D11_BUFFER_DESC) == 24);
// Five 4-byte fields put SampleDesc at 20; its 8 bytes put Usage at 28, and four more fields end
// at 44.
static_assert(sizeof(D3D11_TEXTURE2D_DESC) == 44 && offsetof(D3D11_TEXTURE2D_DESC, Usage) == 28);
static_assert(sizeof(D3D11_TEXTURE3D_DESC) == 36);
// These sizes hold for 8-byte pointers: 8 + 4 + 4 = 16. A build with 4-byte pointers would get 12
// and stop here.
static_assert(sizeof(D3D11_SUBRESOURCE_DATA) == 16 && sizeof(D3D11_MAPPED_SUBRESOURCE) == 16);
// Measured in pixels of the render target, but as floats, so fractions are allowed. MinDepth and
// MaxDepth must lie between 0 and 1.
struct D3D11_VIEWPORT {
  FLOAT TopLeftX;
  FLOAT TopLeftY;
  FLOAT Width;
  FLOAT Height;
  FLOAT MinDepth;
  FLOAT MaxDepth;
};
// Right, bottom and back are exclusive: left 16 and right 48 cover 32 texels. For a buffer the
// units are bytes, with top and front 0 and bottom and back 1. A box with no extent makes a copy
// do nothing.
struct D3D11_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};
// RECT holds left, top, right and bottom edges, not a width and height, so a 100x50 area at (10,
// 20) is {10, 20, 110, 70}.
typedef RECT D3D11_RECT;
// One input of the vertex shader. SemanticName and SemanticIndex must match the shader's input
// signature, while InputSlot says which buffer from IASetVertexBuffers holds the data.
struct D3D11_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  // Byte offset within one vertex. D3D11_APPEND_ALIGNED_ELEMENT puts the element right after the
  // previous one in its slot, so after three floats at offset 0 it means 12.
  UINT AlignedByteOffset;
  // Takes the values of D3D11_INPUT_CLASSIFICATION.
  int32_t InputSlotClass;
  // Instances drawn before the data moves on by one element: with 2, instances 0 and 1 share an
  // element. Must be 0 for per-vertex data.
  UINT InstanceDataStepRate;
};
struct D3D11_MIP_RANGE {  // the mip range of a 1D, 2D, 3D or cube view
  UINT MostDetailedMip;
  // -1, that is 0xFFFFFFFF, takes all levels from MostDetailedMip down: with 8 levels and a
  // MostDetailedMip of 3, that is 5.
  UINT MipLevels;
};
struct D3D11_MIP_ARRAY_RANGE {  // the mip range and array slices of an array view
  UINT MostDetailedMip;
  UINT MipLevels;
  UINT FirstArraySlice;
  UINT ArraySize;
};
// Format may differ from the resource's own when the resource was created typeless. ViewDimension
// must be set to match the union member that is filled in, since nothing else tells the runtime
// which one is in use.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  union {
    struct { UINT FirstElement; UINT NumElements; } Buffer;
    D3D11_MIP_RANGE Texture1D;
    D3D11_MIP_ARRAY_RANGE Texture1DArray;
    D3D11_MIP_RANGE Texture2D;
    D3D11_MIP_ARRAY_RANGE Texture2DArray;
    struct { UINT UnusedField_NothingToDefine; } Texture2DMS;
    struct { UINT FirstArraySlice; UINT ArraySize; } Texture2DMSArray;
    D3D11_MIP_RANGE Texture3D;
    D3D11_MIP_RANGE TextureCube;
    // The start is counted in faces but the length in cubes: First2DArrayFace 6 with NumCubes 2
    // covers slices 6 to 17.
    struct { UINT MostDetailedMip; UINT MipLevels; UINT First2DArrayFace; UINT NumCubes; } TextureCubeArray;
    struct { UINT FirstElement; UINT NumElements; UINT Flags; } BufferEx;
  };
};
// Format and ViewDimension take 8 bytes, and the largest union members hold four UINTs, which
// gives 8 + 16 = 24.
static_assert(sizeof(D3D11_SHADER_RESOURCE_VIEW_DESC) == 24 && offsetof(D3D11_SHADER_RESOURCE_VIEW_DESC, Texture2D) == 8);
struct D3D11_SLICE_RANGE {  // one mip level of an array
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
// Describes one mip level only, since drawing goes to a single level at a time; array and volume
// kinds can still expose several slices of it.
struct D3D11_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_RTV_DIMENSION ViewDimension;
  union {
    struct { UINT FirstElement; UINT NumElements; } Buffer;
    struct { UINT MipSlice; } Texture1D;
    D3D11_SLICE_RANGE Texture1DArray;
    struct { UINT MipSlice; } Texture2D;
    D3D11_SLICE_RANGE Texture2DArray;
    struct { UINT UnusedField_NothingToDefine; } Texture2DMS;
    struct { UINT FirstArraySlice; UINT ArraySize; } Texture2DMSArray;
    // Selects depth slices of the chosen level, counted at that level: a volume 32 deep has 8
    // slices at MipSlice 2. A WSize of -1 takes all from FirstWSlice on.
    struct { UINT MipSlice; UINT FirstWSlice; UINT WSize; } Texture3D;
  };
};
// The union's largest members hold three UINTs here, so 8 + 12 = 20.
static_assert(sizeof(D3D11_RENDER_TARGET_VIEW_DESC) == 20);
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_DSV_DIMENSION ViewDimension;
  // 0 for an ordinary view. Nonzero values make depth or stencil read-only, so the same texture
  // can be sampled while bound. This field moves the union to offset 12, unlike in the other two
  // view descriptions.
  UINT Flags;
  union {
    struct { UINT MipSlice; } Texture1D;
    D3D11_SLICE_RANGE Texture1DArray;
    struct { UINT MipSlice; } Texture2D;
    D3D11_SLICE_RANGE Texture2DArray;
    struct { UINT UnusedField_NothingToDefine; } Texture2DMS;
    struct { UINT FirstArraySlice; UINT ArraySize; } Texture2DMSArray;
  };
};
static_assert(sizeof(D3D11_DEPTH_STENCIL_VIEW_DESC) == 24 && offsetof(D3D11_DEPTH_STENCIL_VIEW_DESC, Texture2D) == 12);
struct D3D11_UNORDERED_ACCESS_VIEW_DESC;

// ---- pipeline state
#define D3D11_APPEND_ALIGNED_ELEMENT 0xFFFFFFFFu
// Must agree with the RenderTarget[8] array in D3D11_BLEND_DESC.
#define D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT 8u
// Valid slots for the SetConstantBuffers methods are 0 to 13, so start + count may not exceed 14.
// The same rule holds for the limits that follow.
#define D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT 14u
#define D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT 128u
#define D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT 16u
#define D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT 32u
#define D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE 16u
// All bits set, so OMSetBlendState leaves every sample enabled; a mask of 0 would write nothing.
#define D3D11_DEFAULT_SAMPLE_MASK 0xFFFFFFFFu
// Largest finite float, used as MaxLOD to leave the mip range open at the far end.
#define D3D11_FLOAT32_MAX 3.402823466e+38f

enum D3D11_INPUT_CLASSIFICATION : int32_t { D3D11_INPUT_PER_VERTEX_DATA = 0, D3D11_INPUT_PER_INSTANCE_DATA = 1 };
// Values start at 1, so a zeroed description is not valid even with blending off: fill the factors
// with ONE and ZERO. Numbers 12 and 13 are unused here, which matters to tables indexed by these
// values.
enum D3D11_BLEND : int32_t {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_COLOR = 3,
  D3D11_BLEND_INV_SRC_COLOR = 4,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
  D3D11_BLEND_DEST_ALPHA = 7,
  D3D11_BLEND_INV_DEST_ALPHA = 8,
  D3D11_BLEND_DEST_COLOR = 9,
  D3D11_BLEND_INV_DEST_COLOR = 10,
  D3D11_BLEND_SRC_ALPHA_SAT = 11,
  D3D11_BLEND_BLEND_FACTOR = 14,
  D3D11_BLEND_INV_BLEND_FACTOR = 15,
  // The SRC1 factors use the pixel shader's second colour output. With them, drawing is limited to
  // one render target.
  D3D11_BLEND_SRC1_COLOR = 16,
  D3D11_BLEND_INV_SRC1_COLOR = 17,
  D3D11_BLEND_SRC1_ALPHA = 18,
  D3D11_BLEND_INV_SRC1_ALPHA = 19,
};
// SUBTRACT takes destination from source and REV_SUBTRACT takes source from destination. MIN and
// MAX ignore the blend factors.
enum D3D11_BLEND_OP : int32_t {
  D3D11_BLEND_OP_ADD = 1,
  D3D11_BLEND_OP_SUBTRACT = 2,
  D3D11_BLEND_OP_REV_SUBTRACT = 3,
  D3D11_BLEND_OP_MIN = 4,
  D3D11_BLEND_OP_MAX = 5,
};
// Bits for RenderTargetWriteMask: red and alpha alone are 1 | 8 = 9, and a mask of 0 writes no
// colour.
enum D3D11_COLOR_WRITE_ENABLE : int32_t {
  D3D11_COLOR_WRITE_ENABLE_RED = 1,
  D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
  D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
  D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
  D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};
// The new value stands on the left: LESS passes when the incoming depth is below the stored one.
// Value - 1 is a bit mask with less = 1, equal = 2 and greater = 4; for example GREATER_EQUAL is
// 7, and 7 - 1 = 6 = 4 | 2.
enum D3D11_COMPARISON_FUNC : int32_t {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_LESS = 2,
  D3D11_COMPARISON_EQUAL = 3,
  D3D11_COMPARISON_LESS_EQUAL = 4,
  D3D11_COMPARISON_GREATER = 5,
  D3D11_COMPARISON_NOT_EQUAL = 6,
  D3D11_COMPARISON_GREATER_EQUAL = 7,
  D3D11_COMPARISON_ALWAYS = 8,
};
enum D3D11_DEPTH_WRITE_MASK : int32_t { D3D11_DEPTH_WRITE_MASK_ZERO = 0, D3D11_DEPTH_WRITE_MASK_ALL = 1 };
// The SAT forms stop at 0 and 255, while INCR and DECR wrap around: INCR turns 255 into 0, where
// INCR_SAT keeps 255.
enum D3D11_STENCIL_OP : int32_t {
  D3D11_STENCIL_OP_KEEP = 1,
  D3D11_STENCIL_OP_ZERO = 2,
  D3D11_STENCIL_OP_REPLACE = 3,
  D3D11_STENCIL_OP_INCR_SAT = 4,
  D3D11_STENCIL_OP_DECR_SAT = 5,
  D3D11_STENCIL_OP_INVERT = 6,
  D3D11_STENCIL_OP_INCR = 7,
  D3D11_STENCIL_OP_DECR = 8,
};
// The values start at 2, so a zeroed rasterizer description has no valid fill mode, nor a valid
// cull mode.
enum D3D11_FILL_MODE : int32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : int32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
// Built from bits: 0x1 makes mip filtering linear, 0x4 magnification and 0x10 minification, while
// 0x80 adds comparison. So 0x80 + 0x10 + 0x4 = 0x94 is comparison with linear min and mag and
// point mip. Anisotropic is 0x55, that is 0x40 on top of all three linear bits.
enum D3D11_FILTER : int32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
  D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
  D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
  D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
  D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
  D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55,
  D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
  D3D11_FILTER_COMPARISON_MIN_MAG_POINT_MIP_LINEAR = 0x81,
  D3D11_FILTER_COMPARISON_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x84,
  D3D11_FILTER_COMPARISON_MIN_POINT_MAG_MIP_LINEAR = 0x85,
  D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_MIP_POINT = 0x90,
  D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x91,
  D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
  D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
  D3D11_FILTER_COMPARISON_ANISOTROPIC = 0xD5,
};
// Decides what a coordinate outside 0 to 1 reads: 1.25 becomes 0.25 with WRAP, 0.75 with MIRROR
// and the edge texel with CLAMP, while BORDER returns the sampler's BorderColor.
enum D3D11_TEXTURE_ADDRESS_MODE : int32_t {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
  D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable;
  D3D11_BLEND SrcBlend;
  D3D11_BLEND DestBlend;
  D3D11_BLEND_OP BlendOp;
  // The alpha factors may not be _COLOR values.
  D3D11_BLEND SrcBlendAlpha;
  D3D11_BLEND DestBlendAlpha;
  D3D11_BLEND_OP BlendOpAlpha;
  // Applies even when BlendEnable is false, so a zeroed mask silently drops all colour output.
  UINT8 RenderTargetWriteMask;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable;
  // When false, RenderTarget[0] governs all targets and the other seven entries are ignored.
  BOOL IndependentBlendEnable;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
// StencilFailOp runs when the stencil test fails, StencilDepthFailOp when it passes but depth
// fails, and StencilPassOp when both pass.
struct D3D11_DEPTH_STENCILOP_DESC {
  D3D11_STENCIL_OP StencilFailOp;
  D3D11_STENCIL_OP StencilDepthFailOp;
  D3D11_STENCIL_OP StencilPassOp;
  D3D11_COMPARISON_FUNC StencilFunc;
};
struct D3D11_DEPTH_STENCIL_DESC {
  BOOL DepthEnable;
  // Takes effect only with DepthEnable set: turning the depth test off also stops depth writes. To
  // write without testing, keep it on and use D3D11_COMPARISON_ALWAYS.
  D3D11_DEPTH_WRITE_MASK DepthWriteMask;
  D3D11_COMPARISON_FUNC DepthFunc;
  BOOL StencilEnable;
  // The read mask is applied to both the reference value and the stored value before they are
  // compared; the write mask limits which bits an operation may change.
  UINT8 StencilReadMask;
  UINT8 StencilWriteMask;
  D3D11_DEPTH_STENCILOP_DESC FrontFace;
  D3D11_DEPTH_STENCILOP_DESC BackFace;
};
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  // Decides which winding is the front, so it swaps the meaning of CULL_FRONT and CULL_BACK and of
  // the two faces in the stencil description.
  BOOL FrontCounterClockwise;
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  // Until this is true, rectangles from RSSetScissorRects have no effect. Once true, at least one
  // must be set, or nothing is drawn.
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
};
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter;
  D3D11_TEXTURE_ADDRESS_MODE AddressU;
  D3D11_TEXTURE_ADDRESS_MODE AddressV;
  D3D11_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  // From 1 to 16, used only by the anisotropic filters.
  UINT MaxAnisotropy;
  // Used only by the comparison filters, though it should hold a valid value regardless.
  D3D11_COMPARISON_FUNC ComparisonFunc;
  FLOAT BorderColor[4];
  FLOAT MinLOD;
  // A zeroed MaxLOD pins sampling to the most detailed level; use D3D11_FLOAT32_MAX for no limit.
  FLOAT MaxLOD;
};
static_assert(sizeof(D3D11_INPUT_ELEMENT_DESC) == 32 && offsetof(D3D11_INPUT_ELEMENT_DESC, Format) == 12);
// Seven 4-byte fields and the one-byte mask make 29, padded to 32; two BOOLs and eight such
// entries make 8 + 256 = 264.
static_assert(sizeof(D3D11_RENDER_TARGET_BLEND_DESC) == 32 && sizeof(D3D11_BLEND_DESC) == 264);
// The two mask bytes sit at 16 and 17, and two bytes of padding bring FrontFace to 20. Each face
// takes 16, ending at 52.
static_assert(sizeof(D3D11_DEPTH_STENCIL_DESC) == 52 && offsetof(D3D11_DEPTH_STENCIL_DESC, FrontFace) == 20);
static_assert(sizeof(D3D11_RASTERIZER_DESC) == 40);
// Seven 4-byte fields come before BorderColor at 28; its 16 bytes and the two LOD limits end at
// 52.
static_assert(sizeof(D3D11_SAMPLER_DESC) == 52 && offsetof(D3D11_SAMPLER_DESC, BorderColor) == 28);
// Incomplete types: pointers to them can be passed on, but code using this header cannot read
// their fields or take their size.
struct D3D11_QUERY_DESC;
struct D3D11_COUNTER_DESC;
struct D3D11_COUNTER_INFO;
struct D3D11_SO_DECLARATION_ENTRY;

struct ID3D11Device;
struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;
struct ID3D11CommandList;
struct ID3D11Query;
struct ID3D11Predicate;
struct ID3D11Counter;
struct ID3D11UnorderedAccessView;
struct ID3D11DeviceContext;

// Everything a device creates.
struct ID3D11DeviceChild : IUnknown {
  // As with other COM getters, the returned pointer carries a reference that the caller must
  // release.
  virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) = 0;
  // size goes in as the room at data and comes out as the bytes stored; a null data asks for the
  // size alone. An interface stored by SetPrivateDataInterface comes back with a reference added.
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID name, UINT* size, void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID name, UINT size, const void* data) = 0;
  // The object holds a reference to the stored interface until it is replaced or the object itself
  // is destroyed, unlike SetPrivateData, which stores plain bytes.
  virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID name, const IUnknown* object) = 0;
};

// Three methods of IUnknown and four of ID3D11DeviceChild come first, so GetType is slot 7 and the
// GetDesc of each derived resource is slot 10.
struct ID3D11Resource : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
  virtual void STDMETHODCALLTYPE SetEvictionPriority(UINT priority) = 0;
  virtual UINT STDMETHODCALLTYPE GetEvictionPriority() = 0;
};
struct ID3D11Buffer : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
struct ID3D11Texture1D : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE1D_DESC* desc) = 0;
};
struct ID3D11Texture2D : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
struct ID3D11Texture3D : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};

// A view keeps its resource alive, so the creator may release the resource once the view exists.
// GetResource returns it with a reference added.
struct ID3D11View : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) = 0;
};
struct ID3D11ShaderResourceView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};
struct ID3D11DepthStencilView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};

// The layout and shader types add no methods; being separate types keeps a shader from being bound
// to the wrong stage.
struct ID3D11InputLayout : ID3D11DeviceChild {};
struct ID3D11VertexShader : ID3D11DeviceChild {};
struct ID3D11HullShader : ID3D11DeviceChild {};
struct ID3D11DomainShader : ID3D11DeviceChild {};
struct ID3D11GeometryShader : ID3D11DeviceChild {};
struct ID3D11PixelShader : ID3D11DeviceChild {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};
struct ID3D11BlendState : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC* desc) = 0;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};
struct ID3D11RasterizerState : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};
struct ID3D11SamplerState : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};
// Base of what Begin, End and GetData take. ID3D11Query and ID3D11Predicate are only declared
// above, so a pointer to one does not convert to this type implicitly.
struct ID3D11Asynchronous : ID3D11DeviceChild {
  virtual UINT STDMETHODCALLTYPE GetDataSize() = 0;
};

// Records or issues commands and holds the pipeline's current bindings, which persist from draw to
// draw until replaced or cleared. The first method has slot 7, and inserting, removing or swapping
// any line would send calls after it to the wrong function. A context is not meant for use by
// several threads at once.
struct ID3D11DeviceContext : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  // A null shader switches the stage off. instances and count matter only for shaders with class
  // linkage; otherwise they are null and 0.
  virtual void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void STDMETHODCALLTYPE PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  // baseVertex is added to each index before the vertex is fetched, so index 5 with a base of 100
  // reads vertex 105. It is signed and may be negative.
  virtual void STDMETHODCALLTYPE DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) = 0;
  virtual void STDMETHODCALLTYPE Draw(UINT vertexCount, UINT startVertex) = 0;
  // Pair each successful call with Unmap for the same subresource before the GPU uses it. It can
  // fail, for instance when the device is lost, and mapped must then not be used.
  virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  virtual void STDMETHODCALLTYPE PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) = 0;
  // buffers, strides and offsets are parallel arrays of count entries; strides and offsets are in
  // bytes.
  virtual void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides, const UINT* offsets) = 0;
  // Format must be 16-bit or 32-bit unsigned integer indices; offset is in bytes, whereas
  // startIndex in the draw calls counts indices.
  virtual void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
  virtual void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex, UINT startInstance) = 0;
  virtual void STDMETHODCALLTYPE DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) = 0;
  virtual void STDMETHODCALLTYPE GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void STDMETHODCALLTYPE VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void STDMETHODCALLTYPE VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* async) = 0;
  virtual void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) = 0;
  // Returns S_FALSE while the GPU has not finished, which SUCCEEDED accepts, so compare with S_OK
  // before reading data.
  virtual HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) = 0;
  virtual void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* predicate, BOOL value) = 0;
  virtual void STDMETHODCALLTYPE GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void STDMETHODCALLTYPE GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  // Replaces all target slots: those beyond count are unbound. A resource still bound as a shader
  // input cannot also be a target, so the runtime nulls the conflicting shader view.
  virtual void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) = 0;
  virtual void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth, UINT uavStart, UINT uavCount, ID3D11UnorderedAccessView* const* uavs, const UINT* initialCounts) = 0;
  // A null state restores default blending, and a null factor means 1, 1, 1, 1.
  virtual void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) = 0;
  virtual void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
  virtual void STDMETHODCALLTYPE SOSetTargets(UINT count, ID3D11Buffer* const* targets, const UINT* offsets) = 0;
  virtual void STDMETHODCALLTYPE DrawAuto() = 0;
  // args holds five UINTs in the order of DrawIndexedInstanced's parameters, 20 bytes starting at
  // offset, which must be a multiple of 4.
  virtual void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* args, UINT offset) = 0;
  virtual void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* args, UINT offset) = 0;
  virtual void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) = 0;
  virtual void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* args, UINT offset) = 0;
  virtual void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* state) = 0;
  // Sets all viewports at once; any beyond count are disabled. RSSetScissorRects works the same
  // way.
  virtual void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
  virtual void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;
  // A null box copies the whole source subresource to (x, y, z). There is no scaling, and the
  // region has to fit the destination.
  virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* destination, UINT destSub, UINT x, UINT y, UINT z, ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box) = 0;
  virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
  // The data is copied before the call returns, so the caller may reuse it. Not for dynamic or
  // immutable resources. rowPitch is the distance between source rows, and depthPitch matters only
  // for 3D textures.
  virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* destination, UINT destSub, const D3D11_BOX* box, const void* data, UINT rowPitch, UINT depthPitch) = 0;
  virtual void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* destination, UINT offset, ID3D11UnorderedAccessView* source) = 0;
  virtual void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) = 0;
  virtual void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view, const UINT values[4]) = 0;
  virtual void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) = 0;
  // The whole view is cleared, whatever the viewport and scissor rectangles say; depth must be
  // between 0 and 1.
  virtual void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil) = 0;
  virtual void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* view) = 0;
  virtual void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* resource, FLOAT minLod) = 0;
  virtual FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* resource) = 0;
  // Averages a multisampled source into a single-sampled destination; format matters when the
  // textures are typeless.
  virtual void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* destination, UINT destSub, ID3D11Resource* source, UINT sourceSub, DXGI_FORMAT format) = 0;
  // With restoreState false the context comes back in its default state, so the caller must bind
  // everything again before drawing.
  virtual void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* list, BOOL restoreState) = 0;
  virtual void STDMETHODCALLTYPE HSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void STDMETHODCALLTYPE HSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void STDMETHODCALLTYPE HSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void STDMETHODCALLTYPE DSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void STDMETHODCALLTYPE DSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void STDMETHODCALLTYPE DSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void STDMETHODCALLTYPE CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views, const UINT* initialCounts) = 0;
  virtual void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void STDMETHODCALLTYPE CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void STDMETHODCALLTYPE CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  // The Get methods from here on add a reference to each interface they return, and empty slots
  // come back null. Code that saves and restores state must release them, or the objects leak.
  virtual void STDMETHODCALLTYPE VSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void STDMETHODCALLTYPE PSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void STDMETHODCALLTYPE PSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void STDMETHODCALLTYPE PSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** layout) = 0;
  virtual void STDMETHODCALLTYPE IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) = 0;
  virtual void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) = 0;
  virtual void STDMETHODCALLTYPE GSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;
  virtual void STDMETHODCALLTYPE VSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void STDMETHODCALLTYPE VSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** predicate, BOOL* value) = 0;
  virtual void STDMETHODCALLTYPE GSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void STDMETHODCALLTYPE GSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void STDMETHODCALLTYPE OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) = 0;
  virtual void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth, UINT uavStart, UINT uavCount, ID3D11UnorderedAccessView** uavs) = 0;
  virtual void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sampleMask) = 0;
  virtual void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) = 0;
  virtual void STDMETHODCALLTYPE SOGetTargets(UINT count, ID3D11Buffer** targets) = 0;
  virtual void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** state) = 0;
  // count goes in as the room in the array and comes out as the number bound; a null array asks
  // for the count alone.
  virtual void STDMETHODCALLTYPE RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) = 0;
  virtual void STDMETHODCALLTYPE RSGetScissorRects(UINT* count, D3D11_RECT* rects) = 0;
  virtual void STDMETHODCALLTYPE HSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void STDMETHODCALLTYPE HSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void STDMETHODCALLTYPE HSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void STDMETHODCALLTYPE DSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void STDMETHODCALLTYPE DSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void STDMETHODCALLTYPE DSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void STDMETHODCALLTYPE CSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) = 0;
  virtual void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void STDMETHODCALLTYPE CSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void STDMETHODCALLTYPE CSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void STDMETHODCALLTYPE ClearState() = 0;
  // Submits queued commands without waiting for them to finish.
  virtual void STDMETHODCALLTYPE Flush() = 0;
};

// Creates objects and answers capability questions, while drawing goes through the context. Its
// methods start at slot 3, right after IUnknown. Each created object is returned with one
// reference owned by the caller.
struct ID3D11Device : IUnknown {
  // data may be null, which leaves the contents undefined, except for immutable usage, where it is
  // required.
  virtual HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture1D** texture) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** texture) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** texture) = 0;
  // A null desc views the whole resource in its own format, which fails for a typeless resource
  // because that has no format to read by.
  virtual HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc, ID3D11UnorderedAccessView** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, ID3D11DepthStencilView** view) = 0;
  // code is compiled vertex shader bytecode, used to check the elements against the shader's
  // inputs. The layout then works with any vertex shader whose input signature matches.
  virtual HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T codeSize, ID3D11InputLayout** layout) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T size, const D3D11_SO_DECLARATION_ENTRY* entries, UINT entryCount, const UINT* strides, UINT strideCount, UINT rasterizedStream, ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateHullShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11HullShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11DomainShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11ComputeShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** linkage) = 0;
  // State objects are immutable and shared: asking again for an identical description returns the
  // existing object with another reference, so each successful call still needs its own Release.
  virtual HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** counter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE resource, REFIID iid, void** object) = 0;
  // support receives a mask of D3D11_FORMAT_SUPPORT bits; check the result code first, as the call
  // can fail for an unsupported format.
  virtual HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
  // 0 levels means the format and sample count cannot be used together; otherwise valid qualities
  // run from 0 to levels - 1.
  virtual HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) = 0;
};

// Type for a pointer to D3D11CreateDevice, so that it can be looked up at run time. A non-null
// adapter requires the unknown driver type. levels is tried in order, so list the highest first,
// and obtained receives the one chosen.
typedef HRESULT(WINAPI* PFN_D3D11_CREATE_DEVICE)(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags, const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
