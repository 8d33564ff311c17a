// Korvan: font data files ("FNTF"): the reader that makes a font of a file
// image, the loads from a path or from memory (at once or on a load worker),
// and the glyph source that the glyph cache reads a data-file font's
// characters from.
//
// A file image is untrusted: every count, offset and size is checked against
// the image in 64-bit arithmetic before it is used.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvArchive_Codec.h"
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvFont.h"
#include "KvGraphicsInternal.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

constexpr uint64_t kPrefix = 24;          // magic, version, sizes
// Offsets here count from the start of the rebuilt block, prefix included. A version-0 block holds
// its records at 368 and its format byte at 300; after the 44-byte gap is inserted at 300 they
// land on 412 and 344, so the rest of the reader knows one layout.
constexpr uint64_t kRecordsAt = 412;      // version-1 layout
constexpr uint64_t kV0Gap = 44;           // kerning count and reserved metrics
constexpr uint64_t kRecordSize = 32;
// The face name takes the bytes from 24 up to here: 128 UTF-16 units, 24 + 256 = 280.
constexpr uint64_t kMetricsAt = 280;
constexpr uint64_t kFormatAt = 344;
// Cells larger than this are refused: no real font needs them, and the
// cache would be allocated from the file's claim.
constexpr int kCellMax = 1024;

// Values are put together byte by byte, so a field may sit at an odd address and the result does
// not depend on the byte order of the machine.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The fields of one glyph record.
struct GlyphRecord {
  // A record fills 32 bytes in the file, of which ReadRecord takes the first 24; byte 5 and the
  // last 8 are not read.
  uint32_t code;
  int packed;
  int16_t drawX, drawY, advance;
  uint16_t width, height;
  // offset counts from the start of the bitmap area, not of the file. rowBytes is the length of
  // one unpacked row and may exceed what the width needs.
  uint32_t offset, rowBytes;
};

GlyphRecord ReadRecord(const uint8_t* p) {
  GlyphRecord r;
  r.code = U32(p);
  // Just the value 1 means packed; anything else in this byte is read as a raw bitmap.
  r.packed = p[4] == 1;
  r.drawX = static_cast<int16_t>(U16(p + 6));
  r.drawY = static_cast<int16_t>(U16(p + 8));
  r.advance = static_cast<int16_t>(U16(p + 10));
  r.width = U16(p + 12);
  r.height = U16(p + 14);
  r.offset = U32(p + 16);
  r.rowBytes = U32(p + 20);
  return r;
}

// Rounds a row up to whole bytes: 5 pixels take 3 bytes at 4 bits, 9 pixels take 2 bytes at one
// bit. Any value of bits other than 8 and 4 counts as one bit per pixel, which is how the 0 of
// format 0 works.
uint64_t MinRowBytes(int bits, uint64_t width) {
  return bits == 8 ? width : bits == 4 ? (width + 1) / 2 : (width + 7) / 8;
}

// Checks one record's bitmap against the bitmap area; the unpacked size of a
// packed bitmap goes to *unpacked (0 for a raw one).
bool BitmapFits(const GlyphRecord& r, int bits, const uint8_t* area, uint64_t areaSize, uint64_t room,
                uint64_t* unpacked) {
  *unpacked = 0;
  if (r.rowBytes < MinRowBytes(bits, r.width)) return false;
  // A 32-bit row length times a 16-bit height fits in 48 bits, so the product cannot wrap.
  const uint64_t bytes = static_cast<uint64_t>(r.rowBytes) * r.height;
  // A glyph without pixels, such as a space, passes whatever its offset says, because
  // FontFile_CacheGlyph hands on a null bitmap for it.
  if (bytes == 0) return true;
  // This test has to come before the subtraction, which would wrap to a huge unsigned number for
  // an offset behind the area.
  if (r.offset > areaSize) return false;
  const uint64_t left = areaSize - r.offset;
  if (!r.packed) return bytes <= left;
  if (left < KV_ARCHIVE_LZ_HEADER_SIZE) return false;
  // A packed block starts with its unpacked size at 0 and its packed size at 4, the latter
  // counting the block's own header.
  const uint8_t* block = area + r.offset;
  const uint64_t packedSize = U32(block + 4);
  const uint64_t size = U32(block);
  if (packedSize < KV_ARCHIVE_LZ_HEADER_SIZE || packedSize > left) return false;
  // FontFile_CacheGlyph unpacks without passing a destination size, so the size the block declares
  // is tied here to the record's rows and to the room given in the file prefix.
  if (size != bytes || size > room) return false;
  *unpacked = size;
  return true;
}

// Runs on the load worker. The arguments must be taken out in the order in which
// Font_LoadFileWithParams packs them: params, handle, path, edge size. A change to one side needs
// the same change to the other.
int LoadFileJob(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  FontCreateParams params;
  std::memcpy(&params, UnpackLoadArgStruct(area, &cursor), sizeof params);
  const int handle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* path = UnpackLoadArgString(area, &cursor);
  const int edgeSize = UnpackLoadArgInt(area, &cursor);
  return Font_FinishLoadJob(handle, Font_LoadFileCore(&params, handle, path, edgeSize, 1));
}

