// Korvan: the Direct3D 11 form of the device mask layer: the mask screen
// texture that receives drawing while masking is effective, the mask image
// texture that mirrors the mask bytes (one R8 texel per byte), and the steps
// that fill the mask screen from the real target before a draw and draw it
// back through the mask shaders afterwards.
#pragma once

#include <windows.h>

#include <cstdint>

struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;
struct ID3D11RenderTargetView;

struct D3D11MaskSurfaces {
  ID3D11Texture2D* screenTexture;
  ID3D11ShaderResourceView* screenView;
  ID3D11RenderTargetView* screenTarget;
  ID3D11Texture2D* oldScreenTexture;
  ID3D11ShaderResourceView* oldScreenView;
  ID3D11RenderTargetView* oldScreenTarget;
  ID3D11Texture2D* imageTexture;
  ID3D11ShaderResourceView* imageView;
  ID3D11Texture2D* drawTexture;
  ID3D11ShaderResourceView* drawView;
  ID3D11RenderTargetView* drawTarget;
};
extern D3D11MaskSurfaces D3D11Mask;

// The formats chosen with the device: the mask screen's (the screen format;
// 0 when it cannot be drawn into and sampled) and the mask image's (R8; 0
// when the device has no one-channel 8-bit texture).
struct D3D11MaskFormats {
  uint32_t colorFormat;
  uint32_t alphaFormat;
};
extern D3D11MaskFormats D3D11MaskFormat;
void Graphics_D3D11_Mask_ChooseFormats();

int Graphics_D3D11_Mask_SaveOldSurfaces();
int Graphics_D3D11_Mask_CreateSurfaces(int width, int height);
int Graphics_D3D11_Mask_CarryOverSurfaces(int oldWidth, int oldHeight);
int Graphics_D3D11_Mask_PrepareBeforeDraw(const RECT* rect);
int Graphics_D3D11_Mask_CompositeAfterDraw(const RECT* rect);
int Graphics_D3D11_Mask_FillScreen();
int Graphics_D3D11_Mask_ReleaseSurfaces();
int Graphics_D3D11_Mask_SelectRenderTarget();
int Graphics_D3D11_Mask_UpdateRect(const RECT* rect);

// A graph's device texture as the mask layer needs it (the texture, its
// view, the render-target view of face and mip): 0, or -1 for a handle that
// is no graph or has no texture. Tests may stand in for it.
struct D3D11MaskGraphTexture {
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  ID3D11RenderTargetView* target;
  int32_t width, height;  // of the texture
};
extern int (*Graphics_D3D11_Mask_GraphTexture)(int graph, int face, int mip, D3D11MaskGraphTexture* out);
