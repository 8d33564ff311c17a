// Korvan: the application shell's platform-neutral half: the library's
// state record and switches, the last error, the tick conversions, random
// numbers and the profile (INI) reader. Leans on KvChar (encodings),
// KvBaseFunction (128-bit math), KvUseCLibRandom (Mersenne Twister) and the
// tracked allocator.
#include "KvSystem.h"

#include <cstring>

#include "KvBaseFunction.h"
#include "KvChar.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvThreadLayer.h"
#include "KvUseCLibRandom.h"

LibraryStateRecord LibraryState;

namespace {

// Guards the last error, which any thread's failing log call may record.
DebugCriticalSection* System_LastErrorLock() {
  static DebugCriticalSection lock;
  static const int ready = InitLock(&lock);  // once, thread-safe
  (void)ready;
  return &lock;
}

}  // namespace

// ---------------------------------------------------------------- switches

int IsLibraryRunning() { return LibraryState.running; }

int RequestQuit() {
  LibraryState.quitRequested = 1;
  return 0;
}

int IsQuitRequested() { return LibraryState.quitRequested; }

int ClearQuitRequest() {
  LibraryState.quitRequested = 0;
  return 0;
}

int SetWindowlessMode(int flag) {
  LibraryState.windowless = flag;
  if (flag == 1) LibraryState.noGraphics = 1;
  return 0;
}

int SetNoGraphicsMode(int flag) {
  LibraryState.noGraphics = flag;
  return 0;
}

int SetNoSoundMode(int flag) {
  LibraryState.noSound = flag;
  return 0;
}

int SetNoInputMode(int flag) {
  LibraryState.noInput = flag;
  return 0;
}

int IsNoGraphicsMode() { return LibraryState.noGraphics; }

int SetAsyncLoadMode(int flag) {
  LibraryState.asyncLoadMode = flag;
  return 0;
}

int IsAsyncLoadMode() { return LibraryState.asyncLoadMode != 0 ? 1 : 0; }
int GetAsyncLoadMode() { return IsAsyncLoadMode(); }

// ---------------------------------------------------------------- last error

int RecordLastError(int code, const char16_t* message) {
  DebugCriticalSection* lock = System_LastErrorLock();
  EnterLock(lock, __FILE__, __LINE__);
  LibraryState.lastErrorCode = code;
  LibraryState.lastErrorText[0] = 0;
  if (message != nullptr) {
    TextEncodingId wide = GetWideEncoding();
    Text_Convert(message, -1, wide, LibraryState.lastErrorText, sizeof LibraryState.lastErrorText, wide);
  }
  LeaveLock(lock);
  return 0;
}

int GetLastErrorCode() { return LibraryState.lastErrorCode; }

int CopyLastErrorText(void* buffer, int bufferBytes) {
  if (buffer == nullptr || bufferBytes <= 0) return 0;
  DebugCriticalSection* lock = System_LastErrorLock();
  EnterLock(lock, __FILE__, __LINE__);
  Text_Convert(LibraryState.lastErrorText, -1, GetWideEncoding(), buffer, static_cast<uint64_t>(bufferBytes),
               GetNarrowEncoding());
  LeaveLock(lock);
  return 0;
}

// ---------------------------------------------------------------- tick conversions
// A 64-bit product that would overflow goes through 128 bits.

uint64_t Clock_CountToTicks(uint64_t count, uint64_t unit, uint64_t frequency) {
  uint32_t product[4];
  MultiplyU64ToU128(frequency, count, product);
  if (product[2] == 0 && product[3] == 0) {
    return ((static_cast<uint64_t>(product[1]) << 32) | product[0]) / unit;
  }
  uint64_t quotient = 0;
  DivideU128ByU64(product, unit, &quotient);
  return quotient;
}

