// Korvan platform layer: gdi32's text: TextOut into DIB sections and window
// surfaces, text extents, and GetCharacterPlacement's glyphs. Text starts at
// the top-left of its cell (TA_TOP | TA_LEFT) and advances by each glyph's
// rounded advance, without kerning, as GDI lays text out by default. Glyphs
// are drawn in one colour (antialiased quality blends grey levels); OPAQUE
// fills the cell with the background colour first.
#include "gdi32/Gdi32Font.h"
#include "gdi32/Gdi32State.h"
#include "kernel32/Kernel32.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace gdi32 {

namespace {

void Text_SetError(DWORD error) { kernel32::Kernel32_SetLastError(error); }

// COLORREF keeps red in the low byte, the images here keep it in bits 16-23: 0x000000FF becomes
// 0x00FF0000. The top byte is dropped.
uint32_t Text_Rgb(COLORREF color) { return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu); }

struct LaidGlyph {
  UINT Glyph;
  int X;  // the pen, from the text's left
};

// Glyphs and pen positions of a text; returns the total advance. Under the
// face lock.
int Text_LayoutLocked(GdiFont& font, LPCWSTR text, int length, std::vector<LaidGlyph>* glyphs) {
  std::vector<UINT32> codes;
  Font_CodePoints(text, length, &codes, nullptr);
  int pen = 0;
  for (UINT32 code : codes) {
    UINT glyph = Font_GlyphOfLocked(font, code);
    // Callers that only measure pass null. Drawing and measuring share this loop, so TextOutW's
    // cell is as wide as GetTextExtentPoint32W reports.
    if (glyphs != nullptr) glyphs->push_back(LaidGlyph{glyph, pen});
    pen += Font_AdvanceLocked(font, glyph);
  }
  return pen;
}

// Level 0 keeps `from` and 255 gives `to`; the division truncates. From 200 to 100 at level 128 is
// 200 - 12800 / 255 = 150.
int Text_Blend(int from, int to, int level) { return from + (to - from) * level / 255; }

