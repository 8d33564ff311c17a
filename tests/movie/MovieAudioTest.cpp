// The audio track of Theora movies: the Vorbis stream of the Ogg file (first
// or second in it) as a streamed Sound handle, from a file or a memory image;
// its length against the picture's; speed; the end waiting for a longer
// track; a shorter track started again at each wrap; none for a size-only
// open or a movie without sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KvMovie.h"
#include "KvSoundLevel.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"
#include "MovieTestSupport.h"
#include "kernel32/Kernel32Clock.h"

namespace {

using kvmovietest::Bytes;
using kvmovietest::MakeRampMovie;
using kvmovietest::MovieFolder;

constexpr int64_t kSecondNs = 1000000000;

class MovieAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new MovieFolder();
    // 2 s of picture, 3 s of sound (no frame limit: it would cut the sound).
    ASSERT_TRUE(folder_->Run(
        "ffmpeg -y -nostdin -f lavfi -i \"color=c=black:s=64x48:r=10:d=2,format=yuv420p,geq=lum='16+8*N':cb=128:cr=128\" "
        "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 -c:v libtheora -q:v 10 -g 8 -c:a libvorbis long.ogv"));
    ASSERT_TRUE(MakeRampMovie(*folder_, "short.ogv", 20, 64, 48, 1.0, true));  // 1 s of sound, stored first
    ASSERT_TRUE(MakeRampMovie(*folder_, "mute.ogv", 20));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SetWindowlessMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
    InitializeMovieSystem();
  }
  static void TearDownTestSuite() {
    TerminateMovieSystem();
    LibraryShutdown();
    delete folder_;
  }
  void SetUp() override {
    now_ = 9000 * kSecondNs;
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  void TearDown() override {
    if (movie_ >= 0) MovieHandle_Close(movie_);
    kernel32::Kernel32_SetFakeClockNs(-1);
  }
  void Advance(double seconds) {
    now_ += static_cast<int64_t>(seconds * kSecondNs);
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  MovieHandleData* OpenFile(const std::string& name, int sizeOnly = 0) {
    const std::string path = folder_->Path() + "/" + name;
    const std::u16string wide(path.begin(), path.end());
    movie_ = OpenMovieFile(wide.c_str(), nullptr, nullptr, sizeOnly);
    return movie_ < 0 ? nullptr : MovieHandle_Lookup(movie_);
  }

  static MovieFolder* folder_;
  int movie_ = -1;
  int64_t now_ = 0;
};

MovieFolder* MovieAudioTest::folder_ = nullptr;

TEST_F(MovieAudioTest, TrackFromFileAndMemoryImage) {
  MovieHandleData* m = OpenFile("long.ogv");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->soundHandle, -1);
  EXPECT_NEAR(m->soundLengthMs, 3000, 30);
  EXPECT_EQ(m->soundFrequency, 22050);
  EXPECT_EQ(m->soundOutlastsVideo, 1);
  MovieHandle_Close(movie_);

  const Bytes image = folder_->Read("short.ogv");
  MovieOpenParams params{};
  movie_ = MovieHandle_OpenWithParams(-1, &params, nullptr, image.data(), image.size(), nullptr, nullptr, 0, 0);
  m = MovieHandle_Lookup(movie_);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->soundHandle, -1) << "the Vorbis stream stored before the Theora stream";
  EXPECT_NEAR(m->soundLengthMs, 1000, 30);
  EXPECT_EQ(m->soundOutlastsVideo, 0);
  MovieHandle_Close(movie_);

  m = OpenFile("mute.ogv");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->soundHandle, -1);
  MovieHandle_Close(movie_);
  m = OpenFile("long.ogv", 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->soundHandle, -1) << "a size-only open loads no sound";
}

TEST_F(MovieAudioTest, SpeedDoublesTheFrequency) {
  MovieHandleData* m = OpenFile("long.ogv");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MovieHandle_SetSpeed(movie_, 2.0), 0);
  EXPECT_EQ(QuerySoundFrequency(m->soundHandle), 44100);
  EXPECT_EQ(MovieHandle_SetSpeed(movie_, -1.0), -1);
  EXPECT_EQ(QuerySoundFrequency(m->soundHandle), 44100) << "a refused rate changes nothing";
}

TEST_F(MovieAudioTest, TheEndWaitsForTheLongerTrack) {
  MovieHandleData* m = OpenFile("long.ogv");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MovieHandle_Start(movie_, 1, 0), 0);
  EXPECT_EQ(IsSoundPlaying(m->soundHandle), 1);
  Advance(2.5);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 19);
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 1) << "the sound still plays";
  HaltSound(m->soundHandle, 0);
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 0);
}

TEST_F(MovieAudioTest, ShorterTrackStartsAgainAtEachWrap) {
  MovieHandleData* m = OpenFile("short.ogv");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MovieHandle_Start(movie_, 2, 0), 0);
  Advance(1.5);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 15);
  HaltSound(m->soundHandle, 0);  // as if the 1 s track had run out
  Advance(0.7);                  // wraps to frame 2
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 2);
  EXPECT_EQ(IsSoundPlaying(m->soundHandle), 1) << "started again from its top";
}

}  // namespace
