// Korvan: divided graphs (one image cut into a row-major grid of cells that
// all share it), derived graphs, copies of images into existing graphs, the
// deletion of every graph of one image and the preset handle list of the
// next divided creation. Leans on the graph creation, transfer and restore
// (KvGraphicsGraph.h), the handles and the asynchronous loader.
#include <climits>
#include <cmath>
#include <cstring>

#include "KvFile.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvWinAPI.h"

// The geometry a caller gives a divided operation.
struct DividedArgs {
  // Number of pieces, and so the number of entries in handles. It may be smaller than columns *
  // rows, which leaves the last cells of the grid unused; Divided_Cut refuses a larger one.
  int total, columns, rows;
  // Chooses which half of the geometry the graph layer works with. Both halves are filled in
  // either case, because the size checks here use the integers while the derivation receives the
  // integers and the floats.
  int floatFlag;
  int width, height;
  float widthF, heightF;
  // The caller's array. A creation writes new handles into it, while a refill or copy takes the
  // existing pieces from it.
  int* handles;
  // Distance from one cell to the next, as opposed to the piece size. 0 stands for the piece size
  // and is resolved in Divided_RequestGeometry.
  int strideX, strideY;
  float strideXF, strideYF;
};

// Length in WCHARs of the stack buffers for absolute paths. MakeAbsolutePathW is given the size in
// bytes, through sizeof.
static constexpr int kAbsolutePathUnits = 2048;

// ---------------------------------------------------------------------------
// Geometry

// A float size or position as the integer forms use it: truncated toward
// zero. -1 for a value that is not a number or does not fit an int.
static int Divided_Truncate(float value, int* out) {
  // Converting a float outside the int range is undefined in C++, so the test has to come before
  // the cast. The upper bound is 2 to the power 31, which a float holds exactly, unlike INT_MAX.
  // On refusal *out keeps its old value; 2.9 gives 2 and -0.5 gives 0.
  if (!std::isfinite(value) || value <= -2147483648.0f || value >= 2147483648.0f) return -1;
  *out = static_cast<int>(value);
  return 0;
}

// Builds the arguments of the integer forms. The float fields repeat the integers so that
// Divided_ArgsUsable can test both halves the same way. Callers that leave the strides out get 0,
// which places the cells edge to edge.
static DividedArgs Divided_IntArgs(int total, int columns, int rows, int width, int height, int* handles,
                                   int strideX = 0, int strideY = 0) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float sx = static_cast<float>(strideX), sy = static_cast<float>(strideY);
  return DividedArgs{.total = total,
                     .columns = columns,
                     .rows = rows,
                     .floatFlag = 0,
                     .width = width,
                     .height = height,
                     .widthF = w,
                     .heightF = h,
                     .handles = handles,
                     .strideX = strideX,
                     .strideY = strideY,
                     .strideXF = sx,
                     .strideYF = sy};
}

// The float form; -1 (args unusable) when a value has no integer form.
static int Divided_FloatArgs(DividedArgs* args, int total, int columns, int rows, float width, float height,
                             int* handles, float strideX = 0.0f, float strideY = 0.0f) {
  *args = DividedArgs{total, columns, rows, 1, 0, 0, width, height, handles, 0, 0, strideX, strideY};
  // Passing here doesn't make a size usable. A width of 0.5 truncates to 0 without an error and is
  // then refused by Divided_ArgsUsable, which wants the integer size above 0 as well.
  if (Divided_Truncate(width, &args->width) != 0 || Divided_Truncate(height, &args->height) != 0) return -1;
  if (Divided_Truncate(strideX, &args->strideX) != 0 || Divided_Truncate(strideY, &args->strideY) != 0) return -1;
  return 0;
}

// A grid that can be cut at all: a count, a grid and piece sizes above 0,
// strides of 0 or more, and room for the handles.
static bool Divided_ArgsUsable(const DividedArgs& a) {
  // The total isn't compared with columns * rows here; Divided_Cut does that once the request
  // runs.
  if (a.total <= 0 || a.columns <= 0 || a.rows <= 0 || a.handles == nullptr) return false;
  // Written as !(x > 0) so that NaN is refused too, since a comparison with NaN is false. This
  // matters for the wide-name entry points, whose floats come straight from the caller without
  // passing through Divided_Truncate.
  if (a.width <= 0 || a.height <= 0 || !(a.widthF > 0.0f) || !(a.heightF > 0.0f)) return false;
  if (a.strideX < 0 || a.strideY < 0 || !(a.strideXF >= 0.0f) || !(a.strideYF >= 0.0f)) return false;
  return true;
}

// Turns the request into the geometry used by Divided_Cut and Divided_Refill. The request keeps
// the strides exactly as the caller gave them, so this is the place where a stride of 0 gets its
// meaning. With a piece width of 32, stepX 0 becomes 32, while stepX 40 stays 40 and leaves a gap
// of 8 pixels between neighbouring cells.
static GraphDivideGeometry Divided_RequestGeometry(const GraphCreateRequest* request) {
  GraphDivideGeometry g;
  g.count = request->dividedCount;
  g.columns = request->dividedColumns;
  g.rows = request->dividedRows;
  g.floatGeometry = request->floatGeometry;
  g.pieceWidth = request->pieceWidth;
  g.pieceHeight = request->pieceHeight;
  g.pieceWidthF = request->pieceWidthF;
  g.pieceHeightF = request->pieceHeightF;
  // A stride of 0 steps by the piece size.
  g.stepX = request->stepX != 0 ? request->stepX : request->pieceWidth;
  g.stepY = request->stepY != 0 ? request->stepY : request->pieceHeight;
  // The float steps are resolved from the float fields alone, independently of the integer steps
  // above.
  g.stepXF = request->stepXF != 0.0f ? request->stepXF : request->pieceWidthF;
  g.stepYF = request->stepYF != 0.0f ? request->stepYF : request->pieceHeightF;
  return g;
}

// Copies the strides unresolved, zeros included; Divided_RequestGeometry interprets them when the
// request runs.
static void Divided_SetRequestGeometry(GraphCreateRequest* request, const DividedArgs& a) {
  request->dividedCount = a.total;
  request->dividedColumns = a.columns;
  request->dividedRows = a.rows;
  request->floatGeometry = a.floatFlag;
  request->pieceWidth = a.width;
  request->pieceHeight = a.height;
  request->pieceWidthF = a.widthF;
  request->pieceHeightF = a.heightF;
  request->stepX = a.strideX;
  request->stepY = a.strideY;
  request->stepXF = a.strideXF;
  request->stepYF = a.strideYF;
  // Stores the pointer, not the entries. A creation therefore writes its handles directly into the
  // caller's array, until Divided_Queue packs a separate copy of the entries for the load thread.
  request->handleArray = a.handles;
}

// ---------------------------------------------------------------------------
// Cutting

// Logs a file-name message with the name made absolute.
static void Divided_LogFile(const char16_t* format, const WCHAR* fileName) {
  // Requests from memory or from images carry no file name, so a failure of theirs produces no
  // message here.
  if (fileName == nullptr) return;
  WCHAR full[kAbsolutePathUnits];
  // If no absolute form can be made, the message still goes out with the name as it was given.
  if (MakeAbsolutePathW(fileName, full, sizeof(full), nullptr) != 0) {
    LogPrintfUtf16(format, fileName);
    return;
  }
  LogPrintfUtf16(format, full);
}

