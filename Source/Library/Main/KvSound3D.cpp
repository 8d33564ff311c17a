// Korvan: 3D sound at the handle and listener level (see KvSound3D.h).
// Distances from callers are divided by one metre before they are stored;
// the SoundBuffer layer and the platform work in metres. A vector whose
// direction is needed (the listener's front, a facing) is refused when it
// has no length or when the up vector lies along it, so no computation
// ever divides by a zero length.
#include "KvSound3D.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that takes the
// lock. Each use here is paired by hand with LeaveLock, so a return added between the two would
// leave the list locked.
#define SOUND_LOCK(lock) EnterLock(&(lock), __FILE__, __LINE__)

// The platform's own copy of the listener. The two SoundPlatform_SetListener functions near the
// end write it from the values in SoundSystem.Listener or from their argument.
SoundPlatformListener SoundListenerPlatform;

namespace {

constexpr float kTwoPi = 6.2831855f;
// Shortest length still accepted as a direction. Callers test with !(length >= kTinyLength) rather
// than length < kTinyLength, so a NaN length is refused as well.
constexpr float kTinyLength = 1e-6f;

inline bool BlockMode() { return SoundSystem.SelfMixing || SoundSystem.CaptureMode; }

// A valid 3D "Sound" handle of an open output, or null.
SoundHandleData* Sound3D_Find(int handle) {
  // Nearly every per-sound call goes through here, so a closed output, an unknown handle and a
  // sound made without 3D all end the same way, as -1 from the caller.
  if (!SoundPlatform_IsOpen()) return nullptr;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  return sound != nullptr && sound->Is3D ? sound : nullptr;
}

// Factor from the caller's units to metres. With one metre set to 100 units it is 0.01, so a
// position of 250 is stored as 2.5. OneMetreScale must not be zero, which SetSound3DOneMetre
// ensures by turning lengths of zero or less into 1.
inline float PerMetre() { return 1.0f / SoundSystem.OneMetreScale; }
inline Vector3F Scaled(Vector3F v, float k) { return Vector3F{v.x * k, v.y * k, v.z * k}; }
inline Vector3F Minus(Vector3F a, Vector3F b) { return Vector3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3F Cross(Vector3F a, Vector3F b) {
  return Vector3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Vector3F v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// Divides by the length without a test, so the caller must have checked the vector against
// kTinyLength first.
inline Vector3F Normal(Vector3F v) { return Scaled(v, 1.0f / Length(v)); }
// Compares each axis with a tolerance of 0.001 instead of exactly. The listener setters use it to
// skip a refresh of all 3D sounds when nothing has really changed.
inline bool Same(Vector3F a, Vector3F b) {
  return std::fabs(a.x - b.x) < 0.001f && std::fabs(a.y - b.y) < 0.001f && std::fabs(a.z - b.z) < 0.001f;
}
// Limits an angle in radians to one full turn: -1 becomes 0 and 7 becomes 6.2831855.
inline float Bound(float angle) { return angle < 0.0f ? 0.0f : (angle > kTwoPi ? kTwoPi : angle); }

// Runs f on every play buffer below the count.
template <class F>
void EachBuffer(SoundHandleData* sound, F f) {
  // The second bound holds the index within the first ten buffers, even if the count were larger.
  for (int i = 0; i < sound->PlayBufferCount && i < 10; ++i) f(&sound->Buffers[i]);
}

// Walks from the node after the head and stops at the node whose Next is null. That last node is
// an end marker, and its Data is never read. Next is read after f has run, so f must not unlink
// the node it is given; Update3DSounds removes nodes and therefore has its own loop.
template <class F>
void EachHandle(HandleListNode& head, F f) {
  for (HandleListNode* node = head.Next; node != nullptr && node->Next != nullptr; node = node->Next) {
    f(static_cast<SoundHandleData*>(node->Data));
  }
}

// The reverb of all 3D sounds, or of the playing ones; preset -1 hands on
// the parameter record.
int Sound3D_ReverbForAll(int preset, const SoundReverbParams* params, int playingOnly) {
  if (!SoundPlatform_IsOpen()) return -1;
  // The lock and the head are chosen by the same flag and must stay a pair, because each list is
  // guarded by its own lock.
  DebugCriticalSection& lock = playingOnly ? SoundSystem.Playing3DLock : SoundSystem.List3DLock;
  HandleListNode& head = playingOnly ? SoundSystem.Playing3DHead : SoundSystem.List3DHead;
  SOUND_LOCK(lock);
  EachHandle(head, [&](SoundHandleData* sound) {
    sound->ReverbPreset = preset;
    // The record is copied into the handle before the buffers are visited, since they are given
    // the handle's copy and not the caller's pointer. params may be null only when preset is 0 or
    // more.
    if (preset < 0) std::memcpy(sound->ReverbParams, params, sizeof(SoundReverbParams));
    EachBuffer(sound, [&](SoundBuffer* b) {
      // In capture mode the handle's values are still updated, and only the platform calls are
      // left out.
      if (!b->Is3D || !b->Valid || SoundSystem.CaptureMode) return;
      if (preset >= 0) {
        SoundBufferPlatform_SetReverbPreset(b, preset);
      } else {
        SoundBufferPlatform_SetReverb(b, sound->ReverbParams);
      }
    });
  });
  LeaveLock(&lock);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- settings

int SetSoundCreate3DFlag(int flag) {
  SoundCreate.Load.Is3D = flag != 0 ? 1 : 0;
  return 0;
}

int SetSound3DOneMetre(float length) {
  // Refused while the output is open. Stored places, radii and speeds have already been divided by
  // the old scale, so a change now would mix two scales.
  if (SoundPlatform_IsOpen()) return -1;
  if (length <= 0.0f) {
    SoundSystem.OneMetreScale = 1.0f;
    SoundSystem.OneMetreScaleSet = 0;
  } else {
    SoundSystem.OneMetreScale = length;
    SoundSystem.OneMetreScaleSet = 1;
  }
  return 0;
}

// ---------------------------------------------------------------- per sound

int SetSound3DPosition(Vector3F position, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  Vector3F p = Scaled(position, PerMetre());
  // The buffers and the handle get the same value in metres. SetSound3DFacing later reads
  // Position3D from the handle, so the copy there has to follow every move.
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DPlace(b, &p); });
  sound->Position3D = p;
  return 0;
}

int SetSound3DRadius(float radius, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  float r = radius * PerMetre();
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DReach(b, r); });
  sound->Radius3D = r;
  return 0;
}

