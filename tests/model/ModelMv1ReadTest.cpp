// The MV1 reader: images from the test-side writer read device-free and
// compared field by field with their description (quantised values
// computed here from the format's formulas), every key-set encoding, the
// string encodings, skin-bone users rebuilt, shapes and physics, the
// failures of the reader, and a table of damaged images that must fail
// cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;
using Reader = mv1test::Mv1Env;

// Turns an 8-bit weight code into the weight the reader should store: 255 gives exactly 1, 128
// gives 128/255, about 0.502. The division is done in float because several tests compare the
// result with EXPECT_EQ and not within a tolerance.
float Unit8(uint32_t code) { return code == 0xFF ? 1.0f : float(code) / 255.0f; }

// Both inputs must be refused with -1: the first has nine bytes, terminator included, that hold
// other text, the second claims just two bytes. No base is made, so nothing is discarded; the
// fixture's TearDown still checks that no block stays behind.
TEST_F(Reader, NotMv1IsDeclinedSilently) {
  const char text[] = "MQO file";
  source_.FileImage = text;
  source_.FileSize = sizeof(text);
  EXPECT_EQ(MV1_LoadMv1Image(&source_, 0), -1);
  source_.FileSize = 2;
  EXPECT_EQ(MV1_LoadMv1Image(&source_, 0), -1);
}

// Reads the skinned model through the packed path and follows it from frames to weights, bones,
// meshes and rest matrices. Handles, pointers and counts are checked with ASSERT before they are
// used, so a failed read ends the test instead of indexing into nothing.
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
  // Root and prop have no parent, so they are linked to one another as neighbours on the top
  // level, and the first and last top frame point at the two ends of that chain.
  EXPECT_EQ(b->Frames[0].Next, &b->Frames[3]);
  EXPECT_EQ(b->Frames[3].Prev, &b->Frames[0]);
  EXPECT_EQ(b->TopFrameCount, 2);
  EXPECT_EQ(b->FirstTopFrame, &b->Frames[0]);
  EXPECT_EQ(b->LastTopFrame, &b->Frames[3]);
  // The subtree counts leave out the frame itself: below root stand arm and hand, which gives 2.
  // The one mesh counted is the hand's; the prop's mesh hangs from the other top frame.
  EXPECT_EQ(b->Frames[0].SubtreeFrameCount, 2);
  EXPECT_EQ(b->Frames[0].SubtreeMeshCount, 1);
  EXPECT_EQ(b->Frames[1].RotateOrder, 4);
  EXPECT_EQ(b->Frames[2].Scale.x, 2.0f);

  // Weights: full lists carry no end mark, short ones exactly one; the
  // deficit goes to the last weight read.
  const ModelBaseFrame& hand = b->Frames[2];
  ASSERT_EQ(hand.PositionCount, 4);
  // Three floats of position take 12 bytes, and maxBlend = 2 adds two pairs of a 4-byte bone
  // number and a 4-byte weight: 28 bytes a record.
  EXPECT_EQ(hand.PositionStride, 12 + 8 * 2);
  // Records have a length that depends on the frame's blend count, so they must be stepped in
  // bytes by PositionStride. Indexing Positions as a plain array would step by the size of the
  // struct.
  auto pos = [&hand](int k) {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(hand.Positions) +
                                                      k * hand.PositionStride);
  };
  EXPECT_EQ(pos(1)->Position.x, 1.0f);
  EXPECT_EQ(pos(0)->Weights[0].Bone, 0);
  EXPECT_EQ(pos(0)->Weights[0].Weight, 1.0f);
  EXPECT_EQ(pos(0)->Weights[1].Bone, -1);
  // Codes 128 and 127 add up to 255, so the deficit added to the second weight is nothing but
  // float rounding. In vertex 3 the codes are 100 and 100: the second weight rises from 100/255 to
  // 155/255, which makes the sum 1.
  EXPECT_EQ(pos(1)->Weights[0].Weight, Unit8(128));
  EXPECT_FLOAT_EQ(pos(1)->Weights[1].Weight, Unit8(127) + (1.0f - (Unit8(128) + Unit8(127))));
  EXPECT_FLOAT_EQ(pos(3)->Weights[1].Weight, 1.0f - Unit8(100));
  ASSERT_EQ(hand.UseSkinBoneCount, 2);
  EXPECT_EQ(hand.UseSkinBones[1], &b->SkinBones[1]);

  // Skin bones and their users.
  ASSERT_EQ(b->SkinBoneCount, 2);
  EXPECT_EQ(b->SkinBones[0].BoneFrame, 0);
  // The description's matrix is a flat row-by-row array: element 3 is row 0, column 3, the x
  // translation.
  EXPECT_EQ(b->SkinBones[0].ModelLocalMatrix.m[0][3], -1.0f);
  EXPECT_EQ(b->SkinBones[1].TranslationOnly, 1);
  ASSERT_EQ(b->SkinBones[1].UserCount, 1);
  // The user entry is a back reference: frame 2 (hand) uses this bone, and the bone stands at
  // index 1 of that frame's own bone list {0, 1}.
  EXPECT_EQ(b->SkinBones[1].Users[0].FrameIndex, 2);
  EXPECT_EQ(b->SkinBones[1].Users[0].UseSkinBoneIndex, 1);
  EXPECT_EQ(b->Frames[0].SkinBones, &b->SkinBones[0]);
  EXPECT_EQ(b->Frames[1].SkinBoneCount, 1);

  // Meshes, faces and the triangle lists' vertex arrays.
  ASSERT_EQ(b->MeshCount, 2);
  const ModelBaseMesh& mesh = b->Meshes[0];
  EXPECT_EQ(mesh.Container, &b->Frames[2]);
  EXPECT_EQ(mesh.Material, &b->Materials[0]);
  // 20 fixed bytes and one coordinate set of two floats: 28 bytes. The stride grows with sets and
  // units, so vertices too must be stepped in bytes.
  EXPECT_EQ(mesh.VertexStride, 20 + 4 * 1 * 2);
  EXPECT_EQ(mesh.FaceCount, 2);
  EXPECT_EQ(mesh.FaceFill, 2);
  // The list's six indices {0, 1, 2, 0, 2, 3} make two faces; the last corner of the second is
  // vertex 3.
  EXPECT_EQ(mesh.Faces[1].VertexIndex[2], 3u);
  const ModelBaseTriangleList& list = b->TriangleLists[0];
  EXPECT_EQ(list.VertexType, 1);
  EXPECT_EQ(list.UseBoneCount, 2);
  // The list names two bones, and the entry after them holds -1 instead of a bone number.
  EXPECT_EQ(list.UseBone[2], -1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.VertexData) % 16, 0u);
  // A vertex of this type is twelve 4-byte units: four weights, position with w, three normal
  // floats, and in the last unit four slot bytes. Stepping the float pointer by 12 therefore lands
  // on the next vertex.
  const auto* v1 = static_cast<const float*>(list.VertexData) + 12;  // second 48-byte vertex
  EXPECT_EQ(v1[0], Unit8(128));
  EXPECT_EQ(v1[4], 1.0f);  // position x
  EXPECT_EQ(v1[7], 1.0f);  // w
  // The slot bytes start at byte 44, after eleven floats. They index the list's own bone array,
  // not the model's bones; here both orders agree, and FourBytePairWeightLists uses a list where
  // they differ.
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
  // The hand is moved and scaled by (2, 1, 0.5) while the prop is just moved, so the reader must
  // put them in different matrix types, 2 and 1.
  EXPECT_EQ(b->Frames[2].LocalMatrixType, 2);
  EXPECT_EQ(b->Frames[3].LocalMatrixType, 1);
  EXPECT_EQ(MV1_DiscardModelBase(handle), 0);
}

