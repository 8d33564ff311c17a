// Animation of models read from the test-side MV1 writer: the 16-bit key
// codes, key lookup and slerp, attaching and detaching (slot growth, reuse,
// binding by position and by name, the supplying base kept alive), the
// evaluated world matrices against a reference evaluator written here from
// the formulas (double precision), blending, the settings of attachments,
// and the queries of key sets, animation sets, attachments and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;
using Anim = mv1test::Mv1Env;

// ---------------------------------------------------------------- key codes

TEST(AnimKeyCodes, MinimumTable) {
  struct Case {
    float value;
    uint8_t code;
  };
  // The code stands for a power of ten that is not above the value, so negative values move away
  // from zero: 0.5 gives 0x21, which decodes to 0.1, and -0.5 gives 0x60, which decodes to -1.
  // Both zeros and the tiny 1e-16 share 0x80.
  const Case cases[] = {{0.0f, 0x80}, {-0.0f, 0x80}, {1.0f, 0x00}, {10.0f, 0x01}, {3.7f, 0x00},
                        {-3.7f, 0x41}, {0.5f, 0x21}, {-0.5f, 0x60}, {0.01f, 0x22}, {1e-16f, 0x80},
                        {2e15f, 0x0F}, {-1.0f, 0x40}, {0.05f, 0x22}, {-0.05f, 0x61}};
  for (const Case& c : cases) EXPECT_EQ(MV1_EncodeKeyMinimum(c.value), c.code) << c.value;
  EXPECT_FLOAT_EQ(AnimKey16_DecodeMin(0x21), 0.1f);
  EXPECT_EQ(AnimKey16_DecodeMin(0x60), -1.0f);
  EXPECT_EQ(AnimKey16_DecodeMin(0x80), 0.0f);
  EXPECT_EQ(AnimKey16_DecodeMin(0x81), 0.0f) << "bit 7 gives 0 whatever the other bits";
}

TEST(AnimKeyCodes, UnitTable) {
  struct Case {
    float value;
    uint8_t code;
  };
  // Units round the other way, up to one leading digit: 1/60000 is about 1.67e-5 and decodes to
  // 2e-5, 150 decodes to 200, and 3 stays exact. Zero and negative units give code 0, and 2e8
  // takes the top code.
  const Case cases[] = {{1.0f / 60000.0f, 0xD2}, {0.25f, 0x93}, {3.0f, 0x03}, {150.0f, 0x22}, {0.0f, 0}, {-1.0f, 0},
                        {2e8f, 0xFF}};
  for (const Case& c : cases) EXPECT_EQ(MV1_EncodeKeyUnit(c.value), c.code) << c.value;
  EXPECT_FLOAT_EQ(AnimKey16_DecodeUnit(0xD2), 2e-5f);
  EXPECT_EQ(AnimKey16_DecodeUnit(0x03), 3.0f);
  EXPECT_EQ(AnimKey16_DecodeUnit(0x22), 200.0f);
}

TEST(AnimKeyCodes, RandomValuesKeepTheirBounds) {
  // The fixed seed makes a failure repeatable. Drawing the exponent rather than the value gives
  // small and large magnitudes equal weight.
  std::mt19937 rng(71);
  std::uniform_real_distribution<float> exponent(-14, 14), unitExponent(-7, 8.2f);
  for (int i = 0; i < 100000; i++) {
    const float magnitude = std::pow(10.0f, exponent(rng));
    const float v = (rng() & 1) ? magnitude : -magnitude;
    // The bound holds for both signs: the decoded minimum may lie below the value but not above
    // it.
    ASSERT_LE(AnimKey16_DecodeMin(MV1_EncodeKeyMinimum(v)), v) << v;
    const float u = std::pow(10.0f, unitExponent(rng));
    const uint8_t code = MV1_EncodeKeyUnit(u);
    // Exponents reach 8.2, about 1.58e8, so some draws exceed the limit and must give the top
    // code. Below it the decoded unit may not fall short of the input, apart from a relative 1e-6
    // for float rounding.
    if (u > 1.4e8f) {
      ASSERT_EQ(code, 0xFF) << u;
    } else {
      ASSERT_GE(AnimKey16_DecodeUnit(code), u * (1 - 1e-6f)) << u;
    }
  }
}

// ---------------------------------------------------------------- key lookup and slerp

TEST(AnimKeyLookup, UniformAndTableTimes) {
  // TimeType stays 0, which means evenly spaced keys, here at 1.0, 1.5, 2.0 and 2.5. Time 1.75
  // lies 1.5 units after the start, so the answer is key 1 with rate 0.5. Times outside the range
  // give the nearest end key with rate 0.
  ModelBaseAnimKeySet uniform = {};
  uniform.KeyCount = 4;
  uniform.StartTime = 1.0f;
  uniform.UnitTime = 0.5f;
  float rate;
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&uniform, 0.0f, &rate), 0);
  EXPECT_EQ(rate, 0.0f);
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&uniform, 1.75f, &rate), 1);
  EXPECT_FLOAT_EQ(rate, 0.5f);
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&uniform, 10.0f, &rate), 3);
  EXPECT_EQ(rate, 0.0f);
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&uniform, std::nanf(""), &rate), 0) << "a time that is not a number gives key 0";
  // A unit of 0 would be a division by zero; the lookup has to answer key 0 with rate 0 instead.
  uniform.UnitTime = 0.0f;
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&uniform, 5.0f, &rate), 0);
  EXPECT_EQ(rate, 0.0f);

  float times[] = {0, 10, 20};
  ModelBaseAnimKeySet table = {};
  table.TimeType = 1;
  table.KeyCount = 3;
  table.KeyTimes = times;
  struct Case {
    float t;
    int index;
    float rate;
  };
  // Time 15 is halfway from key 1 to key 2. A time equal to a key's own, such as 10, belongs to
  // that key with rate 0, not to the end of the span before it.
  for (Case c : {Case{15, 1, 0.5f}, Case{25, 2, 0}, Case{-5, 0, 0}, Case{10, 1, 0}, Case{0, 0, 0}}) {
    EXPECT_EQ(MV1_FindAnimKeyAndRate(&table, c.t, &rate), c.index) << c.t;
    EXPECT_FLOAT_EQ(rate, c.rate) << c.t;
  }
  float twoFour[] = {2, 4};
  table.KeyTimes = twoFour;
  table.KeyCount = 2;
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&table, 1.0f, &rate), 0);
  EXPECT_EQ(rate, 0.0f);
  // Among equal times the last key wins, so the index is 2 and not 0.
  float equal[] = {3, 3, 3};
  table.KeyTimes = equal;
  table.KeyCount = 3;
  EXPECT_EQ(MV1_FindAnimKeyAndRate(&table, 3.0f, &rate), 2);
  EXPECT_EQ(rate, 0.0f) << "equal neighbouring times divide by nothing";
  // An incremental search from a stale start finds the same key.
  std::vector<float> many(50);
  for (int i = 0; i < 50; i++) many[i] = float(i) * 2;
  table.KeyTimes = many.data();
  table.KeyCount = 50;
  // The fourth argument is the key at which the search starts. Keys lie at 0, 2, 4 up to 98, so
  // starting at 49 for time 0.5 forces a backward walk and starting at 0 for 97.9 a forward one,
  // to key 48. Time 200 is capped at key 49.
  for (int start : {0, 10, 49})
    for (float t : {0.5f, 33.0f, 97.9f, 200.0f}) EXPECT_EQ(MV1_FindAnimKeyIndex(&table, t, 0, start, 0), std::min(49, int(t / 2)));
}

TEST(AnimKeyLookup, Slerp) {
  // A quaternion holds half the angle, so b turns 1 radian about z, and halfway between a and b
  // the z part is sin(0.25).
  const QuaternionF a{0, 0, 0, 1}, b{0, 0, std::sin(0.5f), std::cos(0.5f)};
  QuaternionF out;
  QuaternionF_Slerp(&a, &b, 0.0f, &out);
  EXPECT_EQ(out.w, 1.0f);
  QuaternionF_Slerp(&a, &a, 0.7f, &out);
  EXPECT_EQ(out.w, 1.0f);
  // The negated quaternion is the same rotation, but its angle to a is pi, whose sine is 0; the
  // usual slerp weights would divide by it.
  const QuaternionF negated{-a.x, -a.y, -a.z, -a.w};
  QuaternionF_Slerp(&a, &negated, 0.5f, &out);
  EXPECT_EQ(out.w, 1.0f) << "dot -1 gives q0";
  QuaternionF_Slerp(&a, &b, 0.5f, &out);
  EXPECT_NEAR(out.z, std::sin(0.25), 1e-5);
  EXPECT_NEAR(out.w, std::cos(0.25), 1e-5);
  // The shorter arc through -q1.
  const QuaternionF far{0, 0, -std::sin(0.5f), -std::cos(0.5f)};
  // This quaternion is b with its sign turned and so the same rotation, which is why the midpoint
  // must match the one found for b.
  QuaternionF_Slerp(&a, &far, 0.5f, &out);
  EXPECT_NEAR(out.z, std::sin(0.25), 1e-5);
  EXPECT_NEAR(out.w, std::cos(0.25), 1e-5);
}

