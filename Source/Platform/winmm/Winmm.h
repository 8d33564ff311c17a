// Korvan platform layer: winmm.dll (multimedia clock, joysticks).
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace winmm {
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD WINAPI timeGetTime();
// Timer resolution: 1 ms to 1,000,000 ms, and Linux's timers already run at
// 1 ms, so a period request in that range is granted as it stands.
MMRESULT WINAPI timeGetDevCaps(TIMECAPS* caps, UINT size);
MMRESULT WINAPI timeBeginPeriod(UINT period);
MMRESULT WINAPI timeEndPeriod(UINT period);
// Joysticks (WinmmJoystick.cpp): ids 0-15 are the attached game controllers in
// order of attachment; a missing one answers JOYERR_UNPLUGGED.
MMRESULT WINAPI joyGetDevCapsW(UINT_PTR joystickId, JOYCAPSW* caps, UINT size);
MMRESULT WINAPI joyGetPosEx(UINT joystickId, JOYINFOEX* info);
// waveOut (WinmmWaveOut.cpp) over the audio output core: the wave mapper
// (device 0), PCM or float formats, CALLBACK_FUNCTION or none. WOM_DONE
// arrives on the device's callback thread; writing from the callback is
// allowed. waveOutReset returns once every WOM_DONE was delivered.
MMRESULT WINAPI waveOutOpen(LPHWAVEOUT waveOut, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags);
MMRESULT WINAPI waveOutClose(HWAVEOUT waveOut);
MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT waveOut, WAVEHDR* header, UINT size);
MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT waveOut, WAVEHDR* header, UINT size);
MMRESULT WINAPI waveOutWrite(HWAVEOUT waveOut, WAVEHDR* header, UINT size);
MMRESULT WINAPI waveOutReset(HWAVEOUT waveOut);
// MCI (WinmmMci.cpp): the "sequencer" device over FluidSynth: MCI_OPEN (type
// and element), MCI_STATUS (port, position in ms), MCI_SET (milliseconds),
// MCI_PLAY (from the start, notify), MCI_STOP, MCI_CLOSE.
MCIERROR WINAPI mciSendCommandW(MCIDEVICEID id, UINT message, DWORD_PTR flags, DWORD_PTR parameter);
// Test hook: the soundfont the next MCI_OPEN loads (null: the system's).
void Mci_SetSoundFont(const char* path);
}  // namespace winmm
