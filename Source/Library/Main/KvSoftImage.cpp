// Korvan: soft images: the "SoftImage" handle kind, creation, release and the
// operations on an existing soft image, each a thin layer that resolves the
// handle and hands the record's BASEIMAGE on. Loading is in KvSoftImageLoad.cpp.
#include "KvSoftImage.h"

#include "KvASyncLoad.h"
#include "KvBaseImageInternal.h"
#include "KvFont.h"
#include "KvSystem.h"

// Guards the registration of the handle kind: SoftImage_Initialize sets it and SoftImage_Terminate
// clears it, so the two calls must alternate. No other function here reads it; the others rely on
// the kind having been registered first.
static int SoftImageKindReady = 0;

// Nothing to set up for a new record: its image is filled in afterwards, by the build step of
// SoftImage_Create or by the load that owns the handle.
static void SoftImage_OnHandleInit(HandleHeader*) {}

// Runs when a soft image's handle is deleted and gives up the image the record owns. The cast
// holds because the header is the first member of SoftImageData, so both have the same address.
static int SoftImage_OnHandleDelete(HandleHeader* record) {
  DiscardBaseImage(&((SoftImageData*)record)->image);
  return 0;
}

int SoftImage_Initialize() {
  // A second call reports -1 and leaves the registered kind, with its live images, untouched.
  if (SoftImageKindReady) return -1;
  // The record size covers the header and the BASEIMAGE together, which is what lets the callbacks
  // and SoftImage_Find cast a HandleHeader pointer to SoftImageData.
  InitHandleKind(KV_HANDLEKIND_SOFTIMAGE, sizeof(SoftImageData), KV_SOFTIMAGE_MAX, SoftImage_OnHandleInit,
                 SoftImage_OnHandleDelete, nullptr, u"SoftImage");
  SoftImageKindReady = 1;
  return 0;
}

int SoftImage_Terminate() {
  if (!SoftImageKindReady) return -1;
  SoftImageKindReady = 0;
  TermHandleKind(KV_HANDLEKIND_SOFTIMAGE);
  return 0;
}

// Drops every soft image but leaves the kind registered and the ready flag set, so new ones can be
// created straight afterwards.
int DeleteAllSoftImages() { return DeleteAllHandles(KV_HANDLEKIND_SOFTIMAGE, nullptr); }

// Tests the sign first, so the -1 that failed creators return is turned away, then compares the
// kind bits so that a handle of another kind is never cast to SoftImageData. LookupHandle decides
// the rest. The record may still be loading; callers that need its pixels go through
// SoftImage_Resolve.
SoftImageData* SoftImage_Find(int handle) {
  if (handle < 0 || (handle & KV_HANDLE_KIND_MASK) != (KV_HANDLEKIND_SOFTIMAGE << KV_HANDLE_KIND_SHIFT)) return nullptr;
  return (SoftImageData*)LookupHandle(handle);
}

// The gate nearly all operations below pass through: find the record, wait out a pending load,
// find it again, then check the load's result. It can therefore block the calling thread, and a
// load thread that fills the record must use SoftImage_Find instead, or it would wait for itself.
SoftImageData* SoftImage_Resolve(int handle) {
  SoftImageData* record = SoftImage_Find(handle);
  if (!record) return nullptr;
  // The acquire order keeps the later reads of the record, LoadResult among them, from being moved
  // ahead of this read of the count.
  if (__atomic_load_n(&record->header.LoadCount, __ATOMIC_ACQUIRE) != 0) {
    const int slot = record->header.LoadRequestSlot;
    // The shortcut applies only when exactly one load is outstanding and it has a request slot.
    // With a count of 2, or a slot of -1, waited becomes -1 at once and the general wait below
    // takes over.
    int waited = record->header.LoadCount == 1 && slot >= 0 ? CompleteLoadNow(slot) : -1;
    // The request may have finished (its slot emptied) since the count was
    // read: the handle's own wait then tells whether the load is over.
    if (waited < 0) waited = WaitUntilLoaded(handle);
    // The wait itself failed, so the state of the record is unknown and it must not be used.
    if (waited < 0) return nullptr;
    record = SoftImage_Find(handle);  // a failed queued load deletes the handle
    if (!record) return nullptr;
  }
  // A failed queued load stores its result before its thread deletes the
  // handle: the image of such a record is never handed out meanwhile.
  return record->header.LoadResult < 0 ? nullptr : record;
}

