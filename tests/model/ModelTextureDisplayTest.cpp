// Model textures on the Direct3D 11 back end (the GL stand-in in a real
// window, Xvfb in scripts/test): graphs made by the texture rules and read
// back against ImageMagick's decode of the same files, semi-transparency of
// plain and block-compressed images, models loaded with their textures from
// files and from memory, texture properties and material slots of bases and
// models, adding and deleting textures, the built-in textures, the vertex
// buffer operations around a device loss, and a PMD model's toon, texture and
// sphere map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../d3d11/D3D11LibraryFixture.h"
#include "KvCommandOutput.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"
#include "ModelMv1Fixtures.h"
#include "PmdTestWriter.h"

namespace modeltexturedisplaytest {

namespace {

// Drives the loading, editing and release of model textures on a live Direct3D 11 device and
// checks the outcome through handles, pixels read back, the log and recorded back-end calls. A
// test calls Start before it touches the library, has Make write pictures into the fixture's
// temporary folder, and either reads them directly or lets WriteModel pack a model that names
// them. Expected pixels come from a separate decode of the same file or from constants worked out
// by hand. The list behind Calls() is shared across tests, so it is cleared before each recording,
// and TearDown removes the hook that fills it.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector, which ReadFromFolder turns into a failed
// read.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The hook is a lambda without captures, so the list it appends to must be reachable without a
// pointer to the test.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// The recorded calls without the per-model forms: the device back end's base
// operations also rebuild or release the shape buffers of the base's models.
std::vector<std::string> BaseCalls() {
  std::vector<std::string> kept;
  // The filter matches part of a name: MV1_Backend_ReleaseModelVertexBuffers is dropped, while
  // MV1_Backend_ReleaseBaseVertexBuffers lacks that substring and stays, in its original order.
  for (const std::string& call : Calls())
    if (call.find("ModelVertexBuffers") == std::string::npos) kept.push_back(call);
  return kept;
}
int ModelReleases() {
  int n = 0;
  // The whole name is compared, so calls that create a model's buffers do not count.
  for (const std::string& call : Calls()) n += call == "MV1_Backend_ReleaseModelVertexBuffers";
  return n;
}

// Start is a separate step and not part of the set-up, so a test can skip itself before the
// library is running. Files, models and the log of a test share the one folder that Dir returns.
class ModelTextureDisplay : public kvtest::D3D11LibraryTest {
 protected:
  ModelTextureDisplay() : D3D11LibraryTest("kvmodeltexture") {}
  // Returns void because the ASSERT macros can only be used in such functions. The back-end check
  // keeps a test from passing on some other back end.
  void Start() {
    SetScreenMode(160, 120, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
    ASSERT_EQ(ModelSystem.Initialized, 1);
    ASSERT_EQ(Backend_InitModelShaders(), 0) << "loads open the model shader set";
  }
  // The hooks and the log folder outlive a test object, so they are reset here even when an ASSERT
  // ended the test halfway. The hooks go before the base class shuts down, so calls made by the
  // shutdown are not recorded.
  void TearDown() override {
    ModelTest_SetBackendCallHook(nullptr);
    ModelTest_SetShaderCheckHook(nullptr);
    LogStop();
    LogSetFolderWide(u"");
    D3D11LibraryTest::TearDown();
  }
  std::string Dir() const { return temp_->Path(); }
  // Runs the command with the output path appended and returns that path. The path goes to the
  // shell unquoted, so names must be free of spaces and shell characters.
  std::string Make(const std::string& command, const std::string& name) {
    const std::string path = Dir() + "/" + name;
    // A command ending in a format prefix ("PNG24:") takes the path right behind it.
    const std::string separator = command.back() == ':' ? "" : " ";
    // A failing command is reported but does not stop the test, which goes on with a path that may
    // have no file behind it.
    EXPECT_EQ(std::system((command + separator + path).c_str()), 0) << command;
    return path;
  }
  // ImageMagick's RGBA decode of a file.
  static std::vector<uint32_t> Decode(const std::string& path, int width, int height) {
    const std::string raw = kvtest::CommandOutput("convert " + path + " -depth 8 rgba:-");
    std::vector<uint32_t> out;
    // A failed decode or an unexpected picture size yields an empty list, so a caller comparing
    // pixels sees a mismatch and not a partial picture.
    if (raw.size() != size_t(width) * height * 4) return out;
    for (size_t i = 0; i < size_t(width) * height; i++) {
      const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i * 4;
      // The bytes arrive as R, G, B, A and are packed with alpha on top: 1, 2, 3, 255 becomes
      // 0xFF010203, the layout Pixels returns.
      out.push_back(uint32_t(p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2]));
    }
    return out;
  }
  // A graph's pixels as 0xAARRGGBB.
  static std::vector<uint32_t> Pixels(int graph) { return kvtest::GraphPixelsArgb(graph); }
  // Holds the outputs of one read and frees them at the end of its scope. The start values of
  // semi, fallback and result lie outside the results expected here, so an output that was not
  // written shows up. A graph of 0 asks for a new one. Pass it by pointer: a copy would free the
  // same blocks twice.
  struct Read {
    void* colorImage = nullptr;
    void* alphaImage = nullptr;
    int colorSize = 0, alphaSize = 0, graph = 0, semi = -1, fallback = -1, result = -2;
    // Locals of a test body are destroyed before TearDown runs, so the library is still up when
    // the blocks and the graph are given back.
    ~Read() {
      if (colorImage != nullptr) TrackedFree(colorImage);
      if (alphaImage != nullptr) TrackedFree(alphaImage);
      if (graph > 0) DeleteHandle(graph, 0, 0);
    }
  };
  // An empty path is passed on as a null pointer, meaning that no path was given; with a null
  // alpha path the loader may still pick up a mask file beside the colour file. The outcome is
  // only stored, so the caller has to check result.
  static void ReadTexture(Read* r, const std::string& color, const std::string& alpha = "", int reverse = 0) {
    const std::u16string c = Wide(color), a = Wide(alpha);
    r->result = MV1_ReadTextureImages(&r->colorImage, &r->colorSize, &r->alphaImage, &r->alphaSize, &r->graph,
                                      &r->semi, &r->fallback, nullptr, nullptr, nullptr, nullptr,
                                      color.empty() ? nullptr : c.c_str(), alpha.empty() ? nullptr : a.c_str(),
                                      nullptr, 0, 0.1f, reverse, 0, nullptr, 0, 1, 0, 0);
  }
  // Stops the log before reading it, so call this once the lines of interest have been written. It
  // finds the file only if the test has pointed the log folder at Dir().
  std::string LogText() {
    LogStop();
    std::ifstream in(Dir() + "/Log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A skinned model whose material uses texture 0, with textures named by
  // the paths given (relative to the model file).
  std::string WriteModel(const std::vector<std::string>& textures) {
    mv1w::Model m = mv1test::SkinnedModel();
    for (size_t i = 0; i < textures.size(); i++) m.textures.push_back({"tex" + std::to_string(i), textures[i]});
    // Without textures there is no index 0 to refer to, so the material is left as the fixture
    // made it.
    if (!textures.empty()) m.materials[0].diffuseTextures = {0};
    // The name is fixed, so a second call in the same test overwrites the first model file.
    const std::string path = Dir() + "/model.mv1";
    WriteFile(path, mv1w::PackFile(mv1w::BuildImage(m)));
    return path;
  }
};

// ---------------------------------------------------------------- texture images and graphs

TEST_F(ModelTextureDisplay, GraphsReadBackAsImageMagickDecodesTheFile) {
  Start();
  // The rotation makes the colours run from left to right, so a half turn gives a different
  // picture. Both sides are powers of two, which spares the picture the scaling seen further down
  // and allows an exact comparison.
  const std::string png = Make("convert -size 16x8 gradient:'rgb(255,128,0)'-'rgb(0,64,255)' -rotate 90 "
                               "-resize 16x8! PNG32:",
                               "grad.png");
  const std::vector<uint32_t> expected = Decode(png, 16, 8);
  // 16 x 8 pixels. Decode returns an empty list on failure, and this stops the test before
  // anything is compared with it.
  ASSERT_EQ(expected.size(), 128u);
  const int graph = MV1_LoadTexture(png.c_str());
  ASSERT_GT(graph, 0);
  EXPECT_EQ(Pixels(graph), expected);
  DeleteHandle(graph, 0, 0);

  // The reverse flag turns the picture half round.
  Read turned;
  ReadTexture(&turned, png, "", 1);
  ASSERT_EQ(turned.result, 0);
  // Reversing the row-by-row list is a half turn: index 0, the pixel (0,0), changes places with
  // index 127, the pixel (15,7).
  std::vector<uint32_t> half(expected.rbegin(), expected.rend());
  EXPECT_EQ(Pixels(turned.graph), half);

  // 300 x 200 becomes 512 x 256.
  const std::string wide = Make("convert -size 300x200 xc:'rgb(20,40,60)' PNG24:", "wide.png");
  const int scaled = MV1_LoadTexture(wide.c_str());
  int w = 0, h = 0;
  GetGraphDimensions(scaled, &w, &h);
  // Each side has gone up to the next power of two: 300 is past 256 and ends at 512, 200 ends at
  // 256.
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 256);
  DeleteHandle(scaled, 0, 0);
}

TEST_F(ModelTextureDisplay, MissingFilesAndSemiTransparency) {
  Start();
  // Set before the first failing load, so that its line lands in the file LogText reads.
  LogSetFolderWide(Wide(Dir()).c_str());
  // A missing colour file: the white 8 x 8 image, and a log line naming the file.
  Read missing;
  ReadTexture(&missing, Dir() + "/none.png");
  ASSERT_EQ(missing.result, 0);
  EXPECT_EQ(missing.fallback, 1);
  EXPECT_EQ(missing.semi, 0);
  // The same 84 bytes are expected for the missing alpha file below, because the same white image
  // stands in for both.
  EXPECT_EQ(missing.colorSize, 84);
  EXPECT_EQ(Pixels(missing.graph), std::vector<uint32_t>(64, 0xFFFFFFFFu));
  // The public loader also returns a usable graph for a missing file. This call adds the second of
  // the two colour error lines counted at the end.
  const int publicGraph = MV1_LoadTexture((Dir() + "/none.png").c_str());
  EXPECT_GT(publicGraph, 0);
  DeleteHandle(publicGraph, 0, 0);

  // PNG32 forces an alpha channel into the file although every pixel is opaque, so the 0 expected
  // for it below has to come from the pixel values and not from the format.
  const std::string opaque = Make("convert -size 4x4 xc:'rgb(1,2,3)' PNG32:", "opaque.png");
  const std::string holed = Make("convert -size 4x4 xc:'rgb(1,2,3)' -alpha set -fill 'rgba(1,2,3,0)' -draw 'color 1,1 point' PNG32:",
                                 "holed.png");
  // The loader finds this file by the colour file's name with _a before the extension. Its grey is
  // below white, so as alpha it makes opaque.png semi-transparent.
  Make("convert -size 4x4 xc:gray PNG24:", "opaque_a.png");
  struct Case {
    std::string color, alpha;
    int semi, alphaImage;
  } cases[] = {
      {Dir() + "/holed.png", "", 1, 0},                 // one transparent pixel
      {Dir() + "/opaque.png", "", 1, 1},                // opaque_a.png beside it
      {Dir() + "/holed.png", Dir() + "/no_alpha.png", 1, 1},  // missing alpha: logged, opaque
  };
  for (const Case& c : cases) {
    Read r;
    ReadTexture(&r, c.color, c.alpha);
    ASSERT_EQ(r.result, 0) << c.color;
    EXPECT_EQ(r.semi, c.semi) << c.color;
    EXPECT_EQ(r.alphaImage != nullptr, c.alphaImage != 0) << c.color;
  }
  // With the mask still in place the next read would pick it up and report 1, as the second case
  // did.
  std::remove((Dir() + "/opaque_a.png").c_str());
  Read plain;
  ReadTexture(&plain, opaque);
  EXPECT_EQ(plain.semi, 0);
  Read maskMissing;
  ReadTexture(&maskMissing, opaque, Dir() + "/no_alpha.png");
  EXPECT_EQ(maskMissing.alphaSize, 84);
  // The white image serves as alpha (the graph layer takes alpha from its grey level).
  for (uint32_t p : Pixels(maskMissing.graph)) EXPECT_GE(p >> 24, 0xFEu);
  const std::string log = LogText();
  EXPECT_NE(log.find("Load Texture Error : Alpha Channel Image : Read Error : "), std::string::npos);
  // One line for ReadTexture's none.png and one for MV1_LoadTexture's, each
  // naming the file that could not be read.
  const std::string colorError = "Load Texture Error : Color Channel Image : Read Error : ";
  int named = 0;
  // The search resumes one character behind the last hit, so no line is counted twice. If the last
  // line has no line break, the length becomes huge and substr stops at the end of the text.
  for (size_t at = log.find(colorError); at != std::string::npos; at = log.find(colorError, at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("none.png"), std::string::npos) << line;
    ++named;
  }
  // The unreadable alpha files are logged under a different prefix and do not add to this count.
  EXPECT_EQ(named, 2);
}

TEST_F(ModelTextureDisplay, BlockCompressedImagesKeepTheirMipsAndReportByKind) {
  // Checked ahead of Start, so a machine without the tool skips the test without opening a window
  // or a device.
  if (std::system("which nvcompress > /dev/null 2>&1") != 0) GTEST_SKIP() << "nvcompress is missing";
  Start();
  const std::string png = Make("convert -size 16x16 xc:'rgb(200,100,50)' PNG32:", "bc.png");
  ASSERT_EQ(std::system(("nvcompress -bc1 -silent " + png + " " + Dir() + "/bc1.dds > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("nvcompress -bc3 -silent " + png + " " + Dir() + "/bc3.dds > /dev/null").c_str()), 0);
  struct Case {
    const char* file;
    // Both files come from the same opaque picture, so the differing answers show that the format
    // decides: BC3 stores alpha and is reported as semi-transparent without regard to its pixels.
    int semi;
  } cases[] = {{"bc1.dds", 0}, {"bc3.dds", 1}};
  for (const Case& c : cases) {
    Read r;
    ReadTexture(&r, Dir() + "/" + c.file);
    ASSERT_EQ(r.result, 0) << c.file;
    EXPECT_EQ(r.semi, c.semi) << c.file;
    EXPECT_EQ(GetGraphMipLevelCount(r.graph), 5) << c.file;  // 16, 8, 4, 2, 1 as nvcompress wrote them
  }
}

TEST_F(ModelTextureDisplay, GivenImagesAndACallersGraph) {
  Start();
  const std::string png = Make("convert -size 8x8 xc:'rgb(9,8,7)' PNG24:", "given.png");
  std::vector<uint8_t> bytes = ReadFile(png);
  // The image block belongs to the vector. The library may read it but must neither free nor
  // replace it.
  void* colorImage = bytes.data();
  void* alphaImage = nullptr;
  int colorSize = int(bytes.size()), alphaSize = 0, graph = 0, semi = -1, fallback = -1;
  ASSERT_EQ(MV1_ReadTextureImages(&colorImage, &colorSize, &alphaImage, &alphaSize, &graph, &semi, &fallback, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.1f, 0, 0, nullptr, 1, 1, 0,
                                  0),
            0);
  // An unchanged pointer shows that the given block was used as it is and not swapped for a copy.
  EXPECT_EQ(colorImage, bytes.data());
  // The colour 9, 8, 7 with full alpha packs to 0xFF090807, for each of the 8 x 8 pixels.
  EXPECT_EQ(Pixels(graph), std::vector<uint32_t>(64, 0xFF090807u));

  // Into a caller's graph; a failing build leaves that graph and the blocks alone.
  std::vector<uint8_t> junk(32, 0x5A);
  void* junkImage = junk.data();
  // A valid handle in the graph argument names the target to fill, where the 0 of the first call
  // asked for a new graph.
  int junkSize = int(junk.size()), into = graph;
  EXPECT_EQ(MV1_ReadTextureImages(&junkImage, &junkSize, &alphaImage, &alphaSize, &into, &semi, &fallback, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.1f, 0, 0, nullptr, 1, 1, 0,
                                  0),
            -1);
  EXPECT_EQ(into, graph);
  EXPECT_NE(LookupHandle(graph), nullptr);
  EXPECT_EQ(junkImage, junk.data());
  DeleteHandle(graph, 0, 0);
}

// ---------------------------------------------------------------- models with textures

int CallbackReads = 0, CallbackReleases = 0;
// The callbacks are plain functions and get a null user pointer here, so folder and counters are
// kept outside the fixture. A test has to set the folder and zero the counters before it loads.
std::string CallbackFolder;
// Counts the request before looking for the file, so misses are included. A missing or empty file
// returns -1 and leaves the outputs untouched; otherwise the caller gets a malloc block that it
// must hand back through ReleaseRead.
int ReadFromFolder(const char* path, void** data, int* size, void*) {
  CallbackReads++;
  std::vector<uint8_t> bytes = ReadFile(CallbackFolder + "/" + path);
  if (bytes.empty()) return -1;
  auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  *data = copy;
  *size = int(bytes.size());
  return 0;
}
// Has to use free, the partner of the malloc in ReadFromFolder.
int ReleaseRead(void* data, void*) {
  CallbackReleases++;
  std::free(data);
  return 0;
}

TEST_F(ModelTextureDisplay, ModelsLoadWithTheirTexturesFromFilesAndMemory) {
  Start();
  Make("convert -size 32x16 xc:'rgb(250,10,10)' PNG24:", "skin.png");
  LogSetFolderWide(Wide(Dir()).c_str());
  // No picture called absent.png is made, so texture 1 has to fall back while the model itself
  // still loads.
  const std::string path = WriteModel({"skin.png", "absent.png"});
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0) << LogText();
  EXPECT_EQ(MV1_GetTextureCount(model), 2);
  EXPECT_EQ(MV1_GetTextureWidth(model, 0), 32);
  EXPECT_EQ(MV1_GetTextureHeight(model, 0), 16);
  EXPECT_EQ(MV1_GetTextureWidth(model, 1), 8);  // the fallback image
  // WriteModel names the textures tex0, tex1 and so on, in the order of the list.
  EXPECT_EQ(std::u16string(MV1_GetTextureNameW(model, 1)), u"tex1");
  EXPECT_EQ(std::u16string(MV1_GetTextureColorFilePathW(model, 0)), u"skin.png");
  EXPECT_EQ(MV1_DeleteModel(model), 0);

  // From memory the textures come through the callbacks.
  CallbackFolder = Dir();
  CallbackReads = CallbackReleases = 0;
  std::vector<uint8_t> image = ReadFile(path);
  const int fromMemory = MV1_LoadModelFromMemory(image.data(), int(image.size()), ReadFromFolder, ReleaseRead, nullptr);
  ASSERT_GE(fromMemory, 0);
  // skin.png, skin_a.png, absent.png, absent_a.png; two found.
  EXPECT_EQ(CallbackReads, 4);
  // Only a read that delivered data is released, and skin.png is the one file of the four that
  // exists in the folder.
  EXPECT_EQ(CallbackReleases, 1);
  EXPECT_EQ(MV1_GetTextureWidth(fromMemory, 0), 32);
  MV1_DeleteModel(fromMemory);
}

TEST_F(ModelTextureDisplay, TexturePropertiesThroughBaseOwnImageAndApplicationGraph) {
  Start();
  Make("convert -size 32x16 xc:'rgb(250,10,10)' PNG24:", "skin.png");
  // Differs from skin.png in width, 64 against 32, and in its one transparent pixel, so width and
  // semi-transparency tell which picture a texture shows.
  Make("convert -size 64x64 xc:'rgb(10,250,10)' -alpha set -fill 'rgba(10,250,10,0)' -draw 'color 0,0 point' PNG32:", "other.png");
  const int model = MV1_LoadModel(WriteModel({"skin.png"}).c_str());
  // Loading the file again gives a model with a base of its own, so changes to the first model or
  // its base must not reach this one.
  const int second = MV1_LoadModel(WriteModel({"skin.png"}).c_str());
  ASSERT_GE(model, 0);
  const int base = MV1_GetBaseHandle(model);
  const int baseGraph = MV1_GetTextureGraphHandleBase(base, 0);
  ASSERT_GT(baseGraph, 0);
  // Never reloaded: the base's texture and the same path texts.
  EXPECT_EQ(MV1_GetTextureGraphHandle(model, 0), baseGraph);
  // This compares addresses, not characters: a model without an image of its own hands out the
  // base's very text.
  EXPECT_EQ(MV1_GetTextureColorFilePathW(model, 0), MV1_GetTextureColorFilePathBaseW(base, 0));
  EXPECT_EQ(MV1_GetTextureSemiTransparencyState(model, 0), 0);

  // The model's own image.
  ASSERT_EQ(MV1_SetTextureColorFilePathW(model, 0, Wide(Dir() + "/other.png").c_str()), 0);
  EXPECT_NE(MV1_GetTextureGraphHandle(model, 0), baseGraph);
  EXPECT_EQ(MV1_GetTextureWidth(model, 0), 64);
  EXPECT_EQ(MV1_GetTextureSemiTransparencyState(model, 0), 1);
  // The full path passed in comes back as the bare name, the picture being in the model's own
  // folder.
  EXPECT_EQ(std::u16string(MV1_GetTextureColorFilePathW(model, 0)), u"other.png");
  EXPECT_EQ(std::string(MV1_GetTextureColorFilePath(model, 0)), "other.png");
  EXPECT_EQ(MV1_GetTextureGraphHandleBase(base, 0), baseGraph);
  EXPECT_EQ(MV1_GetTextureWidth(second, 0), 32);
  EXPECT_EQ(std::u16string(MV1_GetTextureColorFilePathBaseW(base, 0)), u"skin.png");
  // A second reload replaces (and deletes) the own graph.
  const int own = MV1_GetTextureGraphHandle(model, 0);
  ASSERT_EQ(MV1_SetTextureColorFilePathW(model, 0, Wide(Dir() + "/nothing.png").c_str()), 0);
  EXPECT_EQ(LookupHandle(own), nullptr);
  EXPECT_EQ(MV1_GetTextureWidth(model, 0), 8);

  // An application graph overrides both, and -1 returns to the own image.
  const int app = MV1_LoadTexture((Dir() + "/other.png").c_str());
  // The counter keeps running, so the checks use differences. Setting app adds one and setting it
  // again none; clearing it adds the second, and clearing the model that had none adds nothing,
  // which makes flushes + 2.
  const int flushes = ModelTest_DrawStateFlushCount();
  ASSERT_EQ(MV1_SetTextureGraphHandle(model, 0, app, 1), 0);
  EXPECT_EQ(MV1_GetTextureGraphHandle(model, 0), app);
  EXPECT_EQ(MV1_GetTextureWidth(model, 0), 64);
  EXPECT_EQ(MV1_SetTextureGraphHandle(model, 0, app, 1), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);  // the same graph again does not flush
  ASSERT_EQ(MV1_SetTextureGraphHandle(model, 0, -1, 0), 0);
  // The own image is the fallback left by the failed load of nothing.png, hence 8 and not 32 or
  // 64.
  EXPECT_EQ(MV1_GetTextureWidth(model, 0), 8);
  EXPECT_EQ(MV1_SetTextureGraphHandle(second, 0, -1, 0), 0);  // nothing to clear: no flush
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 2);
  // The base form of this setter adds no flush even though it changes the graph, unlike the base
  // form of the address mode setter below.
  ASSERT_EQ(MV1_SetTextureGraphHandleBase(base, 0, app, 0), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 2);
  EXPECT_EQ(MV1_GetTextureGraphHandleBase(base, 0), app);

  // A base reload: models sharing the base texture see it; their copied path texts stay readable.
  const int secondBase = MV1_GetBaseHandle(second);
  // Taken before the two reloads, so the pointer would dangle if a reload freed the text the model
  // refers to.
  const WCHAR* kept = MV1_GetTextureColorFilePathW(second, 0);
  ASSERT_EQ(MV1_SetTextureColorFilePathBaseW(secondBase, 0, Wide(Dir() + "/other.png").c_str()), 0);
  ASSERT_EQ(MV1_SetTextureColorFilePathBaseW(secondBase, 0, Wide(Dir() + "/skin.png").c_str()), 0);
  EXPECT_EQ(std::u16string(kept), u"skin.png");
  // The base went from 32 to 64 and back to 32, and the model follows because it still shares the
  // base's texture.
  EXPECT_EQ(MV1_GetTextureWidth(second, 0), 32);

  // Plain settings: no change returns 0 without a flush.
  struct Case {
    // Each setter is paired with the getter of the same level, so model and base run through the
    // same steps.
    int (*set)(int, int, int, int);
    int (*getU)(int, int);
  } cases[] = {{MV1_SetTextureAddressMode, MV1_GetTextureAddressModeU},
               {MV1_SetTextureAddressModeBase, MV1_GetTextureAddressModeUBase}};
  const int handles[2] = {model, base};
  for (int i = 0; i < 2; i++) {
    const int before = ModelTest_DrawStateFlushCount();
    ASSERT_EQ(cases[i].set(handles[i], 0, 3, 2), 0);
    EXPECT_EQ(cases[i].getU(handles[i], 0), 3);
    ASSERT_EQ(cases[i].set(handles[i], 0, 3, 2), 0);
    // Two calls with equal values, one flush: the second call finds nothing to change.
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), before + 1);
    EXPECT_EQ(cases[i].set(handles[i], 1, 3, 2), -1);  // index = count
  }
  EXPECT_EQ(MV1_SetTextureSampleFilterMode(model, 0, 7), 0);
  EXPECT_EQ(MV1_GetTextureSampleFilterMode(model, 0), 7);
  EXPECT_EQ(MV1_GetTextureSampleFilterModeBase(base, 0), MV1_GetTextureSampleFilterModeBase(base, 0));
  // Reads that fail answer with a value of their own type: -1 for this number, null for the text
  // of an invalid handle.
  EXPECT_EQ(MV1_GetTextureBumpImageNextPixelLength(model, 5), -1.0f);
  EXPECT_EQ(MV1_GetTextureNameW(-1, 0), nullptr);
  MV1_DeleteModel(model);
  MV1_DeleteModel(second);
  // The graph was lent to a model and a base, so the test deletes it itself, after the models that
  // referred to it.
  DeleteHandle(app, 0, 0);
}

TEST_F(ModelTextureDisplay, MaterialSlotsAndMeshMarks) {
  Start();
  // The three textures may share one picture, since this test looks at indices and not at pixels.
  Make("convert -size 8x8 xc:red PNG24:", "a.png");
  const int model = MV1_LoadModel(WriteModel({"a.png", "a.png", "a.png"}).c_str());
  ASSERT_GE(model, 0);
  const int base = MV1_GetBaseHandle(model);
  ModelHandleData* md = MV1_LookupModel(model);
  ModelMesh& mesh = md->Meshes[0];
  // The checks below change material 0 and watch this mesh, which proves something only if the
  // mesh uses that material.
  ASSERT_EQ(mesh.Material, &md->Materials[0]);

  EXPECT_EQ(MV1_GetMaterialDiffuseMapTexture(model, 0), 0);
  EXPECT_EQ(MV1_GetMaterialSubDiffuseMapTextureBase(base, 0), -1);
  // Set by hand, so that the setter's clearing of the mark can be seen.
  mesh.SemiTransparencyValid = 1;
  ASSERT_EQ(MV1_SetMaterialSubDiffuseMapTexture(model, 0, 2), 0);
  // The sub diffuse map is the second diffuse layer, so adding it to the one existing layer raises
  // the count from 1 to 2.
  EXPECT_EQ(md->Materials[0].DiffuseLayerCount, 2);
  EXPECT_EQ(MV1_GetMaterialSubDiffuseMapTexture(model, 0), 2);
  EXPECT_EQ(mesh.SemiTransparencyValid, 0);
  EXPECT_EQ(MV1_GetMaterialSubDiffuseMapTextureBase(base, 0), -1);

  struct Case {
    int (*set)(int, int, int);
    int (*get)(int, int);
    // Here result is the expected return value and value is what the getter gives afterwards, also
    // when the setter refused.
    int texture, result, value;
  } cases[] = {
      {MV1_SetMaterialDiffuseMapTexture, MV1_GetMaterialDiffuseMapTexture, -1, -1, 0},
      {MV1_SetMaterialDiffuseMapTexture, MV1_GetMaterialDiffuseMapTexture, 3, -1, 0},
      {MV1_SetMaterialDiffuseMapTexture, MV1_GetMaterialDiffuseMapTexture, 1, 0, 1},
      {MV1_SetMaterialSpecularMapTexture, MV1_GetMaterialSpecularMapTexture, 2, 0, 2},
      {MV1_SetMaterialSpecularMapTexture, MV1_GetMaterialSpecularMapTexture, -1, 0, -1},
      {MV1_SetMaterialSphereMapTexture, MV1_GetMaterialSphereMapTexture, 1, 0, 1},
      {MV1_SetMaterialSphereMapTexture, MV1_GetMaterialSphereMapTexture, -1, 0, -1},
      {MV1_SetMaterialDiffuseGradationTexture, MV1_GetMaterialDiffuseGradationTexture, -2, -1, -1},
      {MV1_SetMaterialSpecularGradationTexture, MV1_GetMaterialSpecularGradationTexture, 2, 0, 2},
  };
  // The rows run on one model and build on each other. With three textures, 3 is the first invalid
  // index, so the diffuse map stays 0 after the refused -1 and 3. Specular and sphere maps accept
  // -1 as a way to clear the slot, while -2 is refused for the gradation and leaves -1.
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(model, 0, c.texture), c.result) << c.texture;
    EXPECT_EQ(c.get(model, 0), c.value) << c.texture;
  }
  // A cleared specular map with no layers: nothing to do, no flush.
  const int flushes = ModelTest_DrawStateFlushCount();
  EXPECT_EQ(MV1_SetMaterialSpecularMapTexture(model, 0, -1), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);

