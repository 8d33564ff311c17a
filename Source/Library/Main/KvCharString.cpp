// Korvan: the encoding-aware string family. Length, copies, comparisons,
// searches, positions and ASCII case mapping for text of any
// TextEncodingId. Functions without InChars work on raw code units; the
// InChars functions and the character searches walk whole characters and end
// a text at a character that is invalid or cut short by the terminator, so no
// function reads past a terminator.
#include <cstring>

#include "KvChar.h"
#include "KvCharInternal.h"

namespace {

// The unit layout of an encoding, looked up once per call.
struct Units {
  // Callers check Valid() before any other member: with -1 here, Offset would step backwards and
  // the size given to memset in Terminate would turn into a huge unsigned value.
  int Bytes;  // -1: unsupported encoding
  bool BigEndian;
  explicit Units(TextEncodingId encoding)
      : Bytes(Text_UnitBytes(encoding)), BigEndian(Char_IsBigEndian(encoding)) {}
  bool Valid() const { return Bytes > 0; }
  // The index counts units, not bytes, and the result is the raw unit value, not a decoded
  // character.
  uint32_t At(const void* text, int64_t index) const {
    return Char_Unit(static_cast<const uint8_t*>(text), Bytes, BigEndian, index);
  }
  // Walks the text up to its first zero unit, so the text must be terminated and each call costs
  // time in proportion to its length. The terminator is not counted.
  int64_t Length(const void* text) const {
    int64_t length = 0;
    while (At(text, length) != 0) ++length;
    return length;
  }
  // Turns a unit index into an address: index 3 in an encoding with 2-byte units lies 6 bytes
  // after the start.
  const uint8_t* Offset(const void* text, int64_t units) const {
    return static_cast<const uint8_t*>(text) + units * Bytes;
  }
  uint8_t* Offset(void* text, int64_t units) const { return static_cast<uint8_t*>(text) + units * Bytes; }
  // Clears a whole unit, since a single zero byte would not end a text whose units are 2 bytes
  // wide. The position is in units and the destination must have room for it.
  void Terminate(void* destination, int64_t at) const { std::memset(Offset(destination, at), 0, static_cast<size_t>(Bytes)); }
};

// The next whole character: its size in bytes and code; 0 at the end of the
// text (terminator, invalid, cut short, or a character that decodes to 0).
int String_Next(const void* text, TextEncodingId encoding, uint32_t* code) {
  // No byte limit is passed, so the terminator is what bounds the read. The size is tested first
  // because the code has a meaning only when a character was read.
  int size = Char_Read(static_cast<const uint8_t*>(text), encoding, UINT64_MAX, code);
  return size > 0 && *code != 0 ? size : 0;
}

// Copies whole units while they fit: at most `limit` units, stopping at the
// terminator; then the terminator. Returns the units copied.
int64_t String_CopyUnits(const Units& u, void* destination, const void* source, int64_t limit) {
  // The units are counted before anything is written, so the count stays right when source and
  // destination overlap, as when a text is appended to itself.
  int64_t copied = 0;
  while (copied < limit && u.At(source, copied) != 0) ++copied;
  // memmove rather than memcpy, because the two ranges may overlap.
  std::memmove(destination, source, static_cast<size_t>(copied * u.Bytes));
  // The terminator comes on top of the limit: a destination needs room for limit + 1 units. It is
  // written last, since in an overlapping copy it may land on source units that had to be moved
  // first.
  u.Terminate(destination, copied);
  return copied;
}

// The units a buffer of `bytes` holds before its terminator, or -1 when not
// even the terminator fits.
int64_t String_Capacity(const Units& u, uint64_t bytes) {
  // This test also protects the subtraction below, which would wrap around if the division gave 0.
  if (bytes < static_cast<uint64_t>(u.Bytes)) return -1;
  // A trailing partial unit is dropped by the division: 7 bytes with 2-byte units give 7 / 2 - 1 =
  // 2 units plus the terminator.
  uint64_t units = bytes / static_cast<uint64_t>(u.Bytes) - 1;
  // The cap keeps later products of a unit count and the unit size within int64_t, even when a
  // caller passes a huge size to mean no limit.
  return units > INT64_MAX / 8 ? INT64_MAX / 8 : static_cast<int64_t>(units);
}

// Only the upper side is limited, because the values passed in are lengths and counts that are not
// negative. A longer text reports INT32_MAX.
int Clamp(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int>(value); }

// Compares unsigned values and never returns 0, so equality has to be settled by the caller.
int Sign(uint32_t first, uint32_t second) { return first < second ? -1 : 1; }

}  // namespace

