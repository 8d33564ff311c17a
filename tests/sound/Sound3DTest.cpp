// 3D sound: the library's own distance, cone and pan model heard through the
// mixer (WASAPI) and through the DirectSound stand-in, against levels
// computed here from the geometry; one metre, the listener, cones, facing,
// reverb records and the playing-3D list.
#include "KvSound3D.h"
#include "KvSoundHandle.h"
#include "SoundTestSupport.h"

namespace soundtest {
namespace {

// Levels are hundredths of a decibel: -2000 gives 0.1. The floor of -10000 is exact silence, not
// the 0.00001 the formula would give.
double Gain(double level) { return level <= -10000 ? 0.0 : std::pow(10.0, level / 2000.0); }

// What the listener at the origin, facing +z with up +y (its side, to the
// left, is -x) and the start-up cone (150 and 330 degrees, volumes 1 and
// 0.75), hears of a sound at p with audible radius R: left and right factors.
void Expected(double px, double py, double pz, double R, double* left, double* right) {
  double len = std::sqrt(px * px + py * py + pz * pz);
  // Volume falls linearly to nothing at R: 5 away with R = 14 leaves 1 - 5 / 14 = 0.643.
  double f = len > R ? 0.0 : 1.0 - len / R, cone = 1.0, q = 0.0;
  if (len > 1e-6) {
    // The angle off the front is doubled because the cone angles span the whole opening. Straight
    // to the side gives a = 3.1416, a sixth of the way down the slope, so the cone factor is
    // 0.958; straight behind gives 6.283, beyond outer, hence 0.75.
    double a = 2.0 * std::acos(pz / len);
    const double inner = 2.617994, outer = 5.759587;
    cone = a < inner ? 1.0 : a > outer ? 0.75 : 1.0 + (a - inner) / (outer - inner) * (0.75 - 1.0);
    // Positive q means left. The limit of 0.8 leaves the far ear 1 - 0.8 = 0.2 of the sound even
    // when it is fully to one side.
    q = std::clamp(-px / len, -0.8, 0.8);
  }
  double a = f * cone * (q < 0 ? q + 1 : 1), b = f * cone * (q > 0 ? 1 - q : 1);
  auto level = [](double g) { return g <= 0 ? -10000 : std::clamp(static_cast<int>(2000.0 * std::log10(g)), -10000, 0); };
  // The two factors become one volume d, the louder side's, and one pan c, which dims only the
  // other side. Truncation to integers is part of the result: for {-5, 0, 0} the levels are -420
  // and -1818, so lv is 9580, rv is 8182, c = -10000 + 8540 = -1460 and the right side ends at
  // -1880. When both sides are silent neither branch runs, so nothing is divided by 0.
  int lv = level(a) + 10000, rv = level(b) + 10000, c = 0, d = lv - 10000;
  if (lv > rv) c = -10000 - static_cast<int>(-10000.0f / lv * rv);
  if (lv < rv) c = 10000 - static_cast<int>(10000.0f / rv * lv), d = rv - 10000;
  *left = Gain(d) * (c > 0 ? Gain(-c) : 1.0);
  *right = Gain(d) * (c < 0 ? Gain(c) : 1.0);
}

class Sound3DTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    WindowSystemState.logicalProcessors = 1;  // the per-tick 3D step runs only when the test calls it
    SoundSystem.LimiterActive = 0;
    SoundSystem.LimiterGain = 1.0f;
    SoundSystem.LimiterCounter = 0;
  }
  void TearDown() override {
    SetSoundCreate3DFlag(0);
    SoundTest::TearDown();
    // One metre cannot be changed while the output is open, so its reset comes after the base
    // class's teardown; 0 restores the scale of 1.
    SetSound3DOneMetre(0);
    WindowSystemState.logicalProcessors = 2;
  }

