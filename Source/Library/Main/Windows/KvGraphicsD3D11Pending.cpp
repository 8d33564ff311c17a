// Korvan: the Direct3D 11 back end's operations, until the back end itself
// fills them: every one fails (-1) or does nothing, so no caller mistakes the
// missing back end for a working one.
#include "KvGraphicsWin.h"

#define KV_BACKEND_INT(name, params, args) \
  int D3D11_##name params { return -1; }
#define KV_BACKEND_VOID(name, params, args) \
  void D3D11_##name params {}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "KvGraphicsBackendList.h"
#pragma GCC diagnostic pop
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID

int D3D11_StartUpLate() { return -1; }
int D3D11_ShutDown() { return 0; }
int D3D11_QueryVideoMemory(uint64_t*, uint64_t*) { return -1; }
