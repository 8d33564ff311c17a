// Korvan: what a graph is rebuilt from after a device loss: recording and
// sharing its restore source, deleting the graphs marked to go instead of
// being restored, and the built-in restore that re-reads every source.
// Leans on the handles, the image area and the graph transfer.
#include <cstring>

#include "KvFile.h"
#include "KvGraphicsGraph.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

// Counts WCHAR units, not bytes: Graph_SetRestoreSource passes the buffer's size as sizeof path,
// which is 4096 with a two-byte WCHAR.
constexpr int KV_GRAPH_PATH_UNITS = 2048;

// Rounds up to a multiple of 16: 17 gives 32, while 16 and 0 stay as they are.
size_t Align16(size_t value) { return (value + 15) / 16 * 16; }

// A BASEIMAGE over a bitmap's pixels.
void DescribeBitmap(const ColorFormat* format, const BITMAP* bitmap, BASEIMAGE* image) {
  *image = BASEIMAGE{};
  image->colorFormat = *format;
  image->width = bitmap->bmWidth;
  // A negative height just loses its sign here; the rows are not reordered.
  image->height = bitmap->bmHeight < 0 ? -bitmap->bmHeight : bitmap->bmHeight;
  // Rounds the row size up to four bytes: 10 bytes a row give a pitch of 12.
  image->pitch = (bitmap->bmWidthBytes + 3) / 4 * 4;
  // Borrowed, not copied, so the description is usable no longer than the bitmap's own bits.
  image->pixels = bitmap->bmBits;
}

// Copies an image record and its pixels into place; returns the byte count
// the pixels took.
size_t CopyImageInto(const BASEIMAGE* image, uint8_t* where, BASEIMAGE** out, size_t pixelOffset) {
  // The record is written straight over raw memory, so the address must be aligned for a
  // BASEIMAGE; the caller keeps it at a multiple of 16 within its block.
  auto* copy = reinterpret_cast<BASEIMAGE*>(where);
  *copy = *image;
  int64_t bytes = BaseImagePixelBytes(image);
  // Redirected into the block, so the kept image does not depend on the caller's pixels. The
  // copied pitch still fits because the bytes are taken over unchanged.
  copy->pixels = where + pixelOffset;
  std::memcpy(copy->pixels, image->pixels, static_cast<size_t>(bytes));
  *out = copy;
  return static_cast<size_t>(bytes);
}

}  // namespace

