// Korvan platform layer: ws2_32 sockets over BSD sockets, and the watcher
// thread behind WSAAsyncSelect.
//
// Event rules, as Windows posts them:
// - READ once until the next recv/recvfrom, then again while data remains;
// - WRITE after a connect or an accept, at selection when writable, and later
//   only after a send failed with WSAEWOULDBLOCK, once room returns;
// - ACCEPT once until the next accept; CONNECT once with the outcome;
// - CLOSE once: when the peer's FIN has come and the data before it has been
//   read (error 0), or at once on a reset (WSAECONNRESET);
// - readiness present at selection is posted at once; mask 0 cancels;
// - an accepted socket inherits the listener's selection until it selects;
// - messages still queued for a socket are dropped when it is closed.
// Every decision is made from the socket's present state (poll with no
// wait) under one lock, by the watcher on an epoll wake-up and by the calls
// that re-enable an event.
#include "ws2_32/Ws2_32.h"

#include "user32/User32.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ws2_32 {

namespace {

// Implements Winsock calls on native sockets and turns their readiness into window messages. A
// SOCKET is an id into g_sockets, whose Sock entries hold the descriptor, the phase and the armed
// events, all guarded by g_lock. Calls change that state and hand it to Evaluate, which polls,
// posts what is due and tells epoll what to wait for; the watcher thread wakes on epoll and calls
// Evaluate too. Posting an event disarms it until a call arms it again. Blocking calls drop the
// lock, work on a copied descriptor and look the socket up again before touching its entry.
constexpr LONG kRead = 0x01, kWrite = 0x02, kAccept = 0x08, kConnect = 0x10, kClose = 0x20;
// Windows numbers the socket level differently from Linux, so setsockopt has to translate it.
constexpr int kWinSolSocket = 0xFFFF;

// Connecting is entered by a non-blocking connect alone; a blocking one goes straight to
// Connected. Dead follows a failed non-blocking connect or an error found on a connected stream,
// and such a stream is no longer watched.
enum class Phase { Fresh, Connecting, Connected, Listening, Dead };

// Owned by g_sockets and deleted in closesocket. A pointer to it is good only while g_lock stays
// held.
struct Sock {
  SOCKET Id = 0;
  int Fd = -1;
  int Type = SOCK_STREAM;
  Phase State = Phase::Fresh;
  bool NonBlocking = false;
  HWND Window = nullptr;
  UINT Message = 0;
  LONG Mask = 0;
  // Armed means the event may still be posted. Posting clears the flag, and the matching call sets
  // it again: recv for READ, a send that found no room for WRITE, accept for ACCEPT. CLOSE is
  // armed again only by a new selection.
  bool ReadArmed = false, WriteArmed = false, AcceptArmed = false, CloseArmed = false;
  // Stays set once the peer's end was seen.
  bool FinSeen = false;
  int ConnectError = 0;  // a connect that failed at once: reported by the CONNECT event
  int DeferredError = 0;  // a reset taken from the socket: recv reports it after the data
  bool Broadcast = false;
  // The event set last asked of epoll, kept to skip calls that would change nothing.
  uint32_t Interest = 0;
  bool Registered = false;
};

// Guards the socket table, the entries, the startup count, the epoll descriptor and the captured
// datagrams. The two atomics below are used without it.
std::mutex g_lock;
std::unordered_map<SOCKET, Sock*> g_sockets;
// Ids count up and closed ones are not handed out again, so a late wake-up or message for a closed
// socket cannot reach a newer one.
SOCKET g_nextId = 0x100;
int g_startups = 0;
int g_epoll = -1;
std::atomic<int> g_cap{0};
std::atomic<int> g_setSockOpts{0};
bool g_capture = false;
std::deque<CapturedDatagram> g_captured;
// Each thread has its own last error, as WSAGetLastError promises.
thread_local int t_error = 0;
constexpr int SOCKET_ERROR_VALUE = -1;
constexpr SOCKET INVALID_SOCKET_VALUE = ~static_cast<SOCKET>(0);

// The caller must hold g_lock.
Sock* Find(SOCKET s) {
  auto it = g_sockets.find(s);
  return it == g_sockets.end() ? nullptr : it->second;
}

// With a cap of 100, a length of 250 becomes 100 and one of 40 stays 40; a cap of 0 means no
// limit.
int Capped(int length) {
  int cap = g_cap.load();
  return cap > 0 && length > cap ? cap : length;
}

// The low half of lParam is the event, the high half the error. CLOSE (0x20) with error 10054
// (0x2746) gives 0x27460020.
void Post(Sock* s, LONG event, int error) {
  LPARAM lParam = static_cast<LPARAM>((static_cast<uint32_t>(error & 0xFFFF) << 16) | static_cast<uint32_t>(event));
  user32::PostMessageW(s->Window, s->Message, static_cast<WPARAM>(s->Id), lParam);
}

void SetInterest(Sock* s, uint32_t events) {
  if (g_epoll < 0) return;
  epoll_event e{};
  e.events = events;
  // The id travels with the event instead of a pointer, since the entry may be deleted before the
  // watcher gets to it.
  e.data.u64 = s->Id;
  if (events == 0) {
    // The descriptor is removed, not set to an empty mask: epoll reports errors and hang-ups even
    // when not asked, and such a socket would keep waking the watcher.
    if (s->Registered) epoll_ctl(g_epoll, EPOLL_CTL_DEL, s->Fd, nullptr);
    s->Registered = false;
  } else if (!s->Registered) {
    if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, s->Fd, &e) == 0) s->Registered = true;
  } else if (events != s->Interest) {
    epoll_ctl(g_epoll, EPOLL_CTL_MOD, s->Fd, &e);
  }
  s->Interest = events;
}

