// The Direct3D 9 model set on the headless stand-in: which positions the
// model codes reach (every digit combination model drawing composes, walked
// here) hold programs and every other position is empty; each distinct
// program text compiles and links with a partner the codes pair it with.
// Compiling and linking every text takes minutes on the software
// rasteriser: by default a spread sample, KV_SHADER_SWEEP=1 all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvD3D9Headless.h"
#include "KvModelD3D9.h"

namespace {

int D9SetDigitOf(int code, int weight, int radix) { return code / weight % radix; }

// A vertex code and the pixel code it is drawn with.
struct D9SetPair {
  int vertexSlot, pixelSlot, tangent, skinning;
};

// Every vertex code model drawing composes: kind 0 with lights (specular,
// light pattern 1-19, fog, tangent, skinning, shadow maps in use, the back
// end's digit), kind 0 without lights, the shadow-map pass and the outline
// (skinning and fog).
std::vector<int> D9SetVertexCodes() {
  std::vector<int> codes;
  for (int x = 0; x < 2; ++x)
    for (int s = 0; s < 2; ++s)
      for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 2; ++t)
          for (int f = 0; f < 4; ++f) {
            for (int e = 1; e < 20; ++e)
              for (int sp = 0; sp < 2; ++sp)
                codes.push_back(sp + 2 * e + 40 * f + 160 * t + 320 * k + 960 * s + 1920 * x);
            codes.push_back(40 * f + 320 * k + 960 * s);             // lighting off (the kinds 3-8 clear the rest)
            codes.push_back(3840 * 2 + 40 * f + 320 * k + 960 * s);  // outline
          }
  for (int k = 0; k < 3; ++k) codes.push_back(3840 + 320 * k);
  return codes;
}

// The toon digits the material set-up adds: none, toon kind 1 by its
// diffuse and specular gradation, toon kind 2 by sphere mode and diffuse
// gradation.
constexpr int kD9SetToon[11] = {0,    1920,       1920 + 80,  1920 + 160, 1920 + 240, 2880,
                                2880 + 320, 2880 + 640, 2880 + 160, 2880 + 480, 2880 + 800};

// Every pixel code of the pass-0 programs (ordinary and toon materials, with
// and without shadow maps), the shadow-map pass (toon variants as the
// material set-up adds them) and the special kinds.
std::vector<int> D9SetPixelCodes() {
  std::vector<int> codes;
  for (int s = 0; s < 2; ++s)
    for (int b = 0; b < 5; ++b)
      for (int v = 0; v < 11; ++v)
        for (int sm = 0; sm < 2; ++sm)
          for (int t = 0; t < 2; ++t)
            for (int r = 0; r < 10; ++r)
              for (int sp = 0; sp < 2; ++sp)
                for (int x = 0; x < 2; ++x)
                  codes.push_back(sp + 2 * r + 20 * t + 40 * sm + kD9SetToon[v] + 3840 * b + 19200 * s + 38400 * x);
  codes.push_back(76800);
  for (int v = 1; v < 11; ++v) codes.push_back(76800 + kD9SetToon[v]);
  for (int kind = 3; kind <= 8; ++kind) codes.push_back(kind * 230400);
  codes.push_back(2 * 76800);
  return codes;
}

// One pass-0 program of each toon variant with and without shadow maps
// (lights 0 and 1 point or spot, specular on, nothing else), so that the sample
// covers them all.
bool D9SetOneOfEachToonVariant(int code) {
  return code < 76800 && code % 40 == 2 * 2 + 1 && D9SetDigitOf(code, 40, 2) == 0 &&
         D9SetDigitOf(code, 3840, 5) == 0 && D9SetDigitOf(code, 38400, 2) == 0;
}

// Every lighting index of the shared-lighting pair: fog + 4 x tangent + 8 x
// skinning + 24 x shadow.
std::vector<int> D9SetLightingIndices() {
  std::vector<int> indices;
  for (int i = 0; i < 48; ++i) indices.push_back(i);
  return indices;
}