int SetSound3DInnerRadius(float radius, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  float r = radius * PerMetre();
  // Unlike the outer radius, the inner one goes to the buffers alone; this function stores no copy
  // in the handle.
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DInnerReach(b, r); });
  return 0;
}

int SetSound3DVelocity(Vector3F velocity, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  Vector3F v = Scaled(velocity, PerMetre());
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DSpeed(b, &v); });
  sound->Velocity3D = v;
  return 0;
}

int SetSound3DConeAngles(float inner, float outer, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  inner = Bound(inner);
  outer = Bound(outer);
  // The swap comes after the limits, so the buffers get 0 <= inner <= outer <= one turn. Inner 7
  // and outer 1 first become 6.2831855 and 1, and then change places.
  if (inner > outer) std::swap(inner, outer);
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DConeAngles(b, inner, outer); });
  return 0;
}

int SetSound3DConeVolumes(float inner, float outer, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DConeGains(b, inner, outer); });
  return 0;
}

int SetSound3DFacing(Vector3F point, Vector3F up, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  // The buffers face from their place (in metres, times one metre) to the point.
  Vector3F front = Minus(point, Scaled(sound->Position3D, SoundSystem.OneMetreScale));
  float length = Length(front);
  // The length is tested first, and || stops there, so the division never sees a zero length. The
  // cross product vanishes when up lies along the front: with up (0, 1, 0), a point straight above
  // the sound gives -1. Nothing has been changed by then.
  if (!(length >= kTinyLength) || !(Length(Cross(Scaled(front, 1.0f / length), up)) >= kTinyLength)) return -1;
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_Set3DFacing(b, &point, &up); });
  return 0;
}

int SetSound3DFacingPoint(Vector3F point, int handle) { return SetSound3DFacing(point, Vector3F{0, 1, 0}, handle); }

