// The MV1 writer's value encodings on small hand-made records: flags and
// bytes against the quantisation formulas computed here, and areas that are
// too small.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KvModelMv1Encode.h"

namespace {

// Owns the bytes that the write area points into, so a copied Area would still write into the
// source's buffer. The 0xEE fill makes bytes that the writer never touched recognisable.
struct Area {
  std::vector<uint8_t> bytes;
  Mv1WriteArea area;
  explicit Area(size_t size = 4096) : bytes(size, 0xEE) {
    area.data = bytes.data();
    area.size = size;
  }
  uint8_t U8(size_t at) const { return bytes[at]; }
  // The runs are packed, so values can start at odd offsets, such as the time value at 1. Copying
  // the bytes avoids a misaligned read.
  uint16_t U16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, &bytes[at], 2);
    return v;
  }
  uint32_t U32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  float F32(size_t at) const {
    float v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
};

// A frame of positions with up to two weights each.
struct FrameFixture {
  ModelBaseFrame frame{};
  std::vector<uint8_t> positions;
  std::vector<ModelBaseNormal> normals;
  // Builds the records by hand: 12 bytes of position plus 8 for each weight slot, so two slots
  // give a stride of 28. The frame holds raw pointers into the fixture's own vectors, so the
  // fixture must outlive every use of it.
  FrameFixture(const std::vector<Vector3F>& at, int blend, const std::vector<std::vector<ModelBaseBoneWeight>>& weights,
               int bones) {
    frame.MaxBoneBlendCount = blend;
    frame.PositionStride = 12 + 8 * blend;
    frame.PositionCount = int(at.size());
    frame.UseSkinBoneCount = bones;
    positions.assign(at.size() * frame.PositionStride, 0);
    for (size_t i = 0; i < at.size(); i++) {
      auto* p = reinterpret_cast<ModelBasePosition*>(&positions[i * frame.PositionStride]);
      p->Position = at[i];
      // Slots beyond the given weights get bone -1, which marks them unused. An empty weights list
      // is accepted for any blend count.
      for (int j = 0; j < blend; j++)
        p->Weights[j] = j < int(weights.empty() ? 0 : weights[i].size()) ? weights[i][j] : ModelBaseBoneWeight{-1, 0};
    }
    frame.Positions = reinterpret_cast<ModelBasePosition*>(positions.data());
    normals.push_back(ModelBaseNormal{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}});
    normals.push_back(ModelBaseNormal{{-0.5f, 0.25f, 1}, {}, {}});
    frame.NormalCount = 2;
    // Taken after both push_back calls, since growing the vector may move its storage.
    frame.Normals = normals.data();
  }
};

TEST(Mv1Encode, SixteenBitPositionsAndFlatAxes) {
  FrameFixture f({{2, 1, -3}, {2, 4, 5}, {2, 2.5f, 0}}, 0, {}, 0);
  Area a;
  // The last three arguments choose byte normals, 16-bit positions and byte weights, in that
  // order. Here only the positions are switched, which shows as 8 in the flags.
  const uint16_t flags = MV1_WriteFrameVertexRun(&a.area, &f.frame, 0, 1, 0);
  EXPECT_EQ(flags, 2 | 4 | 8);
  // Each axis stores its minimum followed by its range, 8 bytes an axis, so the position codes
  // begin at 24. All x values are 2, which makes that range 0.
  const float mins[3] = {2, 1, -3}, ranges[3] = {0, 3, 8};
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(a.F32(8 * c), mins[c]);
    EXPECT_EQ(a.F32(8 * c + 4), ranges[c]);
  }
  for (int k = 0; k < 3; k++) {
    const float* p = &reinterpret_cast<const ModelBasePosition*>(&f.positions[k * 12])->Position.x;
    for (int c = 0; c < 3; c++) {
      // A flat axis must be written as 0, as its range can't be a divisor. For the third point y
      // gives (2.5 - 1) * 60000 / 3 = 30000 and z gives (0 + 3) * 60000 / 8 = 22500.
      const uint16_t want = ranges[c] == 0 ? 0 : uint16_t(int32_t((p[c] - mins[c]) * 60000.0f / ranges[c]));
      EXPECT_EQ(a.U16(24 + 6 * k + 2 * c), want) << k << " " << c;
    }
  }
  // Normals in 16 bits: trunc(v * 32767), signed.
  const size_t n = 24 + 18;
  EXPECT_EQ(int16_t(a.U16(n + 4)), 32767);
  // -16383.5 is cut towards zero to -16383, not rounded down.
  EXPECT_EQ(int16_t(a.U16(n + 6)), int16_t(int32_t(-0.5 * 32767)));
  EXPECT_EQ(a.area.fill % 4, 0u);
  // The run is padded to a multiple of four: 42 + 12 = 54 becomes 56.
  EXPECT_EQ(a.area.fill, (n + 12 + 3) / 4 * 4);
}

