// Korvan: the handle manager: per-kind slot tables, live lists, deletion
// queues and load counters. Leans on KvMemory, KvThreadLayer, KvLog, KvChar,
// KvSystem (clock, message pump) and KvASyncLoad (requests, main-thread calls).
#include "KvHandle.h"

#include "KvASyncLoad.h"
#include "KvChar.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

#include <cstring>

HandleManager HandleManagers[KV_HANDLE_KIND_COUNT];

namespace {

#define KV_HANDLE_LOCK(manager) EnterLock(&(manager)->Lock, __FILE__, __LINE__)

// Fields that lock-free readers look at (slots, load counts) are read and
// written atomically, so a reader never sees a torn pointer.
template <typename T>
T Handle_AtomicLoad(const T* field) {
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}
template <typename T>
void Handle_AtomicStore(T* field, T value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

HandleManager* Handle_ManagerOf(int handle) {
  return &HandleManagers[(static_cast<uint32_t>(handle) >> KV_HANDLE_KIND_SHIFT) & (KV_HANDLE_KIND_COUNT - 1)];
}

// The validity test, without locking.
HandleHeader* Handle_Find(const HandleManager* manager, int handle) {
  if (Handle_AtomicLoad(&manager->SetUp) == 0 || handle < 0) return nullptr;
  if ((handle & KV_HANDLE_KIND_MASK) != manager->KindMask) return nullptr;
  int slot = handle & KV_HANDLE_SLOT_MASK;
  if (slot >= manager->MaxCount) return nullptr;
  HandleHeader* record = Handle_AtomicLoad(&manager->Slots[slot]);
  if (record == nullptr) return nullptr;
  if ((Handle_AtomicLoad(&record->CheckCounter) << KV_HANDLE_CHECK_SHIFT) != (handle & KV_HANDLE_CHECK_MASK)) return nullptr;
  return record;
}

// Enters the handle's kind lock and validates; returns the record with the
// lock held, or null with the lock released. acceptQueued 0 refuses handles
// waiting in the deletion queue (the deleting functions).
HandleHeader* Handle_Enter(int handle, int acceptQueued, int line) {
  HandleManager* manager = Handle_ManagerOf(handle);
  if (handle < 0 || Handle_AtomicLoad(&manager->SetUp) == 0) return nullptr;
  EnterLock(&manager->Lock, __FILE__, line);
  HandleHeader* record = Handle_Find(manager, handle);
  if (record == nullptr || (acceptQueued == 0 && record->DeleteQueued != 0)) {
    LeaveLock(&manager->Lock);
    return nullptr;
  }
  return record;
}

void Handle_Leave(int handle) { LeaveLock(&Handle_ManagerOf(handle)->Lock); }

void Handle_Unqueue(HandleManager* manager, HandleHeader* record) {
  if (record->DeleteQueued == 0) return;
  UnlinkHandleNode(&record->DeleteNode);
  record->DeleteQueued = 0;
  --manager->DeleteCount;
}

void Handle_Queue(HandleManager* manager, HandleHeader* record) {
  InsertHandleNode(&manager->DeleteHead, &record->DeleteNode, record->Handle, record);
  record->DeleteQueued = 1;
  ++manager->DeleteCount;
}

// Slot choice: the reuse value's slot when free, slot 0 in an empty kind,
// above the highest used slot, below the lowest, else the first free one.
int Handle_ChooseSlot(const HandleManager* manager, int reuse) {
  if (reuse != -1 && manager->Slots[reuse & KV_HANDLE_SLOT_MASK] == nullptr) return reuse & KV_HANDLE_SLOT_MASK;
  if (manager->Count == 0) return 0;
  if (manager->HighestSlot + 1 < manager->MaxCount) return manager->HighestSlot + 1;
  if (manager->LowestSlot - 1 > 0) return manager->LowestSlot - 1;
  for (int slot = 0; slot < manager->MaxCount; ++slot) {
    if (manager->Slots[slot] == nullptr) return slot;
  }
  return -1;  // not reached: Count < MaxCount
}

// Frees a record whose lists and queue entry are already gone; keeps the
// lowest and highest slot up to date.
void Handle_FreeRecord(HandleManager* manager, HandleHeader* record) {
  int slot = record->Handle & KV_HANDLE_SLOT_MASK;
  Handle_AtomicStore(&manager->Slots[slot], static_cast<HandleHeader*>(nullptr));
  TrackedFree(record);
  --manager->Count;
  if (manager->Count == 0) {
    manager->LowestSlot = 0;
    manager->HighestSlot = 0;
  } else if (slot == manager->HighestSlot) {
    while (manager->HighestSlot > 0 && manager->Slots[manager->HighestSlot] == nullptr) --manager->HighestSlot;
  } else if (slot == manager->LowestSlot) {
    while (manager->LowestSlot < manager->HighestSlot && manager->Slots[manager->LowestSlot] == nullptr) ++manager->LowestSlot;
  }
}

// Zeroes the manager but keeps its check counter, so that handles of an
// earlier set-up do not validate against the records of a later one.
void Handle_ClearManager(HandleManager* manager) {
  int32_t nextCheck = manager->NextCheck;
  std::memset(static_cast<void*>(manager), 0, sizeof *manager);
  manager->NextCheck = nextCheck;
}

// Under the lock: the end of a record: its lost flag, its list entries, its memory.
void Handle_Destroy(HandleManager* manager, HandleHeader* record) {
  if (record->LostFlag != nullptr) *record->LostFlag = -1;
  UnlinkHandleNode(&record->ListNode);
  Handle_Unqueue(manager, record);
  Handle_FreeRecord(manager, record);
}

// 1 while the handle validates under its lock (queued or not).
int Handle_IsLive(int handle) {
  if (Handle_Enter(handle, 1, __LINE__) == nullptr) return 0;
  Handle_Leave(handle);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- kinds

int InitHandleKind(int kind, int recordSize, int maxCount, HandleInitCallback initCallback,
                   HandleTermCallback termCallback, HandleDumpCallback dumpCallback, const WCHAR* name) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  HandleManager* manager = &HandleManagers[kind];
  if (manager->SetUp != 0) return -1;
  if (recordSize < static_cast<int>(sizeof(HandleHeader)) || maxCount < 1 || maxCount > KV_HANDLE_SLOT_LIMIT) return -1;

  Handle_ClearManager(manager);
  manager->KindMask = kind << KV_HANDLE_KIND_SHIFT;
  manager->RecordSize = recordSize;
  manager->MaxCount = maxCount;
  manager->InitCallback = initCallback;
  manager->TermCallback = termCallback;
  manager->DumpCallback = dumpCallback;
  manager->Name = name;
  if (name != nullptr) {
    InitDefaultEncodings();
    Text_Convert(name, -1, GetWideEncoding(), manager->NameUtf16, sizeof manager->NameUtf16, KV_ENCODING_UTF16LE);
  }
  manager->Slots = static_cast<HandleHeader**>(KV_CALLOC(sizeof(HandleHeader*) * static_cast<uint64_t>(maxCount)));
  if (manager->Slots == nullptr) {
    Handle_ClearManager(manager);
    return -1;
  }
  SetupHandleNodeList(&manager->LiveHead, &manager->LiveTail);
  SetupHandleNodeList(&manager->DeleteHead, &manager->DeleteTail);
  InitLock(&manager->Lock);
  Handle_AtomicStore(&manager->SetUp, 1);
  return 0;
}

int TermHandleKind(int kind) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  HandleManager* manager = &HandleManagers[kind];
  if (manager->SetUp == 0) return -1;
  DeleteAllHandles(kind, nullptr);

  // Records a terminate callback still keeps go with the kind: nothing can
  // reach them once the slot table is gone.
  KV_HANDLE_LOCK(manager);
  for (int slot = 0; slot < manager->MaxCount && manager->Count > 0; ++slot) {
    HandleHeader* record = manager->Slots[slot];
    if (record != nullptr) Handle_Destroy(manager, record);
  }
  Handle_AtomicStore(&manager->SetUp, 0);
  LeaveLock(&manager->Lock);

  TrackedFree(manager->Slots);
  DeleteLock(&manager->Lock);
  Handle_ClearManager(manager);
  return 0;
}

int GetHandleCount(int kind) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  return Handle_AtomicLoad(&HandleManagers[kind].Count);
}

