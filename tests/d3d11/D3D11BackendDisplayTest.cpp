// The Direct3D 11 back end started by the library on the GL stand-in in a
// real window (Xvfb in scripts/test): what it logs while it chooses formats,
// what a clear and present show on the X server (read back with xwd, an
// independent X client), and that shut-down leaves no object alive.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "../directx/FakeDirectX.h"
#include "../graphics/GraphicsTestSupport.h"
#include "KvDraw3D.h"
#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowState.h"
#include "KvWindowToolBar.h"
#include "d3d11/D3D11TestHooks.h"
#include "user32/User32.h"

namespace {

using kvtest::ScreenDump;

// Encodes each UTF-16 unit by itself as one to three bytes, because the log is searched as raw
// UTF-8. For example 画 (U+753B) becomes E7 94 BB. Surrogate pairs are not joined, so the expected
// texts must stay within the Basic Multilingual Plane.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The library keeps its state in process-wide globals, so the fixture puts them back both before
// and after each test. A test makes its settings and installs its hooks first, then calls Start,
// then checks globals, the log or pixels read from the X server.
class D3D11BackendDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, but TearDown still runs. Everything TearDown touches
    // must therefore cope with a SetUp that stopped here, which is why the directory is optional
    // and the leak-check switch has a flag.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    // Mesa reads this variable when a GL context is made, so it has to be set before the library
    // starts.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(KV_SANITIZED)
    // The GLX driver a window's GL context loads keeps blocks of its own and
    // is unloaded before the leak check runs: these tests leave them out.
    __lsan_disable();
    lsanDisabled_ = true;
#endif
    temp_.emplace("kvd3d11backend");
    // A log another test left open is closed: this test reads its own.
    LogStop();
    LogSetFolderWide(u"");
    UsePrivateWindowDirectory();
    GraphicsSystem = GraphicsSystemState{};
    // The adapter table is listed once a process, with its log lines: each
    // test starts from an unlisted table, as the first start of a process.
    D3D11Adapters = D3D11AdapterTable{};
    // Clears the hooks for hidden formats, a capped feature level and refused devices. The tests
    // that set them do not undo them, so the reset also stands in TearDown.
    d3d11::D3D11_TestReset();
    ChangeWindowMode(1);
    SetVSyncWait(0);
  }
  void TearDown() override {
    // Shut-down comes before the resets below: the library still needs its state to release its
    // objects, and SetD3D11MinFeatureLevel returns -1 while the library runs.
    if (IsLibraryRunning()) LibraryShutdown();
    d3d11::D3D11_TestReset();
    SetD3D11MinFeatureLevel(0);
    // Written directly as well, so the next test starts from 0 whatever the setter returned.
    D3D11Settings.minFeatureLevel = 0;
    GraphicsSystem = GraphicsSystemState{};
    SetWindowScale(1.0, 1.0);
    SetWindowResizable(0, 0);
    LogStop();
    LogSetFolderWide(u"");
    // The directory goes only after LogStop has closed the log.
    temp_.reset();
#if defined(KV_SANITIZED)
    // The sanitizer ends the process on an enable without a matching disable, so this runs only if
    // SetUp got as far as disabling.
    if (lsanDisabled_) __lsan_enable();
#endif
  }
  // A failed ASSERT in here leaves only this function, not the test that called it. The tests
  // therefore check Backend.kind straight afterwards.
  void Start() {
    ASSERT_EQ(LibraryStartup(), 0);
    // Gives the window's pending messages a chance to be handled before its position is read.
    for (int i = 0; i < 10; ++i) PumpMessages();
    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    // ExpectClient adds this origin to its client coordinates. A test that moves or resizes the
    // window has to store a fresh one.
    origin_ = origin;
  }
  // Closes the log before reading it, so call this only once everything to be checked has been
  // logged. Streamed into an ASSERT message it runs only when that assertion fails.
  static std::string LogText() {
    LogStop();
    std::ifstream in("Log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Every line appears, in this order.
  static void ExpectInOrder(const std::string& log, const std::vector<std::u16string>& lines) {
    size_t at = 0;
    for (const std::u16string& line : lines) {
      std::string text = Utf8(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();  // the log ends its lines in CR LF
      // Each search starts after the previous match, so a text that is present but too early
      // counts as missing. An entry may be just the beginning of a logged line.
      size_t found = log.find(text, at);
      ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << Utf8(line);
      // Moves one byte past the start of the match, enough to keep two equal entries from matching
      // the same place.
      at = found + 1;
    }
  }
  // Samples a grid instead of every pixel. With 160 x 120 and a step of 9, x runs from 0 to 153
  // and y from 0 to 117, which is 252 samples. The dump covers the whole root window, so client
  // positions are shifted by origin_.
  void ExpectClient(const char* what, int width, int height, int step, uint32_t rgb) {
    ScreenDump screen;
    ASSERT_TRUE(screen.Take()) << "xwd -root";
    for (int y = 0; y < height; y += step) {
      for (int x = 0; x < width; x += step) {
        ASSERT_EQ(screen.Rgb(origin_.x + x, origin_.y + y), rgb)
            << what << ": X server at " << x << "," << y << " of the client at " << origin_.x << "," << origin_.y;
      }
    }
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  POINT origin_{};
  bool lsanDisabled_ = false;
};

TEST_F(D3D11BackendDisplay, StartsLogsItsChoicesClearsPresentsAndLeavesNothingAlive) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11) << LogText();
  EXPECT_EQ(GraphicsSystem.hardwareRendering, 1);
  EXPECT_EQ(GraphicsSystem.maxTextureSize, 16384);
  EXPECT_EQ(GraphicsSystem.renderTargetSlotCount, 8);
  char os[256] = {}, api[256] = {}, cpu[256] = {}, driver[256] = {}, device[256] = {};
  int mhz = 0;
  double freeMemory = 0, totalMemory = 0, a = 0, b = 0;
  GetMachineInfo(os, api, cpu, &mhz, &freeMemory, &totalMemory, driver, device, &a, &b);
  EXPECT_STREQ(api, "DirectX 11");

  SetClearColor(0x30, 0x80, 0xC0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  // The three clear components read as 0xRRGGBB: 0x30, 0x80, 0xC0 gives 0x3080C0. The second clear
  // uses another colour, so a frame left over from the first present cannot pass.
  ExpectClient("clear", 160, 120, 9, 0x3080C0u);
  SetClearColor(0xF0, 0x10, 0x20, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  ExpectClient("second clear", 160, 120, 9, 0xF01020u);

  // Shut down inside the test, not in TearDown, so that the live counts and the lines logged
  // during shut-down can be checked.
  LibraryShutdown();
  for (int kind = 0; kind < KV_D3D11_LIVE_KINDS; ++kind) EXPECT_EQ(DirectX.D3D11LiveCounts[kind], 0) << kind;
  EXPECT_EQ(DirectX.Device11, nullptr);

  std::string log = LogText();
  // Entries that stop before a format name accept whatever the device offers, as for DXT1 or BC7.
  // DXT2 and DXT4 must be reported as unusable, and the remaining formats are fixed by name.
  ExpectInOrder(log, {
                         u"IDXGIAdapter を列挙\n",
                         u"\tAdapter No.0 Desc:",
                         u"\t\tOutput Device No.0 Name:",
                         u"Graphics Device:",
                         u"画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
                         u"16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です",
                         u"24bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です",
                         u"32bit Zバッファフォーマットは DXGI_FORMAT_D32_FLOAT です",
                         u"16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です",
                         u"32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です",
                         u"アルファ付き 16bit カラーフォーマットは DXGI_FORMAT_B4G4R4A4_UNORM です",
                         u"アルファ付き 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
                         u"アルファテスト用 16bit カラーフォーマットは DXGI_FORMAT_B5G5R5A1_UNORM です",
                         u"アルファテスト用 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
                         u"ＤＸＴ１テクスチャフォーマットは",
                         u"ＤＸＴ２テクスチャフォーマットは使えません",
                         u"ＤＸＴ３テクスチャフォーマットは",
                         u"ＤＸＴ４テクスチャフォーマットは使えません",
                         u"ＤＸＴ５テクスチャフォーマットは",
                         u"BC7_UNORM テクスチャフォーマットは",
                         u"BC7_UNORM_SRGB テクスチャフォーマットは",
                         u"ABGR 整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_UNORM です",
                         u"ABGR 浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_FLOAT です",
                         u"ABGR 浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32B32A32_FLOAT です",
                         u"１チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8_UNORM です",
                         u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32_FLOAT です",
                         u"描画用 32bit カラーフォーマットは",
                         u"描画用アルファ付き 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
                         u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは",
                         u"使用する機能レベル:D3D_FEATURE_LEVEL_11_0\n",
                         u"同時にレンダリングできるバッファの数:8\n",
                         u"最大テクスチャサイズ　幅:16384 高さ:16384\n",
                         u"標準描画用の頂点バッファの作成.... 成功\n",
                         u"シェーダーコード関係の初期化.... 成功\n",
                         u"画像の単純転送処理の初期化... 成功\n",
                     });
  // Shut-down names objects that are still alive in the log, so none of these type names may turn
  // up anywhere in it.
  for (const char* kind : {"ID3D11Buffer :", "ID3D11Texture2D :", "ID3D11ShaderResourceView :",
                           "ID3D11RenderTargetView :", "ID3D11DepthStencilView :", "ID3D11InputLayout :"}) {
    EXPECT_EQ(log.find(kind), std::string::npos) << "a live object was logged: " << kind;
  }
}

TEST_F(D3D11BackendDisplay, HiddenDepthFormatsFallBackToSixteenBitsAndMissingBc7IsLogged) {
  // Formats are chosen during start-up, so the hooks have to be in place before Start.
  d3d11::D3D11_TestHideFormat(DXGI_FORMAT_D24_UNORM_S8_UINT, true);
  d3d11::D3D11_TestHideFormat(DXGI_FORMAT_D32_FLOAT, true);
  d3d11::D3D11_TestHideFormat(DXGI_FORMAT_BC7_UNORM, true);
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  EXPECT_EQ(Graphics_D3D11_FormatOfTexture(17), static_cast<uint32_t>(DXGI_FORMAT_R8G8B8A8_UNORM));
  // Entry 1 serves 24-bit depth and entry 2 serves 32-bit depth. With both preferred formats
  // hidden, each ends at D16, and the log lines checked below say the same.
  EXPECT_EQ(D3D11Backend.depthStencilFormats[1], static_cast<uint32_t>(DXGI_FORMAT_D16_UNORM));
  EXPECT_EQ(D3D11Backend.depthStencilFormats[2], static_cast<uint32_t>(DXGI_FORMAT_D16_UNORM));
  LibraryShutdown();
  std::string log = LogText();
  ExpectInOrder(log, {u"24bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です",
                      u"32bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です",
                      u"BC7_UNORM テクスチャフォーマットは使えません\n"});
}

TEST_F(D3D11BackendDisplay, ALevelCappedAtNineOneReportsItsSmallerCapabilities) {
  d3d11::D3D11_TestCapFeatureLevel(D3D_FEATURE_LEVEL_9_1);
  // The hook limits what the device offers, while this lowers the minimum the library asks for.
  // Both are set before Start because the setter is refused later.
  ASSERT_EQ(SetD3D11MinFeatureLevel(D3D_FEATURE_LEVEL_9_1), 0);
  // Set to 1 beforehand so that the 0 expected after start-up proves the value was cleared, not
  // merely never set.
  D3D11Backend.modelShading = 1;
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  EXPECT_EQ(D3D11Settings.featureLevel, D3D_FEATURE_LEVEL_9_1);
  EXPECT_EQ(GraphicsSystem.maxTextureSize, 2048);
  EXPECT_EQ(GraphicsSystem.maxPrimitiveCount, 0xFFFF);
  EXPECT_EQ(GraphicsSystem.renderTargetSlotCount, 1);
  EXPECT_EQ(Graphics_D3D11_VertexColorsBGRA(), 0);
  EXPECT_EQ(D3D11Backend.modelShading, 0);
  EXPECT_EQ(Graphics_D3D11_GetShaderModel(), 200);
  // Settings made before start-up are refused while the library runs.
  EXPECT_EQ(SetD3D11MinFeatureLevel(0), -1);
  EXPECT_EQ(SetD3D11UseWarp(1), -1);
}

TEST_F(D3D11BackendDisplay, ARefusedDeviceReleasesEverythingAndFallsBack) {
  // LibraryStartup still has to succeed, since Start asserts it: a refused device moves the
  // library on to the next back end instead of failing the start.
  d3d11::D3D11_TestRefuseDevices(true);
  SetScreenMode(160, 120, 32, 0);
  Start();
  // The next back end of the chain, Direct3D 9, takes over.
  EXPECT_EQ(Backend.kind, KV_BACKEND_D3D9);
  EXPECT_EQ(DirectX.Device11, nullptr);
  EXPECT_EQ(DirectX.Factory, nullptr);
  // Even the main window's target must be gone, along with the factory and every counted object,
  // before the other back end takes over.
  EXPECT_EQ(D3D11Backend.targetCount, 0);
  for (int kind = 0; kind < KV_D3D11_LIVE_KINDS; ++kind) EXPECT_EQ(DirectX.D3D11LiveCounts[kind], 0) << kind;
}

// A few small windows for output targets.
class Windows {
 public:
  // Places the windows at x = 10, 50, 90 and so on. At 32 pixels wide and 40 apart they do not
  // overlap. A window that could not be created is stored as null, so list always has count
  // entries.
  explicit Windows(int count) {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = kClass;
    registered_ = user32::RegisterClassExW(&info) != 0;
    for (int i = 0; i < count; ++i) {
      HWND w = user32::CreateWindowExW(0, kClass, u"target", WS_POPUP, 10 + 40 * i, 10, 32, 24, nullptr, nullptr,
                                       nullptr, nullptr);
      // Shown without activation, so the main window is not pushed out of the active state.
      user32::ShowWindow(w, SW_SHOWNOACTIVATE);
      list.push_back(w);
    }
  }
  // Windows go before their class, because a class cannot be unregistered while a window of it
  // exists. Null entries are skipped.
  ~Windows() {
    for (HWND w : list) {
      if (w != nullptr) user32::DestroyWindow(w);
    }
    if (registered_) user32::UnregisterClassW(kClass, nullptr);
  }
  // Public so that a test which destroys a window itself can set its entry to null and keep the
  // destructor from destroying it again.
  std::vector<HWND> list;

 private:
  static constexpr const char16_t* kClass = u"KvD3D11TargetTest";
  bool registered_ = false;
};

TEST_F(D3D11BackendDisplay, OutputTargetsTakeTheRightFreeIndex) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  Windows windows(5);
  const std::vector<HWND>& w = windows.list;
  // Target 0 is the main window; open 1, 2 and 3.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Graphics_D3D11_OutputTarget_Open(w[i], 0), i + 1);
  // A window that already has a target gets its existing index back and takes no second record.
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(w[1], 0), 2) << "the same window twice";
  // In use 0, 2, 3 (1 free): a new window takes 1.
  ASSERT_EQ(Graphics_D3D11_OutputTarget_Close(nullptr, 1), 0);
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(w[3], 0), 1);
  // In use 0, 1, 3 (2 and 4 free): 2.
  ASSERT_EQ(Graphics_D3D11_OutputTarget_Close(nullptr, 2), 0);
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(w[4], 0), 2);
  // In use 0 and 3 (1 and 2 free): the last free index before the last in use, 2.
  ASSERT_EQ(Graphics_D3D11_OutputTarget_Close(w[3], -1), 0);
  // The call above closed by window with index -1; w[3] had taken index 1. This one closes by
  // index with a null window. Only 0 and 3 remain in use.
  ASSERT_EQ(Graphics_D3D11_OutputTarget_Close(nullptr, 2), 0);
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(w[2], 0), 3) << "still open";
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(w[4], 0), 2);
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Close(nullptr, 1), -1) << "not in use";
  // An index beyond the target table is refused, not used to reach into it.
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Close(nullptr, 300), -1);

  // A destroyed window's target is freed by the next open.
  int before = D3D11Backend.targetCount;
  // This window holds target 2. Freeing 2 and adding 1 leaves the count at 3. The new index is 1,
  // although with 1 and 2 both free the choice further up was 2.
  user32::DestroyWindow(windows.list[4]);
  windows.list[4] = nullptr;
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(w[0], 0), 1);
  EXPECT_EQ(D3D11Backend.targetCount, before);
  EXPECT_EQ(D3D11Backend.targets[2].inUse, 0);

  // A size of zero is refused and the buffer stays as it was.
  UINT width = D3D11Backend.targets[0].backBufferDesc.Width;
  // Either dimension alone being zero is enough for the refusal, so both are tried.
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Resize(0, 0, 50), -1);
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Resize(0, 50, 0), -1);
  EXPECT_EQ(D3D11Backend.targets[0].backBufferDesc.Width, width);
  EXPECT_NE(D3D11Backend.targets[0].backBuffer, nullptr);

  // Selecting a second window makes the sub back buffer first.
  Graphics_D3D11_SubBackBuffer_Release();
  // The sub back buffer was released just above, so a texture found afterwards was made by this
  // call. w[1] lost its target earlier, so selecting it also has to open a new one.
  ASSERT_EQ(Graphics_D3D11_SelectOutputWindow(w[1], 1.0, 1.0), 0);
  EXPECT_NE(D3D11Backend.sub.texture, nullptr);
  EXPECT_GT(D3D11Backend.currentTarget, 0);
  EXPECT_EQ(D3D11Backend.targets[D3D11Backend.currentTarget].window, w[1]);
  // A null window selects the main window again, which is target 0.
  ASSERT_EQ(Graphics_D3D11_SelectOutputWindow(nullptr, 1.0, 1.0), 0);
  EXPECT_EQ(D3D11Backend.currentTarget, 0);
  // A handle that belongs to no window is refused.
  EXPECT_EQ(Graphics_D3D11_SelectOutputWindow(reinterpret_cast<HWND>(0x7777), 1.0, 1.0), -1);
}

