// Korvan: the glyph cache of a font: cell geometry and set-up (texture or
// software cache), lookup with image glyphs and substitution fonts, batches of
// new characters, pre-caching of whole texts and the dirty-rectangle upload.
#include <cstring>

#include "KvChar.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

constexpr char16_t kMsgImageAlloc[] = u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n";
constexpr char16_t kMsgTexture[] = u"テクスチャ文字キャッシュの作成に失敗しました\n";
constexpr char16_t kMsgSoftAlloc[] = u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle";
constexpr char16_t kMsgWorkAlloc[] = u"フォントの作業用バッファの作成に失敗しました\n";

constexpr int kScratchUnits = 1024;
// Static, so every font and call shares these arrays; their contents mean nothing once
// Font_CacheTextGlyphs returns. Texts longer than kScratchUnits get an allocated block instead.
uint32_t ScratchQueueCodes[kScratchUnits], ScratchQueueSelectors[kScratchUnits];
uint32_t ScratchMarks[kScratchUnits];

// The range is that of Unicode's supplementary variation selectors. U+FE00 to U+FE0F are not
// matched and go through as characters of their own.
bool IsSelector(uint32_t code) { return code >= 0xE0100 && code <= 0xE01EF; }

// Texture cache geometry: slot count, plane width and height.
int TextureCacheSize(const FontCreateParams* params, int cell, int edge, int* outWidth, int* outHeight) {
  int maxSize = GraphicsSystem.maxTextureSize > 0 ? GraphicsSystem.maxTextureSize : 2048;
  // With an edge the image holds two planes side by side, so one plane may take only half the
  // texture width. The halving comes before the clamp to 8192: a limit of 16384 still allows a
  // plane of 8192.
  int maxWidth = edge ? maxSize / 2 : maxSize;
  if (maxSize > 8192) maxSize = 8192;
  if (maxWidth > 8192) maxWidth = 8192;
  int screenWidth = GraphicsSystem.screenWidth > 0 ? GraphicsSystem.screenWidth : 640;
  int screenHeight = GraphicsSystem.screenHeight > 0 ? GraphicsSystem.screenHeight : 480;
  // The default target is 85 percent of the screen area, e.g. 640 x 480 gives 261120 pixels. The
  // 64-bit product keeps the multiplication by 85 from overflowing.
  const int64_t area = static_cast<int64_t>(screenWidth) * screenHeight * 85 / 100;
  const int requested = params->cacheCharCount > 0 ? params->cacheCharCount : 0;
  int width = 8, height = 8;
  int count = (8 / cell) * (8 / cell);
  if (count >= KV_GLYPH_SLOT_MAX) {
    count = KV_GLYPH_SLOT_MAX;
  } else {
    // The plane doubles until it holds enough. For cells of 16 and no requested count, 640 x 480
    // ends at 512 x 512 (262144 pixels, 1024 cells) unless KV_GLYPH_SLOT_MAX stops it sooner; a
    // request for 100 ends at 256 x 128 with 128 cells.
    for (;;) {
      if (requested > 0 && count >= requested) break;
      // The minimum of 10 matters for large cells: with cells of 200, 512 x 512 covers the area
      // but holds only 4, so the plane grows to 1024 x 512, which holds 5 x 2.
      if (requested == 0 && static_cast<int64_t>(width) * height >= area && count >= 10) break;
      if (width < maxWidth) {
        // Width goes first and height catches up, giving 8 x 8, 16 x 8, 16 x 16 and so on; once
        // the width is at its limit only the height grows.
        if (height < maxSize && width > height)
          height *= 2;
        else
          width *= 2;
      } else {
        // Both limits are reached, so the count may stay below the request, or even be 0 when a
        // cell is larger than the plane. SetupTextureCache turns a 0 into the software cache.
        if (height >= maxSize) break;
        height *= 2;
      }
      count = (width / cell) * (height / cell);
      if (count >= KV_GLYPH_SLOT_MAX) {
        count = KV_GLYPH_SLOT_MAX;
        break;
      }
    }
  }
  *outWidth = width;
  *outHeight = height;
  return count;
}

