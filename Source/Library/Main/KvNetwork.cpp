// Korvan: the networking core. Start on first use and shut-down, the socket
// window and its procedure, socket events, the pump thread, the deletion
// step of a network handle, the transfer steps of protocol mode and the
// accepting of a pending connection; the settings and the log.
#include "KvNetwork.h"

#include <winsock2.h>

#include <climits>
#include <cstdarg>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvCharFormat.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWinAPIWrap.h"
#include "KvWindow.h"
#include "KvWindowState.h"

NetWorkSystemState NetWorkSystem;
int32_t recvBusy = 0;
int32_t sendBusy = 0;

namespace {

constexpr const char* kSource = "Source/Library/Main/KvNetwork";
constexpr LONG kReadEvent = 1, kWriteEvent = 2, kAcceptEvent = 8, kConnectEvent = 16, kCloseEvent = 32;
constexpr LONG kAcceptedMask = 0x23;
constexpr int kDrainMs = 1000;

HandleManager& NetManager() { return HandleManagers[KV_HANDLEKIND_NETWORK]; }

bool SocketOpen(uint64_t sock) { return sock != 0 && sock != INVALID_SOCKET; }

// A new record starts zeroed; nothing more to do.
void NetHandleInitStep(HandleHeader*) {}
int CloseNetWorkRecord(HandleHeader* record);

// Step 4 of the pump: every message of the socket window.
void DispatchSocketWindow() {
  MSG message;
  while (WinAPI_PeekMessageW(&message, NetWorkSystem.socketWindow, 0, 0, PM_REMOVE)) {
    WinApi.TranslateMessage(&message);
    WinAPI_DispatchMessageW(&message);
  }
}

// The listening socket's events with and without the accept event.
void SelectListenerEvents(bool accepting) {
  NetworkHandleData* listener = Net_Lookup(NetWorkSystem.listenHandle);
  if (NetWorkSystem.listenHandle == 0 || listener == nullptr || !SocketOpen(listener->sock)) return;
  const LONG mask = accepting ? KV_NETWORK_LISTEN_MASK : KV_NETWORK_LISTEN_MASK & ~kAcceptEvent;
  if (WinApi.WSAAsyncSelect(static_cast<SOCKET>(listener->sock), NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE,
                            mask) == 0) {
    NetWorkSystem.acceptPaused = accepting ? 0 : 1;
  }
}

// An accept that found no descriptor leaves the connection pending, and the
// accept event would come back at once for it, round after round: the event
// waits instead until a descriptor may have come free.
void Net_PauseAccepting() { SelectListenerEvents(false); }
bool AcceptLacksDescriptors(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }
void Net_ResumeAccepting() {
  if (NetWorkSystem.acceptPaused == 1) SelectListenerEvents(true);
}

// The common checks of the TCP transfer on a record.
int CheckRecord(NetworkHandleData* h, const char16_t* name) {
  if (h->inUse == 0) {
    LogPrintfUtf16(u"有効なネットワークハンドルではありません in %s", name);
    return -1;
  }
  if (h->failed == 1) {
    LogPrintfUtf16(u"このネットワークハンドルにはエラーが発生しています in %s", name);
    return -1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

void Net_Lock(const char* file, int line) {
  (void)file;
  if (NetManager().SetUp) EnterLock(&NetManager().Lock, kSource, line);
}

void Net_Unlock() {
  if (NetManager().SetUp) LeaveLock(&NetManager().Lock);
}

NetworkHandleData* Net_Lookup(int handle) {
  if (handle < 0 || !NetManager().SetUp) return nullptr;
  if (((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_NETWORK) return nullptr;
  return reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
}

NetworkHandleData* Net_WaitAndLookup(int handle) {
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr) return nullptr;
  int32_t loads = __atomic_load_n(&h->header.LoadCount, __ATOMIC_ACQUIRE);
  if (loads != 0) {
    if (!IsMainThread()) return h;  // a job's own record, or another thread's: no wait here
    int32_t slot = h->header.LoadRequestSlot;
    int done = (loads == 1 && slot >= 0) ? CompleteLoadNow(slot) : -1;
    if (done < 0 && WaitUntilLoaded(handle) != 0) return nullptr;
    h = Net_Lookup(handle);
  }
  return h;
}

int Net_CheckRecord(NetworkHandleData* h, const char16_t* name) { return CheckRecord(h, name); }

int Net_QueueJob(int handle, LoadRequest* request) {
  KV_NET_LOCK();
  const int queued = QueueHandleLoadRequest(handle, request);
  KV_NET_UNLOCK();
  return queued == 0 ? 0 : -1;
}

int Net_StartOnFirstUse() {
  if (NetWorkSystem.started) return 0;
  if (IsWindowClosePosted()) return -1;
  return StartNetWorkSystem(nullptr);
}

int NetWorkLog(const char16_t* format, ...) {
  char16_t text[512];
  va_list args;
  va_start(args, format);
  if (Text_VFormat(1200, 1, 1200, 1200, text, 512, format, args) < 0) text[0] = 0;
  va_end(args);
  EnsureWinApiTable();
  int error = WinApi.WSAGetLastError != nullptr ? WinApi.WSAGetLastError() : 0;
  LogPrintfUtf16(u"ネットワークログ。%s[%d]", text, error);
  return -1;
}

// ---------------------------------------------------------------- settings

int SetDialTimeout(int milliseconds) {
  const bool lock = NetWorkSystem.started != 0;
  if (lock) KV_NET_LOCK();
  NetWorkSystem.dialTimeoutMs = milliseconds;
  if (lock) KV_NET_UNLOCK();
  return 0;
}

int SetNetWorkAutoClose(int flag) {
  const bool lock = NetWorkSystem.started != 0;
  if (lock) KV_NET_LOCK();
  NetWorkSystem.keepLost = flag == 0 ? 1 : 0;
  if (lock) KV_NET_UNLOCK();
  return 0;
}

int GetNetWorkKeepLostFlag() { return NetWorkSystem.keepLost; }

int SetNetWorkFraming(int flag) {
  const bool lock = NetWorkSystem.started != 0;
  if (lock) KV_NET_LOCK();
  NetWorkSystem.directMode = flag == 0 ? 1 : 0;
  if (lock) KV_NET_UNLOCK();
  return 0;
}

int EnableNetWorkFraming(int flag) { return SetNetWorkFraming(flag); }
int GetNetWorkDirectMode() { return NetWorkSystem.directMode; }
int IsNetWorkDirectMode() { return NetWorkSystem.directMode; }

int CopyNetWorkDefaults(NetWorkDefaults* defaults) {
  defaults->directMode = NetWorkSystem.directMode;
  defaults->keepLost = NetWorkSystem.keepLost;
  return NetWorkSystem.directMode;
}

int GetNetWorkSocketError() {
  EnsureWinApiTable();
  return WinApi.WSAGetLastError != nullptr ? WinApi.WSAGetLastError() : -1;
}

// ---------------------------------------------------------------- start and stop

namespace {

DWORD WINAPI SocketPumpThread(LPVOID) {
  while (NetWorkSystem.pumpStopRequest == 0 && NetWorkSystem.started == 1) {
    EnsureWinApiTable();
    // The window's messages are queued for the thread that made it, so this
    // one seldom finds any: it looks first and takes the lock (which the
    // program's own calls hold most of the time) only to dispatch.
    MSG waiting;
    if (NetWorkSystem.socketWindow != nullptr && NetWorkSystem.started == 1 &&
        WinAPI_PeekMessageW(&waiting, NetWorkSystem.socketWindow, 0, 0, PM_NOREMOVE)) {
      KV_NET_LOCK();
      DispatchSocketWindow();
      KV_NET_UNLOCK();
    }
    SleepMs(8);
  }
  NetWorkSystem.pumpStopped = 1;
  WinApi.ExitThread(0);
  return 0;
}

bool WinSockLoaded() {
  return WinApi.WSAStartup != nullptr && WinApi.WSACleanup != nullptr && WinApi.WSAAsyncSelect != nullptr &&
         WinApi.socket != nullptr && WinApi.gethostname != nullptr && WinApi.WSAGetLastError != nullptr;
}

// Steps 6 to 8: the host's own addresses. -1 (WinSock ended) when a list
// cannot be stored.
int GatherOwnAddresses() {
  char hostName[256] = {};
  if (WinApi.gethostname(hostName, 256) != 0) return 0;
  hostent* host = WinApi.gethostbyname(hostName);
  if (host != nullptr && host->h_addr_list != nullptr) {
    int count = 0;
    while (host->h_addr_list[count] != nullptr) ++count;
    if (count > 0) {
      auto* list = static_cast<NetAddress4*>(TrackedAlloc(static_cast<uint64_t>(count) * 4, kSource, __LINE__));
      if (list == nullptr) {
        WinApi.WSACleanup();
        return NetWorkLog(u"IPv4アドレスを保存するメモリの確保に失敗しました\n");
      }
      for (int i = 0; i < count; ++i) std::memcpy(list[i].bytes, host->h_addr_list[i], 4);
      NetWorkSystem.ownIPv4 = list;
      NetWorkSystem.ownIPv4Count = count;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  addrinfo* result = nullptr;
  if (WinApi.getaddrinfo(hostName, nullptr, &hints, &result) == 0) {
    if (result != nullptr && result->ai_family == AF_INET6 && result->ai_addr != nullptr) {
      int count = 0;
      for (addrinfo* i = result; i != nullptr; i = i->ai_next) ++count;
      auto* list = static_cast<NetAddress6*>(TrackedAlloc(static_cast<uint64_t>(count) * 20, kSource, __LINE__));
      if (list == nullptr) {
        WinApi.freeaddrinfo(result);
        WinApi.WSACleanup();
        return NetWorkLog(u"IPv6アドレスを保存するメモリの確保に失敗しました\n");
      }
      int n = 0;
      for (addrinfo* i = result; i != nullptr; i = i->ai_next, ++n) {
        std::memset(&list[n], 0, sizeof list[n]);
        if (i->ai_addr == nullptr) continue;
        const auto* six = reinterpret_cast<const sockaddr_in6*>(i->ai_addr);
        std::memcpy(list[n].bytes, six->sin6_addr.u.Byte, 16);
        list[n].scopeId = six->sin6_scope_id;
      }
      NetWorkSystem.ownIPv6 = list;
      NetWorkSystem.ownIPv6Count = count;
    }
    WinApi.freeaddrinfo(result);
  }
  return 0;
}

}  // namespace

int StartNetWorkSystem(HWND parent) {
  if (NetWorkSystem.started == 1) return 0;
  EnsureWinApiTable();
  NetWorkLog(u"ネットワーク関連を初期化します\n");
  LogIndent();
  if (!NetManager().SetUp) {
    InitHandleKind(KV_HANDLEKIND_NETWORK, sizeof(NetworkHandleData), KV_NETWORK_MAX_HANDLES, NetHandleInitStep,
                   CloseNetWorkRecord, nullptr, u"Network");
  }
  if (!WinSockLoaded()) {
    LogOutdent();
    return NetWorkLog(u"ws2_32.dllが導入されていません\n");
  }
  WSADATA data{};
  if (WinApi.WSAStartup(0x0202, &data) != 0) {
    LogOutdent();
    return NetWorkLog(u"ws2_32.dllが導入されていません\n");
  }
  if ((data.wVersion & 0xFF) != 2 || (data.wVersion >> 8) != 2) {
    WinApi.WSACleanup();
    LogOutdent();
    return NetWorkLog(u"ws2_32.dllのバージョンが違います\n");
  }
  if (GatherOwnAddresses() != 0) {
    TrackedFree(NetWorkSystem.ownIPv4);
    NetWorkSystem.ownIPv4 = nullptr;
    NetWorkSystem.ownIPv4Count = 0;
    LogOutdent();
    return -1;
  }
  NetWorkSystem.started = 1;
  NetWorkSystem.parentWindow = parent;

  HINSTANCE instance = WinAPI_GetModuleHandleW(nullptr);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.style = 0;
  info.lpfnWndProc = SocketWindowProc;
  info.hInstance = instance;
  info.hCursor = WinAPI_LoadCursorW(nullptr, IDC_ARROW);
  info.hbrBackground = static_cast<HBRUSH>(WinApi.GetStockObject(5));
  info.lpszClassName = u"WinSockProc";
  // A class left by an earlier start (in another way than our shut-down) is taken as it is.
  if (WinAPI_RegisterClassExW(&info) == 0) {
    if (WinApi.GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      LogWriteUtf16(u"ネットワーク処理用の子ウインドウクラスの登録に失敗しました\n");
      LogOutdent();
      return -1;
    }
  }
  HWND owner = NetWorkSystem.parentWindow != nullptr ? NetWorkSystem.parentWindow : WindowSystemState.mainWindow;
  DWORD style = owner != nullptr ? (WS_CHILD | WS_MINIMIZE) : WS_MINIMIZE;
  NetWorkSystem.socketWindow = WinAPI_CreateWindowExW(WS_EX_TRANSPARENT, u"WinSockProc", u"WinSockProc", style, 0, 0, 0,
                                                      0, owner, nullptr, instance, nullptr);
  if (NetWorkSystem.socketWindow == nullptr) {
    LogWriteUtf16(u"ネットワーク処理用の子ウインドウの作成に失敗しました\n");
    LogOutdent();
    return -1;
  }
  NetWorkSystem.windowDestroyed = 0;
  DWORD threadId = 0;
  NetWorkSystem.pumpThread = WinApi.CreateThread(nullptr, 0, SocketPumpThread, nullptr, CREATE_SUSPENDED, &threadId);
  NetWorkSystem.pumpThreadId = threadId;
  if (NetWorkSystem.pumpThread != nullptr) WinApi.ResumeThread(NetWorkSystem.pumpThread);
  LogOutdent();
  NetWorkLog(u"初期化を完了しました \n");
  return 0;
}

int ShutdownNetWorkSystem() {
  if (NetWorkSystem.started == 0) return 0;
  EnsureWinApiTable();
  NetWorkLog(u"ネットワーク関連の終了処理を行います \n");
  if (NetWorkSystem.pumpThread != nullptr) {
    NetWorkSystem.pumpStopRequest = 1;
    while (NetWorkSystem.pumpStopped != 1) SleepMs(1);
    WinApi.CloseHandle(NetWorkSystem.pumpThread);
    NetWorkSystem.pumpThread = nullptr;
  }
  TermHandleKind(KV_HANDLEKIND_NETWORK);
  TrackedFree(NetWorkSystem.ownIPv4);
  TrackedFree(NetWorkSystem.ownIPv6);
  NetWorkSystem.ownIPv4 = nullptr;
  NetWorkSystem.ownIPv6 = nullptr;
  if (NetWorkSystem.socketWindow != nullptr) {
    WinAPI_PostMessageW(NetWorkSystem.socketWindow, WM_CLOSE, 0, 0);
    if (NetWorkSystem.windowDestroyed != 1) DispatchSocketWindow();
  }
  // The class goes with the window, so a later start registers it anew.
  WinAPI_UnregisterClassW(u"WinSockProc", WinAPI_GetModuleHandleW(nullptr));
  std::memset(&NetWorkSystem, 0, sizeof NetWorkSystem);
  WinApi.WSACleanup();
  NetWorkLog(u"ネットワーク関連の終了処理は完了しました\n");
  return 0;
}

int PumpSocketMessages(int deleteLost) {
  EnsureWinApiTable();
  if (NetWorkSystem.socketWindow == nullptr || NetWorkSystem.started == 0) return 0;
  KV_NET_LOCK();
  if (deleteLost == 1) Net_ResumeAccepting();  // once a pass, in case a descriptor came free elsewhere
  if (deleteLost == 1 && NetManager().SetUp) {
    const int async = IsAsyncLoadMode();
    HandleListNode* node = NetManager().LiveHead.Next;
    while (node != nullptr && node->Next != nullptr) {
      HandleListNode* next = node->Next;
      auto* h = static_cast<NetworkHandleData*>(node->Data);
      if (h != nullptr && h->inUse == 1 &&
          (h->failed == 1 || (h->connected == 0 && h->lostReported == 1 && h->closeAfterLost == 1)) &&
          h->header.DeleteQueued == 0) {
        DeleteHandle(node->Handle, async, 0);
      }
      node = next;
    }
  }
  DispatchSocketWindow();
  KV_NET_UNLOCK();
  return 0;
}

LRESULT CALLBACK SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EnsureWinApiTable();
  KV_NET_LOCK();
  switch (message) {
    case WM_DESTROY:
      NetWorkSystem.windowDestroyed = 1;
      break;
    case WM_CLOSE:
      WinApi.DestroyWindow(window);
      break;
    case KV_SOCKET_EVENT_MESSAGE: {
      LRESULT result = OnSocketEvent(window, message, wParam, lParam);
      KV_NET_UNLOCK();
      return result;
    }
    default:
      break;
  }
  KV_NET_UNLOCK();
  return WinAPI_DefWindowProcW(window, message, wParam, lParam);
}

LRESULT OnSocketEvent(HWND, UINT, WPARAM wParam, LPARAM lParam) {
  KV_NET_LOCK();
  const uint32_t sock = static_cast<uint32_t>(wParam);
  NetworkHandleData* found = nullptr;
  if (NetManager().SetUp) {
    for (HandleListNode* node = NetManager().LiveHead.Next; node != nullptr && node->Next != nullptr;
         node = node->Next) {
      auto* h = static_cast<NetworkHandleData*>(node->Data);
      if (h != nullptr && static_cast<uint32_t>(h->sock) == sock && SocketOpen(h->sock)) {
        found = h;
        break;
      }
    }
  }
  if (found == nullptr) {
    KV_NET_UNLOCK();
    LogWriteUtf16(u"通信エラー No.1\n");
    return 0;
  }
  const int event = static_cast<int>(lParam & 0xFFFF);
  const int error = static_cast<int>((lParam >> 16) & 0xFFFF);
  LRESULT result = 1;
  const int handle = found->header.Handle;
  if (found->isUdp) {
    if (event == kReadEvent) found->udpReadable = 1;
    if (event == kWriteEvent) found->udpWritable = 1;
  } else {
    switch (event) {
      case kReadEvent:
        RecvSocket(handle);
        break;
      case kWriteEvent:
        SendSocket(handle);
        break;
      case kAcceptEvent:
        result = AcceptNetWork();
        break;
      case kConnectEvent:
        if (error == 0) {
          found->connected = 1;
          found->connecting = 0;
        } else {
          // A dial that failed is over: the handle turns lost, to be reported.
          found->connecting = 0;
        }
        break;
      case kCloseEvent:
        found->connected = 0;
        found->lostReported = 0;
        break;
      default:
        break;
    }
  }
  KV_NET_UNLOCK();
  return result;
}

// ---------------------------------------------------------------- deletion step

namespace {

void StopSocket(NetworkHandleData* h) {
  WinApi.WSAAsyncSelect(static_cast<SOCKET>(h->sock), NetWorkSystem.socketWindow, 0, 0);
}

int CloseNetWorkRecord(HandleHeader* record) {
  EnsureWinApiTable();
  auto* h = reinterpret_cast<NetworkHandleData*>(record);
  if (h->isUdp) {
    if (SocketOpen(h->sock)) {
      StopSocket(h);
      WinApi.closesocket(static_cast<SOCKET>(h->sock));
      h->sock = 0;
      Net_ResumeAccepting();  // a descriptor came free
    }
    return 0;
  }
  if (h->header.Handle == NetWorkSystem.listenHandle && NetWorkSystem.listenHandle != 0) {
    if (SocketOpen(h->sock)) {
      PumpSocketMessages(0);
      StopSocket(h);
      WinApi.shutdown(static_cast<SOCKET>(h->sock), SD_BOTH);
      WinApi.closesocket(static_cast<SOCKET>(h->sock));
      h->sock = 0;
    }
    h->inUse = 0;
    NetWorkSystem.listenHandle = 0;
    NetWorkSystem.acceptPaused = 0;
    return 0;
  }
  if (h->inUse == 0) return 0;
  const int handle = h->header.Handle;
  PumpSocketMessages(0);
  int start = ClockMs();
  // A lost connection has nothing more to bring or take: no waiting then.
  while (h->recvBurstLeft != 0 && h->failed == 0 && h->connected == 1 && ClockMs() - start < kDrainMs) {
    PumpSocketMessages(0);
    RecvSocket(handle);
  }
  // A peer that closed only its sending side still takes what is queued; a
  // connection that was reset, or whose sends fail for good, takes nothing.
  start = ClockMs();
  while (RingBuffer_StoredBytes(&h->sendBuffer) > 0 && h->failed == 0 && h->sendBroken == 0 &&
         ClockMs() - start < kDrainMs) {
    PumpSocketMessages(0);
    SendSocket(handle);
  }
  const bool hadSocket = SocketOpen(h->sock);
  if (hadSocket) {
    StopSocket(h);
    WinApi.closesocket(static_cast<SOCKET>(h->sock));
    h->sock = 0;
  }
  RingBuffer_Release(&h->recvBuffer);
  RingBuffer_Release(&h->sendBuffer);
  h->inUse = 0;
  h->connected = 0;
  if (hadSocket) Net_ResumeAccepting();  // a descriptor came free
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- transfer steps

// Steps 3 to 6 of RecvSocket on a record of protocol mode: reads bursts from
// the socket into the receive buffer. 0, or -1 when the handle failed.
int Net_ReceiveBursts(NetworkHandleData* h) {
  constexpr int kBurstPiece = 64 << 10;  // the most of a burst read at a time (the buffer's growth step)
  const SOCKET sock = static_cast<SOCKET>(h->sock);
  for (;;) {
    // Bytes of a burst that a clear cut short: read and dropped.
    while (h->recvDropLeft > 0) {
      char scrap[4096];
      int want = h->recvDropLeft < static_cast<int>(sizeof scrap) ? h->recvDropLeft : static_cast<int>(sizeof scrap);
      int got = WinApi.recv(sock, scrap, want, 0);
      if (got <= 0) return 0;
      h->recvDropLeft -= got;
    }
    if (h->recvBurstLeft == 0) {
      // The length is read into the record as its bytes come, so that a
      // length arriving in pieces is neither lost nor left in the socket
      // (where each look at it would bring another read event at once).
      while (h->recvPrefixHave < 4) {
        int got = WinApi.recv(sock, reinterpret_cast<char*>(h->recvPrefix) + h->recvPrefixHave,
                              4 - h->recvPrefixHave, 0);
        if (got <= 0) return 0;
        h->recvPrefixHave += got;
      }
      h->recvPrefixHave = 0;
      int32_t prefix;
      std::memcpy(&prefix, h->recvPrefix, 4);
      if (prefix < 0) {
        LogPrintfUtf16(u"受信したデータサイズが不正です(データサイズ %d byte)", prefix);
        h->failed = 1;
        return -1;
      }
      if (prefix == 0) continue;  // an empty burst carries nothing
      // A burst the buffer could never hold (beside what it keeps) fails at
      // once; any other grows the buffer only as its bytes arrive (below), so
      // that four bytes announcing gigabytes allocate nothing.
      const RingBuffer& kept = h->recvBuffer;
      if (static_cast<int64_t>(prefix) + kept.Stored > INT_MAX) {
        LogPrintfUtf16(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", prefix);
        h->failed = 1;
        return -1;
      }
      h->recvBurstLeft = prefix;
      h->recvBurstLength = prefix;
    }
    // The next piece of the burst: room for it, then what the socket has of it.
    // Near the limit, a growth by half again of what is stored would pass
    // what the buffer can count: it then grows to what the burst still needs.
    const int piece = h->recvBurstLeft < kBurstPiece ? h->recvBurstLeft : kBurstPiece;
    const int64_t whole = static_cast<int64_t>(h->recvBuffer.Stored) + h->recvBurstLeft;
    if (RingBuffer_ReserveUpTo(&h->recvBuffer, piece, whole < INT_MAX ? static_cast<int>(whole) : INT_MAX) != 0) {
      LogPrintfUtf16(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                     h->recvBurstLength);
      h->failed = 1;
      return -1;
    }
    RingBuffer& ring = h->recvBuffer;
    if (ring.WritePosition == ring.Size) ring.WritePosition = 0;
    int received = 0;
    if (ring.WritePosition + static_cast<int64_t>(piece) > ring.Size) {
      const int tail = ring.Size - ring.WritePosition;
      int first = WinApi.recv(sock, reinterpret_cast<char*>(ring.Data + ring.WritePosition), tail, 0);
      if (first <= 0) return 0;
      if (first < tail) {
        ring.WritePosition += first;
        received = first;
      } else {
        int second = WinApi.recv(sock, reinterpret_cast<char*>(ring.Data), piece - first, 0);
        if (second <= 0) {
          ring.WritePosition = 0;
          received = first;
        } else {
          ring.WritePosition = second;
          received = first + second;
        }
      }
    } else {
      int got = WinApi.recv(sock, reinterpret_cast<char*>(ring.Data + ring.WritePosition), piece, 0);
      if (got <= 0) return 0;
      ring.WritePosition += got;
      received = got;
    }
    ring.Stored += received;
    h->recvBurstLeft -= received;
    if (h->recvBurstLeft == 0) h->recvReady += h->recvBurstLength;
    PumpSocketMessages(0);
    if (received < piece) return 0;  // the socket has no more for now
  }
}

namespace {

// The common opening of both transfer steps: the lock taken, the guard set
// and the record checked. Null (lock left, guard as it was) when the step
// does not run; otherwise the caller runs it and calls EndTransferStep.
NetworkHandleData* BeginTransferStep(int handle, int32_t* busy, const char16_t* name, int* result) {
  *result = -1;
  if (NetWorkSystem.started == 0) return nullptr;
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr || h->isUdp || *busy == 1) {
    KV_NET_UNLOCK();
    return nullptr;
  }
  *busy = 1;
  PumpSocketMessages(0);
  h = Net_Lookup(handle);
  if (h == nullptr || CheckRecord(h, name) != 0) {
    *busy = 0;
    KV_NET_UNLOCK();
    return nullptr;
  }
  *result = 0;
  return h;
}

int EndTransferStep(int32_t* busy, int result) {
  *busy = 0;
  KV_NET_UNLOCK();
  return result;
}

}  // namespace

int RecvSocket(int handle) {
  int result;
  NetworkHandleData* h = BeginTransferStep(handle, &recvBusy, u"RecvSocket", &result);
  if (h == nullptr) return result;
  if (h->framing == 1) result = Net_ReceiveBursts(h);
  return EndTransferStep(&recvBusy, result);
}

int SendSocket(int handle) {
  int result;
  NetworkHandleData* h = BeginTransferStep(handle, &sendBusy, u"SendSocket", &result);
  if (h == nullptr) return result;
  {
    const SOCKET sock = static_cast<SOCKET>(h->sock);
    RingBuffer& ring = h->sendBuffer;
    // Each round sends, in one gathered call, what is left of the burst's
    // length and of its bytes (in two pieces when they wrap round the ring).
    while (ring.Stored > 0 && h->framing == 1) {
      const bool fresh = h->sendPrefixLeft == 0 && h->sendBurstLeft == 0;
      if (fresh) h->sendBurstLeft = ring.Stored;  // a burst takes everything queued when it starts
      const int prefixLeft = fresh ? 4 : h->sendPrefixLeft;
      if (ring.ReadPosition == ring.Size) ring.ReadPosition = 0;
      WSABUF pieces[3];
      DWORD count = 0;
      if (prefixLeft > 0) {
        pieces[count++] = WSABUF{static_cast<ULONG>(prefixLeft),
                                 reinterpret_cast<char*>(&h->sendBurstLeft) + (4 - prefixLeft)};
      }
      const int tail = ring.Size - ring.ReadPosition;
      const int first = h->sendBurstLeft < tail ? h->sendBurstLeft : tail;
      pieces[count++] = WSABUF{static_cast<ULONG>(first), reinterpret_cast<char*>(ring.Data + ring.ReadPosition)};
      if (h->sendBurstLeft > first) {
        pieces[count++] = WSABUF{static_cast<ULONG>(h->sendBurstLeft - first), reinterpret_cast<char*>(ring.Data)};
      }
      DWORD sent = 0;
      if (WinApi.WSASend(sock, pieces, count, &sent, 0, nullptr, nullptr) != 0) {
        sent = 0;
        const int error = WinApi.WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAENOBUFS) h->sendBroken = 1;
      }
      int moved = static_cast<int>(sent);
      if (moved < prefixLeft) {
        // Part of the length at most: no byte of the burst went.
        if (fresh && moved == 0) {
          h->sendBurstLeft = 0;
        } else {
          h->sendPrefixLeft = prefixLeft - moved;
        }
        break;
      }
      h->sendPrefixLeft = 0;
      moved -= prefixLeft;
      if (moved >= first) {
        ring.ReadPosition = moved == first && h->sendBurstLeft == first ? ring.ReadPosition + first : moved - first;
      } else {
        ring.ReadPosition += moved;
      }
      ring.Stored -= moved;
      h->sendBurstLeft -= moved;
      PumpSocketMessages(0);
      if (!(moved > 0 && h->sendBurstLeft == 0 && ring.Stored > 0)) break;
    }
  }
  return EndTransferStep(&sendBusy, result);
}

// ---------------------------------------------------------------- accepting

int AcceptNetWork() {
  if (NetWorkSystem.started == 0) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  PumpSocketMessages(0);
  NetworkHandleData* listener = Net_Lookup(NetWorkSystem.listenHandle);
  if (NetWorkSystem.listenHandle == 0 || listener == nullptr) {
    KV_NET_UNLOCK();
    return -1;
  }
  uint8_t address[28] = {};
  int length = listener->isIPv6 ? 28 : 16;
  const SOCKET listenSocket = static_cast<SOCKET>(listener->sock);
  int handle = NewHandle(KV_HANDLEKIND_NETWORK, 0, -1);
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr) {
    LogWriteUtf16(u"accept 用のハンドル作成に失敗しました \n");
    // Every handle is taken: the pending connection is refused (taken and
    // closed), so that the listener hears of the next one and a passing
    // flood does not end listening for good.
    SOCKET refused = WinApi.accept(listenSocket, reinterpret_cast<sockaddr*>(address), &length);
    if (refused != INVALID_SOCKET) {
      WinApi.closesocket(refused);
    } else if (AcceptLacksDescriptors(WinApi.WSAGetLastError())) {
      Net_PauseAccepting();
    }
    KV_NET_UNLOCK();
    return -1;
  }
  listener = Net_Lookup(NetWorkSystem.listenHandle);
  h->inUse = 1;
  h->isIPv6 = listener->isIPv6;
  h->connected = 1;
  h->framing = NetWorkSystem.directMode == 1 ? 0 : 1;
  h->closeAfterLost = NetWorkSystem.keepLost == 1 ? 0 : 1;
  RingBuffer_Setup(&h->recvBuffer);
  RingBuffer_Setup(&h->sendBuffer);
  SOCKET sock = WinApi.accept(listenSocket, reinterpret_cast<sockaddr*>(address), &length);
  if (sock == INVALID_SOCKET) {
    const int error = WinApi.WSAGetLastError();
    NetWorkLog(u"acceptに失敗しました");
    // The record holds nothing yet: it goes without the deletion step, whose
    // pumping would bring the accept event of this same pending connection
    // straight back in here.
    h->inUse = 0;
    DeleteHandle(handle, 0, 0);
    if (AcceptLacksDescriptors(error)) Net_PauseAccepting();
    KV_NET_UNLOCK();
    return -1;
  }
  h->sock = sock;
  if (h->isIPv6) {
    std::memcpy(h->peer6, address + 8, 16);
  } else {
    std::memcpy(h->peer4.bytes, address + 4, 4);
  }
  uint16_t port;
  std::memcpy(&port, address + 2, 2);
  h->netPort = port;
  if (WinApi.WSAAsyncSelect(sock, NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE, kAcceptedMask) != 0) {
    NetWorkLog(u"WSAAsyncSelectのエラー in AcceptNetWork");
    WinApi.closesocket(sock);
    h->sock = 0;
    h->inUse = 0;
    DeleteHandle(handle, 0, 0);
    KV_NET_UNLOCK();
    return -1;
  }
  KV_NET_UNLOCK();
  return 1;
}
