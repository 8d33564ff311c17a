// Korvan: the rigid-body physics of model instances on Bullet: the world of
// an instance, its bodies and joints, the step with its follow and copy-back
// passes, the reset to the current pose, gravity and the release.
#include <cmath>
#include <new>

#include "KvModelBackend.h"
#include "KvModelPhysicsBullet.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kFrameStep = 0.016666668f;  // 1/60 s
// Lowest handle count given to the sweep; larger body counts raise it.
constexpr int kDefaultHandles = 2048;
constexpr int kShortSweepHandles = 16384;  // beyond this the 32-bit sweep

// A frame's world matrix now, as a row-vector Matrix4F.
Matrix4F FrameMatrix(ModelFrame* frame) {
  Matrix4F m;
  // A body without a frame gets the identity, so its local transform is placed relative to the
  // world origin.
  if (frame == nullptr) {
    m = Matrix4F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return m;
  }
  Matrix34T_ToMatrix(&m, &frame->WorldMatrix);
  return m;
}

// True for bodies whose motion state is written from the frame; for the others ModelPhysics_Step
// writes the simulated pose back to the frame. Both passes use this one test, so no body is driven
// in both directions.
bool FollowsFrame(const ModelPhysicsBody& body) {
  return body.BaseBody->Mode == 0 || body.BaseBody->BodySaveValue != 0;
}

}  // namespace

// The rotation part is transposed, because Matrix4F multiplies row vectors and Bullet column
// vectors; the translation comes from row 3. Products therefore read in Bullet's order: in frame *
// local, local is applied first.
btTransform PhysicsTransform_FromMatrix(const Matrix4F& m) {
  btMatrix3x3 basis(m.m[0][0], m.m[1][0], m.m[2][0],  //
                    m.m[0][1], m.m[1][1], m.m[2][1],  //
                    m.m[0][2], m.m[1][2], m.m[2][2]);
  return btTransform(basis, btVector3(m.m[3][0], m.m[3][1], m.m[3][2]));
}

// Reverses PhysicsTransform_FromMatrix: the basis is transposed back, the origin goes to row 3 and
// the last column becomes 0, 0, 0, 1.
Matrix4F PhysicsTransform_ToMatrix(const btTransform& t) {
  const btMatrix3x3& b = t.getBasis();
  const btVector3& o = t.getOrigin();
  Matrix4F m;
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) m.m[r][c] = b[c][r];
    m.m[r][3] = 0;
  }
  m.m[3][0] = o.x();
  m.m[3][1] = o.y();
  m.m[3][2] = o.z();
  m.m[3][3] = 1;
  return m;
}

btMatrix3x3 PhysicsBasis_FromEuler(const Vector3F& rotation) {
  btMatrix3x3 basis;
  // Angles are in radians, and Bullet's ZYX form turns a vector about X first, then Y, then Z.
  basis.setEulerZYX(rotation.x, rotation.y, rotation.z);
  return basis;
}

// fmod keeps the sign and leaves a value strictly between -2π and 2π, so one correction is enough.
// 4.0 becomes about -2.283, while -7.0 becomes about -0.717 and needs no correction. Exactly π or
// -π stays as it is.
float PhysicsAngle_Normalise(float angle) {
  float r = std::fmod(angle, kTwoPi);
  if (r < -kPi) {
    r += kTwoPi;
  } else if (r > kPi) {
    r -= kTwoPi;
  }
  return r;
}

// The group number is taken modulo 32 and the bit is then cut to 16 bits. Group 3 gives 8, group
// 15 gives -32768 because the top bit is the sign, and groups 16 to 31 give 0.
int16_t PhysicsFilterGroup(int32_t group) {
  // The 16-bit value as Bullet's short group field held it, widened.
  return static_cast<int16_t>(static_cast<uint16_t>(uint32_t{1} << (uint32_t(group) & 31u)));
}

// ---------------------------------------------------------------- the world

