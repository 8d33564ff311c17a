// Korvan: the Live2D framework's base: its allocation (every block through the
// tracked allocator under one source name), its UTF-8 and wide texts, and its
// containers (growable array, insertion-ordered map, float rectangle).
// Leans on the tracked allocator and the text encodings; takes no lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "KvMemory.h"

// ---------------------------------------------------------------- allocation
// The source name under which every framework block is tracked.
extern const char kFrameworkSourceName[];

// A tracked block, tagged with the framework's source name and the caller's
// line; null when memory runs out (the allocator has logged its dump).
inline void* FrameworkAlloc(uint64_t size, int line = __builtin_LINE()) {
  return TrackedAlloc(size, kFrameworkSourceName, line);
}
// The same with an explicit alignment (the Core's moc and model blocks).
inline void* FrameworkAllocAligned(uint64_t size, uint64_t alignment, int line = __builtin_LINE()) {
  return TrackedAllocEx(size, alignment, kFrameworkSourceName, line, 0);
}
// Returns a block of either form; null is ignored.
inline void FrameworkFree(void* block) {
  if (block != nullptr) TrackedFree(block);
}

// Creates a framework object in a tracked block; null (nothing constructed)
// when the block cannot be had.
template <typename T, typename... Args>
T* NewFrameworkObject(Args&&... args) {
  void* block = FrameworkAlloc(sizeof(T), __builtin_LINE());
  if (block == nullptr) return nullptr;
  return new (block) T(std::forward<Args>(args)...);
}
// Runs the object's destructor (the most derived one for classes with a
// virtual destructor) and frees its block; null is ignored.
template <typename T>
void DeleteFrameworkObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  FrameworkFree(object);
}

// ---------------------------------------------------------------- texts
// The hash of a text of `length` units whose unit at index length is the
// terminator: the sum of c[i] * 31^i in 32-bit wrap-around arithmetic (bytes
// signed, 16-bit units unsigned); -1 is answered as -2.
int TextHash(const char* text, int length);
int TextHash(const char16_t* text, int length);

// Storage shared by the two text classes: inline up to 62 units, a tracked
// block of length + 1 units from 63 on; the unit at index length is 0.
template <typename Unit>
class FrameworkTextStore {
 public:
  static constexpr int kInlineUnits = 64;
  static constexpr int kInlineLimit = 62;  // longest text kept inline

  const Unit* Units() const { return length_ > kInlineLimit ? heapText_ : inlineText_; }
  int Length() const { return length_; }
  int Hash() const { return hash_; }

 protected:
  FrameworkTextStore() { inlineText_[0] = 0; }
  FrameworkTextStore(FrameworkTextStore&& other) noexcept;
  ~FrameworkTextStore() { FrameworkFree(heapText_); }

  // Replaces the text with `count` units (copied). False, and the empty
  // text, when the block for a long text cannot be had.
  bool StoreUnits(const Unit* units, int count);
  // Takes a tracked block of count + 1 units as the text (count >= 63).
  void AdoptBlock(Unit* block, int count);
  // Appends `count` units of `units`, or `count` copies of `fill` when units
  // is null. False, and the text unchanged, when a block cannot be had.
  bool AppendUnits(const Unit* units, int count, Unit fill);
  void ClearText();
  // Replaces the text with a terminated text of another encoding, converted
  // into the store's; the empty text when its block cannot be had.
  void StoreConverted(const void* source, int sourceEncoding, int ownEncoding);
  bool EqualUnits(const Unit* units, int count) const;
  void Rehash() { hash_ = TextHash(Units(), length_); }
  void CopyHash(const FrameworkTextStore& other) { hash_ = other.hash_; }

  Unit* heapText_ = nullptr;
  int32_t length_ = 0;
  int32_t hash_ = 0;
  Unit inlineText_[kInlineUnits];
};

