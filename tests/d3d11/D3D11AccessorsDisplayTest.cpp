// The graphics core's remaining accessors with the library running on the
// Direct3D 11 back end: graph-creation getters and setters, the delete-all
// flag, start-up switches refused while running, the shader switches
// reaching the back end, a render target's own depth buffer, the camera's
// back vector and stepping a graph without a movie.
#include <gtest/gtest.h>

#include <cmath>

#include "D3D11LibraryFixture.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvDraw3D.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvShadowMap.h"

int GetNewRenderTargetDepthBits();
int GetNewGraphDeleteAllFlag();
int GetCreateDivGraphHandle(int* out);
int SetCreateTransColorToAlpha(int flag);
int SetCreateKeepRestoreData(int flag);
int GetCreateKeepRestoreData();
int SetShaderFlagA(int flag);
int SetShaderFlagB(int flag);
int SetReverseDepth(int flag);
int SetDoublePrecisionFlag(int flag);
int SetGraphDepthBuffer(int graph, int use, int depthBits);
int DeleteAllGraphs();
int SkipGraphMovieFrames(int graph, int frames);
Vector3D GetCameraBackVectorD();
Vector3F GetCameraBackVector();
int SetD3D9HardwareVertexProcessing(int flag);
const ColorFormat* GetScreenColorFormat();
int SetHardwareAcceleration(int flag);

