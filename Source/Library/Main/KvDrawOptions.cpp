// Korvan: options of the graphics core, graph creation and the back ends
// that sit beside the camera and light calls, the device limits recorded at
// device creation, and the release of ranges of the user's vertex-shader
// constants. Each call is one store, one forward or one range check.
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "Windows/KvGraphicsWin.h"

int SetResetGraphicsOnModeChange(int flag) {
  GraphicsSystem.modeChangeInPlace = flag == 0;
  return 0;
}

int SetDivideSizeCheck(int flag) {
  GraphLayer.divideSizeCheckOff = flag == 0;
  return 0;
}

int SetTextureSizeCap(int size) {
  // The power-of-two search would overflow above 2^30.
  constexpr int kLargest = 1 << 30;
  int cap = 0;
  if (size != 0) {
    cap = 1;
    while (cap < size && cap < kLargest) cap <<= 1;
  }
  GraphLayer.maxTextureSize = cap;
  return 0;
}

int SetBlendParamAsAlpha(int flag) {
  GraphicsSystem.blendParamAsAlpha = flag;
  GraphicsSystem.drawSettingsChanged = 1;
  return 0;
}

// Graph creation takes the negation of option A (the managed-texture switch).
int SetGraphCreateOptionA(int value) {
  GraphicsSystem.create.managedOff = value;
  return 0;
}

int SetGraphCreateOptionB(int flag) {
  GraphicsSystem.create.switchB = flag == 0;
  return 0;
}

int SetD3D9ShaderUse(int flag) {
  Backend_SetD3D9ShaderSwitch(flag);
  return 0;
}

int SetIntegerQuadPath(int flag) {
  Backend_SetIntegerQuadPath(flag);
  return 0;
}

int SetExtraLightShaders(int flag) {
  Backend_SetExtraLightShaders(flag);
  return 0;
}

int GetAnisotropyLimit() { return GraphicsSystem.maxAnisotropy; }

int GetTextureSizeLimit(int* width, int* height) {
  if (width != nullptr) *width = GraphicsSystem.maxTextureWidth;
  if (height != nullptr) *height = GraphicsSystem.maxTextureHeight;
  return 0;
}

int GetPrimitiveCountLimit() { return GraphicsSystem.maxPrimitiveCount; }
int GetVertexIndexLimit() { return GraphicsSystem.maxVertexIndex; }

namespace {

// The range [start, start + count) within [0, limit], tested without
// overflow; then the back end releases it in the user's area (3).
int ClearConstants(int kind, int limit, int start, int count) {
  if (!GraphicsSystem.shaderSupport) return 0;
  if (start < 0 || count < 0 || int64_t{start} + count > limit) return -1;
  Backend_ResetShaderConstRange(kind, 3, start, count);
  return 0;
}

}  // namespace

int ClearUserVertexFloatConstants(int start, int count) { return ClearConstants(0, 256, start, count); }
int ClearUserVertexIntConstants(int start, int count) { return ClearConstants(1, 16, start, count); }
int ClearUserVertexBoolConstants(int start, int count) { return ClearConstants(2, 16, start, count); }
