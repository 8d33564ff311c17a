// Korvan: the heap's diagnostics: the consistency check, the information line
// of a block, the dump of used blocks and the allocation map. Messages go to
// the log as library messages through Heap_WriteLog.
// Leans on KvHeap's internals and the formatter of KvCharFormat.
#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvHeap.h"
#include "KvHeapInternal.h"
#include "KvMemoryTestHooks.h"

#include <cstdarg>

namespace {

// Checks a heap's lists, counters and regions against each other, writes information lines of
// blocks to the log and draws the heap as a map of pixels. HeapErrorCheck takes the heap's lock
// and runs its checks in a fixed order, beginning with the place of each tag, since the later ones
// follow pointers and sizes stored in the tags. The first mismatch goes to Diag_Fail, which gives
// up the lock, logs and stops the process. The dump and the map walk the tag lists under the same
// lock, and the map gets its scale from the two size totals that the check verifies.
constexpr int kInfoLineBytes = 512;
// Counted in 16-bit units, so a message buffer takes 2048 bytes, while kInfoLineBytes counts bytes
// of ASCII text.
constexpr int kMessageUnits = 1024;

// One hook serves all heaps; it is null until Heap_SetMapRectHook sets it.
HeapMapRectHook g_mapRectHook;

// Ranges and alignments are tested on integers, because pointers allow no remainder and have no
// dependable order between separate regions.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The tag of a block given by its user address (tags in front, through the
// back offset) or as the tag itself.
MemTag* Diag_TagOf(void* block, int isTag) {
  if (isTag) return static_cast<MemTag*>(block);
  uint32_t offset;
  // The four bytes just below the user address hold its distance from the tag: with the tag at
  // 0x1000 and the user address at 0x10A0 they hold 0xA0. Nothing is verified here, so the caller
  // must pass the address of a real block.
  std::memcpy(&offset, static_cast<uint8_t*>(block) - 4, 4);
  return reinterpret_cast<MemTag*>(static_cast<uint8_t*>(block) - offset);
}

// The information line of a tag in ASCII, cut at 512 bytes; false for a
// hidden block, which never shows.
bool Diag_FormatInfoLine(const MemTag* tag, char* line) {
  // Tested before anything is written: on false the line buffer is left uninitialised and must not
  // be used.
  if (tag->Flags & KV_MEMTAG_HIDDEN) return false;
  // One byte more than the field, so that the name ends in a zero even when a damaged tag has none
  // within its 18 characters.
  char name[sizeof tag->Name + 1];
  std::memcpy(name, tag->Name, sizeof tag->Name);
  name[sizeof tag->Name] = 0;
  // Sizes appear in bytes and in units of 1024 bytes; a Size of 1536 gives 1.500kb.
  Text_Format(KV_ENCODING_ASCII, 0, KV_ENCODING_ASCII, KV_ENCODING_UTF16LE, line, kInfoLineBytes,
              "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  "
              "addr:%016llx",
              static_cast<int>(tag->Size), static_cast<double>(static_cast<float>(tag->Size) * (1.0f / 1024.0f)),
              static_cast<int>(tag->UserSize),
              static_cast<double>(static_cast<float>(tag->UserSize) * (1.0f / 1024.0f)), static_cast<int>(tag->Time),
              name, Heap_TagLine(tag), static_cast<int>(Heap_TagId(tag)),
              static_cast<unsigned long long>(Addr(tag->UserAddress)));
  Text_AppendSized(KV_ENCODING_ASCII, line, kInfoLineBytes, "  data:[");
  // At most the first 16 bytes are shown; a block of 5 bytes shows 5, so nothing behind the
  // requested size is read.
  uint64_t count = tag->UserSize < 16 ? tag->UserSize : 16;
  for (uint64_t i = 0; i < count; ++i) {
    // Exactly enough for two hex digits, the space and the terminating zero.
    char byte[4];
    Text_Format(KV_ENCODING_ASCII, 0, KV_ENCODING_ASCII, KV_ENCODING_UTF16LE, byte, sizeof byte, "%02x ",
                tag->UserAddress[i]);
    Text_AppendSized(KV_ENCODING_ASCII, line, kInfoLineBytes, byte);
  }
  // The space after the last byte becomes "]\n" ("[]\n" without bytes).
  size_t length = std::strlen(line);
  // The last character is tested because a line cut at the buffer's end need not end in the space.
  // For the bytes 01 and ff, "[01 ff " loses its space and then becomes "[01 ff]".
  if (count > 0 && length > 0 && line[length - 1] == ' ') line[length - 1] = 0;
  Text_AppendSized(KV_ENCODING_ASCII, line, kInfoLineBytes, "]\n");
  return true;
}

void Diag_WriteAscii(const char* line) {
  char16_t wide[kInfoLineBytes];
  size_t i = 0;
  // The line is ASCII, so each byte becomes one wide unit; going through unsigned char keeps bytes
  // from 0x80 up from being sign-extended. The bound leaves the last unit for the terminating
  // zero.
  for (; line[i] != 0 && i < kInfoLineBytes - 1; ++i) wide[i] = static_cast<unsigned char>(line[i]);
  wide[i] = 0;
  // Sent as plain text and not as a format, so a percent sign in a file name is not taken for a
  // conversion.
  Heap_WriteLog(HeapLog_Text, wide);
}

void Diag_WriteInfoLine(const MemTag* tag) {
  char line[kInfoLineBytes];
  if (Diag_FormatInfoLine(tag, line)) Diag_WriteAscii(line);
}

// A failed check: the message (with its line break) and, when a tag is
// given, its information line are built while the heap is still locked; the
// lock is left before they go to the log, so that the log (which takes the
// allocator's lock) never waits while this heap's lock is held; then the
// process stops.
[[noreturn]] void Diag_Fail(HeapState* heap, const MemTag* tag, const char16_t* format, ...) {
  // The checks call this with the heap's lock held and have no return behind the call: they rely
  // on control not coming back, for instance where the next statement would use what has just been
  // found bad.
  char16_t message[kMessageUnits];
  message[0] = 0;
  va_list args;
  va_start(args, format);
  Text_VFormat(KV_ENCODING_UTF16LE, 1, KV_ENCODING_SHIFTJIS, KV_ENCODING_UTF16LE, message, kMessageUnits, format, args);
  va_end(args);
  // The append takes the buffer's size in bytes, hence sizeof and not kMessageUnits.
  Text_AppendSized(KV_ENCODING_UTF16LE, message, sizeof message, u"\n");
  char line[kInfoLineBytes];
  // The tag is read for the last time here. Once the lock is left, another thread may free or
  // merge the block, so only the finished copy in line is used below.
  bool info = tag != nullptr && Diag_FormatInfoLine(tag, line);
  LeaveLock(&heap->Lock);
  Heap_WriteLog(HeapLog_Text, message);
  if (info) Diag_WriteAscii(line);
  Heap_Stop();
}

bool Diag_IsRegionOf(const HeapState* heap, const HeapMemInfo* region) {
  // Compares addresses without reading through region, so a damaged UseHeapMem in a tag is
  // detected instead of followed. Null is in no list and gives false.
  for (const HeapMemInfo* r = heap->FirstHeapMem; r != nullptr; r = r->Next) {
    if (r == region) return true;
  }
  return false;
}

// [address, address + size) lies in the tag area of the tag's region.
bool Diag_InTagArea(const HeapState* heap, const MemTag* tag, uintptr_t address, uint64_t size) {
  const HeapMemInfo* region = tag->UseHeapMem;
  // Must come before the region's fields are read, since the pointer comes from a tag that may be
  // damaged.
  if (!Diag_IsRegionOf(heap, region)) return false;
  uintptr_t start = Addr(region->TagAreaAddress);
  uintptr_t end = start + region->TagAreaSize;
  // Comparing size with the room left avoids address + size, which could wrap around for a damaged
  // size. In an area from 0x1000 to 0x2000, address 0x1F00 passes with size 0x100 and fails with
  // 0x101.
  return address >= start && address < end && size <= end - address;
}

// The information line's block: the tag itself with separate tags, its user
// address with tags in front. The check always has the tag at hand.
void Diag_CheckTagPlaces(HeapState* heap) {
  const bool separate = heap->UseSeparateInfo != 0;
  for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
    // The magic comes first because the other fields mean nothing without it; for the same reason
    // no tag is passed on for an information line.
    if (!Heap_HasMagic(tag)) {
      Diag_Fail(heap, nullptr,
                u"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                u"メモリが破壊されています");
    }
    if (separate) {
      if (!Diag_InTagArea(heap, tag, Addr(tag->AllocAddress), tag->Size)) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = "
                  u"TRUE");
      }
    } else {
      // A block with its tag in front can't be smaller than the tag and its two guards, even when
      // it holds no user bytes.
      if (tag->Size < kTagSize + 2 * kGuardSize || !Diag_InTagArea(heap, tag, Addr(tag), tag->Size)) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = "
                  u"FALSE");
      }
      // Only after size and range have passed: the rear guard is found at the end of the block, so
      // a wrong Size would lead the comparison out of the region.
      if (!Heap_VerifyGuards(tag)) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられ"
                  u"ます");
      }
    }
  }
  // A second walk, so that a misplaced or overwritten tag anywhere in the list is reported before
  // a misaligned one.
  for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
    // With separate tags the start of the range must be a multiple of 16, not the tag record,
    // which lies in an array of its own. The 16 holds whatever the heap's own alignment is.
    if (separate ? Addr(tag->AllocAddress) % 16 != 0 : Addr(tag) % 16 != 0) {
      Diag_Fail(heap, tag,
                separate ? u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE"
                         : u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE");
    }
  }
}

