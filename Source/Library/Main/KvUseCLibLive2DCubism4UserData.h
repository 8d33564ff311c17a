// Korvan: the Live2D framework's user data: the texts a userdata3.json
// attaches to named targets, with the mesh ("ArtMesh") entries kept apart.
// Leans on the JSON reader, the id registry and the framework containers.
#pragma once

#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Json.h"

class D_CubismModelUserData {
 public:
  struct CubismModelUserDataNode {
    const D_CubismId* targetType;
    const D_CubismId* targetId;
    D_csmString value;
  };

  // A new object filled from the bytes of a userdata3.json; null when it
  // cannot be allocated.
  static D_CubismModelUserData* FromUserDataJson(const uint8_t* bytes, int size);
  virtual ~D_CubismModelUserData();

  const D_csmVector<const CubismModelUserDataNode*>& ArtMeshUserData() const { return meshNodes_; }
  const D_csmVector<CubismModelUserDataNode*>& AllUserData() const { return allNodes_; }

 private:
  void ReadUserDataFile(const uint8_t* bytes, int size);

  D_csmVector<CubismModelUserDataNode*> allNodes_;
  D_csmVector<const CubismModelUserDataNode*> meshNodes_;
};

// The reader of a userdata3.json; it owns the parsed document.
class D_CubismModelUserDataJson {
 public:
  D_CubismModelUserDataJson(const uint8_t* bytes, int size) : document_(ParseJsonDocument(bytes, size)) {}
  virtual ~D_CubismModelUserDataJson() { DeleteFrameworkObject(document_); }

  int UserDataCount();
  int TotalUserDataSize();
  // The number of entries "UserData" holds.
  int UserDataEntries();
  D_csmString UserDataTargetType(int index);
  const D_CubismId* UserDataId(int index);
  const char* UserDataValue(int index);

 private:
  D_JsonValue& Root();
  D_JsonValue& Entry(int index) { return Root().MemberByName("UserData").ElementAt(index); }
  D_CubismJson* document_;
};
