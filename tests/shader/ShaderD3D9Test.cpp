// User shaders on the Direct3D 9 back end over the stand-in's headless
// device: the program's shader registers stay out of the library's own
// drawing after draws that select them (a draw with the program's pixel
// shader, a model drawn with the program's shaders), and programs made for
// the other back end are refused. User shaders are GLSL files made into
// blobs by the shader-pack generator's one-file mode (".d3d9" the Direct3D 9
// programs).
// The expected images are worked out here: pixel-centre coverage of
// rectangles with edges on pixel boundaries in the colours drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../model/ModelDrawReference.h"
#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsShader.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelReadModel.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "ShaderTestSupport.h"

namespace shaderd3d9 {

constexpr int W = 64, H = 64;

using shadertest::BlobPath;
using shadertest::Rgb;
using shadertest::ReadFile;

class ShaderD3D9Test : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSineTable();
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvshaderd3d9");
    LogSetFolder(dir_->Path().c_str());
    const char* failed = rig_.Start(W, H);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(GraphicsSystem.shaderSupport, 1);
    // The rig brings the back end up after the system's start-up, whose
    // draw-setting reset gives the device the add colour (a library shader
    // register): set it as that reset does.
    GraphicsSystem.addColor[0] = GraphicsSystem.addColor[1] = GraphicsSystem.addColor[2] = -1;
    ASSERT_EQ(SetAddColor(0, 0, 0), 0);
    running_ = LibraryState.running;
    LibraryState.running = 1;  // image draws want a running library
  }
  void TearDown() override {
    if (models_) {
      MV1_SetUseUserShader(0);
      MV1_TerminateModelSystem();
    }
    LibraryState.running = running_;
    rig_.Stop();
    LogStop();
    LogSetFolder("");
    dir_.reset();
  }

  ::testing::AssertionResult ScreenIs(const std::function<Rgb(int, int)>& expect, int tolerance) {
    return shadertest::PictureIs(rig_.Read(), W, H, expect, tolerance);
  }
  int Covered(const Rgb& background) {
    const std::vector<uint8_t> got = rig_.Read();
    int n = 0;
    for (size_t i = 0; i + 3 < got.size(); i += 4)
      n += got[i] != background.r || got[i + 1] != background.g || got[i + 2] != background.b ? 1 : 0;
    return n;
  }

  // A graph of one opaque colour (rows of blue, green, red).
  static int SolidGraph(int size, const Rgb& c) {
    std::vector<uint8_t> bgr;
    for (int i = 0; i < size * size; ++i)
      bgr.insert(bgr.end(), {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)});
    return CreateGraphFromRgbData(size, size, 0, bgr.data(), nullptr, -1);
  }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  kvtest::D3D9HeadlessGraphics rig_;
  int running_ = 0;
  bool models_ = false;  // the model system was started
};

const Rgb kBackground{10, 20, 30};

// ---------------------------------------------------------------------------
// The program's registers and the library's drawing

// Junk in every register the program can set: every float4, int4 and bool
// register of both stages.
void FillEveryRegisterWithJunk() {
  std::vector<Vector4F> floats(256);
  for (size_t r = 0; r < floats.size(); ++r)
    floats[r] = Vector4F{7.0f + r, -3.0f - r, 5.0f, 0.25f};
  std::vector<int32_t> ints(16 * 4), bools(16);
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = i % 2 == 0 ? 97 : -55;
  for (size_t i = 0; i < bools.size(); ++i) bools[i] = i % 2 == 0;
  ASSERT_EQ(SetVertexShaderFloat4Array(0, floats.data(), 256), 0);
  ASSERT_EQ(SetPixelShaderFloat4Array(0, floats.data(), 224), 0);
  ASSERT_EQ(SetVertexShaderInt4Array(0, ints.data(), 16), 0);
  ASSERT_EQ(SetPixelShaderInt4Array(0, ints.data(), 16), 0);
  ASSERT_EQ(SetVertexShaderBoolArray(0, bools.data(), 16), 0);
  ASSERT_EQ(SetPixelShaderBoolArray(0, bools.data(), 16), 0);
}

struct Vertex2DShader {  // the user-shader 2D vertex (40 bytes)
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v, su, sv;
};
static_assert(sizeof(Vertex2DShader) == 40);

// A small quad facing the camera at the origin (eye at (0, 0, -10)).
int QuadModel() {
  using modeldrawref::V3;
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
  ReadModelMesh* mesh = modeldrawref::MeshGeometry(&rm, frame, {{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}},
                                                   {{0, 0, -1}}, {0, 1, 2, 3}, 4);
  if (mesh == nullptr) return -1;
  ReadModelMaterial* m = ReadModel_NewMaterial(&rm, "M");
  m->Diffuse = ColorF{0.9f, 0.5f, 0.3f, 1.0f};
  m->Ambient = ColorF{0.5f, 0.5f, 0.5f, 1.0f};
  m->DoubleSided = 1;
  mesh->Materials[mesh->MaterialCount++] = m;
  ModelLoadSettings settings{};
  settings.SmoothingAngle = 0.5f;
  settings.MaxBonesPerList = 54;
  settings.PhysicsMode = 1;
  const int base = ReadModel_ConvertToModelBase(&settings, &rm, nullptr, nullptr, 0);
  ReadModel_Release(&rm);
  if (base < 0 || MV1_Backend_CreateBaseVertexBuffers(base, 1, 0) != 0) return -1;
  const int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  if (model < 0 || MV1MakeModel(model, base, 0) != 0) return -1;
  return model;
}

