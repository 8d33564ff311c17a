// Public model files (../shared/corpora beside the checkout; skipped with a
// message where that folder is absent) drawn on the Direct3D 11 and on the
// Direct3D 9 back end, each on the stand-in's headless device, before the
// same fixed camera under one directional light, and the two pictures held
// against each other pixel by pixel: equal within 2 per channel.
//
// The one difference the back ends are allowed everywhere: Direct3D 9 takes
// a pixel's sample at its integer coordinates, half a pixel up and left of
// Direct3D 11's pixel centre. Its camera is moved by that half pixel (the
// projection's centre), so that both sample the same points of the scene.
// A pixel whose centre lies on an edge of the picture may still go either
// way on the two devices: a pixel that differs is excused when it equals one
// of its eight neighbours in the other picture and the pixels excused so stay
// few (edge pixels, at most 1 in 1000 of the drawn ones).
//
// Textures that a model names but the corpus lacks are made here and handed
// to the loader through its file-read callbacks (the model file itself is
// read in place): a checker of two colours with a thin grid, whose texels
// at a grazing angle tell one sampling from another.
//
// Then a PMD model with its toon outline is held against a picture computed
// here from the file itself: its materials' front faces and, behind them,
// the back faces of the outline shell (every corner moved out along its
// normal by the outline width, widened to its smallest width in pixels at
// the model's origin), the nearest surface showing. Each material shows its
// toon colour (the gradation file is absent, so the gradation is white):
// the material's diffuse x light diffuse x material diffuse plus the
// material's ambient x (light ambient + global ambient); the shell shows the
// outline colour, black.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KvBaseFunction.h"
#include "KvD3D11Headless.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsD3D11.h"
#include "KvModel.h"
#include "KvModelD3D11.h"

namespace corpusbackends {

namespace fs = std::filesystem;

const char* const kCorpus = KV_CORPUS_MODELS;
constexpr int kW = 160, kH = 160;
constexpr uint8_t kClear[3] = {32, 48, 64};

// ---------------------------------------------------------------------------
// Generated textures

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
}

void Chunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  Put32(png, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png->insert(png->end(), body.begin(), body.end());
  Put32(png, Crc32(body.data(), body.size()));
}

// An RGBA PNG of w x h pixels from rows of RGBA bytes, its image data in
// stored (uncompressed) deflate blocks.
std::vector<uint8_t> Png(int w, int h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + size_t(y) * w * 4, rgba.begin() + size_t(y + 1) * w * 4);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(uint8_t(n)), z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n)), z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
    if (n == 0) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  Put32(&z, b << 16 | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(&header, uint32_t(w));
  Put32(&header, uint32_t(h));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  Chunk(&png, "IHDR", header);
  Chunk(&png, "IDAT", z);
  Chunk(&png, "IEND", {});
  return png;
}

// A 512 x 512 checker of 32-texel squares in two colours, crossed by a grid
// of one-texel lines every 8 texels: fine detail that a grazing view
// minifies.
std::vector<uint8_t> CheckerPng() {
  constexpr int n = 512;
  std::vector<uint8_t> rgba;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const bool odd = ((x / 32) + (y / 32)) % 2 != 0;
      const bool line = x % 8 == 3 || y % 8 == 5;
      const uint8_t c[4] = {uint8_t(line ? 20 : odd ? 230 : 60), uint8_t(line ? 20 : odd ? 200 : 120),
                            uint8_t(line ? 20 : odd ? 40 : 220), 255};
      rgba.insert(rgba.end(), c, c + 4);
    }
  return Png(n, n, rgba);
}

// The files a model's loader may ask for beside it, by name.
struct FileShelf {
  std::map<std::string, std::vector<uint8_t>> files;
};

int ShelfRead(const char* path, void** data, int* size, void* user) {
  const auto* shelf = static_cast<const FileShelf*>(user);
  const auto it = shelf->files.find(fs::path(path).filename().string());
  if (it == shelf->files.end()) return -1;
  *data = const_cast<uint8_t*>(it->second.data());
  *size = int(it->second.size());
  return 0;
}
int ShelfRelease(void*, void*) { return 0; }

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// The scene

// The camera: at `eye`, looking along +z, up +y; projection scale `scale`
// (1 / tan of half the field of view), depth from nearZ to farZ; `shift` is
// the projection's centre in pixels (right, down) from the picture's centre.
struct Camera {
  double eye[3];
  double scale, nearZ, farZ;
  double shift;
};

// A model's scene: its world turned by `turnX` about x, then `turnY` about
// y (the model's matrix); the camera on the -z side of the turned bounding
// box, far enough to see all of it.
struct Placement {
  double turnX = 0, turnY = 0;
  // Set by MV1_SetScale and MV1_SetRotationXYZ instead of one matrix when
  // it differs from 1.
  double scale[3] = {1, 1, 1};
};

