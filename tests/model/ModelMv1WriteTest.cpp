// The MV1 writer: models read from the test-side writer's images are saved,
// read back and compared with the source base value by value (exact, or
// within the quantisation of the precision switch that was on); the
// unpacked image is checked against the layout rules computed here; the
// save types, animation rebinding, instance material colours and file
// handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvArchive_Codec.h"
#include "KvModelSave.h"
#include "ModelMv1Fixtures.h"

namespace mv1savetest {

namespace fs = std::filesystem;

// The precision switches of one save.
struct Switches {
  // Callers fill these in declaration order, as in Switches{1, 0, 1, 0} for 8-bit normals and
  // 8-bit weights, and Save hands them on in the same order. A default-made value turns everything
  // off, which makes positions and key data compare exactly.
  int normals8 = 0, positions16 = 0, weights8 = 0, keys16 = 0;
};

// Each char becomes one UTF-16 unit without any decoding, so this holds for ASCII text such as the
// test paths and not for UTF-8 beyond it.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The step is the stride stored in the model, not sizeof of the record type, because the records
// end in a run of weights or UVs whose length differs from frame to frame and from mesh to mesh.
const uint8_t* RecordAt(const void* base, size_t stride, int i) {
  return static_cast<const uint8_t*>(base) + size_t(i) * stride;
}
const ModelBasePosition* PositionAt(const ModelBaseFrame& f, int i) {
  return reinterpret_cast<const ModelBasePosition*>(RecordAt(f.Positions, size_t(f.PositionStride), i));
}
const ModelBaseMeshVertex* VertexAt(const ModelBaseMesh& m, int i) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(RecordAt(m.Vertices, size_t(m.VertexStride), i));
}
// A null name and an empty one both come out as an empty string, so the comparisons below treat
// them as equal.
std::u16string NameOf(const WCHAR* w) { return w == nullptr ? u"" : std::u16string(reinterpret_cast<const char16_t*>(w)); }

// One unit of a 16-bit key code over [lo, hi] at most: the minimum is a
// power of ten not above lo (so within ten times |lo|), the unit a digit
// times a power of ten not below span / 60000 (so below ten times it).
double KeyUnitBound(double lo, double hi) {
  // Worked through for values from -3 to 3: the span becomes 6 + 27 = 33, since the code's minimum
  // may lie as far down as ten times |lo|.
  const double span = hi - lo + 9.0 * std::fabs(lo);
  // With that span of 33 the unit is at most 330 / 60000 = 0.0055. The second operand of max keeps
  // the bound from falling below 10 / 60000 for short spans, and the last term allows for float
  // rounding at the size of the values.
  return std::max(10.0 * span / 60000.0, 10.0 / 60000.0) + 1e-6 * std::max(std::fabs(lo), std::fabs(hi));
}

// An ASSERT in a void helper like this one leaves the helper alone; the calling comparison goes
// on. Both word pointers must agree on being null before the loop may read through them.
void ExpectSameRange(const ChangeBitRange& a, const ChangeBitRange& b, const char* what) {
  EXPECT_EQ(a.FirstWord, b.FirstWord) << what;
  EXPECT_EQ(a.FirstMask, b.FirstMask) << what;
  EXPECT_EQ(a.WordCount, b.WordCount) << what;
  ASSERT_EQ(a.Words == nullptr, b.Words == nullptr) << what;
  if (a.Words != nullptr)
    for (int k = 0; k < a.WordCount; k++) EXPECT_EQ(a.Words[k], b.Words[k]) << what << " word " << k;
}

