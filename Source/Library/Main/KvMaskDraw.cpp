// Korvan: writing into the mask screen: a mask handle combined at a point
// (AND, OR, copy), a mask handle repeated over a rectangle, raw byte blocks,
// and text whose glyph pixels become 255 or 0. Every write is clipped to the
// draw area and to the mask screen; on a device the changed rectangle is then
// uploaded by the device mask layer. None of these calls is itself masked.
#include <cstdarg>
#include <cstring>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvMask.h"
#include "KvSystem.h"

// Changes the bytes that decide where later drawing lands. Handle and raw-block calls clip the
// request with ClipToScreen, write into MaskSystem.bytes and hand the same rectangle to Upload.
// Raw-block tiling goes through a temporary mask handle, while the narrow and formatted text calls
// convert or format first and end in DrawTextToMaskWithFontW, which paints onto a view of the same
// bytes. Until a mask screen has been allocated, handle and raw-block calls draw nothing and text
// calls return -1.
int GetScreenSize(int* width, int* height);

// (x, y, x + w, y + h) with the far edges raised when the sums overflow below
// them, clamped into the draw area and the mask screen.
static RECT ClipToScreen(int x, int y, int w, int h) {
  // The sums are made in 64 bits, so a large x plus w cannot wrap. A negative w or h gives a far
  // edge below the near one, and the next two lines turn that into an empty span.
  int64_t right = static_cast<int64_t>(x) + w, bottom = static_cast<int64_t>(y) + h;
  if (right < x) right = x;
  if (bottom < y) bottom = y;
  const RECT& area = GraphicsSystem.drawArea;
  auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  // The smaller of the two limits wins, because the draw area may reach past the mask's bytes.
  // With both limits at 640, x = -10 and w = 50 give left 0 and right 40.
  const int64_t maxX = area.right < MaskSystem.width ? area.right : MaskSystem.width;
  const int64_t maxY = area.bottom < MaskSystem.height ? area.bottom : MaskSystem.height;
  RECT r;
  r.left = static_cast<LONG>(clamp(x, area.left, maxX));
  r.right = static_cast<LONG>(clamp(right, area.left, maxX));
  r.top = static_cast<LONG>(clamp(y, area.top, maxY));
  r.bottom = static_cast<LONG>(clamp(bottom, area.top, maxY));
  // Needed when the draw area starts beyond the mask: with area.left 700 and maxX 640, x = 650 and
  // w = 100 clamp to left 700 and right 640, and this makes the span empty instead of negative.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

static bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Call it after the bytes are written. In software there is nothing to send, since the composite
// step reads the bytes themselves.
static void Upload(const RECT& r) {
  if (Mask_OnDevice() && !Empty(r)) Backend_Mask_UpdateRect(&r);
}

int DrawMaskAt(int x, int y, int mask, int mode) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  // The 0 makes the lookup finish a pending load first, so the size read below is the loaded one.
  MaskHandleData* record = Mask_Lookup(mask, 0);
  if (record == nullptr) return -1;
  if (m.bytes == nullptr) return 0;
  const RECT r = ClipToScreen(x, y, record->width, record->height);
  if (Empty(r)) return 0;
  const int w = r.right - r.left;
  for (int row = r.top; row < r.bottom; row++) {
    uint8_t* d = m.bytes + static_cast<size_t>(row) * m.pitch + r.left;
    // Clipping moves the start inside the source too: with y = -2, screen row 0 reads mask row 2.
    // In a rectangle that is not empty, row - y and r.left - x are never negative.
    const uint8_t* s = record->bytes + static_cast<size_t>(row - y) * record->pitch + (r.left - x);
    switch (mode) {
      case 0:
        // With reverse at 0 drawing survives where the byte is 0, so AND can only open pixels and
        // the OR of mode 1 can only block them.
        for (int i = 0; i < w; i++) d[i] &= s[i];
        break;
      case 1:
        for (int i = 0; i < w; i++) d[i] |= s[i];
        break;
      case 2:
        std::memcpy(d, s, static_cast<size_t>(w));
        break;
      default:
        break;
    }
  }
  Upload(r);
  return 0;
}

