// Korvan: drawing into the depth buffer only. Each call is an ordinary image,
// shape or text draw wrapped in one bracket that makes the draw keep every
// colour (blend mode 8 at 255), pass only pixels with alpha above 0 (alpha
// test 5 with 0), write depth (both write flags 1, both comparisons 8,
// always) and give 2D vertices the depth of the write mode: 0.0 for 0, 0.9
// for any other value. The bracket puts every one of those settings back,
// also when the draw failed. Brackets do not nest. Main thread only.
#pragma once

#include <cstdarg>
#include <cstdint>

// The settings the bracket changes, as they were before it.
struct ZBufferDrawSaved {
  // Depth the 2D vertices carried before the bracket. It must go back, since the 0.0 or 0.9 set
  // for one draw would otherwise stay on the vertices of later, ordinary 2D draws.
  float depth2D;
  // Mode and parameter are one setting in two parts and go back together. If mode 8 at 255 stayed
  // behind, later draws would leave the colours on the screen unchanged.
  int32_t blendMode, blendParam;
  // Test 5 with reference 0 lets the alpha of an image or glyph cut out the shape that is written.
  // A pixel with alpha 0 leaves the depth as it was, while alpha 1 writes the same full depth
  // value as alpha 255, so soft edges become hard ones.
  int32_t alphaTestMode, alphaTestRef;
  // With comparison 8 the depth already in the buffer has no say, so the order of calls decides.
  // Where a draw with write mode 1 covers one with write mode 0, the shared pixels end at 0.9; in
  // the reverse order they end at 0.0.
  int32_t depthFunc2D, depthWrite2D;
  // Kept apart from the 2D pair because the two pairs may differ before the bracket, although the
  // bracket gives both the same values. Restoring one pair from the other would lose that
  // difference.
  int32_t depthFunc3D, depthWrite3D;
};
// There is one set of saved values and no stack, which is why brackets do not nest. A second Begin
// would save the first one's settings over the caller's: after Begin(0) and Begin(1) the saved
// depth is 0.0 and the saved blend 8 at 255, so neither End could bring back what the caller had.
extern ZBufferDrawSaved ZBufferDrawSave;

// Opens the bracket, and needs one ZBufferDraw_End on every path out, early returns included.
// Write mode is a choice between two depths and not a depth itself: 0 gives 0.0, while 1, 2 and -1
// all give 0.9. The draws below open their own bracket, so they must not be called between Begin
// and End.
void ZBufferDraw_Begin(int writeMode);
// Relies on the values of the last Begin, so it belongs after that Begin and before the next.
// Settings changed by hand inside the bracket are lost here if they are among the saved ones.
void ZBufferDraw_End();

// Images: the base call's arguments with the write mode in the place of the
// transparent flag (drawn transparent). -1 for an invalid graph, else 0.
int DrawGraphAtIntoDepth(int x, int y, int graph, int writeMode);
// The write mode is the last argument here. Passing a transparent flag of 1 out of habit compiles
// and selects depth 0.9.
int DrawGraphStretchedIntoDepth(int x1, int y1, int x2, int y2, int graph, int writeMode);
// The mirror flags follow the write mode, and all three are plain ints, so a wrong order compiles.
// Ending in 0, 1, 0 means depth 0.0 mirrored in x; ending in 1, 0, 0 means depth 0.9 with no
// mirroring.
int DrawGraphMirroredIntoDepth(int x, int y, int graph, int writeMode, int mirrorX, int mirrorY);
int DrawGraphTurnedIntoDepth(int x, int y, int graph, int writeMode);
int DrawGraphQuadIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int graph, int writeMode);
int DrawGraphRotatedIntoDepth(int x, int y, double scale, double angle, int graph, int writeMode, int mirrorX,
                              int mirrorY);
// Takes scale and angle as float where the form above takes double. The names differ, so no
// overload is chosen by type: a double passed here is narrowed without an error.
int DrawGraphRotatedFastIntoDepth(int x, int y, float scale, float angle, int graph, int writeMode, int mirrorX,
                                  int mirrorY);
// Two int pairs come first, the position and then the centre cx, cy. Exchanging them compiles and
// moves the image.
int DrawGraphRotatedAboutIntoDepth(int x, int y, int cx, int cy, double scale, double angle, int graph, int writeMode,
                                   int mirrorX, int mirrorY);
