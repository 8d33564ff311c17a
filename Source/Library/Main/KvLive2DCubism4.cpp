// Korvan: the Live2D layer's module-wide state.
#include "KvLive2DCubism4.h"

Live2DSystemStateRecord Live2DSystemState = {};