 public:
  // A constant 16-bit mono sound (made by sox, undithered) as a 3D sound.
  int Constant3D(int* value) {
    // A zero-frequency sine shifted by 0.3 is the same sample throughout, and -D keeps dither from
    // varying it, so a level can be read from a single frame.
    EXPECT_TRUE(Shell("sox -D -n -r 44100 -c 1 -b 16 c.wav synth 0.2 sine 0 dcshift 0.3"));
    EXPECT_TRUE(Shell("sox c.wav -t raw c.raw"));
    *value = ReadInt16("c.raw").at(100);
    SetSoundCreate3DFlag(1);
    int h = LoadSoundFile("c.wav", 1, -1);
    SetSoundCreate3DFlag(0);
    return h;
  }
  static std::vector<int16_t> PullFrames(uint32_t frames) { return Pull(frames); }
};

struct Place {
  double x, y, z;
  const char* what;
};
const Place kPlaces[] = {
    {20, 0, 0, "beyond the radius"},
    {0, 0, 0, "at the listener"},
    {0, 0, 5, "ahead"},
    {-5, 0, 0, "to the left"},
    {6, 0, 0, "to the right"},
    {-3, 0, -3, "behind left, inside the cone's slope"},
    {0, 0, -4, "straight behind"},
};

// Plays the constant sound from each place and compares one output frame with Expected. It is
// shared by the tests of both output paths and is not a member, so it needs the fixture passed in
// and Constant3D and PullFrames public.
void HearPlaces(Sound3DTest* test, int directSound) {
  int value = 0;
  int h = test->Constant3D(&value);
  ASSERT_NE(h, -1);
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.what);
    ASSERT_EQ(SetSound3DPosition(Vector3F{(float)place.x, (float)place.y, (float)place.z}, h), 0);
    ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
    // Only the last of the 2,000 frames is checked, because the first ones can be zeros already
    // waiting in the output ring. Samples are interleaved, so frame 1999 has its left value at
    // index 3998.
    std::vector<int16_t> out = Sound3DTest::PullFrames(2000);
    ASSERT_EQ(HaltSound(h, 0), 0);
    double l = 0, r = 0;
    Expected(place.x, place.y, place.z, 14.0, &l, &r);
    EXPECT_NEAR(out[1999 * 2], value * l, directSound ? 1.0 : 2.0);
    EXPECT_NEAR(out[1999 * 2 + 1], value * r, directSound ? 1.0 : 2.0);
  }
}

TEST_F(Sound3DTest, OwnModelInBlockMode) {
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_EQ(SoundSystem.SelfMixing, 1);
  HearPlaces(this, 0);
}

