// Korvan: the draw settings: every setter with its clamp, the getters, the
// graph-creation switches and the anti-aliased drawing bracket. A setter that
// changes nothing returns 0 at once; one that changes device state submits
// what is pending first, so pending vertices draw under the old settings.
#include <cmath>

#include "KvBaseImageLoad.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvGraphicsWin.h"

// Pins a value to 0..255, so -5 gives 0 and 300 gives 255. SetBlending, SetBrightness and
// SetAlphaTest clamp before they compare with the stored value, so repeating an out-of-range
// request still counts as no change.
static int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// Raises a flag and does nothing else: it submits no vertices and calls no back end, so a setter
// that needs either must do so itself.
static void Changed() { GraphicsSystem.drawSettingsChanged = 1; }

int SetBlending(int blendMode, int blendParam) {
  GraphicsSystemState& g = GraphicsSystem;
  blendParam = Clamp255(blendParam);
  // The parameter is already clamped here: asking for 400 while 255 is stored under the same mode
  // returns at once.
  if (g.blendMode == blendMode && g.blendParam == blendParam) return 0;
  Graphics_ShellWaitWhileInactive();
  // Must run before the store below, since it compares with the old mode. A new parameter under
  // the same mode, say 128 to 200, does not raise the flag; it travels through the two calls at
  // the end.
  if (g.blendMode != blendMode) Changed();
  g.blendMode = blendMode;
  g.blendParam = blendParam;
  MemImg_SetBlendState(blendMode, blendParam);
  if (Graphics_IsHardwareMode()) Backend_BlendModeChanged();
  return 0;
}

int SetCustomBlending(int enable, int srcColor, int destColor, int colorOp, int srcAlpha, int destAlpha,
                      int alphaOp, int blendParam) {
  GraphicsSystemState& g = GraphicsSystem;
  // The order of these seven is the layout of g.customBlend, and GetCustomBlending reads the array
  // back in the same order, so both lists have to change together.
  const int values[7] = {enable, srcColor, destColor, colorOp, srcAlpha, destAlpha, alphaOp};
  blendParam = Clamp255(blendParam);
  bool sevenChanged = false;
  for (int i = 0; i < 7; i++) sevenChanged |= g.customBlend[i] != values[i];
  // Seven equal values are not enough to return: if SetBlending has picked another mode since, the
  // same values must still make KV_BLEND_CUSTOM current again.
  if (!sevenChanged && g.blendMode == KV_BLEND_CUSTOM && g.blendParam == blendParam) return 0;
  Graphics_ShellWaitWhileInactive();
  if (sevenChanged) Changed();
  for (int i = 0; i < 7; i++) g.customBlend[i] = values[i];
  g.blendMode = KV_BLEND_CUSTOM;
  g.blendParam = blendParam;
  if (Graphics_IsHardwareMode()) Backend_CustomBlendChanged();
  return 0;
}

int SetBrightness(int red, int green, int blue) {
  // Packs the clamped components as 0x00RRGGBB: red 255, green 128, blue 0 gives 0x00FF8000.
  uint32_t bright = (uint32_t)Clamp255(red) << 16 | (uint32_t)Clamp255(green) << 8 | (uint32_t)Clamp255(blue);
  // The top byte of drawBright is masked off because the packed value has zero there; with it left
  // in, an equal colour could look changed.
  if ((GraphicsSystem.drawBright & 0x00FFFFFFu) == bright) return 0;
  GraphicsSystem.drawBright = bright;
  Graphics_ApplyDrawBright();
  return 0;
}

// The components are kept unclamped, so negative values and values above 255 pass through to the
// back end. The float copies are the same numbers divided by 255: 51 becomes 0.2 and -255 becomes
// -1.0.
int SetAddColor(int red, int green, int blue) {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.addColor[0] == red && g.addColor[1] == green && g.addColor[2] == blue) return 0;
  Graphics_FlushQueued();
  g.addColor[0] = red;
  g.addColor[1] = green;
  g.addColor[2] = blue;
  g.addColorF[0] = (float)(red / 255.0);
  g.addColorF[1] = (float)(green / 255.0);
  g.addColorF[2] = (float)(blue / 255.0);
  if (Graphics_IsHardwareMode()) Backend_SetAddColor(red, green, blue);
  return 0;
}

