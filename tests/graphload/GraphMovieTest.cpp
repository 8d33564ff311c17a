// Movie graphs on the software renderer: an Ogg Theora file made by ffmpeg
// (flat grey frames, frame k of luma 16 + 8k) loads as a graph of the
// picture's size, each update of its movie hands the frame to the graph
// (studio-range colours), and the movie goes with the graph.
#include <cstdlib>
#include <string>

#include "GraphLoadTestSupport.h"
#include "KvBaseImageLoad.h"
#include "KvMovie.h"
#include "KvSound.h"

using namespace graphload;

namespace {

// Maps studio-range luma to full-range grey: 16 becomes 0, and the cast drops the fraction, so
// luma 72 (frame 7) gives 56 * 1.164 = 65.18, hence 65. Results outside 0 to 255 are clamped.
int StudioGrey(int luma) {
  const double v = 1.164 * (luma - 16);
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// Checks the three colour bytes separately, so a tint fails as well as a wrong brightness. The
// margin of 3 absorbs the loss of Theora coding and rounding.
bool GreyNear(uint32_t rgb, int expected) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((rgb >> shift) & 0xFF) - expected;
    if (d < -3 || d > 3) return false;
  }
  return true;
}

class GraphMovieTest : public GraphLoadFixture {
 protected:
  void SetUp() override {
    GraphLoadFixture::SetUp();
    ASSERT_EQ(InitializeMovieSystem(), 0);
  }
  void TearDown() override {
    // The movie system ends before the base class shuts down graphics and compares the live block
    // count with its baseline.
    EXPECT_EQ(TerminateMovieSystem(), 0);
    GraphLoadFixture::TearDown();
  }
};

TEST_F(GraphMovieTest, ATheoraFileLoadsAsAGraphThatShowsEachFrame) {
  // Neutral chroma (128) keeps red, green and blue equal. One second at 10 frames per second gives
  // the 10 frames counted below.
  const std::string command = "cd '" + dir_->Path() +
                              "' && ffmpeg -y -nostdin -f lavfi -i \"color=c=black:s=64x48:r=10:d=1,format=yuv420p,"
                              "geq=lum='16+8*N':cb=128:cr=128\" -c:v libtheora -q:v 10 -g 8 ramp.ogv >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const int graph = LoadGraphFile(Path("ramp.ogv").c_str(), 0);
  ASSERT_GE(graph, 0) << LogText();
  EXPECT_EQ(GraphSize(graph), std::make_pair(64, 48));
  // Taken while the graph exists, because the lookup after the deletion needs the movie's own
  // handle.
  const int movie = Graph_Lookup(graph, 0)->shared->movie;
  ASSERT_GE(movie, 0);
  EXPECT_EQ(MovieHandle_CountFrames(movie), 10);
  // Going from 7 to 3 makes the movie seek backwards as well as forwards.
  for (int frame : {0, 7, 3}) {
    ASSERT_EQ(MovieHandle_JumpToFrame(movie, frame), 0);
    ASSERT_EQ(MovieHandle_UpdateFrame(movie), 0);
    for (int y : {0, 23, 47})
      for (int x : {0, 40, 63})
        EXPECT_TRUE(GreyNear(GraphRgb(graph, x, y), StudioGrey(16 + 8 * frame)))
            << "frame " << frame << " at " << x << "," << y << ": " << std::hex << GraphRgb(graph, x, y);
  }
  EXPECT_EQ(DeleteGraphHandle(graph), 0);
  EXPECT_EQ(MovieHandle_Lookup(movie), nullptr) << "the movie goes with the last graph that shows it";
}

}  // namespace

namespace {

class GraphMovieControlTest : public GraphMovieTest {
 protected:
  void SetUp() override {
    GraphMovieTest::SetUp();
    const std::string command =
        "cd '" + dir_->Path() +
        "' && ffmpeg -y -nostdin -f lavfi -i \"color=c=black:s=32x16:r=10:d=1,format=yuv420p,"
        "geq=lum='16+8*N':cb=128:cr=128\" -c:v libtheora -q:v 10 -g 8 ramp.ogv >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    graph_ = LoadGraphFile(Path("ramp.ogv").c_str(), 0);
    ASSERT_GE(graph_, 0);
  }
  void TearDown() override {
    DeleteGraphHandle(graph_);
    // The flag is global, so a curve chosen by a test must not reach the next one.
    SoundSystem.VolumeCurveFlag = 0;
    GraphMovieTest::TearDown();
  }
  int graph_ = -1;
};

TEST_F(GraphMovieControlTest, VolumeFollowsTheSoundSystemsCurve) {
  struct Case {
    int curveFlag, volume, raw, back;
  };
  // The raw values fit 10000 + k * log10(volume / 255), with k 5000 for flag 0 and 1000 for flag
  // 1, and the added term truncated: volume 128 adds -1496 or -299, giving 8504 or 9701. Volume 1
  // with flag 0 falls below zero, is held at 0 and so reads back as 0, not 1. Volumes outside 0 to
  // 255 act as the nearest limit.
  const Case cases[] = {{0, 255, 10000, 255}, {0, 128, 8504, 128}, {1, 128, 9701, 128}, {0, 1, 0, 0},
                        {1, 1, 7594, 1},      {0, 300, 10000, 255}, {0, -5, 0, 0},        {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    SoundSystem.VolumeCurveFlag = c.curveFlag;
    ASSERT_EQ(SetGraphMovieVolume(c.volume, graph_), 0);
    EXPECT_EQ(GetGraphMovieVolumeRaw(graph_), c.raw);
    EXPECT_EQ(GetGraphMovieVolume(graph_), c.back);
  }
  EXPECT_EQ(SetGraphMovieVolume(128, 12345), -1) << "no such graph";
}

TEST_F(GraphMovieControlTest, TheFullColourFrameOfAPausedMovieLeavesItPaused) {
  ASSERT_EQ(SeekGraphMovieToFrame(graph_, 6), 0);
  // Read before the frame is fetched, to show that fetching does not move the play position.
  const int time = GetGraphMovieTime(graph_);
  const auto* pixels = static_cast<const uint8_t*>(GetGraphFullColorFrame(graph_));
  ASSERT_NE(pixels, nullptr);
  const int grey = StudioGrey(16 + 8 * 6);
  // Pixel (7, 5) in rows of 32 four-byte pixels starts at byte 668; its fourth byte is not
  // compared.
  for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(pixels[(5 * 32 + 7) * 4 + channel], grey, 3);
  EXPECT_EQ(IsGraphMoviePlaying(graph_), 0);
  EXPECT_EQ(GetGraphMovieTime(graph_), time);
  int width = 0, height = 0;
  EXPECT_EQ(MeasureMovieFile(Path("ramp.ogv").c_str(), &width, &height), 0);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 16);
  // No image reader takes the movie: the image size query answers with the
  // movie's size.
  width = height = 0;
  EXPECT_EQ(GetImageSizeFromFile(Path("ramp.ogv").c_str(), &width, &height), 0);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 16);
  EXPECT_EQ(AdvanceGraphMovie(graph_), 0);
  // In microseconds: 10 frames per second makes 100000 for each frame.
  EXPECT_EQ(GetGraphMovieFrameDuration(graph_), 100000);
}

}  // namespace
