// Korvan: the hardware operations on graphs that the graph layer forwards to
// the active back end; part of the one list in KvGraphicsBackendList.h, which
// includes it. No include guard: every includer defines both macros first.

// Creates the texture objects of a hardware image (one per piece); 0 or -1.
KV_BACKEND_INT(CreateImageTextures, (GraphSharedImage* image, int worker), (image, worker))
// Releases them.
KV_BACKEND_VOID(ReleaseImageTextures, (GraphSharedImage* image), (image))
// For the image and the alpha image (a negative alpha kind gives 0): 1 when
// block-compressed data of that kind must be decoded before it goes into the
// texture, 0 when it is copied unchanged.
KV_BACKEND_VOID(NeedsImageDecode,
                (GraphBackendTexture* texture, int kind, int* needs, int alphaKind, int* alphaNeeds),
                (texture, kind, needs, alphaKind, alphaNeeds))
// Writes an image rectangle into a graph's textures; the arguments are the
// graph transfer's. 0 or -1.
KV_BACKEND_INT(TransferImage,
               (const RECT* srcRect, int destX, int destY, int graph, const BASEIMAGE* image,
                const BASEIMAGE* alphaImage, int blendImage, int transparencyFlag, int wholeImage, int worker),
               (srcRect, destX, destY, graph, image, alphaImage, blendImage, transparencyFlag, wholeImage, worker))
// Fills every texture of the graph; 0, -1 without device, 2 when the texture
// cannot be drawn into.
KV_BACKEND_INT(FillGraph, (GraphHandleData* graph, int red, int green, int blue, int alpha, int worker),
               (graph, red, green, blue, alpha, worker))
// Copies a rectangle of a draw target (a graph, or a screen when source is null).
KV_BACKEND_INT(CopyTargetToGraph,
               (GraphHandleData* dest, GraphHandleData* source, int target, int surface, int mip, int width,
                int height, int x1, int y1, int x2, int y2, int destX, int destY),
               (dest, source, target, surface, mip, width, height, x1, y1, x2, y2, destX, destY))
// The highest usable multisample quality for the count; -1 without device.
KV_BACKEND_INT(GetMultiSampleQuality, (int samples), (samples))
// The draw target's pixel as a packed colour; -1 on failure.
KV_BACKEND_INT(GetPixel, (int x, int y), (x, y))
// A system-memory copy of the graph's pixels, its pitch and pointer stored in
// the record (filled from the textures unless writeOnly); 0 or -1.
KV_BACKEND_INT(LockGraph, (GraphHandleData* graph, const ColorFormat** format, int writeOnly),
               (graph, format, writeOnly))
// Writes the locked pixels back and frees the copy; 0 or -1.
KV_BACKEND_INT(UnlockGraph, (GraphHandleData* graph), (graph))
KV_BACKEND_INT(CopyDepthImage, (GraphHandleData* dest, GraphHandleData* source), (dest, source))
// Binds a graph (or -1: nothing) in one of the render-target slots.
KV_BACKEND_INT(BindRenderTarget, (int slot, int target, int surface, int mip), (slot, target, surface, mip))
