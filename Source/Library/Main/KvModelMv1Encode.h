// Korvan: the value encodings of the MV1 writer (vertex runs of frames,
// meshes and triangle lists, key runs of animation key sets).
#pragma once

#include <cstdint>

#include "KvModel.h"

// An area that runs are appended to. A run that does not fit leaves the
// area short (nothing is written past size) and adds what it lacked to
// needed, so that the caller can grow the area and start again.
struct Mv1WriteArea {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t fill = 0;
  bool short_ = false;
  uint64_t needed = 0;
};
void Mv1Area_Put(Mv1WriteArea* area, const void* data, uint64_t size);
// Pads the fill with zero bytes to a multiple of 4.
void Mv1Area_Align4(Mv1WriteArea* area);

// Each appends one run (the fill rounded up to 4 after it) and returns the
// flags that describe it. The switches are nonzero for on.
uint16_t MV1_WriteFrameVertexRun(Mv1WriteArea* area, const ModelBaseFrame* frame, int normals8, int positions16,
                                 int weights8);
uint32_t MV1_WriteMeshVertexRun(Mv1WriteArea* area, const ModelBaseMesh* mesh);
uint16_t MV1_WriteTriangleListRun(Mv1WriteArea* area, const ModelBaseTriangleList* list);
uint16_t MV1_WriteKeySetRun(Mv1WriteArea* area, const ModelBaseAnimKeySet* keys, int keys16);
