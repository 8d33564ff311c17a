// Korvan: the Live2D framework's JSON reader: the permissive parser, the
// value classes with their lookups and text forms, and the shared values.
// Leans on the framework texts, containers and allocation, the text
// formatter and number reader, and one lock for the threads' error values.
#include <cfloat>
#include <cmath>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvThreadLayer.h"
#include "KvUseCLibLive2DCubism4Json.h"

// ---------------------------------------------------------------- shared values
namespace {

// Turns JSON bytes into a tree of values and answers lookups on it with references, using a shared
// null or error value where there is nothing to give. A document's ReadValueAt picks the reader by
// the first character it knows, and arrays and objects call it again for their contents. The
// readers hand the position after what they consumed back through end, and a recorded error makes
// them unwind, each deleting what it had built. Containers own their children except the shared
// true, false and null values, which StartJsonStatics must have made before parsing or lookups.
const char kTypeMismatch[] = "D_JsonError:type mismatch";
const char kIndexOutOfBounds[] = "D_JsonError:index out of bounds";
const char kOutOfMemory[] = "out of memory";

struct JsonStatics {
  bool started;
  int generation;  // raised by every start, so threads make new error values
  D_JsonBoolean* trueValue;
  D_JsonBoolean* falseValue;
  D_JsonError* errorValue;  // the fallback when a thread's own cannot be made
  D_JsonNullValue* nullValue;
  D_JsonKeyList* emptyKeyList;
  DebugCriticalSection lock;  // guards threadErrors
  D_csmVector<D_JsonError*>* threadErrors;
};
JsonStatics g_json;

// The generation tells whether the pointer beside it is still alive: StopJsonStatics frees the
// values of all threads but cannot reach their thread-local copies.
struct ThreadError {
  int generation;
  D_JsonError* value;
};
thread_local ThreadError t_error = {0, nullptr};

// Fills the text conversions of a shared value once, so that threads only
// read them afterwards.
void PrepareSharedText(D_JsonValue* value) {
  if (value == nullptr) return;
  value->TextNarrow();
  value->TextWide();
}

// Trees point straight at the shared true, false and null values, so a container must delete its
// children through here; a plain delete would destroy a value that other documents still use.
void DeleteJsonValue(D_JsonValue* value) {
  if (value != nullptr && !value->IsSharedValue()) DeleteFrameworkObject(value);
}

}  // namespace

int StartJsonStatics() {
  // A repeated start changes nothing and counts nothing, so a single StopJsonStatics ends it
  // however many starts came before.
  if (g_json.started) return 0;
  g_json.trueValue = NewFrameworkObject<D_JsonBoolean>(true);
  g_json.falseValue = NewFrameworkObject<D_JsonBoolean>(false);
  g_json.errorValue = NewFrameworkObject<D_JsonError>("ERROR", true, true);
  g_json.nullValue = NewFrameworkObject<D_JsonNullValue>();
  g_json.emptyKeyList = NewFrameworkObject<D_JsonKeyList>();
  g_json.threadErrors = NewFrameworkObject<D_csmVector<D_JsonError*>>();
  if (g_json.trueValue == nullptr || g_json.falseValue == nullptr || g_json.errorValue == nullptr ||
      g_json.nullValue == nullptr || g_json.emptyKeyList == nullptr || g_json.threadErrors == nullptr) {
    // StopJsonStatics returns at once while the flag is down, so it is raised first to have the
    // values that were made released.
    g_json.started = true;
    StopJsonStatics();
    return -1;
  }
  InitLock(&g_json.lock);
  PrepareSharedText(g_json.trueValue);
  PrepareSharedText(g_json.falseValue);
  PrepareSharedText(g_json.errorValue);
  PrepareSharedText(g_json.nullValue);
  // Cached error values from before this start no longer match and are replaced at their next use.
  // The first start gives 1, so a thread's initial 0 never matches.
  ++g_json.generation;
  g_json.started = true;
  return 0;
}

