// The peer of the model text readers' benchmarks: every number of a text
// converted with strtod.
#pragma once

#include <cstdlib>

inline double StrtodEveryNumber(const char* p) {
  double sum = 0;
  while (*p != 0) {
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
      char* end;
      sum += std::strtod(p, &end);
      p = end > p ? end : p + 1;
    } else {
      ++p;
    }
  }
  return sum;
}
