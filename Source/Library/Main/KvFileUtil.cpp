// Korvan: small services of the file area: the text conversions every path
// function shares, the public setters of the archive settings, wildcard
// comparison of names and folder separators. Leans on KvChar and KvCharDefault.
#include <cstring>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvFileInternal.h"
#include "KvMemory.h"

// ---------------------------------------------------------------- text helpers

// Converts text into out when the whole of it fits; else out is left empty.
static int File_ConvertWhole(const void* text, TextEncodingId from, void* out, uint64_t outBytes, TextEncodingId to) {
  const int unit = Text_UnitBytes(to);
  if (out && unit > 0 && outBytes >= (uint64_t)unit) std::memset(out, 0, (size_t)unit);
  if (!text || !out) return -1;
  int64_t needed = Text_Convert(text, -1, from, nullptr, 0, to);
  if (needed <= 0 || (uint64_t)needed > outBytes) return -1;
  return Text_Convert(text, -1, from, out, outBytes, to) == needed ? 0 : -1;
}

int File_NarrowToWide(const char* text, WCHAR* out, uint64_t outBytes) {
  return File_ConvertWhole(text, GetNarrowEncoding(), out, outBytes, GetWideEncoding());
}

int File_WideToNarrow(const WCHAR* text, char* out, uint64_t outBytes) {
  return File_ConvertWhole(text, GetWideEncoding(), out, outBytes, GetNarrowEncoding());
}

char* File_CopyCounted(const char* text, int length, char* local) {
  if (!text || length < 0) length = 0;
  char* copy = local;
  if ((int64_t)length + 1 > KV_FILE_COUNTED_LOCAL_BYTES) {
    copy = (char*)KV_ALLOC((uint64_t)length + 16);
    if (!copy) return nullptr;
  }
  if (length > 0) std::memcpy(copy, text, (size_t)length);
  copy[length] = 0;
  return copy;
}

void File_ReleaseCounted(char* copy, const char* local) {
  if (copy && copy != local) KV_FREE(copy);
}

// ---------------------------------------------------------------- archive settings

int SetArchiveExtension(const char* extension) {
  WCHAR wide[1024];
  if (File_NarrowToWide(extension, wide, sizeof wide) != 0) return -1;
  return ArchiveLayer_SetExtension(wide);
}

int SetArchiveExtensionN(const char* extension, int length) {
  return File_CallCounted(extension, length, -1, SetArchiveExtension);
}

int SetArchiveKeyString(const char* keyString) { return ArchiveLayer_SetKeyString(keyString); }

int SetArchiveKeyStringN(const char* keyString, int length) {
  if (!keyString) return ArchiveLayer_SetKeyString(nullptr);
  return File_CallCounted(keyString, length, -1, ArchiveLayer_SetKeyString);
}

int SetArchivePlainFileFirst(int flag) { return ArchiveLayer_SetPlainFileFirst(flag); }

// ---------------------------------------------------------------- wildcards

// One pass with a single backtrack point: the last '*' seen takes one more
// unit of the name at each retry. That answers exactly as trying every split
// of every star would, without its exponential cost on hostile patterns. A
// star followed by more pattern never matches at the end of the name. Before
// any star the first difference decides the sign; after one, a miss is -1.
int Wildcard_CompareW(const WCHAR* name, const WCHAR* pattern) {
  const WCHAR* starPattern = nullptr;  // pattern after the last star
  const WCHAR* starName = nullptr;     // where that star's current try begins
  for (;;) {
    if (*pattern == u'*') {
      if (pattern[1] == 0) return 0;
      if (*name == 0) return -1;
      starPattern = ++pattern;
      starName = name;
      continue;
    }
    int miss = 0;  // 0 while matching, else the sign of the difference
    if (*pattern == 0) {
      if (*name == 0) return 0;
      miss = 1;
    } else if (*pattern == u'?') {
      if (*name == 0) miss = -1;
    } else if (*pattern != *name) {
      miss = (uint16_t)*name < (uint16_t)*pattern ? -1 : 1;
    }
    if (miss == 0) {
      ++pattern;
      ++name;
      continue;
    }
    if (!starPattern) return miss;
    // Retry the rest of the pattern one unit further on, while the name lasts.
    if (*++starName == 0) return -1;
    pattern = starPattern;
    name = starName;
  }
}

int Wildcard_Compare(const char* name, const char* pattern) {
  WCHAR wideName[1024], widePattern[1024];
  if (File_NarrowToWide(name, wideName, sizeof wideName) != 0) return -1;
  if (File_NarrowToWide(pattern, widePattern, sizeof widePattern) != 0) return -1;
  return Wildcard_CompareW(wideName, widePattern);
}

// ---------------------------------------------------------------- texts

// The last character is read as a character of the default char encoding:
// the second byte of a double-byte character (0x5C in Shift-JIS) is not a
// backslash. An empty text stays empty: a lone backslash would name the root
// instead of the current folder.
int Narrow_AppendBackslash(char* text, uint64_t bufferBytes) {
  if (!text || text[0] == 0) return 0;
  const TextEncodingId encoding = GetNarrowEncoding();
  uint32_t last = 0;
  for (const char* at = text; *at;) {
    int bytes = 0;
    last = Text_ReadChar(at, encoding, &bytes);
    if (bytes <= 0) bytes = 1;  // a broken character steps by one byte
    at += bytes;
  }
  if (last != u'\\') Narrow_AppendSized(text, bufferBytes, "\\");
  return 0;
}

int Wide_AppendBackslash(WCHAR* text, uint64_t bufferBytes) {
  if (!text || text[0] == 0) return 0;
  int length = Wide_LengthPlain(text);
  if (text[length - 1] != u'\\') Wide_AppendSized(text, bufferBytes, u"\\");
  return 0;
}

int Wide_LengthPlain(const WCHAR* text) {
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}