void Diag_CheckTotals(HeapState* heap) {
  // Three sums must agree: the sizes in the tag list, the two running totals and the tag areas of
  // the regions. Blocks thus fill the areas without a gap: an area of 4096 bytes may hold 1024
  // used and 3072 free, but not 3056 free.
  uint64_t total = 0;
  for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) total += tag->Size;
  uint64_t counted = heap->TotalUseSize + heap->TotalFreeSize;
  if (total != counted) {
    Diag_Fail(heap, nullptr,
              u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + "
              u"Heap->TotalFreeSize ):%lld",
              static_cast<long long>(total), static_cast<long long>(counted));
  }
  uint64_t areas = 0;
  for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr; region = region->Next) {
    areas += region->TagAreaSize;
  }
  if (total != areas) {
    Diag_Fail(heap, nullptr, u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
              static_cast<long long>(total), static_cast<long long>(areas));
  }
}

void Diag_CheckLinks(HeapState* heap) {
  const bool separate = heap->UseSeparateInfo != 0;
  for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
    // The list of all tags runs across regions, so a neighbour in the list need not touch in
    // memory. Only a link flagged as adjacent is compared; the ends of a region carry no flag
    // there and may leave a gap.
    bool prev = (tag->Flags & KV_MEMTAG_PREV_ADJACENT) != 0 && tag->Prev != nullptr;
    bool next = (tag->Flags & KV_MEMTAG_NEXT_ADJACENT) != 0 && tag->Next != nullptr;
    if (separate) {
      // The end of the lower block must be the start of this one: a block at 0x1000 of size 0x200
      // is followed by one at 0x1200. The ranges are compared here because the tag records lie
      // apart from them.
      if (prev && Addr(tag->Prev->AllocAddress) + tag->Prev->Size != Addr(tag->AllocAddress)) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + "
                  u"MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx",
                  static_cast<unsigned long long>(Addr(tag->Prev->AllocAddress) + tag->Prev->Size),
                  static_cast<unsigned long long>(Addr(tag->AllocAddress)));
      }
      if (next && Addr(tag->Next->AllocAddress) != Addr(tag->AllocAddress) + tag->Size) {
        Diag_Fail(heap, nullptr,
                  u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x%016llx  ( "
                  u"MemTag->AllocAddress + MemTag->Size ):0x%016llx",
                  static_cast<unsigned long long>(Addr(tag->Next->AllocAddress)),
                  static_cast<unsigned long long>(Addr(tag->AllocAddress) + tag->Size));
      }
    } else {
      if (prev && Addr(tag->Prev) + tag->Prev->Size != Addr(tag)) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size "
                  u"):0x%016llx  MemTag:0x%016llx",
                  static_cast<unsigned long long>(Addr(tag->Prev) + tag->Prev->Size),
                  static_cast<unsigned long long>(Addr(tag)));
      }
      if (next && Addr(tag->Next) != Addr(tag) + tag->Size) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + "
                  u"MemTag->Size ):0x%016llx",
                  static_cast<unsigned long long>(Addr(tag->Next)), static_cast<unsigned long long>(Addr(tag) + tag->Size));
      }
    }
  }
}

