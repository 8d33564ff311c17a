// Korvan: the not-yet-built areas' entries (see KvSystemPending.h). Remove
// each block when its area lands.
#include "KvSystemPending.h"

#include "Windows/KvWinAPI.h"

// ---- images and movies



// ---- models, Live2D
int Live2D_DeleteAllModels() { return 0; }
int Live2D_InitializeSystem() { return -1; }
int Live2D_TerminateSystem() { return 0; }
