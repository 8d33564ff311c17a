// Korvan: the library heap. A heap serves blocks from regions of memory that
// are handed to it or obtained through its four system-memory callbacks, with
// an address-ordered first-fit list or with TLSF. Every block, used or free,
// carries a MemTag ("DMEM", source file, line, ID, time); with tags in front
// of the blocks, 16-byte guards of 0xAA surround every block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KvThreadLayer.h"

// The record in which a heap keeps one region of system memory.
struct SysMemBlock {
  uint64_t Address;
  uint64_t Size;
  uint8_t Reserved[16];  // zero
};
static_assert(sizeof(SysMemBlock) == 32);

struct HeapState;
struct HeapMemInfo;

// Strategies.
#define KV_HEAP_ADDRESS_LIST 0
#define KV_HEAP_TLSF 1

// MemTag flags.
#define KV_MEMTAG_LINE_HIGH 0x03  // bits 16-17 of the line
#define KV_MEMTAG_USED 0x04
#define KV_MEMTAG_NEXT_ADJACENT 0x08  // Next follows physically in the same region
#define KV_MEMTAG_PREV_ADJACENT 0x10  // Prev precedes physically in the same region
#define KV_MEMTAG_HIDDEN 0x20         // no information line is ever written

// The header of every block, used or free. With tags in front it lies at the
// start of the block's memory.
struct MemTag {
  char MagicID[4];  // "DMEM"
  char Name[18];    // last 17 characters of the source file, "Free" or "NoName"
  uint8_t Flags;
  uint8_t FLI;  // TLSF class while free
  uint8_t SLI;
  uint8_t IDHigh;  // ID bits 16-23
  uint16_t IDLow;  // ID bits 0-15
  uint16_t Time;
  uint16_t LineLow;  // line bits 0-15
  uint64_t Size;  // tags in front: tag's first byte to the end of its rear guard
  uint8_t* AllocAddress;  // separate tags only: start of the range
  uint8_t* UserAddress;
  uint64_t UserSize;  // the size requested
  MemTag* Prev;       // list of all tags
  MemTag* Next;
  MemTag* ListPrev;  // free list, TLSF list, used list or spare list
  MemTag* ListNext;
  HeapState* Heap;
  HeapMemInfo* UseHeapMem;
};
static_assert(sizeof(MemTag) == 112);
static_assert(offsetof(MemTag, Size) == 32);

#define KV_HEAPMEM_OBTAINED 0x01  // the heap obtained the region through its callbacks

// One region. With tags in front it lies at the region's aligned start.
struct HeapMemInfo {
  uint8_t* Address;
  uint64_t Size;
  uint8_t* AlignedAddress;
  uint64_t AlignedSize;
  uint8_t* TagAreaAddress;
  uint64_t TagAreaSize;
  uint64_t UseMemTagCount;
  MemTag* FirstTag;
  HeapMemInfo* Prev;
  HeapMemInfo* Next;
  uint32_t Flags;
  SysMemBlock SysBlock;
};
static_assert(sizeof(HeapMemInfo) == 120);

typedef int (*HeapSysAllocFunction)(int parameter, SysMemBlock* block, uint64_t size);
typedef void* (*HeapSysAddressFunction)(int parameter, SysMemBlock* block);
typedef uint64_t (*HeapSysSizeFunction)(int parameter, SysMemBlock* block);
typedef int (*HeapSysFreeFunction)(int parameter, SysMemBlock* block);

#define KV_HEAP_TLSF_LEVELS 64
#define KV_HEAP_TLSF_SUBLEVELS 32

struct HeapState {
  int GrowsOnItsOwn;
  uint64_t GrowthUnit;
  int CallbackParameter;
  HeapSysAllocFunction SysAlloc;
  HeapSysAddressFunction SysAddress;
  HeapSysSizeFunction SysSize;
  HeapSysFreeFunction SysFree;
  int Strategy;
  uint64_t Aligned;
  uint32_t NextID;
  uint16_t Time;

  int UseSeparateInfo;
  int SepTagArrayLength;
  int SepTagArrayUseNum;
  MemTag* SepTagArray;
  MemTag* FirstSpareTag;
  int SepHeapMemArrayLength;
  int SepHeapMemArrayUseNum;
  HeapMemInfo* SepHeapMemArray;
  HeapMemInfo* FirstSpareHeapMem;