  // The normal map lives in the base: the model form changes it and rebuilds its buffers.
  Calls().clear();
  ModelTest_SetBackendCallHook([](const char* op) { Calls().push_back(op); });
  ASSERT_EQ(MV1_SetMaterialNormalMapTexture(model, 0, 2), 0);
  ModelTest_SetBackendCallHook(nullptr);
  EXPECT_EQ(MV1_GetMaterialNormalMapTextureBase(base, 0), 2);
  EXPECT_EQ(MV1_GetMaterialNormalMapTexture(model, 0), 2);
  // The old buffers have to go before the new ones are made, so the order in this list is part of
  // the check.
  EXPECT_EQ(BaseCalls(), (std::vector<std::string>{"MV1_Backend_ReleaseBaseVertexBuffers",
                                                   "MV1_Backend_CreateBaseVertexBuffers"}));
  // Base forms change the base and mark the meshes of its models.
  mesh.SemiTransparencyValid = 1;
  ASSERT_EQ(MV1_SetMaterialSphereMapTextureBase(base, 0, 2), 0);
  EXPECT_EQ(MV1_GetMaterialSphereMapTextureBase(base, 0), 2);
  EXPECT_EQ(mesh.SemiTransparencyValid, 0);
  EXPECT_EQ(MV1_SetMaterialSphereMapTextureBase(base, 0, 3), -1);
  MV1_DeleteModel(model);
}

