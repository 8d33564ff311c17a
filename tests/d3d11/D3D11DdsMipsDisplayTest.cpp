// DDS files with and without a chain of mip levels, written by ImageMagick,
// loaded as graphs on Direct3D 11, Direct3D 9 and the software renderer
// (the library started on the GL stand-ins, Xvfb in scripts/test), their
// pixels read back (through a lock, or from the screen for block data) and
// compared with ImageMagick's own decode of the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "D3D11LibraryFixture.h"
#include "KvCommandOutput.h"
#include "KvDrawImage.h"
#include "KvGraphicsGraphLoad.h"
#include "KvSystem.h"

namespace d3d11ddsmipsdisplaytest {

namespace {

class D3D11DdsMips : public kvtest::BackEndLibraryTest {
 protected:
  D3D11DdsMips() : BackEndLibraryTest("kvddsmips") {}
};

TEST_P(D3D11DdsMips, PlainAndBlockDataWithMipsLoadAsImageMagickReadsThem) {
  ASSERT_NO_FATAL_FAILURE(StartOnBackEnd());
  constexpr int kW = 64, kH = 32;
  // Every pixel its own colour and alpha.
  ASSERT_TRUE(Run("convert -size 64x32 xc:none -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B "
                  "-fx '((i*3+j*5)%11)/11' -channel A -fx '0.4+0.6*i/w' +channel PNG32:source.png"));
  struct Case {
    const char* name;
    const char* options;
    int mips;       // levels in the file
    bool alpha;     // the file keeps the alpha
    int tolerance;  // block data is decoded by two decoders
  } cases[] = {
      {"argb.dds", "-define dds:compression=none", 7, true, 0},
      {"rgb.dds", "-alpha off -define dds:compression=none", 7, false, 0},
      {"argb-one.dds", "-define dds:compression=none -define dds:mipmaps=0", 0, true, 0},
      {"rgb-one.dds", "-alpha off -define dds:compression=none -define dds:mipmaps=0", 0, false, 0},
      {"dxt5.dds", "-define dds:compression=dxt5", 7, true, 3},
      {"dxt1.dds", "-alpha off -define dds:compression=dxt1", 7, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run(std::string("convert source.png ") + c.options + " " + c.name));
    const std::string header = Text(c.name);
    ASSERT_GT(header.size(), 128u);
    const uint32_t mips = static_cast<uint8_t>(header[28]) | static_cast<uint8_t>(header[29]) << 8;
    const bool mipFlag = (static_cast<uint8_t>(header[10]) & 0x02) != 0;
    ASSERT_EQ(mipFlag ? static_cast<int>(mips) : 0, c.mips) << "the file as ImageMagick writes it";
    const std::string expected =
        kvtest::CommandOutput("convert '" + temp_->Path() + "/" + c.name + "' -depth 8 rgba:-");
    ASSERT_EQ(expected.size(), static_cast<size_t>(kW * kH * 4));
    const int graph = LoadGraphFile((temp_->Path() + "/" + c.name).c_str(), 0);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ASSERT_EQ(GetGraphDimensions(graph, &w, &h), 0);
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    // Through a lock; block-compressed textures cannot be locked: their
    // colours are read from the screen, drawn there without blending.
    BASEIMAGE view;
    const bool locked = kvtest::LockGraphView(graph, &view);
    if (!locked) {
      ASSERT_NE(c.tolerance, 0) << "plain graphs can be locked";
      ASSERT_EQ(ClearScreen(), 0);
      ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
      ASSERT_EQ(NewBaseImageXRGB8(kW, kH, &view), 0);
      ASSERT_EQ(ReadRenderTargetRect(0, 0, kW, kH, &view), 0);
    }
    int worst = 0;
    std::string where;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        int got[4];
        ReadBaseImagePixel(&view, x, y, &got[0], &got[1], &got[2], &got[3]);
        const auto* want = reinterpret_cast<const uint8_t*>(expected.data()) + (y * kW + x) * 4;
        for (int ch = 0; ch < (c.alpha && locked ? 4 : 3); ++ch) {
          const int d = std::abs(got[ch] - want[ch]);
          if (d > worst) {
            worst = d;
            where = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(got[0]) + "," +
                    std::to_string(got[1]) + "," + std::to_string(got[2]) + "," + std::to_string(got[3]) +
                    " for " + std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                    std::to_string(want[2]) + "," + std::to_string(want[3]);
          }
        }
      }
    if (locked) {
      UnlockGraphPixels(graph);
    } else {
      DiscardBaseImage(&view);
    }
    EXPECT_LE(worst, c.tolerance) << where;
    DeleteGraphHandle(graph);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBackEnd, D3D11DdsMips,
                         ::testing::Values(kvtest::BackEnd::kDirect3D11, kvtest::BackEnd::kDirect3D9,
                                           kvtest::BackEnd::kSoftware),
                         kvtest::BackEndName);

}  // namespace

}  // namespace d3d11ddsmipsdisplaytest
