// Korvan: key-input handles (see KvInputString.h): text fields of kind 9
// kept in the text-input record's table of 256, edited by the per-frame step
// from the character buffer. Leans on the clipboard, the clocks and the
// input area's key states.
#include <cstring>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvHandle.h"
#include "KvInput.h"
#include "KvInputString.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "Windows/KvWindow.h"

namespace {

// The shared text-input record. The code here uses its table of key inputs, the handle of the
// active one (-1 for none), the cursor blink and the counter that gives each new handle its check
// value.
TextInputStateRecord& T = TextInputState;

constexpr char16_t kLineFeed = 10;

TextEncodingId Narrow() { return GetNarrowEncoding(); }

bool IsLead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Packs slot into bits 0-17, check into bits 18-25 and kind into bits 26-30, the layout
// KeyInput_Find takes apart. With kind 9, slot 3 and check 5 give (5 + 2304) * 262144 + 3 =
// 605290499.
int MakeHandle(int slot, int check) { return slot | (check | (KV_HANDLEKIND_KEYINPUT << 8)) << 18; }

// Makes the cursor visible and starts its blink period anew, so it does not vanish while text is
// being typed or set.
void RestartBlink() {
  T.blinkTime = ClockMs();
  T.cursorVisible = 1;
}

// Narrow bytes of `units` units of the text (a terminated text when units < 0).
int NarrowBytes(const char16_t* text, int units) {
  // The measured size includes a terminator, so one narrow unit comes off below. A conversion that
  // yields no more than that counts as 0 bytes.
  int64_t bytes = Text_Convert(text, units, KV_ENCODING_UTF16LE, nullptr, 0, Narrow());
  int unit = Text_UnitBytes(Narrow());
  return bytes > unit ? static_cast<int>(bytes - unit) : 0;
}

// Units of the character that starts at `index`: 2 for a whole pair, else 1.
int CharUnitsAt(const KeyInputData* k, int index) { return KeyInput_UnitKind(k->text, index) == 1 ? 2 : 1; }
// Units of the character that ends just before `index`.
int CharUnitsBefore(const KeyInputData* k, int index) {
  return index >= 2 && KeyInput_UnitKind(k->text, index - 1) == 2 ? 2 : 1;
}

// Moves the tail down together with its terminator, hence the + 1: removing 2 units at 1 from
// "abcd" moves 'd' and the zero, leaving "ad". The caller sets the cursor and must keep at + count
// within the length.
void RemoveUnits(KeyInputData* k, int at, int count) {
  std::memmove(k->text + at, k->text + at + count, static_cast<size_t>(k->length - at - count + 1) * 2);
  k->length -= count;
}

// After a movement from `oldCursor`: Shift extends the selection to the new
// cursor, otherwise the selection is cleared.
void ExtendOrClear(KeyInputData* k, int oldCursor, bool shift) {
  if (shift) {
    // The start is the fixed end of the selection and is set just once, so it can lie after the
    // end: Shift+Left from 5 gives start 5, end 4. Code that uses the range has to sort the two
    // first.
    if (k->selectionStart == -1) k->selectionStart = oldCursor;
    k->selectionEnd = k->cursor;
  } else {
    k->selectionStart = k->selectionEnd = -1;
  }
}

void MoveDrawStartToLineStart(KeyInputData* k) {
  if (k->drawStart > k->length) k->drawStart = k->length;
  while (k->drawStart > 0 && k->text[k->drawStart - 1] != kLineFeed) --k->drawStart;
}

// Returns the index just after the nearest line feed before `position`, or 0. In "ab", line feed,
// "cd", position 5 gives 3, and position 2, on the feed itself, gives 0.
int LineStart(const KeyInputData* k, int position) {
  while (position > 0 && k->text[position - 1] != kLineFeed) --position;
  return position;
}

// Counts a surrogate pair as one character. Up and Down use this as the column, so that pairs on
// one line do not shift the cursor on the other.
int CharsBetween(const KeyInputData* k, int from, int to) {
  int count = 0;
  while (from < to) {
    from += CharUnitsAt(k, from);
    ++count;
  }
  return count;
}

// Forward from `position` by up to `chars` characters, stopping at a line feed or the end.
int ForwardInLine(const KeyInputData* k, int position, int chars) {
  for (int i = 0; i < chars && position < k->length && k->text[position] != kLineFeed; ++i) {
    position += CharUnitsAt(k, position);
  }
  return position;
}

// Leaves the selection and the text as they are; a cut is this followed by
// KeyInput_DeleteSelection. With no selection or no memory the clipboard is not written.
void CopySelection(const KeyInputData* k) {
  if (k->selectionStart == -1) return;
  int lo = k->selectionStart < k->selectionEnd ? k->selectionStart : k->selectionEnd;
  int hi = k->selectionStart < k->selectionEnd ? k->selectionEnd : k->selectionStart;
  char16_t* copy = static_cast<char16_t*>(KV_ALLOC(static_cast<uint64_t>(hi - lo + 1) * 2));
  if (copy == nullptr) return;
  std::memcpy(copy, k->text + lo, static_cast<size_t>(hi - lo) * 2);
  copy[hi - lo] = 0;
  ClipboardWriteTextW(copy);
  KV_FREE(copy);
}

// The clipboard's text goes into the character buffer to be handled as
// typed characters, ahead of the characters typed after the paste key (in
// the same frame they are already waiting there). A line end of clipboard
// text, CR LF, goes in as its CR alone: the Enter code, which breaks the
// line once as the Enter key does.
void Paste(const KeyInputData* k) {
  // The first call only asks for the size in bytes; the second fills the block, with 0 meaning
  // success.
  int bytes = ClipboardReadTextW(nullptr, 0);
  if (bytes <= 0) return;
  char16_t* text = static_cast<char16_t*>(KV_ALLOC(static_cast<uint64_t>(bytes) + 2));
  if (text == nullptr) return;
  if (ClipboardReadTextW(text, bytes) == 0) {
    int kept = 0;
    // Filters in place: `kept` never passes `i`, so no unit is overwritten before it is read, and
    // text[i - 1] still holds its original value. "a", CR, LF, "b" becomes "a", CR, "b" with
    // newlineOn, and "ab" without it.
    for (int i = 0; i < bytes / 2 && text[i] != 0; ++i) {
      if (!k->newlineOn && (text[i] == 13 || text[i] == kLineFeed)) continue;
      if (text[i] == kLineFeed && i > 0 && text[i - 1] == 13) continue;
      text[kept++] = text[i];
    }
    TextInput_QueueAhead(text, kept);
  }
  KV_FREE(text);
}

void Insert(KeyInputData* k, const char16_t* units, int n) {
  // The selection goes first so that the character replaces it and the limits below measure the
  // text without it. A character refused further down still leaves the selection deleted.
  KeyInput_DeleteSelection(k);
  // Accepts digits, a minus at the very start and one decimal point: with "12.5" in the field a
  // second point is refused. A surrogate pair is refused through n.
  if (k->numberOnly) {
    char16_t c = units[0];
    bool accepted = (c >= u'0' && c <= u'9') || (c == u'-' && k->cursor == 0);
    if (c == u'.') {
      accepted = true;
      for (int i = 0; i < k->length; ++i) accepted = accepted && k->text[i] != u'.';
    }
    if (n != 1 || !accepted) return;
  }
  // The maximum is counted in narrow bytes, not UTF-16 units, so both the new character and the
  // present text are measured in the narrow encoding.
  int charBytes = NarrowBytes(units, n);
  int textBytes = NarrowBytes(k->text, k->length);
  if (k->singleByteOnly && charBytes != 1) return;
  if (k->doubleByteOnly && charBytes == 1) return;
  // With the flag set, a full field refuses characters typed at its end. Elsewhere in the text the
  // character still goes in and pushes others off the end. With maximum 3 and "abc", typing 'd' at
  // 3 changes nothing, while at 1 it gives "adb".
  if (T.refuseWhenFull == 1 && textBytes + charBytes > k->maximum && k->cursor + n > k->length) return;
  // Characters come off the end until the new one fits. The text's capacity
  // in units is the maximum too: a character the narrow encoding measures
  // as nothing must not write past the block.
  while (textBytes + charBytes > k->maximum || k->cursor + n > k->maximum || k->length + n > k->maximum) {
    // The character alone is larger than the maximum; without this exit the loop would have
    // nothing left to remove.
    if (k->length == 0) return;
    // A cursor at the end has to follow the shrinking text. With maximum 3, no refusal and "abc",
    // typing 'd' at 3 drops 'c', moves the cursor to 2 and gives "abd".
    bool atEnd = k->cursor == k->length;
    int last = CharUnitsBefore(k, k->length);
    textBytes -= NarrowBytes(k->text + k->length - last, last);
    k->length -= last;
    k->text[k->length] = 0;
    if (atEnd || k->cursor > k->length) k->cursor = k->length;
  }
  // Opens a gap of n units; the + 1 carries the terminator along, so the text stays terminated
  // without a separate write.
  std::memmove(k->text + k->cursor + n, k->text + k->cursor, static_cast<size_t>(k->length - k->cursor + 1) * 2);
  std::memcpy(k->text + k->cursor, units, static_cast<size_t>(n) * 2);
  k->cursor += n;
  k->length += n;
}

void Backspace(KeyInputData* k) {
  if (k->selectionStart != -1) {
    KeyInput_DeleteSelection(k);
    return;
  }
  if (k->cursor <= 0) return;
  int step = CharUnitsBefore(k, k->cursor);
  // Read before the removal, which overwrites this unit.
  bool lineFeed = k->text[k->cursor - step] == kLineFeed;
  k->cursor -= step;
  RemoveUnits(k, k->cursor, step);
  // Removing the line feed joins two lines, so a draw start at or after the join would sit in the
  // middle of a line. It goes back to the start of the joined line.
  if (lineFeed && k->cursor <= k->drawStart && k->drawStart > 0) MoveDrawStartToLineStart(k);
}

void Up(KeyInputData* k, bool shift) {
  if (k->cursor == 0) return;
  int old = k->cursor;
  // The cursor is at the start of a line, so it goes to the start of the line above. From 3 in
  // "ab", line feed, "cd" it steps to 2 and then walks back to 0; if the line above is empty, the
  // single step is enough.
  if (k->text[k->cursor - 1] == kLineFeed) {
    if (k->cursor == 1) {
      k->cursor = 0;
    } else {
      k->cursor -= 1;
      if (k->text[k->cursor - 1] != kLineFeed) {
        while (k->cursor > 0 && k->text[k->cursor - 1] != kLineFeed) k->cursor -= CharUnitsBefore(k, k->cursor);
      }
    }
  } else {
    int start = LineStart(k, k->cursor);
    if (start == 0) {  // the first line: no line above
      if (!shift) k->selectionStart = k->selectionEnd = -1;
      return;
    }
    // Keeps the column, counted in characters. In "abcd", line feed, "ef" with the cursor at 7,
    // the line starts at 5, the column is 2 and the cursor lands at 2. A shorter line above stops
    // it at its line feed.
    int column = CharsBetween(k, start, k->cursor);
    k->cursor = ForwardInLine(k, LineStart(k, start - 1), column);
  }
  // Keeps the draw start from lying after the cursor when the cursor moves above it.
  if (k->drawStart > k->cursor) k->drawStart = k->cursor;
  ExtendOrClear(k, old, shift);
}

void Down(KeyInputData* k, bool shift) {
  if (k->cursor >= k->length) return;
  int column = CharsBetween(k, LineStart(k, k->cursor), k->cursor);
  int feed = k->cursor;
  while (feed < k->length && k->text[feed] != kLineFeed) ++feed;
  if (feed >= k->length) {  // the last line: no line below
    if (!shift) k->selectionStart = k->selectionEnd = -1;
    return;
  }
  int old = k->cursor;
  // Starts just past the line feed and goes forward by the same column. In "abcd", line feed,
  // "ef", column 3 goes from 5 to 7, where the text ends.
  k->cursor = ForwardInLine(k, feed + 1, column);
  ExtendOrClear(k, old, shift);
}

// Applies one character (its units) to the key input. Shift and Ctrl are
// the ones held at the key that queued it when the buffer knows them (the
// keys may have been let go before this frame's step), else the keys held now.
void Edit(KeyInputData* k, const char16_t* units, int n, uint8_t held) {
  bool shift = IsKeyDown(42) || IsKeyDown(54);
  bool ctrl = IsKeyDown(29) || IsKeyDown(157);
  if (held & KV_HELD_KNOWN) {
    shift = (held & KV_HELD_SHIFT) != 0;
    ctrl = (held & KV_HELD_CTRL) != 0;
  }
  int old = k->cursor;
  // Control codes are recognised by their first unit; whatever is not listed is inserted as text.
  switch (units[0]) {
    case KV_CTRL_COPY:
      CopySelection(k);
      break;
    case KV_CTRL_BACKSPACE:
      Backspace(k);
      break;
    case KV_CTRL_TAB:
      break;
    case KV_CTRL_ENTER:
      if (k->newlineOn) {
        const char16_t feed = kLineFeed;
        Insert(k, &feed, 1);
      } else {
        // Without line breaks, Enter finishes the input. The text stays in place and can still be
        // read through the handle; setting `ended` also stops the loop in TextInput_ProcessFrame.
        k->ended = 1;
        T.activeKeyInput = -1;
      }
      break;
    case KV_CTRL_DELETE:
      if (k->selectionStart == -1) {
        if (k->cursor < k->length) RemoveUnits(k, k->cursor, CharUnitsAt(k, k->cursor));
      } else {
        // Shift+Delete acts as a cut, so the copy has to come before the deletion.
        if (shift) CopySelection(k);
        KeyInput_DeleteSelection(k);
      }
      break;
    case KV_CTRL_PASTE:
      Paste(k);
      break;
    case KV_CTRL_CUT:
      if (k->selectionStart != -1) {
        CopySelection(k);
        KeyInput_DeleteSelection(k);
      }
      break;
    case KV_CTRL_END:
      if (ctrl) {
        k->cursor = k->length;
      } else {
        while (k->cursor < k->length && k->text[k->cursor] != kLineFeed) ++k->cursor;
      }
      ExtendOrClear(k, old, shift);
      break;
    case KV_CTRL_HOME:
      if (ctrl) {
        k->cursor = 0;
      } else {
        if (k->cursor == 0) break;
        // The step comes before the test because a cursor at the end of a line stands on its line
        // feed, which would stop the walk at once. From 5 in "ab", line feed, "cd" it walks to the
        // feed at 2 and then goes one past it to 3. From 3 it steps to 2 and returns to 3.
        do {
          k->cursor -= CharUnitsBefore(k, k->cursor);
        } while (k->cursor > 0 && k->text[k->cursor] != kLineFeed);
        if (k->text[k->cursor] == kLineFeed) ++k->cursor;
      }
      ExtendOrClear(k, old, shift);
      break;
    case KV_CTRL_ESCAPE:
      // Escape does nothing unless cancelling was allowed at creation. Both marks are set, which
      // is why GetKeyInputStatus tests `cancelled` first.
      if (k->cancelValid) {
        k->cancelled = 1;
        k->ended = 1;
        T.activeKeyInput = -1;
      }
      break;
    case KV_CTRL_RIGHT:
      if (k->cursor < k->length) {
        k->cursor += CharUnitsAt(k, k->cursor);
        ExtendOrClear(k, old, shift);
      }
      break;
    case KV_CTRL_LEFT:
      if (k->cursor > 0) {
        int step = CharUnitsBefore(k, k->cursor);
        bool lineFeed = k->text[k->cursor - step] == kLineFeed;
        k->cursor -= step;
        ExtendOrClear(k, old, shift);
        // Stepping back over a line feed at or before the draw start brings the line above into
        // view from its first character.
        if (lineFeed && k->cursor <= k->drawStart) {
          k->drawStart = k->cursor;
          MoveDrawStartToLineStart(k);
        }
      }
      break;
    case KV_CTRL_UP:
      Up(k, shift);
      break;
    case KV_CTRL_DOWN:
      Down(k, shift);
      break;
    default:
      Insert(k, units, n);
      break;
  }
}

// Replaces the text with `n` units of `text`.
void ReplaceText(KeyInputData* k, const char16_t* text) {
  // The copy is cut at `maximum` units, and the character filters of Insert do not run here.
  int n = 0;
  while (n < k->maximum && text[n] != 0) ++n;
  // If the cut falls inside a pair, its lead is dropped too: with maximum 3 and "ab" plus a pair,
  // n goes from 3 to 2. Reading text[n] is within bounds because n is at most the terminator's
  // index.
  if (n > 0 && n < k->maximum + 1 && IsLead(text[n - 1]) && IsTrail(text[n])) --n;  // never half a pair
  std::memcpy(k->text, text, static_cast<size_t>(n) * 2);
  k->text[n] = 0;
  k->length = k->cursor = n;
  k->selectionStart = k->selectionEnd = -1;
  if (k->drawStart > n) k->drawStart = n;
  RestartBlink();
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

// ---------------------------------------------------------------- positions

int KeyInput_UnitKind(const char16_t* text, int index) {
  if (index < 0) return -1;
  for (int i = 0; i <= index; ++i) {
    if (text[i] == 0) return -1;
  }
  if (IsLead(text[index]) && IsTrail(text[index + 1])) return 1;
  if (index > 0 && IsTrail(text[index]) && IsLead(text[index - 1])) return 2;
  return 0;
}

// Adds up the narrow size of whole characters. A count that ends inside a pair includes the entire
// pair: in UTF-8, 'a' plus a pair gives 1 + 4 = 5 for both 2 and 3 units.
int KeyInput_UnitsToNarrow(const char16_t* text, int units) {
  if (text == nullptr || units <= 0) return 0;
  int passed = 0, bytes = 0;
  while (passed < units && text[passed] != 0) {
    int step = IsLead(text[passed]) && IsTrail(text[passed + 1]) ? 2 : 1;
    bytes += NarrowBytes(text + passed, step);
    passed += step;
  }
  int unit = Text_UnitBytes(Narrow());
  return unit > 0 ? bytes / unit : bytes;
}

// The reverse of KeyInput_UnitsToNarrow, rounding up to a character's end: in UTF-8, position 2 in
// 'a' plus a two-byte letter gives 2 units. The result therefore never splits a pair and never
// passes the text's end.
int KeyInput_NarrowToUnits(const char16_t* text, int narrow) {
  if (text == nullptr || narrow <= 0) return 0;
  int unit = Text_UnitBytes(Narrow());
  // Guards the division below against a unit size of 0.
  if (unit <= 0) unit = 1;
  int passed = 0, sum = 0;
  while (sum < narrow && text[passed] != 0) {
    int step = IsLead(text[passed]) && IsTrail(text[passed + 1]) ? 2 : 1;
    sum += NarrowBytes(text + passed, step) / unit;
    passed += step;
  }
  return passed;
}

KeyInputData* KeyInput_Find(int handle) {
  if (handle < 0 || ((handle >> 26) & 0x1F) != KV_HANDLEKIND_KEYINPUT) return nullptr;
  int slot = handle & 0x3FFFF;
  if (slot >= KV_KEYINPUT_MAX) return nullptr;
  KeyInputData* k = &T.keyInputs[slot];
  // The check value tells a reused slot from its former owner: a destroyed input's handle no
  // longer matches until the counter comes round to the same value again.
  if (!k->inUse || k->check != ((handle >> 18) & 0xFF)) return nullptr;
  return k;
}

// ---------------------------------------------------------------- life of a key input

int CreateKeyInput(int maximum, int cancelValid, int singleByteOnly, int numberOnly, int doubleByteOnly,
                   int newlineOn) {
  if (maximum <= 0) return -1;
  int slot = 0;
  while (slot < KV_KEYINPUT_MAX && T.keyInputs[slot].inUse) ++slot;
  if (slot == KV_KEYINPUT_MAX) return -1;
  KeyInputData* k = &T.keyInputs[slot];
  std::memset(k, 0, sizeof *k);
  uint64_t max = static_cast<uint64_t>(maximum);
  // One block holds two buffers of maximum + 1 two-byte units each: maximum 10 gives 22 + 22 = 44
  // bytes. The text must stay at the front, since DestroyKeyInput frees both through k->text. No
  // terminator is written here, so the empty text relies on the block being zeroed.
  void* block = KV_CALLOC(max * 4 + 4);
  if (block == nullptr) return -1;
  k->narrowBufferSize = max * 2 + 2;
  k->text = static_cast<char16_t*>(block);
  k->narrowBuffer = static_cast<char*>(block) + k->narrowBufferSize;
  k->maximum = maximum;
  k->cancelValid = cancelValid;
  k->singleByteOnly = singleByteOnly;
  k->numberOnly = numberOnly;
  k->doubleByteOnly = doubleByteOnly;
  k->newlineOn = newlineOn;
  // Set only once the block exists, so a failed allocation above leaves the slot free.
  k->inUse = 1;
  k->check = T.nextCheck;
  k->selectionStart = k->selectionEnd = -1;
  // Runs from 0 to 254 and starts over, which keeps the value within its 8 bits of the handle.
  T.nextCheck = T.nextCheck >= 254 ? 0 : T.nextCheck + 1;
  if (!singleByteOnly) T.keyInputImeSwitch = 1;
  TextInput_RefreshImeUse(0);
  // Drops characters that were already waiting. The new input is not active yet; ActivateKeyInput
  // does that.
  FlushInputChars();
  return MakeHandle(slot, k->check);
}

int DestroyKeyInput(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  // Frees the narrow buffer as well, which lies in the same block. Clearing the record afterwards
  // marks the slot as unused.
  KV_FREE(k->text);
  std::memset(k, 0, sizeof *k);
  if (T.activeKeyInput == handle) T.activeKeyInput = -1;
  bool any = false;
  for (const KeyInputData& other : T.keyInputs) any = any || other.inUse;
  if (!any) {
    T.keyInputImeSwitch = 0;
    TextInput_RefreshImeUse(0);
  }
  return 0;
}

int TextInput_DeleteAllKeyInputs() {
  for (int slot = 0; slot < KV_KEYINPUT_MAX; ++slot) {
    // Rebuilds each handle from its slot and check so that every input goes through
    // DestroyKeyInput, including its handling of the active handle and the IME switch.
    if (T.keyInputs[slot].inUse) DestroyKeyInput(MakeHandle(slot, T.keyInputs[slot].check));
  }
  if (T.compositionInfo != nullptr) KV_FREE(T.compositionInfo);
  T.compositionInfo = nullptr;
  T.activeKeyInput = -1;
  return 0;
}

// A negative handle deactivates the current input without ending it. A valid one becomes active
// with its text kept and its ended and cancelled marks cleared.
int ActivateKeyInput(int handle) {
  KeyInputData* k = nullptr;
  if (handle >= 0) {
    k = KeyInput_Find(handle);
    if (k == nullptr) return -1;
  }
  RestartBlink();
  // An input that is already active and running keeps its selection and the characters waiting for
  // it; only the blink restarts.
  if (k != nullptr && handle == T.activeKeyInput && !k->ended) return 0;
  if (T.activeKeyInput != -1) {
    KeyInputData* active = KeyInput_Find(T.activeKeyInput);
    if (active == nullptr) return -1;
    active->selectionStart = active->selectionEnd = -1;
  }
  if (k == nullptr) {
    T.activeKeyInput = -1;
    T.keyInputImeSwitch = 0;
  } else {
    // Characters typed before the activation must not end up in this input.
    FlushInputChars();
    T.activeKeyInput = handle;
    k->ended = k->cancelled = 0;
    T.keyInputImeSwitch = k->singleByteOnly ? 0 : 1;
  }
  TextInput_RefreshImeUse(0);
  return 0;
}

int GetActiveKeyInput() { return T.activeKeyInput; }

int ResumeKeyInput(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  // Leaves the active handle alone. Enter sets that to -1, so an input ended that way receives
  // characters again only after ActivateKeyInput.
  k->ended = 0;
  return 0;
}

int GetKeyInputStatus(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  return k->cancelled ? 2 : k->ended ? 1 : 0;
}

// ---------------------------------------------------------------- text

int GetKeyInputText(char* buffer, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr || buffer == nullptr) return -1;
  // No size is passed, so the caller's buffer must have room for the whole converted text and its
  // terminator.
  Text_ConvertUnbounded(KV_ENCODING_UTF16LE, k->text, Narrow(), buffer);
  return 0;
}

int GetKeyInputTextW(char16_t* buffer, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr || buffer == nullptr) return -1;
  // Copies length + 1 units, terminator included; a buffer of maximum + 1 units is large enough
  // for whatever the field holds.
  std::memcpy(buffer, k->text, static_cast<size_t>(k->length + 1) * 2);
  return 0;
}

