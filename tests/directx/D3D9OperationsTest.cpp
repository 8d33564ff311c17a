// The Direct3D 9 back end's operations that do not draw (clears, depth
// buffer, slots, fills, reads, presenting, switches) against the recording
// device: which device calls they make and what they store.
#include <gtest/gtest.h>

#include <vector>

#include "D3D9BatchFixture.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

// A one-piece image in a fake texture: a render target or not.
struct D9OpsImage {
  GraphSharedImage shared{};
  GraphTexturePiece piece{};
  GraphBackendTexture texture{};
  // The members point at one another: `shared` at `piece`, `piece` at `texture`. A copied or moved
  // image would still point into the first one, so each test keeps its image where it was built
  // and passes pointers to it. The one piece uses its whole 64 x 64 texture.
  explicit D9OpsImage(bool target) {
    shared.format.hardware = 1;
    shared.format.renderTarget = target ? 1 : 0;
    shared.pieceCount = 1;
    shared.pieces = &piece;
    piece.texture = &texture;
    piece.textureWidth = piece.textureHeight = 64;
    piece.usedWidth = piece.usedHeight = 64;
  }
  // The result is the texture's own back-end data, not a copy. Tests write surfaces, depth and
  // multisample through it, and an image starts with none of them.
  D3D9TextureData* Data() { return D3D9TextureOf(piece); }
};

class D3D9OperationsTest : public D3D9BatchFixture {
 protected:
  void SetUp() override {
    D3D9BatchFixture::SetUp();
    // The order is active, pauseImageLoaded, drawingPauseImage; TearDown reads them back by index.
    savedWindow_ = {WindowSystemState.active, WindowSystemState.pauseImageLoaded,
                    WindowSystemState.drawingPauseImage};
    savedPresent_ = D3D9Present;
    D3D9Present = D3D9PresentState{};
    // The presenting state and the device info each have a back-buffer pointer. Both get the same
    // fake, so its record shows the calls whichever of the two an operation goes through.
    D3D9Present.backBuffer = &backBuffer_;
    D3D9Device.backBuffer = &backBuffer_;
    GraphicsSystemState& g = GraphicsSystem;
    g.screenWidth = 640, g.screenHeight = 480;
    g.targetWidth = 640, g.targetHeight = 480;
    g.drawArea = RECT{0, 0, 640, 480};
    g.reverseDepth = 0;
    g.shadowMapDrawing = 0;
    g.initialised = 0;
    for (int i = 0; i < KV_RENDER_TARGET_SLOTS; ++i) g.targetHandle[i] = 0, g.targetSurface[i] = 0;
    g.targetHandle[0] = -2;
    // The kind has no init and no release function, so ending it in TearDown leaves the images
    // alone that handles still name; these are locals of the tests and gone by then.
    ASSERT_EQ(InitHandleKind(KV_HANDLE_KIND_GRAPH, sizeof(GraphHandleData), 8, nullptr, nullptr, nullptr, u"Graph"),
              0);
  }
  void TearDown() override {
    TermHandleKind(KV_HANDLE_KIND_GRAPH);
    D3D9Present = savedPresent_;
    WindowSystemState.active = savedWindow_[0];
    WindowSystemState.pauseImageLoaded = savedWindow_[1];
    WindowSystemState.drawingPauseImage = savedWindow_[2];
    D3D9BatchFixture::TearDown();
  }
  // A live graph handle whose image is `shared`.
  int Graph(GraphSharedImage* shared) {
    const int handle = NewHandle(KV_HANDLE_KIND_GRAPH, 0, -1);
    // ASSERT cannot be used in a function that returns a value, so a failed handle is only
    // reported here.
    EXPECT_GT(handle, 0);
    Graph_Lookup(handle, 0)->shared = shared;
    return handle;
  }
  // Z of every depth clear so far.
  std::vector<double> DepthClears() {
    std::vector<double> z;
    // Arguments are recorded in the order of the Direct3D call: for Clear, 2 is the flags, 3 the
    // colour and 4 the Z. Clears without the depth flag are left out.
    for (const FakeCall& c : device_.CallsOf("Clear"))
      if (static_cast<int>(c.Args[2]) & D3DCLEAR_ZBUFFER) z.push_back(c.Args[4]);
    return z;
  }
  // Puts one line in the batch so that a flush shows as a draw.
  void PendOneDraw() {
    // Two vertices of a line list make one line. They stay in D3D9Batch until something flushes
    // it, and only then does the device record a draw.
    ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_TEXTURED, D3DPT_LINELIST, 2), nullptr);
  }

  Fake_IDirect3DSurface9 backBuffer_;
  Fake_IDirect3DSurface9 depth_;
  D3D9PresentState savedPresent_{};
  std::vector<int> savedWindow_;
};