TEST_F(ModelTextureDisplay, AddingAndDeletingTexturesAcrossTwoModels) {
  Start();
  LogSetFolderWide(Wide(Dir()).c_str());
  Make("convert -size 8x8 xc:red PNG24:", "a.png");
  const std::string path = WriteModel({"a.png", "a.png"});
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0);
  const int base = MV1_GetBaseHandle(model);
  const int other = MV1_LoadModel(path.c_str());  // a model of its own base
  // Built by hand on the first model's base, so that two models share one texture list, which
  // loading the file twice would not give.
  const int twin = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  ASSERT_EQ(MV1MakeModel(twin, base, 0), 0);

  // The three additions go in through the model, the base and the twin, yet each extends the one
  // shared list: indices 2, 3 and 4, five in all. The model loaded separately keeps its two.
  ASSERT_EQ(MV1_AddModelTexture(model, nullptr, (Dir() + "/a.png").c_str(), nullptr, 1, 2, 3, 0, 0.1f, 0, 0), 0);
  ASSERT_EQ(MV1_AddBaseTexture(base, u"named", nullptr, nullptr, 1, 1, 1, 0, 0.1f, 0, 0, 1, 0), 0);
  const int app = MV1_LoadTexture((Dir() + "/a.png").c_str());
  ASSERT_EQ(MV1_AddModelTextureFromGraph(twin, app, 1, 0, 0, 0), 0);
  EXPECT_EQ(MV1_GetTextureCountBase(base), 5);
  EXPECT_EQ(MV1_GetTextureCount(other), 2);
  // The first addition passed a null name and gets this default.
  EXPECT_EQ(std::u16string(MV1_GetTextureNameBaseW(base, 2)), u"NoName");
  EXPECT_EQ(MV1_GetTextureNameBase(base, 2), nullptr);
  EXPECT_EQ(std::u16string(MV1_GetTextureNameBaseW(base, 4)), u"Texture");
  // A graph handed in through the twin is stored in the twin alone. The base and the other model
  // have the new entry but no picture for it, hence 0 for graph and width.
  EXPECT_EQ(MV1_GetTextureGraphHandleBase(base, 4), 0);
  EXPECT_EQ(MV1_GetTextureWidthBase(base, 4), 0);
  EXPECT_EQ(MV1_GetTextureGraphHandle(twin, 4), app);
  EXPECT_EQ(MV1_GetTextureGraphHandle(model, 4), 0);
  EXPECT_EQ(MV1_GetTextureAddressModeV(model, 2), 2);
  ModelHandleData* md = MV1_LookupModel(model);
  ModelHandleData* td = MV1_LookupModel(twin);
  for (int i = 0; i < 5; i++) {
    // Each model texture points at its entry in the base's array, so these pointers must match the
    // array as it stands after the additions.
    EXPECT_EQ(md->Textures[i].BaseData, &md->BaseData->Textures[i]);
    EXPECT_EQ(td->Textures[i].BaseData, &td->BaseData->Textures[i]);
  }

  // Deleting: refused while a material uses it, then renumbering.
  EXPECT_EQ(MV1_DeleteBaseTexture(base, 0), -1);
  // Texture 4 is now used by a model's material but by none of the base, which reaches the second
  // reason for a refusal.
  ASSERT_EQ(MV1_SetMaterialSphereMapTexture(twin, 0, 4), 0);
  EXPECT_EQ(MV1_DeleteBaseTexture(base, 4), -1);
  ASSERT_EQ(MV1_DeleteBaseTexture(base, 2), 0);
  EXPECT_EQ(MV1_GetTextureCountBase(base), 4);
  EXPECT_EQ(std::u16string(MV1_GetTextureNameBaseW(base, 2)), u"named");
  // Removing entry 2 moves the later ones down by one: named goes from 3 to 2 and the twin's graph
  // texture from 4 to 3. The material index and the twin's own graph have to move along.
  EXPECT_EQ(MV1_GetMaterialSphereMapTexture(twin, 0), 3);
  EXPECT_EQ(MV1_GetTextureGraphHandle(twin, 3), app);
  // Four textures are left, so 4 is now just past the end.
  EXPECT_EQ(MV1_DeleteBaseTexture(base, 4), -1);
  ASSERT_EQ(MV1_DeleteBaseTexture(base, 2), 0);  // the last but one
  // The list was 0, 1, named, graph texture; without named, the last one moves from 3 to 2.
  EXPECT_EQ(MV1_GetTextureGraphHandle(twin, 2), app);
  const std::string log = LogText();
  // This message tells of use by a material of the base, the next one of use by a material of a
  // model, so both refusals above are told apart.
  EXPECT_NE(log.find("削除しようとしたテクスチャは基本データのマテリアルで使用されています"), std::string::npos);
  EXPECT_NE(log.find("削除しようとしたテクスチャはモデルデータのマテリアルで使用されています"), std::string::npos);
  MV1_DeleteModel(model);
  MV1_DeleteModel(twin);
  MV1_DeleteModel(other);
  DeleteHandle(app, 0, 0);
}

