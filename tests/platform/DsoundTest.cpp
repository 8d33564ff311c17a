// The DirectSound stand-in on the audio core's manual driver: device set-up,
// buffer creation and its refusals, locks that wrap, cursors, and the mixed
// output against linear resampling and the volume and pan laws computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/AudioTestHooks.h"
#include "dsound/Dsound.h"
#include "dsound/DsoundTestHooks.h"
#include "ole32/Ole32.h"

namespace {

// Device rate given to the manual driver. The expected numbers below depend on it: a 22,050 Hz
// buffer moves one source frame for every two device frames, and the 8-bit buffer made at this
// rate is mixed without resampling.
constexpr uint32_t kDeviceRate = 44100;

// Block and byte rates are derived from the other fields so that they cannot disagree: mono 16-bit
// at 22,050 Hz gives 2 bytes a frame and 44,100 bytes a second, which is why a 44,100-byte buffer
// holds exactly one second.
WAVEFORMATEX Pcm(int channels, int rate, int bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  return f;
}

// Linear factor for a level in hundredths of a decibel: -600 is -6 dB, so 10^(-600/2000) = 0.501.
// The floor of -10000 is exact silence, where the formula alone would still give 0.00001.
double Gain(int level) { return level <= -10000 ? 0.0 : std::pow(10.0, level / 2000.0); }

// Gives each test an initialised device on the manual driver and owns the buffers put in
// `buffers_`. Tests start buffers, call Pull to make device time pass, then compare samples or
// cursors with exact values; with a free-running device those values could not be predicted.
class DsoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsound::Dsound_ClearFaults();
    // The manual driver goes in before the device is created, and TearDown takes it out only after
    // the device is gone.
    audio::Audio_SetManualDriver(1, kDeviceRate, 1);
    void* object = nullptr;
    ASSERT_EQ(ole32::CoCreateInstance(CLSID_DirectSound, nullptr, 0x17, IID_IDirectSound, &object), S_OK);
    ds_ = static_cast<IDirectSound*>(object);
    ASSERT_EQ(ds_->Initialize(nullptr), DS_OK);
    // Priority level is what lets the primary buffer take a format; the primary buffer test lowers
    // it later to see the refusal.
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    // Buffers go before their device, and both before the counts are read: one reference still
    // held would leave the live object count above zero. A test must therefore not release a
    // buffer that is in `buffers_`.
    for (IDirectSoundBuffer* b : buffers_) b->Release();
    if (ds_ != nullptr) ds_->Release();
    EXPECT_EQ(dsound::Dsound_LiveObjects(), 0);
    EXPECT_EQ(audio::Audio_StreamCount(), 0);
    audio::Audio_SetManualDriver(0, 0, 0);
    dsound::Dsound_ClearFaults();
  }

  // Creates a secondary buffer and hands its reference to the fixture, so callers use the pointer
  // but do not release it. A refused creation returns null, with the reason in `result` when one
  // is given. The format is copied because the description takes a pointer to non-const.
  IDirectSoundBuffer* Make(const WAVEFORMATEX& format, DWORD bytes, DWORD flags, HRESULT* result = nullptr) {
    WAVEFORMATEX f = format;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    HRESULT hr = ds_->CreateSoundBuffer(&desc, &b, nullptr);
    if (result != nullptr) *result = hr;
    if (b != nullptr) buffers_.push_back(b);
    return b;
  }
  static constexpr DWORD kControls = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                                     DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCSOFTWARE;

  // Writes from the start of the buffer. A lock at offset 0 no longer than the buffer cannot wrap,
  // so the data must fit in the first region and the second is merely passed back to Unlock. A
  // failed assertion leaves only this helper, not the calling test.
  static void Fill(IDirectSoundBuffer* b, const void* data, DWORD bytes) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(n1, bytes);
    std::memcpy(p1, data, n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }

  // Advances the device by `frames` and returns the mix as interleaved left and right floats,
  // hence two values a frame. The check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  static std::vector<float> Pull(uint32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(audio::Audio_ManualPull(out.data(), frames, 2000), frames);
    return out;
  }

  IDirectSound* ds_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
};

