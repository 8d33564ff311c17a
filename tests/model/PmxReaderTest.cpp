// The PMX reader on files written by the tests' own writer: recognition,
// header forms and text encodings, index sizes, vertex weights, materials
// with toon and sphere textures, bones out of order and IK data, morphs on
// the split skin mesh, rigid bodies and joints, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KvModelLoaderPmx.h"
#include "PmxTestWriter.h"
#include "ReadModelTestSupport.h"

namespace pmxreadertest {

namespace {

using pmxtest::Model;

std::u16string Wide(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// A model of two bones (root, child), four vertices in two triangles and
// one material over both.
Model Small() {
  Model m;
  m.bones.resize(2);
  m.bones[0].name = u"センター";
  m.bones[0].position = {0, 1, 0};
  m.bones[1].name = u"子";
  m.bones[1].parent = 0;
  m.bones[1].position = {0, 3, 0};
  m.vertices.resize(4);
  for (int i = 0; i < 4; ++i) m.vertices[i].position = {static_cast<float>(i), static_cast<float>(i % 2), 0};
  m.faceIndices = {0, 1, 2, 1, 3, 2};
  m.materials.resize(1);
  m.materials[0].name = u"材質";
  m.materials[0].faceIndexCount = 6;
  return m;
}

class PmxReader : public readmodeltest::ReadModelTest {
 protected:
  int Read(const std::string& bytes, int physicsMode = 1, int ignoreIk = 0) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    image_ = bytes;
    image_.push_back('\0');
    ModelLoadSource source{};
    source.Settings.PhysicsMode = physicsMode;
    source.Settings.IgnoreIK = ignoreIk;
    source.FileImage = image_.data();
    source.FileSize = static_cast<int32_t>(bytes.size());
    source.FilePath = u"/models/test.pmx";
    source.ModelName = u"test";
    return ModelLoader_ReadPmxModel(&source, model());
  }
  int Read(const Model& m, int physicsMode = 1, int ignoreIk = 0) {
    return Read(pmxtest::Write(m), physicsMode, ignoreIk);
  }
  ReadModelFrame* Frame(const std::u16string& name) {
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      if (Wide(f->NameW) == name) return f;
    return nullptr;
  }
  ReadModelMesh* MainMesh() { return model()->FirstMesh; }
  // The weight of a position in the mesh's skin weight of a frame, or -1.
  float WeightOf(ReadModelMesh* mesh, int frameIndex, int position) {
    for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
      const ReadModelSkinWeight* s = mesh->SkinWeights[w];
      if (s->FrameIndex != frameIndex) continue;
      for (int e = 0; e < s->Count; ++e)
        if (s->Entries[e].PositionIndex == position) return s->Entries[e].Weight;
    }
    return -1.0f;
  }
  std::string image_;
};

TEST_F(PmxReader, Recognition) {
  Model m = Small();
  EXPECT_EQ(Read(m), 0);
  EXPECT_EQ(Read(std::string("Pmd\0\0\0\x80\x3f", 8)), -2);
  EXPECT_EQ(Read(std::string("PM")), -2);
  EXPECT_FALSE(Logged("PMX Load Error"));
  m.version = {0x66, 0x66, 0x06, 0x40};  // 2.1
  EXPECT_EQ(Read(m), -1);
  EXPECT_TRUE(Logged("PMX Load Error : バージョン２．０ではありません"));
}

TEST_F(PmxReader, EncodingsAndHeaderForms) {
  // UTF-16LE and UTF-8, plain and with two extra header bytes, give the same
  // names; index sizes 1, 2 and 4 read the same values.
  struct Case {
    uint8_t encoding;
    std::vector<uint8_t> extra;
    uint8_t indexSize;
  };
  const Case cases[] = {{0, {}, 4}, {1, {}, 4}, {0, {7, 9}, 2}, {1, {7, 9}, 1}, {1, {}, 2}, {0, {}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << int(c.encoding) << " size " << int(c.indexSize));
    Model m = Small();
    m.encoding = c.encoding;
    m.extraHeader = c.extra;
    m.indexSizes = {c.indexSize, c.indexSize, c.indexSize, c.indexSize, c.indexSize, c.indexSize};
    m.textures = {u"tex/ひょうめん.png", u"sph.spa"};
    m.materials[0].texture = 1;
    m.materials[0].sphere = 0;
    m.materials[0].toon = 1;
    m.vertices[2].type = 1;
    m.vertices[2].bones = {1, 0, -1, -1};
    m.vertices[2].weights = {0.25f, 0, 0, 0};
    m.morphs.resize(1);
    m.morphs[0].name = u"あ";
    m.morphs[0].offsets = {pmxtest::VertexOffset(3, 0, 0.5f, 0)};
    m.bodies.resize(1);
    m.bodies[0].bone = 1;
    m.joints.resize(1);
    ASSERT_EQ(Read(m, 2), 0) << LogText();
    EXPECT_NE(Frame(u"センター"), nullptr);
    ASSERT_NE(Frame(u"子"), nullptr);
    EXPECT_EQ(Frame(u"子")->Parent, Frame(u"センター"));
    ASSERT_NE(model()->FirstMaterial, nullptr);
    EXPECT_EQ(Wide(model()->FirstMaterial->NameW), u"材質");
    EXPECT_EQ(Wide(model()->FirstMaterial->DiffuseTextures[0]->ColorFilePathW), u"sph.spa");
    // The texture builder keeps paths with the platform separator.
    EXPECT_EQ(Wide(model()->FirstMaterial->SphereMapTexture->ColorFilePathW), u"tex\\ひょうめん.png");
    EXPECT_EQ(Wide(model()->FirstMaterial->DiffuseGradTexture->ColorFilePathW), u"sph.spa");
    ASSERT_NE(model()->FirstShape, nullptr);
    EXPECT_EQ(Wide(model()->FirstShape->NameW), u"あ");
    EXPECT_EQ(model()->PhysicsBodyCount, 1);
    EXPECT_EQ(model()->FirstPhysicsBody->Frame, Frame(u"子"));
    EXPECT_FLOAT_EQ(WeightOf(MainMesh(), Frame(u"子")->Index, 2), 0.25f);
    EXPECT_EQ(MainMesh()->Faces[0].PositionIndices[2], 2);
  }
}

TEST_F(PmxReader, LongNamesAreCutAtAWholeCharacter) {
  Model m = Small();
  m.encoding = 1;
  m.bones[1].name = std::u16string(126, u'a') + u"𝄞" + u"b";  // the pair would end past 127 units
  m.textures = {std::u16string(600, u'p')};
  m.materials[0].texture = 0;
  ASSERT_EQ(Read(m), 0) << LogText();
  ReadModelFrame* cut = model()->FirstFrame->Next->Next;
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(Wide(cut->NameW), std::u16string(126, u'a'));
  EXPECT_EQ(Wide(model()->FirstMaterial->DiffuseTextures[0]->ColorFilePathW).size(), 511u);
}

TEST_F(PmxReader, VertexWeights) {
  Model m = Small();
  m.bones.resize(6);
  for (int b = 2; b < 6; ++b) {
    m.bones[b].name = u"b" + std::u16string(1, char16_t(u'0' + b));
    m.bones[b].parent = 0;
  }
  m.vertices.resize(5);
  m.vertices[0] = {};  // BDEF1 on bone 0
  m.vertices[1].type = 1;
  m.vertices[1].bones = {1, 2, -1, -1};
  m.vertices[1].weights = {0.3f, 0, 0, 0};
  m.vertices[2].type = 2;
  m.vertices[2].bones = {5, 3, 5, 4};
  m.vertices[2].weights = {0.25f, 0.2f, 0.25f, 0.3f};
  m.vertices[3].type = 3;
  m.vertices[3].bones = {4, 1, -1, -1};
  m.vertices[3].weights = {0.6f, 0, 0, 0};
  m.vertices[3].sdef = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  m.vertices[4].bones = {3, -1, -1, -1};
  m.vertices[4].edge = 0.5f;
  m.faceIndices = {0, 1, 2, 2, 3, 4};
  ASSERT_EQ(Read(m), 0) << LogText();
  ReadModelMesh* mesh = MainMesh();
  auto frame = [&](int bone) { return Frame(bone == 0 ? u"センター" : bone == 1 ? u"子" : m.bones[bone].name)->Index; };
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(0), 0), 1.0f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(1), 1), 0.3f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(2), 1), 0.7f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(5), 2), 0.5f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(3), 2), 0.2f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(4), 2), 0.3f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(4), 3), 0.6f);
  EXPECT_FLOAT_EQ(WeightOf(mesh, frame(1), 3), 0.4f);
  EXPECT_FLOAT_EQ(mesh->OutlineScales[4], 0.5f);
  // One weight per bone that moves a vertex, bones in file order, entries in
  // vertex order, bind matrix the translation by minus the bone's position.
  EXPECT_EQ(mesh->SkinWeightCount, 6u);
  for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
    const ReadModelSkinWeight* s = mesh->SkinWeights[w];
    for (int e = 1; e < s->Count; ++e) EXPECT_LT(s->Entries[e - 1].PositionIndex, s->Entries[e].PositionIndex);
  }
  EXPECT_EQ(mesh->SkinWeights[0]->FrameIndex, frame(0));
  EXPECT_FLOAT_EQ(mesh->SkinWeights[0]->BindMatrix.m[3][1], -1.0f);
  EXPECT_EQ(mesh->SkinWeights[1]->FrameIndex, frame(1));
  EXPECT_EQ(mesh->SkinWeights[1]->Count, 2);
}

