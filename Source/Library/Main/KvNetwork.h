// Korvan: networking. TCP connections and UDP sockets over WinSock, IPv4 and
// IPv6, as handles of the kind "Network", driven by socket events that
// WinSock posts to a hidden window; TCP connections may frame their data in
// bursts behind a 4-byte little-endian length (protocol mode, the default).
// Networking starts on the first call that needs it. One lock guards it all:
// the lock of the "Network" kind's handle manager.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "KvHandle.h"
#include "KvRingBuffer.h"

struct LoadRequest;

constexpr UINT KV_SOCKET_EVENT_MESSAGE = 0x505;
constexpr LONG KV_NETWORK_LISTEN_MASK = 0x2B;  // read, write, accept and close events
constexpr int KV_NETWORK_MAX_HANDLES = 8192;
constexpr int KV_NETWORK_DEFAULT_PORT = 10001;
constexpr int KV_NETWORK_DEFAULT_DIAL_TIMEOUT_MS = 2000;

struct NetAddress4 {
  uint8_t bytes[4];  // network byte order: the dotted form's numbers in order
};
static_assert(sizeof(NetAddress4) == 4);

struct NetAddress6 {
  uint8_t bytes[16];  // network byte order
  uint32_t scopeId;
};
static_assert(sizeof(NetAddress6) == 20);

struct NetWorkDefaults {
  int32_t directMode;
  int32_t keepLost;
};
static_assert(sizeof(NetWorkDefaults) == 8);

struct NetWorkSystemState {
  int32_t listenHandle;
  int32_t started;
  int32_t ownIPv4Count;
  NetAddress4* ownIPv4;
  int32_t ownIPv6Count;
  NetAddress6* ownIPv6;
  int32_t dialTimeoutMs;
  HWND parentWindow;
  HWND socketWindow;
  int32_t directMode;
  int32_t keepLost;
  int32_t windowDestroyed;
  HANDLE pumpThread;
  uint32_t pumpThreadId;
  volatile int32_t pumpStopped;
  volatile int32_t pumpStopRequest;
  // The listening socket hears no accept event while the process has no
  // descriptor for another connection; a freed connection and the message
  // pump's pass ask for it again.
  int32_t acceptPaused;
};

struct NetworkHandleData {
  HandleHeader header;
  int32_t isUdp;
  int32_t broadcastOn;
  int32_t inUse;
  int32_t isIPv6;
  int32_t failed;
  int32_t connecting;
  int32_t connected;
  int32_t lostReported;
  int32_t acceptReported;
  int32_t framing;
  int32_t closeAfterLost;
  uint64_t sock;
  int32_t recvBurstLeft;
  RingBuffer recvBuffer;
  int32_t recvBurstLength;
  int32_t recvReady;
  RingBuffer sendBuffer;
  int32_t sendBurstLeft;
  int32_t sendPrefixLeft;
  NetAddress4 peer4;
  uint8_t peer6[16];
  uint32_t peerScopeId;
  int32_t netPort;
  int32_t udpReadable;
  int32_t udpWritable;
  int32_t recvDropLeft;    // bytes of a burst cut short by a clear, read and dropped as they come
  int32_t recvPrefixHave;  // bytes of the next burst's length read so far (0-3)
  uint8_t recvPrefix[4];   // those bytes
  int32_t sendBroken;      // a send failed for good (reset, aborted): nothing queued can go any more
};

extern NetWorkSystemState NetWorkSystem;
extern int32_t recvBusy;
extern int32_t sendBusy;

// ---------------------------------------------------------------- system
int StartNetWorkSystem(HWND parent);
int ShutdownNetWorkSystem();
int PumpSocketMessages(int deleteLost);
LRESULT CALLBACK SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT OnSocketEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int RecvSocket(int handle);
int SendSocket(int handle);
int AcceptNetWork();
int NetWorkLog(const char16_t* format, ...);

