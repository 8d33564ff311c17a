// Korvan platform layer: what GL stores behind each DXGI format the stand-in
// knows. B8G8R8A8 and B8G8R8X8 are RGBA8 storage moved as BGRA (X reads as
// 1); the 16-bit colour formats use GL's reversed packed types, whose bit
// layout is Direct3D's; D24S8 keeps GL's depth-stencil word, turned on every
// transfer.
#include "d3d11/D3D11.h"

namespace d3d11 {

namespace {

// The table and its three functions turn a DXGI format into the GL facts needed to store, move and
// attach an image. D3D11_FindFormat looks up one row, D3D11_Formats hands out the whole table, and
// D3D11_AttachmentOf takes a row and picks a framebuffer attachment point from it. Rows are read
// by field position, so the order of values must follow FormatInfo. Compressed rows count bytes
// per 4x4 block, not per pixel, and carry no transfer format or type. Index rows carry a byte size
// and zeros for GL.
const FormatInfo g_formats[] = {
    // format, kind, internal, transfer format, type, bytes, swap24, x-one, vertex input
    {DXGI_FORMAT_R8G8B8A8_UNORM, kColour, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, true},
    {DXGI_FORMAT_B8G8R8A8_UNORM, kColour, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, true},
    {DXGI_FORMAT_B8G8R8X8_UNORM, kColour, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, true, false},
    {DXGI_FORMAT_B5G6R5_UNORM, kColour, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, false, false},
    {DXGI_FORMAT_B5G5R5A1_UNORM, kColour, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, false, false},
    {DXGI_FORMAT_B4G4R4A4_UNORM, kColour, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false, false, false},
    {DXGI_FORMAT_R16G16B16A16_UNORM, kColour, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false, false, true},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, kColour, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false, true},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, kColour, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false, true},
    {DXGI_FORMAT_R8_UNORM, kColour, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, true},
    {DXGI_FORMAT_R16_UNORM, kColour, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false, false, true},
    {DXGI_FORMAT_R16_FLOAT, kColour, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false, true},
    {DXGI_FORMAT_R32_FLOAT, kColour, GL_R32F, GL_RED, GL_FLOAT, 4, false, false, true},
    {DXGI_FORMAT_R8G8_UNORM, kColour, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, false, true},
    {DXGI_FORMAT_R16G16_UNORM, kColour, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, false, true},
    {DXGI_FORMAT_R16G16_FLOAT, kColour, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, false, true},
    {DXGI_FORMAT_R32G32_FLOAT, kColour, GL_RG32F, GL_RG, GL_FLOAT, 8, false, false, true},
    {DXGI_FORMAT_BC1_UNORM, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, false, false, false},
    {DXGI_FORMAT_BC2_UNORM, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, false, false, false},
    {DXGI_FORMAT_BC3_UNORM, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, false, false, false},
    {DXGI_FORMAT_BC7_UNORM, kCompressed, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, 16, false, false, false},
    {DXGI_FORMAT_BC7_UNORM_SRGB, kCompressed, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, 0, 16, false, false, false},
    {DXGI_FORMAT_D16_UNORM, kDepth, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, false, false},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, kDepth, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true, false, false},
    {DXGI_FORMAT_R24G8_TYPELESS, kDepthTypeless, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true, false, false},
    {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, kDepthView, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true, false, false},
    {DXGI_FORMAT_D32_FLOAT, kDepth, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, false, false},
    {DXGI_FORMAT_R32_TYPELESS, kDepthTypeless, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, false, false},
    {DXGI_FORMAT_R16_UINT, kIndex, 0, 0, 0, 2, false, false, false},
    {DXGI_FORMAT_R32_UINT, kIndex, 0, 0, 0, 4, false, false, false},
};

}  // namespace

// Scans from the top and compares exact enum values, so a typeless or sRGB variant matches only if
// it has a row of its own. An unlisted format gives null, which callers must test before reading
// the row.
const FormatInfo* D3D11_FindFormat(DXGI_FORMAT format) {
  for (const FormatInfo& f : g_formats) {
    // The pointer refers to the static table, so it stays valid for the life of the process and
    // must not be freed.
    if (f.Format == format) return &f;
  }
  return nullptr;
}

// count must point to writable storage, as it is written without a test.
const FormatInfo* D3D11_Formats(size_t* count) {
  *count = sizeof(g_formats) / sizeof(g_formats[0]);
  return g_formats;
}

// f must be non-null and of a colour or depth kind. Other kinds are not told apart here: an index
// row, with its transfer format of 0, would come out as a depth attachment.
GLenum D3D11_AttachmentOf(const FormatInfo* f) {
  // The first colour attachment is returned whatever slot is meant, since the row knows nothing of
  // render target numbers.
  if (f->Kind == kColour) return GL_COLOR_ATTACHMENT0;
  // The transfer format shows whether stencil shares the storage: R24G8_TYPELESS has
  // GL_DEPTH_STENCIL and gets the combined point, D32_FLOAT has GL_DEPTH_COMPONENT and gets depth
  // alone.
  return f->PixelFormat == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

}  // namespace d3d11