// The unpacked read is handed the image without its first four bytes, the packed one a whole file.
// Both bases are alive together, so this also shows that a second read leaves the first base
// usable.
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
  // One way of storing normals: form 1 is 8-bit codes, 2 is 16-bit codes, 3 is floats and 0 stores
  // no normals at all. With tangents a record has nine numbers instead of three.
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
    // A code c decodes to c * range / 60000 + min, so 60000 and not 65535 is the full range. In x,
    // 0 gives -1 and 60000 gives 3; in z, 12345 gives 0.61725. The y range is 0, so even the code
    // 65535 stays at the minimum 2.
    f.pos16Codes = {{0, 0, 0}, {60000, 30000, 12345}, {15000, 65535, 60000}};
    f.normalForm = c.form;
    f.tangents = c.tangents;
    // Nine numbers are normal, tangent and binormal with three each.
    const int n = c.tangents ? 9 : 3;
    if (c.form == 3) {
      f.normals = {std::vector<float>(n, 0.5f)};
      f.normals[0][0] = -0.25f;
    } else if (c.form != 0) {
      // The divisors are 127 and 32767, so the first component, set below to the negative of the
      // divisor, must come back as exactly -1, and the others as 100/127 or 20000/32767.
      f.normalCodes = {std::vector<int>(n, c.form == 1 ? 100 : 20000)};
      f.normalCodes[0][0] = c.form == 1 ? -127 : -32767;
    } else {
      // Form 0 stores just a count and the mark that the normals are to be worked out, so the
      // reader has to derive this one from the triangle of the prop's mesh.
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
      // With the decoded corners the cross product's y is 0.61725 * 1 - 4 * 3, about -11.38, while
      // x and z are 0. Scaled to length 1 that is (0, -1, 0), hence the tolerance instead of an
      // exact comparison.
      EXPECT_NEAR(nr.Normal.x, 0.0f, 1e-6);
    }
    // Bit 0x10 of the frame's flags must be set when the file stores tangents and also when the
    // normals are recomputed, and be clear for plain stored normals.
    EXPECT_EQ((frame.Flags & 0x10) != 0, c.tangents || c.form == 0);
    MV1_DiscardModelBase(handle);
  }
}

// The same weight rules as for byte codes, now with 16-bit bone numbers and 16-bit weights that
// are divided by 65535.
TEST_F(Reader, WideBonesAndWeights) {
  mv1w::Model m = mv1test::SkinnedModel();
  mv1w::Frame& hand = m.frames[2];
  hand.wideBones = hand.wideWeights = true;
  // Vertex 1 adds up to 65535 and so to 1. Vertex 2 has a single weight of 20000/65535, about
  // 0.305, which must be raised to 1 because the deficit goes to the last weight, even when that
  // is also the first.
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

TEST_F(Reader, FourBytePairWeightLists) {
  // Full lists of four byte pairs next to lists ended early, with sums below
  // and above 1, on a frame using four bones, drawn by a four-bone list that
  // orders the bones its own way; a full list naming a bone the frame does
  // not use is damage.
  mv1w::Model m = mv1test::SkinnedModel();
  // The two added bones sit on frames that exist (arm and hand), so the bone numbers 2 and 3 used
  // below are valid in the model as well as in the frame's list.
  m.skinBones.resize(4);
  m.skinBones[2].frame = 1;
  m.skinBones[3].frame = 2;
  mv1w::Frame& hand = m.frames[2];
  hand.maxBlend = 4;
  hand.useSkinBones = {0, 1, 2, 3};
  // In units of 1/255 the sums are 250, 255, 300 and 60. Vertices 0 and 2 fill their four pairs
  // and so have no end mark; vertex 2 lies above 1 and must be kept as it is; vertices 1 and 3 end
  // early.
  hand.weightCodes = {{{0, 100}, {1, 50}, {2, 60}, {3, 40}},
                      {{1, 255}},
                      {{3, 200}, {0, 100}, {1, 0}, {2, 0}},
                      {{0, 10}, {1, 20}, {2, 30}}};
  // The list's order turned into slots: bone 3 is slot 0, bone 1 slot 1, bone 0 slot 2 and bone 2
  // slot 3. Vertex 0, with bones 0, 1, 2, 3, must therefore carry the slot bytes 2, 1, 3, 0.
  const std::vector<int> listBones = {3, 1, 0, 2};
  m.meshes[0].lists[0].bones = {3, 1, 0, 2};
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseFrame& f = Base(handle)->Frames[2];
  const ModelBaseTriangleList& list = Base(handle)->Meshes[0].TriangleLists[0];
  ASSERT_EQ(list.VertexType, 1);
  auto weights = [&f](int k) {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(f.Positions) +
                                                      k * f.PositionStride)
        ->Weights;
  };
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    const auto& codes = hand.weightCodes[size_t(k)];
    // The weights are added in float and in the order of the list, because the comparison below is
    // exact: another order or double precision could differ in the last bit.
    float expected[4] = {}, sum = 0.0f;
    uint8_t slots[4] = {};
    for (size_t j = 0; j < codes.size(); j++) {
      expected[j] = float(codes[j].second) / 255.0f;
      sum += expected[j];
      slots[j] = uint8_t(std::find(listBones.begin(), listBones.end(), int(codes[j].first)) - listBones.begin());
    }
    // Vertex 0 is short by 5/255, so its last weight goes from 40/255 to about 45/255. Vertex 3 is
    // short by 195/255, so its third weight goes from 30/255 to about 225/255. Vertex 2, at
    // 300/255, is left alone.
    if (sum < 1.0f) expected[codes.size() - 1] += 1.0f - sum;  // the deficit goes to the last weight
    for (size_t j = 0; j < 4; j++) {
      // After the listed bones comes one end mark of -1, and the pairs behind it are zero: vertex
      // 1 reads 1, -1, 0, 0. A full list has no mark.
      EXPECT_EQ(weights(k)[j].Bone, j < codes.size() ? int32_t(codes[j].first) : j == codes.size() ? -1 : 0);
      EXPECT_EQ(weights(k)[j].Weight, expected[j]);
    }
    // The list's vertex k (mesh vertex k): weights, position and 1, normal
    // and the four slot bytes.
    const uint8_t* v = static_cast<const uint8_t*>(list.VertexData) + 48 * k;
    // Eleven floats are the 44 bytes in front of the slot bytes. They are copied out because the
    // vertex buffer is addressed as raw bytes.
    float row[11];
    std::memcpy(row, v, sizeof row);
    for (int j = 0; j < 4; j++) EXPECT_EQ(row[j], expected[j]);
    const mv1w::V3 position = hand.positions[size_t(k)];
    EXPECT_EQ(row[4], position.x);
    EXPECT_EQ(row[5], position.y);
    EXPECT_EQ(row[6], position.z);
    EXPECT_EQ(row[7], 1.0f);
    // SkinnedModel() gives mesh vertex i the normal i % 2, so the same rule picks the expected
    // normal here.
    for (int c = 0; c < 3; c++) EXPECT_EQ(row[8 + c], hand.normals[size_t(k % 2)][size_t(c)]);
    EXPECT_EQ(std::memcmp(v + 44, slots, 4), 0);
  }
  MV1_DiscardModelBase(handle);

  // The frame's bones are numbered 0 to 3, so 4 is the first number outside. It sits in the middle
  // of a full list, where no end mark stops the reading. hand refers into m, so the next Read sees
  // the change.
  hand.weightCodes[0][2].first = 4;
  EXPECT_EQ(Read(m), -1) << "bone 4 of a frame using four";
}