TEST_F(PmxReader, AdditionalUVs) {
  Model m = Small();
  m.addUVCount = 2;
  m.vertices[1].addUV[0] = {1, 2, 3, 4};
  m.vertices[1].addUV[1] = {5, 6, 7, 8};
  m.vertices[1].uv = {0.5f, 0.25f};
  ASSERT_EQ(Read(m), 0) << LogText();
  ReadModelMesh* mesh = MainMesh();
  EXPECT_FLOAT_EQ(mesh->UVs[0][1][0], 0.5f);
  EXPECT_FLOAT_EQ(mesh->UVs[0][1][1], 0.25f);
  EXPECT_FLOAT_EQ(mesh->UVs[1][1][3], 4.0f);
  EXPECT_FLOAT_EQ(mesh->UVs[2][1][0], 5.0f);
  EXPECT_EQ(mesh->UVs[3], nullptr);
}

TEST_F(PmxReader, Materials) {
  Model m = Small();
  m.textures = {u"a.png", u"s.sph", u"", u"t.bmp"};
  m.faceIndices = {0, 1, 2, 1, 3, 2, 0, 2, 3};
  m.materials.resize(6);
  // name, english, texture, sphere, mode, shared, toon, flags, faces
  struct Row {
    std::u16string name, english;
    int texture, sphere;
    uint8_t mode, shared;
    int toon;
    uint8_t flags;
    int32_t faces;
  };
  const Row rows[] = {
      {u"m0", u"", 0, 1, 0, 1, 0, 0x11, 3},   // shared toon 0, sphere mode 0, edge, double-sided
      {u"", u"eng", -1, 1, 1, 1, 9, 0, 0},    // zero faces, English name
      {u"", u"", 2, 1, 2, 0, 3, 0, 2},        // empty texture path, sphere mode 2, own toon, 2 indices
      {u"m3", u"", -1, -1, 1, 0, -1, 0, 3},   // no toon
      {u"m4", u"", -1, 2, 1, 1, 255, 0, 0},
      {u"m5", u"", -1, -1, 0, 0, -1, 0, 0},
  };
  for (int i = 0; i < 6; ++i) {
    pmxtest::Material& mt = m.materials[i];
    mt.name = rows[i].name;
    mt.englishName = rows[i].english;
    mt.texture = rows[i].texture;
    mt.sphere = rows[i].sphere;
    mt.sphereMode = rows[i].mode;
    mt.sharedToon = rows[i].shared;
    mt.toon = rows[i].toon;
    mt.flags = rows[i].flags;
    mt.faceIndexCount = rows[i].faces;
    mt.edgeSize = 2.0f;
    mt.specular = {0.1f, 0.2f, 0.3f};
  }
  ASSERT_EQ(Read(m), 0) << LogText();
  std::vector<ReadModelMaterial*> mats;
  for (ReadModelMaterial* x = model()->FirstMaterial; x != nullptr; x = x->Next) mats.push_back(x);
  ASSERT_EQ(mats.size(), 6u);
  EXPECT_EQ(Wide(mats[0]->NameW), u"m0");
  EXPECT_EQ(Wide(mats[1]->NameW), u"eng");
  EXPECT_EQ(Wide(mats[2]->NameW), u"Mat_2");
  EXPECT_EQ(mats[0]->Type, 2);
  EXPECT_EQ(mats[0]->DoubleSided, 1);
  EXPECT_FLOAT_EQ(mats[0]->OutlineWidth, 0.02f);  // the edge size / 100, in the model's units
  EXPECT_FLOAT_EQ(mats[0]->OutlineDotWidth, 2.0f);  // the edge size, in pixels
  EXPECT_FLOAT_EQ(mats[3]->OutlineWidth, 0.0f);
  EXPECT_FLOAT_EQ(mats[0]->Specular.b, 0.3f);
  EXPECT_FLOAT_EQ(mats[0]->Specular.a, 0.0f);
  EXPECT_EQ(Wide(mats[0]->DiffuseGradTexture->ColorFilePathW), u"toon01.bmp");
  EXPECT_EQ(mats[0]->DiffuseGradTexture->AddressModeU, 3);
  EXPECT_EQ(mats[0]->DiffuseGradTexture->Reverse, 1);
  EXPECT_EQ(mats[0]->DiffuseGradBlendType, 2);
  EXPECT_EQ(Wide(mats[1]->DiffuseGradTexture->ColorFilePathW), u"toon10.bmp");
  EXPECT_EQ(Wide(mats[2]->DiffuseGradTexture->ColorFilePathW), u"t.bmp");
  EXPECT_EQ(mats[3]->DiffuseGradTexture, nullptr);
  EXPECT_EQ(Wide(mats[4]->DiffuseGradTexture->ColorFilePathW), u"toon256.bmp");
  for (ReadModelMaterial* x : mats) {
    EXPECT_EQ(x->SpecularGradTextureIndex, -1);
    EXPECT_EQ(x->SpecularGradBlendType, 1);
  }
  // Sphere modes 0, 1, 2 give blend types 3, 2, 1.
  EXPECT_EQ(mats[0]->SphereMapBlendType, 3);
  EXPECT_EQ(mats[1]->SphereMapBlendType, 2);
  EXPECT_EQ(mats[2]->SphereMapBlendType, 1);
  EXPECT_EQ(mats[0]->DiffuseTextureCount, 1);
  EXPECT_EQ(mats[0]->DiffuseTextures[0]->Reverse, 0);
  EXPECT_EQ(mats[2]->DiffuseTextureCount, 0);  // empty path
  EXPECT_EQ(mats[4]->SphereMapTexture, nullptr);  // empty path
  // Faces: material 0 the first, material 2 the next (two indices start a
  // face); materials without faces are not in the mesh's list.
  ReadModelMesh* mesh = MainMesh();
  ASSERT_EQ(mesh->MaterialCount, 3u);
  EXPECT_EQ(mesh->Materials[0], mats[0]);
  EXPECT_EQ(mesh->Materials[1], mats[2]);
  EXPECT_EQ(mesh->Materials[2], mats[3]);
  EXPECT_EQ(mesh->Faces[0].MaterialIndex, 0);
  EXPECT_EQ(mesh->Faces[1].MaterialIndex, 1);
  EXPECT_EQ(mesh->Faces[2].MaterialIndex, 2);
}

