// Korvan: graphs drawn as flat rectangles at points of the 3D world, facing
// the camera. The CPU-placed draws put the four corners into the plane of
// the billboard matrix, project them through the combined matrix and hand
// two screen-space triangles to the device; the billboard draws hand the
// position and shape to the device, which places them; the shader billboard
// builds six shader vertices for the user shaders. Only graphs in a device
// texture are drawn.
#include <cmath>
#include <cstdint>
#include <utility>

#include "KvBaseFunction.h"
#include "KvDraw3D.h"
#include "KvDrawImageFrame.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvMovie.h"
#include "Windows/KvGraphicsWin.h"

namespace {

// The vertex colour of these draws: the draw bright, alpha 255 in blend
// mode 0 (unless the parameter is the alpha there too), else the parameter.
uint32_t VertexColor() {
  const GraphicsSystemState& g = GraphicsSystem;
  const uint32_t alpha =
      g.blendMode == 0 && g.blendParamAsAlpha == 0 ? 255u : static_cast<uint32_t>(g.blendParam) & 0xFF;
  // The shift binds before the or, so the alpha fills bits 24 to 31 above the masked colour:
  // outside blend mode 0, bright 0x00FFFFFF with parameter 128 gives 0x80FFFFFF.
  return (g.drawBright & 0x00FFFFFFu) | alpha << 24;
}

// Corner offsets in the billboard plane (x right, y up): top-left,
// top-right, bottom-left, bottom-right of the image.
struct Corners {
  float x[4], y[4];
};

// Turns the offsets about (0, 0), which is the draw position, so a caller picks the pivot by the
// way it lays out the box. A positive angle takes right toward up: (1, 0) turned by a quarter
// becomes (0, 1).
void Rotate(Corners* c, float angle) {
  float sine, cosine;
  SineCosineF(angle, &sine, &cosine);
  for (int i = 0; i < 4; i++) {
    const float x = c->x[i], y = c->y[i];
    c->x[i] = x * cosine - y * sine;
    c->y[i] = x * sine + y * cosine;
  }
}

// Bit 0 of the corner index means right and bit 1 means bottom; Place and the shader billboard
// choose texture coordinates by those bits. The sides may arrive swapped, which mirrors the
// picture.
Corners Box(float left, float top, float right, float bottom) {
  return Corners{{left, right, left, right}, {top, top, bottom, bottom}};
}

// The six screen vertices of the two triangles (0, 1, 2) and (3, 2, 1), and
// the drawn rectangle around the four corners.
struct PlacedQuad {
  ScreenVertex vertices[6];
  RECT bracket;
};

PlacedQuad Place(float x, float y, float z, const Corners& c) {
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_UpdateViewFrustum();
  const Matrix4F& b = g.billboardF;
  const uint32_t color = VertexColor();
  ScreenVertex corner[4];
  float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
  for (int i = 0; i < 4; i++) {
    // Row 0 of the billboard matrix serves as the right axis and row 1 as the up axis; row 2 is
    // not needed because the offsets have no depth.
    const Vector3F world{x + c.x[i] * b.m[0][0] + c.y[i] * b.m[1][0], y + c.x[i] * b.m[0][1] + c.y[i] * b.m[1][1],
                         z + c.x[i] * b.m[0][2] + c.y[i] * b.m[1][2]};
    Vector3F screen;
    float w;
    Vec_MakeTransform4(&screen, &w, world, 1.0f, &g.fullTransformF);
    const float rhw = 1.0f / w;
    corner[i] = ScreenVertex{screen.x * rhw,
                             screen.y * rhw,
                             screen.z * rhw,
                             rhw,
                             color,
                             static_cast<float>(i & 1),
                             static_cast<float>(i >> 1)};
    minX = std::fmin(minX, corner[i].x - 1);
    minY = std::fmin(minY, corner[i].y - 1);
    maxX = std::fmax(maxX, corner[i].x + 1);
    maxY = std::fmax(maxY, corner[i].y + 1);
  }
  PlacedQuad q{
      {corner[0], corner[1], corner[2], corner[3], corner[2], corner[1]},
      kvdraw::ClampToDrawArea(kvdraw::Trunc(minX), kvdraw::Trunc(minY), kvdraw::Trunc(maxX), kvdraw::Trunc(maxY))};
  return q;
}

// The CPU-placed frame: corners(graph) gives the offsets once the graph is
// known.
template <class MakeCorners>
int DrawPlaced(float x, float y, float z, int graph, int transparent, MakeCorners&& corners) {
  PlacedQuad quad;
  bool placed = false;
  // The draw and the rectangle callbacks both come through here, so the projection runs once
  // however the frame orders them, and both see the same quad. The corners wait for the graph
  // because its size is read from the frame's record.
  auto placeOnce = [&](const kvdraw::FrameDraw& d) -> PlacedQuad& {
    if (!placed) quad = Place(x, y, z, corners(*d.graph));
    placed = true;
    return quad;
  };
  return kvdraw::RunImageFrame<kvdraw::kMovie>(
      graph,
      [&](const kvdraw::FrameDraw& d) {
        // A graph outside a device texture draws nothing, yet the answer is 0 and not -1.
        if (!d.hardware) return 0;
        return Backend_DrawPolygons2D(placeOnce(d).vertices, 6, KV_PRIMITIVE_TRIANGLE_LIST, d.graph, transparent, 1, 1,
                                      0, 0, 0, 0);
      },
      [&](const kvdraw::FrameDraw& d) { return placeOnce(d).bracket; });
}

// The billboard frame: steps 1 to 4, the blend graph (2D state) or the 3D
// state, the movie, and draw(graph, blend graph) bracketed over the draw
// area.
template <class Draw>
int DrawBillboardFrame(int graph, Draw&& draw) {
  GraphicsSystemState& g = GraphicsSystem;
  // The order decides the result: a stopped library gives -1, but an empty draw area gives 0
  // before the handle is looked up, so a bad handle goes unreported there.
  if (LibraryState.running == 0) return -1;
  if (g.emptyDrawArea) return 0;
  kvdraw::WaitIfInactive();
  kvdraw::FrameDraw d{kvdraw::CheckGraph(graph), nullptr, false};
  if (d.graph == nullptr) return -1;
  const bool hardwareMode = Graphics_IsHardwareMode();
  if (g.blendGraph > 0) {
    bool failed = false;
    d.blend = kvdraw::FrameBlendGraph(d.graph, true, &failed);
    if (failed) return -1;
    if (hardwareMode && g.state2DSet == 0) Graphics_Enter2DState();
  } else if (hardwareMode && g.state3DSet == 0) {
    Graphics_Enter3DState(0);
  }
  if (d.graph->shared->movie != -1) MovieHandle_UpdateFrame(d.graph->shared->movie, 0);
  d.hardware = Graph_IsHardware(d.graph);
  // The device places the corners, so no rectangle around them is known here and the whole draw
  // area stands in for it.
  return kvdraw::BracketedDraw<false>(
      d, [&](const kvdraw::FrameDraw& f) { return f.hardware ? draw(f) : 0; },
      [&](const kvdraw::FrameDraw&) { return g.drawArea; });
}

}  // namespace

