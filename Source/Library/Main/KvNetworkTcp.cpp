// Korvan: TCP connections. Dialling (waiting or not, or as a queued job in
// asynchronous-load mode), the one listening socket, handing out accepted
// and lost connections, a connection's state, and hanging up.
#include <winsock2.h>

#include <cstring>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvNetwork.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Events asked for on a dialled socket; the listening socket uses KV_NETWORK_LISTEN_MASK instead.
constexpr LONG kDialMask = 0x33;

// Port in network byte order. -1 selects the default 10001; other values keep their low 16 bits,
// so 65537 becomes 1. Records store this form in netPort, and comparisons must use it too.
uint16_t NetPort(int port) {
  EnsureWinApiTable();
  return WinApi.htons(static_cast<USHORT>(port == -1 ? KV_NETWORK_DEFAULT_PORT : (port & 0xFFFF)));
}

// The 16- or 28-byte socket address of a peer (or of the wildcard address).
int BuildAddress(uint8_t* out, bool ipv6, const NetAddress4* four, const NetAddress6* six, uint16_t netPort) {
  // Clearing all 28 bytes first is what makes a null address the wildcard, and it leaves the IPv6
  // flow information zero. Both families have the family at 0 and the port at 2; the address
  // follows at 4 for IPv4 and at 8 for IPv6, with the scope at 24.
  std::memset(out, 0, 28);
  uint16_t family = static_cast<uint16_t>(ipv6 ? AF_INET6 : AF_INET);
  std::memcpy(out, &family, 2);
  std::memcpy(out + 2, &netPort, 2);
  if (ipv6) {
    if (six != nullptr) {
      std::memcpy(out + 8, six->bytes, 16);
      std::memcpy(out + 24, &six->scopeId, 4);
    }
    return 28;
  }
  if (four != nullptr) std::memcpy(out + 4, four->bytes, 4);
  return 16;
}

// The dial set-up. 0 (connected, or under way when not waiting), or -1.
int DialSetup(int handle, const NetWorkDefaults& defaults, const NetAddress4* four, const NetAddress6* six, int port,
              int noWait, int job) {
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr) {
    KV_NET_UNLOCK();
    return -1;
  }
  PumpSocketMessages(0);
  const bool ipv6 = six != nullptr;
  h->inUse = 1;
  h->isIPv6 = ipv6 ? 1 : 0;
  h->failed = 0;
  h->connecting = 1;
  h->connected = 0;
  h->lostReported = 0;
  // Marked as already reported, so that PopAcceptedNetWork, which looks for 0, does not hand out a
  // connection this side dialled.
  h->acceptReported = 1;
  // Framing is on unless direct mode was set. The defaults come from the caller's snapshot, so a
  // queued job uses the settings in force when the dial was requested.
  h->framing = defaults.directMode == 1 ? 0 : 1;
  h->closeAfterLost = defaults.keepLost == 1 ? 0 : 1;
  RingBuffer_Setup(&h->recvBuffer);
  RingBuffer_Setup(&h->sendBuffer);
  h->recvBurstLeft = h->recvBurstLength = h->recvReady = h->sendBurstLeft = h->sendPrefixLeft = 0;
  if (ipv6) {
    std::memcpy(h->peer6, six->bytes, 16);
    h->peerScopeId = six->scopeId;
  } else {
    h->peer4 = *four;
  }
  h->netPort = NetPort(port);
  SOCKET sock = WinApi.socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  h->sock = sock;
  if (sock == INVALID_SOCKET) {
    KV_NET_UNLOCK();
    return NetWorkLog(u"ws2_32.dll が動作していません、ソケットの作成に失敗しました_2");
  }
  // This must precede connect: it makes the socket non-blocking and directs its events to the
  // hidden window. Otherwise connect would block, with the lock held, and its outcome would not
  // arrive as a message.
  if (WinApi.WSAAsyncSelect(sock, NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE, kDialMask) != 0) {
    KV_NET_UNLOCK();
    return NetWorkLog(u"WSAAsyncSelectでエラーが発生しました");
  }
  uint8_t address[28];
  int length = BuildAddress(address, ipv6, four, six, static_cast<uint16_t>(h->netPort));
  // WSAEWOULDBLOCK is the normal answer of a non-blocking connect and means the attempt is under
  // way; other errors end the dial.
  if (WinApi.connect(sock, reinterpret_cast<const sockaddr*>(address), length) != 0 &&
      WinApi.WSAGetLastError() != WSAEWOULDBLOCK) {
    KV_NET_UNLOCK();
    return -1;
  }
  // A job does not wait either, even with noWait 0, so its result of 0 only says that the
  // connection attempt has begun.
  if (job || noWait) {
    KV_NET_UNLOCK();
    return 0;
  }
  const int start = ClockMs();
  // A timeout of 0 is replaced by the default of 2000 ms, and the replacement stays in the shared
  // state for later dials.
  if (NetWorkSystem.dialTimeoutMs == 0) NetWorkSystem.dialTimeoutMs = KV_NETWORK_DEFAULT_DIAL_TIMEOUT_MS;
  int result = -1;
  // The outcome arrives as a window message, so the loop has to pump: it watches the record's
  // flags change as events are handled. The lock stays held for the whole wait, at most about the
  // dial timeout.
  while (ClockMs() - start < NetWorkSystem.dialTimeoutMs) {
    if (h->connected == 1) break;
    if (h->connecting == 0) break;  // the peer refused: no use waiting
    PumpSocketMessages(0);
    SleepMs(1);
  }
  // Tested once more after the loop, because the last pump may have completed the connection just
  // as the time ran out.
  if (h->connected == 1) result = 0;
  KV_NET_UNLOCK();
  return result;
}

