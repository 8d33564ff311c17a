// Korvan: public entries of the areas still being built (sound) that callers
// outside the library use, declared with the signatures their areas give
// them. Each pending body loads and plays nothing and reports failure. When
// an area lands, its block leaves this header and KvPendingAreas.cpp; callers
// then include the area's own header.
#pragma once

#include <cstdint>

// ---- sound
// Loads a sound file into a new "Sound" handle with bufferCount play buffers
// (sharing sourceHandle's data unless it is -1). The handle, or -1 (pending:
// always -1).
int LoadSoundFile(const char* path, int bufferCount, int sourceHandle);
// Starts the sound with a play type (0 waits for its end, 1 returns at once,
// 3 loops), from the top when fromStart is 1. 0, or -1 (pending: always -1).
int StartSound(int handle, int playType, int fromStart);
// Deletes the sound; invalid handles are ignored.
void DeleteSoundHandle(int handle);