// Every lighting code the material set-up composes: specular, the six-light
// set of lights that are on (device slots hold directional, spot, then
// point lights, so the set is never 0 with a light on), tangent, specular
// map and shadow, with the second-texture blend for ordinary materials, the
// gradation digits for toon kind 1 (specular gradation only with specular)
// and sphere mode and diffuse gradation for toon kind 2 (toon digits are
// never combined with a second texture: those draws use the per-vertex
// programs).
std::vector<int> D9SetLightingCodes() {
  std::vector<int> codes;
  std::vector<int> variants;
  for (int b = 0; b < 5; ++b) variants.push_back(16128 * b);
  for (int d = 0; d < 2; ++d)
    for (int p = 0; p < 2; ++p) variants.push_back(161280 + 1344 * d + 672 * p);
  for (int sphere = 0; sphere < 3; ++sphere)
    for (int d = 0; d < 2; ++d) variants.push_back(161280 + 8064 + 2688 * sphere + 1344 * d);
  for (int v : variants)
    for (int shadow = 0; shadow < 2; ++shadow)
      for (int sm = 0; sm < 2; ++sm)
        for (int t = 0; t < 2; ++t)
          for (int l = 1; l < 84; ++l)
            for (int sp = 0; sp < 2; ++sp) {
              if (v >= 161280 && (v / 672) % 2 == 1 && sp == 0) continue;
              codes.push_back(sp + 2 * l + 168 * t + 336 * sm + 80640 * shadow + v);
            }
  return codes;
}

class ModelD3D9ShaderSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* failed = graphics_.Start(8, 8);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(GraphicsSystem.shaderSupport, 1);
    ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitModel(), 1);
  }
  void TearDown() override { graphics_.Stop(); }
  graphicstest::LogScope log_;
  kvtest::D3D9HeadlessGraphics graphics_;
};

TEST_F(ModelD3D9ShaderSet, ReachedPositionsHoldProgramsAndTheOthersAreEmpty) {
  std::set<int> reached;
  // Vertex shader 3.0 forces the back end's digit to 1; devices with 2.0
  // reach the programs of its 0 too.
  const int32_t saved30 = D3D9Device.vertexShader30;
  for (int vs30 = 0; vs30 < 2; ++vs30) {
    D3D9Device.vertexShader30 = vs30;
    for (int code : D9SetVertexCodes()) {
      const int slot = Graphics_D3D9_ModelShader_VertexSlot(code);
      ASSERT_GE(slot, 0) << "vertex code " << code;
      EXPECT_NE(D3D9Sets.codeModel[slot], nullptr) << "vertex code " << code << " slot " << slot;
      reached.insert(slot);
    }
  }
  D3D9Device.vertexShader30 = saved30;
  for (int code : D9SetPixelCodes()) {
    const int slot = Graphics_D3D9_ModelShader_PixelSlot(code);
    ASSERT_GE(slot, 0) << "pixel code " << code;
    EXPECT_NE(D3D9Sets.codeModel[slot], nullptr) << "pixel code " << code << " slot " << slot;
    reached.insert(slot);
  }
  for (int index : D9SetLightingIndices()) {
    const int slot = Graphics_D3D9_ModelShader_LightingVertexSlot(index);
    ASSERT_GE(slot, 0) << "lighting index " << index;
    EXPECT_NE(D3D9Sets.codeModel[slot], nullptr) << "lighting index " << index << " slot " << slot;
    reached.insert(slot);
  }
  const std::vector<int> lightingCodes = D9SetLightingCodes();
  EXPECT_EQ(lightingCodes.size(), 18592u);
  for (int code : lightingCodes) {
    const int slot = Graphics_D3D9_ModelShader_LightingPixelSlot(code);
    ASSERT_GE(slot, 0) << "lighting code " << code;
    EXPECT_NE(D3D9Sets.codeModel[slot], nullptr) << "lighting code " << code << " slot " << slot;
    reached.insert(slot);
  }
  // The back end's digits select the programs of their 0.
  EXPECT_EQ(D3D9Sets.sizeModel[Graphics_D3D9_ModelShader_PixelSlot(38400 + 5)],
            D3D9Sets.sizeModel[Graphics_D3D9_ModelShader_PixelSlot(5)]);
  EXPECT_EQ(std::memcmp(D3D9Sets.codeModel[Graphics_D3D9_ModelShader_PixelSlot(38400 + 5)],
                        D3D9Sets.codeModel[Graphics_D3D9_ModelShader_PixelSlot(5)],
                        static_cast<size_t>(D3D9Sets.sizeModel[Graphics_D3D9_ModelShader_PixelSlot(5)])),
            0);
  int present = 0;
  long long bytes = 0;
  for (int i = 0; i < KV_D3D9_MODEL_SLOTS; ++i) {
    present += D3D9Sets.codeModel[i] != nullptr ? 1 : 0;
    bytes += D3D9Sets.sizeModel[i];
    if (reached.count(i) == 0) EXPECT_EQ(D3D9Sets.sizeModel[i], 0) << "slot " << i << " is not reached";
  }
  EXPECT_EQ(present, static_cast<int>(reached.size()));
  std::printf("model set: %d positions reached, all with programs, %lld bytes\n", present, bytes);
}

