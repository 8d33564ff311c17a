// Korvan: the Direct3D 11 back end's graph textures: the per-piece record of
// device objects, their creation, release and upload; the reading, locking
// and filling of textures and draw targets; and the drawers of images.
// Leans on KvGraphicsD3D11.h and the graph records of KvGraphicsGraph.h.
#pragma once

#include <cstdint>

#include "KvBaseImage.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsGraph.h"

// The device objects of one texture piece of a shared image, kept in the
// piece's back-end record; every member is null while absent.
struct D3D11TextureData {
  ID3D11Texture2D* multisampleTexture;        // render target with more than one sample
  ID3D11Texture2D* texture;                   // what shaders sample; maybe an outside texture
  ID3D11ShaderResourceView* shaderView;
  ID3D11RenderTargetView** targetViews;       // faces x levels, entry face * levels + level
  ID3D11Texture2D* depthTexture;              // a render target's own depth buffer
  ID3D11DepthStencilView** depthViews;        // one per level
  ID3D11ShaderResourceView* depthShaderView;  // not for 16-bit depth
  uint32_t format;                            // the texture's DXGI format, kept at creation
};
static_assert(sizeof(D3D11TextureData) <= KV_GRAPH_BACKEND_TEXTURE_BYTES);

inline D3D11TextureData* D3D11TextureOf(GraphBackendTexture* record) {
  return reinterpret_cast<D3D11TextureData*>(record->bytes);
}
inline D3D11TextureData* D3D11TextureOf(const GraphTexturePiece& piece) { return D3D11TextureOf(piece.texture); }

// The common transfer buffer: main thread only, grows and never shrinks
// until the back end ends.
struct D3D11TransferBuffer {
  uint8_t* block;
  uint32_t size;
};
extern D3D11TransferBuffer D3D11Transfer;

// ---------------------------------------------------------------------------
// Textures and render targets

int Graphics_D3D11_Texture_Create(GraphSharedImage* image, int worker);
int Graphics_D3D11_Texture_Release(GraphSharedImage* image);
int Graphics_D3D11_ShaderResourceView_Release(ID3D11ShaderResourceView* view);
void Graphics_D3D11_Texture_CheckBlockFormat(const GraphSharedImage* image, int kind, int* decode, int alphaKind,
                                             int* alphaDecode);
int Graphics_D3D11_Texture_TransferImage(const RECT* source, int destX, int destY, int graph, const BASEIMAGE* image,
                                         const BASEIMAGE* alpha, int redAsAlpha, int transparent, int pieceMode,
                                         int worker);
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(const GraphSharedImage* shared, const RECT* imageRect,
                                                         const RECT* textureRect, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BASEIMAGE* image,
                                                         const BASEIMAGE* alpha, const ColorFormat* format,
                                                         int redAsAlpha, int transparent, int worker);
int Graphics_D3D11_Texture_MipMapTransfer(const GraphSharedImage* shared, const RECT* imageRect,
                                          const RECT* textureRect, ID3D11Texture2D* texture, int textureWidth,
                                          int textureHeight, const BASEIMAGE* image, const BASEIMAGE* alpha,
                                          const ColorFormat* format, int redAsAlpha, int transparent, int worker);
int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t bytes);
void Graphics_D3D11_Texture_TerminateCommonBuffer();
int Graphics_D3D11_Texture_MaxMultiSampleQuality(int samples);
ID3D11Texture2D* Graphics_D3D11_Graph_GetTexture(GraphHandleData* graph);
ID3D11RenderTargetView* Graphics_D3D11_Graph_GetRenderTargetView(GraphHandleData* graph);
ID3D11DepthStencilView* Graphics_D3D11_Graph_GetDepthStencilView(GraphHandleData* graph);
// The render-target view of a face (cube maps) and level of a target graph's
// first piece, and its single-sample texture; null when it has none.
ID3D11RenderTargetView* Graphics_D3D11_Graph_TargetView(GraphHandleData* graph, int face, int level);
int Graphics_D3D11_Graph_CopyDepthImage(GraphHandleData* dest, GraphHandleData* source);

// ---------------------------------------------------------------------------
// Locking, pixel reads, fills and copies

int Graphics_D3D11_Texture_MapForRead(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int slice,
                                      int level, const RECT* rect, BASEIMAGE* image, ID3D11Texture2D** staging);
int Graphics_D3D11_Texture_ReleaseStaging(ID3D11Texture2D* texture);
int Graphics_D3D11_Graph_Lock(GraphHandleData* graph, const ColorFormat** format, int writeOnly);
int Graphics_D3D11_Graph_Unlock(GraphHandleData* graph);
int Graphics_D3D11_DrawTarget_Lock(const RECT* rect, BASEIMAGE* image, GraphHandleData* graph, int slice, int level,
                                   int piece);
void Graphics_D3D11_DrawTarget_Unlock();
int Graphics_D3D11_DrawTarget_ReadPixel(int x, int y);
FloatColor Graphics_D3D11_DrawTarget_ReadPixelF(int x, int y);
int Graphics_D3D11_Graph_Fill(GraphHandleData* graph, int red, int green, int blue, int alpha);
int Graphics_D3D11_Graph_CopyFromTarget(GraphHandleData* dest, GraphHandleData* source, int sourceHandle, int slice,
                                        int level, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
                                        int destX, int destY);
int Graphics_D3D11_Desktop_CaptureToBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* dest, int destX, int destY);
void* Graphics_D3D11_Desktop_CaptureToMemory(int x1, int y1, int x2, int y2, int* width, int* height, int* pitch,
                                             int bits);
