// The pictures of movie graphs on Direct3D 11, Direct3D 9 and the software
// renderer, started by the library on the GL stand-ins (Xvfb in
// scripts/test): each shown picture is drawn onto the screen, read back and
// compared with ffmpeg's own decode of the same file (yuv420p) put through
// studio-range BT.601, computed here in double precision. Covered: colourful
// MPEG-4 and Ogg Theora movies frame by frame; a movie whose sound outlasts
// its picture, past the picture's end by play, frame seek and time seek;
// Theora pictures that sit inside a larger coded frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvDrawImage.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMovie.h"
#include "KvSystem.h"
#include "kernel32/Kernel32Clock.h"

namespace d3d11moviepicturedisplaytest {

namespace {

constexpr int64_t kSecondNs = 1000000000;

// A yuv420p picture as ffmpeg wrote it.
struct Planes {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

// Studio-range BT.601 of one pixel (nearest chroma sample), as red, green,
// blue rounded and clamped.
void StudioRgb(int luma, int cb, int cr, int out[3]) {
  const double l = 255.0 / 219.0 * (luma - 16), u = 255.0 / 224.0 * (cb - 128), v = 255.0 / 224.0 * (cr - 128);
  const double rgb[3] = {l + 1.402 * v, l - 0.344136 * u - 0.714136 * v, l + 1.772 * u};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(std::lround(std::clamp(rgb[c], 0.0, 255.0)));
}

class D3D11MoviePicture : public kvtest::BackEndLibraryTest {
 protected:
  D3D11MoviePicture() : BackEndLibraryTest("kvmoviepicture") {}
  void TearDown() override {
    kernel32::Kernel32_SetFakeClockNs(-1);
    BackEndLibraryTest::TearDown();
  }
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartOnBackEnd());
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  void Advance(double seconds) {
    now_ += static_cast<int64_t>(seconds * kSecondNs);
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  // ffmpeg's yuv420p decode of a file (extra decoder options before -i), in
  // pictures of width x height.
  std::vector<Planes> Decode(const std::string& name, const std::string& options, int width, int height) {
    std::vector<Planes> frames;
    if (!Run("ffmpeg -y -nostdin " + options + " -i " + name + " -f rawvideo -pix_fmt yuv420p decoded.yuv"))
      return frames;
    const std::string raw = Text("decoded.yuv");
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t bytes = static_cast<size_t>(width * height + 2 * cw * ch);
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
      Planes p;
      p.width = width, p.height = height;
      const auto* data = reinterpret_cast<const uint8_t*>(raw.data()) + at;
      p.y.assign(data, data + width * height);
      p.u.assign(data + width * height, data + width * height + cw * ch);
      p.v.assign(data + width * height + cw * ch, data + bytes);
      frames.push_back(std::move(p));
    }
    return frames;
  }
  // The largest channel difference between the graph drawn at (0, 0) and the
  // colours want(x, y) gives, w x h of them; where it is, in *where.
  template <typename Want>
  int Worst(int graph, int w, int h, Want want, std::string* where) {
    AdvanceGraphMovie(graph);
    SetClearColor(0, 0, 0, 0);
    if (ClearScreen() != 0 || DrawGraphAt(0, 0, graph, 0) != 0) return 1000;
    BASEIMAGE view;
    if (NewBaseImageXRGB8(w, h, &view) != 0) return 1000;
    if (ReadRenderTargetRect(0, 0, w, h, &view) != 0) {
      DiscardBaseImage(&view);
      return 1000;
    }
    int worst = 0;
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        int rgb[3];
        want(x, row, rgb);
        const uint8_t* p = static_cast<const uint8_t*>(view.pixels) + row * view.pitch + 4 * x;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(p[2 - c] - rgb[c]);
          if (d > worst) {
            worst = d;
            *where = "(" + std::to_string(x) + "," + std::to_string(row) + ") shows " + std::to_string(p[2]) + "," +
                     std::to_string(p[1]) + "," + std::to_string(p[0]) + " for " + std::to_string(rgb[0]) + "," +
                     std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
          }
        }
      }
    DiscardBaseImage(&view);
    return worst;
  }
  // The same against the studio-range colours of the region of a picture at
  // (left, top), chroma sited as in the whole picture.
  int Worst(int graph, const Planes& p, std::string* where, int w = 0, int h = 0, int left = 0, int top = 0) {
    const int cw = (p.width + 1) / 2;
    return Worst(
        graph, w > 0 ? w : p.width, h > 0 ? h : p.height,
        [&](int x, int y, int rgb[3]) {
          x += left, y += top;
          const int at = (y / 2) * cw + x / 2;
          StudioRgb(p.y[y * p.width + x], p.u[at], p.v[at], rgb);
        },
        where);
  }

