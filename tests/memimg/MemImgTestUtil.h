// Helpers of the software image store tests: images from pixel lists, draw
// settings set up per test, and a channel-by-channel reference of the blit
// pixel rules written straight from their definitions (floor divisions, no
// packed arithmetic), to hold the blits against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KvMemImg.h"
#include "KvMemory.h"

namespace memimg_test {

// Draw settings of one test: the tables, full clip of a large area, mode 0,
// full bright, a neutral blend-graph table.
inline void ResetSettings() {
  static bool built = false;
  if (!built) {
    MemImg_BuildTables();
    built = true;
  }
  RECT clip{0, 0, 1 << 20, 1 << 20};
  MemImg_SetClipRect(&clip);
  MemImg_SetBlendState(0, 255);
  MemImg_SetColorScale(0xFFFFFF);
  MemImg_SetBlendGraphParam(0, 0);
}

// An image that releases itself.
struct Image {
  MEMIMG img{};
  Image() = default;
  Image(int w, int h, int colorType, int palette = 0, int alpha = 0, int extra = 0, int tc = 0) {
    EXPECT_EQ(0, MemImg_Create(&img, w, h, -1, tc, colorType, palette, alpha, extra, nullptr));
  }
  ~Image() { MemImg_Release(&img); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  MEMIMG* operator&() { return &img; }
  MemImgPixelStore* store() { return img.store; }
  int bpp() const { return img.store->bytesPerPixel; }
  uint8_t* At(int x, int y) { return img.pixels + int64_t{y} * img.store->pitch + int64_t{x} * bpp(); }
  uint32_t Get(int x, int y) { return MemImg_ReadPixel(&img, x, y); }
  void Set(int x, int y, uint32_t v) {
    uint8_t* p = At(x, y);
    if (bpp() == 1) *p = static_cast<uint8_t>(v);
    else if (bpp() == 2) { uint16_t h = static_cast<uint16_t>(v); std::memcpy(p, &h, 2); }
    else std::memcpy(p, &v, 4);
  }
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> out;
    for (int y = 0; y < img.height; y++)
      for (int x = 0; x < img.width; x++) out.push_back(Get(x, y));
    return out;
  }
  void Fill(std::mt19937& rng, uint32_t mask) {
    for (int y = 0; y < img.height; y++)
      for (int x = 0; x < img.width; x++) Set(x, y, rng() & mask);
  }
};

// ---------------------------------------------------------------------------
// Reference of one pixel

inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}
// d + floor((x - d) * w / 2^k)
inline int64_t Blend(int64_t d, int64_t x, int64_t w, int k) { return d + FloorDiv((x - d) * w, int64_t{1} << k); }

struct RefSettings {
  int mode;
  int param;
  uint32_t bright;
  bool graph;
  int weight;  // blend-graph weight M
};

// Channel c (0 blue/low field, 1 green, 2 red) of a colour in a layout.
inline int Width(int colorType, int c) { return colorType == 1 ? 8 : (c == 1 ? 6 : 5); }
inline int Shift(int colorType, int c) { return colorType == 1 ? 8 * c : (c == 0 ? 0 : (c == 1 ? 5 : 11)); }
inline int64_t Channel(int colorType, uint32_t v, int c) {
  return (v >> Shift(colorType, c)) & ((1u << Width(colorType, c)) - 1);
}
inline int BrightByte(uint32_t bright, int c) { return (bright >> (8 * c)) & 0xFF; }

