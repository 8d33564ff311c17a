// A Bullet world that a test or benchmark builds and steps directly, body for
// body and joint for joint as the model physics glue documents its worlds,
// from the test-side MV1 writer's body and joint descriptions.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Mv1TestWriter.h"

namespace mv1test {

// A Bullet world built as the glue documents its worlds, body for body.
struct DirectWorld {
  // The five raw pointers belong to this struct and are freed by hand in the destructor. Each
  // later object is built from earlier ones, so construction order matters.
  btDefaultCollisionConfiguration* configuration;
  btCollisionDispatcher* dispatcher;
  btAxisSweep3* broadphase;
  btSequentialImpulseConstraintSolver* solver;
  btDiscreteDynamicsWorld* world;
  // Bodies keep plain pointers to their shape and motion state. These vectors are destroyed after
  // the destructor's body has run, so both outlive the bodies.
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<btRigidBody*> bodies;
  // Parallel to bodies: locals[i] is the offset of body i from its frame, which FrameOf takes off
  // again.
  std::vector<btTransform> locals;

  explicit DirectWorld(float gravity) {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 4096;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
    configuration = new btDefaultCollisionConfiguration(info);
    dispatcher = new btCollisionDispatcher(configuration);
    broadphase = new btAxisSweep3(btVector3(-50000, -50000, -50000), btVector3(50000, 50000, 50000), 2048);
    solver = new btSequentialImpulseConstraintSolver;
    world = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration);
    // Without split impulse, penetration is corrected through the ordinary velocities. A
    // restitution threshold of 0 lets slow contacts bounce too.
    world->getSolverInfo().m_splitImpulse = 0;
    world->getSolverInfo().m_restitutionVelocityThreshold = 0;
    world->setGravity(btVector3(0, gravity, 0));
  }
  ~DirectWorld() {
    // Constraints refer to bodies, so they go first. Counting down keeps the remaining indices
    // valid while the list shrinks.
    for (int i = world->getNumConstraints() - 1; i >= 0; i--) {
      btTypedConstraint* c = world->getConstraint(i);
      world->removeConstraint(c);
      delete c;
    }
    for (btRigidBody* b : bodies) {
      world->removeRigidBody(b);
      delete b;
    }
    delete world;
    delete solver;
    delete broadphase;
    delete dispatcher;
    delete configuration;
  }
  // A body of the test writer's description on a frame at the given world
  // transform.
  btRigidBody* Add(const mv1w::Body& d, const btTransform& frame) {
    // Shape 0 is a sphere of radius x, 1 a box with half extents, and other values a capsule of
    // radius x. Its y excludes the caps: radius 1 and y 4 stand 6 high.
    btCollisionShape* shape = d.shape == 0   ? static_cast<btCollisionShape*>(new btSphereShape(d.size.x))
                              : d.shape == 1 ? static_cast<btCollisionShape*>(
                                                   new btBoxShape(btVector3(d.size.x, d.size.y, d.size.z)))
                                             : new btCapsuleShape(d.size.x, d.size.y);
    shapes.emplace_back(shape);
    btMatrix3x3 basis;
    basis.setEulerZYX(d.rotation.x, d.rotation.y, d.rotation.z);
    btTransform local(basis, btVector3(d.position.x, d.position.y, d.position.z));
    locals.push_back(local);
    float mass = d.mode == 0 ? 0 : d.mass;
    btVector3 inertia(0, 0, 0);
    if (d.mode != 0) shape->calculateLocalInertia(mass, inertia);
    // The body takes its starting world transform from this motion state.
    motions.emplace_back(new btDefaultMotionState(frame * local));
    btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape, inertia);
    info.m_linearDamping = d.linearDamping;
    info.m_angularDamping = d.angularDamping;
    info.m_friction = d.friction;
    info.m_restitution = d.restitution;
    info.m_additionalDamping = true;
    info.m_additionalDampingFactor = 0.005f;
    info.m_additionalLinearDampingThresholdSqr = 0.01f;
    info.m_additionalAngularDampingThresholdSqr = 0.01f;
    info.m_additionalAngularDampingFactor = 0.01f;
    auto* body = new btRigidBody(info);
    // Bullet sets this flag by default; clearing it leaves the gyroscopic term out of the solver.
    body->setFlags(body->getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
    if (d.mode == 0) {
      // A kinematic body must stay active, or Bullet stops reading its motion state.
      body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      body->setActivationState(DISABLE_DEACTIVATION);
    }
    // No speed is below 0, so resting bodies do not fall asleep.
    body->setSleepingThresholds(0, 0);
    // The casts keep 16 bits and extend the sign: group 15 becomes -32768, mask 65535 becomes -1,
    // and groups 16 to 31 become 0.
    world->addRigidBody(body, int(int16_t(uint16_t(1u << (d.group & 31)))), int(int16_t(uint16_t(d.mask))));
    bodies.push_back(body);
    return body;
  }
  void Join(const mv1w::Joint& j) {
    btMatrix3x3 basis;
    basis.setEulerZYX(j.rotation.x, j.rotation.y, j.rotation.z);
    btTransform at(basis, btVector3(j.position.x, j.position.y, j.position.z));
    btRigidBody* a = bodies[j.a];
    btRigidBody* b = bodies[j.b];
    // The joint's world transform is expressed in each body's space, so both bodies must be added
    // and still stand in their starting pose.
    auto* c = new btGeneric6DofSpringConstraint(*a, *b, a->getWorldTransform().inverse() * at,
                                                b->getWorldTransform().inverse() * at, true);
    c->setLinearLowerLimit(btVector3(j.linearLower.x, j.linearLower.y, j.linearLower.z));
    c->setLinearUpperLimit(btVector3(j.linearUpper.x, j.linearUpper.y, j.linearUpper.z));
    c->setAngularLowerLimit(btVector3(j.angularLower.x, j.angularLower.y, j.angularLower.z));
    c->setAngularUpperLimit(btVector3(j.angularUpper.x, j.angularUpper.y, j.angularUpper.z));
    const float linear[3] = {j.linearSpring.x, j.linearSpring.y, j.linearSpring.z};
    const float angular[3] = {j.angularSpring.x, j.angularSpring.y, j.angularSpring.z};
    // A linear stiffness of 0 leaves that spring off, while the angular springs below are enabled
    // even at 0.
    for (int i = 0; i < 3; i++)
      if (linear[i] != 0) {
        c->enableSpring(i, true);
        c->setStiffness(i, linear[i]);
      }
    for (int i = 0; i < 3; i++) {
      c->enableSpring(3 + i, true);
      c->setStiffness(3 + i, angular[i]);
    }
    // The springs rest at the pose the bodies have now.
    c->calculateTransforms();
    c->setEquilibriumPoint();
    // False lets the two joined bodies still collide with each other.
    world->addConstraint(c, false);
  }
  // Exactly one substep of at most 1/60 s: 0.01 is stepped whole, while 0.05 advances the world by
  // 1/60 and drops the rest.
  void Step(float seconds) { world->stepSimulation(seconds, 1, seconds < 0.016666668f ? seconds : 0.016666668f); }
  // Where the frame of body i would be: W . L^-1.
  btTransform FrameOf(int i) const { return bodies[i]->getWorldTransform() * locals[i].inverse(); }
};

// One line of a chain's positions at a step, as the falling-chain checks
// print them for both worlds.
inline std::string ChainLine(int step, const std::vector<btVector3>& at) {
  std::string line = "step " + std::to_string(step) + ":";
  char buffer[64];
  for (const btVector3& p : at) {
    std::snprintf(buffer, sizeof buffer, " (%.4f, %.4f, %.4f)", p.x(), p.y(), p.z());
    line += buffer;
  }
  return line;
}

}  // namespace mv1test
