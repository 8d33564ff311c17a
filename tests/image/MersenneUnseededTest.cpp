// The global generator seeds itself with 4357 on its first draw. Checked in a fresh
// process (threadsafe death-test style re-runs the binary), since any earlier test
// may have seeded it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KvUseCLibRandom.h"

TEST(MersenneTwisterDeathTest, UnseededGeneratorSeedsItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(NextRandomMT() == 1044672925u ? 0 : 1), testing::ExitedWithCode(0), "");
}