// ---------------------------------------------------------------------------
// Creation and release
// ---------------------------------------------------------------------------

template <typename Build>
static int SoftImage_Create(Build build) {
  // Shared by all creators: take a handle, let build fill the record's image, and return the
  // handle only if build gave 0. No pending load is involved, so SoftImage_Find is enough and
  // nothing waits.
  const int handle = NewHandle(KV_HANDLEKIND_SOFTIMAGE, 0, -1);
  if (handle < 0) return -1;
  SoftImageData* record = SoftImage_Find(handle);
  // A failed build gives its handle back here; otherwise each failed creation would use up a slot
  // for good and leave a handle without a usable image.
  if (!record || build(&record->image) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// Stamps out one creator for each constructor that takes just width, height and the image.
// Constructors with further arguments do not fit this pattern and have hand-written creators
// below.
#define KV_SOFTIMAGE_CREATOR(name, constructor)                                                   \
  int name(int width, int height) {                                                               \
    return SoftImage_Create([=](BASEIMAGE* image) { return constructor(width, height, image); }); \
  }
// The plain name is the ARGB8 form; NewSoftImageARGB8 merely forwards to it, so a change here
// affects both.
KV_SOFTIMAGE_CREATOR(NewSoftImage, NewBaseImageARGB8)
KV_SOFTIMAGE_CREATOR(NewSoftImageXRGB8, NewBaseImageXRGB8)
KV_SOFTIMAGE_CREATOR(NewSoftImageA1R5G5B5, NewBaseImageA1R5G5B5)
KV_SOFTIMAGE_CREATOR(NewSoftImageABGR8, NewBaseImageABGR8)
KV_SOFTIMAGE_CREATOR(NewSoftImageARGB4, NewBaseImageARGB4)
KV_SOFTIMAGE_CREATOR(NewSoftImageARGBF16, NewBaseImageARGBF16)
KV_SOFTIMAGE_CREATOR(NewSoftImageARGBF32, NewBaseImageARGBF32)
KV_SOFTIMAGE_CREATOR(NewSoftImageBGRA8, NewBaseImageBGRA8)
KV_SOFTIMAGE_CREATOR(NewSoftImageR5G5B5A1, NewBaseImageR5G5B5A1)
KV_SOFTIMAGE_CREATOR(NewSoftImageR5G6B5, NewBaseImageR5G6B5)
KV_SOFTIMAGE_CREATOR(NewSoftImageRGB8, NewBaseImageRGB8)
KV_SOFTIMAGE_CREATOR(NewSoftImageRGBA8, NewBaseImageRGBA8)
KV_SOFTIMAGE_CREATOR(NewSoftImageX1R5G5B5, NewBaseImageX1R5G5B5)
#undef KV_SOFTIMAGE_CREATOR

int NewSoftImageARGB8(int width, int height) { return NewSoftImage(width, height); }

// A null format is refused before a handle is taken. The lambda captures the pointer, not the
// format, but it runs before SoftImage_Create returns, so the caller's format need only live for
// this call.
int NewSoftImageWithFormat(int width, int height, const ColorFormat* format) {
  if (!format) return -1;
  return SoftImage_Create([=](BASEIMAGE* image) { return NewBaseImageWithFormat(width, height, format, image); });
}

// Note the argument order: the constructor takes alpha after the image, unlike the creator's own
// parameter list.
int NewSoftImagePAL8(int width, int height, int alpha) {
  return SoftImage_Create([=](BASEIMAGE* image) { return NewBaseImagePAL8(width, height, image, alpha); });
}

// Resolving first means a load still pending on the handle is waited for before deletion, and a
// handle already released gives -1 rather than a second delete. A record whose queued load failed
// also gives -1; the load thread deletes that one.
int ReleaseSoftImage(int handle) {
  if (!SoftImage_Resolve(handle)) return -1;
  DeleteHandle(handle, IsAsyncLoadMode(), 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

// Resolves the handle into `image`, or returns the failure value.
#define KV_SOFTIMAGE_IMAGE(handle, var, failure)   \
  SoftImageData* var##Record = SoftImage_Resolve(handle); \
  if (!var##Record) return failure;                       \
  BASEIMAGE* var = &var##Record->image

// Either output pointer may be null when only one dimension is wanted. On failure neither is
// written.
int QuerySoftImageSize(int handle, int* width, int* height) {
  // The macro declares two variables and contains a return, so it must stand as a statement of its
  // own in the function body, never as the unbraced body of an if. Two uses in one scope need
  // different variable names, as the copy functions do with src and dst.
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  if (width) *width = image->width;
  if (height) *height = image->height;
  return 0;
}

// The pitch is the distance in bytes from one row to the next. Step through rows with it, not with
// width times pixel size, since rows may be padded.
int QuerySoftImagePitch(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return image->pitch;
}

// Hands out the image's own buffer, not a copy. Writes through it change the soft image, and the
// pointer must not be used once the handle is released.
void* QuerySoftImagePixels(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, nullptr);
  return image->pixels;
}

int SoftImageHasAlpha(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  // A one-byte format answers 0 whatever its alpha mask says, so palette images never count as
  // having alpha here, even if their palette entries carry it.
  return image->colorFormat.alphaMask != 0 && image->colorFormat.bytesPerPixel >= 2 ? 1 : 0;
}

int SoftImageIsPalette(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  // Palette images are recognised purely by their one byte per pixel.
  return image->colorFormat.bytesPerPixel == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

int ReadSoftImagePixel(int handle, int x, int y, int* red, int* green, int* blue, int* alpha) {
  // This and the other checked accessors resolve the handle on each call and pass coordinates and
  // components on as they came. For loops over many pixels the unchecked forms further down skip
  // that cost.
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ReadBaseImagePixel(image, x, y, red, green, blue, alpha);
}

int ReadSoftImagePixelF(int handle, int x, int y, float* red, float* green, float* blue, float* alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ReadBaseImagePixelF(image, x, y, red, green, blue, alpha);
}

int ReadSoftImagePaletteIndex(int handle, int x, int y) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ReadBaseImagePaletteIndex(image, x, y);
}

int ReadSoftImagePaletteEntry(int handle, int index, int* red, int* green, int* blue, int* alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return GetBaseImagePaletteEntry(image, index, red, green, blue, alpha);
}

int WriteSoftImagePixel(int handle, int x, int y, int red, int green, int blue, int alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return WriteBaseImagePixel(image, x, y, red, green, blue, alpha);
}

int WriteSoftImagePixelF(int handle, int x, int y, float red, float green, float blue, float alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return WriteBaseImagePixelF(image, x, y, red, green, blue, alpha);
}

int WriteSoftImagePaletteIndex(int handle, int x, int y, int index) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return WriteBaseImagePaletteIndex(image, x, y, index);
}

int WriteSoftImagePaletteEntry(int handle, int index, int red, int green, int blue, int alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return SetBaseImagePaletteEntry(image, index, red, green, blue, alpha);
}

// The unchecked forms: the slot bits alone find the record.
static inline uint32_t* SoftImage_Pixel32(int handle, int x, int y) {
  // Neither the kind, the handle's counter nor a pending load is looked at, so the handle must be
  // live and its load finished, for example after an earlier call that resolved it.
  SoftImageData* record = (SoftImageData*)HandleManagers[KV_HANDLEKIND_SOFTIMAGE].Slots[handle & KV_HANDLE_SLOT_MASK];
  // The offset is counted in bytes and widened before multiplying, so large images do not overflow
  // 32-bit arithmetic. With a pitch of 256, pixel (3, 2) lies at 2 * 256 + 3 * 4 = 524 bytes.
  return (uint32_t*)((uint8_t*)record->image.pixels + (intptr_t)y * record->image.pitch + (intptr_t)x * 4);
}

// Packs from the top byte down: alpha 255, red 16, green 32, blue 48 become 0xFF102030. Components
// are not masked, so a value above 255 spills into its neighbour: a green of 256 would set red's
// lowest bit.
void PokeSoftImageARGB8(int handle, int x, int y, int red, int green, int blue, int alpha) {
  *SoftImage_Pixel32(handle, x, y) = (((uint32_t)alpha << 8 | (uint32_t)red) << 8 | (uint32_t)green) << 8 | (uint32_t)blue;
}

// The unused top byte is written as 0, so the whole pixel is replaced and whatever that byte held
// is lost.
void PokeSoftImageXRGB8(int handle, int x, int y, int red, int green, int blue) {
  *SoftImage_Pixel32(handle, x, y) = ((uint32_t)red << 8 | (uint32_t)green) << 8 | (uint32_t)blue;
}

// The inverse of PokeSoftImageARGB8: 0x80FF4000 reads as alpha 128, red 255, green 64, blue 0. All
// four pointers are written without a null test.
void PeekSoftImageARGB8(int handle, int x, int y, int* red, int* green, int* blue, int* alpha) {
  const uint32_t v = *SoftImage_Pixel32(handle, x, y);
  *alpha = (int)(v >> 24);
  *red = (int)(v >> 16 & 0xFF);
  *green = (int)(v >> 8 & 0xFF);
  *blue = (int)(v & 0xFF);
}

// The top byte is ignored, so its content does not matter.
void PeekSoftImageXRGB8(int handle, int x, int y, int* red, int* green, int* blue) {
  const uint32_t v = *SoftImage_Pixel32(handle, x, y);
  *red = (int)(v >> 16 & 0xFF);
  *green = (int)(v >> 8 & 0xFF);
  *blue = (int)(v & 0xFF);
}

// ---------------------------------------------------------------------------
// Painting, alpha and reversal
// ---------------------------------------------------------------------------

int PaintSoftImage(int handle, int red, int green, int blue, int alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return PaintBaseImage(image, red, green, blue, alpha);
}

int PaintCircleOnSoftImage(int handle, int x, int y, int radius, int red, int green, int blue, int alpha, int fill) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return PaintCircleOnBaseImage(image, x, y, radius, red, green, blue, alpha, fill);
}

int PaintLineOnSoftImage(int handle, int x1, int y1, int x2, int y2, int red, int green, int blue, int alpha) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return PaintLineOnBaseImage(image, x1, y1, x2, y2, red, green, blue, alpha);
}

int ZeroSoftImageRect(int handle, int x, int y, int width, int height) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ZeroBaseImageRect(image, x, y, width, height);
}

