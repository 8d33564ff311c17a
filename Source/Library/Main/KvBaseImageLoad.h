// Korvan: reading image files into BASEIMAGEs and writing them out. The load
// core reads a whole file, offers it to the reader chain (user readers, BMP,
// JPEG, PNG, TGA, DDS, TIFF, the raw formats and the platform reader) and
// applies the load-time conversions; the PNG and JPEG writers and the Exif and
// zipped-entry services sit beside it. Leans on KvBaseImage and KvFile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "KvBaseImage.h"
#include "KvFile.h"

// ---------------------------------------------------------------------------
// Readers and settings (KvBaseImageLoad.cpp)
// ---------------------------------------------------------------------------

// A built-in or platform reader: called with the stream at position 0 and a
// zeroed image; 0 when it decoded the image (in size-only mode: at least width
// and height, no pixels), anything else when the data is not its format or damaged.
typedef int (*ImageReader)(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);
// A reader registered by the application; it is not told the size-only flag.
typedef int (*UserImageReader)(StreamInterface* stream, BASEIMAGE* image);

constexpr int KV_USER_IMAGE_READER_MAX = 10;

// The library-wide image settings, 0 at load. The graphics core writes the
// transparent-colour pair directly (0x00RRGGBB).
struct ImageLoadGlobalSettings {
  int premultiplyOnLoad;
  int convertCompressedOnLoad;
  int treatZeroAlphaBmpAsXRGB;
  int ditherMode;          // 0 none, 1 ordered 4x4, 2 carried error
  int platformReaderLast;  // 1 once the platform reader's start has run
  int useTransColor;
  uint32_t transColor;
};
extern ImageLoadGlobalSettings ImageLoadGlobals;

// The settings of one load, copied when the load is requested so that a load
// run by a worker sees the settings of that moment.
struct ImageLoadSettings {
  UserImageReader readers[KV_USER_IMAGE_READER_MAX];
  int count;
  int sizeOnly;
  PathStreamTable pathOps;
  StreamOperations fileStreamOps;
  StreamOperations memoryStreamOps;
  int premultiplyOnLoad;
  int convertCompressedOnLoad;
  int useTransColor;
  uint32_t transColor;
};

int SetPremultiplyOnLoad(int flag);
int GetPremultiplyOnLoad();
int SetConvertCompressedOnLoad(int flag);
int GetConvertCompressedOnLoad();
int SetTreatZeroAlphaBmpAsXRGB(int flag);
// The calling thread's own value of that setting while it builds images
// (0 or 1); -1 returns the thread to the process-wide setting.
int ImageLoad_SetThreadZeroAlphaBmpAsXRGB(int flag);
// The setting in effect on the calling thread.
int ImageLoad_TreatZeroAlphaBmpAsXRGB();
int SetDitherMode(int mode);
int GetDitherMode();

// 0, or -1 for a null reader, one already registered or a full table.
int RegisterImageReader(UserImageReader reader);
// 0, or -1 for a null or unregistered reader.
int UnregisterImageReader(UserImageReader reader);

void SnapshotImageLoadSettings(ImageLoadSettings* settings, int sizeOnly);
int SnapshotReaderSettings(ImageLoadSettings* settings, int sizeOnly);

// The reader chain on an open stream; 0 or -1.
int RunImageReaders(const ImageLoadSettings* settings, StreamInterface* stream, BASEIMAGE* image);
// The load core. Source kind 0 reads the path, any other the memory image.
// With the bitmap flag the result is a BITMAPINFO (room for 256 colours) and
// bits, both freed by the caller with TrackedFree, and the image is not written.
int ReadImageUsingSettings(const ImageLoadSettings* settings, const WCHAR* path, const void* memImage,
                           int64_t memSize, int sourceKind, int bitmapFlag, int reverseFlag, int noColorKey,
                           BASEIMAGE* image, BITMAPINFO** bitmapInfo, void** bitmapBits);
int ReadImageFromStream(StreamInterface* stream, BASEIMAGE* image);
// -1 when the colour image fails, 0 when both loaded, 1 when only the colour image did.
int ReadImageWithAlphaFileUsingSettings(const ImageLoadSettings* settings, const WCHAR* colorPath,
                                        const void* colorMem, int64_t colorSize, int colorSourceKind,
                                        const void* alphaMem, int64_t alphaSize, int alphaSourceKind,
                                        BASEIMAGE* colorImage, BASEIMAGE* alphaImage, int reverseFlag,
                                        int noColorKey);
// "dir/face.png" -> "dir/face_a.png"; the dot is looked for in the file name only.
void MakeAlphaImagePath(const WCHAR* path, WCHAR* buffer, int bufferBytes);

// Public entry points: each takes a snapshot of the current settings.
int ReadImageIntoBaseImageW(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind,
                            BASEIMAGE* image, int reverseFlag);
int ReadImageIntoBaseImage(const char* path, const void* memImage, int64_t memSize, int sourceKind,
                           BASEIMAGE* image, int reverseFlag);
int ReadGraphImage(const char* path, const void* memImage, int64_t memSize, int sourceKind, BASEIMAGE* image,
                   int reverseFlag);
