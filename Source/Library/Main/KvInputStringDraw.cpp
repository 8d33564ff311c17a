// Korvan: drawing of text input. A key input is drawn scrolled so that its
// cursor stays inside the draw area, with its selection and a blinking
// cursor; the IME's composition is drawn at the cursor with its target
// clause, clause underlines and cursor, and a candidate window with paging;
// the IME's input-mode name is drawn where the application asks. The 23
// display colours, the blink and the font live in TextInputState.
#include <cstring>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvInputString.h"
#include "KvInputStringTestHooks.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

namespace {

// Shorthand for the one shared input state. Drawing writes to it too: the blink fields change
// here, and a key input's draw start is scrolled and kept for the next frame.
TextInputStateRecord& T = TextInputState;

// Null means nobody listens. TextPen::Draw calls it before the text goes out, with the position,
// units and colours it is about to use.
TextInputDrawObserver g_observer;

// The candidate window's scratch line.
char16_t g_candidateLine[2048];

// Red, green and blue by colour index. ResetKeyInputColor turns a row into a screen colour through
// MakeScreenColor, so the table itself doesn't depend on the colour format.
const int kColourDefaults[KV_KEYINPUT_COLOURS][3] = {
    {255, 255, 255}, {0, 0, 0},     {255, 255, 255}, {0, 0, 0},     {128, 128, 128}, {255, 255, 255},
    {0, 0, 0},       {0, 0, 0},     {255, 255, 0},   {0, 255, 255}, {255, 255, 255}, {0, 0, 0},
    {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 0, 0},     {255, 0, 0},     {0, 0, 0},
    {0, 0, 0},       {255, 255, 0}, {0, 0, 0},       {255, 255, 20}, {0, 0, 0}};

uint32_t Colour(int index) { return static_cast<uint32_t>(T.colours[index]); }

// The set-flag slot of colours 7, 12 and 18; -1 for the others.
int SetFlagSlot(int index) { return index == 7 ? 0 : index == 12 ? 1 : index == 18 ? 2 : -1; }

// The -1 is resolved at each draw, not when the font is set, so the stored setting stays -1 and
// the default font is made sure of when it is needed.
int DisplayFont() { return T.keyInputFont == -1 ? EnsureDefaultFont() : T.keyInputFont; }

// A failed query counts as size 0, which keeps line heights from going negative. Code that divides
// by a height raises it to 1 first.
int FontSize(int font) {
  const int size = QueryFontSize(font);
  return size < 0 ? 0 : size;
}

// How text of this file is measured and drawn: plain or scaled by the rates.
struct TextPen {
  // Already resolved by DisplayFont, so not -1 from the setting.
  int font;
  int scale;
  // Read only when scale is non-zero; plain callers pass filler values.
  double rateX, rateY;

  // Width of the units in pixels. A failed measurement gives 0, so layout sums and the widest-row
  // search don't shrink because of it.
  int Measure(const char16_t* text, int units) const {
    const int w = scale ? MeasureScaledTextWithFontW(rateX, text, units, -1, font, 0)
                        : MeasureTextWithFontW(text, units, -1, font, 0);
    return w < 0 ? 0 : w;
  }
  void Draw(int x, int y, const char16_t* text, int units, uint32_t colour, uint32_t edge) const {
    if (g_observer != nullptr) g_observer(x, y, text, units, colour, edge);
    if (scale)
      DrawScaledTextWithFontW(x, y, rateX, rateY, text, units, colour, font, edge, 0);
    else
      DrawTextWithFontW(x, y, text, units, colour, font, edge, 0);
  }
};

// Flips the cursor once when more than the period has passed, however late the call comes. With
// period 500 and blinkTime 1000 nothing happens at 1500, and at 1501 it flips and 1501 becomes the
// new start. A blinkOn other than 1 keeps the cursor shown. TextInput_DrawKeyInput runs this; a
// composition drawn on its own just reads cursorVisible.
void BlinkStep() {
  if (T.blinkOn == 1) {
    const int now = ClockMs();
    if (now - T.blinkTime > T.blinkPeriod) {
      T.cursorVisible = T.cursorVisible == 1 ? 0 : 1;
      T.blinkTime = now;
    }
  } else {
    T.cursorVisible = 1;
  }
}

// Moves a start point that lies beyond the area's right edge onto the next lines.
void FoldStart(const RECT& area, int lineHeight, int* x, int* y) {
  // Each turn takes off one area width and goes down one line. For an area from 100 to 500, x =
  // 950 becomes 550, then 150, two lines lower. An x equal to the right edge stays. The area must
  // have a width above zero for the loop to end.
  while (*x > area.right) {
    *x += area.left - area.right;
    *y += lineHeight;
  }
}

bool IsLead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Needs terminated text: for a lead at the last unit, the next one read is the terminator, which
// is no trail, so the answer is 1. A lone surrogate counts as one unit and a scan still moves on.
int UnitsOfCharAt(const char16_t* text, int at) { return IsLead(text[at]) && IsTrail(text[at + 1]) ? 2 : 1; }

}  // namespace