// Cuts the new pieces from the image: the base graph gets the whole image,
// every piece is derived from it at its cell.
static int Divided_Cut(GraphCreateRequest* request, BASEIMAGE* image, BASEIMAGE* alphaImage, int inWorker) {
  // Expects the piece handles and the base handle to exist already; Graph_CreateDividedWorker
  // makes them. A failure halfway leaves the pieces derived so far in place, and the caller of
  // Graph_RunDividedRequest deletes them along with the rest.
  const GraphDivideGeometry g = Divided_RequestGeometry(request);
  // The product is taken in 64 bits because two valid ints can overflow: 100000 columns by 100000
  // rows is 10 to the power 10. A grid with fewer cells than pieces is refused before a graph is
  // built.
  if (static_cast<int64_t>(g.columns) * g.rows < g.count) return -1;
  // The base graph has to be filled first, since the derivations below name it as their parent.
  if (Graph_CreateFromBaseImage(&request->params, 0, request->baseHandle, image, alphaImage, inWorker) < 0) return -1;
  for (int i = 0; i < g.count; i++) {
    // Cells are numbered row by row. With 4 columns, piece 6 lies in row 6 / 4 = 1 and column 6 %
    // 4 = 2.
    const int row = i / g.columns;
    // For a mirrored request the image in hand is already flipped, so columns are counted from the
    // right to keep the numbering of the original picture. With 4 columns, piece 0 takes column 3
    // and piece 5 takes row 1, column 4 - 1 - 1 = 2.
    const int column = request->mirror ? g.columns - 1 - i % g.columns : i % g.columns;
    // Positions are computed in 64 bits, so a large column times a large step can't wrap round and
    // slip past the size check. They are narrowed to int after the INT_MAX test further down.
    const int64_t x = static_cast<int64_t>(column) * g.stepX;
    const int64_t y = static_cast<int64_t>(row) * g.stepY;
    const float xF = static_cast<float>(column) * g.stepXF;
    const float yF = static_cast<float>(row) * g.stepYF;
    // The whole step has to fit, not just the piece. With pieces 32 wide, a step of 40 and an
    // image 155 wide, column 3 starts at 120; the piece would end at 152, but 120 + 40 = 160
    // exceeds 155 and the cut fails. Cells beyond the count aren't tested, so 5 pieces in a 4 by 4
    // grid need two rows of image.
    if (!GraphLayer.divideSizeCheckOff && (image->width < x + g.stepX || image->height < y + g.stepY)) {
      LogWriteUtf16(
          u"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっ"
          u"ています。 in CreateDivGraphFromGraphImage\n");
      return -1;
    }
    // A cell that starts beyond the image is refused by the derivation too.
    if (x > INT_MAX || y > INT_MAX ||
        Graph_DeriveChecked(request->handleArray[i], g.floatGeometry, static_cast<int>(x), xF, static_cast<int>(y), yF,
                            g.pieceWidth, g.pieceWidthF, g.pieceHeight, g.pieceHeightF, request->baseHandle,
                            inWorker) != 0) {
      // Reached for a position beyond INT_MAX as well as for a refused derivation, so the message
      // covers both.
      LogWriteUtf16(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
      return -1;
    }
  }
  return 0;
}

// Writes the image into existing pieces.
static int Divided_Refill(GraphCreateRequest* request, BASEIMAGE* image, BASEIMAGE* alphaImage, int inWorker) {
  // Works on graphs that exist already. No base graph is involved, and the handles stay valid
  // whatever the outcome.
  const GraphDivideGeometry g = Divided_RequestGeometry(request);
  // Refuses the request early when the first handle no longer leads to a graph.
  if (Graph_Lookup(request->handleArray[0], inWorker) == nullptr) return -1;
  // Here the image must cover the full grid, used or not, and divideSizeCheckOff has no influence.
  // 4 columns with a step of 32 need a width of at least 128. The products are 64-bit for the same
  // reason as in Divided_Cut.
  if (image->width < static_cast<int64_t>(g.columns) * g.stepX ||
      image->height < static_cast<int64_t>(g.rows) * g.stepY)
    return -1;
  // Colour and alpha have to match in size before they are written together.
  if (alphaImage != nullptr && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
  if (request->params.transparentFromFirstPixel) {
    // The mask keeps the 24 colour bits, so whatever the pixel read leaves in the top byte doesn't
    // end up in the transparent colour.
    request->params.create.transparentColor = ReadBaseImagePixelRGB(image, 0, 0) & 0x00FFFFFFu;
  }
  // The parameter asks whether transparency goes to alpha, while the stored setting says that it
  // doesn't, hence the negation.
  return Graph_WriteDivided(image, alphaImage, &g, request->handleArray, request->mirror,
                            !request->params.noTransparencyToAlpha, inWorker);
}

// Piece 0 records what the set is rebuilt from after a device loss; the other
// pieces share its record.
static void Divided_RecordRestore(GraphCreateRequest* request, const BASEIMAGE* image, const BASEIMAGE* alphaImage,
                                  int inWorker) {
  const GraphLoadParams& p = request->params;
  const int32_t* handles = request->handleArray;
  // Exactly one of these three is true. A file name wins over data in memory, and whatever is
  // neither is recorded from the decoded images. The arguments of the two other kinds are passed
  // as null or 0.
  const bool fromFile = request->fileName != nullptr;
  const bool fromMemory = !fromFile && request->memImage != nullptr;
  const bool fromImage = !fromFile && !fromMemory;
  // Piece 0 must be recorded before the loop below, whose calls refer to it. The -1 near the end
  // says that this record stands on its own instead of borrowing one from another graph.
  Graph_SetRestoreSource(p.keepNoRestoreData, handles[0], request->fileName, nullptr, nullptr, nullptr,
                         fromMemory ? request->memImage : nullptr, fromMemory ? request->memSize : 0,
                         fromMemory ? request->alphaMemImage : nullptr, fromMemory ? request->alphaMemSize : 0,
                         fromImage ? image : nullptr, fromImage ? alphaImage : nullptr, request->mirror,
                         p.image.convertCompressedOnLoad, p.noTransparencyToAlpha, -1, inWorker);
  // These calls carry no source data, just handles[0] as the graph whose record is shared. For a
  // set of one piece the loop doesn't run.
  for (int i = 1; i < request->dividedCount; i++) {
    Graph_SetRestoreSource(p.keepNoRestoreData, handles[i], nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                           nullptr, nullptr, request->mirror, p.image.convertCompressedOnLoad, p.noTransparencyToAlpha,
                           handles[0], inWorker);
  }
}

// The part common to immediate and queued requests: read the image, cut or refill, record the
// restore source, release the image. It neither creates nor deletes handles, so after a failure
// the caller has to clean up. Graph_CreateDividedWorker calls it directly,
// Graph_FinishDividedRequest from the load thread.
int Graph_RunDividedRequest(GraphCreateRequest* request, int inWorker) {
  BASEIMAGE image, alphaImage;
  std::memset(&image, 0, sizeof(image));
  std::memset(&alphaImage, 0, sizeof(alphaImage));
  // Tells who the images belong to after reading. Nonzero means they were made for this request
  // and are discarded at the end; 0 means they are the caller's and must survive.
  int owned = 0;
  const int read = Graph_ReadRequestImage(request, &image, &alphaImage, &owned);
  if (read < 0) {
    Divided_LogFile(u"画像ファイル %s のロードに失敗しました", request->fileName);
    return -1;
  }
  // The read result has three cases: negative is a failure, 0 means an alpha image came with the
  // colour image, and a positive value means there is none.
  BASEIMAGE* alpha = read == 0 ? &alphaImage : nullptr;
  int result = request->refill ? Divided_Refill(request, &image, alpha, inWorker)
                               : Divided_Cut(request, &image, alpha, inWorker);
  if (result == 0) {
    // Has to happen before the images are discarded or flipped back below, because the record may
    // be taken from them.
    Divided_RecordRestore(request, &image, alpha, inWorker);
  } else {
    Divided_LogFile(u"画像ファイル %s の分割読み込みに失敗しました", request->fileName);
  }
  if (owned) {
    DiscardBaseImage(&image);
    if (alpha != nullptr) DiscardBaseImage(alpha);
  } else if (request->mirror) {
    // The caller's images go back to the orientation they came in.
    MirrorBaseImage(&image);
    // The alpha image follows the colour image, so that the caller's pair keeps matching.
    if (alpha != nullptr) MirrorBaseImage(alpha);
  }
  // Flipping or discarding the images above doesn't change the result of the operation.
  return result;
}

// ---------------------------------------------------------------------------
// The divided worker

// Deletes the handles a failed creation made and marks the array entries.
static void Divided_DeleteCreated(GraphCreateRequest* request, int inWorker) {
  // An entry is taken for a handle when it is above 0. This relies on Graph_CreateDividedWorker
  // having zeroed the array first: entries that creation never reached are still 0, and the one
  // that failed is negative.
  for (int i = 0; i < request->dividedCount; i++) {
    if (request->handleArray[i] > 0) DeleteHandle(request->handleArray[i], 0, inWorker);
    request->handleArray[i] = -1;
  }
  // The base handle is still 0 if creation stopped among the pieces, and is skipped in that case.
  if (request->baseHandle > 0) DeleteHandle(request->baseHandle, 0, inWorker);
  request->baseHandle = -1;
}

// The packed form of a queued divided request: the request, padding to 4
// bytes, the handle array (worked on in place by the load thread), the
// absolute file name and the image headers.
static void Divided_Pack(void* area, int32_t* cursor, const GraphCreateRequest* request, const WCHAR* fullName) {
  // Runs twice per request, first with a null area to count the bytes and then to write them, so
  // both passes must take the same branches. The request is copied with its pointers as they are.
  // Graph_FinishDividedRequest replaces those to the name, the handles and the image headers, and
  // must read in exactly this order.
  PackLoadArgStruct(area, cursor, request, sizeof(*request));
  while (*cursor >= 0 && (*cursor & 3) != 0) PackLoadArgByte(area, cursor, 0);
  // Copies the handle values themselves, which makes the load thread independent of how long the
  // caller's array lives.
  for (int i = 0; i < request->dividedCount; i++) PackLoadArgInt(area, cursor, request->handleArray[i]);
  // Packed even when there is no file name, because the unpacking side reads a string at this
  // point in every case.
  PackLoadArgString(area, cursor, fullName);
  // Just the header is copied. Its pixel pointer still leads to the caller's pixels, which must
  // therefore stay in place until the queued request has run. The unpacking side decides by the
  // same null test whether a header follows.
  if (request->image != nullptr) PackLoadArgStruct(area, cursor, request->image, sizeof(BASEIMAGE));
  if (request->alphaImage != nullptr) PackLoadArgStruct(area, cursor, request->alphaImage, sizeof(BASEIMAGE));
}

// Queues the request; the pieces and the base graph stay loading until it has
// run. 0, or -1 (nothing queued).
static int Divided_Queue(GraphCreateRequest* request) {
  WCHAR full[kAbsolutePathUnits];
  const WCHAR* fullName = nullptr;
  if (request->fileName != nullptr) {
    // The name is made absolute now, on the calling thread. A relative one would be resolved when
    // the load runs, and the current directory may have changed by then.
    if (MakeAbsolutePathW(request->fileName, full, sizeof(full), nullptr) != 0) return -1;
    fullName = full;
  }
  // First pass: with a null area, Divided_Pack just advances the count.
  int32_t bytes = 0;
  Divided_Pack(nullptr, &bytes, request, fullName);
  LoadRequest* load = AllocLoadRequest(bytes);
  if (load == nullptr) return -1;
  int32_t cursor = 0;
  // Second pass: the same calls in the same order fill the block that was sized by the first.
  Divided_Pack(GetLoadRequestArgs(load), &cursor, request, fullName);
  load->Process = Graph_FinishDividedRequest;
  // The kind's lock keeps the load thread from ending the loads before they begin.
  HandleManager* manager = &HandleManagers[KV_HANDLE_KIND_GRAPH];
  EnterLock(&manager->Lock, __FILE__, __LINE__);
  const int slot = QueueLoadRequest(load);
  // A request that wasn't queued still belongs to this function, so it is freed here. No handle
  // has been marked as loading yet, and nothing needs undoing on them.
  if (slot < 0) {
    LeaveLock(&manager->Lock);
    KV_FREE(load);
    return -1;
  }
  // Ties the pieces to the queue slot. Graph_FinishDividedRequest ends these loads one for one, so
  // the two lists of handles must stay the same.
  for (int i = 0; i < request->dividedCount; i++) BeginHandleLoad(request->handleArray[i], slot);
  // A refill has no base graph, and the load thread makes the same distinction when it ends the
  // loads.
  if (!request->refill) BeginHandleLoad(request->baseHandle, slot);
  LeaveLock(&manager->Lock);
  return 0;
}

// Prepares the handles, then queues the request or runs it at once. Creations get new handles for
// all pieces plus a temporary base graph; refills keep the handles they were given. When a request
// is queued, 0 means that the handles exist and the work is pending, not that the image could be
// read.
int Graph_CreateDividedWorker(GraphCreateRequest* request, int asyncAllowed, int inWorker) {
  // Skipped on the load thread, which passes inWorker.
  if (!inWorker) Graphics_ShellWaitWhileInactive();
  const int count = request->dividedCount;
  int32_t* handles = request->handleArray;
  if (count <= 0 || handles == nullptr) return -1;
  bool raised = false;
  if (request->refill) {
    for (int i = 0; i < count; i++) {
      // One pending or invalid piece refuses the whole set. Nothing has been changed by this
      // point, so the remaining pieces are as they were.
      if (!inWorker && IsHandleLoading(handles[i]) != 0) return -1;  // pending, or no graph at all
    }
    if (inWorker) {
      // With no queue slot of their own, the pieces are marked as loading with slot -1. The flag
      // raised makes sure that the matching EndHandleLoad calls follow once the request has run.
      for (int i = 0; i < count; i++) BeginHandleLoad(handles[i], -1);
      raised = true;
    }
  } else {
    // Clears whatever the caller left in the array. Without this, Divided_DeleteCreated could
    // mistake stale values for new handles after a partial failure and delete unrelated graphs.
    std::memset(handles, 0, sizeof(int32_t) * static_cast<size_t>(count));
    request->baseHandle = 0;
    const GraphCreateSettings& s = request->params.create;
    // The preset list is used when it covers the whole set, otherwise not at all: a list of 8 is
    // ignored for 10 pieces, and NewHandle then gets -1 instead of a wanted handle.
    const bool preset = s.nextDividedHandles != nullptr && s.nextDividedCount >= count;
    bool made = true;
    for (int i = 0; i < count && made; i++) {
      handles[i] = NewHandle(KV_HANDLE_KIND_GRAPH, 0, preset ? s.nextDividedHandles[i] : -1);
      // Stops at the first failure. The failed entry stays negative and the later ones stay 0,
      // which is what Divided_DeleteCreated expects.
      made = handles[i] >= 0;
    }
    // The list has been used; a queued copy of the request must not point at it.
    GraphLoad_EndRequest(request);
    // The base graph gets no preset handle, as it is a helper that is deleted again when the
    // pieces have been cut.
    if (made) request->baseHandle = NewHandle(KV_HANDLE_KIND_GRAPH, 0, -1);
    if (!made || request->baseHandle < 0) {
      Divided_DeleteCreated(request, inWorker);
      return -1;
    }
  }

  if (asyncAllowed && !inWorker) {
    // From here the load thread owns a packed copy of the request. The caller's array already
    // holds the new handles, which stay in the loading state until the request has run.
    if (Divided_Queue(request) == 0) return 0;
    // The handles of a refill belong to the caller and outlive a failed attempt; those made above
    // don't.
    if (!request->refill) Divided_DeleteCreated(request, inWorker);
    return -1;
  }

  const int result = Graph_RunDividedRequest(request, inWorker);
  if (raised) {
    // Done whether the refill worked or not, otherwise the pieces would remain marked as loading.
    for (int i = 0; i < count; i++) EndHandleLoad(handles[i]);
  }
  if (!request->refill) {
    if (result < 0) {
      // Deletes the base graph along with the pieces and sets the array to -1, so no half-cut set
      // reaches the caller.
      Divided_DeleteCreated(request, inWorker);
      return -1;
    }
    DeleteHandle(request->baseHandle, 0, inWorker);  // the pieces keep the image alive
    // Keeps the request from holding a handle that has just been deleted.
    request->baseHandle = -1;
  }
  return result < 0 ? -1 : 0;
}

// Runs a queued divided request on the load thread. It unpacks in the order in which Divided_Pack
// wrote, runs the request, stores the result in the handles, ends their loads and removes what is
// no longer needed.
int Graph_FinishDividedRequest(LoadRequest* load) {
  uint8_t* args = GetLoadRequestArgs(load);
  int32_t cursor = 0;
  GraphCreateRequest request;
  std::memcpy(&request, UnpackLoadArgStruct(args, &cursor), sizeof(request));
  // Rounds up to the next multiple of 4 to step over the padding bytes: 13 becomes 16, and 16
  // stays 16.
  cursor = (cursor + 3) & ~3;
  // The handles are used inside the packed block. The caller's array isn't touched from this
  // thread, so setting an entry to -1 further down changes just this copy.
  request.handleArray = reinterpret_cast<int32_t*>(args + cursor);  // 4-byte aligned by the padding
  // Four bytes per entry, matching the PackLoadArgInt calls.
  cursor += 4 * request.dividedCount;
  const WCHAR* fullName = UnpackLoadArgString(args, &cursor);
  // The pointer from the packed request serves merely as a sign that there was a file name, since
  // the caller's string may be gone. It is replaced by the absolute name stored in the block.
  if (request.fileName != nullptr) request.fileName = fullName;
  BASEIMAGE image, alphaImage;
  // As with the file name, the old pointer is tested but not followed. The header is copied to a
  // local variable, which lives until the end of this function and thus as long as the request is
  // used.
  if (request.image != nullptr) {
    std::memcpy(&image, UnpackLoadArgStruct(args, &cursor), sizeof(image));
    request.image = &image;
  }
  if (request.alphaImage != nullptr) {
    std::memcpy(&alphaImage, UnpackLoadArgStruct(args, &cursor), sizeof(alphaImage));
    request.alphaImage = &alphaImage;
  }

  // The 1 marks the call as coming from the load thread and is passed on to the lookups and graph
  // functions below it.
  const int result = Graph_RunDividedRequest(&request, 1) < 0 ? -1 : 0;
  // The result has to be in place before EndHandleLoad, because code that waits for the load can
  // look at it as soon as the load has ended. Pieces that can no longer be looked up are skipped.
  for (int i = 0; i < request.dividedCount; i++) {
    if (GraphHandleData* piece = Graph_Lookup(request.handleArray[i], 1)) piece->header.LoadResult = result;
  }
  if (!request.refill) {
    if (GraphHandleData* base = Graph_Lookup(request.baseHandle, 1)) base->header.LoadResult = result;
  }
  for (int i = 0; i < request.dividedCount; i++) EndHandleLoad(request.handleArray[i]);
  if (!request.refill) {
    // The loading state is ended before the deletion. The base graph goes whether the cut worked
    // or not, as the derived pieces share its image.
    EndHandleLoad(request.baseHandle);
    DeleteHandle(request.baseHandle, 0, 1);
    if (result < 0) {
      // After a failed creation the pieces go too, so the handles the caller received when the
      // request was queued no longer lead to graphs. Pieces of a refill are kept.
      for (int i = 0; i < request.dividedCount; i++) {
        DeleteHandle(request.handleArray[i], 0, 1);
        request.handleArray[i] = -1;
      }
    }
  }
  // The outcome was reported through LoadResult, so the return value is 0 for failures as well.
  return 0;
}

// Cuts an image that is already in memory into new graphs, at once and on the calling thread. A
// step of 0 in the geometry means the piece size, as in the public forms. If the count or the
// array is unusable the array isn't touched; after other failures its entries are -1.
int NewDividedGraphsFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage, const GraphDivideGeometry* geometry,
                                  int* handles) {
  if (handles == nullptr || geometry->count <= 0) return -1;
  // Filled before the initialisation test, so that the entries are -1 even if the worker is never
  // called.
  for (int i = 0; i < geometry->count; i++) handles[i] = -1;
  GraphCreateRequest request;
  GraphLoad_BeginRequest(&request, {.image = image, .alphaImage = alphaImage}, 0, -1, 1);
  request.dividedCount = geometry->count;
  request.dividedColumns = geometry->columns;
  request.dividedRows = geometry->rows;
  request.floatGeometry = geometry->floatGeometry;
  request.pieceWidth = geometry->pieceWidth;
  request.pieceHeight = geometry->pieceHeight;
  request.pieceWidthF = geometry->pieceWidthF;
  request.pieceHeightF = geometry->pieceHeightF;
  request.stepX = geometry->stepX;
  request.stepY = geometry->stepY;
  request.stepXF = geometry->stepXF;
  request.stepYF = geometry->stepYF;
  request.handleArray = handles;
  // Asynchronous loading is ruled out by the first 0, whatever the current load mode, so the image
  // is no longer needed by this request once the call returns.
  const int result = GraphicsSystem.initialised ? Graph_CreateDividedWorker(&request, 0, 0) : -1;
  GraphLoad_EndRequest(&request);
  return result;
}

// ---------------------------------------------------------------------------
// Public divided operations

// Runs a divided request from the source. 0 or -1.
static int Divided_Run(const GraphSource& source, int refill, const DividedArgs& a, int textureFlag, int mirror,
                       int async) {
  // The common entry of the public divided operations. A refused creation sets the array to -1, so
  // stale numbers aren't taken for new graphs. A refused refill leaves it alone, because those
  // entries are the caller's live handles. With a total of 0 or less the loop does nothing.
  if (!GraphicsSystem.initialised || !Divided_ArgsUsable(a)) {
    if (!refill && a.handles != nullptr) {
      for (int i = 0; i < a.total; i++) a.handles[i] = -1;
    }
    return -1;
  }
  GraphCreateRequest request;
  // The request is set up first and given its geometry afterwards. It lives on this stack frame,
  // and Divided_Queue makes a packed copy when the work is to outlast the call.
  GraphLoad_BeginRequest(&request, source, refill, 0, !refill);
  Divided_SetRequestGeometry(&request, a);
  request.textureFlag = textureFlag;
  request.mirror = mirror;
  const int result = Graph_CreateDividedWorker(&request, async, 0);
  // A creation may have ended the request once already inside the worker, so a second call has to
  // remain harmless.
  GraphLoad_EndRequest(&request);
  return result;
}

// Divided loads from files.

int LoadDividedImageToGraphsW(const WCHAR* name, int total, int columns, int rows, int floatFlag, int width,
                              float widthF, int height, float heightF, int* handles, int textureFlag, int mirror,
                              int strideX, float strideXF, int strideY, float strideYF) {
  // Takes the integer and float geometry as the caller passes them, without deriving one from the
  // other. The caller has to keep both consistent, since the integer steps decide whether the
  // cells fit the image and floatFlag selects the form used for the derivation.
  const DividedArgs a{total,   columns, rows,    floatFlag, width,    height,  widthF,
                      heightF, handles, strideX, strideY,   strideXF, strideYF};
  return Divided_Run({.fileName = name}, 0, a, textureFlag, mirror, IsAsyncLoadMode());
}

// Common path of the narrow-name integer loads. A length of -1 stands for a name without a given
// length. If the name can't be converted, the function returns before Divided_Run and the handle
// array stays as it was.
static int Divided_LoadInt(const char* name, int64_t length, int total, int columns, int rows, int width, int height,
                           int* handles, int textureFlag, int mirror, int strideX, int strideY) {
  GraphNameAsWide wide(name, length);
  if (!wide.Ok()) return -1;
  const DividedArgs a = Divided_IntArgs(total, columns, rows, width, height, handles, strideX, strideY);
  // The converted name is owned by wide and lives until this function returns. That is enough for
  // a queued load too, because Divided_Queue packs its own absolute copy.
  return Divided_Run({.fileName = wide.Get()}, 0, a, textureFlag, mirror, IsAsyncLoadMode());
}

// Float counterpart of Divided_LoadInt. It also stops before Divided_Run when a size or stride has
// no integer form, again leaving the handle array untouched.
static int Divided_LoadFloat(const char* name, int64_t length, int total, int columns, int rows, float width,
                             float height, int* handles, int textureFlag, int mirror, float strideX, float strideY) {
  GraphNameAsWide wide(name, length);
  DividedArgs a;
  if (!wide.Ok() || Divided_FloatArgs(&a, total, columns, rows, width, height, handles, strideX, strideY) != 0) {
    return -1;
  }
  return Divided_Run({.fileName = wide.Get()}, 0, a, textureFlag, mirror, IsAsyncLoadMode());
}

int LoadDividedImageToGraphs(const char* name, int total, int columns, int rows, int width, int height, int* handles,
                             int textureFlag, int mirror, int strideX, int strideY) {
  return Divided_LoadInt(name, -1, total, columns, rows, width, height, handles, textureFlag, mirror, strideX, strideY);
}
int LoadDividedImageToGraphsN(const char* name, int64_t length, int total, int columns, int rows, int width, int height,
                              int* handles, int textureFlag, int mirror, int strideX, int strideY) {
  return Divided_LoadInt(name, length, total, columns, rows, width, height, handles, textureFlag, mirror, strideX,
                         strideY);
}
int LoadDividedImageToGraphsF(const char* name, int total, int columns, int rows, float width, float height,
                              int* handles, int textureFlag, int mirror, float strideX, float strideY) {
  return Divided_LoadFloat(name, -1, total, columns, rows, width, height, handles, textureFlag, mirror, strideX,
                           strideY);
}
int LoadDividedImageToGraphsFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                               float height, int* handles, int textureFlag, int mirror, float strideX, float strideY) {
  return Divided_LoadFloat(name, length, total, columns, rows, width, height, handles, textureFlag, mirror, strideX,
                           strideY);
}

int LoadDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height, int* handles,
                         int noTexture, int strideX, int strideY) {
  // The flag is inverted, because this family asks for no texture while the shared path asks for a
  // texture. The 0 after it turns mirroring off.
  return Divided_LoadInt(name, -1, total, columns, rows, width, height, handles, !noTexture, 0, strideX, strideY);
}
int LoadDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width, int height,
                          int* handles, int noTexture, int strideX, int strideY) {
  return Divided_LoadInt(name, length, total, columns, rows, width, height, handles, !noTexture, 0, strideX, strideY);
}
int LoadDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height, int* handles,
                          int noTexture, float strideX, float strideY) {
  return Divided_LoadFloat(name, -1, total, columns, rows, width, height, handles, !noTexture, 0, strideX, strideY);
}
int LoadDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                           float height, int* handles, int noTexture, float strideX, float strideY) {
  return Divided_LoadFloat(name, length, total, columns, rows, width, height, handles, !noTexture, 0, strideX, strideY);
}

int LoadMirroredDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height,
                                 int* handles, int noTexture, int strideX, int strideY) {
  // Same as the unmirrored form apart from the 1 for mirror: the image is flipped, but the pieces
  // keep the numbering of the original columns.
  return Divided_LoadInt(name, -1, total, columns, rows, width, height, handles, !noTexture, 1, strideX, strideY);
}
int LoadMirroredDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width,
                                  int height, int* handles, int noTexture, int strideX, int strideY) {
  return Divided_LoadInt(name, length, total, columns, rows, width, height, handles, !noTexture, 1, strideX, strideY);
}
int LoadMirroredDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height,
                                  int* handles, int noTexture, float strideX, float strideY) {
  return Divided_LoadFloat(name, -1, total, columns, rows, width, height, handles, !noTexture, 1, strideX, strideY);
}
int LoadMirroredDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                                   float height, int* handles, int noTexture, float strideX, float strideY) {
  return Divided_LoadFloat(name, length, total, columns, rows, width, height, handles, !noTexture, 1, strideX, strideY);
}

