// Korvan: the Live2D framework's texts: UTF-8 and wide strings with inline
// storage for short texts, their hash, formatting and the small number reader.
// Leans on the tracked allocator and the text encodings and formatter.
#include <cstdarg>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvUseCLibLive2DCubism4.h"

// Texts live in a store that keeps short ones in an inline array and longer ones in a block from
// the framework allocator; D_csmString (UTF-8) and D_csmStringW (wide) build on it. Their
// constructors, assignments and appends end in StoreUnits, AdoptBlock, AppendUnits or
// StoreConverted, which keep terminator, length and hash in step. D_csmString also caches its
// narrow and wide conversions, so the methods that change its text drop that cache first. A failed
// allocation is answered with an empty or unchanged text. The free functions at the end format,
// read numbers and test prefixes.
const char kFrameworkSourceName[] = "Source/Library/Main/KvUseCLibLive2DCubism4";

// ---------------------------------------------------------------- hash
int TextHash(const char* text, int length) {
  uint32_t h = 0;
  // The loop starts at text[length], so that unit must be readable; in a stored text it is the
  // terminator and adds 0. Bytes count as signed: 0xE3 adds -29. For "ab" the steps are 0, then
  // 98, then 98 * 31 + 97 = 3135.
  for (int i = length; i >= 0; --i) h = h * 31u + static_cast<uint32_t>(static_cast<int8_t>(text[i]));
  int32_t result = static_cast<int32_t>(h);
  // -1 is kept free as the mark of a hash not yet computed, which HashValue tests for.
  return result == -1 ? -2 : result;
}

int TextHash(const char16_t* text, int length) {
  uint32_t h = 0;
  // Same scheme as for bytes, but the units are zero-extended, so values from 0x8000 up stay
  // positive.
  for (int i = length; i >= 0; --i) h = h * 31u + static_cast<uint32_t>(static_cast<uint16_t>(text[i]));
  int32_t result = static_cast<int32_t>(h);
  return result == -1 ? -2 : result;
}

// ---------------------------------------------------------------- storage
template <typename Unit>
FrameworkTextStore<Unit>::FrameworkTextStore(FrameworkTextStore&& other) noexcept
    : heapText_(other.heapText_), length_(other.length_), hash_(other.hash_) {
  std::memcpy(inlineText_, other.inlineText_, sizeof inlineText_);
  // The block now belongs to this object; the source is left as a valid empty text so that it does
  // not free the block again.
  other.heapText_ = nullptr;
  other.length_ = 0;
  other.hash_ = 0;
  other.inlineText_[0] = 0;
}

template <typename Unit>
void FrameworkTextStore<Unit>::ClearText() {
  FrameworkFree(heapText_);
  heapText_ = nullptr;
  length_ = 0;
  // 0 is also what TextHash gives for an empty text, so a cleared string and a stored empty one
  // compare equal.
  hash_ = 0;
  inlineText_[0] = 0;
}

template <typename Unit>
bool FrameworkTextStore<Unit>::StoreUnits(const Unit* units, int count) {
  // A null source is fine with a count of 0: it is not read, and the call just clears.
  if (count <= 0) {
    ClearText();
    return true;
  }
  if (count <= kInlineLimit) {
    Unit composed[kInlineUnits];  // the source may be this string's own text
    std::memcpy(composed, units, sizeof(Unit) * count);
    ClearText();
    std::memcpy(inlineText_, composed, sizeof(Unit) * count);
    inlineText_[count] = 0;
    length_ = count;
  } else {
    // The sum is made in 64 bits, so the extra unit for the terminator cannot overflow an int.
    auto* block = static_cast<Unit*>(FrameworkAlloc(sizeof(Unit) * (static_cast<uint64_t>(count) + 1)));
    if (block == nullptr) {
      // On failure the old text is given up too; the callers that copy a hash do so only after
      // true, so the empty text keeps its hash of 0.
      ClearText();
      return false;
    }
    std::memcpy(block, units, sizeof(Unit) * count);
    block[count] = 0;
    // The old block is freed only after the copy, because units may point into it.
    ClearText();
    heapText_ = block;
    length_ = count;
  }
  Rehash();
  return true;
}

template <typename Unit>
void FrameworkTextStore<Unit>::AdoptBlock(Unit* block, int count) {
  // Takes over block, which must come from FrameworkAlloc, have room for count + 1 units and not
  // be the block this string already holds, since that one is freed here.
  ClearText();
  block[count] = 0;
  heapText_ = block;
  length_ = count;
  Rehash();
}

