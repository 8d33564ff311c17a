// Korvan platform layer: Direct3D 9 (and 9Ex) as far as the library reaches
// it: the object, the device, the swap chain, surfaces, textures and buffers,
// in their published method order (each interface up to the last method the
// library calls), with the structures and values they take. Structures only
// passed on by pointer to methods the library never calls stay declared.
#pragma once

#include <windows.h>

#include "unknwn.h"

// Passed as the argument of Direct3DCreate9; the runtime compares it with its own number and
// returns a null object when they do not match.
#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define D3D_OK S_OK

// Behavior bits for CreateDevice. Exactly one of the software, hardware and mixed
// vertex-processing bits must be present, and the pure-device bit is valid only together with the
// hardware one. Without FPU_PRESERVE the runtime may switch the calling thread's x87 unit to
// single precision, which changes the results of unrelated double arithmetic on that thread.
#define D3DCREATE_FPU_PRESERVE 0x00000002u
#define D3DCREATE_MULTITHREADED 0x00000004u
#define D3DCREATE_PUREDEVICE 0x00000010u
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020u
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040u
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080u

// This bit belongs in D3DPRESENT_PARAMETERS::Flags, while the INTERVAL values below go in
// PresentationInterval. The two fields share small numbers (both have a 1), so putting a value in
// the wrong field compiles without complaint.
#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x00000001u
#define D3DPRESENT_INTERVAL_DEFAULT 0x00000000u
#define D3DPRESENT_INTERVAL_ONE 0x00000001u
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000u

// Flags for Clear, combined with OR. Asking for depth or stencil when no depth-stencil surface is
// bound makes the whole call fail, so the flags have to follow what is attached at that moment.
#define D3DCLEAR_TARGET 0x00000001u
#define D3DCLEAR_ZBUFFER 0x00000002u
#define D3DCLEAR_STENCIL 0x00000004u

// Flags for the Lock methods. DISCARD and NOOVERWRITE are meant for resources created with
// D3DUSAGE_DYNAMIC: the first gives up the old contents so the driver can hand back fresh memory,
// the second promises not to touch data that queued draws still read.
#define D3DLOCK_READONLY 0x00000010u
#define D3DLOCK_DISCARD 0x00002000u
#define D3DLOCK_NOOVERWRITE 0x00001000u

// Minification bits start at bit 8 and magnification bits at bit 24, so a MAGF bit is its MINF
// partner shifted left by 16: 0x200 << 16 is 0x02000000.
#define D3DPTFILTERCAPS_MINFLINEAR 0x00000200u
#define D3DPTFILTERCAPS_MAGFLINEAR 0x02000000u

// The position kinds are values of one field, not independent flags. Compare them after masking:
// XYZB1 is 0x006, so a plain test against XYZ (0x002) is also true for it, while (fvf &
// D3DFVF_POSITION_MASK) == D3DFVF_XYZ is not.
#define D3DFVF_XYZ 0x002u
#define D3DFVF_XYZRHW 0x004u
#define D3DFVF_XYZB1 0x006u
#define D3DFVF_XYZB2 0x008u
#define D3DFVF_XYZB3 0x00Au
#define D3DFVF_XYZB4 0x00Cu
#define D3DFVF_XYZB5 0x00Eu
#define D3DFVF_XYZW 0x4002u
#define D3DFVF_POSITION_MASK 0x400Eu
// From here to SPECULAR the bits are independent, each adding one component to the vertex.
// Components lie in memory in a fixed order (position, normal, point size, diffuse, specular,
// texture coordinates), whichever order the bits are combined in.
#define D3DFVF_NORMAL 0x010u
#define D3DFVF_PSIZE 0x020u
#define D3DFVF_DIFFUSE 0x040u
#define D3DFVF_SPECULAR 0x080u
// The number of texture-coordinate sets is a count held in bits 8 to 11. For XYZ | NORMAL | TEX2 =
// 0x212, masking gives 0x200 and shifting right by 8 gives 2.
#define D3DFVF_TEXCOUNT_MASK 0xF00u
#define D3DFVF_TEXCOUNT_SHIFT 8
#define D3DFVF_TEX0 0x000u
#define D3DFVF_TEX1 0x100u
#define D3DFVF_TEX2 0x200u
#define D3DFVF_TEX8 0x800u
// Either LASTBETA bit changes the meaning of the last blend value of an XYZBn position: its four
// bytes then hold packed matrix indices and not a float weight, so code that computes offsets or
// declarations must treat it separately.
#define D3DFVF_LASTBETA_UBYTE4 0x1000u
#define D3DFVF_LASTBETA_D3DCOLOR 0x8000u
// Texture-coordinate sizes of set n: bits 16 + 2n (0 two, 1 three, 2 four, 3 one).
#define D3DFVF_TEXCOORDSIZE1(n) (3u << ((n) * 2 + 16))
// Two coordinates is the encoding zero, so a vertex format that names no size has two-component
// sets. The argument is ignored and exists so that the four macros can be used alike.
#define D3DFVF_TEXCOORDSIZE2(n) (0u)
// For set 1 the shift is 1 * 2 + 16 = 18, giving 0x00040000. Sets run from 0 to 7; set 7 reaches
// bits 30 and 31, which is why the constants are unsigned.
#define D3DFVF_TEXCOORDSIZE3(n) (1u << ((n) * 2 + 16))
#define D3DFVF_TEXCOORDSIZE4(n) (2u << ((n) * 2 + 16))

// A texture argument is a source number in the low four bits plus optional modifier bits. TEXTURE
// | ALPHAREPLICATE is 0x22; masking with 0x0F gives back 2, the texture. Sources must be compared
// after masking, since they are numbers and not flags.
#define D3DTA_SELECTMASK 0x0000000Fu
#define D3DTA_DIFFUSE 0x00000000u
#define D3DTA_CURRENT 0x00000001u
#define D3DTA_TEXTURE 0x00000002u
#define D3DTA_TFACTOR 0x00000003u
#define D3DTA_SPECULAR 0x00000004u
#define D3DTA_TEMP 0x00000005u
#define D3DTA_CONSTANT 0x00000006u
#define D3DTA_COMPLEMENT 0x00000010u
#define D3DTA_ALPHAREPLICATE 0x00000020u