int SetNextPlay3DPosition(Vector3F position, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  // Only the handle is written here and the buffers stay as they are. The flag marks the value as
  // set, which a position of (0, 0, 0) could not show by itself.
  sound->NextPosition = Scaled(position, PerMetre());
  sound->NextPositionFlag = 1;
  return 0;
}

int SetNextPlay3DRadius(float radius, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  sound->NextRadius = radius * PerMetre();
  sound->NextRadiusFlag = 1;
  return 0;
}

int SetNextPlay3DVelocity(Vector3F velocity, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  sound->NextVelocity = Scaled(velocity, PerMetre());
  sound->NextVelocityFlag = 1;
  return 0;
}

// ---------------------------------------------------------------- reverb

int SetSoundReverbPreset(int preset, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  // The cast checks both ends at once: a negative preset turns into a huge unsigned number and
  // fails the test. Presets are therefore 0 to 29, and -1 stays free to mean that the parameter
  // record applies.
  if (sound == nullptr || static_cast<unsigned>(preset) >= 30u) return -1;
  sound->ReverbPreset = preset;
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_SetReverbPreset(b, preset); });
  return 0;
}

int SetSoundReverbParams(const SoundReverbParams* params, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr || params == nullptr) return -1;
  sound->ReverbPreset = -1;
  std::memcpy(sound->ReverbParams, params, sizeof(SoundReverbParams));
  EachBuffer(sound, [&](SoundBuffer* b) { SoundBuffer_SetReverb(b, sound->ReverbParams); });
  return 0;
}

int SetAllSoundsReverbPreset(int preset, int playingOnly) {
  if (static_cast<unsigned>(preset) >= 30u) return -1;
  return Sound3D_ReverbForAll(preset, nullptr, playingOnly);
}

int SetAllSoundsReverbParams(const SoundReverbParams* params, int playingOnly) {
  if (params == nullptr) return -1;
  return Sound3D_ReverbForAll(-1, params, playingOnly);
}

int QuerySoundReverbParams(SoundReverbParams* params, int handle) {
  SoundHandleData* sound = Sound3D_Find(handle);
  if (sound == nullptr) return -1;
  // A null params is accepted and copies nothing, so the call then only tells whether the handle
  // is a valid 3D sound.
  if (params != nullptr) std::memcpy(params, sound->ReverbParams, sizeof(SoundReverbParams));
  return 0;
}

int QueryReverbPresetParams(SoundReverbParams* params, int preset) {
  if (!SoundPlatform_IsOpen() || static_cast<unsigned>(preset) >= 30u) return -1;
  return SoundPlatform_ReverbPreset(params, preset) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- listener

int SetListenerPlacement(Vector3F position, Vector3F point, Vector3F up) {
  if (!SoundPlatform_IsOpen()) return -1;
  Vector3F toPoint = Minus(point, position);
  if (!(Length(toPoint) >= kTinyLength)) return -1;
  Vector3F front = Normal(toPoint);
  // The caller's up need not be at a right angle to the front; it is rebuilt from the side. With
  // front (0, 0, 1) and up (0, 1, 1), side is (-1, 0, 0) and the new up is (0, 1, 0).
  Vector3F side = Cross(front, up);
  if (!(Length(side) >= kTinyLength)) return -1;  // up along the front: no side
  Vector3F newUp = Normal(Cross(side, front));
  side = Normal(side);
  Vector3F p = Scaled(position, PerMetre());
  SoundListener& l = SoundSystem.Listener;
  // Small moves are compared with the last stored placement, not with the last call. A slow drift
  // therefore adds up and gets through once an axis differs by 0.001 or more.
  if (Same(p, l.Position) && Same(front, l.Front) && Same(newUp, l.Up)) return 0;
  l.Position = p;
  l.Front = front;
  l.Up = newUp;
  l.Side = side;
  // The platform call takes no arguments and reads SoundSystem.Listener, so the fields above must
  // be stored first. The refresh comes last so that the sounds are worked out against the new
  // listener.
  if (SoundPlatform_SetListenerPlacement() < 0) return -1;
  Refresh3DSounds();
  return 0;
}

int SetListenerPlacementPoint(Vector3F position, Vector3F point) {
  return SetListenerPlacement(position, point, Vector3F{0, 1, 0});
}

int SetListenerVelocity(Vector3F velocity) {
  if (!SoundPlatform_IsOpen()) return -1;
  Vector3F v = Scaled(velocity, PerMetre());
  if (Same(v, SoundSystem.Listener.Velocity)) return 0;
  // Here the platform gets the value as an argument, so the stored velocity changes only after it
  // has accepted it.
  if (SoundPlatform_SetListenerVelocity(v) < 0) return -1;
  SoundSystem.Listener.Velocity = v;
  Refresh3DSounds();
  return 0;
}

int SetListenerConeAngles(float inner, float outer) {
  if (!SoundPlatform_IsOpen()) return -1;
  inner = Bound(inner);
  outer = Bound(outer);
  if (inner > outer) std::swap(inner, outer);
  SoundListener& l = SoundSystem.Listener;
  if (std::fabs(inner - l.InnerAngle) < 0.001f && std::fabs(outer - l.OuterAngle) < 0.001f) return 0;
  l.InnerAngle = inner;
  l.OuterAngle = outer;
  if (SoundPlatform_SetListenerConeAngles(inner, outer) < 0) return -1;
  Refresh3DSounds();
  return 0;
}

int SetListenerConeVolumes(float inner, float outer) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundListener& l = SoundSystem.Listener;
  if (std::fabs(inner - l.InnerVolume) < 0.001f && std::fabs(outer - l.OuterVolume) < 0.001f) return 0;
  l.InnerVolume = inner;
  l.OuterVolume = outer;
  if (SoundPlatform_SetListenerConeVolumes(inner, outer) < 0) return -1;
  Refresh3DSounds();
  return 0;
}

