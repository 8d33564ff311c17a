#include "KvBaseImage.h"  // MakeScreenColor
#include "KvChar.h"       // SetNarrowEncoding, KV_ENCODING_UTF8
#include "KvDrawShape.h"  // DrawFilledRectangle
#include "KvFont.h"       // DrawTextDefault
#include "KvGraphics.h"   // SetScreenMode, ClearRenderTarget, Graphics_PresentFrame
#include "KvSystem.h"     // LibraryStartup, PumpMessages, LibraryShutdown
#include "KvWindow.h"     // ChangeWindowMode

int main() {
  SetNarrowEncoding(KV_ENCODING_UTF8);  // this file's strings are UTF-8
  ChangeWindowMode(1);                  // a window, not full screen
  SetScreenMode(640, 480, 32, 60);
  if (LibraryStartup() == -1) return 1;  // Log.txt says why

  uint32_t orange = MakeScreenColor(255, 160, 0);
  uint32_t white = MakeScreenColor(255, 255, 255);
  while (PumpMessages() == 0) {  // -1 once the window is closed
    ClearRenderTarget(nullptr);
    DrawFilledRectangle(100, 100, 300, 200, orange);
    DrawTextDefault(100, 220, "naïve €", white);
    Graphics_PresentFrame();
  }
  LibraryShutdown();
  return 0;
}