int SetTextureFilter(int mode) {
  // The filter is kept in drawMode, the field that BeginAntiAliasedDraw saves and
  // EndAntiAliasedDraw puts back.
  if (GraphicsSystem.drawMode == mode) return 0;
  GraphicsSystem.drawMode = mode;
  Changed();
  if (Graphics_IsHardwareMode()) Backend_SetTextureFilter(mode);
  return 0;
}

int SetAlphaTest(int mode, int reference) {
  GraphicsSystemState& g = GraphicsSystem;
  reference = Clamp255(reference);
  // Mode and reference count as one setting: a change of either one stores both, raises the flag
  // and tells the back end.
  if (g.alphaTestMode == mode && g.alphaTestRef == reference) return 0;
  Graphics_ShellWaitWhileInactive();
  g.alphaTestMode = mode;
  g.alphaTestRef = reference;
  Changed();
  if (Graphics_IsHardwareMode()) Backend_AlphaTestChanged();
  return 0;
}

// There is no early return, so backgroundColorSet is raised even when the four components equal
// the stored ones. They are stored as given, without a clamp, and GetClearColor returns them
// unaltered.
int SetClearColor(int red, int green, int blue, int alpha) {
  GraphicsSystemState& g = GraphicsSystem;
  g.backgroundRed = red;
  g.backgroundGreen = green;
  g.backgroundBlue = blue;
  g.backgroundAlpha = alpha;
  g.backgroundColorSet = 1;
  if (Graphics_IsHardwareMode()) Backend_SetBackgroundColor();
  return 0;
}

int SetIgnoreImageColor(int flag) {
  if (GraphicsSystem.ignoreImageColor == flag) return 0;
  GraphicsSystem.ignoreImageColor = flag;
  // No back end call follows; the raised flag is the sole notice of the new value.
  Changed();
  return 0;
}

int SetSpecularEnabled(int flag) {
  // Stored the other way round: flag 0 gives noSpecular 1, any other flag gives 0. A repeated call
  // raises the change flag again.
  GraphicsSystem.noSpecular = flag == 0;
  Changed();
  return 0;
}

int SetCullingMode(int mode) {
  if (GraphicsSystem.cullMode == mode) return 0;
  GraphicsSystem.cullMode = mode;
  Changed();
  return 0;
}
int SetBackFaceCulling(int mode) { return SetCullingMode(mode); }

// Setters that store one int, flush first and may mark the change.
static bool StoreFlushed(int32_t* field, int value, bool changed) {
  // A false return means that nothing was stored; the callers join it with && so that an unchanged
  // value skips the back end call as well.
  if (*field == value) return false;
  Graphics_FlushQueued();
  *field = value;
  // The two enable setters pass true here. The two mode setters pass false and rely on their own
  // back end call.
  if (changed) Changed();
  return true;
}

int EnableFog(int flag) {
  if (StoreFlushed(&GraphicsSystem.fogEnable, flag, true) && Graphics_IsHardwareMode()) Backend_EnableFog(flag);
  return 0;
}

int SelectFogMode(int mode) {
  if (StoreFlushed(&GraphicsSystem.fogMode, mode, false) && Graphics_IsHardwareMode()) Backend_SetFogMode(mode);
  return 0;
}

static uint32_t PackFogColor(int red, int green, int blue) {
  // Builds an opaque 0xFFRRGGBB value. Components are masked to their low eight bits, not clamped:
  // 256 becomes 0, 300 becomes 44 and -1 becomes 255. After the mask no term can carry into its
  // neighbour, so adding works like OR.
  return 0xFF000000u + (uint32_t)(red & 0xFF) * 65536u + (uint32_t)(green & 0xFF) * 256u + (uint32_t)(blue & 0xFF);
}

int SetFogRgb(int red, int green, int blue) {
  uint32_t color = PackFogColor(red, green, blue);
  // The packed values are compared, so a red of 256 counts as equal to a stored red of 0.
  if (GraphicsSystem.fogColor == color) return 0;
  Graphics_FlushQueued();
  GraphicsSystem.fogColor = color;
  if (Graphics_IsHardwareMode()) Backend_SetFogColor(color);
  return 0;
}