uint64_t Clock_TicksToCount(uint64_t ticks, uint64_t unit, uint64_t frequency) {
  // Below these the 64-bit product ticks x unit cannot overflow.
  uint64_t threshold = unit == 1000 ? 0x10000000000000ull : unit == 1000000 ? 0x10000000000ull : 0x100000000ull;
  if (frequency == 0) return 0;
  if (ticks < threshold) return ticks * unit / frequency;
  uint32_t product[4];
  MultiplyU64ToU128(ticks, unit, product);
  uint64_t quotient = 0;
  DivideU128ByU64(product, frequency, &quotient);
  return quotient;
}

uint64_t MsToTicks(uint64_t ms) { return Clock_CountToTicks(ms, 1000, GetTickFrequency()); }
uint64_t UsToTicks(uint64_t us) { return Clock_CountToTicks(us, 1000000, GetTickFrequency()); }
uint64_t NsToTicks(uint64_t ns) { return Clock_CountToTicks(ns, 1000000000, GetTickFrequency()); }
uint64_t TicksToMs(uint64_t ticks) { return Clock_TicksToCount(ticks, 1000, GetTickFrequency()); }
uint64_t TicksToUs(uint64_t ticks) { return Clock_TicksToCount(ticks, 1000000, GetTickFrequency()); }
uint64_t TicksToNs(uint64_t ticks) { return Clock_TicksToCount(ticks, 1000000000, GetTickFrequency()); }
uint64_t SecondsToTicks(uint64_t seconds) { return seconds * GetTickFrequency(); }

uint64_t TicksToSeconds(uint64_t ticks) {
  uint64_t frequency = GetTickFrequency();
  return frequency == 0 ? 0 : ticks / frequency;
}

int GetLocalDateTime(DateTimeRecord* dateTime) { return QueryDateTime(dateTime); }

int SleepThread(int milliseconds) {
  SleepMs(milliseconds < 0 ? 0u : static_cast<uint32_t>(milliseconds));
  return 0;
}

// ---------------------------------------------------------------- random numbers

int RandomUpTo(int max) {
  return static_cast<int>((static_cast<int64_t>(NextRandomMT()) * (static_cast<int64_t>(max) + 1)) >> 32);
}

uint32_t RandomRaw() { return NextRandomMT(); }

int SeedRandom(int seed) {
  SeedRandomMT(static_cast<uint32_t>(seed));
  return 0;
}

void* CreateRandomHandle(int seed) {
  auto* state = static_cast<MTRandomState*>(KV_ALLOC(sizeof(MTRandomState)));
  if (state == nullptr) {
    LogWriteUtf16(u"乱数ハンドル用のメモリの確保に失敗しました\n");
    return nullptr;
  }
  if (seed < 0) seed = static_cast<int>(NextRandomMT() >> 1);
  SeedRandomStateMT(state, static_cast<uint32_t>(seed));
  return state;
}

int DeleteRandomHandle(void* handle) {
  if (handle != nullptr) KV_FREE(handle);
  return 0;
}

int SeedRandomHandle(void* handle, int seed) {
  if (handle == nullptr) return -1;
  SeedRandomStateMT(static_cast<MTRandomState*>(handle), static_cast<uint32_t>(seed));
  return 0;
}

int RandomUpToWithHandle(void* handle, int max) {
  if (handle == nullptr) return -1;
  uint32_t r = NextRandomStateMT(static_cast<MTRandomState*>(handle));
  return static_cast<int>((static_cast<int64_t>(r) * (static_cast<int64_t>(max) + 1)) >> 32);
}

uint32_t RandomRawWithHandle(void* handle) {
  if (handle == nullptr) return 0;
  return NextRandomStateMT(static_cast<MTRandomState*>(handle));
}

int DoubleToInt(double value) { return static_cast<int>(DoubleToInt64(value)); }
int FloatToInt(float value) { return static_cast<int>(DoubleToInt64(static_cast<double>(value))); }