TEST_F(D3D11BackendDisplay, AllTargetsInUseRefuseAnotherWindow) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  Windows windows(1);
  // The other 255 records stand for live windows (the main window's).
  D3D11BackendState& b = D3D11Backend;
  for (int i = 1; i < KV_D3D11_OUTPUT_TARGETS; ++i) {
    b.targets[i].inUse = 1;
    // The records need a live window, because opening a target frees those whose window has been
    // destroyed, which would make room again.
    b.targets[i].window = GetAppWindow();
  }
  b.targetCount = KV_D3D11_OUTPUT_TARGETS;
  EXPECT_EQ(Graphics_D3D11_OutputTarget_Open(windows.list[0], 0), -1);
  // The filled-in records own no swap chain or buffers. They are blanked and the count set back to
  // 1, so that shut-down finds only the main target.
  for (int i = 1; i < KV_D3D11_OUTPUT_TARGETS; ++i) b.targets[i] = D3D11OutputTarget{};
  b.targetCount = 1;
}

// Presents counted by the swap chain of the current target.
UINT PresentCount() {
  // Stays 0 when there is no swap chain or it lacks the newer interface. The reference
  // QueryInterface hands out is released again, so counting does not keep the chain alive.
  UINT count = 0;
  IDXGISwapChain1* chain = nullptr;
  IDXGISwapChain* swap = D3D11Backend.targets[D3D11Backend.currentTarget].swapChain;
  if (swap != nullptr && swap->QueryInterface(IID_IDXGISwapChain1, reinterpret_cast<void**>(&chain)) == S_OK) {
    chain->GetLastPresentCount(&count);
    chain->Release();
  }
  return count;
}

