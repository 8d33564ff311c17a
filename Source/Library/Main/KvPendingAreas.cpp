// Korvan: the pending bodies of KvPendingAreas.h: nothing is loaded or
// played, and every entry that would produce something fails.
#include "KvPendingAreas.h"

int LoadSoundFile(const char*, int, int) { return -1; }
int StartSound(int, int, int) { return -1; }
void DeleteSoundHandle(int) {}
