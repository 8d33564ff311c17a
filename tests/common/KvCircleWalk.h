// The midpoint walk of a circle outline, written out for the tests: the
// points of radius r around (cx, cy), and for filled circles the span from
// each row's leftmost to its rightmost outline point.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace kvtest {

inline std::set<std::pair<int, int>> CircleWalkPoints(int cx, int cy, int r) {
  std::set<std::pair<int, int>> points = {{cx - r, cy}, {cx + r, cy}, {cx, cy + r}, {cx, cy - r}};
  int x = 0, y = r, d = 3 - 2 * r;
  for (;;) {
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
    if (x > y) break;
    for (int sx : {-1, 1})
      for (int sy : {-1, 1}) {
        points.insert({cx + sx * x, cy + sy * y});
        points.insert({cx + sx * y, cy + sy * x});
      }
  }
  return points;
}

// Row y → (leftmost x, rightmost x) of the outline.
inline std::map<int, std::pair<int, int>> CircleWalkSpans(int cx, int cy, int r) {
  std::map<int, std::pair<int, int>> spans;
  for (const auto& [x, y] : CircleWalkPoints(cx, cy, r)) {
    auto it = spans.find(y);
    if (it == spans.end()) {
      spans[y] = {x, x};
    } else {
      it->second.first = std::min(it->second.first, x);
      it->second.second = std::max(it->second.second, x);
    }
  }
  return spans;
}

// The pixels of a filled circle: every span, ends included.
inline std::set<std::pair<int, int>> FilledCirclePixels(int cx, int cy, int r) {
  std::set<std::pair<int, int>> pixels;
  for (const auto& [y, span] : CircleWalkSpans(cx, cy, r))
    for (int x = span.first; x <= span.second; ++x) pixels.insert({x, y});
  return pixels;
}

}  // namespace kvtest
