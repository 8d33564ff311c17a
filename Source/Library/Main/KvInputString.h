// Korvan: text input. The character buffer that the window procedure fills
// with typed characters and editing codes, the IME (the main window's input
// context, the composition with its clauses and cursor, the candidate list,
// the optional text-services sink) and the key-input handles (kind 9) that
// the per-frame step edits. Leans on the window area, the clocks, the
// clipboard, the text encodings and the input area's key states.
#pragma once

#include <windows.h>

#include <cstdint>

// ---------------------------------------------------------------- sizes and codes
constexpr int KV_INPUT_RING_UNITS = 1024;  // units the character buffer holds
constexpr int KV_IME_TEXT_UNITS = 1024;    // composition text room (plus the terminator)
constexpr int KV_IME_READ_UNITS = 512;     // units the IME writes at most
constexpr int KV_KEYINPUT_MAX = 256;
constexpr int KV_KEYINPUT_COLOURS = 23;

// Shift and Ctrl held at the message that queued a unit, as the character
// buffer records them with the unit; without KV_HELD_KNOWN nothing is known
// (units queued by the program, or a paste's text).
constexpr uint8_t KV_HELD_KNOWN = 0x80;
constexpr uint8_t KV_HELD_SHIFT = 0x01;
constexpr uint8_t KV_HELD_CTRL = 0x02;

// Editing codes below 32 that the window procedure queues for keys.
constexpr char16_t KV_CTRL_COPY = 3;
constexpr char16_t KV_CTRL_BACKSPACE = 8;
constexpr char16_t KV_CTRL_TAB = 9;
constexpr char16_t KV_CTRL_ENTER = 13;
constexpr char16_t KV_CTRL_DELETE = 16;
constexpr char16_t KV_CTRL_PAGEDOWN = 21;
constexpr char16_t KV_CTRL_PASTE = 22;
constexpr char16_t KV_CTRL_PAGEUP = 23;
constexpr char16_t KV_CTRL_CUT = 24;
constexpr char16_t KV_CTRL_END = 25;
constexpr char16_t KV_CTRL_HOME = 26;
constexpr char16_t KV_CTRL_ESCAPE = 27;
constexpr char16_t KV_CTRL_RIGHT = 28;
constexpr char16_t KV_CTRL_LEFT = 29;
constexpr char16_t KV_CTRL_UP = 30;
constexpr char16_t KV_CTRL_DOWN = 31;

// ---------------------------------------------------------------- records
struct D_ITfThreadMgrEx;
namespace Korvan {
class KV_UIElementSink;
}

// One key input: a text field of `maximum` narrow bytes edited from the keyboard.
struct KeyInputData {
  int32_t inUse;
  int32_t check;  // 0..254
  int32_t ended;
  int32_t cancelled;
  int32_t length;  // UTF-16 units
  int32_t maximum;  // narrow code units; also the text's capacity in UTF-16 units
  int32_t selectionStart, selectionEnd;  // unit indices, -1 = none
  int32_t drawStart;
  int32_t cursor;
  char16_t* text;     // maximum + 1 units, always terminated
  char* narrowBuffer;  // maximum x 2 + 2 bytes
  uint64_t narrowBufferSize;
  int32_t cancelValid;
  int32_t singleByteOnly;
  int32_t numberOnly;
  int32_t doubleByteOnly;
  int32_t newlineOn;
  int32_t ownAreaSet;
  int32_t ownArea[4];  // left, top, right, bottom
};

// One clause of the composition in narrow code units.
struct ImeClauseEntry {
  int32_t position;
  int32_t length;
};

// What QueryImeComposition hands out; one block, valid until the next call.
struct ImeCompositionInfo {
  char* text;                // the composition in the narrow encoding
  int32_t cursor;            // narrow code units before the composition cursor
  ImeClauseEntry* clauses;   // null with fewer than two boundaries
  int32_t clauseCount;
  int32_t selectedClause;    // -1 when no clause starts at the cursor
  int32_t candidateCount;
  char** candidates;         // null when none
  int32_t selectedCandidate;
  int32_t converted;         // 1 when every attribute byte is non-zero
};