// Puts the less common vertex encodings into one mesh and checks that each field lands in its own
// place of the in-memory vertex.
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
  // One diffuse and specular pair is stored for the whole mesh. The vertices below are given equal
  // colours to match, and the reader must copy the pair into each vertex it builds.
  mesh.sharedColour = true;
  mesh.positionWidth = 2;
  mesh.normalWidth = 3;
  // Two sets of three units make the stride 20 + 4 * 2 * 3 = 44 bytes. The image stores two codes
  // a set, so the second set starts at UVs[3] and not at UVs[2].
  mesh.uvSets = 2;
  mesh.uvUnits = 3;
  for (uint32_t i = 0; i < 9; i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.normal = 0;
    v.diffuse = 0x80FF0000;
    v.specular = 0x00112233;
    // Two codes for each of the two sets: 65535 must decode to exactly 1 and 0 to 0. i * 1000 and
    // i tell the vertices apart, so a value read from the wrong vertex shows up.
    v.uv16 = {uint16_t(i * 1000), 65535, 0, uint16_t(i)};
    // Vertex 1 tests a bit inside the first outline byte and vertex 8 the first bit of the second
    // byte. A reader that stays in one byte would get vertex 8 wrong.
    v.outlineOff = (i == 1 || i == 8);
    mesh.vertices.push_back(v);
  }
  // The triangle uses the vertices 0, 1 and 8, two of them without an outline, so it must add
  // nothing to the outline indices.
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

// Every 16-bit coordinate code c decodes to c / 65535 and every 16-bit normal
// code s to s / 32767, as the float division gives them.
TEST_F(Reader, EverySixteenBitCodeDecodesToItsQuotient) {
  mv1w::Model m = mv1test::SkinnedModel();
  mv1w::Frame& prop = m.frames[3];
  prop.normalForm = 2;
  prop.normals.clear();
  prop.normalCodes.clear();
  // Nine codes a record. The mesh's vertices all name record 0, whose stored
  // tangent and binormal the tangent pass replaces: the codes start at record 1.
  prop.tangents = true;
  prop.normalCodes.push_back(std::vector<int>(9, 0));
  // Steps through the signed 16-bit range nine codes at a time, which makes 7,282 records. The
  // last one starts at 32761 and has just seven codes left, so std::min repeats 32767 in its last
  // two places instead of running past the type.
  for (int s = -32768; s < 32768; s += 9) {
    prop.normalCodes.emplace_back();
    for (int c = 0; c < 9; c++) prop.normalCodes.back().push_back(std::min(s + c, 32767));
  }
  mv1w::Mesh& mesh = m.meshes[1];
  mesh.vertices.clear();
  mesh.uv16 = true;
  mesh.normalWidth = 2;
  mesh.uvSets = 8;  // sixteen codes a vertex
  // 4,096 vertices with 16 codes each cover the 65,536 codes exactly once: vertex i holds 16 * i
  // to 16 * i + 15, so the last code is 16 * 4095 + 15 = 65535.
  for (uint32_t i = 0; i < 4096; i++) {
    mv1w::MeshVertex v;
    // The prop frame has three positions, so the position number has to stay below 3.
    v.position = i % 3;
    v.normal = 0;
    for (uint32_t u = 0; u < 16; u++) v.uv16.push_back(uint16_t(16 * i + u));
    mesh.vertices.push_back(v);
  }
  int handle = Read(m, false);  // packing so large an image is no part of the check
  ASSERT_GE(handle, 0);
  const ModelBaseMesh& bm = Base(handle)->Meshes[1];
  // Counts wrong values over both loops. The position of wrong++ matters: it runs just for a
  // mismatch, so mismatches go on being counted after the limit on printed messages is reached,
  // and the last check still sees them.
  int wrong = 0;
  for (uint32_t i = 0; i < 4096; i++) {
    const auto* v = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(bm.Vertices) +
                                                                 i * bm.VertexStride);
    for (uint32_t u = 0; u < 16; u++) {
      const float expected = float(16 * i + u) / 65535.0f;
      // memcmp compares the bit patterns: a decoder that multiplies by a rounded reciprocal
      // instead of dividing could be one bit off and would be caught here.
      if (std::memcmp(&v->UVs[u], &expected, 4) != 0 && wrong++ < 5) ADD_FAILURE() << "coordinate code " << 16 * i + u;
    }
  }
  const ModelBaseFrame& f = Base(handle)->Frames[3];
  // The loop below indexes the description by the base's count, so the two sizes must agree first:
  // 7,282 code records and record 0.
  ASSERT_EQ(f.NormalCount, int(prop.normalCodes.size()));
  for (int k = 1; k < f.NormalCount; k++) {
    const float* n = &f.Normals[k].Normal.x;  // normal, tangent, binormal
    for (int c = 0; c < 9; c++) {
      // The lowest code, -32768, is expected at -32768/32767, slightly below -1: the quotient is
      // not clamped.
      const float expected = float(prop.normalCodes[k][c]) / 32767.0f;
      if (std::memcmp(&n[c], &expected, 4) != 0 && wrong++ < 10) ADD_FAILURE() << "normal code " << prop.normalCodes[k][c];
    }
  }
  EXPECT_EQ(wrong, 0);
  MV1_DiscardModelBase(handle);
}

// With no outline bits in the file the scale falls to 0, the opposite of a stored clear bit, which
// gives 1. With these scales no outline triangle is built either.
TEST_F(Reader, WithoutOutlineBitsEveryScaleIsZero) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.meshes[1].outlineBits = false;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Base(handle)->Meshes[1].Vertices->OutlineScale, 0.0f);
  EXPECT_EQ(Base(handle)->Meshes[1].TriangleLists[0].OutlineIndexCount, 0);
  MV1_DiscardModelBase(handle);
}

