// Korvan: the Direct3D 9 back end's vertex declarations: the library's ten
// vertex kinds, the two for user shaders and the 54 of model drawing
// (tangent frame x skinning x texture-coordinate count), all in stream 0.
#include <cstring>

#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"

// Turns static layout tables into Direct3D 9 vertex declarations and keeps them in D3D9Decls.
// Graphics_D3D9_VertexDecl_Elements is the single source of the layouts: it picks a table by kind
// and index, appends a model's texture coordinates and the end marker, and reports count and
// stride. Creating the set first releases the old one, then sends each kind and index through that
// function, so it needs DirectX.Device9. Model drawing later finds its declaration with the same
// index arithmetic that the layouts are unpacked with.
D3D9VertexDecls D3D9Decls;

namespace {

// Stream and method are left out because Put writes 0 for both.
struct El {
  int offset, type, usage, index;
};

// Returns the next free index, so calls chain; the caller guarantees room in `out`.
int Put(D3DVERTEXELEMENT9* out, int n, const El& e) {
  out[n] = D3DVERTEXELEMENT9{0, static_cast<WORD>(e.offset), static_cast<BYTE>(e.type), 0, static_cast<BYTE>(e.usage),
                             static_cast<BYTE>(e.index)};
  return n + 1;
}

constexpr int F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4, C = D3DDECLTYPE_D3DCOLOR,
              U4 = D3DDECLTYPE_UBYTE4;
constexpr int POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, COL = D3DDECLUSAGE_COLOR,
              TEX = D3DDECLUSAGE_TEXCOORD, TAN = D3DDECLUSAGE_TANGENT, BIN = D3DDECLUSAGE_BINORMAL,
              BW = D3DDECLUSAGE_BLENDWEIGHT, BI = D3DDECLUSAGE_BLENDINDICES;

const El kTextured2D[] = {{0, F4, POS, 0}, {16, C, COL, 0}, {20, F2, TEX, 0}};
const El kUntextured2D[] = {{0, F4, POS, 0}, {16, C, COL, 0}};
const El kBlend2D[] = {{0, F4, POS, 0}, {16, C, COL, 0}, {20, C, COL, 1}, {24, F2, TEX, 0}, {32, F2, TEX, 1}};
const El kUntextured3D[] = {{0, F3, POS, 0}, {12, C, COL, 0}};
const El kTextured3D[] = {{0, F3, POS, 0}, {12, C, COL, 0}, {16, F2, TEX, 0}};
const El kLit3D[] = {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, C, COL, 0}, {28, C, COL, 1}, {32, F2, TEX, 0}, {40, F2, TEX, 1}};
const El kTangent3D[] = {{0, F3, POS, 0},  {12, F4, POS, 1}, {28, F3, NRM, 0}, {40, F3, TAN, 0}, {52, F3, BIN, 0},
                         {64, C, COL, 0},  {68, C, COL, 1},  {72, F2, TEX, 0}, {80, F2, TEX, 1}};

// The stride is given by hand and must equal the last element's offset plus its size: in kLit3D 40
// + 8 = 48.
struct Table {
  const El* elements;
  int count, stride;
};
#define KV_TABLE(a, stride) Table{a, static_cast<int>(sizeof(a) / sizeof(a[0])), stride}
// The position here is the index into D3D9Decls.base, so entries can't be reordered alone. Index 9
// has no entry; EightCoordinates builds it.
const Table kBase[KV_D3D9_DECLS - 1] = {KV_TABLE(kTextured2D, 28),   KV_TABLE(kUntextured2D, 20), KV_TABLE(kTextured2D, 28),
                                        KV_TABLE(kBlend2D, 40),      KV_TABLE(kBlend2D, 40),      KV_TABLE(kUntextured3D, 16),
                                        KV_TABLE(kTextured3D, 24),   KV_TABLE(kLit3D, 48),        KV_TABLE(kTangent3D, 88)};

// Model bases by (tangent, skinning).
const El kModel00[] = {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, C, COL, 0}, {28, C, COL, 1}};
// Skinning 1 puts 20 bytes (four byte indices, four float weights) after the position, moving the
// normal from 12 to 32; skinning 2 puts in 40 bytes.
const El kModel01[] = {{0, F3, POS, 0}, {12, U4, BI, 0}, {16, F4, BW, 0}, {32, F3, NRM, 0}, {44, C, COL, 0}, {48, C, COL, 1}};
const El kModel02[] = {{0, F3, POS, 0},  {12, U4, BI, 0},  {16, U4, BI, 1}, {20, F4, BW, 0},
                       {36, F4, BW, 1},  {52, F3, NRM, 0}, {64, C, COL, 0}, {68, C, COL, 1}};