// The count is a number, and only PROJECTED is a flag to combine with it. COUNT3 | PROJECTED is
// 259 and makes the third coordinate the divisor; remove 256 before comparing the count.
#define D3DTTFF_DISABLE 0u
#define D3DTTFF_COUNT1 1u
#define D3DTTFF_COUNT2 2u
#define D3DTTFF_COUNT3 3u
#define D3DTTFF_COUNT4 4u
#define D3DTTFF_PROJECTED 256u

// Sampler numbers above the pixel-shader range. The vertex samplers follow one another, so vertex
// sampler n is 257 + n, and these numbers go to SetTexture and SetSamplerState like ordinary ones.
#define D3DDMAPSAMPLER 256u
#define D3DVERTEXTEXTURESAMPLER0 257u
// Terminator for an array of D3DVERTEXELEMENT9. CreateVertexDeclaration takes no element count and
// reads until it meets stream 0xFF, so an array without this last entry is read past its end. The
// 17 is D3DDECLTYPE_UNUSED.
#define D3DDECL_END() {0xFF, 0, 17, 0, 0, 0}

// Creation usages. Render targets and depth-stencil resources must live in D3DPOOL_DEFAULT, and
// DYNAMIC cannot be combined with D3DPOOL_MANAGED; creation fails for such pairs.
#define D3DUSAGE_RENDERTARGET 0x00000001u
#define D3DUSAGE_DEPTHSTENCIL 0x00000002u
#define D3DUSAGE_WRITEONLY 0x00000008u
#define D3DUSAGE_DYNAMIC 0x00000200u
#define D3DUSAGE_AUTOGENMIPMAP 0x00000400u
// The QUERY bits are questions for CheckDeviceFormat only. They ask whether a format can be
// filtered, blended after the pixel shader or read by a vertex shader, and are not valid usages
// when a resource is created.
#define D3DUSAGE_QUERY_FILTER 0x00020000u
#define D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING 0x00080000u
#define D3DUSAGE_QUERY_VERTEXTEXTURE 0x00100000u

// Each group of capability bits belongs to one field of D3DCAPS9, and the numbers repeat between
// groups: 0x800 is BLENDOP in PrimitiveMiscCaps but CUBEMAP in TextureCaps. The prefix in the name
// tells which field to test.
#define D3DPMISCCAPS_COLORWRITEENABLE 0x00000080u
#define D3DPMISCCAPS_TSSARGTEMP 0x00000400u
#define D3DPMISCCAPS_BLENDOP 0x00000800u
#define D3DPMISCCAPS_SEPARATEALPHABLEND 0x00020000u
// Read together with NONPOW2CONDITIONAL. POW2 clear means sizes are free; POW2 alone means powers
// of two are required; both set means other sizes work under limits such as clamped addressing and
// a single mip level.
#define D3DPTEXTURECAPS_POW2 0x00000002u
#define D3DPTEXTURECAPS_ALPHA 0x00000004u
#define D3DPTEXTURECAPS_SQUAREONLY 0x00000020u
#define D3DPTEXTURECAPS_NONPOW2CONDITIONAL 0x00000100u
#define D3DPTEXTURECAPS_MIPMAP 0x00004000u
#define D3DPTEXTURECAPS_VOLUMEMAP 0x00002000u
#define D3DPTEXTURECAPS_CUBEMAP 0x00000800u
#define D3DPTFILTERCAPS_MINFPOINT 0x00000100u
#define D3DPTFILTERCAPS_MINFANISOTROPIC 0x00000400u
#define D3DPTFILTERCAPS_MIPFPOINT 0x00010000u
#define D3DPTFILTERCAPS_MIPFLINEAR 0x00020000u
#define D3DPTFILTERCAPS_MAGFPOINT 0x01000000u
#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000u
#define D3DDEVCAPS_HWRASTERIZATION 0x00080000u
// Tested against Caps2, not Caps. Without it, textures cannot be created with D3DUSAGE_DYNAMIC.
#define D3DCAPS2_DYNAMICTEXTURES 0x20000000u
// Builds a number that can be ordered against VertexShaderVersion: (3, 0) gives 0xFFFE0300 and (2,
// 0) gives 0xFFFE0200. The high word differs for pixel shaders, so compare a version only with one
// of the same kind. The minor part is not masked and must stay below 256.
#define D3DVS_VERSION(major, minor) (0xFFFE0000u | ((major) << 8) | (minor))
#define D3DPS_VERSION(major, minor) (0xFFFF0000u | ((major) << 8) | (minor))

#ifndef MAKEFOURCC
// The first character goes in the lowest byte: 'D', 'X', 'T', '1' gives 0x31545844, the value of
// D3DFMT_DXT1. Narrowing to uint8_t first keeps a negative char from spreading its sign bits over
// the other bytes, and widening to unsigned makes the shift by 24 well defined.
#define MAKEFOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#endif

// A success code: the top bit is clear, so FAILED() does not catch it and a caller that wants to
// pause drawing must compare for it. It differs from D3DERR_DEVICELOST only in that top bit.
#define S_PRESENT_OCCLUDED ((HRESULT)0x08760868)
#define D3DERR_WRONGTEXTUREFORMAT ((HRESULT)0x88760818)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017C)
// DEVICELOST means the device cannot be restored yet, so keep polling TestCooperativeLevel.
// DEVICENOTRESET means Reset may now be tried. Treating the two alike leads either to failing
// resets or to a device that never comes back.
#define D3DERR_DEVICELOST ((HRESULT)0x88760868)
#define D3DERR_DEVICENOTRESET ((HRESULT)0x88760869)
#define D3DERR_NOTAVAILABLE ((HRESULT)0x8876086A)
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086C)

// Packed as 0xAARRGGBB whatever the format of the target surface; opaque red is 0xFFFF0000.
typedef DWORD D3DCOLOR;

