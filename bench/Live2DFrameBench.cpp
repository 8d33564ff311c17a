// One Live2D frame on a 128-parameter model of the test-only fake Core: two
// fading, looping motions of 64 Bezier curves each through the motion queue,
// then physics of 16 settings of 5 particles; against a plain loop written
// here that evaluates the same curves and strand formulas over float arrays.
// Prints the time ratio at the end (target <= 1.5).
#include <benchmark/benchmark.h>

#include "BenchRatioReporter.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FakeCoreLinked.h"
#include "KvUseCLibLive2DCubism4Motion.h"
#include "KvUseCLibLive2DCubism4Physics.h"

namespace {

// P0 to P63 are driven by the curves, P0 to P31 feed the physics and P112 to P127 receive its
// output. The JSON texts and the plain loop hold some of these numbers as literals, so a change
// here must be carried over to them.
constexpr int kParameters = 128;
constexpr int kCurves = 64;
// Eight segments of 0.5 s fill the 4 s that the motion text gives as its duration.
constexpr int kSegments = 8;
constexpr int kSettings = 16;
constexpr int kParticles = 5;
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kPi = 3.14159265358979323846f;

// Values stay within -20 to 20, inside the parameter range of -30 to 30. The salt shifts the
// phase, so that the two motions differ.
float Wave(int curve, int point, int salt) { return std::sin(curve * 0.37f + point * 1.3f + salt) * 20.0f; }

std::string MotionText(int salt) {
  std::string curves;
  char number[96];
  for (int c = 0; c < kCurves; ++c) {
    if (c > 0) curves += ",";
    curves += R"({"Target": "Parameter", "Id": "P)" + std::to_string(c) + R"(", "Segments": [0,)" +
              std::to_string(Wave(c, 0, salt));
    for (int s = 0; s < kSegments; ++s) {
      float t = s * 0.5f;
      // A segment is the type 1 followed by two control points and an end point, and it starts
      // where the one before ended. Segment 1 starts at 0.5 s, with controls at 0.65 and 0.85 and
      // its end at 1.0.
      std::snprintf(number, sizeof number, ",1,%g,%g,%g,%g,%g,%g", t + 0.15f, Wave(c, 3 * s + 1, salt), t + 0.35f,
                    Wave(c, 3 * s + 2, salt), t + 0.5f, Wave(c, 3 * s + 3, salt));
      curves += number;
    }
    curves += "]}";
  }
  // The curve count is literal text and must equal kCurves. The fade-out of 1000 s keeps the first
  // motion blending for a long time after the second has started.
  return R"({"Meta": {"Duration": 4, "CurveCount": 64, "FadeInTime": 0.5, "FadeOutTime": 1000}, "Curves": [)" + curves + "]}";
}

std::string PhysicsText() {
  std::string settings;
  for (int s = 0; s < kSettings; ++s) {
    if (s > 0) settings += ",";
    std::string vertices;
    for (int p = 0; p < kParticles; ++p)
      vertices += std::string(p ? "," : "") + R"({"Mobility": 0.95, "Delay": 0.9, "Acceleration": 1.5, "Radius": )" +
                  (p ? "3" : "0") + "}";
    // Setting s reads parameters s and s + 16 and writes 112 + s. Vertex 4 is the last of the five
    // particles, so the output comes from the tip of the strand.
    settings += R"({"Input": [{"Source": {"Id": "P)" + std::to_string(s) +
                R"("}, "Weight": 60, "Type": "X"}, {"Source": {"Id": "P)" + std::to_string(s + 16) +
                R"("}, "Weight": 40, "Type": "Angle", "Reflect": true}],
      "Output": [{"Destination": {"Id": "P)" + std::to_string(112 + s) +
                R"("}, "VertexIndex": 4, "Scale": 10, "Weight": 100, "Type": "Angle"}],
      "Vertices": [)" + vertices + R"(], "Normalization": {"Position": {"Minimum": -10, "Maximum": 10},
      "Angle": {"Minimum": -10, "Maximum": 10}}})";
  }
  return R"({"Meta": {"PhysicsSettingCount": 16}, "PhysicsSettings": [)" + settings + "]}";
}

std::string ModelText() {
  std::string parameters;
  for (int i = 0; i < kParameters; ++i)
    parameters += std::string(i ? "," : "") + R"({"id": "P)" + std::to_string(i) + R"(", "min": -30, "max": 30})";
  return R"({"parameters": [)" + parameters + R"(], "drawables": []})";
}

live2dtest::LinkedFakeCore& TheRig() {
  // Built before the rig, which is given a pointer to its characters, and destroyed after it, as
  // static locals go in reverse order.
  static const std::string model = ModelText();
  static live2dtest::LinkedFakeCore rig(model.c_str());
  return rig;
}