// ---------------------------------------------------------------- length and copies

int Text_Length(TextEncodingId encoding, const void* text) {
  // An unsupported encoding reports length 0, the same as an empty text.
  Units u(encoding);
  return u.Valid() ? Clamp(u.Length(text)) : 0;
}

int Text_LengthInChars(TextEncodingId encoding, const void* text) { return Text_CharCount(text, encoding); }

int Text_Copy(TextEncodingId encoding, void* destination, const void* source) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  // INT64_MAX stands for no limit: the destination must hold the whole source and its terminator.
  return Clamp(String_CopyUnits(u, destination, source, INT64_MAX));
}

int Text_CopySized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  // destSize is in bytes: 10 bytes with 2-byte units leave room for 4 units and the terminator. A
  // longer source is cut at a unit, which may fall inside a multi-unit character.
  int64_t capacity = String_Capacity(u, destSize);
  if (capacity < 0) return 0;
  return Clamp(String_CopyUnits(u, destination, source, capacity));
}

int Text_Append(TextEncodingId encoding, void* destination, const void* source) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  // The copy starts on the old terminator and overwrites it. The result counts only the appended
  // units, not the total length.
  return Clamp(String_CopyUnits(u, u.Offset(destination, u.Length(destination)), source, INT64_MAX));
}

int Text_AppendSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  int64_t capacity = String_Capacity(u, destSize);  // units before the last one
  if (capacity < 1) return 0;
  // The existing text is looked at only inside the buffer.
  int64_t length = 0;
  while (length < capacity && u.At(destination, length) != 0) ++length;
  if (length >= capacity) return 0;  // no unit free before the last one
  // With 8 bytes of 1-byte units the capacity is 7; a destination that already holds 5 units takes
  // at most 2 more, and the terminator then falls on the last unit.
  return Clamp(String_CopyUnits(u, u.Offset(destination, length), source, capacity - length));
}

int Text_CopyCount(TextEncodingId encoding, void* destination, const void* source, int count) {
  Units u(encoding);
  // A count of zero or less leaves the destination untouched, without even a terminator.
  if (!u.Valid() || count <= 0) return 0;
  int64_t copied = 0;
  while (copied < count && u.At(source, copied) != 0) ++copied;
  // Works like strncpy: when the source has `count` units or more, exactly `count` are copied and
  // no terminator follows.
  std::memmove(destination, source, static_cast<size_t>(copied * u.Bytes));
  // Fills the rest of the field with zero units, so exactly `count` units are written in total.
  // Copying "ab" with count 5 writes 2 units and 3 zeros, and returns 2.
  std::memset(u.Offset(destination, copied), 0, static_cast<size_t>((count - copied) * u.Bytes));
  return Clamp(copied);
}

int Text_CopyCountSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source, int count) {
  Units u(encoding);
  if (!u.Valid() || destSize < static_cast<uint64_t>(u.Bytes)) return 0;
  uint64_t fits = destSize / static_cast<uint64_t>(u.Bytes);
  // The count may fill the buffer completely, with no unit kept back for a terminator. The cast
  // cannot overflow, as fits is below an int here. A count of zero or less passes through and is
  // turned away by Text_CopyCount.
  if (count > 0 && static_cast<uint64_t>(count) > fits) count = static_cast<int>(fits);
  return Text_CopyCount(encoding, destination, source, count);
}