int ClassifySoftImageAlpha(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ClassifyBaseImageAlpha(image);
}

int UnpremultiplySoftImageAlpha(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return UnpremultiplyBaseImageAlpha(image);
}

int PremultiplySoftImageAlpha(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return PremultiplyBaseImageAlpha(image);
}

int RotateSoftImage180(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return RotateBaseImage180(image);
}

int MirrorSoftImage(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return MirrorUncompressedBaseImage(image);
}

int FlipSoftImage(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return FlipBaseImage(image);
}

// ---------------------------------------------------------------------------
// Copies between soft images (source resolved first)
// ---------------------------------------------------------------------------

int CopySoftImageRect(int srcX, int srcY, int width, int height, int srcHandle, int dstX, int dstY, int dstHandle) {
  // Both handles must resolve before any pixel is touched; a bad destination leaves everything as
  // it was. The same handle may come in for both, in which case src and dst point to one
  // BASEIMAGE.
  KV_SOFTIMAGE_IMAGE(srcHandle, src, -1);
  KV_SOFTIMAGE_IMAGE(dstHandle, dst, -1);
  return CopyBaseImageRect(srcX, srcY, width, height, dstX, dstY, src, dst);
}

int BlendSoftImageRect(int srcX, int srcY, int width, int height, int srcHandle, int dstX, int dstY, int dstHandle,
                       int alpha) {
  // The argument order differs between the layers: here the source handle sits between the two
  // sets of coordinates, while the BASEIMAGE function takes all coordinates first and then the
  // images.
  KV_SOFTIMAGE_IMAGE(srcHandle, src, -1);
  KV_SOFTIMAGE_IMAGE(dstHandle, dst, -1);
  return BlendBaseImageRect(srcX, srcY, width, height, dstX, dstY, src, dst, alpha);
}

