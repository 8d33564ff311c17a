// Korvan: the platform sound-buffer entries of the SoundBuffer layer. Each
// goes to the XAudio2 half while XAudio2 is the open output, else to the
// DirectSound half; the library's own 3D model (DirectSound and block mode)
// lives here too.
#include <algorithm>
#include <cmath>

#include "KvSoundPlatform.h"
#include "KvSoundXAudio2.h"

namespace {

// The route is worked out again on each call from the global output state; no buffer records which
// half it belongs to. SoundBufferPlatform_Release therefore looks at the buffer's own members
// first.
inline bool UsesX() { return SoundPlatform_UsesXAudio2() != 0; }

// Lengths below this are taken as zero: the direction of such a vector is
// not defined, so it never reaches the cone or the pan.
constexpr float kTinyLength = 1e-6f;

}  // namespace

// Selecting XAudio2 is not enough: the engine must be ready and an output object must exist. If
// one of the three is lacking, calls go to the DirectSound half.
int SoundPlatform_UsesXAudio2() {
  return SoundOutput.XAudio2Selected && SoundSystem.XAudio2Ready && SoundOutput.OutputObject != nullptr ? 1 : 0;
}

// The DirectSound half gets no is3D, because 3D there comes out as plain volume and pan through
// SoundBuffer_ApplyOwn3D.
int SoundBufferPlatform_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share,
                               int is3D) {
  if (UsesX()) return XAudio2Buffer_Create(buffer, byteSize, format, share, is3D);
  return DirectSoundBuffer_Create(buffer, byteSize, format, share);
}

// The fields are filled for both outputs, since SoundBuffer_ApplyOwn3D also reads AudibleRadius.
// They are set before the XAudio2 half is called, so that it finds them complete. A shared buffer
// hands its values on, so a duplicate starts with the same reach and cone.
int SoundBufferPlatform_Setup3D(SoundBuffer* buffer, SoundBuffer* share, int is3D) {
  if (!is3D) return 0;
  if (share != nullptr) {
    buffer->AudibleRadius = share->AudibleRadius;
    buffer->InnerRadius = share->InnerRadius;
    buffer->ConeInnerAngle = share->ConeInnerAngle;
    buffer->ConeOuterAngle = share->ConeOuterAngle;
    buffer->ConeInnerVolume = share->ConeInnerVolume;
    buffer->ConeOuterVolume = share->ConeOuterVolume;
  } else {
    // The emitter cone's start values: no cone (both angles 0), inside
    // volume 0, outside volume 1.
    buffer->AudibleRadius = 14.0f;
    buffer->InnerRadius = 2.0f;
    buffer->ConeInnerAngle = 0.0f;
    buffer->ConeOuterAngle = 0.0f;
    buffer->ConeInnerVolume = 0.0f;
    buffer->ConeOuterVolume = 1.0f;
  }
  if (UsesX()) return XAudio2Buffer_Setup3D(buffer, share);
  return 0;
}

int SoundBufferPlatform_HasOutput(SoundBuffer* buffer) { return buffer->PlatformBuffer != nullptr ? 1 : 0; }

// With XAudio2 the answer comes from the buffer's Playing field; -1 tells a buffer without output
// apart from a stopped one, which gives 0.
int SoundBufferPlatform_IsActive(SoundBuffer* buffer) {
  if (UsesX()) return buffer->PlatformBuffer != nullptr ? buffer->Playing : -1;
  return DirectSoundBuffer_IsActive(buffer);
}

// loop is passed to the DirectSound half alone; the XAudio2 half is given just the buffer.
int SoundBufferPlatform_Start(SoundBuffer* buffer, int loop) {
  if (UsesX()) return XAudio2Buffer_Start(buffer);
  return DirectSoundBuffer_Start(buffer, loop);
}

int SoundBufferPlatform_Halt(SoundBuffer* buffer, int flag) {
  if (UsesX()) return XAudio2Buffer_Halt(buffer, flag);
  return DirectSoundBuffer_Halt(buffer);
}