TEST_F(ModelD3D9ShaderSet, EveryTextCompilesAndLinksWithAPartner) {
  const char* env = std::getenv("KV_SHADER_SWEEP");
  const bool sweep = env != nullptr && std::string(env) == "1";
  IDirect3DDevice9* device = graphics_.Device();
  // Distinct texts, each compiled once (a spread sample by default).
  std::map<std::string, int> distinct;
  std::vector<int> vertexCodes = D9SetVertexCodes(), pixelCodes = D9SetPixelCodes();
  std::map<int, IUnknown*> made;  // slot -> object
  int compiled = 0;
  const auto start = std::chrono::steady_clock::now();
  auto compile = [&](int slot, bool pixel) -> IUnknown* {
    auto found = made.find(slot);
    if (found != made.end()) return found->second;
    std::vector<DWORD> words((static_cast<size_t>(D3D9Sets.sizeModel[slot]) + 3) / 4);
    std::memcpy(words.data(), D3D9Sets.codeModel[slot], static_cast<size_t>(D3D9Sets.sizeModel[slot]));
    IUnknown* object = nullptr;
    const HRESULT r =
        pixel ? device->CreatePixelShader(words.data(), reinterpret_cast<IDirect3DPixelShader9**>(&object))
              : device->CreateVertexShader(words.data(), reinterpret_cast<IDirect3DVertexShader9**>(&object));
    EXPECT_EQ(r, D3D_OK) << (pixel ? "pixel" : "vertex") << " slot " << slot;
    ++compiled;
    made[slot] = object;
    return object;
  };
  std::vector<int> vertexSlots, pixelSlots;
  for (size_t i = 0; i < vertexCodes.size(); ++i) {
    const int slot = Graphics_D3D9_ModelShader_VertexSlot(vertexCodes[i]);
    std::string text(reinterpret_cast<const char*>(D3D9Sets.codeModel[slot]),
                     static_cast<size_t>(D3D9Sets.sizeModel[slot]));
    if (distinct.emplace(text, slot).second && (sweep || i % 83 == 0 || vertexCodes[i] >= 3840)) vertexSlots.push_back(slot);
  }
  for (size_t i = 0; i < pixelCodes.size(); ++i) {
    const int slot = Graphics_D3D9_ModelShader_PixelSlot(pixelCodes[i]);
    std::string text(reinterpret_cast<const char*>(D3D9Sets.codeModel[slot]),
                     static_cast<size_t>(D3D9Sets.sizeModel[slot]));
    if (distinct.emplace(text, slot).second &&
        (sweep || i % 389 == 0 || pixelCodes[i] >= 76800 || D9SetOneOfEachToonVariant(pixelCodes[i])))
      pixelSlots.push_back(slot);
  }
  // The shared-lighting programs: spreads of the vertex programs (every
  // fog mode, tangent, skinning and shadow digit) and of the pixel programs
  // (each variant group several times; the stride is prime to the inner
  // digits' 332).
  std::vector<int> lightingIndices = D9SetLightingIndices(), lightingCodes = D9SetLightingCodes();
  std::vector<int> lightingVertexSlots, lightingPixelSlots;
  for (int index : lightingIndices) {
    const int slot = Graphics_D3D9_ModelShader_LightingVertexSlot(index);
    std::string text(reinterpret_cast<const char*>(D3D9Sets.codeModel[slot]),
                     static_cast<size_t>(D3D9Sets.sizeModel[slot]));
    if (distinct.emplace(text, slot).second && (sweep || index % 5 == 0)) lightingVertexSlots.push_back(slot);
  }
  for (size_t i = 0; i < lightingCodes.size(); ++i) {
    const int slot = Graphics_D3D9_ModelShader_LightingPixelSlot(lightingCodes[i]);
    std::string text(reinterpret_cast<const char*>(D3D9Sets.codeModel[slot]),
                     static_cast<size_t>(D3D9Sets.sizeModel[slot]));
    if (distinct.emplace(text, slot).second && (sweep || i % 293 == 0)) lightingPixelSlots.push_back(slot);
  }
  // The whole sweep holds too many compiled stages at once for memory: there
  // each one is compiled on its first pair and released after its last.
  if (!sweep) {
    for (int slot : lightingVertexSlots) compile(slot, false);
    for (int slot : lightingPixelSlots) compile(slot, true);
    for (int slot : vertexSlots) compile(slot, false);
    for (int slot : pixelSlots) compile(slot, true);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("model set: %zu distinct texts, %d compiled in %.2f s\n", distinct.size(), compiled, seconds);
  RecordProperty("distinct_texts", static_cast<int>(distinct.size()));

  // Partners: each compiled pixel program with a lit vertex program of its
  // tangent digit, each compiled vertex program with the plain pixel one;
  // a link shows as a draw that goes through.
  const int plainPixel = Graphics_D3D9_ModelShader_PixelSlot(0);
  // The last code naming each slot.
  std::map<int, int> vertexCodeOf, pixelCodeOf, lightingCodeOf;
  for (int c : vertexCodes) vertexCodeOf[Graphics_D3D9_ModelShader_VertexSlot(c)] = c;
  for (int c : pixelCodes) pixelCodeOf[Graphics_D3D9_ModelShader_PixelSlot(c)] = c;
  for (int c : lightingCodes) lightingCodeOf[Graphics_D3D9_ModelShader_LightingPixelSlot(c)] = c;
  std::vector<D9SetPair> pairs;
  for (int slot : vertexSlots) {
    const int code = vertexCodeOf[slot];
    pairs.push_back({slot, plainPixel, D9SetDigitOf(code, 160, 2), D9SetDigitOf(code, 320, 3)});
  }
  for (int slot : pixelSlots) {
    const int code = pixelCodeOf[slot];
    const int t = code < 76800 ? D9SetDigitOf(code, 20, 2) : 0;
    const int s = code < 76800 ? D9SetDigitOf(code, 19200, 2) : 0;
    const int vertexCode = code >= 76800 && code < 2 * 76800 ? 3840 : 2 + 160 * t + 960 * s + 1920;
    pairs.push_back({Graphics_D3D9_ModelShader_VertexSlot(vertexCode), slot, t, 0});
  }
  // The shared pair: each lighting vertex program with the pixel program of
  // one light, each compiled lighting pixel program with the vertex program
  // of its tangent and shadow digits.
  for (int slot : lightingVertexSlots) {
    const int index = slot - Graphics_D3D9_ModelShader_LightingVertexSlot(0);
    const int t = D9SetDigitOf(index, 4, 2), k = D9SetDigitOf(index, 8, 3), shadow = index / 24;
    pairs.push_back({slot, Graphics_D3D9_ModelShader_LightingPixelSlot(2 + 168 * t + 80640 * shadow), t, k});
  }
  for (int slot : lightingPixelSlots) {
    const int code = lightingCodeOf[slot];
    const int t = D9SetDigitOf(code, 168, 2), shadow = D9SetDigitOf(code, 80640, 2);
    pairs.push_back({Graphics_D3D9_ModelShader_LightingVertexSlot(4 * t + 24 * shadow), slot, t, 0});
  }
  std::map<int, size_t> lastUse;
  for (size_t i = 0; i < pairs.size(); ++i) lastUse[pairs[i].vertexSlot] = lastUse[pairs[i].pixelSlot] = i;
  const auto linkStart = std::chrono::steady_clock::now();
  for (size_t i = 0; i < pairs.size(); ++i) {
    const D9SetPair& p = pairs[i];
    SCOPED_TRACE("vertex slot " + std::to_string(p.vertexSlot) + ", pixel slot " + std::to_string(p.pixelSlot));
    IUnknown* vs = compile(p.vertexSlot, false);
    IUnknown* ps = compile(p.pixelSlot, true);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    device->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs));
    device->SetPixelShader(static_cast<IDirect3DPixelShader9*>(ps));
    D3D9State.vertexDecl = nullptr;
    Graphics_D3D9_StateCache_UseModelVertexDecl(p.tangent, p.skinning, 2);
    std::vector<uint8_t> vertices(static_cast<size_t>(MV1_D3D9_BlockStride(p.skinning, p.tangent, 2)) * 3, 0);
    log_.Text();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices.data(),
                                      static_cast<UINT>(MV1_D3D9_BlockStride(p.skinning, p.tangent, 2))),
              D3D_OK);
    ASSERT_EQ(log_.Text().find("link"), std::string::npos) << log_.Text();
    if (sweep) {
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      for (int slot : {p.vertexSlot, p.pixelSlot}) {
        auto object = made.find(slot);
        if (lastUse[slot] == i && object != made.end()) {
          if (object->second != nullptr) object->second->Release();
          made.erase(object);
        }
      }
    }
  }
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  std::printf("model set: %zu pairs linked in %.2f s (%d stages compiled in all)\n", pairs.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - linkStart).count(), compiled);
  for (auto& [slot, object] : made)
    if (object != nullptr) object->Release();
}

}  // namespace
