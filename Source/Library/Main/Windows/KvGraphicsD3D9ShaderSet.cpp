// Korvan: the Direct3D 9 back end's shader sets: the light-combination
// tables and the names of the base set's 2D pixel shader variants.
#include <cstring>

#include "KvGraphicsD3D9State.h"
#include "KvGraphicsLightTables.h"

D3D9LightTables D3D9Lights;

void Graphics_D3D9_ShaderArchive_BuildLightTables() {
  D3D9LightTables& t = D3D9Lights;
  Graphics_BuildLightCombinationTables(t.six, t.sixTypes, t.three, t.threeTypes, t.kinds, t.kindTypes);
}

namespace {

// Copies the template and puts each digit ('0' + value) at its position.
bool Name(const char* pattern, const int* positions, const int* values, const int* limits, int count, char* out) {
  for (int i = 0; i < count; ++i) {
    if (values[i] < 0 || values[i] >= limits[i]) return false;
  }
  std::strcpy(out, pattern);
  for (int i = 0; i < count; ++i) out[positions[i]] = static_cast<char>('0' + values[i]);
  return true;
}

}  // namespace

bool Graphics_D3D9_BaseShaderName_Untextured(int type, int ach, char* out) {
  static const int positions[2] = {15, 20}, limits[2] = {7, 2};
  const int values[2] = {type, ach};
  return Name("ps_nonetex_type0_ach0.pso", positions, values, limits, 2, out);
}

bool Graphics_D3D9_BaseShaderName_Textured(int blend, int type, int ignoreColour, int ignoreAlpha, int ach, char* out) {
  static const int positions[5] = {8, 14, 23, 33, 38}, limits[5] = {4, 7, 2, 2, 2};
  const int values[5] = {blend, type, ignoreColour, ignoreAlpha, ach};
  return Name("ps_blend0_type0_igcolor0_igtalpha0_ach0.pso", positions, values, limits, 5, out);
}
