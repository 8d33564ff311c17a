// Korvan platform layer: the exports of gdi32.dll.
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "loader/PlatformModule.h"

namespace {
// Lists the gdi32 functions this layer offers and publishes them as one module record. Each
// KV_EXPORT row names the module and a function, and Gdi32_Module ties the finished table to the
// name "gdi32" with its length. Narrow and wide variants are separate rows, so adding one does not
// add the other. The table has internal linkage, so code elsewhere reaches it through the record.
const PlatformExport g_gdi32Exports[] = {
    KV_EXPORT(gdi32, GetDeviceCaps),
    KV_EXPORT(gdi32, GetStockObject),
    KV_EXPORT(gdi32, CreateSolidBrush),
    KV_EXPORT(gdi32, DeleteObject),
    KV_EXPORT(gdi32, CreateCompatibleDC),
    KV_EXPORT(gdi32, CreateDCW),
    KV_EXPORT(gdi32, GetObjectA),
    KV_EXPORT(gdi32, GetObjectW),
    KV_EXPORT(gdi32, SelectObject),
    KV_EXPORT(gdi32, DeleteDC),
    KV_EXPORT(gdi32, Rectangle),
    KV_EXPORT(gdi32, BitBlt),
    KV_EXPORT(gdi32, CreateDIBSection),
    KV_EXPORT(gdi32, StretchDIBits),
    KV_EXPORT(gdi32, SetDIBitsToDevice),
    KV_EXPORT(gdi32, CreateFontW),
    KV_EXPORT(gdi32, CreateFontA),
    KV_EXPORT(gdi32, CreateFontIndirectW),
    KV_EXPORT(gdi32, CreateFontIndirectA),
    KV_EXPORT(gdi32, GetTextMetricsW),
    KV_EXPORT(gdi32, GetTextMetricsA),
    KV_EXPORT(gdi32, GetGlyphOutlineW),
    KV_EXPORT(gdi32, GetGlyphOutlineA),
    KV_EXPORT(gdi32, GetFontUnicodeRanges),
    KV_EXPORT(gdi32, GetKerningPairsW),
    KV_EXPORT(gdi32, GetKerningPairsA),
    KV_EXPORT(gdi32, EnumFontFamiliesExW),
    KV_EXPORT(gdi32, EnumFontFamiliesExA),
    KV_EXPORT(gdi32, AddFontMemResourceEx),
    KV_EXPORT(gdi32, RemoveFontMemResourceEx),
    KV_EXPORT(gdi32, SetTextColor),
    KV_EXPORT(gdi32, SetBkColor),
    KV_EXPORT(gdi32, SetBkMode),
    KV_EXPORT(gdi32, TextOutW),
    KV_EXPORT(gdi32, TextOutA),
    KV_EXPORT(gdi32, GetTextExtentPoint32W),
    KV_EXPORT(gdi32, GetTextExtentPoint32A),
    KV_EXPORT(gdi32, GetCharacterPlacementW),
    KV_EXPORT(gdi32, GetCharacterPlacementA),
    KV_EXPORT(gdi32, CreateRectRgn),
    KV_EXPORT(gdi32, CombineRgn),
    KV_EXPORT(gdi32, ExtCreateRegion),
    KV_EXPORT(gdi32, GetRgnBox),
    KV_EXPORT(gdi32, GetRegionData),
};
}  // namespace

// The extern is needed because a const object at namespace scope otherwise has internal linkage.
// The count is worked out from the array's size, so a new row needs no change here.
extern const PlatformModule Gdi32_Module = {"gdi32", g_gdi32Exports,
                                            sizeof(g_gdi32Exports) / sizeof(g_gdi32Exports[0])};