// Two meshes of one frame share two of its normal records; a sixth record is
// in no mesh. The tangents read are those the tangent builder gives when run
// over the meshes in their order (the second mesh starts its shared records
// afresh), and the unnamed record keeps the tangents stored for it, or zero.
TEST_F(Reader, MeshesSharingNormalRecordsGetTheirTangentsInMeshOrder) {
  // Runs once with normals alone and once with tangent and binormal in the file. For records that
  // a mesh names, the result must be the same as that of the tangent builder in both cases.
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored tangents" : "no stored tangents");
    mv1w::Model m;
    m.frames.resize(1);
    m.frames[0].name = "root";
    m.frames[0].positions = {V(0, 0, 0), V(2, 0, 0), V(2, 2, 0), V(0, 2, 1), V(3, 1, 2)};
    m.frames[0].tangents = stored;
    for (int r = 0; r < 6; r++) {
      std::vector<float> n = {0, 0, 1};
      // Record r stores the tangent (r, 0.5, 0) and the binormal (0.25, 1, -r), so the values kept
      // for record 5 can be told from a neighbour's: tangent x is 5 and binormal z is -5.
      if (stored) n.insert(n.end(), {float(r), 0.5f, 0, 0.25f, 1, float(-r)});
      m.frames[0].normals.push_back(n);
    }
    m.materials.resize(1);
    m.materials[0].name = "m";
    const uint32_t corners[2][4] = {{0, 1, 2, 3}, {1, 2, 4, 0}};
    // Mesh 0 names the records 0 to 3 and mesh 1 the records 2, 3 and 4. Records 2 and 3 are
    // shared, 4 is used twice within one mesh, and 5 is named by neither.
    const uint32_t records[2][4] = {{0, 1, 2, 3}, {2, 3, 4, 4}};
    for (int k = 0; k < 2; k++) {
      mv1w::Mesh mesh;
      mesh.frame = 0;
      for (int v = 0; v < 4; v++) {
        mv1w::MeshVertex vertex;
        vertex.position = corners[k][v];
        vertex.normal = records[k][v];
        // v / 2 is an integer division, so the four corners get (0, 0), (1, 0), (0, 1) and (1, 1).
        // The second mesh scales the second coordinate by -0.5, which gives it other tangents, so
        // the order of the meshes shows in the shared records.
        vertex.uv = {float(v % 2), float(v / 2) * (k ? -0.5f : 1.0f)};
        mesh.vertices.push_back(vertex);
      }
      mv1w::List list;
      list.meshVertices = {0, 1, 2, 3};
      list.indices = {0, 1, 2, 0, 2, 3};
      mesh.lists.push_back(list);
      m.meshes.push_back(mesh);
    }
    int handle = Read(m);
    ASSERT_GE(handle, 0);
    ModelBaseHandleData* b = Base(handle);
    ASSERT_EQ(b->Frames[0].NormalCount, 6);
    // A copy is taken first because MV1_BuildMeshTangents writes into the frame's records
    // themselves. Without it the memcmp below would compare the records with themselves.
    std::vector<ModelBaseNormal> read(b->Frames[0].Normals, b->Frames[0].Normals + 6);
    EXPECT_EQ(read[5].Tangent.x, stored ? 5.0f : 0.0f);
    EXPECT_EQ(read[5].Binormal.z, stored ? -5.0f : 0.0f);
    // Runs in mesh order, as the reader must have done: the shared records 2 and 3 end with what
    // the second mesh gives them.
    for (int k = 0; k < 2; k++) ASSERT_EQ(MV1_BuildMeshTangents(&b->Meshes[k]), 0);
    EXPECT_EQ(std::memcmp(read.data(), b->Frames[0].Normals, sizeof(ModelBaseNormal) * 6), 0);
    MV1_DiscardModelBase(handle);
  }
}

// The hand's mesh ends with lists of type 1, 2 and 3, and the prop's mesh supplies type 0. The
// model-wide array goes mesh by mesh, so the added lists are at the indices 1 and 2.
TEST_F(Reader, AllFourListTypes) {
  mv1w::Model m = mv1test::SkinnedModel();
  // The hand's mesh gets an eight-bone list and a free-bone list besides.
  mv1w::List eight;
  eight.type = 2;
  // The reverse of the bone order, so that slot numbers and bone numbers differ and cannot be
  // mixed up unnoticed.
  eight.bones = {1, 0};
  eight.meshVertices = {1, 3};
  eight.indices = {0, 1, 1};
  mv1w::List freeBones;
  freeBones.type = 3;
  // Three pairs are more than the two weights a hand vertex can have, so the third pair of each
  // vertex must be filled by the reader.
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
  // The pairs start at byte 32 and take 24 bytes, which makes 56; rounding up to a multiple of 16
  // gives 64. In the formula 47 is 32 + 15, so 71 is cut down to 64.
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
    // Each pair is a 4-byte bone number followed by a 4-byte float at byte 32 + 8 * k. Pairs
    // without a weight all hold -1 here, while a frame's position record marks just the first one.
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
  // The first list gives the faces 0 and 1, and the two added lists one face each. Face 2
  // therefore belongs to list 1 of the mesh and face 3 to list 2, which is of type 3.
  EXPECT_EQ(b->Meshes[0].Faces[2].TriangleListIndex, 1);
  EXPECT_EQ(b->Meshes[0].Faces[3].VertexType, 3);
  EXPECT_EQ(b->BatchDrawEnabled, 0);
  MV1_DiscardModelBase(handle);
}

// ---------------------------------------------------------------- names

TEST_F(Reader, ShiftJisAndUtf8NamesGiveTheSameWideText) {
  mv1w::Model utf8 = mv1test::SkinnedModel();
  // The escape ends at the r because that is no hexadecimal digit. A name going on with a letter
  // from a to f would have to be split into two literals.
  utf8.frames[1].name = "\xE3\x81\x82rm";  // "あrm" in UTF-8
  mv1w::Model sjis = mv1test::SkinnedModel();
  sjis.shiftJis = true;
  sjis.frames[1].name = "\x82\xA0rm";  // the same in code page 932
  // The second Read replaces the fixture's file buffer while base a is still in use, so the name
  // checked in a below must come from memory of its own and not from the file.
  int a = Read(utf8), b = Read(sjis);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::u16string expected = u"\u3042rm";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Base(a)->Frames[1].NameW)), expected);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Base(b)->Frames[1].NameW)), expected);
  // Shift-JIS narrow names point straight into the copied block.
  const ModelBaseHandleData* sb = Base(b);
  // The name must lie between the start of the narrow string block and its fill mark, which shows
  // that it was not converted into a separate place.
  EXPECT_GE(sb->Frames[1].NameA, sb->StringBufferA);
  EXPECT_LT(sb->Frames[1].NameA, sb->StringBufferA + sb->StringFillA);
  EXPECT_STREQ(sb->Frames[1].NameA, "\x82\xA0rm");
  MV1_DiscardModelBase(a);
  MV1_DiscardModelBase(b);
}

// ---------------------------------------------------------------- skin-bone users, shapes, physics

TEST_F(Reader, SkinBoneUsersRebuiltFromFramesWithoutOffsets) {
  // Checks the path where the image carries no user lists for its bones: the reader must find the
  // users itself by going through the bone list of each frame.
  mv1w::Model m = mv1test::SkinnedModel();
  m.frames[3].useSkinBones = {1};  // a second user of bone 1, in a later frame
  m.frames[3].weights = true;
  m.frames[3].maxBlend = 1;
  // Weight codes number the bones within the frame's own list, so 0 here means the prop's first
  // and sole entry, which is bone 1 of the model.
  m.frames[3].weightCodes = {{{0, 255}}, {{0, 255}}, {{0, 255}}};
  m.skinBoneUsers = false;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseSkinBone& bone = Base(handle)->SkinBones[1];
  // Users come in frame order: the hand has bone 1 at index 1 of its list and the prop has it at
  // index 0. Bone 0 keeps the hand as its one user.
  ASSERT_EQ(bone.UserCount, 2);
  EXPECT_EQ(bone.Users[0].FrameIndex, 2);
  EXPECT_EQ(bone.Users[0].UseSkinBoneIndex, 1);
  EXPECT_EQ(bone.Users[1].FrameIndex, 3);
  EXPECT_EQ(bone.Users[1].UseSkinBoneIndex, 0);
  EXPECT_EQ(Base(handle)->SkinBones[0].UserCount, 1);
  MV1_DiscardModelBase(handle);
}