  int64_t now_ = 3000 * kSecondNs;
};

// Colourful test pictures through every path a back end takes (the Y and
// U,V graphs and the filter on the devices, the frame image on the software
// renderer) come out as ffmpeg shows them.
TEST_P(D3D11MoviePicture, ColoursAreStudioRangeBt601) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string pictures = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 ";
  ASSERT_TRUE(Run("ffmpeg -y -nostdin " + pictures + "-c:v mpeg4 -q:v 2 -g 5 clip.mp4"));
  ASSERT_TRUE(Run("ffmpeg -y -nostdin " + pictures + "-c:v libtheora -q:v 10 -g 5 clip.ogv"));
  for (const char* name : {"clip.mp4", "clip.ogv"}) {
    Advance(10);
    const std::vector<Planes> frames = Decode(name, "", 64, 48);
    ASSERT_EQ(frames.size(), 10u) << name;
    const int graph = LoadGraphFile((temp_->Path() + "/" + name).c_str(), 0);
    ASSERT_GE(graph, 0) << name;
    ASSERT_EQ(StartGraphMovie(graph, 1, 0), 0);
    for (int frame : {0, 4, 9}) {
      kernel32::Kernel32_SetFakeClockNs(now_ + frame * kSecondNs / 10 + kSecondNs / 50);
      ASSERT_EQ(GetGraphMovieFrame(graph), frame) << name;
      std::string where;
      EXPECT_LE(Worst(graph, frames[frame], &where), 3) << name << " frame " << frame << ": " << where;
    }
    DeleteGraphHandle(graph);
  }
}

// An MPEG-4 movie of 10 pictures (1 s) whose sound runs 2 s: its frames 10
// to 19 show the last picture, however the movie gets there.
TEST_P(D3D11MoviePicture, TheLastPictureStaysWhileTheSoundGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Run("ffmpeg -y -nostdin -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -f lavfi -i "
                  "sine=frequency=440:sample_rate=22050:duration=2 -map 0:v -map 1:a -c:v mpeg4 -q:v 2 -g 4 "
                  "-c:a aac long.mp4"));
  const std::vector<Planes> frames = Decode("long.mp4", "", 64, 48);
  ASSERT_EQ(frames.size(), 10u);
  const Planes& last = frames.back();
  struct Case {
    const char* how;
    int frame;  // the frame the movie is on afterwards
  };
  const Case cases[] = {{"play", 15}, {"frame seek", 16}, {"time seek", 17}, {"play on from a seek", 19}};
  const int graph = LoadGraphFile((temp_->Path() + "/long.mp4").c_str(), 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(CountGraphMovieFrames(graph), 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string how = c.how;
    // From an early picture each time, shown first.
    PauseGraphMovie(graph, 0);
    ASSERT_EQ(SeekGraphMovieToFrame(graph, 2), 0);
    std::string where;
    ASSERT_LE(Worst(graph, frames[2], &where), 3) << "frame 2: " << where;
    if (how == "play") {
      ASSERT_EQ(StartGraphMovie(graph, 1, 0), 0);
      Advance(1.32);
    } else if (how == "frame seek") {
      ASSERT_EQ(SeekGraphMovieToFrame(graph, 16), 0);
    } else if (how == "time seek") {
      ASSERT_EQ(SeekGraphMovie(graph, 1730), 0);
    } else {
      ASSERT_EQ(SeekGraphMovieToFrame(graph, 12), 0);
      ASSERT_LE(Worst(graph, last, &where), 3) << "frame 12: " << where;
      ASSERT_EQ(StartGraphMovie(graph, 1, 0), 0);
      Advance(0.75);
    }
    EXPECT_EQ(GetGraphMovieFrame(graph), c.frame);
    EXPECT_LE(Worst(graph, last, &where), 3) << where;
  }
  DeleteGraphHandle(graph);
}