// Copies up to `count` whole characters; with a capacity, only characters
// that leave room for the terminator. Always terminates; returns the units.
static int String_CopyChars(TextEncodingId encoding, void* destination, const void* source, int count,
                            int64_t capacity) {
  Units u(encoding);
  const uint8_t* in = static_cast<const uint8_t*>(source);
  int64_t bytes = 0;
  // This loop only measures; the bytes are moved afterwards in one piece, so overlapping ranges
  // work. A count of zero or less skips it and yields an empty text.
  for (int copied = 0; copied < count; ++copied) {
    uint32_t code;
    int size = String_Next(in + bytes, encoding, &code);
    // A character goes in whole or not at all. In UTF-8 with capacity 4, "ab" followed by a 3-byte
    // character stops after 2 units, since 2 + 3 exceeds 4.
    if (size == 0 || (bytes + size) / u.Bytes > capacity) break;
    bytes += size;
  }
  std::memmove(destination, source, static_cast<size_t>(bytes));
  u.Terminate(destination, bytes / u.Bytes);
  return Clamp(bytes / u.Bytes);
}

int Text_CopyCountInChars(TextEncodingId encoding, void* destination, const void* source, int count) {
  if (Text_UnitBytes(encoding) < 0) return 0;
  // Without a capacity, the destination must have room for `count` characters at their full size,
  // plus the terminator.
  return String_CopyChars(encoding, destination, source, count, INT64_MAX);
}

int Text_CopyCountSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                               int count) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  int64_t capacity = String_Capacity(u, destSize);
  // A buffer too small for the terminator must be turned away here, because String_CopyChars
  // writes one in every case.
  if (capacity < 0) return 0;
  return String_CopyChars(encoding, destination, source, count, capacity);
}

void Text_CopyFrom(TextEncodingId encoding, void* destination, const void* source, int index) {
  Units u(encoding);
  // An index equal to the length is accepted and copies an empty text. Beyond it the destination
  // stays as it was, unlike in the InChars form, which then writes an empty text.
  if (!u.Valid() || index < 0 || index > u.Length(source)) return;
  String_CopyUnits(u, destination, u.Offset(source, index), INT64_MAX);
}

int Text_CopyFromSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source, int index) {
  Units u(encoding);
  if (!u.Valid() || index < 0 || index > u.Length(source)) return 0;
  return Text_CopySized(encoding, destination, destSize, u.Offset(source, index));
}

void Text_CopyFromInChars(TextEncodingId encoding, void* destination, const void* source, int index) {
  Units u(encoding);
  if (!u.Valid()) return;
  const void* from = Text_SeekChar(source, encoding, index);
  // A null result from the seek means there is no such position, and the destination becomes an
  // empty text.
  if (from != nullptr) String_CopyUnits(u, destination, from, INT64_MAX);
  else u.Terminate(destination, 0);
}

int Text_CopyFromSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                              int index) {
  Units u(encoding);
  // The size is checked ahead of the seek because a failed seek still writes a terminator.
  // Text_CopySized repeats the check for its own path.
  if (!u.Valid() || destSize < static_cast<uint64_t>(u.Bytes)) return 0;
  const void* from = Text_SeekChar(source, encoding, index);
  if (from != nullptr) return Text_CopySized(encoding, destination, destSize, from);
  u.Terminate(destination, 0);
  return 0;
}

void Text_CopyCountFrom(TextEncodingId encoding, void* destination, const void* source, int index, int count) {
  Units u(encoding);
  // Here an index equal to the length is refused as well, so the destination gets no zero filling
  // in that case.
  if (!u.Valid() || index < 0 || index >= u.Length(source)) return;
  Text_CopyCount(encoding, destination, u.Offset(source, index), count);
}

int Text_CopyCountFromSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                            int index, int count) {
  Units u(encoding);
  if (!u.Valid() || index < 0 || index >= u.Length(source)) return 0;
  // The count is limited to the units that fit in destSize, and as in Text_CopyCount a full field
  // has no terminator.
  return Text_CopyCountSized(encoding, destination, destSize, u.Offset(source, index), count);
}

int Text_CopyCountFromInChars(TextEncodingId encoding, void* destination, const void* source, int index, int count) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  const void* from = Text_SeekChar(source, encoding, index);
  // Source positions and the count are both in characters; the result is in units, as in the other
  // copies.
  if (from != nullptr) return Text_CopyCountInChars(encoding, destination, from, count);
  u.Terminate(destination, 0);
  return 0;
}

