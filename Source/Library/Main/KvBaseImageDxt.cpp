// Korvan: decoding of DXT1-DXT5 block images into ARGB8, and the whole-image
// premultiplied-alpha conversions through the shared alpha tables.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvMemory.h"

// Decodes DXT blocks into 4 x 4 groups of ARGB8 texels and runs whole images through per-pixel
// alpha tables. DecompressBaseImageBlocks walks the faces block by block: colour is decoded first,
// alpha then replaces the top byte, and premultiplied kinds are divided back last, since that step
// needs the final alpha. The two alpha conversions share one loop, which first brings the image to
// plain ARGB8. Results replace the contents of the image passed in.
int64_t BaseImage_FaceBytes(const BASEIMAGE* image);

namespace {

// R5G6B5 end colour expanded to 8 bits per channel: blue, green, red.
void Expand565(uint32_t c, int out[3]) {
  out[0] = (int)(c & 0x1F) * 255 / 31;
  out[1] = (int)(c >> 5 & 0x3F) * 255 / 63;
  out[2] = (int)(c >> 11) * 255 / 31;
}

// The colour block at b into 16 ARGB8 texels (row-major).
void DecodeColorBlock(const uint8_t* b, bool dxt1, uint32_t texels[16]) {
  uint32_t c0 = BaseImage_Load16(b), c1 = BaseImage_Load16(b + 2);
  int e0[3], e1[3];
  Expand565(c0, e0);
  Expand565(c1, e1);
  uint32_t colors[4];
  auto pack = [](int bl, int g, int r, uint32_t a) { return a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)bl; };
  colors[0] = pack(e0[0], e0[1], e0[2], 255);
  colors[1] = pack(e1[0], e1[1], e1[2], 255);
  // The order of the two raw end colours selects the mode. Only DXT1 has the three-colour one,
  // where index 3 means alpha 0.
  if (dxt1 && c0 <= c1) {
    int m[3];
    for (int k = 0; k < 3; k++) m[k] = (e0[k] + e1[k]) / 2;
    colors[2] = pack(m[0], m[1], m[2], 255);
    colors[3] = pack(m[0], m[1], m[2], 0);
  } else {
    // Thirds between the end colours: 255 and 0 give 170 and 85.
    colors[2] = pack((2 * e0[0] + e1[0]) / 3, (2 * e0[1] + e1[1]) / 3, (2 * e0[2] + e1[2]) / 3, 255);
    colors[3] = pack((e0[0] + 2 * e1[0]) / 3, (e0[1] + 2 * e1[1]) / 3, (e0[2] + 2 * e1[2]) / 3, 255);
  }
  uint32_t indices = BaseImage_Load32(b + 4);
  // Two bits per texel from the lowest up, so texel 5 uses bits 10 and 11.
  for (int i = 0; i < 16; i++) texels[i] = colors[indices >> (2 * i) & 3];
}

void DecodeExplicitAlpha(const uint8_t* b, uint32_t texels[16]) {
  for (int i = 0; i < 16; i++) {
    // Even texels take the low half of a byte, odd ones the high half. Times 17 spreads 0-15 over
    // 0-255: 8 becomes 136.
    uint32_t nibble = (b[i / 2] >> (4 * (i & 1))) & 0xF;
    texels[i] = (texels[i] & 0xFFFFFF) | (nibble * 17) << 24;
  }
}

