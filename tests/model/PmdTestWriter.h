// A small PMD 1.0 writer for the tests, written from the file layout: header,
// vertices, faces, materials, bones, IK, skins, the display lists, and the
// optional English names, toon list, rigid bodies and joints.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pmdtest {

// The structs hold the fields of a PMD file as plain values, and Writer turns a filled Model into
// bytes by appending them to out_ in file order. Element counts come from the vector sizes, but
// index values are written unchecked, which lets a test make a damaged file by changing one
// number. The optional sections have no markers of their own: Write returns early where the first
// missing one would start, so whatever follows is left out too.
struct Vertex {
  std::array<float, 3> position{}, normal{0, 0, 1};
  std::array<float, 2> uv{};
  uint16_t bone0 = 0, bone1 = 0;
  uint8_t weight = 100;
  uint8_t edgeOff = 0;
};

struct Material {
  std::array<float, 4> diffuse{1, 1, 1, 1};
  float power = 5;
  std::array<float, 3> specular{}, ambient{};
  // Past the ten entries of the toon list, so by default a material picks none of them.
  uint8_t toon = 255;
  uint8_t edge = 0;
  // Not worked out from faceIndices: a test has to set it, and 0 leaves the material without
  // faces.
  uint32_t faceIndexCount = 0;
  std::string texture;  // at most 20 bytes
};

struct Bone {
  std::string name;  // Shift-JIS bytes
  // 0xFFFF stands for no parent, since 0 is a valid bone number.
  uint16_t parent = 0xFFFF, tail = 0;
  uint8_t type = 0;
  uint16_t ikTarget = 0;
  std::array<float, 3> position{};
};

// Tests fill this by position, as in {3, 2, 8, 0.5f, {1, 0}}, so the order of the fields must stay
// as it is.
struct Ik {
  uint16_t bone = 0, target = 0;
  uint16_t iterations = 10;
  float limit = 1.0f;
  std::vector<uint16_t> links;
};

struct SkinEntry {
  // In the base skin this is a model vertex and the position is absolute. In the other skins it is
  // an index into the base list and the position is an offset.
  uint32_t number;
  std::array<float, 3> position;
};

struct Skin {
  std::string name;
  uint8_t type = 0;
  std::vector<SkinEntry> entries;
};

struct Body {
  std::string name;
  uint16_t bone = 0;
  uint8_t group = 0;
  uint16_t mask = 0xFFFF;
  uint8_t shape = 0;
  std::array<float, 3> size{1, 1, 1}, position{}, rotation{};
  float mass = 1, linearDamping = 0.5f, angularDamping = 0.5f, restitution = 0, friction = 0.5f;
  uint8_t type = 0;
};

struct Joint {
  std::string name;  // up to 20 bytes, written without a terminator when 20
  uint32_t bodyA = 0, bodyB = 0;
  std::array<std::array<float, 3>, 8> vectors{};
};

struct Model {
  // Little-endian bytes of the float 1.0, kept raw so a test can set another version exactly.
  std::array<uint8_t, 4> version{0x00, 0x00, 0x80, 0x3F};
  std::vector<Vertex> vertices;
  std::vector<uint16_t> faceIndices;
  std::vector<Material> materials;
  std::vector<Bone> bones;
  std::vector<Ik> iks;
  std::vector<Skin> skins;
  uint8_t displayFrames = 1;
  // Optional parts: each one needs the ones before it.
  bool boneDisplayList = true;
  bool english = false;
  bool toonList = true;
  std::array<std::string, 10> toons{"toon01.bmp", "toon02.bmp", "toon03.bmp", "toon04.bmp", "toon05.bmp",
                                    "toon06.bmp", "toon07.bmp", "toon08.bmp", "toon09.bmp", "toon10.bmp"};
  // False ends the file before the count itself. An empty bodies vector is different: it still
  // writes a count of 0.
  bool bodyCount = true;
  std::vector<Body> bodies;
  bool jointCount = true;
  std::vector<Joint> joints;
};

