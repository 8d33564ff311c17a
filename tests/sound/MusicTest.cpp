// Music through the MCI sequencer on the manual audio driver, with the
// library started on SDL's dummy video driver (its window receives the
// sequencer's notifications): a MIDI file written here plays as fluidsynth
// renders it, its position advances, a looping play starts again at the
// end, data the sequencer refuses plays as a sound, and background sounds
// take the data kind their name asks for.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "KvMusic.h"
#include "KvSoundHandle.h"
#include "KvSoundLoad.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"
#include "SoundTestSupport.h"
#include "winmm/Winmm.h"

namespace soundtest {
namespace {

constexpr int kRate = 44100;

// Format 1, 480 ticks a quarter at 120 bpm: track 1 plays A4 for 0.5 s,
// track 2 plays E5 from 1.0 s to 1.25 s.
void WriteMidi(const char* name) {
  const uint8_t file[] = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
      'M', 'T', 'r', 'k', 0, 0, 0, 20,
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500,000 us a quarter
      0x00, 0x90, 69, 100,                       // A4 on
      0x83, 0x60, 0x80, 69, 0,                   // off after 480 ticks
      0x00, 0xFF, 0x2F, 0x00,
      'M', 'T', 'r', 'k', 0, 0, 0, 14,
      0x87, 0x40, 0x91, 76, 100,                 // E5 on at tick 960
      0x81, 0x70, 0x81, 76, 0,                   // off after 240 ticks
      0x00, 0xFF, 0x2F, 0x00,
  };
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(file), sizeof file);
}

std::vector<float> Left(const std::vector<int16_t>& stereo, size_t from, size_t count) {
  std::vector<float> left;
  for (size_t i = from; i < from + count && 2 * i < stereo.size(); ++i) left.push_back(stereo[2 * i] / 32768.0f);
  return left;
}

long Onset(const std::vector<int16_t>& stereo) {
  for (size_t i = 0; 2 * i < stereo.size(); ++i)
    if (std::abs(stereo[2 * i]) > 200) return static_cast<long>(i);
  return -1;
}

// The heard note starts within 10 ms of the reference's and has its pitch
// within 1 % (and A4's).
void ExpectLikeMidiReference(const std::vector<int16_t>& heard, const std::vector<int16_t>& reference) {
  const long onset = Onset(heard), expected = Onset(reference);
  ASSERT_GE(onset, 0);
  ASSERT_GE(expected, 0);
  EXPECT_LE(std::abs(onset - expected), kRate / 100) << "onset within 10 ms";
  const double pitch = DominantFrequency(Left(heard, onset + 2205, 8820), kRate, 400, 480);
  const double reference_pitch = DominantFrequency(Left(reference, expected + 2205, 8820), kRate, 400, 480);
  EXPECT_NEAR(pitch, reference_pitch, reference_pitch * 0.01);
  EXPECT_NEAR(pitch, 440.0, 4.4);
}

class MusicTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    std::filesystem::create_directory("run");
    std::filesystem::permissions("run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
    WriteMidi("a.mid");
  }
  void TearDown() override {
    winmm::Mci_SetSoundFont(nullptr);
    if (IsLibraryRunning()) LibraryShutdown();
    SoundTest::TearDown();
  }
  // Pulls n frames a period at a time, pumping messages between pulls.
  std::vector<int16_t> PullPumping(uint32_t frames) {
    std::vector<int16_t> out;
    for (uint32_t done = 0; done < frames; done += 441) {
      std::vector<int16_t> part = Pull(441);
      out.insert(out.end(), part.begin(), part.end());
      PumpMessages();
    }
    return out;
  }
};

TEST_F(MusicTest, MidiSoundsAsFluidsynthRendersItAndEndsByItsNotification) {
  ASSERT_TRUE(Shell("fluidsynth -ni -F ref.wav -r 44100 /usr/share/sounds/sf2/default-GM.sf2 a.mid"));
  ASSERT_TRUE(Shell("sox ref.wav -e signed -b 16 -c 2 -t raw ref.raw"));
  std::vector<int16_t> reference = ReadInt16("ref.raw");
  ASSERT_EQ(PlayMusicFile("a.mid", 1), 0);
  EXPECT_EQ(Music_OneShotIsSound(), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  std::vector<int16_t> heard = PullPumping(kRate / 2);
  const int position = QueryMusicPosition();
  EXPECT_NEAR(position, 500, 10);
  ExpectLikeMidiReference(heard, reference);
  // The second track's note sounds; at the end the window's notification closes the sequencer.
  PullPumping(kRate / 2);
  EXPECT_GT(QueryMusicPosition(), position);
  for (int i = 0; i < 200 && IsMusicPlaying() == 1; ++i) PullPumping(441);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(QueryMusicPosition(), -1);
  EXPECT_EQ(StopMusic(), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MUSIC), 0);
}

