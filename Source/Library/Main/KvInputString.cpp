// Korvan: the character buffer and the IME (see KvInputString.h). The
// window procedure queues characters here and hands over the IME messages;
// the application reads the buffer and the composition. Leans on the window
// area for the main window, the clocks and the pump, and the text encodings.
#include "KvInputString.h"

#include <cstring>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

// Typed characters are kept as UTF-16 units in a ring, and the state of the IME is mirrored beside
// them, all in this one record. Bytes in the narrow encoding are assembled into characters before
// they are queued; wide readers take units straight from the ring, while narrow readers convert
// one character into a small byte store and hand that out. IME messages fill the composition,
// clause, attribute and candidate copies, and confirmed text is queued like typing.
// TextInput_Initialize wipes the record, so units queued before it are lost.
TextInputStateRecord TextInputState;

namespace {

TextInputStateRecord& T = TextInputState;

// The key table: virtual key, editing code; ended by a pair of zeros.
const uint8_t kKeyTable[][2] = {{0x2E, 16}, {0x25, 29}, {0x27, 28}, {0x26, 30}, {0x28, 31},
                                {0x24, 26}, {0x23, 25}, {0x21, 23}, {0x22, 21}, {0, 0}};

// Outside the record: the re-entry guard of the open-status notice, whose
// handling pumps messages.
int g_openStatusGuard;

// The first half of a UTF-16 pair. Readers and counters treat it and the unit after it as one
// character.
bool IsLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Indices run from 0 to KV_INPUT_RING_UNITS inclusive, so the ring has one slot more than it may
// hold. That spare slot keeps a full ring distinct from an empty one, where both indices are
// equal.
int NextIndex(int index) { return index >= KV_INPUT_RING_UNITS ? 0 : index + 1; }
int PreviousIndex(int index) { return index <= 0 ? KV_INPUT_RING_UNITS : index - 1; }
bool RingEmpty() { return T.readIndex == T.writeIndex; }

TextEncodingId Narrow() { return GetNarrowEncoding(); }

// Bytes of `units` UTF-16 units (negative: up to the terminator) in the
// narrow encoding, without the terminator.
int NarrowBytes(const char16_t* text, int units) {
  // The count that comes back includes the terminator, which is one encoding unit wide. With two
  // Shift_JIS kana it is 5, less 1 gives 4.
  int64_t bytes = Text_Convert(text, units, KV_ENCODING_UTF16LE, nullptr, 0, Narrow());
  int unit = Text_UnitBytes(Narrow());
  return bytes > unit ? static_cast<int>(bytes - unit) : 0;
}

// Expected bytes of the narrow character that begins with this byte.
int NarrowLeadSize(uint8_t byte) {
  // Judged from the first byte alone, in the encoding set at this moment. For example 0x82 begins
  // a two-byte character in Shift_JIS, but counts as a single byte in UTF-8, where 0xE3 announces
  // three.
  switch (Narrow()) {
    case KV_ENCODING_SHIFTJIS:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1;
    case KV_ENCODING_GBK:
    case KV_ENCODING_UHC:
    case KV_ENCODING_BIG5:
      return byte >= 0x81 && byte <= 0xFE ? 2 : 1;
    case KV_ENCODING_UTF8:
      return byte >= 0xF0 && byte <= 0xF7 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    default:
      return 1;
  }
}

// Runs a pump's worth of messages; non-zero once the pump reports the end.
int Pump() { return RunMessagePump(); }

HWND MainWindow() { return GetAppWindow(); }

// Restarts the blink phase with the cursor shown, so that it does not vanish while the user is
// composing.
void RestartBlink() {
  T.blinkTime = ClockMs();
  T.cursorVisible = 1;
}

void LogCandidateAllocationFailure(uint32_t size) {
  char16_t line[256];
  Wide_Format(line, 256, u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
              static_cast<int>(size));
  LogWriteUtf16(line);
}

// Reads one composition string of the context into `destination` (room for
// `maxUnits` units plus the terminator); the units read.
int ReadCompositionString(HIMC context, DWORD index, char16_t* destination, int maxUnits) {
  if (WinApi.ImmGetCompositionStringW == nullptr) return 0;
  // The IMM counts in bytes and reports errors as negative numbers, which become zero units below.
  // It adds no terminator, hence the one written after the clamp; that is why the destination
  // needs maxUnits + 1 units.
  LONG bytes = WinApi.ImmGetCompositionStringW(context, index, destination, static_cast<DWORD>(maxUnits * 2));
  int units = bytes > 0 ? static_cast<int>(bytes / 2) : 0;
  if (units > maxUnits) units = maxUnits;
  destination[units] = 0;
  return units;
}

// The IMM candidate list of the context, copied (WM_IME_NOTIFY).
void CopyImmCandidates(HWND window) {
  if (WinApi.ImmGetContext == nullptr || WinApi.ImmGetCandidateListW == nullptr) return;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return;
  // Asking with no buffer yields the size needed. The list is variable in length: a 24-byte
  // header, then an offset table, then the texts.
  DWORD size = WinApi.ImmGetCandidateListW(context, 0, nullptr, 0);
  if (size < 24) {  // not even a list header: no list
    WinApi.ImmReleaseContext(window, context);
    return;
  }
  // The old copy goes only once a new list is known to exist, and before its pointer is
  // overwritten, since the record owns the block.
  TextInput_FreeCandidateList();
  T.candidateListSize = size;
  // A list that cannot be held is dropped: the composition goes on without
  // its candidates rather than the program ending over them.
  T.candidateList = static_cast<uint8_t*>(KV_ALLOC(size));
  if (T.candidateList == nullptr) {
    T.candidateListSize = 0;
    WinApi.ImmReleaseContext(window, context);
    LogCandidateAllocationFailure(size);
    return;
  }
  DWORD read = WinApi.ImmGetCandidateListW(context, 0, reinterpret_cast<CANDIDATELIST*>(T.candidateList), size);
  WinApi.ImmReleaseContext(window, context);
  if (read == 0) {
    // Nothing was filled in, so the block holds no usable list and must not stay visible to
    // CandidateCount.
    TextInput_FreeCandidateList();
    char16_t line[128];
    Wide_Format(line, 128, u"漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
    LogWriteUtf16(line);
  }
}

LRESULT DefaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return WinApi.DefWindowProcW != nullptr ? WinApi.DefWindowProcW(window, message, wParam, lParam) : 0;
}

// The flags say which parts of the composition changed, and one message may carry several. The
// strings are handled before the cursor, because the cursor is converted by walking the
// composition text just read.
void HandleComposition(HWND window, LPARAM flags) {
  if (WinApi.ImmGetContext == nullptr) return;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return;
  if (flags & GCS_COMPSTR) {
    TextInput_ClearComposition(KV_IME_READ_UNITS);
    ReadCompositionString(context, GCS_COMPSTR, T.composition, KV_IME_READ_UNITS);
  }
  if (flags & GCS_RESULTSTR) {
    // The composition array serves as scratch space for the confirmed text, which is then queued
    // unit by unit. Units that find the ring full are dropped, as the result of QueueInputCharW is
    // not looked at.
    TextInput_ClearComposition(KV_IME_READ_UNITS);
    int units = ReadCompositionString(context, GCS_RESULTSTR, T.composition, KV_IME_READ_UNITS);
    for (int i = 0; i < units && T.composition[i] != 0; ++i) QueueInputCharW(T.composition[i]);
    TextInput_ClearComposition(KV_IME_TEXT_UNITS + 1);
    // Confirming one part can leave another still being composed, so the array is filled again
    // with what remains. The candidates belonged to the confirmed text and go.
    ReadCompositionString(context, GCS_COMPSTR, T.composition, KV_IME_READ_UNITS);
    TextInput_FreeCandidateList();
  }
  if ((flags & GCS_CURSORPOS) && WinApi.ImmGetCompositionStringW != nullptr) {
    LONG position = WinApi.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
    // The IMM gives the cursor in UTF-16 units, but the record keeps it in characters. After one
    // surrogate pair and one kana the position 3 becomes 2.
    T.compositionCursor = CountCharsInUnitsW(T.composition, position > 0 ? static_cast<int>(position) : 0);
  }
  if ((flags & GCS_COMPCLAUSE) && WinApi.ImmGetCompositionStringW != nullptr) {
    std::memset(T.clauses, 0, sizeof T.clauses);
    LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_COMPCLAUSE, T.clauses, sizeof T.clauses);
    // Clauses arrive as four-byte boundaries, one more than there are clauses. Two clauses over
    // five units come as 0, 3, 5, which is 12 bytes, so the stored count is 3; QueryImeComposition
    // takes the one off again.
    T.clauseCount = bytes > 0 ? static_cast<int>(bytes / 4) : 0;
  }
  if ((flags & GCS_COMPATTR) && WinApi.ImmGetCompositionStringW != nullptr) {
    std::memset(T.attributes, 0, sizeof T.attributes);
    LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_COMPATTR, T.attributes, sizeof T.attributes);
    // One attribute byte per UTF-16 unit, so the byte count is the element count.
    T.attributeCount = bytes > 0 ? static_cast<int>(bytes) : 0;
  }
  WinApi.ImmReleaseContext(window, context);
}

