// A small VMD motion writer for the tests, written from the file layout:
// signature, model name, bone keys (111 bytes), face keys (23 bytes) and
// camera keys (61 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vmdtest {

// A curve's control bytes x1, y1, x2, y2 (0-127); linear when x1 = y1 and
// x2 = y2.
using Curve = std::array<int8_t, 4>;
constexpr Curve kLinear{20, 20, 107, 107};

struct BoneKey {
  std::string name;  // Shift-JIS bytes, at most 15
  uint32_t frame = 0;
  std::array<float, 3> position{};
  std::array<float, 4> rotation{0, 0, 0, 1};
  std::array<Curve, 4> curves{kLinear, kLinear, kLinear, kLinear};  // x, y, z, rotation
  bool physicsOff = false;
};

struct FaceKey {
  std::string name;
  uint32_t frame = 0;
  float weight = 0;
};

struct CameraKey {
  uint32_t frame = 0;
  float distance = -45;
  std::array<float, 3> position{};
  std::array<float, 3> rotation{};
  std::array<Curve, 6> curves{kLinear, kLinear, kLinear, kLinear, kLinear, kLinear};
  uint32_t viewAngle = 30;
  uint8_t perspective = 0;
};

struct Motion {
  std::string signature = "Vocaloid Motion Data 0002";
  std::vector<BoneKey> bones;
  std::vector<FaceKey> faces;
  std::vector<CameraKey> cameras;
  bool cameraCount = true;  // false: the file ends after the face keys
};

inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutF32(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutU32(out, bits);
}
inline void PutName(std::string& out, const std::string& name, size_t size) {
  std::string field = name.substr(0, size);
  field.resize(size, '\0');
  out += field;
}

inline std::string Write(const Motion& m) {
  std::string out;
  PutName(out, m.signature, 30);
  PutName(out, "model", 20);
  PutU32(out, static_cast<uint32_t>(m.bones.size()));
  for (const BoneKey& k : m.bones) {
    PutName(out, k.name, 15);
    PutU32(out, k.frame);
    for (float f : k.position) PutF32(out, f);
    for (float f : k.rotation) PutF32(out, f);
    // 64 bytes: curve c's x1, y1, x2, y2 at 16c, 16c + 4, 16c + 8, 16c + 12;
    // bytes 2 and 3 carry the physics-off mark.
    std::array<uint8_t, 64> block{};
    for (int c = 0; c < 4; ++c)
      for (int v = 0; v < 4; ++v) block[16 * c + 4 * v] = static_cast<uint8_t>(k.curves[c][v]);
    if (k.physicsOff) {
      block[2] = 99;
      block[3] = 15;
    }
    out.append(reinterpret_cast<const char*>(block.data()), 64);
  }
  PutU32(out, static_cast<uint32_t>(m.faces.size()));
  for (const FaceKey& k : m.faces) {
    PutName(out, k.name, 15);
    PutU32(out, k.frame);
    PutF32(out, k.weight);
  }
  if (!m.cameraCount) return out;
  PutU32(out, static_cast<uint32_t>(m.cameras.size()));
  for (const CameraKey& k : m.cameras) {
    PutU32(out, k.frame);
    PutF32(out, k.distance);
    for (float f : k.position) PutF32(out, f);
    for (float f : k.rotation) PutF32(out, f);
    // 24 bytes: per curve x1, x2, y1, y2.
    for (const Curve& c : k.curves) {
      out += static_cast<char>(c[0]);
      out += static_cast<char>(c[2]);
      out += static_cast<char>(c[1]);
      out += static_cast<char>(c[3]);
    }
    PutU32(out, k.viewAngle);
    out += static_cast<char>(k.perspective);
  }
  return out;
}

// The eased rate of a curve at s, solved in double by bisection: the Bezier
// from (0, 0) to (1, 1) with inner points (x1, y1) and (x2, y2) / 127.
inline double Ease(const Curve& c, double s) {
  const double x1 = c[0] / 127.0, y1 = c[1] / 127.0, x2 = c[2] / 127.0, y2 = c[3] / 127.0;
  auto bez = [](double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  double lo = 0, hi = 1;
  while (hi - lo > 1e-9) {
    const double mid = (lo + hi) / 2;
    (bez(x1, x2, mid) < s ? lo : hi) = mid;
  }
  return bez(y1, y2, (lo + hi) / 2);
}

}  // namespace vmdtest
