// Korvan: the Live2D framework's model settings over a parsed model3.json.
// Every question looks its value up from eight nodes found once; an absent
// value (the null value or an error value) gives the fixed empty answer.
// Leans on the JSON reader, the id registry and the layer's state.
#include "KvUseCLibLive2DCubism4Settings.h"

#include "KvChar.h"
#include "KvLive2DCubism4.h"

namespace {

// Utf8Of, NarrowOf and WideOf pair with Present: Present turns an absent value into null, and
// these turn null into an empty text. A getter built from the two therefore hands back a readable
// empty string, not null, for a missing entry.
const char* Utf8Of(D_JsonValue* value) { return value != nullptr ? value->TextBytes() : ""; }
const char* NarrowOf(D_JsonValue* value) { return value != nullptr ? value->TextNarrow() : ""; }
const char16_t* WideOf(D_JsonValue* value) {
  return value != nullptr ? value->TextWide() : D_csmStringW::EmptyText();
}
// Folds both absent kinds, the null value and the error value, into a null pointer, so callers
// need a single test. The pointer refers to the value passed in; nothing is copied.
D_JsonValue* Present(D_JsonValue& value) { return IsAbsentJsonValue(value) ? nullptr : &value; }

// Ids come from the registry in the shared system state. While none is set the answer is null
// whatever the text, so callers of the id getters must be ready for null.
const D_CubismId* InternText(const char* text) {
  CubismIdRegistry* registry = Live2DSystemState.idRegistry;
  return registry != nullptr ? registry->InternId(text) : nullptr;
}

}  // namespace

// Parses the text, then walks from the root to each of the eight nodes once and keeps pointers to
// them. A missing member still yields a value to point at, so every row adds an entry and row
// numbers stay equal to the enum values.
D_CubismModelSettingJson::D_CubismModelSettingJson(const uint8_t* bytes, int size)
    : document_(ParseJsonDocument(bytes, size)) {
  // Rows must stand in the order of FrequentNode, because Node() uses the enum value as index:
  // kTextures is 4, and row 4 is FileReferences, then Textures. A second name of null means the
  // node sits directly under the root.
  static const char* const kPaths[kNodeCount][2] = {
      {"Groups", nullptr},           {"FileReferences", "Moc"},      {"FileReferences", "Motions"},
      {"FileReferences", "Expressions"}, {"FileReferences", "Textures"}, {"FileReferences", "Physics"},
      {"FileReferences", "Pose"},    {"HitAreas", nullptr}};
  // Leaves the node list empty, which makes Node() answer with the null value for everything.
  if (document_ == nullptr) return;
  D_JsonValue& root = document_->RootValue();
  for (const auto& path : kPaths) {
    D_JsonValue* node = &root.MemberByName(path[0]);
    if (path[1] != nullptr) node = &node->MemberByName(path[1]);
    // Stopping keeps the stored nodes aligned with the enum. Skipping one failed row and going on
    // would shift all later ones; this way the nodes from here on read as absent.
    if (!frequentNodes_.AddLast(node)) break;
  }
}

// The stored nodes belong to the document and go with it, so only the document is deleted.
D_CubismModelSettingJson::~D_CubismModelSettingJson() { DeleteFrameworkObject(document_); }

// The count check covers a document that failed to parse and a list cut short by a failed add. The
// result is always a usable reference, which lets callers chain lookups without testing each step.
D_JsonValue& D_CubismModelSettingJson::Node(FrequentNode node) {
  return node < frequentNodes_.count() ? *frequentNodes_[node] : JsonNullValue();
}

D_JsonValue* D_CubismModelSettingJson::PresentNode(FrequentNode node) { return Present(Node(node)); }

// ---- file references
const char* D_CubismModelSettingJson::MocPathUtf8() { return Utf8Of(PresentNode(kMoc)); }
const char* D_CubismModelSettingJson::MocPathNarrow() { return NarrowOf(PresentNode(kMoc)); }
const char16_t* D_CubismModelSettingJson::MocPathWide() { return WideOf(PresentNode(kMoc)); }