// The counterpart of the packing in Font_LoadMemoryWithParams, with the same rule on order. What
// arrives is the caller's image pointer, not a copy of the bytes.
int LoadMemoryJob(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  FontCreateParams params;
  std::memcpy(&params, UnpackLoadArgStruct(area, &cursor), sizeof params);
  const int handle = UnpackLoadArgInt(area, &cursor);
  const void* image = UnpackLoadArgPointer(area, &cursor);
  const int size = UnpackLoadArgInt(area, &cursor);
  const int edgeSize = UnpackLoadArgInt(area, &cursor);
  return Font_FinishLoadJob(handle, Font_ReadDataFile(&params, handle, image, size, edgeSize, 1));
}

// Queues a load job on `handle`: `pack` writes the job's arguments (with a
// null area it only counts). Returns the handle, or -1 after deleting it.
template <typename Pack>
int QueueLoad(int handle, int (*job)(LoadRequest*), Pack pack) {
  // pack runs twice with the same steps: first with a null area to add up the bytes, then into the
  // allocated request. It must therefore pack the same arguments both times.
  int32_t bytes = 0;
  pack(nullptr, &bytes);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (request == nullptr) {
    // The handle was made by the caller for this load alone, so both failure paths delete it here
    // and the caller just passes on the -1.
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  int32_t cursor = 0;
  pack(GetLoadRequestArgs(request), &cursor);
  request->Process = job;
  if (QueueHandleLoadRequest(handle, request) != 0) {
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  return handle;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

int Font_ReadDataFile(const FontCreateParams* params, int handle, const void* imageIn, int sizeIn, int edgeSize,
                      int async) {
  // The worker path looks the handle up without the font check, so the handle's kind is tested
  // separately on the next line.
  FontHandleData* font = async ? reinterpret_cast<FontHandleData*>(LookupHandle(handle)) : Font_CheckHandle(handle);
  if (font == nullptr || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_FONT) return -1;
  const uint8_t* image = static_cast<const uint8_t*>(imageIn);
  // The comparison is signed, so a negative size is refused here too, before it is cast to
  // unsigned.
  if (image == nullptr || sizeIn < static_cast<int>(kPrefix)) return -1;
  const uint64_t size = static_cast<uint64_t>(sizeIn);
  if (std::memcmp(image, "FNTF", 4) != 0) return -1;
  const int version = U16(image + 4);
  if (version > 1) return -1;
  font->dataFile = 1;
  // From here on the font may own memory, and every failure has to leave through this lambda. All
  // the pointers it clears aim into fileImage or fileTables, so they must go together with those
  // two blocks or they would dangle.
  auto fail = [&]() {
    FontWin_ReleaseOnError(font);
    if (font->fileImage != nullptr) KV_FREE(font->fileImage);
    if (font->fileTables != nullptr) KV_FREE(font->fileTables);
    font->fileImage = font->fileTables = nullptr;
    font->fileHeader = nullptr;
    font->fileRecords = font->fileBitmaps = nullptr;
    font->fileCodeMap = font->fileWideList = nullptr;
    font->fileUnpackRoom = nullptr;
    font->kerning = nullptr;
    return -1;
  };
  // The packed header block and the bitmap area behind it.
  const uint64_t areaAt = U32(image + 8);
  // The packed header block lies between the 24-byte prefix and the bitmap area, so the area's
  // start also gives the packed length. An area starting exactly at the end of the file is allowed
  // and is simply empty.
  if (areaAt < kPrefix + KV_ARCHIVE_LZ_HEADER_SIZE || areaAt > size) return fail();
  const uint64_t packedAvailable = areaAt - kPrefix;
  // With a null destination the call is used for the unpacked size alone. The size is held against
  // the bound for this much packed input before it decides an allocation.
  const int64_t unpacked = Archive_LzUnpackSized(image + kPrefix, packedAvailable, nullptr, UINT64_MAX);
  if (unpacked < 0 || static_cast<uint64_t>(unpacked) > Archive_LzUnpackBound(packedAvailable)) return fail();
  const uint64_t e = static_cast<uint64_t>(unpacked);
  // Version 0 gains the 44 bytes at 300 only when its block reaches there.
  const bool move = version == 0 && kPrefix + e >= 300;
  // For example, a version-0 file with one record and no kerning unpacks to 376 bytes: 24 + 376 =
  // 400, and with the gap 444, which is 412 plus one record of 32.
  const uint64_t blockSize = kPrefix + e + (move ? kV0Gap : 0);
  // One allocation holds the file copy and, behind it, the unpacked header block. The copy's
  // length is rounded up to a multiple of 16 so the block keeps the allocation's alignment: 1000
  // bytes become 1008.
  const uint64_t copyBytes = (size + 15) / 16 * 16;
  font->fileImage = KV_ALLOC(copyBytes + blockSize);
  if (font->fileImage == nullptr) return fail();
  uint8_t* copy = static_cast<uint8_t*>(font->fileImage);
  std::memcpy(copy, image, size);
  uint8_t* block = copy + copyBytes;
  // The second pass must give the same length as the first; otherwise part of the block would stay
  // uninitialised.
  if (Archive_LzUnpackSized(copy + kPrefix, packedAvailable, block + kPrefix, e) != static_cast<int64_t>(e))
    return fail();
  std::memcpy(block, image, kPrefix);
  if (move) {
    // Source and destination overlap once the tail is longer than the gap, so this must be a
    // memmove. The gap is zeroed afterwards, as it still holds old tail bytes.
    std::memmove(block + 300 + kV0Gap, block + 300, kPrefix + e - 300);
    std::memset(block + 300, 0, kV0Gap);
  }
  // The fixed header must be whole, and the records and the kerning table
  // must lie inside the block.
  if (blockSize < kRecordsAt) return fail();
  // The count is a 32-bit value held in 64 bits, so multiplying it by the record size below cannot
  // overflow.
  const uint64_t count = U32(block + 16);
  FontMetrics metrics;
  std::memcpy(&metrics, block + kMetricsAt, sizeof metrics);
  const uint64_t recordsEnd = kRecordsAt + count * kRecordSize;
  if (count > blockSize / kRecordSize || recordsEnd > blockSize) return fail();
  const uint64_t kerningCount = metrics.kerningCount;
  // Dividing the space that is left, rather than multiplying the count, keeps the test free of
  // overflow. recordsEnd is already known to lie within the block, so the subtraction cannot wrap.
  if (kerningCount > (blockSize - recordsEnd) / sizeof(KerningPair)) return fail();
  const int format = block[kFormatAt];
  // Format 1 is 4 bits, format 2 is 8 bits. Format 0 and any unknown format give 0, which is
  // handled as one bit per pixel.
  const int bits = format == 1 ? 4 : format == 2 ? 8 : 0;
  const int edge = edgeSize < 0 ? 0 : edgeSize;
  // The edge widens a glyph on both sides: a width of 1000 with an edge of 12 makes 1024 and
  // passes, an edge of 13 makes 1026 and is refused.
  if (metrics.maxWidth + 2 * edge > kCellMax || metrics.height + 2 * edge > kCellMax) return fail();
  // Every bitmap inside the bitmap area; packed ones within the unpack room.
  const uint8_t* records = block + kRecordsAt;
  const uint8_t* area = copy + areaAt;
  const uint64_t areaSize = size - areaAt;
  // The room named in the prefix is just an upper limit for each packed glyph. The memory itself
  // is sized by roomNeeded, the largest packed glyph found in the records.
  const uint64_t room = U32(block + 12);
  uint64_t wideCount = 0, roomNeeded = 0;
  for (uint64_t i = 0; i < count; i++) {
    const GlyphRecord r = ReadRecord(records + i * kRecordSize);
    uint64_t need = 0;
    if (!BitmapFits(r, bits, area, areaSize, room, &need)) return fail();
    if (need > roomNeeded) roomNeeded = need;
    // Counted from the records themselves; the count the prefix carries at offset 20 is not used.
    // The filling loop below applies the same split at 0x10000, so the wide list is exactly long
    // enough.
    if (r.code >= 0x10000) wideCount++;
  }
  // Three tables share one allocation: a pointer for each code below 0x10000, then the pointers
  // for the higher codes, then the unpack room. The pointers come first so that they stay aligned
  // whatever size the room has.
  const uint64_t tableBytes = 65536 * sizeof(void*) + wideCount * sizeof(void*) + roomNeeded;
  font->fileTables = KV_ALLOC(tableBytes > 0 ? tableBytes : 1);
  if (font->fileTables == nullptr) return fail();
  font->fileSize = sizeIn;
  font->fileHeader = block;
  font->fileRecords = records;
  font->fileBitmaps = area;
  font->fileCodeMap = static_cast<const uint8_t**>(font->fileTables);
  font->fileWideList = font->fileCodeMap + 65536;
  font->fileUnpackRoom = reinterpret_cast<uint8_t*>(font->fileWideList + wideCount);
  // The table is used in place inside the block, so it lives as long as fileImage. Without pairs
  // the pointer is null.
  font->kerning = kerningCount > 0 ? reinterpret_cast<const KerningPair*>(block + recordsEnd) : nullptr;
  // Stored bits and the font type by the bitmap format.
  font->fileBits = bits;
  // Rows go by bitmap format, columns by whether an edge was asked for.
  static const int kTypes[3][2] = {{KV_FONTTYPE_NORMAL, KV_FONTTYPE_EDGE},
                                   {KV_FONTTYPE_ANTIALIASING_4X4, KV_FONTTYPE_ANTIALIASING_EDGE_4X4},
                                   {KV_FONTTYPE_ANTIALIASING_8X8, KV_FONTTYPE_ANTIALIASING_EDGE_8X8}};
  font->type = format <= 2 ? kTypes[format][edge > 0 ? 1 : 0] : 0;
  // A null entry is how FontFile_CacheGlyph recognises a code the file does not have, so the map
  // has to be cleared before it is filled.
  std::memset(font->fileCodeMap, 0, 65536 * sizeof(void*));
  font->fileWideCount = 0;
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* record = records + i * kRecordSize;
    // If a code occurs twice, the last record wins below 0x10000, because it overwrites the map
    // entry. Above that both are listed, and the search in FontFile_CacheGlyph stops at the first.
    const uint32_t code = U32(record);
    if (code < 0x10000)
      font->fileCodeMap[code] = record;
    else
      font->fileWideList[font->fileWideCount++] = record;
  }
  font->metrics = metrics;
  font->edgeSize = edge;
  font->spacing = 0;
  font->lineSpacingSet = 0;
  font->lineSpacing = 0;
  font->textEncoding = -1;
  font->params = *params;
  // Face name: UTF-16LE, at most 127 units and the terminator.
  int units = 0;
  // The last unit read ends at 24 + 127 * 2 = 278, so the name never runs into the metrics at 280
  // even when it has no terminator.
  for (; units < 127; units++) {
    const WCHAR c = static_cast<WCHAR>(U16(block + 24 + units * 2));
    if (c == 0) break;
    font->faceNameW[units] = c;
  }
  font->faceNameW[units] = 0;
  Text_Convert(font->faceNameW, -1, KV_ENCODING_UTF16LE, font->faceName, sizeof font->faceName, GetNarrowEncoding());
  font->lostFlag = nullptr;
  // An edge of up to 4 needs no kernel here. This step and the two after it can still fail with
  // the tables already in place, which is why they go through fail as well.
  if (edge > 4 && Font_MakeEdgeKernel(font) != 0) return fail();
  if (FontWin_CreateFont(params, font, 0) != 0) return fail();
  if (Font_SetupGlyphCache(params, font, async) != 0) return fail();
  return 0;
}

// The glyph source of a data-file font: 0 stored, 1 not in the file, -1 when
// its bitmap does not unpack.
int FontFile_CacheGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector,
                        int recordDirty) {
  // The file keeps no variants by selector, so a code with a selector is reported as not in the
  // file.
  if (selector != 0) return 1;
  const uint8_t* record = nullptr;
  if (code < 0x10000) {
    record = font->fileCodeMap[code];
  } else {
    // Higher codes are searched one after another, so each lookup costs time in proportion to the
    // number of such glyphs.
    for (int i = 0; i < font->fileWideCount && record == nullptr; i++)
      if (U32(font->fileWideList[i]) == code) record = font->fileWideList[i];
  }
  if (record == nullptr) return 1;
  // No bounds are tested here: Font_ReadDataFile refuses the whole file unless the bitmap of each
  // record passes BitmapFits.
  const GlyphRecord r = ReadRecord(record);
  const uint8_t* pixels = font->fileBitmaps + r.offset;
  const uint64_t bytes = static_cast<uint64_t>(r.rowBytes) * r.height;
  if (r.packed && bytes > 0) {
    // The room is shared by all packed glyphs of the font and is overwritten by the next one, so
    // the pixels have to be stored before another glyph is unpacked.
    if (LzUnpack(pixels, font->fileUnpackRoom) != static_cast<int64_t>(bytes)) return -1;
    pixels = font->fileUnpackRoom;
  }
  // An empty glyph still goes to Font_StoreGlyph, because its advance is needed for the layout.
  if (bytes == 0) pixels = nullptr;
  return Font_StoreGlyph(font, entry, code, 0, 0, font->fileBits, pixels, r.width, r.height,
                         static_cast<int>(r.rowBytes), r.drawX, r.drawY, r.advance, recordDirty) < 0
             ? -1
             : 0;
}

// ---------------------------------------------------------------------------
// Loading

int Font_LoadFileCore(const FontCreateParams* params, int handle, const WCHAR* path, int edgeSize, int async) {
  if ((async ? LookupHandle(handle) : reinterpret_cast<HandleHeader*>(Font_CheckHandle(handle))) == nullptr)
    return -1;
  const uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (stream == 0) {
    LogPrintfWide(u"Font Data File Open Error : %s\n", path);
    return -1;
  }
  PathStream_Seek(stream, 0, SEEK_END);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, SEEK_SET);
  // Font_ReadDataFile takes the size as an int, so an empty file or one above INT32_MAX gets no
  // buffer and leaves through the same branch as a failed allocation.
  void* image = size > 0 && size <= INT32_MAX ? KV_ALLOC(static_cast<uint64_t>(size)) : nullptr;
  if (image == nullptr) {
    LogPrintfWide(u"Font Data File Load : Memory Alloc Error : %s\n", path);
    PathStream_Close(stream);
    return -1;
  }
  const uint64_t read = PathStream_Read(image, 1, static_cast<uint64_t>(size), stream);
  PathStream_Close(stream);
  // A short read counts as a failure and the partial image is not parsed.
  const int result = read == static_cast<uint64_t>(size)
                         ? Font_ReadDataFile(params, handle, image, static_cast<int>(size), edgeSize, async)
                         : -1;
  // The buffer can go at once, whether the load worked or not, since Font_ReadDataFile works on
  // its own copy.
  KV_FREE(image);
  return result;
}