// Row-vector matrix of the turn (rotation about x, then about y).
Matrix4F TurnMatrix(const Placement& p) {
  const double cx = std::cos(p.turnX), sx = std::sin(p.turnX), cy = std::cos(p.turnY), sy = std::sin(p.turnY);
  // Rx then Ry: rows of Rx * Ry.
  const double m[3][3] = {{cy, 0, -sy}, {sx * sy, cx, sx * cy}, {cx * sy, -sx, cx * cy}};
  Matrix4F out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = float(m[r][c]);
  out.m[3][3] = 1;
  return out;
}

// Sets the model's turn, the camera and the light; the camera is returned.
// On Direct3D 9 (`d3d9`) the projection's centre moves half a pixel up and
// left, so that its pixel (x, y), sampled at (x, y), sees what Direct3D 11's
// sees at (x + 0.5, y + 0.5).
Camera SetScene(int model, const Placement& place, bool d3d9) {
  Matrix4F turn = TurnMatrix(place);
  if (place.scale[0] != 1 || place.scale[1] != 1 || place.scale[2] != 1) {
    MV1_SetScale(model, Vector3F{float(place.scale[0]), float(place.scale[1]), float(place.scale[2])});
    MV1_SetRotationXYZ(model, Vector3F{float(place.turnX), float(place.turnY), 0});
    turn = MV1_GetMatrix(model);
  } else {
    MV1_SetMatrix(model, turn);
  }
  // The bounding box at rest, in the model's space, turned.
  Vector3F max{}, min{};
  MV1_GetModelBoundingBox(model, &max, &min, 0);
  double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {corner & 1 ? max.x : min.x, corner & 2 ? max.y : min.y, corner & 4 ? max.z : min.z};
    for (int a = 0; a < 3; ++a) {
      const double v = p[0] * turn.m[0][a] + p[1] * turn.m[1][a] + p[2] * turn.m[2][a];
      low[a] = std::min(low[a], v), high[a] = std::max(high[a], v);
    }
  }
  const double cx = (high[0] + low[0]) / 2, cy = (high[1] + low[1]) / 2, cz = (high[2] + low[2]) / 2;
  const double extent = std::max({high[0] - low[0], high[1] - low[1], 1e-3});
  const double depth = std::max(high[2] - low[2], 1e-3);
  Camera c;
  c.scale = 2.0;
  const double distance = extent * 0.55 * c.scale + depth / 2;
  c.eye[0] = cx, c.eye[1] = cy, c.eye[2] = cz - distance;
  c.nearZ = distance * 0.1;
  c.farZ = distance * 4 + depth;
  c.shift = d3d9 ? -0.5 : 0.0;
  SetCameraLookAtD(Vector3D{c.eye[0], c.eye[1], c.eye[2]}, Vector3D{cx, cy, cz}, Vector3D{0, 1, 0});
  Matrix4D p{};
  p.m[0][0] = c.scale;
  p.m[1][1] = c.scale;
  p.m[2][0] = 2 * c.shift / kW;   // ndc x moves by 2 shift / width
  p.m[2][1] = -2 * c.shift / kH;  // ndc y grows upwards
  p.m[2][2] = c.farZ / (c.farZ - c.nearZ);
  p.m[2][3] = 1;
  p.m[3][2] = -c.nearZ * c.farZ / (c.farZ - c.nearZ);
  SetCameraProjectionMatrixD(&p);
  EnableLighting(1);
  SetDefaultLightToDirectional(Vector3F{0.4f, -0.5f, 0.75f});
  SetDefaultLightDiffuse(LightColor{1, 1, 1, 1});
  SetDefaultLightSpecular(LightColor{0, 0, 0, 0});
  SetDefaultLightAmbient(LightColor{0.3f, 0.3f, 0.3f, 1});
  SetGlobalAmbient(LightColor{0.1f, 0.1f, 0.1f, 1});
  return c;
}

struct Picture {
  std::vector<uint8_t> rgba;  // kW x kH, row after row
  Camera camera{};
  Matrix4F world{};  // the model's matrix
  bool drawn = false;
};

// What a scene draws of a model once it is loaded (its outlines shown or
// hidden), with what `prepare` changes in the model before the draw.
struct Showing {
  Placement place;
  bool outline = true;
  std::function<void(int)> prepare;
};

