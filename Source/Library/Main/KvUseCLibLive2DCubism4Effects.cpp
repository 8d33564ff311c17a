// Korvan: the Live2D framework's pose, eye blink, breath and drag target.
#include "KvUseCLibLive2DCubism4Effects.h"

#include <cmath>

#include "KvBaseFunction.h"
#include "KvLive2DCubism4.h"
#include "KvSystem.h"
#include "KvUseCLibLive2DCubism4Json.h"

namespace {

// A part counts as switched on when its parameter is above this value.
constexpr float kSwitchThreshold = 0.001f;
// Limits the product of the two transparencies while one part fades over another; FadeGroup shows
// the sum.
constexpr float kBackOpacityLimit = 0.15f;

}  // namespace

// ---------------------------------------------------------------- pose

D_CubismPose::PartData::PartData(const PartData& other) : partId(other.partId), linkedParts(other.linkedParts) {}

// Builds the pose from its JSON and returns null when an allocation, the parse or an append fails,
// after deleting what was built. A missing or malformed Groups member is no failure and gives a
// pose without parts.
D_CubismPose* D_CubismPose::FromPoseJson(const uint8_t* bytes, int size) {
  D_CubismPose* pose = NewFrameworkObject<D_CubismPose>();
  if (pose == nullptr) return nullptr;
  D_CubismJson* document = ParseJsonDocument(bytes, size);
  if (document == nullptr) {
    DeleteFrameworkObject(pose);
    return nullptr;
  }
  D_JsonValue& root = document->RootValue();
  // Without this member the field keeps its initial value. A negative time becomes 0.5, while zero
  // stays and makes parts switch at once.
  D_JsonValue& fade = root.MemberByName("FadeInTime");
  if (!fade.IsNullValue() && !fade.IsErrorValue()) {
    pose->fadeTime = fade.AsFloat(0.5f);
    if (pose->fadeTime < 0.0f) pose->fadeTime = 0.5f;
  }
  D_JsonValue& groups = root.MemberByName("Groups");
  int groupCount = groups.IsArrayValue() ? groups.ElementCount() : 0;
  bool ok = true;
  for (int g = 0; g < groupCount && ok; ++g) {
    D_JsonValue& group = groups.ElementAt(g);
    int entries = group.IsArrayValue() ? group.ElementCount() : 0;
    for (int k = 0; k < entries && ok; ++k) {
      D_JsonValue& entry = group.ElementAt(k);
      PartData part;
      part.partId = InternFrameworkId(entry.MemberByName("Id").TextBytes());
      D_JsonValue& link = entry.MemberByName("Link");
      if (!link.IsNullValue() && !link.IsErrorValue()) {
        int links = link.ElementCount();
        for (int l = 0; l < links && ok; ++l) {
          PartData linked;
          linked.partId = InternFrameworkId(link.ElementAt(l).TextBytes());
          ok = part.linkedParts.AddLast(linked);
        }
      }
      if (ok) ok = pose->parts.AddLast(part);
    }
    // parts is one flat list, and these sizes cut it into groups: sizes 2 and 3 mean parts 0 to 1
    // and 2 to 4. The other methods walk it with a running first index, so an empty group must be
    // recorded as 0 too.
    if (ok) ok = pose->groupSizes.AddLast(entries);
  }
  DeleteFrameworkObject(document);
  if (!ok) {
    DeleteFrameworkObject(pose);
    return nullptr;
  }
  return pose;
}

// Looks up the indices for this model, which the copy constructor of PartData does not carry over.
// The parameter is set to 1; ResetPose then overwrites it for group members found in the model,
// while linked parts keep it.
void D_CubismPose::BindPartData(PartData& part, D_CubismModel* model) {
  part.parameterIndex = model->ResolveParameter(part.partId);
  part.partIndex = model->ResolvePart(part.partId);
  model->WriteParameter(part.parameterIndex, 1.0f, 1.0f, false);
}

// Shows the first part of each group and hides the rest.
void D_CubismPose::ResetPose(D_CubismModel* model) {
  int first = 0;
  for (int size : groupSizes) {
    for (int j = first; j < first + size; ++j) {
      PartData& part = parts[j];
      BindPartData(part, model);
      // A part the model does not have gets no opacity, and its linked parts are not bound either.
      if (part.partIndex < 0) continue;
      model->WritePartOpacity(part.partIndex, j == first ? 1.0f : 0.0f);
      model->WriteParameter(part.parameterIndex, j == first ? 1.0f : 0.0f, 1.0f, false);
      for (PartData& linked : part.linkedParts) BindPartData(linked, model);
    }
    first += size;
  }
}