// ---------------------------------------------------------------- built-in textures and buffers

TEST_F(ModelTextureDisplay, ToonTexturesHaveTheirPixelsAndComeBackAfterDeletion) {
  Start();
  const int steps = MV1_GetBuiltinToonTexture(-1);
  ASSERT_GT(steps, 0);
  // Asking again returns the existing graph and makes no second one.
  EXPECT_EQ(MV1_GetBuiltinToonTexture(-1), steps);
  EXPECT_EQ(MV1_GetBuiltinToonTexture(0), -1);
  std::vector<uint32_t> pixels = Pixels(steps);
  ASSERT_EQ(pixels.size(), 256u * 8u);
  const uint32_t levels[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 256; x++) ASSERT_EQ(pixels[y * 256 + x] & 0xFFFFFF, levels[x / 64]) << x << "," << y;
  const int ramp = MV1_GetBuiltinToonTexture(-2);
  pixels = Pixels(ramp);
  ASSERT_EQ(pixels.size(), 256u * 8u);
  // A grey ramp in steps of one, where x = 128 gives 0x808080. One row is taken as a sample.
  for (int x = 0; x < 256; x++) EXPECT_EQ(pixels[5 * 256 + x] & 0xFFFFFF, uint32_t(x * 0x010101));
  DeleteHandle(steps, 0, 0);
  // Deleting the graph from outside must also reset the stored handle, because the next request
  // goes by it. Slot 0 belongs to texture -1.
  EXPECT_EQ(ModelSystem.ToonTextureHandles[0], -1);
  const int again = MV1_GetBuiltinToonTexture(-1);
  EXPECT_GT(again, 0);
  EXPECT_EQ(Pixels(again).size(), 256u * 8u);
}

