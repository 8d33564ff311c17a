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
