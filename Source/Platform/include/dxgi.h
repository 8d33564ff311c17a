// Korvan platform layer: DXGI as far as the library reaches it so far: the
// interface identifiers of the factories it asks "dxgi.dll" for. The
// interfaces' methods arrive with the dxgi module itself.
#pragma once

#include <windows.h>

#include "unknwn.h"

// {7B7166EC-21C7-44AE-B21A-C9AE321AE369}
inline constexpr IID IID_IDXGIFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
// {770AAE78-F26F-4DBA-A829-253C83D1B387}
inline constexpr IID IID_IDXGIFactory1 = {0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
// {50C83A1C-E072-4C48-87B0-3630FA36A6D0}
inline constexpr IID IID_IDXGIFactory2 = {0x50C83A1C, 0xE072, 0x4C48, {0x87, 0xB0, 0x36, 0x30, 0xFA, 0x36, 0xA6, 0xD0}};
// {C1B6694F-FF09-44A9-B03C-77900A0A1D17}
inline constexpr IID IID_IDXGIFactory6 = {0xC1B6694F, 0xFF09, 0x44A9, {0xB0, 0x3C, 0x77, 0x90, 0x0A, 0x0A, 0x1D, 0x17}};
