// Korvan: the Direct3D 9 back end's operations, until the back end itself
// fills them: every one fails (-1) or does nothing, so no caller mistakes the
// missing back end for a working one.
#include "KvGraphicsWin.h"

#define KV_BACKEND_INT(name, params, args) \
  int D3D9_##name params { return -1; }
#define KV_BACKEND_VOID(name, params, args) \
  void D3D9_##name params {}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "KvGraphicsBackendList.h"
#pragma GCC diagnostic pop
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID

int D3D9_StartUpLate() { return -1; }
int D3D9_ShutDown() { return 0; }
