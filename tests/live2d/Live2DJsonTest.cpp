// The Live2D framework's JSON reader: the permissive grammar, its error
// texts, the lookups that never fail, text forms and hostile input.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "Live2DTestSupport.h"

using live2dtest::Bytes;
using live2dtest::FrameworkTest;
using live2dtest::Size;

namespace {

// A compact description of a value, written by the test from the public
// queries: N null, T/F flags, numbers with %g, "text", [..], {key:..}, and
// '-' for a member without value.
std::string Describe(D_JsonValue* value) {
  // A null pointer is a member without a value, which is not the same as the null value written as
  // N.
  if (value == nullptr) return "-";
  if (value->IsNullValue()) return "N";
  if (value->IsFlagValue()) return value->AsFlag(false) ? "T" : "F";
  if (value->IsFloatValue()) {
    char buffer[64];
    // If a float value ever fell back to its default, -99 would show in the text.
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value->AsFloat(-99.0f)));
    return buffer;
  }
  if (value->IsTextValue()) return "\"" + std::string(value->TextBytes()) + "\"";
  if (value->IsArrayValue()) {
    std::string out = "[";
    D_JsonValueList* list = value->ElementList(nullptr);
    // The recursion goes only as deep as the parser allowed the document to nest.
    for (int i = 0; i < list->count(); ++i) out += (i ? "," : "") + Describe((*list)[i]);
    return out + "]";
  }
  if (value->IsMapValue()) {
    std::string out = "{";
    D_JsonMemberMap* map = value->MemberMap(nullptr);
    for (int i = 0; i < map->count(); ++i)
      out += (i ? "," : "") + std::string(map->EntryAt(i).key.Utf8Text()) + ":" + Describe(map->EntryAt(i).value);
    return out + "}";
  }
  // No expected text in the tests contains a question mark, so a value of unknown kind fails the
  // comparison.
  return "?";
}

class JsonTest : public FrameworkTest {
 protected:
  // Parses, checks and frees a document: its error text and its root.
  void Check(const std::string& text, const char* error, const std::string& root) {
    // A document comes back even for broken text. The error and the root are kept in it
    // separately, which is why both are checked.
    D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
    ASSERT_NE(nullptr, document);
    if (error == nullptr) {
      EXPECT_EQ(nullptr, document->ErrorText()) << text;
    } else {
      EXPECT_STREQ(error, document->ErrorText() ? document->ErrorText() : "(none)") << text;
    }
    // "none" means that no root was stored, while a root that is null reads N.
    EXPECT_EQ(root, document->HasRoot() ? Describe(&document->RootValue()) : "none") << text;
    EXPECT_FALSE(IsAbsentJsonValue(document->RootValue()) && document->HasRoot() &&
                 !document->RootValue().IsNullValue());
    DeleteFrameworkObject(document);
  }
};