// The reloaded base b against the source base a.
void ExpectSameBase(const ModelBaseHandleData* a, const ModelHandleData* am, const ModelBaseHandleData* b,
                    const Switches& s) {
  // Counts that bound a loop or a memcmp over both bases are asserted, so a mismatch ends the
  // comparison before it reads past the shorter array. Plain values use EXPECT, which lets one run
  // report several differences.
  ASSERT_EQ(a->FrameCount, b->FrameCount);
  EXPECT_EQ(a->HeaderReserved, b->HeaderReserved);
  EXPECT_EQ(a->MaterialNumberOrderFlag, b->MaterialNumberOrderFlag);
  EXPECT_EQ(a->TopFrameCount, b->TopFrameCount);
  EXPECT_EQ(a->TriangleCount, b->TriangleCount);
  EXPECT_EQ(a->TriangleListVertexCount, b->TriangleListVertexCount);
  ASSERT_EQ(a->DrawChangeBitsSize, b->DrawChangeBitsSize);
  ASSERT_EQ(a->MatrixChangeBitsSize, b->MatrixChangeBitsSize);
  EXPECT_EQ(std::memcmp(a->DrawChangeBits, b->DrawChangeBits, size_t(a->DrawChangeBitsSize)), 0);
  EXPECT_EQ(std::memcmp(a->MatrixChangeBits, b->MatrixChangeBits, size_t(a->MatrixChangeBitsSize)), 0);
  // The two bases live in different memory, so links are compared as positions in their own frame
  // array. A missing link becomes -1 and must be missing on both sides.
  auto frameIndex = [](const ModelBaseHandleData* base, const ModelBaseFrame* f) {
    return f == nullptr ? -1 : int(f - base->Frames);
  };
  EXPECT_EQ(frameIndex(a, a->FirstTopFrame), frameIndex(b, b->FirstTopFrame));
  EXPECT_EQ(frameIndex(a, a->LastTopFrame), frameIndex(b, b->LastTopFrame));

  // One step of a signed code: about 0.0079 for 8-bit normals and 0.00003 for 16-bit ones. Normals
  // are stored as codes even with the switch off, so they are not compared exactly in either case.
  const float normalStep = s.normals8 ? 1.0f / 127 : 1.0f / 32767;
  for (int i = 0; i < a->FrameCount; i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const ModelBaseFrame& fa = a->Frames[i];
    const ModelBaseFrame& fb = b->Frames[i];
    EXPECT_EQ(NameOf(fa.NameW), NameOf(fb.NameW));
    // The reloaded index is held against the loop counter and not against the source, so it has to
    // name the frame's own place in the array.
    EXPECT_EQ(fb.Index, i);
    ExpectSameRange(fa.DrawChangeRange, fb.DrawChangeRange, "draw range");
    ExpectSameRange(fa.MatrixChangeRange, fb.MatrixChangeRange, "matrix range");
    EXPECT_EQ(fa.SubtreeMeshCount, fb.SubtreeMeshCount);
    EXPECT_EQ(fa.SubtreeFrameCount, fb.SubtreeFrameCount);
    const ModelBaseFrame* la[5] = {fa.Parent, fa.FirstChild, fa.LastChild, fa.Prev, fa.Next};
    const ModelBaseFrame* lb[5] = {fb.Parent, fb.FirstChild, fb.LastChild, fb.Prev, fb.Next};
    for (int k = 0; k < 5; k++) EXPECT_EQ(frameIndex(a, la[k]), frameIndex(b, lb[k])) << "link " << k;
    // The transforms are compared as bytes: no switch may touch them, and even the sign of a zero
    // has to survive.
    EXPECT_EQ(std::memcmp(&fa.Translate, &fb.Translate, 12), 0);
    EXPECT_EQ(std::memcmp(&fa.Scale, &fb.Scale, 12), 0);
    EXPECT_EQ(std::memcmp(&fa.Rotate, &fb.Rotate, 12), 0);
    EXPECT_EQ(std::memcmp(&fa.Quaternion, &fb.Quaternion, 16), 0);
    EXPECT_EQ(fa.RotateOrder, fb.RotateOrder);
    EXPECT_EQ(fa.Flags, fb.Flags);
    EXPECT_EQ(fa.IgnoreParentTransform, fb.IgnoreParentTransform);
    // The two extra rotations count only where their flag bit is set. For other frames their
    // contents are left unchecked, since the file need not carry them.
    if (fa.Flags & 4) EXPECT_EQ(std::memcmp(&fa.PreRotate, &fb.PreRotate, 12), 0);
    if (fa.Flags & 8) EXPECT_EQ(std::memcmp(&fa.PostRotate, &fb.PostRotate, 12), 0);
    EXPECT_EQ(fa.FrameReserved, fb.FrameReserved);
    EXPECT_EQ(fa.TriangleCount, fb.TriangleCount);
    EXPECT_EQ(fa.VertexCount, fb.VertexCount);
    EXPECT_EQ(fa.MeshCount, fb.MeshCount);
    EXPECT_EQ(fa.SkinBoneCount, fb.SkinBoneCount);
    ASSERT_EQ(fa.UseSkinBoneCount, fb.UseSkinBoneCount);
    // The used skin bones are pointers into the base's skin bone array, so the distance from the
    // start of that array is what both sides must share.
    for (int k = 0; k < fa.UseSkinBoneCount; k++)
      EXPECT_EQ(fa.UseSkinBones[k] - a->SkinBones, fb.UseSkinBones[k] - b->SkinBones);
    EXPECT_EQ(fa.ShapeCount, fb.ShapeCount);
    EXPECT_EQ(fa.SmoothingAngle, fb.SmoothingAngle);
    EXPECT_EQ(fa.NormalsRecomputed, fb.NormalsRecomputed);
    ASSERT_EQ(fa.PositionCount, fb.PositionCount);
    ASSERT_EQ(fa.NormalCount, fb.NormalCount);
    ASSERT_EQ(fa.MaxBoneBlendCount, fb.MaxBoneBlendCount);
    // Leaving here also skips the normals of the frame. Without positions the ranges below would
    // stay inverted at 1e30 and -1e30 and give a meaningless tolerance.
    if (fa.PositionCount == 0) continue;
    // Positions: 60000 steps over each axis's range with 16-bit positions.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    // The range is taken over the whole frame for x, y and z apart, because the 16-bit step
    // depends on the extent of each axis. The components are read as three floats in a row
    // starting at x.
    for (int k = 0; k < fa.PositionCount; k++)
      for (int c = 0; c < 3; c++) {
        lo[c] = std::min(lo[c], (&PositionAt(fa, k)->Position.x)[c]);
        hi[c] = std::max(hi[c], (&PositionAt(fa, k)->Position.x)[c]);
      }
    // The allowance grows with the number of slots: with 8-bit weights and two slots it is 2 /
    // 255, about 0.0078, and with 16-bit weights 2 / 65535.
    const float weightStep = (s.weights8 ? 1.0f / 255 : 1.0f / 65535) * float(fa.MaxBoneBlendCount);
    for (int k = 0; k < fa.PositionCount; k++) {
      const ModelBasePosition* pa = PositionAt(fa, k);
      const ModelBasePosition* pb = PositionAt(fb, k);
      for (int c = 0; c < 3; c++) {
        const float va = (&pa->Position.x)[c], vb = (&pb->Position.x)[c];
        // In the wide model x runs from 0 to 149.5, so one step is about 0.0025. Its z is 1000
        // throughout, which makes the step zero and leaves the relative term, 1e-6 * 2001 or about
        // 0.002, to cover float rounding.
        if (s.positions16) {
          EXPECT_NEAR(vb, va, (hi[c] - lo[c]) / 60000.0f + 1e-6f * (std::fabs(lo[c]) + std::fabs(hi[c]) + 1))
              << "position " << k;
        } else {
          EXPECT_EQ(va, vb) << "position " << k;
        }
      }
      for (int j = 0; j < fa.MaxBoneBlendCount; j++) {
        EXPECT_EQ(pa->Weights[j].Bone, pb->Weights[j].Bone) << "position " << k << " slot " << j;
        // A bone of -1 ends the slots in use. It is compared before the break, so both sides must
        // end at the same slot; what lies behind the end is not looked at.
        if (pa->Weights[j].Bone == -1) break;
        EXPECT_NEAR(pa->Weights[j].Weight, pb->Weights[j].Weight, weightStep) << "position " << k << " slot " << j;
      }
    }
    // Tangents and binormals are stored only for frames that carry them;
    // the others rebuild theirs on reading.
    const int stored = (fa.Flags & 0x10) ? 9 : 3;
    // With nine stored values the inner loop runs on from the normal into the two vectors behind
    // it, so the struct has to keep the three next to each other as floats.
    for (int k = 0; k < fa.NormalCount; k++)
      for (int c = 0; c < stored; c++)
        EXPECT_NEAR((&fa.Normals[k].Normal.x)[c], (&fb.Normals[k].Normal.x)[c], normalStep) << "normal " << k;
  }

  ASSERT_EQ(a->MaterialCount, b->MaterialCount);
  for (int i = 0; i < a->MaterialCount; i++) {
    SCOPED_TRACE("material " + std::to_string(i));
    // Colours and settings are expected from the model instance, since that is what a save writes.
    // The name and the type further down come from the base.
    const ModelMaterial& ma = am->Materials[i];
    const ModelBaseMaterial& mb = b->Materials[i];
    EXPECT_EQ(NameOf(a->Materials[i].NameW), NameOf(mb.NameW));
    // The 64 bytes begin at the diffuse colour and take in the 48 bytes behind it, so a change to
    // the order of the material's members changes what is compared here.
    EXPECT_EQ(std::memcmp(&ma.DiffuseColor, &mb.DiffuseColor, 64), 0);
    EXPECT_EQ(ma.SpecularPower, mb.SpecularPower);
    EXPECT_EQ(ma.DiffuseLayerCount, mb.DiffuseLayerCount);
    for (int l = 0; l < ma.DiffuseLayerCount; l++) {
      EXPECT_EQ(ma.DiffuseLayers[l].Texture, mb.DiffuseLayers[l].Texture);
      EXPECT_EQ(ma.DiffuseLayers[l].LayerValue, mb.DiffuseLayers[l].LayerValue);
    }
    EXPECT_EQ(a->Materials[i].Type, mb.Type);
    EXPECT_EQ(ma.SphereMapTexture, mb.SphereMapTexture);
    EXPECT_EQ(ma.SphereMapBlendType, mb.SphereMapBlendType);
    EXPECT_EQ(ma.DiffuseGradationBlendType, mb.DiffuseGradationBlendType);
    EXPECT_EQ(ma.OutlineWidth, mb.OutlineWidth);
    EXPECT_EQ(std::memcmp(&ma.OutlineColor, &mb.OutlineColor, 16), 0);
    EXPECT_EQ(ma.DrawBlendMode, mb.DrawBlendMode);
    EXPECT_EQ(ma.DrawBlendParameter, mb.DrawBlendParameter);
    EXPECT_EQ(ma.AlphaTestEnable, mb.AlphaTestEnable);
  }

  ASSERT_EQ(a->TextureCount, b->TextureCount);
  for (int i = 0; i < a->TextureCount; i++) {
    SCOPED_TRACE("texture " + std::to_string(i));
    // As with materials, the instance supplies the paths and sampling settings, while the
    // texture's own name is read from the base.
    const ModelTexture& ta = am->Textures[i];
    const ModelBaseTexture& tb = b->Textures[i];
    EXPECT_EQ(NameOf(a->Textures[i].NameW), NameOf(tb.NameW));
    EXPECT_EQ(NameOf(ta.ColorFilePathW), NameOf(tb.ColorFilePathW));
    EXPECT_EQ(NameOf(ta.AlphaFilePathW), NameOf(tb.AlphaFilePathW));
    EXPECT_EQ(ta.AddressModeU, tb.AddressModeU);
    EXPECT_EQ(ta.AddressModeV, tb.AddressModeV);
    EXPECT_EQ(ta.FilterMode, tb.FilterMode);
    EXPECT_EQ(ta.ScaleU, tb.ScaleU);
    EXPECT_EQ(ta.ScaleV, tb.ScaleV);
    EXPECT_EQ(ta.ReverseFlag, tb.ReverseFlag);
    EXPECT_EQ(ta.BumpImageFlag, tb.BumpImageFlag);
  }

  ASSERT_EQ(a->MeshCount, b->MeshCount);
  for (int i = 0; i < a->MeshCount; i++) {
    SCOPED_TRACE("mesh " + std::to_string(i));
    const ModelBaseMesh& ma = a->Meshes[i];
    const ModelBaseMesh& mb = b->Meshes[i];
    // Container and material are pointers into arrays of their own base, so they are compared by
    // index.
    EXPECT_EQ(ma.Container - a->Frames, mb.Container - b->Frames);
    EXPECT_EQ(ma.Material - a->Materials, mb.Material - b->Materials);
    ExpectSameRange(ma.DrawChangeRange, mb.DrawChangeRange, "mesh draw range");
    EXPECT_EQ(ma.UseVertexDiffuseColor, mb.UseVertexDiffuseColor);
    EXPECT_EQ(ma.VertexAlphaSemiTransparent, mb.VertexAlphaSemiTransparent);
    EXPECT_EQ(ma.ShapeFlag, mb.ShapeFlag);
    EXPECT_EQ(ma.Visible, mb.Visible);
    EXPECT_EQ(ma.BackCulling, mb.BackCulling);
    ASSERT_EQ(ma.UVSetCount, mb.UVSetCount);
    ASSERT_EQ(ma.UVUnitCount, mb.UVUnitCount);
    ASSERT_EQ(ma.VertexCount, mb.VertexCount);
    ASSERT_EQ(ma.FaceCount, mb.FaceCount);
    ASSERT_EQ(ma.TriangleListCount, mb.TriangleListCount);
    // A single UV outside [0, 1] switches the whole mesh to an exact comparison, because UVs in
    // 16-bit codes can describe just that range. The negated test makes a NaN count as outside
    // too.
    bool unitRange = true;
    for (int k = 0; k < ma.VertexCount && unitRange; k++)
      for (int c = 0; c < ma.UVSetCount * std::min(ma.UVUnitCount, 2); c++)
        if (!(VertexAt(ma, k)->UVs[c] >= 0.0f && VertexAt(ma, k)->UVs[c] <= 1.0f)) unitRange = false;
    for (int k = 0; k < ma.VertexCount; k++) {
      const ModelBaseMeshVertex* va = VertexAt(ma, k);
      const ModelBaseMeshVertex* vb = VertexAt(mb, k);
      EXPECT_EQ(va->PositionIndex, vb->PositionIndex) << k;
      EXPECT_EQ(va->NormalIndex, vb->NormalIndex) << k;
      EXPECT_EQ(va->DiffuseColor, vb->DiffuseColor) << k;
      EXPECT_EQ(va->SpecularColor, vb->SpecularColor) << k;
      // The outline scale is reduced to on or off in the file: a source value of 0.3 comes back as
      // 1, and 0 stays 0.
      EXPECT_EQ(vb->OutlineScale, va->OutlineScale > 0.0f ? 1.0f : 0.0f) << k;
      // For a mesh within the unit range one code step is 1 / 65535, about 0.000015. Otherwise the
      // tolerance is zero and the floats must match.
      for (int c = 0; c < ma.UVSetCount * ma.UVUnitCount; c++)
        EXPECT_NEAR(va->UVs[c], vb->UVs[c], unitRange ? 1.0f / 65535 : 0.0f) << k;
    }
    // Faces hold vertex numbers of the mesh, so they have to come back in the same order as well
    // as with the same values; the triangle lists below are held to the same rule.
    for (int k = 0; k < ma.FaceCount; k++)
      for (int c = 0; c < 3; c++) EXPECT_EQ(ma.Faces[k].VertexIndex[c], mb.Faces[k].VertexIndex[c]) << "face " << k;
  }

  ASSERT_EQ(a->TriangleListCount, b->TriangleListCount);
  for (int i = 0; i < a->TriangleListCount; i++) {
    SCOPED_TRACE("list " + std::to_string(i));
    const ModelBaseTriangleList& la = a->TriangleLists[i];
    const ModelBaseTriangleList& lb = b->TriangleLists[i];
    EXPECT_EQ(la.Container - a->Meshes, lb.Container - b->Meshes);
    EXPECT_EQ(la.VertexType, lb.VertexType);
    EXPECT_EQ(la.MaxBoneBlendCount, lb.MaxBoneBlendCount);
    // Asserted because the loop below reads this many bone entries from both lists.
    ASSERT_EQ(la.UseBoneCount, lb.UseBoneCount);
    for (int k = 0; k < la.UseBoneCount; k++) EXPECT_EQ(la.UseBone[k], lb.UseBone[k]);
    ASSERT_EQ(la.VertexCount, lb.VertexCount);
    ASSERT_EQ(la.IndexCount, lb.IndexCount);
    for (int k = 0; k < la.VertexCount; k++) EXPECT_EQ(la.MeshVertexIndices[k], lb.MeshVertexIndices[k]);
    for (int k = 0; k < la.IndexCount; k++) EXPECT_EQ(la.Indices[k], lb.Indices[k]);
  }

  ASSERT_EQ(a->SkinBoneCount, b->SkinBoneCount);
  for (int i = 0; i < a->SkinBoneCount; i++) {
    const ModelBaseSkinBone& sa = a->SkinBones[i];
    const ModelBaseSkinBone& sb = b->SkinBones[i];
    EXPECT_EQ(sa.BoneFrame, sb.BoneFrame) << i;
    // 48 bytes are the twelve floats of a 3 by 4 matrix, compared bit for bit since no precision
    // switch applies to them.
    EXPECT_EQ(std::memcmp(&sa.ModelLocalMatrix, &sb.ModelLocalMatrix, 48), 0) << i;
    EXPECT_EQ(sa.TranslationOnly, sb.TranslationOnly) << i;
    ASSERT_EQ(sa.UserCount, sb.UserCount) << i;
    // The user entries name frames and slots by number, not by pointer, so they can be compared as
    // they stand.
    for (int k = 0; k < sa.UserCount; k++) {
      EXPECT_EQ(sa.Users[k].FrameIndex, sb.Users[k].FrameIndex);
      EXPECT_EQ(sa.Users[k].UseSkinBoneIndex, sb.Users[k].UseSkinBoneIndex);
    }
  }

  ASSERT_EQ(a->ShapeCount, b->ShapeCount);
  for (int i = 0; i < a->ShapeCount; i++) {
    const ModelBaseShape& sa = a->Shapes[i];
    const ModelBaseShape& sb = b->Shapes[i];
    EXPECT_EQ(NameOf(sa.NameW), NameOf(sb.NameW));
    EXPECT_EQ(sa.Container - a->Frames, sb.Container - b->Frames);
    ASSERT_EQ(sa.ShapeMeshCount, sb.ShapeMeshCount);
    for (int k = 0; k < sa.ShapeMeshCount; k++) {
      const ModelBaseShapeMesh& ma = sa.ShapeMeshes[k];
      const ModelBaseShapeMesh& mb = sb.ShapeMeshes[k];
      EXPECT_EQ(ma.TargetMesh - a->Meshes, mb.TargetMesh - b->Meshes);
      ASSERT_EQ(ma.VertexCount, mb.VertexCount);
      // A shape vertex takes 28 bytes, the same record size the layout test finds in the image,
      // and no precision switch applies to it.
      EXPECT_EQ(std::memcmp(ma.Vertices, mb.Vertices, 28 * size_t(ma.VertexCount)), 0);
    }
  }
  EXPECT_EQ(a->ShapeNormalPositionCount, b->ShapeNormalPositionCount);
  EXPECT_EQ(a->ShapeRigidVertexCount, b->ShapeRigidVertexCount);

  EXPECT_EQ(a->PhysicsGravity, b->PhysicsGravity);
  ASSERT_EQ(a->PhysicsBodyCount, b->PhysicsBodyCount);
  for (int i = 0; i < a->PhysicsBodyCount; i++) {
    const ModelBasePhysicsBody& pa = a->PhysicsBodies[i];
    const ModelBasePhysicsBody& pb = b->PhysicsBodies[i];
    EXPECT_EQ(NameOf(pa.NameW), NameOf(pb.NameW));
    // The frame goes through the index helper, which lets a body without a frame compare as -1 on
    // both sides.
    EXPECT_EQ(frameIndex(a, pa.Frame), frameIndex(b, pb.Frame));
    EXPECT_EQ(pa.ShapeType, pb.ShapeType);
    EXPECT_EQ(pa.Mass, pb.Mass);
    EXPECT_EQ(pa.Mode, pb.Mode);
    EXPECT_EQ(pa.CollisionGroup, pb.CollisionGroup);
    EXPECT_EQ(std::memcmp(&pa.ShapeSize, &pb.ShapeSize, 36), 0);
  }
  ASSERT_EQ(a->PhysicsJointCount, b->PhysicsJointCount);
  for (int i = 0; i < a->PhysicsJointCount; i++) {
    const ModelBasePhysicsJoint& ja = a->PhysicsJoints[i];
    const ModelBasePhysicsJoint& jb = b->PhysicsJoints[i];
    EXPECT_EQ(NameOf(ja.NameW), NameOf(jb.NameW));
    // A joint refers to its bodies by pointer, so the index within the own base's body array is
    // compared.
    EXPECT_EQ(ja.BodyA - a->PhysicsBodies, jb.BodyA - b->PhysicsBodies);
    EXPECT_EQ(ja.BodyB - a->PhysicsBodies, jb.BodyB - b->PhysicsBodies);
    EXPECT_EQ(std::memcmp(&ja.Position, &jb.Position, 96), 0);
  }
}

