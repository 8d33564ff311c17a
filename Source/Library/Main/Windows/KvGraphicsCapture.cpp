// Korvan: moving pixels between the library and the rest of the desktop:
// the back screen copied into any window, the desktop and other windows'
// client areas captured into graphs or memory (the Direct3D 11 back end's
// desktop duplication first, GDI otherwise), graphs made around an
// application's ID3D11Texture2D, and the platform objects behind graphs.
// Leans on the WinApiTable, the graph core and the back-end dispatch.
#include <algorithm>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// The DIB section kept by the memory capture.
struct MemoryCapture {
  // Owns pixels: GDI frees that memory together with the bitmap, so the pointer is dead as soon as
  // the bitmap is deleted.
  HBITMAP bitmap;
  void* pixels;
  // The size and depth the bitmap was made with; a later capture compares them to decide whether
  // it can be reused.
  int width, height, bits;
};
MemoryCapture Kept{};

// Each capture calls this before touching a graph, so that draws still waiting in a batch reach
// the device before the graph's pixels change. The model batch is flushed whichever back end is
// active.
void SubmitQueuedDraws() {
  if (Backend.kind == KV_BACKEND_D3D9) Graphics_D3D9_FlushVertexBatch(0);
  if (Backend.kind == KV_BACKEND_D3D11) Graphics_D3D11_FlushVertexBatch(-1, 0);
  MV1_FlushBatchedDraw();
}

