// Korvan: text drawn (or only measured) inside the draw area, going on to the
// next line at the area's right edge: flowing (a character crossing the edge
// is drawn on both lines), character-wrapped and word-wrapped, each with a
// selected range in its own colours; and a box drawn with the flowing rule.
#include <cstring>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvInputString.h"
#include "KvMemory.h"

namespace {

// What the three modes share: the font, the colours, the selection and the
// draw area, and how one character is measured and drawn.
struct WrapContext {
  // -1 asks for the default font; Start replaces it before anything is measured.
  int font;
  // Nonzero selects the scaled font calls; with 0 the two rates are not used.
  int scale;
  double rateX, rateY;
  // For selected characters selBack fills the box behind, and selColor and selEdge take the place
  // of color and edgeColor.
  uint32_t color, edgeColor, selBack, selColor, selEdge;
  int selLow, selHigh;  // selected units: [selLow, selHigh)
  // With 0 nothing is drawn, but positions and line counts advance just the same, which the
  // position queries use.
  int draw;
  int background;       // selection background height
  RECT area;

  int Measure(const WCHAR* text, int units) const {
    const int w = scale ? MeasureScaledTextWithFontW(rateX, text, units, -1, font, 0)
                        : MeasureTextWithFontW(text, units, -1, font, 0);
    // A negative result counts as width 0, so a failed measurement cannot move x backwards.
    return w < 0 ? 0 : w;
  }
  void Draw(int x, int y, const WCHAR* text, int units, int index, int width) const {
    if (!draw) return;
    // The index of the first unit decides, so a surrogate pair is selected or not as a whole.
    const bool selected = index >= selLow && index < selHigh;
    // The background goes first, or it would cover the character.
    if (selected) DrawRectangle(x, y, x + width, y + background, selBack, 1, 1);
    const uint32_t c = selected ? selColor : color, e = selected ? selEdge : edgeColor;
    if (scale)
      DrawScaledTextWithFontW(x, y, rateX, rateY, text, units, c, font, e, 0);
    else
      DrawTextWithFontW(x, y, text, units, c, font, e, 0);
  }
};

// A high surrogate with a unit after it makes a character of 2 units. One at the very end counts
// as 1, so the callers never step past the length.
int CharUnits(const WCHAR* text, int at, int length) {
  return text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < length ? 2 : 1;
}

// The common start: font, outputs, draw area, start point, length. false when
// the draw area is empty (nothing to do).
bool Start(WrapContext* c, int* x, int* y, int lineAdvance, const WCHAR* text, int* length, int* outX, int* outY,
           int* lines) {
  // Brings the caller's values into the form the loops expect: a real font, a start point not left
  // of or above the area, and a length that is not negative. Each text mode calls this before
  // measuring.
  if (c->font == -1) c->font = EnsureDefaultFont();
  *lines = 1;
  // Cleared ahead of the empty-area test, so a caller that gets false has already handed out
  // position 0, 0.
  if (outX != nullptr) *outX = 0;
  if (outY != nullptr) *outY = 0;
  GetClipRect(&c->area);
  if (c->area.left == c->area.right || c->area.top == c->area.bottom) return false;
  if (*x < c->area.left) *x = c->area.left;
  if (*y < c->area.top) *y = c->area.top;
  while (*x > c->area.right) {
    *x += c->area.left - c->area.right;
    *y += lineAdvance;
    ++*lines;
  }
  // A negative length means up to the terminating zero.
  if (*length < 0) {
    *length = 0;
    if (text != nullptr)
      while (text[*length] != 0) ++*length;
  }
  // This also covers null text passed with a positive length.
  if (text == nullptr) *length = 0;
  int size = QueryFontSize(c->font);
  if (size < 0) size = 0;
  // The fraction is dropped: size 15 at rate 1.5 gives 22.
  c->background = c->scale ? static_cast<int>(size * c->rateY) : size;
  return true;
}

WrapContext MakeContext(int scale, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font,
                        uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int draw) {
  // The area and the background height stay zero until Start fills them in.
  WrapContext c{};
  c.font = font;
  c.scale = scale;
  c.rateX = rateX;
  c.rateY = rateY;
  c.color = color, c.edgeColor = edgeColor, c.selBack = selBack, c.selColor = selColor, c.selEdge = selEdge;
  c.draw = draw;
  // A negative start means no selection: equal bounds match no index.
  if (selStart < 0) {
    c.selLow = c.selHigh = 0;
  } else {
    // The ends may come in either order: 7 and 3 select units 3 to 6.
    c.selLow = selStart < selEnd ? selStart : selEnd;
    c.selHigh = selStart < selEnd ? selEnd : selStart;
  }
  return c;
}

// Null outputs are skipped. For an empty draw area the callers pass null for the position and
// report just one line.
void Finish(int x, int y, int lines, int* outX, int* outY, int* outLines) {
  if (outX != nullptr) *outX = x;
  if (outY != nullptr) *outY = y;
  if (outLines != nullptr) *outLines = lines;
}

// Besides tab, line feed, carriage return and space, each unit above 0x1000 stands as a word by
// itself, so Japanese text can wrap between any two characters.
bool IsBreak(WCHAR c) { return c == 9 || c == 13 || c == 32 || c == 10 || c > 0x1000; }

}  // namespace

