// Korvan: what the model core asks of model drawing and physics: the model
// back end of the active graphics back end (KvModelBackend.cpp dispatches
// to the Direct3D 9 and Direct3D 11 forms) and the rigid-body glue.
#pragma once

#include <windows.h>

#include "KvModel.h"

// The model draw on the active back end; 0 (nothing) without one.
int MV1_Backend_BeginRender(ModelHandleData* model);
// Draws a mesh's triangle lists (all of them for a list index of -1).
int MV1_Backend_DrawMesh(ModelMesh* mesh, int triangleList);
int MV1_Backend_EndRender();
// Applies the model's shape rates to its vertices before drawing.
int MV1_Backend_UpdateShapeVertices(int modelHandle);
// Vertex buffers of a base and its models; 0 without a hardware back end.
int MV1_Backend_CreateBaseVertexBuffers(int baseHandle, int mode, int async);
int MV1_Backend_CreateModelVertexBuffers(int modelHandle, int async);
int MV1_Backend_ReleaseBaseVertexBuffers(int baseHandle);
int MV1_Backend_ReleaseModelVertexBuffers(int modelHandle);
// Back-end clean-up of a base and of a triangle list's CPU-side vertices.
void MV1_Backend_TerminateModelBase(ModelBaseHandleData* base);
void MV1_Backend_FreeTriangleListTempVertices(ModelBaseTriangleList* list);
// Ends the back end's model state.
void MV1_Backend_Terminate();
// The batch limits of a base and of each of its triangle lists (Direct3D 9
// and 11 alike; nothing for another back end).
void MV1_Backend_SetupBatchDrawInfo(ModelBaseHandleData* base);

// The rigid-body glue of a model instance (KvModelPhysics.cpp).
int ModelPhysics_SetupForModel(ModelHandleData* model);
int ModelPhysics_ReleaseForModel(ModelHandleData* model);
int ModelPhysics_Step(ModelHandleData* model, float seconds);
int ModelPhysics_ResetToPose(ModelHandleData* model);
int ModelPhysics_SetGravity(ModelHandleData* model, Vector3F gravity);

// The graph a model texture shows (the model's or the base's replacement,
// the model's own image unless a bump image is skipped, the base's graph);
// -1 for none.
int MV1_ModelTextureGraph(const ModelTexture* texture, bool skipOwnForBump);

// A toon outline's width in world units, widened where it spans less than
// the material's smallest width on screen (1.125 pixels when none) at the
// mesh frame's origin.
float MV1_OutlineScreenWidth(const ModelMesh* mesh);

// Hands the name of a back-end or physics operation to the test hook
// (KvModelTestHooks.h), if any.
void ModelBackend_Record(const char* operation);

// The Direct3D 9 forms of the dispatch (KvModelD3D9.h has the drawing's and
// the buffers' parts).
int MV1_D3D9_PrepareModelDraw(ModelHandleData* model);
void MV1_D3D9_DrawModelMesh(ModelMesh* mesh, int triangleList);
int MV1_D3D9_UpdateShapeVertices(int modelHandle);
int MV1_D3D9_BuildBaseBuffers(int baseHandle, int unused, int worker);
int MV1_D3D9_BuildModelShapeBuffers(int modelHandle, int worker);
int MV1_D3D9_ReleaseBaseBuffers(int baseHandle);
int MV1_D3D9_ReleaseModelShapeBuffers(int modelHandle);
int MV1_D3D9_FreeTriangleListCpuVertices(ModelBaseTriangleList* list);
void MV1_D3D9_SetupBatchDrawLimits(ModelBaseHandleData* base);

// The Direct3D 11 forms (KvModelD3D11.h has the buffer and shader parts).
int MV1_D3D11_PrepareModelDraw(ModelHandleData* model);
void MV1_D3D11_DrawModelMesh(ModelMesh* mesh, int triangleList);
int MV1_D3D11_EndModelDraw();
int MV1_D3D11_UpdateShapeVertices(int modelHandle);
int MV1_D3D11_BuildModelShapeBuffers(int modelHandle, int worker);
int MV1_D3D11_ReleaseModelShapeBuffers(int modelHandle);
void MV1_D3D11_SetupBatchDrawLimits(ModelBaseHandleData* base);
