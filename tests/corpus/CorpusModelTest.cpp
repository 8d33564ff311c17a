// Public model files that nobody on this project wrote (../shared/corpora
// beside the checkout; skipped with a message where that folder is absent),
// loaded through the public entry point and held against an independent
// reader: model_facts.py beside this file reads the same files from the
// public format descriptions and works out, by the loader's counting rules,
// what the model's public queries must report. The rules each figure follows
// are stated there, next to the code that counts it.
//
// The counting rules, in short (model_facts.py has them in full):
// - frames: PMX and PMD one "Mesh" frame and one per bone; .x one per Frame,
//   one more per named mesh (or top-level mesh a Frame lists), and one per
//   top-level mesh no Frame lists; MQO one per object; a lone VMD motion one
//   camera frame when it has camera keys, else none;
// - meshes: per mesh of the file, one per material slot (one when it has
//   none); PMX and PMD move the faces that touch a morphed vertex into a
//   second mesh; an MQO object without faces, or whose only material is
//   fully transparent, has no mesh;
// - materials: those of the file (a .x mesh without a material list gets a
//   "Normal" of its own each time it is built; MQO adds "NoMaterial"; a model
//   left without any gets "NoMaterial");
// - triangles: n - 2 per polygon of n corners, mirrored MQO copies included;
//   a skinned face no bone moves is left out;
// - triangle lists: per model mesh, rigid triangles by index room (65500 a
//   list), skinned ones by the bones that move them (54 a list);
// - bounding box: the drawn vertices at rest, in the model's space;
// - animation sets: total time the last key's time; key counts as the
//   conversion leaves them after its key reduction.
//
// Damaged files and truncated copies of every file (cut at every sixteenth
// of its length) must fail cleanly: -1, nothing left allocated; a copy cut
// only where its reader has read all it needs loads as the independent
// reader reads that copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CorpusSession.h"
#include "KvAssimpScene.h"
#include "KvBaseFunction.h"
#include "KvCommandOutput.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelD3D11.h"
#include "KvModelSave.h"
#include "KvTempDir.h"

