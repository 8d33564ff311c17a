// Helpers for the soft sound tests: the sound system on the manual driver,
// the shell for sox and friends, and readers of raw sample files.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "KvSoftSound.h"
#include "KvSoundHandle.h"
#include "SoundTestSupport.h"

namespace soundtest {

inline uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class SoftSoundTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    SoundSystem.LimiterActive = 0;
    SoundSystem.LimiterGain = 1.0f;
    SoundSystem.LimiterCounter = 0;
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  static SoftSoundData* Rec(int handle) { return SoftSound_Lookup(handle, 1); }
  template <class T>
  static T* Data(int handle) {
    return static_cast<T*>(QuerySoftSoundDataPointer(handle));
  }
};

}  // namespace soundtest
