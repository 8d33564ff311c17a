// Korvan: temporary: the Windows font layer before the platform's gdi32 font
// functions exist. No font object can be made.
#include "KvFont.h"

int FontWin_Initialize() { return 0; }
int FontWin_Terminate() { return 0; }
int FontWin_CreateFont(const FontCreateParams*, FontHandleData*, int) { return -1; }
int FontWin_ReleaseOnError(FontHandleData*) { return 0; }
int FontWin_TerminateHandle(FontHandleData*) { return 0; }
int FontWin_BeginRaster(FontHandleData*) { return -1; }
int FontWin_RasterizeGlyph(FontHandleData*, GlyphCacheEntry*, uint32_t, uint32_t, int) { return -1; }
int FontWin_EndRaster(FontHandleData*) { return 0; }
int FontWin_SetupCacheDib(const FontCreateParams*, FontHandleData*, int) { return 0; }
