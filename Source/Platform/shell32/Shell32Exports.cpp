// Korvan platform layer: the exports of shell32.dll.
#include "loader/PlatformModule.h"
#include "shell32/Shell32.h"

namespace {
// Offers the drop functions under the module name shell32; Shell32_NewDrop stays out because it is
// the platform's own call.
const PlatformExport g_shell32Exports[] = {
    KV_EXPORT(shell32, DragAcceptFiles),
    KV_EXPORT(shell32, DragQueryFileW),
    KV_EXPORT(shell32, DragQueryFileA),
    KV_EXPORT(shell32, DragQueryPoint),
    KV_EXPORT(shell32, DragFinish),
};
}  // namespace

// Without extern this const would have internal linkage.
extern const PlatformModule Shell32_Module = {"shell32", g_shell32Exports,
                                              sizeof(g_shell32Exports) / sizeof(g_shell32Exports[0])};
