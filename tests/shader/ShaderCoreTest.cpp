// The graphics core's shader, vertex-, index- and constant-buffer handles
// against the recording back end: register ranges and the register data the
// device receives (values worked out here from the setters' rules), the
// user shader selection and its clearing on deletion, shader texture slots,
// creation at once and queued, from memory and from files, failed
// creations leaving no handle, buffer creation, range checks, the system
// copies and their alignment; and the tangents of shader vertices against
// the documented formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvBackendRecorder.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvThreadLayer.h"

namespace {

using kvtest::RecordedCall;

// The graphics core is started once for the whole suite on software rendering, and each test then
// puts a fresh recording back end in front of it. Core state is global and outlives a test, so
// whatever a test creates, selects or queues must be gone again when its TearDown returns.
class ShaderCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::ScopedTempDir("kvshadercore");
    LogSetFolder(dir_->Path().c_str());
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    ASSERT_EQ(StartLoadThreads(2), 0);
    // The global state is put back to its defaults before the start, so that settings left by
    // earlier code in the same process do not shape it. The colour depth is set after this, since
    // the assignment would wipe it.
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    SetHardwareAcceleration(0);
    GraphicsSystem.colorBitDepth = 32;
    ASSERT_EQ(Graphics_StartSystem(), 0);
  }
  static void TearDownTestSuite() {
    // Asynchronous mode ends and queued handles are purged while the core still runs. The load
    // threads stop only after the graphics system has ended, and the log is closed before dir_,
    // which holds its file, is deleted.
    SetAsyncLoadMode(0);
    PurgeQueuedHandles(1);
    EXPECT_EQ(Graphics_EndSystem(), 0);
    StopLoadThreads();
    TermLoadSystem();
    LogStop();
    LogSetFolder("");
    delete dir_;
    dir_ = nullptr;
  }
  // The core was started without hardware acceleration, so the capability flag is raised by hand.
  // With it at 0 the setters return 0 without reaching the recorder and the creators return -1.
  void SetUp() override {
    scope_ = std::make_unique<kvtest::RecorderScope>();
    GraphicsSystem.shaderSupport = 1;
  }
  // Queued loads must finish first, so that no worker still calls the back end while handles are
  // being deleted. The deletions send their release calls to the recorder, so scope_ goes last.
  void TearDown() override {
    SetAsyncLoadMode(0);
    WaitUntilAllLoaded();
    DeleteAllShaders();
    DeleteAllVertexBuffers();
    DeleteAllIndexBuffers();
    DeleteAllShaderConstantBuffers();
    PurgeQueuedHandles(1);
    GraphicsSystem.userVertexShader = GraphicsSystem.userPixelShader = GraphicsSystem.userGeometryShader = 0;
    GraphicsSystem.shaderSupport = 0;
    scope_.reset();
  }

  kvtest::BackendRecorder& Rec() { return scope_->recorder; }
  static std::string Path(const std::string& name) { return dir_->Path() + "/" + name; }
  // The log so far (the log is stopped to flush it; the next write reopens it).
  static std::string Log() {
    LogStop();
    std::ifstream in(Path("Log.txt"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A raw static pointer because the suite-wide set-up and tear-down are static: the first creates
  // it, the second deletes it.
  static kvtest::ScopedTempDir* dir_;
  // Held by pointer so that a test can drop the recorder for a while and install a new one, as
  // ShaderTextureSlots does. Rec() must not be called in between.
  std::unique_ptr<kvtest::RecorderScope> scope_;
};
kvtest::ScopedTempDir* ShaderCoreTest::dir_ = nullptr;

// Sixteen bytes of which eight are given, so the language fills the rest with zeros. The recorder
// accepts it as shader code, and the tests compare only its bytes and its size.
const uint8_t kCode[16] = {'K', 'V', 'G', 'L', 1, 0, 1, 0};

// ---------------------------------------------------------------------------
// Constant registers

TEST_F(ShaderCoreTest, RegisterRangesFollowEachStagesLimits) {
  const Vector4F v{1, 2, 3, 4};
  Matrix4F m{};
  // The calls run while the table is being filled, and a braced list is evaluated from first to
  // last, so the recorder sees them in row order. The checks on resets[0] and resets[1] rely on
  // that.
  struct Case {
    const char* what;
    int result;
    int expected;
  };
  // A range is judged by its end. A matrix takes four registers, so a vertex matrix fits at 252
  // (252 + 4 = 256) and not at 253, and two pixel matrices at 217 would end at 225, past 224.
  // Resetting pixel floats reaches further than setting them: (224, 32) ends at 256 and is
  // accepted, while (250, 7) ends at 257.
  const Case cases[] = {
      {"pixel float4 at 224", SetPixelShaderFloat4(224, &v), -1},
      {"pixel float4 at 223", SetPixelShaderFloat4(223, &v), 0},
      {"vertex float4 at 224", SetVertexShaderFloat4(224, &v), 0},
      {"vertex float4 at 256", SetVertexShaderFloat4(256, &v), -1},
      {"vertex float4 at -1", SetVertexShaderFloat4(-1, &v), -1},
      {"vertex matrix at 253", SetVertexShaderMatrix(253, &m), -1},
      {"vertex matrix at 252", SetVertexShaderMatrix(252, &m), 0},
      {"pixel matrix array 2 at 217", SetPixelShaderMatrixArray(217, &m, 2), -1},
      {"vertex int at 16", SetVertexShaderInt(16, 1), -1},
      {"pixel bool at 15", SetPixelShaderBool(15, 1), 0},
      {"vertex float array past 256", SetVertexShaderFloatArray(250, nullptr, 7), -1},
      {"pixel reset float (224, 32)", ResetPixelShaderFloatConstants(224, 32), 0},
      {"pixel reset float (250, 7)", ResetPixelShaderFloatConstants(250, 7), -1},
      {"pixel reset int (10, 7)", ResetPixelShaderIntConstants(10, 7), -1},
      {"pixel reset bool (-1, 1)", ResetPixelShaderBoolConstants(-1, 1), -1},
      {"pixel reset int with a negative count", ResetPixelShaderIntConstants(3, -5), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // Only the accepted calls reached the device; the negative count became an empty range.
  EXPECT_EQ(Rec().Named("SetShaderConstants").size(), 4u);
  // The four accepted setters are pixel float 223, vertex float 224, the vertex matrix at 252 and
  // pixel bool 15. Of a recorded reset, argument 0 is the register kind (3 pixel float, 4 pixel
  // int), argument 2 the first register and argument 3 the count, so the count of -5 arrives as 0.
  std::vector<RecordedCall> resets = Rec().Named("ResetShaderConstRange");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0].Int(0), 3);
  EXPECT_EQ(resets[0].Int(2), 224);
  EXPECT_EQ(resets[0].Int(3), 32);
  EXPECT_EQ(resets[1].Int(0), 4);
  EXPECT_EQ(resets[1].Int(3), 0);
}

TEST_F(ShaderCoreTest, RegisterDataReachesTheDeviceInRegisterForm) {
  // Each call's data as 16-byte registers (4 bytes for bools).
  auto last = [&](size_t elementSize) {
    Rec().CopyArray("SetShaderConstants", 3, 4, elementSize);
    return Rec().Named("SetShaderConstants");
  };
  // Tells the recorder to copy the data: argument 3 points to it, argument 4 counts the registers,
  // and each is 16 bytes. Three registers therefore give 48 bytes, the 12 floats read below.
  Rec().CopyArray("SetShaderConstants", 3, 4, 16);
  const float values[3] = {1.0f, 2.0f, 3.0f};
  ASSERT_EQ(SetPixelShaderFloatArray(0, values, 3), 0);
  std::vector<RecordedCall> calls = Rec().Named("SetShaderConstants");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int(0), 3);  // pixel float registers
  EXPECT_EQ(calls[0].Int(1), 3);  // the user area
  EXPECT_EQ(calls[0].Int(2), 0);
  EXPECT_EQ(calls[0].Int(4), 3);
  EXPECT_EQ(calls[0].Int(5), 1);
  std::vector<float> got = calls[0].Copy<float>(3);
  // Each scalar is spread over the four components of its own register, so {1, 2, 3} arrives as 1
  // 1 1 1, 2 2 2 2, 3 3 3 3 and not packed into one register.
  ASSERT_EQ(got.size(), 12u);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got[r * 4 + c], values[r]) << "register " << r;

  Rec().Clear();
  ASSERT_EQ(SetVertexShaderInt(5, -7), 0);
  calls = last(16);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int(0), 1);
  EXPECT_EQ(calls[0].Int(2), 5);
  // Integers are spread like floats: the single -7 fills all four components of register 5.
  EXPECT_EQ(calls[0].Copy<int32_t>(3), (std::vector<int32_t>{-7, -7, -7, -7}));

  Rec().Clear();
  // A bool register is one 4-byte value and is not spread, so the element size changes from 16 to
  // 4. The two bools start at 14 and so end on 15, the last register.
  Rec().CopyArray("SetShaderConstants", 3, 4, 4);
  const int32_t bools[2] = {1, 0};
  ASSERT_EQ(SetPixelShaderBoolArray(14, bools, 2), 0);
  calls = Rec().Named("SetShaderConstants");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int(0), 5);
  EXPECT_EQ(calls[0].Int(2), 14);
  EXPECT_EQ(calls[0].Copy<int32_t>(3), (std::vector<int32_t>{1, 0}));

  Rec().Clear();
  Rec().CopyArray("SetShaderConstants", 3, 4, 16);
  Matrix4F m{};
  // Each cell holds row * 10 + column, so a value tells where it came from. For example m[2][3] is
  // 23; the transposed form must deliver it in register 3, component 2, which is element 14 of the
  // copy.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 10 + c);
  ASSERT_EQ(SetVertexShaderMatrixTransposed(8, &m), 0);
  ASSERT_EQ(SetVertexShaderMatrix(20, &m), 0);
  calls = Rec().Named("SetShaderConstants");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Int(2), 8);
  EXPECT_EQ(calls[0].Int(4), 4);
  std::vector<float> transposed = calls[0].Copy<float>(3), plain = calls[1].Copy<float>(3);
  ASSERT_EQ(transposed.size(), 16u);
  ASSERT_EQ(plain.size(), 16u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(transposed[r * 4 + c], static_cast<float>(c * 10 + r));
      EXPECT_EQ(plain[r * 4 + c], static_cast<float>(r * 10 + c));
    }
}