void TextInput_SetDrawObserver(TextInputDrawObserver observer) { g_observer = observer; }

// ---------------------------------------------------------------- the key input

int TextInput_DrawKeyInput(int x, int y, int scale, double rateX, double rateY, int handle, int showCandidates) {
  // An ended input is refused like a bad handle, before the clip rectangle is touched.
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr || k->ended) return -1;
  const TextPen pen{DisplayFont(), scale, rateX, rateY};
  int size = FontSize(pen.font);
  // Only the vertical rate counts here, as this size sets line height and cursor height. Size 16
  // at rate 1.5 gives 24.
  if (scale) size = static_cast<int>(size * rateY);
  BlinkStep();

  RECT saved;
  GetClipRect(&saved);
  // The input's own area replaces the clip rectangle for the text. The rectangle is then read
  // back, so the layout works with the one really in force.
  if (k->ownAreaSet) SetClipRect(k->ownArea[0], k->ownArea[1], k->ownArea[2], k->ownArea[3]);
  RECT area;
  GetClipRect(&area);
  // Must run before any return from here on, or the input's own area would stay behind as the
  // caller's clip rectangle.
  auto restore = [&] {
    if (k->ownAreaSet) SetClipRect(saved.left, saved.top, saved.right, saved.bottom);
  };
  // Size plus three tenths, with the tenth rounded down first: 24 gives 24 + 2 * 3 = 30.
  // TextInput_DrawComposition uses the same sum, so a composition at the cursor keeps the same
  // line spacing.
  const int lineHeight = size + (size / 10) * 3;
  if (area.left == area.right || area.top == area.bottom) {
    restore();
    return -1;
  }
  // The start point pulled inside the area, used to count lines and to recognise the first line.
  // Measuring and drawing below still get the caller's x and y.
  int x0 = x > area.left ? x : area.left, y0 = y > area.top ? y : area.top;
  FoldStart(area, lineHeight, &x0, &y0);
  int lines = (area.bottom - y0) / (lineHeight < 1 ? 1 : lineHeight);
  if (lines == 0) lines = 1;

  // Where the text from `from` ends after `count` units.
  auto measure = [&](int from, int count, int* outX, int* outY) {
    // Same call as the real drawing but with draw 0 and no selection, so measured positions match
    // where the text will appear.
    DrawCharWrappedTextW(x, y, scale, rateX, rateY, lineHeight, k->text + from, count, 0, 0, pen.font, 0, 0, 0, -1, -1,
                         0, outX, outY, nullptr);
  };
  int mx = 0, my = 0;
  // The text may have become shorter since the last draw, which would leave the kept start past
  // its end.
  if (k->drawStart < 0 || k->drawStart > k->length) k->drawStart = 0;
  measure(0, k->length, &mx, &my);
  // The end of the whole text lies above the last line, so no scrolling is needed. With bottom 200
  // and line height 30, an end at y 169 passes and one at 170 goes on to the scrolling cases.
  if (my < area.bottom - lineHeight) {
    k->drawStart = 0;
  } else if (k->drawStart > k->cursor) {
    // The cursor moved back before the shown part, so the text now starts at the cursor.
    k->drawStart = k->cursor;
  } else {
    // The first line's y is where the measuring starts: the start point
    // pulled inside the area.
    auto visible = [&](int measuredY) { return lines == 1 ? measuredY == y0 : measuredY <= area.bottom - lineHeight; };
    measure(k->drawStart, k->cursor - k->drawStart, &mx, &my);
    // Scrolls forward one character at a time and measures again until the cursor's line is
    // visible. Steps are whole characters, so a surrogate pair isn't split at the draw start, and
    // the start stops at the cursor at the latest. The result stays in the record, so the next
    // frame continues from it.
    while (k->drawStart < k->cursor && !visible(my)) {
      k->drawStart += UnitsOfCharAt(k->text, k->drawStart);
      if (k->drawStart > k->cursor) k->drawStart = k->cursor;
      measure(k->drawStart, k->cursor - k->drawStart, &mx, &my);
    }
  }
  int cx = 0, cy = 0;
  // Measured again from the final draw start, since the branches above may have changed it. This
  // point also places the composition.
  measure(k->drawStart, k->cursor - k->drawStart, &cx, &cy);

  const bool active = T.activeKeyInput == handle;
  // Drawn before the text, so the text lies over the cursor.
  if (T.cursorVisible && active) DrawWrappedBox(cx, cy, cx + 2, cy + size, lineHeight, Colour(2), 1);

  // A selection that begins before the draw start shows from the draw start on.
  int selStart = -1, selEnd = -1;
  if (k->selectionStart != -1 && k->selectionEnd != -1) {
    // The selection is made relative to the draw start: units 2 to 8 with a draw start of 5 become
    // 0 to 3. Negative values must become 0 because a start of -1 would switch the selection off.
    // A selection wholly before the draw start ends as 0 to 0.
    selStart = k->selectionStart - k->drawStart;
    selEnd = k->selectionEnd - k->drawStart;
    if (selStart < 0) selStart = 0;
    if (selEnd < 0) selEnd = 0;
  }
  DrawCharWrappedTextW(x, y, scale, rateX, rateY, lineHeight, k->text + k->drawStart, k->length - k->drawStart,
                       Colour(0), Colour(1), pen.font, Colour(5), Colour(3), Colour(4), selStart, selEnd, 1, nullptr,
                       nullptr, nullptr);
  // The caller's clip rectangle comes back before the composition is drawn, so the composition and
  // its candidate window are laid out in that area and not in the input's own one.
  restore();
  // The result is ignored: -1 is normal here when the IME is not in use or not open.
  if (active) TextInput_DrawComposition(cx, cy, scale, rateX, rateY, 5, showCandidates);
  return 0;
}