TEST_F(D3D11BackendDisplay, PresentingSkipsAnEmptyDisplayAreaAndAPausedWindow) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  UINT before = PresentCount();
  ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
  // One present raises the count by exactly one. The later checks against the same number rely on
  // this to show that nothing more was presented.
  EXPECT_EQ(PresentCount(), before + 1);

  GraphicsSystemState& g = GraphicsSystem;
  g.graphDisplayAreaSet = 1;
  // Left 100 lies right of right 50, and top and bottom are reversed too, so the area is empty.
  // The call must report -1.
  g.graphDisplayArea = RECT{100, 100, 50, 50};
  EXPECT_EQ(Graphics_D3D11_PresentFrame(), -1);
  // The screen is 160 wide and this area starts at 170, so nothing of it remains on the screen.
  g.graphDisplayArea = RECT{170, 10, 200, 50};  // wholly right of the screen
  EXPECT_EQ(Graphics_D3D11_PresentFrame(), -1);
  g.graphDisplayAreaSet = 0;
  EXPECT_EQ(PresentCount(), before + 1);

  WindowSystemStateRecord& w = WindowSystemState;
  // SetUp does not reset the window state, so the old values are saved here and put back at the
  // end.
  int active = w.active, loaded = w.pauseImageLoaded;
  w.active = 0;
  w.pauseImageLoaded = 1;
  // A paused window is not an error: the result is 0, unlike the -1 for an empty area, yet no
  // frame is presented.
  EXPECT_EQ(Graphics_D3D11_PresentFrame(), 0);
  EXPECT_EQ(PresentCount(), before + 1) << "an inactive window with a pause image shows no frame";
  w.active = active;
  w.pauseImageLoaded = loaded;
}