int SetFogRange(float start, float end) {
  GraphicsSystemState& g = GraphicsSystem;
  // Both ends are compared exactly and stored without an order check, so a start above the end is
  // accepted. A NaN is unequal even to itself and passes this test on every call.
  if (g.fogStart == start && g.fogEnd == end) return 0;
  Graphics_FlushQueued();
  g.fogStart = start;
  g.fogEnd = end;
  if (Graphics_IsHardwareMode()) Backend_SetFogRange(start, end);
  return 0;
}

int SetFogDensityLevel(float density) {
  if (GraphicsSystem.fogDensity == density) return 0;
  Graphics_FlushQueued();
  GraphicsSystem.fogDensity = density;
  if (Graphics_IsHardwareMode()) Backend_SetFogDensity(density);
  return 0;
}

int EnableHeightFog(int flag) {
  // The && order matters: StoreFlushed has to run in software mode too, so it stands before the
  // hardware test.
  if (StoreFlushed(&GraphicsSystem.heightFogEnable, flag, true) && Graphics_IsHardwareMode())
    Backend_EnableVerticalFog(flag);
  return 0;
}

int SelectHeightFogMode(int mode) {
  if (StoreFlushed(&GraphicsSystem.heightFogMode, mode, false) && Graphics_IsHardwareMode())
    Backend_SetVerticalFogMode(mode);
  return 0;
}

int SetHeightFogRgb(int red, int green, int blue) {
  uint32_t color = PackFogColor(red, green, blue);
  if (GraphicsSystem.heightFogColor == color) return 0;
  Graphics_FlushQueued();
  GraphicsSystem.heightFogColor = color;
  if (Graphics_IsHardwareMode()) Backend_SetVerticalFogColor(color);
  return 0;
}

int SetHeightFogRange(float start, float end) {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.heightFogStart == start && g.heightFogEnd == end) return 0;
  Graphics_FlushQueued();
  g.heightFogStart = start;
  g.heightFogEnd = end;
  if (Graphics_IsHardwareMode()) Backend_SetVerticalFogRange(start, end);
  return 0;
}

int SetHeightFogDensity(float first, float density) {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.heightFogDensity == density) return 0;
  Graphics_FlushQueued();
  g.heightFogDensityA = first;
  g.heightFogDensity = density;
  if (Graphics_IsHardwareMode()) Backend_SetVerticalFogDensity(first, density);
  return 0;
}

// Stages 0-15 name one stage, -1 all 16; any other stage has no effect (a
// stage below -1 would otherwise index before the arrays).
static bool StageRange(int stage, int* first, int* last) {
  if (stage == -1) {
    *first = 0;
    *last = KV_TEXTURE_STAGES - 1;
    return true;
  }
  // On false, *first and *last stay unwritten, so a caller has to return before its loops use
  // them.
  if (stage < 0 || stage >= KV_TEXTURE_STAGES) return false;
  *first = *last = stage;
  return true;
}

int SetTextureWrap(int mode, int stage) {
  GraphicsSystemState& g = GraphicsSystem;
  int first, last;
  // A stage out of range is ignored and reported as 0, the same result as a successful call.
  if (!StageRange(stage, &first, &last)) return 0;
  // One differing stage or axis is enough to clear this, and then the whole range is rewritten.
  // With stage -1 and 15 of 16 stages already at the mode, all 16 are still stored.
  bool same = true;
  for (int i = first; i <= last; i++)
    same &= g.textureAddressU[i] == mode && g.textureAddressV[i] == mode && g.textureAddressW[i] == mode;
  if (same) return 0;
  Graphics_FlushQueued();
  for (int i = first; i <= last; i++) g.textureAddressU[i] = g.textureAddressV[i] = g.textureAddressW[i] = mode;
  Changed();
  // The caller's stage goes on as it came, so the back end sees -1 for all stages and not the
  // expanded first and last.
  if (Graphics_IsHardwareMode()) Backend_SetTextureAddressMode(mode, stage);
  return 0;
}

