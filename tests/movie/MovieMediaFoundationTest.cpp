// Movies that the Theora decoder refuses, through Media Foundation's source
// reader: MPEG-4 in MP4 and MJPEG in AVI made by ffmpeg, frame by frame
// against ffmpeg's own decode (the planes as yuv420p, the image as BGRA);
// the clock on the platform's stopped clock (steps, loops, the end, speed);
// seeks; a movie inside an archive played from a temporary copy; a file no
// decoder reads; a failed start of Media Foundation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvFile.h"
#include "KvLog.h"
#include "KvMovie.h"
#include "KvSoundLevel.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"
#include "KvaTestWriter.h"
#include "MovieTestSupport.h"
#include "Windows/KvMoviePlatform.h"
#include "kernel32/Kernel32Clock.h"
#include "mfplat/Mfplat.h"

namespace moviemediafoundationtest {

namespace {

using kvmovietest::Bytes;
using kvmovietest::MovieFolder;

constexpr int64_t kSecondNs = 1000000000;

// Widens one char at a time, so it is right only for ASCII text; a multi-byte UTF-8 character
// would become several wrong units. The fixture names are plain ASCII for this reason.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What a fixture must turn out to be. The numbers have to agree with the ffmpeg command for the
// same name in Make: clip.mp4 is made at 10 frames a second for 2 seconds, hence 20 frames.
struct Clip {
  std::string name;
  int width, height, frames;
  bool audio;
};

const Clip kMp4{"clip.mp4", 64, 48, 20, true};
const Clip kAvi{"clip.avi", 64, 48, 20, true};
// Both sides are odd, so the halved chroma planes have to round up (26 x 16), and ExpectFrame
// takes its own colour formula instead of ffmpeg's image.
const Clip kOdd{"odd.avi", 51, 31, 10, false};
const Clip kSilent{"silent.mp4", 64, 48, 20, false};
// Motion JPEG at 25 frames a second, every frame a key frame, each a flat
// grey of its own (full-range level 16 + 12 k).
const Clip kRamp25{"ramp25.avi", 64, 48, 15, false};

// The library, the folder and the fixtures are shared by the whole suite, while each test gets its
// own stopped clock and one current movie in movie_. Open fills movie_ and TearDown closes it, so
// a test that closes a movie itself must set movie_ to -1 or open another one before it ends.
class MovieMediaFoundationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new MovieFolder();
    dir_ = new std::string(folder_->Path());
    // Temporary copies and the log go to the test's own folder.
    setenv("TMPDIR", (*dir_ + "/tmp").c_str(), 1);
    // TempFiles iterates over this folder and would throw if it did not exist.
    std::filesystem::create_directory(*dir_ + "/tmp");
    // Set before LibraryStartup, since SDL picks its audio driver from the environment when audio
    // is initialised.
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // the audio tracks play, heard by nobody
    SetWindowlessMode(1);
    LogSetFolder(dir_->c_str());
    ASSERT_EQ(LibraryStartup(), 0);
    InitializeMovieSystem();
  }
  // Reverse order of the set-up: the movie system ends before the library, and the folder object
  // goes last because the log is written inside that folder.
  static void TearDownTestSuite() {
    TerminateMovieSystem();
    LibraryShutdown();
    delete dir_;
    delete folder_;
  }
  void SetUp() override {
    // Every test starts from the same moment, and time then passes only through Advance, so the
    // expected frame numbers do not depend on how fast the machine is.
    now_ = 7000 * kSecondNs;
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  void TearDown() override {
    if (movie_ >= 0) MovieHandle_Close(movie_);
    kernel32::Kernel32_SetFakeClockNs(-1);
  }
  // Keeps now_ and the platform's clock in step. Steps add up: Advance(1.5) and then Advance(0.85)
  // put the clock 2.35 seconds after the test's start.
  void Advance(double seconds) {
    now_ += static_cast<int64_t>(seconds * kSecondNs);
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  static std::string PathOf(const std::string& name) { return *dir_ + "/" + name; }
  // Each fixture is made by ffmpeg when a test first needs it.
  static bool Make(const std::string& name) {
    // Fixtures stay for the whole suite, so each recipe runs once however many tests ask for it.
    if (std::filesystem::exists(PathOf(name))) return true;
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 ";
    const std::string pictures = "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 ";
    // With -y ffmpeg overwrites without asking and with -nostdin it never reads the test's input,
    // so a run cannot hang on a prompt.
    const std::string ffmpeg = "ffmpeg -y -nostdin ";
    // Key frames are at most five frames apart, so a seek to a frame between two of them has to
    // decode forward from the earlier one to show the right picture.
    if (name == "clip.mp4") return folder_->Run(ffmpeg + pictures + sine + "-c:v mpeg4 -q:v 3 -g 5 -c:a aac -shortest " + name);
    if (name == "clip.avi")
      return folder_->Run(ffmpeg + pictures + sine + "-c:v mjpeg -pix_fmt yuvj420p -q:v 3 -c:a pcm_s16le -shortest " + name);
    if (name == "odd.avi")
      return folder_->Run(ffmpeg + "-f lavfi -i testsrc=size=51x31:rate=10:duration=1 -c:v mjpeg -pix_fmt yuvj420p -q:v 3 " + name);
    if (name == "silent.mp4") return folder_->Run(ffmpeg + pictures + "-c:v mpeg4 -q:v 3 -g 5 " + name);
    if (name == "ramp25.avi")
      return folder_->Run(ffmpeg +
                          "-f lavfi -i \"color=c=black:s=64x48:r=25:d=0.6,format=yuvj422p,geq=lum='16+12*N':cb=128:"
                          "cr=128\" -c:v mjpeg -pix_fmt yuvj422p -q:v 2 " + name);
    // Only the name says movie: 5000 equal letters hold no container that a decoder could
    // recognise.
    if (name == "noise.mp4") {
      std::ofstream(PathOf(name), std::ios::binary) << std::string(5000, 'x');
      return true;
    }
    // The archive wraps the very clip the other tests play, so its content can be checked against
    // clip.mp4 itself. Open reaches it through a path that uses the archive's name as a folder,
    // ARC/clip.mp4.
    if (name == "ARC.KVA") {
      if (!Make("clip.mp4")) return false;
      std::vector<kvatest::File> files = {{"clip.mp4", folder_->Read("clip.mp4"), false, false}};
      const std::vector<uint8_t> kva = kvatest::BuildKva(files);
      std::ofstream(PathOf(name), std::ios::binary).write(reinterpret_cast<const char*>(kva.data()), kva.size());
      return true;
    }
    // name.yuv and name.bgra: ffmpeg's decode of a clip.
    const size_t dot = name.rfind('.');
    // Splits at the last dot: "clip.mp4.yuv" gives the clip "clip.mp4" and the kind "yuv". The
    // clip is then made by a recursive call, which ends because its name matches one of the
    // recipes above.
    const std::string clip = name.substr(0, dot), kind = name.substr(dot + 1);
    if (!Make(clip)) return false;
    if (kind == "yuv") return folder_->Run(ffmpeg + "-i " + clip + " -f rawvideo -pix_fmt yuv420p " + name);
    // The neighbor flag makes ffmpeg repeat each chroma sample over its 2 x 2 pixels instead of
    // blending neighbours, which is what ExpectFrame compares the movie's image with.
    return folder_->Run(ffmpeg + "-i " + clip + " -sws_flags neighbor+accurate_rnd -f rawvideo -pix_fmt bgra " + name);
  }
  // Makes the fixture if needed, opens it and returns the handle's data, or nullptr when the open
  // fails. It uses EXPECT because gtest's ASSERT macros need a function that returns void.
  MovieHandleData* Open(const std::string& name, int* width = nullptr, int* height = nullptr, int sizeOnly = 0) {
    EXPECT_TRUE(Make(name.rfind("ARC/", 0) == 0 ? "ARC.KVA" : name)) << name;
    const std::u16string path = Wide(PathOf(name));
    // Replaces the previous handle without closing it, so a test that opens a second movie closes
    // the first one beforehand.
    movie_ = OpenMovieFile(path.c_str(), width, height, sizeOnly);
    return movie_ < 0 ? nullptr : MovieHandle_Lookup(movie_);
  }
  // Returns the whole log, which grows over all tests of the suite. A test that wants only its own
  // messages notes the size first and cuts the text there.
  static std::string LogText() {
    std::ifstream in(*dir_ + "/Log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static int TempFiles() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*dir_ + "/tmp")) count += entry.is_regular_file();
    return count;
  }

  // The shown frame's planes against ffmpeg's yuv420p frame, its image
  // against ffmpeg's BGRA frame.
  void ExpectFrame(const Clip& clip, MovieHandleData* m, int frame) {
    // Chroma is halved in both directions and rounded up. For the 51 x 31 clip that is 26 x 16, so
    // one frame takes 1581 + 2 * 416 = 2413 bytes.
    const int w = clip.width, h = clip.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    ASSERT_TRUE(Make(clip.name + ".yuv") && Make(clip.name + ".bgra"));
    const Bytes yuv = folder_->Read(clip.name + ".yuv");
    const Bytes bgra = folder_->Read(clip.name + ".bgra");
    const size_t frameBytes = static_cast<size_t>(w * h + 2 * cw * ch);
    ASSERT_GE(yuv.size(), frameBytes * (frame + 1));
    BASEIMAGE* image = MovieHandle_TakeFrameImage(movie_, nullptr, 0);
    ASSERT_NE(image, nullptr);
    // The raw file holds frames back to back, each as a full Y plane, then U, then V, with no
    // padding between rows.
    const uint8_t* y = yuv.data() + frameBytes * frame;
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ch;
    int worst = 0, wx = -1, wy = -1;
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x)
        worst = std::max(worst, std::abs(m->mfYPlane[row * m->mfYPitch + x] - y[row * w + x]));
    for (int row = 0; row < ch; ++row)
      for (int x = 0; x < cw; ++x) {
        // The movie keeps chroma in one interleaved plane, U at even and V at odd bytes, while
        // ffmpeg's file has two separate planes. Rows are stepped by the pitch, which may be wider
        // than the picture.
        worst = std::max(worst, std::abs(m->mfUvPlane[row * m->mfUvPitch + 2 * x] - u[row * cw + x]));
        worst = std::max(worst, std::abs(m->mfUvPlane[row * m->mfUvPitch + 2 * x + 1] - v[row * cw + x]));
      }
    // Only the largest difference is checked, so a bad frame gives one message and not one per
    // pixel. The margin of 2 leaves room for rounding differences between decoders.
    EXPECT_LE(worst, 2) << clip.name << " planes of frame " << frame;
    // Starts afresh, so that a plane difference is not reported again as an image difference.
    worst = 0;
    const uint8_t* expected = bgra.data() + static_cast<size_t>(w * h * 4) * frame;
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        int want[3];
        if (w % 2 == 0 && h % 2 == 0) {
          for (int c = 0; c < 3; ++c) want[c] = expected[(row * w + x) * 4 + c];
        } else {
          // ffmpeg places odd-size chroma its own way; the pixel takes the
          // U,V pair at (x / 2, y / 2) in studio-range BT.601.
          const float luma = (y[row * w + x] - 16) * 1.164f;
          const float cu = u[(row / 2) * cw + x / 2] - 128.0f, cv = v[(row / 2) * cw + x / 2] - 128.0f;
          // Stored blue, green, red, to match the byte order of BGRA. With Y 126, U 128 and V 148,
          // luma is 128.04 and cv is 20, which gives blue 128, green 111 and red 159 after the
          // fractions are cut off.
          want[0] = std::clamp(static_cast<int>(luma + 2.018f * cu), 0, 255);
          want[1] = std::clamp(static_cast<int>(luma - 0.391f * cu - 0.813f * cv), 0, 255);
          want[2] = std::clamp(static_cast<int>(luma + 1.596f * cv), 0, 255);
        }
        // Compares the three colour bytes only; the fourth byte of each pixel is not checked.
        for (int c = 0; c < 3; ++c) {
          const uint8_t got = static_cast<const uint8_t*>(image->pixels)[row * image->pitch + 4 * x + c];
          // Strictly greater, so wx and wy name the first pixel that has the largest difference.
          if (std::abs(got - want[c]) > worst) {
            worst = std::abs(got - want[c]);
            wx = x, wy = row;
          }
        }
      }
    EXPECT_LE(worst, 3) << clip.name << " image of frame " << frame << " at " << wx << "," << wy;
  }

  // Static because the suite's set-up and tear-down are static; they create and delete both
  // objects, and all tests share them.
  static MovieFolder* folder_;
  static std::string* dir_;
  // The movie opened last; a negative value means there is nothing for TearDown to close.
  int movie_ = -1;
  int64_t now_ = 0;
};

MovieFolder* MovieMediaFoundationTest::folder_ = nullptr;
std::string* MovieMediaFoundationTest::dir_ = nullptr;

// A size-only open still yields a valid handle with a reader, but no frame buffers, no sound and
// no graph.
TEST_F(MovieMediaFoundationTest, SizeOnlyOpenMakesNothingButTheReader) {
  int width = 0, height = 0;
  MovieHandleData* m = Open("clip.mp4", &width, &height, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_NE(m->mfReader, nullptr);
  EXPECT_EQ(m->mfYPlane, nullptr);
  EXPECT_EQ(m->mfRgbPixels, nullptr);
  EXPECT_EQ(m->mfSoundHandle, -1);
  EXPECT_EQ(m->yGraph, -1);
  ASSERT_TRUE(Make("odd.avi"));
  // Measuring reports the true odd size, not one rounded up to whole chroma blocks, and needs no
  // handle from the caller.
  EXPECT_EQ(MeasureMovieFileW(Wide(PathOf("odd.avi")).c_str(), &width, &height), 0);
  EXPECT_EQ(width, 51);
  EXPECT_EQ(height, 31);
}

// Checks each clip twice, first played forward by the clock and then by seeks while suspended,
// because the two ways reach a frame by different routes. At 10 frames a second a frame lasts
// 100000 microseconds.
TEST_F(MovieMediaFoundationTest, EveryFrameEqualsFfmpegsDecode) {
  for (const Clip* clip : {&kMp4, &kAvi, &kOdd}) {
    int width = 0, height = 0;
    MovieHandleData* m = Open(clip->name, &width, &height);
    ASSERT_NE(m, nullptr) << clip->name;
    EXPECT_EQ(width, clip->width);
    EXPECT_EQ(height, clip->height);
    EXPECT_EQ(MovieHandle_CountFrames(movie_), clip->frames) << clip->name;
    EXPECT_EQ(MovieHandle_FrameDurationUs(movie_), 100000);
    EXPECT_EQ(m->mfSoundHandle != -1, clip->audio) << clip->name;
    // Forward by the clock, one frame per tenth of a second.
    ASSERT_EQ(MovieHandle_Start(movie_, 1, 0), 0);
    for (int frame = 0; frame < clip->frames; ++frame) {
      EXPECT_EQ(MovieHandle_CurrentFrame(movie_), frame) << clip->name;
      ExpectFrame(*clip, m, frame);
      Advance(0.1);
    }
    MovieHandle_Suspend(movie_, 0);
    // Backwards and forwards by seeks.
    for (int frame : {clip->frames - 1, 3, 0, clip->frames / 2}) {
      // For a 20-frame clip the order is 19, 3, 0, 10, which covers long and short jumps back, the
      // very first frame and a jump forward.
      ASSERT_EQ(MovieHandle_JumpToFrame(movie_, frame), 0);
      EXPECT_EQ(MovieHandle_CurrentFrame(movie_), frame);
      ExpectFrame(*clip, m, frame);
    }
    MovieHandle_Close(movie_);
    // Keeps TearDown from closing the same handle a second time.
    movie_ = -1;
  }
}

TEST_F(MovieMediaFoundationTest, SeeksByFrameAndTimeAndRefusalsBeyondTheEnd) {
  MovieHandleData* m = Open("clip.mp4");
  ASSERT_NE(m, nullptr);
  // 1250 ms falls in frame 12, which covers 1200 to 1299 ms, and the time reported afterwards is
  // that frame's start, 1200.
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, 1250), 0);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 12);
  EXPECT_EQ(MovieHandle_CurrentTime(movie_), 1200);
  ExpectFrame(kMp4, m, 12);
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, 2000), -1) << "frame 20 is beyond the last";
  EXPECT_EQ(MovieHandle_JumpToTime(movie_, -5), -1);
  // The platform layer refuses out-of-range frames by itself too, not only through the handle
  // functions; valid frames are 0 to 19.
  EXPECT_EQ(MoviePlatform_SeekFrame(m, 20), -1);
  EXPECT_EQ(MoviePlatform_SeekFrame(m, -1), -1);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 12) << "refused seeks leave the movie where it was";
  EXPECT_EQ(MovieHandle_JumpToFrame(movie_, 19), 0);
  ExpectFrame(kMp4, m, 19);
}

