// TCP data transfer: protocol mode on the wire against raw POSIX peers and
// between two library connections, prefixes and bursts in pieces, ring
// wrap-around on both sides, hostile prefixes, resets, direct mode, clearing
// the receive buffer mid-burst, lost connections and hanging up.
#include "NetworkTestSupport.h"
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "KvMemoryAvailable.h"
#include "KvMemoryTestHooks.h"
#include "kernel32/Kernel32Clock.h"

namespace {

using nettest::CountOf;
using nettest::NetTest;
using nettest::ReadLog;

std::string Pattern(size_t count, int seed) {
  std::string s(count, '\0');
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) & 0xFF);
  return s;
}

class TransferTest : public NetTest {
 protected:
  // Runs the transfer steps until the send buffer is empty. A send cut
  // short by the cap brings no event (the socket had room), so the steps
  // are run here directly, a bounded number of times.
  bool Flush(int handle) {
    for (int i = 0; i < 100000 && GetNetWorkSendDataLength(handle) > 0; ++i) {
      GetNetWorkDataLength(handle);  // runs SendSocket
      PumpSocketMessages(0);
    }
    return GetNetWorkSendDataLength(handle) == 0;
  }
  // Waits for count bytes of complete bursts and takes them. Each length
  // query runs a transfer step; a step that took bytes is tried again at
  // once (a read cut short by the cap brings no new event), else the wait
  // is for the next event.
  std::string Receive(int handle, int count) {
    std::string out(static_cast<size_t>(count), '\0');
    auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
    if (record == nullptr) return "";
    auto progress = [&] { return record->recvBuffer.Stored * 4 + record->recvPrefixHave; };
    bool ready = false;
    for (int round = 0; round < 100000 && !ready; ++round) {
      const int before = progress();
      if (!Until([&] { return (ready = GetNetWorkDataLength(handle) >= count) || progress() != before; })) break;
    }
    if (!ready) return "";
    if (NetWorkRecv(handle, out.data(), count) != 0) return "";
    return out;
  }
  // Runs a closing step with the library's clock standing still: the time
  // bound of the close's drain cannot cut it short however slowly this
  // machine runs, so the drain ends on its own conditions only (nothing
  // left to send, or a send that failed for good). Should the bytes stop
  // moving, a watchdog lets the clock run again after a generous wait: the
  // drain then meets its bound and the test fails instead of hanging.
  static void WithClockStopped(const std::function<void()>& step) {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    kernel32::Kernel32_SetFakeClockNs(static_cast<int64_t>(kernel32::Kernel32_ClockNs()));
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> held(lock);
      if (!wake.wait_for(held, std::chrono::seconds(30), [&] { return done; })) kernel32::Kernel32_SetFakeClockNs(-1);
    });
    step();
    {
      std::lock_guard<std::mutex> held(lock);
      done = true;
    }
    wake.notify_one();
    watchdog.join();
    kernel32::Kernel32_SetFakeClockNs(-1);
  }
  // Small fixed buffers on the connection's two sockets (the library's
  // sending one, the raw peer's receiving one), whatever the machine's
  // settings would let them grow to: a couple of megabytes is then far more
  // than the sockets hold.
  static void ShrinkSocketBuffers(int handle, int raw) {
    constexpr int kBuffer = 32 << 10;
    auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(::setsockopt(ws2_32::Ws2_32_Descriptor(record->sock), SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer), 0);
    ASSERT_EQ(::setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer), 0);
  }
};

TEST_F(TransferTest, TenBytesGoOutBehindTheirLength) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(NetWorkSend(handle, "0123456789", 10), 0);
  EXPECT_EQ(ReadExactly(raw, 14), std::string("\x0A\x00\x00\x00", 4) + "0123456789");
  EXPECT_EQ(GetNetWorkSendDataLength(handle), 0);
}

TEST_F(TransferTest, TwoQueuedSendsShareOnePrefix) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  sendBusy = 1;  // as if a transfer step ran: both sends stay queued
  ASSERT_EQ(NetWorkSend(handle, "abc", 3), 0);
  ASSERT_EQ(NetWorkSend(handle, "defgh", 5), 0);
  sendBusy = 0;
  EXPECT_EQ(GetNetWorkSendDataLength(handle), 8);
  ASSERT_TRUE(Flush(handle));
  EXPECT_EQ(ReadExactly(raw, 12), Prefix(8) + "abcdefgh");
}