void HandleOpenStatus(HWND window, WPARAM wParam, LPARAM lParam) {
  // The pump below can deliver another open-status notice. That nested one returns at once, and
  // the outer call reads the status after the pumping, so the latest state is still the one
  // recorded.
  if (g_openStatusGuard) return;
  g_openStatusGuard = 1;
  DefaultProcedure(window, WM_IME_NOTIFY, wParam, lParam);
  uint64_t start = ClockTicks();
  // Gives queued messages up to 2000 microseconds to run before the status is read, and stops
  // sooner if the pump reports the end.
  while (Pump() == 0 && TicksToUs(ClockTicks() - start) < 2000) {
  }
  g_openStatusGuard = 0;
  if (WinApi.ImmGetContext == nullptr) return;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return;
  T.imeOpen = WinApi.ImmGetOpenStatus(context) ? 1 : 0;
  WinApi.ImmReleaseContext(window, context);
}

// Reconversion of the active key input's text (WM_IME_REQUEST, IMR_RECONVERTSTRING).
LRESULT HandleReconvert(HWND window, KeyInputData* key, LPARAM lParam) {
  // A selection start of -1 means nothing is selected, and the whole text is offered.
  bool selected = key->selectionStart != -1;
  int start = 0, count = key->length;
  if (selected) {
    int a = key->selectionStart, b = key->selectionEnd;
    // The selection may have been made in either direction, so its ends are put in order. From 7
    // back to 3 gives start 3 and count 4; the end is exclusive.
    start = a < b ? a : b;
    count = a < b ? b - a : a - b;
  }
  // 32 bytes of RECONVERTSTRING header, then the text and its terminator. Five units need 6 * 2 +
  // 32 = 44 bytes.
  DWORD needed = static_cast<DWORD>((count + 1) * 2 + 32);
  // The IME asks twice: first with a null pointer to learn the size, then with a block of its own
  // to be filled.
  if (lParam == 0) return static_cast<LRESULT>(needed);
  RECONVERTSTRING* reconvert = reinterpret_cast<RECONVERTSTRING*>(lParam);
  if (reconvert->dwSize < needed) return 0;  // a block too small for the text is not written past
  char16_t* text = reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(reconvert) + 32);
  std::memcpy(text, key->text + start, static_cast<size_t>(count) * 2);
  text[count] = 0;
  // In this structure lengths count characters while offsets count bytes, which is why some values
  // here are doubled and others are not.
  reconvert->dwStrLen = static_cast<DWORD>(count);
  reconvert->dwStrOffset = 32;
  reconvert->dwTargetStrLen = 0;
  reconvert->dwTargetStrOffset = 0;
  if (!selected) {
    reconvert->dwCompStrOffset = static_cast<DWORD>(key->cursor * 2);
    reconvert->dwCompStrLen = static_cast<DWORD>(key->length);
  } else {
    reconvert->dwCompStrOffset = 0;
    reconvert->dwCompStrLen = static_cast<DWORD>(count);
  }
  if (WinApi.ImmGetContext == nullptr || WinApi.ImmSetCompositionStringW == nullptr) return 0;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return 0;
  // The query lets the IME move the range to boundaries it can convert, and it writes its choice
  // back into the block. The set request that follows then uses the adjusted range.
  WinApi.ImmSetCompositionStringW(context, SCS_QUERYRECONVERTSTRING, reconvert, reconvert->dwSize, nullptr, 0);
  if (WinApi.ImmSetCompositionStringW(context, SCS_SETRECONVERTSTRING, reconvert, reconvert->dwSize, nullptr, 0)) {
    if (!selected) {
      // With no selection of the user's own, the range chosen by the IME becomes the selection. A
      // byte offset of 6 and a length of 2 give 3 to 5. Both ends are clamped to the text, as the
      // values come from outside.
      int from = static_cast<int>(reconvert->dwCompStrOffset / 2);
      int to = from + static_cast<int>(reconvert->dwCompStrLen);
      from = from < 0 ? 0 : from > key->length ? key->length : from;
      to = to < from ? from : to > key->length ? key->length : to;
      key->selectionStart = from;
      key->selectionEnd = to;
      key->cursor = from;
    }
    // The IME now holds this text as its composition. Leaving it in the key input as well would
    // make it appear twice.
    KeyInput_DeleteSelection(key);
  }
  WinApi.ImmReleaseContext(window, context);
  return 0;
}

