// Korvan: the Direct3D 9 back end's state cache: the one copy of what the
// back end has set on the device. A setter compares, draws what is pending,
// sets the device and records the value; most also write the matching
// constants of the library's layer, so that its shaders see what the
// fixed-function pipeline sees. Resend sends everything again after a reset.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvVectorMath.h"

// Every setter here works on one shared record, S, and reads the current device through
// DirectX.Device9. A call compares its argument with the record, flushes the two draw queues so
// that earlier draws keep the old state, calls the device, stores the value and raises
// drawSetupDirty. Values that shaders need also go into the constant table, where derived ones
// such as light-times-material products are rebuilt when one of their inputs changes. Resend
// raises forceRefresh, which switches the comparisons off, and runs the same setters on their own
// recorded values. D3D9ScreenQuadState borrows part of the state for its lifetime, and Forget
// drops an object from the record.
D3D9StateCache D3D9State;

// Two queues can hold draws that have not reached the device: the vertex buffer of the back end
// and the model batch. Both must be emptied before a state changes, or their draws would come out
// under the new state.
void Graphics_D3D9_FlushQueuedDraws() {
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
}

namespace {

D3D9StateCache& S = D3D9State;

bool NoDevice() { return DirectX.Device9 == nullptr; }
bool Forcing() { return S.forceRefresh != 0; }
void Dirty() { S.drawSetupDirty = 1; }
// During a resend the values sent are those already recorded, so the setters that use this helper
// leave the queues alone then.
void FlushUnlessForcing() {
  if (!Forcing()) Graphics_D3D9_FlushQueuedDraws();
}
bool ShadersOn() { return GraphicsSystem.shaderSupport == 1; }

// SetRenderState takes a DWORD, so float states travel as their bit pattern: 1.0f goes as
// 0x3F800000, not as the integer 1.
DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
// Turns packed ARGB into the r, g, b, a order of a constant register: 0x80FF0000 becomes {1, 0, 0,
// 0.502}, since 128 / 255 is about 0.502.
void Channels(uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 255) / 255.0f;
  out[1] = ((argb >> 8) & 255) / 255.0f;
  out[2] = (argb & 255) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

// Layer-0 constants, marked used.
void VsFloat(int reg, const float v[4], int count = 1) {
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 0, reg, v, count, 1);
}
void PsFloat(int reg, const float v[4], int count = 1) {
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, reg, v, count, 1);
}
void VsBool(int reg, int value) {
  BOOL b = value != 0;
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 2, 0, reg, &b, 1, 1);
}

// Success means exactly D3D_OK; other codes, even non-failing ones, become -1.
int Result(HRESULT hr) { return hr == D3D_OK ? 0 : -1; }

// The compare-flush-set-record rule on one render state.
template <typename T>
int SetRender(T* field, T value, D3DRENDERSTATETYPE state, DWORD deviceValue, bool result = false) {
  if (*field == value && !Forcing()) return 0;
  FlushUnlessForcing();
  HRESULT hr = D3D9Dev_SetRenderState(state, deviceValue);
  *field = value;
  Dirty();
  return result ? Result(hr) : 0;
}

// VS c10 (and c56 for the second fog): the fog vector. With start equal to
// end the range is taken as minimal instead of dividing by zero.
void FogVector(int reg, float start, float end, float third, float fourth) {
  // x + y * d then gives (end - d) / (end - start) with one multiply and one add. For start 100
  // and end 300 the vector begins {1.5, -0.005}, and at distance 200 that yields 1.5 - 1.0 = 0.5.
  float span = end - start;
  if (std::fabs(span) < 1e-6f) span = span < 0 ? -1e-6f : 1e-6f;
  float v[4] = {end / span, -1.0f / span, third, fourth};
  VsFloat(reg, v);
}
void MainFogVector() { FogVector(10, S.fogStart, S.fogEnd, S.fogDensity, 2.71828f); }
// The second density goes into z and the first into w, the reverse of the order in which
// SetSecondFogDensity takes them.
void SecondFogVector() { FogVector(56, S.fog2Start, S.fog2End, S.fog2Density[1], S.fog2Density[0]); }
// Enable flag and mode share one register: x is the mode while the fog is on and 0 while it is
// off. Both setters record their part and then call this, so they may come in either order; mode 2
// set while the fog is off is sent as 0 and becomes 2 on enabling.
void SecondFogMode() {
  if (!ShadersOn()) return;
  float v[4] = {S.fog2Enable ? static_cast<float>(S.fog2Mode) : 0.0f, 0, 0, 0};
  VsFloat(57, v);
}

// Row vector times matrix. w = 1 adds the translation in row 3, for positions; w = 0 leaves it
// out, for directions.
void TransformPoint(const D3DMATRIX& m, const D3DVECTOR& p, float w, float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + w * m.m[3][c];
}

// Rows 0 and 1 of a light block: view-space position and direction.
void LightRows(int index, float rows[2][4]) {
  const D3DLIGHT9& l = S.lights[index];
  TransformPoint(S.view, l.Position, 1.0f, rows[0]);
  rows[0][3] = 1.0f;
  TransformPoint(S.view, l.Direction, 0.0f, rows[1]);
  rows[1][3] = 0.0f;
}

void SendLightBlock(int index) {
  const D3DLIGHT9& l = S.lights[index];
  // Seven registers per light: position, direction, diffuse, specular, ambient, range and
  // attenuation, then the cone. Row 4 starts as the light's own ambient colour; for an enabled
  // light RefreshAmbientProducts overwrites it with the product with the material.
  float block[7][4] = {};
  LightRows(index, block);
  std::memcpy(block[2], &l.Diffuse, 16);
  std::memcpy(block[3], &l.Specular, 16);
  std::memcpy(block[4], &l.Ambient, 16);
  block[5][0] = l.Range * l.Range, block[5][1] = l.Falloff, block[5][2] = l.Attenuation0, block[5][3] = l.Attenuation1;
  // Theta and Phi are full cone angles, hence the halves. With 60 and 90 degrees the cosines are
  // 0.866 and 0.707, and the scale is 1 / 0.159, about 6.3, so (cosine - outer) * scale runs from
  // 0 at the outer edge to 1 at the inner one. Equal angles would divide by zero and get a large
  // scale instead, which makes a hard edge.
  float inner = std::cos(l.Theta * 0.5f), outer = std::cos(l.Phi * 0.5f);
  float diff = inner - outer;
  block[6][0] = l.Attenuation2, block[6][1] = outer;
  block[6][2] = std::fabs(diff) < 1e-7f ? 100000.0f : 1.0f / diff;
  // Lights 0 to 3 fill vertex registers c14 to c41; lights 0 to 5 fill pixel registers c32 to c73.
  // The callers keep index below 6, so the pixel blocks stop there.
  if (index < 4) VsFloat(7 * index + 14, block[0], 7);
  PsFloat(7 * index + 32, block[0], 7);
  if (index < 4) {
    // A second, shorter pixel copy with just the three colours, in c9 to c20 for lights 0 to 3.
    PsFloat(3 * index + 9, block[2], 3);
    // Each of the first four lights has three booleans from b4 on: enabled, has a position, is a
    // spot. A directional light clears the last two. EnableLight writes the first of the three.
    VsBool(3 * index + 5, l.Type == D3DLIGHT_POINT || l.Type == D3DLIGHT_SPOT);
    VsBool(3 * index + 6, l.Type == D3DLIGHT_SPOT);
  }
}