// The framework's UTF-8 text, with its forms in the library's default narrow
// and wide encodings converted on first request and kept until it changes.
class D_csmString : public FrameworkTextStore<char> {
 public:
  D_csmString() = default;
  D_csmString(const D_csmString& other);
  D_csmString(D_csmString&& other) noexcept;
  D_csmString(const char* text);  // NOLINT: terminated UTF-8 text
  D_csmString(const char* text, int length);
  // With takeOwnership set, `text` is a FrameworkAlloc block of length + 1
  // bytes (length of 63 or more) that the string keeps without copying.
  D_csmString(const char* text, int length, bool takeOwnership);
  explicit D_csmString(const char16_t* wideText);
  virtual ~D_csmString();

  D_csmString& operator=(const D_csmString& other);
  D_csmString& operator=(const char* text);
  D_csmString operator+(const D_csmString& other) const;
  D_csmString operator+(const char* text) const;
  D_csmString& operator+=(const D_csmString& other);
  D_csmString& operator+=(const char* text);
  D_csmString& AddBytes(const char* text, int count);
  D_csmString& PadWith(int count, char byte);
  void MakeEmpty();
  bool operator==(const D_csmString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const D_csmString& other) const { return !(*this == other); }
  bool IsEmpty() const { return heapText_ == nullptr && inlineText_[0] == 0; }

  const char* Utf8Text() const { return Units(); }
  int ByteLength() const { return length_; }
  int HashValue() const { return hash_; }
  // The text in the default narrow or wide encoding; valid until the string
  // changes. An empty text when the conversion's block cannot be had.
  const char* NarrowText();
  const char16_t* WideText();

 private:
  struct ConvertedForms;
  void DropConverted();
  D_csmString Concatenate(const char* text, int count) const;
  ConvertedForms* converted_ = nullptr;  // made on the first conversion
};

// The framework's wide text (UTF-16 units), used for file paths and names.
class D_csmStringW : public FrameworkTextStore<char16_t> {
 public:
  D_csmStringW() = default;
  D_csmStringW(const D_csmStringW& other);
  D_csmStringW(D_csmStringW&& other) noexcept : FrameworkTextStore(std::move(other)) {}
  explicit D_csmStringW(const char* utf8Text);
  D_csmStringW(const char16_t* text);  // NOLINT: terminated wide text
  D_csmStringW(const char16_t* text, int count);
  D_csmStringW(const char16_t* text, int count, bool takeOwnership);
  virtual ~D_csmStringW();

  D_csmStringW& operator=(const D_csmStringW& other);
  D_csmStringW& operator=(const char16_t* text);
  D_csmStringW operator+(const D_csmStringW& other) const;
  D_csmStringW operator+(const char16_t* text) const;
  D_csmStringW& operator+=(const D_csmStringW& other);
  D_csmStringW& operator+=(const char16_t* text);
  D_csmStringW& AddUnits(const char16_t* text, int count);
  D_csmStringW& PadWith(int count, char16_t unit);
  void MakeEmpty() { ClearText(); }
  bool operator==(const D_csmStringW& other) const;
  bool operator==(const char16_t* text) const;
  bool operator!=(const D_csmStringW& other) const { return !(*this == other); }
  bool operator<(const D_csmStringW& other) const;
  bool operator<(const char16_t* text) const;
  bool operator>(const D_csmStringW& other) const;
  bool operator>(const char16_t* text) const;
  int HashValue();
  bool IsEmpty() const { return heapText_ == nullptr && inlineText_[0] == 0; }

  const char16_t* Utf16Text() const { return Units(); }
  int UnitLength() const { return length_; }
  // One shared empty wide text.
  static const char16_t* EmptyText();

 private:
  D_csmStringW Concatenate(const char16_t* text, int count) const;
};

