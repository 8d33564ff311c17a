// The Live2D programs' Direct3D 9 pack on the stand-in device: every program
// of the pack becomes a shader, each vertex program links with its pixel
// partners in a draw, and the plain pair draws its colour rule (texel times
// the base colour, times the multiply colour, screen added, then times
// alpha) from the registers the renderer fills (vertex c0-c7, pixel c8-c11).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/D3D9Fixture.h"
#include "KvArchive_.h"
#include "KvChar.h"
#include "KvMemory.h"
#include "KvShaderArchive.h"
#include "KvShaderPacks.h"

using namespace d3d9test;

namespace {

// SetUp decodes the packed text into an archive image and opens reader_ on it, and Program looks
// an entry up by name and hands back its bytecode, which the test gives straight to the device.
// image_ is filled before the reader opens and must stay untouched until TearDown closes it. The
// test sets up one texture, declaration, set of constants and quad, then runs every vertex and
// pixel pair over that same state, so a pair differs from the others only in its two shaders.
class D3D9Live2DPackTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_NE(device_, nullptr);
    // A copy of the text: the library decodes its own in place.
    std::string text(KvShaderPack_Live2D9);
    int32_t decoded = 0;
    int64_t decodedSize = 0, size = 0;
    uint8_t* image = ShaderArchive_Unpack(text.data(), &decoded, &decodedSize, false, &size);
    ASSERT_NE(image, nullptr);
    // The unpacked buffer belongs to the caller. Copying it into the vector and freeing it at once
    // means that no later assertion can return with it still allocated.
    image_.assign(image, image + size);
    KV_FREE(image);
    Archive_Prepare(&reader_);
    ASSERT_EQ(Archive_OpenImage(&reader_, image_.data(), static_cast<int32_t>(image_.size()), 0, 0, nullptr, nullptr), 0);
    // Set only after a successful open: gtest runs TearDown even when an assertion ends SetUp
    // early, and the reader may be closed only if it was opened.
    open_ = true;
  }
  void TearDown() override {
    if (open_) Archive_Close(&reader_);
    D3D9Test::TearDown();
  }
  // An unknown name gives an empty vector, which callers must check before passing data() to the
  // device. The size is rounded up to whole words with a zeroed tail (10 bytes give 3 words), and
  // the copy aligns the code for DWORD reads whatever its offset in the image.
  std::vector<DWORD> Program(const char* name) {
    uint32_t offset = 0, bytes = 0;
    if (Archive_GetEntryLocation(&reader_, KV_ENCODING_ASCII, name, &offset, &bytes) != 0) return {};
    std::vector<DWORD> words((bytes + 3) / 4, 0);
    std::memcpy(words.data(), Archive_GetMemoryImage(&reader_) + offset, bytes);
    return words;
  }
  std::vector<uint8_t> image_;
  ArchiveReader reader_;
  bool open_ = false;
};

TEST_F(D3D9Live2DPackTest, EveryPairLinksAndThePlainPairDrawsItsRule) {
  // Pair::vertex indexes this array, so the order here and the numbers in pairs must change
  // together.
  static const char* const kVertex[3] = {"Live2DShader_VertSetupMask.vso", "Live2DShader_VertNormal.vso",
                                         "Live2DShader_VertMasked.vso"};
  struct Pair {
    int vertex;
    const char* pixel;
  } pairs[] = {{0, "Live2DShader_PixelSetupMask.pso"},
               {1, "Live2DShader_PixelNormal.pso"},
               {1, "Live2DShader_PixelNormalPremult.pso"},
               {2, "Live2DShader_PixelMasked.pso"},
               {2, "Live2DShader_PixelMaskedInverted.pso"},
               {2, "Live2DShader_PixelMaskedPremult.pso"},
               {2, "Live2DShader_PixelMaskedInvertedPremult.pso"}};
  IDirect3DSurface9* target = Target(16, 16, D3DFMT_A8R8G8B8);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, target), D3D_OK);
  IDirect3DTexture9* texel = nullptr;
  ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texel, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texel->LockRect(0, &locked, nullptr, 0), D3D_OK);
  *static_cast<uint32_t*>(locked.pBits) = 0xFF806040u;  // a 1, r .502, g .376, b .251
  texel->UnlockRect(0);
  // Stages 0 and 1 share the texture, and it is a single texel, so the quad's coordinates do not
  // affect the colour that is read.
  device_->SetTexture(0, texel);
  device_->SetTexture(1, texel);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device_->SetVertexDeclaration(decl);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Two 4 x 4 identity matrices, one per four registers. Positions pass through unchanged, so the
  // quad's corners at -1 and 1 cover the whole target.
  const float identity[8][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  device_->SetVertexShaderConstantF(0, identity[0], 8);
  // Base colour (1, 1, 1, 1), multiply (0.5, 1, 1, 1), screen (0, 0, 0.5, 0), channel red.
  const float pixel[4][4] = {{1, 1, 1, 1}, {0.5f, 1, 1, 1}, {0, 0, 0.5f, 0}, {1, 0, 0, 0}};
  device_->SetPixelShaderConstantF(8, pixel[0], 4);
  struct V {
    float x, y, z, u, v;
  } quad[4] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
  IDirect3DVertexShader9* vs[3] = {};
  for (int i = 0; i < 3; ++i) {
    std::vector<DWORD> code = Program(kVertex[i]);
    ASSERT_FALSE(code.empty()) << kVertex[i];
    ASSERT_EQ(device_->CreateVertexShader(code.data(), &vs[i]), D3D_OK) << kVertex[i];
  }
  for (const Pair& p : pairs) {
    std::vector<DWORD> code = Program(p.pixel);
    ASSERT_FALSE(code.empty()) << p.pixel;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(code.data(), &ps), D3D_OK) << p.pixel;
    device_->SetVertexShader(vs[p.vertex]);
    device_->SetPixelShader(ps);
    // Wipes the previous pair's output, so the pixel read below can only come from this draw.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK) << p.pixel;
    if (std::string(p.pixel) == "Live2DShader_PixelNormal.pso") {
      // r = .502 x .5 = .251; g = .376; b = .251 + .5 - .251 x .5 = .626; alpha 1.
      const uint32_t got = Read(target)[8 * 16 + 8];
      // Blue, for example: 64 + 127.5 - 32 = 159.5, which may round either way, hence the
      // tolerance of 1.
      const int want[4] = {255, 64, 96, 160};  // a, r, g, b
      const int have[4] = {static_cast<int>(got >> 24), static_cast<int>((got >> 16) & 255),
                           static_cast<int>((got >> 8) & 255), static_cast<int>(got & 255)};
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(have[c], want[c], 1) << "channel " << c << std::hex << " " << got;
    }
    // The device holds its own reference to a bound shader, so it is unbound before the test gives
    // up its reference.
    device_->SetPixelShader(nullptr);
    ps->Release();
  }
  device_->SetVertexShader(nullptr);
  for (IDirect3DVertexShader9* s : vs) SafeRelease(s);
  device_->SetVertexDeclaration(nullptr);
  decl->Release();
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
  texel->Release();
  device_->SetRenderTarget(0, nullptr);
  target->Release();
}

}  // namespace