// The order is fixed by the mode number worked out in GetImeModeTextW, so entries cannot be moved
// without changing that choice.
const char16_t* const kModeTexts[5] = {u"全角カタカナ", u"半角カタカナ", u"全角ひらがな", u"全角英数", u"半角英数"};

// Reads a uint32 of the candidate-list copy.
uint32_t CandidateField(int offset) {
  uint32_t value = 0;
  std::memcpy(&value, T.candidateList + offset, 4);
  return value;
}

// The candidates of the copy that lie wholly inside it: their count, and
// each text (null for one that does not).
uint32_t CandidateCount() {
  if (T.candidateList == nullptr || T.candidateListSize < 24) return 0;
  // Offset 8 is the count the list claims. It is limited to the offset entries the copy has room
  // for: a copy of 40 bytes leaves (40 - 24) / 4 = 4, so a claimed 9 is taken as 4.
  uint32_t count = CandidateField(8);
  uint32_t room = (T.candidateListSize - 24) / 4;
  return count < room ? count : room;
}

const char16_t* CandidateText(uint32_t index) {
  // The offset table begins right after the header, one entry for each candidate, measured from
  // the start of the list. The index must be below CandidateCount.
  uint32_t offset = CandidateField(24 + 4 * static_cast<int>(index));
  // An odd offset would give a misaligned char16_t pointer, and one below 24 would point into the
  // header.
  if (offset < 24 || offset >= T.candidateListSize || (offset & 1) != 0) return nullptr;
  const char16_t* text = reinterpret_cast<const char16_t*>(T.candidateList + offset);
  uint32_t units = (T.candidateListSize - offset) / 2;
  for (uint32_t i = 0; i < units; ++i) {
    if (text[i] == 0) return text;
  }
  return nullptr;  // not terminated inside the copy
}

}  // namespace

int TextInput_CandidateCount() { return static_cast<int>(CandidateCount() > 0x7FFFFFFF ? 0x7FFFFFFF : CandidateCount()); }

const char16_t* TextInput_CandidateText(int index) {
  return index >= 0 && index < TextInput_CandidateCount() ? CandidateText(static_cast<uint32_t>(index)) : nullptr;
}

// The selected index as the list states it, not limited to the count. TextInput_CandidateText
// answers null for an index out of range.
uint32_t TextInput_CandidateSelection() { return CandidateCount() > 0 ? CandidateField(12) : 0; }

// ---------------------------------------------------------------- the character buffer

int QueueInputCharW(char16_t unit) { return TextInput_QueueHeld(unit, 0); }

// Returns -1 and leaves the ring as it was when full, so older input wins over newer. The held
// byte lies in a parallel array under the same index, so both must be written before the write
// index moves on.
int TextInput_QueueHeld(char16_t unit, uint8_t held) {
  if (NextIndex(T.writeIndex) == T.readIndex) return -1;
  T.ring[T.writeIndex] = unit;
  T.ringHeld[T.writeIndex] = held;
  T.writeIndex = NextIndex(T.writeIndex);
  return 0;
}

uint8_t TextInput_HeldAtNext() { return RingEmpty() ? 0 : T.ringHeld[T.readIndex]; }

// Puts text in front of what is already waiting, so it is read first. Returns how many units were
// taken, which can be fewer than asked for; the ones left out are at the end.
int TextInput_QueueAhead(const char16_t* units, int count) {
  // The distance from read to write, taken around the ring of KV_INPUT_RING_UNITS + 1 slots. With
  // the read index on the last slot and the write index at 2, three units wait.
  int waiting = (T.writeIndex - T.readIndex + KV_INPUT_RING_UNITS + 1) % (KV_INPUT_RING_UNITS + 1);
  int n = count < KV_INPUT_RING_UNITS - waiting ? count : KV_INPUT_RING_UNITS - waiting;
  if (n < 0) n = 0;
  if (n > 0 && n < count && IsLeadSurrogate(units[n - 1])) --n;  // its second unit finds no room
  // Walks from the last unit to the first because the read index moves backwards, leaving units[0]
  // where the next read begins.
  for (int i = n - 1; i >= 0; --i) {
    T.readIndex = PreviousIndex(T.readIndex);
    T.ring[T.readIndex] = units[i];
    T.ringHeld[T.readIndex] = 0;
  }
  return n;
}

