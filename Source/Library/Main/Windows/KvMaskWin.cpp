// Korvan: the mask area's Windows side: the nine switches of the device mask
// layer, each handing its call to the Direct3D 9 or Direct3D 11 form of the
// active back end (nothing without one), and the copy of a GDI bitmap into a
// mask handle.
#include <cstring>

#include "KvGraphicsD3D11Mask.h"
#include "KvGraphicsD3D9Mask.h"
#include "KvGraphicsWin.h"
#include "KvMask.h"
#include "KvWinAPI.h"

// Expands to return statements, so it must be the last thing in an int function. Only the argument
// that matches Backend.kind is evaluated; the other back end's function isn't called. With neither
// kind active the result is 0.
#define KV_MASK_SWITCH(call9, call11)                       \
  do {                                                      \
    if (Backend.kind == KV_BACKEND_D3D9) return call9;      \
    if (Backend.kind == KV_BACKEND_D3D11) return call11;    \
    return 0;                                               \
  } while (0)

int Backend_Mask_SaveOldSurfaces() {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_SaveOldSurfaces(), Graphics_D3D11_Mask_SaveOldSurfaces());
}
int Backend_Mask_CreateSurfaces(int width, int height) {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_CreateSurfaces(width, height), Graphics_D3D11_Mask_CreateSurfaces(width, height));
}
int Backend_Mask_CarryOverSurfaces(int oldWidth, int oldHeight) {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_CarryOverSurfaces(oldWidth, oldHeight),
                 Graphics_D3D11_Mask_CarryOverSurfaces(oldWidth, oldHeight));
}
int Backend_Mask_PrepareBeforeDraw(const RECT* rect) {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_PrepareBeforeDraw(rect), Graphics_D3D11_Mask_PrepareBeforeDraw(rect));
}
int Backend_Mask_CompositeAfterDraw(const RECT* rect) {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_CompositeAfterDraw(rect), Graphics_D3D11_Mask_CompositeAfterDraw(rect));
}
int Backend_Mask_FillScreen(int flag) {
  // The flag reaches the Direct3D 9 form alone; the Direct3D 11 form takes no argument.
  KV_MASK_SWITCH(Graphics_D3D9_Mask_FillScreen(flag), Graphics_D3D11_Mask_FillScreen());
}
int Backend_Mask_ReleaseSurfaces() {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_ReleaseSurfaces(), Graphics_D3D11_Mask_ReleaseSurfaces());
}
int Backend_Mask_SelectRenderTarget() {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_SelectRenderTarget(), Graphics_D3D11_Mask_SelectRenderTarget());
}
int Backend_Mask_UpdateRect(const RECT* rect) {
  KV_MASK_SWITCH(Graphics_D3D9_Mask_UpdateRect(rect), Graphics_D3D11_Mask_UpdateRect(rect));
}

// Copies a region the size of the mask, with its corner at (x, y) of the bitmap, one byte per
// pixel. Returns 0, or -1 before a byte is written.
int BlitBitmapToMask(HBITMAP bitmap, int x, int y, int mask) {
  if (!MaskSystem.initialized) return -1;
  MaskHandleData* record = Mask_Lookup(mask, 1);
  if (record == nullptr) return -1;
  BITMAP described;
  std::memset(&described, 0, sizeof described);
  // GetObject fills bmBits only for a DIB section, so a device-dependent bitmap is refused here.
  if (WinApi.GetObjectA(bitmap, sizeof described, &described) == 0 || described.bmBits == nullptr) return -1;
  // Only 24- and 32-bit pixels are read; the region must lie in the bitmap.
  const int bits = described.bmBitsPixel;
  if (bits != 24 && bits != 32) return -1;
  const int64_t rows = described.bmHeight < 0 ? -static_cast<int64_t>(described.bmHeight) : described.bmHeight;
  // The sums are 64-bit so that a large x or y can't wrap past the test. With x = 10 and a mask
  // 100 wide, the bitmap needs at least 110 columns.
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + record->width > described.bmWidth ||
      static_cast<int64_t>(y) + record->height > rows) {
    return -1;
  }
  // A mask without storage is a success only if it has no area, as there is nothing to copy.
  if (record->bytes == nullptr) return record->width == 0 || record->height == 0 ? 0 : -1;
  // DIB rows are padded to four bytes: 10 pixels of 24 bits take 30 bytes, rounded up to 32.
  const int64_t rowBytes = (static_cast<int64_t>(described.bmWidthBytes) + 3) / 4 * 4;
  const int step = bits / 8;
  const uint8_t* pixels = static_cast<const uint8_t*>(described.bmBits);
  for (int r = 0; r < record->height; r++) {
    const uint8_t* row = pixels + (y + r) * rowBytes + static_cast<int64_t>(x) * step;
    uint8_t* out = record->bytes + static_cast<size_t>(r) * record->pitch;
    // Takes the first byte of the pixel, which is blue in GDI's order.
    for (int c = 0; c < record->width; c++) out[c] = row[c * step];
  }
  return 0;
}