TEST_F(ShaderCoreTest, WithoutShaderCapabilityTheSettersDoNothing) {
  GraphicsSystem.shaderSupport = 0;
  const Vector4F v{};
  // Register 500 is far out of range, yet the result is 0: the capability check comes before the
  // range check. The reset of (250, 7), refused with -1 when shaders are supported, succeeds here
  // for the same reason.
  EXPECT_EQ(SetPixelShaderFloat4(500, &v), 0);
  EXPECT_EQ(ResetPixelShaderFloatConstants(250, 7), 0);
  EXPECT_TRUE(Rec().Named("SetShaderConstants").empty());
  // Creators differ from setters here: they have to report -1, because there is no handle to give
  // back.
  EXPECT_EQ(CreatePixelShaderFromMemory(kCode, sizeof kCode), -1);
  EXPECT_EQ(CreateShaderConstantBuffer(16), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADER), 0);
}

// ---------------------------------------------------------------------------
// Creation, selection, deletion

TEST_F(ShaderCoreTest, SelectionChecksTheKindAndDeletionClearsIt) {
  const int vertex = CreateVertexShaderFromMemory(kCode, sizeof kCode);
  const int pixel = CreatePixelShaderFromMemory(kCode, sizeof kCode);
  ASSERT_GE(vertex, 0);
  ASSERT_GE(pixel, 0);
  std::vector<RecordedCall> made = Rec().Named("CreateShader");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].Int(1), KV_SHADER_VERTEX);
  EXPECT_EQ(made[1].Int(1), KV_SHADER_PIXEL);
  EXPECT_EQ(made[1].Int(3), static_cast<int64_t>(sizeof kCode));
  EXPECT_EQ(made[1].Int(4), 0);  // the caller's block stays the caller's
  EXPECT_EQ(made[1].Int(5), 0);  // made on this thread

  ASSERT_EQ(UsePixelShader(pixel), 0);
  // A handle of the wrong kind is refused and the earlier selection stays, which the next check
  // confirms. Handle 0 is no error: it ends the selection.
  EXPECT_EQ(UsePixelShader(vertex), -1);
  EXPECT_EQ(GraphicsSystem.userPixelShader, pixel);
  EXPECT_EQ(UsePixelShader(0), 0);
  EXPECT_EQ(GraphicsSystem.userPixelShader, 0);
  EXPECT_EQ(UseGeometryShader(pixel), -1);
  EXPECT_EQ(UseVertexShader(12345), -1);

  ASSERT_EQ(UseVertexShader(vertex), 0);
  ASSERT_EQ(UsePixelShader(pixel), 0);
  // Both stages are selected, so this shows that deletion clears only the slot that names the
  // deleted shader. A slot left as it was would keep naming a released handle.
  ASSERT_EQ(DeleteShaderHandle(vertex), 0);
  EXPECT_EQ(GraphicsSystem.userVertexShader, 0);
  EXPECT_EQ(GraphicsSystem.userPixelShader, pixel);
  EXPECT_EQ(Rec().Named("ReleaseShader").size(), 1u);
  EXPECT_EQ(UseVertexShader(vertex), -1);
}