int DrawGraphRotatedAboutFastIntoDepth(int x, int y, int cx, int cy, float scale, float angle, int graph, int writeMode,
                                       int mirrorX, int mirrorY);
// Separate scales for x and y stand before the angle. A call changed over from the single-scale
// form needs one more argument here, or its angle lands in scaleY.
int DrawGraphRotatedAboutXYIntoDepth(int x, int y, int cx, int cy, double scaleX, double scaleY, double angle,
                                     int graph, int writeMode, int mirrorX, int mirrorY);
int DrawGraphRotatedAboutXYFastIntoDepth(int x, int y, int cx, int cy, float scaleX, float scaleY, float angle,
                                         int graph, int writeMode, int mirrorX, int mirrorY);

// Shapes in white: the geometry, the fill flag and the write mode. 0.
int DrawBoxIntoDepth(int x1, int y1, int x2, int y2, int fill, int writeMode);
// Fill and write mode are neighbouring ints. Ending in 1, 0 draws filled at depth 0.0; ending in
// 0, 1 clears the fill flag and writes 0.9. No graph is involved, so the -1 of the images does not
// occur.
int DrawCircleShapeIntoDepth(int x, int y, int radius, int fill, int writeMode);
int DrawTriangleShapeIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int fill, int writeMode);
int DrawQuadShapeIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int fill, int writeMode);
int DrawRoundedRectangleIntoDepth(int x1, int y1, int x2, int y2, int radiusX, int radiusY, int fill, int writeMode);

// Texts in white with a black edge: the base call's arguments without the
// colours, the write mode where the font stands (after it for the font
// forms). The formatted forms format into 2,048 bytes first (longer texts
// are cut) and draw with edge colour 0 (the quad and rotated ones black).
// 0.
int DrawTextWithFontIntoDepth(int x, int y, const char* text, int font, int writeMode, int vertical);
// Without a font argument the write mode moves up one place. A font handle left in a call changed
// over from the font form would be read as the write mode, and any handle other than 0 gives 0.9.
int DrawTextDefaultIntoDepth(int x, int y, const char* text, int writeMode);
int DrawVerticalTextWithFontIntoDepth(int x, int y, const char* text, int font, int writeMode);
int DrawVerticalTextDefaultIntoDepth(int x, int y, const char* text, int writeMode);
// The length stands directly after the text, before font and write mode. It is 64 bits wide, but
// an int converts to it silently, so the compiler does not catch a wrong order.
int DrawTextWithFontNIntoDepth(int x, int y, const char* text, int64_t length, int font, int writeMode, int vertical);
int DrawTextDefaultNIntoDepth(int x, int y, const char* text, int64_t length, int writeMode);
int DrawVerticalTextWithFontNIntoDepth(int x, int y, const char* text, int64_t length, int font, int writeMode);
int DrawVerticalTextDefaultNIntoDepth(int x, int y, const char* text, int64_t length, int writeMode);
// The text is a printf-style format, so a text from elsewhere that may hold a percent sign belongs
// in the plain form or behind "%s". The limit counts bytes and not characters, so a multi-byte
// text reaches it with fewer than 2,048 characters.
int DrawFormattedTextWithFontIntoDepth(int x, int y, int font, int writeMode, const char* format, ...);
// The caller starts the list with va_start and ends it with va_end. After the call the list's
// value is indeterminate, so drawing the same arguments twice needs a va_copy made beforehand.
int DrawFormattedTextWithFontVAIntoDepth(int x, int y, int font, int writeMode, const char* format, va_list args);
int DrawFormattedTextDefaultIntoDepth(int x, int y, int writeMode, const char* format, ...);
int DrawFormattedTextDefaultVAIntoDepth(int x, int y, int writeMode, const char* format, va_list args);
int DrawVerticalFormattedTextWithFontIntoDepth(int x, int y, int font, int writeMode, const char* format, ...);
int DrawVerticalFormattedTextWithFontVAIntoDepth(int x, int y, int font, int writeMode, const char* format,
                                                 va_list args);
int DrawVerticalFormattedTextDefaultIntoDepth(int x, int y, int writeMode, const char* format, ...);
int DrawVerticalFormattedTextDefaultVAIntoDepth(int x, int y, int writeMode, const char* format, va_list args);
// The rates are doubles between the position and the text, so whole numbers passed for them are
// converted. That does not hold for arguments after a format: there an int given for %f is
// undefined behaviour.
int DrawScaledTextWithFontIntoDepth(int x, int y, double rateX, double rateY, const char* text, int font, int writeMode,
                                    int vertical);