// Checks that the numbers in the image have become pointers in both directions: shape to frame and
// back, body to frame and back, shape mesh to its target and joint to its bodies.
TEST_F(Reader, ShapesAndPhysics) {
  int handle = Read(mv1test::ShapesAndPhysicsModel());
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
  // Both counts are 3, as many as the target mesh has vertices, although the shape itself moves
  // just vertex 2.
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
  int with = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(with, 0);
  // The size has to be saved before the base is discarded, because the handle cannot be looked up
  // afterwards.
  const uint64_t fullSize = Base(with)->DataSize;
  MV1_DiscardModelBase(with);
  // The setting stays in source_ for later reads of the same test; SetUp clears it again for the
  // next one.
  source_.Settings.PhysicsMode = 1;
  int handle = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(handle, 0);
  ModelBaseHandleData* b = Base(handle);
  EXPECT_EQ(b->PhysicsBodyCount, 0);
  EXPECT_EQ(b->PhysicsJointCount, 0);
  EXPECT_EQ(b->PhysicsGravity, 0.0f);
  EXPECT_EQ(b->Frames[3].PhysicsBody, nullptr);
  // The two sizes must differ by exactly two bodies and one joint, so skipping the block also
  // takes its room out of the allocation and does not just leave the counts at 0.
  EXPECT_EQ(b->DataSize + 2 * sizeof(ModelBasePhysicsBody) + sizeof(ModelBasePhysicsJoint), fullSize)
      << "no room for bodies and joints";
  MV1_DiscardModelBase(handle);
}

// The hand is described with scale (2, 1, 0.5). Just x and z are compared, since y is 1 with or
// without the setting.
TEST_F(Reader, IgnoreScaleReadsUnitScales) {
  source_.Settings.IgnoreScale = 1;
  int handle = Read(mv1test::SkinnedModel());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Base(handle)->Frames[2].Scale.x, 1.0f);
  EXPECT_EQ(Base(handle)->Frames[2].Scale.z, 1.0f);
  MV1_DiscardModelBase(handle);
}

// ---------------------------------------------------------------- failures

TEST_F(Reader, TexturesFailWithoutADeviceForTheirGraphs) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.textures.push_back({"tex0", "a.png"});
  // The failure comes with a base already begun, so the count of live blocks before and after
  // shows whether the reader gave back what it had taken.
  const int before = GetLiveBlockCount();
  EXPECT_EQ(Read(m), -1);
  EXPECT_EQ(GetLiveBlockCount(), before);
}


// ---------------------------------------------------------------- key sets

// Expected compact-header values, from the format's power table.
double Power10(int k) { return std::pow(10.0, k); }
// Decodes the offset byte of a compact header: the low four bits are a power of ten, bit 5 makes
// that power negative, bit 6 negates the value, and bit 7 means offset 0. Thus 0x41 is -10 and
// 0x22 is 0.01. The byte 0 gives 10^0 = 1, so an offset of 0 needs bit 7.
float HeaderOffset(uint8_t b) {
  if (b & 0x80) return 0.0f;
  float v = float(Power10((b & 0x20) ? -(b & 15) : (b & 15)));
  return (b & 0x40) ? -v : v;
}
// Decodes the scale byte: the low four bits are a factor, bits 4 to 6 a power of ten, and bit 7
// makes that power negative. 0x93 is 3 * 10^-1, 0xA5 is 5 * 10^-2 and 0xD3 is 3 * 10^-5.
float HeaderScale(uint8_t b) {
  int e = (b >> 4) & 7;
  return float(b & 15) * float(Power10((b & 0x80) ? -e : e));
}

// A key set as it is written, together with what must be read back. timeType picks the fields that
// count: 0 uses start and unit, 1 uses the table in times.
struct KeyCase {
  const char* name;
  mv1w::KeySet set;
  int32_t count;
  uint8_t timeType;
  float start, unit;              // uniform times
  std::vector<float> times;       // table times
  std::vector<float> values;      // decoded values (empty: none)
  // Zero asks for exact equality, which fits values stored as floats. Decoded values use 1e-6,
  // which EveryKeyEncoding widens by the size of the value and by 1000 for times.
  float tolerance;
};

// Builds the encodings that several tests share. The flags say how a set is packed: 1 is a single
// key, 2 an 8-bit count, 4 a 16-bit count and none of them a 32-bit count; 8 is uniform times,
// 0x80 a compact time table and 0x100 16-bit values. The order matters: DamagedImagesFailCleanly
// patches set 1 and relies on its 8-bit count.
std::vector<KeyCase> KeyCases() {
  std::vector<KeyCase> cases;
  auto add = [&cases](const char* name, mv1w::KeySet k, int32_t count, uint8_t timeType, float start, float unit,
                      std::vector<float> times, std::vector<float> values, float tolerance = 0) {
    cases.push_back({name, k, count, timeType, start, unit, times, values, tolerance});
  };
  mv1w::KeySet k;
  k.type = 1;
  k.flags = 1;
  k.values = {1, 2, 3};
  add("single key", k, 1, 0, 0.0f, 1.0f, {}, {1, 2, 3});

  // k is reset before each new case because the fields are set one by one; a flag or table left
  // from the case before would change the encoding.
  k = mv1w::KeySet();
  k.type = 5;
  k.dataType = 11;
  k.flags = 2 | 8;
  k.count = 3;
  k.start = 1.5f;
  k.unit = 0.25f;
  k.values = {4, 5, 6};
  add("8-bit count, uniform float start and step", k, 3, 0, 1.5f, 0.25f, {}, {4, 5, 6});

  k = mv1w::KeySet();
  k.type = 5;
  // 0x10 and 0x40 together select the 16-bit start and step, taken from start16 and unit16 as
  // whole numbers: 7 and 30.
  k.flags = 4 | 8 | 0x10 | 0x40;
  k.count = 2;
  k.start16 = 7;
  k.unit16 = 30;
  k.values = {-1, 1};
  add("16-bit count, uniform with 16-bit start and step", k, 2, 0, 7.0f, 30.0f, {}, {-1, 1});

  k = mv1w::KeySet();
  k.type = 5;
  k.flags = 8 | 0x20;
  k.count = 2;
  k.unit = 0.5f;
  k.values = {0, 2};
  add("32-bit count, uniform without start", k, 2, 0, 0.0f, 0.5f, {}, {0, 2});

  k = mv1w::KeySet();
  k.type = 1;
  k.flags = 2;
  k.count = 2;
  k.times = {0.0f, 3.5f};
  k.values = {1, 2, 3, 4, 5, 6};
  add("float time table", k, 2, 1, 0, 0, {0.0f, 3.5f}, {1, 2, 3, 4, 5, 6});

  k = mv1w::KeySet();
  k.type = 5;
  k.flags = 2 | 0x80;
  k.count = 3;
  k.timeHeader[0] = 0x41;  // -10
  k.timeHeader[1] = 0x93;  // 3 x 10^-1
  k.times16 = {0, 100, 60000};
  k.values = {1, 2, 3};
  {
    // The scale is 0.3 and the offset -10, so the codes 0, 100 and 60000 stand for the times -10,
    // 20 and 17990.
    const float o = HeaderOffset(0x41), s = HeaderScale(0x93);
    add("compact time table", k, 3, 1, 0, 0, {0 * s + o, 100 * s + o, 60000 * s + o}, {1, 2, 3}, 1e-6f);
  }

  k = mv1w::KeySet();
  k.type = 1;
  k.dataType = 10;
  k.flags = 2 | 8 | 0x100;
  k.count = 2;
  k.valueHeader[0] = 0x22;  // +10^-2
  k.valueHeader[1] = 0xA5;  // 5 x 10^-2
  k.values16 = {0, 1, 2, 100, 1000, 65535};
  {
    // Scale 0.05 and offset 0.01: the code 100 becomes 5.01 and 65535 becomes 3276.76. Two keys of
    // three values use up the six codes.
    const float o = HeaderOffset(0x22), s = HeaderScale(0xA5);
    std::vector<float> v;
    for (uint16_t u : k.values16) v.push_back(float(u) * s + o);
    add("16-bit values with header", k, 2, 0, 0, 1, {}, v, 1e-6f);
  }

  k = mv1w::KeySet();
  k.type = 5;
  k.dataType = 1;
  k.flags = 2 | 8 | 0x100 | 0x200;
  k.count = 3;
  // 0x200 spreads the codes over -pi to pi with 65535 steps. The middle code 32768 therefore does
  // not give 0 but pi/65535, about 0.00005.
  k.values16 = {0, 32768, 65535};
  add("angles from -pi", k, 3, 0, 0, 1, {},
      {float(0 * 2 * M_PI / 65535 - M_PI), float(32768 * 2 * M_PI / 65535 - M_PI), float(M_PI)}, 1e-6f);

  k = mv1w::KeySet();
  k.type = 1;
  k.dataType = 0;
  k.flags = 1 | 0x100 | 0x400;
  // 0x400 spreads the codes over 0 to 2 pi; 16384 comes out just above a quarter turn.
  k.values16 = {0, 16384, 65535};
  add("angles from 0", k, 1, 0, 0, 1, {}, {0.0f, float(16384 * 2 * M_PI / 65535), float(2 * M_PI)}, 1e-6f);

  k = mv1w::KeySet();
  k.type = 2;
  k.dataType = 20;
  k.flags = 1;
  for (int i = 0; i < 12; i++) k.values.push_back(float(i) * 0.5f);
  add("matrix key", k, 1, 0, 0, 1, {}, k.values);

  k = mv1w::KeySet();
  k.type = 7;
  k.dataType = 22;
  k.flags = 2 | 8 | 0x100;
  k.count = 1;
  k.valueHeader[0] = 0xA3;  // bit 7 set: offset 0 whatever the other bits
  k.valueHeader[1] = 0xD3;  // 3 x 10^-5
  // One key of four values. With a scale of 0.00003 and no offset, 50000 becomes 1.5 and 65535
  // becomes 1.96605.
  k.values16 = {0, 33333, 50000, 65535};
  {
    const float s = HeaderScale(0xD3);
    std::vector<float> v;
    for (uint16_t u : k.values16) v.push_back(float(u) * s);
    add("quaternion type 7, 16-bit with offset 0", k, 1, 0, 0, 1, {}, v, 1e-6f);
  }

  k = mv1w::KeySet();
  k.type = 0;
  k.dataType = 21;
  k.flags = 1;
  k.values = {0, 0, 0, 1};
  add("quaternion type 0", k, 1, 0, 0, 1, {}, {0, 0, 0, 1});

  // These types keep their two key times but must come back with a null value pointer, which the
  // empty values list asks for.
  for (uint8_t type : {3, 4, 6}) {
    k = mv1w::KeySet();
    k.type = type;
    k.flags = 2;
    k.count = 2;
    k.times = {0, 1};
    add("a type without values", k, 2, 1, 0, 0, {0, 1}, {});
  }

  k = mv1w::KeySet();
  k.type = 5;
  k.dataType = 18;
  // A key set of data type 18 names a shape, so models using this list need at least one: the
  // tests start from ShapesAndPhysicsModel().
  k.shape = 0;
  k.flags = 1;
  k.values = {0.75f};
  add("shape rate", k, 1, 0, 0, 1, {}, {0.75f});
  return cases;
}

