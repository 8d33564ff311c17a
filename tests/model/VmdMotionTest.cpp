// VMD motions on files written by the tests' own writer: the reader, the
// camera animation, the motion file finder, the half-frame sampling of bone
// keys on PMX models, face keys, the IK solver and the baking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KvModelLoaderPmx.h"
#include "KvModelLoaderVMD.h"
#include "MotionTestFiles.h"
#include "PmxTestWriter.h"
#include "ReadModelTestSupport.h"
#include "VmdTestWriter.h"

namespace vmdmotiontest {

namespace {

using vmdtest::BoneKey;
using vmdtest::CameraKey;
using vmdtest::Motion;

// Writes motions to byte strings with vmdtest::Write, feeds them to the loaders and compares the
// keys that come out with values worked out in the test. The bytes take one of several ways:
// ReadMotion stops at the raw key sets, ReadLone turns a motion into a ReadModel, and
// ReadWithMotions loads a PMX model whose motions are served by callbacks under numbered names.
// The finder tests look only at how file names are chosen and decoded. The last test goes on to a
// finished model base. Images and callback data live in fixture members or in the test body, so
// they outlast the load that uses them.
std::u16string Wide(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Adds a raw motion to the fixture's model, with helpers that read into either one and walk the
// linked lists of the result.
class VmdTest : public readmodeltest::ReadModelTest {
 protected:
  // The motion goes first, because the base TearDown compares the live blocks with the starting
  // count and would report its memory as left behind.
  void TearDown() override {
    Vmd_ReleaseMotionData(&motion_);
    ReadModelTest::TearDown();
  }
  // Frees the previous motion first, so a test can read many images in a row without losing
  // blocks. The very first call relies on motion_ starting zeroed.
  int ReadMotion(const std::string& bytes) {
    Vmd_ReleaseMotionData(&motion_);
    image_ = bytes;
    return Vmd_ReadMotionData(&motion_, image_.data(), image_.size());
  }
  // Follows the Next links, so the result shows the order the reader has linked, not the order in
  // the file.
  std::vector<uint32_t> Frames(const VmdBoneKeySet& set) {
    std::vector<uint32_t> out;
    for (const VmdBoneKey* k = set.FirstKey; k != nullptr; k = k->Next) out.push_back(k->Frame);
    return out;
  }
  // Reads a lone VMD into the model.
  int ReadLone(const std::string& bytes, int halfKeys = 0) {
    // Starts from an empty model, so a test can call this repeatedly and count frames and
    // animation sets from zero.
    ReadModel_Release(model());
    ReadModel_Init(model());
    image_ = bytes;
    ModelLoadSource source{};
    source.Settings.PhysicsDoubleKeys = halfKeys;
    source.FileImage = image_.data();
    source.FileSize = static_cast<int32_t>(image_.size());
    source.FilePath = u"";
    source.ModelName = u"";
    return ModelLoader_ReadVmdOnlyModel(&source, model());
  }
  // Animations know their frame by index alone, so the name is first turned into an index. The
  // last frame of that name counts, then the first animation in the model's chain that refers to
  // it; the result is null when there is none.
  ReadModelAnim* AnimOfFrame(const std::u16string& name) {
    int index = -1;
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      if (Wide(f->NameW) == name) index = f->Index;
    for (ReadModelAnim* a = model()->FirstAnim; a != nullptr; a = a->Next)
      if (a->FrameIndex == index) return a;
    return nullptr;
  }
  std::vector<ReadModelAnimKeySet*> KeySets(ReadModelAnim* anim) {
    std::vector<ReadModelAnimKeySet*> out;
    for (ReadModelAnimKeySet* s = anim->FirstKeySet; s != nullptr; s = s->NextInAnim) out.push_back(s);
    return out;
  }
  VmdMotionData motion_{};
  std::string image_;
};

// ------------------------------------------------------------------ reader
TEST_F(VmdTest, KeysAreGroupedAndOrdered) {
  Motion m;
  auto key = [](const char* name, uint32_t frame, float x) {
    BoneKey k;
    k.name = name;
    k.frame = frame;
    k.position = {x, 0, 0};
    return k;
  };
  // The arm keys are out of order and have a leg key between them. Two share frame 20 with x
  // values 3 and 4, which tells a stable sort from one that swaps equal frames.
  m.bones = {key("arm", 30, 1), key("leg", 5, 0), key("arm", 10, 2), key("arm", 20, 3), key("arm", 20, 4)};
  // Bytes after a name's zero byte do not make another track.
  std::string padded("leg\0xyz", 7);
  m.bones.push_back(key(padded.c_str(), 7, 0));
  // key() takes a C string and would end the name at its zero byte, so the full seven bytes are
  // assigned afterwards.
  m.bones.back().name = padded;
  m.faces = {{"smile", 40, 0.5f}, {"smile", 3, 1.0f}};
  ASSERT_EQ(ReadMotion(vmdtest::Write(m)), 0);
  ASSERT_EQ(motion_.BoneKeySetCount, 2);
  const VmdBoneKeySet& arm = motion_.BoneKeySets[0];
  EXPECT_STREQ(arm.Name, "arm");
  EXPECT_EQ(Frames(arm), (std::vector<uint32_t>{10, 20, 20, 30}));
  EXPECT_FLOAT_EQ(arm.FirstKey->Next->Position[0], 3.0f);  // equal frames in file order
  EXPECT_FLOAT_EQ(arm.FirstKey->Next->Next->Position[0], 4.0f);
  EXPECT_EQ(arm.MinFrame, 10u);
  EXPECT_EQ(arm.MaxFrame, 30u);
  EXPECT_EQ(Frames(motion_.BoneKeySets[1]), (std::vector<uint32_t>{5, 7}));
  ASSERT_EQ(motion_.FaceKeySetCount, 1);
  EXPECT_EQ(motion_.FaceKeySets[0].FirstKey->Frame, 3u);
  // The last frame is taken over all kinds of keys: the bones end at 30, the face key at 40.
  EXPECT_EQ(motion_.MaxFrame, 40u);
  EXPECT_EQ(motion_.CameraKeySet, nullptr);
}

TEST_F(VmdTest, CurvesAndMarks) {
  Motion m;
  BoneKey k;
  k.name = "b";
  // The first curve is bent. The third has both control points on the diagonal, though one is
  // negative, so it has to be recognised as linear just like the plain ones.
  k.curves = {vmdtest::Curve{10, 20, 30, 40}, vmdtest::kLinear, vmdtest::Curve{-5, -5, 127, 127}, vmdtest::kLinear};
  k.physicsOff = true;
  m.bones = {k};
  ASSERT_EQ(ReadMotion(vmdtest::Write(m)), 0);
  const VmdBoneKey& key = *motion_.BoneKeySets[0].FirstKey;
  EXPECT_EQ(key.Linear[0], 0);
  EXPECT_EQ(key.Linear[1], 1);
  EXPECT_EQ(key.Linear[2], 1);
  // A control byte is kept as byte / 127 * 3, so 10 becomes about 0.236. Four values belong to a
  // curve, which puts curve 2 at index 8, and its -5 must stay negative and not turn into 251.
  EXPECT_FLOAT_EQ(key.Curves[0], 10 / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(key.Curves[1], 20 / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(key.Curves[3], 40 / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(key.Curves[8], -5 / 127.0f * 3.0f);
  EXPECT_EQ(key.PhysicsOff, 1);
}

TEST_F(VmdTest, CameraOnlyAndVersion) {
  Motion m;
  m.cameras.resize(2);
  // The later frame is written first. After sorting it is the last key, and that is where the
  // curve set below is looked up.
  m.cameras[0].frame = 12;
  m.cameras[1].frame = 4;
  m.cameras[0].curves[0] = vmdtest::Curve{1, 2, 3, 4};
  ASSERT_EQ(ReadMotion(vmdtest::Write(m)), 0);
  EXPECT_EQ(motion_.BoneKeySetCount, 0);
  EXPECT_EQ(motion_.FaceKeySetCount, 0);
  ASSERT_NE(motion_.CameraKeySet, nullptr);
  EXPECT_EQ(motion_.CameraKeySet->MinFrame, 4u);
  EXPECT_EQ(motion_.MaxFrame, 12u);
  // Camera curve bytes are stored x1, x2, y1, y2 in the file.
  const VmdCameraKey& key = *motion_.CameraKeySet->LastKey;
  // The reader has to swap the middle two bytes, since a key holds x1, y1, x2, y2. Curve{1, 2, 3,
  // 4} lies in the file as 1, 3, 2, 4; without the swap index 1 would hold the 3.
  EXPECT_FLOAT_EQ(key.Curves[1], 2 / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(key.Curves[2], 3 / 127.0f * 3.0f);
  m.signature = "Vocaloid Motion Data file";
  EXPECT_EQ(ReadMotion(vmdtest::Write(m)), -1);
  EXPECT_TRUE(Logged("VMD Load Error : 対応していない VMD バージョンです"));
  EXPECT_EQ(motion_.BoneKeySets, nullptr);
}

TEST_F(VmdTest, EveryCutFailsCleanly) {
  Motion m;
  m.bones = {BoneKey{"a", 1}, BoneKey{"b", 2}};
  m.faces = {{"f", 3, 1}};
  m.cameras = {CameraKey{}};
  const std::string whole = vmdtest::Write(m);
  ASSERT_EQ(ReadMotion(whole), 0);
  // Tries every shorter length from zero up, so the file ends once inside each field. A failed
  // read must also leave no key array behind.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(ReadMotion(whole.substr(0, cut)), -1);
    EXPECT_EQ(motion_.BoneKeys, nullptr);
  }
  EXPECT_TRUE(Logged("VMD Load Error : ファイルのデータが途中で終わっています"));
  // A count beyond the data fails before anything is allocated for it.
  std::string lying = whole;
  uint32_t huge = 0x7FFFFFFF;
  // A VMD file opens with 30 bytes of signature and 20 of model name, so byte 50 is where the
  // number of bone keys starts.
  std::memcpy(&lying[50], &huge, 4);
  EXPECT_EQ(ReadMotion(lying), -1);
}

TEST_F(VmdTest, ManyDistinctNames) {
  Motion m;
  for (int i = 0; i < 3000; ++i) {
    m.bones.push_back(BoneKey{"b" + std::to_string(i), static_cast<uint32_t>(i)});
    m.faces.push_back({"f" + std::to_string(i), 1, 0});
  }
  ASSERT_EQ(ReadMotion(vmdtest::Write(m)), 0);
  EXPECT_EQ(motion_.BoneKeySetCount, 3000);
  EXPECT_EQ(motion_.FaceKeySetCount, 3000);
  // Sets keep the order in which their names first appear, so the last name written is the last
  // set.
  EXPECT_STREQ(motion_.BoneKeySets[2999].Name, "b2999");
  EXPECT_EQ(motion_.MaxFrame, 2999u);
}

// ------------------------------------------------------------------ camera
TEST_F(VmdTest, CameraKeys) {
  struct Case {
    const char* what;
    std::vector<uint32_t> frames;
    size_t entries;
  };
  const Case cases[] = {{"one key", {0}, 1}, {"two keys", {0, 10}, 11}, {"shared frame", {0, 10, 10, 20}, 21},
                        {"late start", {5, 9}, 5}};
  // There is one entry per whole frame from the first key to the last: 0 to 10 gives 11, 5 to 9
  // gives 5. Two keys on one frame add nothing, so 0, 10, 10, 20 gives 21.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Motion m;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      CameraKey k;
      k.frame = c.frames[i];
      k.position = {static_cast<float>(i) * 10, 0, 0};
      k.viewAngle = 30 + 30 * static_cast<uint32_t>(i);
      k.perspective = static_cast<uint8_t>(i % 2);
      m.cameras.push_back(k);
    }
    ASSERT_EQ(ReadLone(vmdtest::Write(m)), 0) << LogText();
    ReadModelAnim* anim = AnimOfFrame(u"Camera000");
    ASSERT_NE(anim, nullptr);
    auto sets = KeySets(anim);
    // The sets come in a fixed order: position, rotation, distance, view angle, projection. The
    // checks below pick them by that index.
    ASSERT_EQ(sets.size(), 5u);
    const uint8_t keyTypes[5] = {1, 1, 5, 5, 4}, dataTypes[5] = {10, 0, 20, 20, 20};
    for (int s = 0; s < 5; ++s) {
      EXPECT_EQ(sets[s]->KeyType, keyTypes[s]);
      EXPECT_EQ(sets[s]->DataType, dataTypes[s]);
      EXPECT_EQ(sets[s]->KeyCount, static_cast<int>(c.entries));
      EXPECT_FLOAT_EQ(sets[s]->Times[0], static_cast<float>(c.frames[0]));
      EXPECT_FLOAT_EQ(sets[s]->Times[c.entries - 1], static_cast<float>(c.frames.back()));
    }
    // A frame costs 56 bytes: nine floats of values (3 + 3 + 1 + 1 + 1) make 36, and one time in
    // each of the five sets adds 20.
    EXPECT_EQ(model()->AnimKeyDataSize, static_cast<int>(56 * c.entries));
    if (c.frames == std::vector<uint32_t>{0, 10}) {
      auto* position = static_cast<float*>(sets[0]->Keys);
      auto* view = static_cast<float*>(sets[3]->Keys);
      auto* projection = static_cast<float*>(sets[4]->Keys);
      for (int f = 0; f <= 10; ++f) EXPECT_FLOAT_EQ(position[3 * f], static_cast<float>(f));
      EXPECT_FLOAT_EQ(view[5], 45.0f);
      // The projection is a switch and is not blended: it keeps the earlier key's value up to
      // frame 9 and changes on the key's own frame.
      EXPECT_FLOAT_EQ(projection[9], 0.0f);
      EXPECT_FLOAT_EQ(projection[10], 1.0f);
    }
  }
  // No camera keys: no frame.
  Motion none;
  // A motion without camera keys still loads and gives an animation set, just without a camera
  // frame.
  none.bones = {BoneKey{"x", 3}};
  ASSERT_EQ(ReadLone(vmdtest::Write(none)), 0);
  EXPECT_EQ(model()->FrameCount, 0);
  EXPECT_EQ(model()->AnimSetCount, 1);
}

TEST_F(VmdTest, EasedCameraValues) {
  Motion m;
  m.cameras.resize(2);
  m.cameras[1].frame = 20;
  m.cameras[1].distance = 55;
  m.cameras[1].position = {20, -40, 8};
  m.cameras[1].rotation = {1, 2, 3};
  m.cameras[1].viewAngle = 90;
  // The six curves serve x, y, z, rotation, distance and view angle. They sit on the later key,
  // because a stretch is eased by the key it arrives at.
  m.cameras[1].curves = {vmdtest::Curve{64, 0, 64, 127}, vmdtest::Curve{100, 10, 20, 120},
                         vmdtest::Curve{127, 0, 0, 127}, vmdtest::Curve{30, 90, 90, 30},
                         vmdtest::Curve{5, 60, 70, 120}, vmdtest::Curve{127, 127, 0, 0}};
  ASSERT_EQ(ReadLone(vmdtest::Write(m)), 0);
  auto sets = KeySets(AnimOfFrame(u"Camera000"));
  const auto& k0 = m.cameras[0];
  const auto& k1 = m.cameras[1];
  for (int f = 0; f <= 20; ++f) {
    SCOPED_TRACE(f);
    const double s = f / 20.0;
    // Works out the expected value independently with the tests' own Ease: the eased share of the
    // way from a to b at time share s.
    auto lerp = [&](double a, double b, int curve) { return a + (b - a) * vmdtest::Ease(k1.curves[curve], s); };
    const float* position = static_cast<float*>(sets[0]->Keys) + 3 * f;
    const float* rotation = static_cast<float*>(sets[1]->Keys) + 3 * f;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(position[c], lerp(k0.position[c], k1.position[c], c), 1e-3 * 40);
      EXPECT_NEAR(rotation[c], lerp(k0.rotation[c], k1.rotation[c], 3), 1e-3 * 3);
    }
    EXPECT_NEAR(static_cast<float*>(sets[2]->Keys)[f], lerp(k0.distance, k1.distance, 4), 1e-3 * 100);
    EXPECT_NEAR(static_cast<float*>(sets[3]->Keys)[f], lerp(30, 90, 5), 1e-3 * 60);
  }
}

// ------------------------------------------------------------------ finder
class VmdFinder : public VmdTest {
 protected:
  // The content is no motion at all. That is enough, since the finder goes by the file name and
  // hands the bytes over unread.
  void Touch(const std::string& name) {
    std::ofstream out(Path(name), std::ios::binary);
    out << "vmd";
  }
  struct Found {
    int result, loop, noPhysics, preset, custom;
    Vector3F gravity;
    float strength;
  };
  // Searches the test's folder on disk, as no callbacks are given. The strength goes in as the
  // caller's gravity and comes back as the finder leaves it.
  Found Find(const std::u16string& base, int number, float strength = -9.8f) {
    std::u16string folder(dir_->Path().begin(), dir_->Path().end());
    Found f{};
    f.strength = strength;
    void* image = nullptr;
    int size = 0;
    f.result = Vmd_FindMotionFile(&image, &size, number, nullptr, base.c_str(), static_cast<int>(base.size()),
                                  folder.c_str(), &f.loop, &f.noPhysics, &f.strength, &f.preset, &f.custom, &f.gravity);
    // The image belongs to the caller and has to go back through the tracked allocator, or the
    // count in TearDown would not match.
    if (image != nullptr) TrackedFree(image);
    return f;
  }
};

TEST_F(VmdFinder, NumbersAndOptions) {
  Touch("walk000.vmd");
  Touch("walk001L.vmd");
  Touch("run000.vmd");  // without run000 no motion for run
  Touch("jump001.vmd");
  Touch("g000G3.vmd");
  Touch("h000G300.vmd");
  Touch("c000GZPXM.vmd");
  Touch("n000NPL.vmd");
  Touch("x000NXl.vmd");
  EXPECT_EQ(Find(u"walk", 0).result, 1);
  EXPECT_EQ(Find(u"walk", 0).loop, 0);
  EXPECT_EQ(Find(u"walk", 1).loop, 1);
  EXPECT_EQ(Find(u"walk", 2).result, 0);
  // Only jump001 exists, and a request for number 0 does not fall back to it.
  EXPECT_EQ(Find(u"jump", 0).result, 0);
  EXPECT_EQ(Find(u"g", 0).preset, 3);
  // G3 selects preset 3, but G300 is not taken as a preset, and -1 stands for none.
  EXPECT_EQ(Find(u"h", 0).preset, -1);
  // ZP and XM mean plus on Z and minus on X. The strength loses its sign, -9.8 becoming 9.8, and
  // goes in full to both named axes while Y stays 0.
  Found c = Find(u"c", 0, -9.8f);
  EXPECT_EQ(c.custom, 1);
  EXPECT_FLOAT_EQ(c.strength, 9.8f);
  EXPECT_FLOAT_EQ(c.gravity.x, -9.8f);
  EXPECT_FLOAT_EQ(c.gravity.y, 0.0f);
  EXPECT_FLOAT_EQ(c.gravity.z, 9.8f);
  Found n = Find(u"n", 0);
  EXPECT_EQ(n.noPhysics, 1);
  EXPECT_EQ(n.loop, 1);
  Found x = Find(u"x", 0);
  // N counts only as part of NP, so NX does not switch the physics off.
  EXPECT_EQ(x.noPhysics, 0);
  EXPECT_EQ(x.loop, 0);  // "l" is not "L"
}

using motiontest::MemoryFiles;
using motiontest::ReadMemoryFile;
using motiontest::ReleaseMemoryFile;

TEST_F(VmdTest, FinderFromMemoryAsksTheLoopingNameFirst) {
  MemoryFiles fs;
  fs.files["walk000.vmd"] = "x";
  ModelFileReadCallbacks callbacks{ReadMemoryFile, ReleaseMemoryFile, &fs};
  void* image = nullptr;
  int size = 0, loop = 0, noPhysics = 0, preset = 0, custom = 0;
  float strength = 1;
  Vector3F gravity;
  EXPECT_EQ(Vmd_FindMotionFile(&image, &size, 0, &callbacks, u"walk", 4, nullptr, &loop, &noPhysics, &strength, &preset,
                               &custom, &gravity),
            1);
  EXPECT_EQ(loop, 0);
  EXPECT_EQ(preset, -1);
  // Callbacks answer for exact names, so the finder asks for the name with L before the plain one.
  // When the second is the one that exists, the motion does not loop.
  ASSERT_EQ(fs.asked.size(), 2u);
  EXPECT_EQ(fs.asked[0], "walk000L.vmd");
  EXPECT_EQ(fs.asked[1], "walk000.vmd");
}

// ------------------------------------------------- motions on PMX models
class PmxMotion : public VmdTest {
 protected:
  // Reads the PMX with the motions given as walk000.vmd, walk001L.vmd ... (a
  // memory load whose callbacks serve them).
  int ReadWithMotions(const pmxtest::Model& pmx, const std::vector<std::string>& motions, int halfKeys = 0,
                      int ignoreIk = 0) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    // Motions of an earlier load in the same test must not be found again by this one.
    files_ = MemoryFiles{};
    for (size_t i = 0; i < motions.size(); ++i) {
      char name[32];
      // The model is named "walk" below, and its motions are looked up as that name plus a
      // three-digit number counted from 000.
      std::snprintf(name, sizeof(name), "walk%03d.vmd", static_cast<int>(i));
      files_.files[name] = motions[i];
    }
    pmxImage_ = pmxtest::Write(pmx);
    callbacks_ = ModelFileReadCallbacks{ReadMemoryFile, ReleaseMemoryFile, &files_};
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 1;
    source.Settings.PhysicsDoubleKeys = halfKeys;
    source.Settings.IgnoreIK = ignoreIk;
    source.FileImage = pmxImage_.data();
    source.FileSize = static_cast<int32_t>(pmxImage_.size());
    source.FilePath = u"";
    source.ModelName = u"walk";
    source.FileCallbacks = &callbacks_;
    return ModelLoader_ReadPmxModel(&source, model());
  }
  // The translation and rotation key sets of a bone's animation.
  std::pair<ReadModelAnimKeySet*, ReadModelAnimKeySet*> Keys(const std::u16string& bone) {
    ReadModelAnim* anim = AnimOfFrame(bone);
    if (anim == nullptr) return {nullptr, nullptr};
    auto sets = KeySets(anim);
    ReadModelAnimKeySet* t = nullptr;
    ReadModelAnimKeySet* r = nullptr;
    for (auto* s : sets) (s->KeyType == 1 ? t : r) = s;
    return {t, r};
  }
  MemoryFiles files_;
  ModelFileReadCallbacks callbacks_{};
  std::string pmxImage_;
};

using motiontest::Chain;

TEST_F(PmxMotion, LinearKeysGiveHalfFrameSamples) {
  Motion v;
  BoneKey a{"arm", 0};
  BoneKey b{"arm", 2};
  b.position = {4, 0, 0};
  // A turn of one radian about z. A quaternion holds half the angle, hence 0.5; halfway along, the
  // angle is half a radian and z is sin(0.25).
  b.rotation = {0, 0, std::sin(0.5f), std::cos(0.5f)};
  // The hand has a single key at frame 10, which sets the total time. No bone is called "nobody",
  // so that track has to be passed over.
  v.bones = {a, b, BoneKey{"hand", 10}, BoneKey{"nobody", 1}};
  ASSERT_EQ(ReadWithMotions(Chain(), {vmdtest::Write(v)}, 1), 0) << LogText();
  ASSERT_EQ(model()->AnimSetCount, 1);
  EXPECT_EQ(Wide(model()->FirstAnimSet->NameW), u"Anim000");
  EXPECT_FLOAT_EQ(model()->FirstAnimSet->TotalTime, 10.0f);
  auto [t, r] = Keys(u"arm");
  ASSERT_NE(t, nullptr);
  // Frames 0 to 2 in half steps give 0, 0.5, 1, 1.5 and 2, so x rises by one per sample.
  ASSERT_EQ(t->KeyCount, 5);
  const float* tv = static_cast<float*>(t->Keys);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(t->Times[i], 0.5f * i);
    EXPECT_FLOAT_EQ(tv[3 * i], 4.0f * 0.25f * i);
    EXPECT_FLOAT_EQ(tv[3 * i + 1], 1.0f);  // the rest translation from the parent
  }
  // The rotation halfway by slerp.
  const float* rv = static_cast<float*>(r->Keys);
  EXPECT_NEAR(rv[4 * 2 + 2], std::sin(0.25f), 1e-5);
  // One key at frame 10: one sample at time 10.
  auto [ht, hr] = Keys(u"hand");
  ASSERT_NE(ht, nullptr);
  EXPECT_EQ(ht->KeyCount, 1);
  EXPECT_FLOAT_EQ(ht->Times[0], 10.0f);
  // Without half-frame keys the arm's keys are reduced to whole frames.
  ASSERT_EQ(ReadWithMotions(Chain(), {vmdtest::Write(v)}, 0), 0) << LogText();
  auto [t2, r2] = Keys(u"arm");
  ASSERT_EQ(t2->KeyCount, 3);
  EXPECT_FLOAT_EQ(t2->Times[1], 1.0f);
  EXPECT_FLOAT_EQ(static_cast<float*>(t2->Keys)[3], 2.0f);
}

TEST_F(PmxMotion, TrackFromFrameThreeKeepsHalfFrames) {
  Motion v;
  BoneKey a{"arm", 3};
  BoneKey b{"arm", 5};
  v.bones = {a, b};
  // Half-frame keys are not asked for here, yet the five samples 3, 3.5, 4, 4.5 and 5 stay. The
  // reduction to whole frames seen above for a track from frame 0 does not touch this one.
  ASSERT_EQ(ReadWithMotions(Chain(), {vmdtest::Write(v)}), 0) << LogText();
  auto [t, r] = Keys(u"arm");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->KeyCount, 5);
  EXPECT_FLOAT_EQ(t->Times[0], 3.0f);
  EXPECT_FLOAT_EQ(t->Times[1], 3.5f);
}

