// Korvan platform layer: gdi32's fonts over FreeType, fontconfig and
// HarfBuzz. A face is one font of a file or of a memory image, opened once and
// shared by every font made from it; a font is a face at one size with its
// synthetic bold and oblique. Locks: one over the face table and fontconfig,
// and one per face, held by every FreeType or HarfBuzz call on it (FreeType
// lets one thread at a time use a face).
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_SizeRec_* FT_Size;
typedef struct hb_face_t hb_face_t;
typedef struct hb_font_t hb_font_t;

namespace gdi32 {

struct GdiFace {
  std::shared_ptr<const std::vector<uint8_t>> Data;  // the file's bytes, read in place by FreeType and HarfBuzz
  FT_Face Face = nullptr;
  hb_face_t* Hb = nullptr;
  std::vector<std::u16string> Names;  // every family name of the 'name' table, in every language
  std::mutex Lock;  // every use of Face and Hb
  bool Scalable = false;
  int Weight = 400;      // OpenType weight class
  bool Italic = false;   // the face itself slants
  int LanguageCharset = ANSI_CHARSET;  // SHIFTJIS_CHARSET for faces that cover Japanese, ...
  // Filled on first use, under Lock.
  bool RangesRead = false;
  std::vector<WCRANGE> Ranges;  // runs of mapped BMP characters
  DWORD RangeGlyphs = 0;
  bool KerningRead = false;
  struct Kern {
    WORD First, Second;  // characters
    int Value;           // font units
  };
  std::vector<Kern> Kerning;
  ~GdiFace();
};

// The last glyph GetGlyphOutline made, kept for the call that follows it
// (callers ask the size first, then the bits).
struct GdiLastGlyph {
  bool Valid = false;
  UINT Glyph = 0;
  UINT Format = 0;
  MAT2 Matrix{};
  GLYPHMETRICS Metrics{};
  std::vector<uint8_t> Bits;
};

struct GdiFont {
  uint64_t Serial = 0;  // never reused: what a SCRIPT_CACHE holds
  LOGFONTW Log{};  // as created
  std::shared_ptr<GdiFace> Face;
  FT_Size Size = nullptr;  // this font's size on the face
  int Ppem = 0;            // the em height in pixels
  int XPpem = 0;           // the em width in pixels (lfWidth stretches it)
  int Strike = -1;         // the bitmap strike of a face without outlines
  int Bold = 0;            // emboldening, 26.6 pixels (0: none)
  bool Oblique = false;    // shear 0.2126
  bool Smooth = false;     // TextOut blends grey levels (antialiased quality)
  TEXTMETRICW Metrics{};
  // Under Face->Lock:
  GdiLastGlyph Last;
  std::unordered_map<UINT, int> Advances;  // glyph -> TextOut advance in pixels
  hb_font_t* Hb = nullptr;
  ~GdiFont();
};

// ---- fonts (Gdi32Font.cpp)
// Null with the last error set: ERROR_INVALID_PARAMETER (height beyond
// 16,384), ERROR_FILE_NOT_FOUND (no face at all).
std::shared_ptr<GdiFont> Font_Create(const LOGFONTW& log);
// The live font of a serial number, or null once it is gone.
std::shared_ptr<GdiFont> Font_OfSerial(uint64_t serial);
// The glyph of a code point (0 when the face lacks it); under the face lock.
UINT Font_GlyphOfLocked(const GdiFont& font, UINT32 code);
// The rounded advance of a glyph as text layout uses it; under the face lock.
int Font_AdvanceLocked(GdiFont& font, UINT glyph);
// HarfBuzz's font for `font` (made on first use); under the face lock.
hb_font_t* Font_HbLocked(GdiFont& font);
// Makes the font's size the face's active one; under the face lock.
void Font_ActivateLocked(const GdiFont& font);
// False for a loaded outline whose bitmap would be beyond 32,768 pixels a
// side or 2^28 pixels in all (a matrix or size no glyph needs), or wider or
// taller than 16 ems of the font (times `scale`, the largest stretch of the
// matrix it was loaded with) and 256 pixels: no glyph of a real face reaches
// that, while a crafted face's outline can ask for a bitmap of gigabytes.
bool Font_RenderableLocked(const GdiFont& font, double scale = 1.0);

// ---- faces (Gdi32FontFace.cpp)
// The face a LOGFONTW names: memory faces first, then fontconfig with our
// aliases. Null when no face is configured at all.
std::shared_ptr<GdiFace> Face_Match(const LOGFONTW& log);
struct GdiFamily {
  std::u16string Name;       // as listed: the Japanese name when the face has one
  std::u16string Style;
  std::vector<BYTE> Charsets;
  bool Scalable = true;
  int Weight = 400;
  bool Italic = false;
  bool FixedPitch = false;
};
// The installed families (never memory faces); with a name, the family of
// that name in any language, or the alias of that name, listed as named.
std::vector<GdiFamily> Face_Families(const std::u16string* name);
HANDLE Face_AddMemory(const void* data, DWORD size, DWORD* count);
BOOL Face_RemoveMemory(HANDLE handle);
// The first family name of each face of an added font image (empty for an
// unknown handle).
std::vector<std::u16string> Face_MemoryNames(HANDLE handle);
// Forgets the configuration, the shared faces and the memory faces.
void Face_Reset();

// UTF-16 text into code points (a lone surrogate stands for itself), with the
// index of each code point's first unit.
void Font_CodePoints(LPCWSTR text, int length, std::vector<UINT32>* codes, std::vector<int>* starts);

// ---- the font of a DC, and font objects (Gdi32Object.cpp)
// The DC's selected font (the stock system font when none was selected);
// null with ERROR_INVALID_HANDLE for a handle that is not a DC, or with
// ERROR_FILE_NOT_FOUND when no face is configured.
std::shared_ptr<GdiFont> Gdi32_FontOfDC(HDC dc);
HFONT Gdi32_AddFont(const std::shared_ptr<GdiFont>& font);

// Exports (Gdi32Font.cpp)
HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* log);
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* log);
BOOL WINAPI GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
DWORD WINAPI GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2* matrix);
DWORD WINAPI GetGlyphOutlineA(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2* matrix);
DWORD WINAPI GetFontUnicodeRanges(HDC dc, GLYPHSET* glyphSet);
DWORD WINAPI GetKerningPairsW(HDC dc, DWORD pairs, KERNINGPAIR* kerningPairs);
DWORD WINAPI GetKerningPairsA(HDC dc, DWORD pairs, KERNINGPAIR* kerningPairs);
int WINAPI EnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD flags);
int WINAPI EnumFontFamiliesExA(HDC dc, LOGFONTA* font, FONTENUMPROCA callback, LPARAM data, DWORD flags);
HANDLE WINAPI AddFontMemResourceEx(PVOID font, DWORD size, PVOID reserved, DWORD* fontCount);
BOOL WINAPI RemoveFontMemResourceEx(HANDLE font);

// Exports (Gdi32Text.cpp)
COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
int WINAPI SetBkMode(HDC dc, int mode);
BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);
BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);
DWORD WINAPI GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW* results, DWORD flags);
DWORD WINAPI GetCharacterPlacementA(HDC dc, LPCSTR text, int count, int maxExtent, GCP_RESULTSA* results, DWORD flags);

// For tests: forget fontconfig's configuration and the shared faces, so that
// the next font reads FONTCONFIG_FILE again. Fonts alive keep their faces.
void Gdi32_ResetFonts();

}  // namespace gdi32