int Text_CopyCountFromSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                                   int index, int count) {
  Units u(encoding);
  // Needed for the terminator written when the seek fails; the counted copy checks the size again
  // itself.
  if (!u.Valid() || destSize < static_cast<uint64_t>(u.Bytes)) return 0;
  const void* from = Text_SeekChar(source, encoding, index);
  if (from != nullptr) return Text_CopyCountSizedInChars(encoding, destination, destSize, from, count);
  u.Terminate(destination, 0);
  return 0;
}

void Text_CopyTail(TextEncodingId encoding, void* destination, const void* source, int count) {
  Units u(encoding);
  if (!u.Valid()) return;
  int64_t length = u.Length(source);
  // Only a text shorter than `count` is copied with its terminator. At equal length or more,
  // exactly `count` units are written and nothing after them: "abcdef" with count 2 gives 'e' and
  // 'f' alone. A count of zero or less writes nothing.
  if (length < count) {
    String_CopyUnits(u, destination, source, INT64_MAX);
  } else if (count > 0) {
    std::memmove(destination, u.Offset(source, length - count), static_cast<size_t>(count * u.Bytes));
  }
}

void Text_CopyTailSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source, int count) {
  Units u(encoding);
  if (!u.Valid()) return;
  // Limited to the units the buffer holds: a shorter text then fits with its
  // terminator, a longer one gives exactly the last units.
  uint64_t fits = destSize / static_cast<uint64_t>(u.Bytes);
  // With room for 4 units and a count of 6, the count becomes 4: "abcdef" gives "cdef" without a
  // terminator, while "abc" takes 3 units and its terminator. If not even one unit fits, the count
  // becomes 0 and nothing is written.
  if (count > 0 && static_cast<uint64_t>(count) > fits) count = static_cast<int>(fits);
  Text_CopyTail(encoding, destination, source, count);
}

void Text_CopyTailInChars(TextEncodingId encoding, void* destination, const void* source, int count) {
  Units u(encoding);
  if (!u.Valid()) return;
  // A negative count is treated as 0, which gives an empty text. Unlike Text_CopyTail, this
  // function terminates its result in every case.
  if (count < 0) count = 0;
  int characters = Text_CharCount(source, encoding);
  if (characters < count) {
    String_CopyUnits(u, destination, source, INT64_MAX);
    return;
  }
  // The index lies between 0 and `characters`, because the count is neither negative nor greater
  // than the number of characters.
  const void* from = Text_SeekChar(source, encoding, characters - count);
  String_CopyChars(encoding, destination, from, count, INT64_MAX);
}

int Text_CopyTailSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                              int count) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  int64_t capacity = String_Capacity(u, destSize);
  if (capacity < 0) return 0;
  if (count < 0) count = 0;
  int characters = Text_CharCount(source, encoding);
  if (characters < count) return Clamp(String_CopyUnits(u, destination, source, capacity));
  const void* from = Text_SeekChar(source, encoding, characters - count);
  // The start depends on `count` alone, and the capacity then cuts at the end. With 1-byte units,
  // "abcdef", count 4 and a 3-byte buffer start at 'c' and give "cd".
  return String_CopyChars(encoding, destination, from, count, capacity);
}

// ---------------------------------------------------------------- comparison

static int String_CompareUnits(const Units& u, const void* first, const void* second, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint32_t a = u.At(first, i), b = u.At(second, i);
    // Testing the difference before the end makes a prefix sort first: "ab" against "abc" compares
    // 0 with 'c' and gives -1. The order is that of unit values, not of decoded characters.
    if (a != b) return Sign(a, b);
    // The units are equal here, so a zero means that both texts end together.
    if (a == 0) return 0;
  }
  return 0;
}

int Text_Compare(TextEncodingId encoding, const void* first, const void* second) {
  Units u(encoding);
  return u.Valid() ? String_CompareUnits(u, first, second, INT64_MAX) : 0;
}

int Text_CompareCount(TextEncodingId encoding, const void* first, const void* second, int count) {
  Units u(encoding);
  // A count of zero or less compares nothing and reports equality, as does an unsupported
  // encoding.
  return u.Valid() && count > 0 ? String_CompareUnits(u, first, second, count) : 0;
}

