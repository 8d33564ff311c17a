// Korvan: the model area's batched draws. No model area exists yet, so no draw
// is ever batched and there is nothing to submit.
#include "KvGraphicsInternal.h"

int MV1_FlushBatchedDraw() { return 0; }
