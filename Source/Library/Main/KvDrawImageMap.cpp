// Korvan: image draws through a blend graph set for one draw, cell maps
// (grids of chips drawn from an index array, whole or as the visible window
// of a larger map) and the rectangle fill of a graph.
#include "KvDrawImageFrame.h"
#include "KvDrawShape.h"

using namespace kvdraw;

// ---------------------------------------------------------------------------
// Blend-graph draws

namespace {

// Sets the blend graph (and position) for one draw and puts the previous
// settings back afterwards.
class BlendGraphForOneDraw {
 public:
  // The settings are read at construction, so the object must exist before the first Set or
  // SetPosition call; otherwise it would save, and later put back, the temporary values.
  BlendGraphForOneDraw() {
    const GraphicsSystemState& g = GraphicsSystem;
    handle_ = g.blendGraph;
    param_ = g.blendGraphBorderParam;
    range_ = g.blendGraphBorderSize;
    x_ = g.blendGraphX;
    y_ = g.blendGraphY;
  }
  bool Set(int blendGraph, int param, int range) { return SetBlendImageParam(blendGraph, 1, param, range) == 0; }
  // The flag is raised even when the position already matches and no call is made; the destructor
  // then compares again and finds nothing to undo.
  void SetPosition(int x, int y) {
    positionSet_ = true;
    if (GraphicsSystem.blendGraphX != x || GraphicsSystem.blendGraphY != y) SetBlendImagePosition(x, y);
  }
  ~BlendGraphForOneDraw() {
    if (positionSet_ && (GraphicsSystem.blendGraphX != x_ || GraphicsSystem.blendGraphY != y_))
      SetBlendImagePosition(x_, y_);
    SetBlendImageParam(handle_, 1, param_, range_);
  }

 private:
  int handle_, param_, range_, x_, y_;
  bool positionSet_ = false;
};

}  // namespace

int DrawGraphWithBlendGraph(int x, int y, int graph, int transparent, int blendGraph, int borderParam,
                            int borderRange) {
  // Tested before the blend settings are touched, so an invalid graph returns with the caller's
  // settings unchanged. The test also finishes a pending load.
  if (CheckGraph(graph) == nullptr) return -1;
  BlendGraphForOneDraw blend;
  // The early return still runs the destructor, so the saved settings are applied again after a
  // failed Set too.
  if (!blend.Set(blendGraph, borderParam, borderRange)) return -1;
  DrawGraphAt(x, y, graph, transparent);
  return 0;
}

int DrawGraphWithBlendGraphF(float x, float y, int graph, int transparent, int blendGraph, int borderParam,
                             int borderRange) {
  if (CheckGraph(graph) == nullptr) return -1;
  BlendGraphForOneDraw blend;
  if (!blend.Set(blendGraph, borderParam, borderRange)) return -1;
  DrawGraphAtF(x, y, graph, transparent);
  return 0;
}

int DrawGraphWithBlendGraphAt(int x, int y, int graph, int transparent, int blendX, int blendY, int blendGraph,
                              int borderParam, int borderRange) {
  if (CheckGraph(graph) == nullptr) return -1;
  BlendGraphForOneDraw blend;
  if (!blend.Set(blendGraph, borderParam, borderRange)) return -1;
  blend.SetPosition(blendX, blendY);
  DrawGraphAt(x, y, graph, transparent);
  return 0;
}

// ---------------------------------------------------------------------------
// Cell maps

