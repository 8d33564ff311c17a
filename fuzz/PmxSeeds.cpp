// Seeds of the PMX fuzz target: models from the tests' own writer, in both
// text encodings and with every index size.
#include <filesystem>
#include <fstream>
#include <string>

#include "PmxTestWriter.h"

namespace fs = std::filesystem;

// One model goes out three times; encoding, extra UVs and extra header bytes set for the second
// file stay in force for the third, which changes only the index sizes.
void WritePmxSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out << bytes;
  };
  pmxtest::Model m;
  m.bones.resize(3);
  m.bones[0].name = u"センター";
  m.bones[1].name = u"knee";
  m.bones[1].parent = 0;
  m.bones[1].position = {0, 2, 0};
  m.bones[2].name = u"IK";
  // Bit 0x20 announces the IK data and bit 0x01 makes the tail a bone index, so ikTarget, links
  // and tailBone depend on this value.
  m.bones[2].flags = 0x003F;
  m.bones[2].tailBone = 1;
  m.bones[2].ikTarget = 1;
  // The knee link is limited to -3 to -0.01 radians about x; the link to bone 0 is free.
  m.bones[2].links = {{1, true, {-3, 0, 0}, {-0.01f, 0, 0}}, {0, false, {}, {}}};
  m.vertices.resize(4);
  for (int i = 0; i < 4; ++i) m.vertices[i].position = {float(i), float(i % 2), 0};
  m.vertices[1].type = 1;
  m.vertices[1].bones = {0, 1, -1, -1};
  // Type 1 stores a single weight: bone 0 gets 0.3 and bone 1 the remaining 0.7. Type 2 below
  // stores all four.
  m.vertices[1].weights = {0.3f, 0, 0, 0};
  m.vertices[2].type = 2;
  m.vertices[2].bones = {0, 1, 2, 1};
  m.vertices[2].weights = {0.1f, 0.2f, 0.3f, 0.4f};
  m.vertices[3].type = 3;
  m.vertices[3].bones = {1, 2, -1, -1};
  m.faceIndices = {0, 1, 2, 1, 3, 2};
  m.textures = {u"a.png", u"s.sph"};
  m.materials.resize(2);
  m.materials[0].faceIndexCount = 3;
  m.materials[0].texture = 0;
  m.materials[0].sphere = 1;
  m.materials[0].sphereMode = 1;
  m.materials[0].sharedToon = 1;
  // With sharedToon set this 2 picks a built-in toon; in the second material toon 0 is an index
  // into textures.
  m.materials[0].toon = 2;
  m.materials[1].faceIndexCount = 3;
  m.materials[1].toon = 0;
  m.materials[1].flags = 0x11;
  m.morphs.resize(3);
  m.morphs[0].offsets = {pmxtest::VertexOffset(3, 0, 1, 0), pmxtest::VertexOffset(1, 1, 0, 0)};
  m.morphs[1].kind = 0;
  m.morphs[1].offsets = {{0, 0, {0.5f}}};
  m.morphs[2].kind = 8;
  // Index -1 applies the material morph to all materials, operation 1 adds, and the format wants
  // exactly 28 floats per offset.
  m.morphs[2].offsets = {{-1, 1, std::vector<float>(28, 0.5f)}};
  m.bodies.resize(2);
  m.bodies[0].bone = -1;
  m.bodies[1].bone = 1;
  m.joints.resize(1);
  m.joints[0].bodyB = 1;
  write("utf16.pmx", pmxtest::Write(m));
  m.encoding = 1;
  m.addUVCount = 2;
  m.extraHeader = {0, 0};
  m.indexSizes = {1, 1, 1, 1, 1, 1};
  write("utf8_small_indices.pmx", pmxtest::Write(m));
  m.indexSizes = {2, 2, 2, 2, 2, 2};
  write("two_byte_indices.pmx", pmxtest::Write(m));
}
