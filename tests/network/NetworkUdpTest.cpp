// UDP sockets on loopback (IPv4 and IPv6, the latter skipped without ::1):
// sending, receiving and peeking with the sender, short buffers, empty
// sockets, the polls around events, unbound sockets and port -1, the wrong
// family, queued jobs, and broadcast through the capture seam.
#include "NetworkTestSupport.h"

namespace {

using nettest::NetTest;

class UdpTest : public NetTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ipv6_ = GetParam();
    if (ipv6_ && !nettest::HasIPv6Loopback()) GTEST_SKIP() << "no ::1";
    NetTest::SetUp();
  }
  int Open(int port) { return ipv6_ ? OpenUdpPortIPv6(port) : OpenUdpPort(port); }
  int SendTo(int handle, int port, const std::string& data) {
    return ipv6_ ? UdpSendToIPv6(handle, nettest::Loopback6(), port, data.data(), static_cast<int>(data.size()))
                 : UdpSendTo(handle, nettest::Loopback4(), port, data.data(), static_cast<int>(data.size()));
  }
  int RecvFrom(int handle, int* port, char* buffer, int size, int peek, uint8_t* fromBytes = nullptr) {
    if (ipv6_) {
      NetAddress6 from;
      std::memset(&from, 0xAB, sizeof from);
      int r = UdpRecvFromIPv6(handle, &from, port, buffer, size, peek);
      if (fromBytes != nullptr) std::memcpy(fromBytes, &from, sizeof from);
      return r;
    }
    NetAddress4 from{};
    int r = UdpRecvFrom(handle, &from, port, buffer, size, peek);
    if (fromBytes != nullptr) std::memcpy(fromBytes, &from, sizeof from);
    return r;
  }
  static uint16_t PortOf(int handle) {
    auto* h = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
    return nettest::LocalPort(ws2_32::Ws2_32_Descriptor(h->sock));
  }
  bool ipv6_ = false;
};