TEST_F(TransferTest, PrefixAndDataThroughAOneByteCapArriveIntact) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  ws2_32::Ws2_32_SetTransferCap(1);
  std::string data = Pattern(9, 1);
  ASSERT_EQ(NetWorkSend(handle, data.data(), 9), 0);
  EXPECT_EQ(GetNetWorkSendDataLength(handle), 9) << "one prefix byte went out";
  ASSERT_TRUE(Flush(handle));
  EXPECT_EQ(ReadExactly(raw, 13), Prefix(9) + data) << "no byte repeated or skipped";
}

TEST_F(TransferTest, BurstInPiecesLeavesTheLengthUntilComplete) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  std::string prefix = Prefix(6);
  for (int i = 0; i < 3; ++i) {
    SendAll(raw, prefix.substr(static_cast<size_t>(i), 1));  // in the socket when the call returns
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
    EXPECT_EQ(record->recvBurstLeft, 0) << "the length is not complete";
  }
  SendAll(raw, prefix.substr(3, 1));
  EXPECT_EQ(GetNetWorkDataLength(handle), 0);
  EXPECT_EQ(record->recvBurstLeft, 6);
  SendAll(raw, "abc");
  ASSERT_TRUE(Until([&] { return RingBuffer_StoredBytes(&record->recvBuffer) == 3; }));
  EXPECT_EQ(GetNetWorkDataLength(handle), 0) << "the burst is not complete";
  char two[2];
  EXPECT_EQ(NetWorkRecv(handle, two, 2), 0) << "stored bytes can be read early";
  EXPECT_EQ(GetNetWorkDataLength(handle), -2);
  SendAll(raw, "def");
  EXPECT_TRUE(Until([&] { return GetNetWorkDataLength(handle) == 4; }));
  char rest[4];
  ASSERT_EQ(NetWorkRecv(handle, rest, 4), 0);
  EXPECT_EQ(std::string(two, 2) + std::string(rest, 4), "abcdef");

  // A receive capped at one byte a call reads the length and the data in pieces as well.
  ws2_32::Ws2_32_SetTransferCap(1);
  std::string data = Pattern(20, 2);
  SendAll(raw, Prefix(20) + data);
  EXPECT_EQ(Receive(handle, 20), data);
}

TEST_F(TransferTest, RingWrapsOnBothSides) {
  for (int cap : {0, 700}) {
    SCOPED_TRACE(cap);
    int raw;
    int handle = DialPair(false, &raw);
    ASSERT_GE(handle, 0);
    ws2_32::Ws2_32_SetTransferCap(cap);
    // Send side: 1000 bytes leave the read position at 1000 of 2000; the
    // next 1500 wrap around the end of the storage.
    std::string first = Pattern(1000, 3), second = Pattern(1500, 4);
    ASSERT_EQ(NetWorkSend(handle, first.data(), 1000), 0);
    ASSERT_TRUE(Flush(handle));
    ASSERT_EQ(NetWorkSend(handle, second.data(), 1500), 0);
    auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
    EXPECT_EQ(record->sendBuffer.Size, 2000);
    ASSERT_TRUE(Flush(handle));
    EXPECT_EQ(ReadExactly(raw, 2508), Prefix(1000) + first + Prefix(1500) + second);
    // Receive side, the same way round.
    SendAll(raw, Prefix(1000) + first);
    EXPECT_EQ(Receive(handle, 1000), first);
    SendAll(raw, Prefix(1500) + second);
    EXPECT_EQ(Receive(handle, 1500), second);
    EXPECT_EQ(record->recvBuffer.Size, 2000) << "no growth: the burst wrapped";
    ws2_32::Ws2_32_SetTransferCap(0);
    HangUpNetWork(handle);
  }
}

