// Korvan: the entries of the Direct3D 9 shader sets and shader objects that
// the draw preparation calls, until those exist. The library's 2D vertex
// shader is absent (null: 2D vertices keep their pre-transformed positions),
// and no "Shader" handle binds (-1), so a shader draw reports that it could
// not use the caller's shaders.
#include "KvGraphicsD3D9Batch.h"

IDirect3DVertexShader9* Graphics_D3D9_BaseShader_Vertex2D() { return nullptr; }
int Graphics_D3D9_StateCache_BindPixelShaderHandle(int) { return -1; }
int Graphics_D3D9_StateCache_BindVertexShaderHandle(int) { return -1; }
