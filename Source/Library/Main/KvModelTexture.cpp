// Korvan: model textures. One routine reads a texture's colour and alpha
// image files (with the derived "_a" alpha file, the ".bin" retry and the
// white fallback image), builds the two images and makes the graph; around
// it the public texture loading, the making of the two images (power-of-two
// sizes, height maps to normal maps, the half turn), adding and deleting base
// textures, and the built-in textures that model drawing binds: the white and
// black fallbacks and the two toon gradations.
// Leans on the file layer, the image readers and base images, the graphs,
// the handles and the asynchronous loader.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvFile.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelReadModel.h"
#include "KvSystem.h"
#include "KvVectorMath.h"
#include "Windows/KvGraphicsWin.h"

// Loads model textures and keeps the texture lists of a model base and its models in step.
// MV1_ReadTextureImages reads the files, MV1CreateTextureColorBaseImage decodes them into a
// matching colour and alpha image, and a graph is made from the pair. MV1_LoadTextureW runs this
// for a single graph, at once or as a queued job, and MV1_AddBaseTexture runs it for a new texture
// record. Adding and deleting change the base's array and the arrays of the models on its
// LastModel chain together, flush queued drawing first and repoint the models' BaseData last.
// Built-in textures are kept in ModelSystem.
int MV1_FlushBatchedDraw();

// ---------------------------------------------------------------- built-in images