TEST_F(TransferTest, LibraryToLibraryBothFamilies) {
  for (bool ipv6 : {false, true}) {
    if (ipv6 && !nettest::HasIPv6Loopback()) continue;
    SCOPED_TRACE(ipv6);
    ASSERT_EQ(ipv6 ? BeginNetWorkListenIPv6(0) : BeginNetWorkListen(0), 0);
    auto* listener = reinterpret_cast<NetworkHandleData*>(LookupHandle(NetWorkSystem.listenHandle));
    uint16_t port = nettest::LocalPort(ws2_32::Ws2_32_Descriptor(listener->sock));
    NetAddress6 six = nettest::Loopback6();
    int dialled = ipv6 ? DialNetWorkIPv6(six, port) : DialNetWork(nettest::Loopback4(), port);
    ASSERT_GE(dialled, 0);
    int accepted = -1;
    ASSERT_TRUE(Until([&] { return (accepted = PopAcceptedNetWork()) >= 0; }));
    std::string data = Pattern(70000, 5);
    ASSERT_EQ(NetWorkSend(dialled, data.data(), 70000), 0);
    EXPECT_EQ(Receive(accepted, 70000), data);
    ASSERT_EQ(NetWorkSend(accepted, "pong", 4), 0);
    EXPECT_EQ(Receive(dialled, 4), "pong");
    HangUpNetWork(dialled);
    HangUpNetWork(accepted);
    EndNetWorkListen();
  }
}

// A prefix is refused when no buffer could hold its burst beside the bytes
// the buffer keeps (more than INT_MAX together), or when it is negative; a
// burst that fits is taken, however near the limit, and its bytes awaited.
TEST_F(TransferTest, HostilePrefixesFailTheHandleSafely) {
  const std::string kept = Prefix(1000) + Pattern(1000, 8);  // a whole burst, not read
  struct Case {
    const char* name;
    std::string ahead;  // sent before the prefix
    int32_t prefix;
    const char* log;  // null: taken
  } cases[] = {
      {"negative", "", -5, "受信したデータサイズが不正です"},
      {"one byte kept beside INT_MAX", Prefix(1) + "k", 0x7FFFFFFF,
       "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ 2147483647 byte)"},
      {"INT_MAX alone", "", 0x7FFFFFFF, nullptr},
      {"INT_MAX with the kept bytes", kept, 0x7FFFFFFF - 1000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int raw;
    int handle = DialPair(false, &raw);
    ASSERT_GE(handle, 0);
    const int ahead = c.ahead.empty() ? 0 : static_cast<int>(c.ahead.size()) - 4;
    Memory_TakeLargestRequest();
    SendAll(raw, c.ahead + Prefix(c.prefix) + "junk");
    auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
    ASSERT_TRUE(Until([&] {
      GetNetWorkDataLength(handle);
      return record->failed == 1 || RingBuffer_StoredBytes(&record->recvBuffer) == ahead + 4;
    }));
    if (c.log == nullptr) {
      EXPECT_EQ(record->failed, 0);
      EXPECT_EQ(record->recvBurstLeft, c.prefix - 4) << "the rest of the burst is awaited";
      EXPECT_EQ(GetNetWorkDataLength(handle), ahead) << "only the earlier burst is complete";
      EXPECT_LT(Memory_TakeLargestRequest(), 1 << 20) << "nothing sized by the prefix";
      HangUpNetWork(handle);
      continue;
    }
    char b[4];
    EXPECT_EQ(NetWorkRecv(handle, b, 1), -1);
    EXPECT_EQ(NetWorkSend(handle, b, 1), -1);
    std::string log = ReadLog();
    EXPECT_GE(CountOf(log, c.log), 1);
    EXPECT_GE(CountOf(log, "このネットワークハンドルにはエラーが発生しています in NetWorkRecv"), 1);
    EXPECT_EQ(PumpSocketMessages(1), 0);
    EXPECT_EQ(LookupHandle(handle), nullptr) << "deleted by the next pump";
  }
  // An empty burst, then a real one.
  int raw;
  int handle = DialPair(false, &raw);
  SendAll(raw, Prefix(0) + Prefix(3) + "xyz");
  EXPECT_EQ(Receive(handle, 3), "xyz");
}

// A prefix that announces a gigabyte grows the receive buffer only as the
// burst's bytes arrive; the burst then completes as any other.
TEST_F(TransferTest, AnnouncedBurstGrowsWithItsBytes) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  Memory_TakeLargestRequest();
  // The peer writes from a thread of its own: the bytes may be more than the
  // socket buffers hold before the library reads them.
  std::thread peer([raw] { SendAll(raw, Prefix(1 << 30) + Pattern(200000, 6)); });
  const bool stored = Until([&] {
    GetNetWorkDataLength(handle);
    return RingBuffer_StoredBytes(&record->recvBuffer) == 200000;
  });
  peer.join();
  ASSERT_TRUE(stored);
  EXPECT_LT(Memory_TakeLargestRequest(), 1 << 20) << "a block sized by what the bytes hold, not by the prefix";
  EXPECT_EQ(record->failed, 0);
  EXPECT_EQ(GetNetWorkDataLength(handle), 0) << "the burst is not complete";
  HangUpNetWork(handle);
  // A whole burst larger than one growth step still arrives whole.
  handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  const std::string data = Pattern(300000, 7);
  std::thread whole([raw, &data] { SendAll(raw, Prefix(300000) + data); });
  EXPECT_EQ(Receive(handle, 300000), data);
  whole.join();
  HangUpNetWork(handle);
}

