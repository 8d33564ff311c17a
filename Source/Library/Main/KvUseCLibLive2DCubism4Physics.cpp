// Korvan: the Live2D framework's physics.
#include "KvUseCLibLive2DCubism4Physics.h"

#include <cmath>

#include "KvChar.h"
#include "KvLive2DCubism4.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Divides the change in gravity direction before the strand is turned, so a 90 degree change turns
// each segment by only 18 degrees in one step. The elapsed seconds play no part in this share.
constexpr float kAirResistance = 5.0f;
// Multiplied by the setting's position maximum to get the snap distance in MoveStrand: a maximum
// of 10 gives 0.01.
constexpr float kThresholdFactor = 0.001f;

float RangeWidth(float a, float b) {
  float hi = a > b ? a : b;
  float lo = a > b ? b : a;
  return std::fabs(hi - lo);
}

// NaN fails both comparisons and yields 0, which MapToNormalizedRange treats as the middle of the
// range.
int SignOf(float x) { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); }

// Unit length by the power 0.5 of the squared length; false (unchanged) for
// a zero vector.
bool MakeUnit(CubismVec2* v) {
  float length = std::pow(v->x * v->x + v->y * v->y, 0.5f);
  // The negated test also catches a NaN length, so the caller gets false and keeps its own vector
  // instead of dividing by it.
  if (!(length > 0.0f)) return false;
  v->x = v->x / length;
  v->y = v->y / length;
  return true;
}

// The three AddInput functions share one signature so that an input can hold any of them as a
// pointer; each leaves the unused target unnamed. They add to the target, so several inputs of a
// setting sum up. The weight arrives as a fraction: a mapped value of 5 at 0.6 adds 3.
void AddInputX(CubismVec2* t, float*, float value, float minimum, float maximum, float defaultValue,
               const PhysicsNormalization& position, const PhysicsNormalization&, bool reflect, float weight) {
  t->x += MapToNormalizedRange(value, minimum, maximum, defaultValue, position.minimum, position.maximum,
                               position.defaultValue, reflect) * weight;
}
void AddInputY(CubismVec2* t, float*, float value, float minimum, float maximum, float defaultValue,
               const PhysicsNormalization& position, const PhysicsNormalization&, bool reflect, float weight) {
  t->y += MapToNormalizedRange(value, minimum, maximum, defaultValue, position.minimum, position.maximum,
                               position.defaultValue, reflect) * weight;
}
// Uses the second normalization, the angle one, where the X and Y versions use the first. The sum
// stays in degrees until StepPhysics and MoveStrand convert it to radians.
void AddInputAngle(CubismVec2*, float* angle, float value, float minimum, float maximum, float defaultValue,
                   const PhysicsNormalization&, const PhysicsNormalization& range, bool reflect, float weight) {
  *angle += MapToNormalizedRange(value, minimum, maximum, defaultValue, range.minimum, range.maximum, range.defaultValue,
                                 reflect) * weight;
}

// The d passed to the OutputValue functions is the vector from particle k-1 to particle k. Here
// reflect negates the value, whereas in MapToNormalizedRange it is the unreflected result that is
// negated.
float OutputValueX(const CubismVec2& d, const D_CubismPhysicsParticle*, int, bool reflect, const CubismVec2&) {
  return reflect ? -d.x : d.x;
}
float OutputValueY(const CubismVec2& d, const D_CubismPhysicsParticle*, int, bool reflect, const CubismVec2&) {
  return reflect ? -d.y : d.y;
}
float OutputValueAngle(const CubismVec2& d, const D_CubismPhysicsParticle* particles, int k, bool reflect,
                       const CubismVec2& gravity) {
  // The angle is measured against the segment above. Particle 1 has no segment above it, so the
  // reversed gravity vector stands in. The indices need k between 1 and the particle count minus
  // 1, which StepPhysics checks before calling.
  CubismVec2 parent = k >= 2 ? particles[k - 1].position - particles[k - 2].position : gravity * -1.0f;
  float value = AngleBetween(parent, d);
  return reflect ? -value : value;
}
// The scale functions pick the factor that fits the output type. Each is assigned together with
// its value function, so the null test on the value function in StepPhysics covers both pointers.
float OutputScaleX(const CubismVec2& scale, float) { return scale.x; }
float OutputScaleY(const CubismVec2& scale, float) { return scale.y; }
float OutputScaleAngle(const CubismVec2&, float angleScale) { return angleScale; }