// The fixed 32-bit base lets four-character codes travel through the same type as the small
// numbers. Component names run from the highest bits to the lowest, so on a little-endian machine
// A8R8G8B8 lies in memory as B, G, R, A. The list is not strictly in numeric order, so use the
// values and not the positions.
enum D3DFORMAT : uint32_t {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_R8G8B8 = 20,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_X1R5G5B5 = 24,
  D3DFMT_A1R5G5B5 = 25,
  D3DFMT_A4R4G4B4 = 26,
  D3DFMT_A8 = 28,
  D3DFMT_R3G3B2 = 27,
  D3DFMT_A8R3G3B2 = 29,
  D3DFMT_X4R4G4B4 = 30,
  D3DFMT_A2B10G10R10 = 31,
  // The channel order is reversed against A8R8G8B8: the bytes in memory are R, G, B, A. Copying
  // between the two without swapping exchanges red and blue.
  D3DFMT_A8B8G8R8 = 32,
  D3DFMT_X8B8G8R8 = 33,
  D3DFMT_G16R16 = 34,
  D3DFMT_A2R10G10B10 = 35,
  D3DFMT_A16B16G16R16 = 36,
  D3DFMT_L8 = 50,
  D3DFMT_A8L8 = 51,
  D3DFMT_V8U8 = 60,
  D3DFMT_L16 = 81,
  // Block-compressed formats, equal to MAKEFOURCC of their letters. Data is stored in 4x4 pixel
  // blocks of 8 bytes for DXT1 and 16 bytes for the others, so size calculations must round width
  // and height up to whole blocks.
  D3DFMT_DXT1 = 0x31545844,
  D3DFMT_DXT2 = 0x32545844,
  D3DFMT_DXT3 = 0x33545844,
  D3DFMT_DXT4 = 0x34545844,
  D3DFMT_DXT5 = 0x35545844,
  // The depth format here whose surfaces may be locked by the CPU; D3DFMT_D16 has the same depth
  // but does not allow it.
  D3DFMT_D16_LOCKABLE = 70,
  D3DFMT_D32 = 71,
  D3DFMT_D24S8 = 75,
  D3DFMT_D24X8 = 77,
  D3DFMT_D16 = 80,
  D3DFMT_INDEX16 = 101,
  D3DFMT_INDEX32 = 102,
  D3DFMT_R16F = 111,
  D3DFMT_G16R16F = 112,
  D3DFMT_A16B16G16R16F = 113,
  D3DFMT_R32F = 114,
  D3DFMT_G32R32F = 115,
  D3DFMT_A32B32G32R32F = 116,
};
enum D3DDEVTYPE : int32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3, D3DDEVTYPE_NULLREF = 4 };
// From 2 upward the value is the number of samples, so four samples is the number 4 cast to this
// type. NONMASKABLE is different: there the quality level selects the mode.
enum D3DMULTISAMPLE_TYPE : int32_t { D3DMULTISAMPLE_NONE = 0, D3DMULTISAMPLE_NONMASKABLE = 1, D3DMULTISAMPLE_2_SAMPLES = 2 };
// Multisampled swap chains require DISCARD, which leaves the back buffer contents undefined after
// Present; code that needs the last frame must keep its own copy.
enum D3DSWAPEFFECT : int32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
// The pool decides what happens around Reset: DEFAULT resources must be released before it and
// made again after it, while the others survive. MANAGED is refused by devices created through the
// 9Ex path.
enum D3DPOOL : int32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };
enum D3DRESOURCETYPE : int32_t { D3DRTYPE_SURFACE = 1, D3DRTYPE_VOLUME = 2, D3DRTYPE_TEXTURE = 3, D3DRTYPE_VOLUMETEXTURE = 4, D3DRTYPE_CUBETEXTURE = 5, D3DRTYPE_VERTEXBUFFER = 6, D3DRTYPE_INDEXBUFFER = 7 };
enum D3DBACKBUFFER_TYPE : int32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DTEXTUREFILTERTYPE : int32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2, D3DTEXF_ANISOTROPIC = 3 };
enum D3DSCANLINEORDERING : int32_t { D3DSCANLINEORDERING_UNKNOWN = 0, D3DSCANLINEORDERING_PROGRESSIVE = 1, D3DSCANLINEORDERING_INTERLACED = 2 };
// The six faces are numbered 0 to 5 in the order +X, -X, +Y, -Y, +Z, -Z, so a face is reached by
// casting its index to this type.
enum D3DCUBEMAP_FACES : int32_t { D3DCUBEMAP_FACE_POSITIVE_X = 0 };
// Draw calls count primitives, not vertices. Ten triangles take 30 vertices as a list but 12 as a
// strip or fan; ten lines take 20 as a list and 11 as a strip.
enum D3DPRIMITIVETYPE : int32_t { D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_LINESTRIP = 3, D3DPT_TRIANGLELIST = 4, D3DPT_TRIANGLESTRIP = 5, D3DPT_TRIANGLEFAN = 6 };
// Ranges rather than single states: texture stage n is 16 + n, and world matrix n, used for vertex
// blending, is 256 + n.
enum D3DTRANSFORMSTATETYPE : int32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_TEXTURE0 = 16, D3DTS_TEXTURE1 = 17, D3DTS_TEXTURE2 = 18, D3DTS_TEXTURE3 = 19, D3DTS_TEXTURE4 = 20, D3DTS_TEXTURE5 = 21, D3DTS_TEXTURE6 = 22, D3DTS_TEXTURE7 = 23, D3DTS_WORLD = 256 };
// Values are passed as DWORD even where the state is a float, as with FOGSTART, FOGEND,
// FOGDENSITY, POINTSIZE and the two depth biases. Those need the float's bits copied and not its
// value converted: 1.0f must arrive as 0x3F800000, not as 1.
enum D3DRENDERSTATETYPE : int32_t {
  D3DRS_ZENABLE = 7, D3DRS_FILLMODE = 8, D3DRS_SHADEMODE = 9, D3DRS_ZWRITEENABLE = 14, D3DRS_ALPHATESTENABLE = 15,
  D3DRS_LASTPIXEL = 16, D3DRS_SRCBLEND = 19, D3DRS_DESTBLEND = 20, D3DRS_CULLMODE = 22, D3DRS_ZFUNC = 23,
  D3DRS_ALPHAREF = 24, D3DRS_ALPHAFUNC = 25, D3DRS_DITHERENABLE = 26, D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_FOGENABLE = 28, D3DRS_SPECULARENABLE = 29, D3DRS_FOGCOLOR = 34, D3DRS_FOGTABLEMODE = 35,
  D3DRS_FOGSTART = 36, D3DRS_FOGEND = 37, D3DRS_FOGDENSITY = 38, D3DRS_RANGEFOGENABLE = 48,
  D3DRS_STENCILENABLE = 52, D3DRS_TEXTUREFACTOR = 60, D3DRS_CLIPPING = 136, D3DRS_LIGHTING = 137,
  D3DRS_AMBIENT = 139, D3DRS_FOGVERTEXMODE = 140, D3DRS_COLORVERTEX = 141, D3DRS_LOCALVIEWER = 142,
  D3DRS_NORMALIZENORMALS = 143, D3DRS_DIFFUSEMATERIALSOURCE = 145, D3DRS_SPECULARMATERIALSOURCE = 146,
  D3DRS_AMBIENTMATERIALSOURCE = 147, D3DRS_EMISSIVEMATERIALSOURCE = 148, D3DRS_VERTEXBLEND = 151,
  D3DRS_POINTSIZE = 154, D3DRS_MULTISAMPLEANTIALIAS = 161, D3DRS_COLORWRITEENABLE = 168, D3DRS_BLENDOP = 171,
  // The write masks of targets 1 to 3 do not follow on from the first one at 168. For target i
  // from 1 to 3 the state is 189 + i, while target 0 keeps 168.
  D3DRS_SCISSORTESTENABLE = 174, D3DRS_SLOPESCALEDEPTHBIAS = 175, D3DRS_COLORWRITEENABLE1 = 190,
  D3DRS_COLORWRITEENABLE2 = 191, D3DRS_COLORWRITEENABLE3 = 192, D3DRS_BLENDFACTOR = 193, D3DRS_SRGBWRITEENABLE = 194,
  // SRCBLENDALPHA, DESTBLENDALPHA and BLENDOPALPHA have an effect only while
  // SEPARATEALPHABLENDENABLE is true; otherwise alpha uses the same factors and operation as
  // colour.
  D3DRS_DEPTHBIAS = 195, D3DRS_SEPARATEALPHABLENDENABLE = 206, D3DRS_SRCBLENDALPHA = 207,
  D3DRS_DESTBLENDALPHA = 208, D3DRS_BLENDOPALPHA = 209
};
// Numbering starts at 1, so a zeroed state record holds no valid factor. The two BOTH values are
// set as the source factor and fix the destination factor too, overriding D3DRS_DESTBLEND.
enum D3DBLEND : int32_t {
  D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCCOLOR = 3, D3DBLEND_INVSRCCOLOR = 4, D3DBLEND_SRCALPHA = 5,
  D3DBLEND_INVSRCALPHA = 6, D3DBLEND_DESTALPHA = 7, D3DBLEND_INVDESTALPHA = 8, D3DBLEND_DESTCOLOR = 9,
  D3DBLEND_INVDESTCOLOR = 10, D3DBLEND_SRCALPHASAT = 11, D3DBLEND_BOTHSRCALPHA = 12, D3DBLEND_BOTHINVSRCALPHA = 13,
  D3DBLEND_BLENDFACTOR = 14, D3DBLEND_INVBLENDFACTOR = 15
};
// SUBTRACT is source minus destination and REVSUBTRACT is destination minus source. MIN and MAX
// compare the two colours without applying the blend factors.
enum D3DBLENDOP : int32_t { D3DBLENDOP_ADD = 1, D3DBLENDOP_SUBTRACT = 2, D3DBLENDOP_REVSUBTRACT = 3, D3DBLENDOP_MIN = 4, D3DBLENDOP_MAX = 5 };
// The new value stands on the left: LESS passes a pixel whose depth is smaller than the stored
// one. Depth, alpha and stencil tests share these numbers.
enum D3DCMPFUNC : int32_t { D3DCMP_NEVER = 1, D3DCMP_LESS = 2, D3DCMP_EQUAL = 3, D3DCMP_LESSEQUAL = 4, D3DCMP_GREATER = 5, D3DCMP_NOTEQUAL = 6, D3DCMP_GREATEREQUAL = 7, D3DCMP_ALWAYS = 8 };
// Names the winding that is thrown away, not the one that is kept. CCW drops triangles that appear
// counter-clockwise on screen.
enum D3DCULL : int32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DFILLMODE : int32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : int32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3 };
enum D3DFOGMODE : int32_t { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
enum D3DMATERIALCOLORSOURCE : int32_t { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };
enum D3DLIGHTTYPE : int32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };
enum D3DZBUFFERTYPE : int32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };
// DISABLE as the colour operation of a stage ends the cascade there, so later stages are ignored
// even if they are set up. MULTIPLYADD and LERP are the operations that read a third input, ARG0:
// arg0 + arg1 * arg2, and arg0 * arg1 + (1 - arg0) * arg2.
enum D3DTEXTUREOP : int32_t {
  D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_SELECTARG2 = 3, D3DTOP_MODULATE = 4, D3DTOP_MODULATE2X = 5,
  D3DTOP_MODULATE4X = 6, D3DTOP_ADD = 7, D3DTOP_ADDSIGNED = 8, D3DTOP_ADDSIGNED2X = 9, D3DTOP_SUBTRACT = 10,
  D3DTOP_ADDSMOOTH = 11, D3DTOP_BLENDDIFFUSEALPHA = 12, D3DTOP_BLENDTEXTUREALPHA = 13, D3DTOP_BLENDFACTORALPHA = 14,
  D3DTOP_BLENDTEXTUREALPHAPM = 15, D3DTOP_BLENDCURRENTALPHA = 16, D3DTOP_PREMODULATE = 17,
  D3DTOP_MODULATEALPHA_ADDCOLOR = 18, D3DTOP_MODULATECOLOR_ADDALPHA = 19, D3DTOP_MODULATEINVALPHA_ADDCOLOR = 20,
  D3DTOP_MODULATEINVCOLOR_ADDALPHA = 21, D3DTOP_BUMPENVMAP = 22, D3DTOP_BUMPENVMAPLUMINANCE = 23,
  D3DTOP_DOTPRODUCT3 = 24, D3DTOP_MULTIPLYADD = 25, D3DTOP_LERP = 26
};
enum D3DTEXTUREADDRESS : int32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR = 2, D3DTADDRESS_CLAMP = 3, D3DTADDRESS_BORDER = 4, D3DTADDRESS_MIRRORONCE = 5 };
// Types ending in N are scaled to 0..1 or -1..1 when read, while UBYTE4 and the plain SHORT types
// arrive as whole numbers. D3DCOLOR takes four bytes stored as B, G, R, A and reaches the shader
// as red, green, blue, alpha.
enum D3DDECLTYPE : int32_t {
  D3DDECLTYPE_FLOAT1 = 0, D3DDECLTYPE_FLOAT2 = 1, D3DDECLTYPE_FLOAT3 = 2, D3DDECLTYPE_FLOAT4 = 3, D3DDECLTYPE_D3DCOLOR = 4,
  D3DDECLTYPE_UBYTE4 = 5, D3DDECLTYPE_SHORT2 = 6, D3DDECLTYPE_SHORT4 = 7, D3DDECLTYPE_UBYTE4N = 8, D3DDECLTYPE_SHORT2N = 9,
  D3DDECLTYPE_SHORT4N = 10, D3DDECLTYPE_USHORT2N = 11, D3DDECLTYPE_USHORT4N = 12, D3DDECLTYPE_UDEC3 = 13,
  D3DDECLTYPE_DEC3N = 14, D3DDECLTYPE_FLOAT16_2 = 15, D3DDECLTYPE_FLOAT16_4 = 16, D3DDECLTYPE_UNUSED = 17
};
// POSITIONT marks vertices already in screen space; they bypass vertex processing, so neither
// transforms nor a vertex shader apply to them.
enum D3DDECLUSAGE : int32_t {
  D3DDECLUSAGE_POSITION = 0, D3DDECLUSAGE_BLENDWEIGHT = 1, D3DDECLUSAGE_BLENDINDICES = 2, D3DDECLUSAGE_NORMAL = 3,
  D3DDECLUSAGE_PSIZE = 4, D3DDECLUSAGE_TEXCOORD = 5, D3DDECLUSAGE_TANGENT = 6, D3DDECLUSAGE_BINORMAL = 7,
  D3DDECLUSAGE_TESSFACTOR = 8, D3DDECLUSAGE_POSITIONT = 9, D3DDECLUSAGE_COLOR = 10, D3DDECLUSAGE_FOG = 11,
  D3DDECLUSAGE_DEPTH = 12, D3DDECLUSAGE_SAMPLE = 13
};
// BUMPENVMAT00 takes the bits of a float, and its three companion matrix entries use the following
// numbers 8 to 10. RESULTARG accepts D3DTA_CURRENT or D3DTA_TEMP as the place where a stage writes
// its result.
enum D3DTEXTURESTAGESTATETYPE : int32_t {
  D3DTSS_COLOROP = 1, D3DTSS_COLORARG1 = 2, D3DTSS_COLORARG2 = 3, D3DTSS_ALPHAOP = 4, D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6, D3DTSS_BUMPENVMAT00 = 7, D3DTSS_TEXCOORDINDEX = 11, D3DTSS_TEXTURETRANSFORMFLAGS = 24,
  D3DTSS_COLORARG0 = 26, D3DTSS_ALPHAARG0 = 27, D3DTSS_RESULTARG = 28, D3DTSS_CONSTANT = 32
};
// Set per sampler and not per texture, so values stay in force when another texture is bound.
// MIPMAPLODBIAS carries float bits in its DWORD; MAXMIPLEVEL is the index of the most detailed
// level allowed, so 0 permits the full size.
enum D3DSAMPLERSTATETYPE : int32_t {
  D3DSAMP_ADDRESSU = 1, D3DSAMP_ADDRESSV = 2, D3DSAMP_ADDRESSW = 3, D3DSAMP_BORDERCOLOR = 4, D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6, D3DSAMP_MIPFILTER = 7, D3DSAMP_MIPMAPLODBIAS = 8, D3DSAMP_MAXMIPLEVEL = 9,
  D3DSAMP_MAXANISOTROPY = 10, D3DSAMP_SRGBTEXTURE = 11
};
// Declared without enumerators. The fixed underlying type makes each a complete type of known
// size, so the methods below can take it by value with the right argument layout.
enum D3DCOMPOSERECTSOP : int32_t;
enum D3DSTATEBLOCKTYPE : int32_t;
enum D3DQUERYTYPE : int32_t;
enum D3DBASISTYPE : int32_t;
enum D3DDEGREETYPE : int32_t;

