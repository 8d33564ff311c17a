// Korvan: placeholders for the entries of the font, drawing, graphics and
// window areas that the soft-image operations call, until those areas land.
// Each fails (-1) as the real entry does when its service is not available.
// Remove each entry when its area provides it.
#include "KvSoftImage.h"

int DrawTextIntoBaseImage(int, int, const WCHAR*, int, BASEIMAGE*, BASEIMAGE*, int, int) { return -1; }
int DrawTextIntoBaseImageDefaultFont(int, int, const WCHAR*, int, BASEIMAGE*, BASEIMAGE*, int) { return -1; }
int UpdateLayeredWindowImage(BASEIMAGE*, const RECT*, HDC, int, int) { return -1; }
