// Korvan platform layer: every DLL stand-in the loader knows, in one list.
#include "loader/PlatformModule.h"

extern const PlatformModule Ws2_32_Module;
extern const PlatformModule Imm32_Module;
extern const PlatformModule Winmm_Module;
extern const PlatformModule Kernel32_Module;
extern const PlatformModule Ole32_Module;
extern const PlatformModule OleAut32_Module;
extern const PlatformModule Comctl32_Module;
extern const PlatformModule User32_Module;
extern const PlatformModule Gdi32_Module;
extern const PlatformModule Advapi32_Module;
extern const PlatformModule Shell32_Module;
extern const PlatformModule Ntdll_Module;
extern const PlatformModule Mfplat_Module;
extern const PlatformModule Mfreadwrite_Module;
extern const PlatformModule Msacm32_Module;
extern const PlatformModule Propsys_Module;
extern const PlatformModule Usp10_Module;
extern const PlatformModule Shcore_Module;
extern const PlatformModule Dwmapi_Module;
extern const PlatformModule Dinput8_Module;
extern const PlatformModule Xinput1_4_Module;
extern const PlatformModule Xinput1_3_Module;
extern const PlatformModule Xinput9_1_0_Module;
extern const PlatformModule D3d11_Module;
extern const PlatformModule D3d9_Module;
extern const PlatformModule Dxgi_Module;
extern const PlatformModule Dsound_Module;
extern const PlatformModule Xaudio2_8_Module;
extern const PlatformModule X3daudio1_7_Module;

namespace {
// Holds addresses, not copies, so a caller sees the very objects the module folders define.
const PlatformModule* const g_modules[] = {
    &Ws2_32_Module,
    &Imm32_Module,
    &Winmm_Module,
    &Kernel32_Module,
    &Ole32_Module,
    &OleAut32_Module,
    &Comctl32_Module,
    &User32_Module,
    &Gdi32_Module,
    &Advapi32_Module,
    &Shell32_Module,
    &Ntdll_Module,
    &Mfplat_Module,
    &Mfreadwrite_Module,
    &Msacm32_Module,
    &Propsys_Module,
    &Usp10_Module,
    &Shcore_Module,
    &Dwmapi_Module,
    &Dinput8_Module,
    &Xinput1_4_Module,
    &Xinput1_3_Module,
    &Xinput9_1_0_Module,
    &D3d11_Module,
    &D3d9_Module,
    &Dxgi_Module,
    &Dsound_Module,
    &Xaudio2_8_Module,
    &X3daudio1_7_Module,
};
}  // namespace

// The count must not be null, as it is written unchecked. It is derived from the array: 29
// pointers of 8 bytes give 232 / 8 = 29.
const PlatformModule* const* Platform_Modules(size_t* count) {
  *count = sizeof(g_modules) / sizeof(g_modules[0]);
  // The array is static, so the caller must not free it. It also lists modules whose Present would
  // answer false.
  return g_modules;
}