int GetHandleMax(int kind) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  return HandleManagers[kind].MaxCount;
}

int LogHandleList(int kind) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  HandleManager* manager = &HandleManagers[kind];
  if (manager->SetUp == 0) return -1;
  KV_HANDLE_LOCK(manager);
  if (manager->DumpCallback != nullptr && manager->Count > 0) {
    for (int slot = manager->LowestSlot; slot <= manager->HighestSlot; ++slot) {
      if (manager->Slots[slot] != nullptr) manager->DumpCallback(manager->Slots[slot]);
    }
  }
  LogPrintfWide(u"Total Count : %d", manager->Count);
  LeaveLock(&manager->Lock);
  return 0;
}

// ---------------------------------------------------------------- handles

int NewHandle(int kind, int loading, int reuse) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  HandleManager* manager = &HandleManagers[kind];
  if (manager->SetUp == 0) return -1;
  KV_HANDLE_LOCK(manager);
  if (manager->Count >= manager->MaxCount) {
    LeaveLock(&manager->Lock);
    LogPrintfUtf16(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", manager->NameUtf16,
                   manager->MaxCount);
    return -1;
  }
  // A reuse value whose slot lies beyond this kind, or that carries the
  // counter no handle ever has, is no handle of ours: ignore it.
  if (reuse < 0 || (reuse & KV_HANDLE_SLOT_MASK) >= manager->MaxCount ||
      ((reuse & KV_HANDLE_CHECK_MASK) >> KV_HANDLE_CHECK_SHIFT) == KV_HANDLE_CHECK_LIMIT) {
    reuse = -1;
  }
  int slot = Handle_ChooseSlot(manager, reuse);

  auto* record = static_cast<HandleHeader*>(KV_CALLOC(static_cast<uint64_t>(manager->RecordSize)));
  if (record == nullptr) {
    LeaveLock(&manager->Lock);
    LogPrintfUtf16(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", manager->NameUtf16);
    return -1;
  }

  int counter;
  if (reuse != -1) {
    counter = (reuse & KV_HANDLE_CHECK_MASK) >> KV_HANDLE_CHECK_SHIFT;
  } else {
    counter = manager->NextCheck + 1;
    if (counter >= KV_HANDLE_CHECK_LIMIT) counter = 0;
    manager->NextCheck = counter;
  }
  int handle = manager->KindMask | (counter << KV_HANDLE_CHECK_SHIFT) | slot;
  record->CheckCounter = counter;
  record->Handle = handle;
  record->RecordSize = manager->RecordSize;
  record->LoadRequestSlot = -1;
  if (loading != 0) record->LoadCount = 1;

  if (manager->Count == 0) {
    manager->LowestSlot = slot;
    manager->HighestSlot = slot;
  } else {
    if (slot < manager->LowestSlot) manager->LowestSlot = slot;
    if (slot > manager->HighestSlot) manager->HighestSlot = slot;
  }
  ++manager->Count;
  InsertHandleNode(&manager->LiveHead, &record->ListNode, handle, record);
  Handle_AtomicStore(&manager->Slots[slot], record);

  if (manager->InitCallback != nullptr) manager->InitCallback(record);
  LeaveLock(&manager->Lock);
  return handle;
}