void StopJsonStatics() {
  if (!g_json.started) return;
  DeleteFrameworkObject(g_json.trueValue);
  DeleteFrameworkObject(g_json.falseValue);
  DeleteFrameworkObject(g_json.errorValue);
  DeleteFrameworkObject(g_json.nullValue);
  DeleteFrameworkObject(g_json.emptyKeyList);
  if (g_json.threadErrors != nullptr) {
    for (D_JsonError* error : *g_json.threadErrors) DeleteFrameworkObject(error);
    DeleteFrameworkObject(g_json.threadErrors);
    DeleteLock(&g_json.lock);
  }
  // The generation must outlive the reset. Were it cleared, a stop and a new start would reach the
  // same number again, and a thread would take its freed error value for a live one.
  int generation = g_json.generation;
  g_json = JsonStatics();
  g_json.generation = generation;
}

D_JsonValue& JsonTrueValue() { return *g_json.trueValue; }
D_JsonValue& JsonFalseValue() { return *g_json.falseValue; }
D_JsonValue& JsonNullValue() { return *g_json.nullValue; }
D_JsonKeyList& JsonEmptyKeyList() { return *g_json.emptyKeyList; }

// Gives each thread its own error value, because MarkError writes a text into it and threads
// sharing one would overwrite each other. The value is made at the thread's first use after a
// start and then found through t_error without the lock. It belongs to threadErrors, which frees
// it at the stop.
D_JsonValue& JsonErrorValue() {
  if (t_error.value != nullptr && t_error.generation == g_json.generation) return *t_error.value;
  D_JsonError* own = NewFrameworkObject<D_JsonError>("ERROR", true);
  if (own == nullptr) return *g_json.errorValue;
  EnterLock(&g_json.lock, __FILE__, __LINE__);
  bool kept = g_json.threadErrors->AddLast(own);
  LeaveLock(&g_json.lock);
  // An error value missing from the list would not be freed at the stop, so it is dropped and the
  // common fallback serves this call; the thread tries again next time.
  if (!kept) {
    DeleteFrameworkObject(own);
    return *g_json.errorValue;
  }
  t_error.value = own;
  t_error.generation = g_json.generation;
  return *own;
}

// ---------------------------------------------------------------- base lookups
D_JsonKeyList& D_JsonValue::KeyList() { return JsonEmptyKeyList(); }
// Lookups by name leave the text of the error value as it is, while ElementAt stamps a type
// mismatch on it.
D_JsonValue& D_JsonValue::MemberByName(const char*) { return JsonErrorValue(); }
D_JsonValue& D_JsonValue::MemberByKey(const D_csmString&) { return JsonErrorValue(); }
D_JsonValue& D_JsonValue::ElementAt(int) { return JsonErrorValue().MarkError(kTypeMismatch); }
D_JsonValue& D_JsonValue::MarkError(const char*) { return JsonErrorValue(); }

D_JsonValue& D_JsonError::MarkError(const char* text) {
  // With fixedText_ set the mark is ignored and the value keeps its text, so nothing is written to
  // it here.
  if (!fixedText_) text_ = text;
  return *this;
}

// ---------------------------------------------------------------- scalars
D_csmString& D_JsonFloat::TextForm(const char*, const char*) {
  // The text is made anew in text_ at each call, so a reference from an earlier call shows the new
  // text too. Both arguments are ignored.
  char buffer[32];
  Text_Format(KV_ENCODING_UTF8, 0, KV_ENCODING_UTF8, KV_ENCODING_UTF16LE, buffer, 32, "%f",
              static_cast<double>(value_));
  text_ = buffer;
  return text_;
}

// Converting a float outside the int range is undefined in C++, so the ends are clamped first: 3e9
// gives 2147483647. The upper bound is written as 2 to the power 31 because INT32_MAX has no exact
// float. Values in range lose their fraction, so -1.9 gives -1, and the argument is ignored.
int D_JsonFloat::AsInt(int) {
  if (std::isnan(value_)) return 0;
  if (value_ >= 2147483648.0f) return INT32_MAX;
  if (value_ <= -2147483648.0f) return INT32_MIN;
  return static_cast<int>(value_);
}

D_JsonBoolean::D_JsonBoolean(bool flag) : D_JsonValue(D_csmString(flag ? "true" : "false")), flag_(flag ? 1 : 0) {}

// ---------------------------------------------------------------- containers
D_JsonArray::~D_JsonArray() {
  for (D_JsonValue* element : elements_) DeleteJsonValue(element);
}