int TileMaskOnScreen(int x1, int y1, int x2, int y2, int mask) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  MaskHandleData* record = Mask_Lookup(mask, 0);
  if (record == nullptr) return -1;
  if (m.bytes == nullptr || x1 == x2 || y1 == y2) return 0;
  WaitWhileInactive();
  // Reversed corners are not swapped: x1 = 50 and x2 = 10 become an empty span at 50, and the call
  // returns 0 without writing.
  if (x2 < x1) x2 = x1;
  if (y2 < y1) y2 = y1;
  const RECT r = ClipToScreen(x1, y1, x2 - x1, y2 - y1);
  if (Empty(r) || record->width <= 0 || record->height <= 0) return 0;
  const int W = record->width, H = record->height;
  // The pattern is anchored at (x1, y1), not at the clipped corner, so clipping does not shift it.
  // With a mask 8 wide, x1 = -3 and r.left = 0, the first column read is 3.
  int sourceRow = static_cast<int>((static_cast<int64_t>(r.top) - y1) % H);
  const int firstColumn = static_cast<int>((static_cast<int64_t>(r.left) - x1) % W);
  for (int row = r.top; row < r.bottom; row++) {
    uint8_t* d = m.bytes + static_cast<size_t>(row) * m.pitch;
    const uint8_t* s = record->bytes + static_cast<size_t>(sourceRow) * record->pitch;
    int column = firstColumn;
    for (int x = r.left; x < r.right; x++) {
      d[x] = s[column];
      if (++column == W) column = 0;
    }
    if (++sourceRow == H) sourceRow = 0;
  }
  Upload(r);
  return 0;
}

// The temporary handle lives only for this call, and it must be deleted after the tiling, which
// reads its bytes.
int TileMaskDataOnScreen(int x1, int y1, int x2, int y2, int width, int height, const void* data) {
  if (!MaskSystem.initialized) return -1;
  WaitWhileInactive();
  const int mask = Mask_MakeBlank(width, height, IsAsyncLoadMode());
  if (mask < 0) return -1;
  WriteMaskData(width, height, data, mask);
  TileMaskOnScreen(x1, y1, x2, y2, mask);
  DeleteHandle(mask, 0, 0);
  return 0;
}

// Clips against the mask screen whatever dest is, so dest must be laid out in mask-screen
// coordinates and cover the clipped rectangle. It does not upload; the caller does that.
int Mask_CopyBytesRect(int x, int y, uint8_t* dest, int destPitch, int width, int height, const uint8_t* source,
                       int mode) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  if (m.bytes == nullptr || dest == nullptr || source == nullptr) return 0;
  if (width <= 0 || height <= 0) return 0;
  const RECT r = ClipToScreen(x, y, width, height);
  if (Empty(r)) return 0;
  const int w = r.right - r.left;
  for (int row = r.top; row < r.bottom; row++) {
    uint8_t* d = dest + static_cast<size_t>(row) * destPitch + r.left;
    // Source rows are packed with no padding, so the step is width and not a multiple of 4 like
    // the mask's pitch.
    const uint8_t* s = source + static_cast<size_t>(row - y) * width + (r.left - x);
    if (mode == 2) {
      std::memcpy(d, s, static_cast<size_t>(w));
    } else if (mode == 0) {
      // For bytes of 0 and 255 this equals AND, and the last branch equals OR. Other values
      // replace the destination byte: 100 over 7 gives 100. Any mode besides 0 and 2 takes that
      // last branch.
      for (int i = 0; i < w; i++)
        if (s[i] != 255) d[i] = s[i];
    } else {
      for (int i = 0; i < w; i++)
        if (s[i] != 0) d[i] = s[i];
    }
  }
  return 0;
}

int DrawMaskDataAt(int x, int y, int width, int height, const void* data, int mode) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  if (m.bytes == nullptr || data == nullptr) return 0;
  WaitWhileInactive();
  Mask_CopyBytesRect(x, y, m.bytes, m.pitch, width, height, static_cast<const uint8_t*>(data), mode);
  // The same arguments give the same rectangle that was just written, as long as the draw area and
  // mask size have not changed in between.
  if (width > 0 && height > 0) Upload(ClipToScreen(x, y, width, height));
  return 0;
}

// ---------------------------------------------------------------------------
// Text

