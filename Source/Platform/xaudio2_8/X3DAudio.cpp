// Korvan platform layer: X3DAudio over F3DAudio. The records are converted
// field by field; what F3DAudio cannot take (missing records, arrays the
// flags need, malformed distance curves, values that are not numbers) leaves
// the results untouched.
#include <cmath>
#include <cstring>
#include <vector>

#include "xaudio2_8/Faudio.h"
#include "xaudio2_8/XAudio2.h"

namespace xaudio2 {
namespace {

F3DAUDIO_VECTOR Vector_Convert(const X3DAUDIO_VECTOR& v) { return F3DAUDIO_VECTOR{v.x, v.y, v.z}; }

bool Vector_Finite(const X3DAUDIO_VECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Positional initialisation: the values must follow the field order of F3DAUDIO_CONE. All eight
// are floats, so the compiler would not notice two of them swapped.
F3DAUDIO_CONE Cone_Convert(const X3DAUDIO_CONE& c) {
  return F3DAUDIO_CONE{c.InnerAngle, c.OuterAngle, c.InnerVolume, c.OuterVolume,
                       c.InnerLPF,   c.OuterLPF,   c.InnerReverb, c.OuterReverb};
}

// A distance curve: at least two points, from distance 0 to 1, in order.
struct CurveCopy {
  // Curve.pPoints leads into Points, so a filled copy has to stay in place, and alive, until
  // F3DAudio has returned.
  std::vector<F3DAUDIO_DISTANCE_CURVE_POINT> Points;
  F3DAUDIO_DISTANCE_CURVE Curve{};
};

// False for a malformed curve; `result` is null for none.
bool Curve_Convert(const X3DAUDIO_DISTANCE_CURVE* in, CurveCopy* out, F3DAUDIO_DISTANCE_CURVE** result) {
  *result = nullptr;
  // A curve the caller left out is valid: the emitter record then carries a null pointer for it.
  if (in == nullptr) return true;
  // The first and last point must differ, hence two at least; the upper bound limits what is
  // copied from a bad count.
  if (in->pPoints == nullptr || in->PointCount < 2 || in->PointCount > 4096) return false;
  if (in->pPoints[0].Distance != 0.0f || in->pPoints[in->PointCount - 1].Distance != 1.0f) return false;
  for (UINT32 i = 0; i < in->PointCount; ++i) {
    const X3DAUDIO_DISTANCE_CURVE_POINT& p = in->pPoints[i];
    // Distances must strictly rise: 0, 0.5, 0.5, 1 fails at the third point. The negated
    // comparison also rejects a distance that is NaN, which a plain <= would let through. With the
    // ends fixed at 0 and 1, every accepted distance lies in that range.
    if (!std::isfinite(p.DSPSetting) || (i > 0 && !(p.Distance > in->pPoints[i - 1].Distance))) return false;
    out->Points.push_back(F3DAUDIO_DISTANCE_CURVE_POINT{p.Distance, p.DSPSetting});
  }
  // Taken only after the last push_back, since a growing vector may move its storage and leave an
  // earlier pointer dangling.
  out->Curve.pPoints = out->Points.data();
  out->Curve.PointCount = in->PointCount;
  *result = &out->Curve;
  return true;
}

}  // namespace

HRESULT WINAPI X3DAudioInitialize(UINT32 speakerChannelMask, float speedOfSound, X3DAUDIO_HANDLE handle) {
  const FaudioApi* api = Faudio();
  if (api == nullptr) return E_FAIL;
  // The finite test catches NaN, which compares false with everything; the lower limit refuses
  // zero, negative and vanishingly small speeds.
  if (handle == nullptr || speakerChannelMask == 0 || !std::isfinite(speedOfSound) || speedOfSound < 1e-30f) {
    return E_INVALIDARG;
  }
  // F3DAudio writes straight into the caller's handle, so both handle types must take the same
  // number of bytes.
  static_assert(sizeof(X3DAUDIO_HANDLE) == sizeof(F3DAUDIO_HANDLE));
  return static_cast<HRESULT>(api->F3DAudioInitialize8(speakerChannelMask, speedOfSound, handle));
}

void WINAPI X3DAudioCalculate(const X3DAUDIO_HANDLE handle, const X3DAUDIO_LISTENER* listener,
                              const X3DAUDIO_EMITTER* emitter, UINT32 flags, X3DAUDIO_DSP_SETTINGS* settings) {
  const FaudioApi* api = Faudio();
  if (api == nullptr || handle == nullptr || listener == nullptr || emitter == nullptr || settings == nullptr) return;
  const UINT32 channels = emitter->ChannelCount;
  // The limit of 64 on both counts is what the scratch buffers below are sized for, and the source
  // count must agree with the emitter because both describe the same channels.
  if (channels == 0 || channels > 64 || settings->SrcChannelCount != channels || settings->DstChannelCount == 0 ||
      settings->DstChannelCount > 64) {
    return;
  }
  // Only an emitter of several channels needs azimuths; a single channel may leave the array null.
  if (channels > 1 && emitter->pChannelAzimuths == nullptr) return;
  if ((flags & X3DAUDIO_CALCULATE_MATRIX) != 0 && settings->pMatrixCoefficients == nullptr) return;
  if ((flags & X3DAUDIO_CALCULATE_DELAY) != 0 && settings->pDelayTimes == nullptr) return;
  for (const X3DAUDIO_VECTOR* v : {&listener->OrientFront, &listener->OrientTop, &listener->Position,
                                   &listener->Velocity, &emitter->OrientFront, &emitter->OrientTop,
                                   &emitter->Position, &emitter->Velocity}) {
    if (!Vector_Finite(*v)) return;
  }

  // Declared out here, not inside the branches that fill them, because the listener and emitter
  // records point at them until the calculation is done.
  F3DAUDIO_CONE listenerCone{}, emitterCone{};
  F3DAUDIO_LISTENER l{};
  l.OrientFront = Vector_Convert(listener->OrientFront);
  l.OrientTop = Vector_Convert(listener->OrientTop);
  l.Position = Vector_Convert(listener->Position);
  l.Velocity = Vector_Convert(listener->Velocity);
  if (listener->pCone != nullptr) {
    listenerCone = Cone_Convert(*listener->pCone);
    l.pCone = &listenerCone;
  }

  F3DAUDIO_EMITTER e{};
  if (emitter->pCone != nullptr) {
    emitterCone = Cone_Convert(*emitter->pCone);
    e.pCone = &emitterCone;
  }
  e.OrientFront = Vector_Convert(emitter->OrientFront);
  e.OrientTop = Vector_Convert(emitter->OrientTop);
  e.Position = Vector_Convert(emitter->Position);
  e.Velocity = Vector_Convert(emitter->Velocity);
  e.InnerRadius = emitter->InnerRadius;
  e.InnerRadiusAngle = emitter->InnerRadiusAngle;
  e.ChannelCount = channels;
  e.ChannelRadius = emitter->ChannelRadius;
  e.pChannelAzimuths = emitter->pChannelAzimuths;
  e.CurveDistanceScaler = emitter->CurveDistanceScaler;
  e.DopplerScaler = emitter->DopplerScaler;
  // Through locals: F3DAudio's records are packed, and their fields are not
  // pointed at.
  CurveCopy copies[5];
  F3DAUDIO_DISTANCE_CURVE* curves[5] = {};
  // The order here must match the assignments from curves[0] to curves[4] below; a mismatch would
  // compile and apply a curve to the wrong result.
  const X3DAUDIO_DISTANCE_CURVE* given[5] = {emitter->pVolumeCurve, emitter->pLFECurve, emitter->pLPFDirectCurve,
                                             emitter->pLPFReverbCurve, emitter->pReverbCurve};
  for (int i = 0; i < 5; ++i) {
    if (!Curve_Convert(given[i], &copies[i], &curves[i])) return;
  }
  e.pVolumeCurve = curves[0];
  e.pLFECurve = curves[1];
  e.pLPFDirectCurve = curves[2];
  e.pLPFReverbCurve = curves[3];
  e.pReverbCurve = curves[4];
  // The distance scaler must be above zero, while the Doppler scaler and the inner radius may be
  // zero. This is the last check: past it the caller's results are overwritten.
  if (!std::isfinite(e.CurveDistanceScaler) || e.CurveDistanceScaler < 1e-30f || !std::isfinite(e.DopplerScaler) ||
      e.DopplerScaler < 0.0f || !std::isfinite(e.InnerRadius) || e.InnerRadius < 0.0f) {
    return;
  }

  // F3DAudio writes as many coefficients as the handle has speakers, which a
  // caller may not have counted right: it writes here, and the caller gets
  // what it has room for.
  std::vector<float> matrix(static_cast<size_t>(channels) * 64, 0.0f), delays(64, 0.0f);
  // Zeroed first, so a scalar that F3DAudio does not set for these flags reaches the caller as 0.
  F3DAUDIO_DSP_SETTINGS d{};
  d.pMatrixCoefficients = matrix.data();
  d.pDelayTimes = delays.data();
  d.SrcChannelCount = settings->SrcChannelCount;
  d.DstChannelCount = settings->DstChannelCount;
  api->F3DAudioCalculate(handle, &l, &e, flags, &d);
  if ((flags & X3DAUDIO_CALCULATE_MATRIX) != 0) {
    // Copies only the caller's share: 2 source and 6 destination channels take 12 floats, 48
    // bytes, of the 128 floats held. The target was checked for null above under the same flag.
    std::memcpy(settings->pMatrixCoefficients, matrix.data(), sizeof(float) * channels * settings->DstChannelCount);
  }
  if ((flags & X3DAUDIO_CALCULATE_DELAY) != 0) {
    std::memcpy(settings->pDelayTimes, delays.data(), sizeof(float) * settings->DstChannelCount);
  }
  // Unlike the two arrays, these scalars are stored whatever the flags asked for, replacing what
  // the caller had there.
  settings->LPFDirectCoefficient = d.LPFDirectCoefficient;
  settings->LPFReverbCoefficient = d.LPFReverbCoefficient;
  settings->ReverbLevel = d.ReverbLevel;
  settings->DopplerFactor = d.DopplerFactor;
  settings->EmitterToListenerAngle = d.EmitterToListenerAngle;
  settings->EmitterToListenerDistance = d.EmitterToListenerDistance;
  settings->EmitterVelocityComponent = d.EmitterVelocityComponent;
  settings->ListenerVelocityComponent = d.ListenerVelocityComponent;
}

}  // namespace xaudio2
