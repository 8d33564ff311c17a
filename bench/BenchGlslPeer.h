// The raw-GL peers of the shader benchmarks: a pack slot's GLSL text and a
// shader compiled from it through the GL core.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "KvGraphicsD3D11.h"
#include "glcore/Glcore.h"

namespace benchglsl {

// The GLSL text of a program blob (its text offset and length at 12 and 16).
inline std::string TextOf(const D3D11ShaderCode& code) {
  const auto* b = static_cast<const uint8_t*>(code.code);
  uint32_t offset = 0, length = 0;
  std::memcpy(&offset, b + 12, 4);
  std::memcpy(&length, b + 16, 4);
  return std::string(reinterpret_cast<const char*>(b + offset), length);
}

inline GLuint Compile(GLenum type, const std::string& text) {
  GLuint s = glcore::GlCore_NewShader(type);
  const char* p = text.c_str();
  glcore::gl.glShaderSource(s, 1, &p, nullptr);
  glcore::gl.glCompileShader(s);
  return s;
}

}  // namespace benchglsl
