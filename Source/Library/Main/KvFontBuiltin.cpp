// Korvan: the built-in bitmap font, the default font when no system font can
// be made: a data-file font without glyphs whose 128 characters (codes 0-127)
// are image glyphs cut from a glyph sheet of 16 x 8 cells of 8 x 16 pixels.
// The sheet and the font header are generated at build time from
// KvFontBuiltinGlyphs.txt (KvFontBuiltinData.cpp).
#include <cstring>

#include "KvASyncLoad.h"
#include "KvArchive_Codec.h"
#include "KvFont.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMemory.h"

extern const uint8_t BuiltinFontHeader[];
extern const int BuiltinFontHeaderSize;
extern const int BuiltinFontSheetSize;
extern char BuiltinFontSheetBlob[];

namespace {

bool SheetBlobDecoded = false;

// Decodes the blob in place (once) and unpacks the sheet; -1 when its memory
// cannot be had or the blob is damaged.
int UnpackSheet() {
  if (FontSystem.builtinSheet != nullptr) return 0;
  if (!SheetBlobDecoded) {
    if (DecodeBase64Blob(BuiltinFontSheetBlob, BuiltinFontSheetBlob) < 0) return -1;
    SheetBlobDecoded = true;
  }
  const int64_t size = LzUnpack(BuiltinFontSheetBlob, nullptr);
  if (size != BuiltinFontSheetSize) return -1;
  FontSystem.builtinSheet = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(size)));
  if (FontSystem.builtinSheet == nullptr) return -1;
  if (LzUnpack(BuiltinFontSheetBlob, FontSystem.builtinSheet) != size) {
    KV_FREE(FontSystem.builtinSheet);
    FontSystem.builtinSheet = nullptr;
    return -1;
  }
  return 0;
}

}  // namespace

int Font_MakeBuiltinDefault(const FontCreateParams* params) {
  const int handle = Font_LoadMemoryWithParams(params, BuiltinFontHeader, BuiltinFontHeaderSize, 0, -1,
                                               IsAsyncLoadMode());
  FontSystem.defaultFont = handle;
  if (handle < 0) return 0;
  if (UnpackSheet() != 0) return -1;
  if (FontSystem.builtinGraphs[0] <= 0) {
    const int keepAll = GraphLayer.keepOnDeleteAll;
    int red, green, blue;
    GetColorKey(&red, &green, &blue);
    SetColorKey(255, 0, 255);
    SetNewGraphDeleteAllFlag(0);
    CreateDividedGraphFromMemoryFile(FontSystem.builtinSheet, BuiltinFontSheetSize, 128, 16, 8, 8, 16,
                                     FontSystem.builtinGraphs, 1, 0, nullptr, 0);
    SetColorKey(red, green, blue);
    for (int32_t& graph : FontSystem.builtinGraphs) SetHandleLostFlag(graph, &graph);
    GraphLayer.keepOnDeleteAll = keepAll;
  }
  for (int code = 0; code < 128; code++) {
    const char text[2] = {static_cast<char>(code), 0};
    AddFontImage(handle, text, FontSystem.builtinGraphs[code], 0, 0, 8);
  }
  FontSystem.builtinDefault = 1;
  SetHandleLostFlag(handle, &FontSystem.defaultFont);
  return 0;
}

void Font_FreeBuiltin() {
  if (FontSystem.builtinSheet != nullptr) KV_FREE(FontSystem.builtinSheet);
  FontSystem.builtinSheet = nullptr;
  if (FontSystem.builtinGraphs[0] > 0) {
    for (int32_t& graph : FontSystem.builtinGraphs) {
      const int handle = graph;
      graph = 0;
      if (handle > 0) DeleteGraphHandle(handle);
    }
  }
}