// ---------------------------------------------------------------- settings
int SetDialTimeout(int milliseconds);
int SetNetWorkAutoClose(int flag);
int GetNetWorkKeepLostFlag();
int SetNetWorkFraming(int flag);
int EnableNetWorkFraming(int flag);
int GetNetWorkDirectMode();
int IsNetWorkDirectMode();
int CopyNetWorkDefaults(NetWorkDefaults* defaults);
int GetNetWorkSocketError();

// ---------------------------------------------------------------- TCP connections
int DialNetWork(NetAddress4 address, int port);
int DialNetWorkIPv6(NetAddress6 address, int port);
int DialNetWorkAsync(NetAddress4 address, int port);
int DialNetWorkIPv6Async(NetAddress6 address, int port);
int BeginNetWorkListen(int port);
int BeginNetWorkListenIPv6(int port);
int EndNetWorkListen();
int PopAcceptedNetWork();
int PopLostNetWork();
int GetNetWorkAcceptState(int handle);
int HangUpNetWork(int handle);

// ---------------------------------------------------------------- TCP data transfer
int NetWorkRecv(int handle, void* buffer, int size);
int NetWorkPeek(int handle, void* buffer, int size);
int NetWorkSend(int handle, const void* data, int size);
int GetNetWorkDataLength(int handle);
int GetNetWorkSendDataLength(int handle);
int NetWorkRecvBufferClear(int handle);

// ---------------------------------------------------------------- UDP sockets
int OpenUdpPort(int port);
int OpenUdpPortIPv6(int port);
int CloseUdpPort(int handle);
int UdpSendTo(int handle, NetAddress4 address, int port, const void* data, int size);
int UdpSendToIPv6(int handle, NetAddress6 address, int port, const void* data, int size);
int UdpRecvFrom(int handle, NetAddress4* address, int* port, void* buffer, int size, int peek);
int UdpRecvFromIPv6(int handle, NetAddress6* address, int* port, void* buffer, int size, int peek);
int PollUdpRecv(int handle);
int PollUdpSend(int handle);

// ---------------------------------------------------------------- host names and addresses
int ResolveHostName(const char* name, NetAddress4* addresses, int capacity, int* count);
int ResolveHostNameN(const char* name, size_t length, NetAddress4* addresses, int capacity, int* count);
int ResolveHostNameIPv6(const char* name, NetAddress6* addresses, int capacity, int* count);
int ResolveHostNameIPv6N(const char* name, size_t length, NetAddress6* addresses, int capacity, int* count);
int ListOwnAddresses(NetAddress4* addresses, int capacity, int* count);
int ListOwnAddressesIPv6(NetAddress6* addresses, int capacity, int* count);
int GetNetWorkPeerAddress(int handle, NetAddress4* address);
int GetNetWorkPeerAddressIPv6(int handle, NetAddress6* address);

// ---------------------------------------------------------------- shared inside the area
// Starts networking on first use: -1 while the main window's close was
// requested, else the start-up's result.
int Net_StartOnFirstUse();
// The record of a live network handle, or null; takes no lock and never waits.
NetworkHandleData* Net_Lookup(int handle);
// Finishes a pending asynchronous job of the handle (main thread), before
// the caller takes the lock; then the record as Net_Lookup gives it.
NetworkHandleData* Net_WaitAndLookup(int handle);
// Reads bursts of protocol mode from the record's socket into its receive
// buffer (the body of RecvSocket, without lock or checks). 0, or -1 once the
// record has failed.
int Net_ReceiveBursts(NetworkHandleData* record);
// Empties the receive buffer of protocol mode; the rest of a burst under way
// will be read and dropped.
void Net_ClearReceived(NetworkHandleData* record);
// Queues a packed job that works on the handle, under the lock. 0, or -1
// (the request freed).
int Net_QueueJob(int handle, LoadRequest* request);
void Net_Lock(const char* file, int line);
void Net_Unlock();
#define KV_NET_LOCK() Net_Lock(__FILE__, __LINE__)
#define KV_NET_UNLOCK() Net_Unlock()
