// Korvan: the Live2D framework's user data reader.
// Leans on the JSON reader, the id registry and the layer's state.
#include "KvUseCLibLive2DCubism4UserData.h"

#include "KvLive2DCubism4.h"

namespace {
// A userdata3.json is turned into nodes that pair a target with its text. FromUserDataJson makes
// the object and ReadUserDataFile fills it through a temporary JSON reader, which is deleted
// before the return. Types and ids are interned in the shared registry, or null without one, so
// they are compared by pointer.
const D_CubismId* InternText(const char* text) {
  CubismIdRegistry* registry = Live2DSystemState.idRegistry;
  return registry != nullptr ? registry->InternId(text) : nullptr;
}
}  // namespace

D_JsonValue& D_CubismModelUserDataJson::Root() {
  // Root hands back a value even without a document, so the lookups chained on it need no null
  // check.
  return document_ != nullptr ? document_->RootValue() : JsonNullValue();
}
int D_CubismModelUserDataJson::UserDataCount() {
  return Root().MemberByName("Meta").MemberByName("UserDataCount").AsInt(0);
}
int D_CubismModelUserDataJson::TotalUserDataSize() {
  return Root().MemberByName("Meta").MemberByName("TotalUserDataSize").AsInt(0);
}
int D_CubismModelUserDataJson::UserDataEntries() { return Root().MemberByName("UserData").ElementCount(); }
D_csmString D_CubismModelUserDataJson::UserDataTargetType(int index) {
  return D_csmString(Entry(index).MemberByName("Target").TextBytes());
}
const D_CubismId* D_CubismModelUserDataJson::UserDataId(int index) {
  return InternText(Entry(index).MemberByName("Id").TextBytes());
}
const char* D_CubismModelUserDataJson::UserDataValue(int index) {
  return Entry(index).MemberByName("Value").TextBytes();
}

D_CubismModelUserData* D_CubismModelUserData::FromUserDataJson(const uint8_t* bytes, int size) {
  D_CubismModelUserData* userData = NewFrameworkObject<D_CubismModelUserData>();
  // Reading reports no failure: the object comes back even when it holds no entries.
  if (userData != nullptr) userData->ReadUserDataFile(bytes, size);
  return userData;
}

D_CubismModelUserData::~D_CubismModelUserData() {
  // allNodes_ owns the nodes; meshNodes_ repeats some of its pointers and must not delete them.
  for (CubismModelUserDataNode* node : allNodes_) DeleteFrameworkObject(node);
}

void D_CubismModelUserData::ReadUserDataFile(const uint8_t* bytes, int size) {
  D_CubismModelUserDataJson* reader = NewFrameworkObject<D_CubismModelUserDataJson>(bytes, size);
  if (reader == nullptr) return;
  const D_CubismId* artMesh = InternText("ArtMesh");
  // The count of the meta block, but never past the entries the file holds.
  int count = reader->UserDataCount();
  int entries = reader->UserDataEntries();
  if (count > entries) count = entries;
  for (int i = 0; i < count; ++i) {
    CubismModelUserDataNode* node = NewFrameworkObject<CubismModelUserDataNode>();
    if (node == nullptr) break;
    node->targetId = reader->UserDataId(i);
    node->targetType = InternText(reader->UserDataTargetType(i).Utf8Text());
    // The assignment copies the text, so it outlives the reader.
    node->value = reader->UserDataValue(i);
    if (!allNodes_.AddLast(node)) {
      // A node that did not get into allNodes_ has no owner, so it is freed here.
      DeleteFrameworkObject(node);
      break;
    }
    if (artMesh != nullptr && node->targetType == artMesh) meshNodes_.AddLast(node);
  }
  DeleteFrameworkObject(reader);
}
