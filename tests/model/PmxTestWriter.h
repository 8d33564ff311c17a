// A small PMX 2.0 writer for the tests, written from the file layout: header
// with its index sizes, vertices, faces, textures, materials, bones with
// their optional parts, morphs, display frames, rigid bodies and joints.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pmxtest {

// Holds a PMX model as plain structs and turns it into the file's bytes in one forward pass. Write
// puts a Writer over a Model, and the Writer appends section after section to one string through
// its small number and text helpers; nothing is patched later, so each count goes out ahead of its
// elements. The flags, kinds and index sizes stored in the Model decide which fields are written
// and how wide they are. Values go out as given, without checks, so a test can describe odd files
// too. LegBones gives a ready skeleton to build on.
struct Vertex {
  std::array<float, 3> position{};
  std::array<float, 3> normal{0, 0, 1};
  std::array<float, 2> uv{};
  // Only the first Model::addUVCount of these four are written, so that count must not exceed 4.
  std::array<std::array<float, 4>, 4> addUV{};
  int type = 0;  // 0 BDEF1, 1 BDEF2, 2 BDEF4, 3 SDEF
  // BDEF1 writes the first entry, BDEF2 and SDEF the first two, BDEF4 all four.
  std::array<int, 4> bones{0, -1, -1, -1};
  // BDEF1 writes no weight and the two-bone types only the first; the second bone's share is 1
  // minus it.
  std::array<float, 4> weights{1, 0, 0, 0};
  std::array<float, 9> sdef{};
  float edge = 1.0f;
};

struct Material {
  std::u16string name, englishName;
  std::array<float, 4> diffuse{1, 1, 1, 1};
  std::array<float, 3> specular{};
  float power = 5;
  std::array<float, 3> ambient{};
  uint8_t flags = 0;
  std::array<float, 4> edgeColor{};
  float edgeSize = 1.0f;
  int texture = -1, sphere = -1;
  uint8_t sphereMode = 0, sharedToon = 0;
  // A texture index while sharedToon is 0, otherwise a shared toon's number, written as a single
  // byte.
  int toon = -1;
  std::u16string memo;
  // Counts corners, not triangles, and must be set by hand: a material of one triangle has 3.
  int32_t faceIndexCount = 0;
};

struct IkLink {
  int bone = 0;
  bool limited = false;
  std::array<float, 3> lower{}, upper{};
};

struct Bone {
  std::u16string name, englishName;
  std::array<float, 3> position{};
  int parent = -1;
  int layer = 0;
  // The bits also choose which of the optional fields below reach the file. With this default the
  // tail is an offset and there is no inheritance, axis or IK part.
  uint16_t flags = 0x001E;  // rotatable, movable, visible, operable
  std::array<float, 3> tailOffset{};
  int tailBone = -1;
  int inheritParent = -1;
  float inheritRate = 1.0f;
  std::array<float, 3> fixedAxis{};
  std::array<float, 3> localX{1, 0, 0}, localZ{0, 0, 1};
  int32_t externalKey = 0;
  int ikTarget = -1;
  int32_t ikLoops = 10;
  float ikLimit = 1.0f;
  std::vector<IkLink> links;
};

// The owning Morph's kind decides which table index points into: vertices, bones, materials or
// other morphs.
struct MorphOffset {
  int index = 0;
  uint8_t operation = 0;
  // Written without a count, so the size must fit the kind or all that follows is misread: 3 for a
  // vertex morph, 7 for a bone morph.
  std::vector<float> values;  // as many as the kind has
};

struct Morph {
  std::u16string name, englishName;
  uint8_t panel = 1, kind = 1;
  std::vector<MorphOffset> offsets;
};

