// Seeds of the MV1 fuzz target: small models from the test-side MV1 writer
// (a skinned hierarchy with four list types, shapes, physics and key sets),
// as unpacked images and as whole files; and the same models saved by the
// library's own MV1 writer under its precision switches and save types.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelSave.h"
#include "KvModelTestHooks.h"
#include "Mv1TestWriter.h"

namespace fs = std::filesystem;

// Writes the bytes from index from to the end. The length is an unsigned difference, so from must
// not exceed the size.
static void Put(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes, size_t from) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data() + from), std::streamsize(bytes.size() - from));
}

// Builds one skinned triangle on a chain of three frames. Variant 0 is the plain case, 1 switches
// to coded normals, 16-bit texture coordinates and extra material data, and 2 adds tangents, a
// shape and physics while leaving out the skin bone users. Indices tie the parts together, so
// frames, skin bones, vertices and lists have to change together.
static mv1w::Model SeedModel(int variant) {
  mv1w::Model m;
  m.frames.resize(3);
  m.frames[0].name = "root";
  m.frames[0].rotate = {0.1f, 0.2f, 0.3f};
  m.frames[1].name = "arm";
  m.frames[1].parent = 0;
  m.frames[1].translate = {0, 1, 0};
  m.frames[1].flags = 1 | 4 | 8;
  m.frames[1].pre = {0.2f, 0, 0};
  m.frames[1].post = {0, 0.3f, 0};
  m.frames[2].name = "hand";
  m.frames[2].parent = 1;
  m.frames[2].scale = {2, 1, 1};
  mv1w::Frame& hand = m.frames[2];
  hand.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  hand.weights = true;
  hand.maxBlend = 2;
  hand.useSkinBones = {0, 1};
  // One entry per position, each a list of bone and weight pairs. The weights of a vertex sum to
  // 255, as in 128 + 127, and no list is longer than maxBlend.
  hand.weightCodes = {{{0, 255}}, {{0, 128}, {1, 127}}, {{1, 255}}};
  hand.normalForm = variant == 1 ? 1 : 3;
  hand.tangents = variant == 2;
  if (hand.normalForm == 3) {
    // With tangents the single normal entry holds three vectors, 9 floats instead of 3.
    hand.normals = {std::vector<float>(hand.tangents ? 9 : 3, 0.5f)};
  } else {
    hand.normalCodes = {{0, 0, 127}};
  }
  m.materials.resize(1);
  m.materials[0].name = "m";
  m.materials[0].extra = variant == 1;
  m.skinBones.resize(2);
  m.skinBones[0].frame = 0;
  m.skinBones[1].frame = 1;
  m.skinBoneUsers = variant != 2;
  mv1w::Mesh mesh;
  mesh.frame = 2;
  mesh.uv16 = variant == 1;
  mesh.shapeFlag = variant == 2;
  for (uint32_t i = 0; i < 3; i++) {
    mv1w::MeshVertex v;
    // Each mesh vertex takes its own position, while all three share normal 0, the single entry
    // made above.
    v.position = i;
    v.normal = 0;
    v.uv = {float(i) * 0.5f, 0.25f};
    v.uv16 = {uint16_t(i * 100), 7};
    mesh.vertices.push_back(v);
  }
  for (int type = 0; type < 4; type++) {
    mv1w::List l;
    l.type = type;
    // All four list types draw the same triangle; only types 1 and 2 carry a bone list of their
    // own.
    if (type == 1 || type == 2) l.bones = {0, 1};
    l.maxBlend = 2;
    l.meshVertices = {0, 1, 2};
    l.indices = {0, 1, 2};
    mesh.lists.push_back(l);
  }
  m.meshes.push_back(mesh);
  if (variant == 2) {
    mv1w::Shape s;
    s.name = "shape";
    s.frame = 2;
    s.meshes = {{0, {{1, {0, 1, 0}, {0, 0, 0}}}}};
    m.shapes.push_back(s);
    m.physics = true;
    m.bodies = {{"b", 1, 0, 1, 0}};
  }
  mv1w::KeySet k;
  k.type = 1;
  k.flags = 2 | 8 | 0x100;
  k.count = 2;
  k.valueHeader[1] = 0x91;
  // Two keys with three 16-bit values each.
  k.values16 = {1, 2, 3, 4, 5, 6};
  m.keySets.push_back(k);
  // A fresh key set drops the 16-bit values and header byte of the first, which would otherwise
  // leak into the second.
  k = mv1w::KeySet();
  k.type = 0;
  k.dataType = 21;
  k.flags = 2 | 0x80;
  k.count = 2;
  k.timeHeader[1] = 0x11;
  k.times16 = {0, 10};
  // Four floats per key, matching the two entries in times16.
  k.values = {0, 0, 0, 1, 0, 0, 0.7071f, 0.7071f};
  m.keySets.push_back(k);
  m.animSets = {{"run", 10, 4}};
  m.anims = {{0, 1, 0, 2}};
  return m;
}

