// Korvan: drawing into the depth buffer only: the bracket that switches the
// draw settings to depth writing and back, and the image, shape and text
// calls wrapped in it.
#include "KvDrawDepth.h"

#include "KvBaseImage.h"
#include "KvCharDefault.h"
#include "KvDrawImage.h"
#include "KvDrawImageFrame.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvMemImg.h"
#include "Windows/KvGraphicsWin.h"

// Draws images, shapes and text so that they leave the picture alone and write only depth. Each
// drawing call runs an ordinary draw function between ZBufferDraw_Begin and ZBufferDraw_End: Begin
// copies the current settings into this record and switches to depth writing, End puts them back
// from it. There is one record, so brackets cannot nest: a second Begin would save the
// depth-writing settings over the caller's. Formatted calls first expand their text into a buffer,
// and the variadic ones reach that through their VA forms. Image calls return -1 for an invalid
// graph; the other drawing calls return 0.
ZBufferDrawSaved ZBufferDrawSave;

namespace {

constexpr int kKeepDestination = 8;  // blend mode: source factor 0, destination 1
// With the reference 0 that ZBufferDraw_Begin sets, pixels of alpha 0 are dropped and leave the
// depth buffer as it was, so a see-through part of an image leaves a hole in the written shape.
constexpr int kAlphaAboveReference = 5;
// A depth comparison that passes for any stored value, so the new depth replaces a nearer one as
// well as a farther one.
constexpr int kAlways = 8;
// Counts the closing zero as well as the text.
constexpr int kFormatBytes = 2048;

// Marks the shared draw settings as changed. The callers here raise it only when a value really
// differs.
void Changed() { GraphicsSystem.drawSettingsChanged = 1; }

// Sets both depth fields to value when either differs, submitting what is
// pending first.
void SetBoth(int32_t* a, int32_t* b, int value) {
  // One differing field is enough to go on: with a at 1 and b at 0, a value of 1 flushes and
  // writes both.
  if (*a == value && *b == value) return;
  // Pending draws were queued under the old depth setting, so they have to go out before it
  // changes.
  FlushDrawBatch();
  *a = value;
  *b = value;
  Changed();
}
// The single-field form of SetBoth, which ZBufferDraw_End needs for 3D settings that differed from
// the 2D ones.
void SetOne(int32_t* field, int value) {
  if (*field == value) return;
  FlushDrawBatch();
  *field = value;
  Changed();
}

// Runs draw once inside the bracket and drops its result: the 0 means that the bracket was closed,
// not that anything was drawn. The lambdas capture by reference, which holds because draw runs
// before this returns.
template <class Draw>
int Wrapped(int writeMode, Draw&& draw) {
  ZBufferDraw_Begin(writeMode);
  draw();
  ZBufferDraw_End();
  return 0;
}

// An image member: -1 when the graph is not valid (after the draw, which
// finishes a pending load), else 0.
template <class Draw>
int WrappedImage(int graph, int writeMode, Draw&& draw) {
  Wrapped(writeMode, draw);
  // Reports on the graph alone: a draw that fails for some other reason still gives 0. The
  // settings are already restored by now.
  return Graph_Lookup(graph, 0) != nullptr ? 0 : -1;
}

// The blend mode discards the source colour, so which colour is passed makes no difference to the
// picture; the draws only need some value.
uint32_t White() { return MakeScreenColor(255, 255, 255); }
uint32_t Black() { return MakeScreenColor(0, 0, 0); }

// A formatted text of at most 2,047 bytes.
struct Formatted {
  // Lies inside the object, so text is good only while the Formatted lives. The callers keep it as
  // a local until Wrapped has returned.
  char text[kFormatBytes];
  // Uses up args: the owner of the list may only call va_end on it afterwards, not read it again.
  Formatted(const char* format, va_list args) { Narrow_VFormat(text, kFormatBytes, format, args); }
};

}  // namespace