TEST(DsoundModule, EnumeratesOneDeviceThroughTheLoader) {
  HMODULE module = LoadLibraryA("DSound.DLL");
  ASSERT_NE(module, nullptr);
  auto enumerate = reinterpret_cast<LPDIRECTSOUNDENUMERATEW>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DirectSoundEnumerateW")));
  ASSERT_NE(enumerate, nullptr);
  int count = 0;
  // The lambda captures nothing, as it must to convert to a plain callback pointer, so the count
  // travels through `context`. The one device listed is the default, which has a null GUID.
  auto callback = [](LPGUID guid, const WCHAR* description, const WCHAR* module, LPVOID context) -> BOOL {
    EXPECT_EQ(guid, nullptr);
    EXPECT_NE(description[0], 0);
    EXPECT_NE(module, nullptr);
    ++*static_cast<int*>(context);
    return TRUE;
  };
  EXPECT_EQ(enumerate(callback, &count), DS_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(enumerate(nullptr, nullptr), DSERR_INVALIDPARAM);
  FreeLibrary(module);
}

TEST_F(DsoundTest, DeviceReportsStereo16BitPrimaryAndSecondaryRates) {
  DSCAPS caps{};
  EXPECT_EQ(ds_->GetCaps(&caps), DSERR_INVALIDPARAM) << "size not set";
  caps.dwSize = sizeof caps;
  ASSERT_EQ(ds_->GetCaps(&caps), DS_OK);
  EXPECT_NE(caps.dwFlags & DSCAPS_PRIMARYSTEREO, 0u);
  EXPECT_NE(caps.dwFlags & DSCAPS_PRIMARY16BIT, 0u);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
  EXPECT_GT(caps.dwTotalHwMemBytes, 0u);
  DWORD freeBefore = caps.dwFreeHwMemBytes;
  Make(Pcm(1, 22050, 16), 44100, kControls);
  ASSERT_EQ(ds_->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFreeHwMemBytes, freeBefore - 44100) << "a buffer takes its bytes";
  EXPECT_EQ(ds_->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
}

TEST_F(DsoundTest, PrimaryBufferTakesAFormatAtPriorityLevel) {
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  // Added by hand because it was not made through Make; otherwise TearDown would not release it.
  buffers_.push_back(primary);
  WAVEFORMATEX f = Pcm(2, 44100, 16);
  EXPECT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX read{};
  DWORD written = 0;
  ASSERT_EQ(primary->GetFormat(&read, sizeof read, &written), DS_OK);
  EXPECT_EQ(read.nSamplesPerSec, 44100u);
  EXPECT_EQ(read.nChannels, 2);
  WAVEFORMATEX bad = Pcm(2, 44100, 24);
  EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
  void* p = nullptr;
  DWORD n = 0;
  // Even priority level does not open the primary buffer's memory to a lock.
  EXPECT_EQ(primary->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);
  // The format accepted above is now refused, which shows that the level is checked at each call
  // and not just when the buffer is created.
  ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
}

TEST_F(DsoundTest, CreationRefusesBadDescriptionsAndHonoursTheFaultHook) {
  struct Case {
    WAVEFORMATEX format;
    DWORD bytes;
    DWORD flags;
    HRESULT expected;
  };
  // Rates of 99 and 200001 lie one step outside the accepted range of 100 to 200000, and the last
  // row shows that the upper limit itself is allowed.
  const Case cases[] = {
      {Pcm(1, 22050, 24), 4000, kControls, DSERR_BADFORMAT},
      {Pcm(3, 22050, 16), 4000, kControls, DSERR_BADFORMAT},
      {Pcm(1, 99, 16), 4000, kControls, DSERR_BADFORMAT},
      {Pcm(1, 200001, 16), 4000, kControls, DSERR_BADFORMAT},
      {Pcm(1, 22050, 16), 0, kControls, DSERR_INVALIDPARAM},
      {Pcm(1, 22050, 16), 4000, DSBCAPS_LOCHARDWARE, DSERR_INVALIDCALL},
      {Pcm(1, 200000, 16), 4000, kControls, DS_OK},
  };
  for (const Case& c : cases) {
    HRESULT hr = 0;
    Make(c.format, c.bytes, c.flags, &hr);
    EXPECT_EQ(hr, c.expected) << c.format.nChannels << " ch " << c.format.wBitsPerSample << " bits";
  }
  // The fault is used up by one creation, so the next one succeeds.
  dsound::Dsound_Faults()->FailCreate = 1;
  HRESULT hr = 0;
  EXPECT_EQ(Make(Pcm(1, 22050, 16), 4000, kControls, &hr), nullptr);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(Make(Pcm(1, 22050, 16), 4000, DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME, &hr), nullptr) << "the retry";
}

TEST_F(DsoundTest, LockWrapsIntoTwoRegionsAndControlsAreChecked) {
  IDirectSoundBuffer* b = Make(Pcm(1, 22050, 16), 44100, kControls);
  ASSERT_NE(b, nullptr);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // The lock runs past the end: 44100 - 43000 = 1100 bytes fit in the first region, and the other
  // 2900 continue at the buffer's start. The second pointer is thus the base, 43000 bytes below
  // the first.
  ASSERT_EQ(b->Lock(43000, 4000, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 1100u);
  EXPECT_EQ(n2, 2900u);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 43000);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // An offset equal to the size is already out of range, and a length may equal the size but not
  // exceed it.
  EXPECT_EQ(b->Lock(44100, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 44101, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(p1, 8, nullptr, 0), DSERR_INVALIDPARAM) << "a pointer not of this buffer";
  dsound::Dsound_Faults()->FailLock = 1;
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetFrequency(30000), DS_OK);
  EXPECT_EQ(b->SetFrequency(0), DS_OK);
  DWORD frequency = 0;
  ASSERT_EQ(b->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 22050u) << "0 restores the format's rate";
  EXPECT_EQ(b->SetCurrentPosition(44100), DSERR_INVALIDPARAM);

  // Made without DSBCAPS_CTRLFREQUENCY, so a rate that the first buffer accepted is refused here.
  IDirectSoundBuffer* plain = Make(Pcm(1, 22050, 16), 4000, DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->SetFrequency(30000), DSERR_CONTROLUNAVAIL);
}

TEST_F(DsoundTest, MixedOutputFollowsResamplingVolumeAndPan) {
  // A 16-bit mono ramp-and-tone at 22,050 Hz played at 33,075 Hz (0.75 source
  // frames per device frame), and an 8-bit stereo buffer at the device rate.
  const int frames16 = 4000;
  // The tone and ramp peak below 9000 + 96 * 20 = 10920, well inside 16 bits. Together with the
  // second buffer the mix stays under full scale, so clipping plays no part in the comparison.
  std::vector<int16_t> mono(frames16);
  for (int i = 0; i < frames16; ++i) mono[i] = static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.05) + i % 97 * 20));
  const int frames8 = 3000;
  std::vector<uint8_t> stereo(frames8 * 2);
  for (int i = 0; i < frames8; ++i) {
    stereo[i * 2] = static_cast<uint8_t>(128 + 60 * std::sin(i * 0.11));
    stereo[i * 2 + 1] = static_cast<uint8_t>(128 + 30 * std::cos(i * 0.07));
  }
  IDirectSoundBuffer* a = Make(Pcm(1, 22050, 16), frames16 * 2, kControls);
  IDirectSoundBuffer* b = Make(Pcm(2, kDeviceRate, 8), frames8 * 2, kControls);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Fill(a, mono.data(), frames16 * 2);
  Fill(b, stereo.data(), frames8 * 2);
  const int volumeA = -600, panA = 1500, volumeB = -250, panB = -4000;
  ASSERT_EQ(a->SetFrequency(33075), DS_OK);
  ASSERT_EQ(a->SetVolume(volumeA), DS_OK);
  ASSERT_EQ(a->SetPan(panA), DS_OK);
  ASSERT_EQ(b->SetVolume(volumeB), DS_OK);
  ASSERT_EQ(b->SetPan(panB), DS_OK);
  // Both start before anything is pulled, so device frame 0 is source frame 0 for each and one
  // index `k` serves both.
  ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  const int pulled = 6000;  // a ends after 4000 / 0.75 = 5333 frames, b loops twice
  std::vector<float> out = Pull(pulled);
  // Pan only attenuates the far side: +1500 lowers the left by 15 dB and leaves the right alone,
  // while -4000 lowers the right by 40 dB.
  const double aLeft = Gain(volumeA) * Gain(-panA), aRight = Gain(volumeA);
  const double bLeft = Gain(volumeB), bRight = Gain(volumeB) * Gain(panB);
  int worst = -1;
  double worstError = 0;
  for (int k = 0; k < pulled; ++k) {
    double left = 0, right = 0;
    // 33075 / 44100 = 0.75. Device frame 5 falls at 3.75, so it takes a quarter of sample 3 and
    // three quarters of sample 4.
    double p = k * 0.75;
    if (p < frames16) {
      int i = static_cast<int>(p);
      double f = p - i;
      // Past the last sample a one-shot buffer blends towards silence, not back to its start:
      // device frame 5333 falls at 3999.75 and mixes sample 3999 with zero.
      double s0 = mono[i] / 32768.0, s1 = i + 1 < frames16 ? mono[i + 1] / 32768.0 : 0.0;
      double v = s0 + (s1 - s0) * f;
      left += v * aLeft;
      right += v * aRight;
    }
    int j = k % frames8;
    // 8-bit samples are unsigned with silence at 128, unlike the signed 16-bit ones above.
    left += (stereo[j * 2] - 128) / 128.0 * bLeft;
    right += (stereo[j * 2 + 1] - 128) / 128.0 * bRight;
    double e = std::max(std::fabs(out[k * 2] - left), std::fabs(out[k * 2 + 1] - right));
    if (e > worstError) {
      worstError = e;
      worst = k;
    }
  }
  EXPECT_LT(worstError, 1e-5) << "at device frame " << worst;
  DWORD status = 0;
  ASSERT_EQ(a->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u) << "played once, stopped at its end";
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

