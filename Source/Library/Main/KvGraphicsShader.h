// Korvan: the graphics core's user shaders and buffers: "Shader" handles
// (compiled code in memory or files, the user shader selection and the user
// constant registers), "VertexBuffer", "IndexBuffer" and
// "ShaderConstantBuffer" handles with their system-memory copies, and the
// tangents and binormals of shader vertices. The device objects are made by
// the active back end through the Backend_ dispatchers.
//
// The two back ends take shader constants differently. Direct3D 11 reads
// uniform blocks named "<stage>_b<slot>" (PS_b4, VS_b5): a buffer made by
// CreateShaderConstantBuffer, filled through GetConstantBufferMemory and
// UploadConstantBuffer, bound by BindConstantBuffer(buffer, KV_SHADER_PIXEL,
// 4), at slot 4 or above in either stage (slots 0-3 hold the library's own
// buffers); the register calls (SetPixelShaderFloat4 and the rest) do nothing
// there.
// Direct3D 9 has no constant buffers (CreateShaderConstantBuffer gives -1): it
// reads registers declared "uniform vec4 PS_c<n>" (ivec4 PS_i<n>, bool PS_b<n>;
// VS_ for the vertex stage), set by SetPixelShaderFloat4(n, ...) and the rest.
// Direct3D 9 puts pixel centres on integer coordinates, Direct3D 11 half a
// pixel further right and down (HasIntegerPixelCenters(), despite its name,
// gives 1 where centres sit half a pixel in: 1 on Direct3D 11, 0 on
// Direct3D 9). The library's own draws make up for it; a shader draw's
// vertices go to the device as given, so a program that wants Direct3D 11's
// picture moves its vertices by -0.5 in x and y on Direct3D 9.
#pragma once

#include <cstdint>

#include "KvHandle.h"
#include "KvVectorMath.h"

struct ShaderVertex3D;

// Shader kinds.
constexpr int KV_SHADER_VERTEX = 0;
constexpr int KV_SHADER_PIXEL = 1;
constexpr int KV_SHADER_GEOMETRY = 2;

// The back end's part of a handle record: its device object and, on
// Direct3D 9, the code's constant table (entry count and first entry).
struct GraphicsBackendArea {
  void* object;
  int32_t constantCount;
  const void* constantTable;
};

struct ShaderHandleData {
  HandleHeader header;
  int32_t kind;       // KV_SHADER_*
  void* code;         // the back end's copy of the compiled code
  int32_t codeSize;   // bytes
  GraphicsBackendArea* backend;
  GraphicsBackendArea backendArea;
};

// Vertex types: 0 LitVertex (48 bytes), 1 ShaderVertex3D (88 bytes).
// Index types: 0 16-bit, 1 32-bit.
struct VertexBufferHandleData {
  HandleHeader header;
  int32_t type;
  int32_t elementSize;
  int32_t count;
  void* system;  // count x elementSize bytes, 32-byte aligned, in this record's block
  GraphicsBackendArea* backend;
  GraphicsBackendArea backendArea;
};

struct IndexBufferHandleData {
  HandleHeader header;
  int32_t type;
  int32_t elementSize;
  int32_t count;
  void* system;
  GraphicsBackendArea* backend;
  GraphicsBackendArea backendArea;
};

struct ShaderConstantBufferHandleData {
  HandleHeader header;
  GraphicsBackendArea* backend;
  GraphicsBackendArea backendArea;
};

// The kinds' callbacks, registered by the graphics system's start.
void Shader_InitRecord(HandleHeader* record);
int Shader_Release(HandleHeader* record);
void VertexBuffer_InitRecord(HandleHeader* record);
int VertexBuffer_Release(HandleHeader* record);
void IndexBuffer_InitRecord(HandleHeader* record);
int IndexBuffer_Release(HandleHeader* record);
void ConstantBuffer_InitRecord(HandleHeader* record);
int ConstantBuffer_Release(HandleHeader* record);

// The record of a live handle of the kind after its pending load (finished
// now when it is one request of ours, else waited for; noWait: only
// validated); null when invalid, failed or queued for deletion.
HandleHeader* Graphics_LookupLoaded(int handle, int kind, int noWait);

// ---------------------------------------------------------------------------
// Shader handles (KvGraphicsShader.cpp)

int Shader_NewHandle(int onLoadThread);
int Shader_NewFromBinary(int kind, const void* code, int size, int freeCode, int async, int onLoadThread);
int Shader_LoadFromFile(int kind, const WCHAR* path, int async);
int Shader_ReadFile(int handle, int kind, const WCHAR* path, int onLoadThread);
// The record after its pending load (noWait: only validated); null when invalid.
ShaderHandleData* Shader_Lookup(int handle, int noWait);
// Before a user-shader draw whose vertex stage is the library's own: the
// selected user pixel shader may read only what that stage writes (COLOR0,
// COLOR1, TEXCOORD0, TEXCOORD1); any other input its code lists is named in
// the log and the result is -1. 0 without a user pixel shader, with a user
// vertex or geometry shader selected (its outputs feed the pixel shader) and
// for code that lists no inputs.
int Shader_CheckLibraryVertexStage();