// Saves each setting it may change before it writes the first one, then touches only those that
// differ. A matching ZBufferDraw_End has to come before the next Begin, or the caller's settings
// are lost from the record.
void ZBufferDraw_Begin(int writeMode) {
  GraphicsSystemState& g = GraphicsSystem;
  ZBufferDrawSaved& s = ZBufferDrawSave;
  s.alphaTestMode = g.alphaTestMode;
  s.alphaTestRef = g.alphaTestRef;
  s.depthWrite2D = g.depthWrite2D;
  s.depthWrite3D = g.depthWrite3D;
  s.depthFunc2D = g.depthFunc2D;
  s.depthFunc3D = g.depthFunc3D;
  s.depth2D = g.depth2D;
  s.blendMode = g.blendMode;
  s.blendParam = g.blendParam;
  // 2D draws get one of just two depths: 0 for writeMode 0 and 0.9 for any other value, negative
  // ones included.
  g.depth2D = writeMode != 0 ? 0.9f : 0.0f;
  // Entered when either the mode or the parameter differs. With mode 8 and parameter 128, for
  // example, the parameter becomes 255 but the settings flag is not raised in this block.
  if (g.blendMode != kKeepDestination || g.blendParam != 255) {
    kvdraw::WaitIfInactive();
    if (g.blendMode != kKeepDestination) {
      Changed();
      g.blendMode = kKeepDestination;
    }
    g.blendParam = 255;
    // The memory-image side is told in either mode, the backend below only in hardware mode.
    MemImg_SetBlendState(kKeepDestination, 255);
    // Takes no arguments, so the new mode and parameter have to be in GraphicsSystem before the
    // call.
    if (Graphics_IsHardwareMode()) Backend_BlendModeChanged();
  }
  // Same order as for blending: wait, store both values, then notify the backend, which again gets
  // no arguments.
  if (g.alphaTestMode != kAlphaAboveReference || g.alphaTestRef != 0) {
    kvdraw::WaitIfInactive();
    g.alphaTestMode = kAlphaAboveReference;
    g.alphaTestRef = 0;
    Changed();
    if (Graphics_IsHardwareMode()) Backend_AlphaTestChanged();
  }
  // Writing is turned on, and the comparison set to pass, for 2D and 3D alike, so the outcome does
  // not depend on the caller's depth settings or on what the buffer already holds.
  SetBoth(&g.depthWrite2D, &g.depthWrite3D, 1);
  SetBoth(&g.depthFunc2D, &g.depthFunc3D, kAlways);
}

// Restores from the record last filled by ZBufferDraw_Begin, so it belongs after one. The record
// is not cleared, and a stray second End would apply the same old settings again.
void ZBufferDraw_End() {
  GraphicsSystemState& g = GraphicsSystem;
  const ZBufferDrawSaved& s = ZBufferDrawSave;
  // Both fields first get the saved 2D value; the SetOne calls at the end then correct the 3D one.
  // With 4 saved for 2D and 2 for 3D, both become 4 here and the 3D field becomes 2 below. When
  // the saved values were equal, SetOne finds nothing to do.
  SetBoth(&g.depthFunc2D, &g.depthFunc3D, s.depthFunc2D);
  SetBoth(&g.depthWrite2D, &g.depthWrite3D, s.depthWrite2D);
  // The setters take mode and value together, so each pair goes back in one call.
  SetAlphaTest(s.alphaTestMode, s.alphaTestRef);
  SetBlending(s.blendMode, s.blendParam);
  g.depth2D = s.depth2D;
  SetOne(&g.depthFunc3D, s.depthFunc3D);
  SetOne(&g.depthWrite3D, s.depthWrite3D);
}

// ---------------------------------------------------------------------------
// Images