  HeapMemInfo* FirstHeapMem;

  int FreeTagNum;
  uint64_t TotalFreeSize;
  MemTag* FirstTag;
  MemTag* LastTag;
  int UseTagNum;
  uint64_t TotalUseSize;
  MemTag* FirstUseTag;
  MemTag* LastUseTag;

  DebugCriticalSection Lock;

  uint64_t TlsfFirstLevel;
  uint32_t TlsfSecondLevel[KV_HEAP_TLSF_LEVELS];
  MemTag* TlsfLists[KV_HEAP_TLSF_LEVELS][KV_HEAP_TLSF_SUBLEVELS];

  MemTag* FirstFreeTag;  // address list
  MemTag* LastFreeTag;
};

// 0, or -1 (separate tags without both arrays, or the initial region refused).
int Heap_Initialize(HeapState* heap, int strategy, uint64_t alignment, int growsOnItsOwn, uint64_t growthUnit,
                    int callbackParameter, HeapSysAllocFunction sysAlloc, HeapSysAddressFunction sysAddress,
                    HeapSysSizeFunction sysSize, HeapSysFreeFunction sysFree, void* initialAddress,
                    uint64_t initialSize, int useSeparateInfo, int tagArrayLength, MemTag* tagArray,
                    int heapMemArrayLength, HeapMemInfo* heapMemArray);
// Gives every obtained region back and clears the record. 0.
int Heap_Terminate(HeapState* heap);
// Adds a region handed in, or obtains one through the callbacks when address
// is null. 0, or -1.
int Heap_AddMemory(HeapState* heap, void* address, uint64_t size);
// Removes the empty region at address. 0; a region in use stops the process.
int SubHeapMemory(HeapState* heap, void* address);
// A block of size bytes: the user address with tags in front, the MemTag with
// separate tags; null when nothing fits and the heap cannot grow.
void* Heap_Alloc(HeapState* heap, uint64_t size, uint64_t alignment, int fromTop, const char* file, int line,
                 int hidden);
// Frees a block (isTag: the block is given as its MemTag). 0; a damaged or
// foreign block or a second free stops the process.
int FreeMemory(void* block, int isTag);
// A hint before FreeMemory of a block with its tag in front, taken before any
// lock: starts loading the tag and the neighbours that the release links and
// merges, so that their cache misses overlap instead of following each other
// under the locks. Reads nothing it relies on and changes nothing; a block that
// does not look like one of ours is left to FreeMemory's checks.
void Heap_PrefetchRelease(void* block);
// Resizes a block in place or moves it within its heap; null (block untouched)
// when the new size is 0 or cannot be served.
void* ReallocMemory(void* block, int isTag, uint64_t newSize, uint64_t alignment, const char* file, int line);
uint64_t GetAllocSize(void* block, int isTag);
void* GetAllocMemoryAddress(void* block, int isTag);
MemTag* GetAllocMemTag(void* block, int isTag);
uint64_t Heap_TotalSize(HeapState* heap);
int Heap_SetTime(HeapState* heap, int time);

// The 24-bit ID and the 18-bit line of a tag.
uint32_t Heap_TagId(const MemTag* tag);
int Heap_TagLine(const MemTag* tag);

// Heap diagnostics: the consistency check, the information line of a block,
// the dump of used blocks and the allocation map. Not connected yet: these
// entries do nothing until the diagnostics are built.
int HeapErrorCheck(HeapState* heap);
void Heap_LogBlockInfo(void* block, int isTag);
int Heap_DumpUsed(HeapState* heap);
int Heap_DrawMap(HeapState* heap, int x, int y, int width, int height);

// How Heap_WriteLog hands a text to the log.
enum HeapLogForm {
  HeapLog_Text,        // a wide library message, written as it is
  HeapLog_Format,      // a wide format with its arguments, written as formatted
  HeapLog_FormatLine,  // a wide format with its arguments, a line break appended
};

// The log writer of the heaps and the tracked allocator: every text they send
// to the log goes through here, as a library message (the formats through the
// wide formatter). While a test sink is set (KvMemoryTestHooks.h) the text
// goes to the sink instead, unformatted.
void Heap_WriteLog(HeapLogForm form, const char16_t* text, ...);
