// Korvan: modal line input. These calls ask for one text or number and return
// once the user finished: they freeze a picture of the screen, run their own
// frame loop around a temporary key input drawn over it with the IME's mode
// name, and put both screens back afterwards.
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvDrawImage.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvInputString.h"
#include "KvMemory.h"
#include "KvSystem.h"

namespace {

TextInputStateRecord& T = TextInputState;

// Copies the whole of a screen into a graph.
void CaptureScreen(int target, int graph, int width, int height) {
  SelectRenderTarget(target);
  SetClipRect(0, 0, width, height);
  CopyRenderTargetToGraph(0, 0, width, height, graph);
}

}  // namespace

int InputLineCustomW(int x, int y, int maximum, char16_t* buffer, int cancelValid, int singleByteOnly,
                     int numberOnly, int doubleByteOnly, int newlineOn, int showCandidates) {
  DrawStateSnapshot drawState;
  Graphics_SaveDrawState(&drawState);
  int keyRed = 0, keyGreen = 0, keyBlue = 0;
  GetColorKey(&keyRed, &keyGreen, &keyBlue);
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  RECT area;
  GetClipRect(&area);
  EnsureDefaultFont();
  SetColorKey(0, 0, 0);
  if (!singleByteOnly) T.keyInputImeSwitch = 1;
  TextInput_RefreshImeUse(0);

  const int front = CreateBlankGraph(w, h, 0), back = CreateBlankGraph(w, h, 0);
  CaptureScreen(KV_TARGET_FRONT_SCREEN, front, w, h);
  CaptureScreen(KV_TARGET_BACK_SCREEN, back, w, h);

  int status = 0;
  const int key = CreateKeyInput(maximum, cancelValid, singleByteOnly, numberOnly, doubleByteOnly, newlineOn);
  if (key != -1) {
    ActivateKeyInput(key);
    TextInput_DrawKeyInput(x, y, 0, 0.0, 0.0, key, showCandidates);
    SelectRenderTarget(KV_TARGET_BACK_SCREEN);
    while (PumpMessages() == 0) {
      status = GetKeyInputStatus(key);
      if (status != 0) break;
      DrawGraphAt(0, 0, front, 0);
      DrawImeModeText(area.right, area.bottom);
      SetClipRect(area.left, area.top, area.right, area.bottom);
      TextInput_DrawKeyInput(x, y, 0, 0.0, 0.0, key, showCandidates);
      SetClipRect(0, 0, w, h);
      Graphics_PresentFrame();
    }
  }
  if (PumpMessages() == -1) return -1;  // the library is ending: nothing to put back
  if (status == 1 && buffer != nullptr) GetKeyInputTextW(buffer, key);

  // The IME goes off before the pictures go back: switching it waits for its
  // notice, pumping messages, and a repaint then would show the wrong picture.
  T.keyInputImeSwitch = 0;
  TextInput_RefreshImeUse(0);
  // The front screen's picture first: leaving the front screen presents it,
  // and where both screens share one image the back screen's picture then
  // goes over it without reaching the window.
  SelectRenderTarget(KV_TARGET_FRONT_SCREEN);
  SetClipRect(0, 0, w, h);
  DrawGraphAt(0, 0, front, 0);
  SelectRenderTarget(KV_TARGET_BACK_SCREEN);
  SetClipRect(0, 0, w, h);
  DrawGraphAt(0, 0, back, 0);

  if (key != -1) DestroyKeyInput(key);
  DeleteHandle(front, 0, 0);
  DeleteHandle(back, 0, 0);
  Graphics_RestoreDrawState(&drawState);
  SetColorKey(keyRed, keyGreen, keyBlue);
  return status;
}

int InputLineCustom(int x, int y, int maximum, char* buffer, int cancelValid, int singleByteOnly, int numberOnly,
                    int doubleByteOnly, int newlineOn, int showCandidates) {
  const int64_t units = (maximum > 0 ? static_cast<int64_t>(maximum) : 0) + 1;
  char16_t local[512];
  char16_t* wide = local;
  if (units > 512) {
    wide = static_cast<char16_t*>(KV_ALLOC(static_cast<uint64_t>(units) * 2));
    if (wide == nullptr) return -1;
  }
  wide[0] = 0;
  const int result = InputLineCustomW(x, y, maximum, wide, cancelValid, singleByteOnly, numberOnly, doubleByteOnly,
                                      newlineOn, showCandidates);
  if (result == 1 && buffer != nullptr)
    Text_Convert(wide, -1, KV_ENCODING_UTF16LE, buffer, static_cast<uint64_t>(units), GetNarrowEncoding());
  if (wide != local) KV_FREE(wide);
  return result;
}

int InputSingleByteLine(int x, int y, int maximum, char* buffer, int cancelValid) {
  return InputLineCustom(x, y, maximum, buffer, cancelValid, 1, 0, 0, 0, 1);
}
int InputSingleByteLineW(int x, int y, int maximum, char16_t* buffer, int cancelValid) {
  return InputLineCustomW(x, y, maximum, buffer, cancelValid, 1, 0, 0, 0, 1);
}
int InputLine(int x, int y, int maximum, char* buffer, int cancelValid) {
  return InputLineCustom(x, y, maximum, buffer, cancelValid, 0, 0, 0, 0, 1);
}
int InputLineW(int x, int y, int maximum, char16_t* buffer, int cancelValid) {
  return InputLineCustomW(x, y, maximum, buffer, cancelValid, 0, 0, 0, 0, 1);
}

int InputNumber(int x, int y, int maximum, int minimum, int cancelValid) {
  char16_t text[50];
  const int maxUnits = Wide_Format(text, 50, u"%d", maximum);
  const int minUnits = Wide_Format(text, 50, u"%d", minimum);  // the buffer keeps the minimum's text
  const int length = maxUnits > minUnits ? maxUnits : minUnits;
  while (true) {
    const int result = InputLineCustomW(x, y, length, text, cancelValid, 1, 1, 0, 0, 1);
    if (result == -1) return static_cast<int>(static_cast<int64_t>(minimum) - 1);
    if (result == 2) return static_cast<int>(static_cast<int64_t>(maximum) + 1);
    const int value = Wide_ToInt(text);
    // With no key input to ask through, asking again would never end.
    if (result == 0 || PumpMessages() != 0 || (value >= minimum && value <= maximum)) return value;
  }
}