// What the destination pixel d becomes under source colour s (palette resolved;
// XRGB8 word or R5G6B5 in bits 0-15) with the given form: 1 opaque, 2 alpha
// with alpha a.
inline uint32_t RefPixel(int colorType, const RefSettings& st, uint32_t d, uint32_t s, int form, int a) {
  int mode = st.mode, p = st.param;
  if (mode == 1 && p == 255) mode = 0;
  bool full = (st.bright & 0xFFFFFF) == 0xFFFFFF;
  int64_t M = st.weight;
  if (mode == 0 && !st.graph && full && form == 1) return colorType == 1 ? s : (s & 0xFFFF);
  int64_t out[3];
  for (int c = 0; c < 3; c++) {
    int w = Width(colorType, c);
    int64_t maxv = (int64_t{1} << w) - 1;
    int64_t sc = Channel(colorType, s, c), dc = Channel(colorType, d, c);
    int64_t x = mode == 10 ? maxv - sc : sc;
    if (!full) x = x * BrightByte(st.bright, c) / 255;
    int64_t r = dc;
    bool opaque = form == 1;
    switch (mode) {
      case 0:
        if (!st.graph) r = opaque ? x : Blend(dc, x, a, 8);
        else r = opaque ? Blend(dc, x, M, 8) : Blend(dc, x, M * a, 16);
        break;
      case 1: case 10: case 11: {
        int64_t t = x;
        if (mode == 11) t = (x * dc) >> w;
        if (!st.graph && opaque) {
          if (colorType == 1) {
            r = Blend(dc, t, p, 8);
          } else {
            int64_t diff = t - dc;
            r = dc + (p * diff) / 255;  // truncated toward zero
          }
        } else if (!st.graph) {
          r = Blend(dc, t, p * a, 16);
          if (colorType == 0 && mode == 11 && full && c == 1) {
            int64_t yp = (sc * dc) >> 1;
            r = FloorDiv((dc << 21) + (yp - 32 * dc) * a * p, int64_t{1} << 21);
          }
        } else {
          r = opaque ? Blend(dc, t, p * M, 16) : Blend(dc, t, p * M * a, 24);
        }
        break;
      }
      case 4:
        if (!st.graph) r = opaque ? (x * dc) >> w : (x * a * dc) >> (w + 8);
        else r = opaque ? (x * M * dc) >> (w + 8) : (x * M * a * dc) >> (w + 16);
        break;
      case 2: case 3: {
        int64_t v;
        if (colorType == 1) {
          if (!st.graph) v = opaque ? x * p / 255 : (x * a * p) >> 16;
          else v = opaque ? (x * M * p) >> 16 : (x * M * a * p) >> 24;
        } else {
          int64_t y;
          if (!st.graph && opaque) y = x;
          else if (!st.graph) {
            y = (sc * a) >> 8;
            if (!full) y = y * BrightByte(st.bright, c) / 255;
          } else {
            y = opaque ? (x * M) >> 8 : (x * M * a) >> 16;
          }
          v = y * p / 255;
        }
        r = mode == 2 ? std::min(dc + v, maxv) : std::max(dc - v, int64_t{0});
        break;
      }
      default: break;
    }
    out[c] = r;
  }
  uint32_t result = 0;
  for (int c = 0; c < 3; c++) result |= static_cast<uint32_t>(out[c]) << Shift(colorType, c);
  if (colorType == 1) result |= d & 0xFF000000;
  return result;
}

// Whether a mode and parameter draw at all.
inline bool Draws(int mode, int p) {
  switch (mode) {
    case 0: case 4: return true;
    case 1: case 2: case 3: case 10: case 11: return p != 0;
    default: return false;
  }
}

// The destination pixel d after source pixel (sx, sy) of src is drawn on it by
// the per-pixel rules: transparent colour and alpha shortcuts, the copy of
// alpha sources that only the unscaled blit makes, the blend-graph weight.
inline uint32_t RefDraw(Image& src, Image* graph, int sx, int sy, int flag, const RefSettings& st, bool unscaled,
                        uint32_t d) {
  MemImgPixelStore* ss = src.store();
  if (!ss->useTransparentColor) flag = 0;
  if (!Draws(st.mode, st.param)) return d;
  int colorType = ss->colorType;
  bool full = (st.bright & 0xFFFFFF) == 0xFFFFFF;
  int mode = st.mode == 1 && st.param == 255 ? 0 : st.mode;
  uint32_t raw = src.Get(sx, sy), color = raw;
  int form = 1, a = 0;
  if (ss->usePalette) {
    color = colorType == 1 ? static_cast<uint32_t*>(ss->palette)[raw] : static_cast<uint16_t*>(ss->palette)[raw];
    if (flag && raw == static_cast<uint32_t>(ss->transparentColor)) return d;
  } else if (ss->useAlpha) {
    a = colorType == 1 ? raw >> 24 : (raw >> 16) & 0xFF;
    if (flag) {
      if (a == 0) return d;
      form = a == 255 ? 1 : 2;
    } else if (unscaled && mode == 0 && !st.graph && full) {
      form = 1;  // copied, alpha ignored
    } else {
      form = 2;
    }
  } else if (flag && raw == static_cast<uint32_t>(ss->transparentColor)) {
    return d;
  }
  RefSettings s = st;
  if (graph) s.weight = MemImgSystem.blendGraphTable[graph->Get(sx, sy)];
  return RefPixel(colorType, s, d, color, form, a);
}