// Collects bytes until the character announced by the first one is complete, then queues it as
// UTF-16. In Shift_JIS 0x82 is only stored, and the 0xA0 after it completes the character. The
// result is 0 in both cases.
int QueueInputChar(char byte) {
  if (T.assemblyCount >= 15) T.assemblyCount = 0;  // a character never needs that many bytes
  T.assembly[T.assemblyCount++] = byte;
  T.assembly[T.assemblyCount] = 0;
  int size = NarrowLeadSize(static_cast<uint8_t>(T.assembly[0]));
  if (size > 1 && T.assemblyCount < size) return 0;
  char16_t units[16];
  int64_t bytes = Text_Convert(T.assembly, T.assemblyCount, Narrow(), units, 32, KV_ENCODING_UTF16LE);
  // The converted size includes the terminator, which must not be queued. One kana gives 4 bytes,
  // thus one unit; a character outside the basic plane gives 6 bytes and two units.
  for (int64_t i = 0; i + 1 < bytes / 2; ++i) {
    QueueInputCharW(units[i]);  // units that find the buffer full are dropped
  }
  T.assemblyCount = 0;
  return 0;
}

// With remove at 0 the unit stays queued. A result of 0 means an empty ring, so it cannot be told
// from a queued zero.
char16_t ReadInputCharW(int remove) {
  if (RingEmpty()) return 0;
  char16_t unit = T.ring[T.readIndex];
  if (remove) T.readIndex = NextIndex(T.readIndex);
  return unit;
}

// Reads a whole character: 1 unit, 2 for a surrogate pair, or 0 when none is complete. The
// caller's buffer must hold two units, and a pair fills both, leaving no terminator.
int ReadOneInputCharW(char16_t* out, int remove) {
  char16_t scratch[2];
  if (out == nullptr) out = scratch;
  out[0] = out[1] = 0;
  if (RingEmpty()) return 0;
  out[0] = T.ring[T.readIndex];
  T.readIndex = NextIndex(T.readIndex);
  int result = 1;
  if (!IsInputControlCodeW(out[0]) && IsLeadSurrogate(out[0])) {
    if (RingEmpty()) {  // the half pair stays queued until its second unit arrives
      T.readIndex = PreviousIndex(T.readIndex);
      out[0] = 0;
      return 0;
    }
    out[1] = T.ring[T.readIndex];
    if (remove) T.readIndex = NextIndex(T.readIndex);
    result = 2;
  }
  // The first unit was stepped over above to reach the second; a peek undoes that one step, since
  // the second step is taken only on removal.
  if (!remove) T.readIndex = PreviousIndex(T.readIndex);
  return result;
}

// Hands out characters byte by byte in the narrow encoding. Even a peek moves the whole character
// from the ring to the byte store, after which the wide readers no longer see it, so mixing both
// kinds of reader on the same input needs care.
char ReadInputChar(int remove) {
  while (T.readOutCount == 0) {
    if (RingEmpty()) return 0;
    char16_t units[3] = {T.ring[T.readIndex], 0, 0};
    T.readIndex = NextIndex(T.readIndex);
    if (units[0] == 0) return 0;
    int count = 1;
    if (IsLeadSurrogate(units[0])) {
      if (!RingEmpty()) {
        units[1] = T.ring[T.readIndex];
        T.readIndex = NextIndex(T.readIndex);
      }
      count = 2;
    }
    int64_t bytes = Text_Convert(units, count, KV_ENCODING_UTF16LE, T.readOut, sizeof T.readOut, Narrow());
    // Leaves out the terminator. If nothing remains, the loop goes on to the next character
    // instead of returning an empty one.
    T.readOutCount = bytes > 1 ? static_cast<int>(bytes - 1) : 0;
  }
  char result = T.readOut[0];
  if (remove) {
    --T.readOutCount;
    // Moves the remaining bytes to the front, so the next byte to read is at index 0.
    std::memmove(T.readOut, T.readOut + 1, static_cast<size_t>(T.readOutCount));
  }
  return result;
}

int ReadOneInputChar(char* out, int remove) {
  // The peek loads the byte store if it is empty, so afterwards readOutCount is the size of the
  // character. If ReadInputChar already took its first byte, only the rest is returned here.
  char first = ReadInputChar(0);
  if (first == 0) {
    if (out != nullptr) out[0] = 0;
    return 0;
  }
  if (T.readOutCount == 1) {
    if (out != nullptr) out[0] = first;
    if (remove) ReadInputChar(1);
    return 1;
  }
  int count = T.readOutCount;
  // Copied without a terminator; the caller goes by the returned count.
  if (out != nullptr) std::memcpy(out, T.readOut, static_cast<size_t>(count));
  if (remove) T.readOutCount = 0;
  return count;
}

// Pumps before each look at the buffer, because the characters arrive through window messages.
// Since an empty buffer only repeats the loop, a result of 0 means that the pump has reported the
// end. The other three waiting calls follow the same pattern.
char16_t WaitInputCharW(int remove) {
  for (;;) {
    if (Pump() != 0) return 0;
    char16_t unit = ReadInputCharW(remove);
    if (unit != 0) return unit;
  }
}

char WaitInputChar(int remove) {
  for (;;) {
    if (Pump() != 0) return 0;
    char byte = ReadInputChar(remove);
    if (byte != 0) return byte;
  }
}

int WaitOneInputCharW(char16_t* out, int remove) {
  for (;;) {
    if (Pump() != 0) return 0;
    int count = ReadOneInputCharW(out, remove);
    if (count != 0) return count;
  }
}

int WaitOneInputChar(char* out, int remove) {
  for (;;) {
    if (Pump() != 0) return 0;
    int count = ReadOneInputChar(out, remove);
    if (count != 0) return count;
  }
}

