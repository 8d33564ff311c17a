// Korvan platform layer: gdi32 regions. A region is a set of rectangles in
// bands: each band a run of rows [top, bottom) with its spans [left, right)
// from the left, bands from the top, neighbouring bands with equal spans
// merged. Combining two regions sweeps both band lists once.
#include "gdi32/Gdi32.h"
#include "kernel32/Kernel32.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gdi32 {

namespace {

using Span = std::pair<LONG, LONG>;

struct Band {
  LONG Top, Bottom;
  std::vector<Span> Spans;
};

std::vector<Band> Region_Bands(const std::vector<RECT>& rects) {
  std::vector<Band> bands;
  for (const RECT& r : rects) {
    if (bands.empty() || bands.back().Top != r.top || bands.back().Bottom != r.bottom) {
      bands.push_back(Band{r.top, r.bottom, {}});
    }
    bands.back().Spans.emplace_back(r.left, r.right);
  }
  return bands;
}

bool Region_In(bool a, bool b, int mode) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;  // RGN_COPY
  }
}

// The spans of one band row for the operation.
std::vector<Span> Region_CombineSpans(const std::vector<Span>& a, const std::vector<Span>& b, int mode) {
  std::vector<LONG> edges;
  edges.reserve((a.size() + b.size()) * 2);
  for (const Span& s : a) {
    edges.push_back(s.first);
    edges.push_back(s.second);
  }
  for (const Span& s : b) {
    edges.push_back(s.first);
    edges.push_back(s.second);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Span> out;
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    LONG x0 = edges[i], x1 = edges[i + 1];
    while (ia < a.size() && a[ia].second <= x0) ++ia;
    while (ib < b.size() && b[ib].second <= x0) ++ib;
    bool inA = ia < a.size() && a[ia].first <= x0;
    bool inB = ib < b.size() && b[ib].first <= x0;
    if (!Region_In(inA, inB, mode)) continue;
    if (!out.empty() && out.back().second == x0) {
      out.back().second = x1;
    } else {
      out.emplace_back(x0, x1);
    }
  }
  return out;
}

void Region_Append(std::vector<Band>* bands, LONG top, LONG bottom, std::vector<Span> spans) {
  if (spans.empty() || top >= bottom) return;
  if (!bands->empty() && bands->back().Bottom == top && bands->back().Spans == spans) {
    bands->back().Bottom = bottom;
    return;
  }
  bands->push_back(Band{top, bottom, std::move(spans)});
}

int Region_Complexity(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT Region_Box(const std::vector<RECT>& rects) {
  if (rects.empty()) return RECT{0, 0, 0, 0};
  RECT box = rects.front();
  for (const RECT& r : rects) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

// The first rectangle of the band that ends at `end` (exclusive).
size_t Region_BandStart(const std::vector<RECT>& rects, size_t end) {
  size_t start = end - 1;
  while (start > 0 && rects[start - 1].top == rects[end - 1].top) --start;
  return start;
}

// The complexity of a set whose last band may still equal the one above it:
// only two such rectangles, one over the other, make a single rectangle.
int Region_OpenComplexity(const std::vector<RECT>& rects) {
  if (rects.size() == 2 && rects[0].bottom == rects[1].top && rects[0].left == rects[1].left &&
      rects[0].right == rects[1].right) {
    return SIMPLEREGION;
  }
  return Region_Complexity(rects);
}

// Adds one rectangle to a banded set in place when it lies after all of it:
// in the last band right of its rectangles, or below the last band. False,
// with nothing changed, for any other rectangle.
bool Region_AppendRect(std::vector<RECT>* rects, const RECT& r) {
  if (rects->empty()) {
    rects->push_back(r);
    return true;
  }
  RECT& last = rects->back();
  if (r.top == last.top && r.bottom == last.bottom && r.left >= last.right) {
    if (r.left == last.right) {
      last.right = r.right;
    } else {
      rects->push_back(r);
    }
    return true;
  }
  if (r.top < last.bottom) return false;
  Gdi32_CloseLastBand(rects);
  rects->push_back(r);
  return true;
}

}  // namespace

void Gdi32_CloseLastBand(std::vector<RECT>* rects) {
  size_t end = rects->size();
  if (end < 2) return;
  size_t last = Region_BandStart(*rects, end);
  if (last == 0) return;
  size_t above = Region_BandStart(*rects, last);
  size_t count = end - last;
  if (last - above != count || (*rects)[above].bottom != (*rects)[last].top) return;
  for (size_t i = 0; i < count; ++i) {
    const RECT &a = (*rects)[above + i], &b = (*rects)[last + i];
    if (a.left != b.left || a.right != b.right) return;
  }
  LONG bottom = (*rects)[last].bottom;
  for (size_t i = above; i < last; ++i) (*rects)[i].bottom = bottom;
  rects->resize(last);
}

std::vector<RECT> Gdi32_CombineRects(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  std::vector<Band> bandsA = Region_Bands(a), bandsB = Region_Bands(b);
  std::vector<LONG> ys;
  for (const Band& band : bandsA) {
    ys.push_back(band.Top);
    ys.push_back(band.Bottom);
  }
  for (const Band& band : bandsB) {
    ys.push_back(band.Top);
    ys.push_back(band.Bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  static const std::vector<Span> kNone;
  std::vector<Band> out;
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG y0 = ys[i], y1 = ys[i + 1];
    while (ia < bandsA.size() && bandsA[ia].Bottom <= y0) ++ia;
    while (ib < bandsB.size() && bandsB[ib].Bottom <= y0) ++ib;
    const std::vector<Span>& spansA = ia < bandsA.size() && bandsA[ia].Top <= y0 ? bandsA[ia].Spans : kNone;
    const std::vector<Span>& spansB = ib < bandsB.size() && bandsB[ib].Top <= y0 ? bandsB[ib].Spans : kNone;
    Region_Append(&out, y0, y1, Region_CombineSpans(spansA, spansB, mode));
  }
  std::vector<RECT> rects;
  for (const Band& band : out) {
    for (const Span& s : band.Spans) rects.push_back(RECT{s.first, band.Top, s.second, band.Bottom});
  }
  return rects;
}

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  std::vector<RECT> rects;
  if (left < right && top < bottom) rects.push_back(RECT{left, top, right, bottom});
  return Gdi32_NewRegion(std::move(rects));
}

int WINAPI CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
  if (mode < RGN_AND || mode > RGN_COPY) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return 0;  // ERROR
  }
  if (mode == RGN_OR && destination == source1 && destination != source2) {
    // Adding a rectangle after everything the region holds (the usual way of
    // building one row by row) extends it in place.
    auto hold = Gdi32_LockObjects();
    std::vector<RECT>* into = Gdi32_RegionRectsLocked(destination);
    const std::vector<RECT>* add = Gdi32_RegionRectsLocked(source2);
    if (into != nullptr && add != nullptr && add->size() <= 1 && (add->empty() || Region_AppendRect(into, add->front()))) {
      return Region_OpenComplexity(*into);
    }
  }
  std::vector<RECT> a, b, check;
  if (!Gdi32_RegionRects(destination, &check) || !Gdi32_RegionRects(source1, &a)) return 0;
  if (mode != RGN_COPY && !Gdi32_RegionRects(source2, &b)) return 0;
  std::vector<RECT> result = mode == RGN_COPY ? a : Gdi32_CombineRects(a, b, mode);
  int complexity = Region_Complexity(result);
  if (!Gdi32_SetRegionRects(destination, std::move(result))) return 0;
  return complexity;
}