// With XAudio2 the result is 2, neither success nor -1, and the pointers and lengths stay
// unwritten, so a caller must check for it before using them.
int SoundBufferPlatform_MapRegion(SoundBuffer* buffer, int offset, int count, void** pointer1, int* length1,
                                  void** pointer2, int* length2) {
  if (UsesX()) return 2;
  return DirectSoundBuffer_MapRegion(buffer, offset, count, pointer1, length1, pointer2, length2);
}

// The counterpart for XAudio2 is a mirror step: the two parts that were written are handed over
// here, so a write without this call does not reach that half.
int SoundBufferPlatform_UnmapRegion(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2) {
  if (UsesX()) return XAudio2Buffer_Mirror(buffer, pointer1, length1, pointer2, length2);
  return DirectSoundBuffer_UnmapRegion(buffer, pointer1, length1, pointer2, length2);
}

// 2 again means that the platform has no answer and that both cursors were left as they were.
int SoundBufferPlatform_ReadCursor(SoundBuffer* buffer, int* playCursor, int* writeCursor) {
  if (UsesX()) return 2;
  return DirectSoundBuffer_ReadCursor(buffer, playCursor, writeCursor);
}

int SoundBufferPlatform_MoveCursor(SoundBuffer* buffer, int bytePosition) {
  if (UsesX()) return XAudio2Buffer_MoveCursor(buffer, bytePosition);
  return DirectSoundBuffer_MoveCursor(buffer, bytePosition);
}

int SoundBufferPlatform_SetRate(SoundBuffer* buffer, int frequency) {
  if (UsesX()) return XAudio2Buffer_SetRate(buffer, frequency);
  return DirectSoundBuffer_SetRate(buffer, frequency);
}

int SoundBufferPlatform_ReadRate(SoundBuffer* buffer, int* frequency) {
  if (UsesX()) return 2;
  return DirectSoundBuffer_ReadRate(buffer, frequency);
}

int SoundBufferPlatform_ApplyGains(SoundBuffer* buffer) {
  if (UsesX()) return XAudio2Buffer_ApplyGains(buffer);
  return DirectSoundBuffer_ApplyGains(buffer);
}

// When the library mixes in software (SelfMixing or CaptureMode), the own model is used even with
// XAudio2 open, because its result goes into the buffer's volume factor and pan.
int SoundBufferPlatform_Apply3D(SoundBuffer* buffer) {
  if (UsesX() && !SoundSystem.SelfMixing && !SoundSystem.CaptureMode) return XAudio2Buffer_Apply3D(buffer);
  return SoundBuffer_ApplyOwn3D(buffer);
}

// Reduces the 3D state to two numbers, VolumeFactor3D and Pan3D, and lets SoundBuffer_ApplyGains
// bring them into effect. The cone used is the listener's; the buffer's own cone fields are not
// read here.
int SoundBuffer_ApplyOwn3D(SoundBuffer* buffer) {
  const SoundListener& listener = SoundSystem.Listener;
  Vector3F d{buffer->Position3D.x - listener.Position.x, buffer->Position3D.y - listener.Position.y,
             buffer->Position3D.z - listener.Position.z};
  float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // The floor keeps distance above 0, so an AudibleRadius of 0 takes the silent branch below
  // instead of dividing 0 by 0.
  float distance = std::max(length, 1e-13f);
  // Falls off in a straight line: with radius 14, distance 7 gives 0.5, and 14 or more gives 0.
  float distanceFactor = distance > buffer->AudibleRadius ? 0.0f : 1.0f - distance / buffer->AudibleRadius;
  float coneVolume = listener.InnerVolume;
  float pan = 0.0f;
  if (length >= kTinyLength) {  // at the listener: inside every cone and centred
    Vector3F u{d.x / distance, d.y / distance, d.z / distance};
    // Rounding can push the product slightly past 1, where acos gives NaN; the clamp prevents
    // that.
    float dot = std::clamp(listener.Front.x * u.x + listener.Front.y * u.y + listener.Front.z * u.z, -1.0f, 1.0f);
    // Doubled because the cone angles are full openings: a source 45 degrees off the front has a =
    // 90 degrees, in radians.
    float a = 2.0f * std::acos(dot);
    if (a < listener.InnerAngle) {
      coneVolume = listener.InnerVolume;
    } else if (a > listener.OuterAngle) {
      coneVolume = listener.OuterVolume;
    } else if (listener.OuterAngle > listener.InnerAngle) {
      // Blends between the two volumes: with angles 1 and 2, volumes 1 and 0.5, a = 1.5 gives
      // 0.75. Equal angles never get here, so the division is by more than 0; they keep
      // InnerVolume from above.
      coneVolume = listener.InnerVolume + (a - listener.InnerAngle) / (listener.OuterAngle - listener.InnerAngle) *
                                              (listener.OuterVolume - listener.InnerVolume);
    }
    // The share of the direction that lies along the listener's side axis. The limit of 0.8 keeps
    // a source right beside the listener from being panned fully to one side.
    pan = std::clamp(listener.Side.x * u.x + listener.Side.y * u.y + listener.Side.z * u.z, -0.8f, 0.8f);
  }
  buffer->VolumeFactor3D = coneVolume * distanceFactor;
  buffer->Pan3D = pan;
  return SoundBuffer_ApplyGains(buffer);
}