// A burst of 1.5 GiB, within the limit, arrives whole while the program reads
// nothing until it is in: the receive buffer's growth near the limit (half
// again of 1.45 GB passes INT_MAX) takes what the burst still needs. The
// buffer starts at the size an earlier burst of 1.45 GB left it (storage
// never shrinks), so that the growth comes with 1.45 GB stored whatever
// pieces the socket hands over. The peer sends from a thread of its own in
// 8 MiB pieces, cycling through seven patterns, so that a lost, repeated or
// shifted piece shows.
TEST_F(TransferTest, BurstOfOneAndAHalfGibArrivesWhole) {
  constexpr int kBurst = 1610612736, kPiece = 8 << 20, kPatterns = 7;
  constexpr int kEarlier = 1450000000;
  if (!kvtest::HasMemoryFor(int64_t{5} << 30)) GTEST_SKIP() << "needs 5 GiB of free memory";
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(RingBuffer_Reserve(&record->recvBuffer, kEarlier), 0);
  ASSERT_EQ(record->recvBuffer.Size, kEarlier + 1000);
  std::vector<std::string> patterns;
  for (int k = 0; k < kPatterns; ++k) patterns.push_back(Pattern(kPiece, k));
  const timeval patient{60, 0};  // the library may be busy growing its buffer meanwhile
  ASSERT_EQ(::setsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, &patient, sizeof patient), 0);
  std::thread peer([&] {
    const std::string prefix = Prefix(kBurst);
    if (::send(raw, prefix.data(), 4, MSG_NOSIGNAL) != 4) return;
    for (int k = 0; k < kBurst / kPiece; ++k) {
      const std::string& piece = patterns[static_cast<size_t>(k % kPatterns)];
      for (size_t sent = 0; sent < piece.size();) {
        const ssize_t n = ::send(raw, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the connection went: the receiver's checks fail
        sent += static_cast<size_t>(n);
      }
    }
  });
  // Runs the transfer steps as the bytes come, reading nothing.
  auto stored = [&] { return RingBuffer_StoredBytes(&record->recvBuffer); };
  bool whole = false;
  for (int round = 0; round < 1000000 && !whole && record->failed == 0; ++round) {
    const int before = stored();
    if (!Until([&] {
          whole = GetNetWorkDataLength(handle) == kBurst;
          return whole || record->failed != 0 || stored() != before;
        }))
      break;
  }
  const bool failed = record->failed != 0;
  if (!whole) ::shutdown(raw, SHUT_RDWR);  // the peer's send returns
  peer.join();
  EXPECT_FALSE(failed) << "the buffer could not grow";
  ASSERT_TRUE(whole) << stored() << " bytes of the burst arrived";
  EXPECT_EQ(record->recvBuffer.Size, kBurst) << "grown to what the burst needs";
  std::string piece(kPiece, '\0');
  int wrong = -1;
  for (int k = 0; k < kBurst / kPiece && wrong < 0; ++k) {
    ASSERT_EQ(NetWorkRecv(handle, piece.data(), kPiece), 0) << "piece " << k;
    if (piece != patterns[static_cast<size_t>(k % kPatterns)]) wrong = k;
  }
  EXPECT_EQ(wrong, -1) << "the first piece that differs";
  EXPECT_EQ(GetNetWorkDataLength(handle), 0);
  HangUpNetWork(handle);
}