void Diag_CheckFreeNeighbours(HeapState* heap) {
  for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
    // Two free blocks that touch must have been merged into one. Free blocks on either side of a
    // region border are allowed, which is why the adjacency flags are tested below.
    if (Heap_IsUsed(tag)) continue;
    if ((tag->Flags & KV_MEMTAG_PREV_ADJACENT) && tag->Prev != nullptr && !Heap_IsUsed(tag->Prev)) {
      Diag_Fail(heap, tag, u"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています");
    }
    if ((tag->Flags & KV_MEMTAG_NEXT_ADJACENT) && tag->Next != nullptr && !Heap_IsUsed(tag->Next)) {
      Diag_Fail(heap, tag, u"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています");
    }
  }
}

void Diag_CheckSpareRecords(HeapState* heap) {
  // Tags in front live inside the blocks, so there are no spare records to count.
  if (!heap->UseSeparateInfo) return;
  int tags = 0;
  // Spare tags are chained through ListNext, spare region records through Next. Of 64 tags with 10
  // in use, 54 must be found here.
  for (MemTag* tag = heap->FirstSpareTag; tag != nullptr; tag = tag->ListNext) ++tags;
  if (tags != heap->SepTagArrayLength - heap->SepTagArrayUseNum) {
    Diag_Fail(heap, nullptr,
              u"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( "
              u"Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
              tags, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
  }
  int regions = 0;
  for (HeapMemInfo* region = heap->FirstSpareHeapMem; region != nullptr; region = region->Next) ++regions;
  if (regions != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum) {
    Diag_Fail(heap, nullptr,
              u"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:%d  ( "
              u"Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
              regions, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
  }
}

void Diag_CheckUsedList(HeapState* heap) {
  int count = 0;
  uint64_t size = 0;
  for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext) {
    // Tested before the tag is counted, so that a free block in the list is reported as such and
    // not as a wrong count.
    if (!Heap_IsUsed(tag)) {
      Diag_Fail(heap, tag, u"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました");
    }
    ++count;
    size += tag->Size;
  }
  if (count != heap->UseTagNum) {
    Diag_Fail(heap, nullptr, u"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d",
              count, heap->UseTagNum);
  }
  if (size != heap->TotalUseSize) {
    Diag_Fail(heap, nullptr,
              u"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld",
              static_cast<long long>(size), static_cast<long long>(heap->TotalUseSize));
  }
}

void Diag_CheckFreeStructure(HeapState* heap) {
  int count = 0;
  uint64_t size = 0;
  // Everything but TLSF is checked as the address-ordered list; both branches fill the same count
  // and size for the comparison at the end.
  if (heap->Strategy != KV_HEAP_TLSF) {
    for (MemTag* tag = heap->FirstFreeTag; tag != nullptr; tag = tag->ListNext) {
      if (Heap_IsUsed(tag)) {
        Diag_Fail(heap, tag, u"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました");
      }
      ++count;
      size += tag->Size;
    }
  } else {
    for (int i = 0; i < KV_HEAP_TLSF_LEVELS; ++i) {
      bool level = (heap->TlsfFirstLevel >> i) & 1;
      // A first-level bit promises at least one second-level bit below it.
      if (level && heap->TlsfSecondLevel[i] == 0) {
        Diag_Fail(heap, nullptr, u"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
      }
      for (int j = 0; j < KV_HEAP_TLSF_SUBLEVELS; ++j) {
        // A second-level bit is considered only under a set first-level bit, and then its list
        // must hold a block.
        bool set = level && ((heap->TlsfSecondLevel[i] >> j) & 1);
        if (set && heap->TlsfLists[i][j] == nullptr) {
          Diag_Fail(heap, nullptr, u"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
        }
        // The list is walked whatever its bits say, so its blocks enter the totals in either case.
        for (MemTag* tag = heap->TlsfLists[i][j]; tag != nullptr; tag = tag->ListNext) {
          int msb, sli;
          // The class is worked out anew from the size and must match both the list the tag hangs
          // in and the class stored in the tag. A block whose size changed without being moved to
          // another list shows up here.
          Heap_TlsfClass(tag->Size, &msb, &sli);
          if (msb != i || sli != j) {
            Diag_Fail(heap, nullptr, u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d",
                      msb, i, sli, j);
          }
          if (tag->FLI != msb || tag->SLI != sli) {
            Diag_Fail(heap, nullptr,
                      u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  "
                      u"MemTag->SLI:%d  SLI:%d",
                      static_cast<int>(tag->FLI), msb, static_cast<int>(tag->SLI), sli);
          }
          if (Heap_IsUsed(tag)) {
            Diag_Fail(heap, tag, u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました");
          }
          ++count;
          size += tag->Size;
        }
      }
    }
  }
  if (count != heap->FreeTagNum) {
    Diag_Fail(heap, nullptr, u"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d",
              count, heap->FreeTagNum);
  }
  if (size != heap->TotalFreeSize) {
    Diag_Fail(heap, nullptr,
              u"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld",
              static_cast<long long>(size), static_cast<long long>(heap->TotalFreeSize));
  }
}

void Diag_CheckUserAddresses(HeapState* heap) {
  const bool separate = heap->UseSeparateInfo != 0;
  for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext) {
    // The zero test comes first to keep the remainder from dividing by zero; an alignment of 0 is
    // reported as a failure. With an alignment of 16, an address ending in 0x48 leaves 8 and
    // fails.
    if (heap->Aligned == 0 || Addr(tag->UserAddress) % heap->Aligned != 0) {
      Diag_Fail(heap, tag,
                u"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  "
                u"MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                static_cast<unsigned long long>(Addr(tag->UserAddress)), static_cast<unsigned>(heap->Aligned));
    }
    if (separate) {
      if (!Diag_InTagArea(heap, tag, Addr(tag->UserAddress), tag->UserSize)) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
                  u"Heap->UseSeparateInfo = TRUE");
      }
    } else {
      uintptr_t user = Addr(tag->UserAddress);
      // The user address must leave room for what lies in front of it and may not pass the block's
      // end.
      bool inside = user >= Addr(tag) + kUserOffsetMin && user <= Addr(tag) + tag->Size;
      // The order matters: the back offset is read only once the address is known to lie inside
      // this block. Going back by it must then lead to this very tag.
      if (!inside || Diag_TagOf(tag->UserAddress, 0) != tag) {
        Diag_Fail(heap, tag,
                  u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
                  u"Heap->UseSeparateInfo = FALSE");
      }
    }
  }
}

// ---------------------------------------------------------------- allocation map

// The map's fill: a filled rectangle drawn by the drawing front end once the
// graphics core runs; a test hook sees every rectangle as well.
void Diag_DrawMapRect(int x1, int y1, int x2, int y2, int red, int green, int blue) {
  if (g_mapRectHook != nullptr) g_mapRectHook(x1, y1, x2, y2, red, green, blue);
  if (GraphicsSystem.initialised) DrawRectangle(x1, y1, x2, y2, MakeScreenColor(red, green, blue), 1, 1);
}

// The draw settings the map changes, saved for the time it draws.
struct MapDrawSettings {
  // Records that Begin really changed the settings. Blend and End go by it, so without a running
  // graphics core they do nothing and a test hook still sees the rectangles.
  bool saved = false;
  int blendMode = 0, blendParam = 0, red = 0, green = 0, blue = 0;
  RECT area{};

  // Saves blend, bright and draw area, then draws into the map's area with a
  // white bright.
  void Begin(int x, int y, int width, int height) {
    if (!GraphicsSystem.initialised) return;
    saved = true;
    // The old values must be read before the first setter below overwrites them.
    GetBlending(&blendMode, &blendParam);
    GetBrightness(&red, &green, &blue);
    GetClipRect(&area);
    SetClipRect(x, y, x + width, y + height);
    SetBrightness(255, 255, 255);
  }
  void Blend(int mode) const {
    if (saved) SetBlending(mode, 255);
  }
  void End() const {
    if (!saved) return;
    SetBlending(blendMode, blendParam);
    SetBrightness(red, green, blue);
    SetClipRect(area.left, area.top, area.right, area.bottom);
  }
};

// One tag's bytes as runs of pixels, row after row, width pixels a row.
void Heap_DrawMapBlock(HeapState* heap, MemTag* tag, int x, int y, int width, float scale, int red, int green,
                       int blue) {
  // The map shows the tag areas end to end in the order of the region list, so a block's position
  // is the sum of the areas before its own plus its distance from the start of its area.
  uint64_t offset = 0;
  for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr && region != tag->UseHeapMem;
       region = region->Next) {
    offset += region->TagAreaSize;
  }
  offset += Addr(Heap_BlockStart(heap, tag)) - Addr(tag->UseHeapMem->TagAreaAddress);
  // Byte positions become pixel numbers. With a map of 100 by 50 for 40000 bytes the scale is
  // 0.125; a block at offset 10000 of size 2400 starts at pixel 1250 and covers 300, up to 1550.
  int start = static_cast<int>(static_cast<float>(offset) * scale);
  int length = static_cast<int>(static_cast<float>(tag->Size) * scale);
  // A block too small for a pixel still shows. It may share that pixel with its neighbour, where
  // the added red and green mix.
  if (length < 1) length = 1;
  int end = start + length;
  // The upper bound is rounded up to take in a partly filled last row. Pixels 1250 to 1550 at
  // width 100 give rows 12 to 15: row 12 from column 50, rows 13 and 14 whole, row 15 up to column
  // 50.
  for (int row = start / width; row < (end + width - 1) / width; ++row) {
    int rowStart = row * width;
    int left = start > rowStart ? x + (start - rowStart) : x;
    int right = end < rowStart + width ? x + (end - rowStart) : x + width;
    // The right and lower edges lie one past the last pixel, so runs that follow each other meet
    // without overlapping.
    Diag_DrawMapRect(left, y + row, right, y + row + 1, red, green, blue);
  }
}

}  // namespace