int FlushInputChars() {
  // Messages still waiting may carry characters from before the flush. Pumping first, and again
  // between reads, brings them into the ring so that they are discarded too.
  if (Pump() == 0) {
    while (!RingEmpty() || T.readOutCount != 0) {
      if (ReadInputChar(1) == 0) break;
      if (Pump() != 0) break;
    }
  }
  // Half-assembled bytes and bytes left from a partly read character go as well, otherwise they
  // would join the next input.
  T.assemblyCount = 0;
  T.readOutCount = 0;
  T.readIndex = T.writeIndex = 0;
  HWND window = MainWindow();
  if (window != nullptr && T.imeInUse && T.imeOpen && WinApi.ImmGetContext != nullptr) {
    HIMC context = WinApi.ImmGetContext(window);
    if (context != nullptr) {
      // A composition in progress is unconfirmed input. The own copy is emptied and the IME is
      // told to drop its text, so that neither reappears after the flush.
      TextInput_ClearComposition(KV_IME_READ_UNITS);
      WinApi.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
      WinApi.ImmReleaseContext(window, context);
    }
  }
  return 0;
}

// Searches the editing codes, not the virtual keys: 29 is found, 13 is not. Code 0 never matches,
// as the loop stops at the closing pair before comparing it.
int IsInputControlCodeW(char16_t code) {
  for (int i = 0; kKeyTable[i][0] != 0 || kKeyTable[i][1] != 0; ++i) {
    if (kKeyTable[i][1] == code) return 1;
  }
  return 0;
}

// Goes through uint8_t so that a byte from 0x80 up is not sign-extended into 0xFF80 and above.
int IsInputControlCode(char code) { return IsInputControlCodeW(static_cast<char16_t>(static_cast<uint8_t>(code))); }

// ---------------------------------------------------------------- string positions

int CountStringChars(const char* text) {
  if (text == nullptr) return 0;
  int count = 0, size = 0;
  while (Text_ReadChar(text, Narrow(), &size) != 0) {
    text += size;
    ++count;
  }
  return count;
}

int CountStringCharsW(const char16_t* text) {
  if (text == nullptr) return 0;
  int count = 0;
  for (int i = 0; text[i] != 0; ++i, ++count) {
    // A pair counts once. The check of the next unit keeps a lone first half at the end from
    // carrying the index past the terminator.
    if (IsLeadSurrogate(text[i]) && text[i + 1] != 0) ++i;
  }
  return count;
}

// A character that begins before the limit counts whole, even if it ends beyond it. With two-byte
// characters a limit of 3 gives 2: the second begins at byte 2.
int CountCharsInUnits(const char* text, int units) {
  if (text == nullptr) return 0;
  int count = 0, passed = 0, size = 0;
  while (passed < units && Text_ReadChar(text + passed, Narrow(), &size) != 0) {
    passed += size;
    ++count;
  }
  return count;
}

int CountCharsInUnitsW(const char16_t* text, int units) {
  if (text == nullptr || units < 1) return 0;
  int count = 0, passed = 0;
  while (passed < units && text[passed] != 0) {
    passed += IsLeadSurrogate(text[passed]) && text[passed + 1] != 0 ? 2 : 1;
    ++count;
  }
  return count;
}

// The reverse of CountCharsInUnits: from a character number to its byte offset. A number beyond
// the text gives the offset of the terminator, and a negative one gives 0.
int UnitOffsetOfChar(const char* text, int chars) {
  if (text == nullptr) return 0;
  int passed = 0, size = 0;
  for (int i = 0; i < chars && Text_ReadChar(text + passed, Narrow(), &size) != 0; ++i) passed += size;
  return passed;
}

int UnitOffsetOfCharW(const char16_t* text, int chars) {
  if (text == nullptr) return 0;
  int passed = 0;
  for (int i = 0; i < chars && text[passed] != 0; ++i) {
    // For an A, a surrogate pair and a B, character 2 is the B and its offset is 1 + 2 = 3.
    passed += IsLeadSurrogate(text[passed]) && text[passed + 1] != 0 ? 2 : 1;
  }
  return passed;
}

namespace {

// Runs `plain` on a terminated copy of at most `length` bytes of `text`.
template <typename F>
int WithTerminatedCopy(const char* text, int length, F plain) {
  if (text == nullptr || length < 0) return 0;
  char stack[512];
  char* copy = stack;
  if (length + 1 > static_cast<int>(sizeof stack)) {
    copy = static_cast<char*>(KV_ALLOC(static_cast<uint64_t>(length) + 16));
    if (copy == nullptr) return -1;
  }
  int n = 0;
  while (n < length && text[n] != 0) {
    copy[n] = text[n];
    ++n;
  }
  std::memset(copy + n, 0, 4);
  int result = plain(copy);
  if (copy != stack) KV_FREE(copy);
  return result;
}

}  // namespace

int CountCharsInUnitsN(const char* text, int textLength, int units) {
  return WithTerminatedCopy(text, textLength, [units](const char* copy) { return CountCharsInUnits(copy, units); });
}

int UnitOffsetOfCharN(const char* text, int textLength, int chars) {
  return WithTerminatedCopy(text, textLength, [chars](const char* copy) { return UnitOffsetOfChar(copy, chars); });
}

// ---------------------------------------------------------------- IME

void TextInput_FreeCandidateList() {
  if (T.candidateList != nullptr) KV_FREE(T.candidateList);
  T.candidateList = nullptr;
  T.candidateListSize = 0;
}

void TextInput_ClearComposition(int units) {
  // Limits the wipe to the composition's text units and its terminator, whatever constant the
  // caller passes.
  if (units > KV_IME_TEXT_UNITS + 1) units = KV_IME_TEXT_UNITS + 1;
  std::memset(T.composition, 0, static_cast<size_t>(units) * 2);
}

// Brings the window in line with two separate requests: the application's setting and the switch
// of the key input. Either one is enough to keep the IME on. Unchanged state is left alone unless
// force is set.
int TextInput_RefreshImeUse(int force) {
  EnsureWinApiTable();
  int wanted = T.imeEnabled != 0 || T.keyInputImeSwitch != 0 ? 1 : 0;
  if (wanted == T.imeInUse && !force) return 0;
  HWND window = MainWindow();
  if (WinApi.WINNLSEnableIME != nullptr && window != nullptr) WinApi.WINNLSEnableIME(window, wanted);
  T.imeInUse = wanted;
  if (WinApi.ImmAssociateContext != nullptr && window != nullptr) {
    if (!wanted) {
      HIMC context = WinApi.ImmAssociateContext(window, nullptr);
      // Detaching returns the context that was attached, which is kept for switching back on. A
      // second detach returns null, and storing that would lose the only handle to the original.
      if (context != nullptr) T.savedContext = context;
    } else if (T.savedContext != nullptr) {
      WinApi.ImmAssociateContext(window, T.savedContext);
    }
  }
  // With the IME detached, an end message for the composition cannot be counted on, so the copies
  // are cleared here.
  if (!wanted) {
    TextInput_FreeCandidateList();
    TextInput_ClearComposition(KV_IME_READ_UNITS);
    T.compositionActive = 0;
  }
  return 0;
}

