// The MV1 reader: images from the test-side writer read device-free and
// compared field by field with their description (quantised values
// computed here from the format's formulas), every key-set encoding, the
// string encodings, skin-bone users rebuilt, shapes and physics, the
// failures of the reader, and a table of damaged images that must fail
// cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;
using Reader = mv1test::Mv1Env;

float Unit8(uint32_t code) { return code == 0xFF ? 1.0f : float(code) / 255.0f; }

TEST_F(Reader, NotMv1IsDeclinedSilently) {
  const char text[] = "MQO file";
  source_.FileImage = text;
  source_.FileSize = sizeof(text);
  EXPECT_EQ(MV1_LoadMv1Image(&source_, 0), -1);
  source_.FileSize = 2;
  EXPECT_EQ(MV1_LoadMv1Image(&source_, 0), -1);
}

TEST_F(Reader, SkinnedModelMatchesItsDescription) {
  mv1w::Model m = mv1test::SkinnedModel();
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  ModelBaseHandleData* b = Base(handle);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->HeaderReserved, 0x1234);
  ASSERT_EQ(b->FrameCount, 4);
  EXPECT_STREQ(b->Frames[1].NameA, "arm");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b->Frames[2].NameW)), u"hand");
  EXPECT_EQ(b->Frames[1].Parent, &b->Frames[0]);
  EXPECT_EQ(b->Frames[2].Parent, &b->Frames[1]);
  EXPECT_EQ(b->Frames[0].FirstChild, &b->Frames[1]);
  EXPECT_EQ(b->Frames[0].Next, &b->Frames[3]);
  EXPECT_EQ(b->Frames[3].Prev, &b->Frames[0]);
  EXPECT_EQ(b->TopFrameCount, 2);
  EXPECT_EQ(b->FirstTopFrame, &b->Frames[0]);
  EXPECT_EQ(b->LastTopFrame, &b->Frames[3]);
  EXPECT_EQ(b->Frames[0].SubtreeFrameCount, 2);
  EXPECT_EQ(b->Frames[0].SubtreeMeshCount, 1);
  EXPECT_EQ(b->Frames[1].RotateOrder, 4);
  EXPECT_EQ(b->Frames[2].Scale.x, 2.0f);

  // Weights: full lists carry no end mark, short ones exactly one; the
  // deficit goes to the last weight read.
  const ModelBaseFrame& hand = b->Frames[2];
  ASSERT_EQ(hand.PositionCount, 4);
  EXPECT_EQ(hand.PositionStride, 12 + 8 * 2);
  auto pos = [&hand](int k) {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(hand.Positions) +
                                                      k * hand.PositionStride);
  };
  EXPECT_EQ(pos(1)->Position.x, 1.0f);
  EXPECT_EQ(pos(0)->Weights[0].Bone, 0);
  EXPECT_EQ(pos(0)->Weights[0].Weight, 1.0f);
  EXPECT_EQ(pos(0)->Weights[1].Bone, -1);
  EXPECT_EQ(pos(1)->Weights[0].Weight, Unit8(128));
  EXPECT_FLOAT_EQ(pos(1)->Weights[1].Weight, Unit8(127) + (1.0f - (Unit8(128) + Unit8(127))));
  EXPECT_FLOAT_EQ(pos(3)->Weights[1].Weight, 1.0f - Unit8(100));
  ASSERT_EQ(hand.UseSkinBoneCount, 2);
  EXPECT_EQ(hand.UseSkinBones[1], &b->SkinBones[1]);

  // Skin bones and their users.
  ASSERT_EQ(b->SkinBoneCount, 2);
  EXPECT_EQ(b->SkinBones[0].BoneFrame, 0);
  EXPECT_EQ(b->SkinBones[0].ModelLocalMatrix.m[0][3], -1.0f);
  EXPECT_EQ(b->SkinBones[1].TranslationOnly, 1);
  ASSERT_EQ(b->SkinBones[1].UserCount, 1);
  EXPECT_EQ(b->SkinBones[1].Users[0].FrameIndex, 2);
  EXPECT_EQ(b->SkinBones[1].Users[0].UseSkinBoneIndex, 1);
  EXPECT_EQ(b->Frames[0].SkinBones, &b->SkinBones[0]);
  EXPECT_EQ(b->Frames[1].SkinBoneCount, 1);

  // Meshes, faces and the triangle lists' vertex arrays.
  ASSERT_EQ(b->MeshCount, 2);
  const ModelBaseMesh& mesh = b->Meshes[0];
  EXPECT_EQ(mesh.Container, &b->Frames[2]);
  EXPECT_EQ(mesh.Material, &b->Materials[0]);
  EXPECT_EQ(mesh.VertexStride, 20 + 4 * 1 * 2);
  EXPECT_EQ(mesh.FaceCount, 2);
  EXPECT_EQ(mesh.FaceFill, 2);
  EXPECT_EQ(mesh.Faces[1].VertexIndex[2], 3u);
  const ModelBaseTriangleList& list = b->TriangleLists[0];
  EXPECT_EQ(list.VertexType, 1);
  EXPECT_EQ(list.UseBoneCount, 2);
  EXPECT_EQ(list.UseBone[2], -1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.VertexData) % 16, 0u);
  const auto* v1 = static_cast<const float*>(list.VertexData) + 12;  // second 48-byte vertex
  EXPECT_EQ(v1[0], Unit8(128));
  EXPECT_EQ(v1[4], 1.0f);  // position x
  EXPECT_EQ(v1[7], 1.0f);  // w
  const uint8_t* slots = reinterpret_cast<const uint8_t*>(v1) + 44;
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[1], 1);
  // Outline triangles: every vertex has outline scale 1 (its bit clear).
  EXPECT_EQ(list.OutlineIndexCount, 6);
  EXPECT_EQ(b->Meshes[1].TriangleLists[0].VertexType, 0);

  // Rest matrices: a child's world is its local followed by its parent's.
  Matrix34T expected;
  Matrix34T_Multiply(&expected, &b->Frames[2].InitialLocalMatrix, &b->Frames[1].InitialWorldMatrix);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(b->Frames[2].InitialWorldMatrix.m[r][c], expected.m[r][c]);
  EXPECT_EQ(b->Frames[2].LocalMatrixType, 2);
  EXPECT_EQ(b->Frames[3].LocalMatrixType, 1);
  EXPECT_EQ(MV1_DiscardModelBase(handle), 0);
}