// Loads the model (read in place, the files beside it served from the
// shelf) into the model system of the running back end, sets the scene,
// clears with `clear`, draws and reads the picture back with `read`.
void DrawModel(const fs::path& file, FileShelf* shelf, const Showing& show, bool d3d9,
               const std::function<void()>& clear, const std::function<std::vector<uint8_t>()>& read, Picture* p) {
  const std::vector<uint8_t> image = ReadBytes(file);
  const int model = MV1_LoadModelFromMemory(image.data(), int(image.size()), ShelfRead, ShelfRelease, shelf);
  EXPECT_GE(model, 0) << "did not load";
  if (model < 0) return;
  // The textures made here were read, not replaced by the fallback image.
  const ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
  int found = 0;
  for (int i = 0; i < base->TextureCount; ++i) found += base->Textures[i].FallbackUsed ? 0 : 1;
  EXPECT_GE(found, int(shelf->files.size())) << "a texture made here was not read";
  MV1_SetMeshCategoryVisible(model, 1, show.outline ? 1 : 0);
  if (show.prepare) show.prepare(model);
  p->camera = SetScene(model, show.place, d3d9);
  p->world = MV1_GetMatrix(model);
  clear();
  p->drawn = MV1_RenderModel(model) == 0;
  p->rgba = read();
  MV1_DeleteModel(model);
}

// Starts a headless back end of kW x kH; false (reported) when it fails.
template <typename Headless>
bool Start(Headless* g) {
  BuildSineTable();  // the model core's rotations read it
  const char* failed = g->Start(kW, kH);
  EXPECT_EQ(failed, nullptr) << failed;
  return failed == nullptr;
}

Picture DrawOnDirect3D11(const fs::path& file, FileShelf* shelf, const Showing& show) {
  Picture p;
  kvtest::D3D11HeadlessGraphics g;
  if (!Start(&g)) return p;
  EXPECT_EQ(Graphics_D3D11_BrightnessVolume_Create(), 0);
  EXPECT_EQ(MV1_InitializeModelSystem(), 0);
  EXPECT_EQ(Graphics_D3D11_InitModelShaders(), 0);
  auto clear = [&] {
    g.Clear(kClear[0], kClear[1], kClear[2], 255);
    if (D3D11Backend.depthView != nullptr)
      g.Device().context->ClearDepthStencilView(D3D11Backend.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
  };
  DrawModel(file, shelf, show, false, clear, [&] { return g.Read(); }, &p);
  MV1_TerminateModelSystem();
  Graphics_D3D11_BrightnessVolume_Release();
  Graphics_D3D11_InputLayout_Model_Release();
  g.Stop();
  return p;
}

Picture DrawOnDirect3D9(const fs::path& file, FileShelf* shelf, const Showing& show) {
  Picture p;
  kvtest::D3D9HeadlessGraphics g;
  if (!Start(&g)) return p;
  EXPECT_EQ(MV1_InitializeModelSystem(), 0);
  DrawModel(file, shelf, show, true, [&] { g.Clear(kClear[0], kClear[1], kClear[2]); }, [&] { return g.Read(); },
            &p);
  MV1_TerminateModelSystem();
  g.Stop();
  return p;
}

void DumpPpm(const std::string& path, const std::vector<uint8_t>& rgba) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kW << " " << kH << "\n255\n";
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

bool Near(const uint8_t* a, const uint8_t* b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
  return true;
}

bool IsClear(const uint8_t* p) { return p[0] == kClear[0] && p[1] == kClear[1] && p[2] == kClear[2]; }

// The comparison of two pictures: pixels that differ by more than 2 in a
// channel, those of them excused as edge pixels (equal within 2 to one of
// their eight neighbours in the other picture), and the pixels drawn.
struct Comparison {
  int drawn = 0, differing = 0, excused = 0;
  std::string report;
};

Comparison Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Comparison r;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int i = (y * kW + x) * 4;
      if (!IsClear(&a[i]) || !IsClear(&b[i])) ++r.drawn;
      if (Near(&a[i], &b[i], 2)) continue;
      bool neighbour = false;
      for (int dy = -1; dy <= 1 && !neighbour; ++dy)
        for (int dx = -1; dx <= 1 && !neighbour; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= kW || ny >= kH) continue;
          const int j = (ny * kW + nx) * 4;
          neighbour = Near(&a[i], &b[j], 2) || Near(&b[i], &a[j], 2);
        }
      if (neighbour) {
        ++r.excused;
        continue;
      }
      if (++r.differing <= 5)
        r.report += "(" + std::to_string(x) + ", " + std::to_string(y) + "): Direct3D 11 " + std::to_string(a[i]) +
                    " " + std::to_string(a[i + 1]) + " " + std::to_string(a[i + 2]) + ", Direct3D 9 " +
                    std::to_string(b[i]) + " " + std::to_string(b[i + 1]) + " " + std::to_string(b[i + 2]) + "\n";
    }
  return r;
}

class CorpusModelBackEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCorpus))
      GTEST_SKIP() << "no public model files at " << kCorpus << " (../shared/corpora beside the checkout)";
  }
};

// The table of scenes. `textures` names the files the model names that the
// corpus lacks (made here as the checker). No scene needs a difference
// beyond the pixel centres: the two back ends set the same states for all
// of them (the model's anisotropy of 16 on the samplers of the textures,
// which sample anisotropically with mipmaps on both; textures sampled by
// point or linear filtering would be the one exception, as Direct3D 9's
// model drawing uses no mipmaps for them and Direct3D 11's does).
struct Scene {
  const char* file;
  Showing show;
  std::vector<const char*> textures;
};

TEST_F(CorpusModelBackEnds, TheTwoDirect3DBackEndsDrawTheSamePicture) {
  const Scene scenes[] = {
      {"pmd/Miku_Hatsune.pmd", {{0, 0}, true}, {}},             // toon outline
      {"pmd/Miku_Hatsune.pmd", {{0, 0}, false}, {}},            // toon colours alone
      {"pmd/KAITO.pmd", {{0, 0.6}, true}, {}},                  // turned, outline at the side
      {"pmx/matcap_sample.pmx", {{0, 0}, true}, {}},            // sphere map file absent
      {"pmx/Alicia_blade.pmx", {{0.3, 1.4}, true}, {}},         // edge and no edge, shared toons
      {"mqo/dice.mqo", {{-1.3, 0.5}, true}, {"dice.png"}},      // a face at a grazing angle
      {"mqo/bmqo_texture.mqo", {{-1.2, 0.4}, true}, {"texture.png"}},  // material alpha 0.762
      {"x/Testwuson.X", {{0, 0.5}, true}, {}},                  // lit per vertex, skinned
  };
  const std::vector<uint8_t> checker = CheckerPng();
  for (const Scene& s : scenes) {
    const std::string name = std::string(s.file) + (s.show.outline ? "" : " (outline hidden)");
    SCOPED_TRACE(name);
    FileShelf shelf;
    for (const char* t : s.textures) shelf.files[t] = checker;
    const fs::path file = fs::path(kCorpus) / s.file;
    const Picture a = DrawOnDirect3D11(file, &shelf, s.show);
    const Picture b = DrawOnDirect3D9(file, &shelf, s.show);
    ASSERT_TRUE(a.drawn && b.drawn);
    ASSERT_EQ(a.rgba.size(), size_t(kW * kH * 4));
    ASSERT_EQ(b.rgba.size(), size_t(kW * kH * 4));
    const Comparison c = Compare(a.rgba, b.rgba);
    // KV_CORPUS_DUMP=<folder/> keeps both pictures (PPM) for a look.
    if (const char* dump = std::getenv("KV_CORPUS_DUMP")) {
      const std::string stem = dump + fs::path(s.file).stem().string() + (s.show.outline ? "" : "_plain");
      DumpPpm(stem + "_d3d11.ppm", a.rgba);
      DumpPpm(stem + "_d3d9.ppm", b.rgba);
    }
    EXPECT_GT(c.drawn, kW * kH / 50) << "the model fills too little of the picture to tell";
    EXPECT_EQ(c.differing, 0) << c.report;
    EXPECT_LE(c.excused * 1000, c.drawn) << c.excused << " edge pixels differ of " << c.drawn << " drawn";
  }
}

// ---------------------------------------------------------------------------
// A PMD model against its own file

// A PMD file as the format lays it out: vertices (position, normal, texture
// coordinates, two bones and a weight, the no-edge byte), triangle corners,
// and per material its colours, edge byte and the count of corners it
// takes, in order.
struct PmdFile {
  struct Vertex {
    double p[3], n[3];
    bool noEdge;
  };
  struct Material {
    double diffuse[4], power, specular[3], ambient[3];
    int edge, corners;
  };
  std::vector<Vertex> vertices;
  std::vector<int> corners;
  std::vector<Material> materials;
};

