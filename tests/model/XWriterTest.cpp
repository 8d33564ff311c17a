// The DirectX .x export of a model: a two-frame skinned cube with one
// animation set, loaded from a file of the tests' .x writer, saved and
// checked line by line against the export's formats, read back by our own
// reader, and parsed by assimp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KvAssimpScene.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelLoader0.h"
#include "KvModelSave.h"
#include "ReadModelTestSupport.h"
#include "XTestWriter.h"

namespace {

using xtest::Make;
using xtest::Obj;

std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

class XWriter : public readmodeltest::ReadModelTest {
 protected:
  void SetUp() override {
    BuildSineTable();  // the model matrices' sine table
    readmodeltest::ReadModelTest::SetUp();
    // A cube: eight corners, six quads; the lower corners follow the arm,
    // the upper ones the hand.
    std::vector<double> corners;
    for (int i = 0; i < 8; ++i) corners.insert(corners.end(), {double(i & 1), double((i >> 1) & 1), double(i >> 2)});
    std::vector<std::vector<uint32_t>> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    Obj list = Make("MeshMaterialList");
    list.ints = {8, 0, 1, 2, 3, 4, 7};
    for (int m = 0; m < 8; ++m) list.children.push_back(xtest::Material(m == 7 ? "" : "M" + std::to_string(m), 0.5, 0.25, 1, 1));
    Obj arm = Make("SkinWeights");
    arm.str = "Arm";
    arm.ints = {0, 1, 2, 3};
    arm.weights = {1, 1, 1, 1};
    arm.floats = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Obj hand = arm;
    hand.str = "Hand";
    hand.ints = {4, 5, 6, 7};
    hand.floats = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
    Obj mesh = xtest::Mesh("", corners, quads, {list, arm, hand});
    Obj handFrame = Make("Frame", "Hand", {xtest::Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1})});
    Obj root = Make("Frame", "Arm", {xtest::Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), handFrame, mesh});
    // Rotation keys at 0 and 10, position keys at 5, 10 and 20.
    Obj anim = Make("Animation", "", {xtest::Ref("Hand"), xtest::AnimKey(0, {{0, {1, 0, 0, 0}}, {10, {0, 0, 0, 1}}}),
                                      xtest::AnimKey(2, {{5, {0, 0, 1}}, {10, {0, 0, 2}}, {20, {0, 0, 3}}})});
    file_ = xtest::Text({root, Make("AnimationSet", "Swing", {anim})});
    ModelLoadSource source{};
    source.FileImage = file_.c_str();
    source.FileSize = static_cast<int32_t>(file_.size());
    source.Settings = Settings();
    base_ = ModelLoader_ReadX(&source, 0);
    ASSERT_GE(base_, 0) << LogText();
    model_ = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    ASSERT_EQ(MV1MakeModel(model_, base_, 0), 0);
    // A name a .x file cannot hold: spaces and colons become underscores.
    ModelBaseFrame& top = *MV1_LookupModel(model_)->BaseData->FirstTopFrame;
    savedName_ = top.NameW;
    top.NameW = reinterpret_cast<WCHAR*>(const_cast<char16_t*>(u"Arm L:1"));
  }
  void TearDown() override {
    if (savedName_ != nullptr) MV1_LookupModel(model_)->BaseData->FirstTopFrame->NameW = savedName_;
    if (model_ >= 0) MV1_DeleteModel(model_);
    if (base_ >= 0) MV1_DiscardModelBase(base_);
    readmodeltest::ReadModelTest::TearDown();
  }
  std::string Save(int type, int source = -1) {
    std::string path = Path("out.x");
    std::u16string wide(path.begin(), path.end());
    result_ = MV1_SaveModelToXFileW(model_, reinterpret_cast<const WCHAR*>(wide.c_str()), type, source, 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Our reader's reading of an export, in place of the fixture's model.
  int ReadBack(const std::string& text) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ModelLoadSource source{};
    source.FileImage = text.c_str();
    source.FileSize = static_cast<int32_t>(text.size());
    return ModelLoader_ReadXModel(&source, model());
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    EXPECT_EQ(at, text.size()) << "every line ends in CR LF";
    return lines;
  }
  std::string file_;
  WCHAR* savedName_ = nullptr;
  int base_ = -1, model_ = -1, result_ = 0;
};

