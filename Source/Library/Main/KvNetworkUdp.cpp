// Korvan: UDP sockets. A socket per handle, bound to a port or unbound;
// single datagrams out to an address and port and in with their sender;
// polls for waiting datagrams and for the right to send; broadcast switched
// on and off per send. In asynchronous-load mode creation, sending and
// receiving are queued jobs.
#include <winsock2.h>

#include <cstring>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvNetwork.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// FD_READ (0x01) and FD_WRITE (0x02) together: the events for which WSAAsyncSelect sends messages
// to the socket window.
constexpr LONG kUdpMask = 0x03;

// The job variant of a record: valid, its own load still counted.
NetworkHandleData* UdpRecord(int handle) {
  // Gives null for a TCP handle as well as for one that is no longer valid, so callers need just
  // one test.
  NetworkHandleData* h = Net_Lookup(handle);
  return h != nullptr && h->isUdp == 1 ? h : nullptr;
}

// Fills in the record and creates its socket, bound unless port is -1. On failure the handle stays
// behind, and the caller has to delete it.
int UdpSetup(int handle, int ipv6, int port) {
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr) {
    KV_NET_UNLOCK();
    return -1;
  }
  h->isUdp = 1;
  h->broadcastOn = 0;
  // Kept in network byte order: on a little-endian machine port 5000 (0x1388) is stored as 0x8813.
  // The mask keeps real ports within 0 to 65535, so -1 can only mean unbound.
  h->netPort = port == -1 ? -1 : WinApi.htons(static_cast<USHORT>(port & 0xFFFF));
  h->udpReadable = 0;
  h->udpWritable = 1;
  h->isIPv6 = ipv6;
  SOCKET sock = WinApi.socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  h->sock = sock;
  const char16_t* failure = nullptr;
  if (sock == INVALID_SOCKET) {
    // Without a socket the record holds 0, not INVALID_SOCKET.
    h->sock = 0;
    failure = u"ws2_32.dllが動作していません、ソケットの作成に失敗しました_1";
  } else {
    if (port != -1) {
      // Large enough for either family: 16 bytes are used for IPv4 and 28 for IPv6, with the
      // family at offset 0 and the port at offset 2. The address bytes stay zero, which binds to
      // all local interfaces.
      uint8_t address[28] = {};
      uint16_t family = static_cast<uint16_t>(ipv6 ? AF_INET6 : AF_INET);
      uint16_t netPort = static_cast<uint16_t>(h->netPort);
      std::memcpy(address, &family, 2);
      std::memcpy(address + 2, &netPort, 2);
      if (WinApi.bind(sock, reinterpret_cast<const sockaddr*>(address), ipv6 ? 28 : 16) != 0 &&
          WinApi.WSAGetLastError() != WSAEWOULDBLOCK)
        failure = u"bind出来ません";
    }
    // WSAAsyncSelect also switches the socket to non-blocking. That is why sendto and recvfrom can
    // fail with WSAEWOULDBLOCK instead of waiting.
    if (failure == nullptr &&
        WinApi.WSAAsyncSelect(sock, NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE, kUdpMask) != 0)
      failure = u"WSAAsyncSelectでエラーが発生しました";
  }
  KV_NET_UNLOCK();
  return failure != nullptr ? NetWorkLog(failure) : 0;
}