namespace {

// The chip of a cell value: null (failure) for a value that is neither -1
// nor an index below the chip count, or an invalid chip; *empty for -1.
GraphHandleData* CellChip(int value, int chipCount, const int* chips, bool* empty) {
  *empty = value == -1;
  // Null is returned for an empty cell as well as for a failure, so callers must test *empty
  // before they treat null as an error.
  if (*empty) return nullptr;
  if (value < 0 || value >= chipCount) return nullptr;
  return CheckGraph(chips[value]);
}

int CellMapHardware(int x, int y, int columns, int rows, const int* cells, int chipCount, int pitch,
                    const int* chips, int transparent) {
  if (Backend_HasDevice() == 0) return -1;
  GraphHandleData* first = CheckGraph(chips[0]);
  if (first == nullptr) return -1;
  // DrawCellMap runs the frame without its blend step, which leaves d.blend null; the blend graph
  // is therefore looked up here, once for the whole map. An invalid one means drawing without
  // blend.
  GraphHandleData* blend = GraphicsSystem.blendGraph > 0 ? CheckGraph(GraphicsSystem.blendGraph) : nullptr;
  const int w = first->width, h = first->height;
  const float wF = first->widthF, hF = first->heightF;
  float fy = static_cast<float>(y);
  for (int i = 0; i < rows; i++, fy += hF) {
    // The row offset is computed in 64 bits: row 50000 at pitch 50000 is cell 2500000000, beyond
    // the int range.
    const int* row = cells + int64_t{i} * pitch;
    float fx = static_cast<float>(x);
    for (int j = 0; j < columns; j++, fx += wF) {
      bool empty;
      GraphHandleData* chip = CellChip(row[j], chipCount, chips, &empty);
      if (empty) continue;
      // Cells drawn before the bad one stay on the target; nothing is rolled back.
      if (chip == nullptr) return -1;
      // The integer position is multiplied out from the first chip's size and the float position
      // is summed from its float size. With x = 10 and w = 32, column 3 lands at 10 + 3 * 32 =
      // 106. Empty cells still advance both, because the steps sit in the loop headers.
      Backend_DrawImage(Saturate(x + int64_t{j} * w), Saturate(y + int64_t{i} * h), fx, fy, chip, blend,
                        transparent, 1);
    }
  }
  return 0;
}

int CellMapSoftware(int x, int y, int columns, int rows, const int* cells, int chipCount, int pitch,
                    const int* chips, int transparent) {
  GraphHandleData* first = CheckGraph(chips[0]);
  if (first == nullptr) return -1;
  // This return comes before any cell is looked at, so without a target even a map with bad cell
  // values gives 0.
  if (!SoftReady()) return 0;
  const MEMIMG* blend = GraphicsSystem.blendGraph > 0 && CheckGraph(GraphicsSystem.blendGraph) ? SoftBlend() : nullptr;
  const int w = first->width, h = first->height;
  for (int i = 0; i < rows; i++) {
    const int* row = cells + int64_t{i} * pitch;
    for (int j = 0; j < columns; j++) {
      bool empty;
      GraphHandleData* chip = CellChip(row[j], chipCount, chips, &empty);
      if (empty) continue;
      if (chip == nullptr) return -1;
      if (Graph_IsHardware(chip)) continue;  // a device chip in a software map has no pixels here
      MemImg_BlitImage(SoftTarget(), &chip->memImg, Saturate(x + int64_t{j} * w), Saturate(y + int64_t{i} * h),
                       transparent, blend);
    }
  }
  return 0;
}

}  // namespace

int DrawCellMap(int x, int y, int columns, int rows, const int* cells, int chipCount, int pitch, const int* chips,
                int transparent) {
  if (chips == nullptr || chipCount < 1) return -1;
  // A null cell array is accepted only for a grid without cells, where the loops never read it.
  if (columns > 0 && rows > 0 && cells == nullptr) return -1;
  if (columns < 0) columns = 0;
  if (rows < 0) rows = 0;
  // No optional step is selected: no start-up test, no blend graph with its size check, no movie
  // update. The first chip stands for the whole map: it decides between device and software and
  // gives the cell size.
  return RunImageFrame<0>(
      chips[0],
      [&](const FrameDraw& d) {
        if (d.hardware) return CellMapHardware(x, y, columns, rows, cells, chipCount, pitch, chips, transparent);
        return CellMapSoftware(x, y, columns, rows, cells, chipCount, pitch, chips, transparent);
      },
      [&](const FrameDraw& d) {
        return RECT{x, y, Saturate(x + int64_t{columns} * d.graph->width),
                    Saturate(y + int64_t{rows} * d.graph->height)};
      });
}

