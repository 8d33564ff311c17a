// The test-only fake Cubism Core's moc format (little-endian, offsets from the
// start of the moc). Written by the tests' moc writer, read by the fake Core.
#pragma once

#include <cstdint>

namespace fakemoc {

constexpr char kMagic[4] = {'K', 'F', 'M', 'C'};

struct Header {
  char magic[4];
  uint32_t size;              // the whole moc in bytes
  float canvasSize[2];
  float canvasOrigin[2];
  float pixelsPerUnit;
  int32_t parameterCount, partCount, drawableCount;
  uint32_t parametersOffset, partsOffset, drawablesOffset;
  int32_t orderParameter;     // -1: one render order; else the parameter that picks the second
  float orderThreshold;       // the second order is used while the parameter is above this
};

struct Parameter {
  uint32_t idOffset;          // terminated UTF-8
  float minimum, maximum, defaultValue;
  int32_t type;
};

struct Part {
  uint32_t idOffset;
  int32_t parent;             // -1: none
  float opacity;
};

// Per drawable: its arrays live at the offsets; each vertex offset block is an
// int32 parameter index followed by 2 x vertexCount floats.
struct Drawable {
  uint32_t idOffset;
  int32_t texture;
  uint32_t constantFlags;
  int32_t parentPart;
  float opacity;
  int32_t maskCount;
  uint32_t masksOffset;       // int32 drawable indices
  int32_t renderOrder, secondRenderOrder;
  int32_t vertexCount;
  uint32_t positionsOffset, uvsOffset;  // float pairs
  int32_t indexCount;
  uint32_t indicesOffset;     // uint16
  float multiply[4], screen[4];
  int32_t offsetCount;
  uint32_t offsetsOffset;
};

}  // namespace fakemoc
