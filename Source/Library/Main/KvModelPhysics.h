// Korvan: the rigid-body glue between model records and Bullet: one world per
// model instance or per motion bake, one Bullet body per body description and
// one 6-DOF spring constraint per joint description. The model-level entry
// points are declared in KvModelBackend.h.
#pragma once

#include "KvModel.h"

// The argument of ModelPhysicsWorld_AddBody.
struct PhysicsBodyDesc {
  int32_t CollisionGroup;  // filter group = 16-bit (1 << (group mod 32)): only 0-15 give a bit
  uint16_t CollisionMask;
  int32_t Shape;   // 0 sphere, 1 box, 2 capsule
  Vector3F Size;   // sphere: radius x; box: half extents; capsule: radius x, height y
  Vector3F Position;
  Vector3F Rotation;  // radians, turned about x first, then y, then z
  float Mass;         // physics kinds only
  float LinearDamping;
  float AngularDamping;
  float Restitution;
  float Friction;
  int32_t Kind;  // 0 follows its frame or bone, else moved by physics
  const Matrix4F* FrameMatrix;  // the frame's or bone's world matrix now
};

// The argument of ModelPhysicsWorld_AddJoint.
struct PhysicsJointDesc {
  btRigidBody* BodyA;
  btRigidBody* BodyB;
  Vector3F Position;  // world
  Vector3F Rotation;  // radians
  Vector3F LinearLowerLimit;
  Vector3F LinearUpperLimit;
  Vector3F AngularLowerLimit;  // radians
  Vector3F AngularUpperLimit;
  Vector3F LinearSpringStiffness;
  Vector3F AngularSpringStiffness;
};

// Makes the world of a record (zeroed first) with the given gravity; a world
// for more than 2,047 bodies gets a broadphase sized for bodyCount. 0.
int ModelPhysicsWorld_Create(ModelPhysicsWorld* world, Vector3F gravity, int bodyCount = 0);
// Builds the shape and body of a description into the world. A shape value
// outside 0-2 leaves the body skipped (no Bullet objects). 0.
int ModelPhysicsWorld_AddBody(ModelPhysicsWorld* world, PhysicsBodyObject* body, const PhysicsBodyDesc* desc);
// Builds a joint between two bodies already in the world. 0.
int ModelPhysicsWorld_AddJoint(ModelPhysicsWorld* world, PhysicsJointObject* joint, const PhysicsJointDesc* desc);
// Deletes every constraint and body of the world (with their motion states,
// not their shapes) and the world itself. 0; -1 for a world without one.
int ModelPhysicsWorld_Release(ModelPhysicsWorld* world);
// After the world's release (which deletes bodies and motion states): deletes
// the shape of a body that was built and clears its pointers; nothing for a
// skipped body or a second call.
void PhysicsBodyObject_DropShape(PhysicsBodyObject* body);
// Puts a body at rest on the pose of its bone (W = F.L). 0.
int PhysicsBodyObject_ResetToMatrix(PhysicsBodyObject* body, const Matrix4F* boneMatrix);
// Stores W = F.L in the motion state of a body that follows its frame (kind
// 0, or frame-bound); other bodies are left alone.
void ModelPhysicsBody_FollowFrame(btMotionState* motionState, ModelPhysicsBody* body);

// The world transform a body has in the dynamics world now, as a row-vector
// matrix; and the frame matrix that would place it (F = W.L^-1).
void PhysicsBodyObject_GetWorldMatrix(const PhysicsBodyObject* body, Matrix4F* out);
void PhysicsBodyObject_GetFrameMatrix(const PhysicsBodyObject* body, Matrix4F* out);
// One world step of dt seconds (at most one sub-step of dt); nothing for a dt
// of 0 or less.
void ModelPhysicsWorld_StepFixed(ModelPhysicsWorld* world, float dt);