struct Body {
  std::u16string name, englishName;
  // DirectBodyOf looks up this bone's position, so a body passed there needs a valid index.
  int bone = 0;
  uint8_t group = 0;
  uint16_t mask = 0xFFFF;
  uint8_t shape = 0;
  std::array<float, 3> size{1, 1, 1}, position{}, rotation{};
  float mass = 1, linearDamping = 0.5f, angularDamping = 0.5f, restitution = 0, friction = 0.5f;
  uint8_t mode = 0;
};

struct Joint {
  std::u16string name, englishName;
  uint8_t kind = 0;
  int bodyA = 0, bodyB = 0;
  // DirectJointOf picks the vectors by number: 2 and 3 are the linear limits, 4 and 5 the angular
  // ones, 6 and 7 the springs.
  std::array<std::array<float, 3>, 8> vectors{};  // position, rotation, limits (4), springs (2)
};

struct Model {
  std::array<uint8_t, 4> version{0x00, 0x00, 0x00, 0x40};
  uint8_t encoding = 0;  // 0 UTF-16LE, 1 UTF-8
  uint8_t addUVCount = 0;
  // vertex, texture, material, bone, morph, rigid body
  std::array<uint8_t, 6> indexSizes{4, 4, 4, 4, 4, 4};
  std::vector<uint8_t> extraHeader;  // bytes after the eight of PMX 2.0
  std::u16string name = u"model", englishName, comment, englishComment;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> faceIndices;
  std::vector<std::u16string> textures;
  std::vector<Material> materials;
  std::vector<Bone> bones;
  std::vector<Morph> morphs;
  int displayFrames = 1;  // each with a bone and a morph element
  std::vector<Body> bodies;
  std::vector<Joint> joints;
};

// Gives each code point one to four bytes by its range. For example 0xE9 becomes C3 A9.
inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate takes the next unit as its low half, and ++i keeps that unit from being
    // written again: D83D DE00 gives 0x1F600. One that ends the text takes the three-byte branch.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Refers to the Model instead of copying it, so the Model must outlive the Writer.
class Writer {
 public:
  explicit Writer(const Model& m) : m_(m) {}

