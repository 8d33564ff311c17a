// Korvan: the Direct3D 11 back end's entries, until the back end itself fills
// them. Its first start-up stage runs the DirectX call layer's opening steps
// in their order and gives up at the first failure (on this platform the
// modules are absent, so the log says why); every other operation fails (-1,
// null) or does nothing, so no caller mistakes the missing back end for a
// working one.
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KV_BACKEND_INT(name, params, args) \
  int D3D11_##name params { return -1; }
#define KV_BACKEND_VOID(name, params, args) \
  void D3D11_##name params {}
#define KV_BACKEND_PTR(type, name, params, args) \
  type D3D11_##name params { return nullptr; }
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) \
  int d3d11 params { return -1; }
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED

// Termination of what the first stage opened, in the back end's order.
static void CloseAll() {
  D3D11Dev_Close();
  DXGIFac_Close();
  D3D11_CloseDll();
  DXGI_CloseDll(1);
  D3D11_DumpLiveObjects();
}

int D3D11_StartUp() {
  if (D3D11_OpenDll() != 0) return -1;
  if (DXGI_OpenDll(1) != 0) return -1;
  if (DXGIFac_Open(1) != 0 || D3D11Dev_Open() != 0) {
    CloseAll();
    return -1;
  }
  // The back end's device set-up beyond the opened device is its own work.
  CloseAll();
  return -1;
}

int D3D11_StartUpLate() { return -1; }
int D3D11_ShutDown() { return 0; }
int D3D11_ResetScreenMode(int mode, int width, int height, int depth, int refresh) { return -1; }
int D3D11_SetOption(int value) { return -1; }
int D3D11_SetSwapChainOption(int value) { return -1; }
int D3D11_SelectUserRenderTarget(void* view) { return -1; }
int Graphics_D3D11_SelectOutputWindow(HWND window, double scaleX, double scaleY) { return -1; }
int Graphics_D3D11_SetFullScreenState(int fullScreen) { return -1; }
int D3D11_GetPixelF(FloatColor* out, int x, int y) { return -1; }
int D3D11_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest) { return 0; }
int Graphics_D3D11_SetDepthBufferBits(int width, int height, int bits) { return -1; }
int D3D11_SetBeforeResetCallback(BeforeResetCallback callback, void* data) { return -1; }
int D3D11_SetAfterResetCallback(AfterResetCallback callback, void* data) { return -1; }
int D3D11_SetShaderSwitchB(int value) { return -1; }
void D3D11_StartPresentTimer(int flag) {}
void* Graphics_D3D11_GetRenderTargetView() { return nullptr; }
void* Graphics_D3D11_GetBackBufferTexture() { return nullptr; }
void* Graphics_D3D11_GetDepthTexture() { return nullptr; }
int Graphics_D3D11_FeatureLevel() { return -1; }
int D3D11_QueryVideoMemory(uint64_t*, uint64_t*) { return -1; }
#pragma GCC diagnostic pop
int D3D11_Present() { return -1; }

// Shadow maps are not built: none is ever in use and no slot has a view.
int Graphics_D3D11_ShadowMapsInUse() { return 0; }
ID3D11ShaderResourceView* Graphics_D3D11_ShadowMapView(int) { return nullptr; }
// Graph textures and shader handles of this back end are not built: no
// handle gives a view or a user shader.
ID3D11ShaderResourceView* Graphics_D3D11_ShaderTextureView(int) { return nullptr; }
ID3D11VertexShader* Graphics_D3D11_UserVertexShader() { return nullptr; }
ID3D11GeometryShader* Graphics_D3D11_UserGeometryShader() { return nullptr; }
ID3D11PixelShader* Graphics_D3D11_UserPixelShader() { return nullptr; }
// The model pack is empty until model drawing fills it.
int Graphics_D3D11_Shader_ModelLayoutSignature(int, D3D11ShaderCode*) { return -1; }
