// Korvan platform layer: draws of the Direct3D 9 stand-in (D3D9Pipeline.h).
// The fixed-function pipeline is GLSL written from a key of the states that
// shape it (vertex layout, lighting, fog, stages, alpha test) and cached per
// key; values (matrices, colours, lights, fog range, texture factor) are
// uniforms. Render and sampler states go to GL at each draw where they
// differ from what GL holds.
#include <cmath>
#include <cstring>
#include <atomic>
#include <map>
#include <new>
#include <string>

#include "d3d9/D3D9Pipeline.h"
#include "d3d9/D3D9ShaderData.h"

namespace d3d9 {

using namespace glcore;

namespace {

// Attribute locations by usage.
int LocationOf(uint8_t usage, uint8_t index) {
  // The numbers here are repeated as layout(location = n) in VertexText and bound by name for
  // shader objects in Find, so all three have to change together. Transformed and untransformed
  // positions share location 0; texture coordinate 3 lands on 4 + 3 = 7. A usage with no location,
  // such as point size, gives -1 and Draw skips the element.
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_COLOR: return index < 2 ? 2 + index : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? 4 + index : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? 12 : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? 13 : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? 14 : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? 15 : -1;
    default: return -1;
  }
}

// A blob input's semantic as a declaration usage; -1 for an unknown one.
int UsageOf(const std::string& semantic) {
  // The order follows the numeric values of D3DDECLUSAGE, from POSITION = 0 to SAMPLE = 13,
  // because the index found is returned as the usage itself. Sorting or inserting names here would
  // bind shader inputs to the wrong attributes.
  static const char* kNames[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD", "TANGENT",
                                 "BINORMAL", "TESSFACTOR", "POSITIONT", "COLOR", "FOG", "DEPTH", "SAMPLE"};
  for (int i = 0; i < 14; ++i) {
    if (semantic == kNames[i]) return i;
  }
  return -1;
}

// The arguments of glVertexAttribPointer for one declaration type. Size is a component count,
// except for D3DCOLOR, where it is the GL_BGRA token.
struct AttribFormat {
  GLint Size;
  GLenum Type;
  GLboolean Normalised;
  uint8_t Bytes;
};

// Translates a declaration type for the attribute setup in Draw and for the type check in
// D3D9_NewDeclaration. A false result leaves *f untouched, so the caller must not read it.
bool FormatOf(uint8_t type, AttribFormat* f) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: *f = {1, GL_FLOAT, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_FLOAT2: *f = {2, GL_FLOAT, GL_FALSE, 8}; return true;
    case D3DDECLTYPE_FLOAT3: *f = {3, GL_FLOAT, GL_FALSE, 12}; return true;
    case D3DDECLTYPE_FLOAT4: *f = {4, GL_FLOAT, GL_FALSE, 16}; return true;
    // A D3DCOLOR lies in memory as blue, green, red, alpha. GL_BGRA puts the channels back in
    // order, and GL accepts that token here only with normalised data, so the three values belong
    // together.
    case D3DDECLTYPE_D3DCOLOR: *f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    // Without normalisation a byte of 255 reaches the shader as 255.0, which is what blend indices
    // need; the UBYTE4N case below gives 1.0 for the same byte.
    case D3DDECLTYPE_UBYTE4: *f = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_SHORT2: *f = {2, GL_SHORT, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_SHORT4: *f = {4, GL_SHORT, GL_FALSE, 8}; return true;
    case D3DDECLTYPE_UBYTE4N: *f = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_SHORT2N: *f = {2, GL_SHORT, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_SHORT4N: *f = {4, GL_SHORT, GL_TRUE, 8}; return true;
    case D3DDECLTYPE_USHORT2N: *f = {2, GL_UNSIGNED_SHORT, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_USHORT4N: *f = {4, GL_UNSIGNED_SHORT, GL_TRUE, 8}; return true;
    case D3DDECLTYPE_FLOAT16_2: *f = {2, GL_HALF_FLOAT, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_FLOAT16_4: *f = {4, GL_HALF_FLOAT, GL_FALSE, 8}; return true;
    default: return false;
  }
}

// Serves two callers: KeyOf records the size of each coordinate set, and D3D9_ElementsOfFvf
// advances its offset by four bytes per component. The second use holds for float types alone,
// which are the ones it passes. The default of 4 covers the colour and four-part byte, short and
// half types.
int Components(uint8_t type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3: return 3;
    default: return 4;
  }
}

// Direct3D 9 passes float render and sampler states as the raw bits of a DWORD, so the value is
// reinterpreted and not converted: 0x3F800000 becomes 1.0. The copy avoids the aliasing trouble of
// a pointer cast.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The D3DCMP values run from 1 to 8, so LESSEQUAL (4) reads kFuncs[3], GL_LEQUAL. Zero and
// anything above 8 compare as always, which keeps the table access in range.
GLenum CompareOf(DWORD f) {
  static const GLenum kFuncs[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f >= 1 && f <= 8 ? kFuncs[f - 1] : GL_ALWAYS;
}

// With alpha set, the factor is for the alpha half of glBlendFuncSeparate, and the colour factors
// become their alpha counterparts. The two BOTH shorthands have no case here; ApplyRaster resolves
// them before calling, otherwise they would fall to GL_ONE.
GLenum BlendOf(DWORD b, bool alpha) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return alpha ? GL_SRC_ALPHA : GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return alpha ? GL_DST_ALPHA : GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return alpha ? GL_CONSTANT_ALPHA : GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return alpha ? GL_ONE_MINUS_CONSTANT_ALPHA : GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

// D3DBLENDOP_ADD has no case of its own and takes the default, as does an unknown value.
GLenum BlendOpOf(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// D3DTADDRESS_WRAP takes the default, as does an unknown value.
GLenum AddressOf(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

// The inverse transpose of the upper 3 x 3 of m (row-vector convention),
// as a 4 x 4 in the same memory layout.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
  // Normals need the inverse transpose so that they stay perpendicular under uneven scaling. For a
  // uniform scale of 2 the determinant is 8 and each diagonal cofactor is 4, so the diagonal of
  // the result is 4 / 8 = 0.5. The length therefore changes, and Normalise in the key is what
  // restores it.
  const float (*a)[4] = m.m;
  float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  D3DMATRIX r{};
  // A matrix that flattens space has a determinant of zero; the small substitute keeps the
  // division below from producing infinities out of a zero divisor.
  if (std::fabs(det) < 1e-20f) det = 1e-20f;
  float inv = 1.0f / det;
  // Cofactors give the inverse transpose directly.
  r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * inv;
  r.m[0][1] = -(a[1][0] * a[2][2] - a[1][2] * a[2][0]) * inv;
  r.m[0][2] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * inv;
  r.m[1][0] = -(a[0][1] * a[2][2] - a[0][2] * a[2][1]) * inv;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  r.m[1][2] = -(a[0][0] * a[2][1] - a[0][1] * a[2][0]) * inv;
  r.m[2][0] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  r.m[2][1] = -(a[0][0] * a[1][2] - a[0][2] * a[1][0]) * inv;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  // The rest of the fourth row and column stays zero from the initialiser. The vertex shader takes
  // mat3 of this matrix, so translation never touches a normal.
  r.m[3][3] = 1.0f;
  return r;
}

// With row vectors, v * (a * b) applies a first and b second, so the world-view matrix is
// Multiply(World, View) in that order.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// The w argument chooses between a point and a direction: 1 adds the translation row, 0 leaves it
// out. With a translation of 5 along z, the point (0, 0, 0) becomes (0, 0, 5) while the direction
// (0, 0, 1) stays as it is. The result is not divided by its own w, which suits a view matrix.
void TransformPoint(const D3DMATRIX& m, const D3DVECTOR& v, float w, float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c] + w * m.m[3][c];
}

// ---- the fixed-function key

struct StageKey {
  // Argument index 0 is the third operand (ARG0), while 1 and 2 are the usual pair. TextureKind is
  // 0 for no texture, 1 for 2D, 2 for cube and 3 for volume, and doubles as the index into
  // kSamplerTypes. Transform is the component count from the low bits of the transform flags, 0
  // for no transform.
  uint8_t ColourOp, ColourArg[3], AlphaOp, AlphaArg[3], Result, Coord, Transform, Projected, TextureKind;
};
// Find uses the raw bytes of this structure as the cache key. Each member is a byte or a byte
// array, so there is no padding with stray contents, and KeyOf clears it first. A state that
// alters the generated GLSL must have a field here, or two different shaders would share one
// program; a state that is just a number belongs in a uniform, or each new value would compile a
// program.
struct FixedKey {
  // TexDims holds the number of components of each texture coordinate set, 0 when the vertex does
  // not have the set.
  uint8_t Pretransformed, Normal, Colour0, Colour1, TexDims[8];
  uint8_t Lighting, Normalise, LocalViewer, Specular, ColourVertex, DiffuseSource, AmbientSource, SpecularSource,
      EmissiveSource;
  uint8_t LightCount, LightTypes[8];
  // FogVertex and FogTable hold fog modes: 0 none, 1 exponential, 2 squared exponential, 3 linear.
  // A table mode other than 0 wins over the vertex mode.
  uint8_t FogVertex, FogTable, Fog, RangeFog;
  // AlphaFunc is 0 when no alpha test is to be generated, otherwise a D3DCMP value from 1 to 8.
  uint8_t Flat, AlphaFunc;
  uint8_t ShaderPixel;  // a pixel shader over these vertices: every coordinate set passed on
  // Stages at or past this count are left zero, since the cascade ends at the first disabled
  // stage.
  uint8_t StageCount;
  StageKey Stages[8];
};

// GLSL of one argument; `t` the stage's texel.
std::string ArgText(uint8_t arg, int stage) {
  std::string base;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "dif"; break;
    case D3DTA_CURRENT: base = "cur"; break;
    case D3DTA_TEXTURE: base = "t" + std::to_string(stage); break;
    case D3DTA_TFACTOR: base = "uTFactor"; break;
    case D3DTA_SPECULAR: base = "spe"; break;
    case D3DTA_TEMP: base = "tmp"; break;
    case D3DTA_CONSTANT: base = "uStageConst[" + std::to_string(stage) + "]"; break;
    default: base = "cur"; break;
  }
  // The complement is applied before alpha replication, so an argument with both flags reads as (1
  // - x).aaaa. The brackets make the swizzle apply to the whole difference.
  if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
  if (arg & D3DTA_ALPHAREPLICATE) base = base + ".aaaa";
  return base;
}

// GLSL of one operation over the components `c` (".rgb" or ".a").
std::string OpText(uint8_t op, const std::string& a1, const std::string& a2, const std::string& a0, const char* c,
                   int stage, bool colour) {
  // Each operand is bracketed before the component suffix, because ArgText may return an
  // expression. The result is not clamped here; PixelText clamps once when it stores the stage
  // result.
  std::string x1 = "(" + a1 + ")" + c, x2 = "(" + a2 + ")" + c, x0 = "(" + a0 + ")" + c;
  std::string ts = "t" + std::to_string(stage);
  switch (op) {
    case D3DTOP_SELECTARG1: return x1;
    case D3DTOP_SELECTARG2: return x2;
    case D3DTOP_MODULATE: return x1 + " * " + x2;
    case D3DTOP_MODULATE2X: return x1 + " * " + x2 + " * 2.0";
    case D3DTOP_MODULATE4X: return x1 + " * " + x2 + " * 4.0";
    case D3DTOP_ADD: return x1 + " + " + x2;
    case D3DTOP_ADDSIGNED: return x1 + " + " + x2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + x1 + " + " + x2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return x1 + " - " + x2;
    case D3DTOP_ADDSMOOTH: return x1 + " + " + x2 + " - " + x1 + " * " + x2;
    // GLSL mix(b, a, t) is a * t + b * (1 - t), so argument 1 comes second. With a diffuse alpha
    // of 0.25, the result is a quarter of argument 1 and three quarters of argument 2. The other
    // blend cases and LERP use the same order.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + x2 + ", " + x1 + ", dif.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + x2 + ", " + x1 + ", " + ts + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + x2 + ", " + x1 + ", uTFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return x1 + " + " + x2 + " * (1.0 - " + ts + ".a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + x2 + ", " + x1 + ", cur.a)";
    // The four mixed operations take the alpha of argument 1 into the colour result. In the alpha
    // half they reduce to argument 1 alone.
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      return colour ? x1 + " + (" + a1 + ").a * " + x2 : x1;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return colour ? x1 + " * " + x2 + " + (" + a1 + ").a" : x1;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return colour ? x1 + " + (1.0 - (" + a1 + ").a) * " + x2 : x1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return colour ? "(vec3(1.0) - " + x1 + ") * " + x2 + " + (" + a1 + ").a" : x1;
    // The arguments are unpacked from 0..1 to -1..1 before the dot product, so a texel of (0.5,
    // 0.5, 1.0) stands for the vector (0, 0, 1). The scalar result is spread over three components
    // for colour and left as a float for alpha, to match the variable it is assigned to.
    case D3DTOP_DOTPRODUCT3:
      return std::string(colour ? "vec3" : "float") + "(clamp(dot(((" + a1 + ").rgb - 0.5) * 2.0, ((" + a2 +
             ").rgb - 0.5) * 2.0), 0.0, 1.0))";
    case D3DTOP_MULTIPLYADD: return x0 + " + " + x1 + " * " + x2;
    case D3DTOP_LERP: return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
    case D3DTOP_PREMODULATE: return x1 + " * " + x2;
    default: return x1;
  }
}

// The two texture-alpha blends read the texel without naming it in an argument, so the operation
// is checked as well as the arguments. Arguments that the operation ignores still count, which
// costs a fetch and leaves the result the same.
bool UsesTexture(const StageKey& s) {
  auto uses = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  if (s.ColourOp == D3DTOP_BLENDTEXTUREALPHA || s.ColourOp == D3DTOP_BLENDTEXTUREALPHAPM ||
      s.AlphaOp == D3DTOP_BLENDTEXTUREALPHA || s.AlphaOp == D3DTOP_BLENDTEXTUREALPHAPM)
    return true;
  for (int i = 0; i < 3; ++i) {
    if (uses(s.ColourArg[i]) || uses(s.AlphaArg[i])) return true;
  }
  return false;
}

const char* kSamplerTypes[4] = {"sampler2D", "sampler2D", "samplerCube", "sampler3D"};

// `ps`: the pixel shader the vertices go to (with k.ShaderPixel), which
// reads them by semantic: COLOR0 the diffuse colour, COLOR1 the specular
// colour, TEXCOORD<n> coordinate set n, untransformed, with as many
// components as the shader declares.
std::string VertexText(const FixedKey& k, const ShaderProgram* ps) {
  // The text is put together from the key alone, plus the coordinate sizes of a pixel shader, so
  // equal keys and shaders give equal text. Positions, normals and lights are handled in view
  // space; ApplyUniforms moves the lights there.
  std::string s = "#version 330 core\n";
  s += "layout(location = 0) in vec4 aPos;\nlayout(location = 1) in vec3 aNormal;\n";
  s += "layout(location = 2) in vec4 aColour0;\nlayout(location = 3) in vec4 aColour1;\n";
  for (int i = 0; i < 8; ++i) {
    if (k.TexDims[i] != 0) s += "layout(location = " + std::to_string(4 + i) + ") in vec4 aTex" + std::to_string(i) + ";\n";
  }
  s += "uniform mat4 uWorldView, uProj, uNormalMat;\nuniform vec4 uViewport, uDepthRange;\nuniform vec4 uKvNudge;\n";
  s += "uniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive, uAmbient;\nuniform float uMatPower;\n";
  s += "uniform vec4 uLightPos[8], uLightDir[8], uLightDiffuse[8], uLightSpecular[8], uLightAmbient[8];\n";
  s += "uniform vec4 uLightAtt[8], uLightSpot[8];\nuniform vec4 uFog;\nuniform mat4 uTexMat[8];\n";
  // Flat shading is a qualifier on the interpolated colours. GLSL wants it to agree on both sides
  // of the interface, which is why PixelText derives it from the same key field.
  const char* q = k.Flat ? "flat " : "";
  const bool shaderPixel = k.ShaderPixel && ps != nullptr;
  static const char* const kCoordTypes[5] = {"", "float", "vec2", "vec3", "vec4"};
  // With a pixel shader the outputs carry its semantic names, and each coordinate set is declared
  // with the size the shader reads, since matching names with different types do not link. A size
  // of 0 means the shader does not read the set, and no output is written for it.
  if (shaderPixel) {
    s += std::string(q) + "out vec4 COLOR0;\n" + q + "out vec4 COLOR1;\n";
    for (int i = 0; i < 8; ++i) {
      if (ps->CoordSizes[i] != 0)
        s += std::string("out ") + kCoordTypes[ps->CoordSizes[i]] + " TEXCOORD" + std::to_string(i) + ";\n";
    }
  } else {
    s += std::string(q) + "out vec4 vDiffuse;\n" + q + "out vec4 vSpecular;\n";
    for (int i = 0; i < k.StageCount; ++i) {
      if (k.Stages[i].TextureKind != 0) s += "out vec4 vCoord" + std::to_string(i) + ";\n";
    }
  }
  s += "out float vFog;\nout float vDepth;\n";
  // Gives 1 for no fog and 0 for full fog. Linear mode with start 10 and end 50 gives (50 - 20) /
  // 40 = 0.75 at distance 20. A span near zero is replaced by a tiny one of the same sign, which
  // avoids a division by zero and keeps reversed ranges reversed. The density is in uFog.z.
  s += "float fogOf(float d, int mode) {\n"
       "  float span = uFog.y - uFog.x;\n"
       "  if (abs(span) < 1e-6) span = span < 0.0 ? -1e-6 : 1e-6;\n"
       "  if (mode == 3) return clamp((uFog.y - d) / span, 0.0, 1.0);\n"
       "  if (mode == 1) return clamp(exp(-d * uFog.z), 0.0, 1.0);\n"
       "  float e = d * uFog.z;\n  return clamp(exp(-e * e), 0.0, 1.0);\n}\n";
  s += "void main() {\n";
  // A vertex without a diffuse colour counts as white and one without a specular colour as zero,
  // including its alpha, which can serve as the fog factor further down.
  s += k.Colour0 ? "  vec4 c0 = aColour0;\n" : "  vec4 c0 = vec4(1.0);\n";
  s += k.Colour1 ? "  vec4 c1 = aColour1;\n" : "  vec4 c1 = vec4(0.0);\n";
  s += "  vec4 clip;\n  float eyeZ = 0.0;\n  vec3 P = vec3(0.0);\n";
  // Pretransformed vertices are in pixels with 1/w in the fourth component, so the viewport
  // mapping is undone here and GL applies it again. In a viewport 640 wide at x = 0, the pixel 320
  // becomes 320 / 640 * 2 - 1 = 0. Multiplying by w keeps perspective-correct interpolation. Depth
  // is handled alike: with a range of 0.25 to 0.75, z = 0.5 becomes 0.5 and glDepthRange returns
  // it to 0.5.
  if (k.Pretransformed) {
    s += "  float w = aPos.w != 0.0 ? 1.0 / aPos.w : 1.0;\n"
         "  float zr = uDepthRange.y - uDepthRange.x;\n"
         "  float z = abs(zr) > 1e-7 ? (aPos.z - uDepthRange.x) / zr : aPos.z;\n"
         "  vec2 ndc = vec2((aPos.x - uViewport.x) / uViewport.z * 2.0 - 1.0,\n"
         "                  1.0 - (aPos.y - uViewport.y) / uViewport.w * 2.0);\n"
         "  clip = vec4(ndc * w, z * w, w);\n  eyeZ = w;\n";
  } else {
    s += "  vec4 eye = uWorldView * vec4(aPos.xyz, 1.0);\n  P = eye.xyz;\n  clip = uProj * eye;\n  eyeZ = P.z;\n";
  }
  s += "  vec4 dif = c0;\n  vec4 spe = c1;\n";
  if (k.Lighting && !k.Pretransformed) {
    // A material term comes from a vertex colour only if colour-vertex is on, the source names
    // that colour and the vertex has it; in the other cases the material uniform is used. This
    // also keeps the text from naming an attribute the layout lacks.
    auto source = [&](uint8_t src, const char* material) -> std::string {
      if (k.ColourVertex && src == D3DMCS_COLOR1 && k.Colour0) return "aColour0";
      if (k.ColourVertex && src == D3DMCS_COLOR2 && k.Colour1) return "aColour1";
      return material;
    };
    s += "  vec4 md = " + source(k.DiffuseSource, "uMatDiffuse") + ";\n";
    s += "  vec4 ma = " + source(k.AmbientSource, "uMatAmbient") + ";\n";
    s += "  vec4 ms = " + source(k.SpecularSource, "uMatSpecular") + ";\n";
    s += "  vec4 me = " + source(k.EmissiveSource, "uMatEmissive") + ";\n";
    // Without normals N is zero, so the test for nl > 0 below fails for each light, and just the
    // emissive and ambient terms remain.
    s += k.Normal ? "  vec3 N = mat3(uNormalMat) * aNormal;\n" : "  vec3 N = vec3(0.0);\n";
    // The length test keeps a zero normal out of normalize, whose result for it is undefined.
    if (k.Normalise) s += "  if (dot(N, N) > 0.0) N = normalize(N);\n";
    s += k.LocalViewer ? "  vec3 V = dot(P, P) > 0.0 ? -normalize(P) : vec3(0.0, 0.0, -1.0);\n"
                       : "  vec3 V = vec3(0.0, 0.0, -1.0);\n";
    s += "  vec3 la = vec3(0.0), ld = vec3(0.0), ls = vec3(0.0);\n";
    for (int i = 0; i < k.LightCount; ++i) {
      std::string n = "[" + std::to_string(i) + "]";
      s += "  {\n    vec3 L; float att = 1.0;\n";
      // The loop is unrolled into the shader with one block per light, so the type of each light
      // is decided here and not on the GPU. The direction points away from the light, hence the
      // minus sign.
      if (k.LightTypes[i] == D3DLIGHT_DIRECTIONAL) {
        s += "    L = -normalize(uLightDir" + n + ".xyz);\n";
      } else {
        // uLightAtt holds the range and then the constant, linear and quadratic factors. With
        // range 100, factors 1, 0.1 and 0, and a distance of 10, the light is scaled by 1 / (1 +
        // 1) = 0.5; beyond the range it is 0. A vertex at the light's own position gets a fixed
        // direction in place of 0 / 0.
        s += "    vec3 Lv = uLightPos" + n + ".xyz - P;\n    float d = length(Lv);\n"
             "    L = d > 0.0 ? Lv / d : vec3(0.0, 0.0, 1.0);\n"
             "    vec4 a = uLightAtt" + n + ";\n"
             "    float den = a.y + a.z * d + a.w * d * d;\n"
             "    att = d > a.x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n";
        if (k.LightTypes[i] == D3DLIGHT_SPOT) {
          // rho is the cosine of the angle off the cone's axis, and larger means nearer the axis.
          // At or below the outer cosine (sp.y) there is no light, above the inner one (sp.x) the
          // full amount, and between them a ramp raised to the falloff. The floor of 1e-7 guards
          // equal cone angles.
          s += "    vec4 sp = uLightSpot" + n + ";\n"
               "    float rho = dot(normalize(uLightDir" + n + ".xyz), -L);\n"
               "    if (rho <= sp.y) att = 0.0;\n"
               "    else if (rho <= sp.x) att *= pow((rho - sp.y) / max(sp.x - sp.y, 1e-7), sp.z);\n";
        }
      }
      s += "    la += att * uLightAmbient" + n + ".rgb;\n"
           "    float nl = dot(N, L);\n"
           "    if (nl > 0.0) {\n      ld += att * nl * uLightDiffuse" + n + ".rgb;\n";
      if (k.Specular) {
        // A power of 0 is answered with 1.0 directly, because GLSL leaves pow(0, 0) undefined.
        s += "      vec3 H = normalize(L + V);\n"
             "      float nh = max(dot(N, H), 0.0);\n"
             "      ls += att * (uMatPower > 0.0 ? pow(nh, uMatPower) : 1.0) * uLightSpecular" + n + ".rgb;\n";
      }
      s += "    }\n  }\n";
    }
    // Alpha comes from the diffuse source alone; no light affects it. The clamp to 0..1 happens
    // per vertex, before interpolation.
    s += "  dif = vec4(clamp(me.rgb + ma.rgb * (uAmbient.rgb + la) + md.rgb * ld, 0.0, 1.0), clamp(md.a, 0.0, 1.0));\n";
    s += "  spe = vec4(clamp(ms.rgb * ls, 0.0, 1.0), clamp(ms.a, 0.0, 1.0));\n";
  }
  // Vertex fog is computed here when no table mode is set. With no vertex mode either, or with
  // pretransformed vertices, the factor is the alpha of the incoming specular colour, read from c1
  // because lighting may have overwritten spe.
  if (k.Fog && k.FogTable == 0) {
    if (k.Pretransformed || k.FogVertex == 0) {
      s += "  vFog = c1.a;\n";
    } else {
      s += std::string("  vFog = fogOf(") + (k.RangeFog ? "length(P)" : "eyeZ") + ", " + std::to_string(k.FogVertex) + ");\n";
    }
  } else {
    s += "  vFog = 1.0;\n";
  }
  // Passes the eye-space depth on for fog worked out per pixel. For pretransformed vertices this
  // is w, the reciprocal of the fourth position component.
  s += "  vDepth = eyeZ;\n";
  s += shaderPixel ? "  COLOR0 = dif;\n  COLOR1 = spe;\n" : "  vDiffuse = dif;\n  vSpecular = spe;\n";
  static const char* const kCoordParts[5] = {"", ".x", ".xy", ".xyz", ""};
  // A set the shader reads but the vertex lacks is filled from (0, 0, 0, 1), so the output is
  // always written. The swizzle cuts the vec4 attribute to the declared type.
  for (int i = 0; shaderPixel && i < 8; ++i) {
    if (ps->CoordSizes[i] == 0) continue;
    std::string n = std::to_string(i);
    s += "  TEXCOORD" + n + " = (" + (k.TexDims[i] != 0 ? "aTex" + n : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
         ")" + kCoordParts[ps->CoordSizes[i]] + ";\n";
  }
  // For fixed-function pixels, outputs are numbered by stage and not by coordinate set, since two
  // stages may read one set through different matrices.
  for (int i = 0; !k.ShaderPixel && i < k.StageCount; ++i) {
    const StageKey& st = k.Stages[i];
    if (st.TextureKind == 0) continue;
    int set = st.Coord & 7;
    std::string v = "vCoord" + std::to_string(i);
    if (k.TexDims[set] == 0) {
      s += "  " + v + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
      continue;
    }
    std::string a = "aTex" + std::to_string(set);
    // The coordinate is padded with a 1 right after its last component, so the translation sits in
    // the row after the ones in use. For a 2D set that is the third row: with u = 0.25, unit scale
    // and 0.5 in the first element of that row, the result is 0.25 + 0.5 = 0.75.
    if (st.Transform != 0) {
      int dims = k.TexDims[set];
      std::string padded;
      switch (dims) {
        case 1: padded = "vec4(" + a + ".x, 1.0, 0.0, 0.0)"; break;
        case 2: padded = "vec4(" + a + ".xy, 1.0, 0.0)"; break;
        case 3: padded = "vec4(" + a + ".xyz, 1.0)"; break;
        default: padded = a; break;
      }
      s += "  " + v + " = uTexMat[" + std::to_string(i) + "] * " + padded + ";\n";
    } else {
      s += "  " + v + " = " + a + ";\n";
    }
  }
  // Direct3D 9 puts pixel centres on integers, GL half a pixel further:
  // everything moves by uKvNudge (D3D9_PixelNudge) in half pixels; rows are
  // mirrored for the lower-left clip origin the draws run under.
  s += "  clip.x += clip.w * uKvNudge.x / uViewport.z;\n  clip.y -= clip.w * uKvNudge.y / uViewport.w;\n";
  // The depth step turns Direct3D's clip range of 0..w into GL's -w..w: z = 0 becomes -w and z = w
  // stays w. It relies on Draw having selected the negative-one-to-one range.
  s += "  clip.y = -clip.y;\n  clip.z = 2.0 * clip.z - clip.w;\n";
  s += "  gl_Position = clip;\n}\n";
  return s;
}

// The counterpart of VertexText for the same key: its inputs are the outputs written there and
// have to keep the same names, types and flat qualifier. The stages are unrolled in order, each
// reading the registers cur and tmp left by the ones before it.
std::string PixelText(const FixedKey& k) {
  std::string s = "#version 330 core\n";
  const char* q = k.Flat ? "flat " : "";
  s += std::string(q) + "in vec4 vDiffuse;\n" + q + "in vec4 vSpecular;\nin float vFog;\nin float vDepth;\n";
  s += "uniform vec4 uTFactor, uFog, uFogColour;\nuniform vec4 uStageConst[8];\nuniform int uAlphaRef;\n";
  s += "layout(location = 0) out vec4 oColour;\n";
  for (int i = 0; i < k.StageCount; ++i) {
    const StageKey& st = k.Stages[i];
    if (st.TextureKind == 0) continue;
    s += "in vec4 vCoord" + std::to_string(i) + ";\n";
    s += std::string("uniform ") + kSamplerTypes[st.TextureKind] + " uTex" + std::to_string(i) + ";\n";
  }
  s += "void main() {\n  vec4 dif = vDiffuse;\n  vec4 spe = vSpecular;\n  vec4 cur = dif;\n  vec4 tmp = vec4(0.0);\n";
  for (int i = 0; i < k.StageCount; ++i) {
    const StageKey& st = k.Stages[i];
    std::string n = std::to_string(i);
    std::string t = "t" + n;
    // The texture is sampled only if the stage reads it. In the other cases the texel variable is
    // still declared, as white, so that expressions naming it compile with no texture bound.
    if (st.TextureKind != 0 && UsesTexture(st)) {
      std::string c = "vCoord" + n;
      // Projection divides by the last component the transform produces. With a count of 3 that is
      // component index 2, so the lookup uses x / z and y / z; with no count given it is w, index
      // 3.
      if (st.Projected) c = "vec4(" + c + ".xyz / " + c + "[" + std::to_string(st.Transform > 0 ? st.Transform - 1 : 3) + "], 1.0)";
      const char* sw = st.TextureKind == 1 ? ".xy" : ".xyz";
      s += "  vec4 " + t + " = texture(uTex" + n + ", (" + c + ")" + sw + ");\n";
    } else {
      s += "  vec4 " + t + " = vec4(1.0);\n";
    }
    std::string c1 = ArgText(st.ColourArg[1], i), c2 = ArgText(st.ColourArg[2], i), c0 = ArgText(st.ColourArg[0], i);
    std::string a1 = ArgText(st.AlphaArg[1], i), a2 = ArgText(st.AlphaArg[2], i), a0 = ArgText(st.AlphaArg[0], i);
    s += "  {\n    vec3 rc = " + OpText(st.ColourOp, c1, c2, c0, ".rgb", i, true) + ";\n";
    // A disabled alpha operation passes the current alpha through unchanged, while the colour
    // operation of the same stage still runs.
    if (st.AlphaOp == D3DTOP_DISABLE) {
      s += "    float ra = cur.a;\n";
    } else {
      s += "    float ra = " + OpText(st.AlphaOp, a1, a2, a0, ".a", i, false) + ";\n";
    }
    // Colour and alpha are computed into rc and ra first, so both halves see the old register
    // value. The clamp saturates between stages: an ADD of 0.7 and 0.6 stores 1.0, not 1.3.
    s += std::string("    ") + (st.Result == D3DTA_TEMP ? "tmp" : "cur") + " = clamp(vec4(rc, ra), 0.0, 1.0);\n  }\n";
  }
  // The order of the closing steps matters: specular is added after the last stage, fog is blended
  // over the sum, and the alpha test looks at the final alpha.
  if (k.Specular) s += "  cur.rgb = clamp(cur.rgb + spe.rgb, 0.0, 1.0);\n";
  if (k.Fog) s += D3D9_FogBlendText(k.FogTable, "cur");
  // GL core has no alpha test, so it becomes a discard. Alpha is rounded to 8 bits to compare with
  // the integer reference: 0.5 gives floor(127.5 + 0.5) = 128, which passes GREATEREQUAL against
  // 128. ALWAYS needs no code, and NEVER discards without a comparison.
  if (k.AlphaFunc != 0 && k.AlphaFunc != D3DCMP_ALWAYS) {
    static const char* kOps[9] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    int a = k.AlphaFunc;
    if (a == D3DCMP_NEVER) {
      s += "  discard;\n";
    } else {
      s += std::string("  int a8 = int(floor(cur.a * 255.0 + 0.5));\n  if (!(a8 ") + kOps[a] + " uAlphaRef)) discard;\n";
    }
  }
  s += "  oColour = cur;\n}\n";
  return s;
}

}  // namespace

// Strips and fans share vertices, so two triangles take 4 vertices as a strip and 6 as a list. No
// primitives means no vertices, without the extra one or two. An unknown type also gives 0, and
// Draw tells the two cases apart.
UINT D3D9_VertexCountOf(D3DPRIMITIVETYPE type, UINT n) {
  switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n * 2;
    case D3DPT_LINESTRIP: return n > 0 ? n + 1 : 0;
    case D3DPT_TRIANGLELIST: return n * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n > 0 ? n + 2 : 0;
    default: return 0;
  }
}

// An FVF code fixes the order of the fields, so offsets follow from adding up what is present:
// position, normal and one 2D coordinate set give 12 + 12 + 8 = 32 bytes. On false, *stride is not
// written and *out may be partly filled, so neither is to be used.
bool D3D9_ElementsOfFvf(DWORD fvf, std::vector<Element>* out, UINT* stride) {
  out->clear();
  uint16_t at = 0;
  DWORD position = fvf & D3DFVF_POSITION_MASK;
  switch (position) {
    case D3DFVF_XYZ: out->push_back({at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}); at += 12; break;
    case D3DFVF_XYZRHW: out->push_back({at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0}); at += 16; break;
    case D3DFVF_XYZW: out->push_back({at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0}); at += 16; break;
    case D3DFVF_XYZB1: case D3DFVF_XYZB2: case D3DFVF_XYZB3: case D3DFVF_XYZB4: case D3DFVF_XYZB5: {
      out->push_back({at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0});
      at += 12;
      int betas = static_cast<int>((position - D3DFVF_XYZ) / 2);
      bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
      int weights = lastIndices ? betas - 1 : betas;
      if (weights > 0) out->push_back({at, static_cast<uint8_t>(D3DDECLTYPE_FLOAT1 + weights - 1),
                                       D3DDECLUSAGE_BLENDWEIGHT, 0});
      at = static_cast<uint16_t>(at + weights * 4);
      if (lastIndices) {
        out->push_back({at, static_cast<uint8_t>((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR),
                        D3DDECLUSAGE_BLENDINDICES, 0});
        at += 4;
      }
      break;
    }
    default: return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    out->push_back({at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0});
    at += 12;
  }
  if (fvf & D3DFVF_PSIZE) {
    out->push_back({at, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0});
    at += 4;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    out->push_back({at, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0});
    at += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    out->push_back({at, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1});
    at += 4;
  }
  // The count field is wider than the eight sets the interface has, so larger counts are refused.
  UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) return false;
  for (UINT i = 0; i < sets; ++i) {
    // Each set has a two-bit size code starting at bit 16, and the codes are not in order of size:
    // 0 means two floats, 1 three, 2 four and 3 one. A set with no size bits is therefore
    // two-dimensional.
    static const uint8_t kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    uint8_t type = kTypes[(fvf >> (16 + 2 * i)) & 3];
    out->push_back({at, type, D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(i)});
    at = static_cast<uint16_t>(at + 4 * Components(type));
  }
  *stride = at;
  return true;
}

// ---- the drawer

struct Drawer::Impl {
  // One linked program with its uniform locations. A location of -1 means the shader does not use
  // that uniform; GL ignores writes to it, so the checks in ApplyUniforms mainly save work.
  struct Program {
    GLuint Name = 0;
    // A failed build stays in the cache with this flag, so later draws with the same key are
    // refused at once and do not compile again.
    bool Failed = false;
    GLint WorldView = -1, Proj = -1, NormalMat = -1, Viewport = -1, DepthRange = -1;
    GLint MatDiffuse = -1, MatAmbient = -1, MatSpecular = -1, MatEmissive = -1, MatPower = -1, Ambient = -1;
    GLint LightPos = -1, LightDir = -1, LightDiffuse = -1, LightSpecular = -1, LightAmbient = -1, LightAtt = -1,
          LightSpot = -1;
    GLint Fog = -1, FogColour = -1, TexMat = -1, TFactor = -1, StageConst = -1, AlphaRef = -1;
    GLint KvViewport = -1, KvNudge = -1, KvAlphaFunc = -1, KvAlphaRef = -1;
    // A run of shader registers that backs one uniform array. Pixel selects the pixel or vertex
    // register file, and First and Count are in registers, not in floats.
    struct Range {
      uint8_t Kind;
      bool Pixel;
      int First, Count;
      GLint Location;
    };
    std::vector<Range> Ranges;             // register ranges of the bound shader objects
    std::vector<std::pair<int, int>> Slots;  // (sampler slot, texture unit) read by the shader objects
  };

  GLuint fbo = 0, vao = 0, vbo = 0, ibo = 0;
  // One sampler object per sampler slot, with the states last written to it. The second dimension
  // is 14 because the D3DSAMP values run from 1 to 13 and index it directly. samplerKnown is false
  // until the first write, so the zeroed states are not mistaken for real ones.
  GLuint samplers[kDrawSamplers] = {};
  DWORD samplerStates[kDrawSamplers][14] = {};
  bool samplerKnown[kDrawSamplers] = {};
  std::map<std::string, Program> programs;
  unsigned epoch = ~0u;
  // What the framebuffer holds now, so AttachTargets can skip calls that change nothing. The extra
  // last element is the depth surface.
  GLuint attached[kDrawTargets + 1] = {};
  GLenum attachedTargets[kDrawTargets + 1] = {};
  UINT attachedSubs[kDrawTargets + 1] = {};
  GLenum depthAttachment = 0;
  bool logged[4] = {};

  // Called by Draw after the arguments have been checked, so a refused draw creates no GL objects.
  bool Ready() {
    if (fbo != 0) return true;
    fbo = GlCore_NewFramebuffer();
    vao = GlCore_NewVertexArray();
    vbo = GlCore_NewBuffer();
    ibo = GlCore_NewBuffer();
    for (GLuint& s : samplers) s = GlCore_NewSampler();
    return fbo != 0 && vao != 0 && vbo != 0 && ibo != 0;
  }

  // Impl has no destructor that frees GL objects, so this call is what deletes them. Failed
  // programs have the name 0 and are passed over.
  void Release() {
    for (auto& entry : programs) {
      if (entry.second.Name != 0) GlCore_DeleteProgram(entry.second.Name);
    }
    programs.clear();
    if (fbo != 0) GlCore_DeleteFramebuffer(fbo);
    if (vao != 0) GlCore_DeleteVertexArray(vao);
    if (vbo != 0) GlCore_DeleteBuffer(vbo);
    if (ibo != 0) GlCore_DeleteBuffer(ibo);
    for (GLuint& s : samplers) {
      if (s != 0) GlCore_DeleteSampler(s);
      s = 0;
    }
    fbo = vao = vbo = ibo = 0;
  }

  // A program's key ends with the serials of its vertex and pixel shader
  // objects (0 for an emulated stage); see Find.
  void ForgetShader(uint64_t serial) {
    // Drops the programs built with a shader object that is going away. The serials are copied out
    // because string data need not be aligned for 64-bit reads. Serial 0 marks an emulated stage,
    // so passing 0 would drop each program that has one.
    for (auto it = programs.begin(); it != programs.end();) {
      uint64_t serials[2];
      std::memcpy(serials, it->first.data() + it->first.size() - sizeof(serials), sizeof(serials));
      if (serials[0] == serial || serials[1] == serial) {
        if (it->second.Name != 0) GlCore_DeleteProgram(it->second.Name);
        it = programs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Keeps a message that could repeat with each draw down to one line per index.
  void LogOnce(int which, const char* text) {
    if (logged[which]) return;
    logged[which] = true;
    D3D9_Log(text);
  }

  // Returns the program for this state, building it on first use. The pointer leads into the map,
  // whose nodes do not move, so it stays good until ForgetShader or Release erases the entry.
  // Callers check Failed before using it.
  Program* Find(const FixedKey& key, ShaderProgram* userVs, ShaderProgram* userPs) {
    std::string bytes(reinterpret_cast<const char*>(&key), sizeof(key));
    uint64_t serials[2] = {userVs != nullptr ? userVs->Serial : 0, userPs != nullptr ? userPs->Serial : 0};
    bytes.append(reinterpret_cast<const char*>(serials), sizeof(serials));
    auto found = programs.find(bytes);
    if (found != programs.end()) return &found->second;
    // The entry exists before anything is compiled, so the early returns below leave their failure
    // in the cache.
    Program& p = programs[bytes];
    GLuint vs = userVs != nullptr ? userVs->Name : D3D9_CompileStage(GL_VERTEX_SHADER, VertexText(key, userPs));
    // The generated pixel stage is skipped if the vertex stage already failed. For a shader object
    // over fixed-function vertices the stage is replaced by a variant, chosen with 0 for no fog
    // and the table mode plus 1 otherwise, so 1 means fog with the vertex factor.
    GLuint ps = userPs != nullptr ? userPs->Name
                : vs != 0 ? D3D9_CompileStage(GL_FRAGMENT_SHADER, d3d11::D3D11_WithTexelSteps(PixelText(key)))
                          : 0;
    // Over fixed-function vertices the fog blend follows the pixel shader.
    if (userPs != nullptr && userVs == nullptr)
      ps = D3D9_FixedVertexPixelStage(userPs, key.Flat != 0, key.Fog ? key.FogTable + 1 : 0);
    // Only stages generated here are deleted, on this path and after linking. A stage that came
    // from a shader object is left alone, as other cached programs may be built from it.
    if (vs == 0 || ps == 0) {
      if (vs != 0 && userVs == nullptr) GlCore_DeleteShader(vs);
      if (ps != 0 && userPs == nullptr) GlCore_DeleteShader(ps);
      p.Failed = true;
      return &p;
    }
    p.Name = GlCore_NewProgram();
    gl.glAttachShader(p.Name, vs);
    gl.glAttachShader(p.Name, ps);
    // Attribute locations take effect at link time, so they have to be bound before glLinkProgram.
    // Generated vertex shaders state their locations in the text and need none of this.
    if (userVs != nullptr) {
      for (const d3d11::ProgramEntry& e : userVs->Program.Entries) {
        if (e.Kind != d3d11::kInputEntry) continue;
        int usage = UsageOf(e.Semantic);
        int loc = usage >= 0 ? LocationOf(static_cast<uint8_t>(usage), e.Slot) : -1;
        if (loc >= 0) gl.glBindAttribLocation(p.Name, static_cast<GLuint>(loc), e.Name.c_str());
      }
    }
    gl.glLinkProgram(p.Name);
    // Detaching lets GL really free the generated stages when they are deleted; the linked program
    // keeps its own code.
    gl.glDetachShader(p.Name, vs);
    gl.glDetachShader(p.Name, ps);
    if (userVs == nullptr) GlCore_DeleteShader(vs);
    if (userPs == nullptr) GlCore_DeleteShader(ps);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(p.Name, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      D3D9_Log("d3d9: fixed-function program failed to link\n");
      GlCore_DeleteProgram(p.Name);
      p.Name = 0;
      p.Failed = true;
      return &p;
    }
    auto at = [&](const char* n) { return gl.glGetUniformLocation(p.Name, n); };
    p.WorldView = at("uWorldView"), p.Proj = at("uProj"), p.NormalMat = at("uNormalMat");
    p.Viewport = at("uViewport"), p.DepthRange = at("uDepthRange");
    p.MatDiffuse = at("uMatDiffuse"), p.MatAmbient = at("uMatAmbient"), p.MatSpecular = at("uMatSpecular");
    p.MatEmissive = at("uMatEmissive"), p.MatPower = at("uMatPower"), p.Ambient = at("uAmbient");
    p.LightPos = at("uLightPos"), p.LightDir = at("uLightDir"), p.LightDiffuse = at("uLightDiffuse");
    p.LightSpecular = at("uLightSpecular"), p.LightAmbient = at("uLightAmbient"), p.LightAtt = at("uLightAtt");
    p.LightSpot = at("uLightSpot"), p.Fog = at("uFog"), p.FogColour = at("uFogColour"), p.TexMat = at("uTexMat");
    p.TFactor = at("uTFactor"), p.StageConst = at("uStageConst"), p.AlphaRef = at("uAlphaRef");
    p.KvViewport = at("uKvViewport");
    p.KvNudge = at("uKvNudge");
    p.KvAlphaFunc = at("uKvAlphaFunc");
    p.KvAlphaRef = at("uKvAlphaRef");
    // glUniform calls act on the current program, so it has to be in use before the sampler units
    // are set. The units never change afterwards: texture stage i reads unit i, as ApplySamplers
    // assumes.
    gl.glUseProgram(p.Name);
    for (int i = 0; i < 8; ++i) {
      GLint loc = at(("uTex" + std::to_string(i)).c_str());
      if (loc >= 0) gl.glUniform1i(loc, i);
    }
    // Records what each shader object reads, so that a draw uploads just those registers and binds
    // just those textures. Names the linker removed have the location -1 and are left out.
    for (ShaderProgram* sp : {userVs, userPs}) {
      if (sp == nullptr) continue;
      for (const ShaderRegisters& r : sp->Registers) {
        GLint loc = at(r.Name.c_str());
        if (loc >= 0) p.Ranges.push_back({r.Kind, sp->Pixel, r.First, r.Count, loc});
      }
      for (const d3d11::ProgramEntry& e : sp->Program.Entries) {
        if (e.Kind != d3d11::kTextureEntry) continue;
        GLint loc = at(e.Name.c_str());
        if (loc < 0) continue;
        // Pixel samplers 0-15 on units 0-15; vertex samplers 0-3 (257-260) on units 16-19.
        int slot = sp->Pixel ? e.Slot : 17 + e.Slot;
        int unit = sp->Pixel ? e.Slot : 16 + e.Slot;
        if (slot >= static_cast<int>(kDrawSamplers) || (sp->Pixel && e.Slot >= 16) || (!sp->Pixel && e.Slot >= 4)) continue;
        gl.glUniform1i(loc, unit);
        p.Slots.push_back({slot, unit});
      }
    }
    return &p;
  }

  void ApplyRegisters(const DrawView& v, const Program& p) {
    // For programs that take the alpha test as uniforms and not as generated text. 0 stands for no
    // test, used both when the test is off and when the function is out of range.
    if (p.KvAlphaFunc >= 0) {
      const DWORD* rs = v.RenderStates;
      DWORD f = rs[D3DRS_ALPHATESTENABLE] != 0 ? rs[D3DRS_ALPHAFUNC] : 0;
      gl.glUniform1i(p.KvAlphaFunc, f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS ? static_cast<GLint>(f) : 0);
      gl.glUniform1i(p.KvAlphaRef, static_cast<GLint>(rs[D3DRS_ALPHAREF] & 0xFFu));
    }
    if (p.KvViewport >= 0) {
      float viewport[4] = {static_cast<float>(v.Viewport.X), static_cast<float>(v.Viewport.Y),
                           static_cast<float>(v.Viewport.Width), static_cast<float>(v.Viewport.Height)};
      gl.glUniform4fv(p.KvViewport, 1, viewport);
    }
    for (const Program::Range& r : p.Ranges) {
      // The register files have 224 float registers for pixels, 256 for vertices, and 16 integers
      // or booleans. A range that runs over the end is cut so the upload does not read past the
      // array: vertex registers from 250 with a count of 10 give 6.
      int limit = r.Kind == d3d11::kFloatRegisterEntry ? (r.Pixel ? 224 : 256) : 16;
      if (r.First < 0 || r.First >= limit) continue;
      int count = r.First + r.Count > limit ? limit - r.First : r.Count;
      if (r.Kind == d3d11::kFloatRegisterEntry) {
        gl.glUniform4fv(r.Location, count, (r.Pixel ? v.PsFloat : v.VsFloat)[r.First]);
      } else if (r.Kind == d3d11::kIntRegisterEntry) {
        gl.glUniform4iv(r.Location, count, (r.Pixel ? v.PsInt : v.VsInt)[r.First]);
      } else {
        // The boolean registers are 32-bit integers, so they can go to GL as an integer array
        // without being copied.
        gl.glUniform1iv(r.Location, count, reinterpret_cast<const GLint*>((r.Pixel ? v.PsBool : v.VsBool) + r.First));
      }
    }
  }

  // Returns false when there is no surface in target 0, which Draw turns into a refused call. The
  // cached names are trustworthy only while this drawer owns the GL state; Draw resets them when
  // it does not.
  bool AttachTargets(const DrawView& v, UINT* width, UINT* height) {
    GlCore_BindFramebuffers(fbo, fbo);
    GLenum buffers[kDrawTargets];
    GLsizei count = 0;
    for (UINT i = 0; i < kDrawTargets; ++i) {
      UINT sub = 0;
      Store* s = v.Targets[i] != nullptr ? D3D9_SurfaceStore(v.Targets[i], &sub) : nullptr;
      GLuint name = s != nullptr ? s->Name : 0;
      if (attached[i] != name || attachedSubs[i] != sub || attachedTargets[i] != (s ? s->Target : 0)) {
        if (s != nullptr && name != 0) {
          D3D9_Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, *s, sub);
        } else {
          gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
        }
        attached[i] = name;
        attachedSubs[i] = sub;
        attachedTargets[i] = s ? s->Target : 0;
      }
      // Empty slots keep their place as GL_NONE so that shader output i always reaches target i.
      // With targets 0 and 2 set, the list is attachment 0, none, attachment 2, and the count is
      // 3.
      buffers[i] = name != 0 ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
      if (name != 0) count = static_cast<GLsizei>(i + 1);
      if (i == 0) {
        if (s == nullptr) return false;
        *width = s->Subs[sub].Width;
        *height = s->Subs[sub].Height;
      }
    }
    gl.glDrawBuffers(count, buffers);
    UINT sub = 0;
    Store* d = v.Depth != nullptr ? D3D9_SurfaceStore(v.Depth, &sub) : nullptr;
    GLuint name = d != nullptr ? d->Name : 0;
    GLenum attachment = d != nullptr ? D3D9_AttachmentOf(d->Info) : 0;
    // The attachment point is compared too, since it depends on the format: depth alone or depth
    // with stencil.
    if (attached[kDrawTargets] != name || attachedSubs[kDrawTargets] != sub || depthAttachment != attachment) {
      // Both points are cleared first. Otherwise going from a depth-stencil surface to a
      // depth-only one would leave the old stencil part attached beside the new depth.
      gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
      gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
      if (d != nullptr && name != 0) D3D9_Attach(GL_DRAW_FRAMEBUFFER, attachment, *d, sub);
      attached[kDrawTargets] = name;
      attachedSubs[kDrawTargets] = sub;
      depthAttachment = attachment;
    }
    return true;
  }

  void ApplyRaster(const DrawView& v, bool hasDepth) {
    const DWORD* rs = v.RenderStates;
    // Scissor, depth mask and colour mask are also written to the shared shadow, which has to stay
    // equal to what GL holds; change one of these states here and its shadow field must follow.
    GlShadow& shadow = GlCore_Shadow();
    // The vertex stages mirror the rows, so GL's row 0 is Direct3D's top row, and the viewport and
    // scissor rectangles go over without being turned around.
    gl.glViewport(static_cast<GLint>(v.Viewport.X), static_cast<GLint>(v.Viewport.Y),
                  static_cast<GLsizei>(v.Viewport.Width), static_cast<GLsizei>(v.Viewport.Height));
    gl.glDepthRange(v.Viewport.MinZ, v.Viewport.MaxZ);
    shadow.Scissor = rs[D3DRS_SCISSORTESTENABLE] != 0;
    if (shadow.Scissor) {
      gl.glEnable(GL_SCISSOR_TEST);
      const RECT& s = v.Scissor;
      // An inverted rectangle becomes an empty one, as GL rejects a negative width or height and
      // would keep the old scissor.
      gl.glScissor(s.left, s.top, s.right > s.left ? s.right - s.left : 0, s.bottom > s.top ? s.bottom - s.top : 0);
    } else {
      gl.glDisable(GL_SCISSOR_TEST);
    }
    DWORD fill = rs[D3DRS_FILLMODE];
    gl.glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    DWORD cull = rs[D3DRS_CULLMODE];
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
      gl.glEnable(GL_CULL_FACE);
      // Direct3D 9's front faces are clockwise on screen; the epilogue's flip
      // mirrors what GL sees.
      gl.glFrontFace(GL_CCW);
      // A triangle that is clockwise on screen arrives at GL counter-clockwise after the flip, so
      // it counts as front. Culling D3DCULL_CCW therefore means culling GL's back faces.
      gl.glCullFace(cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
    } else {
      gl.glDisable(GL_CULL_FACE);
    }
    // Both states are floats stored as DWORD bits; converting them as integers would give huge
    // offsets.
    float bias = AsFloat(rs[D3DRS_DEPTHBIAS]), slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    if (bias != 0.0f || slope != 0.0f) {
      gl.glEnable(GL_POLYGON_OFFSET_FILL);
      gl.glEnable(GL_POLYGON_OFFSET_LINE);
      gl.glEnable(GL_POLYGON_OFFSET_POINT);
      // Direct3D's bias is in depth units, while GL multiplies its value by the smallest depth
      // step. The factor is 2 to the 24th, the number of steps in a 24-bit buffer, so a bias of
      // 0.0001 becomes about 1678 steps.
      gl.glPolygonOffset(slope, bias * 16777216.0f);
    } else {
      gl.glDisable(GL_POLYGON_OFFSET_FILL);
      gl.glDisable(GL_POLYGON_OFFSET_LINE);
      gl.glDisable(GL_POLYGON_OFFSET_POINT);
    }
    // These states have no counterpart in the render states read here, so they are set to fixed
    // values on each draw and do not depend on what ran before.
    gl.glDisable(GL_DEPTH_CLAMP);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_MULTISAMPLE);
    // Direct3D takes the flat-shaded colour from a primitive's first vertex, GL by default from
    // the last.
    gl.glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    bool depthTest = hasDepth && rs[D3DRS_ZENABLE] != 0;
    if (depthTest) {
      gl.glEnable(GL_DEPTH_TEST);
      gl.glDepthFunc(CompareOf(rs[D3DRS_ZFUNC]));
    } else {
      gl.glDisable(GL_DEPTH_TEST);
    }
    // Depth is written only while the depth test is on, so a draw with no depth surface or with
    // the test off leaves the mask closed.
    shadow.DepthMask = depthTest && rs[D3DRS_ZWRITEENABLE] != 0 ? GL_TRUE : GL_FALSE;
    gl.glDepthMask(shadow.DepthMask);
    DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    // Bits 0 to 3 are red, green, blue and alpha: a mask of 7 writes colour and leaves alpha
    // alone.
    for (int i = 0; i < 4; ++i) shadow.ColorMask[i] = (mask >> i) & 1 ? GL_TRUE : GL_FALSE;
    gl.glColorMask(shadow.ColorMask[0], shadow.ColorMask[1], shadow.ColorMask[2], shadow.ColorMask[3]);
    if (rs[D3DRS_ALPHABLENDENABLE] != 0) {
      gl.glEnable(GL_BLEND);
      // The alpha factors are copied after the shorthands are resolved, so alpha follows colour
      // unless separate alpha blending gives it factors and an operation of its own.
      DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
      DWORD srcA = src, dstA = dst, opA = rs[D3DRS_BLENDOP];
      // The two shorthand factors set both sides.
      if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
      if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
      srcA = src, dstA = dst;
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0) {
        srcA = rs[D3DRS_SRCBLENDALPHA], dstA = rs[D3DRS_DESTBLENDALPHA], opA = rs[D3DRS_BLENDOPALPHA];
      }
      gl.glBlendFuncSeparate(BlendOf(src, false), BlendOf(dst, false), BlendOf(srcA, true), BlendOf(dstA, true));
      gl.glBlendEquationSeparate(BlendOpOf(rs[D3DRS_BLENDOP]), BlendOpOf(opA));
      DWORD f = rs[D3DRS_BLENDFACTOR];
      // A D3DCOLOR holds alpha in the top byte, then red, green and blue, so the shifts 16, 8, 0,
      // 24 give GL's order. The same pattern is used for the border, ambient, fog, factor and
      // stage colours.
      gl.glBlendColor(D3D9_Channel(f, 16), D3D9_Channel(f, 8), D3D9_Channel(f, 0), D3D9_Channel(f, 24));
    } else {
      gl.glDisable(GL_BLEND);
    }
  }

  // Fixed-function stages use the same number for slot and unit, and are bound only when no pixel
  // shader replaces them. The slots recorded in the program cover the textures that shader objects
  // read, so a fixed pixel stage can run beside a vertex shader with textures of its own.
  void ApplySamplers(const DrawView& v, const FixedKey& key, const Program& p, bool fixedPixels) {
    if (fixedPixels) {
      for (int i = 0; i < key.StageCount; ++i) {
        if (key.Stages[i].TextureKind != 0) BindSlot(v, i, i);
      }
    }
    for (const auto& slot : p.Slots) BindSlot(v, slot.first, slot.second);
  }

  // The slot i selects the Direct3D texture and its states, unit the GL texture unit. They differ
  // for vertex samplers: sampler 0 is slot 17 and unit 16.
  void BindSlot(const DrawView& v, int i, int unit) {
    {
      Store* s = D3D9_TextureStore(v.Textures[i]);
      gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      if (s == nullptr || !s->InGl()) {
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return;
      }
      gl.glBindTexture(s->Target, s->Name);
      const DWORD* st = v.SamplerStates[i];
      // A sampler object is rewritten only when its slot's states differ from the last ones sent.
      // Comparing the whole block means a change to a state not used below also causes a rewrite,
      // which does no harm.
      if (!samplerKnown[i] || std::memcmp(samplerStates[i], st, sizeof(samplerStates[i])) != 0) {
        GLuint sm = samplers[i];
        gl.glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressOf(st[D3DSAMP_ADDRESSU])));
        gl.glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressOf(st[D3DSAMP_ADDRESSV])));
        gl.glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressOf(st[D3DSAMP_ADDRESSW])));
        DWORD border = st[D3DSAMP_BORDERCOLOR];
        float colour[4] = {D3D9_Channel(border, 16), D3D9_Channel(border, 8), D3D9_Channel(border, 0), D3D9_Channel(border, 24)};
        gl.glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, colour);
        DWORD mag = st[D3DSAMP_MAGFILTER], min = st[D3DSAMP_MINFILTER], mip = st[D3DSAMP_MIPFILTER];
        gl.glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
        // Anisotropic filtering counts as linear here; the degree is set separately below.
        bool minLinear = min != D3DTEXF_POINT && min != D3DTEXF_NONE;
        GLenum minFilter;
        // GL folds both filters into one value. Linear minification with point mip selection
        // becomes GL_LINEAR_MIPMAP_NEAREST, and with no mip filter the plain forms keep the lookup
        // on one level.
        if (mip == D3DTEXF_NONE) minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        else if (mip == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        else minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        gl.glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
        if (GlCore_Caps().Anisotropy) {
          // Anisotropy applies only if the minification filter asks for it; otherwise it goes back
          // to 1, since the sampler object would keep an earlier value.
          float aniso = min == D3DTEXF_ANISOTROPIC && st[D3DSAMP_MAXANISOTROPY] > 1 ? static_cast<float>(st[D3DSAMP_MAXANISOTROPY]) : 1.0f;
          gl.glSamplerParameterf(sm, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, aniso);
        }
        gl.glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, AsFloat(st[D3DSAMP_MIPMAPLODBIAS]));
        // Despite its name, the state gives the largest level that may be used, counted from 0. A
        // value of 2 makes 2 the lowest level of detail, so with mipmapping the two biggest levels
        // are skipped.
        gl.glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, static_cast<float>(st[D3DSAMP_MAXMIPLEVEL]));
        std::memcpy(samplerStates[i], st, sizeof(samplerStates[i]));
        samplerKnown[i] = true;
      }
      // A bound sampler object overrides the texture's own parameters, so one texture can be used
      // with different states in two slots.
      gl.glBindSampler(static_cast<GLuint>(unit), samplers[i]);
    }
  }

  // Needs the program to be current, which Draw sees to just before. The values are sent on each
  // draw, so a cached program never shows numbers left over from an earlier one.
  void ApplyUniforms(const DrawView& v, const Program& p) {
    const DWORD* rs = v.RenderStates;
    D3DMATRIX wv = Multiply(v.World, v.View);
    // The matrices are stored by rows for row vectors, and GL reads the same memory by columns.
    // That amounts to a transpose, so M * v in GLSL equals v * M here, and the transpose flag
    // stays GL_FALSE.
    gl.glUniformMatrix4fv(p.WorldView, 1, GL_FALSE, &wv.m[0][0]);
    gl.glUniformMatrix4fv(p.Proj, 1, GL_FALSE, &v.Projection.m[0][0]);
    if (p.NormalMat >= 0) {
      D3DMATRIX n = NormalMatrix(wv);
      // Handed over as stored, GLSL's M * n is the row-vector n * M.
      gl.glUniformMatrix4fv(p.NormalMat, 1, GL_FALSE, &n.m[0][0]);
    }
    float viewport[4] = {static_cast<float>(v.Viewport.X), static_cast<float>(v.Viewport.Y),
                         static_cast<float>(v.Viewport.Width), static_cast<float>(v.Viewport.Height)};
    gl.glUniform4fv(p.Viewport, 1, viewport);
    if (p.DepthRange >= 0) {
      float range[4] = {v.Viewport.MinZ, v.Viewport.MaxZ, 0, 0};
      gl.glUniform4fv(p.DepthRange, 1, range);
    }
    if (p.MatDiffuse >= 0) gl.glUniform4fv(p.MatDiffuse, 1, &v.Material.Diffuse.r);
    if (p.MatAmbient >= 0) gl.glUniform4fv(p.MatAmbient, 1, &v.Material.Ambient.r);
    if (p.MatSpecular >= 0) gl.glUniform4fv(p.MatSpecular, 1, &v.Material.Specular.r);
    if (p.MatEmissive >= 0) gl.glUniform4fv(p.MatEmissive, 1, &v.Material.Emissive.r);
    if (p.MatPower >= 0) gl.glUniform1f(p.MatPower, v.Material.Power);
    if (p.Ambient >= 0) {
      DWORD a = rs[D3DRS_AMBIENT];
      float ambient[4] = {D3D9_Channel(a, 16), D3D9_Channel(a, 8), D3D9_Channel(a, 0), D3D9_Channel(a, 24)};
      gl.glUniform4fv(p.Ambient, 1, ambient);
    }
    if (p.LightDiffuse >= 0 || p.LightAmbient >= 0) {
      // The arrays start at zero and are sent whole, so entries past the last light hold nothing
      // from an earlier draw. Lights beyond the eighth are dropped, by the same rule as in KeyOf.
      float pos[8][4] = {}, dir[8][4] = {}, dif[8][4] = {}, spe[8][4] = {}, amb[8][4] = {}, att[8][4] = {}, spot[8][4] = {};
      size_t n = v.Lights.size() < 8 ? v.Lights.size() : 8;
      for (size_t i = 0; i < n; ++i) {
        const D3DLIGHT9& l = v.Lights[i].Light;
        // Lighting happens in view space, so positions and directions go through the view matrix;
        // the last argument gives positions the translation and keeps it from directions.
        TransformPoint(v.View, l.Position, 1.0f, pos[i]);
        TransformPoint(v.View, l.Direction, 0.0f, dir[i]);
        std::memcpy(dif[i], &l.Diffuse, 16);
        std::memcpy(spe[i], &l.Specular, 16);
        std::memcpy(amb[i], &l.Ambient, 16);
        att[i][0] = l.Range, att[i][1] = l.Attenuation0, att[i][2] = l.Attenuation1, att[i][3] = l.Attenuation2;
        // Theta and Phi are full cone angles in radians, while the shader compares cosines of the
        // angle off the axis, hence the half. An outer angle of 60 degrees gives cos 30 = 0.866.
        spot[i][0] = std::cos(l.Theta * 0.5f), spot[i][1] = std::cos(l.Phi * 0.5f), spot[i][2] = l.Falloff;
      }
      gl.glUniform4fv(p.LightPos, 8, &pos[0][0]);
      gl.glUniform4fv(p.LightDir, 8, &dir[0][0]);
      gl.glUniform4fv(p.LightDiffuse, 8, &dif[0][0]);
      gl.glUniform4fv(p.LightSpecular, 8, &spe[0][0]);
      gl.glUniform4fv(p.LightAmbient, 8, &amb[0][0]);
      gl.glUniform4fv(p.LightAtt, 8, &att[0][0]);
      gl.glUniform4fv(p.LightSpot, 8, &spot[0][0]);
    }
    if (p.Fog >= 0) {
      float fog[4] = {AsFloat(rs[D3DRS_FOGSTART]), AsFloat(rs[D3DRS_FOGEND]), AsFloat(rs[D3DRS_FOGDENSITY]), 0};
      gl.glUniform4fv(p.Fog, 1, fog);
    }
    if (p.FogColour >= 0) {
      DWORD c = rs[D3DRS_FOGCOLOR];
      float colour[4] = {D3D9_Channel(c, 16), D3D9_Channel(c, 8), D3D9_Channel(c, 0), D3D9_Channel(c, 24)};
      gl.glUniform4fv(p.FogColour, 1, colour);
    }
    // Sends eight matrices from one address, so the texture matrices in the view have to lie next
    // to each other in memory.
    if (p.TexMat >= 0) gl.glUniformMatrix4fv(p.TexMat, 8, GL_FALSE, &v.Texture[0].m[0][0]);
    if (p.TFactor >= 0) {
      DWORD c = rs[D3DRS_TEXTUREFACTOR];
      float colour[4] = {D3D9_Channel(c, 16), D3D9_Channel(c, 8), D3D9_Channel(c, 0), D3D9_Channel(c, 24)};
      gl.glUniform4fv(p.TFactor, 1, colour);
    }
    if (p.StageConst >= 0) {
      float c[8][4];
      for (int i = 0; i < 8; ++i) {
        DWORD k = v.StageStates[i][D3DTSS_CONSTANT];
        c[i][0] = D3D9_Channel(k, 16), c[i][1] = D3D9_Channel(k, 8), c[i][2] = D3D9_Channel(k, 0), c[i][3] = D3D9_Channel(k, 24);
      }
      gl.glUniform4fv(p.StageConst, 8, &c[0][0]);
    }
    if (p.AlphaRef >= 0) gl.glUniform1i(p.AlphaRef, static_cast<GLint>(rs[D3DRS_ALPHAREF] & 0xFFu));
  }

  // Reduces the current states to those that shape the generated text. A field that does not apply
  // is left at 0, such as the lighting options while lighting is off, so that states without
  // effect do not multiply the programs.
  FixedKey KeyOf(const DrawView& v, const std::vector<Element>& elements) {
    FixedKey k;
    // The bytes are compared as they are, so the unset array elements have to be zero and not
    // whatever was on the stack.
    std::memset(&k, 0, sizeof(k));
    const DWORD* rs = v.RenderStates;
    for (const Element& e : elements) {
      switch (e.Usage) {
        case D3DDECLUSAGE_POSITIONT: if (e.Index == 0) k.Pretransformed = 1; break;
        case D3DDECLUSAGE_NORMAL: if (e.Index == 0) k.Normal = 1; break;
        case D3DDECLUSAGE_COLOR: if (e.Index == 0) k.Colour0 = 1; else if (e.Index == 1) k.Colour1 = 1; break;
        case D3DDECLUSAGE_TEXCOORD: if (e.Index < 8) k.TexDims[e.Index] = static_cast<uint8_t>(Components(e.Type)); break;
        default: break;
      }
    }
    // Pretransformed vertices are already in screen space and carry no position to light, so the
    // lighting state is ignored for them.
    k.Lighting = rs[D3DRS_LIGHTING] != 0 && !k.Pretransformed;
    if (k.Lighting) {
      k.Normalise = rs[D3DRS_NORMALIZENORMALS] != 0;
      k.LocalViewer = rs[D3DRS_LOCALVIEWER] != 0;
      k.ColourVertex = rs[D3DRS_COLORVERTEX] != 0;
      k.DiffuseSource = static_cast<uint8_t>(rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3);
      k.AmbientSource = static_cast<uint8_t>(rs[D3DRS_AMBIENTMATERIALSOURCE] & 3);
      k.SpecularSource = static_cast<uint8_t>(rs[D3DRS_SPECULARMATERIALSOURCE] & 3);
      k.EmissiveSource = static_cast<uint8_t>(rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3);
      size_t n = v.Lights.size() < 8 ? v.Lights.size() : 8;
      k.LightCount = static_cast<uint8_t>(n);
      // The type is in the key because VertexText writes a different block for each. Turning a
      // point light into a spot light selects another program, moving it does not.
      for (size_t i = 0; i < n; ++i) k.LightTypes[i] = static_cast<uint8_t>(v.Lights[i].Light.Type);
    }
    k.Specular = rs[D3DRS_SPECULARENABLE] != 0;
    k.Fog = rs[D3DRS_FOGENABLE] != 0;
    if (k.Fog) {
      k.FogVertex = static_cast<uint8_t>(rs[D3DRS_FOGVERTEXMODE] & 3);
      k.FogTable = static_cast<uint8_t>(rs[D3DRS_FOGTABLEMODE] & 3);
      k.RangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    k.Flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    k.ShaderPixel = D3D9_ShaderProgram(v.PixelShader) != nullptr && D3D9_ShaderProgram(v.VertexShader) == nullptr;
    // A function outside NEVER-ALWAYS tests nothing.
    const DWORD alphaFunc = rs[D3DRS_ALPHAFUNC];
    k.AlphaFunc = rs[D3DRS_ALPHATESTENABLE] != 0 && alphaFunc >= D3DCMP_NEVER && alphaFunc <= D3DCMP_ALWAYS
                      ? static_cast<uint8_t>(alphaFunc) : 0;
    for (int i = 0; i < 8; ++i) {
      const DWORD* ts = v.StageStates[i];
      // The first disabled stage ends the cascade, even if later ones are set up. Those stay zero
      // in the key.
      if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE || ts[D3DTSS_COLOROP] == 0) break;
      StageKey& s = k.Stages[i];
      s.ColourOp = static_cast<uint8_t>(ts[D3DTSS_COLOROP]);
      s.ColourArg[0] = static_cast<uint8_t>(ts[D3DTSS_COLORARG0]);
      s.ColourArg[1] = static_cast<uint8_t>(ts[D3DTSS_COLORARG1]);
      s.ColourArg[2] = static_cast<uint8_t>(ts[D3DTSS_COLORARG2]);
      s.AlphaOp = static_cast<uint8_t>(ts[D3DTSS_ALPHAOP]);
      s.AlphaArg[0] = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG0]);
      s.AlphaArg[1] = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG1]);
      s.AlphaArg[2] = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG2]);
      s.Result = ts[D3DTSS_RESULTARG] == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT;
      s.Coord = static_cast<uint8_t>(ts[D3DTSS_TEXCOORDINDEX] & 7);
      DWORD tt = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
      s.Transform = static_cast<uint8_t>(tt & 7);
      // The projection flag lies above the three bits of the component count, so it is tested on
      // the full value and kept in a field of its own.
      s.Projected = (tt & D3DTTFF_PROJECTED) != 0;
      Store* store = D3D9_TextureStore(v.Textures[i]);
      // The kind of texture decides the sampler type in the text, so binding a cube map where a 2D
      // texture was selects another program. A texture without GL storage counts as none.
      if (store != nullptr && store->InGl()) {
        s.TextureKind = store->Type == D3DRTYPE_CUBETEXTURE ? 2 : store->Type == D3DRTYPE_VOLUMETEXTURE ? 3 : 1;
      }
      k.StageCount = static_cast<uint8_t>(i + 1);
    }
    return k;
  }

  // Checks come first, GL work after: a call refused for its arguments leaves GL untouched. Then
  // the program, the targets, the states and uniforms, the vertex data and the draw follow, each
  // relying on the one before.
  HRESULT Draw(const DrawView& v, const DrawCall& c) {
    ShaderProgram* userVs = D3D9_ShaderProgram(v.VertexShader);
    ShaderProgram* userPs = D3D9_ShaderProgram(v.PixelShader);
    UINT count = D3D9_VertexCountOf(c.Type, c.PrimitiveCount);
    // An empty draw of a known type succeeds and does nothing; an unknown type also has a count of
    // 0 and is an error. Past this point the type is from 1 to 6, which the kModes lookup depends
    // on.
    if (count == 0) return c.Type >= D3DPT_POINTLIST && c.Type <= D3DPT_TRIANGLEFAN ? D3D_OK : D3DERR_INVALIDCALL;
    std::vector<Element> fvfElements;
    const std::vector<Element>* elements = nullptr;
    UINT fvfStride = 0;
    // A declaration takes precedence; the FVF code is read only when none is set. The local vector
    // has to outlive the draw because elements points to it.
    if (v.Declaration != nullptr) {
      elements = D3D9_DeclarationElements(v.Declaration);
    } else if (D3D9_ElementsOfFvf(v.Fvf, &fvfElements, &fvfStride)) {
      elements = &fvfElements;
    }
    if (elements == nullptr) {
      LogOnce(1, "d3d9: draw without a vertex declaration or a readable FVF draws nothing\n");
      return D3DERR_INVALIDCALL;
    }
    // The vertex bytes of the draw.
    UINT stride = c.Vertices != nullptr ? c.Stride : v.StreamStride;
    if (stride == 0) return D3DERR_INVALIDCALL;
    const uint8_t* vertexBase = nullptr;
    size_t vertexBytes = 0;  // bytes readable from vertexBase
    // Vertices passed by pointer come without a size, so SIZE_MAX marks the length as unknown and
    // turns off the bounds check below. The caller has to supply enough memory.
    if (c.Vertices != nullptr) {
      vertexBase = static_cast<const uint8_t*>(c.Vertices);
      vertexBytes = SIZE_MAX;
    } else {
      const std::vector<uint8_t>* bytes = v.Stream != nullptr ? D3D9_BufferBytes(v.Stream, nullptr) : nullptr;
      if (bytes == nullptr || v.StreamOffset > bytes->size()) return D3DERR_INVALIDCALL;
      vertexBase = bytes->data() + v.StreamOffset;
      vertexBytes = bytes->size() - v.StreamOffset;
    }
    // Indices: read, bounded, and the vertex range they reach.
    const uint8_t* indexData = nullptr;
    UINT indexSize = c.Index32 ? 4 : 2;
    long long first = 0, last = 0;  // vertex range to upload, inclusive
    if (c.Indexed) {
      if (c.IndexData != nullptr) {
        indexData = static_cast<const uint8_t*>(c.IndexData) + static_cast<size_t>(c.StartIndex) * indexSize;
      } else {
        DWORD format = 0;
        const std::vector<uint8_t>* bytes = v.Indices != nullptr ? D3D9_BufferBytes(v.Indices, &format) : nullptr;
        if (bytes == nullptr) return D3DERR_INVALIDCALL;
        // The index buffer's own format decides the size here; Index32 counts only for indices
        // passed by pointer.
        indexSize = format == D3DFMT_INDEX32 ? 4 : 2;
        size_t at = static_cast<size_t>(c.StartIndex) * indexSize;
        // The remaining size is found by subtraction once the start is known to lie inside, so the
        // comparison cannot wrap.
        if (at > bytes->size() || static_cast<size_t>(count) * indexSize > bytes->size() - at) return D3DERR_INVALIDCALL;
        indexData = bytes->data() + at;
      }
      // The lowest and highest index bound the vertices to upload, so a small mesh in a large
      // buffer does not send the whole buffer. The count is at least 1 here, so lo and hi are both
      // set.
      uint32_t lo = UINT32_MAX, hi = 0;
      for (UINT i = 0; i < count; ++i) {
        uint32_t x = indexSize == 4 ? reinterpret_cast<const uint32_t*>(indexData)[i]
                                    : reinterpret_cast<const uint16_t*>(indexData)[i];
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
      // For vertices passed by pointer, the declared index range is the only bound there is, so an
      // index outside it is refused. The sum is made in 64 bits so a large range does not wrap.
      if (c.Vertices != nullptr && (lo < c.MinIndex || hi >= static_cast<uint64_t>(c.MinIndex) + c.VertexCount)) {
        return D3DERR_INVALIDCALL;
      }
      first = static_cast<long long>(c.BaseVertex) + lo;
      last = static_cast<long long>(c.BaseVertex) + hi;
    } else {
      first = c.FirstVertex;
      last = static_cast<long long>(c.FirstVertex) + count - 1;
    }
    // The base vertex may be negative, as long as the lowest vertex it leads to is not.
    if (first < 0) return D3DERR_INVALIDCALL;
    // From here on the draw works on a window of the vertices. Indices 100 to 103 with a stride of
    // 32 start at byte 3200 and take 4 * 32 = 128 bytes.
    size_t startByte = static_cast<size_t>(first) * stride;
    size_t spanBytes = static_cast<size_t>(last - first + 1) * stride;
    if (vertexBytes != SIZE_MAX && (startByte > vertexBytes || spanBytes > vertexBytes - startByte)) {
      // The last vertex must hold its elements, not a whole stride.
      return D3DERR_INVALIDCALL;
    }
    if (!Ready()) return D3DERR_INVALIDCALL;

    FixedKey key = KeyOf(v, *elements);
    Program* p = Find(key, userVs, userPs);
    if (p->Failed) return D3DERR_INVALIDCALL;
    UINT width = 0, height = 0;
    GlShadow& shadow = GlCore_Shadow();
    // When something else has owned the GL state since the last draw, the remembered attachments
    // prove nothing. ~0 matches no expected name, so AttachTargets attaches each surface again.
    if (shadow.Owner != this) {
      for (GLuint& a : attached) a = ~0u;
      shadow.Owner = this;
    }
    if (!AttachTargets(v, &width, &height)) return D3DERR_INVALIDCALL;
    gl.glUseProgram(p->Name);
    ApplyRaster(v, v.Depth != nullptr);
    ApplySamplers(v, key, *p, userPs == nullptr);
    ApplyUniforms(v, *p);
    ApplyRegisters(v, *p);
    // The half-pixel shift depends on the primitive type, so it is set per draw and not kept with
    // the program.
    if (p->KvNudge >= 0) {
      float nudge[4] = {0, 0, 0, 0};
      D3D9_PixelNudge(c.Type, nudge);
      gl.glUniform4fv(p->KvNudge, 1, nudge);
    }

    gl.glBindVertexArray(vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // The buffer gets fresh storage each time, so GL need not wait for an earlier draw that still
    // reads the old contents. Vertex 0 of the buffer is the vertex numbered first.
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(spanBytes), vertexBase + startByte, GL_STREAM_DRAW);
    bool used[16] = {};
    for (const Element& e : *elements) {
      int loc = LocationOf(e.Usage, e.Index);
      AttribFormat f;
      // The first element for a location wins. One whose usage has no location or whose type has
      // no GL format is skipped, and the draw goes on without it.
      if (loc < 0 || used[loc] || !FormatOf(e.Type, &f)) continue;
      used[loc] = true;
      gl.glEnableVertexAttribArray(static_cast<GLuint>(loc));
      gl.glVertexAttribPointer(static_cast<GLuint>(loc), f.Size, f.Type, f.Normalised, static_cast<GLsizei>(stride),
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(e.Offset)));
    }
    // The vertex array is kept between draws, so attributes enabled by an earlier layout have to
    // be turned off, or GL would read them from a buffer that no longer holds them.
    for (int i = 0; i < 16; ++i) {
      if (!used[i]) gl.glDisableVertexAttribArray(static_cast<GLuint>(i));
    }
    static const GLenum kModes[7] = {0, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                                     GL_TRIANGLE_FAN};
    // The draw runs under GL's own lower-left clip origin, rows mirrored by
    // the vertex stages (D3D9_PixelNudge says why), with GL's depth range
    // (the vertex stages map z to it); the core's Direct3D depth range is put
    // back after it.
    if (GlCore_Caps().ClipControl) gl.glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    GLenum mode = kModes[c.Type];
    if (c.Indexed) {
      // The index buffer binding belongs to the vertex array, so it is made while that is bound;
      // the unbinding after the draw keeps later code from changing it.
      gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
      gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * indexSize, indexData, GL_STREAM_DRAW);
      // The indices are uploaded unchanged, so the base makes up for the shortened vertex buffer.
      // With BaseVertex 0 and a lowest index of 100, first is 100 and the base is -100, so index
      // 100 reads vertex 0.
      gl.glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                  nullptr, static_cast<GLint>(c.BaseVertex - first));
    } else {
      gl.glDrawArrays(mode, 0, static_cast<GLsizei>(count));
    }
    if (GlCore_Caps().ClipControl) gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    gl.glBindVertexArray(0);
    ++shadow.Epoch;
    return D3D_OK;
  }
};