// Scales and clamps the value first, then blends it into the parameter, so the limits apply to the
// physics result and not to the blend. With weight 50, a slot at 2 and a clamped value of 6, the
// slot becomes 2 * 0.5 + 6 * 0.5 = 4. A weight of 100 or more replaces the old value entirely.
void WriteOutputValue(float* slot, float minimum, float maximum, float value, const D_CubismPhysicsOutput& output) {
  float x = value * output.scaleFunction(output.translationScale, output.angleScale);
  if (x < minimum)
    x = minimum;
  else if (x > maximum)
    x = maximum;
  float w = output.weight / 100.0f;
  *slot = w >= 1.0f ? x : *slot * (1.0f - w) + x * w;
}

// Turns v by r: x' first, then y' from the turned x'.
void Turn(CubismVec2* v, float r) {
  float c = std::cos(r), s = std::sin(r);
  float x = c * v->x - s * v->y;
  float y = s * x + c * v->y;
  v->x = x;
  v->y = y;
}

// Advances one strand by one step, root first. Each particle is placed relative to its
// predecessor's new position, so the loop must run upward from 1. The caller guarantees at least
// one particle, because the root is written without a check.
void MoveStrand(D_CubismPhysicsParticle* p, int n, const CubismVec2& translation, float angle, const CubismVec2& wind,
                float threshold, float seconds) {
  p[0].position = translation;
  float a = angle / 180.0f * kPi;
  // Angle 0 gives (0, 1), so hanging down means growing y. HangStrands uses the same direction for
  // the rest pose and for the first lastGravity; the two must agree, or a strand would swing on
  // its first step.
  CubismVec2 g(std::sin(a), std::cos(a));
  MakeUnit(&g);
  for (int i = 1; i < n; ++i) {
    D_CubismPhysicsParticle& q = p[i];
    const CubismVec2 previous = p[i - 1].position;
    q.force = g * q.acceleration + wind;
    // Must be saved before the position changes, as the new velocity is computed from the
    // difference.
    q.lastPosition = q.position;
    // Time is measured in thirtieths of a second, scaled by the particle's own delay: a delay of
    // 0.8 over 1/60 second gives 0.8 * 0.5 = 0.4.
    float delay = q.delay * seconds * 30.0f;
    CubismVec2 u = q.position - previous;
    // Turns the segment by part of the gravity change since the last step, so the strand trails
    // behind a tilting root instead of following it at once.
    Turn(&u, AngleBetween(q.lastGravity, g) / kAirResistance);
    q.position = previous + u;
    // Velocity counts with the step and force with its square: at a step of 0.5, half the velocity
    // and a quarter of the force are added.
    q.position = q.position + q.velocity * delay + q.force * delay * delay;
    CubismVec2 e = q.position - previous;
    if (!MakeUnit(&e)) e = g;  // landed on its predecessor: hang along gravity
    // Motion may have stretched or shortened the segment; this puts the particle back at exactly
    // its radius from the predecessor, keeping only the direction.
    q.position = previous + e * q.radius;
    // Small sideways offsets become exactly 0, which stops a nearly resting strand from trembling.
    // This comes before the velocity is computed, so the velocity includes the snap.
    if (std::fabs(q.position.x) < threshold) q.position.x = 0.0f;
    // A step of zero, from zero seconds or a zero delay, keeps the old velocity and avoids
    // dividing by zero. Mobility scales how much of the movement carries into the next step.
    if (delay != 0.0f) q.velocity = (q.position - q.lastPosition) / delay * q.mobility;
    q.force = CubismVec2(0.0f, 0.0f);
    q.lastGravity = g;
  }
}

}  // namespace