// Gives 0 for an absent node, so a loop over the textures simply does not run.
int D_CubismModelSettingJson::NumTextures() {
  D_JsonValue* node = PresentNode(kTextures);
  return node != nullptr ? node->ElementCount() : 0;
}
// Asks the Textures node itself for its text, not one of its entries. There is no Present step
// here, so an absent node answers with its own text rather than the fixed empty one.
const char* D_CubismModelSettingJson::TextureFolderUtf8() { return Node(kTextures).TextBytes(); }
const char* D_CubismModelSettingJson::TextureFolderNarrow() { return Node(kTextures).TextNarrow(); }
const char16_t* D_CubismModelSettingJson::TextureFolderWide() { return Node(kTextures).TextWide(); }
// The index goes to ElementAt unchecked; callers stay below NumTextures().
const char* D_CubismModelSettingJson::TexturePathUtf8(int index) {
  return Node(kTextures).ElementAt(index).TextBytes();
}
const char* D_CubismModelSettingJson::TexturePathNarrow(int index) {
  return Node(kTextures).ElementAt(index).TextNarrow();
}
const char16_t* D_CubismModelSettingJson::TexturePathWide(int index) {
  return Node(kTextures).ElementAt(index).TextWide();
}

const char* D_CubismModelSettingJson::PhysicsPathUtf8() { return Utf8Of(PresentNode(kPhysics)); }
const char* D_CubismModelSettingJson::PhysicsPathNarrow() { return NarrowOf(PresentNode(kPhysics)); }
const char16_t* D_CubismModelSettingJson::PhysicsPathWide() { return WideOf(PresentNode(kPhysics)); }
const char* D_CubismModelSettingJson::PosePathUtf8() { return Utf8Of(PresentNode(kPose)); }
const char* D_CubismModelSettingJson::PosePathNarrow() { return NarrowOf(PresentNode(kPose)); }
const char16_t* D_CubismModelSettingJson::PosePathWide() { return WideOf(PresentNode(kPose)); }

// An error value counts as present here: only the null value is absent. A
// document without root has no user data.
D_JsonValue* D_CubismModelSettingJson::UserDataNode() {
  // The null test has to come first, since HasRoot() is called on the document.
  if (document_ == nullptr || !document_->HasRoot()) return nullptr;
  // This path is not among the stored nodes, so each call walks it again from the root.
  D_JsonValue& value = document_->RootValue().MemberByName("FileReferences").MemberByName("UserData");
  return value.IsNullValue() ? nullptr : &value;
}
const char* D_CubismModelSettingJson::UserDataPathUtf8() { return Utf8Of(UserDataNode()); }
const char* D_CubismModelSettingJson::UserDataPathNarrow() { return NarrowOf(UserDataNode()); }
const char16_t* D_CubismModelSettingJson::UserDataPathWide() { return WideOf(UserDataNode()); }
// Uses the same node as the path getters, so an error value makes this true as well.
bool D_CubismModelSettingJson::HasUserDataPath() { return UserDataNode() != nullptr; }

// ---- hit areas and expressions
int D_CubismModelSettingJson::NumHitAreas() {
  D_JsonValue* node = PresentNode(kHitAreas);
  return node != nullptr ? node->ElementCount() : 0;
}
// Interns whatever text the lookup gives, even for an area without an Id. A non-null result is
// therefore no proof that the area exists; check the index against NumHitAreas().
const D_CubismId* D_CubismModelSettingJson::HitAreaDrawableId(int index) {
  return InternText(Node(kHitAreas).ElementAt(index).MemberByName("Id").TextBytes());
}
const char* D_CubismModelSettingJson::HitAreaLabelUtf8(int index) {
  return Node(kHitAreas).ElementAt(index).MemberByName("Name").TextBytes();
}
const char* D_CubismModelSettingJson::HitAreaLabelNarrow(int index) {
  return Node(kHitAreas).ElementAt(index).MemberByName("Name").TextNarrow();
}
const char16_t* D_CubismModelSettingJson::HitAreaLabelWide(int index) {
  return Node(kHitAreas).ElementAt(index).MemberByName("Name").TextWide();
}

int D_CubismModelSettingJson::NumExpressions() {
  D_JsonValue* node = PresentNode(kExpressions);
  return node != nullptr ? node->ElementCount() : 0;
}
// Label and path are two members of the same array entry, Name and File, so one index serves both.
const char* D_CubismModelSettingJson::ExpressionLabelUtf8(int index) {
  return Node(kExpressions).ElementAt(index).MemberByName("Name").TextBytes();
}
const char* D_CubismModelSettingJson::ExpressionLabelNarrow(int index) {
  return Node(kExpressions).ElementAt(index).MemberByName("Name").TextNarrow();
}
const char16_t* D_CubismModelSettingJson::ExpressionLabelWide(int index) {
  return Node(kExpressions).ElementAt(index).MemberByName("Name").TextWide();
}
const char* D_CubismModelSettingJson::ExpressionPathUtf8(int index) {
  return Node(kExpressions).ElementAt(index).MemberByName("File").TextBytes();
}
const char* D_CubismModelSettingJson::ExpressionPathNarrow(int index) {
  return Node(kExpressions).ElementAt(index).MemberByName("File").TextNarrow();
}
const char16_t* D_CubismModelSettingJson::ExpressionPathWide(int index) {
  return Node(kExpressions).ElementAt(index).MemberByName("File").TextWide();
}