TEST_F(D3D9OperationsTest, DepthIsClearedToZeroWithTheZeroDepthSettingExceptIntoAShadowMap) {
  struct Case {
    int zeroDepth, shadowMap;
    double z;
  };
  // Depth is cleared to 0 in one case only: the zero-depth setting is on and no shadow map is
  // being drawn. Each other combination clears to 1.
  const Case cases[] = {{0, 0, 1.0}, {1, 0, 0.0}, {1, 1, 1.0}, {0, 1, 1.0}};
  D3D9Device.depthBuffer = &depth_;
  for (const Case& c : cases) {
    GraphicsSystem.reverseDepth = c.zeroDepth;
    GraphicsSystem.shadowMapDrawing = c.shadowMap;
    Reset();
    Graphics_D3D9_ClearTarget(nullptr);
    Graphics_D3D9_ClearDepth(nullptr);
    // The first value comes from ClearTarget, the second from ClearDepth; both must follow the
    // same rule.
    EXPECT_EQ(DepthClears(), (std::vector<double>{c.z, c.z}))
        << "zero-depth " << c.zeroDepth << " shadow map " << c.shadowMap;
  }
  // Without a screen depth buffer the target clear clears only colour and
  // the depth-only clear does nothing.
  D3D9Device.depthBuffer = nullptr;
  Reset();
  Graphics_D3D9_ClearTarget(nullptr);
  Graphics_D3D9_ClearDepth(nullptr);
  EXPECT_TRUE(DepthClears().empty());
  // The one call left is ClearTarget's, which clears colour alone.
  EXPECT_EQ(Calls("Clear"), 1u);
}

TEST_F(D3D9OperationsTest, TheTargetClearUsesTheBackgroundColourAndRestoresTheDrawArea) {
  GraphicsSystemState& g = GraphicsSystem;
  // Four different bytes show the packing: alpha 0x78 on top, then red, green and blue, so
  // 0x78123456.
  g.backgroundRed = 0x12, g.backgroundGreen = 0x34, g.backgroundBlue = 0x56, g.backgroundAlpha = 0x78;
  // Right and bottom lie outside the area: 10 to 110 gives a width of 100, 20 to 220 a height of
  // 200. Direct3D clears only inside the viewport, so clearing a whole target disturbs this
  // viewport and it has to be set again afterwards.
  g.drawArea = RECT{10, 20, 110, 220};
  Graphics_D3D9_ClearTarget(nullptr);
  const auto clears = device_.CallsOf("Clear");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(clears[0].Args[3]), 0x78123456u);
  EXPECT_EQ(D3D9State.viewport.X, 10u);
  EXPECT_EQ(D3D9State.viewport.Y, 20u);
  EXPECT_EQ(D3D9State.viewport.Width, 100u);
  EXPECT_EQ(D3D9State.viewport.Height, 200u);
}