// Makes the texture cache image and graph; -1 when the image cannot be
// allocated, 1 when the texture could not be made (software cache follows).
int SetupTextureCache(const FontCreateParams* params, FontHandleData* font, int cell, int async) {
  GlyphCache* cache = &font->cache;
  const int edge = (font->type & KV_FONTTYPE_EDGE) ? 1 : 0;
  const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
  int width, height;
  int count = TextureCacheSize(params, cell, edge, &width, &height);
  if (count <= 0) return 1;
  cache->slotCount = count;
  cache->planeWidth = width;
  cache->planeHeight = height;
  cache->rows = height / cell;
  BASEIMAGE* image = &cache->image;
  std::memset(static_cast<void*>(image), 0, sizeof *image);
  ColorFormat* format = &image->colorFormat;
  if (FontPaletteTextures) {
    InitColorFormatPalette8(format);
    // Antialiased system fonts get 256 alpha levels. The others get 16, spread by i * 17 so that
    // index 15 lands exactly on 255.
    const bool levels256 = aa && !font->dataFile;
    const int top = levels256 ? 255 : 15;
    for (int i = 0; i <= top; i++) {
      const int v = levels256 ? i : i * 17;
      // Premultiplied entries carry the alpha in the colour as well; otherwise the colour stays
      // white and only the alpha varies.
      const uint8_t c = cache->premultiplied ? static_cast<uint8_t>(v) : 255;
      format->palette[i] = PaletteEntry{c, c, c, static_cast<uint8_t>(v)};
    }
    format->maxPaletteIndex = top;
  } else {
    *format = *GetTextureColorFormat(aa ? 1 : 0, aa ? 0 : 1, cache->textureBits == 32 ? 1 : 0, 0);
  }
  // The edge plane is the right half of the image, at the same offsets as the glyph plane on the
  // left. GlyphCache_UploadDirtyRect relies on this layout.
  image->width = width * (1 + edge);
  image->height = height;
  image->pitch = format->bytesPerPixel * image->width;
  image->mipCount = 0;
  image->imageCount = 0;
  image->pixels = KV_ALLOC(static_cast<uint64_t>(image->pitch) * height);
  if (image->pixels == nullptr) {
    LogWriteUtf16(kMsgImageAlloc);
    return -1;
  }
  // Empty cells must be transparent in each format: palette index 0 and premultiplied zero both
  // have alpha 0, while plain formats need white with alpha 0 to match the glyph colour.
  if (FontPaletteTextures || cache->premultiplied) {
    std::memset(image->pixels, 0, static_cast<size_t>(image->pitch) * height);
  } else {
    PaintBaseImage(image, 255, 255, 255, 0);
  }
  cache->lost = 1;
  if (Font_CreateCacheGraph(font, async) != 0) {
    LogWriteUtf16(kMsgTexture);
    // The image is of no use without its texture. The 1 lets Font_SetupGlyphCache go on with a
    // software cache, whereas -1 above ends the set-up.
    DiscardBaseImage(image);
    return 1;
  }
  return 0;
}

// Bits per pixel of the software cache for a font type. A type outside the list gives 0, which
// leaves the cache with a pitch of 0 and no pixel data.
int SoftwareCacheBits(int type) {
  switch (type) {
    case 0x00: return 1;
    case 0x01: case 0x02: case 0x03: case 0x12: case 0x13: case 0x22: case 0x23: case 0x32: case 0x33: return 8;
    default: return 0;
  }
}

// Image glyphs bring their own graphs, so Font_CacheTextGlyphs uses this to keep them out of the
// cache queue.
bool IsImageGlyph(const FontHandleData* font, uint32_t code, uint32_t selector) {
  for (int i = 0; i < font->imageGlyphCount; i++)
    if (font->imageGlyphs[i].code == code && font->imageGlyphs[i].selector == selector) return true;
  return false;
}

