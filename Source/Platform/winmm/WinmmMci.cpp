// Korvan platform layer: winmm's MCI with one device type, the "sequencer",
// which plays a standard MIDI file through FluidSynth and a General MIDI
// soundfont. An open device is a stream of the audio output core: each
// render synthesises the frames the device takes, and FluidSynth's player
// runs on the synthesiser's sample clock, so playback follows the frames
// rendered (deterministic on the manual driver). When the file's last event
// has played, the device stops there and posts MM_MCINOTIFY to the window a
// play asked to be notified; the notes still held are let go, and the
// releases sound on as they would on a MIDI synthesiser of its own: under
// the next pass when the file is played again from its start, and after the
// device is closed, until they die away. A stop cuts them; a stop, a close or
// a new play ends a pending notification as aborted or superseded.
//
// A looping caller plays the file again from its start when it gets the
// notification, a message pump later, while the output has run on: a pass
// started only then would come late by that time, and the loop would drift
// against its beat pass after pass. So the player goes on into the next pass
// in the block that plays the end, as from a file to the next, but holds its
// events back: a play from the start within kLongestLagMs of the end makes
// it heard, the events due by then at once and the rest on their time from
// the end; anything else drops it unheard.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "audio/AudioMidi.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"
#include "winmm/Winmm.h"

namespace winmm {

namespace {

class Sequencer final : public audio::AudioStream {
 public:
  // 0 or an MCI error.
  MCIERROR Open(std::vector<uint8_t> data) {
    data_ = std::move(data);
    if (!audio::Midi_IsStandardFile(data_.data(), data_.size())) return MCIERR_INVALID_FILE;
    switch (synth_.Open(Format.Rate)) {
      case audio::MidiSynth::kOpened: break;
      case audio::MidiSynth::kNoMemory: return MCIERR_OUT_OF_MEMORY;
      default: return MCIERR_DEVICE_OPEN;
    }
    synth_.AnticipatePasses();
    return NewPlayer() ? 0 : MCIERR_INVALID_FILE;
  }

  // A player at the file's start. After the file's end (and no stop) the
  // synthesiser goes on as it is, its releases sounding under the new pass;
  // otherwise it starts afresh. Core lock held.
  bool NewPlayer() {
    const bool keep = atEnd_ && !stopped_;
    rendered_ = 0;
    atEnd_ = false;
    stopped_ = false;
    return keep ? synth_.Reload(data_.data(), data_.size(), 1) : synth_.Load(data_.data(), data_.size(), 1);
  }

  // The pass anticipated at the end goes on as the played one, its time and
  // position counted from the end. Core lock held.
  bool ContinueAnticipated() {
    if (!atEnd_ || stopped_ || sinceEnd_ > uint64_t{Format.Rate} * kLongestLagMs / 1000 || !synth_.Commit())
      return false;
    rendered_ = sinceEnd_;
    atEnd_ = false;
    return true;
  }