  std::string Write() {
    // Assigning restarts the string, so a second call gives the same bytes again.
    out_ = "PMX ";
    // The length is passed because the version holds zero bytes, which would end a C string.
    out_.append(reinterpret_cast<const char*>(m_.version.data()), 4);
    // Eight counts the encoding, the additional UV count and the six index sizes.
    U8(static_cast<uint8_t>(8 + m_.extraHeader.size()));
    U8(m_.encoding);
    U8(m_.addUVCount);
    for (uint8_t s : m_.indexSizes) U8(s);
    for (uint8_t b : m_.extraHeader) U8(b);
    Text(m_.name);
    Text(m_.englishName);
    Text(m_.comment);
    Text(m_.englishComment);

    I32(static_cast<int32_t>(m_.vertices.size()));
    for (const Vertex& v : m_.vertices) {
      Floats(v.position.data(), 3);
      Floats(v.normal.data(), 3);
      Floats(v.uv.data(), 2);
      for (int k = 0; k < m_.addUVCount; ++k) Floats(v.addUV[k].data(), 4);
      U8(static_cast<uint8_t>(v.type));
      // SDEF is BDEF2 plus nine floats, hence the shared case. A type outside 0 to 3 gets no bone
      // data.
      switch (v.type) {
        case 0: Index(v.bones[0], Bones()); break;
        case 1:
        case 3:
          Index(v.bones[0], Bones());
          Index(v.bones[1], Bones());
          F32(v.weights[0]);
          if (v.type == 3) Floats(v.sdef.data(), 9);
          break;
        case 2:
          for (int s = 0; s < 4; ++s) Index(v.bones[s], Bones());
          Floats(v.weights.data(), 4);
          break;
        default: break;
      }
      F32(v.edge);
    }
    I32(static_cast<int32_t>(m_.faceIndices.size()));
    for (uint32_t i : m_.faceIndices) Index(static_cast<int64_t>(i), m_.indexSizes[0]);
    I32(static_cast<int32_t>(m_.textures.size()));
    for (const auto& t : m_.textures) Text(t);
    I32(static_cast<int32_t>(m_.materials.size()));
    for (const Material& mt : m_.materials) {
      Text(mt.name);
      Text(mt.englishName);
      Floats(mt.diffuse.data(), 4);
      Floats(mt.specular.data(), 3);
      F32(mt.power);
      Floats(mt.ambient.data(), 3);
      U8(mt.flags);
      Floats(mt.edgeColor.data(), 4);
      F32(mt.edgeSize);
      Index(mt.texture, m_.indexSizes[1]);
      Index(mt.sphere, m_.indexSizes[1]);
      U8(mt.sphereMode);
      U8(mt.sharedToon);
      // The toon field's width depends on the flag just written, so a reader needs that flag
      // first.
      if (mt.sharedToon != 0) U8(static_cast<uint8_t>(mt.toon));
      else Index(mt.toon, m_.indexSizes[1]);
      Text(mt.memo);
      I32(mt.faceIndexCount);
    }
    I32(static_cast<int32_t>(m_.bones.size()));
    for (const Bone& b : m_.bones) {
      Text(b.name);
      Text(b.englishName);
      Floats(b.position.data(), 3);
      Index(b.parent, Bones());
      I32(b.layer);
      U16(b.flags);
      if (b.flags & 0x0001) Index(b.tailBone, Bones());
      else Floats(b.tailOffset.data(), 3);
      // Either inheritance bit brings the parent and rate, written once even when both bits are
      // set.
      if (b.flags & 0x0300) {
        Index(b.inheritParent, Bones());
        F32(b.inheritRate);
      }
      if (b.flags & 0x0400) Floats(b.fixedAxis.data(), 3);
      if (b.flags & 0x0800) {
        Floats(b.localX.data(), 3);
        Floats(b.localZ.data(), 3);
      }
      if (b.flags & 0x2000) I32(b.externalKey);
      // The IK part comes last although its bit is lower than those tested above; the file's order
      // counts, not the bits'.
      if (b.flags & 0x0020) {
        Index(b.ikTarget, Bones());
        I32(b.ikLoops);
        F32(b.ikLimit);
        I32(static_cast<int32_t>(b.links.size()));
        for (const IkLink& l : b.links) {
          Index(l.bone, Bones());
          U8(l.limited ? 1 : 0);
          if (l.limited) {
            Floats(l.lower.data(), 3);
            Floats(l.upper.data(), 3);
          }
        }
      }
    }
    I32(static_cast<int32_t>(m_.morphs.size()));
    for (const Morph& mo : m_.morphs) {
      Text(mo.name);
      Text(mo.englishName);
      U8(mo.panel);
      U8(mo.kind);
      I32(static_cast<int32_t>(mo.offsets.size()));
      for (const MorphOffset& o : mo.offsets) {
        // Each index takes the width of the table it points into; the default serves the vertex
        // and UV kinds.
        switch (mo.kind) {
          case 0: Index(o.index, m_.indexSizes[4]); break;
          case 2: Index(o.index, Bones()); break;
          case 8:
            Index(o.index, m_.indexSizes[2]);
            U8(o.operation);
            break;
          default: Index(static_cast<int64_t>(static_cast<uint32_t>(o.index)), m_.indexSizes[0]); break;
        }
        Floats(o.values.data(), static_cast<int>(o.values.size()));
      }
    }
    I32(m_.displayFrames);
    for (int i = 0; i < m_.displayFrames; ++i) {
      Text(u"Root");
      Text(u"");
      U8(1);
      // Two elements, bone 0 and morph 0, are written even when the model has no bones or morphs.
      I32(2);
      U8(0);
      Index(0, Bones());
      U8(1);
      Index(0, m_.indexSizes[4]);
    }
    I32(static_cast<int32_t>(m_.bodies.size()));
    for (const Body& b : m_.bodies) {
      Text(b.name);
      Text(b.englishName);
      Index(b.bone, Bones());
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
      U8(b.mode);
    }
    I32(static_cast<int32_t>(m_.joints.size()));
    for (const Joint& j : m_.joints) {
      Text(j.name);
      Text(j.englishName);
      U8(j.kind);
      Index(j.bodyA, m_.indexSizes[5]);
      Index(j.bodyB, m_.indexSizes[5]);
      for (const auto& v : j.vectors) Floats(v.data(), 3);
    }
    return out_;
  }