// A region of the union of the data's rectangles, in any order; `count` is
// the size of the data in bytes. Rectangles given in banded order (as
// GetRegionData hands them out, or row by row from the top) are taken in one
// pass. Transforms are not supported: a non-null one fails.
HRGN WINAPI ExtCreateRegion(const XFORM* xform, DWORD count, const RGNDATA* data) {
  if (xform != nullptr || data == nullptr || count < sizeof(RGNDATAHEADER) ||
      data->rdh.dwSize != sizeof(RGNDATAHEADER) || data->rdh.iType != RDH_RECTANGLES ||
      data->rdh.nCount > (count - sizeof(RGNDATAHEADER)) / sizeof(RECT)) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<RECT> given(data->rdh.nCount);
  if (!given.empty()) std::memcpy(given.data(), data->Buffer, given.size() * sizeof(RECT));
  std::vector<RECT> rects;
  rects.reserve(given.size());
  bool ordered = true;
  for (const RECT& r : given) {
    if (r.left >= r.right || r.top >= r.bottom) continue;
    if (!Region_AppendRect(&rects, r)) {
      ordered = false;
      break;
    }
  }
  if (ordered) {
    Gdi32_CloseLastBand(&rects);
    return Gdi32_NewRegion(std::move(rects));
  }
  // Any order: union of halves, each banded.
  std::vector<std::vector<RECT>> parts;
  for (const RECT& r : given) {
    if (r.left < r.right && r.top < r.bottom) parts.push_back({r});
  }
  while (parts.size() > 1) {
    std::vector<std::vector<RECT>> merged;
    for (size_t i = 0; i < parts.size(); i += 2) {
      merged.push_back(i + 1 < parts.size() ? Gdi32_CombineRects(parts[i], parts[i + 1], RGN_OR) : std::move(parts[i]));
    }
    parts = std::move(merged);
  }
  return Gdi32_NewRegion(parts.empty() ? std::vector<RECT>() : std::move(parts.front()));
}

int WINAPI GetRgnBox(HRGN region, RECT* box) {
  std::vector<RECT> rects;
  if (box == nullptr || !Gdi32_RegionRects(region, &rects)) return 0;
  *box = Region_Box(rects);
  return Region_Complexity(rects);
}

// The header and the rectangles; with a null or too small buffer, the bytes
// needed (0 on a bad handle).
DWORD WINAPI GetRegionData(HRGN region, DWORD size, RGNDATA* data) {
  std::vector<RECT> rects;
  if (!Gdi32_RegionRects(region, &rects)) return 0;
  DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  if (data == nullptr || size < needed) return needed;
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(rects.size());
  data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  data->rdh.rcBound = Region_Box(rects);
  if (!rects.empty()) std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
  return needed;
}

}  // namespace gdi32