// Draws one loaded and rendered glyph slot with its pen at (x, baseline).
void Text_DrawSlot(const GdiImage& image, FT_GlyphSlot slot, int x, int baseline, uint32_t color, bool smooth,
                   RECT* dirty, std::vector<uint32_t>* row) {
  const FT_Bitmap& b = slot->bitmap;
  // FreeType measures bitmap_top upwards from the baseline while image rows grow downwards, hence
  // the subtraction: baseline 20 and bitmap_top 12 put the first row at 8.
  const int left = x + slot->bitmap_left, top = baseline - slot->bitmap_top;
  const int x0 = std::max(left, 0), x1 = std::min(left + static_cast<int>(b.width), image.Width);
  if (x0 >= x1) return;
  for (int j = 0; j < static_cast<int>(b.rows); ++j) {
    const int y = top + j;
    if (y < 0 || y >= image.Height) continue;
    const uint8_t* in = b.buffer + static_cast<ptrdiff_t>(j) * b.pitch;
    row->resize(static_cast<size_t>(x1 - x0));
    // The present pixels are read first because partial coverage blends with them, and uncovered
    // ones are written back unchanged with the row.
    Pixels_GetRow(image, y, x0, x1 - x0, row->data());
    bool changed = false;
    for (int xx = x0; xx < x1; ++xx) {
      const int i = xx - left;
      // Monochrome rows hold eight pixels a byte, leftmost in the high bit: column 10 is byte 1,
      // mask 0x20. Grey rows hold one coverage byte a pixel.
      int level = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((in[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0) : in[i];
      // Without smoothing, grey coverage is cut at half, so a glyph bitmap that comes in grey
      // levels still draws in the single text colour.
      if (!smooth) level = level >= 128 ? 255 : 0;
      if (level == 0) continue;
      uint32_t& p = (*row)[static_cast<size_t>(xx - x0)];
      if (level == 255) {
        p = color;
      } else {
        p = (static_cast<uint32_t>(Text_Blend((p >> 16) & 0xFF, (color >> 16) & 0xFF, level)) << 16) |
            (static_cast<uint32_t>(Text_Blend((p >> 8) & 0xFF, (color >> 8) & 0xFF, level)) << 8) |
            static_cast<uint32_t>(Text_Blend(p & 0xFF, color & 0xFF, level));
      }
      changed = true;
    }
    if (!changed) continue;
    Pixels_PutRow(image, y, x0, x1 - x0, row->data());
    RECT add{x0, y, x1, y + 1};
    // An empty rectangle is replaced, not joined: a union with the initial all-zero one would
    // stretch the area to the image's corner.
    if (dirty->left >= dirty->right) {
      *dirty = add;
    } else {
      dirty->left = std::min(dirty->left, add.left);
      dirty->top = std::min(dirty->top, add.top);
      dirty->right = std::max(dirty->right, add.right);
      dirty->bottom = std::max(dirty->bottom, add.bottom);
    }
  }
}

}  // namespace

BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  if (length < 0 || (text == nullptr && length > 0)) {
    Text_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  GdiTarget target;
  if (!Gdi32_Target(dc, &target)) return FALSE;
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return FALSE;
  GdiCanvas canvas;
  int opened = Gdi32_OpenCanvas(target, true, &canvas);
  // Nothing is open in either case, so there is no canvas to close. A target that shows nothing
  // counts as a successful draw.
  if (opened <= 0) return opened == 0 ? TRUE : FALSE;
  RECT dirty{};
  {
    // The lock spans layout and drawing because each FT_Load_Glyph overwrites the face's one glyph
    // slot, which Text_DrawSlot reads. It is released before the canvas is closed.
    std::lock_guard<std::mutex> hold(font->Face->Lock);
    std::vector<LaidGlyph> glyphs;
    const int width = Text_LayoutLocked(*font, text, length, &glyphs);
    // The background must be down before the glyphs, whose soft edges blend with what is already
    // in the image. Text without width fills nothing.
    if (target.BkMode == OPAQUE && width > 0) {
      RECT cell{x, y, static_cast<LONG>(std::min<long>(static_cast<long>(x) + width, INT_MAX)),
                static_cast<LONG>(std::min<long>(static_cast<long>(y) + font->Metrics.tmHeight, INT_MAX))};
      Pixels_Fill(canvas.Image, cell, Text_Rgb(target.BkColor), &dirty);
    }
    const uint32_t color = Text_Rgb(target.TextColor);
    // Only scalable faces are smoothed. Bitmap faces load with the default flags, and
    // Text_DrawSlot then thresholds their levels.
    const bool smooth = font->Smooth && font->Face->Scalable;
    const FT_Int32 flags = font->Face->Scalable ? (smooth ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO) : FT_LOAD_DEFAULT;
    FT_Face face = font->Face->Face;
    std::vector<uint32_t> row;
    const long baseline = static_cast<long>(y) + font->Metrics.tmAscent;
    for (const LaidGlyph& g : glyphs) {
      const long pen = static_cast<long>(x) + g.X;
      // The margins leave room for glyphs that reach beyond their advance, and the test keeps the
      // casts to int below in range. With an image 640 wide and tmMaxCharWidth 20, pens above 744
      // or below -144 are skipped.
      if (pen > canvas.Image.Width + 2L * font->Metrics.tmMaxCharWidth + 64 || pen < -4L * font->Metrics.tmMaxCharWidth - 64 ||
          baseline < -4L * font->Metrics.tmHeight - 64 || baseline > canvas.Image.Height + 4L * font->Metrics.tmHeight + 64) {
        continue;  // far outside: nothing of it shows
      }
      Font_ActivateLocked(*font);
      if (FT_Load_Glyph(face, g.Glyph, flags) != 0) continue;
      FT_GlyphSlot slot = face->glyph;
      // Weight and slant can only be applied to an outline, so this comes before rendering; glyphs
      // loaded as bitmaps go on unchanged.
      if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (font->Bold != 0) FT_Outline_EmboldenXY(&slot->outline, font->Bold, 0);
        if (font->Oblique) {
          // The matrix is in 16.16 fixed point: 0x366A is about 0.2126, so a point 100 units above
          // the baseline moves about 21 to the right, a slant of roughly 12 degrees.
          FT_Matrix shear{0x10000, 0x366A, 0, 0x10000};
          FT_Outline_Transform(&slot->outline, &shear);
        }
        // A glyph that fails here is left out, but the later ones keep their places, since all
        // pens were laid out beforehand.
        if (!Font_RenderableLocked(*font, font->Oblique ? 1.25 : 1.0) ||
            FT_Render_Glyph(slot, smooth ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) {
          continue;
        }
      }
      if (slot->format != FT_GLYPH_FORMAT_BITMAP) continue;
      // Text_DrawSlot reads only one-bit and one-byte pixels; any other mode, such as colour
      // bitmaps, would be misread.
      if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO && slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
      Text_DrawSlot(canvas.Image, slot, static_cast<int>(pen), static_cast<int>(baseline), color, smooth, &dirty, &row);
    }
  }
  Gdi32_CloseCanvas(&canvas, dirty);
  return TRUE;
}

namespace {
// Code page 932 text as UTF-16; false (ERROR_NO_UNICODE_TRANSLATION) when
// it does not convert.
bool Text_FromAnsi(LPCSTR text, int length, std::u16string* wide) {
  wide->clear();
  // MultiByteToWideChar reports a zero length as an error, so empty text is answered here as a
  // success.
  if (length <= 0) return true;
  // The first call only counts. A double-byte character takes two bytes but one UTF-16 unit, so
  // callers must go on with wide.size(), not the byte length.
  int units = kernel32::MultiByteToWideChar(932, 0, text, length, nullptr, 0);
  if (units <= 0) {
    Text_SetError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  wide->resize(static_cast<size_t>(units));
  kernel32::MultiByteToWideChar(932, 0, text, length, wide->data(), units);
  return true;
}
}  // namespace

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  std::u16string wide;
  // Negative lengths must be refused here, because Text_FromAnsi would take them for empty text.
  if (length < 0 || (text == nullptr && length > 0)) {
    Text_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Text_FromAnsi(text, length, &wide)) return FALSE;
  return TextOutW(dc, x, y, wide.c_str(), static_cast<int>(wide.size()));
}

// The sum of the advances by the cell height.
BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  if (size == nullptr || length < 0 || (text == nullptr && length > 0)) {
    Text_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return FALSE;
  std::lock_guard<std::mutex> hold(font->Face->Lock);
  size->cx = Text_LayoutLocked(*font, text, length, nullptr);
  size->cy = font->Metrics.tmHeight;
  return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
  std::u16string wide;
  if (size == nullptr || length < 0 || (text == nullptr && length > 0)) {
    Text_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Text_FromAnsi(text, length, &wide)) return FALSE;
  return GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), size);
}