// Plain 16-bit codes index codeMap directly; codes above 0xFFFF and those with a selector are
// searched for in wideList. A slot's entry counts only while its cached flag is set.
// Font_CacheTextGlyphs borrows that flag as a queue mark, so no plain code may be looked up here
// while its marks stand.
GlyphCacheEntry* FindCached(FontHandleData* font, uint32_t code, uint32_t selector) {
  GlyphCache* cache = &font->cache;
  if (code > 0xFFFF || selector != 0) {
    for (int i = 0; i < cache->wideCount; i++) {
      GlyphCacheEntry* entry = cache->wideList[i];
      if (entry->code == code && entry->selector == selector) return entry;
    }
    return nullptr;
  }
  GlyphCodeMapSlot* slot = &cache->codeMap[code];
  return slot->cached ? slot->entry : nullptr;
}

// The fonts on the current substitution chain, so that a chain that comes
// back to one of them is not followed again.
struct SubstituteChain {
  // FindGlyphDepth checks the depth before it adds a font, so the index stays below
  // KV_FONT_SUBSTITUTE_DEPTH.
  FontHandleData* fonts[KV_FONT_SUBSTITUTE_DEPTH + 1];
  int depth;
  bool Contains(const FontHandleData* font) const {
    for (int i = 0; i < depth; i++)
      if (fonts[i] == font) return true;
    return false;
  }
};

