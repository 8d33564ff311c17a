// Loopback throughput of protocol mode: 64 KiB through NetWorkSend and
// NetWorkRecv between two library connections, against a plain blocking
// TCP socket pair moving the same bytes in the same run. Compare the
// bytes_per_second of the two (target: the library at least half the peer's).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KvHandle.h"
#include "KvNetwork.h"
#include "KvSystem.h"
#include "ws2_32/Ws2_32.h"

namespace {

// Sends a block or datagram from one local endpoint to another and waits until it has arrived
// before the next goes out. One thread drives both ends, so the library benchmarks poll for
// arrival, while the plain ones rely on blocking receives. Library endpoints are static and
// survive repeated calls of a benchmark function; the plain sockets are opened and closed in every
// call. Set-up errors and short transfers mostly abort the process.
constexpr int kBlock = 64 * 1024;

struct LibraryPair {
  int dialled = -1, accepted = -1;
  LibraryPair() {
    ws2_32::Ws2_32_UseResolverTable(true);
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const uint8_t four[4] = {127, 0, 0, 1};
    ws2_32::Ws2_32_AddResolverEntry(name, 2, four);
    SetWindowlessMode(1);
    if (LibraryStartup() != 0 || BeginNetWorkListen(0) != 0) std::abort();
    auto* listener = reinterpret_cast<NetworkHandleData*>(LookupHandle(NetWorkSystem.listenHandle));
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // Listening on port 0 lets the system choose a free port, so the real number must be read back
    // from the socket; it is in network byte order, hence ntohs.
    getsockname(ws2_32::Ws2_32_Descriptor(listener->sock), reinterpret_cast<sockaddr*>(&a), &length);
    dialled = DialNetWork(NetAddress4{{127, 0, 0, 1}}, ntohs(a.sin_port));
    // The connection is accepted through pumped messages on this same thread, so the loop
    // alternates pumping and asking. The bound of 100,000 rounds turns a lost connection into an
    // abort instead of a hang.
    for (int i = 0; i < 100000 && accepted < 0; ++i) {
      PumpSocketMessages(0);
      accepted = PopAcceptedNetWork();
    }
    if (dialled < 0 || accepted < 0) std::abort();
  }
};

void BM_ProtocolMode(benchmark::State& state) {
  static LibraryPair pair;
  std::vector<char> out(kBlock, 'x'), in(kBlock);
  for (auto _ : state) {
    // After the send, the receiving end is polled until it reports the whole block, with the
    // sending end polled in between. The receive therefore asks for bytes that are already there.
    if (NetWorkSend(pair.dialled, out.data(), kBlock) != 0) std::abort();
    while (GetNetWorkDataLength(pair.accepted) < kBlock) GetNetWorkDataLength(pair.dialled);
    if (NetWorkRecv(pair.accepted, in.data(), kBlock) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_ProtocolMode)->UseRealTime();

void BM_PlainBlockingSockets(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  // Connect can finish before accept is called, since the kernel completes the handshake for the
  // listen queue; that is why one thread suffices.
  if (::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  int receiver = ::accept(listener, nullptr, nullptr);
  std::vector<char> out(kBlock, 'x'), in(kBlock);
  for (auto _ : state) {
    // Nobody reads while this blocks, so the two sockets' buffers must be able to take a whole
    // kBlock; a much larger block could stall here.
    if (::send(sender, out.data(), kBlock, 0) != kBlock) std::abort();
    // TCP keeps no message borders, so a block may come in pieces, such as 40,000 and then 25,536
    // bytes. Zero or less means a closed connection or an error.
    for (int have = 0; have < kBlock;) {
      ssize_t n = ::recv(receiver, in.data() + have, static_cast<size_t>(kBlock - have), 0);
      if (n <= 0) std::abort();
      have += static_cast<int>(n);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
  ::close(sender);
  ::close(receiver);
  ::close(listener);
}
BENCHMARK(BM_PlainBlockingSockets)->UseRealTime();

constexpr int kDatagram = 1200;

void BM_UdpDatagrams(benchmark::State& state) {
  static LibraryPair pair;  // the library running (and networking started)
  static int sender = OpenUdpPort(0), receiver = OpenUdpPort(0);
  auto* r = reinterpret_cast<NetworkHandleData*>(LookupHandle(receiver));
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(ws2_32::Ws2_32_Descriptor(r->sock), reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);
  std::vector<char> out(kDatagram, 'u'), in(kDatagram);
  for (auto _ : state) {
    if (UdpSendTo(sender, NetAddress4{{127, 0, 0, 1}}, port, out.data(), kDatagram) != kDatagram) std::abort();
    int got;
    // A result of -3 means asking again; whatever else comes back ends the wait and must be the
    // full 1,200 bytes.
    while ((got = UdpRecvFrom(receiver, nullptr, nullptr, in.data(), kDatagram, 0)) == -3) {
    }
    if (got != kDatagram) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpDatagrams)->UseRealTime();

void BM_PlainDatagrams(benchmark::State& state) {
  int sender = ::socket(AF_INET, SOCK_DGRAM, 0), receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &length);
  std::vector<char> out(kDatagram, 'u'), in(kDatagram);
  for (auto _ : state) {
    // The sender is never bound, so the system gives it a port at its first send. With one
    // datagram under way at a time, the receive queue cannot fill up.
    if (::sendto(sender, out.data(), kDatagram, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) != kDatagram) std::abort();
    if (::recvfrom(receiver, in.data(), kDatagram, 0, nullptr, nullptr) != kDatagram) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
  ::close(sender);
  ::close(receiver);
}
BENCHMARK(BM_PlainDatagrams)->UseRealTime();

}  // namespace
