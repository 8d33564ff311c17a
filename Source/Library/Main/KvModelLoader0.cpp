// Korvan: DirectX .x files, text and uncompressed binary with 32- or 64-bit
// floats. The parse makes one object per data object of a known template
// with the template's values, skips the other templates, and resolves
// references by name once the whole file is read; the build then turns the
// objects into frames, materials, textures, meshes, skin weights and
// animation sets of a ReadModel. Every read stays inside the image: a list
// or value cut by the end of the data, and an index outside its table,
// fail the load with a message.
#include "KvModelLoader0.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KvCharDefault.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelReadNumber.h"

namespace {

// Indexed by kind, so the order has to follow the XFILE_KIND_ constants, and a new kind needs its
// entry at the matching place. An empty text marks a kind that the search by name cannot find.
const char* const kKindNames[XFILE_KIND_COUNT] = {
    "", "", "Coords2d", "Matrix4x4", "ColorRGBA", "ColorRGB", "Material", "TextureFilename", "MeshFace",
    "MeshTextureCoords", "MeshNormals", "MeshMaterialList", "IndexedColor", "MeshVertexColors", "Mesh",
    "FrameTransformMatrix", "Frame", "FloatKeys", "TimedFloatKeys", "AnimationKey", "AnimationOption",
    "Animation", "AnimationSet", "XSkinMeshHeader", "SkinWeights", "", "", "", ""};

// Braces and quotes are not separators, so "Frame{" arrives as one token and the parser has to
// take it apart itself.
constexpr char kDefaultSeparators[] = " \r\n\t,;";
// A longer number is cut to 79 characters, but the cursor still moves past all of it.
constexpr int kValueBytes = 80;
constexpr int kStringBytes = 256;
constexpr int kTemplateNameBytes = 256;
constexpr uint64_t kFaceStorageLimit = uint64_t{1} << 30;  // bytes of one mesh's face tables

// Binary token codes.
constexpr int kTokenName = 1;
constexpr int kTokenString = 2;
constexpr int kTokenInteger = 3;
constexpr int kTokenGuid = 5;
constexpr int kTokenIntegerList = 6;
constexpr int kTokenFloatList = 7;
constexpr int kTokenOpenBrace = 10;
constexpr int kTokenCloseBrace = 11;

// Tells the first byte of a two-byte Shift-JIS character. The scanners step over both bytes,
// because the second can equal an ASCII sign: a trail byte 0x7D would otherwise count as '}' and
// upset the block depth.
bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

int LowerAscii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Builds the value byte by byte, so neither the alignment of the position nor the byte order of
// the host matters: 01 02 00 00 gives 513.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The memory belongs to the list's chain and goes with XFile_ReleaseObjects. A size of 0 is raised
// to 1, so an empty array is not mistaken for a failed allocation.
void* ChainAlloc(XFileObjectList* list, uint64_t size) {
  return ModelAllocChain_Alloc(size == 0 ? 1 : size, &list->Chain, "KvModelLoader0", __LINE__);
}

// ------------------------------------------------------------ text helpers

int Remaining(const XFileStream* s) { return s->Position < s->Size ? s->Size - s->Position : 0; }

// Turns the separator set into one flag per byte value, so the token scan needs a single lookup
// per byte. A null extra adds nothing.
void BuildSeparatorTable(uint8_t* table, const char* separators, int length, const char* extra) {
  std::memset(table, 0, 256);
  for (int i = 0; i < length; ++i) table[static_cast<uint8_t>(separators[i])] = 1;
  // The set stays limited to 39 characters with the extra ones.
  int total = length;
  for (const char* e = extra; e != nullptr && *e != 0 && total < 39; ++e, ++total) table[static_cast<uint8_t>(*e)] = 1;
}

// The position has to be inside the data, since the first byte is read unchecked. A single '/'
// does not open a comment.
bool AtComment(const XFileStream* s) {
  uint8_t c = s->Data[s->Position];
  return c == '#' || (c == '/' && s->Position + 1 < s->Size && s->Data[s->Position + 1] == '/');
}

// Moves to the line feed that ends a comment; false when the data ends first.
bool SkipComment(XFileStream* s) {
  while (s->Position < s->Size && s->Data[s->Position] != '\n') s->Position += IsLead(s->Data[s->Position]) ? 2 : 1;
  // The two-byte step can overshoot by one when the data ends in a lead byte; pulling the position
  // back keeps it from exceeding Size.
  if (s->Position > s->Size) s->Position = s->Size;
  return s->Position < s->Size;
}

// Skips separators and comments, then copies up to the next separator and stays on it. From "
// 1.5;2" it takes "1.5" and stops at the ';', which a following Skip then consumes. The result is
// -1, with an empty buffer, only when no token begins before the end.
int GetTokenTable(XFileStream* s, char* buffer, int bufferSize, const uint8_t* separators) {
  buffer[0] = 0;
  while (s->Position < s->Size) {
    uint8_t c = s->Data[s->Position];
    if (AtComment(s)) {
      if (!SkipComment(s)) return -1;
      continue;
    }
    if (IsLead(c) || !separators[c]) break;
    ++s->Position;
  }
  if (s->Position >= s->Size) return -1;
  int written = 0;
  while (s->Position < s->Size) {
    uint8_t c = s->Data[s->Position];
    if (IsLead(c)) {
      int bytes = s->Position + 1 < s->Size ? 2 : 1;
      // Room for both bytes and the terminator is required, so a two-byte character is stored
      // whole or not at all. The position advances in either case, so an overlong token is
      // shortened in the buffer but consumed completely.
      if (bufferSize - written >= 3) {
        std::memcpy(buffer + written, s->Data + s->Position, bytes);
        written += bytes;
      }
      s->Position += bytes;
      continue;
    }
    if (separators[c]) break;
    if (bufferSize - written >= 2) buffer[written++] = static_cast<char>(c);
    ++s->Position;
  }
  buffer[written] = 0;
  return 0;
}

bool InSet(const char* set, uint8_t c) {
  for (; *set != 0; ++set)
    if (static_cast<uint8_t>(*set) == c) return true;
  return false;
}

// ---------------------------------------------------------- binary helpers

int TokenCode(const XFileStream* s) {
  // A code takes two bytes, so fewer than two left, including none, yields -1. Callers use that
  // value to recognise the end of the data.
  if (s->Size - s->Position < 2) return -1;
  return s->Data[s->Position] | s->Data[s->Position + 1] << 8;
}

// Bytes of the token at the position, or -1 when it runs past the data.
int64_t TokenLength(const XFileStream* s) {
  int code = TokenCode(s);
  if (code < 0) return -1;
  int64_t available = s->Size - s->Position;
  // The count stands after the two-byte code, which gives a base of 6; a string has two more bytes
  // behind its characters. The sum is done in 64 bits so that a huge count cannot wrap and seem to
  // fit. Three floats take 6 + 12 = 18 bytes, or 6 + 24 = 30 when they are wide.
  auto counted = [&](int64_t base, int64_t unit) -> int64_t {
    if (available < 6) return -1;
    int64_t length = base + unit * Le32(s->Data + s->Position + 2);
    return length <= available ? length : -1;
  };
  int64_t length = 2;
  switch (code) {
    case kTokenName: return counted(6, 1);
    case kTokenString: return counted(8, 1);
    case kTokenInteger: length = 6; break;
    case kTokenGuid: length = 18; break;
    case kTokenIntegerList: return counted(6, 4);
    case kTokenFloatList: return counted(6, s->WideFloats ? 8 : 4);
    default: break;
  }
  return length <= available ? length : -1;
}

// The values of a list token at the position, read in place.
struct BinaryList {
  // Points into the file image and owns nothing, so it stays usable after the cursor has left the
  // token, but not after the image is gone. Int and Real do not check their index; the caller
  // proves it first with Has or Count.
  const uint8_t* Values = nullptr;
  uint32_t Count = 0;
  int Width = 4;
  int Float = 0;
  uint32_t Next = 0;  // cursor for sequential reads
  // Compares by subtraction because Next + n could wrap: with Count 10, Next 8 and n 4294967295
  // the sum would be 7 and pass.
  bool Has(uint32_t n) const { return Next <= Count && Count - Next >= n; }
  uint32_t Int(uint32_t i) const { return Le32(Values + static_cast<uint64_t>(i) * 4); }
  float Real(uint32_t i) const {
    if (Width == 8) {
      // The double is put together from two words and moved with memcpy, since the bytes in the
      // image need not be aligned. It is then narrowed to float.
      uint64_t bits = Le32(Values + static_cast<uint64_t>(i) * 8) |
                      static_cast<uint64_t>(Le32(Values + static_cast<uint64_t>(i) * 8 + 4)) << 32;
      double d;
      std::memcpy(&d, &bits, 8);
      return static_cast<float>(d);
    }
    uint32_t bits = Le32(Values + static_cast<uint64_t>(i) * 4);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

// An integer list at the position (a float list of 32-bit values is taken as
// one too); false when there is none or it runs past the data.
bool IntegerListAt(const XFileStream* s, BinaryList* list) {
  // Describes the list without moving the cursor; the caller skips the token when it is done. On
  // false the list keeps its former content, which the reader of a mesh with no faces relies on.
  int code = TokenCode(s);
  if (code != kTokenIntegerList && !(code == kTokenFloatList && !s->WideFloats)) return false;
  if (TokenLength(s) < 0) return false;
  list->Count = Le32(s->Data + s->Position + 2);
  list->Values = s->Data + s->Position + 6;
  list->Width = 4;
  list->Float = 0;
  list->Next = 0;
  return true;
}

// False covers both a different token and a float list that runs past the data. Callers look at
// the code again to tell them apart: if it is still a float list, the list was cut.
bool FloatListAt(const XFileStream* s, BinaryList* list) {
  if (TokenCode(s) != kTokenFloatList || TokenLength(s) < 0) return false;
  list->Count = Le32(s->Data + s->Position + 2);
  list->Values = s->Data + s->Position + 6;
  list->Width = s->WideFloats ? 8 : 4;
  list->Float = 1;
  list->Next = 0;
  return true;
}

int Fail(const char16_t* message) {
  // The message goes through "%s", so a percent sign in it is not taken as a format. The fixed -1
  // lets callers write the report and the return as one statement.
  LogPrintfUtf16(u"%s", message);
  return -1;
}

int Cut(XFileStream* s, const char* what) {
  // Short stays set until the stream is given new data, so every later check on this stream sees
  // the failure too.
  s->Short = 1;
  char16_t wide[64];
  Text_Convert(what, -1, KV_ENCODING_UTF8, wide, sizeof(wide), KV_ENCODING_UTF16LE);
  LogPrintfUtf16(u"Load XFile : %s の値の途中でデータが終わりました\n", wide);
  return -1;
}

int TooMany(const char* what, uint32_t count) {
  char16_t wide[64];
  Text_Convert(what, -1, KV_ENCODING_UTF8, wide, sizeof(wide), KV_ENCODING_UTF16LE);
  LogPrintfUtf16(u"Load XFile : %s の数 %d がデータの大きさを超えています\n", wide, count);
  return -1;
}

}  // namespace

const char* XFileKind_Name(int kind) { return kind >= 0 && kind < XFILE_KIND_COUNT ? kKindNames[kind] : ""; }

// Compares whole names without regard to ASCII case: "mesh" finds Mesh, but not MeshFace.
int XFileKind_Find(const char* name) {
  for (int kind = 0; kind < XFILE_KIND_COUNT; ++kind) {
    const char* k = kKindNames[kind];
    // Without this an empty template name would match the first empty entry and pass for a known
    // kind.
    if (k[0] == 0) continue;
    const char* n = name;
    while (*k != 0 && LowerAscii(static_cast<uint8_t>(*k)) == LowerAscii(static_cast<uint8_t>(*n))) ++k, ++n;
    if (*k == 0 && *n == 0) return kind;
  }
  return -1;
}

// ---------------------------------------------------------------- the cursor

int XFileStream_Init(XFileStream* stream, const void* data, int32_t position, const char* separators, int32_t length,
                     int binary, int wideFloats) {
  // The data and the separators are set independently: a null for either keeps what the stream
  // had.
  stream->Binary = binary;
  stream->WideFloats = wideFloats;
  if (data != nullptr) {
    stream->Data = static_cast<const uint8_t*>(data);
    stream->Position = position;
    // Only a text may be measured by its terminator. Binary data can hold zero bytes anywhere, so
    // there a length of -1 ends up as size 0.
    if (length == -1 && !binary) length = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)));
    stream->Size = length < 0 ? 0 : length;
    stream->Short = 0;
  }
  if (separators != nullptr) {
    int n = 0;
    while (separators[n] != 0 && n < 39) {
      stream->Separators[n] = separators[n];
      ++n;
    }
    stream->Separators[n] = 0;
    stream->SeparatorLength = n;
    BuildSeparatorTable(stream->IsSeparator, stream->Separators, n, nullptr);
  }
  return 0;
}

int XFileStream_GetToken(XFileStream* stream, char* buffer, int bufferSize) {
  return GetTokenTable(stream, buffer, bufferSize, stream->IsSeparator);
}

// Builds a table for this one call; the stream's own separator set stays as it was.
int XFileStream_GetTokenWith(XFileStream* stream, char* buffer, int bufferSize, const char* extra) {
  uint8_t table[256];
  BuildSeparatorTable(table, stream->Separators, stream->SeparatorLength, extra);
  return GetTokenTable(stream, buffer, bufferSize, table);
}

// Puts only the position back. The parser uses this to look at a token with one separator set and
// read it again with another.
int XFileStream_PeekTokenWith(XFileStream* stream, char* buffer, int bufferSize, const char* extra) {
  int32_t at = stream->Position;
  int result = XFileStream_GetTokenWith(stream, buffer, bufferSize, extra);
  stream->Position = at;
  return result;
}