// Reading SO_ERROR also clears it, so a caller that needs the error later must store it.
int SocketErrorOf(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Posts what the socket's state calls for and sets what the watcher waits on.
// knownEmpty: the caller has just been told (EAGAIN) that a connected stream
// holds no data and no end, so only a wait for room needs a look.
void Evaluate(Sock* s, bool knownEmpty = false) {
  // Only events of the mask are ever armed, so the watcher never waits on
  // readiness it would not report.
  if (!(s->Mask & kRead)) s->ReadArmed = false;
  if (!(s->Mask & kWrite)) s->WriteArmed = false;
  if (!(s->Mask & kAccept)) s->AcceptArmed = false;
  if (!(s->Mask & kClose)) s->CloseArmed = false;
  // Linux reports an unconnected TCP socket as hung up, which would look like an event. Datagram
  // sockets work without a connection and are therefore watched from the start.
  const bool idleStream = s->Type == SOCK_STREAM && (s->State == Phase::Fresh || s->State == Phase::Dead);
  if (s->Window == nullptr || s->Mask == 0 || idleStream) {
    SetInterest(s, 0);
    return;
  }
  pollfd p{s->Fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
  // Saves a poll after a recv that found nothing. Data arriving in between is not lost: interest
  // in it is set below, and epoll reports readiness for as long as it lasts.
  if (knownEmpty && s->Type == SOCK_STREAM && s->State == Phase::Connected && !s->WriteArmed) {
    p.revents = 0;
  } else if (poll(&p, 1, 0) < 0) {
    p.revents = 0;
  }
  const short re = p.revents;
  if (s->Type == SOCK_DGRAM) {
    // The call is made for its side effect: it clears the pending error, which would otherwise
    // wake the watcher over and over.
    if (re & POLLERR) SocketErrorOf(s->Fd);  // an ICMP report: nothing Windows would post
    if (s->ReadArmed && (re & POLLIN) && (s->Mask & kRead)) {
      s->ReadArmed = false;
      Post(s, kRead, 0);
    }
    if (s->WriteArmed && (re & POLLOUT) && (s->Mask & kWrite)) {
      s->WriteArmed = false;
      Post(s, kWrite, 0);
    }
    SetInterest(s, (s->ReadArmed ? EPOLLIN : 0u) | (s->WriteArmed ? EPOLLOUT : 0u));
    return;
  }
  switch (s->State) {
    case Phase::Listening:
      if (s->AcceptArmed && (re & POLLIN) && (s->Mask & kAccept)) {
        s->AcceptArmed = false;
        Post(s, kAccept, 0);
      }
      // Once ACCEPT is posted the listener leaves epoll, or the waiting connection would wake the
      // watcher until someone accepts it. accept brings it back.
      SetInterest(s, s->AcceptArmed ? EPOLLIN : 0u);
      return;
    case Phase::Connecting: {
      // An error that connect returned at once needs no poll.
      int error = s->ConnectError;
      if (error == 0) {
        // Not settled yet. A stream becomes writable when its connection is made and reports an
        // error or hang-up when it fails. The wait is set even if CONNECT was not selected,
        // because the phase must still move on.
        if (!(re & (POLLOUT | POLLERR | POLLHUP))) {
          SetInterest(s, EPOLLOUT);
          return;
        }
        error = SocketErrorOf(s->Fd);
      }
      if (error != 0) {
        // The phase is set first, so later calls find the stream dead and the outcome is reported
        // once.
        s->State = Phase::Dead;
        if (s->Mask & kConnect) Post(s, kConnect, Ws2_32_MapErrno(error));
        SetInterest(s, 0);
        return;
      }
      s->State = Phase::Connected;
      if (s->Mask & kConnect) Post(s, kConnect, 0);
      // CONNECT is already queued, so WRITE follows it. The nested call sees the phase Connected,
      // does not come back to this case, and drops the arming if WRITE is not in the mask.
      s->WriteArmed = true;
      Evaluate(s);
      return;
    }
    default:
      break;
  }
  // A connected stream.
  if (re & POLLERR) {
    int error = SocketErrorOf(s->Fd);
    // A pending error may already have been taken by a socket call; zero then lets the stream go
    // through the normal end checks.
    if (error != 0) {
      // The error was cleared by reading it, so this copy is what recv reports once the data has
      // run out.
      s->DeferredError = error;
      s->State = Phase::Dead;
      if (s->CloseArmed && (s->Mask & kClose)) Post(s, kClose, Ws2_32_MapErrno(error));
      s->CloseArmed = s->ReadArmed = s->WriteArmed = false;
      SetInterest(s, 0);
      return;
    }
  }
  // Readable without an end in sight means data; only readable with an end
  // seen needs the count to tell data from the end alone.
  int available = 0;
  // Noted before the data is counted, because the meaning of POLLIN depends on it.
  if (re & (POLLRDHUP | POLLHUP)) s->FinSeen = true;
  if (!(re & POLLIN)) {
    available = 0;
  } else if (!s->FinSeen) {
    // Stands for "some data", not for a byte count. After a FIN, POLLIN is also set for the end
    // alone, so the real count decides: 10 bytes left call for READ, 0 for CLOSE.
    available = 1;
  } else if (ioctl(s->Fd, FIONREAD, &available) != 0) {
    available = 0;
  }
  if (s->ReadArmed && available > 0 && (s->Mask & kRead)) {
    s->ReadArmed = false;
    Post(s, kRead, 0);
  }
  if (s->WriteArmed && (re & POLLOUT) && (s->Mask & kWrite)) {
    s->WriteArmed = false;
    Post(s, kWrite, 0);
  }
  // While bytes remain CLOSE stays armed; the recv that takes the last of them evaluates again and
  // posts it.
  if (s->CloseArmed && s->FinSeen && available == 0 && (s->Mask & kClose)) {
    s->CloseArmed = false;
    Post(s, kClose, 0);
  }
  uint32_t interest = 0;
  // After the FIN, input readiness never goes away and would keep the watcher spinning. From then
  // on recv drives the remaining READ and CLOSE events.
  if (!s->FinSeen) {
    if (s->ReadArmed) interest |= EPOLLIN;
    if (s->CloseArmed) interest |= EPOLLRDHUP;
  }
  // A hung-up stream leaves epoll altogether, as its hang-up would be reported without being asked
  // for.
  if (s->WriteArmed && !(re & POLLHUP)) interest |= EPOLLOUT;
  SetInterest(s, (re & POLLHUP) ? 0u : interest);
}

void Watcher() {
  epoll_event events[64];
  for (;;) {
    // The wait runs without the lock; otherwise no socket call could proceed while the watcher
    // sleeps.
    int n = epoll_wait(g_epoll, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < n; ++i) {
      // The reported events are ignored apart from the id: Evaluate polls again, since another
      // thread may have changed the state meanwhile. An id closed by then is skipped.
      Sock* s = Find(static_cast<SOCKET>(events[i].data.u64));
      if (s != nullptr) Evaluate(s);
    }
  }
}

// The watcher lives for the rest of the process once a socket was selected.
void EnsureWatcherLocked() {
  // The caller holds g_lock, so one thread at most is started. If epoll cannot be created, g_epoll
  // stays negative, SetInterest does nothing, and the next selection tries again.
  if (g_epoll >= 0) return;
  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  if (g_epoll < 0) return;
  std::thread(Watcher).detach();
}

bool ToNative(const WinSockAddr* address, int length, sockaddr_storage* out, socklen_t* outLength) {
  if (address == nullptr || length < 2) return false;
  uint16_t family;
  // Copied out because the family has to be known before the length can be checked.
  std::memcpy(&family, address, 2);
  std::memset(out, 0, sizeof *out);
  if (family == kWinAfInet && length >= 16) {
    std::memcpy(out, address, 16);
    // Port and address sit at the same offsets in both layouts, so after the copy just the family
    // number has to be replaced.
    reinterpret_cast<sockaddr_in*>(out)->sin_family = AF_INET;
    *outLength = sizeof(sockaddr_in);
    return true;
  }
  if (family == kWinAfInet6 && length >= 28) {
    std::memcpy(out, address, 28);
    reinterpret_cast<sockaddr_in6*>(out)->sin6_family = AF_INET6;
    *outLength = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// false when the caller's buffer is too small (WSAEFAULT).
bool FromNative(const sockaddr_storage* in, WinSockAddr* address, int* length) {
  // A caller that passes no buffer or no length does not want the address, which is no error.
  if (address == nullptr || length == nullptr) return true;
  uint8_t bytes[28] = {};
  int size;
  if (in->ss_family == AF_INET6) {
    std::memcpy(bytes, in, 28);
    size = 28;
    uint16_t family = kWinAfInet6;
    std::memcpy(bytes, &family, 2);
  } else {
    std::memcpy(bytes, in, 16);
    size = 16;
    uint16_t family = kWinAfInet;
    std::memcpy(bytes, &family, 2);
  }
  // Checked before anything is written: an IPv6 peer needs 28 bytes, so a length of 16 fails and
  // leaves the caller's buffer and length untouched.
  if (*length < size) return false;
  std::memcpy(address, bytes, static_cast<size_t>(size));
  *length = size;
  return true;
}

// Returns the failure value, so a call can set its error and leave in one statement.
int Fail(int error) {
  t_error = error;
  return SOCKET_ERROR_VALUE;
}

}  // namespace

void Ws2_32_SetError(int error) { t_error = error; }

// EINPROGRESS joins EAGAIN as WSAEWOULDBLOCK, and EPIPE counts as a reset. send and WSASend treat
// EPIPE on a never connected stream themselves before they come here. An errno without a row
// becomes 10022.
int Ws2_32_MapErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10035;
    case EALREADY: return 10037;
    case ECONNREFUSED: return 10061;
    case ETIMEDOUT: return 10060;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case ECONNRESET: return 10054;
    case EPIPE: return 10054;
    case ECONNABORTED: return 10053;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENOTCONN: return 10057;
    case EISCONN: return 10056;
    case EINVAL: return 10022;
    case ENOTSOCK: return 10038;
    case EBADF: return 10038;
    case EACCES: return 10013;
    case EMSGSIZE: return 10040;
    case EAFNOSUPPORT: return 10047;
    case ENOBUFS: return 10055;
    case ENOMEM: return 10055;
    case EMFILE: return 10024;
    case ENFILE: return 10024;
    case EFAULT: return 10014;
    case EINTR: return 10004;
    default: return 10022;
  }
}

int WINAPI WSAStartup(WORD version, WinWsaData* data) {
  // Failures here are handed back as the return value and do not touch the last error.
  if (data == nullptr) return 10014;
  // The low byte is the major version: 0x0202 asks for 2 and passes, 0x0100 asks for 0 and is
  // refused.
  if ((version & 0xFF) < 1) return 10092;  // WSAVERNOTSUPPORTED
  std::memset(data, 0, sizeof *data);
  data->wVersion = 0x0202;
  data->wHighVersion = 0x0202;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_startups;
  return 0;
}

// Balances WSAStartup; one call too many gives 10093. Open sockets are left as they are.
int WINAPI WSACleanup() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_startups == 0) return Fail(10093);
  --g_startups;
  return 0;
}