HBITMAP CreateTopDownDib(int width, int height, int bits, void** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows run top to bottom, so pixels points at the top row and the
  // buffer can serve as an image with a positive pitch.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  info.bmiHeader.biCompression = BI_RGB;
  // The device context is needed only for the creation call; the bitmap outlives it and belongs to
  // the caller, who ends it with DeleteObject.
  HDC dc = WinApi.GetDC(GetAppWindow());
  HBITMAP bitmap = WinApi.CreateDIBSection(dc, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
  WinApi.ReleaseDC(GetAppWindow(), dc);
  return bitmap;
}

// Copies w x h pixels of a device context at (x, y) into a new 32-bit DIB
// and writes them into the graph at the destination point. bitBltChecked:
// a failing copy gives -1.
int CaptureInto(HDC source, int x, int y, int w, int h, int graph, int destX, int destY, bool bitBltChecked,
                HWND sourceWindow) {
  void* pixels = nullptr;
  HBITMAP bitmap = CreateTopDownDib(w, h, 32, &pixels);
  if (bitmap == nullptr) {
    // This function takes over the source device context and releases it on every path, so callers
    // must not release it again after the call.
    WinApi.ReleaseDC(sourceWindow, source);
    return -1;
  }
  HDC mainDc = WinApi.GetDC(GetAppWindow());
  HDC memory = WinApi.CreateCompatibleDC(mainDc);
  WinApi.ReleaseDC(GetAppWindow(), mainDc);
  HGDIOBJ previous = WinApi.SelectObject(memory, bitmap);
  const BOOL copied = WinApi.BitBlt(memory, 0, 0, w, h, source, x, y, SRCCOPY);
  // The pixels are in the DIB by now, so the source can go before the slower transfer into the
  // graph.
  WinApi.ReleaseDC(sourceWindow, source);
  int result = 0;
  if (!copied && bitBltChecked) {
    result = -1;
  } else {
    BASEIMAGE image{};
    InitColorFormatXRGB8(&image.colorFormat);
    image.width = w;
    image.height = h;
    // Four bytes per pixel already meet the DIB's 4-byte row alignment, so no padding is added: 5
    // pixels give 20 bytes.
    image.pitch = w * 4;
    image.pixels = pixels;
    if (CopyImageRectIntoGraph(&image.colorFormat, nullptr, nullptr, 0, &image, nullptr, 0, 0, w, h, destX, destY,
                               graph) != 0)
      result = -1;
  }
  // GDI does not delete a bitmap that is still selected into a device context, so the old object
  // goes back first.
  WinApi.SelectObject(memory, previous);
  WinApi.DeleteDC(memory);
  WinApi.DeleteObject(bitmap);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// The back screen into a window

int CopyBackScreenRectToWindow(HWND window, const RECT* source, const RECT* dest) {
  EnsureWinApiTable();
  if (!IsLibraryRunning() || IsQuitRequested()) return -1;
  if (!IsWindowedMode() && GetActualFullScreenMode() != 0) return -1;
  if (source == nullptr || dest == nullptr) return -1;
  return Backend_BlitBackScreenToWindow(window, source, dest);
}

// Places the screen unscaled at (x, y) in the client area and trims both rectangles equally, so
// nothing is stretched. With a 640-wide screen, x = -10 and a client 300 wide, dest goes from
// -10..630 to 0..300 and source from 0..640 to 10..310. The running and full-screen checks are
// left to CopyBackScreenRectToWindow.
int CopyBackScreenToWindow(HWND window, int x, int y) {
  EnsureWinApiTable();
  RECT client{};
  WinApi.GetClientRect(window, &client);
  const GraphicsSystemState& g = GraphicsSystem;
  RECT source{0, 0, g.screenWidth, g.screenHeight};
  RECT dest{client.left + x, client.top + y, client.left + x + g.screenWidth, client.top + y + g.screenHeight};
  if (dest.left < client.left) {
    dest.left = client.left;
    source.left = -x;
  }
  if (dest.top < client.top) {
    dest.top = client.top;
    source.top = -y;
  }
  if (dest.right > client.right) {
    dest.right = client.right;
    source.right = client.right - x - client.left;
  }
  if (dest.bottom > client.bottom) {
    dest.bottom = client.bottom;
    source.bottom = client.bottom - y - client.top;
  }
  return CopyBackScreenRectToWindow(window, &source, &dest);
}

// ---------------------------------------------------------------------------
// Captures

int CaptureDesktopIntoGraph(int x1, int y1, int x2, int y2, int graph, int destX, int destY) {
  EnsureWinApiTable();
  SubmitQueuedDraws();
  int gw = 0, gh = 0;
  if (GetGraphDimensions(graph, &gw, &gh) != 0 || x1 >= x2 || y1 >= y2) return -1;
  // Any result but 0 falls through to GDI, which starts from the same unclipped coordinates.
  if (Backend.kind == KV_BACKEND_D3D11 && D3D11_CaptureDesktopIntoGraph(x1, y1, x2, y2, graph, destX, destY) == 0)
    return 0;
  HWND desktop = WinApi.GetDesktopWindow();
  HDC dc = WinApi.GetDC(desktop);
  const int vx = WinApi.GetSystemMetrics(SM_XVIRTUALSCREEN), vy = WinApi.GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = WinApi.GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = WinApi.GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // The virtual screen's origin is negative when a monitor lies left of or above the primary one.
  // Cutting the source moves the destination by the same amount: with vx = -1920, x1 = -2000 and
  // destX = 0, x1 becomes -1920 and destX 80, so the remaining pixels keep their place in the
  // graph.
  if (x1 < vx) {
    destX += vx - x1;
    x1 = vx;
  }
  if (y1 < vy) {
    destY += vy - y1;
    y1 = vy;
  }
  int w = std::min(vx + vw, x2) - x1, h = std::min(vy + vh, y2) - y1;
  // The graph's right and bottom edges limit the copy as well: a graph 256 wide with destX = 200
  // takes at most 56 columns.
  w = std::min(w, gw - destX);
  h = std::min(h, gh - destY);
  if (w <= 0 || h <= 0) {
    WinApi.ReleaseDC(desktop, dc);
    return -1;
  }
  // A failed copy is an error here too: the graph would otherwise keep its
  // old pixels under a result of success.
  return CaptureInto(dc, x1, y1, w, h, graph, destX, destY, true, desktop);
}

// On the GDI path the result points into Kept: the caller must not free it, and the next GDI
// capture overwrites it or, at another size or depth, frees it. The first pixel is the corner
// after clipping to the virtual screen, and width and height report the clipped size.
void* CaptureDesktopToMemory(int x1, int y1, int x2, int y2, int* width, int* height, int* pitch, int bits) {
  EnsureWinApiTable();
  SubmitQueuedDraws();
  if ((bits != 24 && bits != 32) || x1 >= x2 || y1 >= y2) return nullptr;
  if (Backend.kind == KV_BACKEND_D3D11) {
    void* captured = D3D11_CaptureDesktopToMemory(x1, y1, x2, y2, width, height, pitch, bits);
    if (captured != nullptr) return captured;
  }
  HWND desktop = WinApi.GetDesktopWindow();
  HDC dc = WinApi.GetDC(desktop);
  const int vx = WinApi.GetSystemMetrics(SM_XVIRTUALSCREEN), vy = WinApi.GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = WinApi.GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = WinApi.GetSystemMetrics(SM_CYVIRTUALSCREEN);
  x1 = std::max(x1, vx);
  y1 = std::max(y1, vy);
  const int w = std::min(vx + vw, x2) - x1, h = std::min(vy + vh, y2) - y1;
  if (w <= 0 || h <= 0) {
    WinApi.ReleaseDC(desktop, dc);
    return nullptr;
  }
  if (Kept.bitmap == nullptr || Kept.width != w || Kept.height != h || Kept.bits != bits) {
    if (Kept.bitmap != nullptr) WinApi.DeleteObject(Kept.bitmap);
    // Cleared before the new creation, so the deleted bitmap's handle and size cannot be taken for
    // a live one.
    Kept = MemoryCapture{};
    Kept.bitmap = CreateTopDownDib(w, h, bits, &Kept.pixels);
    if (Kept.bitmap == nullptr) {
      WinApi.ReleaseDC(desktop, dc);
      Kept = MemoryCapture{};
      return nullptr;
    }
    Kept.width = w;
    Kept.height = h;
    Kept.bits = bits;
  }
  HDC mainDc = WinApi.GetDC(GetAppWindow());
  HDC memory = WinApi.CreateCompatibleDC(mainDc);
  WinApi.ReleaseDC(GetAppWindow(), mainDc);
  HGDIOBJ previous = WinApi.SelectObject(memory, Kept.bitmap);
  WinApi.BitBlt(memory, 0, 0, w, h, dc, x1, y1, SRCCOPY);
  WinApi.ReleaseDC(desktop, dc);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  // DIB rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes and give a pitch of 16.
  if (pitch != nullptr) *pitch = (bits * w / 8 + 3) / 4 * 4;
  // Only the device context ends here; the bitmap stays in Kept because the returned pointer
  // refers to its memory.
  WinApi.SelectObject(memory, previous);
  WinApi.DeleteDC(memory);
  return Kept.pixels;
}

// Coordinates are relative to the window's client area. Clipping works as in the desktop capture,
// with the client rectangle in place of the virtual screen, and GDI is used under either back end.
int CaptureWindowIntoGraph(HWND window, int x1, int y1, int x2, int y2, int graph, int destX, int destY) {
  EnsureWinApiTable();
  SubmitQueuedDraws();
  int gw = 0, gh = 0;
  if (GetGraphDimensions(graph, &gw, &gh) != 0 || x1 >= x2 || y1 >= y2) return -1;
  HDC dc = WinApi.GetDC(window);
  if (dc == nullptr) return -1;
  // Starts zeroed, so if GetClientRect fails the clipped size is not positive and the call ends
  // with -1.
  RECT client{};
  WinApi.GetClientRect(window, &client);
  if (x1 < client.left) {
    destX += client.left - x1;
    x1 = client.left;
  }
  if (y1 < client.top) {
    destY += client.top - y1;
    y1 = client.top;
  }
  int w = std::min(static_cast<int>(client.right), x2) - x1, h = std::min(static_cast<int>(client.bottom), y2) - y1;
  w = std::min(w, gw - destX);
  h = std::min(h, gh - destY);
  if (w <= 0 || h <= 0) {
    WinApi.ReleaseDC(window, dc);
    return -1;
  }
  return CaptureInto(dc, x1, y1, w, h, graph, destX, destY, true, window);
}

// ---------------------------------------------------------------------------
// Platform textures

int CreateGraphFromD3D11Texture(void* texture) {
  WaitWhileInactive();
  // The pointer is cast without a type test, so it must really be an ID3D11Texture2D.
  if (texture == nullptr || Backend.kind != KV_BACKEND_D3D11) return -1;
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(static_cast<ID3D11Texture2D*>(texture), &desc);
  const ColorFormat* format = Graphics_D3D11_LookupColorFormat(desc.Format);
  // Unknown formats are turned down before a handle is taken, so there is nothing to undo.
  if (format == nullptr) return -1;
  const int handle = Graphics_NewGraphHandle(GraphLayer.reuseHandle > 0 ? GraphLayer.reuseHandle : 0, 0);
  if (handle < 0) return -1;
  GraphCreateSettings s{};
  // Starts from the current creation settings; the lines below replace those that must follow the
  // texture or be off. Each capture is paired with Graph_ReleaseCapturedSettings, which runs
  // before the result is tested so that failure releases them too.
  CaptureGraphCreateSettings(&s);
  // A format without a total depth gets it from its channels: 4 channels of 16 bits give 64.
  s.colorBitDepth = format->colorDepth != 0 ? format->colorDepth : format->channelCount * format->bitsPerChannel;
  s.floatFlag = format->floatFlag;
  s.channelCount = format->channelCount;
  s.channelBitDepth = format->bitsPerChannel;
  s.alphaTest = 0;
  s.cubeMap = 0;
  s.blendImage = 0;
  s.managed = 0;
  s.movieTexture = 0;
  s.chosenFormat = 0;
  s.renderTarget = 0;
  s.mipLevels = 0;
  s.alphaChannel = format->alphaWidth != 0 ? 1 : 0;
  s.platformTexture = texture;
  const int result = Graph_SetupHandle(&s, handle, static_cast<int>(desc.Width), static_cast<int>(desc.Height),
                                       s.alphaChannel, 0, 0, 0, 1, 0);
  Graph_ReleaseCapturedSettings(&s);
  if (result != 0) {
    // Gives up the handle obtained above, so a failed setup leaves no half-made graph behind.
    DeleteHandleNow(handle);
    return -1;
  }
  return handle;
}

namespace {

// Common gate of the three getters below: null unless the library runs on Direct3D 11 and the
// handle names a graph with a hardware image.
GraphHandleData* D3D11Graph(int graph) {
  if (!IsLibraryRunning() || Backend.kind != KV_BACKEND_D3D11) return nullptr;
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (record == nullptr || record->shared == nullptr || !record->shared->format.hardware) return nullptr;
  return record;
}

}  // namespace

void* GetGraphD3D11TextureObject(int graph) {
  GraphHandleData* record = D3D11Graph(graph);
  return record != nullptr ? Graphics_D3D11_Graph_GetTexture(record) : nullptr;
}

void* GetGraphD3D11TargetView(int graph) {
  GraphHandleData* record = D3D11Graph(graph);
  return record != nullptr ? Graphics_D3D11_Graph_GetRenderTargetView(record) : nullptr;
}

void* GetGraphD3D11DepthView(int graph) {
  GraphHandleData* record = D3D11Graph(graph);
  return record != nullptr ? Graphics_D3D11_Graph_GetDepthStencilView(record) : nullptr;
}

// The adapter queries go to the Direct3D 9 layer whichever back end is active, unlike the Direct3D
// 11 getters above.
int CountD3D9Adapters() { return Graphics_D3D9_Adapter_GetCount(); }

int GetD3D9AdapterDescription(int index, char* text) { return Graphics_D3D9_Adapter_GetDescription(index, text); }

const void* GetD3D9AdapterGuid(int index) { return Graphics_D3D9_Adapter_GetGuid(index); }

void* GetDirectDrawObject() { return DDraw7_Instance(); }