// A file that cannot be opened gives an empty vector, which the caller's size test turns into a
// skipped image.
static std::vector<uint8_t> ReadSeedFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each seed model read, saved by the writer and kept as file and image.
static void WriteSavedMv1Seeds(const fs::path& folder) {
  BuildSineTable();
  // Leaving here costs only the saved seeds, as the caller has written the others before.
  if (InitLoadSystem(CurrentThreadId()) != 0) return;
  if (ModelTest_StartWithoutDevice() == 0) {
    // The process id keeps runs at the same time from overwriting each other's temporary file.
    const fs::path temp = fs::temp_directory_path() / ("kv_mv1_seed_" + std::to_string(::getpid()) + ".mv1");
    const std::string tempText = temp.string();
    const std::u16string tempWide(tempText.begin(), tempText.end());
    const auto* path = reinterpret_cast<const WCHAR*>(tempWide.c_str());
    struct Save {
      int type, normals8, positions16, weights8, keys16;
    };
    // Four saves for each of three variants give at most 12 files. The second row turns every
    // precision switch on, the last only the one for keys.
    const Save saves[] = {{3, 0, 0, 0, 0}, {3, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {2, 0, 0, 0, 1}};
    int seed = 0;
    for (int variant = 0; variant < 3; variant++) {
      std::vector<uint8_t> image = mv1w::BuildImage(SeedModel(variant));
      ModelLoadSource source;
      std::memset(&source, 0, sizeof(source));
      source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
      source.FilePath = u"";
      source.ModelName = u"";
      // The loader gets the image without its first four bytes, the same cut WriteMv1Seeds makes
      // for its image seeds.
      const int base = ModelTest_LoadMv1Unpacked(&source, image.data() + 4, image.size() - 4);
      if (base < 0) continue;
      const int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
      if (model >= 0 && MV1MakeModel(model, base, 0) == 0) {
        for (const Save& s : saves) {
          if (MV1_SaveModelToMV1FileW(model, path, s.type, -1, 0, s.normals8, s.positions16, s.weights8, s.keys16) != 0)
            continue;
          // Every save goes to the same temporary path, so the file is read back before the next
          // one replaces it.
          std::vector<uint8_t> file = ReadSeedFile(temp);
          const std::string n = std::to_string(seed++);
          Put(folder, "saved_file" + n, file, 0);
          // The first call, without a destination, yields the unpacked length that sizes the
          // buffer; the image is kept only if the second call returns the same length.
          const int64_t unpacked = file.size() > 4 ? LzUnpack(file.data() + 4, nullptr) : -1;
          if (unpacked < 0) continue;
          std::vector<uint8_t> out(static_cast<size_t>(unpacked));
          if (LzUnpack(file.data() + 4, out.data()) == unpacked) Put(folder, "saved_image" + n, out, 0);
        }
        MV1_DeleteModel(model);
      } else {
        // No model was made from the base, so handle and base are released separately here.
        if (model >= 0) DeleteHandle(model, 0, 0);
        MV1_DiscardModelBase(base);
      }
    }
    fs::remove(temp);
    MV1_TerminateModelSystem();
  }
  // Runs even if the start without a device failed, since the load system was already up by then.
  StopLoadThreads();
  TermLoadSystem();
}

void WriteMv1Seeds(const fs::path& folder) {
  for (int variant = 0; variant < 3; variant++) {
    std::vector<uint8_t> image = mv1w::BuildImage(SeedModel(variant));
    Put(folder, "image" + std::to_string(variant), image, 4);
    Put(folder, "file" + std::to_string(variant), mv1w::PackFile(image), 0);
  }
  WriteSavedMv1Seeds(folder);
}
