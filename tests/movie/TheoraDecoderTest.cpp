// The Theora decoder on fixtures made by ffmpeg: the index and the timeline,
// frame identity after seeks and steps, key-frame skipping against decoding
// every packet, picture versus encoded size, refused and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <ogg/ogg.h>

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

// The movie's Theora stream written again with one page per packet, data
// packet d ending on a page whose granule position says it is frame
// frames[d] (-1: no position). A position is written as key frame
// frames[d] + 1 with no frames after it, which a 3.2.1 stream reads as the
// frame whose presentation ends at (frames[d] + 1) frame durations.
Bytes WithFrameNumbers(const Bytes& movie, const std::vector<int>& frames) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* area = ogg_sync_buffer(&sync, static_cast<long>(movie.size()));
  std::memcpy(area, movie.data(), movie.size());
  ogg_sync_wrote(&sync, static_cast<long>(movie.size()));
  ogg_stream_state in;
  bool started = false;
  std::vector<Bytes> packets;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&in, ogg_page_serialno(&page));
      started = true;
    }
    if (ogg_stream_pagein(&in, &page) != 0) continue;
    ogg_packet packet;
    while (ogg_stream_packetout(&in, &packet) == 1)
      packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  ogg_sync_clear(&sync);
  if (!started || packets.size() < 3 || packets[0].size() < 42) return Bytes{};
  // The key-frame granule shift: 5 bits from byte 40 of the identification
  // header (after the quality's 6 bits).
  const int shift = ((packets[0][40] & 3) << 3) | (packets[0][41] >> 5);
  ogg_stream_state out;
  ogg_stream_init(&out, 7);
  Bytes result;
  auto flush = [&] {
    while (ogg_stream_flush(&out, &page) != 0) {
      result.insert(result.end(), page.header, page.header + page.header_len);
      result.insert(result.end(), page.body, page.body + page.body_len);
    }
  };
  size_t data = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet{};
    packet.packet = packets[i].data();
    packet.bytes = static_cast<long>(packets[i].size());
    packet.b_o_s = i == 0;
    packet.e_o_s = i + 1 == packets.size();
    packet.packetno = static_cast<ogg_int64_t>(i);
    const bool header = !packets[i].empty() && (packets[i][0] & 0x80) != 0;
    packet.granulepos = 0;
    if (!header) {
      const int frame = data < frames.size() ? frames[data] : -1;
      packet.granulepos = frame >= 0 ? static_cast<ogg_int64_t>(frame + 1) << shift : -1;
      ++data;
    }
    ogg_stream_packetin(&out, &packet);
    if (i == 0 || i >= 2) flush();  // the identification header alone on the first page
  }
  ogg_stream_clear(&out);
  ogg_stream_clear(&in);
  return result;
}

// Streams whose granule positions are missing, repeated, go back or leave
// gaps (dropped frames): each data packet shows the time frame its position
// names, one without a position follows the packet before it, and time frames
// that no packet names show the next data packet. Frame counts, time maps,
// seeks and steps follow that map.
TEST_F(TheoraDecoderTest, TimeFramesFollowTheGranulePositions) {
  const Bytes ramp = folder_->Read("ramp.ogv");
  auto numbered = [](std::initializer_list<std::pair<int, int>> changes) {
    std::vector<int> frames(20);
    for (int d = 0; d < 20; ++d) frames[d] = d;
    for (auto [d, frame] : changes) frames[d] = frame;
    return frames;
  };
  std::vector<int> sparse(20, -1);
  for (int d = 4; d < 20; d += 5) sparse[d] = d;
  std::vector<int> dropped = numbered({});
  for (int d = 10; d < 20; ++d) dropped[d] = d + 5;
  dropped[11] = dropped[12] = dropped[13] = -1;
  struct Case {
    const char* what;
    std::vector<int> frames;
  } cases[] = {
      {"positions on every fifth packet only", sparse},
      {"no positions at all", std::vector<int>(20, -1)},
      {"five frames dropped before packet 10", dropped},
      {"packet 6 repeats the position of packet 5", numbered({{6, 5}})},
      {"a repeated position followed by a missing one", numbered({{6, 5}, {7, -1}})},
      {"packet 10 goes back to frame 3, packet 11 has none", numbered({{10, 3}, {11, -1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The time frame of each packet and the data frame of each time frame.
    std::vector<int> map;
    int previous = -1;
    for (int d = 0; d < 20; ++d) {
      const int t = c.frames[d] >= 0 ? c.frames[d] : previous + 1;
      while (t >= static_cast<int>(map.size())) map.push_back(d);
      previous = t;
    }
    OpenMovie m(WithFrameNumbers(ramp, c.frames));
    ASSERT_NE(m.decoder, nullptr);
    TheoraMovieInfo info{};
    TheoraDecoder_StreamInfo(m.decoder, &info);
    ASSERT_EQ(info.frameCount, static_cast<int>(map.size()));
    EXPECT_EQ(TheoraDecoder_DataFrameCount(m.decoder), 20);
    for (int t = 0; t < info.frameCount; ++t) EXPECT_EQ(TheoraDecoder_DataFrameOf(m.decoder, t), map[t]) << t;
    // Seeking shows the mapped packet; a seek to a time frame of the data
    // frame already wanted changes nothing, not even the frame number.
    int current = 0;
    for (int t : {3, 7, 6, 12, 13, 11, info.frameCount - 1, 0}) {
      TheoraDecoder_SeekFrame(m.decoder, t);
      if (map[t] != map[current]) current = t;
      EXPECT_EQ(TheoraDecoder_FrameNumber(m.decoder), current) << "seek " << t;
      EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 5, 5, StudioGrey(RampLuma(map[current]))))
          << "seek " << t;
    }
    TheoraDecoder_SeekTime(m.decoder, 1'250'000);  // 1.25 s at 10 fps: time frame 12
    if (map[12] != map[current]) current = 12;
    EXPECT_EQ(TheoraDecoder_FrameNumber(m.decoder), current);
    EXPECT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 5, 5, StudioGrey(RampLuma(map[current]))));
    // Stepping walks the time frames and wraps at the frame count.
    for (int k = 1; k <= info.frameCount; ++k) {
      TheoraDecoder_StepFrames(m.decoder, 1);
      const int t = (current + k) % info.frameCount;
      ASSERT_EQ(TheoraDecoder_FrameNumber(m.decoder), t);
      ASSERT_TRUE(GreyNear(TheoraDecoder_FrameImage(m.decoder), 5, 5, StudioGrey(RampLuma(map[t])))) << "step to " << t;
    }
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