void SamplerState(int sampler, D3DSAMPLERSTATETYPE type, int value) {
  D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(value));
}

// Sends the filters of all 16 samplers for a draw mode where they differ:
// the mode's filters, except on the samplers of the shadow maps in use,
// whose look-up stays linear.
void SendDrawMode(int mode) {
  for (int i = 0; i < 16; ++i) {
    // Kind 0 is point, 1 linear and 2 anisotropic. Anisotropy applies to minification alone;
    // magnification and mip filter stay linear in mode 2.
    const int kind = Graphics_D3D9_ShadowMapSampler(i) ? 1 : mode;
    const int mag = kind == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    const int min = kind == 0 ? D3DTEXF_POINT : kind == 1 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC;
    const int mip = kind == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    if (S.magFilter[i] != mag || Forcing()) SamplerState(i, D3DSAMP_MAGFILTER, mag), S.magFilter[i] = mag;
    if (S.minFilter[i] != min || Forcing()) SamplerState(i, D3DSAMP_MINFILTER, min), S.minFilter[i] = min;
    if (S.mipFilter[i] != mip || Forcing()) SamplerState(i, D3DSAMP_MIPFILTER, mip), S.mipFilter[i] = mip;
  }
}

// Shared by the three address setters, each with its own cache array. A negative sampler means all
// 16, and an index above 15 gives -1.
int SetAddress(int32_t* cache, D3DSAMPLERSTATETYPE type, int mode, int sampler) {
  if (NoDevice()) return 0;
  if (sampler > 15) return -1;
  if (sampler >= 0) {
    if (cache[sampler] == mode && !Forcing()) return 0;
    FlushUnlessForcing();
    HRESULT hr = D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(mode));
    cache[sampler] = mode;
    Dirty();
    return Result(hr);
  }
  bool all = true;
  for (int i = 0; i < 16; ++i) all = all && cache[i] == mode;
  if (all && !Forcing()) return 0;
  FlushUnlessForcing();
  // All 16 samplers are set even if one fails, but only the result for sampler 0 is returned.
  HRESULT first = D3D_OK;
  for (int i = 0; i < 16; ++i) {
    cache[i] = mode;
    HRESULT hr = D3D9Dev_SetSamplerState(static_cast<DWORD>(i), type, static_cast<DWORD>(mode));
    if (i == 0) first = hr;
  }
  Dirty();
  return Result(first);
}

void EndScene() {
  // Clearing the flag makes a second call harmless. SetViewport and SetScissorRect close the scene
  // this way before they touch the device.
  if (DirectX.D3D9Object != nullptr && S.inScene) {
    D3D9Dev_EndScene();
    S.inScene = 0;
  }
}

void StoreMatrix(D3DMATRIX* to, const Matrix4F* from) { std::memcpy(to->m, from->m, sizeof(to->m)); }

// Matrices here multiply row vectors, so each output component is a dot product with a column.
// Transposing puts every column into one register, where a shader can use it directly.
void Transposed(const Matrix4F* m, float out[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r][c] = m->m[c][r];
}

}  // namespace

int Graphics_D3D9_StateCache_SetCullMode(int mode) {
  if (NoDevice()) return 0;
  // Mode 0 culls nothing, 2 culls clockwise faces, and any other value culls counter-clockwise
  // ones. The raw mode is what gets recorded.
  DWORD cull = mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW;
  return SetRender(&S.cullMode, static_cast<int32_t>(mode), D3DRS_CULLMODE, cull);
}

int Graphics_D3D9_StateCache_SetDepthBias(int value) {
  if (NoDevice()) return -1;
  return SetRender(&S.depthBias, static_cast<int32_t>(value), D3DRS_DEPTHBIAS, static_cast<DWORD>(value));
}

int Graphics_D3D9_StateCache_SetFillMode(int mode) {
  if (NoDevice()) return -1;
  return SetRender(&S.fillMode, static_cast<int32_t>(mode), D3DRS_FILLMODE, static_cast<DWORD>(mode));
}

int Graphics_D3D9_StateCache_SetShadeMode(int mode) {
  if (NoDevice()) return 0;
  return SetRender(&S.shadeMode, static_cast<int32_t>(mode), D3DRS_SHADEMODE, static_cast<DWORD>(mode), true);
}

int Graphics_D3D9_StateCache_EnableDepthTest(int flag) {
  if (NoDevice()) return -1;
  // Only the value 1 turns the test on. A flag of 2 is recorded as 2 but sent as 0.
  return SetRender(&S.zEnable, static_cast<int32_t>(flag), D3DRS_ZENABLE, flag == 1 ? 1u : 0u);
}

int Graphics_D3D9_StateCache_EnableDepthWrite(int flag) {
  if (NoDevice()) return -1;
  return SetRender(&S.zWrite, static_cast<int32_t>(flag), D3DRS_ZWRITEENABLE, static_cast<DWORD>(flag));
}

int Graphics_D3D9_StateCache_SetDepthFunc(int function) {
  if (NoDevice()) return -1;
  return SetRender(&S.zFunc, static_cast<int32_t>(function), D3DRS_ZFUNC, static_cast<DWORD>(function));
}

int Graphics_D3D9_StateCache_EnableSpecular(int flag) {
  if (NoDevice()) return 0;
  return SetRender(&S.specular, static_cast<int32_t>(flag), D3DRS_SPECULARENABLE, static_cast<DWORD>(flag), true);
}