TEST_F(XWriter, TextFollowsTheFormats) {
  ModelHandleData* model = MV1_LookupModel(model_);
  ModelBaseHandleData* base = model->BaseData;
  model->Materials[1].DrawBlendParameter = 128;
  std::string text = Save(3);
  ASSERT_EQ(result_, 0);
  std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 40u);
  std::vector<std::string> expected = {"xof 0303txt 0032"};
  // Materials in base order, colours from the instance.
  for (int i = 0; i < base->MaterialCount; ++i) {
    const ModelMaterial& m = model->Materials[i];
    std::string name = base->Materials[i].NameA;
    expected.push_back(name.empty() ? Format("Material Material_%03d {", i) : "Material " + name + " {");
    expected.push_back(Format("\t%f;%f;%f;%f;;", m.DiffuseColor.r, m.DiffuseColor.g, m.DiffuseColor.b, m.DrawBlendParameter / 255.0f));
    expected.push_back(Format("\t%f;", m.SpecularPower));
    expected.push_back(Format("\t%f;%f;%f;;", m.SpecularColor.r, m.SpecularColor.g, m.SpecularColor.b));
    expected.push_back(Format("\t%f;%f;%f;;", m.EmissiveColor.r, m.EmissiveColor.g, m.EmissiveColor.b));
    expected.push_back("}");
  }
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  EXPECT_NE(text.find("\r\nMaterial Material_007 {\r\n"), std::string::npos);
  EXPECT_NE(text.find(";0.501961;;\r\n"), std::string::npos);
  // The top frame: its name with underscores, no indentation, then the
  // transform with one and two tabs.
  size_t frame = expected.size();
  ASSERT_LT(frame + 6, lines.size());
  EXPECT_EQ(lines[frame], "Frame Arm_L_1 {");
  EXPECT_EQ(lines[frame + 1], "\tFrameTransformMatrix {");
  EXPECT_EQ(lines[frame + 2], "\t\t1.000000,0.000000,0.000000,0.000000,");
  EXPECT_EQ(lines[frame + 3], "\t\t0.000000,1.000000,0.000000,0.000000,");
  EXPECT_EQ(lines[frame + 4], "\t\t0.000000,0.000000,1.000000,0.000000,");
  EXPECT_EQ(lines[frame + 5], "\t\t0.000000,0.000000,0.000000,1.000000;;");
  EXPECT_EQ(lines[frame + 6], "\t}");
  EXPECT_EQ(lines[frame + 7], "\tMesh {");
  // Vertex count and the first vertex at two tabs.
  const ModelBaseFrame& top = *base->FirstTopFrame;
  int vertices = 0, faces = 0;
  for (int m = 0; m < top.MeshCount; ++m) vertices += top.Meshes[m].VertexCount, faces += top.Meshes[m].FaceCount;
  EXPECT_EQ(lines[frame + 8], Format("\t\t%d;", vertices));
  EXPECT_EQ(faces, 12);
  EXPECT_NE(text.find(Format("\r\n\t\t%d;\r\n\t\t3;", faces)), std::string::npos);
  EXPECT_NE(text.find("\r\n\t\t\t{Material_007}\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\t\tXSkinMeshHeader {\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\t\t\t\"Arm_L_1\";\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\tFrame Hand {\r\n\t\tFrameTransformMatrix {\r\n"), std::string::npos);
  // The animation: sample times 0, 5, 10, 20; at 10 the hand is turned half
  // about z and two along z.
  EXPECT_NE(text.find("AnimationSet Swing {\r\n\tAnimation {\r\n\t\t{Hand}\r\n\t\tAnimationKey {\r\n\t\t\t4;\r\n\t\t\t4;\r\n"
                      "\t\t\t0;16;\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\t\t\t10;16;\r\n\t\t\t-1.000000,0.000000,0.000000,0.000000,\r\n\t\t\t0.000000,-1.000000,0.000000,0.000000,\r\n"
                      "\t\t\t0.000000,0.000000,1.000000,0.000000,\r\n\t\t\t0.000000,0.000000,2.000000,1.000000;;,\r\n\t\t\t20;16;"),
            std::string::npos);
  EXPECT_EQ(lines.back(), "}");
}

