// Music through the MCI sequencer on the manual audio driver, with the
// library started on SDL's dummy video driver (its window receives the
// sequencer's notifications): a MIDI file written here plays as fluidsynth
// renders it, its position advances, it ends at its last event while the
// release of its notes sounds on, a looping play starts again at the end
// (on time even when the play for the next pass comes a frame late), a
// blocking play returns there, data the sequencer refuses plays as a
// sound, and background sounds take the data kind their name asks for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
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

// fluidsynth's render of `files` (MIDI files, which its player plays one
// after another, after options if any) with the library's soundfont, as
// int16 stereo at 44,100 Hz.
std::vector<int16_t> FluidsynthRender(const std::string& files) {
  EXPECT_TRUE(Shell("fluidsynth -ni -F ref.wav -r 44100 /usr/share/sounds/sf2/default-GM.sf2 " + files));
  EXPECT_TRUE(Shell("sox ref.wav -e signed -b 16 -c 2 -t raw ref.raw"));
  return ReadInt16("ref.raw");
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
  // Pulls n frames `period` frames at a time (a device period by default),
  // pumping messages between pulls.
  // With `pullsPerPump`, messages are pumped only after that many pulls, as
  // a game pumps once a frame while its output renders on.
  std::vector<int16_t> PullPumping(uint32_t frames, uint32_t period = 441, uint32_t pullsPerPump = 1) {
    std::vector<int16_t> out;
    uint32_t pulls = 0;
    for (uint32_t done = 0; done < frames; done += period) {
      std::vector<int16_t> part = Pull(std::min(period, frames - done));
      out.insert(out.end(), part.begin(), part.end());
      if (++pulls % pullsPerPump == 0) PumpMessages();
    }
    return out;
  }
};

TEST_F(MusicTest, MidiSoundsAsFluidsynthRendersItAndEndsByItsNotification) {
  const std::vector<int16_t> reference = FluidsynthRender("a.mid");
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
MidiEvent Control(uint32_t delta, int channel, int controller, int value) {
  return {delta, {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller), static_cast<uint8_t>(value)}};
}
MidiEvent Text(uint32_t delta) { return {delta, {0xFF, 0x01, 0x01, '.'}}; }

// The last frame of a stereo int16 signal louder than the floor, -1 when none.
long SoundEnd(const std::vector<int16_t>& stereo, int floor) {
  for (size_t i = stereo.size() / 2; i-- > 0;)
    if (std::abs(stereo[2 * i]) > floor || std::abs(stereo[2 * i + 1]) > floor) return static_cast<long>(i);
  return -1;
}
// The energy of frames [from, to) of one channel (0 left, 1 right) or, by
// default, of both.
double Energy(const std::vector<int16_t>& stereo, long from, long to, int channel = -1) {
  double sum = 0;
  for (long i = std::max(from, 0L); i < to && 2 * static_cast<size_t>(i) + 1 < stereo.size(); ++i) {
    for (int c = 0; c < 2; ++c)
      if (channel < 0 || c == channel) sum += double(stereo[2 * i + c]) * stereo[2 * i + c];
  }
  return sum;
}

// The frames at which one channel (0 left, 1 right) of a stereo int16 signal
// rises above `level` after at least `gap` frames at or below it; the first
// sound counts too.
std::vector<long> Onsets(const std::vector<int16_t>& stereo, int channel, int level, long gap) {
  std::vector<long> onsets;
  long quiet = gap;
  for (size_t i = 0; 2 * i + 1 < stereo.size(); ++i) {
    if (std::abs(stereo[2 * i + channel]) <= level) {
      ++quiet;
      continue;
    }
    if (quiet >= gap) onsets.push_back(static_cast<long>(i));
    quiet = 0;
  }
  return onsets;
}