// With GCP_GLYPHSHAPE the glyphs come from HarfBuzz's shaping of the whole
// text (variation sequences select their variant glyph); without it, one
// glyph per character from the cmap. A character the font lacks is glyph 0.
// Fills what `results` asks for; returns the extent (width in the low word,
// height in the high word), 0 on failure.
DWORD WINAPI GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW* results, DWORD flags) {
  if (count < 0 || (text == nullptr && count > 0) || (results != nullptr && results->lStructSize < sizeof(GCP_RESULTSW))) {
    Text_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return 0;
  std::lock_guard<std::mutex> hold(font->Face->Lock);
  struct Placed {
    UINT Glyph;
    int Cluster;  // the first UTF-16 unit it stands for
    int Advance;
  };
  std::vector<Placed> placed;
  if (flags & GCP_GLYPHSHAPE) {
    hb_buffer_t* buffer = hb_buffer_create();
    // Clusters come back as indexes of UTF-16 units in the text, which is what Placed::Cluster
    // needs.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text), count, 0, count);
    // Shaping needs a direction and script; they are guessed from the text itself.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(Font_HbLocked(*font), buffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    for (unsigned i = 0; i < n; ++i) {
      // After shaping, `codepoint` holds a glyph index. The advance comes from the font as in the
      // other branch, not from HarfBuzz's positions, so widths follow the same rule as TextOutW.
      placed.push_back(Placed{info[i].codepoint, static_cast<int>(info[i].cluster), Font_AdvanceLocked(*font, info[i].codepoint)});
    }
    hb_buffer_destroy(buffer);
  } else {
    std::vector<UINT32> codes;
    std::vector<int> starts;
    Font_CodePoints(text, count, &codes, &starts);
    for (size_t i = 0; i < codes.size(); ++i) {
      UINT glyph = Font_GlyphOfLocked(*font, codes[i]);
      placed.push_back(Placed{glyph, starts[i], Font_AdvanceLocked(*font, glyph)});
    }
  }
  int width = 0;
  for (const Placed& p : placed) width += p.Advance;
  if (results != nullptr) {
    // nGlyphs is the arrays' capacity on entry and the number of glyphs written on return, so it
    // is read before it is replaced below.
    const UINT room = results->nGlyphs;
    const UINT n = std::min<UINT>(room, static_cast<UINT>(placed.size()));
    if (results->lpGlyphs != nullptr) {
      for (UINT i = 0; i < n; ++i) results->lpGlyphs[i] = static_cast<WCHAR>(placed[i].Glyph);
    }
    if (results->lpOutString != nullptr) std::copy(text, text + std::min<int>(count, static_cast<int>(room)), results->lpOutString);
    if (results->lpDx != nullptr) {
      for (UINT i = 0; i < n; ++i) results->lpDx[i] = placed[i].Advance;
    }
    // Logical order: each unit's order and caret are those of its glyph.
    int pen = 0, fit = 0;
    // A glyph covers the units up to the next glyph's cluster. With a surrogate pair and then one
    // letter, the clusters are 0 and 2: units 0 and 1 get order 0 and caret 0, unit 2 gets order 1
    // and the first glyph's advance as its caret.
    for (size_t g = 0; g < placed.size(); ++g) {
      const int next = g + 1 < placed.size() ? placed[g + 1].Cluster : count;
      for (int u = placed[g].Cluster; u < next && u < count; ++u) {
        if (static_cast<UINT>(u) < room) {
          if (results->lpOrder != nullptr) results->lpOrder[u] = static_cast<UINT>(g);
          if (results->lpCaretPos != nullptr) results->lpCaretPos[u] = pen;
          if (results->lpClass != nullptr) results->lpClass[u] = 0;
        }
      }
      pen += placed[g].Advance;
      // `fit` counts UTF-16 units, not glyphs, and a negative maxExtent sets no limit. Three
      // one-unit glyphs of advance 10 under a limit of 25 leave it at 2.
      if (maxExtent < 0 || pen <= maxExtent) fit = next;
    }
    results->nGlyphs = n;
    results->nMaxFit = std::min(fit, count);
  }
  const int height = font->Metrics.tmHeight;
  // The width is that of the whole text, even when the arrays had room for fewer glyphs. Each half
  // is capped at 65535 so it cannot spill into the other: 300 by 16 gives 0x0010012C.
  return (static_cast<DWORD>(std::min(width, 0xFFFF))) | (static_cast<DWORD>(std::min(height, 0xFFFF)) << 16);
}

