// Korvan: the wire view of a model for checking its geometry: vertex
// normals, the polygon edges of the transformed reference mesh and the cell
// boundaries of the model's collision grid, as coloured lines in world
// space through the plain 3D vertex drawing.
#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "KvVectorMath.h"
#include "Windows/KvGraphicsWin.h"

namespace {

// While this is set, DebugLines::Flush hands its vertices to the hook and draws nothing itself.
ModelDebugDrawHook DebugDrawHook;

// Lines gathered 150 at a time and drawn when full or when a part ends.
class DebugLines {
 public:
  explicit DebugLines(uint32_t color) : color_(color) {}
  // Lines gathered but not yet flushed are dropped here, so each part has to finish with End
  // before the next one begins.
  void Begin() {
    for (ColorVertex3D& v : buffer_) v = ColorVertex3D{};
    count_ = 0;
  }
  // Vertices go in by pairs and kVertices is even, so count_ reaches exactly 300 with the 150th
  // line. The equality test therefore catches a full buffer before the next pair could run past
  // it.
  void Line(Vector3F a, Vector3F b) {
    buffer_[count_++] = ColorVertex3D{a, color_, 0, 0};
    buffer_[count_++] = ColorVertex3D{b, color_, 0, 0};
    if (count_ == kVertices) Flush();
  }
  void End() {
    if (count_ > 0) Flush();
  }

 private:
  static constexpr int kVertices = 300;
  void Flush() {
    // The hook gets buffer_ itself, which later lines overwrite, so it must copy vertices it wants
    // to keep.
    if (DebugDrawHook != nullptr) {
      DebugDrawHook(buffer_, count_);
    } else {
      DrawSimpleVertices3D(buffer_, count_, 2, -5, 0);
    }
    count_ = 0;
  }
  ColorVertex3D buffer_[kVertices];
  int count_ = 0;
  uint32_t color_;
};

Vector3F DebugAdd(Vector3F a, Vector3F b) { return Vector3F{a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace

// The previous hook is returned so that the caller can put it back afterwards.
ModelDebugDrawHook ModelTest_SetDebugDrawHook(ModelDebugDrawHook hook) {
  ModelDebugDrawHook previous = DebugDrawHook;
  DebugDrawHook = hook;
  return previous;
}

int MV1_RenderModelDebug(int modelHandle, uint32_t color, int drawNormals, float normalLength, int drawPolygons,
                         int drawGrid) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // Earlier queued vertices and a pending model batch are drawn first, before the world matrix
  // they may depend on is replaced.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();

  // The lines are already in world space, so they are drawn under an identity world matrix. The
  // caller's matrix is kept here and restored at the end.
  const Matrix4F savedWorld = GetWorldMatrix();
  Matrix4F identity;
  Mat_MakeIdentity(&identity);
  LoadWorldMatrix(&identity);
  // Alpha is always full: red 255, green 128 and blue 0 give 0xFFFF8000.
  int red = 0, green = 0, blue = 0;
  SplitScreenColor(color, &red, &green, &blue);
  // Bytes blue, green, red, alpha.
  const uint32_t vertexColor = 0xFF000000u | uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 |
                               uint32_t(blue & 0xFF);

  // Normals can be left out of the reference mesh only when polygons alone are drawn. The refresh
  // and the fetch must be given the same arguments, so that the mesh read is the one just
  // refreshed.
  const int positionsOnly = drawPolygons && !drawNormals ? 1 : 0;
  MV1_RefreshReferenceMesh(modelHandle, -1, 1, positionsOnly, -1);
  const ModelReferenceMesh ref = MV1_GetReferenceMesh(modelHandle, -1, 1, positionsOnly, -1);
  DebugLines lines(vertexColor);
  if (drawNormals) {
    lines.Begin();
    // This goes by polygon corner, so a vertex shared by four polygons gets its normal drawn four
    // times. The normal is scaled as stored, and a negative normalLength points the line the other
    // way.
    for (int p = 0; p < ref.PolygonCount; p++)
      for (int k = 0; k < 3; k++) {
        const ModelReferenceVertex& v = ref.Vertices[ref.Polygons[p].VertexIndex[k]];
        const Vector3F n{v.Normal.x * normalLength, v.Normal.y * normalLength, v.Normal.z * normalLength};
        lines.Line(v.Position, DebugAdd(v.Position, n));
      }
    lines.End();
  }
  if (drawPolygons) {
    lines.Begin();
    // Each polygon draws its own three edges, so an edge shared by two polygons is drawn twice.
    for (int p = 0; p < ref.PolygonCount; p++) {
      const int32_t* i = ref.Polygons[p].VertexIndex;
      lines.Line(ref.Vertices[i[0]].Position, ref.Vertices[i[1]].Position);
      lines.Line(ref.Vertices[i[1]].Position, ref.Vertices[i[2]].Position);
      lines.Line(ref.Vertices[i[2]].Position, ref.Vertices[i[0]].Position);
    }
    lines.End();
  }
  // The grid as last built; it is not refreshed here.
  model = MV1_LookupModel(modelHandle);
  // A model without a collision grid just skips this part, and the world matrix is still restored
  // below.
  if (drawGrid && model != nullptr && model->CollisionInfo != nullptr) {
    const ModelCollisionInfo& g = *model->CollisionInfo;
    const Vector3F lo = g.MinPosition, hi = g.MaxPosition, s = g.CellSize;
    lines.Begin();
    float z = lo.z;
    // The loops include the last index because n cells have n + 1 boundaries. With two divisions
    // on each axis, every direction gets 3 * 3 lines, 27 in all. This first loop draws those along
    // y and x.
    for (int k = 0; k <= g.DivisionZ; k++, z += s.z) {
      float x = lo.x;
      for (int i = 0; i <= g.DivisionX; i++, x += s.x) lines.Line(Vector3F{x, lo.y, z}, Vector3F{x, hi.y, z});
      float y = lo.y;
      for (int j = 0; j <= g.DivisionY; j++, y += s.y) lines.Line(Vector3F{lo.x, y, z}, Vector3F{hi.x, y, z});
    }
    // The lines along z need one pass over x and y, outside the loop over z, or they would be
    // repeated for each z boundary.
    float y = lo.y;
    for (int j = 0; j <= g.DivisionY; j++, y += s.y) {
      float x = lo.x;
      for (int i = 0; i <= g.DivisionX; i++, x += s.x) lines.Line(Vector3F{x, y, lo.z}, Vector3F{x, y, hi.z});
    }
    lines.End();
  }
  LoadWorldMatrix(&savedWorld);
  return 0;
}
