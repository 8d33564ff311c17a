// Korvan: the Live2D layer's module-wide state, shared by the layer's start
// and stop, the Core binding, the user shaders, the renderer and the framework
// readers that intern ids; the numbering of the renderer's shader programs;
// the process-wide setters of the Core library path and the user shaders.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvArchive_.h"
#include "KvGraphics.h"

class CubismIdRegistry;

// Called for each texture a model draws: (model handle, texture number, user data).
using Live2DDrawCallback = void (*)(int modelHandle, int textureNumber, intptr_t userData);

// The renderer's ten shader programs, as the user shader table numbers them.
enum Live2DProgramSlot {
  kLive2DVertSetupMask = 0,
  kLive2DPixelSetupMask = 1,
  kLive2DVertNormal = 2,
  kLive2DVertMasked = 3,
  kLive2DPixelNormal = 4,
  kLive2DPixelMasked = 5,
  kLive2DPixelMaskedInverted = 6,
  kLive2DPixelNormalPremult = 7,
  kLive2DPixelMaskedPremult = 8,
  kLive2DPixelMaskedInvertedPremult = 9,
  kLive2DProgramSlotCount = 10
};

constexpr int kLive2DCorePathUnits = 1024;  // at most 1,023 units and the terminator

// One record, all zero at process start. The run's fields (started, Direct3D
// 11 flag, id registry, shader pack reader and image, Core module) live from
// the layer's start to its stop; the others are process-wide and survive it.
struct Live2DSystemStateRecord {
  int started;                     // 1 between the layer's start and stop
  int direct3D11;                  // 1 when the platform start found Direct3D 11
  CubismIdRegistry* idRegistry;    // made at the start, destroyed at the stop
  ArchiveReader shaderPackReader;  // the open in-memory archive of shader programs
  void* shaderPackImage;           // its unpacked bytes (tracked), null while none
  int packDecoded[2];              // Direct3D 9, Direct3D 11: Base64 decoded in place
  DrawStateSnapshot renderSnapshot;
  int modelBeingDrawn;             // the handle inside a model draw, else 0
  int pixelUnitScaling;
  int cornerPlacement;
  int downwardY;
  Live2DDrawCallback drawCallback;
  intptr_t drawCallbackData;
  int userShaders[kLive2DProgramSlotCount];
  char16_t corePath[kLive2DCorePathUnits];
  HMODULE coreModule;              // the loaded Core library, null while none
};
extern Live2DSystemStateRecord Live2DSystemState;

// The Core library path: 0, or -1 for a path of 1,024 units or more, a null
// text or a conversion buffer that cannot be had (the path stays). An empty
// text empties the path, so the plain library name is used.
int SetLive2DCoreLibraryPath(const char* path);
int SetLive2DCoreLibraryPathWithLength(const char* path, int length);
int SetLive2DCoreLibraryPathW(const char16_t* path);
int SetLive2DCorePath(const char* path);
int SetLive2DCorePathWithLength(const char* path, int length);
// Stores a "Shader" handle for a program slot (0-9); -1 for another slot.
int SetLive2DUserShader(int slot, int shaderHandle);

// Windows layer (KvLive2DCubism4Win.cpp): loads the Core library from the
// stored path or by its plain name and fills the entry tables; 0, or -1 when
// the library is missing or lacks an entry (it then stays loaded).
int BindCubismCore();
// Releases the Core library and clears both entry tables. 0.
int Live2D_UnbindCoreLibrary();
