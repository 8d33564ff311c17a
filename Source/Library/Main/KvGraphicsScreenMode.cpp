// Korvan: the screen mode: the size, colour depth and refresh rate the
// application asks for, their change while the library runs (in place by the
// back end, or by rebuilding the whole graphics system with fallbacks), the
// display mode chosen for full screen and the rectangle the screen is
// stretched into there, the restore after a device rebuild, and the queries.
// Leans on the graphics life cycle, the back-end layer, the monitor list and
// the window area's style code.
#include <cstring>

#include "KvBaseImage.h"
#include "KvFont.h"
#include "KvGraphicsGraph.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLive2DCubism4.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvMovie.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

// ---------------------------------------------------------------------------
// Helpers

static bool IsFullScreen() { return WindowSystemState.windowMode == 0; }

// Full screen with a display-mode change in force.
static bool IsDisplayModeInForce() { return IsFullScreen() && GraphicsSystem.actualFullScreenMode != 0; }

// Startup counts too, so a mode change asked for while the library is still starting takes the
// full path in Graphics_ChangeScreenMode.
static bool LibraryStartedOrStarting() { return LibraryState.running != 0 || LibraryState.startupInProgress != 0; }

// Builds the monitor list on first use and returns a pointer into it, so the caller doesn't own
// the result. Null means the list couldn't be set up or is empty. Without a display index set, the
// primary monitor is used, and an index outside the list falls back to entry 0.
const MonitorDesc* Graphics_MonitorInUse() {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.monitors == nullptr && SetupMonitorList() != 0) return nullptr;
  if (g.monitors == nullptr || g.monitorCount <= 0) return nullptr;
  int index = g.displayIndexSet ? g.displayIndex : g.primaryMonitor;
  if (index < 0 || index >= g.monitorCount) index = 0;
  return &g.monitors[index];
}

// The offset is the monitor's corner on the desktop. Graphics_DisplayToScreen subtracts it and
// Graphics_ScreenToDisplay adds it, so it must be recorded again when the monitor or the window
// mode changes. In a window it stays 0, 0.
int Graphics_RecordOutputOffset() {
  GraphicsSystemState& g = GraphicsSystem;
  g.outputOffsetX = 0;
  g.outputOffsetY = 0;
  if (!IsFullScreen()) return 0;
  if (const MonitorDesc* monitor = Graphics_MonitorInUse()) {
    g.outputOffsetX = monitor->left;
    g.outputOffsetY = monitor->top;
  }
  return 0;
}

// The desktop facts of the primary screen when there is no monitor list.
static DisplayMode DesktopFromSystem() {
  // The table must be filled before its pointers are tested; an entry that is still null leaves
  // the value it would supply at 0.
  EnsureWinApiTable();
  DisplayMode mode{};
  mode.width = WinApi.GetSystemMetrics != nullptr ? WinApi.GetSystemMetrics(SM_CXSCREEN) : 0;
  mode.height = WinApi.GetSystemMetrics != nullptr ? WinApi.GetSystemMetrics(SM_CYSCREEN) : 0;
  HDC dc = WinApi.GetDC != nullptr ? WinApi.GetDC(nullptr) : nullptr;
  if (dc != nullptr) {
    // Planes times bits per pixel gives the whole depth: 1 plane of 32 bits is 32.
    mode.colorBits = WinApi.GetDeviceCaps(dc, PLANES) * WinApi.GetDeviceCaps(dc, BITSPIXEL);
    mode.refreshRate = WinApi.GetDeviceCaps(dc, VREFRESH);
    WinApi.ReleaseDC(nullptr, dc);
  }
  return mode;
}

// The desktop's mode as the monitor list has it, or as the system reports it when the monitor is
// null.
static DisplayMode DesktopMode(const MonitorDesc* monitor) {
  if (monitor == nullptr) return DesktopFromSystem();
  return DisplayMode{monitor->width, monitor->height, monitor->colorBits, static_cast<int32_t>(monitor->refreshRate)};
}

// ---------------------------------------------------------------------------
// Stored values

int Graphics_SetScreenSizeValues(int width, int height) {
  GraphicsSystemState& g = GraphicsSystem;
  g.screenWidth = width;
  g.screenHeight = height;
  // A zero size is kept as given in screenWidth and screenHeight, where later code can still see
  // that none was set, while the drawing size and the math area get 640 by 480 in its place.
  g.drawSizeWidth = width == 0 ? 640 : width;
  g.drawSizeHeight = height == 0 ? 480 : height;
  Math_SetScreenSize(g.drawSizeWidth, g.drawSizeHeight);
  return 0;
}

// Keeps the stored depth and the memory images' screen pixel type in step; writing colorBitDepth
// alone would leave the two disagreeing. Depth 32 passes 1, all other depths pass 0.
static void StoreDepth(int depth) {
  GraphicsSystem.colorBitDepth = depth;
  MemImg_SetScreenPixelType(depth == 32 ? 1 : 0);
}