int CopySoftImageRectTransparent(int srcX, int srcY, int width, int height, int srcHandle, int dstX, int dstY,
                                 int dstHandle, int red, int green, int blue, int alpha) {
  KV_SOFTIMAGE_IMAGE(srcHandle, src, -1);
  KV_SOFTIMAGE_IMAGE(dstHandle, dst, -1);
  return CopyBaseImageRectTransparent(srcX, srcY, width, height, dstX, dstY, src, dst, red, green, blue, alpha);
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// The destination and, unless -1, the edge image; false when either fails.
static bool SoftImage_TextTargets(int dstHandle, int edgeHandle, BASEIMAGE** dst, BASEIMAGE** edge) {
  // The outputs count only when true is returned. A bad destination leaves both unset, and a bad
  // edge handle leaves the destination set with a null edge.
  SoftImageData* d = SoftImage_Resolve(dstHandle);
  if (!d) return false;
  *dst = &d->image;
  *edge = nullptr;
  // Only exactly -1 means "no edge image". Any other handle that does not resolve, -2 for
  // instance, fails the whole call rather than drawing without an edge.
  if (edgeHandle == -1) return true;
  SoftImageData* e = SoftImage_Resolve(edgeHandle);
  if (!e) return false;
  *edge = &e->image;
  return true;
}

int PrintToSoftImageW(int x, int y, const WCHAR* text, int dstHandle, int edgeHandle, int vertical) {
  // Left uninitialised on purpose: they are read only after SoftImage_TextTargets has returned
  // true.
  BASEIMAGE *dst, *edge;
  if (!SoftImage_TextTargets(dstHandle, edgeHandle, &dst, &edge)) return -1;
  return DrawTextToBaseImageDefaultW(x, y, text, -1, dst, edge, vertical);
}

int PrintToSoftImageN(int x, int y, const char* text, int64_t length, int dstHandle, int edgeHandle, int vertical) {
  // The wide copy belongs to this local object, so the pointer from get() is good only until the
  // function returns, which is long enough because the drawing happens inside the call. Conversion
  // comes before the handles are resolved, so text that cannot be converted fails without waiting
  // for a load.
  BaseImage_WidePath wide(text, length);
  if (!wide.ok() || !wide.get()) return -1;
  return PrintToSoftImageW(x, y, wide.get(), dstHandle, edgeHandle, vertical);
}

// Having no character count, it passes -1 as the length and shares the counted form's conversion.
int PrintToSoftImage(int x, int y, const char* text, int dstHandle, int edgeHandle, int vertical) {
  return PrintToSoftImageN(x, y, text, -1, dstHandle, edgeHandle, vertical);
}

int PrintToSoftImageWithFontW(int x, int y, const WCHAR* text, int dstHandle, int edgeHandle, int fontHandle,
                              int vertical) {
  BASEIMAGE *dst, *edge;
  if (!SoftImage_TextTargets(dstHandle, edgeHandle, &dst, &edge)) return -1;
  // Only the two images are resolved here; the font handle goes on unchecked, and judging it is
  // left to the text function.
  return DrawTextToBaseImageWithFontW(x, y, text, -1, dst, edge, fontHandle, vertical);
}

int PrintToSoftImageWithFontN(int x, int y, const char* text, int64_t length, int dstHandle, int edgeHandle,
                              int fontHandle, int vertical) {
  BaseImage_WidePath wide(text, length);
  if (!wide.ok() || !wide.get()) return -1;
  return PrintToSoftImageWithFontW(x, y, wide.get(), dstHandle, edgeHandle, fontHandle, vertical);
}

int PrintToSoftImageWithFont(int x, int y, const char* text, int dstHandle, int edgeHandle, int fontHandle,
                             int vertical) {
  return PrintToSoftImageWithFontN(x, y, text, -1, dstHandle, edgeHandle, fontHandle, vertical);
}

// ---------------------------------------------------------------------------
// Screen, window and capture
// ---------------------------------------------------------------------------

int ShowSoftImage(int x, int y, int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return DrawBaseImageDirect(x, y, image);
}

int CaptureDrawScreenToSoftImage(int left, int top, int right, int bottom, int handle) {
  // As the target of a capture the soft image must already exist; nothing here creates or resizes
  // it.
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ReadRenderTargetRect(left, top, right, bottom, image);
}

int CaptureDrawScreenToSoftImageAt(int left, int top, int right, int bottom, int handle, int dstX, int dstY) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return ReadRenderTargetRectAt(left, top, right, bottom, image, dstX, dstY);
}

