// Korvan: the Live2D framework's JSON reader: a permissive one-pass parser of
// UTF-8 bytes into a tree of values, and lookups that never fail (a missing
// member, a wrong kind or an index outside answers a shared value whose
// conversions give the caller's default).
// Leans on the framework texts, containers and allocation.
#pragma once

#include "KvUseCLibLive2DCubism4.h"

class D_JsonValue;
typedef D_csmVector<D_JsonValue*> D_JsonValueList;
typedef D_csmMap<D_csmString, D_JsonValue*> D_JsonMemberMap;
typedef D_csmVector<D_csmString> D_JsonKeyList;

// The base of every value. Every value carries a text buffer that the text
// forms fill and answer.
class D_JsonValue {
 public:
  D_JsonValue() = default;
  D_JsonValue(const D_JsonValue&) = delete;
  D_JsonValue& operator=(const D_JsonValue&) = delete;
  virtual ~D_JsonValue() = default;

  // The value as text, in the value's own buffer: valid until the next text
  // form of this value or its destruction. The default text is not used.
  virtual D_csmString& TextForm(const char* defaultText = "", const char* indent = "") = 0;
  virtual const char* TextBytes(const char* defaultText = "", const char* indent = "") {
    return TextForm(defaultText, indent).Utf8Text();
  }
  virtual const char* TextNarrow(const char* defaultText = "", const char* indent = "") {
    return TextForm(defaultText, indent).NarrowText();
  }
  virtual const char16_t* TextWide(const char* defaultText = "", const char* indent = "") {
    return TextForm(defaultText, indent).WideText();
  }
  virtual int AsInt(int defaultValue = 0) { return defaultValue; }
  virtual float AsFloat(float defaultValue = 0.0f) { return defaultValue; }
  virtual bool AsFlag(bool defaultValue = false) { return defaultValue; }
  virtual int ElementCount() { return 0; }
  virtual D_JsonValueList* ElementList(D_JsonValueList* defaultList = nullptr) { return defaultList; }
  virtual D_JsonMemberMap* MemberMap(D_JsonMemberMap* defaultMap = nullptr) { return defaultMap; }
  virtual D_JsonKeyList& KeyList();
  virtual D_JsonValue& MemberByName(const char* key);
  virtual D_JsonValue& MemberByKey(const D_csmString& key);
  virtual D_JsonValue& ElementAt(int index);
  virtual bool IsErrorValue() { return false; }
  virtual bool IsNullValue() { return false; }
  virtual bool IsFlagValue() { return false; }
  virtual bool IsFloatValue() { return false; }
  virtual bool IsTextValue() { return false; }
  virtual bool IsArrayValue() { return false; }
  virtual bool IsMapValue() { return false; }
  virtual bool MatchesFlag(bool) { return false; }
  virtual bool MatchesFloat(float) { return false; }
  virtual bool MatchesInt(int) { return false; }
  virtual bool MatchesText(const char*) { return false; }
  virtual bool MatchesString(const D_csmString&) { return false; }
  virtual bool IsSharedValue() { return false; }
  virtual D_JsonValue& MarkError(const char* text);

 protected:
  explicit D_JsonValue(D_csmString&& text) : text_(std::move(text)) {}
  D_csmString text_;
};

class D_JsonFloat : public D_JsonValue {
 public:
  explicit D_JsonFloat(float value) : value_(value) {}
  D_csmString& TextForm(const char* defaultText = "", const char* indent = "") override;
  int AsInt(int defaultValue = 0) override;
  float AsFloat(float) override { return value_; }
  bool IsFloatValue() override { return true; }
  bool MatchesFloat(float value) override { return value_ == value; }

 private:
  float value_;
};

class D_JsonBoolean : public D_JsonValue {
 public:
  explicit D_JsonBoolean(bool flag);
  D_csmString& TextForm(const char* = "", const char* = "") override { return text_; }
  bool AsFlag(bool) override { return flag_ != 0; }
  bool IsFlagValue() override { return true; }
  bool MatchesFlag(bool flag) override { return (flag_ != 0) == flag; }
  bool IsSharedValue() override { return true; }

 private:
  uint8_t flag_;
};

class D_JsonString : public D_JsonValue {
 public:
  D_JsonString() = default;
  explicit D_JsonString(D_csmString&& text) : D_JsonValue(std::move(text)) {}
  explicit D_JsonString(const char* text) : D_JsonValue(D_csmString(text)) {}
  D_csmString& TextForm(const char* = "", const char* = "") override { return text_; }
  bool IsTextValue() override { return true; }
  bool MatchesText(const char* text) override { return text_ == text; }
  bool MatchesString(const D_csmString& text) override { return text_ == text; }
};