// The colour formats of the user screen image's pixel formats 0-4, built on
// first use; null for other formats.
const ColorFormat* Graphics_GetUserScreenColorFormat(int format) {
  struct Masks {
    int bits;
    uint32_t red, green, blue;
  };
  // Columns are bits, red, green, blue. Rows 0 and 1 differ in the low bits: row 1 has five green
  // bits from bit 6 and five blue bits from bit 1, leaving bit 0 unused. Rows 3 and 4 are the same
  // 32-bit layout with red and blue swapped.
  static const Masks table[5] = {{16, 0xF800, 0x07E0, 0x001F},
                                 {16, 0xF800, 0x07C0, 0x003E},
                                 {16, 0x7C00, 0x03E0, 0x001F},
                                 {32, 0x000000FF, 0x0000FF00, 0x00FF0000},
                                 {32, 0x00FF0000, 0x0000FF00, 0x000000FF}};
  static ColorFormat formats[5];
  static bool built = false;
  // The check comes before the table is built or indexed. The formats are static, so a returned
  // pointer stays valid for the life of the program.
  if (format < 0 || format > 4) return nullptr;
  if (!built) {
    for (int i = 0; i < 5; i++) {
      InitColorFormatFromMasks(&formats[i], table[i].bits, table[i].red, table[i].green, table[i].blue, 0, 0, 0, 0);
    }
    built = true;
  }
  return &formats[format];
}

// ---------------------------------------------------------------------------
// Changing the mode