// The model programs' colour sources (x diffuse, y specular from the
// vertex) and lighting switch (z): their program for no light draws ambient
// and emissive with lighting on, the diffuse source with it off.
static void MaterialSourceConstants() {
  float v[4] = {S.diffuseFromVertex ? 1.0f : 0.0f, S.specularFromVertex ? 1.0f : 0.0f, S.lighting ? 1.0f : 0.0f, 0};
  VsFloat(43, v);
}

int Graphics_D3D9_StateCache_EnableLighting(int flag) {
  if (NoDevice()) return 0;
  if (S.lighting == flag && !Forcing()) return 0;
  HRESULT hr = D3D9Dev_SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(flag));
  // Recorded before the two calls below, because MaterialSourceConstants builds its z component
  // from S.lighting.
  S.lighting = flag;
  MaterialSourceConstants();
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_SetDiffuseFromVertex(int flag) {
  if (NoDevice()) return 0;
  // SetRender makes the same comparison, but it returns 0 both for unchanged and for set, so its
  // result cannot tell whether the constants need to follow. Comparing here first keeps them from
  // being rewritten for nothing.
  if (S.diffuseFromVertex == flag && !Forcing()) return 0;
  int r = SetRender(&S.diffuseFromVertex, static_cast<int32_t>(flag), D3DRS_DIFFUSEMATERIALSOURCE,
                    flag ? D3DMCS_COLOR1 : D3DMCS_MATERIAL, true);
  MaterialSourceConstants();
  return r;
}

int Graphics_D3D9_StateCache_SetSpecularFromVertex(int flag) {
  if (NoDevice()) return 0;
  if (S.specularFromVertex == flag && !Forcing()) return 0;
  int r = SetRender(&S.specularFromVertex, static_cast<int32_t>(flag), D3DRS_SPECULARMATERIALSOURCE,
                    flag ? D3DMCS_COLOR2 : D3DMCS_MATERIAL, true);
  MaterialSourceConstants();
  return r;
}

// Rebuilds every ambient term that depends on the material. SetAmbient, LoadMaterial, SetLight and
// EnableLight each change one of the factors and must call this after recording it; otherwise
// shaders would go on using the old product.
int Graphics_D3D9_StateCache_RefreshAmbientProducts() {
  const D3DMATERIAL9& m = S.material;
  // maxLight is 0 when no light is on, so the enabled test inside is what skips light 0 in that
  // case.
  for (int i = 0; i <= S.maxLight && i < 256; ++i) {
    if (!S.lightEnabled[i]) continue;
    const D3DCOLORVALUE& a = S.lights[i].Ambient;
    float p[4] = {a.r * m.Ambient.r, a.g * m.Ambient.g, a.b * m.Ambient.b, a.a * m.Ambient.a};
    // These are the ambient rows of the light blocks: 18 is 14 + 4 and 36 is 32 + 4, while 11 is
    // the third colour of the short pixel copy at c9. Light 1, for example, writes vertex c25 and
    // pixel c14 and c43.
    if (i < 4) VsFloat(7 * i + 18, p), PsFloat(3 * i + 11, p);
    if (i < 6) PsFloat(7 * i + 36, p);
  }
  // The part that depends on no light: scene ambient times material ambient, plus emissive.
  // Ambient 0.5, material 0.4 and emissive 0.1 give 0.3.
  float g[4] = {S.ambient[0] * m.Ambient.r + m.Emissive.r, S.ambient[1] * m.Ambient.g + m.Emissive.g,
                S.ambient[2] * m.Ambient.b + m.Emissive.b, S.ambient[3] * m.Ambient.a + m.Emissive.a};
  VsFloat(1, g);
  PsFloat(1, g);
  return 0;
}

