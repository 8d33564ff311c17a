// The software renderer's transformed drawing against SDL2's software
// renderer in the same run:
// - a 512x512 XRGB8 image drawn as a quad (two triangles through the pair
//   entry), turned by 0.3 radians so that neither side can take a blit
//   shortcut, in copy and alpha 128, against SDL_RenderGeometry with the same
//   two triangles (SDL_BLENDMODE_NONE; SDL_BLENDMODE_BLEND with alpha mod 128);
//   the unscaled blit of the same image gives the rate's ceiling;
// - 64x64 ARGB sprites turned by 0.3 radians, alpha 128, onto a 1280x720
//   frame, against SDL_RenderCopyEx (SDL_BLENDMODE_BLEND, alpha mod 128); the
//   unscaled alpha blit of the same sprites gives the pixel-rate ceiling.
// Pixel counts are source pixels (512 x 512 per quad, 64 x 64 per sprite).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "KvMemImg.h"

namespace {

// Draws a turned quad and a batch of turned sprites with MemImg and with SDL, and the same images
// unturned with MemImg as an upper bound. Texel and SpriteTexel generate the pixels for both
// sides, and QuadCorners and the list of centres give both the same geometry. The two MemImg
// scenes are statics built on first use, while SDL targets and textures last for one run. Clip
// rectangle and blend state are global and the scenes differ in size, so each MemImg benchmark
// sets both before its loop.
constexpr int kImage = 512, kDestW = 768, kDestH = 768;
constexpr float kAngle = 0.3f;
constexpr int kFrameW = 1280, kFrameH = 720, kSprite = 64, kSprites = 200;

// The multiplication binds before the xor: a grey ramp is repeated in three channels, then tinted.
// (0, 0) gives 0x00402010 and (1, 0) gives 0x00472717; the top byte stays 0.
uint32_t Texel(int x, int y) { return 0x00010101u * static_cast<uint32_t>((x * 7 + y * 5) & 0xFF) ^ 0x00402010u; }

// The four corners of the turned 512x512 quad about the destination's centre,
// in the order top-left, top-right, bottom-left, bottom-right.
void QuadCorners(float* xs, float* ys) {
  const float c = std::cos(kAngle), s = std::sin(kAngle), h = kImage / 2.0f;
  const float dx[4] = {-h, h, -h, h}, dy[4] = {-h, -h, h, h};
  for (int i = 0; i < 4; i++) {
    // Rotation about (384, 384), rounded down to whole pixels because MemImgVertex holds integers;
    // SDL gets the same rounded values. The top-left corner comes to (215, 63) and the
    // bottom-right to (552, 704), so the quad lies inside the 768x768 destination and nothing is
    // clipped.
    xs[i] = std::floor(kDestW / 2.0f + dx[i] * c - dy[i] * s);
    ys[i] = std::floor(kDestH / 2.0f + dx[i] * s + dy[i] * c);
  }
}

struct QuadScene {
  MEMIMG dest{}, image{};
  QuadScene() {
    MemImg_BuildTables();
    MemImg_SetColorScale(0xFFFFFF);
    RECT clip{0, 0, kDestW, kDestH};
    MemImg_SetClipRect(&clip);
    MemImg_Create(&dest, kDestW, kDestH, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    MemImg_FillRaw(&dest, nullptr, 0x00203040);
    MemImg_Create(&image, kImage, kImage, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    for (int y = 0; y < kImage; y++)
      for (int x = 0; x < kImage; x++) {
        RECT px{x, y, x + 1, y + 1};
        // A fill of a one-pixel rectangle serves to set a single pixel. It is slow, but the scene
        // is built before any timed loop.
        MemImg_FillRaw(&image, &px, Texel(x, y));
      }
  }
};
QuadScene& Quad() {
  static QuadScene scene;
  return scene;
}

void KvQuad(benchmark::State& state, int mode, int param) {
  QuadScene& s = Quad();
  RECT clip{0, 0, kDestW, kDestH};
  MemImg_SetClipRect(&clip);
  MemImg_SetBlendState(mode, param);
  float xs[4], ys[4];
  QuadCorners(xs, ys);
  MemImgVertex c[4];
  // Texture coordinates are in texels here, 0 to 512, where SDL takes 0 to 1.
  const int u[4] = {0, kImage, 0, kImage}, v[4] = {0, 0, kImage, kImage};
  for (int i = 0; i < 4; i++) c[i] = MemImgVertex{static_cast<int>(xs[i]), static_cast<int>(ys[i]), u[i], v[i]};
  // The two triangles share the diagonal from top-right to bottom-left, the same split as in
  // SdlQuad.
  MemImgVertex first[3] = {c[0], c[1], c[2]}, second[3] = {c[1], c[2], c[3]};
  for (auto _ : state) {
    MemImg_RasterTrianglePair(&s.dest, &s.image, first, second, 0, nullptr, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kImage * kImage);
}
void BM_KvQuadCopy(benchmark::State& state) { KvQuad(state, 0, 255); }
void BM_KvQuadAlpha128(benchmark::State& state) { KvQuad(state, 1, 128); }

// The unscaled blit of the same image: the ceiling the quad is measured by.
void KvBlit(benchmark::State& state, int mode, int param) {
  QuadScene& s = Quad();
  RECT clip{0, 0, kDestW, kDestH};
  MemImg_SetClipRect(&clip);
  MemImg_SetBlendState(mode, param);
  for (auto _ : state) {
    // Centres the image: an offset of 128 puts it at 128 to 640 on both axes, inside the clip
    // rectangle.
    MemImg_BlitImage(&s.dest, &s.image, (kDestW - kImage) / 2, (kDestH - kImage) / 2, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kImage * kImage);
}
void BM_KvBlitCopy(benchmark::State& state) { KvBlit(state, 0, 255); }
void BM_KvBlitAlpha128(benchmark::State& state) { KvBlit(state, 1, 128); }

// SDL's software renderer on a surface of its own.
struct SdlTarget {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  SdlTarget(int w, int h) {
    surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    // A failed surface leaves the renderer null as well, so callers need to test only the
    // renderer.
    if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
  }
  ~SdlTarget() {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_FreeSurface(surface);
  }
  // Builds a texture by calling texel for each pixel. Returns null on failure, with the reason in
  // SDL_GetError. The caller destroys the texture, and must do so while this target still exists.
  SDL_Texture* Texture(int w, int h, uint32_t format, uint32_t (*texel)(int, int)) {
    SDL_Surface* img = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
    if (!img) return nullptr;
    for (int y = 0; y < h; y++) {
      // The pitch counts bytes, so the row offset is added before the cast to 32-bit pixels.
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(img->pixels) + y * img->pitch);
      for (int x = 0; x < w; x++) row[x] = texel(x, y);
    }
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, img);
    // The texture has its own copy of the pixels, so the surface is no longer needed.
    SDL_FreeSurface(img);
    return t;
  }
};

void SdlQuad(benchmark::State& state, bool blend) {
  SdlTarget target(kDestW, kDestH);
  if (!target.renderer) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Texture* tex = target.Texture(kImage, kImage, SDL_PIXELFORMAT_RGB888, Texel);
  if (!tex) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_SetTextureBlendMode(tex, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
  if (blend) SDL_SetTextureAlphaMod(tex, 128);
  float xs[4], ys[4];
  QuadCorners(xs, ys);
  const float u[4] = {0, 1, 0, 1}, v[4] = {0, 0, 1, 1};
  SDL_Vertex c[4];
  for (int i = 0; i < 4; i++) c[i] = SDL_Vertex{{xs[i], ys[i]}, {255, 255, 255, 255}, {u[i], v[i]}};
  // Six vertices are passed without an index list, so the two corners on the shared diagonal
  // appear twice.
  const SDL_Vertex tris[6] = {c[0], c[1], c[2], c[1], c[2], c[3]};
  for (auto _ : state) {
    SDL_RenderGeometry(target.renderer, tex, tris, 6, nullptr, 0);
    // Forces the queued triangles to be drawn within the timed iteration.
    SDL_RenderFlush(target.renderer);
    benchmark::ClobberMemory();
  }
  SDL_DestroyTexture(tex);
  state.SetItemsProcessed(state.iterations() * kImage * kImage);
}
void BM_SdlQuadNone(benchmark::State& state) { SdlQuad(state, false); }
void BM_SdlQuadBlend128(benchmark::State& state) { SdlQuad(state, true); }

// ---------------------------------------------------------------------------
// Turned sprites

uint32_t SpriteTexel(int x, int y) {
  // Doubled coordinates keep the centre, which lies between pixels 31 and 32, in integers: x = 0
  // gives -63 and x = 63 gives 63.
  int dx = 2 * x - 63, dy = 2 * y - 63;
  // Opaque inside the disc; outside it alpha climbs with x, from 0 at the left edge to 252 at the
  // right. The sprite therefore has opaque, clear and partly transparent pixels.
  uint32_t a = dx * dx + dy * dy <= 63 * 63 ? 255u : static_cast<uint32_t>((x * 4) & 0xFF);
  return (a << 24) | (Texel(x, y) & 0xFFFFFF);
}

struct SpriteScene {
  MEMIMG frame{}, sprite{};
  std::vector<std::pair<int, int>> centres;
  SpriteScene() {
    MemImg_BuildTables();
    MemImg_SetColorScale(0xFFFFFF);
    MemImg_Create(&frame, kFrameW, kFrameH, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    MemImg_FillRaw(&frame, nullptr, 0x00203040);
    MemImg_Create(&sprite, kSprite, kSprite, -1, 0, MEMIMG_COLOR_XRGB8, 0, 1, 0, nullptr);
    for (int y = 0; y < kSprite; y++)
      for (int x = 0; x < kSprite; x++) {
        RECT px{x, y, x + 1, y + 1};
        MemImg_FillRaw(&sprite, &px, SpriteTexel(x, y));
      }
    std::mt19937 rng(3);
    // Centres stay at least 48 pixels from each edge. Half the diagonal of a 64x64 sprite is about
    // 45.3, so no sprite is clipped at any angle.
    for (int i = 0; i < kSprites; i++)
      centres.emplace_back(48 + static_cast<int>(rng() % (kFrameW - 96)), 48 + static_cast<int>(rng() % (kFrameH - 96)));
  }
};
SpriteScene& Sprites() {
  static SpriteScene scene;
  return scene;
}

void BM_KvRotatedSprites(benchmark::State& state) {
  SpriteScene& s = Sprites();
  RECT clip{0, 0, kFrameW, kFrameH};
  MemImg_SetClipRect(&clip);
  MemImg_SetBlendState(1, 128);
  for (auto _ : state) {
    // Takes the sprite's centre and an angle in radians, unlike the plain blit, which takes the
    // top-left corner.
    for (auto [x, y] : s.centres) MemImg_BlitRotated(&s.frame, &s.sprite, x, y, kAngle, 1.0f, 1.0f, 1, 0, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
  // 200 x 64 x 64 is 819200 source pixels per iteration, clear ones included. The cast comes first
  // so that the product is formed in floating point.
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSprites * kSprite * kSprite, benchmark::Counter::kIsRate);
}

void BM_KvAlphaBlitSprites(benchmark::State& state) {
  SpriteScene& s = Sprites();
  RECT clip{0, 0, kFrameW, kFrameH};
  MemImg_SetClipRect(&clip);
  MemImg_SetBlendState(1, 128);
  for (auto _ : state) {
    // Half a sprite is subtracted to turn the centre into a top-left corner, so the unturned
    // sprites sit on the same centres.
    for (auto [x, y] : s.centres) MemImg_BlitImage(&s.frame, &s.sprite, x - kSprite / 2, y - kSprite / 2, 1, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSprites * kSprite * kSprite, benchmark::Counter::kIsRate);
}

void BM_SdlRotatedSprites(benchmark::State& state) {
  // Only the list of centres is used from this scene; the pixels are generated again for the SDL
  // texture.
  SpriteScene& s = Sprites();
  SdlTarget target(kFrameW, kFrameH);
  if (!target.renderer) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Texture* tex = target.Texture(kSprite, kSprite, SDL_PIXELFORMAT_ARGB8888, SpriteTexel);
  if (!tex) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  // Multiplies the texture's own alpha, so an opaque texel is blended at 128 and a half-clear one
  // at about 64.
  SDL_SetTextureAlphaMod(tex, 128);
  // SDL expects degrees: 0.3 radians is about 17.19.
  const double degrees = kAngle * 180.0 / 3.14159265358979323846;
  for (auto _ : state) {
    for (auto [x, y] : s.centres) {
      SDL_Rect dst{x - kSprite / 2, y - kSprite / 2, kSprite, kSprite};
      // The null centre makes SDL turn the sprite about the middle of dst, which is the point (x,
      // y) that the MemImg version turns about.
      SDL_RenderCopyEx(target.renderer, tex, nullptr, &dst, degrees, nullptr, SDL_FLIP_NONE);
    }
    SDL_RenderFlush(target.renderer);
    benchmark::ClobberMemory();
  }
  // Destroyed while the renderer is alive; target's destructor runs only when the function
  // returns.
  SDL_DestroyTexture(tex);
  state.SetItemsProcessed(state.iterations() * kSprites);
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSprites * kSprite * kSprite, benchmark::Counter::kIsRate);
}

}  // namespace

// Registered in groups, since benchmarks run and report in this order: each MemImg case is
// followed by its SDL counterpart and then by the unturned blit.
BENCHMARK(BM_KvQuadCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlQuadNone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvBlitCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvQuadAlpha128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlQuadBlend128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvBlitAlpha128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvRotatedSprites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlRotatedSprites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvAlphaBlitSprites)->Unit(benchmark::kMicrosecond);
