// Networking: start on first use, shut-down and restart; dialling
// (synchronous, refused, timed out, reused, port -1, asynchronous-load mode);
// the listening socket; handing out accepted and lost connections; the
// state of a connection; unknown sockets; settings.
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>

#include "NetworkTestSupport.h"

namespace {

using nettest::CountOf;
using nettest::Loopback4;
using nettest::Loopback6;
using nettest::NetTest;
using nettest::ReadLog;

// Checks dialling, listening, lost connections and settings by driving the library through its own
// calls while raw sockets play the peer. Cases on NetTest run once; cases on NetFamilyTest run for
// IPv4 and again for IPv6, with Dial, DialAsync and Listen choosing the call by ipv6_. Outcomes
// that arrive after a call returns are awaited with Until. The handle count is the common
// yardstick: the listener counts as one network handle and so does each connection. Reporting a
// lost connection and deleting it are separate steps, so the order of queries and pump calls
// matters in those cases.
class NetFamilyTest : public NetTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The skip returns before NetTest::SetUp has run, but GoogleTest still calls TearDown, which
  // therefore has to cope with a fixture that was never set up.
  void SetUp() override {
    ipv6_ = GetParam();
    if (ipv6_ && !nettest::HasIPv6Loopback()) GTEST_SKIP() << "no ::1";
    NetTest::SetUp();
  }
  // The port is unsigned here, so -1 would arrive as 65535; the test of port -1 calls DialNetWork
  // directly for that reason.
  int Dial(uint16_t port) { return ipv6_ ? DialNetWorkIPv6(Loopback6(), port) : DialNetWork(Loopback4(), port); }
  int DialAsync(uint16_t port) {
    return ipv6_ ? DialNetWorkIPv6Async(Loopback6(), port) : DialNetWorkAsync(Loopback4(), port);
  }
  int Listen(int port) { return ipv6_ ? BeginNetWorkListenIPv6(port) : BeginNetWorkListen(port); }
  bool ipv6_ = false;
};

TEST_F(NetTest, StartsOnFirstUseStopsAndStartsAgain) {
  EXPECT_EQ(PumpSocketMessages(1), 0) << "before start: nothing";
  EXPECT_EQ(NetWorkSystem.started, 0);
  // The second round shows that shut-down leaves a state from which networking can start again.
  // Each round logs one start and one stop, hence the counts of 2 below; the extra
  // StartNetWorkSystem call must not add a third start.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(BeginNetWorkListen(0), 0);
    EXPECT_EQ(NetWorkSystem.started, 1);
    HWND window = NetWorkSystem.socketWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(user32::IsWindow(window));
    EXPECT_NE(NetWorkSystem.pumpThread, nullptr);
    EXPECT_GE(NetWorkSystem.ownIPv4Count, 1) << "the machine's own name resolves";
    EXPECT_EQ(StartNetWorkSystem(nullptr), 0) << "a second start does nothing";
    EXPECT_EQ(ShutdownNetWorkSystem(), 0);
    EXPECT_FALSE(user32::IsWindow(window)) << "window gone";
    EXPECT_EQ(NetWorkSystem.started, 0);
    EXPECT_EQ(NetWorkSystem.pumpThread, nullptr);
    EXPECT_EQ(HandleManagers[KV_HANDLEKIND_NETWORK].SetUp, 0) << "the kind is gone with its handles";
  }
  std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "ネットワークログ。初期化を完了しました "), 2);
  EXPECT_EQ(CountOf(log, "ネットワークログ。ネットワーク関連の終了処理は完了しました"), 2);
}