// Maps each half of the parameter range separately onto the normalized range, with the middle of
// the parameter range landing on the normalized default. The parameter's own default is passed but
// unnamed and has no effect. Example: value 15 in -30..30, mapped to -10..10 with default 0, has
// middle 0 and gives 15 * 10 / 30 = 5, returned as -5, or as 5 with reflect.
float MapToNormalizedRange(float value, float parameterMinimum, float parameterMaximum, float,
                           float normalizedMinimum, float normalizedMaximum, float normalizedDefault, bool reflect) {
  // Both ranges are sorted first, so swapped limits work, and the value is clamped so that the
  // result cannot leave the normalized range.
  float hi = parameterMinimum > parameterMaximum ? parameterMinimum : parameterMaximum;
  float lo = parameterMinimum > parameterMaximum ? parameterMaximum : parameterMinimum;
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  float nlo = normalizedMinimum < normalizedMaximum ? normalizedMinimum : normalizedMaximum;
  float nhi = normalizedMinimum < normalizedMaximum ? normalizedMaximum : normalizedMinimum;
  float mid = lo + RangeWidth(lo, hi) / 2.0f;
  float d = value - mid;
  float r;
  switch (SignOf(d)) {
    // The upper half is stretched between the default and the upper limit, the lower half between
    // the default and the lower one, so an off-centre default gives the halves different slopes.
    // The zero tests guard the divisions.
    case 1: r = hi - mid == 0.0f ? 0.0f : d * (nhi - normalizedDefault) / (hi - mid) + normalizedDefault; break;
    case -1: r = lo - mid == 0.0f ? 0.0f : d * (nlo - normalizedDefault) / (lo - mid) + normalizedDefault; break;
    default: r = normalizedDefault; break;
  }
  return reflect ? r : -r;
}

// ---------------------------------------------------------------- reader

D_CubismPhysicsJson::D_CubismPhysicsJson(const uint8_t* bytes, int size) : document_(ParseJsonDocument(bytes, size)) {}
D_CubismPhysicsJson::~D_CubismPhysicsJson() { DeleteFrameworkObject(document_); }
// When there is no document, lookups start from the shared null value instead of dereferencing a
// null pointer.
D_JsonValue& D_CubismPhysicsJson::Root() { return document_ != nullptr ? document_->RootValue() : JsonNullValue(); }

int D_CubismPhysicsJson::SettingCount() { return Root().MemberByName("Meta").MemberByName("PhysicsSettingCount").AsInt(); }
int D_CubismPhysicsJson::TotalInputCount() { return Root().MemberByName("Meta").MemberByName("TotalInputCount").AsInt(); }
int D_CubismPhysicsJson::TotalOutputCount() { return Root().MemberByName("Meta").MemberByName("TotalOutputCount").AsInt(); }
int D_CubismPhysicsJson::VertexCount() { return Root().MemberByName("Meta").MemberByName("VertexCount").AsInt(); }
CubismVec2 D_CubismPhysicsJson::Gravity() {
  D_JsonValue& g = Root().MemberByName("Meta").MemberByName("EffectiveForces").MemberByName("Gravity");
  return CubismVec2(g.MemberByName("X").AsFloat(), g.MemberByName("Y").AsFloat());
}
CubismVec2 D_CubismPhysicsJson::Wind() {
  D_JsonValue& w = Root().MemberByName("Meta").MemberByName("EffectiveForces").MemberByName("Wind");
  return CubismVec2(w.MemberByName("X").AsFloat(), w.MemberByName("Y").AsFloat());
}
int D_CubismPhysicsJson::SettingListCount() { return ArraySize(Root().MemberByName("PhysicsSettings")); }
PhysicsNormalization D_CubismPhysicsJson::PositionNormalization(int setting) {
  D_JsonValue& n = Setting(setting).MemberByName("Normalization").MemberByName("Position");
  return {n.MemberByName("Minimum").AsFloat(), n.MemberByName("Maximum").AsFloat(), n.MemberByName("Default").AsFloat()};
}
PhysicsNormalization D_CubismPhysicsJson::AngleNormalization(int setting) {
  D_JsonValue& n = Setting(setting).MemberByName("Normalization").MemberByName("Angle");
  return {n.MemberByName("Minimum").AsFloat(), n.MemberByName("Maximum").AsFloat(), n.MemberByName("Default").AsFloat()};
}
// These counts come from the arrays themselves and bound the reading loops, unlike the totals in
// the meta block.
int D_CubismPhysicsJson::InputCount(int setting) { return ArraySize(Setting(setting).MemberByName("Input")); }
int D_CubismPhysicsJson::OutputCount(int setting) { return ArraySize(Setting(setting).MemberByName("Output")); }
int D_CubismPhysicsJson::ParticleCount(int setting) { return ArraySize(Setting(setting).MemberByName("Vertices")); }
const D_CubismId* D_CubismPhysicsJson::InputSourceId(int setting, int j) {
  return InternFrameworkId(Input(setting, j).MemberByName("Source").MemberByName("Id").TextBytes());
}
float D_CubismPhysicsJson::InputWeight(int setting, int j) { return Input(setting, j).MemberByName("Weight").AsFloat(); }
const char* D_CubismPhysicsJson::InputType(int setting, int j) { return Input(setting, j).MemberByName("Type").TextBytes(); }
bool D_CubismPhysicsJson::InputReflect(int setting, int j) { return Input(setting, j).MemberByName("Reflect").AsFlag(); }
const D_CubismId* D_CubismPhysicsJson::OutputDestinationId(int setting, int j) {
  return InternFrameworkId(Output(setting, j).MemberByName("Destination").MemberByName("Id").TextBytes());
}
int D_CubismPhysicsJson::OutputVertexIndex(int setting, int j) { return Output(setting, j).MemberByName("VertexIndex").AsInt(); }
float D_CubismPhysicsJson::OutputScale(int setting, int j) { return Output(setting, j).MemberByName("Scale").AsFloat(); }
float D_CubismPhysicsJson::OutputWeight(int setting, int j) { return Output(setting, j).MemberByName("Weight").AsFloat(); }
const char* D_CubismPhysicsJson::OutputType(int setting, int j) { return Output(setting, j).MemberByName("Type").TextBytes(); }
bool D_CubismPhysicsJson::OutputReflect(int setting, int j) { return Output(setting, j).MemberByName("Reflect").AsFlag(); }
float D_CubismPhysicsJson::ParticleMobility(int setting, int j) { return Vertex(setting, j).MemberByName("Mobility").AsFloat(); }
float D_CubismPhysicsJson::ParticleDelay(int setting, int j) { return Vertex(setting, j).MemberByName("Delay").AsFloat(); }
float D_CubismPhysicsJson::ParticleAcceleration(int setting, int j) {
  return Vertex(setting, j).MemberByName("Acceleration").AsFloat();
}
float D_CubismPhysicsJson::ParticleRadius(int setting, int j) { return Vertex(setting, j).MemberByName("Radius").AsFloat(); }
CubismVec2 D_CubismPhysicsJson::ParticlePosition(int setting, int j) {
  D_JsonValue& p = Vertex(setting, j).MemberByName("Position");
  return CubismVec2(p.MemberByName("X").AsFloat(), p.MemberByName("Y").AsFloat());
}

