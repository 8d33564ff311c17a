// ws2_32 over BSD sockets: WSAAsyncSelect's event rules on loopback (IPv4
// and IPv6, the latter skipped without ::1), with raw POSIX peers; SOCKET
// values; errors; no SIGPIPE; names through the resolver table and the
// hosts file. Waits are on the window's queue (a timer bounds each), never
// sleeps; "no event" is proved by a later event on a barrier socket.
#include "user32/User32.h"
#include "ws2_32/Ws2_32.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "KvLoopback.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Each selection in these tests posts this one message. wParam carries the socket; the low word of
// lParam is the event and the high word its error code, which is how WaitFor and CountAfterBarrier
// take it apart.
constexpr UINT kSocketMessage = 0x505;
// Event bits. They are ORed together to form a selection mask, and one of them comes back as the
// kind of each posted event.
constexpr LONG kRead = 1, kWrite = 2, kAccept = 8, kConnect = 16, kClose = 32;
// WaitFor compares this id, so only its own timer can end a wait.
constexpr UINT_PTR kTimeoutTimer = 77;

// One decoded socket message. Kind holds a single event bit and Error a WinSock code, 0 for
// success.
struct Event {
  SOCKET Sock;
  int Kind;
  int Error;
};

// Raw bytes in the Windows socket address layout. 28 bytes hold the larger, IPv6 form; Length says
// how many of them count, 16 or 28.
struct Address {
  uint8_t Bytes[28];
  int Length;
};

using kvtest::HasIPv6Loopback;

// A Windows socket address of the loopback address of a family (2 or 23).
Address Loopback(int winFamily, uint16_t port) {
  // Zeroing matters: every address byte not set below, and the flow and scope fields of the IPv6
  // form, must be 0.
  Address a{};
  uint16_t family = static_cast<uint16_t>(winFamily);
  // The family stays in host byte order but the port goes in network order: port 80 is stored as
  // the bytes 00 50.
  uint16_t netPort = htons(port);
  std::memcpy(a.Bytes, &family, 2);
  std::memcpy(a.Bytes + 2, &netPort, 2);
  if (winFamily == 2) {
    // The IPv4 address fills bytes 4 to 7, so this gives 127.0.0.1.
    a.Bytes[4] = 127, a.Bytes[7] = 1;
    a.Length = 16;
  } else {
    // The IPv6 address fills bytes 8 to 23, after the port and four bytes of flow information.
    // Setting only its last byte gives ::1.
    a.Bytes[23] = 1;
    a.Length = 28;
  }
  return a;
}

// Reinterprets the bytes without copying, so the result is valid only while the Address lives.
const ws2_32::WinSockAddr* AsWin(const Address& a) { return reinterpret_cast<const ws2_32::WinSockAddr*>(a.Bytes); }

