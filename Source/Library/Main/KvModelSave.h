// Korvan: saving models to files: the DirectX .x text export.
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