void DecodeInterpolatedAlpha(const uint8_t* b, uint32_t texels[16]) {
  uint32_t a0 = b[0], a1 = b[1], alphas[8] = {a0, a1};
  // With 255 and 0 the six steps run from 218 down to 36. Equal or rising ends give four steps
  // plus exact 0 and 255.
  if (a0 > a1) {
    for (uint32_t i = 2; i < 8; i++) alphas[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (uint32_t i = 2; i < 6; i++) alphas[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    alphas[6] = 0;
    alphas[7] = 255;
  }
  uint64_t bits = 0;
  // Six bytes make 48 bits, three for each of the 16 texels; an index can straddle a byte
  // boundary, hence the joined value.
  for (int k = 0; k < 6; k++) bits |= (uint64_t)b[2 + k] << (8 * k);
  for (int i = 0; i < 16; i++) texels[i] = (texels[i] & 0xFFFFFF) | alphas[bits >> (3 * i) & 7] << 24;
}

// Premultiplied kinds: colour back to straight, limited to 255. An alpha of 0 gives
// colour 0 for DXT2 and keeps the colour for DXT4.
void UndoPremultiply(uint32_t texels[16], bool keepAtZero) {
  for (int i = 0; i < 16; i++) {
    uint32_t a = texels[i] >> 24, v = texels[i];
    if (a == 0) {
      if (!keepAtZero) texels[i] = 0;
      continue;
    }
    uint32_t out = a << 24;
    for (int s = 0; s < 24; s += 8) {
      // At alpha 128 a colour of 64 becomes 127, while 200 would become 398 and is limited.
      uint32_t c = (v >> s & 0xFF) * 255 / a;
      out |= (c > 255 ? 255 : c) << s;
    }
    texels[i] = out;
  }
}

}  // namespace

// Plain images return 0 unchanged; kinds outside 1 to 5, BC7 among them, return -1.
int DecompressBaseImageBlocks(BASEIMAGE* image, int freeOld) {
  const int kind = image->colorFormat.formatKind;
  if (kind == 0) return 0;
  if (kind < 1 || kind > 5) return -1;
  if (image->width < 0 || image->height < 0) return -1;

  const int faces = image->imageCount != 0 ? 6 : 1;
  // Partial blocks count as whole: a width of 5 needs 2 blocks, so the pitch is 32 bytes and
  // covers 8 texels.
  const int blocksX = (image->width + 3) / 4, blocksY = (image->height + 3) / 4;
  const int64_t pitch = (int64_t)blocksX * 16;
  const int64_t faceBytes = pitch * blocksY * 4;
  const int64_t srcFaceBytes = BaseImage_FaceBytes(image);  // each face is followed by its mip levels
  const uint64_t total = (uint64_t)(faceBytes * faces);
  if (pitch > 0x7FFFFFFF) return -1;
  uint8_t* out = (uint8_t*)KV_ALLOC(total ? total : 1);
  if (!out) return -1;  // the image stays as it was

  const int blockBytes = kind == 1 ? 8 : 16;
  const uint8_t* in = (const uint8_t*)image->pixels;
  for (int face = 0; face < faces && in; face++) {
    const uint8_t* block = in + srcFaceBytes * face;
    uint8_t* faceOut = out + faceBytes * face;
    for (int by = 0; by < blocksY; by++) {
      for (int bx = 0; bx < blocksX; bx++, block += blockBytes) {
        uint32_t texels[16];
        if (kind == 1) {
          DecodeColorBlock(block, true, texels);
        } else {
          // Alpha fills the first 8 bytes and colour the next 8. Colour decoding sets alpha to
          // 255, so it has to run before the alpha step.
          DecodeColorBlock(block + 8, false, texels);
          if (kind <= 3)
            DecodeExplicitAlpha(block, texels);
          else
            DecodeInterpolatedAlpha(block, texels);
          if (kind == 2 || kind == 4) UndoPremultiply(texels, kind == 4);
        }
        for (int row = 0; row < 4; row++)
          std::memcpy(faceOut + (int64_t)(by * 4 + row) * pitch + (int64_t)bx * 16, texels + row * 4, 16);
      }
    }
  }

  // Without freeOld the caller must have kept the old pointer, because the image loses it on the
  // next line.
  if (freeOld && image->pixels) KV_FREE(image->pixels);
  image->pixels = out;
  // Only the top level of each face was decoded, so no mips remain.
  image->mipCount = 0;
  ColorFormat* f = &image->colorFormat;
  // The palette is carried across the call that sets the format up anew.
  PaletteEntry palette[256];
  CopyBytes(palette, f->palette, sizeof(palette));
  InitColorFormatARGB8(f);
  CopyBytes(f->palette, palette, sizeof(palette));
  image->pitch = (int)pitch;
  return 0;
}

// Brings the image to exact ARGB8 in place; -1 (image untouched) when out of memory.
static int MakeARGB8(BASEIMAGE* image) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  const ColorFormat* f = &image->colorFormat;
  if (BaseImage_IsARGB8(f) && f->bytesPerPixel == 4 && f->floatFlag == 0 && f->fillerMask == 0) return 0;
  BASEIMAGE converted;
  FillBytes(&converted, 0, sizeof(converted));
  if (NewBaseImageARGB8(image->width, image->height, &converted) != 0) {
    DiscardBaseImage(&converted);
    return -1;
  }
  CopyBaseImageRect(0, 0, image->width, image->height, 0, 0, image, &converted);
  // The old pixels go only once the copy exists; the assignment then hands the new block to the
  // image.
  DiscardBaseImage(image);
  *image = converted;
  return 0;
}

static int ApplyAlphaTable(BASEIMAGE* image, const AlphaTable& table) {
  // Without alpha there is nothing to scale, and the image keeps its format.
  if (image->colorFormat.alphaWidth == 0) return 0;
  if (MakeARGB8(image) != 0) return -1;
  for (int y = 0; y < image->height; y++) {
    uint8_t* p = (uint8_t*)image->pixels + (int64_t)y * image->pitch;
    for (int x = 0; x < image->width; x++, p += 4) {
      const auto& column = table;
      uint8_t a = p[3];
      p[0] = column[p[0]][a];
      p[1] = column[p[1]][a];
      p[2] = column[p[2]][a];
    }
  }
  return 0;
}

// Nothing marks the image as converted, so a second call applies the table again.
int PremultiplyBaseImageAlpha(BASEIMAGE* image) { return ApplyAlphaTable(image, AlphaProductTable); }

int UnpremultiplyBaseImageAlpha(BASEIMAGE* image) { return ApplyAlphaTable(image, AlphaDivideTable); }
