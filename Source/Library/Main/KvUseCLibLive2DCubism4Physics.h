// Korvan: the Live2D framework's physics: each setting of a physics3.json is
// a strand of particles hanging from a root that a few parameters push and
// turn; once per frame the strands swing and their swing is written into
// other parameters. Leans on the model, the JSON reader, the id registry and
// the math helpers; allocates nothing per step; takes no lock.
#pragma once

#include <cstdint>

#include "KvUseCLibLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Json.h"
#include "KvUseCLibLive2DCubism4Math.h"
#include "KvUseCLibLive2DCubism4Model.h"

struct PhysicsNormalization {
  float minimum, maximum, defaultValue;
};

struct PhysicsForces {
  CubismVec2 gravity{0.0f, -1.0f};
  CubismVec2 wind{0.0f, 0.0f};
};

struct D_CubismPhysicsParticle {
  CubismVec2 initialPosition;
  float mobility, delay, acceleration, radius;
  CubismVec2 position, lastPosition, lastGravity, force, velocity;
};

using PhysicsInputFunction = void (*)(CubismVec2* translation, float* angle, float value, float minimum, float maximum,
                                      float defaultValue, const PhysicsNormalization& position,
                                      const PhysicsNormalization& angleRange, bool reflect, float weight);
using PhysicsOutputFunction = float (*)(const CubismVec2& offset, const D_CubismPhysicsParticle* particles, int index,
                                        bool reflect, const CubismVec2& gravity);
using PhysicsScaleFunction = float (*)(const CubismVec2& translationScale, float angleScale);

struct D_CubismPhysicsInput {
  const D_CubismId* sourceId;
  int32_t sourceTargetKind;
  int32_t sourceIndex;  // -1 until resolved
  float weight;         // percent
  int16_t type;         // 0 X, 1 Y, 2 Angle
  int16_t reflect;
  PhysicsInputFunction valueFunction;  // null for an unknown type
};

struct D_CubismPhysicsOutput {
  const D_CubismId* destinationId;
  int32_t destinationTargetKind;
  int32_t destinationIndex;  // -1 until resolved
  int32_t particleIndex;
  CubismVec2 translationScale;
  float angleScale;
  float weight;  // percent
  int32_t type;
  int16_t reflect;
  PhysicsOutputFunction valueFunction;  // null for an unknown type
  PhysicsScaleFunction scaleFunction;
};

struct D_CubismPhysicsSubRig {
  int32_t inputCount, outputCount, particleCount;
  int32_t firstInput, firstOutput, firstParticle;
  PhysicsNormalization positionNormalization;
  PhysicsNormalization angleNormalization;
};

struct CubismPhysicsStore {
  int32_t settingCount = 0;
  D_csmVector<D_CubismPhysicsSubRig> settings;
  D_csmVector<D_CubismPhysicsInput> inputs;
  D_csmVector<D_CubismPhysicsOutput> outputs;
  D_csmVector<D_CubismPhysicsParticle> particles;
};

class D_CubismPhysics {
 public:
  D_CubismPhysics() = default;
  D_CubismPhysics(const D_CubismPhysics&) = delete;
  D_CubismPhysics& operator=(const D_CubismPhysics&) = delete;
  virtual ~D_CubismPhysics();

  // A rig read from physics3.json bytes; null when memory runs out.
  static D_CubismPhysics* FromPhysicsJson(const uint8_t* bytes, int size);
  // Advances every setting by the frame time and writes its outputs.
  void StepPhysics(D_CubismModel* model, float seconds);
  void SetPhysicsForces(const PhysicsForces& value) { forces = value; }
  PhysicsForces& PhysicsForcesOf() { return forces; }

  CubismPhysicsStore* store = nullptr;
  PhysicsForces forces;

 private:
  bool ReadPhysicsFile(const uint8_t* bytes, int size);
  void HangStrands();
};

// The physics file's numbers and texts by key path; the document lives with it.
class D_CubismPhysicsJson {
 public:
  D_CubismPhysicsJson(const uint8_t* bytes, int size);
  virtual ~D_CubismPhysicsJson();
  int SettingCount();
  int TotalInputCount();
  int TotalOutputCount();
  int VertexCount();
  CubismVec2 Gravity();
  CubismVec2 Wind();
  int SettingListCount();
  PhysicsNormalization PositionNormalization(int setting);
  PhysicsNormalization AngleNormalization(int setting);
  int InputCount(int setting);
  int OutputCount(int setting);
  int ParticleCount(int setting);
  const D_CubismId* InputSourceId(int setting, int j);
  float InputWeight(int setting, int j);
  const char* InputType(int setting, int j);
  bool InputReflect(int setting, int j);
  const D_CubismId* OutputDestinationId(int setting, int j);
  int OutputVertexIndex(int setting, int j);
  float OutputScale(int setting, int j);
  float OutputWeight(int setting, int j);
  const char* OutputType(int setting, int j);
  bool OutputReflect(int setting, int j);
  float ParticleMobility(int setting, int j);
  float ParticleDelay(int setting, int j);
  float ParticleAcceleration(int setting, int j);
  float ParticleRadius(int setting, int j);
  CubismVec2 ParticlePosition(int setting, int j);

 private:
  D_JsonValue& Root();
  D_JsonValue& Setting(int setting) { return Root().MemberByName("PhysicsSettings").ElementAt(setting); }
  D_JsonValue& Input(int setting, int j) { return Setting(setting).MemberByName("Input").ElementAt(j); }
  D_JsonValue& Output(int setting, int j) { return Setting(setting).MemberByName("Output").ElementAt(j); }
  D_JsonValue& Vertex(int setting, int j) { return Setting(setting).MemberByName("Vertices").ElementAt(j); }
  static int ArraySize(D_JsonValue& value) { return value.IsArrayValue() ? value.ElementCount() : 0; }
  D_CubismJson* document_;
};

// The parameter's value mapped onto a normalisation range (negated unless reflect).
float MapToNormalizedRange(float value, float parameterMinimum, float parameterMaximum, float parameterDefault,
                           float normalizedMinimum, float normalizedMaximum, float normalizedDefault, bool reflect);