int DrawKeyInput(int x, int y, int handle, int showCandidates) {
  return TextInput_DrawKeyInput(x, y, 0, 0.0, 0.0, handle, showCandidates);
}

int DrawKeyInputScaled(int x, int y, double rateX, double rateY, int handle, int showCandidates) {
  return TextInput_DrawKeyInput(x, y, 1, rateX, rateY, handle, showCandidates);
}

// ---------------------------------------------------------------- the composition

int TextInput_LayoutComposition(int x, int y, int scale, double rateX, double rateY, int lineHeight, const RECT* area,
                                int units, int font, CompositionLayout* block, int* outCells, int* outLines) {
  const TextPen pen{font, scale, rateX, rateY};
  const char16_t* text = T.composition;
  if (units < 0) units = 0;
  // Keeps reads inside the composition buffer, whose last place holds the terminator.
  if (units > KV_IME_TEXT_UNITS) units = KV_IME_TEXT_UNITS;
  CompositionLine* lines = nullptr;
  CompositionCell* cells = nullptr;
  if (block != nullptr) {
    // The block is header, lines, cells, back to back. It must have at least the size that a call
    // with a null block returned for the same arguments and an unchanged composition.
    lines = reinterpret_cast<CompositionLine*>(block + 1);
    // The cells follow the lines: count them first.
    int lineCount = 0, cellCount = 0;
    // The line count fixes where the cells begin, so the filling call first runs itself in
    // counting mode. That inner call gets a null block and so goes no deeper.
    TextInput_LayoutComposition(x, y, scale, rateX, rateY, lineHeight, area, units, font, nullptr, &cellCount,
                                &lineCount);
    cells = reinterpret_cast<CompositionCell*>(lines + lineCount);
    block->lineCount = lineCount;
    block->lines = lines;
    block->cellCount = cellCount;
    block->cells = cells;
  }
  // h and b are the place of the next character. The first line begins at x, the later ones at the
  // area's left edge.
  int h = x, b = y, lineCount = 0, cellCount = 0, lineFirst = 0;
  // Closes a line over the cells added since lineFirst. While counting there are no lines to write
  // and just the counters move.
  auto endLine = [&](int width) {
    if (lines != nullptr) {
      lines[lineCount].width = width;
      lines[lineCount].first = cells + lineFirst;
      lines[lineCount].count = cellCount - lineFirst;
    }
    ++lineCount;
    lineFirst = cellCount;
  };
  // The units and the terminator, which becomes the last cell.
  for (int i = 0; i <= units;) {
    // The terminator takes a cell of width 0, so even an empty text yields one cell and one line.
    // The cursor at the end of the text is found through that cell.
    const bool end = i == units;
    // A line feed ends the line without a cell, so cell numbers and unit numbers part from here
    // on. DrawClauseUnderlines rebuilds the link.
    if (!end && text[i] == 10) {
      endLine(h - x);
      h = area->left;
      b += lineHeight;
      ++i;
      continue;
    }
    // Both halves must lie within the given units to be kept as a pair; a lead cut off at the end
    // becomes a cell of its own.
    const int count = end ? 1 : (i + 1 < units && IsLead(text[i]) && IsTrail(text[i + 1]) ? 2 : 1);
    const int w = end ? 0 : pen.Measure(text + i, count);
    // The character moves down only when it would pass the right edge. With the edge at 500, a
    // width of 12 at h = 490 wraps, while a width of 10 ends exactly at 500 and stays.
    if (h + w > area->right) {
      endLine(h + w - x);
      h = area->left;
      b += lineHeight;
    }
    if (cells != nullptr) {
      CompositionCell& c = cells[cellCount];
      c.x = h;
      c.y = b;
      c.text[0] = end ? 0 : text[i];
      c.text[1] = count == 2 ? text[i + 1] : 0;
      c.text[2] = 0;
      c.units = static_cast<int16_t>(end ? 0 : count);
      // Attributes are indexed by unit, so a pair takes the one of its first unit. Units past
      // attributeCount count as not being the target.
      c.target = static_cast<int16_t>(!end && i < T.attributeCount && T.attributes[i] == 1 ? 1 : 0);
      c.width = static_cast<int16_t>(w);
    }
    ++cellCount;
    h += w;
    i += count;
  }
  endLine(h - x);
  if (outCells != nullptr) *outCells = cellCount;
  if (outLines != nullptr) *outLines = lineCount;
  // For three characters on one line this is the header, one line and four cells, the terminator's
  // included.
  return static_cast<int>(sizeof(CompositionLayout) + sizeof(CompositionLine) * lineCount +
                          sizeof(CompositionCell) * cellCount);
}