TEST_F(PmxReader, BonesAndIk) {
  Model m = Small();
  // Bone 2's parent is bone 4, written after it; bone 3 is an IK bone with
  // two links, one limited; bone 4 inherits from bone 1.
  m.bones.resize(5);
  m.bones[2].name = u"late child";
  m.bones[2].parent = 4;
  m.bones[2].position = {1, 5, 0};
  m.bones[3].name = u"IK";
  m.bones[3].flags = 0x001F | 0x0020 | 0x0400 | 0x0800 | 0x2000;
  m.bones[3].tailBone = 2;
  m.bones[3].ikTarget = 2;
  m.bones[3].links = {{4, true, {-1, 0, 0}, {0, 0, 0}}, {1, false, {}, {}}};
  m.bones[4].name = u"inherit";
  m.bones[4].parent = 1;
  m.bones[4].position = {1, 4, 0};
  m.bones[4].flags = 0x001E | 0x0100;
  m.bones[4].inheritParent = 1;
  m.bones[4].inheritRate = 0.5f;
  for (int ignore = 0; ignore < 2; ++ignore) {
    SCOPED_TRACE(ignore);
    ASSERT_EQ(Read(m, 1, ignore), 0) << LogText();
    ReadModelFrame* late = Frame(u"late child");
    ReadModelFrame* inherit = Frame(u"inherit");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->Parent, inherit);
    EXPECT_GT(late->Index, inherit->Index);
    EXPECT_FLOAT_EQ(late->Translate.x, 0.0f);
    EXPECT_FLOAT_EQ(late->Translate.y, 1.0f);
    EXPECT_FLOAT_EQ(Frame(u"子")->Translate.y, 2.0f);
    EXPECT_EQ(Frame(u"Mesh")->Index, 0);
    EXPECT_EQ(model()->FrameCount, 6);
  }
  // IK data is consumed with the switch too: a later bone still reads.
  m.bones.push_back({});
  m.bones.back().name = u"after";
  ASSERT_EQ(Read(m, 1, 1), 0) << LogText();
  EXPECT_NE(Frame(u"after"), nullptr);
}