class Writer {
 public:
  explicit Writer(const Model& m) : m_(m) {}
  // Starts by assigning out_, so a second call gives a complete file again. Fields go out one at a
  // time because records are packed: a vertex takes 38 bytes, with no padding.
  std::string Write() {
    out_ = "Pmd";
    out_.append(reinterpret_cast<const char*>(m_.version.data()), 4);
    Name("model", 20);
    Name("comment", 256);
    U32(static_cast<uint32_t>(m_.vertices.size()));
    for (const Vertex& v : m_.vertices) {
      Floats(v.position.data(), 3);
      Floats(v.normal.data(), 3);
      Floats(v.uv.data(), 2);
      U16(v.bone0);
      U16(v.bone1);
      U8(v.weight);
      U8(v.edgeOff);
    }
    U32(static_cast<uint32_t>(m_.faceIndices.size()));
    for (uint16_t i : m_.faceIndices) U16(i);
    U32(static_cast<uint32_t>(m_.materials.size()));
    for (const Material& mt : m_.materials) {
      Floats(mt.diffuse.data(), 4);
      F32(mt.power);
      Floats(mt.specular.data(), 3);
      Floats(mt.ambient.data(), 3);
      U8(mt.toon);
      U8(mt.edge);
      U32(mt.faceIndexCount);
      Name(mt.texture, 20);
    }
    U16(static_cast<uint16_t>(m_.bones.size()));
    for (const Bone& b : m_.bones) {
      Name(b.name, 20);
      U16(b.parent);
      U16(b.tail);
      U8(b.type);
      U16(b.ikTarget);
      Floats(b.position.data(), 3);
    }
    U16(static_cast<uint16_t>(m_.iks.size()));
    for (const Ik& k : m_.iks) {
      U16(k.bone);
      U16(k.target);
      // The link count sits before the iterations and is one byte, so more than 255 links would
      // not fit.
      U8(static_cast<uint8_t>(k.links.size()));
      U16(k.iterations);
      F32(k.limit);
      for (uint16_t l : k.links) U16(l);
    }
    U16(static_cast<uint16_t>(m_.skins.size()));
    for (const Skin& s : m_.skins) {
      Name(s.name, 20);
      U32(static_cast<uint32_t>(s.entries.size()));
      U8(s.type);
      for (const SkinEntry& e : s.entries) {
        U32(e.number);
        Floats(e.position.data(), 3);
      }
    }
    // Lists the skins after the base one: three skins give a count of 2 and the numbers 1 and 2.
    // The test on the size keeps an empty vector from wrapping around in the subtraction.
    const uint8_t skinList = static_cast<uint8_t>(m_.skins.size() > 1 ? m_.skins.size() - 1 : 0);
    U8(skinList);
    for (uint8_t i = 0; i < skinList; ++i) U16(static_cast<uint16_t>(i + 1));
    U8(m_.displayFrames);
    for (int i = 0; i < m_.displayFrames; ++i) Name("frame", 50);
    if (!m_.boneDisplayList) return out_;
    // One display entry, bone 0 in frame 1, seven bytes in all.
    U32(1);
    U16(0);
    U8(1);
    if (m_.english) {
      U8(1);
      Name("model", 20);
      Name("comment", 256);
      for (size_t i = 0; i < m_.bones.size(); ++i) Name("bone", 20);
      // Begins at 1 because the base skin has no English name.
      for (size_t i = 1; i < m_.skins.size(); ++i) Name("skin", 20);
      for (int i = 0; i < m_.displayFrames; ++i) Name("frame", 50);
    } else {
      // Without English names the flag byte is still written.
      U8(0);
    }
    if (!m_.toonList) return out_;
    for (const std::string& t : m_.toons) Name(t, 100);
    if (!m_.bodyCount) return out_;
    U32(static_cast<uint32_t>(m_.bodies.size()));
    for (const Body& b : m_.bodies) {
      Name(b.name, 20);
      U16(b.bone);
      U8(b.group);
      U16(b.mask);
      U8(b.shape);
      Floats(b.size.data(), 3);
      Floats(b.position.data(), 3);
      Floats(b.rotation.data(), 3);
      F32(b.mass);
      F32(b.linearDamping);
      F32(b.angularDamping);
      F32(b.restitution);
      F32(b.friction);
      U8(b.type);
    }
    if (!m_.jointCount) return out_;
    U32(static_cast<uint32_t>(m_.joints.size()));
    for (const Joint& j : m_.joints) {
      Name(j.name, 20);
      U32(j.bodyA);
      U32(j.bodyB);
      for (const auto& v : j.vectors) Floats(v.data(), 3);
    }
    return out_;
  }

 private:
  void U8(uint8_t v) { out_ += static_cast<char>(v); }
  // Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void F32(float f) {
    uint32_t bits;
    // Copies the bits unchanged; 1.0f is written as 00 00 80 3F.
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  void Floats(const float* f, int n) {
    for (int i = 0; i < n; ++i) F32(f[i]);
  }
  // Writes exactly size bytes, cutting a longer name and filling a shorter one with NULs. A name
  // that fills the field gets no terminator.
  void Name(const std::string& name, size_t size) {
    std::string field = name.substr(0, size);
    field.resize(size, '\0');
    out_ += field;
  }
  // Only a reference, so the model must outlive the Writer.
  const Model& m_;
  std::string out_;
};

inline std::string Write(const Model& m) { return Writer(m).Write(); }

// Shift-JIS bytes of names the tests use.
inline const std::string kCentre = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // センター
// With "left" in front this makes 8 bytes, well within the 20-byte name field.
inline const std::string kKnee = "\x82\xD0\x82\xB4";                      // ひざ

}  // namespace pmdtest