D_JsonValue& D_JsonArray::MemberByName(const char*) { return JsonErrorValue().MarkError(kTypeMismatch); }
D_JsonValue& D_JsonArray::MemberByKey(const D_csmString&) { return JsonErrorValue().MarkError(kTypeMismatch); }

// An index outside the array gives the marked error value, whereas a slot without a value gives
// the null value, so callers can tell the two apart.
D_JsonValue& D_JsonArray::ElementAt(int index) {
  if (index < 0 || index >= elements_.count()) return JsonErrorValue().MarkError(kIndexOutOfBounds);
  D_JsonValue* element = elements_[index];
  return element != nullptr ? *element : JsonNullValue();
}

D_csmString& D_JsonArray::TextForm(const char*, const char* indent) {
  D_csmString text(indent);
  text += "[\n";
  for (D_JsonValue* element : elements_) {
    text += indent;
    text += "\t";
    // Children get an empty indent, so only the first line of a nested container is set in by the
    // tab above; its further lines start from the margin.
    text += (element != nullptr ? *element : JsonNullValue()).TextForm("", "");
    text += "\n";
  }
  text += indent;
  text += "]\n";
  text_ = text;
  return text_;
}

D_JsonMap::~D_JsonMap() {
  for (int i = 0; i < members_.count(); ++i) DeleteJsonValue(members_.EntryAt(i).value);
  DeleteFrameworkObject(keyList_);
}

// Takes ownership of the value only when it returns true; after false the caller still has to
// delete it. A repeated key keeps its place and the last value wins: {"a":1,"a":2} ends as one
// member holding 2.
bool D_JsonMap::PutMember(const D_csmString& key, D_JsonValue* value) {
  int index = members_.IndexOf(key);
  if (index >= 0) {
    D_JsonValue*& slot = members_.EntryAt(index).value;
    // Putting the same pointer again must not delete it, or the slot would keep a freed value.
    if (slot != value) DeleteJsonValue(slot);
    slot = value;
    return true;
  }
  if (!members_.AddKey(key)) return false;
  // AddKey puts the new key last, so the last entry is the one to fill.
  members_.EntryAt(members_.count() - 1).value = value;
  return true;
}

// The list is built at the first call and then kept, so it holds the keys present at that moment.
// When it cannot be made, the shared empty list is returned and a later call tries again.
D_JsonKeyList& D_JsonMap::KeyList() {
  if (keyList_ == nullptr) {
    keyList_ = NewFrameworkObject<D_JsonKeyList>();
    if (keyList_ == nullptr) return JsonEmptyKeyList();
    for (int i = 0; i < members_.count(); ++i) keyList_->AddLast(members_.EntryAt(i).key);
  }
  return *keyList_;
}

// Searches the members in order and adds nothing. A null or missing key gives the null value, not
// the error value, so a missing member looks the same as one whose value is null.
D_JsonValue& D_JsonMap::MemberByName(const char* key) {
  if (key == nullptr) return JsonNullValue();
  for (int i = 0; i < members_.count(); ++i) {
    const auto& entry = members_.EntryAt(i);
    if (Text_Compare(KV_ENCODING_UTF8, entry.key.Utf8Text(), key) == 0)
      return entry.value != nullptr ? *entry.value : JsonNullValue();
  }
  return JsonNullValue();
}

D_JsonValue& D_JsonMap::MemberByKey(const D_csmString& key) {
  // A miss therefore changes the map: the key is counted and printed from then on. It also needs a
  // map that may be written, unlike MemberByName.
  D_JsonValue* value = members_[key];  // adds a member without value when missing
  return value != nullptr ? *value : JsonNullValue();
}

D_csmString& D_JsonMap::TextForm(const char*, const char* indent) {
  D_csmString text(indent);
  text += "{\n";
  for (int i = 0; i < members_.count(); ++i) {
    auto& entry = members_.EntryAt(i);
    text += indent;
    text += "\t";
    text += entry.key;
    text += " : ";
    text += (entry.value != nullptr ? *entry.value : JsonNullValue()).TextForm("", "");
    text += "\n";
  }
  text += indent;
  text += "}\n";
  text_ = text;
  return text_;
}

// ---------------------------------------------------------------- document
D_CubismJson* ParseJsonDocument(const uint8_t* bytes, int size) {
  // Null means only that the document could not be made. Text that fails to parse still gives a
  // document, with its error recorded and the null value as root.
  D_CubismJson* document = NewFrameworkObject<D_CubismJson>();
  if (document != nullptr) document->ParseIntoDocument(bytes, size);
  return document;
}

