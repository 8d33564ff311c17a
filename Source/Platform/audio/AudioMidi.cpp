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
  player_ = new_fluid_player(synth_);
  if (player_ == nullptr) return false;
  if (fluid_player_add_mem(player_, data, size) != FLUID_OK) {
    Unload();
    return false;
  }
  loops_ = loops;
  fluid_player_set_loop(player_, loops);
  return true;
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
  started_ = false;
}

void MidiSynth::Render(float* stereo, uint32_t frames) {
  if (synth_ == nullptr || frames == 0) return;
  fluid_synth_write_float(synth_, static_cast<int>(frames), stereo, 0, 2, stereo, 1, 2);
  rendered_ += frames;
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