void Framework(benchmark::State& state) {
  live2dtest::LinkedFakeCore& rig = TheRig();
  if (rig.model == nullptr) {
    state.SkipWithError("no fake-Core model");
    return;
  }
  std::string first = MotionText(0), second = MotionText(1), physicsText = PhysicsText();
  D_CubismMotionManager manager;
  D_CubismMotion* a = D_CubismMotion::ReadMotion3(reinterpret_cast<const uint8_t*>(first.data()), static_cast<int>(first.size()));
  D_CubismMotion* b = D_CubismMotion::ReadMotion3(reinterpret_cast<const uint8_t*>(second.data()), static_cast<int>(second.size()));
  a->SetLoopFlag(true);
  b->SetLoopFlag(true);
  D_CubismPhysics* physics =
      D_CubismPhysics::FromPhysicsJson(reinterpret_cast<const uint8_t*>(physicsText.data()), static_cast<int>(physicsText.size()));
  manager.StartWithPriority(a, true, 2);
  // One step with the first motion alone, so that it is already playing when the second is queued.
  // The plain loop copies this by starting its time at one frame.
  manager.AdvanceMotions(rig.model, kFrame);
  manager.StartWithPriority(b, true, 2);  // a fades out while b fades in
  for (auto _ : state) {
    manager.AdvanceMotions(rig.model, kFrame);
    physics->StepPhysics(rig.model, kFrame);
    // Parameter 120 is the output of physics setting 8, so the value read depends on the physics
    // step.
    benchmark::DoNotOptimize(rig.model->parameterValues[120]);
  }
  DeleteFrameworkObject(physics);
}

// ---------------------------------------------------------------- the plain loop

struct PlainCurve {
  int parameter;
  // Time and value pairs: the start point and three more for each segment, 25 pairs or 50 floats.
  float points[(1 + 3 * kSegments) * 2];
};

struct PlainMotion {
  std::vector<PlainCurve> curves;
  // A negative end means that the motion is not fading out.
  float start = 0, fadeInStart = 0, end = -1;
};

// Cosine ease from 0 to 1, clamped outside that range: 0.25 gives about 0.146 and 0.5 gives 0.5.
float Ease(float t) { return t < 0 ? 0 : (t > 1 ? 1 : 0.5f - 0.5f * std::cos(t * kPi)); }

// Takes the first segment that ends after the given time and evaluates its Bezier by repeated
// interpolation, with t taken as linear in time and not solved from the control times.
float Evaluate(const PlainCurve& c, float time) {
  for (int s = 0; s < kSegments; ++s) {
    // Steps of 6 floats, though 8 are read, because a segment's end point is also the start of the
    // next. For time 0.75 segment 1 is found and t is (0.75 - 0.5) / 0.5 = 0.5.
    const float* p = c.points + s * 6;
    if (p[6] > time) {
      float t = (time - p[0]) / (p[6] - p[0]);
      if (t < 0) t = 0;
      float y0 = p[1], y1 = p[3], y2 = p[5], y3 = p[7];
      float ab = y0 + (y1 - y0) * t, bc = y1 + (y2 - y1) * t, cd = y2 + (y3 - y2) * t;
      float d = ab + (bc - ab) * t, e = bc + (cd - bc) * t;
      return d + (e - d) * t;
    }
  }
  // At or past the last point its value is held; this is float 49 of the 50.
  return c.points[kSegments * 6 + 1];
}

struct PlainParticle {
  float x, y, lastX, lastY, gx, gy, vx, vy, radius;
};

