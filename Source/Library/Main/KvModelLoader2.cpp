// Korvan: Metasequoia models: MQO text files and MQOZ zip archives holding
// one. The text is read in two passes (the material chunk, then the objects);
// every object becomes a frame with one mesh, placed by its depth, with its
// faces, texture coordinates, vertex colours and mirrored copies.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <cstring>
#include <vector>

#include "KvBaseImageLoad.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelReadNumber.h"
#include "KvModelLoader2.h"

namespace {

// Size of the token buffers, closing zero included. MqoText_ReadToken cuts a longer token to fit
// but still moves past the whole of it, so the text stays in step.
constexpr int kTokenBytes = 1024;
// A material chunk has to state fewer than this many, so 1023 at most. That leaves one number free
// for "NoMaterial", which is added behind them, and the tables of this size (used, localOf) can be
// indexed with its number too. The depth slots borrow the same size.
constexpr int kMaterialLimit = 1024;
constexpr float kPi = 3.1415927f;

bool IsSpace(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The end is worked out from Start and Size and not from a closing zero, because a plain text is
// read straight from the file image.
bool AtEnd(const MqoText* text) { return text->Position - text->Start >= text->Size; }
// Gives 0 at the end of the text. No token starts with 0 and it is neither a letter nor a line
// break, so callers that test the byte simply fall through.
uint8_t Peek(const MqoText* text) { return AtEnd(text) ? 0 : static_cast<uint8_t>(*text->Position); }

void SkipWhitespace(MqoText* text) {
  while (!AtEnd(text) && IsSpace(static_cast<uint8_t>(*text->Position))) ++text->Position;
}
// Stops at a line break, unlike SkipWhitespace. Material lines and the groups behind a face end
// with their line, so their readers must be able to see it.
void SkipSpacesAndTabs(MqoText* text) {
  while (!AtEnd(text) && (*text->Position == ' ' || *text->Position == '\t')) ++text->Position;
}

// Bytes of the character starting with the lead byte.
int CharBytes(const MqoText* text, uint8_t lead) {
  // The length matters when a long quoted string is cut: bytes go into the buffer one whole
  // character at a time, so a character that does not fit is left out as a whole. The lead byte
  // alone decides.
  if (text->Encoding == KV_ENCODING_UTF8) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
  }
  // Shift-JIS: lead bytes 0x81 to 0x9F and 0xE0 to 0xFC take a second byte. The values between
  // them are single-byte katakana.
  return ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) ? 2 : 1;
}

}  // namespace

// Returns 0 with a token, 1 at the end of the text and -1 when the next byte starts no token or a
// string has no closing quote. Quoted strings keep their quotes, which is how callers tell the
// string "{" from a real brace. After -1 the position still stands on the offending byte, so a
// caller that loops must stop there or it would loop for ever.
int MqoText_ReadToken(MqoText* text, char* buffer, int bufferSize) {
  buffer[0] = 0;
  SkipWhitespace(text);
  if (AtEnd(text)) return 1;
  int written = 0;
  // Bytes that no longer fit are dropped without an error, with one place kept for the closing
  // zero. The callers of put move on through the text either way.
  auto put = [&](const char* bytes, int count) {
    if (written + count <= bufferSize - 1) {
      std::memcpy(buffer + written, bytes, count);
      written += count;
    }
  };
  const uint8_t first = Peek(text);
  if (first == '"') {
    // The scan uses a cursor of its own, so text->Position stays on the opening quote until the
    // closing one has been found.
    const char* cursor = text->Position + 1;
    const char* end = text->Start + text->Size;
    put("\"", 1);
    while (cursor < end && *cursor != '"') {
      int bytes = CharBytes(text, static_cast<uint8_t>(*cursor));
      // A lead byte at the very end may promise more bytes than the text has left; the copy is
      // held to what is there.
      if (cursor + bytes > end) bytes = static_cast<int>(end - cursor);
      put(cursor, bytes);
      cursor += bytes;
    }
    if (cursor >= end) {
      buffer[0] = 0;
      return -1;
    }
    // The closing quote always ends the token, even when the text was cut.
    if (written >= bufferSize - 1) written = bufferSize - 2;
    buffer[written++] = '"';
    buffer[written] = 0;
    text->Position = cursor + 1;
    return 0;
  }
  if (first == '(' || first == ')' || first == '{' || first == '}') {
    buffer[0] = static_cast<char>(first);
    buffer[1] = 0;
    ++text->Position;
    return 0;
  }
  if (first == '-' || first == '.' || (first >= '0' && first <= '9')) {
    while (!AtEnd(text)) {
      uint8_t c = Peek(text);
      // The lower-case e keeps an exponent in the token, as in 1e-5. The characters are only
      // collected here, not checked for forming a sensible number.
      if (!(c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'e')) break;
      put(text->Position, 1);
      ++text->Position;
    }
    buffer[written] = 0;
    return 0;
  }
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
    while (!AtEnd(text)) {
      uint8_t c = Peek(text);
      // A word runs on through the bytes 0x39 to 0x7F. The underscore is among them, which keeps
      // mirror_axis in one token, while a space or a parenthesis ends the word: from "col(1" comes
      // "col", and "(" is the next token.
      if (c < 0x39 || c >= 0x80) break;
      put(text->Position, 1);
      ++text->Position;
    }
    buffer[written] = 0;
    return 0;
  }
  return -1;
}

// A failed read gives -1, the same as a -1 in the text. Callers that need a count or an index
// refuse negative values and so catch both cases at once.
int MqoText_ReadInt(MqoText* text) {
  char token[kTokenBytes];
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0) return -1;
  return ModelText_ToInt(token);
}

// A failed read gives -1.0f and cannot be told from a real value. Callers rely on the closing ")"
// or "}" they ask for afterwards: the failed read has not moved past the bad byte, so that check
// fails.
float MqoText_ReadFloat(MqoText* text) {
  char token[kTokenBytes];
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0) return -1.0f;
  return static_cast<float>(ModelText_ToFloat(token));
}

namespace {

// Reads the tokens of a block whose opening brace has just been read, up to
// and including its closing brace, blocks inside it and all: 0, or -1 when
// the text ends first or holds a byte no token starts. A brace inside a
// quoted string is part of the string.
int SkipBlockBody(MqoText* text) {
  char token[kTokenBytes];
  // The count starts at 1 for the brace the caller has already taken. For the rest "a { b } }" it
  // goes 1, 2, 1, 0 and the loop ends behind the last brace.
  for (int depth = 1; depth > 0;) {
    if (MqoText_ReadToken(text, token, sizeof(token)) != 0) return -1;
    if (std::strcmp(token, "{") == 0) ++depth;
    else if (std::strcmp(token, "}") == 0) --depth;
  }
  return 0;
}

}  // namespace

