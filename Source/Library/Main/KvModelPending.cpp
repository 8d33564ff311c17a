// Korvan: the model operations that deleting a model calls but that belong
// to parts of the model core not built yet: animation attachment, reference
// meshes and collision grids. Nothing can attach an animation or build a
// mesh or grid before those parts exist, so there is never anything to
// free; each answers -1 (not done). Remove each entry when its part lands.
#include "KvModel.h"

int MV1_DetachAnimation(ModelHandleData*, int) { return -1; }
int MV1_TerminateReferenceMesh(int, int, int, int, int) { return -1; }
int MV1_TerminateCollisionInfo(int, int, int) { return -1; }