// Stops on the first character of the set without consuming it, so the caller can still see which
// one it was. Comments and both bytes of two-byte characters are passed over. When nothing is
// found the position ends at Size.
int XFileStream_MoveTo(XFileStream* stream, const char* set) {
  XFileStream* s = stream;
  while (s->Position < s->Size) {
    uint8_t c = s->Data[s->Position];
    if (IsLead(c)) {
      s->Position += 2;
      continue;
    }
    if (c == '/' && s->Position + 1 < s->Size && s->Data[s->Position + 1] == '/') {
      if (!SkipComment(s)) break;
      continue;
    }
    if (*set != 0 && InSet(set, c)) return 0;
    ++s->Position;
  }
  if (s->Position > s->Size) s->Position = s->Size;
  return -1;
}

int XFileStream_MovePast(XFileStream* stream, const char* set) {
  // A failed search has already moved to the end of the data, so callers that ignore the result
  // find no further token there.
  if (XFileStream_MoveTo(stream, set) != 0) return -1;
  ++stream->Position;
  return 0;
}

int XFileStream_MoveToNumber(XFileStream* stream) { return XFileStream_MoveTo(stream, "-0123456789."); }

// Called after the template name has been read. Goes to the next '{' and counts braces until they
// balance, leaving the position behind the matching '}': for "{ a { } }" the depth runs 1, 2, 1,
// 0.
int XFileStream_SkipBlock(XFileStream* stream) {
  XFileStream* s = stream;
  while (s->Position < s->Size && s->Data[s->Position] != '{') s->Position += IsLead(s->Data[s->Position]) ? 2 : 1;
  if (s->Position >= s->Size) {
    s->Position = s->Size;
    return -1;
  }
  ++s->Position;
  int depth = 1;
  while (s->Position < s->Size) {
    uint8_t c = s->Data[s->Position];
    if (IsLead(c)) {
      s->Position += 2;
      continue;
    }
    if (c == '/' && s->Position + 1 < s->Size && s->Data[s->Position + 1] == '/') {
      if (!SkipComment(s)) break;
      continue;
    }
    ++s->Position;
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return 0;
  }
  s->Position = s->Size;
  return -1;
}

int XFileStream_GetNameB(XFileStream* stream, char* buffer, int bufferSize) {
  // Emptied first, so a caller that ignores the result sees an empty name when no name token
  // stands here.
  buffer[0] = 0;
  if (TokenCode(stream) != kTokenName || TokenLength(stream) < 0) return -1;
  uint32_t n = Le32(stream->Data + stream->Position + 2);
  // A long name is cut to the buffer. This call leaves the cursor in place; the taking variant
  // then skips the whole token, including the part that was cut.
  uint32_t copied = n < static_cast<uint32_t>(bufferSize - 1) ? n : static_cast<uint32_t>(bufferSize - 1);
  std::memcpy(buffer, stream->Data + stream->Position + 6, copied);
  buffer[copied] = 0;
  return 0;
}

int XFileStream_TakeNameB(XFileStream* stream, char* buffer, int bufferSize) {
  if (XFileStream_GetNameB(stream, buffer, bufferSize) != 0) return -1;
  return XFileStream_SkipTokenB(stream);
}

// Each call moves forward by at least the two bytes of a code or to the end of the data, which is
// what makes the loops over tokens end.
int XFileStream_SkipTokenB(XFileStream* stream) {
  if (stream->Position >= stream->Size) return -1;
  int64_t length = TokenLength(stream);
  // A token that runs past the data ends it.
  stream->Position = length < 0 ? stream->Size : static_cast<int32_t>(stream->Position + length);
  return 0;
}

// Goes token by token rather than searching for bytes, because the values of a list may contain
// the bytes of a brace code.
int XFileStream_MoveToTokenB(XFileStream* stream, int code) {
  while (stream->Position < stream->Size) {
    if (TokenCode(stream) == code) return 0;
    XFileStream_SkipTokenB(stream);
  }
  return -1;
}

// Returns 0 even when the token is missing; the cursor is then at the end, and the parser's next
// round notices it.
int XFileStream_MovePastTokenB(XFileStream* stream, int code) {
  if (XFileStream_MoveToTokenB(stream, code) == 0) XFileStream_SkipTokenB(stream);
  return 0;
}

int XFileStream_SkipBlockB(XFileStream* stream) {
  if (XFileStream_MoveToTokenB(stream, kTokenOpenBrace) != 0) return -1;
  XFileStream_SkipTokenB(stream);
  int depth = 1;
  while (stream->Position < stream->Size) {
    // The code is read before the skip, since the skip moves the cursor to the next token.
    int code = TokenCode(stream);
    XFileStream_SkipTokenB(stream);
    if (code == kTokenOpenBrace) ++depth;
    if (code == kTokenCloseBrace && --depth == 0) return 0;
  }
  return -1;
}

namespace {

// A token read stops on its separator, and this consumes that one separator. Binary data has no
// separators between values, so there it does nothing, and shared readers can call it for both
// forms.
void Skip(XFileStream* s) {
  if (!s->Binary) XFileStream_MovePast(s, ";,");
}

// A text value token; sets Short when none remains.
bool ValueToken(XFileStream* s, char* token) {
  if (XFileStream_GetToken(s, token, kValueBytes) != 0) {
    // Short is not cleared by later reads, so a reader may take several values in a row and test
    // it once at the end.
    s->Short = 1;
    return false;
  }
  return true;
}

// Reads text only; binary values come from float lists. A missing value gives 0, so the caller has
// to look at Short to tell it from a real 0.
float TextFloat(XFileStream* s) {
  char token[kValueBytes];
  if (!ValueToken(s, token)) return 0.0f;
  return static_cast<float>(ModelText_ToFloat(token));
}

}  // namespace

int XFileStream_ReadInt(XFileStream* stream, uint32_t* value) {
  XFileStream* s = stream;
  if (!s->Binary) {
    char token[kValueBytes];
    if (!ValueToken(s, token)) return -1;
    *value = static_cast<uint32_t>(ModelText_ToInt(token));
    return 0;
  }
  int code = TokenCode(s);
  if (code < 0) {
    s->Short = 1;
    return -1;
  }
  if (code == kTokenInteger) {
    if (TokenLength(s) < 0) {
      s->Short = 1;
      return -1;
    }
    *value = Le32(s->Data + s->Position + 2);
  } else if (code == kTokenIntegerList) {
    BinaryList list;
    if (!IntegerListAt(s, &list)) {
      s->Short = 1;
      return -1;
    }
    // A list is accepted in place of a single integer only with at most one value. A longer one is
    // refused without marking the data as short.
    if (list.Count > 1) return -1;
    // An empty list, like a token of another type, is skipped and leaves *value as the caller set
    // it.
    if (list.Count == 1) *value = list.Int(0);
  }
  XFileStream_SkipTokenB(s);
  return 0;
}

int XFileStream_ReadFloat(XFileStream* stream, float* value) {
  *value = TextFloat(stream);
  // Reports the state of the stream, so a shortage from an earlier read gives -1 here as well.
  return stream->Short ? -1 : 0;
}

// Takes three values and the separator behind each. From "1;2;3;," the final ',' is left, and the
// caller has to consume it as the end of the entry.
int XFileStream_ReadVector(XFileStream* stream, Vector3F* value) {
  float* v[3] = {&value->x, &value->y, &value->z};
  for (float* f : v) {
    *f = TextFloat(stream);
    Skip(stream);
  }
  return stream->Short ? -1 : 0;
}

int XFileStream_ReadColorRGBA(XFileStream* stream, ColorF* value) {
  float* v[4] = {&value->r, &value->g, &value->b, &value->a};
  for (float* f : v) {
    *f = TextFloat(stream);
    Skip(stream);
  }
  return stream->Short ? -1 : 0;
}

int XFileStream_ReadCoords2d(XFileStream* stream, float* uv) {
  for (int i = 0; i < 2; ++i) {
    uv[i] = TextFloat(stream);
    Skip(stream);
  }
  return stream->Short ? -1 : 0;
}

// Fifteen values are followed by ',' and the sixteenth by one separator. Of a closing ";;" the
// second ';' therefore stays for the caller.
int XFileStream_ReadMatrix(XFileStream* stream, float* values) {
  for (int i = 0; i < 16; ++i) {
    values[i] = TextFloat(stream);
    if (i < 15) XFileStream_MovePast(stream, ",");
    else Skip(stream);
  }
  return stream->Short ? -1 : 0;
}

int XFileStream_ReadString(XFileStream* stream, XFileObjectList* list, char** out) {
  XFileStream* s = stream;
  char text[kStringBytes];
  text[0] = 0;
  int result = 0;
  if (!s->Binary) {
    XFileStream_MovePast(s, "\"");
    // An empty string needs its own case: the token reader would skip the closing quote as a
    // leading separator and read on into the text behind it.
    if (s->Position < s->Size && s->Data[s->Position] == '"') {
      ++s->Position;
    } else {
      uint8_t table[256];
      // The quote is the only separator here, so spaces, commas and semicolons stay part of the
      // string.
      BuildSeparatorTable(table, "\"", 1, nullptr);
      result = GetTokenTable(s, text, sizeof(text), table);
      if (s->Position < s->Size) ++s->Position;
    }
  } else if (XFileStream_MoveToTokenB(s, kTokenString) == 0 && TokenLength(s) >= 0) {
    uint32_t n = Le32(s->Data + s->Position + 2);
    uint32_t copied = n < kStringBytes - 1 ? n : kStringBytes - 1;
    std::memcpy(text, s->Data + s->Position + 6, copied);
    text[copied] = 0;
    XFileStream_SkipTokenB(s);
  } else {
    s->Position = s->Size;
    result = -1;
  }
  // Reached even when no string was found. The caller then gets an empty copy along with the -1,
  // while a failed allocation leaves *out untouched; the two failures can be told apart that way.
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(ChainAlloc(list, length + 1));
  if (copy == nullptr) {
    char16_t wide[kStringBytes];
    Text_Convert(text, -1, KV_ENCODING_SHIFTJIS, wide, sizeof(wide), KV_ENCODING_UTF16LE);
    LogPrintfUtf16(u"Load XFile : 文字列 %s を格納するメモリ領域の確保に失敗しました\n", wide);
    return -1;
  }
  std::memcpy(copy, text, length + 1);
  *out = copy;
  return result;
}

// ------------------------------------------------------------- the objects

