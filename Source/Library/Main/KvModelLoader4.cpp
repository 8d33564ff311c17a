// Korvan: PMX 2.0 models. The file is read section by section into reader
// records, every read and every index checked against the image and its
// table; bones become frames, the vertices and faces one mesh on the frame
// "Mesh" with skin weights per bone, materials take their toon and sphere
// textures, vertex morphs become shapes on a split-off skin mesh, and rigid
// bodies and joints go into the ReadModel or the physics block of the motion
// baking, as the physics mode asks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KvCharDefault.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelLoaderPmx.h"

namespace {

constexpr char16_t kPrefix[] = u"PMX Load Error : ";

// A moving read position over the image; a read past its end marks the
// cursor failed and yields zeros.
struct PmxCursor {
  // At stays at or before End. Take moves it by no more than Left() and a failed read parks it on
  // End, so the subtraction in Left() cannot go below zero.
  const uint8_t* At;
  const uint8_t* End;
  bool Short;

  uint64_t Left() const { return static_cast<uint64_t>(End - At); }
  // A read is whole or not done at all: with 3 bytes left, a 4-byte read gives zeros and drops the
  // 3 bytes. Short is sticky, so every later read fails too. This lets the section readers fetch a
  // whole record and test for truncation once at its end.
  bool Take(void* out, uint64_t bytes) {
    if (Short || Left() < bytes) {
      Short = true;
      At = End;
      if (out != nullptr) std::memset(out, 0, bytes);
      return false;
    }
    if (out != nullptr) std::memcpy(out, At, bytes);
    At += bytes;
    return true;
  }
  bool Skip(uint64_t bytes) { return Take(nullptr, bytes); }
  uint8_t U8() {
    uint8_t v = 0;
    Take(&v, 1);
    return v;
  }
  uint16_t U16() {
    uint8_t b[2];
    Take(b, 2);
    // Built byte by byte, low byte first, so that neither the alignment of the image nor the byte
    // order of the host matters: the bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  int32_t I32() {
    uint8_t b[4];
    Take(b, 4);
    // Each byte is widened to an unsigned value before the shift, because shifting a byte of 0x80
    // or more by 24 as a signed int would overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  float F32() {
    int32_t bits = I32();
    float v;
    // The bits are copied, not converted, which is the defined way to view an integer as a float.
    std::memcpy(&v, &bits, 4);
    return v;
  }
  Vector3F V3() {
    Vector3F v;
    // Three separate statements fix the order of the reads. As arguments of one constructor call
    // they could be evaluated in another order and mix up the axes.
    v.x = F32();
    v.y = F32();
    v.z = F32();
    return v;
  }
};

}  // namespace

// Reads a signed little-endian index of 1, 2 or 4 bytes and moves the position past it. It does no
// bounds check of its own, so the caller must know that size bytes are there; ReadIndexOf does
// this for the loader. The sign is extended from the stored width, so FF in one byte and FF FF in
// two both give -1.
int PmxReader_ReadIndex(const uint8_t** position, int size) {
  const uint8_t* p = *position;
  switch (size) {
    case 1:
      *position = p + 1;
      return static_cast<int8_t>(p[0]);
    case 2:
      *position = p + 2;
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    case 4:
      *position = p + 4;
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    default:
      // The position is left where it was for another size. ReadHeader refuses such sizes before
      // any index is read.
      return 0;
  }
}

namespace {

// The reader's state over one load.
struct PmxReader {
  // Source and Model belong to the caller. The file records further down are allocated on the
  // model's allocation chain and CleanUp leaves them alone.
  const ModelLoadSource* Source;
  ReadModel* Model;
  PmxCursor Cursor;
  uint8_t Encoding;
  uint8_t AddUVCount;
  // Widths in bytes, each 1, 2 or 4 once ReadHeader has succeeded.
  uint8_t VertexIndexSize, TextureIndexSize, MaterialIndexSize, BoneIndexSize, MorphIndexSize, BodyIndexSize;

  // The zero counts and null pointers matter: CleanUp runs after a failure in any section and must
  // find the later ones empty.
  int32_t VertexCount = 0;
  PmxFileVertex* Vertices = nullptr;
  int32_t FaceCount = 0;  // triangles
  int32_t* Faces = nullptr;
  int32_t TextureCount = 0;
  WCHAR (*Textures)[KV_PMX_PATH_UNITS] = nullptr;
  int32_t MaterialCount = 0;
  PmxFileMaterial* Materials = nullptr;
  int32_t BoneCount = 0;
  PmxFileBone* Bones = nullptr;
  // Number of bones with the IK flag as the file has it. It sizes Iks and is not lowered when the
  // settings switch IK off.
  int32_t IkCount = 0;
  int32_t MorphCount = 0;
  PmxFileMorph* Morphs = nullptr;
  int32_t BodyCount = 0;
  PmxFileRigidBody* Bodies = nullptr;
  int32_t JointCount = 0;
  PmxFileJoint* Joints = nullptr;

