// Motion files served to a model load from memory through its file
// callbacks, and the small bone chain the motion tests pose.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KvModel.h"
#include "PmxTestWriter.h"

namespace motiontest {

// The files by name, the names asked for in order, and the releases.
struct MemoryFiles {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
  int released = 0;
};

inline int ReadMemoryFile(const char* path, void** data, int* size, void* user) {
  auto* fs = static_cast<MemoryFiles*>(user);
  fs->asked.push_back(path);
  auto it = fs->files.find(path);
  if (it == fs->files.end()) return -1;
  *data = it->second.data();
  *size = static_cast<int>(it->second.size());
  return 0;
}

inline int ReleaseMemoryFile(void*, void* user) {
  ++static_cast<MemoryFiles*>(user)->released;
  return 0;
}

// root - arm - hand, one triangle.
inline pmxtest::Model Chain() {
  pmxtest::Model m;
  m.bones.resize(3);
  m.bones[0].name = u"root";
  m.bones[1].name = u"arm";
  m.bones[1].parent = 0;
  m.bones[1].position = {0, 1, 0};
  m.bones[2].name = u"hand";
  m.bones[2].parent = 1;
  m.bones[2].position = {0, 2, 0};
  m.vertices.resize(3);
  m.faceIndices = {0, 1, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 3;
  return m;
}

}  // namespace motiontest
