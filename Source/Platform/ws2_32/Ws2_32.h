// Korvan platform layer: ws2_32.dll over BSD sockets.
// SOCKET values come from a counter (never 0, never handed out twice) and
// name a socket of the table; WSAAsyncSelect hands a socket to one watcher
// thread (epoll) that posts the socket message to the window with Windows'
// rules for each event. The structures below have the Windows layouts of
// include/winsock2.h under names of their own, since this module also sees
// the BSD headers; AF_INET6 is 23 at this interface and translated below.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The BSD headers may make these macros; here they are functions.
#undef htons
#undef ntohs

namespace ws2_32 {

constexpr int kWinAfInet = 2;
constexpr int kWinAfInet6 = 23;

struct WinWsaData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};
static_assert(sizeof(WinWsaData) == 408);

struct WinSockAddr;  // 16 bytes (IPv4) or 28 bytes (IPv6), family first

struct WinWsaBuf {  // WSABUF
  ULONG len;
  char* buf;
};
static_assert(sizeof(WinWsaBuf) == 16);

struct WinAddrInfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  WinSockAddr* ai_addr;
  WinAddrInfo* ai_next;
};
static_assert(sizeof(WinAddrInfo) == 48 && offsetof(WinAddrInfo, ai_addr) == 32);

struct WinHostEnt {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
static_assert(sizeof(WinHostEnt) == 32 && offsetof(WinHostEnt, h_addr_list) == 24);

// ---- the exports
int WINAPI WSAStartup(WORD version, WinWsaData* data);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
int WINAPI WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG events);
SOCKET WINAPI socket(int family, int type, int protocol);
int WINAPI bind(SOCKET s, const WinSockAddr* name, int length);
int WINAPI listen(SOCKET s, int backlog);
SOCKET WINAPI accept(SOCKET s, WinSockAddr* address, int* length);
int WINAPI connect(SOCKET s, const WinSockAddr* name, int length);
int WINAPI send(SOCKET s, const char* buffer, int length, int flags);
int WINAPI recv(SOCKET s, char* buffer, int length, int flags);
// Gathered send without overlapping (overlapped and routine must be null).
int WINAPI WSASend(SOCKET s, WinWsaBuf* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped,
                   void* routine);
int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const WinSockAddr* to, int toLength);
int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, WinSockAddr* from, int* fromLength);
int WINAPI closesocket(SOCKET s);
int WINAPI shutdown(SOCKET s, int how);
int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length);
USHORT WINAPI htons(USHORT value);
USHORT WINAPI ntohs(USHORT value);
int WINAPI gethostname(char* name, int length);
WinHostEnt* WINAPI gethostbyname(const char* name);
WinHostEnt* WINAPI gethostbyaddr(const char* address, int length, int type);
ULONG WINAPI inet_addr(const char* text);
INT WINAPI getaddrinfo(const char* node, const char* service, const WinAddrInfo* hints, WinAddrInfo** result);
void WINAPI freeaddrinfo(WinAddrInfo* info);

// ---- test seams
// At most this many bytes per send or recv call, peeks excepted (0: no cap).
void Ws2_32_SetTransferCap(int bytes);
// The resolver table: while it is on, names are answered from the table and
// then from the system's hosts file, and no DNS query is ever made. An entry
// adds one address (4 bytes for AF_INET 2, 16 for AF_INET6 23) to a name.
void Ws2_32_UseResolverTable(bool on);
void Ws2_32_ClearResolverTable();
void Ws2_32_AddResolverEntry(const char* name, int winFamily, const void* address);
// An entry for reverse lookups (gethostbyaddr) of a 4- or 16-byte address.
void Ws2_32_AddReverseEntry(int winFamily, const void* address, const char* name);
// The file descriptor behind a SOCKET (-1 for none): tests only.
int Ws2_32_Descriptor(SOCKET s);
// Broadcast capture: while on, a datagram to a broadcast address is not
// sent but recorded with the socket's SO_BROADCAST state at that moment.
struct CapturedDatagram {
  SOCKET Socket;
  bool BroadcastOn;
  std::string Bytes;
  uint16_t PortNetworkOrder;
};
void Ws2_32_CaptureBroadcast(bool on);
bool Ws2_32_TakeCaptured(CapturedDatagram* out);
// setsockopt calls made (any option): tests count them.
int Ws2_32_SetSockOptCount();

// ---- shared inside the module
void Ws2_32_SetError(int error);
int Ws2_32_MapErrno(int error);
}  // namespace ws2_32