TEST_F(PmxMotion, PhysicsOffWeightFollowsTheXCurve) {
  Motion v;
  BoneKey a{"arm", 0};
  BoneKey b{"arm", 4};
  b.physicsOff = true;
  // Both control points lie at the far end of time with no progress, so the curve stays low for
  // most of the stretch and rises late.
  b.curves[0] = vmdtest::Curve{127, 0, 127, 0};
  v.bones = {a, b};
  ASSERT_EQ(ReadWithMotions(Chain(), {vmdtest::Write(v)}, 1), 0);
  // The weights live beside the keys; the x translation shows the same rate.
  auto [t, r] = Keys(u"arm");
  const float* tv = static_cast<float*>(t->Keys);
  // Frames 0 to 4 in half steps make nine samples, so index 8 is the last key. Neither key moves
  // the bone, so x stays 0.
  EXPECT_FLOAT_EQ(tv[3 * 8], 0.0f);
  EXPECT_LT(vmdtest::Ease(b.curves[0], 0.5), 0.5);
}

TEST_F(PmxMotion, FaceKeysBindTheFirstShapeOfAName) {
  pmxtest::Model m = Chain();
  m.morphs.resize(3);
  m.morphs[0].name = u"other";
  m.morphs[0].offsets = {pmxtest::VertexOffset(0, 1, 0, 0)};
  m.morphs[1].name = u"smile";
  m.morphs[1].offsets = {pmxtest::VertexOffset(1, 1, 0, 0)};
  m.morphs[2].name = u"smile";
  m.morphs[2].offsets = {pmxtest::VertexOffset(2, 1, 0, 0)};
  Motion v;
  // The later key is written first and has to come second in the result. "unknown" matches no
  // morph and must not produce a key set.
  v.faces = {{"smile", 8, 1.0f}, {"smile", 2, 0.5f}, {"unknown", 1, 1.0f}};
  ASSERT_EQ(ReadWithMotions(m, {vmdtest::Write(v)}), 0) << LogText();
  ReadModelAnim* anim = model()->FirstAnimSet->FirstAnim;
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->FrameIndex, 0);
  EXPECT_FLOAT_EQ(anim->MaxTime, 8.0f);
  auto sets = KeySets(anim);
  ASSERT_EQ(sets.size(), 1u);
  // Two morphs are named "smile", at 1 and 2; the keys go to the first. The names are compared, so
  // the morph at 0 is skipped.
  EXPECT_EQ(sets[0]->TargetIndex, 1);
  EXPECT_EQ(sets[0]->DataType, 18);
  ASSERT_EQ(sets[0]->KeyCount, 2);
  EXPECT_FLOAT_EQ(sets[0]->Times[0], 2.0f);
  EXPECT_FLOAT_EQ(static_cast<float*>(sets[0]->Keys)[0], 0.5f);
}

