// The polygon and vertex passes: triangulation with back faces, the merge of
// coincident positions, seam triangles, and the skin-bone merge and order.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "KvHandle.h"
#include "KvModelTestHooks.h"
#include "ReadModelTestSupport.h"

namespace {

using readmodeltest::ReadModelTest;
using Tri = std::array<int, 3>;

// Polygon() and Triangles() work as a pair: one tags each corner in a second per-corner array, the
// other checks after the pass that the tags moved along with the positions.
class ReadModelPass : public ReadModelTest {
 protected:
  // One polygon over the positions (x, y pairs at z 0); corner c is position c.
  ReadModelMesh* Polygon(const std::vector<float>& xy, bool backFaces = false) {
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    std::vector<float> positions;
    std::vector<int> corners;
    for (size_t i = 0; i < xy.size() / 2; ++i) {
      positions.insert(positions.end(), {xy[2 * i], xy[2 * i + 1], 0});
      corners.push_back(static_cast<int>(i));
    }
    // The last argument is the number of corners per face, so all corners form one polygon.
    ReadModelMesh* mesh = Mesh(frame, positions, corners, static_cast<int>(corners.size()));
    ReadModelMaterial* material = ReadModel_NewMaterial(model(), "M");
    material->BackFaces = backFaces;
    // The material is appended to a mesh that has just been built, and a face reaches its
    // BackFaces flag through MaterialIndex.
    mesh->Materials[mesh->MaterialCount++] = material;
    // Texture set 3 carries the corner number too, to check that every array follows.
    for (uint32_t c = 0; c < mesh->Faces[0].CornerCount; ++c) mesh->Faces[0].UVIndices[3][c] = 100 + c;
    return mesh;
  }
  // Returns the position triples in face order. It fits meshes from Polygon() alone, since it
  // expects tag 100 + p at a corner on position p, such as 104 for position 4. The checks are
  // EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  static std::vector<Tri> Triangles(const ReadModelMesh* mesh) {
    std::vector<Tri> out;
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
      const ReadModelFace& face = mesh->Faces[f];
      EXPECT_EQ(face.CornerCount, 3u);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(face.UVIndices[3][c], 100 + face.PositionIndices[c]);
      out.push_back({face.PositionIndices[0], face.PositionIndices[1], face.PositionIndices[2]});
    }
    return out;
  }
};

TEST_F(ReadModelPass, TriangulationTable) {
  // n corners give n - 2 triangles. A quad is cut from 0 to 2 unless corner 1 or 3 is reflex: then
  // both lie on the same side of that line, and the cut runs from 1 to 3. Larger polygons are cut
  // in a zigzag; after (0, 1, 2) the hexagon takes corner 5, then 3, then 4. With back faces, each
  // triangle is followed directly by its reverse.
  struct Case {
    const char* what;
    std::vector<float> xy;
    bool back;
    std::vector<Tri> expected;
  } cases[] = {
      {"triangle", {0, 0, 1, 0, 0, 1}, false, {{0, 1, 2}}},
      {"flat convex quad", {0, 0, 1, 0, 1, 1, 0, 1}, false, {{0, 1, 2}, {0, 2, 3}}},
      {"reflex corner 1", {0, 0, 0.3f, 0.6f, 1, 1, 0, 1}, false, {{1, 2, 3}, {0, 1, 3}}},
      {"reflex corner 3", {0, 0, 1, 0, 1, 1, 0.6f, 0.3f}, false, {{1, 2, 3}, {0, 1, 3}}},
      {"pentagon", {0, 0, 1, 0, 1.5f, 1, 0.5f, 2, -0.5f, 1}, false, {{0, 1, 2}, {0, 2, 4}, {4, 2, 3}}},
      {"hexagon", {0, 0, 1, 0, 2, 1, 1, 2, 0, 2, -1, 1}, false, {{0, 1, 2}, {0, 2, 5}, {5, 2, 3}, {5, 3, 4}}},
      {"back-faced triangle", {0, 0, 1, 0, 0, 1}, true, {{0, 1, 2}, {2, 1, 0}}},
      {"back-faced convex quad", {0, 0, 1, 0, 1, 1, 0, 1}, true, {{0, 1, 2}, {2, 1, 0}, {0, 2, 3}, {3, 2, 0}}},
      {"back-faced reflex quad", {0, 0, 0.3f, 0.6f, 1, 1, 0, 1}, true, {{1, 2, 3}, {3, 2, 1}, {0, 1, 3}, {3, 1, 0}}},
  };
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelMesh* mesh = Polygon(c.xy, c.back);
    mesh->Faces[0].MaterialIndex = 0;
    // Kept to show that a mesh of front-faced triangles alone keeps its face array. The back-faced
    // triangle does not count here, as it grows to two faces.
    ReadModelFace* before = mesh->Faces;
    ASSERT_TRUE(ReadModel_TriangulateMesh(model(), mesh)) << c.what;
    EXPECT_EQ(Triangles(mesh), c.expected) << c.what;
    if (c.expected.size() == 1) {
      EXPECT_EQ(mesh->Faces, before) << "untouched: " << c.what;
    }
  }
}

