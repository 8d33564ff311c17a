// Helpers for the network tests: a window-less library in a temporary
// directory, the resolver table (no test asks DNS), raw POSIX peers on
// loopback, and waits that pump the thread's messages until a condition
// holds or a timer ends the wait (no sleeps).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "KvLoopback.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvNetwork.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "user32/User32.h"
#include "ws2_32/Ws2_32.h"

namespace nettest {

using kvtest::HasIPv6Loopback;

// Gives each network test a running library and plain sockets to talk to it. NetTest's SetUp
// switches name lookup to the table and starts the library; TearDown undoes both. DialPair joins
// the two sides: it opens a raw listener, lets the library dial it and accepts the other end. Raw
// descriptors go into fds_ so that TearDown can close them. The library's socket events arrive as
// messages on this thread, so tests wait for them through Until, while raw connections block under
// socket timeouts.
inline NetAddress4 Loopback4() { return NetAddress4{{127, 0, 0, 1}}; }
inline NetAddress6 Loopback6() {
  NetAddress6 a{};
  a.bytes[15] = 1;
  return a;
}

// Reads the port back from the socket itself, which is how a socket bound to port 0 learns the
// port the system chose. The result is in host byte order.
inline uint16_t LocalPort(int fd) {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// Returns the size of the structure it filled, since bind and connect need the length that fits
// the family.
inline socklen_t LoopbackAddress(bool ipv6, uint16_t port, sockaddr_storage* a) {
  std::memset(a, 0, sizeof *a);
  if (!ipv6) {
    auto* four = reinterpret_cast<sockaddr_in*>(a);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof *four;
  }
  auto* six = reinterpret_cast<sockaddr_in6*>(a);
  six->sin6_family = AF_INET6;
  six->sin6_port = htons(port);
  six->sin6_addr = in6addr_loopback;
  return sizeof *six;
}

inline std::string ReadLog() {
  // The path is relative, so this finds the log only while the current directory is the folder
  // given to LogSetFolder. A file that cannot be opened gives an empty string.
  std::ifstream in("Log.txt", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character on, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvnettest");
    ws2_32::Ws2_32_UseResolverTable(true);
    // The table outlives a single test, so entries from an earlier one are dropped first.
    ws2_32::Ws2_32_ClearResolverTable();
    // The machine's own name, should the hosts file lack it.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const uint8_t four[4] = {127, 0, 0, 1};
    ws2_32::Ws2_32_AddResolverEntry(name, 2, four);
    LogSetFolder(temp_->Path().c_str());  // each test's own Log.txt
    SetWindowlessMode(1);
    // A failure here skips the test body but not TearDown, which is why TearDown checks what was
    // really started.
    ASSERT_EQ(LibraryStartup(), 0);
    EnsureWinApiTable();
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = u"NetTestTimer";
    user32::RegisterClassExW(&info);
    // A message-only window owns the timer, so Until can tell its own timeout from other timer
    // messages.
    timerWindow_ = user32::CreateWindowExW(0, u"NetTestTimer", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                           nullptr);
  }

  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
    ws2_32::Ws2_32_SetTransferCap(0);
    if (IsLibraryRunning()) LibraryShutdown();
    if (timerWindow_ != nullptr) user32::DestroyWindow(timerWindow_);
    ws2_32::Ws2_32_ClearResolverTable();
    ws2_32::Ws2_32_UseResolverTable(false);
    // The directory goes last, after the library that logs into it has shut down.
    temp_.reset();
  }

  // Runs the thread's messages (the socket window's among them) until the
  // condition holds; false when the time ran out first. The waits end on
  // the event: the limit is generous for a loaded machine.
  bool Until(const std::function<bool()>& condition, UINT timeoutMs = 30000) {
    // Tested before any wait: GetMessageW would block if the condition already held and no message
    // were due.
    if (condition()) return true;
    constexpr UINT_PTR kTimer = 91;
    user32::SetTimer(timerWindow_, kTimer, timeoutMs, nullptr);
    bool met = false;
    MSG m;
    while (!(met = condition())) {
      // Zero means WM_QUIT and a negative value an error; both end the wait.
      if (user32::GetMessageW(&m, nullptr, 0, 0) <= 0) break;
      if (m.hwnd == timerWindow_ && m.message == WM_TIMER) break;
      user32::TranslateMessage(&m);
      user32::DispatchMessageW(&m);
    }
    user32::KillTimer(timerWindow_, kTimer);
    // Once met, the condition is not called again, so one with a side effect, such as popping an
    // accepted handle, is safe to pass. After a timeout it gets a last try.
    return met || condition();
  }

  int Track(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  void CloseFd(int fd) {
    ::close(fd);
    // The number is forgotten because the system may reuse it, and TearDown would then close
    // someone else's descriptor.
    for (int& f : fds_)
      if (f == fd) f = -1;
  }
  void Reset(int fd) {
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseFd(fd);
  }

  int RawListener(bool ipv6, uint16_t* port, int backlog = 5) {
    int fd = Track(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    sockaddr_storage a;
    socklen_t length = LoopbackAddress(ipv6, 0, &a);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), length), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    *port = LocalPort(fd);
    return fd;
  }

  int RawConnect(bool ipv6, uint16_t port) {
    int fd = Track(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    sockaddr_storage a;
    socklen_t length = LoopbackAddress(ipv6, port, &a);
    // The system completes the handshake from the listener's backlog, so this returns before the
    // other side accepts.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), length), 0);
    SetTimeouts(fd);
    return fd;
  }

  int RawAccept(int listener) {
    int fd = Track(::accept(listener, nullptr, nullptr));
    SetTimeouts(fd);
    return fd;
  }

  // Bounded blocking reads on raw peers.
  static void SetTimeouts(int fd) {
    timeval t{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }

  // Collects bytes over as many reads as it takes. A result shorter than count means the peer
  // closed, an error came or the timeout ran out.
  static std::string ReadExactly(int fd, size_t count) {
    std::string out(count, '\0');
    size_t have = 0;
    while (have < count) {
      ssize_t n = ::recv(fd, out.data() + have, count - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    out.resize(have);
    return out;
  }

  static void SendAll(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a SIGPIPE
    // that ends the process.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  static std::string Prefix(int32_t count) {
    std::string p(4, '\0');
    // Lowest byte first: 1000 becomes E8 03 00 00. The unsigned cast lets negative counts through
    // too, -5 as FB FF FF FF.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xFF);
    return p;
  }

  // A connection dialled by the library to a raw listener, and the raw end.
  int DialPair(bool ipv6, int* raw) {
    uint16_t port;
    int listener = RawListener(ipv6, &port);
    int handle = ipv6 ? DialNetWorkIPv6(Loopback6(), port) : DialNetWork(Loopback4(), port);
    *raw = RawAccept(listener);
    return handle;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  HWND timerWindow_ = nullptr;
  std::vector<int> fds_;
};

}  // namespace nettest