TEST_F(Reader, PackedAndUnpackedReadsAgree) {
  mv1w::Model m = mv1test::SkinnedModel();
  int a = Read(m, true), b = Read(m, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Base(a)->Frames[2].Positions->Position.x, Base(b)->Frames[2].Positions->Position.x);
  EXPECT_EQ(Base(a)->TriangleLists[0].OutlineIndexCount, Base(b)->TriangleLists[0].OutlineIndexCount);
  MV1_DiscardModelBase(a);
  MV1_DiscardModelBase(b);
}

// ---------------------------------------------------------------- positions, normals, vertices

TEST_F(Reader, SixteenBitPositionsAndNormalWidths) {
  struct Case {
    int form;
    bool tangents;
  };
  for (Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{1, true}, Case{2, true}, Case{3, true},
                 Case{0, false}}) {
    SCOPED_TRACE(testing::Message() << "normal form " << c.form << " tangents " << c.tangents);
    mv1w::Model m = mv1test::SkinnedModel();
    mv1w::Frame& f = m.frames[3];
    f.positions.clear();
    f.pos16 = true;
    f.pos16MinRange = {-1.0f, 4.0f, 2.0f, 0.0f, 0.0f, 3.0f};  // min x, range x, min y, range y, ...
    f.pos16Codes = {{0, 0, 0}, {60000, 30000, 12345}, {15000, 65535, 60000}};
    f.normalForm = c.form;
    f.tangents = c.tangents;
    const int n = c.tangents ? 9 : 3;
    if (c.form == 3) {
      f.normals = {std::vector<float>(n, 0.5f)};
      f.normals[0][0] = -0.25f;
    } else if (c.form != 0) {
      f.normalCodes = {std::vector<int>(n, c.form == 1 ? 100 : 20000)};
      f.normalCodes[0][0] = c.form == 1 ? -127 : -32767;
    } else {
      f.normalCount = 1;
      f.normalsRecomputed = 1;
    }
    int handle = Read(m);
    ASSERT_GE(handle, 0);
    const ModelBaseFrame& frame = Base(handle)->Frames[3];
    auto pos = [&frame](int k) {
      return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame.Positions) +
                                                        k * frame.PositionStride)->Position;
    };
    EXPECT_FLOAT_EQ(pos(0).x, -1.0f);
    EXPECT_FLOAT_EQ(pos(1).x, 60000.0f * 4.0f / 60000.0f - 1.0f);
    EXPECT_FLOAT_EQ(pos(1).z, 12345.0f * 3.0f / 60000.0f);
    EXPECT_FLOAT_EQ(pos(2).y, 2.0f) << "range 0 decodes to the minimum";
    const ModelBaseNormal& nr = frame.Normals[0];
    if (c.form == 1) {
      EXPECT_FLOAT_EQ(nr.Normal.x, -1.0f);
      EXPECT_FLOAT_EQ(nr.Normal.y, 100.0f / 127.0f);
    } else if (c.form == 2) {
      EXPECT_FLOAT_EQ(nr.Normal.x, -1.0f);
      EXPECT_FLOAT_EQ(nr.Normal.y, 20000.0f / 32767.0f);
    } else if (c.form == 3) {
      EXPECT_EQ(nr.Normal.x, -0.25f);
    } else {
      // Recomputed from the face, whose corners all lie at y = 2:
      // (p1 - p0) x (p2 - p0) = (4, 0, z1) x (1, 0, 3) points along -y.
      EXPECT_NEAR(nr.Normal.y, -1.0f, 1e-6);
      EXPECT_NEAR(nr.Normal.x, 0.0f, 1e-6);
    }
    EXPECT_EQ((frame.Flags & 0x10) != 0, c.tangents || c.form == 0);
    MV1_DiscardModelBase(handle);
  }
}

