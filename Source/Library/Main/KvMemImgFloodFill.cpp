// Korvan: flood fill of a software image, span by span. Seeds still to fill wait in
// a queue that grows when a large or ragged area needs many at once, so the
// whole area is always filled.
#include <cstring>

#include "KvMemImg.h"
#include "KvMemory.h"

namespace {

struct Seed {
  int32_t x, y;
};

// A ring of seeds that doubles instead of overwriting unread entries.
class SeedQueue {
 public:
  ~SeedQueue() {
    if (seeds_ != nullptr) KV_FREE(seeds_);
  }
  bool Init() {
    capacity_ = 8000;
    seeds_ = static_cast<Seed*>(KV_ALLOC(sizeof(Seed) * capacity_));
    return seeds_ != nullptr;
  }
  bool Empty() const { return count_ == 0; }
  Seed Pop() {
    Seed s = seeds_[read_];
    read_ = (read_ + 1) % capacity_;
    count_--;
    return s;
  }
  // False when the queue could not grow; the seed is then dropped.
  bool Push(int x, int y) {
    if (count_ == capacity_ && !Grow()) return false;
    seeds_[(read_ + count_) % capacity_] = Seed{x, y};
    count_++;
    return true;
  }

 private:
  bool Grow() {
    size_t bigger = capacity_ * 2;
    auto* grown = static_cast<Seed*>(KV_ALLOC(sizeof(Seed) * bigger));
    if (grown == nullptr) return false;
    for (size_t i = 0; i < count_; i++) grown[i] = seeds_[(read_ + i) % capacity_];
    KV_FREE(seeds_);
    seeds_ = grown;
    capacity_ = bigger;
    read_ = 0;
    return true;
  }
  Seed* seeds_ = nullptr;
  size_t capacity_ = 0, read_ = 0, count_ = 0;
};

struct Fill {
  MEMIMG* img;
  int bytes;           // 2 or 4
  uint32_t old;        // the seed's colour (no boundary)
  uint32_t border;     // the boundary colour (with one)
  bool bordered;
  uint8_t* visited;    // one byte per pixel, boundary form only
  uint32_t fill;

  uint32_t Read(int x, int y) const {
    const uint8_t* p = img->pixels + static_cast<int64_t>(y) * img->store->pitch + static_cast<int64_t>(x) * bytes;
    if (bytes == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // In the boundary form a pixel once filled is never open again, so the
  // area is decided by the colours the image had before the call.
  bool Open(int x, int y) const {
    if (!bordered) return Read(x, y) == old;
    return visited[static_cast<int64_t>(y) * img->width + x] == 0 && Read(x, y) != border;
  }
  void Set(int x, int y) {
    uint8_t* p = img->pixels + static_cast<int64_t>(y) * img->store->pitch + static_cast<int64_t>(x) * bytes;
    if (bytes == 2) {
      uint16_t v = static_cast<uint16_t>(fill);
      std::memcpy(p, &v, 2);
    } else {
      std::memcpy(p, &fill, 4);
    }
    if (bordered) visited[static_cast<int64_t>(y) * img->width + x] = 1;
  }
};

}  // namespace

void MemImg_FloodFill(MEMIMG* img, int x, int y, uint32_t fillColor, uint64_t borderColor) {
  if (img == nullptr || !MemImg_IsValid(img)) return;
  const MemImgPixelStore* store = img->store;
  if (store->usePalette || store->useAlpha) return;
  int bytes;
  uint32_t mask;
  if (store->colorType == MEMIMG_COLOR_RGB565) {
    bytes = 2;
    mask = 0xFFFF;
  } else if (store->colorType == MEMIMG_COLOR_XRGB8) {
    bytes = 4;
    mask = 0xFFFFFFFFu;
  } else {
    return;
  }
  // The clip rectangle, kept inside the image.
  const RECT& clip = MemImgSystem.clipRect;
  int left = clip.left < 0 ? 0 : clip.left;
  int top = clip.top < 0 ? 0 : clip.top;
  int right = clip.right > img->width ? img->width : clip.right;
  int bottom = clip.bottom > img->height ? img->height : clip.bottom;
  if (x < left || x >= right || y < top || y >= bottom) return;

  Fill f{img, bytes, 0, 0, borderColor != KV_FLOODFILL_NO_BORDER, nullptr, fillColor & mask};
  if (f.bordered) {
    f.border = static_cast<uint32_t>(borderColor) & mask;
  } else {
    f.old = f.Read(x, y);
    if (f.fill == f.old) return;
  }
  SeedQueue queue;
  if (!queue.Init()) return;
  if (f.bordered) {
    f.visited = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(img->width) * static_cast<size_t>(img->height)));
    if (f.visited == nullptr) return;
    std::memset(f.visited, 0, static_cast<size_t>(img->width) * static_cast<size_t>(img->height));
  }
  queue.Push(x, y);
  while (!queue.Empty()) {
    Seed s = queue.Pop();
    int sx = s.x, sy = s.y;
    if (!f.Open(sx, sy)) continue;
    while (sx > left && f.Open(sx - 1, sy)) sx--;
    bool above = false, below = false;
    for (; sx < right && f.Open(sx, sy); sx++) {
      f.Set(sx, sy);
      if (sy - 1 >= top) {
        if (f.Open(sx, sy - 1)) {
          if (!above) above = queue.Push(sx, sy - 1);
        } else {
          above = false;
        }
      }
      if (sy + 1 < bottom) {
        if (f.Open(sx, sy + 1)) {
          if (!below) below = queue.Push(sx, sy + 1);
        } else {
          below = false;
        }
      }
    }
  }
  if (f.visited != nullptr) KV_FREE(f.visited);
}