// ---------------------------------------------------------------- rig

D_CubismPhysics::~D_CubismPhysics() { DeleteFrameworkObject(store); }

// The caller owns the result. On failure the half-built object is deleted here, and its destructor
// releases the store, so ReadPhysicsFile can return early without freeing it.
D_CubismPhysics* D_CubismPhysics::FromPhysicsJson(const uint8_t* bytes, int size) {
  D_CubismPhysics* physics = NewFrameworkObject<D_CubismPhysics>();
  if (physics == nullptr) return nullptr;
  if (!physics->ReadPhysicsFile(bytes, size)) {
    DeleteFrameworkObject(physics);
    return nullptr;
  }
  return physics;
}

// Flattens the nested settings into three shared arrays of inputs, outputs and particles. Each
// setting keeps only a first index and a count for each array, so entries must be appended setting
// by setting and never reordered afterwards.
bool D_CubismPhysics::ReadPhysicsFile(const uint8_t* bytes, int size) {
  store = NewFrameworkObject<CubismPhysicsStore>();
  if (store == nullptr) return false;
  D_CubismPhysicsJson* json = NewFrameworkObject<D_CubismPhysicsJson>(bytes, size);
  if (json == nullptr) return false;
  CubismPhysicsStore& s = *store;
  // Only the settings, inputs, outputs and vertices present are read; the
  // meta block's totals merely reserve room.
  int settings = json->SettingCount() < json->SettingListCount() ? json->SettingCount() : json->SettingListCount();
  if (settings < 0) settings = 0;
  s.settingCount = settings;
  s.settings.EnsureCapacity(settings);
  // Bounds the room reserved for totals taken from the file: -5 becomes 0, 300 stays 300 and
  // 100000 becomes 4096.
  auto reserve = [](int total, int limit) { return total < 0 ? 0 : (total < limit ? total : limit); };
  s.inputs.EnsureCapacity(reserve(json->TotalInputCount(), 4096));
  s.outputs.EnsureCapacity(reserve(json->TotalOutputCount(), 4096));
  s.particles.EnsureCapacity(reserve(json->VertexCount(), 4096));
  bool ok = true;
  for (int i = 0; i < settings && ok; ++i) {
    D_CubismPhysicsSubRig rig{};
    rig.positionNormalization = json->PositionNormalization(i);
    rig.angleNormalization = json->AngleNormalization(i);
    rig.inputCount = json->InputCount(i);
    // Taken before this setting's inputs are appended: if the first setting has 3 inputs, the
    // second starts at index 3. Outputs and particles follow the same scheme.
    rig.firstInput = s.inputs.count();
    for (int j = 0; j < rig.inputCount && ok; ++j) {
      D_CubismPhysicsInput input{};
      // Marks the index as unresolved; no model is known while reading, so StepPhysics looks it up
      // on first use.
      input.sourceIndex = -1;
      input.weight = json->InputWeight(i, j);
      input.reflect = json->InputReflect(i, j) ? 1 : 0;
      const char* type = json->InputType(i, j);
      // A type that matches none of the three names leaves the function pointer null. The input is
      // still appended, which keeps the counts right, and StepPhysics skips it.
      if (Text_Compare(KV_ENCODING_UTF8, type, "X") == 0) {
        input.type = 0;
        input.valueFunction = AddInputX;
      } else if (Text_Compare(KV_ENCODING_UTF8, type, "Y") == 0) {
        input.type = 1;
        input.valueFunction = AddInputY;
      } else if (Text_Compare(KV_ENCODING_UTF8, type, "Angle") == 0) {
        input.type = 2;
        input.valueFunction = AddInputAngle;
      }
      input.sourceTargetKind = 0;
      input.sourceId = json->InputSourceId(i, j);
      ok = s.inputs.AddLast(input);
    }
    rig.outputCount = json->OutputCount(i);
    rig.firstOutput = s.outputs.count();
    for (int j = 0; j < rig.outputCount && ok; ++j) {
      D_CubismPhysicsOutput output{};
      output.destinationIndex = -1;
      output.particleIndex = json->OutputVertexIndex(i, j);
      output.angleScale = json->OutputScale(i, j);
      // X and Y outputs take the file's one "Scale" too (no other key sets theirs).
      output.translationScale = CubismVec2(output.angleScale, output.angleScale);
      output.weight = json->OutputWeight(i, j);
      output.destinationTargetKind = 0;
      output.destinationId = json->OutputDestinationId(i, j);
      const char* type = json->OutputType(i, j);
      if (Text_Compare(KV_ENCODING_UTF8, type, "X") == 0) {
        output.type = 0;
        output.valueFunction = OutputValueX;
        output.scaleFunction = OutputScaleX;
      } else if (Text_Compare(KV_ENCODING_UTF8, type, "Y") == 0) {
        output.type = 1;
        output.valueFunction = OutputValueY;
        output.scaleFunction = OutputScaleY;
      } else if (Text_Compare(KV_ENCODING_UTF8, type, "Angle") == 0) {
        output.type = 2;
        output.valueFunction = OutputValueAngle;
        output.scaleFunction = OutputScaleAngle;
      }
      output.reflect = json->OutputReflect(i, j) ? 1 : 0;
      ok = s.outputs.AddLast(output);
    }
    rig.particleCount = json->ParticleCount(i);
    rig.firstParticle = s.particles.count();
    for (int j = 0; j < rig.particleCount && ok; ++j) {
      D_CubismPhysicsParticle particle{};
      particle.mobility = json->ParticleMobility(i, j);
      particle.delay = json->ParticleDelay(i, j);
      particle.acceleration = json->ParticleAcceleration(i, j);
      particle.radius = json->ParticleRadius(i, j);
      particle.position = json->ParticlePosition(i, j);
      ok = s.particles.AddLast(particle);
    }
    if (ok) ok = s.settings.AddLast(rig);
  }
  // Reached after success and after a failed append alike, so the reader is released on both
  // paths.
  DeleteFrameworkObject(json);
  if (!ok) return false;
  // Needs all radii in place, so it runs after the last particle is read. It replaces the file's
  // positions of all particles below the root.
  HangStrands();
  return true;
}