void Plain(benchmark::State& state) {
  std::vector<float> values(kParameters, 0.0f), minimum(kParameters, -30.0f), maximum(kParameters, 30.0f);
  PlainMotion motions[2];
  for (int m = 0; m < 2; ++m)
    for (int c = 0; c < kCurves; ++c) {
      PlainCurve curve{c, {}};
      curve.points[0] = 0;
      curve.points[1] = Wave(c, 0, m);
      for (int s = 0; s < kSegments; ++s) {
        float t = s * 0.5f;
        // Skips the start point, which takes the first two floats.
        float* p = curve.points + 2 + s * 6;
        p[0] = t + 0.15f, p[1] = Wave(c, 3 * s + 1, m), p[2] = t + 0.35f, p[3] = Wave(c, 3 * s + 2, m);
        p[4] = t + 0.5f, p[5] = Wave(c, 3 * s + 3, m);
      }
      motions[m].curves.push_back(curve);
    }
  PlainParticle particles[kSettings][kParticles];
  // The strand starts straight along +y with links of length 3, the root at 0 and the tip at 12,
  // and gravity pointing the same way.
  for (auto& strand : particles)
    for (int p = 0; p < kParticles; ++p) strand[p] = {0, 3.0f * p, 0, 3.0f * p, 0, 1, 0, 0, p ? 3.0f : 0.0f};
  float time = kFrame;
  // Same state as in Framework: motion 1 starts fading in at the moment motion 0 starts to fade
  // out over 1000 s.
  motions[1].start = motions[1].fadeInStart = time;
  motions[0].end = time + 1000;
  for (auto _ : state) {
    time += kFrame;
    for (PlainMotion& m : motions) {
      float weight = Ease((time - m.fadeInStart) / 0.5f) * (m.end < 0 ? 1.0f : Ease((m.end - time) / 1000.0f));
      float local = std::fmod(time - m.start, 4.0f);
      for (const PlainCurve& c : m.curves) {
        float v = Evaluate(c, local);
        float& slot = values[c.parameter];
        // Motion 1 blends over what motion 0 has just written, so their order matters. A slot of
        // 10 with a curve value of 20 and a weight of 0.25 becomes 12.5.
        float r = slot + (v - slot) * weight;
        slot = r > 30 ? 30 : (r < -30 ? -30 : r);
      }
    }
    for (int s = 0; s < kSettings; ++s) {
      float tx = -values[s] / 30.0f * 10.0f * 0.6f;  // X input mapped onto -10..10, not reflected
      // The raw value is scaled to -10..10 and weighted by 40 percent: 15 gives 2 degrees.
      float angle = values[s + 16] / 30.0f * 10.0f * 0.4f;
      float r = angle / -180.0f * kPi;
      float x = std::cos(r) * tx, y = std::sin(r) * x;
      PlainParticle* p = particles[s];
      p[0].x = x, p[0].y = y;
      float a = angle / 180.0f * kPi, gx = std::sin(a), gy = std::cos(a);
      // Goes from root to tip, as each particle is placed relative to the new position of the one
      // before it. The root is set by the input alone.
      for (int i = 1; i < kParticles; ++i) {
        PlainParticle& q = p[i];
        float fx = gx * 1.5f, fy = gy * 1.5f;
        q.lastX = q.x, q.lastY = q.y;
        // 0.9 / 60 * 30 = 0.45, the step used for both velocity and force.
        float delay = 0.9f * kFrame * 30.0f;
        float ux = q.x - p[i - 1].x, uy = q.y - p[i - 1].y;
        float turn = (std::atan2(gy, gx) - std::atan2(q.gy, q.gx)) / 5.0f;
        float tx2 = std::cos(turn) * ux - std::sin(turn) * uy;
        float ty2 = std::sin(turn) * tx2 + std::cos(turn) * uy;
        q.x = p[i - 1].x + tx2 + q.vx * delay + fx * delay * delay;
        q.y = p[i - 1].y + ty2 + q.vy * delay + fy * delay * delay;
        float ex = q.x - p[i - 1].x, ey = q.y - p[i - 1].y, length = std::pow(ex * ex + ey * ey, 0.5f);
        // Pulls the particle back to its radius from the one before, so links keep their length
        // whatever the forces add.
        q.x = p[i - 1].x + ex / length * q.radius;
        q.y = p[i - 1].y + ey / length * q.radius;
        if (std::fabs(q.x) < 0.01f) q.x = 0;
        // Velocity is the distance moved over the step, damped by the mobility of 0.95; it needs
        // the position saved in lastX and lastY above.
        q.vx = (q.x - q.lastX) / delay * 0.95f, q.vy = (q.y - q.lastY) / delay * 0.95f;
        q.gx = gx, q.gy = gy;
      }
      float px = p[3].x - p[2].x, py = p[3].y - p[2].y, dx = p[4].x - p[3].x, dy = p[4].y - p[3].y;
      // The bend between the last two links in radians, times the output scale of 10: a bend of
      // 0.1 gives 1. The result is clamped to the parameter range below.
      float out = (std::atan2(dy, dx) - std::atan2(py, px)) * 10.0f;
      values[112 + s] = out > 30 ? 30 : (out < -30 ? -30 : out);
    }
    benchmark::DoNotOptimize(values[120]);
  }
}

BENCHMARK(Framework)->Name("Live2DFrame/framework")->Unit(benchmark::kMicrosecond);
BENCHMARK(Plain)->Name("Live2DFrame/plain")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Looked up by the names registered above, so both places must change together. Both times are
  // in microseconds, so their quotient needs no conversion.
  double framework = reporter.Time("Live2DFrame/framework");
  double plain = reporter.Time("Live2DFrame/plain");
  if (framework > 0 && plain > 0) std::printf("framework / plain loop time ratio: %.2f (target <= 1.5)\n", framework / plain);
  benchmark::Shutdown();
  return 0;
}