TEST_F(JsonTest, GrammarTable) {
  struct Case {
    // A std::string with its own length, so the case with a zero byte in the middle keeps all 7
    // bytes.
    std::string text;
    const char* error;
    std::string root;
  };
  // Error and root are independent: "{:}" gives both an error and an empty map, and "]" gives
  // neither. Keywords are judged by first letter and length, so "txyz" is true but "tru" fails. A
  // number ends at the first character it does not know, so "1E5" is 1, while "1.2.3" is taken
  // whole and gives 0. A repeated key keeps its first place and takes the later value.
  const Case cases[] = {
      {"", "illegal end of value", "none"},
      {" \t\n ", "illegal end of value", "none"},
      {"true", nullptr, "T"},
      {"txyz", nullptr, "T"},
      {"tru", "parse true", "none"},
      {"false", nullptr, "F"},
      {"fxxxx", nullptr, "F"},
      {"fals", "parse false", "none"},
      {"null", nullptr, "N"},
      {"nul", "parse null", "none"},
      {"1e5", nullptr, "100000"},
      {"1E5", nullptr, "1"},
      {"-.5", nullptr, "-0.5"},
      {"1.2.3", nullptr, "0"},
      {"1-2", nullptr, "0"},
      {"-", nullptr, "0"},
      {"1e-2", nullptr, "0.01"},
      {"+1", nullptr, "1"},  // '+' starts nothing and is skipped
      {"[1,2,]", nullptr, "[1,2]"},
      {"[]", nullptr, "[]"},
      {"[,1]", "illegal ',' position", "none"},
      {"[1 2]", nullptr, "[1]"},
      {"[1", "illegal end of parseObject", "none"},
      {"[1,", "illegal end of parseObject", "none"},
      {"{}", nullptr, "{}"},
      {"{\"a\":1,}", nullptr, "{a:1}"},
      {"{\"a\":1 \"b\":2}", nullptr, "{a:1}"},
      {"{\"a\":]}", nullptr, "{a:-}"},
      {"{\"a\":1,\"b\":2,\"a\":3}", nullptr, "{a:3,b:2}"},
      {"{\"a\":[1,{\"b\":null}],\"c\":\"d\"}", nullptr, "{a:[1,{b:N}],c:\"d\"}"},
      {"{", "illegal end of parseObject", "none"},
      {"{ ", "key not found", "none"},
      {"{\"a\":1,", "illegal end of parseObject", "none"},
      {"{\"a\":1, ", "':' not found", "none"},
      {"{\"a\":1 ", "illegal end of parseObject", "none"},
      {"{\"a\" 1}", "illegal '}' position", "none"},
      {"{\"a\" 1", "':' not found", "none"},
      {"{:}", "illegal ':' position", "{}"},
      {"{:\"a\":1}", "illegal ':' position", "none"},
      {"\"x\\u0041\"", "parse string/unicode escape not supported", "\"x0041\""},
      {"[\"x\\u0041\"]", "parse string/unicode escape not supported", "none"},
      {"\"abc", "parse string/illegal end", "none"},
      {"\"ab\\", "parse string/illegal end", "none"},
      {"\"a\\n\\t\\\"\\/\\\\\\q\\b\\f\\r\"", nullptr, "\"a\n\t\"/\\\b\f\r\""},
      {"\"\xC3\xA9\xFF\x80\"", nullptr, "\"\xC3\xA9\xFF\x80\""},
      {std::string("[1,\0 2]", 7), nullptr, "[1,2]"},
      {"\"a\"junk", nullptr, "\"a\""},
      {"abc:} 7", nullptr, "7"},
      {"abc:}] 7", nullptr, "none"},
      {"]", nullptr, "none"},
  };
  for (const Case& c : cases) Check(c.text, c.error, c.root);
}

TEST_F(JsonTest, NestingDepth) {
  const int limit = D_CubismJson::kMaxDepth;
  // Exactly the limit must still parse; one level more, below, must not.
  Check(std::string(limit, '[') + std::string(limit, ']'), nullptr,
        std::string(limit, '[') + std::string(limit, ']'));
  Check(std::string(limit + 1, '[') + std::string(limit + 1, ']'), "nesting too deep", "none");
  // These brackets are also never closed, yet the expected error is the depth, so the parser has
  // to stop before it reaches the end of the text.
  Check(std::string(20000, '['), "nesting too deep", "none");
  std::string objects;
  // Each repeat opens one more object, so maps must obey the same limit as arrays.
  for (int i = 0; i < 20000; ++i) objects += "{\"k\":";
  Check(objects, "nesting too deep", "none");
}

TEST_F(JsonTest, NumbersAndConversions) {
  std::string text = "[2.9,-2.9,1,1e40,-1e40,1.5,1e10,-1e10]";
  D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
  D_JsonValue& root = document->RootValue();
  struct Case {
    int index;
    int asInt;
  };
  // Fractions are cut towards zero, so -2.9 gives -2, and values outside the int range stop at its
  // ends, whether infinite like 1e40 or finite like 1e10. The default 77 must not appear, because
  // each element is a number.
  for (Case c : {Case{0, 2}, Case{1, -2}, Case{2, 1}, Case{3, INT32_MAX}, Case{4, INT32_MIN}, Case{6, INT32_MAX},
                 Case{7, INT32_MIN}}) {
    EXPECT_EQ(c.asInt, root.ElementAt(c.index).AsInt(77)) << c.index;
  }
  // 1e40 is beyond the largest float and becomes infinity.
  EXPECT_TRUE(std::isinf(root.ElementAt(3).AsFloat(0.0f)));
  // Numbers read from text are float values, so even a plain 1 does not match an integer.
  EXPECT_FALSE(root.ElementAt(2).MatchesInt(1));
  EXPECT_TRUE(root.ElementAt(2).MatchesFloat(1.0f));
  EXPECT_STREQ("1.500000", root.ElementAt(5).TextBytes());
  // The root is an array and has no number to give, so the caller's default comes back.
  EXPECT_EQ(7, root.AsInt(7));
  D_JsonFloat nan(NAN);
  // NaN turns into 0 and not into the default, since the value is still a number.
  EXPECT_EQ(0, nan.AsInt(5));
  EXPECT_FALSE(nan.MatchesFloat(NAN));
  DeleteFrameworkObject(document);
}