// A second-long piece (120 bpm, 480 ticks a quarter) of two piano notes kept
// apart in the stereo image, without reverb or chorus: a high one on the
// right at its start (silent again well before the end) and a low one on the
// left from 0.5 s to `lowOff` ticks. The last event is at 960 ticks (1 s):
// the low note's release, or a text event after it has died away.
std::string TwoNotePiece(uint32_t lowOff) {
  const std::vector<MidiEvent> high = {Control(0, 0, 10, 127), Control(0, 0, 91, 0), Control(0, 0, 93, 0),
                                       NoteOn(0, 0, 84), NoteOff(120, 0, 84)};
  std::vector<MidiEvent> low = {Control(0, 1, 10, 0), Control(0, 1, 91, 0), Control(0, 1, 93, 0), NoteOn(480, 1, 48),
                                NoteOff(lowOff - 480, 1, 48)};
  if (lowOff < 960) low.push_back(Text(960 - lowOff));
  return MidiFile(1, {{Tempo(0, 500000)}, high, low});
}
void WriteFile(const char* name, const std::string& data) {
  std::ofstream(name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A piece counts as ended at its last event, and its notes sound out their
// release after that as fluidsynth renders the same file; a note still held
// when the file ends is let go there (its reference is the file with the
// note-off written).
TEST_F(MusicTest, MusicEndsAtItsLastEventAndTheReleaseSoundsOut) {
  const std::vector<MidiEvent> piano = {Tempo(0, 500000), NoteOn(0, 0, 60), NoteOff(480, 0, 60)};
  const std::vector<MidiEvent> strings = {Program(0, 1, 48), NoteOn(0, 1, 60), NoteOn(0, 1, 64), NoteOn(0, 1, 67),
                                          NoteOff(960, 1, 60), NoteOff(0, 1, 64), NoteOff(0, 1, 67)};
  const std::vector<MidiEvent> tempoChange = {Tempo(0, 500000), NoteOn(0, 0, 72), NoteOff(240, 0, 72),
                                              Tempo(0, 1000000), NoteOn(0, 0, 67), NoteOff(480, 0, 67)};
  const std::vector<MidiEvent> organHeld = {Tempo(0, 500000), Program(0, 0, 19), NoteOn(0, 0, 62)};
  std::vector<MidiEvent> organReleased = organHeld;
  organReleased.push_back(NoteOff(480, 0, 62));
  std::vector<MidiEvent> organEnd = organHeld;
  organEnd.push_back(Text(480));  // the file's last tick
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
    WriteFile("piece.mid", c.file);
    WriteFile("reference.mid", c.reference);
    const std::vector<int16_t> reference = FluidsynthRender("reference.mid");
    ASSERT_EQ(PlayMusicFile("piece.mid", 1), 0);
    // The piece's first frame is the first frame pulled.
    std::vector<int16_t> heard;
    long endedAt = -1;
    for (int i = 0; i < 2000 && endedAt < 0; ++i) {
      std::vector<int16_t> part = PullPumping(441);
      heard.insert(heard.end(), part.begin(), part.end());
      if (IsMusicPlaying() == 0) endedAt = static_cast<long>(heard.size() / 2);
    }
    ASSERT_GE(endedAt, 0) << "the music ends";
    // The last event takes effect at the start of the synthesiser's 64-frame
    // block on its clock of whole milliseconds; the end is seen after that
    // block's period has been pulled.
    const long lastEvent = static_cast<long>(c.lastEventSeconds * kRate);
    EXPECT_GE(endedAt, lastEvent) << "the music does not end before its last event";
    EXPECT_LE(endedAt, lastEvent + 64 + kRate / 1000 + 441) << "the music ends at its last event";
    const long refSounding = SoundEnd(reference, kFloor);
    std::vector<int16_t> after = PullPumping(static_cast<uint32_t>(std::max(0L, refSounding - endedAt) + kRate / 2));
    heard.insert(heard.end(), after.begin(), after.end());
    const long onset = Onset(heard), refOnset = Onset(reference);
    ASSERT_GE(onset, 0);
    ASSERT_GE(refOnset, 0);
    const long end = SoundEnd(heard, kFloor) - onset, refEnd = SoundEnd(reference, kFloor) - refOnset;
    EXPECT_NEAR(end, refEnd, kRate / 100) << "sounding length in frames (reference " << refEnd << ")";
    EXPECT_GE(refEnd, lastEvent + kRate / 20) << "the reference has a release";
    // The release carries the energy fluidsynth gives it.
    const double tail = Energy(heard, onset + lastEvent, onset + end + kRate / 10);
    const double refTail = Energy(reference, refOnset + lastEvent, refOnset + refEnd + kRate / 10);
    EXPECT_NEAR(tail / refTail, 1.0, 0.05) << "energy after the last event";
    EXPECT_EQ(StopMusic(), 0);
  }
}

// A looping piece starts each pass when the last one's last event has played,
// as fluidsynth's player goes from a file to the next (the reference renders
// the file three times in a row on one synthesiser, not reset in between),
// and the release of notes ending at the last event sounds on under the next
// pass's start. The device is pulled and the messages pumped every 64
// frames, so the end's notification comes back within a synthesiser block.
TEST_F(MusicTest, LoopingPassesStartAtTheLastEventOverTheLastRelease) {
  constexpr long kPass = kRate;  // the last event at 1 s
  // fluidsynth's player acts at the start of 64-frame synthesiser blocks, on
  // a clock of whole milliseconds: an event takes effect up to a block and a
  // millisecond late. A new pass starts in the block after the one that
  // played the end.
  constexpr long kBlock = 64, kMs = kRate / 1000;
  struct Case {
    const char* name;
    uint32_t lowOff;
    bool releaseAtEnd;
  } cases[] = {{"the last event after the sound", 720, false}, {"the last event lets a note go", 960, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("loop.mid", TwoNotePiece(c.lowOff));
    const std::vector<int16_t> reference = FluidsynthRender("-o player.reset-synth=0 loop.mid loop.mid loop.mid");
    ASSERT_EQ(PlayMusicFile("loop.mid", 3), 0);
    // Into the third pass's low note.
    std::vector<int16_t> heard = PullPumping(2 * kPass + kRate * 3 / 5, 64);
    // The high note on the right marks each pass's start.
    const std::vector<long> starts = Onsets(heard, 1, 200, kRate / 4);
    const std::vector<long> refStarts = Onsets(reference, 1, 200, kRate / 4);
    std::string found;
    for (long at : starts) found += " " + std::to_string(at);
    ASSERT_EQ(starts.size(), 3u) << "passes heard at frames" << found;
    ASSERT_EQ(refStarts.size(), 3u);
    for (long k = 1; k < 3; ++k) {
      SCOPED_TRACE("pass " + std::to_string(k + 1));
      const long refLate = refStarts[k] - refStarts[0] - k * kPass;
      const long late = starts[k] - starts[0] - k * kPass;
      EXPECT_GE(refLate, -k * kMs);
      EXPECT_LE(refLate, k * (kBlock + kMs)) << "fluidsynth's own passes";
      EXPECT_GE(late, -k * kMs) << late << " frames after " << k << " x the last event's time";
      EXPECT_LE(late, k * (2 * kBlock + kMs)) << late << " frames after " << k << " x the last event's time";
      if (!c.releaseAtEnd) continue;
      // The last pass's low note's release, on the left, under this pass's
      // start (a pass starts the reference's first-note attack, refStarts[0]
      // frames, before its first sound).
      const long from = starts[k - 1] - refStarts[0] + kPass, refFrom = refStarts[k - 1] - refStarts[0] + kPass;
      const double release = Energy(heard, from, from + kRate / 4, 0);
      const double refRelease = Energy(reference, refFrom, refFrom + kRate / 4, 0);
      ASSERT_GT(refRelease, 0.0);
      EXPECT_NEAR(release / refRelease, 1.0, 0.05) << "energy of the release under the next pass";
    }
    // A stop ends the music and every release at once.
    EXPECT_EQ(StopMusic(), 0);
    EXPECT_EQ(SoundEnd(PullPumping(4410), 0), -1) << "silence after the stop";
  }
}

// A second-long piece (120 bpm, 480 ticks a quarter) whose passes can be
// timed after their start: a high note on the right at its start and a low
// one on the left from 200 ms to 500 ms, without reverb or chorus; the last
// event, a text event, at 1 s.
std::string LateNotePiece() {
  const std::vector<MidiEvent> high = {Control(0, 0, 10, 127), Control(0, 0, 91, 0), Control(0, 0, 93, 0),
                                       NoteOn(0, 0, 84), NoteOff(120, 0, 84)};
  const std::vector<MidiEvent> low = {Control(0, 1, 10, 0), Control(0, 1, 91, 0), Control(0, 1, 93, 0),
                                      NoteOn(192, 1, 48), NoteOff(288, 1, 48), Text(480)};
  return MidiFile(1, {{Tempo(0, 500000)}, high, low});
}

// A looping piece whose notifications reach the window a game frame late
// (messages pumped every 20 pulls of 64 frames, 29 ms) still keeps its
// passes on the time of fluidsynth's passes of the file one after another:
// each pass's time runs from the last one's end, so the note 200 ms into a
// pass sounds on time, pass after pass, and only the start's note, played
// when the play comes, is late by up to the frame.
TEST_F(MusicTest, LoopingPassesKeepTheirTimeWhenThePlayComesAFrameLate) {
  constexpr long kPass = kRate, kBlock = 64, kMs = kRate / 1000;
  constexpr uint32_t kPullsPerPump = 20;
  constexpr long kLag = kPullsPerPump * kBlock;
  WriteFile("loop.mid", LateNotePiece());
  const std::vector<int16_t> reference =
      FluidsynthRender("-o player.reset-synth=0 loop.mid loop.mid loop.mid loop.mid");
  ASSERT_EQ(PlayMusicFile("loop.mid", 3), 0);
  std::vector<int16_t> heard = PullPumping(3 * kPass + kRate * 7 / 10, kBlock, kPullsPerPump);
  const std::vector<long> starts = Onsets(heard, 1, 200, kRate / 4), refStarts = Onsets(reference, 1, 200, kRate / 4);
  const std::vector<long> lows = Onsets(heard, 0, 200, kRate / 4), refLows = Onsets(reference, 0, 200, kRate / 4);
  std::string found;
  for (long at : lows) found += " " + std::to_string(at);
  ASSERT_EQ(refStarts.size(), 4u);
  ASSERT_EQ(refLows.size(), 4u);
  ASSERT_EQ(starts.size(), 4u);
  ASSERT_EQ(lows.size(), 4u) << "low notes heard at frames" << found;
  for (size_t k = 1; k < 4; ++k) {
    SCOPED_TRACE("pass " + std::to_string(k + 1));
    const long late = (lows[k] - starts[0]) - (refLows[k] - refStarts[0]);
    EXPECT_GE(late, -(2 * kBlock + kMs)) << "the low note, frames after fluidsynth's";
    EXPECT_LE(late, 2 * kBlock + kMs) << "the low note, frames after fluidsynth's";
    const long startLate = (starts[k] - starts[0]) - (refStarts[k] - refStarts[0]);
    EXPECT_GE(startLate, -(2 * kBlock + kMs)) << "the start's note, frames after fluidsynth's";
    EXPECT_LE(startLate, kLag + 2 * kBlock + kMs) << "the start's note, frames after fluidsynth's";
  }
  EXPECT_EQ(StopMusic(), 0);
}

// A piece played once whose notification comes a frame late: what follows
// its end is only the release of its own notes, as fluidsynth renders the
// file once; nothing of a next pass sounds.
TEST_F(MusicTest, APiecePlayedOnceEndsWithItsReleaseWhenTheCloseComesAFrameLate) {
  constexpr long kLastEvent = kRate, kBlock = 64;
  constexpr int kFloor = 16;  // above the reference's dither
  WriteFile("piece.mid", TwoNotePiece(960));
  const std::vector<int16_t> reference = FluidsynthRender("piece.mid");
  ASSERT_EQ(PlayMusicFile("piece.mid", 1), 0);
  std::vector<int16_t> heard = PullPumping(2 * kRate, kBlock, 20);
  EXPECT_EQ(IsMusicPlaying(), 0);
  const std::vector<long> starts = Onsets(heard, 1, 200, kRate / 4), refStarts = Onsets(reference, 1, 200, kRate / 4);
  ASSERT_EQ(refStarts.size(), 1u);
  ASSERT_EQ(starts.size(), 1u) << "the high note sounds once";
  const long start = starts[0] - refStarts[0];
  const long end = SoundEnd(heard, kFloor) - start, refEnd = SoundEnd(reference, kFloor);
  EXPECT_NEAR(end, refEnd, kRate / 100) << "sounding length in frames (reference " << refEnd << ")";
  const double after = Energy(heard, start + kLastEvent, start + 2 * kLastEvent);
  const double refAfter = Energy(reference, kLastEvent, 2 * kLastEvent);
  ASSERT_GT(refAfter, 0.0);
  EXPECT_NEAR(after / refAfter, 1.0, 0.05) << "energy after the last event";
  // A next pass would start with the high note on the right.
  const double right = Energy(heard, start + kLastEvent, start + kLastEvent + kRate / 5, 1);
  const double refRight = Energy(reference, kLastEvent, kLastEvent + kRate / 5, 1);
  EXPECT_LE(right, 2 * refRight + kRate / 5) << "on the right after the end (at most a step's worth above fluidsynth's)";
}

// A blocking play returns at the piece's last event, counted in the frames
// the device has taken: the device stops taking frames 100 ms after the
// last event and waits there for the return (however long the machine takes
// to get to it). The release of the last note then sounds out after the
// return as fluidsynth renders it.
TEST_F(MusicTest, BlockingPlayReturnsAtTheLastEventAndTheReleaseSoundsAfter) {
  WriteFile("piece.mid", TwoNotePiece(960));
  const std::vector<int16_t> reference = FluidsynthRender("piece.mid");
  const std::vector<long> refStarts = Onsets(reference, 1, 200, kRate / 4);
  ASSERT_FALSE(refStarts.empty());
  constexpr long kLastEvent = kRate, kBound = kLastEvent + kRate / 10;
  std::mutex lock;
  std::condition_variable returnedChanged;
  bool returned = false;
  std::vector<int16_t> heard;  // the device's frames, from before the play
  long start = -1;             // the piece's first frame there, once its first note is heard
  long atReturn = -1;
  std::thread device([&] {
    std::vector<int16_t> part(64 * 2);
    std::unique_lock<std::mutex> guard(lock);
    bool waited = false;
    while (!returned) {
      // Past the bound only when the play has not returned within a minute:
      // the test then fails instead of hanging.
      if (!waited && start >= 0 && static_cast<long>(heard.size() / 2) >= start + kBound) {
        waited = true;
        if (returnedChanged.wait_for(guard, std::chrono::seconds(60), [&] { return returned; })) break;
      }
      guard.unlock();
      const uint32_t got = audio::Audio_ManualPull(part.data(), 64, 50);
      guard.lock();
      for (uint32_t i = 0; i < got && start < 0; ++i) {
        // The high note on the right starts as it does in the reference.
        if (std::abs(part[2 * i + 1]) > 200) start = static_cast<long>(heard.size() / 2 + i) - refStarts[0];
      }
      heard.insert(heard.end(), part.begin(), part.begin() + 2 * got);
    }
  });
  const int result = PlayMusicFile("piece.mid", 0);
  {
    std::lock_guard<std::mutex> guard(lock);
    atReturn = static_cast<long>(heard.size() / 2);
    returned = true;
  }
  returnedChanged.notify_all();
  device.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
  ASSERT_GE(start, 0) << "the piece sounded";
  // The pull that plays the last event may still be under way at the return;
  // the device stops within a pull of the bound.
  EXPECT_GE(atReturn, start + kLastEvent - 64) << "the play does not return before the last event";
  EXPECT_LT(atReturn, start + kBound + 64) << "the play returns within 100 ms of the last event";
  // The release sounds on after the return.
  std::vector<int16_t> after = Pull(kRate);
  heard.insert(heard.end(), after.begin(), after.end());
  const double release = Energy(heard, start + kLastEvent, start + kLastEvent + kRate / 2, 0);
  const double refRelease = Energy(reference, kLastEvent, kLastEvent + kRate / 2, 0);
  ASSERT_GT(refRelease, 0.0);
  EXPECT_NEAR(release / refRelease, 1.0, 0.05) << "energy of the release after the last event";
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
  const std::vector<int16_t> reference = FluidsynthRender("a.mid");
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