// ---------------------------------------------------------------- the skeleton

constexpr float kPi = 3.14159265f;

// Twenty frames on three levels: a root, four arms and fifteen hands (3, 3,
// 3 and 6); pre- and post-rotations, rotation orders and scales vary. The
// last hand holds a mesh with two shapes.
mv1w::Model Skeleton() {
  mv1w::Model m;
  auto frame = [&m](int parent, int i) {
    mv1w::Frame f;
    f.name = "f" + std::to_string(i);
    f.parent = parent;
    f.translate = V(0.3f * float(i % 3), 0.5f, -0.2f * float(i % 2));
    f.rotate = V(0.05f * float(i % 5), -0.03f * float(i % 4), 0.07f * float(i % 3));
    f.order = i % 6;
    // Flag 4 enables the pre-rotation and flag 8 the post-rotation, as the reference evaluator
    // reads them. Frames 1, 5, 9, 13 and 17 get the first, frames 2, 7, 12 and 17 the second, so
    // frame 17 tests both together.
    if (i % 4 == 1) {
      f.flags |= 4;
      f.pre = V(0.1f, 0.2f, -0.1f);
    }
    if (i % 5 == 2) {
      f.flags |= 8;
      f.post = V(-0.2f, 0.1f, 0.3f);
    }
    m.frames.push_back(f);
    return int(m.frames.size()) - 1;
  };
  int root = frame(-1, 0);
  const int hands[4] = {3, 3, 3, 6};
  // Each arm is added just before its own hands, so the arms land at 1, 5, 9 and 13 and parents
  // precede their children. ReferenceWorlds depends on that order, and the tests below use these
  // indices as literals.
  for (int a = 0; a < 4; a++) {
    int arm = frame(root, int(m.frames.size()));
    for (int h = 0; h < hands[a]; h++) frame(arm, int(m.frames.size()));
  }
  // Frame 19 is the last of the 20. The reference stays valid because no frame is added after
  // this.
  mv1w::Frame& last = m.frames[19];
  last.positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  last.normals = {{0, 0, 1}};
  m.materials.resize(1);
  mv1w::Mesh mesh;
  mesh.frame = 19;
  mesh.shapeFlag = 1;
  for (uint32_t i = 0; i < 3; i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.uv = {0, 0};
    mesh.vertices.push_back(v);
  }
  mv1w::List l;
  l.meshVertices = {0, 1, 2};
  l.indices = {0, 1, 2};
  mesh.lists.push_back(l);
  m.meshes.push_back(mesh);
  // "open" moves vertex 1, while "close" has no vertex data. The key sets drive "close", shape 1,
  // so its rate can be checked while "open", shape 0, stays without keys.
  m.shapes = {{"open", 19, {{0, {{1, V(0, 1, 0), V(0, 0, 0)}}}}}, {"close", 19, {}}};
  return m;
}

// Key-set helpers (float keys, times uniform from 0 by 1 or in a table).
mv1w::KeySet Keys(uint8_t type, uint8_t dataType, std::vector<float> values, std::vector<float> times = {}) {
  mv1w::KeySet k;
  k.type = type;
  k.dataType = dataType;
  // Numbers stored per key: 4 for the quaternion types 0 and 7, 3 for vectors, 12 for matrices and
  // otherwise 1. Fifteen values of type 1 therefore make five keys.
  const int per = type == 0 || type == 7 ? 4 : type == 1 ? 3 : type == 2 ? 12 : 1;
  k.count = uint32_t(values.size() / per);
  k.values = values;
  // Flag 8 marks evenly spaced keys, and then start and unit replace the table. A table passed in
  // needs one time per key, since KeyAt reads count entries from it.
  if (times.empty()) {
    k.flags = 8;
    k.start = 0;
    k.unit = 1;
  } else {
    k.times = times;
  }
  return k;
}

// One set of component keys on many frames, the matrix and shape keys on a
// few: every key and data type that the evaluation knows.
void AddComponentSet(mv1w::Model& m, const char* name, uint32_t flags) {
  // The index is taken before the set is appended, so it names the new set.
  const int set = int(m.animSets.size());
  m.animSets.push_back({name, 4.0f, flags});
  // An animation refers to its key sets by first index and count. They must therefore sit side by
  // side in m.keySets, and the first index has to be read before they are appended.
  auto anim = [&m, set](int frame, std::vector<mv1w::KeySet> sets) {
    mv1w::Anim a;
    a.set = set;
    a.frame = frame;
    a.firstKeySet = int(m.keySets.size());
    a.keySetCount = int(sets.size());
    for (auto& k : sets) m.keySets.push_back(k);
    m.anims.push_back(a);
  };
  // Translation keys at times 0 to 4: (0,0,0), (1,2,0), (1,2.5,-1), (0.5,2,-1) and (0,0,0).
  // Several tests expect these numbers directly. The scale runs beside them from a two-entry time
  // table, so one frame mixes both kinds of timing.
  anim(0, {Keys(1, 10, {0, 0, 0, 1, 2, 0, 1, 2.5f, -1, 0.5f, 2, -1, 0, 0, 0}),
           Keys(1, 5, {1, 1, 1, 1.5f, 1, 0.5f}, {0, 4})});
  anim(1, {Keys(1, 0, {0, 0, 0, 0.5f, -0.3f, 0.2f, 1.0f, 0.1f, 0.4f}, {0, 1.5f, 4})});
  // Single-axis keys: data types 1 to 3 turn about x, y and z, and 11 to 13 move along them. Key
  // counts and timings differ between the sets, so each needs its own lookup.
  anim(2, {Keys(5, 1, {0, 0.6f, 1.1f}), Keys(5, 2, {0.2f, -0.4f}, {0, 3}), Keys(5, 3, {0.3f, 0.3f, 0.9f, 0.2f}),
           Keys(5, 11, {1, 2, 3, 4, 5}), Keys(5, 12, {0, -1}, {1, 2}), Keys(5, 13, {0.5f, 0.25f})});
  // Data types 6 to 8 scale x, y and z separately.
  anim(3, {Keys(5, 6, {1, 2, 1}), Keys(5, 7, {1, 0.5f}, {0, 4}), Keys(5, 8, {1, 1.5f, 2})});
  const float h = std::sin(0.4f), c = std::cos(0.4f);
  // Type 0 here and type 7 on the next frame store the same four numbers per key but are turned
  // into matrices in transposed forms, so both need a frame.
  anim(5, {Keys(0, 21, {0, 0, 0, 1, h, 0, 0, c, 0, h, 0, c})});
  anim(6, {Keys(7, 22, {0, 0, 0, 1, 0, 0, h, c, h * 0.6f, h * 0.8f, 0, c}, {0, 2, 4})});
  anim(9, {Keys(0, 21, {0, 0, 0, 1, 0, 0, 0, 1})});  // a constant identity quaternion
  std::vector<float> matrices;
  for (int k = 0; k < 3; k++) {
    const float a = 0.3f * float(k);
    // Three rows of a turn about z by 0.3 radians per key, then a translation of (k, 1, 0). At
    // time 1.5 the interpolated x translation is therefore 1.5.
    const float values[12] = {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1, float(k), 1, 0};
    matrices.insert(matrices.end(), values, values + 12);
  }
  anim(10, {Keys(2, 20, matrices)});
  anim(19, {Keys(5, 18, {0, 1, 0.5f}), Keys(1, 10, {0, 0, 0, 0.2f, 0.2f, 0.2f})});
  // Frame 19's two key sets were appended last, so the second from the end is the shape one, and
  // it is pointed at "close". Another key set on that frame, or an animation after it, would shift
  // this index.
  m.keySets[m.keySets.size() - 2].shape = 1;
}

// A set whose rotation jumps by more than pi/2 between two keys.
void AddJumpSet(mv1w::Model& m) {
  const int set = int(m.animSets.size());
  m.animSets.push_back({"jump", 2.0f, 0});
  // The first key-set index is read before the two appends below; b does the same for its own.
  mv1w::Anim a{set, 4, int(m.keySets.size()), 2};
  // The x angle goes 0, 2.0, 2.2. From time 0 up to 1 the keys are 2.0 apart, more than pi/2, but
  // between 1 and 2 only 0.2. At time 2 the last key pairs with key 0 and the gap is 2.2, so one
  // run through the set visits both evaluation paths.
  m.keySets.push_back(Keys(1, 0, {0, 0, 0, 2.0f, 0, 0, 2.2f, 0.1f, 0}));
  m.keySets.push_back(Keys(1, 10, {0, 0, 0, 1, 1, 1, 2, 2, 2}));
  m.anims.push_back(a);
  // Frame 7 has y translation keys and no rotation, which shows whether a jump in frame 4 affects
  // the attachment's other targets.
  mv1w::Anim b{set, 7, int(m.keySets.size()), 1};
  m.keySets.push_back(Keys(5, 12, {0, 1, 2}));
  m.anims.push_back(b);
}