int DrawScaledTextDefaultIntoDepth(int x, int y, double rateX, double rateY, const char* text, int writeMode);
int DrawScaledVerticalTextWithFontIntoDepth(int x, int y, double rateX, double rateY, const char* text, int font,
                                            int writeMode);
int DrawScaledVerticalTextDefaultIntoDepth(int x, int y, double rateX, double rateY, const char* text, int writeMode);
int DrawScaledTextWithFontNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                     int font, int writeMode, int vertical);
// Length, then write mode: a call ending in 5, 0 gives length 5 at depth 0.0, while 0, 5 gives
// length 0 at 0.9.
int DrawScaledTextDefaultNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                    int writeMode);
int DrawScaledVerticalTextWithFontNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                             int font, int writeMode);
int DrawScaledVerticalTextDefaultNIntoDepth(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                                            int writeMode);
int DrawScaledFormattedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, int font, int writeMode,
                                             const char* format, ...);
int DrawScaledFormattedTextWithFontVAIntoDepth(int x, int y, double rateX, double rateY, int font, int writeMode,
                                               const char* format, va_list args);
int DrawScaledFormattedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, int writeMode, const char* format,
                                            ...);
int DrawScaledFormattedTextDefaultVAIntoDepth(int x, int y, double rateX, double rateY, int writeMode,
                                              const char* format, va_list args);
int DrawScaledVerticalFormattedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, int font, int writeMode,
                                                     const char* format, ...);
int DrawScaledVerticalFormattedTextWithFontVAIntoDepth(int x, int y, double rateX, double rateY, int font,
                                                       int writeMode, const char* format, va_list args);
int DrawScaledVerticalFormattedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, int writeMode,
                                                    const char* format, ...);
int DrawScaledVerticalFormattedTextDefaultVAIntoDepth(int x, int y, double rateX, double rateY, int writeMode,
                                                      const char* format, va_list args);
// From here on the text comes after the write mode and the vertical flag, unlike in the forms
// above where it precedes them.
int DrawQuadTextWithFontIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                  int writeMode, int vertical, const char* text);
int DrawQuadTextDefaultIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int writeMode,
                                 int vertical, const char* text);
// The length follows the text at the very end here, not in front of the font as in the unrotated
// forms.
int DrawQuadTextWithFontNIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                   int writeMode, int vertical, const char* text, int64_t length);
int DrawQuadTextDefaultNIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int writeMode,
                                  int vertical, const char* text, int64_t length);
int DrawQuadFormattedTextWithFontIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                           int writeMode, int vertical, const char* format, ...);
int DrawQuadFormattedTextWithFontVAIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int font,
                                             int writeMode, int vertical, const char* format, va_list args);
int DrawQuadFormattedTextDefaultIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int writeMode,
                                          int vertical, const char* format, ...);
int DrawQuadFormattedTextDefaultVAIntoDepth(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                            int writeMode, int vertical, const char* format, va_list args);
// Five doubles follow the position: the two rates, the centre and the angle. The centre is double
// here, while the images turned about a centre take it as int and would drop a fraction.
int DrawRotatedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                     double angle, int font, int writeMode, int vertical, const char* text);
int DrawRotatedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                    double angle, int writeMode, int vertical, const char* text);
int DrawRotatedTextWithFontNIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                      double angle, int font, int writeMode, int vertical, const char* text,
                                      int64_t length);
int DrawRotatedTextDefaultNIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                     double angle, int writeMode, int vertical, const char* text, int64_t length);
int DrawRotatedFormattedTextWithFontIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                              double angle, int font, int writeMode, int vertical, const char* format,
                                              ...);
int DrawRotatedFormattedTextWithFontVAIntoDepth(int x, int y, double rateX, double rateY, double centreX,
                                                double centreY, double angle, int font, int writeMode, int vertical,
                                                const char* format, va_list args);
int DrawRotatedFormattedTextDefaultIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                             double angle, int writeMode, int vertical, const char* format, ...);
// Write mode and vertical flag are neighbouring ints between the angle and the format. Passing 0,
// 1 gives vertical text at depth 0.0; passing 1, 0 gives horizontal text at 0.9.
int DrawRotatedFormattedTextDefaultVAIntoDepth(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                               double angle, int writeMode, int vertical, const char* format,
                                               va_list args);
