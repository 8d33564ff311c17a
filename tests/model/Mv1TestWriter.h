// A test-side MV1 writer built from the file layout alone: a description of
// a model (frames with their packed positions, weights and normals, meshes
// with their vertex encodings, triangle lists, materials, skin bones,
// shapes, physics, key sets, animations) becomes the unpacked image, and
// packing it with LzPack behind "MV11" gives a file. Every stored value is
// given here as the file holds it (codes, not decoded values), so that the
// tests compute what the reader must make of them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KvArchive_Codec.h"

namespace mv1w {

// Three floats that default to zero. PutV writes them as x, y, z in 12 bytes, which is why vector
// fields in the records lie 12 bytes apart.
struct V3 {
  float x = 0, y = 0, z = 0;
};

// One node of the frame tree, identified elsewhere by its index in Model::frames. BuildImage needs
// the vector in depth-first order, so a parent has a smaller index than its children and a subtree
// is an unbroken run of indices.
struct Frame {
  std::string name;
  int parent = -1;
  V3 translate, scale{1, 1, 1}, rotate;
  int order = 0;
  std::array<float, 4> quaternion{0, 0, 0, 1};
  uint32_t flags = 1;  // bit 0 visible, 1 ignore parent, 2 pre-rotation, 3 post-rotation
  V3 pre, post;
  // Geometry: positions as floats, or with pos16 as (min, range) per axis
  // and the codes.
  std::vector<V3> positions;
  // Chooses which list is written and counted: pos16Codes behind the six floats of pos16MinRange
  // when set, otherwise positions. The other list is ignored. A frame whose chosen list is empty
  // gets no data block at all, so its weights and normals are dropped too.
  bool pos16 = false;
  std::array<float, 6> pos16MinRange{};
  std::vector<std::array<uint16_t, 3>> pos16Codes;
  // Weights: up to maxBlend (bone code, weight code) pairs per position; a
  // shorter list is ended with the all-ones bone code.
  int maxBlend = 0;
  // With weights set, weightCodes must hold one list per position, since BuildImage indexes it by
  // position without checking. The wide flags switch bone and weight codes separately from 8 to 16
  // bits.
  bool weights = false, wideBones = false, wideWeights = false;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> weightCodes;
  // Normals: form 0 none, 1 bytes, 2 16-bit, 3 floats; 3 or 9 values each.
  int normalForm = 3;
  bool tangents = false;
  std::vector<std::vector<float>> normals;  // floats (form 3)
  std::vector<std::vector<int>> normalCodes;  // forms 1 and 2
  // A value of zero or more replaces only the count stored in the frame record. The normal data
  // are still written from the full list, so a test can make the count and the data disagree.
  int normalCount = -1;  // -1: the size of the list given
  int normalsRecomputed = 0;
  // Indices into Model::skinBones. Order matters: the position of an entry in this list is what
  // the user array stores beside the frame number.
  std::vector<int> useSkinBones;  // skin bone indices
};

// One corner of a mesh. The position and normal numbers are cut to the widths chosen in Mesh, so
// they must fit them: 300 in a uint8 field would be stored as 44.
struct MeshVertex {
  uint32_t position = 0, normal = 0;
  uint32_t diffuse = 0xFFFFFFFF, specular = 0;
  std::vector<float> uv;           // two per set (floats)
  std::vector<uint16_t> uv16;      // two per set (with uv16)
  bool outlineOff = false;
};

// One triangle list of a mesh. The type decides what precedes its vertex numbers in the data: a
// bone count and the bones for types 1 and 2, maxBlend for type 3, and nothing for type 0.
struct List {
  int type = 0;
  std::vector<uint32_t> meshVertices;
  std::vector<uint32_t> indices;
  std::vector<uint16_t> bones;  // types 1 and 2
  uint16_t maxBlend = 0;        // type 3
  // Both width codes start at 0 here, while the position and normal widths in Mesh start at 1.
  int vertexWidth = 0;          // 0 uint8, 1 uint16, 2 uint32
  int indexWidth = 0;           // 0 uint8, 1 uint16
};

// A mesh belongs to the frame and the material given by index. The frame index is used to address
// per-frame arrays with no range check, so it must name an existing frame.
struct Mesh {
  int frame = 0;
  int material = 0;
  std::vector<MeshVertex> vertices;
  // uvSets is stored as given and never compared with the vertices, so each vertex must bring two
  // values per set itself for the record and the data to agree.
  int uvSets = 1, uvUnits = 2;
  int positionWidth = 1, normalWidth = 1;  // 1 uint8, 2 uint16, 3 uint32
  // These three go into the flag word of the mesh record and also decide which parts of the vertex
  // data are written, so record and data stay in step.
  bool uv16 = false, sharedColour = false, outlineBits = true;
  std::vector<List> lists;
  uint8_t visible = 1, backCulling = 1, shapeFlag = 0;
  int useVertexDiffuse = 0, vertexAlphaSemi = 0;
};

struct Material {
  std::string name;
  float diffuse[4] = {1, 1, 1, 1};
  float ambient[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
  float emissive[4] = {0, 0, 0, 0};
  float power = 0;
  int blendMode = 1, blendParameter = 255;
  std::vector<int> diffuseTextures;
  // Gates the 56-byte extra record. Without it type, outlineWidth and the sphere fields are not
  // written, and the material's offset to that record stays 0.
  bool extra = false;
  int type = 0;
  float outlineWidth = 0;
  bool sphere = false;
  int sphereTexture = -1, sphereBlend = 2;
};

struct Texture {
  std::string name, colorPath;
};

// The matrix is 12 floats written in array order; the default is an identity laid out as three
// rows of four.
struct SkinBone {
  int frame = 0;
  float matrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  int translationOnly = 0;
};

struct ShapeVertex {
  int target = 0;
  V3 position, normal;
};
struct ShapeMesh {
  int mesh = 0;
  std::vector<ShapeVertex> vertices;
};
struct Shape {
  std::string name;
  int frame = 0;
  std::vector<ShapeMesh> meshes;
};

struct Body {
  std::string name;
  int frame = 0;
  int shape = 0;
  float mass = 1;
  int mode = 0;
  int group = 0, mask = 0;
  V3 size, position, rotation;
  float linearDamping = 0, angularDamping = 0, restitution = 0, friction = 0;
  int frameBound = 0;
};
// a and b are indices into Model::bodies and are turned into record offsets without a check.
struct Joint {
  std::string name;
  int a = 0, b = 0;
  V3 position, rotation;
  V3 linearLower, linearUpper, angularLower, angularUpper, linearSpring, angularSpring;
};

// Describes one key set as it is to be encoded. The flags select which of the time and value
// members are written; the rest are ignored, and count is stored as given whatever the lengths of
// the lists.
struct KeySet {
  uint8_t type = 1, dataType = 10;
  // Bits as the key writer uses them: 1 no count and times, 2 count in a byte, 4 count in 16 bits,
  // 8 uniform times, 0x10 16-bit start, 0x20 no start, 0x40 16-bit unit, 0x80 compact time list,
  // 0x100 16-bit values, 0x200 or 0x400 no value header.
  uint16_t flags = 0;
  uint16_t shape = 0;
  uint32_t count = 0;
  float start = 0, unit = 1;  // uniform times (floats)
  uint16_t start16 = 0, unit16 = 0;
  std::vector<float> times;       // one per key (floats)
  uint8_t timeHeader[2] = {0, 0};
  std::vector<uint16_t> times16;  // with the compact header
  std::vector<float> values;      // raw floats
  uint8_t valueHeader[2] = {0, 0};
  std::vector<uint16_t> values16;
};
// Ties a frame of an animation set to keySetCount consecutive key sets starting at firstKeySet, so
// key sets of one animation must be adjacent in Model::keySets.
struct Anim {
  int set = 0, frame = 0;
  int firstKeySet = 0, keySetCount = 0;
};
struct AnimSet {
  std::string name;
  float totalTime = 0;
  uint32_t flags = 0;
};

// The whole description. Cross references are plain indices into these vectors. The sorting noted
// on some members is a precondition that BuildImage does not check: it stores such groups as a
// first record and a count, so a scattered group would take in records of others.
struct Model {
  std::vector<Frame> frames;
  std::vector<Mesh> meshes;  // sorted by frame
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::vector<SkinBone> skinBones;  // sorted by frame
  bool skinBoneUsers = true;        // write the user array and offsets
  std::vector<Shape> shapes;        // sorted by frame
  bool physics = false;
  float gravity = -9.8f;
  std::vector<Body> bodies;
  std::vector<Joint> joints;
  std::vector<KeySet> keySets;
  std::vector<Anim> anims;  // grouped by set
  std::vector<AnimSet> animSets;
  bool shiftJis = false;  // names given in Shift-JIS bytes
  int32_t headerReserved = 0x1234;
};

// A growing byte buffer addressed by offset. Offsets stay valid when the vector reallocates, which
// pointers would not, so records can be reserved early and filled in later.
class Bytes {
 public:
  std::vector<uint8_t> b;
  uint32_t Size() const { return uint32_t(b.size()); }
  // Appends n zero bytes and returns where they begin. Because of the zero fill, a record field
  // that is not written reads as 0.
  uint32_t Reserve(uint32_t n) {
    uint32_t at = Size();
    b.resize(b.size() + n, 0);
    return at;
  }
  void Align(uint32_t n) {
    while (b.size() % n) b.push_back(0);
  }
  void Put8(uint32_t at, uint8_t v) { b[at] = v; }
  // The Put methods overwrite bytes that must already exist; they neither grow the buffer nor
  // check the range. Copying with memcpy permits unaligned offsets and stores numbers in the byte
  // order of the machine running the test.
  void Put16(uint32_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
  void Put32(uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
  void PutF(uint32_t at, float v) { std::memcpy(&b[at], &v, 4); }
  void PutV(uint32_t at, V3 v) {
    PutF(at, v.x);
    PutF(at + 4, v.y);
    PutF(at + 8, v.z);
  }
  void Add8(uint8_t v) { b.push_back(v); }
  void Add16(uint16_t v) { Put16(Reserve(2), v); }
  void Add32(uint32_t v) { Put32(Reserve(4), v); }
  void AddF(float v) { PutF(Reserve(4), v); }
};

// The unpacked image, byte 0 standing for the magic.
inline std::vector<uint8_t> BuildImage(const Model& m) {
  // The image is built in three stages: the masks, whose size is known at once; zeroed areas for
  // all fixed-size records, so that any record can refer to any other by offset; then the strings
  // and variable data, whose offsets are patched into the records as they are appended.
  Bytes o;
  const int F = int(m.frames.size()), M = int(m.meshes.size());
  // The header takes the first 432 bytes. Since offset 0 lies inside it, no record can start
  // there, and 0 can serve as the null value of the offset fields.
  o.Reserve(432);
  std::memcpy(o.b.data(), "MV11", 4);
  o.Put32(8, uint32_t(m.headerReserved));

  // Depth-first subtrees: a frame's descendants follow it.
  std::vector<int> subtree(F, 0);
  // Running backwards finishes each child before its count is passed to the parent. With parents
  // -1, 0, 1, 0 the counts become 3, 1, 0, 0. A parent placed after its child would pass its own
  // count on too early.
  for (int i = F - 1; i >= 0; i--) {
    if (m.frames[i].parent >= 0) subtree[m.frames[i].parent] += 1 + subtree[i];
  }
  // Change masks: the matrix block holds each frame's pattern (its bit and
  // its subtree's).
  const int matrixWords = (F + 32) / 32;
  std::vector<uint32_t> maskWordAt(F);
  uint32_t matrixMask = o.Size();
  for (int i = 0; i < F; i++) {
    maskWordAt[i] = o.Size();
    for (int w = 0; w < matrixWords; w++) {
      uint32_t word = 0;
      // Descendants follow their frame, so the pattern is one run of bits. Frame 1 with two
      // descendants sets bits 2, 3 and 4, giving 0x1C.
      for (int bit = i + 1; bit <= i + 1 + subtree[i]; bit++)
        if (bit / 32 == w) word |= 1u << (bit % 32);
      o.Add32(word);
    }
  }
  o.Put32(20, o.Size() - matrixMask);
  o.Put32(28, F ? matrixMask : 0);
  // The draw block: each frame's pattern from its own word (its bit, its
  // subtree's frames and the meshes of all of them; mesh j has bit F + 1 + j).
  const int drawWords = (F + M + 32) / 32;
  std::vector<uint32_t> drawWordAt(F);
  uint32_t drawMask = o.Size();
  for (int i = 0; i < F; i++) {
    drawWordAt[i] = o.Size();
    std::vector<uint32_t> words(drawWords, 0);
    // With three frames in a single chain and meshes on frames 0 and 2, the pattern of frame 1 has
    // bits 2 and 3 for frames 1 and 2 and bit 5 for mesh 1, giving 0x2C.
    for (int k = i; k <= i + subtree[i]; k++) words[(k + 1) / 32] |= 1u << ((k + 1) % 32);
    for (int j = 0; j < M; j++) {
      const int fr = m.meshes[j].frame;
      if (fr >= i && fr <= i + subtree[i]) words[(F + 1 + j) / 32] |= 1u << ((F + 1 + j) % 32);
    }
    // Words before the one holding the frame's own bit are left out, so patterns differ in length.
    // The frame record therefore stores the first word's index and the word count beside the
    // offset.
    for (int w = (i + 1) / 32; w < drawWords; w++) o.Add32(words[w]);
  }
  o.Put32(16, o.Size() - drawMask);
  o.Put32(24, F ? drawMask : 0);

  // Record areas.
  auto area = [&o](int count, uint32_t size) {
    uint32_t at = o.Size();
    o.Reserve(count * size);
    return at;
  };
  // The sizes passed here must match those used below to step through the same records; a
  // difference would make neighbouring records overlap.
  const uint32_t frames = area(F, 276);
  int pointerCount = 0;
  for (const Frame& f : m.frames) pointerCount += int(f.useSkinBones.size());
  const uint32_t pointers = area(pointerCount, 4);
  const uint32_t materials = area(int(m.materials.size()), 728);
  const uint32_t extras = o.Size();
  // Only materials with an extra record take space here. The material loop later walks the same
  // materials in the same order, advancing 56 bytes for each.
  for (const Material& mat : m.materials)
    if (mat.extra) o.Reserve(56);
  const uint32_t textures = area(int(m.textures.size()), 68);
  const uint32_t meshes = area(M, 108);
  const uint32_t bones = area(int(m.skinBones.size()), 84);
  int userCount = m.skinBoneUsers ? pointerCount : 0;
  const uint32_t users = area(userCount, 8);
  int listCount = 0;
  for (const Mesh& mesh : m.meshes) listCount += int(mesh.lists.size());
  const uint32_t lists = area(listCount, 36);
  int shapeMeshCount = 0, shapeVertexCount = 0, shapeFrames = 0;
  for (int i = 0; i < int(m.shapes.size()); i++) {
    shapeMeshCount += int(m.shapes[i].meshes.size());
    for (const ShapeMesh& sm : m.shapes[i].meshes) shapeVertexCount += int(sm.vertices.size());
    // Counts runs of shapes with the same frame, by the same test that later opens a new frame
    // entry. Shapes out of frame order would give one frame several entries.
    if (i == 0 || m.shapes[i].frame != m.shapes[i - 1].frame) shapeFrames++;
  }
  const bool hasShapes = !m.shapes.empty();
  // These stay 0 without shapes, so the header can store shapeBlock with no further test. The
  // physics offsets below work the same way.
  uint32_t shapeBlock = 0, shapeFrameList = 0, shapes = 0, shapeMeshes = 0, shapeVertices = 0;
  if (hasShapes) {
    shapeBlock = area(1, 96);
    shapeFrameList = area(shapeFrames, 8);
    shapes = area(int(m.shapes.size()), 60);
    shapeMeshes = area(shapeMeshCount, 60);
    shapeVertices = area(shapeVertexCount, 28);
  }
  uint32_t physics = 0, bodies = 0, joints = 0;
  if (m.physics) {
    physics = area(1, 52);
    bodies = area(int(m.bodies.size()), 128);
    joints = area(int(m.joints.size()), 152);
  }
  const uint32_t keySets = area(int(m.keySets.size()), 20);
  const uint32_t anims = area(int(m.anims.size()), 44);
  const uint32_t animSets = area(int(m.animSets.size()), 60);

  // Strings (each at a multiple of 4, the block a multiple of 16).
  std::vector<std::pair<std::string, uint32_t>> stringList;
  std::string block;
  // Returns an offset within the string block, not within the image, and reuses the offset of an
  // equal string. After the empty name, "abc" is padded to offset 4 and ends at 8. Every call must
  // come before the block is copied into the image, or its string would be lost.
  auto str = [&](const std::string& s) -> uint32_t {
    for (auto& e : stringList)
      if (e.first == s) return e.second;
    while (block.size() % 4) block.push_back('\0');
    uint32_t at = uint32_t(block.size());
    block += s;
    block.push_back('\0');
    stringList.push_back({s, at});
    return at;
  };
  str("");  // offset 0 holds the empty name

  // Links record i to its neighbours through its first two words, previous then next, with 0 at
  // either end. In an area at 1000 with three records of 60 bytes, record 1 gets 1000 and 1120. It
  // returns the record's offset for the caller to fill in.
  auto chain = [&o](uint32_t first, int i, int count, uint32_t size) {
    uint32_t at = first + i * size;
    o.Put32(at, i > 0 ? at - size : 0);
    o.Put32(at + 4, i + 1 < count ? at + size : 0);
    return at;
  };
  // A negative index becomes offset 0, so a missing parent, child or sibling needs no special case
  // where it is stored.
  auto frameAt = [&](int i) { return i >= 0 ? frames + 276 * i : 0u; };

  // Header counts.
  o.Put32(32, F);
  o.Put32(36, F ? frames : 0);
  // Frames without a parent form the top level; the header keeps their number and the first and
  // last of them.
  int tops = 0, firstTop = -1, lastTop = -1;
  for (int i = 0; i < F; i++)
    if (m.frames[i].parent < 0) {
      tops++;
      if (firstTop < 0) firstTop = i;
      lastTop = i;
    }
  o.Put32(40, tops);
  o.Put32(44, frameAt(firstTop));
  o.Put32(48, frameAt(lastTop));
  o.Put32(52, pointerCount);
  o.Put32(56, pointerCount ? pointers : 0);
  o.Put32(60, uint32_t(m.materials.size()));
  o.Put32(64, m.materials.empty() ? 0 : materials);
  o.Put32(68, uint32_t(m.textures.size()));
  o.Put32(72, m.textures.empty() ? 0 : textures);
  o.Put32(76, M);
  o.Put32(80, M ? meshes : 0);
  o.Put32(92, uint32_t(m.skinBones.size()));
  o.Put32(96, m.skinBones.empty() ? 0 : bones);
  o.Put32(100, userCount);
  o.Put32(104, userCount ? users : 0);
  o.Put32(108, listCount);
  o.Put32(112, listCount ? lists : 0);
  o.Put32(192, uint32_t(m.keySets.size()));
  o.Put32(196, 20);
  o.Put32(200, m.keySets.empty() ? 0 : keySets);
  o.Put32(204, uint32_t(m.anims.size()));
  o.Put32(208, 44);
  o.Put32(212, m.anims.empty() ? 0 : anims);
  o.Put32(216, uint32_t(m.animSets.size()));
  o.Put32(220, m.animSets.empty() ? 0 : animSets);
  o.Put32(240, shapeBlock);
  o.Put32(244, physics);
  o.Put8(249, m.shiftJis ? 0 : 1);

  // Mesh runs per frame, list runs per mesh, skin-bone runs per frame.
  std::vector<int> firstMesh(F, -1), meshCount(F, 0), firstBone(F, -1), boneCount(F, 0);
  for (int i = 0; i < M; i++) {
    int f = m.meshes[i].frame;
    if (firstMesh[f] < 0) firstMesh[f] = i;
    meshCount[f]++;
  }
  for (int i = 0; i < int(m.skinBones.size()); i++) {
    int f = m.skinBones[i].frame;
    if (firstBone[f] < 0) firstBone[f] = i;
    boneCount[f]++;
  }
  std::vector<int> subtreeMeshes(F, 0);
  for (int i = F - 1; i >= 0; i--) {
    // The frame's own meshes are added before the total moves to its parent, so a grandchild's
    // meshes reach every ancestor in one backward pass.
    subtreeMeshes[i] += meshCount[i];
    if (m.frames[i].parent >= 0) subtreeMeshes[m.frames[i].parent] += subtreeMeshes[i];
  }

  // Shape frame list.
  std::vector<uint32_t> shapeEntryOfFrame(F, 0);
  {
    // Three running indices over all shapes. The shape mesh and vertex indices are never reset, so
    // the records of one shape are consecutive and a first offset with a count is enough to find
    // them.
    int entry = -1, shapeMesh = 0, shapeVertex = 0;
    for (int i = 0; i < int(m.shapes.size()); i++) {
      const Shape& s = m.shapes[i];
      // A change of frame opens the next 8-byte entry, whose second word points at the first shape
      // of that frame. The entry's offset is remembered for the frame record; frames without
      // shapes keep 0.
      if (i == 0 || s.frame != m.shapes[i - 1].frame) {
        entry++;
        uint32_t e = shapeFrameList + 8 * entry;
        shapeEntryOfFrame[s.frame] = e;
        o.Put32(e + 4, shapes + 60 * i);
      }
      uint32_t e = shapeFrameList + 8 * entry;
      o.Put32(e, o.b[e] + 1);
      uint32_t r = chain(shapes, i, int(m.shapes.size()), 60);
      o.Put32(r + 8, str(s.name));
      o.Put32(r + 12, i);
      o.Put32(r + 16, frameAt(s.frame));
      o.Put32(r + 20, uint32_t(s.meshes.size()));
      o.Put32(r + 24, s.meshes.empty() ? 0 : shapeMeshes + 60 * shapeMesh);
      for (const ShapeMesh& sm : s.meshes) {
        uint32_t q = chain(shapeMeshes, shapeMesh, shapeMeshCount, 60);
        o.Put32(q + 8, shapeMesh);
        // Refers to the mesh record by offset, which is already known although the mesh records
        // are filled in later.
        o.Put32(q + 12, meshes + 108 * sm.mesh);
        o.Put32(q + 20, uint32_t(sm.vertices.size()));
        o.Put32(q + 24, sm.vertices.empty() ? 0 : shapeVertices + 28 * shapeVertex);
        for (const ShapeVertex& v : sm.vertices) {
          uint32_t w = shapeVertices + 28 * shapeVertex++;
          o.Put32(w, v.target);
          o.PutV(w + 4, v.position);
          o.PutV(w + 16, v.normal);
        }
        shapeMesh++;
      }
    }
    if (hasShapes) {
      o.Put32(shapeBlock, shapeFrames);
      o.Put32(shapeBlock + 4, shapeFrameList);
      o.Put32(shapeBlock + 8, uint32_t(m.shapes.size()));
      o.Put32(shapeBlock + 12, shapes);
      o.Put32(shapeBlock + 16, shapeMeshCount);
      o.Put32(shapeBlock + 20, shapeMeshCount ? shapeMeshes : 0);
      o.Put32(shapeBlock + 24, shapeVertexCount);
      o.Put32(shapeBlock + 28, shapeVertexCount ? shapeVertices : 0);
      o.Put32(shapeBlock + 44, 28);
      // Totals over the meshes with shapeFlag set: their vertices, then the list vertices by list
      // type. Meshes without the flag are left out even if a shape refers to them.
      int positions = 0, rigid = 0, skin4 = 0, skin8 = 0, freeBytes = 0;
      for (const Mesh& mesh : m.meshes) {
        if (!mesh.shapeFlag) continue;
        positions += int(mesh.vertices.size());
        for (const List& l : mesh.lists) {
          int n = int(l.meshVertices.size());
          if (l.type == 0) rigid += n;
          if (l.type == 1) skin4 += n;
          if (l.type == 2) skin8 += n;
          // Per vertex this is 32 bytes plus 8 for each blend entry, rounded up to a multiple of
          // 16. A maxBlend of 4 gives 79 with the low four bits cleared, so 64; a maxBlend of 5
          // gives 80.
          if (l.type == 3) freeBytes += n * ((8 * l.maxBlend + 47) & ~15);
        }
      }
      o.Put32(shapeBlock + 40, positions);
      o.Put32(shapeBlock + 48, rigid);
      o.Put32(shapeBlock + 52, skin4);
      o.Put32(shapeBlock + 56, skin8);
      o.Put32(shapeBlock + 60, freeBytes);
    }
  }

  // Frames, with their packed data after the records.
  int pointerFill = 0;
  std::vector<uint32_t> frameDataField(F);
  for (int i = 0; i < F; i++) {
    const Frame& f = m.frames[i];
    uint32_t r = chain(frames, i, F, 276);
    o.Put32(r + 8, str(f.name));
    o.Put32(r + 12, i);
    // Word index and bit must follow the numbering of the mask blocks above. Frame 40 has bit 41,
    // which is word 1 and value 1 << 9.
    o.Put32(r + 16, (i + 1) / 32);
    o.Put32(r + 20, drawWordAt[i]);
    o.Put32(r + 24, 1u << ((i + 1) % 32));
    o.Put32(r + 28, drawWords - (i + 1) / 32);
    // Matrix patterns are stored in full from word 0, so unlike the draw pattern the first word is
    // 0 and the length is the same for every frame.
    o.Put32(r + 32, 0);
    o.Put32(r + 36, maskWordAt[i]);
    o.Put32(r + 40, 1u << ((i + 1) % 32));
    o.Put32(r + 44, matrixWords);
    o.Put32(r + 48, subtreeMeshes[i]);
    o.Put32(r + 52, subtree[i]);
    // One scan finds children and siblings. The previous sibling is the last match before i and
    // the next one the first match after it. Top frames all have parent -1 and so become siblings
    // of one another.
    int firstChild = -1, lastChild = -1, prev = -1, next = -1;
    for (int j = 0; j < F; j++) {
      if (m.frames[j].parent == i) {
        if (firstChild < 0) firstChild = j;
        lastChild = j;
      }
      if (m.frames[j].parent == f.parent && j != i) {
        if (j < i) prev = j;
        if (j > i && next < 0) next = j;
      }
    }
    o.Put32(r + 56, frameAt(f.parent));
    o.Put32(r + 60, frameAt(firstChild));
    o.Put32(r + 64, frameAt(lastChild));
    o.Put32(r + 68, frameAt(prev));
    o.Put32(r + 72, frameAt(next));
    o.PutV(r + 76, f.translate);
    o.PutV(r + 88, f.scale);
    o.PutV(r + 100, f.rotate);
    o.Put32(r + 112, f.order);
    for (int k = 0; k < 4; k++) o.PutF(r + 116 + 4 * k, f.quaternion[k]);
    o.Put32(r + 132, f.flags);
    o.Put32(r + 148, meshCount[i]);
    o.Put32(r + 152, meshCount[i] ? meshes + 108 * firstMesh[i] : 0);
    o.Put32(r + 156, boneCount[i]);
    o.Put32(r + 160, boneCount[i] ? bones + 84 * firstBone[i] : 0);
    o.Put32(r + 164, uint32_t(f.useSkinBones.size()));
    // pointerFill counts the pointers of the frames already written, so each frame gets its own
    // consecutive part of the shared pointer area.
    o.Put32(r + 168, f.useSkinBones.empty() ? 0 : pointers + 4 * pointerFill);
    for (size_t k = 0; k < f.useSkinBones.size(); k++) {
      o.Put32(pointers + 4 * (pointerFill + k), bones + 84 * f.useSkinBones[k]);
    }
    pointerFill += int(f.useSkinBones.size());
    // Packs the encoding of the frame's data. Bit 3 is inverted: it is set when there are no
    // weights. Float normals and float positions without weights give 3 | 8 = 11.
    uint16_t enc = uint16_t(f.normalForm & 3);
    if (f.pos16) enc |= 4;
    if (!f.weights) enc |= 8;
    if (f.wideBones) enc |= 0x10;
    if (f.wideWeights) enc |= 0x20;
    if (f.tangents) enc |= 0x40;
    o.Put16(r + 176, enc);
    o.Put16(r + 178, uint16_t(f.maxBlend));
    o.Put32(r + 184, f.normalsRecomputed);
    const int positions = f.pos16 ? int(f.pos16Codes.size()) : int(f.positions.size());
    const int normals = f.normalCount >= 0 ? f.normalCount
                        : f.normalForm == 3 ? int(f.normals.size())
                                            : int(f.normalCodes.size());
    o.Put32(r + 188, positions);
    o.Put32(r + 192, normals);
    o.Put32(r + 216, shapeEntryOfFrame[i]);
    // The pre and post rotations are stored only when their flag bits are set; otherwise the
    // fields stay 0, whatever the description holds.
    if (f.flags & 4) o.PutV(r + 220, f.pre);
    if (f.flags & 8) o.PutV(r + 232, f.post);
    // Remembers where the data offset belongs, as the data are appended only after the string
    // block. Frames without positions are never patched and keep 0.
    frameDataField[i] = r + 196;
  }
  // Users in bone order: each bone's (frame, position) entries.
  if (m.skinBoneUsers) {
    // Scanning all frames once per bone puts the users of one bone side by side. If bone 0 is used
    // by frames 1 and 2, entries 0 and 1 belong to it, and bone 1 starts at entry 2.
    int fill = 0;
    for (int b = 0; b < int(m.skinBones.size()); b++) {
      int first = fill, count = 0;
      for (int fi = 0; fi < F; fi++)
        for (size_t k = 0; k < m.frames[fi].useSkinBones.size(); k++)
          if (m.frames[fi].useSkinBones[k] == b) {
            o.Put32(users + 8 * fill, fi);
            o.Put32(users + 8 * fill + 4, uint32_t(k));
            fill++;
            count++;
          }
      o.Put32(bones + 84 * b + 68, count);
      o.Put32(bones + 84 * b + 72, count ? users + 8 * first : 0);
    }
  } else {
    // Without the user array the bone records still carry the right count, but their offset stays
    // 0.
    for (int b = 0; b < int(m.skinBones.size()); b++) {
      int count = 0;
      for (const Frame& f : m.frames)
        for (int u : f.useSkinBones) count += u == b;
      o.Put32(bones + 84 * b + 68, count);
    }
  }
  for (int b = 0; b < int(m.skinBones.size()); b++) {
    const SkinBone& s = m.skinBones[b];
    uint32_t r = chain(bones, b, int(m.skinBones.size()), 84);
    o.Put32(r + 8, b);
    o.Put32(r + 12, s.frame);
    for (int k = 0; k < 12; k++) o.PutF(r + 16 + 4 * k, s.matrix[k]);
    o.Put32(r + 64, s.translationOnly);
  }

  // Materials and their extra records.
  uint32_t extraFill = extras;
  for (int i = 0; i < int(m.materials.size()); i++) {
    const Material& mat = m.materials[i];
    uint32_t r = chain(materials, i, int(m.materials.size()), 728);
    o.Put32(r + 8, str(mat.name));
    o.Put32(r + 12, i);
    const float* colors[4] = {mat.diffuse, mat.ambient, mat.specular, mat.emissive};
    for (int c = 0; c < 4; c++)
      for (int k = 0; k < 4; k++) o.PutF(r + 16 + 16 * c + 4 * k, colors[c][k]);
    o.PutF(r + 80, mat.power);
    o.Put32(r + 88, uint32_t(mat.diffuseTextures.size()));
    // Each layer entry takes 24 bytes from offset 92. The blend mode sits at 688, so entry 25, at
    // 692, would already collide with the blend fields.
    for (size_t l = 0; l < mat.diffuseTextures.size(); l++) o.Put32(r + 92 + 24 * l, mat.diffuseTextures[l]);
    o.Put32(r + 688, mat.blendMode);
    o.Put32(r + 692, mat.blendParameter);
    if (mat.extra) {
      o.Put32(r + 712, extraFill);
      o.Put32(extraFill, mat.type);
      o.Put32(extraFill + 4, uint32_t(-1));
      o.Put32(extraFill + 8, uint32_t(-1));
      o.Put32(extraFill + 12, 2);
      o.Put32(extraFill + 16, 1);
      o.PutF(extraFill + 20, mat.outlineWidth);
      o.PutF(extraFill + 36, 1.0f);
      o.Put8(extraFill + 44, mat.sphere ? 1 : 0);
      o.Put8(extraFill + 45, uint8_t(mat.sphereBlend));
      // The cast through int16_t keeps a missing texture, -1, as 0xFFFF.
      o.Put16(extraFill + 46, uint16_t(int16_t(mat.sphereTexture)));
      extraFill += 56;
    }
  }
  for (int i = 0; i < int(m.textures.size()); i++) {
    uint32_t r = chain(textures, i, int(m.textures.size()), 68);
    o.Put32(r + 8, str(m.textures[i].name));
    o.Put32(r + 12, i);
    // An empty path gives 0, the offset the empty name already has in the string block.
    o.Put32(r + 16, m.textures[i].colorPath.empty() ? 0 : str(m.textures[i].colorPath));
  }

  // Meshes and triangle lists (the data come later).
  std::vector<uint32_t> meshDataField(M), listDataField(listCount);
  int listFill = 0;
  for (int i = 0; i < M; i++) {
    const Mesh& mesh = m.meshes[i];
    uint32_t r = chain(meshes, i, M, 108);
    o.Put32(r + 8, i);
    o.Put32(r + 12, frameAt(mesh.frame));
    o.Put32(r + 16, m.materials.empty() ? 0 : materials + 728 * mesh.material);
    // The same bit number the draw patterns use for this mesh, after all the frame bits; a change
    // to one must be made in both.
    const int bit = F + 1 + i;
    o.Put32(r + 20, bit / 32);
    o.Put32(r + 28, 1u << (bit % 32));
    o.Put32(r + 32, 1);
    o.Put32(r + 36, mesh.useVertexDiffuse);
    o.Put8(r + 44, uint8_t(mesh.vertexAlphaSemi));
    o.Put8(r + 45, mesh.shapeFlag);
    o.Put32(r + 48, uint32_t(mesh.lists.size()));
    o.Put32(r + 52, mesh.lists.empty() ? 0 : lists + 36 * listFill);
    o.Put8(r + 56, mesh.visible);
    o.Put8(r + 57, mesh.backCulling);
    o.Put8(r + 58, uint8_t(mesh.uvSets));
    o.Put8(r + 59, uint8_t(mesh.uvUnits));
    // Two bits for each width, then single flags. The defaults, both widths 1 with outline bits,
    // give 1 | 4 | 0x40 = 0x45.
    uint32_t flags = uint32_t(mesh.positionWidth) | uint32_t(mesh.normalWidth) << 2;
    if (mesh.uv16) flags |= 0x10;
    if (mesh.sharedColour) flags |= 0x20;
    if (mesh.outlineBits) flags |= 0x40;
    o.Put32(r + 60, flags);
    o.Put32(r + 64, uint32_t(mesh.vertices.size()));
    // Every three indices make one face, and left-over indices of a list are not counted.
    int faces = 0;
    for (const List& l : mesh.lists) faces += int(l.indices.size() / 3);
    o.Put32(r + 68, faces);
    meshDataField[i] = r + 72;
    for (const List& l : mesh.lists) {
      uint32_t q = chain(lists, listFill, listCount, 36);
      o.Put32(q + 8, listFill);
      o.Put32(q + 12, r);
      o.Put16(q + 16, uint16_t(l.type));
      // The vertex width takes the low two bits and the index width the next ones: uint32 vertices
      // with uint16 indices give 2 | 1 << 2 = 6. The two counts after it are 16-bit, so a list can
      // announce at most 65535 of each.
      o.Put16(q + 18, uint16_t(l.vertexWidth | l.indexWidth << 2));
      o.Put16(q + 20, uint16_t(l.meshVertices.size()));
      o.Put16(q + 22, uint16_t(l.indices.size()));
      listDataField[listFill] = q + 24;
      listFill++;
    }
  }

  // Physics.
  if (m.physics) {
    o.PutF(physics, m.gravity);
    o.Put32(physics + 4, uint32_t(m.bodies.size()));
    o.Put32(physics + 8, m.bodies.empty() ? 0 : bodies);
    o.Put32(physics + 12, uint32_t(m.joints.size()));
    o.Put32(physics + 16, m.joints.empty() ? 0 : joints);
    for (int i = 0; i < int(m.bodies.size()); i++) {
      uint32_t r = chain(bodies, i, int(m.bodies.size()), 128);
      o.Put32(r + 8, str(m.bodies[i].name));
      o.Put32(r + 12, i);
      o.Put32(r + 16, frameAt(m.bodies[i].frame));
      const Body& bd = m.bodies[i];
      o.Put32(r + 20, uint32_t(bd.group));
      o.Put32(r + 24, uint32_t(bd.mask));
      o.Put32(r + 28, bd.shape);
      // The three vectors fill offsets 32 to 67 without gaps, so the mass follows directly at 68.
      const V3* v3[3] = {&bd.size, &bd.position, &bd.rotation};
      for (int k = 0; k < 3; k++) {
        o.PutF(r + 32 + 12 * k, v3[k]->x);
        o.PutF(r + 36 + 12 * k, v3[k]->y);
        o.PutF(r + 40 + 12 * k, v3[k]->z);
      }
      o.PutF(r + 68, bd.mass);
      o.PutF(r + 72, bd.linearDamping);
      o.PutF(r + 76, bd.angularDamping);
      o.PutF(r + 80, bd.restitution);
      o.PutF(r + 84, bd.friction);
      o.Put32(r + 88, bd.mode);
      o.Put32(r + 92, uint32_t(bd.frameBound));
    }
    for (int i = 0; i < int(m.joints.size()); i++) {
      uint32_t r = chain(joints, i, int(m.joints.size()), 152);
      o.Put32(r + 8, str(m.joints[i].name));
      o.Put32(r + 12, i);
      o.Put32(r + 16, bodies + 128 * m.joints[i].a);
      o.Put32(r + 20, bodies + 128 * m.joints[i].b);
      const Joint& jt = m.joints[i];
      // The order of this array is the order in the record, eight vectors from offset 24 on.
      const V3* v3[8] = {&jt.position,     &jt.rotation,     &jt.linearLower,  &jt.linearUpper,
                         &jt.angularLower, &jt.angularUpper, &jt.linearSpring, &jt.angularSpring};
      for (int k = 0; k < 8; k++) {
        o.PutF(r + 24 + 12 * k, v3[k]->x);
        o.PutF(r + 28 + 12 * k, v3[k]->y);
        o.PutF(r + 32 + 12 * k, v3[k]->z);
      }
    }
  }

  // Animations.
  for (int i = 0; i < int(m.animSets.size()); i++) {
    uint32_t r = chain(animSets, i, int(m.animSets.size()), 60);
    o.Put32(r + 8, str(m.animSets[i].name));
    o.Put32(r + 12, i);
    o.PutF(r + 16, m.animSets[i].totalTime);
    // Finds the first animation of the set and how many there are. The pair covers the right
    // records only when the animations are grouped by set.
    int first = -1, count = 0;
    for (int a = 0; a < int(m.anims.size()); a++)
      if (m.anims[a].set == i) {
        if (first < 0) first = a;
        count++;
      }
    o.Put32(r + 20, count);
    o.Put32(r + 24, count ? anims + 44 * first : 0);
    o.Put32(r + 44, m.animSets[i].flags);
  }
  for (int i = 0; i < int(m.anims.size()); i++) {
    const Anim& a = m.anims[i];
    // Animation records are not chained like the others; their first word is the record's own
    // index, and they are reached through the set's offset and count.
    uint32_t r = anims + 44 * i;
    o.Put32(r, i);
    o.Put32(r + 4, animSets + 60 * a.set);
    o.Put32(r + 8, a.frame);
    o.Put32(r + 20, a.keySetCount);
    o.Put32(r + 24, a.keySetCount ? keySets + 20 * a.firstKeySet : 0);
  }

  // The string block.
  o.Align(16);
  while (block.size() % 16) block.push_back('\0');
  // The stored length includes the padding, and must be taken after it. The start is aligned to 16
  // as well, so strings at multiples of 4 in the block are also at multiples of 4 in the image.
  o.Put32(172, uint32_t(block.size()));
  o.Put32(176, o.Size());
  for (char c : block) o.Add8(uint8_t(c));

  // Frame position, weight and normal data.
  o.Align(4);
  for (int i = 0; i < F; i++) {
    const Frame& f = m.frames[i];
    const int positions = f.pos16 ? int(f.pos16Codes.size()) : int(f.positions.size());
    if (positions == 0) continue;
    // The data start at the current end, a multiple of 4. Positions, weights and normals then
    // follow with no padding between them, so the start of the later parts depends on the encoding
    // and sizes of the earlier ones.
    o.Put32(frameDataField[i], o.Size());
    if (f.pos16) {
      for (float v : f.pos16MinRange) o.AddF(v);
      for (auto& c : f.pos16Codes)
        for (uint16_t v : c) o.Add16(v);
    } else {
      for (const V3& p : f.positions) {
        o.AddF(p.x);
        o.AddF(p.y);
        o.AddF(p.z);
      }
    }
    if (f.weights) {
      for (int k = 0; k < positions; k++) {
        const auto& list = f.weightCodes[k];
        for (size_t j = 0; j < list.size(); j++) {
          if (f.wideBones) o.Add16(uint16_t(list[j].first)); else o.Add8(uint8_t(list[j].first));
          if (f.wideWeights) o.Add16(uint16_t(list[j].second)); else o.Add8(uint8_t(list[j].second));
        }
        // The end mark is a bone code alone, with no weight after it. With maxBlend 4 and byte
        // codes, two pairs take 4 bytes and the mark 1; four pairs take 8 bytes and have no mark.
        if (int(list.size()) < f.maxBlend) {
          if (f.wideBones) o.Add16(0xFFFF); else o.Add8(0xFF);
        }
      }
    }
    // Form 0 matches no branch and writes nothing. For forms 1 and 2 signed codes are stored in
    // two's complement, so -1 becomes 0xFF or 0xFFFF.
    if (f.normalForm == 3) {
      for (auto& n : f.normals)
        for (float v : n) o.AddF(v);
    } else if (f.normalForm == 1) {
      for (auto& n : f.normalCodes)
        for (int v : n) o.Add8(uint8_t(int8_t(v)));
    } else if (f.normalForm == 2) {
      for (auto& n : f.normalCodes)
        for (int v : n) o.Add16(uint16_t(int16_t(v)));
    }
    o.Align(4);
  }
  // Mesh vertex data.
  for (int i = 0; i < M; i++) {
    const Mesh& mesh = m.meshes[i];
    o.Align(4);
    o.Put32(meshDataField[i], o.Size());
    // A shared colour is written once, ahead of the vertex numbers, from vertex 0; the colours of
    // the other vertices are ignored. An empty mesh still writes the two words, as zeros.
    if (mesh.sharedColour) {
      o.Add32(mesh.vertices.empty() ? 0 : mesh.vertices[0].diffuse);
      o.Add32(mesh.vertices.empty() ? 0 : mesh.vertices[0].specular);
    }
    auto number = [&o](int width, uint32_t v) {
      if (width == 1) o.Add8(uint8_t(v));
      if (width == 2) o.Add16(uint16_t(v));
      if (width == 3) o.Add32(v);
    };
    // All position numbers come first, then all normal numbers, then the colours and texture
    // coordinates, each in vertex order. The parts are not aligned, so narrow widths can leave the
    // later ones at odd offsets.
    for (const MeshVertex& v : mesh.vertices) number(mesh.positionWidth, v.position);
    for (const MeshVertex& v : mesh.vertices) number(mesh.normalWidth, v.normal);
    if (!mesh.sharedColour) {
      for (const MeshVertex& v : mesh.vertices) {
        o.Add32(v.diffuse);
        o.Add32(v.specular);
      }
    }
    for (const MeshVertex& v : mesh.vertices) {
      if (mesh.uv16) {
        for (uint16_t u : v.uv16) o.Add16(u);
      } else {
        for (float u : v.uv) o.AddF(u);
      }
    }
    if (mesh.outlineBits) {
      // One bit per vertex, lowest bit first, with the last byte filled up by zeros. Ten vertices
      // take two bytes, and vertex 9 with outlineOff sets bit 1 of the second.
      for (size_t k = 0; k < mesh.vertices.size(); k += 8) {
        uint8_t byte = 0;
        for (size_t j = k; j < k + 8 && j < mesh.vertices.size(); j++)
          if (mesh.vertices[j].outlineOff) byte |= uint8_t(1u << (j - k));
        o.Add8(byte);
      }
    }
  }
  // Triangle-list data.
  listFill = 0;
  for (const Mesh& mesh : m.meshes) {
    for (const List& l : mesh.lists) {
      o.Align(4);
      // Lists are visited in the same order as when their records were written, so the running
      // index finds the offset field that belongs to this list.
      o.Put32(listDataField[listFill++], o.Size());
      if (l.type == 1 || l.type == 2) {
        o.Add16(uint16_t(l.bones.size()));
        for (uint16_t b : l.bones) o.Add16(b);
      } else if (l.type == 3) {
        o.Add16(l.maxBlend);
      }
      for (uint32_t v : l.meshVertices) {
        if (l.vertexWidth == 0) o.Add8(uint8_t(v));
        if (l.vertexWidth == 1) o.Add16(uint16_t(v));
        if (l.vertexWidth == 2) o.Add32(v);
      }
      for (uint32_t v : l.indices) {
        // Indices have only two widths: 0 means a byte and every other value means 16 bits.
        if (l.indexWidth == 0) o.Add8(uint8_t(v)); else o.Add16(uint16_t(v));
      }
    }
  }
  // Key data.
  uint32_t decoded = 0;
  for (int i = 0; i < int(m.keySets.size()); i++) {
    const KeySet& k = m.keySets[i];
    uint32_t r = keySets + 20 * i;
    o.Put8(r, k.type);
    o.Put8(r + 1, k.dataType);
    o.Put16(r + 2, k.flags);
    // Each key set starts at a multiple of 4, but inside it fields of 1, 2 and 4 bytes follow each
    // other without padding.
    o.Align(4);
    o.Put32(r + 4, o.Size());
    // Only data type 18 has this 16-bit prefix, and it comes before the count.
    if (k.dataType == 18) o.Add16(k.shape);
    if (!(k.flags & 1)) {
      // The narrower count wins when both flags are set. A count too large for its field is cut:
      // 300 in one byte is stored as 44.
      if (k.flags & 2) o.Add8(uint8_t(k.count));
      else if (k.flags & 4) o.Add16(uint16_t(k.count));
      else o.Add32(k.count);
      // Uniform times store at most a start and a unit instead of a list, and add nothing to the
      // decoded size. The 16-bit start is tested first, so flag 0x20 leaves out the start only
      // when 0x10 is clear.
      if (k.flags & 8) {
        if (k.flags & 0x10) o.Add16(k.start16);
        else if (!(k.flags & 0x20)) o.AddF(k.start);
        if (k.flags & 0x40) o.Add16(k.unit16); else o.AddF(k.unit);
      } else if (k.flags & 0x80) {
        o.Add8(k.timeHeader[0]);
        o.Add8(k.timeHeader[1]);
        for (uint16_t t : k.times16) o.Add16(t);
        // Compact times are charged at 4 bytes per key although they take 2 here, because the
        // total is the size as floats. It uses count rather than the length of the list.
        decoded += 4 * k.count;
      } else {
        for (float t : k.times) o.AddF(t);
        decoded += 4 * k.count;
      }
    }
    if (k.flags & 0x100) {
      // Either of the bits 0x200 and 0x400 is enough to leave out the two header bytes.
      if (!(k.flags & 0x600)) {
        o.Add8(k.valueHeader[0]);
        o.Add8(k.valueHeader[1]);
      }
      for (uint16_t v : k.values16) o.Add16(v);
      decoded += 4 * uint32_t(k.values16.size());
    } else {
      for (float v : k.values) o.AddF(v);
      decoded += 4 * uint32_t(k.values.size());
    }
  }
  // Sums 4 bytes for each listed time and each value over all key sets. Three keys with listed
  // times and 12 values add 12 + 48 = 60.
  o.Put32(180, decoded);
  o.Align(4);
  return o.b;
}

// "MV11" and the image from byte 4 on, packed.
inline std::vector<uint8_t> PackFile(const std::vector<uint8_t>& image) {
  // The image must hold at least its 4 magic bytes, or the subtraction wraps round; the 432-byte
  // header ensures that for BuildImage's result. Offsets in the image still count from the magic,
  // although only the bytes after it are packed.
  std::vector<uint8_t> out(4 + Archive_LzPackBound(image.size() - 4));
  std::memcpy(out.data(), "MV11", 4);
  int64_t packed = LzPack(image.data() + 4, uint32_t(image.size() - 4), out.data() + 4);
  // The buffer is cut from the upper bound to the bytes really used. A negative result from LzPack
  // gives an empty vector, so callers can detect failure by the size.
  out.resize(packed < 0 ? 0 : 4 + size_t(packed));
  return out;
}

}  // namespace mv1w