// The error value answered by failed lookups; its text says why.
class D_JsonError : public D_JsonString {
 public:
  D_JsonError(const char* text, bool shared, bool fixedText = false)
      : D_JsonString(text), shared_(shared), fixedText_(fixedText) {}
  bool IsErrorValue() override { return true; }
  bool IsSharedValue() override { return shared_ != 0; }
  D_JsonValue& MarkError(const char* text) override;

 private:
  uint8_t shared_;
  bool fixedText_;  // the process-wide fallback: its text is never replaced
};

class D_JsonNullValue : public D_JsonValue {
 public:
  D_JsonNullValue() { text_ = "D_JsonNullValue"; }
  D_csmString& TextForm(const char* = "", const char* = "") override { return text_; }
  bool IsNullValue() override { return true; }
  bool IsSharedValue() override { return true; }
};

class D_JsonArray : public D_JsonValue {
 public:
  ~D_JsonArray() override;
  D_csmString& TextForm(const char* defaultText = "", const char* indent = "") override;
  int ElementCount() override { return elements_.count(); }
  D_JsonValueList* ElementList(D_JsonValueList*) override { return &elements_; }
  D_JsonValue& MemberByName(const char* key) override;
  D_JsonValue& MemberByKey(const D_csmString& key) override;
  D_JsonValue& ElementAt(int index) override;
  bool IsArrayValue() override { return true; }
  // Appends a value the array then owns; false when the list cannot grow.
  bool AddElement(D_JsonValue* value) { return elements_.AddLast(value); }

 private:
  D_JsonValueList elements_;
};

class D_JsonMap : public D_JsonValue {
 public:
  ~D_JsonMap() override;
  D_csmString& TextForm(const char* defaultText = "", const char* indent = "") override;
  int ElementCount() override { return members_.count(); }
  D_JsonMemberMap* MemberMap(D_JsonMemberMap*) override { return &members_; }
  D_JsonKeyList& KeyList() override;
  D_JsonValue& MemberByName(const char* key) override;
  D_JsonValue& MemberByKey(const D_csmString& key) override;
  bool IsMapValue() override { return true; }
  // Adds the key with the value (which may be null: a member without value),
  // or replaces the value under a known key, destroying the one it held.
  // False, with the value left to the caller, when the map cannot grow.
  bool PutMember(const D_csmString& key, D_JsonValue* value);

 private:
  D_JsonMemberMap members_;
  D_JsonKeyList* keyList_ = nullptr;  // made by the first KeyList
};

// A parsed document. It owns its root.
class D_CubismJson {
 public:
  D_CubismJson() = default;
  D_CubismJson(const D_CubismJson&) = delete;
  D_CubismJson& operator=(const D_CubismJson&) = delete;
  virtual ~D_CubismJson();

  // Parses into a document without root; false when it already has one.
  bool ParseIntoDocument(const uint8_t* bytes, int size);
  // The root, or the shared null value when the parse left none.
  D_JsonValue& RootValue();
  bool HasRoot() const { return root_ != nullptr; }
  // The first error's text, or null.
  const char* ErrorText() const { return errorText_; }
  int LineCount() const { return lineCount_; }

  // Deeper nesting of arrays and objects fails the document.
  static constexpr int kMaxDepth = 1000;

 private:
  void SetError(const char* text) {
    if (errorText_ == nullptr) errorText_ = text;
  }
  D_JsonValue* ReadValueAt(const char* text, int length, int start, int* end, int depth);
  bool ReadStringAt(const char* text, int length, int start, D_csmString* out, int* end);
  D_JsonValue* ReadArrayAt(const char* text, int length, int start, int* end, int depth);
  D_JsonValue* ReadObjectAt(const char* text, int length, int start, int* end, int depth);
  D_JsonValue* ReadNumberAt(const char* text, int length, int start, int* end);

  const char* errorText_ = nullptr;
  int32_t lineCount_ = 0;
  D_JsonValue* root_ = nullptr;
};

// A new document parsed from the bytes (any bytes give a document); null
// only when the document itself cannot be allocated.
D_CubismJson* ParseJsonDocument(const uint8_t* bytes, int size);

// The shared values: created once before any parse, destroyed after the last
// document is gone. Starting twice does nothing.
int StartJsonStatics();
void StopJsonStatics();
D_JsonValue& JsonTrueValue();
D_JsonValue& JsonFalseValue();
D_JsonValue& JsonNullValue();
// The calling thread's shared error value (threads mark their own).
D_JsonValue& JsonErrorValue();
D_JsonKeyList& JsonEmptyKeyList();

// True when the value is the null value or an error value.
inline bool IsAbsentJsonValue(D_JsonValue& value) { return value.IsNullValue() || value.IsErrorValue(); }
