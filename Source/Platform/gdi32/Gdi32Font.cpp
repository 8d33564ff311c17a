// Korvan platform layer: gdi32's fonts: creation, text metrics from the
// face's own tables, glyph bitmaps (GetGlyphOutline), Unicode ranges, 'kern'
// pairs, the family listing, and fonts added from memory.
// Sizes: a positive height is the cell (winAscent + winDescent; a face
// without one, or with one under a quarter of its em, has a cell of one em),
// a negative one the em, 0 a cell of 16. Faces without outlines use the
// largest bitmap strike not above the height, else the smallest. A weight
// above 550 on a lighter face is emboldened by ppem / 24; italic on an
// upright face is a shear of 0.2126. Escapement and orientation are not
// applied.
#include "gdi32/Gdi32Font.h"
#include "gdi32/Gdi32State.h"
#include "kernel32/Kernel32.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

namespace gdi32 {

namespace {

// Turns LOGFONT requests into sized FreeType fonts and answers GDI's metric, glyph, range, kerning
// and enumeration calls from them. Font_Create picks a face, gives the font its own FT_Size, fills
// in the metrics and registers it under a serial number; the query functions fetch the font of a
// DC and work on that. Fonts can share a face, whose current size and glyph slot are shared state,
// so the functions ending in Locked run with the face's lock held. Narrow entry points that take
// text convert it through code page 932 and pass it to the wide ones.
constexpr int kMaxHeight = 16384;
// 0x366A is 13930, and 13930 / 65536 = 0.2126, the tangent of about 12 degrees: a point 100 units
// above the baseline moves 21 units to the right.
constexpr FT_Fixed kObliqueShear = 0x366A;  // 0.2126 in 16.16
// Outlines hinted for the normal (grey) target: the load that gives every
// glyph's advance, for each bitmap format and for text layout alike.
constexpr FT_Int32 kOutlineLoad = FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP;

void Font_SetError(DWORD error) { kernel32::Kernel32_SetLastError(error); }

// Narrows FreeType's long to the int that MulDiv takes. As Win32 defines it, MulDiv rounds to the
// nearest integer, which the pixel metrics below count on.
int Font_MulDiv(long value, int numerator, int denominator) {
  return kernel32::MulDiv(static_cast<int>(value), numerator, denominator);
}

// Runs of mapped BMP characters; under the face lock.
void Face_ReadRangesLocked(GdiFace& face) {
  // The flag is set before the walk, so a face that maps nothing is also scanned just once.
  if (face.RangesRead) return;
  face.RangesRead = true;
  FT_UInt glyph = 0;
  FT_ULong code = FT_Get_First_Char(face.Face, &glyph);
  // FreeType returns the codes in ascending order and glyph 0 at the end, so the walk can stop at
  // the first code beyond the BMP.
  while (glyph != 0 && code <= 0xFFFF) {
    // A code that directly follows the last run extends it: 0x41, 0x42, 0x43, 0x61 become {0x41,
    // 3} and {0x61, 1}. The cap keeps the 16-bit cGlyphs from wrapping to 0; a longer run
    // continues in a new entry.
    if (!face.Ranges.empty() && face.Ranges.back().wcLow + face.Ranges.back().cGlyphs == code &&
        face.Ranges.back().cGlyphs < 0xFFFF) {
      ++face.Ranges.back().cGlyphs;
    } else {
      face.Ranges.push_back(WCRANGE{static_cast<WCHAR>(code), 1});
    }
    // Counts mapped characters, not distinct glyphs: two characters that share a glyph add two.
    ++face.RangeGlyphs;
    code = FT_Get_Next_Char(face.Face, code, &glyph);
  }
}

// Font tables store numbers big-endian. Neither reader checks bounds, so the caller must know that
// the bytes are there.
uint16_t Font_U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more does not reach
// the sign bit of an int.
uint32_t Font_U32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The first horizontal format-0 subtable of 'kern' (Microsoft or Apple
// header), its glyph pairs mapped back to BMP characters; under the face lock.
void Face_ReadKerningLocked(GdiFace& face) {
  // As with the ranges, the flag goes up first, so a face with a missing or unreadable table does
  // not load it again on each call.
  if (face.KerningRead) return;
  face.KerningRead = true;
  FT_ULong length = 0;
  // A null buffer with length 0 makes FreeType report the table's size. Four bytes are the least
  // that hold Microsoft's version and subtable count.
  if (FT_Load_Sfnt_Table(face.Face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return;
  std::vector<uint8_t> kern(length);
  if (FT_Load_Sfnt_Table(face.Face, TTAG_kern, 0, kern.data(), &length) != 0) return;
  const uint8_t* p = kern.data();
  const uint8_t* end = p + length;
  struct GlyphPair {
    uint16_t Left, Right;
    int16_t Value;
  };
  std::vector<GlyphPair> pairs;
  // Apple's header starts with the 32-bit version 0x00010000, so its first 16 bits read 1, while
  // Microsoft's 16-bit version is 0. Apple then has a 32-bit count and an 8-byte header, Microsoft
  // a 16-bit count and 4 bytes.
  bool apple = Font_U16(p) == 1;
  uint32_t tables = apple ? (length >= 8 ? Font_U32(p + 4) : 0) : Font_U16(p + 2);
  p += apple ? 8 : 4;
  // Stops as soon as one subtable has yielded pairs; later subtables are not merged in.
  for (uint32_t t = 0; t < tables && pairs.empty(); ++t) {
    size_t header = apple ? 8 : 6;
    if (end - p < static_cast<ptrdiff_t>(header)) break;
    uint32_t size = apple ? Font_U32(p) : Font_U16(p + 2);
    uint16_t coverage = apple ? Font_U16(p + 4) : Font_U16(p + 4);
    // In Microsoft's coverage the low bits are horizontal, minimum and cross-stream, and the high
    // byte is the format. So 0x0001 is taken, 0x0003 (minimum values) and 0x0201 (format 2) are
    // passed over. Apple keeps the format in the low byte and its direction flags at the top.
    bool usable = apple ? (coverage & 0xE0FF) == 0  // horizontal, not cross-stream or variation, format 0
                        : (coverage & 0x0007) == 0x0001 && (coverage >> 8) == 0;
    const uint8_t* body = p + header;
    // A format-0 body opens with the pair count and three binary-search fields, 8 bytes together,
    // followed by entries of 6 bytes: left glyph, right glyph, signed value.
    if (usable && end - body >= 8) {
      uint32_t count = Font_U16(body);
      const uint8_t* entry = body + 8;
      uint32_t fit = static_cast<uint32_t>((end - entry) / 6);
      // The count comes from the font and is cut to the entries that the remaining bytes can hold:
      // with 20 bytes left, at most three are read.
      count = std::min(count, fit);
      for (uint32_t i = 0; i < count; ++i, entry += 6) {
        pairs.push_back(GlyphPair{Font_U16(entry), Font_U16(entry + 2), static_cast<int16_t>(Font_U16(entry + 4))});
      }
    }
    // Microsoft's length field is 16 bits and overflows in big tables: a
    // format-0 subtable's real size follows from its pair count.
    if (!apple && usable && end - body >= 2) size = std::max<uint32_t>(size, 14 + 6u * Font_U16(body));
    // A size below the header would leave the walk standing still or moving inside the header, and
    // one beyond the end would take p out of the table; both end the search with the pairs found
    // so far.
    if (size < header || static_cast<size_t>(end - p) < size) break;
    p += size;
  }
  if (pairs.empty()) return;
  // Maps each glyph that occurs in a pair to the BMP characters showing it. The keys are made
  // first, so the walk over the character map stores only those glyphs and not the whole face.
  std::map<FT_UInt, std::vector<WORD>> characters;
  for (const GlyphPair& pair : pairs) {
    characters[pair.Left];
    characters[pair.Right];
  }
  FT_UInt glyph = 0;
  FT_ULong code = FT_Get_First_Char(face.Face, &glyph);
  while (glyph != 0 && code <= 0xFFFF) {
    auto it = characters.find(glyph);
    if (it != characters.end()) it->second.push_back(static_cast<WORD>(code));
    code = FT_Get_Next_Char(face.Face, code, &glyph);
  }
  // Each glyph pair becomes every combination of its characters: a left glyph used by two
  // characters and a right glyph used by one give two entries. A glyph that no BMP character maps
  // to gives none.
  for (const GlyphPair& pair : pairs) {
    for (WORD first : characters[pair.Left]) {
      for (WORD second : characters[pair.Right]) face.Kerning.push_back(GdiFace::Kern{first, second, pair.Value});
    }
  }
}

// The strike of a bitmap face for a LOGFONT height.
int Font_ChooseStrike(FT_Face face, LONG height) {
  // The sign of the height picks the measure: negative compares the strikes' ppem, otherwise their
  // cell height is compared.
  int wanted = height == 0 ? 16 : (height < 0 ? -height : height);
  int best = -1, smallest = 0;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const FT_Bitmap_Size& s = face->available_sizes[i];
    // y_ppem is in 26.6 fixed point, so adding 32 (half a pixel) before the shift rounds it to
    // whole pixels.
    int size = height < 0 ? static_cast<int>((s.y_ppem + 32) >> 6) : s.height;
    int bestSize = best < 0 ? 0 : (height < 0 ? static_cast<int>((face->available_sizes[best].y_ppem + 32) >> 6) : face->available_sizes[best].height);
    // With strikes of 12, 16 and 20 and a height of 18 the choice is 16; with a height of 10 none
    // fits and the smallest, 12, is returned. Among equal sizes the first one stays, as the
    // comparison is strict.
    if (size <= wanted && (best < 0 || size > bestSize)) best = i;
    if (face->available_sizes[i].height < face->available_sizes[smallest].height) smallest = i;
  }
  return best >= 0 ? best : smallest;
}

// Metrics of a scalable face; sets the font's size. Under the face lock.
void Font_ScalableMetricsLocked(GdiFont& font) {
  FT_Face face = font.Face->Face;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  // upem divides nearly everything below, so a face that gives none gets 2048 instead of 0.
  const int upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  const long hheaAscender = hhea != nullptr ? hhea->Ascender : face->ascender;
  const long hheaDescender = hhea != nullptr ? hhea->Descender : face->descender;
  // FreeType marks an absent OS/2 table with version 0xFFFF. The fallback descender is negative
  // below the baseline while usWinDescent is positive, hence the changed sign in the next line.
  long winAscent = os2 != nullptr && os2->version != 0xFFFF ? os2->usWinAscent : hheaAscender;
  long winDescent = os2 != nullptr && os2->version != 0xFFFF ? os2->usWinDescent : -hheaDescender;
  // A cell far below the em is no line height a face can have (its glyphs
  // could not fit it): taken as given, it would make a cell height of a few
  // pixels an em of thousands. Such a face gets the cell a face without one
  // gets.
  if (winAscent + winDescent <= 0 || (winAscent + winDescent) * 4 < upem) {
    // For an em of 2048, which gets here with a cell under 512, this gives 1638 above the baseline
    // and 410 below. Taking the descent as the remainder makes the sum exactly one em despite the
    // integer division.
    winAscent = upem * 4 / 5;
    winDescent = upem - winAscent;
  }
  const int cell = static_cast<int>(winAscent + winDescent);
  const LONG h = font.Log.lfHeight;
  // With an em of 2048 and a cell of 2400 units, height 20 gives 20 * 2048 / 2400 = 17 ppem, while
  // height -20 gives 20 ppem directly.
  int ppem = h > 0 ? Font_MulDiv(h, upem, cell) : (h < 0 ? -h : Font_MulDiv(16, upem, cell));
  ppem = std::max(ppem, 1);
  int average = os2 != nullptr && os2->version != 0xFFFF ? Font_MulDiv(os2->xAvgCharWidth, ppem, upem) : 0;
  int xppem = ppem;
  // lfWidth asks for an average character width, so the horizontal size is scaled by wanted over
  // natural average: at 20 ppem with an average of 10 pixels, width 5 gives 10 horizontal ppem.
  // Without a usable average the width is ignored.
  if (font.Log.lfWidth != 0 && average > 0) xppem = std::max(1, Font_MulDiv(std::abs(font.Log.lfWidth), ppem, average));
  font.Ppem = ppem;
  font.XPpem = xppem;
  // This changes whichever FT_Size is active on the face, so the caller must have activated the
  // font's own one first.
  FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(xppem), static_cast<FT_UInt>(ppem));

  TEXTMETRICW& tm = font.Metrics;
  tm.tmAscent = Font_MulDiv(winAscent, ppem, upem);
  tm.tmDescent = Font_MulDiv(winDescent, ppem, upem);
  // The height is the sum of the two rounded parts, so ascent plus descent always equals it. At 17
  // ppem, 1900 and 500 units of a 2048 em give 16 + 4 = 20, of which 20 - 17 = 3 is internal
  // leading.
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = tm.tmHeight - ppem;
  long lineGap = hhea != nullptr ? hhea->Line_Gap : 0;
  // The line gap counts only as far as the Windows cell has not already used it up. With a gap of
  // 200, a cell of 2400 and hhea values of 1900 and -400, the cell exceeds hhea's 2300 by 100, so
  // 100 units remain.
  tm.tmExternalLeading = std::max(0, Font_MulDiv(lineGap - (cell - (hheaAscender - hheaDescender)), ppem, upem));
  tm.tmMaxCharWidth = Font_MulDiv(hhea != nullptr ? hhea->advance_Width_Max : face->max_advance_width, xppem, upem);
  tm.tmAveCharWidth = average > 0 ? Font_MulDiv(os2->xAvgCharWidth, xppem, upem) : tm.tmMaxCharWidth / 2;
}

// Metrics of a bitmap face at its chosen strike. Under the face lock.
void Font_StrikeMetricsLocked(GdiFont& font) {
  FT_Face face = font.Face->Face;
  font.Strike = Font_ChooseStrike(face, font.Log.lfHeight);
  // Like FT_Set_Pixel_Sizes, this works on the active FT_Size, so the font's own must be active
  // already.
  FT_Select_Size(face, font.Strike);
  const FT_Bitmap_Size& s = face->available_sizes[font.Strike];
  font.Ppem = static_cast<int>((s.y_ppem + 32) >> 6);
  font.XPpem = static_cast<int>((s.x_ppem + 32) >> 6);
  TEXTMETRICW& tm = font.Metrics;
  tm.tmHeight = s.height;
  tm.tmAscent = static_cast<LONG>((face->size->metrics.ascender + 32) >> 6);
  // Taken as the remainder, so that ascent and descent add up to the strike's height whatever the
  // rounding of the ascender.
  tm.tmDescent = tm.tmHeight - tm.tmAscent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - font.Ppem);
  tm.tmExternalLeading = 0;
  tm.tmMaxCharWidth = static_cast<LONG>((face->size->metrics.max_advance + 32) >> 6);
  tm.tmAveCharWidth = s.width;
}

bool Font_IsIdentity(const MAT2& m) {
  return m.eM11.value == 1 && m.eM11.fract == 0 && m.eM12.value == 0 && m.eM12.fract == 0 && m.eM21.value == 0 &&
         m.eM21.fract == 0 && m.eM22.value == 1 && m.eM22.fract == 0;
}

// The fraction is unsigned and is added to a signed whole part, so -0.5 is stored as value -1,
// fract 0x8000 and becomes -65536 + 32768 = -32768.
FT_Fixed Font_Fixed(const FIXED& f) { return static_cast<FT_Fixed>(f.value) * 65536 + f.fract; }

// Loads a glyph with the font's synthetic styles and a matrix applied;
// returns the advance (26.6) through `advance`. Under the face lock.
FT_Error Font_LoadLocked(GdiFont& font, UINT glyph, FT_Int32 flags, const MAT2* matrix, FT_Vector* advance) {
  // Another font on the same face may have left its size active, and FT_Load_Glyph scales to the
  // active one.
  Font_ActivateLocked(font);
  FT_Face face = font.Face->Face;
  FT_Error error = FT_Load_Glyph(face, glyph, flags);
  if (error != 0) return error;
  FT_GlyphSlot slot = face->glyph;
  *advance = slot->advance;
  // Embedded bitmaps get no emboldening, shear or matrix; they and their advance stay as loaded.
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (font.Bold != 0) {
      // Only the horizontal strength is set, so strokes widen but the glyph grows no taller. The
      // advance grows by the same amount to keep neighbours apart.
      FT_Outline_EmboldenXY(&slot->outline, font.Bold, 0);
      advance->x += font.Bold;
    }
    // The order matters: weight first, then slant, then the caller's matrix, so that the matrix
    // acts on the finished glyph and a rotation turns the slant with it.
    if (font.Oblique) {
      FT_Matrix shear{0x10000, kObliqueShear, 0, 0x10000};
      FT_Outline_Transform(&slot->outline, &shear);
    }
    if (matrix != nullptr && !Font_IsIdentity(*matrix)) {
      // GDI's matrix maps (x, y) to (eM11 x + eM21 y, eM12 x + eM22 y).
      FT_Matrix m{Font_Fixed(matrix->eM11), Font_Fixed(matrix->eM21), Font_Fixed(matrix->eM12), Font_Fixed(matrix->eM22)};
      FT_Outline_Transform(&slot->outline, &m);
      // The advance goes through the matrix too, so a rotated glyph can have a vertical cell
      // increment as well.
      FT_Vector_Transform(advance, &m);
    }
  }
  return 0;
}

// Turns 26.6 into whole pixels, halves upward: 96 (1.5 pixels) gives 2 and -32 gives 0.
int Font_Round26(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

// Renders one glyph into the font's last-glyph record in GDI's layout.
// False (with the last error set) when FreeType fails. Under the face lock.
bool Font_RenderLocked(GdiFont& font, UINT glyph, UINT format, const MAT2& matrix) {
  GdiLastGlyph& last = font.Last;
  // Cleared before anything can fail, so that a failed render is not mistaken for a cached glyph
  // by GetGlyphOutlineW.
  last.Valid = false;
  const UINT kind = format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED);
  const FT_Int32 hinting = (format & GGO_UNHINTED) ? FT_LOAD_NO_HINTING : 0;
  const bool mono = kind == GGO_BITMAP;
  // The cell increment is the same whatever the format: the advance of the
  // outline load, which text layout uses too. The monochrome target hints
  // widths differently, so its advance comes from an outline load first.
  FT_Vector advance{}, own{};
  // For monochrome the order of the loads counts: both write the same glyph slot, and the one to
  // be rendered must come last. That load also lacks FT_LOAD_NO_BITMAP, so it can bring an
  // embedded bitmap instead of an outline.
  if ((mono && Font_LoadLocked(font, glyph, kOutlineLoad | hinting, &matrix, &advance) != 0) ||
      Font_LoadLocked(font, glyph, (mono ? FT_LOAD_TARGET_MONO : kOutlineLoad) | hinting, &matrix, &own) != 0) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!mono) advance = own;
  FT_GlyphSlot slot = font.Face->Face->glyph;
  GLYPHMETRICS& gm = last.Metrics;
  gm = GLYPHMETRICS{};
  gm.gmCellIncX = static_cast<short>(Font_Round26(advance.x));
  gm.gmCellIncY = static_cast<short>(Font_Round26(advance.y));
  last.Bits.clear();
  int width = 0, rows = 0, left = 0, top = 0;
  if (kind == GGO_METRICS) {
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      // The box is widened to whole pixels, left and bottom down, right and top up. For xMin -10
      // and xMax 650 in 26.6, left is -1, the right edge 11 and the width 12. Nothing is rendered
      // for this format.
      FT_Outline_Get_CBox(&slot->outline, &box);
      left = static_cast<int>(box.xMin >> 6);
      top = static_cast<int>((box.yMax + 63) >> 6);
      width = static_cast<int>(((box.xMax + 63) >> 6) - left);
      rows = top - static_cast<int>(box.yMin >> 6);
    } else {
      width = static_cast<int>(slot->bitmap.width);
      rows = static_cast<int>(slot->bitmap.rows);
      left = slot->bitmap_left;
      top = slot->bitmap_top;
    }
  } else {
    double scale = 1.0;
    if (!Font_IsIdentity(matrix)) {  // the matrix's largest stretch of a unit vector's coordinates
      const double m11 = std::fabs(Font_Fixed(matrix.eM11) / 65536.0), m12 = std::fabs(Font_Fixed(matrix.eM12) / 65536.0);
      const double m21 = std::fabs(Font_Fixed(matrix.eM21) / 65536.0), m22 = std::fabs(Font_Fixed(matrix.eM22) / 65536.0);
      // Each sum bounds how far one output coordinate can stretch: a 45-degree rotation gives
      // 0.7071 + 0.7071 = 1.414.
      scale = std::max(m11 + m21, m12 + m22);
    }
    // Checked before FT_Render_Glyph, which allocates a bitmap as large as the transformed
    // outline.
    if (!Font_RenderableLocked(font, scale)) {
      Font_SetError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    // A slot that already holds an embedded bitmap passes through here with its pixels, which is
    // why the copy below handles several pixel modes.
    if (FT_Render_Glyph(slot, kind == GGO_BITMAP ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) {
      Font_SetError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const FT_Bitmap& b = slot->bitmap;
    width = static_cast<int>(b.width);
    rows = static_cast<int>(b.rows);
    left = slot->bitmap_left;
    top = slot->bitmap_top;
    if (width > 0 && rows > 0) {
      // Both layouts pad rows to 4 bytes: 33 pixels take 8 bytes at one bit each and 36 at one
      // byte each.
      const size_t pitch = mono ? (static_cast<size_t>(width) + 31) / 32 * 4 : (static_cast<size_t>(width) + 3) / 4 * 4;
      last.Bits.assign(pitch * static_cast<size_t>(rows), 0);
      // This is the highest value written, so a format has one more level than the number says.
      // Kinds not named here, GGO_GRAY8_BITMAP among them, get 64.
      const int levels = kind == GGO_GRAY2_BITMAP ? 4 : (kind == GGO_GRAY4_BITMAP ? 16 : 64);
      for (int y = 0; y < rows; ++y) {
        const uint8_t* in = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
        uint8_t* out = last.Bits.data() + static_cast<size_t>(y) * pitch;
        if (mono && b.pixel_mode == FT_PIXEL_MODE_MONO) {
          // Copies only the bytes that hold pixels; the padding stays at the zeros from assign.
          std::memcpy(out, in, (static_cast<size_t>(width) + 7) / 8);
        } else if (mono) {  // a grey embedded bitmap: set from half coverage
          for (int x = 0; x < width; ++x) {
            // Pixel x is bit 7 - (x & 7) of byte x / 8: pixel 10 sets 0x20 in byte 1.
            if (in[x] >= 128) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          }
        } else if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
          // Scales coverage 0-255 to 0-levels with rounding: 128 with 16 levels gives (2048 + 127)
          // / 255 = 8, and 255 gives exactly 16.
          for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(std::min(levels, (in[x] * levels + 127) / 255));
        } else {
          // The remaining case is read as one bit per pixel: a set bit becomes the top level, a
          // clear one 0.
          for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? static_cast<uint8_t>(levels) : 0;
        }
      }
    }
  }
  // Bits stays empty although the box is 1 x 1, and that is how GetGlyphOutlineW comes to report
  // size 0 for a space.
  if (width <= 0 || rows <= 0) {  // no ink: a 1 x 1 box
    width = rows = 1;
    last.Bits.clear();
  }
  gm.gmBlackBoxX = static_cast<UINT>(width);
  gm.gmBlackBoxY = static_cast<UINT>(rows);
  gm.gmptGlyphOrigin = POINT{left, top};
  // Glyph, format and matrix form the key that GetGlyphOutlineW compares; Valid is set last, once
  // the whole record agrees.
  last.Glyph = glyph;
  last.Format = format;
  last.Matrix = matrix;
  last.Valid = true;
  return true;
}

std::u16string Font_AnsiName(LPCSTR name) {
  std::u16string wide;
  if (name == nullptr) return wide;
  // One byte more than is copied and zero-filled, so the text is terminated even when the caller's
  // field is full to its last byte.
  char bounded[LF_FACESIZE + 1] = {};
  std::strncpy(bounded, name, LF_FACESIZE);
  // A length of -1 makes the count include the terminator, which pop_back then removes.
  int units = kernel32::MultiByteToWideChar(932, 0, bounded, -1, nullptr, 0);
  if (units <= 0) return wide;
  wide.resize(static_cast<size_t>(units));
  kernel32::MultiByteToWideChar(932, 0, bounded, -1, wide.data(), units);
  wide.pop_back();
  return wide;
}

// Zeroes the whole field first and offers the conversion only size - 1 bytes, so the result is
// always terminated and the rest is zero.
void Font_WideToAnsi(const WCHAR* wide, BYTE* out, int size) {
  std::memset(out, 0, static_cast<size_t>(size));
  int length = 0;
  while (wide[length] != 0) ++length;
  if (length == 0) return;
  int bytes = kernel32::WideCharToMultiByte(932, 0, wide, length, reinterpret_cast<LPSTR>(out), size - 1, nullptr, nullptr);
  if (bytes <= 0) {  // too long for the field: as much as fits
    // Code page 932 needs at most two bytes for a UTF-16 unit, so this buffer holds the entire
    // name before it is cut.
    std::vector<char> all(static_cast<size_t>(length) * 2 + 1);
    bytes = kernel32::WideCharToMultiByte(932, 0, wide, length, all.data(), static_cast<int>(all.size()), nullptr, nullptr);
    int keep = std::max(0, std::min(bytes, size - 1));
    std::memcpy(out, all.data(), static_cast<size_t>(keep));
  }
}

LOGFONTW Font_LogOfAnsi(const LOGFONTA& a) {
  LOGFONTW w{};
  // The narrow and wide records have the same layout up to the face name, so everything before it
  // can be copied as bytes.
  std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  std::u16string name = Font_AnsiName(a.lfFaceName);
  // At most 31 units are kept, which leaves the last element of the zeroed array as the
  // terminator.
  name.resize(std::min<size_t>(name.size(), LF_FACESIZE - 1));
  std::copy(name.begin(), name.end(), w.lfFaceName);
  return w;
}

// Gives the script label, in Japanese, that the family listing reports. A charset without a case
// of its own gets the label for Western scripts.
const char16_t* Font_ScriptName(BYTE charset) {
  switch (charset) {
    case SHIFTJIS_CHARSET: return u"日本語";
    case HANGUL_CHARSET: return u"ハングル";
    case GB2312_CHARSET: return u"簡体中国語";
    case CHINESEBIG5_CHARSET: return u"繁体中国語";
    default: return u"欧文";
  }
}

// N is deduced from the destination array, so a name is cut to that field's own size and always
// terminated. A plain pointer does not compile here.
template <size_t N>
void Font_CopyName(const std::u16string& name, WCHAR (&out)[N]) {
  size_t n = std::min(name.size(), N - 1);
  std::copy(name.begin(), name.begin() + static_cast<ptrdiff_t>(n), out);
  out[n] = 0;
}

// Every live font by serial number.
struct FontRegistry {
  std::mutex Lock;
  // Weak references: being registered does not keep a font alive.
  std::unordered_map<uint64_t, std::weak_ptr<GdiFont>> Fonts;
  // Starts at 1, so that serial 0 can mean a font that was never registered.
  uint64_t Next = 1;
};

FontRegistry& Font_Registry() {
  // The object is never deleted, so a font destroyed late in process exit can still take the lock
  // and erase itself.
  static FontRegistry* registry = new FontRegistry();  // lives as long as the process
  return *registry;
}

}  // namespace

