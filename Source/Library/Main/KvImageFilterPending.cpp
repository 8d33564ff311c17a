// Korvan: the filter and blend operations whose areas are not built yet. Each
// fails, so a call that reaches one reports -1 and changes nothing.
#include "KvImageFilter.h"
#include "KvImageFilterTestHooks.h"

// Shadow maps have no record yet: no handle is one.
int ImageFilter_ShadowMapSize(int, int*, int*) { return -1; }

// The blend kinds and the remapping filters.
int ImageFilter_BlendBasic(ImageFilterRequest*, int) { return -1; }
int ImageFilter_RgbaSelectMix(ImageFilterRequest*, int, int, int, int, int) { return -1; }
int ImageFilter_GradientMap(ImageFilterRequest*, int, int, int) { return -1; }
int ImageFilter_Replacement(ImageFilterRequest*, uint32_t, uint32_t, int) { return -1; }

// Screen-space ambient occlusion: a device-only kind whose passes are not
// built; without shaders the kind has nothing to do.
int ImageFilter_Ssao(ImageFilterRequest*, const ImageFilterParams*) { return ImageFilter_UseDevice() ? -1 : 0; }
