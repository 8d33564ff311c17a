// Korvan: moving an image's pixels into Direct3D 9 textures.
#pragma once

#include "KvBaseImage.h"
#include "KvGraphicsGraph.h"
#include "d3d9.h"

// The Direct3D 9 objects of one texture piece of an image, kept in the
// piece's back-end record.
struct D3D9TextureData {
  IDirect3DBaseTexture9* texture;    // IDirect3DTexture9 or IDirect3DCubeTexture9
  IDirect3DSurface9* surfaces[6];    // level 0: one for a plain texture, the six cube faces in order
  IDirect3DSurface9* multisample;    // drawn to in place of the texture (multisampled render targets)
  IDirect3DSurface9* depth;          // a render target's own depth buffer
};
static_assert(sizeof(D3D9TextureData) <= KV_GRAPH_BACKEND_TEXTURE_BYTES);

inline D3D9TextureData* D3D9TextureOf(GraphTexturePiece& piece) {
  return reinterpret_cast<D3D9TextureData*>(piece.texture->bytes);
}

// The Direct3D 9 format of an image's textures: its explicit format (1-22)
// when it has one, else the device's format-table entry of its texture
// format number (0 when none is usable).
D3DFORMAT Graphics_D3D9_FormatOfImage(const GraphSharedImage* image);

// Makes the textures (and, for render targets, the multisampled and depth
// surfaces) of every piece of a hardware image; 0, or -1 (logged) without a
// device, without a usable format or when Direct3D refuses. Objects made
// before a failure stay for the release.
int Graphics_D3D9_CreateImageTextures(GraphSharedImage* image, int worker);
// Writes a rectangle of an image (and its alpha image) into the textures of
// a graph's pieces (pieceMode 1: every texture piece of the shared image;
// otherwise the graph's draw pieces).
int Graphics_D3D9_TransferImage(const RECT* source, int destX, int destY, int handle, const BASEIMAGE* image,
                                const BASEIMAGE* alpha, int redAsAlpha, int transparent, int pieceMode, int worker);
void Graphics_D3D9_ReleaseImageTextures(GraphSharedImage* image);

// A pooled system-memory texture of a piece's shape (the image's cube flag,
// level count and format); its pool index, or -1.
int Graphics_D3D9_SysMemTexture_GetForPiece(const GraphSharedImage* image, const GraphTexturePiece* piece, int worker);

// Writes the image rectangle into level 0 of the texture (each face of a cube
// map) at the texture rectangle: through a pooled system-memory surface when
// `usePool` is set, else by locking the texture. Plain pixels are converted to
// `format`; a DXT texture takes only the same DXT image whole (anything else
// is refused with a log line and counts as done). 0, or -1 when a lock, the
// pool or the copy fails.
int Graphics_D3D9_WriteTextureRect(const GraphSharedImage* shared, const RECT* imageRect, const RECT* textureRect,
                                   int usePool, IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight,
                                   int usedWidth, int usedHeight, const BASEIMAGE* image, const BASEIMAGE* alpha,
                                   const ColorFormat* format, int redAsAlpha, int transparent, int worker);

// Writes every level of the texture (`mipCount` levels; each face of a cube
// map): a whole DXT image with enough levels of the texture's own DXT format
// as its blocks; an image with fewer levels than the texture by converting the
// rectangle into a power-of-two buffer and halving it by a box filter per
// level, each level at the rectangle shifted by the level; else the image's
// own levels as they are. Plain pixels into a DXT texture are refused with a
// log line and count as done.
int Graphics_D3D9_WriteTextureMips(const GraphSharedImage* shared, const RECT* imageRect, const RECT* textureRect,
                                   int usePool, IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight,
                                   const BASEIMAGE* image, const BASEIMAGE* alpha, const ColorFormat* format,
                                   int redAsAlpha, int transparent, int mipCount, int worker);

// Whether the source and alpha images (their compressed kinds, 0 for plain)
// must be decompressed before they reach the image's textures: a hardware
// image takes DXT1-5 blocks only into a texture of that very DXT format, a
// software image takes none.
void Graphics_D3D9_NeedsDecompression(const GraphSharedImage* shared, int sourceKind, int alphaKind, int* sourceOut,
                                      int* alphaOut);

// Copies the graph's pixels into a buffer of its own (graph->lockBuffer, rows
// of width x pixel bytes; nothing is read with `writeOnly`) and hands back
// its colour format; the unlock writes the buffer back into every piece and
// frees it. Render targets and every texture on a 9Ex object go through
// device copies, other textures are locked. 0, or -1.
int Graphics_D3D9_LockGraph(GraphHandleData* graph, const ColorFormat** format, int writeOnly);
int Graphics_D3D9_UnlockGraph(GraphHandleData* graph);
// The pixel at (x, y) of the draw target: 0xFFRRGGBB or -1; four floats 0-1
// or all -1.0.
int Graphics_D3D9_ReadPixel(int x, int y);
FloatColor Graphics_D3D9_ReadPixelF(int x, int y);