int SetKeyInputTextW(const char16_t* text, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  ReplaceText(k, text != nullptr ? text : u"");
  return 0;
}

int SetKeyInputTextN(const char* text, int length, int handle) {
  if (KeyInput_Find(handle) == nullptr) return -1;
  // A length of -1, as SetKeyInputText passes, stands for a terminated text. A null text becomes
  // an empty one, whatever the length.
  WideText wide(text != nullptr ? text : "", text != nullptr ? length : 0);
  return wide.Ok() ? SetKeyInputTextW(wide.Text, handle) : -1;
}

int SetKeyInputText(const char* text, int handle) { return SetKeyInputTextN(text, -1, handle); }

int SetKeyInputInt(int value, int handle) {
  if (KeyInput_Find(handle) == nullptr) return -1;
  char16_t text[1024];
  Wide_FromIntSized(value, text, sizeof text, 10);
  // Goes through the normal replacement, so digits beyond the maximum are cut from the right:
  // 12345 with maximum 3 leaves "123".
  return SetKeyInputTextW(text, handle);
}

int SetKeyInputFloat(float value, int handle) {
  if (KeyInput_Find(handle) == nullptr) return -1;
  char16_t text[256];
  // "%f" writes six decimals, so 1.5 becomes "1.500000", and a maximum of 4 leaves "1.50".
  Wide_Format(text, 256, u"%f", static_cast<double>(value));
  return SetKeyInputTextW(text, handle);
}