namespace {

namespace fs = std::filesystem;

const char* const kCorpus = corpus::kModels;

// The files of one folder of the corpus (sorted, so failures read the same on every run).
std::vector<fs::path> FilesOf(const char* folder) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(kCorpus) / folder;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> GoodFiles() {
  std::vector<fs::path> files;
  for (const char* folder : {"pmx", "pmd", "vmd", "x", "mqo", "mqoz"})
    for (auto& f : FilesOf(folder)) files.push_back(f);
  return files;
}

std::string Relative(const fs::path& file) { return fs::relative(file, kCorpus).generic_string(); }

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the independent reader says of every good file and of its copies cut
// at every sixteenth of its length (entry k - 1 for the copy of k/16 of the
// length, entry 15 for the whole file; null for a copy it finds damaged).
// Read once: the reader takes a few seconds.
const nlohmann::json& Facts() {
  static const nlohmann::json facts = nlohmann::json::parse(
      kvtest::CommandOutput(std::string("'") + KV_PYTHON3 + "' '" + KV_CORPUS_READER + "' '" + kCorpus + "'"), nullptr,
      false);
  return facts;
}

float Tolerance(float expected) { return 1e-4f * std::max(1.0f, std::fabs(expected)); }

// The model's public queries against the independent reader's figures.
void ExpectFacts(int model, const nlohmann::json& want) {
  EXPECT_EQ(MV1_GetFrameCount(model), want["frames"].get<int>()) << "frames";
  EXPECT_EQ(MV1_GetMeshCount(model), want["meshes"].get<int>()) << "meshes";
  EXPECT_EQ(MV1_GetMaterialCount(model), want["materials"].get<int>()) << "materials";
  const int lists = MV1_GetTriangleListCount(model);
  EXPECT_EQ(lists, want["triangle_lists"].get<int>()) << "triangle lists";
  int triangles = 0;
  for (int i = 0; i < lists; i++) triangles += MV1_GetTriangleListPolygonCount(model, i);
  EXPECT_EQ(triangles, want["triangles"].get<int>()) << "triangles";

  if (want["bbox"].is_array()) {
    Vector3F max{}, min{};
    ASSERT_EQ(MV1_GetModelBoundingBox(model, &max, &min, 0), 0);
    const float got[2][3] = {{min.x, min.y, min.z}, {max.x, max.y, max.z}};
    for (int corner = 0; corner < 2; corner++)
      for (int axis = 0; axis < 3; axis++) {
        const float expected = want["bbox"][corner][axis].get<float>();
        EXPECT_NEAR(got[corner][axis], expected, Tolerance(expected)) << (corner ? "max" : "min") << " of axis "
                                                                      << axis;
      }
  }

  const nlohmann::json& sets = want["anim_sets"];
  EXPECT_EQ(MV1_GetAnimationCount(model), int(sets.size())) << "animation sets";
  for (int s = 0; s < std::min(MV1_GetAnimationCount(model), int(sets.size())); s++) {
    SCOPED_TRACE("animation set " + std::to_string(s));
    const float total = sets[s]["total_time"].get<float>();
    EXPECT_NEAR(MV1_GetAnimationTotalTime(model, s), total, Tolerance(total)) << "total time";
    const nlohmann::json& targets = sets[s]["targets"];
    EXPECT_EQ(MV1_GetAnimationTargetCount(model, s), int(targets.size())) << "animated frames";
    for (int t = 0; t < std::min(MV1_GetAnimationTargetCount(model, s), int(targets.size())); t++) {
      std::vector<int> counts;
      for (int k = 0; k < MV1_GetAnimationTargetKeySetCount(model, s, t); k++)
        counts.push_back(MV1_GetAnimKeySetKeyCount(model, MV1_GetAnimationTargetKeySet(model, s, t, k)));
      EXPECT_EQ(counts, targets[t].get<std::vector<int>>()) << "key counts of animated frame " << t;
    }
  }
}

class CorpusModels : public corpus::Session {
 protected:
  // A load that must fail: -1, and no block of the library left behind.
  void ExpectRefused(const std::vector<uint8_t>& image) {
    const int64_t before = GetLiveBlockCount();
    const int model = MV1_LoadModelFromMemory(image.data(), int(image.size()), nullptr, nullptr, nullptr);
    EXPECT_EQ(model, -1);
    if (model >= 0) MV1_DeleteModel(model);
    EXPECT_EQ(GetLiveBlockCount(), before) << "blocks left behind";
  }
};

TEST_F(CorpusModels, EveryFileReportsWhatAnIndependentReaderFinds) {
  const nlohmann::json& facts = Facts();
  ASSERT_TRUE(facts.is_object()) << "the independent reader gave no result";
  const std::vector<fs::path> files = GoodFiles();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::string name = Relative(file);
    SCOPED_TRACE(name);
    ASSERT_TRUE(facts.contains(name)) << "the independent reader skipped the file";
    const int model = MV1_LoadModel(file.string().c_str());
    EXPECT_GE(model, 0) << "did not load";
    if (model < 0) continue;
    ExpectFacts(model, facts[name][15]);
    EXPECT_EQ(MV1_DeleteModel(model), 0);
  }
}

TEST_F(CorpusModels, DamagedFilesFailCleanly) {
  const std::vector<fs::path> files = FilesOf("malformed");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(Relative(file));
    EXPECT_EQ(MV1_LoadModel(file.string().c_str()), -1);
    ExpectRefused(ReadBytes(file));
  }
}

// Copies cut at 1/16, 2/16 ... 15/16 of the length. A copy that lacks data
// its reader needs must be refused; one cut only where the reader has read
// all it needs (after the last chunk or object of a text, or in a section a
// reader does not read) loads as the independent reader reads the copy.
TEST_F(CorpusModels, TruncatedCopiesFailCleanly) {
  const nlohmann::json& facts = Facts();
  ASSERT_TRUE(facts.is_object()) << "the independent reader gave no result";
  for (const fs::path& file : GoodFiles()) {
    const std::string name = Relative(file);
    ASSERT_TRUE(facts.contains(name)) << name << ": the independent reader skipped the file";
    const std::vector<uint8_t> whole = ReadBytes(file);
    for (int k = 1; k < 16; k++) {
      const size_t size = whole.size() * size_t(k) / 16;
      SCOPED_TRACE(name + " cut to " + std::to_string(size) + " of " + std::to_string(whole.size()) + " bytes");
      // A copy of its own, so that a read past the cut is a read past the block.
      const std::vector<uint8_t> copy(whole.begin(), whole.begin() + std::ptrdiff_t(size));
      const nlohmann::json& want = facts[name][k - 1];
      if (want.is_null()) {
        ExpectRefused(copy);
        continue;
      }
      const int model = MV1_LoadModelFromMemory(copy.data(), int(copy.size()), nullptr, nullptr, nullptr);
      EXPECT_GE(model, 0) << "a copy with all the data its reader needs did not load";
      if (model < 0) continue;
      ExpectFacts(model, want);
      MV1_DeleteModel(model);
    }
  }
}