int SetTextureWrapUV(int modeU, int modeV, int stage) {
  GraphicsSystemState& g = GraphicsSystem;
  int first, last;
  if (!StageRange(stage, &first, &last)) return 0;
  bool same = true;
  // The W mode is neither compared nor written here; it keeps what SetTextureWrap last stored.
  for (int i = first; i <= last; i++) same &= g.textureAddressU[i] == modeU && g.textureAddressV[i] == modeV;
  if (same) return 0;
  Graphics_FlushQueued();
  for (int i = first; i <= last; i++) {
    g.textureAddressU[i] = modeU;
    g.textureAddressV[i] = modeV;
  }
  Changed();
  if (Graphics_IsHardwareMode()) Backend_SetTextureAddressModeUV(modeU, modeV, stage);
  return 0;
}

// Builds the product in a local, so m = MulF(m, step) does not hand Mat_MakeProduct an output that
// is also one of its inputs.
static Matrix4F MulF(const Matrix4F& a, const Matrix4F& b) {
  Matrix4F out;
  Mat_MakeProduct(&out, &a, &b);
  return out;
}

int SetTextureCoordTransform(float translateU, float translateV, float scaleU, float scaleV, float centreU,
                             float centreV, float angle) {
  GraphicsSystemState& g = GraphicsSystem;
  // Starting from the identity lets each group below be left out when its arguments are neutral.
  // If all are left out, m is still the identity and use stays 0.
  Matrix4F m = Mat_Identity(), step;
  int use = 0;
  // Rotation comes first, then translation, then scale. Matrix products do not commute, so moving
  // a group changes the result. The centre serves the rotation alone: with angle 0 the moves to
  // and from it would cancel, so it has no effect on a pure scale.
  if (angle != 0.0f) {
    Mat_MakeTranslation(&step, -centreU, -centreV, 0.0f);
    m = MulF(m, step);
    Mat_MakeRotationZ(&step, angle);
    m = MulF(m, step);
    Mat_MakeTranslation(&step, centreU, centreV, 0.0f);
    m = MulF(m, step);
    use = 1;
  }
  if (translateU != 0.0f || translateV != 0.0f) {
    Mat_MakeTranslation(&step, translateU, translateV, 0.0f);
    m = MulF(m, step);
    use = 1;
  }
  if (scaleU != 1.0f || scaleV != 1.0f) {
    Mat_MakeScaling(&step, scaleU, scaleV, 1.0f);
    m = MulF(m, step);
    use = 1;
  }
  // The one early way out is neutral arguments while no transform is in use. If one was in use,
  // the code goes on with use 0, stores the identity and tells the back end to drop it. A repeated
  // non-neutral transform is sent again.
  if (use == 0 && g.textureTransformUse == 0) return 0;
  g.textureTransform = m;
  g.textureTransformUse = use;
  if (Graphics_IsHardwareMode()) {
    Backend_SetTextureTransform(use, &g.textureTransform, -1);
    // Raised only after the back end has been given the matrix; in software mode the flag keeps
    // its earlier value.
    g.textureTransformSent = 1;
  }
  return 0;
}

int SetTextureCoordMatrix(const Matrix4F* matrix) {
  GraphicsSystemState& g = GraphicsSystem;
  // Copies the matrix, so the caller's may go out of scope afterwards. The pointer is read at once
  // and must not be null. An identity matrix still counts as a transform in use, unlike in
  // SetTextureCoordTransform.
  g.textureTransform = *matrix;
  g.textureTransformUse = 1;
  if (Graphics_IsHardwareMode()) {
    Backend_SetTextureTransform(1, &g.textureTransform, -1);
    g.textureTransformSent = 1;
  }
  return 0;
}

// The neutral scale is 1, not 0; with these arguments SetTextureCoordTransform ends with use 0.
int ResetTextureCoordTransform() { return SetTextureCoordTransform(0, 0, 1, 1, 0, 0, 0); }

// Depth setters: the 2D-and-3D form stores both, the 3D form only 3D.
static int StoreDepth(int32_t* field2D, int32_t* field3D, int value) {
  // A null field2D selects the 3D-only form. In the other form both fields must match before
  // returning: after UseDepthTest3D(1) with the 2D field at 0, UseDepthTest(1) still has the 2D
  // field to write.
  if ((field2D == nullptr || *field2D == value) && *field3D == value) return 0;
  Graphics_FlushQueued();
  if (field2D != nullptr) *field2D = value;
  *field3D = value;
  Changed();
  return 0;
}

