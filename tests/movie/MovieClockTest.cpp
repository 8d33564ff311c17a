// Movie handles and their clock on the platform's stopped clock: a movie
// advances only when looked at, by the whole elapsed time at once; loops
// wrap, a movie played once stops on its last frame; speed scaling; start,
// resume and suspend; seeks and their limits; refused opens.
#include <gtest/gtest.h>

#include <cmath>

#include "KvLog.h"
#include "KvMovie.h"
#include "KvSystem.h"
#include "MovieTestSupport.h"
#include "kernel32/Kernel32Clock.h"

namespace movieclocktest {

namespace {

using kvmovietest::Bytes;
using kvmovietest::GreyNear;
using kvmovietest::MakeRampMovie;
using kvmovietest::MovieFolder;
using kvmovietest::RampLuma;
using kvmovietest::StudioGrey;

// Runs the movie clock calls against a generated movie of 20 frames at 100 ms each, opened from a
// memory image. The suite starts the library and makes the movie once, while each test sets the
// platform's fake clock to the same reading and opens a handle of its own. Tests start, seek or
// suspend that handle, move the fake clock, and then look at the movie, because a look is what
// lets its position catch up. The frame number asked for is checked against the grey of the image,
// so number and picture have to agree.
constexpr int64_t kSecondNs = 1000000000;

class MovieClockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new MovieFolder();
    ASSERT_TRUE(MakeRampMovie(*folder_, "ramp.ogv", 20));
    SetWindowlessMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
    InitializeMovieSystem();  // start-up runs it with the graphics, which this run leaves out
  }
  static void TearDownTestSuite() {
    TerminateMovieSystem();
    LibraryShutdown();
    delete folder_;
  }
  void SetUp() override {
    // Every test begins at the same absolute reading, so no time carries over from the test
    // before.
    now_ = 5000 * kSecondNs;
    kernel32::Kernel32_SetFakeClockNs(now_);
    bytes_ = folder_->Read("ramp.ogv");
    MovieOpenParams params{};
    movie_ = MovieHandle_OpenWithParams(-1, &params, nullptr, bytes_.data(), bytes_.size(), nullptr, nullptr, 0, 0);
    ASSERT_GE(movie_, 0);
  }
  void TearDown() override {
    MovieHandle_Close(movie_);
    kernel32::Kernel32_SetFakeClockNs(-1);
  }
  // Moves the fake clock but does not touch the movie, which notices the step at the next call
  // that looks at it. Fractions of a nanosecond are cut off: 1.25 becomes 1,250,000,000 ns.
  void Advance(double seconds) {
    now_ += static_cast<int64_t>(seconds * kSecondNs);
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  // The frame shown now, checked against the picture.
  int Shown() {
    // The fake clock stands still between the two calls, so the number and the image belong to the
    // same moment. The number picks the expected grey, and a wrong picture fails here even if the
    // caller expects that number.
    int frame = MovieHandle_CurrentFrame(movie_);
    BASEIMAGE* image = MovieHandle_TakeFrameImage(movie_, nullptr, 0);
    EXPECT_TRUE(image != nullptr && GreyNear(image, 3, 3, StudioGrey(RampLuma(frame))));
    return frame;
  }

  static MovieFolder* folder_;
  Bytes bytes_;
  int movie_ = -1;
  int64_t now_ = 0;
};
MovieFolder* MovieClockTest::folder_ = nullptr;

TEST_F(MovieClockTest, AnOpenMovieIsStoppedOnFrameZero) {
  MovieHandleData* m = MovieHandle_Lookup(movie_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->isPaused, 1);
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 0);
  EXPECT_EQ(m->playType, 1);
  EXPECT_EQ(MovieHandle_QueryVolume(movie_), 10000);
  EXPECT_EQ(MovieHandle_CountFrames(movie_), 20);
  EXPECT_EQ(m->totalTimeMs, 2000);
  EXPECT_EQ(MovieHandle_FrameDurationUs(movie_), 100000);
  EXPECT_EQ(m->width, 64);
  EXPECT_EQ(m->soundHandle, -1) << "no audio track in this movie";
  // Three seconds exceed the 2 s length, so a clock that ran would have left frame 0.
  Advance(3);
  EXPECT_EQ(Shown(), 0) << "the clock of a stopped movie does not run";
}