// The animation of b against the source base a (the same frames).
void ExpectSameAnimation(const ModelBaseHandleData* a, const ModelBaseHandleData* b, const Switches& s) {
  // Sets, animations and key sets are checked as three flat arrays. Links between them are
  // compared as offsets, so the file must keep the order of the source as well as the contents.
  ASSERT_EQ(a->AnimSetCount, b->AnimSetCount);
  for (int i = 0; i < a->AnimSetCount; i++) {
    const ModelBaseAnimSet& sa = a->AnimSets[i];
    const ModelBaseAnimSet& sb = b->AnimSets[i];
    EXPECT_EQ(NameOf(sa.NameW), NameOf(sb.NameW));
    EXPECT_EQ(sa.TotalTime, sb.TotalTime);
    EXPECT_EQ(sa.FrameAnimCount, sb.FrameAnimCount);
    EXPECT_EQ(sa.AdditiveFlag, sb.AdditiveFlag);
    EXPECT_EQ(sa.LoopFlag, sb.LoopFlag);
    EXPECT_EQ(sa.MatrixBlendFlag, sb.MatrixBlendFlag);
  }
  ASSERT_EQ(a->AnimCount, b->AnimCount);
  for (int i = 0; i < a->AnimCount; i++) {
    EXPECT_EQ(a->Anims[i].FrameIndex, b->Anims[i].FrameIndex);
    EXPECT_EQ(a->Anims[i].AnimSet - a->AnimSets, b->Anims[i].AnimSet - b->AnimSets);
    EXPECT_EQ(a->Anims[i].KeySetCount, b->Anims[i].KeySetCount);
    // An animation without key sets has no first key set to locate, so its pointer is left out of
    // the comparison.
    if (a->Anims[i].KeySetCount > 0) EXPECT_EQ(a->Anims[i].KeySets - a->AnimKeySets, b->Anims[i].KeySets - b->AnimKeySets);
  }
  ASSERT_EQ(a->AnimKeySetCount, b->AnimKeySetCount);
  for (int i = 0; i < a->AnimKeySetCount; i++) {
    SCOPED_TRACE("key set " + std::to_string(i));
    const ModelBaseAnimKeySet& ka = a->AnimKeySets[i];
    const ModelBaseAnimKeySet& kb = b->AnimKeySets[i];
    EXPECT_EQ(ka.Type, kb.Type);
    EXPECT_EQ(ka.DataType, kb.DataType);
    // The timing form decides which members are read next, so a difference has to stop here;
    // otherwise the loop could read key times that the reloaded set does not have.
    ASSERT_EQ(ka.TimeType, kb.TimeType);
    EXPECT_EQ(ka.ShapeIndex, kb.ShapeIndex);
    ASSERT_EQ(ka.KeyCount, kb.KeyCount);
    // This form has no time table, just a start and a step. Both must match exactly, even with
    // 16-bit keys switched on.
    if (ka.TimeType == 0) {
      EXPECT_EQ(ka.StartTime, kb.StartTime);
      EXPECT_EQ(ka.UnitTime, kb.UnitTime);
    } else {
      // The start values are reversed on purpose so that the first key sets both ends.
      double lo = 1e300, hi = -1e300;
      for (int k = 0; k < ka.KeyCount; k++) lo = std::min(lo, double(ka.KeyTimes[k])), hi = std::max(hi, double(ka.KeyTimes[k]));
      // For the times 0, 1.5 and 40 the bound is 400 / 60000 plus the rounding term, about 0.0067.
      // With the switch off the times must be exact.
      const double tolerance = s.keys16 ? KeyUnitBound(lo, hi) : 0.0;
      for (int k = 0; k < ka.KeyCount; k++) EXPECT_NEAR(ka.KeyTimes[k], kb.KeyTimes[k], tolerance) << "time " << k;
    }
    // The type fixes how many floats a key has: 12 for a matrix, so a matrix set with two keys
    // compares 24 floats.
    const int floats = MV1_KeyValueFloatCount(ka.Type) * ka.KeyCount;
    // A set without values may have a null pointer on one side and an unused one on the other;
    // both count as having none.
    ASSERT_EQ(ka.KeyValues == nullptr || floats == 0, kb.KeyValues == nullptr || floats == 0);
    if (floats == 0) continue;
    const float* va = static_cast<const float*>(ka.KeyValues);
    const float* vb = static_cast<const float*>(kb.KeyValues);
    double lo = 1e300, hi = -1e300;
    for (int k = 0; k < floats; k++) lo = std::min(lo, double(va[k])), hi = std::max(hi, double(va[k]));
    // Matrices (type 2) are exact under both settings. Other sets get the wider of the unit bound
    // and one angle step of 2 pi / 65535, about 0.0001. Sets that stay floats in spite of the
    // switch get this allowance too; which form was chosen is checked by the KeyForms test.
    const double tolerance = s.keys16 && ka.Type != 2 ? std::max(KeyUnitBound(lo, hi), 2 * M_PI / 65535 + 1e-6) : 0.0;
    for (int k = 0; k < floats; k++) EXPECT_NEAR(va[k], vb[k], tolerance) << "value " << k;
  }
}

