// Korvan: the mask screen and the draw brackets: the area's set-up and
// tear-down, the creation, growth, release and rebuild of the mask bytes and
// the software work image, the use switch, the whole-screen fill, the copy
// into a mask handle, the pending after-step, and the before and after steps
// that every draw call runs while masking is effective. Leans on the graphics
// record (KvGraphics), the software renderer (KvMemImg), the handles and the
// device mask layer (Backend_Mask_*).
#include "KvMask.h"

#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvLog.h"
#include "KvMaskTestHooks.h"
#include "KvMemory.h"
#include "KvSystem.h"

MaskSystemState MaskSystem;
MaskBracketTrace MaskTrace;

bool Mask_OnDevice() { return Graphics_IsHardwareMode(); }

static int RoundUp4(int value) { return (value + 3) & ~3; }

// The software image of the current draw target: a graph's own image, else
// the software screen. Null when it has none.
static MEMIMG* TargetImage() {
  GraphicsSystemState& g = GraphicsSystem;
  int target = g.targetHandle[0];
  MEMIMG* image = &g.softwareScreen;
  if (target != KV_TARGET_BACK_SCREEN && target != KV_TARGET_FRONT_SCREEN) {
    GraphHandleData* graph = Graph_Lookup(target, 0);
    image = graph != nullptr ? &graph->memImg : nullptr;
  }
  return image != nullptr && MemImg_IsValid(image) ? image : nullptr;
}

// The brackets' clip: sorted, then every edge clamped into the area.
static void ClipToArea(RECT* r, const RECT& area) {
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  auto clamp = [](LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; };
  r->top = clamp(r->top, area.top, area.bottom);
  r->bottom = clamp(r->bottom, area.top, area.bottom);
  r->left = clamp(r->left, area.left, area.right);
  r->right = clamp(r->right, area.left, area.right);
}

// ---------------------------------------------------------------------------
// Set-up and tear-down

int Mask_Initialize() {
  MaskSystemState& m = MaskSystem;
  if (m.initialized == 1) return -1;
  if (InitHandleKind(KV_HANDLEKIND_MASK, sizeof(MaskHandleData), 32768, Mask_InitHandleData, Mask_ReleaseHandleData,
                     nullptr, u"Mask") != 0) {
    return -1;
  }
  m.initialized = 1;
  return 0;
}

int Mask_Terminate() {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  CloseMaskScreen();
  DeleteAllHandles(KV_HANDLEKIND_MASK, nullptr);
  m.initialized = 0;
  TermHandleKind(KV_HANDLEKIND_MASK);
  return 0;
}

int DeleteAllMasks() {
  if (!MaskSystem.initialized) return -1;
  return DeleteAllHandles(KV_HANDLEKIND_MASK, nullptr);
}

// Frees the bytes and the work image (not the flags or the size).
static void ReleaseScreenMemory() {
  MaskSystemState& m = MaskSystem;
  if (m.bytes != nullptr) KV_FREE(m.bytes);
  m.bytes = nullptr;
  if (m.workImageValid == 1) {
    // Software drawing must not go on into a released image.
    GraphicsSystemState& g = GraphicsSystem;
    if (g.softwareDrawTarget == &m.workImage) {
      MEMIMG* target = TargetImage();
      g.softwareDrawTarget = target != nullptr ? target : &g.softwareScreen;
    }
    MemImg_Release(&m.workImage);
    std::memset(&m.workImage, 0, sizeof m.workImage);
    m.workImageValid = 0;
  }
}

int Mask_FreeSurfaces() {
  ReleaseScreenMemory();
  Backend_Mask_ReleaseSurfaces();
  return 0;
}

int Mask_RebuildSurfaces() {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  const GraphicsSystemState& g = GraphicsSystem;
  Mask_AllocScreen(m.created, g.targetWidth, g.targetHeight);
  if (m.useMask) Mask_EnableScreen(1);
  return 0;
}

// ---------------------------------------------------------------------------
// Creation and growth

