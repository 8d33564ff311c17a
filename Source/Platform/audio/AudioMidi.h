// Korvan platform layer: the General MIDI synthesiser shared by MCI's
// "sequencer" and DirectMusic's performance: FluidSynth with the system's
// General MIDI soundfont, its file player timed by the samples it renders
// (so playback follows the frames pulled from it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_player_t fluid_player_t;
typedef struct _fluid_midi_event_t fluid_midi_event_t;

namespace audio {

// The soundfont a new synthesiser loads: the test hook's path when one is
// set, else the first General MIDI soundfont of the system; empty when none.
std::string Midi_SoundFontPath();
// Test hook: the soundfont new synthesisers load (null: the system's).
void Midi_SetSoundFont(const char* path);
// A standard MIDI file: the header chunk, then as many track chunks as it
// names, each inside the data.
bool Midi_IsStandardFile(const uint8_t* data, size_t size);

class MidiSynth {
 public:
  MidiSynth() = default;
  MidiSynth(const MidiSynth&) = delete;
  MidiSynth& operator=(const MidiSynth&) = delete;
  ~MidiSynth();

  enum OpenResult { kOpened = 0, kNoSoundFont = 1, kNoMemory = 2, kBadSoundFont = 3 };
  // A synthesiser at `rate` frames a second with the soundfont loaded.
  // Without one, Load fails and Render leaves the frames as they are.
  OpenResult Open(uint32_t rate);
  // A new player of `data` (kept by the caller while it plays) at its
  // start, not yet playing, for `loops` passes (-1 endless); the synthesiser
  // is reset. false when FluidSynth refuses the data.
  bool Load(const uint8_t* data, size_t size, int loops);
  // As Load, but the synthesiser is left as it is: the voices still
  // sounding (the release of a pass that has ended) go on under the new
  // player, and the channels keep their programs and controllers.
  bool Reload(const uint8_t* data, size_t size, int loops);
  void Play();
  // From the next player on, a single pass is followed at once by the next,
  // unheard: the player goes on into it in the block that plays the pass's
  // last event, as from a file to the next, but holds its events back.
  // Commit makes it heard, Abandon drops it. The synthesiser is no longer
  // reset between the passes.
  void AnticipatePasses();
  // A pass has ended (its last event played) and the next is held back.
  bool Holding() const { return holding_; }
  // Holds the next pass back from now, at an end seen before the player
  // went on into it.
  void HoldNext() { holding_ = player_ != nullptr; }
  // Plays the events the next pass has held back at once, and its later
  // ones as they come; that pass is in turn followed by one held back.
  // false (and nothing changed) when no pass is held back or it held back
  // what cannot be played afterwards.
  bool Commit();
  // Drops the pass held back (the player); the synthesiser sounds on as it is.
  void Abandon();
  // Drops the player; the voices still sounding are cut.
  void Unload();
  // Renders interleaved float stereo.
  void Render(float* stereo, uint32_t frames);
  // Frames left in the synthesiser's current block: FluidSynth renders, and
  // its player sends events, a block at a time.
  uint32_t FramesToBlockEnd() const { return block_ - static_cast<uint32_t>(rendered_ % block_); }
  // The player has played its passes (or there is none).
  bool Finished() const;
  // Lets go of every note still held, pedals included, so that each goes
  // into its release.
  void ReleaseNotes();
  bool Loaded() const { return player_ != nullptr; }
  bool Started() const { return started_; }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_player_t* player_ = nullptr;
  bool started_ = false;
  int loops_ = 1;
  // An event held back: its type, channel and parameters, as the event
  // getters give them.
  struct HeldEvent {
    int type, channel, first, second;
  };
  // Room for the events of a quarter second of dense music; past the most
  // held, the pass is not committed (so many at once would not be music).
  static constexpr size_t kHeldReserve = 256, kMostHeld = 4096;
  bool anticipating_ = false;  // players hold the next pass back
  bool holding_ = false;       // the pass has ended: the next one's events are held
  bool unplayable_ = false;    // something held back cannot be replayed
  int lastTick_ = 0;           // the player's tick at its last event or block
  std::vector<HeldEvent> held_;
  uint32_t block_ = 64;    // FluidSynth's block, in frames
  uint64_t rendered_ = 0;  // frames rendered since the synthesiser was made

  bool NewPlayer(const uint8_t* data, size_t size, int loops);
  // The player's events while passes are anticipated.
  static int Route(void* synth, fluid_midi_event_t* event);
  void Hold(fluid_midi_event_t* event);
  // Tells a pass's end by the player's tick going back.
  void SeeTick();
};

}  // namespace audio