// Key sets the round trip carries: every timing form, the angle forms, the
// types without values and ranges the 16-bit codes cannot describe.
std::vector<mv1w::KeySet> RoundTripKeySets() {
  // The order is part of the contract: KeyForms names sets by their index here, the rebinding test
  // keeps the first three, and the animations of the second model divide the list by position. New
  // sets belong at the end, with those uses adjusted.
  std::vector<mv1w::KeySet> sets;
  // Builds a set with a time for each key. The values must hold as many keys as there are times:
  // three times of type 1 need nine floats.
  auto table = [&sets](uint8_t type, uint8_t dataType, std::vector<float> times, std::vector<float> values) {
    mv1w::KeySet k;
    k.type = type;
    k.dataType = dataType;
    k.flags = 2;
    // The count has to be taken before the times are moved out, since a moved-from vector need not
    // keep its size.
    k.count = uint32_t(times.size());
    k.times = std::move(times);
    k.values = std::move(values);
    sets.push_back(k);
  };
  // Builds a set with evenly spaced keys and no table. A start of 2.5 and a step of 0.75 with
  // three keys stand for the times 2.5, 3.25 and 4.
  auto uniform = [&sets](uint8_t type, uint8_t dataType, uint32_t count, float start, float unit, std::vector<float> values) {
    mv1w::KeySet k;
    k.type = type;
    k.dataType = dataType;
    k.flags = 2 | 8;
    k.count = count;
    k.start = start;
    k.unit = unit;
    k.values = std::move(values);
    sets.push_back(k);
  };
  uniform(1, 0, 2, 0, 1, {0.1f, 0.2f, 3.0f, 0.5f, 1.0f, 1.5f});                         // angles in [0, 2pi]
  uniform(5, 1, 3, 2.5f, 0.75f, {-3.0f, 0.0f, 3.0f});                                  // angles in [-pi, pi]
  table(1, 10, {0.0f, 1.5f, 40.0f}, {-5, 10, 20, 0.25f, 100, -7, 1, 2, 3});             // general translation
  table(0, 21, {0.0f, 10.0f}, {0, 0, 0, 1, 0, 0.70710677f, 0, 0.70710677f});          // quaternion
  table(7, 22, {1.0f, 2.0f}, {0.5f, 0.5f, 0.5f, 0.5f, 0, 1, 0, 0});
  uniform(2, 20, 2, 0, 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 5, 0, 2, 0, 0, 0, 0, 2, 1});  // matrices stay floats
  // These three take the indices 6 to 8. Their times are still stored, which shows that a set
  // without values is not dropped.
  for (uint8_t type : {3, 4, 6}) table(type, 10, {0.0f, 1.0f, 4.0f}, {});
  table(5, 11, {0.0f, 1.0f}, {0.0f, 1e9f});      // a 1e9 span
  table(5, 12, {0.0f, 1.0f}, {-2e15f, 0.0f});    // a minimum below -1e15: floats
  table(5, 13, {0.0f, 1e13f}, {1e13f, -1e13f});  // spans above what unit codes reach: floats
  // A single key takes neither a time table nor a start and step, so those members and the count
  // stay at their defaults.
  mv1w::KeySet single;
  single.type = 5;
  single.dataType = 11;
  single.flags = 1;
  single.values = {12.5f};
  sets.push_back(single);
  return sets;
}

