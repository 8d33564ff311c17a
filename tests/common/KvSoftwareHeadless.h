// The graphics system started on the software renderer without a window:
// the load system with two load threads and a w x h screen of 32-bit colour.
// The headless Direct3D fixtures start it first and run their back end on
// it. Stop (or the destructor) ends the system and the load threads. No
// GoogleTest here: failures come back as the failed step's name.
#pragma once

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvThreadLayer.h"

namespace kvtest {

class SoftwareHeadlessGraphics {
 public:
  SoftwareHeadlessGraphics() = default;
  ~SoftwareHeadlessGraphics() { Stop(); }
  SoftwareHeadlessGraphics(const SoftwareHeadlessGraphics&) = delete;
  SoftwareHeadlessGraphics& operator=(const SoftwareHeadlessGraphics&) = delete;

  const char* Start(int w, int h) {
    if (InitLoadSystem(CurrentThreadId()) != 0 || StartLoadThreads(2) != 0) return "load system";
    loadSystem_ = true;
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    SetHardwareAcceleration(0);
    GraphicsSystemState& g = GraphicsSystem;
    g.colorBitDepth = 32;
    g.screenWidth = g.drawSizeWidth = w;
    g.screenHeight = g.drawSizeHeight = h;
    if (Graphics_StartSystem() != 0) return "graphics system";
    system_ = true;
    return nullptr;
  }

  // No load left in flight (before a back end releases its objects).
  void FinishLoads() {
    SetAsyncLoadMode(0);
    if (loadSystem_) WaitUntilAllLoaded();
  }

  void Stop() {
    FinishLoads();
    if (system_) Graphics_EndSystem();
    system_ = false;
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    if (loadSystem_) {
      StopLoadThreads();
      TermLoadSystem();
    }
    loadSystem_ = false;
  }

 private:
  bool loadSystem_ = false, system_ = false;
};

}  // namespace kvtest