// A standard MIDI file of the given format, 480 ticks a quarter, from
// tracks of (delta-time, event bytes) pairs; each track gets its end event.
struct MidiEvent {
  uint32_t delta;
  std::vector<uint8_t> bytes;
};
std::string MidiFile(int format, const std::vector<std::vector<MidiEvent>>& tracks) {
  std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<char>(format), 0,
                      static_cast<char>(tracks.size()), 0x01, static_cast<char>(0xE0)};
  for (const std::vector<MidiEvent>& track : tracks) {
    std::string body;
    for (const MidiEvent& e : track) {
      char bytes[5];
      int n = 0;
      for (uint32_t v = e.delta;; v >>= 7) {
        bytes[n++] = static_cast<char>(v & 0x7F);
        if (v < 0x80) break;
      }
      for (int i = n - 1; i >= 0; --i) body += static_cast<char>(bytes[i] | (i > 0 ? 0x80 : 0));
      body.append(e.bytes.begin(), e.bytes.end());
    }
    body += std::string("\x00\xFF\x2F\x00", 4);
    const uint32_t size = static_cast<uint32_t>(body.size());
    file += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((size >> shift) & 0xFF);
    file += body;
  }
  return file;
}

MidiEvent Tempo(uint32_t delta, uint32_t microsPerQuarter) {
  return {delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(microsPerQuarter >> 16),
                  static_cast<uint8_t>(microsPerQuarter >> 8), static_cast<uint8_t>(microsPerQuarter)}};
}
MidiEvent Program(uint32_t delta, int channel, int program) {
  return {delta, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program)}};
}
MidiEvent NoteOn(uint32_t delta, int channel, int key) {
  return {delta, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 100}};
}
MidiEvent NoteOff(uint32_t delta, int channel, int key) {
  return {delta, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0}};
}

// The last frame of a stereo int16 signal louder than the floor, -1 when none.
long SoundEnd(const std::vector<int16_t>& stereo, int floor) {
  for (size_t i = stereo.size() / 2; i-- > 0;)
    if (std::abs(stereo[2 * i]) > floor || std::abs(stereo[2 * i + 1]) > floor) return static_cast<long>(i);
  return -1;
}
double Energy(const std::vector<int16_t>& stereo, long from, long to) {
  double sum = 0;
  for (long i = std::max(from, 0L); i < to && 2 * static_cast<size_t>(i) + 1 < stereo.size(); ++i)
    sum += double(stereo[2 * i]) * stereo[2 * i] + double(stereo[2 * i + 1]) * stereo[2 * i + 1];
  return sum;
}