// The source models of the round trip.
std::vector<std::pair<std::string, mv1w::Model>> RoundTripModels() {
  // Other tests pick the second entry by index for its shapes, physics and animation, so the order
  // of the entries matters.
  std::vector<std::pair<std::string, mv1w::Model>> models;
  models.emplace_back("skinned", mv1test::SkinnedModel());
  mv1w::Model all = mv1test::ShapesAndPhysicsModel();
  all.frames[1].flags = 1 | 2 | 4 | 8;  // ignores its parent, pre- and post-rotation
  all.frames[1].pre = {0.25f, 0, 0};
  all.frames[1].post = {0, 0, -0.5f};
  // A frame with tangents carries nine floats per normal, which brings the longer comparison in
  // ExpectSameBase into play.
  all.frames[3].tangents = true;
  all.frames[3].normals = {{0, 0, 1, 1, 0, 0, 0, 1, 0}};
  all.materials[0].extra = true;
  all.materials[0].sphere = true;
  all.materials[0].sphereBlend = 1;
  all.materials[0].outlineWidth = 0.5f;
  // Two more list types on the hand's mesh, a second UV range outside [0, 1].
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
  all.meshes[0].lists.push_back(eight);
  all.meshes[0].lists.push_back(freeBones);
  all.textures = {{"skin texture", "tex/skin.png"}, {"second", "tex/2.bmp"}};
  all.materials[0].diffuseTextures = {1, 0};
  // This one UV pair makes the whole second mesh fall outside the unit range, so its UVs must be
  // kept as floats and match exactly.
  all.meshes[1].vertices[1].uv = {2.0f, -0.5f};
  all.meshes[1].vertices[2].outlineOff = true;
  all.keySets = RoundTripKeySets();
  all.animSets = {{"walk", 10.0f, 1 | 4}, {"idle", 2.0f, 2}};
  // The list has 13 key sets, so the animations take 0 to 9, 10 to 11, and 12. The four numbers
  // are the animation set, the frame, the first key set and the number of key sets; together they
  // cover the list without gaps or overlaps.
  const int sets = int(all.keySets.size());
  all.anims = {{0, 2, 0, sets - 3}, {0, 3, sets - 3, 2}, {1, 0, sets - 1, 1}};
  models.emplace_back("shapes, physics, animation", all);
  // 300 positions and 300 used skin bones: 16-bit position numbers and bone
  // numbers, 16-bit weights in the source.
  mv1w::Model wide = mv1test::SkinnedModel();
  // The count has to pass 255 so that a bone number no longer fits in one byte. The frame of a
  // bone changes halfway, at 150.
  wide.skinBones.resize(300);
  for (int i = 0; i < 300; i++) wide.skinBones[i].frame = i < 150 ? 0 : 1;
  mv1w::Frame& hand = wide.frames[2];
  hand.wideBones = hand.wideWeights = true;
  hand.useSkinBones.clear();
  hand.positions.clear();
  hand.weightCodes.clear();
  for (uint32_t i = 0; i < 300; i++) {
    hand.useSkinBones.push_back(int(i));
    // The constant z gives one axis a range of zero, a case in which 16-bit positions have no
    // extent to divide by.
    hand.positions.push_back(mv1test::V(float(i) * 0.5f, -float(i), 1000.0f));
    // The two weight codes add up to 65535, the full 16-bit weight. The second bone wraps around,
    // so position 293 uses the bones 293 and 0.
    hand.weightCodes.push_back({{i, 40000}, {(i + 7) % 300, 25535}});
  }
  // Both the vertex and the triangle list refer to number 299, so the large indices are really
  // used and not just declared.
  wide.meshes[0].vertices[3].position = 299;
  wide.meshes[0].lists[0].bones = {0, 299};
  models.emplace_back("wide", wide);
  return models;
}

// Shared path of the tests: a description becomes a base and a model in ModelOf, Save writes the
// file, and Reload or Unpacked reads it back as a base or as raw bytes. Handles made on the way
// are kept in two lists that TearDown empties, so a test that discards one itself must also take
// it off its list.
class Mv1Write : public mv1test::Mv1Env {
 protected:
  // The base fixture is set up first because the last step changes its load settings. The folder
  // name holds the process id and the test name, which keeps tests running side by side apart.
  void SetUp() override {
    Mv1Env::SetUp();
    folder_ = fs::path(::testing::TempDir()) /
              ("kv_mv1write_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of an earlier run under the same name are
    // cleared before the folder is made.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Textures keep their paths without images: no device is needed.
    source_.Settings.TexturePathsOnly = 1;
  }
  // Models go before bases because a model reads through its BaseData. The base fixture is taken
  // down last, once the handles are gone.
  void TearDown() override {
    for (int h : models_) MV1_DeleteModel(h);
    for (int h : bases_) MV1_DiscardModelBase(h);
    fs::remove_all(folder_);
    Mv1Env::TearDown();
  }
  // A model of the description; -1 on failure.
  int ModelOf(const mv1w::Model& m) {
    // The base is put on its list before the model is made, so it is still released when making
    // the model fails.
    const int base = Read(m);
    if (base < 0) return -1;
    bases_.push_back(base);
    const int model = MakeModelOf(base);
    if (model >= 0) models_.push_back(model);
    return model;
  }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
  // By default the file gets the model's own animation, with a source of -1, and full precision.
  int Save(int model, const std::string& path, int type, const Switches& s = Switches(), int source = -1,
           int nameCheck = 0) {
    // The converted path needs a name of its own, since the pointer passed on must stay valid for
    // the length of the call.
    const std::u16string w = Wide(path);
    return MV1_SaveModelToMV1FileW(model, reinterpret_cast<const WCHAR*>(w.c_str()), type, source, nameCheck,
                                   s.normals8, s.positions16, s.weights8, s.keys16);
  }
  // A file that cannot be opened gives an empty vector and no error, so callers see it as a size
  // or content mismatch.
  static std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The saved file read back as a base.
  int Reload(const std::string& path) {
    // The load settings point into file_, so the bytes must stay in the member while the image is
    // read. The next call replaces them.
    file_ = Bytes(path);
    source_.FileImage = file_.data();
    source_.FileSize = int32_t(file_.size());
    const int base = MV1_LoadMv1Image(&source_, 0);
    if (base >= 0) bases_.push_back(base);
    return base;
  }
  // The unpacked image of a saved file, the magic in front as in the reader.
  static std::vector<uint8_t> Unpacked(const std::string& path) {
    // A missing or short file or a wrong magic gives an empty image. Tests that go on to read
    // offsets first assert a minimum size.
    std::vector<uint8_t> file = Bytes(path);
    if (file.size() < 4 + KV_ARCHIVE_LZ_HEADER_SIZE || std::memcmp(file.data(), "MV11", 4) != 0) return {};
    // The first call has no destination and yields the unpacked size; the second fills the buffer
    // and must report the same size.
    const int64_t size = LzUnpack(file.data() + 4, nullptr);
    // Four bytes are added for the magic, which is stored in front of the packed part. Offsets in
    // the image count from the magic, so the tests can use them as indices directly.
    std::vector<uint8_t> image(4 + size_t(size));
    std::memcpy(image.data(), "MV11", 4);
    if (LzUnpack(file.data() + 4, image.data() + 4) != size) return {};
    return image;
  }
  fs::path folder_;
  std::vector<int> models_, bases_;
};

// Copying the bytes avoids an unaligned read. A position past the end gives 0 instead of reading
// outside the vector, which is also what an absent block has in its field.
uint32_t U32At(const std::vector<uint8_t>& image, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= image.size()) std::memcpy(&v, image.data() + at, 4);
  return v;
}