int Text_CompareAscii(TextEncodingId encoding, const void* text, const char* byteText) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  for (int64_t i = 0;; ++i) {
    // Each byte is set against one whole unit. The cast keeps bytes from 128 up positive; a signed
    // char would be extended to a huge value and sort wrongly.
    uint32_t a = u.At(text, i), b = static_cast<uint8_t>(byteText[i]);
    if (a != b) return Sign(a, b);
    if (a == 0) return 0;
  }
}

// Folds a to z only: 97 becomes 65 and 122 becomes 90. Letters outside ASCII keep their case and
// so still compare as different.
static uint32_t String_FoldUpper(uint32_t code) { return code >= 97 && code <= 122 ? code - 32 : code; }

int Text_CompareNoCase(TextEncodingId encoding, const void* first, const void* second) {
  if (Text_UnitBytes(encoding) < 0) return 0;
  const uint8_t* a = static_cast<const uint8_t*>(first);
  const uint8_t* b = static_cast<const uint8_t*>(second);
  for (;;) {
    int sizeA, sizeB;
    // Folding to upper case affects the order of the signs between the two alphabets: '_' (95)
    // sorts after 'a' here, which counts as 65, but before it in Text_Compare.
    uint32_t codeA = String_FoldUpper(Text_ReadChar(a, encoding, &sizeA));
    uint32_t codeB = String_FoldUpper(Text_ReadChar(b, encoding, &sizeB));
    // When the codes differ, the size in bytes decides first and the code only between characters
    // of the same size.
    if (codeA != codeB) return sizeA != sizeB ? (sizeA < sizeB ? -1 : 1) : Sign(codeA, codeB);
    if (sizeA != sizeB) return sizeA < sizeB ? -1 : 1;
    if (codeA == 0) return 0;  // both ended (or both hold the same invalid character)
    a += sizeA;
    b += sizeB;
  }
}

int Text_CompareCountInChars(TextEncodingId encoding, const void* first, const void* second, int count) {
  if (Text_UnitBytes(encoding) < 0) return 0;
  const uint8_t* a = static_cast<const uint8_t*>(first);
  const uint8_t* b = static_cast<const uint8_t*>(second);
  for (int i = 0; i < count; ++i) {
    int sizeA, sizeB;
    uint32_t codeA = Text_ReadChar(a, encoding, &sizeA);
    uint32_t codeB = Text_ReadChar(b, encoding, &sizeB);
    // Both texts ending together are equal, and a first text that ends earlier sorts lower. This
    // must come before the steps below, which would otherwise walk past the end.
    if (codeA == 0) return codeB == 0 ? 0 : -1;
    if (codeB == 0 || sizeA != sizeB || codeA != codeB) return Sign(codeA, codeB);
    a += sizeA;
    b += sizeB;
  }
  return 0;
}

int Text_CompareCountFrom(TextEncodingId encoding, const void* first, const void* second, int index, int count) {
  Units u(encoding);
  if (!u.Valid()) return 0;
  // The index is checked before the count, so an index past the end gives -1 even when the count
  // is 0. An index equal to the length compares from the terminator.
  if (index < 0 || index > u.Length(first)) return -1;
  return Text_CompareCount(encoding, u.Offset(first, index), second, count);
}

int Text_CompareCountFromInChars(TextEncodingId encoding, const void* first, const void* second, int index,
                                 int count) {
  if (Text_UnitBytes(encoding) < 0) return 0;
  const void* from = Text_SeekChar(first, encoding, index);
  // A position that cannot be reached counts as a first text that sorts lower.
  if (from == nullptr) return -1;
  return Text_CompareCountInChars(encoding, from, second, count);
}

// ---------------------------------------------------------------- searches