// Null for an unknown serial, and also for a font whose last reference is gone but whose
// destructor has not yet erased the entry.
std::shared_ptr<GdiFont> Font_OfSerial(uint64_t serial) {
  FontRegistry& r = Font_Registry();
  std::lock_guard<std::mutex> hold(r.Lock);
  auto found = r.Fonts.find(serial);
  return found != r.Fonts.end() ? found->second.lock() : nullptr;
}

GdiFont::~GdiFont() {
  // The registry lock is released before the face lock is taken. Font_Create takes the registry
  // lock while holding the face's, so nesting them the other way round here could deadlock.
  if (Serial != 0) {
    FontRegistry& r = Font_Registry();
    std::lock_guard<std::mutex> hold(r.Lock);
    r.Fonts.erase(Serial);
  }
  if (Face == nullptr) return;
  // The face member is released after this body ends, so the lock and the FT_Face are still there
  // while the size is freed.
  std::lock_guard<std::mutex> hold(Face->Lock);
  if (Hb != nullptr) hb_font_destroy(Hb);
  if (Size != nullptr) FT_Done_Size(Size);
}

// Judges the glyph now in the face's slot, so it has to follow a load with all transformations
// applied. Glyphs that are already bitmaps pass.
bool Font_RenderableLocked(const GdiFont& font, double scale) {
  FT_GlyphSlot slot = font.Face->Face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return true;
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  const int64_t width = ((static_cast<int64_t>(box.xMax) + 63) >> 6) - (static_cast<int64_t>(box.xMin) >> 6);
  const int64_t height = ((static_cast<int64_t>(box.yMax) + 63) >> 6) - (static_cast<int64_t>(box.yMin) >> 6);
  const double em = std::max({font.Ppem, font.XPpem, 1});
  // The limit grows with the font: at 20 ppem and scale 1 a side may be 16 * 20 + 256 = 576
  // pixels. A scale below 1 counts as 1.
  const double side = 16.0 * em * std::max(scale, 1.0) + 256.0;
  // On top of that come fixed limits of 32768 pixels a side and 2^28 in area, which 16384 x 16384
  // just meets. The 64-bit sides keep the product from overflowing.
  return width <= 32768 && height <= 32768 && width * height <= (int64_t{1} << 28) &&
         static_cast<double>(width) <= side && static_cast<double>(height) <= side;
}