// Finishes what OpenUdp began after its caller has already received the handle. The arguments come
// out in the order handle, family, port, as they were packed.
int UdpCreateJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int ipv6 = UnpackLoadArgInt(args, &cursor);
  const int port = UnpackLoadArgInt(args, &cursor);
  const int result = UdpSetup(handle, ipv6, port);
  KV_NET_LOCK();
  if (NetworkHandleData* h = Net_Lookup(handle)) h->header.LoadResult = result;
  KV_NET_UNLOCK();
  EndHandleLoad(handle);
  // The load is ended first and the handle deleted after it. A failed creation therefore shows up
  // later, as a handle that has stopped being valid.
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// In asynchronous-load mode the handle is returned before its socket exists, so success here means
// only that the creation job was queued.
int OpenUdp(int ipv6, int port) {
  if (Net_StartOnFirstUse() != 0 || NetWorkSystem.started == 0) return -1;
  if (!WindowSystemState.active) WaitWhileInactive();
  // Held until the record is set up or its job queued, so that no other thread holding the lock
  // meets a half-made handle. UdpSetup enters the same lock again.
  KV_NET_LOCK();
  const int handle = NewHandle(KV_HANDLEKIND_NETWORK, 0, -1);
  if (handle < 0) {
    KV_NET_UNLOCK();
    return -1;
  }
  if (IsAsyncLoadMode()) {
    int32_t bytes = 0;
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgInt(nullptr, &bytes, ipv6);
    PackLoadArgInt(nullptr, &bytes, port);
    LoadRequest* request = AllocLoadRequest(bytes);
    // Stays -1 when no request could be allocated, so that case and a refused queueing share the
    // clean-up below.
    int queued = -1;
    if (request != nullptr) {
      int32_t cursor = 0;
      uint8_t* area = GetLoadRequestArgs(request);
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgInt(area, &cursor, ipv6);
      PackLoadArgInt(area, &cursor, port);
      request->Process = UdpCreateJob;
      // The handle counts as UDP from now on, so that a job queued on it
      // before its creation job has run already finds the right kind.
      if (NetworkHandleData* h = Net_Lookup(handle)) h->isUdp = 1, h->isIPv6 = ipv6;
      queued = QueueHandleLoadRequest(handle, request);
    }
    if (queued != 0) {
      DeleteHandle(handle, 1, 0);
      KV_NET_UNLOCK();
      return -1;
    }
    KV_NET_UNLOCK();
    return handle;
  }
  if (UdpSetup(handle, ipv6, port) == 0) {
    KV_NET_UNLOCK();
    return handle;
  }
  DeleteHandle(handle, 0, 0);
  KV_NET_UNLOCK();
  return -1;
}

// Steps 3 to 7 of a send. four or six is the destination.
int SendNow(int handle, const NetAddress4& four, const NetAddress6& six, int port, const void* data, int size) {
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = UdpRecord(handle);
  // A port of -1 means the handle's own bound port, so an unbound handle needs an explicit one.
  if (h == nullptr || (port == -1 && h->netPort == -1)) {
    KV_NET_UNLOCK();
    return -1;
  }
  // The stored port is already in network order and must not be converted again; only a port given
  // by the caller goes through htons.
  uint16_t netPort = port == -1 ? static_cast<uint16_t>(h->netPort) : WinApi.htons(static_cast<USHORT>(port & 0xFFFF));
  uint8_t address[28] = {};
  int length;
  if (h->isIPv6) {
    uint16_t family = AF_INET6;
    std::memcpy(address, &family, 2);
    std::memcpy(address + 2, &netPort, 2);
    // In the IPv6 address the 16 address bytes start at offset 8. The four bytes before them are
    // the flow information, which stays zero.
    std::memcpy(address + 8, six.bytes, 16);
    std::memcpy(address + 24, &six.scopeId, 4);  // the scope the caller gave
    length = 28;
  } else {
    const int broadcast = (four.bytes[0] & four.bytes[1] & four.bytes[2] & four.bytes[3]) == 255 ? 1 : 0;
    // broadcastOn remembers the last setting, so consecutive sends of the same kind make no
    // setsockopt call.
    if (broadcast != h->broadcastOn) {
      h->broadcastOn = broadcast;
      int32_t value = broadcast;
      WinApi.setsockopt(static_cast<SOCKET>(h->sock), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value),
                        4);
    }
    uint16_t family = AF_INET;
    std::memcpy(address, &family, 2);
    std::memcpy(address + 2, &netPort, 2);
    std::memcpy(address + 4, four.bytes, 4);
    length = 16;
  }
  int sent = WinApi.sendto(static_cast<SOCKET>(h->sock), static_cast<const char*>(data), size, 0,
                           reinterpret_cast<const sockaddr*>(address), length);
  if (sent >= 0) {
    h->udpWritable = 0;
    KV_NET_UNLOCK();
    return sent;
  }
  // Read before the lock is released, because later calls on this thread could replace the error
  // code.
  const int error = WinApi.WSAGetLastError();
  KV_NET_UNLOCK();
  if (error == WSAEWOULDBLOCK) {
    // Runs after the unlock, so messages are not handled with the network lock held by this call.
    RunMessagePump();
    return -3;
  }
  return error == WSAEMSGSIZE ? -2 : -4;
}