int Graphics_D3D11_Desktop_CaptureToGraph(int x1, int y1, int x2, int y2, int graph, int destX, int destY);
// Frees the desktop capture buffer kept between memory captures.
void Graphics_D3D11_Desktop_Release();
int D3D11_CaptureDesktopIntoGraph(int x1, int y1, int x2, int y2, int graph, int destX, int destY);
void* D3D11_CaptureDesktopToMemory(int x1, int y1, int x2, int y2, int* width, int* height, int* pitch, int bits);
const ColorFormat* Graphics_D3D11_Screen_ColorFormat();
const ColorFormat* Graphics_D3D11_RGBA8ColorFormat();
int Graphics_D3D11_PaintMethod();

// ---------------------------------------------------------------------------
// Image drawing

int Graphics_D3D11_DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blend,
                             int transparent, int integer);
int Graphics_D3D11_DrawImageStretched(int x1, int y1, int x2, int y2, float x1F, float y1F, float x2F, float y2F,
                                      GraphHandleData* graph, GraphHandleData* blend, int transparent, int integer);
int Graphics_D3D11_DrawImageQuadsUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend);
int Graphics_D3D11_DrawImageTrianglesUV(const TexturedTriangleBatch* batch, GraphHandleData* graph,
                                        GraphHandleData* blend);
int Graphics_D3D11_DrawImageRotated(int x, int y, float xF, float yF, double scale, double angle,
                                    GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                    int turnY, int integer);
int Graphics_D3D11_DrawImageRotatedFast(int x, int y, float xF, float yF, float scale, float angle,
                                        GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                        int turnY);
int Graphics_D3D11_DrawImageQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                 GraphHandleData* graph, GraphHandleData* blend, int transparent);
int Graphics_D3D11_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GraphHandleData* graph, GraphHandleData* blend, int transparent);
void Graphics_D3D11_DrawImagePieceQuad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                                       const GraphDrawPiece* piece);
int Graphics_D3D11_DrawVertexGrid(const void* vertices, int columns, int rows);
// The 16-bit triangle-strip index lists of a grid of columns x rows
// vertices (each at most 1,000 indices), handed to draw one by one; -1 for
// fewer than 2 columns or rows.
int Graphics_D3D11_VertexGrid_Strips(int columns, int rows, void (*draw)(void* self, const uint16_t* list, int count),
                                     void* self);

// The 2D vertex layouts the image drawers write.
struct D3D11Vertex2DTex {
  float x, y, z, rhw;
  uint32_t color;
  float u, v;
};
struct D3D11Vertex2DBlend {
  float x, y, z, rhw;
  uint32_t color, color2;
  float blendU, blendV;
  float u, v;
};
static_assert(sizeof(D3D11Vertex2DTex) == 28 && sizeof(D3D11Vertex2DBlend) == 40);
// The 3D vertex layouts: untextured (3) and textured (4), world positions.
struct D3D11Vertex3D {
  float x, y, z;
  uint32_t color;
};
struct D3D11Vertex3DTex {
  float x, y, z;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(D3D11Vertex3D) == 16 && sizeof(D3D11Vertex3DTex) == 24);

// Camera-facing images: a graph at a position with a centre (ratios of its
// size, y from the bottom), a size (its width in world units), an angle and
// turn flags; or on four free corners of the billboard plane (top-left,
// top-right, bottom-right, bottom-left offsets along the camera's right and
// up vectors). With a blend graph the corners are projected and drawn as 2D
// vertices. -1 without a device or with a graph without pieces.
int Graphics_D3D11_DrawBillboardImage(Vector3F position, float centreX, float centreY, float size, float angle,
                                      GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                      int turnY, int draw, RECT* rect);
int Graphics_D3D11_DrawBillboardImageQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3,
                                          float y3, float x4, float y4, GraphHandleData* graph,
                                          GraphHandleData* blend, int transparent, int draw, RECT* rect);
// Points, lines and triangles in world space with a colour value (scaled by
// the draw bright, the draw alpha on top); -1 without a device.
int Graphics_D3D11_Draw3DPoint(Vector3F point, uint32_t color, int draw, RECT* rect);
int Graphics_D3D11_Draw3DLine(Vector3F start, Vector3F end, uint32_t color, int draw, RECT* rect);
int Graphics_D3D11_Draw3DTriangle(Vector3F p1, Vector3F p2, Vector3F p3, uint32_t color, int fill, int draw,
                                  RECT* rect);

// ---------------------------------------------------------------------------
// Screen and window capture, platform texture access (KvGraphicsCapture.cpp)

int CopyBackScreenToWindow(HWND window, int x, int y);
int CopyBackScreenRectToWindow(HWND window, const RECT* source, const RECT* dest);
int CaptureDesktopIntoGraph(int x1, int y1, int x2, int y2, int graph, int destX, int destY);
void* CaptureDesktopToMemory(int x1, int y1, int x2, int y2, int* width, int* height, int* pitch, int bits);
int CaptureWindowIntoGraph(HWND window, int x1, int y1, int x2, int y2, int graph, int destX, int destY);
int CreateGraphFromD3D11Texture(void* texture);
void* GetGraphD3D11TextureObject(int graph);
void* GetGraphD3D11TargetView(int graph);
void* GetGraphD3D11DepthView(int graph);
int CountD3D9Adapters();
int GetD3D9AdapterDescription(int index, char* text);
const void* GetD3D9AdapterGuid(int index);
void* GetDirectDrawObject();
