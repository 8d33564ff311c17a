// Korvan platform layer: X3DAudio1_7.dll, the X3DAudio functions of
// XAudio2_8.dll on their own, present with FAudio as XAudio2_8.dll is.
#include "loader/PlatformModule.h"
#include "xaudio2_8/XAudio2.h"

namespace {
const PlatformExport kX3DAudioExports[] = {
    KV_EXPORT(xaudio2, X3DAudioInitialize),
    KV_EXPORT(xaudio2, X3DAudioCalculate),
};
}  // namespace

extern const PlatformModule X3daudio1_7_Module = {"x3daudio1_7", kX3DAudioExports,
                                                  sizeof(kX3DAudioExports) / sizeof(kX3DAudioExports[0]),
                                                  xaudio2::XAudio2_Present};