// Steps 3 to 5 of a receive. four or six (either may be null) takes the sender.
int ReceiveNow(int handle, NetAddress4* four, NetAddress6* six, int* port, void* buffer, int size, int peek) {
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = UdpRecord(handle);
  if (h == nullptr || size < 0) {
    KV_NET_UNLOCK();
    return -1;
  }
  uint8_t address[28] = {};
  int length = h->isIPv6 ? 28 : 16;
  int got = WinApi.recvfrom(static_cast<SOCKET>(h->sock), static_cast<char*>(buffer), size, peek ? MSG_PEEK : 0,
                            reinterpret_cast<sockaddr*>(address), &length);
  // Cleared whatever the outcome. PollUdpRecv asks the socket itself when the flag is 0, so a
  // further waiting datagram is still found.
  h->udpReadable = 0;
  if (got >= 0) {
    if (h->isIPv6) {
      if (six != nullptr) std::memcpy(six->bytes, address + 8, 16);  // the scope id stays as it was
    } else if (four != nullptr) {
      std::memcpy(four->bytes, address + 4, 4);
    }
    if (port != nullptr) {
      uint16_t netPort;
      std::memcpy(&netPort, address + 2, 2);
      *port = WinApi.ntohs(netPort);
    }
    KV_NET_UNLOCK();
    return got;
  }
  const int error = WinApi.WSAGetLastError();
  KV_NET_UNLOCK();
  if (error == WSAEWOULDBLOCK) {
    RunMessagePump();
    return -3;
  }
  return error == WSAEMSGSIZE ? -2 : -1;
}

// Both addresses are always packed, the unused one zeroed, and SendNow picks by the record's
// family. They are copied into locals, so the packed bytes need no particular alignment.
int SendJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  NetAddress4 four;
  NetAddress6 six;
  std::memcpy(&four, UnpackLoadArgStruct(args, &cursor), sizeof four);
  std::memcpy(&six, UnpackLoadArgStruct(args, &cursor), sizeof six);
  const int port = UnpackLoadArgInt(args, &cursor);
  const void* data = UnpackLoadArgStruct(args, &cursor);
  const int size = UnpackLoadArgInt(args, &cursor);
  const int result = SendNow(handle, four, six, port, data, size);
  KV_NET_LOCK();
  if (NetworkHandleData* h = Net_Lookup(handle)) h->header.LoadResult = result;
  KV_NET_UNLOCK();
  EndHandleLoad(handle);
  return 0;
}

// The address, port and buffer are the caller's own variables and must live until the job has run.
int ReceiveJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  void* address = UnpackLoadArgPointer(args, &cursor);
  auto* port = static_cast<int*>(UnpackLoadArgPointer(args, &cursor));
  void* buffer = UnpackLoadArgPointer(args, &cursor);
  const int size = UnpackLoadArgInt(args, &cursor);
  const int peek = UnpackLoadArgInt(args, &cursor);
  NetworkHandleData* h = UdpRecord(handle);
  // The untyped address pointer gets its type from the record. If the record is gone this yields
  // false, and ReceiveNow then returns -1 before it touches the pointer.
  const bool ipv6 = h != nullptr && h->isIPv6;
  const int result = ReceiveNow(handle, ipv6 ? nullptr : static_cast<NetAddress4*>(address),
                                ipv6 ? static_cast<NetAddress6*>(address) : nullptr, port, buffer, size, peek);
  KV_NET_LOCK();
  if (NetworkHandleData* record = Net_Lookup(handle)) record->header.LoadResult = result;
  KV_NET_UNLOCK();
  EndHandleLoad(handle);
  return 0;
}

// Step 1 of sending and receiving: a UDP handle of the function's family.
bool FrontCheck(int handle, int ipv6) {
  if (!HandleManagers[KV_HANDLEKIND_NETWORK].SetUp) return false;
  NetworkHandleData* h = Net_WaitAndLookup(handle);
  return h != nullptr && h->isUdp == 1 && h->isIPv6 == ipv6;
}

// An empty datagram is allowed: size 0 passes even with null data. In asynchronous-load mode the
// return value concerns the queueing, and the send's own result goes to LoadResult.
int Send(int handle, int ipv6, const NetAddress4& four, const NetAddress6& six, int port, const void* data, int size) {
  if (!FrontCheck(handle, ipv6) || NetWorkSystem.started == 0) return -1;
  // Refused before any call: a negative size, and a queued datagram longer
  // than one packed block can carry.
  if (size < 0 || (data == nullptr && size > 0)) return -1;
  if (!WindowSystemState.active) WaitWhileInactive();
  if (IsAsyncLoadMode()) {
    if (size > KV_PACK_STRUCT_MAX_BYTES) return -1;
    // One lambda serves both the measuring pass with a null area and the writing pass, so their
    // order cannot drift apart. SendJob has to read in this same order.
    auto pack = [&](void* area, int32_t* cursor) {
      PackLoadArgInt(area, cursor, handle);
      PackLoadArgStruct(area, cursor, &four, sizeof four);
      PackLoadArgStruct(area, cursor, &six, sizeof six);
      PackLoadArgInt(area, cursor, port);
      PackLoadArgStruct(area, cursor, data, size);
      PackLoadArgInt(area, cursor, size);
    };
    int32_t bytes = 0;
    pack(nullptr, &bytes);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request == nullptr) return -1;
    int32_t cursor = 0;
    pack(GetLoadRequestArgs(request), &cursor);
    request->Process = SendJob;
    return Net_QueueJob(handle, request);
  }
  return SendNow(handle, four, six, port, data, size);
}

