// Loading models without a device: MV1 files written by the test-side
// writer loaded by path (wide, narrow in the default narrow encoding,
// counted), from memory, through user loaders and on a load worker; files
// nobody takes; a model that cannot be made; a queued load ending while a
// check of its model runs. Also the texture images built from files that
// ImageMagick makes (sizes, height maps, damaged files and an
// allocation-failure sweep), and the texture loader's paths-only mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvCommandOutput.h"
#include "KvFile.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemoryTestHooks.h"
#include "KvModelTestHooks.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvThreadLayer.h"
#include "ModelMv1Fixtures.h"

namespace {

// Binary mode matters, since the bytes are model and image files that must reach the disk
// unchanged.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, not an error, so the caller's own checks
// have to notice it.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Widens byte by byte, which is right for ASCII only. Text such as 模型 has to be written as a wide
// literal and appended.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Logging is stopped before the file is read, so a test should call this after the last step whose
// messages it wants. A missing log gives an empty string, which would satisfy a check that some
// text is absent.
std::string LogText() {
  LogStop();
  std::ifstream in("Log.txt", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test starts with a fresh temporary folder holding robot.mv1, the packed skinned model. The
// same bytes stay in file_, so a test can load one model by path and from memory and compare the
// two routes. The loader table is global and is emptied on both sides of a test.
class ModelLoad : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    temp_ = std::make_unique<kvtest::ScopedTempDir>("kvmodelload");
    file_ = mv1w::PackFile(mv1w::BuildImage(mv1test::SkinnedModel()));
    path_ = temp_->Path() + "/robot.mv1";
    WriteFile(path_, file_);
    MV1_RemoveAllLoadersForTest();
  }
  // The order runs against SetUp: loaders go first and the base fixture last. The log is stopped
  // and its folder setting cleared before the temporary folder, where tests point it, is removed.
  void TearDown() override {
    MV1_RemoveAllLoadersForTest();
    SetAsyncLoadMode(0);
    LogStop();
    LogSetFolderWide(u"");
    temp_.reset();
    Mv1Env::TearDown();
  }
  // Removing an entry moves the later ones down, so slot 0 holds the next loader until the count
  // reaches 0.
  static void MV1_RemoveAllLoadersForTest() {
    while (ModelSystem.LoaderCount > 0) MV1_RemoveModelLoader(ModelSystem.Loaders[0]);
  }
  // These counts show whether a failed or deleted load left a handle behind, for the shared base
  // data and for the models made from it.
  static int Bases() { return GetHandleCount(KV_HANDLEKIND_MODELBASE); }
  static int Models() { return GetHandleCount(KV_HANDLEKIND_MODEL); }

  std::unique_ptr<kvtest::ScopedTempDir> temp_;
  std::vector<uint8_t> file_;
  std::string path_;
};

// ---------------------------------------------------------------- by path

TEST_F(ModelLoad, WidePathGivesAModelOfTheFile) {
  const int model = MV1_LoadModelW(Wide(path_).c_str());
  ASSERT_GE(model, 0);
  ModelHandleData* m = MV1_LookupModel(model);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->BaseData->FrameCount, int(mv1test::SkinnedModel().frames.size()));
  // The model's name is the file name without folder and extension.
  EXPECT_EQ(std::u16string(m->BaseData->Name), u"robot");
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  // Deleting the only model made from a base also drops the base.
  EXPECT_EQ(Bases(), 0);
}

TEST_F(ModelLoad, NarrowPathInTheNarrowEncodingAndCountedPath) {
  // A folder whose name needs the narrow encoding's own bytes.
  const std::u16string folderW = Wide(temp_->Path()) + u"/模型";
  char folder[1024];
  // The folder is converted twice for two readers: to UTF-8 here, for the shell and the file
  // stream that create it, and later to the narrow encoding, which MV1_LoadModel expects.
  ASSERT_GT(Text_Convert(folderW.c_str(), -1, GetWideEncoding(), folder, sizeof folder, KV_ENCODING_UTF8), 0);
  // The quotes keep the shell from splitting the path or reading anything into it.
  ASSERT_EQ(std::system((std::string("mkdir -p '") + folder + "'").c_str()), 0);
  WriteFile(std::string(folder) + "/robot.mv1", file_);
  const std::u16string pathW = folderW + u"/robot.mv1";
  char narrow[1024];
  ASSERT_GT(Text_Convert(pathW.c_str(), -1, GetWideEncoding(), narrow, sizeof narrow, GetNarrowEncoding()), 0);
  const int model = MV1_LoadModel(narrow);
  ASSERT_GE(model, 0);
  // This copy stays valid after the model is deleted.
  const std::u16string directory = MV1_LookupModel(model)->BaseData->Directory;
  EXPECT_NE(directory.find(u"模型"), std::u16string::npos) << std::string(directory.begin(), directory.end());

  // The counted form reads only the length given.
  std::string longer = std::string(narrow) + "GARBAGE";
  // The length counts bytes of the narrow encoding, not characters, hence strlen on the converted
  // path. Reading past it would look for a file ending in "mv1GARBAGE".
  const int counted = MV1_LoadModelWithLength(longer.c_str(), int(std::strlen(narrow)));
  EXPECT_GE(counted, 0);
  MV1_DeleteModel(model);
  MV1_DeleteModel(counted);
}