TEST_F(Sound3DTest, OwnModelOnDirectSound) {
  ASSERT_EQ(SetWasapiOutput(0, 0, 0, 0), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_EQ(SoundSystem.SelfMixing, 0);
  HearPlaces(this, 1);
}

TEST_F(Sound3DTest, SideSoundGivesPanPointEight) {
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  ASSERT_EQ(SetSound3DPosition(Vector3F{-2, 0, 0}, h), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  // The offset (-2, 0, 0) lies wholly to the side, a share of 1 that is limited to 0.8. The later
  // moves are made while the sound loops and must reach the buffer at once.
  EXPECT_FLOAT_EQ(b->Pan3D, 0.8f);
  ASSERT_EQ(SetSound3DPosition(Vector3F{20, 0, 0}, h), 0);
  EXPECT_FLOAT_EQ(b->VolumeFactor3D, 0.0f);
  ASSERT_EQ(SetSound3DPosition(Vector3F{0, 0, 0}, h), 0);
  EXPECT_FLOAT_EQ(b->VolumeFactor3D, 1.0f);
  EXPECT_FLOAT_EQ(b->Pan3D, 0.0f);
}

TEST_F(Sound3DTest, OneMetreScalesDistancesAndIsFixedWhileOpen) {
  ASSERT_EQ(SetSound3DOneMetre(100), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  ASSERT_NE(h, -1);
  // With 100 units to the metre, 300 is stored as 3 and the radius 1400 as 14, both in the handle
  // and in its buffer.
  ASSERT_EQ(SetSound3DPosition(Vector3F{300, 0, 0}, h), 0);
  ASSERT_EQ(SetSound3DRadius(1400, h), 0);
  SoundHandleData* s = SoundHandle_Lookup(h, 0);
  EXPECT_FLOAT_EQ(s->Position3D.x, 3.0f);
  EXPECT_FLOAT_EQ(s->Buffers[0].Position3D.x, 3.0f);
  EXPECT_FLOAT_EQ(s->Radius3D, 14.0f);
  EXPECT_FLOAT_EQ(s->Buffers[0].AudibleRadius, 14.0f);
  EXPECT_EQ(SetSound3DOneMetre(50), -1);
  EXPECT_FLOAT_EQ(SoundSystem.OneMetreScale, 100.0f);
  // The system has to be closed before the scale can change again. Zero and negative lengths then
  // mean no scale: 1, with the set flag cleared.
  ASSERT_EQ(TermSoundSystem(), 0);
  for (float length : {0.0f, -3.0f}) {
    ASSERT_EQ(SetSound3DOneMetre(length), 0);
    EXPECT_FLOAT_EQ(SoundSystem.OneMetreScale, 1.0f);
    EXPECT_EQ(SoundSystem.OneMetreScaleSet, 0);
  }
}

TEST_F(Sound3DTest, ListenerPlacementFormsAnOrthonormalFrame) {
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  SoundListener& l = SoundSystem.Listener;
  ASSERT_EQ(SetListenerPlacement(Vector3F{0, 0, 0}, Vector3F{0, 0, 10}, Vector3F{0, 1, 0}), 0);
  EXPECT_FLOAT_EQ(l.Front.z, 1.0f);
  EXPECT_FLOAT_EQ(l.Up.y, 1.0f);
  // Side is front x up: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0), which is the listener's left.
  EXPECT_FLOAT_EQ(l.Side.x, -1.0f);
  b->Dirty3D = 0;
  EXPECT_EQ(SetListenerPlacement(Vector3F{0, 0, 0}, Vector3F{0, 0, 10}, Vector3F{0, 1, 0}), 0);
  EXPECT_EQ(b->Dirty3D, 0) << "no change, no refresh";

  // This up vector leans along the front; its z part is removed and (0, 1, 0) remains.
  ASSERT_EQ(SetListenerPlacement(Vector3F{0, 0, 0}, Vector3F{0, 0, 1}, Vector3F{0, 1, 1}), 0);
  EXPECT_NEAR(l.Up.x, 0.0f, 1e-6);
  EXPECT_NEAR(l.Up.y, 1.0f, 1e-6);
  EXPECT_NEAR(l.Up.z, 0.0f, 1e-6);

  ASSERT_EQ(SetListenerPlacement(Vector3F{1, 2, 3}, Vector3F{4, 2, 3}, Vector3F{0, 1, 0}), 0);
  EXPECT_EQ(b->Dirty3D, 1) << "a change refreshes every 3D sound";
  EXPECT_FLOAT_EQ(l.Front.x, 1.0f);
  EXPECT_FLOAT_EQ(l.Side.z, 1.0f) << "front x up";

  // The point at the position, or an up vector along the front: refused, nothing changes.
  SoundListener before = l;
  // Neither case leaves a usable frame: the first has no direction, the second gives front x up =
  // 0, and scaling a zero vector to length 1 would yield NaN.
  EXPECT_EQ(SetListenerPlacement(Vector3F{5, 5, 5}, Vector3F{5, 5, 5}, Vector3F{0, 1, 0}), -1);
  EXPECT_EQ(SetListenerPlacement(Vector3F{0, 0, 0}, Vector3F{0, 3, 0}, Vector3F{0, 1, 0}), -1);
  EXPECT_EQ(std::memcmp(&before, &l, sizeof l), 0);
  for (float v : {l.Front.x, l.Front.y, l.Front.z, l.Side.x, l.Side.y, l.Side.z}) EXPECT_FALSE(std::isnan(v));
}

TEST_F(Sound3DTest, ConeAnglesAreBoundedAndOrdered) {
  ASSERT_EQ(InitSoundSystem(), 0);
  // 7 and -1 are limited to 2 pi and 0 and then swapped, so the inner angle does not exceed the
  // outer one.
  ASSERT_EQ(SetListenerConeAngles(7, -1), 0);
  EXPECT_FLOAT_EQ(SoundSystem.Listener.InnerAngle, 0.0f);
  EXPECT_FLOAT_EQ(SoundSystem.Listener.OuterAngle, 6.2831855f);
  int value = 0;
  int h = Constant3D(&value);
  ASSERT_EQ(SetSound3DConeAngles(3, 1, h), 0);
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  EXPECT_FLOAT_EQ(b->ConeInnerAngle, 1.0f);
  EXPECT_FLOAT_EQ(b->ConeOuterAngle, 3.0f);
}

TEST_F(Sound3DTest, FacingRefusesAPointAtThePlaceAndAnUpAlongTheFront) {
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  ASSERT_EQ(SetSound3DPosition(Vector3F{1, 0, 0}, h), 0);
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  // Seen from (1, 0, 0) the first point gives a zero direction and the second gives (0, 5, 0),
  // parallel to the up vector.
  EXPECT_EQ(SetSound3DFacing(Vector3F{1, 0, 0}, Vector3F{0, 1, 0}, h), -1);
  EXPECT_EQ(SetSound3DFacing(Vector3F{1, 5, 0}, Vector3F{0, 1, 0}, h), -1);
  EXPECT_FLOAT_EQ(b->Front3D.z, 1.0f) << "unchanged";
  ASSERT_EQ(SetSound3DFacingPoint(Vector3F{-1, 0, 0}, h), 0);
  EXPECT_FLOAT_EQ(b->Front3D.x, -1.0f);
  EXPECT_FLOAT_EQ(b->Up3D.y, 1.0f);
}

TEST_F(Sound3DTest, ReverbPresetsAndRecords) {
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  EXPECT_EQ(SetSoundReverbPreset(30, h), -1);
  EXPECT_EQ(SetSoundReverbPreset(-1, h), -1);
  EXPECT_EQ(SetAllSoundsReverbPreset(30, 0), -1);
  SoundReverbParams in{};
  in.WetDryMix = 42.5f;
  in.ReflectionsDelay = 17;
  in.ReverbDelay = 9;
  in.HighEQCutoff = 6;
  in.RoomSize = 77.0f;
  in.DecayTime = 1.25f;
  ASSERT_EQ(SetSoundReverbParams(&in, h), 0);
  SoundReverbParams out{};
  ASSERT_EQ(QuerySoundReverbParams(&out, h), 0);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  ASSERT_EQ(SetSoundReverbPreset(5, h), 0);
  ASSERT_EQ(QuerySoundReverbParams(&out, h), 0);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << "a preset number leaves the record";
  EXPECT_EQ(SoundHandle_Lookup(h, 0)->ReverbPreset, 5);
  EXPECT_EQ(QueryReverbPresetParams(&out, 0), -1) << "presets are XAudio2's";
}

TEST_F(Sound3DTest, BlockModeTickEmptiesThePlaying3DList) {
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  SoundHandleData* s = SoundHandle_Lookup(h, 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  EXPECT_EQ(s->InPlaying3DList, 1);
  // The second argument picks the reach: 1 for sounds in the playing-3D list, 0 for all 3D sounds.
  // Update3DSounds empties the list even though the sound still loops, so the same call misses it
  // afterwards.
  ASSERT_EQ(SetAllSoundsReverbPreset(7, 1), 0);
  EXPECT_EQ(s->ReverbPreset, 7) << "reached while in the playing-3D list";
  ASSERT_EQ(Update3DSounds(), 0);
  EXPECT_EQ(s->InPlaying3DList, 0);
  ASSERT_EQ(SetAllSoundsReverbPreset(9, 1), 0);
  EXPECT_EQ(s->ReverbPreset, 7) << "no longer in the list";
  ASSERT_EQ(SetAllSoundsReverbPreset(9, 0), 0);
  EXPECT_EQ(s->ReverbPreset, 9) << "every 3D sound";
}

TEST_F(Sound3DTest, NextPlayValuesAreUsedOnce) {
  ASSERT_EQ(InitSoundSystem(), 0);
  int value = 0;
  int h = Constant3D(&value);
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  ASSERT_EQ(SetSound3DPosition(Vector3F{1, 0, 0}, h), 0);
  // The next-play values override position and radius for one start without replacing them: the
  // second start returns to x = 1 and to the radius of 14.
  ASSERT_EQ(SetNextPlay3DPosition(Vector3F{5, 0, 0}, h), 0);
  ASSERT_EQ(SetNextPlay3DRadius(30, h), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_FLOAT_EQ(b->Position3D.x, 5.0f);
  EXPECT_FLOAT_EQ(b->AudibleRadius, 30.0f);
  ASSERT_EQ(HaltSound(h, 0), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_FLOAT_EQ(b->Position3D.x, 1.0f);
  EXPECT_FLOAT_EQ(b->AudibleRadius, 14.0f);
}

TEST_F(Sound3DTest, SoundsMadeWithout3DAreRefused) {
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 p.wav synth 0.05 sine 300"));
  int h = LoadSoundFile("p.wav", 1, -1);
  ASSERT_NE(h, -1);
  Vector3F v{1, 2, 3};
  SoundReverbParams r{};
  EXPECT_EQ(SetSound3DPosition(v, h), -1);
  EXPECT_EQ(SetSound3DRadius(3, h), -1);
  EXPECT_EQ(SetSound3DInnerRadius(3, h), -1);
  EXPECT_EQ(SetSound3DVelocity(v, h), -1);
  EXPECT_EQ(SetSound3DConeAngles(1, 2, h), -1);
  EXPECT_EQ(SetSound3DConeVolumes(1, 2, h), -1);
  EXPECT_EQ(SetSound3DFacing(v, Vector3F{0, 1, 0}, h), -1);
  EXPECT_EQ(SetNextPlay3DPosition(v, h), -1);
  EXPECT_EQ(SetNextPlay3DRadius(3, h), -1);
  EXPECT_EQ(SetNextPlay3DVelocity(v, h), -1);
  EXPECT_EQ(SetSoundReverbPreset(1, h), -1);
  EXPECT_EQ(SetSoundReverbParams(&r, h), -1);
  EXPECT_EQ(QuerySoundReverbParams(&r, h), -1);
}

TEST_F(Sound3DTest, EverythingFailsWhileTheOutputIsClosed) {
  Vector3F v{1, 2, 3};
  // InitSoundSystem is not called in this test. The placement itself is a valid one, so the closed
  // output is what makes it fail.
  EXPECT_EQ(SetListenerPlacement(v, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), -1);
  EXPECT_EQ(SetListenerVelocity(v), -1);
  EXPECT_EQ(SetListenerConeAngles(1, 2), -1);
  EXPECT_EQ(SetListenerConeVolumes(1, 2), -1);
  EXPECT_EQ(Refresh3DSounds(), -1);
  EXPECT_EQ(Update3DSounds(), -1);
  EXPECT_EQ(SetAllSoundsReverbPreset(1, 0), -1);
  SoundReverbParams r{};
  EXPECT_EQ(QueryReverbPresetParams(&r, 1), -1);
}

}  // namespace
}  // namespace soundtest