int WINAPI WSAGetLastError() { return t_error; }

int WINAPI WSAAsyncSelect(SOCKET id, HWND window, UINT message, LONG events) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  // The window matters only when events are selected, so a selection can be cancelled after its
  // window is gone.
  if (events != 0 && !user32::IsWindow(window)) return Fail(10022);
  int flags = fcntl(s->Fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(s->Fd, F_SETFL, flags | O_NONBLOCK);
  // The socket turns non-blocking with mask 0 too and stays so.
  s->NonBlocking = true;
  s->Window = events != 0 ? window : nullptr;
  s->Message = message;
  s->Mask = events;
  // Everything is armed here, and Evaluate takes back what the mask leaves out.
  s->ReadArmed = s->WriteArmed = s->AcceptArmed = s->CloseArmed = events != 0;
  // Must come before Evaluate, which can register the socket only once epoll exists.
  if (events != 0) EnsureWatcherLocked();
  Evaluate(s);
  return 0;
}

SOCKET WINAPI socket(int family, int type, int protocol) {
  int nativeFamily = family == kWinAfInet ? AF_INET : family == kWinAfInet6 ? AF_INET6 : -1;
  if (nativeFamily < 0) {
    t_error = 10047;
    return INVALID_SOCKET_VALUE;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    t_error = 10044;  // WSAESOCKTNOSUPPORT
    return INVALID_SOCKET_VALUE;
  }
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started by this process.
  int fd = ::socket(nativeFamily, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    t_error = Ws2_32_MapErrno(errno);
    return INVALID_SOCKET_VALUE;
  }
  if (nativeFamily == AF_INET6) {
    int on = 1;  // Windows' default: an IPv6 socket takes IPv6 only
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = new Sock;
  s->Id = g_nextId++;
  s->Fd = fd;
  s->Type = type;
  g_sockets[s->Id] = s;
  return s->Id;
}

int WINAPI bind(SOCKET id, const WinSockAddr* name, int length) {
  sockaddr_storage address;
  socklen_t nativeLength;
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (!ToNative(name, length, &address, &nativeLength)) return Fail(10014);
  if (s->Type == SOCK_STREAM) {
    int on = 1;  // Windows binds over connections still in TIME_WAIT
    ::setsockopt(s->Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(s->Fd, reinterpret_cast<sockaddr*>(&address), nativeLength) != 0) return Fail(Ws2_32_MapErrno(errno));
  return 0;
}

int WINAPI listen(SOCKET id, int backlog) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (::listen(s->Fd, backlog) != 0) return Fail(Ws2_32_MapErrno(errno));
  s->State = Phase::Listening;
  // A selection made before listen left the stream unwatched as Fresh; with the new phase the wait
  // for connections starts here.
  Evaluate(s);
  return 0;
}

SOCKET WINAPI accept(SOCKET id, WinSockAddr* address, int* length) {
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) {
    t_error = 10038;
    return INVALID_SOCKET_VALUE;
  }
  // Copied because another thread may close the socket and delete its entry while the lock is
  // dropped.
  int listenFd = s->Fd;
  bool blocking = !s->NonBlocking;
  if (blocking) hold.unlock();  // a blocking accept must not hold the table
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  // Saved at once, since locking and Evaluate may overwrite errno.
  int error = errno;
  if (blocking) hold.lock();
  s = Find(id);
  if (s != nullptr) {
    // Armed again even when accept failed. If another connection is already waiting, Evaluate
    // posts ACCEPT for it right away.
    s->AcceptArmed = true;
    Evaluate(s);
  }
  if (fd < 0) {
    t_error = Ws2_32_MapErrno(error);
    return INVALID_SOCKET_VALUE;
  }
  if (!FromNative(&peer, address, length)) {
    ::close(fd);
    t_error = 10014;
    return INVALID_SOCKET_VALUE;
  }
  Sock* a = new Sock;
  a->Id = g_nextId++;
  a->Fd = fd;
  a->State = Phase::Connected;
  // Linux does not pass O_NONBLOCK on to accepted sockets, so it is set along with the inherited
  // selection. Without a selection the new socket stays blocking.
  if (s != nullptr && s->Window != nullptr) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    a->NonBlocking = true;
    a->Window = s->Window;
    a->Message = s->Message;
    a->Mask = s->Mask;
    a->ReadArmed = a->WriteArmed = a->CloseArmed = true;
  }
  g_sockets[a->Id] = a;
  // Posts at once what the new connection already has to offer: WRITE when there is room, READ
  // when data came with it.
  Evaluate(a);
  return a->Id;
}