D_CubismJson::~D_CubismJson() { DeleteJsonValue(root_); }

bool D_CubismJson::ParseIntoDocument(const uint8_t* bytes, int size) {
  // A document is filled once; a second call would otherwise lose the first tree. True means that
  // the parse ran, not that it succeeded.
  if (root_ != nullptr) return false;
  StartJsonStatics();  // the layer's start has made them; a reader used alone makes them here
  int end = 0;
  // Null bytes or a negative size are read as empty text, which ends in the error "illegal end of
  // value". Text after the root value is not looked at, since end is not used here.
  root_ = ReadValueAt(reinterpret_cast<const char*>(bytes), bytes == nullptr || size < 0 ? 0 : size, 0, &end, 0);
  return true;
}

D_JsonValue& D_CubismJson::RootValue() { return root_ != nullptr ? *root_ : JsonNullValue(); }

// Reads one value from start on and passes over characters that begin none, such as blanks. Null
// has two meanings: with an error recorded the parse failed, without one a ']' was met where a
// value could stand. Callers must check errorText_ to tell them apart.
D_JsonValue* D_CubismJson::ReadValueAt(const char* text, int length, int start, int* end, int depth) {
  if (errorText_ != nullptr) return nullptr;
  for (int i = start; i < length; ++i) {
    switch (text[i]) {
      case '\n':
        ++lineCount_;
        break;
      case '"': {
        D_csmString string;
        if (!ReadStringAt(text, length, i + 1, &string, end)) return nullptr;
        D_JsonValue* value = NewFrameworkObject<D_JsonString>(std::move(string));
        if (value == nullptr) SetError(kOutOfMemory);
        return value;
      }
      case '-': case '.': case '0': case '1': case '2': case '3': case '4':  // NOLINT
      case '5': case '6': case '7': case '8': case '9':                      // NOLINT
        return ReadNumberAt(text, length, i, end);
      case '[':
      case '{':
        // Each container reads its contents one level deeper, so this bounds the recursion and
        // with it the stack. The root is at depth 0, so kMaxDepth nested containers pass and one
        // more is refused.
        if (depth >= kMaxDepth) {
          SetError("nesting too deep");
          return nullptr;
        }
        return text[i] == '[' ? ReadArrayAt(text, length, i + 1, end, depth + 1)
                              : ReadObjectAt(text, length, i + 1, end, depth + 1);
      case 't':
        // Needs four characters from the 't' on, so that the end stays inside the text: "tru" at
        // the very end has three and fails. The letters after the first are not compared; 'f' and
        // 'n' work alike.
        if (length - i <= 3) {
          SetError("parse true");
          return nullptr;
        }
        *end = i + 4;
        return g_json.trueValue;
      case 'f':
        if (length - i <= 4) {
          SetError("parse false");
          return nullptr;
        }
        *end = i + 5;
        return g_json.falseValue;
      case 'n':
        if (length - i <= 3) {
          SetError("parse null");
          return nullptr;
        }
        *end = i + 4;
        return g_json.nullValue;
      case ',':
        // Makes "[1,,2]" an error, while "[1,]" passes, because there the ']' is met in place of
        // the value.
        SetError("illegal ',' position");
        return nullptr;
      case ']':
        *end = i;  // no value: the enclosing array or object sees the ']'
        return nullptr;
      default:
        break;
    }
  }
  SetError("illegal end of value");
  return nullptr;
}