void Font_ActivateLocked(const GdiFont& font) {
  if (font.Face->Face->size != font.Size) FT_Activate_Size(font.Size);
}

std::shared_ptr<GdiFont> Font_Create(const LOGFONTW& log) {
  // The range check comes before any arithmetic, so negating the height or taking the width's
  // absolute value cannot overflow later.
  if (log.lfHeight > kMaxHeight || log.lfHeight < -kMaxHeight || log.lfWidth > kMaxHeight || log.lfWidth < -kMaxHeight) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<GdiFace> face = Face_Match(log);
  if (face == nullptr) {
    Font_SetError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto font = std::make_shared<GdiFont>();
  font->Log = log;
  font->Face = face;
  // Declared after font, and so released before it: on the early return below, the font's
  // destructor takes this same lock.
  std::lock_guard<std::mutex> hold(face->Lock);
  if (FT_New_Size(face->Face, &font->Size) != 0) {
    font->Size = nullptr;
    Font_SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // FT_New_Size does not make the new size current, and both metrics functions set the current
  // one.
  FT_Activate_Size(font->Size);
  if (face->Scalable) {
    Font_ScalableMetricsLocked(*font);
  } else {
    Font_StrikeMetricsLocked(*font);
  }
  TEXTMETRICW& tm = font->Metrics;
  const int weight = log.lfWeight > 0 ? static_cast<int>(log.lfWeight) : FW_NORMAL;
  // The strength is in 26.6: 24 ppem gives 64, one whole pixel, and 12 ppem gives 32, half a
  // pixel. It needs font->Ppem, so the metrics must have been computed by now.
  if (face->Scalable && weight > 550 && face->Weight < 600) font->Bold = font->Ppem * 64 / 24;
  font->Oblique = face->Scalable && log.lfItalic != 0 && !face->Italic;
  font->Smooth = log.lfQuality == ANTIALIASED_QUALITY || log.lfQuality == CLEARTYPE_QUALITY;
  tm.tmMaxCharWidth += Font_Round26(font->Bold);
  // Without emboldening the face's own weight is reported, even if the request asked for another.
  tm.tmWeight = font->Bold != 0 ? weight : face->Weight;
  tm.tmOverhang = 0;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  // Must come before the first and last characters are taken from the ranges. A face that maps no
  // BMP character reports 0x20 to 0xFF.
  Face_ReadRangesLocked(*face);
  tm.tmFirstChar = face->Ranges.empty() ? 0x20 : face->Ranges.front().wcLow;
  tm.tmLastChar = face->Ranges.empty() ? 0xFF
                                       : static_cast<WCHAR>(face->Ranges.back().wcLow + face->Ranges.back().cGlyphs - 1);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face->Face, FT_SFNT_OS2));
  // The default and break characters exist in the OS/2 table from version 2 on; 0xFFFF again
  // stands for no table.
  tm.tmDefaultChar = os2 != nullptr && os2->version >= 2 && os2->version != 0xFFFF ? os2->usDefaultChar : tm.tmFirstChar;
  tm.tmBreakChar = os2 != nullptr && os2->version >= 2 && os2->version != 0xFFFF && os2->usBreakChar != 0 ? os2->usBreakChar : 0x20;
  tm.tmItalic = log.lfItalic != 0 || face->Italic ? 1 : 0;
  tm.tmUnderlined = log.lfUnderline != 0 ? 1 : 0;
  tm.tmStruckOut = log.lfStrikeOut != 0 ? 1 : 0;
  // Despite its name, TMPF_FIXED_PITCH is set for variable-pitch fonts in Win32, hence the 0 for a
  // fixed-width face.
  tm.tmPitchAndFamily = static_cast<BYTE>((FT_IS_FIXED_WIDTH(face->Face) ? 0 : TMPF_FIXED_PITCH) |
                                          (face->Scalable ? TMPF_VECTOR | TMPF_TRUETYPE : 0) |
                                          (log.lfPitchAndFamily & 0xF0));
  tm.tmCharSet = log.lfCharSet == DEFAULT_CHARSET ? static_cast<BYTE>(face->LanguageCharset) : log.lfCharSet;
  FontRegistry& r = Font_Registry();
  std::lock_guard<std::mutex> registered(r.Lock);
  // Registered last, so that a lookup by serial finds the font with its metrics complete.
  font->Serial = r.Next++;
  r.Fonts[font->Serial] = font;
  return font;
}