TEST_F(Reader, WideBonesAndWeights) {
  mv1w::Model m = mv1test::SkinnedModel();
  mv1w::Frame& hand = m.frames[2];
  hand.wideBones = hand.wideWeights = true;
  hand.weightCodes = {{{0, 65535}}, {{0, 30000}, {1, 35535}}, {{1, 20000}}, {{0, 1}, {1, 2}}};
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseFrame& f = Base(handle)->Frames[2];
  auto pos = [&f](int k) {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(f.Positions) +
                                                      k * f.PositionStride);
  };
  EXPECT_EQ(pos(0)->Weights[0].Weight, 1.0f);
  EXPECT_EQ(pos(1)->Weights[0].Weight, 30000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(pos(1)->Weights[1].Weight, 35535.0f / 65535.0f + (1.0f - (30000.0f / 65535.0f + 35535.0f / 65535.0f)));
  EXPECT_FLOAT_EQ(pos(2)->Weights[0].Weight, 1.0f) << "one weight short of 1 gets the deficit";
  EXPECT_EQ(pos(2)->Weights[1].Bone, -1);
  MV1_DiscardModelBase(handle);
}

TEST_F(Reader, MeshVertexEncodings) {
  // Nine vertices: the outline bits take two bytes, the ninth in bit 0 of
  // the second; 16-bit coordinates; one shared colour pair; 16-bit numbers.
  mv1w::Model m = mv1test::SkinnedModel();
  mv1w::Frame& prop = m.frames[3];
  prop.positions.clear();
  for (int i = 0; i < 9; i++) prop.positions.push_back(V(float(i), float(i % 3), 0));
  mv1w::Mesh& mesh = m.meshes[1];
  mesh.vertices.clear();
  mesh.uv16 = true;
  mesh.sharedColour = true;
  mesh.positionWidth = 2;
  mesh.normalWidth = 3;
  mesh.uvSets = 2;
  mesh.uvUnits = 3;
  for (uint32_t i = 0; i < 9; i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.normal = 0;
    v.diffuse = 0x80FF0000;
    v.specular = 0x00112233;
    v.uv16 = {uint16_t(i * 1000), 65535, 0, uint16_t(i)};
    v.outlineOff = (i == 1 || i == 8);
    mesh.vertices.push_back(v);
  }
  mesh.lists[0].meshVertices = {0, 1, 8};
  mesh.lists[0].vertexWidth = 2;
  mesh.lists[0].indexWidth = 1;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseMesh& bm = Base(handle)->Meshes[1];
  EXPECT_EQ(bm.VertexStride, 20 + 4 * 2 * 3);
  auto vertex = [&bm](int k) {
    return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(bm.Vertices) +
                                                        k * bm.VertexStride);
  };
  for (int k = 0; k < 9; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(vertex(k)->PositionIndex, k);
    EXPECT_EQ(vertex(k)->DiffuseColor, 0x80FF0000u);
    EXPECT_EQ(vertex(k)->SpecularColor, 0x00112233u);
    EXPECT_EQ(vertex(k)->UVs[0], float(k * 1000) / 65535.0f);
    EXPECT_EQ(vertex(k)->UVs[1], 1.0f);
    EXPECT_EQ(vertex(k)->UVs[3], 0.0f) << "second set starts at its own place";
    EXPECT_EQ(vertex(k)->UVs[4], float(k) / 65535.0f);
    EXPECT_EQ(vertex(k)->OutlineScale, (k == 1 || k == 8) ? 0.0f : 1.0f);
  }
  // The triangle has outline-free vertices: no outline triangle.
  EXPECT_EQ(Base(handle)->Meshes[1].TriangleLists[0].OutlineIndexCount, 0);
  MV1_DiscardModelBase(handle);
}

