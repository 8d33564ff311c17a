// Shared set-up of the font tests: a software graphics system on a clean
// record, and fonts assembled by hand (type, cell, edge) whose cells the tests
// fill through the glyph store, independent of any installed face.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvTempDir.h"

// The graphics system starts once per suite (it takes about a second); each
// test then starts with no fonts.
template <int Depth>
class FontTestAtDepth : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    GraphicsSystem.colorBitDepth = Depth;
    ASSERT_EQ(Graphics_StartSystem(), 0);
  }
  static void TearDownTestSuite() {
    Backend.kind = KV_BACKEND_SOFTWARE;
    EXPECT_EQ(Graphics_EndSystem(), 0);
  }
  void SetUp() override {
    DeleteAllHandles(KV_HANDLEKIND_FONT, nullptr);
    FontSystem.defaultFont = -1;
  }
  void TearDown() override {
    DeleteAllHandles(KV_HANDLEKIND_FONT, nullptr);
    FontPaletteTextures = 0;
  }

  // A font record of the type with a cell made for the given glyph width and
  // height (before the edge), in a software cache of `slots` slots.
  static FontHandleData* MakeFont(int type, int width, int height, int edge = 0, int slots = 0) {
    int handle = NewHandle(KV_HANDLEKIND_FONT, 0, -1);
    if (handle < 0) return nullptr;
    FontHandleData* font = Font_CheckHandle(handle);
    font->type = type;
    font->edgeSize = (type & KV_FONTTYPE_EDGE) ? edge : 0;
    font->metrics.maxWidth = static_cast<uint16_t>(width);
    font->metrics.height = static_cast<uint16_t>(height);
    font->metrics.size = static_cast<uint16_t>(height);
    font->metrics.codePage = 0xFFFF;
    font->textEncoding = -1;
    if (font->edgeSize > 4) Font_MakeEdgeKernel(font);
    FontCreateParams params{};
    params.cacheCharCount = slots;
    if (Font_SetupGlyphCache(&params, font, 0) != 0) return nullptr;
    return font;
  }

  // Turns the font's cache into a texture cache image of the given layout:
  // palette 16 or 256, or a direct-colour format (16 or 32 bits).
  static void UseTextureCache(FontHandleData* font, int palette, int bits, int premultiplied) {
    GlyphCache* cache = &font->cache;
    KV_FREE(cache->softImage);
    cache->softImage = nullptr;
    const int S = font->metrics.maxWidth;
    const int edge = (font->type & KV_FONTTYPE_EDGE) ? 1 : 0;
    const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
    cache->textureMode = 1;
    cache->textureBits = static_cast<uint32_t>(bits);
    cache->premultiplied = static_cast<uint32_t>(premultiplied);
    cache->slotCount = 4;
    cache->planeWidth = S * 2;
    cache->planeHeight = S * 2;
    cache->rows = 2;
    BASEIMAGE* image = &cache->image;
    std::memset(static_cast<void*>(image), 0, sizeof *image);
    if (palette) {
      InitColorFormatPalette8(&image->colorFormat);
      image->colorFormat.maxPaletteIndex = palette - 1;
    } else {
      image->colorFormat = *GetTextureColorFormat(aa ? 1 : 0, aa ? 0 : 1, bits == 32, 0);
    }
    image->width = cache->planeWidth * (1 + edge);
    image->height = cache->planeHeight;
    image->pitch = image->colorFormat.bytesPerPixel * image->width;
    image->pixels = KV_ALLOC(static_cast<uint64_t>(image->pitch) * image->height);
    std::memset(image->pixels, 0x5A, static_cast<size_t>(image->pitch) * image->height);
    cache->graph = -1;
    Font_ResetGlyphCache(font, 0);
  }

  // A blank graph of the size (a software graph here).
  static int MakeGraph(int width, int height, int) { return CreateBlankGraph(width, height, 0); }

  // The software cell value of slot `slot` at (x, y).
  static int SoftCell(const FontHandleData* font, int slot, int x, int y) {
    const GlyphCache* cache = &font->cache;
    const int S = font->metrics.maxWidth;
    const uint8_t* row = cache->softImage + static_cast<int64_t>(slot * S + y) * cache->softPitch;
    if (cache->softBits == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    return row[x];
  }

  // A texture cache pixel (character plane when plane is 0, edge plane else).
  static uint32_t TexturePixel(const FontHandleData* font, int x, int y, int plane = 0) {
    const BASEIMAGE* image = &font->cache.image;
    const int bytes = image->colorFormat.bytesPerPixel;
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) + static_cast<int64_t>(y) * image->pitch +
                       static_cast<int64_t>(x + plane * font->cache.planeWidth) * bytes;
    uint32_t v = 0;
    std::memcpy(&v, p, bytes);
    return v;
  }

};
using FontTest = FontTestAtDepth<32>;
using FontTest16 = FontTestAtDepth<16>;

// The log of a test, written into a folder of its own.
class FontLogCapture {
 public:
  FontLogCapture() {
    // The log keeps the folder of its first line: start it over here.
    LogStop();
    LogSetFolderWide(u"");
  }
  ~FontLogCapture() {
    LogStop();
    LogSetFolderWide(u"");
  }
  std::string Read() {
    LogStop();
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  kvtest::ScopedTempDir temp_{"kvfontlog"};
};

// How often `part` occurs in `text`.
inline int CountIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// A 1-bit bitmap of w x h with a 4-byte aligned pitch.
struct BitImage {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  BitImage(int w, int h) : width(w), height(h), pitch(((w + 7) / 8 + 3) / 4 * 4), bytes(pitch * h, 0) {}
  void Set(int x, int y) { bytes[y * pitch + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
  int Get(int x, int y) const { return (bytes[y * pitch + x / 8] >> (7 - (x & 7))) & 1; }
};

// A byte-per-pixel image of w x h.
struct ByteImage {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  ByteImage(int w, int h) : width(w), height(h), pitch((w + 3) / 4 * 4), bytes(pitch * h, 0) {}
  uint8_t& At(int x, int y) { return bytes[y * pitch + x]; }
};