// ---------------------------------------------------------------- profile reader
namespace {

// The data, read character by character in its encoding. The caller's bytes
// are copied into a block with zero padding, so a character cut short by the
// end of the data is never read past it.
struct IniReader {
  const uint8_t* Pos;
  const uint8_t* End;
  TextEncodingId Encoding;
  int Unit;
};

// The character at the reader, its size through *size; 0 at the end.
uint32_t Ini_Peek(const IniReader& r, int* size) {
  if (r.Pos >= r.End) {
    *size = 0;
    return 0;
  }
  int bytes = 0;
  uint32_t code = Text_ReadChar(r.Pos, r.Encoding, &bytes);
  if (bytes <= 0 || r.Pos + bytes > r.End) {
    // Invalid or cut short: one unit of a character that means nothing here.
    bytes = r.Unit;
    code = 0xFFFFFFFFu;
  }
  if (r.Pos + bytes > r.End) bytes = static_cast<int>(r.End - r.Pos);
  *size = bytes;
  return code;
}

uint32_t Ini_Next(IniReader& r) {
  int size = 0;
  uint32_t code = Ini_Peek(r, &size);
  r.Pos += size;
  return code;
}

bool Ini_AtEnd(const IniReader& r) { return r.Pos >= r.End; }

uint32_t Ini_Current(const IniReader& r) {
  int size = 0;
  return Ini_Peek(r, &size);
}

bool Ini_IsBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r'; }
bool Ini_IsWhite(uint32_t c) { return Ini_IsBlank(c) || c == '\n'; }

void Ini_SkipBlanks(IniReader& r) {
  while (!Ini_AtEnd(r) && Ini_IsBlank(Ini_Current(r))) Ini_Next(r);
}

// Past the next LF (or to the end).
void Ini_SkipLine(IniReader& r) {
  while (!Ini_AtEnd(r) && Ini_Next(r) != '\n') {
  }
}

// Line start: white space and comment lines are skipped; returns the first
// character that decides the line (0 at the end of the data).
uint32_t Ini_LineStart(IniReader& r) {
  for (;;) {
    while (!Ini_AtEnd(r) && Ini_IsWhite(Ini_Current(r))) Ini_Next(r);
    if (Ini_AtEnd(r)) return 0;
    if (Ini_Current(r) != ';') return Ini_Current(r);
    Ini_SkipLine(r);
  }
}

// A name from the reader up to the first stop character: its bytes.
struct IniSpan {
  const uint8_t* Start;
  int64_t Bytes;
};

IniSpan Ini_Name(IniReader& r, bool keyName) {
  IniSpan span{r.Pos, 0};
  while (!Ini_AtEnd(r)) {
    uint32_t c = Ini_Current(r);
    if (Ini_IsWhite(c) || c == ']' || (keyName && c == '=')) break;
    Ini_Next(r);
  }
  span.Bytes = r.Pos - span.Start;
  return span;
}

bool Ini_SameName(const IniSpan& span, const uint8_t* name, int64_t nameBytes) {
  return span.Bytes == nameBytes && std::memcmp(span.Start, name, static_cast<size_t>(nameBytes)) == 0;
}

// The output in the default narrow encoding; sizes in units of that encoding.
struct IniWriter {
  uint8_t* Out;
  int64_t Size;  // output units
  int64_t Pos;   // units written
  TextEncodingId Source;
  TextEncodingId Target;
  int Unit;
  bool Full;
};

void Ini_Terminate(IniWriter& w, int64_t at) {
  std::memset(w.Out + at * w.Unit, 0, static_cast<size_t>(w.Unit));
}

// Writes one character of the data while it fits within `limit` units.
void Ini_Put(IniWriter& w, uint32_t code, int64_t limit) {
  if (w.Full || code == 0xFFFFFFFFu) return;
  uint32_t converted = w.Source == w.Target ? code : Text_ConvertChar(code, w.Source, w.Target);
  if (converted == 0) return;
  int64_t room = (limit - w.Pos) * w.Unit;
  if (room <= 0) {
    w.Full = true;
    return;
  }
  int bytes = Text_WriteCharSized(converted, w.Target, w.Out + w.Pos * w.Unit, static_cast<uint64_t>(room));
  if (bytes <= 0) {
    w.Full = true;
    return;
  }
  w.Pos += bytes / w.Unit;
}

// Writes the span's characters within `limit` units.
void Ini_PutSpan(IniWriter& w, const IniSpan& span, const IniReader& from, int64_t limit) {
  IniReader r{span.Start, span.Start + span.Bytes, from.Encoding, from.Unit};
  w.Full = false;
  while (!Ini_AtEnd(r)) Ini_Put(w, Ini_Next(r), limit);
}

// After writing one list entry: the terminators, and whether the list is
// full. `strict` is the section list's test (>=), the key list's is (>).
// Returns -1 to go on, else the result.
int64_t Ini_EndListEntry(IniWriter& w, bool sections) {
  bool full = sections ? w.Pos + 2 >= w.Size : w.Pos + 2 > w.Size;
  if (full) {
    Ini_Terminate(w, w.Size - 2);
    Ini_Terminate(w, w.Size - 1);
    return w.Size - 2;
  }
  Ini_Terminate(w, w.Pos);
  w.Pos += 1;
  if (w.Pos + 3 > w.Size) {
    Ini_Terminate(w, w.Pos);
    return sections ? w.Size : w.Size - 1;
  }
  return -1;
}

int64_t Ini_ListSections(IniReader& r, IniWriter& w) {
  if (w.Size < 2) return 0;
  for (;;) {
    uint32_t first = Ini_LineStart(r);
    if (first == 0) break;
    if (first == '[') {
      Ini_Next(r);
      Ini_SkipBlanks(r);
      if (!Ini_AtEnd(r) && !Ini_IsWhite(Ini_Current(r)) && Ini_Current(r) != ']') {
        IniSpan name = Ini_Name(r, false);
        Ini_PutSpan(w, name, r, w.Size);
        int64_t result = Ini_EndListEntry(w, true);
        if (result >= 0) return result;
      }
    }
    Ini_SkipLine(r);
  }
  Ini_Terminate(w, w.Pos);
  return w.Pos;
}

// Moves the reader past the header line of the section; false when absent.
bool Ini_FindSection(IniReader& r, const uint8_t* name, int64_t nameBytes) {
  for (;;) {
    uint32_t first = Ini_LineStart(r);
    if (first == 0) return false;
    if (first == '[') {
      Ini_Next(r);
      Ini_SkipBlanks(r);
      IniSpan found = Ini_Name(r, false);
      if (Ini_SameName(found, name, nameBytes)) {
        Ini_SkipLine(r);
        return true;
      }
    }
    Ini_SkipLine(r);
  }
}

// The value of the key in the current section: true with the span, false
// when the section ends or the key has no "=".
bool Ini_FindKey(IniReader& r, const uint8_t* key, int64_t keyBytes, IniSpan* value) {
  for (;;) {
    uint32_t first = Ini_LineStart(r);
    if (first == 0 || first == '[') return false;
    IniSpan name = Ini_Name(r, true);
    if (name.Bytes > 0 && Ini_SameName(name, key, keyBytes)) {
      Ini_SkipBlanks(r);
      uint32_t c = Ini_Current(r);
      if (Ini_AtEnd(r) || c == ';' || c == '\n') return false;
      if (c == '=') {
        Ini_Next(r);
        Ini_SkipBlanks(r);
        value->Start = r.Pos;
        while (!Ini_AtEnd(r) && Ini_Current(r) != '\r' && Ini_Current(r) != '\n') Ini_Next(r);
        value->Bytes = r.Pos - value->Start;
        return true;
      }
    }
    Ini_SkipLine(r);
  }
}

int64_t Ini_ListKeys(IniReader& r, IniWriter& w) {
  if (w.Size < 2) return 0;
  for (;;) {
    uint32_t first = Ini_LineStart(r);
    if (first == 0 || first == '[') break;
    IniSpan name = Ini_Name(r, true);
    Ini_SkipBlanks(r);
    if (name.Bytes > 0 && !Ini_AtEnd(r) && Ini_Current(r) == '=') {
      Ini_PutSpan(w, name, r, w.Size);
      int64_t result = Ini_EndListEntry(w, false);
      if (result >= 0) return result;
    }
    Ini_SkipLine(r);
  }
  Ini_Terminate(w, w.Pos);
  return w.Pos;
}

// Writes a terminated text of the data's encoding within size - 1 units.
int64_t Ini_PutValue(IniWriter& w, const IniSpan& span, const IniReader& from) {
  Ini_PutSpan(w, span, from, w.Size - 1);
  Ini_Terminate(w, w.Pos);
  return w.Pos;
}

// A name converted into the data's encoding: on the stack while it fits.
struct IniName {
  uint8_t Stack[512];
  uint8_t* Bytes = nullptr;
  int64_t Length = 0;  // bytes without the terminator
  bool Allocated = false;
  ~IniName() {
    if (Allocated) KV_FREE(Bytes);
  }
};

// 0, or -1 when the conversion buffer cannot be allocated.
int Ini_ConvertName(const char* text, TextEncodingId narrow, TextEncodingId data, IniName* out) {
  if (text == nullptr) return 0;
  int64_t length = static_cast<int64_t>(std::strlen(text));
  if (narrow == data) {
    out->Bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    out->Length = length;
    return 0;
  }
  int64_t size = length * 6 + 16;
  out->Bytes = out->Stack;
  if (size > static_cast<int64_t>(sizeof out->Stack)) {
    out->Bytes = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(size)));
    if (out->Bytes == nullptr) return -1;
    out->Allocated = true;
  }
  int64_t written = Text_Convert(text, -1, narrow, out->Bytes, static_cast<uint64_t>(size), data);
  int unit = Text_UnitBytes(data);
  out->Length = written > unit ? written - unit : 0;
  return 0;
}

}  // namespace

