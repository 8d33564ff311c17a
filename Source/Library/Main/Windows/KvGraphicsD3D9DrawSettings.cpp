// Korvan: the Direct3D 9 back end's draw-setting setters: the texture and
// blend texture the draws bind and the values the blend derivation works
// from. Each compares with what it holds, draws what is pending, stores and
// marks the draw setup dirty and the blend state stale.
#include "KvGraphics.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"

// Keeps the settings a later draw setup reads, shared through D3D9Draw, D3D9DrawMore and
// D3D9State. A setter returns -1 without a device, and a call that changes nothing returns 0 early
// unless forceRefresh is set. Pending draws belong to the old values, so they go out before the
// new ones are stored. The dirty and stale marks then tell the later setup what to work out again.
D3D9DrawExtra D3D9DrawMore;

namespace {

bool SettingsNoDevice() { return DirectX.Device9 == nullptr; }
bool SettingsForcing() { return D3D9State.forceRefresh != 0; }

// Draws what is pending and marks the change.
void SettingChanged() {
  Graphics_D3D9_FlushQueuedDraws();
  D3D9State.drawSetupDirty = 1;
  D3D9Draw.blendStale = 1;
}

// Shared by the four plain flag setters below. The value is compared and stored as given, so 1 and
// 2 count as different settings.
int SetFlag(int32_t* field, int flag) {
  if (SettingsNoDevice()) return -1;
  if (*field == flag && !SettingsForcing()) return 0;
  SettingChanged();
  *field = flag;
  return 0;
}

}  // namespace

int Graphics_D3D9_SetTexture(IDirect3DBaseTexture9* texture) {
  if (SettingsNoDevice()) return -1;
  D3D9DrawSettings& d = D3D9Draw;
  if (d.mainTexture == texture && !SettingsForcing()) return 0;
  // While a refresh is forced the texture is stored without drawing the queue, unlike in
  // SettingChanged, which draws it in both cases.
  if (!SettingsForcing()) Graphics_D3D9_FlushQueuedDraws();
  // Swapping one texture for another leaves the blend derivation valid; only going from none to
  // some, or back, makes it stale.
  if ((d.mainTexture == nullptr) != (texture == nullptr)) d.blendStale = 1;
  d.mainTexture = texture;
  d.textureChanged = 1;
  D3D9State.drawSetupDirty = 1;
  return 0;
}

int Graphics_D3D9_SetBlendTexture(IDirect3DBaseTexture9* texture, int width, int height) {
  if (SettingsNoDevice()) return -1;
  D3D9DrawSettings& d = D3D9Draw;
  if (d.blendTexture == texture && !SettingsForcing()) return 0;
  if (!SettingsForcing()) Graphics_D3D9_FlushQueuedDraws();
  if ((d.blendTexture == nullptr) != (texture == nullptr)) d.blendStale = 1;
  d.blendTexture = texture;
  // A null texture leaves the last size and its inverses in place.
  if (texture != nullptr) {
    D3D9DrawExtra& m = D3D9DrawMore;
    m.blendWidth = static_cast<float>(width);
    m.blendHeight = static_cast<float>(height);
    // A zero size gives an inverse of 0 instead of a division by zero; a width of 256 gives
    // 0.00390625.
    m.blendInvWidth = width != 0 ? 1.0f / m.blendWidth : 0.0f;
    m.blendInvHeight = height != 0 ? 1.0f / m.blendHeight : 0.0f;
  }
  d.textureChanged = 1;
  D3D9State.drawSetupDirty = 1;
  return 0;
}

int Graphics_D3D9_SetBlendTextureParams(int kind, const int* params) {
  if (SettingsNoDevice()) return -1;
  D3D9DrawSettings& d = D3D9Draw;
  D3D9DrawExtra& m = D3D9DrawMore;
  // Kind 0 carries one parameter and kind 1 two; the others carry none, so for them params is
  // never read.
  const int count = kind == 0 ? 1 : kind == 1 ? 2 : 0;
  if (kind >= 0 && kind <= 2) {
    bool same = d.blendTextureKind == kind;
    // Null params for kind 0 or 1 never count as the same, so the change is marked, yet the stored
    // parameters stay as they were.
    for (int i = 0; i < count && same; ++i) same = params != nullptr && m.blendParams[i] == params[i];
    if (same && !SettingsForcing()) return 0;
    SettingChanged();
  }
  d.blendTextureKind = kind;
  for (int i = 0; i < count && params != nullptr; ++i) m.blendParams[i] = params[i];
  if (kind == 0 && params != nullptr) d.blendRatio = params[0];
  // For kind 1, params {128, 64} give a border of 128 and a range of 64.
  if (kind == 1 && params != nullptr) d.wipeBorder = params[0], d.wipeRange = params[1];
  return 0;
}

int Graphics_D3D9_SetAlphaTest(int mode, int param) {
  if (SettingsNoDevice()) return -1;
  D3D9DrawSettings& d = D3D9Draw;
  if (d.alphaTestFunc == mode && d.alphaTestRef == param && !SettingsForcing()) return 0;
  SettingChanged();
  d.alphaTestFunc = mode;
  d.alphaTestRef = param;
  return 0;
}

int Graphics_D3D9_SetDrawBlendMode(int mode, const int* custom, int alphaTestFlag, int alphaBlendFlag) {
  if (SettingsNoDevice()) return -1;
  D3D9DrawSettings& d = D3D9Draw;
  D3D9DrawExtra& m = D3D9DrawMore;
  static const int kNoCustom[7] = {0, 0, 0, 0, 0, 0, 0};
  // A null custom stands for seven zeros, so it also clears custom factors left by an earlier
  // call.
  if (custom == nullptr) custom = kNoCustom;
  bool same = d.blendMode == mode && d.textureAlphaTest == alphaTestFlag && d.textureAlphaBlend == alphaBlendFlag;
  for (int i = 0; i < 7; ++i) same = same && m.customBlend[i] == custom[i];
  if (same && !SettingsForcing()) return 0;
  SettingChanged();
  d.blendMode = mode;
  for (int i = 0; i < 7; ++i) m.customBlend[i] = custom[i];
  d.customAlphaBlendEnable = custom[0];
  // The first of the seven values is the enable; values 1 to 6 become factors 0 to 5.
  for (int i = 0; i < 6; ++i) d.customFactors[i] = custom[i + 1];
  d.textureAlphaTest = alphaTestFlag;
  d.textureAlphaBlend = alphaBlendFlag;
  return 0;
}

int Graphics_D3D9_SetIgnoreImageColor(int flag) { return SetFlag(&D3D9Draw.ignoreTextureColour, flag); }
int Graphics_D3D9_SetKeepDestinationAlpha(int flag) { return SetFlag(&D3D9Draw.keepDestAlpha, flag); }
int Graphics_D3D9_SetModulateColor(int flag) { return SetFlag(&D3D9Draw.vertexColour, flag); }
int Graphics_D3D9_SetModulateAlpha(int flag) { return SetFlag(&D3D9Draw.vertexAlpha, flag); }

int Graphics_D3D9_SetShaderLightingFlag(int flag) {
  if (SettingsNoDevice()) return -1;
  // Stored and sent on every call, with no comparison against the held flag.
  D3D9DrawMore.shaderLighting = flag;
  const float value[4] = {flag ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 24, value, 1, 1);
  return 0;
}