TEST_F(Reader, EveryKeyEncoding) {
  mv1w::Model m = mv1test::ShapesAndPhysicsModel();
  std::vector<KeyCase> cases = KeyCases();
  for (const KeyCase& c : cases) m.keySets.push_back(c.set);
  // The flags 1 and 4 are checked below as additive and loop; bit 2 is left clear, so the matrix
  // blend flag must stay 0.
  m.animSets = {{"walk", 10.0f, 1 | 4}};
  // One animation of set 0 on frame 3 that owns the whole run of key sets, starting at 0.
  m.anims = {{0, 3, 0, int(cases.size())}};
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  ModelBaseHandleData* b = Base(handle);
  ASSERT_EQ(b->AnimKeySetCount, int(cases.size()));
  for (size_t i = 0; i < cases.size(); i++) {
    const KeyCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const ModelBaseAnimKeySet& ks = b->AnimKeySets[i];
    EXPECT_EQ(ks.Type, c.set.type);
    EXPECT_EQ(ks.DataType, c.set.dataType);
    EXPECT_EQ(ks.KeyCount, c.count);
    EXPECT_EQ(ks.TimeType, c.timeType);
    if (c.timeType == 0) {
      EXPECT_EQ(ks.StartTime, c.start);
      EXPECT_EQ(ks.UnitTime, c.unit);
    } else {
      for (size_t t = 0; t < c.times.size(); t++) EXPECT_NEAR(ks.KeyTimes[t], c.times[t], c.tolerance * 1e3);
    }
    // A null pointer is demanded here, not merely an empty array, so code that walks the keys can
    // tell a type without values.
    if (c.values.empty()) {
      EXPECT_EQ(ks.KeyValues, nullptr);
    } else {
      ASSERT_NE(ks.KeyValues, nullptr);
      const float* v = static_cast<const float*>(ks.KeyValues);
      for (size_t k = 0; k < c.values.size(); k++) EXPECT_NEAR(v[k], c.values[k], c.tolerance * (1 + std::fabs(c.values[k])));
    }
    if (c.set.dataType == 18) {
      EXPECT_EQ(ks.ShapeIndex, 0);
    }
  }
  // The set and its animation.
  ASSERT_EQ(b->AnimSetCount, 1);
  EXPECT_STREQ(b->AnimSets[0].NameA, "walk");
  EXPECT_EQ(b->AnimSets[0].TotalTime, 10.0f);
  EXPECT_EQ(b->AnimSets[0].AdditiveFlag, 1);
  EXPECT_EQ(b->AnimSets[0].MatrixBlendFlag, 0);
  EXPECT_EQ(b->AnimSets[0].LoopFlag, 1);
  ASSERT_EQ(b->AnimCount, 1);
  EXPECT_EQ(b->Anims[0].Frame, &b->Frames[3]);
  EXPECT_EQ(b->Anims[0].KeySets, &b->AnimKeySets[0]);
  // The table has one row for each set and one column for each frame, so set 0 and frame 3 are
  // entry 3. A frame the set does not animate has a null entry.
  EXPECT_EQ(b->FrameAnimTable[0 * b->FrameCount + 3], &b->Anims[0]);
  EXPECT_EQ(b->FrameAnimTable[0 * b->FrameCount + 2], nullptr);
  MV1_DiscardModelBase(handle);
}

// With scales ignored, a scale key set is emptied, but the sets behind it must still find their
// own values.
TEST_F(Reader, IgnoreScaleDropsScaleKeysButKeepsTheirPlace) {
  mv1w::Model m = mv1test::SkinnedModel();
  mv1w::KeySet scale;
  scale.type = 1;
  scale.dataType = 5;
  scale.flags = 1;
  scale.values = {2, 2, 2};
  mv1w::KeySet move = scale;
  move.dataType = 10;
  move.values = {7, 8, 9};
  m.keySets = {scale, move};
  source_.Settings.IgnoreScale = 1;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseAnimKeySet* ks = Base(handle)->AnimKeySets;
  EXPECT_EQ(ks[0].KeyCount, 0);
  EXPECT_EQ(ks[1].KeyCount, 1);
  // The dropped key had three floats. The next set's values start exactly three floats further on,
  // so the reader must step over the scale values and not close the gap.
  EXPECT_EQ(static_cast<const float*>(ks[1].KeyValues) - static_cast<const float*>(ks[0].KeyValues), 3);
  EXPECT_EQ(static_cast<const float*>(ks[1].KeyValues)[0], 7.0f);
  MV1_DiscardModelBase(handle);
}

