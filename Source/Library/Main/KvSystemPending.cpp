// Korvan: the not-yet-built areas' entries (see KvSystemPending.h). Remove
// each block when its area lands.
#include "KvSystemPending.h"

#include "Windows/KvWinAPI.h"

// ---- images and movies



