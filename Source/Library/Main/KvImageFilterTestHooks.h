// Korvan: what the filter tests observe of a call beyond its pixels.
#pragma once

#include "KvImageFilter.h"

// Called with the request and the converted parameters before each pass's
// operation runs; null (the default) in the library.
using ImageFilterOperationHook = void (*)(const ImageFilterRequest* request, const ImageFilterParams* params);
extern ImageFilterOperationHook ImageFilter_OperationHook;

// A shadow map's size; -1 for any other handle.
int ImageFilter_ShadowMapSize(int handle, int* width, int* height);