// A time between two frames shows the frame it falls in, the one the movie
// reports: the reader starts at the key frame at or before the time.
TEST_F(MovieMediaFoundationTest, TimeSeekShowsTheFrameTheTimeFallsIn) {
  MovieHandleData* m = Open(kRamp25.name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MovieHandle_CountFrames(movie_), kRamp25.frames);
  for (int ms : {344, 360, 399, 0, 39, 40, 559, 121, 79}) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(MovieHandle_JumpToTime(movie_, ms), 0);
    // A frame lasts 40 ms and the division rounds down: 39 gives 0, 40 gives 1, 344 gives 8 and
    // 399 gives 9. Neighbouring frames differ by 12 grey levels, far more than ExpectFrame's
    // margins, so a frame too early or too late is caught.
    const int frame = ms * 25 / 1000;
    EXPECT_EQ(MovieHandle_CurrentFrame(movie_), frame);
    ExpectFrame(kRamp25, m, frame);
  }
}

TEST_F(MovieMediaFoundationTest, LoopWrapsAndRestartsTheAudio) {
  MovieHandleData* m = Open("clip.mp4");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->mfSoundHandle, -1);
  ASSERT_EQ(MovieHandle_Start(movie_, 2, 0), 0);  // loop
  Advance(1.5);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 15);
  Advance(0.85);  // frame 23 wraps to 3
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 3);
  EXPECT_EQ(IsSoundPlaying(m->mfSoundHandle), 1) << "the audio runs again from the wrap";
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 1);
  ExpectFrame(kMp4, m, 3);
}