// ---------------------------------------------------------------- damaged images

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // Copies the bytes because a field in the image may sit at an address that is not aligned for a
  // 32-bit load. The caller must leave four bytes after the position.
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Takes one good image, applies a single kind of damage to a fresh copy each time, and demands -1
// with no block left over. The patches use byte positions within the image, so a change of the
// written layout means changing them too.
TEST_F(Reader, DamagedImagesFailCleanly) {
  mv1w::Model good = mv1test::ShapesAndPhysicsModel();
  for (const KeyCase& c : KeyCases()) good.keySets.push_back(c.set);
  good.animSets = {{"walk", 10.0f, 0}};
  good.anims = {{0, 3, 0, int(good.keySets.size())}};
  const std::vector<uint8_t> image = mv1w::BuildImage(good);
  {
    // The good image must read first. Otherwise a fault in the description itself would make each
    // damaged case pass for the wrong reason.
    int h = ReadImage(image, false);
    ASSERT_GE(h, 0) << "the undamaged image reads";
    MV1_DiscardModelBase(h);
  }
  // Offsets stored in the image count from its very start, including the four bytes that ReadImage
  // leaves out, so they can be used directly as indices into the vector.
  const uint32_t firstFrame = Get32(image, 36), stringBlock = Get32(image, 176), stringSize = Get32(image, 172);
  const uint32_t firstKeySet = Get32(image, 200);
  struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  std::vector<Damage> table;
  // Every header offset pointed outside the image.
  for (uint32_t field : {28u, 36u, 44u, 48u, 56u, 64u, 80u, 96u, 104u, 112u, 176u, 200u, 212u, 220u, 240u,
                         244u}) {
    // field is captured by value because the lambda runs after the loop has ended. The new offset
    // lies 64 bytes past the end whatever the size of the image.
    table.push_back({"header offset outside", [field](std::vector<uint8_t>& b) { Set32(b, field, uint32_t(b.size()) + 64); }});
  }
  // Counts inflated.
  for (uint32_t field : {32u, 52u, 60u, 76u, 92u, 100u, 108u, 172u, 192u, 204u, 216u}) {
    table.push_back({"count inflated", [field](std::vector<uint8_t>& b) { Set32(b, field, Get32(b, field) + 1000); }});
  }
  for (uint32_t field : {32u, 76u, 108u, 192u}) {
    table.push_back({"count negative", [field](std::vector<uint8_t>& b) { Set32(b, field, uint32_t(-5)); }});
  }
  table.push_back({"cyclic frame chain", [firstFrame](std::vector<uint8_t>& b) {
                     // Frame records are 276 bytes long and carry the link to the next one at byte
                     // 4. The fourth and last is linked back to the first, so a reader that
                     // follows links without counting would go round forever.
                     const uint32_t last = firstFrame + 276 * 3;
                     Set32(b, last + 4, firstFrame);
                   }});
  table.push_back({"frame chain shorter than counted", [firstFrame](std::vector<uint8_t>& b) {
                     // Ends the chain at the second frame although the header still counts four.
                     Set32(b, firstFrame + 276 + 4, 0);
                   }});
  table.push_back({"parent pointing at a mesh", [firstFrame](std::vector<uint8_t>& b) {
                     // The new parent offset lies inside the image but belongs to a mesh, so a
                     // check of the image's bounds alone would let it through.
                     Set32(b, firstFrame + 276 + 56, Get32(b, 80));
                   }});
  table.push_back({"unterminated string", [stringBlock, stringSize, firstFrame](std::vector<uint8_t>& b) {
                     // Overwrites the last four bytes of the string block and lets a frame's name
                     // start there, so the name runs to the end of the block without a terminator.
                     for (uint32_t i = stringSize - 4; i < stringSize; i++) b[stringBlock + i] = 'x';
                     Set32(b, firstFrame + 8, stringSize - 4);
                   }});
  table.push_back({"string offset past the block", [stringSize, firstFrame](std::vector<uint8_t>& b) {
                     Set32(b, firstFrame + 8, stringSize + 8);
                   }});
  table.push_back({"key count past its data", [firstKeySet](std::vector<uint8_t>& b) {
                     // Key set 1 has an 8-bit count: make it 200.
                     const uint32_t data = Get32(b, firstKeySet + 20 + 4);
                     b[data] = 200;
                   }});
  table.push_back({"unknown key type", [firstKeySet](std::vector<uint8_t>& b) { b[firstKeySet] = 9; }});
  table.push_back({"list vertex type 4", [](std::vector<uint8_t>& b) {
                     const uint32_t list = Get32(b, 112);
                     b[list + 16] = 4;
                   }});
  table.push_back({"triangle index out of range", [](std::vector<uint8_t>& b) {
                     const uint32_t list = Get32(b, 112);
                     const uint32_t data = Get32(b, list + 24);
                     // Type 1: bone count, two bones, four mesh vertices, then indices.
                     b[data + 2 + 4 + 4] = 9;
                   }});
  table.push_back({"mesh vertex number out of range", [](std::vector<uint8_t>& b) {
                     const uint32_t list = Get32(b, 112);
                     const uint32_t data = Get32(b, list + 24);
                     // Byte 6 follows the two-byte bone count and two bones of two bytes each, so
                     // it is the first mesh vertex number. 77 is far beyond the four vertices of
                     // the mesh.
                     b[data + 6] = 77;
                   }});
  table.push_back({"position number out of range", [](std::vector<uint8_t>& b) {
                     const uint32_t mesh = Get32(b, 80);
                     b[Get32(b, mesh + 72)] = 50;
                   }});
  table.push_back({"list bone beyond the frame's bones", [](std::vector<uint8_t>& b) {
                     const uint32_t list = Get32(b, 112);
                     const uint32_t data = Get32(b, list + 24);
                     b[data + 2] = 5;
                   }});
  table.push_back({"weight bone beyond the frame's bones", [firstFrame](std::vector<uint8_t>& b) {
                     const uint32_t hand = firstFrame + 276 * 2;
                     const uint32_t data = Get32(b, hand + 196);
                     b[data + 12 * 4] = 7;  // first bone code after four float positions
                   }});
  table.push_back({"skin-bone pointer outside the bones", [](std::vector<uint8_t>& b) {
                     // Three bytes into the first bone record: the pointer falls within the bones
                     // but not on the start of one.
                     Set32(b, Get32(b, 56), Get32(b, 96) + 3);
                   }});
  table.push_back({"bone counting users without an offset to them, beside bones with one", [](std::vector<uint8_t>& b) {
                     const uint32_t bone = Get32(b, 96);
                     // Bone records are 84 bytes apart, with the user count at 68 and the offset
                     // to the users at 72. The asserts make sure that bone 0 has users and bone 1
                     // keeps its offset, for a mix is damage while a file without offsets is
                     // rebuilt. An ASSERT in here leaves just the lambda, not the test.
                     ASSERT_GT(Get32(b, bone + 68), 0u);
                     ASSERT_NE(Get32(b, bone + 84 + 72), 0u);
                     Set32(b, bone + 72, 0);
                   }});
  table.push_back({"change range beyond the model's words", [firstFrame](std::vector<uint8_t>& b) {
                     Set32(b, firstFrame + 32, 5);
                   }});
  table.push_back({"animation of a frame that does not exist", [](std::vector<uint8_t>& b) {
                     Set32(b, Get32(b, 212) + 8, 40);
                   }});
  table.push_back({"too many material layers", [](std::vector<uint8_t>& b) { Set32(b, Get32(b, 64) + 88, 9); }});
  table.push_back({"shape vertex target out of range", [](std::vector<uint8_t>& b) {
                     const uint32_t block = Get32(b, 240);
                     Set32(b, Get32(b, block + 28), 1000);
                   }});
  table.push_back({"key set run past the key sets", [](std::vector<uint8_t>& b) {
                     const uint32_t anim = Get32(b, 212);
                     // The animation owned exactly the key sets there are, so one more reaches
                     // past the last.
                     Set32(b, anim + 20, Get32(b, anim + 20) + 1);
                   }});
  for (size_t i = 0; i < table.size(); i++) {
    const Damage& d = table[i];
    // The number is needed beside the name, since the header cases share one name for many fields.
    SCOPED_TRACE(testing::Message() << d.name << " #" << i);
    std::vector<uint8_t> damaged = image;
    d.apply(damaged);
    // Counted after the copy is made and before the read, so the comparison covers the reader's
    // own blocks.
    const int before = GetLiveBlockCount();
    EXPECT_EQ(ReadImage(damaged, false), -1);
    EXPECT_EQ(GetLiveBlockCount(), before);
  }
}