int WINAPI connect(SOCKET id, const WinSockAddr* name, int length) {
  sockaddr_storage address;
  socklen_t nativeLength;
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (!ToNative(name, length, &address, &nativeLength)) return Fail(10014);
  int fd = s->Fd;
  if (!s->NonBlocking) {
    // The lock is dropped because the connection may take long to settle; the entry is looked up
    // again afterwards, as it may be gone.
    hold.unlock();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), nativeLength) != 0) return Fail(Ws2_32_MapErrno(errno));
    hold.lock();
    if ((s = Find(id)) != nullptr) s->State = Phase::Connected;
    return 0;
  }
  // A second call during the attempt gives 10037; a stream that is connected, listening or dead
  // gives 10056.
  if (s->State != Phase::Fresh) return Fail(s->State == Phase::Connecting ? 10037 : 10056);
  // A non-blocking connect always reports WSAEWOULDBLOCK; the outcome,
  // even one Linux knows at once, comes as the CONNECT event.
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), nativeLength);
  int error = result == 0 ? 0 : errno;
  // In progress is not an outcome, so it must not be stored as an error for Evaluate to report.
  if (error == EINPROGRESS) error = 0;
  s->State = Phase::Connecting;
  s->ConnectError = error;
  // May already post the CONNECT message, so it can be in the queue before this call returns.
  Evaluate(s);
  return Fail(10035);
}

