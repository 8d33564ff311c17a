// Korvan: the back-end operations the Direct3D 9 shader, shadow-map and
// buffer objects provide (KvGraphicsD3D9Objects.cpp), so that they get no
// pending entry (KvGraphicsD3D9Pending.cpp).
#pragma once

// Marks back-end operations as provided by expanding a listed name to two comma-separated items, a
// placeholder and 1. A macro that pastes an operation's name onto KV_D9_BUILT_ and picks the
// second item of the result reads 1 for a listed name and its own default for a name not defined
// here. The part after the prefix therefore has to match the operation's name exactly, or the mark
// goes unnoticed.
#define KV_D9_BUILT_CreateShader ~, 1
#define KV_D9_BUILT_ReleaseShader ~, 1
#define KV_D9_BUILT_GetShaderConstIndex ~, 1
#define KV_D9_BUILT_GetShaderConstDefault ~, 1
#define KV_D9_BUILT_GetShaderConstCount ~, 1
#define KV_D9_BUILT_GetShaderModel ~, 1
#define KV_D9_BUILT_InitModelShaders ~, 1
#define KV_D9_BUILT_ResetShaderConstRange ~, 1
#define KV_D9_BUILT_SetShaderConstants ~, 1
#define KV_D9_BUILT_CreateConstantBuffer ~, 1
#define KV_D9_BUILT_GetConstantBufferMemory ~, 1
#define KV_D9_BUILT_BindConstantBuffer ~, 1
#define KV_D9_BUILT_ReleaseConstantBuffer ~, 1
#define KV_D9_BUILT_UpdateConstantBuffer ~, 1
#define KV_D9_BUILT_SetShaderSwitchA ~, 1
#define KV_D9_BUILT_CreateShadowMap ~, 1
#define KV_D9_BUILT_ReleaseShadowMap ~, 1
#define KV_D9_BUILT_ShadowMapDrawSetup ~, 1
#define KV_D9_BUILT_ShadowMapDrawEnd ~, 1
#define KV_D9_BUILT_ShadowMapUseChanged ~, 1
#define KV_D9_BUILT_UpdateShadowMapParams ~, 1
#define KV_D9_BUILT_UpdateShadowMapMatrices ~, 1
#define KV_D9_BUILT_CreateIndexBuffer ~, 1
#define KV_D9_BUILT_WriteIndexBuffer ~, 1
#define KV_D9_BUILT_ReleaseIndexBuffer ~, 1
#define KV_D9_BUILT_CreateVertexBuffer ~, 1
#define KV_D9_BUILT_WriteVertexBuffer ~, 1
#define KV_D9_BUILT_ReleaseVertexBuffer ~, 1