int GetKeyInputInt(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  for (int i = 0; i < k->length; ++i) {
    // A text with a decimal point is read as a float and truncated toward zero: "12.9" gives 12
    // and "-2.7" gives -2. A result of -1 can be the value itself or an invalid handle.
    if (k->text[i] == u'.') return static_cast<int>(static_cast<float>(Wide_ToFloat(k->text)));
  }
  return Wide_ToInt(k->text);
}

float GetKeyInputFloat(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1.0f;
  for (int i = 0; i < k->length; ++i) {
    if (k->text[i] == u'.') return static_cast<float>(Wide_ToFloat(k->text));
  }
  return static_cast<float>(Wide_ToInt(k->text));
}

// ---------------------------------------------------------------- positions in narrow units

int GetKeyInputCursor(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  return k == nullptr ? -1 : KeyInput_UnitsToNarrow(k->text, k->cursor);
}

int SetKeyInputCursor(int position, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  // Callers give positions in narrow units, while the record stores UTF-16 units. The position is
  // clamped to the text and then converted, so the cursor lands on a character boundary.
  int n = KeyInput_UnitsToNarrow(k->text, k->length);
  k->cursor = KeyInput_NarrowToUnits(k->text, Clamp(position, 0, n));
  return 0;
}

int GetKeyInputDrawStart(int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  return k == nullptr ? -1 : KeyInput_UnitsToNarrow(k->text, k->drawStart);
}

