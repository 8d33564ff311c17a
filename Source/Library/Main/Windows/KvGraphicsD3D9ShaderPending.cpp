// Korvan: the entries of the Direct3D 9 shader sets and shader objects that
// the draw preparation calls, until those exist. The library's 2D vertex
// shader is absent (null: 2D vertices keep their pre-transformed positions),
// and no "Shader" handle binds (-1), so a shader draw reports that it could
// not use the caller's shaders. The library's shader set is not made: the
// device draws through the fixed-function pipeline, and start-up says so.
// The handles' device objects are neither released nor re-created here, and
// a shadow map has no surface to draw into.
#include "KvGraphics.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvLog.h"

IDirect3DVertexShader9* Graphics_D3D9_BaseShader_Vertex2D() { return nullptr; }
int Graphics_D3D9_StateCache_BindPixelShaderHandle(int) { return -1; }
int Graphics_D3D9_StateCache_BindVertexShaderHandle(int) { return -1; }
int Graphics_D3D9_ShaderSet_Create() {
  GraphicsSystem.shaderSupport = 0;
  LogWriteUtf16(u"プログラマブルシェーダーを使用しません\n");
  return 1;
}
int Graphics_D3D9_ShaderSet_Release() { return 0; }
void Graphics_D3D9_UserObjects_Release() {}
void Graphics_D3D9_UserObjects_Recreate() {}
IDirect3DSurface9* Graphics_D3D9_ShadowMap_TargetSurface(ShadowMapHandleData*) { return nullptr; }
