// Korvan: the whole-screen movie player: a file loaded into a graph (a movie
// when no image reader takes it) is played centred and magnified on the back
// screen until it ends, the message loop ends or, unless cancelling is off,
// a key, button or typed character asks it to stop. A still image is not
// played: the back screen is cleared and the call returns.
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvHandle.h"
#include "KvInput.h"
#include "KvInputString.h"
#include "KvMovie.h"
#include "KvSystem.h"

namespace {

constexpr int kAnyInput = 7;  // keys, joypads and the mouse

}  // namespace

int PlayMovieFullScreenW(const WCHAR* name, int magnification, int noCancel) {
  // Loaded at once, whatever the asynchronous-load mode.
  const int asyncMode = IsAsyncLoadMode();
  SetAsyncLoadMode(0);
  const int graph = LoadImageToGraphW(name, 0, 0, 0);
  SetAsyncLoadMode(asyncMode);
  if (graph < 0) return -1;
  FlushInputChars();
  bool held = AnyInputDown(kAnyInput) != 0;
  StartGraphMovie(graph, 1, 0);
  GraphicsSystemState& g = GraphicsSystem;
  const int screenWidth = g.screenWidth > 0 ? g.screenWidth : 640;
  const int screenHeight = g.screenHeight > 0 ? g.screenHeight : 480;
  int width = 0, height = 0;
  GetGraphDimensions(graph, &width, &height);
  const int target = g.targetHandle[0], surface = g.targetSurface[0], mip = g.targetMip[0];
  SelectRenderTarget(KV_TARGET_BACK_SCREEN);
  ClearRenderTarget(nullptr);
  while (IsGraphMoviePlaying(graph) == 1) {
    const int w = magnification * width, h = magnification * height;
    const int x = (screenWidth - w) >> 1, y = (screenHeight - h) >> 1;
    DrawGraphStretched(x, y, x + w, y + h, graph, 0);
    Graphics_PresentFrame();
    const bool down = AnyInputDown(kAnyInput) != 0;
    if (!down) held = false;
    if (PumpMessages() != 0) break;
    if (!noCancel && IsAppActive()) {
      if (down && !held) break;
      if (ReadInputChar(0) != 0) break;
    }
  }
  DeleteHandle(graph, 0, 0);
  BindRenderTarget(0, target, surface, mip);
  return 0;
}

int PlayMovieFullScreenN(const char* name, int64_t length, int magnification, int noCancel) {
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? PlayMovieFullScreenW(wide.Get(), magnification, noCancel) : -1;
}

int PlayMovieFullScreen(const char* name, int magnification, int noCancel) {
  return PlayMovieFullScreenN(name, -1, magnification, noCancel);
}