// Walks by characters looking for `code`; a unit that starts no whole
// character is stepped over as one unit. Returns the first (or last) match.
static void* String_FindChar(TextEncodingId encoding, const void* text, uint32_t code, bool last) {
  Units u(encoding);
  if (!u.Valid()) return nullptr;
  const uint8_t* at = static_cast<const uint8_t*>(text);
  const uint8_t* found = nullptr;
  // The loop enters only on a nonzero unit, so the single-unit step over an invalid character
  // cannot pass the terminator.
  while (u.At(at, 0) != 0) {
    uint32_t read;
    int size = Char_Read(at, encoding, UINT64_MAX, &read);
    if (size <= 0) {
      at += u.Bytes;
      continue;
    }
    if (read == 0) break;  // a character that reads as code 0 (UTF-8's C0 80) ends the text
    if (read == code) {
      found = at;
      // When the last match is wanted, the walk goes on and a later match replaces `found`.
      if (!last) break;
    }
    at += size;
  }
  return const_cast<uint8_t*>(found);
}

// The same by character index; the walk ends at an invalid character, as
// every InChars function does, so the index works with Text_PositionInChars.
static int String_FindCharIndex(TextEncodingId encoding, const void* text, uint32_t code, bool last) {
  if (Text_UnitBytes(encoding) < 0) return -1;
  const uint8_t* at = static_cast<const uint8_t*>(text);
  int found = -1;
  for (int index = 0;; ++index) {
    uint32_t read;
    int size = String_Next(at, encoding, &read);
    // Code 0 is never found, since the walk ends before comparing it. A character behind an
    // invalid one is not found here either, though String_FindChar would reach it.
    if (size == 0) break;
    if (read == code) {
      found = index;
      if (!last) break;
    }
    at += size;
  }
  return found;
}

void* Text_FindChar(TextEncodingId encoding, const void* text, uint32_t code) {
  return String_FindChar(encoding, text, code, false);
}
int Text_FindCharInChars(TextEncodingId encoding, const void* text, uint32_t code) {
  return String_FindCharIndex(encoding, text, code, false);
}
void* Text_FindLastChar(TextEncodingId encoding, const void* text, uint32_t code) {
  return String_FindChar(encoding, text, code, true);
}
int Text_FindLastCharInChars(TextEncodingId encoding, const void* text, uint32_t code) {
  return String_FindCharIndex(encoding, text, code, true);
}

// Compares `sought` with the text at `at`: 1 on a match, 0 on a difference,
// -1 when the text ended first (no later position can match either).
static int String_MatchAt(const Units& u, const uint8_t* at, const void* sought) {
  for (int64_t i = 0;; ++i) {
    uint32_t want = u.At(sought, i);
    // The end of `sought` is tested first, so a match that reaches exactly to the end of the text
    // counts: "bc" at the 'b' of "abc" gives 1, while "bcd" there gives -1. An empty `sought`
    // matches at once.
    if (want == 0) return 1;
    uint32_t have = u.At(at, i);
    if (have == 0) return -1;
    if (have != want) return 0;
  }
}

// Tries every unit position (byUnit) or every character start; returns the
// first or last match with its character index through *index.
static const uint8_t* String_Find(TextEncodingId encoding, const void* text, const void* sought, bool last,
                                  bool byUnit, int* index) {
  Units u(encoding);
  *index = -1;
  if (!u.Valid()) return nullptr;
  const uint8_t* at = static_cast<const uint8_t*>(text);
  const uint8_t* found = nullptr;
  // An empty text never enters the loop, so nothing is found in it, not even an empty `sought`.
  for (int position = 0; u.At(at, 0) != 0; ++position) {
    int match = String_MatchAt(u, at, sought);
    // The text left from here is shorter than `sought`, and later positions leave even less.
    if (match < 0) break;
    if (match > 0) {
      found = at;
      *index = position;
      // Positions advance by one step even after a match, so overlapping matches count: the last
      // "aa" in "aaa" is at index 1.
      if (!last) break;
    }
    if (byUnit) {
      // Unit steps also try positions inside multi-unit characters and pass over invalid ones;
      // `position` then counts units. The character steps below end the search at an invalid
      // character.
      at += u.Bytes;
    } else {
      uint32_t code;
      int size = String_Next(at, encoding, &code);
      if (size == 0) break;
      at += size;
    }
  }
  return found;
}