int CreateVertexShaderFromMemory(const void* code, int size);
int CreatePixelShaderFromMemory(const void* code, int size);
int CreateGeometryShaderFromMemory(const void* code, int size);
int LoadVertexShaderFile(const char* path);
int LoadVertexShaderFileN(const char* path, size_t length);
int LoadVertexShaderFileW(const WCHAR* path);
int LoadPixelShaderFile(const char* path);
int LoadPixelShaderFileN(const char* path, size_t length);
int LoadPixelShaderFileW(const WCHAR* path);
int LoadGeometryShaderFile(const char* path);
int LoadGeometryShaderFileN(const char* path, size_t length);
int LoadGeometryShaderFileW(const WCHAR* path);

int GetShaderConstRegisterCount(const char* name, int shader);
int GetShaderConstRegisterCountN(const char* name, size_t length, int shader);
int GetShaderConstRegisterCountW(const WCHAR* name, int shader);
int GetShaderConstRegister(const char* name, int shader);
int GetShaderConstRegisterN(const char* name, size_t length, int shader);
int GetShaderConstRegisterW(const WCHAR* name, int shader);
const float* GetShaderConstDefaultFloats(const char* name, int shader);
const float* GetShaderConstDefaultFloatsN(const char* name, size_t length, int shader);
const float* GetShaderConstDefaultFloatsW(const WCHAR* name, int shader);

int UseVertexShader(int handle);
int UsePixelShader(int handle);
int UseGeometryShader(int handle);

// User constant registers; 0, or -1 for registers outside the stage's range.
int SetVertexShaderFloat4(int reg, const Vector4F* value);
int SetVertexShaderFloat4Array(int first, const Vector4F* values, int count);
int SetVertexShaderFloat(int reg, float value);
int SetVertexShaderFloatArray(int first, const float* values, int count);
int SetVertexShaderInt4(int reg, const int32_t* value);
int SetVertexShaderInt4Array(int first, const int32_t* values, int count);
int SetVertexShaderInt(int reg, int value);
int SetVertexShaderIntArray(int first, const int32_t* values, int count);
int SetVertexShaderBool(int reg, int value);
int SetVertexShaderBoolArray(int first, const int32_t* values, int count);
int SetVertexShaderMatrix(int first, const Matrix4F* matrix);
int SetVertexShaderMatrixArray(int first, const Matrix4F* matrices, int count);
int SetVertexShaderMatrixTransposed(int first, const Matrix4F* matrix);
int SetVertexShaderMatrixTransposedArray(int first, const Matrix4F* matrices, int count);
int SetPixelShaderFloat4(int reg, const Vector4F* value);
int SetPixelShaderFloat4Array(int first, const Vector4F* values, int count);
int SetPixelShaderFloat(int reg, float value);
int SetPixelShaderFloatArray(int first, const float* values, int count);
int SetPixelShaderInt4(int reg, const int32_t* value);
int SetPixelShaderInt4Array(int first, const int32_t* values, int count);
int SetPixelShaderInt(int reg, int value);
int SetPixelShaderIntArray(int first, const int32_t* values, int count);
int SetPixelShaderBool(int reg, int value);
int SetPixelShaderBoolArray(int first, const int32_t* values, int count);
int SetPixelShaderMatrix(int first, const Matrix4F* matrix);
int SetPixelShaderMatrixArray(int first, const Matrix4F* matrices, int count);
int SetPixelShaderMatrixTransposed(int first, const Matrix4F* matrix);
int SetPixelShaderMatrixTransposedArray(int first, const Matrix4F* matrices, int count);
int ResetPixelShaderFloatConstants(int start, int count);
int ResetPixelShaderIntConstants(int start, int count);
int ResetPixelShaderBoolConstants(int start, int count);
// -1 when start is negative or the range passes 256; nothing on Direct3D 11.
int ReleaseVertexShaderFloat4Range(int start, int count);
int ReleasePixelShaderFloat4Range(int start, int count);

int DeleteShaderHandle(int handle);
int DeleteAllShaders();

// ---------------------------------------------------------------------------
// Buffers (KvGraphicsBuffer.cpp)

int VertexBuffer_New(int count, int type, int async);
int IndexBuffer_New(int count, int type, int async);
int ConstantBuffer_New(int size, int async, int onLoadThread);
int VertexBuffer_GetVertexCount(const VertexBufferHandleData* buffer);
int IndexBuffer_GetIndexCount(const IndexBufferHandleData* buffer);

int CreateVertexBuffer(int count, int type);
int CreateIndexBuffer(int count, int type);
int CreateShaderConstantBuffer(int size);
int WriteVertexBuffer(int first, const void* data, int count, int handle);
int WriteIndexBuffer(int first, const void* data, int count, int handle);
int UploadVertexBuffer(int handle, int first, int count);
int UploadIndexBuffer(int handle, int first, int count);
void* GetVertexBufferMemory(int handle);
void* GetIndexBufferMemory(int handle);
void* GetConstantBufferMemory(int handle);
int UploadConstantBuffer(int handle);
int BindConstantBuffer(int handle, int shaderKind, int slot);
int DeleteVertexBufferHandle(int handle);
int DeleteIndexBuffer(int handle);
int DeleteShaderConstantBuffer(int handle);
int DeleteAllVertexBuffers();
int DeleteAllIndexBuffers();
int DeleteAllShaderConstantBuffers();

// Tangents and binormals of shader vertices; 0, or -1 when memory is short
// or an index names no vertex.
int ComputeIndexedTangents16(ShaderVertex3D* vertices, int vertexCount, const uint16_t* indices, int triangles);
int ComputeIndexedTangents32(ShaderVertex3D* vertices, int vertexCount, const uint32_t* indices, int triangles);
int ComputePolygonTangents(ShaderVertex3D* vertices, int triangles);
