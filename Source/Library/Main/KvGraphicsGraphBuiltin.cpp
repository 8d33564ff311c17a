// Korvan: the small textures the drawing code needs and no application
// supplies: plain white, four anti-aliasing coverage shapes and a 4x4 noise
// texture. Each is made on first request, dropped on a device loss and made
// again on the next request. Leans on the image area and graph creation.
#include <cstring>

#include "KvGraphicsGraph.h"

namespace {

// Coverage tables, one byte per pixel row by row: 255 on the shape.
struct CoverageShape {
  int size;
  bool (*covered)(int x, int y);
};

bool OnOutline(int x, int y) {
  bool inside = x >= 2 && x <= 13 && y >= 2 && y <= 13;
  return inside && (x == 2 || x == 13 || y == 2 || y == 13);
}
bool OnFrame(int x, int y) {
  bool square = x >= 2 && x <= 13 && y >= 2 && y <= 13;
  bool inner = x >= 6 && x <= 9 && y >= 6 && y <= 9;
  return square && !inner;
}
bool OnLine(int x, int y) { return x == 2 && y >= 2 && y <= 5; }
bool OnFill(int x, int y) { return x >= 2 && x <= 5 && y >= 2 && y <= 5; }

const float kNoise[16] = {-0.572441f, 0.197599f,  0.575093f,  -0.518323f, -0.267191f, 0.373371f,
                          0.570049f,  0.168796f,  -0.400464f, -0.727753f, -0.899124f, -0.234358f,
                          -0.282207f, 0.222607f,  0.469522f,  0.743825f};

// The creation settings common to all built-in textures.
void BuiltinParams(GraphLoadParams* params, bool noise) {
  GraphLoadParams current;
  CaptureGraphLoadParams(&current);
  Graph_ReleaseCapturedSettings(&current.create);
  *params = current;
  GraphCreateSettings& s = params->create;
  s = GraphCreateSettings{};
  s.transparentColor = 0xFF00FF;
  s.colorBitDepth = noise ? 32 : 16;
  s.alphaChannel = noise ? 0 : 1;
  if (noise) {
    s.floatFlag = 1;
    s.channelCount = 4;
    s.channelBitDepth = 32;
  }
  s.managed = 1;
  s.mipLevels = 1;
  s.noAlphaFile = 1;
}

// Makes the graph from the image, registers the variable and marks the graph
// to be dropped on a device loss; the handle or -1.
int FinishBuiltin(int handle, int32_t* variable) {
  if (handle < 0) return -1;
  *variable = handle;
  SetHandleLostFlag(handle, variable);
  if (GraphHandleData* graph = Graph_Lookup(handle, 1)) graph->dropOnDeviceLoss = 1;
  return handle;
}

int CreateThroughWorker(const GraphLoadParams* params, BASEIMAGE* image) {
  GraphCreateRequest request{};
  request.params = *params;
  request.image = image;
  request.targetHandle = -1;
  return Graph_CreateWorker(&request, 0, 0);
}

int MakeCoverageTexture(int32_t* variable, const CoverageShape& shape, int coverage) {
  if (*variable > 0) return *variable;
  BASEIMAGE image;
  if (NewBaseImageARGB8(shape.size, shape.size, &image) != 0) return -1;
  for (int y = 0; y < shape.size; y++) {
    for (int x = 0; x < shape.size; x++) {
      int c = shape.covered(x, y) ? 255 : 0;
      if (coverage) WriteBaseImagePixel(&image, x, y, c, c, c, c);
      else WriteBaseImagePixel(&image, x, y, 255, 255, 255, c);
    }
  }
  GraphLoadParams params;
  BuiltinParams(&params, false);
  int handle = CreateThroughWorker(&params, &image);
  DiscardBaseImage(&image);
  return FinishBuiltin(handle, variable);
}

}  // namespace

int Graphics_GetWhiteTexture() {
  int32_t* variable = &GraphLayer.whiteTexture;
  if (*variable > 0) return *variable;
  BASEIMAGE image;
  if (NewBaseImageARGB8(8, 8, &image) != 0) return -1;
  for (int y = 0; y < 8; y++) std::memset(static_cast<uint8_t*>(image.pixels) + y * image.pitch, 0xFF, 8 * 4);
  GraphLoadParams params;
  BuiltinParams(&params, false);
  int handle = Graph_CreateFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 0, 0);
  DiscardBaseImage(&image);
  return FinishBuiltin(handle, variable);
}

int Graphics_GetAAOutlineTexture(int coverage) {
  return MakeCoverageTexture(&GraphLayer.aaOutlineTexture[coverage ? 1 : 0], {16, OnOutline}, coverage ? 1 : 0);
}
int Graphics_GetAAFrameTexture(int coverage) {
  return MakeCoverageTexture(&GraphLayer.aaFrameTexture[coverage ? 1 : 0], {16, OnFrame}, coverage ? 1 : 0);
}
int Graphics_GetAALineTexture(int coverage) {
  return MakeCoverageTexture(&GraphLayer.aaLineTexture[coverage ? 1 : 0], {8, OnLine}, coverage ? 1 : 0);
}
int Graphics_GetAAFillTexture(int coverage) {
  return MakeCoverageTexture(&GraphLayer.aaFillTexture[coverage ? 1 : 0], {8, OnFill}, coverage ? 1 : 0);
}

int Graphics_GetNoiseTexture() {
  int32_t* variable = &GraphLayer.noiseTexture;
  if (*variable > 0) return *variable;
  BASEIMAGE image;
  if (NewBaseImageARGBF32(4, 4, &image) != 0) return -1;
  for (int k = 0; k < 16; k++) {
    float* pixel = reinterpret_cast<float*>(static_cast<uint8_t*>(image.pixels) + (k / 4) * image.pitch) + (k % 4) * 4;
    pixel[0] = pixel[1] = pixel[2] = kNoise[k];
    pixel[3] = 1.0f;
  }
  GraphLoadParams params;
  BuiltinParams(&params, true);
  int handle = CreateThroughWorker(&params, &image);
  DiscardBaseImage(&image);
  return FinishBuiltin(handle, variable);
}
