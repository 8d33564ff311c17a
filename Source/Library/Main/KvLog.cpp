// Korvan: the text log: settings, start and stop, the core writer and the
// writers by encoding. Leans on KvLogWin for the file, on KvChar for the
// conversions, on KvSystem for the clock, date and last error, and on the
// tracked allocator for long lines.
#include "KvLog.h"

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvLogWin.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "KvWinAPIWrap.h"

#include <atomic>

namespace {

constexpr int kNameUnits = 256;     // 512 bytes with the terminator
constexpr int kFolderUnits = 1536;  // 3072 bytes with the terminator
constexpr int kPathUnits = 1536;    // the path of every open, 3072 bytes
constexpr int kLongestChosenName = 32;  // "Log.txt" or the dated name, with room
constexpr int kLineStackUnits = 1024;
constexpr int kTextStackBytes = 1024;

struct LogSettings {
  int Opened;
  int TimeStampsOff;
  int OutputOff;
  int LibraryMessagesOff;
  int StartTime;
  char16_t FileName[kNameUnits];
  char16_t Folder[kFolderUnits];
  int DatedName;
  char16_t ActiveFileName[kNameUnits];
  std::atomic<int> Depth;
  int OpenLine;
  DebugCriticalSection Lock;
  int Utf8;
};

LogSettings g_log;

int Log_Length(const char16_t* text) { return Text_Length(KV_ENCODING_UTF16LE, text); }

// Copies a terminated wide text of known length.
void Log_Store(char16_t* destination, const char16_t* source, int length) {
  for (int i = 0; i < length; ++i) destination[i] = source[i];
  destination[length] = 0;
}

// Appends units at *end within capacity units (terminator included); false
// when they do not fit.
bool Log_Append(char16_t* buffer, int* end, int capacity, const char16_t* text) {
  int length = Log_Length(text);
  if (*end + length + 1 > capacity) return false;
  Log_Store(buffer + *end, text, length);
  *end += length;
  return true;
}

// Decimal digits of value at out; returns the units written.
int Log_WriteDecimal(char16_t* out, int value) {
  char16_t digits[12];
  int n = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int written = 0;
  if (value < 0) out[written++] = u'-';
  while (n > 0) out[written++] = digits[--n];
  return written;
}

// The current directory for a log without a folder of its own. The path
// layer's current directory takes its place once the path layer exists.
bool Log_ReadCurrentDirIntoFolder() {
  char16_t directory[1024];
  DWORD written = WinAPI_GetCurrentDirectoryW(1024, directory);
  if (written == 0 || written >= 1024) return false;
  Log_Store(g_log.Folder, directory, static_cast<int>(written));
  return true;
}

// Folder, "\" unless it ends in "\" or "/", and the active file name; the
// folder is first filled with the current directory when empty. False when
// the path cannot be built.
bool Log_BuildPath(char16_t* path) {
  if (g_log.Folder[0] == 0 && !Log_ReadCurrentDirIntoFolder()) return false;
  int end = 0;
  path[0] = 0;
  if (!Log_Append(path, &end, kPathUnits, g_log.Folder)) return false;
  char16_t last = end > 0 ? path[end - 1] : 0;
  if (last != u'\\' && last != u'/' && !Log_Append(path, &end, kPathUnits, u"\\")) return false;
  return Log_Append(path, &end, kPathUnits, g_log.ActiveFileName);
}

// "Log", year, month, day, hour, minute and second joined by "_", ".txt".
void Log_ChooseDatedName(char16_t* name) {
  DateTimeRecord now;
  QueryDateTime(&now);
  const int fields[6] = {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second};
  int end = 0;
  Log_Append(name, &end, kNameUnits, u"Log");
  for (int i = 0; i < 6; ++i) {
    if (i > 0) name[end++] = u'_';
    end += Log_WriteDecimal(name + end, fields[i]);
  }
  name[end] = 0;
  Log_Append(name, &end, kNameUnits, u".txt");
}

// A text on its way to LogWrite or a setter: used as it is when it already
// is wide text, else converted into a stack buffer (length + 16 <= 512) or a
// tracked block of (length + 16) * 2 bytes.
struct LogWideText {
  char16_t Stack[kTextStackBytes / 2];
  char16_t* Block = nullptr;
  const char16_t* Text = nullptr;
  LogWideText() = default;
  LogWideText(const LogWideText&) = delete;
  LogWideText& operator=(const LogWideText&) = delete;
  ~LogWideText() {
    if (Block != nullptr) TrackedFree(Block);
  }
};

// length < 0: terminated. always: convert even a wide text (one with an
// explicit length is not terminated). False when the block cannot be
// allocated.
bool Log_ToWide(LogWideText* out, const void* text, int length, TextEncodingId encoding, bool always) {
  if (text == nullptr) return true;
  TextEncodingId wide = GetWideEncoding();
  if (encoding == wide && !always) {
    out->Text = static_cast<const char16_t*>(text);
    return true;
  }
  if (length < 0) length = Text_Length(encoding, text);
  uint64_t size = sizeof out->Stack;
  char16_t* buffer = out->Stack;
  if (length + 16 > 512) {
    size = (static_cast<uint64_t>(length) + 16) * 2;
    buffer = static_cast<char16_t*>(TrackedAlloc(size, __FILE__, __LINE__));
    if (buffer == nullptr) return false;
    out->Block = buffer;
  }
  buffer[0] = 0;
  Text_Convert(text, length, encoding, buffer, size, wide);
  out->Text = buffer;
  return true;
}

int Log_WriteIn(int kind, int errorCode, const void* text, int length, TextEncodingId encoding, bool always) {
  LogWideText wide;
  if (!Log_ToWide(&wide, text, length, encoding, always)) return -1;
  return LogWrite(kind, errorCode, wide.Text);
}

// The file name and folder are read by writers under the locks; setters
// change them under the allocator lock, which every writer holds.
int Log_SetName(const char16_t* name) {
  int length = name != nullptr ? Log_Length(name) : 0;
  if ((length + 1) * 2 > kNameUnits * 2) return -1;
  Memory_Lock(__FILE__, __LINE__);
  int folder = Log_Length(g_log.Folder);
  int result = -1;
  if (folder == 0 || folder + 1 + length + 1 <= kPathUnits) {
    Log_Store(g_log.FileName, name != nullptr ? name : u"", length);
    result = 0;
  }
  Memory_Unlock();
  return result;
}

int Log_SetFolder(const char16_t* folder) {
  int length = folder != nullptr ? Log_Length(folder) : 0;
  if ((length + 1) * 2 > kFolderUnits * 2) return -1;
  Memory_Lock(__FILE__, __LINE__);
  int name = Log_Length(g_log.FileName);
  if (name < kLongestChosenName) name = kLongestChosenName;
  int result = -1;
  if (length + 1 + name + 1 <= kPathUnits) {
    Log_Store(g_log.Folder, folder != nullptr ? folder : u"", length);
    result = 0;
  }
  Memory_Unlock();
  return result;
}

int Log_SetNameIn(const void* name, int length, TextEncodingId encoding, bool always) {
  LogWideText wide;
  if (!Log_ToWide(&wide, name, length, encoding, always)) return -1;
  return Log_SetName(wide.Text);
}

int Log_SetFolderIn(const void* folder, int length, TextEncodingId encoding, bool always) {
  LogWideText wide;
  if (!Log_ToWide(&wide, folder, length, encoding, always)) return -1;
  return Log_SetFolder(wide.Text);
}

// The built line: prefix unless the last line is open, then the text with
// each LF written as CR LF up to the first LF that already follows a CR.
int Log_BuildLine(char16_t* line, const char16_t* text, int length, int depth) {
  int n = 0;
  if (g_log.OpenLine == 0) {
    if (g_log.TimeStampsOff == 0) {
      n += Log_WriteDecimal(line + n, ClockMs() - g_log.StartTime);
      line[n++] = u':';
    }
    for (int i = 0; i < depth; ++i) line[n++] = u'\t';
  }
  bool convert = true;
  for (int i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c == u'\n' && convert) {
      if (i > 0 && text[i - 1] == u'\r') {
        convert = false;
      } else {
        line[n++] = u'\r';
      }
    }
    line[n++] = c;
  }
  line[n] = 0;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- core

int LogWrite(int kind, int errorCode, const char16_t* text) {
  int result = errorCode != 0 ? -1 : 0;
  if (errorCode != 0) RecordLastError(errorCode, text);
  if (g_log.OutputOff != 0) return result;
  if (kind == KV_LOG_LIBRARY && g_log.LibraryMessagesOff != 0) return result;
  if (text == nullptr) return result;

  // Lock order: the allocator's lock, then the log's (see Memory_Lock).
  Memory_Lock(__FILE__, __LINE__);
  if (g_log.Opened == 0 && (LogStart() < 0 || g_log.Opened == 0)) {
    Memory_Unlock();
    return -1;
  }
  EnterLock(&g_log.Lock, __FILE__, __LINE__);
  int length = Log_Length(text);
  int depth = g_log.Depth.load(std::memory_order_relaxed);
  // Prefix (at most 12 units), tabs, every unit possibly doubled, terminator.
  int64_t units = static_cast<int64_t>(depth) + 16 + 2 * static_cast<int64_t>(length);
  char16_t stack[kLineStackUnits];
  char16_t* line = stack;
  if (units > kLineStackUnits - 1) {
    line = static_cast<char16_t*>(TrackedAlloc(static_cast<uint64_t>(units) * 2, nullptr, -1));
    if (line == nullptr) {
      LeaveLock(&g_log.Lock);
      Memory_Unlock();
      return -1;
    }
  }
  int built = Log_BuildLine(line, text, length, depth);
  if (built > 0) {
    g_log.OpenLine = line[built - 1] != u'\n' ? 1 : 0;
    char16_t path[kPathUnits];
    if (Log_BuildPath(path)) LogPlatform_Write(path, line);
  }
  if (line != stack) TrackedFree(line);
  LeaveLock(&g_log.Lock);
  Memory_Unlock();
  return result;
}

int LogStart() {
  Memory_Lock(__FILE__, __LINE__);
  if (g_log.Opened != 0 || g_log.OutputOff != 0) {
    Memory_Unlock();
    return 0;
  }
  if (g_log.FileName[0] != 0) {
    Log_Store(g_log.ActiveFileName, g_log.FileName, Log_Length(g_log.FileName));
  } else if (g_log.DatedName == 1) {
    Log_ChooseDatedName(g_log.ActiveFileName);
  } else {
    Log_Store(g_log.ActiveFileName, u"Log.txt", 7);
  }
  char16_t path[kPathUnits];
  if (!Log_BuildPath(path)) {
    Memory_Unlock();
    return -1;
  }
  InitLock(&g_log.Lock);
  g_log.Utf8 = 1;
  if (LogPlatform_Open(path) < 0) {
    DeleteLock(&g_log.Lock);
    Memory_Unlock();
    return -1;
  }
  g_log.Depth.store(0);
  g_log.OpenLine = 0;
  g_log.StartTime = ClockMs();
  g_log.Opened = 1;
  Memory_Unlock();
  return 0;
}

int LogStop() {
  Memory_Lock(__FILE__, __LINE__);
  if (g_log.Opened != 0) {
    LogPlatform_Close();
    DeleteLock(&g_log.Lock);
    g_log.Opened = 0;
  }
  Memory_Unlock();
  return 0;
}

// ---------------------------------------------------------------- writers

int LogWriteAppText(const char* text) {
  return Log_WriteIn(KV_LOG_APP, 0, text, -1, GetNarrowEncoding(), false);
}

int LogWriteAppTextN(const char* text, int length) {
  if (length < 0) length = 0;
  return Log_WriteIn(KV_LOG_APP, 0, text, length, GetNarrowEncoding(), true);
}

int LogAppError(const char* text) {
  Log_WriteIn(KV_LOG_APP, 0, text, -1, GetNarrowEncoding(), false);
  return -1;
}

int LogWriteShiftJis(const char* text) {
  return Log_WriteIn(KV_LOG_LIBRARY, 0, text, -1, KV_ENCODING_SHIFTJIS, false);
}

int LogWriteUtf16(const char16_t* text) {
  return Log_WriteIn(KV_LOG_LIBRARY, 0, text, -1, KV_ENCODING_UTF16LE, false);
}

int LogWriteWide(const char16_t* text) { return LogWrite(KV_LOG_LIBRARY, 0, text); }

int LogErrorShiftJis(int errorCode, const char* text) {
  return Log_WriteIn(KV_LOG_LIBRARY, errorCode, text, -1, KV_ENCODING_SHIFTJIS, false);
}

int LogErrorUtf16(int errorCode, const char16_t* text) {
  return Log_WriteIn(KV_LOG_LIBRARY, errorCode, text, -1, KV_ENCODING_UTF16LE, false);
}

int LogErrorWide(int errorCode, const char16_t* text) { return LogWrite(KV_LOG_LIBRARY, errorCode, text); }

// ---------------------------------------------------------------- formatting writers

namespace {

constexpr int kFormatBytes = 2048;
constexpr int kFormatUnits = 2048;
constexpr int kUtf16FormatUnits = 1024;

// Formats a narrow text into 2048 bytes, with a line break when asked and
// room is left; false when the formatter fails.
bool Log_FormatNarrow(char* buffer, TextEncodingId encoding, const char* format, va_list args, bool lineBreak) {
  buffer[0] = 0;
  TextEncodingId narrow = GetNarrowEncoding();
  if (Text_VFormat(encoding, 0, encoding == KV_ENCODING_SHIFTJIS ? KV_ENCODING_SHIFTJIS : narrow, GetWideEncoding(),
                   buffer, kFormatBytes, format, args) < 0) {
    return false;
  }
  if (lineBreak) Text_AppendSized(encoding, buffer, kFormatBytes, "\n");
  return true;
}

// A UTF-16 format: plain %s and %c take UTF-16 text, char arguments the
// default char encoding. units is the buffer's size.
bool Log_FormatWide(char16_t* buffer, int units, const char16_t* format, va_list args, bool lineBreak) {
  buffer[0] = 0;
  if (Text_VFormat(KV_ENCODING_UTF16LE, 1, GetNarrowEncoding(), GetWideEncoding(), buffer, units, format, args) < 0) {
    return false;
  }
  if (lineBreak) Text_AppendSized(KV_ENCODING_UTF16LE, buffer, static_cast<uint64_t>(units) * 2, u"\n");
  return true;
}

int Log_VPrintfApp(const char* format, va_list args, bool lineBreak) {
  char buffer[kFormatBytes];
  if (!Log_FormatNarrow(buffer, GetNarrowEncoding(), format, args, lineBreak)) return -1;
  return LogWriteAppText(buffer);
}

int Log_VPrintfUtf16(int errorCode, const char16_t* format, va_list args) {
  char16_t buffer[kUtf16FormatUnits];
  if (!Log_FormatWide(buffer, kUtf16FormatUnits, format, args, true)) return -1;
  return LogErrorUtf16(errorCode, buffer);
}

int Log_VPrintfKind(int kind, int errorCode, const char16_t* format, va_list args) {
  char16_t buffer[kFormatUnits];
  if (!Log_FormatWide(buffer, kFormatUnits, format, args, true)) return -1;
  return LogWrite(kind, errorCode, buffer);
}

}  // namespace

int LogVPrintfApp(const char* format, va_list args) { return Log_VPrintfApp(format, args, true); }

int LogAppErrorVPrintf(const char* format, va_list args) {
  Log_VPrintfApp(format, args, false);
  return -1;
}

int LogAppErrorVPrintfLn(const char* format, va_list args) {
  Log_VPrintfApp(format, args, true);
  return -1;
}

int Log_VPrintfWide(const char16_t* format, va_list args, int lineBreak) {
  char16_t buffer[kFormatUnits];
  if (!Log_FormatWide(buffer, kFormatUnits, format, args, lineBreak == 1)) return -1;
  return LogWriteWide(buffer);
}

// The variable-argument writers hand their list on.
#define KV_LOG_VARIADIC(call, last) \
  va_list args;                      \
  va_start(args, last);              \
  int result = call;                 \
  va_end(args);                      \
  return result;

int LogPrintfApp(const char* format, ...) { KV_LOG_VARIADIC(LogVPrintfApp(format, args), format) }

int LogAppErrorPrintf(const char* format, ...) { KV_LOG_VARIADIC(LogAppErrorVPrintf(format, args), format) }

int LogAppErrorPrintfLn(const char* format, ...) { KV_LOG_VARIADIC(LogAppErrorVPrintfLn(format, args), format) }

int LogPrintfShiftJis(const char* format, ...) {
  char buffer[kFormatBytes];
  va_list args;
  va_start(args, format);
  bool formatted = Log_FormatNarrow(buffer, KV_ENCODING_SHIFTJIS, format, args, true);
  va_end(args);
  return formatted ? LogWriteShiftJis(buffer) : -1;
}

int LogPrintfUtf16(const char16_t* format, ...) { KV_LOG_VARIADIC(Log_VPrintfUtf16(0, format, args), format) }

int LogPrintfWide(const char16_t* format, ...) {
  KV_LOG_VARIADIC(Log_VPrintfKind(KV_LOG_LIBRARY, 0, format, args), format)
}

// The narrow result is handed on as Shift-JIS text.
int LogErrorPrintfNarrow(int errorCode, const char* format, ...) {
  char buffer[kFormatBytes];
  va_list args;
  va_start(args, format);
  bool formatted = Log_FormatNarrow(buffer, GetNarrowEncoding(), format, args, true);
  va_end(args);
  return formatted ? LogErrorShiftJis(errorCode, buffer) : -1;
}

int LogErrorPrintfUtf16(int errorCode, const char16_t* format, ...) {
  KV_LOG_VARIADIC(Log_VPrintfUtf16(errorCode, format, args), format)
}

int LogErrorPrintfWide(int errorCode, const char16_t* format, ...) {
  KV_LOG_VARIADIC(Log_VPrintfKind(KV_LOG_LIBRARY, errorCode, format, args), format)
}

int LogPrintfKind(int kind, int errorCode, const char16_t* format, ...) {
  KV_LOG_VARIADIC(Log_VPrintfKind(kind, errorCode, format, args), format)
}
#undef KV_LOG_VARIADIC

// ---------------------------------------------------------------- settings

int LogSetFileName(const char* name) { return Log_SetNameIn(name, -1, GetNarrowEncoding(), false); }

int LogSetFileNameN(const char* name, int length) {
  return Log_SetNameIn(name, length < 0 ? 0 : length, GetNarrowEncoding(), true);
}

int LogSetFileNameWide(const char16_t* name) { return Log_SetName(name); }

int LogSetFolder(const char* folder) { return Log_SetFolderIn(folder, -1, GetNarrowEncoding(), false); }

int LogSetFolderN(const char* folder, int length) {
  return Log_SetFolderIn(folder, length < 0 ? 0 : length, GetNarrowEncoding(), true);
}

int LogSetFolderWide(const char16_t* folder) { return Log_SetFolder(folder); }

int LogSetOutput(int flag) {
  g_log.OutputOff = flag == 0 ? 1 : 0;
  return 0;
}

int LogSetLibraryMessages(int flag) {
  g_log.LibraryMessagesOff = flag == 0 ? 1 : 0;
  return 0;
}

int LogSetTimeStamps(int flag) {
  g_log.TimeStampsOff = flag == 0 ? 1 : 0;
  return 0;
}

int LogSetDatedName(int value) {
  g_log.DatedName = value;
  return 0;
}

int LogIndent() {
  g_log.Depth.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int LogOutdent() {
  int depth = g_log.Depth.load(std::memory_order_relaxed);
  while (depth > 0 && !g_log.Depth.compare_exchange_weak(depth, depth - 1, std::memory_order_relaxed)) {
  }
  return 0;
}

int AppLogIndent() { return LogIndent(); }

int AppLogOutdent() { return LogOutdent(); }
