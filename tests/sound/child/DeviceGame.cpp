// A small game as a player runs it, for the sound-device tests: it starts the
// library window-less on the sound output its argument names ("wasapi", the
// default output; "dsound"; "waveout"; "xaudio2"), plays a looping 1,000 Hz tone of
// half full scale and pumps messages every 16 ms. It says "playing" once the
// tone started and "frames N" every 16 frames (about four times a second),
// so the test sees that the game goes on. It ends, saying "ended", when its
// standard input closes or reads "q"; any failure is one line "failed: ..."
// and exit code 1.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "KvSoftSound.h"
#include "KvSound.h"
#include "KvSoundLoad.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"

namespace {

constexpr int kRate = 44100;
constexpr double kToneHz = 1000.0;  // a whole number of periods in one second: the loop is seamless

int Fail(const char* step) {
  std::printf("failed: %s\n", step);
  std::fflush(stdout);
  return 1;
}

// True once standard input closed or said "q".
bool AskedToEnd() {
  pollfd in{0, POLLIN, 0};
  if (poll(&in, 1, 0) <= 0) return false;
  if ((in.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
  char c = 0;
  ssize_t n = read(0, &c, 1);
  return n <= 0 || c == 'q';
}

// One second of the tone as a sound handle.
int MakeTone() {
  const int soft = CreateSoftSoundOfFormat(2, 16, kRate, kRate, 0);
  if (soft < 0) return -1;
  for (int i = 0; i < kRate; ++i) {
    const int v = static_cast<int>(std::lround(16384.0 * std::sin(2.0 * M_PI * kToneHz * i / kRate)));
    if (StoreSoftSoundFrame(soft, i, v, v) != 0) return -1;
  }
  const int sound = LoadSoundFromSoftSound(soft, 1);
  DiscardSoftSound(soft);
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "wasapi";
  if (output == "dsound") {
    SetWasapiOutput(0, 0, 0, 0);
  } else if (output == "waveout") {
    SetWaveOutOutput(1, 0, 0);
  } else if (output == "xaudio2") {
    SetXAudio2Output(1);
  } else if (output != "wasapi") {
    return Fail("unknown output");
  }
  SetWindowlessMode(1);
  if (LibraryStartup() != 0) return Fail("start-up");
  const int tone = MakeTone();
  if (tone < 0) return Fail("tone");
  if (StartSound(tone, KV_PLAYTYPE_LOOP, 1) != 0) return Fail("play");
  std::printf("playing\n");
  std::fflush(stdout);
  for (long frame = 1; !AskedToEnd(); ++frame) {
    if (PumpMessages() != 0) return Fail("message pump");
    if (frame % 16 == 0) {
      std::printf("frames %ld\n", frame);
      std::fflush(stdout);
    }
    SleepThread(16);
  }
  LibraryShutdown();
  std::printf("ended\n");
  std::fflush(stdout);
  return 0;
}