bool ReadPmd(const std::vector<uint8_t>& d, PmdFile* out) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &d[at], 4);
    return v;
  };
  auto f32 = [&](size_t at) {
    float v;
    std::memcpy(&v, &d[at], 4);
    return double(v);
  };
  size_t o = 3 + 4 + 20 + 256;  // "Pmd", version, name, comment
  if (d.size() < o + 4) return false;
  const size_t vertices = u32(o);
  o += 4;
  if (d.size() < o + vertices * 38 + 4) return false;
  for (size_t i = 0; i < vertices; ++i, o += 38) {
    PmdFile::Vertex v;
    for (int k = 0; k < 3; ++k) v.p[k] = f32(o + 4 * k), v.n[k] = f32(o + 12 + 4 * k);
    v.noEdge = d[o + 37] != 0;
    out->vertices.push_back(v);
  }
  const size_t corners = u32(o);
  o += 4;
  if (d.size() < o + corners * 2 + 4) return false;
  for (size_t i = 0; i < corners; ++i, o += 2) out->corners.push_back(d[o] | d[o + 1] << 8);
  const size_t materials = u32(o);
  o += 4;
  if (d.size() < o + materials * 70) return false;
  for (size_t i = 0; i < materials; ++i, o += 70) {
    PmdFile::Material m;
    for (int k = 0; k < 4; ++k) m.diffuse[k] = f32(o + 4 * k);
    m.power = f32(o + 16);
    for (int k = 0; k < 3; ++k) m.specular[k] = f32(o + 20 + 4 * k), m.ambient[k] = f32(o + 32 + 4 * k);
    m.edge = d[o + 45];
    m.corners = int(u32(o + 46));
    out->materials.push_back(m);
  }
  for (int c : out->corners)
    if (c >= int(out->vertices.size())) return false;
  return true;
}

// A point of the scene on the screen (pixels, x right, y down) with its
// depth, through the camera of SetScene without the Direct3D 9 shift.
struct ScreenPoint {
  double x, y, z;
};
ScreenPoint OnScreen(const Camera& c, const double p[3]) {
  const double vx = p[0] - c.eye[0], vy = p[1] - c.eye[1], vz = p[2] - c.eye[2];
  const double z = (vz * c.farZ / (c.farZ - c.nearZ) - c.nearZ * c.farZ / (c.farZ - c.nearZ)) / vz;
  return {(vx * c.scale / vz + 1) * kW / 2, (1 - vy * c.scale / vz) * kH / 2, z};
}

// What one sample point shows: -1 the clear colour, a material's number, or
// kOutline; with the depth of the nearest surface and the nearest depth of
// any other kind (a tie within a hair is not judged).
constexpr int kOutline = 1000;
struct Sample {
  int what = -1;
  double depth = 1e300, other = 1e300;
};

// The model's triangles on the screen: each with what it shows and whether
// its front (clockwise on the screen) or back faces count.
struct Shown {
  ScreenPoint a, b, c;
  int what;
  bool back;
};

void Cover(std::vector<Sample>* samples, int grid, const Shown& t) {
  const double area = (t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.b.y - t.a.y) * (t.c.x - t.a.x);
  if (area == 0 || (area > 0) == t.back) return;
  const int x0 = std::max(0, int(std::floor(std::min({t.a.x, t.b.x, t.c.x}) * grid)));
  const int x1 = std::min(kW * grid - 1, int(std::ceil(std::max({t.a.x, t.b.x, t.c.x}) * grid)));
  const int y0 = std::max(0, int(std::floor(std::min({t.a.y, t.b.y, t.c.y}) * grid)));
  const int y1 = std::min(kH * grid - 1, int(std::ceil(std::max({t.a.y, t.b.y, t.c.y}) * grid)));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double px = (x + 0.5) / grid, py = (y + 0.5) / grid;
      const double l0 = ((t.b.x - px) * (t.c.y - py) - (t.b.y - py) * (t.c.x - px)) / area;
      const double l1 = ((t.c.x - px) * (t.a.y - py) - (t.c.y - py) * (t.a.x - px)) / area;
      const double l2 = 1 - l0 - l1;
      if (l0 < 0 || l1 < 0 || l2 < 0) continue;
      const double z = l0 * t.a.z + l1 * t.b.z + l2 * t.c.z;
      Sample& s = (*samples)[size_t(y) * kW * grid + x];
      if (z < s.depth) {
        if (s.what != t.what) s.other = std::min(s.other, s.depth);
        s.depth = z, s.what = t.what;
      } else if (t.what != s.what) {
        s.other = std::min(s.other, z);
      }
    }
}

// The reference picture: per pixel what shows at its centre, or -2 where a
// point a sixteenth of a pixel away shows something else (an edge runs
// through the pixel) or two kinds lie within a hair of each other's depth.
std::vector<int> Reference(const std::vector<Shown>& shown) {
  constexpr int grid = 16;  // samples a pixel a side: the centre and its neighbours
  std::vector<Sample> samples(size_t(kW) * kH * grid * grid);
  for (const Shown& t : shown) Cover(&samples, grid, t);
  std::vector<int> what(size_t(kW) * kH, -2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int cx = x * grid + grid / 2, cy = y * grid + grid / 2;
      const Sample& centre = samples[size_t(cy) * kW * grid + cx];
      bool same = centre.other - centre.depth > 1e-5 || centre.what == -1;
      for (const int d : {-1, 0}) {
        for (const auto& q : {std::make_pair(cx + d, cy), std::make_pair(cx, cy + d), std::make_pair(cx + d, cy + d)}) {
          const Sample& s = samples[size_t(q.second) * kW * grid + q.first];
          same = same && s.what == centre.what;
        }
      }
      if (same) what[size_t(y) * kW + x] = centre.what;
    }
  return what;
}