int Mask_AllocScreen(int created, int width, int height) {
  MaskSystemState& m = MaskSystem;
  if (created == 0) return 0;
  const bool device = Mask_OnDevice();
  const bool had = m.bytes != nullptr;
  if (had) {
    if (width < m.width) width = m.width;
    if (height < m.height) height = m.height;
  }
  if (width < 0 || height < 0) return -1;
  const bool grow = had && (width > m.width || height > m.height);
  if (!had || grow) {
    // The new buffer and work image are made before anything is let go, so a
    // failed growth leaves the mask screen as it was.
    const int pitch = RoundUp4(width);
    const uint64_t size = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height);
    uint8_t* bytes = static_cast<uint8_t*>(KV_ALLOC(size > 0 ? size : 1));
    if (bytes == nullptr) return -1;
    std::memset(bytes, 0, size);
    MEMIMG work{};
    if (!device && MemImg_CreateScreen(&work, width, height, -1) != 0) {
      LogWriteUtf16(u"マスク用 MEMIMG の作成に失敗しました");
      KV_FREE(bytes);
      return -1;
    }
    const int oldWidth = m.width, oldHeight = m.height, oldPitch = m.pitch;
    uint8_t* oldBytes = m.bytes;
    if (grow) {
      for (int i = 0; i < oldHeight; i++) {
        std::memcpy(bytes + static_cast<size_t>(i) * pitch, oldBytes + static_cast<size_t>(i) * oldPitch,
                    static_cast<size_t>(oldWidth));
      }
      KV_FREE(oldBytes);
    }
    if (device && grow) Backend_Mask_SaveOldSurfaces();
    m.bytes = bytes;
    m.pitch = pitch;
    m.width = width;
    m.height = height;
    if (!device) {
      if (m.workImageValid == 1 && MemImg_IsValid(&m.workImage)) {
        // The drawing so far, unclipped and unblended, pixel for pixel.
        RECT old{0, 0, m.workImage.width, m.workImage.height};
        MemImg_CopyRect(&work, &m.workImage, &old, 0, 0);
        MemImg_Release(&m.workImage);
      }
      m.workImage = work;
      m.workImageValid = 1;
      return 0;
    }
    if (Backend_Mask_CreateSurfaces(width, height) < 0) return -1;
    if (grow && Backend_Mask_CarryOverSurfaces(oldWidth, oldHeight) < 0) return -1;
    return 0;
  }
  if (device) return Backend_Mask_CreateSurfaces(width, height) < 0 ? -1 : 0;
  if (!MemImg_IsValid(&m.workImage)) {
    std::memset(&m.workImage, 0, sizeof m.workImage);
    if (MemImg_CreateScreen(&m.workImage, m.width, m.height, -1) != 0) {
      LogWriteUtf16(u"マスク用 MEMIMG の作成に失敗しました");
      return -1;
    }
    m.workImageValid = 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Public calls of the mask screen

int OpenMaskScreen() {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  WaitWhileInactive();
  const GraphicsSystemState& g = GraphicsSystem;
  int w = g.screenWidth > 0 ? g.screenWidth : 640, h = g.screenHeight > 0 ? g.screenHeight : 480;
  if (Mask_AllocScreen(1, w, h) != 0) {
    // Without bytes or device surfaces there is no mask screen to draw
    // through: masking stays off rather than letting draws through unmasked.
    return -1;
  }
  m.created = 1;
  m.effective = m.useMask != 0;
  Mask_EnableScreen(1);
  return 0;
}

int CloseMaskScreen() {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  if (m.useMask) Mask_EnableScreen(0);
  ReleaseScreenMemory();
  Backend_Mask_ReleaseSurfaces();
  m.created = 0;
  m.effective = 0;
  return 0;
}

void Mask_FinishDeferredAfterStep(const RECT* drawArea) {
  MaskSystemState& m = MaskSystem;
  if (m.pendingAfter != 1) return;
  if (m.effective == 1) {
    RECT copy = *drawArea;
    Mask_CompositeAfterDraw(&copy);
  } else if (m.nesting > 0) {
    // The bracket is closed all the same, or later draws would never be
    // composited.
    m.nesting--;
  }
  m.pendingAfter = 0;
}

static void RunDeferredAfter() { Mask_FinishDeferredAfterStep(&GraphicsSystem.drawArea); }

int Mask_EnableScreen(int flag) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized || m.bytes == nullptr) return -1;
  RunDeferredAfter();
  m.useMask = flag;
  m.effective = flag != 0 && m.created != 0;
  if (Mask_OnDevice()) {
    Backend_Mask_SelectRenderTarget();
    return 0;
  }
  GraphicsSystemState& g = GraphicsSystem;
  if (m.effective == 1 && m.workImageValid == 1) {
    g.softwareDrawTarget = &m.workImage;
  } else {
    int target = g.targetHandle[0];
    GraphHandleData* graph = nullptr;
    if (target != KV_TARGET_BACK_SCREEN && target != KV_TARGET_FRONT_SCREEN) graph = Graph_Lookup(target, 0);
    g.softwareDrawTarget = graph != nullptr ? &graph->memImg : &g.softwareScreen;
  }
  return 0;
}

