// Korvan: the Direct3D 11 back end's entries that it does not carry yet:
// each fails (-1, null) or does nothing, so no caller mistakes a missing
// operation for a working one.
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The operations the back end already carries are defined by their own files;
// the list's other entries become pending entries here.
#define KV_PROBE_SECOND(a, b, ...) b
// Picks the second of its arguments after expansion. A built entry's flag expands to "~, 1", so
// the list becomes (~, 1, 0, ~) and yields 1. A name without a flag stays a single token, so the
// list becomes (that token, 0, ~) and yields 0. The closing ~ keeps the variadic part of
// KV_PROBE_SECOND from being empty in that second case.
#define KV_PROBE(...) KV_PROBE_SECOND(__VA_ARGS__, 0, ~)
// The pasted KV_BUILT_ token is expanded while it is passed on to KV_PROBE, and that is where the
// flag's hidden comma starts to separate two arguments.
#define KV_IS_BUILT(name) KV_PROBE(KV_BUILT_##name)
#define KV_JOIN_(a, b) a##b
// The ## operator takes its operands unexpanded, so the paste sits one macro deeper: the built
// test must have become a plain 0 or 1 before it is joined to KV_UNLESS_.
#define KV_JOIN(a, b) KV_JOIN_(a, b)
// Lets the definition through for an entry without a flag. It is variadic so that a comma outside
// parentheses in the definition does not split it.
#define KV_UNLESS_0(...) __VA_ARGS__
// Swallows the definition of a flagged entry, leaving nothing for the compiler to see.
#define KV_UNLESS_1(...)
// Expands to the bare name KV_UNLESS_0 or KV_UNLESS_1; the parenthesised definition written right
// after it in the entry macros becomes that macro's argument.
#define KV_UNLESS(built) KV_JOIN(KV_UNLESS_, built)
// One flag for each operation defined in another file, spelled exactly as the list names it. The
// comma is what the probe detects, so the "~, 1" form matters. When an operation gains its real
// definition, its flag must be added in the same change: without it the pending version is
// generated too and the function is defined twice. A flag set without a real definition leaves
// callers unresolved at link time.
#define KV_BUILT_HasDevice ~, 1
#define KV_BUILT_ClearDepthBuffer ~, 1
#define KV_BUILT_ClearDrawScreen ~, 1
#define KV_BUILT_CopyScreenPrepare ~, 1
#define KV_BUILT_BindRenderTarget ~, 1
#define KV_BUILT_SelectRenderTarget ~, 1
#define KV_BUILT_SetupDepthBuffer ~, 1
#define KV_BUILT_SetDrawArea ~, 1
#define KV_BUILT_SetTextureFilter ~, 1
#define KV_BUILT_SetFogColor ~, 1
#define KV_BUILT_SetFogDensity ~, 1
#define KV_BUILT_EnableFog ~, 1
#define KV_BUILT_SetFogMode ~, 1
#define KV_BUILT_SetFogRange ~, 1
#define KV_BUILT_SetVerticalFogColor ~, 1
#define KV_BUILT_SetVerticalFogDensity ~, 1
#define KV_BUILT_EnableVerticalFog ~, 1
#define KV_BUILT_SetVerticalFogMode ~, 1
#define KV_BUILT_SetVerticalFogRange ~, 1
#define KV_BUILT_SyncFogState ~, 1
#define KV_BUILT_SetTextureAddressModeUV ~, 1
#define KV_BUILT_SetTextureAddressMode ~, 1
#define KV_BUILT_SetTextureTransform ~, 1
#define KV_BUILT_LoadViewMatrix ~, 1
#define KV_BUILT_LoadWorldMatrix ~, 1
#define KV_BUILT_SetViewTransform ~, 1
#define KV_BUILT_SetWorldTransform ~, 1
#define KV_BUILT_RefreshProjection ~, 1
#define KV_BUILT_ApplyProjection ~, 1
#define KV_BUILT_SetProjectionMatrix ~, 1
#define KV_BUILT_AlphaTestChanged ~, 1
#define KV_BUILT_BlendModeChanged ~, 1
#define KV_BUILT_DrawBrightChanged ~, 1
#define KV_BUILT_BrightnessChanged ~, 1
#define KV_BUILT_CustomBlendChanged ~, 1
#define KV_BUILT_SetAddColor ~, 1
#define KV_BUILT_SetIntegerQuadPath ~, 1
#define KV_BUILT_SetExtraLightShaders ~, 1
#define KV_BUILT_GetShaderModel ~, 1
#define KV_BUILT_WaitVBlank ~, 1
#define KV_BUILT_SetAmbientLight ~, 1
#define KV_BUILT_EnableLight ~, 1
#define KV_BUILT_SetLight ~, 1
#define KV_BUILT_SetShaderFlagA ~, 1
#define KV_BUILT_SetShaderFlagB ~, 1
#define KV_BUILT_SetLighting ~, 1
#define KV_BUILT_RefreshTargetAlphaState ~, 1
#define KV_BUILT_SetMaxAnisotropy ~, 1
#define KV_BUILT_SetDepthTarget ~, 1
#define KV_BUILT_InitDevice ~, 1
#define KV_BUILT_ReleaseDeviceObjects ~, 1
#define KV_BUILT_ResyncAfterForeignDraw ~, 1
#define KV_BUILT_NeedsImageDecode ~, 1
#define KV_BUILT_TransferImage ~, 1
#define KV_BUILT_CopyDepthImage ~, 1
#define KV_BUILT_CreateImageTextures ~, 1
#define KV_BUILT_ReleaseImageTextures ~, 1
#define KV_BUILT_GetMultiSampleQuality ~, 1
#define KV_BUILT_DrawImage ~, 1
#define KV_BUILT_DrawImageStretched ~, 1
#define KV_BUILT_DrawImageQuadUV ~, 1
#define KV_BUILT_DrawImageTriangleUV ~, 1
#define KV_BUILT_DrawImageRotated ~, 1
#define KV_BUILT_DrawImageRotatedFast ~, 1
#define KV_BUILT_DrawImageQuad ~, 1
#define KV_BUILT_DrawImageQuadF ~, 1
#define KV_BUILT_SetBlendImage ~, 1
#define KV_BUILT_FillGraph ~, 1
#define KV_BUILT_GetScreenColorFormat ~, 1
#define KV_BUILT_GetDisplayColorFormat ~, 1
#define KV_BUILT_CopyTargetToGraph ~, 1
#define KV_BUILT_GetPixel ~, 1
#define KV_BUILT_LockGraph ~, 1
#define KV_BUILT_UnlockGraph ~, 1
#define KV_BUILT_LockRenderTarget ~, 1
#define KV_BUILT_UnlockRenderTarget ~, 1
#define KV_BUILT_GetPaintMode ~, 1
#define KV_BUILT_DrawRectFilled ~, 1
#define KV_BUILT_DrawRectOutline ~, 1
#define KV_BUILT_DrawLine ~, 1
#define KV_BUILT_DrawPixel ~, 1
#define KV_BUILT_DrawTriangle ~, 1
#define KV_BUILT_DrawQuad ~, 1
#define KV_BUILT_DrawQuadF ~, 1
#define KV_BUILT_DrawRectBatch ~, 1
#define KV_BUILT_DrawLineBatch ~, 1
#define KV_BUILT_DrawPixelBatch ~, 1
#define KV_BUILT_DrawCircle ~, 1
#define KV_BUILT_DrawCircleThick ~, 1
#define KV_BUILT_DrawEllipse ~, 1
#define KV_BUILT_DrawEllipseThick ~, 1
#define KV_BUILT_CreateShader ~, 1
#define KV_BUILT_ReleaseShader ~, 1
#define KV_BUILT_GetShaderConstIndex ~, 1
#define KV_BUILT_GetShaderConstCount ~, 1
#define KV_BUILT_GetShaderConstDefault ~, 1
#define KV_BUILT_SetShaderConstants ~, 1
#define KV_BUILT_ResetShaderConstRange ~, 1
#define KV_BUILT_CreateConstantBuffer ~, 1
#define KV_BUILT_GetConstantBufferMemory ~, 1
#define KV_BUILT_BindConstantBuffer ~, 1
#define KV_BUILT_ReleaseConstantBuffer ~, 1
#define KV_BUILT_UpdateConstantBuffer ~, 1
#define KV_BUILT_CreateVertexBuffer ~, 1
#define KV_BUILT_WriteVertexBuffer ~, 1
#define KV_BUILT_ReleaseVertexBuffer ~, 1
#define KV_BUILT_CreateIndexBuffer ~, 1
#define KV_BUILT_WriteIndexBuffer ~, 1
#define KV_BUILT_ReleaseIndexBuffer ~, 1
#define KV_BUILT_DrawVertexList2D ~, 1
#define KV_BUILT_DrawIndexedList2D ~, 1
#define KV_BUILT_DrawIndexed32List2D ~, 1
#define KV_BUILT_DrawPolygons2D ~, 1
#define KV_BUILT_DrawPolygons3D ~, 1
#define KV_BUILT_DrawIndexedPolygons3D ~, 1
#define KV_BUILT_DrawIndexed32Polygons3D ~, 1
#define KV_BUILT_DrawVertexList3D ~, 1
#define KV_BUILT_DrawIndexedList3D ~, 1
#define KV_BUILT_DrawIndexed32List3D ~, 1
#define KV_BUILT_DrawVertexBuffer3D ~, 1
#define KV_BUILT_DrawIndexedBuffer3D ~, 1
// Flags match whole names: the one for DrawVertexList2D does not cover DrawVertexList2DShader, so
// the shader variants need their own.
#define KV_BUILT_DrawVertexList2DShader ~, 1
#define KV_BUILT_DrawIndexedList2DShader ~, 1
#define KV_BUILT_DrawIndexed32List2DShader ~, 1
#define KV_BUILT_DrawVertexList3DShader ~, 1
#define KV_BUILT_DrawIndexedList3DShader ~, 1
#define KV_BUILT_DrawIndexed32List3DShader ~, 1
#define KV_BUILT_DrawVertexBuffer3DShader ~, 1
#define KV_BUILT_DrawIndexedBuffer3DShader ~, 1
#define KV_BUILT_DrawBillboard ~, 1
#define KV_BUILT_DrawBillboardQuad ~, 1
#define KV_BUILT_DrawLine3D ~, 1
#define KV_BUILT_DrawPixel3D ~, 1
#define KV_BUILT_DrawTriangle3D ~, 1
#define KV_BUILT_CreateShadowMap ~, 1
#define KV_BUILT_ShadowMapDrawEnd ~, 1
#define KV_BUILT_ShadowMapDrawSetup ~, 1
#define KV_BUILT_UpdateShadowMapParams ~, 1
#define KV_BUILT_UpdateShadowMapMatrices ~, 1
#define KV_BUILT_ReleaseShadowMap ~, 1
#define KV_BUILT_ShadowMapUseChanged ~, 1
#define KV_BUILT_InitModelShaders ~, 1
// The list's entries expand through these four macros, so they must be defined before it is
// included. An unflagged name gives a function that returns -1 with the list's own parameters; a
// flagged one gives nothing. The args parameter is accepted because the list passes it, and is not
// used here.
#define KV_BACKEND_INT(name, params, args) \
  KV_UNLESS(KV_IS_BUILT(name))(int D3D11_##name params { return -1; })
// With no result to return, a pending entry of this kind gives its caller no sign that nothing was
// done.
#define KV_BACKEND_VOID(name, params, args) \
  KV_UNLESS(KV_IS_BUILT(name))(void D3D11_##name params {})
// The return type comes from the list and has to be one that nullptr converts to.
#define KV_BACKEND_PTR(type, name, params, args) \
  KV_UNLESS(KV_IS_BUILT(name))(type D3D11_##name params { return nullptr; })
// Here the list supplies the complete function name in d3d11, so no D3D11_ prefix is pasted on.
// The flag is still looked up by name, not by that function name.
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) \
  KV_UNLESS(KV_IS_BUILT(name))(int d3d11 params { return -1; })
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED

// Written out by hand, outside the flag test: a KV_BUILT_ flag does not remove these three, so a
// real definition has to replace the line itself.
int D3D11_SelectUserRenderTarget(void* view) { return -1; }
int D3D11_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest) { return 0; }
int D3D11_SetShaderSwitchB(int value) { return -1; }
#pragma GCC diagnostic pop