// The plain forms overwrite a value set by their 3D twin: UseDepthTest3D(1) followed by
// UseDepthTest(0) leaves both fields 0. To make the two differ, call the plain form first.
int UseDepthTest(int flag) { return StoreDepth(&GraphicsSystem.depthTest2D, &GraphicsSystem.depthTest3D, flag); }
int UseDepthTest3D(int flag) { return StoreDepth(nullptr, &GraphicsSystem.depthTest3D, flag); }
int UseDepthWrite(int flag) { return StoreDepth(&GraphicsSystem.depthWrite2D, &GraphicsSystem.depthWrite3D, flag); }
int UseDepthWrite3D(int flag) { return StoreDepth(nullptr, &GraphicsSystem.depthWrite3D, flag); }
int SetDepthFunc(int func) { return StoreDepth(&GraphicsSystem.depthFunc2D, &GraphicsSystem.depthFunc3D, func); }
int SetDepthFunc3D(int func) { return StoreDepth(nullptr, &GraphicsSystem.depthFunc3D, func); }
int SetDepthBias(int bias) { return StoreDepth(&GraphicsSystem.depthBias2D, &GraphicsSystem.depthBias3D, bias); }
int SetDepthBias3D(int bias) { return StoreDepth(nullptr, &GraphicsSystem.depthBias3D, bias); }

int SetAlphaChannelWrite(int flag) {
  // Refused before anything is stored, so keepDestAlpha stays as it was.
  if (!GraphicsSystem.alphaWriteCapable) return -1;
  // Reduced to 0 or 1 before the compare, so a flag of 1 followed by 5 counts as no change.
  int keep = flag == 0;
  if (GraphicsSystem.keepDestAlpha == keep) return 0;
  GraphicsSystem.keepDestAlpha = keep;
  Changed();
  return 0;
}

int SetDraw2DDepth(float depth) {
  // Stored only: no flush, no change flag and no back end call.
  GraphicsSystem.depth2D = depth;
  return 0;
}

int Set3DScale(float scale) {
  // A scale too close to zero is read as 1, so 0 means unscaled. The test uses the magnitude, so
  // -2 is kept as -2.
  if (std::fabs(scale) < 0.00001f) scale = 1.0f;
  if (GraphicsSystem.scale3D == scale) return 0;
  GraphicsSystem.scale3D = scale;
  // The centre keeps its value; the call has to follow the store so that it runs with the new
  // scale in place.
  SetCameraCenterD(GraphicsSystem.cameraCenterX, GraphicsSystem.cameraCenterY);
  return 0;
}

int SetVSyncWait(int flag) {
  // While the shell is running the change is refused with -1 unless vsyncChangeAllowed is set;
  // before that it is just stored, inverted.
  if (Graphics_ShellIsRunning() && !GraphicsSystem.vsyncChangeAllowed) return -1;
  GraphicsSystem.noVSync = flag == 0;
  return 0;
}

int SetBlendImagePosition(int x, int y) {
  GraphicsSystem.blendGraphX = x;
  GraphicsSystem.blendGraphY = y;
  return 0;
}

int SetBlendImagePositionMode(int mode) {
  // Other modes are refused and the stored one stays.
  if (mode != 0 && mode != 1) return -1;
  GraphicsSystem.blendGraphPositionMode = mode;
  return 0;
}

int SetAnisotropyLimit(int value) {
  if (GraphicsSystem.maxAnisotropy == value) return 0;
  GraphicsSystem.maxAnisotropy = value;
  Changed();
  if (Graphics_IsHardwareMode()) Backend_SetMaxAnisotropy(value);
  return 0;
}