class CorpusPmdOutline : public CorpusModelBackEnds {};

// Miku_Hatsune.pmd: every material takes its toon colour and the edge
// materials a black rim one to two pixels wide around the figure. The PMD
// edge is 0.01 in the model's units and at least 1.1 pixels wide at the
// model's origin.
TEST_F(CorpusPmdOutline, AModelShowsItsOwnColoursInsideADarkRim) {
  const fs::path file = fs::path(kCorpus) / "pmd/Miku_Hatsune.pmd";
  PmdFile pmd;
  ASSERT_TRUE(ReadPmd(ReadBytes(file), &pmd)) << "the file's layout";
  ASSERT_GT(pmd.materials.size(), 2u);
  const double light[3] = {1, 1, 1}, lightAmbient[3] = {0.3, 0.3, 0.3}, globalAmbient[3] = {0.1, 0.1, 0.1};
  for (const bool d3d9 : {false, true}) {
    SCOPED_TRACE(d3d9 ? "Direct3D 9" : "Direct3D 11");
    FileShelf shelf;
    const Picture got = d3d9 ? DrawOnDirect3D9(file, &shelf, Showing{}) : DrawOnDirect3D11(file, &shelf, Showing{});
    ASSERT_TRUE(got.drawn);
    ASSERT_EQ(got.rgba.size(), size_t(kW * kH * 4));
    Camera camera = got.camera;
    camera.shift = 0;
    // The edge's width: widened until it spans 1.1 pixels across the screen
    // at the model's origin.
    const double origin[3] = {0, 0, 0};
    double width = 0.01;
    const double across[3] = {width, 0, 0};
    const double d = std::fabs(OnScreen(camera, across).x - OnScreen(camera, origin).x);
    if (1.1 > d) width *= 1.1 / d;
    std::vector<Shown> shown;
    size_t corner = 0;
    for (size_t m = 0; m < pmd.materials.size(); ++m) {
      for (int k = 0; k + 2 < pmd.materials[m].corners && corner + 2 < pmd.corners.size(); k += 3, corner += 3) {
        const PmdFile::Vertex* v[3];
        ScreenPoint body[3], shell[3];
        bool edge = pmd.materials[m].edge != 0;
        for (int c = 0; c < 3; ++c) {
          v[c] = &pmd.vertices[size_t(pmd.corners[corner + c])];
          edge = edge && !v[c]->noEdge;
          const double length = std::sqrt(v[c]->n[0] * v[c]->n[0] + v[c]->n[1] * v[c]->n[1] + v[c]->n[2] * v[c]->n[2]);
          double out[3];
          for (int a = 0; a < 3; ++a) out[a] = v[c]->p[a] + (length > 0 ? v[c]->n[a] / length : 0) * width;
          body[c] = OnScreen(camera, v[c]->p);
          shell[c] = OnScreen(camera, out);
        }
        shown.push_back({body[0], body[1], body[2], int(m), false});
        if (edge) shown.push_back({shell[0], shell[1], shell[2], kOutline, true});
      }
    }
    const std::vector<int> want = Reference(shown);
    std::vector<std::array<int, 3>> colours;
    for (const PmdFile::Material& m : pmd.materials) {
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k) {
        const double byte = std::floor(m.diffuse[k] * 255.0);
        const double v = byte * light[k] * m.diffuse[k] + m.ambient[k] * (lightAmbient[k] + globalAmbient[k]) * 255.0;
        c[k] = int(std::floor(std::min(254.9999, std::max(0.0, v))));
      }
      colours.push_back(c);
    }
    int rim = 0, body = 0, skin = 0, clear = 0, wrong = 0;
    std::string report;
    for (int i = 0; i < kW * kH; ++i) {
      if (want[size_t(i)] == -2) continue;
      const uint8_t* p = &got.rgba[size_t(i) * 4];
      uint8_t expected[3];
      if (want[size_t(i)] == -1) {
        std::memcpy(expected, kClear, 3), ++clear;
      } else if (want[size_t(i)] == kOutline) {
        std::memset(expected, 0, 3), ++rim;
      } else {
        for (int k = 0; k < 3; ++k) expected[k] = uint8_t(colours[size_t(want[size_t(i)])][k]);
        ++body;
        skin += want[size_t(i)] == 2 ? 1 : 0;
      }
      if (Near(p, expected, 2)) continue;
      if (++wrong <= 8)
        report += "(" + std::to_string(i % kW) + ", " + std::to_string(i / kW) + ") shows " + std::to_string(p[0]) +
                  " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + ", want " + std::to_string(expected[0]) +
                  " " + std::to_string(expected[1]) + " " + std::to_string(expected[2]) + " (" +
                  (want[size_t(i)] == kOutline ? std::string("rim") : "material " + std::to_string(want[size_t(i)])) +
                  ")\n";
    }
    EXPECT_GT(body, 1500);
    EXPECT_GT(skin, 40) << "the skin's pixels";
    EXPECT_GT(rim, 150);
    EXPECT_GT(clear, 10000);
    EXPECT_EQ(wrong, 0) << wrong << " pixels of " << body + rim + clear << " judged\n" << report;
  }
}

