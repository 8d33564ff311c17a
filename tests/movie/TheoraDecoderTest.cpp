// The Theora decoder on fixtures made by ffmpeg: the index and the timeline,
// frame identity after seeks and steps, key-frame skipping against decoding
// every packet, picture versus encoded size, refused and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "KvFile.h"
#include "KvMovieTheora.h"
#include "MovieTestSupport.h"

namespace {

using kvmovietest::Bytes;
using kvmovietest::GreyNear;
using kvmovietest::MakeRampMovie;
using kvmovietest::MovieFolder;
using kvmovietest::RampLuma;
using kvmovietest::StudioGrey;

// A decoder over a memory image that the test keeps alive.
struct OpenMovie {
  Bytes bytes;
  MemoryStreamData* stream = nullptr;
  TheoraDecoder* decoder = nullptr;
  explicit OpenMovie(Bytes b, int stock = 20) : bytes(std::move(b)) {
    stream = MemoryStream_Open(bytes.data(), static_cast<int64_t>(bytes.size()));
    decoder = TheoraDecoder_Open(GetMemoryStreamOps(), reinterpret_cast<uint64_t>(stream), stock, 1, 0);
  }
  ~OpenMovie() {
    TheoraDecoder_Close(decoder);
    MemoryStream_Close(reinterpret_cast<uint64_t>(stream));
  }
};

class TheoraDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new MovieFolder();
    ASSERT_TRUE(MakeRampMovie(*folder_, "ramp.ogv", 20));
    ASSERT_TRUE(MakeRampMovie(*folder_, "odd.ogv", 6, 50, 30));
    ASSERT_TRUE(MakeRampMovie(*folder_, "audiofirst.ogv", 10, 64, 48, 1.5, true));
  }
  static void TearDownTestSuite() { delete folder_; }
  static MovieFolder* folder_;
};
MovieFolder* TheoraDecoderTest::folder_ = nullptr;

TEST_F(TheoraDecoderTest, IndexGivesOneTimeFramePerPictureAtTheStreamRate) {
  OpenMovie m(folder_->Read("ramp.ogv"));
  ASSERT_NE(m.decoder, nullptr);
  TheoraMovieInfo info{};
  TheoraDecoder_StreamInfo(m.decoder, &info);
  EXPECT_DOUBLE_EQ(info.framesPerSecond, 10.0);
  EXPECT_EQ(info.frameCount, 20);
  EXPECT_EQ(TheoraDecoder_DataFrameCount(m.decoder), 20);
  for (int t = 0; t < 20; ++t) EXPECT_EQ(TheoraDecoder_DataFrameOf(m.decoder, t), t);
  // -g 8: key frames at most 8 apart, the first one at 0.
  EXPECT_EQ(TheoraDecoder_IsKeyFrame(m.decoder, 0), 1);
  int gap = 0, longest = 0;
  for (int f = 1; f < 20; ++f) {
    gap = TheoraDecoder_IsKeyFrame(m.decoder, f) ? 0 : gap + 1;
    longest = std::max(longest, gap);
  }
  EXPECT_LT(longest, 8);
  EXPECT_EQ(TheoraDecoder_FrameNumber(m.decoder), 0) << "the open shows frame 0";
  EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 10, 10, StudioGrey(RampLuma(0))));
}

TEST_F(TheoraDecoderTest, SeeksAndStepsShowTheFrameAsked) {
  OpenMovie m(folder_->Read("ramp.ogv"));
  ASSERT_NE(m.decoder, nullptr);
  struct Move {
    const char* what;
    int kind;  // 0 seek frame, 1 step, 2 seek time (us)
    int64_t value;
    int expectedFrame;
  };
  const Move moves[] = {
      {"step by one", 1, 1, 1},         {"step by three", 1, 3, 4},      {"seek forward past a key", 0, 13, 13},
      {"seek backward", 0, 2, 2},       {"seek to -5", 0, -5, 0},        {"seek beyond the end", 0, 99, 19},
      {"step wraps round", 1, 3, 2},    {"seek by time", 2, 1250000, 12}, {"step through the end", 1, 10, 2},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.what);
    if (move.kind == 0) TheoraDecoder_SeekFrame(m.decoder, static_cast<int>(move.value));
    if (move.kind == 1) TheoraDecoder_StepFrames(m.decoder, static_cast<int>(move.value));
    if (move.kind == 2) TheoraDecoder_SeekTime(m.decoder, move.value);
    EXPECT_EQ(TheoraDecoder_FrameNumber(m.decoder), move.expectedFrame);
    EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 5, 7, StudioGrey(RampLuma(move.expectedFrame))));
  }
  // Playing forward one frame at a time takes the frames from the stock.
  TheoraDecoder_SeekFrame(m.decoder, 0);
  for (int k = 1; k < 20; ++k) {
    TheoraDecoder_StepFrames(m.decoder, 1);
    ASSERT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 60, 40, StudioGrey(RampLuma(k)))) << "frame " << k;
  }
}