// Divided creations and refills from data in memory.

int CreateDividedGraphFromMemoryFile(const void* image, int size, int total, int columns, int rows, int width,
                                     int height, int* handles, int textureFlag, int mirror, const void* alphaImage,
                                     int alphaSize) {
  // No strides are given, so they default to 0 and the cells lie edge to edge. The current load
  // mode decides whether the request is queued.
  return Divided_Run(GraphMemorySource(image, size, alphaImage, alphaSize), 0,
                     Divided_IntArgs(total, columns, rows, width, height, handles), textureFlag, mirror,
                     IsAsyncLoadMode());
}
int CreateDividedGraphFromMemoryFileF(const void* image, int size, int total, int columns, int rows, float width,
                                      float height, int* handles, int textureFlag, int mirror, const void* alphaImage,
                                      int alphaSize) {
  DividedArgs a;
  // Returns before Divided_Run if a size isn't finite or doesn't fit an int, so in that case the
  // array isn't set to -1.
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Run(GraphMemorySource(image, size, alphaImage, alphaSize), 0, a, textureFlag, mirror,
                     IsAsyncLoadMode());
}
int RefillDividedGraphFromMemoryFile(const void* image, int size, int total, int columns, int rows, int width,
                                     int height, int* handles, int textureFlag, int mirror, const void* alphaImage,
                                     int alphaSize) {
  // The 1 selects a refill: handles must already hold the graphs, and they remain valid if the
  // operation fails.
  return Divided_Run(GraphMemorySource(image, size, alphaImage, alphaSize), 1,
                     Divided_IntArgs(total, columns, rows, width, height, handles), textureFlag, mirror,
                     IsAsyncLoadMode());
}
int RefillDividedGraphFromMemoryFileF(const void* image, int size, int total, int columns, int rows, float width,
                                      float height, int* handles, int textureFlag, int mirror, const void* alphaImage,
                                      int alphaSize) {
  DividedArgs a;
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Run(GraphMemorySource(image, size, alphaImage, alphaSize), 1, a, textureFlag, mirror,
                     IsAsyncLoadMode());
}

