// Korvan: the Direct3D 9 back end's entries that it does not carry yet: each
// fails (-1, null) or does nothing, so no caller mistakes a missing operation
// for a working one.
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The operations the back end already carries are defined by their own files
// (a KV_D9_BUILT_ line each); the list's other entries are pending here.
#define KV_D9_PROBE_SECOND(a, b, ...) b
// Puts 0 and a filler after whatever it is given and picks the second item. A name with a mark
// expands to ~, 1, so the list is ~, 1, 0, ~ and the pick is 1. A name without one stays a single
// token, so the list is that token, 0, ~ and the pick is 0.
#define KV_D9_PROBE(...) KV_D9_PROBE_SECOND(__VA_ARGS__, 0, ~)
#define KV_D9_IS_BUILT(name) KV_D9_PROBE(KV_D9_BUILT_##name)
#define KV_D9_JOIN_(a, b) a##b
// Operands of ## are pasted unexpanded, so this extra level lets both arguments expand before
// KV_D9_JOIN_ glues them.
#define KV_D9_JOIN(a, b) KV_D9_JOIN_(a, b)
#define KV_D9_UNLESS_0(...) __VA_ARGS__
// Swallows the definition that follows it, so an operation carried by another file is not defined
// twice at link time.
#define KV_D9_UNLESS_1(...)
// Yields only the name KV_D9_UNLESS_0 or KV_D9_UNLESS_1; the parenthesised definition written
// right after it in the macros below becomes that macro's argument.
#define KV_D9_UNLESS(built) KV_D9_JOIN(KV_D9_UNLESS_, built)
// Image drawing
#define KV_D9_BUILT_DrawImage ~, 1
// The comma in the value does the work. A plain 1 would make the list 1, 0, ~ and still be probed
// as 0. The suffix must also match the list's entry name letter for letter, or the stub stays in.
#define KV_D9_BUILT_DrawImageStretched ~, 1
#define KV_D9_BUILT_DrawImageQuadUV ~, 1
#define KV_D9_BUILT_DrawImageTriangleUV ~, 1
#define KV_D9_BUILT_DrawImageRotated ~, 1
#define KV_D9_BUILT_DrawImageRotatedFast ~, 1
#define KV_D9_BUILT_DrawImageQuad ~, 1
#define KV_D9_BUILT_DrawImageQuadF ~, 1
#define KV_D9_BUILT_DrawBillboard ~, 1
#define KV_D9_BUILT_DrawBillboardQuad ~, 1
// Shader, shadow-map and buffer objects, user primitives, shapes
#include "KvGraphicsD3D9BuiltObjects.h"
// Textures
#define KV_D9_BUILT_TransferImage ~, 1
#define KV_D9_BUILT_CreateImageTextures ~, 1
#define KV_D9_BUILT_ReleaseImageTextures ~, 1
#define KV_D9_BUILT_NeedsImageDecode ~, 1
// Life cycle and operations
#define KV_D9_BUILT_ClearDrawScreen ~, 1
#define KV_D9_BUILT_ClearDepthBuffer ~, 1
#define KV_D9_BUILT_SelectRenderTarget ~, 1
#define KV_D9_BUILT_BindRenderTarget ~, 1
#define KV_D9_BUILT_SetupDepthBuffer ~, 1
#define KV_D9_BUILT_RefreshTargetAlphaState ~, 1
#define KV_D9_BUILT_SetDrawArea ~, 1
#define KV_D9_BUILT_ApplyProjection ~, 1
#define KV_D9_BUILT_SetProjectionMatrix ~, 1
#define KV_D9_BUILT_RefreshProjection ~, 1
#define KV_D9_BUILT_LoadViewMatrix ~, 1
#define KV_D9_BUILT_LoadWorldMatrix ~, 1
#define KV_D9_BUILT_SetViewTransform ~, 1
#define KV_D9_BUILT_SetWorldTransform ~, 1
#define KV_D9_BUILT_AlphaTestChanged ~, 1
#define KV_D9_BUILT_BlendModeChanged ~, 1
#define KV_D9_BUILT_DrawBrightChanged ~, 1
#define KV_D9_BUILT_BrightnessChanged ~, 1
#define KV_D9_BUILT_CustomBlendChanged ~, 1
#define KV_D9_BUILT_SetAddColor ~, 1
#define KV_D9_BUILT_SetBlendImage ~, 1
#define KV_D9_BUILT_SetTextureFilter ~, 1
#define KV_D9_BUILT_SetMaxAnisotropy ~, 1
#define KV_D9_BUILT_SetTextureAddressModeUV ~, 1
#define KV_D9_BUILT_SetTextureAddressMode ~, 1
#define KV_D9_BUILT_SetTextureTransform ~, 1
#define KV_D9_BUILT_SyncFogState ~, 1
#define KV_D9_BUILT_SetFogColor ~, 1
#define KV_D9_BUILT_SetFogDensity ~, 1
#define KV_D9_BUILT_EnableFog ~, 1
#define KV_D9_BUILT_SetFogMode ~, 1
#define KV_D9_BUILT_SetFogRange ~, 1
#define KV_D9_BUILT_SetVerticalFogColor ~, 1
#define KV_D9_BUILT_SetVerticalFogDensity ~, 1
#define KV_D9_BUILT_EnableVerticalFog ~, 1
#define KV_D9_BUILT_SetVerticalFogMode ~, 1
#define KV_D9_BUILT_SetVerticalFogRange ~, 1
#define KV_D9_BUILT_SetAmbientLight ~, 1
#define KV_D9_BUILT_EnableLight ~, 1
#define KV_D9_BUILT_SetLight ~, 1
#define KV_D9_BUILT_SetLighting ~, 1
#define KV_D9_BUILT_SetIntegerQuadPath ~, 1
#define KV_D9_BUILT_NotifyDrawSettingChanged ~, 1
#define KV_D9_BUILT_GetPaintMode ~, 1
#define KV_D9_BUILT_FillGraph ~, 1
#define KV_D9_BUILT_CopyDepthImage ~, 1
#define KV_D9_BUILT_CopyTargetToGraph ~, 1
#define KV_D9_BUILT_LockRenderTarget ~, 1
#define KV_D9_BUILT_UnlockRenderTarget ~, 1
#define KV_D9_BUILT_GetPixel ~, 1
#define KV_D9_BUILT_GetMultiSampleQuality ~, 1
#define KV_D9_BUILT_CopyScreenPrepare ~, 1
#define KV_D9_BUILT_GetScreenColorFormat ~, 1
#define KV_D9_BUILT_WaitVBlank ~, 1
#define KV_D9_BUILT_ResyncAfterForeignDraw ~, 1
#define KV_D9_BUILT_HasDevice ~, 1
#define KV_D9_BUILT_InitDevice ~, 1
#define KV_D9_BUILT_ReleaseDeviceObjects ~, 1
#define KV_D9_BUILT_GetDisplayColorFormat ~, 1
#define KV_D9_BUILT_SetDepthTarget ~, 1
#define KV_D9_BUILT_SetExtraLightShaders ~, 1
#define KV_D9_BUILT_ReleaseUploadTextures ~, 1
#define KV_D9_BUILT_LockGraph ~, 1
#define KV_D9_BUILT_UnlockGraph ~, 1
#define KV_D9_BUILT_GetPixel ~, 1
// The list hands over each entry's name, parameters and call arguments; a stub needs only the
// first two. For an unmarked entry with params (int a) the result is a function returning -1 that
// never reads a, which is why the unused-parameter warning is off here.
#define KV_BACKEND_INT(name, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(int D3D9_##name params { return -1; })
// Has no result to fail with, so a pending entry of this kind does nothing and the caller cannot
// tell.
#define KV_BACKEND_VOID(name, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(void D3D9_##name params {})
#define KV_BACKEND_PTR(type, name, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(type D3D9_##name params { return nullptr; })
// For entries whose function names do not follow the D3D9_ pattern: the mark is looked up under
// name, but the function defined is the one given as d3d9. The d3d11 name is ignored here.
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(int d3d9 params { return -1; })
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED

// Written out by hand together with the two functions below, so the KV_D9_BUILT_ marks have no
// effect on them.
int D3D9_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest) { return D3D9Dev_CopyToWindow(window, source, dest); }
int D3D9_SetShaderSwitchB(int value) { return -1; }
// Only records the flag, without touching the device or checking the value, and reports success
// whatever is passed.
int D3D9_SetSoftwareVertexOnly(int flag) {
  DirectX.D3D9SoftwareVertexOnly = flag;
  return 0;
}
#pragma GCC diagnostic pop