int ClearMaskScreen(int flag) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized || m.bytes == nullptr) return -1;
  WaitWhileInactive();
  int rows = GraphicsSystem.targetHeight;
  if (rows > m.height) rows = m.height;
  if (rows > 0) std::memset(m.bytes, flag != 0 ? 255 : 0, static_cast<size_t>(m.pitch) * rows);
  if (Mask_OnDevice()) Backend_Mask_FillScreen(flag);
  return 0;
}

int IsMaskScreenInUse() {
  if (!MaskSystem.initialized) return -1;
  return MaskSystem.useMask;
}

int Mask_IsScreenInUse() { return MaskSystem.useMask; }

int SetMaskReversed(int flag) {
  if (!MaskSystem.initialized) return -1;
  MaskSystem.reverse = flag;
  return 0;
}

int UseGraphAsMaskScreen(int graph) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  if (graph == -1) {
    graph = 0;
  } else {
    GraphHandleData* record = Graph_Lookup(graph, 0);
    if (record == nullptr || record->shared == nullptr || !record->shared->format.hardware ||
        !record->shared->format.renderTarget) {
      return -1;
    }
  }
  if (graph == m.screenGraph) return 0;
  RunDeferredAfter();
  m.screenGraph = graph;
  return 0;
}

int SelectMaskGraphChannel(int channel) {
  if (!MaskSystem.initialized) return -1;
  if (channel < 0 || channel > 3) return -1;
  MaskSystem.graphChannel = channel;
  return 0;
}