TEST_F(MovieClockTest, AMovieNeverLookedAtJumpsToItsClocksFrameAtOnce) {
  ASSERT_EQ(MovieHandle_Start(movie_, 1, 0), 0);
  // 1.25 s at 100 ms a frame is 12.5 frames: frame 12 is shown, and its start is 1200 ms.
  Advance(1.25);
  int flag = -1;
  MovieHandle_TakeFrameImage(movie_, &flag, 1);
  EXPECT_EQ(flag, 1);
  MovieHandle_TakeFrameImage(movie_, &flag, 1);
  EXPECT_EQ(flag, 0) << "the new-frame flag is reported once";
  EXPECT_EQ(Shown(), 12);
  EXPECT_EQ(MovieHandle_CurrentTime(movie_), 1200) << "the start of the shown frame";
}

TEST_F(MovieClockTest, LoopsWrapAndAMoviePlayedOnceEndsOnItsLastFrame) {
  struct Case {
    int playType;
    double seconds;
    int frame;
    int playing;
  };
  // Without audio a movie played once has ended as soon as it was looked at on its last frame.
  const Case cases[] = {{3, 4.55, 5, 1}, {1, 4.55, 19, 0}};
  // 4.55 s covers 45 whole frames. Looping leaves 45 mod 20 = 5, and playing once stops at 19, the
  // last frame.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playType);
    // The first case leaves the movie running, and a start of a running movie changes nothing. It
    // has to be suspended and put back to frame 0 before the next play type can take hold.
    MovieHandle_Suspend(movie_, 0);
    MovieHandle_JumpToFrame(movie_, 0);
    MovieHandle_Start(movie_, c.playType, 0);
    Advance(c.seconds);
    EXPECT_EQ(Shown(), c.frame);
    EXPECT_EQ(MovieHandle_IsPlaying(movie_), c.playing);
  }
  EXPECT_EQ(MovieHandle_Lookup(movie_)->isPaused, 1);
  // Started again without a seek, it restarts its clock at the last frame.
  MovieHandle_Start(movie_, -1, 0);
  // Half a frame's time, so the restarted movie is still within frame 19.
  Advance(0.05);
  EXPECT_EQ(Shown(), 19);
}

TEST_F(MovieClockTest, SpeedScalesTheClockInFixedPoint) {
  struct Case {
    double rate;
    double seconds;
    int frame;
  };
  // Rate times seconds gives the movie time: 1.5 * 0.6 s = 0.9 s, frame 9. The first three cases
  // land exactly on the start of a frame, where losing a single microsecond would show the frame
  // before.
  const Case cases[] = {{2.0, 0.5, 10}, {1.5, 0.6, 9}, {0.5, 1.0, 5}, {1.00000000005, 1.05, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    MovieHandle_Suspend(movie_, 0);
    MovieHandle_JumpToFrame(movie_, 0);
    ASSERT_EQ(MovieHandle_SetSpeed(movie_, c.rate), 0);
    MovieHandle_Start(movie_, 1, 0);
    Advance(c.seconds);
    EXPECT_EQ(Shown(), c.frame);
  }
  EXPECT_EQ(MovieHandle_SetSpeed(movie_, -1.0), -1);
  // NaN compares false with everything, so a check of the form rate < 0 alone would let it
  // through.
  EXPECT_EQ(MovieHandle_SetSpeed(movie_, std::nan("")), -1);
  EXPECT_DOUBLE_EQ(MovieHandle_Lookup(movie_)->speedRate, 1.00000000005) << "a refused rate changes nothing";
}

TEST_F(MovieClockTest, StartSuspendAndResume) {
  MovieHandleData* m = MovieHandle_Lookup(movie_);
  EXPECT_EQ(MovieHandle_Start(movie_, 0, 1), 0);
  EXPECT_EQ(m->isPaused, 1) << "resume-only leaves a stopped movie alone";
  MovieHandle_Start(movie_, 3, 0);
  MovieHandle_Start(movie_, 1, 0);
  EXPECT_EQ(m->playType, 3) << "a start of a running movie changes nothing";
  Advance(0.5);
  ASSERT_EQ(SuspendAllMovies(), 0);
  // The library-wide suspension sets isPaused and leaves isPlaying at 1, so the two flags have to
  // be read together.
  EXPECT_EQ(m->isPlaying, 1);
  EXPECT_EQ(m->isPaused, 1);
  EXPECT_EQ(Shown(), 5) << "the suspension caught up with its moment";
  Advance(10);
  ASSERT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(m->isPaused, 0);
  Advance(0.3);
  EXPECT_EQ(Shown(), 8) << "the time suspended does not count";
  MovieHandle_Suspend(movie_, 0);
  MovieHandle_Start(movie_, -1, 0);
  EXPECT_EQ(m->playType, 3) << "-1 keeps the play type";
  MovieHandle_Suspend(movie_, 0);
  MovieHandle_Start(movie_, 0, 0);
  EXPECT_EQ(m->playType, 1) << "0 plays once";
}

TEST_F(MovieClockTest, SeeksAndTheirLimits) {
  MovieHandleData* m = MovieHandle_Lookup(movie_);
  // Valid targets run from 0 to 1999 ms and from frame 0 to 19. The refused seeks leave the
  // position alone, which the check for frame 0 after them confirms.
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, 2000), -1) << "exactly the length";
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, -1), -1);
  EXPECT_EQ(MovieHandle_JumpToFrame(movie_, 20), -1);
  EXPECT_EQ(MovieHandle_JumpToFrame(movie_, -3), -1);
  EXPECT_EQ(MovieHandle_SkipFrames(movie_, -2), -1);
  EXPECT_EQ(Shown(), 0);
  // A time seek lands on the start of the frame that holds it: 1530 ms lies in frame 15, so the
  // position becomes 1,500,000 us.
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, 1530), 0);
  EXPECT_EQ(Shown(), 15);
  EXPECT_EQ(m->positionUs, 1500000);
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, 0), 0);
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(MovieHandle_SkipFrames(movie_, 7), 0);
  EXPECT_EQ(Shown(), 7);
  MovieHandle_Start(movie_, 1, 0);
  EXPECT_EQ(MovieHandle_SkipFrames(movie_, 1), -1) << "not while playing";
}