TEST_F(ModelTextureDisplay, FallbackTexturesGoWithTheDeviceAndComeBack) {
  Start();
  ASSERT_EQ(MV1_CreateFallbackTextures(), 0);
  const int white = ModelSystem.FallbackTextureHandle;
  const int black = ModelSystem.FallbackBlackTextureHandle;
  ASSERT_GT(white, 0);
  ASSERT_GT(black, 0);
  EXPECT_EQ(Pixels(white), std::vector<uint32_t>(64, 0xFFFFFFFFu));
  // Only the colour is compared; the alpha of the black texture is left open.
  for (uint32_t p : Pixels(black)) EXPECT_EQ(p & 0xFFFFFF, 0u);
  // The device goes: graphs marked to drop are deleted.
  DeleteHandle(white, 0, 0);
  DeleteHandle(black, 0, 0);
  // The stored handles have to fall back to -1 on deletion, so that no dead handle stays behind
  // for the second creation.
  EXPECT_EQ(ModelSystem.FallbackTextureHandle, -1);
  EXPECT_EQ(ModelSystem.FallbackBlackTextureHandle, -1);
  ASSERT_EQ(MV1_CreateFallbackTextures(), 0);
  EXPECT_GT(ModelSystem.FallbackTextureHandle, 0);
  EXPECT_GT(ModelSystem.FallbackBlackTextureHandle, 0);
}

