// Korvan: the Live2D framework's model settings: the questions the model asks
// of its model3.json, answered over the JSON reader with fixed empty answers
// for anything absent.
// Leans on the JSON reader, the id registry and the framework texts.
#pragma once

#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Json.h"

// What the model asks of its settings; texts in UTF-8, the default narrow and
// the default wide encoding.
class D_ICubismModelSetting {
 public:
  // Virtual so that deleting settings through this interface runs the derived destructor, which
  // frees the parsed document.
  virtual ~D_ICubismModelSetting() = default;
  // Text answers can be constant empty strings, so callers must neither free nor change them.
  virtual const char* MocPathUtf8() = 0;
  virtual const char* MocPathNarrow() = 0;
  virtual const char16_t* MocPathWide() = 0;
  // Bounds the index of the texture path getters, which do no range check of their own in the JSON
  // version.
  virtual int NumTextures() = 0;
  virtual const char* TextureFolderUtf8() = 0;
  virtual const char* TextureFolderNarrow() = 0;
  virtual const char16_t* TextureFolderWide() = 0;
  virtual const char* TexturePathUtf8(int index) = 0;
  virtual const char* TexturePathNarrow(int index) = 0;
  virtual const char16_t* TexturePathWide(int index) = 0;
  virtual int NumHitAreas() = 0;
  // Can be null in the JSON version when the system has no id registry.
  virtual const D_CubismId* HitAreaDrawableId(int index) = 0;
  virtual const char* HitAreaLabelUtf8(int index) = 0;
  virtual const char* HitAreaLabelNarrow(int index) = 0;
  virtual const char16_t* HitAreaLabelWide(int index) = 0;
  virtual const char* PhysicsPathUtf8() = 0;
  virtual const char* PhysicsPathNarrow() = 0;
  virtual const char16_t* PhysicsPathWide() = 0;
  virtual const char* PosePathUtf8() = 0;
  virtual const char* PosePathNarrow() = 0;
  virtual const char16_t* PosePathWide() = 0;
  virtual int NumExpressions() = 0;
  virtual const char* ExpressionLabelUtf8(int index) = 0;
  virtual const char* ExpressionLabelNarrow(int index) = 0;
  virtual const char16_t* ExpressionLabelWide(int index) = 0;
  virtual const char* ExpressionPathUtf8(int index) = 0;
  virtual const char* ExpressionPathNarrow(int index) = 0;
  virtual const char16_t* ExpressionPathWide(int index) = 0;
  virtual int NumMotionGroups() = 0;
  // Takes 0 up to NumMotionGroups() - 1. Outside that range the JSON version answers null, so test
  // the result before using it as text.
  virtual const char* MotionGroupLabelUtf8(int index) = 0;
  virtual const char* MotionGroupLabelNarrow(int index) = 0;
  virtual const char16_t* MotionGroupLabelWide(int index) = 0;
  // 0 stands for a missing group as well as an empty one.
  virtual int NumMotionsInGroup(const char* group) = 0;
  virtual const char* MotionPathUtf8(const char* group, int index) = 0;
  virtual const char* MotionPathNarrow(const char* group, int index) = 0;
  virtual const char16_t* MotionPathWide(const char* group, int index) = 0;
  // Empty text when the motion names no sound.
  virtual const char* MotionSoundPathUtf8(const char* group, int index) = 0;
  virtual const char* MotionSoundPathNarrow(const char* group, int index) = 0;
  virtual const char16_t* MotionSoundPathWide(const char* group, int index) = 0;
  // In seconds; -1 when the file sets no time for this motion, so check for a negative value
  // before using it as a duration.
  virtual float MotionFadeInSeconds(const char* group, int index) = 0;
  virtual float MotionFadeOutSeconds(const char* group, int index) = 0;
  virtual const char* UserDataPathUtf8() = 0;
  virtual const char* UserDataPathNarrow() = 0;
  virtual const char16_t* UserDataPathWide() = 0;
  // Adds to the given map and returns whether anything was stored. Entries already in the map
  // survive unless the file has the same key.
  virtual bool CollectLayout(D_csmMap<D_csmString, float>& layout) = 0;
  virtual int NumEyeBlinkIds() = 0;
  // Index into the Ids of the EyeBlink group, below NumEyeBlinkIds(); null when there is no such
  // group.
  virtual const D_CubismId* EyeBlinkIdAt(int index) = 0;
  virtual int NumLipSyncIds() = 0;
  virtual const D_CubismId* LipSyncIdAt(int index) = 0;
};

// Answers the questions from one parsed document that it owns for its whole life. The constructor
// parses the text and remembers the nodes asked for most; the getters then start at such a node
// and look up the rest by key or index. Failed parsing raises no error: counts become 0 and
// lookups run on the null value, so HasRoot() is the way to tell a bad file from a sparse one.
class D_CubismModelSettingJson : public D_ICubismModelSetting {
 public:
  // Reports nothing on failure; ask HasRoot() afterwards.
  D_CubismModelSettingJson(const uint8_t* bytes, int size);
  ~D_CubismModelSettingJson() override;