TEST_F(PmxReader, PhysicsModes) {
  Model m = Small();
  m.bodies.resize(2);
  m.bodies[0].name = u"body0";
  m.bodies[0].bone = -1;  // goes to the centre bone
  m.bodies[0].position = {0, 2, 0};
  m.bodies[0].rotation = {NAN, 0.5f, INFINITY};
  m.bodies[1].name = u"body1";
  m.bodies[1].bone = 1;
  m.bodies[1].position = {1, 4, 0};
  m.bodies[1].group = 3;
  m.bodies[1].mask = 0x00F0;
  m.bodies[1].mode = 2;
  m.joints.resize(1);
  m.joints[0].name = u"joint";
  m.joints[0].bodyA = 0;
  m.joints[0].bodyB = 1;
  m.joints[0].vectors[7] = {180, 90, -180};
  m.joints[0].vectors[6] = {1, 2, 3};
  // Mode 2: bodies and joints go into the model.
  ASSERT_EQ(Read(m, 2), 0) << LogText();
  ASSERT_EQ(model()->PhysicsBodyCount, 2);
  ReadModelPhysicsBody* b0 = model()->FirstPhysicsBody;
  ReadModelPhysicsBody* b1 = b0->Next;
  EXPECT_EQ(b0->Frame, Frame(u"センター"));
  EXPECT_EQ(b0->FrameBound, 1);
  EXPECT_FLOAT_EQ(b0->Position.y, 1.0f);  // file position minus the bone's world translation
  EXPECT_FLOAT_EQ(b0->Rotation.x, 0.0f);
  EXPECT_FLOAT_EQ(b0->Rotation.y, 0.5f);
  EXPECT_FLOAT_EQ(b0->Rotation.z, 0.0f);
  EXPECT_EQ(b1->FrameBound, 0);
  EXPECT_FLOAT_EQ(b1->Position.x, 1.0f);
  EXPECT_FLOAT_EQ(b1->Position.y, 1.0f);
  EXPECT_EQ(b1->Group, 3);
  EXPECT_EQ(b1->CollisionMask, 0x00F0);
  EXPECT_EQ(b1->Kind, 2);
  ASSERT_EQ(model()->PhysicsJointCount, 1);
  ReadModelPhysicsJoint* j = model()->FirstPhysicsJoint;
  EXPECT_EQ(j->BodyB, 1);
  EXPECT_FLOAT_EQ(j->SpringRotate.x, 3.1415927f);
  EXPECT_FLOAT_EQ(j->SpringRotate.y, 3.1415927f / 2.0f);
  EXPECT_FLOAT_EQ(j->SpringRotate.z, -3.1415927f);
  EXPECT_FLOAT_EQ(j->SpringTranslate.z, 3.0f);
  // Mode values above 2 act as 2; modes 0 and 1 add none.
  ASSERT_EQ(Read(m, 7), 0);
  EXPECT_EQ(model()->PhysicsBodyCount, 2);
  ASSERT_EQ(Read(m, 0), 0);
  EXPECT_EQ(model()->PhysicsBodyCount, 0);
  ASSERT_EQ(Read(m, 1), 0);
  EXPECT_EQ(model()->PhysicsBodyCount, 0);
  // Mode 2 without joints adds no bodies.
  m.joints.clear();
  ASSERT_EQ(Read(m, 2), 0);
  EXPECT_EQ(model()->PhysicsBodyCount, 0);
}