// Picks one source in a fixed order: the record of a sourceGraph that is found, then the file
// name, then file images in memory, then an image, which a bitmap replaces when given. With none
// of them it records nothing and returns 0. The old source is released before this choice, so a
// later return of -1 does not bring it back.
int Graph_SetRestoreSource(int keepNoRestoreData, int handle, const WCHAR* fileName, const ColorFormat* colorFormat,
                           const BITMAP* colorBitmap, const BITMAP* alphaBitmap, const void* memImage, int memSize,
                           const void* alphaMemImage, int alphaMemSize, const BASEIMAGE* image,
                           const BASEIMAGE* alphaImage, int mirror, int loadSetting, int transparencyFlag,
                           int sourceGraph, int inWorker) {
  GraphHandleData* graph = Graph_Lookup(handle, inWorker);
  if (graph == nullptr) return -1;
  // A sourceGraph that cannot be looked up is no error: source stays null and the other arguments
  // decide.
  GraphHandleData* source = sourceGraph != -1 ? Graph_Lookup(sourceGraph, inWorker) : nullptr;
  graph = Graph_Lookup(handle, 1);  // the source's load may have moved records
  if (graph == nullptr) return -1;
  Graph_ReleaseRestoreSource(graph);
  // Declared at this level because image and alphaImage may point at them until the pixels are
  // copied further down.
  BASEIMAGE bitmapImage, bitmapAlpha;
  if (colorBitmap != nullptr && colorFormat != nullptr) {
    DescribeBitmap(colorFormat, colorBitmap, &bitmapImage);
    image = &bitmapImage;
    // Keeps the caller's alphaImage from being paired with the bitmap's colours.
    alphaImage = nullptr;
    if (alphaBitmap != nullptr) {
      DescribeBitmap(colorFormat, alphaBitmap, &bitmapAlpha);
      alphaImage = &bitmapAlpha;
    }
  }
  // Comes after the release, so a graph for which nothing is to be kept still gives up its earlier
  // source.
  if (keepNoRestoreData) return 0;
  if (source != nullptr) {
    // The mirror, loadSetting and transparencyFlag arguments are not used on this path; the record
    // comes with the source graph.
    Graph_ShareRestoreSourceRecord(graph, source->restore);
    return 0;
  }
  // Record and data share one allocation, with the data starting at a multiple of 16, so pointers
  // from the record into its data last as long as the record.
  size_t header = Align16(sizeof(GraphRestoreSource));
  GraphRestoreSource* record = nullptr;
  if (fileName != nullptr) {
    WCHAR path[KV_GRAPH_PATH_UNITS];
    // An absolute path still names the same file at restore time if the current directory has
    // changed by then.
    if (MakeAbsolutePathW(fileName, path, sizeof path, nullptr) != 0) return -1;
    size_t length = 0;
    while (path[length] != 0) length++;
    // Zeroing leaves memImage and image null, which matters because Graph_RestoreAll tells the
    // kind of source by the pointers that are set. The extra unit holds the terminator.
    record = static_cast<GraphRestoreSource*>(KV_CALLOC(header + (length + 1) * sizeof(WCHAR)));
    if (record == nullptr) {
      LogWriteUtf16(u"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    record->fileName = reinterpret_cast<WCHAR*>(reinterpret_cast<uint8_t*>(record) + header);
    std::memcpy(record->fileName, path, (length + 1) * sizeof(WCHAR));
  } else if (memImage != nullptr) {
    // Has to precede the casts to size_t, which would turn a negative size into a huge one.
    if (memSize < 0 || (alphaMemImage != nullptr && alphaMemSize < 0)) return -1;
    size_t alphaBytes = alphaMemImage != nullptr ? static_cast<size_t>(alphaMemSize) : 0;
    record = static_cast<GraphRestoreSource*>(KV_ALLOC(header + static_cast<size_t>(memSize) + alphaBytes));
    if (record == nullptr) {
      LogWriteUtf16(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    std::memset(record, 0, header);  // the file images are copied over whole
    auto* data = reinterpret_cast<uint8_t*>(record) + header;
    record->memImage = data;
    record->memSize = memSize;
    std::memcpy(data, memImage, static_cast<size_t>(memSize));
    if (alphaMemImage != nullptr) {
      record->alphaMemImage = data + memSize;
      record->alphaMemSize = alphaMemSize;
      std::memcpy(record->alphaMemImage, alphaMemImage, alphaBytes);
    }
  } else if (image != nullptr) {
    int64_t bytes = BaseImagePixelBytes(image);
    int64_t alphaBytes = alphaImage != nullptr ? BaseImagePixelBytes(alphaImage) : 0;
    if (bytes < 0 || alphaBytes < 0 || image->pixels == nullptr || (alphaImage && !alphaImage->pixels)) return -1;
    size_t imageRecord = Align16(sizeof(BASEIMAGE));
    // The order is record, image, its pixels, alpha image, its pixels. Colour pixels are padded,
    // 100 bytes taking 112, so that the alpha BASEIMAGE after them is aligned; nothing follows the
    // alpha pixels, so they need no padding.
    size_t total = header + imageRecord + Align16(static_cast<size_t>(bytes)) +
                   (alphaImage != nullptr ? imageRecord + static_cast<size_t>(alphaBytes) : 0);
    // Only the record is cleared: the images' records and pixels are copied
    // over whole, and clearing megabytes of pixels first would double the
    // cost of keeping them.
    record = static_cast<GraphRestoreSource*>(KV_ALLOC(total));
    if (record == nullptr) {
      LogWriteUtf16(u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    std::memset(record, 0, header);
    uint8_t* at = reinterpret_cast<uint8_t*>(record) + header;
    size_t used = CopyImageInto(image, at, &record->image, imageRecord);
    if (alphaImage != nullptr) {
      // Steps over the same padded size that total allowed for; the two calculations must change
      // together.
      at += imageRecord + Align16(used);
      CopyImageInto(alphaImage, at, &record->alphaImage, imageRecord);
    }
  } else {
    return 0;
  }
  record->mirror = mirror;
  record->loadSetting = loadSetting;
  record->transparencyFlag = transparencyFlag;
  record->refCount = 1;
  // Attached last, so the graph never points at a half-filled record.
  graph->restore = record;
  return 0;
}

int Graph_SetRestoreSourceData(int graph, const WCHAR* fileName, const ColorFormat* colorFormat,
                               const BITMAP* colorBitmap, const BITMAP* alphaBitmap, const void* memImage,
                               int memSize, const void* alphaMemImage, int alphaMemSize, const BASEIMAGE* image,
                               const BASEIMAGE* alphaImage, int mirror, int loadSetting, int transparencyFlag,
                               int sourceGraph, int inWorker) {
  return Graph_SetRestoreSource(GraphLayer.keepNoRestoreData, graph, fileName, colorFormat, colorBitmap, alphaBitmap,
                                memImage, memSize, alphaMemImage, alphaMemSize, image, alphaImage, mirror,
                                loadSetting, transparencyFlag, sourceGraph, inWorker);
}

// With no bitmap, memory or image to offer, this shares the record of sourceGraph, falls back to
// the file name, or, with neither, just drops the old source.
int Graph_ShareRestoreSource(int graph, const WCHAR* fileName, int mirror, int loadSetting, int transparencyFlag,
                             int sourceGraph, int inWorker) {
  return Graph_SetRestoreSource(GraphLayer.keepNoRestoreData, graph, fileName, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr, 0, nullptr, nullptr, mirror, loadSetting, transparencyFlag, sourceGraph,
                                inWorker);
}

int DeleteGraphsMarkedForDeviceLoss() {
  HandleManager* manager = &HandleManagers[KV_HANDLE_KIND_GRAPH];
  if (manager->SetUp == 0) return 0;
  // Count and HighestSlot are read again on every pass because the body deletes handles; the loop
  // stops once no graph is left.
  for (int slot = manager->LowestSlot; manager->Count > 0 && slot <= manager->HighestSlot; slot++) {
    auto* graph = reinterpret_cast<GraphHandleData*>(manager->Slots[slot]);
    if (graph == nullptr || graph->shared == nullptr || !graph->dropOnDeviceLoss) continue;
    DeleteHandle(graph->header.Handle, 0, 0);
  }
  return 0;
}

namespace {

// The images read for the previous graph, kept while the next graph has the
// same source.
struct RestoreReads {
  BASEIMAGE image{}, alpha{};
  int alphaRead = 0;
  // Borrowed from a graph's record and used as the key for comparing with the next graph's source.
  const GraphRestoreSource* source = nullptr;  // what they were read from
  int valid = 0;

  // Clearing valid makes a second call harmless, and after a failed read there is nothing to
  // discard.
  void Free() {
    if (valid) {
      DiscardBaseImage(&image);
      if (alphaRead) DiscardBaseImage(&alpha);
    }
    valid = 0;
    alphaRead = 0;
    source = nullptr;
  }
};

bool SameFile(const GraphRestoreSource* a, const GraphRestoreSource* b) {
  if (a == nullptr || a->fileName == nullptr || b->fileName == nullptr) return false;
  const WCHAR* x = a->fileName;
  const WCHAR* y = b->fileName;
  while (*x != 0 && *x == *y) x++, y++;
  // The loop stops at the first difference or at the end of x, so equal units here mean both names
  // ended: "a.png" against "a.pngx" compares 0 with 'x' and fails. The comparison is
  // case-sensitive.
  return *x == *y && a->mirror == b->mirror && a->loadSetting == b->loadSetting;
}

bool SameMemory(const GraphRestoreSource* a, const GraphRestoreSource* b) {
  if (a == nullptr || a->memImage == nullptr) return false;
  // Addresses are compared, not contents. Each record made from memory has its own block, so this
  // matches graphs that share a record, not separate copies of equal data.
  return a->memImage == b->memImage && a->alphaMemImage == b->alphaMemImage && a->mirror == b->mirror &&
         a->loadSetting == b->loadSetting;
}

// Reads a source again with the current image-load settings and its own
// recorded setting, mirror and transparency flags. 0 or -1.
int ReadSource(const GraphRestoreSource* source, RestoreReads* reads) {
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings, 0);
  // Overrides the current setting with the one recorded for this source, so the reload does not
  // follow a later change to it.
  settings.convertCompressedOnLoad = source->loadSetting;
  int result;
  if (source->fileName != nullptr) {
    result = ReadImageWithAlphaFileUsingSettings(&settings, source->fileName, nullptr, 0, 0, nullptr, 0, 0,
                                                 &reads->image, &reads->alpha, 0, source->transparencyFlag);
  } else {
    result = ReadImageWithAlphaFileUsingSettings(&settings, nullptr, source->memImage, source->memSize, 1,
                                                 source->alphaMemImage, source->alphaMemSize,
                                                 source->alphaMemImage != nullptr ? 1 : 2, &reads->image,
                                                 &reads->alpha, 0, source->transparencyFlag);
  }
  if (result < 0) return -1;
  reads->valid = 1;
  // A result of 0 means an alpha image was read too; a positive one means colour alone, and alpha
  // must then not be used or discarded.
  reads->alphaRead = result == 0 ? 1 : 0;
  reads->source = source;
  if (source->mirror == 1) {
    MirrorBaseImage(&reads->image);
    // Alpha is flipped together with the colours, or the two would no longer line up.
    if (reads->alphaRead) MirrorBaseImage(&reads->alpha);
  }
  return 0;
}

}  // namespace

int Graph_RestoreAll() {
  LogWriteUtf16(u"グラフィックを復帰します\n");
  HandleManager* manager = &HandleManagers[KV_HANDLE_KIND_GRAPH];
  if (manager->SetUp == 0) return LogWriteUtf16(u"グラフィックの復帰が完了しました\n");
  // All marks are cleared before any graph is restored. Several graphs can use one shared image,
  // so clearing inside the main loop could wipe a mark just set through another graph.
  for (int slot = manager->LowestSlot; manager->Count > 0 && slot <= manager->HighestSlot; slot++) {
    auto* graph = reinterpret_cast<GraphHandleData*>(manager->Slots[slot]);
    if (graph != nullptr && graph->shared != nullptr) graph->shared->restored = 0;
  }
  // One read is remembered for each kind, so a memory source between two graphs of the same file
  // does not push the file out. Files in the order A, A, B, A are read three times.
  RestoreReads fileReads, memoryReads;
  int transparency = GraphLayer.noTransparencyToAlpha ? 0 : 1;
  for (int slot = manager->LowestSlot; manager->Count > 0 && slot <= manager->HighestSlot; slot++) {
    auto* graph = reinterpret_cast<GraphHandleData*>(manager->Slots[slot]);
    if (graph == nullptr || graph->restore == nullptr || graph->shared == nullptr || graph->shared->restored) continue;
    const GraphRestoreSource* source = graph->restore;
    const BASEIMAGE* image;
    const BASEIMAGE* alpha;
    if (source->fileName != nullptr) {
      if (!(fileReads.valid && SameFile(fileReads.source, source))) {
        fileReads.Free();
        if (ReadSource(source, &fileReads) != 0) {
          LogPrintfUtf16(u"Image File Load Error : %s", reinterpret_cast<const char16_t*>(source->fileName));
          // The remaining graphs are still restored. Nothing is remembered of the failure, so the
          // next graph with this file tries again.
          continue;
        }
      }
      image = &fileReads.image;
      alpha = fileReads.alphaRead ? &fileReads.alpha : nullptr;
    } else if (source->memImage != nullptr) {
      if (!(memoryReads.valid && SameMemory(memoryReads.source, source))) {
        memoryReads.Free();
        if (ReadSource(source, &memoryReads) != 0) {
          LogWriteUtf16(u"メモリからの画像データのローができませんでした");
          continue;
        }
      }
      image = &memoryReads.image;
      alpha = memoryReads.alphaRead ? &memoryReads.alpha : nullptr;
    } else if (source->image != nullptr) {
      // Used in place: the pixels belong to the restore record and must not be discarded here.
      image = source->image;
      alpha = source->alphaImage;
    } else {
      continue;
    }
    // Taken before the transfer, after which the record has to be looked up again by its handle.
    int handle = graph->header.Handle;
    int format = graph->shared->textureFormat;
    // Numbers 12 to 18 are format kinds 1 to 7 in TextureFormatIndexFromDesc, the ones IsBlockKind
    // accepts. They are transferred as a whole image at 0, 0, so one graph restores the shared
    // image for all that use it.
    if (graph->shared->format.hardware && format >= 12 && format <= 18) {
      RECT rect{0, 0, image->width, image->height};
      Graph_TransferImage(&rect, 0, 0, handle, image, alpha, 0, 0, 1, 0);
      graph = reinterpret_cast<GraphHandleData*>(LookupHandle(handle));
      if (graph != nullptr) graph->shared->restored = 1;
    } else {
      // Here restored stays 0 on purpose of coverage: each graph with a source writes at its own
      // srcX and srcY, so others on the same shared image still get their turn.
      Graph_WriteImageAtSource(image, alpha, graph->srcX, graph->srcY, handle, transparency, 0);
    }
  }
  fileReads.Free();
  memoryReads.Free();
  // The result is the log call's; sources that could not be read show up in the log alone.
  return LogWriteUtf16(u"グラフィックの復帰が完了しました\n");
}