// Without XAudio2 there is nothing to send: SoundBuffer_ApplyOwn3D reads Position3D from the
// buffer when it next runs, so 0 is returned.
int SoundBufferPlatform_SetPlace(SoundBuffer* buffer, const Vector3F* position) {
  if (UsesX()) return XAudio2Buffer_SetPlace(buffer, position);
  return 0;
}

// The own model does not use velocity, so speed has an effect with XAudio2 alone.
int SoundBufferPlatform_SetSpeed(SoundBuffer* buffer, const Vector3F* velocity) {
  if (UsesX()) return XAudio2Buffer_SetSpeed(buffer, velocity);
  return 0;
}

int SoundBufferPlatform_SetFacing(SoundBuffer* buffer, const Vector3F* front, const Vector3F* up) {
  if (UsesX()) return XAudio2Buffer_SetFacing(buffer, front, up);
  return 0;
}

int SoundBufferPlatform_SetReach(SoundBuffer* buffer, float radius) {
  if (UsesX()) return XAudio2Buffer_SetReach(buffer, radius);
  return 0;
}

int SoundBufferPlatform_SetInnerReach(SoundBuffer* buffer, float radius) {
  if (UsesX()) return XAudio2Buffer_SetInnerReach(buffer, radius);
  return 0;
}

int SoundBufferPlatform_SetConeAngles(SoundBuffer* buffer, float inner, float outer) {
  if (UsesX()) return XAudio2Buffer_SetConeAngles(buffer, inner, outer);
  return 0;
}

int SoundBufferPlatform_SetConeGains(SoundBuffer* buffer, float inner, float outer) {
  if (UsesX()) return XAudio2Buffer_SetConeGains(buffer, inner, outer);
  return 0;
}

// Reverb is passed on with XAudio2 alone; elsewhere the call succeeds without effect.
int SoundBufferPlatform_SetReverbPreset(SoundBuffer* buffer, int preset) {
  if (UsesX()) return XAudio2Buffer_SetReverbPreset(buffer, preset);
  return 0;
}

int SoundBufferPlatform_SetReverb(SoundBuffer* buffer, const void* params) {
  if (UsesX()) return XAudio2Buffer_SetReverb(buffer, params);
  return 0;
}

int SoundBufferPlatform_Cycle(SoundBuffer* buffer) {
  if (UsesX()) return XAudio2Buffer_Cycle(buffer);
  return -1;
}

// A buffer that holds XAudio2 objects must be released by that half even if the output has been
// switched or closed since, when UsesX() would already say no.
int SoundBufferPlatform_Release(SoundBuffer* buffer) {
  if (buffer->VoiceCallback != nullptr || buffer->SubmixVoice != nullptr || buffer->ReverbEffect != nullptr) {
    return XAudio2Buffer_Release(buffer);
  }
  if (UsesX()) return XAudio2Buffer_Release(buffer);
  return DirectSoundBuffer_Release(buffer);
}