TEST_F(TheoraDecoderTest, KeyFrameSkippingGivesTheSameFramesAsDecodingEverything) {
  OpenMovie skipping(folder_->Read("ramp.ogv"));
  OpenMovie everything(folder_->Read("ramp.ogv"));
  ASSERT_NE(skipping.decoder, nullptr);
  ASSERT_NE(everything.decoder, nullptr);
  TheoraDecoder_SetKeyFrameSkipping(everything.decoder, 0);
  for (int target : {17, 9, 19, 3}) {
    TheoraDecoder_SeekFrame(skipping.decoder, 0);
    TheoraDecoder_SeekFrame(everything.decoder, 0);
    TheoraDecoder_StepFrames(skipping.decoder, target);
    TheoraDecoder_StepFrames(everything.decoder, target);
    const BASEIMAGE* a = TheoraDecoder_FrameImage(skipping.decoder);
    const BASEIMAGE* b = TheoraDecoder_FrameImage(everything.decoder);
    ASSERT_EQ(a->width, b->width);
    for (int y = 0; y < a->height; ++y)
      ASSERT_EQ(0, std::memcmp(static_cast<const uint8_t*>(a->pixels) + y * a->pitch,
                               static_cast<const uint8_t*>(b->pixels) + y * b->pitch, a->width * 4))
          << "frame " << target << " row " << y;
  }
}

TEST_F(TheoraDecoderTest, PictureSizeIsReportedAndTheEncodedFrameIsLarger) {
  OpenMovie m(folder_->Read("odd.ogv"));
  ASSERT_NE(m.decoder, nullptr);
  TheoraMovieInfo info{};
  TheoraDecoder_StreamInfo(m.decoder, &info);
  EXPECT_EQ(info.width, 50);
  EXPECT_EQ(info.height, 30);
  int encodedWidth, encodedHeight;
  TheoraDecoder_EncodedSize(m.decoder, &encodedWidth, &encodedHeight);
  EXPECT_EQ(encodedWidth, 64);
  EXPECT_EQ(encodedHeight, 32);
  const BASEIMAGE* image = TheoraDecoder_FrameImage(m.decoder);
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 32);
  TheoraDecoder_SeekFrame(m.decoder, 5);
  EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 49, 29, StudioGrey(RampLuma(5))));
}

TEST_F(TheoraDecoderTest, TheTheoraStreamIsFoundBehindAnAudioStream) {
  OpenMovie m(folder_->Read("audiofirst.ogv"));
  ASSERT_NE(m.decoder, nullptr);
  TheoraMovieInfo info{};
  TheoraDecoder_StreamInfo(m.decoder, &info);
  EXPECT_EQ(info.frameCount, 10);
  TheoraDecoder_SeekFrame(m.decoder, 9);
  EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 0, 0, StudioGrey(RampLuma(9))));
}

TEST_F(TheoraDecoderTest, StreamsThatAreNotWholeTheoraAreRefused) {
  const Bytes good = folder_->Read("ramp.ogv");
  ASSERT_GT(good.size(), 4000u);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes damagedHeader = good;
  for (size_t i = 40; i < 120 && i < damagedHeader.size(); ++i) damagedHeader[i] ^= 0x5A;
  const Case cases[] = {
      {"not Ogg", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}},
      {"empty", Bytes{}},
      {"the capture pattern alone", Bytes{'O', 'g', 'g', 'S'}},
      {"headers cut off", Bytes(good.begin(), good.begin() + 200)},
      {"a damaged header page", damagedHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenMovie m(c.bytes);
    EXPECT_EQ(m.decoder, nullptr);
  }
  // A truncated body still opens with the frames it holds, which show.
  OpenMovie cut(Bytes(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3)));
  if (cut.decoder != nullptr) {
    TheoraMovieInfo info{};
    TheoraDecoder_StreamInfo(cut.decoder, &info);
    EXPECT_GT(info.frameCount, 0);
    EXPECT_LT(info.frameCount, 20);
    TheoraDecoder_SeekFrame(cut.decoder, info.frameCount - 1);
    EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(cut.decoder), 1, 1, StudioGrey(RampLuma(info.frameCount - 1))));
  }
}

}  // namespace
