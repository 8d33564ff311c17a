// Numbers of model file texts: the direct path gives the text library's values.
#include <gtest/gtest.h>

#include <cstring>

#include "KvCharDefault.h"
#include "KvModelReadNumber.h"

// Feeds each token, malformed and out-of-range ones included, to both parsers and demands the same
// double and the same int.
TEST(ModelTextNumber, SameValuesAsTheTextLibrary) {
  const char* tokens[] = {"0", "-0", "+7", "1.5", "-0.125", "0.1", "123456.789012", ".5", "5.", "-.75", "3.14159265358979",
                          "0.000001", "12345678901234567890.5", "1e3", "1.5abc", "1..2", "-", "", "abc", "99999999999",
                          "-2147483648", "007", "4294967295", "12a"};
  for (const char* t : tokens) {
    double expected = Narrow_ToFloat(t), got = ModelText_ToFloat(t);
    // Comparing bytes tells -0 from 0, which == would call equal, and lets identical NaNs match.
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof(double)), 0) << t << " " << expected << " " << got;
    EXPECT_EQ(ModelText_ToInt(t), Narrow_ToInt(t)) << t;
  }
}