  uint32_t Available() override { return Running ? 1u << 20 : 0; }
  uint32_t Read(uint8_t* out, uint32_t frames) override {
    auto* samples = reinterpret_cast<float*>(out);
    // Until the last event has played, up to the end of a synthesiser block
    // at a time: the end is seen in the block that plays it.
    uint32_t done = 0;
    while (!atEnd_ && done < frames) {
      const uint32_t n = std::min(frames - done, synth_.FramesToBlockEnd());
      synth_.Render(samples + 2 * done, n);
      done += n;
      rendered_ += n;
      if (synth_.Finished() || synth_.Holding()) {
        // The device stops at the end; the notes still held go into their
        // release. The next pass goes on unheard until a play from the start.
        synth_.ReleaseNotes();
        synth_.HoldNext();
        atEnd_ = true;
        ended_ = true;
        quiet_ = 0;
        sinceEnd_ = 0;
      }
    }
    if (done == frames) return frames;
    // Past the end the voices sound out their release. It is over once the
    // output has stayed below half a 16-bit step for a while (voices fading
    // far below hearing, reverb included); one that never ends is cut after
    // kLongestReleaseSeconds.
    synth_.Render(samples + 2 * done, frames - done);
    float peak = 0.0f;
    for (uint32_t i = 2 * done; i < 2 * frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
    quiet_ = peak < kSilence ? quiet_ + (frames - done) : 0;
    sinceEnd_ += frames - done;
    // While the next pass may still be played, the device runs on (its time
    // runs on the frames rendered).
    if (synth_.Holding() && sinceEnd_ > uint64_t{Format.Rate} * kLongestLagMs / 1000) synth_.Abandon();
    if (synth_.Holding()) return frames;
    if (quiet_ >= Format.Rate / kQuietDivisor || sinceEnd_ >= uint64_t{Format.Rate} * kLongestReleaseSeconds) Running = 0;
    return frames;
  }
  void AfterRender() override {
    HWND window = nullptr;
    audio::Audio_Lock();
    if (ended_ && notify_ != nullptr) {
      window = notify_;
      notify_ = nullptr;
    }
    ended_ = false;
    audio::Audio_Unlock();
    if (window != nullptr) Post(window, MCI_NOTIFY_SUCCESSFUL);
  }

  void Post(HWND window, WPARAM status) const { user32::PostMessageW(window, MM_MCINOTIFY, status, static_cast<LPARAM>(Id)); }
  // Ends a pending notification with `status`. Core lock held.
  void EndNotification(WPARAM status) {
    if (notify_ == nullptr) return;
    Post(notify_, status);
    notify_ = nullptr;
  }

  MCIERROR Play(DWORD_PTR flags, const MCI_PLAY_PARMS* parameters) {
    audio::Audio_Lock();
    if ((flags & MCI_FROM) != 0 || atEnd_) {
      if ((flags & MCI_FROM) != 0 && parameters->dwFrom != 0) {
        synth_.Abandon();
        audio::Audio_Unlock();
        return MCIERR_OUTOFRANGE;  // only the file's start can be sought
      }
      if ((flags & MCI_FROM) == 0 || !ContinueAnticipated()) NewPlayer();
    }
    EndNotification(MCI_NOTIFY_SUPERSEDED);
    if ((flags & MCI_NOTIFY) != 0) notify_ = reinterpret_cast<HWND>(parameters->dwCallback);
    synth_.Play();
    ended_ = false;
    stopped_ = false;
    Running = 1;
    audio::Audio_Unlock();
    audio::Audio_NotifyData();
    return 0;
  }

  void Stop() {
    audio::Audio_Lock();
    Running = 0;
    stopped_ = true;
    synth_.Abandon();
    EndNotification(MCI_NOTIFY_ABORTED);
    audio::Audio_Unlock();
  }

  // Closing: ends a pending notification as aborted and tells whether the
  // releases after the file's end still sound (the device then goes on until
  // they die away); otherwise the device stops.
  bool Close() {
    audio::Audio_Lock();
    const bool releasing = atEnd_ && !stopped_ && Running != 0;
    synth_.Abandon();
    EndNotification(MCI_NOTIFY_ABORTED);
    if (!releasing) {
      Running = 0;
      stopped_ = true;
    }
    audio::Audio_Unlock();
    return releasing;
  }

  // Milliseconds played since the file's start.
  DWORD PositionMs() {
    audio::Audio_Lock();
    const uint64_t ms = Format.Rate != 0 ? rendered_ * 1000 / Format.Rate : 0;
    audio::Audio_Unlock();
    return static_cast<DWORD>(ms);
  }

  MCIDEVICEID Id = 0;

 private:
  static constexpr uint32_t kLongestReleaseSeconds = 10;
  static constexpr float kSilence = 1.0f / 65536.0f;
  static constexpr uint32_t kQuietDivisor = 50;  // 20 ms of silence end the release
  // The longest time from the end to the play of the next pass that still
  // keeps the pass on its time. A game hands the notification on at its
  // next frame's message pump while the output has rendered ahead by a
  // device period or two: some 10-60 ms, up to 100 ms more at 10 frames a
  // second. A later play comes after a stall; the events due by then, played
  // at once, would be a burst of notes rather than the music, so that pass
  // starts when it is played instead.
  static constexpr uint32_t kLongestLagMs = 250;

  std::vector<uint8_t> data_;
  audio::MidiSynth synth_;
  uint64_t rendered_ = 0;  // frames played from the file's start to its end
  bool atEnd_ = false;     // the file's events are played; the voices sound out
  bool stopped_ = false;   // stopped since the last play
  uint64_t sinceEnd_ = 0;  // frames rendered since the end
  uint32_t quiet_ = 0;     // frames of silence since the end
  bool ended_ = false;     // the end was reached in this render
  HWND notify_ = nullptr;
};

std::map<MCIDEVICEID, std::unique_ptr<Sequencer>>& Devices() {
  static std::map<MCIDEVICEID, std::unique_ptr<Sequencer>> devices;
  return devices;
}
MCIDEVICEID g_nextId = 1;

bool ReadWholeFile(const WCHAR* name, std::vector<uint8_t>* data) {
  std::string path;
  if (name == nullptr || !kernel32::Kernel32_LocatePath(reinterpret_cast<const char16_t*>(name), &path)) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) data->insert(data->end(), block, block + got);
  std::fclose(file);
  return true;
}

bool IsSequencerType(const WCHAR* type) {
  if (type == nullptr) return false;
  const char* expected = "sequencer";
  int i = 0;
  for (; type[i] != 0 && expected[i] != 0; ++i) {
    WCHAR c = type[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    if (c != static_cast<WCHAR>(expected[i])) return false;
  }
  return type[i] == 0 && expected[i] == 0;
}

MCIERROR OpenDevice(DWORD_PTR flags, MCI_OPEN_PARMSW* parameters) {
  if (parameters == nullptr) return MCIERR_NULL_PARAMETER_BLOCK;
  if ((flags & MCI_OPEN_TYPE) == 0 || !IsSequencerType(parameters->lpstrDeviceType)) return MCIERR_INVALID_DEVICE_NAME;
  if ((flags & MCI_OPEN_ELEMENT) == 0) return MCIERR_MISSING_PARAMETER;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(parameters->lpstrElementName, &data)) return MCIERR_FILE_NOT_FOUND;
  if (audio::Audio_AcquireDevice() != 0) return MCIERR_HARDWARE;
  auto device = std::make_unique<Sequencer>();
  const audio::AudioFormat out = audio::Audio_DeviceFormat();
  device->Format = audio::AudioFormat{out.Rate, 2, 32, 32, 1, 8};
  const MCIERROR error = device->Open(std::move(data));
  if (error != 0) {
    device.reset();
    audio::Audio_ReleaseDevice();
    return error;
  }
  device->Id = g_nextId++;
  audio::Audio_AddStream(device.get());
  parameters->wDeviceID = device->Id;
  Devices()[device->Id] = std::move(device);
  return 0;
}

void CloseDevice(MCIDEVICEID id) {
  auto found = Devices().find(id);
  std::unique_ptr<Sequencer> device = std::move(found->second);
  Devices().erase(found);
  if (device->Close()) {
    audio::Audio_HandOverStream(std::move(device));  // sounds out its releases
  } else {
    audio::Audio_RemoveStream(device.get());
    device.reset();
  }
  audio::Audio_ReleaseDevice();
}

}  // namespace

void Mci_SetSoundFont(const char* path) { audio::Midi_SetSoundFont(path); }

MCIERROR WINAPI mciSendCommandW(MCIDEVICEID id, UINT message, DWORD_PTR flags, DWORD_PTR parameter) {
  if (message == MCI_OPEN) return OpenDevice(flags, reinterpret_cast<MCI_OPEN_PARMSW*>(parameter));
  auto found = Devices().find(id);
  if (found == Devices().end()) return MCIERR_INVALID_DEVICE_ID;
  Sequencer* device = found->second.get();
  auto* generic = reinterpret_cast<MCI_GENERIC_PARMS*>(parameter);
  const HWND callback = (flags & MCI_NOTIFY) != 0 && generic != nullptr ? reinterpret_cast<HWND>(generic->dwCallback) : nullptr;
  switch (message) {
    case MCI_PLAY:
      if (parameter == 0 && (flags & (MCI_FROM | MCI_NOTIFY)) != 0) return MCIERR_NULL_PARAMETER_BLOCK;
      return device->Play(flags, reinterpret_cast<MCI_PLAY_PARMS*>(parameter));
    case MCI_STOP:
      device->Stop();
      if (callback != nullptr) device->Post(callback, MCI_NOTIFY_SUCCESSFUL);
      return 0;
    case MCI_CLOSE:
      CloseDevice(id);
      if (callback != nullptr) user32::PostMessageW(callback, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<LPARAM>(id));
      return 0;
    case MCI_SET: {
      auto* set = reinterpret_cast<MCI_SET_PARMS*>(parameter);
      if ((flags & MCI_SET_TIME_FORMAT) != 0 && (set == nullptr || set->dwTimeFormat != MCI_FORMAT_MILLISECONDS))
        return MCIERR_BAD_TIME_FORMAT;
      return 0;
    }
    case MCI_STATUS: {
      auto* status = reinterpret_cast<MCI_STATUS_PARMS*>(parameter);
      if (status == nullptr) return MCIERR_NULL_PARAMETER_BLOCK;
      if ((flags & MCI_STATUS_ITEM) == 0) return MCIERR_MISSING_PARAMETER;
      if (status->dwItem == MCI_SEQ_STATUS_PORT) {
        status->dwReturn = MIDI_MAPPER_PORT;
      } else if (status->dwItem == MCI_STATUS_POSITION) {
        status->dwReturn = device->PositionMs();
      } else {
        return MCIERR_UNSUPPORTED_FUNCTION;
      }
      return 0;
    }
    default: return MCIERR_UNRECOGNIZED_COMMAND;
  }
}

}  // namespace winmm