TEST_F(ReadModelPass, TriangulationOrderAcrossPolygonsAndDroppedFaces) {
  // A back-faced quad, a two-corner face, and a pentagon.
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 0.5f, 0}, {}, 5);
  ReadModelMaterial* back = ReadModel_NewMaterial(model(), "Back");
  back->BackFaces = 1;
  mesh->Materials[mesh->MaterialCount++] = back;
  mesh->Materials[mesh->MaterialCount++] = ReadModel_NewMaterial(model(), "Front");
  // Makes room for three faces of up to five corners; the mesh was built without any, because its
  // faces differ in size.
  ASSERT_EQ(ReadModel_PrepareMeshFaces(model(), mesh, 3, 5), 0);
  // Short rows are filled up with zeros. All five values are copied, and CornerCount decides how
  // many of them count.
  int corners[3][5] = {{0, 1, 2, 3}, {0, 1}, {0, 1, 2, 3, 4}};
  int counts[3] = {4, 2, 5}, materials[3] = {0, 1, 1};
  for (int f = 0; f < 3; ++f) {
    mesh->Faces[f].CornerCount = counts[f];
    mesh->Faces[f].MaterialIndex = materials[f];
    for (int c = 0; c < 5; ++c) mesh->Faces[f].PositionIndices[c] = corners[f][c];
  }
  ASSERT_TRUE(ReadModel_TriangulateMesh(model(), mesh));
  // The first triangle of each kept polygon comes first, in polygon order; the remaining ones
  // follow, polygon by polygon. So faces 0 and 1 open the quad and the pentagon, 2 to 4 finish the
  // quad with its back faces, and 5 and 6 finish the pentagon. The two-corner face leaves nothing.
  std::vector<Tri> expected = {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {0, 2, 3}, {3, 2, 0}, {0, 2, 4}, {4, 2, 3}};
  ASSERT_EQ(mesh->FaceCount, expected.size());
  for (size_t f = 0; f < expected.size(); ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    EXPECT_EQ((Tri{face.PositionIndices[0], face.PositionIndices[1], face.PositionIndices[2]}), expected[f]) << f;
  }
  // Faces 0 and 1 have the same positions, so the material is what tells that face 1 comes from
  // the pentagon.
  EXPECT_EQ(mesh->Faces[1].MaterialIndex, 1);
  EXPECT_EQ(mesh->Faces[6].MaterialIndex, 1);
  EXPECT_EQ(mesh->Faces[3].MaterialIndex, 0);
}

// ---------------------------------------------------------------- merge