namespace {

class D3D11Accessors : public kvtest::D3D11LibraryTest {
 protected:
  D3D11Accessors() : D3D11LibraryTest("kvd3d11access") {}
  void Start() {
    SetScreenMode(160, 120, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  }
};

TEST_F(D3D11Accessors, CreationSettingsAndDeleteAll) {
  EXPECT_EQ(GetNewRenderTargetDepthBits(), 16);
  SetNewRenderTargetDepthBits(24);
  EXPECT_EQ(GetNewRenderTargetDepthBits(), 24);
  SetNewRenderTargetDepthBits(16);
  const int handles[3] = {7, 8, 9};
  SetCreateDivGraphHandle(handles, 3);
  EXPECT_EQ(GetCreateDivGraphHandle(nullptr), 3);
  int copy[3] = {};
  EXPECT_EQ(GetCreateDivGraphHandle(copy), 3);
  EXPECT_EQ(copy[2], 9);
  SetCreateDivGraphHandle(nullptr, 0);
  EXPECT_EQ(GetCreateDivGraphHandle(copy), 0);
  SetCreateTransColorToAlpha(0);
  EXPECT_EQ(GraphLayer.noTransparencyToAlpha, 1);
  SetCreateTransColorToAlpha(1);
  EXPECT_EQ(GraphLayer.noTransparencyToAlpha, 0);
  SetCreateKeepRestoreData(0);
  EXPECT_EQ(GraphLayer.keepNoRestoreData, 1);
  EXPECT_EQ(GetCreateKeepRestoreData(), 0);
  SetCreateKeepRestoreData(1);

  Start();
  const int dropped = CreateRenderTargetGraph(8, 8, 0);
  SetNewGraphDeleteAllFlag(0);
  EXPECT_EQ(GetNewGraphDeleteAllFlag(), 0);
  const int kept = CreateRenderTargetGraph(8, 8, 0);
  SetNewGraphDeleteAllFlag(1);
  const int shadow = CreateShadowMap(16, 16);
  ASSERT_GT(dropped, 0);
  ASSERT_GT(kept, 0);
  ASSERT_GT(shadow, 0);
  EXPECT_EQ(DeleteAllGraphs(), 0);
  EXPECT_EQ(Graph_Lookup(dropped, 0), nullptr);
  EXPECT_NE(Graph_Lookup(kept, 0), nullptr);
  EXPECT_EQ(ShadowMap_Lookup(shadow, 0), nullptr);
}

TEST_F(D3D11Accessors, SwitchesWhileRunning) {
  Start();
  EXPECT_EQ(SetReverseDepth(1), -1);
  EXPECT_EQ(GraphicsSystem.reverseDepth, 0);
  EXPECT_EQ(SetDoublePrecisionFlag(1), -1);
  // The switches reach the back end's draw settings.
  D3D11DrawSettings& d = D3D11Draw;
  EXPECT_EQ(GraphicsSystem.shaderSwitchA, 0);
  d.shaderSwitch1 = 1;  // a mark: a call to the back end would clear it
  EXPECT_EQ(SetShaderFlagA(1), 0);  // switch A is already not 1: nothing
  EXPECT_EQ(d.shaderSwitch1, 1);
  EXPECT_EQ(SetShaderFlagA(2), 0);  // reaches the back end even so
  EXPECT_EQ(d.shaderSwitch1, 0);
  EXPECT_EQ(SetShaderFlagA(0), 0);
  EXPECT_EQ(GraphicsSystem.shaderSwitchA, 1);
  EXPECT_EQ(d.shaderSwitch1, 1);
  EXPECT_EQ(SetShaderFlagB(5), 0);
  EXPECT_EQ(GraphicsSystem.shaderSwitchB, 1);
  EXPECT_EQ(d.shaderSwitch2, 1);
  d.shaderSwitch2 = 0;
  EXPECT_EQ(SetShaderFlagB(1), 0);  // unchanged: the back end is not told
  EXPECT_EQ(d.shaderSwitch2, 0);
  SetCameraLookAtUpYD(Vector3D{0, 0, -10}, Vector3D{0, 0, 0});
  const Vector3D back = GetCameraBackVectorD();
  EXPECT_NEAR(back.x, 0.0, 1e-12);
  EXPECT_NEAR(back.y, 0.0, 1e-12);
  EXPECT_NEAR(back.z, -1.0, 1e-12);
  SetCameraLookAtUpYD(Vector3D{3, 4, 0}, Vector3D{0, 0, 0});
  const Vector3F slanted = GetCameraBackVector();
  EXPECT_NEAR(slanted.x, 0.6f, 1e-6);
  EXPECT_NEAR(slanted.y, 0.8f, 1e-6);
}

TEST_F(D3D11Accessors, RenderTargetDepthBufferAndMovieFrames) {
  Start();
  const int graph = CreateRenderTargetGraph(16, 16, 0);
  ASSERT_GT(graph, 0);
  GraphSharedImage* image = Graph_Lookup(graph, 0)->shared;
  ASSERT_EQ(SetGraphDepthBuffer(graph, 0, 16), 0);
  EXPECT_EQ(image->hasDepthBuffer, 0);
  ASSERT_EQ(SetGraphDepthBuffer(graph, 1, -1), 0);
  EXPECT_EQ(image->hasDepthBuffer, 1);
  EXPECT_EQ(image->depthFormat, 0) << "16 bits";
  ASSERT_EQ(SetGraphDepthBuffer(graph, 1, 24), 0);
  EXPECT_EQ(image->depthFormat, 1);
  // Nothing is made anew: the depth texture stays the same object.
  ID3D11Texture2D* depth = D3D11TextureOf(*Graph_Lookup(graph, 0)->drawPieces[0].piece)->depthTexture;
  EXPECT_NE(depth, nullptr);
  EXPECT_EQ(SetGraphDepthBuffer(graph, 1, 24), 0);
  EXPECT_EQ(SetGraphDepthBuffer(graph, 1, -1), 0);  // keeps the 24-bit format
  EXPECT_EQ(D3D11TextureOf(*Graph_Lookup(graph, 0)->drawPieces[0].piece)->depthTexture, depth);
  EXPECT_EQ(image->depthFormat, 1);
  EXPECT_EQ(SetGraphDepthBuffer(graph + 1, 1, 24), -1);
  EXPECT_EQ(SkipGraphMovieFrames(graph, 3), 0);
  EXPECT_EQ(SkipGraphMovieFrames(-5, 3), -1);
}

TEST_F(D3D11Accessors, ScreenColorFormatAndVertexProcessingSwitch) {
  // Before start-up the switch is taken: 0 asks for software vertex processing.
  EXPECT_EQ(SetD3D9HardwareVertexProcessing(0), 0);
  EXPECT_EQ(DirectX.D3D9SoftwareVertexOnly, 1);
  EXPECT_EQ(SetD3D9HardwareVertexProcessing(1), 0);
  EXPECT_EQ(DirectX.D3D9SoftwareVertexOnly, 0);
  Start();
  EXPECT_EQ(SetD3D9HardwareVertexProcessing(0), -1);  // refused while running
  EXPECT_EQ(DirectX.D3D9SoftwareVertexOnly, 0);
  // On the device the back end's format: 8 bits a channel.
  const ColorFormat* format = GetScreenColorFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format, Backend_GetScreenColorFormat());
  EXPECT_EQ(format->redWidth, 8);
  EXPECT_EQ(format->greenWidth, 8);
  EXPECT_EQ(format->blueWidth, 8);
}

TEST_F(D3D11Accessors, ScreenColorFormatOfTheSoftwareScreen) {
  SetHardwareAcceleration(0);
  SetScreenMode(160, 120, 16, 0);
  const int started = LibraryStartup();
  if (started == 0) {
    const ColorFormat* format = GetScreenColorFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format, GraphicsSystem.softwareScreen.store->format);
    EXPECT_EQ(format->redMask, 0xF800u) << "a 16-bit screen is 5-6-5";
    EXPECT_EQ(format->greenMask, 0x7E0u);
    EXPECT_EQ(format->blueMask, 0x1Fu);
  }
  SetHardwareAcceleration(1);
  ASSERT_EQ(started, 0);
}

}  // namespace