TEST_F(NetTest, LibraryShutDownStopsNetworking) {
  ASSERT_EQ(BeginNetWorkListen(0), 0);
  HWND window = NetWorkSystem.socketWindow;
  SetDialTimeout(300);
  SetNetWorkFraming(0);
  SetNetWorkAutoClose(0);
  // Both settings read back inverted: framing 0 gives direct mode 1, and auto-close 0 gives
  // keep-lost 1. Checking the changed values first proves that the shut-down really resets them.
  EXPECT_EQ(GetNetWorkDirectMode(), 1);
  EXPECT_EQ(GetNetWorkKeepLostFlag(), 1);
  ASSERT_EQ(LibraryShutdown(), 0);
  EXPECT_FALSE(user32::IsWindow(window));
  EXPECT_EQ(NetWorkSystem.started, 0);
  EXPECT_EQ(NetWorkSystem.dialTimeoutMs, 0) << "settings back at their defaults";
  EXPECT_EQ(GetNetWorkDirectMode(), 0);
  EXPECT_EQ(GetNetWorkKeepLostFlag(), 0);
}

TEST_F(NetTest, UnknownSocketEventIsLogged) {
  ASSERT_EQ(BeginNetWorkListen(0), 0);
  EXPECT_EQ(OnSocketEvent(NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE, 0x7FFFFFF0, 1), 0);
  EXPECT_EQ(CountOf(ReadLog(), "通信エラー No.1"), 1);
}

TEST_P(NetFamilyTest, SynchronousDialConnectsAndIsReusedWithoutLogging) {
  uint16_t port;
  int listener = RawListener(ipv6_, &port);
  int handle = Dial(port);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(GetNetWorkAcceptState(handle), 1);
  // Takes the first connection off the listener's queue, so that the poll at the end could only be
  // woken by a second one.
  RawAccept(listener);
  std::string before = ReadLog();
  EXPECT_EQ(Dial(port), handle) << "the same peer: the standing connection";
  EXPECT_EQ(ReadLog(), before) << "nothing logged";
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_NETWORK), 1) << "no socket made";
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "no second connection";
}

TEST_P(NetFamilyTest, RefusedDialEndsAtOnceAndLeavesNoHandle) {
  uint16_t port;
  int listener = RawListener(ipv6_, &port);
  // The port was really bound a moment ago, so the number is valid and a dial to it is refused
  // rather than left unanswered.
  CloseFd(listener);  // nobody listens there now
  SetDialTimeout(60000);
  EXPECT_EQ(Dial(port), -1) << "long before the time-out";
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_NETWORK), 0);
  // The last group of ::1 is the bytes 00 01; read low byte first they make hexadecimal 100, which
  // is the form expected in the log.
  std::string expected = ipv6_ ? "0:0:0:0:0:0:0:100 への接続に失敗しました。" : "127.0.0.1 への接続に失敗しました。";
  EXPECT_EQ(CountOf(ReadLog(), expected), 1);
}

TEST_P(NetFamilyTest, AsynchronousDialRefusedTurnsLostAndIsReported) {
  uint16_t port;
  CloseFd(RawListener(ipv6_, &port));
  int handle = DialAsync(port);
  ASSERT_GE(handle, 0);
  // The pop has to come before the state query, because that query also marks a loss as reported
  // and would leave nothing to pop. The state then reads 0 until the pump deletes the handle.
  EXPECT_TRUE(Until([&] { return PopLostNetWork() == handle; }));
  EXPECT_EQ(GetNetWorkAcceptState(handle), 0);
  EXPECT_EQ(PumpSocketMessages(1), 0);
  EXPECT_EQ(GetNetWorkAcceptState(handle), -1) << "deleted once reported";
}

TEST_P(NetFamilyTest, DialTimesOutAgainstAFullBacklog) {
  uint16_t port;
  int listener = RawListener(ipv6_, &port, 0);
  // Fill the backlog: connections that complete without being accepted,
  // until one stays pending.
  for (int i = 0; i < 64; ++i) {
    int fd = Track(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_storage a;
    socklen_t length = nettest::LoopbackAddress(ipv6_, port, &a);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), length);
    pollfd p{fd, POLLOUT, 0};
    // No writability within 100 ms means the handshake is stuck, so the dial below gets neither an
    // answer nor a refusal and can end only by its time-out. The earlier sockets stay open to keep
    // the queue full.
    if (poll(&p, 1, 100) == 0) break;  // this one waits: the queue is full
  }
  (void)listener;
  ASSERT_EQ(SetDialTimeout(300), 0);
  const int start = ClockMs();
  EXPECT_EQ(Dial(port), -1);
  const int elapsed = ClockMs() - start;
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 2000) << "the setting, not the default";
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_NETWORK), 0);
}