struct TextInputStateRecord {
  char assembly[16];  // narrow bytes of a character being assembled, then 0
  int32_t assemblyCount;
  char readOut[16];  // narrow form of the character being handed out
  int32_t readOutCount;
  char16_t ring[KV_INPUT_RING_UNITS + 1];
  int32_t readIndex, writeIndex;  // 0..1024
  int32_t compositionActive;
  int32_t compositionCursor;  // characters
  char16_t composition[KV_IME_TEXT_UNITS + 1];
  char16_t savedComposition[KV_IME_TEXT_UNITS + 1];
  uint8_t* candidateList;  // copy in the IMM layout, or null
  uint32_t candidateListSize;
  int32_t imeEnabled;  // kept
  int32_t keyInputImeSwitch;
  int32_t imeInUse;  // kept
  HIMC savedContext;  // kept
  int32_t imeOpen;
  int32_t limitToKeyInputRoom;
  int32_t compositionByteLimit;
  int32_t reopenStep;
  ImeCompositionInfo* compositionInfo;
  int32_t textServicesOff;  // kept
  int32_t clauses[1024];
  int32_t clauseCount;
  uint8_t attributes[1024];
  int32_t attributeCount;
  int32_t imeMessageArrived;
  int32_t colours[KV_KEYINPUT_COLOURS];
  int32_t colourSet[3];  // colours 7, 12 and 18
  int32_t refuseWhenFull;
  int32_t blinkOn, blinkTime, blinkPeriod, cursorVisible;
  int32_t activeKeyInput;  // handle, -1 none
  int32_t keyInputFont;    // -1 = the default font
  KeyInputData keyInputs[KV_KEYINPUT_MAX];
  int32_t nextCheck;
  D_ITfThreadMgrEx* threadManager;
  Korvan::KV_UIElementSink* sink;
  int32_t uiElementDepth;
  uint32_t sinkCookie;
  uint8_t ringHeld[KV_INPUT_RING_UNITS + 1];  // beside each unit of the ring: the KV_HELD_ bits of its message
};
extern TextInputStateRecord TextInputState;

// ---------------------------------------------------------------- the character buffer
// Results 0 on success, -1 on failure, unless stated.
int QueueInputCharW(char16_t unit);  // -1 when the buffer is full
int QueueInputChar(char byte);       // always 0
// QueueInputCharW for the window procedure: the unit with the KV_HELD_ bits
// of the message it came from.
int TextInput_QueueHeld(char16_t unit, uint8_t held);
// The KV_HELD_ bits recorded with the next unit to be read (0 when the
// buffer is empty).
uint8_t TextInput_HeldAtNext();
// Puts `count` units ahead of the units waiting, so they are read next and
// in order; as many as the buffer has room for, never half a surrogate
// pair. The number put.
int TextInput_QueueAhead(const char16_t* units, int count);
char16_t ReadInputCharW(int remove);  // 0 when empty
char16_t WaitInputCharW(int remove);  // 0 when the pump reports the end
char ReadInputChar(int remove);
char WaitInputChar(int remove);
// 1 or 2 units of the next character, 0 when none is complete.
int ReadOneInputCharW(char16_t* out, int remove);
int WaitOneInputCharW(char16_t* out, int remove);
// Bytes of the next narrow character, 0 when none.
int ReadOneInputChar(char* out, int remove);
int WaitOneInputChar(char* out, int remove);
int FlushInputChars();
int IsInputControlCode(char code);
int IsInputControlCodeW(char16_t code);

// ---------------------------------------------------------------- string positions
int CountStringChars(const char* text);
int CountStringCharsW(const char16_t* text);
int CountCharsInUnits(const char* text, int units);
int CountCharsInUnitsW(const char16_t* text, int units);
int CountCharsInUnitsN(const char* text, int textLength, int units);
int UnitOffsetOfChar(const char* text, int chars);
int UnitOffsetOfCharW(const char16_t* text, int chars);
int UnitOffsetOfCharN(const char* text, int textLength, int chars);

// ---------------------------------------------------------------- IME
LRESULT TextInput_HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Applies the IME in-use state (the IME switch or the key-input switch) to
// the main window; with force 0 only when it changed.
int TextInput_RefreshImeUse(int force);
int SetImeEnabled(int flag);
int GetImeEnabled();
int SetUseTextServices(int flag);  // takes effect at the next initialisation
int SetImeCompositionLimit(int bytes);  // 0: none
int SetImeLimitToKeyInputRoom(int flag);
int CheckImeMessageArrived();
ImeCompositionInfo* QueryImeComposition();
int GetImeModeTextW(char16_t* buffer);  // -1 when the IME is not in use, not open, or its mode cannot be read
int GetImeModeText(char* buffer);
int SetImeCompositionW(const char16_t* text);
int SetImeComposition(const char* text);
int SetImeCompositionN(const char* text, int length);

// For the window: the IME in use, the IME open (as its last open-status
// notice told), a composition active.
int TextInput_IsImeInUse();
int TextInput_IsImeOpen();
int TextInput_IsComposing();
// The window became active: a used, open IME is closed and reopened by the next frame step.
void TextInput_RequestReopen();

