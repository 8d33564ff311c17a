// Fuzz target: the Live2D framework's JSON reader and the readers over it.
// Any bytes parse into a document; every value is walked through its text
// forms, lookups, key lists and conversions; then the same bytes go to the
// model settings (every question) and to the user data reader.
#include <cstddef>
#include <cstdint>

#include "KvLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Settings.h"
#include "KvUseCLibLive2DCubism4UserData.h"

namespace {

void Walk(D_JsonValue& value, int depth) {
  value.TextBytes("", "\t");
  value.TextNarrow();
  value.TextWide();
  value.AsInt(1);
  value.AsFloat(1.0f);
  value.AsFlag(true);
  value.MatchesFlag(true);
  value.MatchesFloat(0.0f);
  value.MatchesText("a");
  value.IsSharedValue();
  value.MemberByName("Version").AsInt(0);
  value.ElementAt(-1).TextBytes();
  D_JsonKeyList& keys = value.KeyList();
  int count = value.ElementCount();
  if (depth > 64) return;  // the reader limits nesting itself; this keeps the walk quick
  if (value.IsArrayValue()) {
    for (int i = 0; i < count; ++i) Walk(value.ElementAt(i), depth + 1);
    value.ElementAt(count).IsErrorValue();
  } else if (value.IsMapValue()) {
    for (int i = 0; i < keys.count(); ++i) Walk(value.MemberByName(keys[i].Utf8Text()), depth + 1);
    value.MemberByKey(D_csmString("added")).IsNullValue();
  }
}

void AskSettings(D_CubismModelSettingJson& s) {
  s.MocPathUtf8(), s.MocPathNarrow(), s.MocPathWide();
  s.TextureFolderUtf8(), s.TextureFolderNarrow(), s.TextureFolderWide();
  for (int i = 0, n = s.NumTextures(); i < n && i < 16; ++i)
    s.TexturePathUtf8(i), s.TexturePathNarrow(i), s.TexturePathWide(i);
  for (int i = 0, n = s.NumHitAreas(); i < n && i < 16; ++i)
    s.HitAreaDrawableId(i), s.HitAreaLabelUtf8(i), s.HitAreaLabelNarrow(i), s.HitAreaLabelWide(i);
  s.PhysicsPathUtf8(), s.PhysicsPathNarrow(), s.PhysicsPathWide();
  s.PosePathUtf8(), s.PosePathNarrow(), s.PosePathWide();
  for (int i = 0, n = s.NumExpressions(); i < n && i < 16; ++i) {
    s.ExpressionLabelUtf8(i), s.ExpressionLabelNarrow(i), s.ExpressionLabelWide(i);
    s.ExpressionPathUtf8(i), s.ExpressionPathNarrow(i), s.ExpressionPathWide(i);
  }
  for (int g = 0, groups = s.NumMotionGroups(); g <= groups && g < 16; ++g) {
    const char* name = s.MotionGroupLabelUtf8(g);
    s.MotionGroupLabelNarrow(g), s.MotionGroupLabelWide(g);
    if (name == nullptr) name = "Idle";
    s.HasMotionGroup(name);
    for (int i = 0, n = s.NumMotionsInGroup(name); i <= n && i < 16; ++i) {
      s.MotionPathUtf8(name, i), s.MotionPathNarrow(name, i), s.MotionPathWide(name, i);
      s.MotionSoundPathUtf8(name, i), s.MotionSoundPathNarrow(name, i), s.MotionSoundPathWide(name, i);
      s.MotionFadeInSeconds(name, i), s.MotionFadeOutSeconds(name, i);
      s.HasMotionFadeIn(name, i), s.HasMotionFadeOut(name, i), s.HasMotionSound(name, i);
    }
  }
  s.UserDataPathUtf8(), s.UserDataPathNarrow(), s.UserDataPathWide(), s.HasUserDataPath();
  D_csmMap<D_csmString, float> layout;
  s.CollectLayout(layout);
  for (int i = 0, n = s.NumEyeBlinkIds(); i < n && i < 16; ++i) s.EyeBlinkIdAt(i);
  for (int i = 0, n = s.NumLipSyncIds(); i < n && i < 16; ++i) s.LipSyncIdAt(i);
  s.EyeBlinkIdAt(0), s.LipSyncIdAt(0), s.HasEyeBlinkGroup(), s.HasLipSyncGroup();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  StartJsonStatics();
  if (Live2DSystemState.idRegistry == nullptr) Live2DSystemState.idRegistry = CreateIdRegistry();
  int length = static_cast<int>(size);
  D_CubismJson* document = ParseJsonDocument(data, length);
  if (document != nullptr) {
    Walk(document->RootValue(), 0);
    DeleteFrameworkObject(document);
  }
  D_CubismModelSettingJson* settings = NewFrameworkObject<D_CubismModelSettingJson>(data, length);
  if (settings != nullptr) {
    AskSettings(*settings);
    DeleteFrameworkObject(settings);
  }
  DeleteFrameworkObject(D_CubismModelUserData::FromUserDataJson(data, length));
  // A fresh registry now and then, so that interned names do not pile up over a long run.
  if (Live2DSystemState.idRegistry->IdCount() > 20000) {
    DestroyIdRegistry(Live2DSystemState.idRegistry);
    Live2DSystemState.idRegistry = CreateIdRegistry();
  }
  return 0;
}