int DrawGraphAtIntoDepth(int x, int y, int graph, int writeMode) {
  // The image draws get a fixed 1 after the graph, so callers cannot choose that argument. Which
  // pixels write depth is decided by the alpha test of the bracket.
  return WrappedImage(graph, writeMode, [&] { DrawGraphAt(x, y, graph, 1); });
}
int DrawGraphStretchedIntoDepth(int x1, int y1, int x2, int y2, int graph, int writeMode) {
  return WrappedImage(graph, writeMode, [&] { DrawGraphStretched(x1, y1, x2, y2, graph, 1); });
}
int DrawGraphMirroredIntoDepth(int x, int y, int graph, int writeMode, int mirrorX, int mirrorY) {
  // writeMode stays with the bracket and is not handed to the draw; the mirror flags are.
  return WrappedImage(graph, writeMode, [&] { DrawGraphMirrored(x, y, graph, 1, mirrorX, mirrorY); });
}
int DrawGraphTurnedIntoDepth(int x, int y, int graph, int writeMode) {
  return WrappedImage(graph, writeMode, [&] { DrawGraphTurned(x, y, graph, 1); });
}
int DrawGraphQuadIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int graph, int writeMode) {
  // Goes straight to the core function, which takes a fixed 0 after the usual 1. The corners are
  // handed on in the caller's order.
  return WrappedImage(graph, writeMode, [&] { DrawImage_QuadCore(x1, y1, x2, y2, x3, y3, x4, y4, graph, 1, 0); });
}
int DrawGraphRotatedIntoDepth(int x, int y, double scale, double angle, int graph, int writeMode, int mirrorX,
                              int mirrorY) {
  return WrappedImage(graph, writeMode, [&] { DrawGraphRotated(x, y, scale, angle, graph, 1, mirrorX, mirrorY); });
}
// Takes scale and angle as float and hands them to the Fast draw function, where
// DrawGraphRotatedIntoDepth keeps both in double.
int DrawGraphRotatedFastIntoDepth(int x, int y, float scale, float angle, int graph, int writeMode, int mirrorX,
                                  int mirrorY) {
  return WrappedImage(graph, writeMode, [&] { DrawGraphRotatedFast(x, y, scale, angle, graph, 1, mirrorX, mirrorY); });
}
int DrawGraphRotatedAboutIntoDepth(int x, int y, int cx, int cy, double scale, double angle, int graph, int writeMode,
                                   int mirrorX, int mirrorY) {
  return WrappedImage(graph, writeMode,
                      [&] { DrawGraphRotatedAbout(x, y, cx, cy, scale, angle, graph, 1, mirrorX, mirrorY); });
}
int DrawGraphRotatedAboutFastIntoDepth(int x, int y, int cx, int cy, float scale, float angle, int graph, int writeMode,
                                       int mirrorX, int mirrorY) {
  return WrappedImage(graph, writeMode,
                      [&] { DrawGraphRotatedAboutFast(x, y, cx, cy, scale, angle, graph, 1, mirrorX, mirrorY); });
}
// Takes one scale per axis, where DrawGraphRotatedAboutIntoDepth has a single scale for both.
int DrawGraphRotatedAboutXYIntoDepth(int x, int y, int cx, int cy, double scaleX, double scaleY, double angle,
                                     int graph, int writeMode, int mirrorX, int mirrorY) {
  return WrappedImage(graph, writeMode, [&] {
    DrawGraphRotatedAboutXY(x, y, cx, cy, scaleX, scaleY, angle, graph, 1, mirrorX, mirrorY);
  });
}
int DrawGraphRotatedAboutXYFastIntoDepth(int x, int y, int cx, int cy, float scaleX, float scaleY, float angle,
                                         int graph, int writeMode, int mirrorX, int mirrorY) {
  return WrappedImage(graph, writeMode, [&] {
    DrawGraphRotatedAboutXYFast(x, y, cx, cy, scaleX, scaleY, angle, graph, 1, mirrorX, mirrorY);
  });
}

// ---------------------------------------------------------------------------
// Shapes

