// Korvan: the format loaders that the model load chain offers every file to,
// after the MV1 reader: MQO, DirectX .x, PMX, PMD and a lone VMD motion.
// Each returns a new model base handle, or -1 when the image is not its
// format (no message) or loading failed (it has deleted its base itself).
#pragma once

#include "KvModel.h"
#include "KvModelLoader2.h"

int ModelLoader_ReadX(const ModelLoadSource* source, int async);
int ModelLoader_ReadPmx(const ModelLoadSource* source, int async);
int ModelLoader_ReadPmd(const ModelLoadSource* source, int async);
int ModelLoader_ReadVmdOnly(const ModelLoadSource* source, int async);