// ---- motions
int D_CubismModelSettingJson::NumMotionGroups() {
  D_JsonValue* node = PresentNode(kMotions);
  return node != nullptr ? node->KeyList().count() : 0;
}

// Key i of the motion groups; null when "Motions" is absent or the index
// lies outside its keys.
D_csmString* D_CubismModelSettingJson::MotionGroupKey(int index) {
  D_JsonValue* node = PresentNode(kMotions);
  if (node == nullptr) return nullptr;
  D_JsonKeyList& keys = node->KeyList();
  return index >= 0 && index < keys.count() ? &keys[index] : nullptr;
}
// Unlike the path getters, this gives null and not an empty text when there is no such key.
const char* D_CubismModelSettingJson::MotionGroupLabelUtf8(int index) {
  D_csmString* key = MotionGroupKey(index);
  return key != nullptr ? key->Utf8Text() : nullptr;
}
const char* D_CubismModelSettingJson::MotionGroupLabelNarrow(int index) {
  D_csmString* key = MotionGroupKey(index);
  return key != nullptr ? key->NarrowText() : nullptr;
}
const char16_t* D_CubismModelSettingJson::MotionGroupLabelWide(int index) {
  D_csmString* key = MotionGroupKey(index);
  return key != nullptr ? key->WideText() : nullptr;
}

// A group with an empty list is still present: this gives true for it while NumMotionsInGroup()
// gives 0.
bool D_CubismModelSettingJson::HasMotionGroup(const char* group) {
  return Present(Node(kMotions).MemberByName(group)) != nullptr;
}

int D_CubismModelSettingJson::NumMotionsInGroup(const char* group) {
  D_JsonValue* member = Present(Node(kMotions).MemberByName(group));
  return member != nullptr ? member->ElementCount() : 0;
}

// Only the missing group is caught here. A bad index or a missing File is left to the lookups, and
// the text of the value they end on is returned.
const char* D_CubismModelSettingJson::MotionPathUtf8(const char* group, int index) {
  D_JsonValue* member = Present(Node(kMotions).MemberByName(group));
  return member != nullptr ? member->ElementAt(index).MemberByName("File").TextBytes() : "";
}
const char* D_CubismModelSettingJson::MotionPathNarrow(const char* group, int index) {
  D_JsonValue* member = Present(Node(kMotions).MemberByName(group));
  return member != nullptr ? member->ElementAt(index).MemberByName("File").TextNarrow() : "";
}
const char16_t* D_CubismModelSettingJson::MotionPathWide(const char* group, int index) {
  D_JsonValue* member = Present(Node(kMotions).MemberByName(group));
  return member != nullptr ? member->ElementAt(index).MemberByName("File").TextWide() : D_csmStringW::EmptyText();
}

// Tests only the end of the chain. Each lookup returns a reference even when its step is missing,
// so an absent group, motion or Sound all arrive at Present and come out as null.
D_JsonValue* D_CubismModelSettingJson::MotionSound(const char* group, int index) {
  return Present(Node(kMotions).MemberByName(group).ElementAt(index).MemberByName("Sound"));
}
bool D_CubismModelSettingJson::HasMotionSound(const char* group, int index) {
  return MotionSound(group, index) != nullptr;
}
const char* D_CubismModelSettingJson::MotionSoundPathUtf8(const char* group, int index) {
  return Utf8Of(MotionSound(group, index));
}
const char* D_CubismModelSettingJson::MotionSoundPathNarrow(const char* group, int index) {
  return NarrowOf(MotionSound(group, index));
}
const char16_t* D_CubismModelSettingJson::MotionSoundPathWide(const char* group, int index) {
  return WideOf(MotionSound(group, index));
}