int WINAPI send(SOCKET id, const char* buffer, int length, int flags) {
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(10014);
  int fd = s->Fd;
  bool blocking = !s->NonBlocking;
  // A stream that never connected is not connected, whatever Linux says.
  const bool neverConnected = s->State == Phase::Fresh || s->State == Phase::Listening;
  // The socket call runs without the lock, so that the watcher, woken by
  // the very bytes it moves, need not wait for it.
  hold.unlock();
  // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE could end the
  // process. Of the caller's flags just the out-of-band bit is passed on.
  ssize_t n = ::send(fd, buffer, static_cast<size_t>(Capped(length)), (flags & 1 ? MSG_OOB : 0) | MSG_NOSIGNAL);
  int error = errno;
  // EPIPE means 10057 on a stream that never connected and 10054 on one that lost its peer.
  const int mapped = error == EPIPE && neverConnected ? 10057 : Ws2_32_MapErrno(error);
  if (blocking) return n < 0 ? Fail(mapped) : static_cast<int>(n);
  if (n < 0) {
    hold.lock();
    s = Find(id);
    if (s != nullptr && error == EAGAIN) {
      // WRITE is armed only when nothing could be sent; a short send leaves it alone. If room has
      // returned by now, Evaluate posts at once.
      s->WriteArmed = true;
      Evaluate(s);
    }
    return Fail(mapped);
  }
  return static_cast<int>(n);
}