mv1w::Model AnimatedSkeleton() {
  mv1w::Model m = Skeleton();
  // Tests address the sets by position: 0 walk, 1 add, 2 blend, 3 jump. In the evaluator below
  // flag 1 means additive and flag 2 asks for the matrix path. The first nine entries of anims
  // belong to walk, and the query tests index them.
  AddComponentSet(m, "walk", 4);
  AddComponentSet(m, "add", 1);
  AddComponentSet(m, "blend", 2);
  AddJumpSet(m);
  return m;
}

// ---------------------------------------------------------------- the reference evaluator (double)

// Rotations of animated frames (table sines); the rest pose uses RestEuler.
Matrix4D Euler(const double* v, int order, bool inverse = false) { return mv1test::EulerD(v, order, inverse, true); }
Matrix4D RestEuler(const double* v, int order, bool inverse = false) { return mv1test::EulerD(v, order, inverse); }
Matrix4D Scale(const double* s) {
  Matrix4D m;
  Mat_MakeScalingD(&m, s[0], s[1], s[2]);
  return m;
}
Matrix4D Translate(const double* t) {
  Matrix4D m;
  Mat_MakeTranslationD(&m, t[0], t[1], t[2]);
  return m;
}
// Row-vector 3x3 from a three-row form (m[r][c] for rows r of the 3x4).
Matrix4D From3x3(const double r[3][3], const double* t) {
  // The rotation is transposed on the way in, because row vectors keep their translation in the
  // bottom row. A null t leaves the translation at zero.
  Matrix4D m = Mat_IdentityD();
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) m.m[j][i] = r[i][j];
    m.m[3][i] = t ? t[i] : 0;
  }
  return m;
}

// The key at or before a time, and how far that time lies towards the next key, from 0 up to 1.
struct RefKey {
  int j;
  double f;
};
RefKey KeyAt(const mv1w::KeySet& k, double t) {
  // With the table (0, 1.5, 4) and time 0.75 this gives key 0 and fraction 0.5. The table scan
  // runs through the whole list, so the last of several equal times wins.
  const int n = int(k.count);
  int j = 0;
  if (k.flags & 8) {
    j = int(std::floor((t - k.start) / k.unit));
  } else {
    for (int i = 0; i < n; i++)
      if (k.times[i] <= t) j = i;
  }
  // A time before the first key or past the last gives an index outside the list, so it is clamped
  // before a time or value is read with it.
  j = std::max(0, std::min(n - 1, j));
  // The last key has no successor in time, so its fraction is 0.
  if (j == n - 1) return {j, 0.0};
  const double t0 = (k.flags & 8) ? k.start + j * k.unit : k.times[j];
  const double t1 = (k.flags & 8) ? k.start + (j + 1) * k.unit : k.times[j + 1];
  // Before the first key the fraction would be negative and extrapolate backwards; it is held at
  // 0.
  return {j, std::max(0.0, (t - t0) / (t1 - t0))};
}
double Value(const mv1w::KeySet& k, const RefKey& r, int per, int e) {
  const double a = k.values[r.j * per + e];
  // The last key takes key 0 as its partner. Its fraction is 0, so the partner adds nothing and
  // merely keeps the index in range.
  const double b = k.values[(r.j + 1 < int(k.count) ? r.j + 1 : 0) * per + e];
  return a + (b - a) * r.f;
}
void Slerp(const double* a, const double* b, double t, double* out) {
  double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // Parallel and opposite quaternions leave sin(th) at 0, so the first one is returned without
  // dividing.
  if (1 - d * d <= 0 || d >= 1) {
    for (int i = 0; i < 4; i++) out[i] = a[i];
    return;
  }
  double sign = 1, th = std::acos(d);
  // A negative dot product means an angle above pi/2. Turning the sign of b keeps its rotation but
  // takes the shorter arc.
  if (d < 0 && th > M_PI / 2) th = std::acos(-d), sign = -1;
  for (int i = 0; i < 4; i++) out[i] = (a[i] * std::sin((1 - t) * th) + sign * b[i] * std::sin(t * th)) / std::sin(th);
}

// Three-row form of a row-vector rotation, and back.
void Rows(const Matrix4D& m, double r[3][3]) {
  // Undoes the transposition of From3x3, so a matrix can go through both and come back unchanged.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = m.m[j][i];
}

// The matrix path: rotations interpolated as matrices (or sines and
// cosines per axis), pre- and post-rotation, rows made orthonormal, scale.
Matrix4D ReferenceMatrixPath(const mv1w::Model& m, const mv1w::Frame& f, const mv1w::Anim& anim, double t) {
  // Keys overwrite these starting values, and components without keys keep the frame's own. The
  // additive flag has no effect on this path.
  double tr[3] = {f.translate.x, f.translate.y, f.translate.z}, sc[3] = {f.scale.x, f.scale.y, f.scale.z};
  const double start[3] = {f.rotate.x, f.rotate.y, f.rotate.z};
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The loop just gathers the two keys and the fraction of each kind. The rotation is chosen
  // afterwards by rank: Euler vector, quaternion, single axes, then the frame's own angles. The
  // order of the key sets therefore does not decide between kinds.
  bool vector = false, quaternion = false, axis[3] = {false, false, false};
  int form = 0;
  double va[3], vb[3], vf = 0, qa[4], qb[4], qf = 0, aa[3], ab[3], af[3];
  for (int i = 0; i < anim.keySetCount; i++) {
    const mv1w::KeySet& k = m.keySets[anim.firstKeySet + i];
    const RefKey key = KeyAt(k, t);
    const int next = key.j + 1 < int(k.count) ? key.j + 1 : 0;
    if (k.type == 0 || k.type == 7) {
      for (int e = 0; e < 4; e++) qa[e] = k.values[key.j * 4 + e], qb[e] = k.values[next * 4 + e];
      qf = key.f, quaternion = true, form = k.type;
    } else if (k.type == 1 && k.dataType == 0) {
      for (int e = 0; e < 3; e++) va[e] = k.values[key.j * 3 + e], vb[e] = k.values[next * 3 + e];
      vf = key.f, vector = true;
    } else if (k.type == 1 && (k.dataType == 5 || k.dataType == 10)) {
      for (int e = 0; e < 3; e++) (k.dataType == 5 ? sc : tr)[e] = Value(k, key, 3, e);
    } else if (k.type == 5 && k.dataType >= 1 && k.dataType <= 3) {
      // Single-axis sets may have different key times, so each axis keeps its own pair and
      // fraction.
      const int a = k.dataType - 1;
      aa[a] = k.values[key.j], ab[a] = k.values[next], af[a] = key.f, axis[a] = true;
    } else if (k.type == 5 && k.dataType >= 6 && k.dataType <= 13 && k.dataType != 9 && k.dataType != 10) {
      (k.dataType <= 8 ? sc : tr)[k.dataType <= 8 ? k.dataType - 6 : k.dataType - 11] = Value(k, key, 1, 0);
    }
  }
  // Blending entry by entry does not give a rotation in general: the rows shrink and may lose
  // their right angles, which is repaired further down.
  auto lerpRows = [&r](const double a[3][3], const double b[3][3], double f) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) r[i][j] = a[i][j] + (b[i][j] - a[i][j]) * f;
  };
  auto transposedQ = [](const double* q, double out[3][3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // This is the transpose of the matrix built for type 7 below, so equal numbers turn the
    // opposite way. The squares are written out in full and need no unit length, unlike the other
    // form.
    const double v[3][3] = {{w * w + x * x - y * y - z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y},
                            {2 * x * y - 2 * w * z, w * w - x * x + y * y - z * z, 2 * y * z + 2 * w * x},
                            {2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, w * w - x * x - y * y + z * z}};
    std::memcpy(out, v, sizeof(v));
  };
  if (vector) {
    double a[3][3], b[3][3];
    Rows(Euler(va, 0), a);
    Rows(Euler(vb, 0), b);
    lerpRows(a, b, vf);
  } else if (quaternion && form == 0) {
    double a[3][3], b[3][3];
    transposedQ(qa, a);
    transposedQ(qb, b);
    lerpRows(a, b, qf);
  } else if (quaternion) {
    // Type 7 interpolates the quaternion first and makes one matrix from the result, whereas type
    // 0 above blends two finished matrices.
    double q[4];
    Slerp(qa, qb, qf, q);
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double v[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (z * z + x * x), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    std::memcpy(r, v, sizeof(v));
  } else if (axis[0] || axis[1] || axis[2]) {
    Matrix4D product = Mat_IdentityD();
    for (int a = 0; a < 3; a++) {  // order 0: x, then y, then z
      double sn, cs;
      if (axis[a]) {
        // Sines and cosines are interpolated, not the angle. Halfway from 0 to 0.6 the sine is
        // about 0.282, where the sine of 0.3 would be 0.296.
        const double a0 = mv1test::TableAngleD(aa[a]), a1 = mv1test::TableAngleD(ab[a]);
        sn = std::sin(a0) + (std::sin(a1) - std::sin(a0)) * af[a];
        cs = std::cos(a0) + (std::cos(a1) - std::cos(a0)) * af[a];
      } else {
        // An axis without keys still takes part, with the frame's own angle.
        const double a0 = mv1test::TableAngleD(start[a]);
        sn = std::sin(a0), cs = std::cos(a0);
      }
      double rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      const int i = (a + 1) % 3, j = (a + 2) % 3;  // the plane the axis turns
      rows[i][i] = cs, rows[j][j] = cs;
      rows[i][j] = -sn, rows[j][i] = sn;
      product = Mat_ProductD(product, From3x3(rows, nullptr));
    }
    Rows(product, r);
  } else if (!(start[0] == 0 && start[1] == 0 && start[2] == 0)) {
    Rows(Euler(start, 0), r);
  }
  Matrix4D rotation = From3x3(r, nullptr);
  const double pre[3] = {f.pre.x, f.pre.y, f.pre.z}, post[3] = {f.post.x, f.post.y, f.post.z};
  // With row vectors the left factor acts first, so the order is inverse post-rotation, keyed
  // rotation, pre-rotation. Both use order 0 here, whatever the frame's own order is.
  if (f.flags & 4) rotation = Mat_ProductD(rotation, Euler(pre, 0));
  if (f.flags & 8) rotation = Mat_ProductD(Euler(post, 0, true), rotation);
  Rows(rotation, r);
  auto normalize = [](double* v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; i++) v[i] /= l;
  };
  // Row 2 keeps its direction and is made unit length. Row 0 becomes row 1 x row 2, normalised,
  // and row 1 is then row 2 x row 0, which needs no normalising. The order matters: row 0 must
  // read the old row 1 before it is replaced.
  normalize(r[2]);
  r[0][0] = r[1][1] * r[2][2] - r[1][2] * r[2][1];
  r[0][1] = r[1][2] * r[2][0] - r[1][0] * r[2][2];
  r[0][2] = r[1][0] * r[2][1] - r[1][1] * r[2][0];
  normalize(r[0]);
  r[1][0] = r[2][1] * r[0][2] - r[2][2] * r[0][1];
  r[1][1] = r[2][2] * r[0][0] - r[2][0] * r[0][2];
  r[1][2] = r[2][0] * r[0][1] - r[2][1] * r[0][0];
  // Scaling has to come after the rows are normalised, which would remove it. Multiplying columns
  // here equals putting the scale before the rotation in the row-vector product.
  if (!(sc[0] == 1 && sc[1] == 1 && sc[2] == 1))
    for (int i = 0; i < 3; i++) r[i][0] *= sc[0], r[i][1] *= sc[1], r[i][2] *= sc[2];
  return From3x3(r, tr);
}

