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
constexpr uint64_t kRecordsAt = 412;      // version-1 layout
constexpr uint64_t kV0Gap = 44;           // kerning count and reserved metrics
constexpr uint64_t kRecordSize = 32;
constexpr uint64_t kMetricsAt = 280;
constexpr uint64_t kFormatAt = 344;
// Cells larger than this are refused: no real font needs them, and the
// cache would be allocated from the file's claim.
constexpr int kCellMax = 1024;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The fields of one glyph record.
struct GlyphRecord {
  uint32_t code;
  int packed;
  int16_t drawX, drawY, advance;
  uint16_t width, height;
  uint32_t offset, rowBytes;
};

GlyphRecord ReadRecord(const uint8_t* p) {
  GlyphRecord r;
  r.code = U32(p);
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

uint64_t MinRowBytes(int bits, uint64_t width) {
  return bits == 8 ? width : bits == 4 ? (width + 1) / 2 : (width + 7) / 8;
}

// Checks one record's bitmap against the bitmap area; the unpacked size of a
// packed bitmap goes to *unpacked (0 for a raw one).
bool BitmapFits(const GlyphRecord& r, int bits, const uint8_t* area, uint64_t areaSize, uint64_t room,
                uint64_t* unpacked) {
  *unpacked = 0;
  if (r.rowBytes < MinRowBytes(bits, r.width)) return false;
  const uint64_t bytes = static_cast<uint64_t>(r.rowBytes) * r.height;
  if (bytes == 0) return true;
  if (r.offset > areaSize) return false;
  const uint64_t left = areaSize - r.offset;
  if (!r.packed) return bytes <= left;
  if (left < KV_ARCHIVE_LZ_HEADER_SIZE) return false;
  const uint8_t* block = area + r.offset;
  const uint64_t packedSize = U32(block + 4);
  const uint64_t size = U32(block);
  if (packedSize < KV_ARCHIVE_LZ_HEADER_SIZE || packedSize > left) return false;
  if (size != bytes || size > room) return false;
  *unpacked = size;
  return true;
}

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
  int32_t bytes = 0;
  pack(nullptr, &bytes);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (request == nullptr) {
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
  FontHandleData* font = async ? reinterpret_cast<FontHandleData*>(LookupHandle(handle)) : Font_CheckHandle(handle);
  if (font == nullptr || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_FONT) return -1;
  const uint8_t* image = static_cast<const uint8_t*>(imageIn);
  if (image == nullptr || sizeIn < static_cast<int>(kPrefix)) return -1;
  const uint64_t size = static_cast<uint64_t>(sizeIn);
  if (std::memcmp(image, "FNTF", 4) != 0) return -1;
  const int version = U16(image + 4);
  if (version > 1) return -1;
  font->dataFile = 1;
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
  if (areaAt < kPrefix + KV_ARCHIVE_LZ_HEADER_SIZE || areaAt > size) return fail();
  const uint64_t packedAvailable = areaAt - kPrefix;
  const int64_t unpacked = Archive_LzUnpackSized(image + kPrefix, packedAvailable, nullptr, UINT64_MAX);
  if (unpacked < 0 || static_cast<uint64_t>(unpacked) > Archive_LzUnpackBound(packedAvailable)) return fail();
  const uint64_t e = static_cast<uint64_t>(unpacked);
  // Version 0 gains the 44 bytes at 300 only when its block reaches there.
  const bool move = version == 0 && kPrefix + e >= 300;
  const uint64_t blockSize = kPrefix + e + (move ? kV0Gap : 0);
  const uint64_t copyBytes = (size + 15) / 16 * 16;
  font->fileImage = KV_ALLOC(copyBytes + blockSize);
  if (font->fileImage == nullptr) return fail();
  uint8_t* copy = static_cast<uint8_t*>(font->fileImage);
  std::memcpy(copy, image, size);
  uint8_t* block = copy + copyBytes;
  if (Archive_LzUnpackSized(copy + kPrefix, packedAvailable, block + kPrefix, e) != static_cast<int64_t>(e))
    return fail();
  std::memcpy(block, image, kPrefix);
  if (move) {
    std::memmove(block + 300 + kV0Gap, block + 300, kPrefix + e - 300);
    std::memset(block + 300, 0, kV0Gap);
  }
  // The fixed header must be whole, and the records and the kerning table
  // must lie inside the block.
  if (blockSize < kRecordsAt) return fail();
  const uint64_t count = U32(block + 16);
  FontMetrics metrics;
  std::memcpy(&metrics, block + kMetricsAt, sizeof metrics);
  const uint64_t recordsEnd = kRecordsAt + count * kRecordSize;
  if (count > blockSize / kRecordSize || recordsEnd > blockSize) return fail();
  const uint64_t kerningCount = metrics.kerningCount;
  if (kerningCount > (blockSize - recordsEnd) / sizeof(KerningPair)) return fail();
  const int format = block[kFormatAt];
  const int bits = format == 1 ? 4 : format == 2 ? 8 : 0;
  const int edge = edgeSize < 0 ? 0 : edgeSize;
  if (metrics.maxWidth + 2 * edge > kCellMax || metrics.height + 2 * edge > kCellMax) return fail();
  // Every bitmap inside the bitmap area; packed ones within the unpack room.
  const uint8_t* records = block + kRecordsAt;
  const uint8_t* area = copy + areaAt;
  const uint64_t areaSize = size - areaAt;
  const uint64_t room = U32(block + 12);
  uint64_t wideCount = 0, roomNeeded = 0;
  for (uint64_t i = 0; i < count; i++) {
    const GlyphRecord r = ReadRecord(records + i * kRecordSize);
    uint64_t need = 0;
    if (!BitmapFits(r, bits, area, areaSize, room, &need)) return fail();
    if (need > roomNeeded) roomNeeded = need;
    if (r.code >= 0x10000) wideCount++;
  }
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
  font->kerning = kerningCount > 0 ? reinterpret_cast<const KerningPair*>(block + recordsEnd) : nullptr;
  // Stored bits and the font type by the bitmap format.
  font->fileBits = bits;
  static const int kTypes[3][2] = {{KV_FONTTYPE_NORMAL, KV_FONTTYPE_EDGE},
                                   {KV_FONTTYPE_ANTIALIASING_4X4, KV_FONTTYPE_ANTIALIASING_EDGE_4X4},
                                   {KV_FONTTYPE_ANTIALIASING_8X8, KV_FONTTYPE_ANTIALIASING_EDGE_8X8}};
  font->type = format <= 2 ? kTypes[format][edge > 0 ? 1 : 0] : 0;
  std::memset(font->fileCodeMap, 0, 65536 * sizeof(void*));
  font->fileWideCount = 0;
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* record = records + i * kRecordSize;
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
  for (; units < 127; units++) {
    const WCHAR c = static_cast<WCHAR>(U16(block + 24 + units * 2));
    if (c == 0) break;
    font->faceNameW[units] = c;
  }
  font->faceNameW[units] = 0;
  Text_Convert(font->faceNameW, -1, KV_ENCODING_UTF16LE, font->faceName, sizeof font->faceName, GetNarrowEncoding());
  font->lostFlag = nullptr;
  if (edge > 4 && Font_MakeEdgeKernel(font) != 0) return fail();
  if (FontWin_CreateFont(params, font, 0) != 0) return fail();
  if (Font_SetupGlyphCache(params, font, async) != 0) return fail();
  return 0;
}

// The glyph source of a data-file font: 0 stored, 1 not in the file, -1 when
// its bitmap does not unpack.
int FontFile_CacheGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector,
                        int recordDirty) {
  if (selector != 0) return 1;
  const uint8_t* record = nullptr;
  if (code < 0x10000) {
    record = font->fileCodeMap[code];
  } else {
    for (int i = 0; i < font->fileWideCount && record == nullptr; i++)
      if (U32(font->fileWideList[i]) == code) record = font->fileWideList[i];
  }
  if (record == nullptr) return 1;
  const GlyphRecord r = ReadRecord(record);
  const uint8_t* pixels = font->fileBitmaps + r.offset;
  const uint64_t bytes = static_cast<uint64_t>(r.rowBytes) * r.height;
  if (r.packed && bytes > 0) {
    if (LzUnpack(pixels, font->fileUnpackRoom) != static_cast<int64_t>(bytes)) return -1;
    pixels = font->fileUnpackRoom;
  }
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
  void* image = size > 0 && size <= INT32_MAX ? KV_ALLOC(static_cast<uint64_t>(size)) : nullptr;
  if (image == nullptr) {
    LogPrintfWide(u"Font Data File Load : Memory Alloc Error : %s\n", path);
    PathStream_Close(stream);
    return -1;
  }
  const uint64_t read = PathStream_Read(image, 1, static_cast<uint64_t>(size), stream);
  PathStream_Close(stream);
  const int result = read == static_cast<uint64_t>(size)
                         ? Font_ReadDataFile(params, handle, image, static_cast<int>(size), edgeSize, async)
                         : -1;
  KV_FREE(image);
  return result;
}

int Font_LoadFileWithParams(const FontCreateParams* params, const WCHAR* path, int edgeSize, int async) {
  Graphics_ShellWaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_FONT, 0, -1);
  if (handle < 0) return -1;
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

int Font_LoadMemoryWithParams(const FontCreateParams* params, const void* image, int size, int edgeSize, int reuse,
                              int async) {
  Graphics_ShellWaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_FONT, 0, reuse);
  if (handle < 0) return -1;
  if (async) {
    return QueueLoad(handle, LoadMemoryJob, [&](void* area, int32_t* cursor) {
      PackLoadArgStruct(area, cursor, params, sizeof *params);
      PackLoadArgInt(area, cursor, handle);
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