TEST_F(ShaderCoreTest, AFailedCreationLeavesNoHandle) {
  // Makes the back end refuse each shader from here on, both on this thread and on the load
  // workers.
  Rec().SetResult("CreateShader", -1);
  EXPECT_EQ(CreateGeometryShaderFromMemory(kCode, sizeof kCode), -1);
  EXPECT_EQ(LoadPixelShaderFile(Path("missing.pso").c_str()), -1);
  SetAsyncLoadMode(1);
  // A queued creation returns its handle before the back end has been asked, so the call itself
  // succeeds and the failure shows only when the handle is used.
  const int queued = CreatePixelShaderFromMemory(kCode, sizeof kCode);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(UsePixelShader(queued), -1);  // the load failed and took the handle with it
  WaitUntilAllLoaded();
  PurgeQueuedHandles(1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADER), 0);
}

TEST_F(ShaderCoreTest, FilesAndQueuedLoadsHandTheCodeToTheBackEnd) {
  const std::string path = Path("shader.vso");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kCode), sizeof kCode);
  }
  // The bytes are copied at the time of the call: argument 2 points to the code and argument 3
  // gives its size, counted in single bytes.
  Rec().CopyArray("CreateShader", 2, 3, 1);
  const int now = LoadVertexShaderFile(path.c_str());
  ASSERT_GE(now, 0);
  const int counted = LoadVertexShaderFileN(path.c_str(), path.size());
  ASSERT_GE(counted, 0);
  SetAsyncLoadMode(1);
  // The name with "trailing" added does not exist, so success proves that only the first
  // path.size() bytes count. The temporary string also dies at the end of this statement, so the
  // queued load has to work from its own copy of the name.
  const int queued = LoadVertexShaderFileN((path + "trailing").c_str(), path.size());
  const int fromMemory = CreateVertexShaderFromMemory(kCode, sizeof kCode);
  ASSERT_GE(queued, 0);
  ASSERT_GE(fromMemory, 0);
  // Selecting a queued shader has to wait for its load: the four CreateShader calls are counted
  // below with no other wait in between.
  EXPECT_EQ(UseVertexShader(queued), 0);
  EXPECT_EQ(UseVertexShader(fromMemory), 0);
  SetAsyncLoadMode(0);
  std::vector<RecordedCall> made = Rec().Named("CreateShader");
  ASSERT_EQ(made.size(), 4u);
  for (const RecordedCall& c : made) {
    EXPECT_EQ(c.Int(1), KV_SHADER_VERTEX);
    EXPECT_EQ(c.Copy<uint8_t>(2), std::vector<uint8_t>(kCode, kCode + sizeof kCode));
  }
  EXPECT_EQ(made[0].Int(4), 1);  // file blocks are the back end's to free
  EXPECT_EQ(made[0].Int(5), 0);
  // The two queued loads ran on load workers, in either order.
  EXPECT_EQ(made[2].Int(5), 1);
  EXPECT_EQ(made[3].Int(5), 1);
  // One queued load came from a file (1, the back end frees the block) and one from memory (0).
  // The sum is checked because the workers may finish in either order.
  EXPECT_EQ(made[2].Int(4) + made[3].Int(4), 1);
  // A device back end frees the file blocks it was given; the recorder keeps them.
  for (const RecordedCall& c : made)
    if (c.Int(4) == 1) KV_FREE(const_cast<void*>(c.Ptr(2)));
}