int CreateDividedGraphFromDib(const BITMAPINFO* info, const void* bits, int total, int columns, int rows, int width,
                              int height, int* handles, int textureFlag, int mirror, const BITMAPINFO* alphaInfo,
                              const void* alphaBits) {
  return Divided_Run(GraphDibSource(info, bits, alphaInfo, alphaBits), 0,
                     Divided_IntArgs(total, columns, rows, width, height, handles), textureFlag, mirror,
                     IsAsyncLoadMode());
}
int CreateDividedGraphFromDibF(const BITMAPINFO* info, const void* bits, int total, int columns, int rows, float width,
                               float height, int* handles, int textureFlag, int mirror, const BITMAPINFO* alphaInfo,
                               const void* alphaBits) {
  DividedArgs a;
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Run(GraphDibSource(info, bits, alphaInfo, alphaBits), 0, a, textureFlag, mirror, IsAsyncLoadMode());
}
int RefillDividedGraphFromDib(const BITMAPINFO* info, const void* bits, int total, int columns, int rows, int width,
                              int height, int* handles, int textureFlag, int mirror, const BITMAPINFO* alphaInfo,
                              const void* alphaBits) {
  // Refill from DIB data. The full grid has to fit the image, as Divided_Refill demands.
  return Divided_Run(GraphDibSource(info, bits, alphaInfo, alphaBits), 1,
                     Divided_IntArgs(total, columns, rows, width, height, handles), textureFlag, mirror,
                     IsAsyncLoadMode());
}
int RefillDividedGraphFromDibF(const BITMAPINFO* info, const void* bits, int total, int columns, int rows, float width,
                               float height, int* handles, int textureFlag, int mirror, const BITMAPINFO* alphaInfo,
                               const void* alphaBits) {
  DividedArgs a;
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Run(GraphDibSource(info, bits, alphaInfo, alphaBits), 1, a, textureFlag, mirror, IsAsyncLoadMode());
}

int CreateDividedGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                    int width, int height, int* handles, int textureFlag, int mirror) {
  // The images aren't const because a mirrored request may flip them in place;
  // Graph_RunDividedRequest flips them back when it is done. If the request is queued, the pixels
  // must stay available until it has run.
  return Divided_Run({.image = image, .alphaImage = alphaImage}, 0,
                     Divided_IntArgs(total, columns, rows, width, height, handles), textureFlag, mirror,
                     IsAsyncLoadMode());
}
int CreateDividedGraphFromImagePairF(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                     float width, float height, int* handles, int textureFlag, int mirror) {
  DividedArgs a;
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Run({.image = image, .alphaImage = alphaImage}, 0, a, textureFlag, mirror, IsAsyncLoadMode());
}
int RefillDividedGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                    int width, int height, int* handles, int textureFlag, int mirror) {
  // Same rule for the pixels as in the creating form, and the existing pieces are written instead
  // of new ones being made.
  return Divided_Run({.image = image, .alphaImage = alphaImage}, 1,
                     Divided_IntArgs(total, columns, rows, width, height, handles), textureFlag, mirror,
                     IsAsyncLoadMode());
}
int RefillDividedGraphFromImagePairF(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                     float width, float height, int* handles, int textureFlag, int mirror) {
  DividedArgs a;
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Run({.image = image, .alphaImage = alphaImage}, 1, a, textureFlag, mirror, IsAsyncLoadMode());
}

int CreateDividedGraphFromImageEx(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                  int* handles, int textureFlag, int mirror) {
  // No separate alpha image is involved, so null takes its place in the pair form.
  return CreateDividedGraphFromImagePair(image, nullptr, total, columns, rows, width, height, handles, textureFlag,
                                         mirror);
}
int CreateDividedGraphFromImageExF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                   int* handles, int textureFlag, int mirror) {
  return CreateDividedGraphFromImagePairF(image, nullptr, total, columns, rows, width, height, handles, textureFlag,
                                          mirror);
}
int CreateDivGraphFromGraphImage(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                 int* handles) {
  // The short form: textureFlag 1 and no mirroring.
  return CreateDividedGraphFromImageEx(image, total, columns, rows, width, height, handles, 1, 0);
}
int CreateDividedGraphFromImageF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                 int* handles) {
  return CreateDividedGraphFromImageExF(image, total, columns, rows, width, height, handles, 1, 0);
}
int CreateDividedGraphFromSoftImageHandle(int softImage, int total, int columns, int rows, int width, int height,
                                          int* handles) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  // An unknown soft image handle gives -1 without touching the handle array.
  return image != nullptr ? CreateDivGraphFromGraphImage(image, total, columns, rows, width, height, handles) : -1;
}
int CreateDividedGraphFromSoftImageHandleF(int softImage, int total, int columns, int rows, float width, float height,
                                           int* handles) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? CreateDividedGraphFromImageF(image, total, columns, rows, width, height, handles) : -1;
}

int RefillDividedGraphFromImageEx(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                  int* handles, int textureFlag, int mirror) {
  return RefillDividedGraphFromImagePair(image, nullptr, total, columns, rows, width, height, handles, textureFlag,
                                         mirror);
}
int RefillDividedGraphFromImageExF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                   int* handles, int textureFlag, int mirror) {
  return RefillDividedGraphFromImagePairF(image, nullptr, total, columns, rows, width, height, handles, textureFlag,
                                          mirror);
}
int RefillDividedGraphFromImage(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                int* handles) {
  return RefillDividedGraphFromImageEx(image, total, columns, rows, width, height, handles, 1, 0);
}
int RefillDividedGraphFromImageF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                 int* handles) {
  return RefillDividedGraphFromImageExF(image, total, columns, rows, width, height, handles, 1, 0);
}
int RefillDividedGraphFromSoftImageHandle(int softImage, int total, int columns, int rows, int width, int height,
                                          int* handles) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  // Looks the soft image up first, and leaves the existing pieces unchanged if there is none.
  return image != nullptr ? RefillDividedGraphFromImage(image, total, columns, rows, width, height, handles) : -1;
}
int RefillDividedGraphFromSoftImageHandleF(int softImage, int total, int columns, int rows, float width, float height,
                                           int* handles) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? RefillDividedGraphFromImageF(image, total, columns, rows, width, height, handles) : -1;
}

int CreateDividedGraphFromRgbData(int width, int height, int pitch, const void* pixelRows, int total, int columns,
                                  int rows, int pieceWidth, int pieceHeight, int* handles, const void* alphaRows) {
  RgbRowsAsDib dib;
  // Nothing has been created if the rows can't be prepared, and the handle array is left as it
  // was.
  if (dib.Prepare(width, height, pitch, pixelRows, alphaRows) != 0) return -1;
  // At once: the header and the repacked rows live only until this call returns.
  const DividedArgs a = Divided_IntArgs(total, columns, rows, pieceWidth, pieceHeight, handles);
  // Colour and alpha rows share one header, so the alpha data is described with the same size and
  // format. Without alpha rows the null header is what marks it as absent.
  const BITMAPINFO* alphaInfo = alphaRows != nullptr ? dib.Info() : nullptr;
  return Divided_Run(GraphDibSource(dib.Info(), dib.Bits(), alphaInfo, dib.AlphaBits()), 0, a, 1, 0, 0);
}

// Reloads of divided sets from files: the piece size is the step.

int ReloadDividedGraphFileW(const WCHAR* name, int total, int columns, int rows, int floatFlag, int width, float widthF,
                            int height, float heightF, int* handles, int mirror) {
  // Strides are 0, which Divided_RequestGeometry turns into the piece size. Both number forms are
  // taken as given, as in LoadDividedImageToGraphsW.
  const DividedArgs a{total, columns, rows, floatFlag, width, height, widthF, heightF, handles, 0, 0, 0.0f, 0.0f};
  return Divided_Run({.fileName = name}, 1, a, 1, mirror, IsAsyncLoadMode());
}