// Called when the chunk's keyword has been read. It passes over whatever stands between keyword
// and block, such as the 3 in "Material 3 {", and then over the block itself. The chunk must have
// a block, since the scan goes on to the next "{" wherever it stands. Returns 0, or -1 when the
// text ends first or cannot be read.
int MqoText_SkipChunk(MqoText* text) {
  char token[kTokenBytes];
  SkipWhitespace(text);
  while (!AtEnd(text) && Peek(text) != '{') {
    if (MqoText_ReadToken(text, token, sizeof(token)) < 0) return -1;  // a byte no token starts
    SkipWhitespace(text);
  }
  if (AtEnd(text)) return -1;
  ++text->Position;
  return SkipBlockBody(text);
}

namespace {

// ---------------------------------------------------------------- the load

struct MqoLoad {
  // Belongs to the caller. The materials, frames and meshes made during the load are added to it
  // as the text is read.
  ReadModel* model;
  // The one reading position shared by the functions below; the second pass sets it back to the
  // first chunk.
  MqoText text;
  std::vector<uint8_t> used;  // per file material number
  // The frame last read at each depth, which is the parent for an object one level deeper. Slots
  // below the current object are null, so the filled ones form an unbroken run from 0.
  std::vector<ReadModelFrame*> depthFrames;
  // Name of the object being read, in UTF-16, for the messages of ObjectError. ReadObject sets it
  // before the first of them can be logged.
  char16_t objectName[256];
};

// The message goes through "%s" and not in as the format, because ReadFace passes text that
// already contains an object name, and a % in that name must not be taken for a placeholder.
int Fail(const char16_t* message) {
  LogPrintfUtf16(u"%s", message);
  return -1;
}

bool IsToken(const char* token, const char* word) { return std::strcmp(token, word) == 0; }

// Strips the quotes in place, or returns false and leaves the token alone. A token of three bytes,
// quote, a, quote, becomes "a"; two quotes become an empty string. A lone quote is too short to
// pass.
bool Quoted(char* token) {
  size_t length = std::strlen(token);
  if (length < 2 || token[0] != '"' || token[length - 1] != '"') return false;
  std::memmove(token, token + 1, length - 2);
  token[length - 2] = 0;
  return true;
}

// Reads a required token that must equal the word.
bool Expect(MqoText* text, const char* word) {
  char token[kTokenBytes];
  // The token is used up even when it is not the word, so a caller cannot try something else after
  // a false; the callers here treat it as an error.
  return MqoText_ReadToken(text, token, sizeof(token)) == 0 && IsToken(token, word);
}

int MaterialError(const char16_t* format, int index) {
  LogPrintfUtf16(format, index);
  return -1;
}

int KeywordError(MqoLoad& load, const char16_t* format, int index, const char* keyword) {
  char16_t wide[64];
  Text_Convert(keyword, -1, load.text.Encoding, wide, sizeof(wide), KV_ENCODING_UTF16LE);
  LogPrintfUtf16(format, index, wide);
  return -1;
}

// Handles tex, aplane and bump between their parentheses: the caller has read the "(" and checks
// the ")" after this returns. tex makes the diffuse texture, aplane adds an alpha path to that
// texture, and bump makes the normal texture. Returns 0, or -1 once the error is logged.
int ReadMaterialTexture(MqoLoad& load, ReadModelMaterial* material, int index, const char* keyword) {
  ReadModel* model = load.model;
  char path[kTokenBytes];
  if (MqoText_ReadToken(&load.text, path, sizeof(path)) != 0 || !Quoted(path)) {
    LogPrintfUtf16(u"MQO Load Error : No.%d の %s の文字列読み込みに失敗しました\n", index,
                   IsToken(keyword, "tex") ? u"tex" : IsToken(keyword, "aplane") ? u"aplane" : u"bump");
    return -1;
  }
  if (IsToken(keyword, "tex")) {
    ReadModelTexture* texture = ReadModel_NewTexture(model, path, path, nullptr, 0, 0.1f, 1, 0, 1, 0);
    if (texture == nullptr) return MaterialError(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", index);
    material->DiffuseTextureCount = 1;
    material->DiffuseTextures[0] = texture;
  } else if (IsToken(keyword, "aplane")) {
    // An aplane with no tex ahead of it has no texture to attach to, so one is made from the alpha
    // path itself. Otherwise the texture made by tex is kept and just gains the path.
    if (material->DiffuseTextureCount == 0) {
      ReadModelTexture* texture = ReadModel_NewTexture(model, path, nullptr, nullptr, 0, 0.1f, 1, 0, 1, 0);
      if (texture == nullptr)
        return MaterialError(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", index);
      material->DiffuseTextureCount = 1;
      material->DiffuseTextures[0] = texture;
    }
    ReadModelTexture* texture = material->DiffuseTextures[0];
    texture->AlphaFilePath = ReadModel_StoreString(model, path);
    texture->AlphaFilePathW = ReadModel_StoreStringAsWide(model, path);
    if (texture->AlphaFilePath == nullptr || texture->AlphaFilePathW == nullptr)
      return MaterialError(u"MQO Load Error : No.%d の aplane の文字列の保存に失敗しました\n", index);
  } else {
    // The path is read in the text's own encoding.
    WCHAR wide[2048 / sizeof(WCHAR)], name[1024 / sizeof(WCHAR)];
    Text_Convert(path, -1, load.text.Encoding, wide, sizeof(wide), GetWideEncoding());
    // Leaves an empty name if the split writes none.
    name[0] = 0;
    SplitDirAndFileNameW(wide, name, sizeof(name), nullptr, 0);
    ReadModelTexture* texture = ReadModel_NewTextureW(model, name, wide, nullptr, 1, 0.1f, 1, 0, 1, 0);
    if (texture == nullptr) return MaterialError(u"MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", index);
    material->NormalTextureCount = 1;
    material->NormalTextures[0] = texture;
  }
  return 0;
}

// Reads the count, the "{", one line per material and the "}"; the caller has read the word
// Material. Materials are made in file order, so a material's place in the model's list is the
// number that faces use in M(...). A fault in the chunk is logged and ends the load with -1.
int ReadMaterialChunk(MqoLoad& load) {
  MqoText* text = &load.text;
  char token[kTokenBytes];
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0)
    return MaterialError(u"MQO Load Error : マテリアルの数( %d )が不正です\n", -1);
  const int count = ModelText_ToInt(token);
  if (count < 0 || count >= kMaterialLimit)
    return MaterialError(u"MQO Load Error : マテリアルの数( %d )が不正です\n", count);
  if (!Expect(text, "{")) return Fail(u"MQO Load Error : Material 数の後に { がありません\n");
  SkipWhitespace(text);
  for (int i = 0; i < count; ++i) {
    if (MqoText_ReadToken(text, token, sizeof(token)) != 0 || !Quoted(token))
      return MaterialError(u"MQO Load Error : No.%d の Material 名の取得に失敗しました\n", i);
    ReadModelMaterial* material = ReadModel_NewMaterial(load.model, token);
    if (material == nullptr) return MaterialError(u"MQO Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", i);
    // White and opaque, for a line without col. The values of dif and emi are multiplied by the
    // colour as it stands when they are read, so col has to come ahead of them on the line.
    ColorF colour{1, 1, 1, 1};
    for (;;) {
      SkipSpacesAndTabs(text);
      if (AtEnd(text) || Peek(text) == '\r' || Peek(text) == '\n') {
        // The line break ends the material. dif writes an alpha of 1, so the alpha of col is put
        // in here, after the last keyword. With col(0.5 1 1 0.8) and dif(0.8) the diffuse colour
        // is (0.4, 0.8, 0.8) and its alpha 0.8.
        material->Diffuse.a = colour.a;
        break;
      }
      if (MqoText_ReadToken(text, token, sizeof(token)) != 0)
        return MaterialError(u"MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました\n", i);
      // How many numbers the keyword takes in its parentheses: 4 or 1, 0 for a quoted path, and -1
      // for a token that is not used.
      int values = IsToken(token, "col") ? 4
                   : (IsToken(token, "dbls") || IsToken(token, "dif") || IsToken(token, "amb") ||
                      IsToken(token, "emi") || IsToken(token, "spc") || IsToken(token, "power"))
                       ? 1
                   : (IsToken(token, "tex") || IsToken(token, "aplane") || IsToken(token, "bump")) ? 0
                                                                                                 : -1;
      // The parentheses and values behind an unused word arrive as further tokens and are dropped
      // here one by one, so "shader(3)" takes four rounds.
      if (values < 0) continue;  // any other token is ignored
      char keyword[16];
      // Only words from the list above get here, the longest of six letters, so sixteen bytes are
      // enough.
      std::strcpy(keyword, token);
      if (!Expect(text, "("))
        return KeywordError(load, u"MQO Load Error : No.%d の Material の %s の後に ( がありませんでした\n", i, keyword);
      if (values == 0) {
        if (ReadMaterialTexture(load, material, i, keyword) != 0) return -1;
      } else {
        float v[4];
        // With too few numbers the ")" itself is read as a value, and the check for ")" below then
        // fails.
        for (int k = 0; k < values; ++k) v[k] = MqoText_ReadFloat(text);
        if (IsToken(keyword, "col")) colour = ColorF{v[0], v[1], v[2], v[3]};
        else if (IsToken(keyword, "dbls")) material->DoubleSided = static_cast<int>(v[0]);
        else if (IsToken(keyword, "dif")) material->Diffuse = ColorF{v[0] * colour.r, v[0] * colour.g, v[0] * colour.b, 1};
        else if (IsToken(keyword, "amb")) material->Ambient = ColorF{v[0], v[0], v[0], 0};
        else if (IsToken(keyword, "emi")) material->Emissive = ColorF{v[0] * colour.r, v[0] * colour.g, v[0] * colour.b, 0};
        else if (IsToken(keyword, "spc")) material->Specular = ColorF{v[0], v[0], v[0], 0};
        else material->Power = v[0] * 4;
      }
      if (!Expect(text, ")"))
        return KeywordError(load, u"MQO Load Error : No.%d の Material の %s の数値の後に ) がありませんでした\n", i,
                            keyword);
    }
  }
  if (!Expect(text, "}")) return Fail(u"MQO Load Error : Material チャンクの終端に } がありません\n");
  return 0;
}

// ---------------------------------------------------------------- objects

int ObjectError(MqoLoad& load, const char16_t* format) {
  LogPrintfUtf16(format, load.objectName);
  return -1;
}

// One face as read. ReadFaces uses a single object for the whole block so that the vectors keep
// their storage. uv and colours may still hold an earlier face's values and count only while hasUV
// or hasColour is set.
struct FaceRead {
  int corners = 0;
  std::vector<int> vertices;
  int material = -1;
  bool hasUV = false, hasColour = false;
  std::vector<float> uv;
  std::vector<uint32_t> colours;
};

// Looks ahead without taking the word, though spaces and tabs before it are skipped. It compares a
// prefix, and the length test keeps the comparison inside the text.
bool PeekWord(MqoText* text, const char* word) {
  SkipSpacesAndTabs(text);
  size_t length = std::strlen(word);
  if (text->Position - text->Start + static_cast<int64_t>(length) > text->Size) return false;
  return std::memcmp(text->Position, word, length) == 0;
}

// One face with its checks; 0 or -1 (logged).
int ReadFace(MqoLoad& load, ReadModelMesh* mesh, FaceRead& face) {
  MqoText* text = &load.text;
  char token[kTokenBytes];
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0)
    return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の頂点数の数の後に V がありません\n");
  face.corners = ModelText_ToInt(token);
  // The bound is checked before the count is used to size the tables; a failed conversion to a
  // negative number ends here too.
  if (face.corners < 0 || face.corners > 65536)
    return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の頂点数が不正です\n");
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0 || token[0] != 'V')
    return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の頂点数の数の後に V がありません\n");
  if (!Expect(text, "(")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の V の ( がありません\n");
  face.vertices.resize(face.corners);
  for (int c = 0; c < face.corners; ++c) {
    int v = MqoText_ReadInt(text);
    // Compared with the vertices the mesh has at this moment, so the object's vertex block has to
    // come before its face block. A failed read arrives as -1 and is refused as well.
    if (v < 0 || static_cast<uint32_t>(v) >= mesh->PositionCount) {
      char16_t message[256];
      // Built here because ObjectError can fill in the object's name but not the corner number.
      Wide_Format(message, 256, u"MQO Load Error : Object %s チャンクの face の %d番目の V の頂点インデックスが不正です\n",
                  load.objectName, c);
      return Fail(message);
    }
    face.vertices[c] = v;
  }
  if (!Expect(text, ")")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の V の ) がありません\n");
  face.material = -1;
  face.hasUV = face.hasColour = false;
  // The groups after V, on the face's own line, in any order; a group the
  // reader has no use for (UID, for one) is read over up to its ")".
  for (;;) {
    SkipSpacesAndTabs(text);
    const uint8_t lead = Peek(text);
    // A line break, the closing brace and the end of the text are not letters and end the face.
    // The next face starts with its corner count on a new line and is not touched.
    if (!((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z'))) break;
    MqoText_ReadToken(text, token, sizeof(token));
    if (IsToken(token, "M")) {
      if (!Expect(text, "(")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の M の ( がありません\n");
      face.material = MqoText_ReadInt(text);
      // MaterialCount already includes "NoMaterial", which is added before the objects are read. A
      // written M(-1) is refused; a face without a material simply has no M group and keeps the -1
      // set above.
      if (face.material < 0 || face.material >= kMaterialLimit || face.material >= load.model->MaterialCount)
        return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の M のマテリアル番号が不正です\n");
      if (!Expect(text, ")")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の M の ) がありません\n");
    } else if (IsToken(token, "UV")) {
      if (!Expect(text, "(")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の UV の ( がありません\n");
      // Two numbers per corner, u and v in turn, in the order of the V list.
      face.uv.resize(2ull * face.corners);
      for (float& value : face.uv) value = MqoText_ReadFloat(text);
      if (!Expect(text, ")")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の UV の ) がありません\n");
      face.hasUV = true;
    } else if (IsToken(token, "COL")) {
      if (!Expect(text, "(")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の COL の ( がありません\n");
      face.colours.resize(face.corners);
      for (uint32_t& value : face.colours) {
        if (MqoText_ReadToken(text, token, sizeof(token)) != 0) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の UV の ) がありません\n");
        // The colour is one unsigned decimal number that uses all 32 bits, 4294967295 being the
        // largest, hence the wide conversion instead of MqoText_ReadInt.
        value = static_cast<uint32_t>(std::strtoull(token, nullptr, 10));
      }
      if (!Expect(text, ")")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の UV の ) がありません\n");
      face.hasColour = true;
    } else {
      bool closed = Expect(text, "(");
      while (closed && MqoText_ReadToken(text, token, sizeof(token)) == 0 && !IsToken(token, ")")) {
        // Another opening parenthesis or a brace means the ")" is missing. Stopping here keeps the
        // skip from running on into the following blocks.
        if (IsToken(token, "(") || IsToken(token, "{") || IsToken(token, "}")) closed = false;
      }
      if (!closed || !IsToken(token, ")"))
        return ObjectError(load, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    }
  }
  return 0;
}

// Returns 0 for a usable mesh, -1 for a logged error and 1 when there is nothing to show: no face
// has three corners, or the sole material used has a diffuse alpha of 0. The caller removes the
// mesh on 1. The material list must be complete before this runs.
int ReadFaces(MqoLoad& load, ReadModelFrame*, ReadModelMesh* mesh) {
  MqoText* text = &load.text;
  ReadModel* model = load.model;
  const int count = MqoText_ReadInt(text);
  if (count < 0) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の数の取得に失敗しました\n");
  if (!Expect(text, "{")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face 後に { がありません\n");
  // One pass reads and checks every face into flat tables; the mesh's face
  // storage is then made once, each kept face (three corners or more) with
  // room for its own corners.
  FaceRead face;
  uint64_t corners = 0;
  std::vector<int> faceCorners, faceMaterials, vertices;
  std::vector<uint8_t> faceHas;  // bit 0 texture coordinates, bit 1 colours
  std::vector<float> uvs;         // two per corner
  std::vector<uint32_t> colours;  // one per corner
  // Reserves for 16777216 faces at most. A larger count in the text costs no memory up front; the
  // tables grow as faces are really read.
  faceCorners.reserve(static_cast<size_t>(count) < (1u << 24) ? static_cast<size_t>(count) : (1u << 24));
  for (int f = 0; f < count; ++f) {
    if (ReadFace(load, mesh, face) != 0) return -1;
    corners += static_cast<uint64_t>(face.corners);
    faceCorners.push_back(face.corners);
    faceMaterials.push_back(face.material);
    faceHas.push_back(static_cast<uint8_t>((face.hasUV ? 1 : 0) | (face.hasColour ? 2 : 0)));
    vertices.insert(vertices.end(), face.vertices.begin(), face.vertices.end());
    // A face without the group still adds zeros for its corners. That keeps the flat tables in
    // step: corner n of the object has vertices[n], uvs[2n] and uvs[2n + 1], and colours[n].
    if (face.hasUV) uvs.insert(uvs.end(), face.uv.begin(), face.uv.end());
    else uvs.resize(uvs.size() + 2ull * face.corners, 0.0f);
    if (face.hasColour) colours.insert(colours.end(), face.colours.begin(), face.colours.end());
    else colours.resize(colours.size() + face.corners, 0u);
  }
  std::vector<uint32_t> keptCorners;
  for (int f = 0; f < count; ++f)
    if (faceCorners[f] >= 3) keptCorners.push_back(static_cast<uint32_t>(faceCorners[f]));
  const auto kept = static_cast<uint32_t>(keptCorners.size());
  if (ReadModel_PrepareMeshFacesSized(model, mesh, kept, keptCorners.data()) != 0)
    return ObjectError(load, u"MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました\n");
  // One texture-coordinate and one colour entry per corner read.
  const uint64_t entries = corners + 1;
  mesh->UVCount[0] = static_cast<uint32_t>(entries);
  // An entry is four floats, 16 bytes; the loop below fills the first two.
  mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(16 * entries, &model->AllocChain, nullptr, 0));
  if (mesh->UVs[0] == nullptr)
    return ObjectError(load, u"MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->ColorCount = static_cast<uint32_t>(entries);
  mesh->Colors = static_cast<ColorF*>(ModelAllocChain_Alloc(sizeof(ColorF) * entries, &model->AllocChain, nullptr, 0));
  if (mesh->Colors == nullptr)
    return ObjectError(load, u"MQO Load Error : Object %s チャンクの 頂点カラーを保存するメモリ領域の確保に失敗しました\n");
  // The spare entry behind the last corner, which also keeps the two allocations from being empty.
  // The corners below use the entries 0 to corners - 1, so no face points at it.
  mesh->Colors[entries - 1] = ColorF{1, 1, 1, 1};

  // localOf turns a model material number into its slot in this mesh, and order lists the numbers
  // by slot. Faces with materials 5, 2, 5 give order {5, 2} and the slots 0, 1, 0.
  std::vector<int> localOf(kMaterialLimit, -1), order;
  // The model's linked list as an array, so that a face can reach its material by number.
  std::vector<ReadModelMaterial*> materials(static_cast<size_t>(model->MaterialCount), nullptr);
  {
    int i = 0;
    for (ReadModelMaterial* m = model->FirstMaterial; m != nullptr && i < model->MaterialCount; m = m->Next) materials[i++] = m;
  }
  uint32_t nextUV = 0, nextColour = 0, next = 0;
  uint64_t corner = 0;
  // "NoMaterial" is added behind the file's own materials, so it is the last one.
  const int noMaterial = model->MaterialCount - 1;
  for (int f = 0; f < count; ++f) {
    const int cornerCount = faceCorners[f];
    const int faceMaterial = faceMaterials[f];
    // A face of fewer than three corners gets no record; its material and its
    // texture-coordinate and colour entries count all the same.
    ReadModelFace* out = cornerCount >= 3 ? &mesh->Faces[next++] : nullptr;
    if (out != nullptr) {
      out->CornerCount = static_cast<uint32_t>(cornerCount);
      // corner is the place of the face's first corner in the flat tables. The corner loop below
      // moves it on, also for a face that gets no record.
      for (int c = 0; c < cornerCount; ++c) out->PositionIndices[c] = vertices[corner + c];
    }
    // A face without a material takes "NoMaterial" with its white colour.
    const int k = faceMaterial >= 0 ? faceMaterial : noMaterial;
    if (localOf[k] < 0) {
      localOf[k] = static_cast<int>(order.size());
      order.push_back(k);
      // Gathered over all the objects; at the end of the load, materials left unmarked lose their
      // diffuse textures.
      load.used[k] = 1;
    }
    if (out != nullptr) out->MaterialIndex = localOf[k];
    ReadModelMaterial* material = k >= 0 && k < model->MaterialCount ? materials[k] : nullptr;
    for (int c = 0; c < cornerCount; ++c, ++corner) {
      // Every corner gets entries of its own, (0, 0) and the material colour
      // unless the face gives them.
      if (out != nullptr) out->UVIndices[0][c] = static_cast<int32_t>(nextUV);
      mesh->UVs[0][nextUV][0] = uvs[2 * corner];
      mesh->UVs[0][nextUV][1] = uvs[2 * corner + 1];
      ++nextUV;
      if (out != nullptr) out->ColorIndices[c] = static_cast<int32_t>(nextColour);
      ColorF base = faceMaterial >= 0 && material != nullptr ? material->Diffuse : ColorF{1, 1, 1, 1};
      // The lowest byte is red, then green, blue and alpha, each scaled to 0..1 and multiplied by
      // the base colour. 4278223103 is 0xFF0080FF: red 255, green 128, blue 0, alpha 255, so with
      // a white base it gives (1, 0.502, 0, 1).
      if (faceHas[f] & 2) {
        uint32_t v = colours[corner];
        mesh->Colors[nextColour] = ColorF{(v & 0xFF) * base.r / 255.0f, ((v >> 8) & 0xFF) * base.g / 255.0f,
                                          ((v >> 16) & 0xFF) * base.b / 255.0f, (v >> 24) * base.a / 255.0f};
      } else {
        mesh->Colors[nextColour] = material != nullptr ? material->Diffuse : ColorF{1, 1, 1, 1};
      }
      ++nextColour;
    }
  }
  // Checked ahead of the two returns of 1, so the position stands behind the block even when the
  // mesh is about to be removed.
  if (!Expect(text, "}")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの face の終端に } がありません\n");
  if (kept == 0) return 1;
  mesh->MaterialCount = static_cast<uint32_t>(order.size());
  for (size_t i = 0; i < order.size(); ++i) mesh->Materials[i] = ReadModel_GetMaterial(model, order[i]);
  if (order.size() == 1 && mesh->Materials[0] != nullptr && mesh->Materials[0]->Diffuse.a == 0.0f) return 1;
  return 0;
}

// Adds a reflected copy of the mesh for each combination of the axes set (bit 0 x, bit 1 y, bit 2
// z). Block 0 is the original, so x and y together give four blocks: original, x, y and both. It
// runs after the vertices have moved into the frame's space, so the mirror planes are those of the
// frame. Returns 0 also when there is nothing to do, and -1 after a logged error.
int Mirror(MqoLoad& load, ReadModelMesh* mesh, int axes) {
  ReadModel* model = load.model;
  const int copies = ((axes & 1) ? 2 : 1) * ((axes & 2) ? 2 : 1) * ((axes & 4) ? 2 : 1);
  const uint32_t v = mesh->PositionCount, f = mesh->FaceCount;
  if (copies == 1 || v == 0) return 0;
  // One counter per vertex, started afresh for each copy: on how many of the copy's mirror planes
  // the vertex lies.
  auto* flags = static_cast<uint8_t*>(TrackedAlloc(v, "KvModelLoader2", __LINE__));
  if (flags == nullptr)
    return ObjectError(load, u"MQO Load Error : Object %s チャンクのミラーリング頂点データ情報フラグ格納用メモリの確保に失敗しました\n");
  auto* positions = static_cast<Vector3F*>(
      ModelAllocChain_Alloc(sizeof(Vector3F) * v * static_cast<uint64_t>(copies), &model->AllocChain, nullptr, 0));
  if (positions == nullptr) {
    TrackedFree(flags);
    return ObjectError(load, u"MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました\n");
  }
  // Each copy of a face has room for that face's corners.
  std::vector<uint32_t> cornerCounts(static_cast<uint64_t>(f) * copies);
  // The counts are taken from the faces before the storage is prepared again. With no faces the
  // list is empty, so the division by f is not reached.
  for (uint64_t i = 0; i < cornerCounts.size(); ++i) cornerCounts[i] = mesh->Faces[i % f].CornerCount;
  // The loops below still read the original faces from the first f records, so this call has to
  // leave their contents in place.
  if (ReadModel_PrepareMeshFacesSized(model, mesh, f * copies, cornerCounts.data()) != 0) {
    TrackedFree(flags);
    return ObjectError(load, u"MQO Load Error : Object %s チャンクのミラーリング面データ格納用メモリの確保に失敗しました\n");
  }
  // Each block starts as a plain copy; the blocks behind the first then have their signs changed
  // in place.
  for (int block = 0; block < copies; ++block) std::memcpy(positions + block * v, mesh->Positions, sizeof(Vector3F) * v);
  int j = 0;
  for (int s = 1; s <= 7; ++s) {
    // s runs over the sets of axes, and a set holding an axis that was not asked for is passed
    // over. With axes 5 (x and z), s takes 1, 4 and 5, which fill blocks 1, 2 and 3.
    if ((s & ~axes) != 0) continue;
    ++j;
    Vector3F* block = positions + static_cast<uint64_t>(j) * v;
    std::memset(flags, 0, v);
    // Number of axes this copy is reflected in, the value a vertex counter must reach for the
    // vertex to be shared.
    int a = 0;
    for (int axis = 0; axis < 3; ++axis) {
      if (!(s & (1 << axis))) continue;
      ++a;
      for (uint32_t i = 0; i < v; ++i) {
        float& c = axis == 0 ? block[i].x : axis == 1 ? block[i].y : block[i].z;
        // A coordinate of exactly 0 lies on the plane and stays as it is, which also avoids a
        // negative zero.
        if (c == 0.0f) ++flags[i];
        else c = -c;
      }
    }
    for (uint32_t face = 0; face < f; ++face) {
      const ReadModelFace& source = mesh->Faces[face];
      ReadModelFace& copy = mesh->Faces[static_cast<uint64_t>(j) * f + face];
      const uint32_t n = source.CornerCount;
      copy.CornerCount = n;
      copy.TriangleCount = source.TriangleCount;
      copy.MaterialIndex = source.MaterialIndex;
      copy.Normal = source.Normal;
      for (uint32_t c = 0; c < n; ++c) {
        uint32_t from = c;
        // An odd number of reflections turns a face inside out, so its corners are taken in
        // reverse; after an even number the order is right again. A triangle keeps its first
        // corner and becomes 0, 2, 1, while a quad becomes 3, 2, 1, 0.
        if (a % 2 == 1) from = n == 3 ? (c == 0 ? 0 : 3 - c) : n - 1 - c;
        int32_t vertex = source.PositionIndices[from];
        // (A vertex list read after the faces may have left numbers out of
        // range; the conversion refuses them, the copy keeps them.)
        bool inRange = vertex >= 0 && static_cast<uint32_t>(vertex) < v;
        // A vertex on all the planes of this copy is its own mirror image, so the copy uses the
        // original and the halves are joined there. A vertex on just one plane of two still gets
        // its own number in block j.
        copy.PositionIndices[c] = !inRange || flags[vertex] == a ? vertex : vertex + static_cast<int32_t>(j * v);
        copy.NormalIndices[c] = source.NormalIndices[from];
        // Taken from the same corner as the position, so colours and texture coordinates follow
        // the reversed order. The copies point at the original entries, and no new ones are made.
        copy.ColorIndices[c] = source.ColorIndices[from];
        copy.UVIndices[0][c] = source.UVIndices[0][from];
      }
    }
  }
  // Replaced last, as the blocks were filled from the old positions. The count covers the shared
  // vertices' unused doubles too.
  mesh->Positions = positions;
  mesh->PositionCount = v * copies;
  TrackedFree(flags);
  return 0;
}

// Reads one object from its name to its closing brace, then works out its matrices, moves the
// vertices into its frame and mirrors the mesh. Objects must come in file order, because a
// parent's frame and world matrix have to exist before its children are read. Returns 0, or -1
// once the error is logged.
int ReadObject(MqoLoad& load) {
  MqoText* text = &load.text;
  ReadModel* model = load.model;
  char token[kTokenBytes];
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0 || !Quoted(token))
    return Fail(u"MQO Load Error : Object チャンクの名前の取得に失敗しました\n");
  char name[kTokenBytes];
  // Both buffers have the same size, so the name fits. It is kept because token is used again
  // before the frame is made.
  std::strcpy(name, token);
  if (!Expect(text, "{")) return Fail(u"MQO Load Error : Object チャンク名の後に { がありません\n");
  if (MqoText_ReadToken(text, token, sizeof(token)) != 0)
    return Fail(u"MQO Load Error : Object チャンクの depth 取得に失敗しました\n");
  // Metasequoia 4 writes the object's "uid" line ahead of its depth.
  if (IsToken(token, "uid")) {
    MqoText_ReadInt(text);
    if (MqoText_ReadToken(text, token, sizeof(token)) != 0)
      return Fail(u"MQO Load Error : Object チャンクの depth 取得に失敗しました\n");
  }
  int depth = IsToken(token, "depth") ? MqoText_ReadInt(text) : 0;
  // A depth out of range, or one without an object one level up, is placed at the top.
  if (depth < 0 || depth >= static_cast<int>(load.depthFrames.size()) ||
      (depth > 0 && load.depthFrames[depth - 1] == nullptr))
    depth = 0;
  ReadModelFrame* parent = depth > 0 ? load.depthFrames[depth - 1] : nullptr;
  ReadModelFrame* frame = ReadModel_NewFrame(model, name, parent);
  if (frame == nullptr) return Fail(u"MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
  // With the depths 0, 1, 2, 1 the fourth object gets the first as its parent and replaces the
  // second in slot 1; the third is then cleared from slot 2, so a later depth of 2 hangs below the
  // fourth.
  load.depthFrames[depth] = frame;
  // Deeper slots belonged to the previous subtree.
  for (size_t d = depth + 1; d < load.depthFrames.size() && load.depthFrames[d] != nullptr; ++d)
    load.depthFrames[d] = nullptr;
  load.objectName[0] = 0;
  if (frame->NameW != nullptr)
    Text_Convert(frame->NameW, -1, GetWideEncoding(), load.objectName, sizeof(load.objectName), KV_ENCODING_UTF16LE);
  frame->Scale = Vector3F{1, 1, 1};
  frame->RotateOrder = 0;
  ReadModelMesh* mesh = ReadModel_NewMesh(model, frame);
  if (mesh == nullptr) return Fail(u"MQO Load Error : メッシュオブジェクトの追加に失敗しました\n");
  // Cleared when the mesh is removed after its faces are read, which also rules out mirroring it.
  bool hasMesh = true;
  int shading = 1, mirror = 0, mirrorAxis = 0;
  for (;;) {
    // A keyword that is not used, and the numbers behind it, come round as tokens that match
    // nothing below and so pass without effect. Braces are the exception and need their own cases.
    if (MqoText_ReadToken(text, token, sizeof(token)) != 0)
      return ObjectError(load, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    if (IsToken(token, "}")) break;
    if (IsToken(token, "{")) {
      // The block of a keyword the reader does not use (vertexattr, with its
      // own blocks inside): read over whole, so that its "}" does not end the object.
      if (SkipBlockBody(text) != 0)
        return ObjectError(load, u"MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n");
    } else if (IsToken(token, "visible")) {
      frame->Visible = MqoText_ReadInt(text) == 15 ? 1 : 0;
    } else if (IsToken(token, "shading")) {
      shading = MqoText_ReadInt(text);
      if (shading == 0) frame->SmoothingAngle = 0.0f;
    } else if (IsToken(token, "facet")) {
      // Depends on the shading line standing ahead of facet. The angle goes from degrees to
      // radians: 59.5 becomes about 1.038.
      if (shading != 1) frame->SmoothingAngle = 0.0f;  // the value is read next as an ignored token
      else frame->SmoothingAngle = MqoText_ReadFloat(text) * kPi / 180.0f;
    } else if (IsToken(token, "scale")) {
      frame->Scale.x = MqoText_ReadFloat(text);
      frame->Scale.y = MqoText_ReadFloat(text);
      frame->Scale.z = MqoText_ReadFloat(text);
    } else if (IsToken(token, "rotation")) {
      // The declarations are evaluated from left to right, so h, p and b take the numbers in file
      // order. As arguments of one function call their order would not be fixed.
      float h = MqoText_ReadFloat(text), p = MqoText_ReadFloat(text), b = MqoText_ReadFloat(text);
      // The second number turns about x and the first about y, both with the sign changed; the
      // third turns about z as it is. This goes with the negated z of positions: such a reflection
      // reverses turns about x and y but not about z. "rotation 90 0 0" gives y = -1.571.
      frame->Rotate = Vector3F{p * (-kPi) / 180.0f, h * (-kPi) / 180.0f, b * kPi / 180.0f};
    } else if (IsToken(token, "translation")) {
      float x = MqoText_ReadFloat(text), y = MqoText_ReadFloat(text), z = MqoText_ReadFloat(text);
      // z changes sign here just as it does for the vertices, so frames and meshes end up in the
      // same space.
      frame->Translate = Vector3F{x, y, -z};
    } else if (IsToken(token, "mirror")) {
      mirror = MqoText_ReadInt(text);
    } else if (IsToken(token, "mirror_axis")) {
      mirrorAxis = MqoText_ReadInt(text);
    } else if (IsToken(token, "vertex")) {
      const int count = MqoText_ReadInt(text);
      // Every vertex takes at least three numbers and their separators.
      if (count < 0 || count > text->Size / 6)
        return ObjectError(load, u"MQO Load Error : Object %s チャンクの vertex の数の取得に失敗しました\n");
      // One position more than counted, so that an empty vertex block still asks for some memory.
      mesh->Positions = static_cast<Vector3F*>(
          ModelAllocChain_Alloc(sizeof(Vector3F) * (static_cast<uint64_t>(count) + 1), &model->AllocChain, nullptr, 0));
      if (mesh->Positions == nullptr)
        return ObjectError(load, u"MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n");
      if (!Expect(text, "{")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの vertex 後に { がありません\n");
      for (int i = 0; i < count; ++i) {
        float x = MqoText_ReadFloat(text), y = MqoText_ReadFloat(text), z = MqoText_ReadFloat(text);
        mesh->Positions[i] = Vector3F{x, y, -z};
      }
      // Set once the positions are filled in; the face block that follows checks its vertex
      // numbers against it.
      mesh->PositionCount = static_cast<uint32_t>(count);
      if (!Expect(text, "}")) return ObjectError(load, u"MQO Load Error : Object %s チャンクの vertex の終端に } がありません\n");
    } else if (IsToken(token, "face")) {
      int result = ReadFaces(load, frame, mesh);
      if (result < 0) return -1;
      if (result == 1 && hasMesh) {
        ReadModel_RemoveMesh(model, frame, mesh);
        hasMesh = false;
      }
    }
  }

  // Placement: the frame's transform becomes its local matrix, and the mesh
  // (given in model space) moves into the frame's space.
  Matrix4F local = Mat_Scale(frame->Scale);
  // The order is scale, then the turns about x, y and z. A turn of 0 would change nothing and is
  // left out.
  if (frame->Rotate.x != 0.0f) local = Mat_Product(local, Mat_RotX(frame->Rotate.x));
  if (frame->Rotate.y != 0.0f) local = Mat_Product(local, Mat_RotY(frame->Rotate.y));
  if (frame->Rotate.z != 0.0f) local = Mat_Product(local, Mat_RotZ(frame->Rotate.z));
  // The translation is written straight into the fourth row, so neither scale nor rotation alters
  // it.
  local.m[3][0] = frame->Translate.x;
  local.m[3][1] = frame->Translate.y;
  local.m[3][2] = frame->Translate.z;
  frame->LocalMatrix = local;
  // The local matrix stands on the left of the parent's. The parent's world matrix is ready
  // because the parent was read earlier.
  frame->WorldMatrix = parent != nullptr ? Mat_Product(local, parent->WorldMatrix) : local;
  // Going through the inverse lets the world matrix bring the vertices back to where the file has
  // them. For a frame moved by 10 along x, a vertex at x = 12 is stored as 2.
  Matrix4F inverse = Mat_Inverse(frame->WorldMatrix);
  for (uint32_t i = 0; i < mesh->PositionCount; ++i) {
    Vector3F out;
    Vec_MakeTransformPoint(&out, mesh->Positions[i], &inverse);
    mesh->Positions[i] = out;
  }
  // The matrices now hold the placement, so the separate parts go back to neutral values and do
  // not state it a second time.
  frame->Rotate = Vector3F{0, 0, 0};
  frame->Scale = Vector3F{1, 1, 1};
  frame->Translate = Vector3F{0, 0, 0};
  // Mirror 1 keeps the two halves apart and 2 joins them where they meet;
  // both ask for the mirrored copies (vertices on a mirror plane are shared
  // either way).
  if ((mirror == 1 || mirror == 2) && hasMesh && Mirror(load, mesh, mirrorAxis & 7) != 0) return -1;
  return 0;
}

// Steps over the header lines: "Metasequoia Document", the "Format" line and
// a "CodePage" line when there is one (which may name UTF-8).
// False when the text ends inside its two header lines (a cut file).
bool SkipHeader(MqoText* text) {
  // Moves behind the next line feed, and returns false when the text ends without one. Looking for
  // the line feed alone serves both kinds of line ending.
  auto nextLine = [text]() {
    while (!AtEnd(text) && *text->Position != '\n') ++text->Position;
    if (AtEnd(text)) return false;
    ++text->Position;
    return true;
  };
  if (!nextLine()) return false;
  if (PeekWord(text, "Format") && !nextLine()) return false;
  if (PeekWord(text, "CodePage")) {
    const char* line = text->Position;
    // The result is left out of account: a CodePage line that ends the text is still looked at.
    nextLine();
    std::string value(line, text->Position);
    // Lower case lets the search find the name in either case. A line naming something else leaves
    // the encoding the caller chose, Shift-JIS for a plain file and UTF-8 for an archive.
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value.find("utf8") != std::string::npos || value.find("utf-8") != std::string::npos)
      text->Encoding = KV_ENCODING_UTF8;
  }
  return true;
}

// Put together byte by byte, so neither the machine's byte order nor the alignment of p matters.
// The top byte is widened to unsigned first, as shifting it in an int could run into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The MQO entry of a zip image: 1 found (buffer filled), 0 no entry, -1 refused (logged).
int FindZipEntry(const uint8_t* image, uint64_t size, std::vector<char>* text) {
  uint64_t at = 0;
  for (;;) {
    // The walk goes from one local file header to the next. Fewer than 30 bytes left, or another
    // signature such as that of the central directory, means that no entry matched.
    if (at + 30 > size || Le32(image + at) != 0x04034B50u) return 0;
    const uint8_t* h = image + at;
    const uint16_t flags = Le16(h + 6), method = Le16(h + 8);
    const uint32_t packed = Le32(h + 18), unpacked = Le32(h + 22);
    const uint16_t nameLength = Le16(h + 26), extraLength = Le16(h + 28);
    const uint64_t dataAt = at + 30 + nameLength + extraLength;
    // Written as a subtraction behind the first test, so it cannot wrap, and the data of the entry
    // is known to lie inside the image before it is used or stepped over.
    if (dataAt > size || packed > size - dataAt) {
      LogPrintfUtf16(u"MQO Load Error : zip のローカルヘッダが壊れています\n");
      return -1;
    }
    const char* name = reinterpret_cast<const char*>(h + 30);
    // The name is not zero-terminated, so its length from the header is used. The ending is
    // compared in lower case only.
    if (nameLength >= 4 && std::memcmp(name + nameLength - 4, ".mqo", 4) == 0) {
      // Bit 3 says the sizes follow the data. With both sizes 0 in the header there is nothing to
      // tell where the data ends.
      if ((flags & 8) != 0 && packed == 0 && unpacked == 0) {
        LogPrintfUtf16(u"MQO Load Error : データディスクリプタ付きの zip エントリには対応していません\n");
        return -1;
      }
      // Refuses an empty entry and one that claims more than 1 GiB.
      if (unpacked == 0 || unpacked > (1u << 30)) {
        LogPrintfUtf16(u"MQO Load Error : zip エントリのサイズが不正です\n");
        return -1;
      }
      // The sizes are checked against the packed bytes before anything is
      // allocated: a stored entry holds exactly its unpacked bytes, and deflate
      // expands a byte into at most 1032.
      if (method == 0) {
        if (packed != unpacked) {
          LogPrintfUtf16(u"MQO Load Error : zip エントリのサイズが不正です\n");
          return -1;
        }
        text->assign(image + dataAt, image + dataAt + unpacked);
      } else if (method == 8) {
        if (unpacked > static_cast<uint64_t>(packed) * 1032) {
          LogPrintfUtf16(u"MQO Load Error : zip エントリのサイズが不正です\n");
          return -1;
        }
        if (InflateZipEntryGrowing(text, unpacked, image + dataAt, packed) != unpacked) {
          LogPrintfUtf16(u"MQO Load Error : MQO ファイルの解凍に失敗しました\n");
          return -1;
        }
      } else {
        LogPrintfUtf16(u"MQO Load Error : 対応していない zip の圧縮形式です( %d )\n", method);
        return -1;
      }
      // A closing zero behind the text; the caller leaves it out of the text's size.
      text->push_back(0);
      return 1;
    }
    // From a header at 0 with a 5-byte name, no extra field and 100 packed bytes, the next one is
    // looked for at 135.
    at = dataAt + packed;
  }
}

// Both forms compare 22 bytes. The second has one byte less of line ending, so it takes in the F
// that starts the Format line.
bool IsMqoText(const uint8_t* image, uint64_t size) {
  static const char kCrLf[] = "Metasequoia Document\r\n";
  static const char kLf[] = "Metasequoia Document\nF";
  return size >= 22 && (std::memcmp(image, kCrLf, 22) == 0 || std::memcmp(image, kLf, 22) == 0);
}

}  // namespace

// Fills the caller's model from a text or an archive. Returns 0 when done, -2 when the image is
// missing or holds no MQO text, and -1 when the text or archive is at fault, which has been
// logged. After an error the model may be partly filled, and releasing it is up to the caller.
int ModelLoader_ReadMqoModel(const ModelLoadSource* source, ReadModel* model) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  const uint64_t size = source->FileSize > 0 ? static_cast<uint64_t>(source->FileSize) : 0;
  if (image == nullptr) return -2;
  // Holds the unpacked text. The reader points into it, so it has to live until both passes are
  // over.
  std::vector<char> unpacked;
  MqoText text{};
  if (IsMqoText(image, size)) {
    text.Encoding = KV_ENCODING_SHIFTJIS;
    text.Start = reinterpret_cast<const char*>(image);
    text.Size = static_cast<int64_t>(size);
  } else if (size >= 4 && Le32(image) == 0x04034B50u) {
    int found = FindZipEntry(image, size, &unpacked);
    if (found <= 0) return found == 0 ? -2 : -1;
    text.OwnsBuffer = 1;
    text.Encoding = KV_ENCODING_UTF8;
    text.Start = unpacked.data();
    text.Size = static_cast<int64_t>(unpacked.size() - 1);
  } else {
    return -2;
  }
  text.Position = text.Start;
  const char* whole = text.Start;
  const int64_t wholeSize = text.Size;
  if (!SkipHeader(&text)) {
    LogPrintfUtf16(u"MQO Load Error : 予期せぬ EOF です\n");
    return -1;
  }
  text.Start = whole;
  text.Size = wholeSize;
  // The first chunk behind the header, where both passes begin.
  const char* body = text.Position;

  MqoLoad load;
  load.model = model;
  load.text = text;
  load.used.assign(kMaterialLimit, 0);
  load.depthFrames.assign(kMaterialLimit, nullptr);
  auto finish = [](int result) { return result; };
  model->NarrowEncoding = text.Encoding;
  // Gives the model a copy of its own, closing zero included, and passes a null string on as null.
  auto copyWide = [](const WCHAR* from) -> WCHAR* {
    if (from == nullptr) return nullptr;
    int length = 0;
    while (from[length] != 0) ++length;
    auto* copy = static_cast<WCHAR*>(TrackedAlloc((length + 1) * sizeof(WCHAR), "KvModelLoader2", __LINE__));
    if (copy != nullptr) std::memcpy(copy, from, (length + 1) * sizeof(WCHAR));
    return copy;
  };
  model->FilePath = copyWide(source->FilePath);
  model->FileName = copyWide(source->ModelName);
  model->AlwaysMakeNormals = 1;

  // First pass: the material chunk.
  char token[kTokenBytes];
  // The materials get a pass of their own because faces need the complete list, for checking their
  // numbers and for taking colours, even when an Object chunk stands ahead of Material. The pass
  // ends at the material chunk, and a text without one is accepted.
  for (;;) {
    SkipWhitespace(&load.text);
    if (AtEnd(&load.text)) break;
    if (MqoText_ReadToken(&load.text, token, sizeof(token)) != 0)
      return finish(Fail(u"MQO Load Error : 予期せぬ EOF です\n"));
    if (IsToken(token, "Material")) {
      if (ReadMaterialChunk(load) != 0) return finish(-1);
      break;
    }
    if (IsToken(token, "Eof")) break;
    // A chunk the text ends inside: the file was cut.
    if (MqoText_SkipChunk(&load.text) != 0) return finish(Fail(u"MQO Load Error : 予期せぬ EOF です\n"));
  }
  // Must come after the file's materials and before the objects: it keeps the file's numbering
  // intact, and ReadFaces takes the last material for faces that name none.
  ReadModelMaterial* none = ReadModel_NewMaterialW(model, u"NoMaterial");
  if (none == nullptr) return finish(Fail(u"MQO Load Error : Material オブジェクトの追加に失敗しました\n"));

  // Second pass: the objects.
  load.text.Position = body;
  for (;;) {
    SkipWhitespace(&load.text);
    if (AtEnd(&load.text)) break;
    if (MqoText_ReadToken(&load.text, token, sizeof(token)) != 0)
      return finish(Fail(u"MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n"));
    if (IsToken(token, "Object")) {
      if (ReadObject(load) != 0) return finish(-1);
    } else if (IsToken(token, "Eof")) {
      break;
    } else if (MqoText_SkipChunk(&load.text) != 0) {
      return finish(Fail(u"MQO Load Error : 予期せぬ EOF です\n"));
    }
  }
  // Counts along the list, whose order is the file's numbering, so index matches the marks in
  // load.used. A material no face refers to has its diffuse textures taken out of the count before
  // the model is converted.
  int index = 0;
  for (ReadModelMaterial* material = model->FirstMaterial; material != nullptr; material = material->Next, ++index)
    if (index < kMaterialLimit && !load.used[index]) material->DiffuseTextureCount = 0;

  return 0;
}

// Reads into a temporary model and converts it. The model is released whether or not the reading
// worked, and negative results, -2 among them, become -1. On success the converter's own result is
// passed on.
int ModelLoader_ReadMqo(const ModelLoadSource* source, int async) {
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  int result = ModelLoader_ReadMqoModel(source, model.get());
  if (result == 0)
    result = ReadModel_ConvertToModelBase(&source->Settings, model.get(), source->Folder, source->FileCallbacks, async);
  ReadModel_Release(model.get());
  return result < 0 ? -1 : result;
}