TEST_F(XWriter, SavedFileReadsBack) {
  std::string text = Save(3);
  ASSERT_EQ(result_, 0);
  ASSERT_EQ(ReadBack(text), 0) << LogText();
  ASSERT_EQ(model()->FrameCount, 2);
  EXPECT_STREQ(model()->FirstFrame->Name, "Arm_L_1");
  EXPECT_STREQ(model()->LastFrame->Name, "Hand");
  ReadModelMesh* mesh = model()->FirstMesh;
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->FaceCount, 12u);
  std::set<std::vector<float>> positions;
  for (uint32_t i = 0; i < mesh->PositionCount; ++i) positions.insert({mesh->Positions[i].x, mesh->Positions[i].y, mesh->Positions[i].z});
  EXPECT_EQ(positions.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(positions.count({float(i & 1), float((i >> 1) & 1), float(i >> 2)}), 1u) << i;
  ASSERT_EQ(mesh->SkinWeightCount, 2u);
  EXPECT_EQ(mesh->SkinWeights[0]->Count + mesh->SkinWeights[1]->Count, static_cast<int>(mesh->PositionCount));
  ASSERT_EQ(model()->AnimSetCount, 1);
  ReadModelAnimKeySet* keys = model()->FirstAnimSet->FirstAnim->FirstKeySet;
  ASSERT_EQ(keys->KeyCount, 4);
  EXPECT_EQ(keys->KeyType, 2);
  EXPECT_FLOAT_EQ(keys->Times[1], 5);
}

TEST_F(XWriter, SaveTypes) {
  std::string frames = Save(0);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(frames.find("Mesh"), std::string::npos);
  EXPECT_EQ(frames.find("Material"), std::string::npos);
  EXPECT_EQ(frames.find("AnimationSet"), std::string::npos);
  EXPECT_NE(frames.find("Frame Hand"), std::string::npos);
  std::string anims = Save(2);
  EXPECT_EQ(anims.find("Mesh"), std::string::npos);
  EXPECT_NE(anims.find("AnimationSet Swing"), std::string::npos);
  // A missing folder.
  std::u16string missing = u"/nonexistent-folder/x/out.x";
  EXPECT_EQ(MV1_SaveModelToXFileW(model_, reinterpret_cast<const WCHAR*>(missing.c_str()), 3, -1, 0), -1);
  EXPECT_EQ(MV1_SaveModelToXFileW(-1, reinterpret_cast<const WCHAR*>(missing.c_str()), 3, -1, 0), -1);
}

TEST_F(XWriter, AssimpReadsTheExport) {
  if (std::system("command -v assimp > /dev/null 2>&1") != 0) GTEST_SKIP() << "assimp-utils is not installed";
  std::string text = Save(3);
  ASSERT_EQ(result_, 0);
  std::string report = Path("assimp.txt");
  ASSERT_EQ(std::system(("assimp info " + Path("out.x") + " > " + report + " 2>&1").c_str()), 0);
  std::ifstream in(report);
  std::stringstream s;
  s << in.rdbuf();
  std::string out = s.str();
  auto count = [&](const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + label.size());
  };
  // assimp splits the mesh by material (one per quad here) and counts the
  // bones of each part: the lower corners follow the arm, the upper the hand.
  const std::vector<std::vector<uint32_t>> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  int bones = 0;
  for (const auto& q : quads) {
    std::set<bool> upper;
    for (uint32_t v : q) upper.insert(v >= 4);
    bones += static_cast<int>(upper.size());
  }
  EXPECT_EQ(count("Meshes:"), 6) << out;
  EXPECT_EQ(count("Vertices:"), 24) << out;
  EXPECT_EQ(count("Faces:"), 12) << out;
  EXPECT_EQ(count("Bones:"), bones) << out;
  EXPECT_EQ(count("Animation Channels:"), 1) << out;
  EXPECT_EQ(count("Animations:"), 1) << out;
}

