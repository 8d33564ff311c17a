// The audio core's rate conversion: a waveOut stream at 44,100 Hz on the
// manual device at 48,000 Hz, pulled in pieces of many sizes, each on a
// thread of its own (as a device opened anew renders on a new thread), comes
// out as the linear interpolation of the written samples computed here. At
// the end of a piece the position may lie past the last frame read; that
// frame is held there, within a twelfth of a frame's step of the
// interpolation, and nothing past the frames read is touched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/AudioTestHooks.h"
#include "winmm/Winmm.h"

namespace {

TEST(AudioCoreResample, RaisingTheRateInterpolatesInPiecesOfEverySize) {
  constexpr uint32_t kDevice = 48000, kStream = 44100;
  audio::Audio_SetManualDriver(1, kDevice, 1);
  constexpr int kFrames = 8000;
  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * 2);
  for (int i = 0; i < kFrames; ++i) {
    samples[static_cast<size_t>(i) * 2] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * i / kStream)));
    samples[static_cast<size_t>(i) * 2 + 1] = static_cast<int16_t>(-samples[static_cast<size_t>(i) * 2]);
  }
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = kStream;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kStream * 4;
  HWAVEOUT out = nullptr;
  ASSERT_EQ(winmm::waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(samples.data());
  header.dwBufferLength = static_cast<DWORD>(samples.size() * 2);
  ASSERT_EQ(winmm::waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(winmm::waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);

  const double ratio = static_cast<double>(kStream) / kDevice;
  const double step = 12000.0 * 2 * M_PI * 440.0 / kStream / 32768.0;  // the largest change from frame to frame
  size_t done = 0;
  for (uint32_t piece : {1u, 1u, 2u, 7u, 512u, 13u, 480u, 1u, 100u, 999u, 3u, 256u}) {
    SCOPED_TRACE(piece);
    std::vector<float> mix(static_cast<size_t>(piece) * 2, 99.0f);
    uint32_t got = 0;
    std::thread renderer([&] { got = audio::Audio_ManualPull(mix.data(), piece, 2000); });
    renderer.join();
    ASSERT_EQ(got, piece);
    for (uint32_t k = 0; k < piece; ++k) {
      const double t = (done + k) * ratio;
      const size_t i = static_cast<size_t>(t);
      const double w = t - static_cast<double>(i);
      for (int c = 0; c < 2; ++c) {
        const double a = samples[i * 2 + c] / 32768.0, b = samples[(i + 1) * 2 + c] / 32768.0;
        ASSERT_NEAR(mix[k * 2 + c], a + (b - a) * w, step / 12 + 1e-6) << "frame " << done + k << ", channel " << c;
      }
    }
    done += piece;
  }
  winmm::waveOutReset(out);
  winmm::waveOutUnprepareHeader(out, &header, sizeof header);
  EXPECT_EQ(winmm::waveOutClose(out), MMSYSERR_NOERROR);
  audio::Audio_SetManualDriver(0, 0, 0);
  EXPECT_EQ(audio::Audio_StreamCount(), 0);
}

}  // namespace