D_JsonValue* D_CubismJson::ReadNumberAt(const char* text, int length, int start, int* end) {
  int stop = start + 1;
  while (stop < length) {
    char c = text[stop];
    if (c != '-' && c != '.' && c != 'e' && (c < '0' || c > '9')) break;
    ++stop;
  }
  *end = stop;
  // The token is copied because the number reader needs a closing zero that the input does not
  // have. The local buffer takes up to 63 characters plus that zero; from 64 on a block is
  // allocated.
  int count = stop - start;
  char local[64];
  char* token = local;
  if (count >= static_cast<int>(sizeof local)) {
    token = static_cast<char*>(FrameworkAlloc(static_cast<uint64_t>(count) + 1));
    if (token == nullptr) {
      SetError(kOutOfMemory);
      return nullptr;
    }
  }
  std::memcpy(token, text + start, count);
  token[count] = 0;
  double number = Text_ToFloat(KV_ENCODING_UTF8, token);
  if (token != local) FrameworkFree(token);
  float value;
  // Narrowing a double beyond the float range is undefined in C++, so such numbers become
  // infinities by hand: 1e39 gives INFINITY.
  if (std::isnan(number)) {
    value = NAN;
  } else if (number > FLT_MAX) {
    value = INFINITY;
  } else if (number < -FLT_MAX) {
    value = -INFINITY;
  } else {
    value = static_cast<float>(number);
  }
  D_JsonValue* result = NewFrameworkObject<D_JsonFloat>(value);
  if (result == nullptr) SetError(kOutOfMemory);
  return result;
}

