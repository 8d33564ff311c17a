// Korvan: host names and addresses. Resolving a name or a dotted address to
// IPv4 or IPv6 addresses, the host's own addresses gathered at start-up,
// and the peer address of a TCP connection.
#include <winsock2.h>

#include <cstring>

#include "KvCharDefault.h"
#include "KvMemory.h"
#include "KvNetwork.h"
#include "KvWinAPI.h"
#include "KvWindowState.h"

namespace {

// Names of up to 511 characters plus their terminator stay on the stack; longer ones go to the
// heap.
constexpr int kStackName = 512;

// Lazy start: -1 only while the main window's close was requested; a start
// that fails lets the caller go on.
int LazyStart() {
  // Once networking runs, a posted window close no longer matters here, so lookups keep working
  // while the window is closing.
  if (NetWorkSystem.started) return 0;
  if (IsWindowClosePosted()) return -1;
  StartNetWorkSystem(nullptr);
  return 0;
}

// Calls resolve with a terminated copy of a name given with its length.
template <typename Resolve>
int WithTerminatedName(const char* name, size_t length, Resolve resolve) {
  // A null name is passed straight on, because the resolver itself answers it with -1; copying
  // from it would read through null.
  if (name == nullptr) return resolve(nullptr);
  char onStack[kStackName];
  char* copy = onStack;
  // The extra byte is the terminator: a length of 511 needs exactly 512 bytes and fits the array,
  // while 512 needs 513 and is allocated.
  if (length + 1 > kStackName) {
    copy = static_cast<char*>(KV_ALLOC(length + 16));
    if (copy == nullptr) return -1;
  }
  Narrow_CopyCount(copy, name, static_cast<int>(length));
  copy[length] = 0;
  int result = resolve(copy);
  if (copy != onStack) KV_FREE(copy);
  return result;
}

}  // namespace

int ResolveHostName(const char* name, NetAddress4* addresses, int capacity, int* count) {
  if (name == nullptr || LazyStart() != 0) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  hostent* host = nullptr;
  const ULONG dotted = WinApi.inet_addr(name);
  if (dotted != INADDR_NONE) {
    // A reverse lookup yields the same hostent form as a lookup by name, so both cases share the
    // copying below.
    host = WinApi.gethostbyaddr(reinterpret_cast<const char*>(&dotted), 4, AF_INET);
    if (host == nullptr) {
      // No reverse entry: the dotted address stands for itself.
      if (addresses != nullptr && capacity > 0) std::memcpy(addresses[0].bytes, &dotted, 4);
      if (count != nullptr) *count = 1;
      KV_NET_UNLOCK();
      return 0;
    }
  } else {
    host = WinApi.gethostbyname(name);
  }
  int result = 0;
  // -1 means nothing was found, -2 that the answer is not IPv4. In both cases the caller's count
  // and addresses stay untouched.
  if (host == nullptr) {
    result = -1;
  } else if (host->h_addrtype != AF_INET || host->h_length != 4) {
    result = -2;
  } else {
    int n = 0;
    // The loop runs on past the capacity so that count receives the full number. With three
    // addresses and a capacity of 2, two are copied and count becomes 3, which tells the caller
    // how large an array to bring. The hostent belongs to WinSock, so it is copied from here and
    // never freed.
    for (; host->h_addr_list != nullptr && host->h_addr_list[n] != nullptr; ++n)
      if (addresses != nullptr && n < capacity) std::memcpy(addresses[n].bytes, host->h_addr_list[n], 4);
    if (count != nullptr) *count = n;
  }
  KV_NET_UNLOCK();
  return result;
}

int ResolveHostNameN(const char* name, size_t length, NetAddress4* addresses, int capacity, int* count) {
  return WithTerminatedName(name, length,
                            [&](const char* copy) { return ResolveHostName(copy, addresses, capacity, count); });
}