TEST_P(NetFamilyTest, ListenOnceAcceptAndPopNewestFirst) {
  ASSERT_EQ(Listen(0), 0);
  EXPECT_EQ(Listen(0), -1) << "one listening socket";
  EXPECT_EQ(ipv6_ ? BeginNetWorkListen(0) : BeginNetWorkListenIPv6(0), -1) << "whatever the family";
  auto* listener = reinterpret_cast<NetworkHandleData*>(LookupHandle(NetWorkSystem.listenHandle));
  ASSERT_NE(listener, nullptr);
  uint16_t port = nettest::LocalPort(ws2_32::Ws2_32_Descriptor(listener->sock));
  int peers[3];
  std::vector<int> accepted;
  for (int i = 0; i < 3; ++i) {
    peers[i] = RawConnect(ipv6_, port);
    // Waiting for each peer before connecting the next fixes the order of acceptance. The count is
    // the listener plus i + 1 connections: 2 after the first peer, 4 after the third.
    ASSERT_TRUE(Until([&] { return GetHandleCount(KV_HANDLEKIND_NETWORK) == 2 + i; }));
  }
  for (int i = 0; i < 3; ++i) accepted.push_back(PopAcceptedNetWork());
  EXPECT_EQ(PopAcceptedNetWork(), -1);
  EXPECT_GT(accepted[0], accepted[1]) << "newest first";
  EXPECT_GT(accepted[1], accepted[2]);
  for (int h : accepted) EXPECT_EQ(GetNetWorkAcceptState(h), 1);

  // The accepted connection's peer port is the raw peer's own port.
  auto* newest = reinterpret_cast<NetworkHandleData*>(LookupHandle(accepted[0]));
  // netPort holds the port in network byte order, hence ntohs. The first handle popped is the
  // newest, so it pairs with the last peer, peers[2].
  EXPECT_EQ(ntohs(static_cast<uint16_t>(newest->netPort)), nettest::LocalPort(peers[2]));

  EXPECT_EQ(EndNetWorkListen(), 0);
  EXPECT_EQ(NetWorkSystem.listenHandle, 0);
  EXPECT_EQ(Listen(0), 0) << "listening again after the end";
}

TEST_P(NetFamilyTest, LostConnectionIsReportedOnceAndDeleted) {
  int raw;
  int handle = DialPair(ipv6_, &raw);
  ASSERT_GE(handle, 0);
  CloseFd(raw);
  EXPECT_TRUE(Until([&] { return PopLostNetWork() == handle; }));
  EXPECT_EQ(PopLostNetWork(), -1) << "reported once";
  EXPECT_EQ(PumpSocketMessages(1), 0);
  EXPECT_EQ(GetNetWorkAcceptState(handle), -1) << "deleted by the pump once reported";

  // Kept lost connections stay until hung up; the state query reports them.
  SetNetWorkAutoClose(0);
  handle = DialPair(ipv6_, &raw);
  ASSERT_GE(handle, 0);
  CloseFd(raw);
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  // Watches the record itself, because GetNetWorkAcceptState would mark the loss as reported,
  // which is what the next lines test. The pointer stays usable since a kept connection is not
  // deleted before HangUpNetWork.
  ASSERT_TRUE(Until([&] { return record->connected == 0; }));
  EXPECT_EQ(GetNetWorkAcceptState(handle), 0);
  EXPECT_EQ(record->lostReported, 1);
  EXPECT_EQ(PopLostNetWork(), -1) << "the state query reported it";
  PumpSocketMessages(1);
  EXPECT_EQ(GetNetWorkAcceptState(handle), 0) << "kept";
  EXPECT_EQ(HangUpNetWork(handle), 0);
  EXPECT_EQ(GetNetWorkAcceptState(handle), -1);
}