int DrawCellMapRegion(int mapWidth, int mapHeight, const int* cells, int chipCount, const int* chips,
                      int transparent, int startColumn, int startRow, int columns, int rows, int screenX,
                      int screenY) {
  if (chips == nullptr || chipCount < 1) return -1;
  int w0 = 0, h0 = 0;
  GetGraphDimensions(chips[0], &w0, &h0);
  // Held in 64 bits so that sums such as startColumn + columns and the pixel shifts below cannot
  // overflow before they are saturated.
  int64_t sx = startColumn, sy = startRow, n = columns, m = rows, X = screenX, Y = screenY;
  // The far edge is cut before the near one, while sx may still be negative. For a map 10 wide,
  // start -2 and 15 columns: -2 + 15 = 13 > 10, so n becomes 12, and the near cut then takes 2
  // more, leaving the 10 real columns.
  if (sx + n > mapWidth) n = mapWidth - sx;
  if (sy + m > mapHeight) m = mapHeight - sy;
  if (sx < 0) {
    // sx is negative, so subtracting moves the origin right: with chips 32 wide and sx = -2, X
    // grows by 64 and the first real column keeps its place on screen.
    X -= int64_t{w0} * sx;
    n += sx;
    sx = 0;
  }
  if (sy < 0) {
    Y -= int64_t{h0} * sy;
    m += sy;
    sy = 0;
  }
  // A window wholly beside the map draws no cell (and points at none).
  const int* start = n > 0 && m > 0 && cells != nullptr ? cells + sx + int64_t{mapWidth} * sy : cells;
  // The pitch is the whole map's width, not the window's, so each row steps to the same column one
  // map row down. Counts can be negative here: start 12 in a map 10 wide gives n = -2, which
  // becomes 0.
  return DrawCellMap(Saturate(X), Saturate(Y), Saturate(std::max<int64_t>(n, 0)), Saturate(std::max<int64_t>(m, 0)),
                     start, chipCount, mapWidth, chips, transparent);
}

int DrawCellMapWindow(int mapWidth, int mapHeight, const int* cells, int chipCount, const int* chips,
                      int transparent, int startColumn, int startRow, int columns, int rows, int screenX,
                      int screenY) {
  return DrawCellMapRegion(mapWidth, mapHeight, cells, chipCount, chips, transparent, startColumn, startRow,
                           columns, rows, screenX, screenY);
}

// ---------------------------------------------------------------------------
// Graph fill

int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  if (width < 0 || height < 0 || x < 0 || y < 0) return -1;
  // Summed in 64 bits, so a huge x plus width cannot wrap and pass. Once this holds, the plain int
  // sums x + width and y + height further down cannot overflow.
  if (int64_t{x} + width > data->width || int64_t{y} + height > data->height) return -1;
  if (width == 0 || height == 0) return 0;
  red = std::clamp(red, 0, 255);
  green = std::clamp(green, 0, 255);
  blue = std::clamp(blue, 0, 255);
  alpha = std::clamp(alpha, 0, 255);
  const GraphSharedImage* shared = data->shared;
  // True when the graph spans its whole shared image, false when it is only a piece of a larger
  // one.
  bool covers = data->x == 0 && data->y == 0 && data->width == shared->width && data->height == shared->height;
  if (covers && x == 0 && y == 0 && width == data->width && height == data->height)
    return Graph_Fill(graph, red, green, blue, alpha, 0);
  if (!Graph_IsHardware(data)) {
    RECT rect{x, y, x + width, y + height};
    return Graph_FillSoftwareRect(data, &rect, red, green, blue, alpha) == 0 ? 0 : -1;
  }
  // The rectangle is drawn at x and y without adding data->x or data->y, which is right only
  // because covers guarantees that both are 0.
  if (shared->format.renderTarget && covers) {
    DrawStateSnapshot saved;
    // Saved before the target, clip rectangle and blending are changed, and restored after the
    // fill, so the caller's drawing state survives.
    Graphics_SaveDrawState(&saved);
    SelectRenderTarget(graph);
    SetClipRect(0, 0, data->width, data->height);
    SetBlending(14, alpha);
    DrawFilledRectangle(x, y, x + width, y + height, MakeScreenColor(red, green, blue));
    Graphics_RestoreDrawState(&saved);
    return 0;
  }
  // The remaining device graphs are filled by painting an image of just the rectangle's size and
  // writing it into the graph at (x, y).
  BASEIMAGE image;
  if (NewBaseImageARGB8(width, height, &image) != 0) return -1;
  PaintBaseImage(&image, red, green, blue, alpha);
  RECT source{0, 0, width, height};
  int result = Graph_WriteBaseImageRect(&image, nullptr, &source, x, y, graph,
                                        GraphLayer.noTransparencyToAlpha == 0 ? 1 : 0, 0);
  // The write's result is kept in a variable so that the image is released on failure as well as
  // on success.
  DiscardBaseImage(&image);
  return result < 0 ? -1 : 0;
}
