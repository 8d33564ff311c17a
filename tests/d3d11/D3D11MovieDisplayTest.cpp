// Movie graphs on the Direct3D 11 and Direct3D 9 back ends started by the
// library on the GL stand-ins (Xvfb in scripts/test): an MPEG-4 movie (Media
// Foundation path) and an Ogg Theora movie loaded as graphs, played on the
// platform's stopped clock, their frames drawn through the Y and U,V graphs
// and the YUV-to-RGB filter where the device has it (else taken from the
// frame image), read back, against ffmpeg's own yuv420p decode put through
// studio-range BT.601 either way. Direct3D 11 reads the graph through a
// lock; Direct3D 9 draws it onto the screen and reads the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "D3D11LibraryFixture.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMovie.h"
#include "KvMovieTheora.h"
#include "KvImageFilter.h"
#include "KvSystem.h"
#include "kernel32/Kernel32Clock.h"

namespace {

constexpr int64_t kSecondNs = 1000000000;

// True when the YUV-to-RGB filter draws a movie's Y and U,V graphs on this
// device (its shader is in the packs); otherwise movies give their image.
bool FilterDrawsPlanes(int graph) {
  GraphHandleData* g = Graph_Lookup(graph, 0);
  MovieHandleData* m = g ? MovieHandle_Lookup(g->shared->movie) : nullptr;
  if (m == nullptr) return false;
  int y = m->yGraph, uv = m->uvGraph;
  if (m->isTheora) y = TheoraDecoder_YGraph(m->theora), uv = TheoraDecoder_UvGraph(m->theora);
  return y >= 0 && uv >= 0 && FilterGraphTo(y, graph, KV_FILTER_YUV_TO_RGB_UV, uv) == 0;
}

int Studio(float value) { return value < 0 ? 0 : value > 255 ? 255 : static_cast<int>(value); }

class D3D11MovieDisplay : public kvtest::D3D11LibraryTest, public ::testing::WithParamInterface<bool> {
 protected:
  D3D11MovieDisplay() : D3D11LibraryTest("kvd3d11movie") {}
  void TearDown() override {
    kernel32::Kernel32_SetFakeClockNs(-1);
    ChooseD3DApiLevel(3);
    D3D11LibraryTest::TearDown();
  }
  bool Run(const std::string& command) {
    return std::system(("cd '" + temp_->Path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::vector<uint8_t> Read(const std::string& name) {
    std::ifstream in(temp_->Path() + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_P(D3D11MovieDisplay, MovieGraphsDrawTheirFrames) {
  const bool direct3D9 = GetParam();
  const std::string pictures = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 ";
  ASSERT_TRUE(Run("ffmpeg -y -nostdin " + pictures + "-c:v mpeg4 -q:v 3 -g 5 clip.mp4"));
  // Theora frames flat grey (frame k has luma 16 + 8k).
  ASSERT_TRUE(Run("ffmpeg -y -nostdin -f lavfi -i \"color=c=black:s=64x48:r=10:d=1,format=yuv420p,"
                  "geq=lum='16+8*N':cb=128:cr=128\" -c:v libtheora -q:v 10 -g 5 clip.ogv"));
  const int w = 64, h = 48, frameBytes = w * h * 3 / 2;
  ChooseD3DApiLevel(direct3D9 ? 1 : 3);
  SetScreenMode(160, 120, 32, 0);
  ASSERT_EQ(LibraryStartup(), 0) << [&] {
    const std::vector<uint8_t> log = Read("Log.txt");
    return std::string(log.begin(), log.end());
  }();
  ASSERT_EQ(Backend.kind, direct3D9 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
  for (const char* name : {"clip.mp4", "clip.ogv"}) {
    ASSERT_TRUE(Run(std::string("ffmpeg -y -nostdin -i ") + name + " -f rawvideo -pix_fmt yuv420p " + name + ".yuv"));
    const std::vector<uint8_t> yuv = Read(std::string(name) + ".yuv");
    int64_t now = 3000 * kSecondNs;
    kernel32::Kernel32_SetFakeClockNs(now);
    const int graph = LoadGraphFile((temp_->Path() + "/" + name).c_str(), 0);
    ASSERT_GE(graph, 0) << name;
    ASSERT_EQ(StartGraphMovie(graph, 1, 0), 0);
    for (int frame : {0, 3, 7}) {
      now = 3000 * kSecondNs + frame * kSecondNs / 10 + kSecondNs / 50;
      kernel32::Kernel32_SetFakeClockNs(now);
      ASSERT_EQ(GetGraphMovieFrame(graph), frame) << name;
      AdvanceGraphMovie(graph);
      ASSERT_GE(yuv.size(), static_cast<size_t>(frameBytes) * (frame + 1));
      const uint8_t* y = yuv.data() + static_cast<size_t>(frameBytes) * frame;
      const uint8_t* u = y + w * h;
      const uint8_t* v = u + w * h / 4;
      const bool filter = FilterDrawsPlanes(graph);
      BASEIMAGE view;
      if (direct3D9) {
        ASSERT_EQ(ClearScreen(), 0);
        ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        ASSERT_EQ(NewBaseImageXRGB8(w, h, &view), 0);
        ASSERT_EQ(ReadRenderTargetRect(0, 0, w, h, &view), 0);
      } else {
        ASSERT_TRUE(kvtest::LockGraphView(graph, &view)) << name;
      }
      int worst = 0, wx = -1, wy = -1;
      for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
          const int luma = y[row * w + x], cu = u[(row / 2) * (w / 2) + x / 2] - 128,
                    cv = v[(row / 2) * (w / 2) + x / 2] - 128;
          int want[3];
          const float l = 1.164f * (luma - 16);
          want[0] = Studio(l + 2.018f * cu), want[1] = Studio(l - 0.391f * cu - 0.813f * cv);
          want[2] = Studio(l + 1.596f * cv);
          const uint8_t* p = static_cast<const uint8_t*>(view.pixels) + row * view.pitch + 4 * x;
          for (int c = 0; c < 3; ++c)
            if (std::abs(p[c] - want[c]) > worst) worst = std::abs(p[c] - want[c]), wx = x, wy = row;
        }
      const uint8_t* p0 = static_cast<const uint8_t*>(view.pixels) + 20 * view.pitch + 80;
      const std::string seen = std::to_string(p0[0]) + "," + std::to_string(p0[1]) + "," + std::to_string(p0[2]) +
                               " from " + std::to_string(y[20 * w + 20]);
      if (direct3D9) {
        DiscardBaseImage(&view);
      } else {
        UnlockGraphPixels(graph);
      }
      EXPECT_LE(worst, 3) << seen << " worst at " << wx << "," << wy << name << " frame " << frame << (filter ? " through the filter" : " as its image");
    }
    if (std::string(name) == "clip.ogv") {
      // The volume table, and the full-colour frame of a paused movie.
      for (const auto& [volume, raw] : {std::pair{255, 10000}, {128, 8504}, {1, 0}, {128, 8504}}) {
        ASSERT_EQ(SetGraphMovieVolume(volume, graph), 0);
        EXPECT_EQ(GetGraphMovieVolumeRaw(graph), raw) << volume;
      }
      ASSERT_EQ(PauseGraphMovie(graph, 0), 0);
      ASSERT_EQ(SeekGraphMovieToFrame(graph, 6), 0);
      const int time = GetGraphMovieTime(graph);
      const auto* pixels = static_cast<const uint8_t*>(GetGraphFullColorFrame(graph));
      ASSERT_NE(pixels, nullptr);
      const int grey = Studio(1.164f * (16 + 8 * 6 - 16));
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixels[(20 * w + 30) * 4 + c], grey, 3);
      EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
      EXPECT_EQ(GetGraphMovieTime(graph), time);
    }
    DeleteGraphHandle(graph);
  }
}

INSTANTIATE_TEST_SUITE_P(BothDevices, D3D11MovieDisplay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Direct3D9" : "Direct3D11";
                         });

}  // namespace
