// Korvan: the draw state snapshot taken around foreign drawing, the hand-over
// of the 2D or 3D matrices to the back end before a primitive, and the
// subtract emulation for back ends that cannot subtract natively.
#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"

// Copies the draw settings held in GraphicsSystem into a caller's snapshot and puts them back,
// largely through the ordinary setters, so that the matrices derived from them follow. Before a
// primitive, the two Enter functions send the matrices still marked as unsent; 2D and 3D share one
// projection in the back end, so entering 2D marks the 3D projection as unsent. The subtract
// emulation brackets drawing between Begin and End; each inverts the destination rectangle, so
// both must get the same one.
int Graphics_SaveDrawState(DrawStateSnapshot* s) {
  const GraphicsSystemState& g = GraphicsSystem;
  s->hardware3D = Graphics_ShellIsRunning() ? (Graphics_IsHardwareMode() ? 1 : 0) : (g.no3D == 0);
  s->reserved = 0;
  s->background[0] = g.backgroundRed;
  s->background[1] = g.backgroundGreen;
  s->background[2] = g.backgroundBlue;
  s->background[3] = g.backgroundAlpha;
  s->blendMode = g.blendMode;
  s->blendParam = g.blendParam;
  s->drawMode = g.drawMode;
  s->vsyncWait = g.noVSync == 0;
  s->drawTarget = g.targetHandle[0];
  s->view = g.view;
  s->projection = g.projection;
  s->viewport3D = g.viewport3D;
  s->world = g.world;
  s->projectionKind = g.projectionKind;
  s->fieldOfView = g.fieldOfView;
  s->orthoSize = g.orthoSize;
  s->projNear = g.projNear;
  s->projFar = g.projFar;
  s->projScale = g.projScale;
  s->userProjection = g.userProjection;
  s->drawArea[0] = g.drawArea.left;
  s->drawArea[1] = g.drawArea.top;
  s->drawArea[2] = g.drawArea.right;
  s->drawArea[3] = g.drawArea.bottom;
  for (int i = 0; i < KV_TEXTURE_STAGES; i++) {
    s->textureAddress[0][i] = g.textureAddressU[i];
    s->textureAddress[1][i] = g.textureAddressV[i];
    s->textureAddress[2][i] = g.textureAddressW[i];
  }
  s->maxAnisotropy = g.maxAnisotropy;
  s->cullMode = g.cullMode;
  return 0;
}

int Graphics_RestoreDrawState(const DrawStateSnapshot* s) {
  GraphicsSystemState& g = GraphicsSystem;
  g.backgroundRed = s->background[0];
  g.backgroundGreen = s->background[1];
  g.backgroundBlue = s->background[2];
  g.backgroundAlpha = s->background[3];
  g.backgroundColorSet = 1;
  SetBlending(s->blendMode, s->blendParam);
  if (g.drawMode != s->drawMode) {
    g.drawMode = s->drawMode;
    g.drawSettingsChanged = 1;
    if (Graphics_IsHardwareMode()) Backend_SetTextureFilter(s->drawMode);
  }
  if (g.vsyncChangeAllowed || !Graphics_ShellIsRunning()) g.noVSync = s->vsyncWait == 0;
  // Comes before the draw area, matrices and projection below: unless keepView is set, selecting a
  // target resets all of them through ResetView.
  SelectRenderTarget(s->drawTarget);
  if (!Graphics_ShellIsRunning()) g.no3D = s->hardware3D == 0;
  SetClipRect(s->drawArea[0], s->drawArea[1], s->drawArea[2], s->drawArea[3]);
  LoadWorldMatrixD(&s->world);
  LoadViewMatrixD(&s->view);
  // Just the parameter that the saved projection kind uses is put back. Kind 2 carries a whole
  // matrix, whose float copy is renewed here because Graphics_RebuildProjection leaves both as
  // they are for that kind.
  if (s->projectionKind == 0) g.fieldOfView = s->fieldOfView;
  else if (s->projectionKind == 1) g.orthoSize = s->orthoSize;
  else {
    g.userProjection = s->userProjection;
    Mat_MakeFloatFromDouble(&g.userProjectionF, &g.userProjection);
  }
  g.projectionKind = s->projectionKind;
  Graphics_RebuildProjection();
  SetCameraClipRangeD(s->projNear, s->projFar);
  SetProjectionScaleD(s->projScale);
  LoadViewportMatrixD(&s->viewport3D);
  for (int i = 0; i < KV_TEXTURE_STAGES; i++) SetTextureWrapUV(s->textureAddress[0][i], s->textureAddress[1][i], i);
  if (g.cullMode != s->cullMode) {
    g.cullMode = s->cullMode;
    g.drawSettingsChanged = 1;
  }
  if (g.maxAnisotropy != s->maxAnisotropy) SetAnisotropyLimit(s->maxAnisotropy);
  return 0;
}