HandleHeader* LookupHandle(int handle) { return Handle_Find(Handle_ManagerOf(handle), handle); }

int DeleteHandle(int handle, int asyncLoad, int defer) {
  HandleHeader* record = Handle_Enter(handle, 0, __LINE__);
  if (record == nullptr) return -1;
  if (asyncLoad == 0 && defer == 0) {
    Handle_Leave(handle);
    return DeleteHandleNow(handle) < 0 ? -1 : 0;
  }
  Handle_Queue(Handle_ManagerOf(handle), record);
  Handle_Leave(handle);
  return 0;
}

int DeleteHandleNow(int handle) {
  HandleManager* manager = Handle_ManagerOf(handle);
  HandleHeader* record;
  for (;;) {
    record = Handle_Enter(handle, 1, __LINE__);
    if (record == nullptr) return -1;
    if (record->LoadCount == 0) break;
    // A request that has not started is dropped (when no other handle waits
    // on it) and the load counts as cancelled; a running one is waited for.
    if (record->LoadRequestSlot >= 0 && Load_ReleaseHandle(record->LoadRequestSlot) != -2) {
      record->LoadRequestSlot = -1;
      break;
    }
    // Without the lock, so that the loading thread can end the load; the
    // record may be gone (a failed load deletes its handle) when we return.
    Handle_Leave(handle);
    ServeMainThreadCalls();
    SleepMs(0);
  }

  int slot = handle & KV_HANDLE_SLOT_MASK;
  if (manager->TermCallback != nullptr && manager->TermCallback(record) == 1) {
    // Kept: the record stays live but leaves the deletion queue, so that
    // the purge does not meet it again and again.
    if (manager->Slots[slot] == record) Handle_Unqueue(manager, record);
    LeaveLock(&manager->Lock);
    return 0;
  }
  if (manager->Slots[slot] != record) {  // the callback deleted it itself
    LeaveLock(&manager->Lock);
    return 0;
  }
  Handle_Destroy(manager, record);
  LeaveLock(&manager->Lock);
  return 0;
}

