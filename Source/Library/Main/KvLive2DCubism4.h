// Korvan: the Live2D layer's module-wide state, shared by the layer's start
// and stop, the Core binding and the framework readers that intern ids.
#pragma once

class CubismIdRegistry;

struct Live2DSystemStateRecord {
  int started;                    // 1 between the layer's start and stop
  CubismIdRegistry* idRegistry;   // made at the start, destroyed at the stop
};
extern Live2DSystemStateRecord Live2DSystemState;