TEST_F(D3D11BackendDisplay, AnInPlaceSizeChangeKeepsTheDeviceAndRemakesTheScreenObjects) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  ASSERT_EQ(PresentScreen(), 0);
  ASSERT_NE(D3D11Backend.sub.texture, nullptr);
  // With this at 0 the size change has to work on the running device. The pointers kept below show
  // whether device, constant buffer and swap chain are still the same objects.
  SetResetGraphicsOnModeChange(0);
  IUnknown* device = DirectX.Device11;
  D3D11ConstBuffer* buffer = D3D11Backend.libraryBuffers[0];
  IDXGISwapChain* chain = D3D11Backend.targets[0].swapChain;
  ASSERT_EQ(SetScreenMode(200, 150, 32, 0), 0);
  EXPECT_EQ(DirectX.Device11, device);
  EXPECT_EQ(D3D11Backend.libraryBuffers[0], buffer);
  EXPECT_EQ(D3D11Backend.targets[0].swapChain, chain);
  EXPECT_EQ(D3D11Backend.targets[0].backBufferDesc.Width, 200u);
  EXPECT_EQ(D3D11Backend.targets[0].backBufferDesc.Height, 150u);
  EXPECT_EQ(D3D11Backend.depthWidth, 200);
  EXPECT_EQ(D3D11Backend.depthHeight, 150);
  EXPECT_EQ(D3D11Backend.sub.width, 200);
  EXPECT_EQ(D3D11Backend.sub.height, 150);
  SetClearColor(0x40, 0x50, 0x60, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  // ExpectClient works from origin_, which still holds the position read at start-up.
  origin_ = origin;
  // The window keeps its size; presenting fits the swap chain to it again.
  RECT client{};
  WinApi.GetClientRect(GetAppWindow(), &client);
  ExpectClient("after the change", client.right, client.bottom, 13, 0x405060u);
  // Switched back on by hand, as TearDown does not call this setter.
  SetResetGraphicsOnModeChange(1);
}