// The local matrix that one set gives a frame at time t, or the rest matrix.
Matrix4D ReferenceLocal(const mv1w::Model& m, int set, int frame, double t, bool matrixPath) {
  const mv1w::Frame& f = m.frames[frame];
  double tr[3] = {f.translate.x, f.translate.y, f.translate.z}, sc[3] = {f.scale.x, f.scale.y, f.scale.z};
  double ro[3] = {f.rotate.x, f.rotate.y, f.rotate.z}, q[4] = {f.quaternion[0], f.quaternion[1], f.quaternion[2], f.quaternion[3]};
  const mv1w::Anim* anim = nullptr;
  for (const mv1w::Anim& a : m.anims)
    if (a.set == set && a.frame == frame) anim = &a;
  if (anim == nullptr) {
    // The rest pose multiplies scale, pre-rotation, own rotation, inverse post-rotation and
    // translation, in the frame's own order. The animated branches place the post-rotation first
    // and the pre-rotation last, so the two products must not be merged.
    Matrix4D local = Scale(sc);
    if (f.flags & 4) local = Mat_ProductD(local, RestEuler(std::vector<double>{f.pre.x, f.pre.y, f.pre.z}.data(), f.order));
    local = Mat_ProductD(local, RestEuler(ro, f.order));
    if (f.flags & 8) local = Mat_ProductD(local, RestEuler(std::vector<double>{f.post.x, f.post.y, f.post.z}.data(), f.order, true));
    return Mat_ProductD(local, Translate(tr));
  }
  if (matrixPath) return ReferenceMatrixPath(m, f, *anim, t);
  // Additive keys are added to the frame's own values instead of replacing them. Frame 0 rests at
  // (0, 0.5, 0), so its key (1, 2, 0) at time 1 gives (1, 2.5, 0). Quaternion and matrix keys
  // replace even in an additive set.
  const bool additive = (m.animSets[set].flags & 1) && !matrixPath;
  int form = -1;
  bool hasMatrix = false;
  double keyMatrix[12];
  for (int i = 0; i < anim->keySetCount; i++) {
    const mv1w::KeySet& k = m.keySets[anim->firstKeySet + i];
    RefKey r = KeyAt(k, t);
    if (k.type == 0 || k.type == 7) {
      double a[4], b[4];
      for (int e = 0; e < 4; e++) a[e] = k.values[r.j * 4 + e], b[e] = k.values[(r.j + 1 < int(k.count) ? r.j + 1 : 0) * 4 + e];
      Slerp(a, b, r.f, q);
      form = k.type;
    } else if (k.type == 1) {
      double* target = k.dataType == 0 ? ro : k.dataType == 5 ? sc : tr;
      for (int e = 0; e < 3; e++) target[e] = (additive ? target[e] : 0) + Value(k, r, 3, e);
    } else if (k.type == 5 && k.dataType != 18) {
      // The data type selects the target and its axis: 2 is rotation y, 7 scale y and 13
      // translation z. Type 18 holds shape rates and has been kept out, as it does not affect the
      // matrix.
      const int dt = k.dataType;
      double* target = dt <= 3 ? ro : dt <= 8 ? sc : tr;
      const int axis = dt <= 3 ? dt - 1 : dt <= 8 ? dt - 6 : dt - 11;
      target[axis] = (additive ? target[axis] : 0) + Value(k, r, 1, 0);
    } else if (k.type == 2) {
      for (int e = 0; e < 12; e++) keyMatrix[e] = Value(k, r, 12, e);
      hasMatrix = true;
    }
  }
  if (hasMatrix && !matrixPath) {
    Matrix4D out = Mat_IdentityD();
    // Twelve values form four rows of three, the last being the translation. Matrix keys stand for
    // the whole local matrix, so other keys, scale and pre- and post-rotation are ignored.
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) out.m[r][c] = keyMatrix[3 * r + c];
    return out;
  }
  const double zero[3] = {0, 0, 0};
  const double pre[3] = {f.pre.x, f.pre.y, f.pre.z}, post[3] = {f.post.x, f.post.y, f.post.z};
  Matrix4D rotation;
  // An exact identity quaternion counts as no quaternion at all, and the Euler branch with the
  // frame's angles is used. That happens throughout for frame 9 and at time 0 for frames 5 and 6.
  const bool identityQ = q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 1;
  if (!identityQ && form >= 0) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    double r3[3][3] = {{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y},
                       {2 * x * y + 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x},
                       {2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, 1 - 2 * x * x - 2 * y * y}};
    if (form == 0 && !matrixPath) {  // the transposed form
      double tt[3][3];
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) tt[i][j] = r3[j][i];
      std::memcpy(r3, tt, sizeof(r3));
    }
    // Quaternion keys take no pre- or post-rotation on this path, while the matrix path applies
    // both.
    rotation = From3x3(r3, nullptr);
  } else {
    // Animation states rotate in order 0; pre- and post-rotation use it too.
    rotation = Euler(ro, 0);
    if (f.flags & 8) rotation = Mat_ProductD(Euler(post, 0, true), rotation);
    if (f.flags & 4) rotation = Mat_ProductD(rotation, Euler(pre, 0));
    (void)zero;
  }
  return Mat_ProductD(Mat_ProductD(Scale(sc), rotation), Translate(tr));
}

// The matrix path: asked for by the set, or a rotation key pair at time t
// (the last key pairs with key 0) more than pi/2 apart.
bool SetUsesMatrixPath(const mv1w::Model& m, int set, double t) {
  // One wide pair in one animation is enough to switch the entire set at that time.
  if (m.animSets[set].flags & 2) return true;
  for (const mv1w::Anim& a : m.anims) {
    if (a.set != set) continue;
    for (int i = 0; i < a.keySetCount; i++) {
      const mv1w::KeySet& k = m.keySets[a.firstKeySet + i];
      // Only Euler keys count: three angles for a rotation vector, one for a single axis. The 0
      // skips quaternions, matrices, translations, scales and shapes, however far apart their keys
      // are.
      const int per = k.type == 1 && k.dataType == 0 ? 3 : k.type == 5 && k.dataType >= 1 && k.dataType <= 3 ? 1 : 0;
      if (per == 0) continue;
      const RefKey key = KeyAt(k, t);
      const int next = key.j + 1 < int(k.count) ? key.j + 1 : 0;
      for (int e = 0; e < per; e++)
        if (std::fabs(k.values[next * per + e] - k.values[key.j * per + e]) > M_PI / 2) return true;
    }
  }
  return false;
}