template <typename Unit>
bool FrameworkTextStore<Unit>::AppendUnits(const Unit* units, int count, Unit fill) {
  // A null units asks for count copies of fill instead of a copy.
  if (count <= 0) return true;
  int total = length_ + count;
  if (total < length_) return false;  // beyond the int range
  // Blocks are used only for texts longer than kInlineLimit, so a total within the limit means the
  // present text is inline as well.
  if (total <= kInlineLimit) {
    if (units != nullptr) {
      std::memmove(inlineText_ + length_, units, sizeof(Unit) * count);
    } else {
      for (int i = 0; i < count; ++i) inlineText_[length_ + i] = fill;
    }
    inlineText_[total] = 0;
    length_ = total;
  } else {
    auto* block = static_cast<Unit*>(FrameworkAlloc(sizeof(Unit) * (static_cast<uint64_t>(total) + 1)));
    // Unlike StoreUnits, a failed append leaves the old text as it was.
    if (block == nullptr) return false;
    // The new block has exactly the room needed, so each append to a long text copies the whole of
    // it. Old and added units are both copied before AdoptBlock frees the old block, which lets a
    // string be appended to itself.
    std::memcpy(block, Units(), sizeof(Unit) * length_);
    if (units != nullptr) {
      std::memcpy(block + length_, units, sizeof(Unit) * count);
    } else {
      for (int i = 0; i < count; ++i) block[length_ + i] = fill;
    }
    AdoptBlock(block, total);
    return true;
  }
  Rehash();
  return true;
}

template <typename Unit>
void FrameworkTextStore<Unit>::StoreConverted(const void* source, int sourceEncoding, int ownEncoding) {
  // The text is cleared before the source is read, so source must not be this string's own
  // storage.
  ClearText();
  // This first call has no target and only measures. If the own encoding uses two-byte units,
  // "abc" measures 8 bytes, that is 4 units with the terminator and a count of 3.
  int64_t bytes = Text_Convert(source, -1, sourceEncoding, nullptr, 0, ownEncoding);  // terminator included
  int64_t units = bytes / static_cast<int64_t>(sizeof(Unit));
  // One unit is the terminator alone, so the string stays empty; zero or a negative size ends here
  // too.
  if (units <= 1 || units > INT32_MAX) return;
  int count = static_cast<int>(units - 1);
  Unit* target = inlineText_;
  uint64_t room = sizeof inlineText_;
  if (count > kInlineLimit) {
    room = sizeof(Unit) * static_cast<uint64_t>(units);
    target = static_cast<Unit*>(FrameworkAlloc(room));
    if (target == nullptr) return;
    heapText_ = target;
  }
  Text_Convert(source, -1, sourceEncoding, target, room, ownEncoding);
  target[count] = 0;
  length_ = count;
  Rehash();
}

template <typename Unit>
bool FrameworkTextStore<Unit>::EqualUnits(const Unit* units, int count) const {
  // The length check comes first, so the loop reads no further than both texts reach.
  if (count != length_) return false;
  const Unit* own = Units();
  for (int i = count - 1; i >= 0; --i)
    if (own[i] != units[i]) return false;
  return true;
}

// The member bodies are in this source file, so these two instantiations are what the rest of the
// program links against.
template class FrameworkTextStore<char>;
template class FrameworkTextStore<char16_t>;

// ---------------------------------------------------------------- D_csmString
// The converted forms, made on the first NarrowText or WideText.
struct D_csmString::ConvertedForms {
  // A pointer is null until its form is asked for. Both blocks belong to the string and go in
  // DropConverted.
  char* narrow;
  char16_t* wide;
};

D_csmString::D_csmString(const D_csmString& other) : FrameworkTextStore() {
  // The hash is taken over only when the text was stored; after a failed allocation it would not
  // fit the empty text. The converted forms are not copied: the new string makes its own.
  if (StoreUnits(other.Units(), other.length_)) CopyHash(other);
}

D_csmString::D_csmString(D_csmString&& other) noexcept : FrameworkTextStore(std::move(other)) {
  // The base constructor moved only the text, so other.converted_ is still intact here; it is
  // nulled so that the source's destructor does not free the forms.
  converted_ = other.converted_;
  other.converted_ = nullptr;
}

D_csmString::D_csmString(const char* text) {
  if (text != nullptr) StoreUnits(text, Text_Length(KV_ENCODING_UTF8, text));
}

D_csmString::D_csmString(const char* text, int length) {
  if (text != nullptr) StoreUnits(text, length);
}