int DrawTextToMaskWithFontW(int x, int y, int flag, int font, const WCHAR* text, int length) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized || m.bytes == nullptr) return -1;
  Font_RebuildDefault();
  // The mask screen as an 8-bit image, no larger than the mask's bytes.
  BASEIMAGE view{};
  InitColorFormatPalette8(&view.colorFormat);
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  view.width = sw < m.width ? sw : m.width;
  view.height = sh < m.height ? sh : m.height;
  view.pitch = m.pitch;
  // The view borrows the mask's bytes, so painting text changes the mask screen directly and there
  // is nothing to copy back or free.
  view.pixels = m.bytes;
  const uint32_t value = flag != 0 ? 255 : 0;
  RECT clip = GraphicsSystem.drawArea;
  int size[2] = {0, 0};
  const int result = Font_PaintTextToBaseImage(x, y, text, length, value, value, &view, &clip, font, 0, size);
  // size starts at zero, so if the painter leaves it untouched the rectangle is empty and nothing
  // is uploaded.
  if (result >= 0) Upload(ClipToScreen(x, y, size[0], size[1]));
  return result;
}

int DrawTextToMaskW(int x, int y, int flag, const WCHAR* text, int length) {
  return DrawTextToMaskWithFontW(x, y, flag, EnsureDefaultFont(), text, length);
}

int DrawTextToMaskWithFontN(int x, int y, int flag, int font, const char* text, int64_t length) {
  if (!MaskSystem.initialized) return -1;
  FontWideText wide;
  if (Font_NarrowToWide(&wide, text, text == nullptr ? 0 : length, GetNarrowEncoding()) < 0) return -1;
  // The result is kept in a local because the converted text must outlive the drawing and be freed
  // before returning.
  const int result = DrawTextToMaskWithFontW(x, y, flag, font, text == nullptr ? nullptr : wide.text, wide.units);
  Font_FreeWide(&wide);
  return result;
}

int DrawTextToMaskWithFont(int x, int y, int flag, int font, const char* text) {
  if (!MaskSystem.initialized) return -1;
  FontWideText wide;
  if (Font_NarrowToWide(&wide, text, -1, GetNarrowEncoding()) < 0) return -1;
  const int result = DrawTextToMaskWithFontW(x, y, flag, font, text == nullptr ? nullptr : wide.text, -1);
  Font_FreeWide(&wide);
  return result;
}

int DrawTextToMask(int x, int y, int flag, const char* text) {
  return DrawTextToMaskWithFont(x, y, flag, EnsureDefaultFont(), text);
}

int DrawTextToMaskN(int x, int y, int flag, const char* text, int64_t length) {
  return DrawTextToMaskWithFontN(x, y, flag, EnsureDefaultFont(), text, length);
}

// Consumes args once and leaves va_end to the caller that started the list.
int DrawFormattedTextToMaskWithFontV(int x, int y, int flag, int font, const char* format, va_list args) {
  if (!MaskSystem.initialized) return -1;
  char buffer[2048];
  if (Narrow_VFormat(buffer, sizeof buffer, format, args) < 0) return -1;
  return DrawTextToMaskWithFont(x, y, flag, font, buffer);
}

int DrawFormattedTextToMaskV(int x, int y, int flag, const char* format, va_list args) {
  // Tested before the call below so that EnsureDefaultFont is not run while the mask area is not
  // initialized.
  if (!MaskSystem.initialized) return -1;
  return DrawFormattedTextToMaskWithFontV(x, y, flag, EnsureDefaultFont(), format, args);
}

int DrawFormattedTextToMask(int x, int y, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextToMaskV(x, y, flag, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextToMaskWithFont(int x, int y, int flag, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextToMaskWithFontV(x, y, flag, font, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextToMaskW(int x, int y, int flag, const WCHAR* format, ...) {
  if (!MaskSystem.initialized) return -1;
  char16_t buffer[1024];
  va_list args;
  va_start(args, format);
  // The size passed is a count of UTF-16 units, not bytes, and must match the array above.
  const int formatted = Wide_VFormat(buffer, 1024, reinterpret_cast<const char16_t*>(format), args);
  va_end(args);
  if (formatted < 0) return -1;
  return DrawTextToMaskWithFontW(x, y, flag, EnsureDefaultFont(), reinterpret_cast<const WCHAR*>(buffer), -1);
}

int DrawFormattedTextToMaskWithFontW(int x, int y, int flag, int font, const WCHAR* format, ...) {
  if (!MaskSystem.initialized) return -1;
  char16_t buffer[2048];
  va_list args;
  va_start(args, format);
  // va_end follows at once, ahead of the failure test, so both ways out close the list.
  const int formatted = Wide_VFormat(buffer, 2048, reinterpret_cast<const char16_t*>(format), args);
  va_end(args);
  if (formatted < 0) return -1;
  return DrawTextToMaskWithFontW(x, y, flag, font, reinterpret_cast<const WCHAR*>(buffer), -1);
}