// Field order differs from the Ex variant below, which begins with a size and ends with the
// scan-line order, so one cannot be cast to the other.
struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};
struct D3DDISPLAYMODEEX {
  // The caller must store sizeof(D3DDISPLAYMODEEX) here before handing the structure to an Ex
  // method; the runtime checks it and rejects a zeroed structure.
  UINT Size;
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
  D3DSCANLINEORDERING ScanLineOrdering;
};
// Six four-byte fields make 24 bytes. If a field changes size, this stops the build before the
// runtime rejects the structure for its Size or writes outside it.
static_assert(sizeof(D3DDISPLAYMODEEX) == 24);
struct D3DDISPLAYMODEFILTER;
// Passed as a non-const pointer because CreateDevice and Reset write back what they chose: a
// windowed request with width and height 0 returns with the size of the client area. Keep a
// separate copy if the requested values are needed for a later Reset.
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  // Must be below the number of levels that CheckDeviceMultiSampleType reports for the same format
  // and sample type.
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  // When true, the device creates and binds a depth-stencil surface itself and makes it again on
  // Reset, and AutoDepthStencilFormat must then name a valid depth format.
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  // Must be 0 for a windowed device; in full screen, 0 leaves the choice of rate to the runtime.
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};
// The strings are narrow characters in fixed arrays. They take 512 + 512 + 32 = 1056 bytes, a
// multiple of 8, so DriverVersion follows without padding.
struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512];
  char Description[512];
  char DeviceName[32];
  // Holds four 16-bit parts: product and version in the high half, sub-version and build in the
  // low half.
  LARGE_INTEGER DriverVersion;
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
  GUID DeviceIdentifier;
  DWORD WHQLLevel;
};
struct D3DVSHADERCAPS2_0 {
  DWORD Caps;
  INT DynamicFlowControlDepth;
  INT NumTemps;
  INT StaticFlowControlDepth;
};
struct D3DPSHADERCAPS2_0 {
  DWORD Caps;
  INT DynamicFlowControlDepth;
  INT NumTemps;
  INT StaticFlowControlDepth;
  INT NumInstructionSlots;
};
// GetDeviceCaps fills this by offset, so order and width matter even for fields nobody reads. It
// adds up to 304 bytes: 62 four-byte fields, 16 and 20 bytes for the two shader records, then five
// more four-byte fields.
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps;
  DWORD Caps2;
  DWORD Caps3;
  DWORD PresentationIntervals;
  DWORD CursorCaps;
  DWORD DevCaps;
  DWORD PrimitiveMiscCaps;
  DWORD RasterCaps;
  DWORD ZCmpCaps;
  DWORD SrcBlendCaps;
  DWORD DestBlendCaps;
  DWORD AlphaCmpCaps;
  DWORD ShadeCaps;
  DWORD TextureCaps;
  DWORD TextureFilterCaps;
  DWORD CubeTextureFilterCaps;
  DWORD VolumeTextureFilterCaps;
  DWORD TextureAddressCaps;
  DWORD VolumeTextureAddressCaps;
  DWORD LineCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  DWORD MaxVolumeExtent;
  DWORD MaxTextureRepeat;
  DWORD MaxTextureAspectRatio;
  DWORD MaxAnisotropy;
  float MaxVertexW;
  float GuardBandLeft;
  float GuardBandTop;
  float GuardBandRight;
  float GuardBandBottom;
  float ExtentsAdjust;
  DWORD StencilCaps;
  DWORD FVFCaps;
  DWORD TextureOpCaps;
  // Not the same limit as the next field: this counts fixed-function stages, while
  // MaxSimultaneousTextures counts how many textures those stages may use at once.
  DWORD MaxTextureBlendStages;
  DWORD MaxSimultaneousTextures;
  DWORD VertexProcessingCaps;
  DWORD MaxActiveLights;
  DWORD MaxUserClipPlanes;
  DWORD MaxVertexBlendMatrices;
  DWORD MaxVertexBlendMatrixIndex;
  float MaxPointSize;
  DWORD MaxPrimitiveCount;
  DWORD MaxVertexIndex;
  DWORD MaxStreams;
  DWORD MaxStreamStride;
  DWORD VertexShaderVersion;
  DWORD MaxVertexShaderConst;
  DWORD PixelShaderVersion;
  float PixelShader1xMaxValue;
  DWORD DevCaps2;
  float MaxNpatchTessellationLevel;
  DWORD Reserved5;
  UINT MasterAdapterOrdinal;
  UINT AdapterOrdinalInGroup;
  UINT NumberOfAdaptersInGroup;
  DWORD DeclTypes;
  // Upper bound for the index given to SetRenderTarget: with 4 here, indices 0 to 3 are valid.
  DWORD NumSimultaneousRTs;
  DWORD StretchRectFilterCaps;
  D3DVSHADERCAPS2_0 VS20Caps;
  D3DPSHADERCAPS2_0 PS20Caps;
  DWORD VertexTextureFilterCaps;
  DWORD MaxVShaderInstructionsExecuted;
  DWORD MaxPShaderInstructionsExecuted;
  DWORD MaxVertexShader30InstructionSlots;
  DWORD MaxPixelShader30InstructionSlots;
};
struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};
// Pitch is the distance in bytes between rows and can exceed the bytes a row needs. With 100
// pixels of 4 bytes and a pitch of 512, row 3 starts at byte 1536, not 1200. For DXT formats one
// step covers a row of 4x4 blocks. The pointer is valid only until the matching unlock.
struct D3DLOCKED_RECT {
  INT Pitch;
  void* pBits;
};
// Texel data for slice z and row y starts at pBits + z * SlicePitch + y * RowPitch; both pitches
// may include padding.
struct D3DLOCKED_BOX {
  INT RowPitch;
  INT SlicePitch;
  void* pBits;
};
// Right, Bottom and Back lie one past the last texel, so the width is Right - Left. Front and Back
// come last, after the four flat edges, which matters when the box is filled by position.
struct D3DBOX {
  UINT Left;
  UINT Top;
  UINT Right;
  UINT Bottom;
  UINT Front;
  UINT Back;
};
struct D3DVOLUME_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Width;
  UINT Height;
  UINT Depth;
};
struct D3DRECT {
  LONG x1;
  LONG y1;
  LONG x2;
  LONG y2;
};
// The rectangle is in pixels of the render target. A zeroed value describes an empty area, and it
// also squeezes depth to 0; the usual depth range is MinZ 0 and MaxZ 1.
struct D3DVIEWPORT9 {
  DWORD X;
  DWORD Y;
  DWORD Width;
  DWORD Height;
  float MinZ;
  float MaxZ;
};
// Stored row by row for row vectors multiplied from the left, so translation sits in m[3][0] to
// m[3][2]. A matrix built for column vectors has to be transposed first.
struct D3DMATRIX {
  float m[4][4];
};
struct D3DCOLORVALUE {
  float r;
  float g;
  float b;
  float a;
};
struct D3DVECTOR {
  float x;
  float y;
  float z;
};
// The colour order is diffuse, ambient, specular here, but D3DLIGHT9 has diffuse, specular,
// ambient, so the colours cannot be copied from one to the other as a block.
struct D3DMATERIAL9 {
  D3DCOLORVALUE Diffuse;
  D3DCOLORVALUE Ambient;
  D3DCOLORVALUE Specular;
  D3DCOLORVALUE Emissive;
  float Power;
};
struct D3DLIGHT9 {
  // Takes a D3DLIGHTTYPE value, held as a plain integer of the same width. Zero is not a valid
  // kind of light.
  int32_t Type;
  D3DCOLORVALUE Diffuse;
  D3DCOLORVALUE Specular;
  D3DCOLORVALUE Ambient;
  D3DVECTOR Position;
  D3DVECTOR Direction;
  float Range;
  float Falloff;
  // Intensity is divided by Attenuation0 + Attenuation1 * d + Attenuation2 * d * d for distance d.
  // All three at zero would divide by zero; 1, 0, 0 gives a light that does not weaken within its
  // range.
  float Attenuation0;
  float Attenuation1;
  float Attenuation2;
  // Theta is the full angle of the inner bright cone and Phi that of the outer one, in radians,
  // with Theta no larger than Phi. They matter only for spot lights.
  float Theta;
  float Phi;
};
// Eight bytes per element, with no padding. Type and Usage hold D3DDECLTYPE and D3DDECLUSAGE
// values narrowed to a byte, and Offset counts bytes from the start of a vertex in its own stream.
struct D3DVERTEXELEMENT9 {
  WORD Stream;
  WORD Offset;
  BYTE Type;
  BYTE Method;
  BYTE Usage;
  BYTE UsageIndex;
};
struct D3DVERTEXBUFFER_DESC;
struct D3DINDEXBUFFER_DESC;
struct D3DDEVICE_CREATION_PARAMETERS;
struct D3DRASTER_STATUS;
struct D3DGAMMARAMP;
struct D3DCLIPSTATUS9;
struct D3DRECTPATCH_INFO;
struct D3DTRIPATCH_INFO;
struct PALETTEENTRY;
struct RGNDATA;