TEST_F(ModelTextureDisplay, VertexColoursFromMaterialsAndBufferRebuilds) {
  Start();
  const int model = MV1_LoadModel(WriteModel({}).c_str());
  ASSERT_GE(model, 0);
  const int second = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  ASSERT_EQ(MV1MakeModel(second, MV1_GetBaseHandle(model), 0), 0);
  // The values lie inside and outside the range on purpose: 1.5 is cut to 1 and gives 255, -0.2 is
  // cut to 0, and 0.5 * 255 = 127.5 loses its fraction and gives 127.
  ASSERT_EQ(MV1_SetMaterialDiffuseColor(model, 0, ColorF{1.5f, 0.5f, -0.2f, 1.0f}), 0);
  // The NaN must end as 0, and 0.25 * 255 = 63.75 becomes 63.
  ASSERT_EQ(MV1_SetMaterialSpecularColor(model, 0, ColorF{0.0f, std::nanf(""), 1.0f, 0.25f}), 0);
  Calls().clear();
  ModelTest_SetBackendCallHook([](const char* op) { Calls().push_back(op); });
  ASSERT_EQ(MV1_RefreshVertexColorsFromMaterials(model), 0);
  const ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
  int vertices = 0;
  for (int i = 0; i < base->MeshCount; i++) {
    const ModelBaseMesh& mesh = base->Meshes[i];
    for (int v = 0; v < mesh.VertexCount; v++, vertices++) {
      // Vertices are stepped by the mesh's own stride in bytes, not by the size of the struct, so
      // indexing the pointer directly could land on the wrong vertex.
      const auto* vertex =
          reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh.Vertices) + v * mesh.VertexStride);
      const auto* d = reinterpret_cast<const uint8_t*>(&vertex->DiffuseColor);
      EXPECT_EQ(d[0], 0);    // blue
      EXPECT_EQ(d[1], 127);  // green
      EXPECT_EQ(d[2], 255);  // red
      EXPECT_EQ(d[3], 255);
      const auto* s = reinterpret_cast<const uint8_t*>(&vertex->SpecularColor);
      EXPECT_EQ(s[0], 255);
      EXPECT_EQ(s[1], 0);  // NaN
      EXPECT_EQ(s[2], 0);
      EXPECT_EQ(s[3], 63);
    }
  }
  // Without this the test would also pass if the loops had found no vertex at all.
  EXPECT_GT(vertices, 0);
  // One call for each triangle list comes first, then the base's buffers are released and made
  // anew, in that order.
  std::vector<std::string> expected(size_t(base->TriangleListCount), "MV1_Backend_FreeTriangleListTempVertices");
  expected.push_back("MV1_Backend_ReleaseBaseVertexBuffers");
  expected.push_back("MV1_Backend_CreateBaseVertexBuffers");
  EXPECT_EQ(BaseCalls(), expected);

  // Release: bases then models; rebuild: every base.
  Calls().clear();
  ASSERT_EQ(MV1_ReleaseAllVertexBuffers(), 0);
  // Both models share one base, so a single base call is expected however many models hang on it.
  EXPECT_EQ(BaseCalls(), (std::vector<std::string>{"MV1_Backend_ReleaseBaseVertexBuffers"}));
  EXPECT_EQ(Calls()[0], "MV1_Backend_ReleaseBaseVertexBuffers") << "bases first";
  // A lower bound, because releasing a base may release its models' buffers as well and so record
  // more than one call per model.
  EXPECT_GE(ModelReleases(), 2) << "then every model";
  Calls().clear();
  ASSERT_EQ(MV1_RebuildAllVertexBuffers(0), 0);
  EXPECT_EQ(BaseCalls(), (std::vector<std::string>{"MV1_Backend_CreateBaseVertexBuffers"}));
  ModelTest_SetBackendCallHook(nullptr);
  EXPECT_EQ(MV1_RefreshVertexColorsFromMaterials(-1), -1);
  MV1_DeleteModel(model);
  MV1_DeleteModel(second);
}