LRESULT TextInput_HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EnsureWinApiTable();
  KeyInputData* key = KeyInput_Find(T.activeKeyInput);
  // Set for each message that comes here, even one that is not acted on; CheckImeMessageArrived
  // reads and clears it.
  T.imeMessageArrived = 1;
  RestartBlink();
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      T.compositionActive = 1;
      T.compositionCursor = 0;
      // Answered without the default procedure, which would open the system's own composition
      // window. The text is kept in the record for the application to draw.
      return 0;
    case WM_IME_ENDCOMPOSITION:
      TextInput_ClearComposition(KV_IME_READ_UNITS);
      T.compositionActive = 0;
      return 0;
    case WM_IME_COMPOSITION:
      HandleComposition(window, lParam);
      return 0;
    case WM_IME_SETCONTEXT:
      // The zero in place of lParam removes the display flags, so the IME does not show its own
      // windows.
      return DefaultProcedure(window, message, wParam, 0);
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_OPENCANDIDATE:
        case IMN_CHANGECANDIDATE:
        case IMN_SETCANDIDATEPOS:
          // With a thread manager present the candidates are not taken from the IMM.
          if (T.threadManager == nullptr) CopyImmCandidates(window);
          return 0;
        case IMN_CLOSECANDIDATE:
          TextInput_FreeCandidateList();
          return 0;
        case IMN_SETOPENSTATUS:
          HandleOpenStatus(window, wParam, lParam);
          return 0;
        default:
          return DefaultProcedure(window, message, wParam, lParam);
      }
    case WM_IME_REQUEST:
      if (key == nullptr || wParam != IMR_RECONVERTSTRING) {
        DefaultProcedure(window, message, wParam, lParam);
        return 0;
      }
      return HandleReconvert(window, key, lParam);
    default:
      return 0;
  }
}

int SetImeEnabled(int flag) {
  T.imeEnabled = flag;
  TextInput_RefreshImeUse(0);
  return 0;
}

int GetImeEnabled() { return T.imeEnabled; }

int SetUseTextServices(int flag) {
  // Stored inverted, so a zeroed record means that text services are allowed. TextInput_Initialize
  // carries the value over, so it may be set beforehand.
  T.textServicesOff = flag ? 0 : 1;
  return 0;
}

int SetImeCompositionLimit(int bytes) {
  T.compositionByteLimit = bytes;
  return 0;
}

int SetImeLimitToKeyInputRoom(int flag) {
  T.limitToKeyInputRoom = flag;
  return 0;
}

int CheckImeMessageArrived() {
  int arrived = T.imeMessageArrived;
  T.imeMessageArrived = 0;
  return arrived;
}

int TextInput_IsImeInUse() { return T.imeInUse; }
int TextInput_IsImeOpen() { return T.imeOpen; }
int TextInput_IsComposing() { return T.compositionActive; }

// Only marks the request; TextInput_RunReopenSequence does the work later. Repeated requests
// before then merge into one.
void TextInput_RequestReopen() {
  if (T.imeInUse && T.imeOpen) T.reopenStep = 1;
}

// Closes and reopens the IME while keeping the text being composed. The steps fall through: a
// request at step 1 saves and cancels the text, closes, opens and puts the text back. Without a
// context nothing is done and the request is dropped.
void TextInput_RunReopenSequence() {
  if (T.reopenStep == 0) return;
  EnsureWinApiTable();
  HWND window = MainWindow();
  bool imm = WinApi.ImmGetContext != nullptr && window != nullptr;
  HIMC context = imm ? WinApi.ImmGetContext(window) : nullptr;
  if (T.reopenStep <= 1 && context != nullptr) {
    TextInput_ClearComposition(KV_IME_READ_UNITS);
    std::memset(T.savedComposition, 0, KV_IME_READ_UNITS * 2);
    // The text must be saved before the cancel on the next line, which empties the context.
    ReadCompositionString(context, GCS_COMPSTR, T.savedComposition, KV_IME_READ_UNITS);
    WinApi.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  }
  if (T.reopenStep <= 2 && context != nullptr) WinApi.ImmSetOpenStatus(context, FALSE);
  if (T.reopenStep <= 3 && context != nullptr) WinApi.ImmSetOpenStatus(context, TRUE);
  if (context != nullptr) {
    WinApi.ImmSetOpenStatus(context, TRUE);
    int length = 0;
    while (T.savedComposition[length] != 0) ++length;
    WinApi.ImmSetCompositionStringW(context, SCS_SETSTR, T.savedComposition, static_cast<DWORD>(length * 2), nullptr, 0);
    WinApi.ImmReleaseContext(window, context);
  }
  T.reopenStep = 0;
}