int DrawBoxIntoDepth(int x1, int y1, int x2, int y2, int fill, int writeMode) {
  return Wrapped(writeMode, [&] {
    // Filled and outlined boxes are two separate draw functions, so the choice is made here; any
    // nonzero fill gives the solid one. The final 1 of the outline call is fixed.
    if (fill != 0)
      DrawFilledRectangle(x1, y1, x2, y2, White());
    else
      DrawRectangleOutline(x1, y1, x2, y2, White(), 1);
  });
}
int DrawCircleShapeIntoDepth(int x, int y, int radius, int fill, int writeMode) {
  // Here fill goes on to the shape function, which makes the choice itself; the last argument is
  // again a fixed 1.
  return Wrapped(writeMode, [&] { DrawCircleShape(x, y, radius, White(), fill, 1); });
}
int DrawTriangleShapeIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int fill, int writeMode) {
  return Wrapped(writeMode, [&] { DrawTriangleShape(x1, y1, x2, y2, x3, y3, White(), fill); });
}
int DrawQuadShapeIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int fill, int writeMode) {
  // As with the other shapes, the result is 0 even when nothing lands on the target, and the
  // settings come back all the same.
  return Wrapped(writeMode, [&] { DrawQuadShape(x1, y1, x2, y2, x3, y3, x4, y4, White(), fill); });
}
int DrawRoundedRectangleIntoDepth(int x1, int y1, int x2, int y2, int radiusX, int radiusY, int fill, int writeMode) {
  return Wrapped(writeMode, [&] { DrawRoundedRectangle(x1, y1, x2, y2, radiusX, radiusY, White(), fill); });
}

// ---------------------------------------------------------------------------
// Plain and length-limited text

int DrawTextWithFontIntoDepth(int x, int y, const char* text, int font, int writeMode, int vertical) {
  // Unlike an invalid graph in the image calls, a font that cannot be used does not show in the
  // result, which is 0 in every case.
  return Wrapped(writeMode, [&] { DrawTextWithFont(x, y, text, White(), font, Black(), vertical); });
}
int DrawTextDefaultIntoDepth(int x, int y, const char* text, int writeMode) {
  return Wrapped(writeMode, [&] { DrawTextDefault(x, y, text, White(), Black()); });
}
// Vertical writing has a draw function of its own here, while DrawTextWithFontIntoDepth passes it
// on as a flag.
int DrawVerticalTextWithFontIntoDepth(int x, int y, const char* text, int font, int writeMode) {
  return Wrapped(writeMode, [&] { DrawVerticalTextWithFont(x, y, text, White(), font, Black()); });
}
int DrawVerticalTextDefaultIntoDepth(int x, int y, const char* text, int writeMode) {
  return Wrapped(writeMode, [&] { DrawVerticalTextDefault(x, y, text, White(), Black()); });
}
// length is handed on exactly as given, zero and negative values included; its meaning is left to
// the draw function.
int DrawTextWithFontNIntoDepth(int x, int y, const char* text, int64_t length, int font, int writeMode, int vertical) {
  return Wrapped(writeMode, [&] { DrawTextWithFontN(x, y, text, length, White(), font, Black(), vertical); });
}
int DrawTextDefaultNIntoDepth(int x, int y, const char* text, int64_t length, int writeMode) {
  return Wrapped(writeMode, [&] { DrawTextDefaultN(x, y, text, length, White(), Black()); });
}
int DrawVerticalTextWithFontNIntoDepth(int x, int y, const char* text, int64_t length, int font, int writeMode) {
  return Wrapped(writeMode, [&] { DrawVerticalTextWithFontN(x, y, text, length, White(), font, Black()); });
}
int DrawVerticalTextDefaultNIntoDepth(int x, int y, const char* text, int64_t length, int writeMode) {
  return Wrapped(writeMode, [&] { DrawVerticalTextDefaultN(x, y, text, length, White(), Black()); });
}

// ---------------------------------------------------------------------------
// Formatted text

int DrawFormattedTextWithFontVAIntoDepth(int x, int y, int font, int writeMode, const char* format, va_list args) {
  const Formatted f(format, args);
  // The vertical flag is fixed at 0; DrawVerticalFormattedTextWithFontVAIntoDepth covers the other
  // case. The edge colour is a plain 0 where the unformatted call passes Black(), which the blend
  // mode keeps out of the picture.
  return Wrapped(writeMode, [&] { DrawTextWithFont(x, y, f.text, White(), font, 0, 0); });
}
int DrawFormattedTextDefaultVAIntoDepth(int x, int y, int writeMode, const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawTextDefault(x, y, f.text, White(), 0); });
}
int DrawVerticalFormattedTextWithFontVAIntoDepth(int x, int y, int font, int writeMode, const char* format,
                                                 va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawVerticalTextWithFont(x, y, f.text, White(), font, 0); });
}
// Spends args like the other VA forms, so a caller who wants to draw the same arguments twice
// needs a va_copy made beforehand.
int DrawVerticalFormattedTextDefaultVAIntoDepth(int x, int y, int writeMode, const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawVerticalTextDefault(x, y, f.text, White(), 0); });
}

