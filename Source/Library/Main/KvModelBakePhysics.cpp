// Korvan: the load-time physics of the motion baking. While the baking plays
// a motion on the PMD or PMX reader's working bones, the model's rigid bodies
// run in a private Bullet world: bodies of kind 0 (and the centre bone's)
// follow their bones, the others move by physics and place their bones, and
// every physics-placed bone gets one matrix sample per baked key. The PMD and
// PMX forms share one algorithm over their own records.
#include "KvModelLoaderPmx.h"
#include "KvModelLoaderVMD.h"
#include "KvModelPhysicsBullet.h"
#include "KvVectorMath.h"

namespace {

constexpr float kBakeFrameSeconds = 0.016666668f;      // one frame of the bake, 1/60 s
constexpr float kBakePi = 3.1415927f;
constexpr int kBakeWarmUpFrames = 180;                 // 3 s from the bind pose before the first sample
constexpr float kBakeMotionWeightFloor = 0.0001f;      // below this a physics-off weight counts as none
constexpr int kBakeLoopBlendFrames = 6;                // a looping motion blends its last 5 frames

// What the algorithm needs of one body or joint, in either form. The PMD
// records are decoded into the PMX ones at set-up.
int BakeBodyKind(const PmxBakeBody& b) { return b.FileBody->PhysicsMode; }
int BakeBodyKind(const PmdBakeBody& b) { return b.PhysicsType; }

bool BakeBodyNameExcluded(const PmxBakeBody& b, int mode) {
  return MV1_MatchNoPhysicsBodyNameW(b.FileBody->Name, mode) != 0;
}
bool BakeBodyNameExcluded(const PmdBakeBody& b, int mode) { return MV1_MatchNoPhysicsBodyName(b.Name, mode) != 0; }

// The file record of a body, and whether its position is in model space
// (PMX; it becomes relative to the bone's world position at set-up) or
// already relative to the bone (PMD).
const PmxFileRigidBody& BakeFileBody(const PmxBakeBody& b, PmxFileRigidBody*, bool* modelSpace) {
  *modelSpace = true;
  return *b.FileBody;
}
const PmxFileRigidBody& BakeFileBody(const PmdBakeBody& b, PmxFileRigidBody* decoded, bool* modelSpace) {
  *modelSpace = false;
  ModelLoader_DecodePmdBody(b.FileBody, decoded);
  decoded->Shape = static_cast<uint8_t>(b.Shape);
  decoded->PhysicsMode = static_cast<uint8_t>(b.PhysicsType);
  return *decoded;
}

const PmxFileJoint& BakeFileJoint(const PmxBakeJoint& j, PmxFileJoint*) { return *j.FileJoint; }
const PmxFileJoint& BakeFileJoint(const PmdBakeJoint& j, PmxFileJoint* decoded) {
  ModelLoader_DecodePmdJoint(j.Record, decoded);
  return *decoded;
}

template <typename Body>
bool BakeBodyFollowsBone(const Body& b) {
  return BakeBodyKind(b) == 0 || b.Centre != 0;
}

template <typename Bone>
Bone* BakeParentBone(const Bone* bone) {
  const ReadModelFrame* parent = bone->Frame != nullptr ? bone->Frame->Parent : nullptr;
  return parent != nullptr ? static_cast<Bone*>(parent->LoaderData) : nullptr;
}

// The bone's matrix relative to its parent's, from world matrices (a rigid
// inverse of the parent's).
void BakeLocalMatrix(Matrix4F* out, const Matrix4F& world, const Matrix4F* parentWorld) {
  if (parentWorld == nullptr) {
    *out = world;
    return;
  }
  Matrix4F inverse;
  Vmd_InvertRigidMatrix(&inverse, parentWorld);
  Mat_MakeProduct(out, &world, &inverse);
}

template <typename Bone>
const Matrix4F& BakeMotionWorld(const Bone& bone) {
  return bone.PhysicsFlag != 0 ? bone.PrePhysicsWorldMatrix : bone.WorldMatrix;
}

void BakeMatrixLerp(Matrix4F* to, const Matrix4F& from, float t) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) to->m[r][c] += (from.m[r][c] - to->m[r][c]) * t;
}

template <typename Body>
void BakeFollowBone(btMotionState* motionState, Body* body) {
  if (motionState == nullptr || !BakeBodyFollowsBone(*body)) return;
  static_cast<D_btKinematicMotionState*>(motionState)->Transform =
      PhysicsTransform_FromMatrix(body->Bone->WorldMatrix) * PhysicsLocal(&body->Object);
}