int GetPrivateProfileStringForMem(const char* section, const char* key, const char* defaultValue, char* output,
                                  int outputSize, const void* data, int dataSize, int encoding) {
  TextEncodingId narrow = GetNarrowEncoding();
  int unit = Text_UnitBytes(narrow);
  if (output == nullptr || outputSize < unit || unit <= 0) return 0;
  if (data == nullptr || dataSize < 0) dataSize = 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);

  TextEncodingId dataEncoding = encoding < 0 ? narrow : encoding;
  if (dataSize >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    dataEncoding = KV_ENCODING_UTF8;
    bytes += 3;
    dataSize -= 3;
  } else if (dataSize >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    dataEncoding = KV_ENCODING_UTF16LE;
    bytes += 2;
    dataSize -= 2;
  } else if (dataSize >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    dataEncoding = KV_ENCODING_UTF16BE;
    bytes += 2;
    dataSize -= 2;
  }
  int dataUnit = Text_UnitBytes(dataEncoding);
  if (dataUnit <= 0) return 0;

  IniName sectionName, keyName, defaultText;
  if (Ini_ConvertName(section, narrow, dataEncoding, &sectionName) < 0 ||
      Ini_ConvertName(key, narrow, dataEncoding, &keyName) < 0 ||
      Ini_ConvertName(defaultValue, narrow, dataEncoding, &defaultText) < 0) {
    return -1;
  }

  // The data with zero padding behind it.
  auto* copy = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(dataSize) + 8));
  if (copy == nullptr) return -1;
  if (dataSize > 0) std::memcpy(copy, bytes, static_cast<size_t>(dataSize));
  std::memset(copy + dataSize, 0, 8);

  IniReader r{copy, copy + dataSize, dataEncoding, dataUnit};
  IniWriter w{reinterpret_cast<uint8_t*>(output), outputSize / unit, 0, dataEncoding, narrow, unit, false};
  int64_t result = 0;
  bool useDefault = false;
  if (section == nullptr) {
    result = Ini_ListSections(r, w);
  } else if (!Ini_FindSection(r, sectionName.Bytes, sectionName.Length)) {
    useDefault = true;
  } else if (key != nullptr) {
    if (w.Size <= 1) {
      Ini_Terminate(w, 0);
      result = 0;
    } else {
      IniSpan value{};
      if (Ini_FindKey(r, keyName.Bytes, keyName.Length, &value)) {
        result = Ini_PutValue(w, value, r);
      } else {
        useDefault = true;
      }
    }
  } else {
    result = Ini_ListKeys(r, w);
  }
  if (useDefault) {
    IniSpan text{defaultText.Bytes, defaultValue == nullptr ? 0 : defaultText.Length};
    IniReader from{text.Start, text.Start + text.Bytes, dataEncoding, dataUnit};
    result = Ini_PutValue(w, text, from);
  }
  KV_FREE(copy);
  return static_cast<int>(result);
}