TEST_F(TransferTest, ResetMidBurstKeepsWhatCameComplete) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  SendAll(raw, Prefix(3) + "one" + Prefix(10) + "part");
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  ASSERT_TRUE(Until([&] { return RingBuffer_StoredBytes(&record->recvBuffer) == 7; }));
  Reset(raw);
  ASSERT_TRUE(Until([&] { return record->connected == 0; }));
  char three[3];
  EXPECT_EQ(NetWorkRecv(handle, three, 3), 0);
  EXPECT_EQ(std::string(three, 3), "one");
  EXPECT_EQ(GetNetWorkAcceptState(handle), 0);
  EXPECT_EQ(HangUpNetWork(handle), 0) << "without waiting for the burst that cannot come";
}

TEST_F(TransferTest, DirectModeGoesStraightToTheSocket) {
  SetNetWorkFraming(0);
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(GetNetWorkDataLength(handle), -1) << "nothing yet";
  EXPECT_EQ(NetWorkSend(handle, "raw", 3), 3);
  EXPECT_EQ(ReadExactly(raw, 3), "raw") << "no prefix";
  EXPECT_EQ(GetNetWorkSendDataLength(handle), 0);
  SendAll(raw, "xy");
  EXPECT_TRUE(Until([&] { return GetNetWorkDataLength(handle) == 1; }));
  char b[2];
  EXPECT_EQ(NetWorkPeek(handle, b, 2), 2);
  EXPECT_EQ(NetWorkRecv(handle, b, 2), 2);
  EXPECT_EQ(std::string(b, 2), "xy");
  CloseFd(raw);
  EXPECT_TRUE(Until([&] { return GetNetWorkDataLength(handle) == 0; })) << "0 after the peer closed";
}

TEST_F(TransferTest, DirectModeClearDiscardsWhatWaits) {
  SetNetWorkFraming(0);
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  SendAll(raw, Pattern(100000, 6));
  ASSERT_TRUE(Until([&] { return GetNetWorkDataLength(handle) == 1; }));
  EXPECT_EQ(NetWorkRecvBufferClear(handle), 0);
  EXPECT_EQ(GetNetWorkDataLength(handle), -1) << "the socket is empty";
}

TEST_F(TransferTest, ClearMidBurstDropsTheRestOfThatBurst) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  SendAll(raw, Prefix(10) + "0123");
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  ASSERT_TRUE(Until([&] { return RingBuffer_StoredBytes(&record->recvBuffer) == 4; }));
  EXPECT_EQ(NetWorkRecvBufferClear(handle), 0);
  EXPECT_EQ(GetNetWorkDataLength(handle), 0);
  SendAll(raw, std::string("456789") + Prefix(3) + "abc");
  EXPECT_EQ(Receive(handle, 3), "abc") << "the stream goes on at the next prefix";
  EXPECT_EQ(GetNetWorkDataLength(handle), 0);
}

TEST_F(TransferTest, LostConnectionStaysReadableAndRefusesSends) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  SendAll(raw, Prefix(5) + "hello");
  CloseFd(raw);
  auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
  ASSERT_TRUE(Until([&] { return record->connected == 0; }));
  std::string before = ReadLog();
  EXPECT_EQ(NetWorkSend(handle, "x", 1), -1);
  EXPECT_EQ(ReadLog(), before) << "refused without a log line";
  EXPECT_EQ(GetNetWorkDataLength(handle), 5);
  char b[5];
  EXPECT_EQ(NetWorkPeek(handle, b, 5), 0);
  EXPECT_EQ(GetNetWorkDataLength(handle), 5) << "a peek leaves the count";
  EXPECT_EQ(NetWorkRecv(handle, b, 6), -1) << "more than stored: nothing taken";
  EXPECT_EQ(NetWorkRecv(handle, b, 5), 0);
  EXPECT_EQ(std::string(b, 5), "hello");
  EXPECT_EQ(NetWorkRecv(handle, b, -1), -1);
}