int CaptureDesktopToSoftImage(int left, int top, int right, int bottom, int handle, int dstX, int dstY) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return CaptureDesktopIntoBaseImage(left, top, right, bottom, image, dstX, dstY);
}

int ShowSoftImageInLayeredWindow(int handle) {
  // The layered-window functions come in four forms, whole image or rectangle, each with a Premul
  // twin. They do not convert the pixels here, so the caller picks the form that matches how the
  // image's colours are stored; PremultiplySoftImageAlpha is the way from one to the other.
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return UpdateLayeredWindowFromBaseImage(image);
}

int ShowSoftImageRectInLayeredWindow(int handle, int left, int top, int right, int bottom) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return UpdateLayeredWindowFromBaseImageRect(image, left, top, right, bottom);
}

int ShowPremulSoftImageInLayeredWindow(int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return UpdateLayeredWindowFromPremulBaseImage(image);
}

int ShowPremulSoftImageRectInLayeredWindow(int handle, int left, int top, int right, int bottom) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return UpdateLayeredWindowFromPremulBaseImageRect(image, left, top, right, bottom);
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

// The N forms: handle first, then a terminated copy of the path.
template <typename Save>
static int SoftImage_SaveCounted(const char* path, int64_t length, int handle, Save save) {
  // With the handle resolved first, a bad one returns -1 before the path is copied. The copy lives
  // until save has returned, so save must not keep the pointer.
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  BaseImage_CharPathCopy copy(path, length);
  if (!copy.ok()) return -1;
  return save(copy.get(), image);
}