// White 8 x 8, 32 bits with alpha, run-length encoded TGA: stands in for a
// colour or alpha image that cannot be read.
const uint8_t FallbackTextureImage[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 8,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF,
    0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87,
    0xFF, 0xFF, 0xFF, 0xFF,
    0, 0, 0, 0, 0, 0, 0, 0,
    'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// Black 8 x 8, 24 bits, run-length encoded TGA.
const uint8_t FallbackBlackTextureImage[76] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 24, 0,
    0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0,
    0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0, 0x87, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

namespace {

// The four-step toon gradation, 256 x 8, 24 bits: per row four runs of 64
// pixels, black, 0x55, 0xAA and white.
constexpr int kToonImageSize = 172;
// Built at compile time: 18 header bytes, 8 rows of 4 runs at 4 bytes each (128), 8 zero bytes and
// the 18-byte footer make 172.
struct ToonImage {
  uint8_t bytes[kToonImageSize];
  constexpr ToonImage() : bytes() {
    const uint8_t header[18] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 24, 0};
    int at = 0;
    for (uint8_t b : header) bytes[at++] = b;
    const uint8_t levels[4] = {0x00, 0x55, 0xAA, 0xFF};
    for (int row = 0; row < 8; row++) {
      for (uint8_t level : levels) {
        // A run packet in TGA has the top bit set and holds its length minus one, so 0x80 | 63
        // repeats the following pixel 64 times.
        bytes[at++] = 0x80 | 63;
        bytes[at++] = level;
        bytes[at++] = level;
        bytes[at++] = level;
      }
    }
    for (int i = 0; i < 8; i++) bytes[at++] = 0;
    const char footer[] = "TRUEVISION-XFILE.";
    // The footer text has 17 characters; the eighteenth byte copied is the literal's terminating
    // zero.
    for (int i = 0; i < 18; i++) bytes[at++] = uint8_t(footer[i]);
  }
};
constexpr ToonImage kToonImage;
// Checks that the parts fill the array exactly: the footer's full stop and zero must land on the
// last two bytes.
static_assert(kToonImage.bytes[kToonImageSize - 1] == 0 && kToonImage.bytes[kToonImageSize - 2] == '.');

// Size of the path buffers in UTF-16 units with the terminator, so the longest path held is 1023
// units.
constexpr int kPathUnits = 1024;

void* CopyBlock(const void* data, int size) {
  // An empty block still gets one byte, so null means that the allocation failed.
  void* block = KV_MODEL_ALLOC(size > 0 ? uint64_t(size) : 1);
  if (block != nullptr && size > 0) std::memcpy(block, data, size_t(size));
  return block;
}

// Takes the pointer by reference and leaves it null, so clean-up paths can run over the same
// pointer twice.
template <typename T>
void FreeAndClear(T*& p) {
  if (p != nullptr) TrackedFree(p);
  p = nullptr;
}

int WideLength(const WCHAR* text) {
  int n = 0;
  while (text[n] != 0) n++;
  return n;
}

WCHAR* CopyWide(const WCHAR* text) {
  const int n = WideLength(text);
  // One extra unit for the terminator, which the copy below takes along. The text must not be
  // null.
  auto* copy = static_cast<WCHAR*>(KV_MODEL_ALLOC(uint64_t(n + 1) * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, text, size_t(n + 1) * sizeof(WCHAR));
  return copy;
}

// Reads a whole file the texture's way: through the caller's callbacks (the
// data copied into a tracked block) or through the file layer.
// allocMessage is logged with the path when the copy cannot be had.
int ReadTextureFile(const WCHAR* path, const ModelFileReadCallbacks* callbacks, const char16_t* allocMessage,
                    void** block, int* size) {
  *block = nullptr;
  *size = 0;
  if (callbacks == nullptr) {
    void* data = nullptr;
    uint64_t length = 0;
    if (ReadModel_LoadWholeFileW(path, &data, &length) != 0) return -1;
    // Sizes are ints from here on, so a larger file is refused and its block freed here.
    if (length > uint64_t(INT32_MAX)) {
      TrackedFree(data);
      return -1;
    }
    *block = data;
    *size = int(length);
    return 0;
  }
  if (callbacks->Read == nullptr) return -1;
  char narrow[2048];
  // The callbacks take a narrow path, so a path that cannot be converted fails before anything is
  // read.
  if (Text_Convert(path, -1, GetWideEncoding(), narrow, sizeof narrow, GetNarrowEncoding()) < 0) return -1;
  void* data = nullptr;
  int length = 0;
  if (callbacks->Read(narrow, &data, &length, callbacks->UserData) == -1) return -1;
  // The data is copied so that both ways of reading leave the caller a tracked block to free the
  // same way. A negative length leaves the copy null and ends as a failure below.
  void* copy = length >= 0 ? KV_MODEL_ALLOC(length > 0 ? uint64_t(length) : 1) : nullptr;
  if (copy != nullptr && length > 0) std::memcpy(copy, data, size_t(length));
  // Released before the copy is checked, so the callback gets its data back on failure too.
  if (callbacks->Release != nullptr) callbacks->Release(data, callbacks->UserData);
  if (copy == nullptr) {
    LogPrintfUtf16(allocMessage, path);
    return -1;
  }
  *block = copy;
  *size = length;
  return 0;
}

bool EndsInBmp(const WCHAR* path, int length) {
  // The length test keeps the four index reads inside the text; ".bmp" alone is the shortest name
  // that passes.
  if (length < 4 || path[length - 4] != u'.') return false;
  auto is = [](WCHAR c, char lower) { return c == WCHAR(lower) || c == WCHAR(lower - 'a' + 'A'); };
  return is(path[length - 3], 'b') && is(path[length - 2], 'm') && is(path[length - 1], 'p');
}

// The alpha file name derived from a colour path: "_a" before the extension,
// or behind a name without one. False when the name cannot be derived (the
// extension lies at the end of a full buffer).
bool DeriveAlphaPath(const WCHAR* colorPath, WCHAR* out) {
  int length = 0;
  while (length < kPathUnits - 1 && colorPath[length] != 0) {
    out[length] = colorPath[length];
    length++;
  }
  out[length] = 0;
  // Searches back from the end and stops at a separator as well as a dot, so a dot in a folder
  // name is not taken for an extension: "a.b\tex" becomes "a.b\tex_a".
  int at = length - 1;
  while (at >= 0 && out[at] != u'.' && out[at] != u':' && out[at] != u'\\' && out[at] != u'/') at--;
  if (at >= 0 && out[at] == u'.') {
    if (at >= kPathUnits - 3) return false;
    // For "tex\body.bmp" the length is 12, the dot lies at 8 and the tail is 4. The tail moves to
    // 10, "_a" goes to 8 and 9, and the terminator to 14, giving "tex\body_a.bmp".
    int tail = length - at;  // the extension with its dot
    // Near the buffer's end the extension is shortened so that the terminator lands at index 1023
    // at the latest.
    if (length + 2 > kPathUnits - 1) tail -= length + 2 - (kPathUnits - 1);
    // The two ranges overlap, which calls for memmove rather than memcpy.
    std::memmove(out + at + 2, out + at, size_t(tail) * sizeof(WCHAR));
    out[at] = u'_';
    out[at + 1] = u'a';
    out[at + 2 + tail] = 0;
    return true;
  }
  if (length + 2 > kPathUnits - 1) return false;
  out[length] = u'_';
  out[length + 1] = u'a';
  out[length + 2] = 0;
  return true;
}

// The path relative to the folder in a new UTF-16 text and its narrow form.
bool MakeRelativeTexts(const WCHAR* path, const WCHAR* folder, WCHAR** wide, char** narrow) {
  WCHAR relative[kPathUnits];
  // When no relative path can be made, the given path is used instead, cut at 1023 units.
  if (MakePathRelativeW(path, folder, relative, sizeof relative) < 0) {
    int n = 0;
    for (; n < kPathUnits - 1 && path[n] != 0; n++) relative[n] = path[n];
    relative[n] = 0;
  }
  char converted[1024];
  if (Text_Convert(relative, -1, GetWideEncoding(), converted, sizeof converted, GetNarrowEncoding()) < 0)
    converted[0] = 0;
  *wide = CopyWide(relative);
  *narrow = static_cast<char*>(CopyBlock(converted, int(std::strlen(converted)) + 1));
  // On false, one of the two texts may still have been made. It stays in the output for the caller
  // to free.
  return *wide != nullptr && *narrow != nullptr;
}

// Subtracting one flips the lowest set bit and those below it: 64 & 63 is 0, but 96 & 95 leaves
// 64.
bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Half the device's largest texture size; no cap while no device told one.
int TextureSizeCap() {
  int limit = GraphicsSystem.maxTextureWidth;
  if (GraphicsSystem.maxTextureHeight > 0 && (limit <= 0 || GraphicsSystem.maxTextureHeight < limit))
    limit = GraphicsSystem.maxTextureHeight;
  // The smaller known side counts: 8192 by 4096 gives 2048. The result 0 stands for no cap, which
  // ToPowerOfTwo tests for.
  return limit > 1 ? limit / 2 : 0;
}

// Scales a decoded image up to power-of-two sides when a side is not one.
int ToPowerOfTwo(BASEIMAGE* image) {
  // An image whose sides both fit is left alone, even when it is larger than the cap.
  if (IsPowerOfTwo(image->width) && IsPowerOfTwo(image->height)) return 0;
  const int cap = TextureSizeCap();
  int w = 1, h = 1;
  while (w < image->width) w <<= 1;
  while (h < image->height) h <<= 1;
  // An image of 300 x 200 goes to 512 x 256; with a cap of 256 it becomes 256 x 256, so the cap
  // can also shrink a side.
  if (cap > 0 && w > cap) w = cap;
  if (cap > 0 && h > cap) h = cap;
  BASEIMAGE scaled;
  std::memset(&scaled, 0, sizeof scaled);
  // On failure the given image has not been touched and still belongs to the caller.
  if (NewBaseImageWithFormat(w, h, &image->colorFormat, &scaled) < 0) return -1;
  ScaleCopyBaseImageRect(0, 0, image->width, image->height, image, 0, 0, w, h, &scaled, 1);
  // The old pixels go first, then the struct copy hands over the new ones. The local must not be
  // discarded as well, since both then name the same pixels.
  DiscardBaseImage(image);
  *image = scaled;
  return 0;
}

// Brings one image to the size of the other, keeping its own format.
int ScaleToSizeOf(BASEIMAGE* image, const BASEIMAGE* size) {
  BASEIMAGE scaled;
  std::memset(&scaled, 0, sizeof scaled);
  if (NewBaseImageWithFormat(size->width, size->height, &image->colorFormat, &scaled) < 0) return -1;
  ScaleCopyBaseImageRect(0, 0, image->width, image->height, image, 0, 0, size->width, size->height, &scaled, 1);
  DiscardBaseImage(image);
  *image = scaled;
  return 0;
}

bool IsColouredImage(const ColorFormat& f) {
  // Decides whether HeightMapToNormalMap has to compare the channels; formats without green and
  // blue cannot hold a non-grey pixel.
  if (f.floatFlag) return f.channelCount >= 3;
  return f.colorDepth > 8 && f.greenWidth != 0 && f.blueWidth != 0;
}

// A height map (red channel) to a normal map; leaves a coloured image with a
// non-grey pixel as it is. -1 only when the new image cannot be had.
int HeightMapToNormalMap(BASEIMAGE* image, float nextPixelLength) {
  const bool coloured = IsColouredImage(image->colorFormat);
  BASEIMAGE normals;
  std::memset(&normals, 0, sizeof normals);
  if (NewBaseImageXRGB8(image->width, image->height, &normals) < 0) return -1;
  // The lower bound keeps L * L above zero, so a flat spot still gives a vector pointing along z
  // instead of one without length.
  const float L = nextPixelLength < 1e-6f ? 1e-6f : nextPixelLength;
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      int r, g, b, a, rightRed, downRed, unused;
      ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
      // The right and lower neighbours wrap to column 0 and row 0, so the normals stay continuous
      // when the texture repeats.
      ReadBaseImagePixel(image, x + 1 < image->width ? x + 1 : 0, y, &rightRed, &unused, &unused, &unused);
      ReadBaseImagePixel(image, x, y + 1 < image->height ? y + 1 : 0, &downRed, &unused, &unused, &unused);
      // One pixel with differing channels shows that the image is not a height map. The half-made
      // normals are dropped and the original is kept, which counts as success.
      if (coloured && (g != r || b != r)) {
        DiscardBaseImage(&normals);
        return 0;
      }
      const float dx = float(rightRed - r) / 255.0f;
      const float dy = float(downRed - r) / 255.0f;
      // With L = 1, a flat spot gives (0, 0, 1), stored as 127, 127, 255. A step from 0 to 255
      // towards the right gives about (-0.707, 0, 0.707), stored as 37, 127, 217.
      const Vector3F n = Vec_Norm(Vector3F{-dx * L, -dy * L, L * L});
      WriteBaseImagePixel(&normals, x, y, int((n.x + 1.0f) * 127.5f), int((n.y + 1.0f) * 127.5f),
                          int((n.z + 1.0f) * 127.5f), 0);
    }
  }
  DiscardBaseImage(image);
  *image = normals;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- the two images

int MV1CreateTextureColorBaseImage(BASEIMAGE* colorImage, BASEIMAGE* alphaImage, const void* colorFile, int colorSize,
                                   const void* alphaFile, int alphaSize, int bumpFlag, float bumpNextPixelLength,
                                   int reverse) {
  // Both images are cleared before anything can fail, because the fail lambda discards both
  // whichever step was reached.
  std::memset(colorImage, 0, sizeof *colorImage);
  std::memset(alphaImage, 0, sizeof *alphaImage);
  auto fail = [&](const char16_t* message) {
    LogWriteUtf16(message);
    DiscardBaseImage(colorImage);
    DiscardBaseImage(alphaImage);
    return -1;
  };
  if (colorFile != nullptr && ReadImageIntoBaseImage(nullptr, colorFile, colorSize, 1, colorImage, 0) < 0)
    return fail(u"MV1CreateTextureColorBaseImage : Error 1\n");
  if (alphaFile != nullptr && ReadImageIntoBaseImage(nullptr, alphaFile, alphaSize, 1, alphaImage, 0) < 0)
    return fail(u"MV1CreateTextureColorBaseImage : Error 2\n");
  // With an alpha file alone, the colour image is made white at the alpha image's size, so the
  // texture's shape comes from alpha only.
  if (colorFile == nullptr) {
    if (NewBaseImageXRGB8(alphaImage->width, alphaImage->height, colorImage) < 0)
      return fail(u"MV1CreateTextureColorBaseImage : Error 3\n");
    std::memset(colorImage->pixels, 0xFF, size_t(colorImage->pitch) * size_t(colorImage->height));
  }
  // Done before the scaling, so that the slopes come from neighbouring pixels as they are in the
  // file.
  if (bumpFlag && HeightMapToNormalMap(colorImage, bumpNextPixelLength) < 0)
    return fail(u"MV1CreateTextureColorBaseImage : Error 4\n");
  // A white image made above looks the same scaled or turned, so it skips this step; it gets its
  // final size from the alpha image below.
  if (colorFile != nullptr) {
    if (ToPowerOfTwo(colorImage) < 0) return fail(u"MV1CreateTextureColorBaseImage : Error 5\n");
    if (reverse) RotateBaseImage180(colorImage);
  }
  if (alphaFile == nullptr) return 0;
  if (ToPowerOfTwo(alphaImage) < 0) return fail(u"MV1CreateTextureColorBaseImage : Error 6\n");
  if (reverse) RotateBaseImage180(alphaImage);
  // Both images must end with the same size. Alpha follows colour if it is smaller in either
  // direction, otherwise colour follows alpha: colour 256 x 256 with alpha 128 x 512 makes alpha
  // 256 x 256. Equal sizes take the second branch.
  if (alphaImage->width < colorImage->width || alphaImage->height < colorImage->height) {
    if (ScaleToSizeOf(alphaImage, colorImage) < 0) return fail(u"MV1CreateTextureColorBaseImage : Error 7\n");
  } else if (ScaleToSizeOf(colorImage, alphaImage) < 0) {
    return fail(u"MV1CreateTextureColorBaseImage : Error 8\n");
  }
  return 0;
}

// ---------------------------------------------------------------- reading a texture

int MV1_ReadTextureImages(void** colorImage, int* colorImageSize, void** alphaImage, int* alphaImageSize,
                          int* graphHandle, int* semiTransparent, int* fallbackUsed, char** colorPathRelativeA,
                          char** alphaPathRelativeA, WCHAR** colorPathRelativeW, WCHAR** alphaPathRelativeW,
                          const WCHAR* colorPath, const WCHAR* alphaPath, const WCHAR* baseFolder, int bumpFlag,
                          float bumpNextPixelLength, int reverse, int zeroAlphaAsXrgb,
                          const ModelFileReadCallbacks* callbacks, uint8_t useGivenImages, int keepOnDeleteAll,
                          int pathsOnly, int onLoadThread) {
  // A handle of 0 asks for a new graph. Another value names an existing handle that receives the
  // image, and that handle is not deleted here on failure.
  const bool newGraph = *graphHandle == 0;
  // Given images and texts belong to the caller, so they are neither reset here nor freed by
  // failureExit.
  if (!useGivenImages) {
    *colorImage = nullptr;
    *alphaImage = nullptr;
    if (colorPathRelativeA != nullptr) *colorPathRelativeA = nullptr;
    if (alphaPathRelativeA != nullptr) *alphaPathRelativeA = nullptr;
    if (colorPathRelativeW != nullptr) *colorPathRelativeW = nullptr;
    if (alphaPathRelativeW != nullptr) *alphaPathRelativeW = nullptr;
  }
  // From here -1 means that no graph has been made yet, which is what failureExit tests.
  if (newGraph) *graphHandle = -1;
  *fallbackUsed = 0;

  // Undoes only what this call made, and leaves the freed pointers null so that the caller can
  // free them again without harm.
  auto failureExit = [&]() {
    if (!useGivenImages) {
      if (colorPathRelativeA != nullptr) FreeAndClear(*colorPathRelativeA);
      if (alphaPathRelativeA != nullptr) FreeAndClear(*alphaPathRelativeA);
      if (colorPathRelativeW != nullptr) FreeAndClear(*colorPathRelativeW);
      if (alphaPathRelativeW != nullptr) FreeAndClear(*alphaPathRelativeW);
      FreeAndClear(*colorImage);
      FreeAndClear(*alphaImage);
    }
    if (newGraph && *graphHandle != -1) {
      DeleteHandle(*graphHandle, onLoadThread, 0);
      *graphHandle = -1;
    }
    return -1;
  };
  auto pathsDone = [&]() {
    *semiTransparent = 0;
    // Here 0 means that there is no graph, as opposed to the -1 of a failure.
    if (newGraph) *graphHandle = 0;
    return 0;
  };

  if (!useGivenImages) {
    // Relative paths.
    if (colorPath != nullptr && colorPathRelativeW != nullptr && baseFolder != nullptr) {
      char* narrow = nullptr;
      // The narrow text goes to the caller or is freed at once, on success and failure alike. The
      // wide text is already in the caller's pointer, where failureExit finds it.
      if (!MakeRelativeTexts(colorPath, baseFolder, colorPathRelativeW, &narrow)) {
        if (colorPathRelativeA != nullptr) *colorPathRelativeA = narrow;
        else FreeAndClear(narrow);
        LogWriteUtf16(u"Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
        return failureExit();
      }
      if (colorPathRelativeA != nullptr) *colorPathRelativeA = narrow;
      else FreeAndClear(narrow);
    }
    if (alphaPath != nullptr && alphaPathRelativeW != nullptr && baseFolder != nullptr) {
      char* narrow = nullptr;
      const bool made = MakeRelativeTexts(alphaPath, baseFolder, alphaPathRelativeW, &narrow);
      if (alphaPathRelativeA != nullptr) *alphaPathRelativeA = narrow;
      else FreeAndClear(narrow);
      if (!made) {
        LogWriteUtf16(u"Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
        return failureExit();
      }
    }

    // Colour image.
    if (colorPath != nullptr) {
      *colorImageSize = 0;
      int read = -1;
      if (!pathsOnly) {
        read = ReadTextureFile(colorPath, callbacks,
                               u"Load Texture Error : Color Channel Image File : Memory Alloc Error : %s\n",
                               colorImage, colorImageSize);
        const int length = WideLength(colorPath);
        // A missing .bmp is tried again as .bin: "body.bmp" becomes "body.bin". The new name is
        // just as long, so the buffer size needs checking only once.
        if (read != 0 && EndsInBmp(colorPath, length) && length < kPathUnits) {
          WCHAR binPath[kPathUnits];
          std::memcpy(binPath, colorPath, size_t(length + 1) * sizeof(WCHAR));
          binPath[length - 3] = u'b';
          binPath[length - 2] = u'i';
          binPath[length - 1] = u'n';
          read = ReadTextureFile(binPath, callbacks,
                                 u"Load Texture Error : Color Channel Image File : Memory Alloc Error : %s\n",
                                 colorImage, colorImageSize);
        }
      }
      if (read != 0 && !pathsOnly) {
        // The white stand-in keeps the model drawable; the log names the file.
        LogPrintfUtf16(u"Load Texture Error : Color Channel Image : Read Error : %s", colorPath);
        *colorImage = CopyBlock(FallbackTextureImage, sizeof FallbackTextureImage);
        if (*colorImage == nullptr) {
          LogWriteUtf16(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
          return failureExit();
        }
        *colorImageSize = int(sizeof FallbackTextureImage);
        *fallbackUsed = 1;
      }
    }

    // Alpha image.
    *alphaImageSize = 0;
    // An alpha file that was asked for is replaced by the white image when it cannot be read.
    // Unlike the colour case, this does not set fallbackUsed.
    if (alphaPath != nullptr) {
      if (!pathsOnly &&
          ReadTextureFile(alphaPath, callbacks, u"Load Texture Error : Alpha Channel Image : Memory Alloc Error : %s\n",
                          alphaImage, alphaImageSize) != 0) {
        LogPrintfUtf16(u"Load Texture Error : Alpha Channel Image : Read Error : %s\n", alphaPath);
        *alphaImage = CopyBlock(FallbackTextureImage, sizeof FallbackTextureImage);
        if (*alphaImage == nullptr) {
          LogWriteUtf16(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
          return failureExit();
        }
        *alphaImageSize = int(sizeof FallbackTextureImage);
      }
    } else if (!pathsOnly && colorPath != nullptr) {
      // The derived "_a" file is optional: if it cannot be read, the texture simply has no alpha
      // image. A failed name derivation skips the reading, and the alpha pointer keeps its null
      // from the start.
      WCHAR derived[kPathUnits];
      if (DeriveAlphaPath(colorPath, derived) &&
          ReadTextureFile(derived, callbacks,
                          u"Load Texture Error : Alpha Channel Image File : Memory Alloc Error : %s\n", alphaImage,
                          alphaImageSize) != 0) {
        *alphaImage = nullptr;
        *alphaImageSize = 0;
      }
    }
    if (pathsOnly) return pathsDone();
  } else if (pathsOnly) {
    return pathsDone();
  }

  // The images.
  BASEIMAGE color, alpha;
  // The setting applies to the decoding in the next call. It is put back to -1 before the result
  // is checked, so that both outcomes leave it reset.
  ImageLoad_SetThreadZeroAlphaBmpAsXRGB(zeroAlphaAsXrgb);
  const int built = MV1CreateTextureColorBaseImage(&color, &alpha, *colorImage, *colorImageSize, *alphaImage,
                                                   *alphaImageSize, bumpFlag, bumpNextPixelLength, reverse);
  ImageLoad_SetThreadZeroAlphaBmpAsXRGB(-1);
  // The two BASEIMAGEs need no discarding here; the failed call has already done that.
  if (built < 0) {
    LogWriteUtf16(u"Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
    return failureExit();
  }

  // The graph, from a copy of the current settings.
  GraphLoadParams params;
  CaptureGraphLoadParams(&params);
  params.image.useTransColor = 0;
  params.noTransparencyToAlpha = 1;
  const int kind = color.colorFormat.formatKind;
  // For format kinds 1 to 7 the image's own mip count is used; other kinds pass -1.
  params.create.mipLevels = (kind >= 1 && kind <= 7) ? color.mipCount : -1;
  params.create.keepOnDeleteAll = keepOnDeleteAll;
  const int target = newGraph ? -1 : *graphHandle;
  // The second image is passed only if alpha bytes were read, since otherwise alpha is just the
  // cleared struct.
  const int made = Graph_CreateFromBaseImageWithParams(&params, 0, target, &color,
                                                       *alphaImage != nullptr ? &alpha : nullptr, 0, onLoadThread);
  if (made < 0) {
    DiscardBaseImage(&color);
    DiscardBaseImage(&alpha);
    return failureExit();
  }
  if (newGraph) *graphHandle = made;

  // The first case that fits decides. A separate alpha image makes the texture semi-transparent,
  // and kind 0 without alpha bits is opaque. Kind 0 with alpha bits depends on its pixels. Of the
  // remaining kinds, 1 counts as opaque and the others as semi-transparent.
  if (*alphaImage != nullptr) {
    *semiTransparent = 1;
  } else if (color.colorFormat.alphaWidth == 0 && kind == 0) {
    *semiTransparent = 0;
  } else if (kind == 0) {
    *semiTransparent = ClassifyBaseImageAlpha(&color) >= 2 ? 1 : 0;
  } else {
    *semiTransparent = kind == 1 ? 0 : 1;
  }
  // Only the decoded images are discarded. The file bytes in colorImage and alphaImage stay with
  // the caller.
  DiscardBaseImage(&color);
  DiscardBaseImage(&alpha);
  return 0;
}

// ---------------------------------------------------------------- textures as graphs

int MV1_LoadTextureNow(int graphHandle, const WCHAR* path, int onLoadThread) {
  void* colorImage = nullptr;
  void* alphaImage = nullptr;
  int colorSize = 0, alphaSize = 0, semi = 0, fallback = 0;
  // The handle passed on is not 0, so the graph is made in place and a failure leaves the handle
  // for this function's caller to delete.
  int handle = graphHandle;
  // No alpha path is given, so a matching "_a" file beside the colour file is picked up if there
  // is one.
  const int result = MV1_ReadTextureImages(&colorImage, &colorSize, &alphaImage, &alphaSize, &handle, &semi, &fallback,
                                           nullptr, nullptr, nullptr, nullptr, path, nullptr, nullptr, 0, 0.1f, 0, 0,
                                           nullptr, 0, 0, 0, onLoadThread);
  // Only the graph is wanted here, so the file bytes are dropped. After a failure both pointers
  // are already null.
  FreeAndClear(colorImage);
  FreeAndClear(alphaImage);
  return result;
}

int MV1_LoadTextureJob(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  // The arguments must be taken out in the order MV1_LoadTextureW packed them: the handle, then
  // the path.
  const int handle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* path = UnpackLoadArgString(area, &cursor);
  const int result = MV1_LoadTextureNow(handle, path, 1);
  HandleHeader* record = LookupHandle(handle);
  // The result is stored before the load is ended, so that it is in the record by the time the
  // handle stops being pending.
  if (record != nullptr) record->LoadResult = result;
  // The load is ended on failure too, and before the handle is deleted below.
  const int ended = EndHandleLoad(handle);
  if (result < 0) {
    DeleteHandle(handle, 0, 0);
    return result;
  }
  return ended;
}

int MV1_LoadTextureW(const WCHAR* path, int async, int onLoadThread) {
  if (path == nullptr) return -1;
  if (!onLoadThread) WaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_GRAPH, onLoadThread ? 1 : 0, -1);
  if (handle < 0) return -1;
  // A call already on the load thread does not queue another request but loads directly, even when
  // async is set.
  if (async && !onLoadThread) {
    // The path is made absolute now, so a change of the current folder before the job runs cannot
    // lead it to another file.
    WCHAR full[2048 / sizeof(WCHAR)];
    if (MakeAbsolutePathW(path, full, sizeof full, nullptr) != 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    // Packing runs twice. With a null area it only adds up the bytes needed; the second pass
    // writes. Both must pack the same values in the same order.
    int32_t bytes = 0;
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgString(nullptr, &bytes, full);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request == nullptr) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    uint8_t* area = GetLoadRequestArgs(request);
    int32_t cursor = 0;
    PackLoadArgInt(area, &cursor, handle);
    PackLoadArgString(area, &cursor, full);
    request->Process = MV1_LoadTextureJob;
    if (QueueHandleLoadRequest(handle, request) != 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    // The caller gets the handle while the load may still be running; a later failure is recorded
    // and handled by MV1_LoadTextureJob.
    return handle;
  }
  const int result = MV1_LoadTextureNow(handle, path, onLoadThread);
  // On the load thread the load is ended here, before a failed handle is deleted, just as the job
  // does it.
  if (onLoadThread) EndHandleLoad(handle);
  if (result < 0) {
    DeleteHandle(handle, onLoadThread, 0);
    return -1;
  }
  return handle;
}

int MV1_LoadTextureWithLength(const char* path, int length) {
  if (path == nullptr) return -1;
  // A negative length becomes 0, an empty text, because -1 is what MV1_LoadTexture passes for a
  // whole terminated text.
  return MV1_WithWide(path, length < 0 ? 0 : length,
                      [](const WCHAR* wide) { return MV1_LoadTextureW(wide, IsAsyncLoadMode(), 0); });
}

int MV1_LoadTexture(const char* path) {
  if (path == nullptr) return -1;
  return MV1_WithWide(path, -1, [](const WCHAR* wide) { return MV1_LoadTextureW(wide, IsAsyncLoadMode(), 0); });
}

// ---------------------------------------------------------------- built-in textures

namespace {

void PrepareInternalParams(GraphLoadParams* params) {
  // Starts from the current settings and then replaces the ones the built-in textures depend on,
  // so this call has to come first.
  CaptureGraphLoadParams(params);
  params->noTransparencyToAlpha = 1;
  InitTextureGraphSettings(&params->create, 32, 1, 0);
}

}  // namespace

int MV1_MakeToonGradationGraph() {
  BASEIMAGE image;
  std::memset(&image, 0, sizeof image);
  if (NewBaseImageXRGB8(256, 8, &image) < 0) return -1;
  // Column x gets grey level x in each of the 8 rows, a smooth ramp from 0 to 255 across the 256
  // pixels.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 256; x++) WriteBaseImagePixel(&image, x, y, x, x, x, 0);
  GraphLoadParams params;
  PrepareInternalParams(&params);
  const int graph = Graph_CreateFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 0, 0);
  // The graph has been made or has failed by now; either way the image is no longer needed.
  DiscardBaseImage(&image);
  return graph < 0 ? -1 : graph;
}

int MV1_GetBuiltinToonTexture(int which) {
  // The two built-in gradations are named by negative numbers: -1 is the four-step image, kept in
  // slot 0, and -2 the smooth ramp, kept in slot 1.
  if (which != -1 && which != -2) return -1;
  int32_t& slot = ModelSystem.ToonTextureHandles[which == -1 ? 0 : 1];
  // Made on first use and then shared. An empty slot must hold a negative value, since 0 would be
  // returned as a handle.
  if (slot >= 0) return slot;
  int graph;
  if (which == -1) {
    GraphLoadParams params;
    PrepareInternalParams(&params);
    graph = Graph_CreateFromMemoryWithParams(&params, 0, -1, kToonImage.bytes, kToonImageSize, nullptr, 0, 0, 0, 0);
  } else {
    graph = MV1_MakeToonGradationGraph();
  }
  if (graph < 0) return -1;
  slot = graph;
  // The slot is a reference into ModelSystem, so its address stays valid after this function
  // returns. A local variable must not be passed here.
  SetHandleLostFlag(graph, &slot);
  SetGraphDropOnDeviceLoss(graph, 1);
  return slot;
}

int MV1_CreateFallbackTextures() {
  GraphLoadParams params;
  CaptureGraphLoadParams(&params);
  params.noTransparencyToAlpha = 1;
  params.transparentFromFirstPixel = 0;
  InitTextureGraphSettings(&params.create, 32, 1, 0);
  params.create.transparentColor = 0xFF00FF;
  // Copied before the first creation, so both textures start from the same settings whatever that
  // call does to its parameters.
  GraphLoadParams black = params;
  const int white = Graph_CreateFromMemoryWithParams(&params, 0, -1, FallbackTextureImage,
                                                     int(sizeof FallbackTextureImage), nullptr, 0, 0, 0, 0);
  // Failures are stored as -1, and a missing white texture does not stop the black one from being
  // made.
  ModelSystem.FallbackTextureHandle = white < 0 ? -1 : white;
  const int dark = Graph_CreateFromMemoryWithParams(&black, 0, -1, FallbackBlackTextureImage,
                                                    int(sizeof FallbackBlackTextureImage), nullptr, 0, 0, 0, 0);
  ModelSystem.FallbackBlackTextureHandle = dark < 0 ? -1 : dark;
  SetHandleLostFlag(ModelSystem.FallbackTextureHandle, &ModelSystem.FallbackTextureHandle);
  SetHandleLostFlag(ModelSystem.FallbackBlackTextureHandle, &ModelSystem.FallbackBlackTextureHandle);
  SetGraphDropOnDeviceLoss(ModelSystem.FallbackTextureHandle, 1);
  return SetGraphDropOnDeviceLoss(ModelSystem.FallbackBlackTextureHandle, 1);
}

// ---------------------------------------------------------------- adding and deleting base textures

void MV1_InitModelTexture(ModelTexture* t, ModelBaseTexture* b) {
  t->BaseData = b;
  // The path pointers are shared with the base, not copied. UseOwnImage = 0 marks this, and
  // MV1_DeleteBaseTexture frees a model's texts and images only when it is set.
  t->AlphaFilePathA = b->AlphaFilePathA;
  t->AlphaFilePathW = b->AlphaFilePathW;
  t->ColorFilePathA = b->ColorFilePathA;
  t->ColorFilePathW = b->ColorFilePathW;
  t->BumpImageFlag = b->BumpImageFlag;
  t->BumpImageNextPixelLength = b->BumpImageNextPixelLength;
  t->UseOwnImage = 0;
  // The model has no graph of its own at first.
  t->GraphHandle = -1;
  t->UserGraphSet = b->UserGraphSet;
  t->UserGraphHandle = b->UserGraphHandle;
  t->UserGraphWidth = b->UserGraphWidth;
  t->UserGraphHeight = b->UserGraphHeight;
  t->UserGraphSemiTransparent = b->UserGraphSemiTransparent;
  t->AddressModeU = b->AddressModeU;
  t->AddressModeV = b->AddressModeV;
  t->ScaleU = b->ScaleU;
  t->ScaleV = b->ScaleV;
  t->FilterMode = b->FilterMode;
  t->ReverseFlag = b->ReverseFlag;
  t->ZeroAlphaBmpAsXrgb = b->ZeroAlphaBmpAsXrgb;
}

namespace {

void ReleaseTextureRecord(ModelBaseTexture& t, int onLoadThread) {
  // Texts without the owned flag were not allocated singly for this record, so they must not be
  // freed here.
  if (t.NameOwned) {
    FreeAndClear(t.NameA);
    FreeAndClear(t.NameW);
  }
  if (t.ColorFilePathOwned) {
    FreeAndClear(t.ColorFilePathA);
    FreeAndClear(t.ColorFilePathW);
  }
  if (t.AlphaFilePathOwned) {
    FreeAndClear(t.AlphaFilePathA);
    FreeAndClear(t.AlphaFilePathW);
  }
  FreeAndClear(t.ColorImage);
  FreeAndClear(t.AlphaImage);
  // Both 0 and -1 mean that there is no graph, so only positive handles are deleted.
  if (t.GraphHandle > 0) DeleteHandle(t.GraphHandle, onLoadThread, 0);
  t.GraphHandle = 0;
}

void RepointModelTextures(ModelBaseHandleData* base) {
  // Needed whenever the base array moves or its records shift, since models hold pointers into it.
  // Each model's array must already have TextureCount entries.
  for (ModelHandleData* m = base->LastModel; m != nullptr; m = m->PrevModel)
    for (int i = 0; i < base->TextureCount; i++) m->Textures[i].BaseData = &base->Textures[i];
}

}  // namespace

int MV1_AddBaseTexture(int baseHandle, const WCHAR* name, const WCHAR* colorPath, const WCHAR* alphaPath,
                       int addressModeU, int addressModeV, int filterMode, int bumpFlag, float bumpNextPixelLength,
                       int reverse, int zeroAlphaAsXrgb, int noImage, int onLoadThread) {
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr) return -1;
  // Queued drawing is sent out before the texture arrays are exchanged.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();

  const int count = base->TextureCount;
  // The new array is built beside the old one, which the base keeps until everything has been
  // allocated.
  auto* textures = static_cast<ModelBaseTexture*>(KV_MODEL_ALLOC(sizeof(ModelBaseTexture) * uint64_t(count + 1)));
  if (textures == nullptr) {
    LogWriteUtf16(u"新しいテクスチャ基本情報を格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // A plain copy of the records: their texts, images and graphs pass to the new array, so the old
  // array is later freed without releasing its records.
  if (count > 0) std::memcpy(textures, base->Textures, sizeof(ModelBaseTexture) * size_t(count));
  ModelBaseTexture& t = textures[count];
  std::memset(&t, 0, sizeof t);
  t.NameOwned = 1;
  t.NameW = CopyWide(name != nullptr ? name : u"NoName");
  if (t.NameW == nullptr) {
    TrackedFree(textures);
    return -1;
  }
  t.ReverseFlag = reverse != 0;
  t.ZeroAlphaBmpAsXrgb = zeroAlphaAsXrgb != 0;
  // The 0 makes MV1_ReadTextureImages create a new graph.
  t.GraphHandle = 0;

  char *colorA = nullptr, *alphaA = nullptr;
  WCHAR *colorW = nullptr, *alphaW = nullptr;
  // noImage goes in as pathsOnly, so with it set no file is read and no graph is made.
  if (MV1_ReadTextureImages(&t.ColorImage, &t.ColorImageSize, &t.AlphaImage, &t.AlphaImageSize, &t.GraphHandle,
                            &t.SemiTransparent, &t.FallbackUsed, &colorA, &alphaA, &colorW, &alphaW, colorPath,
                            alphaPath, base->Directory, bumpFlag, bumpNextPixelLength, t.ReverseFlag,
                            t.ZeroAlphaBmpAsXrgb, nullptr, 0, 1, noImage, onLoadThread) == -1) {
    LogPrintfUtf16(u"Read Model Convert Error : Texture File : Load Error : %s\n", t.NameW);
    // The failed call has freed its own images, texts and graph, leaving just the name and the
    // array.
    FreeAndClear(t.NameW);
    TrackedFree(textures);
    return -1;
  }
  // The record keeps the path texts only along with the image bytes they belong to. Pointers
  // handed over are set to null, so the line that frees the four leftovers cannot touch them.
  if (t.ColorImage != nullptr) {
    t.ColorFilePathA = colorA, t.ColorFilePathW = colorW, t.ColorFilePathOwned = 1;
    colorA = nullptr, colorW = nullptr;
  }
  if (t.AlphaImage != nullptr) {
    t.AlphaFilePathA = alphaA, t.AlphaFilePathW = alphaW, t.AlphaFilePathOwned = 1;
    alphaA = nullptr, alphaW = nullptr;
  }
  FreeAndClear(colorA), FreeAndClear(colorW), FreeAndClear(alphaA), FreeAndClear(alphaW);
  t.AddressModeU = addressModeU;
  t.AddressModeV = addressModeV;
  t.FilterMode = filterMode;
  t.BumpImageFlag = bumpFlag;
  t.BumpImageNextPixelLength = bumpNextPixelLength;
  t.ScaleU = t.ScaleV = 1.0f;
  // Without a graph, the width and height keep the zeros of the cleared record.
  if (t.GraphHandle > 0) GetGraphDimensions(t.GraphHandle, &t.Width, &t.Height);

  // Every model gets an entry for it.
  for (ModelHandleData* m = base->LastModel; m != nullptr; m = m->PrevModel) {
    auto* entries = static_cast<ModelTexture*>(KV_MODEL_ALLOC(sizeof(ModelTexture) * uint64_t(count + 1)));
    if (entries == nullptr) {
      LogWriteUtf16(u"新しいテクスチャ情報を格納するメモリ領域の確保に失敗しました\n");
      ReleaseTextureRecord(t, onLoadThread);
      TrackedFree(textures);
      return -1;
    }
    if (count > 0) std::memcpy(entries, m->Textures, sizeof(ModelTexture) * size_t(count));
    std::memset(&entries[count], 0, sizeof entries[count]);
    // BaseData points into the new array already, but the copied entries still point into the old
    // one until RepointModelTextures runs.
    MV1_InitModelTexture(&entries[count], &t);
    // An array without the owned flag is not a block of its own and must not be freed; the new one
    // is, so the flag is set.
    if (m->TexturesOwned) TrackedFree(m->Textures);
    m->Textures = entries;
    m->TexturesOwned = 1;
  }
  if (base->TexturesOwned) TrackedFree(base->Textures);
  base->Textures = textures;
  base->TextureCount = count + 1;
  base->TexturesOwned = 1;
  // Has to come after the new array and count are in place, because it reads both from the base.
  RepointModelTextures(base);
  return 0;
}

int MV1_AddModelTextureWithLength(int modelHandle, const char* name, int nameLength, const char* colorPath,
                                  int colorPathLength, const char* alphaPath, int alphaPathLength, int addressModeU,
                                  int addressModeV, int filterMode, int bumpFlag, float bumpNextPixelLength,
                                  int reverse, int zeroAlphaAsXrgb) {
  const int base = MV1_GetBaseHandle(modelHandle);
  // The conversions are nested so that the three wide texts all exist while MV1_AddBaseTexture
  // runs. A null text is passed on with length -1, and a negative length for a real text counts as
  // 0.
  return MV1_WithWide(name, name != nullptr ? (nameLength < 0 ? 0 : nameLength) : -1, [&](const WCHAR* nameW) {
    return MV1_WithWide(colorPath, colorPath != nullptr ? (colorPathLength < 0 ? 0 : colorPathLength) : -1,
                        [&](const WCHAR* colorW) {
                          return MV1_WithWide(alphaPath,
                                              alphaPath != nullptr ? (alphaPathLength < 0 ? 0 : alphaPathLength) : -1,
                                              [&](const WCHAR* alphaW) {
                                                return MV1_AddBaseTexture(base, nameW, colorW, alphaW, addressModeU,
                                                                          addressModeV, filterMode, bumpFlag,
                                                                          bumpNextPixelLength, reverse,
                                                                          zeroAlphaAsXrgb, 0, 0);
                                              });
                        });
  });
}

int MV1_AddModelTexture(int modelHandle, const char* name, const char* colorPath, const char* alphaPath,
                        int addressModeU, int addressModeV, int filterMode, int bumpFlag, float bumpNextPixelLength,
                        int reverse, int zeroAlphaAsXrgb) {
  const int base = MV1_GetBaseHandle(modelHandle);
  // Same nesting as the variant with lengths; here -1 has the texts read up to their terminators.
  return MV1_WithWide(name, -1, [&](const WCHAR* nameW) {
    return MV1_WithWide(colorPath, -1, [&](const WCHAR* colorW) {
      return MV1_WithWide(alphaPath, -1, [&](const WCHAR* alphaW) {
        return MV1_AddBaseTexture(base, nameW, colorW, alphaW, addressModeU, addressModeV, filterMode, bumpFlag,
                                  bumpNextPixelLength, reverse, zeroAlphaAsXrgb, 0, 0);
      });
    });
  });
}

int MV1_AddModelTextureFromGraph(int modelHandle, int graph, int semiTransparent, int addressModeU, int addressModeV,
                                 int filterMode) {
  const int base = MV1_GetBaseHandle(modelHandle);
  // Textures are appended, so the count before the call is the index of the new one.
  const int index = MV1_GetTextureCountBase(base);
  if (index < 0) return -1;
  // The second to last argument sets noImage, so the record is made without files or a graph; the
  // caller's graph is then attached to it.
  const int result =
      MV1_AddBaseTexture(base, u"Texture", nullptr, nullptr, addressModeU, addressModeV, filterMode, 0, 0.1f, 0, 0, 1, 0);
  if (result == 0) MV1_SetTextureGraphHandle(modelHandle, index, graph, semiTransparent);
  return result;
}

namespace {

bool LayersUse(int count, const ModelMaterialLayer* layers, int texture) {
  // Layer arrays are read up to 8 entries, even if the count says more.
  for (int i = 0; i < count && i < 8; i++)
    if (layers[i].Texture == texture) return true;
  return false;
}

void LowerLayers(int count, ModelMaterialLayer* layers, int texture) {
  // Indices above the removed texture move down by one: after removing 2, 5 becomes 4 and 1 stays.
  // The removed index itself cannot occur in the lists that the deletion checked beforehand.
  for (int i = 0; i < count && i < 8; i++)
    if (layers[i].Texture > texture) layers[i].Texture--;
}

void LowerIndex(int32_t& value, int texture) {
  // The same rule for a single index. Negative values are never above a valid index, so they stay
  // as they are.
  if (value > texture) value--;
}

}  // namespace

int MV1_DeleteBaseTexture(int baseHandle, int index) {
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr || index < 0 || index >= base->TextureCount) return -1;
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  // The checks of the base's and the models' materials are finished before anything is released,
  // so a refused deletion changes nothing.
  for (int i = 0; i < base->MaterialCount; i++) {
    const ModelBaseMaterial& m = base->Materials[i];
    if (LayersUse(m.DiffuseLayerCount, m.DiffuseLayers, index) ||
        LayersUse(m.SpecularLayerCount, m.SpecularLayers, index) ||
        LayersUse(m.NormalLayerCount, m.NormalLayers, index) || m.DiffuseGradationTexture == index ||
        m.SpecularGradationTexture == index || m.SphereMapTexture == index) {
      LogWriteUtf16(u"削除しようとしたテクスチャは基本データのマテリアルで使用されています\n");
      return -1;
    }
  }
  // A model has its own copy of the materials and may use a texture that the base's materials do
  // not.
  for (ModelHandleData* model = base->LastModel; model != nullptr; model = model->PrevModel) {
    for (int i = 0; i < base->MaterialCount; i++) {
      const ModelMaterial& m = model->Materials[i];
      if (LayersUse(m.DiffuseLayerCount, m.DiffuseLayers, index) ||
          LayersUse(m.SpecularLayerCount, m.SpecularLayers, index) || m.DiffuseGradationTexture == index ||
          m.SpecularGradationTexture == index || m.SphereMapTexture == index) {
        LogWriteUtf16(u"削除しようとしたテクスチャはモデルデータのマテリアルで使用されています\n");
        return -1;
      }
    }
  }

  // The removed texture's own graph, bytes and texts go with it; so do a
  // model's own image and texts of that texture.
  ReleaseTextureRecord(base->Textures[index], 0);
  for (ModelHandleData* model = base->LastModel; model != nullptr; model = model->PrevModel) {
    ModelTexture& e = model->Textures[index];
    // Without its own image, the entry's path pointers are the base's, which have just been
    // released with the record; freeing them again would be a double free.
    if (!e.UseOwnImage) continue;
    FreeAndClear(e.ColorFilePathA), FreeAndClear(e.ColorFilePathW);
    FreeAndClear(e.AlphaFilePathA), FreeAndClear(e.AlphaFilePathW);
    FreeAndClear(e.ColorImage), FreeAndClear(e.AlphaImage);
    if (e.GraphHandle > 0) DeleteHandle(e.GraphHandle, 0, 0);
    e.GraphHandle = -1;
    e.UseOwnImage = 0;
  }

  // last is the new count. Removing texture 1 of 4 gives 3, and 3 - 1 = 2 records move down.
  const int last = --base->TextureCount;
  if (index < last) {
    // The records move with what they own, and the arrays are not reallocated. The slot left at
    // the end is no longer counted and must not be released.
    std::memmove(&base->Textures[index], &base->Textures[index + 1], sizeof(ModelBaseTexture) * size_t(last - index));
    for (ModelHandleData* model = base->LastModel; model != nullptr; model = model->PrevModel)
      std::memmove(&model->Textures[index], &model->Textures[index + 1], sizeof(ModelTexture) * size_t(last - index));
  }
  // The materials store texture numbers, so they are lowered to match the shifted arrays. This
  // must happen exactly once per list, or the numbers would point at the wrong textures.
  for (int i = 0; i < base->MaterialCount; i++) {
    ModelBaseMaterial& m = base->Materials[i];
    LowerLayers(m.DiffuseLayerCount, m.DiffuseLayers, index);
    LowerLayers(m.SpecularLayerCount, m.SpecularLayers, index);
    LowerLayers(m.NormalLayerCount, m.NormalLayers, index);
    LowerIndex(m.DiffuseGradationTexture, index);
    LowerIndex(m.SpecularGradationTexture, index);
    LowerIndex(m.SphereMapTexture, index);
  }
  // The models' own material copies need the same correction as the base's.
  for (ModelHandleData* model = base->LastModel; model != nullptr; model = model->PrevModel) {
    for (int i = 0; i < base->MaterialCount; i++) {
      ModelMaterial& m = model->Materials[i];
      LowerLayers(m.DiffuseLayerCount, m.DiffuseLayers, index);
      LowerLayers(m.SpecularLayerCount, m.SpecularLayers, index);
      LowerIndex(m.DiffuseGradationTexture, index);
      LowerIndex(m.SpecularGradationTexture, index);
      LowerIndex(m.SphereMapTexture, index);
    }
  }
  // The shifted model entries still carry the BaseData of their old place, one record too far, so
  // the pointers are set again.
  RepointModelTextures(base);
  return 0;
}