TEST_F(Reader, CutImagesFailCleanly) {
  const std::vector<uint8_t> image = mv1w::BuildImage(mv1test::ShapesAndPhysicsModel());
  // The last bytes are padding: a cut anywhere before them loses data.
  size_t used = image.size();
  while (used > 0 && image[used - 1] == 0) used--;
  // The shortest piece is just the four bytes that ReadImage skips, so the reader gets an empty
  // image. Each longer cut still loses at least the last byte that is not 0.
  for (size_t cut = 4; cut < used; cut += 4) {
    std::vector<uint8_t> part(image.begin(), image.begin() + cut);
    const int before = GetLiveBlockCount();
    ASSERT_EQ(ReadImage(part, false), -1) << "cut at " << cut;
    ASSERT_EQ(GetLiveBlockCount(), before);
  }
  // A packed file cut short fails in the unpacking.
  std::vector<uint8_t> file = mv1w::PackFile(image);
  file.resize(file.size() / 2);
  source_.FileImage = file.data();
  source_.FileSize = int32_t(file.size());
  EXPECT_EQ(MV1_LoadMv1Image(&source_, 0), -1);
}

TEST_F(Reader, RandomlyDamagedImagesNeverCrash) {
  mv1w::Model m = mv1test::ShapesAndPhysicsModel();
  for (const KeyCase& c : KeyCases()) m.keySets.push_back(c.set);
  m.animSets = {{"all", 5.0f, 0}};
  m.anims = {{0, 3, 0, int(m.keySets.size())}};
  const std::vector<uint8_t> image = mv1w::BuildImage(m);
  // A fixed seed gives the same damage on each run, so a round that fails can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a short period; they are dropped because the
    // callers take small remainders.
    return seed >> 8;
  };
  for (int round = 0; round < 1000; round++) {
    std::vector<uint8_t> damaged = image;
    const int flips = 1 + int(next() % 4);
    // Flips one to four bits. The first four bytes are left out because ReadImage does not pass
    // them on, and a flip there would test nothing.
    for (int k = 0; k < flips; k++) damaged[4 + next() % (damaged.size() - 4)] ^= uint8_t(1u << (next() % 8));
    int h = ReadImage(damaged, false);
    // Neither outcome is demanded: some flips hit values like a coordinate and the image still
    // reads. What counts is that the reader returns, and that TearDown finds no block left behind.
    if (h < 0) continue;
    // What reads is made into a model, animated and deleted.
    int model = MakeModelOf(h);
    // MakeModelOf has already deleted the model's own handle when it fails, so the base is what
    // remains to be discarded here.
    if (model < 0) {
      MV1_DiscardModelBase(h);
      continue;
    }
    for (int set = 0; set < MV1_GetAnimationCount(model); set++) {
      const int slot = MV1_AttachAnimation(model, set, -1, 0);
      if (slot < 0) continue;
      // 2.5 lies in the middle of the set's total time of 5, so the refresh has to work out the
      // damaged keys between their ends.
      MV1_SetAttachedAnimationTime(model, slot, 2.5f);
      MV1_RefreshMatrices(Model(model), 0);
    }
    MV1_DeleteModel(model);
  }
}


// The first material has no extra record and must get the reader's defaults; the second has the
// record but no sphere map, the third has both.
TEST_F(Reader, MaterialsWithAndWithoutTheirExtraRecord) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.materials[0].diffuse[1] = 0.5f;
  m.materials[0].power = 12.0f;
  m.materials.push_back(m.materials[0]);
  m.materials[1].name = "toon";
  m.materials[1].extra = true;
  m.materials[1].type = 2;
  m.materials[1].outlineWidth = 0.25f;
  // A copy of the toon material, so it has the extra record as well before the sphere map is added
  // to it.
  m.materials.push_back(m.materials[1]);
  m.materials[2].name = "sphere";
  m.materials[2].sphere = true;
  m.materials[2].sphereBlend = 1;
  m.materials[2].sphereTexture = -1;
  int handle = Read(m);
  ASSERT_GE(handle, 0);
  const ModelBaseMaterial* mat = Base(handle)->Materials;
  EXPECT_EQ(mat[0].DiffuseColor.g, 0.5f);
  EXPECT_EQ(mat[0].SpecularPower, 12.0f);
  EXPECT_EQ(mat[0].Type, 0);
  EXPECT_EQ(mat[0].DiffuseGradationTexture, -1);
  EXPECT_EQ(mat[0].DiffuseGradationBlendType, 2);
  EXPECT_EQ(mat[0].SpecularGradationBlendType, 1);
  EXPECT_EQ(mat[0].SphereMapTexture, -1);
  EXPECT_EQ(mat[0].SphereMapBlendType, 2);
  EXPECT_EQ(mat[0].OutlineColor.a, 1.0f);
  EXPECT_EQ(mat[1].Type, 2);
  EXPECT_EQ(mat[1].OutlineWidth, 0.25f);
  EXPECT_EQ(mat[1].SphereMapBlendType, 2) << "no sphere map: blend 2";
  // The stored blend type is kept although the sphere texture is -1: the fallback 2 depends on
  // whether the file has a sphere map part, not on the texture number.
  EXPECT_EQ(mat[2].SphereMapBlendType, 1);
  EXPECT_EQ(mat[2].DrawBlendMode, 1);
  EXPECT_EQ(mat[2].DrawBlendParameter, 255);
  MV1_DiscardModelBase(handle);
}


TEST_F(Reader, FramesTimesSetsStayBounded) {
  // 2,000 frames and 10,000 empty animation sets would ask for a table of
  // 160 MB from an image below 2 MB: refused as damaged. All records share
  // their names.
  mv1w::Model m;
  m.frames.resize(2000);
  for (mv1w::Frame& f : m.frames) f.name = "f";
  m.animSets.assign(10000, mv1w::AnimSet{"s", 1.0f, 0});
  const std::vector<uint8_t> image = mv1w::BuildImage(m);
  // Checks the premise: the image is small, so the refusal must come from the size of the table
  // and not from that of the file.
  EXPECT_LT(image.size(), 2000000u);
  EXPECT_EQ(ReadImage(image, false), -1);
  // 2,000 frames times 20 sets are 40,000 entries, 320,000 bytes at eight bytes each, so the same
  // frames must now be accepted.
  m.animSets.resize(20);
  int h = ReadImage(mv1w::BuildImage(m), false);
  EXPECT_GE(h, 0) << "a table within bounds reads";
  if (h >= 0) MV1_DiscardModelBase(h);
}

}  // namespace