TEST_F(JsonTest, LookupsNeverFail) {
  std::string text = "{\"num\":1,\"arr\":[true,\"s\"],\"map\":{\"x\":false}}";
  D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
  D_JsonValue& root = document->RootValue();
  EXPECT_TRUE(root.MemberByName("missing").IsNullValue());
  // A missing member answers the null value, and a lookup on that answers the error value. A chain
  // of any length can therefore be followed without checks and ends in the caller's default, here
  // 2.5.
  EXPECT_TRUE(root.MemberByName("missing").MemberByName("deeper").IsErrorValue());
  EXPECT_EQ(2.5f, root.MemberByName("missing").MemberByName("deeper").AsFloat(2.5f));
  // Compared by address: true is one shared object, not a new value per document.
  EXPECT_EQ(&JsonTrueValue(), &root.MemberByName("arr").ElementAt(0));
  EXPECT_TRUE(root.MemberByName("map").MemberByName("x").MatchesFlag(false));
  EXPECT_TRUE(root.MemberByName("arr").ElementAt(1).MatchesText("s"));
  EXPECT_TRUE(root.MemberByName("arr").ElementAt(1).MatchesString(D_csmString("s")));

  D_JsonValue& outside = root.MemberByName("arr").ElementAt(-1);
  EXPECT_TRUE(outside.IsErrorValue());
  EXPECT_STREQ("D_JsonError:index out of bounds", outside.TextBytes());
  // The array has two elements, so index 2 is the first one past the end.
  EXPECT_STREQ("D_JsonError:index out of bounds", root.MemberByName("arr").ElementAt(2).TextBytes());
  EXPECT_STREQ("D_JsonError:type mismatch", root.MemberByName("num").ElementAt(0).TextBytes());
  EXPECT_STREQ("D_JsonError:type mismatch", root.MemberByName("arr").MemberByName("x").TextBytes());
  EXPECT_STREQ("D_JsonNullValue", root.MemberByName("missing").TextBytes());
  EXPECT_EQ(0, JsonEmptyKeyList().count());
  // A value that is not a map answers the shared empty list, so callers can loop over the keys
  // without asking for the kind first.
  EXPECT_EQ(&JsonEmptyKeyList(), &root.MemberByName("num").KeyList());

  EXPECT_EQ(3, root.ElementCount());
  // The list is built on this first call, in the order of the text, and kept for later calls.
  D_JsonKeyList& keys = root.KeyList();
  ASSERT_EQ(3, keys.count());
  EXPECT_STREQ("arr", keys[1].Utf8Text());
  EXPECT_EQ(3, root.ElementCount());
  // Looking up by name leaves the map alone, but MemberByKey below adds an entry for a missing
  // key, so the count goes from 3 to 4.
  root.MemberByName("added");
  EXPECT_EQ(3, root.ElementCount());
  EXPECT_TRUE(root.MemberByKey(D_csmString("added")).IsNullValue());
  EXPECT_EQ(4, root.ElementCount());
  EXPECT_EQ(3, root.KeyList().count());  // the key list was made before
  // Still the same list, so a reference taken earlier stays good.
  EXPECT_EQ(&keys, &root.KeyList());
  DeleteFrameworkObject(document);
}

TEST_F(JsonTest, TextForms) {
  std::string text = "{\"a\":[1,\"x\"],\"b\":true,\"c\":]}";
  D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
  D_JsonValue& root = document->RootValue();
  // Floats print with six decimals and strings without quotes.
  EXPECT_STREQ("[\n\t1.000000\n\tx\n]\n", root.MemberByName("a").TextBytes());
  // The second argument is put in front of each line after the first as well, including the
  // closing bracket.
  EXPECT_STREQ("  [\n  \t1.000000\n  \tx\n  ]\n", root.MemberByName("a").TextBytes("", "  "));
  // A nested array is not indented further. Its own final newline and the member's newline
  // together make the blank line, and the member without a value prints as null.
  EXPECT_STREQ("{\n\ta : [\n\t1.000000\n\tx\n]\n\n\tb : true\n\tc : D_JsonNullValue\n}\n", root.TextBytes());
  EXPECT_STREQ("true", root.MemberByName("b").TextNarrow());
  EXPECT_EQ(std::u16string(u"x"), root.MemberByName("a").ElementAt(1).TextWide());
  DeleteFrameworkObject(document);
}