// Gives 0, the missing-glyph index, for a code that the face does not map.
UINT Font_GlyphOfLocked(const GdiFont& font, UINT32 code) { return FT_Get_Char_Index(font.Face->Face, code); }

// Whole-pixel advance from a per-font cache. A glyph that fails to load is cached as 0 and not
// tried again.
int Font_AdvanceLocked(GdiFont& font, UINT glyph) {
  auto found = font.Advances.find(glyph);
  if (found != font.Advances.end()) return found->second;
  FT_Vector advance{};
  int pixels = 0;
  // For scalable faces these are the load flags of the grey glyph formats, so an advance matches
  // gmCellIncX for an identity matrix with hinting on.
  if (Font_LoadLocked(font, glyph, font.Face->Scalable ? kOutlineLoad : FT_LOAD_DEFAULT, nullptr, &advance) == 0) {
    pixels = Font_Round26(advance.x);
  }
  font.Advances[glyph] = pixels;
  return pixels;
}

hb_font_t* Font_HbLocked(GdiFont& font) {
  if (font.Hb == nullptr) {
    font.Hb = hb_font_create(font.Face->Hb);
    // HarfBuzz works in units of this scale; 64 per pixel makes its results 26.6 like FreeType's,
    // so 20 ppem becomes 1280. The object is made on first use and destroyed with the font.
    hb_font_set_scale(font.Hb, font.XPpem * 64, font.Ppem * 64);
  }
  return font.Hb;
}