int SetKeyInputDrawStart(int position, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  int clamped = Clamp(position, 0, KeyInput_UnitsToNarrow(k->text, k->length));
  k->drawStart = KeyInput_NarrowToUnits(k->text, clamped);
  // Returns the clamped position rather than 0 for success. Given a position inside a character,
  // GetKeyInputDrawStart reports that character's end instead, because the stored value was
  // rounded up.
  return clamped;
}

int GetKeyInputSelection(int* start, int* end, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  // With no selection both ends are reported as 0 and the call still succeeds, the same answer as
  // for an empty selection at the start.
  bool none = k->selectionStart == -1;
  if (start != nullptr) *start = none ? 0 : KeyInput_UnitsToNarrow(k->text, k->selectionStart);
  if (end != nullptr) *end = none ? 0 : KeyInput_UnitsToNarrow(k->text, k->selectionEnd);
  return 0;
}

int SetKeyInputSelection(int start, int end, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  // Only both values at -1 clear the selection; a single -1 is clamped to 0. The ends are stored
  // unsorted and the cursor does not move.
  if (start == -1 && end == -1) {
    k->selectionStart = k->selectionEnd = -1;
    return 0;
  }
  int n = KeyInput_UnitsToNarrow(k->text, k->length);
  k->selectionStart = KeyInput_NarrowToUnits(k->text, Clamp(start, 0, n));
  k->selectionEnd = KeyInput_NarrowToUnits(k->text, Clamp(end, 0, n));
  return 0;
}