// A piece that ends at its last note-off sounds out the notes' release, as
// fluidsynth renders the same file, and only then counts as ended; a note
// still held when the file ends is let go there (its reference is the file
// with the note-off written).
TEST_F(MusicTest, NotesSoundOutTheirReleaseBeforeTheMusicEnds) {
  const std::vector<MidiEvent> piano = {Tempo(0, 500000), NoteOn(0, 0, 60), NoteOff(480, 0, 60)};
  const std::vector<MidiEvent> strings = {Program(0, 1, 48), NoteOn(0, 1, 60), NoteOn(0, 1, 64), NoteOn(0, 1, 67),
                                          NoteOff(960, 1, 60), NoteOff(0, 1, 64), NoteOff(0, 1, 67)};
  const std::vector<MidiEvent> tempoChange = {Tempo(0, 500000), NoteOn(0, 0, 72), NoteOff(240, 0, 72),
                                              Tempo(0, 1000000), NoteOn(0, 0, 67), NoteOff(480, 0, 67)};
  const std::vector<MidiEvent> organHeld = {Tempo(0, 500000), Program(0, 0, 19), NoteOn(0, 0, 62)};
  std::vector<MidiEvent> organReleased = organHeld;
  organReleased.push_back(NoteOff(480, 0, 62));
  std::vector<MidiEvent> organEnd = organHeld;
  organEnd.push_back({480, {0xFF, 0x01, 0x01, '.'}});  // a text event: the file's last tick
  struct Case {
    const char* name;
    std::string file, reference;
    double lastEventSeconds;
  } cases[] = {
      {"piano, format 0", MidiFile(0, {piano}), MidiFile(0, {piano}), 0.5},
      {"strings, format 1", MidiFile(1, {{Tempo(0, 500000)}, strings}), MidiFile(1, {{Tempo(0, 500000)}, strings}),
       1.0},
      {"tempo change", MidiFile(0, {tempoChange}), MidiFile(0, {tempoChange}), 1.25},
      {"organ held at the end", MidiFile(0, {organEnd}), MidiFile(0, {organReleased}), 0.5},
  };
  constexpr int kFloor = 16;  // above the reference's dither
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("piece.mid", std::ios::binary).write(c.file.data(), static_cast<std::streamsize>(c.file.size()));
    std::ofstream("reference.mid", std::ios::binary)
        .write(c.reference.data(), static_cast<std::streamsize>(c.reference.size()));
    ASSERT_TRUE(Shell("fluidsynth -ni -F ref.wav -r 44100 /usr/share/sounds/sf2/default-GM.sf2 reference.mid"));
    ASSERT_TRUE(Shell("sox ref.wav -e signed -b 16 -c 2 -t raw ref.raw"));
    const std::vector<int16_t> reference = ReadInt16("ref.raw");
    ASSERT_EQ(PlayMusicFile("piece.mid", 1), 0);
    std::vector<int16_t> heard;
    long endedAt = -1;
    for (int i = 0; i < 2000 && endedAt < 0; ++i) {
      std::vector<int16_t> part = PullPumping(441);
      heard.insert(heard.end(), part.begin(), part.end());
      if (IsMusicPlaying() == 0) endedAt = static_cast<long>(heard.size() / 2);
    }
    ASSERT_GE(endedAt, 0) << "the music ends";
    std::vector<int16_t> after = PullPumping(kRate / 2);
    heard.insert(heard.end(), after.begin(), after.end());
    const long onset = Onset(heard), refOnset = Onset(reference);
    ASSERT_GE(onset, 0);
    ASSERT_GE(refOnset, 0);
    const long end = SoundEnd(heard, kFloor) - onset, refEnd = SoundEnd(reference, kFloor) - refOnset;
    EXPECT_NEAR(end, refEnd, kRate / 100) << "sounding length in frames (reference " << refEnd << ")";
    EXPECT_GE(refEnd, static_cast<long>(c.lastEventSeconds * kRate) + kRate / 20) << "the reference has a release";
    // The release carries the energy fluidsynth gives it.
    const long release = static_cast<long>(c.lastEventSeconds * kRate);
    const double tail = Energy(heard, onset + release, onset + end + kRate / 10);
    const double refTail = Energy(reference, refOnset + release, refOnset + refEnd + kRate / 10);
    EXPECT_NEAR(tail / refTail, 1.0, 0.05) << "energy after the last event";
    EXPECT_GE(endedAt, onset + end - 441) << "the music counts as ended once its sound has died away";
    EXPECT_EQ(StopMusic(), 0);
  }
}

TEST_F(MusicTest, LoopingPlayStartsAgainAtTheEnd) {
  const int handle = LoadMusicFile("a.mid");
  ASSERT_NE(handle, -1);
  ASSERT_EQ(PlayMusicHandle(handle, 3), 0) << Log();
  PullPumping(kRate * 6 / 5);
  const int late = QueryMusicHandlePosition(handle);
  EXPECT_GE(late, 1150);
  int restarted = -1;
  for (int i = 0; i < 200 && restarted == -1; ++i) {
    PullPumping(441);
    const int now = QueryMusicHandlePosition(handle);
    if (now >= 0 && now < late) restarted = now;
  }
  EXPECT_GE(restarted, 0) << "the position went back to the start";
  EXPECT_EQ(IsMusicHandlePlaying(handle), 1);
  EXPECT_EQ(StopMusicHandle(handle), 0);
  EXPECT_EQ(IsMusicHandlePlaying(handle), 0);
  EXPECT_EQ(QueryMusicHandlePosition(handle), -1);
}

TEST_F(MusicTest, PlayTypeNormalReturnsAfterTheMusicsLength) {
  std::atomic<bool> done{false};
  std::atomic<uint64_t> pulled{0};
  std::thread device([&] {
    std::vector<int16_t> out(441 * 2);
    while (!done) pulled += audio::Audio_ManualPull(out.data(), 441, 50);
  });
  const int result = PlayMusicFile("a.mid", 0);
  const uint64_t atReturn = pulled;
  done = true;
  device.join();
  EXPECT_EQ(result, 0);
  EXPECT_GE(atReturn, static_cast<uint64_t>(kRate * 5 / 4)) << "the second note ends at 1.25 s";
  EXPECT_EQ(IsMusicPlaying(), 0);
}

TEST_F(MusicTest, DataTheSequencerRefusesPlaysAsASound) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.2 sine 440"));
  ASSERT_EQ(PlayMusicFile("a.wav", 1), 0);
  EXPECT_EQ(Music_OneShotIsSound(), 1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MUSIC), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  for (int i = 0; i < 300 && IsMusicPlaying() == 1; ++i) PullPumping(441);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(StopMusic(), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), 0);
}