// printf-style formatting of a UTF-8 format into a new string (%s takes UTF-8
// text); the whole result however long. Empty when no buffer can be had.
D_csmString FormatText(const char* format, ...);
// Reads a decimal number (optional '-', digits, optional '.' and digits; no
// exponent) from byte `start`, never at or past `end`; *endPosition receives
// the first byte not consumed, or -1 (result 0) when nothing was consumed.
float ParseFloatAt(const char* text, int end, int start, int* endPosition);
// True when every byte of the terminated prefix matches the text.
bool TextStartsWith(const char* text, const char* prefix);

// ---------------------------------------------------------------- containers
// A growable array. Capacity runs 10, 20, 40... through AddLast; SetCount
// grows to exactly the count asked. A failed allocation leaves the vector as
// it was and the operation answers false.
template <typename T>
class D_csmVector {
 public:
  D_csmVector() = default;
  D_csmVector(const D_csmVector& other) { *this = other; }
  D_csmVector(D_csmVector&& other) noexcept : items_(other.items_), count_(other.count_), capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.count_ = other.capacity_ = 0;
  }
  virtual ~D_csmVector() { DiscardAll(); }

  T& operator[](int index) { return items_[index]; }
  const T& operator[](int index) const { return items_[index]; }
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

  bool EnsureCapacity(int n) { return n <= capacity_ || Regrow(n, nullptr); }

  bool AddLast(const T& value) {
    if (count_ < capacity_) {
      new (items_ + count_) T(value);
      ++count_;
      return true;
    }
    return Regrow(capacity_ == 0 ? 10 : capacity_ * 2, &value);  // the copy is made before the old block goes
  }

  bool SetCount(int n, T value) {
    if (n > count_) {
      if (!EnsureCapacity(n)) return false;
      for (int i = count_; i < n; ++i) new (items_ + i) T(value);
    } else {
      for (int i = n; i < count_; ++i) items_[i].~T();
    }
    count_ = n;
    return true;
  }
  bool ExtendTo(int n, T value) { return SetCount(n, value); }

  // Removes the element at index and moves the later ones down.
  bool EraseAt(int index) {
    if (index < 0 || index >= count_) return false;
    items_[index].~T();
    if constexpr (std::is_trivially_copyable<T>::value) {
      std::memmove(static_cast<void*>(items_ + index), items_ + index + 1, sizeof(T) * (count_ - index - 1));
    } else {
      for (int i = index; i + 1 < count_; ++i) {
        new (items_ + i) T(std::move(items_[i + 1]));
        items_[i + 1].~T();
      }
    }
    --count_;
    return true;
  }

  void DiscardAll() {
    for (int i = 0; i < count_; ++i) items_[i].~T();
    FrameworkFree(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
  }

  // Copies the other's elements into a block of its capacity; when that
  // block cannot be had the vector keeps its own elements.
  D_csmVector& operator=(const D_csmVector& other) {
    if (&other == this) return *this;
    T* block = nullptr;
    if (other.capacity_ > 0) {
      block = static_cast<T*>(FrameworkAlloc(sizeof(T) * static_cast<uint64_t>(other.capacity_)));
      if (block == nullptr) return *this;
      for (int i = 0; i < other.count_; ++i) new (block + i) T(other.items_[i]);
    }
    DiscardAll();
    items_ = block;
    count_ = other.count_;
    capacity_ = other.capacity_;
    return *this;
  }

 private:
  // Moves the elements into a new block of n slots; with `added`, a copy of
  // it goes into slot count first (it may live in the old block).
  bool Regrow(int n, const T* added) {
    T* block = static_cast<T*>(FrameworkAlloc(sizeof(T) * static_cast<uint64_t>(n)));
    if (block == nullptr) return false;
    if (added != nullptr) new (block + count_) T(*added);
    if constexpr (std::is_trivially_copyable<T>::value) {
      if (count_ > 0) std::memcpy(static_cast<void*>(block), items_, sizeof(T) * count_);
    } else {
      for (int i = 0; i < count_; ++i) {
        new (block + i) T(std::move(items_[i]));
        items_[i].~T();
      }
    }
    FrameworkFree(items_);
    items_ = block;
    capacity_ = n;
    if (added != nullptr) ++count_;
    return true;
  }

  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// One entry of a map. The value is never destroyed or deleted by the map.
template <typename K, typename V>
class D_csmPair {
 public:
  explicit D_csmPair(const K& k) : key(k), value() {}
  D_csmPair(D_csmPair&& other) noexcept : key(std::move(other.key)), value(other.value) {}
  virtual ~D_csmPair() = default;
  K key;
  V value;
};

// A small map with entries in the order their keys were first added; keys are
// found by a linear scan.
template <typename K, typename V>
class D_csmMap {
 public:
  D_csmMap() = default;
  D_csmMap(const D_csmMap&) = delete;
  D_csmMap& operator=(const D_csmMap&) = delete;
  virtual ~D_csmMap() { DiscardAll(); }

  int count() const { return count_; }
  D_csmPair<K, V>& EntryAt(int index) { return pairs_[index]; }
  const D_csmPair<K, V>& EntryAt(int index) const { return pairs_[index]; }

  // Index of the entry with the key, or -1.
  int IndexOf(const K& key) const {
    for (int i = 0; i < count_; ++i)
      if (pairs_[i].key == key) return i;
    return -1;
  }
  bool Contains(const K& key) const { return IndexOf(key) >= 0; }

  // The value under the key, a new entry with a zero value when none has it.
  // When the entry cannot be added the answer is a zeroed value of the
  // calling thread that belongs to no entry.
  V& operator[](const K& key) {
    int index = IndexOf(key);
    if (index >= 0) return pairs_[index].value;
    if (!AddKey(key)) {
      static thread_local V unstored;
      unstored = V();
      return unstored;
    }
    return pairs_[count_ - 1].value;
  }

  // Appends an entry with a copy of the key and a zero value (no test for an
  // existing key); false when the block cannot grow.
  bool AddKey(const K& key) {
    int needed = count_ + 1;
    if (capacity_ < needed) {
      int size = capacity_ == 0 ? (needed > 10 ? needed : 10) : (capacity_ * 2 > needed ? capacity_ * 2 : needed);
      if (!EnsureCapacity(size, true)) return false;
    }
    new (pairs_ + count_) D_csmPair<K, V>(key);
    ++count_;
    return true;
  }

  bool EnsureCapacity(int n, bool exact) {
    if (n <= capacity_) return true;
    int size = n;
    if (!exact) {
      int grown = capacity_ == 0 ? 10 : capacity_ * 2;
      if (grown > size) size = grown;
    }
    auto* block = static_cast<D_csmPair<K, V>*>(FrameworkAlloc(sizeof(D_csmPair<K, V>) * static_cast<uint64_t>(size)));
    if (block == nullptr) return false;
    for (int i = 0; i < count_; ++i) {
      new (block + i) D_csmPair<K, V>(std::move(pairs_[i]));
      pairs_[i].~D_csmPair<K, V>();
    }
    FrameworkFree(pairs_);
    pairs_ = block;
    capacity_ = size;
    return true;
  }

  void DiscardAll() {
    for (int i = 0; i < count_; ++i) pairs_[i].~D_csmPair<K, V>();
    FrameworkFree(pairs_);
    pairs_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  D_csmPair<K, V>* pairs_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// A float rectangle.
class D_csmRectF {
 public:
  D_csmRectF() = default;
  D_csmRectF(float x0, float y0, float w, float h) : x(x0), y(y0), width(w), height(h) {}
  virtual ~D_csmRectF() = default;
  // Grows the rectangle by w on the left and right and by h at top and bottom.
  void ExpandBy(float w, float h) {
    x -= w;
    y -= h;
    width += 2.0f * w;
    height += 2.0f * h;
  }
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};
