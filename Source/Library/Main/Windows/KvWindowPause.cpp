// Korvan: the pause image shown over the window while it is inactive, and
// the list of files dropped on the window. Leans on the image loaders, the
// graph handles, the drawing front end's graph draw and the WinApiTable's
// drop functions.
#include <cstring>

#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvChar.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvMemory.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Keeps one pause image in the shared window state, with a graph made from it, and a list of
// dropped file paths. A loader replaces the image and tries to make the graph; DrawPauseImage
// makes it again if it is missing or no longer valid, shows it on the front screen and puts the
// back screen's content back. Dropped paths are copied out of the system's drop handle onto the
// end of the list and taken from its front, so the program receives them in the order they were
// collected.
WindowSystemStateRecord& W = WindowSystemState;

// The graph of the pause image at the screen's size: the image itself, or a
// bilinear copy stretched over the screen. -1 when it cannot be made.
int Pause_MakeGraph() {
  // With a 640 x 480 screen, a 640 x 480 image becomes the graph directly, while a 320 x 240 one
  // goes through the stretched copy.
  int width = 640, height = 480;
  GetScreenSize(&width, &height);
  if (W.pauseImage.width == width && W.pauseImage.height == height) {
    return NewGraphFromBaseImage(&W.pauseImage, nullptr, 0);
  }
  BASEIMAGE stretched;
  if (NewBaseImageARGB8(width, height, &stretched) != 0) return -1;
  int graph = -1;
  if (ScaleCopyBaseImageRect(0, 0, W.pauseImage.width, W.pauseImage.height, &W.pauseImage, 0, 0, width, height,
                             &stretched, 1) == 0) {
    graph = NewGraphFromBaseImage(&stretched, nullptr, 0);
  }
  // The copy is an intermediate step and is released whether or not the scaling or the graph
  // succeeded; graph is still -1 if the scaling failed.
  DiscardBaseImage(&stretched);
  return graph;
}

// Resets graph, flag and image record together, so a second call finds nothing to release. The
// handle is checked for validity first because the graph may already have been deleted elsewhere.
void Pause_Discard() {
  if (W.pauseGraph > 0 && Graph_IsValidHandle(W.pauseGraph)) DeleteGraphHandle(W.pauseGraph);
  W.pauseGraph = 0;
  if (W.pauseImageLoaded) DiscardBaseImage(&W.pauseImage);
  W.pauseImageLoaded = 0;
  std::memset(&W.pauseImage, 0, sizeof W.pauseImage);
}

}  // namespace

int DrawPauseImage() {
  if (W.ending == 1) return 0;
  if (!W.pauseImageLoaded) return -1;
  // Forced on for the duration of the drawing; both the failure return below and the normal end
  // must put the old value back.
  int savedRun = W.runWhileInactive;
  W.runWhileInactive = 1;
  if (W.pauseGraph <= 0 || !Graph_IsValidHandle(W.pauseGraph)) {
    W.pauseGraph = Pause_MakeGraph();
    if (W.pauseGraph < 0) {
      // Back to 0, the "no graph" value, so the next call tries again.
      W.pauseGraph = 0;
      W.runWhileInactive = savedRun;
      return -1;
    }
  }
  W.drawingPauseImage = 1;
  DrawStateSnapshot saved;
  // The snapshot has to be taken before the render target and filter are changed below, since it
  // is what brings them back. The vertical sync flag is saved separately beside it.
  Graphics_SaveDrawState(&saved);
  int savedNoVSync = GraphicsSystem.noVSync;
  SelectRenderTarget(-2);
  SetTextureFilter(1);
  GraphicsSystem.noVSync = 1;
  // The back screen is kept aside and drawn back, so the frame the program
  // drew survives the pause image.
  int width = 640, height = 480;
  GetScreenSize(&width, &height);
  // Stays -1 if the back screen cannot be read or turned into a graph. The pause image is still
  // shown then, but nothing is drawn back.
  int kept = -1;
  BASEIMAGE back;
  if (NewBaseImageXRGB8(width, height, &back) == 0) {
    if (ReadRenderTargetRect(0, 0, width, height, &back) == 0) kept = NewGraphFromBaseImage(&back, nullptr, 0);
    DiscardBaseImage(&back);
  }
  DrawGraphAt(0, 0, W.pauseGraph, 0);
  // The order matters: the back screen was captured before the pause image covered it, and it is
  // redrawn after the copy to the front, so the player sees the pause image while the back screen
  // holds the program's frame.
  CopyBackToFront();
  if (kept > 0) {
    DrawGraphAt(0, 0, kept, 0);
    DeleteGraphHandle(kept);
  }
  GraphicsSystem.noVSync = savedNoVSync;
  Graphics_RestoreDrawState(&saved);
  W.drawingPauseImage = 0;
  W.runWhileInactive = savedRun;
  return 0;
}

int SetPauseImage(const char16_t* path, const void* memory, int size) {
  // Without a source or a window this does nothing and still reports success. When both sources
  // are given, the path wins.
  if ((path == nullptr && memory == nullptr) || W.mainWindow == nullptr) return 0;
  BASEIMAGE image{};
  int read = path != nullptr ? ReadImageWithAlphaFileW(path, nullptr, 0, 0, nullptr, 0, 0, &image, nullptr, 0, 0)
                             : ReadImageWithAlphaFileW(nullptr, memory, size, 1, nullptr, 0, 0, &image, nullptr, 0, 0);
  if (read < 0) return -1;  // the previous image stays
  Pause_Discard();
  // The record is taken over by plain assignment, so the pixels now belong to the window state and
  // the local image must not be discarded.
  W.pauseImage = image;
  W.pauseImageLoaded = 1;
  int graph = Pause_MakeGraph();
  W.pauseGraph = graph > 0 ? graph : 0;  // made again when it is first drawn
  return 0;
}

