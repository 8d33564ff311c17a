// Fuzz target: font data files ("FNTF") read into a font, then every glyph
// the file names cached from its bitmaps.
#include "KvFont.h"
#include "KvHandle.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitHandleKind(KV_HANDLEKIND_FONT, sizeof(FontHandleData), KV_FONT_MAX_HANDLES, Font_InitHandle,
                   Font_TerminateHandle, Font_DumpHandle, u"Font");
    return true;
  }();
  (void)ready;
  if (size > (1u << 24)) return 0;
  const int handle = NewHandle(KV_HANDLEKIND_FONT, 0, -1);
  if (handle < 0) return 0;
  FontCreateParams params{};
  params.cacheCharCount = 8;
  if (Font_ReadDataFile(&params, handle, data, static_cast<int>(size), static_cast<int>(size % 7), 0) == 0) {
    FontHandleData* font = Font_CheckHandle(handle);
    // The codes of the first records, and a few that may be missing.
    uint32_t codes[40];
    int count = 0;
    const uint8_t* records = font->fileRecords;
    uint32_t recordCount = 0;
    std::memcpy(&recordCount, font->fileHeader + 16, 4);
    for (uint32_t i = 0; i < recordCount && count < 32; i++) std::memcpy(&codes[count++], records + i * 32, 4);
    for (uint32_t extra : {0u, 65u, 0xFFFFu, 0x10000u}) codes[count++] = extra;
    Font_CacheGlyphs(count, codes, nullptr, font, 0);
  }
  DeleteHandle(handle, 0, 0);
  return 0;
}