template <typename Physics>
void BakeFollowAll(Physics* p) {
  for (int i = 0; i < p->BodyCount; ++i)
    if (p->Bodies[i].Object.Skipped == 0) BakeFollowBone(p->Bodies[i].Object.MotionState, &p->Bodies[i]);
}

template <typename Physics>
int BakeSetup(Physics* p, int nameTestMode) {
  ModelPhysicsWorld_Create(&p->World, p->Gravity, p->BodyCount);
  for (int i = 0; i < p->BodyCount; ++i) {
    auto& body = p->Bodies[i];
    body.Object = PhysicsBodyObject{};
    if (body.Bone == nullptr || BakeBodyNameExcluded(body, nameTestMode)) {
      body.Object.Skipped = 1;
      continue;
    }
    PmxFileRigidBody decoded;
    bool modelSpace;
    const PmxFileRigidBody& f = BakeFileBody(body, &decoded, &modelSpace);
    const Matrix4F frame = body.Bone->WorldMatrix;
    PhysicsBodyDesc desc{};
    desc.CollisionGroup = f.Group;
    desc.CollisionMask = f.NoCollisionMask;
    desc.Shape = f.Shape;
    desc.Size = f.Size;
    desc.Position = f.Position;
    if (modelSpace) {
      desc.Position.x -= frame.m[3][0];
      desc.Position.y -= frame.m[3][1];
      desc.Position.z -= frame.m[3][2];
    }
    desc.Rotation = f.Rotation;
    desc.Mass = f.Mass;
    desc.LinearDamping = f.LinearDamping;
    desc.AngularDamping = f.AngularDamping;
    desc.Restitution = f.Restitution;
    desc.Friction = f.Friction;
    desc.Kind = f.PhysicsMode;
    desc.FrameMatrix = &frame;
    // An unknown shape leaves the body skipped.
    ModelPhysicsWorld_AddBody(&p->World, &body.Object, &desc);
  }
  for (int i = 0; i < p->JointCount; ++i) {
    auto& joint = p->Joints[i];
    joint.Object = PhysicsJointObject{};
    PmxFileJoint decoded;
    const PmxFileJoint& f = BakeFileJoint(joint, &decoded);
    const int32_t a = f.BodyA, b = f.BodyB;
    // Body numbers outside the array count as skipped bodies.
    if (a < 0 || a >= p->BodyCount || b < 0 || b >= p->BodyCount || p->Bodies[a].Object.Skipped != 0 ||
        p->Bodies[b].Object.Skipped != 0) {
      joint.Object.Skipped = 1;
      continue;
    }
    // Angular springs are given per degree.
    const Vector3F& spring = f.SpringRotate;
    const PhysicsJointDesc desc{p->Bodies[a].Object.RigidBody,
                                p->Bodies[b].Object.RigidBody,
                                f.Position,
                                f.Rotation,
                                f.TranslateMin,
                                f.TranslateMax,
                                f.RotateMin,
                                f.RotateMax,
                                f.SpringTranslate,
                                Vector3F{spring.x * kBakePi / 180.0f, spring.y * kBakePi / 180.0f,
                                         spring.z * kBakePi / 180.0f}};
    ModelPhysicsWorld_AddJoint(&p->World, &joint.Object, &desc);
  }
  return 0;
}

