// Korvan: the beep (KvSoundBeep.cpp). 0 or -1.
#pragma once

#include "KvSound.h"

// The three play buffers, made at start-up and released at shut-down.
int CreateBeepBuffers();
int ReleaseBeepBuffers();
int StartBeep();
int StopBeep();
int SetBeepFrequency(int frequency);  // 1-22,050 Hz
// Writes the next 5,512 frames of record `index` (0-2) at its write position.
int RefillBeepBuffer(int index);
// The beep's part of the stream refill: refills the records that play and
// ends the 16 ms fades that are due. The caller holds the "Sound" kind's lock.
int Beep_Service();
// PauseAllSounds' part: halts (pause) or restarts looping (0) the buffer of
// a sounding beep. The caller holds the "Sound" kind's lock.
int Beep_Pause(int pause);
