// Korvan: the image load core. Settings snapshots, the reader chain, the load
// core with its load-time conversions, the public load entry points and the
// alpha-image path. Keeps no state of its own beyond the settings below.
#include "KvBaseImageLoad.h"

#include "KvBaseFunction.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoadInternal.h"
#include "KvChar.h"
#include "KvMemory.h"
#include "KvMovie.h"

// Loads images from a path or from memory and can hand them out as a BASEIMAGE or as a Windows
// bitmap. The public functions narrow down to ReadImageUsingSettings, which puts the whole source
// behind a memory stream, offers it to the readers in turn, and applies the conversions to the
// first result. Settings are process-wide and are copied at the start of a load, so its
// conversions work from fixed values. Size queries take the same path with sizeOnly set and fall
// back on the movie code. The last functions serve writers: they open the output, supply rows and
// close it.
ImageLoadGlobalSettings ImageLoadGlobals = {};

// Empty slots are null; the count is that of the occupied ones.
static struct {
  // Slot order is the order of trial. Unregistering leaves a gap that the next registration fills:
  // after A, B, C, removing A and adding D gives D, B, C.
  UserImageReader slots[KV_USER_IMAGE_READER_MAX];
  int count;
} UserImageReaderTable = {};

// Tried from first to last, and the first reader to return 0 wins, so moving an entry can change
// which one handles a file.
static const ImageReader BuiltInImageReaders[] = {
    ReadBmpImage, ReadJpegImage, ReadPngImageFast, ReadPngImageLib, ReadTgaImage,
    ReadDdsImage, ReadTiffImage, ReadBgraImage,    ReadDbimImage,
};
// Kept apart from the built-in readers because platformReaderLast decides whether these run before
// them, after them or not at all.
static const ImageReader PlatformImageReaders[] = {ReadWicImage};

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

int SetPremultiplyOnLoad(int flag) {
  ImageLoadGlobals.premultiplyOnLoad = flag;
  return 0;
}
int GetPremultiplyOnLoad() { return ImageLoadGlobals.premultiplyOnLoad; }
int SetConvertCompressedOnLoad(int flag) {
  ImageLoadGlobals.convertCompressedOnLoad = flag;
  return 0;
}
int GetConvertCompressedOnLoad() { return ImageLoadGlobals.convertCompressedOnLoad; }
// Not copied into a snapshot: ImageLoad_TreatZeroAlphaBmpAsXRGB looks it up at the moment it is
// called.
int SetTreatZeroAlphaBmpAsXRGB(int flag) {
  ImageLoadGlobals.treatZeroAlphaBmpAsXRGB = flag;
  return 0;
}

// A thread that builds images with a setting of its own (a model texture on a
// load worker) overrides the process-wide one for itself only.
static thread_local int ThreadZeroAlphaBmpAsXRGB = -1;
// A negative flag returns the thread to the process-wide setting; other values become 0 or 1. The
// override lasts until it is changed, so a worker that is reused must reset it.
int ImageLoad_SetThreadZeroAlphaBmpAsXRGB(int flag) {
  ThreadZeroAlphaBmpAsXRGB = flag < 0 ? -1 : (flag != 0);
  return 0;
}
// An override of 0 also wins, even when the process-wide setting is on; only -1 lets that one
// through.
int ImageLoad_TreatZeroAlphaBmpAsXRGB() {
  return ThreadZeroAlphaBmpAsXRGB >= 0 ? ThreadZeroAlphaBmpAsXRGB : ImageLoadGlobals.treatZeroAlphaBmpAsXRGB;
}
int SetDitherMode(int mode) {
  ImageLoadGlobals.ditherMode = mode;
  return 0;
}
int GetDitherMode() { return ImageLoadGlobals.ditherMode; }

// Returns -1 for a null reader, one already registered, or a full table.
int RegisterImageReader(UserImageReader reader) {
  if (!reader) return -1;
  int empty = -1;
  for (int i = 0; i < KV_USER_IMAGE_READER_MAX; i++) {
    // The scan goes on past the first empty slot, since the same reader may sit behind a gap.
    if (UserImageReaderTable.slots[i] == reader) return -1;
    if (!UserImageReaderTable.slots[i] && empty < 0) empty = i;
  }
  if (empty < 0) return -1;
  UserImageReaderTable.slots[empty] = reader;
  UserImageReaderTable.count++;
  return 0;
}