int DrawGraph3DAt(float x, float y, float z, int graph, int transparent) {
  return DrawPlaced(x, y, z, graph, transparent, [](const GraphHandleData& gr) {
    // One pixel becomes one world unit, centred on the position: a 64 x 32 graph spans x -32 to 32
    // and y 16 to -16.
    const float hw = gr.widthF * 0.5f, hh = gr.heightF * 0.5f;
    return Box(-hw, hh, hw, -hh);
  });
}

int DrawGraphStretched3D(float x, float y, float z, double scaleX, double scaleY, int graph, int transparent) {
  return DrawPlaced(x, y, z, graph, transparent, [&](const GraphHandleData& gr) {
    const float hw = static_cast<float>(scaleX) * gr.widthF * 0.5f, hh = static_cast<float>(scaleY) * gr.heightF * 0.5f;
    return Box(-hw, hh, hw, -hh);
  });
}

int DrawGraphRotated3D(float x, float y, float z, double scale, double angle, int graph, int transparent, int mirrorX,
                       int mirrorY) {
  return DrawPlaced(x, y, z, graph, transparent, [&](const GraphHandleData& gr) {
    const float s = static_cast<float>(scale);
    float hw = gr.widthF * 0.5f * s, hh = gr.heightF * 0.5f * s;
    // Only the value 1 mirrors here. Negating a half size swaps the sides while the texture
    // coordinates stay with the corner index; doing it before the rotation keeps the turning
    // direction the same.
    if (mirrorX == 1) hw = -hw;
    if (mirrorY == 1) hh = -hh;
    Corners c = Box(-hw, hh, hw, -hh);
    Rotate(&c, static_cast<float>(angle));
    return c;
  });
}

int DrawGraphRotatedAbout3D(float x, float y, float z, float cx, float cy, double scaleX, double scaleY, double angle,
                            int graph, int transparent, int mirrorX, int mirrorY) {
  return DrawPlaced(x, y, z, graph, transparent, [&](const GraphHandleData& gr) {
    const float sx = static_cast<float>(scaleX), sy = static_cast<float>(scaleY);
    // cx counts pixels from the left edge and cy from the bottom edge, and that pixel lands on the
    // position. With width 64, cx 16 and scale 2 the box runs from -32 to 96; with height 32, cy 8
    // and scale 1 it runs from 24 down to -8.
    float left = -(sx * cx), right = (gr.widthF - cx) * sx;
    float top = (gr.heightF - cy) * sy, bottom = -(sy * cy);
    // The swap flips the picture inside an unchanged box, so the pivot keeps its place in the box.
    // Any nonzero value mirrors.
    if (mirrorX != 0) std::swap(left, right);
    if (mirrorY != 0) std::swap(top, bottom);
    Corners c = Box(left, top, right, bottom);
    Rotate(&c, static_cast<float>(angle));
    return c;
  });
}

