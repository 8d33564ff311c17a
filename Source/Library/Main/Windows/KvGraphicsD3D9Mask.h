// Korvan: the Direct3D 9 form of the device mask layer. The mask screen
// texture (back-buffer format, power-of-two size) receives drawing while
// masking is effective; the mask image texture carries the mask bytes in its
// alpha channel. The before-step copies the real target's rectangle into the
// mask screen with StretchRect; the after-step draws one pre-transformed quad
// back onto the real target through the fixed-function stages, an alpha test
// (mask bytes) or an alpha blend (a mask graph, with a channel shader for its
// colour channels).
#pragma once

#include <windows.h>

#include <cstdint>

#include "d3d9.h"

struct D3D9MaskSurfaces {
  int32_t textureWidth, textureHeight;  // powers of two not below the mask size
  IDirect3DTexture9* imageTexture;
  IDirect3DTexture9* screenTexture;
  IDirect3DSurface9* screenSurface;
  IDirect3DTexture9* oldImageTexture;
  IDirect3DTexture9* oldScreenTexture;
  IDirect3DSurface9* oldScreenSurface;
  IDirect3DSurface9* drawSurface;  // the real target between the before- and after-step
};
extern D3D9MaskSurfaces D3D9Mask;

// A mask graph's device texture and that texture's size: 0, or -1 for a
// handle that is no graph with a device texture. Tests may stand in for it.
extern int (*Graphics_D3D9_Mask_GraphTexture)(int graph, IDirect3DBaseTexture9** texture, int* width, int* height);

// The bytes one mask texel takes in the mask alpha-buffer format (4 for
// A8R8G8B8, 2 for A1R5G5B5 and A4R4G4B4), 0 for any other format.
int Graphics_D3D9_Mask_TexelBytes(D3DFORMAT format);

int Graphics_D3D9_Mask_SaveOldSurfaces();
int Graphics_D3D9_Mask_CreateSurfaces(int width, int height);
int Graphics_D3D9_Mask_CarryOverSurfaces(int oldWidth, int oldHeight);
int Graphics_D3D9_Mask_PrepareBeforeDraw(const RECT* rect);
int Graphics_D3D9_Mask_CompositeAfterDraw(const RECT* rect);
int Graphics_D3D9_Mask_FillScreen(int flag);
int Graphics_D3D9_Mask_ReleaseSurfaces();
int Graphics_D3D9_Mask_SelectRenderTarget();
int Graphics_D3D9_Mask_UpdateRect(const RECT* rect);