int ReadImageIntoBaseImageN(const char* path, int64_t pathLength, const void* memImage, int64_t memSize,
                            int sourceKind, BASEIMAGE* image, int reverseFlag);
int ReadImageFileW(const WCHAR* path, BASEIMAGE* image, int reverseFlag);
int ReadImageFile(const char* path, BASEIMAGE* image, int reverseFlag);
int ReadImageFileN(const char* path, int64_t pathLength, BASEIMAGE* image, int reverseFlag);
int ReadImageMem(const void* memImage, int64_t memSize, BASEIMAGE* image, int reverseFlag);
int ReadImageOrDibW(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind, int bitmapFlag,
                    int reverseFlag, int noColorKey, BASEIMAGE* image, BITMAPINFO** bitmapInfo, void** bitmapBits);
int ReadImageOrDib(const char* path, const void* memImage, int64_t memSize, int sourceKind, int bitmapFlag,
                   int reverseFlag, BASEIMAGE* image, BITMAPINFO** bitmapInfo, void** bitmapBits);
int ReadImageOrDibN(const char* path, int64_t pathLength, const void* memImage, int64_t memSize, int sourceKind,
                    int bitmapFlag, int reverseFlag, BASEIMAGE* image, BITMAPINFO** bitmapInfo, void** bitmapBits);
int ReadImageWithAlphaFileW(const WCHAR* colorPath, const void* colorMem, int64_t colorSize, int colorSourceKind,
                            const void* alphaMem, int64_t alphaSize, int alphaSourceKind, BASEIMAGE* colorImage,
                            BASEIMAGE* alphaImage, int reverseFlag, int noColorKey);
int ReadImageWithAlphaFile(const char* colorPath, const void* colorMem, int64_t colorSize, int colorSourceKind,
                           const void* alphaMem, int64_t alphaSize, int alphaSourceKind, BASEIMAGE* colorImage,
                           BASEIMAGE* alphaImage, int reverseFlag);
int ReadImageWithAlphaFileN(const char* colorPath, int64_t pathLength, const void* colorMem, int64_t colorSize,
                            int colorSourceKind, const void* alphaMem, int64_t alphaSize, int alphaSourceKind,
                            BASEIMAGE* colorImage, BASEIMAGE* alphaImage, int reverseFlag);
int GetImageSizeFromFileW(const WCHAR* path, int* width, int* height);
int GetImageSizeFromFile(const char* path, int* width, int* height);
int GetImageSizeFromFileN(const char* path, int64_t pathLength, int* width, int* height);
int GetImageSizeFromMem(const void* memImage, int64_t memSize, int* width, int* height);

// ---------------------------------------------------------------------------
// The readers of the chain, in chain order
// ---------------------------------------------------------------------------

int ReadBmpImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);             // KvBaseImageBmp.cpp
int ReadJpegImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);            // KvUseCLibJpeg.cpp
int ReadPngImageFast(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);         // KvBaseImagePngFast.cpp
int ReadPngImageLib(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);          // KvUseCLibPng.cpp
int ReadTgaImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);             // KvBaseImageTga.cpp
int ReadDdsImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);             // KvBaseImageDds.cpp
int ReadTiffImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);            // KvUseCLibTiff.cpp
int ReadBgraImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);            // KvBaseImageRaw.cpp
int ReadDbimImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);            // KvBaseImageRaw.cpp
int ReadWicImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly);             // Windows/KvBaseImageWin.cpp

// The platform reader's lifetime, bracketed by the base-image manager.
int StartWicImageReader();
int EndWicImageReader();

// JPEG with its Exif mode (mode 1: the result is the first APP1 Exif block's
// length, copied into the buffer when it fits; -1 otherwise).
int ReadJpegImageOrExif(StreamInterface* stream, BASEIMAGE* image, int sizeOnly, int mode, void* exifBuffer,
                        uint64_t bufferSize);

// ---------------------------------------------------------------------------
// Writers, Exif and zipped entries
// ---------------------------------------------------------------------------

// Exactly one path is given; 0 written, -1 not written. The image is never changed.
int WriteBaseImagePng(const WCHAR* widePath, const char* charPath, BASEIMAGE* image, int compressionLevel);
int WriteBaseImageJpeg(const WCHAR* widePath, const char* charPath, BASEIMAGE* image, int quality, int option);

// The Exif block of a JPEG file or memory image; its size, or -1.
int64_t FetchJpegExifBlockW(const WCHAR* path, const void* memImage, int64_t memSize, void* buffer,
                            int64_t bufferSize);
int64_t FetchJpegExifBlock(const char* path, void* buffer, int64_t bufferSize);
int64_t FetchJpegExifBlockN(const char* path, int64_t pathLength, void* buffer, int64_t bufferSize);

// Expands a raw-deflate ZIP entry; the bytes written, or 0 on failure.
uint32_t InflateZipEntry(void* destination, uint32_t destinationSize, const void* source, uint32_t sourceSize);
// The same into a buffer that grows with the output, up to limit bytes: the
// buffer holds the bytes written (its size), which are returned, or 0 on
// failure (a stream that is damaged, ends early or would exceed the limit).
uint32_t InflateZipEntryGrowing(std::vector<char>* destination, uint32_t limit, const void* source,
                                uint32_t sourceSize);