// ---- vertex declarations

namespace {

// Keeps two forms of the same list: the raw elements with their end marker, handed back by
// GetDeclaration, and the parsed ones without it, read by the drawer. Neither changes after
// construction, so a declaration can be shared between draws.
class Declaration final : public IDirect3DVertexDeclaration9 {
 public:
  Declaration(IDirect3DDevice9* device, std::vector<D3DVERTEXELEMENT9> raw, std::vector<Element> elements)
      : device_(device), raw_(std::move(raw)), elements_(std::move(elements)) {
    // The reference keeps the device alive as long as the declaration and is given back in the
    // destructor.
    device_->AddRef();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
      AddRef();
      *object = static_cast<IUnknown*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied before the delete, because the member is gone afterwards.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override {
    if (count == nullptr) return D3DERR_INVALIDCALL;
    // Callers may pass null to learn the count first. The count includes the end marker, and the
    // array has to have room for that many elements, as its size is not passed in.
    if (elements != nullptr) std::memcpy(elements, raw_.data(), raw_.size() * sizeof(D3DVERTEXELEMENT9));
    *count = static_cast<UINT>(raw_.size());
    return D3D_OK;
  }
  const std::vector<Element>& Elements() const { return elements_; }

 private:
  // Private, so the object cannot be deleted directly or placed on the stack; it ends through
  // Release.
  ~Declaration() { device_->Release(); }
  std::atomic<ULONG> refs_{1};
  IDirect3DDevice9* device_;
  std::vector<D3DVERTEXELEMENT9> raw_;
  std::vector<Element> elements_;
};

}  // namespace

// Reads the caller's array up to the end marker (stream 0xFF), keeping the marker in raw and
// leaving it out of read. *out is null on each later failure, and on success it holds the one
// reference the object starts with.
HRESULT D3D9_NewDeclaration(IDirect3DDevice9* device, const D3DVERTEXELEMENT9* elements,
                            IDirect3DVertexDeclaration9** out) {
  if (out == nullptr || elements == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::vector<D3DVERTEXELEMENT9> raw;
  std::vector<Element> read;
  for (size_t i = 0;; ++i) {
    if (i >= 65) return D3DERR_INVALIDCALL;  // MAXD3DDECLLENGTH + the end marker
    const D3DVERTEXELEMENT9& e = elements[i];
    raw.push_back(e);
    if (e.Stream == 0xFF) break;
    AttribFormat f;
    // The two packed 10-bit types are valid in Direct3D but have no entry in FormatOf. They are
    // accepted here so the declaration can be created, and Draw skips such elements.
    if (e.Type != D3DDECLTYPE_UNUSED && !FormatOf(e.Type, &f) && e.Type != D3DDECLTYPE_UDEC3 &&
        e.Type != D3DDECLTYPE_DEC3N) {
      return D3DERR_INVALIDCALL;
    }
    if (e.Type > D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE) return D3DERR_INVALIDCALL;
    // One stream only: the library's vertices come in stream 0.
    if (e.Stream != 0) return D3DERR_INVALIDCALL;
    // The same usage and index twice would compete for one attribute location, so the declaration
    // is refused. POSITION 0 and TEXCOORD 0 differ in usage and do not clash.
    for (const Element& seen : read) {
      if (seen.Usage == e.Usage && seen.Index == e.UsageIndex) return D3DERR_INVALIDCALL;
    }
    read.push_back({e.Offset, e.Type, e.Usage, e.UsageIndex});
  }
  auto* made = new (std::nothrow) Declaration(device, std::move(raw), std::move(read));
  if (made == nullptr) return E_OUTOFMEMORY;
  *out = made;
  return D3D_OK;
}

const std::vector<Element>* D3D9_DeclarationElements(IDirect3DVertexDeclaration9* declaration) {
  // Gives null for a null pointer or for an object of another class, and Draw then treats the
  // vertex layout as missing. The vector returned belongs to the declaration and lives no longer
  // than it.
  auto* d = dynamic_cast<Declaration*>(declaration);
  return d != nullptr ? &d->Elements() : nullptr;
}

Drawer::Drawer() : impl_(new Impl) {}
// Frees memory but no GL objects, so Release has to be called first, while the GL context is still
// usable. It is defined here because Impl is a complete type only in this file.
Drawer::~Drawer() = default;
HRESULT Drawer::Draw(const DrawView& view, const DrawCall& call) { return impl_->Draw(view, call); }
void Drawer::Release() { impl_->Release(); }
void Drawer::ForgetShader(uint64_t serial) { impl_->ForgetShader(serial); }

}  // namespace d3d9
