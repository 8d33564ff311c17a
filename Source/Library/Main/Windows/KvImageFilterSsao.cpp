// Korvan: screen-space ambient occlusion on Direct3D 11: the three passes'
// constants and textures, the sample kernel and the 4 x 4 noise graph.
#include <cmath>
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvImageFilter.h"
#include "KvImageFilterDevice.h"
#include "KvVectorMath.h"

namespace {

// Directions of the samples whose rows are fixed; the others are spread by
// the golden angle around the hemisphere's axis, rising from the base.
struct FixedSample {
  // Row of the kernel that this sample replaces, below 64.
  int index;
  float x, y, z;
};
constexpr FixedSample kFixed[6] = {{0, -0.0791f, 0.0577f, 0.0203f},   {1, -0.0263f, 0.0967f, 0.0005f},
                                   {16, -0.1122f, 0.0927f, 0.0567f},  {32, 0.0045f, 0.3246f, 0.0154f},
                                   {48, 0.4620f, -0.0462f, 0.3899f},  {63, -0.2304f, 0.9245f, 0.1928f}};

struct SampleKernel {
  float rows[64][4];
  SampleKernel() {
    for (int i = 0; i < 64; i++) {
      const double t = i / 64.0;
      // Lengths grow with the square of t, from 0.1 to about 0.97, which gathers the samples near
      // the centre.
      const double length = 0.1 + 0.9 * t * t;
      // 37 is odd, so i * 37 modulo 64 takes each value once and the heights are spread evenly but
      // out of order. z stays between 0.05 and 0.94, which keeps the samples above the base and
      // the square root below real. Row 2 gives 74 % 64 = 10 and z = 0.19.
      const double z = 0.05 + 0.9 * ((i * 37) % 64) / 64.0;
      const double ring = std::sqrt(1.0 - z * z), angle = i * 2.399963229728653;
      rows[i][0] = static_cast<float>(length * ring * std::cos(angle));
      rows[i][1] = static_cast<float>(length * ring * std::sin(angle));
      rows[i][2] = static_cast<float>(length * z);
      rows[i][3] = 1.0f;
    }
    // Runs after the loop so that the fixed rows replace the computed ones; their fourth value
    // stays 1.
    for (const FixedSample& f : kFixed) {
      rows[f.index][0] = f.x;
      rows[f.index][1] = f.y;
      rows[f.index][2] = f.z;
    }
  }
};

// The 16 noise values of the 4 x 4 graph, in -0.9 .. 0.75.
constexpr float kNoise[16] = {-0.9f,  0.35f, -0.25f, 0.75f, 0.1f,  -0.6f, 0.55f, -0.05f,
                              -0.45f, 0.65f, 0.2f,   -0.8f, 0.45f, -0.15f, -0.7f, 0.0f};

int32_t NoiseGraph = -1;

}  // namespace

const float (*ImageFilter_SsaoSampleKernel())[4] {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid.
  static const SampleKernel kernel;
  return kernel.rows;
}

// The noise graph: 4 x 4 pixels of 32-bit float channels, (v, v, v, 1),
// made once and kept until it is deleted.
int Graphics_GetSsaoNoiseGraph() {
  // The handle is looked up as well as tested, so a graph that no longer exists is made again.
  if (NoiseGraph >= 0 && Graph_Lookup(NoiseGraph, 0) != nullptr) return NoiseGraph;
  GraphCreateSettings settings;
  InitScreenGraphSettings(&settings, 32, 1);
  settings.floatFlag = 1;
  settings.renderTargetFloat = 1;
  settings.channelCount = 4;
  settings.channelBitDepth = 32;
  const int graph = Graph_CreateBlank(&settings, 4, 4, 0, 0, 0, 0);
  if (graph < 0) return -1;
  ID3D11Texture2D* texture = Graphics_D3D11_Graph_GetTexture(Graph_Lookup(graph, 0));
  D3D11_TEXTURE2D_DESC desc{};
  if (texture != nullptr) D3D11Tex2D_GetDesc(texture, &desc);
  // The upload below writes 16 bytes per pixel, so any other format is refused and the new graph
  // deleted.
  if (texture == nullptr || desc.Format != DXGI_FORMAT_R32G32B32A32_FLOAT) {
    DeleteHandle(graph, 0, 0);
    return -1;
  }
  float texels[16][4];
  for (int i = 0; i < 16; i++) texels[i][0] = texels[i][1] = texels[i][2] = kNoise[i], texels[i][3] = 1.0f;
  const D3D11_BOX box{0, 0, 0, 4, 4, 1};
  // A row is 4 pixels of 16 bytes, 64 bytes in all; the depth pitch has no meaning for a 2D
  // texture.
  D3D11Ctx_UpdateSubresource(texture, 0, &box, texels, 4 * 4 * sizeof(float), 0);
  // Kept only after the format check and the upload, so a failed attempt leaves no handle behind.
  NoiseGraph = graph;
  SetHandleLostFlag(graph, &NoiseGraph);
  return graph;
}