// ---------------------------------------------------------------------------
// Scaled text

int DrawScaledTextWithFontIntoDepth(int x, int y, double rateX, double rateY, const char* text, int font, int writeMode,
                                    int vertical) {
  return Wrapped(writeMode,
                 [&] { DrawScaledTextWithFont(x, y, rateX, rateY, text, White(), font, Black(), vertical); });
}
int DrawScaledTextDefaultIntoDepth(int x, int y, double rateX, double rateY, const char* text, int writeMode) {
  return Wrapped(writeMode, [&] { DrawScaledTextDefault(x, y, rateX, rateY, text, White(), Black()); });
}
int DrawScaledVerticalTextWithFontIntoDepth(int x, int y, double rateX, double rateY, const char* text, int font,
                                            int writeMode) {
  return Wrapped(writeMode, [&] { DrawScaledVerticalTextWithFont(x, y, rateX, rateY, text, White(), font, Black()); });
}
int DrawScaledVerticalTextDefaultIntoDepth(int x, int y, double rateX, double rateY, const char* text, int writeMode) {
  return Wrapped(writeMode, [&] { DrawScaledVerticalTextDefault(x, y, rateX, rateY, text, White(), Black()); });
}
// The order is position, rates, text, length, font; in the quad and rotated families the font
// comes before the text instead.
int DrawScaledTextWithFontNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                     int font, int writeMode, int vertical) {
  return Wrapped(writeMode,
                 [&] { DrawScaledTextWithFontN(x, y, rateX, rateY, text, length, White(), font, Black(), vertical); });
}
int DrawScaledTextDefaultNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                    int writeMode) {
  return Wrapped(writeMode, [&] { DrawScaledTextDefaultN(x, y, rateX, rateY, text, length, White(), Black()); });
}
int DrawScaledVerticalTextWithFontNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                             int font, int writeMode) {
  return Wrapped(writeMode,
                 [&] { DrawScaledVerticalTextWithFontN(x, y, rateX, rateY, text, length, White(), font, Black()); });
}
int DrawScaledVerticalTextDefaultNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                            int writeMode) {
  return Wrapped(writeMode,
                 [&] { DrawScaledVerticalTextDefaultN(x, y, rateX, rateY, text, length, White(), Black()); });
}
// Formatting comes first and scaling only affects the draw, so the rates have no influence on how
// much text fits into the buffer.
int DrawScaledFormattedTextWithFontVAIntoDepth(int x, int y, double rateX, double rateY, int font, int writeMode,
                                               const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawScaledTextWithFont(x, y, rateX, rateY, f.text, White(), font, 0, 0); });
}
int DrawScaledFormattedTextDefaultVAIntoDepth(int x, int y, double rateX, double rateY, int writeMode,
                                              const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawScaledTextDefault(x, y, rateX, rateY, f.text, White(), 0); });
}
// Joins the two patterns above: the text is expanded outside the bracket, then the vertical scaled
// draw runs inside it with a plain 0 as edge colour.
int DrawScaledVerticalFormattedTextWithFontVAIntoDepth(int x, int y, double rateX, double rateY, int font,
                                                       int writeMode, const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawScaledVerticalTextWithFont(x, y, rateX, rateY, f.text, White(), font, 0); });
}
int DrawScaledVerticalFormattedTextDefaultVAIntoDepth(int x, int y, double rateX, double rateY, int writeMode,
                                                      const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] { DrawScaledVerticalTextDefault(x, y, rateX, rateY, f.text, White(), 0); });
}

// ---------------------------------------------------------------------------
// Text on four corners

int DrawQuadTextWithFontIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                  int writeMode, int vertical, const char* text) {
  return Wrapped(writeMode,
                 [&] { DrawQuadTextWithFont(x1, y1, x2, y2, x3, y3, x4, y4, White(), font, Black(), vertical, text); });
}
int DrawQuadTextDefaultIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int writeMode,
                                 int vertical, const char* text) {
  return Wrapped(writeMode,
                 [&] { DrawQuadTextDefault(x1, y1, x2, y2, x3, y3, x4, y4, White(), Black(), vertical, text); });
}
// length follows the text at the very end, in the same order as the draw function takes it.
int DrawQuadTextWithFontNIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                   int writeMode, int vertical, const char* text, int64_t length) {
  return Wrapped(writeMode, [&] {
    DrawQuadTextWithFontN(x1, y1, x2, y2, x3, y3, x4, y4, White(), font, Black(), vertical, text, length);
  });
}
int DrawQuadTextDefaultNIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int writeMode,
                                  int vertical, const char* text, int64_t length) {
  return Wrapped(writeMode, [&] {
    DrawQuadTextDefaultN(x1, y1, x2, y2, x3, y3, x4, y4, White(), Black(), vertical, text, length);
  });
}
// Has no length argument; the expanded text ends at its closing zero. The edge is Black() here, as
// in the unformatted quad call, where the plain and scaled formatted calls pass 0.
int DrawQuadFormattedTextWithFontVAIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                             int writeMode, int vertical, const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] {
    DrawQuadTextWithFont(x1, y1, x2, y2, x3, y3, x4, y4, White(), font, Black(), vertical, f.text);
  });
}
int DrawQuadFormattedTextDefaultVAIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                            int writeMode, int vertical, const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode,
                 [&] { DrawQuadTextDefault(x1, y1, x2, y2, x3, y3, x4, y4, White(), Black(), vertical, f.text); });
}

// ---------------------------------------------------------------------------
// Rotated text

int DrawRotatedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                     double angle, int font, int writeMode, int vertical, const char* text) {
  return Wrapped(writeMode, [&] {
    DrawRotatedTextWithFont(x, y, rateX, rateY, centreX, centreY, angle, White(), font, Black(), vertical, text);
  });
}
int DrawRotatedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                    double angle, int writeMode, int vertical, const char* text) {
  return Wrapped(writeMode, [&] {
    DrawRotatedTextDefault(x, y, rateX, rateY, centreX, centreY, angle, White(), Black(), vertical, text);
  });
}
int DrawRotatedTextWithFontNIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                      double angle, int font, int writeMode, int vertical, const char* text,
                                      int64_t length) {
  return Wrapped(writeMode, [&] {
    DrawRotatedTextWithFontN(x, y, rateX, rateY, centreX, centreY, angle, White(), font, Black(), vertical, text,
                             length);
  });
}
// Without a font argument, writeMode follows the angle directly. Both are numbers, so a call moved
// over from the font form can compile with its values shifted by one place.
int DrawRotatedTextDefaultNIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                     double angle, int writeMode, int vertical, const char* text, int64_t length) {
  return Wrapped(writeMode, [&] {
    DrawRotatedTextDefaultN(x, y, rateX, rateY, centreX, centreY, angle, White(), Black(), vertical, text, length);
  });
}
// The angle and centre apply only to the draw; the text is already complete in f.text when the
// bracket opens.
int DrawRotatedFormattedTextWithFontVAIntoDepth(int x, int y, double rateX, double rateY, double centreX,
                                                double centreY, double angle, int font, int writeMode, int vertical,
                                                const char* format, va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] {
    DrawRotatedTextWithFont(x, y, rateX, rateY, centreX, centreY, angle, White(), font, Black(), vertical, f.text);
  });
}
int DrawRotatedFormattedTextDefaultVAIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                               double angle, int writeMode, int vertical, const char* format,
                                               va_list args) {
  const Formatted f(format, args);
  return Wrapped(writeMode, [&] {
    DrawRotatedTextDefault(x, y, rateX, rateY, centreX, centreY, angle, White(), Black(), vertical, f.text);
  });
}

// ---------------------------------------------------------------------------
// The variadic formatted members, each over its VA member