namespace {

// The underlines of the clauses: under each clause wider than the threshold,
// on every line it covers, from its first to its last cell on that line.
void DrawClauseUnderlines(const CompositionLayout* layout, int sx, int sy, int lineSpace) {
  // The entries are boundaries, not clauses: two of them enclose one clause.
  if (T.clauseCount < 2) return;
  // The unit index of each cell (line feeds have no cell).
  const char16_t* text = T.composition;
  // Room for a cell per unit plus the terminator's. For the text a, line feed, b the three cells
  // get units 0, 2 and 3.
  int unitOf[KV_IME_TEXT_UNITS + 2];
  int u = 0;
  for (int c = 0; c < layout->cellCount; ++c) {
    while (u < KV_IME_TEXT_UNITS && text[u] == 10) ++u;
    unitOf[c] = u;
    u += layout->cells[c].units > 0 ? layout->cells[c].units : 1;
  }
  // Clauses this narrow get no line. A width size of 16 gives 4 * 1 = 4 pixels, and 40 gives 4 * 2
  // = 8.
  const int threshold = 4 * (sx / 20 > 1 ? sx / 20 : 1);
  for (int i = 0; i + 1 < T.clauseCount; ++i) {
    const int from = T.clauses[i], to = T.clauses[i + 1];
    if (to <= from) continue;
    int width = 0;
    for (int c = 0; c < layout->cellCount; ++c)
      if (unitOf[c] >= from && unitOf[c] < to) width += layout->cells[c].width;
    if (width <= threshold) continue;
    // The clause's first unit decides for the whole clause. The target's line is twice as thick:
    // with lineSpace 2 it runs from 2 to 6 pixels below the text, the others from 2 to 4.
    const bool target = from >= 0 && from < T.attributeCount && T.attributes[from] == 1;
    const int bottomSpace = (target ? 3 : 2) * lineSpace;
    for (int c = 0; c < layout->cellCount;) {
      if (!(unitOf[c] >= from && unitOf[c] < to) || layout->cells[c].units == 0) {
        ++c;
        continue;
      }
      // A run of the clause's cells on one line.
      const CompositionCell& first = layout->cells[c];
      int last = c;
      // A different y means the clause wrapped or a line feed came; the rest gets its own
      // underline in the next turn.
      while (last + 1 < layout->cellCount && layout->cells[last + 1].units != 0 && unitOf[last + 1] < to &&
             layout->cells[last + 1].y == first.y)
        ++last;
      const CompositionCell& end = layout->cells[last];
      DrawRectangle(first.x, first.y + sy + lineSpace, end.x + end.width, first.y + sy + bottomSpace, Colour(10), 1,
                    1);
      c = last + 1;
    }
  }
}

void DrawCandidateWindow(const TextPen& pen, const RECT& area, int pageSize, int cx, int cy, int y0, int sy) {
  const int count = TextInput_CandidateCount();
  if (count <= 0) return;
  const int rowHeight = sy < 1 ? 1 : sy;
  const int third = sy / 3;
  int P = pageSize < 1 ? 1 : pageSize;
  const int areaHeight = area.bottom - area.top;
  // One row more than the page size for the counter, plus a third of a row as margin above and
  // below. With sy 24 and height 200, a page of 10 needs 11 * 24 + 16 = 280, so P becomes (200 -
  // 16) / 24 - 1 = 6, which needs 184.
  if ((P + 1) * sy + 2 * third > areaHeight) {
    P = (areaHeight - 2 * third) / rowHeight - 1;
    if (P < 1) P = 1;
  }
  const uint32_t selection = TextInput_CandidateSelection();
  // First candidate of the page that holds the selection: selection 7 with pages of 5 gives 5. The
  // 64-bit type holds any value of the unsigned selection.
  const int64_t pageStart = static_cast<int64_t>(selection) - selection % static_cast<uint32_t>(P);
  int widest = 0, nonEmpty = 0, onPage = 0;
  // First pass: measures the rows to size the box. The scratch line is overwritten by each row, so
  // the second pass formats the texts again.
  for (int64_t i = pageStart; i < pageStart + P && i < count; ++i, ++onPage) {
    const char16_t* candidate = TextInput_CandidateText(static_cast<int>(i));
    if (candidate == nullptr) candidate = u"";
    const int units = Wide_Format(g_candidateLine, 2048, u"%d:%s", onPage + 1, candidate);
    const int w = pen.Measure(g_candidateLine, units);
    if (w > widest) widest = w;
    if (candidate[0] != 0) ++nonEmpty;
  }
  const int pageUnits = Wide_Format(g_candidateLine, 2048, u"%d/%d", static_cast<int>(selection) + 1, count);
  const int pageWidth = pen.Measure(g_candidateLine, pageUnits);
  if (pageWidth > widest) widest = pageWidth;
  // A page with nothing but empty candidates draws no window and sends the IME no notice.
  if (nonEmpty == 0) return;

  const int rows = onPage + 1;
  int left = cx, right = cx + 2 * third + widest;
  // Half a row of space below the cursor's line.
  int top = cy + sy + sy / 2, bottom = top + rows * sy + 2 * third;
  if (bottom > area.bottom) {
    const int height = bottom - top;
    // No room below: the window goes half a row above the composition's first line, so it covers
    // none of the text. With sy 20, six rows and y0 300, the height is 132 and it spans 158 to
    // 290. Failing that, it sits on the area's bottom edge and may overlap the text.
    if (y0 - rows * sy - sy / 2 - 2 * third >= area.top) {
      bottom = y0 - sy / 2;
    } else {
      bottom = area.bottom;
    }
    top = bottom - height;
  }
  if (right > area.right) {
    // Shifts the window left by the overhang and keeps its width.
    left -= right - area.right;
    right = area.right;
  }
  DrawRectangle(left, top, right, bottom, Colour(20), 1, 1);
  DrawRectangle(left, top, right, bottom, Colour(19), 0, 1);
  int rowY = top + third;
  const int textX = left + third;
  int row = 0;
  for (int64_t i = pageStart; i < pageStart + P && i < count; ++i, ++row) {
    const bool selected = i == selection;
    // The bar behind the selected row appears only after colour 18 was set; otherwise the row
    // differs just by its text colours.
    if (selected && T.colourSet[2]) DrawRectangle(left + 1, rowY, right - 1, rowY + sy, Colour(18), 1, 1);
    const char16_t* candidate = TextInput_CandidateText(static_cast<int>(i));
    const int units = Wide_Format(g_candidateLine, 2048, u"%d:%s", row + 1, candidate == nullptr ? u"" : candidate);
    pen.Draw(textX, rowY, g_candidateLine, units, selected ? Colour(16) : Colour(14),
             selected ? Colour(17) : Colour(15));
    rowY += sy;
  }
  const int units = Wide_Format(g_candidateLine, 2048, u"%d/%d", static_cast<int>(selection) + 1, count);
  // The counter is right-aligned to the widest row.
  pen.Draw(textX + widest - pageWidth, rowY, g_candidateLine, units, Colour(14), Colour(15));

  // Tell the IME the page shown (this platform's IME takes no such notices).
  HWND window = GetAppWindow();
  if (window != nullptr && WinApi.ImmGetContext != nullptr && WinApi.ImmNotifyIME != nullptr) {
    HIMC context = WinApi.ImmGetContext(window);
    if (context != nullptr) {
      // P is the page size after fitting to the area, which may be below the one asked for.
      WinApi.ImmNotifyIME(context, NI_SETCANDIDATE_PAGESIZE, 0, static_cast<DWORD>(P));
      WinApi.ImmNotifyIME(context, NI_SETCANDIDATE_PAGESTART, 0, static_cast<DWORD>(pageStart));
      WinApi.ImmReleaseContext(window, context);
    }
  }
}

}  // namespace