int ModelPhysicsWorld_Create(ModelPhysicsWorld* world, Vector3F gravity, int bodyCount) {
  *world = ModelPhysicsWorld{};
  btDefaultCollisionConstructionInfo info;
  // With null pools the configuration creates its own, of the sizes given below, and frees them in
  // its destructor.
  info.m_persistentManifoldPool = nullptr;
  info.m_collisionAlgorithmPool = nullptr;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  info.m_customCollisionAlgorithmMaxElementSize = 0;
  info.m_useEpaPenetrationAlgorithm = true;
  auto* configuration = new btDefaultCollisionConfiguration(info);
  auto* dispatcher = new btCollisionDispatcher(configuration);
  const btVector3 lower(-50000, -50000, -50000), upper(50000, 50000, 50000);
  // The sweep keeps one of its handles as a sentinel.
  const int handles = bodyCount < kDefaultHandles ? kDefaultHandles : bodyCount + 1;
  btBroadphaseInterface* broadphase;
  // The 16-bit sweep takes an unsigned short, so large worlds need the 32-bit one. 100 bodies ask
  // for 2048 handles, 16383 bodies for 16384 and still the 16-bit sweep, and 16384 bodies for
  // 16385 and the 32-bit sweep.
  if (handles <= kShortSweepHandles) {
    broadphase = new btAxisSweep3(lower, upper, static_cast<unsigned short>(handles), nullptr, false);
  } else {
    broadphase = new bt32BitAxisSweep3(lower, upper, static_cast<unsigned int>(handles), nullptr, false);
  }
  auto* solver = new btSequentialImpulseConstraintSolver();
  auto* dynamics = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration);
  // Bullet 3 added three behaviours that the model data were not tuned for;
  // they are turned off here and per body: split impulse, the restitution
  // velocity threshold, and implicit gyroscopic force (cleared on each body
  // in ModelPhysicsWorld_AddBody).
  dynamics->getSolverInfo().m_splitImpulse = 0;
  // Above zero, Bullet drops the bounce of contacts slower than the threshold.
  dynamics->getSolverInfo().m_restitutionVelocityThreshold = 0;
  dynamics->setGravity(btVector3(gravity.x, gravity.y, gravity.z));
  // The Bullet world does not own these parts, so their pointers are kept for
  // ModelPhysicsWorld_Release to delete.
  world->CollisionConfiguration = configuration;
  world->Dispatcher = dispatcher;
  world->Broadphase = broadphase;
  world->Solver = solver;
  world->DynamicsWorld = dynamics;
  return 0;
}

