// The Direct3D 11 back end's common transfer buffer: it only grows, and a
// growth that fails leaves nothing behind, so a later smaller transfer gets
// a block of its own instead of writing through a missing one.
#include <gtest/gtest.h>

#include "KvGraphicsD3D11Texture.h"
#include "KvMemoryTestHooks.h"

namespace {

TEST(D3D11TransferBuffer, GrowsOnlyAndIsEmptyAfterAFailedGrowth) {
  Graphics_D3D11_Texture_TerminateCommonBuffer();
  ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(4096), 0);
  uint8_t* first = D3D11Transfer.block;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(D3D11Transfer.size, 4096u);
  ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(100), 0);
  EXPECT_EQ(D3D11Transfer.block, first);  // big enough already
  EXPECT_EQ(D3D11Transfer.size, 4096u);

  Memory_FailAllocation(0);
  EXPECT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(1 << 20), -1);
  Memory_FailAllocation(-1);
  EXPECT_EQ(D3D11Transfer.block, nullptr);
  EXPECT_EQ(D3D11Transfer.size, 0u);
  ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(100), 0);
  ASSERT_NE(D3D11Transfer.block, nullptr);
  EXPECT_EQ(D3D11Transfer.size, 100u);
  D3D11Transfer.block[99] = 1;
  Graphics_D3D11_Texture_TerminateCommonBuffer();
  EXPECT_EQ(D3D11Transfer.block, nullptr);
}

}  // namespace
