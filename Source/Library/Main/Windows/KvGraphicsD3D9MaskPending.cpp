// Korvan: the Direct3D 9 mask layer's pending entries. The Direct3D 9 back
// end (device, state cache, textures, draw preparation) does not exist yet,
// so there is no device on which to keep mask surfaces: every entry fails
// with -1 and does nothing. Replace this file with the layer once the back
// end lands.
#include "KvGraphicsD3D9Mask.h"

int Graphics_D3D9_Mask_SaveOldSurfaces() { return -1; }
int Graphics_D3D9_Mask_CreateSurfaces(int, int) { return -1; }
int Graphics_D3D9_Mask_CarryOverSurfaces(int, int) { return -1; }
int Graphics_D3D9_Mask_PrepareBeforeDraw(const RECT*) { return -1; }
int Graphics_D3D9_Mask_CompositeAfterDraw(const RECT*) { return -1; }
int Graphics_D3D9_Mask_FillScreen(int) { return -1; }
int Graphics_D3D9_Mask_ReleaseSurfaces() { return -1; }
int Graphics_D3D9_Mask_SelectRenderTarget() { return -1; }
int Graphics_D3D9_Mask_UpdateRect(const RECT*) { return -1; }