// A reload is a refill from a file: the handles stay the same and their contents are replaced. In
// asynchronous mode 0 just says that the reload has been queued.
static int Divided_Reload(const char* name, int64_t length, const DividedArgs& a, int mirror) {
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? Divided_Run({.fileName = wide.Get()}, 1, a, 1, mirror, IsAsyncLoadMode()) : -1;
}

static int Divided_ReloadFloat(const char* name, int64_t length, int total, int columns, int rows, float width,
                               float height, int* handles, int mirror) {
  DividedArgs a;
  // The geometry is checked before the name is converted, so unusable sizes end the call first.
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, handles) != 0) return -1;
  return Divided_Reload(name, length, a, mirror);
}

int ReloadDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height, int* handles,
                           int mirror) {
  return Divided_Reload(name, -1, Divided_IntArgs(total, columns, rows, width, height, handles), mirror);
}
int ReloadDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width, int height,
                            int* handles, int mirror) {
  return Divided_Reload(name, length, Divided_IntArgs(total, columns, rows, width, height, handles), mirror);
}
int ReloadDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height, int* handles,
                            int mirror) {
  return Divided_ReloadFloat(name, -1, total, columns, rows, width, height, handles, mirror);
}
int ReloadDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                             float height, int* handles, int mirror) {
  return Divided_ReloadFloat(name, length, total, columns, rows, width, height, handles, mirror);
}
int ReloadMirroredDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height,
                                   int* handles) {
  // The final 1 asks for mirroring; everything else follows the plain reload.
  return ReloadDividedGraphFile(name, total, columns, rows, width, height, handles, 1);
}
int ReloadMirroredDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width,
                                    int height, int* handles) {
  return ReloadDividedGraphFileN(name, length, total, columns, rows, width, height, handles, 1);
}
int ReloadMirroredDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height,
                                    int* handles) {
  return Divided_ReloadFloat(name, -1, total, columns, rows, width, height, handles, 1);
}
int ReloadMirroredDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                                     float height, int* handles) {
  return Divided_ReloadFloat(name, length, total, columns, rows, width, height, handles, 1);
}

// ---------------------------------------------------------------------------
// Derived graphs

int CreateSubGraph(int x, int y, int width, int height, int parent) {
  // Position and size are passed in both number forms, with the leading 0 choosing the integer
  // one. Whether the rectangle suits the parent isn't tested here but left to Graph_CreateDerived.
  if (!GraphicsSystem.initialised || width <= 0 || height <= 0) return -1;
  return Graph_CreateDerived(0, x, static_cast<float>(x), y, static_cast<float>(y), width, static_cast<float>(width),
                             height, static_cast<float>(height), parent, 0);
}

int CreateSubGraphF(float x, float y, float width, float height, int parent) {
  int xi, yi, wi, hi;
  // The negated comparisons also refuse NaN. The position may be negative or 0 as far as this
  // function is concerned.
  if (!GraphicsSystem.initialised || !(width > 0.0f) || !(height > 0.0f)) return -1;
  // All four values need an integer form, since the derivation takes both. A position of 10.75 is
  // passed as 10 next to the exact float.
  if (Divided_Truncate(x, &xi) != 0 || Divided_Truncate(y, &yi) != 0 || Divided_Truncate(width, &wi) != 0 ||
      Divided_Truncate(height, &hi) != 0)
    return -1;
  return Graph_CreateDerived(1, xi, x, yi, y, wi, width, hi, height, parent, 0);
}