TEST_F(Mv1Write, RoundTripUnderEverySwitchCombination) {
  for (const auto& [name, description] : RoundTripModels()) {
    SCOPED_TRACE(name);
    const int model = ModelOf(description);
    ASSERT_GE(model, 0);
    const ModelHandleData* source = Model(model);
    // The large model runs with all switches off and all on only: test
    // time stays small, the other models cover every combination.
    const bool large = Model(model)->BaseData->SkinBoneCount > 100;
    // The bits stand for normals, positions, weights and keys from the lowest up, so 5 means 8-bit
    // normals with 8-bit weights. A step of 15 visits just 0 and 15.
    for (int bits = 0; bits < 16; bits += large ? 15 : 1) {
      const Switches s{bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
      SCOPED_TRACE("switches " + std::to_string(bits));
      const std::string path = PathOf("round.mv1");
      ASSERT_EQ(Save(model, path, 3, s), 0);
      const int reloaded = Reload(path);
      ASSERT_GE(reloaded, 0);
      // The reloaded base is compared with the model's base and, for materials and textures, with
      // the model itself.
      ExpectSameBase(source->BaseData, source, Base(reloaded), s);
      ExpectSameAnimation(source->BaseData, Base(reloaded), s);
      // A second save of the unchanged model gives the same bytes.
      if (bits == 0 || bits == 15) {
        const std::string again = PathOf("again.mv1");
        ASSERT_EQ(Save(model, again, 3, s), 0);
        EXPECT_EQ(Bytes(path), Bytes(again));
      }
      // The reloaded base is the last entry of the list. It is released here so that up to 16 of
      // them do not pile up, and removed from the list so that TearDown does not discard it again.
      MV1_DiscardModelBase(reloaded);
      bases_.pop_back();
    }
  }
}

// Offsets, record sizes and links of the unpacked image against the block
// order and record sizes of the format.
TEST_F(Mv1Write, ImageLayoutFollowsTheFormat) {
  // The second model is used because it has shapes, physics and animation, so those blocks are
  // present in the image.
  const auto models = RoundTripModels();
  const int model = ModelOf(models[1].second);
  ASSERT_GE(model, 0);
  ModelBaseHandleData* b = Model(model)->BaseData;
  // Bit 1 of the stored flags follows IgnoreParentTransform, also where the
  // in-memory flags say otherwise.
  ASSERT_EQ(b->Frames[1].Flags & 2, 2u);
  // The two frames are set in opposite ways: frame 1 has the flag bit but no longer ignores its
  // parent, frame 2 is given the member without a change to its flags. The checks at the end of
  // the test show which of the two the file follows.
  b->Frames[1].IgnoreParentTransform = 0;
  b->Frames[2].IgnoreParentTransform = 1;
  const std::string path = PathOf("layout.mv1");
  ASSERT_EQ(Save(model, path, 3), 0);
  const std::vector<uint8_t> im = Unpacked(path);
  ASSERT_GT(im.size(), 432u);
  EXPECT_EQ(im[249], 1) << "UTF-8 strings";
  EXPECT_EQ(U32At(im, 4), 0u);
  // The expected offset of the next block. The header including the magic takes 432 bytes, and
  // each check below moves it on, so the checks have to stay in the order in which the blocks lie
  // in the image.
  uint64_t f = 432;
  // An empty block is expected to have 0 in its offset field, apart from the two bit blocks at 24
  // and 28, whose fields hold the offset even then.
  auto expectBlock = [&](const char* what, size_t field, uint64_t count, uint64_t size) {
    EXPECT_EQ(U32At(im, field), count > 0 || field == 24 || field == 28 ? f : 0) << what;
    f += count * size;
  };
  expectBlock("draw bits", 24, uint64_t(b->DrawChangeBitsSize), 1);
  expectBlock("matrix bits", 28, uint64_t(b->MatrixChangeBitsSize), 1);
  expectBlock("frames", 36, b->FrameCount, 276);
  expectBlock("skin bone table", 56, b->FrameSkinBonePointerCount, 4);
  expectBlock("materials", 64, b->MaterialCount, 728);
  // The material records are 728 bytes and reach their extra record through the field at 712. The
  // extra records lie together behind the whole material array, not after each material.
  EXPECT_EQ(U32At(im, U32At(im, 64) + 712), f) << "the first extra record follows the materials";
  f += 56 * uint64_t(b->MaterialCount);
  expectBlock("lights", 88, b->LightCount, 108);
  expectBlock("textures", 72, b->TextureCount, 68);
  expectBlock("meshes", 80, b->MeshCount, 108);
  expectBlock("skin bones", 96, b->SkinBoneCount, 84);
  expectBlock("users", 104, b->SkinBoneUserCount, 8);
  expectBlock("lists", 112, b->TriangleListCount, 36);
  // The shape block has a header of its own, 96 bytes long, whose fields lead to the per-frame
  // entries, the shapes, the shape meshes and the shape vertices, in that order.
  EXPECT_EQ(U32At(im, 240), f) << "shape block";
  const uint32_t shapeBlock = uint32_t(f);
  f += 96;
  EXPECT_EQ(U32At(im, shapeBlock + 4), f);
  f += 8;  // one frame with shapes
  EXPECT_EQ(U32At(im, shapeBlock + 12), f);
  f += 60 * uint64_t(b->ShapeCount);
  EXPECT_EQ(U32At(im, shapeBlock + 20), f);
  f += 60 * uint64_t(b->ShapeMeshCount);
  EXPECT_EQ(U32At(im, shapeBlock + 28), f);
  // The field at 44 holds the size of one shape vertex, the same 28 bytes the next step counts
  // with.
  EXPECT_EQ(U32At(im, shapeBlock + 44), 28u);
  f += 28 * uint64_t(b->ShapeVertexFill);
  // Bodies and joints follow a 52-byte header, at 128 and 152 bytes each.
  EXPECT_EQ(U32At(im, 244), f) << "physics block";
  const uint32_t physics = uint32_t(f);
  f += 52;
  EXPECT_EQ(U32At(im, physics + 8), f);
  f += 128 * uint64_t(b->PhysicsBodyCount);
  EXPECT_EQ(U32At(im, physics + 16), f);
  f += 152 * uint64_t(b->PhysicsJointCount);
  expectBlock("key sets", 200, b->AnimKeySetCount, 20);
  expectBlock("animations", 212, b->AnimCount, 44);
  expectBlock("animation sets", 220, b->AnimSetCount, 60);
  // The sizes of the key set and animation records are themselves stored in the header, next to
  // the offsets checked above.
  EXPECT_EQ(U32At(im, 196), 20u);
  EXPECT_EQ(U32At(im, 208), 44u);
  EXPECT_EQ(U32At(im, 176), f) << "strings";
  // From here on the block sizes come from the image and not from the model, since strings,
  // vertices and keys have no fixed record size. The comparison with the image size at the end
  // ties them together.
  const uint32_t strings = uint32_t(f), stringSize = U32At(im, 172);
  EXPECT_EQ(stringSize % 16, 0u);
  f += stringSize;
  EXPECT_EQ(U32At(im, 116), f) << "vertex data";
  f += U32At(im, 120);
  EXPECT_EQ(U32At(im, 188), f) << "key data";
  f += U32At(im, 184);
  EXPECT_EQ(im.size(), f) << "the key data end the image";
  // This field holds the fill of the key data as the base has it in memory, apart from the size in
  // the file at 184.
  EXPECT_EQ(int32_t(U32At(im, 180)), b->AnimKeyDataFill);

  // Frame records: links to their neighbours, names as UTF-8 at multiples
  // of 4 in the string block, bit 1 of the flags for frames that ignore
  // their parent's transform.
  const uint32_t frames = U32At(im, 36);
  for (int i = 0; i < b->FrameCount; i++) {
    const uint32_t r = frames + 276 * uint32_t(i);
    // The neighbour links are image offsets, 276 bytes back and forward, with 0 at both ends of
    // the array.
    EXPECT_EQ(U32At(im, r), i == 0 ? 0 : r - 276);
    EXPECT_EQ(U32At(im, r + 4), i + 1 == b->FrameCount ? 0 : r + 276);
    EXPECT_EQ(U32At(im, r + 12), uint32_t(i));
    // Unlike the links, the name is an offset within the string block, so the start of that block
    // has to be added.
    const uint32_t name = U32At(im, r + 8);
    EXPECT_EQ(name % 4, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(im.data() + strings + name), b->Frames[i].NameA);
    EXPECT_EQ((U32At(im, r + 132) >> 1) & 1, b->Frames[i].IgnoreParentTransform ? 1u : 0u) << i;
    const uint32_t parent = U32At(im, r + 56);
    EXPECT_EQ(parent, b->Frames[i].Parent == nullptr ? 0 : frames + 276 * uint32_t(b->Frames[i].Parent->Index));
  }
  // Restates the two changed frames with fixed values, so the result does not hang on the member
  // read in the loop above.
  EXPECT_EQ(U32At(im, frames + 276 + 132) & 2, 0u);
  EXPECT_EQ(U32At(im, frames + 2 * 276 + 132) & 2, 2u);
}

TEST_F(Mv1Write, FrameOnlySaveRebuildsTheDrawBits) {
  // A save of type 0 leaves out the meshes, so the draw bits can no longer have places for them
  // and must be laid out anew for the frames alone.
  const int model = ModelOf(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(model, 0);
  const ModelBaseHandleData* b = Model(model)->BaseData;
  const std::string path = PathOf("frames.mv1");
  ASSERT_EQ(Save(model, path, 0), 0);
  const std::vector<uint8_t> im = Unpacked(path);
  ASSERT_GT(im.size(), 432u);
  // These header fields belong to the blocks a frame-only save drops, the physics block at 244
  // among them; a 0 means nothing was written there.
  for (size_t field : {60, 68, 76, 84, 92, 108, 192, 204, 216, 244}) EXPECT_EQ(U32At(im, field), 0u) << field;
  EXPECT_NE(U32At(im, 240), 0u) << "shapes stay, without their meshes";
  // Frame i covers bits i + 1 to i + 1 + n (n frames below it), in a run of
  // its own starting at word (i + 1) / 32.
  const uint32_t drawBits = U32At(im, 24);
  // Runs lie end to end without sharing words, so this offset moves on by the length of each run.
  uint32_t runAt = drawBits;
  for (int i = 0; i < b->FrameCount; i++) {
    const uint32_t r = U32At(im, 36) + 276 * uint32_t(i);
    const int n = b->Frames[i].SubtreeFrameCount;
    // Rounds up the bits to whole words, counting the unused ones before the first bit. With i = 0
    // and n = 3 this is (4 + 1 + 31) / 32 = 1 word; with i = 30 and n = 3 it is (4 + 31 + 31) / 32
    // = 2, as bits 31 to 34 cross a word border.
    const int words = (n + 1 + (i + 1) % 32 + 31) / 32;
    EXPECT_EQ(U32At(im, r + 16), uint32_t((i + 1) / 32));
    EXPECT_EQ(U32At(im, r + 20), runAt);
    EXPECT_EQ(U32At(im, r + 24), 1u << ((i + 1) % 32));
    EXPECT_EQ(U32At(im, r + 28), uint32_t(words));
    // Builds each word bit by bit, apart from the formula above. Frame 0 with three frames below
    // it has the bits 1 to 4, so its single word is 0x1E.
    for (int w = 0; w < words; w++) {
      uint32_t expected = 0;
      for (int bit = i + 1; bit <= i + 1 + n; bit++)
        if (bit / 32 - (i + 1) / 32 == w) expected |= 1u << (bit % 32);
      EXPECT_EQ(U32At(im, runAt + 4 * w), expected) << "frame " << i << " word " << w;
    }
    runAt += 4 * uint32_t(words);
  }
  // The field at 16 is the size of the whole bit area in bytes, which must end exactly where the
  // last run does.
  EXPECT_EQ(U32At(im, 16), runAt - drawBits);
  const int reloaded = Reload(path);
  ASSERT_GE(reloaded, 0);
  const ModelBaseHandleData* r = Base(reloaded);
  EXPECT_EQ(r->FrameCount, b->FrameCount);
  EXPECT_EQ(r->MeshCount, 0);
  EXPECT_EQ(r->MaterialCount, 0);
  EXPECT_EQ(r->PhysicsBodyCount, 0);
  // The shapes survive with their names but lose their shape meshes, because the meshes those
  // point at are not in the file.
  ASSERT_EQ(r->ShapeCount, b->ShapeCount);
  EXPECT_EQ(r->Shapes[0].ShapeMeshCount, 0);
  EXPECT_EQ(NameOf(r->Shapes[0].NameW), u"smile");
  for (int i = 0; i < b->FrameCount; i++) {
    EXPECT_EQ(NameOf(r->Frames[i].NameW), NameOf(b->Frames[i].NameW));
    EXPECT_EQ(std::memcmp(&r->Frames[i].Translate, &b->Frames[i].Translate, 12), 0);
    // The matrix bits cover frames and not meshes, so unlike the draw bits they come through
    // unchanged.
    ExpectSameRange(b->Frames[i].MatrixChangeRange, r->Frames[i].MatrixChangeRange, "matrix range");
  }
}

// Which key sets the 16-bit switch compresses, and in which form: angles
// in [0, 2 pi] and [-pi, pi], general ranges, and the floats kept for
// matrices, single non-angle keys and ranges the codes cannot describe.
TEST_F(Mv1Write, KeyForms) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.keySets = RoundTripKeySets();
  m.animSets = {{"walk", 10.0f, 0}};
  // One animation on frame 2 owns the whole list, so a set's index in the file is its index in
  // RoundTripKeySets.
  m.anims = {{0, 2, 0, int(m.keySets.size())}};
  const int model = ModelOf(m);
  ASSERT_GE(model, 0);
  struct Row {
    int set;
    // In the table below 0x100 marks sets whose values are coded in 16 bits, with 0x200 for signed
    // and 0x400 for positive angles, and 0x80 marks compact times. Set 10 has 0x80 alone: its
    // times are coded while its values stay floats.
    uint16_t on, off;  // flag bits with and without 16-bit keys
  };
  const Row rows[] = {
      {0, 0x8 | 0x20 | 0x40 | 0x100 | 0x400, 0x8 | 0x20 | 0x40},  // uniform from 0, step 1: positive angles
      {1, 0x8 | 0x100 | 0x200, 0x8},                             // signed angles, float start and step
      {2, 0x80 | 0x100, 0},                                      // general values, compact times
      {5, 0x8 | 0x20 | 0x40, 0x8 | 0x20 | 0x40},                 // matrices stay floats
      {6, 0x80, 0},                                              // type 3: times only
      {9, 0x80 | 0x100, 0},                                      // a 1e9 span is still coded
      {10, 0x80, 0},                                             // a -2e15 minimum keeps floats
      {11, 0, 0},                                                // a 1e13 span keeps floats
      {12, 0x1, 0x1},                                            // one key, not an angle
  };
  for (int keys16 = 0; keys16 < 2; keys16++) {
    Switches s;
    s.keys16 = keys16;
    const std::string path = PathOf("keys.mv1");
    ASSERT_EQ(Save(model, path, 2, s), 0);
    const std::vector<uint8_t> im = Unpacked(path);
    const uint32_t sets = U32At(im, 200);
    for (const Row& row : rows) {
      // The flags are the upper half of the first word of a 20-byte key set record, with the type
      // and data type below them.
      const uint16_t flags = uint16_t(U32At(im, sets + 20 * uint32_t(row.set)) >> 16);
      // The bits 2 and 4 are masked out because this table says nothing about them.
      EXPECT_EQ(flags & ~0x6, keys16 ? row.on : row.off) << "key set " << row.set << " keys16 " << keys16;
    }
  }
}

TEST_F(Mv1Write, SaveTypesChooseTheBlocks) {
  mv1w::Model m = mv1test::SkinnedModel();
  m.keySets = RoundTripKeySets();
  m.animSets = {{"walk", 10.0f, 0}};
  m.anims = {{0, 2, 0, int(m.keySets.size())}};
  const int model = ModelOf(m);
  ASSERT_GE(model, 0);
  const ModelBaseHandleData* b = Model(model)->BaseData;
  struct Row {
    int type;
    bool meshes, anims;
  };
  // Bit 1 of the type asks for meshes and bit 2 for animations. The last row adds bit 4, which
  // must give the same blocks as type 2 alone.
  const Row rows[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}, {4 | 2, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    const std::string path = PathOf("type.mv1");
    ASSERT_EQ(Save(model, path, row.type), 0);
    const std::vector<uint8_t> im = Unpacked(path);
    EXPECT_EQ(U32At(im, 76), row.meshes ? uint32_t(b->MeshCount) : 0u);
    EXPECT_EQ(U32At(im, 120) > 0, row.meshes) << "vertex data";
    EXPECT_EQ(U32At(im, 192), row.anims ? uint32_t(b->AnimKeySetCount) : 0u);
    EXPECT_EQ(U32At(im, 216), row.anims ? 1u : 0u);
    const int reloaded = Reload(path);
    ASSERT_GE(reloaded, 0);
    EXPECT_EQ(Base(reloaded)->MeshCount, row.meshes ? b->MeshCount : 0);
    EXPECT_EQ(Base(reloaded)->AnimSetCount, row.anims ? 1 : 0);
    // The save ran with the switches off, so the keys have to match exactly here.
    if (row.anims) ExpectSameAnimation(b, Base(reloaded), Switches());
    MV1_DiscardModelBase(reloaded);
    bases_.pop_back();
  }
}

// An animation from another model, bound by frame name: the file's
// animations target the saved model's frames.
TEST_F(Mv1Write, AnimationSourceIsReboundByName) {
  mv1w::Model target = mv1test::SkinnedModel();
  mv1w::Model source;
  // Names are matched level by level: the order differs from the target's.
  source.frames.resize(3);
  source.frames[0].name = "prop";  // frame 3 of the target
  source.frames[1].name = "root";
  source.frames[2].name = "arm";   // frame 1 of the target
  source.frames[2].parent = 1;
  source.keySets = RoundTripKeySets();
  // Keeps the first three key sets, matching the animations below: two sets for frame 0 and one
  // for frame 2.
  source.keySets.resize(3);
  source.animSets = {{"borrowed", 4.0f, 4}};
  // The middle frame, root, has no animation, so two animations are expected in the file, not
  // three.
  source.anims = {{0, 0, 0, 2}, {0, 2, 2, 1}};
  const int saved = ModelOf(target), from = ModelOf(source);
  ASSERT_GE(saved, 0);
  ASSERT_GE(from, 0);
  const std::string path = PathOf("rebound.mv1");
  ASSERT_EQ(Save(saved, path, 3, Switches(), from, 1), 0);
  EXPECT_EQ(Model(saved)->AttachedAnimCount, 0) << "each set is detached again";
  const int reloaded = Reload(path);
  ASSERT_GE(reloaded, 0);
  const ModelBaseHandleData* r = Base(reloaded);
  EXPECT_EQ(r->FrameCount, 4);
  ASSERT_EQ(r->AnimCount, 2);
  // The source frame 0 has become 3 and the source frame 2 has become 1, so the numbers come from
  // the target's frames and not from the source.
  EXPECT_EQ(r->Anims[0].FrameIndex, 3);
  EXPECT_EQ(r->Anims[1].FrameIndex, 1);
  EXPECT_EQ(r->AnimKeySetCount, 3);
  EXPECT_EQ(NameOf(r->AnimSets[0].NameW), u"borrowed");

  // A source whose names match nothing binds nothing: -2 and no file.
  source.frames[0].name = "tail";
  source.frames[1].name = "wing";
  source.frames[2].name = "tip";
  const int stranger = ModelOf(source);
  ASSERT_GE(stranger, 0);
  const std::string none = PathOf("unbound.mv1");
  // The code -2 sets a failed binding apart from the -1 that a bad handle or path gives.
  EXPECT_EQ(Save(saved, none, 3, Switches(), stranger, 1), -2);
  EXPECT_FALSE(fs::exists(none));
  EXPECT_EQ(Model(saved)->AttachedAnimCount, 0);
  // An invalid source handle means the model's own animation.
  EXPECT_EQ(Save(saved, none, 3, Switches(), 0x7FFFFFF0), 0);
}

TEST_F(Mv1Write, TheInstanceMaterialIsWhatTheFileHolds) {
  mv1w::Model description = mv1test::SkinnedModel();
  description.textures = {{"first", "a.png"}, {"second", "tex/2.bmp"}};
  const int model = ModelOf(description);
  ASSERT_GE(model, 0);
  // The changes go to the instance and leave the base as it was. That makes this the test that can
  // tell which of the two the writer reads.
  ModelMaterial& m = Model(model)->Materials[0];
  m.DiffuseColor = ColorF{0.25f, 0.5f, 0.75f, 0.125f};
  m.DrawBlendMode = 3;
  m.OutlineWidth = 0.0625f;
  ModelTexture& t = Model(model)->Textures[1];
  t.AddressModeU = 3;
  t.ScaleV = 2.5f;
  t.ReverseFlag = 1;
  const std::string path = PathOf("colour.mv1");
  ASSERT_EQ(Save(model, path, 1), 0);
  const int reloaded = Reload(path);
  ASSERT_GE(reloaded, 0);
  const ModelBaseMaterial& r = Base(reloaded)->Materials[0];
  EXPECT_EQ(r.DiffuseColor.r, 0.25f);
  EXPECT_EQ(r.DiffuseColor.a, 0.125f);
  EXPECT_EQ(r.DrawBlendMode, 3);
  EXPECT_EQ(r.OutlineWidth, 0.0625f);
  const ModelBaseTexture& rt = Base(reloaded)->Textures[1];
  EXPECT_EQ(rt.AddressModeU, 3);
  // The other scale was not touched and keeps its value, so changing one setting must not disturb
  // its neighbour.
  EXPECT_EQ(rt.ScaleU, 1.0f);
  EXPECT_EQ(rt.ScaleV, 2.5f);
  EXPECT_EQ(rt.ReverseFlag, 1);
  EXPECT_EQ(NameOf(rt.ColorFilePathW), u"tex/2.bmp");
  EXPECT_EQ(Model(model)->BaseData->Materials[0].DiffuseColor.r, 1.0f) << "the base is unchanged";
}

// The vertex area is sized from the base's vertex buffer; when the runs do
// not fit it grows and the save starts over, with the same result.
TEST_F(Mv1Write, AShortVertexAreaGrowsAndGivesTheSameFile) {
  const int model = ModelOf(RoundTripModels()[1].second);
  ASSERT_GE(model, 0);
  const std::string normal = PathOf("normal.mv1"), grown = PathOf("grown.mv1");
  ASSERT_EQ(Save(model, normal, 3), 0);
  ModelBaseHandleData* b = Model(model)->BaseData;
  // The true size is put back before the result is asserted, because an assertion that fails
  // leaves the test at once and TearDown would then meet a base with a false size.
  const int32_t kept = b->VertexBufferSize;
  b->VertexBufferSize = 1;
  const int result = Save(model, grown, 3);
  b->VertexBufferSize = kept;
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Bytes(normal), Bytes(grown));
}

