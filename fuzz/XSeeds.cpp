// Seeds of the DirectX .x fuzz targets: text files and binary files with
// 32- and 64-bit floats from the tests' own writer.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "XTestWriter.h"

namespace fs = std::filesystem;

namespace {

// Builds the tree from the leaves up: an object gets its numbers before it goes into its parent,
// and the frame and the animation set end up side by side at the top level.
std::vector<xtest::Obj> SeedContent() {
  using xtest::Make;
  xtest::Obj normals = Make("MeshNormals");
  normals.floats = {0, 0, 1};
  // A corner count of 3 and then 4 mirrors the mesh's two faces; each corner uses normal 0, the
  // single one given.
  normals.faces = {{0, 0, 0}, {0, 0, 0, 0}};
  xtest::Obj uv = Make("MeshTextureCoords");
  uv.floats = {0, 0, 1, 0, 1, 1, 0, 1};
  // Material "A" is nested here, while "B" is a reference to a material that comes later, at the
  // top level, so the seed holds a forward reference.
  xtest::Obj list = Make("MeshMaterialList", "", {xtest::Material("A", 1, 0.5, 0.25, 0.5, "a.png"), xtest::Ref("B")});
  list.ints = {2, 0, 1};
  xtest::Obj colors = Make("MeshVertexColors");
  colors.colors = {{1, {0.5, 0.5, 0.5, 1}}};
  xtest::Obj weights = Make("SkinWeights");
  weights.str = "Bone";
  weights.ints = {0, 1};
  weights.weights = {1, 0.5};
  weights.floats = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  xtest::Obj header = Make("XSkinMeshHeader");
  header.ints = {1, 2, 1};
  xtest::Obj mesh = xtest::Mesh("Quad", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2}, {0, 2, 3, 1}},
                                {normals, uv, list, colors, header, weights});
  xtest::Obj bone = Make("Frame", "Bone", {xtest::Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}), mesh});
  // The three key lists carry four, three and sixteen values per key, so each has a different
  // length to parse.
  xtest::Obj anim = Make("Animation", "", {xtest::Ref("Bone"), xtest::AnimKey(0, {{0, {1, 0, 0, 0}}, {10, {0, 1, 0, 0}}}),
                                           xtest::AnimKey(2, {{0, {0, 0, 0}}, {10, {0, 1, 0}}}),
                                           xtest::AnimKey(4, {{5, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}})});
  return {bone, xtest::Material("B", 0, 1, 0, 1), Make("AnimationSet", "Run", {anim})};
}

// An existing folder is no error, so xtext and xbin can each be written to twice. Binary mode
// keeps a 0x0A byte from being expanded on Windows.
void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out << bytes;
}

}  // namespace

void WriteXSeeds(const fs::path& root) {
  std::vector<xtest::Obj> content = SeedContent();
  Write(root / "xtext", "model.x", xtest::Text(content, "Header { 1; 0; 1; }\n"));
  Write(root / "xtext", "lone.x", xtest::Text({xtest::Mesh("", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}})}));
  Write(root / "xbin", "model32.x", xtest::Binary(content, false));
  Write(root / "xbin", "model64.x", xtest::Binary(content, true));
}
