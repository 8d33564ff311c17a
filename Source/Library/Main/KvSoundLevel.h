// Korvan: what a "Sound" handle sounds like and where it stands: volume (as
// a 0-255 number or 0-10000), pan, frequency, each now or for the next start
// only; play positions and lengths in bytes, frames and milliseconds; the
// settings the loaders take for sounds created later. 0 success, -1 failure
// unless noted.
#pragma once

#include <cstdint>

int ChangeSoundVolume(int volume, int handle);
int ChangeSoundChannelVolume(int channel, int volume, int handle);
int AssignSoundVolume(int volume, int handle);
int AssignSoundChannelVolume(int channel, int volume, int handle);
int ChangeNextPlayVolume(int volume, int handle);
int ChangeNextPlayChannelVolume(int channel, int volume, int handle);
int AssignNextPlayVolume(int volume, int handle);
int AssignNextPlayChannelVolume(int channel, int volume, int handle);
int QuerySoundChannelVolume(int channel, int handle);        // gain + 10000
int QuerySoundChannelVolumeNumber(int channel, int handle);  // 0-256
int QuerySoundVolume(int handle);
int QuerySoundVolumeNumber(int handle);
int SetSoundVolumeCurveFlag(int flag);
int ChangeSoundPan(int pan, int handle);
int ChangeNextPlayPan(int pan, int handle);
int AssignSoundPan(int pan, int handle);
int AssignNextPlayPan(int pan, int handle);
int QuerySoundPan(int handle);
int AssignSoundFrequency(int frequency, int handle);
int ResetSoundFrequency(int handle);
int AssignNextPlayFrequency(int frequency, int handle);
int QuerySoundFrequency(int handle);

int64_t QuerySoundPositionBytes(int handle);
int64_t QuerySoundPosition(int handle);
int64_t QuerySoundTimeMs(int handle);
int64_t QuerySoundLengthMs(int handle);
int MoveSoundPositionBytes(int64_t bytes, int handle);
int MoveSoundPosition(int64_t frames, int handle);
int SeekSoundToMs(int64_t milliseconds, int handle);
uint64_t FramesToMilliseconds(uint64_t rate, uint64_t frames);
uint64_t MillisecondsToFrames(uint64_t rate, uint64_t milliseconds);

// Loop areas in sample frames or milliseconds (-1 clears). A loop start makes
// the sound loop endlessly from it; a loop end is where playback leaves the
// area. A sound holding decoded PCM is made a streamed sound first.
int SetSoundLoopStart(int64_t frames, int handle);
int SetSoundLoopEnd(int64_t frames, int handle);
int SetSoundLoopStartMs(int64_t milliseconds, int handle);
int SetSoundLoopEndMs(int64_t milliseconds, int handle);
int SetSoundLoopArea(int64_t start, int64_t end, int handle);
int SetSoundLoopAreaMs(int64_t start, int64_t end, int handle);
int QuerySoundLoopArea(int64_t* start, int64_t* end, int handle);
int QuerySoundLoopAreaMs(int64_t* start, int64_t* end, int handle);
// Remakes a handle holding decoded PCM as a streamed handle of the same
// value, keeping its volume, position, frequency and pan.
int ConvertSoundToStream(int handle);

int SetSoundCreateDataKind(int kind);
int SetSoundCreateLoopIgnored(int flag);
int SetSoundCreateLoopSamples(int64_t start, int64_t end);
int SetSoundCreateLoopMs(int64_t start, int64_t end);
int SetSoundDecoderSkipFlags(int flags);
int SetSoundMixerPositionFlag(int flag);

// The conversions of the caller scales (the volume-curve flag chooses k).
int VolumeNumberToGain(int volume);
int GainToVolumeNumber(int gain);
int PanNumberToPan(int pan);
