# Platform files compiled alone in unity builds (see cmake/KvUnity.cmake):
# their file-local names clash with another file's of the same batch. Paths are
# relative to Source/Platform.
set(KV_PLATFORM_UNITY_SOLO_FILES
  comctl32/Comctl32Exports.cpp
  d3d11/D3D11Exports.cpp
  d3d11/D3D11State.cpp
  d3d9/D3D9Draw.cpp
  dinput8/Dinput8Exports.cpp
  dsound/DsoundExports.cpp
  dxgi/DxgiExports.cpp
  gdi32/Gdi32Exports.cpp
  kernel32/Kernel32Exports.cpp
  mfreadwrite/MfreadwriteExports.cpp
  msacm32/Msacm32Exports.cpp
  ntdll/NtdllExports.cpp
  oleaut32/OleAut32Exports.cpp
  propsys/PropsysExports.cpp
  shcore/ShcoreExports.cpp
  shell32/Shell32Exports.cpp
  user32/User32Exports.cpp
  winmm/WinmmExports.cpp
  dwmapi/DwmapiExports.cpp
  kernel32/Kernel32Thread.cpp
  ws2_32/Ws2_32Exports.cpp
)