// The family argument decides what address points to, a NetAddress4 or a NetAddress6. It may be
// null, as may port, when the sender is not wanted.
int Receive(int handle, int ipv6, void* address, int* port, void* buffer, int size, int peek) {
  if (NetWorkSystem.started == 0 || !FrontCheck(handle, ipv6)) return -1;
  if (size < 0 || (buffer == nullptr && size > 0)) return -1;
  if (!WindowSystemState.active) WaitWhileInactive();
  if (IsAsyncLoadMode()) {
    auto pack = [&](void* area, int32_t* cursor) {
      PackLoadArgInt(area, cursor, handle);
      // Only the pointers are queued, not what they point to, because the job writes its results
      // through them.
      PackLoadArgPointer(area, cursor, address);
      PackLoadArgPointer(area, cursor, port);
      PackLoadArgPointer(area, cursor, buffer);
      PackLoadArgInt(area, cursor, size);
      PackLoadArgInt(area, cursor, peek);
    };
    int32_t bytes = 0;
    pack(nullptr, &bytes);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request == nullptr) return -1;
    int32_t cursor = 0;
    pack(GetLoadRequestArgs(request), &cursor);
    request->Process = ReceiveJob;
    return Net_QueueJob(handle, request);
  }
  return ReceiveNow(handle, ipv6 ? nullptr : static_cast<NetAddress4*>(address),
                    ipv6 ? static_cast<NetAddress6*>(address) : nullptr, port, buffer, size, peek);
}

}  // namespace

// A port of -1 opens an unbound socket, whose sends must each name a port.
int OpenUdpPort(int port) { return OpenUdp(0, port); }
int OpenUdpPortIPv6(int port) { return OpenUdp(1, port); }

int CloseUdpPort(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }

// The IPv6 address is a zeroed filler, since Send takes one of each family.
int UdpSendTo(int handle, NetAddress4 address, int port, const void* data, int size) {
  return Send(handle, 0, address, NetAddress6{}, port, data, size);
}

int UdpSendToIPv6(int handle, NetAddress6 address, int port, const void* data, int size) {
  return Send(handle, 1, NetAddress4{}, address, port, data, size);
}

int UdpRecvFrom(int handle, NetAddress4* address, int* port, void* buffer, int size, int peek) {
  return Receive(handle, 0, address, port, buffer, size, peek);
}

int UdpRecvFromIPv6(int handle, NetAddress6* address, int* port, void* buffer, int size, int peek) {
  return Receive(handle, 1, address, port, buffer, size, peek);
}

// Returns 1 when a datagram is waiting, 0 when none is and -1 for an unusable handle. The datagram
// itself stays queued.
int PollUdpRecv(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  EnsureWinApiTable();
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  NetworkHandleData* h = UdpRecord(handle);
  if (h == nullptr) {
    KV_NET_UNLOCK();
    return -1;
  }
  // A noted arrival answers without a socket call and is used up by doing so; the next poll asks
  // the socket.
  if (h->udpReadable == 1) {
    h->udpReadable = 0;
    KV_NET_UNLOCK();
    return 1;
  }
  char scrap[16];
  uint8_t address[28];
  int length = sizeof address;
  const int got = WinApi.recvfrom(static_cast<SOCKET>(h->sock), scrap, sizeof scrap, MSG_PEEK,
                                  reinterpret_cast<sockaddr*>(address), &length);
  // A datagram longer than the 16 scrap bytes, say one of 100, makes the peek fail with
  // WSAEMSGSIZE, which still proves that one is there. A length of 0 counts too.
  if (got >= 0 || WinApi.WSAGetLastError() == WSAEMSGSIZE) {
    KV_NET_UNLOCK();
    return 1;
  }
  KV_NET_UNLOCK();
  RunMessagePump();
  return 0;
}

// Reports the record's flag as it stands, without changing it or asking the socket. A new socket
// starts at 1.
int PollUdpSend(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  NetworkHandleData* h = UdpRecord(handle);
  const int result = h != nullptr ? h->udpWritable : -1;
  KV_NET_UNLOCK();
  return result;
}