TEST_F(Reader, WithoutOutlineBitsEveryScaleIsZero) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.meshes[1].outlineBits = false;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Base(handle)->Meshes[1].Vertices->OutlineScale, 0.0f);
  EXPECT_EQ(Base(handle)->Meshes[1].TriangleLists[0].OutlineIndexCount, 0);
  MV1_DiscardModelBase(handle);
}

TEST_F(Reader, AllFourListTypes) {
  mv1w::Model m = mv1test::SkinnedModel();
  // The hand's mesh gets an eight-bone list and a free-bone list besides.
  mv1w::List eight;
  eight.type = 2;
  eight.bones = {1, 0};
  eight.meshVertices = {1, 3};
  eight.indices = {0, 1, 1};
  mv1w::List freeBones;
  freeBones.type = 3;
  freeBones.maxBlend = 3;
  freeBones.meshVertices = {0, 1};
  freeBones.indices = {0, 1, 0};
  m.meshes[0].lists.push_back(eight);
  m.meshes[0].lists.push_back(freeBones);
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  ModelBaseHandleData* b = Base(handle);
  ASSERT_EQ(b->TriangleListCount, 4);
  const ModelBaseTriangleList& l8 = b->TriangleLists[1];
  const ModelBaseTriangleList& l3 = b->TriangleLists[2];
  EXPECT_EQ(l8.VertexType, 2);
  EXPECT_EQ(l3.VertexType, 3);
  EXPECT_EQ(l3.VertexStride, 64) << "three pairs: (3 x 8 + 47) cut to 16";
  // Eight-bone vertex of mesh vertex 1: weights at 0, normal at 32, slots at
  // 44 and 60, position at 48; bone 0 sits in slot 1, bone 1 in slot 0.
  const uint8_t* v = static_cast<const uint8_t*>(l8.VertexData);
  float w[2], p[3];
  std::memcpy(w, v, 8);
  std::memcpy(p, v + 48, 12);
  EXPECT_EQ(w[0], Unit8(128));
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(v[44], 1);
  EXPECT_EQ(v[45], 0);
  // Free-bone vertex of mesh vertex 0: (0, 1.0), then (-1, 0) twice.
  const uint8_t* f = static_cast<const uint8_t*>(l3.VertexData);
  int32_t bones[3];
  float weights[3];
  for (int k = 0; k < 3; k++) {
    std::memcpy(&bones[k], f + 32 + 8 * k, 4);
    std::memcpy(&weights[k], f + 36 + 8 * k, 4);
  }
  EXPECT_EQ(bones[0], 0);
  EXPECT_EQ(weights[0], 1.0f);
  EXPECT_EQ(bones[1], -1);
  EXPECT_EQ(bones[2], -1);
  EXPECT_EQ(weights[2], 0.0f);
  // Faces name their list's position within the mesh.
  EXPECT_EQ(b->Meshes[0].FaceCount, 4);
  EXPECT_EQ(b->Meshes[0].Faces[2].TriangleListIndex, 1);
  EXPECT_EQ(b->Meshes[0].Faces[3].VertexType, 3);
  EXPECT_EQ(b->BatchDrawEnabled, 0);
  MV1_DiscardModelBase(handle);
}