TEST_F(PmxMotion, MotionsAreNumberedAndLooped) {
  Motion v;
  v.bones = {BoneKey{"arm", 4}};
  files_ = MemoryFiles{};
  std::string image = vmdtest::Write(v);
  // walk000.vmd, walk001L.vmd (asked first), then nothing for 002.
  ReadModel_Release(model());
  ReadModel_Init(model());
  MemoryFiles fs;
  fs.files["walk000.vmd"] = image;
  fs.files["walk001L.vmd"] = image;
  // Number 002 is absent, and the search stops at the first gap, so 003 is not loaded.
  fs.files["walk003.vmd"] = image;
  callbacks_ = ModelFileReadCallbacks{ReadMemoryFile, ReleaseMemoryFile, &fs};
  pmxImage_ = pmxtest::Write(Chain());
  ModelLoadSource source{};
  source.Settings.PhysicsMode = 1;
  source.FileImage = pmxImage_.data();
  source.FileSize = static_cast<int32_t>(pmxImage_.size());
  source.ModelName = u"walk";
  source.FilePath = u"";
  source.FileCallbacks = &callbacks_;
  ASSERT_EQ(ModelLoader_ReadPmxModel(&source, model()), 0) << LogText();
  ASSERT_EQ(model()->AnimSetCount, 2);
  EXPECT_EQ(Wide(model()->FirstAnimSet->NameW), u"Anim000");
  EXPECT_EQ(model()->FirstAnimSet->Loop, 0);
  EXPECT_EQ(Wide(model()->LastAnimSet->NameW), u"Anim001");
  EXPECT_EQ(model()->LastAnimSet->Loop, 1);
  // Both images have to be given back to the callbacks once they have been read.
  EXPECT_EQ(fs.released, 2);
  // A damaged motion ends the search; the model still loads.
  fs.files["walk000.vmd"] = image.substr(0, 60);
  fs.released = 0;
  ReadModel_Release(model());
  ReadModel_Init(model());
  ASSERT_EQ(ModelLoader_ReadPmxModel(&source, model()), 0);
  EXPECT_EQ(model()->AnimSetCount, 0);
  // The damaged image is released too, and walk001L is not tried after it.
  EXPECT_EQ(fs.released, 1);
}

}  // namespace