// Splits UTF-16 into code points and, if asked, notes the index of each one's first unit: a
// letter, a surrogate pair and a letter give starts 0, 1 and 3.
void Font_CodePoints(LPCWSTR text, int length, std::vector<UINT32>* codes, std::vector<int>* starts) {
  codes->clear();
  if (starts != nullptr) starts->clear();
  for (int i = 0; i < length; ++i) {
    UINT32 code = text[i];
    int start = i;
    // A pair is joined only when both halves lie within length: 0xD842 0xDFB7 gives 0x10000 +
    // (0x42 << 10) + 0x3B7 = 0x20BB7. A lone surrogate goes through as its own code.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    codes->push_back(code);
    if (starts != nullptr) starts->push_back(start);
  }
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* log) {
  if (log == nullptr) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<GdiFont> font = Font_Create(*log);
  // On null the last error has already been set by Font_Create, so none is set here.
  return font != nullptr ? Gdi32_AddFont(font) : nullptr;
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* log) {
  if (log == nullptr) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW wide = Font_LogOfAnsi(*log);
  return CreateFontIndirectW(&wide);
}

HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  LOGFONTW log{};
  log.lfHeight = height;
  log.lfWidth = width;
  log.lfEscapement = escapement;
  log.lfOrientation = orientation;
  log.lfWeight = weight;
  log.lfItalic = static_cast<BYTE>(italic);
  log.lfUnderline = static_cast<BYTE>(underline);
  log.lfStrikeOut = static_cast<BYTE>(strikeOut);
  log.lfCharSet = static_cast<BYTE>(charSet);
  log.lfOutPrecision = static_cast<BYTE>(outPrecision);
  log.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  log.lfQuality = static_cast<BYTE>(quality);
  log.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // Stops one short of the field, and the record starts zeroed, so the name is always terminated.
  // A null name leaves it empty.
  for (int i = 0; faceName != nullptr && i < LF_FACESIZE - 1 && faceName[i] != 0; ++i) log.lfFaceName[i] = faceName[i];
  return CreateFontIndirectW(&log);
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
  // A null name turns into an empty string, which CreateFontW handles just like null.
  std::u16string name = Font_AnsiName(faceName);
  return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet, outPrecision,
                     clipPrecision, quality, pitchAndFamily, name.c_str());
}