bool D_CubismModelSettingJson::HasMotionFadeIn(const char* group, int index) {
  return Present(Node(kMotions).MemberByName(group).ElementAt(index).MemberByName("FadeInTime")) != nullptr;
}
bool D_CubismModelSettingJson::HasMotionFadeOut(const char* group, int index) {
  return Present(Node(kMotions).MemberByName(group).ElementAt(index).MemberByName("FadeOutTime")) != nullptr;
}
float D_CubismModelSettingJson::MotionFadeInSeconds(const char* group, int index) {
  D_JsonValue* value = Present(Node(kMotions).MemberByName(group).ElementAt(index).MemberByName("FadeInTime"));
  return value != nullptr ? value->AsFloat(0.0f) : -1.0f;
}
float D_CubismModelSettingJson::MotionFadeOutSeconds(const char* group, int index) {
  D_JsonValue* value = Present(Node(kMotions).MemberByName(group).ElementAt(index).MemberByName("FadeOutTime"));
  return value != nullptr ? value->AsFloat(0.0f) : -1.0f;
}

// ---- layout
bool D_CubismModelSettingJson::CollectLayout(D_csmMap<D_csmString, float>& layout) {
  if (document_ == nullptr) return false;
  D_JsonMemberMap* members = document_->RootValue().MemberByName("Layout").MemberMap(nullptr);
  // Without a member map there is nothing to copy, and the caller's map stays untouched.
  if (members == nullptr) return false;
  bool stored = false;
  for (int i = 0; i < members->count(); ++i) {
    auto& entry = members->EntryAt(i);
    // A member without a value object is stored as 0 and still counts as stored.
    layout[entry.key] = entry.value != nullptr ? entry.value->AsFloat(0.0f) : 0.0f;
    stored = true;
  }
  return stored;
}

// ---- parameter groups
bool D_CubismModelSettingJson::HasGroupNamed(const char* name) {
  D_JsonValue* groups = PresentNode(kGroups);
  if (groups == nullptr) return false;
  int count = groups->ElementCount();
  for (int i = 0; i < count; ++i) {
    if (Text_Compare(KV_ENCODING_UTF8, groups->ElementAt(i).MemberByName("Name").TextBytes(), name) == 0) return true;
  }
  return false;
}
bool D_CubismModelSettingJson::HasEyeBlinkGroup() { return HasGroupNamed("EyeBlink"); }
bool D_CubismModelSettingJson::HasLipSyncGroup() { return HasGroupNamed("LipSync"); }

// Searches twice: HasGroupNamed() first rules out absent groups and unknown names, then the loop
// finds the entry. With LipSync at 0 and EyeBlink at 1, asking for EyeBlink passes over entry 0
// and returns the Ids of entry 1. A found group without Ids gives a pointer to an absent value,
// not null.
D_JsonValue* D_CubismModelSettingJson::GroupIds(const char* name) {
  if (!HasGroupNamed(name)) return nullptr;
  D_JsonValue& groups = Node(kGroups);
  int count = groups.ElementCount();
  for (int i = 0; i < count; ++i) {
    D_JsonValue* group = Present(groups.ElementAt(i));
    if (group == nullptr) continue;
    if (Text_Compare(KV_ENCODING_UTF8, group->MemberByName("Name").TextBytes(), name) == 0)
      return &group->MemberByName("Ids");
  }
  return nullptr;
}

// Counts through ElementList(), so a missing group and Ids that give no list both end as 0.
int D_CubismModelSettingJson::NumEyeBlinkIds() {
  D_JsonValue* ids = GroupIds("EyeBlink");
  D_JsonValueList* list = ids != nullptr ? ids->ElementList(nullptr) : nullptr;
  return list != nullptr ? list->count() : 0;
}
// Null when the group is missing or no registry is set. The group search runs again on each call,
// and the index is not checked here.
const D_CubismId* D_CubismModelSettingJson::EyeBlinkIdAt(int index) {
  D_JsonValue* ids = GroupIds("EyeBlink");
  return ids != nullptr ? InternText(ids->ElementAt(index).TextBytes()) : nullptr;
}
int D_CubismModelSettingJson::NumLipSyncIds() {
  D_JsonValue* ids = GroupIds("LipSync");
  D_JsonValueList* list = ids != nullptr ? ids->ElementList(nullptr) : nullptr;
  return list != nullptr ? list->count() : 0;
}
const D_CubismId* D_CubismModelSettingJson::LipSyncIdAt(int index) {
  D_JsonValue* ids = GroupIds("LipSync");
  return ids != nullptr ? InternText(ids->ElementAt(index).TextBytes()) : nullptr;
}
