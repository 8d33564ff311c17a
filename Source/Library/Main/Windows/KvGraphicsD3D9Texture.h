// Korvan: moving an image's pixels into Direct3D 9 textures.
#pragma once

#include "KvBaseImage.h"
#include "KvGraphicsGraph.h"
#include "d3d9.h"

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