int UnregisterImageReader(UserImageReader reader) {
  if (!reader) return -1;
  for (int i = 0; i < KV_USER_IMAGE_READER_MAX; i++) {
    if (UserImageReaderTable.slots[i] == reader) {
      UserImageReaderTable.slots[i] = nullptr;
      UserImageReaderTable.count--;
      return 0;
    }
  }
  return -1;
}

// Closes the gaps while copying, so the first n entries are the readers in slot order and the rest
// are null. The return value is n.
int SnapshotReaderSettings(ImageLoadSettings* settings, int sizeOnly) {
  int n = 0;
  for (int i = 0; i < KV_USER_IMAGE_READER_MAX; i++)
    if (UserImageReaderTable.slots[i]) settings->readers[n++] = UserImageReaderTable.slots[i];
  for (int i = n; i < KV_USER_IMAGE_READER_MAX; i++) settings->readers[i] = nullptr;
  settings->count = n;
  settings->sizeOnly = sizeOnly;
  return n;
}

// The stream operation tables are copied by value, so replacing them during a load does not affect
// that load's file access.
void SnapshotImageLoadSettings(ImageLoadSettings* settings, int sizeOnly) {
  SnapshotReaderSettings(settings, sizeOnly);
  settings->pathOps = *GetPathStreamTable();
  settings->fileStreamOps = *GetFileStreamOps();
  settings->memoryStreamOps = *GetMemoryStreamOps();
  settings->premultiplyOnLoad = ImageLoadGlobals.premultiplyOnLoad;
  settings->convertCompressedOnLoad = ImageLoadGlobals.convertCompressedOnLoad;
  settings->useTransColor = ImageLoadGlobals.useTransColor;
  settings->transColor = ImageLoadGlobals.transColor;
}

// ---------------------------------------------------------------------------
// The reader chain
// ---------------------------------------------------------------------------

// Rewinds the stream and clears the image: every reader starts from the same place.
static void ImageLoad_PrepareReader(StreamInterface* stream, BASEIMAGE* image) {
  ImageStream_Seek(stream, 0, 0);
  // Pointers are overwritten without being freed. A reader that fails must therefore release its
  // own pixels first, as ReadDdsImage does.
  FillBytes(image, 0, sizeof(*image));
}

static int ImageLoad_TryReaders(const ImageReader* readers, int count, StreamInterface* stream, BASEIMAGE* image,
                                int sizeOnly) {
  for (int i = 0; i < count; i++) {
    ImageLoad_PrepareReader(stream, image);
    if (readers[i](stream, image, sizeOnly) == 0) return 0;
  }
  return -1;
}

// Registered readers come before all others and can so take over a format that is also built in.
// The stream stays open for the caller; on failure the image is left zeroed.
int RunImageReaders(const ImageLoadSettings* settings, StreamInterface* stream, BASEIMAGE* image) {
  FillBytes(image, 0, sizeof(*image));
  for (int i = 0; i < settings->count && i < KV_USER_IMAGE_READER_MAX; i++) {
    ImageLoad_PrepareReader(stream, image);
    if (settings->readers[i] && settings->readers[i](stream, image) == 0) return 0;
  }
  const int platformCount = (int)(sizeof(PlatformImageReaders) / sizeof(PlatformImageReaders[0]));
  const int builtInCount = (int)(sizeof(BuiltInImageReaders) / sizeof(BuiltInImageReaders[0]));
  // 0 puts the platform readers before the built-in ones and 1 after them; another value leaves
  // them out. This is read from the globals, not from the snapshot.
  const int last = ImageLoadGlobals.platformReaderLast;
  if (last == 0 && ImageLoad_TryReaders(PlatformImageReaders, platformCount, stream, image, settings->sizeOnly) == 0)
    return 0;
  if (ImageLoad_TryReaders(BuiltInImageReaders, builtInCount, stream, image, settings->sizeOnly) == 0) return 0;
  if (last == 1 && ImageLoad_TryReaders(PlatformImageReaders, platformCount, stream, image, settings->sizeOnly) == 0)
    return 0;
  FillBytes(image, 0, sizeof(*image));
  return -1;
}