// The left half of the screen (x 0-79) drawn red through the common vertex
// buffer in vertex format 0 (screen pixels, colours as B, G, R, A) over a
// blue clear.
void DrawLeftHalfRed(int width, int height) {
  SetClearColor(0, 0, 255, 0);
  ASSERT_EQ(ClearScreen(), 0);
  struct Vertex {
    float x, y, z, w;
    // In B, G, R, A order the bytes 0, 0, 255, 255 are opaque red.
    uint8_t bgra[4];
  };
  const float half = static_cast<float>(width / 2), bottom = static_cast<float>(height);
  // Strip order: top left, top right, bottom left, bottom right. Vertices 0-1-2 and 1-2-3 make the
  // two triangles. At 160 x 120 the quad ends at x = 80 and y = 120.
  const Vertex quad[4] = {{0, 0, 0, 1, {0, 0, 255, 255}},
                          {half, 0, 0, 1, {0, 0, 255, 255}},
                          {0, bottom, 0, 1, {0, 0, 255, 255}},
                          {half, bottom, 0, 1, {0, 0, 255, 255}}};
  // The device is prepared for drawing before the vertices are sent; the present at the end makes
  // the result visible to the X server.
  Graphics_D3D11_PrepareDraw(0);
  ASSERT_EQ(Graphics_D3D11_SharedBuffer_Draw(0, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, quad, 4, 1), 0);
  ASSERT_EQ(PresentScreen(), 0);
}