  const char* MocPathUtf8() override;
  const char* MocPathNarrow() override;
  const char16_t* MocPathWide() override;
  int NumTextures() override;
  const char* TextureFolderUtf8() override;
  const char* TextureFolderNarrow() override;
  const char16_t* TextureFolderWide() override;
  const char* TexturePathUtf8(int index) override;
  const char* TexturePathNarrow(int index) override;
  const char16_t* TexturePathWide(int index) override;
  int NumHitAreas() override;
  const D_CubismId* HitAreaDrawableId(int index) override;
  const char* HitAreaLabelUtf8(int index) override;
  const char* HitAreaLabelNarrow(int index) override;
  const char16_t* HitAreaLabelWide(int index) override;
  const char* PhysicsPathUtf8() override;
  const char* PhysicsPathNarrow() override;
  const char16_t* PhysicsPathWide() override;
  const char* PosePathUtf8() override;
  const char* PosePathNarrow() override;
  const char16_t* PosePathWide() override;
  int NumExpressions() override;
  const char* ExpressionLabelUtf8(int index) override;
  const char* ExpressionLabelNarrow(int index) override;
  const char16_t* ExpressionLabelWide(int index) override;
  const char* ExpressionPathUtf8(int index) override;
  const char* ExpressionPathNarrow(int index) override;
  const char16_t* ExpressionPathWide(int index) override;
  int NumMotionGroups() override;
  const char* MotionGroupLabelUtf8(int index) override;
  const char* MotionGroupLabelNarrow(int index) override;
  const char16_t* MotionGroupLabelWide(int index) override;
  int NumMotionsInGroup(const char* group) override;
  const char* MotionPathUtf8(const char* group, int index) override;
  const char* MotionPathNarrow(const char* group, int index) override;
  const char16_t* MotionPathWide(const char* group, int index) override;
  const char* MotionSoundPathUtf8(const char* group, int index) override;
  const char* MotionSoundPathNarrow(const char* group, int index) override;
  const char16_t* MotionSoundPathWide(const char* group, int index) override;
  float MotionFadeInSeconds(const char* group, int index) override;
  float MotionFadeOutSeconds(const char* group, int index) override;
  const char* UserDataPathUtf8() override;
  const char* UserDataPathNarrow() override;
  const char16_t* UserDataPathWide() override;
  bool CollectLayout(D_csmMap<D_csmString, float>& layout) override;
  int NumEyeBlinkIds() override;
  const D_CubismId* EyeBlinkIdAt(int index) override;
  int NumLipSyncIds() override;
  const D_CubismId* LipSyncIdAt(int index) override;

  // This and the following Has questions are not part of the interface, so they need the concrete
  // type.
  bool HasEyeBlinkGroup();
  bool HasLipSyncGroup();
  bool HasMotionGroup(const char* group);
  // True exactly when MotionFadeInSeconds() reads its value from the file instead of giving -1 for
  // an absent one.
  bool HasMotionFadeIn(const char* group, int index);
  bool HasMotionFadeOut(const char* group, int index);
  bool HasMotionSound(const char* group, int index);
  // Absent here means the null value only, which is looser than the test behind HasMotionSound().
  bool HasUserDataPath();
  // False when the text left no root value (nothing to read settings from).
  bool HasRoot() const { return document_ != nullptr && document_->HasRoot(); }

 private:
  // The values are indexes into frequentNodes_ and into the path table of the constructor. A new
  // node needs an entry here before kNodeCount and a row at the same place in that table.
  enum FrequentNode { kGroups, kMoc, kMotions, kExpressions, kTextures, kPhysics, kPose, kHitAreas, kNodeCount };
  // Gives the null value for a node that was not stored, so the reference can be used without a
  // check.
  D_JsonValue& Node(FrequentNode node);
  D_JsonValue* PresentNode(FrequentNode node);  // null when absent
  D_csmString* MotionGroupKey(int index);
  // Null when the group, the motion or its Sound is absent.
  D_JsonValue* MotionSound(const char* group, int index);
  D_JsonValue* UserDataNode();
  bool HasGroupNamed(const char* name);
  D_JsonValue* GroupIds(const char* name);  // the "Ids" of the first group of that name, or null

  // Owned and deleted in the destructor; null when parsing gave no document.
  D_CubismJson* document_;
  // Borrowed pointers into document_, indexed by FrequentNode. It holds fewer than kNodeCount
  // entries when there is no document or an add failed, so read it through Node().
  D_csmVector<D_JsonValue*> frequentNodes_;
};