int Graphics_ChangeScreenMode(int width, int height, int depth, int force, int refresh, int rebuild) {
  GraphicsSystemState& g = GraphicsSystem;
  // Both ways out of this function clear the flag again; a new early return has to do the same.
  g.modeChangeInProgress = 1;
  // Drawing that is still queued belongs to the old screen, so it goes out before any size, depth
  // or device changes.
  Graphics_FlushQueued();
  // -1 keeps the current value. Graphics_ChangeScreenModeForced passes it for all four settings.
  if (width == -1) width = g.screenWidth;
  if (height == -1) height = g.screenHeight;
  if (depth == -1) depth = g.colorBitDepth;
  if (refresh == -1) refresh = g.refreshRate;
  // Nothing differs and nothing is forced, so the costly teardown is skipped and the call counts
  // as a success.
  if (width == g.screenWidth && height == g.screenHeight && depth == g.colorBitDepth && refresh == g.refreshRate &&
      !force && !rebuild) {
    g.modeChangeInProgress = 0;
    return 0;
  }
  LogWriteUtf16(u"画面モード変更処理を開始します\n");
  LogIndent();
  // The default font's settings and spacing survive a rebuild of the system.
  struct {
    bool saved;
    WCHAR face[KV_FONT_FACE_UNITS];
    int size, thickness, type, charSet, edgeSize, italic, spacing;
  } font{};
  // The struct starts zeroed, so saved stays false when the system isn't initialised or the
  // default font, handle -2, isn't valid; the rebuild then leaves the default font's settings
  // alone.
  if (g.initialised && IsFontHandleValid(-2)) {
    font.saved = QueryFontStateW(font.face, &font.size, &font.thickness, -2, &font.type, &font.charSet,
                                 &font.edgeSize, &font.italic) == 0;
    font.spacing = QueryFontSpacing(-2);
  }
  // Kept for the second attempt of the rebuild below, which goes back to the settings that were in
  // use before the call.
  int previousWidth = g.screenWidth, previousHeight = g.screenHeight;
  int previousDepth = g.colorBitDepth, previousRefresh = g.refreshRate;
  g.previousScreenWidth = previousWidth;
  g.previousScreenHeight = previousHeight;
  int result = 0;
  // With the library neither running nor starting, the requested values aren't stored here;
  // SetScreenMode stores them itself in that state.
  if (!LibraryStartedOrStarting()) {
    LogOutdent();
  } else if (g.modeChangeInPlace) {
    // The request has to fit a monitor only while the desktop's own mode is kept, that is in a
    // window or in full screen mode 0. With a display mode in force the test is skipped.
    bool desktop = !IsDisplayModeInForce();
    bool fits = true;
    if (desktop) {
      int maxWidth = 0, maxHeight = 0;
      if (g.monitors != nullptr || SetupMonitorList() == 0) {
        if (g.displayIndexSet && g.displayIndex >= 0 && g.displayIndex < g.monitorCount) {
          maxWidth = g.monitors[g.displayIndex].width;
          maxHeight = g.monitors[g.displayIndex].height;
        } else {
          // With no usable display index, the widest width and the tallest height are taken
          // separately over all monitors. A 1920x1080 and a 1080x1920 monitor together allow up to
          // 1920x1920.
          for (int i = 0; i < g.monitorCount; i++) {
            if (g.monitors[i].width > maxWidth) maxWidth = g.monitors[i].width;
            if (g.monitors[i].height > maxHeight) maxHeight = g.monitors[i].height;
          }
        }
        // If the monitor list can't be set up, this test is not reached and the request passes.
        fits = width <= maxWidth && height <= maxHeight;
      }
    }
    // A request that is too large is dropped with the old mode intact and the result still 0.
    // Callers have to compare the stored values to notice it, as SetScreenMode does.
    if (!fits) {
      LogOutdent();
    } else {
      DeleteAllLights();
      Live2D_DeleteAllModels();  // they hold the old device's textures, buffers and shaders
      Graphics_ResetScreenMode(1, width, height, depth, refresh);
      // Slot 0 caches the size of its target, so when it draws to the back or front screen the
      // cached size must follow. It is read from the state after the reset, not from the
      // arguments.
      if (g.targetHandle[0] == KV_TARGET_BACK_SCREEN || g.targetHandle[0] == KV_TARGET_FRONT_SCREEN) {
        g.targetWidth = g.screenWidth;
        g.targetHeight = g.screenHeight;
      }
      // The software screen, the work screen and the two text work images have the old size and
      // depth, so they are released before new ones are made.
      if (!Graphics_IsHardwareMode()) {
        MemImg_Release(&g.softwareScreen);
        MemImg_Release(&g.workScreen);
        MemImg_Release(&g.textWorkImage[0]);
        MemImg_Release(&g.textWorkImage[1]);
        Graphics_CreateSoftwareScreens();
      }
      if (desktop) ApplyWindowStyle(1);
      LogOutdent();
      LogWriteUtf16(u"画面モード変更処理は正常に終了しました\n");
      ApplyFileDropSetting();
    }
  } else {
    // The order matters here: the old system ends while its own settings are still stored, and the
    // new settings go in before the start that uses them.
    if (g.initialised) Graphics_EndSystem();
    Graphics_SetScreenSizeValues(width, height);
    // Graphics_ChooseFullScreenMode may have replaced the actual mode by a fallback, for example 2
    // by 3. Starting again from the requested one gives the new size a fresh choice.
    g.actualFullScreenMode = g.requestedFullScreenMode;
    g.refreshRate = refresh;
    StoreDepth(depth);
    if (font.saved) {
      SetDefaultFontSettingsW(font.face, font.size, font.thickness, font.type, font.charSet, font.edgeSize,
                              font.italic);
      SetDefaultFontSpacing(font.spacing);
    }
    int started = Graphics_StartSystem();
    // First fallback, for displays that refuse 320 by 240: try 640 by 480. During startup, low
    // resolution emulation is also turned on. SetScreenMode then forces 320 by 240 and, if the
    // library doesn't count as running yet, simply stores it, so the next start is made with
    // emulation on.
    if (started != 0 && width == 320 && height == 240) {
      Graphics_SetScreenSizeValues(640, 480);
      if (LibraryState.startupInProgress) {
        g.lowResolutionEmulation = 1;
        SetScreenMode(320, 240, depth, refresh);
        SetFullScreenScalingFilter(1, 0);
      }
      started = Graphics_StartSystem();
    }
    // Second fallback: the size, refresh rate and depth from before the call.
    if (started != 0) {
      Graphics_SetScreenSizeValues(previousWidth, previousHeight);
      g.refreshRate = previousRefresh;
      StoreDepth(previousDepth);
      started = Graphics_StartSystem();
    }
    // Last two fallbacks: 640 by 480 at refresh rate 0, first with 16 bits, then with 32.
    // SetScreenMode recognises the 16-bit one and answers it with -2.
    if (started != 0) {
      Graphics_SetScreenSizeValues(640, 480);
      g.refreshRate = 0;
      StoreDepth(16);
      started = Graphics_StartSystem();
    }
    if (started != 0) {
      Graphics_SetScreenSizeValues(640, 480);
      g.refreshRate = 0;
      StoreDepth(32);
      started = Graphics_StartSystem();
    }
    // This is the one path that returns -1. The graphics system is down at this point and the
    // values of the last attempt, 640 by 480 at 32 bits, stay stored.
    if (started != 0) {
      LogWriteUtf16(u"予期せぬ画面モード変更不能現象が起きました2\n");
      LogOutdent();
      result = -1;
    } else {
      if (!IsDisplayModeInForce()) ApplyWindowStyle(1);
      LogOutdent();
      LogWriteUtf16(u"画面モード変更処理は正常に終了しました\n");
      RunMessagePump();
      // The rebuild made new device objects, so slot 0 is bound again from its remembered handle,
      // surface and mip.
      BindRenderTarget(0, g.targetHandle[0], g.targetSurface[0], g.targetMip[0]);
      if (Graphics_IsHardwareMode()) {
        // The extra slots are emptied rather than bound again. The loop stops at both the device's
        // slot count and the array size, since either may be the smaller.
        for (int slot = 1; slot < g.renderTargetSlotCount && slot < KV_RENDER_TARGET_SLOTS; slot++) {
          g.targetHandle[slot] = -1;
          g.targetSurface[slot] = 0;
          g.targetMip[slot] = 0;
          BindRenderTarget(slot, -1, 0, 0);
        }
      }
      ApplyFileDropSetting();
    }
  }
  g.modeChangeInProgress = 0;
  return result;
}

