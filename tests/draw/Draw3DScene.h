// A small 3D scene with a 2D overlay: 3D shapes, billboards and camera-facing
// images under a look-at camera, then two filled rectangles drawn over them.
// Shared by the window test of the software back end (where only the overlay
// shows) and the golden renders of a device back end.
#pragma once

#include <vector>

#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"

namespace scene3d {

constexpr int kWidth = 320, kHeight = 240;

// The overlay's rectangles (left, top, right, bottom) and colours.
struct OverlayRect {
  int left, top, right, bottom;
  int red, green, blue;
};
inline const OverlayRect kOverlay[2] = {{10, 10, 110, 40, 255, 200, 0}, {200, 180, 300, 230, 0, 128, 255}};

// Draws the scene with graph on the billboards; the 3D calls' results in
// call order.
inline std::vector<int> DrawScene(int graph) {
  std::vector<int> results;
  SetCameraLookAtD({0, 120, -300}, {0, 0, 0}, {0, 1, 0});
  SetCameraClipRangeD(1, 2000);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  results.push_back(DrawSphereShape3D({-90, 0, 0}, 35, 6, MakeScreenColor(255, 0, 0), white, 1));
  results.push_back(DrawCapsuleShape3D({-30, -20, 0}, {-30, 40, 0}, 15, 4, MakeScreenColor(0, 255, 0), white, 1));
  results.push_back(DrawConeShape3D({30, 50, 0}, {30, -20, 0}, 25, 6, MakeScreenColor(0, 0, 255), white, 1));
  results.push_back(DrawCylinderShape3D({90, 40, 0}, {90, -20, 0}, 20, 6, MakeScreenColor(255, 255, 0), white, 1));
  results.push_back(DrawTubeShape3D({0, 0, 80}, {0, 0, 140}, 20, 30, 6, MakeScreenColor(0, 255, 255), white, 0));
  results.push_back(DrawBoxShape3D({-40, -60, -40}, {40, -40, 40}, MakeScreenColor(128, 128, 128), 0, 1));
  const BoxShapeData boxes[3] = {{{-120, -60, 60}, {-100, -40, 80}, 0xFFFF8000u, 0},
                                 {{100, -60, 60}, {120, -40, 80}, 0xFF0080FFu, 0},
                                 {{-10, 60, 60}, {10, 80, 80}, 0xFFFFFFFFu, 0}};
  results.push_back(DrawBoxShapeSet3D(boxes, 3, 1));
  results.push_back(DrawSegment3D({-150, -60, 0}, {150, -60, 0}, white));
  results.push_back(DrawTriangleShape3D({-150, 80, 50}, {-110, 80, 50}, {-130, 110, 50}, white, 1));
  results.push_back(DrawPoint3D({0, 100, 0}, white));
  results.push_back(DrawGraphBillboard({-60, 80, 0}, 0.5f, 0.0f, 40, 0, graph, 1, 0, 0));
  results.push_back(DrawGraphBillboardQuad({60, 80, 0}, -20, 20, 20, 20, 20, -20, -20, -20, graph, 1));
  results.push_back(DrawGraph3DAt(0, 30, -50, graph, 1));
  results.push_back(DrawGraphRotated3D(0, -10, -80, 0.5, 0.7, graph, 1, 0, 0));
  for (const OverlayRect& r : kOverlay)
    DrawFilledRectangle(r.left, r.top, r.right, r.bottom, MakeScreenColor(r.red, r.green, r.blue));
  return results;
}

}  // namespace scene3d