TEST_F(MovieMediaFoundationTest, TheEndWaitsForTheAudio) {
  MovieHandleData* m = Open("clip.mp4");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MovieHandle_Start(movie_, 1, 0), 0);
  // Far beyond the 2-second clip. Without looping the frame number stays at the last frame, 19,
  // instead of wrapping.
  Advance(5.0);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 19);
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 1) << "its audio still plays";
  // Stands in for the track running out, because moving the fake clock does not bring the sound to
  // its end.
  HaltSound(m->mfSoundHandle, 0);
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 0) << "ends once the audio has stopped";
  EXPECT_EQ(m->isPaused, 1);
  // The handle has to be closed here because the next Open overwrites movie_.
  MovieHandle_Close(movie_);

  Open("silent.mp4");
  ASSERT_GE(movie_, 0);
  ASSERT_EQ(MovieHandle_Start(movie_, 1, 0), 0);
  Advance(1.95);
  MovieHandle_UpdateFrame(movie_);  // reaches the last frame
  MovieHandle_UpdateFrame(movie_);  // and stays there: the end
  EXPECT_EQ(MovieHandle_IsPlaying(movie_), 0) << "without audio it ends on its last frame";
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 19);
}

TEST_F(MovieMediaFoundationTest, SpeedScalesTheClockAndTheAudioFrequency) {
  MovieHandleData* m = Open("clip.mp4");
  ASSERT_NE(m, nullptr);
  const int frequency = QuerySoundFrequency(m->mfSoundHandle);
  ASSERT_GT(frequency, 0);
  EXPECT_EQ(MovieHandle_SetSpeed(movie_, 2.0), 0);
  EXPECT_EQ(QuerySoundFrequency(m->mfSoundHandle), 2 * frequency);
  ASSERT_EQ(MovieHandle_Start(movie_, 1, 0), 0);
  // Half a second at double speed is one second of movie, so frame 10.
  Advance(0.5);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 10);
  // Changing the speed keeps the position reached: the next half second adds 5 frames to the 10
  // already played.
  MovieHandle_SetSpeed(movie_, 1.00000000005);
  Advance(0.5);
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 15) << "a rate this close to 1 is 1";
  EXPECT_EQ(MovieHandle_ApplyVolume(20000, movie_), 0);
}

