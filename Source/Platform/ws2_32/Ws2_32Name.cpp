// Korvan platform layer: ws2_32's host names and addresses. Answers are
// built in the Windows layouts: hostent (16-bit type and length) in
// per-thread storage, addrinfo with ai_canonname before ai_addr, one entry
// per address (the system repeats each address per socket type).
// With the resolver table on, nothing but the table and the hosts file is
// asked, so no lookup ever waits on DNS.
#include "ws2_32/Ws2_32.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <array>
#include <vector>

namespace ws2_32 {

namespace {

// Turns host names into addresses and back, and lays the answers out for Windows callers. Forward
// lookups of a name pass through Resolve, which tries a numeric literal, then either the table
// with the hosts file or the system resolver, and collects addresses in native family numbers.
// FillHost copies them into one per-thread hostent for gethostbyname and gethostbyaddr, while
// getaddrinfo builds a heap list that freeaddrinfo must release. One mutex guards the table switch
// and both tables, and failures go through Ws2_32_SetError.
struct Address {
  int Family;  // AF_INET or AF_INET6 (native)
  uint8_t Bytes[16];
  uint32_t ScopeId;
  bool operator==(const Address& o) const {
    return Family == o.Family && ScopeId == o.ScopeId && std::memcmp(Bytes, o.Bytes, Family == AF_INET ? 4 : 16) == 0;
  }
};

struct TableEntry {
  std::string Name;
  Address Addr;
};

// Guards g_tableOn, g_table and g_reverse. It is not recursive, so it must be free when Resolve is
// called.
std::mutex g_tableLock;
bool g_tableOn = false;
std::vector<TableEntry> g_table;
std::vector<TableEntry> g_reverse;

// Keeps the first occurrence and its place, so the order of the sources survives.
void AddUnique(std::vector<Address>* out, const Address& a) {
  for (const Address& b : *out)
    if (b == a) return;
  out->push_back(a);
}

// Accepts a literal of the wanted family; AF_UNSPEC tries IPv4 first, then IPv6. Clearing the
// whole struct first leaves the unused bytes of an IPv4 address and the scope at zero, which
// comparisons over 16 bytes rely on.
bool ParseNumeric(const char* text, int family, Address* out) {
  std::memset(out, 0, sizeof *out);
  if (family != AF_INET6 && inet_pton(AF_INET, text, out->Bytes) == 1) {
    out->Family = AF_INET;
    return true;
  }
  if (family != AF_INET && inet_pton(AF_INET6, text, out->Bytes) == 1) {
    out->Family = AF_INET6;
    return true;
  }
  return false;
}

// The hosts file's addresses of a name (case-insensitive), in file order.
void FromHostsFile(const char* name, int family, std::vector<Address>* out) {
  // The file is read anew on each call, so edits take effect at once. If it cannot be opened, the
  // loop sees no lines and nothing is added.
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string address, word;
    if (!(words >> address)) continue;
    while (words >> word) {
      if (strcasecmp(word.c_str(), name) != 0) continue;
      Address a;
      if (ParseNumeric(address.c_str(), family, &a)) AddUnique(out, a);
      // One match settles the line, even if the name is repeated on it; later lines may still add
      // more addresses.
      break;
    }
  }
}

// Every address of a name for a native family (AF_UNSPEC: both), in order.
bool Resolve(const char* name, int family, std::vector<Address>* out) {
  Address numeric;
  // A literal is answered here without a look at the table, the hosts file or DNS. One of the
  // wrong family does not match and goes on as if it were a name.
  if (ParseNumeric(name, family, &numeric)) {
    out->push_back(numeric);
    return true;
  }
  {
    // The lock also covers reading the hosts file, but its scope ends before the system resolver
    // is called, so a slow DNS answer does not hold up users of the table.
    std::lock_guard<std::mutex> hold(g_tableLock);
    if (g_tableOn) {
      for (const TableEntry& e : g_table)
        if (strcasecmp(e.Name.c_str(), name) == 0 && (family == AF_UNSPEC || family == e.Addr.Family))
          AddUnique(out, e.Addr);
      FromHostsFile(name, family, out);
      // With the table on the search ends here, found or not.
      return !out->empty();
    }
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return false;
  for (addrinfo* i = list; i != nullptr; i = i->ai_next) {
    Address a{};
    if (i->ai_family == AF_INET) {
      a.Family = AF_INET;
      std::memcpy(a.Bytes, &reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr, 4);
    } else if (i->ai_family == AF_INET6) {
      a.Family = AF_INET6;
      auto* six = reinterpret_cast<sockaddr_in6*>(i->ai_addr);
      std::memcpy(a.Bytes, &six->sin6_addr, 16);
      a.ScopeId = six->sin6_scope_id;
    } else {
      continue;
    }
    AddUnique(out, a);
  }
  ::freeaddrinfo(list);
  // A false result leaves the vector as empty as it came, which lets gethostbyname pass the same
  // one in again.
  return !out->empty();
}

// Per-thread hostent: valid until the thread's next call.
struct HostStorage {
  // Entry holds raw pointers into the containers below, so they must stay unchanged for as long as
  // the caller may read it.
  WinHostEnt Entry;
  std::string Name;
  std::vector<std::string> AliasText;
  std::vector<char*> Aliases;
  std::vector<std::array<char, 16>> AddressBytes;
  std::vector<char*> AddressList;
};
thread_local HostStorage t_host;

WinHostEnt* FillHost(const std::string& name, int family, const std::vector<Address>& addresses) {
  HostStorage& h = t_host;
  h.Name = name;
  // A lone null pointer is an empty alias list.
  h.Aliases.assign(1, nullptr);
  h.AddressBytes.clear();
  for (const Address& a : addresses) {
    // A hostent has one type and one length for its whole list, so addresses of another family
    // cannot be in it.
    if (a.Family != family) continue;
    std::array<char, 16> bytes{};
    std::memcpy(bytes.data(), a.Bytes, 16);
    h.AddressBytes.push_back(bytes);
  }
  h.AddressList.clear();
  // Pointers are taken in a second pass, because push_back may move the earlier elements while the
  // vector grows.
  for (auto& bytes : h.AddressBytes) h.AddressList.push_back(bytes.data());
  h.AddressList.push_back(nullptr);
  h.Entry.h_name = h.Name.data();
  h.Entry.h_aliases = h.Aliases.data();
  h.Entry.h_addrtype = static_cast<short>(family == AF_INET ? kWinAfInet : kWinAfInet6);
  h.Entry.h_length = static_cast<short>(family == AF_INET ? 4 : 16);
  h.Entry.h_addr_list = h.AddressList.data();
  return &h.Entry;
}

}  // namespace

int WINAPI gethostname(char* name, int length) {
  if (name == nullptr || length <= 0) {
    Ws2_32_SetError(10014);
    return -1;
  }
  char buffer[256] = {};
  // One byte is held back so that the zeroed buffer stays terminated even if the system cuts the
  // name.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) {
    Ws2_32_SetError(10093);
    return -1;
  }
  // The terminator needs room too: "host" fits a length of 5 but is refused with a length of 4.
  if (static_cast<int>(std::strlen(buffer)) >= length) {
    Ws2_32_SetError(10014);
    return -1;
  }
  std::strcpy(name, buffer);
  return 0;
}