// A source of one colour type and kind with random pixels in which the
// transparent colour and the alpha extremes are frequent.
struct Source {
  Image img;
  Source(int w, int h, int colorType, int kind, std::mt19937& rng, int extra = 0)
      : img(w, h, colorType, kind == 2, kind == 1, extra, colorType == 1 ? 0x00FF00FF : 0xF81F) {
    MemImgPixelStore* st = img.store();
    if (kind == 2) {
      st->transparentColor = 3;
      for (int i = 0; i < 256; i++) {
        if (colorType == 1) static_cast<uint32_t*>(st->palette)[i] = rng();
        else static_cast<uint16_t*>(st->palette)[i] = static_cast<uint16_t>(rng());
      }
    }
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint32_t v = rng();
        int pick = rng() % 4;
        if (kind == 2) v = pick == 0 ? 3 : v & 7;
        else if (kind == 1) {
          uint32_t a = pick == 0 ? 0 : (pick == 1 ? 255 : v >> 24);
          v = colorType == 1 ? ((v & 0xFFFFFF) | (a << 24)) : ((v & 0xFFFF) | (a << 16) | (v & 0xFF000000));
        } else if (pick == 0) {
          v = static_cast<uint32_t>(st->transparentColor);
        } else if (colorType == 1 && pick == 1) {
          v = 0xAB000000 | static_cast<uint32_t>(st->transparentColor);  // differs only in the top byte
        }
        img.Set(x, y, v);
      }
    }
  }
};

// Draws with draw(dest) onto two copies of one random w x h destination,
// the second time under clip, and expects the second to equal the first
// inside clip and the start outside. The settings stay as the caller made them.
template <class Draw>
void ExpectClippedDrawMatches(int colorType, int w, int h, const RECT& clip, std::mt19937& rng, Draw draw) {
  Image full(w, h, colorType), clipped(w, h, colorType);
  full.Fill(rng, 0xFFFFFFFF);
  std::vector<uint32_t> start = full.Pixels();
  for (int i = 0; i < w * h; i++) clipped.Set(i % w, i / w, start[i]);
  RECT saved = MemImgSystem.clipRect;
  draw(&full.img);
  MemImg_SetClipRect(&clip);
  draw(&clipped.img);
  MemImg_SetClipRect(&saved);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
      ASSERT_EQ(inside ? full.Get(x, y) : start[y * w + x], clipped.Get(x, y)) << x << "," << y;
    }
  }
}

// A view of vw x vh pixels at (vx, vy) of a larger store filled with a guard
// value, for checking that draws stay inside their clip rectangle.
struct GuardedView {
  static constexpr uint32_t kGuard = 0xA5A5A5A5;
  static constexpr int kStoreW = 40, kStoreH = 36, kX = 6, kY = 5, kW = 24, kH = 22;
  Image big;
  MEMIMG view{};
  explicit GuardedView(int colorType) : big(kStoreW, kStoreH, colorType) {
    MemImg_FillRaw(&big.img, nullptr, kGuard);
    MemImg_MakeView(&view, &big.img, kX, kY, kW, kH);
  }
  ~GuardedView() { MemImg_Release(&view); }
  // A random clip rectangle inside, across or outside the view.
  static RECT RandomClip(std::mt19937& rng) {
    int l = static_cast<int>(rng() % kStoreW) - 8, t = static_cast<int>(rng() % kStoreH) - 8;
    return RECT{l, t, l + static_cast<int>(rng() % 30), t + static_cast<int>(rng() % 30)};
  }
  // Every store pixel outside clip (in view coordinates, within the view)
  // still holds the guard.
  void ExpectGuardOutside(const RECT& clip, int iter) {
    RECT inside{std::max<LONG>(clip.left, 0) + kX, std::max<LONG>(clip.top, 0) + kY,
                std::min<LONG>(clip.right, kW) + kX, std::min<LONG>(clip.bottom, kH) + kY};
    uint32_t guard = big.img.store->colorType == MEMIMG_COLOR_XRGB8 ? kGuard : (kGuard & 0xFFFF);
    for (int y = 0; y < kStoreH; y++) {
      for (int x = 0; x < kStoreW; x++) {
        bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
        if (!in) {
          ASSERT_EQ(guard, big.Get(x, y)) << iter << ": " << x << "," << y;
        }
      }
    }
  }
};

}  // namespace memimg_test