TEST(Mv1Encode, WeightsClampAndEndOnce) {
  struct Row {
    const char* what;
    int weights8;
    std::vector<ModelBaseBoneWeight> weights;
    std::vector<uint32_t> codes;  // bone, weight, ... as written; 0xFF/0xFFFF ends
  };
  // Weights are held to 0..1 before scaling, so 1.2 gives 255 and -0.5 gives 0. A vertex with a
  // free slot ends with 0xFF, while one that fills both slots has no end mark.
  const Row rows[] = {
      {"one bone, 8-bit", 1, {{0, 1.0f}}, {0, 255, 0xFF}},
      {"above one, 8-bit", 1, {{1, 1.2f}}, {1, 255, 0xFF}},
      {"negative", 1, {{0, -0.5f}}, {0, 0, 0xFF}},
      {"two full slots", 1, {{0, 0.5f}, {1, 0.5f}}, {0, uint32_t(int(0.5 * 255)), 1, uint32_t(int(0.5 * 255))}},
      {"16-bit", 0, {{1, 1.0f}}, {1, 65535, 0xFF}},
      {"16-bit third", 0, {{0, 1 / 3.0f}}, {0, uint32_t(int32_t(double(1 / 3.0f) * 65535.0)), 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FrameFixture f({{0, 0, 0}}, 2, {row.weights}, 2);
    Area a;
    const uint16_t flags = MV1_WriteFrameVertexRun(&a.area, &f.frame, 1, 0, row.weights8);
    EXPECT_EQ(flags & 8, 0);
    EXPECT_EQ((flags & 0x20) != 0, row.weights8 == 0);
    // The single position is stored as three plain floats, so the weights start at 12.
    size_t at = 12;
    for (size_t i = 0; i < row.codes.size(); i++) {
      // Entries alternate bone and weight. The end mark falls on a bone's place, so it is read as
      // one byte even when weights take two.
      const bool bone = i % 2 == 0;
      const bool wide = !bone && !row.weights8;
      EXPECT_EQ(wide ? a.U16(at) : a.U8(at), row.codes[i]) << i;
      at += wide ? 2 : 1;
    }
    // Then the normals in bytes: trunc(v * 127).
    EXPECT_EQ(int8_t(a.U8(at + 2)), 127);
    // The second normal follows three bytes after the first, and -63.5 is cut to -63.
    EXPECT_EQ(int8_t(a.U8(at + 3)), int8_t(int32_t(-0.5 * 127)));
  }
}

struct MeshFixture {
  ModelBaseFrame frame{};
  ModelBaseMesh mesh{};
  std::vector<uint8_t> vertices;
  // Only the diffuse colour varies with sameColours; the specular value is the same on each
  // vertex. The mesh points at the fixture's own frame and vertices, so it must be used in place.
  MeshFixture(int positions, const std::vector<std::array<float, 2>>& uvs, bool sameColours) {
    frame.PositionCount = positions;
    frame.NormalCount = 3;
    mesh.Container = &frame;
    mesh.UVSetCount = 1;
    mesh.UVUnitCount = 2;
    mesh.VertexStride = 28;
    mesh.VertexCount = int(uvs.size());
    vertices.assign(uvs.size() * 28, 0);
    for (size_t i = 0; i < uvs.size(); i++) {
      auto* v = reinterpret_cast<ModelBaseMeshVertex*>(&vertices[i * 28]);
      // Spreads the indices from 0 to the last position: 255 positions and three vertices give 0,
      // 127 and 254. With a single vertex the divisor becomes 1 instead of 0.
      v->PositionIndex = int(i) * (positions - 1) / int(uvs.size() > 1 ? uvs.size() - 1 : 1);
      v->NormalIndex = int(i % 3);
      v->DiffuseColor = sameColours ? 0xFF102030u : 0xFF000000u + uint32_t(i);
      v->SpecularColor = 7;
      v->OutlineScale = i == 1 ? 0.0f : 1.0f;
      v->UVs[0] = uvs[i][0];
      v->UVs[1] = uvs[i][1];
    }
    mesh.Vertices = reinterpret_cast<ModelBaseMeshVertex*>(vertices.data());
  }
};

TEST(Mv1Encode, MeshIndexWidthsCoordinatesAndColours) {
  struct Row {
    const char* what;
    int positions;
    std::vector<std::array<float, 2>> uvs;
    bool same;
    uint32_t flags;
  };
  // The low two flag bits tell the width of the position indices: 1, 2 and 3 mean 1, 2 and 4
  // bytes. The width follows the position count, so 256 positions already take two bytes though
  // the highest index is 255. 0x10 needs every coordinate within 0..1, and 0x20 needs one colour
  // pair shared by all vertices.
  const Row rows[] = {
      {"255 positions, unit coordinates", 255, {{0, 0}, {1, 1}, {0.5f, 0.25f}}, true, 0x40 | 1 | 1 << 2 | 0x10 | 0x20},
      {"256 positions", 256, {{0, 0}, {1, 1}, {0.5f, 0.25f}}, false, 0x40 | 2 | 1 << 2 | 0x10},
      {"a coordinate below 0", 10, {{0, 0}, {-0.001f, 1}, {0.5f, 0.25f}}, false, 0x40 | 1 | 1 << 2},
      {"70000 positions", 70000, {{0, 0}, {1, 0}}, true, 0x40 | 3 | 1 << 2 | 0x10 | 0x20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MeshFixture m(row.positions, row.uvs, row.same);
    Area a;
    EXPECT_EQ(MV1_WriteMeshVertexRun(&a.area, &m.mesh), row.flags);
    const size_t n = row.uvs.size();
    const int pw = (row.flags & 3) == 1 ? 1 : (row.flags & 3) == 2 ? 2 : 4;
    // A shared diffuse and specular pair is written once at the front, 8 bytes. Otherwise each
    // vertex has its own pair after the indices, which is skipped further down.
    size_t at = row.same ? 8 : 0;
    if (row.same) {
      EXPECT_EQ(a.U32(0), 0xFF102030u);
    }
    const auto* v1 = reinterpret_cast<const ModelBaseMeshVertex*>(&m.vertices[28]);
    // Vertex 1 is read because its index lies one element in, so a wrong width would show. With
    // 70000 positions it is 69999, which needs the full four bytes.
    const uint32_t p1 = pw == 1 ? a.U8(at + 1) : pw == 2 ? a.U16(at + 2) : a.U32(at + 4);
    EXPECT_EQ(p1, uint32_t(v1->PositionIndex));
    at += pw * n + n;  // positions, then byte normal indices
    if (!row.same) at += 8 * n;
    if (row.flags & 0x10) {
      // Two 16-bit coordinates make 4 bytes a vertex; as floats they make 8, hence the different
      // offsets for vertex 1.
      EXPECT_EQ(a.U16(at + 4), uint16_t(int32_t(double(row.uvs[1][0]) * 65535.0)));
      at += 4 * n;
    } else {
      EXPECT_EQ(a.F32(at + 8), row.uvs[1][0]);
      at += 8 * n;
    }
    EXPECT_EQ(a.U8(at), 0x02);  // vertex 1 has no outline
    // In the first row the outline byte lies at 8 + 3 + 3 + 12 = 26, so 27 bytes are padded to 28.
    EXPECT_EQ(a.area.fill, (at + 1 + 3) / 4 * 4);
  }
}

TEST(Mv1Encode, TriangleListWidths) {
  struct Row {
    const char* what;
    std::vector<int32_t> table;
    std::vector<uint16_t> indices;
    uint16_t flags;
  };
  // The largest table entry decides the width: 255 still fits a byte, 256 takes two bytes and
  // 70000 takes four.
  const Row rows[] = {
      {"bytes", {0, 255, 3}, {0, 1, 2}, 0},
      {"16-bit table", {0, 256, 3}, {0, 1, 2}, 1},
      {"32-bit table", {0, 70000, 300}, {0, 1, 2}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModelBaseTriangleList l{};
    l.VertexType = 1;
    l.UseBoneCount = 2;
    for (int k = 0; k < KV_MODEL_LIST_BONE_MAX; k++) l.UseBone[k] = k < 2 ? 5 + k : -1;
    std::vector<int32_t> table = row.table;
    std::vector<uint16_t> indices = row.indices;
    l.VertexCount = int(table.size());
    l.MeshVertexIndices = table.data();
    l.IndexCount = uint16_t(indices.size());
    l.Indices = indices.data();
    Area a;
    EXPECT_EQ(MV1_WriteTriangleListRun(&a.area, &l), row.flags);
    // The bone count and the two used bones come first as 16-bit values, 6 bytes in all. The
    // table's second entry is therefore at 6 plus its width: 7, 8 or 10.
    EXPECT_EQ(a.U16(0), 2);
    EXPECT_EQ(a.U16(2), 5);
    EXPECT_EQ(a.U16(4), 6);
    const int w = row.flags == 0 ? 1 : row.flags == 1 ? 2 : 4;
    const uint32_t second = w == 1 ? a.U8(7) : w == 2 ? a.U16(8) : a.U32(10);
    EXPECT_EQ(second, uint32_t(row.table[1]));
  }
  // Triangle indices of 256 or more take 16 bits.
  ModelBaseTriangleList l{};
  std::vector<int32_t> table(300, 0);
  std::vector<uint16_t> indices = {0, 1, 299};
  l.VertexCount = 300;
  l.MeshVertexIndices = table.data();
  l.IndexCount = 3;
  l.Indices = indices.data();
  Area a;
  EXPECT_EQ(MV1_WriteTriangleListRun(&a.area, &l), 4);
  // This list has no bone part, so its 300 byte-wide table entries start at 0 and the third index
  // is at 300 + 2 * 2.
  EXPECT_EQ(a.U16(300 + 4), 299);
}

struct Keys {
  ModelBaseAnimKeySet set{};
  std::vector<float> values, times;
  // An empty time list means a fixed interval from 0 by 1. The set points into the object's own
  // vectors, so it has to be used where it was built.
  Keys(uint8_t type, uint8_t dataType, std::vector<float> v, std::vector<float> t = {}) : values(v), times(t) {
    set.Type = type;
    set.DataType = dataType;
    const int per = type == 0 || type == 7 ? 4 : type == 1 ? 3 : type == 2 ? 12 : 1;
    // Types 3, 4 and 6 take their key count from the times. The others divide the floats by those
    // per key, so six floats of type 1 are two keys.
    set.KeyCount = type == 3 || type == 4 || type == 6 ? int(t.size()) : int(values.size()) / per;
    set.KeyValues = values.empty() ? nullptr : values.data();
    if (times.empty()) {
      set.TimeType = 0;
      set.StartTime = 0;
      set.UnitTime = 1;
    } else {
      set.TimeType = 1;
      set.KeyTimes = times.data();
    }
  }
};

TEST(Mv1Encode, KeySetFlagsAndRuns) {
  struct Row {
    const char* what;
    Keys keys;
    int keys16;
    uint16_t flags;
  };
  const float pi = 3.1415927f;
  // 0x1 replaces the count for a single key, and 0x8, 0x20 and 0x40 come together for the fixed
  // interval from 0 by 1. 0x100 marks 16-bit values; for angles it is joined by 0x400 when none is
  // negative, or by 0x200 otherwise. 0x80 goes with a time table when 16-bit keys are on.
  Row rows[] = {
      {"rotations in [0, pi] take the positive form", Keys(1, 0, {0, 0.5f, pi, 1, 2, 3}), 1,
       0x2 | 0x8 | 0x20 | 0x40 | 0x100 | 0x400},
      {"rotations below 0 take the signed form", Keys(1, 0, {0, -0.5f, 1, 1, 2, 3}), 1,
       0x2 | 0x8 | 0x20 | 0x40 | 0x100 | 0x200},
      {"one key: no count, no time", Keys(1, 10, {1, 2, 3}), 1, 0x1},
      {"one angle key", Keys(5, 1, {0.5f}), 1, 0x1 | 0x100 | 0x400},
      {"16-bit keys off", Keys(1, 10, {0, 1, 2, 3, 4, 5}, {0, 0.5f}), 0, 0x2},
      {"general values with a time table", Keys(1, 10, {0, 1, 2, 30, 4, 5}, {0, 0.5f}), 1, 0x2 | 0x80 | 0x100},
      {"a 1e9 span keeps floats", Keys(5, 10, {0, 1e13f}, {0, 1}), 1, 0x2 | 0x80},
      {"a -2e15 minimum keeps floats", Keys(5, 10, {-2e15f, 0}, {0, 1}), 1, 0x2 | 0x80},
      {"matrix keys stay floats", Keys(2, 20, std::vector<float>(24, 0.5f)), 1, 0x2 | 0x8 | 0x20 | 0x40},
      {"key type 3 writes times only", Keys(3, 20, {}, {0, 1, 2}), 1, 0x2 | 0x80},
  };
  // Only the flags are compared here; the bytes of three sets are read back afterwards.
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    Area a;
    EXPECT_EQ(MV1_WriteKeySetRun(&a.area, &row.keys.set, row.keys16), row.flags);
  }
  // Fixed interval from 0 by 1: the time part is the single 16-bit value 1.
  Area a;
  Keys steps(1, 10, {0, 0, 0, 1, 1, 1});
  ASSERT_EQ(MV1_WriteKeySetRun(&a.area, &steps.set, 0), 0x2 | 0x8 | 0x20 | 0x40);
  EXPECT_EQ(a.U8(0), 2);
  EXPECT_EQ(a.U16(1), 1);
  // The floats follow the count byte and the 16-bit interval directly, with no alignment, so the
  // second key starts 12 bytes after offset 3.
  EXPECT_EQ(a.F32(3), 0.0f);
  EXPECT_EQ(a.F32(3 + 12), 1.0f);
  // Positive angles: trunc(v * 65535 / 2 pi).
  Area b;
  Keys angles(1, 0, {0, 0.5f, pi, 1, 2, 3});
  MV1_WriteKeySetRun(&b.area, &angles.set, 1);
  // The count byte and the 16-bit interval come first, and this form needs no header before its
  // codes. An angle of 0.5 is written as 5215 and pi as 32767.
  const size_t values = 1 + 2;
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(b.U16(values + 2 * i), uint16_t(int32_t(angles.values[i] * 65535.0f / 6.2831855f))) << i;
  // General form: codes trunc((v - min) / unit) under the header of the run.
  Area c;
  Keys general(1, 10, {0, 1, 2, 30, 4, 5}, {0, 0.5f});
  MV1_WriteKeySetRun(&c.area, &general.set, 1);
  // One count byte, two bytes for the times' own minimum and unit, and two 16-bit times put the
  // value header at 7.
  const size_t header = 1 + 2 + 2 * 2;
  const float minimum = AnimKey16_DecodeMin(c.U8(header)), unit = AnimKey16_DecodeUnit(c.U8(header + 1));
  // Minimum and unit are stored as one byte each, so they only approximate the data. They must
  // still enclose it: a minimum above 0 would give negative codes, and too small a unit would push
  // 30 beyond the code range.
  EXPECT_LE(minimum, 0.0f);
  EXPECT_GE(unit * 60000.0f, 30.0f - minimum);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(c.U16(header + 2 + 2 * i), uint16_t(int32_t((general.values[i] - minimum) / unit))) << i;
}

TEST(Mv1Encode, AnAreaTooSmallIsLeftShortWithoutOverrun) {
  FrameFixture f({{1, 2, 3}, {4, 5, 6}}, 0, {}, 0);
  // The buffer has 40 bytes but the writer is told of 16. The remaining 24 act as a guard that
  // must keep its 0xEE.
  Area a(40);
  a.area.size = 16;
  MV1_WriteFrameVertexRun(&a.area, &f.frame, 0, 0, 0);
  // Running out of room is reported through the area, not by the flags: short_ is set and needed
  // is nonzero, while fill stays within the stated size.
  EXPECT_TRUE(a.area.short_);
  EXPECT_LE(a.area.fill, 16u);
  EXPECT_GT(a.area.needed, 0u);
  for (size_t i = 16; i < 40; i++) EXPECT_EQ(a.bytes[i], 0xEE) << i;
}

}  // namespace