namespace {

// Tells the IME where the composition's cursor lies in the main window, so
// that a candidate window of its own opens just below the text instead of
// over it: the composition window at the cursor's top and the candidate
// window below the cursor, keeping clear of it. Only a composition drawn on
// the screen lies in the window.
void PlaceImeWindows(int cx, int cy, int height) {
  // Inside an off-screen target the coordinates have no place in the window, so the IME keeps its
  // last position.
  const int target = GetRenderTarget();
  if (target != KV_TARGET_BACK_SCREEN && target != KV_TARGET_FRONT_SCREEN) return;
  HWND window = GetAppWindow();
  if (window == nullptr || WinApi.ImmGetContext == nullptr) return;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return;
  // Desktop pixels of the cursor's corners, then the window's client coordinates.
  int left = cx, top = cy, right = cx + 2, bottom = cy + height;
  // Both corners are converted, not just one plus a fixed size, so the rectangle follows any
  // scaling between screen and desktop.
  ScreenToDesktopPoint(cx, cy, &left, &top);
  ScreenToDesktopPoint(cx + 2, cy + height, &right, &bottom);
  const RECT& client = WindowSystemState.clientRectScreen;
  const RECT caret{left - client.left, top - client.top, right - client.left, bottom - client.top};
  if (WinApi.ImmSetCompositionWindow != nullptr) {
    COMPOSITIONFORM composition{};
    composition.dwStyle = CFS_POINT;
    composition.ptCurrentPos = POINT{caret.left, caret.top};
    composition.rcArea = caret;
    WinApi.ImmSetCompositionWindow(context, &composition);
  }
  if (WinApi.ImmSetCandidateWindow != nullptr) {
    CANDIDATEFORM candidates{};
    candidates.dwIndex = 0;
    // The rectangle to keep clear of is the cursor's, and the wanted point is its lower left
    // corner.
    candidates.dwStyle = CFS_EXCLUDE;
    candidates.ptCurrentPos = POINT{caret.left, caret.bottom};
    candidates.rcArea = caret;
    WinApi.ImmSetCandidateWindow(context, &candidates);
  }
  WinApi.ImmReleaseContext(window, context);
}

}  // namespace