// Lays each strand out straight along y from (0, 0), every particle its own radius beyond the one
// before: radii 10 and 15 give y = 10 and y = 25. Velocities start at zero. The root's current
// position is set by MoveStrand on every step.
void D_CubismPhysics::HangStrands() {
  for (const D_CubismPhysicsSubRig& rig : store->settings) {
    if (rig.particleCount <= 0) continue;
    D_CubismPhysicsParticle* p = &store->particles[rig.firstParticle];
    p[0].initialPosition = CubismVec2(0.0f, 0.0f);
    p[0].lastPosition = CubismVec2(0.0f, 0.0f);
    p[0].lastGravity = CubismVec2(0.0f, 1.0f);
    p[0].velocity = CubismVec2(0.0f, 0.0f);
    p[0].force = CubismVec2(0.0f, 0.0f);
    for (int i = 1; i < rig.particleCount; ++i) {
      p[i].initialPosition = p[i - 1].initialPosition + CubismVec2(0.0f, p[i].radius);
      p[i].position = p[i].initialPosition;
      p[i].lastPosition = p[i].initialPosition;
      p[i].lastGravity = CubismVec2(0.0f, 1.0f);
      p[i].velocity = CubismVec2(0.0f, 0.0f);
      p[i].force = CubismVec2(0.0f, 0.0f);
    }
  }
}