// The frame step's first two parts (KvInputString.cpp), run by TextInput_ProcessFrame.
void TextInput_RunReopenSequence();
void TextInput_ApplyCompositionLimit();

int TextInput_Initialize();
int TextInput_Terminate();

// The text-services set-up and tear-down (KvInputStringTsf.cpp).
void TextInput_StartTextServices();
void TextInput_EndTextServices();
// The candidate-list copy: the candidates that lie wholly inside it, the
// text of one (null when it does not lie inside it) and the selection.
int TextInput_CandidateCount();
const char16_t* TextInput_CandidateText(int index);
uint32_t TextInput_CandidateSelection();
// Frees the candidate-list copy.
void TextInput_FreeCandidateList();
// Clears `units` units of the composition text.
void TextInput_ClearComposition(int units);

// ---------------------------------------------------------------- key inputs
int CreateKeyInput(int maximum, int cancelValid, int singleByteOnly, int numberOnly, int doubleByteOnly,
                   int newlineOn);
int DestroyKeyInput(int handle);
int TextInput_DeleteAllKeyInputs();
int ActivateKeyInput(int handle);
int GetActiveKeyInput();
int ResumeKeyInput(int handle);
int GetKeyInputStatus(int handle);
int GetKeyInputText(char* buffer, int handle);
int GetKeyInputTextW(char16_t* buffer, int handle);
int SetKeyInputTextW(const char16_t* text, int handle);
int SetKeyInputText(const char* text, int handle);
int SetKeyInputTextN(const char* text, int length, int handle);
int SetKeyInputInt(int value, int handle);
int SetKeyInputFloat(float value, int handle);
int GetKeyInputInt(int handle);
float GetKeyInputFloat(int handle);
int GetKeyInputCursor(int handle);
int SetKeyInputCursor(int position, int handle);
int GetKeyInputDrawStart(int handle);
int SetKeyInputDrawStart(int position, int handle);
int GetKeyInputSelection(int* start, int* end, int handle);
int SetKeyInputSelection(int start, int end, int handle);
int SetKeyInputClipArea(int left, int top, int right, int bottom, int handle);
int SetKeyInputRefuseWhenFull(int flag);
int TextInput_ProcessFrame();
int KeyInput_DeleteSelection(KeyInputData* record);

// The record of a handle that validates, else null.
KeyInputData* KeyInput_Find(int handle);
// Positions: units <-> narrow code units; the kind of a unit position (0 a
// one-unit character starts there, 1 a pair starts, 2 second unit of a pair,
// -1 past the end).
int KeyInput_UnitsToNarrow(const char16_t* text, int units);
int KeyInput_NarrowToUnits(const char16_t* text, int narrow);
int KeyInput_UnitKind(const char16_t* text, int index);

// ---------------------------------------------------------------------------
// Wrapped text (KvInputWrappedText.cpp): text drawn or measured inside the
// draw area, going on at its left edge on the next line. Selection: units
// from the smaller index up to the larger; a start of -1 selects nothing.
// Font -1 is the default font. 0, or -1 when a narrow form cannot convert.
int DrawWrappedTextW(int x, int y, int lineAdvance, const WCHAR* text, int length, uint32_t color,
                     uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                     int selStart, int selEnd, int draw, int* outX, int* outY, int* outLines);
int DrawCharWrappedTextW(int x, int y, int scale, double rateX, double rateY, int lineAdvance, const WCHAR* text,
                         int length, uint32_t color, uint32_t edgeColor, int font, uint32_t selBack,
                         uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int draw, int* outX,
                         int* outY, int* outLines);
int DrawWordWrappedTextW(int x, int y, int scale, double rateX, double rateY, int lineAdvance, const WCHAR* text,
                         int length, uint32_t color, uint32_t edgeColor, int font, uint32_t selBack,
                         uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int draw, int* outX,
                         int* outY, int* outLines);
int DrawWrappedText(int x, int y, int lineAdvance, const char* text, uint32_t color, uint32_t edgeColor, int font,
                    uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd, int* outLines);
int DrawWrappedTextN(int x, int y, int lineAdvance, const char* text, int64_t length, uint32_t color,
                     uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                     int selStart, int selEnd, int* outLines);
int DrawCharWrappedText(int x, int y, int lineAdvance, const char* text, uint32_t color, uint32_t edgeColor,
                        int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd,
                        int* outLines);
int DrawCharWrappedTextN(int x, int y, int lineAdvance, const char* text, int64_t length, uint32_t color,
                         uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                         int selStart, int selEnd, int* outLines);
int DrawWordWrappedText(int x, int y, int lineAdvance, const char* text, uint32_t color, uint32_t edgeColor,
                        int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge, int selStart, int selEnd,
                        int* outLines);