int TextInput_DrawComposition(int x, int y, int scale, double rateX, double rateY, int pageSize, int showCandidates) {
  if (!TextInput_IsImeInUse() || !TextInput_IsImeOpen()) return -1;
  // Must come before PlaceImeWindows and DrawCandidateWindow, which read the function table and
  // skip entries that are null.
  EnsureWinApiTable();
  const TextPen pen{DisplayFont(), scale, rateX, rateY};
  const int size = FontSize(pen.font);
  const int sx = scale ? static_cast<int>(rateX * size) : size;
  const int sy = scale ? static_cast<int>(size * rateY) : size;
  RECT area;
  GetClipRect(&area);
  const int lineSpace = sy / 10;
  const int lineHeight = sy + 3 * lineSpace;
  // Nothing composed is a success, and no candidate window is drawn either.
  if (T.composition[0] == 0) return 0;
  int x0 = x > area.left ? x : area.left, y0 = y > area.top ? y : area.top;
  FoldStart(area, lineHeight, &x0, &y0);

  int units = 0;
  while (units < KV_IME_TEXT_UNITS && T.composition[units] != 0) ++units;
  int cellCount = 0, lineCount = 0;
  // First call counts, second fills. The arguments are the same in both, so the block's size fits
  // what is written.
  const int bytes = TextInput_LayoutComposition(x0, y0, scale, rateX, rateY, lineHeight, &area, units, pen.font,
                                                nullptr, &cellCount, &lineCount);
  auto* layout = static_cast<CompositionLayout*>(KV_ALLOC(static_cast<uint64_t>(bytes)));
  if (layout == nullptr) {
    char16_t line[160];
    Wide_Format(line, 160, u"IME文字列描画情報を格納するメモリ領域の確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                bytes);
    LogWriteUtf16(line);
    return -1;
  }
  TextInput_LayoutComposition(x0, y0, scale, rateX, rateY, lineHeight, &area, units, pen.font, layout, nullptr,
                              nullptr);

  // Backgrounds go first for the whole text, so a cell's background can't paint over a neighbour's
  // glyph that reaches beyond its cell. The terminator's has width 0.
  for (int c = 0; c < layout->cellCount; ++c) {
    const CompositionCell& cell = layout->cells[c];
    DrawRectangle(cell.x, cell.y, cell.x + cell.width, cell.y + sy, cell.target ? Colour(13) : Colour(8), 1, 1);
  }
  for (int c = 0; c < layout->cellCount; ++c) {
    const CompositionCell& cell = layout->cells[c];
    if (cell.units == 0) continue;
    // Without a set edge colour the edge takes the background's colour and so doesn't show against
    // it. Colours 12 and 7 count only when their flags are set.
    if (cell.target)
      pen.Draw(cell.x, cell.y, cell.text, cell.units, Colour(11), T.colourSet[1] ? Colour(12) : Colour(13));
    else
      pen.Draw(cell.x, cell.y, cell.text, cell.units, Colour(6), T.colourSet[0] ? Colour(7) : Colour(8));
  }

  // The composition cursor; the terminator's cell is the end of the text.
  int index = T.compositionCursor;
  if (index < 0) index = 0;
  int cx, cy;
  // With three characters and the cursor at 3, the cell is the terminator's, which is the place
  // after the last character.
  if (index < layout->cellCount) {
    cx = layout->cells[index].x;
    cy = layout->cells[index].y;
  } else {
    // A cursor beyond the cells goes to the end of the text; the terminator guarantees that a last
    // cell exists.
    const CompositionCell& last = layout->cells[layout->cellCount - 1];
    cx = last.x + last.width;
    cy = last.y;
  }
  if (T.cursorVisible) DrawRectangle(cx, cy, cx + 2, cy + sy, Colour(9), 1, 1);
  PlaceImeWindows(cx, cy, sy);

  // Comes after the texts and before the candidate window, which may cover the underlines.
  DrawClauseUnderlines(layout, sx, sy, lineSpace);
  if (showCandidates) DrawCandidateWindow(pen, area, pageSize, cx, cy, y0, sy);
  KV_FREE(layout);
  return 0;
}

int DrawImeComposition(int x, int y, int pageSize, int showCandidates) {
  return TextInput_DrawComposition(x, y, 0, 1.0, 1.0, pageSize, showCandidates);
}

int DrawImeCompositionScaled(int x, int y, double rateX, double rateY, int pageSize, int showCandidates) {
  return TextInput_DrawComposition(x, y, 1, rateX, rateY, pageSize, showCandidates);
}

int DrawImeModeText(int x, int y) {
  const TextPen pen{DisplayFont(), 0, 1.0, 1.0};
  const int size = FontSize(pen.font);
  RECT area;
  GetClipRect(&area);
  char16_t text[64];
  // No mode name to show is not an error, so the result is 0 as well.
  if (!TextInput_IsImeInUse() || !TextInput_IsImeOpen() || GetImeModeTextW(text) != 0) return 0;
  int units = 0;
  while (text[units] != 0) ++units;
  const int width = pen.Measure(text, units);
  // Pulled left to fit: with the edge at 640 and width 100, x = 600 becomes 540. The left and top
  // edges are applied last, so a name too wide for the area starts at its left edge.
  if (x + width > area.right) x = area.right - width;
  if (y + size > area.bottom) y = area.bottom - size - 2;
  pen.Draw(x > area.left ? x : area.left, y > area.top ? y : area.top, text, units, Colour(21), Colour(22));
  return 0;
}

// ---------------------------------------------------------------- settings

int SetKeyInputColorByIndex(int index, int colour) {
  if (index < 0 || index >= KV_KEYINPUT_COLOURS) return -1;
  T.colours[index] = colour;
  const int slot = SetFlagSlot(index);
  // The flag records that the application chose this colour, even when it equals the default, and
  // switches on the drawing that depends on it.
  if (slot >= 0) T.colourSet[slot] = 1;
  return 0;
}

int ResetKeyInputColor(int index) {
  if (index < 0 || index >= KV_KEYINPUT_COLOURS) return -1;
  T.colours[index] =
      static_cast<int32_t>(MakeScreenColor(kColourDefaults[index][0], kColourDefaults[index][1], kColourDefaults[index][2]));
  const int slot = SetFlagSlot(index);
  // Clearing the flag brings back the look without that colour: edges in the background's colour,
  // or no bar behind the selected candidate.
  if (slot >= 0) T.colourSet[slot] = 0;
  return 0;
}

void TextInput_ResetColours() {
  for (int i = 0; i < KV_KEYINPUT_COLOURS; ++i) ResetKeyInputColor(i);
}

int SetKeyInputColors(int64_t c1, int64_t c2, int64_t c3, int64_t c4, int64_t c5, int64_t c6, int64_t c7, int64_t c8,
                      int64_t c9, int64_t c10, int64_t c11, int64_t c12, int64_t c13, int64_t c14, int64_t c15,
                      int64_t c16, int64_t c17) {
  auto put = [](int index, int64_t value) {
    // The 64-bit arguments keep -1 apart from the 32-bit colour 0xFFFFFFFF, which is stored as
    // given.
    if (value != -1) T.colours[index] = static_cast<int32_t>(value);
  };
  // A -1 that restores a fixed colour instead of keeping the current one.
  auto putOr = [](int index, int64_t value, int red, int green, int blue) {
    T.colours[index] = value != -1 ? static_cast<int32_t>(value) : static_cast<int32_t>(MakeScreenColor(red, green, blue));
  };
  // Several arguments feed two places, so key-input and candidate colours stay matched: here the
  // text and the candidate rows. Colours 11, 12 and 18 can't be reached through this call.
  put(0, c1), put(14, c1);
  put(2, c2);
  put(8, c3);
  put(9, c4);
  put(10, c5);
  put(13, c6), put(16, c6);
  put(21, c7);
  put(1, c8), put(15, c8);
  put(17, c9);
  put(22, c10);
  // Without its own value the candidate frame follows the third argument; when that is -1 too, it
  // is kept.
  put(19, c11 != -1 ? c11 : c3);
  putOr(20, c12, 0, 0, 0);
  putOr(5, c13, 255, 255, 255);
  putOr(3, c14, 0, 0, 0);
  putOr(4, c15, 128, 128, 128);
  put(6, c16);
  // Goes through the setter because colour 7 has a flag; a plain write would store it without it
  // ever being used as the edge.
  if (c17 != -1) SetKeyInputColorByIndex(7, static_cast<int>(c17));
  return 0;
}

int SetKeyInputCursorBlink(int flag) {
  T.blinkOn = flag;
  // Restarting the time with the cursor shown gives it a full period before the first flip.
  T.blinkTime = ClockMs();
  T.cursorVisible = 1;
  return 0;
}

int SetKeyInputCursorBlinkPeriod(int milliseconds) {
  T.blinkPeriod = milliseconds;
  T.blinkTime = ClockMs();
  T.cursorVisible = 1;
  return 0;
}

int SetKeyInputFont(int font) {
  // Stored as given; DisplayFont reads it at the next draw, where -1 means the default font.
  T.keyInputFont = font;
  return 0;
}
