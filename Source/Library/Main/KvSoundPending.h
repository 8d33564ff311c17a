// Korvan: the entries of sound areas not built yet that the sound system,
// the SoundBuffer layer and the kind registration call. Each carries the name
// its area gives it; a platform sound-buffer operation fails (-1; there is no
// DirectSound or XAudio2 buffer before that area exists), a step or release
// does nothing. When an area lands, delete its block here and in
// KvSoundPending.cpp.
#pragma once

#include "KvSound.h"
#include "KvSoundPlatform.h"

// ---- sound handles
int DeleteAllSounds();
