// Sample PMX models of the tests, written with the test-side PMX writer, and
// the PMX bodies and joints as the descriptions of the direct Bullet world.
#pragma once

#include "BulletDirectWorld.h"
#include "PmxTestWriter.h"

namespace pmxtest {

// The leg's bones with a mesh of one triangle.
inline Model LegRig() {
  Model m = LegBones();
  m.vertices.resize(3);
  m.faceIndices = {0, 1, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 3;
  return m;
}

// A body as the direct world describes it: its position relative to its
// bone (PMX positions are in model space).
inline mv1w::Body DirectBodyOf(const Model& m, const Body& b) {
  const auto& bone = m.bones[b.bone].position;
  mv1w::Body d;
  d.shape = b.shape, d.mode = b.mode, d.mass = b.mass, d.group = b.group, d.mask = b.mask;
  d.size = {b.size[0], b.size[1], b.size[2]};
  d.position = {b.position[0] - bone[0], b.position[1] - bone[1], b.position[2] - bone[2]};
  d.rotation = {b.rotation[0], b.rotation[1], b.rotation[2]};
  d.linearDamping = b.linearDamping, d.angularDamping = b.angularDamping;
  d.restitution = b.restitution, d.friction = b.friction;
  return d;
}

// A joint as the direct world describes it: angular springs per radian (the
// file gives them per degree).
inline mv1w::Joint DirectJointOf(const Joint& j) {
  mv1w::Joint d;
  d.a = j.bodyA, d.b = j.bodyB;
  auto v = [&](int n) { return mv1w::V3{j.vectors[n][0], j.vectors[n][1], j.vectors[n][2]}; };
  d.position = v(0), d.rotation = v(1), d.linearLower = v(2), d.linearUpper = v(3);
  d.angularLower = v(4), d.angularUpper = v(5), d.linearSpring = v(6);
  d.angularSpring = {j.vectors[7][0] * 3.1415927f / 180.0f, j.vectors[7][1] * 3.1415927f / 180.0f,
                     j.vectors[7][2] * 3.1415927f / 180.0f};
  return d;
}

}  // namespace pmxtest