namespace {

// Decimal text with leading white space and an optional sign; 0 without digits.
int Ini_ParseInt(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int>(negative ? 0u - value : value);
}

// A text with an explicit length as a terminated copy: on the stack while it
// fits, else allocated.
struct CountedText {
  char Stack[512];
  char* Text = nullptr;
  bool Allocated = false;
  ~CountedText() {
    if (Allocated) KV_FREE(Text);
  }
  // false when the copy cannot be allocated
  bool Set(const char* text, int length) {
    if (text == nullptr) return true;
    if (length < 0) length = 0;
    Text = Stack;
    if (length + 1 > static_cast<int>(sizeof Stack)) {
      Text = static_cast<char*>(KV_ALLOC(static_cast<uint64_t>(length) + 16));
      if (Text == nullptr) return false;
      Allocated = true;
    }
    std::memcpy(Text, text, static_cast<size_t>(length));
    Text[length] = 0;
    return true;
  }
};

}  // namespace

int GetPrivateProfileIntForMem(const char* section, const char* key, int defaultValue, const void* data,
                               int dataSize, int encoding) {
  if (section == nullptr || key == nullptr) return defaultValue;
  char buffer[2048];
  int length = GetPrivateProfileStringForMem(section, key, nullptr, buffer, sizeof buffer, data, dataSize, encoding);
  if (length <= 0) return defaultValue;
  return Ini_ParseInt(buffer);
}