D_csmString::D_csmString(const char* text, int length, bool takeOwnership) {
  if (text == nullptr) return;
  // The caller's block is used up either way: a long text is adopted as it is, a short one is
  // copied inline and its block freed at once. An adopted block needs room for a terminator at
  // text[length].
  if (takeOwnership && length > kInlineLimit) {
    AdoptBlock(const_cast<char*>(text), length);
  } else {
    StoreUnits(text, length);
    if (takeOwnership) FrameworkFree(const_cast<char*>(text));
  }
}

D_csmString::D_csmString(const char16_t* wideText) {
  if (wideText != nullptr) StoreConverted(wideText, GetWideEncoding(), KV_ENCODING_UTF8);
}

D_csmString::~D_csmString() { DropConverted(); }

// Has to run before the text changes, or NarrowText and WideText would go on returning the old
// text. Pointers they handed out earlier die here.
void D_csmString::DropConverted() {
  if (converted_ == nullptr) return;
  FrameworkFree(converted_->narrow);
  FrameworkFree(converted_->wide);
  FrameworkFree(converted_);
  converted_ = nullptr;
}

D_csmString& D_csmString::operator=(const D_csmString& other) {
  // Assigning a string to itself keeps its converted forms and the pointers handed out for them.
  if (&other == this) return *this;
  DropConverted();
  if (StoreUnits(other.Units(), other.length_)) CopyHash(other);
  return *this;
}

D_csmString& D_csmString::operator=(const char* text) {
  DropConverted();
  // A null text counts as length 0 and empties the string.
  StoreUnits(text, text == nullptr ? 0 : Text_Length(KV_ENCODING_UTF8, text));
  return *this;
}

D_csmString D_csmString::Concatenate(const char* text, int count) const {
  int total = length_ + count;
  if (total <= kInlineLimit) {
    char composed[kInlineUnits];
    std::memcpy(composed, Units(), length_);
    std::memcpy(composed + length_, text, count);
    // composed carries no terminator; the constructor goes by the length and adds one.
    return D_csmString(composed, total);
  }
  auto* block = static_cast<char*>(FrameworkAlloc(static_cast<uint64_t>(total) + 1));
  // Without memory the result is an empty string, not the left operand.
  if (block == nullptr) return D_csmString();
  std::memcpy(block, Units(), length_);
  std::memcpy(block + length_, text, count);
  // total is above kInlineLimit here, so the constructor adopts the block without a second copy
  // and writes the terminator into the spare byte.
  return D_csmString(block, total, true);
}

D_csmString D_csmString::operator+(const D_csmString& other) const {
  return Concatenate(other.Units(), other.length_);
}

D_csmString D_csmString::operator+(const char* text) const {
  return Concatenate(text, text == nullptr ? 0 : Text_Length(KV_ENCODING_UTF8, text));
}

D_csmString& D_csmString::operator+=(const D_csmString& other) { return AddBytes(other.Units(), other.length_); }

D_csmString& D_csmString::operator+=(const char* text) {
  return AddBytes(text, text == nullptr ? 0 : Text_Length(KV_ENCODING_UTF8, text));
}

D_csmString& D_csmString::AddBytes(const char* text, int count) {
  // Returning before DropConverted keeps the converted forms, which still match the unchanged
  // text.
  if (text == nullptr || count <= 0) return *this;
  DropConverted();
  AppendUnits(text, count, 0);
  return *this;
}

D_csmString& D_csmString::PadWith(int count, char byte) {
  if (count <= 0) return *this;
  DropConverted();
  // The null source makes AppendUnits write count copies of byte.
  AppendUnits(nullptr, count, byte);
  return *this;
}

void D_csmString::MakeEmpty() {
  DropConverted();
  ClearText();
}

bool D_csmString::operator==(const D_csmString& other) const {
  // Equal texts have equal hashes, so a differing hash settles the answer without reading the
  // text.
  return length_ == other.length_ && hash_ == other.hash_ && EqualUnits(other.Units(), other.length_);
}

bool D_csmString::operator==(const char* text) const {
  // Null equals no string, not even an empty one.
  if (text == nullptr) return false;
  return EqualUnits(text, Text_Length(KV_ENCODING_UTF8, text));
}