int DrawWrappedTextW(int x, int y, int lineAdvance, const WCHAR* text, int length, uint32_t color,
                     uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                     int selStart, int selEnd, int draw, int* outX, int* outY, int* outLines) {
  WrapContext c = MakeContext(0, 1.0, 1.0, color, edgeColor, font, selBack, selColor, selEdge, selStart, selEnd, draw);
  int lines = 1;
  if (!Start(&c, &x, &y, lineAdvance, text, &length, outX, outY, &lines)) return Finish(0, 0, 1, nullptr, nullptr, outLines), 0;
  // Taken after Start has adjusted x. A newline in the text returns here, whereas crossing the
  // edge continues from the area's left side.
  const int x0 = x;
  for (int i = 0; i < length;) {
    if (text[i] == 10) {
      y += lineAdvance, x = x0, lines++, i++;
      continue;
    }
    const int units = CharUnits(text, i, length);
    const int w = c.Measure(text + i, units);
    // Drawn before the edge test, so the part that still fits shows on this line.
    c.Draw(x, y, text + i, units, i, w);
    if (x + w > c.area.right) {
      y += lineAdvance;
      // In an area from 0 to 100, a character 20 wide at x = 90 is drawn there, then again at -10
      // on the next line, where its right half shows; x then goes on to 10. A character wider than
      // the area repeats over as many lines as it needs.
      x += c.area.left - c.area.right;
      lines++;
      continue;  // the same character again on the new line
    }
    x += w;
    i += units;
  }
  Finish(x, y, lines, outX, outY, outLines);
  return 0;
}

int DrawCharWrappedTextW(int x, int y, int scale, double rateX, double rateY, int lineAdvance, const WCHAR* text,
                         int length, uint32_t color, uint32_t edgeColor, int font, uint32_t selBack,
                         uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int draw, int* outX,
                         int* outY, int* outLines) {
  WrapContext c =
      MakeContext(scale, rateX, rateY, color, edgeColor, font, selBack, selColor, selEdge, selStart, selEnd, draw);
  int lines = 1;
  if (!Start(&c, &x, &y, lineAdvance, text, &length, outX, outY, &lines)) return Finish(0, 0, 1, nullptr, nullptr, outLines), 0;
  const int x0 = x;
  for (int i = 0; i < length;) {
    if (text[i] == 10) {
      y += lineAdvance, x = x0, lines++, i++;
      continue;
    }
    const int units = CharUnits(text, i, length);
    const int w = c.Measure(text + i, units);
    // Tested before drawing, so a character is never split, and the new line begins at x0 rather
    // than at the area's left. With x0 = 10 and the edge at 100, a character 20 wide at x = 85
    // moves to 10. The test is not repeated: one too wide for a whole line is drawn past the edge,
    // and the loop still moves on.
    if (x + w > c.area.right) y += lineAdvance, x = x0, lines++;
    c.Draw(x, y, text + i, units, i, w);
    x += w;
    i += units;
  }
  Finish(x, y, lines, outX, outY, outLines);
  return 0;
}