TEST_F(MovieMediaFoundationTest, ArchivedMoviePlaysFromATemporaryCopy) {
  const int before = TempFiles();
  MovieHandleData* m = Open("ARC/clip.mp4");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->tempFileInUse, 1);
  std::string copy;
  for (int i = 0; m->platformPath[i] != 0; ++i) copy += static_cast<char>(m->platformPath[i]);
  // Turns the Windows-style path into one the host's file functions accept: Z:\tmp\a.mp4 becomes
  // /tmp/a.mp4.
  for (char& c : copy)
    if (c == '\\') c = '/';
  if (copy.rfind("Z:", 0) == 0) copy = copy.substr(2);
  // Has to be read while the movie is still open, since closing it deletes the copy.
  std::ifstream in(copy, std::ios::binary);
  const Bytes copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copied, folder_->Read("clip.mp4")) << "byte for byte";
  ExpectFrame(kMp4, m, 0);
  MovieHandle_Close(movie_);
  movie_ = -1;
  EXPECT_FALSE(std::filesystem::exists(copy)) << "deleted at close";
  EXPECT_LE(TempFiles(), before + 0) << "no copy left";
}

TEST_F(MovieMediaFoundationTest, UnreadableFileIsCopiedTriedDeletedThenDirectShowIsTried) {
  const int before = TempFiles();
  EXPECT_EQ(Open("noise.mp4"), nullptr);
  EXPECT_EQ(TempFiles(), before) << "the copy was deleted";
  const std::string log = LogText();
  // This message comes from the DirectShow attempt, so finding it shows that the open went on
  // after Media Foundation had failed.
  EXPECT_NE(log.find("CoCreateInstance Error : CLSID_FilterGraph"), std::string::npos) << log;
}

TEST_F(MovieMediaFoundationTest, FailedStartIsLoggedOnceAndNotRepeated) {
  MoviePlatform_Terminate();  // Media Foundation starts again with the next open
  mfplat::Mfplat_FailStartups(1);
  // Earlier tests write to the same log, so only the text after this point is examined.
  const size_t before = LogText().size();
  EXPECT_EQ(Open("clip.mp4"), nullptr);
  std::string added = LogText().substr(before);
  EXPECT_NE(added.find("MFStartup Error"), std::string::npos) << added;
  // Later opens skip the start-up: no second message.
  if (Open("clip.mp4") != nullptr) MovieHandle_Close(movie_);
  added = LogText().substr(before);
  // The first and the last match are at the same place, so the message appears exactly once
  // although the movie was opened twice.
  EXPECT_EQ(added.find("MFStartup Error"), added.rfind("MFStartup Error"));
  // Clears the remembered failure. Without it the next open would skip the start-up again, even
  // though the single forced failure has been used up.
  MoviePlatform_Terminate();
  MovieHandleData* m = Open("clip.mp4");
  EXPECT_NE(m, nullptr) << "after terminate, Media Foundation starts again";
}

}  // namespace

}  // namespace moviemediafoundationtest