TEST_P(UdpTest, SendReceiveAndPeekWithTheSender) {
  int a = Open(0), b = Open(0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const uint16_t portA = PortOf(a), portB = PortOf(b);
  EXPECT_EQ(SendTo(a, portB, "datagram"), 8);
  auto* rb = reinterpret_cast<NetworkHandleData*>(LookupHandle(b));
  ASSERT_TRUE(Until([&] { return rb->udpReadable == 1; }));
  char buffer[32];
  int port = 0;
  uint8_t from[20];
  EXPECT_EQ(RecvFrom(b, &port, buffer, 32, 1, from), 8) << "peek";
  EXPECT_EQ(rb->udpReadable, 0);
  EXPECT_EQ(port, portA);
  EXPECT_EQ(RecvFrom(b, &port, buffer, 32, 0, from), 8) << "the peeked datagram is still there";
  EXPECT_EQ(std::string(buffer, 8), "datagram");
  if (ipv6_) {
    NetAddress6 loop = nettest::Loopback6();
    EXPECT_EQ(std::memcmp(from, loop.bytes, 16), 0);
    const uint8_t untouched[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(std::memcmp(from + 16, untouched, 4), 0) << "only the 16 address bytes are filled";
  } else {
    EXPECT_EQ(std::memcmp(from, "\x7f\x00\x00\x01", 4), 0);
  }
  EXPECT_EQ(RecvFrom(b, &port, buffer, 32, 0), -3) << "empty socket";
}

TEST_P(UdpTest, ShortBufferGivesMinusTwoAndTheDatagramIsGone) {
  int a = Open(0), b = Open(0);
  EXPECT_EQ(SendTo(a, PortOf(b), "0123456789"), 10);
  EXPECT_EQ(SendTo(a, PortOf(b), "next"), 4);
  auto* rb = reinterpret_cast<NetworkHandleData*>(LookupHandle(b));
  ASSERT_TRUE(Until([&] { return rb->udpReadable == 1; }));
  char buffer[16];
  EXPECT_EQ(RecvFrom(b, nullptr, buffer, 4, 0), -2);
  EXPECT_EQ(std::string(buffer, 4), "0123") << "the buffer holds the first bytes";
  EXPECT_EQ(RecvFrom(b, nullptr, buffer, 16, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "next");
}

TEST_P(UdpTest, PollsAroundEvents) {
  int a = Open(0), b = Open(0);
  EXPECT_EQ(PollUdpSend(a), 1) << "after creation";
  EXPECT_EQ(PollUdpRecv(b), 0);
  EXPECT_EQ(SendTo(a, PortOf(b), std::string(17, 'p')), 17);
  EXPECT_EQ(PollUdpSend(a), 0) << "after a send";
  auto* ra = reinterpret_cast<NetworkHandleData*>(LookupHandle(a));
  auto* rb = reinterpret_cast<NetworkHandleData*>(LookupHandle(b));
  ASSERT_TRUE(Until([&] { return rb->udpReadable == 1; }));
  EXPECT_EQ(PollUdpRecv(b), 1) << "the event, without touching the socket";
  EXPECT_EQ(rb->udpReadable, 0);
  EXPECT_EQ(PollUdpRecv(b), 1) << "then a peek: 17 bytes wait, more than the poll's 16";
  (void)ra;
  // The write event after a send that would have blocked brings 1 back; a
  // send that went out brings none, so the flag stays 0 until then.
  EXPECT_EQ(PollUdpSend(a), 0);
  EXPECT_EQ(OnSocketEvent(NetWorkSystem.socketWindow, KV_SOCKET_EVENT_MESSAGE, ra->sock, 2), 1);
  EXPECT_EQ(PollUdpSend(a), 1) << "a write event";
}

TEST_P(UdpTest, UnboundSocketsAndPortMinusOne) {
  int unbound = Open(-1);
  ASSERT_GE(unbound, 0);
  // A socket bound to a port of its own choosing (one the system just had free).
  int probe = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  sockaddr_storage any;
  socklen_t anyLength = nettest::LoopbackAddress(ipv6_, 0, &any);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), anyLength), 0);
  const uint16_t chosen = nettest::LocalPort(probe);
  ::close(probe);
  int b = Open(chosen);
  ASSERT_GE(b, 0);
  EXPECT_EQ(SendTo(unbound, -1, "x"), -1) << "no destination port";
  EXPECT_EQ(SendTo(unbound, PortOf(b), "x"), 1);
  EXPECT_NE(PortOf(unbound), 0) << "the system chose a port";
  // Port -1 on a bound socket sends to that same port of the destination.
  auto* rb = reinterpret_cast<NetworkHandleData*>(LookupHandle(b));
  EXPECT_EQ(SendTo(b, -1, "self"), 4);
  char buffer[8];
  int port = 0;
  ASSERT_TRUE(Until([&] { return PollUdpRecv(b) == 1; }));
  EXPECT_EQ(RecvFrom(b, &port, buffer, 8, 0), 1);
  EXPECT_EQ(port, PortOf(unbound));
  EXPECT_EQ(RecvFrom(b, &port, buffer, 8, 0), 4);
  EXPECT_EQ(port, PortOf(b));
  (void)rb;
}

TEST_P(UdpTest, WrongFamilyAndWrongKind) {
  int h = Open(0);
  char buffer[4];
  const std::string d = "d";
  if (ipv6_) {
    EXPECT_EQ(UdpSendTo(h, nettest::Loopback4(), 1, d.data(), 1), -1);
    EXPECT_EQ(UdpRecvFrom(h, nullptr, nullptr, buffer, 4, 0), -1);
  } else {
    EXPECT_EQ(UdpSendToIPv6(h, nettest::Loopback6(), 1, d.data(), 1), -1);
    EXPECT_EQ(UdpRecvFromIPv6(h, nullptr, nullptr, buffer, 4, 0), -1);
  }
  EXPECT_EQ(GetNetWorkAcceptState(h), -1);
  EXPECT_EQ(PopAcceptedNetWork(), -1);
  EXPECT_EQ(PopLostNetWork(), -1);
  PumpSocketMessages(1);
  EXPECT_NE(LookupHandle(h), nullptr) << "the pump never deletes a UDP handle";
  EXPECT_EQ(CloseUdpPort(h), 0);
  EXPECT_EQ(PollUdpRecv(h), -1);
}