int DrawWordWrappedTextW(int x, int y, int scale, double rateX, double rateY, int lineAdvance, const WCHAR* text,
                         int length, uint32_t color, uint32_t edgeColor, int font, uint32_t selBack,
                         uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int draw, int* outX,
                         int* outY, int* outLines) {
  WrapContext c =
      MakeContext(scale, rateX, rateY, color, edgeColor, font, selBack, selColor, selEdge, selStart, selEnd, draw);
  int lines = 1;
  if (!Start(&c, &x, &y, lineAdvance, text, &length, outX, outY, &lines)) return Finish(0, 0, 1, nullptr, nullptr, outLines), 0;
  const int x0 = x;
  // Each pass takes one word, decides on wrapping by its whole width, then draws it character by
  // character.
  for (int i = 0; i < length;) {
    // The next word.
    int end;
    // A surrogate pair is a word of its own, like the other characters that allow a break.
    if (CharUnits(text, i, length) == 2) {
      end = i + 2;
    } else if (IsBreak(text[i])) {
      end = i + 1;
    } else {
      end = i;
      while (end < length && !IsBreak(text[end]) && !(text[end] >= 0xD800 && text[end] <= 0xDBFF)) end++;
    }
    // Measured in one piece, while the drawing below advances by the widths of the single
    // characters.
    const int width = c.Measure(text + i, end - i);
    // At x0 a new line would give no more room, so a word too wide for a full line stays here and
    // runs past the edge.
    if (x + width > c.area.right && x != x0) {
      y += lineAdvance, x = x0, lines++;
      const WCHAR first = text[i];
      // White space that causes the wrap is swallowed, so the new line does not begin with a gap.
      // For a line feed this wrap already counts as its line break, so the lines do not advance
      // twice.
      if (end - i == 1 && (first == 9 || first == 10 || first == 13 || first == 32)) {
        i = end;
        continue;
      }
    }
    // Going character by character lets a selection begin or end inside a word. There is no edge
    // test here, so a word is not broken.
    while (i < end) {
      // Reached when the line feed did not wrap at the edge above; it forms a word by itself.
      if (text[i] == 10) {
        y += lineAdvance, x = x0, lines++, i++;
        continue;
      }
      const int units = CharUnits(text, i, length);
      const int w = c.Measure(text + i, units);
      c.Draw(x, y, text + i, units, i, w);
      x += w;
      i += units;
    }
  }
  Finish(x, y, lines, outX, outY, outLines);
  return 0;
}