// A change to the current settings that always goes through (the window
// mode switch calls it).
int Graphics_ChangeScreenModeForced() { return Graphics_ChangeScreenMode(-1, -1, -1, 1, -1, 0); }

// Returns 0 when the mode asked for is in use, -2 when the change ended in the 640 by 480 default
// instead, and -1 for bad arguments or other failures. The outcome is judged by comparing the
// stored values, not by the result of Graphics_ChangeScreenMode.
int SetScreenMode(int width, int height, int depth, int refresh) {
  GraphicsSystemState& g = GraphicsSystem;
  // Under emulation the caller's size is replaced, so a zero or negative one isn't rejected
  // either.
  if (g.lowResolutionEmulation) {
    width = 320;
    height = 240;
  } else if (width <= 0 || height <= 0) {
    return -1;
  }
  if (depth != 0 && depth != 8 && depth != 16 && depth != 32) return -1;
  if (depth == 0) depth = 16;
  // Before the library runs there is no device to change, so the values are just stored for the
  // start.
  if (!IsLibraryRunning()) {
    Graphics_SetScreenSizeValues(width, height);
    g.refreshRate = refresh;
    StoreDepth(depth);
    return 0;
  }
  int oldWidth = g.screenWidth, oldHeight = g.screenHeight, oldDepth = g.colorBitDepth, oldRefresh = g.refreshRate;
  Graphics_ChangeScreenMode(width, height, depth, 0, refresh, 0);
  // With a display mode in force, matching width and height are enough; depth and refresh rate are
  // compared only otherwise.
  bool modeChanged = IsDisplayModeInForce();
  if (width == g.screenWidth && height == g.screenHeight) {
    if (modeChanged || (depth == g.colorBitDepth && refresh == g.refreshRate)) return 0;
  }
  // Ending at 640 by 480 counts as the fallback only if something changed. Going from 1024x768 to
  // a refused 800x600 and landing on 640x480, 16 bits, refresh 0 gives -2; a refused request that
  // leaves the old values gives -1.
  bool storedChanged = g.screenWidth != oldWidth || g.screenHeight != oldHeight || g.colorBitDepth != oldDepth ||
                       g.refreshRate != oldRefresh;
  if (storedChanged && g.screenWidth == 640 && g.screenHeight == 480) {
    if (modeChanged || (g.colorBitDepth == 16 && g.refreshRate == 0)) return -2;
  }
  return -1;
}

// Before the main window exists, or outside full screen, the mode is only stored. In full screen
// it is applied at once, with a forced change, because size, depth and refresh rate are the same
// as before and would otherwise end the change early.
int SelectFullScreenResolutionMode(int mode) {
  GraphicsSystemState& g = GraphicsSystem;
  g.requestedFullScreenMode = mode;
  g.actualFullScreenMode = mode;
  if (WindowSystemState.mainWindow != nullptr && IsFullScreen()) {
    ApplyWindowStyle(1);
    Graphics_ChangeScreenModeForced();
  }
  return 0;
}

int SetFullScreenScalingFilter(int filter, int second) {
  GraphicsSystem.fullScreenFilter = filter;
  GraphicsSystem.fullScreenFilterSecond = second;
  return 0;
}

// The flag is set before SetScreenMode is called, since that call reads it to force the size.
// Clearing the flag doesn't bring back an earlier size or filter.
int SetLowResolutionEmulation(int flag) {
  GraphicsSystemState& g = GraphicsSystem;
  if (IsLibraryRunning()) return -1;
  g.lowResolutionEmulation = flag;
  if (flag) {
    SetScreenMode(320, 240, g.colorBitDepth, g.refreshRate);
    SetFullScreenScalingFilter(1, 0);
  }
  return 0;
}

int SetScreenMultiSample(int count, int quality) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystem.multiSampleCount = count;
  GraphicsSystem.multiSampleQuality = quality;
  return 0;
}

// Stored inverted, in the same no3D field that DisableHardwareGraphics and UseSoftwareRendering
// write, so the last of these calls decides. All of them are refused once the library runs.
int Enable3D(int flag) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystem.no3D = flag == 0;
  return 0;
}

int Enable3DAcceleration(int flag) { return Enable3D(flag); }

int DisableHardwareGraphics(int flag) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystem.no3D = flag;
  return 0;
}

// Only exactly 1 selects software; other values, 2 for example, clear the setting.
int UseSoftwareRendering(int flag) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystem.no3D = flag == 1 ? 1 : 0;
  return 0;
}