int ResolveHostNameIPv6(const char* name, NetAddress6* addresses, int capacity, int* count) {
  if (name == nullptr || LazyStart() != 0) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  addrinfo* list = nullptr;
  if (WinApi.getaddrinfo(name, nullptr, &hints, &list) != 0) {
    KV_NET_UNLOCK();
    return -1;
  }
  int result = -2;
  if (list != nullptr && list->ai_family == AF_INET6 && list->ai_addr != nullptr) {
    int n = 0;
    // The increment sits in the loop header, so entries skipped by the continue are still counted
    // and count can exceed capacity.
    for (addrinfo* i = list; i != nullptr; i = i->ai_next, ++n) {
      if (addresses == nullptr || n >= capacity || i->ai_addr == nullptr) continue;
      const auto* six = reinterpret_cast<const sockaddr_in6*>(i->ai_addr);
      std::memcpy(addresses[n].bytes, six->sin6_addr.u.Byte, 16);
      // A link-local IPv6 address is only usable together with its scope, which names the
      // interface it belongs to.
      addresses[n].scopeId = six->sin6_scope_id;
    }
    if (count != nullptr) *count = n;
    result = 0;
  }
  // getaddrinfo allocated the list, so it is released here, after the last copy out of it, on the
  // -2 path as well.
  WinApi.freeaddrinfo(list);
  KV_NET_UNLOCK();
  return result;
}

int ResolveHostNameIPv6N(const char* name, size_t length, NetAddress6* addresses, int capacity, int* count) {
  return WithTerminatedName(name, length,
                            [&](const char* copy) { return ResolveHostNameIPv6(copy, addresses, capacity, count); });
}

int ListOwnAddresses(NetAddress4* addresses, int capacity, int* count) {
  if (LazyStart() != 0) return -1;
  KV_NET_LOCK();
  if (NetWorkSystem.ownIPv4 != nullptr && addresses != nullptr && capacity > 0) {
    // Only what fits is copied, but count always reports the whole list: with five own addresses
    // and a capacity of 3, three are copied and count is 5. A null array therefore serves to ask
    // for the size.
    const int n = capacity < NetWorkSystem.ownIPv4Count ? capacity : NetWorkSystem.ownIPv4Count;
    std::memcpy(addresses, NetWorkSystem.ownIPv4, static_cast<size_t>(n) * sizeof *addresses);
  }
  if (count != nullptr) *count = NetWorkSystem.ownIPv4Count;
  KV_NET_UNLOCK();
  return 0;
}

int ListOwnAddressesIPv6(NetAddress6* addresses, int capacity, int* count) {
  if (LazyStart() != 0) return -1;
  KV_NET_LOCK();
  if (NetWorkSystem.ownIPv6 != nullptr && addresses != nullptr && capacity > 0) {
    const int n = capacity < NetWorkSystem.ownIPv6Count ? capacity : NetWorkSystem.ownIPv6Count;
    std::memcpy(addresses, NetWorkSystem.ownIPv6, static_cast<size_t>(n) * sizeof *addresses);
  }
  if (count != nullptr) *count = NetWorkSystem.ownIPv6Count;
  KV_NET_UNLOCK();
  return 0;
}

int GetNetWorkPeerAddress(int handle, NetAddress4* address) {
  if (NetWorkSystem.started == 0) return -1;
  // The wait comes before the lock because a pending dial job needs that lock to finish. The
  // record is looked up again under the lock, since a failed job deletes its handle and the first
  // pointer may be stale.
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  if (h != nullptr && h->isUdp == 0 && h->isIPv6 == 0 && address != nullptr) {
    *address = h->peer4;
    result = 0;
  }
  KV_NET_UNLOCK();
  return result;
}

int GetNetWorkPeerAddressIPv6(int handle, NetAddress6* address) {
  if (NetWorkSystem.started == 0) return -1;
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  // The family must match: an IPv4 connection gives -1 here and is answered by
  // GetNetWorkPeerAddress instead.
  if (h != nullptr && h->isUdp == 0 && h->isIPv6 == 1 && address != nullptr) {
    std::memcpy(address->bytes, h->peer6, 16);
    address->scopeId = h->peerScopeId;
    result = 0;
  }
  KV_NET_UNLOCK();
  return result;
}