// The draws after which the library draws again.
enum class Before { kUserPixelShader, kModelWithTheProgramsShaders };

class ShaderD3D9RegisterTest : public ShaderD3D9Test, public ::testing::WithParamInterface<Before> {};

// After a draw that selects the program's registers (a draw with a user
// pixel shader, a model drawn with the program's shaders), with junk in
// every register the program can set, the library's filled rectangle, image
// and stretched image come out in their colours.
TEST_P(ShaderD3D9RegisterTest, ProgramRegistersStayOutOfTheLibrarysDrawing) {
  const Rgb rect{200, 50, 50}, at{30, 160, 90}, stretched{240, 200, 40};
  const int atGraph = SolidGraph(8, at), stretchedGraph = SolidGraph(4, stretched);
  ASSERT_GE(atGraph, 0);
  ASSERT_GE(stretchedGraph, 0);
  rig_.Clear(kBackground.r, kBackground.g, kBackground.b);
  if (GetParam() == Before::kUserPixelShader) {
    const int ps = LoadPixelShaderFile(BlobPath("user_flat.pixel.d3d9").c_str());
    ASSERT_GE(ps, 0);
    const uint32_t white = 0xFFFFFFFFu;
    const Vertex2DShader quad[6] = {{0, 0, 0, 1, white, 0, 0, 0, 0, 0}, {W, 0, 0, 1, white, 0, 1, 0, 0, 0},
                                    {0, H, 0, 1, white, 0, 0, 1, 0, 0}, {W, 0, 0, 1, white, 0, 1, 0, 0, 0},
                                    {W, H, 0, 1, white, 0, 1, 1, 0, 0}, {0, H, 0, 1, white, 0, 0, 1, 0, 0}};
    ASSERT_EQ(UsePixelShader(ps), 0);
    ASSERT_EQ(DrawVertices2DToShader(quad, 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
    ASSERT_EQ(UsePixelShader(0), 0);
  } else {
    ASSERT_EQ(MV1_InitializeModelSystem(), 0);
    models_ = true;
    const int model = QuadModel();
    ASSERT_GE(model, 0);
    ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
    const Matrix4F projection = modeldrawref::ToF(modeldrawref::Projection());
    ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
    ASSERT_EQ(MV1_SetUseUserShader(1), 0);
    ASSERT_EQ(MV1_RenderModel(model), 0);
  }
  ASSERT_GT(Covered(kBackground), 0) << "the first draw drew";
  FillEveryRegisterWithJunk();
  rig_.Clear(kBackground.r, kBackground.g, kBackground.b);
  ASSERT_EQ(DrawFilledRectangle(8, 16, 40, 48, MakeScreenColor(rect.r, rect.g, rect.b)), 0);
  ASSERT_EQ(DrawGraphAt(44, 4, atGraph, 0), 0);
  ASSERT_EQ(DrawGraphStretched(44, 20, 60, 60, stretchedGraph, 0), 0);
  EXPECT_TRUE(ScreenIs(
      [&](int x, int y) {
        if (x >= 8 && x < 40 && y >= 16 && y < 48) return rect;
        if (x >= 44 && x < 52 && y >= 4 && y < 12) return at;
        if (x >= 44 && x < 60 && y >= 20 && y < 60) return stretched;
        return kBackground;
      },
      0));
}

INSTANTIATE_TEST_SUITE_P(Draws, ShaderD3D9RegisterTest,
                         ::testing::Values(Before::kUserPixelShader, Before::kModelWithTheProgramsShaders),
                         [](const ::testing::TestParamInfo<Before>& info) {
                           return info.param == Before::kUserPixelShader ? "UserPixelShader"
                                                                         : "ModelWithTheProgramsShaders";
                         });

// ---------------------------------------------------------------------------
// Programs for the other back end

TEST_F(ShaderD3D9Test, ProgramsMadeForDirect3D11AreRefused) {
  EXPECT_EQ(LoadPixelShaderFile(BlobPath("user_flat.pixel").c_str()), -1);
  const std::vector<uint8_t> vertex = ReadFile(BlobPath("user_uv.vertex"));
  ASSERT_FALSE(vertex.empty());
  EXPECT_EQ(CreateVertexShaderFromMemory(vertex.data(), static_cast<int>(vertex.size())), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADER), 0);
  // The same sources made for this back end load.
  EXPECT_GE(LoadPixelShaderFile(BlobPath("user_flat.pixel.d3d9").c_str()), 0);
  EXPECT_GE(LoadVertexShaderFile(BlobPath("user_uv.vertex.d3d9").c_str()), 0);
  // A line for each refusal saying whom the program was made for.
  EXPECT_TRUE(shadertest::TwoRefusalsLogged(shadertest::ReadLog(dir_->Path()),
                                            "Direct3D 11 用に作られたシェーダーは Direct3D 9 では使えません"));
}

}  // namespace shaderd3d9