// Works in two passes: the first finds the closing quote and counts the decoded bytes, the second
// writes them out if there were escapes. The start is just after the opening quote. True can still
// come with an error recorded, so callers check errorText_ as well.
bool D_CubismJson::ReadStringAt(const char* text, int length, int start, D_csmString* out, int* end) {
  if (errorText_ != nullptr) return false;
  // First find the closing quote and the decoded length.
  int close = -1;
  int decoded = 0;
  bool escapes = false;
  for (int i = start; i < length; ++i) {
    char c = text[i];
    if (c == '"') {
      close = i;
      break;
    }
    if (c == '\\') {
      escapes = true;
      if (i + 1 >= length) break;  // a final backslash: the string never closes
      char e = text[i + 1];
      // This list must match the switch in the second pass, because the finished text is checked
      // against decoded. For a\"b the four raw bytes count as three; an escape outside the list
      // counts as none and is dropped below.
      if (e == '"' || e == '/' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') ++decoded;
      // Only records the error; the scan goes on to the closing quote.
      if (e == 'u') SetError("parse string/unicode escape not supported");
      // Steps over the escaped character, so that an escaped quote does not end the string and the
      // second of two backslashes does not start a new escape.
      ++i;
      continue;
    }
    ++decoded;
  }
  if (close < 0) {
    SetError("parse string/illegal end");
    *end = length;
    return false;
  }
  *end = close + 1;
  if (!escapes) {
    *out = D_csmString(text + start, close - start);
  } else {
    char local[64];
    char* composed = decoded < static_cast<int>(sizeof local)
                         ? local
                         : static_cast<char*>(FrameworkAlloc(static_cast<uint64_t>(decoded) + 1));
    if (composed == nullptr) {
      SetError(kOutOfMemory);
      return false;
    }
    int n = 0;
    for (int i = start; i < close; ++i) {
      char c = text[i];
      if (c != '\\') {
        composed[n++] = c;
        continue;
      }
      char e = text[++i];
      switch (e) {
        case '"': case '/': case '\\': composed[n++] = e; break;  // NOLINT
        case 'b': composed[n++] = 8; break;                         // NOLINT
        case 'f': composed[n++] = 12; break;                        // NOLINT
        case 'n': composed[n++] = 10; break;                        // NOLINT
        case 'r': composed[n++] = 13; break;                        // NOLINT
        case 't': composed[n++] = 9; break;                         // NOLINT
        default: break;  // dropped with its backslash ('u' recorded above)
      }
    }
    if (composed == local) {
      *out = D_csmString(local, n);
    } else {
      *out = D_csmString(composed, n, true);
    }
  }
  if (out->ByteLength() != decoded) {
    SetError(kOutOfMemory);  // the text's block could not be had
    return false;
  }
  return true;
}

// Starts just after the '[' and alternates between a value and its separator. On success end is
// set just past the ']'; on failure the array is deleted together with the elements it already
// holds.
D_JsonValue* D_CubismJson::ReadArrayAt(const char* text, int length, int start, int* end, int depth) {
  if (errorText_ != nullptr) return nullptr;
  D_JsonArray* array = NewFrameworkObject<D_JsonArray>();
  if (array == nullptr) {
    SetError(kOutOfMemory);
    return nullptr;
  }
  int position = start;
  while (position < length) {
    int valueEnd = position;
    D_JsonValue* value = ReadValueAt(text, length, position, &valueEnd, depth);
    // The value can be non-null here, for instance a string with a refused escape, and it is not
    // in the array yet, so it needs its own delete.
    if (errorText_ != nullptr) {
      DeleteJsonValue(value);
      DeleteFrameworkObject(array);
      return nullptr;
    }
    // No value without an error means a ']' comes next, so "[]" and a comma before the ']' add no
    // element.
    if (value != nullptr && !array->AddElement(value)) {
      DeleteJsonValue(value);
      SetError(kOutOfMemory);
      DeleteFrameworkObject(array);
      return nullptr;
    }
    position = valueEnd;
    bool more = false;
    // Goes on to the next ',' or ']' and passes over everything else, counting line ends.
    for (; position < length; ++position) {
      char c = text[position];
      if (c == '\n') ++lineCount_;
      if (c == ']') {
        *end = position + 1;
        return array;
      }
      if (c == ',') {
        ++position;
        more = true;
        break;
      }
    }
    if (!more) break;
  }
  // Reached when the text runs out before the ']', as in "[1" or "[1,".
  SetError("illegal end of parseObject");
  DeleteFrameworkObject(array);
  return nullptr;
}

// Each turn of the loop reads a key, its colon, a value and the separator. A closing brace returns
// the map from inside the loop; every failure breaks out to the one delete at the end, which also
// frees the members stored so far.
D_JsonValue* D_CubismJson::ReadObjectAt(const char* text, int length, int start, int* end, int depth) {
  if (errorText_ != nullptr) return nullptr;
  D_JsonMap* map = NewFrameworkObject<D_JsonMap>();
  if (map == nullptr) {
    SetError(kOutOfMemory);
    return nullptr;
  }
  int position = start;
  bool first = true;
  for (;;) {
    if (position >= length) {
      SetError("illegal end of parseObject");
      break;
    }
    // The key's opening quote.
    bool found = false;
    for (; position < length; ++position) {
      char c = text[position];
      if (c == '"') {
        found = true;
        break;
      }
      // A brace in place of a key closes the object, which admits both "{}" and a comma after the
      // last member.
      if (c == '}') {
        *end = position + 1;
        return map;
      }
      // The scan does not stop here. If a '}' follows, the map is returned with the error
      // recorded, and an enclosing array or object then deletes it.
      if (c == ':') SetError("illegal ':' position");
      if (c == '\n') ++lineCount_;
    }
    if (!found) {
      SetError(first ? "key not found" : "':' not found");
      break;
    }
    D_csmString key;
    // ReadStringAt moves position past the key's closing quote. The second test catches a key with
    // a refused escape, for which the call still returns true.
    if (!ReadStringAt(text, length, position + 1, &key, &position) || errorText_ != nullptr) break;
    // The colon.
    found = false;
    for (; position < length; ++position) {
      char c = text[position];
      if (c == ':') {
        found = true;
        break;
      }
      // The scan may still find a colon later, but ReadValueAt returns null at once when an error
      // is recorded, and the check after it ends the loop.
      if (c == '}') SetError("illegal '}' position");
      if (c == '\n') ++lineCount_;
    }
    if (!found) {
      SetError("':' not found");
      break;
    }
    int valueEnd = position + 1;
    D_JsonValue* value = ReadValueAt(text, length, position + 1, &valueEnd, depth);
    if (errorText_ != nullptr) {
      DeleteJsonValue(value);
      break;
    }
    // A null value without an error is stored too, unlike in an array: the key then exists and its
    // lookup gives the null value. If the map refuses the member, the value still belongs to this
    // method.
    if (!map->PutMember(key, value)) {
      DeleteJsonValue(value);
      SetError(kOutOfMemory);
      break;
    }
    first = false;
    // The separator.
    bool more = false;
    // Continues from where the value ended, so a brace or comma inside a nested value or string is
    // not taken for this object's own.
    for (position = valueEnd; position < length; ++position) {
      char c = text[position];
      if (c == '\n') ++lineCount_;
      if (c == '}') {
        *end = position + 1;
        return map;
      }
      if (c == ',') {
        ++position;
        more = true;
        break;
      }
    }
    if (!more) {
      SetError("illegal end of parseObject");
      break;
    }
  }
  DeleteFrameworkObject(map);
  return nullptr;
}