int BeginAntiAliasedDraw() {
  GraphicsSystemState& g = GraphicsSystem;
  // The bracket does not nest. A second Begin must not save again, since it would record the
  // substituted filter and blend as the caller's own; the first End then closes the bracket.
  if (g.aaOpen) return 0;
  g.aaSavedDrawBright = g.drawBright;
  g.aaDrawModeChanged = g.drawMode != KV_FILTER_BILINEAR;
  if (g.aaDrawModeChanged) {
    g.aaSavedDrawMode = g.drawMode;
    SetTextureFilter(KV_FILTER_BILINEAR);
  }
  // Copied to locals first because the SetBlending calls below overwrite both fields; the saved
  // values are taken from these copies.
  int mode = g.blendMode, param = g.blendParam;
  g.aaBlendChanged = 1;
  // Mode 20 is swapped for 17 and mode 10 for KV_BLEND_ALPHA, both with the caller's parameter.
  // KV_BLEND_MUL becomes 11 at 255 whatever the parameter was. Other modes stay, and
  // aaBlendChanged drops to 0 so that End leaves the blend alone.
  if (mode == 20) SetBlending(17, param);
  else if (mode == 10) SetBlending(KV_BLEND_ALPHA, param);
  else if (mode == KV_BLEND_MUL) SetBlending(11, 255);
  else g.aaBlendChanged = 0;
  g.aaSavedBlendMode = mode;
  g.aaSavedBlendParam = param;
  g.aaOpen = 1;
  return 0;
}

int EndAntiAliasedDraw() {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.aaOpen) return 0;
  g.aaOpen = 0;
  if (g.aaDrawModeChanged && g.drawMode != g.aaSavedDrawMode) SetTextureFilter(g.aaSavedDrawMode);
  // Puts back the blend from before Begin, even if the caller chose another one inside the
  // bracket. If Begin swapped nothing, a blend set inside the bracket stays in force.
  if (g.aaBlendChanged) SetBlending(g.aaSavedBlendMode, g.aaSavedBlendParam);
  // Begin saves the brightness without altering it, so this undoes a SetBrightness made inside the
  // bracket.
  if ((g.drawBright & 0x00FFFFFFu) != (g.aaSavedDrawBright & 0x00FFFFFFu)) {
    g.drawBright = g.aaSavedDrawBright & 0x00FFFFFFu;
    Graphics_ApplyDrawBright();
  }
  return 0;
}

// Graph-creation switches: stored for the next graph creation to capture.
int SetCreateRenderTargetGraph(int flag) { GraphicsSystem.create.renderTarget = flag; return 0; }
int SetCreateDrawableGraph(int flag) { return SetCreateRenderTargetGraph(flag); }
int SetCreateRenderTargetAlpha(int flag) { GraphicsSystem.create.renderTargetAlpha = flag; return 0; }
int SetCreateRenderTargetFloat(int flag) { GraphicsSystem.create.renderTargetFloat = flag; return 0; }
// Stored as its opposite, as are noAlphaFile and switchC below; GetCreateRenderTargetDepthBuffer
// turns this one back.
int SetCreateRenderTargetDepthBuffer(int flag) { GraphicsSystem.create.renderTargetNoDepth = flag == 0; return 0; }
int SetCreateRenderTargetMultiSample(int count, int quality) {
  // Capped at 16 from above only: 32 becomes 16, while 0 or a negative count is stored as given.
  GraphicsSystem.create.multiSampleCount = count < 16 ? count : 16;
  GraphicsSystem.create.multiSampleQuality = quality;
  return 0;
}
int SetCreateAlphaChannel(int flag) { GraphicsSystem.create.alphaChannel = flag; return 0; }
int SetCreateUseAlphaFile(int flag) { GraphicsSystem.create.noAlphaFile = flag == 0; return 0; }
int SetCreateColorKey(int flag) {
  GraphicsSystem.create.alphaTest = flag;
  ImageLoadGlobals.useTransColor = flag;  // the image loader's copy of the same switch
  return 0;
}
int SetCreateColorKeyEx(int flag) { return SetCreateColorKey(flag); }
int SetCreateBlendImage(int flag) { GraphicsSystem.create.blendImage = flag; return 0; }
int SetCreateSwitchC(int flag) { GraphicsSystem.create.switchC = flag == 0; return 0; }
int GetCreateRenderTargetGraph() { return GraphicsSystem.create.renderTarget; }
int GetCreateRenderTargetAlpha() { return GraphicsSystem.create.renderTargetAlpha; }
int GetCreateRenderTargetFloat() { return GraphicsSystem.create.renderTargetFloat; }
int GetCreateRenderTargetDepthBuffer() { return GraphicsSystem.create.renderTargetNoDepth == 0; }
int GetCreateColorBitDepth() { return GraphicsSystem.create.colorBitDepth; }
int GetCreateAlphaChannel() { return GraphicsSystem.create.alphaChannel; }
int GetCreateAlphaChannelEx() { return GetCreateAlphaChannel(); }
int GetCreateColorKey() { return GraphicsSystem.create.alphaTest; }
int GetCreateColorKeyEx() { return GetCreateColorKey(); }
int GetCreateBlendImage() { return GraphicsSystem.create.blendImage; }
int GetCreateManagedOffSwitch() { return GraphicsSystem.create.managedOff; }
int GetCreateTextureFormat() { return GraphicsSystem.create.textureFormat; }
// Undoes an inverted field: noRestoreData 0 reads as 1.
int GetCreateKeepRestoreData() { return GraphicsSystem.create.noRestoreData == 0; }
int GetCreateSwitchB() { return GraphicsSystem.create.switchB; }