// The base keeps the path as given and the file's absolute folder (in the
// path layer's form) with a "/" appended, where its textures are looked up,
// also for a path relative to the current folder; a memory image has
// neither.
TEST_F(ModelLoad, TheBaseKeepsTheFilesFolderEndingInASlash) {
  WCHAR full[2048];
  // The expected folder goes through the path layer too, so it has the same separators as the one
  // the loader stores. Only the closing "/" is added by hand.
  ASSERT_EQ(MakeAbsolutePathW(Wide(temp_->Path()).c_str(), full, sizeof full, nullptr), 0);
  const std::u16string folder = std::u16string(full) + u"/";
  const int absolute = MV1_LoadModelW(Wide(path_).c_str());
  ASSERT_GE(absolute, 0);
  EXPECT_EQ(std::u16string(MV1_LookupModel(absolute)->BaseData->Directory), folder);
  EXPECT_EQ(std::u16string(MV1_LookupModel(absolute)->BaseData->FilePath), Wide(path_));

  WCHAR previous[2048];
  ASSERT_EQ(PathStream_GetCurrentDir(previous, sizeof previous), 0);
  ASSERT_EQ(PathStream_SetCurrentDir(folder.c_str()), 0);
  const int relative = MV1_LoadModelW(u"robot.mv1");
  // The old folder is restored before the assertion, because a failing ASSERT leaves the test at
  // once and later tests would then run in a folder about to be deleted.
  PathStream_SetCurrentDir(previous);
  ASSERT_GE(relative, 0);
  EXPECT_EQ(std::u16string(MV1_LookupModel(relative)->BaseData->Directory), folder);
  // The relative path is kept as given, although the folder beside it was made absolute.
  EXPECT_EQ(std::u16string(MV1_LookupModel(relative)->BaseData->FilePath), u"robot.mv1");

  const int memory = MV1_LoadModelFromMemory(file_.data(), int(file_.size()), nullptr, nullptr, nullptr);
  ASSERT_GE(memory, 0);
  EXPECT_EQ(std::u16string(MV1_LookupModel(memory)->BaseData->Directory), u"");
  EXPECT_EQ(std::u16string(MV1_LookupModel(memory)->BaseData->FilePath), u"");
  for (int model : {absolute, relative, memory}) MV1_DeleteModel(model);
}

TEST_F(ModelLoad, AFileNobodyTakesFailsWithoutMessageOrHandle) {
  const std::string text = temp_->Path() + "/notes.txt";
  WriteFile(text, {'h', 'e', 'l', 'l', 'o'});
  LogSetFolderWide(Wide(temp_->Path()).c_str());
  // The marker proves that the log was written and read. Without it an empty log would pass the
  // check for no "Error".
  LogWriteUtf16(u"start\n");
  EXPECT_EQ(MV1_LoadModelW(Wide(text).c_str()), -1);
  EXPECT_EQ(Models(), 0);
  EXPECT_EQ(Bases(), 0);
  const std::string log = LogText();
  ASSERT_NE(log.find("start"), std::string::npos);
  // The search starts at the marker, so messages written before this load do not count.
  EXPECT_EQ(log.find("Error", log.find("start")), std::string::npos);
}

TEST_F(ModelLoad, AMissingFileLogsItsPath) {
  LogSetFolderWide(Wide(temp_->Path()).c_str());
  EXPECT_EQ(MV1_LoadModelW(u"missing.mv1"), -1);
  EXPECT_EQ(Models(), 0);
  // Unlike a file that no reader takes, a file that cannot be opened does leave a message.
  EXPECT_NE(LogText().find("Model File Open Error : "), std::string::npos);
}

// ---------------------------------------------------------------- from memory

struct Callbacks {
  static int reads, releases;
  static int Read(const char*, void**, int*, void*) {
    reads++;
    return -1;
  }
  static int Release(void*, void*) {
    releases++;
    return 0;
  }
};
int Callbacks::reads = 0;
int Callbacks::releases = 0;