// ---------------------------------------------------------------------------
// A skinned model stretched by its scale

// The normal n carried by the row-vector matrix m: n times the transpose of
// the inverse of m's 3 x 3 part, unit length.
std::array<double, 3> CarriedNormal(const double n[3], const Matrix4F& m) {
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m.m[r][c];
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  std::array<double, 3> out{};
  for (int j = 0; j < 3; ++j) {
    // The inverse's row j: the cofactors of a's column j over det.
    const int c0 = (j + 1) % 3, c1 = (j + 2) % 3;
    for (int i = 0; i < 3; ++i) {
      const int r0 = (i + 1) % 3, r1 = (i + 2) % 3;
      const double inverseJI = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
      out[j] += n[i] * inverseJI;
    }
  }
  const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  for (double& v : out) v /= length;
  return out;
}

// What the lighting equation gives at a point of the picture: the light at
// the nearest triangle's corners (lit per vertex) interpolated
// perspective-correctly, and whether that triangle faces the eye. -1 where
// nothing is drawn or two surfaces lie within a hair of each other.
struct LitPoint {
  double light = -1;
  double depth = 1e300, other = 1e300;
  bool front = false;
};

class CorpusPmdStretched : public CorpusModelBackEnds {};

// Miku_Hatsune.pmd (every vertex skinned to one or two bones) stretched
// 2.5 times along its depth by MV1_SetScale and turned, its materials made
// ordinary and white (no ambient, emissive or specular): each pixel shows
// the light's diffuse x max(0, N.L) lit at the corners of its triangle, N the
// file's corner normal carried through the inverse transpose of the model's
// matrix. Judged where no edge or crease runs through the pixel (the light
// half a pixel away within 0.04 of the centre's).
TEST_F(CorpusPmdStretched, LightFollowsTheNormalsOfTheStretchedSurface) {
  const fs::path file = fs::path(kCorpus) / "pmd/Miku_Hatsune.pmd";
  PmdFile pmd;
  ASSERT_TRUE(ReadPmd(ReadBytes(file), &pmd)) << "the file's layout";
  Showing show;
  show.outline = false;
  show.place.turnY = 0.6;
  show.place.scale[2] = 2.5;
  show.prepare = [](int model) {
    EXPECT_EQ(MV1_SetMaterialTypeAll(model, 0), 0);
    for (int i = 0; i < MV1_GetMaterialCount(model); ++i) {
      MV1_SetMaterialDiffuseColor(model, i, ColorF{1, 1, 1, 1});
      MV1_SetMaterialAmbientColor(model, i, ColorF{0, 0, 0, 0});
      MV1_SetMaterialEmissiveColor(model, i, ColorF{0, 0, 0, 0});
      MV1_SetMaterialSpecularColor(model, i, ColorF{0, 0, 0, 0});
    }
  };
  const double direction[3] = {0.4, -0.5, 0.75};  // the scene's light
  const double length = std::sqrt(0.4 * 0.4 + 0.5 * 0.5 + 0.75 * 0.75);
  for (const bool d3d9 : {false, true}) {
    SCOPED_TRACE(d3d9 ? "Direct3D 9" : "Direct3D 11");
    FileShelf shelf;
    const Picture got = d3d9 ? DrawOnDirect3D9(file, &shelf, show) : DrawOnDirect3D11(file, &shelf, show);
    ASSERT_TRUE(got.drawn);
    ASSERT_EQ(got.rgba.size(), size_t(kW * kH * 4));
    Camera camera = got.camera;
    camera.shift = 0;
    const Matrix4F& m = got.world;
    EXPECT_GT(std::fabs(m.m[2][0]) + std::fabs(m.m[2][2]), 2.4) << "the stretch along the depth";
    // Per vertex: the place on the screen, the view depth and the light.
    struct Corner {
      ScreenPoint s;
      double viewZ, light;
    };
    std::vector<Corner> corners;
    for (const PmdFile::Vertex& v : pmd.vertices) {
      double w[3];
      for (int a = 0; a < 3; ++a) w[a] = v.p[0] * m.m[0][a] + v.p[1] * m.m[1][a] + v.p[2] * m.m[2][a] + m.m[3][a];
      const std::array<double, 3> n = CarriedNormal(v.n, m);
      const double nl = -(n[0] * direction[0] + n[1] * direction[1] + n[2] * direction[2]) / length;
      corners.push_back({OnScreen(camera, w), w[2] - camera.eye[2], std::max(0.0, nl)});
    }
    // Three by three sample points a pixel: its centre and the points half
    // a pixel away.
    constexpr int grid = 3;
    std::vector<LitPoint> lit(size_t(kW) * kH * grid * grid);
    for (size_t t = 0; t + 2 < pmd.corners.size(); t += 3) {
      const Corner& a = corners[size_t(pmd.corners[t])];
      const Corner& b = corners[size_t(pmd.corners[t + 1])];
      const Corner& c = corners[size_t(pmd.corners[t + 2])];
      const double area = (b.s.x - a.s.x) * (c.s.y - a.s.y) - (b.s.y - a.s.y) * (c.s.x - a.s.x);
      if (area == 0 || a.viewZ <= 0 || b.viewZ <= 0 || c.viewZ <= 0) continue;
      const auto sample = [&](double x) { return int(std::floor(x * 2)); };  // samples every half pixel
      const int x0 = std::max(0, sample(std::min({a.s.x, b.s.x, c.s.x}))),
                x1 = std::min(kW * grid - 1, sample(std::max({a.s.x, b.s.x, c.s.x})) + 1);
      const int y0 = std::max(0, sample(std::min({a.s.y, b.s.y, c.s.y}))),
                y1 = std::min(kH * grid - 1, sample(std::max({a.s.y, b.s.y, c.s.y})) + 1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          // Sample (x, y) lies at (x / 2, y / 2) in pixels; pixel (i, j) has
          // its centre at sample (2i + 1, 2j + 1).
          const double px = x / 2.0, py = y / 2.0;
          const double l0 = ((b.s.x - px) * (c.s.y - py) - (b.s.y - py) * (c.s.x - px)) / area;
          const double l1 = ((c.s.x - px) * (a.s.y - py) - (c.s.y - py) * (a.s.x - px)) / area;
          const double l2 = 1 - l0 - l1;
          if (l0 < 0 || l1 < 0 || l2 < 0) continue;
          if (x >= kW * 2 + 1 || y >= kH * 2 + 1) continue;
          const double z = l0 * a.s.z + l1 * b.s.z + l2 * c.s.z;
          const double q0 = l0 / a.viewZ, q1 = l1 / b.viewZ, q2 = l2 / c.viewZ;
          LitPoint& p = lit[size_t(y) * kW * grid + x];
          if (z < p.depth) {
            p.other = std::min(p.other, p.depth);
            p.depth = z;
            p.light = (q0 * a.light + q1 * b.light + q2 * c.light) / (q0 + q1 + q2);
            p.front = area > 0;  // clockwise on the screen
          } else {
            p.other = std::min(p.other, z);
          }
        }
    }
    int judged = 0, wrong = 0;
    std::string report;
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i) {
        const LitPoint& centre = lit[size_t(2 * j + 1) * kW * grid + 2 * i + 1];
        bool smooth = centre.light >= 0 && centre.front && centre.other - centre.depth > 1e-4;
        for (int dy = -1; dy <= 1 && smooth; ++dy)
          for (int dx = -1; dx <= 1 && smooth; ++dx) {
            const LitPoint& near = lit[size_t(2 * j + 1 + dy) * kW * grid + 2 * i + 1 + dx];
            smooth = near.light >= 0 && near.front && std::fabs(near.light - centre.light) < 0.04;
          }
        if (!smooth) continue;
        ++judged;
        const uint8_t* p = &got.rgba[size_t(j * kW + i) * 4];
        const double want = centre.light * 255;
        bool near = true;
        for (int k = 0; k < 3; ++k) near = near && std::fabs(p[k] - want) <= 3;
        if (near) continue;
        if (++wrong <= 8)
          report += "(" + std::to_string(i) + ", " + std::to_string(j) + ") shows " + std::to_string(p[0]) + " " +
                    std::to_string(p[1]) + " " + std::to_string(p[2]) + ", want " + std::to_string(want) + "\n";
      }
    EXPECT_GT(judged, 400);
    EXPECT_EQ(wrong, 0) << wrong << " pixels of " << judged << " judged\n" << report;
  }
}

}  // namespace corpusbackends
