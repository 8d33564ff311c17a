// Korvan: the physics glue's conversions between row-vector matrices and
// Bullet transforms, for the glue's own sources (and its tests).
#pragma once

#include <btBulletDynamicsCommon.h>

#include "KvModelPhysics.h"

// M's upper 3x3 transposed into the basis, row 3 into the origin.
btTransform PhysicsTransform_FromMatrix(const Matrix4F& m);
// The basis transposed into rows 0-2 (column 3 zero), the origin into row 3
// with 1 in its last column.
Matrix4F PhysicsTransform_ToMatrix(const btTransform& t);
// The rotation of Euler angles x, y, z (radians): turned about x, then y,
// then z.
btMatrix3x3 PhysicsBasis_FromEuler(const Vector3F& rotation);
// An angle limit brought into [-pi, pi] by the float remainder by 2 pi.
float PhysicsAngle_Normalise(float angle);
// The 16-bit filter group of a collision group number.
int16_t PhysicsFilterGroup(int32_t group);

// The transforms kept in a body record.
inline btTransform& PhysicsLocal(PhysicsBodyObject* body) {
  return *reinterpret_cast<btTransform*>(body->LocalTransform.Values);
}
inline btTransform& PhysicsInverseLocal(PhysicsBodyObject* body) {
  return *reinterpret_cast<btTransform*>(body->InverseLocalTransform.Values);
}
inline const btTransform& PhysicsLocal(const PhysicsBodyObject* body) {
  return *reinterpret_cast<const btTransform*>(body->LocalTransform.Values);
}
inline const btTransform& PhysicsInverseLocal(const PhysicsBodyObject* body) {
  return *reinterpret_cast<const btTransform*>(body->InverseLocalTransform.Values);
}

static_assert(sizeof(btTransform) == sizeof(PhysicsTransformStorage) &&
              alignof(btTransform) <= alignof(PhysicsTransformStorage));

// A motion state holding one transform: Bullet reads it for bodies that
// follow their frames and writes the placement of moving bodies into it.
struct D_btKinematicMotionState : public btMotionState {
  btTransform Transform;
  void getWorldTransform(btTransform& out) const override { out = Transform; }
  void setWorldTransform(const btTransform& in) override { Transform = in; }
};
