// Korvan: test hooks of the model core. Only tests include this header.
#pragma once

#include <cstdint>

// Starts the model system as the library's start-up does, but without
// asking for a hardware device, so that models can be read, posed and
// queried in tests that run without one. 0.
int ModelTest_StartWithoutDevice();

// Receives the name of every operation of the model back end and the
// physics glue that the model core calls (as "MV1_Backend_Terminate"), while
// no model drawing exists. Returns the previous hook; null switches it off.
typedef void (*ModelBackendCallHook)(const char* operation);
ModelBackendCallHook ModelTest_SetBackendCallHook(ModelBackendCallHook hook);

// Receives every mesh the model back end is asked to draw, with the triangle
// list (-1 for all of them). Returns the previous hook; null switches it off.
struct ModelMesh;
typedef void (*ModelDrawMeshHook)(const ModelMesh* mesh, int list);
ModelDrawMeshHook ModelTest_SetDrawMeshHook(ModelDrawMeshHook hook);

struct ModelLoadSource;
// Reads an MV1 image already unpacked (the bytes from image offset 4 on),
// as the reader does after unpacking a file. A base handle, or -1.
int ModelTest_LoadMv1Unpacked(const ModelLoadSource* source, const void* unpacked, uint64_t size);

// How many times a draw-state setter has flushed queued drawing.
int ModelTest_DrawStateFlushCount();

// Stands in for the back end's model shader preparation that a model load
// asks for first, so that loads can be tested on a device without the model
// shaders. Returns the previous hook; null restores the back end's answer.
typedef int (*ModelShaderCheckHook)();
ModelShaderCheckHook ModelTest_SetShaderCheckHook(ModelShaderCheckHook hook);

// Receives the debug view's line draws instead of the 3D vertex drawing
// (vertices, count); the previous hook is returned.
struct ColorVertex3D;
typedef void (*ModelDebugDrawHook)(const ColorVertex3D* vertices, int count);
ModelDebugDrawHook ModelTest_SetDebugDrawHook(ModelDebugDrawHook hook);

// Called by a check of a model or base handle that found a load pending, on
// the checking thread, after it read the load count and the request slot and
// before it finishes the load: a test can let the load end there. Null for
// none. Returns the previous hook.
typedef void (*ModelLookupCheckHook)(int handle);
ModelLookupCheckHook ModelTest_SetLookupCheckHook(ModelLookupCheckHook hook);