TEST_F(ShaderCoreTest, ConstantQueriesAskTheBackEnd) {
  const int pixel = CreatePixelShaderFromMemory(kCode, sizeof kCode);
  ASSERT_GE(pixel, 0);
  Rec().SetResult("GetShaderConstCount", 4);
  Rec().SetResult("GetShaderConstIndex", 9);
  EXPECT_EQ(GetShaderConstRegisterCount("g_light", pixel), 4);
  EXPECT_EQ(GetShaderConstRegister("g_light", pixel), 9);
  EXPECT_EQ(GetShaderConstDefaultFloats("g_light", pixel), nullptr);
  // pixel + 1 is no shader handle, so -1 comes from the core without a question to the back end.
  // The count of two questions below proves it: one from the narrow form and one from the wide
  // form.
  EXPECT_EQ(GetShaderConstRegisterCount("g_light", pixel + 1), -1);
  // The wide form hands the caller's text on as it is.
  static const char16_t kName[] = u"g_light";
  EXPECT_EQ(GetShaderConstRegisterCountW(kName, pixel), 4);
  std::vector<RecordedCall> asked = Rec().Named("GetShaderConstCount");
  ASSERT_EQ(asked.size(), 2u);
  // The pointers are compared, not the text, so a converted or copied name would fail here.
  EXPECT_EQ(asked[1].Ptr(0), static_cast<const void*>(kName));
}

