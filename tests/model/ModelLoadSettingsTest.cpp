// The model load settings: setters and their refusals, the snapshot a load
// takes (and keeps while the settings change), the user loader table, the
// physics-excluded body-name words with their test in both passes and
// modes, and the split of a path into folder and model name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KvChar.h"
#include "KvFile.h"
#include "KvModel.h"

namespace {

// The tests share one global, ModelSystem: the setters write its fields, the getters and captures
// read them back, and the assertions look at the same fields directly. Both SetUp and TearDown put
// it back to its value-initialised state, so no test sees the settings, loaders or words of
// another.
class ModelLoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a model system that is already
    // started is not put through the setters. TearDown still runs.
    ASSERT_EQ(ModelSystem.Initialized, 0);
    ModelSystem = ModelSystemState{};
    // The narrow-string calls convert through the default encodings. The byte counts and the
    // Shift-JIS literals in the body-name tests depend on them.
    InitDefaultEncodings();
  }
  void TearDown() override { ModelSystem = ModelSystemState{}; }
  // The snapshot is zeroed first because a capture leaves some fields unwritten, and the static
  // buffer would otherwise show values of an earlier call. The graph settings taken by the capture
  // are released before the copy is returned, so callers should read only the other fields.
  static ModelLoadSettings Capture() {
    static ModelLoadSettings snapshot;  // large: kept off the stack
    std::memset(static_cast<void*>(&snapshot), 0, sizeof snapshot);
    MV1_CaptureLoadSettings(&snapshot);
    Graph_ReleaseCapturedSettings(&snapshot.GraphParams.create);
    return snapshot;
  }
};

// The rows run in order on one state, and the last column is the field's value after the call. A
// refused call must therefore show what an earlier row left: 55 bones are refused and the 8 stored
// just before stays.
TEST_F(ModelLoadSettingsTest, SettersRefuseOutOfRangeValues) {
  // The lambdas capture nothing, so they convert to plain function pointers. The member pointer
  // names the field each row checks.
  struct Case {
    const char* what;
    int result;
    int (*apply)();
    int32_t ModelSystemState::*field;
    int32_t stored;
  } cases[] = {
      {"bones 7", -1, [] { return MV1_SetLoadModelMaxBonesPerList(7); }, &ModelSystemState::MaxBonesPerList, 0},
      {"bones 8", 0, [] { return MV1_SetLoadModelMaxBonesPerList(8); }, &ModelSystemState::MaxBonesPerList, 8},
      {"bones 55", -1, [] { return MV1_SetLoadModelMaxBonesPerList(55); }, &ModelSystemState::MaxBonesPerList, 8},
      {"bones 54", 0, [] { return MV1_SetLoadModelMaxBonesPerList(54); }, &ModelSystemState::MaxBonesPerList, 54},
      {"bones 0", 0, [] { return MV1_SetLoadModelMaxBonesPerList(0); }, &ModelSystemState::MaxBonesPerList, 0},
      {"substeps 9", 0, [] { return MV1_SetLoadModelPhysicsSubsteps(9); }, &ModelSystemState::PhysicsSubsteps, 5},
      {"substeps -1", -1, [] { return MV1_SetLoadModelPhysicsSubsteps(-1); }, &ModelSystemState::PhysicsSubsteps, 5},
      {"substeps 3", 0, [] { return MV1_SetLoadModelPhysicsSubsteps(3); }, &ModelSystemState::PhysicsSubsteps, 3},
      {"double keys 2", -1, [] { return MV1_SetLoadModelPhysicsDoubleKeys(2); }, &ModelSystemState::PhysicsDoubleKeys,
       0},
      {"double keys 1", 0, [] { return MV1_SetLoadModelPhysicsDoubleKeys(1); }, &ModelSystemState::PhysicsDoubleKeys,
       1},
      {"name mode 2", -1, [] { return MV1_SetLoadModelNoPhysicsNameMode(2); }, &ModelSystemState::NoPhysicsNameMode, 0},
      {"name mode 1", 0, [] { return MV1_SetLoadModelNoPhysicsNameMode(1); }, &ModelSystemState::NoPhysicsNameMode, 1},
      {"textures off", 0, [] { return MV1_SetLoadModelTextureLoad(0); }, &ModelSystemState::TexturePathsOnly, 1},
      {"textures on", 0, [] { return MV1_SetLoadModelTextureLoad(5); }, &ModelSystemState::TexturePathsOnly, 0},
      {"physics mode 7", 0, [] { return MV1_SetLoadModelPhysicsMode(7); }, &ModelSystemState::PhysicsMode, 7},
  };
  // The rows show three kinds of treatment. Bone counts take 0 or 8 to 54 and refuse the rest;
  // substeps above the limit are cut to 5 (9 gives 5) while -1 is refused; the texture switch is
  // stored inverted, so 0 sets TexturePathsOnly to 1 and 5 sets it to 0.
  for (const Case& c : cases) {
    EXPECT_EQ(c.apply(), c.result) << c.what;
    EXPECT_EQ(ModelSystem.*c.field, c.stored) << c.what;
  }
}