int GetPrivateProfileStringForMemN(const char* section, int sectionLength, const char* key, int keyLength,
                                   const char* defaultValue, int defaultLength, char* output, int outputSize,
                                   const void* data, int dataSize, int encoding) {
  CountedText s, k, d;
  if (!s.Set(section, sectionLength) || !k.Set(key, keyLength) || !d.Set(defaultValue, defaultLength)) return -1;
  return GetPrivateProfileStringForMem(s.Text, k.Text, d.Text, output, outputSize, data, dataSize, encoding);
}

int GetPrivateProfileIntForMemN(const char* section, int sectionLength, const char* key, int keyLength,
                                int defaultValue, const void* data, int dataSize, int encoding) {
  CountedText s, k;
  if (!s.Set(section, sectionLength) || !k.Set(key, keyLength)) return -1;
  return GetPrivateProfileIntForMem(s.Text, k.Text, defaultValue, data, dataSize, encoding);
}

int GetPrivateProfileStringFromFileN(const char* section, int sectionLength, const char* key, int keyLength,
                                     const char* defaultValue, int defaultLength, char* output, int outputSize,
                                     const char* filePath, int filePathLength, int encoding) {
  CountedText s, k, d, f;
  if (!s.Set(section, sectionLength) || !k.Set(key, keyLength) || !d.Set(defaultValue, defaultLength) ||
      !f.Set(filePath, filePathLength)) {
    return -1;
  }
  return GetPrivateProfileStringFromFile(s.Text, k.Text, d.Text, output, outputSize, f.Text, encoding);
}

int GetPrivateProfileIntFromFileN(const char* section, int sectionLength, const char* key, int keyLength,
                                  int defaultValue, const char* filePath, int filePathLength, int encoding) {
  CountedText s, k, f;
  if (!s.Set(section, sectionLength) || !k.Set(key, keyLength) || !f.Set(filePath, filePathLength)) return -1;
  return GetPrivateProfileIntFromFile(s.Text, k.Text, defaultValue, f.Text, encoding);
}