// Body of a queued dial. It must unpack in exactly the order in which PackDial packs, since the
// arguments carry no tags. Its own return value is always 0; success or failure goes into the
// handle's LoadResult.
int DialJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  NetWorkDefaults defaults;
  std::memcpy(&defaults, UnpackLoadArgStruct(args, &cursor), sizeof defaults);
  const int handle = UnpackLoadArgInt(args, &cursor);
  // The two pointers only tell which address was packed. They are not followed, because they
  // pointed at parameters of a call that may have returned long ago; the address itself comes at
  // the end of the arguments.
  const void* fourPointer = UnpackLoadArgPointer(args, &cursor);
  const void* sixPointer = UnpackLoadArgPointer(args, &cursor);
  const int port = UnpackLoadArgInt(args, &cursor);
  const int noWait = UnpackLoadArgInt(args, &cursor);
  NetAddress4 four{};
  NetAddress6 six{};
  if (fourPointer != nullptr) std::memcpy(&four, UnpackLoadArgStruct(args, &cursor), sizeof four);
  if (sixPointer != nullptr) std::memcpy(&six, UnpackLoadArgStruct(args, &cursor), sizeof six);
  int result = DialSetup(handle, defaults, fourPointer != nullptr ? &four : nullptr,
                         sixPointer != nullptr ? &six : nullptr, port, noWait, 1);
  KV_NET_LOCK();
  // The result is stored before EndHandleLoad, and a failed handle is deleted only after that, as
  // both steps still refer to it.
  if (NetworkHandleData* h = Net_Lookup(handle)) h->header.LoadResult = result;
  KV_NET_UNLOCK();
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// Used twice per request: with a null area the cursor merely adds up the bytes needed, then the
// same calls fill the allocated area. Sharing one function keeps size and contents in step. A
// change in the order here needs the same change in DialJob.
void PackDial(void* area, int32_t* cursor, const NetWorkDefaults& defaults, int handle, const NetAddress4* four,
              const NetAddress6* six, int port, int noWait) {
  PackLoadArgStruct(area, cursor, &defaults, sizeof defaults);
  PackLoadArgInt(area, cursor, handle);
  PackLoadArgPointer(area, cursor, four);
  PackLoadArgPointer(area, cursor, six);
  PackLoadArgInt(area, cursor, port);
  PackLoadArgInt(area, cursor, noWait);
  if (four != nullptr) PackLoadArgStruct(area, cursor, four, sizeof *four);
  if (six != nullptr) PackLoadArgStruct(area, cursor, six, sizeof *six);
}

