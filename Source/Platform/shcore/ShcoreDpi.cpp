// Korvan platform layer: shcore's process DPI awareness. The setting is
// recorded once, as Windows does; windows are not scaled either way.
#include "shcore/Shcore.h"

#include <atomic>

namespace shcore {
namespace {
std::atomic<int> g_awareness{-1};  // -1 while never set
std::atomic<int> g_requests{0};
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
}  // namespace

HRESULT WINAPI SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
  g_requests.fetch_add(1);
  if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  int expected = -1;
  if (!g_awareness.compare_exchange_strong(expected, static_cast<int>(value))) return kAccessDenied;
  return S_OK;
}

HRESULT WINAPI GetProcessDpiAwareness(HANDLE, PROCESS_DPI_AWARENESS* value) {
  if (value == nullptr) return E_INVALIDARG;
  int awareness = g_awareness.load();
  *value = static_cast<PROCESS_DPI_AWARENESS>(awareness < 0 ? PROCESS_DPI_UNAWARE : awareness);
  return S_OK;
}

int Shcore_DpiRequestCount() { return g_requests.load(); }

}  // namespace shcore