int DeleteAllHandles(int kind, HandleKeepFilter keepFilter) {
  if (static_cast<uint32_t>(kind) >= KV_HANDLE_KIND_COUNT) return -1;
  HandleManager* manager = &HandleManagers[kind];
  if (manager->SetUp == 0) return -1;
  // Each pass visits every slot once, so records that a terminate callback
  // keeps are not chosen again and again; another pass runs only when this
  // one deleted something (callbacks may have made new handles meanwhile).
  for (;;) {
    int deleted = 0;
    for (int cursor = 0;;) {
      int handle = -1;
      KV_HANDLE_LOCK(manager);
      if (manager->Count > 0) {
        int slot = cursor > manager->LowestSlot ? cursor : manager->LowestSlot;
        for (; slot <= manager->HighestSlot; ++slot) {
          HandleHeader* record = manager->Slots[slot];
          if (record != nullptr && (keepFilter == nullptr || keepFilter(record) == 0)) {
            handle = record->Handle;
            cursor = slot + 1;
            break;
          }
        }
      }
      LeaveLock(&manager->Lock);
      if (handle == -1) break;
      // Queued handles are deleted here too: DeleteHandleNow accepts them.
      if (DeleteHandleNow(handle) == 0 && Handle_IsLive(handle) == 0) ++deleted;
    }
    if (deleted == 0) return 0;
  }
}

int ResizeHandleRecord(int handle, int newSize) {
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return -1;
  if (record->RecordSize == newSize) return 0;
  if (newSize < static_cast<int>(sizeof(HandleHeader))) return -1;
  record = Handle_Enter(handle, 1, __LINE__);
  if (record == nullptr) return -1;
  HandleManager* manager = Handle_ManagerOf(handle);
  auto* moved = static_cast<HandleHeader*>(KV_REALLOC(record, static_cast<uint64_t>(newSize)));
  if (moved == nullptr) {
    Handle_Leave(handle);
    return -1;
  }
  if (moved != record) {
    Handle_AtomicStore(&manager->Slots[handle & KV_HANDLE_SLOT_MASK], moved);
    RelinkHandleNode(&moved->ListNode, moved);
    if (moved->DeleteQueued != 0) RelinkHandleNode(&moved->DeleteNode, moved);
  }
  moved->RecordSize = newSize;
  Handle_Leave(handle);
  return 0;
}