// Fills in only the reader list and sizeOnly, which is all RunImageReaders uses. The image comes
// back as the reader made it, with no load-time conversion applied.
int ReadImageFromStream(StreamInterface* stream, BASEIMAGE* image) {
  ImageLoadSettings settings;
  FillBytes(&settings, 0, sizeof(settings));
  SnapshotReaderSettings(&settings, 0);
  return RunImageReaders(&settings, stream, image);
}

// ---------------------------------------------------------------------------
// The load core
// ---------------------------------------------------------------------------

static bool ImageLoad_IsExactARGB8(const ColorFormat* f) {
  return f->formatKind == 0 && f->bytesPerPixel == 4 && f->floatFlag == 0 && f->channelCount == 0 &&
         f->fillerMask == 0 && BaseImage_IsARGB8(f);
}

// The transparent-colour rule: the image becomes exact ARGB8 and every pixel of
// the colour (opaque) becomes 0. -1 (image discarded) on failure.
static int ImageLoad_KeyTransparentColor(BASEIMAGE* image, uint32_t transColor) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!ImageLoad_IsExactARGB8(&image->colorFormat)) {
    BASEIMAGE converted;
    // Zeroed first so that DiscardBaseImage meets defined fields if creation fails.
    FillBytes(&converted, 0, sizeof(converted));
    if (NewBaseImageARGB8(image->width, image->height, &converted) != 0 ||
        CopyBaseImageRect(0, 0, image->width, image->height, 0, 0, image, &converted) != 0) {
      DiscardBaseImage(&converted);
      return -1;
    }
    // From here on the image owns the converted pixels, so converted itself must not be discarded.
    DiscardBaseImage(image);
    *image = converted;
  }
  // Alpha is forced to 255, so a setting of 0x00FF00 matches only 0xFF00FF00 and leaves
  // translucent pixels of that colour alone.
  const uint32_t key = transColor | 0xFF000000u;
  for (int y = 0; y < image->height; y++) {
    uint8_t* row = (uint8_t*)image->pixels + (int64_t)y * image->pitch;
    for (int x = 0; x < image->width; x++)
      if (BaseImage_Load32(row + x * 4) == key) BaseImage_Store32(row + x * 4, 0);
  }
  return 0;
}

// Steps 6 and 7: mirroring, block decompression and premultiplied alpha.
static int ImageLoad_ApplyConversions(const ImageLoadSettings* settings, BASEIMAGE* image, int reverseFlag,
                                      int noColorKey) {
  // Mirroring works on plain pixels, so DXT blocks are decoded here even with the conversion
  // setting off. DecompressBaseImageBlocks does not take BC7, so mirroring such an image fails the
  // load.
  if (reverseFlag == 1) {
    if (BaseImage_EnsurePlain(image) != 0 || MirrorBaseImage(image) != 0) return -1;
  }
  // BC7 images stay compressed on this setting; DXT1-DXT5 are decoded.
  const int kind = image->colorFormat.formatKind;
  // The kind was read after mirroring, which may already have decoded the blocks and left it at 0.
  if (settings->convertCompressedOnLoad != 0 && kind >= KV_IMAGE_KIND_DXT1 && kind <= KV_IMAGE_KIND_DXT5) {
    if (DecompressBaseImageBlocks(image, 1) != 0) return -1;
  }
  if (settings->premultiplyOnLoad != 0) {
    // Keying stands in for premultiplying here: its result is either opaque or all zero, and
    // premultiplying would leave both as they are. It therefore depends on premultiplyOnLoad as
    // well as on useTransColor.
    if (image->colorFormat.alphaWidth == 0 && settings->useTransColor == 1 && noColorKey == 0)
      return ImageLoad_KeyTransparentColor(image, settings->transColor);
    if (PremultiplyBaseImageAlpha(image) != 0) return -1;
  }
  return 0;
}