std::vector<Matrix4D> ReferenceWorlds(const mv1w::Model& m, int set, double t) {
  // The path is settled once for the set, so frames without a jump follow it too.
  const bool matrixPath = SetUsesMatrixPath(m, set, t);
  std::vector<Matrix4D> worlds;
  for (int i = 0; i < int(m.frames.size()); i++) {
    const Matrix4D local = ReferenceLocal(m, set, i, t, matrixPath);
    // The parent's world matrix must already be in the list, which holds because parents have
    // lower indices.
    worlds.push_back(m.frames[i].parent >= 0 ? Mat_ProductD(local, worlds[m.frames[i].parent]) : local);
  }
  return worlds;
}

void ExpectWorldNear(const ModelMatrixSlot& slot, const Matrix4D& expected, double tolerance) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) {
      // The slot stores three rows with the translation in column 3, so row and column are swapped
      // against the row-vector reference.
      const double want = c < 3 ? expected.m[c][r] : expected.m[3][r];
      // The tolerance is absolute near zero and grows with the value: 1e-4 allows 1e-3 at a wanted
      // value of 9.
      EXPECT_NEAR(slot.F.m[r][c], want, tolerance * (1 + std::fabs(want))) << r << "," << c;
    }
  }
}

// ---------------------------------------------------------------- evaluation against the reference

TEST_F(Anim, WorldMatricesFollowTheReference) {
  const mv1w::Model desc = AnimatedSkeleton();
  int base = Read(desc);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  int source = MakeModelOf(base);
  ASSERT_GE(model, 0);
  for (int set : {0, 1, 2, 3}) {
    for (int byName : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "set " << set << " by name " << byName);
      // Binding by name uses a second model of the same base. The frame names are unique and
      // equal, so both ways must reach the same frames and results.
      const int slot = MV1_AttachAnimation(model, set, byName ? source : -1, byName);
      ASSERT_GE(slot, 0);
      EXPECT_EQ(MV1_GetAttachedTargetFrameCount(model, slot), set == 3 ? 2 : 9);
      const float total = desc.animSets[set].totalTime;
      for (int step = 0; step < 50; step++) {
        // Dividing by 49 makes the 50 steps include both ends, so the clamped last key is tested
        // as well.
        const float t = total * float(step) / 49.0f;
        ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, t), 0);
        ModelHandleData* md = Model(model);
        MV1_RefreshMatrices(md, 0);
        const std::vector<Matrix4D> expected = ReferenceWorlds(desc, set, t);
        for (int f = 0; f < 20; f++) {
          SCOPED_TRACE(testing::Message() << "time " << t << " frame " << f);
          ExpectWorldNear(md->Frames[f].WorldMatrix, expected[f], 1e-4);
        }
        // Stops at the first failing step instead of reporting up to 240 entries for each later
        // one.
        if (HasFailure()) return;
      }
      // The next round needs a model with a single attachment, or the sets would blend.
      ASSERT_EQ(MV1_DetachAnimation(model, slot), 0);
    }
  }
  MV1_DeleteModel(source);
  MV1_DeleteModel(model);
}


// ---------------------------------------------------------------- paths, flags and shapes

ModelFrameAnimState* StateOf(int model, int slot, int frame) {
  // Bindings lie frame by frame with AttachSlotCapacity entries each: at capacity 4, frame 5 and
  // slot 2 are entry 22. The capacity grows with attachments, so it is read anew at each call.
  // Callers must pass a frame that the attachment binds.
  ModelHandleData* m = MV1_LookupModel(model);
  return m->FrameAnimBindings[size_t(frame) * m->AttachSlotCapacity + slot].State;
}

// Three-row form of a row-vector matrix's upper 3x3 part.
void ToRows(const Matrix4D& m, double r[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = m.m[j][i];
}

TEST_F(Anim, RotationJumpSwitchesToTheMatrixPath) {
  mv1w::Model desc = AnimatedSkeleton();
  int base = Read(desc);
  int model = MakeModelOf(base);
  const int slot = MV1_AttachAnimation(model, 3, -1, 0);
  ASSERT_GE(slot, 0);
  // Time 0.5 lies between the keys 0 and 2.0, inside the jump.
  ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 0.5f), 0);
  MV1_RefreshMatrices(Model(model), 0);
  EXPECT_EQ(StateOf(model, slot, 4)->KeyFlags, KV_ANIMKEY_MATRIX);
  EXPECT_EQ(StateOf(model, slot, 7)->KeyFlags, KV_ANIMKEY_MATRIX) << "every target of the attachment";
  // Frame 4 at 0.5: the rotation matrices of both keys interpolated, then
  // rows re-orthonormalised; translation (0.5, 0.5, 0.5).
  const double a[3] = {0, 0, 0}, b[3] = {2.0, 0, 0};
  double ra[3][3], rb[3][3], r[3][3];
  ToRows(Euler(a, 0), ra);
  ToRows(Euler(b, 0), rb);
  // Frame 4 has no pre-rotation, post-rotation or scale keys, so the blend alone is expected.
  // Averaging turns of 0 and 2 radians gives one of 1 radian with rows shortened to about 0.54,
  // which the normalising restores.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = ra[i][j] + (rb[i][j] - ra[i][j]) * 0.5;
  auto normalize = [](double* v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; i++) v[i] /= l;
  };
  normalize(r[2]);
  r[0][0] = r[1][1] * r[2][2] - r[1][2] * r[2][1];
  r[0][1] = r[1][2] * r[2][0] - r[1][0] * r[2][2];
  r[0][2] = r[1][0] * r[2][1] - r[1][1] * r[2][0];
  normalize(r[0]);
  r[1][0] = r[2][1] * r[0][2] - r[2][2] * r[0][1];
  r[1][1] = r[2][2] * r[0][0] - r[2][0] * r[0][2];
  r[1][2] = r[2][0] * r[0][1] - r[2][1] * r[0][0];
  const Matrix34T& k = StateOf(model, slot, 4)->KeyMatrix;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_NEAR(k.m[i][j], r[i][j], 2e-4) << i << "," << j;
    EXPECT_FLOAT_EQ(k.m[i][3], 0.5f);
  }
  MV1_DeleteModel(model);
}

TEST_F(Anim, MatrixBlendSetsCarryMatricesOnly) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  const int slot = MV1_AttachAnimation(model, 2, -1, 0);
  MV1_SetAttachedAnimationTime(model, slot, 1.0f);
  MV1_RefreshMatrices(Model(model), 0);
  // These are the nine frames of the component sets. The comparison is with the entire flag word,
  // so a leftover component flag would fail, and frame 9 shows that an identity quaternion still
  // yields a matrix here.
  for (int f : {0, 1, 2, 3, 5, 6, 9, 10, 19}) EXPECT_EQ(StateOf(model, slot, f)->KeyFlags, KV_ANIMKEY_MATRIX) << f;
  // Frame 0 has translation keys only: at time 1 its translation is the key.
  EXPECT_FLOAT_EQ(StateOf(model, slot, 0)->KeyMatrix.m[0][3], 1.0f);
  MV1_DeleteModel(model);
}

TEST_F(Anim, AdditiveOnTheComponentPathOnly) {
  mv1w::Model desc = AnimatedSkeleton();
  // Changed before the model is read, so that the set is additive and also contains a jump.
  desc.animSets[3].flags = 1;  // the jump set, additive
  int base = Read(desc);
  int model = MakeModelOf(base);
  int additive = MV1_AttachAnimation(model, 1, -1, 0);
  int jump = MV1_AttachAnimation(model, 3, -1, 0);
  MV1_SetAttachedAnimationTime(model, additive, 1.0f);
  MV1_SetAttachedAnimationTime(model, jump, 0.5f);  // within the jump of more than pi/2
  MV1_RefreshMatrices(Model(model), 0);
  // Component path: the key translation (1, 2, 0) adds to the frame's own.
  const mv1w::V3 own = desc.frames[0].translate;
  // The rest values are 0 and 0.5, so a sum is told from a replacement by y: 2.5 rather than 2.
  EXPECT_FLOAT_EQ(StateOf(model, additive, 0)->Translate.x, own.x + 1.0f);
  EXPECT_FLOAT_EQ(StateOf(model, additive, 0)->Translate.y, own.y + 2.0f);
  // Matrix path: frame 4's translation keys (0 to 1 at 0.5) replace.
  EXPECT_EQ(StateOf(model, jump, 4)->KeyFlags, KV_ANIMKEY_MATRIX);
  // Frame 4 rests at x = 0.3, so adding would give 0.8 here.
  EXPECT_FLOAT_EQ(StateOf(model, jump, 4)->KeyMatrix.m[0][3], 0.5f);
  MV1_DeleteModel(model);
}