TEST_F(ModelLoadSettingsTest, GravitiesAndTheirSlots) {
  EXPECT_EQ(MV1_GetLoadModelPhysicsGravity(), -122.5f) << "none set";
  EXPECT_EQ(MV1_SetLoadModelPhysicsGravity(-9.8f), 0);
  EXPECT_EQ(MV1_GetLoadModelPhysicsGravity(), -9.8f);
  // The flag separates a gravity that was set from the built-in -122.5, which is what the getter
  // gives while nothing is set.
  EXPECT_EQ(ModelSystem.PhysicsGravitySet, 1);
  struct Case {
    int slot;
    int result;
  } cases[] = {{255, 0}, {256, -1}, {-1, -1}, {0, 0}};
  // 255 is the last slot; 256 and -1 lie just outside the range on either side.
  for (const Case& c : cases) {
    // The slot number travels in x, so a value stored in the wrong slot would show. For slot 0
    // that x equals the reset value, and the z of 3 proves the write.
    Vector3F g{static_cast<float>(c.slot), 2, 3};
    EXPECT_EQ(MV1_SetLoadPhysicsWorldGravity(c.slot, g), c.result) << c.slot;
    Vector3F back = MV1_GetLoadPhysicsWorldGravity(c.slot);
    // The getter answers a bad slot with -1 components, not with zeros, which could be a real
    // gravity.
    float expectedX = c.result == 0 ? static_cast<float>(c.slot) : -1.0f;
    EXPECT_EQ(back.x, expectedX) << c.slot;
    EXPECT_EQ(back.z, c.result == 0 ? 3.0f : -1.0f) << c.slot;
  }
  EXPECT_EQ(MV1_GetLoadPhysicsWorldGravity(1).y, 0.0f) << "refused slots change nothing";
}

TEST_F(ModelLoadSettingsTest, SnapshotCopiesAndKeepsItsValues) {
  // The numeric settings get different values where they can (2, 3, 4), so two fields swapped in
  // the capture would be noticed.
  MV1_SetLoadModelRecalcNormals(1);
  MV1_SetLoadModelSmoothingAngle(0.5f);
  MV1_SetLoadModelIgnoreScale(2);
  MV1_SetLoadModelOptimizePositions(3);
  MV1_SetLoadModelAddDegeneratePolygons(4);
  MV1_SetLoadModelPhysicsMode(1);
  MV1_SetLoadModelPhysicsGravity(-3.5f);
  MV1_SetLoadModelPhysicsSubsteps(2);
  MV1_SetLoadModelPhysicsDoubleKeys(1);
  MV1_SetLoadModelBatchDraw(1);
  // Switching textures off arrives in the snapshot as TexturePathsOnly = 1.
  MV1_SetLoadModelTextureLoad(0);
  MV1_SetLoadModelIgnoreIK(1);
  MV1_SetLoadPhysicsWorldGravity(7, Vector3F{0, -1, 0});
  ModelLoadSettings s = Capture();
  EXPECT_EQ(s.RecalcNormals, 1);
  EXPECT_EQ(s.SmoothingAngle, 0.5f);
  EXPECT_EQ(s.IgnoreScale, 2);
  EXPECT_EQ(s.OptimizePositions, 3);
  EXPECT_EQ(s.AddDegeneratePolygons, 4);
  EXPECT_EQ(s.PhysicsMode, 1);
  EXPECT_EQ(s.PhysicsGravitySet, 1);
  EXPECT_EQ(s.PhysicsGravity, -3.5f);
  EXPECT_EQ(s.PhysicsSubsteps, 2);
  EXPECT_EQ(s.PhysicsDoubleKeys, 1);
  EXPECT_EQ(s.BatchDraw, 1);
  EXPECT_EQ(s.MaxBonesPerList, 54) << "a bone setting of 0 reads as 54";
  EXPECT_EQ(s.TexturePathsOnly, 1);
  EXPECT_EQ(s.IgnoreIK, 1);
  EXPECT_EQ(s.PhysicsWorldGravities[7].y, -1.0f);

  MV1_SetLoadModelPhysicsMode(2);
  // The bone count is still 0 in the first snapshot, where it reads as 54. After this call a
  // second capture has to give 20 unchanged, so the replacement applies to 0 alone.
  MV1_SetLoadModelMaxBonesPerList(20);
  EXPECT_EQ(s.PhysicsMode, 1) << "a snapshot is unchanged by later setters";
  EXPECT_EQ(Capture().MaxBonesPerList, 20);
}

