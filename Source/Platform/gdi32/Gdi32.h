// Korvan platform layer: gdi32.dll. Device contexts of windows, the screen,
// displays and memory; device capabilities from the displays; stock objects,
// solid brushes and DIB sections; drawing DIBs, bitmaps and rectangles onto
// windows (their SDL window surfaces) and into DIB sections. Fonts and text
// are declared in Gdi32Font.h.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

namespace gdi32 {

// Objects and device contexts (Gdi32Object.cpp)
int WINAPI GetDeviceCaps(HDC dc, int index);
HGDIOBJ WINAPI GetStockObject(int index);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
BOOL WINAPI DeleteObject(HGDIOBJ object);
HDC WINAPI CreateCompatibleDC(HDC dc);
HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode);
BOOL WINAPI DeleteDC(HDC dc);
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
int WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer);
int WINAPI GetObjectA(HANDLE object, int size, LPVOID buffer);

// Regions (Gdi32Region.cpp): rectangles in bands from the top, each band's
// rectangles from the left, none overlapping, as Windows keeps them.
HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom);
int WINAPI CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
HRGN WINAPI ExtCreateRegion(const XFORM* xform, DWORD count, const RGNDATA* data);
int WINAPI GetRgnBox(HRGN region, RECT* box);
DWORD WINAPI GetRegionData(HRGN region, DWORD size, RGNDATA* data);
// A region object over banded rectangles, and its rectangles (FALSE for a
// handle that is not a region).
HRGN Gdi32_NewRegion(std::vector<RECT> rects);
BOOL Gdi32_RegionRects(HRGN region, std::vector<RECT>* rects);
BOOL Gdi32_SetRegionRects(HRGN region, std::vector<RECT> rects);
// A region's own rectangle list for an edit in place while the lock from
// Gdi32_LockObjects is held; null for a handle that is not a region. Such an
// edit may leave the last band equal to the one above it, unmerged:
// Gdi32_CloseLastBand merges them (every reader above does).
std::unique_lock<std::mutex> Gdi32_LockObjects();
std::vector<RECT>* Gdi32_RegionRectsLocked(HRGN region);
void Gdi32_CloseLastBand(std::vector<RECT>* rects);
// The banded rectangles of two banded sets combined (RGN_AND .. RGN_COPY).
std::vector<RECT> Gdi32_CombineRects(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode);

// Drawing (Gdi32Draw.cpp)
int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                             UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
BOOL WINAPI BitBlt(HDC dc, int x, int y, int cx, int cy, HDC source, int x1, int y1, DWORD rop);
BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom);

// The pixels of a DC's rectangle as 0xAARRGGBB, rows from the top: a 32-bit
// bitmap's alpha byte as stored, other formats opaque; pixels outside the
// source are 0. FALSE when the DC cannot be read.
BOOL Gdi32_ReadPixels(HDC dc, int x, int y, int width, int height, std::vector<uint32_t>* argb);

// Device contexts of windows (user32's GetDC, BeginPaint); null is the screen.
HDC Gdi32_CreateWindowDC(HWND window);
BOOL Gdi32_ReleaseWindowDC(HDC dc);
// The window a DC draws on; FALSE for an unknown DC (the screen DC gives null).
BOOL Gdi32_WindowOfDC(HDC dc, HWND* window);
// The colour of a brush; FALSE for the null brush or an unknown handle.
BOOL Gdi32_BrushColor(HBRUSH brush, COLORREF* color);
// Fills a rectangle of a DC (right and bottom edges outside) with a colour:
// user32's FillRect. FALSE for an unknown DC or one that cannot be drawn on.
BOOL Gdi32_FillRect(HDC dc, const RECT& rect, COLORREF color);

// For tests: the bits per pixel the display reports (0 restores the usual 32),
// so that the library's refusal of a 24-bit desktop can be exercised.
void Gdi32_ForceDisplayBitsPerPixel(int bits);

// For tests: the number of live GDI objects (stock objects included), so
// that a failed creation can be shown to leave none behind.
size_t Gdi32_LiveObjectCount();

}  // namespace gdi32