// Reads a whole file through the settings' path operations into a new block.
// A file that gives fewer bytes than it measured is a failed read.
static int ImageLoad_ReadWholePath(const ImageLoadSettings* settings, const WCHAR* path, void** buffer,
                                   int64_t* size) {
  const PathStreamTable& ops = settings->pathOps;
  if (!path || !ops.Open) return -1;
  const uint64_t file = ops.Open(path, 0, 1, 0);
  if (!file) return -1;
  // Stays -1 when the seek to the end fails, which the test below treats like a failed Tell.
  int64_t end = -1;
  if (ops.Seek(file, 0, 2) == 0) end = ops.Tell(file);
  void* block = nullptr;
  // An empty file still gets one byte, so a null block means failure and not a size of 0.
  if (end >= 0 && ops.Seek(file, 0, 0) == 0) block = KV_ALLOC(end > 0 ? end : 1);
  const bool whole = block && (end == 0 || ops.Read(block, 1, (uint64_t)end, file) == (uint64_t)end);
  // Closed before the result is examined, so success and failure both release the handle.
  ops.Close(file);
  if (!whole) {
    KV_FREE(block);
    return -1;
  }
  *buffer = block;
  *size = end;
  return 0;
}

// Step 8: hands the image out as a BITMAPINFO and bits; the image's pixels are
// either passed on as the bits or freed.
static int ImageLoad_ToBitmap(BASEIMAGE* image, BITMAPINFO** infoOut, void** bitsOut) {
  // A bitmap has no place for DXT blocks, so they are decoded whatever the conversion setting
  // says.
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  BITMAPINFO* info = (BITMAPINFO*)KV_ALLOC(40 + 256 * 4);  // header and 256 colour entries
  if (!info) return -1;
  void* bits = nullptr;
  // A negative result is a failure. With 1 the bits are a separate buffer and the image can go;
  // otherwise they are the image's own pixels, and discarding it would leave the caller with freed
  // memory.
  const int r = BaseImageToDib(image, info, &bits, 0, 0);
  if (r < 0) {
    KV_FREE(info);
    return -1;
  }
  if (r == 1) DiscardBaseImage(image);  // the bits are a new buffer
  if (infoOut) *infoOut = info; else KV_FREE(info);
  if (bitsOut) *bitsOut = bits;
  return 0;
}

// A sourceKind of 0 reads from path; other values use memImage and ignore path. The result goes
// either to image or to the two bitmap outputs, not to both. On -1 the image argument is not
// written.
int ReadImageUsingSettings(const ImageLoadSettings* settings, const WCHAR* path, const void* memImage,
                           int64_t memSize, int sourceKind, int bitmapFlag, int reverseFlag, int noColorKey,
                           BASEIMAGE* image, BITMAPINFO** bitmapInfo, void** bitmapBits) {
  void* fileBuffer = nullptr;
  const void* block = memImage;
  int64_t size = memSize;
  if (sourceKind == 0) {
    if (ImageLoad_ReadWholePath(settings, path, &fileBuffer, &size) != 0) return -1;
    block = fileBuffer;
  } else if (!memImage || memSize < 0) {
    return -1;
  }

  // A file is handed on from memory too, so the readers see the same kind of stream for both
  // sources. The block must outlive the stream.
  MemoryStreamData* memory = MemoryStream_Open(block, size);
  if (!memory) {
    KV_FREE(fileBuffer);
    return -1;
  }
  StreamInterface stream = {settings->memoryStreamOps, (uint64_t)(uintptr_t)memory};
  BASEIMAGE local;
  const int found = RunImageReaders(settings, &stream, &local);
  // Closed before found is tested, so the stream is released on both paths; local no longer
  // depends on it.
  stream.ops.Close(stream.data);
  if (found != 0) {
    KV_FREE(fileBuffer);
    return -1;
  }

  int result = 0;
  // A size query skips this step, since the conversions need pixels that the readers were told not
  // to load.
  if (settings->sizeOnly == 0) {
    if (ImageLoad_ApplyConversions(settings, &local, reverseFlag, noColorKey) != 0)
      result = -1;
    else if (bitmapFlag != 0)
      result = ImageLoad_ToBitmap(&local, bitmapInfo, bitmapBits);
  }
  // Copying the record hands its pixels to the caller. In bitmap mode ImageLoad_ToBitmap has
  // already passed on or freed them, so local is simply dropped.
  if (result != 0) DiscardBaseImage(&local);
  else if (settings->sizeOnly != 0 || bitmapFlag == 0) *image = local;
  KV_FREE(fileBuffer);
  return result;
}