int DeleteGraphAndSharers(int graph) {
  GraphHandleData* data = Graph_Lookup(graph, 0);
  if (data == nullptr) return -1;
  // Saved before the scan, because data belongs to a graph that the scan itself deletes. From then
  // on the pointer is compared but not followed, so it doesn't matter that the image may already
  // be freed.
  const GraphSharedImage* shared = data->shared;
  const HandleManager& manager = HandleManagers[KV_HANDLE_KIND_GRAPH];
  // The last sharer's deletion frees the image; no graph made after that can
  // match, as nothing is created during the scan.
  for (int slot = manager.LowestSlot; slot <= manager.HighestSlot && manager.Slots != nullptr; slot++) {
    // Slots can be empty, and the bounds and the table are read anew on each pass, so changes made
    // by the deletions are taken into account. The graph passed in is found here like the others
    // and needs no separate deletion.
    auto* other = reinterpret_cast<GraphHandleData*>(manager.Slots[slot]);
    if (other != nullptr && other->shared == shared) DeleteHandle(other->header.Handle, IsAsyncLoadMode(), 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Copies of images into existing graphs

// The pair an image copy writes: the given images, or (bitmapFlag 1) the
// DIB-section bitmaps described in the given colour format.
struct CopySource {
  // Kept beyond the write because Copy_RecordRestore passes these descriptions on for the restore
  // record. They are filled just for bitmap sources.
  BITMAP colorBitmap, alphaBitmap;
  bool hasAlphaBitmap = false;
  // Storage for the headers built from bitmaps. The pointers below may lead to these members, so a
  // copy of the struct would still point into the original; it is passed by reference or pointer
  // for that reason.
  BASEIMAGE color, alpha;
  const BASEIMAGE* image = nullptr;
  const BASEIMAGE* alphaImage = nullptr;
};

// Describes a bitmap as a BASEIMAGE without copying its pixels. A bitmap that isn't a DIB section
// reports no bmBits and is refused, as is an empty one.
static int Copy_DescribeBitmap(const ColorFormat* format, HBITMAP handle, BITMAP* bitmap, BASEIMAGE* image) {
  EnsureWinApiTable();
  if (handle == nullptr || WinApi.GetObjectW == nullptr ||
      WinApi.GetObjectW(handle, sizeof(BITMAP), bitmap) != static_cast<int>(sizeof(BITMAP)) ||
      bitmap->bmBits == nullptr || bitmap->bmWidth <= 0 || bitmap->bmHeight <= 0)
    return -1;
  // Clears the fields that aren't set below, so the header carries no leftover stack contents.
  std::memset(image, 0, sizeof(*image));
  image->colorFormat = *format;
  image->width = bitmap->bmWidth;
  image->height = bitmap->bmHeight;
  // Rows of a DIB section start on 4-byte boundaries, so the byte width is rounded up. 10 pixels
  // of 24 bits take 30 bytes, and (30 + 3) / 4 * 4 gives 32.
  image->pitch = (bitmap->bmWidthBytes + 3) / 4 * 4;
  // Borrowed from the bitmap, which must therefore exist until the copy is finished.
  image->pixels = bitmap->bmBits;
  return 0;
}

static int Copy_Prepare(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                        const BASEIMAGE* image, const BASEIMAGE* alphaImage, CopySource* source) {
  if (!GraphicsSystem.initialised) return -1;
  // With images the format and bitmaps are ignored and may be null. The colour image is required,
  // the alpha image optional.
  if (!bitmapFlag) {
    source->image = image;
    source->alphaImage = alphaImage;
    return image != nullptr ? 0 : -1;
  }
  if (format == nullptr || Copy_DescribeBitmap(format, colorBitmap, &source->colorBitmap, &source->color) != 0) {
    return -1;
  }
  source->image = &source->color;
  // A missing alpha bitmap is fine, but one that is given and can't be described fails the whole
  // copy. It is read with the same colour format as the colour bitmap.
  if (alphaBitmap != nullptr) {
    if (Copy_DescribeBitmap(format, alphaBitmap, &source->alphaBitmap, &source->alpha) != 0) return -1;
    source->hasAlphaBitmap = true;
    source->alphaImage = &source->alpha;
  }
  return 0;
}

// Records the copied pair as the graph's restore source (sourceGraph -1), or
// shares the record of sourceGraph.
static void Copy_RecordRestore(const ColorFormat* format, int bitmapFlag, const CopySource& source, int graph,
                               int sourceGraph) {
  // The two settings in force at the time of the copy are stored with the record.
  const int transparency = GraphLayer.noTransparencyToAlpha;
  const int loadSetting = ImageLoadGlobals.convertCompressedOnLoad;
  // In this branch the record carries no data of its own, and the source argument goes unused.
  if (sourceGraph >= 0) {
    Graph_SetRestoreSourceData(graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                               loadSetting, transparency, sourceGraph, 0);
  } else if (bitmapFlag) {
    // For bitmaps the colour format and the BITMAP descriptions are passed instead of the images
    // built from them.
    Graph_SetRestoreSourceData(graph, nullptr, format, &source.colorBitmap,
                               source.hasAlphaBitmap ? &source.alphaBitmap : nullptr, nullptr, 0, nullptr, 0, nullptr,
                               nullptr, 0, loadSetting, transparency, -1, 0);
  } else {
    Graph_SetRestoreSourceData(graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, source.image,
                               source.alphaImage, 0, loadSetting, transparency, -1, 0);
  }
}

// Copies a bitmap pair or an image pair into a graph, reading from srcX, srcY, and then makes that
// pair the graph's restore source.
int CopyImageIntoGraph(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                       const BASEIMAGE* image, const BASEIMAGE* alphaImage, int srcX, int srcY, int graph) {
  CopySource source;
  if (Copy_Prepare(format, colorBitmap, alphaBitmap, bitmapFlag, image, alphaImage, &source) != 0) return -1;
  const int result = Graph_WriteImageAtSource(source.image, source.alphaImage, srcX, srcY, graph,
                                              !GraphLayer.noTransparencyToAlpha, 0);
  // A failed write returns its own code and leaves the earlier restore record in place.
  if (result != 0) return result;
  Copy_RecordRestore(format, bitmapFlag, source, graph, -1);
  return 0;
}

int CopyBitmapIntoGraph(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int srcX, int srcY,
                        int graph) {
  return CopyImageIntoGraph(format, colorBitmap, alphaBitmap, 1, nullptr, nullptr, srcX, srcY, graph);
}

int CopyImageRectIntoGraph(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                           const BASEIMAGE* image, const BASEIMAGE* alphaImage, int left, int top, int right,
                           int bottom, int destX, int destY, int graph) {
  CopySource source;
  if (Copy_Prepare(format, colorBitmap, alphaBitmap, bitmapFlag, image, alphaImage, &source) != 0) return -1;
  // The rectangle picks the part of the source to copy, and destX, destY say where it goes in the
  // graph. In contrast to CopyImageIntoGraph, this function sets no restore record.
  const RECT rect{left, top, right, bottom};
  return Graph_WriteBaseImageRect(source.image, source.alphaImage, &rect, destX, destY, graph,
                                  !GraphLayer.noTransparencyToAlpha, 0);
}

static int Copy_IntoDivided(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                            const BASEIMAGE* image, const BASEIMAGE* alphaImage, const DividedArgs& a, int mirror) {
  CopySource source;
  // Checked before the source is prepared. It also guarantees at least one piece and a non-null
  // array, on which the use of handles[0] below depends.
  if (!Divided_ArgsUsable(a)) return -1;
  if (Copy_Prepare(format, colorBitmap, alphaBitmap, bitmapFlag, image, alphaImage, &source) != 0) return -1;
  // The piece size appears twice, the second time as the step, so cells always adjoin here and the
  // strides in the arguments aren't consulted.
  const GraphDivideGeometry g{a.total,  a.columns, a.rows,  a.floatFlag, a.width,  a.height,
                              a.widthF, a.heightF, a.width, a.height,    a.widthF, a.heightF};
  const int result =
      Graph_WriteDivided(source.image, source.alphaImage, &g, a.handles, mirror, !GraphLayer.noTransparencyToAlpha, 0);
  if (result != 0) return result;
  // Piece 0 has to hold the real record before the loop makes the others refer to it, the same
  // order as in Divided_RecordRestore.
  Copy_RecordRestore(format, bitmapFlag, source, a.handles[0], -1);
  for (int i = 1; i < a.total; i++) Copy_RecordRestore(format, bitmapFlag, source, a.handles[i], a.handles[0]);
  return 0;
}

int CopyImageIntoDividedGraphs(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                               const BASEIMAGE* image, const BASEIMAGE* alphaImage, int total, int columns, int rows,
                               int width, int height, const int* handles, int mirror) {
  // The cast is needed because DividedArgs is shared with the creations, which write to the array
  // and so hold a non-const pointer.
  const DividedArgs a = Divided_IntArgs(total, columns, rows, width, height, const_cast<int*>(handles));
  return Copy_IntoDivided(format, colorBitmap, alphaBitmap, bitmapFlag, image, alphaImage, a, mirror);
}

int CopyImageIntoDividedGraphsF(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                                const BASEIMAGE* image, const BASEIMAGE* alphaImage, int total, int columns, int rows,
                                float width, float height, const int* handles, int mirror) {
  DividedArgs a;
  if (Divided_FloatArgs(&a, total, columns, rows, width, height, const_cast<int*>(handles)) != 0) return -1;
  return Copy_IntoDivided(format, colorBitmap, alphaBitmap, bitmapFlag, image, alphaImage, a, mirror);
}

int CopyBitmapIntoDividedGraphs(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int total,
                                int columns, int rows, int width, int height, const int* handles, int mirror) {
  // The 1 selects the bitmaps as source, and the image arguments are null because Copy_Prepare
  // won't look at them.
  return CopyImageIntoDividedGraphs(format, colorBitmap, alphaBitmap, 1, nullptr, nullptr, total, columns, rows, width,
                                    height, handles, mirror);
}

// ---------------------------------------------------------------------------
// The preset handle list

int SetCreateDivGraphHandle(const int* handles, int count) {
  // Replaces the stored list. The old one is dropped first in all cases, so null or a count of 0
  // simply clears it and returns 0, and after a failed allocation there is no list rather than the
  // previous one.
  GraphCreateBlock& create = GraphicsSystem.create;
  KV_FREE(create.dividedHandles);
  create.dividedHandles = nullptr;
  create.dividedCount = 0;
  if (handles == nullptr || count <= 0) return 0;
  // Computed in 64 bits, because a count above 536870911 times 4 no longer fits an int.
  const int64_t bytes = static_cast<int64_t>(count) * 4;
  auto* list = static_cast<int32_t*>(KV_ALLOC(static_cast<uint64_t>(bytes)));
  if (list == nullptr) {
    // The message prints an int, so larger byte counts are shown as INT_MAX.
    LogPrintfUtf16(u"SetCreateDivGraphHandle の配列値保存用メモリ %dbyte の確保に失敗しました",
                   static_cast<int>(bytes > INT_MAX ? INT_MAX : bytes));
    return -1;
  }
  // The handles are copied, so the caller may reuse or free its array straight away. The count is
  // stored with the list because Graph_CreateDividedWorker compares it with the number of pieces
  // before using the entries.
  std::memcpy(list, handles, static_cast<size_t>(bytes));
  create.dividedHandles = list;
  create.dividedCount = count;
  return 0;
}
