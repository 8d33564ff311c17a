// Korvan: the filter and blend operations whose areas are not built yet. Each
// fails, so a call that reaches one reports -1 and changes nothing.
#include "KvImageFilter.h"
#include "KvImageFilterTestHooks.h"

// Shadow maps have no record yet: no handle is one.
int ImageFilter_ShadowMapSize(int, int*, int*) { return -1; }

