// Korvan platform: DirectSound, as far as the library uses it: the device
// object (IDirectSound), its primary and secondary buffers
// (IDirectSoundBuffer), the capability and buffer-description records, the
// flags and the device enumeration entry of "DSound.DLL".
#pragma once

#include <mmreg.h>
#include <unknwn.h>
#include <windows.h>

typedef const GUID* LPCGUID;
typedef GUID* LPGUID;

// Cooperative levels.
#define DSSCL_NORMAL 0x1u
// The level needed to change the format of the primary buffer; below it SetFormat answers
// DSERR_PRIOLEVELNEEDED.
#define DSSCL_PRIORITY 0x2u
// The levels are consecutive numbers, not bits: 3 does not mean normal plus priority. Pass exactly
// one.
#define DSSCL_EXCLUSIVE 0x3u
#define DSSCL_WRITEPRIMARY 0x4u

// Buffer capability flags (DSBUFFERDESC::dwFlags, DSBCAPS::dwFlags).
#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
// The control flags have to be chosen when the buffer is created. Without this one, SetFrequency
// fails with DSERR_CONTROLUNAVAIL; pan and volume work the same way.
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_STICKYFOCUS 0x00004000u
// Keeps the buffer audible when another application has the focus; without a focus flag it is
// muted then.
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u

#define DSBPLAY_LOOPING 0x00000001u

#define DSBSTATUS_PLAYING 0x00000001u
// The memory of the buffer was taken away. Restore gets it back but not its contents, so the sound
// data must be written again.
#define DSBSTATUS_BUFFERLOST 0x00000002u
// Comes together with the playing bit, so a looping buffer reports 0x5. Test bits instead of
// comparing the whole status.
#define DSBSTATUS_LOOPING 0x00000004u

#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

// Device capability flags (DSCAPS::dwFlags).
#define DSCAPS_PRIMARYMONO 0x00000001u
#define DSCAPS_PRIMARYSTEREO 0x00000002u
#define DSCAPS_PRIMARY8BIT 0x00000004u
#define DSCAPS_PRIMARY16BIT 0x00000008u
#define DSCAPS_CONTINUOUSRATE 0x00000010u
#define DSCAPS_EMULDRIVER 0x00000020u
#define DSCAPS_SECONDARYMONO 0x00000100u
#define DSCAPS_SECONDARYSTEREO 0x00000200u
#define DSCAPS_SECONDARY8BIT 0x00000400u
#define DSCAPS_SECONDARY16BIT 0x00000800u

// Not a rate of zero but a request to return to the rate in the buffer's own format, which is why
// it may lie below the minimum.
#define DSBFREQUENCY_ORIGINAL 0u
#define DSBFREQUENCY_MIN 100u
#define DSBFREQUENCY_MAX 200000u
// Hundredths of a decibel, and attenuation only: the maximum of 0 is the unchanged sound. The
// parentheses keep the minus sign bound to the number inside larger expressions.
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000

#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu

#define DS_OK S_OK
#define DSERR_GENERIC E_FAIL
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
// From here on the codes use DirectSound's own facility, 0x878, while the four above are plain COM
// results under another name.
#define DSERR_ALLOCATED ((HRESULT)0x8878000A)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001E)
#define DSERR_INVALIDCALL ((HRESULT)0x88780032)
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046)
#define DSERR_BADFORMAT ((HRESULT)0x88780064)
#define DSERR_NODRIVER ((HRESULT)0x88780078)
#define DSERR_ALREADYINITIALIZED ((HRESULT)0x88780082)
#define DSERR_UNINITIALIZED ((HRESULT)0x887800AA)

struct DSCAPS {
  // Has to be set to sizeof(DSCAPS) before GetCaps, which checks it to learn the layout. The 24
  // DWORD fields give 96.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
};
static_assert(sizeof(DSCAPS) == 96);

struct DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
};

struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  // Zero for the primary buffer, whose size the device decides; a secondary buffer needs a real
  // size within DSBSIZE_MIN and DSBSIZE_MAX.
  DWORD dwBufferBytes;
  DWORD dwReserved;
  // Null for the primary buffer, which gets its format through SetFormat after creation.
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};

struct IDirectSound;

struct IDirectSoundBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCaps(DSBCAPS* caps) = 0;
  // The bytes from the play cursor up to the write cursor are already committed and must not be
  // changed. The range may wrap: in a 17,640-byte buffer, play 16,000 and write 1,000 leave 1,640
  // + 1,000 = 2,640 bytes off limits.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolume(LONG* volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPan(LONG* pan) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrequency(DWORD* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(IDirectSound* device, const DSBUFFERDESC* desc) = 0;
  // A range that runs past the end comes back in two parts. In an 8,000-byte buffer, 3,000 bytes
  // from offset 6,000 give 2,000 at the first pointer and 1,000 at the start of the buffer;
  // without a wrap the second pointer is null.
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, void** pointer1, DWORD* bytes1, void** pointer2,
                                         DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPan(LONG pan) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Takes the pointers that Lock returned, with the number of bytes really written to each part.
  virtual HRESULT STDMETHODCALLTYPE Unlock(void* pointer1, DWORD bytes1, void* pointer2, DWORD bytes2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Restore() = 0;
};

struct IDirectSound : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                                      IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCaps(DSCAPS* caps) = 0;
  // The copy shares the sample memory of the original, so writing to one changes what both play,
  // while position and volume are separate.
  virtual HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                                         IDirectSoundBuffer** duplicate) = 0;
  // Has to follow creation of the device before buffers are played.
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerConfig(DWORD* config) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) = 0;
  // Needed only for an object made through CoCreateInstance; a null GUID selects the default
  // device.
  virtual HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) = 0;
};

// DirectSoundEnumerateW's callback: device GUID (null for the primary
// device), description, module name, context; FALSE stops the enumeration.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKW)(LPGUID guid, const WCHAR* description, const WCHAR* module, LPVOID context);
// Describes the entry for calls through a pointer, so calling convention and parameters must match
// the real function exactly; the compiler cannot check a cast to it.
typedef HRESULT(WINAPI* LPDIRECTSOUNDENUMERATEW)(LPDSENUMCALLBACKW callback, LPVOID context);

// {47D4D946-62E8-11CF-93BC-444553540000}
inline constexpr CLSID CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {279AFA83-4981-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA85-4981-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