TEST_F(Anim, ConstantIdentityQuaternionSetsNoFlag) {
  mv1w::Model desc = AnimatedSkeleton();
  // Rotation and translation are cleared so that the frame's own values cannot account for a flag,
  // leaving just its identity keys.
  desc.frames[9].rotate = V(0, 0, 0);
  desc.frames[9].translate = V(0, 0, 0);
  int base = Read(desc);
  int model = MakeModelOf(base);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, slot, 0.5f);
  MV1_RefreshMatrices(Model(model), 0);
  EXPECT_EQ(StateOf(model, slot, 9)->KeyFlags, 0);
  // Type 0 keys report the transposed flag and type 7 keys the plain one. Masks are used because
  // other flags may be set beside them.
  EXPECT_EQ(StateOf(model, slot, 5)->KeyFlags & KV_ANIMKEY_QUATERNION_T, KV_ANIMKEY_QUATERNION_T);
  EXPECT_EQ(StateOf(model, slot, 6)->KeyFlags & KV_ANIMKEY_QUATERNION, KV_ANIMKEY_QUATERNION);
  EXPECT_EQ(StateOf(model, slot, 6)->KeyFlags & KV_ANIMKEY_ROTATE, 0);
  MV1_DeleteModel(model);
}

TEST_F(Anim, ShapeRatesAndSmallChanges) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, slot, 1.0f);
  MV1_RefreshMatrices(md, 0);
  ModelFrameAnimState* state = StateOf(model, slot, 19);
  // The count is the number of shapes on the frame, not of shapes with keys; "close" is the second
  // of the two.
  ASSERT_EQ(state->ShapeRateCount, 2);
  EXPECT_EQ(state->ShapeRates[1], 1.0f);
  // The shape key set comes first in frame 19's animation, hence cursor 0.
  EXPECT_EQ(state->KeyCursors[0].ShapeIndex, 1);
  // Cleared by hand, so that the checks below see what the next refresh alone does.
  md->ShapeChanged = 0;
  md->Frames[19].ShapeChanged = 0;
  MV1_SetAttachedAnimationTime(model, slot, 1.0000001f);  // the rate moves by 6e-8
  MV1_RefreshMatrices(md, 0);
  EXPECT_NE(state->ShapeRates[1], 1.0f) << "the new value is stored";
  // A tiny change is stored without marking the frame or model as changed. The larger step to time
  // 1.5 below must set the frame's mark.
  EXPECT_EQ(md->Frames[19].ShapeChanged, 0);
  EXPECT_EQ(md->ShapeChanged, 0);
  MV1_SetAttachedAnimationTime(model, slot, 1.5f);
  MV1_RefreshMatrices(md, 0);
  EXPECT_EQ(md->Frames[19].ShapeChanged, 1);
  EXPECT_FLOAT_EQ(state->ShapeRates[1], 0.75f);
  MV1_DeleteModel(model);
}

TEST_F(Anim, ShapeApplyRateAddsTheAttachmentsBlendedShapeValues) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, slot, 1.5f);  // "close" (shape 1) keys 1 and 0.5: 0.75
  ASSERT_EQ(MV1_SetShapeRate(model, 1, 0.125f, 0), 0);
  // The shape's own rate plus blend rate times key value: 0.125 + 1 x 0.75 = 0.875, and 0.5 once
  // the blend rate is halved.
  EXPECT_FLOAT_EQ(MV1_GetShapeApplyRate(model, 1), 0.125f + 0.75f);
  ASSERT_EQ(MV1_SetAttachedAnimationBlendRate(model, slot, 0.5f), 0);
  EXPECT_FLOAT_EQ(MV1_GetShapeApplyRate(model, 1), 0.125f + 0.5f * 0.75f);
  EXPECT_FLOAT_EQ(MV1_GetShapeApplyRate(model, 0), 0.0f);  // "open" has no keys
  // Switching shapes off removes this attachment's share and leaves the shape's own rate.
  ASSERT_EQ(MV1_SetAttachedAnimationUseShape(model, slot, 0), 0);
  EXPECT_FLOAT_EQ(MV1_GetShapeApplyRate(model, 1), 0.125f);
  ASSERT_EQ(MV1_SetAttachedAnimationUseShape(model, slot, 1), 0);
  // The last argument decides how the rate combines: 0 adds the attachments' values, 1 uses the
  // given rate alone, and 2 gives 0 here although the rate is still 0.125.
  ASSERT_EQ(MV1_SetShapeRate(model, 1, 0.125f, 1), 0);
  EXPECT_EQ(MV1_GetShapeApplyRate(model, 1), 0.125f);
  ASSERT_EQ(MV1_SetShapeRate(model, 1, 0.125f, 2), 0);
  EXPECT_EQ(MV1_GetShapeApplyRate(model, 1), 0.0f);
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- attaching and detaching

TEST_F(Anim, SlotsGrowByFourAndKeepTheirSettings) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  for (int i = 0; i < 4; i++) EXPECT_EQ(MV1_AttachAnimation(model, i % 4, -1, 0), i);
  EXPECT_EQ(Model(model)->AttachSlotCapacity, 4);
  // Frame settings are made before the table grows. Growth changes the stride from 4 to 8 entries
  // per frame, so they must be moved to their new places, not just copied as one block.
  ASSERT_EQ(MV1_SetAttachedAnimationFrameBlendRate(model, 2, 5, 0.3f, 0), 0);
  ASSERT_EQ(MV1_SetAttachedAnimationFrameTime(model, 3, 6, 1.5f, 0), 0);
  EXPECT_EQ(MV1_AttachAnimation(model, 0, -1, 0), 4);
  EXPECT_EQ(Model(model)->AttachSlotCapacity, 8);
  EXPECT_EQ(MV1_GetAttachedBlendRateOfFrame(model, 2, 5), 0.3f);
  EXPECT_EQ(MV1_GetAttachedTimeOfFrame(model, 3, 6), 1.5f);
  EXPECT_EQ(MV1_GetAttachedBlendRateOfFrame(model, 4, 5), 1.0f);
  // A detached slot is reused with fresh settings.
  ASSERT_EQ(MV1_SetAttachedAnimationFrameBlendRate(model, 1, 5, 0.25f, 0), 0);
  ASSERT_EQ(MV1_SetAttachedAnimationFrameTime(model, 1, 5, 2.0f, 0), 0);
  EXPECT_EQ(MV1_DetachAnimation(model, 1), 0);
  EXPECT_EQ(MV1_GetAttachedAnimation(model, 1), -1) << "a free slot answers nothing";
  // Slots 5 to 7 are free as well, but the lowest free one is taken.
  EXPECT_EQ(MV1_AttachAnimation(model, 2, -1, 0), 1);
  EXPECT_EQ(MV1_GetAttachedBlendRateOfFrame(model, 1, 5), 1.0f);
  EXPECT_EQ(MV1_GetAttachedTimeOfFrame(model, 1, 5), 0.0f);
  EXPECT_EQ(MV1_GetAttachedAnimation(model, 1), 2);
  // Detaching: a free slot in range is fine, the capacity is not.
  EXPECT_EQ(MV1_DetachAnimation(model, 5), 0);
  EXPECT_EQ(MV1_DetachAnimation(model, 8), -1);
  EXPECT_EQ(MV1_AttachAnimation(model, 4, -1, 0), -1) << "no such set";
  MV1_DeleteModel(model);
}

TEST_F(Anim, BindingByNameLeavesUnmatchedSubtreesUnbound) {
  int base = Read(AnimatedSkeleton());
  mv1w::Model other = AnimatedSkeleton();
  // Name matching works down from the root, so one mismatch there leaves the whole tree unbound
  // although frames 1 to 19 have namesakes. The attach still succeeds, with no targets.
  other.frames[0].name = "elsewhere";  // the root has no namesake; deeper frames do
  int otherBase = Read(other);
  int model = MakeModelOf(base);
  int source = MakeModelOf(otherBase);
  const int byName = MV1_AttachAnimation(model, 0, source, 1);
  ASSERT_GE(byName, 0);
  EXPECT_EQ(MV1_GetAttachedTargetFrameCount(model, byName), 0);
  const int byPosition = MV1_AttachAnimation(model, 0, source, 0);
  EXPECT_EQ(MV1_GetAttachedTargetFrameCount(model, byPosition), 9);
  // Targets are listed by rising frame index: 0, 1, 2, 3, 5, 6, 9, 10, 19. Position 8 is therefore
  // frame 19, and frame 4, which the set does not animate, has no position.
  EXPECT_EQ(MV1_GetAttachedTargetFrame(model, byPosition, 0), 0);
  EXPECT_EQ(MV1_GetAttachedTargetFrame(model, byPosition, 8), 19);
  EXPECT_EQ(MV1_GetAttachedTargetFrame(model, byPosition, 9), -1);
  EXPECT_EQ(MV1_GetAttachedTargetIndexOfFrame(model, byPosition, 19), 8);
  EXPECT_EQ(MV1_GetAttachedTargetIndexOfFrame(model, byPosition, 4), -1);
  // A negative source binds by position whatever the name flag says.
  const int own = MV1_AttachAnimation(model, 0, -1, 1);
  EXPECT_EQ(MV1_GetAttachedTargetFrameCount(model, own), 9);
  MV1_DeleteModel(source);
  MV1_DeleteModel(model);
}