// passIndex picks the stage: 0 computes the occlusion, 1 blurs it and 2 mixes it with the scene.
// An index outside these returns 0 without drawing.
int ImageFilter_D3D11_Ssao(ImageFilterRequest* r, int scene, const float* values, int color, float weight,
                           int sceneAgain) {
  static const char* const names[3] = {"SSAO.pso", "SSAO_Blur.pso", "SSAO_MIX.pso"};
  const int pass = r->passIndex;
  if (pass < 0 || pass > 2) return 0;
  // Sized for pass 0: 40 floats of settings and matrices, then 64 kernel rows of 4. The other
  // passes send only the first 8.
  float c[296] = {};
  int tw = 0, th = 0;
  // The mixing pass sends no texture size, so it does not ask for one.
  if (pass < 2 && (GetGraphTextureDimensions(r->sourceGraph, &tw, &th) != 0 || tw <= 0 || th <= 0)) return -1;
  if (pass == 0) {
    const GraphicsSystemState& g = GraphicsSystem;
    std::memcpy(c, values, 4 * sizeof(float));
    c[4] = static_cast<float>(g.projNear);
    c[5] = static_cast<float>(g.projFar);
    c[6] = static_cast<float>(tw);
    c[7] = static_cast<float>(th);
    Matrix4F projection, inverse;
    for (int row = 0; row < 4; row++)
      for (int column = 0; column < 4; column++) projection.m[row][column] = static_cast<float>(g.projection.m[row][column]);
    // A projection that cannot be inverted sends the identity.
    if (Mat_MakeInverse(&inverse, &projection) != 0) Mat_MakeIdentity(&inverse);
    for (int column = 0; column < 4; column++)
      for (int row = 0; row < 4; row++) {
        // Both matrices are written transposed, one column after another: element [1][2] of the
        // projection lands in c[8 + 8 + 1].
        c[8 + column * 4 + row] = projection.m[row][column];
        c[24 + column * 4 + row] = inverse.m[row][column];
      }
    std::memcpy(c + 40, ImageFilter_SsaoSampleKernel(), 256 * sizeof(float));
    const int noise = Graphics_GetSsaoNoiseGraph();
    if (noise < 0) return -1;
    // The scene is bound as a depth texture, and the noise as the third texture with wrapping on
    // so that its 4 x 4 pixels can repeat across the image.
    return ImageFilter_D3D11_RunPass(r, 45, names[0], c, 296, 0, 1, scene, 1, nullptr, noise, 1);
  }
  if (pass == 1) {
    c[0] = 0.1f;
    c[4] = static_cast<float>(tw);
    c[5] = static_cast<float>(th);
    return ImageFilter_D3D11_RunPass(r, 46, names[1], c, 8, 0, 1, scene, 1, nullptr, -1, 0);
  }
  int red = 0, green = 0, blue = 0;
  // The shadow colour is split into channels and scaled to 0 to 1; the weight starts the second
  // register.
  SplitScreenColor(static_cast<uint32_t>(color), &red, &green, &blue);
  c[0] = red / 255.0f;
  c[1] = green / 255.0f;
  c[2] = blue / 255.0f;
  c[4] = weight;
  // Here the scene is read as an ordinary colour texture, so the depth switch is 0.
  return ImageFilter_D3D11_RunPass(r, 47, names[2], c, 8, 0, 1, sceneAgain, 0, nullptr, -1, 0);
}