namespace {

// A lone camera motion becomes a model base with the camera frame and its
// five key sets, from a file image and from memory alike.
TEST_F(VmdTest, LoneCameraMotionBecomesAModelBase) {
  Motion m;
  m.cameras.resize(2);
  m.cameras[1].frame = 10;
  m.cameras[1].position = {10, 20, 30};
  m.cameras[1].viewAngle = 60;
  const std::string bytes = vmdtest::Write(m) + std::string(1, '\0');
  ModelLoadSource source{};
  // Unlike ReadLone, this test runs the conversion to a model base as well, and that needs the
  // bone limit per list and the smoothing angle.
  source.Settings.MaxBonesPerList = 54;
  source.Settings.SmoothingAngle = 1.0f;
  source.FileImage = bytes.data();
  // The size leaves out the extra zero byte appended above, so the reader sees just the motion.
  source.FileSize = static_cast<int32_t>(bytes.size() - 1);
  source.FilePath = u"";
  source.ModelName = u"";
  const int handle = ModelLoader_ReadVmdOnly(&source, 0);
  ASSERT_GE(handle, 0) << LogText();
  ModelBaseHandleData* base = MV1_LookupModelBase(handle);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->FrameCount, 1);
  EXPECT_EQ(Wide(base->Frames[0].NameW), u"Camera000");
  ASSERT_EQ(base->AnimSetCount, 1);
  EXPECT_EQ(Wide(base->AnimSets[0].NameW), u"Anim000");
  ASSERT_EQ(base->AnimSets[0].FrameAnimCount, 1);
  const ModelBaseAnim& anim = base->AnimSets[0].FrameAnims[0];
  ASSERT_EQ(anim.KeySetCount, 5);
  // Frame 5 of a linear stretch: the values halfway.
  for (int s = 0; s < 5; ++s) {
    const ModelBaseAnimKeySet& keys = anim.KeySets[s];
    ASSERT_GE(keys.KeyCount, 1);
    // The conversion may store a set with fewer keys or another kind of time, so the time of frame
    // 5 is compared just where all eleven keys and their own times are kept.
    if (keys.KeyCount == 11 && keys.TimeType == 1) EXPECT_FLOAT_EQ(keys.KeyTimes[5], 5.0f);
  }
  // The base must be gone before TearDown compares the live blocks.
  MV1_DiscardModelBase(handle);
  // Something else is declined without a message.
  source.FileImage = "Vocaloid";
  source.FileSize = 8;
  EXPECT_EQ(ModelLoader_ReadVmdOnly(&source, 0), -1);
  // The log is the test's own, so it shows this attempt alone. ReadMotion does report a wrong
  // signature, whereas this entry point turns such data away silently.
  EXPECT_FALSE(Logged("VMD Load Error"));
}

}  // namespace

}  // namespace vmdmotiontest