int WINAPI WSASend(SOCKET id, WinWsaBuf* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped,
                   void* routine) {
  constexpr DWORD kMaxPieces = 64;
  if (overlapped != nullptr || routine != nullptr) return Fail(10045);  // only the plain form
  if ((buffers == nullptr && count > 0) || count > kMaxPieces) return Fail(count > kMaxPieces ? 10055 : 10014);
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  // The cap stands for a short delivery of the whole gathered length.
  iovec pieces[kMaxPieces];
  uint64_t total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (buffers[i].buf == nullptr && buffers[i].len > 0) return Fail(10014);
    pieces[i] = iovec{buffers[i].buf, buffers[i].len};
    total += buffers[i].len;
  }
  // Keeps the sum within an int, which the cast for Capped needs.
  if (total > 0x7FFFFFFF) return Fail(10022);
  uint64_t room = static_cast<uint64_t>(Capped(static_cast<int>(total)));
  DWORD used = 0;
  // Trims the pieces to the cap. With a cap of 100 and pieces of 60, 70 and 20, the first stays
  // 60, the second shrinks to 40, and used ends at 2, leaving the third out.
  for (; used < count && room > 0; ++used) {
    if (pieces[used].iov_len > room) pieces[used].iov_len = room;
    room -= pieces[used].iov_len;
  }
  int fd = s->Fd;
  bool blocking = !s->NonBlocking;
  const bool neverConnected = s->State == Phase::Fresh || s->State == Phase::Listening;
  hold.unlock();  // as in send
  msghdr m{};
  m.msg_iov = pieces;
  m.msg_iovlen = used;
  ssize_t n = ::sendmsg(fd, &m, (flags & 1 ? MSG_OOB : 0) | MSG_NOSIGNAL);
  int error = errno;
  const int mapped = error == EPIPE && neverConnected ? 10057 : Ws2_32_MapErrno(error);
  if (n < 0 && !blocking) {
    hold.lock();
    s = Find(id);
    if (s != nullptr && error == EAGAIN) {
      s->WriteArmed = true;
      Evaluate(s);
    }
  }
  if (n < 0) return Fail(mapped);
  // A short send still counts as success, so callers must compare this number with what they
  // passed.
  if (sent != nullptr) *sent = static_cast<DWORD>(n);
  return 0;
}

