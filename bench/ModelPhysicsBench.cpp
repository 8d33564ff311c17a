// ModelPhysics_Step of a model with 100 bodies and 90 joints (ten hanging
// chains: a kinematic anchor and nine capsules and boxes on 6-DOF spring
// joints each), against the same world built and stepped by Bullet directly
// in the same run, with the same follow pass (kinematic bodies placed at
// frame x local) and copy-back (moving bodies' W x L^-1) done on btTransforms.
// Target: the glue's step rate is at least 0.8 times the direct one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "BulletDirectWorld.h"
#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"

namespace {

// Ten chains of ten links make the 100 bodies. The first link of a chain gets no joint, so there
// are 10 x 9 = 90 joints.
constexpr int kChains = 10, kLinks = 10;
constexpr float kStep = 1.0f / 60;

// Every chain frame hangs straight from the unrotated root, so its translation is also its world
// position; BM_BulletDirect relies on this when it builds frame transforms from translations
// alone. Chain 2, link 3 lands at (6.6, 7.9, 0.3).
mv1w::Model Describe() {
  mv1w::Model m;
  m.physics = true;
  m.gravity = -9.8f;
  m.frames.resize(1);
  m.frames[0].name = "root";
  for (int c = 0; c < kChains; c++) {
    for (int l = 0; l < kLinks; l++) {
      mv1w::Frame f;
      f.name = "c" + std::to_string(c) + "l" + std::to_string(l);
      f.parent = 0;
      f.translate = {3.0f * float(c) + 0.2f * float(l), 10.0f - 0.7f * float(l), 0.1f * float(l)};
      m.frames.push_back(f);
      mv1w::Body b;
      b.name = "b" + f.name;
      // The root takes frame 0, so a frame index is one above its body's index: body 9 follows
      // frame 10.
      b.frame = int(m.frames.size()) - 1;
      b.shape = l % 2 == 0 ? 2 : 1;
      b.size = l % 2 == 0 ? mv1w::V3{0.2f, 0.3f, 0} : mv1w::V3{0.2f, 0.3f, 0.15f};
      b.rotation = {0, 0, 0.3f};
      // Mode 0 marks the anchor, which the follow pass places from its frame; mode 1 bodies are
      // moved by the simulation and copied back.
      b.mode = l == 0 ? 0 : 1;
      b.mass = 1;
      b.linearDamping = 0.1f;
      b.angularDamping = 0.2f;
      b.friction = 0.5f;
      b.group = l == 0 ? 0 : 1;
      b.mask = l == 0 ? 0xFFFF : 0x0001;
      m.bodies.push_back(b);
      // A joint ties the body just added to the one before it. Skipping link 0 keeps one chain
      // from being joined to the last link of the previous one.
      if (l > 0) {
        mv1w::Joint j;
        j.name = "j" + f.name;
        j.a = int(m.bodies.size()) - 2;
        j.b = int(m.bodies.size()) - 1;
        // Half a link spacing back from this frame, which is midway between the two bodies: link 1
        // of chain 0 sits at (0.2, 9.3, 0.1), its joint at (0.1, 9.65, 0.05).
        j.position = {f.translate.x - 0.1f, f.translate.y + 0.35f, f.translate.z - 0.05f};
        j.angularLower = {-0.5f, -0.3f, -0.5f};
        j.angularUpper = {0.5f, 0.3f, 0.5f};
        j.angularSpring = {20, 10, 20};
        m.joints.push_back(j);
      }
    }
  }
  return m;
}

// The description is kept beside the loaded model so that the direct world is built from the same
// numbers.
struct Scene {
  mv1w::Model desc;
  int model = -1;
};

// Built on the first call and then shared, so neither benchmark times the loading, whichever runs
// first.
Scene& Setup() {
  static Scene scene = [] {
    Scene s;
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    s.desc = Describe();
    std::vector<uint8_t> image = mv1w::BuildImage(s.desc);
    ModelLoadSource source = {};
    source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source.FilePath = u"";
    source.ModelName = u"";
    // The loader gets the image from its fifth byte on, with the size cut by the same four bytes
    // so that the end still matches.
    int base = ModelTest_LoadMv1Unpacked(&source, image.data() + 4, image.size() - 4);
    s.model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    MV1MakeModel(s.model, base, 0);
    return s;
  }();
  return scene;
}

void BM_ModelPhysics_Step(benchmark::State& state) {
  Scene& s = Setup();
  ModelHandleData* model = MV1_LookupModel(s.model);
  MV1_RefreshMatrices(model, 0);
  // The benchmark library may call this function several times while it settles the iteration
  // count, and the model outlives each call, so every call starts again from the pose.
  ModelPhysics_ResetToPose(model);
  for (auto _ : state) {
    ModelPhysics_Step(model, kStep);
    // Frame 10 is the last link of the first chain, the same link whose result the direct run
    // keeps.
    benchmark::DoNotOptimize(model->Frames[kLinks].WorldMatrix.F.m[1][3]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelPhysics_Step)->UseRealTime();

void BM_BulletDirect(benchmark::State& state) {
  Scene& s = Setup();
  const mv1w::Model& d = s.desc;
  mv1test::DirectWorld direct(d.gravity);
  std::vector<btTransform> frames, inverseLocals, out(d.bodies.size());
  for (const mv1w::Body& b : d.bodies) {
    const mv1w::V3& t = d.frames[b.frame].translate;
    frames.emplace_back(btMatrix3x3::getIdentity(), btVector3(t.x, t.y, t.z));
    direct.Add(b, frames.back());
    // The local transforms do not change, so their inverses are worked out once, outside the timed
    // loop.
    inverseLocals.push_back(direct.locals.back().inverse());
  }
  for (const mv1w::Joint& j : d.joints) direct.Join(j);
  for (auto _ : state) {
    // The elapsed time equals the fixed step, so each call advances the world by one substep.
    direct.world->stepSimulation(kStep, 1, kStep);
    for (size_t i = 0; i < d.bodies.size(); i++) {
      if (d.bodies[i].mode == 0) direct.motions[i]->setWorldTransform(frames[i] * direct.locals[i]);
    }
    for (size_t i = 0; i < d.bodies.size(); i++) {
      // A body stands at W = frame x L, so W x L^-1 gives the frame back.
      if (d.bodies[i].mode != 0) out[i] = direct.bodies[i]->getWorldTransform() * inverseLocals[i];
    }
    benchmark::DoNotOptimize(out[kLinks - 1].getOrigin());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulletDirect)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double glue = reporter.Time("BM_ModelPhysics_Step"), direct = reporter.Time("BM_BulletDirect");
  // Rates are the inverse of times, so the rate ratio is direct over glue: 10 us direct against
  // 12.5 us for the glue gives 0.80. Nothing is printed unless both times are positive.
  if (glue > 0 && direct > 0) {
    std::printf("ModelPhysics_Step rate / direct Bullet rate (100 bodies, 90 joints): %.2f\n", direct / glue);
  }
  benchmark::Shutdown();
  return 0;
}