TEST_F(Mv1Write, BodiesWithoutJointsAreKept) {
  mv1w::Model m = mv1test::ShapesAndPhysicsModel();
  // Without joints the physics block must still be written; the bodies and the gravity stand on
  // their own.
  m.joints.clear();
  const int model = ModelOf(m);
  ASSERT_GE(model, 0);
  const std::string path = PathOf("bodies.mv1");
  // Physics are among the blocks a save of type 0 drops, so a type with meshes is used.
  ASSERT_EQ(Save(model, path, 1), 0);
  const int reloaded = Reload(path);
  ASSERT_GE(reloaded, 0);
  ASSERT_EQ(Base(reloaded)->PhysicsBodyCount, 2);
  EXPECT_EQ(Base(reloaded)->PhysicsJointCount, 0);
  EXPECT_EQ(Base(reloaded)->PhysicsBodies[0].Mass, 2.0f);
  // The body's frame must point into the reloaded base's own array, so comparing the addresses is
  // right here.
  EXPECT_EQ(Base(reloaded)->PhysicsBodies[1].Frame, &Base(reloaded)->Frames[3]);
  EXPECT_EQ(Base(reloaded)->PhysicsGravity, -50.0f);
}

TEST_F(Mv1Write, FilesAndHandles) {
  const int model = ModelOf(mv1test::SkinnedModel());
  ASSERT_GE(model, 0);
  const std::string path = PathOf("replace.mv1");
  {
    // The inner scope closes the stream, so the old contents are on disk before the save replaces
    // them.
    std::ofstream old(path, std::ios::binary);
    old << std::string(200000, 'x');
  }
  ASSERT_EQ(Save(model, path, 3), 0);
  const std::vector<uint8_t> bytes = Bytes(path);
  ASSERT_LT(bytes.size(), 200000u) << "an existing file is replaced, not overwritten in place";
  EXPECT_EQ(std::memcmp(bytes.data(), "MV11", 4), 0);
  // The save does not create missing folders; it reports -1.
  const std::string missing = PathOf("no/such/folder/out.mv1");
  EXPECT_EQ(Save(model, missing, 3), -1);
  // An invalid handle must be refused before a file appears, which the next check confirms.
  EXPECT_EQ(Save(-1, PathOf("bad.mv1"), 3), -1);
  EXPECT_FALSE(fs::exists(PathOf("bad.mv1")));
  // The narrow forms hand the path on.
  const std::string narrow = PathOf("narrow.mv1");
  EXPECT_EQ(MV1_SaveModelToMV1File(model, narrow.c_str(), 3, -1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Bytes(narrow), bytes);
  // The path goes on past the length that is passed, so the call has to stop at that length and
  // write to the shorter name. The last check shows that the full string was not used.
  const std::string longer = narrow + "-cut";
  EXPECT_EQ(MV1_SaveModelToMV1FileWithLength(model, longer.c_str(), int(narrow.size()), 3, -1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Bytes(narrow), bytes);
  EXPECT_FALSE(fs::exists(longer));
}

}  // namespace mv1savetest