int WINAPI recv(SOCKET id, char* buffer, int length, int flags) {
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(10014);
  int fd = s->Fd;
  bool blocking = !s->NonBlocking;
  hold.unlock();  // as in send
  // The cap stands for a short delivery; a peek looks at what is there.
  const int want = (flags & 2) ? length : Capped(length);
  ssize_t n = ::recv(fd, buffer, static_cast<size_t>(want), (flags & 2) ? MSG_PEEK : 0);
  int error = errno;
  if (blocking) return n < 0 ? Fail(Ws2_32_MapErrno(error)) : static_cast<int>(n);
  hold.lock();
  s = Find(id);
  if (s == nullptr) return n < 0 ? Fail(Ws2_32_MapErrno(error)) : static_cast<int>(n);  // closed meanwhile
  // The stream looks ended but was reset, so the stored error replaces the 0. A recv of length 0
  // returns 0 without meaning an end and is left alone.
  if (n == 0 && s->DeferredError != 0 && length > 0) {
    n = -1;
    error = s->DeferredError;
  }
  // Linux reports a reset once; keeping it lets later calls fail the same way instead of returning
  // a plain end.
  if (n < 0 && error == ECONNRESET) s->DeferredError = ECONNRESET;
  // Holds for failed calls and peeks too, so data left in the socket leads to another READ.
  s->ReadArmed = true;
  Evaluate(s, n < 0 && error == EAGAIN);
  return n < 0 ? Fail(Ws2_32_MapErrno(error)) : static_cast<int>(n);
}

int WINAPI sendto(SOCKET id, const char* buffer, int length, int flags, const WinSockAddr* to, int toLength) {
  if (to == nullptr) return send(id, buffer, length, flags);
  sockaddr_storage address;
  socklen_t nativeLength;
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(10014);
  if (!ToNative(to, toLength, &address, &nativeLength)) return Fail(10014);
  // The broadcast address is all ones, so byte order plays no part in the comparison. A captured
  // datagram is recorded but not sent, even when the call is then refused.
  if (g_capture && address.ss_family == AF_INET &&
      reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr == 0xFFFFFFFFu) {
    CapturedDatagram d;
    d.Socket = id;
    d.BroadcastOn = s->Broadcast;
    d.Bytes.assign(buffer, static_cast<size_t>(length));
    d.PortNetworkOrder = reinterpret_cast<sockaddr_in*>(&address)->sin_port;
    g_captured.push_back(d);
    if (!s->Broadcast) return Fail(10013);  // as the system refuses it
    return length;
  }
  int fd = s->Fd;
  bool blocking = !s->NonBlocking;
  // A non-blocking call keeps the lock, which is why the entry can be used afterwards without a
  // new lookup. The transfer cap is not applied, as a datagram goes out whole.
  if (blocking) hold.unlock();
  ssize_t n = ::sendto(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                       nativeLength);
  int error = errno;
  if (blocking) return n < 0 ? Fail(Ws2_32_MapErrno(error)) : static_cast<int>(n);
  if (n < 0) {
    if (error == EAGAIN) {
      s->WriteArmed = true;
      Evaluate(s);
    }
    return Fail(Ws2_32_MapErrno(error));
  }
  return static_cast<int>(n);
}

int WINAPI recvfrom(SOCKET id, char* buffer, int length, int flags, WinSockAddr* from, int* fromLength) {
  std::unique_lock<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(10014);
  if (s->Type == SOCK_STREAM) {
    // recv takes the same lock, so it has to be released first. The sender's address is not filled
    // in for a stream.
    hold.unlock();
    return recv(id, buffer, length, flags);
  }
  int fd = s->Fd;
  bool blocking = !s->NonBlocking;
  if (blocking) hold.unlock();
  sockaddr_storage peer{};
  iovec io{buffer, static_cast<size_t>(length)};
  // recvmsg is used because its msg_flags tell whether the datagram was cut.
  msghdr m{};
  m.msg_name = &peer;
  m.msg_namelen = sizeof peer;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  ssize_t n = ::recvmsg(fd, &m, (flags & 2) ? MSG_PEEK : 0);
  int error = errno;
  if (!blocking) {
    s->ReadArmed = true;
    Evaluate(s);
  }
  if (n < 0) return Fail(Ws2_32_MapErrno(error));
  if (!FromNative(&peer, from, fromLength)) return Fail(10014);
  // A 10-byte datagram read into 4 bytes leaves 4 bytes and the sender's address with the caller,
  // but the call reports 10040. The rest is lost unless it was a peek.
  if (m.msg_flags & MSG_TRUNC) return Fail(10040);  // the buffer holds the first bytes
  return static_cast<int>(n);
}

