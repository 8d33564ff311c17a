// What assimp (an independent reader) makes of a model file: its own JSON
// export of the scene, read back here. assimp copies the names' bytes of a
// Shift-JIS .x file into the JSON as they are; iconv makes them UTF-8.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KvCommandOutput.h"

namespace kvtest {

inline bool AssimpInstalled() { return std::system("command -v assimp > /dev/null 2>&1") == 0; }

// The scene assimp reads from `model` (a .x file with Shift-JIS names), or a
// discarded value when it cannot read it; `report` gets assimp's messages.
inline nlohmann::json AssimpScene(const std::string& model, std::string* report) {
  const std::string json = model + ".assimp.json", log = model + ".assimp.txt";
  std::remove(json.c_str());
  const int status = std::system(("assimp export '" + model + "' '" + json + "' -fassjson > '" + log + "' 2>&1").c_str());
  *report = CommandOutput("iconv -c -f CP932 -t UTF-8 '" + log + "' | cut -c1-300");
  if (status != 0) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(CommandOutput("iconv -f CP932 -t UTF-8 '" + json + "'"), nullptr, false);
}

// The member `key` of an object, an empty array when it has none.
inline const nlohmann::json& AssimpItems(const nlohmann::json& object, const char* key) {
  static const nlohmann::json none = nlohmann::json::array();
  return object.is_object() && object.contains(key) ? object[key] : none;
}

inline std::vector<std::string> AssimpMaterialNames(const nlohmann::json& scene) {
  std::vector<std::string> names;
  for (const auto& material : AssimpItems(scene, "materials"))
    for (const auto& property : AssimpItems(material, "properties"))
      if (property.value("key", "") == "?mat.name") names.push_back(property.value("value", ""));
  return names;
}

// The faces of the scene's meshes counted by material index; -1 when a mesh
// names a material the scene does not have.
inline std::vector<int> AssimpFacesPerMaterial(const nlohmann::json& scene) {
  std::vector<int> faces(AssimpItems(scene, "materials").size(), 0);
  for (const auto& mesh : AssimpItems(scene, "meshes")) {
    const int index = mesh.value("materialindex", -1);
    if (index < 0 || index >= static_cast<int>(faces.size())) return {-1};
    faces[static_cast<size_t>(index)] += static_cast<int>(AssimpItems(mesh, "faces").size());
  }
  return faces;
}

// The names of the scene's nodes but assimp's own root.
inline std::vector<std::string> AssimpNodeNames(const nlohmann::json& scene) {
  std::vector<std::string> names;
  if (!scene.is_object() || !scene.contains("rootnode")) return names;
  std::vector<const nlohmann::json*> walk = {&scene["rootnode"]};
  while (!walk.empty()) {
    const nlohmann::json* node = walk.back();
    walk.pop_back();
    const std::string name = node->value("name", "");
    if (name != "$dummy_root") names.push_back(name);
    for (const auto& child : AssimpItems(*node, "children")) walk.push_back(&child);
  }
  return names;
}

}  // namespace kvtest