TEST_F(Anim, TheSupplyingBaseLivesUntilTheDetach) {
  int base = Read(AnimatedSkeleton());
  // The same description is read twice, giving two separate bases, so the attachment really
  // borrows from a foreign one.
  int otherBase = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  int source = MakeModelOf(otherBase);
  const int slot = MV1_AttachAnimation(model, 0, source, 0);
  ASSERT_GE(slot, 0);
  // One reference belongs to the source model and one to the attachment.
  EXPECT_EQ(Base(otherBase)->ReferenceCount, 2);
  EXPECT_EQ(MV1_DeleteModel(source), 0);
  ASSERT_NE(LookupHandle(otherBase), nullptr) << "the attachment keeps the base";
  // The source model is gone by now, so these evaluations depend on the keys of the base that the
  // attachment kept alive.
  for (float t : {0.5f, 2.0f, 3.5f}) {
    ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, t), 0);
    MV1_RefreshMatrices(Model(model), 0);
    const std::vector<Matrix4D> expected = ReferenceWorlds(AnimatedSkeleton(), 0, t);
    ExpectWorldNear(Model(model)->Frames[2].WorldMatrix, expected[2], 1e-4);
  }
  EXPECT_EQ(MV1_DetachAnimation(model, slot), 0);
  EXPECT_EQ(LookupHandle(otherBase), nullptr) << "freed at the detach";
  // Deleting a model with an attachment of another base gives it back too.
  int again = MakeModelOf(Read(AnimatedSkeleton()));
  // The base handle is read from the model because the result of Read was not stored, and it has
  // to be known before the model is deleted.
  int third = Model(again)->BaseHandle;
  ASSERT_GE(MV1_AttachAnimation(model, 1, again, 0), 0);
  // Deleting the source first leaves the attachment as the last holder, so the base must go when
  // the attached model is deleted.
  MV1_DeleteModel(again);
  MV1_DeleteModel(model);
  EXPECT_EQ(LookupHandle(third), nullptr);
}

// ---------------------------------------------------------------- blending and settings

TEST_F(Anim, HalfAndHalfEqualsTheWhole) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  const int a = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, a, 1.3f);
  MV1_RefreshMatrices(md, 0);
  // Copied, because the next refresh overwrites the matrices in the frames.
  std::vector<ModelMatrixSlot> whole(20);
  for (int f = 0; f < 20; f++) whole[f] = md->Frames[f].WorldMatrix;
  const int b = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, b, 1.3f);
  // The two rates add up to 1 and both attachments show the same pose, so the weighted sum must
  // equal the single attachment within rounding.
  MV1_SetAttachedAnimationBlendRate(model, a, 0.5f);
  MV1_SetAttachedAnimationBlendRate(model, b, 0.5f);
  MV1_RefreshMatrices(md, 0);
  for (int f = 0; f < 20; f++)
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++)
        EXPECT_NEAR(md->Frames[f].WorldMatrix.F.m[r][c], whole[f].F.m[r][c], 1e-5 * (1 + std::fabs(whole[f].F.m[r][c])))
            << "frame " << f;
  // Rate 0 everywhere: the rest pose.
  MV1_SetAttachedAnimationBlendRate(model, a, 0.0f);
  MV1_SetAttachedAnimationBlendRate(model, b, 0.0f);
  MV1_RefreshMatrices(md, 0);
  const mv1w::Model rest = Skeleton();
  for (int f : {0, 3, 10}) {
    Matrix4F world = MV1_GetFrameWorldMatrix(model, f);
    int parent = rest.frames[f].parent;
    Matrix4F expected = MV1_GetFrameDefaultMatrix(model, f);
    // The default matrix is local, so the parent's current world matrix is applied after it. Frame
    // 0 has no parent and is compared directly.
    if (parent >= 0) expected = Mat_Product(expected, MV1_GetFrameWorldMatrix(model, parent));
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) EXPECT_NEAR(world.m[r][c], expected.m[r][c], 1e-5);
  }
  MV1_DeleteModel(model);
}

TEST_F(Anim, TimesAndRates) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  // Times are clamped to 0 and the set's total of 4 and still report success; an unused slot is an
  // error.
  EXPECT_EQ(MV1_SetAttachedAnimationTime(model, slot, -5.0f), 0);
  EXPECT_EQ(MV1_GetAttachedTime(model, slot), 0.0f);
  EXPECT_EQ(MV1_SetAttachedAnimationTime(model, slot, 99.0f), 0);
  EXPECT_EQ(MV1_GetAttachedTime(model, slot), 4.0f);
  EXPECT_EQ(MV1_GetAttachedTotalTime(model, slot), 4.0f);
  EXPECT_EQ(MV1_SetAttachedAnimationTime(model, slot + 1, 1.0f), -1);
  // A frame's rate over its subtree: the arm (1) and its three hands.
  EXPECT_EQ(MV1_SetAttachedAnimationFrameBlendRate(model, slot, 1, 0.5f, 1), 0);
  // Frames 1 to 4 are the arm and its hands. The root and the next arm, frame 5, must keep rate 1.
  for (int f = 0; f < 6; f++) EXPECT_EQ(MV1_GetAttachedBlendRateOfFrame(model, slot, f), f >= 1 && f <= 4 ? 0.5f : 1.0f);
  // The same rate again changes nothing, not even the subtree.
  MV1_SetAttachedAnimationFrameBlendRate(model, slot, 3, 0.7f, 0);
  EXPECT_EQ(MV1_SetAttachedAnimationFrameBlendRate(model, slot, 1, 0.5f, 1), 0);
  EXPECT_EQ(MV1_GetAttachedBlendRateOfFrame(model, slot, 3), 0.7f);
  // Frame rates are kept apart from the rate of the slot, which is still 1.
  EXPECT_EQ(MV1_GetAttachedBlendRate(model, slot), 1.0f);
  EXPECT_EQ(MV1_SetAttachedAnimationFrameBlendRate(model, slot, 20, 0.5f, 0), -1);
  // A frame's own time, and -1 to follow the slot again; the new time shows
  // at the next refresh.
  MV1_SetAttachedAnimationTime(model, slot, 1.0f);
  MV1_RefreshMatrices(Model(model), 0);
  EXPECT_EQ(MV1_SetAttachedAnimationFrameTime(model, slot, 0, 3.0f, 0), 0);
  EXPECT_EQ(MV1_GetAttachedTimeOfFrame(model, slot, 0), 3.0f);
  // Setting a frame's time marks the matrices as out of date. The position read next is already
  // that of time 3, although the test makes no refresh call in between.
  EXPECT_EQ(Model(model)->MatricesUpToDate, 0);
  EXPECT_EQ(MV1_GetAttachedFrameLocalPosition(model, slot, 0).x, 0.5f) << "frame 0 at time 3";
  EXPECT_EQ(MV1_SetAttachedAnimationFrameTime(model, slot, 0, -1.0f, 0), 0);
  EXPECT_EQ(MV1_GetAttachedTimeOfFrame(model, slot, 0), 1.0f);
  EXPECT_EQ(MV1_GetAttachedFrameLocalPosition(model, slot, 0).x, 1.0f);
  // Shapes on and off.
  EXPECT_EQ(MV1_GetAttachedUseShapeFlag(model, slot), 1);
  EXPECT_EQ(MV1_SetAttachedAnimationUseShape(model, slot, 0), 0);
  EXPECT_EQ(MV1_GetAttachedUseShapeFlag(model, slot), 0);
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- queries