#define KV_FORWARD_VA(call) \
  va_list list;             \
  va_start(list, format);   \
  const int result = call;  \
  va_end(list);             \
  return result

// KV_FORWARD_VA declares list and result and ends in a return, so it has to be the whole body of
// the function, and the last named parameter has to be called format for its va_start.
int DrawFormattedTextWithFontIntoDepth(int x, int y, int font, int writeMode, const char* format, ...) {
  KV_FORWARD_VA(DrawFormattedTextWithFontVAIntoDepth(x, y, font, writeMode, format, list));
}
int DrawFormattedTextDefaultIntoDepth(int x, int y, int writeMode, const char* format, ...) {
  KV_FORWARD_VA(DrawFormattedTextDefaultVAIntoDepth(x, y, writeMode, format, list));
}
int DrawVerticalFormattedTextWithFontIntoDepth(int x, int y, int font, int writeMode, const char* format, ...) {
  KV_FORWARD_VA(DrawVerticalFormattedTextWithFontVAIntoDepth(x, y, font, writeMode, format, list));
}
int DrawVerticalFormattedTextDefaultIntoDepth(int x, int y, int writeMode, const char* format, ...) {
  KV_FORWARD_VA(DrawVerticalFormattedTextDefaultVAIntoDepth(x, y, writeMode, format, list));
}
// The variable arguments arrive promoted: a float as double, a char or short as int. The format
// has to name the promoted types.
int DrawScaledFormattedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, int font, int writeMode,
                                             const char* format, ...) {
  KV_FORWARD_VA(DrawScaledFormattedTextWithFontVAIntoDepth(x, y, rateX, rateY, font, writeMode, format, list));
}
int DrawScaledFormattedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, int writeMode, const char* format,
                                            ...) {
  KV_FORWARD_VA(DrawScaledFormattedTextDefaultVAIntoDepth(x, y, rateX, rateY, writeMode, format, list));
}
// The result is that of the VA form, kept in a local so that va_end can run before the return.
int DrawScaledVerticalFormattedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, int font, int writeMode,
                                                     const char* format, ...) {
  KV_FORWARD_VA(DrawScaledVerticalFormattedTextWithFontVAIntoDepth(x, y, rateX, rateY, font, writeMode, format, list));
}
int DrawScaledVerticalFormattedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, int writeMode,
                                                    const char* format, ...) {
  KV_FORWARD_VA(DrawScaledVerticalFormattedTextDefaultVAIntoDepth(x, y, rateX, rateY, writeMode, format, list));
}
int DrawQuadFormattedTextWithFontIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                           int writeMode, int vertical, const char* format, ...) {
  // The commas of the call sit inside its own parentheses, so the preprocessor takes the whole of
  // it as one macro argument, even over two lines.
  KV_FORWARD_VA(DrawQuadFormattedTextWithFontVAIntoDepth(x1, y1, x2, y2, x3, y3, x4, y4, font, writeMode, vertical,
                                                         format, list));
}
int DrawQuadFormattedTextDefaultIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int writeMode,
                                          int vertical, const char* format, ...) {
  KV_FORWARD_VA(
      DrawQuadFormattedTextDefaultVAIntoDepth(x1, y1, x2, y2, x3, y3, x4, y4, writeMode, vertical, format, list));
}
int DrawRotatedFormattedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                              double angle, int font, int writeMode, int vertical, const char* format,
                                              ...) {
  KV_FORWARD_VA(DrawRotatedFormattedTextWithFontVAIntoDepth(x, y, rateX, rateY, centreX, centreY, angle, font,
                                                            writeMode, vertical, format, list));
}
int DrawRotatedFormattedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                             double angle, int writeMode, int vertical, const char* format, ...) {
  // The list stays open while the VA form formats and draws; va_end runs only after the bracket
  // has closed and the draw settings are back.
  KV_FORWARD_VA(DrawRotatedFormattedTextDefaultVAIntoDepth(x, y, rateX, rateY, centreX, centreY, angle, writeMode,
                                                           vertical, format, list));
}
#undef KV_FORWARD_VA