void D_CubismPose::ApplyPose(D_CubismModel* model, float seconds) {
  // The stored indices belong to one model, so another model, or the first call, binds them again
  // and restarts the pose.
  if (model != lastModel) ResetPose(model);
  lastModel = model;
  if (seconds < 0.0f) seconds = 0.0f;
  int first = 0;
  for (int size : groupSizes) {
    FadeGroup(model, seconds, first, size);
    first += size;
  }
  // Must follow the fades, since it passes on the opacities they have just written.
  CopyLinkedOpacities(model);
}

// Fades in the first part of the group that is switched on and pushes the others back to match.
void D_CubismPose::FadeGroup(D_CubismModel* model, float seconds, int first, int count) {
  int visible = -1;
  float opacity = 1.0f;
  for (int j = first; j < first + count; ++j) {
    if (model->ReadParameter(parts[j].parameterIndex) > kSwitchThreshold) {
      // A second switched-on part ends the search, so the earlier one in the list wins.
      if (visible >= 0) break;
      visible = j;
      // A zero fade time shows the part at once, also for a zero frame time.
      float step = fadeTime == 0.0f ? 1.0f : seconds / fadeTime;
      // With a fade time of 0.5 and a frame of 0.1 seconds the step is 0.2, so an opacity of 0.3
      // becomes 0.5.
      opacity = step + model->ReadPartOpacity(parts[j].partIndex);
      if (opacity > 1.0f) opacity = 1.0f;
    }
  }
  // With nothing switched on, the first part is shown in full without a fade.
  if (visible < 0) {
    visible = first;
    opacity = 1.0f;
  }
  for (int j = first; j < first + count; ++j) {
    int index = parts[j].partIndex;
    if (j == visible) {
      model->WritePartOpacity(index, opacity);
      continue;
    }
    float a = 1.0f - opacity;
    // Keeps the background from showing through halfway. At opacity 0.5, a is 0.5 and the product
    // 0.25, so a rises to 1 - 0.15 / 0.5 = 0.7. At opacity 0.1 the product is 0.09 and a stays
    // 0.9. At opacity 1 the product is 0, so the division by zero is not reached.
    if ((1.0f - a) * (1.0f - opacity) > kBackOpacityLimit) a = 1.0f - kBackOpacityLimit / (1.0f - opacity);
    float current = model->ReadPartOpacity(index);
    // The smaller value is taken, so a part on its way out never becomes more visible again.
    model->WritePartOpacity(index, a < current ? a : current);
  }
}

void D_CubismPose::CopyLinkedOpacities(D_CubismModel* model) {
  for (const PartData& part : parts) {
    if (part.linkedParts.count() == 0) continue;
    float opacity = model->ReadPartOpacity(part.partIndex);
    for (const PartData& linked : part.linkedParts)
      if (linked.partIndex >= 0) model->WritePartOpacity(linked.partIndex, opacity);
  }
}

// ---------------------------------------------------------------- eye blink

D_CubismEyeBlink* D_CubismEyeBlink::FromBlinkSetting(D_ICubismModelSetting* settings) {
  D_CubismEyeBlink* blink = NewFrameworkObject<D_CubismEyeBlink>();
  // Without settings the blink still runs, but it has no parameters to write.
  if (blink == nullptr || settings == nullptr) return blink;
  int count = settings->NumEyeBlinkIds();
  for (int i = 0; i < count; ++i) {
    if (!blink->parameterIds.AddLast(settings->EyeBlinkIdAt(i))) {
      DeleteFrameworkObject(blink);
      return nullptr;
    }
  }
  return blink;
}

float D_CubismEyeBlink::NextBlinkTime() const {
  float r = static_cast<float>(RandomUpTo(10000)) / 10000.0f;
  // An interval of 4 and r = 0.5 give a wait of 0.5 * 7 = 3.5 seconds from now.
  return userTime + r * (2.0f * blinkInterval - 1.0f);
}