// Blends two 0xRRGGBB colours channel by channel: t = 0 gives a, t = 1 gives b. Red and blue at
// 0.25 give 191.25 and 63.75, rounded to 0xBF0040.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    double v = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
    out |= static_cast<uint32_t>(std::lround(v)) << shift;
  }
  return out;
}

// Compares each channel separately, with the tolerance included: at 2, 0xC10040 is near 0xBF0040
// but 0xC20040 is not. The casts to int keep a negative difference from wrapping round.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

TEST_F(D3D11BackendDisplay, ACommonBufferQuadShowsAtItsPixels) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  DrawLeftHalfRed(160, 120);
  ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  for (int y = 0; y < 120; y += 7) {
    for (int x = 0; x < 160; x += 3) {
      // With a step of 3 the samples beside the edge are x = 78, which must be red, and x = 81,
      // which must be blue.
      ASSERT_EQ(screen.Rgb(origin_.x + x, origin_.y + y), x < 80 ? 0xFF0000u : 0x0000FFu) << x << ", " << y;
    }
  }
}

TEST_F(D3D11BackendDisplay, TwiceTheWindowScaleStretchesTheScreenSmoothly) {
  // The client is 320 x 240 and each screen pixel covers 2 x 2; at the edge
  // the bilinear filter mixes the neighbours 3:1.
  SetWindowScale(2.0, 2.0);
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  RECT client{};
  WinApi.GetClientRect(GetAppWindow(), &client);
  ASSERT_EQ(client.right, 320);
  ASSERT_EQ(client.bottom, 240);
  DrawLeftHalfRed(160, 120);
  ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  const POINT& o = origin_;
  for (int y = 0; y < 240; y += 11) {
    EXPECT_EQ(screen.Rgb(o.x + 40, o.y + y), 0xFF0000u) << y;
    // The centre of window pixel 157 falls at screen position 78.75, between the texel centres
    // 78.5 and 79.5. Both are red, so the colour must be exact.
    EXPECT_EQ(screen.Rgb(o.x + 157, o.y + y), 0xFF0000u) << y;
    // Pixel 159 has its centre at 79.75, a quarter of the way from the red texel centre 79.5 to
    // the blue one at 80.5, hence 0.25 blue. The tolerance of 2 allows for the filter's rounding.
    EXPECT_TRUE(Near(screen.Rgb(o.x + 159, o.y + y), Mix(0xFF0000u, 0x0000FFu, 0.25), 2))
        << std::hex << screen.Rgb(o.x + 159, o.y + y);
    // Pixel 160 has its centre at 80.25, three quarters of the way to the blue texel.
    EXPECT_TRUE(Near(screen.Rgb(o.x + 160, o.y + y), Mix(0xFF0000u, 0x0000FFu, 0.75), 2))
        << std::hex << screen.Rgb(o.x + 160, o.y + y);
    // Pixel 162 maps to 81.25, between two blue texels, so the colour is pure again.
    EXPECT_EQ(screen.Rgb(o.x + 162, o.y + y), 0x0000FFu) << y;
    EXPECT_EQ(screen.Rgb(o.x + 300, o.y + y), 0x0000FFu) << y;
  }
}