TEST_F(JsonTest, DocumentWithoutRootAnswersNull) {
  std::string text = "{";
  D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
  EXPECT_FALSE(document->HasRoot());
  // RootValue can be called without asking HasRoot first.
  EXPECT_TRUE(document->RootValue().IsNullValue());
  EXPECT_TRUE(document->RootValue().MemberByName("x").IsErrorValue());
  DeleteFrameworkObject(document);
  D_CubismJson empty;
  EXPECT_TRUE(empty.ParseIntoDocument(Bytes("[1]"), 3));
  // A document takes one text only: the second parse is refused and the first root stays.
  EXPECT_FALSE(empty.ParseIntoDocument(Bytes("[2]"), 3));
  EXPECT_EQ("[1]", Describe(&empty.RootValue()));
  std::string lines = "[\n1,\n2\n]";
  D_CubismJson counted;
  counted.ParseIntoDocument(Bytes(lines), Size(lines));
  // Newlines are counted, not lines: the text has four lines and three newlines.
  EXPECT_EQ(3, counted.LineCount());
}

TEST_F(JsonTest, ThreadsMarkTheirOwnErrorValue) {
  std::string text = "[1]";
  D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
  D_JsonValue& root = document->RootValue();
  // Both threads read the same document but cause different errors. If they shared one error
  // value, either could read the text set by the other.
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_STREQ("D_JsonError:type mismatch", root.ElementAt(0).ElementAt(0).TextBytes());
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_STREQ("D_JsonError:index out of bounds", root.ElementAt(5).TextBytes());
  }
  // The other thread uses root by reference, so it must end before the document is freed.
  other.join();
  DeleteFrameworkObject(document);
}

TEST_F(JsonTest, HostileTexts) {
  std::string model =
      "{\"Version\":3,\"FileReferences\":{\"Moc\":\"m.moc3\",\"Textures\":[\"t/0.png\"],"
      "\"Motions\":{\"Idle\":[{\"File\":\"i.motion3.json\",\"FadeInTime\":0.5}]}},"
      "\"Groups\":[{\"Target\":\"Parameter\",\"Name\":\"EyeBlink\",\"Ids\":[\"A\",\"B\"]}],"
      "\"Layout\":{\"center_x\":0,\"width\":2}}";
  for (size_t cut = 0; cut <= model.size(); ++cut) {
    // The buffer still holds the rest of the model after the cut, so the parser has to stop by the
    // length it was given.
    D_CubismJson* document = ParseJsonDocument(Bytes(model), static_cast<int>(cut));
    ASSERT_NE(nullptr, document);
    Describe(&document->RootValue());
    // Describing and printing walk the whole tree, so a half-built value left by the cut would be
    // touched here.
    document->RootValue().TextBytes();
    if (cut < model.size()) {
      // The outermost brace closes at the very last byte, so every shorter text is incomplete and
      // must report an error.
      EXPECT_NE(nullptr, document->ErrorText()) << cut;
    }
    DeleteFrameworkObject(document);
  }
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  // No result is checked for these texts; the test is that parsing, describing and printing come
  // to an end.
  for (const std::string& text : {high, "\"" + high + "\"", std::string(64, '\0'), std::string("[1e40,1e400,-1e400]"),
                                  std::string(300, '9'), "[" + std::string(300, '1') + "]"}) {
    D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
    Describe(&document->RootValue());
    document->RootValue().TextBytes();
    DeleteFrameworkObject(document);
  }
}

TEST_F(JsonTest, AllocationFailureSweep) {
  // The long string, the escape and the repeated key bring copying, unescaping and replacing a
  // value into the sweep.
  std::string text = "{\"a\":[1,2,{\"b\":\"" + std::string(80, 'v') + "\"}],\"c\":\"d\\n\",\"a\":null}";
  for (int n = 0; n < 200; ++n) {
    int before = GetLiveBlockCount();
    Memory_FailAllocation(n);
    D_CubismJson* document = ParseJsonDocument(Bytes(text), Size(text));
    // Also returns what is left of the countdown: zero or more means that the chosen allocation
    // was never reached.
    int unused = Memory_FailAllocation(-1);
    if (document != nullptr) {
      if (document->ErrorText() != nullptr) {
        // The text itself is valid, so running out of memory is the only error it may report.
        EXPECT_STREQ("out of memory", document->ErrorText());
      }
      Describe(&document->RootValue());
      DeleteFrameworkObject(document);
    }
    // Nothing may stay allocated, whether the parse gave no document, a partial one or a complete
    // one.
    EXPECT_EQ(before, GetLiveBlockCount()) << n;
    // n has passed the last allocation of the parse, so higher values would only repeat this
    // round.
    if (unused >= 0) break;
  }
}

}  // namespace