  // LoadBones, Iks and the arrays of Physics come from the tracked allocator, not the model's
  // chain, and live only until CleanUp. Pointers to elements of LoadBones are kept in frames, IK
  // entries and bodies, so the array must not be moved or resized.
  PmxLoadBone* LoadBones = nullptr;
  PmxLoadIk* Iks = nullptr;
  PmxLoadIk* IkList = nullptr;
  PmxBakePhysics Physics{};
  MorphMeshSplit Split{};
};

void Fail(const char16_t* message) {
  LogPrintfUtf16(u"%s%s", kPrefix, message);
}

// Turns the sticky mark of the cursor into a logged failure. It is called after a batch of reads
// and before their values are trusted as indices or counts, since a failed read has left zeros in
// them.
bool Truncated(PmxReader& r) {
  if (!r.Cursor.Short) return false;
  Fail(u"ファイルのデータが途中で終わっています\n");
  return true;
}

void* Alloc(PmxReader& r, uint64_t bytes) {
  // An empty table still asks for one byte, so that callers can take null to mean failure and not
  // an empty section.
  return ModelAllocChain_Alloc(bytes == 0 ? 1 : bytes, &r.Model->AllocChain, nullptr, 0);
}

// A count of records of at least minBytes each: negative counts and counts
// that the rest of the image cannot hold are refused (logged).
bool ReadCount(PmxReader& r, int32_t* count, uint64_t minBytes) {
  *count = r.Cursor.I32();
  if (Truncated(r)) return false;
  // Dividing what is left, instead of multiplying the count, cannot overflow. With 1000 bytes left
  // and records of at least 38 bytes, 26 records pass and 27 are refused. This also ties the size
  // of the following allocation to the size of the file.
  if (*count < 0 || static_cast<uint64_t>(*count) > r.Cursor.Left() / (minBytes == 0 ? 1 : minBytes)) {
    Fail(u"データの数がファイルの大きさを超えています\n");
    return false;
  }
  return true;
}

// Adds the bounds check that PmxReader_ReadIndex lacks, and on a short image leaves the cursor in
// the same state as a failed Take. After an earlier failure nothing is left, so this one fails as
// well.
int32_t ReadIndexOf(PmxReader& r, int size) {
  if (r.Cursor.Left() < static_cast<uint64_t>(size)) {
    r.Cursor.Short = true;
    r.Cursor.At = r.Cursor.End;
    return 0;
  }
  return PmxReader_ReadIndex(&r.Cursor.At, size);
}

// Vertex indices are unsigned.
int64_t ReadVertexIndex(PmxReader& r) {
  // The shared reader extends the sign, which the casts below take back: the byte C8 arrives as
  // -56 and leaves as 200. The 64-bit result keeps large 4-byte indices positive, so that a single
  // comparison with the vertex count catches them.
  int32_t v = ReadIndexOf(r, r.VertexIndexSize);
  switch (r.VertexIndexSize) {
    case 1: return static_cast<uint8_t>(v);
    case 2: return static_cast<uint16_t>(v);
    default: return static_cast<uint32_t>(v);
  }
}

// A signed index that must be -1 (or, with allowNone, any negative value
// meaning none) or name an entry of a table of count entries.
bool IndexInRange(int32_t index, int32_t count, bool anyNegative) {
  if (index < 0) return anyNegative || index == -1;
  return index < count;
}

// Returns false so that a reader can log and leave in one statement.
bool BadIndex(const char16_t* what) {
  LogPrintfUtf16(u"%s%sの番号が範囲外です\n", kPrefix, what);
  return false;
}

// Reads a text and converts it into units WCHARs of the wide encoding, cut at
// a whole character.
bool ReadText(PmxReader& r, WCHAR* out, int units) {
  int32_t bytes = r.Cursor.I32();
  if (Truncated(r)) return false;
  // The length is in bytes in both encodings. It is checked against the image before the cursor
  // moves, because the cursor is advanced by hand here and not through Take.
  if (bytes < 0 || static_cast<uint64_t>(bytes) > r.Cursor.Left()) {
    Fail(u"文字列の長さがファイルの大きさを超えています\n");
    return false;
  }
  const uint8_t* text = r.Cursor.At;
  // The cursor passes the whole text before any of it is converted, so a cut text or a skipped one
  // (null destination) does not disturb the fields that follow.
  r.Cursor.At += bytes;
  if (out == nullptr) return true;
  out[0] = 0;
  if (bytes == 0) return true;
  // Only a prefix of the text can reach the destination: convert that much
  // and cut it at the last whole character that fits.
  WCHAR converted[KV_PMX_PATH_UNITS * 4 + 8];
  // The limit is in bytes. For 10 units it is 24 bytes of UTF-16, or 44 bytes of UTF-8, where one
  // character takes up to 4 bytes. The extra 4 bytes let the result come out longer than the
  // destination, so that the cut below is made here and not by the end of the input.
  const int64_t limit = static_cast<int64_t>(units) * (r.Encoding == 0 ? 2 : 4) + 4;
  const int64_t taken = bytes < limit ? bytes : limit;
  const int64_t written =
      r.Encoding == 0 ? Text_Convert(text, taken / 2, KV_ENCODING_UTF16LE, converted, sizeof(converted), GetWideEncoding())
                      : Text_Convert(text, taken, KV_ENCODING_UTF8, converted, sizeof(converted), GetWideEncoding());
  // The result is taken as a byte count that includes the terminator: 8 bytes of 2-byte units are
  // 3 characters and the zero. A failed conversion gives length 0 and thus an empty text.
  int64_t length = written > 0 ? written / static_cast<int64_t>(sizeof(WCHAR)) - 1 : 0;
  if (length > units - 1) {
    length = units - 1;
    // If the last unit kept is the first half of a surrogate pair, its second half was just cut
    // off, so this half goes too.
    if (converted[length - 1] >= 0xD800 && converted[length - 1] < 0xDC00) --length;
  }
  std::memcpy(out, converted, sizeof(WCHAR) * static_cast<size_t>(length));
  out[length] = 0;
  return true;
}

// The name, and the English name in its place when the name is empty.
bool ReadName(PmxReader& r, WCHAR* out) {
  if (!ReadText(r, out, KV_PMX_NAME_UNITS)) return false;
  // The second text is read in either case, with a null destination when the first name is kept.
  // Leaving it out would put the cursor in front of the wrong field.
  return ReadText(r, out[0] == 0 ? out : nullptr, KV_PMX_NAME_UNITS);
}

bool ReadHeader(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  // The signature and version were compared by ModelLoader_ReadPmxModel before the reader was set
  // up.
  c.Skip(8);
  uint8_t g = c.U8();
  if (Truncated(r)) return false;
  // The byte just read says how many setting bytes follow. Eight are needed; any more are passed
  // over by the Skip below.
  if (g < 8) {
    Fail(u"対応していないヘッダ情報です\n");
    return false;
  }
  const uint8_t* header = c.At;
  // The setting bytes are looked at only after the Skip has shown that they lie inside the image.
  // When it fails, Truncated logs and the result is false.
  if (!c.Skip(g)) return !Truncated(r);
  r.Encoding = header[0];
  r.AddUVCount = header[1];
  r.VertexIndexSize = header[2];
  r.TextureIndexSize = header[3];
  r.MaterialIndexSize = header[4];
  r.BoneIndexSize = header[5];
  r.MorphIndexSize = header[6];
  r.BodyIndexSize = header[7];
  auto sizeOk = [](uint8_t s) { return s == 1 || s == 2 || s == 4; };
  // Later code leans on these limits: the encoding picks one of two conversions, AddUVCount
  // indexes the UV sets of vertex and mesh, and the index reader advances only for the widths 1, 2
  // and 4.
  if (r.Encoding > 1 || r.AddUVCount > 4 || !sizeOk(r.VertexIndexSize) || !sizeOk(r.TextureIndexSize) ||
      !sizeOk(r.MaterialIndexSize) || !sizeOk(r.BoneIndexSize) || !sizeOk(r.MorphIndexSize) ||
      !sizeOk(r.BodyIndexSize)) {
    Fail(u"対応していないヘッダ情報です\n");
    return false;
  }
  // Four texts follow the settings. They are not kept, but each has its own length, so they must
  // be walked to reach the vertices.
  for (int i = 0; i < 4; ++i)
    if (!ReadText(r, nullptr, 0)) return false;
  return true;
}

bool ReadVertices(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  // The smallest vertex has 8 floats, 4 floats per added UV set, the weight type, one bone index
  // and the edge scale. With no added UV and 1-byte bone indices that is 32 + 0 + 1 + 1 + 4 = 38
  // bytes.
  const uint64_t minBytes = 8 * 4 + 16ull * r.AddUVCount + 1 + r.BoneIndexSize + 4;
  if (!ReadCount(r, &r.VertexCount, minBytes)) return false;
  r.Vertices = static_cast<PmxFileVertex*>(Alloc(r, sizeof(PmxFileVertex) * static_cast<uint64_t>(r.VertexCount)));
  if (r.Vertices == nullptr) {
    Fail(u"頂点データの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  for (int32_t i = 0; i < r.VertexCount; ++i) {
    PmxFileVertex& v = r.Vertices[i];
    v.Position = c.V3();
    v.Normal = c.V3();
    v.UV[0] = c.F32();
    v.UV[1] = c.F32();
    for (int k = 0; k < r.AddUVCount; ++k)
      for (int e = 0; e < 4; ++e) v.AddUV[k][e] = c.F32();
    v.WeightType = c.U8();
    // Slots that the weight type does not fill stay at -1, which the range check in ReadBones and
    // the weight sweeps in BuildMesh take as no bone. Their weights are not set and must not be
    // read.
    for (int s = 0; s < 4; ++s) v.Bones[s] = -1;
    switch (v.WeightType) {
      case 0:
        v.Bones[0] = ReadIndexOf(r, r.BoneIndexSize);
        v.Weights[0] = 1.0f;
        break;
      // Both types store one weight and give the second bone the rest: 0.7 leaves 0.3. Type 3 has
      // three more vectors, which must be read to stay in step with the file; BuildMesh skins from
      // the bones and weights alone.
      case 1:
      case 3:
        v.Bones[0] = ReadIndexOf(r, r.BoneIndexSize);
        v.Bones[1] = ReadIndexOf(r, r.BoneIndexSize);
        v.Weights[0] = c.F32();
        v.Weights[1] = 1.0f - v.Weights[0];
        if (v.WeightType == 3) {
          v.SdefC = c.V3();
          v.SdefR0 = c.V3();
          v.SdefR1 = c.V3();
        }
        break;
      // All four bones come first, then all four weights. The weights are kept as stored and are
      // not scaled to a sum of 1.
      case 2:
        for (int s = 0; s < 4; ++s) v.Bones[s] = ReadIndexOf(r, r.BoneIndexSize);
        for (int s = 0; s < 4; ++s) v.Weights[s] = c.F32();
        break;
      default:
        Fail(u"対応していないウエイトタイプです\n");
        return false;
    }
    v.EdgeScale = c.F32();
    // A failed read gives weight type 0, so a truncated vertex ends here with the right message
    // and not in the default case above.
    if (Truncated(r)) return false;
  }
  return true;
}

bool ReadFaces(PmxReader& r) {
  int32_t indexCount = 0;
  if (!ReadCount(r, &indexCount, r.VertexIndexSize)) return false;
  // The file counts corner indices, not triangles: 10 indices make 3 triangles and leave 1 over.
  r.FaceCount = indexCount / 3;
  r.Faces = static_cast<int32_t*>(Alloc(r, sizeof(int32_t) * 3 * static_cast<uint64_t>(r.FaceCount)));
  if (r.Faces == nullptr) {
    Fail(u"面データの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  for (int64_t i = 0; i < static_cast<int64_t>(r.FaceCount) * 3; ++i) {
    int64_t v = ReadVertexIndex(r);
    // A failed read is left for the check at the end, which reports it as truncation. An index
    // that passes is below VertexCount and so fits the 32-bit table.
    if (v >= r.VertexCount && !r.Cursor.Short) return BadIndex(u"面の頂点");
    r.Faces[i] = static_cast<int32_t>(v);
  }
  // Indices past the last whole triangle are skipped.
  r.Cursor.Skip(static_cast<uint64_t>(indexCount % 3) * r.VertexIndexSize);
  return !Truncated(r);
}

bool ReadTextures(PmxReader& r) {
  if (!ReadCount(r, &r.TextureCount, 4)) return false;
  r.Textures = static_cast<WCHAR(*)[KV_PMX_PATH_UNITS]>(
      Alloc(r, sizeof(WCHAR) * KV_PMX_PATH_UNITS * static_cast<uint64_t>(r.TextureCount)));
  if (r.Textures == nullptr) {
    Fail(u"テクスチャデータの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  for (int32_t i = 0; i < r.TextureCount; ++i)
    if (!ReadText(r, r.Textures[i], KV_PMX_PATH_UNITS)) return false;
  return true;
}

bool ReadMaterials(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  if (!ReadCount(r, &r.MaterialCount, 4 * 4 + 4 * 17 + 1 + 2 + 2 * r.TextureIndexSize + 1 + 4)) return false;
  r.Materials = static_cast<PmxFileMaterial*>(Alloc(r, sizeof(PmxFileMaterial) * static_cast<uint64_t>(r.MaterialCount)));
  if (r.Materials == nullptr) {
    Fail(u"マテリアルデータの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  // Sums the triangles of the materials in 64 bits, so that large counts cannot wrap before they
  // are compared with FaceCount.
  int64_t faces = 0;
  int withFaces = 0;
  for (int32_t i = 0; i < r.MaterialCount; ++i) {
    PmxFileMaterial& m = r.Materials[i];
    if (!ReadName(r, m.Name)) return false;
    m.Diffuse.r = c.F32();
    m.Diffuse.g = c.F32();
    m.Diffuse.b = c.F32();
    m.Diffuse.a = c.F32();
    m.Specular = c.V3();
    m.Power = c.F32();
    m.Ambient = c.V3();
    uint8_t flags = c.U8();
    m.DoubleSided = flags & 1;
    m.GroundShadow = (flags >> 1) & 1;
    m.SelfShadowMap = (flags >> 2) & 1;
    m.SelfShadow = (flags >> 3) & 1;
    m.Edge = (flags >> 4) & 1;
    m.EdgeColor.r = c.F32();
    m.EdgeColor.g = c.F32();
    m.EdgeColor.b = c.F32();
    m.EdgeColor.a = c.F32();
    m.EdgeSize = c.F32();
    m.TextureIndex = ReadIndexOf(r, r.TextureIndexSize);
    m.SphereIndex = ReadIndexOf(r, r.TextureIndexSize);
    m.SphereMode = c.U8();
    m.SharedToon = c.U8();
    // The field has two forms: one byte that numbers a shared toon, or a texture index of the
    // usual width. Only the second is checked against the texture table below.
    m.ToonIndex = m.SharedToon != 0 ? c.U8() : ReadIndexOf(r, r.TextureIndexSize);
    if (!ReadText(r, nullptr, 0)) return false;
    m.FaceIndexCount = c.I32();
    if (Truncated(r)) return false;
    if (!IndexInRange(m.TextureIndex, r.TextureCount, true) || !IndexInRange(m.SphereIndex, r.TextureCount, true) ||
        (m.SharedToon == 0 && !IndexInRange(m.ToonIndex, r.TextureCount, true)))
      return BadIndex(u"テクスチャ");
    // Rejected before the sum below, where a negative count would take triangles away again and
    // let a later material run past the face table.
    if (m.FaceIndexCount < 0) {
      Fail(u"マテリアルの面の数が不正です\n");
      return false;
    }
    // Only materials with faces are counted, because BuildMaterials puts only those into the
    // mesh's material table, by the same test. The two conditions must stay alike.
    if (m.FaceIndexCount != 0 && ++withFaces > KV_PMX_MATERIALS_WITH_FACES) {
      Fail(u"面を持つマテリアルの数が対応数を超えています\n");
      return false;
    }
    // Rounded up to whole triangles, so 7 indices count as 3. BuildMaterials rounds in the same
    // way when it hands out faces, and this check is what keeps it inside the face table.
    faces += (static_cast<int64_t>(m.FaceIndexCount) + 2) / 3;
    if (faces > r.FaceCount) {
      Fail(u"マテリアルの面の数が面の総数を超えています\n");
      return false;
    }
  }
  return true;
}

bool ReadBones(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  if (!ReadCount(r, &r.BoneCount, 4 * 2 + 12 + r.BoneIndexSize + 4 + 2 + 12)) return false;
  r.Bones = static_cast<PmxFileBone*>(Alloc(r, sizeof(PmxFileBone) * static_cast<uint64_t>(r.BoneCount)));
  if (r.Bones == nullptr) {
    Fail(u"ボーンデータの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  const int32_t n = r.BoneCount;
  for (int32_t i = 0; i < n; ++i) {
    PmxFileBone& b = r.Bones[i];
    if (!ReadName(r, b.Name)) return false;
    b.Position = c.V3();
    b.Parent = ReadIndexOf(r, r.BoneIndexSize);
    b.Layer = c.I32();
    // The flags also decide which of the following fields exist in the file. The conditional reads
    // below must keep their order and conditions, or the cursor falls out of step for every later
    // bone.
    uint16_t flags = c.U16();
    b.TailIsBone = flags & 1;
    b.Rotatable = (flags >> 1) & 1;
    b.Movable = (flags >> 2) & 1;
    b.Visible = (flags >> 3) & 1;
    b.Operable = (flags >> 4) & 1;
    b.IK = (flags >> 5) & 1;
    b.InheritRotation = (flags >> 8) & 1;
    b.InheritTranslation = (flags >> 9) & 1;
    b.FixedAxis = (flags >> 10) & 1;
    b.LocalAxes = (flags >> 11) & 1;
    b.AfterPhysics = (flags >> 12) & 1;
    b.ExternalParent = (flags >> 13) & 1;
    // Set before the optional reads, so that a field missing from the file means no bone and not
    // bone 0.
    b.TailBone = -1;
    b.InheritParent = -1;
    b.Ik.Target = -1;
    if (b.TailIsBone) b.TailBone = ReadIndexOf(r, r.BoneIndexSize);
    else b.TailOffset = c.V3();
    // Rotation and translation share one parent and one rate, so these are read once even when
    // both flags are set.
    if (b.InheritRotation || b.InheritTranslation) {
      b.InheritParent = ReadIndexOf(r, r.BoneIndexSize);
      b.InheritRate = c.F32();
    }
    if (b.FixedAxis) b.FixedAxisVector = c.V3();
    if (b.LocalAxes) {
      b.LocalX = c.V3();
      b.LocalZ = c.V3();
    }
    if (b.ExternalParent) b.ExternalParentKey = c.I32();
    if (b.IK) {
      ++r.IkCount;
      b.Ik.Target = ReadIndexOf(r, r.BoneIndexSize);
      b.Ik.LoopCount = c.I32();
      b.Ik.LimitAngle = c.F32();
      b.Ik.LinkCount = c.I32();
      if (Truncated(r)) return false;
      // Checked before the loop writes to the fixed Links array. A count equal to KV_PMX_IK_LINKS
      // is refused as well.
      if (b.Ik.LinkCount < 0 || b.Ik.LinkCount >= KV_PMX_IK_LINKS) {
        Fail(u"ＩＫリンクの数が対応数を超えています\n");
        return false;
      }
      for (int32_t k = 0; k < b.Ik.LinkCount; ++k) {
        PmxFileIkLink& link = b.Ik.Links[k];
        link.Bone = ReadIndexOf(r, r.BoneIndexSize);
        link.Limited = c.U8();
        // The two limit vectors are in the file only when the byte is 1.
        if (link.Limited == 1) {
          link.LowerLimit = c.V3();
          link.UpperLimit = c.V3();
        }
        // Links and target must name real bones, and -1 is refused too, because BuildIkList uses
        // these numbers as indices without a test.
        if (!Truncated(r) && (link.Bone < 0 || link.Bone >= n)) return BadIndex(u"ＩＫリンクのボーン");
      }
      if (!Truncated(r) && (b.Ik.Target < 0 || b.Ik.Target >= n)) return BadIndex(u"ＩＫターゲットのボーン");
    }
    if (Truncated(r)) return false;
    // The comparison is with the full bone count and not with i, since a parent may come later in
    // the file. BuildFrames sorts that out and finds cycles.
    if (!IndexInRange(b.Parent, n, false)) return BadIndex(u"親ボーン");
    if (b.TailIsBone && !IndexInRange(b.TailBone, n, false)) return BadIndex(u"接続先ボーン");
    if ((b.InheritRotation || b.InheritTranslation) && !IndexInRange(b.InheritParent, n, false))
      return BadIndex(u"付与親ボーン");
  }
  // Vertex weights name bones; checked now that the bone count is known.
  for (int32_t i = 0; i < r.VertexCount; ++i)
    for (int s = 0; s < 4; ++s)
      if (!IndexInRange(r.Vertices[i].Bones[s], n, false)) return BadIndex(u"頂点のボーン");
  // Done after all the checks, so a file with bad IK data is refused even when IK is ignored.
  if (r.Source->Settings.IgnoreIK == 1)
    for (int32_t i = 0; i < n; ++i) {
      r.Bones[i].IK = 0;
      r.Bones[i].Ik.LinkCount = 0;
    }
  return true;
}

bool ReadMorphs(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  if (!ReadCount(r, &r.MorphCount, 4 * 2 + 1 + 1 + 4)) return false;
  r.Morphs = static_cast<PmxFileMorph*>(Alloc(r, sizeof(PmxFileMorph) * static_cast<uint64_t>(r.MorphCount)));
  if (r.Morphs == nullptr) {
    Fail(u"モーフデータの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  for (int32_t i = 0; i < r.MorphCount; ++i) {
    PmxFileMorph& m = r.Morphs[i];
    if (!ReadName(r, m.Name)) return false;
    m.Panel = c.U8();
    m.Kind = c.U8();
    if (Truncated(r)) return false;
    if (m.Kind > 8) {
      Fail(u"対応していないモーフの種類です\n");
      return false;
    }
    // Index size, value count and failure message of each kind.
    int indexSize, values;
    const char16_t* message;
    // Kind 1 moves vertices, 0 groups morphs, 2 moves bones, 8 changes materials, and the
    // remaining kinds 3 to 7 change UV sets and share the default case.
    switch (m.Kind) {
      case 0: indexSize = r.MorphIndexSize; values = 1; message = u"グループモーフデータの一時記憶領域の確保に失敗しました\n"; break;
      case 1: indexSize = r.VertexIndexSize; values = 3; message = u"頂点モーフデータの一時記憶領域の確保に失敗しました\n"; break;
      case 2: indexSize = r.BoneIndexSize; values = 7; message = u"ボーンモーフデータの一時記憶領域の確保に失敗しました\n"; break;
      case 8: indexSize = r.MaterialIndexSize; values = 28; message = u"マテリアルモーフデータの一時記憶領域の確保に失敗しました\n"; break;
      default: indexSize = r.VertexIndexSize; values = 4; message = u"UVモーフデータの一時記憶領域の確保に失敗しました\n"; break;
    }
    // For a vertex morph with 2-byte indices an entry takes 2 + 4 * 3 = 14 bytes. A material entry
    // has one more byte for its operation.
    if (!ReadCount(r, &m.OffsetCount, indexSize + 4ull * values + (m.Kind == 8 ? 1 : 0))) return false;
    m.Offsets = static_cast<PmxFileMorphOffset*>(Alloc(r, sizeof(PmxFileMorphOffset) * static_cast<uint64_t>(m.OffsetCount)));
    if (m.Offsets == nullptr) {
      Fail(message);
      return false;
    }
    for (int32_t k = 0; k < m.OffsetCount; ++k) {
      PmxFileMorphOffset& o = m.Offsets[k];
      bool ok;
      // Vertex and UV morphs need the unsigned reader; with the signed one, vertex 200 in a 1-byte
      // index would come out as -56. The kinds excluded here use signed indices into their own
      // tables.
      if (indexSize == r.VertexIndexSize && m.Kind != 0 && m.Kind != 2 && m.Kind != 8) {
        int64_t v = ReadVertexIndex(r);
        o.Index = static_cast<int32_t>(v);
        ok = v < r.VertexCount;
      } else {
        o.Index = ReadIndexOf(r, indexSize);
        // A group morph may name a morph further down the file, so it is checked against the whole
        // count and not against those read so far.
        int32_t count = m.Kind == 0 ? r.MorphCount : m.Kind == 2 ? r.BoneCount : r.MaterialCount;
        // A material morph's -1 names every material.
        ok = m.Kind == 8 ? IndexInRange(o.Index, count, false) : (o.Index >= 0 && o.Index < count);
      }
      if (m.Kind == 8) o.Operation = c.U8();
      for (int e = 0; e < values; ++e) o.Values[e] = c.F32();
      if (Truncated(r)) return false;
      // The result of the range check waits until the entry is fully read, so that truncation is
      // reported first. A vertex index too large for o.Index also ends the load here.
      if (!ok) return BadIndex(u"モーフの対象");
    }
  }
  return true;
}

// Walks the display frames without keeping anything. Their texts and elements vary in length and
// the file gives no total size, so this is the only way to reach the rigid bodies.
bool SkipDisplayFrames(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  int32_t count = 0;
  if (!ReadCount(r, &count, 4 * 2 + 1 + 4)) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadText(r, nullptr, 0) || !ReadText(r, nullptr, 0)) return false;
    c.U8();
    int32_t elements = 0;
    if (!ReadCount(r, &elements, 1)) return false;
    for (int32_t e = 0; e < elements; ++e) {
      uint8_t target = c.U8();
      // Target 0 is followed by a bone index and target 1 by a morph index. For another value
      // nothing more is read.
      if (target == 0) ReadIndexOf(r, r.BoneIndexSize);
      else if (target == 1) ReadIndexOf(r, r.MorphIndexSize);
      if (Truncated(r)) return false;
    }
  }
  return true;
}

bool ReadBodies(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  // Two text lengths, bone index, group, mask, shape, three vectors, five floats and the mode:
  // with 2-byte bone indices 8 + 2 + 1 + 2 + 1 + 36 + 20 + 1 = 71 bytes.
  if (!ReadCount(r, &r.BodyCount, 4 * 2 + r.BoneIndexSize + 1 + 2 + 1 + 36 + 20 + 1)) return false;
  r.Bodies = static_cast<PmxFileRigidBody*>(Alloc(r, sizeof(PmxFileRigidBody) * static_cast<uint64_t>(r.BodyCount)));
  if (r.Bodies == nullptr) {
    Fail(u"剛体データの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  for (int32_t i = 0; i < r.BodyCount; ++i) {
    PmxFileRigidBody& b = r.Bodies[i];
    if (!ReadName(r, b.Name)) return false;
    b.Bone = ReadIndexOf(r, r.BoneIndexSize);
    b.Group = c.U8();
    b.NoCollisionMask = c.U16();
    b.Shape = c.U8();
    b.Size = c.V3();
    b.Position = c.V3();
    b.Rotation = c.V3();
    // An angle that is infinite or not a number becomes 0, since such a value would spread through
    // every rotation computed from it.
    if (!std::isfinite(b.Rotation.x)) b.Rotation.x = 0.0f;
    if (!std::isfinite(b.Rotation.y)) b.Rotation.y = 0.0f;
    if (!std::isfinite(b.Rotation.z)) b.Rotation.z = 0.0f;
    b.Mass = c.F32();
    b.LinearDamping = c.F32();
    b.AngularDamping = c.F32();
    b.Restitution = c.F32();
    b.Friction = c.F32();
    b.PhysicsMode = c.U8();
    if (Truncated(r)) return false;
    // A bone of -1 is accepted; BuildPhysicsBlock picks a bone for such a body.
    if (!IndexInRange(b.Bone, r.BoneCount, false)) return BadIndex(u"剛体のボーン");
  }
  return true;
}

bool ReadJoints(PmxReader& r) {
  PmxCursor& c = r.Cursor;
  if (!ReadCount(r, &r.JointCount, 4 * 2 + 1 + 2 * r.BodyIndexSize + 96)) return false;
  r.Joints = static_cast<PmxFileJoint*>(Alloc(r, sizeof(PmxFileJoint) * static_cast<uint64_t>(r.JointCount)));
  if (r.Joints == nullptr) {
    Fail(u"ジョイントデータの一時記憶領域の確保に失敗しました\n");
    return false;
  }
  for (int32_t i = 0; i < r.JointCount; ++i) {
    PmxFileJoint& j = r.Joints[i];
    if (!ReadName(r, j.Name)) return false;
    j.Kind = c.U8();
    j.BodyA = ReadIndexOf(r, r.BodyIndexSize);
    j.BodyB = ReadIndexOf(r, r.BodyIndexSize);
    j.Position = c.V3();
    j.Rotation = c.V3();
    j.TranslateMin = c.V3();
    j.TranslateMax = c.V3();
    j.RotateMin = c.V3();
    j.RotateMax = c.V3();
    j.SpringTranslate = c.V3();
    j.SpringRotate = c.V3();
    if (Truncated(r)) return false;
    // Unlike a body's bone, both ends of a joint must exist, so -1 is refused.
    if (j.BodyA < 0 || j.BodyA >= r.BodyCount || j.BodyB < 0 || j.BodyB >= r.BodyCount)
      return BadIndex(u"ジョイントの剛体");
  }
  return true;
}

// ------------------------------------------------------------------ frames
bool BuildFrames(PmxReader& r, ReadModelFrame** meshFrame) {
  ReadModel* model = r.Model;
  *meshFrame = ReadModel_NewFrameW(model, u"Mesh", nullptr);
  if (*meshFrame == nullptr) {
    Fail(u"フレームオブジェクトの追加に失敗しました\n");
    return false;
  }
  const int32_t n = r.BoneCount;
  r.LoadBones = static_cast<PmxLoadBone*>(TrackedAlloc(sizeof(PmxLoadBone) * static_cast<uint64_t>(n == 0 ? 1 : n), __FILE__, __LINE__));
  if (r.LoadBones == nullptr) {
    Fail(u"読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  // Cleared whole, so that the clean-up after a failed pass sees which bones exist.
  std::memset(r.LoadBones, 0, sizeof(PmxLoadBone) * static_cast<uint64_t>(n));
  // Indexed by bone number; null means not made yet.
  std::vector<ReadModelFrame*> frames(static_cast<size_t>(n), nullptr);
  const bool ikOff = r.Source->Settings.IgnoreIK == 1;
  int32_t created = 0;
  while (created < n) {
    int32_t before = created;
    for (int32_t i = 0; i < n; ++i) {
      if (frames[i] != nullptr) continue;
      const PmxFileBone& b = r.Bones[i];
      if (b.Parent != -1 && frames[b.Parent] == nullptr) continue;
      ReadModelFrame* parent = b.Parent == -1 ? nullptr : frames[b.Parent];
      ReadModelFrame* frame = ReadModel_NewFrameW(model, b.Name, parent);
      if (frame == nullptr) {
        Fail(u"フレームオブジェクトの追加に失敗しました\n");
        return false;
      }
      frames[i] = frame;
      ++created;
      frame->LoaderPosition = b.Position;
      if (parent != nullptr) {
        // The file gives positions in model space, while a frame's translation is relative to its
        // parent: a parent at height 10 and a child at 12 give 2. LoaderPosition keeps the
        // model-space value for the children.
        frame->Translate.x = b.Position.x - parent->LoaderPosition.x;
        frame->Translate.y = b.Position.y - parent->LoaderPosition.y;
        frame->Translate.z = b.Position.z - parent->LoaderPosition.z;
      } else {
        frame->Translate = b.Position;
      }
      PmxLoadBone& lb = r.LoadBones[i];
      lb.Source = &r.Bones[i];
      lb.Frame = frame;
      // This link from frame to load bone lets BuildIkList get from a parent frame back to its
      // bone. It is valid only until CleanUp frees LoadBones.
      frame->LoaderData = &lb;
      lb.PoseTranslate = lb.RestTranslate = frame->Translate;
      // The rest pose has no rotation, as the file gives only positions for it. The bind matrices
      // and the body positions computed later depend on this.
      lb.PoseRotate = lb.RestRotate = QuaternionF{0.0f, 0.0f, 0.0f, 1.0f};
      lb.Position = b.Position;
      lb.Inherits = (!ikOff && (b.InheritRotation || b.InheritTranslation)) ? 1 : 0;
    }
    // The parent numbers are in range by now, so a pass that makes nothing means that the
    // remaining bones hang on a cycle. Without this test the outer loop would not end.
    if (created == before) {
      Fail(u"親ボーンが存在しないか親子関係が循環しています\n");
      return false;
    }
  }
  // Needed before the physics: AddPhysicsToModel takes the bone positions from WorldMatrix.
  PmxLoadBone_UpdateMatrices(r.LoadBones, n, 1, 0);
  return true;
}

// ---------------------------------------------------------------- main mesh
bool BuildMesh(PmxReader& r, ReadModelFrame* meshFrame, ReadModelMesh** meshOut) {
  ReadModel* model = r.Model;
  ReadModelMesh* mesh = ReadModel_NewMesh(model, meshFrame);
  *meshOut = mesh;
  if (mesh == nullptr) {
    Fail(u"メッシュオブジェクトの追加に失敗しました\n");
    return false;
  }
  if (ReadModel_PrepareMeshFaces(model, mesh, static_cast<uint32_t>(r.FaceCount), 3) < 0) {
    Fail(u"面情報を保存するメモリ領域の確保に失敗しました\n");
    return false;
  }
  const uint64_t nv = static_cast<uint64_t>(r.VertexCount);
  // One block holds all positions and then all outline scales. With 12-byte vectors and 100
  // vertices the scales start at byte 1200.
  auto* positions = static_cast<uint8_t*>(Alloc(r, (sizeof(Vector3F) + sizeof(float)) * nv));
  if (positions == nullptr) {
    Fail(u"頂点座標を保存するメモリ領域の確保に失敗しました\n");
    return false;
  }
  mesh->Positions = reinterpret_cast<Vector3F*>(positions);
  mesh->OutlineScales = reinterpret_cast<float*>(positions + sizeof(Vector3F) * nv);
  mesh->PositionCount = static_cast<uint32_t>(nv);
  mesh->Normals = static_cast<Vector3F*>(Alloc(r, sizeof(Vector3F) * nv));
  if (mesh->Normals == nullptr) {
    Fail(u"頂点法線を保存するメモリ領域の確保に失敗しました\n");
    return false;
  }
  mesh->NormalCount = static_cast<uint32_t>(nv);
  // Set 0 is the vertex's own UV and sets 1 to AddUVCount are the added ones, hence the comparison
  // with <=.
  for (int set = 0; set <= r.AddUVCount; ++set) {
    mesh->UVs[set] = static_cast<float(*)[4]>(Alloc(r, sizeof(float) * 4 * nv));
    if (mesh->UVs[set] == nullptr) {
      Fail(u"頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
      return false;
    }
    mesh->UVCount[set] = static_cast<uint32_t>(nv);
  }

  // Skin weights per bone, in bone order, entries in vertex order: one sweep
  // counts each vertex once per distinct bone, a second fills the entries.
  const int32_t nb = r.BoneCount;
  std::vector<int32_t> counts(static_cast<size_t>(nb), 0);
  // True for the first slot that names a given bone. For bones 5, 5, 7, -1 these are slots 0 and
  // 2. Both sweeps use this same test, so that the second writes exactly as many entries as the
  // first counted.
  auto distinctSlots = [](const PmxFileVertex& v, int s) {
    if (v.Bones[s] < 0) return false;
    for (int t = 0; t < s; ++t)
      if (v.Bones[t] == v.Bones[s]) return false;
    return true;
  };
  for (int32_t i = 0; i < r.VertexCount; ++i)
    for (int s = 0; s < 4; ++s)
      if (distinctSlots(r.Vertices[i], s)) ++counts[r.Vertices[i].Bones[s]];
  std::vector<ReadModelSkinWeight*> weights(static_cast<size_t>(nb), nullptr);
  for (int32_t b = 0; b < nb; ++b) {
    if (counts[b] == 0) continue;
    if (mesh->SkinWeightCount >= static_cast<uint32_t>(KV_READMODEL_MESH_SKINWEIGHTS)) {
      Fail(u"ウエイトを持つボーンの数が対応数を超えています\n");
      return false;
    }
    ReadModelSkinWeight* w = ReadModel_NewSkinWeight(model);
    if (w != nullptr)
      w->Entries = static_cast<ReadModelSkinWeightEntry*>(Alloc(r, sizeof(ReadModelSkinWeightEntry) * counts[b]));
    if (w == nullptr || w->Entries == nullptr) {
      Fail(u"スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    // The frame's own index is used and not the bone number. The two can differ, because the mesh
    // frame comes first and parents are made before their children.
    w->FrameIndex = r.LoadBones[b].Frame->Index;
    // Takes a vertex from model space into the bone's space. As the rest pose has no rotation, the
    // inverse is a plain shift: for a bone at height 10, a vertex at 12 ends up at 2.
    Mat_MakeTranslation(&w->BindMatrix, -r.Bones[b].Position.x, -r.Bones[b].Position.y, -r.Bones[b].Position.z);
    mesh->SkinWeights[mesh->SkinWeightCount++] = w;
    weights[b] = w;
  }
  for (int32_t i = 0; i < r.VertexCount; ++i) {
    const PmxFileVertex& v = r.Vertices[i];
    for (int s = 0; s < 4; ++s) {
      if (!distinctSlots(v, s)) continue;
      float sum = 0.0f;
      // Adds up the slots that repeat the bone: bones 5, 5, 7 with weights 0.4, 0.1, 0.5 give bone
      // 5 one entry of 0.5. Starting at s is enough, as no earlier slot names it.
      for (int t = s; t < 4; ++t)
        if (v.Bones[t] == v.Bones[s]) sum += v.Weights[t];
      ReadModelSkinWeight* w = weights[v.Bones[s]];
      // Count is the write position during this sweep and ends at the number of entries allocated
      // for the bone.
      w->Entries[w->Count].PositionIndex = i;
      w->Entries[w->Count].Weight = sum;
      ++w->Count;
    }
  }

  for (int32_t i = 0; i < r.VertexCount; ++i) {
    const PmxFileVertex& v = r.Vertices[i];
    mesh->Positions[i] = v.Position;
    mesh->Normals[i] = v.Normal;
    mesh->UVs[0][i][0] = v.UV[0];
    mesh->UVs[0][i][1] = v.UV[1];
    mesh->UVs[0][i][2] = 0.0f;
    mesh->UVs[0][i][3] = 0.0f;
    for (int k = 0; k < r.AddUVCount; ++k) std::memcpy(mesh->UVs[k + 1][i], v.AddUV[k], sizeof(float) * 4);
    mesh->OutlineScales[i] = v.EdgeScale;
  }
  for (int32_t f = 0; f < r.FaceCount; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    face.CornerCount = 3;
    for (int k = 0; k < 3; ++k) {
      int32_t v = r.Faces[f * 3 + k];
      face.PositionIndices[k] = v;
      face.NormalIndices[k] = v;
      face.UVIndices[0][k] = v;
    }
  }
  return true;
}

// --------------------------------------------------- IK list and physics
void BuildIkList(PmxReader& r) {
  int32_t next = 0;
  for (int32_t i = 0; i < r.BoneCount; ++i) {
    PmxFileBone& b = r.Bones[i];
    if (!b.IK) continue;
    PmxLoadIk& ik = r.Iks[next++];
    ik.Ik = &b.Ik;
    ik.IkBone = &r.LoadBones[i];
    ik.TargetBone = &r.LoadBones[b.Ik.Target];
    ik.Prev = ik.Next = nullptr;
    ik.TargetBone->IkDriven = 1;
    for (int32_t k = 0; k < b.Ik.LinkCount; ++k) r.LoadBones[b.Ik.Links[k].Bone].IkDriven = 1;
    // The key handed over for the ordering is the bone number of the first link, or 0 for an IK
    // without links.
    ModelLoader_InsertIk(&r.IkList, &ik, [](const PmxLoadIk* x) { return x->Ik->LinkCount > 0 ? x->Ik->Links[0].Bone : 0; });
  }
  // A second loop, because it needs the marks of all IKs. It flags a bone that is not driven
  // itself but whose direct parent is driven by IK or inherits; the flag is not passed further
  // down.
  for (int32_t i = 0; i < r.BoneCount; ++i) {
    PmxLoadBone& lb = r.LoadBones[i];
    if (lb.IkDriven || lb.Inherits) continue;
    ReadModelFrame* parent = lb.Frame->Parent;
    if (parent == nullptr || parent->LoaderData == nullptr) continue;
    auto* pb = static_cast<PmxLoadBone*>(parent->LoaderData);
    if (pb->IkDriven || pb->Inherits) lb.ParentDriven = 1;
  }
}

// Ties each rigid body to a load bone and each joint to its file record. The bodies are cleared
// after allocation, and whatever was allocated when a step fails is freed by CleanUp.
bool BuildPhysicsBlock(PmxReader& r) {
  PmxBakePhysics& p = r.Physics;
  std::memset(&p, 0, sizeof(p));
  p.Bodies = static_cast<PmxBakeBody*>(TrackedAllocAligned(sizeof(PmxBakeBody) * static_cast<uint64_t>(r.BodyCount), alignof(PmxBakeBody), __FILE__, __LINE__));
  if (p.Bodies == nullptr) {
    Fail(u"物理演算情報配列を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  std::memset(p.Bodies, 0, sizeof(PmxBakeBody) * static_cast<uint64_t>(r.BodyCount));
  p.BodyCount = r.BodyCount;
  const WCHAR* centre = ModelLoader_CentreBoneName();
  for (int32_t i = 0; i < r.BodyCount; ++i) {
    int32_t bone = r.Bodies[i].Bone;
    // The fallback below ends at bone 0, which has to exist.
    if (r.BoneCount == 0) {
      Fail(u"剛体のボーンの番号が範囲外です\n");
      return false;
    }
    if (bone < 0) {
      // A body without a bone goes to the centre bone, or to bone 0.
      bone = 0;
      for (int32_t b = 0; b < r.BoneCount; ++b)
        if (ModelLoader_WideEqual(r.LoadBones[b].Frame->NameW, centre)) {
          bone = b;
          break;
        }
    }
    PmxBakeBody& body = p.Bodies[i];
    body.FileBody = &r.Bodies[i];
    body.Bone = &r.LoadBones[bone];
    body.Bone->HasRigidBody = 1;
    // When several bodies share a bone, the number of the last one stays.
    body.Bone->RigidBodyNumber = i;
    body.Bone->PhysicsAnimDone = 0;
    body.Centre = ModelLoader_WideEqual(body.Bone->Frame->NameW, centre) ? 1 : 0;
  }
  p.Joints = static_cast<PmxBakeJoint*>(TrackedAlloc(sizeof(PmxBakeJoint) * static_cast<uint64_t>(r.JointCount), __FILE__, __LINE__));
  if (p.Joints == nullptr) {
    Fail(u"物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  p.JointCount = r.JointCount;
  for (int32_t i = 0; i < r.JointCount; ++i) p.Joints[i].FileJoint = &r.Joints[i];
  // Set last, so that ReadAll hands only a complete block to the motion baking.
  p.Built = 1;
  return true;
}

bool AddPhysicsToModel(PmxReader& r) {
  for (int32_t i = 0; i < r.BodyCount; ++i) {
    const PmxBakeBody& body = r.Physics.Bodies[i];
    const PmxFileRigidBody& f = *body.FileBody;
    ReadModelPhysicsBody* out = ReadModel_NewPhysicsBodyW(r.Model, f.Name, body.Bone->Frame);
    if (out == nullptr) {
      Fail(u"物理計算用剛体情報の追加に失敗しました\n");
      return false;
    }
    const Matrix4F& world = body.Bone->WorldMatrix;
    out->Group = f.Group;
    out->CollisionMask = f.NoCollisionMask;
    out->ShapeKind = f.Shape;
    out->Size = f.Size;
    // The body's position becomes relative to its bone by taking off the translation row of the
    // world matrix: a body at height 12 on a bone at 10 gets 2. Subtraction is enough because the
    // rest pose has no rotation. Joint positions below are copied unchanged.
    out->Position = Vector3F{f.Position.x - world.m[3][0], f.Position.y - world.m[3][1], f.Position.z - world.m[3][2]};
    out->Rotation = f.Rotation;
    out->Mass = f.Mass;
    out->LinearDamping = f.LinearDamping;
    out->AngularDamping = f.AngularDamping;
    out->Restitution = f.Restitution;
    out->Friction = f.Friction;
    out->Kind = f.PhysicsMode;
    out->FrameBound = body.Centre;
  }
  for (int32_t i = 0; i < r.JointCount; ++i) {
    const PmxFileJoint& j = r.Joints[i];
    ReadModelPhysicsJoint* out = ReadModel_NewPhysicsJointW(r.Model, j.Name);
    if (out == nullptr) {
      Fail(u"物理計算用剛体接合情報の追加に失敗しました\n");
      return false;
    }
    // The file's body numbers can be copied, as the loop above adds the bodies in file order.
    out->BodyA = j.BodyA;
    out->BodyB = j.BodyB;
    out->Position = j.Position;
    out->Rotation = j.Rotation;
    out->TranslateMin = j.TranslateMin;
    out->TranslateMax = j.TranslateMax;
    out->RotateMin = j.RotateMin;
    out->RotateMax = j.RotateMax;
    out->SpringTranslate = j.SpringTranslate;
    // Scaled by pi / 180, so 180 becomes 3.1415927. The other joint values are copied unscaled.
    out->SpringRotate.x = j.SpringRotate.x * 3.1415927f / 180.0f;
    out->SpringRotate.y = j.SpringRotate.y * 3.1415927f / 180.0f;
    out->SpringRotate.z = j.SpringRotate.z * 3.1415927f / 180.0f;
  }
  return true;
}

// ---------------------------------------------------------------- materials
ReadModelTexture* AddTexture(PmxReader& r, const WCHAR* path, uint8_t reverse) {
  return ReadModel_NewTextureW(r.Model, path, path, nullptr, 0, 0.1f, 1, reverse, 1, 0);
}

// Makes a model material for each file material and hands out the faces. Materials own consecutive
// runs of triangles in file order, so nextFace carries the start of the next run and the loop must
// not skip a material.
bool BuildMaterials(PmxReader& r, ReadModelMesh* mesh) {
  uint32_t nextFace = 0;
  for (int32_t i = 0; i < r.MaterialCount; ++i) {
    const PmxFileMaterial& m = r.Materials[i];
    WCHAR name[KV_PMX_NAME_UNITS];
    if (m.Name[0] != 0) {
      std::memcpy(name, m.Name, sizeof(name));
    } else {
      // A material without a name is called after its position in the file, such as Mat_0. The
      // text is plain ASCII, so widening each character is enough.
      char narrow[32];
      std::snprintf(narrow, sizeof(narrow), "Mat_%d", i);
      int k = 0;
      for (; narrow[k] != 0; ++k) name[k] = static_cast<WCHAR>(narrow[k]);
      name[k] = 0;
    }
    ReadModelMaterial* out = ReadModel_NewMaterialW(r.Model, name);
    if (out == nullptr) {
      LogPrintfUtf16(u"%sNo.%d の Material オブジェクトの追加に失敗しました\n", kPrefix, i);
      return false;
    }
    out->Type = 2;
    out->Diffuse = m.Diffuse;
    out->Specular = ColorF{m.Specular.x, m.Specular.y, m.Specular.z, 0.0f};
    out->Power = m.Power;
    out->Ambient = ColorF{m.Ambient.x, m.Ambient.y, m.Ambient.z, 0.0f};
    out->OutlineColor = m.EdgeColor;
    out->DoubleSided = m.DoubleSided;
    // The edge size counts in pixels on the screen: it is the outline's
    // smallest width there, and a hundredth of it its width in the model's
    // units.
    if (m.Edge) {
      out->OutlineWidth = m.EdgeSize / 100.0f;
      out->OutlineDotWidth = m.EdgeSize;
    }
    if (m.ToonIndex >= 0) {
      WCHAR shared[16];
      const WCHAR* path;
      if (m.SharedToon != 0) {
        char narrow[16];
        // Shared toons count from 0 in the file and from 1 in the file names: 0 gives toon01.bmp
        // and 9 gives toon10.bmp. Even the largest byte, 255, gives toon256.bmp, which fits the 16
        // units.
        std::snprintf(narrow, sizeof(narrow), "toon%02d.bmp", m.ToonIndex + 1);
        int k = 0;
        for (; narrow[k] != 0; ++k) shared[k] = static_cast<WCHAR>(narrow[k]);
        shared[k] = 0;
        path = shared;
      } else {
        path = r.Textures[m.ToonIndex];
      }
      ReadModelTexture* toon = AddTexture(r, path, 1);
      if (toon == nullptr) {
        LogPrintfUtf16(u"%sNo.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました\n", kPrefix, i);
        return false;
      }
      toon->AddressModeU = toon->AddressModeV = 3;
      out->DiffuseGradTexture = toon;
      out->DiffuseGradBlendType = 2;
    }
    out->SpecularGradTextureIndex = -1;
    out->SpecularGradBlendType = 1;
    const uint32_t faces = static_cast<uint32_t>((static_cast<int64_t>(m.FaceIndexCount) + 2) / 3);
    // The count is not raised until the end of the loop body, so here it is the slot this material
    // will get. With index counts 6, 0 and 3, triangles 0 and 1 get slot 0, triangle 2 gets slot
    // 1, and the second material gets no slot.
    for (uint32_t f = 0; f < faces; ++f) mesh->Faces[nextFace + f].MaterialIndex = static_cast<int32_t>(mesh->MaterialCount);
    nextFace += faces;
    if (m.TextureIndex >= 0 && r.Textures[m.TextureIndex][0] != 0) {
      ReadModelTexture* texture = AddTexture(r, r.Textures[m.TextureIndex], 0);
      if (texture == nullptr) {
        LogPrintfUtf16(u"%sNo.%d の テクスチャオブジェクトの作成に失敗しました\n", kPrefix, i);
        return false;
      }
      out->DiffuseTextureCount = 1;
      out->DiffuseTextures[0] = texture;
    }
    if (m.SphereIndex >= 0 && r.Textures[m.SphereIndex][0] != 0) {
      ReadModelTexture* sphere = AddTexture(r, r.Textures[m.SphereIndex], 0);
      if (sphere == nullptr) {
        LogPrintfUtf16(u"%sNo.%d の テクスチャオブジェクトの作成に失敗しました\n", kPrefix, i);
        return false;
      }
      out->SphereMapTexture = sphere;
      // The file's mode 1, multiply, becomes blend type 2 and its mode 2, add, becomes type 1. Any
      // other value becomes 3.
      out->SphereMapBlendType = m.SphereMode == 1 ? 2 : m.SphereMode == 2 ? 1 : 3;
    }
    if (m.FaceIndexCount != 0) mesh->Materials[mesh->MaterialCount++] = out;
  }
  return true;
}

// ------------------------------------------------------------------- morphs
bool BuildMorphs(PmxReader& r, ReadModelFrame* meshFrame, ReadModelMesh* mesh) {
  bool any = false;
  for (int32_t i = 0; i < r.MorphCount && !any; ++i) any = r.Morphs[i].Kind == 1;
  if (!any) return true;
  // Every morphed vertex once, at its first appearance.
  std::vector<int32_t> list;
  std::vector<uint8_t> listed(static_cast<size_t>(r.VertexCount), 0);
  for (int32_t i = 0; i < r.MorphCount; ++i) {
    const PmxFileMorph& m = r.Morphs[i];
    if (m.Kind != 1) continue;
    for (int32_t k = 0; k < m.OffsetCount; ++k) {
      int32_t v = m.Offsets[k].Index;
      // A vertex moved by two morphs, or twice by one, enters the list once, so the split gets no
      // duplicates.
      if (listed[v]) continue;
      listed[v] = 1;
      list.push_back(v);
    }
  }
  if (ModelLoader_SplitMorphMesh(r.Model, meshFrame, mesh, r.MaterialCount, list.data(),
                                 static_cast<int>(list.size()), kPrefix, &r.Split) < 0)
    return false;
  for (int32_t i = 0; i < r.MorphCount; ++i) {
    const PmxFileMorph& m = r.Morphs[i];
    if (m.Kind != 1) continue;
    ReadModelShape* shape = ReadModel_NewShapeW(r.Model, m.Name, meshFrame);
    if (shape == nullptr) {
      Fail(u"モーフオブジェクトの追加に失敗しました\n");
      return false;
    }
    shape->Mesh = r.Split.SkinMesh;
    shape->HasNormals = 0;
    shape->VertexCount = m.OffsetCount;
    shape->Vertices =
        static_cast<ReadModelShapeVertex*>(Alloc(r, sizeof(ReadModelShapeVertex) * static_cast<uint64_t>(m.OffsetCount)));
    if (shape->Vertices == nullptr) {
      Fail(u"モーフ頂点データを格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    for (int32_t k = 0; k < m.OffsetCount; ++k) {
      // The morph names vertices by their file number, while the shape needs their number in the
      // split-off mesh; VertexNew translates. Every vertex used here is in the list given to the
      // split.
      shape->Vertices[k].PositionIndex = r.Split.VertexNew[m.Offsets[k].Index];
      shape->Vertices[k].Position = Vector3F{m.Offsets[k].Values[0], m.Offsets[k].Values[1], m.Offsets[k].Values[2]};
    }
  }
  return true;
}

// Frees what the load took outside the model's allocation chain, after success and failure alike.
// Pointers are reset so that nothing here is freed twice.
void CleanUp(PmxReader& r) {
  ModelLoader_FreeMorphSplit(&r.Split);
  if (r.LoadBones != nullptr) {
    for (int32_t i = 0; i < r.BoneCount; ++i) {
      // Relies on BuildFrames having cleared the whole array: a bone that was not reached has a
      // null frame and no samples.
      if (r.LoadBones[i].Frame == nullptr) continue;  // never made
      TrackedFree(r.LoadBones[i].PhysicsMatrixSamples);
      TrackedFree(r.LoadBones[i].MovedMatrixSamples);
    }
    TrackedFree(r.LoadBones);
    r.LoadBones = nullptr;
  }
  TrackedFree(r.Iks);
  r.Iks = nullptr;
  TrackedFree(r.Physics.Bodies);
  TrackedFree(r.Physics.Joints);
  r.Physics.Bodies = nullptr;
  r.Physics.Joints = nullptr;
}

// Reads the entire file into records first and then builds the model from them, so the build steps
// can use the indices without checking them again. A failing step has logged its reason or left
// that to the function it called, and the result is -1.
int ReadAll(PmxReader& r) {
  ReadModel* model = r.Model;
  const ModelLoadSettings& settings = r.Source->Settings;
  if (!ReadHeader(r)) return -1;
  model->NarrowEncoding = KV_ENCODING_UTF16LE;
  model->AlwaysMakeNormals = 0;
  // This is the order of the sections in the file, where each starts at the end of the one before.
  // The checks need it as well: faces use the vertex count, materials the face and texture counts,
  // morphs the vertex, bone and material counts.
  if (!ReadVertices(r) || !ReadFaces(r) || !ReadTextures(r) || !ReadMaterials(r) || !ReadBones(r) ||
      !ReadMorphs(r) || !SkipDisplayFrames(r) || !ReadBodies(r) || !ReadJoints(r))
    return -1;

  ReadModelFrame* meshFrame = nullptr;
  ReadModelMesh* mesh = nullptr;
  if (!BuildFrames(r, &meshFrame) || !BuildMesh(r, meshFrame, &mesh)) return -1;

  if (settings.IgnoreIK == 0 && r.IkCount > 0) {
    r.Iks = static_cast<PmxLoadIk*>(TrackedAlloc(sizeof(PmxLoadIk) * static_cast<uint64_t>(r.IkCount), __FILE__, __LINE__));
    if (r.Iks == nullptr) {
      Fail(u"読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    BuildIkList(r);
  }
  // Physics needs both bodies and joints. Mode 1 leaves it out, mode 0 gives the block to the
  // motion baking below, and from mode 2 on it goes into the model. The block is built in that
  // last case too, because AddPhysicsToModel takes the bone of each body from it.
  if (settings.PhysicsMode != 1 && r.BodyCount > 0 && r.JointCount > 0) {
    if (!BuildPhysicsBlock(r)) return -1;
    if (settings.PhysicsMode >= 2 && !AddPhysicsToModel(r)) return -1;
  }
  // Materials come before morphs, so the mesh that is split already has its material table and the
  // material numbers of its faces.
  if (!BuildMaterials(r, mesh) || !BuildMorphs(r, meshFrame, mesh)) return -1;

  // Has to run before CleanUp, as it works on LoadBones, the IK list and the physics block.
  ModelLoader_RunPmxMotions(r.Source, model, r.LoadBones, r.BoneCount, r.IkList,
                            (r.Physics.Built && settings.PhysicsMode == 0) ? &r.Physics : nullptr);
  return 0;
}

}  // namespace

const WCHAR* ModelLoader_CentreBoneName() { return u"センター"; }

// Returns 0 on success, -2 when the image is not a PMX file at all, and -1 when it is one but
// cannot be loaded. On failure the model may be partly filled, and releasing it is left to the
// caller.
int ModelLoader_ReadPmxModel(const ModelLoadSource* source, ReadModel* model) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  // A negative size counts as 0 and is turned away by the test below, instead of becoming a huge
  // unsigned value.
  const uint64_t size = source->FileSize < 0 ? 0 : static_cast<uint64_t>(source->FileSize);
  if (image == nullptr || size < 4 || std::memcmp(image, "PMX ", 4) != 0) return -2;
  static const uint8_t kVersion[4] = {0x00, 0x00, 0x00, 0x40};
  if (size < 8 || std::memcmp(image + 4, kVersion, 4) != 0) {
    Fail(u"バージョン２．０ではありません\n");
    return -1;
  }
  model->DrawByMaterialOrder = 1;
  model->ReverseWinding = 0;
  // Names that the caller has already set are kept.
  if (model->FilePath == nullptr) model->FilePath = ModelLoader_CopyWide(source->FilePath);
  if (model->FileName == nullptr) model->FileName = ModelLoader_CopyWide(source->ModelName);
  PmxReader r{};
  r.Source = source;
  r.Model = model;
  r.Cursor = PmxCursor{image, image + size, false};
  int result = ReadAll(r);
  // Called whatever the result, so the steps of ReadAll can return at once without freeing
  // anything themselves.
  CleanUp(r);
  return result;
}

// Loads a PMX image into a temporary ReadModel and converts that into the final model, whose
// result is returned. The signature is tested first, so another format costs no model set-up.
// Failures of the reader, -2 included, come back as -1.
int ModelLoader_ReadPmx(const ModelLoadSource* source, int async) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  if (image == nullptr || source->FileSize < 4 || std::memcmp(image, "PMX ", 4) != 0) return -1;
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  int result = ModelLoader_ReadPmxModel(source, model.get());
  if (result == 0)
    result = ReadModel_ConvertToModelBase(&source->Settings, model.get(), source->Folder, source->FileCallbacks, async);
  else
    result = -1;
  // Reached on success and failure alike, since a failed read can leave the model partly filled.
  ReadModel_Release(model.get());
  return result;
}