// Finds or makes the handle for a dial, then either runs DialSetup at once or queues it as
// DialJob. A handle from 0 up means success, -1 failure; in the queued case the handle is returned
// before the connection exists.
int DialBody(const NetWorkDefaults& defaults, const NetAddress4* four, const NetAddress6* six, int port, int noWait,
             int async) {
  if (Net_StartOnFirstUse() != 0 || NetWorkSystem.started == 0) return -1;
  // Waiting for the window to become active happens before the lock is taken, so other network
  // calls are not held up meanwhile.
  if (!WindowSystemState.active) WaitWhileInactive();
  EnsureWinApiTable();
  KV_NET_LOCK();
  PumpSocketMessages(0);
  const int32_t netPort = NetPort(port);
  const bool ipv6 = six != nullptr;
  for (HandleListNode* node = HandleManagers[KV_HANDLEKIND_NETWORK].LiveHead.Next;
       node != nullptr && node->Next != nullptr; node = node->Next) {
    auto* h = static_cast<NetworkHandleData*>(node->Data);
    if (h == nullptr || h->inUse == 0 || h->isUdp != 0 || h->isIPv6 != (ipv6 ? 1 : 0) || h->netPort != netPort ||
        h->connected == 0)
      continue;
    if (ipv6 ? std::memcmp(h->peer6, six->bytes, 16) == 0 : std::memcmp(h->peer4.bytes, four->bytes, 4) == 0) {
      KV_NET_UNLOCK();
      return node->Handle;
    }
  }
  const int handle = NewHandle(KV_HANDLEKIND_NETWORK, 0, -1);
  if (handle < 0) {
    KV_NET_UNLOCK();
    return -1;
  }
  if (async) {
    // First pass, without an area: bytes ends up as the size to allocate.
    int32_t bytes = 0;
    PackDial(nullptr, &bytes, defaults, handle, four, six, port, noWait);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request == nullptr) {
      DeleteHandle(handle, 1, 0);
      KV_NET_UNLOCK();
      return -1;
    }
    int32_t cursor = 0;
    PackDial(GetLoadRequestArgs(request), &cursor, defaults, handle, four, six, port, noWait);
    request->Process = DialJob;
    // The handle was created just for this dial, so it is deleted again when its job cannot be
    // queued; otherwise it would stay live with no connection behind it.
    if (QueueHandleLoadRequest(handle, request) != 0) {  // frees the request on failure
      DeleteHandle(handle, 1, 0);
      KV_NET_UNLOCK();
      return -1;
    }
    KV_NET_UNLOCK();
    return handle;
  }
  // DialSetup takes the lock again while it is held here, so the lock has to allow nested entry by
  // one thread.
  if (DialSetup(handle, defaults, four, six, port, noWait, 0) == 0) {
    KV_NET_UNLOCK();
    return handle;
  }
  DeleteHandle(handle, 0, 0);
  KV_NET_UNLOCK();
  return -1;
}

// Exactly one of four and six must be given: a non-null six selects IPv6, and otherwise four is
// read without a check. Only failures known on return are logged here; a queued job that fails
// later does not pass through this function.
int DialFront(const NetAddress4* four, const NetAddress6* six, int port, int noWait) {
  NetWorkDefaults defaults;
  CopyNetWorkDefaults(&defaults);
  int result = DialBody(defaults, four, six, port, noWait, IsAsyncLoadMode());
  if (result < 0) {
    if (four != nullptr) {
      NetWorkLog(u"%d.%d.%d.%d への接続に失敗しました。\n", four->bytes[0], four->bytes[1], four->bytes[2],
                 four->bytes[3]);
    } else {
      uint16_t w[8];
      std::memcpy(w, six->bytes, 16);
      NetWorkLog(u"%x:%x:%x:%x:%x:%x:%x:%x への接続に失敗しました。\n", w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                 w[7]);
    }
  }
  return result;
}

int ListenBody(int ipv6, int port) {
  if (Net_StartOnFirstUse() != 0 || NetWorkSystem.started == 0) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  PumpSocketMessages(0);
  // Only one listening handle may exist. The number alone proves nothing, as EndNetWorkListen does
  // not clear it, so the handle must also still be live.
  if (NetWorkSystem.listenHandle != 0 && Net_Lookup(NetWorkSystem.listenHandle) != nullptr) {
    NetworkHandleData* existing = Net_Lookup(NetWorkSystem.listenHandle);
    if (existing->header.LoadCount == 0) {
      KV_NET_UNLOCK();
      return -1;
    }
    // The number is kept in a local because the shared one may change while the lock is released.
    // The release itself is needed so that pending work on the handle, which may want the lock,
    // can finish. Listening goes on only if the handle has gone by then; if it is still live, the
    // call is refused.
    const int listening = NetWorkSystem.listenHandle;
    KV_NET_UNLOCK();
    Net_WaitAndLookup(listening);
    KV_NET_LOCK();
    if (Net_Lookup(listening) != nullptr) {
      KV_NET_UNLOCK();
      return -1;
    }
  }
  const int handle = NewHandle(KV_HANDLEKIND_NETWORK, 0, -1);
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr) {
    NetWorkSystem.listenHandle = 0;
    KV_NET_UNLOCK();
    return NetWorkLog(u"接続待ち用ネットハンドルの作成に失敗しました");
  }
  NetWorkSystem.listenHandle = handle;
  h->failed = 0;
  h->inUse = 1;
  h->isIPv6 = ipv6;
  // Each step below runs only if the one before succeeded, and the first failure leaves its text
  // here, so that a single clean-up serves them all.
  const char16_t* failure = nullptr;
  SOCKET sock = WinApi.socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  h->sock = sock;
  uint8_t address[28];
  // With no address given the socket is bound to the wildcard, so it accepts connections on every
  // local interface of the chosen family.
  int length = BuildAddress(address, ipv6 != 0, nullptr, nullptr, NetPort(port));
  if (sock == INVALID_SOCKET) {
    failure = u"ソケットの作成に失敗しました。ws2_32.dllが作動していません";
  } else if (WinApi.WSAAsyncSelect(sock, NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE,
                                    KV_NETWORK_LISTEN_MASK) != 0) {
    failure = u"WSAsyncSelectでエラーが発生しました";
  } else if (WinApi.bind(sock, reinterpret_cast<const sockaddr*>(address), length) != 0 &&
             WinApi.WSAGetLastError() != WSAEWOULDBLOCK) {
    failure = u"bind出来ません";
  } else if (WinApi.listen(sock, 5) != 0) {
    failure = u"listenを失敗しました";
  }
  if (failure != nullptr) {
    NetWorkLog(failure);
    DeleteHandle(handle, 0, 0);
    // Reset so that no later call takes the deleted handle for the listening one.
    NetWorkSystem.listenHandle = 0;
    KV_NET_UNLOCK();
    return -1;
  }
  KV_NET_UNLOCK();
  // Success is reported as 0, not as a handle; the listening handle is kept only in NetWorkSystem.
  return 0;
}

}  // namespace