TEST_F(ModelLoadSettingsTest, AnimationFileTextsTravelOnlyWhenSet) {
  // Capture() is not used here, since it zeroes its buffer and would wipe the marker planted
  // below.
  static ModelLoadSettings s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  // This marker survives only if the capture leaves the name alone while no animation file is set.
  s.AnimFileName[0] = u'X';
  MV1_CaptureLoadSettings(&s);
  Graph_ReleaseCapturedSettings(&s.GraphParams.create);
  EXPECT_EQ(s.AnimFilePathSet, 0);
  EXPECT_EQ(s.AnimFileName[0], u'X') << "not written without an animation file";

  // Only the last extension is cut, so "dance.final.vmd" keeps "dance.final". The folder comes
  // back with backslashes and without a closing one.
  ASSERT_EQ(MV1_SetLoadModelAnimationFilePathW(u"Z:/motions/dance.final.vmd"), 0);
  MV1_CaptureLoadSettings(&s);
  Graph_ReleaseCapturedSettings(&s.GraphParams.create);
  EXPECT_EQ(s.AnimFilePathSet, 1);
  EXPECT_EQ(std::u16string(s.AnimFileName), u"dance.final");
  EXPECT_EQ(std::u16string(s.AnimFileFolder), u"Z:\\motions");
  ASSERT_EQ(MV1_SetLoadModelAnimationFilePath("Y:\\a\\walk.vmd"), 0);
  EXPECT_EQ(std::u16string(ModelSystem.AnimFileName), u"walk");
  // The first 12 bytes are exactly "Y:\b\run.vmd"; the XYZ behind them must not reach the name or
  // the extension.
  ASSERT_EQ(MV1_SetLoadModelAnimationFilePathWithLength("Y:\\b\\run.vmdXYZ", 12), 0);
  EXPECT_EQ(std::u16string(ModelSystem.AnimFileName), u"run");
  EXPECT_EQ(std::u16string(ModelSystem.AnimFileFolder), u"Y:\\b");

  // A name that does not fit its 512 units is refused, not cut.
  std::u16string longName = u"Z:/m/" + std::u16string(600, u'n') + u".vmd";
  EXPECT_EQ(MV1_SetLoadModelAnimationFilePathW(longName.c_str()), -1);
  // The refused call leaves the name of the last accepted file in place.
  EXPECT_EQ(std::u16string(ModelSystem.AnimFileName), u"run");
  // A null path is the way to unset the animation file, and counts as success.
  EXPECT_EQ(MV1_SetLoadModelAnimationFilePathW(nullptr), 0);
  EXPECT_EQ(ModelSystem.AnimFilePathSet, 0);
}