int SetKeyInputClipArea(int left, int top, int right, int bottom, int handle) {
  KeyInputData* k = KeyInput_Find(handle);
  if (k == nullptr) return -1;
  k->ownAreaSet = 1;
  k->ownArea[0] = left;
  k->ownArea[1] = top;
  k->ownArea[2] = right;
  k->ownArea[3] = bottom;
  return 0;
}

int SetKeyInputRefuseWhenFull(int flag) {
  // Applies to all key inputs, and Insert acts on the value 1 only.
  T.refuseWhenFull = flag;
  return 0;
}

int KeyInput_DeleteSelection(KeyInputData* k) {
  if (k == nullptr || k->selectionStart == -1) return 0;
  int lo = k->selectionStart < k->selectionEnd ? k->selectionStart : k->selectionEnd;
  int hi = k->selectionStart < k->selectionEnd ? k->selectionEnd : k->selectionStart;
  // Both ends are held within the text, with hi not below lo, so RemoveUnits never gets a negative
  // count or a range past the end.
  lo = Clamp(lo, 0, k->length);
  hi = Clamp(hi, lo, k->length);
  k->cursor = lo;
  RemoveUnits(k, lo, hi - lo);
  k->selectionStart = k->selectionEnd = -1;
  if (k->drawStart > k->length) k->drawStart = k->length;
  return 0;
}

// ---------------------------------------------------------------- the per-frame step

int TextInput_ProcessFrame() {
  // Runs even when no key input is active.
  TextInput_RunReopenSequence();
  if (T.activeKeyInput == -1) return 0;
  KeyInputData* k = KeyInput_Find(T.activeKeyInput);
  if (k == nullptr) return -1;
  if (k->ended) return 0;
  TextInput_ApplyCompositionLimit();
  // Room for a surrogate pair, which is passed to Edit as one character.
  char16_t units[2];
  while (!k->ended) {
    // Must come before the read, which takes the character out of the buffer; afterwards the held
    // keys would be those of the following one.
    uint8_t held = TextInput_HeldAtNext();
    int n = ReadOneInputCharW(units, 1);
    if (n == 0) break;
    RestartBlink();
    // Pasted text queued by Edit is picked up by this same loop. Once Enter or Escape ends the
    // input, the loop leaves the remaining characters in the buffer.
    Edit(k, units, n, held);
  }
  return 0;
}