TEST_P(NetFamilyTest, DialInAsynchronousLoadModeReturnsAtOnce) {
  uint16_t port;
  int listener = RawListener(ipv6_, &port);
  SetAsyncLoadMode(1);
  int handle = Dial(port);
  // Switched back before the first assertion, since a failing ASSERT leaves the test at once and
  // would skip the reset.
  SetAsyncLoadMode(0);
  ASSERT_GE(handle, 0);
  EXPECT_TRUE(Until([&] { return GetNetWorkAcceptState(handle) == 1; })) << "waits for the job, then connects";
  EXPECT_EQ(ReadHandleLoadResult(handle), 0);
  RawAccept(listener);
}

INSTANTIATE_TEST_SUITE_P(Families, NetFamilyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "IPv6" : "IPv4"; });

// Port 10001 is one for the whole machine: another program (another run of
// this test beside it) may hold it for a while. The test waits until it
// gets the port, for a minute at most.
bool WhenPortIsFree(const std::function<bool()>& take) {
  // 1200 tries with 50 ms between them make 60 seconds. A failed take must leave nothing behind,
  // as the same call is simply made again.
  for (int tries = 0; tries < 1200; ++tries) {
    if (take()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(NetTest, PortMinusOneMeans10001) {
  ASSERT_TRUE(WhenPortIsFree([] { return BeginNetWorkListen(-1) == 0; })) << "port 10001 stayed taken";
  int raw = RawConnect(false, 10001);
  EXPECT_TRUE(Until([&] { return PopAcceptedNetWork() >= 0; }));
  CloseFd(raw);
  EXPECT_EQ(EndNetWorkListen(), 0);
  uint16_t port;
  (void)port;
  // Dialling port -1 reaches a listener on 10001.
  int fd = Track(::socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  // Lets the bind succeed beside remnants of the first half's connection on 10001. It does not get
  // past another socket still listening there, so the bind is retried as well.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage a;
  socklen_t length = nettest::LoopbackAddress(false, 10001, &a);
  ASSERT_TRUE(WhenPortIsFree([&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0; }))
      << "port 10001 stayed taken";
  ASSERT_EQ(::listen(fd, 1), 0);
  // Nobody accepts on this listener; the system completes the connection from the backlog, which
  // is enough for the dial to succeed.
  EXPECT_GE(DialNetWork(Loopback4(), -1), 0);
}

// Nothing here starts networking: settings can be changed and read beforehand, while calls that
// need a handle or a listener give -1.
TEST_F(NetTest, SettingsAndTheirDefaults) {
  EXPECT_EQ(GetNetWorkDirectMode(), 0);
  EXPECT_EQ(GetNetWorkKeepLostFlag(), 0);
  EXPECT_EQ(SetNetWorkFraming(0), 0);
  EXPECT_EQ(IsNetWorkDirectMode(), 1);
  EXPECT_EQ(EnableNetWorkFraming(1), 0);
  EXPECT_EQ(GetNetWorkDirectMode(), 0);
  EXPECT_EQ(SetNetWorkAutoClose(0), 0);
  EXPECT_EQ(GetNetWorkKeepLostFlag(), 1);
  NetWorkDefaults d{};
  EXPECT_EQ(CopyNetWorkDefaults(&d), 0);
  EXPECT_EQ(d.keepLost, 1);
  EXPECT_EQ(GetNetWorkAcceptState(0), -1) << "not started: -1";
  EXPECT_EQ(HangUpNetWork(0), -1);
  EXPECT_EQ(EndNetWorkListen(), -1);
}

}  // namespace