// ---------------------------------------------------------------- names

TEST_F(Reader, ShiftJisAndUtf8NamesGiveTheSameWideText) {
  mv1w::Model utf8 = mv1test::SkinnedModel();
  utf8.frames[1].name = "\xE3\x81\x82rm";  // "あrm" in UTF-8
  mv1w::Model sjis = mv1test::SkinnedModel();
  sjis.shiftJis = true;
  sjis.frames[1].name = "\x82\xA0rm";  // the same in code page 932
  int a = Read(utf8), b = Read(sjis);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::u16string expected = u"\u3042rm";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Base(a)->Frames[1].NameW)), expected);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Base(b)->Frames[1].NameW)), expected);
  // Shift-JIS narrow names point straight into the copied block.
  const ModelBaseHandleData* sb = Base(b);
  EXPECT_GE(sb->Frames[1].NameA, sb->StringBufferA);
  EXPECT_LT(sb->Frames[1].NameA, sb->StringBufferA + sb->StringFillA);
  EXPECT_STREQ(sb->Frames[1].NameA, "\x82\xA0rm");
  MV1_DiscardModelBase(a);
  MV1_DiscardModelBase(b);
}

// ---------------------------------------------------------------- skin-bone users, shapes, physics

TEST_F(Reader, SkinBoneUsersRebuiltFromFramesWithoutOffsets) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.frames[3].useSkinBones = {1};  // a second user of bone 1, in a later frame
  m.frames[3].weights = true;
  m.frames[3].maxBlend = 1;
  m.frames[3].weightCodes = {{{0, 255}}, {{0, 255}}, {{0, 255}}};
  m.skinBoneUsers = false;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseSkinBone& bone = Base(handle)->SkinBones[1];
  ASSERT_EQ(bone.UserCount, 2);
  EXPECT_EQ(bone.Users[0].FrameIndex, 2);
  EXPECT_EQ(bone.Users[0].UseSkinBoneIndex, 1);
  EXPECT_EQ(bone.Users[1].FrameIndex, 3);
  EXPECT_EQ(bone.Users[1].UseSkinBoneIndex, 0);
  EXPECT_EQ(Base(handle)->SkinBones[0].UserCount, 1);
  MV1_DiscardModelBase(handle);
}

mv1w::Model WithShapesAndPhysics() {
  mv1w::Model m = mv1test::SkinnedModel();
  m.meshes[1].shapeFlag = 1;
  mv1w::Shape s;
  s.name = "smile";
  s.frame = 3;
  mv1w::ShapeMesh sm;
  sm.mesh = 1;
  sm.vertices = {{2, V(0, 0.5f, 0), V(0, 0, 0.1f)}};
  s.meshes.push_back(sm);
  m.shapes.push_back(s);
  m.physics = true;
  m.gravity = -50.0f;
  m.bodies = {{"body0", 0, 1, 2.0f, 0}, {"body1", 3, 0, 1.0f, 1}};
  m.joints = {{"joint", 0, 1}};
  return m;
}

