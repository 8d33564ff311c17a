// Korvan platform layer: the exports of ole32.dll.
#include "loader/PlatformModule.h"
#include "ole32/Ole32.h"

namespace {
// Names the COM functions the platform offers as ole32 and bundles them, with their count, into
// one module record.
const PlatformExport g_ole32Exports[] = {
    KV_EXPORT(ole32, CoCreateInstance),
    KV_EXPORT(ole32, CoTaskMemAlloc),
    KV_EXPORT(ole32, CoTaskMemFree),
    KV_EXPORT(ole32, CoInitializeEx),
    KV_EXPORT(ole32, CoFreeUnusedLibraries),
    KV_EXPORT(ole32, CoUninitialize),
    KV_EXPORT(ole32, CLSIDFromString),
    KV_EXPORT(ole32, PropVariantClear),
};
}  // namespace

// A namespace-scope const is private to its file by default; extern makes the record linkable
// elsewhere.
extern const PlatformModule Ole32_Module = {"ole32", g_ole32Exports,
                                            sizeof(g_ole32Exports) / sizeof(g_ole32Exports[0])};