int LoadPauseImageW(const char16_t* path) { return SetPauseImage(path, nullptr, 0); }

int LoadPauseImageN(const char* path, int length) {
  if (path == nullptr) return 0;
  WideText wide(path, length);
  return wide.Ok() ? LoadPauseImageW(wide.Text) : -1;
}

int LoadPauseImage(const char* path) { return LoadPauseImageN(path, -1); }

int LoadPauseImageFromMemory(const void* memory, int size) { return SetPauseImage(nullptr, memory, size); }

// Window termination's part.
void Window_DiscardPauseImage() { Pause_Discard(); }

// ---------------------------------------------------------------- dropped files

void Window_CollectDroppedFiles(HDROP drop) {
  if (WinApi.DragQueryFileW == nullptr) return;
  // The index 0xFFFFFFFF asks for the number of files instead of a path. Paths beyond the list's
  // capacity are dropped silently.
  UINT count = WinApi.DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count && W.droppedFileCount < KV_DROPPED_FILES; ++i) {
    // The length excludes the terminator, hence the extra unit: a path of 8 characters needs (8 +
    // 1) * 2 = 18 bytes.
    UINT length = WinApi.DragQueryFileW(drop, i, nullptr, 0);
    auto* path = static_cast<char16_t*>(KV_ALLOC((static_cast<uint64_t>(length) + 1) * 2));
    if (path == nullptr) break;
    WinApi.DragQueryFileW(drop, i, path, length + 1);
    path[length] = 0;
    W.droppedFiles[W.droppedFileCount++] = path;
  }
  // Frees the drop handle, so it has to come after the paths are copied. It also runs when the
  // loop stopped early on a full list or a failed allocation.
  if (WinApi.DragFinish != nullptr) WinApi.DragFinish(drop);
}

int ClearDroppedFiles() {
  for (int i = 0; i < W.droppedFileCount && i < KV_DROPPED_FILES; ++i) {
    if (W.droppedFiles[i] != nullptr) KV_FREE(W.droppedFiles[i]);
    W.droppedFiles[i] = nullptr;
  }
  W.droppedFileCount = 0;
  return 0;
}

// Hands the stored setting to the current window. SetFileDropEnabled records the flag even while
// no window exists, and this call carries it over once there is one.
int ApplyFileDropSetting() {
  EnsureWinApiTable();
  if (W.mainWindow != nullptr && WinApi.DragAcceptFiles != nullptr) {
    WinApi.DragAcceptFiles(W.mainWindow, W.dropFilesAccepted ? TRUE : FALSE);
  }
  return 0;
}

int SetFileDropEnabled(int flag) {
  EnsureWinApiTable();
  if (flag == W.dropFilesAccepted) return 0;
  W.dropFilesAccepted = flag;
  if (W.mainWindow != nullptr && WinApi.DragAcceptFiles != nullptr) WinApi.DragAcceptFiles(W.mainWindow, flag);
  return 0;
}

int GetDroppedFileCount() { return W.droppedFileCount; }

// Drops the oldest path from the list.
static void Drop_RemoveOldest() {
  // The list must not be empty; both callers check that first. Moving the rest down one slot keeps
  // the order: A, B, C becomes B, C with the third slot null.
  KV_FREE(W.droppedFiles[0]);
  for (int i = 1; i < W.droppedFileCount; ++i) W.droppedFiles[i - 1] = W.droppedFiles[i];
  W.droppedFileCount -= 1;
  W.droppedFiles[W.droppedFileCount] = nullptr;
}

int TakeDroppedFile(char* buffer, int size) {
  if (W.droppedFileCount == 0) return -1;
  const char16_t* oldest = W.droppedFiles[0];
  // A null buffer asks for the size and leaves the path in the list, so a caller can measure,
  // allocate and then call again to take it.
  if (buffer == nullptr) {
    return static_cast<int>(Text_Convert(oldest, -1, KV_ENCODING_UTF16LE, nullptr, 0, GetNarrowEncoding()));
  }
  if (size > 0) {
    Text_Convert(oldest, -1, KV_ENCODING_UTF16LE, buffer, static_cast<uint64_t>(size), GetNarrowEncoding());
  } else {
    // A size of 0 or less means no limit, so the buffer must be large enough for the whole
    // converted path.
    Text_ConvertUnbounded(KV_ENCODING_UTF16LE, oldest, GetNarrowEncoding(), buffer);
  }
  Drop_RemoveOldest();
  return 0;
}

int TakeDroppedFileW(char16_t* buffer, int size) {
  if (W.droppedFileCount == 0) return -1;
  const char16_t* oldest = W.droppedFiles[0];
  int length = 0;
  while (oldest[length] != 0) ++length;
  // Sizes here are in bytes with the terminator included: "a.txt" gives (5 + 1) * 2 = 12. As in
  // the narrow form, asking does not remove the path.
  if (buffer == nullptr) return (length + 1) * 2;
  // Unlike the narrow form, it takes a negative size, not 0, to mean no limit.
  if (size < 0) {
    std::memcpy(buffer, oldest, (static_cast<size_t>(length) + 1) * 2);
  } else if (size >= 2) {
    // Cuts the path to fit and keeps room for the terminator: a size of 9 gives 9 / 2 - 1 = 3
    // characters plus the terminator, 8 bytes in all.
    int units = size / 2 - 1 < length ? size / 2 - 1 : length;
    std::memcpy(buffer, oldest, static_cast<size_t>(units) * 2);
    buffer[units] = 0;
  }
  Drop_RemoveOldest();
  return 0;
}