TEST_F(Reader, ShapesAndPhysics) {
  int handle = Read(WithShapesAndPhysics());
  ASSERT_GE(handle, 0);
  ModelBaseHandleData* b = Base(handle);
  ASSERT_EQ(b->ShapeCount, 1);
  EXPECT_STREQ(b->Shapes[0].NameA, "smile");
  EXPECT_EQ(b->Shapes[0].Container, &b->Frames[3]);
  EXPECT_EQ(b->Frames[3].ShapeCount, 1);
  EXPECT_EQ(b->Frames[3].Shapes, &b->Shapes[0]);
  ASSERT_EQ(b->Shapes[0].ShapeMeshCount, 1);
  const ModelBaseShapeMesh& sm = b->Shapes[0].ShapeMeshes[0];
  EXPECT_EQ(sm.TargetMesh, &b->Meshes[1]);
  ASSERT_EQ(sm.VertexCount, 1);
  EXPECT_EQ(sm.Vertices[0].TargetMeshVertex, 2);
  EXPECT_EQ(sm.Vertices[0].Position.y, 0.5f);
  EXPECT_EQ(sm.Vertices[0].Normal.z, 0.1f);
  EXPECT_EQ(b->ShapeNormalPositionCount, 3);
  EXPECT_EQ(b->ShapeRigidVertexCount, 3);
  EXPECT_EQ(b->PhysicsGravity, -50.0f);
  ASSERT_EQ(b->PhysicsBodyCount, 2);
  EXPECT_EQ(b->PhysicsBodies[1].Frame, &b->Frames[3]);
  EXPECT_EQ(b->Frames[3].PhysicsBody, &b->PhysicsBodies[1]);
  EXPECT_EQ(b->PhysicsBodies[0].Mass, 2.0f);
  ASSERT_EQ(b->PhysicsJointCount, 1);
  EXPECT_EQ(b->PhysicsJoints[0].BodyB, &b->PhysicsBodies[1]);
  MV1_DiscardModelBase(handle);
}

TEST_F(Reader, PhysicsModeOneSkipsThePhysicsBlock) {
  int with = Read(WithShapesAndPhysics());
  ASSERT_GE(with, 0);
  const uint64_t fullSize = Base(with)->DataSize;
  MV1_DiscardModelBase(with);
  source_.Settings.PhysicsMode = 1;
  int handle = Read(WithShapesAndPhysics());
  ASSERT_GE(handle, 0);
  ModelBaseHandleData* b = Base(handle);
  EXPECT_EQ(b->PhysicsBodyCount, 0);
  EXPECT_EQ(b->PhysicsJointCount, 0);
  EXPECT_EQ(b->PhysicsGravity, 0.0f);
  EXPECT_EQ(b->Frames[3].PhysicsBody, nullptr);
  EXPECT_EQ(b->DataSize + 2 * sizeof(ModelBasePhysicsBody) + sizeof(ModelBasePhysicsJoint), fullSize)
      << "no room for bodies and joints";
  MV1_DiscardModelBase(handle);
}

TEST_F(Reader, IgnoreScaleReadsUnitScales) {
  source_.Settings.IgnoreScale = 1;
  int handle = Read(mv1test::SkinnedModel());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Base(handle)->Frames[2].Scale.x, 1.0f);
  EXPECT_EQ(Base(handle)->Frames[2].Scale.z, 1.0f);
  MV1_DiscardModelBase(handle);
}

// ---------------------------------------------------------------- failures

TEST_F(Reader, TexturesFailWhileTextureLoadingIsMissing) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.textures.push_back({"tex0", "a.png"});
  const int before = GetLiveBlockCount();
  EXPECT_EQ(Read(m), -1);
  EXPECT_EQ(GetLiveBlockCount(), before);
}

TEST_F(Reader, OptionalPassesFailWhileMissing) {
  source_.Settings.OptimizePositions = 1;
  EXPECT_EQ(Read(mv1test::SkinnedModel()), -1);
  source_.Settings.OptimizePositions = 0;
  source_.Settings.RecalcNormals = 1;
  EXPECT_EQ(Read(mv1test::SkinnedModel()), -1);
}

}  // namespace