TEST_F(ModelLoad, MemoryImageWithCallbacks) {
  const int model = MV1_LoadModelFromMemory(file_.data(), int(file_.size()), Callbacks::Read, Callbacks::Release,
                                            nullptr);
  ASSERT_GE(model, 0);
  // A memory image has no path to take a name from.
  EXPECT_EQ(std::u16string(MV1_LookupModel(model)->BaseData->Name), u"");
  MV1_DeleteModel(model);
  // A null image is refused even when the size given is positive.
  EXPECT_EQ(MV1_LoadModelFromMemory(nullptr, 10, nullptr, nullptr, nullptr), -1);
}

// User loaders: called in order for memory images only; the first
// non-negative result wins.
std::vector<int>& LoaderCalls() {
  static std::vector<int> calls;
  return calls;
}
int DecliningLoader(const ModelLoadSource*) {
  LoaderCalls().push_back(1);
  return -1;
}
// Hands the image to the built-in MV1 reader and returns the base handle it gives. A handle is not
// negative, so the search ends here.
int TakingLoader(const ModelLoadSource* source) {
  LoaderCalls().push_back(2);
  return MV1_LoadMv1Image(source, 0);
}
int NeverReachedLoader(const ModelLoadSource*) {
  LoaderCalls().push_back(3);
  return -1;
}

TEST_F(ModelLoad, UserLoadersForMemoryImagesOnly) {
  ASSERT_EQ(MV1_AddModelLoader(DecliningLoader), 0);
  ASSERT_EQ(MV1_AddModelLoader(TakingLoader), 0);
  ASSERT_EQ(MV1_AddModelLoader(TakingLoader), 0);  // once only
  ASSERT_EQ(MV1_AddModelLoader(NeverReachedLoader), 0);
  // Four calls leave three entries, because adding a loader again succeeds without a second entry.
  EXPECT_EQ(ModelSystem.LoaderCount, 3);
  LoaderCalls().clear();
  const int model = MV1_LoadModelFromMemory(file_.data(), int(file_.size()), nullptr, nullptr, nullptr);
  ASSERT_GE(model, 0);
  // The first loader declines with -1, the second takes the image, and the third is not asked.
  EXPECT_EQ(LoaderCalls(), (std::vector<int>{1, 2}));
  LoaderCalls().clear();
  const int byFile = MV1_LoadModelW(Wide(path_).c_str());
  EXPECT_GE(byFile, 0);
  // The same bytes loaded by path never reach the user loaders.
  EXPECT_TRUE(LoaderCalls().empty());
  MV1_DeleteModel(model);
  MV1_DeleteModel(byFile);
}

// A loader that builds the base and then makes the model's own allocation fail.
int LoaderThatStarvesTheModel(const ModelLoadSource* source) {
  const int base = MV1_LoadMv1Image(source, 0);
  // Arms a failure of the very next allocation. By now the base exists, so the failure falls on
  // the model made from it.
  Memory_FailAllocation(0);
  return base;
}

TEST_F(ModelLoad, AModelThatCannotBeMadeDropsItsBase) {
  LogSetFolderWide(Wide(temp_->Path()).c_str());
  ASSERT_EQ(MV1_AddModelLoader(LoaderThatStarvesTheModel), 0);
  EXPECT_EQ(MV1_LoadModelFromMemory(file_.data(), int(file_.size()), nullptr, nullptr, nullptr), -1);
  // The failure is switched off before anything else allocates, whether or not it was used up.
  Memory_FailAllocation(-1);
  // Dropped handles may still wait in the queue. They are purged first so that the counts show
  // real leftovers.
  PurgeQueuedHandles(1);
  EXPECT_EQ(Bases(), 0);
  EXPECT_EQ(Models(), 0);
  EXPECT_NE(LogText().find("モデルファイルイメージからのモデル基本データからモデルデータへの変換に失敗しました"),
            std::string::npos);
}

// ---------------------------------------------------------------- queued

std::atomic<int> GateOpen{0};
std::atomic<int> GateEntered{0};
// The three-byte image is recognised by its size and held until the gate opens. Every other image
// is declined at once and goes on to the built-in readers, and the blocker's image ends the same
// way and fails there.
int BlockingLoader(const ModelLoadSource* source) {
  if (source->FileSize == 3) {  // the blocker's own image
    GateEntered = 1;
    while (GateOpen.load() == 0) SleepMs(1);
    return -1;
  }
  return -1;
}

