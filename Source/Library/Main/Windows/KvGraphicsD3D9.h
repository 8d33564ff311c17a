// Korvan: the Direct3D 9 back end's record of device facts and objects, and
// the device-level choices made once per device: capabilities, the surface
// format for every kind of texture, render target and depth buffer, the
// back-buffer read path; and the Direct3D 9 formats as colour formats.
#pragma once

#include <cstdint>

#include "KvBaseImage.h"
#include "d3d9.h"

constexpr int KV_D3D9_TEXTURE_FORMATS = 51;

struct D3D9DeviceInfo {
  int32_t fixedFunctionDrawing;  // draw without the library's shaders
  int32_t perPixelLighting;
  IDirect3DVolumeTexture9* maxBrightnessTexture;
  int32_t exRefused;             // do not use Direct3D 9Ex
  int32_t shadersOff;            // treat the device as having no shaders (before start-up only)
  int32_t integerQuad;
  int32_t userDepthSize, userDepthBits;
  D3DCAPS9 caps;
  int32_t hardwareVertexProcessing;
  int32_t textureBlendStages;
  int32_t tempRegister;          // D3DPMISCCAPS_TSSARGTEMP
  int32_t nativeBlendOp;         // D3DPMISCCAPS_BLENDOP
  int32_t backBufferLock;        // reading the back buffer locks it directly
  float spanEdgeOffsets[2];
  D3DFORMAT backBufferFormat;
  D3DFORMAT formats[KV_D3D9_TEXTURE_FORMATS];  // by texture format number; 0 = none usable
  D3DFORMAT depthFormats[3];                   // for 16, 24 and 32 requested bits
  void (*restoreCallback)(void* data);
  uint64_t restoreData;
  void (*lostCallback)(void* data);
  uint64_t lostData;
  IDirect3DSurface9* backBuffer;
  IDirect3DSurface9* depthBuffer;
  int32_t depthWidth, depthHeight, depthBits;
  IDirect3DSurface9* readCopy;   // while a draw target is locked for reading
  int32_t readPoolIndex;
  IDirect3DSurface9* readLocked;
  uint32_t adapterVertexShaderVersion;
  int32_t vertexShader20, pixelShader20;
  int32_t vertexShader30, pixelShader30;
  // The mask layer's formats: the mask screen's (a render-target texture
  // format; 0 when none) and the mask image's (A8R8G8B8, A4R4G4B4 or
  // A1R5G5B5; 0 when none).
  D3DFORMAT maskColorFormat;
  D3DFORMAT maskAlphaFormat;
};

extern D3D9DeviceInfo D3D9Device;

// The display adapters, listed once (at most this many are kept).
constexpr int KV_D3D9_MAX_ADAPTERS = 16;
struct D3D9AdapterListRecord {
  int32_t probed;
  int32_t count;
  D3DADAPTER_IDENTIFIER9 ids[KV_D3D9_MAX_ADAPTERS];
};
extern D3D9AdapterListRecord D3D9Adapters;
// Lists the adapters once; 0, or -1 when d3d9.dll cannot be loaded (an
// object that cannot be made leaves an empty list).
int Graphics_D3D9_Adapter_Probe();
// The number of adapters, or -1 when the probe fails.
int Graphics_D3D9_Adapter_GetCount();
// The adapter's description into `text` (512 bytes will do); 0, or -1.
int Graphics_D3D9_Adapter_GetDescription(int index, char* text);
const GUID* Graphics_D3D9_Adapter_GetGuid(int index);
// Chooses the adapter with this identifying GUID; -1 (choice unchanged) when
// none has it.
int Graphics_D3D9_Adapter_SelectByGuid(const GUID* guid);

// 0 when the depth format is a depth-stencil surface format of the adapter
// that matches the render-target format; -1 otherwise.
int Graphics_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthFormat);
// Builds the full-brightness volume texture (128 x 128 x 128, X8R8G8B8,
// DEFAULT pool; colour (2x, 2y, 2z) at full brightness); 0, or -1 (logged,
// no texture).
int Graphics_D3D9_MaxBrightnessTexture_Create();
// Records the device's capabilities in the record and the graphics state.
void Graphics_D3D9_RecordCaps(const D3DCAPS9& caps);
// Logs the recorded capabilities.
void Graphics_D3D9_LogCaps();
// Takes the back buffer's format and chooses the depth formats and the format
// table, logging each choice; -1 when a kind the library cannot do without
// has no format.
int Graphics_D3D9_ChooseFormats(D3DFORMAT backBufferFormat);
// Times reading the back buffer by a lock against a copy through a render
// target and sets the back-buffer lock flag.
void Graphics_D3D9_TestBackBufferLock();
// The colour format of a Direct3D 9 format; null for one without.
const ColorFormat* Graphics_D3D9_ColorFormatFromD3DFormat(D3DFORMAT format);