int Graphics_D3D9_StateCache_SetAmbient(uint32_t argb) {
  if (NoDevice()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  HRESULT hr = D3D9Dev_SetRenderState(D3DRS_AMBIENT, argb);
  // Kept as four floats rather than packed, since RefreshAmbientProducts multiplies by them on
  // each of its calls.
  Channels(argb, S.ambient);
  Graphics_D3D9_StateCache_RefreshAmbientProducts();
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_EnableFog(int flag) {
  if (NoDevice()) return 0;
  if (S.fogEnable == flag && !Forcing()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGENABLE, static_cast<DWORD>(flag));
  S.fogEnable = flag;
  VsBool(3, flag);
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_SetFogMode(int mode) {
  if (NoDevice()) return 0;
  if (S.fogMode == mode && !Forcing()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(mode));
  S.fogMode = mode;
  if (ShadersOn()) {
    // One boolean per fog formula, so at most one of b0 to b2 is set; b3 tells whether there is a
    // formula at all.
    VsBool(0, mode == D3DFOG_LINEAR);
    VsBool(1, mode == D3DFOG_EXP);
    VsBool(2, mode == D3DFOG_EXP2);
    VsBool(3, mode != D3DFOG_NONE);
  }
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  return Result(hr);
}

int Graphics_D3D9_StateCache_SetFogColor(uint32_t argb) {
  if (NoDevice()) return 0;
  if (S.fogColor == argb && !Forcing()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGCOLOR, argb);
  S.fogColor = argb;
  float c[4];
  Channels(argb, c);
  // The alpha of the fog colour is not used: the shader constant has alpha 1 whatever argb holds.
  c[3] = 1.0f;
  PsFloat(8, c);
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_SetFogDensity(float density) {
  if (NoDevice()) return 0;
  if (S.fogDensity == density && !Forcing()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
  S.fogDensity = density;
  MainFogVector();
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_SetFogRange(float start, float end) {
  if (NoDevice()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  // Each half sends c10 by itself. If both values change, from 0 and 50 to 100 and 300, the first
  // vector is built from 100 and the old end 50. Nothing is drawn in between, and the second write
  // replaces it with the right one.
  if (S.fogStart != start || Forcing()) {
    D3D9Dev_SetRenderState(D3DRS_FOGSTART, FloatBits(start));
    S.fogStart = start;
    MainFogVector();
  }
  if (S.fogEnd != end || Forcing()) {
    D3D9Dev_SetRenderState(D3DRS_FOGEND, FloatBits(end));
    S.fogEnd = end;
    MainFogVector();
  }
  Dirty();
  return 0;
}

// Direct3D 9 has a single fixed-function fog, so the second fog exists purely as shader constants.
// That is why none of its setters makes a render state call.
int Graphics_D3D9_StateCache_SetSecondFogColor(uint32_t argb) {
  if (NoDevice()) return 0;
  S.fog2Color = argb;
  float c[4];
  Channels(argb, c);
  c[3] = 1.0f;
  PsFloat(25, c);
  return 0;
}

int Graphics_D3D9_StateCache_SetSecondFogDensity(float first, float second) {
  if (NoDevice()) return 0;
  S.fog2Density[0] = first;
  S.fog2Density[1] = second;
  SecondFogVector();
  return 0;
}

int Graphics_D3D9_StateCache_SetSecondFogRange(float start, float end) {
  if (NoDevice()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  S.fog2Start = start;
  S.fog2End = end;
  SecondFogVector();
  return 0;
}

int Graphics_D3D9_StateCache_EnableSecondFog(int flag) {
  if (NoDevice()) return 0;
  S.fog2Enable = flag;
  SecondFogMode();
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  return 0;
}

int Graphics_D3D9_StateCache_SetSecondFogMode(int mode) {
  if (NoDevice()) return 0;
  S.fog2Mode = mode;
  SecondFogMode();
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  return 0;
}

int Graphics_D3D9_StateCache_EnableLight(int index, int flag) {
  if (NoDevice()) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  HRESULT hr = D3D9Dev_LightEnable(static_cast<DWORD>(index), flag);
  if (index >= 0 && index < 256) {
    // Must be recorded before maxLight is worked out and before RefreshAmbientProducts runs, as
    // both read it.
    S.lightEnabled[index] = flag != 0;
    if (flag && index > S.maxLight) {
      S.maxLight = index;
    } else if (!flag && index == S.maxLight) {
      int below = index - 1;
      while (below >= 0 && !S.lightEnabled[below]) --below;
      S.maxLight = below >= 0 ? below : 0;
    }
    if (ShadersOn() && index < 4) VsBool(3 * index + 4, flag);
  }
  Graphics_D3D9_StateCache_RefreshAmbientProducts();
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_SetLight(int index, const D3DLIGHT9* light) {
  if (NoDevice()) return 0;
  if (light == nullptr) return -1;
  Graphics_D3D9_FlushQueuedDraws();
  if (index >= 0 && index < 256) {
    // Copied first, because SendLightBlock and RefreshAmbientProducts read S.lights rather than
    // the pointer. Lights 6 to 255 are recorded and reach the device but have no shader block.
    S.lights[index] = *light;
    if (index < 6) SendLightBlock(index);
  }
  // Has to follow SendLightBlock, which has just put the plain ambient colour where an enabled
  // light needs the product with the material. For a disabled light the plain colour stays until
  // EnableLight turns the light on and refreshes it.
  Graphics_D3D9_StateCache_RefreshAmbientProducts();
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  HRESULT hr = D3D9Dev_SetLight(static_cast<DWORD>(index), light);
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_LoadMaterial(const D3DMATERIAL9* material, const float* extra) {
  if (NoDevice()) return 0;
  if (material == nullptr) return -1;
  float noExtra[4] = {0, 0, 0, 0};
  if (extra == nullptr) extra = noExtra;
  // The comparison is bytewise, so 0.0 and -0.0 count as different; that costs a resend and
  // nothing else. A null extra has become four zeros by now and compares like any other value.
  if (std::memcmp(&S.material, material, sizeof(D3DMATERIAL9)) == 0 &&
      std::memcmp(S.materialExtra, extra, sizeof(S.materialExtra)) == 0 && !Forcing()) {
    return 0;
  }
  FlushUnlessForcing();
  HRESULT hr = D3D9Dev_SetMaterial(material);
  S.material = *material;
  std::memcpy(S.materialExtra, extra, sizeof(S.materialExtra));
  float rows[3][4];
  std::memcpy(rows[0], &material->Diffuse, 16);
  std::memcpy(rows[1], &material->Specular, 16);
  // Power shares its register with the first three extra values. The three rows go to vertex c11
  // to c13 and pixel c2 to c4.
  rows[2][0] = material->Power, rows[2][1] = extra[0], rows[2][2] = extra[1], rows[2][3] = extra[2];
  VsFloat(11, rows[0], 3);
  PsFloat(2, rows[0], 3);
  Graphics_D3D9_StateCache_RefreshAmbientProducts();
  Dirty();
  return Result(hr);
}

int Graphics_D3D9_StateCache_LoadViewMatrix(const Matrix4F* matrix) {
  if (NoDevice()) return 0;
  D3DMATRIX m;
  StoreMatrix(&m, matrix);
  D3D9Dev_SetTransform(D3DTS_VIEW, &m);
  // Recorded before the loop below, since LightRows transforms by S.view.
  S.view = m;
  float t[4][4];
  Transposed(matrix, t);
  VsFloat(6, t[0], 4);
  // Light positions and directions are held in view space, so a new view makes rows 0 and 1 of
  // each block stale; the other rows do not depend on it. Disabled lights are updated too, because
  // EnableLight sends no block and relies on these rows being current.
  for (int i = 0; i < 6; ++i) {
    float rows[2][4];
    LightRows(i, rows);
    if (i < 4) VsFloat(7 * i + 14, rows[0], 2);
    PsFloat(7 * i + 32, rows[0], 2);
  }
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_LoadWorldMatrix(const Matrix4F* matrix) {
  if (NoDevice()) return 0;
  D3DMATRIX m;
  StoreMatrix(&m, matrix);
  D3D9Dev_SetTransform(D3DTS_WORLD, &m);
  float t[4][4];
  Transposed(matrix, t);
  VsFloat(94, t[0], 4);
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_LoadProjectionMatrix(const Matrix4F* matrix) {
  if (NoDevice()) return 0;
  D3DMATRIX m;
  StoreMatrix(&m, matrix);
  D3D9Dev_SetTransform(D3DTS_PROJECTION, &m);
  float t[4][4];
  Transposed(matrix, t);
  VsFloat(2, t[0], 4);
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_SetDrawMode(int mode) {
  if (NoDevice()) return -1;
  // Only modes 0 to 2 can be asked for. S.drawMode can also be 3, which marks filters set one by
  // one.
  if (mode < 0 || mode > 2) return -1;
  if (S.drawMode == mode && !Forcing()) return 0;
  FlushUnlessForcing();
  SendDrawMode(mode);
  S.drawMode = mode;
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int kind, int value) {
  if (NoDevice()) return -1;
  if (sampler < 0 || sampler > 15 || kind < D3DSAMP_MAGFILTER || kind > D3DSAMP_MIPFILTER) return 0;
  // 3 equals no mode that SetDrawMode accepts, so its next call cannot return early and checks the
  // filters of all samplers again. It is set even if this filter turns out unchanged.
  S.drawMode = 3;
  Dirty();
  int32_t* cache = kind == D3DSAMP_MAGFILTER ? S.magFilter : kind == D3DSAMP_MINFILTER ? S.minFilter : S.mipFilter;
  if (cache[sampler] == value) return 0;
  SamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(kind), value);
  cache[sampler] = value;
  return 0;
}

int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler) {
  if (NoDevice()) return 0;
  // Clamped to between 1 and the device's limit: a request for 16 on a device that allows 8
  // becomes 8. The second lower bound covers a device that reports 0.
  int effective = value < 1 ? 1 : value;
  if (effective > static_cast<int>(D3D9Device.caps.MaxAnisotropy)) effective = static_cast<int>(D3D9Device.caps.MaxAnisotropy);
  if (effective < 1) effective = 1;
  if (sampler >= 0) {
    if (sampler > 15) return 0;
    if (S.maxAnisotropy[sampler] == effective && !Forcing()) return 0;
    SamplerState(sampler, D3DSAMP_MAXANISOTROPY, effective);
    S.maxAnisotropy[sampler] = effective;
    // The samplers may no longer agree, so the common value is made invalid; -1 cannot equal a
    // clamped value. The next call for all samplers then compares them one by one.
    S.allAnisotropy = -1;
    Dirty();
    return 0;
  }
  if (S.allAnisotropy == effective && !Forcing()) return 0;
  FlushUnlessForcing();
  // At least the first four samplers are covered, more when more stages are in use, and never past
  // the 16 the cache has room for.
  int last = S.stagesInUse > 4 ? S.stagesInUse : 4;
  if (last > 16) last = 16;
  for (int i = 0; i < last; ++i) {
    if (S.maxAnisotropy[i] != effective || Forcing()) {
      SamplerState(i, D3DSAMP_MAXANISOTROPY, effective);
      S.maxAnisotropy[i] = effective;
    }
  }
  S.allAnisotropy = effective;
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_SetAddressU(int mode, int sampler) { return SetAddress(S.addressU, D3DSAMP_ADDRESSU, mode, sampler); }
int Graphics_D3D9_StateCache_SetAddressV(int mode, int sampler) { return SetAddress(S.addressV, D3DSAMP_ADDRESSV, mode, sampler); }
int Graphics_D3D9_StateCache_SetAddressW(int mode, int sampler) { return SetAddress(S.addressW, D3DSAMP_ADDRESSW, mode, sampler); }

// Returns the result for U only; SetAddressModes below returns the one for W.
int Graphics_D3D9_StateCache_SetAddressMode(int mode, int sampler) {
  int r = Graphics_D3D9_StateCache_SetAddressU(mode, sampler);
  Graphics_D3D9_StateCache_SetAddressV(mode, sampler);
  Graphics_D3D9_StateCache_SetAddressW(mode, sampler);
  return r;
}

int Graphics_D3D9_StateCache_SetAddressModes(int u, int v, int w, int sampler) {
  Graphics_D3D9_StateCache_SetAddressU(u, sampler);
  Graphics_D3D9_StateCache_SetAddressV(v, sampler);
  return Graphics_D3D9_StateCache_SetAddressW(w, sampler);
}

int Graphics_D3D9_StateCache_SetTextureTransform(int enable, const Matrix4F* matrix, int stage) {
  if (NoDevice()) return 0;
  D3DMATRIX m{};
  if (matrix != nullptr) StoreMatrix(&m, matrix);
  // A negative stage sets stages 0 to 3 together without comparing. A null matrix is taken as all
  // zeros.
  if (stage < 0) {
    Graphics_D3D9_FlushQueuedDraws();
    for (int i = 0; i < 4; ++i) {
      D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXTURETRANSFORMFLAGS,
                                   enable == 1 ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
      if (enable == 1) D3D9Dev_SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i), &m);
      S.textureTransformEnable[i] = enable == 1;
      S.textureTransform[i] = m;
    }
    Dirty();
    return 0;
  }
  if (stage >= D3D9Device.textureBlendStages || stage > 15) return 0;
  // Off and staying off needs no call. D3D9ScreenQuadState relies on this when it switches off
  // stages that were not transforming.
  if (!S.textureTransformEnable[stage] && enable != 1) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  if (enable == 1) {
    // The flag is sent only on the change from off to on, while the matrix is sent every time, as
    // it is not compared.
    if (!S.textureTransformEnable[stage]) {
      D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    }
    D3D9Dev_SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &m);
  } else {
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  S.textureTransformEnable[stage] = enable == 1;
  S.textureTransform[stage] = m;
  Dirty();
  return 0;
}

// Gives each stage the coordinate set with its own number. After SetBaseState has set 0, 1, 1, 0,
// stages 2 and 3 differ from that and are sent again as 2 and 3, if the device has that many
// stages.
int Graphics_D3D9_StateCache_ResetTexCoordIndices() {
  if (NoDevice()) return 0;
  for (int i = 0; i < D3D9Device.textureBlendStages && i < 16; ++i) {
    if (S.stages[i].texCoordIndex != i || Forcing()) {
      D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(i));
      S.stages[i].texCoordIndex = i;
    }
  }
  return 0;
}

int Graphics_D3D9_StateCache_BindPixelShader(IDirect3DPixelShader9* shader, int library) {
  if (NoDevice()) return -1;
  if (S.pixelShader != shader || Forcing()) D3D9Dev_SetPixelShader(shader);
  S.pixelShader = shader;
  S.pixelShaderLibrary = library;
  // Binding one of the library's own pixel shaders leaves the draw setup valid; any other shader
  // marks it stale.
  if (library == 0) Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_BindVertexShader(IDirect3DVertexShader9* shader, int library) {
  if (NoDevice()) return -1;
  if (S.vertexShader != shader || Forcing()) D3D9Dev_SetVertexShader(shader);
  S.vertexShader = shader;
  S.vertexShaderLibrary = library;
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_ClearPixelShader(int keepLibrary) {
  // With keepLibrary set, a shader bound as the library's own stays. The tests on the record come
  // before the device check, so having nothing to clear gives 0 even without a device.
  if (keepLibrary && S.pixelShaderLibrary && !Forcing()) return 0;
  if (S.pixelShader == nullptr && !Forcing()) return 0;
  if (NoDevice()) return -1;
  D3D9Dev_SetPixelShader(nullptr);
  S.pixelShader = nullptr;
  S.pixelShaderLibrary = 0;
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_ClearVertexShader(int keepLibrary) {
  if (keepLibrary && S.vertexShaderLibrary && !Forcing()) return 0;
  if (S.vertexShader == nullptr && S.vertexDecl == nullptr && !Forcing()) return 0;
  if (NoDevice()) return -1;
  bool unbound = false;
  // A declaration can be bound without a shader, so the two are cleared separately. unbound makes
  // a forced refresh clear the declaration even if the record says there is none.
  if (S.vertexShader != nullptr || Forcing()) {
    D3D9Dev_SetVertexShader(nullptr);
    unbound = Forcing();
  }
  if (S.vertexDecl != nullptr || unbound) D3D9Dev_SetVertexDeclaration(nullptr);
  S.vertexShader = nullptr;
  S.vertexDecl = nullptr;
  S.vertexShaderLibrary = 0;
  S.fvf = 0;
  Dirty();
  return 0;
}

// A vertex format and a vertex declaration replace each other on the device, so the record holds
// at most one of them: this clears the declaration, and UseVertexDecl sets fvf to 0. A nonzero
// format is sent without comparing.
int Graphics_D3D9_StateCache_UseFVF(uint32_t fvf) {
  if (NoDevice()) return -1;
  if (S.vertexDecl != nullptr || Forcing()) {
    D3D9Dev_SetVertexDeclaration(nullptr);
    S.vertexDecl = nullptr;
  }
  S.fvf = 0;
  if (fvf != 0 || Forcing()) D3D9Dev_SetFVF(fvf);
  S.fvf = fvf;
  return 0;
}

int Graphics_D3D9_StateCache_UseVertexDecl(IDirect3DVertexDeclaration9* declaration) {
  if (NoDevice()) return -1;
  if (S.vertexDecl != declaration || Forcing()) D3D9Dev_SetVertexDeclaration(declaration);
  S.vertexDecl = declaration;
  S.fvf = 0;
  Dirty();
  return 0;
}

int Graphics_D3D9_StateCache_BindVertexBuffer(IDirect3DVertexBuffer9* buffer, int stride) {
  if (NoDevice()) return -1;
  if (S.vertexBuffer == buffer && S.vertexStride == stride && !Forcing()) return 0;
  // Null is only recorded and the device keeps its old stream. The record then differs from any
  // real buffer, so the next bind is sent. Forget is the one that takes a buffer off the device.
  if (buffer != nullptr) D3D9Dev_SetStreamSource(0, buffer, 0, static_cast<UINT>(stride));
  S.vertexBuffer = buffer;
  S.vertexStride = stride;
  return 0;
}

int Graphics_D3D9_StateCache_BindIndexBuffer(IDirect3DIndexBuffer9* buffer) {
  if (NoDevice()) return -1;
  if (S.indexBuffer == buffer && !Forcing()) return 0;
  if (buffer != nullptr) D3D9Dev_SetIndices(buffer);
  S.indexBuffer = buffer;
  return 0;
}

int Graphics_D3D9_StateCache_BindRenderTarget(IDirect3DSurface9* surface, int slot) {
  if (NoDevice()) return -1;
  if (slot < 0 || slot > 7) return -1;
  if (S.renderTargets[slot] == surface && !Forcing()) return 0;
  FlushUnlessForcing();
  HRESULT hr = D3D9Dev_SetRenderTarget(static_cast<DWORD>(slot), surface);
  S.renderTargets[slot] = surface;
  // Direct3D resets the viewport to the whole surface when target 0 changes. The record follows,
  // 0, 0, 512, 256 for a 512 by 256 surface, so that SetViewport compares with what the device
  // really has.
  if (slot == 0 && surface != nullptr) {
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    S.viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  }
  return Result(hr);
}

namespace {
// Limits a count to the size of the saved arrays, and gives 0 for a negative count or without a
// device, so that the loops do nothing.
int QuadCount(int n) { return NoDevice() || n < 0 ? 0 : n > D3D9ScreenQuadState::kSamplers ? D3D9ScreenQuadState::kSamplers : n; }
}  // namespace

// The scalar values are saved in the initialiser list, before the body changes anything. That
// matters for drawMode_, since the first SetSamplerFilter turns S.drawMode into 3. Objects that
// overlap must be destroyed in reverse order, as scoping does, or the wrong state comes back.
D3D9ScreenQuadState::D3D9ScreenQuadState(int linear, int samplers, int stages)
    : samplers_(QuadCount(samplers)),
      stages_(QuadCount(stages)),
      drawMode_(S.drawMode),
      fillMode_(S.fillMode),
      cullMode_(S.cullMode),
      fog_(S.fogEnable),
      specular_(S.specular) {
  if (NoDevice()) return;
  // What is pending was meant for the state before.
  FlushUnlessForcing();
  const int filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  for (int i = 0; i < samplers_; ++i) {
    // Each sampler is saved just before it is changed. The setters record what they are given, so
    // these values can be handed straight back to them in the destructor.
    filters_[i][0] = S.magFilter[i], filters_[i][1] = S.minFilter[i], filters_[i][2] = S.mipFilter[i];
    address_[i][0] = S.addressU[i], address_[i][1] = S.addressV[i], address_[i][2] = S.addressW[i];
    Graphics_D3D9_StateCache_SetSamplerFilter(i, D3DSAMP_MAGFILTER, filter);
    Graphics_D3D9_StateCache_SetSamplerFilter(i, D3DSAMP_MINFILTER, filter);
    Graphics_D3D9_StateCache_SetSamplerFilter(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, i);
  }
  for (int i = 0; i < stages_; ++i) {
    transformOn_[i] = S.textureTransformEnable[i];
    transform_[i] = S.textureTransform[i];
    Graphics_D3D9_StateCache_SetTextureTransform(0, nullptr, i);
  }
  Graphics_D3D9_StateCache_SetFillMode(D3DFILL_SOLID);
  Graphics_D3D9_StateCache_SetCullMode(0);
  Graphics_D3D9_StateCache_EnableFog(0);
  Graphics_D3D9_StateCache_EnableSpecular(0);
}

D3D9ScreenQuadState::~D3D9ScreenQuadState() {
  if (NoDevice()) return;
  const D3DSAMPLERSTATETYPE kinds[3] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};
  for (int i = 0; i < samplers_; ++i) {
    for (int k = 0; k < 3; ++k) Graphics_D3D9_StateCache_SetSamplerFilter(i, kinds[k], filters_[i][k]);
    Graphics_D3D9_StateCache_SetAddressModes(address_[i][0], address_[i][1], address_[i][2], i);
  }
  // Stages that were off are still off and need nothing. For the others the saved matrix is copied
  // into a Matrix4F, the type the setter takes.
  for (int i = 0; i < stages_; ++i) {
    if (transformOn_[i]) {
      Matrix4F m;
      std::memcpy(m.m, transform_[i].m, sizeof(m.m));
      Graphics_D3D9_StateCache_SetTextureTransform(1, &m, i);
    }
  }
  // The filters are those of the draw mode again (or of whoever set them
  // one by one).
  if (samplers_ > 0) S.drawMode = drawMode_;
  Graphics_D3D9_StateCache_SetFillMode(fillMode_);
  Graphics_D3D9_StateCache_SetCullMode(cullMode_);
  Graphics_D3D9_StateCache_EnableFog(fog_);
  Graphics_D3D9_StateCache_EnableSpecular(specular_);
}

// Bindings are compared by address, so a released object left in the record could match a new one
// created at the same address, and the bind would be skipped. Clearing the slots prevents that.
// One object may sit in several: a texture on stages 0 and 2 that is also the main texture counts
// as 3. Without a device the record is still cleared.
int Graphics_D3D9_StateCache_Forget(const void* object) {
  if (object == nullptr) return 0;
  const bool device = !NoDevice();
  int hits = 0;
  // The first hit draws what is pending, while the object still exists.
  auto take = [&](const void* slot) {
    if (slot != object) return false;
    // Later hits skip the flush, as the queues were emptied at the first one. It runs before the
    // slot is cleared, so pending draws still find the object bound.
    if (hits++ == 0 && device && !Forcing()) Graphics_D3D9_FlushQueuedDraws();
    return true;
  };
  for (int stage = 0; stage < 16; ++stage) {
    if (!take(reinterpret_cast<const void*>(static_cast<uintptr_t>(S.stages[stage].texture)))) continue;
    S.stages[stage].texture = 0;
    if (!device) continue;
    D3D9Dev_SetTexture(static_cast<DWORD>(stage), nullptr);
    // Vertex shaders have four texture samplers of their own in Direct3D 9, numbered from
    // D3DVERTEXTEXTURESAMPLER0, so the first four stages are unbound there as well.
    if (stage < 4) D3D9Dev_SetTexture(static_cast<DWORD>(D3DVERTEXTEXTURESAMPLER0 + stage), nullptr);
  }
  D3D9DrawSettings& d = D3D9Draw;
  if (take(d.mainTexture)) d.mainTexture = nullptr, d.blendStale = d.textureChanged = 1;
  if (take(d.blendTexture)) d.blendTexture = nullptr, d.blendStale = d.textureChanged = 1;
  if (take(S.vertexBuffer)) {
    S.vertexBuffer = nullptr;
    S.vertexStride = 0;
    if (device) D3D9Dev_SetStreamSource(0, nullptr, 0, 0);
  }
  if (take(S.indexBuffer)) {
    S.indexBuffer = nullptr;
    if (device) D3D9Dev_SetIndices(nullptr);
  }
  if (take(S.vertexShader)) {
    S.vertexShader = nullptr;
    S.vertexShaderLibrary = 0;
    if (device) D3D9Dev_SetVertexShader(nullptr);
  }
  if (take(S.pixelShader)) {
    S.pixelShader = nullptr;
    S.pixelShaderLibrary = 0;
    if (device) D3D9Dev_SetPixelShader(nullptr);
  }
  for (int slot = 0; slot < 8; ++slot) {
    if (!take(S.renderTargets[slot])) continue;
    S.renderTargets[slot] = nullptr;
    // Direct3D 9 does not accept null for target 0, so that slot is cleared in the record alone.
    if (device && slot > 0) D3D9Dev_SetRenderTarget(static_cast<DWORD>(slot), nullptr);
  }
  if (hits > 0) Dirty();
  return hits;
}

int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport) {
  if (NoDevice()) return -1;
  if (viewport == nullptr) return -1;
  const D3DVIEWPORT9& c = S.viewport;
  if (c.X == viewport->X && c.Y == viewport->Y && c.Width == viewport->Width && c.Height == viewport->Height &&
      !Forcing()) {
    return 0;
  }
  FlushUnlessForcing();
  EndScene();
  HRESULT hr = D3D9Dev_SetViewport(viewport);
  if (hr != D3D_OK) {
    // The record keeps the old viewport on failure, so asking for the same one again tries the
    // device again. The caller gets 0 either way.
    LogPrintfUtf16(u"ビューポートのセットに失敗しました ErrorCode %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  S.viewport = *viewport;
  Dirty();
  return 0;
}

// Converts edges to origin and size: 10, 20, 110, 70 becomes 100 by 50 at 10, 20. right and bottom
// must not be less than left and top, because the sizes are unsigned.
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom) {
  D3DVIEWPORT9 v{static_cast<DWORD>(left), static_cast<DWORD>(top), static_cast<DWORD>(right - left),
                 static_cast<DWORD>(bottom - top), 0.0f, 1.0f};
  return Graphics_D3D9_StateCache_SetViewport(&v);
}

int Graphics_D3D9_StateCache_SetScissorRect(const RECT* rect) {
  if (NoDevice()) return -1;
  if (rect == nullptr) return -1;
  if (std::memcmp(&S.scissor, rect, sizeof(RECT)) == 0 && !Forcing()) return 0;
  FlushUnlessForcing();
  EndScene();
  HRESULT hr = D3D9Dev_SetScissorRect(rect);
  S.scissor = *rect;
  return Result(hr);
}

// Puts the device into a known starting state: some values come from the record, others are fixed.
// No shader, declaration or buffer counts as bound afterwards.
int Graphics_D3D9_StateCache_SetBaseState() {
  if (NoDevice()) return -1;
  FlushUnlessForcing();
  for (int i = 0; i < 4; ++i) {
    SamplerState(i, D3DSAMP_ADDRESSU, S.addressU[i]);
    SamplerState(i, D3DSAMP_ADDRESSV, S.addressV[i]);
  }
  static const int kCoords[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(kCoords[i]));
    S.stages[i].texCoordIndex = kCoords[i];
  }
  if (D3D9Device.tempRegister) {
    for (int i = 0; i < 4; ++i) {
      D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_RESULTARG, D3DTA_CURRENT);
      S.stages[i].resultTemp = 0;
    }
  }
  D3D9Dev_SetRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(S.shadeMode));
  D3D9Dev_SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(S.lighting));
  // Sent without touching S.cullMode. Resend calls SetCullMode after this function, which brings
  // the recorded mode back.
  D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, 0);
  const float vs0[4] = {0.0f, 1.0f, 0.0f, 0.0f}, ps0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  VsFloat(0, vs0);
  PsFloat(0, ps0);
  Graphics_D3D9_StateCache_ClearVertexShader(0);
  if (S.pixelShader != nullptr || Forcing()) {
    D3D9Dev_SetPixelShader(nullptr);
    S.pixelShader = nullptr;
  }
  S.pixelShaderLibrary = 0;
  Dirty();
  // Only the record is cleared, so the next bind of each buffer differs from it and is sent.
  S.vertexBuffer = nullptr;
  S.vertexStride = 0;
  S.indexBuffer = nullptr;
  return 0;
}

// The blend and stage states of the cache, sent whole.
static void ResendBlendStates() {
  D3D9Dev_SetRenderState(D3DRS_ALPHAFUNC, static_cast<DWORD>(S.alphaFunc));
  D3D9Dev_SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(S.alphaRef));
  D3D9Dev_SetRenderState(D3DRS_ALPHATESTENABLE, static_cast<DWORD>(S.alphaTestEnable));
  D3D9Dev_SetRenderState(D3DRS_ALPHABLENDENABLE, static_cast<DWORD>(S.alphaBlendEnable));
  D3D9Dev_SetRenderState(D3DRS_TEXTUREFACTOR, S.textureFactor);
  const struct {
    D3DRENDERSTATETYPE state;
    int32_t value;
  } blends[] = {{D3DRS_SRCBLEND, S.srcBlend},           {D3DRS_DESTBLEND, S.destBlend},
                {D3DRS_BLENDOP, S.blendOp},             {D3DRS_SEPARATEALPHABLENDENABLE, S.separateAlphaEnable},
                {D3DRS_SRCBLENDALPHA, S.srcBlendAlpha}, {D3DRS_DESTBLENDALPHA, S.destBlendAlpha},
                {D3DRS_BLENDOPALPHA, S.blendOpAlpha}};
  for (const auto& b : blends) {
    // Direct3D numbers its blend factors and operations from 1, so 0 or less is no value to send.
    // For the separate alpha switch 0 means off, which is the device's default after a reset.
    if (b.value > 0) D3D9Dev_SetRenderState(b.state, static_cast<DWORD>(b.value));
  }
  float f[4];
  Channels(S.textureFactor, f);
  PsFloat(5, f);
  for (int i = 0; i < D3D9Device.textureBlendStages && i < 16; ++i) {
    const D3D9StageRecord& r = S.stages[i];
    const struct {
      D3DTEXTURESTAGESTATETYPE state;
      // Without a temporary register the first entry gets state 0, which the loop below skips, so
      // such a device is never sent RESULTARG.
      int value;
    } stage[] = {{D3D9Device.tempRegister ? D3DTSS_RESULTARG : static_cast<D3DTEXTURESTAGESTATETYPE>(0),
                  r.resultTemp == 1 ? static_cast<int>(D3DTA_TEMP) : static_cast<int>(D3DTA_CURRENT)},
                 {D3DTSS_ALPHAOP, r.alphaOp},
                 {D3DTSS_ALPHAARG1, r.alphaArg1},
                 {D3DTSS_ALPHAARG2, r.alphaArg2},
                 {D3DTSS_COLOROP, r.colourOp},
                 {D3DTSS_COLORARG1, r.colourArg1},
                 {D3DTSS_COLORARG2, r.colourArg2}};
    for (const auto& s : stage) {
      if (s.state != 0 && s.value > 0) D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), s.state, static_cast<DWORD>(s.value));
    }
  }
}

int Graphics_D3D9_StateCache_Resend() {
  if (NoDevice()) return 0;
  // Needed because the calls below pass the setters their own recorded values, which would
  // otherwise all compare equal and send nothing. It must be cleared again at the end, or every
  // later call would go to the device and many would no longer flush.
  S.forceRefresh = 1;
  Dirty();
  Graphics_D3D9_StateCache_EnableFog(S.fogEnable);
  D3DVIEWPORT9 viewport = S.viewport;
  // A recorded size of zero means there is no usable viewport to send.
  if (viewport.Width != 0 && viewport.Height != 0) Graphics_D3D9_StateCache_SetViewport(&viewport);
  RECT scissor = S.scissor;
  Graphics_D3D9_StateCache_SetScissorRect(&scissor);
  // Comes before the setters below because it sends fixed values, such as no culling, that the
  // recorded ones must then replace.
  Graphics_D3D9_StateCache_SetBaseState();
  if (S.drawMode >= 0 && S.drawMode <= 2) Graphics_D3D9_StateCache_SetDrawMode(S.drawMode);
  ResendBlendStates();
  Graphics_D3D9_StateCache_EnableDepthTest(S.zEnable);
  Graphics_D3D9_StateCache_EnableDepthWrite(S.zWrite);
  Graphics_D3D9_StateCache_SetDepthFunc(S.zFunc);
  Graphics_D3D9_StateCache_SetDepthBias(S.depthBias);
  Graphics_D3D9_StateCache_SetFillMode(S.fillMode);
  Graphics_D3D9_StateCache_SetCullMode(S.cullMode);
  Graphics_D3D9_StateCache_SetShadeMode(S.shadeMode);
  D3DMATERIAL9 material = S.material;
  float extra[4];
  std::memcpy(extra, S.materialExtra, sizeof(extra));
  Graphics_D3D9_StateCache_LoadMaterial(&material, extra);
  Graphics_D3D9_StateCache_EnableSpecular(S.specular);
  Graphics_D3D9_StateCache_SetDiffuseFromVertex(S.diffuseFromVertex);
  Graphics_D3D9_StateCache_SetSpecularFromVertex(S.specularFromVertex);
  // Comes last, so that it follows the constants the setters above have just written.
  Graphics_D3D9_ConstTable_ResendAll(&D3D9ConstTable);
  S.forceRefresh = 0;
  return 0;
}