// A PMD model loaded whole: its shared toon, its texture and its sphere map
// (absent: the fallback image), read from the files beside it.
TEST_F(ModelTextureDisplay, APmdLoadsWithItsToonTextureAndSphereMap) {
  Start();
  LogSetFolderWide(Wide(Dir()).c_str());
  // Two bands of 8 x 2 are stacked to 8 x 4, reddish above bluish, so a picture loaded upside down
  // would not match.
  const std::string face = Make("convert -size 8x2 xc:'rgb(200,30,10)' -size 8x2 xc:'rgb(10,30,200)' -append BMP3:", "face.bmp");
  const std::string toon = Make("convert -size 16x2 xc:'rgb(90,90,90)' BMP3:", "toon01.bmp");
  pmdtest::Model pmd;
  pmd.bones.resize(1);
  pmd.bones[0].name = "root";
  pmd.vertices.resize(3);
  pmd.vertices[1].position = {1, 0, 0};
  pmd.vertices[2].position = {0, 1, 0};
  pmd.faceIndices = {0, 1, 2};
  pmd.materials.resize(1);
  pmd.materials[0].faceIndexCount = 3;
  // The star separates the two names: the texture before it and the sphere map after it. No hl.sph
  // is written, so that one has to fall back.
  pmd.materials[0].texture = "face.bmp*hl.sph";
  // Shared toon 0 leads to the file toon01.bmp, which the test has put beside the model.
  pmd.materials[0].toon = 0;
  const std::string bytes = pmdtest::Write(pmd);
  WriteFile(Dir() + "/walk.pmd", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const int model = MV1_LoadModel((Dir() + "/walk.pmd").c_str());
  ASSERT_GE(model, 0) << LogText();
  ASSERT_EQ(MV1_GetTextureCount(model), 3);
  const char16_t* names[3] = {u"toon01.bmp", u"face.bmp", u"hl.sph"};
  // The textures are expected in the order toon, texture, sphere map; the last size is that of the
  // fallback image.
  const int sizes[3][2] = {{16, 2}, {8, 4}, {8, 8}};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(std::u16string(MV1_GetTextureColorFilePathW(model, t)), names[t]);
    EXPECT_EQ(MV1_GetTextureWidth(model, t), sizes[t][0]);
    EXPECT_EQ(MV1_GetTextureHeight(model, t), sizes[t][1]);
  }
  EXPECT_EQ(Pixels(MV1_GetTextureGraphHandle(model, 1)), Decode(face, 8, 4));
  EXPECT_EQ(Pixels(MV1_GetTextureGraphHandle(model, 0)), Decode(toon, 16, 2));
  EXPECT_EQ(MV1_DeleteModel(model), 0);
}

}  // namespace

}  // namespace modeltexturedisplaytest