// Needed ahead of their definitions because the interfaces refer to one another through pointers
// in their method signatures.
struct IDirect3DDevice9;
struct IDirect3DSurface9;
// These interfaces are called through a table of methods, so position matters and not the name:
// IUnknown fills slots 0 to 2, GetDevice is slot 3 and GetDeclaration slot 4. Inserting or
// reordering a line makes calls land on the wrong method.
struct IDirect3DVertexDeclaration9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
  // With a null element pointer only the count is returned, and that count includes the
  // terminating entry, so a buffer of that size holds the whole declaration.
  virtual HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;
};
struct IDirect3DVertexShader9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
  // Call it first with null data to learn the size in bytes, then again with a buffer of that size
  // to receive the shader code.
  virtual HRESULT STDMETHODCALLTYPE GetFunction(void* data, UINT* size) = 0;
};
struct IDirect3DPixelShader9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunction(void* data, UINT* size) = 0;
};
struct IDirect3DStateBlock9;
struct IDirect3DQuery9;

// Its methods take slots 3 to 16. Adapter numbers run from 0 to GetAdapterCount() - 1, and the
// Check methods let a caller test a combination of formats before CreateDevice is asked for it.
struct IDirect3D9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* initialize) = 0;
  virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  // The mode index runs from 0 to one below what GetAdapterModeCount returned for the same adapter
  // and format. The format must be a display format, so ask for X8R8G8B8 and not for A8R8G8B8.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat, BOOL windowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;
};

