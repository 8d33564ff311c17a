// The Direct3D 9 back end's vertex declarations, made on the stand-in: all
// 12 + 54 exist, and each one's elements end where the table's stride says.
#include <gtest/gtest.h>

#include "../platform/D3D9Fixture.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"

using namespace d3d9test;

namespace {

// Covers the element types these declarations use. Any type not named counts as 4 bytes, so a
// declaration with a new wider type needs a case here first.
int Size(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    default: return 4;  // D3DCOLOR, UBYTE4
  }
}

// The end of the last element of a made declaration.
int End(IDirect3DVertexDeclaration9* d) {
  // The first GetDeclaration call only asks for the count, which is checked against the array
  // before the second fills it. The count includes the end marker, which the loop leaves out
  // through i + 1 < count. Failure gives -1, which matches no stride.
  D3DVERTEXELEMENT9 elements[32];
  UINT count = 0;
  if (d->GetDeclaration(nullptr, &count) != D3D_OK || count > 32) return -1;
  d->GetDeclaration(elements, &count);
  int end = 0;
  for (UINT i = 0; i + 1 < count; ++i) end = std::max(end, elements[i].Offset + Size(elements[i].Type));
  return end;
}

class D3D9VertexDeclTest : public D3D9Test {};

TEST_F(D3D9VertexDeclTest, EveryDeclarationIsMadeWithItsStride) {
  ASSERT_NE(device_, nullptr);
  DirectXObjects saved = DirectX;
  DirectX.Device9 = device_;
  ASSERT_EQ(Graphics_D3D9_VertexDecl_CreateAll(), 0);
  const int base[KV_D3D9_DECLS] = {28, 20, 28, 40, 40, 16, 24, 48, 88, 84};
  for (int i = 0; i < KV_D3D9_DECLS; ++i) {
    ASSERT_NE(D3D9Decls.base[i], nullptr) << i;
    EXPECT_EQ(End(D3D9Decls.base[i]), base[i]) << "declaration " << i;
  }
  EXPECT_EQ(End(D3D9Decls.user[0]), 48);
  EXPECT_EQ(End(D3D9Decls.user[1]), 88);
  // Each skinning step adds 20 bytes and the tangent set 24.
  const int modelBase[2][3] = {{32, 52, 72}, {56, 76, 96}};
  for (int tangent = 0; tangent < 2; ++tangent) {
    for (int skinning = 0; skinning < 3; ++skinning) {
      for (int k = 0; k < 9; ++k) {
        // The last index is 27 + 18 + 8 = 53, where the stride is 96 + 16 * 8 = 224.
        IDirect3DVertexDeclaration9* d = D3D9Decls.model[27 * tangent + 9 * skinning + k];
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(End(d), modelBase[tangent][skinning] + 16 * k) << tangent << " " << skinning << " " << k;
      }
    }
  }
  Graphics_D3D9_VertexDecl_ReleaseAll();
  EXPECT_EQ(D3D9Decls.model[0], nullptr);
  DirectX = saved;
}

}  // namespace