std::string Utf8(const WCHAR* text) {
  std::string out;
  for (const char16_t* p = reinterpret_cast<const char16_t*>(text); p != nullptr && *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Whether a name's Shift-JIS bytes (as iconv writes them) can stand in .x
// text as they are: letters, digits, '_', '-' and double-byte characters
// whose second byte is no brace.
bool PlainInXText(const std::string& sjis) {
  for (size_t i = 0; i < sjis.size(); ++i) {
    const uint8_t c = uint8_t(sjis[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (i + 1 >= sjis.size() || sjis[i + 1] == '{' || sjis[i + 1] == '}') return false;
      ++i;
    } else if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-' && c < 0x80) {
      return false;
    }
  }
  return true;
}

// A model exported as .x text reads back in assimp as it was written: the
// file parses, every material comes back once under a name of its own with
// the faces the model gives it (assimp takes a material list's entries by
// their place among the file's materials, so this holds for models whose
// meshes all sit in one frame), every frame comes back once under a name of
// its own, and a name the text can hold as it is comes back unchanged.
void ExpectXExportReadsBackInAssimp(const fs::path& file) {
  ASSERT_TRUE(fs::is_regular_file(file));
  const int model = MV1_LoadModel(file.string().c_str());
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SaveModelToXFile(model, "out.x", 1, -1, 0), 0);
  std::string report;
  const nlohmann::json scene = kvtest::AssimpScene("out.x", &report);
  ASSERT_TRUE(scene.is_object()) << "assimp cannot read the export:\n" << report;

  // Materials: one a model material, in order, named apart, with its faces.
  const int materials = MV1_GetMaterialCount(model);
  std::vector<int> faces(size_t(materials), 0);
  for (int mesh = 0; mesh < MV1_GetMeshCount(model); ++mesh)
    faces[size_t(MV1_GetMeshMaterial(model, mesh))] += MV1_GetMeshTriangleCount(model, mesh);
  const std::vector<std::string> materialNames = kvtest::AssimpMaterialNames(scene);
  if (MV1_GetMeshCount(model) > 0) {
    ASSERT_EQ(int(materialNames.size()), materials);
    EXPECT_EQ(std::set<std::string>(materialNames.begin(), materialNames.end()).size(), materialNames.size())
        << "two materials share a name";
    EXPECT_EQ(kvtest::AssimpFacesPerMaterial(scene), faces) << "faces of each material";
  }

  // Frames: one node each (beside assimp's own root), named apart.
  const std::vector<std::string> nodes = kvtest::AssimpNodeNames(scene);
  const int frames = MV1_GetFrameCount(model);
  EXPECT_EQ(int(nodes.size()), frames);
  const std::set<std::string> nodeNames(nodes.begin(), nodes.end());
  EXPECT_EQ(nodeNames.size(), nodes.size()) << "two frames share a name";

  // Names that need no change come back unchanged (iconv says which).
  std::vector<std::string> written;
  for (int i = 0; i < materials; ++i) written.push_back(Utf8(MV1_GetMaterialNameW(model, i)));
  for (int i = 0; i < frames; ++i) written.push_back(Utf8(MV1_GetFrameNameW(model, i)));
  {
    std::ofstream list("names.txt", std::ios::binary);
    for (const std::string& n : written) list << n << '\n';
  }
  std::istringstream sjis(kvtest::CommandOutput("iconv -f UTF-8 -t CP932 names.txt"));
  std::map<std::string, int> uses;
  for (const std::string& n : written) ++uses[n];
  int kept = 0;
  std::string line;
  for (size_t i = 0; i < written.size() && std::getline(sjis, line); ++i) {
    const std::string& n = written[i];
    if (n.empty() || uses[n] > 1 || !PlainInXText(line)) continue;
    ++kept;
    if (i < size_t(materials)) {
      EXPECT_EQ(materialNames.size() > i ? materialNames[i] : "", n) << "material " << i;
    } else {
      EXPECT_EQ(nodeNames.count(n), 1u) << "frame " << n;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
}

// Japanese names whose Shift-JIS bytes hold a brace, PMX and PMD files whose
// morphs split a material's faces over two meshes.
TEST_F(CorpusModels, XExportReadsBackInAssimp) {
  if (!kvtest::AssimpInstalled()) GTEST_SKIP() << "assimp-utils is not installed";
  kvtest::ScopedTempDir dir("kvxexport");
  for (const char* name : {"pmx/Alicia_blade.pmx", "pmd/Len_Kagamine.pmd", "pmx/constraint_test.pmx",
                           "pmx/bone_flag_test.pmx"}) {
    SCOPED_TRACE(name);
    ExpectXExportReadsBackInAssimp(fs::path(kCorpus) / name);
  }
}
}  // namespace