int CopyMaskScreenToMask(int x1, int y1, int x2, int y2, int mask) {
  MaskSystemState& m = MaskSystem;
  if (!m.initialized) return -1;
  MaskHandleData* record = Mask_Lookup(mask, 0);
  if (record == nullptr) return -1;
  if (m.bytes == nullptr) return 0;
  if (x2 < x1) x2 = x1;
  if (y2 < y1) y2 = y1;
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  if (sw > m.width) sw = m.width;
  if (sh > m.height) sh = m.height;
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  const int left = clamp(x1, sw), right = clamp(x2, sw), top = clamp(y1, sh), bottom = clamp(y2, sh);
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0 || w != record->width || h != record->height) return -1;
  // The rectangle lands at its offset from (x1, y1) inside the mask: one
  // that the clamping moved would reach past the mask's bytes.
  const int dx = left - x1, dy = top - y1;
  if (dx != 0 || dy != 0) return -1;
  for (int r = 0; r < h; r++) {
    std::memcpy(record->bytes + static_cast<size_t>(dy + r) * record->pitch + dx,
                m.bytes + static_cast<size_t>(top + r) * m.pitch + left, static_cast<size_t>(w));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The draw-target switch

void Mask_BeginTargetSwitch(int* saved, int newWidth, int newHeight, int shadowMap) {
  MaskSystemState& m = MaskSystem;
  *saved = m.useMask;
  if (!m.initialized) return;
  Mask_EnableScreen(0);
  if (m.created && !shadowMap) Mask_AllocScreen(1, newWidth, newHeight);
}

void Mask_EndTargetSwitch(int saved) {
  if (!MaskSystem.initialized) return;
  Mask_EnableScreen(saved);
}

// ---------------------------------------------------------------------------
// Draw brackets

int Mask_PrepareBeforeDraw(RECT* rect) {
  MaskSystemState& m = MaskSystem;
  MaskTrace.prepareCount++;
  MaskTrace.lastPrepared = *rect;
  RunDeferredAfter();
  m.nesting++;
  if (m.nesting != 1) return 0;
  ClipToArea(rect, GraphicsSystem.drawArea);
  if (Mask_OnDevice()) {
    // A target larger than the mask (a shadow map) is read and written only
    // inside the mask.
    RECT r = *rect;
    ClipToArea(&r, RECT{0, 0, m.width, m.height});
    if (r.left < r.right && r.top < r.bottom) Backend_Mask_PrepareBeforeDraw(&r);
    return 0;
  }
  if (m.effective != 1 || m.bytes == nullptr || m.workImageValid != 1) return 0;
  MEMIMG* target = TargetImage();
  if (target == nullptr) return 0;
  RECT r = *rect;
  ClipToArea(&r, RECT{0, 0, m.workImage.width, m.workImage.height});
  ClipToArea(&r, RECT{0, 0, target->width, target->height});
  if (r.left < r.right && r.top < r.bottom) MemImg_CopyRect(&m.workImage, target, &r, r.left, r.top);
  return 0;
}

// Copies the pixels of one row whose mask bytes let drawing through, a run at
// a time: raw bytes when the two images share a pixel size, else through the
// converting copy.
static void CompositeRow(MEMIMG* dest, MEMIMG* work, const uint8_t* maskRow, int y, int left, int right,
                         bool reversed, int pixelSize, bool samePixels) {
  const int destPitch = dest->store->pitch, workPitch = work->store->pitch;
  uint8_t* d = dest->pixels + static_cast<size_t>(y) * destPitch;
  const uint8_t* s = work->pixels + static_cast<size_t>(y) * workPitch;
  int x = left;
  while (x < right) {
    // Skip the blocked pixels, then take the run that passes.
    if (reversed) {
      while (x < right && maskRow[x] == 0) x++;
    } else {
      while (x < right && maskRow[x] != 0) x++;
    }
    int start = x;
    if (reversed) {
      while (x < right && maskRow[x] != 0) x++;
    } else {
      // Four zero bytes at a time where the row allows it.
      while (x + 4 <= right) {
        uint32_t four;
        std::memcpy(&four, maskRow + x, 4);
        if (four != 0) break;
        x += 4;
      }
      while (x < right && maskRow[x] == 0) x++;
    }
    if (x == start) continue;
    if (samePixels) {
      std::memcpy(d + static_cast<size_t>(start) * pixelSize, s + static_cast<size_t>(start) * pixelSize,
                  static_cast<size_t>(x - start) * pixelSize);
    } else {
      RECT run{start, y, x, y + 1};
      MemImg_CopyRect(dest, work, &run, start, y);
    }
  }
}

int Mask_CompositeAfterDraw(RECT* rect) {
  MaskSystemState& m = MaskSystem;
  MaskTrace.compositeCount++;
  MaskTrace.lastComposited = *rect;
  if (m.nesting <= 0) {
    m.nesting = 0;  // an unbalanced after-step changes nothing
    return 0;
  }
  m.nesting--;
  if (m.nesting != 0) return 0;
  ClipToArea(rect, GraphicsSystem.drawArea);
  if (rect->left == rect->right || rect->top == rect->bottom) return 0;
  if (Mask_OnDevice()) {
    RECT r = *rect;
    ClipToArea(&r, RECT{0, 0, m.width, m.height});
    if (r.left < r.right && r.top < r.bottom) Backend_Mask_CompositeAfterDraw(&r);
    return 0;
  }
  if (m.effective == 0 || m.bytes == nullptr || m.workImageValid != 1) return 0;
  MEMIMG* target = TargetImage();
  if (target == nullptr) return 0;
  RECT r = *rect;
  ClipToArea(&r, RECT{0, 0, m.width, m.height});
  ClipToArea(&r, RECT{0, 0, m.workImage.width, m.workImage.height});
  ClipToArea(&r, RECT{0, 0, target->width, target->height});
  if (r.left == r.right || r.top == r.bottom) return 0;
  const int pixelSize = target->store->bytesPerPixel;
  const bool samePixels = pixelSize == m.workImage.store->bytesPerPixel;
  if (samePixels && pixelSize != 2 && pixelSize != 4) return 0;
  MemImg_InvalidateDerived(target->store);
  for (int y = r.top; y < r.bottom; y++) {
    CompositeRow(target, &m.workImage, m.bytes + static_cast<size_t>(y) * m.pitch, y, r.left, r.right,
                 m.reverse == 1, pixelSize, samePixels);
  }
  return 0;
}