int WINAPI closesocket(SOCKET id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  // Comes before the close, since epoll needs a live descriptor to remove. The lock is held
  // throughout, so the watcher cannot post for this id after its messages were dropped.
  SetInterest(s, 0);
  ::close(s->Fd);
  if (s->Window != nullptr) user32::User32_RemovePostedMessages(s->Window, s->Message, static_cast<WPARAM>(id));
  g_sockets.erase(id);
  delete s;
  return 0;
}

int WINAPI shutdown(SOCKET id, int how) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  // The values 0, 1 and 2 mean the same on both systems and pass through unchanged.
  if (how < 0 || how > 2) return Fail(10022);
  if (::shutdown(s->Fd, how) != 0) return Fail(Ws2_32_MapErrno(errno));
  return 0;
}

int WINAPI setsockopt(SOCKET id, int level, int name, const char* value, int length) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Counted before any check, so refused calls are included.
  g_setSockOpts++;
  Sock* s = Find(id);
  if (s == nullptr) return Fail(10038);
  if (value == nullptr || length < 1) return Fail(10014);
  int nativeLevel = -1, nativeName = -1;
  // Levels and names are translated because Windows and Linux number them differently; a pair
  // without a translation ends as 10042.
  if (level == kWinSolSocket) {
    nativeLevel = SOL_SOCKET;
    switch (name) {
      case 0x0004: nativeName = SO_REUSEADDR; break;
      case 0x0008: nativeName = SO_KEEPALIVE; break;
      case 0x0020: nativeName = SO_BROADCAST; break;
      case 0x1001: nativeName = SO_SNDBUF; break;
      case 0x1002: nativeName = SO_RCVBUF; break;
      default: break;
    }
  } else if (level == 6 && name == 1) {
    nativeLevel = IPPROTO_TCP;
    nativeName = TCP_NODELAY;
  } else if (level == 41 && name == 27) {
    nativeLevel = IPPROTO_IPV6;
    nativeName = IPV6_V6ONLY;
  }
  if (nativeName < 0) return Fail(10042);  // WSAENOPROTOOPT
  int v = 0;  // Windows takes a BOOL or DWORD; one byte is read as a BOOL
  if (length >= 4) std::memcpy(&v, value, 4);
  else v = static_cast<unsigned char>(value[0]);
  if (::setsockopt(s->Fd, nativeLevel, nativeName, &v, sizeof v) != 0) return Fail(Ws2_32_MapErrno(errno));
  // Remembered for sendto, which decides from it whether a captured broadcast is refused. It
  // changes only after the system took the option.
  if (nativeLevel == SOL_SOCKET && nativeName == SO_BROADCAST) s->Broadcast = v != 0;
  return 0;
}

#undef htons
#undef ntohs
// Swaps the two bytes without asking for the machine's order, which fits a little-endian host:
// 0x1F90 (8080) becomes 0x901F. Swapping twice restores the value, so ntohs is the same.
USHORT WINAPI htons(USHORT value) { return static_cast<USHORT>((value >> 8) | (value << 8)); }
USHORT WINAPI ntohs(USHORT value) { return static_cast<USHORT>((value >> 8) | (value << 8)); }

// Negative values count as 0, no cap. Transfers that have already read the cap keep the old one.
void Ws2_32_SetTransferCap(int bytes) { g_cap = bytes < 0 ? 0 : bytes; }

// The table still owns the descriptor: it must not be closed by the caller, and it is stale after
// closesocket.
int Ws2_32_Descriptor(SOCKET id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sock* s = Find(id);
  return s == nullptr ? -1 : s->Fd;
}

void Ws2_32_CaptureBroadcast(bool on) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_capture = on;
  // Switching in either direction discards what was captured, so take the datagrams before turning
  // capture off.
  g_captured.clear();
}

bool Ws2_32_TakeCaptured(CapturedDatagram* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  // When nothing waits, out is left untouched; otherwise the oldest datagram is moved out of the
  // queue.
  if (g_captured.empty()) return false;
  *out = g_captured.front();
  g_captured.pop_front();
  return true;
}

int Ws2_32_SetSockOptCount() { return g_setSockOpts.load(); }

}  // namespace ws2_32
