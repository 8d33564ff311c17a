// Korvan: the 3D shapes: the segment, triangle and point handed straight to
// the device, and the meshes (sphere, capsule, cone, cylinder, tube, box and
// the box batch) built as lit vertices with 16-bit indices and drawn through
// DrawLitVertices3DIndexed. With the local-origin option a shape is built
// around its first point, whose offset travels in the double world matrix.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvDrawImageFrame.h"
#include "KvDrawPrimitiveFrame.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
// 16-bit indices reach 65,535 vertices.
constexpr int64_t kMaxMeshVertices = 65535;

Vector3D Widen(Vector3F v) { return {v.x, v.y, v.z}; }
// Precision is lost here, so the shapes narrow late, after the origin has been subtracted in
// double: near 1,000,000 a float moves in steps of 0.0625, while a small offset keeps its detail.
Vector3F Narrow(Vector3D v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }
template <class V>
V Minus(V a, V b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vector3D Plus(Vector3D a, Vector3D b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3D Times(Vector3D a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vector3D a, Vector3D b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3D Cross(Vector3D a, Vector3D b) {
  Vector3D out;
  Vec_MakeCrossD(&out, a, b);
  return out;
}

// The local origin of 3D primitives and shapes: while the option is on, the
// first point becomes the origin of the world matrix (points[0] then 0, the
// others relative to it) until the object ends, which loads the saved world
// and view again.
template <class V>
class LocalOrigin {
 public:
  LocalOrigin(V* points, int count) {
    if (GraphicsSystem.localOrigin == 0) return;
    active_ = true;
    Vector3D origin{points[0].x, points[0].y, points[0].z};
    Graphics_BeginLocalOrigin3D(saved_, origin);
    // points[0] is zeroed last because the others are measured from it: (1000, 0, 0) and (1003, 0,
    // 0) become (0, 0, 0) and (3, 0, 0). The caller's array is changed in place, so it must read
    // its points after this.
    for (int i = 1; i < count; i++) points[i] = Minus(points[i], points[0]);
    points[0] = V{0, 0, 0};
  }
  ~LocalOrigin() {
    // saved_ is filled only when the option was on, so loading it otherwise would put unset
    // matrices in place.
    if (!active_) return;
    LoadWorldMatrixD(&saved_[0]);
    LoadViewMatrixD(&saved_[1]);
  }
  LocalOrigin(const LocalOrigin&) = delete;
  LocalOrigin& operator=(const LocalOrigin&) = delete;

 private:
  bool active_ = false;
  Matrix4D saved_[2];
};

// The frame of the segment, triangle and point: draw(points) on the device.
template <class V, class Draw>
int PrimitiveFrame3D(V* points, int count, bool waitFirst, Draw&& draw) {
  GraphicsSystemState& g = GraphicsSystem;
  if (LibraryState.running == 0) return -1;
  if (g.emptyDrawArea) return 0;
  if (waitFirst) kvdraw::WaitIfInactive();
  if (g.blendGraph > 0) return -1;
  // Built after the last refusal, so a refused call leaves the matrices alone. It lives until the
  // return value has been formed, so they are restored after the draw.
  LocalOrigin<V> origin(points, count);
  kvdraw::WaitIfInactive();
  const bool hardware = Graphics_IsHardwareMode();
  if (hardware && g.state3DSet == 0) Graphics_Enter3DState(0);
  return kvdraw::PrimitiveBracketedDraw(hardware, g.drawArea, [&] { return draw(points); });
}

Vector3F AsFloat(Vector3F v) { return v; }
Vector3F AsFloat(Vector3D v) { return Narrow(v); }

template <class V>
int Segment(V p1, V p2, uint32_t color) {
  // The points are gathered in an array because LocalOrigin rewrites them in place; the lambda
  // must read p, not p1 and p2.
  V points[2] = {p1, p2};
  return PrimitiveFrame3D(points, 2, false,
                          [&](V* p) { return Backend_DrawLine3D(AsFloat(p[0]), AsFloat(p[1]), color, 1, nullptr); });
}

template <class V>
int Triangle(V p1, V p2, V p3, uint32_t color, int fill) {
  V points[3] = {p1, p2, p3};
  return PrimitiveFrame3D(points, 3, true, [&](V* p) {
    return Backend_DrawTriangle3D(AsFloat(p[0]), AsFloat(p[1]), AsFloat(p[2]), color, fill, 1, nullptr);
  });
}

template <class V>
int Point(V p, uint32_t color) {
  return PrimitiveFrame3D(&p, 1, false, [&](V* q) { return Backend_DrawPixel3D(AsFloat(q[0]), color, 1, nullptr); });
}

// ---------------------------------------------------------------------------
// Meshes

// The two vertex colours of a mesh: diffuse with the draw alpha, specular
// with alpha 0.
struct MeshColors {
  uint32_t diffuse, specular;
};
// Each part is cut to 8 bits and blue goes lowest: red 255, green 128, blue 0 and alpha 255 give
// 0xFFFF8000.
uint32_t Bgra(int red, int green, int blue, int alpha) {
  return static_cast<uint32_t>(blue & 0xFF) | static_cast<uint32_t>(green & 0xFF) << 8 |
         static_cast<uint32_t>(red & 0xFF) << 16 | static_cast<uint32_t>(alpha & 0xFF) << 24;
}
MeshColors SplitColors(uint32_t diffuse, uint32_t specular) {
  int r, g, b;
  SplitScreenColor(diffuse, &r, &g, &b);
  // Blend mode 0 ignores the parameter and is opaque here; another mode uses it as the alpha, cut
  // to a byte by Bgra.
  const int alpha = GraphicsSystem.blendMode == 0 ? 255 : GraphicsSystem.blendParam;
  MeshColors c;
  c.diffuse = Bgra(r, g, b, alpha);
  SplitScreenColor(specular, &r, &g, &b);
  c.specular = Bgra(r, g, b, 0);
  return c;
}

// What a mesh builder writes into: the vertices, the angle table of the n
// segments and the indices.
struct Mesh {
  // The pointers lead into the single block of MeshShape, which owns and frees it, so they are
  // dead once it returns.
  LitVertex* vertices;
  uint16_t* indices;
  const float* sine;
  const float* cosine;
  int n;
  MeshColors colors;
  // Counts indices, not triangles, and is the write position as well. A builder must write no more
  // than the count MeshShape reserved for it.
  int indexCount = 0;

  void Put(int index, Vector3F position, Vector3F normal) {
    vertices[index] = LitVertex{position, normal, colors.diffuse, colors.specular, 0, 0, 0, 0};
  }
  void Tri(int a, int b, int c) {
    // The casts lose nothing for vertices of the mesh, because MeshShape limits their number to
    // 65,535.
    indices[indexCount++] = static_cast<uint16_t>(a);
    indices[indexCount++] = static_cast<uint16_t>(b);
    indices[indexCount++] = static_cast<uint16_t>(c);
  }
  void Line(int a, int b) {
    indices[indexCount++] = static_cast<uint16_t>(a);
    indices[indexCount++] = static_cast<uint16_t>(b);
  }
  // Vertex k (taken modulo n) of the ring starting at ring x n.
  int R(int ring, int k) const { return ring * n + k % n; }
  void RingLines(int ring) {
    for (int k = 0; k < n; k++) Line(R(ring, k), R(ring, k + 1));
  }
  // n - 2 triangles closing a ring, alternately advancing its low end and
  // lowering its high end; reversed turns every triangle round.
  void ZigZagCap(int ring, bool reversed) {
    // For ring 0 with n = 6 the triangles are (0, 1, 5), (5, 1, 2), (5, 2, 4) and (4, 2, 3): all
    // run the same way round, and the odd and even steps close in from both ends until they meet.
    int low = ring * n, high = low + n - 1;
    auto tri = [&](int a, int b, int c) { reversed ? Tri(c, b, a) : Tri(a, b, c); };
    if (n < 3) return;
    tri(low, low + 1, high);
    low++;
    for (int t = 1; t < n - 2; t++) {
      if (t % 2 == 1) {
        tri(high, low, low + 1);
        low++;
      } else {
        tri(high, low, high - 1);
        high--;
      }
    }
  }
  // The sphere's patterns over rings 0 to rings - 1 between the poles.
  void PoleRings(int rings, int top, int bottom, bool fill) {
    if (fill) {
      // Without rings there is nothing to fill, and the last loop would use ring -1; the wire form
      // still joins the two poles directly.
      if (rings == 0) return;
      // A fan round the top, two triangles per segment for each gap between neighbouring rings and
      // a fan round the bottom give 2n * rings triangles, which is the 6 * rings * n indices the
      // callers reserve.
      for (int k = 0; k < n; k++) Tri(R(0, k), top, R(0, k + 1));
      for (int i = 0; i + 1 < rings; i++)
        for (int k = 0; k < n; k++) {
          Tri(R(i, k), R(i, k + 1), R(i + 1, k));
          Tri(R(i + 1, k), R(i, k + 1), R(i + 1, k + 1));
        }
      for (int k = 0; k < n; k++) Tri(R(rings - 1, k + 1), bottom, R(rings - 1, k));
      return;
    }
    // Each of the n meridians has rings + 1 lines from pole to pole; with n lines per ring that
    // makes 2n * (2 * rings + 1) indices.
    for (int k = 0; k < n; k++) {
      int previous = top;
      for (int i = 0; i < rings; i++) {
        Line(previous, R(i, k));
        previous = R(i, k);
      }
      Line(previous, bottom);
    }
    for (int i = 0; i < rings; i++) RingLines(i);
  }
};

// Divisions whose meshes can be counted: every mesh has at least d + 4
// vertices, so a larger division than 16-bit indices reach is refused before
// its counts are formed.
bool DivisionUsable(int division) { return division >= -3 && division <= kMaxMeshVertices; }

// The mesh frame: division checks, local origin on points[0], colours, one
// block for vertices, angle table and indices, build(mesh), the draw and the
// restore. 0, or -1 when refused or out of memory.
template <class Build>
int MeshShape(Vector3D* points, int pointCount, int division, int64_t vertexCount, int64_t fillIndices,
              int64_t lineIndices, int fill, uint32_t diffuse, uint32_t specular, Build&& build) {
  // The lower bound keeps n at 1 or more, which the division by n in the angle table needs. For a
  // sphere the vertex limit ends at division 253: 254 * 257 + 2 = 65,280, while division 254 gives
  // 65,792.
  if (division < -3 || vertexCount < 0 || vertexCount > kMaxMeshVertices) return -1;
  const int n = division + 4;
  const int64_t indexCount = fill != 0 ? fillIndices : lineIndices;
  if (indexCount < 0) return -1;
  // From here points[0] may be the zero origin, so build has to read the points through a
  // reference and not from copies taken earlier. On each later return, the memory failure
  // included, the matrices are restored.
  LocalOrigin<Vector3D> origin(points, pointCount);
  Mesh mesh;
  mesh.n = n;
  mesh.colors = SplitColors(diffuse, specular);
  const int64_t vertexBytes = vertexCount * static_cast<int64_t>(sizeof(LitVertex));
  const int64_t tableBytes = int64_t{n} * 2 * static_cast<int64_t>(sizeof(float));
  // The parts lie in the order vertices, n sines, n cosines, indices. The 2-byte indices come last
  // so that the floats need no padding before them.
  void* block = KV_ALLOC(static_cast<uint64_t>(vertexBytes + tableBytes + indexCount * 2));
  if (block == nullptr) return -1;
  mesh.vertices = static_cast<LitVertex*>(block);
  auto* table = reinterpret_cast<float*>(static_cast<char*>(block) + vertexBytes);
  mesh.sine = table;
  mesh.cosine = table + n;
  mesh.indices = reinterpret_cast<uint16_t*>(table + 2 * n);
  // One table serves every ring: entry k holds the angle k / n of a full turn, so n = 8 steps by
  // 45 degrees.
  for (int k = 0; k < n; k++)
    SineCosineF(kTwoPi * static_cast<float>(k) / static_cast<float>(n), &table[k], &table[n + k]);
  build(mesh, fill != 0);
  DrawLitVertices3DIndexed(mesh.vertices, static_cast<int>(vertexCount), mesh.indices, mesh.indexCount,
                           fill != 0 ? KV_PRIMITIVE_TRIANGLE_LIST : KV_PRIMITIVE_LINE_LIST, KV_PRIMITIVE_NO_GRAPH, 1);
  KV_FREE(block);
  return 0;
}

// The triangles of a zig-zag cap over a ring of n vertices.
int64_t CapTriangles(int64_t n) { return n > 2 ? n - 2 : 0; }

// The local frame of the cone, cylinder and tube: local z from 0 at p2 to
// length at p1; a ring point of radius q at q sin(angle) along x and
// q cos(angle) along y.
struct AxisFrame {
  Vector3D origin, x, y, z;
  double length;

  AxisFrame(Vector3D p1, Vector3D p2) {
    const Vector3D d = Minus(p1, p2);
    length = Vec_LengthD(d);
    z = Times(d, 1.0 / length);
    // The axis is crossed with world x to get a perpendicular; when the two are nearly parallel
    // that product vanishes and world z is used instead. For an upright axis (0, 1, 0), c is (0,
    // 0, 1), so x becomes (-1, 0, 0) and y (0, 0, 1).
    Vector3D c = Cross({1, 0, 0}, z);
    if (Dot(c, c) < 1e-9) c = Cross({0, 0, 1}, z);
    x = Vec_NormD(Cross(c, z));
    y = Vec_NormD(c);
    origin = p2;
  }
  Vector3F Point(const Mesh& m, int k, double radius, double height) const {
    // Summed in double and narrowed once at the end. Radius 0 puts every k on the axis, which is
    // how the cone forms its apex.
    return Narrow(
        Plus(Plus(origin, Times(x, radius * m.sine[k])), Plus(Times(y, radius * m.cosine[k]), Times(z, height))));
  }
  // The side normal for radius q, leaning toward p1 by q : length.
  Vector3F Side(const Mesh& m, int k, double q, double sign) const {
    // The parts are length outward and q along the axis, scaled to a unit normal at right angles
    // to a slope that loses q over length: radius 3 and length 4 give 0.8 outward and 0.6 toward
    // p1. A sign of -1 turns the whole normal round.
    const Vector3D g = Vec_NormD({length, q, 0});
    return Narrow(Times(Plus(Plus(Times(x, g.x * m.sine[k]), Times(y, g.x * m.cosine[k])), Times(z, g.y)), sign));
  }
  Vector3F Axis(double sign) const { return Narrow(Times(z, sign)); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Segment, triangle, point

int DrawSegment3DD(Vector3D p1, Vector3D p2, uint32_t color) { return Segment(p1, p2, color); }
// The float forms of the segment, triangle and point stay in float all the way, so LocalOrigin
// also subtracts in float; the mesh shapes widen to double instead.
int DrawSegment3D(Vector3F p1, Vector3F p2, uint32_t color) { return Segment(p1, p2, color); }
int DrawTriangleShape3DD(Vector3D p1, Vector3D p2, Vector3D p3, uint32_t color, int fill) {
  return Triangle(p1, p2, p3, color, fill);
}
int DrawTriangleShape3D(Vector3F p1, Vector3F p2, Vector3F p3, uint32_t color, int fill) {
  return Triangle(p1, p2, p3, color, fill);
}
int DrawPoint3DD(Vector3D p, uint32_t color) { return Point(p, color); }
int DrawPoint3D(Vector3F p, uint32_t color) { return Point(p, color); }

// ---------------------------------------------------------------------------
// Sphere and capsule

int DrawSphereShape3DD(Vector3D centre, double radius, int division, uint32_t diffuse, uint32_t specular, int fill) {
  if (!DivisionUsable(division)) return -1;
  const int64_t n = int64_t{division} + 4, rings = int64_t{division} + 1;
  // Divisions -3 and -2 would give a negative ring count; -1 gives no ring and leaves only the two
  // poles.
  if (rings < 0) return -1;
  // With division 4 there are 8 segments and 5 rings: 42 vertices and 240 indices when filled, or
  // 176 as lines.
  return MeshShape(&centre, 1, division, rings * n + 2, 6 * rings * n, 2 * n * (2 * rings + 1), fill, diffuse, specular,
                   [&](Mesh& m, bool solid) {
                     const int ringCount = static_cast<int>(rings);
                     const Vector3F c = Narrow(centre);
                     const float r = static_cast<float>(radius);
                     for (int i = 0; i < ringCount; i++) {
                       float sinPhi, cosPhi;
                       // The i + 1 and division + 2 leave out both poles: division 1 has two
                       // rings, at 30 and -30 degrees.
                       SineCosineF(kHalfPi - kPi * static_cast<float>(i + 1) / static_cast<float>(division + 2),
                                   &sinPhi, &cosPhi);
                       for (int k = 0; k < m.n; k++) {
                         const Vector3F normal{m.cosine[k] * cosPhi, sinPhi, m.sine[k] * cosPhi};
                         m.Put(m.R(i, k), {c.x + r * normal.x, c.y + r * normal.y, c.z + r * normal.z}, normal);
                       }
                     }
                     const int top = ringCount * m.n, bottom = top + 1;
                     m.Put(top, {c.x, c.y + r, c.z}, {0, 1, 0});
                     m.Put(bottom, {c.x, c.y - r, c.z}, {0, -1, 0});
                     m.PoleRings(ringCount, top, bottom, solid);
                   });
}

int DrawSphereShape3D(Vector3F centre, float radius, int division, uint32_t diffuse, uint32_t specular, int fill) {
  return DrawSphereShape3DD(Widen(centre), radius, division, diffuse, specular, fill);
}

int DrawCapsuleShape3DD(Vector3D p1, Vector3D p2, double radius, int division, uint32_t diffuse, uint32_t specular,
                        int fill) {
  if (!DivisionUsable(division)) return -1;
  const int64_t n = int64_t{division} + 4, half = int64_t{division} + 2;
  // half is the ring count of one hemisphere. Division -3 is refused; -2 leaves only the two
  // poles.
  if (half < 0) return -1;
  Vector3D points[2] = {p1, p2};
  return MeshShape(
      points, 2, division, 2 * half * n + 2, 12 * half * n, 2 * n * (4 * half + 1), fill, diffuse, specular,
      [&](Mesh& m, bool solid) {
        const int h = static_cast<int>(half);
        const Vector3D base = points[0], axis = Minus(points[1], points[0]);
        double length = Dot(axis, axis);
        Vector3D X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
        // length is still squared here, so the limit stands for points about 0.000003 apart.
        // Closer points keep the world axes, and the capsule comes out as a sphere but for a
        // negligible stretch.
        if (length >= 1e-11) {
          length = std::sqrt(length);
          Y = Times(axis, 1.0 / length);
          // As in AxisFrame, an axis along world x makes the first product vanish and world z
          // steps in. X, Y and Z end at right angles to each other, with Y along the capsule.
          Vector3D s = Cross({1, 0, 0}, Y);
          if (Dot(s, s) < 1e-10) s = Cross({0, 0, 1}, Y);
          Vec_MakeNormalizedD(&X, Cross(Y, s));
          Vec_MakeNormalizedD(&Z, s);
        }
        // place gives positions, with the base added; turn only rotates, since normals must not be
        // shifted.
        auto place = [&](double x, double y, double z) {
          return Narrow(Plus(base, Plus(Plus(Times(X, x), Times(Y, y)), Times(Z, z))));
        };
        auto turn = [&](double x, double y, double z) {
          return Narrow(Plus(Plus(Times(X, x), Times(Y, y)), Times(Z, z)));
        };
        for (int i = 0; i < h; i++) {
          float sinPhi, cosPhi;
          // The last pass, i = h - 1, gives angle 0, so rings h - 1 and h are both full-width
          // circles, one at each end, and the strip between them is the straight side. Division 0
          // has h = 2: rings at 45, 0, 0 and -45 degrees.
          SineCosineF(kHalfPi - kHalfPi * static_cast<float>(i + 1) / static_cast<float>(h), &sinPhi, &cosPhi);
          for (int k = 0; k < m.n; k++) {
            const double nx = cosPhi * m.cosine[k], nz = cosPhi * m.sine[k];
            m.Put(m.R(i, k), place(radius * nx, radius * sinPhi + length, radius * nz), turn(nx, sinPhi, nz));
            m.Put(m.R(2 * h - 1 - i, k), place(radius * nx, -radius * sinPhi, radius * nz), turn(nx, -sinPhi, nz));
          }
        }
        const int top = 2 * h * m.n, bottom = top + 1;
        m.Put(top, place(0, length + radius, 0), turn(0, 1, 0));
        m.Put(bottom, place(0, -radius, 0), turn(0, -1, 0));
        m.PoleRings(2 * h, top, bottom, solid);
      });
}

int DrawCapsuleShape3D(Vector3F p1, Vector3F p2, float radius, int division, uint32_t diffuse, uint32_t specular,
                       int fill) {
  return DrawCapsuleShape3DD(Widen(p1), Widen(p2), radius, division, diffuse, specular, fill);
}

// ---------------------------------------------------------------------------
// Cone, cylinder, tube

int DrawConeShape3DD(Vector3D apex, Vector3D baseCentre, double radius, int division, uint32_t diffuse,
                     uint32_t specular, int fill) {
  if (!DivisionUsable(division)) return -1;
  const int64_t n = int64_t{division} + 4;
  Vector3D points[2] = {apex, baseCentre};
  // Ring 0 is the foot of the side, ring 1 the apex repeated n times so that each copy carries its
  // own side normal, and ring 2 the base cap. Division 4 gives 24 vertices and 24 + 18 = 42 fill
  // indices.
  return MeshShape(points, 2, division, 3 * n, 3 * n + 3 * CapTriangles(n), 4 * n, fill, diffuse, specular,
                   [&](Mesh& m, bool solid) {
                     const AxisFrame f(points[0], points[1]);
                     for (int k = 0; k < m.n; k++) {
                       const Vector3F side = f.Side(m, k, radius, 1);
                       m.Put(m.R(0, k), f.Point(m, k, radius, 0), side);
                       m.Put(m.R(1, k), f.Point(m, k, 0, f.length), side);
                       // The same positions as ring 0 with the normal along the axis, so the edge
                       // between side and base stays sharp under lighting.
                       m.Put(m.R(2, k), f.Point(m, k, radius, 0), f.Axis(-1));
                     }
                     if (solid) {
                       for (int k = 0; k < m.n; k++) m.Tri(m.R(0, k), m.R(1, k), m.R(0, k + 1));
                       m.ZigZagCap(2, false);
                     } else {
                       for (int k = 0; k < m.n; k++) m.Line(m.R(0, k), m.R(1, k));
                       m.RingLines(2);
                     }
                   });
}

int DrawConeShape3D(Vector3F apex, Vector3F baseCentre, float radius, int division, uint32_t diffuse, uint32_t specular,
                    int fill) {
  return DrawConeShape3DD(Widen(apex), Widen(baseCentre), radius, division, diffuse, specular, fill);
}

int DrawCylinderShape3DD(Vector3D p1, Vector3D p2, double radius, int division, uint32_t diffuse, uint32_t specular,
                         int fill) {
  if (!DivisionUsable(division)) return -1;
  const int64_t n = int64_t{division} + 4;
  Vector3D points[2] = {p1, p2};
  // Rings 0 and 3 are the caps, 1 and 2 the side: each end circle exists twice so that cap and
  // side have their own normals.
  return MeshShape(points, 2, division, 4 * n, 6 * n + 6 * CapTriangles(n), 6 * n, fill, diffuse, specular,
                   [&](Mesh& m, bool solid) {
                     const AxisFrame f(points[0], points[1]);
                     for (int k = 0; k < m.n; k++) {
                       const Vector3F side = f.Side(m, k, radius, 1);
                       m.Put(m.R(0, k), f.Point(m, k, radius, f.length), f.Axis(1));
                       m.Put(m.R(1, k), f.Point(m, k, radius, f.length), side);
                       m.Put(m.R(2, k), f.Point(m, k, radius, 0), side);
                       m.Put(m.R(3, k), f.Point(m, k, radius, 0), f.Axis(-1));
                     }
                     if (solid) {
                       for (int k = 0; k < m.n; k++) {
                         m.Tri(m.R(2, k), m.R(1, k), m.R(2, k + 1));
                         m.Tri(m.R(1, k + 1), m.R(2, k + 1), m.R(1, k));
                       }
                       m.ZigZagCap(3, false);
                       // The caps look opposite ways along the axis, so one of them has its
                       // triangles turned round.
                       m.ZigZagCap(0, true);
                     } else {
                       for (int k = 0; k < m.n; k++) m.Line(m.R(1, k), m.R(2, k));
                       m.RingLines(3);
                       m.RingLines(0);
                     }
                   });
}

int DrawCylinderShape3D(Vector3F p1, Vector3F p2, float radius, int division, uint32_t diffuse, uint32_t specular,
                        int fill) {
  return DrawCylinderShape3DD(Widen(p1), Widen(p2), radius, division, diffuse, specular, fill);
}

int DrawTubeShape3DD(Vector3D p1, Vector3D p2, double radiusA, double radiusB, int division, uint32_t diffuse,
                     uint32_t specular, int fill) {
  if (!DivisionUsable(division)) return -1;
  const int64_t n = int64_t{division} + 4;
  Vector3D points[2] = {p1, p2};
  // Four surfaces of 2n triangles make the 24n fill indices. As lines, four sets of n connecting
  // lines and four rings make 16n.
  return MeshShape(points, 2, division, 8 * n, 24 * n, 16 * n, fill, diffuse, specular, [&](Mesh& m, bool solid) {
    const AxisFrame f(points[0], points[1]);
    const double outer = std::max(radiusA, radiusB), inner = std::min(radiusA, radiusB);
    for (int k = 0; k < m.n; k++) {
      const Vector3F side = f.Side(m, k, inner, 1), inside = f.Side(m, k, inner, -1);
      m.Put(m.R(0, k), f.Point(m, k, outer, f.length), f.Axis(1));
      m.Put(m.R(1, k), f.Point(m, k, outer, f.length), side);
      m.Put(m.R(2, k), f.Point(m, k, outer, 0), side);
      m.Put(m.R(3, k), f.Point(m, k, outer, 0), f.Axis(-1));
      m.Put(m.R(4, k), f.Point(m, k, inner, f.length), f.Axis(1));
      m.Put(m.R(5, k), f.Point(m, k, inner, f.length), inside);
      m.Put(m.R(6, k), f.Point(m, k, inner, 0), inside);
      m.Put(m.R(7, k), f.Point(m, k, inner, 0), f.Axis(-1));
    }
    if (solid) {
      for (int k = 0; k < m.n; k++) {  // outer side
        m.Tri(m.R(2, k), m.R(1, k), m.R(2, k + 1));
        m.Tri(m.R(1, k + 1), m.R(2, k + 1), m.R(1, k));
      }
      for (int k = 0; k < m.n; k++) {  // inner side
        m.Tri(m.R(5, k + 1), m.R(6, k + 1), m.R(5, k));
        m.Tri(m.R(6, k), m.R(5, k), m.R(6, k + 1));
      }
      for (int k = 0; k < m.n; k++) {  // end at p1
        m.Tri(m.R(0, k), m.R(0, k + 1), m.R(4, k));
        m.Tri(m.R(4, k + 1), m.R(4, k), m.R(0, k + 1));
      }
      for (int k = 0; k < m.n; k++) {  // end at p2
        m.Tri(m.R(3, k + 1), m.R(3, k), m.R(7, k + 1));
        m.Tri(m.R(7, k), m.R(7, k + 1), m.R(3, k));
      }
    } else {
      // The pairs join rings along the outer side, the inner side, the end at p1 and the end at
      // p2.
      for (const auto& pair : {std::pair{1, 2}, std::pair{5, 6}, std::pair{0, 4}, std::pair{3, 7}})
        for (int k = 0; k < m.n; k++) m.Line(m.R(pair.first, k), m.R(pair.second, k));
      // The tube has four distinct circles, each stored twice; one copy of each is enough.
      for (int ring : {0, 3, 4, 7}) m.RingLines(ring);
    }
  });
}

int DrawTubeShape3D(Vector3F p1, Vector3F p2, float radiusA, float radiusB, int division, uint32_t diffuse,
                    uint32_t specular, int fill) {
  return DrawTubeShape3DD(Widen(p1), Widen(p2), radiusA, radiusB, division, diffuse, specular, fill);
}

// ---------------------------------------------------------------------------
// Boxes

namespace {

constexpr int kFaceVertices = 24, kCornerVertices = 8;
// The most boxes whose vertices 16-bit indices still reach: 2730 * 24 = 65,520 and 8191 * 8 =
// 65,528, where one more box would pass 65,535.
constexpr int kFaceBatch = 2730, kCornerBatch = 8191;
constexpr float kCornerNormal = 0.57735026f;

// Each face repeats the pattern 0, 1, 2, 3, 2, 1 on its own four vertices, shifted by 4 per face.
constexpr uint16_t kFaceIndices[36] = {0,  1,  2,  3,  2,  1,  4,  5,  6,  7,  6,  5,  8,  9,  10, 11, 10, 9,
                                       12, 13, 14, 15, 14, 13, 16, 17, 18, 19, 18, 17, 20, 21, 22, 23, 22, 21};
constexpr uint16_t kCornerFillIndices[36] = {0, 1, 3, 3, 1, 2, 3, 2, 7, 7, 2, 6, 2, 1, 6, 6, 1, 5,
                                             1, 0, 5, 5, 0, 4, 0, 3, 4, 4, 3, 7, 7, 6, 4, 4, 6, 5};
constexpr uint16_t kCornerLineIndices[24] = {0, 1, 1, 2, 2, 3, 3, 0, 0, 4, 1, 5, 2, 6, 3, 7, 4, 5, 5, 6, 6, 7, 7, 4};

// Face normals in face order: -z, +z, -x, +x, +y, -y.
constexpr Vector3F kFaceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
// Which corner (0: first, 1: second) each corner vertex takes per axis.
constexpr uint8_t kCornerPick[8][3] = {{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}};

// The parts of box vertices that never change: normals and zero texture
// coordinates.
void FillFaceConstants(LitVertex* v) {
  for (int i = 0; i < kFaceVertices; i++) v[i] = LitVertex{{0, 0, 0}, kFaceNormals[i / 4], 0, 0, 0, 0, 0, 0};
}
void FillCornerConstants(LitVertex* v) {
  for (int i = 0; i < kCornerVertices; i++) {
    const uint8_t* p = kCornerPick[i];
    v[i] = LitVertex{{0, 0, 0},
                     {p[0] ? kCornerNormal : -kCornerNormal, p[1] ? kCornerNormal : -kCornerNormal,
                      p[2] ? kCornerNormal : -kCornerNormal},
                     0,
                     0,
                     0,
                     0,
                     0,
                     0};
  }
}

// Positions and colours of one box.
void FillFaces(LitVertex* v, Vector3F a, Vector3F b, uint32_t diffuse, uint32_t specular) {
  const Vector3F positions[kFaceVertices] = {
      {a.x, b.y, a.z}, {b.x, b.y, a.z}, {a.x, a.y, a.z}, {b.x, a.y, a.z},  // -z
      {b.x, b.y, b.z}, {a.x, b.y, b.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z},  // +z
      {a.x, b.y, b.z}, {a.x, b.y, a.z}, {a.x, a.y, b.z}, {a.x, a.y, a.z},  // -x
      {b.x, b.y, a.z}, {b.x, b.y, b.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z},  // +x
      {a.x, b.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z},  // +y
      {a.x, a.y, a.z}, {b.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z},  // -y
  };
  // Only position and colours are written, so the normals laid down by FillFaceConstants must
  // already be in place; this is what lets the batch reuse its cache.
  for (int i = 0; i < kFaceVertices; i++) {
    v[i].position = positions[i];
    v[i].diffuse = diffuse;
    v[i].specular = specular;
  }
}
void FillCorners(LitVertex* v, Vector3F a, Vector3F b, uint32_t diffuse, uint32_t specular) {
  for (int i = 0; i < kCornerVertices; i++) {
    const uint8_t* p = kCornerPick[i];
    v[i].position = {p[0] ? b.x : a.x, p[1] ? b.y : a.y, p[2] ? b.z : a.z};
    v[i].diffuse = diffuse;
    v[i].specular = specular;
  }
}

// The batch's form of a box for this lighting and fill flag.
struct BoxForm {
  bool faces;
  // vertices and indices are counts per box, and limit is the number of boxes in one draw. The
  // double pointers below lead to fields of GraphicsSystem, so growing a cache through them lasts
  // beyond the call.
  int vertices, indices, limit, primitive;
  LitVertex** vertexCache;
  int32_t* vertexCapacity;
  uint16_t** indexCache;
  int32_t* indexCapacity;
  const uint16_t* indexTable;
};
BoxForm FormFor(int fill) {
  GraphicsSystemState& g = GraphicsSystem;
  // Separate faces are needed only for flat normals under lighting. Fill must be exactly 1: unlike
  // the meshes, where any nonzero value fills, another value here ends in the line form.
  if (g.lightingOff == 0 && fill == 1)
    return {true,
            kFaceVertices,
            36,
            kFaceBatch,
            KV_PRIMITIVE_TRIANGLE_LIST,
            &g.boxFaceVertices,
            &g.boxFaceVerticesCapacity,
            &g.boxFaceIndices,
            &g.boxFaceIndicesCapacity,
            kFaceIndices};
  if (fill == 1)
    return {false,
            kCornerVertices,
            36,
            kCornerBatch,
            KV_PRIMITIVE_TRIANGLE_LIST,
            &g.boxCornerVertices,
            &g.boxCornerVerticesCapacity,
            &g.boxCornerFillIndices,
            &g.boxCornerFillIndicesCapacity,
            kCornerFillIndices};
  // This form shares its vertex cache with the filled corner form and has its own index cache.
  return {false,
          kCornerVertices,
          24,
          kCornerBatch,
          KV_PRIMITIVE_LINE_LIST,
          &g.boxCornerVertices,
          &g.boxCornerVerticesCapacity,
          &g.boxCornerLineIndices,
          &g.boxCornerLineIndicesCapacity,
          kCornerLineIndices};
}

// Grows a cache to capacity boxes of perBox elements; false when out of
// memory (the old cache stays).
template <class T>
bool GrowCache(T** cache, int capacity, int perBox) {
  void* grown = KV_REALLOC(*cache, static_cast<uint64_t>(capacity) * perBox * sizeof(T));
  // The pointer is replaced only on success, and the caller raises the capacity after that, so the
  // two keep agreeing.
  if (grown == nullptr) return false;
  *cache = static_cast<T*>(grown);
  return true;
}

}  // namespace

int DrawBoxShape3DD(Vector3D corner1, Vector3D corner2, uint32_t diffuse, uint32_t specular, int fill) {
  Vector3D points[2] = {corner1, corner2};
  LocalOrigin<Vector3D> origin(points, 2);
  const MeshColors colors = SplitColors(diffuse, specular);
  const BoxForm form = FormFor(fill);
  LitVertex vertices[kFaceVertices];
  if (form.faces) {
    FillFaceConstants(vertices);
    FillFaces(vertices, Narrow(points[0]), Narrow(points[1]), colors.diffuse, colors.specular);
  } else {
    FillCornerConstants(vertices);
    FillCorners(vertices, Narrow(points[0]), Narrow(points[1]), colors.diffuse, colors.specular);
  }
  DrawLitVertices3DIndexed(vertices, form.vertices, form.indexTable, form.indices, form.primitive,
                           KV_PRIMITIVE_NO_GRAPH, 1);
  return 0;
}

int DrawBoxShape3D(Vector3F corner1, Vector3F corner2, uint32_t diffuse, uint32_t specular, int fill) {
  return DrawBoxShape3DD(Widen(corner1), Widen(corner2), diffuse, specular, fill);
}

int DrawBoxShapeSet3D(const BoxShapeData* boxes, int count, int fill) {
  if (count < 0 || (count > 0 && boxes == nullptr)) return -1;
  if (count == 0) return 0;
  const BoxForm form = FormFor(fill);
  // Half as many again as asked for, so slowly growing counts do not reallocate each time, but
  // capped at the batch limit: 100 becomes 150, and 2000 lit filled boxes get 2730 rather than
  // 3000. The 64-bit product cannot overflow.
  const int capacity = static_cast<int>(std::min<int64_t>(int64_t{count} * 3 / 2, form.limit));
  // A cache at the limit is enough for any count, because the boxes are drawn in batches of that
  // size.
  if (*form.vertexCapacity < count && *form.vertexCapacity < form.limit) {
    if (!GrowCache(form.vertexCache, capacity, form.vertices)) return -1;
    // The constants are written for the whole new capacity now, since the box loop below sets only
    // positions and colours.
    for (int b = 0; b < capacity; b++) {
      LitVertex* v = *form.vertexCache + static_cast<int64_t>(b) * form.vertices;
      form.faces ? FillFaceConstants(v) : FillCornerConstants(v);
    }
    *form.vertexCapacity = capacity;
  }
  // Tested apart from the vertices: after a filled corner draw the line form may find the shared
  // vertex cache large enough while its own indices are still missing.
  if (*form.indexCapacity < count && *form.indexCapacity < form.limit) {
    if (!GrowCache(form.indexCache, capacity, form.indices)) return -1;
    uint16_t* out = *form.indexCache;
    // Each box's indices are shifted past the vertices of those before it: box 2 of the face form
    // starts at 48.
    for (int b = 0; b < capacity; b++)
      for (int i = 0; i < form.indices; i++) *out++ = static_cast<uint16_t>(form.indexTable[i] + b * form.vertices);
    *form.indexCapacity = capacity;
  }
  // Read only after both growth steps, as a reallocation may move the arrays.
  LitVertex* const vertices = *form.vertexCache;
  const uint16_t* const indices = *form.indexCache;
  auto draw = [&](int inBatch) {
    DrawLitVertices3DIndexed(vertices, inBatch * form.vertices, indices, inBatch * form.indices, form.primitive,
                             KV_PRIMITIVE_NO_GRAPH, 1);
  };
  int inBatch = 0;
  for (int i = 0; i < count; i++) {
    // The corners and colours of the set go in as they stand: no local origin and no SplitColors,
    // unlike DrawBoxShape3DD.
    const BoxShapeData& box = boxes[i];
    LitVertex* v = vertices + static_cast<int64_t>(inBatch) * form.vertices;
    if (form.faces)
      FillFaces(v, box.corner1, box.corner2, box.diffuse, box.specular);
    else
      FillCorners(v, box.corner1, box.corner2, box.diffuse, box.specular);
    // A full batch is drawn and the next one overwrites the same vertices from the start, so the
    // draw must be finished with them on return: 3000 lit filled boxes go out as 2730 and 270.
    if (++inBatch == form.limit) {
      draw(inBatch);
      inBatch = 0;
    }
  }
  if (inBatch > 0) draw(inBatch);
  return 0;
}

void Graphics_FreeBoxShapeCaches() {
  GraphicsSystemState& g = GraphicsSystem;
  KV_FREE(g.boxCornerVertices);
  KV_FREE(g.boxFaceVertices);
  KV_FREE(g.boxFaceIndices);
  KV_FREE(g.boxCornerFillIndices);
  KV_FREE(g.boxCornerLineIndices);
  g.boxCornerVertices = g.boxFaceVertices = nullptr;
  g.boxFaceIndices = g.boxCornerFillIndices = g.boxCornerLineIndices = nullptr;
  // The capacities must be cleared with the pointers: one left over beside a null cache would make
  // the next DrawBoxShapeSet3D skip the allocation and write through null.
  g.boxCornerVerticesCapacity = g.boxFaceVerticesCapacity = 0;
  g.boxFaceIndicesCapacity = g.boxCornerFillIndicesCapacity = g.boxCornerLineIndicesCapacity = 0;
}
