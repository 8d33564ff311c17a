// Korvan: the entries of the screen-mode, presentation and DirectDraw parts
// of the graphics core that the back-end start-up calls, until those parts
// land (then this file goes). Each does what its part does with nothing set
// up: no DirectDraw object opens (presentation then runs unpaced, as the
// back-end start-up allows), a wait returns at once, a query fails.
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"

int DDraw7_Open() { return -1; }
int DDraw7_Close() { return 0; }
int DDraw7_MeasureVBlank() { return -1; }
int DDraw7_WaitVBlankPaced() { return 0; }
int DDraw7_WaitVBlanks(int) { return -1; }
int Backend_QueryVideoMemory(uint64_t*, uint64_t*) { return -1; }

int Graphics_SetScreenSizeValues(int width, int height) {
  GraphicsSystemState& g = GraphicsSystem;
  g.screenWidth = width;
  g.screenHeight = height;
  g.drawSizeWidth = width == 0 ? 640 : width;
  g.drawSizeHeight = height == 0 ? 480 : height;
  Math_SetScreenSize(g.drawSizeWidth, g.drawSizeHeight);
  return 0;
}
