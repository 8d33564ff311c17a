// Figures taken in pairs (the library's run, then its peer's, alternating so
// that both see the same machine): the medians of each side and of the
// pair-by-pair ratio, with the ratio's range.
#pragma once

#include <algorithm>
#include <vector>

inline double BenchMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct PairedRuns {
  std::vector<double> ours, peer, ratios;

  void Add(double oursFigure, double peerFigure) {
    ours.push_back(oursFigure);
    peer.push_back(peerFigure);
    ratios.push_back(peerFigure > 0 ? oursFigure / peerFigure : 0);
  }
  bool Empty() const { return ratios.empty(); }
  double Ours() const { return BenchMedian(ours); }
  double Peer() const { return BenchMedian(peer); }
  double Ratio() const { return BenchMedian(ratios); }
  double Low() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
  double High() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
};