// Names the text grammar would misread, and names that would come out alike,
// read back in assimp (and our reader) as written: a material list that names
// one material for two meshes, punctuation, a Japanese name whose Shift-JIS
// second byte is a brace (ボ is 0x83 0x7B), and names that clash once made
// safe. assimp takes a material list's entries by their place among the
// file's materials rather than by name, so the frame here uses the first
// materials of the model.
TEST_F(XWriter, AwkwardNamesReadBackDistinct) {
  if (!kvtest::AssimpInstalled()) GTEST_SKIP() << "assimp-utils is not installed";
  ModelBaseHandleData* base = MV1_LookupModel(model_)->BaseData;
  ModelBaseFrame& top = *base->FirstTopFrame;
  ASSERT_GE(top.MeshCount, 3);
  ASSERT_GE(base->MaterialCount, 4);
  const std::vector<const char16_t*> names = {u"a{b};c,\"d\" e", u"a_b__c__d___e", u"\u30DC\u30FC\u30F3", u"x//y#z"};
  // Each swapped name goes back before the base is discarded.
  struct Restore {
    std::vector<WCHAR**> slots;
    std::vector<WCHAR*> saved;
    std::vector<ModelBaseMaterial*> materials;
    ModelBaseFrame* frame = nullptr;
    void Set(WCHAR** slot, const char16_t* name) {
      slots.push_back(slot);
      saved.push_back(*slot);
      *slot = reinterpret_cast<WCHAR*>(const_cast<char16_t*>(name));
    }
    ~Restore() {
      for (size_t i = 0; i < slots.size(); ++i) *slots[i] = saved[i];
      for (size_t m = 0; m < materials.size(); ++m) frame->Meshes[m].Material = materials[m];
    }
  } restore;
  for (size_t i = 0; i < names.size(); ++i) restore.Set(&base->Materials[i].NameW, names[i]);
  ModelBaseFrame* hand = top.FirstChild;
  ASSERT_NE(hand, nullptr);
  restore.Set(&hand->NameW, u"\u65B0\u898F\u30DC\u30FC\u30F31");
  // Meshes 1 and 2 on one material, the rest on the next ones.
  restore.frame = &top;
  for (int m = 0; m < top.MeshCount; ++m) {
    restore.materials.push_back(top.Meshes[m].Material);
    top.Meshes[m].Material = &base->Materials[m < 2 ? m : std::min(m - 1, base->MaterialCount - 1)];
  }
  std::vector<int> faces(static_cast<size_t>(base->MaterialCount), 0);
  for (int m = 0; m < top.MeshCount; ++m) faces[static_cast<size_t>(top.Meshes[m].Material - base->Materials)] += top.Meshes[m].FaceCount;

  const std::string text = Save(3);
  ASSERT_EQ(result_, 0);
  std::string report;
  const nlohmann::json scene = kvtest::AssimpScene(Path("out.x"), &report);
  ASSERT_TRUE(scene.is_object()) << "assimp cannot read the export:\n" << report;
  const std::vector<std::string> materials = kvtest::AssimpMaterialNames(scene);
  ASSERT_EQ(static_cast<int>(materials.size()), base->MaterialCount);
  EXPECT_EQ(std::set<std::string>(materials.begin(), materials.end()).size(), materials.size()) << "two materials share a name";
  for (size_t i = names.size(); i < materials.size(); ++i) {
    const std::string plain = base->Materials[i].NameA;
    EXPECT_EQ(materials[i], plain.empty() ? Format("Material_%03d", static_cast<int>(i)) : plain) << "a plain name stays";
  }
  EXPECT_EQ(kvtest::AssimpFacesPerMaterial(scene), faces) << "faces of each material";
  const std::vector<std::string> nodes = kvtest::AssimpNodeNames(scene);
  EXPECT_EQ(std::set<std::string>(nodes.begin(), nodes.end()).size(), 2u) << "two frames, named apart";
  EXPECT_EQ(std::count(nodes.begin(), nodes.end(), "Arm_L_1"), 1);
  // The animation and the skin weights still find the renamed hand.
  ASSERT_EQ(kvtest::AssimpItems(scene, "animations").size(), 1u);
  EXPECT_EQ(kvtest::AssimpItems(kvtest::AssimpItems(scene, "animations")[0], "channels").size(), 1u);

  // Our reader reads it back the same way.
  ASSERT_EQ(ReadBack(text), 0) << LogText();
  EXPECT_EQ(model()->FrameCount, 2);
  ASSERT_NE(model()->FirstMesh, nullptr);
  EXPECT_EQ(model()->FirstMesh->SkinWeightCount, 2u);
}

}  // namespace