TEST_F(D3D9OperationsTest, FillingAGraphThatIsNoRenderTargetReturnsTwoWithoutFlushing) {
  D9OpsImage image(false);
  GraphHandleData graph{};
  graph.shared = &image.shared;
  PendOneDraw();
  // The 2 sets this case apart from success (0) and failure (-1). The check comes before the
  // flush, so the two pending vertices stay in the batch.
  EXPECT_EQ(Graphics_D3D9_FillImageColor(&graph, 1, 2, 3, 4, 0), 2);
  EXPECT_TRUE(device_.draws.empty());
  EXPECT_EQ(D3D9Batch.count, 2) << "the pending line stays pending";
  // A render target is filled piece by piece after the pending draw.
  image.shared.format.renderTarget = 1;
  Fake_IDirect3DSurface9 level;
  // The fill goes to the level surface of the piece's texture, so the image needs one from here
  // on.
  image.Data()->surfaces[0] = &level;
  graph.drawPieceCount = 1;
  graph.drawPieces[0].piece = &image.piece;
  graph.drawPieces[0].srcX = 4, graph.drawPieces[0].srcY = 8;
  graph.drawPieces[0].width = 20, graph.drawPieces[0].height = 10;
  EXPECT_EQ(Graphics_D3D9_FillImageColor(&graph, 0x11, 0x22, 0x33, 0x44, 0), 0);
  // This draw is the line left pending above. It has to reach the device before the fill, or it
  // would be drawn over the filled colour.
  EXPECT_EQ(device_.draws.size(), 1u);
  const auto fills = device_.CallsOf("ColorFill");
  ASSERT_EQ(fills.size(), 1u);
  // The colour arguments are red, green, blue, alpha, and the device gets them with alpha on top:
  // 0x44112233.
  EXPECT_EQ(static_cast<uint32_t>(fills[0].Args[2]), 0x44112233u);
}

TEST_F(D3D9OperationsTest, DepthBufferSizeIsAPowerOfTwoAndOnlyThreeDepthsAreTaken) {
  // Sizes go up to the next power of two: 100 becomes 128, 513 becomes 1024, while 1 and 64 stay.
  // A size of 0 or less keeps the old one, and so does a depth of 0 or -1. With 20 or 40 bits the
  // result is -1 and the old depth stays, but the size is stored all the same: 256 becomes 64.
  struct Case {
    int width, height, bits;
    int result;
    int storedWidth, storedHeight, storedBits;
  };
  // Each row starts from a 256 x 256, 16-bit buffer.
  const Case cases[] = {
      {100, 50, 0, 0, 128, 64, 16},   {1, 1, 0, 0, 1, 1, 16},       {64, 64, 20, -1, 64, 64, 16},
      {64, 64, 40, -1, 64, 64, 16},   {-1, -1, 24, 0, 256, 256, 24}, {0, 0, 32, 0, 256, 256, 32},
      {513, 200, -1, 0, 1024, 256, 16},
  };
  DirectX.Device9 = nullptr;  // without a device only the values are stored
  for (const Case& c : cases) {
    D3D9Device.depthWidth = D3D9Device.depthHeight = 256;
    D3D9Device.depthBits = 16;
    EXPECT_EQ(Graphics_D3D9_SetDepthBufferFormat(c.width, c.height, c.bits), c.result) << c.width << " " << c.bits;
    EXPECT_EQ(D3D9Device.depthWidth, c.storedWidth) << c.width;
    EXPECT_EQ(D3D9Device.depthHeight, c.storedHeight) << c.height;
    EXPECT_EQ(D3D9Device.depthBits, c.storedBits) << c.bits;
  }
}

TEST_F(D3D9OperationsTest, ANewDepthBufferTakesTheEntryOfItsDepth) {
  D3D9Device.depthFormats[0] = D3DFMT_D16;
  D3D9Device.depthFormats[1] = D3DFMT_D24X8;
  D3D9Device.depthFormats[2] = D3DFMT_D32;
  struct Case {
    int bits;
    D3DFORMAT format;
  };
  // The depth picks the entry: 16 bits the first, 24 the second, 32 the third. Each entry holds a
  // different format, so a wrong index shows in the creation call.
  for (const Case& c : {Case{16, D3DFMT_D16}, Case{24, D3DFMT_D24X8}, Case{32, D3DFMT_D32}}) {
    Reset();
    Graphics_D3D9_SetDepthBufferFormat(100, 50, c.bits);
    const auto made = device_.CallsOf("CreateDepthStencilSurface");
    ASSERT_EQ(made.size(), 1u) << c.bits;
    // The surface is made with the rounded size, 128 x 64 for the 100 x 50 asked for.
    EXPECT_EQ(made[0].Args[0], 128);
    EXPECT_EQ(made[0].Args[1], 64);
    EXPECT_EQ(static_cast<int>(made[0].Args[2]), static_cast<int>(c.format)) << c.bits;
  }
}