TEST_F(ShaderCoreTest, ShaderTextureSlots) {
  scope_.reset();  // the graph is made on the software renderer
  std::vector<uint8_t> rgb(4 * 4 * 3, 0x40);
  const int graph = CreateGraphFromRgbData(4, 4, 0, rgb.data(), nullptr, -1);
  ASSERT_GE(graph, 0);
  scope_ = std::make_unique<kvtest::RecorderScope>();
  // There are 16 slots, 0 to 15, so both 16 and -1 lie just outside.
  EXPECT_EQ(BindShaderTexture(16, graph), -1);
  EXPECT_EQ(BindShaderTexture(-1, graph), -1);
  ASSERT_EQ(BindShaderTexture(3, graph), 0);
  EXPECT_EQ(GraphicsSystem.shaderTextures[3], graph);
  // Graph -1 empties the slot, and an empty slot is stored as 0, not as -1.
  ASSERT_EQ(BindShaderTexture(3, -1), 0);
  EXPECT_EQ(GraphicsSystem.shaderTextures[3], 0);
  EXPECT_EQ(BindShaderTexture(3, 0x7FFF), -1);
  // The graph was made without the recorder, so it is deleted without it too. A new recorder is
  // then installed, so that TearDown runs over one as it does after the other tests.
  scope_.reset();
  DeleteGraphHandle(graph);
  scope_ = std::make_unique<kvtest::RecorderScope>();
}

// ---------------------------------------------------------------------------
// Buffers

TEST_F(ShaderCoreTest, BufferCreationChecksTypesAndCapability) {
  GraphicsSystem.shaderSupport = 0;
  EXPECT_EQ(CreateVertexBuffer(100, 1), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_VERTEXBUFFER), 0);
  GraphicsSystem.shaderSupport = 1;
  // Types 0 and 1 are accepted for both kinds of buffer elsewhere in these tests; index type 2 and
  // vertex type 5 are refused with a log line. The vertex count of -1 is refused as well, and none
  // of the three may leave a handle behind.
  EXPECT_EQ(CreateIndexBuffer(10, 2), -1);
  EXPECT_EQ(CreateVertexBuffer(10, 5), -1);
  EXPECT_EQ(CreateVertexBuffer(-1, 0), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_INDEXBUFFER), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_VERTEXBUFFER), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("インデックスタイプの値が不正です"), std::string::npos);
  EXPECT_NE(log.find("頂点タイプの値が不正です"), std::string::npos);
  Rec().Clear();
  // Here the arguments are good and the back end refuses. The core then undoes the half-made
  // buffer through the normal release path, so one ReleaseVertexBuffer is expected although the
  // creation failed.
  Rec().SetResult("CreateVertexBuffer", -1);
  EXPECT_EQ(CreateVertexBuffer(4, 0), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_VERTEXBUFFER), 0);
  EXPECT_EQ(Rec().Named("ReleaseVertexBuffer").size(), 1u);
}