// Runs the settings in order and writes straight into the model's parameter values, so a later
// setting can read what an earlier one wrote in the same step. Parameter indices are cached in the
// rig, so a rig must stay with models that share one parameter layout.
void D_CubismPhysics::StepPhysics(D_CubismModel* model, float seconds) {
  if (store == nullptr || model == nullptr) return;
  float* values = model->parameterValues;
  const float* minimums = model->parameterMinimums;
  const float* maximums = model->parameterMaximums;
  const float* defaults = KV_CORE(csmGetParameterDefaultValues)(model->CoreModel());
  const int parameterCount = model->CountParameters();
  CubismPhysicsStore& s = *store;
  for (const D_CubismPhysicsSubRig& rig : s.settings) {
    if (rig.particleCount <= 0) continue;  // a strand without particles has no root to move
    CubismVec2 translation(0.0f, 0.0f);
    float angle = 0.0f;
    for (int j = 0; j < rig.inputCount; ++j) {
      D_CubismPhysicsInput& input = s.inputs[rig.firstInput + j];
      // While the index is still -1, the lookup is repeated on the next step.
      if (input.sourceIndex == -1) input.sourceIndex = model->ResolveParameter(input.sourceId);
      int index = input.sourceIndex;
      // Skips only this input; the range test keeps an unresolved or foreign index from reaching
      // the value arrays.
      if (input.valueFunction == nullptr || index < 0 || index >= parameterCount) continue;
      input.valueFunction(&translation, &angle, values[index], minimums[index], maximums[index], defaults[index],
                          rig.positionNormalization, rig.angleNormalization, input.reflect != 0, input.weight / 100.0f);
    }
    // Turns the summed translation against the summed angle: an angle of 90 degrees turns it by
    // minus a quarter circle. All inputs must have been added before this.
    Turn(&translation, angle / -180.0f * kPi);
    D_CubismPhysicsParticle* particles = &s.particles[rig.firstParticle];
    MoveStrand(particles, rig.particleCount, translation, angle, forces.wind,
               kThresholdFactor * rig.positionNormalization.maximum, seconds);
    for (int j = 0; j < rig.outputCount; ++j) {
      D_CubismPhysicsOutput& output = s.outputs[rig.firstOutput + j];
      int k = output.particleIndex;
      // An index that names the root or lies past the strand ends the remaining outputs of this
      // setting, not just this one. Particle 0 has no predecessor to form a segment with.
      if (k < 1 || k >= rig.particleCount) break;
      if (output.destinationIndex == -1) output.destinationIndex = model->ResolveParameter(output.destinationId);
      int index = output.destinationIndex;
      if (output.valueFunction == nullptr || index < 0 || index >= parameterCount) continue;
      CubismVec2 d = particles[k].position - particles[k - 1].position;
      // The strand has already moved, so outputs reflect this step's positions. The gravity passed
      // here serves as the reference direction for angles at particle 1; the pull on the strand
      // comes from the input angle in MoveStrand.
      float value = output.valueFunction(d, particles, k, output.reflect != 0, forces.gravity);
      WriteOutputValue(&values[index], minimums[index], maximums[index], value, output);
    }
  }
}