BOOL WINAPI GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  if (metrics == nullptr) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The metrics were worked out when the font was created, so copying them needs no face lock.
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return FALSE;
  *metrics = font->Metrics;
  return TRUE;
}

// The four characters are the wide ones clamped to a byte, as the narrow
// record cannot hold more.
BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  TEXTMETRICW wide;
  if (metrics == nullptr || !GetTextMetricsW(dc, &wide)) {
    // Only the null pointer is reported here; otherwise the wide call has failed and its own error
    // must not be overwritten.
    if (metrics == nullptr) Font_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both records agree up to tmFirstChar, where the characters change from two bytes to one; the
  // fields after it are copied singly.
  std::memcpy(metrics, &wide, offsetof(TEXTMETRICA, tmFirstChar));
  auto byte = [](WCHAR c) { return static_cast<BYTE>(c > 0xFF ? 0xFF : c); };
  metrics->tmFirstChar = byte(wide.tmFirstChar);
  metrics->tmLastChar = byte(wide.tmLastChar);
  metrics->tmDefaultChar = byte(wide.tmDefaultChar);
  metrics->tmBreakChar = byte(wide.tmBreakChar);
  metrics->tmItalic = wide.tmItalic;
  metrics->tmUnderlined = wide.tmUnderlined;
  metrics->tmStruckOut = wide.tmStruckOut;
  metrics->tmPitchAndFamily = wide.tmPitchAndFamily;
  metrics->tmCharSet = wide.tmCharSet;
  return TRUE;
}