TEST_F(MovieClockTest, TheFrameCallbackRunsOnEveryUpdate) {
  int calls = 0;
  // The callback gets the handle data and one 64-bit value. A lambda without captures is needed
  // for a plain function pointer, so the counter's address travels in that value and the counter
  // has to outlive the updates.
  MovieHandle_SetFrameCallback(
      movie_, [](MovieHandleData*, uint64_t data) { ++*reinterpret_cast<int*>(data); },
      reinterpret_cast<uint64_t>(&calls));
  MovieHandle_UpdateFrame(movie_);
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(calls, 2) << "also while stopped";
}

TEST_F(MovieClockTest, ImagesThatAreNoMovieAreRefused) {
  const Bytes notOgg = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6, 7, 8};
  MovieOpenParams params{};
  EXPECT_EQ(MovieHandle_OpenWithParams(-1, &params, nullptr, notOgg.data(), notOgg.size(), nullptr, nullptr, 0, 0),
            -1);
  // The first 300 bytes still begin like an Ogg file, so this refusal has to come from the missing
  // rest and not from the signature.
  const Bytes cut(bytes_.begin(), bytes_.begin() + 300);
  EXPECT_EQ(MovieHandle_OpenWithParams(-1, &params, nullptr, cut.data(), cut.size(), nullptr, nullptr, 0, 0), -1);
  int width = 0, height = 0;
  // A size-only open fills in width and height and still returns a handle, which the caller has to
  // close.
  const int sized = MovieHandle_OpenWithParams(-1, &params, nullptr, bytes_.data(), bytes_.size(), &width, &height,
                                               1, 0);
  EXPECT_GE(sized, 0);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  MovieHandle_Close(sized);
  // The parameter is the setting inverted: 0 gives yuvDrawOff 1, and 5 gives 0. The setting
  // belongs to no handle, so ending on a nonzero value leaves it on for later tests.
  EXPECT_EQ(SetMovieYuvDraw(0), 1);
  SetupMovieOpenParams(&params);
  EXPECT_EQ(params.yuvDrawOff, 1);
  SetMovieYuvDraw(5);
  SetupMovieOpenParams(&params);
  EXPECT_EQ(params.yuvDrawOff, 0);
}

TEST_F(MovieClockTest, ClosingWhileTheThreadDecodes) {
  for (int i = 0; i < 5; ++i) {
    MovieOpenParams params{};
    const int other =
        MovieHandle_OpenWithParams(-1, &params, nullptr, bytes_.data(), bytes_.size(), nullptr, nullptr, 0, 0);
    ASSERT_GE(other, 0);
    // Skips to frame 3, 4, 5, 6 or 7 and closes at once without taking an image, while the
    // fixture's own movie stays open beside it.
    MovieHandle_SkipFrames(other, 3 + i);
    EXPECT_EQ(MovieHandle_Close(other), 0);
  }
}

}  // namespace

}  // namespace movieclocktest