TEST_F(ReadModelPass, PositionMergeTable) {
  // Positions merge if they are at most about 1e-5 apart and are weighted alike. Each case changes
  // one of these conditions, and only the first leaves three of the four positions.
  struct Case {
    const char* what;
    float offset;
    bool otherWeights;
    float weightB;
    int positions;
  } cases[] = {
      {"1e-5 apart", 1e-5f, false, 0.5f, 3},
      {"2e-5 apart", 2e-5f, false, 0.5f, 4},
      {"other weight list", 0.0f, true, 0.5f, 4},
      {"other weight", 0.0f, false, 0.25f, 4},
  };
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    // Positions 1 and 3 nearly coincide.
    ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 0, 2, 0, 0, 1, 0, c.offset, 2, 0}, {0, 1, 2, 2, 3, 0});
    // The entries stand for positions 0, 1 and 3, so Entries[2] is the weight of the position that
    // may be merged away.
    ReadModelSkinWeight* a = Weight(mesh, 0, {0, 1, 3}, 0.5f);
    a->Entries[2].Weight = c.weightB;
    // A second list holding position 3 but not position 1 must keep the two apart, although they
    // coincide exactly.
    if (c.otherWeights) Weight(mesh, 0, {3}, 0.5f);
    ASSERT_TRUE(ReadModel_OptimizeVertices(model(), mesh)) << c.what;
    EXPECT_EQ(mesh->PositionCount, static_cast<uint32_t>(c.positions)) << c.what;
    if (c.positions == 3) {
      // This corner pointed at position 3 and now has to point at the one that was kept.
      EXPECT_EQ(mesh->Faces[1].PositionIndices[1], 1);
      EXPECT_EQ(a->Entries[2].PositionIndex, 3);  // removed: index kept, weight 0
      EXPECT_EQ(a->Entries[2].Weight, 0.0f);
      // The weight of the kept position stays at 0.5; the removed one is not added to it.
      EXPECT_EQ(a->Entries[1].Weight, 0.5f);
    } else {
      EXPECT_EQ(mesh->Faces[1].PositionIndices[1], 3) << c.what;
    }
  }
}

TEST_F(ReadModelPass, MergeRenumbersDenselyAndChainsToTheFirst) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  // 0, 2 and 4 coincide; 1 and 3 differ.
  ReadModelMesh* mesh = Mesh(frame, {5, 5, 5, 1, 0, 0, 5, 5, 5, 2, 0, 0, 5, 5, 5}, {0, 1, 2, 3, 4, 1});
  ASSERT_TRUE(ReadModel_OptimizeVertices(model(), mesh));
  // Old positions 0, 2 and 4 become 0, 1 stays 1, and 3 moves down to 2, so no gap is left.
  // Position 4 must lead to 0 and not to 2, which is itself removed. The second face (3, 4, 1)
  // thus becomes (2, 0, 1).
  ASSERT_EQ(mesh->PositionCount, 3u);
  EXPECT_EQ(mesh->Positions[2].x, 2.0f);
  EXPECT_EQ((Tri{mesh->Faces[0].PositionIndices[0], mesh->Faces[0].PositionIndices[1], mesh->Faces[0].PositionIndices[2]}),
            (Tri{0, 1, 0}));
  EXPECT_EQ((Tri{mesh->Faces[1].PositionIndices[0], mesh->Faces[1].PositionIndices[1], mesh->Faces[1].PositionIndices[2]}),
            (Tri{2, 0, 1}));
}

// ---------------------------------------------------------------- seams

TEST_F(ReadModelPass, SeamTrianglesWhereNormalsDiffer) {
  struct Case {
    int normalB0, normalB1;
    // A's normals on the edge are both 0, so B differs where its index is 1. One differing end is
    // enough for a seam.
    int seams;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    // A = (0, 1, 2), B = (2, 1, 3) share the edge 1-2.
    ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3});
    mesh->NormalCount = 2;
    // The two materials differ so that the seam triangles show which face they take theirs from.
    mesh->Faces[0].MaterialIndex = 0;
    mesh->Faces[1].MaterialIndex = 1;
    mesh->Faces[1].NormalIndices[0] = c.normalB1;  // B's corner on position 2
    mesh->Faces[1].NormalIndices[1] = c.normalB0;  // B's corner on position 1
    ASSERT_TRUE(ReadModel_AddDegenerateFaces(model(), mesh));
    // A seam adds two triangles for the edge, behind the existing faces.
    ASSERT_EQ(mesh->FaceCount, 2u + 2u * c.seams);
    if (c.seams == 0) continue;
    // A's edge (1, 2) is corners 1, 2 of A; B's matching pair is (1, 0).
    const ReadModelFace& t1 = mesh->Faces[2];
    const ReadModelFace& t2 = mesh->Faces[3];
    // Each seam triangle repeats a position and so has no area. Together they form a strip between
    // the two copies of the edge: A's 1, B's 1, A's 2, then A's 2, B's 1, B's 2. The normals
    // checked below follow the same order.
    EXPECT_EQ((Tri{t1.PositionIndices[0], t1.PositionIndices[1], t1.PositionIndices[2]}), (Tri{1, 1, 2}));
    EXPECT_EQ((Tri{t2.PositionIndices[0], t2.PositionIndices[1], t2.PositionIndices[2]}), (Tri{2, 1, 2}));
    EXPECT_EQ((Tri{t1.NormalIndices[0], t1.NormalIndices[1], t1.NormalIndices[2]}), (Tri{0, c.normalB0, 0}));
    EXPECT_EQ((Tri{t2.NormalIndices[0], t2.NormalIndices[1], t2.NormalIndices[2]}), (Tri{0, c.normalB0, c.normalB1}));
    // The seam takes the material of A, the first face on the edge, and not B's.
    EXPECT_EQ(t1.MaterialIndex, 0);
    EXPECT_EQ(t2.MaterialIndex, 0);
  }
}