XFileObject* XFile_NewObject(int kind, const char* name, XFileObject* parent, XFileObjectList* list) {
  auto* object = static_cast<XFileObject*>(TrackedAlloc(sizeof(XFileObject), "KvModelLoader0", __LINE__));
  if (object == nullptr) {
    Fail(u"Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
    return nullptr;
  }
  // Later steps rely on the zeros: null pointers mean not linked or not built yet, and the name
  // gets its terminator from here.
  std::memset(object, 0, sizeof(XFileObject));
  object->Kind = kind;
  if (name != nullptr) {
    size_t length = std::strlen(name);
    if (length > KV_XFILE_NAME_BYTES - 1) length = KV_XFILE_NAME_BYTES - 1;
    std::memcpy(object->Name, name, length);
  }
  object->Parent = parent;
  // The object joins two chains: the children of its parent and the list of all objects in order
  // of creation. A parent is therefore earlier in the list than its children, which building the
  // frames depends on.
  if (parent != nullptr) {
    if (parent->LastChild != nullptr) parent->LastChild->NextSibling = object;
    else parent->FirstChild = object;
    parent->LastChild = object;
  }
  if (list->Last != nullptr) list->Last->Next = object;
  else list->First = object;
  list->Last = object;
  return object;
}

int XFile_ReleaseObjects(XFileObjectList* list) {
  if (list == nullptr) return -1;
  // Names, arrays and reference tables live in the chain and go in one call. The objects were
  // allocated singly, so they are freed by walking the list.
  ModelAllocChain_FreeAll(&list->Chain);
  for (XFileObject* object = list->First; object != nullptr;) {
    XFileObject* next = object->Next;
    TrackedFree(object);
    object = next;
  }
  list->First = list->Last = nullptr;
  return 0;
}

namespace {

// A new entry at the end of the object's reference table.
XFileReference* AddReference(XFileObjectList* list, XFileObject* object) {
  // The table grows by 32 entries into new memory and the old one is freed. A pointer to an entry
  // does not survive a call that grows the same table.
  if (object->ReferenceCount == object->ReferenceCapacity) {
    uint32_t capacity = object->ReferenceCapacity + 32;
    auto* table = static_cast<XFileReference*>(ChainAlloc(list, sizeof(XFileReference) * capacity));
    if (table == nullptr) {
      Fail(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
      return nullptr;
    }
    if (object->References != nullptr) {
      std::memcpy(table, object->References, sizeof(XFileReference) * object->ReferenceCount);
      ModelAllocChain_Free(&list->Chain, object->References);
    }
    object->References = table;
    object->ReferenceCapacity = capacity;
  }
  XFileReference* entry = &object->References[object->ReferenceCount++];
  // The table's memory is not cleared when it is allocated, so each entry starts here with no name
  // and no targets.
  std::memset(entry, 0, sizeof(*entry));
  return entry;
}

bool AddTarget(XFileObjectList* list, XFileReference* entry, XFileObject* target) {
  if (entry->TargetCount == entry->TargetCapacity) {
    uint32_t capacity = entry->TargetCapacity + 32;
    auto* targets = static_cast<XFileObject**>(ChainAlloc(list, sizeof(XFileObject*) * capacity));
    if (targets == nullptr) {
      Fail(u"Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    if (entry->Targets != nullptr) {
      std::memcpy(targets, entry->Targets, sizeof(XFileObject*) * entry->TargetCount);
      ModelAllocChain_Free(&list->Chain, entry->Targets);
    }
    entry->Targets = targets;
    entry->TargetCapacity = capacity;
  }
  entry->Targets[entry->TargetCount++] = target;
  return true;
}

int AddNamedReference(XFileObjectList* list, XFileObject* current, const char* name) {
  XFileReference* entry = AddReference(list, current);
  if (entry == nullptr) return -1;
  size_t length = std::strlen(name);
  entry->Name = static_cast<char*>(ChainAlloc(list, length + 1));
  if (entry->Name == nullptr) {
    // Takes the entry back, so the table does not keep one without a name.
    --current->ReferenceCount;
    return Fail(u"Load XFile : 間接参照のオブジェクト名を保存するメモリ領域の確保に失敗しました");
  }
  std::memcpy(entry->Name, name, length + 1);
  return 0;
}

// Marks the entries that resolving adds on the referenced side. The empty text keeps them from
// being looked up as names themselves.
char kBackLinkName[1] = "";

int ResolveReferences(XFileObjectList* list) {
  // Maps each name to all objects that carry it, so a reference to a name used twice gets both as
  // targets. It runs after the whole file is read, which lets a reference stand before the object
  // it names.
  std::unordered_map<std::string, std::vector<XFileObject*>> byName;
  for (XFileObject* o = list->First; o != nullptr; o = o->Next)
    if (o->Name[0] != 0) byName[o->Name].push_back(o);
  for (XFileObject* o = list->First; o != nullptr; o = o->Next) {
    for (uint32_t r = 0; r < o->ReferenceCount; ++r) {
      // Back-links are added while this loop runs and may land in an object not visited yet, so
      // they are skipped here.
      if (o->References[r].Name == nullptr || o->References[r].Name[0] == 0) continue;
      auto found = byName.find(o->References[r].Name);
      // An unknown name is no error; its entry just stays without targets.
      if (found == byName.end()) continue;
      for (XFileObject* target : found->second) {
        // The table may move when a back-link is added to the referrer itself.
        if (!AddTarget(list, &o->References[r], target)) return -1;
        // The link is stored on both sides, so a search from either object finds the other. If an
        // animation refers to the frame Bone1, Bone1 also gets an entry that leads to the
        // animation. A recursive walk over references would therefore run in circles.
        XFileReference* back = AddReference(list, target);
        if (back == nullptr) return -1;
        back->Name = kBackLinkName;
        if (!AddTarget(list, back, o)) return -1;
      }
    }
  }
  return 0;
}

// ------------------------------------------------------- the payload readers

struct Reader {
  XFileStream* s;
  XFileObjectList* list;
};

// The size is computed in 64 bits, so a 32-bit count cannot wrap it. The contents are not set
// here, and a count of 0 still gives a pointer that is not null.
template <typename T>
T* Array(XFileObjectList* list, uint64_t count, const char16_t* message) {
  T* array = static_cast<T*>(ChainAlloc(list, sizeof(T) * count));
  if (array == nullptr && message != nullptr) Fail(message);
  return array;
}

// A text count must leave at least one byte per element in the data.
bool CountFits(XFileStream* s, uint64_t count, const char* what) {
  // Checked before allocating, so a count of 4000000000 in a file of 2 KB is refused instead of
  // reserving gigabytes.
  if (count <= static_cast<uint64_t>(Remaining(s))) return true;
  TooMany(what, static_cast<uint32_t>(count));
  return false;
}

// The format has to hold two %d, first for the expected number and then for the one found.
int WrongCount(const char16_t* format, uint64_t expected, uint32_t found) {
  LogPrintfUtf16(format, static_cast<int>(expected), static_cast<int>(found));
  return -1;
}

// Text: an index count and its indices into the face; the indices are
// appended to the collected ones.
int ReadTextFace(XFileStream* s, std::vector<uint32_t>& indices, uint32_t* count) {
  // Takes "3;0,1,2;" including its last ';'. What follows between two faces is left, and the
  // caller steps over it by moving to the next number.
  if (XFileStream_ReadInt(s, count) != 0) return Cut(s, "MeshFace");
  Skip(s);
  if (!CountFits(s, *count, "MeshFace")) return -1;
  for (uint32_t i = 0; i < *count; ++i) {
    uint32_t index = 0;
    if (XFileStream_ReadInt(s, &index) != 0) return Cut(s, "MeshFace");
    Skip(s);
    indices.push_back(index);
  }
  return 0;
}

// Gives every face its slice of one index array of the chain.
int StoreFaceIndices(XFileObjectList* list, XFileFace* faces, uint32_t faceCount, const std::vector<uint32_t>& indices) {
  // The faces get their pointers only now because the collecting vector may move while it grows.
  // With faces of 3 and 4 corners the slices begin at 0 and 3. The face counts have to add up to
  // the number of collected indices.
  auto* storage = static_cast<uint32_t*>(ChainAlloc(list, sizeof(uint32_t) * (indices.size() + 1)));
  if (storage == nullptr) {
    uint32_t largest = 0;
    // Needed only for the message.
    for (uint32_t f = 0; f < faceCount; ++f) largest = faces[f].IndexCount > largest ? faces[f].IndexCount : largest;
    LogPrintfUtf16(u"Load XFile : フェイスを構成する頂点のインデックスを保存するメモリ領域の確保に失敗しました( %d 個の頂点 )",
                   static_cast<int>(largest));
    return -1;
  }
  if (!indices.empty()) std::memcpy(storage, indices.data(), sizeof(uint32_t) * indices.size());
  uint64_t at = 0;
  for (uint32_t f = 0; f < faceCount; ++f) {
    faces[f].Indices = storage + at;
    at += faces[f].IndexCount;
  }
  return 0;
}

struct VectorBlockMessages {
  const char* what;
  const char16_t* vectors;      // allocation failure
  const char16_t* faces;        // allocation failure
  const char16_t* notFloatList;
  const char16_t* notCount;
};

// Mesh and MeshNormals: a vector count and vectors, then a face count and faces.
int ReadVectorsAndFaces(XFileStream* s, XFileObjectList* list, uint32_t* vectorCount, Vector3F** vectors,
                        uint32_t* faceCount, XFileFace** faces, const VectorBlockMessages& m) {
  std::vector<uint32_t> indices;
  if (XFileStream_ReadInt(s, vectorCount) != 0) return Cut(s, m.what);
  if (!s->Binary) {
    Skip(s);
    if (!CountFits(s, *vectorCount, m.what)) return -1;
    *vectors = Array<Vector3F>(list, *vectorCount, m.vectors);
    if (*vectors == nullptr) return -1;
    for (uint32_t i = 0; i < *vectorCount; ++i) {
      if (XFileStream_ReadVector(s, &(*vectors)[i]) != 0) return Cut(s, m.what);
      // The vector took the separator behind each of its values, so the one left is the ','
      // between vectors or, after the last, the closing ';', as in "0;0;0;,1;0;0;;".
      if (i + 1 < *vectorCount) XFileStream_MovePast(s, ",");
      else Skip(s);
    }
    if (XFileStream_ReadInt(s, faceCount) != 0) return Cut(s, m.what);
    Skip(s);
    if (!CountFits(s, *faceCount, m.what)) return -1;
    *faces = Array<XFileFace>(list, *faceCount, m.faces);
    if (*faces == nullptr) return -1;
    for (uint32_t f = 0; f < *faceCount; ++f) {
      // Steps over whatever separators ended the previous face, so both "3;0,1,2;," and a variant
      // with extra signs lead to the next count.
      XFileStream_MoveToNumber(s);
      if (ReadTextFace(s, indices, &(*faces)[f].IndexCount) != 0) return -1;
    }
    return StoreFaceIndices(list, *faces, *faceCount, indices);
  }
  BinaryList values;
  if (!FloatListAt(s, &values)) return TokenCode(s) < 0 || TokenCode(s) == kTokenFloatList ? Cut(s, m.what) : Fail(m.notFloatList);
  // The product is formed in 64 bits, so a huge count cannot wrap around and match. A count that
  // passes is backed by values that are really in the data, which also bounds the allocation: 4
  // vectors need exactly 12 values.
  if (values.Count != static_cast<uint64_t>(*vectorCount) * 3) return WrongCount(m.notCount, uint64_t{*vectorCount} * 3, values.Count);
  *vectors = Array<Vector3F>(list, *vectorCount, m.vectors);
  if (*vectors == nullptr) return -1;
  for (uint32_t i = 0; i < *vectorCount; ++i)
    (*vectors)[i] = Vector3F{values.Real(3 * i), values.Real(3 * i + 1), values.Real(3 * i + 2)};
  XFileStream_SkipTokenB(s);
  BinaryList faceList;
  // The face count comes either as an integer token of its own or as the first value of the index
  // list. In the second form 2,3,0,1,2,3,0,2,3 reads as two faces, 0 1 2 and 0 2 3.
  if (TokenCode(s) == kTokenInteger) {
    if (TokenLength(s) < 0) return Cut(s, m.what);
    *faceCount = Le32(s->Data + s->Position + 2);
    XFileStream_SkipTokenB(s);
    // A mesh with no faces may lack the list altogether. It then stays empty with a null Values,
    // which the skip after the loop tests.
    if (!IntegerListAt(s, &faceList) && *faceCount > 0) return Cut(s, m.what);
  } else if (IntegerListAt(s, &faceList)) {
    if (!faceList.Has(1)) return Cut(s, m.what);
    *faceCount = faceList.Int(faceList.Next++);
  } else {
    return Cut(s, m.what);
  }
  // Each face needs at least its count value.
  if (*faceCount > faceList.Count) return Cut(s, m.what);
  *faces = Array<XFileFace>(list, *faceCount, m.faces);
  if (*faces == nullptr) return -1;
  for (uint32_t f = 0; f < *faceCount; ++f) {
    if (!faceList.Has(1)) return Cut(s, m.what);
    uint32_t n = faceList.Int(faceList.Next++);
    // The face's own count is checked against the rest of the list before any of its indices is
    // read.
    if (!faceList.Has(n)) return Cut(s, m.what);
    (*faces)[f].IndexCount = n;
    for (uint32_t i = 0; i < n; ++i) indices.push_back(faceList.Int(faceList.Next++));
  }
  if (faceList.Values != nullptr) XFileStream_SkipTokenB(s);
  return StoreFaceIndices(list, *faces, *faceCount, indices);
}

int ReadMaterial(XFileStream* s, XFileObjectList*, XFileObject* o) {
  XFileMaterialData& m = o->Material;
  if (!s->Binary) {
    XFileStream_ReadColorRGBA(s, &m.FaceColor);
    // The colour consumed one separator per value; this takes the additional ';' that closes it.
    // The same holds for the two vectors below.
    Skip(s);
    m.Power = TextFloat(s);
    Skip(s);
    XFileStream_ReadVector(s, &m.Specular);
    Skip(s);
    XFileStream_ReadVector(s, &m.Emissive);
    Skip(s);
    return s->Short ? Cut(s, "Material") : 0;
  }
  BinaryList v;
  if (!FloatListAt(s, &v)) return TokenCode(s) == kTokenFloatList ? Cut(s, "Material") : Fail(u"Load XFile : Material FloadList\n");
  // Four values of colour, one of power and three each of specular and emissive make 11.
  if (v.Count != 11) return Fail(u"Load XFile : Material Not 11\n");
  m.FaceColor = ColorF{v.Real(0), v.Real(1), v.Real(2), v.Real(3)};
  m.Power = v.Real(4);
  m.Specular = Vector3F{v.Real(5), v.Real(6), v.Real(7)};
  m.Emissive = Vector3F{v.Real(8), v.Real(9), v.Real(10)};
  XFileStream_SkipTokenB(s);
  return 0;
}

int ReadTextureFilename(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  // A missing string still yields an empty name and the load goes on; only a failed allocation
  // leaves the pointer null and ends it.
  if (XFileStream_ReadString(s, list, &o->TextureFilename.FileName) != 0 && o->TextureFilename.FileName == nullptr)
    return -1;
  Skip(s);
  return 0;
}

int ReadMeshFace(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  std::vector<uint32_t> indices;
  XFileFace& face = o->MeshFace;
  if (!s->Binary) {
    if (ReadTextFace(s, indices, &face.IndexCount) != 0) return -1;
  } else {
    BinaryList v;
    if (!IntegerListAt(s, &v) || !v.Has(1)) return Cut(s, "MeshFace");
    face.IndexCount = v.Int(0);
    // The subtraction cannot go below zero, because Has(1) has shown that the list holds at least
    // one value.
    if (v.Count - 1 < face.IndexCount) return Cut(s, "MeshFace");
    for (uint32_t i = 0; i < face.IndexCount; ++i) indices.push_back(v.Int(1 + i));
    XFileStream_SkipTokenB(s);
  }
  return StoreFaceIndices(list, &face, 1, indices);
}

int ReadMesh(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  static const VectorBlockMessages m = {"Mesh", u"Load XFile : 頂点座標を格納するメモリ領域の確保に失敗しました\n",
                                        u"Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n",
                                        u"Load XFile : Mesh FloadList\n", u"Load XFile : Mesh Not %d ( %d )\n"};
  XFileMeshData& mesh = o->Mesh;
  return ReadVectorsAndFaces(s, list, &mesh.VertexCount, &mesh.Vertices, &mesh.FaceCount, &mesh.Faces, m);
}

int ReadMeshNormals(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  static const VectorBlockMessages m = {"MeshNormals", u"Load XFile : 法線を格納するメモリ領域の確保に失敗しました\n",
                                        u"Load XFile : 法線面情報を格納するメモリ領域の確保に失敗しました\n",
                                        u"Load XFile : MeshNormals FloadList\n",
                                        u"Load XFile : MeshNormals Not %d ( %d )\n"};
  XFileNormalsData& n = o->Normals;
  return ReadVectorsAndFaces(s, list, &n.NormalCount, &n.Normals, &n.FaceCount, &n.Faces, m);
}

int ReadTextureCoords(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileTextureCoordsData& t = o->TextureCoords;
  const char16_t* noMemory = u"Load XFile : UV座標を格納するメモリ領域の確保に失敗しました\n";
  if (XFileStream_ReadInt(s, &t.Count) != 0) return Cut(s, "MeshTextureCoords");
  if (!s->Binary) {
    Skip(s);
    if (!CountFits(s, t.Count, "MeshTextureCoords")) return -1;
    t.Coords = Array<float[2]>(list, t.Count, noMemory);
    if (t.Coords == nullptr) return -1;
    for (uint32_t i = 0; i < t.Count; ++i) {
      if (XFileStream_ReadCoords2d(s, t.Coords[i]) != 0) return Cut(s, "MeshTextureCoords");
      // The ',' between pairs is optional: the cursor moves to a comma or to the start of the next
      // number and passes only a comma. After the last pair it must not pass the '}', which the
      // parser needs to close the block.
      if (i + 1 < t.Count) {
        if (XFileStream_MoveTo(s, "0123456789.-+,") == 0 && s->Data[s->Position] == ',') ++s->Position;
      } else if (XFileStream_MoveTo(s, "};,") == 0 && s->Data[s->Position] != '}') {
        ++s->Position;
      }
    }
    return 0;
  }
  BinaryList v;
  if (!FloatListAt(s, &v))
    return TokenCode(s) == kTokenFloatList ? Cut(s, "MeshTextureCoords") : Fail(u"Load XFile : MeshTextureCorrds FloadList\n");
  // Two values per pair, so 100 pairs need a list of exactly 200.
  if (v.Count != uint64_t{t.Count} * 2)
    return WrongCount(u"Load XFile : MeshTextureCorrds Not %d ( %d )\n", uint64_t{t.Count} * 2, v.Count);
  t.Coords = Array<float[2]>(list, t.Count, noMemory);
  if (t.Coords == nullptr) return -1;
  for (uint32_t i = 0; i < t.Count; ++i) {
    t.Coords[i][0] = v.Real(2 * i);
    t.Coords[i][1] = v.Real(2 * i + 1);
  }
  XFileStream_SkipTokenB(s);
  return 0;
}

// Text: count integers, each but the last followed by a ',' and the last
// by a skip.
int ReadTextIntSeries(XFileStream* s, uint32_t* out, uint32_t count, const char* what) {
  // Reads a series like "0,1,2;" including the closing sign.
  for (uint32_t i = 0; i < count; ++i) {
    if (XFileStream_ReadInt(s, &out[i]) != 0) return Cut(s, what);
    if (i + 1 < count) XFileStream_MovePast(s, ",");
    else Skip(s);
  }
  return 0;
}

int ReadMaterialList(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileMaterialListData& m = o->MaterialList;
  const char16_t* noMemory = u"Load XFile : マテリアルと面の関係情報を格納するメモリ領域の確保に失敗しました\n";
  if (!s->Binary) {
    if (XFileStream_ReadInt(s, &m.MaterialCount) != 0) return Cut(s, "MeshMaterialList");
    Skip(s);
    if (XFileStream_ReadInt(s, &m.FaceIndexCount) != 0) return Cut(s, "MeshMaterialList");
    Skip(s);
    if (!CountFits(s, m.FaceIndexCount, "MeshMaterialList")) return -1;
    m.FaceIndices = Array<uint32_t>(list, m.FaceIndexCount, noMemory);
    if (m.FaceIndices == nullptr) return -1;
    if (ReadTextIntSeries(s, m.FaceIndices, m.FaceIndexCount, "MeshMaterialList") != 0) return -1;
  } else {
    BinaryList v;
    if (!IntegerListAt(s, &v)) return Fail(u"Load XFile : MeshMaterialList IntergerList\n");
    if (!v.Has(2)) return Cut(s, "MeshMaterialList");
    m.MaterialCount = v.Int(0);
    m.FaceIndexCount = v.Int(1);
    // Has(2) was tested above, so the two leading counts can be subtracted without wrapping.
    if (v.Count - 2 < m.FaceIndexCount) return Cut(s, "MeshMaterialList");
    m.FaceIndices = Array<uint32_t>(list, m.FaceIndexCount, noMemory);
    if (m.FaceIndices == nullptr) return -1;
    for (uint32_t i = 0; i < m.FaceIndexCount; ++i) m.FaceIndices[i] = v.Int(2 + i);
    XFileStream_SkipTokenB(s);
  }
  // The largest index has to be below the declared number of materials: with 2 materials, index 1
  // passes and 2 fails. The sum is done in 64 bits, since 4294967295 + 1 would wrap to 0. Without
  // any index the largest stays 0, so at least one material has to be declared even then.
  uint32_t largest = 0;
  for (uint32_t i = 0; i < m.FaceIndexCount; ++i) largest = m.FaceIndices[i] > largest ? m.FaceIndices[i] : largest;
  if (uint64_t{m.MaterialCount} < uint64_t{largest} + 1)
    return Fail(u"Load XFile : nMaterials より大きいマテリアルインデックスがありました\n");
  return 0;
}

// Serves both a colour that is an object of its own and each entry of MeshVertexColors.
int ReadIndexedColor(XFileStream* s, XFileIndexedColorData* c) {
  if (XFileStream_ReadInt(s, &c->Index) != 0) return Cut(s, "IndexedColor");
  if (!s->Binary) {
    Skip(s);
    if (XFileStream_ReadColorRGBA(s, &c->Color) != 0) return Cut(s, "IndexedColor");
    // Of an entry ending in ";;," this takes the second ';' and leaves the ',', which the list
    // reader then skips. Of one ending in ";," it takes the ',', so the list reader finds the next
    // number and skips nothing.
    Skip(s);
    return 0;
  }
  BinaryList v;
  if (!FloatListAt(s, &v)) return TokenCode(s) == kTokenFloatList ? Cut(s, "IndexedColor") : Fail(u"Load XFile : IndexedColor FloadList\n");
  // Values beyond the fourth are ignored.
  if (v.Count < 4) return Cut(s, "IndexedColor");
  c->Color = ColorF{v.Real(0), v.Real(1), v.Real(2), v.Real(3)};
  XFileStream_SkipTokenB(s);
  return 0;
}

int ReadIndexedColorObject(XFileStream* s, XFileObjectList*, XFileObject* o) { return ReadIndexedColor(s, &o->IndexedColor); }

int ReadVertexColors(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileVertexColorsData& v = o->VertexColors;
  if (XFileStream_ReadInt(s, &v.Count) != 0) return Cut(s, "MeshVertexColors");
  if (!s->Binary) Skip(s);
  // Each entry takes at least one byte in either form, so the test holds for binary data as well.
  if (!CountFits(s, v.Count, "MeshVertexColors")) return -1;
  v.Colors = Array<XFileIndexedColorData>(list, v.Count, u"Load XFile : 頂点カラーを格納するメモリ領域の確保に失敗しました\n");
  if (v.Colors == nullptr) return -1;
  for (uint32_t i = 0; i < v.Count; ++i) {
    if (ReadIndexedColor(s, &v.Colors[i]) != 0) return -1;
    // Both the ";;," and the ";," entry ends keep the file's values.
    if (!s->Binary && s->Position < s->Size && (s->Data[s->Position] == ';' || s->Data[s->Position] == ',')) Skip(s);
  }
  return 0;
}

int ReadFrameTransform(XFileStream* s, XFileObjectList*, XFileObject* o) {
  float* values = o->Transform.Values;
  if (!s->Binary) {
    if (XFileStream_ReadMatrix(s, values) != 0) return Cut(s, "FrameTransformMatrix");
    // Passes the second closing sign if there is one, but stays in front of a '}' because the
    // parser has to see it.
    if (XFileStream_MoveTo(s, ";,}") == 0 && s->Data[s->Position] != '}') ++s->Position;
    return 0;
  }
  BinaryList v;
  if (!FloatListAt(s, &v))
    return TokenCode(s) == kTokenFloatList ? Cut(s, "FrameTransformMatrix") : Fail(u"Load XFile : FrameTransformMatrix FloadList\n");
  // The matrix comes either as one list of 16 values or as four lists of 4, one per row.
  if (v.Count == 16) {
    for (int i = 0; i < 16; ++i) values[i] = v.Real(i);
    XFileStream_SkipTokenB(s);
    return 0;
  }
  if (v.Count != 4) {
    LogPrintfUtf16(u"Load XFile : FrameTransformMatrix Not 16 ( %d )\n", static_cast<int>(v.Count));
    return -1;
  }
  // The cursor has not moved yet, so the first round reads the same list again as row 0. Row 2,
  // value 1 goes to index 9.
  for (int row = 0; row < 4; ++row) {
    if (!FloatListAt(s, &v)) {
      if (TokenCode(s) == kTokenFloatList) return Cut(s, "FrameTransformMatrix");
      LogPrintfUtf16(u"Load XFile : FrameTransformMatrix MatrixLine No.%d FloadList\n", row);
      return -1;
    }
    if (v.Count != 4) {
      LogPrintfUtf16(u"Load XFile : FrameTransformMatrix MatrixLine No.%d Not 4 ( %d )\n", row, static_cast<int>(v.Count));
      return -1;
    }
    for (int i = 0; i < 4; ++i) values[row * 4 + i] = v.Real(i);
    XFileStream_SkipTokenB(s);
  }
  return 0;
}

// Text FloatKeys: a count and the values.
int ReadTextFloatKeys(XFileStream* s, XFileObjectList* list, XFileFloatKeysData* k) {
  if (XFileStream_ReadInt(s, &k->Count) != 0) return Cut(s, "FloatKeys");
  Skip(s);
  if (!CountFits(s, k->Count, "FloatKeys")) return -1;
  k->Values = Array<float>(list, k->Count, u"Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n");
  if (k->Values == nullptr) return -1;
  for (uint32_t i = 0; i < k->Count; ++i) {
    k->Values[i] = TextFloat(s);
    if (s->Short) return Cut(s, "FloatKeys");
    // Moves to the separator without consuming it; the next token read skips it as a leading one.
    // After the last value the sign is left for the caller.
    XFileStream_MoveTo(s, i + 1 < k->Count ? "," : ";,");
  }
  return 0;
}

// Binary: the values of a key from the float list at the position.
int ReadBinaryKeyValues(XFileStream* s, XFileObjectList* list, XFileFloatKeysData* k, const char16_t* noMemory) {
  // The caller sets k->Count first. The list may hold more values than that; the surplus is
  // skipped with the token.
  BinaryList v;
  if (!FloatListAt(s, &v) || v.Count < k->Count) return Cut(s, "FloatKeys");
  k->Values = Array<float>(list, k->Count, noMemory);
  if (k->Values == nullptr) return -1;
  for (uint32_t i = 0; i < k->Count; ++i) k->Values[i] = v.Real(i);
  XFileStream_SkipTokenB(s);
  return 0;
}

int ReadFloatKeys(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileFloatKeysData& k = o->FloatKeys;
  if (!s->Binary) return ReadTextFloatKeys(s, list, &k);
  if (XFileStream_ReadInt(s, &k.Count) != 0) return Cut(s, "FloatKeys");
  return ReadBinaryKeyValues(s, list, &k, u"Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n");
}

int ReadTextTimedFloatKeys(XFileStream* s, XFileObjectList* list, XFileTimedFloatKeysData* k) {
  if (XFileStream_ReadInt(s, &k->Time) != 0) return Cut(s, "TimedFloatKeys");
  Skip(s);
  // The inner reader stops on the sign behind the last value, and the Skip below consumes it.
  if (ReadTextFloatKeys(s, list, &k->Keys) != 0) return -1;
  Skip(s);
  return 0;
}

int ReadTimedFloatKeys(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileTimedFloatKeysData& k = o->TimedFloatKeys;
  if (!s->Binary) return ReadTextTimedFloatKeys(s, list, &k);
  BinaryList v;
  if (!IntegerListAt(s, &v) || !v.Has(2)) return Cut(s, "TimedFloatKeys");
  k.Time = v.Int(0);
  k.Keys.Count = v.Int(1);
  XFileStream_SkipTokenB(s);
  return ReadBinaryKeyValues(s, list, &k.Keys, u"Load XFile : 浮動小数点キーデータを格納するメモリ領域の確保に失敗しました\n");
}

int ReadAnimationKey(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileAnimationKeyData& a = o->AnimationKey;
  const char16_t* noKeys = u"Load XFile : アニメーションキーリストを格納するメモリ領域の確保に失敗しました\n";
  const char16_t* noValues = u"Load XFile : アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました\n";
  if (!s->Binary) {
    if (XFileStream_ReadInt(s, &a.KeyType) != 0) return Cut(s, "AnimationKey");
    // Moving to the sign is enough, since the next integer read skips leading separators anyway.
    XFileStream_MoveTo(s, ";,");
    if (XFileStream_ReadInt(s, &a.KeyCount) != 0) return Cut(s, "AnimationKey");
    XFileStream_MoveTo(s, ";,");
    if (!CountFits(s, a.KeyCount, "AnimationKey")) return -1;
    a.Keys = Array<XFileTimedFloatKeysData>(list, a.KeyCount, noKeys);
    if (a.Keys == nullptr) return -1;
    for (uint32_t i = 0; i < a.KeyCount; ++i) {
      if (ReadTextTimedFloatKeys(s, list, &a.Keys[i]) != 0) return -1;
      XFileStream_MoveTo(s, ";,");
    }
    return 0;
  }
  BinaryList v;
  if (!IntegerListAt(s, &v) || !v.Has(2)) return Cut(s, "AnimationKey");
  a.KeyType = v.Int(0);
  a.KeyCount = v.Int(1);
  // The first list holds the type and the key count and, directly behind them, the time and value
  // count of the first key. Later keys each bring a list of their own, for which IntegerListAt
  // sets Next back to 0.
  v.Next = 2;
  // Every key takes at least its two values and its float list.
  if (a.KeyCount > static_cast<uint32_t>(Remaining(s)) / 8) return TooMany("AnimationKey", a.KeyCount);
  a.Keys = Array<XFileTimedFloatKeysData>(list, a.KeyCount, noKeys);
  if (a.Keys == nullptr) return -1;
  for (uint32_t i = 0; i < a.KeyCount; ++i) {
    if (i > 0 && !IntegerListAt(s, &v)) return Cut(s, "AnimationKey");
    if (!v.Has(2)) return Cut(s, "AnimationKey");
    a.Keys[i].Time = v.Int(v.Next);
    a.Keys[i].Keys.Count = v.Int(v.Next + 1);
    // Leaves the integer list for the float list behind it. The two values have already been
    // copied from v.
    XFileStream_SkipTokenB(s);
    if (ReadBinaryKeyValues(s, list, &a.Keys[i].Keys, noValues) != 0) return -1;
  }
  // Without keys the loop has not consumed the opening list, so it is skipped here.
  if (a.KeyCount == 0) XFileStream_SkipTokenB(s);
  return 0;
}

int ReadAnimationOption(XFileStream* s, XFileObjectList*, XFileObject* o) {
  XFileAnimationOptionData& a = o->AnimationOption;
  if (!s->Binary) {
    XFileStream_ReadInt(s, &a.OpenClosed);
    XFileStream_MoveTo(s, ";,");
    XFileStream_ReadInt(s, &a.PositionQuality);
    XFileStream_MoveTo(s, ";,");
    return s->Short ? Cut(s, "AnimationOption") : 0;
  }
  BinaryList v;
  if (!IntegerListAt(s, &v) || !v.Has(2)) return Cut(s, "AnimationOption");
  a.OpenClosed = v.Int(0);
  a.PositionQuality = v.Int(1);
  XFileStream_SkipTokenB(s);
  return 0;
}

int ReadSkinMeshHeader(XFileStream* s, XFileObjectList*, XFileObject* o) {
  XFileSkinMeshHeaderData& h = o->SkinMeshHeader;
  // The fields are 16 bits wide, so they cannot be handed to the 32-bit integer reader and are
  // converted one by one.
  int16_t* values[3] = {&h.MaxWeightsPerVertex, &h.MaxWeightsPerFace, &h.BoneCount};
  if (!s->Binary) {
    for (int16_t* value : values) {
      char token[kValueBytes];
      if (!ValueToken(s, token)) return Cut(s, "XSkinMeshHeader");
      *value = static_cast<int16_t>(ModelText_ToInt(token));
      Skip(s);
    }
    return 0;
  }
  BinaryList v;
  if (!IntegerListAt(s, &v)) return Fail(u"Load XFile : XSkinMeshHeader IntergerList\n");
  if (v.Count != 3) {
    LogPrintfUtf16(u"Load XFile : XSkinMeshHeader Not 3 ( %d )\n", static_cast<int>(v.Count));
    return -1;
  }
  for (int i = 0; i < 3; ++i) *values[i] = static_cast<int16_t>(v.Int(i));
  XFileStream_SkipTokenB(s);
  return 0;
}

int ReadSkinWeights(XFileStream* s, XFileObjectList* list, XFileObject* o) {
  XFileSkinWeightsData& w = o->SkinWeights;
  const char16_t* noIndices =
      u"Load XFile : スキンメッシュのウエイト値情報のターゲット頂点インデックスを格納するためのメモリ領域の確保に失敗しました\n";
  const char16_t* noWeights =
      u"Load XFile : スキンメッシュのウエイト値情報のウエイト値を格納するためのメモリ領域の確保に失敗しました\n";
  // As with texture names, a missing string gives an empty node name and the load continues.
  // Linking then finds no frame for it unless a frame has an empty name too.
  if (XFileStream_ReadString(s, list, &w.NodeName) != 0 && w.NodeName == nullptr) return -1;
  if (!s->Binary) {
    Skip(s);
    if (XFileStream_ReadInt(s, &w.Count) != 0) return Cut(s, "SkinWeights");
    Skip(s);
    if (!CountFits(s, w.Count, "SkinWeights")) return -1;
    w.Indices = Array<uint32_t>(list, w.Count, noIndices);
    if (w.Indices == nullptr) return -1;
    w.Weights = Array<float>(list, w.Count, noWeights);
    if (w.Weights == nullptr) return -1;
    if (ReadTextIntSeries(s, w.Indices, w.Count, "SkinWeights") != 0) return -1;
    for (uint32_t i = 0; i < w.Count; ++i) {
      w.Weights[i] = TextFloat(s);
      if (s->Short) return Cut(s, "SkinWeights");
      if (i + 1 < w.Count) XFileStream_MovePast(s, ",");
      else Skip(s);
    }
    if (XFileStream_ReadMatrix(s, w.Offset) != 0) return Cut(s, "SkinWeights");
    Skip(s);
    return 0;
  }
  BinaryList v;
  if (!IntegerListAt(s, &v)) return TokenCode(s) < 0 ? Cut(s, "SkinWeights") : Fail(u"Load XFile : SkinWeights TargetVertex IntegerList\n");
  if (!v.Has(1)) return Cut(s, "SkinWeights");
  w.Count = v.Int(0);
  // The list holds the count itself and then one vertex index per weight, so 5 weights need 6
  // values.
  if (v.Count != uint64_t{w.Count} + 1)
    return WrongCount(u"Load XFile : SkinWeights TargetVertex Not %d ( %d )\n", uint64_t{w.Count} + 1, v.Count);
  w.Indices = Array<uint32_t>(list, w.Count, noIndices);
  if (w.Indices == nullptr) return -1;
  for (uint32_t i = 0; i < w.Count; ++i) w.Indices[i] = v.Int(1 + i);
  XFileStream_SkipTokenB(s);
  if (!FloatListAt(s, &v))
    return TokenCode(s) < 0 || TokenCode(s) == kTokenFloatList ? Cut(s, "SkinWeights") : Fail(u"Load XFile : SkinWeights WeightValue FloatList\n");
  // The weights and the 16 values of the offset matrix share one list: 5 weights make 21 values,
  // and the matrix begins at index 5.
  if (v.Count != uint64_t{w.Count} + 16)
    return WrongCount(u"Load XFile : SkinWeights WeightValue Not %d ( %d )\n", uint64_t{w.Count} + 16, v.Count);
  w.Weights = Array<float>(list, w.Count, noWeights);
  if (w.Weights == nullptr) return -1;
  for (uint32_t i = 0; i < w.Count; ++i) w.Weights[i] = v.Real(i);
  for (int i = 0; i < 16; ++i) w.Offset[i] = v.Real(w.Count + i);
  XFileStream_SkipTokenB(s);
  return 0;
}

typedef int (*PayloadReader)(XFileStream*, XFileObjectList*, XFileObject*);

// Null stands for kinds without values of their own, such as Frame or AnimationSet. The parser
// then goes straight on to the objects nested in them.
PayloadReader ReaderOf(int kind) {
  switch (kind) {
    case XFILE_KIND_MATERIAL: return ReadMaterial;
    case XFILE_KIND_TEXTUREFILENAME: return ReadTextureFilename;
    case XFILE_KIND_MESHFACE: return ReadMeshFace;
    case XFILE_KIND_MESHTEXTURECOORDS: return ReadTextureCoords;
    case XFILE_KIND_MESHNORMALS: return ReadMeshNormals;
    case XFILE_KIND_MESHMATERIALLIST: return ReadMaterialList;
    case XFILE_KIND_INDEXEDCOLOR: return ReadIndexedColorObject;
    case XFILE_KIND_MESHVERTEXCOLORS: return ReadVertexColors;
    case XFILE_KIND_MESH: return ReadMesh;
    case XFILE_KIND_FRAMETRANSFORMMATRIX: return ReadFrameTransform;
    case XFILE_KIND_FLOATKEYS: return ReadFloatKeys;
    case XFILE_KIND_TIMEDFLOATKEYS: return ReadTimedFloatKeys;
    case XFILE_KIND_ANIMATIONKEY: return ReadAnimationKey;
    case XFILE_KIND_ANIMATIONOPTION: return ReadAnimationOption;
    case XFILE_KIND_XSKINMESHHEADER: return ReadSkinMeshHeader;
    case XFILE_KIND_SKINWEIGHTS: return ReadSkinWeights;
    default: return nullptr;
  }
}

void LogObjectMessage(const char16_t* format, const char* objectName, const char* templateName) {
  char16_t object[KV_XFILE_NAME_BYTES], kind[kTemplateNameBytes];
  Text_Convert(objectName, -1, KV_ENCODING_SHIFTJIS, object, sizeof(object), KV_ENCODING_UTF16LE);
  Text_Convert(templateName, -1, KV_ENCODING_SHIFTJIS, kind, sizeof(kind), KV_ENCODING_UTF16LE);
  LogPrintfUtf16(format, object, kind);
}

// Binary: past the next opening brace and on past its matching close.
// False when the data ends before the block does (or no block follows).
bool SkipUnlistedB(XFileStream* s) {
  if (XFileStream_MoveToTokenB(s, kTokenOpenBrace) != 0) return false;
  XFileStream_SkipTokenB(s);
  int depth = 1;
  while (depth > 0 && s->Position < s->Size) {
    int code = TokenCode(s);
    XFileStream_SkipTokenB(s);
    if (code == kTokenOpenBrace) ++depth;
    else if (code == kTokenCloseBrace) --depth;
  }
  // Data that ends exactly behind the closing brace still counts as a complete block.
  return depth == 0;
}

}  // namespace

// ------------------------------------------------------------------ the parse

int XFile_Parse(const void* image, int64_t size, XFileObjectList* list) {
  const auto* bytes = static_cast<const uint8_t*>(image);
  // The header takes 16 bytes: "xof " at 0, the format at 8 and the float size at 12. A different
  // signature is refused without a message, because it only means that the file is of another
  // type.
  if (bytes == nullptr || size < 4 || std::memcmp(bytes, "xof ", 4) != 0) return -1;
  if (size < 16 || (std::memcmp(bytes + 8, "txt ", 4) != 0 && std::memcmp(bytes + 8, "bin ", 4) != 0)) {
    if (size >= 16)
      return Fail(u"対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです\n");
    return Fail(u"Load XFile : ヘッダーの途中でデータが終わりました\n");
  }
  // Stream positions are 32-bit, so a larger body could not be addressed.
  if (size - 16 > INT32_MAX) return Fail(u"Load XFile : ファイルが大きすぎます\n");
  XFileStream stream;
  XFileStream* s = &stream;
  XFileStream_Init(s, bytes + 16, 0, kDefaultSeparators, static_cast<int32_t>(size - 16),
                   std::memcmp(bytes + 8, "txt ", 4) != 0, std::memcmp(bytes + 12, "0064", 4) == 0);

  XFileObject* stack[KV_XFILE_DEPTH_LIMIT];
  // The first object of the list is the root, so the caller has to create it before parsing. From
  // here on stack[depth - 1] is the open object and equals current, and depth 1 means that only
  // the root is open.
  stack[0] = list->First;
  int depth = 1;
  XFileObject* current = stack[0];
  char templateName[kTemplateNameBytes];
  char name[KV_XFILE_NAME_BYTES];
  for (;;) {
    bool closing = false, reference = false;
    templateName[0] = 0;
    if (!s->Binary) {
      // Only looks at the token, since what it contains decides how it must be consumed. The loop
      // ends here once nothing but separators and comments is left.
      if (XFileStream_PeekTokenWith(s, templateName, sizeof(templateName), nullptr) != 0) break;
      if (templateName[0] == '{') {
        reference = true;
      } else if (std::strchr(templateName, '}') != nullptr) {
        closing = true;
      } else if (std::strchr(templateName, '{') != nullptr) {
        // "Frame{" came as one token, so it is read again with '{' as a separator. That yields
        // "Frame" and leaves the brace, which is consumed when the object is opened.
        XFileStream_PeekTokenWith(s, templateName, sizeof(templateName), "{");
        XFileStream_GetTokenWith(s, templateName, sizeof(templateName), "{");
      } else {
        XFileStream_GetToken(s, templateName, sizeof(templateName));
      }
    } else {
      if (s->Position >= s->Size) break;
      int code = TokenCode(s);
      if (code < 0) break;  // a lone byte at the end
      if (code == kTokenOpenBrace) {
        reference = true;
      } else if (code == kTokenCloseBrace) {
        closing = true;
      } else if (code == kTokenName) {
        if (XFileStream_TakeNameB(s, templateName, sizeof(templateName)) != 0) break;
      } else {
        // A template declaration or a stray value: skipped with its block.
        // A block the data ends inside is a cut file.
        if (!SkipUnlistedB(s)) return Fail(u"予期しない EOF です\n");
        continue;
      }
    }

    if (closing) {
      // The root has no brace in the file, so a close at depth 1 has no partner.
      if (depth <= 1) return Fail(u"Load XFile : 対応する { のない } がありました\n");
      --depth;
      current = stack[depth - 1];
      // Consumes just the one brace. The peeked token may have been "}}", whose second brace is
      // then seen in the next round.
      if (!s->Binary) XFileStream_MovePast(s, "}");
      else XFileStream_MovePastTokenB(s, kTokenCloseBrace);
      continue;
    }

    if (reference) {
      name[0] = 0;
      bool named = false;
      if (!s->Binary) {
        // A brace without a template name before it encloses the name of another object. Both "{
        // Bone }" and "{Bone}" are taken, the second by cutting the peeked token at the '}'.
        XFileStream_MovePast(s, "{");
        if (XFileStream_PeekTokenWith(s, name, sizeof(name), nullptr) == 0 && name[0] != '}') {
          named = true;
          if (std::strchr(name, '}') != nullptr) XFileStream_PeekTokenWith(s, name, sizeof(name), "}");
        }
        // The closing brace belongs to the reference and is consumed here, or the next round would
        // close the current object with it.
        XFileStream_MovePast(s, "}");
      } else {
        XFileStream_SkipTokenB(s);
        if (XFileStream_TakeNameB(s, name, sizeof(name)) == 0) named = true;
        // Passes whatever else stands between the name and the closing brace.
        XFileStream_MovePastTokenB(s, kTokenCloseBrace);
      }
      // The reference is stored by name only; it gets its targets after the whole file is read.
      if (named && name[0] != 0 && AddNamedReference(list, current, name) != 0) return -1;
      continue;
    }

    int kind = XFileKind_Find(templateName);
    // In a text file this also covers template declarations, because the word "template" is not in
    // the table of kinds.
    if (kind < 0) {
      // Skipped with its block; a block the data ends inside is a cut file.
      if (!s->Binary ? XFileStream_SkipBlock(s) != 0 : !SkipUnlistedB(s)) return Fail(u"予期しない EOF です\n");
      continue;
    }
    name[0] = 0;
    if (!s->Binary) {
      char peeked[KV_XFILE_NAME_BYTES];
      // The name is optional: "Frame Bone {" has one and "Frame {" has none. It is only peeked at,
      // since moving past the '{' below consumes it as well.
      if (XFileStream_PeekTokenWith(s, peeked, sizeof(peeked), nullptr) == 0 && peeked[0] != '{') {
        if (std::strchr(peeked, '{') != nullptr) XFileStream_PeekTokenWith(s, peeked, sizeof(peeked), "{");
        std::memcpy(name, peeked, sizeof(name));
      }
    } else {
      XFileStream_GetNameB(s, name, sizeof(name));
    }
    // The object enters the list before its values are read, so when the reading fails it is freed
    // with the rest by the caller.
    XFileObject* object = XFile_NewObject(kind, name, stack[depth - 1], list);
    if (object == nullptr) {
      LogObjectMessage(u"Load XFile : オブジェクト %s ( %s ) の追加に失敗しました", name, templateName);
      return -1;
    }
    // Tested before the push, because the stack has exactly KV_XFILE_DEPTH_LIMIT places and the
    // root takes one of them.
    if (depth == KV_XFILE_DEPTH_LIMIT) {
      LogPrintfUtf16(u"階層構造の限界数 %d を超えました", KV_XFILE_DEPTH_LIMIT);
      LogObjectMessage(u"Load XFile : オブジェクト %s ( %s ) のネストが深すぎます", name, templateName);
      return -1;
    }
    stack[depth++] = object;
    current = object;
    if (!s->Binary) XFileStream_MovePast(s, "{");
    else XFileStream_MovePastTokenB(s, kTokenOpenBrace);
    // The object's own values come first in its block. The reader stops behind them, and the loop
    // then handles nested objects until the closing brace.
    PayloadReader reader = ReaderOf(kind);
    if (reader != nullptr && reader(s, list, object) != 0) {
      LogObjectMessage(u"Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", name, templateName);
      return -1;
    }
  }
  // All braces have to be matched when the data runs out; only the root may still be open.
  if (depth != 1) return Fail(u"予期しない EOF です\n");
  return ResolveReferences(list);
}

// ------------------------------------------------------------------ links

int XFile_CollectByKind(int kind, uint32_t* count, XFileObject** out, XFileObject* object) {
  // Children come first, then the targets of references, back-links included. With a null out it
  // only counts, and a second call visits the same objects in the same order. An object that is
  // both child and target is counted twice.
  uint32_t n = 0;
  for (XFileObject* c = object->FirstChild; c != nullptr; c = c->NextSibling) {
    if (c->Kind != kind) continue;
    if (out != nullptr) out[n] = c;
    ++n;
  }
  for (uint32_t r = 0; r < object->ReferenceCount; ++r) {
    const XFileReference& ref = object->References[r];
    for (uint32_t t = 0; t < ref.TargetCount; ++t) {
      if (ref.Targets[t]->Kind != kind) continue;
      if (out != nullptr) out[n] = ref.Targets[t];
      ++n;
    }
  }
  *count = n;
  return 0;
}

// Uses the same order as the collection, so a child is preferred to a referenced object.
XFileObject* XFile_FindByKind(int kind, XFileObject* object) {
  for (XFileObject* c = object->FirstChild; c != nullptr; c = c->NextSibling)
    if (c->Kind == kind) return c;
  for (uint32_t r = 0; r < object->ReferenceCount; ++r) {
    const XFileReference& ref = object->References[r];
    for (uint32_t t = 0; t < ref.TargetCount; ++t)
      if (ref.Targets[t]->Kind == kind) return ref.Targets[t];
  }
  return nullptr;
}

namespace {

// All objects of the kind found from the object, in one array of the chain.
bool Collect(XFileObjectList* list, int kind, XFileObject* object, uint32_t* count, XFileObject*** out,
             const char16_t* message) {
  // Counts first, then allocates and fills. No object found is a success with a null array.
  XFile_CollectByKind(kind, count, nullptr, object);
  *out = nullptr;
  if (*count == 0) return true;
  *out = static_cast<XFileObject**>(ChainAlloc(list, sizeof(XFileObject*) * *count));
  if (*out == nullptr) {
    Fail(message);
    return false;
  }
  XFile_CollectByKind(kind, count, *out, object);
  return true;
}

int LinkObjects(XFileObjectList* list) {
  for (XFileObject* o = list->First; o != nullptr; o = o->Next) {
    switch (o->Kind) {
      case XFILE_KIND_MATERIAL: {
        XFileObject* t = XFile_FindByKind(XFILE_KIND_TEXTUREFILENAME, o);
        const char* file = t != nullptr ? t->TextureFilename.FileName : nullptr;
        // An empty file name counts as no texture, so building the materials has to test for null
        // only.
        o->Material.TextureFile = file != nullptr && file[0] != 0 ? file : nullptr;
        break;
      }
      case XFILE_KIND_MESHMATERIALLIST: {
        XFileMaterialListData& m = o->MaterialList;
        if (!Collect(list, XFILE_KIND_MATERIAL, o, &m.FoundCount, &m.Materials,
                     u"Load XFile : メッシュに関連付けられているマテリアルを格納するメモリ領域の確保に失敗しました\n"))
          return -1;
        // Once this has passed, the declared and the found number are the same, and building the
        // mesh can use either.
        if (m.FoundCount != m.MaterialCount) {
          LogPrintfUtf16(u"Load XFile : マテリアルリストのマテリアル数( %d )と実際のマテリアルの数( %d )が違いました\n",
                         static_cast<int>(m.MaterialCount), static_cast<int>(m.FoundCount));
          return -1;
        }
        break;
      }
      case XFILE_KIND_MESH: {
        XFileMeshData& m = o->Mesh;
        m.VertexColors = XFile_FindByKind(XFILE_KIND_MESHVERTEXCOLORS, o);
        m.TextureCoords = XFile_FindByKind(XFILE_KIND_MESHTEXTURECOORDS, o);
        m.Normals = XFile_FindByKind(XFILE_KIND_MESHNORMALS, o);
        m.MaterialList = XFile_FindByKind(XFILE_KIND_MESHMATERIALLIST, o);
        // There has to be one coordinate pair per vertex, because the mesh later uses the vertex
        // index as the UV index.
        if (m.TextureCoords != nullptr && m.TextureCoords->TextureCoords.Count != m.VertexCount) {
          LogPrintfUtf16(u"Load XFile : テクスチャ座標の数( %d )と頂点座標の数( %d )が違いました\n",
                         static_cast<int>(m.TextureCoords->TextureCoords.Count), static_cast<int>(m.VertexCount));
          return -1;
        }
        // Normal faces and mesh faces are matched by position in their lists, so both need the
        // same number.
        if (m.Normals != nullptr && m.Normals->Normals.FaceCount != m.FaceCount) {
          LogPrintfUtf16(u"Load XFile : メッシュリストの面の数( %d )と法線の面の数( %d )が違いました\n",
                         static_cast<int>(m.FaceCount), static_cast<int>(m.Normals->Normals.FaceCount));
          return -1;
        }
        if (!Collect(list, XFILE_KIND_SKINWEIGHTS, o, &m.SkinWeightCount, &m.SkinWeights,
                     u"Load XFile : スキンウエイトデータを格納するメモリの確保に失敗しました\n"))
          return -1;
        break;
      }
      case XFILE_KIND_FRAME: {
        XFileFrameData& f = o->Frame;
        f.Transform = XFile_FindByKind(XFILE_KIND_FRAMETRANSFORMMATRIX, o);
        if (!Collect(list, XFILE_KIND_MESH, o, &f.MeshCount, &f.Meshes,
                     u"Load XFile : メッシュアドレス配列を格納するメモリの確保に失敗しました\n"))
          return -1;
        break;
      }
      case XFILE_KIND_ANIMATION: {
        XFileAnimationData& a = o->Animation;
        if (!Collect(list, XFILE_KIND_ANIMATIONKEY, o, &a.KeyCount, &a.Keys,
                     u"Load XFile : アニメーションキーアドレス配列を格納するメモリの確保に失敗しました\n"))
          return -1;
        a.LongestTime = 0;
        for (uint32_t k = 0; k < a.KeyCount; ++k) {
          XFileAnimationKeyData& key = a.Keys[k]->AnimationKey;
          // Takes the time of the last key in file order as the end of the track, which presumes
          // keys in ascending time.
          key.LastTime = key.KeyCount > 0 ? key.Keys[key.KeyCount - 1].Time : 0;
          if (key.LastTime > a.LongestTime) a.LongestTime = key.LastTime;
        }
        a.Target = XFile_FindByKind(XFILE_KIND_FRAME, o);
        break;
      }
      case XFILE_KIND_SKINWEIGHTS: {
        XFileSkinWeightsData& w = o->SkinWeights;
        w.Frame = nullptr;
        for (XFileObject* f = list->First; f != nullptr; f = f->Next) {
          // The names are compared with their case, and the first frame in file order wins.
          // Without a match the frame stays null and the weight later gets index -1.
          if (f->Kind == XFILE_KIND_FRAME && w.NodeName != nullptr && std::strcmp(f->Name, w.NodeName) == 0) {
            w.Frame = f;
            break;
          }
        }
        break;
      }
      default: break;
    }
  }
  // Needs a second pass: a set uses the target and the longest time of its animations, and an
  // animation further down the file gets these only in the first pass.
  for (XFileObject* o = list->First; o != nullptr; o = o->Next) {
    if (o->Kind != XFILE_KIND_ANIMATIONSET) continue;
    XFileAnimationSetData& set = o->AnimationSet;
    if (!Collect(list, XFILE_KIND_ANIMATION, o, &set.AnimationCount, &set.Animations,
                 u"Load XFile : アニメーションアドレス配列を格納するメモリの確保に失敗しました\n"))
      return -1;
    set.LongestTime = 0;
    for (uint32_t a = 0; a < set.AnimationCount; ++a) {
      const XFileAnimationData& anim = set.Animations[a]->Animation;
      // Animations without a target frame are not counted, just as they are left out when the set
      // is built.
      if (anim.Target != nullptr && static_cast<int32_t>(anim.LongestTime) > set.LongestTime)
        set.LongestTime = static_cast<int32_t>(anim.LongestTime);
    }
  }
  return 0;
}

// Allocates from the model's chain, not the list's, so what is copied here outlives the release of
// the parsed objects.
template <typename T>
T* ModelArray(ReadModel* model, uint64_t count, const char16_t* message) {
  T* array = static_cast<T*>(ModelAllocChain_Alloc(sizeof(T) * (count == 0 ? 1 : count), &model->AllocChain,
                                                   "KvModelLoader0", __LINE__));
  if (array == nullptr) Fail(message);
  return array;
}

int BuildMaterials(XFileObjectList* list, ReadModel* model) {
  for (XFileObject* o = list->First; o != nullptr; o = o->Next) {
    if (o->Kind != XFILE_KIND_MATERIAL) continue;
    XFileMaterialData& m = o->Material;
    ReadModelMaterial* material = ReadModel_NewMaterial(model, o->Name);
    if (material == nullptr) return Fail(u"Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
    // Remembers the new material at the parsed object, so that the meshes, which are built later,
    // can find it.
    m.Material = material;
    if (m.TextureFile != nullptr) {
      ReadModelTexture* texture = ReadModel_NewTexture(model, m.TextureFile, m.TextureFile, nullptr, 0, 0.1f, 1, 0, 1, 0);
      if (texture == nullptr) return Fail(u"Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
      material->DiffuseTextureCount = 1;
      material->DiffuseTextures[0] = texture;
    }
    material->Ambient = ColorF{0, 0, 0, 0};
    material->Diffuse = ColorF{m.FaceColor.r, m.FaceColor.g, m.FaceColor.b, 1.0f};
    material->Specular = ColorF{m.Specular.x, m.Specular.y, m.Specular.z, 0};
    material->Emissive = ColorF{m.Emissive.x, m.Emissive.y, m.Emissive.z, 0};
    material->Power = m.Power;
    // The file's alpha does not go into the diffuse colour, which keeps 1, but into the blend
    // parameter, scaled to 0 to 255 and cut to an integer: 0.5 gives 127.5 and so 127. For an
    // opaque material the parameter is left alone.
    if (m.FaceColor.a < 0.99999988f) {
      float scaled = m.FaceColor.a * 255.0f;
      int param = scaled >= 255.0f ? 255 : scaled > 0.0f ? static_cast<int>(scaled) : 0;
      material->DrawBlendParam = param;
    }
  }
  return 0;
}

void SetMatrix(Matrix4F* out, const float* values) {
  // The 16 values are stored row by row: index 7 goes to row 1, column 3.
  for (int i = 0; i < 16; ++i) out->m[i / 4][i % 4] = values[i];
}

int BuildFrames(XFileObjectList* list, ReadModel* model) {
  for (XFileObject* o = list->First; o != nullptr; o = o->Next) {
    // The root has no parent and gets no frame in the model.
    if (o->Kind != XFILE_KIND_FRAME || o->Parent == nullptr) continue;
    XFileObject* parent = o->Parent;
    // The parent's frame exists already because parents are earlier in the list. A frame directly
    // below the root gets a null parent and so becomes a top frame of the model.
    ReadModelFrame* parentFrame =
        parent->Kind == XFILE_KIND_FRAME && parent->Parent != nullptr ? parent->Frame.Frame : nullptr;
    ReadModelFrame* frame = ReadModel_NewFrame(model, o->Name, parentFrame);
    if (frame == nullptr) return Fail(u"Load XFile : フレームオブジェクトの追加に失敗しました\n");
    o->Frame.Frame = frame;
    if (o->Frame.Transform != nullptr) SetMatrix(&frame->LocalMatrix, o->Frame.Transform->Transform.Values);
    else Mat_MakeIdentity(&frame->LocalMatrix);
    for (uint32_t i = 0; i < o->Frame.MeshCount; ++i) {
      XFileObject* mesh = o->Frame.Meshes[i];
      // An unnamed mesh inside a frame uses that frame itself. A named one gets a frame of its own
      // below it, so its name is kept in the model.
      if (mesh->Name[0] == 0 && mesh->Parent != list->First) continue;
      ReadModelFrame* own = ReadModel_NewFrame(model, mesh->Name, frame);
      // A failure here does not end the load: OwnFrame stays null and the mesh falls back to the
      // frame around it.
      if (own != nullptr) mesh->Mesh.OwnFrame = own;
    }
  }
  return 0;
}

int BuildMesh(XFileObjectList* list, ReadModel* model, XFileObject* frameObject, XFileObject* meshObject) {
  XFileMeshData& x = meshObject->Mesh;
  ReadModelFrame* frame = x.OwnFrame != nullptr ? x.OwnFrame : frameObject->Frame.Frame;
  // Happens for a mesh directly below the root, which has no frame in the model. A top frame is
  // made for it now and remembered at the mesh, so a second visit uses the same one.
  if (frame == nullptr) {
    frame = meshObject->Name[0] != 0 ? ReadModel_NewFrame(model, meshObject->Name, nullptr)
                                     : ReadModel_NewFrameW(model, u"Mesh", nullptr);
    x.OwnFrame = frame;
  }
  const XFileMaterialListData* materials = x.MaterialList != nullptr ? &x.MaterialList->MaterialList : nullptr;
  // The mesh keeps its materials and skin weights in arrays of fixed size, so both numbers are
  // checked before anything is stored.
  if (materials != nullptr && materials->MaterialCount > KV_READMODEL_MESH_MATERIALS) {
    LogPrintfUtf16(u"Load XFile : メッシュのマテリアルの数( %d )が上限の %d を超えています\n",
                   static_cast<int>(materials->MaterialCount), KV_READMODEL_MESH_MATERIALS);
    return -1;
  }
  if (x.SkinWeightCount > KV_READMODEL_MESH_SKINWEIGHTS) {
    LogPrintfUtf16(u"Load XFile : メッシュのスキンウエイトの数( %d )が上限の %d を超えています\n",
                   static_cast<int>(x.SkinWeightCount), KV_READMODEL_MESH_SKINWEIGHTS);
    return -1;
  }
  ReadModelMesh* mesh = ReadModel_NewMesh(model, frame);
  if (mesh == nullptr) return Fail(u"Load XFile : メッシュオブジェクトの追加に失敗しました\n");
  if (materials != nullptr) {
    mesh->MaterialCount = materials->MaterialCount;
    for (uint32_t i = 0; i < materials->FoundCount && i < KV_READMODEL_MESH_MATERIALS; ++i)
      mesh->Materials[i] = materials->Materials[i]->Material.Material;
  } else {
    // A mesh without a material list gets one material, and its faces all use index 0.
    mesh->MaterialCount = 1;
    mesh->Materials[0] = ReadModel_NewMaterialW(model, u"Normal");
  }

  mesh->SkinWeightCount = x.SkinWeightCount;
  for (uint32_t i = 0; i < x.SkinWeightCount; ++i) {
    const XFileSkinWeightsData& w = x.SkinWeights[i]->SkinWeights;
    ReadModelSkinWeight* weight = ReadModel_NewSkinWeight(model);
    if (weight == nullptr) return Fail(u"Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
    mesh->SkinWeights[i] = weight;
    SetMatrix(&weight->BindMatrix, w.Offset);
    // The index is known because all frames were built before the first mesh. A weight whose frame
    // was not found, or that names the root, gets -1.
    weight->FrameIndex = w.Frame != nullptr && w.Frame->Frame.Frame != nullptr ? w.Frame->Frame.Frame->Index : -1;
    weight->Count = static_cast<int32_t>(w.Count);
    weight->Entries = ModelArray<ReadModelSkinWeightEntry>(
        model, w.Count, u"Load XFile : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    if (weight->Entries == nullptr) return -1;
    for (uint32_t e = 0; e < w.Count; ++e)
      weight->Entries[e] = ReadModelSkinWeightEntry{static_cast<int32_t>(w.Indices[e]), w.Weights[e]};
  }

  mesh->PositionCount = x.VertexCount;
  mesh->Positions = ModelArray<Vector3F>(model, x.VertexCount, u"Load XFile : 頂点座標を格納するメモリの確保に失敗しました\n");
  if (mesh->Positions == nullptr) return -1;
  if (x.VertexCount > 0) std::memcpy(mesh->Positions, x.Vertices, sizeof(Vector3F) * x.VertexCount);
  const XFileNormalsData* normals = x.Normals != nullptr ? &x.Normals->Normals : nullptr;
  if (normals != nullptr) {
    mesh->NormalCount = normals->NormalCount;
    mesh->Normals = ModelArray<Vector3F>(model, normals->NormalCount, u"Load XFile : 法線を格納するメモリの確保に失敗しました\n");
    if (mesh->Normals == nullptr) return -1;
    if (normals->NormalCount > 0) std::memcpy(mesh->Normals, normals->Normals, sizeof(Vector3F) * normals->NormalCount);
  }
  if (x.TextureCoords != nullptr) {
    const XFileTextureCoordsData& t = x.TextureCoords->TextureCoords;
    mesh->UVCount[0] = t.Count;
    mesh->UVs[0] = ModelArray<float[4]>(model, t.Count, u"Load XFile : ＵＶ座標を格納するメモリの確保に失敗しました\n");
    if (mesh->UVs[0] == nullptr) return -1;
    for (uint32_t i = 0; i < t.Count; ++i) {
      mesh->UVs[0][i][0] = t.Coords[i][0];
      mesh->UVs[0][i][1] = t.Coords[i][1];
      // The model stores four values per coordinate, but the file supplies two, so the rest are
      // zeroed.
      mesh->UVs[0][i][2] = mesh->UVs[0][i][3] = 0;
    }
  }

  // Faces: every index is checked against its table. Each face has room for
  // its own corners only, so that the storage follows the indices the file
  // holds: a face list read out of step (counts taken from indices) makes a
  // few faces claim thousands of corners, and room for that many in every
  // face would reach gigabytes.
  std::vector<uint32_t> cornerCounts(x.FaceCount);
  uint64_t corners = 0;
  for (uint32_t f = 0; f < x.FaceCount; ++f) corners += cornerCounts[f] = x.Faces[f].IndexCount;
  // A corner takes one index each for position, normal and colour plus one per UV set, each of 4
  // bytes. The product is tested before the allocation, so an absurd total fails with a message.
  if (corners * (3 + KV_READMODEL_UV_SETS) * sizeof(int32_t) > kFaceStorageLimit ||
      ReadModel_PrepareMeshFacesSized(model, mesh, x.FaceCount, cornerCounts.data()) != 0)
    return Fail(u"Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
  // The material indices count only when there is one for each face. With any other number the
  // faces all use material 0.
  const bool perFace = materials != nullptr && materials->FaceIndexCount == x.FaceCount;
  for (uint32_t f = 0; f < x.FaceCount; ++f) {
    const XFileFace& source = x.Faces[f];
    ReadModelFace& face = mesh->Faces[f];
    face.CornerCount = source.IndexCount;
    face.MaterialIndex = perFace ? static_cast<int32_t>(materials->FaceIndices[f]) : 0;
    if (perFace && materials->FaceIndices[f] >= mesh->MaterialCount) {
      LogPrintfUtf16(u"Load XFile : 面 %d のマテリアル番号 %d がマテリアルの数を超えています\n", static_cast<int>(f),
                     static_cast<int>(materials->FaceIndices[f]));
      return -1;
    }
    const XFileFace* normalFace = normals != nullptr ? &normals->Faces[f] : nullptr;
    // The loop below reads a normal index for each corner of the face, so the normal face may have
    // more corners but not fewer.
    if (normalFace != nullptr && normalFace->IndexCount < source.IndexCount) {
      LogPrintfUtf16(u"Load XFile : 法線の面 %d の頂点数( %d )が面の頂点数( %d )より少ないです\n", static_cast<int>(f),
                     static_cast<int>(normalFace->IndexCount), static_cast<int>(source.IndexCount));
      return -1;
    }
    for (uint32_t c = 0; c < source.IndexCount; ++c) {
      uint32_t index = source.Indices[c];
      // The index is unsigned, so a negative number in the file shows up as a huge one and is
      // caught by the same test.
      if (index >= x.VertexCount) {
        LogPrintfUtf16(u"Load XFile : 面 %d の頂点インデックス %d が頂点の数( %d )を超えています\n", static_cast<int>(f), index,
                       static_cast<int>(x.VertexCount));
        return -1;
      }
      face.PositionIndices[c] = static_cast<int32_t>(index);
      // Coordinates belong to vertices in this format, so the position index serves for both.
      // Linking has checked that the two tables are of equal length.
      face.UVIndices[0][c] = static_cast<int32_t>(index);
      if (normalFace != nullptr) {
        uint32_t n = normalFace->Indices[c];
        if (n >= normals->NormalCount) {
          LogPrintfUtf16(u"Load XFile : 法線の面 %d のインデックス %d が法線の数( %d )を超えています\n", static_cast<int>(f), n,
                         static_cast<int>(normals->NormalCount));
          return -1;
        }
        face.NormalIndices[c] = static_cast<int32_t>(n);
      }
    }
  }

  if (x.VertexColors != nullptr) {
    const XFileVertexColorsData& colors = x.VertexColors->VertexColors;
    const uint32_t n = colors.Count;
    mesh->ColorCount = n;
    // One colour more than the file has: the entry at n is white, and corners whose vertex has no
    // colour point to it. ColorCount stays n and does not include it.
    mesh->Colors = ModelArray<ColorF>(model, uint64_t{n} + 1, u"Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
    if (mesh->Colors == nullptr) return -1;
    mesh->Colors[n] = ColorF{1, 1, 1, 1};
    for (uint32_t f = 0; f < x.FaceCount; ++f)
      for (uint32_t c = 0; c < mesh->Faces[f].CornerCount; ++c) mesh->Faces[f].ColorIndices[c] = static_cast<int32_t>(n);
    // The corners of every vertex: counts, prefix sums, then the corners.
    uint64_t corners = 0;
    for (uint32_t f = 0; f < x.FaceCount; ++f) corners += mesh->Faces[f].CornerCount;
    // One block holds two tables: VertexCount + 1 start positions, then a face and a corner number
    // for each corner. With them a colour reaches the corners of its vertex directly instead of
    // searching all faces.
    uint64_t mapBytes = (uint64_t{x.VertexCount} + 1) * sizeof(uint32_t) + corners * sizeof(uint32_t) * 2;
    auto* map = static_cast<uint32_t*>(TrackedAlloc(mapBytes, "KvModelLoader0", __LINE__));
    if (map == nullptr)
      return Fail(u"Load XFile : メッシュが使用している頂点のマップを格納するメモリ領域の確保に失敗しました\n");
    uint32_t* start = map;
    uint32_t* pairs = map + x.VertexCount + 1;
    std::memset(start, 0, (uint64_t{x.VertexCount} + 1) * sizeof(uint32_t));
    // Each count is stored one place further on, so that the sums below turn start[v] into the
    // first slot of vertex v. Three vertices used 2, 0 and 1 times give 0, 2, 2, 3, and vertex 2
    // owns slot 2 alone.
    for (uint32_t f = 0; f < x.FaceCount; ++f)
      for (uint32_t c = 0; c < mesh->Faces[f].CornerCount; ++c) ++start[mesh->Faces[f].PositionIndices[c] + 1];
    for (uint32_t v = 0; v < x.VertexCount; ++v) start[v + 1] += start[v];
    // A second copy moves forward while the slots are filled; start has to stay unchanged for the
    // lookup below.
    std::vector<uint32_t> fill(start, start + x.VertexCount);
    for (uint32_t f = 0; f < x.FaceCount; ++f)
      for (uint32_t c = 0; c < mesh->Faces[f].CornerCount; ++c) {
        uint32_t at = fill[mesh->Faces[f].PositionIndices[c]]++;
        pairs[2 * at] = f;
        pairs[2 * at + 1] = c;
      }
    // When a vertex is listed more than once, the later entry overwrites the colour index, so the
    // last one wins.
    for (uint32_t j = 0; j < n; ++j) {
      const XFileIndexedColorData& entry = colors.Colors[j];
      if (entry.Index >= x.VertexCount) {
        TrackedFree(map);
        LogPrintfUtf16(u"Load XFile : 頂点カラー %d の頂点インデックス %d が頂点の数( %d )を超えています\n", static_cast<int>(j),
                       entry.Index, static_cast<int>(x.VertexCount));
        return -1;
      }
      mesh->Colors[j] = entry.Color;
      for (uint32_t k = start[entry.Index]; k < start[entry.Index + 1]; ++k)
        mesh->Faces[pairs[2 * k]].ColorIndices[pairs[2 * k + 1]] = static_cast<int32_t>(j);
    }
    TrackedFree(map);
  }
  (void)list;
  return 0;
}

int BuildAnimationSet(ReadModel* model, XFileObject* setObject) {
  const XFileAnimationSetData& x = setObject->AnimationSet;
  ReadModelAnimSet* set = ReadModel_NewAnimSet(model, setObject->Name);
  if (set == nullptr) return Fail(u"Load XFile : アニメーションセットオブジェクトの追加に失敗しました\n");
  set->TotalTime = static_cast<float>(x.LongestTime);
  for (uint32_t a = 0; a < x.AnimationCount; ++a) {
    const XFileAnimationData& xa = x.Animations[a]->Animation;
    // An animation without a frame in the model is left out. That includes one aimed at the root,
    // which has no model frame.
    if (xa.Target == nullptr || xa.Target->Frame.Frame == nullptr) continue;
    ReadModelAnim* anim = ReadModel_NewAnim(model, set);
    if (anim == nullptr) return Fail(u"Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
    anim->FrameIndex = xa.Target->Frame.Frame->Index;
    anim->MaxTime = static_cast<float>(xa.LongestTime);
    for (uint32_t k = 0; k < xa.KeyCount; ++k) {
      const XFileAnimationKeyData& xk = xa.Keys[k]->AnimationKey;
      ReadModelAnimKeySet* keys = ReadModel_NewAnimKeySet(model, anim);
      if (keys == nullptr) return Fail(u"Load XFile : アニメーションキーセットオブジェクトの追加に失敗しました\n");
      // valueFloats is what the model stores per key and needed is what the file has to supply.
      // They differ only for the matrix types, where 16 values are read and 12 kept.
      int valueFloats = 4, needed = 4;
      switch (xk.KeyType) {
        case 1: keys->KeyType = 1, keys->DataType = 5, valueFloats = 3, needed = 3; break;
        case 2: keys->KeyType = 1, keys->DataType = 10, valueFloats = 3, needed = 3; break;
        case 3:
        case 4: keys->KeyType = 2, keys->DataType = 15, valueFloats = 12, needed = 16; break;
        default: keys->KeyType = 0, keys->DataType = 0; break;
      }
      keys->TotalTime = static_cast<float>(xk.LastTime);
      keys->KeyCount = static_cast<int32_t>(xk.KeyCount);
      // Each key takes its values and one time, all of 4 bytes: 16 bytes with three values, 20
      // with four and 52 with twelve. So 100 matrix keys need 5200 bytes.
      uint64_t bytes = (uint64_t(valueFloats) * 4 + 4) * xk.KeyCount;
      if (bytes > INT32_MAX) return Fail(u"Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      auto* block = ModelArray<uint8_t>(model, bytes, u"Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      if (block == nullptr) return -1;
      model->AnimKeyDataSize += static_cast<int32_t>(bytes);
      auto* values = reinterpret_cast<float*>(block);
      // The times stand behind all the values in the same block, so one allocation serves both.
      auto* times = values + uint64_t(valueFloats) * xk.KeyCount;
      keys->Keys = values;
      keys->Times = times;
      for (uint32_t i = 0; i < xk.KeyCount; ++i) {
        const XFileTimedFloatKeysData& key = xk.Keys[i];
        // The value count comes from the file for each key separately, so it is tested for each
        // before the values are read.
        if (key.Keys.Count < static_cast<uint32_t>(needed)) {
          LogPrintfUtf16(u"Load XFile : アニメーションキー %d の値の数( %d )が %d より少ないです\n", static_cast<int>(i),
                         static_cast<int>(key.Keys.Count), needed);
          return -1;
        }
        const float* v = key.Keys.Values;
        float* out = values + uint64_t(valueFloats) * i;
        if (valueFloats == 4) {
          // The file puts the scalar part of the rotation first and the model puts it last, so the
          // first value moves to the end.
          out[0] = v[1], out[1] = v[2], out[2] = v[3], out[3] = v[0];
        } else if (valueFloats == 3) {
          out[0] = v[0], out[1] = v[1], out[2] = v[2];
        } else {
          // Drops the fourth column of every row: row 3, which starts at index 12 in the file,
          // goes to places 9 to 11.
          for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 3; ++col) out[row * 3 + col] = v[row * 4 + col];
        }
        times[i] = static_cast<float>(key.Time);
      }
    }
  }
  return 0;
}

}  // namespace

// The order is fixed: linking fills the pointers the other steps follow, meshes need the finished
// materials, and skin weights and animations need the index of frames that may come later in the
// file. After a failure the model is left partly filled, and the caller releases it.
int XFile_BuildReadModel(XFileObjectList* list, ReadModel* model) {
  if (LinkObjects(list) != 0) return -1;
  if (BuildMaterials(list, model) != 0) return -1;
  if (BuildFrames(list, model) != 0) return -1;
  // The root takes part here, unlike in the building of frames, so meshes that stand outside any
  // frame in the file are built too.
  for (XFileObject* o = list->First; o != nullptr; o = o->Next) {
    if (o->Kind == XFILE_KIND_FRAME) {
      for (uint32_t i = 0; i < o->Frame.MeshCount; ++i)
        if (BuildMesh(list, model, o, o->Frame.Meshes[i]) != 0) return -1;
    } else if (o->Kind == XFILE_KIND_ANIMATIONSET) {
      if (BuildAnimationSet(model, o) != 0) return -1;
    }
  }
  return 0;
}

// ------------------------------------------------------------------ the load

namespace {

// Null comes back both for a null text and for a failed allocation; the load goes on in either
// case.
WCHAR* CopyWide(const WCHAR* from) {
  if (from == nullptr) return nullptr;
  int length = 0;
  while (from[length] != 0) ++length;
  auto* copy = static_cast<WCHAR*>(TrackedAlloc((length + 1) * sizeof(WCHAR), "KvModelLoader0", __LINE__));
  if (copy != nullptr) std::memcpy(copy, from, (length + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace

int ModelLoader_ReadXModel(const ModelLoadSource* source, ReadModel* model) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  const int64_t size = source->FileSize > 0 ? source->FileSize : 0;
  // Tested before the model is touched, so a file of another type leaves it as it was initialised.
  if (image == nullptr || size < 4 || std::memcmp(image, "xof ", 4) != 0) return -1;
  model->NarrowEncoding = GetNarrowEncoding();
  model->FilePath = CopyWide(source->FilePath);
  model->FileName = CopyWide(source->ModelName);
  XFileObjectList list{};
  int result = -1;
  // The root has to be the first object in the list, because the parser takes list->First as the
  // parent of everything at the top level. The chain of conditions stops at the first step that
  // fails.
  if (XFile_NewObject(XFILE_KIND_FRAME, "XTopFrame", nullptr, &list) != nullptr &&
      XFile_Parse(image, size, &list) == 0 && XFile_BuildReadModel(&list, model) == 0)
    result = 0;
  // Runs after success and failure alike. The vertex, weight and key arrays of the model are
  // copies in its own chain, so they do not depend on the list.
  XFile_ReleaseObjects(&list);
  return result;
}

int ModelLoader_ReadX(const ModelLoadSource* source, int async) {
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  int result = ModelLoader_ReadXModel(source, model.get());
  if (result == 0)
    result = ReadModel_ConvertToModelBase(&source->Settings, model.get(), source->Folder, source->FileCallbacks, async);
  // The read model is only an intermediate form and is released whether or not the conversion
  // succeeded.
  ReadModel_Release(model.get());
  // Every negative result becomes -1; a result of 0 or more is passed on unchanged.
  return result < 0 ? -1 : result;
}

// ------------------------------------------------------ vector and text helpers

int XVec_Cross(Vector3F* out, const Vector3F* a, const Vector3F* b) {
  // Computed into a local first, so out may be the same vector as a or b. The axes (1,0,0) and
  // (0,1,0) give (0,0,1).
  Vector3F r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = r;
  return 0;
}

float XVec_Dot(const Vector3F* a, const Vector3F* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

int XQuat_Multiply(QuaternionF* out, const QuaternionF* q1, const QuaternionF* q2) {
  // The local result lets out be one of the factors, which the rotation below makes use of. The
  // order of the factors matters: swapping them changes the result.
  QuaternionF r;
  r.w = q1->w * q2->w - (q1->x * q2->x + q1->y * q2->y + q1->z * q2->z);
  r.x = q1->x * q2->w + q1->w * q2->x + q1->y * q2->z - q1->z * q2->y;
  r.y = q1->w * q2->y + q1->y * q2->w + q1->z * q2->x - q1->x * q2->z;
  r.z = q1->w * q2->z + q1->z * q2->w + q1->x * q2->y - q1->y * q2->x;
  *out = r;
  return 0;
}

int XQuat_RotateVector(Vector3F* out, const QuaternionF* q, const Vector3F* v, const QuaternionF* r) {
  // The vector becomes a quaternion with w = 0, and the result is the vector part of q * p * r.
  // For a plain rotation q has to be of unit length and r its conjugate; the caller supplies both.
  QuaternionF p{v->x, v->y, v->z, 0}, t;
  XQuat_Multiply(&t, q, &p);
  XQuat_Multiply(&t, &t, r);
  *out = Vector3F{t.x, t.y, t.z};
  return 0;
}

int XMat_Multiply(Matrix4F* out, const Matrix4F* a, const Matrix4F* b) {
  // Rows of a times columns of b, collected in a local so that out may be a or b.
  Matrix4F r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a->m[i][k] * b->m[k][j];
      r.m[i][j] = sum;
    }
  *out = r;
  return 0;
}

// The axis is normalised in place, so the caller's vector changes. It must not be of length 0,
// since it is divided by its length. Half the angle goes into the sine and cosine: a turn of pi
// about z gives z = 1 and w close to 0.
int XQuat_FromAxisAngle(QuaternionF* out, float angle, Vector3F* axis) {
  float length = std::sqrt(axis->x * axis->x + axis->y * axis->y + axis->z * axis->z);
  axis->x /= length;
  axis->y /= length;
  axis->z /= length;
  float s = std::sin(angle / 2);
  *out = QuaternionF{axis->x * s, axis->y * s, axis->z * s, std::cos(angle / 2)};
  return 0;
}

// The text has to end with a byte 0xFF, which is the only end mark tested; a zero byte does not
// stop the scan. Null means that the mark came before any '{'.
const char* XText_SkipBlock(const char* text) {
  while (*text != '{') {
    if (static_cast<uint8_t>(*text) == 0xFF) return nullptr;
    ++text;
  }
  ++text;
  int depth = 1;
  while (depth > 0) {
    uint8_t c = static_cast<uint8_t>(*text++);
    // If the mark comes inside the block, the place behind the mark is returned instead of the one
    // behind the closing brace.
    if (c == 0xFF) return text;
    if (c == '{') ++depth;
    if (c == '}') --depth;
  }
  return text;
}

// Walks backwards over one word and copies the word before it. From the '{' in "Frame Bone {" it
// passes "Bone" and returns "Frame". limit must not exceed the number of bytes in front of
// position, and out needs room for the word and a terminator.
int XText_PreviousWord(const char* position, int limit, char* out) {
  const char* p = position;
  int used = 0;
  auto back = [&]() -> bool {
    if (used >= limit) return false;
    --p;
    ++used;
    // A line feed met before the wanted word ends the search, so both words have to be on the same
    // line as the position.
    return *p != '\n';
  };
  // Spaces, one word, spaces, then the word wanted.
  do {
    if (!back()) return -1;
  } while (*p == ' ');
  do {
    if (!back()) return -1;
  } while (*p != ' ');
  do {
    if (!back()) return -1;
  } while (*p == ' ');
  const char* end = p + 1;
  // The limit is tested first, so the byte in front of the allowed range is not read. Here a line
  // feed merely ends the word.
  while (used < limit && p[-1] != ' ' && p[-1] != '\n') {
    --p;
    ++used;
  }
  std::memcpy(out, p, end - p);
  out[end - p] = 0;
  return 0;
}

char* XText_NextToken(char* text, const char* delimiters) {
  // The place is kept between calls: pass the text once, then null for the following tokens. There
  // is a single place for the whole process, so two texts cannot be split in turns.
  static char* place = nullptr;
  if (text != nullptr) place = text;
  if (place == nullptr) return nullptr;
  while (*place != 0 && std::strchr(delimiters, *place) != nullptr) ++place;
  if (*place == 0) {
    place = nullptr;
    return nullptr;
  }
  char* token = place;
  while (*place != 0 && std::strchr(delimiters, *place) == nullptr) ++place;
  // The delimiter is overwritten with 0, so the text itself is changed and has to be writable. At
  // the end of the text the place becomes null and the next call with null returns null.
  if (*place != 0) *place++ = 0;
  else place = nullptr;
  return token;
}
