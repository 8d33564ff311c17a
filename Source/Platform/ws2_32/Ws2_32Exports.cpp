// Korvan platform layer: the exports of ws2_32.dll.
#include "loader/PlatformModule.h"
#include "ws2_32/Ws2_32.h"

namespace {
// Gathers the Winsock functions of this layer into one table and publishes it, with the name
// ws2_32 and a row count, as a module descriptor. A function without a row here is not part of
// that descriptor.
const PlatformExport g_ws232Exports[] = {
    KV_EXPORT(ws2_32, WSAStartup),    KV_EXPORT(ws2_32, WSACleanup),    KV_EXPORT(ws2_32, WSAGetLastError),
    KV_EXPORT(ws2_32, WSAAsyncSelect), KV_EXPORT(ws2_32, socket),       KV_EXPORT(ws2_32, bind),
    KV_EXPORT(ws2_32, listen),        KV_EXPORT(ws2_32, accept),        KV_EXPORT(ws2_32, connect),
    KV_EXPORT(ws2_32, send),          KV_EXPORT(ws2_32, recv),          KV_EXPORT(ws2_32, sendto),
    KV_EXPORT(ws2_32, WSASend),
    KV_EXPORT(ws2_32, recvfrom),      KV_EXPORT(ws2_32, closesocket),   KV_EXPORT(ws2_32, shutdown),
    KV_EXPORT(ws2_32, setsockopt),    KV_EXPORT(ws2_32, htons),         KV_EXPORT(ws2_32, ntohs),
    KV_EXPORT(ws2_32, gethostname),   KV_EXPORT(ws2_32, gethostbyname), KV_EXPORT(ws2_32, gethostbyaddr),
    KV_EXPORT(ws2_32, inet_addr),     KV_EXPORT(ws2_32, getaddrinfo),   KV_EXPORT(ws2_32, freeaddrinfo),
};
}  // namespace

// A const object at namespace scope is private to its source file unless declared extern. The
// count comes from the array's size, so a new row needs no second edit.
extern const PlatformModule Ws2_32_Module = {"ws2_32", g_ws232Exports,
                                             sizeof(g_ws232Exports) / sizeof(g_ws232Exports[0])};
