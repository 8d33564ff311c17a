// gdi32 regions against a pixel model computed here: every way of building a
// region (rectangle by rectangle in any order, row by row from the top, from
// region data in order or not) gives the same pixels and the same banded
// rectangles, and the combine modes match the model's set operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "gdi32/Gdi32.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;  // (y, x)

// Right and bottom edges are exclusive, so {0,0,2,1} gives (0,0) and (0,1), and an empty rectangle
// gives nothing. The set drops duplicates, so overlapping input yields the same pixels as disjoint
// input.
Pixels PixelsOf(const std::vector<RECT>& rects) {
  Pixels pixels;
  for (const RECT& r : rects) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x) pixels.insert({y, x});
    }
  }
  return pixels;
}

// A refused call is recorded as a failure without stopping the test; the caller goes on with
// whatever the list holds.
std::vector<RECT> Rects(HRGN region) {
  std::vector<RECT> rects;
  EXPECT_TRUE(gdi32::Gdi32_RegionRects(region, &rects));
  return rects;
}

// Bands from the top, spans from the left without touching, and no band
// equal to the one right above it.
void ExpectBanded(const std::vector<RECT>& rects) {
  // Starting at 1 lets an empty list and a single rectangle pass.
  for (size_t i = 1; i < rects.size(); ++i) {
    const RECT &a = rects[i - 1], &b = rects[i];
    if (a.top == b.top) {
      EXPECT_EQ(a.bottom, b.bottom);
      // The edges are half-open, so a.right == b.left would mean two touching spans that belong in
      // one rectangle; hence strictly less.
      EXPECT_LT(a.right, b.left) << "spans of a band apart, in order";
    } else {
      // Equality is allowed here, because bands may touch as long as their spans differ, which the
      // second pass checks.
      EXPECT_LE(a.bottom, b.top) << "bands in order";
    }
  }
  // Adjacent bands differ.
  size_t start = 0;
  std::vector<std::pair<LONG, LONG>> previous;
  // The rectangles tested start at row 0 or below, so -1 keeps the first band from matching a band
  // above it.
  LONG previousBottom = -1;
  while (start < rects.size()) {
    size_t end = start;
    std::vector<std::pair<LONG, LONG>> spans;
    while (end < rects.size() && rects[end].top == rects[start].top) {
      spans.emplace_back(rects[end].left, rects[end].right);
      ++end;
    }
    // Equal spans are wrong only when the bands touch. {0,0,4,1} with {0,1,4,2} fails, while
    // {0,0,4,1} with {0,2,4,3} passes because row 1 lies between them.
    EXPECT_FALSE(previousBottom == rects[start].top && spans == previous) << "unmerged band at " << rects[start].top;
    previous = spans;
    previousBottom = rects[start].bottom;
    start = end;
  }
}

// Lays out a header followed directly by the rectangles. The header's nRgnSize and rcBound keep
// the vector's zeros. The caller deletes the region.
HRGN FromData(const std::vector<RECT>& rects) {
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(rects.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!rects.empty()) std::memcpy(data.data() + sizeof(RGNDATAHEADER), rects.data(), rects.size() * sizeof(RECT));
  return gdi32::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
}

// Starts from an empty region, so an empty list gives an empty region rather than a null handle.
// The caller deletes the result.
HRGN ByUnion(const std::vector<RECT>& rects) {
  HRGN region = gdi32::CreateRectRgn(0, 0, 0, 0);
  for (const RECT& r : rects) {
    HRGN one = gdi32::CreateRectRgn(r.left, r.top, r.right, r.bottom);
    // The destination is also the first source, so the union accumulates in place.
    gdi32::CombineRgn(region, region, one, RGN_OR);
    gdi32::DeleteObject(one);
  }
  return region;
}

// Rectangles of a random mask, one per run, rows from the top.
std::vector<RECT> RowRuns(std::mt19937* random, int width, int height) {
  std::vector<RECT> runs;
  // Declared outside the row loop so that a row which isn't redrawn keeps the mask of the row
  // above: rows 1, 4 and 7 repeat rows 0, 3 and 6.
  std::vector<bool> row(width);
  for (int y = 0; y < height; ++y) {
    if (y % 3 != 1) {  // some rows repeat the one above, so bands merge
      for (int x = 0; x < width; ++x) row[x] = (*random)() % 3 == 0;
    }
    for (int x = 0; x < width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int start = x;
      while (x < width && row[x]) ++x;
      // A run ends at the first clear pixel or at the right edge, so the mask 0110 gives {1, y, 3,
      // y + 1}. Each run stays one row high; merging repeated rows is left to gdi32.
      runs.push_back(RECT{start, y, x, y + 1});
    }
  }
  return runs;
}