TEST_F(ModelLoad, QueuedLoadsGiveTheHandleAtOnceAndReadTheImageWhenTheyRun) {
  LogSetFolderWide(Wide(temp_->Path()).c_str());
  // With a single load thread, the blocker keeps all later requests waiting in the queue. With
  // more threads the image could be read before the test has filled it.
  SetLoadThreadCount(1);
  ASSERT_EQ(StartLoadThreads(8), 0);
  ASSERT_EQ(MV1_AddModelLoader(BlockingLoader), 0);
  // The gates outlive a test run, so they are reset here for a repeated run in the same process.
  GateOpen = 0;
  GateEntered = 0;
  const uint8_t blockerImage[3] = {1, 2, 3};
  ModelLoadSettings settings{};
  MV1_CaptureLoadSettings(&settings);
  // The last argument queues the load. The handle comes back at once, and the test then waits
  // until the loader has really been entered, serving main-thread calls so that a load needing one
  // cannot get stuck.
  const int blocker = MV1_LoadModelFromMemoryWithSettings(&settings, blockerImage, 3, nullptr, nullptr, nullptr, 1);
  ASSERT_GE(blocker, 0);
  while (GateEntered.load() == 0) ServeMainThreadCalls();

  // The image is filled in only after the request was queued.
  std::vector<uint8_t> image(file_.size(), 0);
  // The buffer holds only zeros at this point. Reading it now would fail, so a good model later
  // proves that the image is read when the job runs.
  const int model =
      MV1_LoadModelFromMemoryWithSettings(&settings, image.data(), int(image.size()), nullptr, nullptr, nullptr, 1);
  ASSERT_GE(model, 0);
  const int byPath = MV1_LoadModelWithSettingsW(&settings, Wide(path_).c_str(), 1);
  ASSERT_GE(byPath, 0);
  // The fill has to come before the gate opens. The queued load reads the caller's own buffer, so
  // that buffer must stay alive and unchanged until the load ends.
  std::memcpy(image.data(), file_.data(), file_.size());
  GateOpen = 1;
  EXPECT_GE(MV1_GetBaseHandle(model), 0) << LogText();  // waits for the load
  EXPECT_GE(MV1_GetBaseHandle(byPath), 0);
  while (GetPendingLoadCount() != 0) ServeMainThreadCalls();
  // The failed load's handle is only queued for deletion, so the purge comes before the lookup
  // that expects nothing.
  PurgeQueuedHandles(1);
  EXPECT_EQ(LookupHandle(blocker), nullptr);  // the failed job dropped its handle
  MV1_DeleteModel(model);
  MV1_DeleteModel(byPath);
  PurgeQueuedHandles(1);
}

// A queued load that ends, request and all, after a check of its model read
// the pending load and before the check finished it: the check goes on with
// the loaded model instead of failing it.
std::atomic<int> LoadGate{0};
std::atomic<int> LookupHookCalls{0};

// Holds every memory image on its load thread until the gate opens, then
// leaves it to the built-in readers.
int GatedLoader(const ModelLoadSource*) {
  while (LoadGate.load() == 0) SleepMs(1);
  return -1;
}

// Inside the check: lets the load run and waits until its request is gone.
void FinishLoadInsideLookup(int handle) {
  // The count tells the test that the lookup really met a pending load and did not pass by the
  // hook.
  ++LookupHookCalls;
  LoadGate = 1;
  while (IsHandleLoading(handle) == 1 || GetPendingLoadCount() > 0) {
    ServeMainThreadCalls();
    SleepMs(1);
  }
}

TEST_F(ModelLoad, LoadEndingDuringTheCheckOfAQueuedModel) {
  ASSERT_EQ(StartLoadThreads(8), 0);
  ASSERT_EQ(MV1_AddModelLoader(GatedLoader), 0);
  // The gate is closed before the load is queued; an open gate would let the load end early and
  // the case would not arise.
  LoadGate = 0;
  LookupHookCalls = 0;
  ModelLoadSettings settings{};
  MV1_CaptureLoadSettings(&settings);
  const int model =
      MV1_LoadModelFromMemoryWithSettings(&settings, file_.data(), int(file_.size()), nullptr, nullptr, nullptr, 1);
  ASSERT_GE(model, 0);
  const ModelLookupCheckHook previous = ModelTest_SetLookupCheckHook(FinishLoadInsideLookup);
  ModelHandleData* m = MV1_LookupModel(model);
  // The hook is taken out right after the one lookup under test. MV1_GetFrameName and the deletion
  // below take the handle as well and must not run it again.
  ModelTest_SetLookupCheckHook(previous);
  // Opened once more in case the hook never ran, so that the load thread is not left waiting while
  // the failure is reported.
  LoadGate = 1;
  EXPECT_EQ(LookupHookCalls.load(), 1) << "the load was still pending when the model was checked";
  ASSERT_NE(m, nullptr) << "the check failed the model whose load had just ended";
  EXPECT_EQ(m->BaseData->FrameCount, int(mv1test::SkinnedModel().frames.size()));
  EXPECT_STREQ(MV1_GetFrameName(model, 1), "arm");
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  PurgeQueuedHandles(1);
  EXPECT_EQ(Bases(), 0);
}