// GGO_BITMAP: rows from the top, 4-byte aligned, most significant bit first.
// GGO_GRAY2/4/8_BITMAP: a byte per pixel of levels 0-4, 0-16, 0-64.
// GGO_METRICS: the metrics alone. The outline formats are not offered.
// A null buffer (or size 0) asks the size; a glyph without ink has size 0
// and a 1 x 1 box. Faces without outlines fail, as raster fonts do.
DWORD WINAPI GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2* matrix) {
  const UINT kind = format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED);
  if (kind == GGO_NATIVE || kind == GGO_BEZIER) {
    Font_SetError(ERROR_NOT_SUPPORTED);
    return GDI_ERROR;
  }
  if (metrics == nullptr || matrix == nullptr || (kind != GGO_METRICS && kind != GGO_BITMAP && kind != GGO_GRAY2_BITMAP &&
                                                  kind != GGO_GRAY4_BITMAP && kind != GGO_GRAY8_BITMAP)) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return GDI_ERROR;
  GdiFace& face = *font->Face;
  // Taken after font is declared, so it is released first. Should this be the last reference, the
  // font's destructor can then take the lock.
  std::lock_guard<std::mutex> hold(face.Lock);
  if (!face.Scalable) {
    Font_SetError(ERROR_NOT_SUPPORTED);
    return GDI_ERROR;
  }
  UINT glyph;
  if (format & GGO_GLYPH_INDEX) {
    if (character >= static_cast<UINT>(face.Face->num_glyphs)) {
      Font_SetError(ERROR_INVALID_PARAMETER);
      return GDI_ERROR;
    }
    glyph = character;
  } else {
    // Unmapped characters and codes above 0x10FFFF both use glyph 0, the face's missing-glyph
    // shape, and do not fail.
    glyph = character <= 0x10FFFF ? FT_Get_Char_Index(face.Face, character) : 0;
  }
  GdiLastGlyph& last = font->Last;
  // Callers usually ask for the size and then for the bits; with the same glyph, format and matrix
  // the second call reuses the first one's rendering.
  if (!(last.Valid && last.Glyph == glyph && last.Format == format && std::memcmp(&last.Matrix, matrix, sizeof(MAT2)) == 0)) {
    if (!Font_RenderLocked(*font, glyph, format, *matrix)) return GDI_ERROR;
  }
  *metrics = last.Metrics;
  const DWORD size = static_cast<DWORD>(last.Bits.size());
  if (kind == GGO_METRICS) return 0;
  if (buffer == nullptr || bufferSize == 0) return size;
  // The metrics have already been written at this point, so a caller with too small a buffer still
  // receives them.
  if (bufferSize < size) {
    Font_SetError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  if (size != 0) std::memcpy(buffer, last.Bits.data(), size);
  return size;
}

// The character is a code of code page 932: a byte, or a lead byte in the
// high half before its trail byte.
DWORD WINAPI GetGlyphOutlineA(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2* matrix) {
  // A glyph index is not text, so it is passed on without conversion.
  if (!(format & GGO_GLYPH_INDEX)) {
    char bytes[2];
    int count = 0;
    // 0x82A0 becomes the bytes 0x82 0xA0 and converts to U+3042. Two bytes that form two separate
    // characters yield two units and are refused below.
    if (character > 0xFF) bytes[count++] = static_cast<char>((character >> 8) & 0xFF);
    bytes[count++] = static_cast<char>(character & 0xFF);
    WCHAR wide[2] = {};
    if (kernel32::MultiByteToWideChar(932, 0, bytes, count, wide, 2) != 1) {
      Font_SetError(ERROR_NO_UNICODE_TRANSLATION);
      return GDI_ERROR;
    }
    character = wide[0];
  }
  return GetGlyphOutlineW(dc, character, format, metrics, bufferSize, buffer, matrix);
}

// A null set asks the size.
DWORD WINAPI GetFontUnicodeRanges(HDC dc, GLYPHSET* glyphSet) {
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return 0;
  GdiFace& face = *font->Face;
  std::lock_guard<std::mutex> hold(face.Lock);
  Face_ReadRangesLocked(face);
  const size_t count = face.Ranges.size();
  // Room for one range is always counted, as GLYPHSET itself declares one: no ranges and one range
  // both give 16 + 4 = 20 bytes, three give 28. cRanges below still holds the true number.
  const DWORD size = static_cast<DWORD>(offsetof(GLYPHSET, ranges) + std::max<size_t>(count, 1) * sizeof(WCRANGE));
  if (glyphSet == nullptr) return size;
  glyphSet->cbThis = size;
  glyphSet->flAccel = 0;
  glyphSet->cGlyphsSupported = face.RangeGlyphs;
  glyphSet->cRanges = static_cast<DWORD>(count);
  if (count != 0) std::memcpy(glyphSet->ranges, face.Ranges.data(), count * sizeof(WCRANGE));
  return size;
}

// A null array (or a count of 0) asks the number of pairs; amounts are in
// pixels of the font's size, rounded.
DWORD WINAPI GetKerningPairsW(HDC dc, DWORD pairs, KERNINGPAIR* kerningPairs) {
  std::shared_ptr<GdiFont> font = Gdi32_FontOfDC(dc);
  if (font == nullptr) return 0;
  GdiFace& face = *font->Face;
  std::lock_guard<std::mutex> hold(face.Lock);
  if (!face.Scalable) return 0;
  // The kerning table is read at the first request, not at creation, and then kept on the face for
  // all its fonts.
  Face_ReadKerningLocked(face);
  const DWORD count = static_cast<DWORD>(face.Kerning.size());
  if (kerningPairs == nullptr || pairs == 0) return count;
  const int upem = face.Face->units_per_EM > 0 ? face.Face->units_per_EM : 2048;
  const DWORD n = std::min(pairs, count);
  for (DWORD i = 0; i < n; ++i) {
    const GdiFace::Kern& k = face.Kerning[i];
    // Scaled by the horizontal size, since the amounts move characters sideways: -150 units of a
    // 2048 em at 20 ppem are -1.46, rounded to -1.
    kerningPairs[i] = KERNINGPAIR{k.First, k.Second, Font_MulDiv(k.Value, font->XPpem, upem)};
  }
  return n;
}