TEST_F(PmxReader, VertexMorphsOnTheSkinMesh) {
  Model m = Small();
  // Vertex 3 is moved by both morphs; vertex 0 by the second only.
  m.morphs.resize(3);
  m.morphs[0].name = u"m0";
  m.morphs[0].offsets = {pmxtest::VertexOffset(3, 0, 1, 0)};
  m.morphs[1].name = u"bone morph";
  m.morphs[1].kind = 2;
  m.morphs[1].offsets = {{1, 0, {0, 0, 0, 0, 0, 0, 1}}};
  m.morphs[2].name = u"m2";
  m.morphs[2].offsets = {pmxtest::VertexOffset(0, 2, 0, 0), pmxtest::VertexOffset(3, 0, 0, 3)};
  m.faceIndices = {0, 1, 2, 1, 3, 2, 1, 2, 1};
  m.materials[0].faceIndexCount = 9;
  ASSERT_EQ(Read(m), 0) << LogText();
  ASSERT_EQ(model()->ShapeCount, 2);
  ReadModelMesh* main = MainMesh();
  ReadModelMesh* skin = main->Next;
  ASSERT_NE(skin, nullptr);
  ReadModelShape* s0 = model()->FirstShape;
  ReadModelShape* s2 = s0->Next;
  EXPECT_EQ(s0->Mesh, skin);
  EXPECT_EQ(s2->Mesh, skin);
  // Morph vertices first in order of appearance: 3 then 0.
  EXPECT_EQ(s0->Vertices[0].PositionIndex, 0);
  EXPECT_EQ(s2->Vertices[0].PositionIndex, 1);
  EXPECT_EQ(s2->Vertices[1].PositionIndex, 0);
  EXPECT_FLOAT_EQ(s2->Vertices[1].Position.z, 3.0f);
  EXPECT_EQ(s0->HasNormals, 0);
  EXPECT_EQ(main->FaceCount, 1u);  // the face without a morph vertex stays
  EXPECT_EQ(skin->FaceCount, 2u);
  EXPECT_EQ(skin->PositionCount, 4u);
  EXPECT_FLOAT_EQ(skin->Positions[0].x, 3.0f);
  EXPECT_EQ(main->PositionCount, 4u);
}