TEST_F(D3D9OperationsTest, MultisampleQualityAsksForAtMostSixteenSamples) {
  // Each entry gets a valid format, so the query is made whichever one the function looks up.
  for (D3DFORMAT& f : D3D9Device.formats) f = D3DFMT_A8R8G8B8;
  struct Case {
    int samples, asked;
  };
  for (const Case& c : {Case{32, 16}, Case{16, 16}, Case{4, 4}}) {
    object_.Calls.clear();
    Graphics_D3D9_GetMultiSampleQuality(c.samples);
    const auto asked = object_.CallsOf("CheckDeviceMultiSampleType");
    ASSERT_FALSE(asked.empty()) << c.samples;
    // Argument 4 of the call is the multisample type. 32 is lowered to 16, and 16 and 4 go through
    // as they are. Only the first query is compared; there may be others.
    EXPECT_EQ(static_cast<int>(asked[0].Args[4]), c.asked) << c.samples;
  }
  DirectX.D3D9Object = nullptr;
  EXPECT_EQ(Graphics_D3D9_GetMultiSampleQuality(4), -1);
}

TEST_F(D3D9OperationsTest, FurtherSlotsUnbindForDeadHandlesAndRefuseGraphsThatAreNoTargets) {
  GraphicsSystemState& g = GraphicsSystem;
  g.shaderSupport = 0;
  EXPECT_EQ(Graphics_D3D9_BindRenderTargetSlot(1, 0, 0), -1) << "without shaders there is one target";
  g.shaderSupport = 1;
  D9OpsImage image(true);
  Fake_IDirect3DSurface9 level;
  image.Data()->surfaces[0] = &level;
  const int target = Graph(&image.shared);
  ASSERT_EQ(Graphics_D3D9_BindRenderTargetSlot(2, target, 0), 0);
  // The test writes the handle into the slot itself, so that the checks below can tell a refused
  // call, which leaves it, from an unbinding, which sets it to 0.
  g.targetHandle[2] = target;
  EXPECT_EQ(D3D9State.renderTargets[2], &level);
  // A graph that is not a render target: refused, the slot stays bound.
  D9OpsImage plain(false);
  EXPECT_EQ(Graphics_D3D9_BindRenderTargetSlot(2, Graph(&plain.shared), 0), -1);
  EXPECT_EQ(D3D9State.renderTargets[2], &level);
  EXPECT_EQ(g.targetHandle[2], target);
  // Both 0 and -1 count as a request to unbind: the call succeeds and clears handle, surface index
  // and bound surface together. The slot is filled again in each round, or the second would find
  // it empty already.
  for (int dead : {0, -1}) {
    g.targetHandle[2] = target, g.targetSurface[2] = 3;
    Graphics_D3D9_BindRenderTargetSlot(2, target, 0);
    EXPECT_EQ(Graphics_D3D9_BindRenderTargetSlot(2, dead, 0), 0) << dead;
    EXPECT_EQ(g.targetHandle[2], 0);
    EXPECT_EQ(g.targetSurface[2], 0);
    EXPECT_EQ(D3D9State.renderTargets[2], nullptr);
  }
  // Slot 0 is not for this function, and KV_RENDER_TARGET_SLOTS is the first number past the end;
  // valid slots lie between.
  EXPECT_EQ(Graphics_D3D9_BindRenderTargetSlot(0, 0, 0), -1);
  EXPECT_EQ(Graphics_D3D9_BindRenderTargetSlot(KV_RENDER_TARGET_SLOTS, 0, 0), -1);
}

TEST_F(D3D9OperationsTest, AnInactiveWindowWithAPauseImagePresentsNothing) {
  WindowSystemState.active = 0;
  WindowSystemState.pauseImageLoaded = 1;
  // The third value matters as well: it says that the pause image is not being drawn at this
  // moment. Skipping the present counts as success, so the result is 0.
  WindowSystemState.drawingPauseImage = 0;
  EXPECT_EQ(Graphics_D3D9_PresentScreen(), 0);
  EXPECT_EQ(Calls("Present"), 0u);
  EXPECT_EQ(Calls("StretchRect"), 0u);
}