TEST_F(MusicTest, WithoutASoundfontTheMidiFallsBackAndFailsCleanly) {
  winmm::Mci_SetSoundFont("missing.sf2");
  EXPECT_EQ(PlayMusicFile("a.mid", 1), -1);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(Music_OneShotHandle(), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MUSIC), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), 0);
  std::string image = ReadFile("a.mid");
  EXPECT_EQ(PlayMusicFromMemory(image.data(), image.size(), 1), -1);
  EXPECT_EQ(PlayMusicFile("missing.mid", 1), -1);
  EXPECT_TRUE(Has(Log(), "Music File Open Error : "));
}

// Mode 1 on the platform's DirectMusic: the same file sounds as fluidsynth
// renders it, the position counts the performance's clock, the per-frame
// step sees the end, and the master volume at 0 silences it.
TEST_F(MusicTest, DirectMusicModePlaysThroughThePerformance) {
  ASSERT_TRUE(Shell("fluidsynth -ni -F ref.wav -r 44100 /usr/share/sounds/sf2/default-GM.sf2 a.mid"));
  ASSERT_TRUE(Shell("sox ref.wav -e signed -b 16 -c 2 -t raw ref.raw"));
  std::vector<int16_t> reference = ReadInt16("ref.raw");
  ASSERT_EQ(SelectMidiMode(1), 0);
  ASSERT_EQ(SoundSystem.MidiMode, 1);
  EXPECT_TRUE(Has(Log(), "Output port  Device0:"));
  // The performance's clock runs on: positions count from the play's start.
  PullPumping(4410);
  ASSERT_EQ(PlayMusicFile("a.mid", 1), 0) << Log();
  EXPECT_EQ(Music_OneShotIsSound(), 0);
  std::vector<int16_t> heard = PullPumping(kRate / 2);
  EXPECT_NEAR(QueryMusicPosition(), 500, 15);
  ExpectLikeMidiReference(heard, reference);
  for (int i = 0; i < 300 && IsMusicPlaying() == 1; ++i) PullPumping(441);
  EXPECT_EQ(IsMusicPlaying(), 0) << "the step saw the segment end";
  // A looping play keeps sounding past the end; at volume 0 it is silent.
  ASSERT_EQ(PlayMusicFile("a.mid", 3), 0);
  PullPumping(kRate * 3 / 2);
  EXPECT_EQ(IsMusicPlaying(), 1);
  std::vector<int16_t> loud = PullPumping(kRate / 4);
  EXPECT_GE(Onset(loud), 0) << "the second pass sounds";
  ASSERT_EQ(SetMusicVolume(0), 0);
  PullPumping(4410);  // the release of the notes
  std::vector<int16_t> quiet = PullPumping(kRate / 2);
  for (size_t i = 0; i < quiet.size(); ++i) ASSERT_EQ(quiet[i], 0) << i;
  EXPECT_EQ(StopMusic(), 0);
  EXPECT_EQ(SelectMidiMode(0), 0);
}

// Without a soundfont the performance still starts (sounds play on its
// DirectSound device) but a MIDI file does not play and leaves nothing behind.
TEST_F(MusicTest, DirectMusicModeWithoutASoundfontRefusesMidiCleanly) {
  winmm::Mci_SetSoundFont("missing.sf2");
  ASSERT_EQ(SelectMidiMode(1), 0);
  ASSERT_EQ(SoundSystem.MidiMode, 1);
  EXPECT_EQ(PlayMusicFile("a.mid", 1), -1);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(Music_OneShotHandle(), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MUSIC), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), 0);
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.2 sine 440"));
  const int sound = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(sound, -1);
  ASSERT_EQ(StartSound(sound, 1, 1), 0);
  EXPECT_GE(Onset(PullPumping(4410)), 0) << "sounds still play";
  EXPECT_EQ(SelectMidiMode(0), 0);
}

TEST_F(MusicTest, BackgroundSoundsTakeTheirDataKindFromTheName) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.WAV synth 0.2 sine 440"));
  ASSERT_TRUE(Shell("oggenc -Q -o b.ogg a.WAV"));
  const int wav = LoadBackgroundSound("a.WAV");
  const int ogg = LoadBackgroundSound("b.ogg");
  ASSERT_NE(wav, -1);
  ASSERT_NE(ogg, -1);
  SoundHandleData* a = SoundHandle_Lookup(wav, 0);
  EXPECT_EQ(a->StreamFlag, 1);
  EXPECT_EQ(a->Sources[0].DataKind, 3);
  SoundHandleData* b = SoundHandle_Lookup(ogg, 0);
  EXPECT_EQ(b->StreamFlag, 1);
  EXPECT_EQ(b->Sources[0].DataKind, 2);
  EXPECT_EQ(SoundCreate.Load.DataKind, 0) << "the data kind is restored";
}

}  // namespace
}  // namespace soundtest
