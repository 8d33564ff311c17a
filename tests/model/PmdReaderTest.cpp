// The PMD reader on files written by the tests' own writer: recognition,
// optional sections, toon and texture names, weights, skins on the split
// mesh, rigid bodies, damaged files, and a cross-check of its baked motion
// against the PMX reader's on the same model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KvModelLoaderPmx.h"
#include "PmdTestWriter.h"
#include "PmxTestWriter.h"
#include "ReadModelTestSupport.h"
#include "VmdTestWriter.h"

namespace {

using pmdtest::Model;

// The tests build a pmdtest::Model in memory, turn it into file bytes, pass those to the PMD
// loader through the fixture's Read, and then walk the linked lists of the resulting read model.
// Read releases and reinitialises the one model behind model(), so a pointer taken from it must
// not be used after the next Read. Motion reaches the loader through the ReadFile callback, which
// serves entries of files_, so a motion has to be stored there before the Read that bakes it.
// Damage is made by changing one number in the model or by cutting the written bytes short.
std::string Narrow(const char* text) { return text == nullptr ? std::string() : std::string(text); }
std::u16string Wide(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Three bones (centre, knee, ankle), four vertices, two triangles, one material.
Model Small() {
  Model m;
  m.bones.resize(3);
  // Bone 0 keeps the default parent 0xFFFF and so is the root; the other two chain below it as 0,
  // 1, 2.
  m.bones[0].name = pmdtest::kCentre;
  m.bones[0].position = {0, 2, 0};
  m.bones[1].name = "left" + pmdtest::kKnee;
  m.bones[1].parent = 0;
  m.bones[1].position = {0, 1, 0};
  m.bones[2].name = "ankle";
  m.bones[2].parent = 1;
  m.vertices.resize(4);
  for (int i = 0; i < 4; ++i) m.vertices[i].position = {float(i), float(i % 2), 0};
  // Six indices, matching the material's faceIndexCount below. The highest is 3, the last vertex,
  // so 4 is the first number out of range.
  m.faceIndices = {0, 1, 2, 1, 3, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 6;
  return m;
}

// Hands out a pointer into the string held by the map, without copying. The data stays valid only
// while that map entry is left alone. A path that is not in the map gives -1.
int ReadFile(const char* path, void** data, int* size, void* user) {
  auto* files = static_cast<std::map<std::string, std::string>*>(user);
  auto it = files->find(path);
  if (it == files->end()) return -1;
  *data = it->second.data();
  *size = static_cast<int>(it->second.size());
  return 0;
}

class PmdReader : public readmodeltest::ReadModelTest {
 protected:
  // Loads raw bytes and returns the loader's own result, so tests can feed damaged images. The
  // image and the callbacks are kept in members, which outlive the call. The added NUL is not
  // counted in FileSize: the loader is told the true length, as the cut-file tests need.
  int Read(const std::string& bytes, int physicsMode = 1) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    image_ = bytes;
    image_.push_back('\0');
    ModelLoadSource source{};
    source.Settings.PhysicsMode = physicsMode;
    source.FileImage = image_.data();
    source.FileSize = static_cast<int32_t>(bytes.size());
    source.FilePath = u"";
    source.ModelName = u"walk";
    callbacks_ = ModelFileReadCallbacks{ReadFile, nullptr, &files_};
    source.FileCallbacks = &callbacks_;
    return ModelLoader_ReadPmdModel(&source, model());
  }
  int Read(const Model& m, int physicsMode = 1) { return Read(pmdtest::Write(m), physicsMode); }
  // Collects the materials in list order, so an index here is the material's number in the file.
  // The pointers belong to the model and die with the next Read.
  std::vector<ReadModelMaterial*> Materials() {
    std::vector<ReadModelMaterial*> out;
    for (ReadModelMaterial* x = model()->FirstMaterial; x != nullptr; x = x->Next) out.push_back(x);
    return out;
  }
  std::string Toon(int material) { return Narrow(Materials()[material]->DiffuseGradTexture->ColorFilePath); }
  // Finds a bone's frame by its wide name, since the tests know names and not frame numbers. It
  // gives null when no name matches, and callers that go straight on to Index rely on the bone
  // being there.
  ReadModelFrame* Frame(const std::u16string& name) {
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      if (Wide(f->NameW) == name) return f;
    return nullptr;
  }
  // Weights are grouped by frame and not by vertex, so this looks through the groups of one frame
  // for the position. The result -1 cannot be mistaken for a stored weight of 0: it means the
  // frame has no entry for that position.
  float WeightOf(ReadModelMesh* mesh, int frameIndex, int position) {
    for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
      const ReadModelSkinWeight* s = mesh->SkinWeights[w];
      if (s->FrameIndex != frameIndex) continue;
      for (int e = 0; e < s->Count; ++e)
        if (s->Entries[e].PositionIndex == position) return s->Entries[e].Weight;
    }
    return -1.0f;
  }
  // Maps a path to file contents. Entries stay over several Reads in one test, while gtest builds
  // a new fixture, with an empty map, for the next test.
  std::map<std::string, std::string> files_;
  ModelFileReadCallbacks callbacks_{};
  std::string image_;
};

TEST_F(PmdReader, Recognition) {
  EXPECT_EQ(Read(Small()), 0) << LogText();
  EXPECT_EQ(model()->NarrowEncoding, KV_ENCODING_SHIFTJIS);
  EXPECT_NE(Frame(u"センター"), nullptr);
  EXPECT_NE(Frame(u"leftひざ"), nullptr);
  // The length 8 is given because the literal holds NUL bytes, at which the plain constructor
  // would stop after four characters. The result -2 stands apart from -1: the bytes are not a PMD
  // file at all, so nothing is logged as a load error.
  EXPECT_EQ(Read(std::string("PMX \0\0\0\x40", 8)), -2);
  // Has to come before the version case below, which does log a PMD load error.
  EXPECT_FALSE(Logged("PMD Load Error"));
  Model m = Small();
  m.version = {0xCD, 0xCC, 0x8C, 0x3F};  // 1.1
  EXPECT_EQ(Read(m), -1);
  EXPECT_TRUE(Logged("PMD Load Error : バージョン１．０以外は読み込めません"));
}

// Each file is also read cut short by the bytes given, which lands inside
// its last section: a section that starts in the image must be whole (a file
// cut inside one is damaged, not a file without it; it loaded without its
// toon names or physics).
TEST_F(PmdReader, OptionalSectionsAndToons) {
  // The three flags say where the written file ends, toon and toonEntry what the material asks for
  // and what entry 2 of the list holds. The field cut is the number of bytes taken off the end for
  // the second read.
  struct Case {
    const char* what;
    bool boneDisplay, toonList, bodyCount;
    uint8_t toon;
    std::string toonEntry;
    std::string expected;
    size_t cut;
  };
  const Case cases[] = {
      {"ends after the display frame names", false, false, false, 2, "toon03.bmp", "toon0.bmp", 1},
      // two bytes: the English flag and the bone display list before it
      {"ends after the English flag", true, false, false, 2, "toon03.bmp", "toon0.bmp", 2},
      {"toon list without bodies", true, true, false, 2, "toon03.bmp", "toon03.bmp", 1},
      {"cut at the star", true, true, true, 2, "toon03.bmp*extra", "toon03.bmp", 1},
      {"toon 255", true, true, true, 255, "toon03.bmp", "toon0.bmp", 1},
      {"toon 200 past the list", true, true, true, 200, "toon03.bmp", "toon0.bmp", 1},
      {"unterminated entry", true, true, true, 2, std::string(100, 'x'), std::string(100, 'x'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m = Small();
    m.boneDisplayList = c.boneDisplay;
    m.toonList = c.toonList;
    m.bodyCount = c.bodyCount;
    // Toon numbers count from 0, so toon 2 picks this third entry, "toon03.bmp" by default. A
    // number outside the ten entries, such as 200 or 255, or a file without the list, falls back
    // to toon0.bmp.
    m.toons[2] = c.toonEntry;
    m.materials[0].toon = c.toon;
    // One body is present in each case, but the writer leaves it out when bodyCount is false,
    // which is why the expected count below follows that flag.
    m.bodies.resize(1);
    ASSERT_EQ(Read(m, 2), 0) << LogText();
    EXPECT_EQ(Toon(0), c.expected);
    EXPECT_EQ(Materials()[0]->DiffuseGradTexture->AddressModeU, 3);
    EXPECT_EQ(Materials()[0]->DiffuseGradBlendType, 2);
    EXPECT_EQ(model()->PhysicsBodyCount, c.bodyCount ? 1 : 0);
    std::string cut = pmdtest::Write(m);
    // With bodies written, the file ends in the four-byte joint count, so losing one byte leaves
    // that count incomplete. Without them the cut falls in the last name or, for the English flag
    // case, in the bone display list.
    cut.resize(cut.size() - c.cut);
    EXPECT_EQ(Read(cut, 2), -1);
    EXPECT_TRUE(Logged("PMD Load Error : ファイルのデータが途中で終わっています"));
  }
  // English names are skipped and the toon list still found.
  Model m = Small();
  // With three bones, two skins and one display frame the English part takes 1 + 276 + 60 + 20 +
  // 50 = 407 bytes. The base skin has no English name; counting one for it would shift the toon
  // list by 20 bytes and spoil the name checked below.
  m.english = true;
  m.skins = {{"base", 0, {{0, {0, 0, 0}}}}, {"a", 1, {{0, {0, 1, 0}}}}};
  m.materials[0].toon = 4;
  ASSERT_EQ(Read(m), 0) << LogText();
  EXPECT_EQ(Toon(0), "toon05.bmp");
}

TEST_F(PmdReader, TextureAndSphereNames) {
  // Expected split of the one texture field. An empty texture or sphere means that none may be
  // created, and blend is compared only when a sphere name is expected.
  struct Case {
    std::string file, texture, sphere;
    int blend;
  };
  // The star separates texture from sphere map, and the extension sets the blend type: .sph gives
  // 2 and .spa gives 1. A lone .spa name is a sphere map, so that material ends up without a
  // diffuse texture.
  const Case cases[] = {{"face.bmp", "face.bmp", "", 0},
                        {"face.bmp*hl.sph", "face.bmp", "hl.sph", 2},
                        {"hl.spa", "", "hl.spa", 1},
                        {"a*b.spa", "a", "b.spa", 1},
                        {"", "", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Small();
    m.materials[0].texture = c.file;
    ASSERT_EQ(Read(m), 0) << LogText();
    ReadModelMaterial* mat = Materials()[0];
    if (c.texture.empty()) {
      EXPECT_EQ(mat->DiffuseTextureCount, 0);
    } else {
      ASSERT_EQ(mat->DiffuseTextureCount, 1);
      EXPECT_EQ(Narrow(mat->DiffuseTextures[0]->ColorFilePath), c.texture);
      EXPECT_EQ(mat->DiffuseTextures[0]->Reverse, 0);
    }
    if (c.sphere.empty()) {
      EXPECT_EQ(mat->SphereMapTexture, nullptr);
    } else {
      ASSERT_NE(mat->SphereMapTexture, nullptr);
      EXPECT_EQ(Narrow(mat->SphereMapTexture->ColorFilePath), c.sphere);
      EXPECT_EQ(mat->SphereMapBlendType, c.blend);
    }
  }
}

TEST_F(PmdReader, WeightsEdgesAndMaterials) {
  Model m = Small();
  m.bones.resize(4);
  m.bones[3].name = "four";
  m.bones[3].parent = 0;
  // Both bone slots name the same bone. With the default weight of 100 that bone must come out at
  // 1.0.
  m.vertices[0].bone0 = m.vertices[0].bone1 = 3;
  m.vertices[1].bone0 = 1;
  m.vertices[1].bone1 = 2;
  // The weight is a percentage for bone0, and bone1 gets the rest: 30 becomes 0.3 on the knee and
  // 0.7 on the ankle.
  m.vertices[1].weight = 30;
  m.vertices[2].edgeOff = 1;
  m.materials.resize(2);
  m.materials[0].faceIndexCount = 4;  // two faces: one started group of three more
  m.materials[0].edge = 1;
  m.materials[0].diffuse = {0.5f, 0.25f, 1, 0.75f};
  // This material covers no faces. It stays in the model's material list, so mats[1] and Toon(1)
  // work, but the mesh counts only one material.
  m.materials[1].faceIndexCount = 0;
  ASSERT_EQ(Read(m), 0) << LogText();
  ReadModelMesh* mesh = model()->FirstMesh;
  EXPECT_FLOAT_EQ(WeightOf(mesh, Frame(u"four")->Index, 0), 1.0f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, Frame(u"leftひざ")->Index, 1), 0.3f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, Frame(u"ankle")->Index, 1), 0.7f);
  EXPECT_FLOAT_EQ(mesh->OutlineScales[2], 0.0f);
  EXPECT_FLOAT_EQ(mesh->OutlineScales[1], 1.0f);
  auto mats = Materials();
  EXPECT_EQ(Narrow(mats[0]->Name), "Mat_0");
  EXPECT_FLOAT_EQ(mats[0]->OutlineWidth, 0.01f);  // in the model's units
  EXPECT_FLOAT_EQ(mats[0]->OutlineDotWidth, 1.1f);  // at least, in pixels
  EXPECT_FLOAT_EQ(mats[0]->Diffuse.a, 0.75f);
  EXPECT_FLOAT_EQ(mats[1]->OutlineWidth, 0.0f);
  EXPECT_EQ(mesh->MaterialCount, 1u);
  // Face 1 uses indices 3 to 5, and only index 3 lies within the four of material 0. That is
  // enough to give it the whole face.
  EXPECT_EQ(mesh->Faces[1].MaterialIndex, 0);
  EXPECT_EQ(Toon(1), "toon0.bmp");  // every material has a toon texture
}

TEST_F(PmdReader, SkinsBecomeShapesOnTheSkinMesh) {
  Model m = Small();
  m.vertices[1].position = {1, 1, 0};
  m.vertices[3].position = {3, 1, 0};
  // Base skin: vertices 3 and 1 with their positions; two expressions.
  m.skins = {{"base", 0, {{3, {3, 1, 0}}, {1, {1, 1, 0}}}},
             {"smile", 1, {{0, {0, 0.5f, 0}}}},
             {"blink", 2, {{1, {0.25f, 0, 0}}, {0, {0, 0, -1}}}}};
  // Numbers in the base skin are model vertices, while numbers in the other skins are positions in
  // the base list. So number 0 in "smile" means base entry 0, which is model vertex 3.
  ASSERT_EQ(Read(m), 0) << LogText();
  ASSERT_EQ(model()->ShapeCount, 2);
  ReadModelShape* smile = model()->FirstShape;
  ReadModelShape* blink = smile->Next;
  EXPECT_EQ(Narrow(smile->Name), "smile");
  ReadModelMesh* skin = model()->FirstMesh->Next;
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(smile->Mesh, skin);
  ASSERT_EQ(smile->VertexCount, 1);
  EXPECT_EQ(smile->Vertices[0].PositionIndex, 0);  // base entry 0 is skin vertex 0
  // Skin vertices follow the order of the base list and not that of the model: entry 0 is vertex
  // 3, whose x is 3.
  EXPECT_FLOAT_EQ(skin->Positions[0].x, 3.0f);
  // Shape positions are offsets. The base vertex has y = 1, and the shape holds 0.5 and not 1.5.
  EXPECT_FLOAT_EQ(smile->Vertices[0].Position.y, 0.5f);
  EXPECT_FLOAT_EQ(smile->Vertices[0].Position.x, 0.0f);
  ASSERT_EQ(blink->VertexCount, 2);
  // Entries keep their file order, so the one for base entry 1 comes first.
  EXPECT_EQ(blink->Vertices[0].PositionIndex, 1);
  EXPECT_FLOAT_EQ(blink->Vertices[0].Position.x, 0.25f);
  EXPECT_FLOAT_EQ(blink->Vertices[1].Position.z, -1.0f);
  // One skin only: no skin mesh, and the later sections are read at their place.
  m.skins.resize(1);
  // Toon 0 is the first list entry. Finding its name shows that the reader stepped over the lone
  // base skin and the empty skin display list by the right number of bytes.
  m.materials[0].toon = 0;
  ASSERT_EQ(Read(m), 0) << LogText();
  EXPECT_EQ(model()->ShapeCount, 0);
  EXPECT_EQ(model()->MeshCount, 1);
  EXPECT_EQ(Toon(0), "toon01.bmp");
}

TEST_F(PmdReader, RigidBodies) {
  Model m = Small();
  m.bodies.resize(3);
  m.bodies[0].name = "centre body";
  m.bodies[0].bone = 0;
  // Bone 0 stands at y = 2. The body's y of 1 must come through as 1, with the bone's position
  // neither added nor taken away.
  m.bodies[0].position = {0, 1, 0};
  m.bodies[1].name = "loose";
  m.bodies[1].bone = 0xFFFF;  // goes to the centre bone
  m.bodies[2].name = "knee body";
  m.bodies[2].bone = 1;
  // A rotation that is not a number must be read as 0 and not reach the model.
  m.bodies[2].rotation = {NAN, 1, 0};
  // Type 1 must give Kind 1 and an unbound frame, against the default type 0 of the first body,
  // which is bound to its bone.
  m.bodies[2].type = 1;
  // Mode 2 keeps bodies without joints.
  ASSERT_EQ(Read(m, 2), 0) << LogText();
  ASSERT_EQ(model()->PhysicsBodyCount, 3);
  ReadModelPhysicsBody* b0 = model()->FirstPhysicsBody;
  EXPECT_EQ(b0->FrameBound, 1);
  EXPECT_FLOAT_EQ(b0->Position.y, 1.0f);  // already relative to the bone
  EXPECT_EQ(b0->Next->Frame, Frame(u"センター"));
  ReadModelPhysicsBody* b2 = b0->Next->Next;
  EXPECT_EQ(b2->FrameBound, 0);
  EXPECT_FLOAT_EQ(b2->Rotation.x, 0.0f);
  EXPECT_EQ(b2->Kind, 1);
  // Joints, one with a 20-byte name without a terminator.
  m.joints.resize(1);
  m.joints[0].name = std::string(20, 'j');
  m.joints[0].bodyB = 2;
  // The last of the joint's eight vectors arrives as SpringRotate, in radians: 180 degrees become
  // 3.1415927.
  m.joints[0].vectors[7] = {180, 0, 0};
  // Replaces the model, so b0 and b2 must not be used from here on.
  ASSERT_EQ(Read(m, 2), 0) << LogText();
  ASSERT_EQ(model()->PhysicsJointCount, 1);
  EXPECT_EQ(Narrow(model()->FirstPhysicsJoint->Name), std::string(20, 'j'));
  EXPECT_FLOAT_EQ(model()->FirstPhysicsJoint->SpringRotate.x, 3.1415927f);
  EXPECT_EQ(model()->FirstPhysicsJoint->BodyB, 2);
  // The same file in mode 1 keeps no bodies, although it holds three.
  ASSERT_EQ(Read(m, 1), 0);
  EXPECT_EQ(model()->PhysicsBodyCount, 0);
  ASSERT_EQ(Read(m, 9), 0);  // above 2 acts as 2
  EXPECT_EQ(model()->PhysicsBodyCount, 3);
}

TEST_F(PmdReader, DamagedFiles) {
  Model whole = Small();
  whole.iks = {{2, 2, 10, 1.0f, {1, 0}}};
  whole.skins = {{"base", 0, {{3, {3, 1, 0}}}}, {"a", 1, {{0, {0, 1, 0}}}}};
  whole.bodies.resize(1);
  whole.joints.resize(1);
  const std::string bytes = pmdtest::Write(whole);
  // The undamaged file has to load first, or the failures below would prove nothing about the
  // single change each case makes.
  ASSERT_EQ(Read(bytes, 2), 0) << LogText();
  // Every cut: a failure before the end of the display frame names, a load
  // without the later sections after it; never a read past the image.
  Model shortest = whole;
  // Leaving out the bone display list ends the file right after the display frame names, so the
  // size of this file is the length that must be present.
  shortest.boneDisplayList = false;
  const size_t required = pmdtest::Write(shortest).size();
  // Starts at 3, the length of the "Pmd" signature, so the signature itself is whole in each cut.
  for (size_t cut = 3; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const int result = Read(bytes.substr(0, cut), 2);
    if (cut < required) EXPECT_EQ(result, -1);
    else EXPECT_TRUE(result == 0 || result == -1);
  }
  struct Case {
    const char* what;
    void (*change)(Model&);
  };
  // Each change uses the first number out of range: 3 with three bones, 4 with four vertices, 7
  // with six face indices, 1 with one base entry or one body. The last case stays in range but
  // closes the loop 0, 2, 1, 0.
  const Case cases[] = {
      {"vertex bone", [](Model& m) { m.vertices[0].bone1 = 3; }},
      {"face vertex", [](Model& m) { m.faceIndices[5] = 4; }},
      {"material faces", [](Model& m) { m.materials[0].faceIndexCount = 7; }},
      {"parent", [](Model& m) { m.bones[1].parent = 3; }},
      {"tail", [](Model& m) { m.bones[1].tail = 3; }},
      {"ik bone", [](Model& m) { m.iks[0].bone = 3; }},
      {"ik target", [](Model& m) { m.iks[0].target = 3; }},
      {"ik link", [](Model& m) { m.iks[0].links[1] = 3; }},
      {"base skin vertex", [](Model& m) { m.skins[0].entries[0].number = 4; }},
      {"skin entry", [](Model& m) { m.skins[1].entries[0].number = 1; }},
      {"body bone", [](Model& m) { m.bodies[0].bone = 3; }},
      {"joint body", [](Model& m) { m.joints[0].bodyA = 1; }},
      {"cycle", [](Model& m) { m.bones[0].parent = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that changes do not add up.
    Model m = whole;
    c.change(m);
    EXPECT_EQ(Read(m, 2), -1);
  }
  // This message belongs to the cycle case, the next one to the parent number out of range. Both
  // are looked up after the loop, so the log has to last over several Reads.
  EXPECT_TRUE(Logged("PMD Load Error : 親ボーンが存在しないか親子関係が循環しています"));
  EXPECT_TRUE(Logged("PMD Load Error : 親ボーンの番号が範囲外です"));
}

// The same model written by both writers, without knee bones and IK limits,
// with the same motion beside it, bakes the same keys.
TEST_F(PmdReader, BakesLikeThePmxReader) {
  Model pmd;
  pmxtest::Model pmx;
  const char* names[4] = {"hip", "leg", "foot", "legIK"};
  const std::array<float, 3> positions[4] = {{0, 2, 0}, {0, 1, 0.1f}, {0, 0, 0}, {0, 0, 0}};
  const int parents[4] = {-1, 0, 1, -1};
  pmd.bones.resize(4);
  pmx.bones.resize(4);
  for (int i = 0; i < 4; ++i) {
    pmd.bones[i].name = names[i];
    // The root's parent is -1 in PMX but 0xFFFF in PMD, whose field is unsigned.
    pmd.bones[i].parent = parents[i] < 0 ? 0xFFFF : parents[i];
    pmd.bones[i].position = positions[i];
    // Widens the name character by character, which is correct because these names are plain
    // ASCII.
    pmx.bones[i].name = std::u16string(names[i], names[i] + std::strlen(names[i]));
    pmx.bones[i].parent = parents[i];
    pmx.bones[i].position = positions[i];
  }
  // IK bone 3 pulls bone 2 through links 1 and 0, with 8 iterations and a limit of 0.5. The PMX
  // fields below must carry the same numbers, or the baked keys will differ.
  pmd.iks = {{3, 2, 8, 0.5f, {1, 0}}};
  pmx.bones[3].flags = 0x003E;
  pmx.bones[3].ikTarget = 2;
  pmx.bones[3].ikLoops = 8;
  pmx.bones[3].ikLimit = 0.5f;
  pmx.bones[3].links = {{1, false, {}, {}}, {0, false, {}, {}}};
  pmd.vertices.resize(3);
  pmx.vertices.resize(3);
  pmd.faceIndices = {0, 1, 2};
  pmx.faceIndices = {0, 1, 2};
  vmdtest::Motion v;
  vmdtest::BoneKey a{"legIK", 0}, b{"legIK", 30}, c{"hip", 0}, d{"hip", 30};
  b.position = {0.3f, 0.6f, 0.5f};
  // A quaternion holds the sine and cosine of half the angle, so this turns the hip by 0.4 radians
  // about y.
  d.rotation = {0, std::sin(0.2f), 0, std::cos(0.2f)};
  b.curves[1] = vmdtest::Curve{30, 0, 90, 127};
  v.bones = {a, b, c, d};
  files_["walk000.vmd"] = vmdtest::Write(v);

  ASSERT_EQ(Read(pmd), 0) << LogText();
  std::map<std::string, std::vector<float>> pmdKeys;
  // Copies the baked keys into plain vectors under the bone's name, so they survive the release of
  // the model and do not depend on how either reader numbers its frames.
  auto collect = [&](std::map<std::string, std::vector<float>>& out) {
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      for (ReadModelAnim* an = model()->FirstAnim; an != nullptr; an = an->Next) {
        if (an->FrameIndex != f->Index) continue;
        const std::u16string wide = Wide(f->NameW);
        const std::string name(wide.begin(), wide.end());
        for (ReadModelAnimKeySet* s = an->FirstKeySet; s != nullptr; s = s->NextInAnim) {
          // Floats per key for each key type; the copy below uses it as its stride, so a wrong
          // number would compare the wrong memory.
          const int floats = s->KeyType == 1 ? 3 : s->KeyType == 7 ? 4 : s->KeyType == 2 ? 12 : 9;
          const float* values = static_cast<float*>(s->Keys);
          auto& dst = out[name];
          // The key count goes in front of the values, so a different number of keys shows up as
          // well. For example, 31 keys of type 7 add 1 + 31 * 4 = 125 floats.
          dst.push_back(static_cast<float>(s->KeyCount));
          dst.insert(dst.end(), values, values + floats * s->KeyCount);
        }
      }
  };
  collect(pmdKeys);
  ReadModel_Release(model());
  ReadModel_Init(model());
  const std::string pmxImage = pmxtest::Write(pmx);
  ModelLoadSource source{};
  source.Settings.PhysicsMode = 1;
  source.FileImage = pmxImage.data();
  source.FileSize = static_cast<int32_t>(pmxImage.size());
  source.FilePath = u"";
  source.ModelName = u"walk";
  // These callbacks were set by the Read of the PMD file above and still point to files_, so both
  // readers get the same motion.
  source.FileCallbacks = &callbacks_;
  ASSERT_EQ(ModelLoader_ReadPmxModel(&source, model()), 0) << LogText();
  std::map<std::string, std::vector<float>> pmxKeys;
  collect(pmxKeys);
  ASSERT_EQ(pmdKeys.size(), pmxKeys.size());
  EXPECT_EQ(pmdKeys.size(), 4u);
  for (const auto& [name, values] : pmdKeys) {
    SCOPED_TRACE(name);
    // A name missing on the PMX side gives an empty vector here, which the size check then
    // reports.
    const auto& other = pmxKeys[name];
    ASSERT_EQ(values.size(), other.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], other[i], 1e-5) << i;
  }
}

TEST_F(PmdReader, KneeBonesBendOneWayAboutX) {
  Model m = Small();
  m.bones.resize(4);
  m.bones[3].name = "legIK";
  m.bones[3].position = {0, 0, 0};
  m.iks = {{3, 2, 20, 1.0f, {1, 0}}};
  vmdtest::Motion v;
  vmdtest::BoneKey a{"legIK", 0}, b{"legIK", 10};
  // Moves the goal to (0, 0.8, 0.6), about 1.34 from the centre bone at (0, 2, 0). The two
  // segments are 1 long each, so the goal can be reached only with a bent knee.
  b.position = {0, 0.8f, 0.6f};
  v.bones = {a, b};
  files_["walk000.vmd"] = vmdtest::Write(v);
  ASSERT_EQ(Read(m), 0) << LogText();
  const int knee = Frame(u"leftひざ")->Index;
  ReadModelAnimKeySet* rotation = nullptr;
  for (ReadModelAnim* an = model()->FirstAnim; an != nullptr; an = an->Next)
    if (an->FrameIndex == knee)
      for (ReadModelAnimKeySet* s = an->FirstKeySet; s != nullptr; s = s->NextInAnim)
        if (s->KeyType == 7) rotation = s;
  ASSERT_NE(rotation, nullptr);
  // One key per motion frame from 0 to 10, both ends included.
  ASSERT_EQ(rotation->KeyCount, 11);
  const float* q = static_cast<float*>(rotation->Keys);
  bool bent = false;
  for (int k = 0; k < 11; ++k) {
    // Keys are stored as x, y, z, w. With y and z at zero the knee turns about x alone.
    EXPECT_NEAR(q[4 * k + 1], 0.0f, 1e-5);
    EXPECT_NEAR(q[4 * k + 2], 0.0f, 1e-5);
    // Rotation about x keeps the sign of atan2(m21, m22): sin and cos of the
    // angle, m21 = -2xw... the angle stays in [0, pi].
    const float angle = 2.0f * std::atan2(q[4 * k], q[4 * k + 3]);
    EXPECT_LE(std::fabs(angle), 3.1416f);
    // At least one key must turn by more than 0.05 radians; otherwise a knee that never moved
    // would pass the checks above.
    bent = bent || std::fabs(angle) > 0.05f;
  }
  EXPECT_TRUE(bent);
}

}  // namespace