TEST_F(ShaderCoreTest, BuffersMadeInAsynchronousModeAreReadyAtOnce) {
  // Buffer creation is not queued like shader creation, so a caller can write to the system copy
  // as soon as it has the handle.
  SetAsyncLoadMode(1);
  const int vertices = CreateVertexBuffer(3, 0), indices = CreateIndexBuffer(6, 1);
  SetAsyncLoadMode(0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  EXPECT_EQ(IsHandleLoading(vertices), 0);
  EXPECT_EQ(IsHandleLoading(indices), 0);
  EXPECT_NE(GetVertexBufferMemory(vertices), nullptr);
  EXPECT_NE(GetIndexBufferMemory(indices), nullptr);
}

TEST_F(ShaderCoreTest, WritesStayInsideTheBuffer) {
  const int indices = CreateIndexBuffer(10, 0);
  ASSERT_GE(indices, 0);
  const uint16_t data[3] = {1, 2, 3};
  const int max = std::numeric_limits<int>::max();
  struct Case {
    int first, count, expected;
  };
  // The buffer holds 10 indices: 8 + 3 = 11 is too far, 7 + 3 = 10 just fits, and an empty range
  // at 10 is accepted. The rows with max would overflow an int if first and count were simply
  // added, and a wrapped negative sum would look in range. A negative count is refused here, while
  // the register resets take it as empty.
  const Case cases[] = {{8, 3, -1}, {7, 3, 0}, {-1, 1, -1}, {0, -1, -1}, {1, max, -1}, {max, 1, -1}, {10, 0, 0}};
  for (const Case& c : cases) {
    Rec().Clear();
    EXPECT_EQ(WriteIndexBuffer(c.first, data, c.count, indices), c.expected) << c.first << ", " << c.count;
    EXPECT_EQ(UploadIndexBuffer(indices, c.first, c.count), c.expected) << c.first << ", " << c.count;
    // An accepted row reaches the back end twice, once from the write and once from the upload. A
    // refused row must not reach it at all, and its data must not be read, since the array holds
    // only three values.
    EXPECT_EQ(Rec().Named("WriteIndexBuffer").size(), c.expected == 0 ? 2u : 0u);
  }
  const auto* copy = static_cast<const uint16_t*>(GetIndexBufferMemory(indices));
  ASSERT_NE(copy, nullptr);
  // The accepted write at 7 put 1, 2, 3 into elements 7 to 9.
  EXPECT_EQ(copy[7], 1);
  EXPECT_EQ(copy[9], 3);
  EXPECT_EQ(WriteIndexBuffer(0, data, 1, indices + 1), -1);
  EXPECT_EQ(GetIndexBufferMemory(-1), nullptr);
}

TEST_F(ShaderCoreTest, SystemCopiesAreAlignedAndFollowWrites) {
  const int indices = CreateIndexBuffer(4, 1);
  const int vertices = CreateVertexBuffer(3, 1);
  ASSERT_GE(indices, 0);
  ASSERT_GE(vertices, 0);
  // This pointer is kept across the two writes below, which must change the same memory and not
  // move it. It is dead once the buffer is deleted.
  auto* copy = static_cast<uint32_t*>(GetIndexBufferMemory(indices));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetVertexBufferMemory(vertices)) % 32, 0u);
  // The second set is larger than 65535, so it would be cut short if type 1 were stored in 16
  // bits. Written at index 2, it replaces 30 and 40 and leaves 10 and 20.
  const uint32_t first[4] = {10, 20, 30, 40}, second[2] = {70000, 80000};
  ASSERT_EQ(WriteIndexBuffer(0, first, 4, indices), 0);
  ASSERT_EQ(WriteIndexBuffer(2, second, 2, indices), 0);
  EXPECT_EQ(std::vector<uint32_t>(copy, copy + 4), (std::vector<uint32_t>{10, 20, 70000, 80000}));
  std::vector<RecordedCall> writes = Rec().Named("WriteIndexBuffer");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].Int(1), 2);
  EXPECT_EQ(writes[1].Int(3), 2);

  // An empty upload still asks the back end, whose result comes back.
  Rec().SetResult("WriteVertexBuffer", -1);
  EXPECT_EQ(UploadVertexBuffer(vertices, 0, 0), -1);
  Rec().SetResult("WriteVertexBuffer", 0);
  EXPECT_EQ(UploadVertexBuffer(vertices, 0, 0), 0);
  writes = Rec().Named("WriteVertexBuffer");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Int(3), 0);

  ASSERT_EQ(DeleteIndexBuffer(indices), 0);
  EXPECT_EQ(Rec().Named("ReleaseIndexBuffer").size(), 1u);
  EXPECT_EQ(GetIndexBufferMemory(indices), nullptr);
}

