// Fuzz target: the protocol-mode reader. Any byte stream from a peer, handed
// over in pieces of any size (the first input byte picks the pieces), must
// leave the connection's counts consistent, never write outside the receive
// buffer, and give the program exactly the data of the bursts in order; a
// bad prefix fails the handle instead. Prefixes of any size go through: the
// receive buffer grows only with the bytes that come, so a prefix that
// announces gigabytes must not make a run ask for them.
#include "KvLog.h"
#include "KvNetwork.h"
#include "KvRingBuffer.h"
#include "KvWinAPI.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Wire {
  std::string bytes;
  size_t at = 0;
  uint32_t state = 1;
};
Wire g_wire;

int WINAPI FakeRecv(SOCKET, char* buffer, int length, int flags) {
  size_t left = g_wire.bytes.size() - g_wire.at;
  if (left == 0) return -1;  // would block
  g_wire.state = g_wire.state * 1103515245u + 12345u;
  size_t piece = 1 + (g_wire.state >> 16) % 64;
  if ((flags & 2) != 0) piece = left;  // a peek sees what is there
  size_t n = std::min({static_cast<size_t>(length), left, piece});
  std::memcpy(buffer, g_wire.bytes.data() + g_wire.at, n);
  if ((flags & 2) == 0) g_wire.at += n;
  return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    LogSetOutput(0);
    EnsureWinApiTable();
    WinApi.recv = FakeRecv;
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool clears = (mode & 0x80) != 0;

  // The wire, and the data a correct reader hands out (up to a bad prefix).
  g_wire = Wire{};
  g_wire.state = mode;
  std::string expected;
  bool bad = false;
  for (size_t i = 1; i < size;) {
    if (size - i < 4) {
      g_wire.bytes.append(reinterpret_cast<const char*>(data + i), size - i);
      break;
    }
    int32_t prefix;
    std::memcpy(&prefix, data + i, 4);
    g_wire.bytes.append(reinterpret_cast<const char*>(&prefix), 4);
    i += 4;
    if (prefix < 0) {
      bad = true;
      g_wire.bytes.append(reinterpret_cast<const char*>(data + i), size - i);
      break;
    }
    size_t take = std::min(static_cast<size_t>(prefix), size - i);
    g_wire.bytes.append(reinterpret_cast<const char*>(data + i), take);
    if (!clears && take == static_cast<size_t>(prefix)) expected.append(reinterpret_cast<const char*>(data + i), take);
    i += take;
  }

  NetworkHandleData record{};
  record.framing = 1;
  record.inUse = 1;
  record.connected = 1;
  RingBuffer_Setup(&record.recvBuffer);
  std::string got;
  for (int round = 0; round < 100000; ++round) {
    size_t before = g_wire.at;
    int result = Net_ReceiveBursts(&record);
    const RingBuffer& ring = record.recvBuffer;
    if (ring.Stored < 0 || ring.Stored > ring.Size || record.recvBurstLeft < 0 || record.recvDropLeft < 0) abort();
    const int partial = record.recvBurstLeft > 0 ? record.recvBurstLength - record.recvBurstLeft : 0;
    if (record.failed == 0 && ring.Stored != record.recvReady + partial) abort();
    if (record.recvReady > 0) {  // what came complete, the bursts before a bad length included
      std::string piece(static_cast<size_t>(record.recvReady), '\0');
      if (RingBuffer_Take(&record.recvBuffer, piece.data(), record.recvReady, 0) != 0) abort();
      record.recvReady = 0;
      got += piece;
    }
    if (result < 0) {
      if (record.failed != 1) abort();
      break;
    }
    if (clears && (round & 3) == 1) Net_ClearReceived(&record);
    if (g_wire.at == before) break;  // nothing more will come
  }
  if (!clears && got != expected) abort();
  if (!clears && bad && record.failed != 1) abort();
  RingBuffer_Release(&record.recvBuffer);
  return 0;
}