// The split's own cases, on a main mesh made by hand.
class MorphSplit : public readmodeltest::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    frame_ = ReadModel_NewFrameW(model(), u"Mesh", nullptr);
    // Positions 0-5; faces (0 1 2) (2 3 4) (3 4 5); material slots 0, 1, 1.
    mesh_ = Mesh(frame_, {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0}, {0, 1, 2, 2, 3, 4, 3, 4, 5});
    mesh_->OutlineScales = static_cast<float*>(ModelAllocChain_Alloc(sizeof(float) * 6, &model()->AllocChain, nullptr, 0));
    mesh_->NormalCount = 1;
    mesh_->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(sizeof(float) * 4 * 6, &model()->AllocChain, nullptr, 0));
    for (int i = 0; i < 6; ++i) {
      mesh_->OutlineScales[i] = 0.5f * i;
      mesh_->UVs[0][i][0] = 0.1f * i;
    }
    // The split copies normals per vertex: give one per position.
    mesh_->Normals = static_cast<Vector3F*>(ModelAllocChain_Alloc(sizeof(Vector3F) * 6, &model()->AllocChain, nullptr, 0));
    mesh_->NormalCount = 6;
    mat0_ = ReadModel_NewMaterialW(model(), u"m0");
    mat1_ = ReadModel_NewMaterialW(model(), u"m1");
    mesh_->Materials[0] = mat0_;
    mesh_->Materials[1] = mat1_;
    mesh_->MaterialCount = 2;
    mesh_->Faces[0].MaterialIndex = 0;
    mesh_->Faces[1].MaterialIndex = 1;
    mesh_->Faces[2].MaterialIndex = 1;
  }
  void TearDown() override {
    ModelLoader_FreeMorphSplit(&split_);
    ReadModelTest::TearDown();
  }
  int Split(const std::vector<int32_t>& morph) {
    return ModelLoader_SplitMorphMesh(model(), frame_, mesh_, 2, morph.data(), static_cast<int>(morph.size()),
                                      u"PMX Load Error : ", &split_);
  }
  ReadModelFrame* frame_ = nullptr;
  ReadModelMesh* mesh_ = nullptr;
  ReadModelMaterial *mat0_ = nullptr, *mat1_ = nullptr;
  MorphMeshSplit split_{};
};

TEST_F(MorphSplit, MorphVertexWithoutFaceAndOneCornerFace) {
  // Vertex 5 is used by face 2 only; vertex 1 by face 0. The morph list
  // names 5 then 1; the skin mesh numbers them 0 and 1, then the other
  // corners in order of first use.
  ASSERT_EQ(Split({5, 1}), 0);
  ReadModelMesh* skin = split_.SkinMesh;
  EXPECT_EQ(skin->PositionCount, 6u);  // 5, 1, then 0, 2 (face 0), 3, 4 (face 2)
  EXPECT_EQ(split_.VertexSource[0], 5);
  EXPECT_EQ(split_.VertexSource[1], 1);
  EXPECT_EQ(split_.VertexSource[2], 0);
  EXPECT_EQ(split_.VertexSource[3], 2);
  EXPECT_EQ(split_.VertexSource[4], 3);
  EXPECT_EQ(split_.VertexSource[5], 4);
  EXPECT_FLOAT_EQ(skin->Positions[0].x, 5.0f);
  EXPECT_FLOAT_EQ(skin->OutlineScales[0], 2.5f);
  EXPECT_FLOAT_EQ(skin->UVs[0][3][0], 0.2f);
  ASSERT_EQ(skin->FaceCount, 2u);
  EXPECT_EQ(skin->Faces[0].PositionIndices[0], 2);
  EXPECT_EQ(skin->Faces[0].PositionIndices[1], 1);
  EXPECT_EQ(skin->Faces[0].PositionIndices[2], 3);
  EXPECT_EQ(skin->Faces[1].PositionIndices[2], 0);
  // Material slots in order of first use; the main mesh keeps face 1 and
  // all six vertices.
  ASSERT_EQ(skin->MaterialCount, 2u);
  EXPECT_EQ(skin->Materials[0], mat0_);
  EXPECT_EQ(skin->Faces[1].MaterialIndex, 1);
  ASSERT_EQ(mesh_->FaceCount, 1u);
  EXPECT_EQ(mesh_->Faces[0].PositionIndices[0], 2);
  EXPECT_EQ(mesh_->PositionCount, 6u);
}