WinHostEnt* WINAPI gethostbyname(const char* name) {
  if (name == nullptr) {
    Ws2_32_SetError(10014);
    return nullptr;
  }
  std::vector<Address> addresses;
  if (!Resolve(name, AF_INET, &addresses)) {
    // The table can answer a name with IPv6 addresses only: that answer
    // comes back as it stands, so callers meet a result of the other family.
    bool tableOn;
    {
      // The flag is copied in its own scope because Resolve takes the same lock.
      std::lock_guard<std::mutex> hold(g_tableLock);
      tableOn = g_tableOn;
    }
    if (tableOn && Resolve(name, AF_INET6, &addresses)) return FillHost(name, AF_INET6, addresses);
    Ws2_32_SetError(11001);
    return nullptr;
  }
  return FillHost(name, AF_INET, addresses);
}

WinHostEnt* WINAPI gethostbyaddr(const char* address, int length, int type) {
  if (address == nullptr) {
    Ws2_32_SetError(10014);
    return nullptr;
  }
  // The length must cover the address: IPv4 with length 4 passes, IPv4 with length 3 gives -1 and
  // ends as error 10047.
  int family = type == kWinAfInet && length >= 4 ? AF_INET : type == kWinAfInet6 && length >= 16 ? AF_INET6 : -1;
  if (family < 0) {
    Ws2_32_SetError(10047);
    return nullptr;
  }
  Address a{};
  a.Family = family;
  std::memcpy(a.Bytes, address, family == AF_INET ? 4 : 16);
  std::string name;
  {
    std::lock_guard<std::mutex> hold(g_tableLock);
    if (g_tableOn) {
      // The loop goes on after a match, so of two entries for one address the later one wins.
      // Comparing 16 bytes works for IPv4 because both sides have zeros after the fourth.
      for (const TableEntry& e : g_reverse)
        if (e.Addr.Family == a.Family && std::memcmp(e.Addr.Bytes, a.Bytes, 16) == 0) name = e.Name;
      if (name.empty()) {
        Ws2_32_SetError(11001);
        return nullptr;
      }
    }
  }
  if (name.empty()) {
    sockaddr_storage ss{};
    socklen_t ssLength;
    if (family == AF_INET) {
      auto* four = reinterpret_cast<sockaddr_in*>(&ss);
      four->sin_family = AF_INET;
      std::memcpy(&four->sin_addr, a.Bytes, 4);
      ssLength = sizeof *four;
    } else {
      auto* six = reinterpret_cast<sockaddr_in6*>(&ss);
      six->sin6_family = AF_INET6;
      std::memcpy(&six->sin6_addr, a.Bytes, 16);
      ssLength = sizeof *six;
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail, where getnameinfo would otherwise return
    // its digits as text.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), ssLength, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
      Ws2_32_SetError(11001);
      return nullptr;
    }
    name = host;
  }
  return FillHost(name, family, std::vector<Address>{a});
}

