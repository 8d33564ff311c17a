// Korvan: the not-yet-built sound areas' entries (see KvSoundPending.h).
#include "KvSoundPending.h"

// ---- sound handles: the records hold nothing of their own yet
int DeleteAllSounds() {
  DeleteAllHandles(KV_HANDLEKIND_SOUND, nullptr);
  SoundSystem.OneShotSound = -1;
  return 0;
}
