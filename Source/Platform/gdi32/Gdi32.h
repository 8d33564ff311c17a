// Korvan platform layer: gdi32.dll. For now the device contexts of windows and
// of the screen, device capabilities, stock objects and solid brushes; drawing
// onto a window's DC arrives with the software presentation.
#pragma once

#include <windows.h>

namespace gdi32 {

int WINAPI GetDeviceCaps(HDC dc, int index);
HGDIOBJ WINAPI GetStockObject(int index);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
BOOL WINAPI DeleteObject(HGDIOBJ object);

// Device contexts of windows (user32's GetDC, BeginPaint); null is the screen.
HDC Gdi32_CreateWindowDC(HWND window);
BOOL Gdi32_ReleaseWindowDC(HDC dc);
// The window a DC draws on; FALSE for an unknown DC (the screen DC gives null).
BOOL Gdi32_WindowOfDC(HDC dc, HWND* window);
// The colour of a brush; FALSE for the null brush or an unknown handle.
BOOL Gdi32_BrushColor(HBRUSH brush, COLORREF* color);

// For tests: the bits per pixel the display reports (0 restores the usual 32),
// so that the library's refusal of a 24-bit desktop can be exercised.
void Gdi32_ForceDisplayBitsPerPixel(int bits);

}  // namespace gdi32