// Shortens the composition when it would overfill the active key input or exceed the set byte
// limit. Both are measured in narrow bytes, though the text is UTF-16. With neither limit in force
// it returns at once.
void TextInput_ApplyCompositionLimit() {
  KeyInputData* key = KeyInput_Find(T.activeKeyInput);
  if (key == nullptr || key->ended || (!T.limitToKeyInputRoom && T.compositionByteLimit == 0)) return;
  int held = NarrowBytes(key->text, key->length);
  int composing = NarrowBytes(T.composition, -1);
  int limit = 65536;
  bool cut = false;
  if (T.limitToKeyInputRoom && held + composing > key->maximum) {
    // With a maximum of 10, 7 bytes held and 6 being composed, 13 exceeds 10 and the limit becomes
    // 3. A byte limit of 4 is exceeded as well, but the smaller 3 stays.
    limit = key->maximum - held;
    cut = true;
  }
  if (T.compositionByteLimit != 0 && composing > T.compositionByteLimit) {
    if (T.compositionByteLimit < limit) limit = T.compositionByteLimit;
    cut = true;
  }
  if (!cut) return;
  EnsureWinApiTable();
  HWND window = MainWindow();
  if (window == nullptr || WinApi.ImmGetContext == nullptr) return;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return;
  char16_t current[KV_IME_READ_UNITS + 1];
  ReadCompositionString(context, GCS_COMPSTR, current, KV_IME_READ_UNITS);
  // Measured again on the text the context holds now, since the record's copy may be older.
  if (NarrowBytes(current, -1) > limit) {
    // The longest run of whole characters from the start whose narrow bytes fit.
    int units = 0, bytes = 0;
    while (current[units] != 0) {
      int step = IsLeadSurrogate(current[units]) && current[units + 1] != 0 ? 2 : 1;
      int size = NarrowBytes(current + units, step);
      // With a limit of 3 and two-byte characters, the first fits at 2 and the second would reach
      // 4, so one character stays. Characters are never cut in half.
      if (bytes + size > limit) break;
      bytes += size;
      units += step;
    }
    current[units] = 0;
    // The old composition is cancelled before the shortened one is set in its place.
    WinApi.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    WinApi.ImmSetCompositionStringW(context, SCS_SETSTR, current, static_cast<DWORD>(units * 2), nullptr, 0);
  }
  WinApi.ImmReleaseContext(window, context);
}

// Returns 0 with the text in the buffer, or -1 when the IME is off, closed or cannot be asked. The
// longest name has six characters, so the buffer needs at least seven units.
int GetImeModeTextW(char16_t* buffer) {
  if (!T.imeInUse || !T.imeOpen) return -1;
  EnsureWinApiTable();
  HWND window = MainWindow();
  // A mode that cannot be read is not made up from zeros.
  if (window == nullptr || WinApi.ImmGetContext == nullptr || WinApi.ImmGetConversionStatus == nullptr) return -1;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return -1;
  DWORD conversion = 0, sentence = 0;
  const BOOL read = WinApi.ImmGetConversionStatus(context, &conversion, &sentence);
  WinApi.ImmReleaseContext(window, context);
  if (!read) return -1;
  // Bit 1 stands for native input, 2 for katakana and 8 for full width. The order matters: 0x0B
  // also contains 0x03, so full-width katakana is tested before half-width. A value of 0x19 fails
  // both and matches 0x09, which gives mode 2, hiragana.
  int mode = (conversion & 0x0B) == 0x0B ? 0 : (conversion & 0x03) == 0x03 ? 1 : (conversion & 0x09) == 0x09 ? 2
             : (conversion & 0x08) ? 3 : 4;
  if (buffer != nullptr) Text_Copy(KV_ENCODING_UTF16LE, buffer, kModeTexts[mode]);
  return 0;
}

int GetImeModeText(char* buffer) {
  char16_t wide[64];
  int result = GetImeModeTextW(wide);
  if (result == -1) return -1;
  // The conversion is allowed 64 bytes, so the caller's buffer should be that large.
  if (buffer != nullptr) Text_Convert(wide, -1, KV_ENCODING_UTF16LE, buffer, 64, Narrow());
  return result;
}

// Builds a snapshot in the narrow encoding within a single block: the structure, clause entries,
// candidate pointers, the text, then the candidate texts. The record owns it, and the next call
// frees it even when that call returns null, so callers must neither free nor keep it.
ImeCompositionInfo* QueryImeComposition() {
  if (T.compositionInfo != nullptr) KV_FREE(T.compositionInfo);
  T.compositionInfo = nullptr;
  if (!T.imeInUse || !T.imeOpen || T.composition[0] == 0) return nullptr;
  const char16_t* text = T.composition;
  int units = 0;
  while (text[units] != 0) ++units;
  int unit = Text_UnitBytes(Narrow());
  uint64_t textBytes = static_cast<uint64_t>(NarrowBytes(text, units)) + static_cast<uint64_t>(unit);
  int clauseCount = T.clauseCount >= 2 ? T.clauseCount - 1 : 0;
  uint32_t candidates = CandidateCount();
  uint64_t candidateBytes = 0;
  for (uint32_t i = 0; i < candidates; ++i) {
    const char16_t* candidate = CandidateText(i);
    // A candidate that cannot be read still gets room for a terminator, so it appears as an empty
    // string and the numbering stays that of the list.
    candidateBytes += static_cast<uint64_t>(candidate != nullptr ? NarrowBytes(candidate, -1) : 0) + unit;
  }
  uint64_t size = sizeof(ImeCompositionInfo) + static_cast<uint64_t>(clauseCount) * sizeof(ImeClauseEntry) +
                  static_cast<uint64_t>(candidates) * sizeof(char*) + textBytes + candidateBytes;
  // The zeroed block leaves the clause and candidate pointers null when there are none, and
  // terminates the empty candidates.
  uint8_t* block = static_cast<uint8_t*>(KV_CALLOC(size));
  if (block == nullptr) {
    LogWriteUtf16(u"ＩＭＥ入力情報用のメモリの確保に失敗しました\n");
    return nullptr;
  }
  ImeCompositionInfo* info = reinterpret_cast<ImeCompositionInfo*>(block);
  uint8_t* at = block + sizeof(ImeCompositionInfo);
  if (clauseCount > 0) {
    info->clauses = reinterpret_cast<ImeClauseEntry*>(at);
    at += static_cast<uint64_t>(clauseCount) * sizeof(ImeClauseEntry);
  }
  if (candidates > 0) {
    info->candidates = reinterpret_cast<char**>(at);
    at += static_cast<uint64_t>(candidates) * sizeof(char*);
  }
  info->text = reinterpret_cast<char*>(at);
  Text_Convert(text, units, KV_ENCODING_UTF16LE, info->text, textBytes, Narrow());
  at += textBytes;
  // From characters to units to narrow bytes, so that the cursor is an offset into info->text.
  info->cursor = NarrowBytes(text, UnitOffsetOfCharW(text, T.compositionCursor));
  info->clauseCount = clauseCount;
  info->selectedClause = -1;
  for (int i = 0; i < clauseCount; ++i) {
    int from = T.clauses[i], to = T.clauses[i + 1];
    from = from < 0 ? 0 : from > units ? units : from;  // boundaries beyond the text end at it
    to = to < from ? from : to > units ? units : to;
    // Boundaries in units become byte positions. With 0, 3, 5 over five two-byte characters the
    // clauses are position 0 length 6 and position 6 length 4. A cursor after three characters is
    // at byte 6, so the selected clause is 1.
    info->clauses[i].position = NarrowBytes(text, from);
    info->clauses[i].length = NarrowBytes(text, to) - info->clauses[i].position;
    if (info->clauses[i].position == info->cursor && info->selectedClause == -1) info->selectedClause = i;
  }
  info->candidateCount = static_cast<int32_t>(candidates);
  info->selectedCandidate = candidates > 0 ? static_cast<int32_t>(CandidateField(12)) : 0;
  for (uint32_t i = 0; i < candidates; ++i) {
    const char16_t* candidate = CandidateText(i);
    info->candidates[i] = reinterpret_cast<char*>(at);
    // Must give the same size as the sum above, or the texts would run past the block.
    uint64_t bytes = static_cast<uint64_t>(candidate != nullptr ? NarrowBytes(candidate, -1) : 0) + unit;
    if (candidate != nullptr) Text_Convert(candidate, -1, KV_ENCODING_UTF16LE, at, bytes, Narrow());
    at += bytes;
  }
  bool converted = T.attributeCount > 0;
  // Attribute 0 marks input not yet converted, so a single one of them makes the whole composition
  // count as unconverted.
  for (int i = 0; i < T.attributeCount && i < 1024; ++i) converted = converted && T.attributes[i] != 0;
  info->converted = converted ? 1 : 0;
  T.compositionInfo = info;
  return info;
}