// ---------------------------------------------------------------- texture images

class TextureImages : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = GetLiveBlockCount();
    temp_ = std::make_unique<kvtest::ScopedTempDir>("kvtextureimage");
  }
  void TearDown() override {
    // The folder object goes before the count, since it was created after the baseline was taken.
    temp_.reset();
    EXPECT_EQ(GetLiveBlockCount(), baseline_);
  }
  // Returns the bytes of the file the command made. A failing command is reported with EXPECT,
  // because gtest's ASSERT works only in functions returning void; the result may then be empty.
  std::vector<uint8_t> Make(const std::string& command, const std::string& name) {
    const std::string path = temp_->Path() + "/" + name;
    // A command ending in a format prefix ("PNG24:") takes the path right behind it.
    const std::string separator = command.back() == ':' ? "" : " ";
    EXPECT_EQ(std::system((command + separator + path).c_str()), 0) << command;
    return ReadFile(path);
  }
  std::unique_ptr<kvtest::ScopedTempDir> temp_;
  int baseline_ = 0;
};

// Packs the pixel as 0xRRGGBB for comparison with a literal and drops the alpha.
uint32_t Rgb(BASEIMAGE* image, int x, int y) {
  int r, g, b, a;
  ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
  return uint32_t(r << 16 | g << 8 | b);
}

TEST_F(TextureImages, NonPowerOfTwoSidesAreScaledUpKeepingCornersAndFlatRegions) {
  // Left half red, right half blue, 300 x 200.
  auto png = Make("convert -size 150x200 xc:'rgb(255,0,0)' -size 150x200 xc:'rgb(0,0,255)' +append", "wide.png");
  BASEIMAGE color, alpha;
  ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, png.data(), int(png.size()), nullptr, 0, 0, 0.1f, 0), 0);
  // Each side grows to the next power of two by itself: 300 to 512 and 200 to 256.
  EXPECT_EQ(color.width, 512);
  EXPECT_EQ(color.height, 256);
  // Without alpha bytes no alpha image is made, so only the colour image has to be discarded.
  EXPECT_EQ(alpha.pixels, nullptr);
  EXPECT_EQ(Rgb(&color, 0, 0), 0xFF0000u);
  EXPECT_EQ(Rgb(&color, 0, 255), 0xFF0000u);
  EXPECT_EQ(Rgb(&color, 511, 0), 0x0000FFu);
  EXPECT_EQ(Rgb(&color, 511, 255), 0x0000FFu);
  // Column 100 of 512 comes from about column 59 of 300, well left of the seam at 150, and column
  // 400 from about 234. Both lie in flat colour, where scaling must not change anything.
  EXPECT_EQ(Rgb(&color, 100, 128), 0xFF0000u);
  EXPECT_EQ(Rgb(&color, 400, 128), 0x0000FFu);
  DiscardBaseImage(&color);

  // Powers of two stay, whatever their size; the half turn swaps corners.
  auto square = Make("convert -size 4x4 xc:black -fill white -draw 'point 0,0'", "dot.png");
  ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, square.data(), int(square.size()), nullptr, 0, 0, 0.1f, 1),
            0);
  EXPECT_EQ(color.width, 4);
  // The last argument asks for the half turn, so the white point at (0, 0) arrives at (3, 3).
  EXPECT_EQ(Rgb(&color, 3, 3), 0xFFFFFFu);
  EXPECT_EQ(Rgb(&color, 0, 0), 0x000000u);
  DiscardBaseImage(&color);
}

