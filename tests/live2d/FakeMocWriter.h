// Test support: turns a model description (JSON written by the test, read
// with nlohmann-json) into moc bytes of the fake Core's format.
//   {"canvas": {"width", "height", "originX", "originY", "pixelsPerUnit"},
//    "parameters": [{"id", "min", "max", "default", "type"}],
//    "parts": [{"id", "parent" (part id, optional), "opacity"}],
//    "drawables": [{"id", "texture", "flags", "parent" (part id), "opacity",
//                   "masks" [drawable indices], "order", "secondOrder",
//                   "vertices" [x, y, ...], "uvs" [u, v, ...], "indices",
//                   "multiply" [r, g, b, a], "screen" [r, g, b, a],
//                   "offsets" [{"parameter", "values" [dx, dy, ...]}]}],
//    "orderSwitch": {"parameter", "threshold"} (optional)}
#pragma once

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "FakeMocFormat.h"

namespace live2dtest {

// Lays a parsed model description out in one growing byte buffer: header, then the parameter, part
// and drawable tables, then the texts and arrays their records point to. Build reserves the tables
// first, so their offsets are known, and fills one record at a time. Space is handed out as byte
// offsets from the buffer start because the buffer may move whenever it grows. The header is
// completed last, once the total size is known.
class FakeMocWriter {
 public:
  // A new writer for each call starts with an empty buffer, which puts the header at offset 0.
  // Text that isn't valid JSON throws nlohmann's parse error.
  static std::vector<uint8_t> Write(const std::string& description) {
    FakeMocWriter writer;
    return writer.Build(nlohmann::json::parse(description));
  }

 private:
  std::vector<uint8_t> bytes_;