const char* D_csmString::NarrowText() {
  // The conversion is made once and kept; the pointer stays good until the text changes or the
  // string is destroyed.
  if (converted_ != nullptr && converted_->narrow != nullptr) return converted_->narrow;
  if (converted_ == nullptr) {
    converted_ = static_cast<ConvertedForms*>(FrameworkAlloc(sizeof(ConvertedForms)));
    if (converted_ == nullptr) return "";
    // The record is raw memory, so both pointers are nulled before one is filled: DropConverted
    // frees both, and a null pointer marks a form not yet made.
    converted_->narrow = nullptr;
    converted_->wide = nullptr;
  }
  TextEncodingId narrow = GetNarrowEncoding();
  int64_t bytes = Text_Convert(Units(), length_, KV_ENCODING_UTF8, nullptr, 0, narrow);
  if (bytes < 4) bytes = 4;  // room for a terminator of any unit size
  auto* block = static_cast<char*>(FrameworkAlloc(static_cast<uint64_t>(bytes)));
  // The literal is not stored, so a later call tries the conversion again.
  if (block == nullptr) return "";
  Text_Convert(Units(), length_, KV_ENCODING_UTF8, block, static_cast<uint64_t>(bytes), narrow);
  converted_->narrow = block;
  return block;
}

const char16_t* D_csmString::WideText() {
  // Works as NarrowText does and shares its record: whichever form is asked for first allocates
  // it, the other fills in its own pointer.
  if (converted_ != nullptr && converted_->wide != nullptr) return converted_->wide;
  if (converted_ == nullptr) {
    converted_ = static_cast<ConvertedForms*>(FrameworkAlloc(sizeof(ConvertedForms)));
    if (converted_ == nullptr) return D_csmStringW::EmptyText();
    converted_->narrow = nullptr;
    converted_->wide = nullptr;
  }
  TextEncodingId wide = GetWideEncoding();
  int64_t bytes = Text_Convert(Units(), length_, KV_ENCODING_UTF8, nullptr, 0, wide);
  if (bytes < 4) bytes = 4;
  auto* block = static_cast<char16_t*>(FrameworkAlloc(static_cast<uint64_t>(bytes)));
  if (block == nullptr) return D_csmStringW::EmptyText();
  Text_Convert(Units(), length_, KV_ENCODING_UTF8, block, static_cast<uint64_t>(bytes), wide);
  converted_->wide = block;
  return block;
}

// ---------------------------------------------------------------- D_csmStringW
namespace {
int WideLength(const char16_t* text) {
  // Null counts as length 0, which lets the constructor and the assignment pass a null text on to
  // StoreUnits.
  return text == nullptr ? 0 : Text_Length(GetWideEncoding(), text);
}
}  // namespace

const char16_t* D_csmStringW::EmptyText() {
  static const char16_t empty[2] = {0, 0};
  return empty;
}

D_csmStringW::D_csmStringW(const D_csmStringW& other) : FrameworkTextStore() {
  if (StoreUnits(other.Units(), other.length_)) CopyHash(other);
}

D_csmStringW::D_csmStringW(const char* utf8Text) {
  if (utf8Text != nullptr) StoreConverted(utf8Text, KV_ENCODING_UTF8, GetWideEncoding());
}

D_csmStringW::D_csmStringW(const char16_t* text) { StoreUnits(text, WideLength(text)); }

D_csmStringW::D_csmStringW(const char16_t* text, int count) {
  if (text != nullptr) StoreUnits(text, count);
}

D_csmStringW::D_csmStringW(const char16_t* text, int count, bool takeOwnership) {
  if (text == nullptr) return;
  // Same ownership rule as in D_csmString: the caller's block is adopted when long, otherwise
  // copied and freed.
  if (takeOwnership && count > kInlineLimit) {
    AdoptBlock(const_cast<char16_t*>(text), count);
  } else {
    StoreUnits(text, count);
    if (takeOwnership) FrameworkFree(const_cast<char16_t*>(text));
  }
}

D_csmStringW::~D_csmStringW() = default;

D_csmStringW& D_csmStringW::operator=(const D_csmStringW& other) {
  if (&other == this) return *this;
  if (StoreUnits(other.Units(), other.length_)) CopyHash(other);
  return *this;
}

D_csmStringW& D_csmStringW::operator=(const char16_t* text) {
  StoreUnits(text, WideLength(text));
  return *this;
}

D_csmStringW D_csmStringW::Concatenate(const char16_t* text, int count) const {
  int total = length_ + count;
  if (total <= kInlineLimit) {
    char16_t composed[kInlineUnits];
    std::memcpy(composed, Units(), sizeof(char16_t) * length_);
    std::memcpy(composed + length_, text, sizeof(char16_t) * count);
    return D_csmStringW(composed, total);
  }
  // Lengths count units while the allocator and memcpy take bytes, hence the factor in each of
  // these calls.
  auto* block = static_cast<char16_t*>(FrameworkAlloc(sizeof(char16_t) * (static_cast<uint64_t>(total) + 1)));
  if (block == nullptr) return D_csmStringW();
  std::memcpy(block, Units(), sizeof(char16_t) * length_);
  std::memcpy(block + length_, text, sizeof(char16_t) * count);
  return D_csmStringW(block, total, true);
}