TEST_F(TextureImages, ColourAndAlphaImagesAreBroughtToOneSize) {
  // The smaller image is scaled up to the larger, whichever of the two it is, so no detail is lost
  // on either side.
  struct Case {
    const char* colorSize;
    const char* alphaSize;
    int expected;
  } cases[] = {{"256x256", "128x128", 256}, {"128x128", "256x256", 256}, {"64x64", "64x64", 64}};
  for (const Case& c : cases) {
    auto colorPng = Make(std::string("convert -size ") + c.colorSize + " xc:'rgb(10,200,30)'", "c.png");
    auto alphaPng = Make(std::string("convert -size ") + c.alphaSize + " xc:gray", "a.png");
    BASEIMAGE color, alpha;
    ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, colorPng.data(), int(colorPng.size()), alphaPng.data(),
                                             int(alphaPng.size()), 0, 0.1f, 0),
              0);
    EXPECT_EQ(color.width, c.expected) << c.colorSize;
    EXPECT_EQ(alpha.width, c.expected) << c.alphaSize;
    EXPECT_EQ(color.height, alpha.height);
    // 10, 200, 30 is 0x0AC81E. The last pixel is read because scaling errors tend to show at the
    // far edge.
    EXPECT_EQ(Rgb(&color, c.expected - 1, c.expected - 1), 0x0AC81Eu);
    DiscardBaseImage(&color);
    DiscardBaseImage(&alpha);
  }
  // Without colour bytes the colour image is white, of the alpha image's size.
  auto alphaPng = Make("convert -size 16x8 xc:gray", "a.png");
  BASEIMAGE color, alpha;
  ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, nullptr, 0, alphaPng.data(), int(alphaPng.size()), 0, 0.1f, 0),
            0);
  EXPECT_EQ(color.width, 16);
  EXPECT_EQ(color.height, 8);
  EXPECT_EQ(Rgb(&color, 15, 7), 0xFFFFFFu);
  DiscardBaseImage(&color);
  DiscardBaseImage(&alpha);
}

TEST_F(TextureImages, HeightMapsBecomeNormalMaps) {
  // A flat grey height map: every normal (0, 0, 1).
  auto flat = Make("convert -size 8x8 xc:'rgb(90,90,90)' -type TrueColor", "flat.png");
  BASEIMAGE color, alpha;
  ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, flat.data(), int(flat.size()), nullptr, 0, 1, 1.0f, 0), 0);
  // Each component n is stored as (n + 1) * 127.5 without its fraction: 0 gives 127 (0x7F) and 1
  // gives 255 (0xFF).
  EXPECT_EQ(Rgb(&color, 0, 0), 0x7F7FFFu);
  EXPECT_EQ(Rgb(&color, 7, 7), 0x7F7FFFu);
  DiscardBaseImage(&color);

  // A ramp along x: the normal tilts against it, by the formula.
  auto ramp = Make("convert -size 1x4 xc:'rgb(0,0,0)' xc:'rgb(51,51,51)' xc:'rgb(102,102,102)' xc:'rgb(153,153,153)' "
                   "+append -type TrueColor",
                   "ramp.png");
  const float L = 2.0f;
  ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, ramp.data(), int(ramp.size()), nullptr, 0, 1, L, 0), 0);
  ASSERT_EQ(color.width, 4);
  // Neighbouring columns differ by 51 of 255, a slope of 0.2. With L = 2 the normal is (-0.4, 0,
  // 4) before scaling to length 1, which gives about 114.8 for red and 254.4 for blue.
  const double dx = 51.0 / 255.0;
  const double n[3] = {-dx * L, 0.0, double(L) * L};
  const double len = std::sqrt(n[0] * n[0] + n[2] * n[2]);
  int r, g, b, a;
  // Column 1 has a neighbour on both sides, so the treatment of the image's edges plays no part.
  ReadBaseImagePixel(&color, 1, 0, &r, &g, &b, &a);
  // The tolerance of 1 covers the dropped fraction and float rounding.
  EXPECT_NEAR(r, (n[0] / len + 1.0) * 127.5, 1.0);
  EXPECT_EQ(g, 127);
  EXPECT_NEAR(b, (n[2] / len + 1.0) * 127.5, 1.0);
  DiscardBaseImage(&color);

  // A coloured image with a non-grey pixel stays as it is.
  auto coloured =
      Make("convert -size 8x8 xc:'rgb(90,90,90)' -fill 'rgb(200,10,10)' -draw 'point 3,3' PNG24:", "col.png");
  ASSERT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, coloured.data(), int(coloured.size()), nullptr, 0, 1, 1.0f, 0),
            0);
  // One coloured pixel is enough to treat the whole file as a finished normal map. The grey pixels
  // keep 0x5A5A5A too, where a height map would have given 0x7F7FFF.
  EXPECT_EQ(Rgb(&color, 3, 3), 0xC80A0Au);
  EXPECT_EQ(Rgb(&color, 0, 0), 0x5A5A5Au);
  DiscardBaseImage(&color);
}