  // Appends a zeroed block at the next multiple of 8 and returns its offset: with 13 bytes in use,
  // Reserve(5) returns 16 and leaves 21. The resize can reallocate, so pointers from Record don't
  // survive this call.
  uint32_t Reserve(size_t size) {
    size_t at = (bytes_.size() + 7) & ~size_t{7};
    bytes_.resize(at + size, 0);
    return static_cast<uint32_t>(at);
  }
  uint32_t Text(const std::string& text) {
    uint32_t at = Reserve(text.size() + 1);
    std::memcpy(bytes_.data() + at, text.c_str(), text.size() + 1);
    return at;
  }
  // Converts each JSON number to T and stores them back to back. The extra byte gives an empty
  // list a block of its own, so its offset still lies inside the buffer.
  template <typename T>
  uint32_t Array(const nlohmann::json& values) {
    uint32_t at = Reserve(values.size() * sizeof(T) + 1);
    for (size_t i = 0; i < values.size(); ++i) {
      T value = values[i].get<T>();
      std::memcpy(bytes_.data() + at + i * sizeof(T), &value, sizeof(T));
    }
    return at;
  }
  // The pointer is good only until the next Reserve, Text or Array; callers finish those first.
  template <typename T>
  T* Record(uint32_t offset, size_t index) {
    return reinterpret_cast<T*>(bytes_.data() + offset) + index;
  }
  // First entry with this id wins; -1 when none has it.
  static int IndexOf(const nlohmann::json& list, const std::string& id) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]["id"] == id) return static_cast<int>(i);
    return -1;
  }

  std::vector<uint8_t> Build(const nlohmann::json& model) {
    // The references below may bind to this array, so it has to live as long as they do.
    const nlohmann::json empty = nlohmann::json::array();
    const nlohmann::json& parameters = model.contains("parameters") ? model["parameters"] : empty;
    const nlohmann::json& parts = model.contains("parts") ? model["parts"] : empty;
    const nlohmann::json& drawables = model.contains("drawables") ? model["drawables"] : empty;
    Reserve(sizeof(fakemoc::Header));
    uint32_t parameterTable = Reserve(parameters.size() * sizeof(fakemoc::Parameter));
    uint32_t partTable = Reserve(parts.size() * sizeof(fakemoc::Part));
    uint32_t drawableTable = Reserve(drawables.size() * sizeof(fakemoc::Drawable));
    for (size_t i = 0; i < parameters.size(); ++i) {
      const auto& p = parameters[i];
      uint32_t id = Text(p["id"]);
      fakemoc::Parameter* record = Record<fakemoc::Parameter>(parameterTable, i);
      record->idOffset = id;
      record->minimum = p.value("min", -1.0f);
      record->maximum = p.value("max", 1.0f);
      record->defaultValue = p.value("default", 0.0f);
      record->type = p.value("type", 0);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      const auto& p = parts[i];
      uint32_t id = Text(p["id"]);
      fakemoc::Part* record = Record<fakemoc::Part>(partTable, i);
      record->idOffset = id;
      // The whole list is searched, so a parent may be listed after its child. An unknown id ends
      // up as -1, the same as no parent.
      record->parent = p.contains("parent") ? IndexOf(parts, p["parent"]) : -1;
      record->opacity = p.value("opacity", 1.0f);
    }
    for (size_t i = 0; i < drawables.size(); ++i) {
      const auto& d = drawables[i];
      // Two numbers make a vertex: six numbers give 3.
      size_t vertexCount = d.contains("vertices") ? d["vertices"].size() / 2 : 0;
      uint32_t id = Text(d["id"]);
      uint32_t masks = Array<int32_t>(d.value("masks", empty));
      uint32_t positions = Array<float>(d.value("vertices", empty));
      uint32_t uvs = Array<float>(d.contains("uvs") ? d["uvs"] : nlohmann::json(std::vector<float>(vertexCount * 2, 0.0f)));
      uint32_t indices = Array<uint16_t>(d.value("indices", empty));
      const nlohmann::json& offsets = d.contains("offsets") ? d["offsets"] : empty;
      // One block is a 4-byte parameter index followed by an x, y float pair per vertex: 28 bytes
      // for 3 vertices.
      size_t block = 4 + 8 * vertexCount;
      uint32_t offsetTable = Reserve(offsets.size() * block + 1);
      for (size_t k = 0; k < offsets.size(); ++k) {
        int32_t parameter = IndexOf(parameters, offsets[k]["parameter"]);
        std::memcpy(bytes_.data() + offsetTable + k * block, &parameter, 4);
        // Reads two numbers per vertex whatever the list's length, so "values" must hold at least
        // that many.
        for (size_t v = 0; v < vertexCount * 2; ++v) {
          float value = offsets[k]["values"][v].get<float>();
          std::memcpy(bytes_.data() + offsetTable + k * block + 4 + v * 4, &value, 4);
        }
      }
      // Taken only now, after the last reservation for this drawable.
      fakemoc::Drawable* record = Record<fakemoc::Drawable>(drawableTable, i);
      record->idOffset = id;
      record->texture = d.value("texture", 0);
      record->constantFlags = d.value("flags", 0u);
      record->parentPart = d.contains("parent") ? IndexOf(parts, d["parent"]) : -1;
      record->opacity = d.value("opacity", 1.0f);
      record->maskCount = static_cast<int32_t>(d.value("masks", empty).size());
      record->masksOffset = masks;
      record->renderOrder = d.value("order", static_cast<int>(i));
      // Falls back to the order just stored: the third drawable gets 2 and 2 by default, or 5 and
      // 5 with only "order": 5.
      record->secondRenderOrder = d.value("secondOrder", record->renderOrder);
      record->vertexCount = static_cast<int32_t>(vertexCount);
      record->positionsOffset = positions;
      record->uvsOffset = uvs;
      record->indexCount = static_cast<int32_t>(d.value("indices", empty).size());
      record->indicesOffset = indices;
      std::vector<float> multiply = d.value("multiply", std::vector<float>{1, 1, 1, 1});
      std::vector<float> screen = d.value("screen", std::vector<float>{0, 0, 0, 1});
      // Copies four floats, so a given colour needs all four components.
      std::memcpy(record->multiply, multiply.data(), 16);
      std::memcpy(record->screen, screen.data(), 16);
      record->offsetCount = static_cast<int32_t>(offsets.size());
      record->offsetsOffset = offsetTable;
    }
    // Pads the end to a multiple of 8, for example 61 to 64, so the size below counts the padding.
    // Nothing is reserved after this, which keeps the header pointer valid.
    Reserve(0);
    auto* header = reinterpret_cast<fakemoc::Header*>(bytes_.data());
    std::memcpy(header->magic, fakemoc::kMagic, 4);
    header->size = static_cast<uint32_t>(bytes_.size());
    const nlohmann::json canvas = model.value("canvas", nlohmann::json::object());
    header->canvasSize[0] = canvas.value("width", 100.0f);
    header->canvasSize[1] = canvas.value("height", 100.0f);
    header->canvasOrigin[0] = canvas.value("originX", 50.0f);
    header->canvasOrigin[1] = canvas.value("originY", 50.0f);
    header->pixelsPerUnit = canvas.value("pixelsPerUnit", 100.0f);
    header->parameterCount = static_cast<int32_t>(parameters.size());
    header->partCount = static_cast<int32_t>(parts.size());
    header->drawableCount = static_cast<int32_t>(drawables.size());
    header->parametersOffset = parameterTable;
    header->partsOffset = partTable;
    header->drawablesOffset = drawableTable;
    // Index 0 is a real parameter, so the zero fill can't stand for "no switch"; -1 does.
    header->orderParameter = -1;
    if (model.contains("orderSwitch")) {
      header->orderParameter = IndexOf(parameters, model["orderSwitch"]["parameter"]);
      header->orderThreshold = model["orderSwitch"].value("threshold", 0.0f);
    }
    return bytes_;
  }
};

}  // namespace live2dtest