TEST_F(ShaderCoreTest, ConstantBuffersGoThroughTheBackEnd) {
  const int buffer = CreateShaderConstantBuffer(64);
  ASSERT_GE(buffer, 0);
  std::vector<RecordedCall> made = Rec().Named("CreateConstantBuffer");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Int(1), 64);
  EXPECT_EQ(BindConstantBuffer(buffer, 2, 5), 0);
  EXPECT_EQ(UploadConstantBuffer(buffer), 0);
  // The handle check comes before the back end, so the recorder holds only the one good bind.
  EXPECT_EQ(BindConstantBuffer(buffer + 1, 1, 0), -1);
  std::vector<RecordedCall> bound = Rec().Named("BindConstantBuffer");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].Int(1), 2);
  EXPECT_EQ(bound[0].Int(2), 5);
  Rec().SetResult("CreateConstantBuffer", -1);
  EXPECT_EQ(CreateShaderConstantBuffer(64), -1);
  // The refused creation left nothing behind, so only the first buffer is counted.
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADERCONSTANTBUFFER), 1);
}

// ---------------------------------------------------------------------------
// Tangents (no device involved)

ShaderVertex3D Vertex(float x, float y, float z, float u, float v) {
  ShaderVertex3D out{};
  out.position = Vector3F{x, y, z};
  out.u = u;
  out.v = v;
  return out;
}

// The tolerance covers the gap between the library's float results and expectations worked out in
// double.
void ExpectNear(const Vector3F& got, double x, double y, double z, const char* what) {
  EXPECT_NEAR(got.x, x, 1e-5) << what;
  EXPECT_NEAR(got.y, y, 1e-5) << what;
  EXPECT_NEAR(got.z, z, 1e-5) << what;
}

TEST(ShaderTangents, RightTriangleGivesTheTextureAxes) {
  // The first three vertices have x equal to u and y equal to v, so the tangent must follow x and
  // the binormal y. The fourth is named by no index and carries marker values that would show a
  // stray write.
  ShaderVertex3D v[4] = {Vertex(0, 0, 0, 0, 0), Vertex(1, 0, 0, 1, 0), Vertex(0, 1, 0, 0, 1), Vertex(5, 5, 5, 0, 0)};
  v[3].tangent = Vector3F{7, 8, 9};
  v[3].binormal = Vector3F{4, 5, 6};
  const uint16_t indices[3] = {0, 1, 2};
  ASSERT_EQ(ComputeIndexedTangents16(v, 4, indices, 1), 0);
  for (int i = 0; i < 3; ++i) {
    ExpectNear(v[i].tangent, 1, 0, 0, "tangent");
    ExpectNear(v[i].binormal, 0, 1, 0, "binormal");
  }
  // A vertex no index names keeps what it had.
  ExpectNear(v[3].tangent, 7, 8, 9, "unnamed tangent");
  ExpectNear(v[3].binormal, 4, 5, 6, "unnamed binormal");
}

// The documented sums for general triangles, recomputed in double.
TEST(ShaderTangents, SharedVerticesSumTheirTriangles) {
  // The triangles share vertices 1 and 2 and do not lie in one plane, so those two must get the
  // sum of two different results.
  ShaderVertex3D v[4] = {Vertex(0, 0, 0, 0, 0), Vertex(2, 0, 1, 1, 0), Vertex(0, 3, 0, 0, 1),
                         Vertex(2, 3, 2, 1, 1)};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  ShaderVertex3D in[4];
  // The inputs are saved first because the call writes its results into the same vertices.
  std::memcpy(in, v, sizeof v);
  ASSERT_EQ(ComputeIndexedTangents32(v, 4, indices, 2), 0);
  double tangent[4][3] = {}, binormal[4][3] = {};
  for (int t = 0; t < 2; ++t) {
    const ShaderVertex3D &a = in[indices[t * 3]], &b = in[indices[t * 3 + 1]], &c = in[indices[t * 3 + 2]];
    // o is the determinant of the two texture edges, by which both sums are divided. It is 1 for
    // both triangles here, for example 1 * 1 - 0 * 0 for the first.
    const double du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v, o = dv2 * du1 - du2 * dv1;
    const float pa[3] = {a.position.x, a.position.y, a.position.z}, pb[3] = {b.position.x, b.position.y, b.position.z},
                pc[3] = {c.position.x, c.position.y, c.position.z};
    for (int k = 0; k < 3; ++k) {
      const double e1 = pb[k] - pa[k], e2 = pc[k] - pa[k];
      const double tt = e2 * dv1 - dv2 * e1, ff = du2 * e1 - e2 * du1;
      for (int j = 0; j < 3; ++j) {
        // Contributions are added without normalising them first. The first triangle gives the
        // tangent (2, 0, 1) and the second (2, 0, 2), so vertices 1 and 2 hold (4, 0, 3), which
        // normalises to (0.8, 0, 0.6).
        tangent[indices[t * 3 + j]][k] += -tt / o;
        binormal[indices[t * 3 + j]][k] += -ff / o;
      }
    }
  }
  // The vector must not be zero, as the length divides it; none of the sums from these two
  // triangles is.
  auto norm = [](double* p) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int k = 0; k < 3; ++k) p[k] /= l;
  };
  auto cross = [](const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  for (int i = 0; i < 4; ++i) {
    double t[3] = {tangent[i][0], tangent[i][1], tangent[i][2]}, n[3], b[3];
    norm(t);
    // The summed binormal need not be at right angles to the tangent. It serves only to find the
    // normal, and the binormal is then rebuilt from the normal and the tangent, so the three end
    // up perpendicular. The order of the factors in both products decides its sign.
    cross(t, binormal[i], n);
    norm(n);
    cross(n, t, b);
    norm(b);
    ExpectNear(v[i].tangent, t[0], t[1], t[2], "tangent");
    ExpectNear(v[i].binormal, b[0], b[1], b[2], "binormal");
  }
}