DWORD WINAPI GetKerningPairsA(HDC dc, DWORD pairs, KERNINGPAIR* kerningPairs) {
  return GetKerningPairsW(dc, pairs, kerningPairs);
}

// One call per family and charset (the family's charsets for
// DEFAULT_CHARSET); a face name lists that family, or the alias, under the
// asked name. Returns the last callback's result (0 stops), 1 when none ran.
int WINAPI EnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD) {
  GdiTarget target;
  if (font == nullptr || callback == nullptr) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Gdi32_Target(dc, &target)) return 0;
  std::u16string name;
  for (int i = 0; i < LF_FACESIZE && font->lfFaceName[i] != 0; ++i) name.push_back(font->lfFaceName[i]);
  // An empty face name is passed as null, which asks for the families without naming one.
  std::vector<GdiFamily> families = Face_Families(name.empty() ? nullptr : &name);
  int result = 1;
  for (const GdiFamily& family : families) {
    std::vector<BYTE> charsets;
    if (font->lfCharSet == DEFAULT_CHARSET) {
      charsets = family.Charsets;
    } else if (std::find(family.Charsets.begin(), family.Charsets.end(), font->lfCharSet) != family.Charsets.end()) {
      // A family lacking the requested charset leaves the list empty and gets no callback.
      charsets.push_back(font->lfCharSet);
    }
    for (BYTE charset : charsets) {
      ENUMLOGFONTEXW elf{};
      NEWTEXTMETRICEXW ntm{};
      LOGFONTW& log = elf.elfLogFont;
      log.lfWeight = family.Weight;
      log.lfItalic = family.Italic ? 1 : 0;
      log.lfCharSet = charset;
      log.lfOutPrecision = 3;  // stroke precision, as for outline faces
      log.lfClipPrecision = 2;
      log.lfQuality = 1;
      log.lfPitchAndFamily = family.FixedPitch ? FIXED_PITCH : VARIABLE_PITCH;
      Font_CopyName(family.Name, log.lfFaceName);
      Font_CopyName(family.Name, elf.elfFullName);
      Font_CopyName(family.Style, elf.elfStyle);
      Font_CopyName(Font_ScriptName(charset), elf.elfScript);
      TEXTMETRICW& tm = ntm.ntmTm;
      tm.tmWeight = family.Weight;
      tm.tmItalic = log.lfItalic;
      tm.tmCharSet = charset;
      tm.tmPitchAndFamily = static_cast<BYTE>((family.FixedPitch ? 0 : TMPF_FIXED_PITCH) |
                                              (family.Scalable ? TMPF_VECTOR | TMPF_TRUETYPE : 0));
      tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
      ntm.ntmTm.ntmFlags = family.Italic ? 0x01 : (family.Weight >= 600 ? 0x20 : 0x40);
      // The pointers lead to the first members of the larger records, so a callback can cast them
      // back to reach the full name, style and script, as Font_AnsiEnumProc does.
      result = callback(&elf.elfLogFont, &ntm.ntmTm, family.Scalable ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE, data);
      if (result == 0) return 0;
    }
  }
  return result;
}

namespace {
// Carries the narrow caller's callback and data through the one LPARAM of the wide enumeration.
struct AnsiEnum {
  FONTENUMPROCA Callback;
  LPARAM Data;
};

// Called by the wide listing for each entry: converts both records to their narrow forms, then
// calls the caller's function. Its result is handed back unchanged, so a 0 from the caller stops
// the listing.
int CALLBACK Font_AnsiEnumProc(const LOGFONTW* log, const TEXTMETRICW* metrics, DWORD type, LPARAM data) {
  const auto* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(log);
  const auto* ntm = reinterpret_cast<const NEWTEXTMETRICEXW*>(metrics);
  ENUMLOGFONTEXA a{};
  std::memcpy(&a.elfLogFont, &elf->elfLogFont, offsetof(LOGFONTA, lfFaceName));
  Font_WideToAnsi(elf->elfLogFont.lfFaceName, reinterpret_cast<BYTE*>(a.elfLogFont.lfFaceName), LF_FACESIZE);
  Font_WideToAnsi(elf->elfFullName, a.elfFullName, LF_FULLFACESIZE);
  Font_WideToAnsi(elf->elfStyle, a.elfStyle, LF_FACESIZE);
  Font_WideToAnsi(elf->elfScript, a.elfScript, LF_FACESIZE);
  NEWTEXTMETRICEXA m{};
  std::memcpy(&m.ntmTm, &ntm->ntmTm, offsetof(TEXTMETRICA, tmFirstChar));
  m.ntmTm.tmItalic = ntm->ntmTm.tmItalic;
  m.ntmTm.tmPitchAndFamily = ntm->ntmTm.tmPitchAndFamily;
  m.ntmTm.tmCharSet = ntm->ntmTm.tmCharSet;
  m.ntmTm.ntmFlags = ntm->ntmTm.ntmFlags;
  m.ntmFontSig = ntm->ntmFontSig;
  const auto* e = reinterpret_cast<const AnsiEnum*>(data);
  return e->Callback(&a.elfLogFont, &m.ntmTm, type, e->Data);
}
}  // namespace

int WINAPI EnumFontFamiliesExA(HDC dc, LOGFONTA* font, FONTENUMPROCA callback, LPARAM data, DWORD flags) {
  if (font == nullptr || callback == nullptr) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LOGFONTW wide = Font_LogOfAnsi(*font);
  // Can live on the stack because the listing runs its callbacks before it returns.
  AnsiEnum e{callback, data};
  return EnumFontFamiliesExW(dc, &wide, Font_AnsiEnumProc, reinterpret_cast<LPARAM>(&e), flags);
}

// The fonts of a file image, private to the process and never listed: a
// private copy, found by any family name while added, alive while a font uses it.
HANDLE WINAPI AddFontMemResourceEx(PVOID font, DWORD size, PVOID reserved, DWORD* fontCount) {
  // The reserved pointer has to be null, and fontCount is required because the number of fonts is
  // reported through it.
  if (font == nullptr || size == 0 || reserved != nullptr || fontCount == nullptr) {
    Font_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = Face_AddMemory(font, size, fontCount);
  if (handle == nullptr) Font_SetError(ERROR_INVALID_DATA);
  return handle;
}

BOOL WINAPI RemoveFontMemResourceEx(HANDLE font) {
  if (!Face_RemoveMemory(font)) {
    Font_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace gdi32