struct IDirect3DDevice9Ex;
// Continues the table of IDirect3D9 from slot 17, so a pointer to it also works where the base
// interface is expected.
struct IDirect3D9Ex : IDirect3D9 {
  virtual UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode, D3DDISPLAYMODEEX* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* mode, int32_t* rotation) = 0;
  // The mode must be null for a windowed device and filled in, Size included, for a full-screen
  // one; a mismatch with the Windowed field makes the call fail.
  virtual HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode, IDirect3DDevice9Ex** device) = 0;
};

// Base for surfaces, textures and buffers. It takes slots 3 to 10, so the first method of a direct
// child lands in slot 11, and a change here would shift the tables of the interfaces derived from
// it.
struct IDirect3DResource9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID name, const void* data, DWORD size, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID name, void* data, DWORD* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID name) = 0;
  virtual DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) = 0;
  virtual DWORD STDMETHODCALLTYPE GetPriority() = 0;
  virtual void STDMETHODCALLTYPE PreLoad() = 0;
  virtual D3DRESOURCETYPE STDMETHODCALLTYPE GetType() = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
  virtual HRESULT STDMETHODCALLTYPE GetContainer(REFIID iid, void** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) = 0;
  // A null rectangle locks the whole surface. With a rectangle, pBits already points at its
  // top-left pixel, while Pitch still spans the full surface row.
  virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
};

