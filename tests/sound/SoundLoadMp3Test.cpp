// MP3 and compressed WAVE files loaded into "Sound" handles through the
// platform decoders: the handle holds every decoded frame. Bytes that only
// look like MPEG audio make neither a sound nor a soft sound.
#include <cstdlib>
#include <fstream>
#include <string>

#include "KvASyncLoad.h"
#include "KvSoftSound.h"
#include "KvSoundConvert.h"
#include "KvSoundLevel.h"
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

// Bytes that hold no sound, though an MPEG audio frame header turns up in
// them by chance with its frame running past the end of the file: neither
// loader may make a sound of them, now or queued.
TEST_F(SoundLoadMp3Test, BytesWithAChanceFrameSyncAreNoSound) {
  // 2,000 bytes from Python's generator seeded with 6: a header at 1,577
  // (MPEG-2.5 Layer III, 128 kbit/s at 11,025 Hz, padded) whose frame of 836
  // bytes runs past the end.
  ASSERT_TRUE(Shell("/usr/bin/python3 -c 'import random; "
                    "open(\"random.bin\", \"wb\").write(random.Random(6).randbytes(2000))'"));
  ASSERT_EQ(ReadFile("random.bin").size(), 2000u);
  // Silence with one MPEG-1 Layer III header (128 kbit/s, 44,100 Hz: a frame
  // of 417 bytes) 100 bytes before the end.
  std::string lone(2000, '\0');
  const char header[4] = {'\xFF', '\xFB', '\x90', '\x64'};
  lone.replace(1900, 4, header, 4);
  std::ofstream("lone-header.bin", std::ios::binary) << lone;
  ASSERT_EQ(ReadFile("lone-header.bin").size(), 2000u);

  ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  SetLoadThreadCount(2);
  ASSERT_EQ(StartLoadThreads(2), 0);
  // The MPEG decoders in turn: MP3 through the compression manager first,
  // then without it (DirectShow's, then what Media Foundation reads).
  const int skips[] = {0, KV_SOUNDSKIP_ACM_MP3, KV_SOUNDSKIP_ACM_MP3 | KV_SOUNDSKIP_DIRECTSHOW_MP3};
  for (int skip : skips) {
    SetSoundDecoderSkipFlags(skip);
    for (const char* path : {"random.bin", "lone-header.bin"}) {
      SCOPED_TRACE(std::string(path) + " skipping " + std::to_string(skip));
      const std::string image = ReadFile(path);
      const int softSounds = GetHandleCount(KV_HANDLEKIND_SOFTSOUND);
      const int sounds = GetHandleCount(KV_HANDLEKIND_SOUND);
      EXPECT_EQ(LoadSoundFile(path, 1, -1), -1);
      EXPECT_EQ(LoadSoftSoundFile(path), -1);
      EXPECT_EQ(LoadSoftSoundFromMemory(image.data(), image.size()), -1);
      SetAsyncLoadMode(1);
      const int queued = LoadSoftSoundFile(path);
      const int queuedImage = LoadSoftSoundFromMemory(image.data(), image.size());
      SetAsyncLoadMode(0);
      EXPECT_EQ(QuerySoftSoundLength(queued), -1);  // waits for the load, which fails
      EXPECT_EQ(QuerySoftSoundLength(queuedImage), -1);
      EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTSOUND), softSounds);
      EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), sounds);
    }
  }
  SetSoundDecoderSkipFlags(0);
  FinishLoadThreads();
}

}  // namespace
}  // namespace soundtest