// Tries the font's image glyphs, then its cache, then makes the glyph, and only then asks the
// substitutes in list order, each by the same steps. outFont names the font that owns the returned
// entry. Offsets add up along the chain: a substitute at (2, 1) whose own substitute is at (3, 0)
// gives (5, 1).
GlyphCacheEntry* FindGlyphDepth(FontHandleData* font, uint32_t code, uint32_t selector, FontHandleData** outFont,
                                int* offsetX, int* offsetY, int useImages, SubstituteChain* chain) {
  *outFont = font;
  *offsetX = 0;
  *offsetY = 0;
  if (useImages) {
    for (int i = 0; i < font->imageGlyphCount; i++) {
      GlyphCacheEntry* entry = &font->imageGlyphs[i];
      if (entry->code == code && entry->selector == selector) return entry;
    }
  }
  GlyphCacheEntry* entry = FindCached(font, code, selector);
  if (entry != nullptr) return entry;
  const uint32_t codes[1] = {code}, selectors[1] = {selector};
  // A miss fills the slot at nextSlot, which wraps around, so an entry pointer from an earlier
  // lookup may come to hold another character.
  entry = Font_CacheGlyphs(1, codes, selectors, font, 1);
  if (entry != nullptr) return entry;
  // A chain of substitution fonts never returns to a font already on it, and
  // ends at the depth limit.
  if (chain->depth >= KV_FONT_SUBSTITUTE_DEPTH) return nullptr;
  // The font itself goes on the chain before its substitutes are tried, so one that names itself,
  // or A to B and back to A, is skipped. Each path out below takes it off again, which lets
  // another branch reach the same font.
  chain->fonts[chain->depth++] = font;
  for (int i = 0; i < font->substituteCount;) {
    SubstituteFontEntry sub = font->substitutes[i];
    FontHandleData* other = Font_CheckHandle(sub.font);
    if (other == nullptr) {
      // The substitute's handle is no longer valid, so its entry is closed up. The scan starts
      // over from the first one; it still ends, because each restart follows a removal.
      std::memmove(&font->substitutes[i], &font->substitutes[i + 1],
                   sizeof(SubstituteFontEntry) * static_cast<size_t>(font->substituteCount - i - 1));
      font->substituteCount--;
      i = 0;
      continue;
    }
    int innerX, innerY;
    // The inner offsets are set only by the recursive call and read only when it found a glyph.
    // That call also overwrites outFont, hence the reset before the next substitute.
    entry = chain->Contains(other) ? nullptr
                                   : FindGlyphDepth(other, code, selector, outFont, &innerX, &innerY, useImages, chain);
    if (entry != nullptr) {
      *offsetX = sub.x + innerX;
      *offsetY = sub.y + innerY;
      chain->depth--;
      return entry;
    }
    *outFont = font;
    i++;
  }
  chain->depth--;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

int Font_SetupGlyphCache(const FontCreateParams* params, FontHandleData* font, int async) {
  GlyphCache* cache = &font->cache;
  const int edge = (font->type & KV_FONTTYPE_EDGE) ? font->edgeSize : 0;
  // Room for the edge on both sides is added before rounding the width up to 8 and the height up
  // to 2. A width of 13 and height of 16 with an edge of 2 give 24 and 20, and a square cell of
  // 24. Both metrics are overwritten with the results, so a second run on the same metrics would
  // add the edge again.
  const int width = (font->metrics.maxWidth + 2 * edge + 7) / 8 * 8;
  const int height = (font->metrics.height + 2 * edge + 1) / 2 * 2;
  font->metrics.height = static_cast<uint16_t>(height);
  const int cell = width > height ? width : height;
  font->metrics.maxWidth = static_cast<uint16_t>(cell);
  cache->textureMode = (Graphics_IsHardwareMode() && !params->textureCacheOff && !GraphicsSystem.no3D) ? 1 : 0;
  cache->textureBits =
      (cache->textureMode && (font->type & KV_FONTTYPE_ANTIALIASING) && !params->cache16Bit) ? 32 : 16;
  cache->premultiplied = params->premultiplied ? 1 : 0;
  cache->dirty = 0;
  cache->dirtyRect = RECT{0, 0, 0, 0};
  if (cache->textureMode) {
    int result = SetupTextureCache(params, font, cell, async);
    if (result < 0) return -1;
    // Falls through to the software branch below, which replaces the slot count and plane sizes
    // the texture attempt may have left.
    if (result > 0) cache->textureMode = 0;
  }
  if (!cache->textureMode) {
    cache->softBits = static_cast<uint32_t>(SoftwareCacheBits(font->type));
    // The default count shrinks with the cell area: cells of 24 give 327680 / 576 = 568, and cells
    // of 160 would give 12 and are raised to 20. An explicit request is not raised, only capped.
    int count = params->cacheCharCount > 0 ? params->cacheCharCount : 327680 / (cell * cell);
    if (params->cacheCharCount <= 0 && count < 20) count = 20;
    if (count > KV_GLYPH_SLOT_MAX) count = KV_GLYPH_SLOT_MAX;
    cache->slotCount = count;
    // The software plane is a single column of cells, one below the other, so the row count equals
    // the slot count.
    cache->planeWidth = cell;
    cache->planeHeight = cell * count;
    cache->rows = count;
    // Rows are rounded up to whole bytes: a cell of 18 takes 3 bytes at 1 bit per pixel and 18
    // bytes at 8 bits.
    cache->softPitch = (cell * static_cast<int>(cache->softBits) + 7) / 8;
    const uint64_t bytes = static_cast<uint64_t>(cache->softPitch) * cache->planeHeight;
    // Asking for at least one byte keeps a null result meaning failure even when softBits is 0.
    cache->softImage = static_cast<uint8_t*>(KV_ALLOC(bytes > 0 ? bytes : 1));
    if (cache->softImage == nullptr) {
      LogWriteUtf16(kMsgSoftAlloc);
      return -1;
    }
    std::memset(cache->softImage, 0, bytes);
  }
  cache->workSize = (cell + 4) * (cell + 4);
  cache->workBuffer = static_cast<uint8_t*>(KV_ALLOC(cache->workSize));
  if (cache->workBuffer == nullptr) {
    LogWriteUtf16(kMsgWorkAlloc);
    return -1;
  }
  if (FontWin_SetupCacheDib(params, font, async) != 0) return -1;
  Font_ResetGlyphCache(font, async);
  return 0;
}

// ---------------------------------------------------------------------------
// Lookup and batches

GlyphCacheEntry* Font_FindGlyph(FontHandleData* font, uint32_t code, uint32_t selector, FontHandleData** outFont,
                                int* offsetX, int* offsetY, int useImages) {
  // FindGlyphDepth writes its outputs without checking them, so results the caller does not want
  // go to these dummies.
  FontHandleData* dummyFont;
  int dummyX, dummyY;
  SubstituteChain chain;
  chain.depth = 0;
  return FindGlyphDepth(font, code, selector, outFont ? outFont : &dummyFont, offsetX ? offsetX : &dummyX,
                        offsetY ? offsetY : &dummyY, useImages, &chain);
}

// Fills slots in turn from nextSlot and returns the entry of the last character alone, or null if
// that one failed, whatever happened to those before it. System fonts need a begin and end of
// rasterizing around the batch; data-file fonts need neither.
GlyphCacheEntry* Font_CacheGlyphs(int count, const uint32_t* codes, const uint32_t* selectors, FontHandleData* font,
                                  int recordDirty) {
  GlyphCache* cache = &font->cache;
  if (cache->slotCount <= 0) return nullptr;
  if (cache->textureMode && !Backend_HasDevice()) return nullptr;
  if (!font->dataFile && FontWin_BeginRaster(font) != 0) return nullptr;
  GlyphCacheEntry* last = nullptr;
  for (int i = 0; i < count; i++) {
    GlyphCacheEntry* entry = &cache->slots[cache->nextSlot];
    const uint32_t selector = selectors != nullptr ? selectors[i] : 0;
    int result = font->dataFile ? FontFile_CacheGlyph(font, entry, codes[i], selector, recordDirty)
                                : FontWin_RasterizeGlyph(font, entry, codes[i], selector, recordDirty);
    last = nullptr;
    // A data-file glyph that fails still uses up its slot, while a failed system glyph leaves
    // nextSlot alone and the next character takes the same slot.
    if (result == 0 || (font->dataFile && result < 0)) {
      if (result == 0 && entry->valid) last = entry;
      if (++cache->nextSlot >= static_cast<uint32_t>(cache->slotCount)) cache->nextSlot = 0;
    }
  }
  // One upload covers the whole batch, since the glyphs' rectangles have been merged into one.
  GlyphCache_UploadDirtyRect(font);
  if (!font->dataFile && FontWin_EndRaster(font) != 0) return nullptr;
  return last;
}

// Splits the text into codes and selectors and caches the missing glyphs in one batch. A negative
// length means zero-terminated text, and null then counts as empty. The output arrays need room
// for up to one element per UTF-16 unit. Only a failed allocation gives -1; glyphs that cannot be
// made are not reported.
int Font_CacheTextGlyphs(FontHandleData* font, const WCHAR* text, int length, uint32_t* outCodes,
                         uint32_t* outSelectors, int* outCount) {
  if (length < 0) {
    length = 0;
    if (text != nullptr)
      while (text[length] != 0) length++;
  }
  uint32_t* block = nullptr;
  uint32_t *queueCodes = ScratchQueueCodes, *queueSelectors = ScratchQueueSelectors, *marks = ScratchMarks;
  if (length > kScratchUnits) {
    // One block holds three arrays of length elements: for 2000 units the selectors start at
    // element 2000 and the marks at 4000. A character takes at least one unit, so none of them can
    // overflow.
    block = static_cast<uint32_t*>(KV_ALLOC(sizeof(uint32_t) * 3 * static_cast<uint64_t>(length)));
    if (block == nullptr) return -1;
    queueCodes = block;
    queueSelectors = block + length;
    marks = block + 2 * length;
  }
  GlyphCache* cache = &font->cache;
  int queued = 0, markCount = 0, count = 0;
  int position = 0;
  while (position < length) {
    int bytes;
    uint32_t code = Font_ReadUtf16Char(text + position, KV_ENCODING_UTF16LE, &bytes, length - position);
    position += bytes / 2;
    uint32_t selector = 0;
    // The next character is only peeked at and is consumed when it is a selector. U+845B followed
    // by U+E0100 takes three units but yields one output element.
    if (position < length) {
      int selectorBytes;
      uint32_t next = Font_ReadUtf16Char(text + position, KV_ENCODING_UTF16LE, &selectorBytes, length - position);
      if (IsSelector(next)) {
        selector = next;
        position += selectorBytes / 2;
      }
    }
    if (outCodes != nullptr) outCodes[count] = code;
    if (outSelectors != nullptr) outSelectors[count] = selector;
    count++;
    // A queue longer than slotCount would overwrite glyphs of its own batch. With 20 slots and 25
    // new characters the last 5 are left for Font_FindGlyph to make on demand, but their codes are
    // still output.
    if (queued >= cache->slotCount || IsImageGlyph(font, code, selector)) continue;
    if (code <= 0xFFFF && selector == 0) {
      if (cache->codeMap[code].cached) continue;  // cached, or queued already
      // The flag is set early so that a repeat is skipped without a search: in "abca" the second a
      // is not queued. The code is noted in marks so the flag can be taken back.
      cache->codeMap[code].cached = 1;
      marks[markCount++] = code;
    } else {
      if (FindCached(font, code, selector) != nullptr) continue;
      bool already = false;
      // Wide codes and codes with a selector have no flag in codeMap, so repeats are found by
      // searching the queue.
      for (int i = 0; i < queued && !already; i++)
        already = queueCodes[i] == code && queueSelectors[i] == selector;
      if (already) continue;
    }
    queueCodes[queued] = code;
    queueSelectors[queued] = selector;
    queued++;
  }
  // The marks must go before the batch runs: no glyph is behind them yet, and one that then failed
  // would go on counting as cached.
  for (int i = 0; i < markCount; i++) cache->codeMap[marks[i]].cached = 0;
  if (queued > 0) Font_CacheGlyphs(queued, queueCodes, queueSelectors, font, 1);
  if (outCount != nullptr) *outCount = count;
  if (block != nullptr) KV_FREE(block);
  return 0;
}

// ---------------------------------------------------------------------------
// Dirty rectangle

int GlyphCache_AddDirtyRect(FontHandleData* font, const RECT* rect) {
  GlyphCache* cache = &font->cache;
  // The first rectangle replaces the old one, as merging with an already uploaded area would
  // enlarge the upload. Later ones extend it to the bounding box: (0, 0, 16, 16) and (32, 16, 48,
  // 32) give (0, 0, 48, 32).
  if (!cache->dirty) {
    cache->dirtyRect = *rect;
    cache->dirty = 1;
    return 0;
  }
  if (rect->left < cache->dirtyRect.left) cache->dirtyRect.left = rect->left;
  if (rect->top < cache->dirtyRect.top) cache->dirtyRect.top = rect->top;
  if (rect->right > cache->dirtyRect.right) cache->dirtyRect.right = rect->right;
  if (rect->bottom > cache->dirtyRect.bottom) cache->dirtyRect.bottom = rect->bottom;
  return 0;
}

int GlyphCache_UploadDirtyRect(FontHandleData* font) {
  GlyphCache* cache = &font->cache;
  if (!cache->dirty) return 0;
  // Cleared before the graph is checked, so without a graph the rectangle is dropped, though the
  // pixels stay in the base image.
  cache->dirty = 0;
  if (cache->graph < 0) return 0;
  const RECT rect = cache->dirtyRect;
  const int transfer = !GraphLayer.noTransparencyToAlpha;
  Graph_WriteBaseImageRect(&cache->image, nullptr, &rect, rect.left, rect.top, cache->graph, transfer, 0);
  // The edge plane changed at the same place in the right half. With planes 512 wide, columns 16
  // to 32 are sent again as 528 to 544.
  if (font->type & KV_FONTTYPE_EDGE) {
    const int half = cache->image.width / 2;
    const RECT edgeRect{rect.left + half, rect.top, rect.right + half, rect.bottom};
    Graph_WriteBaseImageRect(&cache->image, nullptr, &edgeRect, edgeRect.left, edgeRect.top, cache->graph, transfer,
                             0);
  }
  return 0;
}