// Adds slots 11 to 16; the three texture kinds continue from slot 17. SetTexture takes this type,
// so one call binds flat, cube or volume textures.
struct IDirect3DBaseTexture9 : IDirect3DResource9 {
  virtual DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) = 0;
  virtual DWORD STDMETHODCALLTYPE GetLOD() = 0;
  virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) = 0;
  virtual D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() = 0;
  virtual void STDMETHODCALLTYPE GenerateMipSubLevels() = 0;
};
struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // Returns a surface with a reference added for the caller. Leaving it unreleased keeps the
  // texture alive too, and for a default-pool texture that makes Reset fail.
  virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) = 0;
};
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
};
struct IDirect3DVolume9;
struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT level, IDirect3DVolume9** volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) = 0;
};
struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
  // Offset and size are in bytes, and 0 for both locks the whole buffer. The pointer must not be
  // used after Unlock.
  virtual HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
};
struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
  virtual HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
};

struct IDirect3DSwapChain9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* destination) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
};

// The device table runs from slot 3 to CreateQuery in slot 118, and the Ex device continues after
// it. Any change in count or order here also moves every method of IDirect3DDevice9Ex. Get methods
// that hand out an interface add a reference that the caller must release.
struct IDirect3DDevice9 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
  virtual UINT STDMETHODCALLTYPE GetAvailableTextureMem() = 0;
  virtual HRESULT STDMETHODCALLTYPE EvictManagedResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap) = 0;
  virtual void STDMETHODCALLTYPE SetCursorPosition(int x, int y, DWORD flags) = 0;
  virtual BOOL STDMETHODCALLTYPE ShowCursor(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
  virtual UINT STDMETHODCALLTYPE GetNumberOfSwapChains() = 0;
  // Fails while default-pool resources, extra swap chains or state blocks still exist. After
  // success, render states and bindings are back at their defaults and have to be set again.
  virtual HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) = 0;
  virtual void STDMETHODCALLTYPE SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) = 0;
  virtual void STDMETHODCALLTYPE GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) = 0;
  // Zero levels asks for the full mip chain, which for 256 x 256 is 9 levels, down to 1 x 1. A
  // single-level texture needs an explicit 1.
  virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Copies from a D3DPOOL_SYSTEMMEM surface to a D3DPOOL_DEFAULT one of the same format, without
  // scaling; a null rectangle takes the whole source.
  virtual HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination, const POINT* destPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) = 0;
  // The readback path: the destination must be a system-memory surface with the size and format of
  // the target, and the target must not be multisampled. Waiting for the GPU makes it slow when
  // called every frame.
  virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destination) = 0;
  virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination, const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Setting target 0 also resets the viewport to the whole new surface, so a custom viewport must
  // be set afterwards. Target 0 cannot be null, while higher indices accept null to unbind.
  virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;
  // Drawing belongs between BeginScene and a matching EndScene. The pair cannot be nested, and a
  // second BeginScene without EndScene fails.
  virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
  // With count 0 and null rectangles it clears the viewport area, which may be smaller than the
  // target. The depth and stencil values are used only when their flags are given.
  virtual HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* material) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* material) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9* light) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9* light) = 0;
  virtual HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, BOOL* enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float* plane) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD index, float* plane) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginStateBlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** block) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  // The device keeps its own reference to a bound texture until another is set, so pass null to
  // unbind one that is to be destroyed fully.
  virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* passes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT palette, PALETTEENTRY* entries) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL software) = 0;
  virtual BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNPatchMode(float segments) = 0;
  virtual float STDMETHODCALLTYPE GetNPatchMode() = 0;
  virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) = 0;
  // The vertex fetched is the index value plus baseVertex: index 5 with baseVertex 100 reads
  // vertex 105. minIndex and vertexCount give the range of index values used, before baseVertex is
  // added.
  virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount, UINT startIndex, UINT count) = 0;
  // Reads vertices from caller memory and leaves stream 0 unset afterwards; the indexed form below
  // also clears the index buffer. Code that draws from buffers next must bind them again.
  virtual HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count, const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessVertices(UINT sourceStart, UINT destIndex, UINT count, IDirect3DVertexBuffer9* destination, IDirect3DVertexDeclaration9* declaration, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
  // Replaces the current vertex declaration with one derived from the format bits, and
  // SetVertexDeclaration replaces this in turn; whichever was called last applies.
  virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** shader) = 0;
  // Start and count are in registers of four floats. A 4x4 matrix therefore has count 4 and reads
  // 16 floats from data. The integer form works alike with four ints, but the BOOL form uses a
  // single value per register.
  virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT start, int* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT stream, UINT setting) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT stream, UINT* setting) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* indices) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** indices) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT start, int* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT handle, const float* segments, const D3DRECTPATCH_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT handle, const float* segments, const D3DTRIPATCH_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeletePatch(UINT handle) = 0;
  // A null result pointer turns the call into a test for whether the query type is supported,
  // without creating anything.
  virtual HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;
};