int DrawGraphBillboard(Vector3F position, float cx, float cy, float size, float angle, int graph, int transparent,
                       int mirrorX, int mirrorY) {
  return DrawBillboardFrame(graph, [&](const kvdraw::FrameDraw& d) {
    return Backend_DrawBillboard(position, cx, cy, size, angle, d.graph, d.blend, transparent, mirrorX, mirrorY, 1,
                                 nullptr);
  });
}

int DrawGraphBillboardQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, int graph, int transparent) {
  return DrawBillboardFrame(graph, [&](const kvdraw::FrameDraw& d) {
    return Backend_DrawBillboardQuad(position, x1, y1, x2, y2, x3, y3, x4, y4, d.graph, d.blend, transparent, 1,
                                     nullptr);
  });
}

int DrawGraphBillboardShader(Vector3F position, float cx, float cy, float size, float angle, int graph, int transparent,
                             int mirrorX, int mirrorY) {
  (void)transparent;
  GraphicsSystemState& g = GraphicsSystem;
  if (LibraryState.running == 0) return -1;
  if (g.emptyDrawArea) return 0;
  // A valid graph stays bound to shader texture slot 0 after the call, since nothing here puts the
  // earlier one back.
  BindShaderTexture(0, graph);
  kvdraw::WaitIfInactive();
  GraphHandleData* gr = kvdraw::CheckGraph(graph);
  if (gr == nullptr) return -1;
  if (gr->shared->movie != -1) MovieHandle_UpdateFrame(gr->shared->movie, 0);
  if (Backend_HasDevice() == 0) return -1;
  if (!Graph_IsHardware(gr) || gr->drawPieceCount <= 0) return 0;
  const float W = gr->widthF, H = gr->heightF;
  // Both factors come to size / W, so size is the world width and the height follows the aspect
  // ratio: size 10 for a 200 x 100 graph gives 0.05 each way, 10 x 5 in all.
  const float kx = size / W, ky = (H * size / W) / H;
  const float ax = cx * W, ay = cy * H;
  const GraphDrawPiece& piece = gr->drawPieces[0];
  const float L = piece.destXF, T = piece.destYF, R = L + piece.widthF, B = T + piece.heightF;
  // cx and cy are fractions of the graph here. Piece rows count downward and the plane upward,
  // hence the subtraction from H: with H 100, cy 0.5 and a full-height piece, the top is at 50 *
  // ky and the bottom at -50 * ky.
  Corners c = Box((L - ax) * kx, (H - ay - T) * ky, (R - ax) * kx, (H - ay - B) * ky);
  if (angle != 0) Rotate(&c, angle);
  Graphics_UpdateViewFrustum();
  const Matrix4F& b = g.billboardF;
  // Vertices 0 and 3 supply the texture range of the piece. Mirroring swaps these coordinates and
  // leaves the positions alone, so the pivot stays put.
  float uLeft = piece.vertex[0].u, uRight = piece.vertex[3].u;
  float vTop = piece.vertex[0].v, vBottom = piece.vertex[3].v;
  if (mirrorX != 0) std::swap(uLeft, uRight);
  if (mirrorY != 0) std::swap(vTop, vBottom);
  const uint32_t color = VertexColor();
  ShaderVertex3D corner[4] = {};
  for (int i = 0; i < 4; i++) {
    // The same plane mapping as in Place, but the result stays in world space for the user shaders
    // to project.
    corner[i].position = {position.x + c.x[i] * b.m[0][0] + c.y[i] * b.m[1][0],
                          position.y + c.x[i] * b.m[0][1] + c.y[i] * b.m[1][1],
                          position.z + c.x[i] * b.m[0][2] + c.y[i] * b.m[1][2]};
    corner[i].diffuse = color;
    corner[i].u = (i & 1) ? uRight : uLeft;
    corner[i].v = (i >> 1) ? vBottom : vTop;
  }
  const ShaderVertex3D vertices[6] = {corner[0], corner[1], corner[2], corner[3], corner[2], corner[1]};
  Graphics_UpdateShaderTextureMovies();
  Backend_DrawVertexList3DShader(vertices, 6, KV_PRIMITIVE_TRIANGLE_LIST);
  return 0;
}
