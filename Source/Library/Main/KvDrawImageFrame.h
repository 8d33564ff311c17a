// Korvan: the image draw frame that every image draw (and every glyph of
// text) runs: the start-up and empty-area tests, the wait while the window
// is inactive, the in-line graph test that finishes a pending load, the blend
// graph, the movie, the 2D state, and the draw itself, bracketed by the mask
// steps and the subtract emulation when they apply. Inline and
// allocation-free: the common case (no mask, no subtract emulation) draws
// right after the tests. Internal to the drawing front end.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvMovie.h"
#include "KvHandle.h"
#include "KvMask.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"
#include "Windows/KvWindow.h"

namespace kvdraw {

// Truncation toward zero that saturates at the int range (NaN gives the
// smallest int, as the library's other truncations do).
inline int Trunc(double value) {
  if (!(value > -2147483649.0)) return std::numeric_limits<int>::min();
  if (value >= 2147483648.0) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}
inline int Trunc(float value) { return Trunc(static_cast<double>(value)); }

// An int64 value saturated to the int range.
inline int Saturate(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
// a + b and a - b saturated (rectangle edges of huge positions).
inline int Add(int a, int b) { return Saturate(int64_t{a} + b); }
inline int Sub(int a, int b) { return Saturate(int64_t{a} - b); }

// The "Graph" record of a handle, tested in line without taking the kind's
// lock: set-up manager, kind bits, slot range, a record in the slot and its
// check counter. Null for anything else.
inline GraphHandleData* FindGraph(int handle) {
  const HandleManager& manager = HandleManagers[KV_HANDLEKIND_GRAPH];
  if (__atomic_load_n(&manager.SetUp, __ATOMIC_ACQUIRE) == 0 || handle < 0) return nullptr;
  if ((handle & KV_HANDLE_KIND_MASK) != manager.KindMask) return nullptr;
  int slot = handle & KV_HANDLE_SLOT_MASK;
  if (slot >= manager.MaxCount) return nullptr;
  HandleHeader* record = __atomic_load_n(&manager.Slots[slot], __ATOMIC_ACQUIRE);
  if (record == nullptr) return nullptr;
  if ((__atomic_load_n(&record->CheckCounter, __ATOMIC_ACQUIRE) << KV_HANDLE_CHECK_SHIFT) !=
      (handle & KV_HANDLE_CHECK_MASK))
    return nullptr;
  return reinterpret_cast<GraphHandleData*>(record);
}

// FindGraph, then a pending load finished (run now or waited for): null when
// the handle is invalid, the load failed, or the graph was deleted meanwhile.
inline GraphHandleData* CheckGraph(int handle) {
  GraphHandleData* graph = FindGraph(handle);
  if (graph == nullptr) return nullptr;
  if (graph->header.LoadCount > 0 || graph->header.DeleteQueued != 0) graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr) return nullptr;
  return graph;
}

// The wait of step 3: only while the window is inactive and no activation
// message is being handled.
inline void WaitIfInactive() {
  if (WindowSystemState.active || WindowSystemState.inActivation) return;
  WaitWhileInactive();
}

// A rectangle clamped edge by edge into the draw area: each x into
// [left, right], each y into [top, bottom].
inline RECT ClampToDrawArea(int left, int top, int right, int bottom) {
  const RECT& area = GraphicsSystem.drawArea;
  RECT r;
  r.left = std::clamp<int>(left, area.left, area.right);
  r.right = std::clamp<int>(right, area.left, area.right);
  r.top = std::clamp<int>(top, area.top, area.bottom);
  r.bottom = std::clamp<int>(bottom, area.top, area.bottom);
  return r;
}

// The steps of the frame a call runs besides 2-4 and 7-10.
enum FrameSteps : int {
  kStartupTest = 1,  // step 1: -1 unless the library runs
  kBlendGraph = 2,   // step 5: the blend graph, with its size check
  kMovie = 4,        // step 6: the movie feeding the image
  kPlainFrame = kBlendGraph | kMovie,
};

// What a draw receives: the graph, the blend graph record (null without one)
// and whether the graph lives in a device texture.
struct FrameDraw {
  GraphHandleData* graph;
  GraphHandleData* blend;
  bool hardware;
};

// The blend graph of step 5: the record or null (an invalid blend graph
// leaves the draw without one); -1 in *failed when the software renderer
// cannot use it with this graph.
inline GraphHandleData* FrameBlendGraph(const GraphHandleData* graph, bool sizeCheck, bool* failed) {
  GraphHandleData* blend = CheckGraph(GraphicsSystem.blendGraph);
  if (sizeCheck && Graph_CheckBlendGraph(graph) != 0) *failed = true;
  return blend;
}

// Steps 8 to 10: the draw, bracketed when the mask is in use or subtract
// blending must be emulated; rect(d) gives the drawn rectangle before
// clamping, only computed when a bracket needs it.
// Clamp false hands the rectangle on as it is (the mask steps clip it).
template <bool Clamp = true, class Draw, class Rect>
inline int BracketedDraw(const FrameDraw& d, Draw&& draw, Rect&& rect) {
  GraphicsSystemState& g = GraphicsSystem;
  bool subtract = g.blendMode == KV_BLEND_SUB && g.nativeSubtract == 0 && d.hardware;
  bool mask = Mask_IsInUse() != 0;
  if (!subtract && !mask) return draw(d);
  RECT r = rect(d);
  if (Clamp) r = ClampToDrawArea(r.left, r.top, r.right, r.bottom);
  if (mask) {
    RECT copy = r;
    Mask_PrepareBeforeDraw(&copy);
  }
  int result;
  if (subtract) {
    Graphics_SubtractEmulationBegin(&r);
    result = draw(d);
    Graphics_SubtractEmulationEnd(&r);
  } else {
    result = draw(d);
  }
  if (Mask_IsInUse()) {
    RECT copy = r;
    Mask_CompositeAfterDraw(&copy);
  }
  return result;
}

// The whole frame on one graph handle: steps 1 to 10 as Steps selects.
template <int Steps, bool Clamp = true, class Draw, class Rect>
inline int RunImageFrame(int handle, Draw&& draw, Rect&& rect) {
  GraphicsSystemState& g = GraphicsSystem;
  if ((Steps & kStartupTest) && LibraryState.running == 0) return -1;
  if (g.emptyDrawArea) return 0;
  WaitIfInactive();
  FrameDraw d;
  d.graph = CheckGraph(handle);
  if (d.graph == nullptr) return -1;
  d.blend = nullptr;
  if ((Steps & kBlendGraph) && g.blendGraph > 0) {
    bool failed = false;
    d.blend = FrameBlendGraph(d.graph, true, &failed);
    if (failed) return -1;
  }
  if ((Steps & kMovie) && d.graph->shared->movie != -1) MovieHandle_UpdateFrame(d.graph->shared->movie, 0);
  if (Graphics_IsHardwareMode() && g.state2DSet == 0) Graphics_Enter2DState();
  d.hardware = Graph_IsHardware(d.graph);
  return BracketedDraw<Clamp>(d, draw, rect);
}

// A draw through a temporary sub-graph (made by the caller, deleted here):
// -1 when it could not be made (an invalid graph or rectangle), else 0
// whatever the draw returned.
template <class Draw>
inline int WithSubGraph(int sub, Draw&& draw) {
  if (sub < 0) return -1;
  draw(sub);
  DeleteHandle(sub, 0, 0);
  return 0;
}

// The software renderer's target and blend image.
inline MEMIMG* SoftTarget() { return GraphicsSystem.softwareDrawTarget; }
inline const MEMIMG* SoftBlend() { return GraphicsSystem.softwareBlendGraph; }
inline bool SoftReady() {
  MEMIMG* target = GraphicsSystem.softwareDrawTarget;
  return target != nullptr && MemImg_IsValid(target);
}

}  // namespace kvdraw