// The box is drawn whole on each line, shifted left by the width already shown, until all of its
// width has appeared inside the area. The clip rectangle cuts off the rest.
int DrawWrappedBox(int x1, int y1, int x2, int y2, int lineAdvance, uint32_t color, int fill) {
  const int W = x2 - x1, H = y2 - y1;
  RECT area;
  GetClipRect(&area);
  if (area.left == area.right || area.top == area.bottom) return 0;
  int x = x1 > area.left ? x1 : area.left, y = y1 > area.top ? y1 : area.top;
  while (x > area.right) x += area.left - area.right, y += lineAdvance;
  // The width that has not yet appeared inside the area.
  int remaining = W;
  while (true) {
    DrawRectangle(x, y, x + W, y + H, color, fill, 1);
    const int inLeft = x > area.left ? x : area.left, inRight = x + W < area.right ? x + W : area.right;
    // In an area from 0 to 100, a box 50 wide at x = 80 shows 20 and leaves 30. The next pass
    // starts at 0 - (50 - 30) = -20 and shows the remaining 30.
    remaining -= inRight > inLeft ? inRight - inLeft : 0;
    // A box without positive width is drawn once and ends here.
    if (remaining <= 0 || W <= 0) break;
    x = area.left - (W - remaining);
    y += lineAdvance;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Narrow forms: the text converted from the default narrow encoding.

namespace {

// Converts the text to UTF-16, hands it to `core` and returns its result. The buffer lives only
// during that call, so `core` must not keep the pointer.
template <typename Core>
int WithWide(const char* text, int64_t length, Core core) {
  const int encoding = GetNarrowEncoding();
  if (text == nullptr) text = "";
  // A negative length takes the whole text, as measured in the narrow encoding.
  if (length < 0) length = Text_Length(encoding, text);
  WCHAR local[512];
  WCHAR* wide = local;
  uint64_t bytes = sizeof local;
  // 16 spare units are kept beyond the length: 496 still fits the local buffer, while 497 needs
  // 513 units and is allocated.
  if (length + 16 > 512) {
    bytes = static_cast<uint64_t>(length + 16) * 2;
    wide = static_cast<WCHAR*>(KV_ALLOC(bytes));
    // Without memory `core` never runs, so the caller's outputs stay untouched.
    if (wide == nullptr) return -1;
  }
  Text_Convert(text, length, encoding, wide, bytes, KV_ENCODING_UTF16LE);
  const int result = core(wide);
  if (wide != local) KV_FREE(wide);
  return result;
}

// A position query's length within the converted text: a length longer than
// the text (counted before the conversion shrank it) stops at its end.
int CappedLength(const WCHAR* wide, int length) {
  int units = 0;
  while (wide[units] != 0 && (length < 0 || units < length)) ++units;
  // A negative length passes through, and the drawing call then counts the text itself. In a
  // two-byte encoding, two characters counted as 4 come out as 2 units.
  return length < 0 ? length : units;
}

}  // namespace

int DrawWrappedTextN(int x, int y, int lineAdvance, const char* text, int64_t length, uint32_t color,
                     uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                     int selStart, int selEnd, int* outLines) {
  // The length limits the narrow text before conversion, so the drawing call gets -1 and runs to
  // the converted text's zero. The selection bounds are not converted: they count UTF-16 units,
  // not bytes.
  return WithWide(text, length, [&](const WCHAR* wide) {
    return DrawWrappedTextW(x, y, lineAdvance, wide, -1, color, edgeColor, font, selBack, selColor, selEdge, selStart,
                            selEnd, 1, nullptr, nullptr, outLines);
  });
}
int DrawWrappedText(int x, int y, int lineAdvance, const char* text, uint32_t color, uint32_t edgeColor, int font,
                    uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int* outLines) {
  return DrawWrappedTextN(x, y, lineAdvance, text, -1, color, edgeColor, font, selBack, selColor, selEdge, selStart,
                          selEnd, outLines);
}
int DrawCharWrappedTextN(int x, int y, int lineAdvance, const char* text, int64_t length, uint32_t color,
                         uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                         int selStart, int selEnd, int* outLines) {
  return WithWide(text, length, [&](const WCHAR* wide) {
    // Scale 0 selects the plain font calls; the rates of 1.0 only fill the parameters.
    return DrawCharWrappedTextW(x, y, 0, 1.0, 1.0, lineAdvance, wide, -1, color, edgeColor, font, selBack, selColor,
                                selEdge, selStart, selEnd, 1, nullptr, nullptr, outLines);
  });
}
int DrawCharWrappedText(int x, int y, int lineAdvance, const char* text, uint32_t color, uint32_t edgeColor,
                        int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd,
                        int* outLines) {
  return DrawCharWrappedTextN(x, y, lineAdvance, text, -1, color, edgeColor, font, selBack, selColor, selEdge,
                              selStart, selEnd, outLines);
}
int DrawWordWrappedTextN(int x, int y, int lineAdvance, const char* text, int64_t length, uint32_t color,
                         uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                         int selStart, int selEnd, int* outLines) {
  // As in the other narrow forms, the length counts units of the narrow encoding and the selection
  // counts converted ones.
  return WithWide(text, length, [&](const WCHAR* wide) {
    return DrawWordWrappedTextW(x, y, 0, 1.0, 1.0, lineAdvance, wide, -1, color, edgeColor, font, selBack, selColor,
                                selEdge, selStart, selEnd, 1, nullptr, nullptr, outLines);
  });
}
int DrawWordWrappedText(int x, int y, int lineAdvance, const char* text, uint32_t color, uint32_t edgeColor,
                        int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd,
                        int* outLines) {
  return DrawWordWrappedTextN(x, y, lineAdvance, text, -1, color, edgeColor, font, selBack, selColor, selEdge,
                              selStart, selEnd, outLines);
}
int GetWrappedTextPosition(int x, int y, int lineAdvance, const char* text, int length, int* outX, int* outY,
                           int font, int* outLines) {
  // The whole text is converted and the length applied afterwards, so here it counts UTF-16 units,
  // unlike in the drawing forms. Drawing is off and the selection start is -1; the outputs tell
  // where the next character would begin.
  return WithWide(text, -1, [&](const WCHAR* wide) {
    return DrawWrappedTextW(x, y, lineAdvance, wide, CappedLength(wide, length), 0, 0, font, 0, 0, 0, -1, -1, 0, outX, outY, outLines);
  });
}
int GetCharWrappedTextPosition(int x, int y, int lineAdvance, const char* text, int length, int* outX, int* outY,
                               int font, int* outLines) {
  // Runs the same loop as the drawing form, so the position follows the same wrapping. If the last
  // character ends exactly at the edge, the position stays there, since the wrap waits for a
  // further character.
  return WithWide(text, -1, [&](const WCHAR* wide) {
    return DrawCharWrappedTextW(x, y, 0, 1.0, 1.0, lineAdvance, wide, CappedLength(wide, length), 0, 0, font, 0, 0, 0, -1, -1, 0, outX,
                                outY, outLines);
  });
}
int GetWordWrappedTextPosition(int x, int y, int lineAdvance, const char* text, int length, int* outX, int* outY,
                               int font, int* outLines) {
  // White space swallowed at a wrap adds no width to the position: after it, x is the start of the
  // new line.
  return WithWide(text, -1, [&](const WCHAR* wide) {
    return DrawWordWrappedTextW(x, y, 0, 1.0, 1.0, lineAdvance, wide, CappedLength(wide, length), 0, 0, font, 0, 0, 0, -1, -1, 0, outX,
                                outY, outLines);
  });
}