TEST_F(ModelLoadSettingsTest, SplitFolderAndName) {
  // This call takes the buffer's size as sizeof gives it, while MV1_SplitFolderAndName below takes
  // counts of units (64 and 1024).
  WCHAR current[1024];
  ASSERT_GE(PathStream_GetCurrentDir(current, sizeof current), 0);
  struct Case {
    const char16_t* path;
    std::u16string folder;
    const char16_t* name;
  } cases[] = {
      {u"Z:/models/robot.pmx", u"Z:\\models", u"robot"},
      {u"Z:\\models\\robot.pmx", u"Z:\\models", u"robot"},
      {u"robot.walk.pmx", current, u"robot.walk"},
      {u"C:c.pmx", u"C:", u"c"},
      {u"Z:/models/noext", u"Z:\\models", u"noext"},
  };
  // A bare file name gets the current folder, and a drive without a slash ("C:c.pmx") keeps just
  // "C:". Only the last dot starts an extension, and a name without one is kept whole.
  for (const Case& c : cases) {
    WCHAR name[64], folder[1024];
    ASSERT_EQ(MV1_SplitFolderAndName(c.path, name, 64, folder, 1024), 0);
    EXPECT_EQ(std::u16string(folder), c.folder);
    EXPECT_EQ(std::u16string(name), c.name);
  }
  // Eight units cannot hold the 11 of "longer_name". In the next case the name "x" fits, so only
  // the folder of more than 1100 units can cause the refusal.
  WCHAR name[8], folder[1024];
  EXPECT_EQ(MV1_SplitFolderAndName(u"Z:/m/longer_name.pmx", name, 8, folder, 1024), -1) << "a name too long";
  std::u16string deep = u"Z:/" + std::u16string(1100, u'd') + u"/x.pmx";
  EXPECT_EQ(MV1_SplitFolderAndName(deep.c_str(), name, 8, folder, 1024), -1) << "a folder too long";
  EXPECT_EQ(MV1_SplitFolderAndName(nullptr, name, 8, folder, 1024), -1);
}

// These two are never called. Only their addresses matter, and the table test needs them to
// differ.
int LoaderA(const ModelLoadSource*) { return -1; }
int LoaderB(const ModelLoadSource*) { return -1; }

TEST_F(ModelLoadSettingsTest, UserLoaderTable) {
  EXPECT_EQ(MV1_RemoveModelLoader(LoaderA), 0) << "removing an absent loader";
  EXPECT_EQ(MV1_AddModelLoader(LoaderA), 0);
  EXPECT_EQ(MV1_AddModelLoader(LoaderA), 0);
  EXPECT_EQ(ModelSystem.LoaderCount, 1) << "registered once";
  EXPECT_EQ(MV1_AddModelLoader(LoaderB), 0);
  EXPECT_EQ(MV1_RemoveModelLoader(LoaderA), 0);
  EXPECT_EQ(ModelSystem.LoaderCount, 1);
  EXPECT_EQ(ModelSystem.Loaders[0], LoaderB) << "later entries move down";
  // Fill the table with distinct (never called) function values.
  for (int i = 1; i < KV_MODEL_LOADER_MAX; i++) {
    // Slot 0 still holds LoaderB, so the filling starts at 1. The made-up addresses must never be
    // called, so no load may run before TearDown resets the table.
    ModelSystem.Loaders[i] = reinterpret_cast<ModelLoaderFunction>(reinterpret_cast<uintptr_t>(LoaderB) + i);
  }
  ModelSystem.LoaderCount = KV_MODEL_LOADER_MAX;
  EXPECT_EQ(MV1_AddModelLoader(LoaderA), -1) << "a 129th loader";
  EXPECT_EQ(MV1_AddModelLoader(LoaderB), -1) << "a full table refuses even one already present";
}

