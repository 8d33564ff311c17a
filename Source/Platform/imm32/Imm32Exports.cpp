// Korvan platform layer: the exports of imm32.dll.
#include "imm32/Imm32.h"
#include "loader/PlatformModule.h"

namespace {
// Lists the input method functions the platform offers under the imm32 name, one KV_EXPORT entry
// each, in a table that Imm32_Module publishes with its length.
const PlatformExport g_imm32Exports[] = {
    KV_EXPORT(imm32, ImmAssociateContext),
    KV_EXPORT(imm32, ImmGetContext),
    KV_EXPORT(imm32, ImmReleaseContext),
    KV_EXPORT(imm32, ImmGetOpenStatus),
    KV_EXPORT(imm32, ImmGetConversionStatus),
    KV_EXPORT(imm32, ImmNotifyIME),
    KV_EXPORT(imm32, ImmSetOpenStatus),
    KV_EXPORT(imm32, ImmSetCompositionWindow),
    KV_EXPORT(imm32, ImmSetCandidateWindow),
    KV_EXPORT(imm32, ImmGetCandidateListW),
    KV_EXPORT(imm32, ImmGetCandidateListCountW),
    KV_EXPORT(imm32, ImmGetCompositionStringW),
    KV_EXPORT(imm32, ImmSetCompositionStringW),
};
}  // namespace

// A const object at namespace scope has internal linkage by default, so extern is what lets other
// files link to it. The count follows the table by itself, 13 entries now.
extern const PlatformModule Imm32_Module = {"imm32", g_imm32Exports,
                                            sizeof(g_imm32Exports) / sizeof(g_imm32Exports[0])};
