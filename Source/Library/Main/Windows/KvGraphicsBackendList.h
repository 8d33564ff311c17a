// Korvan: the one list of hardware operations that the graphics core forwards
// to the active back end. Expanded into the Backend_ dispatchers
// (KvGraphicsWin.cpp) and into the Direct3D 9 and Direct3D 11 forms.
// KV_BACKEND_INT(name, parameters, arguments): returns int.
// KV_BACKEND_VOID(name, parameters, arguments): returns nothing.
// No include guard: every includer defines both macros first.

KV_BACKEND_INT(FlushVertices, (int worker), (worker))
KV_BACKEND_INT(BlendModeChanged, (), ())
KV_BACKEND_VOID(AlphaTestChanged, (), ())
KV_BACKEND_VOID(DrawBrightChanged, (), ())
KV_BACKEND_VOID(BrightnessChanged, (), ())
KV_BACKEND_VOID(CustomBlendChanged, (), ())
KV_BACKEND_INT(SetAddColor, (int red, int green, int blue), (red, green, blue))
KV_BACKEND_INT(SetTextureFilter, (int mode), (mode))
KV_BACKEND_VOID(EnableFog, (int flag), (flag))
KV_BACKEND_INT(SetFogMode, (int mode), (mode))
KV_BACKEND_INT(SetFogColor, (uint32_t color), (color))
KV_BACKEND_INT(SetFogRange, (float start, float end), (start, end))
KV_BACKEND_INT(SetFogDensity, (float density), (density))
KV_BACKEND_INT(EnableVerticalFog, (int flag), (flag))
KV_BACKEND_INT(SetVerticalFogMode, (int mode), (mode))
KV_BACKEND_INT(SetVerticalFogColor, (uint32_t color), (color))
KV_BACKEND_INT(SetVerticalFogRange, (float start, float end), (start, end))
KV_BACKEND_INT(SetVerticalFogDensity, (float first, float density), (first, density))
KV_BACKEND_INT(SetTextureAddressMode, (int mode, int stage), (mode, stage))
KV_BACKEND_INT(SetTextureAddressModeUV, (int modeU, int modeV, int stage), (modeU, modeV, stage))
KV_BACKEND_INT(SetTextureTransform, (int use, const Matrix4F* matrix, int stage), (use, matrix, stage))
KV_BACKEND_INT(SetMaxAnisotropy, (int value), (value))
KV_BACKEND_INT(SetBlendImage, (void* graph, int kind, const int* params), (graph, kind, params))
KV_BACKEND_INT(ApplyProjection, (const Matrix4F* matrix), (matrix))
KV_BACKEND_INT(LoadWorldMatrix, (const Matrix4F* matrix), (matrix))
KV_BACKEND_INT(LoadViewMatrix, (const Matrix4F* matrix), (matrix))
KV_BACKEND_INT(SetDrawArea, (int left, int top, int right, int bottom), (left, top, right, bottom))
KV_BACKEND_INT(SelectRenderTarget,
               (int target, int previousSurface, int previousMip, void* graph, void* previousGraph, void* shadowMap,
                void* previousShadowMap),
               (target, previousSurface, previousMip, graph, previousGraph, shadowMap, previousShadowMap))
KV_BACKEND_VOID(RefreshTargetAlphaState, (), ())
KV_BACKEND_VOID(CopyScreenPrepare, (), ())
KV_BACKEND_INT(DrawRectFilled, (int left, int top, int right, int bottom, uint32_t color),
               (left, top, right, bottom, color))
KV_BACKEND_VOID(ClearDrawScreen, (const RECT* rect), (rect))
KV_BACKEND_INT(ClearDepthBuffer, (const RECT* rect), (rect))
KV_BACKEND_VOID(InitDevice, (), ())
KV_BACKEND_VOID(ReleaseUploadTextures, (), ())
KV_BACKEND_INT(SetDepthTarget, (void* graph), (graph))
KV_BACKEND_VOID(SetupDepthBuffer, (), ())
KV_BACKEND_INT(LockRenderTarget,
               (const RECT* rect, BASEIMAGE* image, int target, int surface, int mip, int readOnly, int extra),
               (rect, image, target, surface, mip, readOnly, extra))
KV_BACKEND_INT(UnlockRenderTarget, (), ())
KV_BACKEND_INT(HasDevice, (), ())
#include "KvGraphicsBackendGraphList.h"
