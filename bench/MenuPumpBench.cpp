// The message pump over 100 queued key messages with a 64-entry accelerator
// table against the same pump without a table, in the same run (the pump
// passes every message through TranslateAcceleratorW). The keys match no
// entry, so every message scans the whole table. Run under a display
// (xvfb-run -a bench/bench_MenuPumpBench) or, without DISPLAY, on SDL's dummy
// video driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowMenu.h"

namespace {

bool Start() {
  static int started = -1;
  if (started >= 0) return started == 1;
  if (getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvmenubenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) {
    std::filesystem::create_directory("run");
    std::filesystem::permissions("run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (std::string(pattern) + "/run").c_str(), 1);
  }
  ChangeWindowMode(1);
  SetInactiveRunAllowed(1);
  started = LibraryStartup() == 0 ? 1 : 0;
  if (started == 1) {
    for (int i = 0; i < 64; ++i) AppendMenuItemById(KV_MENU_BAR_ID, ("Item" + std::to_string(i)).c_str(), -1);
  }
  return started == 1;
}

// 64 entries: Ctrl, Alt and Shift combinations of the letter keys' codes.
void BuildTable() {
  static const int kCodes[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E,
                               0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E};
  ClearAcceleratorKeys();
  for (int i = 0; i < 64; ++i) AddAcceleratorKeyById(i, kCodes[i % 22], 1, (i / 22) & 1, (i / 22) >> 1);
}

void Pump(benchmark::State& state, bool table) {
  if (!Start()) {
    state.SkipWithError("start-up failed");
    return;
  }
  if (table) {
    BuildTable();
  } else {
    EnableAcceleratorKeys(0);
  }
  int entries = table && WindowSystemState.acceleratorTable != nullptr
                    ? WinApi.CopyAcceleratorTableW(WindowSystemState.acceleratorTable, nullptr, 0)
                    : 0;
  HWND window = GetAppWindow();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) WinApi.PostMessageW(window, WM_KEYDOWN, VK_F9, 0x00430001);
    PumpMessages();
  }
  state.counters["table_entries"] = entries;
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_Pump100KeyMessagesWithoutTable(benchmark::State& state) { Pump(state, false); }
void BM_Pump100KeyMessagesWith64EntryTable(benchmark::State& state) { Pump(state, true); }
BENCHMARK(BM_Pump100KeyMessagesWithoutTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pump100KeyMessagesWith64EntryTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pump100KeyMessagesWithoutTable)->Unit(benchmark::kMicrosecond);

}  // namespace
