// Korvan platform layer: the General MIDI synthesiser over FluidSynth.
#include "audio/AudioMidi.h"

#include <fluidsynth.h>
#include "lazylib/LazyFluidsynth.h"

#include <cstring>

namespace audio {

namespace {

std::string g_midiSoundFont;
bool g_midiSoundFontSet = false;

uint32_t MidiBig32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

std::string Midi_SoundFontPath() {
  if (g_midiSoundFontSet) return g_midiSoundFont;
  for (const char* path : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                           "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
    if (fluid_is_soundfont(path)) return path;
  }
  return std::string();
}

void Midi_SetSoundFont(const char* path) {
  g_midiSoundFontSet = path != nullptr;
  g_midiSoundFont = path != nullptr ? path : "";
}

bool Midi_IsStandardFile(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 14 || std::memcmp(data, "MThd", 4) != 0 || MidiBig32(data + 4) < 6) return false;
  const uint32_t format = uint32_t(data[8]) << 8 | data[9];
  const uint32_t tracks = uint32_t(data[10]) << 8 | data[11];
  const uint32_t division = uint32_t(data[12]) << 8 | data[13];
  if (format > 2 || tracks == 0 || division == 0) return false;
  uint64_t at = 8 + uint64_t(MidiBig32(data + 4));
  uint32_t found = 0;
  while (found < tracks && at + 8 <= size) {
    const uint64_t length = MidiBig32(data + at + 4);
    if (at + 8 + length > size) return false;
    if (std::memcmp(data + at, "MTrk", 4) == 0) ++found;
    at += 8 + length;
  }
  return found == tracks;
}

MidiSynth::~MidiSynth() {
  Unload();
  if (synth_ != nullptr) delete_fluid_synth(synth_);
  if (settings_ != nullptr) delete_fluid_settings(settings_);
}

MidiSynth::OpenResult MidiSynth::Open(uint32_t rate) {
  const std::string font = Midi_SoundFontPath();
  if (font.empty()) return kNoSoundFont;
  settings_ = new_fluid_settings();
  if (settings_ == nullptr) return kNoMemory;
  fluid_settings_setnum(settings_, "synth.sample-rate", rate);
  fluid_settings_setstr(settings_, "player.timing-source", "sample");
  fluid_settings_setint(settings_, "synth.lock-memory", 0);
  synth_ = new_fluid_synth(settings_);
  if (synth_ == nullptr) return kNoMemory;
  const int block = fluid_synth_get_internal_bufsize(synth_);
  if (block > 0) block_ = static_cast<uint32_t>(block);
  if (fluid_synth_sfload(synth_, font.c_str(), 1) == FLUID_FAILED) return kBadSoundFont;
  return kOpened;
}

bool MidiSynth::Load(const uint8_t* data, size_t size, int loops) {
  Unload();
  if (synth_ == nullptr) return false;
  // Silenced after the reset: voices turned off before it sound on.
  fluid_synth_system_reset(synth_);
  fluid_synth_all_sounds_off(synth_, -1);
  return NewPlayer(data, size, loops);
}

bool MidiSynth::Reload(const uint8_t* data, size_t size, int loops) {
  if (synth_ == nullptr) return false;
  if (player_ != nullptr) {
    // Deleted without a stop: a stopping player silences the synthesiser.
    delete_fluid_player(player_);
    player_ = nullptr;
  }
  started_ = false;
  return NewPlayer(data, size, loops);
}

bool MidiSynth::NewPlayer(const uint8_t* data, size_t size, int loops) {
  holding_ = false;
  unplayable_ = false;
  held_.clear();
  lastTick_ = 0;
  player_ = new_fluid_player(synth_);
  if (player_ == nullptr) return false;
  if (fluid_player_add_mem(player_, data, size) != FLUID_OK) {
    Unload();
    return false;
  }
  loops_ = loops;
  // With passes anticipated, a single pass is played as an endless loop: the
  // player goes on into the next pass in the block that plays the last
  // event, and what it sends from there is held back until the pass is
  // committed.
  const bool anticipate = anticipating_ && loops == 1;
  fluid_player_set_loop(player_, anticipate ? -1 : loops);
  if (anticipate) {
    held_.reserve(kHeldReserve);
    fluid_player_set_playback_callback(player_, Route, this);
  }
  return true;
}

void MidiSynth::AnticipatePasses() {
  anticipating_ = true;
  // The channels keep their state from a pass to the next, and the voices
  // of one sound on under the next.
  if (settings_ != nullptr) fluid_settings_setint(settings_, "player.reset-synth", 0);
}

void MidiSynth::SeeTick() {
  const int tick = fluid_player_get_current_tick(player_);
  if (tick < lastTick_) holding_ = true;
  lastTick_ = tick;
}

int MidiSynth::Route(void* synth, fluid_midi_event_t* event) {
  auto* self = static_cast<MidiSynth*>(synth);
  self->SeeTick();
  if (!self->holding_) return fluid_synth_handle_midi_event(self->synth_, event);
  self->Hold(event);
  return FLUID_OK;
}

// Tempo changes act on the player itself (they come here too, and the
// synthesiser has no use for them), as do text and lyrics; the end of a
// track does not come. A system exclusive message's data cannot be read
// back, so a pass that holds one back cannot be committed. The event is the
// player's, valid for this call: its fields are copied.
void MidiSynth::Hold(fluid_midi_event_t* event) {
  const int type = fluid_midi_event_get_type(event);
  if (type < 0x80) return;  // a meta event
  if (type >= 0xF0 || held_.size() >= kMostHeld) {
    unplayable_ = true;
    return;
  }
  HeldEvent held{type, fluid_midi_event_get_channel(event), 0, 0};
  switch (type & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
      held.first = fluid_midi_event_get_key(event);
      held.second = fluid_midi_event_get_velocity(event);
      break;
    case 0xB0:
      held.first = fluid_midi_event_get_control(event);
      held.second = fluid_midi_event_get_value(event);
      break;
    case 0xE0: held.first = fluid_midi_event_get_pitch(event); break;
    default: held.first = fluid_midi_event_get_program(event); break;  // program, channel pressure
  }
  held_.push_back(held);
}

bool MidiSynth::Commit() {
  if (!holding_ || unplayable_ || player_ == nullptr) return false;
  fluid_midi_event_t* event = new_fluid_midi_event();
  if (event == nullptr) return false;
  for (const HeldEvent& held : held_) {
    fluid_midi_event_set_type(event, held.type);
    fluid_midi_event_set_channel(event, held.channel);
    switch (held.type & 0xF0) {
      case 0x80:
      case 0x90:
      case 0xA0:
        fluid_midi_event_set_key(event, held.first);
        fluid_midi_event_set_velocity(event, held.second);
        break;
      case 0xB0:
        fluid_midi_event_set_control(event, held.first);
        fluid_midi_event_set_value(event, held.second);
        break;
      case 0xE0: fluid_midi_event_set_pitch(event, held.first); break;
      default: fluid_midi_event_set_program(event, held.first); break;
    }
    fluid_synth_handle_midi_event(synth_, event);
  }
  delete_fluid_midi_event(event);
  held_.clear();
  holding_ = false;
  unplayable_ = false;
  return true;
}

void MidiSynth::Abandon() {
  if (!holding_) return;
  holding_ = false;
  held_.clear();
  // Deleted without a stop: a stopping player silences the synthesiser.
  delete_fluid_player(player_);
  player_ = nullptr;
  started_ = false;
}

void MidiSynth::Play() {
  if (player_ == nullptr || started_) return;
  fluid_player_play(player_);
  started_ = true;
}

void MidiSynth::Unload() {
  if (player_ != nullptr) {
    fluid_player_stop(player_);
    delete_fluid_player(player_);
    player_ = nullptr;
    if (synth_ != nullptr) fluid_synth_all_sounds_off(synth_, -1);
  }
  holding_ = false;
  held_.clear();
  started_ = false;
}

void MidiSynth::Render(float* stereo, uint32_t frames) {
  if (synth_ == nullptr || frames == 0) return;
  fluid_synth_write_float(synth_, static_cast<int>(frames), stereo, 0, 2, stereo, 1, 2);
  rendered_ += frames;
  // A pass whose next one sent nothing in the block that ended it.
  if (anticipating_ && player_ != nullptr && loops_ == 1) SeeTick();
}

void MidiSynth::ReleaseNotes() {
  if (synth_ == nullptr) return;
  constexpr int kSustain = 64, kSostenuto = 66;
  for (int channel = 0; channel < fluid_synth_count_midi_channels(synth_); ++channel) {
    fluid_synth_cc(synth_, channel, kSustain, 0);
    fluid_synth_cc(synth_, channel, kSostenuto, 0);
  }
  fluid_synth_all_notes_off(synth_, -1);
}

bool MidiSynth::Finished() const {
  if (player_ == nullptr) return true;
  if (fluid_player_get_status(player_) == FLUID_PLAYER_DONE) return true;
  // A single pass ends with its last tick even before the player notices.
  const int total = fluid_player_get_total_ticks(player_);
  return loops_ == 1 && total > 0 && fluid_player_get_current_tick(player_) >= total;
}

}  // namespace audio