// ---------------------------------------------------------------- skin bones

TEST_F(ReadModelPass, OrderedSkinBonesKeepTheirUsersAndGetRuns) {
  ModelTest_StartWithoutDevice();
  int handle = NewHandle(KV_HANDLEKIND_MODELBASE, 0, -1);
  ASSERT_GE(handle, 0);
  auto* base = MV1_LookupModelBase(handle);
  ModelBaseFrame frames[3] = {};
  ModelBaseSkinBone bones[3] = {};
  ModelBaseSkinBoneUser users[3] = {};
  ModelBaseSkinBone* used[3] = {&bones[0], &bones[1], &bones[2]};
  for (int i = 0; i < 3; ++i) {
    // The bones are already in frame order: 0, 1, 1. Bones 1 and 2 share a frame, and only their
    // different matrices keep them from being merged.
    bones[i].BoneFrame = i == 0 ? 0 : 1;
    bones[i].ModelLocalMatrix.m[0][3] = static_cast<float>(i);  // all different
    bones[i].UserCount = 1;
    bones[i].Users = &users[i];
    // Entry i names frame 2 and slot i, matching used[i] in that frame's UseSkinBones; both
    // directions have to agree.
    users[i] = ModelBaseSkinBoneUser{2, i};
  }
  frames[2].UseSkinBoneCount = 3;
  frames[2].UseSkinBones = used;
  frames[1].SkinBoneCount = 7;  // stale: refilled
  // The model base borrows arrays that live on this test's stack.
  base->FrameCount = 3;
  base->Frames = frames;
  base->SkinBoneCount = 3;
  base->SkinBones = bones;
  base->SkinBoneUserCount = 3;
  base->SkinBoneUsers = users;
  ASSERT_TRUE(ModelBase_OptimizeSkinBones(base));
  EXPECT_EQ(base->SkinBoneCount, 3);
  for (int i = 0; i < 3; ++i) {
    // Nothing is merged or moved, so the users and the frame's pointers must still lead to the
    // same bones.
    EXPECT_EQ(bones[i].Users, &users[i]);
    EXPECT_EQ(used[i], &bones[i]);
  }
  // Each frame gets the run of bones that belong to it: frame 0 has bone 0, frame 1 has bones 1
  // and 2. Frame 2 only uses bones and owns none, so its count is 0.
  EXPECT_EQ(frames[0].SkinBones, &bones[0]);
  EXPECT_EQ(frames[0].SkinBoneCount, 1);
  EXPECT_EQ(frames[1].SkinBones, &bones[1]);
  EXPECT_EQ(frames[1].SkinBoneCount, 2);
  EXPECT_EQ(frames[2].SkinBoneCount, 0);
  // The borrowed arrays are taken out before the handle is discarded, so that the discard does not
  // meet stack memory.
  base->Frames = nullptr;
  base->FrameCount = 0;
  base->SkinBones = nullptr;
  base->SkinBoneCount = 0;
  base->SkinBoneUsers = nullptr;
  base->SkinBoneUserCount = 0;
  MV1_DiscardModelBase(handle);
}

}  // namespace