int SetHandleLostFlag(int handle, int32_t* lostFlag) {
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return -1;
  record->LostFlag = lostFlag;
  return 0;
}

int PurgeQueuedHandles(int untilEmpty) {
  if (IsMainThread() == 0) return -1;
  int start = ClockMs();
  for (;;) {
    int remaining = 0;
    int deleted = 0;
    for (HandleManager& manager : HandleManagers) {
      if (Handle_AtomicLoad(&manager.SetUp) == 0 || Handle_AtomicLoad(&manager.DeleteCount) == 0) continue;
      KV_HANDLE_LOCK(&manager);
      while (manager.DeleteCount > 0) {
        // The oldest queued record whose loads have finished.
        HandleListNode* node = manager.DeleteTail.Prev;
        while (node != &manager.DeleteHead && static_cast<HandleHeader*>(node->Data)->LoadCount != 0) node = node->Prev;
        if (node == &manager.DeleteHead) break;
        auto* record = static_cast<HandleHeader*>(node->Data);
        if (DeleteHandleNow(node->Handle) != 0) Handle_Unqueue(&manager, record);  // never pick it again
        ++deleted;
        if (ClockMs() - start >= 2) break;
      }
      remaining += manager.DeleteCount;
      LeaveLock(&manager.Lock);
    }
    if (untilEmpty != 1 || remaining == 0) return 0;
    ServeMainThreadCalls();
    if (deleted == 0) {
      // Only loads can unblock the rest; with none pending, nothing will.
      if (GetPendingLoadCount() == 0) return 0;
      SleepMs(1);
    }
  }
}

// ---------------------------------------------------------------- load counters

int BeginHandleLoad(int handle, int requestSlot) {
  HandleHeader* record = Handle_Enter(handle, 1, __LINE__);
  if (record == nullptr) return -1;
  Handle_AtomicStore(&record->LoadCount, record->LoadCount + 1);
  record->LoadRequestSlot = requestSlot;
  if (requestSlot >= 0) Load_AttachHandle(requestSlot);
  Handle_Leave(handle);
  return 0;
}

int QueueHandleLoadRequest(int handle, LoadRequest* request) {
  HandleManager* manager = Handle_ManagerOf(handle);
  KV_HANDLE_LOCK(manager);
  const int slot = QueueLoadRequest(request);
  if (slot < 0) {
    LeaveLock(&manager->Lock);
    KV_FREE(request);
    return -1;
  }
  BeginHandleLoad(handle, slot);
  LeaveLock(&manager->Lock);
  return 0;
}

int EndHandleLoad(int handle) {
  HandleHeader* record = Handle_Enter(handle, 1, __LINE__);
  if (record == nullptr) return -1;
  if (record->LoadCount <= 0) {  // an end without a begin
    Handle_Leave(handle);
    return -1;
  }
  Handle_AtomicStore(&record->LoadCount, record->LoadCount - 1);
  if (record->LoadCount == 0) {
    // The request that filled the handle is finished with it; its slot may
    // soon belong to another request.
    record->LoadRequestSlot = -1;
    if (record->LoadedCallback != nullptr) record->LoadedCallback(handle, record->LoadedCallbackData);
    if (LookupHandle(handle) == record && record->DeleteWhenLoaded == 1) DeleteHandle(handle, 0, 1);
  }
  Handle_Leave(handle);
  return 0;
}

namespace {

// Reads one header field of a validated handle under its lock; -1 when invalid.
int Handle_ReadField(int handle, int32_t HandleHeader::*field) {
  HandleHeader* record = Handle_Enter(handle, 1, __LINE__);
  if (record == nullptr) return -1;
  int value = record->*field;
  Handle_Leave(handle);
  return value;
}

}  // namespace

int IsHandleLoading(int handle) {
  int count = Handle_ReadField(handle, &HandleHeader::LoadCount);
  return count < 0 ? -1 : (count != 0 ? 1 : 0);
}

