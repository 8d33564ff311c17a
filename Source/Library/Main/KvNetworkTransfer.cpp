// Korvan: TCP data transfer. In protocol mode the program reads bytes of
// completely received bursts from a connection's receive buffer and queues
// what it sends in the send buffer; in direct mode every call goes straight
// to the socket. In asynchronous-load mode receive and send are queued jobs.
#include <winsock2.h>

#include <cstring>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvNetwork.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

// Moves TCP bytes between callers and a connection, and reports or clears what is waiting. A
// receive or send checks its arguments, then either packs them into a request whose job unpacks
// them or goes straight on; both ways meet in ReceiveNow or SendNow, which work under the network
// lock. A job leaves its result in the handle's LoadResult, the straight way returns it. Records
// are looked up again after the socket messages are pumped, because an earlier pointer is not
// relied on. A framing value of 1 selects the ring buffers, any other value plain socket calls.
int Net_CheckRecord(NetworkHandleData* h, const char16_t* name);

// Empties the receive side of a connection in protocol mode. The counters must change together
// with the buffer, so the caller holds the network lock.
void Net_ClearReceived(NetworkHandleData* h) {
  // Release frees the storage and zeroes the ring, so its size is 0 and the next bytes put in
  // allocate afresh.
  RingBuffer_Release(&h->recvBuffer);
  RingBuffer_Setup(&h->recvBuffer);
  h->recvBurstLength = 0;
  h->recvReady = 0;
  // The rest of a burst under way has no room any more: it is read and
  // dropped as it comes, and the stream goes on at the next prefix.
  h->recvDropLeft += h->recvBurstLeft;
  // Zeroed only after it was added to recvDropLeft. A second clear in the middle of the same burst
  // then adds 0 and does not count the rest twice.
  h->recvBurstLeft = 0;
}

namespace {

constexpr int kDiscardBlock = 262144;

// Steps 3 to 6 of a receive or peek, under the lock.
int ReceiveNow(int handle, void* buffer, int size, int peek) {
  if (size < 0) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  if (h == nullptr || h->isUdp) {
    KV_NET_UNLOCK();
    return -1;
  }
  PumpSocketMessages(0);
  h = Net_Lookup(handle);
  // RecvSocket runs before the stored bytes are counted, so that data already waiting at the
  // socket can satisfy this very call.
  if (h == nullptr || Net_CheckRecord(h, u"NetWorkRecv") != 0 || RecvSocket(handle) == -1) {
    KV_NET_UNLOCK();
    return -1;
  }
  h = Net_Lookup(handle);
  if (h == nullptr) {
    KV_NET_UNLOCK();
    return -1;
  }
  if (h->framing != 1) {
    result = WinApi.recv(static_cast<SOCKET>(h->sock), static_cast<char*>(buffer), size, peek ? MSG_PEEK : 0);
  } else if (RingBuffer_StoredBytes(&h->recvBuffer) >= size &&
             RingBuffer_Take(&h->recvBuffer, buffer, size, peek) == 0) {
    // recvReady falls by exactly what Take removed. A peek removes nothing, so both stay and the
    // next call sees the same bytes.
    if (!peek) h->recvReady -= size;
    RecvSocket(handle);
    result = 0;
  }
  KV_NET_UNLOCK();
  return result;
}

// In protocol mode 0 means that the bytes were queued, not that they have left;
// GetNetWorkSendDataLength tells how many still wait. In direct mode the result is that of send,
// which may accept fewer bytes than size.
int SendNow(int handle, const void* data, int size) {
  if (size < 0) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  NetworkHandleData* h = Net_Lookup(handle);
  if (h == nullptr || h->isUdp) {
    KV_NET_UNLOCK();
    return -1;
  }
  PumpSocketMessages(0);
  h = Net_Lookup(handle);
  if (h == nullptr || Net_CheckRecord(h, u"NetWorkSend") != 0 || h->connected == 0) {
    KV_NET_UNLOCK();
    return -1;
  }
  SendSocket(handle);
  int result;
  if (h->framing != 1) {
    result = WinApi.send(static_cast<SOCKET>(h->sock), static_cast<const char*>(data), size, 0);
  } else if (RingBuffer_Put(&h->sendBuffer, data, size) != 0) {
    LogPrintfUtf16(u"送信データ %d byte の追加に失敗しました in NewWorkSend", size);
    result = -1;
  } else {
    // Starts on the new bytes at once. The outcome is not looked at, because the data is already
    // in the send buffer.
    SendSocket(handle);
    result = 0;
  }
  KV_NET_UNLOCK();
  return result;
}

// Unpacks in the order in which Receive packed; the two must be changed together. The buffer is
// the caller's own memory, passed as a pointer, so it has to stay valid until this job has run.
int ReceiveJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  void* buffer = UnpackLoadArgPointer(args, &cursor);
  const int size = UnpackLoadArgInt(args, &cursor);
  const int peek = UnpackLoadArgInt(args, &cursor);
  const int result = ReceiveNow(handle, buffer, size, peek);
  KV_NET_LOCK();
  // The result is stored before EndHandleLoad, so it is in place when the load counts as ended.
  // The lookup guards against a handle that has gone in the meantime.
  if (NetworkHandleData* h = Net_Lookup(handle)) h->header.LoadResult = result;
  KV_NET_UNLOCK();
  EndHandleLoad(handle);
  return 0;
}

int SendJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  // Points into the request's own argument block, so the caller may reuse its memory as soon as
  // NetWorkSend has returned.
  const void* data = UnpackLoadArgStruct(args, &cursor);
  const int size = UnpackLoadArgInt(args, &cursor);
  const int result = SendNow(handle, data, size);
  KV_NET_LOCK();
  if (NetworkHandleData* h = Net_Lookup(handle)) h->header.LoadResult = result;
  KV_NET_UNLOCK();
  EndHandleLoad(handle);
  return 0;
}

int Receive(int handle, void* buffer, int size, int peek) {
  if (NetWorkSystem.started == 0) return -1;
  if (!WindowSystemState.active) WaitWhileInactive();
  if (size < 0) return -1;
  if (IsAsyncLoadMode()) {
    if (Net_WaitAndLookup(handle) == nullptr) return -1;
    // Packing runs twice: with a null area it only adds up the bytes needed, then it writes them.
    // Both passes must list the same arguments.
    int32_t bytes = 0;
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgPointer(nullptr, &bytes, buffer);
    PackLoadArgInt(nullptr, &bytes, size);
    PackLoadArgInt(nullptr, &bytes, peek);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request == nullptr) return -1;
    int32_t cursor = 0;
    uint8_t* area = GetLoadRequestArgs(request);
    PackLoadArgInt(area, &cursor, handle);
    PackLoadArgPointer(area, &cursor, buffer);
    PackLoadArgInt(area, &cursor, size);
    PackLoadArgInt(area, &cursor, peek);
    request->Process = ReceiveJob;
    return Net_QueueJob(handle, request);
  }
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  return ReceiveNow(handle, buffer, size, peek);
}

}  // namespace

int NetWorkRecv(int handle, void* buffer, int size) { return Receive(handle, buffer, size, 0); }
int NetWorkPeek(int handle, void* buffer, int size) { return Receive(handle, buffer, size, 1); }

int NetWorkSend(int handle, const void* data, int size) {
  if (NetWorkSystem.started == 0) return -1;
  if (!WindowSystemState.active) WaitWhileInactive();
  // Refused before any call: a negative size, and a queued copy longer than
  // one packed block can carry.
  if (size < 0 || (data == nullptr && size > 0)) return -1;
  if (IsAsyncLoadMode()) {
    // The limit concerns only the queued copy; outside asynchronous-load mode a longer block is
    // passed on whole.
    if (size > KV_PACK_STRUCT_MAX_BYTES) return -1;
    if (Net_WaitAndLookup(handle) == nullptr) return -1;
    int32_t bytes = 0;
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgStruct(nullptr, &bytes, data, size);
    PackLoadArgInt(nullptr, &bytes, size);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request == nullptr) return -1;
    int32_t cursor = 0;
    uint8_t* area = GetLoadRequestArgs(request);
    PackLoadArgInt(area, &cursor, handle);
    PackLoadArgStruct(area, &cursor, data, size);
    PackLoadArgInt(area, &cursor, size);
    request->Process = SendJob;
    return Net_QueueJob(handle, request);
  }
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  return SendNow(handle, data, size);
}

// Protocol mode gives the count of bytes ready to read. Direct mode gives only 1 or 0 for whether
// a byte is waiting, or a negative value on failure.
int GetNetWorkDataLength(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  PumpSocketMessages(0);
  RecvSocket(handle);
  SendSocket(handle);
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  if (h != nullptr && !h->isUdp && Net_CheckRecord(h, u"GetNetWorkDataLength") == 0) {
    if (h->framing == 1) {
      result = h->recvReady;
    } else {
      char byte;
      // ReceiveNow takes the network lock again while it is held here, so the lock must allow the
      // same thread to enter twice.
      result = ReceiveNow(handle, &byte, 1, 1);
      if (result >= 0) result = result == 1 ? 1 : 0;
    }
  }
  KV_NET_UNLOCK();
  return result;
}

// Direct mode reports 0, because there the program keeps no send queue of its own.
int GetNetWorkSendDataLength(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  KV_NET_LOCK();
  PumpSocketMessages(0);
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  if (h != nullptr && !h->isUdp && Net_CheckRecord(h, u"GetNetWorkSendDataLength") == 0)
    result = h->framing == 1 ? RingBuffer_StoredBytes(&h->sendBuffer) : 0;
  KV_NET_UNLOCK();
  return result;
}

int NetWorkRecvBufferClear(int handle) {
  if (NetWorkSystem.started == 0) return -1;
  if (Net_WaitAndLookup(handle) == nullptr) return -1;
  EnsureWinApiTable();
  KV_NET_LOCK();
  PumpSocketMessages(0);
  NetworkHandleData* h = Net_Lookup(handle);
  int result = -1;
  if (h != nullptr && !h->isUdp && Net_CheckRecord(h, u"NetWorkRecvBufferClear") == 0 && RecvSocket(handle) != -1) {
    h = Net_Lookup(handle);
    if (h != nullptr && h->framing == 1) {
      Net_ClearReceived(h);
      result = 0;
    } else if (h != nullptr) {
      char* block = static_cast<char*>(KV_ALLOC(kDiscardBlock));
      if (block != nullptr) {
        // A full block means that more may follow. A short read, an end of stream or an error ends
        // the loop, and each of them counts as cleared.
        while (WinApi.recv(static_cast<SOCKET>(h->sock), block, kDiscardBlock, 0) == kDiscardBlock) {
        }
        KV_FREE(block);
        result = 0;
      }
    }
  }
  KV_NET_UNLOCK();
  return result;
}