template <typename Physics>
void BakeStep(Physics* p, int frame, int pass, int fullRate, int noKey, int substeps) {
  if (p->World.DynamicsWorld == nullptr) return;
  const int d = substeps < 1 ? 1 : substeps;
  const float dt = kBakeFrameSeconds / static_cast<float>(d);
  if (frame == 0 && pass == 0) {
    // From the bind pose at rest, three seconds before anything is written.
    for (int i = 0; i < p->BodyCount; ++i) {
      auto& body = p->Bodies[i];
      if (body.Object.Skipped != 0) continue;
      PhysicsBodyObject_ResetToMatrix(&body.Object, &body.Bone->WorldMatrix);
      BakeFollowBone(body.Object.MotionState, &body);
    }
    for (int s = 0; s < kBakeWarmUpFrames * d; ++s) {
      ModelPhysicsWorld_StepFixed(&p->World, dt);
      BakeFollowAll(p);
    }
  } else {
    ModelPhysicsWorld_StepFixed(&p->World, dt);
    BakeFollowAll(p);
  }

  for (int i = 0; i < p->BodyCount; ++i) {
    auto& body = p->Bodies[i];
    if (body.Object.Skipped != 0 || BakeBodyFollowsBone(body)) continue;
    auto& bone = *body.Bone;
    bone.PrePhysicsWorldMatrix = bone.WorldMatrix;
    bone.PhysicsFlag = 1;
    PhysicsBodyObject_GetFrameMatrix(&body.Object, &bone.WorldMatrix);
  }

  if ((p->Loop != 0 && pass < 2) || noKey != 0) return;
  int key = frame;
  if (fullRate == 0) {
    if ((frame & 1) != 0) return;
    key = frame / 2;
  }
  // The sample arrays hold one entry per baked key: every frame at the full
  // rate, every other frame without.
  const int keys = fullRate != 0 ? p->FrameCount : p->FrameCount / 2 + 1;
  if (key < 0 || key >= keys) return;
  const int n = p->FrameCount;
  for (int i = 0; i < p->BodyCount; ++i) {
    auto& body = p->Bodies[i];
    if (body.Object.Skipped != 0 || BakeBodyFollowsBone(body)) continue;
    auto& bone = *body.Bone;
    if (bone.PhysicsMatrixSamples == nullptr) continue;
    const auto* parent = BakeParentBone(&bone);
    Matrix4F local;
    BakeLocalMatrix(&local, bone.WorldMatrix, parent != nullptr ? &parent->WorldMatrix : nullptr);
    const float w = bone.PhysicsOffWeight;
    if (w >= kBakeMotionWeightFloor) {
      Matrix4F motion;
      BakeLocalMatrix(&motion, BakeMotionWorld(bone), parent != nullptr ? &BakeMotionWorld(*parent) : nullptr);
      BakeMatrixLerp(&local, motion, w);
    }
    if (p->Loop != 0 && n >= kBakeLoopBlendFrames && frame > n - kBakeLoopBlendFrames) {
      const float t = static_cast<float>(frame - n + kBakeLoopBlendFrames) / static_cast<float>(kBakeLoopBlendFrames);
      BakeMatrixLerp(&local, bone.PhysicsMatrixSamples[0], t);
    }
    bone.PhysicsMatrixSamples[key] = local;
  }
}

template <typename Physics>
int BakeIsBodyBoneDriven(Physics* p, int body) {
  if (body < 0 || body >= p->BodyCount) return 1;
  const auto& b = p->Bodies[body];
  return (b.Object.Skipped != 0 || BakeBodyFollowsBone(b)) ? 1 : 0;
}

template <typename Physics>
void BakeRelease(Physics* p) {
  // The world goes first, so that no body outlives the shape it points to; a
  // second release finds nothing left to delete.
  ModelPhysicsWorld_Release(&p->World);
  for (int i = 0; i < p->BodyCount; ++i) PhysicsBodyObject_DropShape(&p->Bodies[i].Object);
  for (int i = 0; i < p->JointCount; ++i)
    if (p->Joints[i].Object.Skipped == 0) p->Joints[i].Object.Constraint = nullptr;
}

}  // namespace

int PmxBakePhysics_Setup(PmxBakePhysics* physics, int noPhysics) { return BakeSetup(physics, noPhysics); }
void PmxBakePhysics_Step(PmxBakePhysics* physics, int halfFrame, int pass, int halfFrameKeys, int interpolate,
                         int substeps) {
  BakeStep(physics, halfFrame, pass, halfFrameKeys, interpolate, substeps);
}
int PmxBakePhysics_IsBodyBoneDriven(PmxBakePhysics* physics, int body) { return BakeIsBodyBoneDriven(physics, body); }
void PmxBakePhysics_Release(PmxBakePhysics* physics) { BakeRelease(physics); }

int PmdBakePhysics_Setup(PmdBakePhysics* physics, int noPhysics) { return BakeSetup(physics, noPhysics); }
void PmdBakePhysics_Step(PmdBakePhysics* physics, int halfFrame, int pass, int halfFrameKeys, int interpolate,
                         int substeps) {
  BakeStep(physics, halfFrame, pass, halfFrameKeys, interpolate, substeps);
}
int PmdBakePhysics_IsBodyBoneDriven(PmdBakePhysics* physics, int body) { return BakeIsBodyBoneDriven(physics, body); }
void PmdBakePhysics_Release(PmdBakePhysics* physics) { BakeRelease(physics); }