TEST_F(TextureImages, DamagedFilesFailAndEveryAllocationFailureIsClean) {
  auto png = Make("convert -size 300x200 xc:'rgb(10,20,30)'", "c.png");
  auto alphaPng = Make("convert -size 64x64 xc:gray", "a.png");
  const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  BASEIMAGE color, alpha;
  LogSetFolderWide(Wide(temp_->Path()).c_str());
  EXPECT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, junk, sizeof junk, nullptr, 0, 0, 0.1f, 0), -1);
  // The colour image is already decoded when the alpha bytes fail, so this case also checks that
  // it is given back.
  EXPECT_EQ(MV1CreateTextureColorBaseImage(&color, &alpha, png.data(), int(png.size()), junk, sizeof junk, 0, 0.1f, 0),
            -1);
  // One read covers both failures, because LogText ends the log. The two messages tell bad colour
  // bytes from bad alpha bytes.
  const std::string log = LogText();
  LogSetFolderWide(u"");
  EXPECT_NE(log.find("MV1CreateTextureColorBaseImage : Error 1"), std::string::npos);
  EXPECT_NE(log.find("MV1CreateTextureColorBaseImage : Error 2"), std::string::npos);
  EXPECT_EQ(color.pixels, nullptr);
  EXPECT_EQ(alpha.pixels, nullptr);
  // Every allocation in turn fails: -1 (or a result that did without it) and
  // nothing left behind, until the refused allocation is never reached.
  int n = 0, failures = 0;
  // Round n refuses allocation n, counted from 0. The limit of 400 only stops a loop that would
  // never end by itself.
  for (; n < 400; n++) {
    // Counted anew in each round, so a leak is reported for the allocation that caused it.
    const int before = GetLiveBlockCount();
    Memory_FailAllocation(n);
    // Alpha image, height map and half turn are all switched on, so that the sweep also passes
    // through the allocations of these steps.
    const int result = MV1CreateTextureColorBaseImage(&color, &alpha, png.data(), int(png.size()), alphaPng.data(),
                                                      int(alphaPng.size()), 1, 1.0f, 1);
    // Switching the failure off returns what was left of the countdown. Below zero means the
    // refused allocation was reached; otherwise the call needed no more than n allocations.
    const bool reached = Memory_FailAllocation(-1) < 0;
    // Success is possible even after a refused allocation, and the images then belong to the test
    // and must be discarded.
    if (result == 0) {
      DiscardBaseImage(&color);
      DiscardBaseImage(&alpha);
    } else {
      failures++;
      EXPECT_EQ(color.pixels, nullptr);
      EXPECT_EQ(alpha.pixels, nullptr);
    }
    EXPECT_EQ(GetLiveBlockCount(), before) << "allocation " << n;
    // The countdown was not used up, so every allocation the call makes has been refused once and
    // the sweep is complete.
    if (!reached) break;
  }
  // Guards against a sweep that passes without refusing anything that matters.
  EXPECT_GE(failures, 3);
  // Shows that the loop ended by its break and not at the limit.
  EXPECT_LT(n, 400);
}

TEST_F(TextureImages, BuiltInFallbackImagesDecodeToTheirPictures) {
  struct Case {
    const uint8_t* bytes;
    int size;
    uint32_t rgb;
    int alpha;
  } cases[] = {{FallbackTextureImage, 84, 0xFFFFFF, 255}, {FallbackBlackTextureImage, 76, 0x000000, 255}};
  for (const Case& c : cases) {
    const std::string path = temp_->Path() + "/f.tga";
    WriteFile(path, std::vector<uint8_t>(c.bytes, c.bytes + c.size));
    // ImageMagick serves as an independent decoder and writes bare RGBA bytes to its output: 8 x 8
    // pixels of 4 bytes, 256 in all.
    const std::string raw = kvtest::CommandOutput("convert " + path + " -depth 8 rgba:-");
    ASSERT_EQ(raw.size(), 8u * 8u * 4u);
    for (size_t i = 0; i < 64; i++) {
      const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i * 4;
      EXPECT_EQ(uint32_t(p[0] << 16 | p[1] << 8 | p[2]), c.rgb);
      EXPECT_EQ(p[3], c.alpha);
    }
  }
}

TEST_F(TextureImages, BuffersCannotBeRebuiltBeforeTheModelSystemStarts) {
  // The test means something only while the model handles are not set up, so this is checked
  // first.
  ASSERT_EQ(HandleManagers[KV_HANDLEKIND_MODELBASE].SetUp, 0);
  const int flushes = ModelTest_DrawStateFlushCount();
  // Rebuilding needs a running model system and fails, while releasing has nothing to do and
  // succeeds. The flush count shows that both return before touching the draw state.
  EXPECT_EQ(MV1_RebuildAllVertexBuffers(0), -1);
  EXPECT_EQ(MV1_ReleaseAllVertexBuffers(), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);
}

// ---------------------------------------------------------------- paths only