DWORD WINAPI GetCharacterPlacementA(HDC dc, LPCSTR text, int count, int maxExtent, GCP_RESULTSA* results, DWORD flags) {
  std::u16string wide;
  if (count < 0 || (text == nullptr && count > 0) || (results != nullptr && results->lStructSize < sizeof(GCP_RESULTSA))) {
    Text_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Text_FromAnsi(text, count, &wide)) return 0;
  if (results == nullptr) return GetCharacterPlacementW(dc, wide.c_str(), static_cast<int>(wide.size()), maxExtent, nullptr, flags);
  GCP_RESULTSW w{};
  // The two structs differ only in the character type lpOutString points to, so a byte copy
  // carries every field. lpGlyphs and lpDx stay the caller's pointers, and the wide call fills
  // them directly.
  std::memcpy(&w, results, sizeof w);
  w.lpOutString = nullptr;  // the narrow copy is made below
  w.lpOrder = nullptr;      // per-unit answers would count UTF-16 units, not bytes
  w.lpCaretPos = nullptr;
  w.lpClass = nullptr;
  DWORD extent = GetCharacterPlacementW(dc, wide.c_str(), static_cast<int>(wide.size()), maxExtent, &w, flags);
  if (extent == 0 && !wide.empty()) return 0;
  // This has to precede the update of nGlyphs, which still holds the caller's capacity here and
  // bounds the copy in bytes.
  if (results->lpOutString != nullptr) {
    std::memcpy(results->lpOutString, text, std::min<size_t>(static_cast<size_t>(count), results->nGlyphs));
  }
  results->nGlyphs = w.nGlyphs;
  results->nMaxFit = w.nMaxFit;
  return extent;
}

}  // namespace gdi32
