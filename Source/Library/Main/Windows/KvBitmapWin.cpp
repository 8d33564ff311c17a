// Korvan: the Windows layer of images and bitmaps: the layered main window fed
// from a BASEIMAGE, the 16-bit DIB setting, and desktop capture.
#include "KvBaseImage.h"
#include "KvSoftImage.h"

int UseBitFieldDibOff = 0;

int SetUseBitFieldDib(int flag) {
  UseBitFieldDibOff = flag != 1 ? 1 : 0;
  return 0;
}

static int Bitmap_UpdateLayered(BASEIMAGE* image, int x1, int y1, int x2, int y2, bool rect, int premultiplied) {
  RECT r = {x1, y1, x2, y2};
  return UpdateLayeredWindowImage(image, rect ? &r : nullptr, nullptr, 1, premultiplied);
}

int UpdateLayeredWindowFromBaseImage(BASEIMAGE* image) { return Bitmap_UpdateLayered(image, 0, 0, 0, 0, false, 0); }
int UpdateLayeredWindowFromBaseImageRect(BASEIMAGE* image, int x1, int y1, int x2, int y2) {
  return Bitmap_UpdateLayered(image, x1, y1, x2, y2, true, 0);
}
int UpdateLayeredWindowFromPremulBaseImage(BASEIMAGE* image) { return Bitmap_UpdateLayered(image, 0, 0, 0, 0, false, 1); }
int UpdateLayeredWindowFromPremulBaseImageRect(BASEIMAGE* image, int x1, int y1, int x2, int y2) {
  return Bitmap_UpdateLayered(image, x1, y1, x2, y2, true, 1);
}

// Desktop capture goes through GDI DIB sections, which the platform does not
// offer yet: refused until then.
int CaptureDesktopIntoBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE*, int, int) {
  if (x1 >= x2 || y1 >= y2) return -1;
  return -1;
}