TEST_F(MorphSplit, NoMorphVertices) {
  ASSERT_EQ(Split({}), 0);
  EXPECT_EQ(split_.SkinMesh->FaceCount, 0u);
  EXPECT_EQ(split_.SkinMesh->PositionCount, 0u);
  EXPECT_EQ(mesh_->FaceCount, 3u);
}

TEST_F(MorphSplit, SkinWeightsAndMaterialsLeftEmpty) {
  // Weight A only on morph vertices keeps its last entry; weight B loses
  // its morph entries; a one-entry weight stays as it is.
  ReadModelSkinWeight* a = Weight(mesh_, 1, {0, 1});
  ReadModelSkinWeight* b = Weight(mesh_, 2, {0, 3, 1, 5});
  ReadModelSkinWeight* c = Weight(mesh_, 3, {1});
  ASSERT_EQ(Split({0, 1}), 0);
  EXPECT_EQ(a->Count, 1);
  EXPECT_EQ(a->Entries[0].PositionIndex, 1);
  ASSERT_EQ(b->Count, 2);
  EXPECT_EQ(b->Entries[0].PositionIndex, 3);
  EXPECT_EQ(b->Entries[1].PositionIndex, 5);
  EXPECT_EQ(c->Count, 1);
  // The skin mesh's weights hold its vertices (0, 1, then 2 from face 0).
  ReadModelMesh* skin = split_.SkinMesh;
  ASSERT_EQ(skin->SkinWeightCount, 3u);
  EXPECT_EQ(skin->SkinWeights[1]->Count, 2);
  EXPECT_EQ(skin->SkinWeights[1]->Entries[1].PositionIndex, 1);
  EXPECT_EQ(skin->SkinWeights[1]->FrameIndex, 2);
  // Material 0 was used by face 0 only: it stays in the main mesh's list.
  EXPECT_EQ(mesh_->MaterialCount, 2u);
  EXPECT_EQ(mesh_->Materials[0], mat0_);
  EXPECT_EQ(mesh_->FaceCount, 2u);
}

// ---------------------------------------------------------- damaged files
TEST_F(PmxReader, EveryCutFailsCleanly) {
  Model m = Small();
  m.textures = {u"a.png"};
  m.materials[0].texture = 0;
  m.bones[1].flags = 0x003F;
  m.bones[1].tailBone = 0;
  m.bones[1].ikTarget = 0;
  m.bones[1].links = {{0, true, {}, {}}};
  m.morphs.resize(1);
  m.morphs[0].offsets = {pmxtest::VertexOffset(1, 1, 1, 1)};
  m.bodies.resize(1);
  m.joints.resize(1);
  const std::string whole = pmxtest::Write(m);
  ASSERT_EQ(Read(whole, 2), 0) << LogText();
  for (size_t cut = 8; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Read(whole.substr(0, cut), 2), -1);
  }
  EXPECT_TRUE(Logged("PMX Load Error : ファイルのデータが途中で終わっています"));
}

