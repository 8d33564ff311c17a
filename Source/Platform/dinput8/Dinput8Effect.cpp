// Korvan platform layer: DirectInput force-feedback effects, played as the
// device's rumble: constant and ramp forces drive the low-frequency motor,
// periodic effects the high-frequency one, each at its magnitude times its
// gain. Direction and envelope are checked and kept out of the motors, which
// cannot render them. As in DirectInput, effects play only while the device
// is acquired exclusively, and stop when it is not.
#include "dinput8/Dinput8.h"

#include <cstdlib>

namespace dinput8 {

namespace {

// Types outside this list count as non-periodic. The answer picks the motor in the constructor and
// the parameter block that SetParametersLocked expects.
bool Effect_IsPeriodic(const GUID& type) {
  return Dinput_SameGuid(type, GUID_Square) || Dinput_SameGuid(type, GUID_Sine) || Dinput_SameGuid(type, GUID_Triangle) ||
         Dinput_SameGuid(type, GUID_SawtoothUp) || Dinput_SameGuid(type, GUID_SawtoothDown);
}

// Negates in 64 bits because the lowest LONG has no positive LONG counterpart: -2147483648 becomes
// 2147483648, which the callers' limit of 10000 then refuses.
DWORD Effect_Magnitude(LONG value) { return static_cast<DWORD>(value < 0 ? -static_cast<int64_t>(value) : value); }

}  // namespace

Effect::Effect(Device* device, const GUID& type) : device_(device), type_(type) {
  motor_ = Effect_IsPeriodic(type) ? 1 : 0;
  // The effect keeps its device alive; the matching release is the one in Release.
  device_->AddRef();
}

HRESULT STDMETHODCALLTYPE Effect::QueryInterface(REFIID iid, void** object) {
  return Dinput_Query<IDirectInputEffect>(this, IID_IDirectInputEffect, iid, object);
}

ULONG STDMETHODCALLTYPE Effect::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE Effect::Release() {
  ULONG left = --refs_;
  if (left != 0) return left;
  {
    // The block ends the lock before device_->Release(), so the device is not released, and
    // possibly destroyed, with the mutex still held.
    std::lock_guard<std::mutex> hold(Dinput_Lock());
    // The old state is saved because the motors need updating only if this effect was playing. The
    // flag is cleared and the effect taken off the device before that update, so it no longer
    // counts.
    bool wasPlaying = playing_;
    playing_ = false;
    device_->RemoveEffectLocked(this);
    if (wasPlaying) device_->UpdateRumbleLocked(true);
  }
  device_->Release();
  delete this;
  return 0;
}

HRESULT STDMETHODCALLTYPE Effect::GetEffectGuid(GUID* type) {
  if (type == nullptr) return E_POINTER;
  *type = type_;
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Effect::SetParameters(LPCDIEFFECT effect, DWORD flags) {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  // The work sits in a Locked method because the mutex is not recursive: SetParametersLocked may
  // go on to start the effect, and calling Start from there would lock twice.
  return SetParametersLocked(effect, flags);
}

// Checks every part named by `flags` before changing anything, so a refused
// call leaves the effect as it was.
HRESULT Effect::SetParametersLocked(LPCDIEFFECT p, DWORD flags) {
  if (p == nullptr) return E_POINTER;
  if (p->dwSize != sizeof(DIEFFECT) && p->dwSize != DIEFFECT_DX5_SIZE) return DIERR_INVALIDPARAM;
  if ((flags & ~(DIEP_ALLPARAMS | DIEP_START | DIEP_NORESTART | DIEP_NODOWNLOAD)) != 0) return DIERR_INVALIDPARAM;
  // The DirectX 5 structure ends before dwStartDelay, so reading that field would run past the
  // caller's memory.
  if (p->dwSize == DIEFFECT_DX5_SIZE && (flags & DIEP_STARTDELAY) != 0) return DIERR_INVALIDPARAM;
  if ((flags & DIEP_GAIN) != 0 && p->dwGain > 10000) return DIERR_INVALIDPARAM;
  if ((flags & DIEP_TRIGGERBUTTON) != 0 && p->dwTriggerButton != DIEB_NOTRIGGER) return DIERR_UNSUPPORTED;
  if ((flags & (DIEP_AXES | DIEP_DIRECTION | DIEP_TRIGGERBUTTON)) != 0) {
    // Masking both bits and comparing with each one accepts exactly one way of naming objects;
    // neither or both is refused.
    DWORD naming = p->dwFlags & (DIEFF_OBJECTIDS | DIEFF_OBJECTOFFSETS);
    if (naming != DIEFF_OBJECTIDS && naming != DIEFF_OBJECTOFFSETS) return DIERR_INVALIDPARAM;
  }
  if ((flags & DIEP_AXES) != 0) {
    if (p->cAxes == 0 || p->cAxes > 2 || p->rgdwAxes == nullptr) return DIERR_INVALIDPARAM;
    for (DWORD i = 0; i < p->cAxes; ++i) {
      // Each axis must exist on the device, looked up by data offset or by object id as dwFlags
      // says.
      if (device_->FindEffectAxisLocked(p->rgdwAxes[i], (p->dwFlags & DIEFF_OBJECTOFFSETS) != 0) == nullptr) {
        return DIERR_INVALIDPARAM;
      }
    }
  }
  if ((flags & DIEP_DIRECTION) != 0) {
    DWORD system = p->dwFlags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL);
    if (system != DIEFF_CARTESIAN && system != DIEFF_POLAR && system != DIEFF_SPHERICAL) return DIERR_INVALIDPARAM;
    if (p->cAxes == 0 || p->rglDirection == nullptr) return DIERR_INVALIDPARAM;
  }
  // A null envelope is accepted and means there is none.
  if ((flags & DIEP_ENVELOPE) != 0 && p->lpEnvelope != nullptr) {
    const DIENVELOPE* e = p->lpEnvelope;
    if (e->dwSize != sizeof(DIENVELOPE) || e->dwAttackLevel > 10000 || e->dwFadeLevel > 10000) return DIERR_INVALIDPARAM;
  }
  // Kept in a local until all checks have passed, since a later one can still refuse the call.
  // Without new type-specific parameters it stays at the present value.
  LONG magnitude = magnitude_;
  if ((flags & DIEP_TYPESPECIFICPARAMS) != 0) {
    if (p->lpvTypeSpecificParams == nullptr) return DIERR_INVALIDPARAM;
    if (Effect_IsPeriodic(type_)) {
      if (p->cbTypeSpecificParams != sizeof(DIPERIODIC)) return DIERR_INVALIDPARAM;
      const auto* periodic = static_cast<const DIPERIODIC*>(p->lpvTypeSpecificParams);
      if (periodic->dwMagnitude > 10000) return DIERR_INVALIDPARAM;
      magnitude = static_cast<LONG>(periodic->dwMagnitude);
    } else if (Dinput_SameGuid(type_, GUID_RampForce)) {
      if (p->cbTypeSpecificParams != sizeof(DIRAMPFORCE)) return DIERR_INVALIDPARAM;
      const auto* ramp = static_cast<const DIRAMPFORCE*>(p->lpvTypeSpecificParams);
      // A ramp plays at one steady level, the stronger of its two ends: -8000 to 3000 gives 8000.
      DWORD a = Effect_Magnitude(ramp->lStart), b = Effect_Magnitude(ramp->lEnd);
      if (a > 10000 || b > 10000) return DIERR_INVALIDPARAM;
      magnitude = static_cast<LONG>(a > b ? a : b);
    } else {
      // Any type that is neither periodic nor a ramp is read as a constant force. Its sign is
      // dropped, so -5000 and 5000 play alike.
      if (p->cbTypeSpecificParams != sizeof(DICONSTANTFORCE)) return DIERR_INVALIDPARAM;
      DWORD m = Effect_Magnitude(static_cast<const DICONSTANTFORCE*>(p->lpvTypeSpecificParams)->lMagnitude);
      if (m > 10000) return DIERR_INVALIDPARAM;
      magnitude = static_cast<LONG>(m);
    }
  }
  bool exclusive = device_->ExclusiveAcquiredLocked();
  if ((flags & DIEP_START) != 0 && !exclusive) return DIERR_NOTEXCLUSIVEACQUIRED;

  if ((flags & DIEP_DURATION) != 0) duration_ = p->dwDuration;
  if ((flags & DIEP_GAIN) != 0) gain_ = p->dwGain;
  if ((flags & DIEP_STARTDELAY) != 0) startDelay_ = p->dwStartDelay;
  // The axes themselves are not stored, just the fact that valid ones were named; StartLocked and
  // Download ask for it.
  if ((flags & DIEP_AXES) != 0) axesSet_ = true;
  if ((flags & DIEP_TYPESPECIFICPARAMS) != 0) {
    paramsSet_ = true;
    magnitude_ = magnitude;
  }
  if ((flags & DIEP_START) != 0) return StartLocked(1, 0);
  // A new gain or magnitude reaches a playing effect here. A new duration or start delay waits for
  // the next start, where StartLocked works out the times.
  device_->UpdateRumbleLocked(true);
  // The whole "or" is the condition. DI_DOWNLOADSKIPPED is a success code: the parameters are
  // stored although the device is not held exclusively.
  return exclusive || (flags & DIEP_NODOWNLOAD) != 0 ? DI_OK : DI_DOWNLOADSKIPPED;
}

HRESULT STDMETHODCALLTYPE Effect::Start(DWORD iterations, DWORD flags) {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  return StartLocked(iterations, flags);
}

HRESULT Effect::StartLocked(DWORD iterations, DWORD flags) {
  if (iterations == 0 || (flags & ~(DIES_SOLO | DIES_NODOWNLOAD)) != 0) return DIERR_INVALIDPARAM;
  if (!device_->ExclusiveAcquiredLocked()) return DIERR_NOTEXCLUSIVEACQUIRED;
  if (!axesSet_ || !paramsSet_) return DIERR_INCOMPLETEEFFECT;
  if ((flags & DIES_SOLO) != 0) device_->StopEffectsLocked(this);
  uint64_t now = Dinput_NowMs();
  // Delay and duration are in microseconds, the clock in milliseconds. The delay rounds down: 2500
  // becomes 2 ms.
  startAt_ = now + startDelay_ / 1000;
  playUntil_ = 0;
  if (duration_ != INFINITE && iterations != INFINITE) {
    // The duration rounds up, so a very short effect still lasts a millisecond: 1500 microseconds
    // become 2 ms, and three iterations 6 ms. The start delay is counted once, not per iteration.
    // A playUntil_ of 0 means no end.
    playUntil_ = startAt_ + (static_cast<uint64_t>(duration_) + 999) / 1000 * iterations;
  }
  playing_ = true;
  device_->UpdateRumbleLocked(true);
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Effect::Stop() {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (!device_->ExclusiveAcquiredLocked()) return DIERR_NOTEXCLUSIVEACQUIRED;
  playing_ = false;
  device_->UpdateRumbleLocked(true);
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Effect::GetEffectStatus(LPDWORD flags) {
  if (flags == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  *flags = PlayingLocked(Dinput_NowMs()) ? DIEGES_PLAYING : 0;
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Effect::Download() {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (!device_->ExclusiveAcquiredLocked()) return DIERR_NOTEXCLUSIVEACQUIRED;
  // Nothing is sent to the device; the call just reports whether the effect could be started.
  return axesSet_ && paramsSet_ ? DI_OK : DIERR_INCOMPLETEEFFECT;
}

HRESULT STDMETHODCALLTYPE Effect::Unload() {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  // Unlike Stop, this needs no exclusive access.
  bool wasPlaying = playing_;
  playing_ = false;
  if (wasPlaying) device_->UpdateRumbleLocked(true);
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Effect::Initialize(HINSTANCE, DWORD, const GUID&) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Effect::GetParameters(LPDIEFFECT, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Effect::Escape(DIEFFESCAPE*) { return DIERR_UNSUPPORTED; }

// The end time is compared here because playing_ stays set when an effect runs out. An effect in
// its start delay counts as playing, while LevelLocked gives 0 for it.
bool Effect::PlayingLocked(uint64_t now) const { return playing_ && (playUntil_ == 0 || now < playUntil_); }

DWORD Effect::LevelLocked() const {
  if (Dinput_NowMs() < startAt_) return 0;  // still in its start delay
  // Magnitude 8000 at gain 5000 gives 4000, on a scale where 10000 is full strength.
  return static_cast<DWORD>(static_cast<uint64_t>(magnitude_) * gain_ / 10000);
}

// Milliseconds to the end, including what is left of the start delay. It does not look at
// playing_, so the answer means something only while PlayingLocked holds.
DWORD Effect::RemainingLocked(uint64_t now) const {
  if (playUntil_ == 0) return INFINITE;
  return playUntil_ > now ? static_cast<DWORD>(playUntil_ - now) : 0;
}

}  // namespace dinput8