int Font_LoadFileWithParams(const FontCreateParams* params, const WCHAR* path, int edgeSize, int async) {
  Graphics_ShellWaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_FONT, 0, -1);
  if (handle < 0) return -1;
  // In async mode the handle is returned as soon as the job is queued. A file that later turns out
  // bad does not show in this return value; the job's result goes to Font_FinishLoadJob.
  if (async) {
    return QueueLoad(handle, LoadFileJob, [&](void* area, int32_t* cursor) {
      PackLoadArgStruct(area, cursor, params, sizeof *params);
      PackLoadArgInt(area, cursor, handle);
      PackLoadArgString(area, cursor, path);
      PackLoadArgInt(area, cursor, edgeSize);
    });
  }
  if (Font_LoadFileCore(params, handle, path, edgeSize, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// reuse is passed to NewHandle, where the other loads give -1. A failed load deletes the handle in
// that case too.
int Font_LoadMemoryWithParams(const FontCreateParams* params, const void* image, int size, int edgeSize, int reuse,
                              int async) {
  Graphics_ShellWaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_FONT, 0, reuse);
  if (handle < 0) return -1;
  if (async) {
    return QueueLoad(handle, LoadMemoryJob, [&](void* area, int32_t* cursor) {
      PackLoadArgStruct(area, cursor, params, sizeof *params);
      PackLoadArgInt(area, cursor, handle);
      // The pointer is packed without a length, so the bytes stay with the caller. The image must
      // remain valid and unchanged until the job has run.
      PackLoadArgPointer(area, cursor, image);
      PackLoadArgInt(area, cursor, size);
      PackLoadArgInt(area, cursor, edgeSize);
    });
  }
  if (Font_ReadDataFile(params, handle, image, size, edgeSize, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

int LoadFontDataW(const WCHAR* path, int edgeSize) {
  FontCreateParams params;
  Font_InitCreateParams(&params);
  return Font_LoadFileWithParams(&params, path, edgeSize, IsAsyncLoadMode());
}

int LoadFontDataN(const char* path, int64_t length, int edgeSize) {
  if (path == nullptr) return -1;
  FontWideText wide;
  if (Font_NarrowToWide(&wide, path, length, GetNarrowEncoding()) < 0) return -1;
  const int result = LoadFontDataW(wide.text, edgeSize);
  Font_FreeWide(&wide);
  return result;
}

int LoadFontData(const char* path, int edgeSize) { return LoadFontDataN(path, -1, edgeSize); }

int LoadFontDataFromMemory(const void* image, int size, int edgeSize) {
  FontCreateParams params;
  Font_InitCreateParams(&params);
  return Font_LoadMemoryWithParams(&params, image, size, edgeSize, -1, IsAsyncLoadMode());
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Both the first size of the bitmap buffer and the spare space added each time it has to grow.
constexpr uint64_t kBitmapRoom = 0x2000000;  // 32 MiB

// Stores the low 16 bits, low byte first, to match U16: 0x1234 becomes 34 12. Higher bits are
// dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The codes a file stores: the characters of a text (first-seen order, each
// once), or 1-65,535. Null when the memory cannot be had.
uint32_t* CodesToStore(const char* chars, int encoding, int* count) {
  if (chars == nullptr) {
    uint32_t* codes = static_cast<uint32_t*>(KV_ALLOC(65535 * sizeof(uint32_t)));
    if (codes == nullptr) return nullptr;
    // Code 0 is left out, since it ends a text.
    for (uint32_t c = 1; c <= 65535; c++) codes[c - 1] = c;
    *count = 65535;
    return codes;
  }
  const int64_t bytes = Text_Convert(chars, -1, encoding, nullptr, 0, KV_ENCODING_UTF32LE);
  if (bytes < 0) return nullptr;
  uint32_t* codes = static_cast<uint32_t*>(KV_ALLOC(static_cast<uint64_t>(bytes) + 8));
  // One bit for each code up to 0x10FFFF, 139,264 bytes in all. Code 0x41 is bit 1 of byte 8.
  uint8_t* seen = static_cast<uint8_t*>(KV_CALLOC(0x110000 / 8));
  if (codes == nullptr || seen == nullptr) {
    if (codes != nullptr) KV_FREE(codes);
    if (seen != nullptr) KV_FREE(seen);
    return nullptr;
  }
  Text_Convert(chars, -1, encoding, codes, static_cast<uint64_t>(bytes) + 8, KV_ENCODING_UTF32LE);
  int n = 0;
  for (int64_t i = 0; i < bytes / 4 && codes[i] != 0; i++) {
    const uint32_t c = codes[i];
    if (c >= 0x110000 || (seen[c >> 3] & (1 << (c & 7)))) continue;
    seen[c >> 3] |= static_cast<uint8_t>(1 << (c & 7));
    // The list is compacted in place. n never passes i, so no code is overwritten before it has
    // been read.
    codes[n++] = c;
  }
  KV_FREE(seen);
  *count = n;
  return codes;
}

// The 0-255 coverage of a cache image pixel.
int CacheLevel(const BASEIMAGE& image, int x, int y) {
  const ColorFormat& f = image.colorFormat;
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + static_cast<int64_t>(y) * image.pitch +
                     static_cast<int64_t>(x) * f.bytesPerPixel;
  // The pixel starts at zero because the copy fills just bytesPerPixel of its four bytes.
  uint32_t pixel = 0;
  std::memcpy(&pixel, p, f.bytesPerPixel);
  // In a palette image the coverage is the alpha of the palette entry, not the index itself.
  if (f.colorDepth == 8 && f.maxPaletteIndex > 0) return f.palette[pixel & 0xFF].alpha;
  if (f.alphaMask == 0) return 0;
  const uint32_t top = f.alphaMask >> f.alphaShift;
  // Spreads the alpha range of the format over 0-255. With 4 alpha bits the top value is 15, so a
  // stored 7 becomes 7 * 255 / 15 = 119.
  return static_cast<int>(((pixel & f.alphaMask) >> f.alphaShift) * 255 / top);
}

}  // namespace

// Renders the glyphs with a temporary font, reads them back from the cells of its cache image and
// writes them as a version-1 file that Font_ReadDataFile can load. Gives 0 on success, else -1.
int WriteFontDataFile(const char* savePath, const char* face, int size, int bitDepth, int thickness, int italic,
                      int charSet, const char* chars) {
  constexpr char16_t kMsgHeader[] = u"フォントデータファイルヘッダ情報一時記憶用メモリの確保に失敗しました\n";
  constexpr char16_t kMsgImage[] = u"フォントデータ画像一時記憶用メモリの確保に失敗しました\n";
  constexpr char16_t kMsgGrow[] = u"フォントデータファイルヘッダ情報一時記憶用メモリの拡張に失敗しました\n";
  constexpr char16_t kMsgOpen[] = u"フォントデータファイルのオープンに失敗しました\n";
  if (savePath == nullptr) return -1;
  // These settings belong to the whole font system. They are changed just for the creation of the
  // temporary font and put back before its handle is tested, so a failed creation restores them
  // too.
  const int savedOff = FontSystem.textureCacheOff, saved16 = FontSystem.cache16Bit;
  const int savedCount = FontSystem.cacheCharCount, savedPremultiplied = FontSystem.premultiplied;
  FontSystem.textureCacheOff = 0;
  // Matches the batches of 16 glyphs that the loop below caches at a time.
  FontSystem.cacheCharCount = 16;
  FontSystem.premultiplied = 0;
  int type = KV_FONTTYPE_NORMAL;
  // Depths 1 and 2 use the same anti-aliased rendering and differ later in how many bits of each
  // level are kept.
  if (bitDepth == 0) {
    FontSystem.cache16Bit = 1;
  } else if (bitDepth == 1 || bitDepth == 2) {
    FontSystem.cache16Bit = 0;
    type = KV_FONTTYPE_ANTIALIASING_8X8;
  }
  const int handle = CreateFontToHandle(face, size, thickness, type, charSet, 0, italic, -1);
  FontSystem.textureCacheOff = savedOff, FontSystem.cache16Bit = saved16;
  FontSystem.cacheCharCount = savedCount, FontSystem.premultiplied = savedPremultiplied;
  if (handle < 0) return -1;
  // Everything made from here on is released by one exit.
  uint32_t* codes = nullptr;
  uint8_t *header = nullptr, *bitmaps = nullptr, *row = nullptr;
  uint32_t* stored = nullptr;  // per record: stored length
  int result = -1;
  // Runs once; a break anywhere in the body leads to the release code below with result still at
  // -1.
  do {
    FontHandleData* font = Font_CheckHandle(handle);
    const int encoding = QueryFontTextEncoding(handle);
    if (font == nullptr || encoding < 0) break;
    int count = 0;
    codes = CodesToStore(chars, encoding, &count);
    if (codes == nullptr) break;
    // The glyph pixels are read back from cache cells, so a font without a texture-mode cache
    // cannot be written.
    if (!font->cache.textureMode) break;
    // Without outlines the depth falls back to 0, which makes both the stored bits and the format
    // byte one-bit.
    if (font->platform->noOutline) bitDepth = 0;
    const int bits = bitDepth == 1 ? 4 : bitDepth == 2 ? 8 : 1;
    const uint64_t kerning = font->kerning != nullptr ? font->metrics.kerningCount : 0;
    const uint64_t headerBytes = 412 + 32 * static_cast<uint64_t>(count) + 16 * kerning;
    // The buffer holds the plain header first and its packed copy behind it, with twice the plain
    // size plus some spare for the packing. Ten characters without kerning need 412 + 320 = 732
    // bytes for the plain part.
    header = static_cast<uint8_t*>(KV_CALLOC(3 * headerBytes + KV_ARCHIVE_LZ_HEADER_SIZE + 64));
    uint64_t bitmapSize = kBitmapRoom;
    bitmaps = static_cast<uint8_t*>(KV_CALLOC(bitmapSize));
    stored = static_cast<uint32_t*>(KV_CALLOC(static_cast<uint64_t>(count) * 4 + 4));
    if (header == nullptr || bitmaps == nullptr || stored == nullptr) {
      LogWriteUtf16(kMsgHeader);
      break;
    }
    std::memcpy(header, "FNTF", 4);
    Put16(header + 4, 1);
    FontMetrics metrics = font->metrics;
    metrics.codePage = static_cast<uint16_t>(encoding);
    metrics.kerningCount = static_cast<uint32_t>(kerning);
    std::memcpy(header + 280, &metrics, sizeof metrics);
    header[344] = static_cast<uint8_t>(bitDepth == 1 || bitDepth == 2 ? bitDepth : 0);
    // The name is cut at 127 units; the zeroed buffer supplies the terminator.
    for (int i = 0; i < 127 && font->faceNameW[i] != 0; i++) Put16(header + 24 + i * 2, font->faceNameW[i]);
    uint64_t end = 0, rowSize = 0, largest = 0;
    uint32_t records = 0, wide = 0;
    bool failed = false;
    for (int i = 0; i < count && !failed; i++) {
      // Fills the cache for the next 16 codes. Their cells must be read before the following batch
      // may replace them, so caching and reading run in step: with 20 codes, 16 are cached at i =
      // 0 and 4 at i = 16.
      if (i % 16 == 0) Font_CacheGlyphs(count - i < 16 ? count - i : 16, codes + i, nullptr, font, 0);
      FontHandleData* source = nullptr;
      // The glyph may come from another font than the one asked, so the cell is later located with
      // the image and cell size of source.
      GlyphCacheEntry* entry = Font_FindGlyph(font, codes[i], 0, &source, nullptr, nullptr, 0);
      // Codes without a glyph, or with neither size nor advance, get no record. A space keeps its
      // record for the advance, so records can end up below count but never above it.
      if (entry == nullptr || (entry->width == 0 && entry->height == 0 && entry->advance == 0)) continue;
      uint8_t* record = header + 412 + 32 * static_cast<uint64_t>(records);
      const int w = entry->width, h = entry->height;
      const uint64_t rowBytes = MinRowBytes(bits == 1 ? 0 : bits, static_cast<uint64_t>(w));
      const uint64_t raw = rowBytes * static_cast<uint64_t>(h);
      Put32(record, codes[i]);
      Put16(record + 6, static_cast<uint16_t>(entry->drawX));
      Put16(record + 8, static_cast<uint16_t>(entry->drawY));
      Put16(record + 10, static_cast<uint16_t>(entry->advance));
      Put16(record + 12, static_cast<uint16_t>(w));
      Put16(record + 14, static_cast<uint16_t>(h));
      // A provisional offset; it is replaced further down if an equal bitmap is already stored.
      Put32(record + 16, static_cast<uint32_t>(end));
      Put32(record + 20, static_cast<uint32_t>(rowBytes));
      // The glyph's pixels from its cell (one pixel in from the cell's corner).
      if (raw > rowSize) {
        // The old row is finished with, so it is freed rather than reallocated. The 32,768 spare
        // bytes keep slightly larger glyphs from allocating again.
        if (row != nullptr) KV_FREE(row);
        rowSize = raw + 32768;
        row = static_cast<uint8_t*>(KV_ALLOC(rowSize));
        if (row == nullptr) {
          LogWriteUtf16(kMsgImage);
          failed = true;
          break;
        }
      }
      // The one-bit and 4-bit cases below OR their pixels in, so leftovers of the previous glyph
      // would show through without this.
      if (raw > 0) std::memset(row, 0, raw);
      const BASEIMAGE& image = source->cache.image;
      const int cellX = entry->column * source->metrics.maxWidth + 1, cellY = entry->row * source->metrics.maxWidth + 1;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int level = CacheLevel(image, cellX + x, cellY + y);
          uint8_t* out = row + static_cast<uint64_t>(y) * rowBytes;
          if (bits == 1) {
            // The leftmost pixel is the highest bit, so x = 3 sets 0x10. Any coverage above zero
            // counts as set.
            if (level != 0) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          } else if (bits == 4) {
            // Even pixels take the high half of the byte and odd ones the low half, each keeping
            // the top 4 bits: level 200 (0xC8) gives 0xC0 or 0x0C.
            out[x >> 1] |= static_cast<uint8_t>((x & 1) ? (level >> 4) : (level & 0xF0));
          } else {
            out[x] = static_cast<uint8_t>(level);
          }
        }
      // Packed when that is smaller.
      const uint64_t room = 2 * raw > Archive_LzPackBound(raw) ? 2 * raw : Archive_LzPackBound(raw);
      // LzPack writes straight into the buffer and is given no limit, so the worst-case room must
      // be there before it is called.
      if (end + room > bitmapSize) {
        const uint64_t grown = bitmapSize + room + kBitmapRoom;
        uint8_t* bigger = static_cast<uint8_t*>(KV_REALLOC(bitmaps, grown));
        // The result is held apart so that, on failure, bitmaps still names the old block for the
        // exit to free.
        if (bigger == nullptr) {
          LogWriteUtf16(kMsgGrow);
          failed = true;
          break;
        }
        bitmaps = bigger;
        bitmapSize = grown;
      }
      uint64_t length = raw;
      const int64_t packed = raw > 0 ? LzPack(row, static_cast<uint32_t>(raw), bitmaps + end) : -1;
      // At equal size the raw form wins, and it overwrites the packed attempt at the same place.
      // largest follows packed glyphs alone, since it becomes the unpack room the reader allows.
      if (packed >= 0 && static_cast<uint64_t>(packed) < raw) {
        record[4] = 1;
        length = static_cast<uint64_t>(packed);
        if (raw > largest) largest = raw;
      } else if (raw > 0) {
        std::memcpy(bitmaps + end, row, raw);
      }
      // A bitmap equal to an earlier one (same metrics and stored bytes) is shared.
      bool shared = false;
      for (uint32_t k = 0; k < records && !shared; k++) {
        const uint8_t* other = header + 412 + 32 * static_cast<uint64_t>(k);
        // The 10 bytes from offset 6 are the draw offsets, the advance and the size. Length and
        // packed flag must match as well before the stored bytes are compared.
        if (stored[k] != length || other[4] != record[4] || std::memcmp(other + 6, record + 6, 10) != 0) continue;
        const uint32_t at = U32(other + 16);
        if (std::memcmp(bitmaps + at, bitmaps + end, length) != 0) continue;
        Put32(record + 16, at);
        shared = true;
      }
      stored[records] = static_cast<uint32_t>(length);
      // For a shared bitmap the end stays put, so the next glyph overwrites the duplicate bytes.
      if (!shared) end += length;
      records++;
      if (codes[i] >= 0x10000) wide++;
    }
    if (failed) break;
    // The kerning table after the records, then the packed header.
    uint8_t* tableAt = header + 412 + 32 * static_cast<uint64_t>(records);
    // The table goes behind the records actually written, not behind the space reserved for count,
    // because the reader looks for it right after the last record.
    if (kerning > 0) std::memcpy(tableAt, font->kerning, kerning * 16);
    // The 24-byte prefix stays unpacked and is not counted: 10 records without kerning give 412 +
    // 320 - 24 = 708 bytes.
    const uint64_t unpacked = 412 + 32 * static_cast<uint64_t>(records) + 16 * kerning - 24;
    Put32(header + 12, static_cast<uint32_t>(largest));
    Put32(header + 16, records);
    Put32(header + 20, wide);
    uint8_t* packedCopy = header + headerBytes;
    const int64_t packedSize = LzPack(header + 24, static_cast<uint32_t>(unpacked), packedCopy + 24);
    if (packedSize < 0) break;
    // The start of the bitmap area is known only after packing. It lies in the prefix, outside the
    // packed range, so it can still be filled in before the prefix is copied.
    Put32(header + 8, static_cast<uint32_t>(packedSize + 24));
    std::memcpy(packedCopy, header, 24);
    FontWideText path;
    if (Font_NarrowToWide(&path, savePath, -1, GetNarrowEncoding()) < 0) break;
    HANDLE file = OutFile_Open(path.text);
    Font_FreeWide(&path);
    if (file == nullptr) {
      LogWriteUtf16(kMsgOpen);
      break;
    }
    // The bitwise or makes both writes run, and a nonzero result from either one turns the call
    // into a failure.
    const int wrote = OutFile_Write(file, packedCopy, static_cast<uint64_t>(packedSize) + 24, nullptr) |
                      OutFile_Write(file, bitmaps, end, nullptr);
    OutFile_Close(file);
    result = wrote == 0 ? 0 : -1;
  } while (false);
  if (codes != nullptr) KV_FREE(codes);
  if (header != nullptr) KV_FREE(header);
  if (bitmaps != nullptr) KV_FREE(bitmaps);
  if (row != nullptr) KV_FREE(row);
  if (stored != nullptr) KV_FREE(stored);
  DeleteFontHandle(handle);
  return result;
}

int WriteFontDataFileN(const char* savePath, int64_t savePathLength, const char* face, int64_t faceLength, int size,
                       int bitDepth, int thickness, int italic, int charSet, const char* chars, int64_t charsLength) {
  // Each text copied into a terminated buffer.
  auto copy = [](const char* text, int64_t length) -> char* {
    // A null text stays null, since a null chars has its own meaning: store the codes 1-65,535.
    if (text == nullptr) return nullptr;
    if (length < 0) length = static_cast<int64_t>(std::strlen(text));
    char* out = static_cast<char*>(KV_ALLOC(static_cast<uint64_t>(length) + 4));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text, static_cast<size_t>(length));
    // Four zero bytes end the text for encodings with units of up to 4 bytes.
    std::memset(out + length, 0, 4);
    return out;
  };
  char* path = copy(savePath, savePathLength);
  char* faceCopy = copy(face, faceLength);
  char* charsCopy = copy(chars, charsLength);
  int result = -1;
  // A copy that is null although its text was not means the allocation failed. Going on would lose
  // the difference: a lost chars copy would write the full code range instead of the requested
  // characters.
  if ((savePath == nullptr || path != nullptr) && (face == nullptr || faceCopy != nullptr) &&
      (chars == nullptr || charsCopy != nullptr))
    result = WriteFontDataFile(path, faceCopy, size, bitDepth, thickness, italic, charSet, charsCopy);
  for (char* p : {path, faceCopy, charsCopy})
    if (p != nullptr) KV_FREE(p);
  return result;
}