TEST_F(PmxReader, IndicesOutOfRange) {
  struct Case {
    const char* what;
    void (*change)(Model&);
  };
  const Case cases[] = {
      {"face vertex", [](Model& m) { m.faceIndices[4] = 4; }},
      {"texture", [](Model& m) { m.materials[0].texture = 1; }},
      {"sphere", [](Model& m) { m.materials[0].sphere = 1; }},
      {"own toon", [](Model& m) { m.materials[0].toon = 1; }},
      {"material faces", [](Model& m) { m.materials[0].faceIndexCount = 7; }},
      {"parent", [](Model& m) { m.bones[1].parent = 2; }},
      {"parent below -1", [](Model& m) { m.bones[1].parent = -2; }},
      {"tail", [](Model& m) { m.bones[1].flags |= 1; m.bones[1].tailBone = 2; }},
      {"inherit", [](Model& m) { m.bones[1].flags |= 0x100; m.bones[1].inheritParent = 2; }},
      {"ik target", [](Model& m) { m.bones[1].flags |= 0x20; m.bones[1].ikTarget = 2; }},
      {"ik link", [](Model& m) { m.bones[1].flags |= 0x20; m.bones[1].ikTarget = 0; m.bones[1].links = {{2}}; }},
      {"vertex bone", [](Model& m) { m.vertices[1].bones[0] = 2; }},
      {"morph vertex", [](Model& m) { m.morphs[0].offsets[0].index = 4; }},
      {"group morph", [](Model& m) { m.morphs[0].kind = 0; m.morphs[0].offsets = {{1, 0, {1}}}; }},
      {"bone morph", [](Model& m) { m.morphs[0].kind = 2; m.morphs[0].offsets = {{2, 0, {0, 0, 0, 0, 0, 0, 1}}}; }},
      {"material morph", [](Model& m) { m.morphs[0].kind = 8; m.morphs[0].offsets = {{1, 0, std::vector<float>(28)}}; }},
      {"body bone", [](Model& m) { m.bodies[0].bone = 2; }},
      {"joint body", [](Model& m) { m.joints[0].bodyB = 1; }},
      {"cycle", [](Model& m) { m.bones[0].parent = 1; }},
      {"weight type", [](Model& m) { m.vertices[0].type = 4; }},
      {"morph kind", [](Model& m) { m.morphs[0].kind = 9; }},
      {"uv count", [](Model& m) { m.addUVCount = 5; }},
      {"index size", [](Model& m) { m.indexSizes[3] = 3; }},
      {"ik links", [](Model& m) { m.bones[1].flags |= 0x20; m.bones[1].ikTarget = 0; m.bones[1].links.resize(64); }},
      {"body without any bone", [](Model& m) {
         m.bones.clear();
         for (auto& v : m.vertices) v.bones[0] = -1;
         m.bodies[0].bone = -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m = Small();
    m.textures = {u"a.png"};
    m.morphs.resize(1);
    m.morphs[0].offsets = {pmxtest::VertexOffset(1, 1, 1, 1)};
    m.bodies.resize(1);
    m.joints.resize(1);
    ASSERT_EQ(Read(m, 2), 0) << LogText();
    c.change(m);
    EXPECT_EQ(Read(m, 2), -1);
  }
  EXPECT_TRUE(Logged("PMX Load Error : 親ボーンの番号が範囲外です"));
  EXPECT_TRUE(Logged("PMX Load Error : 親ボーンが存在しないか親子関係が循環しています"));
  EXPECT_TRUE(Logged("PMX Load Error : ＩＫリンクの数が対応数を超えています"));
  // A header shorter than PMX 2.0's is refused too.
  Model m = Small();
  std::string bytes = pmxtest::Write(m);
  bytes[8] = 7;
  EXPECT_EQ(Read(bytes), -1);
}

TEST_F(PmxReader, FaceCountNotAMultipleOfThree) {
  // Eight indices: two triangles are read, the last two indices skipped, and
  // the sections after them are read at their place.
  Model m = Small();
  m.faceIndices = {0, 1, 2, 1, 3, 2, 0, 1};
  m.textures = {u"after.png"};
  m.materials[0].texture = 0;
  ASSERT_EQ(Read(m), 0) << LogText();
  EXPECT_EQ(MainMesh()->FaceCount, 2u);
  EXPECT_EQ(Wide(model()->FirstMaterial->DiffuseTextures[0]->ColorFilePathW), u"after.png");
}

TEST_F(PmxReader, HugeCountsAreRefusedBeforeAllocating) {
  Model m = Small();
  std::string bytes = pmxtest::Write(m);
  // The vertex count sits after the header (17 bytes) and four texts.
  size_t at = 17 + 4 + 10 + 4 + 4 + 4;
  for (int32_t count : {0x7FFFFFFF, -5}) {
    std::string bad = bytes;
    std::memcpy(&bad[at], &count, 4);
    EXPECT_EQ(Read(bad), -1);
  }
  EXPECT_TRUE(Logged("PMX Load Error : データの数がファイルの大きさを超えています"));
}

}  // namespace

namespace {

TEST_F(PmxReader, ConvertsIntoAModelBase) {
  Model m = Small();
  const std::string bytes = pmxtest::Write(m) + std::string(1, '\0');
  ModelLoadSource source{};
  source.Settings.PhysicsMode = 1;
  source.Settings.MaxBonesPerList = 54;
  source.Settings.SmoothingAngle = 1.0f;
  source.FileImage = bytes.data();
  source.FileSize = static_cast<int32_t>(bytes.size() - 1);
  source.FilePath = u"";
  source.ModelName = u"";
  const int handle = ModelLoader_ReadPmx(&source, 0);
  EXPECT_GE(handle, 0) << LogText();
  if (handle >= 0) MV1_DiscardModelBase(handle);
  // An image that is not a PMX file is declined without a message.
  source.FileImage = "Pmd";
  source.FileSize = 3;
  EXPECT_EQ(ModelLoader_ReadPmx(&source, 0), -1);
  EXPECT_FALSE(Logged("PMX Load Error"));
}

}  // namespace

}  // namespace pmxreadertest
