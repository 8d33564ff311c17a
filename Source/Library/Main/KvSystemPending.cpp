// Korvan: the not-yet-built areas' entries (see KvSystemPending.h). Remove
// each block when its area lands.
#include "KvSystemPending.h"

#include "Windows/KvWinAPI.h"

// ---- masks: nothing is ever pending before the mask system exists
void Mask_PendingAfterDrawStep(const RECT*) {}
MaskPendingState MaskPending;
void Mask_PrepareBeforeDraw(const RECT* rect) {
  MaskPending.prepareCount++;
  MaskPending.lastPrepared = *rect;
}
void Mask_CompositeAfterDraw(const RECT* rect) {
  MaskPending.compositeCount++;
  MaskPending.lastComposited = *rect;
}

// ---- images and movies
int InitializeMovieSystem() { return 0; }
int TerminateMovieSystem() { return 0; }
int SuspendAllMovies() { return 0; }
int ResumeAllMovies() { return 0; }
int TheoraDecode_StartupHook() { return 0; }
int MovieHandle_UpdateFrame(int, int) { return -1; }
int PrepareResumeAllMovies() { return 0; }

// ---- masks: nothing started, so nothing to end
int Mask_StartSystem() { return 0; }
int Mask_EndSystem() { return 0; }


// ---- sound
int Update3DSounds() { return 0; }

// ---- models, Live2D
int MV1_RestoreAfterDeviceReset() { return 0; }
int Live2D_DeleteAllModels() { return 0; }
int Live2D_InitializeSystem() { return -1; }
int Live2D_TerminateSystem() { return 0; }
