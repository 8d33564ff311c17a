// Korvan platform layer: usp10.dll (Uniscribe) over HarfBuzz: items of one
// script each, and glyphs shaped with the font of a DC. Script numbers
// (SCRIPT_ANALYSIS::eScript) are this module's own: 0 for text of no
// particular script, others handed out as scripts are first met.
#pragma once

#include <windows.h>

namespace usp10 {

HRESULT WINAPI ScriptItemize(const WCHAR* text, int length, int maxItems, const SCRIPT_CONTROL* control,
                             const SCRIPT_STATE* state, SCRIPT_ITEM* items, int* itemCount);
HRESULT WINAPI ScriptShape(HDC dc, SCRIPT_CACHE* cache, const WCHAR* text, int length, int maxGlyphs,
                           SCRIPT_ANALYSIS* analysis, WORD* glyphs, WORD* clusters, SCRIPT_VISATTR* attributes,
                           int* glyphCount);
HRESULT WINAPI ScriptFreeCache(SCRIPT_CACHE* cache);

}  // namespace usp10
