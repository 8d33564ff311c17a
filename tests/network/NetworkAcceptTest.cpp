// Accepting under pressure: a process out of descriptors and a full handle
// table. Neither may crash the program or end listening for good: once
// descriptors or handles come free, the next peer is accepted.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "NetworkTestSupport.h"

namespace {

using nettest::NetTest;

class AcceptTest : public NetTest {
 protected:
  void TearDown() override {
    ReleaseDescriptors();
    NetTest::TearDown();
  }

  uint16_t ListenerPort() {
    auto* listener = reinterpret_cast<NetworkHandleData*>(LookupHandle(NetWorkSystem.listenHandle));
    if (listener == nullptr) return 0;
    return nettest::LocalPort(ws2_32::Ws2_32_Descriptor(listener->sock));
  }

  // Lowers the descriptor limit a little above what is open and takes every
  // descriptor left under it: the process can open nothing more.
  void TakeEveryDescriptor() {
    // The platform's socket watcher thread, started with the listener, is
    // let reach its wait first: a sanitizer build checks a new thread's
    // start-up object through a pipe, and with no descriptor left it takes
    // that object for a bad one.
    ASSERT_TRUE(Until(SomeThreadWaitsInEpoll)) << "the socket watcher did not start";
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest descriptor free
    ASSERT_GE(base, 0);
    fillers_.push_back(base);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(base) + 64;
    if (low.rlim_cur > saved_.rlim_cur) low.rlim_cur = saved_.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    lowered_ = true;
    for (;;) {
      int fd = ::dup(base);
      if (fd < 0) {
        ASSERT_EQ(errno, EMFILE);
        break;
      }
      fillers_.push_back(fd);
    }
  }

  void ReleaseDescriptors() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

  // Whether a thread of this process sits in epoll_wait (x86-64 system
  // calls 232, 281 and 441); true where the kernel does not tell.
  static bool SomeThreadWaitsInEpoll() {
    std::error_code error;
    bool told = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      std::ifstream in(task.path() / "syscall");
      std::string number;
      if (!(in >> number)) continue;
      told = true;
      if (number == "232" || number == "281" || number == "441") return true;
    }
    return !told;
  }

  // A peer connecting without blocking (its descriptor made beforehand).
  static bool ConnectFrom(int fd, uint16_t port) {
    sockaddr_storage a;
    socklen_t length = nettest::LoopbackAddress(false, port, &a);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 || errno == EINPROGRESS;
  }

  std::vector<int> fillers_;
  rlimit saved_{};
  bool lowered_ = false;
};

TEST_F(AcceptTest, PeersWaitingWhileNoDescriptorIsLeftAreAcceptedOnceOneIs) {
  ASSERT_EQ(BeginNetWorkListen(0), 0);
  const uint16_t port = ListenerPort();
  ASSERT_NE(port, 0);
  // As many peers as the backlog holds, their own ends made before the limit falls.
  constexpr int kPeers = 5;
  std::vector<int> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(Track(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)));
  TakeEveryDescriptor();
  for (int fd : peers) ASSERT_TRUE(ConnectFrom(fd, port));
  ASSERT_TRUE(Until([] { return NetWorkSystem.acceptPaused == 1; })) << "an accept that found no descriptor";
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_NETWORK), 1) << "the listener alone: no connection, no leftover record";
  EXPECT_EQ(PopAcceptedNetWork(), -1);

  ReleaseDescriptors();
  PumpSocketMessages(1);  // the message pump's pass asks for the accept event again
  EXPECT_TRUE(Until([] { return GetHandleCount(KV_HANDLEKIND_NETWORK) == 1 + kPeers; }))
      << "the waiting peers are accepted once descriptors are back";
  int late = RawConnect(false, port);
  (void)late;
  EXPECT_TRUE(Until([] { return GetHandleCount(KV_HANDLEKIND_NETWORK) == 2 + kPeers; })) << "and a new one";
  std::set<int> accepted;
  for (int h; (h = PopAcceptedNetWork()) >= 0;) accepted.insert(h);
  EXPECT_EQ(accepted.size(), static_cast<size_t>(kPeers + 1));
}

TEST_F(AcceptTest, FreedConnectionLetsAWaitingPeerIn) {
  ASSERT_EQ(BeginNetWorkListen(0), 0);
  const uint16_t port = ListenerPort();
  int first = RawConnect(false, port);
  (void)first;
  ASSERT_TRUE(Until([] { return GetHandleCount(KV_HANDLEKIND_NETWORK) == 2; }));
  const int firstHandle = PopAcceptedNetWork();
  ASSERT_GE(firstHandle, 0);
  int second = Track(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  TakeEveryDescriptor();
  ASSERT_TRUE(ConnectFrom(second, port));
  ASSERT_TRUE(Until([] { return NetWorkSystem.acceptPaused == 1; }));
  // Hanging up gives the connection's descriptor back: the waiting peer
  // takes it, with every other descriptor still taken.
  EXPECT_EQ(HangUpNetWork(firstHandle), 0);
  EXPECT_TRUE(Until([] { return PopAcceptedNetWork() >= 0; }));
  EXPECT_EQ(NetWorkSystem.acceptPaused, 0);
}

TEST_F(AcceptTest, FullHandleTableRefusesPeersAndListeningGoesOn) {
  ASSERT_EQ(BeginNetWorkListen(0), 0);
  const uint16_t port = ListenerPort();
  std::vector<int> taken;
  for (int h; (h = NewHandle(KV_HANDLEKIND_NETWORK, 0, -1)) >= 0;) taken.push_back(h);
  ASSERT_EQ(static_cast<int>(taken.size()) + 1, KV_NETWORK_MAX_HANDLES);

  // Each peer of a flood is taken and closed at once: it reads the end.
  for (int round = 0; round < 3; ++round) {
    int peer = RawConnect(false, port);
    ASSERT_TRUE(Until([&] {
      pollfd p{peer, POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;
    })) << "peer " << round << " was neither refused nor served";
    char c;
    ssize_t n = ::recv(peer, &c, 1, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "peer " << round << ": " << n << " errno " << errno;
    CloseFd(peer);
  }
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_NETWORK), KV_NETWORK_MAX_HANDLES);
  EXPECT_EQ(PopAcceptedNetWork(), -1);

  for (int h : taken) DeleteHandle(h, 0, 0);
  int peer = RawConnect(false, port);
  (void)peer;
  int accepted = -1;
  EXPECT_TRUE(Until([&] { return (accepted = PopAcceptedNetWork()) >= 0; })) << "a new peer once handles are free";
  EXPECT_EQ(GetNetWorkAcceptState(accepted), 1);
}

}  // namespace
