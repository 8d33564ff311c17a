// Korvan: the handle manager. Every object a caller holds is a HandleValue
// (kind, check counter and slot packed in a non-negative int) whose record
// belongs to its kind's HandleManager. Leans on the tracked allocator, the
// locks, the log and the asynchronous-load system.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvThreadLayer.h"

// HandleValue bits: 31 always 0, 26-30 kind, 18-25 check counter (0-254),
// 0-17 slot. -1 means "no handle" and is every handle function's failure.
constexpr int KV_HANDLE_KIND_SHIFT = 26;
constexpr int KV_HANDLE_CHECK_SHIFT = 18;
constexpr int32_t KV_HANDLE_KIND_MASK = 0x7C000000;
constexpr int32_t KV_HANDLE_CHECK_MASK = 0x03FC0000;
constexpr int32_t KV_HANDLE_SLOT_MASK = 0x0003FFFF;
constexpr int KV_HANDLE_CHECK_LIMIT = 255;  // counters run 0-254; 255 is never handed out
constexpr int KV_HANDLE_KIND_COUNT = 32;
constexpr int KV_HANDLE_SLOT_LIMIT = 262144;

// The kinds in use and their owners' maximum counts.
constexpr int KV_HANDLEKIND_GRAPH = 1;                 // 262144
constexpr int KV_HANDLEKIND_SOFTIMAGE = 2;             // 8192
constexpr int KV_HANDLEKIND_SOUND = 3;                 // 32768
constexpr int KV_HANDLEKIND_SOFTSOUND = 4;             // 8192
constexpr int KV_HANDLEKIND_MUSIC = 5;                 // 256
constexpr int KV_HANDLEKIND_MOVIE = 6;                 // 100
constexpr int KV_HANDLEKIND_MASK = 7;                  // 32768
constexpr int KV_HANDLEKIND_FONT = 8;                  // 256
constexpr int KV_HANDLEKIND_KEYINPUT = 9;              // 256, kept in the owner's own table
constexpr int KV_HANDLEKIND_NETWORK = 10;              // 8192
constexpr int KV_HANDLEKIND_LIGHT = 11;                // 4096, kept in the owner's own table
constexpr int KV_HANDLEKIND_SHADER = 12;               // 4096
constexpr int KV_HANDLEKIND_MODELBASE = 13;            // 32768
constexpr int KV_HANDLEKIND_MODEL = 14;                // 32768
constexpr int KV_HANDLEKIND_VERTEXBUFFER = 15;         // 16384
constexpr int KV_HANDLEKIND_INDEXBUFFER = 16;          // 16384
constexpr int KV_HANDLEKIND_FILE = 17;                 // 32768
constexpr int KV_HANDLEKIND_SHADOWMAP = 18;            // 8192
constexpr int KV_HANDLEKIND_SHADERCONSTANTBUFFER = 19; // 32768
constexpr int KV_HANDLEKIND_LIVE2DMODEL = 20;          // 32768

// Node of the intrusive doubly linked lists: a head and a tail sentinel
// (Handle -1, Data null) with entries inserted right after the head, so a
// list runs from the newest entry to the oldest.
struct HandleListNode {
  int32_t Handle;
  void* Data;
  HandleListNode* Prev;
  HandleListNode* Next;
};

// The same without the handle; the sound lists use it.
struct DataListNode {
  void* Data;
  DataListNode* Prev;
  DataListNode* Next;
};

typedef void (*HandleLoadedCallback)(int handle, uint64_t userData);

// The first 128 bytes of every handle record; the owner's fields follow.
struct HandleHeader {
  int32_t CheckCounter;
  int32_t Handle;
  int32_t RecordSize;
  int32_t* LostFlag;          // set to -1 when the handle is deleted; may be null
  int32_t LoadCount;          // asynchronous loads still pending; loading while not 0
  int32_t LoadResult;         // written by the owner's load function
  int32_t LoadRequestSlot;    // the LoadRequest filling the handle, -1 while none
  int32_t DeleteWhenLoaded;   // 1: delete once LoadCount reaches 0
  HandleLoadedCallback LoadedCallback;
  uint64_t LoadedCallbackData;
  HandleListNode ListNode;    // entry in the kind's live list
  int32_t DeleteQueued;       // 1 while in the kind's deletion queue
  HandleListNode DeleteNode;  // entry in the deletion queue
};
static_assert(sizeof(HandleHeader) == 128);