// Returns -1 without a colour image, 1 when only that was loaded, and 0 when both were. A missing
// alpha image is thus no error, and with 1 the caller owns just the colour image.
int ReadImageWithAlphaFileUsingSettings(const ImageLoadSettings* settings, const WCHAR* colorPath,
                                        const void* colorMem, int64_t colorSize, int colorSourceKind,
                                        const void* alphaMem, int64_t alphaSize, int alphaSourceKind,
                                        BASEIMAGE* colorImage, BASEIMAGE* alphaImage, int reverseFlag,
                                        int noColorKey) {
  if (ReadImageUsingSettings(settings, colorPath, colorMem, colorSize, colorSourceKind, 0, reverseFlag, noColorKey,
                             colorImage, nullptr, nullptr) != 0)
    return -1;
  if (!alphaImage) return 1;
  int r;
  if (alphaSourceKind == 0) {
    WCHAR alphaPath[3072 / sizeof(WCHAR)];
    // The size is passed in bytes: 3072 bytes hold 1536 units, one of them the terminator.
    MakeAlphaImagePath(colorPath, alphaPath, (int)sizeof(alphaPath));
    // The caller's noColorKey covers the colour image only; the alpha image is loaded with 0.
    r = ReadImageUsingSettings(settings, alphaPath, nullptr, 0, 0, 0, reverseFlag, 0, alphaImage, nullptr, nullptr);
  } else if (alphaSourceKind == 1) {
    r = ReadImageUsingSettings(settings, nullptr, alphaMem, alphaSize, 1, 0, reverseFlag, 0, alphaImage, nullptr,
                               nullptr);
  } else {
    return 1;
  }
  return r == 0 ? 0 : 1;
}

// Writes as many units as fit before the terminator; a surrogate pair is never split.
void MakeAlphaImagePath(const WCHAR* path, WCHAR* buffer, int bufferBytes) {
  const int capacity = bufferBytes / (int)sizeof(WCHAR);
  if (!buffer || capacity <= 0) return;
  if (!path) path = u"";
  int dot = -1, length = 0;
  for (; path[length] != 0; length++) {
    if (path[length] == u'.') dot = length;
    if (path[length] == u'/' || path[length] == u'\\') dot = -1;  // a dot in a folder name is no extension
  }
  // Without an extension the suffix goes at the very end, and the last copy loop has nothing to
  // do.
  if (dot < 0) dot = length;
  int out = 0;
  auto put = [&](WCHAR c, WCHAR next) {
    // One unit stays free for the terminator. With room for 8 units, face.png ends as face_a. and
    // the rest is dropped.
    if (out + 1 >= capacity) return false;
    // A pair needs two units and the terminator: at out 2 with a capacity of 4 it is refused
    // whole.
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF && out + 2 >= capacity) return false;
    buffer[out++] = c;
    return true;
  };
  bool room = true;
  // Reading path[i + 1] stays in bounds because i is below length, so at worst it meets the
  // terminator. Once room is false the later parts are skipped too, so no suffix follows a cut
  // name.
  for (int i = 0; i < dot && room; i++) room = put(path[i], path[i + 1]);
  if (room) room = put(u'_', 0);
  if (room) room = put(u'a', 0);
  for (int i = dot; i < length && room; i++) room = put(path[i], path[i + 1]);
  buffer[out] = 0;
}

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

int ReadImageOrDibW(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind, int bitmapFlag,
                    int reverseFlag, int noColorKey, BASEIMAGE* image, BITMAPINFO** bitmapInfo,
                    void** bitmapBits) {
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings, 0);
  return ReadImageUsingSettings(&settings, path, memImage, memSize, sourceKind, bitmapFlag, reverseFlag, noColorKey,
                                image, bitmapInfo, bitmapBits);
}

int ReadImageOrDibN(const char* path, int64_t pathLength, const void* memImage, int64_t memSize, int sourceKind,
                    int bitmapFlag, int reverseFlag, BASEIMAGE* image, BITMAPINFO** bitmapInfo,
                    void** bitmapBits) {
  // Must live until the call returns, because get() can point into its own storage. A null path is
  // fine for memory sources: it stays null and ok() holds.
  BaseImage_WidePath wide(path, pathLength);
  if (!wide.ok()) return -1;
  // The narrow-path functions have no noColorKey argument and pass 0, so the transparent colour
  // can apply.
  return ReadImageOrDibW(wide.get(), memImage, memSize, sourceKind, bitmapFlag, reverseFlag, 0, image, bitmapInfo,
                         bitmapBits);
}

