// Seeds of the PMD fuzz target: models from the tests' own writer, with and
// without their optional sections.
#include <filesystem>
#include <fstream>
#include <string>

#include "PmdTestWriter.h"

namespace fs = std::filesystem;

// Fills one model and writes it four times, changing switches between the writes, so the order of
// the writes matters.
void WritePmdSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out << bytes;
  };
  pmdtest::Model m;
  m.bones.resize(4);
  m.bones[0].name = pmdtest::kCentre;
  m.bones[1].name = pmdtest::kKnee;
  m.bones[1].parent = 0;
  m.bones[2].name = "ankle";
  m.bones[2].parent = 1;
  m.bones[3].name = "IK";
  m.iks = {{3, 2, 10, 1.0f, {1, 0}}};
  m.vertices.resize(4);
  m.vertices[1].bone1 = 1;
  m.vertices[1].weight = 30;
  // Six indices make two triangles, and the materials below claim three each; the counts must add
  // up to the list's length.
  m.faceIndices = {0, 1, 2, 1, 3, 2};
  m.materials.resize(2);
  m.materials[0].faceIndexCount = 3;
  m.materials[0].texture = "face.bmp*hl.sph";
  m.materials[0].toon = 2;
  m.materials[1].faceIndexCount = 3;
  m.materials[1].texture = "hl.spa";
  // The base skin lists model vertices 3 and 1. Other skins index that list, so entry 0 of "smile"
  // moves vertex 3.
  m.skins = {{"base", 0, {{3, {3, 1, 0}}, {1, {1, 1, 0}}}}, {"smile", 1, {{0, {0, 0.5f, 0}}}}};
  m.toons[2] = "toon03.bmp*extra";
  m.bodies.resize(2);
  // 0xFFFF means the body hangs on no bone.
  m.bodies[1].bone = 0xFFFF;
  m.joints.resize(1);
  m.joints[0].bodyB = 1;
  write("full.pmd", pmdtest::Write(m));
  m.english = true;
  write("english.pmd", pmdtest::Write(m));
  m.english = false;
  m.bodyCount = false;
  write("no_bodies.pmd", pmdtest::Write(m));
  // bodyCount is still off, so this last file lacks both sections.
  m.boneDisplayList = false;
  write("required_only.pmd", pmdtest::Write(m));
}