TEST_F(D3D9OperationsTest, AFailedDirectLockFallsBackToTheCopy) {
  D3D9Device.backBufferFormat = D3DFMT_X8R8G8B8;
  D3D9Device.backBufferLock = 1;
  // The fake answers LockRect with this error but still records the call, so the test sees that
  // the direct way was tried once before the copy.
  backBuffer_.Results["LockRect"] = D3DERR_INVALIDCALL;
  const RECT r{0, 0, 8, 8};
  BASEIMAGE image{};
  // The recording device makes no render target, so the copy fails at once.
  EXPECT_EQ(Graphics_D3D9_LockDrawTarget(&r, &image, nullptr, 0, 1, 0), -1);
  EXPECT_EQ(backBuffer_.CallsOf("LockRect").size(), 1u);
  const auto made = device_.CallsOf("CreateRenderTarget");
  ASSERT_EQ(made.size(), 1u);
  // The copy's render target has the size of the asked rectangle, 8 x 8, not that of the screen.
  EXPECT_EQ(made[0].Args[0], 8);
  EXPECT_EQ(made[0].Args[1], 8);
  // Without the lock flag the direct lock is not tried.
  D3D9Device.backBufferLock = 0;
  backBuffer_.Calls.clear();
  EXPECT_EQ(Graphics_D3D9_LockDrawTarget(&r, &image, nullptr, 0, 1, 0), -1);
  EXPECT_TRUE(backBuffer_.CallsOf("LockRect").empty());
}

TEST_F(D3D9OperationsTest, CopyIntoATargetWithoutLevelSurfaceCopiesNothing) {
  D9OpsImage image(true);
  GraphHandleData dest{};
  dest.shared = &image.shared;
  // The image is a render target, but its surfaces are still null. This counts as nothing to do
  // and returns 0, not as an error.
  EXPECT_EQ(Graphics_D3D9_CopyTargetToImage(&dest, nullptr, -2, 0, 0, 0, 0, 16, 16, 0, 0), 0);
  EXPECT_EQ(Calls("StretchRect"), 0u);
}

TEST_F(D3D9OperationsTest, DepthImagesMustBeTargetsWithTheirOwnDepth) {
  D9OpsImage image(true);
  GraphHandleData graph{};
  graph.shared = &image.shared;
  EXPECT_EQ(Graphics_D3D9_CheckDepthImage(nullptr), 0);
  EXPECT_EQ(Graphics_D3D9_CheckDepthImage(&graph), -1) << "no depth surface";
  image.Data()->depth = &depth_;
  EXPECT_EQ(Graphics_D3D9_CheckDepthImage(&graph), 0);
  // The depth surface stays set, so this refusal comes from the render-target flag alone. A null
  // image, checked first, is accepted.
  image.shared.format.renderTarget = 0;
  EXPECT_EQ(Graphics_D3D9_CheckDepthImage(&graph), -1);
}

TEST_F(D3D9OperationsTest, MultisampledTargetsResolveIntoTheFaceOfTheirSurfaceIndex) {
  D9OpsImage image(true);
  Fake_IDirect3DSurface9 faces[6], multi;
  D3D9TextureData* t = image.Data();
  // Six different surfaces let the recorded target tell which face was taken: index 3 must give
  // faces[3].
  for (int i = 0; i < 6; ++i) t->surfaces[i] = &faces[i];
  EXPECT_EQ(Graphics_D3D9_ResolveMultisample(t, 3), 0);
  EXPECT_EQ(Calls("StretchRect"), 0u) << "nothing to resolve";
  t->multisample = &multi;
  EXPECT_EQ(Graphics_D3D9_ResolveMultisample(t, 3), 0);
  const auto copies = device_.CallsOf("StretchRect");
  ASSERT_EQ(copies.size(), 1u);
  // The fake is cast to the interface first because the device was handed an interface pointer,
  // and the record compares addresses.
  EXPECT_EQ(copies[0].Args[0], FakeArg(static_cast<IDirect3DSurface9*>(&multi)));
  EXPECT_EQ(copies[0].Args[2], FakeArg(static_cast<IDirect3DSurface9*>(&faces[3])));
  EXPECT_EQ(static_cast<int>(copies[0].Args[4]), static_cast<int>(D3DTEXF_NONE));
}

TEST_F(D3D9OperationsTest, MovieFramesNeedADeviceAndCountAMissingSurfaceAsDone) {
  D9OpsImage image(false);
  GraphHandleData graph{};
  graph.shared = &image.shared;
  // The image has no level surface here, which ends in 0. Further down the same arguments give -1
  // without a device, so the device is checked before the surface.
  EXPECT_EQ(Graphics_D3D9_CopyMovieFrame(nullptr, &graph), 0);
  EXPECT_EQ(Calls("StretchRect"), 0u);
  DirectX.Device9 = nullptr;
  EXPECT_EQ(Graphics_D3D9_CopyMovieFrame(nullptr, &graph), -1);
}