// Replaces the text of a running composition; without one nothing happens, and the result is 0
// either way. The check calls QueryImeComposition, which frees the previous snapshot, so pointers
// from an earlier query are invalid afterwards.
int SetImeCompositionW(const char16_t* text) {
  if (text == nullptr || QueryImeComposition() == nullptr) return 0;
  EnsureWinApiTable();
  HWND window = MainWindow();
  if (window == nullptr || WinApi.ImmGetContext == nullptr) return 0;
  HIMC context = WinApi.ImmGetContext(window);
  if (context == nullptr) return 0;
  TextInput_ClearComposition(KV_IME_TEXT_UNITS + 1);
  int units = 0;
  // Stops at KV_IME_TEXT_UNITS, leaving the last unit zero from the wipe as the terminator.
  while (units < KV_IME_TEXT_UNITS && text[units] != 0) {
    T.composition[units] = text[units];
    ++units;
  }
  WinApi.ImmSetCompositionStringW(context, SCS_SETSTR, T.composition, static_cast<DWORD>(units * 2), nullptr, 0);
  WinApi.ImmReleaseContext(window, context);
  return 0;
}

int SetImeCompositionN(const char* text, int length) {
  if (text == nullptr) return -1;
  // The wide copy only has to last for the call, as SetImeCompositionW copies the units into the
  // record. Here a null text or a failed conversion gives -1, unlike the wide form, which returns
  // 0.
  WideText wide(text, length);
  return wide.Ok() ? SetImeCompositionW(wide.Text) : -1;
}

int SetImeComposition(const char* text) { return SetImeCompositionN(text, -1); }

// ---------------------------------------------------------------- life cycle

int TextInput_Initialize() {
  EnsureWinApiTable();
  LogWriteUtf16(u"文字コードバッファの初期化を行います... ");
  // These settings may have been made before the library starts, so they are set aside and written
  // back after the wipe. The saved context is the only way to attach the IME again.
  int imeEnabled = T.imeEnabled, imeInUse = T.imeInUse, textServicesOff = T.textServicesOff;
  HIMC saved = T.savedContext;
  for (KeyInputData& key : T.keyInputs) {  // blocks of a run that was never shut down
    if (key.inUse && key.text != nullptr) KV_FREE(key.text);
  }
  // Blocks must be freed before the record is zeroed, which would lose their pointers. On a first
  // run the record is zero from static storage, so nothing is freed.
  TextInput_FreeCandidateList();
  if (T.compositionInfo != nullptr) KV_FREE(T.compositionInfo);
  std::memset(&T, 0, sizeof T);
  T.imeEnabled = imeEnabled;
  T.imeInUse = imeInUse;
  T.textServicesOff = textServicesOff;
  T.savedContext = saved;
  HWND window = MainWindow();
  // An earlier switch-off may have found no window yet and only noted the state. Now the context
  // is detached, and kept as in TextInput_RefreshImeUse.
  if (!T.imeInUse && window != nullptr && WinApi.ImmAssociateContext != nullptr) {
    HIMC context = WinApi.ImmAssociateContext(window, nullptr);
    if (context != nullptr) T.savedContext = context;
  }
  TextInput_ResetColours();
  TextInput_StartTextServices();
  T.blinkOn = 0;
  T.blinkTime = 0;
  T.blinkPeriod = 500;
  T.cursorVisible = 1;
  // Set after the wipe because these fields start at -1, not at the zero it leaves.
  T.activeKeyInput = -1;
  T.keyInputFont = -1;
  LogWriteUtf16(u"完了しました\n");
  return 0;
}

// Ends text services first, then frees the candidate copy and the composition snapshot. A pointer
// returned by QueryImeComposition is invalid from here on.
int TextInput_Terminate() {
  TextInput_EndTextServices();
  // The copies live only while the library runs; nothing reads them after shut-down.
  TextInput_FreeCandidateList();
  if (T.compositionInfo != nullptr) KV_FREE(T.compositionInfo);
  T.compositionInfo = nullptr;
  return 0;
}