void Graphics_Enter2DState() {
  GraphicsSystemState& g = GraphicsSystem;
  if (!Graphics_IsHardwareMode() || g.state2DSet) return;
  // Queued primitives belong to the matrices in force so far, so they go out before the projection
  // is replaced.
  Graphics_FlushQueued();
  g.state2DSet = 1;
  g.state3DSet = 0;
  g.projectionSent = 0;
  Backend_ApplyProjection(&g.transform2DF);
}

void Graphics_Enter3DState(int skipWorld) {
  GraphicsSystemState& g = GraphicsSystem;
  if (!Graphics_IsHardwareMode() || g.state3DSet) return;
  if (!g.worldSent && !skipWorld) {
    Backend_LoadWorldMatrix(&g.worldF);
    g.worldSent = 1;
  }
  if (!g.viewSent) {
    Backend_LoadViewMatrix(&g.viewF);
    g.viewSent = 1;
  }
  // The step back from 2D: Graphics_Enter2DState cleared projectionSent, while world and view may
  // still stand as sent.
  if (!g.projectionSent) {
    Graphics_FlushQueued();
    g.state2DSet = 0;
    g.projectionSent = 1;
    Backend_ApplyProjection(&g.projectionF);
  }
  if (!g.textureTransformSent) {
    Backend_SetTextureTransform(g.textureTransformUse, &g.textureTransform, -1);
    g.textureTransformSent = 1;
  }
  // With skipWorld and an unsent world matrix this stays 0, so a later call runs the checks again
  // and can send the matrix then.
  g.state3DSet = g.worldSent == 1;
}

// Inverts the destination rectangle: a white rectangle drawn under blend
// mode 3 (row 3 of the blend table) with white draw bright. Returns the
// caller's blend parameter.
static int InvertDestination(const RECT* rect) {
  GraphicsSystemState& g = GraphicsSystem;
  uint32_t white = MakeScreenColor(255, 255, 255);
  uint32_t savedBright = g.drawBright;
  int savedParam = g.blendParam;
  // A dimmed draw bright would darken the white rectangle and leave the inversion incomplete; just
  // the low 24 bits are compared.
  if ((g.drawBright & 0x00FFFFFFu) != 0x00FFFFFFu) {
    g.drawBright = 0x00FFFFFFu;
    Graphics_ApplyDrawBright();
  }
  if (g.blendMode != KV_BLEND_SUB || g.blendParam != 255) {
    Graphics_ShellWaitWhileInactive();
    if (g.blendMode != KV_BLEND_SUB) g.drawSettingsChanged = 1;
    g.blendMode = KV_BLEND_SUB;
    g.blendParam = 255;
    MemImg_SetBlendState(KV_BLEND_SUB, 255);
    if (Graphics_IsHardwareMode()) Backend_BlendModeChanged();
  }
  Backend_DrawRectFilled(rect->left, rect->top, rect->right, rect->bottom, white);
  if ((g.drawBright & 0x00FFFFFFu) != (savedBright & 0x00FFFFFFu)) {
    g.drawBright = savedBright & 0x00FFFFFFu;
    Graphics_ApplyDrawBright();
  }
  return savedParam;
}

// The argument is evaluated first, so the inversion runs under KV_BLEND_SUB and mode 5 then takes
// over with the caller's parameter. Pixels not drawn on in between come back at End: 200 becomes
// 55, then 200 again.
void Graphics_SubtractEmulationBegin(const RECT* rect) { SetBlending(5, InvertDestination(rect)); }

void Graphics_SubtractEmulationEnd(const RECT* rect) { SetBlending(KV_BLEND_SUB, InvertDestination(rect)); }