TEST_F(D3D9OperationsTest, TheShaderSwitchesBeforeAndAfterStartUp) {
  D3D9Device.shadersOff = 0;
  D3D9Device.fixedFunctionDrawing = 0;
  // Both switches are stored the other way round: passing 0 sets shadersOff to 1, and passing 0 to
  // SetFixedFunctionDrawing sets fixedFunctionDrawing to 1.
  EXPECT_EQ(Graphics_D3D9_SetUseShaders(0), 0);
  EXPECT_EQ(D3D9Device.shadersOff, 1);
  Graphics_D3D9_SetFixedFunctionDrawing(0);
  EXPECT_EQ(D3D9Device.fixedFunctionDrawing, 1);
  EXPECT_TRUE(device_.Calls.empty()) << "before start-up only the values are stored";
  Graphics_D3D9_SetFixedFunctionDrawing(1);
  EXPECT_EQ(Graphics_D3D9_SetPerPixelLighting(1), 0);
  EXPECT_EQ(D3D9Device.perPixelLighting, 1);

  // From here on the library counts as started: the use of shaders can no longer be changed, while
  // fixed-function drawing still can.
  GraphicsSystem.initialised = 1;
  EXPECT_EQ(Graphics_D3D9_SetUseShaders(1), -1);
  EXPECT_EQ(D3D9Device.shadersOff, 1) << "unchanged once started";
  // The same value again does nothing.
  Graphics_D3D9_SetFixedFunctionDrawing(1);
  EXPECT_TRUE(device_.Calls.empty());
  // A change draws what is pending, closes the scene and re-sends the state.
  PendOneDraw();
  // Set to 0 first, so that the 1 checked below can only come from the switch.
  GraphicsSystem.drawSettingsChanged = 0;
  Graphics_D3D9_SetFixedFunctionDrawing(0);
  EXPECT_EQ(D3D9Device.fixedFunctionDrawing, 1);
  EXPECT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(Calls("EndScene"), 1u);
  EXPECT_EQ(GraphicsSystem.drawSettingsChanged, 1);
  EXPECT_EQ(D3D9Batch.lastFlags, 1);
  EXPECT_GT(Calls("SetRenderState"), 10u) << "the whole state is sent again";
  GraphicsSystem.initialised = 0;
}

TEST_F(D3D9OperationsTest, WithGraphicsLeftOutAResetOnlyStoresTheScreenValues) {
  struct Lost {
    int calls = 0, width = 0, height = 0;
  } lost;
  // The callback is a plain function pointer, so the lambda captures nothing and reaches `lost`
  // through the data pointer. It is taken off again below, before `lost` goes out of scope.
  D3D9_SetBeforeResetCallback(
      [](void* data, int width, int height, int) {
        auto* l = static_cast<Lost*>(data);
        ++l->calls, l->width = width, l->height = height;
      },
      &lost);
  const int depth = GraphicsSystem.colorBitDepth;
  const int oldWidth = GraphicsSystem.screenWidth, oldHeight = GraphicsSystem.screenHeight;
  // The flag is set for this one call only, since everything after it relies on graphics being
  // there.
  LibraryState.noGraphics = 1;
  EXPECT_EQ(Graphics_D3D9_ResetScreenMode(1, 320, 200, depth, 75), 0);
  LibraryState.noGraphics = 0;
  D3D9_SetBeforeResetCallback(nullptr, nullptr);
  EXPECT_EQ(GraphicsSystem.screenWidth, 320);
  EXPECT_EQ(GraphicsSystem.screenHeight, 200);
  EXPECT_EQ(GraphicsSystem.refreshRate, 75);
  EXPECT_EQ(lost.calls, 1);
  EXPECT_EQ(lost.width, 320);
  EXPECT_EQ(lost.height, 200);
  EXPECT_TRUE(device_.Calls.empty()) << "the device is not touched";
  EXPECT_TRUE(object_.Calls.empty());
  Graphics_SetScreenSizeValues(oldWidth, oldHeight);
}

}  // namespace
