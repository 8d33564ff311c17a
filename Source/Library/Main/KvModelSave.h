// Korvan: saving models to files: the MV1 writer and the DirectX .x text export.
#pragma once

#include "KvModel.h"

// saveType bit 0 meshes and materials, bit 1 animation; animSource a model
// handle or -1; nameCheck as for MV1_AttachAnimation. 0, -1, or -2 when an
// animation of the source binds to no frame of the saved model.
int MV1_SaveModelToXFileW(int modelHandle, const WCHAR* path, int saveType, int animSource, int nameCheck);
int MV1_SaveModelToXFile(int modelHandle, const char* path, int saveType, int animSource, int nameCheck);
int MV1_SaveModelToXFileWithLength(int modelHandle, const char* path, int length, int saveType, int animSource,
                                   int nameCheck);
// Writes count tab characters (none below 1). 0.
int MV1_WriteIndentTabs(HANDLE file, int count);

// Saves the model as an MV1 file. saveType bit 0 meshes, bit 1 animation;
// animSource a model handle whose sets are rebound to the saved model's
// frames (nameCheck as for MV1_AttachAnimation), or -1 for the model's own;
// the four switches (nonzero on) choose 8-bit normals, 16-bit positions,
// 8-bit weights and 16-bit animation keys. 0, -1, or -2 when an animation of
// the source binds to no frame of the saved model (no file is written then).
int MV1_SaveModelToMV1FileW(int modelHandle, const WCHAR* path, int saveType, int animSource, int nameCheck,
                            int normals8, int positions16, int weights8, int keys16);
int MV1_SaveModelToMV1File(int modelHandle, const char* path, int saveType, int animSource, int nameCheck,
                           int normals8, int positions16, int weights8, int keys16);
int MV1_SaveModelToMV1FileWithLength(int modelHandle, const char* path, int length, int saveType, int animSource,
                                     int nameCheck, int normals8, int positions16, int weights8, int keys16);
// The first frame of the model (in index order) that the attachment in slot
// binds to animation animIndex of its set; -1 when none is.
int MV1_FindAnimBoundFrame(const ModelHandleData* model, int slot, int animIndex);