// The address is passed by value and lives only as long as this call, which is why PackDial copies
// it into the request. The last argument, 0 or 1, decides whether a direct dial waits for the
// connection; asynchronous-load mode queues either kind.
int DialNetWork(NetAddress4 address, int port) { return DialFront(&address, nullptr, port, 0); }
int DialNetWorkIPv6(NetAddress6 address, int port) { return DialFront(nullptr, &address, port, 0); }
int DialNetWorkAsync(NetAddress4 address, int port) { return DialFront(&address, nullptr, port, 1); }
int DialNetWorkIPv6Async(NetAddress6 address, int port) { return DialFront(nullptr, &address, port, 1); }

int BeginNetWorkListen(int port) { return ListenBody(0, port); }
int BeginNetWorkListenIPv6(int port) { return ListenBody(1, port); }

int EndNetWorkListen() {
  if (NetWorkSystem.started == 0) return -1;
  return DeleteHandle(NetWorkSystem.listenHandle, 0, 0);
}

namespace {

// The newest live handle that the test picks, marked by mark; -1 for none.
template <typename Pick>
int PopFirst(Pick pick) {
  // The pick both tests and marks a record while the lock is held, so one connection is not handed
  // out twice, even to two threads asking together. Pumping first lets events that have already
  // arrived count in this very call.
  if (NetWorkSystem.started == 0) return -1;
  KV_NET_LOCK();
  PumpSocketMessages(0);
  int result = -1;
  for (HandleListNode* node = HandleManagers[KV_HANDLEKIND_NETWORK].LiveHead.Next;
       node != nullptr && node->Next != nullptr; node = node->Next) {
    auto* h = static_cast<NetworkHandleData*>(node->Data);
    if (h != nullptr && pick(node->Handle, h)) {
      result = node->Handle;
      break;
    }
  }
  KV_NET_UNLOCK();
  return result;
}

}  // namespace

int PopAcceptedNetWork() {
  return PopFirst([](int, NetworkHandleData* h) {
    if (h->inUse != 1 || h->connected != 1 || h->acceptReported != 0) return false;
    h->acceptReported = 1;
    return true;
  });
}

int PopLostNetWork() {
  return PopFirst([](int handle, NetworkHandleData* h) {
    // Neither connecting nor connected means the connection has ended, or that a dial was refused
    // before it was made. The listening handle is ruled out by number, since it is not a
    // connection and could otherwise look like a lost one.
    if (h->inUse != 1 || handle == NetWorkSystem.listenHandle || h->isUdp != 0 || h->connecting != 0 ||
        h->connected != 0 || h->lostReported != 0)
      return false;
    h->lostReported = 1;
    return true;
  });
}

// Gives 1 while connected, 0 while still connecting or after the loss, and -1 for a handle that is
// unknown, UDP, unused or failed.
int GetNetWorkAcceptState(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  PumpSocketMessages(0);
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  if (h == nullptr || h->isUdp) {
    result = -1;
  } else if (h->inUse == 0) {
    LogWriteUtf16(u"有効なネットワークハンドルではありません in GetNetWorkAcceptState\n");
  } else if (h->failed == 1) {
    LogWriteUtf16(u"このネットワークハンドルにはエラーが発生しています in GetNetWorkAcceptStateh\n");
  } else {
    // Asking has a side effect: a loss seen here counts as reported, so PopLostNetWork will not
    // return this handle afterwards.
    if (h->connecting == 0 && h->connected == 0 && h->lostReported == 0) h->lostReported = 1;
    result = h->connected == 1 ? 1 : 0;
  }
  KV_NET_UNLOCK();
  return result;
}

// Hanging up deletes the handle itself. Since a repeated dial to the same peer can return an
// existing handle, this ends the connection for every holder of that number.
int HangUpNetWork(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}