 private:
  // The byte width of a bone index, not the number of bones.
  int Bones() const { return m_.indexSizes[3]; }
  void U8(uint8_t v) { out_ += static_cast<char>(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void I32(int32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  // Copies the bit pattern, so 1.0f goes out as 00 00 80 3F.
  void F32(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    I32(bits);
  }
  void Floats(const float* f, int n) {
    for (int i = 0; i < n; ++i) F32(f[i]);
  }
  // Writes the low bytes of v, lowest first. A -1 becomes FF or FF FF, the "none" value at any
  // width, and 300 in one byte is cut to 2C.
  void Index(int64_t v, int size) {
    for (int i = 0; i < size; ++i) U8(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  // The length prefix counts bytes, not characters: "knee" has 8 in UTF-16 and 4 in UTF-8. Any
  // encoding but 1 is written as UTF-16.
  void Text(const std::u16string& t) {
    if (m_.encoding == 1) {
      std::string bytes = Utf8(t);
      I32(static_cast<int32_t>(bytes.size()));
      out_ += bytes;
    } else {
      I32(static_cast<int32_t>(t.size() * 2));
      for (char16_t c : t) U16(c);
    }
  }

  const Model& m_;
  std::string out_;
};

inline std::string Write(const Model& m) { return Writer(m).Write(); }

// Values of a vertex morph offset, and the other kinds' value counts.
// A leg of six bones: hip, knee, ankle (the IK target), toe (a child of the
// ankle), the leg IK bone with a knee limited to bend one way, and the lower
// body above the hip, written last (an IK link needs a parent).
inline Model LegBones() {
  Model m;
  m.bones.resize(6);
  m.bones[0].name = u"hip";
  m.bones[0].position = {0, 2, 0};
  // The parent stands later in the list than its child, so a reader cannot assume parents come
  // first.
  m.bones[0].parent = 5;
  m.bones[5].name = u"lower body";
  m.bones[5].position = {0, 2, 0};
  m.bones[1].name = u"knee";
  m.bones[1].parent = 0;
  m.bones[1].position = {0, 1, 0};
  m.bones[2].name = u"ankle";
  m.bones[2].parent = 1;
  m.bones[2].position = {0, 0, 0};
  m.bones[3].name = u"toe";
  m.bones[3].parent = 2;
  m.bones[3].position = {0, 0, 0.3f};
  m.bones[4].name = u"legIK";
  m.bones[4].position = {0, 0, 0};
  // Gives 0x003E: the default bits plus IK, with the tail kept as an offset.
  m.bones[4].flags = 0x003F & ~1;
  m.bones[4].tailBone = -1;
  m.bones[4].ikTarget = 2;
  m.bones[4].ikLoops = 40;  // as leg IKs of real models have
  m.bones[4].ikLimit = 2.0f;
  // Links run from the target upwards: the knee, held to negative angles about x, then the free
  // hip.
  m.bones[4].links = {{1, true, {-3.14f, 0, 0}, {-0.01f, 0, 0}}, {0, false, {}, {}}};
  return m;
}

// The operation stays 0 and is not written, as only material morphs have one.
inline MorphOffset VertexOffset(int vertex, float x, float y, float z) { return MorphOffset{vertex, 0, {x, y, z}}; }

}  // namespace pmxtest