TEST(ShaderTangents, EqualTextureCoordinatesNeverDivide) {
  // With equal texture coordinates the edges' determinant is 0, so the usual division would give
  // values that are not finite.
  ShaderVertex3D v[3] = {Vertex(0, 0, 0, 0.5f, 0.5f), Vertex(1, 0, 0, 0.5f, 0.5f), Vertex(0, 1, 0, 0.5f, 0.5f)};
  ASSERT_EQ(ComputePolygonTangents(v, 1), 0);
  // Every component of the triangle's tangent is 1 and of its binormal 0:
  // the tangent normalises to (1, 1, 1) / sqrt(3); the binormal sum is zero,
  // so its cross products fall to the norm's (-1, -1, -1) fallback.
  const double s = 1.0 / std::sqrt(3.0);
  for (const ShaderVertex3D& vertex : v) {
    ExpectNear(vertex.tangent, s, s, s, "tangent");
    EXPECT_TRUE(std::isfinite(vertex.binormal.x) && std::isfinite(vertex.binormal.y) &&
                std::isfinite(vertex.binormal.z));
  }
}

TEST(ShaderTangents, BadIndicesAndEmptyListsChangeNothing) {
  ShaderVertex3D v[3] = {Vertex(0, 0, 0, 0, 0), Vertex(1, 0, 0, 1, 0), Vertex(0, 1, 0, 0, 1)};
  for (ShaderVertex3D& vertex : v) vertex.tangent = Vector3F{3, 3, 3};
  ShaderVertex3D before[3];
  std::memcpy(before, v, sizeof v);
  // Index 3 is one past the last of three vertices. The first two indices are good, yet the
  // comparison below requires that no vertex was touched before the refusal.
  const uint16_t past[3] = {0, 1, 3};
  EXPECT_EQ(ComputeIndexedTangents16(v, 3, past, 1), -1);
  // An empty list counts as success, not as an error, and writes nothing.
  EXPECT_EQ(ComputePolygonTangents(v, 0), 0);
  EXPECT_EQ(std::memcmp(v, before, sizeof v), 0);
}

TEST(ShaderTangents, LongPolygonListsBeyondSixteenBitIndices) {
  // 30000 triangles make 90000 vertices, more than 16 bits can number. No vertex is shared, so
  // each keeps the plain result of its own triangle.
  constexpr int kTriangles = 30000;
  std::vector<ShaderVertex3D> v(kTriangles * 3);
  for (int t = 0; t < kTriangles; ++t) {
    const float x = static_cast<float>(t % 100), y = static_cast<float>(t / 100);
    v[t * 3] = Vertex(x, y, 0, 0, 0);
    v[t * 3 + 1] = Vertex(x + 1, y, 0, 1, 0);
    v[t * 3 + 2] = Vertex(x, y + 1, 0, 0, 1);
  }
  ASSERT_EQ(ComputePolygonTangents(v.data(), kTriangles), 0);
  // The samples are the first and last vertices and the pair on either side of the 16-bit limit.
  // An index cut to 16 bits would turn 65536 into 0 and leave the later vertices without results.
  for (int i : {0, 65535, 65536, kTriangles * 3 - 1}) {
    ExpectNear(v[i].tangent, 1, 0, 0, "tangent");
    ExpectNear(v[i].binormal, 0, 1, 0, "binormal");
  }
}

}  // namespace