// Runs each test once per Windows family number and owns the window, the barrier socket and every
// tracked handle. Tests create sockets through the helpers, wait with WaitFor, and prove silence
// with CountAfterBarrier.
class Ws2Test : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    family_ = GetParam();
    // A skip leaves SetUp here, so TearDown then finds window_ still null and barrier_ still 0.
    if (family_ == 23 && !HasIPv6Loopback()) GTEST_SKIP() << "no ::1";
    native_ = family_ == 2 ? AF_INET : AF_INET6;
    ws2_32::WinWsaData data;
    ASSERT_EQ(ws2_32::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = u"Ws2TestWindow";
    user32::RegisterClassExW(&info);
    // A message-only window is never shown; it exists to own the queue that socket events are
    // posted to.
    window_ = user32::CreateWindowExW(0, u"Ws2TestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // The barrier: a UDP socket whose READ event proves that the watcher
    // has seen everything that happened before it.
    barrier_ = ws2_32::socket(2, SOCK_DGRAM, 17);
    // Port 0 lets the system choose a free one, which LocalPort reads back. The barrier is IPv4 in
    // the IPv6 runs too, so CountAfterBarrier needs no second address form.
    Address any = Loopback(2, 0);
    ASSERT_EQ(ws2_32::bind(barrier_, AsWin(any), any.Length), 0);
    barrierPort_ = LocalPort(ws2_32::Ws2_32_Descriptor(barrier_));
    ASSERT_EQ(ws2_32::WSAAsyncSelect(barrier_, window_, kSocketMessage, kRead), 0);
  }

  void TearDown() override {
    // Entries a test has closed itself are -1 by now, and closing -1 merely fails without touching
    // another descriptor.
    for (int fd : peers_) ::close(fd);
    for (SOCKET s : sockets_) ws2_32::closesocket(s);
    if (barrier_ != 0) ws2_32::closesocket(barrier_);
    if (window_ != nullptr) user32::DestroyWindow(window_);
    // The cap outlives a single socket, and TransferCapLimitsEachCall ends with it at 1; without
    // this reset it would shorten transfers in later tests.
    ws2_32::Ws2_32_SetTransferCap(0);
    ws2_32::WSACleanup();
  }

  // Asks the kernel which port a bound descriptor got, in host byte order. The port is read
  // through the structure that matches the family the kernel filled in.
  static uint16_t LocalPort(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  }

  // Hands the value straight back, so a creating call can be wrapped in place; TearDown then
  // closes it even when an assertion ends the test early.
  SOCKET Track(SOCKET s) {
    sockets_.push_back(s);
    return s;
  }
  int TrackFd(int fd) {
    peers_.push_back(fd);
    return fd;
  }
  void Close(SOCKET s) {
    ws2_32::closesocket(s);
    // Clears the tracked copy so that TearDown does not close the same value a second time.
    for (auto& t : sockets_)
      if (t == s) t = 0;
  }

  // A listening stand-in socket selected for `mask`; its port in *port.
  SOCKET Listener(LONG mask, uint16_t* port) {
    SOCKET s = Track(ws2_32::socket(family_, SOCK_STREAM, 6));
    Address a = Loopback(family_, 0);
    EXPECT_EQ(ws2_32::bind(s, AsWin(a), a.Length), 0);
    EXPECT_EQ(ws2_32::listen(s, 5), 0);
    // Selected before the caller learns the port, so no peer can connect while the socket is still
    // unwatched.
    EXPECT_EQ(ws2_32::WSAAsyncSelect(s, window_, kSocketMessage, mask), 0);
    *port = LocalPort(ws2_32::Ws2_32_Descriptor(s));
    return s;
  }

  // A raw peer connected to the port.
  int Peer(uint16_t port) {
    int fd = TrackFd(::socket(native_, SOCK_STREAM, 0));
    sockaddr_storage a{};
    socklen_t length;
    if (native_ == AF_INET) {
      auto* four = reinterpret_cast<sockaddr_in*>(&a);
      four->sin_family = AF_INET;
      four->sin_port = htons(port);
      four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *four;
    } else {
      auto* six = reinterpret_cast<sockaddr_in6*>(&a);
      six->sin6_family = AF_INET6;
      six->sin6_port = htons(port);
      six->sin6_addr = in6addr_loopback;
      length = sizeof *six;
    }
    // This blocking connect returns once the kernel has queued the connection in the listener's
    // backlog. No accept is needed first, which lets one thread play both sides.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), length), 0);
    return fd;
  }

  // A raw listener on loopback; its port in *port.
  int RawListener(uint16_t* port) {
    // The port field stays 0 in both branches below, so bind picks a free port and LocalPort
    // reports it.
    int fd = TrackFd(::socket(native_, SOCK_STREAM, 0));
    sockaddr_storage a{};
    socklen_t length;
    if (native_ == AF_INET) {
      auto* four = reinterpret_cast<sockaddr_in*>(&a);
      four->sin_family = AF_INET;
      four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *four;
    } else {
      auto* six = reinterpret_cast<sockaddr_in6*>(&a);
      six->sin6_family = AF_INET6;
      six->sin6_addr = in6addr_loopback;
      length = sizeof *six;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), length), 0);
    EXPECT_EQ(::listen(fd, 5), 0);
    *port = LocalPort(fd);
    return fd;
  }

  // Takes the window's socket messages into events_ until one matches or the
  // time is up (a timer message ends the wait).
  bool WaitFor(SOCKET s, int kind, int* error = nullptr, UINT timeoutMs = 3000) {
    // Events set aside by earlier calls come first, oldest first. A match is removed, so each
    // posted event satisfies one wait only.
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].Sock == s && events_[i].Kind == kind) {
        if (error != nullptr) *error = events_[i].Error;
        events_.erase(events_.begin() + static_cast<long>(i));
        return true;
      }
    }
    user32::SetTimer(window_, kTimeoutTimer, timeoutMs, nullptr);
    bool found = false;
    MSG m;
    // GetMessageW returns 0 for a quit message and -1 on failure; both end the loop with found
    // still false.
    while (!found && user32::GetMessageW(&m, window_, 0, 0) > 0) {
      if (m.message == WM_TIMER && m.wParam == kTimeoutTimer) break;
      // Other messages are dropped rather than dispatched, since nothing in these tests depends on
      // the window procedure.
      if (m.message != kSocketMessage) continue;
      // For example, lParam 0x27460020 splits into kind 0x20, which is 32 for CLOSE, and error
      // 0x2746, which is 10054.
      Event e{static_cast<SOCKET>(m.wParam), static_cast<int>(m.lParam & 0xFFFF),
              static_cast<int>((m.lParam >> 16) & 0xFFFF)};
      if (e.Sock == s && e.Kind == kind) {
        if (error != nullptr) *error = e.Error;
        found = true;
      } else {
        // Events for other sockets or kinds are kept, so a test may wait for them in a different
        // order from their arrival.
        events_.push_back(e);
      }
    }
    user32::KillTimer(window_, kTimeoutTimer);
    return found;
  }

  // Lets the watcher see everything done so far, then reports how many
  // events of this kind were posted for the socket meanwhile (and drops them).
  int CountAfterBarrier(SOCKET s, int kind) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(barrierPort_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, "b", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    // The datagram was sent after everything under test, so once its READ arrives, earlier
    // activity has been seen too. Events met on the way land in events_ and are counted below.
    EXPECT_TRUE(WaitFor(barrier_, kRead));
    char scrap[8];
    // Taking the datagram re-enables READ on the barrier; without it the next call would wait for
    // an event that is not posted again.
    ws2_32::recvfrom(barrier_, scrap, sizeof scrap, 0, nullptr, nullptr);
    // Events posted up to the barrier's are all in the queue now.
    MSG m;
    // The filter leaves other messages in the queue, and PeekMessageW returns at once when no
    // socket message is left.
    while (user32::PeekMessageW(&m, window_, kSocketMessage, kSocketMessage, PM_REMOVE))
      events_.push_back(Event{static_cast<SOCKET>(m.wParam), static_cast<int>(m.lParam & 0xFFFF),
                              static_cast<int>((m.lParam >> 16) & 0xFFFF)});
    int count = 0;
    // The index advances only when nothing is erased, because erasing moves the next event into
    // the same slot. The total includes matches that earlier waits set aside, so an old duplicate
    // is caught as well.
    for (size_t i = 0; i < events_.size();) {
      if (events_[i].Sock == s && events_[i].Kind == kind) {
        ++count;
        events_.erase(events_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    return count;
  }

  // An accepted stand-in socket (inheriting the listener's selection) and its raw peer.
  SOCKET AcceptedPair(LONG mask, int* peer) {
    uint16_t port;
    // ACCEPT is added to whatever the caller asked for, because the wait below depends on it. The
    // accepted socket inherits this mask.
    SOCKET listener = Listener(mask | kAccept, &port);
    *peer = Peer(port);
    EXPECT_TRUE(WaitFor(listener, kAccept));
    SOCKET s = Track(ws2_32::accept(listener, nullptr, nullptr));
    EXPECT_NE(s, INVALID_SOCKET_VALUE);
    return s;
  }

  // All bits set, the value that socket and accept return on failure.
  static constexpr SOCKET INVALID_SOCKET_VALUE = ~static_cast<SOCKET>(0);
  // The same family twice: family_ is the Windows number, 2 or 23, and native_ the host's constant
  // for the raw peers.
  int family_ = 2, native_ = AF_INET;
  HWND window_ = nullptr;
  // 0 means not created yet, which works because a valid SOCKET here is never 0.
  SOCKET barrier_ = 0;
  uint16_t barrierPort_ = 0;
  std::vector<SOCKET> sockets_;
  // Raw descriptors in creation order. Some tests mark an entry they closed by position, so the
  // order in which helpers track them matters.
  std::vector<int> peers_;
  std::vector<Event> events_;
};

TEST_P(Ws2Test, AcceptIsPostedOnceUntilTheNextAccept) {
  uint16_t port;
  SOCKET listener = Listener(kAccept | kRead | kWrite | kClose, &port);
  Peer(port);
  EXPECT_TRUE(WaitFor(listener, kAccept));
  // Two connections are now pending, but only the first has been announced.
  Peer(port);
  EXPECT_EQ(CountAfterBarrier(listener, kAccept), 0) << "not again before accept";
  Track(ws2_32::accept(listener, nullptr, nullptr));
  EXPECT_TRUE(WaitFor(listener, kAccept)) << "accept re-enables it while one is pending";
  uint8_t address[28] = {};
  int length = family_ == 2 ? 16 : 28;
  // The length goes in as the buffer's size and comes back as the size of the peer's address.
  SOCKET second = Track(ws2_32::accept(listener, reinterpret_cast<ws2_32::WinSockAddr*>(address), &length));
  ASSERT_NE(second, INVALID_SOCKET_VALUE);
  EXPECT_EQ(length, family_ == 2 ? 16 : 28);
  uint16_t family;
  std::memcpy(&family, address, 2);
  EXPECT_EQ(family, family_) << "the peer's address in the Windows family";
  EXPECT_EQ(CountAfterBarrier(listener, kAccept), 0);
  // The backlog is empty and selection has made the listener non-blocking, so accept fails with
  // WSAEWOULDBLOCK, 10035, instead of waiting.
  EXPECT_EQ(ws2_32::accept(listener, nullptr, nullptr), INVALID_SOCKET_VALUE);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10035);
}

TEST_P(Ws2Test, AcceptedSocketInheritsTheSelectionAndReadFollowsRecv) {
  int peer;
  SOCKET s = AcceptedPair(kAccept | kRead | kWrite | kClose, &peer);
  EXPECT_TRUE(WaitFor(s, kWrite)) << "WRITE after accept";
  ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
  EXPECT_TRUE(WaitFor(s, kRead));
  ASSERT_EQ(::send(peer, "gh", 2, 0), 2);
  EXPECT_EQ(CountAfterBarrier(s, kRead), 0) << "READ once until the next recv";
  char buffer[16];
  // Flag 2 is MSG_PEEK, which removes nothing: all eight bytes, "abcdefgh", are still there
  // afterwards.
  EXPECT_EQ(ws2_32::recv(s, buffer, 2, 2), 2) << "a peek re-enables it too";
  EXPECT_TRUE(WaitFor(s, kRead)) << "data remains";
  EXPECT_EQ(ws2_32::recv(s, buffer, 3, 0), 3);
  EXPECT_TRUE(WaitFor(s, kRead)) << "data remains";
  // The previous recv took "abc", so five bytes remain although sixteen are asked for.
  EXPECT_EQ(ws2_32::recv(s, buffer, 16, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "defgh");
  EXPECT_EQ(CountAfterBarrier(s, kRead), 0) << "nothing left";
  EXPECT_EQ(CountAfterBarrier(s, kWrite), 0) << "WRITE only once while no send would block";
  EXPECT_EQ(ws2_32::recv(s, buffer, 16, 0), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10035);
}

TEST_P(Ws2Test, CloseComesOnceAfterTheDataBeforeTheFin) {
  int peer;
  // The peer's shutdown below ends only its sending side, so the stream finishes with an orderly
  // FIN after the three bytes.
  SOCKET s = AcceptedPair(kRead | kClose, &peer);
  ASSERT_EQ(::send(peer, "xyz", 3, 0), 3);
  ::shutdown(peer, SHUT_WR);
  EXPECT_TRUE(WaitFor(s, kRead));
  EXPECT_EQ(CountAfterBarrier(s, kClose), 0) << "data before the FIN is unread";
  char buffer[8];
  EXPECT_EQ(ws2_32::recv(s, buffer, 8, 0), 3);
  int error = -1;
  EXPECT_TRUE(WaitFor(s, kClose, &error));
  EXPECT_EQ(error, 0);
  // A result of 0 marks the end of the stream, as opposed to -1 with 10035 for no data yet.
  EXPECT_EQ(ws2_32::recv(s, buffer, 8, 0), 0);
  EXPECT_EQ(CountAfterBarrier(s, kClose), 0) << "once";
  EXPECT_EQ(CountAfterBarrier(s, kRead), 0) << "the end of the stream is no READ";
}

TEST_P(Ws2Test, ResetClosesAtOnceWithConnReset) {
  int peer;
  SOCKET s = AcceptedPair(kRead | kClose, &peer);
  ASSERT_EQ(::send(peer, "unread", 6, 0), 6);
  EXPECT_TRUE(WaitFor(s, kRead));
  // Linger switched on with a time of zero makes close send a reset instead of a FIN.
  linger hard{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(peer);
  // The descriptor number may be reused once closed, so the entry is cleared to keep TearDown from
  // closing something else. The peer is the last one tracked here.
  peers_.back() = -1;
  int error = 0;
  EXPECT_TRUE(WaitFor(s, kClose, &error)) << "not held back by unread data";
  EXPECT_EQ(error, 10054);
}

TEST_P(Ws2Test, ConnectReportsItsOutcomeOnceThenWrite) {
  uint16_t port;
  int listener = RawListener(&port);
  SOCKET s = Track(ws2_32::socket(family_, SOCK_STREAM, 6));
  // Selecting before connecting makes the socket non-blocking, which is why connect below returns
  // -1 with 10035 and the outcome arrives as an event.
  ASSERT_EQ(ws2_32::WSAAsyncSelect(s, window_, kSocketMessage, kRead | kWrite | kConnect | kClose), 0);
  Address a = Loopback(family_, port);
  EXPECT_EQ(ws2_32::connect(s, AsWin(a), a.Length), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10035) << "a non-blocking connect never completes in the call";
  // Starts at a value the event cannot carry, so the 0 checked below must have come from the
  // message.
  int error = -1;
  EXPECT_TRUE(WaitFor(s, kConnect, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(WaitFor(s, kWrite));
  EXPECT_EQ(CountAfterBarrier(s, kConnect), 0);
  int accepted = TrackFd(::accept(listener, nullptr, nullptr));
  EXPECT_EQ(ws2_32::send(s, "hi", 2, 0), 2);
  char buffer[2];
  // MSG_WAITALL holds the call until both bytes are in, even if they arrive separately.
  EXPECT_EQ(::recv(accepted, buffer, 2, MSG_WAITALL), 2);

  // A port nobody listens on: refused.
  ::close(listener);
  // The listener was tracked first, so it is entry 0; the accepted descriptor is the last one.
  peers_[0] = -1;
  SOCKET refused = Track(ws2_32::socket(family_, SOCK_STREAM, 6));
  ASSERT_EQ(ws2_32::WSAAsyncSelect(refused, window_, kSocketMessage, kConnect | kWrite), 0);
  EXPECT_EQ(ws2_32::connect(refused, AsWin(a), a.Length), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10035);
  EXPECT_TRUE(WaitFor(refused, kConnect, &error));
  // 10061 is WSAECONNREFUSED. The failure travels in the CONNECT event, and no WRITE may follow
  // it.
  EXPECT_EQ(error, 10061);
  EXPECT_EQ(CountAfterBarrier(refused, kWrite), 0);
}

TEST_P(Ws2Test, WriteReturnsOnlyAfterAWouldBlockSend) {
  int peer;
  SOCKET s = AcceptedPair(kWrite | kRead, &peer);
  EXPECT_TRUE(WaitFor(s, kWrite));
  std::vector<char> block(65536, 'q');
  int sent = 0, result;
  // Sends until the first failure. The bound keeps the loop finite, and 10000 times 65536 is about
  // 655 million, so the total still fits an int.
  for (int i = 0; i < 10000 && (result = ws2_32::send(s, block.data(), static_cast<int>(block.size()), 0)) > 0; ++i)
    sent += result;
  ASSERT_EQ(ws2_32::WSAGetLastError(), 10035) << "the socket's buffers filled up";
  EXPECT_EQ(CountAfterBarrier(s, kWrite), 0) << "no room yet";
  int drained = 0;
  std::vector<char> sink(1 << 20);
  // Reads exactly as many bytes as were sent; asking for more would leave this blocking recv
  // waiting forever.
  while (drained < sent) {
    ssize_t n = ::recv(peer, sink.data(), sink.size(), 0);
    ASSERT_GT(n, 0);
    drained += static_cast<int>(n);
  }
  EXPECT_TRUE(WaitFor(s, kWrite)) << "room returned after WSAEWOULDBLOCK";
  EXPECT_EQ(CountAfterBarrier(s, kWrite), 0);
}

TEST_P(Ws2Test, SelectionPostsPresentReadinessAndMaskZeroCancels) {
  SOCKET s = Track(ws2_32::socket(family_, SOCK_STREAM, 6));
  uint16_t port;
  int listener = RawListener(&port);
  Address a = Loopback(family_, port);
  ASSERT_EQ(ws2_32::connect(s, AsWin(a), a.Length), 0) << "blocking until selected";
  int peer = TrackFd(::accept(listener, nullptr, nullptr));
  ASSERT_EQ(::send(peer, "early", 5, 0), 5);
  ASSERT_EQ(ws2_32::WSAAsyncSelect(s, window_, kSocketMessage, kRead | kWrite), 0);
  EXPECT_TRUE(WaitFor(s, kRead)) << "data waiting at selection";
  EXPECT_TRUE(WaitFor(s, kWrite)) << "writable at selection";
  // From here on nothing is posted for the socket, though its data still arrives.
  ASSERT_EQ(ws2_32::WSAAsyncSelect(s, window_, 0, 0), 0);
  char buffer[8];
  EXPECT_EQ(ws2_32::recv(s, buffer, 2, 0), 2);
  ASSERT_EQ(::send(peer, "more", 4, 0), 4);
  EXPECT_EQ(CountAfterBarrier(s, kRead), 0) << "mask 0 cancels";
  // "early" and "more" make nine bytes, and two were read above, so seven remain.
  EXPECT_EQ(ws2_32::recv(s, buffer, 8, 0), 7) << "and leaves the socket non-blocking";
  EXPECT_EQ(ws2_32::recv(s, buffer, 8, 0), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10035);
}

TEST_P(Ws2Test, QueuedEventsOfAClosedSocketAreDropped) {
  int peer;
  SOCKET s = AcceptedPair(kRead | kWrite, &peer);
  ASSERT_EQ(::send(peer, "z", 1, 0), 1);
  // The first count leaves events of the other kind in events_, so the second call still finds the
  // WRITE.
  EXPECT_EQ(CountAfterBarrier(s, kRead) + CountAfterBarrier(s, kWrite), 2) << "both were posted";
  // Posted again, then closed before anyone looked.
  ASSERT_EQ(ws2_32::WSAAsyncSelect(s, window_, kSocketMessage, kRead | kWrite), 0);
  Close(s);
  MSG m;
  int left = 0;
  // Reads the queue directly, since only messages still queued at the time of the close matter
  // here.
  while (user32::PeekMessageW(&m, window_, kSocketMessage, kSocketMessage, PM_REMOVE))
    if (static_cast<SOCKET>(m.wParam) == s) ++left;
  EXPECT_EQ(left, 0);
  char c;
  EXPECT_EQ(ws2_32::recv(s, &c, 1, 0), -1);
  // 10038 is WSAENOTSOCK: a closed value is no longer recognised as a socket.
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10038);
}

TEST_P(Ws2Test, SendToAGonePeerFailsWithoutSigpipe) {
  int peer;
  SOCKET s = AcceptedPair(kRead | kClose, &peer);
  linger hard{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(peer);
  peers_.back() = -1;
  // Waiting for CLOSE proves that the reset has arrived, so the sends below meet a connection
  // already known to be dead.
  EXPECT_TRUE(WaitFor(s, kClose));
  int result = 0;
  for (int i = 0; i < 4 && result >= 0; ++i) result = ws2_32::send(s, "data", 4, 0);
  EXPECT_EQ(result, -1) << "and the process is still here";
  int error = ws2_32::WSAGetLastError();
  // Either a reset (10054) or an aborted connection (10053) is accepted, as which one shows up
  // depends on when the stack reports the failure.
  EXPECT_TRUE(error == 10054 || error == 10053) << error;
}

TEST_P(Ws2Test, ErrorsMapToWinSockCodes) {
  uint16_t port;
  Listener(kAccept, &port);
  SOCKET second = Track(ws2_32::socket(family_, SOCK_STREAM, 6));
  Address a = Loopback(family_, port);
  // The listener already holds this address and port, so the result is WSAEADDRINUSE, 10048.
  EXPECT_EQ(ws2_32::bind(second, AsWin(a), a.Length), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10048);
  EXPECT_EQ(ws2_32::socket(99, SOCK_STREAM, 6), INVALID_SOCKET_VALUE);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10047);
  char c;
  // The failed bind leaves this socket open but unconnected, so send reports WSAENOTCONN, 10057.
  EXPECT_EQ(ws2_32::send(second, &c, 1, 0), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10057);
}

TEST_P(Ws2Test, TransferCapLimitsEachCall) {
  int peer;
  SOCKET s = AcceptedPair(kRead, &peer);
  // With a cap of 1, a three-byte send or recv moves one byte and returns 1, which lets tests
  // exercise short transfers at will.
  ws2_32::Ws2_32_SetTransferCap(1);
  EXPECT_EQ(ws2_32::send(s, "abc", 3, 0), 1);
  ASSERT_EQ(::send(peer, "xyz", 3, 0), 3);
  EXPECT_TRUE(WaitFor(s, kRead));
  char buffer[3];
  EXPECT_EQ(ws2_32::recv(s, buffer, 3, 0), 1);
}

TEST_P(Ws2Test, GatheredSendKeepsThePiecesInOrderUnderTheCap) {
  int peer;
  SOCKET s = AcceptedPair(kWrite | kRead, &peer);
  EXPECT_TRUE(WaitFor(s, kWrite));
  char a[] = "len:", b[] = "body", c[] = "-tail";
  // The lengths 4, 4 and 5 add up to the 13 bytes expected in sent, without the strings'
  // terminating zeros.
  ws2_32::WinWsaBuf pieces[3] = {{4, a}, {4, b}, {5, c}};
  DWORD sent = 0;
  ASSERT_EQ(ws2_32::WSASend(s, pieces, 3, &sent, 0, nullptr, nullptr), 0);
  EXPECT_EQ(sent, 13u);
  ws2_32::Ws2_32_SetTransferCap(6);
  // A short gathered send still returns 0; only sent shows it. Six bytes cover "len:" and the
  // first two of "body".
  ASSERT_EQ(ws2_32::WSASend(s, pieces, 3, &sent, 0, nullptr, nullptr), 0);
  EXPECT_EQ(sent, 6u) << "the cap stands for a short delivery of the whole";
  ws2_32::Ws2_32_SetTransferCap(0);
  std::string got;
  char buffer[64];
  // 13 bytes from the full send and 6 from the capped one make 19.
  while (got.size() < 19) {
    ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "len:body-taillen:bo");
  EXPECT_EQ(ws2_32::WSASend(s, pieces, 3, &sent, 0, pieces, nullptr), -1) << "no overlapped form";
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10045);
  EXPECT_EQ(ws2_32::WSASend(0x7FFF, pieces, 3, &sent, 0, nullptr, nullptr), -1);
  EXPECT_EQ(ws2_32::WSAGetLastError(), 10038);
  // A gathered send that would block re-enables WRITE like send.
  std::vector<char> block(65536, 'q');
  ws2_32::WinWsaBuf big[2] = {{32768, block.data()}, {32768, block.data() + 32768}};
  int total = 0, result;
  // WSASend returns 0 on success and reports the byte count through sent, so the loop tests for 0
  // where the send version tests for a positive result.
  for (int i = 0; i < 10000 && (result = ws2_32::WSASend(s, big, 2, &sent, 0, nullptr, nullptr)) == 0; ++i)
    total += static_cast<int>(sent);
  ASSERT_EQ(ws2_32::WSAGetLastError(), 10035);
  std::vector<char> sink(1 << 20);
  for (int drained = 0; drained < total;) {
    ssize_t n = ::recv(peer, sink.data(), sink.size(), 0);
    ASSERT_GT(n, 0);
    drained += static_cast<int>(n);
  }
  EXPECT_TRUE(WaitFor(s, kWrite)) << "room returned after WSAEWOULDBLOCK";
}

INSTANTIATE_TEST_SUITE_P(Families, Ws2Test, ::testing::Values(2, 23),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 2 ? "IPv4" : "IPv6"; });

// Stands outside the fixture, so it starts and cleans up WinSock itself.
TEST(Ws2SocketValueTest, NeverZeroAndNeverReused) {
  ws2_32::WinWsaData data;
  ASSERT_EQ(ws2_32::WSAStartup(0x0202, &data), 0);
  // With standard input closed, descriptor 0 is free for a socket.
  int savedStdin = dup(0);
  ::close(0);
  std::set<SOCKET> seen;
  for (int i = 0; i < 50; ++i) {
    SOCKET s = ws2_32::socket(2, SOCK_STREAM, 6);
    ASSERT_NE(s, 0u);
    EXPECT_TRUE(seen.insert(s).second) << "a value handed out before";
    // Only the first socket is checked for descriptor 0. Each round closes its socket, so
    // descriptors can come round again while the SOCKET values must all differ.
    if (i == 0) {
      EXPECT_EQ(ws2_32::Ws2_32_Descriptor(s), 0) << "the case this guards against";
    }
    ws2_32::closesocket(s);
  }
  // Puts the saved standard input back on descriptor 0 for the tests that follow.
  dup2(savedStdin, 0);
  ::close(savedStdin);
  ws2_32::WSACleanup();
}

TEST(Ws2NameTest, LayoutsAndTheHostsFileThroughTheResolverTable) {
  ws2_32::WinWsaData data;
  ASSERT_EQ(ws2_32::WSAStartup(0x0202, &data), 0);
  ws2_32::Ws2_32_UseResolverTable(true);
  ws2_32::Ws2_32_ClearResolverTable();
  const uint8_t six[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const uint8_t four[4] = {10, 1, 2, 3};
  // The entries differ in case from each other and from the lookup below, so a match shows that
  // names are compared without regard to case.
  ws2_32::Ws2_32_AddResolverEntry("Table-Host", 23, six);
  ws2_32::Ws2_32_AddResolverEntry("table-host", 2, four);
  ws2_32::Ws2_32_AddResolverEntry("table-host", 23, six);  // a repeat

  ws2_32::WinHostEnt* host = ws2_32::gethostbyname("localhost");
  ASSERT_NE(host, nullptr) << "the hosts file";
  EXPECT_EQ(host->h_addrtype, 2);
  EXPECT_EQ(host->h_length, 4);
  ASSERT_NE(host->h_addr_list[0], nullptr);
  EXPECT_EQ(std::memcmp(host->h_addr_list[0], "\x7f\x00\x00\x01", 4), 0);

  ws2_32::WinAddrInfo hints{};
  // Family 0 asks for addresses of either kind.
  hints.ai_family = 0;
  ws2_32::WinAddrInfo* list = nullptr;
  ASSERT_EQ(ws2_32::getaddrinfo("TABLE-HOST", "80", &hints, &list), 0);
  std::vector<int> families;
  for (ws2_32::WinAddrInfo* i = list; i != nullptr; i = i->ai_next) {
    families.push_back(i->ai_family);
    uint16_t family, port;
    std::memcpy(&family, i->ai_addr, 2);
    std::memcpy(&port, reinterpret_cast<uint8_t*>(i->ai_addr) + 2, 2);
    EXPECT_EQ(family, i->ai_family);
    EXPECT_EQ(ntohs(port), 80);
    EXPECT_EQ(i->ai_addrlen, i->ai_family == 23 ? 28u : 16u);
  }
  // The IPv6 entry was added first and so comes first; its repeat does not appear again.
  EXPECT_EQ(families, (std::vector<int>{23, 2})) << "each address once, in order";
  ws2_32::freeaddrinfo(list);

  EXPECT_EQ(ws2_32::gethostbyname("no-such-name.invalid"), nullptr) << "and no DNS query";
  // 11001 is WSAHOST_NOT_FOUND.
  EXPECT_EQ(ws2_32::WSAGetLastError(), 11001);
  hints.ai_family = 2;
  EXPECT_NE(ws2_32::getaddrinfo("no-such-name.invalid", nullptr, &hints, &list), 0);
  ws2_32::Ws2_32_ClearResolverTable();
  // The table is process-wide state, so it is emptied and switched off before other tests run.
  ws2_32::Ws2_32_UseResolverTable(false);
  ws2_32::WSACleanup();
}

}  // namespace
