#include <gtest/gtest.h>
#include "platform/platform.h"

// The first values of the C runtime's rand() after the default seed of 1 and
// after srand(0), as scripts written for it expect.
TEST(Rand15, KnownSequences) {
  plat_srand(1);
  const int seed1[] = {41, 18467, 6334, 26500, 19169};
  for (int v : seed1) EXPECT_EQ(plat_rand(), v);
  plat_srand(0);
  const int seed0[] = {38, 7719, 21238, 2437, 8855};
  for (int v : seed0) EXPECT_EQ(plat_rand(), v);
}