ULONG WINAPI inet_addr(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  in_addr a;
  if (inet_aton(text, &a) == 0) return 0xFFFFFFFFu;
  return a.s_addr;
}

INT WINAPI getaddrinfo(const char* node, const char* service, const WinAddrInfo* hints, WinAddrInfo** result) {
  if (result == nullptr) {
    Ws2_32_SetError(10014);
    return 10014;
  }
  *result = nullptr;
  int winFamily = hints != nullptr ? hints->ai_family : 0;
  int family = winFamily == 0 ? AF_UNSPEC : winFamily == kWinAfInet ? AF_INET : winFamily == kWinAfInet6 ? AF_INET6 : -1;
  if (family < 0) {
    Ws2_32_SetError(10047);
    return 10047;
  }
  uint16_t port = 0;
  if (service != nullptr) {
    char* end = nullptr;
    long value = std::strtol(service, &end, 10);
    // Only a decimal port from 0 to 65535 passes. "80" is taken; "http", "80x" and an empty string
    // are refused.
    if (end == service || *end != 0 || value < 0 || value > 65535) {
      Ws2_32_SetError(10109);  // WSATYPE_NOT_FOUND
      return 10109;
    }
    port = static_cast<uint16_t>(value);
  }
  std::vector<Address> addresses;
  if (node == nullptr) {
    Address any{};
    // Without a node and a family the answer is IPv4 alone.
    any.Family = family == AF_INET6 ? AF_INET6 : AF_INET;
    // With the passive flag the bytes stay zero, which is the wildcard address for bind.
    if (hints == nullptr || !(hints->ai_flags & 1)) {  // not AI_PASSIVE: the loopback address
      if (any.Family == AF_INET) any.Bytes[0] = 127, any.Bytes[3] = 1;
      else any.Bytes[15] = 1;
    }
    addresses.push_back(any);
  } else if (!Resolve(node, family, &addresses)) {
    Ws2_32_SetError(11001);
    return 11001;
  }
  // tail points at the link to fill next, so entries are appended in address order and the first
  // needs no special case.
  WinAddrInfo* head = nullptr;
  WinAddrInfo** tail = &head;
  for (const Address& a : addresses) {
    const size_t addressSize = a.Family == AF_INET ? 16 : 28;
    // Entry and socket address share one block: 28 bytes hold the IPv6 form, and IPv4 uses 16 of
    // them. calloc leaves ai_canonname, ai_next and the IPv6 flow field zero.
    auto* node = static_cast<WinAddrInfo*>(std::calloc(1, sizeof(WinAddrInfo) + 28));
    // When memory runs out, the entries built so far are still returned; error 10055 is left for
    // an empty list.
    if (node == nullptr) break;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(node + 1);
    uint16_t f = static_cast<uint16_t>(a.Family == AF_INET ? kWinAfInet : kWinAfInet6);
    // Port 80 is 0x0050 and becomes 0x5000, which a little-endian machine stores as 00 50, the
    // network order.
    uint16_t p = static_cast<uint16_t>((port >> 8) | (port << 8));
    std::memcpy(bytes, &f, 2);
    std::memcpy(bytes + 2, &p, 2);
    if (a.Family == AF_INET) {
      std::memcpy(bytes + 4, a.Bytes, 4);
    } else {
      // The IPv6 address starts at offset 8, behind the family, the port and four bytes of flow
      // information; the scope follows at 24.
      std::memcpy(bytes + 8, a.Bytes, 16);
      std::memcpy(bytes + 24, &a.ScopeId, 4);
    }
    node->ai_flags = hints != nullptr ? hints->ai_flags : 0;
    node->ai_family = f;
    node->ai_socktype = hints != nullptr ? hints->ai_socktype : 0;
    node->ai_protocol = hints != nullptr ? hints->ai_protocol : 0;
    node->ai_addrlen = addressSize;
    node->ai_addr = reinterpret_cast<WinSockAddr*>(bytes);
    *tail = node;
    tail = &node->ai_next;
  }
  if (head == nullptr) {
    Ws2_32_SetError(10055);
    return 10055;
  }
  *result = head;
  return 0;
}