TEST_F(D3D11BackendDisplay, ANarrowedWindowShowsTheScreenCroppedNotSqueezed) {
  SetScreenMode(160, 120, 32, 0);
  SetWindowResizable(1, 0);  // the user may size it; the screen is not stretched
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  // The window loses 60 pixels of width, as a drag of its border would.
  HWND window = GetAppWindow();
  RECT outer{};
  ASSERT_TRUE(WinApi.GetWindowRect(window, &outer));
  // Taking 60 off the outer width takes the same 60 off the client, 160 to 100, since the border
  // keeps its size.
  ASSERT_TRUE(WinApi.SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left - 60, outer.bottom - outer.top,
                                  SWP_NOMOVE | SWP_NOZORDER));
  // X sizes the window: drawn until the X server shows the narrowed client's
  // right edge in the clear colour (a loaded machine takes a while).
  RECT client{};
  POINT origin{0, 0};
  ScreenDump screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    PumpMessages();
    WinApi.GetClientRect(window, &client);
    // In a do-while loop continue goes to the condition, so the deadline still counts while the
    // client has not reached its new width.
    if (client.right != 100) continue;
    DrawLeftHalfRed(160, 120);
    origin = POINT{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(window, &origin));
    ASSERT_TRUE(screen.Take());
    // Blue at 99 shows the frame has arrived, and something else at 100 shows the client really
    // ends there. One test alone could be met by the old, wider window.
    if (screen.Rgb(origin.x + 99, origin.y + 60) == 0x0000FFu && screen.Rgb(origin.x + 100, origin.y + 60) != 0x0000FFu)
      break;
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(client.right, 100);
  for (int y = 0; y < 120; y += 7) {
    for (int x = 0; x < 100; x += 3) {
      // Red must still end at x = 80. Had the 160 pixels been squeezed into 100, the edge would
      // lie at x = 50.
      ASSERT_EQ(screen.Rgb(origin.x + x, origin.y + y), x < 80 ? 0xFF0000u : 0x0000FFu) << x << ", " << y;
    }
  }
}

TEST_F(D3D11BackendDisplay, PresentsWaitForTheVerticalBlankOnlyWhenAskedTo) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  // A recording swap chain stands in for the main target's for two presents.
  Fake_IDXGISwapChain fake;
  // A reference to the pointer inside the target, so assigning to chain swaps the object
  // PresentFrame uses.
  IDXGISwapChain*& chain = D3D11Backend.targets[0].swapChain;
  IDXGISwapChain* real = chain;
  chain = &fake;
  GraphicsSystemState& g = GraphicsSystem;
  const int noVSync = g.noVSync;
  g.noVSync = 1;
  EXPECT_EQ(Graphics_D3D11_PresentFrame(), 0);
  g.noVSync = 0;
  EXPECT_EQ(Graphics_D3D11_PresentFrame(), 0);
  g.noVSync = noVSync;
  // The real chain has to return before fake leaves scope; otherwise shut-down would find a
  // pointer to a dead local object.
  chain = real;
  std::vector<double> intervals;
  for (const FakeCall& call : fake.Calls) {
    // The first argument of Present is the sync interval: 0 shows the frame at once, 1 waits for
    // the next vertical blank. The expected list follows the order of the two calls.
    if (call.Method == std::string("Present")) intervals.push_back(call.Args[0]);
  }
  EXPECT_EQ(intervals, (std::vector<double>{0, 1}));
}

TEST_F(D3D11BackendDisplay, ARestoreRemakesTheDeviceAndKeepsTheSecondFogRange) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  SetResetGraphicsOnModeChange(0);
  // Set through the state cache before the restore, so the check below shows that the range
  // outlives the old device.
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2StartEnd(12.5f, 80.0f), 0);
  EXPECT_EQ(Graphics_D3D11_ResetScreenMode(0, -1, -1, -1, -1), 0);
  ASSERT_NE(DirectX.Device11, nullptr);
  EXPECT_NE(D3D11Backend.targets[0].swapChain, nullptr);
  // Exact comparison is fitting: 12.5 and 80 have exact float values and are only carried over,
  // not calculated.
  EXPECT_EQ(D3D11State.fog2Start, 12.5f);
  EXPECT_EQ(D3D11State.fog2End, 80.0f);
  SetClearColor(0x20, 0x60, 0xA0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  ExpectClient("after the restore", 160, 120, 11, 0x2060A0u);
  SetResetGraphicsOnModeChange(1);
}