// A word has two limits, one on its units and one on its Shift-JIS bytes. 32 kanji are well within
// the units but take 64 bytes, so they are refused by the second limit alone.
TEST_F(ModelLoadSettingsTest, BodyNameWords) {
  struct Case {
    std::u16string word;
    int result;
  } cases[] = {
      {std::u16string(62, u'a'), 0},    // 62 units, 62 Shift-JIS bytes
      {std::u16string(63, u'a'), -1},   // 63 units
      {std::u16string(31, u'髪'), 0},   // 31 units, 62 bytes
      {std::u16string(32, u'髪'), -1},  // 32 units, 64 bytes
      {u"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(MV1_AddLoadModelNoPhysicsNameWordW(c.word.c_str()), c.result) << c.word.size();
  EXPECT_EQ(ModelSystem.NoPhysicsWordCount, 2);
  // Entry 1 is the 31-kanji word, the second one accepted; at two bytes each its narrow form has
  // 62.
  EXPECT_EQ(std::strlen(ModelSystem.NoPhysicsWordsA[1]), 62u);
  EXPECT_EQ(MV1_AddLoadModelNoPhysicsNameWordW(nullptr), -1);
  EXPECT_EQ(MV1_AddLoadModelNoPhysicsNameWord(nullptr), -1);
  EXPECT_EQ(MV1_ClearNoPhysicsBodyNames(), 0);
  // Equal words are not merged, unlike equal loaders, so one repeated word fills the table.
  for (int i = 0; i < KV_MODEL_NOPHYSICS_WORD_MAX; i++) ASSERT_EQ(MV1_AddLoadModelNoPhysicsNameWord("w"), 0);
  EXPECT_EQ(MV1_AddLoadModelNoPhysicsNameWord("w"), -1) << "257th word";
  // The table is full here and would refuse the next word, so it is emptied first.
  EXPECT_EQ(MV1_ClearNoPhysicsBodyNames(), 0);
  EXPECT_EQ(MV1_AddLoadModelNoPhysicsNameWordWithLength("skirtXYZ", 5), 0);
  EXPECT_EQ(std::string(ModelSystem.NoPhysicsWordsA[0]), "skirt");
}

TEST_F(ModelLoadSettingsTest, BodyNameTestByPassAndMode) {
  // Empty list: mode 0 leaves bodies in pass 0 and out of the other passes;
  // mode 1 leaves them in everywhere.
  EXPECT_EQ(MV1_MatchNoPhysicsBodyNameW(u"body", 0), 0);
  // A result of 1 means the body is left out of the pass.
  EXPECT_EQ(MV1_MatchNoPhysicsBodyNameW(u"body", 1), 1);
  MV1_SetLoadModelNoPhysicsNameMode(1);
  EXPECT_EQ(MV1_MatchNoPhysicsBodyNameW(u"body", 0), 0);
  EXPECT_EQ(MV1_MatchNoPhysicsBodyNameW(u"body", 1), 0);

  ASSERT_EQ(MV1_AddLoadModelNoPhysicsNameWordW(u"髪"), 0);
  ASSERT_EQ(MV1_AddLoadModelNoPhysicsNameWordW(u"O"), 0);
  const char* hairSjis = "\x91\x4F\x94\xAF";  // 前髪 in Shift-JIS; 前 ends in the byte of 'O'
  const char* chestSjis = "\x8B\xB9";         // 胸
  struct Case {
    int mode, pass;
    const char16_t* nameW;
    const char* nameA;
    int result;
  } cases[] = {
      {0, 0, u"前髪", hairSjis, 1}, {0, 0, u"胸", chestSjis, 0}, {0, 1, u"胸", chestSjis, 1},
      {1, 0, u"前髪", hairSjis, 0}, {1, 1, u"前髪", hairSjis, 1}, {1, 2, u"胸", chestSjis, 0},
  };
  // In mode 0 a matching body is left out of pass 0 and any other body out of the later passes: 胸
  // matches nothing and gives 0 in pass 0 and 1 in pass 1. In mode 1 pass 0 leaves nothing out,
  // and later passes leave out the matching bodies. The wide and narrow forms must agree.
  for (const Case& c : cases) {
    MV1_SetLoadModelNoPhysicsNameMode(c.mode);
    EXPECT_EQ(MV1_MatchNoPhysicsBodyNameW(c.nameW, c.pass), c.result) << c.mode << c.pass;
    EXPECT_EQ(MV1_MatchNoPhysicsBodyName(c.nameA, c.pass), c.result) << c.mode << c.pass;
  }
  // 前髪 already matches through 髪, which would hide a false match of "O" on a trail byte. With "O"
  // as the only word, a match can come from nothing else.
  MV1_SetLoadModelNoPhysicsNameMode(0);
  MV1_ClearNoPhysicsBodyNames();
  ASSERT_EQ(MV1_AddLoadModelNoPhysicsNameWordW(u"O"), 0);
  EXPECT_EQ(MV1_MatchNoPhysicsBodyName("\x91\x4F", 0), 0) << "a trail byte is no match";
  // A real "O" inside a name still matches, so words are looked for anywhere in the name.
  EXPECT_EQ(MV1_MatchNoPhysicsBodyName("xOx", 0), 1);
}

}  // namespace