// Adds slots 119 to 126 after the base device. Only a device made through the Ex path offers this
// interface, so obtain it with QueryInterface and handle refusal.
struct IDirect3DDevice9Ex : IDirect3DDevice9 {
  virtual HRESULT STDMETHODCALLTYPE SetConvolutionMonoKernel(UINT width, UINT height, float* rows, float* columns) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeRects(IDirect3DSurface9* source, IDirect3DSurface9* destination, IDirect3DVertexBuffer9* sourceRects, UINT count, IDirect3DVertexBuffer9* destRects, D3DCOMPOSERECTSOP op, int x, int y) = 0;
  // Can return S_PRESENT_OCCLUDED, which counts as success, when the window is not visible;
  // checking with FAILED alone would miss it.
  virtual HRESULT STDMETHODCALLTYPE PresentEx(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT* priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForVBlank(UINT swapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckResourceResidency(IDirect3DResource9** resources, UINT count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) = 0;
};

// Identifiers that QueryInterface and GetContainer compare byte by byte. Being inline constexpr,
// they can sit in a header used by many source files without duplicate definitions at link time
// and need no separate GUID library.
inline constexpr IID IID_IDirect3D9 = {0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};
inline constexpr IID IID_IDirect3D9Ex = {0x02177241, 0x69FC, 0x400C, {0x8F, 0xF1, 0x93, 0xA4, 0x4D, 0xF6, 0x86, 0x1D}};
inline constexpr IID IID_IDirect3DDevice9 = {0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};
inline constexpr IID IID_IDirect3DDevice9Ex = {0xB18B10CE, 0x2649, 0x405A, {0x87, 0x0F, 0x95, 0xF7, 0x77, 0xD4, 0x31, 0x3A}};
inline constexpr IID IID_IDirect3DResource9 = {0x05EEC05D, 0x8F7D, 0x4362, {0xB9, 0x99, 0xD1, 0xBA, 0xF3, 0x57, 0xC7, 0x04}};
inline constexpr IID IID_IDirect3DBaseTexture9 = {0x580CA87E, 0x1D3C, 0x4D54, {0x99, 0x1D, 0xB7, 0xD3, 0xE3, 0xC2, 0x98, 0xCE}};
inline constexpr IID IID_IDirect3DTexture9 = {0x85C31227, 0x3DE5, 0x4F00, {0x9B, 0x3A, 0xF1, 0x1A, 0xC3, 0x8C, 0x18, 0xB5}};
inline constexpr IID IID_IDirect3DCubeTexture9 = {0xFFF32F81, 0xD953, 0x473A, {0x92, 0x23, 0x93, 0xD6, 0x52, 0xAB, 0xA9, 0x3F}};
inline constexpr IID IID_IDirect3DVolumeTexture9 = {0x2518526C, 0xE789, 0x4111, {0xA7, 0xB9, 0x47, 0xEF, 0x32, 0x8D, 0x13, 0xE6}};
inline constexpr IID IID_IDirect3DSurface9 = {0x0CFBAF3A, 0x9FF6, 0x429A, {0x99, 0xB3, 0xA2, 0x79, 0x6A, 0xF8, 0xB8, 0x9B}};
inline constexpr IID IID_IDirect3DVertexBuffer9 = {0xB64BB1B5, 0xFD70, 0x4DF6, {0xBF, 0x91, 0x19, 0xD0, 0xA1, 0x24, 0x55, 0xE3}};
inline constexpr IID IID_IDirect3DIndexBuffer9 = {0x7C9DD65E, 0xD3F7, 0x4529, {0xAC, 0xEE, 0x78, 0x58, 0x30, 0xAC, 0xDE, 0x35}};

// Types for the entry points when they are looked up by name at run time. The calling convention
// must match the export, or 32-bit calls unbalance the stack. This one reports failure by
// returning null, and the returned object already carries a reference for the caller.
typedef IDirect3D9* (WINAPI* PFN_Direct3DCreate9)(UINT sdkVersion);
// Unlike the older entry point it returns an HRESULT and delivers the object through the pointer,
// so test the result before using the object.
typedef HRESULT (WINAPI* PFN_Direct3DCreate9Ex)(UINT sdkVersion, IDirect3D9Ex** object);
