// Host names and addresses: names from the hosts file and the resolver
// table (never DNS), the dotted path, capacities and counts, the N forms at
// the stack buffer's edge, the own-address lists, and peer addresses.
#include "NetworkTestSupport.h"

namespace {

using nettest::NetTest;

// Runs the library's name, own-address and peer-address calls against known answers and checks
// return value, count and address bytes together. SetUp fills the resolver table with one name
// holding three IPv4 addresses and one holding only an IPv6 address; the tests add entries under
// names of their own. The peer test needs live connections instead, so it dials raw sockets and a
// library listener on loopback.
class HostTest : public NetTest {
 protected:
  void SetUp() override {
    // The base fixture empties the resolver table, so entries added before this call would be
    // lost.
    NetTest::SetUp();
    const uint8_t six[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ws2_32::Ws2_32_AddResolverEntry("localhost", 23, six);  // in case the hosts file has no ::1 line
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2}, c[4] = {10, 0, 0, 3};
    // The order matters: CapacityAndCount expects the second slot to end in 2 and the third in 3.
    ws2_32::Ws2_32_AddResolverEntry("three.test", 2, a);
    ws2_32::Ws2_32_AddResolverEntry("three.test", 2, b);
    ws2_32::Ws2_32_AddResolverEntry("three.test", 2, c);
    const uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    // No four-byte entry exists under this name, which is what makes the IPv4 call return -2
    // instead of -1.
    ws2_32::Ws2_32_AddResolverEntry("six-only.test", 23, v6);
  }
};

TEST_F(HostTest, LocalhostInBothFamilies) {
  NetAddress4 four[4];
  int count = -1;
  ASSERT_EQ(ResolveHostName("localhost", four, 4, &count), 0);
  ASSERT_GE(count, 1);
  // The length is explicit because the address contains zero bytes, at which a string comparison
  // would stop.
  EXPECT_EQ(std::memcmp(four[0].bytes, "\x7f\x00\x00\x01", 4), 0);
  NetAddress6 six[4];
  ASSERT_EQ(ResolveHostNameIPv6("localhost", six, 4, &count), 0);
  EXPECT_EQ(count, 1) << "::1 once, from the hosts file or the table";
  EXPECT_EQ(six[0].bytes[15], 1);
}

TEST_F(HostTest, DottedAddressTakesTheDottedPath) {
  NetAddress4 four[2];
  int count = -1;
  EXPECT_EQ(ResolveHostName("127.0.0.1", four, 2, &count), 0) << "no reverse entry: the address itself";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::memcmp(four[0].bytes, "\x7f\x00\x00\x01", 4), 0);
  const uint8_t address[4] = {10, 9, 8, 7};
  ws2_32::Ws2_32_AddReverseEntry(2, address, "reverse.test");
  EXPECT_EQ(ResolveHostName("10.9.8.7", four, 2, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::memcmp(four[0].bytes, address, 4), 0);
}

TEST_F(HostTest, FailuresAndTheWrongFamily) {
  NetAddress4 four[1];
  NetAddress6 six[1];
  // No count can be -7, so finding it at the end shows that none of the failing calls wrote to it.
  int count = -7;
  EXPECT_EQ(ResolveHostName("unknown.invalid", four, 1, &count), -1);
  EXPECT_EQ(ResolveHostNameIPv6("unknown.invalid", six, 1, &count), -1);
  EXPECT_EQ(ResolveHostName("six-only.test", four, 1, &count), -2) << "a v6 answer to the v4 call";
  EXPECT_EQ(ResolveHostNameIPv6("three.test", six, 1, &count), -1) << "no v6 answer at all";
  EXPECT_EQ(ResolveHostName(nullptr, four, 1, &count), -1);
  EXPECT_EQ(ResolveHostNameIPv6(nullptr, six, 1, &count), -1);
  EXPECT_EQ(count, -7) << "nothing stored";
}

TEST_F(HostTest, CapacityAndCount) {
  NetAddress4 four[3];
  // The table's addresses start with 10, so a slot that still starts with 0xEE was not written.
  std::memset(four, 0xEE, sizeof four);
  int count = -1;
  EXPECT_EQ(ResolveHostName("three.test", four, 0, &count), 0);
  EXPECT_EQ(count, 3) << "capacity 0 still counts";
  EXPECT_EQ(four[0].bytes[0], 0xEE) << "and writes nothing";
  // The count reports all three matches although two slots are filled, so a caller must bound its
  // loop by the capacity too.
  EXPECT_EQ(ResolveHostName("three.test", four, 2, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(four[1].bytes[3], 2);
  EXPECT_EQ(four[2].bytes[0], 0xEE) << "at most capacity entries";
  EXPECT_EQ(ResolveHostName("three.test", four, 3, nullptr), 0) << "null count";
  EXPECT_EQ(four[2].bytes[3], 3);
  EXPECT_EQ(ResolveHostName("three.test", nullptr, 3, &count), 0) << "null array";
  EXPECT_EQ(count, 3);
}

TEST_F(HostTest, LengthFormsAtTheStackBuffersEdge) {
  // With a terminator these names take 512, 513 and 2001 bytes.
  for (size_t length : {size_t{511}, size_t{512}, size_t{2000}}) {
    std::string name(length, 'n');
    // The last byte is the length's low eight bits: 255 for 511, 0 for 512 and 208 for 2000. An
    // answer belonging to another length would show.
    const uint8_t address[4] = {10, 5, 5, static_cast<uint8_t>(length & 0xFF)};
    ws2_32::Ws2_32_AddResolverEntry(name.c_str(), 2, address);
    std::string longer = name + "tail";  // the length cuts it
    NetAddress4 four[1];
    int count = 0;
    EXPECT_EQ(ResolveHostNameN(longer.c_str(), length, four, 1, &count), 0) << length;
    EXPECT_EQ(four[0].bytes[3], address[3]);
  }
  NetAddress6 six[1];
  int count = 0;
  // Nine is the length of "localhost"; the rest of the text must not reach the lookup.
  EXPECT_EQ(ResolveHostNameIPv6N("localhost and more", 9, six, 1, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ResolveHostNameN(nullptr, 3, nullptr, 0, nullptr), -1);
}

TEST_F(HostTest, OwnAddressesStartNetworkingOnFirstUse) {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  const uint8_t six[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ws2_32::Ws2_32_AddResolverEntry(name, 23, six);
  // The same address is entered twice on purpose: the IPv6 list below must still count it once.
  ws2_32::Ws2_32_AddResolverEntry(name, 23, six);
  // Library startup alone must leave networking off; this has to be checked before the first list
  // call turns it on.
  ASSERT_EQ(NetWorkSystem.started, 0);
  NetAddress4 four[8];
  int count = 0;
  EXPECT_EQ(ListOwnAddresses(four, 8, &count), 0);
  EXPECT_EQ(NetWorkSystem.started, 1);
  ASSERT_GE(count, 1);
  bool loop = false;
  for (int i = 0; i < count && i < 8; ++i) loop |= std::memcmp(four[i].bytes, "\x7f\x00\x00\x01", 4) == 0;
  EXPECT_TRUE(loop);
  NetAddress6 own6[4];
  EXPECT_EQ(ListOwnAddressesIPv6(own6, 4, &count), 0);
  EXPECT_EQ(count, 1) << "each own v6 address once";
  EXPECT_EQ(own6[0].bytes[15], 1);
  EXPECT_EQ(ListOwnAddressesIPv6(nullptr, 4, &count), 0);
  EXPECT_EQ(ListOwnAddresses(four, 0, nullptr), 0);
}

TEST_F(HostTest, PeerAddresses) {
  int raw;
  int v4 = DialPair(false, &raw);
  ASSERT_GE(v4, 0);
  NetAddress4 four{};
  NetAddress6 six{};
  EXPECT_EQ(GetNetWorkPeerAddress(v4, &four), 0);
  EXPECT_EQ(std::memcmp(four.bytes, "\x7f\x00\x00\x01", 4), 0);
  EXPECT_EQ(GetNetWorkPeerAddressIPv6(v4, &six), -1);
  EXPECT_EQ(GetNetWorkPeerAddress(-1, &four), -1);
  int udp = OpenUdpPort(0);
  // A UDP handle is refused by both calls, whichever family is asked for.
  EXPECT_EQ(GetNetWorkPeerAddress(udp, &four), -1);
  EXPECT_EQ(GetNetWorkPeerAddressIPv6(udp, &six), -1);
  // Still readable after the loss.
  SetNetWorkAutoClose(0);
  int kept = DialPair(false, &raw);
  CloseFd(raw);
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(kept));
  ASSERT_TRUE(Until([&] { return record->connected == 0; }));
  // Automatic closing was turned off above, so this pump must leave the lost handle in place for
  // the query that follows.
  PumpSocketMessages(1);
  EXPECT_EQ(GetNetWorkPeerAddress(kept, &four), 0);
  // A plain return, because the IPv4 checks above have already run and should still count.
  if (!nettest::HasIPv6Loopback()) return;
  // IPv6: a dialled connection keeps the scope id it was dialled with, an
  // accepted one has 0.
  ASSERT_EQ(BeginNetWorkListenIPv6(0), 0);
  auto* listener = reinterpret_cast<NetworkHandleData*>(LookupHandle(NetWorkSystem.listenHandle));
  // The listener was opened on port 0, so the port to dial has to be read back from its socket.
  uint16_t port = nettest::LocalPort(ws2_32::Ws2_32_Descriptor(listener->sock));
  NetAddress6 target = nettest::Loopback6();
  target.scopeId = 1;  // the loopback interface; a global address ignores it
  int dialled = DialNetWorkIPv6(target, port);
  ASSERT_GE(dialled, 0);
  int accepted = -1;
  ASSERT_TRUE(Until([&] { return (accepted = PopAcceptedNetWork()) >= 0; }));
  // The fill makes the scope id nonzero beforehand, so the 0 expected below must have been written
  // by the call.
  std::memset(&six, 0xEE, sizeof six);
  EXPECT_EQ(GetNetWorkPeerAddressIPv6(accepted, &six), 0);
  EXPECT_EQ(six.bytes[15], 1);
  EXPECT_EQ(six.scopeId, 0u);
  EXPECT_EQ(GetNetWorkPeerAddress(accepted, &four), -1);
  EXPECT_EQ(GetNetWorkPeerAddressIPv6(dialled, &six), 0);
  EXPECT_EQ(six.scopeId, 1u);
}

}  // namespace