void* Text_Find(TextEncodingId encoding, const void* text, const void* sought) {
  int index;
  // The pointer leads into the caller's own text; the index is not needed here.
  return const_cast<uint8_t*>(String_Find(encoding, text, sought, false, true, &index));
}
int Text_FindInChars(TextEncodingId encoding, const void* text, const void* sought) {
  int index;
  String_Find(encoding, text, sought, false, false, &index);
  // Stays at -1 when nothing matched, because String_Find sets it before searching.
  return index;
}
void* Text_FindLast(TextEncodingId encoding, const void* text, const void* sought) {
  int index;
  return const_cast<uint8_t*>(String_Find(encoding, text, sought, true, true, &index));
}
int Text_FindLastInChars(TextEncodingId encoding, const void* text, const void* sought) {
  int index;
  String_Find(encoding, text, sought, true, false, &index);
  return index;
}

// ---------------------------------------------------------------- positions

void* Text_Position(TextEncodingId encoding, const void* text, int index) {
  Units u(encoding);
  // An index equal to the length is valid and gives the address of the terminator.
  if (!u.Valid() || index < 0 || index > u.Length(text)) return nullptr;
  return const_cast<uint8_t*>(u.Offset(text, index));
}

void* Text_PositionInChars(TextEncodingId encoding, const void* text, int index) {
  return Text_SeekChar(text, encoding, index);
}

static uint32_t String_GetAt(TextEncodingId encoding, const void* at, int* units) {
  int bytes = 0;
  // A null position reads as code 0 with 0 units, so callers can pass on a failed lookup
  // unchecked.
  uint32_t code = at == nullptr ? 0 : Text_ReadChar(at, encoding, &bytes);
  if (units != nullptr) *units = at == nullptr ? 0 : bytes / Text_UnitBytes(encoding);
  return code;
}

uint32_t Text_GetChar(TextEncodingId encoding, const void* text, int index, int* units) {
  // The index counts units, so it may point into the middle of a multi-unit character, and reading
  // starts there.
  return String_GetAt(encoding, Text_Position(encoding, text, index), units);
}

uint32_t Text_GetCharInChars(TextEncodingId encoding, const void* text, int index, int* units) {
  return String_GetAt(encoding, Text_SeekChar(text, encoding, index), units);
}

static int String_PutAt(TextEncodingId encoding, void* at, uint32_t code) {
  if (at == nullptr) return -1;
  // The size passed is a fixed large number, not that of the buffer, so the caller must provide
  // room for the character's units. The following text is not shifted to suit a character of
  // another size.
  return Text_WriteCharSized(code, encoding, at, 0x7FFFFFFF) / Text_UnitBytes(encoding);
}

int Text_PutChar(TextEncodingId encoding, void* text, int index, uint32_t code) {
  return String_PutAt(encoding, Text_Position(encoding, text, index), code);
}

int Text_PutCharInChars(TextEncodingId encoding, void* text, int index, uint32_t code) {
  // A position that cannot be found gives -1 and writes nothing.
  return String_PutAt(encoding, Text_SeekChar(text, encoding, index), code);
}

// ---------------------------------------------------------------- case mapping

// Rewrites every character in [low, high] as code + delta, in place; ASCII
// letters are one unit in every encoding, so nothing moves (an overlong
// UTF-8 form of a letter is left as it is).
static void* String_MapCase(TextEncodingId encoding, void* text, uint32_t low, uint32_t high, int delta) {
  int unit = Text_UnitBytes(encoding);
  if (unit < 0) return text;
  uint8_t* at = static_cast<uint8_t*>(text);
  for (;;) {
    uint32_t code;
    int size = String_Next(at, encoding, &code);
    // Mapping ends at the first invalid character; whatever follows it keeps its case.
    if (size == 0) break;
    // The negative delta works through unsigned wraparound: 97 plus -32 converted to uint32_t
    // gives 65. The size test ensures that the new letter takes exactly the unit of the old one.
    if (code >= low && code <= high && size == unit) Text_WriteChar(code + static_cast<uint32_t>(delta), encoding, at);
    at += size;
  }
  return text;
}

void* Text_ToUpper(TextEncodingId encoding, void* text) { return String_MapCase(encoding, text, 97, 122, -32); }
void* Text_ToLower(TextEncodingId encoding, void* text) { return String_MapCase(encoding, text, 65, 90, 32); }