int ReadHandleLoadResult(int handle) { return Handle_ReadField(handle, &HandleHeader::LoadResult); }

int GetHandleDeleteWhenLoaded(int handle) { return Handle_ReadField(handle, &HandleHeader::DeleteWhenLoaded); }

int SetHandleLoadedCallback(int handle, HandleLoadedCallback callback, uint64_t userData) {
  HandleHeader* record = Handle_Enter(handle, 1, __LINE__);
  if (record == nullptr) return -1;
  if (record->LoadCount != 0) {
    record->LoadedCallback = callback;
    record->LoadedCallbackData = userData;
  } else if (callback != nullptr) {
    callback(handle, userData);
  }
  Handle_Leave(handle);
  return 0;
}

int SetHandleDeleteWhenLoaded(int handle) {
  HandleHeader* record = Handle_Enter(handle, 1, __LINE__);
  if (record == nullptr) return -1;
  if (record->LoadCount != 0) {
    record->DeleteWhenLoaded = 1;
  } else {
    DeleteHandle(handle, 0, 0);
  }
  Handle_Leave(handle);
  return 0;
}

int WaitUntilLoaded(int handle) {
  if (IsMainThread() == 0) return -1;
  for (;;) {
    // Validated by value on every round: a failed load may delete the handle.
    int loading = IsHandleLoading(handle);
    if (loading <= 0) return loading;
    ServeMainThreadCalls();
    SleepMs(1);
  }
}

int WaitUntilAllLoaded() {
  if (IsMainThread() == 0) return -1;
  while (GetPendingLoadCount() > 0) {
    if (RunMessagePump() < 0) break;
    // The pump does nothing before there is a window: the load threads'
    // calls and a wake that found its thread not yet parked are served here
    // too, or the wait could last for ever.
    ServeMainThreadCalls();
    SleepMs(1);
  }
  return 0;
}

// ---------------------------------------------------------------- lists

namespace {

// The link work shared by both node types.
template <typename Node>
void List_Setup(Node* head, Node* tail) {
  head->Data = nullptr;
  head->Prev = nullptr;
  head->Next = tail;
  tail->Data = nullptr;
  tail->Prev = head;
  tail->Next = nullptr;
}

template <typename Node>
void List_InsertAfter(Node* after, Node* node, void* data) {
  node->Data = data;
  node->Prev = after;
  node->Next = after->Next;
  after->Next->Prev = node;
  after->Next = node;
}

template <typename Node>
void List_Unlink(Node* node) {
  node->Prev->Next = node->Next;
  node->Next->Prev = node->Prev;
}

template <typename Node>
void List_Relink(Node* node, void* data) {
  node->Data = data;
  if (node->Prev != nullptr) node->Prev->Next = node;
  if (node->Next != nullptr) node->Next->Prev = node;
}

}  // namespace

int SetupHandleNodeList(HandleListNode* head, HandleListNode* tail) {
  List_Setup(head, tail);
  head->Handle = -1;
  tail->Handle = -1;
  return 0;
}

int InsertHandleNode(HandleListNode* after, HandleListNode* node, int handle, void* data) {
  node->Handle = handle;
  List_InsertAfter(after, node, data);
  return 0;
}

int UnlinkHandleNode(HandleListNode* node) {
  List_Unlink(node);
  node->Prev = nullptr;
  node->Next = nullptr;
  return 0;
}

int RelinkHandleNode(HandleListNode* node, void* data) {
  List_Relink(node, data);
  return 0;
}

int SetupDataNodeList(DataListNode* head, DataListNode* tail) {
  List_Setup(head, tail);
  return 0;
}

int InsertDataNode(DataListNode* after, DataListNode* node, void* data) {
  List_InsertAfter(after, node, data);
  return 0;
}

// The removed node keeps its own links.
int UnlinkDataNode(DataListNode* node) {
  List_Unlink(node);
  return 0;
}

int RelinkDataNode(DataListNode* node, void* data) {
  List_Relink(node, data);
  return 0;
}