TEST_F(D3D11BackendDisplay, SwitchingToFullScreenAndBackRebuildsTheSwapChainAndKeepsPresenting) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  ASSERT_EQ(PresentScreen(), 0);
  // Each switch's swap chain is held here, so a new one cannot take its address.
  std::vector<IDXGISwapChain*> held;
  // Takes an extra reference on the main target's current swap chain and returns its plain
  // pointer, or null if there is none. The references collected in held are given back at the end
  // of the test.
  auto hold = [&held]() {
    IDXGISwapChain* chain = D3D11Backend.targets[0].swapChain;
    if (chain != nullptr) {
      chain->AddRef();
      held.push_back(chain);
    }
    return chain;
  };
  IDXGISwapChain* windowed = hold();
  ASSERT_NE(windowed, nullptr);
  EXPECT_TRUE(D3D11Backend.targets[0].swapChainDesc.Windowed);
  ASSERT_EQ(ChangeWindowMode(0), 0);
  for (int i = 0; i < 10; ++i) PumpMessages();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  IDXGISwapChain* fullScreen = hold();
  ASSERT_NE(fullScreen, nullptr);
  EXPECT_NE(fullScreen, windowed) << "the switch to full screen made a new swap chain";
  SetClearColor(0x70, 0x10, 0x30, 0);
  ASSERT_EQ(ClearScreen(), 0);
  EXPECT_EQ(PresentScreen(), 0);
  ASSERT_EQ(ChangeWindowMode(1), 0);
  for (int i = 0; i < 10; ++i) PumpMessages();
  IDXGISwapChain* back = hold();
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, fullScreen) << "the switch back made a new swap chain";
  // Also compared with the first chain: returning to a window must not bring the original swap
  // chain back.
  EXPECT_NE(back, windowed);
  EXPECT_TRUE(D3D11Backend.targets[0].swapChainDesc.Windowed);
  ASSERT_EQ(ClearScreen(), 0);
  EXPECT_EQ(PresentScreen(), 0);
  // Released before TearDown shuts the library down, so no chain outlives the test through these
  // references.
  for (IDXGISwapChain* chain : held) chain->Release();
}

// Full screen on the desktop's mode: the screen is stretched to the largest
// rectangle of its shape centred on the display, the background colour
// around it.
TEST_F(D3D11BackendDisplay, FullScreenOnTheDesktopModeFitsTheScreenCentred) {
  SetScreenMode(160, 120, 32, 0);
  // Chosen before start-up; the check after the switch confirms that this mode is the one really
  // in use.
  SelectFullScreenResolutionMode(1);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  ASSERT_EQ(ChangeWindowMode(0), 0);
  for (int i = 0; i < 10; ++i) PumpMessages();
  ASSERT_EQ(GetActualFullScreenMode(), 1);
  SetClearColor(0x40, 0x90, 0x20, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // Covers the whole screen in a colour other than the clear colour, so the picture can be told
  // from the bars around it.
  ASSERT_EQ(DrawFilledRectangle(0, 0, 160, 120, MakeScreenColor(0xD0, 0x30, 0x80)), 0);
  ASSERT_EQ(PresentScreen(), 0);
  // 1920 x 1080 holds 160 x 120 at most 1440 x 1080: left and right bars of 240.
  const int width = 1920, height = 1080;
  // 1080 * 160 / 120 = 1440, and (1920 - 1440) / 2 = 240. Multiplying before dividing keeps the
  // integer result exact.
  const int fittedWidth = height * 160 / 120, left = (width - fittedWidth) / 2;
  ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  ASSERT_GE(screen.Width(), static_cast<uint32_t>(width));
  // The positions are 0, 238, 242, 960, 1678, 1682 and 1919. Staying two pixels away from each
  // edge avoids colours mixed by the stretching.
  const int xs[] = {0, left - 2, left + 2, width / 2, left + fittedWidth - 2, left + fittedWidth + 2, width - 1};
  for (int x : xs) {
    for (int y : {0, height / 2, height - 1}) {
      const bool inside = x >= left && x < left + fittedWidth;
      EXPECT_EQ(screen.Rgb(x, y), inside ? 0xD03080u : 0x409020u) << x << "," << y;
    }
  }
  ASSERT_EQ(ChangeWindowMode(1), 0);
}

TEST_F(D3D11BackendDisplay, TheToolbarShowsOverThePresentedFrame) {
  // Makes a one-colour button image in the current directory with ImageMagick's convert, which
  // must be installed. The colour 200, 30, 60 is the 0xC81E3C counted below.
  ASSERT_EQ(std::system("convert -size 16x16 xc:'rgb(200,30,60)' strip.png"), 0);
  SetScreenMode(160, 120, 32, 0);
  Start();
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  ASSERT_EQ(CreateToolBar("strip.png", 1, -1), 0);
  ASSERT_EQ(AppendToolBarButton(0, 0, 0, 1), 0);
  for (int i = 0; i < 10; ++i) PumpMessages();
  int bar = MeasureToolBar();
  // The bar must be taller than the 16-pixel image, or the button could not show in full.
  ASSERT_GT(bar, 16);
  SetClearColor(0x10, 0xA0, 0x40, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  int red = 0;
  for (int y = 0; y < bar; ++y) {
    // Counts matching pixels in the bar's first 40 columns instead of expecting them at fixed
    // places, so the button's margins do not matter.
    for (int x = 0; x < 40; ++x) red += screen.Rgb(origin.x + x, origin.y + y) == 0xC81E3Cu;
  }
  // A complete 16 x 16 image gives at least 256 matching pixels; if the presented frame covered
  // any of it, the count would fall short.
  EXPECT_GE(red, 16 * 16) << "the button's image shows";
  EXPECT_EQ(screen.Rgb(origin.x + 100, origin.y + bar + 20), 0x10A040u) << "the frame shows below the toolbar";
}

}  // namespace