// The Theora header puts the picture (PICW x PICH) at PICX from the left and
// PICY from the bottom of the coded 64 x 48 frame; the graph shows that
// region. The headers of an ffmpeg-made file are rewritten here (with the
// page's checksum); ffmpeg itself decodes the whole coded frame, which is
// cropped here, and for even offsets crops it by itself.
TEST_P(D3D11MoviePicture, TheoraPicturesAreCutFromTheCodedFrame) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Run("ffmpeg -y -nostdin -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libtheora -q:v 10 "
                  "-g 5 coded.ogv"));
  const std::string coded = Text("coded.ogv");
  const std::vector<Planes> whole = Decode("coded.ogv", "", 64, 48);
  ASSERT_EQ(whole.size(), 10u);
  struct Case {
    int width, height, x, yFromBottom;
  };
  const Case cases[] = {{50, 30, 6, 10}, {48, 40, 8, 0}, {50, 30, 5, 7}, {51, 31, 6, 10}, {64, 48, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.x) + "," +
                 std::to_string(c.yFromBottom));
    // The identification header is the first page's only packet.
    std::string file = coded;
    const size_t header = file.find("\x80theora");
    ASSERT_EQ(header, 28u);
    const auto put = [&](size_t at, int bytes, uint32_t value) {
      for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
    };
    put(header + 14, 3, c.width);
    put(header + 17, 3, c.height);
    put(header + 20, 1, c.x);
    put(header + 21, 1, c.yFromBottom);
    const auto* page = reinterpret_cast<const uint8_t*>(file.data());
    size_t length = 27 + page[26];
    for (int i = 0; i < page[26]; ++i) length += page[27 + i];
    put(22, 4, 0);
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
      crc ^= static_cast<uint32_t>(static_cast<uint8_t>(file[i])) << 24;
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) file[22 + i] = static_cast<char>(crc >> (8 * i));
    std::ofstream(temp_->Path() + "/cut.ogv", std::ios::binary) << file;
    const int top = 48 - c.height - c.yFromBottom;
    if (c.x % 2 == 0 && top % 2 == 0 && c.width % 2 == 0 && c.height % 2 == 0) {
      // ffmpeg's own crop of the file holds the same samples.
      const std::vector<Planes> cropped = Decode("cut.ogv", "-flags unaligned", c.width, c.height);
      ASSERT_EQ(cropped.size(), 10u);
      for (size_t k = 0; k < cropped.size(); ++k)
        for (int row = 0; row < c.height; ++row)
          for (int x = 0; x < c.width; ++x) {
            ASSERT_EQ(cropped[k].y[row * c.width + x], whole[k].y[(row + top) * 64 + x + c.x]);
            const int at = (row / 2) * (c.width / 2) + x / 2, from = ((row + top) / 2) * 32 + (x + c.x) / 2;
            ASSERT_EQ(cropped[k].u[at], whole[k].u[from]);
            ASSERT_EQ(cropped[k].v[at], whole[k].v[from]);
          }
    }
    const int graph = LoadGraphFile((temp_->Path() + "/cut.ogv").c_str(), 0);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ASSERT_EQ(GetGraphDimensions(graph, &w, &h), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    for (int frame : {0, 7}) {
      ASSERT_EQ(SeekGraphMovieToFrame(graph, frame), 0);
      std::string where;
      EXPECT_LE(Worst(graph, whole[frame], &where, c.width, c.height, c.x, top), 3) << "frame " << frame << ": "
                                                                                     << where;
    }
    DeleteGraphHandle(graph);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBackEnd, D3D11MoviePicture,
                         ::testing::Values(kvtest::BackEnd::kDirect3D11, kvtest::BackEnd::kDirect3D9,
                                           kvtest::BackEnd::kSoftware),
                         kvtest::BackEndName);

}  // namespace

}  // namespace d3d11moviepicturedisplaytest