// Skipped records whether the remaining fields of the body object are filled in; the other
// functions test it before they touch the rigid body or the local transforms. An unknown shape
// still returns 0, so one such body does not stop the setup.
int ModelPhysicsWorld_AddBody(ModelPhysicsWorld* world, PhysicsBodyObject* body, const PhysicsBodyDesc* desc) {
  body->Skipped = 0;
  btCollisionShape* shape;
  switch (desc->Shape) {
    case 0: shape = new btSphereShape(desc->Size.x); break;
    // Bullet takes half extents: a Size of 1, 2, 3 makes a box of 2 by 4 by 6.
    case 1: shape = new btBoxShape(btVector3(desc->Size.x, desc->Size.y, desc->Size.z)); break;
    // Radius and the distance between the cap centres, along Y: radius 1 and height 4 make a
    // capsule 6 high.
    case 2: shape = new btCapsuleShape(desc->Size.x, desc->Size.y); break;
    default:
      // An unknown shape has nothing to collide with: the body is left out.
      body->Skipped = 1;
      body->Shape = nullptr;
      body->RigidBody = nullptr;
      body->MotionState = nullptr;
      return 0;
  }
  const btTransform local(PhysicsBasis_FromEuler(desc->Rotation),
                          btVector3(desc->Position.x, desc->Position.y, desc->Position.z));
  // Both transforms are built in place in raw storage. The first turns a frame pose into a body
  // pose, the second turns it back for the copy to the frame.
  new (body->LocalTransform.Values) btTransform(local);
  new (body->InverseLocalTransform.Values) btTransform(local.inverse());
  body->Shape = shape;

  const bool kinematic = desc->Kind == 0;
  // Bullet treats zero mass as immovable by forces, so the inertia of a kinematic body stays zero
  // too.
  const btScalar mass = kinematic ? 0.0f : desc->Mass;
  btVector3 inertia(0, 0, 0);
  if (!kinematic) shape->calculateLocalInertia(mass, inertia);

  auto* motion = new D_btKinematicMotionState;
  // The frame matrix is used up here and its pointer is not kept, so the caller may pass a local
  // variable.
  motion->Transform = PhysicsTransform_FromMatrix(*desc->FrameMatrix) * local;
  body->MotionState = motion;

  btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
  // Bullet takes the start pose from the motion state when there is one, not from this field,
  // which is why motion->Transform has to be set before the body is constructed.
  info.m_startWorldTransform.setIdentity();
  info.m_linearDamping = desc->LinearDamping;
  info.m_angularDamping = desc->AngularDamping;
  info.m_friction = desc->Friction;
  info.m_restitution = desc->Restitution;
  info.m_linearSleepingThreshold = 0.8f;
  info.m_angularSleepingThreshold = 1.0f;
  info.m_additionalDamping = true;
  info.m_additionalDampingFactor = 0.005f;
  // The thresholds are squared speeds: 0.01 stands for a speed of 0.1.
  info.m_additionalLinearDampingThresholdSqr = 0.01f;
  info.m_additionalAngularDampingThresholdSqr = 0.01f;
  info.m_additionalAngularDampingFactor = 0.01f;
  auto* rigid = new btRigidBody(info);
  rigid->setFlags(rigid->getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
  if (kinematic) {
    rigid->setCollisionFlags(rigid->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Bullet does not fetch the pose of a sleeping kinematic body from its motion state, so the
    // body must stay awake to follow its frame. The state is set before the body is added to the
    // world.
    rigid->setActivationState(DISABLE_DEACTIVATION);
  }
  // Replaces the 0.8 and 1.0 passed in info. Bullet tests for a speed below the threshold, which
  // cannot hold at 0, so the bodies do not fall asleep.
  rigid->setSleepingThresholds(0, 0);
  body->RigidBody = rigid;
  // Adding the body also gives it the world's gravity, so that must already be set.
  world->DynamicsWorld->addRigidBody(rigid, PhysicsFilterGroup(desc->CollisionGroup),
                                     static_cast<int16_t>(desc->CollisionMask));
  return 0;
}

// The joint's pose is given in world space and converted into the space of each body from where
// the bodies are at this moment. With unrotated bodies, a joint at height 12 on a body at height
// 10 sits at local height 2. Both bodies must therefore exist and stand in their starting pose.
int ModelPhysicsWorld_AddJoint(ModelPhysicsWorld* world, PhysicsJointObject* joint, const PhysicsJointDesc* desc) {
  joint->Skipped = 0;
  const btTransform at(PhysicsBasis_FromEuler(desc->Rotation),
                       btVector3(desc->Position.x, desc->Position.y, desc->Position.z));
  const btTransform inA = desc->BodyA->getWorldTransform().inverse() * at;
  const btTransform inB = desc->BodyB->getWorldTransform().inverse() * at;
  // The final true makes the linear limits count in the joint frame of body A.
  auto* constraint = new btGeneric6DofSpringConstraint(*desc->BodyA, *desc->BodyB, inA, inB, true);
  const Vector3F& ll = desc->LinearLowerLimit;
  const Vector3F& lu = desc->LinearUpperLimit;
  constraint->setLinearLowerLimit(btVector3(ll.x, ll.y, ll.z));
  constraint->setLinearUpperLimit(btVector3(lu.x, lu.y, lu.z));
  const Vector3F& al = desc->AngularLowerLimit;
  const Vector3F& au = desc->AngularUpperLimit;
  // Limits are wrapped into -π to π before Bullet gets them, each axis on its own.
  constraint->setAngularLowerLimit(btVector3(PhysicsAngle_Normalise(al.x), PhysicsAngle_Normalise(al.y),
                                             PhysicsAngle_Normalise(al.z)));
  constraint->setAngularUpperLimit(btVector3(PhysicsAngle_Normalise(au.x), PhysicsAngle_Normalise(au.y),
                                             PhysicsAngle_Normalise(au.z)));
  const float linear[3] = {desc->LinearSpringStiffness.x, desc->LinearSpringStiffness.y,
                           desc->LinearSpringStiffness.z};
  const float angular[3] = {desc->AngularSpringStiffness.x, desc->AngularSpringStiffness.y,
                            desc->AngularSpringStiffness.z};
  for (int i = 0; i < 3; i++) {
    // An axis with zero stiffness gets no linear spring, leaving the limits alone to hold it.
    if (!(linear[i] == 0.0f)) {  // a NaN stiffness counts as not 0
      constraint->enableSpring(i, true);
      constraint->setStiffness(i, linear[i]);
    }
  }
  // Bullet numbers the angular axes 3 to 5. Their springs are enabled even at zero stiffness,
  // unlike the linear ones.
  for (int i = 0; i < 3; i++) {
    constraint->enableSpring(3 + i, true);
    constraint->setStiffness(3 + i, angular[i]);
  }
  constraint->calculateTransforms();
  // The present offset of the two bodies becomes the rest position, so the springs do not pull in
  // the pose in which the joint was made.
  constraint->setEquilibriumPoint();
  joint->Constraint = constraint;
  // The false lets the two linked bodies go on colliding with each other, subject to their groups
  // and masks.
  world->DynamicsWorld->addConstraint(constraint, false);
  return 0;
}

int ModelPhysicsWorld_Release(ModelPhysicsWorld* world) {
  btDiscreteDynamicsWorld* dynamics = world->DynamicsWorld;
  if (dynamics == nullptr) return -1;
  // Constraints refer to their bodies and must go before them. Counting down keeps the remaining
  // indices valid while the array shrinks.
  for (int i = dynamics->getNumConstraints() - 1; i >= 0; i--) {
    btTypedConstraint* constraint = dynamics->getConstraint(i);
    dynamics->removeConstraint(constraint);
    delete constraint;
  }
  btCollisionObjectArray& objects = dynamics->getCollisionObjectArray();
  for (int i = dynamics->getNumCollisionObjects() - 1; i >= 0; i--) {
    btCollisionObject* object = objects[i];
    btRigidBody* rigid = btRigidBody::upcast(object);
    // Bullet does not delete motion states, so this is done here, while the body still gives
    // access to its pointer. The shapes are left for PhysicsBodyObject_DropShape.
    if (rigid != nullptr && rigid->getMotionState() != nullptr) delete rigid->getMotionState();
    dynamics->removeCollisionObject(object);
    delete object;
  }
  // The world goes before the parts it uses, and the configuration last, since the dispatcher
  // draws on the pools it holds.
  delete dynamics;
  world->DynamicsWorld = nullptr;
  delete world->Solver;
  world->Solver = nullptr;
  delete world->Broadphase;
  world->Broadphase = nullptr;
  delete world->Dispatcher;
  world->Dispatcher = nullptr;
  delete world->CollisionConfiguration;
  world->CollisionConfiguration = nullptr;
  return 0;
}

// Deletes just the shape. The rigid body and motion state were already deleted with the world, so
// their pointers are merely cleared; calling this before ModelPhysicsWorld_Release would leave
// bodies pointing to a freed shape.
void PhysicsBodyObject_DropShape(PhysicsBodyObject* body) {
  if (body->Skipped != 0) return;
  delete body->Shape;
  body->Shape = nullptr;
  body->RigidBody = nullptr;
  body->MotionState = nullptr;
}

int PhysicsBodyObject_ResetToMatrix(PhysicsBodyObject* body, const Matrix4F* boneMatrix) {
  if (body->Skipped != 0 || body->RigidBody == nullptr) return 0;
  const btTransform w = PhysicsTransform_FromMatrix(*boneMatrix) * PhysicsLocal(body);
  // The motion state has to change along with the body, or a kinematic body would return to its
  // old pose at the next step.
  static_cast<D_btKinematicMotionState*>(body->MotionState)->Transform = w;
  btRigidBody* rigid = body->RigidBody;
  rigid->setCenterOfMassTransform(w);
  // Bullet derives the poses it writes to motion states from the interpolation values, so the old
  // transform and velocities must be replaced there as well.
  rigid->setInterpolationWorldTransform(rigid->getWorldTransform());
  const btVector3 zero(0, 0, 0);
  rigid->setLinearVelocity(zero);
  rigid->setAngularVelocity(zero);
  rigid->setInterpolationLinearVelocity(zero);
  rigid->setInterpolationAngularVelocity(zero);
  rigid->clearForces();
  return 0;
}

// Writes the motion state and not the rigid body; Bullet fetches the pose of kinematic bodies from
// it during a step.
void ModelPhysicsBody_FollowFrame(btMotionState* motionState, ModelPhysicsBody* body) {
  if (motionState == nullptr || body->Frame == nullptr || !FollowsFrame(*body)) return;
  const Matrix4F frame = FrameMatrix(body->Frame);
  static_cast<D_btKinematicMotionState*>(motionState)->Transform =
      PhysicsTransform_FromMatrix(frame) * PhysicsLocal(&body->Object);
}

void PhysicsBodyObject_GetWorldMatrix(const PhysicsBodyObject* body, Matrix4F* out) {
  *out = PhysicsTransform_ToMatrix(body->RigidBody->getWorldTransform());
}

// The body pose is frame * local, so multiplying by the inverse of local on the right recovers the
// frame. There is no check for a missing rigid body: callers must pass over skipped ones.
void PhysicsBodyObject_GetFrameMatrix(const PhysicsBodyObject* body, Matrix4F* out) {
  *out = PhysicsTransform_ToMatrix(body->RigidBody->getWorldTransform() * PhysicsInverseLocal(body));
}

void ModelPhysicsWorld_StepFixed(ModelPhysicsWorld* world, float dt) {
  // Written as a negated comparison so that a NaN time is rejected too.
  if (world->DynamicsWorld == nullptr || !(dt > 0)) return;
  // With the fixed step equal to the elapsed time, Bullet makes one step of exactly dt.
  world->DynamicsWorld->stepSimulation(dt, 1, dt);
}

// ---------------------------------------------------------------- a model instance

int ModelPhysics_SetupForModel(ModelHandleData* model) {
  ModelBackend_Record(__func__);
  const ModelBaseHandleData* base = model->BaseData;
  const int bodyCount = base->PhysicsBodyCount;
  // The initial gravity acts along Y alone, and the world must exist before bodies and joints are
  // added.
  ModelPhysicsWorld_Create(&model->PhysicsWorld, Vector3F{0, model->PhysicsGravity, 0}, bodyCount);
  for (int i = 0; i < bodyCount; i++) {
    ModelPhysicsBody& body = model->PhysicsBodies[i];
    const ModelBasePhysicsBody& b = *body.BaseBody;
    const Matrix4F frame = FrameMatrix(body.Frame);
    PhysicsBodyDesc desc{};
    desc.CollisionGroup = b.CollisionGroup;
    desc.CollisionMask = static_cast<uint16_t>(b.CollisionMask);
    desc.Shape = b.ShapeType;
    desc.Size = b.ShapeSize;
    desc.Position = b.Position;
    desc.Rotation = b.Rotation;
    desc.Mass = b.Mass;
    desc.LinearDamping = b.LinearDamping;
    desc.AngularDamping = b.AngularDamping;
    desc.Restitution = b.Restitution;
    desc.Friction = b.Friction;
    // Mode 0 makes a kinematic body; any other value makes a dynamic one.
    desc.Kind = b.Mode;
    desc.FrameMatrix = &frame;
    ModelPhysicsWorld_AddBody(&model->PhysicsWorld, &body.Object, &desc);
  }
  // A joint needs two bodies of this model that are in the world.
  auto bodyOf = [&](const ModelBasePhysicsBody* b) -> btRigidBody* {
    // The index is checked before it is used, and a body left out for its unknown shape counts as
    // missing, so its joints are left out too.
    if (b == nullptr || b->Index < 0 || b->Index >= bodyCount) return nullptr;
    const PhysicsBodyObject& object = model->PhysicsBodies[b->Index].Object;
    return object.Skipped != 0 ? nullptr : object.RigidBody;
  };
  for (int i = 0; i < base->PhysicsJointCount; i++) {
    ModelPhysicsJoint& joint = model->PhysicsJoints[i];
    const ModelBasePhysicsJoint& j = *joint.BaseJoint;
    btRigidBody* a = bodyOf(j.BodyA);
    btRigidBody* b = bodyOf(j.BodyB);
    if (a == nullptr || b == nullptr) {
      joint.Object.Skipped = 1;
      joint.Object.Constraint = nullptr;
      continue;
    }
    // The values are given by position, so their order must match the fields of PhysicsJointDesc.
    PhysicsJointDesc desc{a,
                          b,
                          j.Position,
                          j.Rotation,
                          j.TranslationLowerLimit,
                          j.TranslationUpperLimit,
                          j.RotationLowerLimit,
                          j.RotationUpperLimit,
                          j.TranslationSpring,
                          j.RotationSpring};
    ModelPhysicsWorld_AddJoint(&model->PhysicsWorld, &joint.Object, &desc);
  }
  return 0;
}

static void FollowAll(ModelHandleData* model) {
  for (int i = 0; i < model->BaseData->PhysicsBodyCount; i++) {
    ModelPhysicsBody& body = model->PhysicsBodies[i];
    if (body.Object.Skipped == 0) ModelPhysicsBody_FollowFrame(body.Object.MotionState, &body);
  }
}

// Steps the world, then stores the frames' poses for the bodies that follow them, then copies the
// simulated poses to the frames of the others. Without a world it returns before touching the
// reset flag, which therefore stays set.
int ModelPhysics_Step(ModelHandleData* model, float seconds) {
  ModelBackend_Record(__func__);
  if (model->PhysicsWorld.DynamicsWorld == nullptr) return 0;
  if (model->PhysicsResetFlag != 0) {
    model->PhysicsResetFlag = 0;
    // Motion states normally still hold the poses stored at the end of the previous call. After a
    // reset those are out of date, so they are refreshed before the step.
    FollowAll(model);
  }
  // A time of 0 or less does not step (the fixed step would be 0).
  if (seconds > 0) {
    // At most one substep of at most 1/60 s is made. A time of 0.01 advances the world by 0.01,
    // while 0.04 advances it by 1/60 and the other whole step is dropped, so slow frames slow the
    // motion down.
    model->PhysicsWorld.DynamicsWorld->stepSimulation(seconds, 1, seconds < kFrameStep ? seconds : kFrameStep);
  }
  FollowAll(model);
  for (int i = 0; i < model->BaseData->PhysicsBodyCount; i++) {
    ModelPhysicsBody& body = model->PhysicsBodies[i];
    // Bodies that follow their frame are passed over, since their frame is the source of the pose.
    // If two simulated bodies share a frame, the later one in the array decides.
    if (body.Object.Skipped != 0 || body.Frame == nullptr || FollowsFrame(body)) continue;
    Matrix4F frame;
    PhysicsBodyObject_GetFrameMatrix(&body.Object, &frame);
    Matrix_ToMatrix34T(&body.Frame->WorldMatrix, &frame);
    body.Frame->WorldMatrix4FUpToDate = 0;  // the cached copy no longer matches
  }
  return 0;
}

// Moves dynamic bodies as well as kinematic ones to their frames' current pose and stops them.
int ModelPhysics_ResetToPose(ModelHandleData* model) {
  ModelBackend_Record(__func__);
  if (model->PhysicsWorld.DynamicsWorld != nullptr) {
    for (int i = 0; i < model->BaseData->PhysicsBodyCount; i++) {
      ModelPhysicsBody& body = model->PhysicsBodies[i];
      if (body.Object.Skipped != 0) continue;
      Matrix4F frame;
      if (body.Frame == nullptr) {
        frame = FrameMatrix(nullptr);
      } else {
        // The cached matrix is rebuilt when it is stale, as it is after ModelPhysics_Step has
        // written WorldMatrix.
        if (!body.Frame->WorldMatrix4FUpToDate) {
          Matrix34T_ToMatrix(&body.Frame->WorldMatrix4F, &body.Frame->WorldMatrix);
          body.Frame->WorldMatrix4FUpToDate = 1;
        }
        frame = body.Frame->WorldMatrix4F;
      }
      PhysicsBodyObject_ResetToMatrix(&body.Object, &frame);
    }
  }
  // Makes the next step that has a world read the frames again first, in case they move after this
  // call.
  model->PhysicsResetFlag = 1;
  return 0;
}

// Changes the live world alone; a world set up later starts from model->PhysicsGravity.
int ModelPhysics_SetGravity(ModelHandleData* model, Vector3F gravity) {
  ModelBackend_Record(__func__);
  if (model->PhysicsWorld.DynamicsWorld != nullptr) {
    model->PhysicsWorld.DynamicsWorld->setGravity(btVector3(gravity.x, gravity.y, gravity.z));
  }
  return 0;
}

int ModelPhysics_ReleaseForModel(ModelHandleData* model) {
  ModelBackend_Record(__func__);
  // The world goes first, so that no body outlives the shape it points to.
  ModelPhysicsWorld_Release(&model->PhysicsWorld);
  for (int i = 0; i < model->BaseData->PhysicsBodyCount; i++) {
    PhysicsBodyObject_DropShape(&model->PhysicsBodies[i].Object);
  }
  for (int i = 0; i < model->BaseData->PhysicsJointCount; i++) {
    PhysicsJointObject& joint = model->PhysicsJoints[i].Object;
    // The constraint itself was deleted with the world. A skipped joint already holds null.
    if (joint.Skipped == 0) joint.Constraint = nullptr;
  }
  return 0;
}