TEST_F(DsoundTest, CursorsAdvanceWithTheDeviceAndTheWriteCursorLeads) {
  IDirectSoundBuffer* b = Make(Pcm(2, 22050, 16), 22050 * 4, kControls);
  ASSERT_NE(b, nullptr);
  // Starting from 1 makes the zeros below prove that both cursors were written.
  DWORD play = 1, write = 1;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u) << "a stopped buffer's cursors coincide";
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Pull(4410);  // 0.1 s: 2205 frames of the buffer
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 2205u * 4);
  // The write cursor leads by 220 whole frames, about 10 ms at 22,050 Hz.
  EXPECT_EQ(write, play + 220u * 4);
  // In all 44,541 device frames have now been pulled, or 22270.5 source frames. Less one loop of
  // 22050 that leaves 220.5, and the cursor reports whole frames: 220.
  Pull(44100 - 4410 + 441);  // one loop and 0.01 s more
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 220u * 4);
  ASSERT_EQ(b->Stop(), DS_OK);
  // Byte 88199 is the last of the buffer and lies in frame 22049, which starts at byte 88196.
  ASSERT_EQ(b->SetCurrentPosition(22050 * 4 - 1), DS_OK);
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 22049u * 4) << "a position inside a frame moves to its start";
  Pull(100);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 22049u * 4) << "a stopped buffer does not move";
}

}  // namespace