int SoundPlatform_SetListenerPlacement() {
  SoundListenerPlatform.Front = SoundSystem.Listener.Front;
  SoundListenerPlatform.Top = SoundSystem.Listener.Up;
  SoundListenerPlatform.Position = SoundSystem.Listener.Position;
  return 0;
}

int SoundPlatform_SetListenerVelocity(Vector3F velocity) {
  SoundListenerPlatform.Velocity = velocity;
  return 0;
}

// ---------------------------------------------------------------- refresh and tick

int Refresh3DSounds() {
  if (!SoundPlatform_IsOpen()) return -1;
  SOUND_LOCK(SoundSystem.List3DLock);
  EachHandle(SoundSystem.List3DHead, [](SoundHandleData* sound) {
    EachBuffer(sound, [](SoundBuffer* b) {
      // Each buffer is marked, idle ones included, but only valid 3D buffers that are active have
      // their 3D values applied at once.
      b->Dirty3D = 1;
      if (b->Valid && b->Is3D && SoundBuffer_IsActive(b) == 1) SoundBuffer_Apply3D(b, 0);
    });
  });
  LeaveLock(&SoundSystem.List3DLock);
  return 0;
}

int Update3DSounds() {
  if (!SoundPlatform_IsOpen()) return -1;
  SOUND_LOCK(SoundSystem.Playing3DLock);
  HandleListNode* node = SoundSystem.Playing3DHead.Next;
  while (node != nullptr && node->Next != nullptr) {
    SoundHandleData* sound = static_cast<SoundHandleData*>(node->Data);
    bool needsCycles = false;
    // In block mode no buffer is cycled, so needsCycles stays false and every sound leaves the
    // playing list.
    if (!BlockMode()) {
      EachBuffer(sound, [&](SoundBuffer* b) {
        // A result of 0 from any valid buffer keeps the sound listed. There is no early exit, so
        // the sound's other buffers are cycled too.
        if (b->Valid && SoundBuffer_Cycle3D(b) == 0) needsCycles = true;
      });
    }
    if (needsCycles) {
      node = node->Next;
      continue;
    }
    sound->InPlaying3DList = 0;
    UnlinkHandleNode(&sound->Playing3DNode);
    // The node just unlinked can no longer be used to find the next one, so the walk restarts at
    // the head. Sounds that stay may be cycled again in the same call. The loop still ends,
    // because each restart follows a removal.
    node = SoundSystem.Playing3DHead.Next;
  }
  LeaveLock(&SoundSystem.Playing3DLock);
  return 0;
}
