// Korvan: the per-tick refill of streamed sounds and of the beep, run by the
// SoundProcessThread (or the message pump on one processor).
#include "KvSoundBeep.h"
#include "KvSoundHandle.h"
#include "KvSystemPending.h"

int RefillStreamSounds() {
  if (!SoundPlatform_IsOpen()) return -1;
  EnterLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock, __FILE__, __LINE__);
  EnterLock(&SoundSystem.StreamLock, __FILE__, __LINE__);
  for (HandleListNode* node = SoundSystem.StreamHead.Next; node != nullptr && node->Next != nullptr;
       node = node->Next) {
    if (static_cast<SoundHandleData*>(node->Data)->StreamActive) RefillStream(node->Handle, 0);
  }
  LeaveLock(&SoundSystem.StreamLock);
  Beep_Service();
  LeaveLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock);
  return 0;
}