// Moves through waiting, closing, closed and opening, at most one change of state per call, so a
// long frame does not skip a phase. The lid value is 1 for open and 0 for closed.
void D_CubismEyeBlink::ApplyBlink(D_CubismModel* model, float seconds) {
  userTime += seconds;
  float lid = 1.0f;
  // A phase of 0 seconds completes at once.
  auto progress = [this](float phase) { return phase > 0.0f ? (userTime - stateStartTime) / phase : 1.0f; };
  switch (state) {
    case BlinkWaiting:
      if (userTime > nextBlinkTime) {
        stateStartTime = userTime;
        state = BlinkClosing;
      }
      lid = 1.0f;
      break;
    case BlinkClosing: {
      float k = progress(closingTime);
      if (k >= 1.0f) {
        k = 1.0f;
        state = BlinkClosed;
        stateStartTime = userTime;
      }
      lid = 1.0f - k;
      break;
    }
    case BlinkClosed:
      if (progress(closedTime) >= 1.0f) {
        state = BlinkOpening;
        stateStartTime = userTime;
      }
      lid = 0.0f;
      break;
    case BlinkOpening: {
      float k = progress(openingTime);
      if (k >= 1.0f) {
        k = 1.0f;
        state = BlinkWaiting;
        // The next wait is counted from the end of this blink, not from its start.
        nextBlinkTime = NextBlinkTime();
      }
      lid = k;
      break;
    }
    // An unknown state value starts the cycle by scheduling a blink, so that BlinkWaiting has a
    // time to compare with.
    default:
      state = BlinkWaiting;
      nextBlinkTime = NextBlinkTime();
      lid = 1.0f;
      break;
  }
  // The ids are looked up on every call, so the blink keeps no indices tied to one model.
  for (const D_CubismId* id : parameterIds) model->WriteParameter(model->ResolveParameter(id), lid, 1.0f, false);
}

// ---------------------------------------------------------------- breath

D_CubismBreath* D_CubismBreath::NewBreath() { return NewFrameworkObject<D_CubismBreath>(); }

void D_CubismBreath::ApplyBreath(D_CubismModel* model, float seconds) {
  time += seconds;
  // One full sine wave takes entry.cycle seconds: with a cycle of 4, time 1 gives a quarter turn
  // and the value offset + peak.
  float a = time * 2.0f * 3.14159f;
  for (const BreathParameterData& entry : entries) {
    int index = model->ResolveParameter(entry.parameterId);
    float current = model->ReadParameter(index);
    // The wave is added to the value the parameter holds now, so it rides on whatever was written
    // before this call.
    model->WriteParameter(index, current + (entry.offset + entry.peak * std::sin(a / entry.cycle)) * entry.weight, 1.0f,
                          false);
  }
}

// ---------------------------------------------------------------- drag target

void D_CubismTargetPoint::AdvanceTarget(float seconds) {
  constexpr float kFrameRate = 30.0f;
  // The top speed is about 0.133 per frame at 30 frames a second, reached over 4.5 such frames.
  constexpr float kTopSpeed = 40.0f / 10.0f / kFrameRate;
  constexpr float kFramesToTopSpeed = 0.15f * kFrameRate;
  constexpr float kRestDistance = 0.01f;
  userTime += seconds;
  // A lastTime of 0 means the clock has not started. This call only starts it, as there is no
  // earlier time to measure from.
  if (lastTime == 0.0f) {
    lastTime = userTime;
    return;
  }
  // Elapsed time in units of 1/30 second: a frame of 1/60 second counts as 0.5.
  float frames = (userTime - lastTime) * kFrameRate;
  lastTime = userTime;
  float maxChange = frames * kTopSpeed / kFramesToTopSpeed;
  float dx = targetX - currentX;
  float dy = targetY - currentY;
  // Close enough on both axes, so the point rests. This also keeps d above zero for the divisions
  // below. lastTime is already updated, so the rest does not count as one long step later.
  if (std::fabs(dx) <= kRestDistance && std::fabs(dy) <= kRestDistance) return;
  float d = SquareRootF(dx * dx + dy * dy);
  // The change needed to move straight at the target at top speed.
  float ax = kTopSpeed * dx / d - velocityX;
  float ay = kTopSpeed * dy / d - velocityY;
  float s = SquareRootF(ax * ax + ay * ay);
  // Shortens the change to the allowed length and keeps its direction. For a frame time of zero
  // the allowed length is 0 and the velocity stays as it is.
  if (s < -maxChange || s > maxChange) {
    ax *= maxChange / s;
    ay *= maxChange / s;
  }
  velocityX += ax;
  velocityY += ay;
  // Lowers the speed near the target so that the point brakes in time. With a maxChange of about
  // 0.0296, a distance of 1 allows about 0.229, above the top speed, while a distance of 0.1
  // allows only about 0.064.
  float limit = 0.5f * (SquareRootF(maxChange * 16.0f * d + maxChange * maxChange - maxChange * 8.0f * d) - maxChange);
  float speed = SquareRootF(velocityX * velocityX + velocityY * velocityY);
  if (speed > limit) {
    float scale = limit / speed;
    velocityX *= scale;
    velocityY *= scale;
  }
  currentX += velocityX;
  currentY += velocityY;
}