int StoreSoftImageAsBmp(const char* path, int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsBmp(path, image);
}

int StoreSoftImageAsBmpN(const char* path, int64_t length, int handle) {
  // The BMP and DDS writers can be passed directly because they are callable with just a path and
  // an image. Writers with extra settings are wrapped in a lambda, as in the JPEG and PNG forms.
  return SoftImage_SaveCounted(path, length, handle, StoreBaseImageAsBmp);
}

int StoreSoftImageAsBmpW(const WCHAR* path, int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsBmpW(path, image);
}

int StoreSoftImageAsDds(const char* path, int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsDds(path, image);
}

int StoreSoftImageAsDdsN(const char* path, int64_t length, int handle) {
  return SoftImage_SaveCounted(path, length, handle, StoreBaseImageAsDds);
}

int StoreSoftImageAsDdsW(const WCHAR* path, int handle) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  // The two trailing arguments are fixed here and cannot be chosen by the caller.
  return StoreBaseImageAsDdsW(path, image, 0, 1);
}

// Quality and option go to the JPEG writer as given; no range is enforced at this level.
int StoreSoftImageAsJpeg(const char* path, int handle, int quality, int option) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsJpeg(path, image, quality, option);
}

int StoreSoftImageAsJpegN(const char* path, int64_t length, int handle, int quality, int option) {
  // The settings are captured by value, and the lambda's first parameter is the terminated copy of
  // the path. Use that one, not the outer path, which need not be terminated.
  return SoftImage_SaveCounted(path, length, handle, [=](const char* copy, BASEIMAGE* image) {
    return StoreBaseImageAsJpeg(copy, image, quality, option);
  });
}

int StoreSoftImageAsJpegW(const WCHAR* path, int handle, int quality, int option) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsJpegW(path, image, quality, option);
}

int StoreSoftImageAsPng(const char* path, int handle, int level) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsPng(path, image, level);
}

int StoreSoftImageAsPngN(const char* path, int64_t length, int handle, int level) {
  // The same wrapping as for JPEG, with level as the one captured setting.
  return SoftImage_SaveCounted(path, length, handle,
                               [=](const char* copy, BASEIMAGE* image) { return StoreBaseImageAsPng(copy, image, level); });
}

int StoreSoftImageAsPngW(const WCHAR* path, int handle, int level) {
  KV_SOFTIMAGE_IMAGE(handle, image, -1);
  return StoreBaseImageAsPngW(path, image, level);
}
