// Korvan: the float pixel read of the back-end layer. It cannot follow the
// plain dispatch rule (its result without a back end is four -1 values, not
// 0), so it is written out; the two device forms stay empty until their back
// ends fill them, and say so with the same four -1 values.
#include "KvBaseImage.h"
#include "KvGraphicsWin.h"

static FloatColor* Graph_NoPixelF(FloatColor* out) {
  *out = FloatColor{-1.0f, -1.0f, -1.0f, -1.0f};
  return out;
}

FloatColor* Backend_GetPixelF(FloatColor* out, int x, int y) {
  if (Backend.kind == KV_BACKEND_D3D9) return D3D9_GetPixelF(out, x, y);
  if (Backend.kind == KV_BACKEND_D3D11) return D3D11_GetPixelF(out, x, y);
  return Graph_NoPixelF(out);
}

FloatColor* D3D9_GetPixelF(FloatColor* out, int, int) { return Graph_NoPixelF(out); }
FloatColor* D3D11_GetPixelF(FloatColor* out, int, int) { return Graph_NoPixelF(out); }