int Graphics_ApplyFogToHardware() { return Backend_SyncFogState(); }

// ---------------------------------------------------------------------------
// The blend image: a graph whose pixels steer where drawing lands.

int SetBlendImageParamV(int graph, int kind, const int* values) {
  GraphicsSystemState& g = GraphicsSystem;
  // All checks that can fail come before the first store, so a -1 result leaves the current blend
  // image in place.
  if (kind < 0 || kind > 2) return -1;
  HandleHeader* record = nullptr;
  // A graph of 0 or below skips the lookup, leaves record null and so switches the blend image
  // off.
  if (graph > 0) {
    // Bits 26 to 30 of a handle hold its kind. This check is what permits the cast to
    // GraphHandleData further down.
    if (((graph >> 26) & 31) != KV_HANDLE_KIND_GRAPH) return -1;
    // A graph still loading is waited for first, so that the record used below belongs to a
    // finished load.
    if (IsHandleLoading(graph) > 0 && WaitUntilLoaded(graph) != 0) return -1;
    record = LookupHandle(graph);
    if (record == nullptr) return -1;
  }
  Graphics_ShellWaitWhileInactive();
  g.blendGraph = record != nullptr ? graph : -1;
  g.blendGraphKind = kind;
  // Kind 2, or no graph at all, hands these zeros on as they are.
  int params[2] = {0, 0};
  if (record != nullptr) {
    if (kind == 0) {
      // Kind 0 reads one value and kind 1 reads two, so the caller's array must be at least that
      // long. A null array counts as zeros.
      params[0] = Clamp255(values != nullptr ? values[0] : 0);
    } else if (kind == 1) {
      params[0] = Clamp255(values != nullptr ? values[0] : 0);
      params[1] = Clamp255(values != nullptr ? values[1] : 0);
      g.blendGraphBorderParam = params[0];
      g.blendGraphBorderSize = params[1];
      // Software drawing gets the border values here; in hardware mode the same pair travels in
      // params.
      if (!Graphics_IsHardwareMode()) MemImg_SetBlendGraphParam(params[0], params[1]);
    }
  }
  if (Graphics_IsHardwareMode()) {
    Backend_SetBlendImage(reinterpret_cast<GraphHandleData*>(record), kind, params);
  } else {
    g.softwareBlendGraph = record != nullptr ? Graph_SoftwareImageOf(record) : nullptr;
  }
  return 0;
}

int SetBlendImageParam(int graph, int kind, int first, int second) {
  const int values[2] = {first, second};
  return SetBlendImageParamV(graph, kind, values);
}

int SetBlendImage(int graph, int borderParam, int borderSize) {
  // Kind 1 is the form whose two values are the border parameter and the border size.
  return SetBlendImageParam(graph, 1, borderParam, borderSize);
}

// ---------------------------------------------------------------------------
// Getters: each non-null out argument is filled; 0.

static void Put(int* out, int value) {
  if (out != nullptr) *out = value;
}

