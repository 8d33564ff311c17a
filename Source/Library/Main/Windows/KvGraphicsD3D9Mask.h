// Korvan: the Direct3D 9 form of the device mask layer. Until the Direct3D 9
// back end exists its entries are pending (KvGraphicsD3D9MaskPending.cpp):
// each fails, so the mask area never believes device work was done.
#pragma once

#include <windows.h>

int Graphics_D3D9_Mask_SaveOldSurfaces();
int Graphics_D3D9_Mask_CreateSurfaces(int width, int height);
int Graphics_D3D9_Mask_CarryOverSurfaces(int oldWidth, int oldHeight);
int Graphics_D3D9_Mask_PrepareBeforeDraw(const RECT* rect);
int Graphics_D3D9_Mask_CompositeAfterDraw(const RECT* rect);
int Graphics_D3D9_Mask_FillScreen(int flag);
int Graphics_D3D9_Mask_ReleaseSurfaces();
int Graphics_D3D9_Mask_SelectRenderTarget();
int Graphics_D3D9_Mask_UpdateRect(const RECT* rect);