// A length of -1 marks the path as terminated; the other functions without a length do the same.
int ReadImageOrDib(const char* path, const void* memImage, int64_t memSize, int sourceKind, int bitmapFlag,
                   int reverseFlag, BASEIMAGE* image, BITMAPINFO** bitmapInfo, void** bitmapBits) {
  return ReadImageOrDibN(path, -1, memImage, memSize, sourceKind, bitmapFlag, reverseFlag, image, bitmapInfo,
                         bitmapBits);
}

int ReadImageIntoBaseImageW(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind,
                            BASEIMAGE* image, int reverseFlag) {
  return ReadImageOrDibW(path, memImage, memSize, sourceKind, 0, reverseFlag, 0, image, nullptr, nullptr);
}

int ReadImageIntoBaseImageN(const char* path, int64_t pathLength, const void* memImage, int64_t memSize,
                            int sourceKind, BASEIMAGE* image, int reverseFlag) {
  return ReadImageOrDibN(path, pathLength, memImage, memSize, sourceKind, 0, reverseFlag, image, nullptr, nullptr);
}

int ReadImageIntoBaseImage(const char* path, const void* memImage, int64_t memSize, int sourceKind,
                           BASEIMAGE* image, int reverseFlag) {
  return ReadImageIntoBaseImageN(path, -1, memImage, memSize, sourceKind, image, reverseFlag);
}

int ReadGraphImage(const char* path, const void* memImage, int64_t memSize, int sourceKind, BASEIMAGE* image,
                   int reverseFlag) {
  return ReadImageIntoBaseImage(path, memImage, memSize, sourceKind, image, reverseFlag);
}

int ReadImageFileW(const WCHAR* path, BASEIMAGE* image, int reverseFlag) {
  return ReadImageIntoBaseImageW(path, nullptr, 0, 0, image, reverseFlag);
}
int ReadImageFileN(const char* path, int64_t pathLength, BASEIMAGE* image, int reverseFlag) {
  return ReadImageIntoBaseImageN(path, pathLength, nullptr, 0, 0, image, reverseFlag);
}
int ReadImageFile(const char* path, BASEIMAGE* image, int reverseFlag) {
  return ReadImageFileN(path, -1, image, reverseFlag);
}
// Source kind 1 with a null path; the bytes must stay valid only for the duration of the call.
int ReadImageMem(const void* memImage, int64_t memSize, BASEIMAGE* image, int reverseFlag) {
  return ReadImageIntoBaseImageW(nullptr, memImage, memSize, 1, image, reverseFlag);
}

int ReadImageWithAlphaFileW(const WCHAR* colorPath, const void* colorMem, int64_t colorSize, int colorSourceKind,
                            const void* alphaMem, int64_t alphaSize, int alphaSourceKind, BASEIMAGE* colorImage,
                            BASEIMAGE* alphaImage, int reverseFlag, int noColorKey) {
  ImageLoadSettings settings;
  // One snapshot serves both images, so a setting changed between the two reads cannot make them
  // differ.
  SnapshotImageLoadSettings(&settings, 0);
  return ReadImageWithAlphaFileUsingSettings(&settings, colorPath, colorMem, colorSize, colorSourceKind, alphaMem,
                                             alphaSize, alphaSourceKind, colorImage, alphaImage, reverseFlag,
                                             noColorKey);
}

int ReadImageWithAlphaFileN(const char* colorPath, int64_t pathLength, const void* colorMem, int64_t colorSize,
                            int colorSourceKind, const void* alphaMem, int64_t alphaSize, int alphaSourceKind,
                            BASEIMAGE* colorImage, BASEIMAGE* alphaImage, int reverseFlag) {
  BaseImage_WidePath wide(colorPath, pathLength);
  if (!wide.ok()) return -1;
  return ReadImageWithAlphaFileW(wide.get(), colorMem, colorSize, colorSourceKind, alphaMem, alphaSize,
                                 alphaSourceKind, colorImage, alphaImage, reverseFlag, 0);
}