typedef void (*HandleInitCallback)(HandleHeader* record);
// 1 keeps the record and its handle; anything else lets the deletion go on.
typedef int (*HandleTermCallback)(HandleHeader* record);
typedef void (*HandleDumpCallback)(HandleHeader* record);
// Nonzero keeps the record in DeleteAllHandles.
typedef int (*HandleKeepFilter)(HandleHeader* record);

struct HandleManager {
  int32_t SetUp;
  HandleHeader** Slots;  // MaxCount record pointers, null for a free slot
  HandleListNode LiveHead, LiveTail;
  int32_t KindMask;
  int32_t RecordSize;
  int32_t MaxCount;
  int32_t Count;
  int32_t LowestSlot, HighestSlot;  // both 0 while the kind is empty
  int32_t NextCheck;                // last counter handed out; survives terminate
  DebugCriticalSection Lock;
  HandleInitCallback InitCallback;
  HandleTermCallback TermCallback;
  HandleDumpCallback DumpCallback;
  const WCHAR* Name;
  char16_t NameUtf16[64];
  int32_t DeleteCount;
  HandleListNode DeleteHead, DeleteTail;
};

extern HandleManager HandleManagers[KV_HANDLE_KIND_COUNT];

// ---------------------------------------------------------------- kinds
// -1 for a kind outside 0-31, one already set up, a record size below the
// header, a maximum outside 1-262144, or when the slot table cannot be had.
int InitHandleKind(int kind, int recordSize, int maxCount, HandleInitCallback initCallback,
                   HandleTermCallback termCallback, HandleDumpCallback dumpCallback, const WCHAR* name);
// Deletes every handle of the kind and clears its manager, keeping the
// check counter. -1 when not set up.
int TermHandleKind(int kind);
int GetHandleCount(int kind);
int GetHandleMax(int kind);
int LogHandleList(int kind);

// ---------------------------------------------------------------- handles
// A new zeroed record of the kind; loading != 0 starts it with LoadCount 1.
// reuse: a handle value whose slot (when free) and counter are taken, or -1.
int NewHandle(int kind, int loading, int reuse);
// The record of a live handle, or null; takes no lock.
HandleHeader* LookupHandle(int handle);
// Deletes at once when both flags are 0, else queues the deletion for
// PurgeQueuedHandles. -1 for an invalid or already queued handle.
int DeleteHandle(int handle, int asyncLoad, int defer);
// Deletes now, cancelling a request that has not started or waiting for a
// running load. -1 when the handle is not valid (queued ones are).
int DeleteHandleNow(int handle);
int DeleteAllHandles(int kind, HandleKeepFilter keepFilter);
int ResizeHandleRecord(int handle, int newSize);
int SetHandleLostFlag(int handle, int32_t* lostFlag);
// Main thread only: deletes queued handles whose loads have finished,
// giving each kind about 1 ms; untilEmpty 1 goes on until the queues drain.
int PurgeQueuedHandles(int untilEmpty);

// ---------------------------------------------------------------- load counters
int BeginHandleLoad(int handle, int requestSlot);
// Queues a packed request that fills the handle and begins the handle's load,
// both under the kind's lock, so the job cannot end the load before it was
// begun. 0, or -1 with the request freed.
struct LoadRequest;
int QueueHandleLoadRequest(int handle, LoadRequest* request);
int EndHandleLoad(int handle);
int IsHandleLoading(int handle);
int ReadHandleLoadResult(int handle);
int GetHandleDeleteWhenLoaded(int handle);
int SetHandleLoadedCallback(int handle, HandleLoadedCallback callback, uint64_t userData);
int SetHandleDeleteWhenLoaded(int handle);
// Main thread only: returns once the handle has no pending load; -1 when
// the handle is (or becomes) invalid.
int WaitUntilLoaded(int handle);
int WaitUntilAllLoaded();

// ---------------------------------------------------------------- lists
// No locking: the caller protects the list.
int SetupHandleNodeList(HandleListNode* head, HandleListNode* tail);
int InsertHandleNode(HandleListNode* after, HandleListNode* node, int handle, void* data);
int UnlinkHandleNode(HandleListNode* node);
// After the node itself moved in memory: repoints its neighbours at it.
int RelinkHandleNode(HandleListNode* node, void* data);
int SetupDataNodeList(DataListNode* head, DataListNode* tail);
int InsertDataNode(DataListNode* after, DataListNode* node, void* data);
int UnlinkDataNode(DataListNode* node);
int RelinkDataNode(DataListNode* node, void* data);