// Returns what was stored after the clamp: a parameter set as 300 reads back as 255.
int GetBlending(int* blendMode, int* blendParam) {
  Put(blendMode, GraphicsSystem.blendMode);
  Put(blendParam, GraphicsSystem.blendParam);
  return 0;
}

int GetCustomBlending(int* enable, int* srcColor, int* destColor, int* colorOp, int* srcAlpha, int* destAlpha,
                      int* alphaOp, int* blendParam) {
  int* outs[7] = {enable, srcColor, destColor, colorOp, srcAlpha, destAlpha, alphaOp};
  // The seven values are those last given to SetCustomBlending, even if another mode is current
  // now. The parameter below is shared with SetBlending and may come from it.
  for (int i = 0; i < 7; i++) Put(outs[i], GraphicsSystem.customBlend[i]);
  Put(blendParam, GraphicsSystem.blendParam);
  return 0;
}

int GetBrightness(int* red, int* green, int* blue) {
  uint32_t b = GraphicsSystem.drawBright;
  Put(red, (b >> 16) & 0xFF);
  Put(green, (b >> 8) & 0xFF);
  Put(blue, b & 0xFF);
  return 0;
}

int GetAddColor(int* red, int* green, int* blue) {
  Put(red, GraphicsSystem.addColor[0]);
  Put(green, GraphicsSystem.addColor[1]);
  Put(blue, GraphicsSystem.addColor[2]);
  return 0;
}

int GetTextureFilter() { return GraphicsSystem.drawMode; }

int GetAlphaTest(int* mode, int* reference) {
  Put(mode, GraphicsSystem.alphaTestMode);
  Put(reference, GraphicsSystem.alphaTestRef);
  return 0;
}

int GetIgnoreImageColor() { return GraphicsSystem.ignoreImageColor; }

int GetClearColor(int* red, int* green, int* blue, int* alpha) {
  Put(red, GraphicsSystem.backgroundRed);
  Put(green, GraphicsSystem.backgroundGreen);
  Put(blue, GraphicsSystem.backgroundBlue);
  Put(alpha, GraphicsSystem.backgroundAlpha);
  return 0;
}

int GetCullingMode() { return GraphicsSystem.cullMode; }

int GetFogRgb(int* red, int* green, int* blue) {
  // Gives back the masked components, so a red set as 300 reads as 44. The top byte has no out
  // argument.
  uint32_t c = GraphicsSystem.fogColor;
  Put(red, (c >> 16) & 0xFF);
  Put(green, (c >> 8) & 0xFF);
  Put(blue, c & 0xFF);
  return 0;
}

float GetFogDensityLevel() { return GraphicsSystem.fogDensity; }
int IsFogEnabled() { return GraphicsSystem.fogEnable; }
int GetFogModeValue() { return GraphicsSystem.fogMode; }

int GetFogRange(float* start, float* end) {
  if (start != nullptr) *start = GraphicsSystem.fogStart;
  if (end != nullptr) *end = GraphicsSystem.fogEnd;
  return 0;
}

// Turns the inverted field back, so the result is 0 or 1 and not the flag as it was passed in.
int GetVSyncWait() { return GraphicsSystem.noVSync == 0; }
int GetAlphaChannelWrite() { return GraphicsSystem.keepDestAlpha == 0; }
int HasIntegerPixelCenters() { return GraphicsSystem.halfPixelCentres; }

int GetHeightFogRgb(int* red, int* green, int* blue) {
  uint32_t c = GraphicsSystem.heightFogColor;
  Put(red, (c >> 16) & 0xFF);
  Put(green, (c >> 8) & 0xFF);
  Put(blue, c & 0xFF);
  return 0;
}

int GetHeightFogDensity(float* first, float* density) {
  if (first != nullptr) *first = GraphicsSystem.heightFogDensityA;
  if (density != nullptr) *density = GraphicsSystem.heightFogDensity;
  return 0;
}

int IsHeightFogEnabled() { return GraphicsSystem.heightFogEnable; }
int GetHeightFogModeValue() { return GraphicsSystem.heightFogMode; }

int GetHeightFogRange(float* start, float* end) {
  if (start != nullptr) *start = GraphicsSystem.heightFogStart;
  if (end != nullptr) *end = GraphicsSystem.heightFogEnd;
  return 0;
}