void WINAPI freeaddrinfo(WinAddrInfo* info) {
  while (info != nullptr) {
    // The link is read before its block is freed. ai_addr needs no free of its own, as it lies
    // inside that block.
    WinAddrInfo* next = info->ai_next;
    std::free(info->ai_canonname);
    std::free(info);
    info = next;
  }
}

// Entries survive switching off and on again.
void Ws2_32_UseResolverTable(bool on) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  g_tableOn = on;
}

// The switch stays as it is: with the table still on, names are then answered from the hosts file
// alone.
void Ws2_32_ClearResolverTable() {
  std::lock_guard<std::mutex> hold(g_tableLock);
  g_table.clear();
  g_reverse.clear();
}

namespace {
// The entry is built before the lock is taken, so the lock covers just the append. address must
// hold 16 bytes for kWinAfInet6 and 4 for any other family value, which is taken as IPv4.
// Duplicates are stored as they come.
void AddEntry(std::vector<TableEntry>* table, const char* name, int winFamily, const void* address) {
  TableEntry e;
  e.Name = name;
  std::memset(&e.Addr, 0, sizeof e.Addr);
  e.Addr.Family = winFamily == kWinAfInet6 ? AF_INET6 : AF_INET;
  std::memcpy(e.Addr.Bytes, address, e.Addr.Family == AF_INET ? 4 : 16);
  std::lock_guard<std::mutex> hold(g_tableLock);
  table->push_back(e);
}
}  // namespace

void Ws2_32_AddResolverEntry(const char* name, int winFamily, const void* address) {
  AddEntry(&g_table, name, winFamily, address);
}

void Ws2_32_AddReverseEntry(int winFamily, const void* address, const char* name) {
  AddEntry(&g_reverse, name, winFamily, address);
}

}  // namespace ws2_32
