// Korvan platform layer: Uniscribe's itemizing and shaping over HarfBuzz.
// Itemizing splits text into runs of one script (characters common to all
// scripts join the run around them; bidirectional levels are not resolved:
// a right-to-left script's run is level 1). Shaping runs HarfBuzz on the
// DC's font: glyphs in visual order, a character the font lacks is glyph 0.
// A SCRIPT_CACHE names the font it was first filled for (by the font's
// serial number: nothing is allocated, so a cache never freed costs nothing,
// and one whose font is gone is refilled from the DC, or E_PENDING without one).
#include "usp10/Usp10.h"
#include "gdi32/Gdi32Font.h"

#include <hb.h>

#include <mutex>
#include <vector>

namespace usp10 {

namespace {

// Our script numbers: index 0 is "no particular script".
struct ScriptTable {
  std::mutex Lock;
  std::vector<hb_script_t> Scripts{HB_SCRIPT_COMMON};
};

ScriptTable& Usp_Scripts() {
  static ScriptTable* table = new ScriptTable();
  return *table;
}

WORD Usp_ScriptNumber(hb_script_t script) {
  ScriptTable& t = Usp_Scripts();
  std::lock_guard<std::mutex> hold(t.Lock);
  for (size_t i = 0; i < t.Scripts.size(); ++i) {
    if (t.Scripts[i] == script) return static_cast<WORD>(i);
  }
  if (t.Scripts.size() >= 1024) return 0;  // eScript has 10 bits
  t.Scripts.push_back(script);
  return static_cast<WORD>(t.Scripts.size() - 1);
}

hb_script_t Usp_ScriptOfNumber(WORD number) {
  ScriptTable& t = Usp_Scripts();
  std::lock_guard<std::mutex> hold(t.Lock);
  return number < t.Scripts.size() ? t.Scripts[number] : HB_SCRIPT_COMMON;
}

bool Usp_IsNeutral(hb_script_t script) {
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

}  // namespace

// E_INVALIDARG for a missing text, length or output, or room for fewer than
// two items; E_OUTOFMEMORY when the items and the closing item do not fit.
HRESULT WINAPI ScriptItemize(const WCHAR* text, int length, int maxItems, const SCRIPT_CONTROL*, const SCRIPT_STATE*,
                             SCRIPT_ITEM* items, int* itemCount) {
  if (text == nullptr || length <= 0 || maxItems < 2 || items == nullptr || itemCount == nullptr) return E_INVALIDARG;
  std::vector<UINT32> codes;
  std::vector<int> starts;
  gdi32::Font_CodePoints(text, length, &codes, &starts);
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  struct Run {
    int Start;
    hb_script_t Script;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < codes.size(); ++i) {
    hb_script_t script = hb_unicode_script(unicode, codes[i]);
    if (runs.empty()) {
      runs.push_back(Run{0, script});
    } else if (!Usp_IsNeutral(script) && script != runs.back().Script) {
      if (Usp_IsNeutral(runs.back().Script)) {
        runs.back().Script = script;  // leading neutral characters join the first script
      } else {
        runs.push_back(Run{starts[i], script});
      }
    }
  }
  if (static_cast<int>(runs.size()) + 1 > maxItems) return E_OUTOFMEMORY;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCRIPT_ITEM& item = items[i];
    item = SCRIPT_ITEM{};
    item.iCharPos = runs[i].Start;
    hb_script_t script = Usp_IsNeutral(runs[i].Script) ? HB_SCRIPT_COMMON : runs[i].Script;
    item.a.eScript = Usp_IsNeutral(script) ? SCRIPT_UNDEFINED : Usp_ScriptNumber(script);
    const bool rtl = hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL;
    item.a.fRTL = rtl ? 1 : 0;
    item.a.fLayoutRTL = rtl ? 1 : 0;
    item.a.s.uBidiLevel = rtl ? 1 : 0;
  }
  items[runs.size()] = SCRIPT_ITEM{};
  items[runs.size()].iCharPos = length;
  *itemCount = static_cast<int>(runs.size());
  return S_OK;
}

// E_PENDING without a DC while the cache is empty; E_INVALIDARG for missing
// arguments or a handle that is not a DC with a font; E_OUTOFMEMORY when the
// glyphs do not fit in `maxGlyphs`.
HRESULT WINAPI ScriptShape(HDC dc, SCRIPT_CACHE* cache, const WCHAR* text, int length, int maxGlyphs,
                           SCRIPT_ANALYSIS* analysis, WORD* glyphs, WORD* clusters, SCRIPT_VISATTR* attributes,
                           int* glyphCount) {
  if (cache == nullptr || text == nullptr || length <= 0 || maxGlyphs <= 0 || analysis == nullptr || glyphs == nullptr ||
      clusters == nullptr || attributes == nullptr || glyphCount == nullptr) {
    return E_INVALIDARG;
  }
  std::shared_ptr<gdi32::GdiFont> cached = gdi32::Font_OfSerial(reinterpret_cast<uint64_t>(*cache));
  if (cached == nullptr) {
    if (dc == nullptr) return E_PENDING;
    cached = gdi32::Gdi32_FontOfDC(dc);
    if (cached == nullptr) return E_INVALIDARG;
    *cache = reinterpret_cast<SCRIPT_CACHE>(cached->Serial);
  }
  gdi32::GdiFont& font = *cached;
  std::lock_guard<std::mutex> hold(font.Face->Lock);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text), length, 0, length);
  hb_script_t script = Usp_ScriptOfNumber(analysis->eScript);
  if (!Usp_IsNeutral(script)) hb_buffer_set_script(buffer, script);
  hb_buffer_set_direction(buffer, analysis->fRTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(gdi32::Font_HbLocked(font), buffer, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, nullptr);
  if (static_cast<int>(n) > maxGlyphs) {
    hb_buffer_destroy(buffer);
    return E_OUTOFMEMORY;
  }
  for (int u = 0; u < length; ++u) clusters[u] = 0xFFFF;
  for (unsigned i = 0; i < n; ++i) {
    glyphs[i] = static_cast<WORD>(info[i].codepoint);
    SCRIPT_VISATTR& a = attributes[i];
    a = SCRIPT_VISATTR{};
    a.fClusterStart = (i == 0 || info[i].cluster != info[i - 1].cluster) ? 1 : 0;
    a.fZeroWidth = position[i].x_advance == 0 ? 1 : 0;
    const unsigned c = info[i].cluster;
    if (c < static_cast<unsigned>(length) && clusters[c] == 0xFFFF) clusters[c] = static_cast<WORD>(i);
  }
  WORD current = 0;
  for (int u = 0; u < length; ++u) {  // units inside a cluster point at its first glyph
    if (clusters[u] == 0xFFFF) {
      clusters[u] = current;
    } else {
      current = clusters[u];
    }
  }
  *glyphCount = static_cast<int>(n);
  hb_buffer_destroy(buffer);
  return S_OK;
}

HRESULT WINAPI ScriptFreeCache(SCRIPT_CACHE* cache) {
  if (cache == nullptr) return E_INVALIDARG;
  *cache = nullptr;
  return S_OK;
}

}  // namespace usp10