// Tangent and binormal add 24 bytes ahead of the normal: stride 32 becomes 56.
const El kModel10[] = {{0, F3, POS, 0}, {12, F3, TAN, 0}, {24, F3, BIN, 0}, {36, F3, NRM, 0}, {48, C, COL, 0}, {52, C, COL, 1}};
const El kModel11[] = {{0, F3, POS, 0},  {12, U4, BI, 0},  {16, F4, BW, 0}, {32, F3, TAN, 0},
                       {44, F3, BIN, 0}, {56, F3, NRM, 0}, {68, C, COL, 0}, {72, C, COL, 1}};
const El kModel12[] = {{0, F3, POS, 0},  {12, U4, BI, 0},  {16, U4, BI, 1},  {20, F4, BW, 0}, {36, F4, BW, 1},
                       {52, F3, TAN, 0}, {64, F3, BIN, 0}, {76, F3, NRM, 0}, {88, C, COL, 0}, {92, C, COL, 1}};
const Table kModel[2][3] = {{KV_TABLE(kModel00, 32), KV_TABLE(kModel01, 52), KV_TABLE(kModel02, 72)},
                            {KV_TABLE(kModel10, 56), KV_TABLE(kModel11, 76), KV_TABLE(kModel12, 96)}};
#undef KV_TABLE

// Index 9: the 2D vertex with eight coordinate sets.
int EightCoordinates(D3DVERTEXELEMENT9* out) {
  int n = Put(out, 0, {0, F4, POS, 0});
  n = Put(out, n, {16, C, COL, 0});
  // The last set (k = 7) starts at 76 and ends at 84, the stride reported for this layout.
  for (int k = 0; k < 8; ++k) n = Put(out, n, {20 + 8 * k, F2, TEX, k});
  return n;
}

void Release(IDirect3DVertexDeclaration9*& d) {
  if (d != nullptr) d->Release();
  d = nullptr;
}

}  // namespace

// `elements` needs room for 19 entries: the largest model base has 10, plus 8 coordinate sets and
// the end marker. An unknown kind or index returns false with the outputs untouched.
bool Graphics_D3D9_VertexDecl_Elements(int kind, int index, D3DVERTEXELEMENT9* elements, int* count, int* stride) {
  int n = 0;
  if (kind == 0 && index == 9) {
    n = EightCoordinates(elements);
    *stride = 84;
  } else {
    const Table* t = nullptr;
    int coordinates = 0;
    if (kind == 0 && index >= 0 && index < 9) t = &kBase[index];
    // User declarations reuse the layouts of base indices 7 and 8.
    if (kind == 1 && (index == 0 || index == 1)) t = &kBase[7 + index];
    if (kind == 2 && index >= 0 && index < KV_D3D9_MODEL_DECLS) {
      // Index 40, for example, gives tangent 1, skinning 1 and 4 coordinate sets: kModel11 with
      // stride 76 + 64 = 140.
      t = &kModel[index / 27][index % 27 / 9];
      coordinates = index % 9;
    }
    if (t == nullptr) return false;
    for (int i = 0; i < t->count; ++i) n = Put(elements, n, t->elements[i]);
    for (int i = 0; i < coordinates; ++i) n = Put(elements, n, {t->stride + 16 * i, F4, TEX, i});
    *stride = t->stride + 16 * coordinates;
  }
  // Direct3D reads the list up to this marker, which `count` includes.
  elements[n] = D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  *count = n + 1;
  return true;
}

int Graphics_D3D9_VertexDecl_ReleaseAll() {
  for (auto& d : D3D9Decls.base) Release(d);
  for (auto& d : D3D9Decls.user) Release(d);
  for (auto& d : D3D9Decls.model) Release(d);
  return 0;
}

int Graphics_D3D9_VertexDecl_CreateAll() {
  // Releasing first keeps a repeated call from leaking; without a device the slots simply stay
  // null.
  Graphics_D3D9_VertexDecl_ReleaseAll();
  if (DirectX.Device9 == nullptr) return 0;
  D3DVERTEXELEMENT9 elements[24];
  int count = 0, stride = 0;
  auto make = [&](int kind, int index, IDirect3DVertexDeclaration9** out) {
    if (Graphics_D3D9_VertexDecl_Elements(kind, index, elements, &count, &stride)) {
      D3D9Dev_CreateVertexDeclaration(elements, out);
    }
  };
  for (int i = 0; i < KV_D3D9_DECLS; ++i) make(0, i, &D3D9Decls.base[i]);
  for (int i = 0; i < KV_D3D9_USER_DECLS; ++i) make(1, i, &D3D9Decls.user[i]);
  for (int i = 0; i < KV_D3D9_MODEL_DECLS; ++i) make(2, i, &D3D9Decls.model[i]);
  return 0;
}

int Graphics_D3D9_StateCache_UseModelVertexDecl(int tangent, int skinning, int coordinates) {
  // The range check also stops aliasing: 9 coordinates with skinning 0 would otherwise select
  // skinning 1 with none.
  if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || coordinates < 0 || coordinates > 8) return -1;
  return Graphics_D3D9_StateCache_UseVertexDecl(D3D9Decls.model[27 * tangent + 9 * skinning + coordinates]);
}