TEST_F(Anim, SetAndKeyQueries) {
  const mv1w::Model desc = AnimatedSkeleton();
  int base = Read(desc);
  int model = MakeModelOf(base);
  EXPECT_EQ(MV1_GetAnimationCount(model), 4);
  EXPECT_STREQ(MV1_GetAnimationName(model, 1), "add");
  EXPECT_EQ(MV1_GetAnimationName(model, -1), nullptr);
  EXPECT_EQ(MV1_GetAnimationName(model, 4), nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(MV1_GetAnimationNameW(model, 3))), u"jump");
  EXPECT_EQ(MV1_GetAnimationLoopFlag(model, 0), 1);
  EXPECT_EQ(MV1_GetAnimationLoopFlag(model, 1), 0);
  EXPECT_EQ(MV1_GetAnimationTotalTime(model, 3), 2.0f);
  EXPECT_EQ(MV1_GetAnimationTargetCount(model, 0), 9);
  EXPECT_EQ(MV1_GetAnimationTargetFrame(model, 0, 8), 19);
  EXPECT_STREQ(MV1_GetAnimationTargetFrameName(model, 0, 1), "f1");
  EXPECT_EQ(MV1_GetAnimationTargetKeySetCount(model, 0, 2), 6);
  // Target 2 is frame 2, and its fourth key set holds the x translation with the values 1 to 5.
  // Most key checks below use it.
  const int keySet = MV1_GetAnimationTargetKeySet(model, 0, 2, 3);
  EXPECT_EQ(keySet, desc.anims[2].firstKeySet + 3);
  EXPECT_EQ(MV1_GetAnimationTargetKeySet(model, 0, 2, 6), -1);
  EXPECT_EQ(MV1_GetAnimationIndex(model, "blend"), 2);
  // Only the first four characters count, so "jumping" finds "jump".
  EXPECT_EQ(MV1_GetAnimationIndexWithLength(model, "jumping", 4), 3);
  EXPECT_EQ(MV1_GetAnimationIndexW(model, u"none"), -1);
  EXPECT_GT(MV1_GetAnimationDataSize(model, nullptr, 0), 80 + 48 * 9);
  // With a name given, the index of -1 is ignored; a null name makes the index decide, and -1 then
  // fails.
  EXPECT_EQ(MV1_GetAnimationDataSize(model, u"jump", -1), MV1_GetAnimationDataSize(model, nullptr, 3));
  EXPECT_EQ(MV1_GetAnimationDataSize(model, nullptr, -1), -1);
  // Key sets: translation x of frame 2 (type 5, keys 1..5 at 0..4).
  EXPECT_EQ(MV1_GetAnimKeySetType(model, keySet), 5);
  EXPECT_EQ(MV1_GetAnimKeySetDataType(model, keySet), 11);
  EXPECT_EQ(MV1_GetAnimKeySetKeyCount(model, keySet), 5);
  EXPECT_EQ(MV1_GetAnimKeySetTimeType(model, keySet), 0);
  EXPECT_EQ(MV1_GetAnimKeyIndexAtTime(model, keySet, 2.5f), 2);
  EXPECT_EQ(MV1_GetAnimKeyTime(model, keySet, 3), 3.0f);
  EXPECT_EQ(MV1_GetAnimKeyLinear(model, keySet, 4), 5.0f);
  // Time 2.5 is halfway between the values 3 and 4. Past the last key the value stays at 5.
  EXPECT_FLOAT_EQ(MV1_GetAnimKeyLinearAtTime(model, keySet, 2.5f), 3.5f);
  EXPECT_EQ(MV1_GetAnimKeyLinearAtTime(model, keySet, 9.0f), 5.0f);
  // Asking for a kind of key that the set does not hold gives -1, in the x part for vectors and in
  // the entries for matrices.
  EXPECT_EQ(MV1_GetAnimKeyFlat(model, keySet, 0), -1.0f) << "a linear key set is not flat";
  EXPECT_EQ(MV1_GetAnimKeyVector(model, keySet, 0).x, -1.0f);
  EXPECT_EQ(MV1_GetAnimKeyLinear(model, keySet, 5), -1.0f);
  const int vectorSet = desc.anims[1].firstKeySet;  // rotation of frame 1, table (0, 1.5, 4)
  // Halfway from time 0 to 1.5, the x angle is half of 0.5.
  EXPECT_FLOAT_EQ(MV1_GetAnimKeyVectorAtTime(model, vectorSet, 0.75f).x, 0.25f);
  EXPECT_EQ(MV1_GetAnimKeyTime(model, vectorSet, 1), 1.5f);
  // Entry 4 of anims is frame 5, since frame 4 has no animation in this set; entry 7 below is
  // frame 10 for the same reason.
  const int quaternionSet = desc.anims[4].firstKeySet;
  EXPECT_EQ(MV1_GetAnimKeyQuaternion(model, quaternionSet, 0).w, 1.0f);
  // The second key holds sin(0.4) for its half angle, so halfway along the arc it is sin(0.2).
  EXPECT_NEAR(MV1_GetAnimKeyQuaternionAtTime(model, quaternionSet, 0.5f).x, std::sin(0.2), 1e-5);
  const int matrixSet = desc.anims[7].firstKeySet;
  // Matrices are returned for row vectors, so the translation is found in row 3.
  EXPECT_EQ(MV1_GetAnimKeyMatrix(model, matrixSet, 2).m[3][0], 2.0f);
  EXPECT_FLOAT_EQ(MV1_GetAnimKeyMatrixAtTime(model, matrixSet, 1.5f).m[3][0], 1.5f);
  EXPECT_EQ(MV1_GetAnimKeyMatrix(model, keySet, 0).m[0][0], -1.0f);
  EXPECT_EQ(MV1_GetAnimKeySetCount(model), int(desc.keySets.size()));
  EXPECT_EQ(MV1_GetAnimKeySetType(model, -1), -1);
  // Renaming a set.
  EXPECT_EQ(MV1_SetAnimationSetNameW(model, 0, nullptr), -1);
  EXPECT_STREQ(MV1_GetAnimationName(model, 0), "walk") << "a null name changes nothing";
  // Set through the narrow function and found through the wide one, then the other way round, so
  // both kinds of name must stay in step.
  EXPECT_EQ(MV1_SetAnimationSetName(model, 0, "stroll"), 0);
  EXPECT_EQ(MV1_GetAnimationIndexW(model, u"stroll"), 0);
  EXPECT_EQ(MV1_SetAnimationSetNameW(model, 0, u"amble"), 0);
  EXPECT_STREQ(MV1_GetAnimationName(model, 0), "amble");
  EXPECT_EQ(MV1_SetAnimationSetNameW(model, 4, u"x"), -1);
  MV1_DeleteModel(model);
}

TEST_F(Anim, FrameQueries) {
  int base = Read(AnimatedSkeleton());
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  // Without attachments: the stored local matrix.
  Matrix4F current = MV1_GetFrameCurrentMatrix(model, 3), stored = MV1_GetFrameDefaultMatrix(model, 3);
  // Compared byte for byte: without attachments the current matrix is the stored one and not a
  // recomputed value.
  EXPECT_EQ(std::memcmp(&current, &stored, sizeof(current)), 0);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, slot, 2.0f);
  // One attachment at rate 0.5: the animation's own matrix.
  MV1_SetAttachedAnimationBlendRate(model, slot, 0.5f);
  const Matrix4F animated = MV1_GetAttachedFrameLocalMatrix(model, slot, 0);
  current = MV1_GetFrameCurrentMatrix(model, 0);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(current.m[r][c], animated.m[r][c]);
  EXPECT_EQ(animated.m[3][0], 1.0f);  // the translation key at time 2
  EXPECT_EQ(animated.m[3][1], 2.5f);
  // The keys 1 and 2.5 are exact in binary, so no tolerance is needed for float or double.
  const Matrix4D currentD = MV1_GetFrameCurrentMatrixD(model, 0);
  EXPECT_EQ(currentD.m[3][1], 2.5);
  // An unbound frame: identity from the attached-matrix query; the current
  // matrix follows the rest kind.
  const Matrix4F unbound = MV1_GetAttachedFrameLocalMatrix(model, slot, 4);
  EXPECT_EQ(unbound.m[0][0], 1.0f);
  EXPECT_EQ(unbound.m[3][1], 0.0f);
  // A user local matrix wins.
  md->Frames[0].UseUserLocalMatrix = 1;
  // Written in three-row form with the translation in the last column, so the 9 is expected at row
  // 3, column 2 of the result. The query must prefer this matrix although an attachment is active.
  md->Frames[0].UserLocalMatrix.F = Matrix34T{{{2, 0, 0, 7}, {0, 2, 0, 8}, {0, 0, 2, 9}}};
  current = MV1_GetFrameCurrentMatrix(model, 0);
  EXPECT_EQ(current.m[0][0], 2.0f);
  EXPECT_EQ(current.m[3][2], 9.0f);
  // World and default matrices, float and double.
  const Matrix4F world = MV1_GetFrameWorldMatrix(model, 5);
  const Matrix4D worldD = MV1_GetFrameWorldMatrixD(model, 5);
  // The double version widens the same floats, so exact equality is expected.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(double(world.m[r][c]), worldD.m[r][c]);
  EXPECT_EQ(MV1_GetFrameDefaultMatrixD(model, 3).m[3][1], double(stored.m[3][1]));
  EXPECT_EQ(MV1_GetFrameWorldMatrix(model, 20).m[1][1], 1.0f) << "identity on failure";
  // The tree.
  EXPECT_EQ(MV1_GetFrameChildCount(model, -1), 1);
  EXPECT_EQ(MV1_GetFrameChildCount(model, 0), 4);
  EXPECT_EQ(MV1_GetFrameChildCount(model, -2), -1);
  EXPECT_EQ(MV1_GetFrameChildIndex(model, -1, 0), 0);
  // Children are numbered in frame order, so the fourth arm is frame 13.
  EXPECT_EQ(MV1_GetFrameChildIndex(model, 0, 3), 13);
  EXPECT_EQ(MV1_GetFrameChildIndex(model, 0, 4), -1);
  EXPECT_EQ(MV1_GetFrameDefaultVisible(model, 2), 1);
  EXPECT_EQ(MV1_GetDiffuseScale(model).r, 1.0f);
  // Frame 21 does not exist, and a failed colour query answers -1.
  EXPECT_EQ(MV1_GetFrameEmissiveScale(model, 21).r, -1.0f);
  const Vector3F centre = MV1_GetFrameLocalBoxCentre(model, 19);
  // The triangle's corners are (0,0,0), (1,0,0) and (0,1,0), so the middle of its box is (0.5,
  // 0.5, 0).
  EXPECT_FLOAT_EQ(centre.x, 0.5f);
  EXPECT_EQ(MV1_GetFrameLocalBoxCentreD(model, 19).y, double(0.5f));
  MV1_DeleteModel(model);
}

}  // namespace