int AttachUserScreenImage(void* pixels, int format) {
  GraphicsSystemState& g = GraphicsSystem;
  // While the library runs, an attached image can be exchanged for another of the same format, but
  // a first image or a new format is refused.
  if (IsLibraryRunning() && (g.userScreenImage == nullptr || format != g.userScreenFormat)) return -1;
  // Only the pointer is kept, so the caller's memory has to outlive its use as the screen.
  g.userScreenImage = pixels;
  g.userScreenFormat = format;
  g.userScreenDirect = format == 0 || format == 4;
  if (MemImg_IsValid(&g.softwareScreen)) {
    // The screen's own pixels sit in its store; a direct format draws into
    // the caller's memory instead.
    g.softwareScreen.pixels = g.userScreenDirect ? static_cast<uint8_t*>(pixels) : g.softwareScreen.store->pixelBuffer;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Full screen

// Mode 2: the display modes that are the same integer multiple k of the
// screen size; the smallest k overall, of the screen's depth, and of the
// screen's depth at the wanted refresh rate (any when 0). The first wins ties.
static int ChooseMultipleMode(const MonitorDesc* monitor, int width, int height, int depth, int refresh) {
  GraphicsSystemState& g = GraphicsSystem;
  int best[3] = {-1, -1, -1};  // any, depth, depth and refresh
  int bestK[3] = {0, 0, 0};
  // A null monitor skips the loop, leaves all three choices at -1 and so ends in the return of 1.
  for (int i = 0; monitor != nullptr && i < monitor->modeCount; i++) {
    const DisplayMode& m = monitor->modes[i];
    // For a 640x480 screen, 1280x960 passes with k = 2. 1920x1080 fails because 1080 isn't a
    // multiple of 480, and 1280x480 fails below because its factors are 2 and 1. The caller makes
    // sure that width and height aren't zero.
    if (m.width % width != 0 || m.height % height != 0) continue;
    int k = m.width / width;
    if (k == 0 || m.height / height != k) continue;
    bool sameDepth = m.colorBits == depth;
    bool sameRefresh = refresh == 0 || m.refreshRate == refresh;
    bool groups[3] = {true, sameDepth, sameDepth && sameRefresh};
    for (int group = 0; group < 3; group++) {
      if (groups[group] && (best[group] < 0 || k < bestK[group])) {
        best[group] = i;
        bestK[group] = k;
      }
    }
    // An exact size at the right depth and refresh rate can't be beaten, so the search ends.
    if (groups[2] && k == 1) break;
  }
  if (best[2] >= 0) {
    g.fullScreenDisplayMode = monitor->modes[best[2]];
    // 2 means the picture fills the mode pixel for pixel. Anything else is reported as 3, which
    // makes Graphics_ComputeFullScreenRect work out a stretched rectangle.
    return bestK[2] == 1 ? 2 : 3;
  }
  // Without a match in refresh rate, the right depth still comes before a smaller multiple of
  // another depth.
  int chosen = best[1] >= 0 ? best[1] : best[0];
  if (chosen >= 0) {
    g.fullScreenDisplayMode = monitor->modes[chosen];
    return 3;
  }
  return 1;  // no multiple: try the desktop
}

// Mode 3: the largest mode of the screen's depth, unless a mode of another
// depth is larger still.
static void ChooseLargestMode(const MonitorDesc* monitor, int depth) {
  GraphicsSystemState& g = GraphicsSystem;
  // The -1 size marks that no mode was found; Graphics_FullScreenSize tests for a positive size
  // and then answers with the screen size.
  if (monitor == nullptr || monitor->modeCount <= 0) {
    g.fullScreenDisplayMode = DisplayMode{-1, -1, -1, -1};
    return;
  }
  int bestDepth = -1, bestAny = -1;
  int64_t areaDepth = -1, areaAny = -1;
  for (int i = 0; i < monitor->modeCount; i++) {
    const DisplayMode& m = monitor->modes[i];
    int64_t area = static_cast<int64_t>(m.width) * m.height;
    if (m.colorBits == depth && area > areaDepth) {
      areaDepth = area;
      bestDepth = i;
    }
    if (area > areaAny) {
      areaAny = area;
      bestAny = i;
    }
  }
  // Equal areas go to the screen's depth: with depth 16 and 1920x1080 offered in 16 and 32 bits,
  // the 16-bit mode is taken. Among equals of one depth the first in the list wins, whatever its
  // refresh rate.
  g.fullScreenDisplayMode = monitor->modes[bestDepth >= 0 && areaDepth >= areaAny ? bestDepth : bestAny];
}

int Graphics_ChooseFullScreenMode() {
  GraphicsSystemState& g = GraphicsSystem;
  // The defaults come first because the multiple search divides by the screen size.
  if (g.screenWidth == 0 || g.screenHeight == 0) Graphics_SetScreenSizeValues(640, 480);
  if (g.colorBitDepth == 0) StoreDepth(16);
  const MonitorDesc* monitor = Graphics_MonitorInUse();
  int mode = g.requestedFullScreenMode;
  // Each mode settles or hands over to another (1 -> 3, 2 -> 3 or 1); the
  // hand-overs never loop back, so four passes always settle.
  for (int pass = 0; pass < 4; pass++) {
    if (mode == 0) {
      g.fullScreenDisplayMode = DesktopMode(monitor);
      break;
    }
    if (mode == 1) {
      // The desktop mode serves only if the whole screen fits on it. A smaller or unknown monitor
      // hands over to mode 3. The longest chain, 2 to 1 to 3, takes three passes.
      if (monitor != nullptr && monitor->width >= g.screenWidth && monitor->height >= g.screenHeight) {
        g.fullScreenDisplayMode = DesktopMode(monitor);
        break;
      }
      mode = 3;
      continue;
    }
    if (mode == 2) {
      int next = ChooseMultipleMode(monitor, g.screenWidth, g.screenHeight, g.colorBitDepth, g.refreshRate);
      if (next == 1) {
        mode = 1;
        continue;
      }
      // When 3 comes back here the display mode is already filled in, so the loop ends instead of
      // letting ChooseLargestMode overwrite it.
      mode = next;
      break;
    }
    if (mode == 3) ChooseLargestMode(monitor, g.colorBitDepth);
    break;
  }
  g.actualFullScreenMode = mode;
  return 0;
}

// The size of the display that full screen shows on: the chosen display
// mode's, or the screen size before one was chosen.
int Graphics_FullScreenSize(int* width, int* height) {
  const DisplayMode& mode = GraphicsSystem.fullScreenDisplayMode;
  if (mode.width > 0 && mode.height > 0) {
    if (width != nullptr) *width = mode.width;
    if (height != nullptr) *height = mode.height;
    return 0;
  }
  return GetScreenSize(width, height);
}

// Fits the screen into the display with its proportions kept and centres it. 640x480 on 1920x1080
// gives a width of 1080 * 640 / 480 = 1440, so left 240, right 1680 and the full height. In mode 2
// the stored rectangle isn't touched.
int Graphics_ComputeFullScreenRect() {
  GraphicsSystemState& g = GraphicsSystem;
  int mode = g.actualFullScreenMode;
  int targetWidth, targetHeight;
  if (mode == 0 || mode == 1) {
    DisplayMode desktop = DesktopMode(Graphics_MonitorInUse());
    targetWidth = desktop.width;
    targetHeight = desktop.height;
  } else if (mode == 3) {
    targetWidth = g.fullScreenDisplayMode.width;
    targetHeight = g.fullScreenDisplayMode.height;
  } else {
    return 0;
  }
  if (g.screenWidth == 0 || g.screenHeight == 0) Graphics_SetScreenSizeValues(640, 480);
  int w = g.screenWidth, h = g.screenHeight;
  int64_t fittedWidth = static_cast<int64_t>(targetHeight) * w / h;
  int64_t fittedHeight = targetHeight;
  // Too wide at full height, so the width sets the scale. On a 1080x1920 display the first try is
  // 2560 wide; the result is 1080 by 810, from top 555 to bottom 1365.
  if (fittedWidth >= targetWidth) {
    fittedHeight = static_cast<int64_t>(targetWidth) * h / w;
    fittedWidth = targetWidth;
  }
  RECT& r = g.fullScreenRect;
  r.left = static_cast<LONG>((targetWidth - fittedWidth) / 2);
  r.right = static_cast<LONG>(r.left + fittedWidth);
  r.top = static_cast<LONG>((targetHeight - fittedHeight) / 2);
  r.bottom = static_cast<LONG>(r.top + fittedHeight);
  return 0;
}

// Undoes the stretch. For 640x480 on 1920x1080 with no offset, x = 960 gives (960 - 240) * 640 /
// 1440 = 320. Points on the side bars aren't clamped: x = 0 gives -106.
int Graphics_DisplayToScreen(int x, int y, int* outX, int* outY) {
  GraphicsSystemState& g = GraphicsSystem;
  int mode = g.actualFullScreenMode;
  if (mode == 2) {
    if (outX != nullptr) *outX = x - g.outputOffsetX;
    if (outY != nullptr) *outY = y - g.outputOffsetY;
  } else if (mode == 0 || mode == 1 || mode == 3) {
    Graphics_ComputeFullScreenRect();
    const RECT& r = g.fullScreenRect;
    // An empty rectangle would divide by zero; the outputs are then left as the caller had them.
    if (r.right == r.left || r.bottom == r.top) return 0;
    if (outX != nullptr) {
      *outX = static_cast<int>(static_cast<int64_t>(x - g.outputOffsetX - r.left) * g.screenWidth / (r.right - r.left));
    }
    if (outY != nullptr) {
      *outY = static_cast<int>(static_cast<int64_t>(y - g.outputOffsetY - r.top) * g.screenHeight / (r.bottom - r.top));
    }
  }
  return 0;
}

// position x size / screen size, rounded away from zero: the display pixel
// nearest the picture's edge that Graphics_DisplayToScreen's truncating
// division takes back to the position.
static int Graphics_FirstDisplayPixel(int position, int size, int screenSize) {
  const int64_t scaled = static_cast<int64_t>(position) * size;
  int64_t pixel = scaled / screenSize;
  // Position 1 with size 1440 and screen 640 scales to 2.25 and becomes 3, which converts back to
  // 1; pixel 2 would convert back to 0. The sign test moves negative positions down instead, so -1
  // becomes -3.
  if (pixel * screenSize != scaled) pixel += (scaled < 0) != (screenSize < 0) ? -1 : 1;
  return static_cast<int>(pixel);
}

int Graphics_ScreenToDisplay(int x, int y, int* outX, int* outY) {
  GraphicsSystemState& g = GraphicsSystem;
  int mode = g.actualFullScreenMode;
  if (mode == 2) {
    if (outX != nullptr) *outX = x + g.outputOffsetX;
    if (outY != nullptr) *outY = y + g.outputOffsetY;
  } else if (mode == 0 || mode == 1 || mode == 3) {
    // Computed anew on each call, so the rectangle fits the current size and mode. In the
    // 1920x1080 example, x = 1 becomes 3 + 240 = 243, plus the monitor's offset.
    Graphics_ComputeFullScreenRect();
    const RECT& r = g.fullScreenRect;
    if (g.screenWidth == 0 || g.screenHeight == 0) return 0;
    if (outX != nullptr) {
      *outX = Graphics_FirstDisplayPixel(x, r.right - r.left, g.screenWidth) + r.left + g.outputOffsetX;
    }
    if (outY != nullptr) {
      *outY = Graphics_FirstDisplayPixel(y, r.bottom - r.top, g.screenHeight) + r.top + g.outputOffsetY;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Device rebuild and restore

int Graphics_ResetScreenMode(int mode, int width, int height, int depth, int refresh) {
  int result = Backend_ResetScreenMode(mode, width, height, depth, refresh);
  // Movies are prepared for resuming only after the back end has finished its reset, and not at
  // all when the library runs without graphics.
  if (!LibraryState.noGraphics) PrepareResumeAllMovies();
  return result;
}

int RebuildGraphicsDevice() {
  Backend_ResetScreenMode(0, -1, -1, -1, -1);
  if (!LibraryState.noGraphics) PrepareResumeAllMovies();
  return 0;
}

// Loads the graphics contents again after a device rebuild: graphs, then models, then fonts.
// Asynchronous loading is off meanwhile, and the caller's setting is put back at the end.
int RunGraphRestore() {
  int asyncMode = GetAsyncLoadMode();
  SetAsyncLoadMode(0);
  GraphicsSystemState& g = GraphicsSystem;
  if (g.graphRestoreHandler != nullptr) g.graphRestoreHandler();
  else Graph_RestoreAll();
  MV1_RestoreAfterDeviceReset();
  Font_RebuildAll();
  SetAsyncLoadMode(asyncMode);
  return 0;
}

int SetBeforeScreenResetCallback(BeforeResetCallback callback, void* data) {
  return Backend_SetBeforeResetCallback(callback, data);
}

int SetAfterScreenResetCallback(AfterResetCallback callback, void* data) {
  return Backend_SetAfterResetCallback(callback, data);
}

// Null installs the built-in reload as the handler, so HasRestoreCallback then answers 1.
// Graphics_ClearRestoreCallback stores a real null and makes it 0, though RunGraphRestore still
// uses the built-in reload.
int SetGraphRestoreHandler(int (*handler)()) {
  GraphicsSystem.graphRestoreHandler = handler != nullptr ? handler : Graph_RestoreAll;
  return 0;
}

int SetGraphRestorePoint(int (*handler)()) { return SetGraphRestoreHandler(handler); }

int Graphics_ClearRestoreCallback() {
  GraphicsSystem.graphRestoreHandler = nullptr;
  return 0;
}

int HasRestoreCallback() { return GraphicsSystem.graphRestoreHandler != nullptr ? 1 : 0; }

int SetDepthBufferMode(int width, int height, int bits) { return Backend_SetDepthBufferMode(width, height, bits); }
// -1 goes to the back end for whatever the caller doesn't give, here the bit depth and in the next
// function the size.
int SetDepthBufferSize(int width, int height) { return Backend_SetDepthBufferMode(width, height, -1); }
int SetDepthBufferBitDepth(int bits) { return Backend_SetDepthBufferMode(-1, -1, bits); }

int Graphics_BindDepthBuffer() {
  Backend_SetupDepthBuffer();
  return 0;
}

// ---------------------------------------------------------------------------
// Queries

int GetScreenSize(int* width, int* height) {
  const GraphicsSystemState& g = GraphicsSystem;
  if (width != nullptr) *width = g.drawSizeWidth == 0 ? 640 : g.drawSizeWidth;
  if (height != nullptr) *height = g.drawSizeHeight == 0 ? 480 : g.drawSizeHeight;
  return 0;
}

// Gives the stored values as they are, so 0 can come back where GetScreenSize and
// GetScreenBitDepth put in their defaults.
int GetScreenModeValues(int* width, int* height, int* depth) {
  const GraphicsSystemState& g = GraphicsSystem;
  if (width != nullptr) *width = g.screenWidth;
  if (height != nullptr) *height = g.screenHeight;
  if (depth != nullptr) *depth = g.colorBitDepth;
  return 0;
}

int GetScreenBitDepth() { return GraphicsSystem.colorBitDepth == 0 ? 16 : GraphicsSystem.colorBitDepth; }
int GetScreenColorDepth() { return GetScreenBitDepth(); }

int GetDisplayRefreshRate() { return Backend_GetRefreshRate(); }

// Before the start this answers from the setting, afterwards from the mode actually in use, which
// may differ from it.
int Is3DEnabled() {
  if (!IsLibraryRunning()) return GraphicsSystem.no3D == 0 ? 1 : 0;
  return Graphics_IsHardwareMode() ? 1 : 0;
}

int IsSoftwareRenderMode() {
  return GraphicsSystem.hardwareRendering == 0 || GraphicsSystem.userScreenDirect != 0 ? 1 : 0;
}

int GetActualFullScreenMode() { return GraphicsSystem.actualFullScreenMode; }

int GetFullScreenResolutionModes(int* requested, int* actual) {
  if (requested != nullptr) *requested = GraphicsSystem.requestedFullScreenMode;
  if (actual != nullptr) *actual = GraphicsSystem.actualFullScreenMode;
  return 0;
}

int IsDisplayModeChanged() { return IsDisplayModeInForce() ? 1 : 0; }

// Without a display mode in force the call still succeeds and fills all four fields with -1.
int GetFullScreenDisplayMode(DisplayMode* mode) {
  if (mode == nullptr) return -1;
  if (!IsDisplayModeInForce()) {
    *mode = DisplayMode{-1, -1, -1, -1};
    return 0;
  }
  // Width 0 means that no choice was made yet, so it is made now. The -1 of a failed choice isn't
  // tried again.
  if (GraphicsSystem.fullScreenDisplayMode.width == 0) Graphics_ChooseFullScreenMode();
  *mode = GraphicsSystem.fullScreenDisplayMode;
  return 0;
}

int QueryVideoMemory(int* total, int* free) {
  uint64_t totalBytes = 0, usedBytes = 0;
  if (Backend_QueryVideoMemory(&totalBytes, &usedBytes) != 0) return -1;
  // The difference is unsigned, so a used size above the total would wrap to a huge number; it
  // gives 0 instead.
  uint64_t freeBytes = totalBytes > usedBytes ? totalBytes - usedBytes : 0;
  // Clamped to what an int holds: 8 GB is reported as 2147483647. QueryVideoMemoryBytes gives the
  // full numbers.
  if (total != nullptr) *total = static_cast<int>(totalBytes > 0x7FFFFFFF ? 0x7FFFFFFF : totalBytes);
  if (free != nullptr) *free = static_cast<int>(freeBytes > 0x7FFFFFFF ? 0x7FFFFFFF : freeBytes);
  return 0;
}

int QueryVideoMemoryBytes(uint64_t* total, uint64_t* used) { return Backend_QueryVideoMemory(total, used); }

int GetUsableShaderModel() { return Backend_GetShaderModel(); }

// Fills a ColorFormat from a bit depth and four masks: each mask's shift is
// its lowest set bit and its width the run of set bits from there; the
// no-channel bits are the depth's bits without the four masks.
int Graphics_AnalyzeColorMasks(const ColorMaskSource* source, ColorFormat* format) {
  if (source == nullptr || format == nullptr) return -1;
  const uint32_t masks[4] = {source->redMask, source->greenMask, source->blueMask, source->alphaMask};
  uint8_t shifts[5] = {}, widths[5] = {};
  // Shifting a 32-bit value by 32 is undefined, so depth 32 and above gets its full mask directly.
  // Depth 16 gives 0xFFFF.
  uint32_t all = source->depth >= 32 ? 0xFFFFFFFFu : (1u << source->depth) - 1u;
  uint32_t filler = all & ~(masks[0] | masks[1] | masks[2] | masks[3]);
  const uint32_t withFiller[5] = {masks[0], masks[1], masks[2], masks[3], filler};
  for (int i = 0; i < 5; i++) {
    uint32_t mask = withFiller[i];
    if (mask == 0) return -1;
    // The mask isn't zero here, which the count of trailing zeros requires. 0x07E0 gives shift 5
    // and width 6.
    int shift = __builtin_ctz(mask);
    int width = 0;
    while (shift + width < 32 && (mask >> (shift + width)) & 1u) width++;
    shifts[i] = static_cast<uint8_t>(shift);
    widths[i] = static_cast<uint8_t>(width);
  }
  // The caller's format is first written here, after all masks were analysed, so a failed call
  // leaves it unchanged.
  std::memset(format, 0, sizeof *format);
  format->bytesPerPixel = static_cast<uint8_t>(source->depth / 8);
  format->colorDepth = static_cast<uint8_t>(source->depth);
  format->redMask = masks[0];
  format->greenMask = masks[1];
  format->blueMask = masks[2];
  format->alphaMask = masks[3];
  format->fillerMask = filler;
  format->redShift = shifts[0];
  format->greenShift = shifts[1];
  format->blueShift = shifts[2];
  format->alphaShift = shifts[3];
  format->fillerShift = shifts[4];
  format->redWidth = widths[0];
  format->greenWidth = widths[1];
  format->blueWidth = widths[2];
  format->alphaWidth = widths[3];
  format->fillerWidth = widths[4];
  return 0;
}