TEST_F(TransferTest, HangUpSendsWhatIsQueued) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  ws2_32::Ws2_32_SetTransferCap(1000);
  std::string data = Pattern(20000, 7);
  ASSERT_EQ(NetWorkSend(handle, data.data(), 20000), 0);
  EXPECT_GT(GetNetWorkSendDataLength(handle), 0) << "queued behind the cap";
  WithClockStopped([&] { EXPECT_EQ(HangUpNetWork(handle), 0); });
  EXPECT_EQ(ReadExactly(raw, 20004), Prefix(20000) + data);
  char c;
  EXPECT_EQ(::recv(raw, &c, 1, 0), 0) << "then closed";
}

// The data of a protocol-mode stream, bursts joined; false at a length that
// runs past the end.
bool Unframe(const std::string& stream, std::string* data) {
  size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < 4) return false;
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(static_cast<uint8_t>(stream[at + i])) << (8 * i);
    at += 4;
    if (count > stream.size() - at) return false;
    data->append(stream, at, count);
    at += count;
  }
  return true;
}

// A peer that closes its sending side and then reads gets everything that was
// queued for it, whether the program hangs up or the pump deletes the
// connection once its loss was reported.
TEST_F(TransferTest, PeerThatClosedItsSendingSideStillGetsWhatIsQueued) {
  struct Case {
    const char* Name;
    bool DeletedByThePump;
  };
  const Case cases[] = {{"hang-up", false}, {"pump", true}};
  constexpr int kSize = 2 << 20;  // far more than the shrunk socket buffers hold
  const std::string data = Pattern(kSize, 3);
  for (const Case& c : cases) {
    SetNetWorkAutoClose(c.DeletedByThePump ? 1 : 0);
    int raw;
    int handle = DialPair(false, &raw);
    ASSERT_GE(handle, 0) << c.Name;
    ShrinkSocketBuffers(handle, raw);
    ASSERT_EQ(NetWorkSend(handle, data.data(), kSize), 0) << c.Name;
    ASSERT_EQ(::shutdown(raw, SHUT_WR), 0);
    auto* record = reinterpret_cast<NetworkHandleData*>(LookupHandle(handle));
    ASSERT_TRUE(Until([&] { return record->connected == 0; })) << c.Name;
    // The peer has read nothing yet: the sockets hold what went, the rest
    // waits in the queue for the close to send.
    ASSERT_GT(GetNetWorkSendDataLength(handle), kSize / 2) << c.Name << ": most of it still queued";
    const timeval patient{30, 0};  // the reader waits as long as the close may take
    ASSERT_EQ(::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient), 0);
    std::string stream;
    WithClockStopped([&] {
      std::thread reader([&] {
        char piece[1 << 16];
        for (ssize_t n; (n = ::recv(raw, piece, sizeof piece, 0)) > 0;) stream.append(piece, static_cast<size_t>(n));
      });
      if (c.DeletedByThePump) {
        EXPECT_EQ(GetNetWorkAcceptState(handle), 0) << c.Name << ": the loss reported";
        EXPECT_EQ(PumpSocketMessages(1), 0);
      } else {
        EXPECT_EQ(HangUpNetWork(handle), 0);
      }
      reader.join();
    });
    EXPECT_EQ(GetNetWorkAcceptState(handle), -1) << c.Name << ": deleted";
    std::string received;
    ASSERT_TRUE(Unframe(stream, &received)) << c.Name << ": " << stream.size() << " bytes arrived";
    EXPECT_EQ(received.size(), data.size()) << c.Name;
    EXPECT_TRUE(received == data) << c.Name;
    CloseFd(raw);
  }
}

TEST_F(TransferTest, AsynchronousSendIsAQueuedJob) {
  int raw;
  int handle = DialPair(false, &raw);
  ASSERT_GE(handle, 0);
  SetAsyncLoadMode(1);
  std::string big(65534, 'b');
  EXPECT_EQ(NetWorkSend(handle, big.data(), 65534), -1) << "more than one packed block";
  EXPECT_EQ(NetWorkSend(handle, "queued", 6), 0);
  SetAsyncLoadMode(0);
  EXPECT_EQ(GetNetWorkSendDataLength(handle), 0) << "waits for the job, which sent the bytes";
  EXPECT_EQ(ReadHandleLoadResult(handle), 0);
  EXPECT_EQ(ReadExactly(raw, 10), Prefix(6) + "queued");
}

}  // namespace