TEST_F(ModelLoad, PathsOnlyReadsNothingAndGivesRelativePaths) {
  // The outputs start with values the call must not leave behind, so the nulls and zeros checked
  // below prove that it wrote them.
  void* colorImage = reinterpret_cast<void*>(1);
  void* alphaImage = reinterpret_cast<void*>(1);
  int colorSize = 5, alphaSize = 5, graph = 0, semi = 7, fallback = 7;
  char *colorA = nullptr, *alphaA = nullptr;
  WCHAR *colorW = nullptr, *alphaW = nullptr;
  const std::u16string folder = Wide(temp_->Path());
  const std::u16string color = folder + u"/tex/skin.png";
  const std::u16string alpha = folder + u"/tex/skin_mask.png";
  // The texture files are never created in the temporary folder. Success therefore shows that
  // their paths were worked out without opening them.
  ASSERT_EQ(MV1_ReadTextureImages(&colorImage, &colorSize, &alphaImage, &alphaSize, &graph, &semi, &fallback, &colorA,
                                  &alphaA, &colorW, &alphaW, color.c_str(), alpha.c_str(), folder.c_str(), 0, 0.1f, 0,
                                  0, nullptr, 0, 1, 1, 0),
            0);
  EXPECT_EQ(colorImage, nullptr);
  EXPECT_EQ(alphaImage, nullptr);
  // No graph is made in this mode, and 0 stands for that; a failed load gives -1 instead, as the
  // next test shows.
  EXPECT_EQ(graph, 0);
  EXPECT_EQ(semi, 0);
  EXPECT_EQ(fallback, 0);
  ASSERT_NE(colorW, nullptr);
  // The file layer writes relative paths with its own separator.
  EXPECT_EQ(std::u16string(colorW), u"tex\\skin.png");
  EXPECT_EQ(std::string(colorA), "tex\\skin.png");
  EXPECT_EQ(std::u16string(alphaW), u"tex\\skin_mask.png");
  // The four path strings are allocated by the call and belong to the caller. The fixture does not
  // free them.
  TrackedFree(colorA), TrackedFree(alphaA), TrackedFree(colorW), TrackedFree(alphaW);
}

// Which files the texture loader asks the callbacks for, in order.
std::vector<std::string>& Requested() {
  static std::vector<std::string> paths;
  return paths;
}
// Refusing every read sends the loader on to its next candidate, so one call records the whole
// list.
int RecordingRead(const char* path, void**, int*, void*) {
  Requested().push_back(path);
  return -1;
}

TEST_F(ModelLoad, TheFilesATextureLooksFor) {
  ModelFileReadCallbacks callbacks{RecordingRead, nullptr, nullptr};
  // The loader tries the path as given, then a ".bin" beside a ".bmp" in any letter case, then the
  // alpha name with "_a" before the extension. A dot counts as an extension only behind the last
  // separator: "a/b.c/tex" becomes "a/b.c/tex_a", not "a/b_a.c/tex".
  struct Case {
    const char16_t* color;
    std::vector<std::string> expected;
  } cases[] = {
      {u"dir/tex.png", {"dir/tex.png", "dir/tex_a.png"}},
      {u"dir/tex.BMP", {"dir/tex.BMP", "dir/tex.bin", "dir/tex_a.BMP"}},
      {u"dir/tex.bMp", {"dir/tex.bMp", "dir/tex.bin", "dir/tex_a.bMp"}},
      {u"a/b.c/tex", {"a/b.c/tex", "a/b.c/tex_a"}},
      {u"c:tex", {"c:tex", "c:tex_a"}},
      {u"dir\\tex", {"dir\\tex", "dir\\tex_a"}},
  };
  for (const Case& c : cases) {
    // The list is shared by all cases, so it has to start empty for each.
    Requested().clear();
    void *colorImage = nullptr, *alphaImage = nullptr;
    int colorSize = 0, alphaSize = 0, graph = 0, semi = 0, fallback = 0;
    // Without a device the graph cannot be made: the load fails after its reads.
    EXPECT_EQ(MV1_ReadTextureImages(&colorImage, &colorSize, &alphaImage, &alphaSize, &graph, &semi, &fallback, nullptr,
                                    nullptr, nullptr, nullptr, c.color, nullptr, nullptr, 0, 0.1f, 0, 0, &callbacks,
                                    0, 1, 0, 0),
              -1);
    EXPECT_EQ(Requested(), c.expected);
    // A failed load hands back no image to free and marks the graph with -1.
    EXPECT_EQ(colorImage, nullptr);
    EXPECT_EQ(graph, -1);
  }
}

}  // namespace