TEST(Gdi32Region, EveryWayOfBuildingGivesTheSameBandedRegion) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<RECT> runs = RowRuns(&random, 12, 9);
    // An empty list must still build a region, which the null check below insists on.
    if (round == 0) runs.clear();
    if (round == 1) runs = {RECT{0, 0, 12, 1}, RECT{0, 1, 12, 2}};  // two rows, one rectangle
    Pixels expected = PixelsOf(runs);
    std::vector<RECT> shuffled = runs;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // Overlapping extras inside the set change nothing.
    std::vector<RECT> overlapping = shuffled;
    for (const RECT& r : runs) {
      // The extra rectangle needs a width of at least 1, hence runs of 2 or more: {3,y,6,y+1} adds
      // {4,y,6,y+1}.
      if (r.right - r.left >= 2) overlapping.push_back(RECT{r.left + 1, r.top, r.right, r.bottom});
    }
    HRGN built[] = {ByUnion(runs), ByUnion(shuffled), FromData(runs), FromData(shuffled), FromData(overlapping)};
    // Only the first region is compared with the pixel model; the others are compared with it, so
    // they match the model as well.
    std::vector<RECT> first = Rects(built[0]);
    EXPECT_EQ(PixelsOf(first), expected) << "round " << round;
    ExpectBanded(first);
    for (HRGN region : built) {
      ASSERT_NE(region, nullptr);
      std::vector<RECT> rects = Rects(region);
      // The sizes must agree before memcmp, which would otherwise read past the shorter list.
      ASSERT_EQ(rects.size(), first.size()) << "round " << round;
      // A set of pixels has just one banded form with merged bands, so the lists can be compared
      // byte for byte.
      EXPECT_EQ(std::memcmp(rects.data(), first.data(), rects.size() * sizeof(RECT)), 0) << "round " << round;
      gdi32::DeleteObject(region);
    }
    if (round == 1) EXPECT_EQ(first.size(), 1u);
  }
}

TEST(Gdi32Region, UnionReportsTheComplexityOfTheResult) {
  HRGN region = gdi32::CreateRectRgn(0, 0, 0, 0);
  struct Step {
    RECT add;
    int complexity;
  };
  // The steps build on one region, so their order matters. It ends with 0..4 on row 0, and 0..4
  // and 5..6 on row 1.
  const Step steps[] = {
      {{0, 0, 4, 1}, SIMPLEREGION},    // first rectangle
      {{0, 1, 4, 2}, SIMPLEREGION},    // the row below, same span: still one rectangle
      {{5, 1, 6, 2}, COMPLEXREGION},   // a second span
      {{0, 0, 0, 0}, COMPLEXREGION},   // an empty rectangle changes nothing
  };
  for (const Step& step : steps) {
    HRGN one = gdi32::CreateRectRgn(step.add.left, step.add.top, step.add.right, step.add.bottom);
    // The return value describes the accumulated destination, not the rectangle just added.
    EXPECT_EQ(gdi32::CombineRgn(region, region, one, RGN_OR), step.complexity);
    gdi32::DeleteObject(one);
  }
  RECT box{};
  EXPECT_EQ(gdi32::GetRgnBox(region, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 2);
  gdi32::DeleteObject(region);
}

TEST(Gdi32Region, CombineModesMatchSetOperations) {
  std::mt19937 random(11);
  for (int round = 0; round < 10; ++round) {
    std::vector<RECT> a = RowRuns(&random, 10, 8), b = RowRuns(&random, 10, 8);
    Pixels pa = PixelsOf(a), pb = PixelsOf(b);
    for (int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY}) {
      Pixels expected;
      // No mode can produce a pixel outside both sources, so their union holds every candidate.
      Pixels all = pa;
      all.insert(pb.begin(), pb.end());
      for (const auto& p : all) {
        bool inA = pa.count(p) != 0, inB = pb.count(p) != 0;
        // RGN_DIFF is a minus b, and RGN_COPY, the last branch, ignores b.
        bool in = mode == RGN_AND ? inA && inB : mode == RGN_OR ? inA || inB : mode == RGN_XOR ? inA != inB
                : mode == RGN_DIFF ? inA && !inB : inA;
        if (in) expected.insert(p);
      }
      HRGN ra = FromData(a), rb = FromData(b), out = gdi32::CreateRectRgn(0, 0, 0, 0);
      int complexity = gdi32::CombineRgn(out, ra, rb, mode);
      std::vector<RECT> rects = Rects(out);
      EXPECT_EQ(PixelsOf(rects), expected) << "mode " << mode;
      // The complexity follows from the rectangle count: none, one or several.
      EXPECT_EQ(complexity, rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION);
      ExpectBanded(rects);
      for (HRGN r : {ra, rb, out}) gdi32::DeleteObject(r);
    }
  }
}

TEST(Gdi32Region, BadRegionDataIsRefused) {
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + 2 * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  auto* rgn = reinterpret_cast<RGNDATA*>(data.data());
  // Restores a valid header between cases, so that each refusal has a single cause.
  auto reset = [&] {
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = 2;
  };
  XFORM identity{1, 0, 0, 1, 0, 0};
  reset();
  // Even an identity matrix is refused: what counts is that a transform is passed at all.
  EXPECT_EQ(gdi32::ExtCreateRegion(&identity, static_cast<DWORD>(data.size()), rgn), nullptr) << "transforms";
  EXPECT_EQ(gdi32::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()) - 1, rgn), nullptr) << "count short";
  EXPECT_EQ(gdi32::ExtCreateRegion(nullptr, 4, rgn), nullptr) << "no room for the header";
  EXPECT_EQ(gdi32::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), nullptr), nullptr);
  header->iType = 2;
  EXPECT_EQ(gdi32::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rgn), nullptr) << "type";
  reset();
  header->dwSize = 0;
  EXPECT_EQ(gdi32::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rgn), nullptr) << "header size";
  reset();
  // In 32 bits, 0xFFFFFFFF * 16 wraps to 0xFFFFFFF0, and adding the 32-byte header wraps to 16.
  // That would pass a naive check against the 64 bytes given.
  header->nCount = 0xFFFFFFFFu;
  EXPECT_EQ(gdi32::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rgn), nullptr) << "count overflow";
}

}  // namespace