TEST_P(UdpTest, QueuedJobs) {
  int b = Open(0);
  SetAsyncLoadMode(1);
  int a = Open(0);
  ASSERT_GE(a, 0);
  std::string big(65534, 'x');
  EXPECT_EQ(SendTo(a, PortOf(b), big), -1) << "more than one packed block";
  EXPECT_EQ(SendTo(a, PortOf(b), "job"), 0);
  SetAsyncLoadMode(0);
  // The socket's first write notice is posted when the creation job selects
  // its events and may be handled before or after the queued send: either
  // value is right here (the 1 -> 0 -> 1 rule has its own test). What
  // matters is that the call waits for both jobs instead of failing.
  const int writable = PollUdpSend(a);
  EXPECT_TRUE(writable == 0 || writable == 1) << "waits for the jobs: creation, then the send";
  EXPECT_EQ(ReadHandleLoadResult(a), 3);
  ASSERT_TRUE(Until([&] { return PollUdpRecv(b) == 1; }));
  char buffer[8];
  int port = 0;
  // A queued receive writes its outputs when the job runs: they live here,
  // not in a helper's frame that has returned by then.
  NetAddress4 from4{};
  NetAddress6 from6{};
  SetAsyncLoadMode(1);
  EXPECT_EQ(ipv6_ ? UdpRecvFromIPv6(b, &from6, &port, buffer, 8, 0) : UdpRecvFrom(b, &from4, &port, buffer, 8, 0), 0);
  SetAsyncLoadMode(0);
  EXPECT_EQ(PollUdpSend(b), 1);
  EXPECT_EQ(ReadHandleLoadResult(b), 3);
  EXPECT_EQ(std::string(buffer, 3), "job");
  EXPECT_EQ(port, PortOf(a));
}

INSTANTIATE_TEST_SUITE_P(Families, UdpTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "IPv6" : "IPv4"; });

TEST_F(NetTest, BroadcastIsSwitchedPerSendThroughTheCapture) {
  ws2_32::Ws2_32_CaptureBroadcast(true);
  int h = OpenUdpPort(0);
  int sink = OpenUdpPort(0);
  ASSERT_GE(h, 0);
  auto* rs = reinterpret_cast<NetworkHandleData*>(LookupHandle(sink));
  uint16_t sinkPort = nettest::LocalPort(ws2_32::Ws2_32_Descriptor(rs->sock));
  const NetAddress4 all{{255, 255, 255, 255}};
  int options = ws2_32::Ws2_32_SetSockOptCount();
  EXPECT_EQ(UdpSendTo(h, all, 9, "b1", 2), 2);
  ws2_32::CapturedDatagram d;
  ASSERT_TRUE(ws2_32::Ws2_32_TakeCaptured(&d));
  EXPECT_TRUE(d.BroadcastOn) << "switched on before the datagram";
  EXPECT_EQ(d.Bytes, "b1");
  EXPECT_EQ(ws2_32::Ws2_32_SetSockOptCount(), options + 1);
  EXPECT_EQ(UdpSendTo(h, all, 9, "b2", 2), 2);
  EXPECT_EQ(ws2_32::Ws2_32_SetSockOptCount(), options + 1) << "already on: no call";
  ASSERT_TRUE(ws2_32::Ws2_32_TakeCaptured(&d));
  EXPECT_EQ(UdpSendTo(h, nettest::Loopback4(), sinkPort, "u", 1), 1);
  EXPECT_EQ(ws2_32::Ws2_32_SetSockOptCount(), options + 2) << "switched off again";
  EXPECT_EQ(reinterpret_cast<NetworkHandleData*>(LookupHandle(h))->broadcastOn, 0);
  EXPECT_FALSE(ws2_32::Ws2_32_TakeCaptured(&d)) << "the other send went out for real";
  ws2_32::Ws2_32_CaptureBroadcast(false);
}

}  // namespace