// ---------------------------------------------------------------- interface

void Heap_LogBlockInfo(void* block, int isTag) {
  if (block == nullptr) return;
  // Takes no lock, so the caller must keep the block from being freed meanwhile.
  Diag_WriteInfoLine(Diag_TagOf(block, isTag));
}

int Heap_DumpUsed(HeapState* heap) {
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  // The lock keeps the used list from changing during the walk; hidden blocks are passed over
  // without a line.
  for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext) Diag_WriteInfoLine(tag);
  LeaveLock(&heap->Lock);
  return 0;
}

int HeapErrorCheck(HeapState* heap) {
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  // Later checks read regions, neighbours and sizes through the tags, so the tags themselves must
  // have passed first. A return of 0 means that all eight checks passed, as a failure does not
  // return.
  Diag_CheckTagPlaces(heap);
  Diag_CheckTotals(heap);
  Diag_CheckLinks(heap);
  Diag_CheckFreeNeighbours(heap);
  Diag_CheckSpareRecords(heap);
  Diag_CheckUsedList(heap);
  Diag_CheckFreeStructure(heap);
  Diag_CheckUserAddresses(heap);
  LeaveLock(&heap->Lock);
  return 0;
}

// The blend mode, brightness and draw area of the graphics core are saved,
// set and restored around the drawing while the graphics core runs: a black
// box under alpha blending, then the blocks added on it.
int Heap_DrawMap(HeapState* heap, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return 0;  // a map without pixels has no rows
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  uint64_t total = heap->TotalUseSize + heap->TotalFreeSize;
  // A heap without memory has nothing to draw, and the scale below would divide by zero.
  if (total != 0) {
    MapDrawSettings settings;
    settings.Begin(x, y, width, height);
    // Pixels per byte: the whole map stands for all used and free bytes together.
    float scale = static_cast<float>(width) * static_cast<float>(height) / static_cast<float>(total);
    settings.Blend(1);
    Diag_DrawMapRect(x, y, x + width, y + height, 0, 0, 0);
    settings.Blend(2);
    for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next) {
      bool used = Heap_IsUsed(tag);
      // Used blocks are red, free ones green.
      Heap_DrawMapBlock(heap, tag, x, y, width, scale, used ? 255 : 0, used ? 0 : 255, 0);
    }
    settings.End();
  }
  LeaveLock(&heap->Lock);
  return 0;
}

HeapMapRectHook Heap_SetMapRectHook(HeapMapRectHook hook) {
  HeapMapRectHook previous = g_mapRectHook;
  g_mapRectHook = hook;
  // Handing back the former hook lets a test put it back afterwards; null turns the hook off.
  return previous;
}