int ReadImageWithAlphaFile(const char* colorPath, const void* colorMem, int64_t colorSize, int colorSourceKind,
                           const void* alphaMem, int64_t alphaSize, int alphaSourceKind, BASEIMAGE* colorImage,
                           BASEIMAGE* alphaImage, int reverseFlag) {
  return ReadImageWithAlphaFileN(colorPath, -1, colorMem, colorSize, colorSourceKind, alphaMem, alphaSize,
                                 alphaSourceKind, colorImage, alphaImage, reverseFlag);
}

// Size queries: width and height without decoding pixels, else the movie size.
static int ImageLoad_SizeQuery(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind, int* width,
                               int* height) {
  ImageLoadSettings settings;
  // The 1 tells the built-in and platform readers to stop once the size is known; ReadDdsImage
  // then returns before it allocates.
  SnapshotImageLoadSettings(&settings, 1);
  BASEIMAGE local;
  if (ReadImageUsingSettings(&settings, path, memImage, memSize, sourceKind, 0, 0, 0, &local, nullptr, nullptr) ==
      0) {
    // Either output may be null when only the other is wanted.
    if (width) *width = local.width;
    if (height) *height = local.height;
    return 0;
  }
  // Not an image: perhaps a movie.
  if (sourceKind == 0) return MeasureMovieFileW(path, width, height);
  // The movie function takes an int, so larger sizes are refused here before the cast could cut
  // them.
  return memSize > 0 && memSize <= INT32_MAX ? MeasureMovieMemory(memImage, static_cast<int>(memSize), width, height)
                                             : -1;
}

int GetImageSizeFromFileW(const WCHAR* path, int* width, int* height) {
  return ImageLoad_SizeQuery(path, nullptr, 0, 0, width, height);
}
int GetImageSizeFromFileN(const char* path, int64_t pathLength, int* width, int* height) {
  BaseImage_WidePath wide(path, pathLength);
  if (!wide.ok()) return -1;
  return GetImageSizeFromFileW(wide.get(), width, height);
}
int GetImageSizeFromFile(const char* path, int* width, int* height) {
  return GetImageSizeFromFileN(path, -1, width, height);
}
int GetImageSizeFromMem(const void* memImage, int64_t memSize, int* width, int* height) {
  return ImageLoad_SizeQuery(nullptr, memImage, memSize, 1, width, height);
}

// ---------------------------------------------------------------------------
// Shared by the PNG and JPEG writers
// ---------------------------------------------------------------------------

HANDLE ImageWrite_Open(const WCHAR* widePath, const char* charPath, BASEIMAGE* image, BASEIMAGE* view,
                       int* owned) {
  // The wide path wins when both are given; the char path is converted only in its absence. The
  // converted text has to last until OutFile_Open has used it.
  BaseImage_WidePath converted(widePath ? nullptr : charPath, -1);
  const WCHAR* path = widePath ? widePath : converted.get();
  if (!path || image->width <= 0 || image->height <= 0) return nullptr;
  *owned = BaseImage_PlainView(image, view);
  if (*owned < 0) return nullptr;  // checked before the file exists: no empty file is left
  HANDLE file = OutFile_Open(path);
  // A decoded copy is released here because the caller gets no handle. After a null return
  // ImageWrite_Close must not be called, as owned may still be 1.
  if (!file && *owned) DiscardBaseImage(view);
  return file;
}

// The counterpart of a successful ImageWrite_Open, with the same view and owned. Only a decoded
// copy is discarded; otherwise the view shares the pixels of the image.
void ImageWrite_Close(HANDLE file, BASEIMAGE* view, int owned) {
  OutFile_Close(file);
  if (owned) DiscardBaseImage(view);
}

// Writes red, green, blue and, with 4 channels, alpha, so row needs width * channels bytes. At 3
// channels pixel 2 starts at byte 6. On false the row is filled only up to the pixel that failed.
bool ImageWrite_FillRow(BASEIMAGE* view, int y, uint8_t* row, int channels) {
  for (int x = 0; x < view->width; x++) {
    int r = 0, g = 0, b = 0, a = 255;
    if (ReadBaseImagePixel(view, x, y, &r, &g, &b, &a) != 0) return false;
    uint8_t* p = row + x * channels;
    p[0] = (uint8_t)r;
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)b;
    if (channels == 4) p[3] = (uint8_t)a;
  }
  return true;
}