int DrawWordWrappedTextN(int x, int y, int lineAdvance, const char* text, int64_t length, uint32_t color,
                         uint32_t edgeColor, int font, uint32_t selBack, uint32_t selColor, uint32_t selEdge,
                         int selStart, int selEnd, int* outLines);
// Positions after the first `length` units of the converted text.
int GetWrappedTextPosition(int x, int y, int lineAdvance, const char* text, int length, int* outX, int* outY,
                           int font, int* outLines);
int GetCharWrappedTextPosition(int x, int y, int lineAdvance, const char* text, int length, int* outX, int* outY,
                               int font, int* outLines);
int GetWordWrappedTextPosition(int x, int y, int lineAdvance, const char* text, int length, int* outX, int* outY,
                               int font, int* outLines);
int DrawWrappedBox(int x1, int y1, int x2, int y2, int lineAdvance, uint32_t color, int fill);

// ---------------------------------------------------------------------------
// Drawing of text input (KvInputStringDraw.cpp).

// One composition draw's layout, one block: this header, then the lines,
// then the cells. The last cell is the text's terminator (units 0).
struct CompositionCell {
  int32_t x, y;
  char16_t text[3];  // the character's one or two units and a terminator
  int16_t units;
  int16_t target;  // 1: the character belongs to the clause being converted
  int16_t width;
};
struct CompositionLine {
  int32_t width;
  CompositionCell* first;
  int32_t count;
};
struct CompositionLayout {
  int32_t lineCount;
  CompositionLine* lines;
  int32_t cellCount;
  CompositionCell* cells;
};

// 0; -1 for a bad or ended handle or an empty draw area.
int TextInput_DrawKeyInput(int x, int y, int scale, double rateX, double rateY, int handle, int showCandidates);
int DrawKeyInput(int x, int y, int handle, int showCandidates);
int DrawKeyInputScaled(int x, int y, double rateX, double rateY, int handle, int showCandidates);
// 0; -1 when the IME is not in use or not open, or the layout cannot be held.
int TextInput_DrawComposition(int x, int y, int scale, double rateX, double rateY, int pageSize, int showCandidates);
int DrawImeComposition(int x, int y, int pageSize, int showCandidates);
int DrawImeCompositionScaled(int x, int y, double rateX, double rateY, int pageSize, int showCandidates);
// Lays out the composition's first `units` units from (x, y): the bytes the
// block needs; fills the block when one is given.
int TextInput_LayoutComposition(int x, int y, int scale, double rateX, double rateY, int lineHeight, const RECT* area,
                                int units, int font, CompositionLayout* block, int* outCells, int* outLines);
int DrawImeModeText(int x, int y);
int SetKeyInputColorByIndex(int index, int colour);  // -1 for an index outside 0..22
int ResetKeyInputColor(int index);
void TextInput_ResetColours();  // all 23 to their defaults, the set-flags cleared
// 17 colours, -1 = keep (arguments 12 to 15 restore their fixed colour instead).
int SetKeyInputColors(int64_t c1, int64_t c2, int64_t c3, int64_t c4, int64_t c5, int64_t c6, int64_t c7, int64_t c8,
                      int64_t c9, int64_t c10, int64_t c11, int64_t c12, int64_t c13, int64_t c14, int64_t c15,
                      int64_t c16, int64_t c17);
int SetKeyInputCursorBlink(int flag);
int SetKeyInputCursorBlinkPeriod(int milliseconds);
int SetKeyInputFont(int font);

// ---------------------------------------------------------------------------
// Modal line input (KvInputStringModal.cpp): 1 entered, 2 cancelled, 0 when
// no key input could be made, -1 when the library is ending.
int InputLineCustomW(int x, int y, int maximum, char16_t* buffer, int cancelValid, int singleByteOnly,
                     int numberOnly, int doubleByteOnly, int newlineOn, int showCandidates);
int InputLineCustom(int x, int y, int maximum, char* buffer, int cancelValid, int singleByteOnly, int numberOnly,
                    int doubleByteOnly, int newlineOn, int showCandidates);
int InputSingleByteLine(int x, int y, int maximum, char* buffer, int cancelValid);
int InputSingleByteLineW(int x, int y, int maximum, char16_t* buffer, int cancelValid);
int InputLine(int x, int y, int maximum, char* buffer, int cancelValid);
int InputLineW(int x, int y, int maximum, char16_t* buffer, int cancelValid);
// The number entered; minimum - 1 when the library is ending, maximum + 1 when cancelled.
int InputNumber(int x, int y, int maximum, int minimum, int cancelValid);
