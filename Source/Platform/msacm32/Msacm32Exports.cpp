// Korvan platform layer: the exports of msacm32.dll.
#include "loader/PlatformModule.h"
#include "msacm32/Msacm32.h"

namespace {
// Lists msacm32's functions in an export table and wraps that table in the module record.
const PlatformExport g_msacm32Exports[] = {
    KV_EXPORT(msacm32, acmMetrics),
    KV_EXPORT(msacm32, acmFormatSuggest),
    KV_EXPORT(msacm32, acmStreamOpen),
    KV_EXPORT(msacm32, acmStreamClose),
    KV_EXPORT(msacm32, acmStreamSize),
    KV_EXPORT(msacm32, acmStreamPrepareHeader),
    KV_EXPORT(msacm32, acmStreamUnprepareHeader),
    KV_EXPORT(msacm32, acmStreamConvert),
};
}  // namespace

// A const object at namespace scope is private to its source file by default; extern lets other
// files refer to this one.
extern const PlatformModule Msacm32_Module = {"msacm32", g_msacm32Exports,
                                              sizeof(g_msacm32Exports) / sizeof(g_msacm32Exports[0])};
