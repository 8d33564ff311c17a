// MP3 and compressed WAVE files loaded into "Sound" handles through the
// platform decoders: the handle holds every decoded frame.
#include <cstdlib>

#include "KvSoundConvert.h"
#include "KvSoundHandle.h"
#include "KvSoundPlay.h"
#include "SoundTestSupport.h"

namespace soundtest {
namespace {

class SoundLoadMp3Test : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_EQ(SoundConvert_InitializeLayer(), 0);
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  void TearDown() override {
    SoundTest::TearDown();
    SoundConvert_TerminateLayer();
  }
};

TEST_F(SoundLoadMp3Test, Mp3AndAdpcmFilesBecomeSoundsOfTheirLength) {
  ASSERT_TRUE(Shell("sox -R -n -r 22050 -c 1 -b 16 a.wav synth 0.5 sine 440 vol 0.5"));
  ASSERT_TRUE(Shell("lame --quiet -t -b 32 a.wav a.mp3 && sox a.wav -e ima-adpcm c.wav"));
  ASSERT_EQ(std::system("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 a.mp3 > n.txt"), 0);
  int64_t frames = std::atoll(ReadFile("n.txt").c_str());
  ASSERT_GT(frames, 10);
  int mp3 = LoadSoundFile("a.mp3", 1, -1);
  ASSERT_NE(mp3, -1);
  EXPECT_EQ(QuerySoundTotalSamples(mp3), frames * 576);
  int adpcm = LoadSoundFile("c.wav", 1, -1);
  ASSERT_NE(adpcm, -1);
  // sox's decode of the ADPCM file gives its length.
  ASSERT_TRUE(Shell("sox c.wav -t raw -e signed -b 16 c.raw"));
  EXPECT_EQ(QuerySoundTotalSamples(adpcm), (int64_t)ReadFile("c.raw").size() / 2);
}

}  // namespace
}  // namespace soundtest