D_csmStringW D_csmStringW::operator+(const D_csmStringW& other) const {
  return Concatenate(other.Units(), other.length_);
}

D_csmStringW D_csmStringW::operator+(const char16_t* text) const { return Concatenate(text, WideLength(text)); }

D_csmStringW& D_csmStringW::operator+=(const D_csmStringW& other) { return AddUnits(other.Units(), other.length_); }

D_csmStringW& D_csmStringW::operator+=(const char16_t* text) { return AddUnits(text, WideLength(text)); }

D_csmStringW& D_csmStringW::AddUnits(const char16_t* text, int count) {
  if (text != nullptr) AppendUnits(text, count, 0);
  return *this;
}

D_csmStringW& D_csmStringW::PadWith(int count, char16_t unit) {
  AppendUnits(nullptr, count, unit);
  return *this;
}

bool D_csmStringW::operator==(const D_csmStringW& other) const {
  return length_ == other.length_ && hash_ == other.hash_ && EqualUnits(other.Units(), other.length_);
}

bool D_csmStringW::operator==(const char16_t* text) const {
  return text != nullptr && EqualUnits(text, WideLength(text));
}

bool D_csmStringW::operator<(const D_csmStringW& other) const {
  // The order comes from Text_Compare on the terminated texts, not from the hash or the length.
  return Text_Compare(GetWideEncoding(), Units(), other.Units()) < 0;
}
bool D_csmStringW::operator<(const char16_t* text) const {
  // Null is ordered as an empty text here, although operator== finds it equal to nothing.
  return Text_Compare(GetWideEncoding(), Units(), text == nullptr ? EmptyText() : text) < 0;
}
bool D_csmStringW::operator>(const D_csmStringW& other) const {
  return Text_Compare(GetWideEncoding(), Units(), other.Units()) > 0;
}
bool D_csmStringW::operator>(const char16_t* text) const {
  return Text_Compare(GetWideEncoding(), Units(), text == nullptr ? EmptyText() : text) > 0;
}

int D_csmStringW::HashValue() {
  // TextHash does not return -1, so a computed hash is not computed again.
  if (hash_ == -1) Rehash();
  return hash_;
}

// ---------------------------------------------------------------- utilities
D_csmString FormatText(const char* format, ...) {
  int size = 2048;
  for (;;) {
    auto* buffer = static_cast<char*>(FrameworkAlloc(static_cast<uint64_t>(size)));
    if (buffer == nullptr) return D_csmString();
    va_list args;
    // The argument list is started afresh in each round, because formatting uses it up.
    va_start(args, format);
    int written = Text_VFormat(KV_ENCODING_UTF8, 0, KV_ENCODING_UTF8, GetWideEncoding(), buffer, size, format, args);
    va_end(args);
    if (written < 0) {
      FrameworkFree(buffer);
      return D_csmString();
    }
    // A result that filled the buffer may have been cut: format again in twice the room.
    if (written < size - 4 || size > (1 << 29)) {
      D_csmString result(buffer);
      FrameworkFree(buffer);
      return result;
    }
    FrameworkFree(buffer);
    size *= 2;
  }
}

// Reads an optional '-', digits and an optional fraction from start, and stops at end or at the
// first other character; there is no exponent or '+'. "-12.5" from 0 goes 1, 12, 12 + 5 * 0.1 =
// 12.5, then -12.5, with *endPosition 5.
float ParseFloatAt(const char* text, int end, int start, int* endPosition) {
  int position = start;
  bool negative = false;
  if (position < end && text[position] == '-') {
    negative = true;
    ++position;
  }
  float value = 0.0f;
  while (position < end && text[position] >= '0' && text[position] <= '9') {
    value = value * 10.0f + static_cast<float>(text[position] - '0');
    ++position;
  }
  if (position < end && text[position] == '.') {
    ++position;
    float factor = 0.1f;
    while (position < end && text[position] >= '0' && text[position] <= '9') {
      value = value + static_cast<float>(text[position] - '0') * factor;
      factor = factor * 0.1f;
      ++position;
    }
  }
  // Nothing was consumed, so the first character was no '-', digit or '.'; -1 tells this apart
  // from a number that is 0.
  if (position == start) {
    if (endPosition != nullptr) *endPosition = -1;
    return 0.0f;
  }
  if (endPosition != nullptr) *endPosition = position;
  return negative ? -value : value;
}

bool TextStartsWith(const char* text, const char* prefix) {
  for (int i = 0; prefix[i] != 0; ++i)
    if (text[i] != prefix[i]) return false;  // a text that ends first differs at its terminator
  return true;
}
